/*
 * Reads raw sample files back into buffer lists, one file per channel or one file of whole frames.
 * Both init methods end in open, which checks the layout, sets the unit size and opens the files;
 * the other methods rely on those values. A read takes a stretch from each file through readFile,
 * which for the encrypted type goes through a scratch list and scrambleRawWords, then brings the
 * files back to a common frame. The file positions are the only record of where reading stands,
 * and nothing here locks, so calls on one decoder must not overlap.
 */
#include "audio/codecs/ZvRawFileDecoder.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace Zelvora::Codecs {

using Audio::ZvAudioBuffers;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;

namespace {

// The scratch list grows to what a read asks and the file holds, up to this many units. It
// is never sized by the request alone: a request of thousands of frames of a large sample
// size would otherwise take gigabytes for a file of a few bytes.
constexpr uint32_t kMaximumScratchUnits = 16384;

} // namespace

ZvDecoderERaw* ZvDecoderERaw::alloc()
{
    return ZvNew("ZvDecoderERaw::alloc", [] { return new ZvDecoderERaw; });
}

ZvDecoderERaw* ZvDecoderERaw::initWithPath(const ZvString* path, const ZvDictionary* options)
{
    // The extension is lowercased before comparing, so "ERAW" matches as well. Any other extension
    // leaves the type unknown, which open refuses.
    const ZvObjectPtr<ZvString> extension = lowercaseExtension(path);
    int32_t type = kZvCodecUnknown;
    if (extension && extension->isEqualToString(ZvString::stringWithWideChars(u"test").get()))
        type = kZvCodecRawTest;
    else if (extension && extension->isEqualToString(ZvString::stringWithWideChars(u"eraw").get()))
        type = kZvCodecRawEncrypted;
    return open(path, type, options, true);
}

ZvDecoderERaw* ZvDecoderERaw::initWithPathAndType(const ZvString* path, int32_t codecType,
                                                  const ZvDictionary* options)
{
    return open(path, codecType, options, false);
}

ZvDecoderERaw* ZvDecoderERaw::open(const ZvString* path, int32_t codecType, const ZvDictionary* options, bool byPath)
{
    if (!path || (codecType != kZvCodecRawTest && codecType != kZvCodecRawEncrypted))
        return ZvFailInit(this);
    const ZvRawLayout layout = rawLayoutFromOptions(options, rawReaderKeys(), ZvRawSide::Reader);
    const uint32_t channels = layout.description.channelsPerFrame;
    // The upper limit also protects read, whose local arrays have kZvRawMaxChannels places.
    if (channels == 0 || channels > kZvRawMaxChannels || layout.sampleBytes == 0)
        return ZvFailInit(this);
    description_ = layout.description;
    codecType_ = codecType;
    unitBytes_ = layout.unitBytes();

    if (codecType == kZvCodecRawEncrypted) {
        // Without its table a scrambled file cannot be read; and the table works on whole
        // words, so every read must start and end on a word of the file.
        table_ = layout.hasUserValue ? rawTableFromUserValue(layout.userValue) : nullptr;
        // A unit of one 16-bit sample is 2 bytes and is refused, while an interleaved 16-bit
        // stereo frame is 4 bytes and passes.
        if (!table_ || unitBytes_ % sizeof(int32_t) != 0)
            return ZvFailInit(this);
    }

    // Set only after the unit size is known to be non-zero, so methods that test fileCount_ first
    // can divide by unitBytes_.
    fileCount_ = layout.fileCount();
    for (uint32_t i = 0; i < fileCount_; ++i) {
        ZvObjectPtr<ZvString> name;
        if (!layout.isNonInterleaved())
            name = ZvString::stringWithString(path);
        else if (byPath)
            name = rawTemporaryChannelPath(path, i);
        else
            name = rawChannelPath(path, i);
        // One file that does not open fails the whole init; there is no reading with some channels
        // absent.
        if (!name || !files_[i].open(name.get(), "rb"))
            return ZvFailInit(this);
    }
    return this;
}

ZvDecoderERaw::~ZvDecoderERaw() = default;

// Each file unit is described as a one-channel frame and the non-interleaved flag is removed, so
// the list has a single run of bytes whatever the real layout is.
bool ZvDecoderERaw::makeScratch(uint32_t units)
{
    // One interleaved buffer of `units` file units.
    const ZvStreamDescription unitFormat{description_.sampleRate,
                                         Audio::kZvFormatLinearPcm,
                                         description_.formatFlags & ~Audio::kZvFormatFlagIsNonInterleaved,
                                         unitBytes_,
                                         1,
                                         unitBytes_,
                                         1,
                                         description_.bitsPerChannel,
                                         0};
    ZvObjectPtr<ZvAudioBuffers> scratch = ZvAudioBuffers::buffersWithFormat(unitFormat, units);
    if (!scratch || !scratch->bufferList() || !scratch->bufferList()->buffers[0].data)
        return false;
    // Replaced only after the new list has proved usable, so a failed attempt keeps the smaller
    // one for readFile to go on with.
    scratch_ = std::move(scratch);
    scratchUnits_ = units;
    return true;
}

uint32_t ZvDecoderERaw::readFile(uint32_t index, uint8_t* destination, uint32_t units)
{
    ZvRawFileHandle& file = files_[index];
    // Plain samples go straight into the caller's memory, without the scratch list.
    if (codecType_ != kZvCodecRawEncrypted)
        return file.readUnits(destination, units, unitBytes_);

    uint32_t done = 0;
    while (done < units) {
        // Position and size are asked again on each round, because a writer may be extending the
        // file meanwhile.
        const int64_t start = file.position();
        const int64_t end = file.size();
        if (start < 0 || end <= start)
            break;
        // Rounds down to whole units: from byte 8 to byte 30 with 4-byte units there are 5, and
        // the last 2 bytes wait.
        const uint64_t available = uint64_t(end - start) / unitBytes_;
        // With enough data in the file, a request for 20000 units is served as 16384 and then
        // 3616.
        const auto wanted = uint32_t(std::min<uint64_t>({units - done, kMaximumScratchUnits, available}));
        if (wanted == 0)
            break;
        if (scratchUnits_ < wanted && !makeScratch(wanted) && scratchUnits_ == 0)
            break; // keeps working with a smaller list when a larger one cannot be had
        assert(scratchUnits_ > 0 && scratch_);
        auto* scratch = static_cast<uint8_t*>(scratch_->bufferList()->buffers[0].data);
        const uint32_t got = file.readUnits(scratch, std::min(wanted, scratchUnits_), unitBytes_);
        if (got == 0)
            break;
        assert(got <= scratchUnits_);
        auto* words = reinterpret_cast<int32_t*>(scratch);
        // The table index comes from the place in the file, not in this read: byte 1200 is word
        // 300, whose entry is 44. This works from any unit boundary because a unit is a whole
        // number of words.
        scrambleRawWords(words, words, uint32_t(uint64_t(got) * unitBytes_ / sizeof(int32_t)),
                         start / int64_t(sizeof(int32_t)), table_);
        // Restored in the scratch list first, so the caller's buffer receives only finished
        // samples and needs no word alignment.
        std::memcpy(destination + std::size_t(done) * unitBytes_, scratch, std::size_t(got) * unitBytes_);
        done += got;
    }
    return done;
}

uint32_t ZvDecoderERaw::read(uint32_t packets, ZvBufferList* bufferList, uint32_t /*offset*/)
{
    if (!bufferList || fileCount_ == 0 || packets == 0)
        return 0;
    const uint32_t buffers = std::min(bufferList->count, fileCount_);
    if (buffers == 0)
        return 0;
    int64_t starts[kZvRawMaxChannels];
    uint32_t counts[kZvRawMaxChannels];
    uint32_t frames = std::numeric_limits<uint32_t>::max();
    for (uint32_t i = 0; i < buffers; ++i) {
        const Audio::ZvBufferRecord& record = bufferList->buffers[i];
        starts[i] = files_[i].position();
        // A buffer without data has no room, so its count is 0 and the whole read answers 0, with
        // the other files moved back.
        const uint32_t room = record.data ? record.byteSize / unitBytes_ : 0;
        counts[i] = readFile(i, static_cast<uint8_t*>(record.data), std::min(packets, room));
        frames = std::min(frames, counts[i]);
    }
    // A writer appends to one channel file after the other; a channel that is ahead gives back
    // what the others do not have yet, so that the next read starts every channel together.
    for (uint32_t i = 0; i < buffers; ++i) {
        // If two channels with 4-byte units got 512 and 480 frames, the first returns to its start
        // plus 1920 bytes. The 32 extra frames stay in its buffer but are not part of the answer.
        if (counts[i] > frames && starts[i] >= 0)
            files_[i].seek(starts[i] + int64_t(frames) * unitBytes_);
    }
    return frames;
}

int64_t ZvDecoderERaw::position()
{
    if (fileCount_ == 0)
        return -1;
    // The first file speaks for all of them.
    const int64_t bytes = files_[0].position();
    return bytes < 0 ? -1 : bytes / unitBytes_;
}

int64_t ZvDecoderERaw::seekToEnd()
{
    for (uint32_t i = 0; i < fileCount_; ++i)
        files_[i].seekToEnd();
    return position();
}

int64_t ZvDecoderERaw::seek(int64_t frame)
{
    // The upper bound keeps frame * unitBytes_ within 64 bits, and the max avoids dividing by zero
    // in a decoder that was never opened. The end of the file is no bound: seeking beyond it is
    // accepted and later reads answer 0.
    frame = std::clamp<int64_t>(frame, 0, std::numeric_limits<int64_t>::max() / std::max<uint32_t>(unitBytes_, 1));
    for (uint32_t i = 0; i < fileCount_; ++i)
        files_[i].seek(frame * unitBytes_);
    return frame;
}

int64_t ZvDecoderERaw::frameCount()
{
    if (fileCount_ == 0)
        return 0;
    // Measuring moves every file, so the position is saved here and restored at the end; a read
    // must not run in between.
    const int64_t here = position();
    int64_t length = std::numeric_limits<int64_t>::max();
    for (uint32_t i = 0; i < fileCount_; ++i) {
        const int64_t end = files_[i].seekToEnd();
        // The shortest file decides: 4096 and 4000 bytes in 4-byte units are 1024 and 1000 frames,
        // so the answer is 1000. A file whose end cannot be found counts as empty.
        length = std::min(length, end < 0 ? 0 : end / unitBytes_);
    }
    seek(here < 0 ? 0 : here);
    return length;
}

ZvStreamDescription* ZvDecoderERaw::streamFormat(ZvStreamDescription* description)
{
    if (description)
        *description = description_;
    return description;
}

uint32_t ZvDecoderERaw::framesPerPacket()
{
    // Makes the packets asked of read the same as frames.
    return 1;
}

int32_t ZvDecoderERaw::codecType()
{
    return codecType_;
}

int32_t ZvDecoderERaw::bitRate()
{
    return kZvRawBitRate;
}

const CLASSINFO* ZvDecoderERaw::classInfo() const
{
    return &classRecord;
}

} // namespace Zelvora::Codecs
