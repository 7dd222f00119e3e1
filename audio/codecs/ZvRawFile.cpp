/*
 * Turns an option dictionary into the byte layout of a headerless sample file, names the file of
 * each channel, and wraps stdio so that reads and writes count whole units. Nothing in such a file
 * describes its samples, so both sides must derive the same layout from their options. A layout
 * that cannot be used is marked by a zero sampleBytes, which the opener has to test. Scrambling
 * depends only on a word's index in the file, so any stretch can be processed alone once the index
 * of its first word is known.
 */
#include "audio/codecs/ZvRawFile.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvRawFileDecoder.h"
#include "audio/codecs/ZvRawFileEncoder.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"
#include "platform/PlatformFolders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <sys/stat.h>

namespace Zelvora::Codecs {

using Audio::ZvStreamDescription;

// Byte positions go through fseek and ftell, whose long must hold a 64-bit offset.
static_assert(sizeof(long) == sizeof(int64_t));

ZvObjectPtr<ZvDecoderFile> ZvDecoderERawWithPath(const ZvString* path, const ZvDictionary* options)
{
    // Tested before alloc, so a null path makes no object at all.
    if (!path)
        return nullptr;
    return ZvObjectPtr<ZvDecoderFile>::adopt(ZvDecoderERaw::alloc()->initWithPath(path, options));
}

ZvObjectPtr<ZvDecoderFile> ZvDecoderERawWithPathAndType(const ZvString* path, int32_t codecType,
                                                        const ZvDictionary* options)
{
    if (!path)
        return nullptr;
    return ZvObjectPtr<ZvDecoderFile>::adopt(ZvDecoderERaw::alloc()->initWithPathAndType(path, codecType, options));
}

ZvObjectPtr<ZvEncoder> ZvEncoderERawWithPath(const ZvString* path, int32_t codecType, const ZvDictionary* options)
{
    if (!path)
        return nullptr;
    return ZvObjectPtr<ZvEncoder>::adopt(ZvEncoderERaw::alloc()->initWithPath(path, codecType, options));
}

ZvRawOptionKeys rawReaderKeys() noexcept
{
    // The values fill ZvRawOptionKeys by position, so their order must follow the struct's
    // members. The two nulls stand in the tempo and transpose places.
    return {ZvDecoderBigEndian,      ZvDecoderSampleRate, ZvDecoderSampleSize,     ZvDecoderSamplePacked,
            ZvDecoderChannels,       ZvDecoderSampleUnsigned, ZvDecoderIsFloat,    ZvDecoderIsAlignedHigh,
            ZvDecoderIsNonInterleaved, ZvDecoderBytesPerSample, ZvDecoderUserValue, nullptr,
            nullptr};
}

ZvRawOptionKeys rawWriterKeys() noexcept
{
    // Same positional order as the reader's list, with the tempo and transpose keys at the end.
    return {ZvEncoderBigEndian,      ZvEncoderSampleRate, ZvEncoderSampleSize,     ZvEncoderSamplePacked,
            ZvEncoderChannels,       ZvEncoderSampleUnsigned, ZvEncoderIsFloat,    ZvEncoderIsAlignedHigh,
            ZvEncoderIsNonInterleaved, ZvEncoderBytesPerSample, ZvEncoderUserValue, ZvEncoderTempo,
            ZvEncoderTranspose};
}

namespace {

// An absent option counts as false. Options whose default is true cannot use this and test the
// pointer themselves.
bool isTrue(const ZvNumber* number)
{
    return number && number->boolValue();
}

// A float option clamped to [low, high]; `fallback` when absent or not a number.
float clampedOption(const ZvDictionary* options, const ZvString* key, float low, float high, float fallback)
{
    const ZvNumber* number = numberOption(options, key);
    if (!number)
        return fallback;
    const float value = number->floatValue();
    // NaN compares false with both bounds, so the clamp below would let it through.
    if (std::isnan(value))
        return fallback;
    return std::clamp(value, low, high);
}

// Bytes of one sample for the bit counts the layouts know; 0 for any other.
uint32_t sampleBytesForBits(uint32_t bits, bool packed)
{
    switch (bits) {
    case 8:
        return 1;
    case 16:
        return 2;
    case 18:
    case 20:
    case 24:
        // These widths take three bytes when packed and otherwise sit in a four-byte word, so
        // 24-bit stereo frames are 6 or 8 bytes.
        return packed ? 3 : 4;
    case 32:
        return 4;
    default:
        return 0;
    }
}

} // namespace

// Reads the options in a fixed order: the channel count must be known before the bytes per sample
// are multiplied by it, and the non-interleaved flag before tempo and transpose are considered.
// Values are not range-checked here beyond the frame size; the channel limit is left to whoever
// opens the files.
ZvRawLayout rawLayoutFromOptions(const ZvDictionary* options, const ZvRawOptionKeys& keys, ZvRawSide side)
{
    ZvRawLayout layout{};
    ZvStreamDescription& description = layout.description;
    // The zero bytes per frame means "not yet known": the step after the options fills it in
    // unless an explicit sample size already has.
    description = ZvStreamDescription{44100, Audio::kZvFormatLinearPcm, 0, 0, 1, 0, 2, 16, 0};
    layout.tempo = 1.0f;
    layout.transpose = 1.0f;
    // A sample size whose frames do not fit the description's 32-bit byte count.
    bool oversized = false;

    if (!options) {
        description.formatFlags = Audio::kZvFormatFlagIsSignedInteger | Audio::kZvFormatFlagIsPacked;
    } else {
        // Presence is recorded apart from the value, so an explicit 0 can be told from no option.
        if (const ZvNumber* value = numberOption(options, keys.userValue)) {
            layout.hasUserValue = true;
            layout.userValue = value->unsignedLongLongValue();
        }
        if (const ZvNumber* rate = numberOption(options, keys.sampleRate))
            description.sampleRate = uint32_t(rate->intValue());
        // A negative number becomes a huge unsigned count: -1 turns into 4294967295, which the
        // reader's channel limit refuses.
        if (const ZvNumber* channels = numberOption(options, keys.channels))
            description.channelsPerFrame = uint32_t(channels->intValue());
        if (const ZvNumber* bits = numberOption(options, keys.sampleSize))
            description.bitsPerChannel = uint32_t(bits->intValue());

        uint32_t flags = isTrue(numberOption(options, keys.bigEndian)) ? Audio::kZvFormatFlagIsBigEndian : 0;
        if (isTrue(numberOption(options, keys.isNonInterleaved)))
            flags |= Audio::kZvFormatFlagIsNonInterleaved;

        // Float samples are forced to 32 bits and packed, whatever the sample size option said.
        // The unsigned, packed, aligned-high and bytes-per-sample options are not consulted on
        // this branch.
        if (isTrue(numberOption(options, keys.isFloat))) {
            flags |= Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked;
            description.bitsPerChannel = 32;
            if (flags & Audio::kZvFormatFlagIsNonInterleaved) {
                layout.tempo = clampedOption(options, keys.tempo, kZvRawMinimumTempo, kZvRawMaximumTempo, 1.0f);
                layout.transpose = clampedOption(options, keys.transpose, kZvRawMinimumTranspose,
                                                 kZvRawMaximumTranspose, 1.0f);
            }
        } else {
            const ZvNumber* isUnsigned = numberOption(options, keys.sampleUnsigned);
            // Signed is the default: only an option that is present and true leaves the flag out.
            if (!isUnsigned || !isUnsigned->boolValue())
                flags |= Audio::kZvFormatFlagIsSignedInteger;
            const ZvNumber* packed = numberOption(options, keys.samplePacked);
            // Packed is the default too, so an explicit sample size needs the packed option
            // present and false.
            if (!packed || packed->boolValue())
                flags |= Audio::kZvFormatFlagIsPacked;
            if (isTrue(numberOption(options, keys.isAlignedHigh)))
                flags |= Audio::kZvFormatFlagIsAlignedHigh;
            const ZvNumber* bytesPerSample = numberOption(options, keys.bytesPerSample);
            if (bytesPerSample && !(flags & Audio::kZvFormatFlagIsPacked) && bytesPerSample->intValue() > 0) {
                layout.sampleBytes = uint32_t(bytesPerSample->intValue());
                // Multiplied in 64 bits so that an overflow can be seen: 1073741824 bytes times 4
                // channels is 4294967296, which 32 bits would wrap to 0 and so pass for "not yet
                // known".
                const uint64_t frameBytes = uint64_t(layout.sampleBytes) * description.channelsPerFrame;
                oversized = frameBytes > UINT32_MAX;
                description.bytesPerFrame = oversized ? 0 : uint32_t(frameBytes);
            }
        }
        description.formatFlags = flags;
    }

    if (description.bytesPerFrame == 0 && !oversized) {
        // Worked out from the bit count: 16 packed bits give 2 bytes, so a stereo frame is 4 bytes
        // for the reader and 2 for a writer with one file per channel.
        layout.sampleBytes = sampleBytesForBits(description.bitsPerChannel,
                                                (description.formatFlags & Audio::kZvFormatFlagIsPacked) != 0);
        // The reader counts every channel in a frame; the writer of one file per channel counts
        // the one sample that goes to each file.
        const uint32_t factor = side == ZvRawSide::Writer && description.isNonInterleaved()
                                    ? 1
                                    : description.channelsPerFrame;
        // This 32-bit product may wrap; the 64-bit test further down repeats it with every channel
        // and zeroes sampleBytes in that case.
        description.bytesPerFrame = layout.sampleBytes * factor;
    }
    // A packet is one frame here, so both byte counts are equal.
    description.bytesPerPacket = description.bytesPerFrame;
    // A frame's bytes must fit the description's 32-bit count; a sample size that makes them
    // overflow describes no file either side can use.
    if (oversized || uint64_t(layout.sampleBytes) * description.channelsPerFrame > UINT32_MAX)
        layout.sampleBytes = 0;
    return layout;
}

ZvObjectPtr<ZvString> rawChannelPath(const ZvString* path, uint32_t channel)
{
    if (!path)
        return nullptr;
    // For "zvktmp1.raw" the length is 11 and the extension 3; the character at index 7 is the dot,
    // so 7 characters are kept and channel 0 gives "zvktmp10.raw". Requiring the path to be longer
    // than its extension keeps that index from going below zero.
    uint32_t keep = path->length();
    const ZvObjectPtr<ZvString> extension = path->pathExtension();
    const uint32_t extensionLength = extension ? extension->length() : 0;
    // Only an extension that really ends the path (no trailing separator) is cut, with its dot.
    if (extensionLength > 0 && keep > extensionLength && path->characterAtIndex(keep - extensionLength - 1) == u'.')
        keep -= extensionLength + 1;
    const ZvObjectPtr<ZvString> stem = path->substringToIndex(keep);
    return ZvString::stringWithFormat(u"%S%d.raw", stem, int32_t(channel));
}

ZvObjectPtr<ZvString> rawTemporaryChannelPath(const ZvString* path, uint32_t channel)
{
    if (!path)
        return nullptr;
    // The file manager's folder is preferred; the platform's private folder serves when there is
    // no manager.
    ZvObjectPtr<ZvString> folder;
    if (const ZvFileManager* manager = ZvFileManager::defaultManager())
        folder = manager->temporaryDirectory();
    else
        folder = ZvString::stringWithUTF8String(Platform::privateTemporaryFolder().c_str());
    if (!folder || folder->length() == 0)
        return nullptr;
    // The folder comes with its trailing "/"; the name pattern adds its own.
    if (folder->length() > 1 && folder->characterAtIndex(folder->length() - 1) == u'/')
        folder = folder->substringToIndex(folder->length() - 1);
    // The whole path follows the channel number, extension included: "take.eraw" for channel 1 in
    // "/tmp" becomes "/tmp/P1_take.eraw".
    return ZvString::stringWithFormat(u"%S/P%d_%S", folder, int32_t(channel), path);
}

// Nothing is copied: the result points into the caller's memory, which must hold all
// kZvRawTableWords words and outlive every use of the pointer.
const int32_t* rawTableFromUserValue(uint64_t userValue) noexcept
{
    // The whole 64-bit value is the address: keeping only its low half would point anywhere.
    return reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(userValue));
}

// Applying the same table word twice cancels out, which is why one function both scrambles and
// restores. With four bits, 0101 and table 0011 give 1001, and 1001 with 0011 gives 0101 again. A
// null argument leaves the destination untouched.
void scrambleRawWords(const int32_t* source, int32_t* destination, uint32_t count, int64_t firstWord,
                      const int32_t* table) noexcept
{
    if (!source || !destination || !table)
        return;
    Accelerate::ZvAccelerate* maths = Accelerate::accelerate();
    while (count > 0) {
        const uint32_t run = std::min(count, kZvRawScrambleRun);
        // Word 300 starts at entry 44, and a full run then reads entries 44 to 299 without
        // wrapping. The furthest start, 255, ends at entry 510, still inside the doubled table.
        const int32_t* entries = table + uint64_t(firstWord) % kZvRawTableEntries;
        if (maths) {
            maths->xnorInt(source, 1, entries, 1, destination, 1, run);
        } else {
            for (uint32_t k = 0; k < run; ++k)
                destination[k] = ~(source[k] ^ entries[k]);
        }
        // All four move together; firstWord must advance with the data or a later run would begin
        // at the wrong entry.
        source += run;
        destination += run;
        count -= run;
        firstWord += run;
    }
}

ZvRawFileHandle::~ZvRawFileHandle()
{
    close();
}

bool ZvRawFileHandle::open(const ZvString* path, const char* mode)
{
    // Closing first means a failed open leaves the handle closed, not still on its former file.
    close();
    const std::string fileSystemPath = ZvFileManager::fileSystemPath(path);
    if (fileSystemPath.empty())
        return false;
    // The buffering mode has to be set before any other operation on the stream, so it follows the
    // open directly.
    file_ = Platform::openRegularFile(fileSystemPath, mode);
    // A writer flushes after every write anyway; unbuffered, a short write is seen at once
    // instead of at a later flush.
    if (file_ && mode[0] == 'w')
        std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
}

void ZvRawFileHandle::close() noexcept
{
    if (file_)
        std::fclose(file_);
    // Cleared so that a second close, or the destructor after a close, does not close the stream
    // twice.
    file_ = nullptr;
}

uint32_t ZvRawFileHandle::readUnits(void* destination, uint32_t units, uint32_t unitBytes) noexcept
{
    if (!file_ || !destination || units == 0 || unitBytes == 0)
        return 0;
    // The end reached by an earlier read may have moved since: a writer appends behind it.
    std::clearerr(file_);
    // Counted in bytes, not units, so that a torn last unit can be measured. With 4-byte units and
    // 10 bytes left, got is 10 and partial is 2; the position steps back 2 bytes and the answer is
    // 2 units.
    const std::size_t got = std::fread(destination, 1, std::size_t(units) * unitBytes, file_);
    const std::size_t partial = got % unitBytes;
    if (partial != 0)
        std::fseek(file_, -long(partial), SEEK_CUR);
    return uint32_t(got / unitBytes);
}

uint32_t ZvRawFileHandle::writeUnits(const void* source, uint32_t units, uint32_t unitBytes) noexcept
{
    if (!file_ || !source || units == 0 || unitBytes == 0)
        return 0;
    // Passing unitBytes as the element size makes fwrite count whole units itself.
    const std::size_t written = std::fwrite(source, unitBytes, units, file_);
    // A failed flush does not change the answer; it only clears the stream's error state.
    if (std::fflush(file_) != 0)
        std::clearerr(file_);
    return uint32_t(written);
}

int64_t ZvRawFileHandle::position() const noexcept
{
    if (!file_)
        return -1;
    return std::ftell(file_);
}

bool ZvRawFileHandle::seek(int64_t offset) noexcept
{
    if (!file_ || offset < 0)
        return false;
    // The cast loses nothing because of the assertion on long at the top. A successful fseek also
    // clears the end-of-file state.
    return std::fseek(file_, long(offset), SEEK_SET) == 0;
}

int64_t ZvRawFileHandle::size() const noexcept
{
    struct stat status;
    if (!file_ || fstat(fileno(file_), &status) != 0)
        return -1;
    // Taken from the descriptor, so unlike seekToEnd it leaves the read position alone and can be
    // asked in the middle of a read loop.
    return status.st_size;
}

int64_t ZvRawFileHandle::seekToEnd() noexcept
{
    if (!file_ || std::fseek(file_, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(file_);
}

} // namespace Zelvora::Codecs
