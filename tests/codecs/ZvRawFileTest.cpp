/*
 * Exercises the raw sample reader and writer end to end, from the options dictionary through the
 * layout and channel file names to the bytes on disk and back. Most tests fill a RawOptions, turn
 * it into a dictionary with the keys of one side, make a writer and a reader on a fresh path, and
 * compare what comes back with sampleAt, a formula that gives a sample's value from its channel
 * and frame. Scrambled files are checked against a table whose address travels in the options as a
 * 64-bit number, so the table object has to outlive its users. The stretch tests predict output
 * lengths with a small model of the stretcher. The growing-file tests run a writer thread against
 * a reader and pass frame counts through a mutex-guarded Progress. A global environment starts the
 * services before the first test runs.
 */
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/codecs/ZvRawFileDecoder.h"
#include "audio/codecs/ZvRawFileEncoder.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/codecs/CodecFixture.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Codecs;

namespace {

// The foundation and codec services, and the vector maths the scrambling goes through.
class CodecEnvironment : public testing::Environment
{
public:
    // GoogleTest calls this once before the first test, so no test has to start the services
    // itself.
    void SetUp() override
    {
        CodecFixture::startServices();
        Accelerate::initializeAccelerate();
    }
};

// The variable exists to make the registration run during static initialisation, before main runs
// the tests. GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const gEnvironment = testing::AddGlobalTestEnvironment(new CodecEnvironment);

// ---- Options

// Every option a raw layout reads; an empty field leaves the key out.
struct RawOptions
{
    // Test cases fill these fields with designated initialisers, which C++ requires in declaration
    // order. Moving a field breaks the cases that name it together with its neighbours.
    std::optional<bool> bigEndian = std::nullopt;
    std::optional<int32_t> rate = std::nullopt;
    std::optional<int32_t> bits = std::nullopt;
    std::optional<bool> packed = std::nullopt;
    std::optional<int32_t> channels = std::nullopt;
    std::optional<bool> isUnsigned = std::nullopt;
    std::optional<bool> isFloat = std::nullopt;
    std::optional<bool> alignedHigh = std::nullopt;
    std::optional<bool> nonInterleaved = std::nullopt;
    std::optional<int32_t> bytesPerSample = std::nullopt;
    // For scrambled files this holds the address of the table, not the table itself.
    std::optional<uint64_t> userValue = std::nullopt;
    std::optional<float> tempo = std::nullopt;
    std::optional<float> transpose = std::nullopt;
};

// The same RawOptions serves both sides, because the side picks the key set and the values stay
// the same. A layout can thus be written once in a test and handed to a writer and a reader.
ZvObjectPtr<ZvDictionary> dictionaryFor(const RawOptions& o, ZvRawSide side)
{
    const ZvRawOptionKeys keys = side == ZvRawSide::Reader ? rawReaderKeys() : rawWriterKeys();
    ZvObjectPtr<ZvMutableDictionary> d = ZvMutableDictionary::dictionaryWithCapacity(16);
    // A key that is null for the chosen side drops its option silently, even when the field is
    // set.
    auto put = [&](const ZvString* key, ZvObjectPtr<ZvNumber> value) {
        if (key)
            d->setObjectForKey(value.get(), const_cast<ZvString*>(key));
    };
    if (o.bigEndian)
        put(keys.bigEndian, ZvNumber::numberWithBool(*o.bigEndian));
    if (o.rate)
        put(keys.sampleRate, ZvNumber::numberWithInt(*o.rate));
    if (o.bits)
        put(keys.sampleSize, ZvNumber::numberWithInt(*o.bits));
    if (o.packed)
        put(keys.samplePacked, ZvNumber::numberWithBool(*o.packed));
    if (o.channels)
        put(keys.channels, ZvNumber::numberWithInt(*o.channels));
    if (o.isUnsigned)
        put(keys.sampleUnsigned, ZvNumber::numberWithBool(*o.isUnsigned));
    if (o.isFloat)
        put(keys.isFloat, ZvNumber::numberWithBool(*o.isFloat));
    if (o.alignedHigh)
        put(keys.isAlignedHigh, ZvNumber::numberWithBool(*o.alignedHigh));
    if (o.nonInterleaved)
        put(keys.isNonInterleaved, ZvNumber::numberWithBool(*o.nonInterleaved));
    if (o.bytesPerSample)
        put(keys.bytesPerSample, ZvNumber::numberWithInt(*o.bytesPerSample));
    if (o.userValue)
        put(keys.userValue, ZvNumber::numberWithUnsignedLongLong(*o.userValue));
    if (o.tempo)
        put(keys.tempo, ZvNumber::numberWithFloat(*o.tempo, 2));
    if (o.transpose)
        put(keys.transpose, ZvNumber::numberWithFloat(*o.transpose, 2));
    return d;
}

// The layout of the deck's raw files: float, one file per channel.
RawOptions deckLayout(int32_t channels = 2)
{
    // Byte order, packing and the other unset fields are left out of the dictionary, so the layout
    // code's own defaults apply to them. The channel count goes in unchecked, which lets the limit
    // test pass 0, -2 or 9.
    RawOptions o;
    o.rate = 44100;
    o.bits = 32;
    o.channels = channels;
    o.isFloat = true;
    o.nonInterleaved = true;
    return o;
}

// ---- Paths and files

std::string temporaryFolder()
{
    // One trailing slash is removed because callers add their own "/". Comparing a whole path, as
    // the by-path name test does, would otherwise fail on a doubled slash.
    ZvObjectPtr<ZvString> folder = ZvFileManager::defaultManager()->temporaryDirectory();
    std::string text = ZvFileManager::fileSystemPath(folder.get());
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// A fresh name in the private temporary folder for each test.
std::string freshPath(const std::string& name)
{
    // The counter is shared by all tests in the process, so two calls with the same name differ:
    // "mix.raw" may become "t4_mix.raw" and then "t5_mix.raw". It is atomic, so calls from several
    // threads would still get different numbers.
    static std::atomic<int> counter{0};
    return temporaryFolder() + "/t" + std::to_string(counter++) + "_" + name;
}

ZvObjectPtr<ZvString> zvString(const std::string& text)
{
    return ZvString::stringWithUTF8String(text.c_str());
}

// Uses the naming function of the code under test, so that tests find the files wherever it puts
// them. The naming rule itself is checked against literal names in
// ChannelFilesReplaceTheExtension.
std::string channelFile(const std::string& path, uint32_t channel)
{
    return ZvFileManager::fileSystemPath(rawChannelPath(zvString(path).get(), channel).get());
}

// A file that can't be opened gives an empty vector, just as an empty file does. Callers therefore
// assert the size before they index into the bytes. Tests also call this while a writer is still
// open, so it shows what has reached the file so far.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Append mode creates a missing file and leaves existing bytes alone. That lets a test build a
// channel file without a writer, and make it longer while a reader has it open.
void appendBytes(const std::string& path, const void* bytes, std::size_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(static_cast<const char*>(bytes), std::streamsize(count));
}

// symlink_status looks at the link itself, so a link counts as existing even when its target is
// gone. A failed lookup counts as not existing.
bool exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// ---- Samples

float sampleAt(uint32_t channel, int64_t frame)
{
    // The whole part tells the frame and the fraction the channel: frame 3500 is 3500.25 in
    // channel 0 and 3500.5 in channel 1. Swapped channels or a shift by one frame therefore show
    // up. The modulo keeps values below about 100000, where a float still holds quarters exactly,
    // so tests can compare with equality. Values repeat after 100000 frames.
    return float(frame % 100000) + 0.25f * float(channel + 1);
}

// Only the channel count differs from the default description. The helpers below rely on this
// format giving one float buffer per channel.
ZvStreamDescription floatDescription(uint32_t channels)
{
    ZvStreamDescription d = kZvDefaultStreamDescription;
    d.channelsPerFrame = channels;
    return d;
}

// A list of `frames` frames per channel holding sampleAt from `first` on.
ZvObjectPtr<ZvAudioBuffers> chunk(uint32_t channels, int64_t first, uint32_t frames)
{
    // Each channel has its own buffer, so buffers[c] is the whole channel and data[f] is
    // consecutive frames, with no channel stride.
    ZvObjectPtr<ZvAudioBuffers> buffers = ZvAudioBuffers::buffersWithFormat(floatDescription(channels), frames);
    for (uint32_t c = 0; c < channels; ++c) {
        auto* data = static_cast<float*>(buffers->bufferList()->buffers[c].data);
        for (uint32_t f = 0; f < frames; ++f)
            data[f] = sampleAt(c, first + f);
    }
    return buffers;
}

// Checks that `frames` frames of `buffers` hold sampleAt from `first` on.
::testing::AssertionResult holdsSamples(const ZvAudioBuffers* buffers, uint32_t channels, int64_t first,
                                        uint32_t frames)
{
    // Each buffer must hold at least `frames` floats. The comparison is exact and stops at the
    // first mismatch, so the message names the earliest bad frame of the lowest bad channel.
    // Frames after `frames` are not looked at, which matters when a short read leaves older
    // samples behind them.
    for (uint32_t c = 0; c < channels; ++c) {
        const auto* data = static_cast<const float*>(buffers->bufferList()->buffers[c].data);
        for (uint32_t f = 0; f < frames; ++f)
            if (data[f] != sampleAt(c, first + f))
                return ::testing::AssertionFailure()
                       << "channel " << c << " frame " << first + f << ": " << data[f] << " instead of "
                       << sampleAt(c, first + f);
    }
    return ::testing::AssertionSuccess();
}

// The pointer is empty when the writer refuses the path, type or layout, and the tests use that to
// check refusals. adopt takes over the reference that alloc and init hand out instead of adding
// another one.
ZvObjectPtr<ZvEncoderERaw> makeWriter(const std::string& path, int32_t type, const RawOptions& o)
{
    ZvObjectPtr<ZvDictionary> options = dictionaryFor(o, ZvRawSide::Writer);
    return ZvObjectPtr<ZvEncoderERaw>::adopt(ZvEncoderERaw::alloc()->initWithPath(zvString(path).get(), type, options.get()));
}

// Counterpart of makeWriter that builds the dictionary with the reader's keys. It too gives an
// empty pointer on refusal, for instance when a channel file is missing.
ZvObjectPtr<ZvDecoderERaw> makeReader(const std::string& path, int32_t type, const RawOptions& o)
{
    ZvObjectPtr<ZvDictionary> options = dictionaryFor(o, ZvRawSide::Reader);
    return ZvObjectPtr<ZvDecoderERaw>::adopt(
        ZvDecoderERaw::alloc()->initWithPathAndType(zvString(path).get(), type, options.get()));
}

// The caller's scramble table: 256 words, stored twice.
class ScrambleTable
{
public:
    // The sequence depends on the seed alone, so a failing test can be repeated with the same
    // table. The unsigned arithmetic wraps by definition. Storing the entries twice lets a run
    // start at any entry and read on for 256 words without wrapping its index: from entry 200 it
    // continues into the second copy at 256.
    explicit ScrambleTable(uint32_t seed) : words_(kZvRawTableWords)
    {
        uint32_t state = seed;
        for (uint32_t i = 0; i < kZvRawTableEntries; ++i) {
            state = state * 1664525u + 1013904223u;
            words_[i] = int32_t(state);
            words_[i + kZvRawTableEntries] = words_[i];
        }
    }
    const int32_t* data() const { return words_.data(); }
    // The number is the address of this object's storage. It is good for as long as the object
    // lives, and a copy of the table would have a different one.
    uint64_t userValue() const { return uint64_t(reinterpret_cast<uintptr_t>(words_.data())); }
    // The table repeats every 256 words, so word 300 uses entry 44. The word number must not be
    // negative, since the remainder is used as an index.
    int32_t entry(int64_t word) const { return words_[std::size_t(word % kZvRawTableEntries)]; }

private:
    // Sized once in the constructor and not resized afterwards, which keeps the address given out
    // by userValue stable.
    std::vector<int32_t> words_;
};

// ==== Layout from options

struct LayoutCase
{
    // With withOptions false the layout code gets a null dictionary instead of an empty one, and
    // both must lead to the same defaults. The reader's description is written out in full, while
    // the writer's differs from it in the byte counts alone.
    const char* name;
    bool withOptions;
    RawOptions options;
    ZvStreamDescription reader;
    uint32_t writerBytesPerFrame;
};

// The byte counts are whole bytes per sample times the channels. Packed 20 bits take 3 bytes, 24
// bits take 3 packed but 4 unpacked, and 8 bits with the default two channels give 2 bytes a
// frame. Float samples are 32 bits whatever the size option says. A size of 12 bits has no byte
// count and yields 0, which the reader and writer later refuse.
TEST(ZvRawLayout, DescriptionFollowsTheOptionsOnBothSides)
{
    constexpr uint32_t lpcm = kZvFormatLinearPcm;
    const LayoutCase cases[] = {
        {"no options", false, {}, {44100, lpcm, 0x0C, 4, 1, 4, 2, 16, 0}, 4},
        {"empty options", true, {}, {44100, lpcm, 0x0C, 4, 1, 4, 2, 16, 0}, 4},
        {"deck float, one file per channel", true, deckLayout(2), {44100, lpcm, 0x29, 8, 1, 8, 2, 32, 0}, 4},
        {"float interleaved, size key ignored",
         true,
         {.rate = 48000, .bits = 16, .channels = 2, .isFloat = true},
         {48000, lpcm, 0x09, 8, 1, 8, 2, 32, 0},
         8},
        {"float big-endian mono", true, {.bigEndian = true, .channels = 1, .isFloat = true},
         {44100, lpcm, 0x0B, 4, 1, 4, 1, 32, 0}, 4},
        {"24-bit packed", true, {.bits = 24, .channels = 2}, {44100, lpcm, 0x0C, 6, 1, 6, 2, 24, 0}, 6},
        {"24-bit unpacked", true, {.bits = 24, .packed = false, .channels = 1},
         {44100, lpcm, 0x04, 4, 1, 4, 1, 24, 0}, 4},
        {"20-bit packed", true, {.bits = 20, .channels = 1}, {44100, lpcm, 0x0C, 3, 1, 3, 1, 20, 0}, 3},
        {"unsigned 8-bit", true, {.bits = 8, .isUnsigned = true}, {44100, lpcm, 0x08, 2, 1, 2, 2, 8, 0}, 2},
        {"unsigned false is signed", true, {.bits = 8, .isUnsigned = false}, {44100, lpcm, 0x0C, 2, 1, 2, 2, 8, 0}, 2},
        {"bytes per sample, unpacked, aligned high",
         true,
         {.bigEndian = true, .bits = 16, .packed = false, .channels = 2, .alignedHigh = true, .bytesPerSample = 4},
         {44100, lpcm, 0x16, 8, 1, 8, 2, 16, 0},
         8},
        {"bytes per sample ignored when packed", true, {.bits = 16, .channels = 2, .bytesPerSample = 4},
         {44100, lpcm, 0x0C, 4, 1, 4, 2, 16, 0}, 4},
        {"16-bit, one file per channel", true, {.bits = 16, .channels = 2, .nonInterleaved = true},
         {44100, lpcm, 0x2C, 4, 1, 4, 2, 16, 0}, 2},
        {"unknown bit count", true, {.bits = 12, .channels = 2}, {44100, lpcm, 0x0C, 0, 1, 0, 2, 12, 0}, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZvObjectPtr<ZvDictionary> readerOptions = dictionaryFor(c.options, ZvRawSide::Reader);
        ZvObjectPtr<ZvDictionary> writerOptions = dictionaryFor(c.options, ZvRawSide::Writer);
        const ZvRawLayout reader =
            rawLayoutFromOptions(c.withOptions ? readerOptions.get() : nullptr, rawReaderKeys(), ZvRawSide::Reader);
        const ZvRawLayout writer =
            rawLayoutFromOptions(c.withOptions ? writerOptions.get() : nullptr, rawWriterKeys(), ZvRawSide::Writer);
        EXPECT_EQ(reader.description, c.reader);
        // With one file per channel the writer counts the bytes of a single file and the reader
        // those of all channels together. Two 16-bit channels give 2 bytes for the writer and 4
        // for the reader. In interleaved layouts the two counts agree.
        ZvStreamDescription expectedWriter = c.reader;
        expectedWriter.bytesPerFrame = expectedWriter.bytesPerPacket = c.writerBytesPerFrame;
        EXPECT_EQ(writer.description, expectedWriter);
    }
}

TEST(ZvRawLayout, UserValueKeepsAllSixtyFourBits)
{
    // The value needs more than 32 bits. Cut to its low half it would be 0x345678F0, so passing it
    // through a 32-bit number on the way would fail the comparison.
    const uint64_t value = 0x00007F12345678F0ull;
    ZvObjectPtr<ZvDictionary> options = dictionaryFor({.userValue = value}, ZvRawSide::Reader);
    const ZvRawLayout layout = rawLayoutFromOptions(options.get(), rawReaderKeys(), ZvRawSide::Reader);
    EXPECT_TRUE(layout.hasUserValue);
    EXPECT_EQ(layout.userValue, value);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rawTableFromUserValue(value)), uintptr_t(value));
    EXPECT_EQ(rawTableFromUserValue(0), nullptr);

    // A missing key must be told apart from a stored value, hence the separate flag. The temporary
    // dictionary lives until the end of the full expression, so the raw pointer taken from it
    // holds during the call.
    const ZvRawLayout none = rawLayoutFromOptions(dictionaryFor({}, ZvRawSide::Reader).get(), rawReaderKeys(),
                                                  ZvRawSide::Reader);
    EXPECT_FALSE(none.hasUserValue);
}

struct StretchCase
{
    RawOptions options;
    float tempo;
    float transpose;
    bool stretches;
};

// The cases pin the ranges 0.7 to 1.3 for the tempo and 0.05 to 2.0 for the transposition. A tempo
// of 1.5 becomes 1.3 and a transposition of 3.0 becomes 2.0. Stretching depends on the values and
// not on the keys being present, so 1.0 for both leaves it off. Where a layout can't stretch, both
// values read back as 1.0 whatever was asked.
TEST(ZvRawLayout, WriterClampsTempoAndTransposeOfFloatFilesPerChannel)
{
    auto deck = [](std::optional<float> tempo, std::optional<float> transpose) {
        RawOptions o = deckLayout(2);
        o.tempo = tempo;
        o.transpose = transpose;
        return o;
    };
    const StretchCase cases[] = {
        {deck(std::nullopt, std::nullopt), 1.0f, 1.0f, false},
        {deck(0.5f, std::nullopt), 0.7f, 1.0f, true},
        {deck(1.5f, std::nullopt), 1.3f, 1.0f, true},
        {deck(1.1f, std::nullopt), 1.1f, 1.0f, true},
        {deck(std::nullopt, 3.0f), 1.0f, 2.0f, true},
        {deck(std::nullopt, 0.01f), 1.0f, 0.05f, true},
        {deck(1.0f, 1.0f), 1.0f, 1.0f, false},
        // Interleaved float and integer layouts never stretch.
        {{.channels = 2, .isFloat = true, .tempo = 0.8f}, 1.0f, 1.0f, false},
        {{.bits = 16, .channels = 2, .nonInterleaved = true, .tempo = 0.8f, .transpose = 2.0f}, 1.0f, 1.0f, false},
    };
    for (const StretchCase& c : cases) {
        ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(freshPath("stretch.raw"), kZvCodecRawTest, c.options);
        ASSERT_TRUE(writer);
        EXPECT_FLOAT_EQ(writer->tempo(), c.tempo);
        EXPECT_FLOAT_EQ(writer->transpose(), c.transpose);
        EXPECT_EQ(writer->isStretching(), c.stretches);
    }
}

// ==== File names

TEST(ZvRawFileNames, ChannelFilesReplaceTheExtension)
{
    // Whatever the extension was, the result ends in ".raw", and the channel number follows the
    // stem with no separator: "zvktmp1.raw" for channel 1 becomes "zvktmp11.raw".
    const struct
    {
        const char16_t* path;
        uint32_t channel;
        const char16_t* expected;
    } cases[] = {
        {u"/tmp/x/zvktmp1.raw", 0, u"/tmp/x/zvktmp10.raw"},
        {u"/tmp/x/zvktmp1.raw", 1, u"/tmp/x/zvktmp11.raw"},
        {u"zvktmp2.raw", 7, u"zvktmp27.raw"},
        {u"/tmp/x/track.test", 3, u"/tmp/x/track3.raw"},
        // No extension: the whole path stays; a dot in a folder name is no extension.
        {u"/tmp/x/zvk", 0, u"/tmp/x/zvk0.raw"},
        {u"/tmp/x.d/zvk", 1, u"/tmp/x.d/zvk1.raw"},
    };
    for (const auto& c : cases) {
        ZvObjectPtr<ZvString> path = ZvString::stringWithWideChars(c.path);
        ZvObjectPtr<ZvString> name = rawChannelPath(path.get(), c.channel);
        ASSERT_TRUE(name);
        EXPECT_TRUE(name->isEqualToString(ZvString::stringWithWideChars(c.expected).get()))
            << name->UTF8String();
    }
    EXPECT_FALSE(rawChannelPath(nullptr, 0));
}

// Unlike rawChannelPath, this form puts the channel in front and keeps the file's own extension.
// The by-path reader needs that extension to tell plain files from scrambled ones.
TEST(ZvRawFileNames, ByPathNamesLieInThePrivateTemporaryFolder)
{
    ZvObjectPtr<ZvString> name = rawTemporaryChannelPath(ZvString::stringWithWideChars(u"song.test").get(), 1);
    ASSERT_TRUE(name);
    EXPECT_EQ(ZvFileManager::fileSystemPath(name.get()), temporaryFolder() + "/P1_song.test");
    EXPECT_FALSE(rawTemporaryChannelPath(nullptr, 0));
}

// ==== Writing and reading back

TEST(ZvRawFile, PerChannelFilesReadBackSampleForSample)
{
    const std::string path = freshPath("zvktmp2.raw");
    ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, kZvCodecRawTest, deckLayout(2));
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->fileCount(), 2u);
    EXPECT_EQ(writer->codecType(), kZvCodecRawTest);
    // The writer's frame is 4 bytes, one float in one file. The reader below reports 8 for the
    // same layout, since its frame spans both files.
    ZvStreamDescription written{};
    writer->streamFormat(&written);
    EXPECT_EQ(written.bytesPerFrame, 4u);
    // The deck's names: the path without ".raw", then the channel.
    EXPECT_TRUE(exists(path.substr(0, path.size() - 4) + "0.raw"));
    EXPECT_TRUE(exists(path.substr(0, path.size() - 4) + "1.raw"));
    // The path given to the writer is just the base for the names; with one file per channel no
    // file of that name is made.
    EXPECT_FALSE(exists(path));

    // Two writes of different lengths check that the second continues where the first ended, at
    // frame 3000.
    ZvObjectPtr<ZvAudioBuffers> first = chunk(2, 0, 3000);
    EXPECT_EQ(writer->write(first->bufferList(), 3000, 0), 3000);
    ZvObjectPtr<ZvAudioBuffers> second = chunk(2, 3000, 1000);
    EXPECT_EQ(writer->write(second->bufferList(), 1000, 0), 1000);
    // Each file holds its channel's samples as they stood in the list.
    for (uint32_t c = 0; c < 2; ++c) {
        // The writer is still open here, so the test also requires that a write has reached the
        // file by the time it returns.
        const std::vector<uint8_t> bytes = fileBytes(channelFile(path, c));
        ASSERT_EQ(bytes.size(), 4000u * 4);
        float value = 0;
        // Frame 3500 lies in the second chunk, at byte 14000. memcpy reads the float without
        // assuming that the byte vector is aligned for it.
        std::memcpy(&value, bytes.data() + 4 * 3500, 4);
        EXPECT_EQ(value, sampleAt(c, 3500));
    }

    ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, kZvCodecRawTest, deckLayout(2));
    ASSERT_TRUE(reader);
    ZvStreamDescription readFormat{};
    reader->streamFormat(&readFormat);
    EXPECT_EQ(readFormat.bytesPerFrame, 8u);
    EXPECT_EQ(reader->framesPerPacket(), 1u);
    EXPECT_EQ(reader->bitRate(), 1411000);
    EXPECT_EQ(reader->codecType(), kZvCodecRawTest);
    EXPECT_EQ(reader->frameCount(), 4000);
    EXPECT_EQ(reader->exactFrameCount(), 4000);

    ZvObjectPtr<ZvAudioBuffers> in = ZvAudioBuffers::buffersWithFormat(floatDescription(2), 1000);
    EXPECT_EQ(reader->read(1000, in->bufferList(), 0), 1000u);
    EXPECT_TRUE(holdsSamples(in.get(), 2, 0, 1000));
    EXPECT_EQ(reader->position(), 1000);

    // 500 of the 4000 frames are left after this seek, so a request for 1000 is cut short, and the
    // next read at the end gives 0 instead of an error.
    EXPECT_EQ(reader->seek(3500), 3500);
    EXPECT_EQ(reader->read(1000, in->bufferList(), 0), 500u);
    EXPECT_TRUE(holdsSamples(in.get(), 2, 3500, 500));
    EXPECT_EQ(reader->read(1000, in->bufferList(), 0), 0u);

    // A seek before the start is clamped to frame 0, and seeks return the position actually
    // reached.
    EXPECT_EQ(reader->seek(-20), 0);
    EXPECT_EQ(reader->position(), 0);
    EXPECT_EQ(reader->seekToEnd(), 4000);
    EXPECT_EQ(reader->seek(1234), 1234);
    EXPECT_EQ(reader->frameCount(), 4000);
    EXPECT_EQ(reader->position(), 1234) << "frameCount keeps the position";
}

// Goes through the general factories and not the raw classes' own initialisers. The class checks
// show that the type number alone leads to the raw reader and writer, and the samples show that
// the options arrive there too.
TEST(ZvRawFile, FactoriesMakeTheRawReaderAndWriter)
{
    const std::string path = freshPath("zvktmp3.raw");
    ZvObjectPtr<ZvDictionary> writerOptions = dictionaryFor(deckLayout(2), ZvRawSide::Writer);
    ZvObjectPtr<ZvEncoder> writer = ZvEncoder::encoderWithType(zvString(path).get(), kZvCodecRawTest, writerOptions.get());
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->isKindOfClass(&ZvEncoderERaw::classRecord));
    ZvObjectPtr<ZvAudioBuffers> out = chunk(2, 0, 256);
    EXPECT_EQ(writer->write(out->bufferList(), 256, 0), 256);

    ZvObjectPtr<ZvDictionary> readerOptions = dictionaryFor(deckLayout(2), ZvRawSide::Reader);
    ZvObjectPtr<ZvDecoderFile> reader =
        ZvDecoderFile::decoderFileWithType(zvString(path).get(), kZvCodecRawTest, readerOptions.get());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isKindOfClass(&ZvDecoderERaw::classRecord));
    ZvObjectPtr<ZvAudioBuffers> in = ZvAudioBuffers::buffersWithFormat(floatDescription(2), 256);
    EXPECT_EQ(reader->read(256, in->bufferList(), 0), 256u);
    EXPECT_TRUE(holdsSamples(in.get(), 2, 0, 256));
}

TEST(ZvRawFile, InterleavedLayoutIsOneFileOfTheBytesAsWritten)
{
    const std::string path = freshPath("mix.raw");
    // Without the one-file-per-channel option the writer uses the path exactly as given, adding no
    // channel number.
    const RawOptions layout{.bits = 16, .channels = 2};
    ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, kZvCodecRawTest, layout);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->fileCount(), 1u);

    std::vector<int16_t> frames(2 * 100);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = int16_t(int(i) * 37 - 3000);
    // One buffer with two channels and 400 bytes, which is 100 frames of 4 bytes. The values above
    // run from -3000 to 4363, so they fit 16 bits without wrapping.
    ZvBufferList list{1, {{2, uint32_t(frames.size() * 2), frames.data()}}};
    // From frame 10 on; the buffer holds only 90 more of the 95 asked for.
    EXPECT_EQ(writer->write(&list, 95, 10), 90);
    const std::vector<uint8_t> bytes = fileBytes(path);
    // The offset counts frames, not samples or bytes. Skipping 10 frames of two channels puts the
    // first written sample at index 20.
    ASSERT_EQ(bytes.size(), 90u * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), frames.data() + 20, bytes.size()), 0);

    ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, kZvCodecRawTest, layout);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frameCount(), 90);
    // Room for 64 frames in 256 bytes. The buffer's byte size limits the read, so a larger request
    // must not write past its end.
    std::vector<int16_t> back(2 * 64);
    ZvBufferList in{1, {{2, uint32_t(back.size() * 2), back.data()}}};
    EXPECT_EQ(reader->read(1000, &in, 0), 64u) << "cut to the buffer's size";
    EXPECT_EQ(std::memcmp(back.data(), frames.data() + 20, back.size() * 2), 0);
    EXPECT_EQ(reader->position(), 64);
}

TEST(ZvRawFile, ChannelCountsAndTypesOutsideTheFormatAreRefused)
{
    // Eight channels is the largest count accepted and one the smallest that could be. In the two
    // size cases 2^30 bytes times 4 channels is 2^32, one more than a 32-bit count can hold, while
    // 3 channels give 3221225472 and still fit.
    const struct
    {
        const char* name;
        int32_t type;
        RawOptions options;
        bool opens;
    } cases[] = {
        {"8 channels", kZvCodecRawTest, deckLayout(8), true},
        {"9 channels", kZvCodecRawTest, deckLayout(9), false},
        {"0 channels", kZvCodecRawTest, deckLayout(0), false},
        {"negative channels", kZvCodecRawTest, deckLayout(-2), false},
        {"no sample size for 12 bits", kZvCodecRawTest, {.bits = 12}, false},
        // 2^30 bytes a sample times 8 channels overflows a frame's 32-bit byte count.
        {"frame bytes beyond 32 bits", kZvCodecRawTest,
         {.packed = false, .channels = 4, .nonInterleaved = true, .bytesPerSample = 1 << 30}, false},
        {"frame bytes within 32 bits", kZvCodecRawTest,
         {.packed = false, .channels = 3, .nonInterleaved = true, .bytesPerSample = 1 << 30}, true},
        {"headerless libsndfile type", kZvCodecRawPcm, deckLayout(2), false},
        {"unknown type", kZvCodecUnknown, deckLayout(2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = freshPath("limits.raw");
        ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, c.type, c.options);
        EXPECT_EQ(bool(writer), c.opens);
        // The reader opens what the writer made, and refuses the same layouts.
        ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, c.type, c.options);
        EXPECT_EQ(bool(reader), c.opens);
        // Guarded because a refused layout has no reader to ask, and some refused cases leave the
        // channel count unset. The cases that open all set it.
        if (c.opens) {
            EXPECT_EQ(reader->fileCount(), uint32_t(*c.options.channels));
        }
    }
    // A null path must give an empty result from both factories.
    EXPECT_FALSE(ZvEncoder::encoderWithType(nullptr, kZvCodecRawTest, nullptr));
    EXPECT_FALSE(ZvDecoderFile::decoderFileWithType(nullptr, kZvCodecRawTest, nullptr));
}

// ==== Missing, short and linked files

TEST(ZvRawFile, MissingChannelFileFailsTheReader)
{
    const std::string path = freshPath("zvktmp5.raw");
    // The temporary writer is destroyed at the end of this statement, leaving two empty channel
    // files behind. Empty files are enough for a reader to open, so removing one of them is the
    // sole reason for the refusal below.
    ASSERT_TRUE(makeWriter(path, kZvCodecRawTest, deckLayout(2)));
    std::filesystem::remove(channelFile(path, 1));
    EXPECT_FALSE(makeReader(path, kZvCodecRawTest, deckLayout(2)));
    EXPECT_FALSE(makeReader(freshPath("never.raw"), kZvCodecRawTest, deckLayout(2)));
}

TEST(ZvRawFile, ShortChannelGivesFewerFramesAndChannelsStayInStep)
{
    const std::string path = freshPath("zvktmp6.raw");
    // Channel 0 holds 100 frames, channel 1 only 60 and half of a sample.
    std::vector<float> left(100), right(60);
    for (int f = 0; f < 100; ++f)
        left[f] = sampleAt(0, f);
    for (int f = 0; f < 60; ++f)
        right[f] = sampleAt(1, f);
    appendBytes(channelFile(path, 0), left.data(), left.size() * 4);
    appendBytes(channelFile(path, 1), right.data(), right.size() * 4);
    // This sample is split in two: its first 2 bytes go in now, the other 2 later, as if the
    // reader had caught a writer in the middle of a sample.
    const float next = sampleAt(1, 60);
    appendBytes(channelFile(path, 1), &next, 2);

    ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, kZvCodecRawTest, deckLayout(2));
    ASSERT_TRUE(reader);
    // Channel 1 has 242 bytes, which is 60 whole samples and 2 bytes over. The shortest channel
    // sets the length and the loose bytes don't count.
    EXPECT_EQ(reader->frameCount(), 60) << "only frames every channel holds";
    ZvObjectPtr<ZvAudioBuffers> in = ZvAudioBuffers::buffersWithFormat(floatDescription(2), 80);
    EXPECT_EQ(reader->read(80, in->bufferList(), 0), 60u);
    EXPECT_TRUE(holdsSamples(in.get(), 2, 0, 60));
    EXPECT_EQ(reader->position(), 60);
    // Channel 0 has 40 more frames, but none may be delivered while channel 1 has no partner for
    // them.
    EXPECT_EQ(reader->read(80, in->bufferList(), 0), 0u);

    // The rest of the half-written sample and 39 more frames arrive: both channels go on from
    // frame 60, not from where channel 0 had read to.
    appendBytes(channelFile(path, 1), reinterpret_cast<const uint8_t*>(&next) + 2, 2);
    std::vector<float> rest(39);
    for (int f = 0; f < 39; ++f)
        rest[f] = sampleAt(1, 61 + f);
    appendBytes(channelFile(path, 1), rest.data(), rest.size() * 4);
    // Channel 1 now holds 60 + 1 + 39 = 100 samples. The reader notices the new length without
    // being reopened, and 40 frames remain from its position at 60.
    EXPECT_EQ(reader->frameCount(), 100);
    EXPECT_EQ(reader->read(80, in->bufferList(), 0), 40u);
    EXPECT_TRUE(holdsSamples(in.get(), 2, 60, 40));
}

TEST(ZvRawFile, EmptyAndOddListsReadNothingWithoutHarm)
{
    const std::string path = freshPath("zvktmp7.raw");
    ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, kZvCodecRawTest, deckLayout(2));
    ASSERT_TRUE(writer);
    ZvObjectPtr<ZvAudioBuffers> out = chunk(2, 0, 50);
    ASSERT_EQ(writer->write(out->bufferList(), 50, 0), 50);
    EXPECT_EQ(writer->write(nullptr, 50, 0), 0);
    // The list has 50 frames, so an offset of 50 leaves nothing to write. The result is 0 and not
    // a failure code.
    EXPECT_EQ(writer->write(out->bufferList(), 50, 50), 0) << "an offset past the buffers";

    ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, kZvCodecRawTest, deckLayout(2));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->read(10, nullptr, 0), 0u);
    ZvBufferList empty{0, {{0, 0, nullptr}}};
    EXPECT_EQ(reader->read(10, &empty, 0), 0u);
    // One channel's buffer, with room for 4 frames.
    float one[4];
    // The reader has two files but gets a list with a single buffer. The 16 bytes hold 4 floats,
    // so 4 frames are read, and the position moves on by 4 for the reader as a whole.
    ZvBufferList oneChannel{1, {{1, 16, one}}};
    EXPECT_EQ(reader->read(10, &oneChannel, 0), 4u);
    EXPECT_EQ(reader->position(), 4);
    EXPECT_EQ(reader->frameCount(), 50);
}

TEST(ZvRawFile, LinksAreNeitherReadNorWrittenThrough)
{
    const std::string path = freshPath("zvktmp8.raw");
    const std::string target = freshPath("elsewhere.bin");
    appendBytes(target, "keep", 4);
    // The link takes the place of a channel file, so a writer that followed it would empty the
    // target when opening it.
    std::filesystem::create_symlink(target, channelFile(path, 0));
    EXPECT_FALSE(makeWriter(path, kZvCodecRawTest, deckLayout(2)));
    EXPECT_EQ(fileBytes(target).size(), 4u) << "the link's target is not emptied";

    // Gives channel 1 a real file with one 4-byte sample, so that the link at channel 0 is what
    // makes the reader refuse and not a missing file.
    appendBytes(channelFile(path, 1), "abcd", 4);
    EXPECT_FALSE(makeReader(path, kZvCodecRawTest, deckLayout(2)));
}

// ==== Type 6

TEST(ZvRawScramble, TransformIsItsOwnInverseInRunsFromAnyWord)
{
    const ScrambleTable table(7);
    // 1000 words run through the 256-entry table almost four times, so each run has to wrap
    // several times.
    std::vector<int32_t> words(1000);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = int32_t(i * 2654435761u);
    // The starts cover the first entry, the next one, the last one (255), a start beyond one
    // period (300 begins at entry 44), and a word number that needs more than 32 bits.
    for (const int64_t first : {int64_t(0), int64_t(1), int64_t(255), int64_t(300), int64_t(1) << 40}) {
        std::vector<int32_t> scrambled(words.size());
        scrambleRawWords(words.data(), scrambled.data(), uint32_t(words.size()), first, table.data());
        // The transform is ~(w ^ t). Applied again it gives ~(~(w ^ t) ^ t), which is w, so the
        // same function scrambles and restores.
        for (std::size_t k = 0; k < words.size(); ++k)
            ASSERT_EQ(scrambled[k], ~(words[k] ^ table.entry(first + int64_t(k)))) << "word " << k;
        // Source and destination are the same buffer here, so each word must be read before it is
        // overwritten.
        scrambleRawWords(scrambled.data(), scrambled.data(), uint32_t(scrambled.size()), first, table.data());
        EXPECT_EQ(scrambled, words);
    }
}

TEST(ZvRawScramble, ScrambledFilesHoldTheTransformAndReadBackExactly)
{
    const ScrambleTable table(0x5EED);
    // The table lies where a 32-bit number could not reach it.
    ASSERT_GT(table.userValue(), uint64_t(UINT32_MAX));
    RawOptions layout = deckLayout(2);
    layout.userValue = table.userValue();
    const std::string path = freshPath("zvktmp9.raw");
    ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, kZvCodecRawEncrypted, layout);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->codecType(), kZvCodecRawEncrypted);

    // Chunks that start off the table's period and cross several runs.
    int64_t frame = 0;
    // The chunks start at file words 0, 300, 1000 and 1001, which are table entries 0, 44, 232 and
    // 233. The table index has to follow the position in the file; restarting it with each write
    // would pass for the first chunk and fail from word 300 on.
    for (const uint32_t size : {300u, 700u, 1u, 555u}) {
        ZvObjectPtr<ZvAudioBuffers> out = chunk(2, frame, size);
        ASSERT_EQ(writer->write(out->bufferList(), size, 0), int32_t(size));
        frame += size;
    }
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<uint8_t> bytes = fileBytes(channelFile(path, c));
        ASSERT_EQ(bytes.size(), std::size_t(frame) * 4);
        // Compares bit patterns and not float values, because scrambled words may be NaNs, which
        // are unequal to themselves. Each channel file starts at entry 0 on its own.
        for (int64_t p = 0; p < frame; ++p) {
            int32_t stored = 0;
            std::memcpy(&stored, bytes.data() + 4 * p, 4);
            const float sample = sampleAt(c, p);
            int32_t plain = 0;
            std::memcpy(&plain, &sample, 4);
            ASSERT_EQ(stored, ~(plain ^ table.entry(p))) << "channel " << c << " word " << p;
        }
    }

    ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, kZvCodecRawEncrypted, layout);
    ASSERT_TRUE(reader);
    ZvObjectPtr<ZvAudioBuffers> in = ZvAudioBuffers::buffersWithFormat(floatDescription(2), 20000);
    // Larger than the first scratch list, so it grows.
    EXPECT_EQ(reader->read(20000, in->bufferList(), 0), uint32_t(frame));
    EXPECT_TRUE(holdsSamples(in.get(), 2, 0, uint32_t(frame)));
    // From a word that is not at the start of a run.
    reader->seek(333);
    // Word 333 uses entry 77. The reader must work out the entry from its position after a seek.
    EXPECT_EQ(reader->read(100, in->bufferList(), 0), 100u);
    EXPECT_TRUE(holdsSamples(in.get(), 2, 333, 100));

    // Another table gives other samples.
    const ScrambleTable other(0xBAD);
    // A wrong table can't be detected: the file opens and gives the full number of frames, but the
    // samples come out wrong.
    RawOptions wrong = deckLayout(2);
    wrong.userValue = other.userValue();
    ZvObjectPtr<ZvDecoderERaw> stranger = makeReader(path, kZvCodecRawEncrypted, wrong);
    ASSERT_TRUE(stranger);
    ASSERT_EQ(stranger->read(100, in->bufferList(), 0), 100u);
    EXPECT_FALSE(holdsSamples(in.get(), 2, 0, 100));
}

TEST(ZvRawScramble, ScrambledFileWithoutTableIsRefused)
{
    const ScrambleTable table(3);
    // The three refused layouts are an absent table, a table address of zero, and a valid table
    // with samples too small for whole 4-byte words.
    RawOptions noTable = deckLayout(2);
    RawOptions zeroTable = deckLayout(2);
    zeroTable.userValue = 0;
    // Samples of 16 bits would put file words across two writes.
    RawOptions halfWords{.bits = 16, .channels = 1, .nonInterleaved = true, .userValue = table.userValue()};
    for (const RawOptions& options : {noTable, zeroTable, halfWords}) {
        const std::string path = freshPath("zvktmp10.raw");
        EXPECT_FALSE(makeWriter(path, kZvCodecRawEncrypted, options));
        // The check has to come before the files are opened for writing, or a refused writer would
        // leave empty files behind.
        EXPECT_FALSE(exists(channelFile(path, 0))) << "nothing is created for a refused writer";
        // The same files as plain type 4 exist, but a scrambled reader still needs its table.
        ASSERT_TRUE(makeWriter(path, kZvCodecRawTest, options));
        EXPECT_FALSE(makeReader(path, kZvCodecRawEncrypted, options));
        EXPECT_TRUE(makeReader(path, kZvCodecRawTest, options));
    }
}

// The process's mapped memory in bytes, from /proc/self/status.
int64_t mappedBytes()
{
    // Works on Linux, where the line looks like "VmSize:  123456 kB"; stoll skips the blanks and
    // stops before the unit. VmSize counts mapped address space, so a large allocation shows even
    // if its pages are never touched. Without such a line the result is -1, which the caller
    // asserts against.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoll(line.substr(7)) * 1024;
    return -1;
}

// A scrambled reader whose layout claims huge samples takes memory by what its file holds,
// not by what the layout or the caller's request would allow.
TEST(ZvRawScramble, ScratchMemoryFollowsTheFileNotTheRequest)
{
    const ScrambleTable table(11);
    // 350000 bytes a frame: 8192 frames of it would be 2.8 GB.
    const RawOptions huge{.packed = false, .channels = 2, .bytesPerSample = 175000, .userValue = table.userValue()};
    const std::string path = freshPath("huge.eraw");
    // 54 bytes are 13 whole words and 2 bytes over, far less than one frame of 350000 bytes, so
    // the reader opens but counts no frames. The layout is interleaved, so the bytes go into the
    // path itself.
    std::vector<uint8_t> bytes(54, 0x5A);
    appendBytes(path, bytes.data(), bytes.size());

    // Taken before the reader exists, so that memory claimed when opening counts as well. The
    // caller's own buffer of 5.6 MB, allocated further down, also falls within the 64 MB
    // allowance.
    const int64_t before = mappedBytes();
    ASSERT_GT(before, 0);
    ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, kZvCodecRawEncrypted, huge);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frameCount(), 0);
    // Room for 16 frames in the caller's list, a request of 8192.
    std::vector<uint8_t> room(16 * 350000);
    ZvBufferList list{1, {{2, uint32_t(room.size()), room.data()}}};
    EXPECT_EQ(reader->read(8192, &list, 0), 0u);
    constexpr int64_t kSlack = 64 << 20;
    EXPECT_LT(mappedBytes() - before, kSlack) << "the reader holds memory its file cannot fill";

    // Whole frames that arrive later are read through a scratch list of their size.
    bytes.assign(2 * 350000 - 54, 0);
    appendBytes(path, bytes.data(), bytes.size());
    EXPECT_EQ(reader->read(8192, &list, 0), 2u);
    const std::vector<uint8_t> file = fileBytes(path);
    // Word 13 covers bytes 52 to 55 and so joins the two appends, with 2 bytes from each. The last
    // word tested, 87499, is the final one of the first frame and uses table entry 203.
    for (int64_t word : {int64_t(0), int64_t(13), int64_t(175000 / 2 - 1)}) {
        int32_t stored = 0;
        int32_t restored = 0;
        std::memcpy(&stored, file.data() + 4 * word, 4);
        std::memcpy(&restored, room.data() + 4 * word, 4);
        EXPECT_EQ(restored, ~(stored ^ table.entry(word))) << "word " << word;
    }
    // The allowance now grows with the file, by twice its 700000 bytes, and still not with the
    // request.
    EXPECT_LT(mappedBytes() - before, kSlack + int64_t(file.size()) * 2);
}

TEST(ZvRawScramble, ByPathReaderTakesTheTypeFromTheExtension)
{
    const ScrambleTable table(11);
    RawOptions layout = deckLayout(2);
    layout.userValue = table.userValue();
    // The by-path names, written through the by-type writer with an interleaved stand-in for
    // each channel: "<temporary folder>/P<i>_<name>".
    const struct
    {
        // The names are fixed because the by-path reader builds its file names from them. The
        // mixed-case extension shows that upper and lower case don't matter when the type is
        // chosen.
        const char* name;
        int32_t type;
    } cases[] = {{"song.test", kZvCodecRawTest}, {"song.EraW", kZvCodecRawEncrypted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t channel = 0; channel < 2; ++channel) {
            // One interleaved channel has the same bytes as one file of a per-channel layout, but
            // its writer keeps the path unchanged. That allows the "P<i>_" names, to which a
            // per-channel writer would add a channel number.
            RawOptions one = layout;
            one.channels = 1;
            one.nonInterleaved = false;
            ZvObjectPtr<ZvEncoderERaw> writer =
                makeWriter(temporaryFolder() + "/P" + std::to_string(channel) + "_" + c.name, c.type, one);
            ASSERT_TRUE(writer);
            std::vector<float> samples(64);
            for (int f = 0; f < 64; ++f)
                samples[f] = sampleAt(channel, f);
            ZvBufferList list{1, {{1, 64 * 4, samples.data()}}};
            ASSERT_EQ(writer->write(&list, 64, 0), 64);
        }
        // The reader gets the two-channel layout and the bare name, and has to find both files in
        // the temporary folder by itself.
        ZvObjectPtr<ZvDictionary> options = dictionaryFor(layout, ZvRawSide::Reader);
        ZvObjectPtr<ZvDecoder> reader = ZvDecoder::decoderWithPath(ZvString::stringWithUTF8String(c.name).get(),
                                                                   options.get());
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->codecType(), c.type);
        ZvObjectPtr<ZvAudioBuffers> in = ZvAudioBuffers::buffersWithFormat(floatDescription(2), 64);
        EXPECT_EQ(reader->read(64, in->bufferList(), 0), 64u);
        EXPECT_TRUE(holdsSamples(in.get(), 2, 0, 64));
    }
    ZvObjectPtr<ZvDictionary> options = dictionaryFor(layout, ZvRawSide::Reader);
    // The two refusals have different reasons: ".wav" is no raw extension, while "missing.test"
    // has a valid one but no files.
    EXPECT_FALSE(ZvDecoderERawWithPath(ZvString::stringWithWideChars(u"song.wav").get(), options.get()));
    EXPECT_FALSE(ZvDecoderERawWithPath(ZvString::stringWithWideChars(u"missing.test").get(), options.get()));
}

// ==== Stretched writing

// The frames a high-quality stretcher at `tempo` writes for `total` input frames fed in chunks of
// `chunkFrames`, when every step keeps the long hop (as silence does): a step runs while more
// than a block waits, takes the hop times the tempo in input (the fraction carried) and gives
// one hop.
int64_t expectedStretchedFrames(float tempo, int64_t total, uint32_t chunkFrames)
{
    // At tempo 1.25 a step takes 960 frames. From a first chunk of 8192, six steps take 5760 and
    // give 4608, and the 2432 left are too few for another step. At 0.8 a step is 614.4 frames, so
    // the steps take 614, 614 and then 615 as the fraction adds up.
    constexpr int32_t block = 3072;
    constexpr int32_t hop = 768;
    int64_t fed = 0;
    int64_t consumed = 0;
    int64_t produced = 0;
    float position = 0.0f;
    while (fed < total) {
        fed += std::min<int64_t>(chunkFrames, total - fed);
        // The comparison is strict, so a wait of exactly 3072 frames runs no step. What is left
        // after the last chunk is never flushed, which makes the total depend on the input length
        // and not on the tempo alone.
        while (block < fed - consumed) {
            // Kept in float on purpose of matching: the rounding of the carried fraction can
            // decide whether a step takes one frame more, and a double could drift from the count
            // being compared.
            position = float(float(hop) * tempo) + position;
            consumed += int64_t(std::trunc(std::fabs(position)));
            position -= std::floor(position);
            produced += hop;
        }
    }
    return produced;
}

TEST(ZvRawStretch, StretchedWritingGivesTheExpectedFrameCount)
{
    constexpr uint32_t chunkFrames = 8192;
    // The last chunk has just 1000 frames, so a write that may not fill a whole block is covered
    // too.
    constexpr int64_t total = 5 * 8192 + 1000;
    for (const float tempo : {0.7f, 0.8f, 1.25f, 1.3f}) {
        SCOPED_TRACE(tempo);
        RawOptions layout = deckLayout(2);
        layout.tempo = tempo;
        const std::string path = freshPath("zvktmp11.raw");
        ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, kZvCodecRawTest, layout);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->isStretching());
        ZvObjectPtr<ZvAudioBuffers> silence = ZvAudioBuffers::buffersWithFormat(floatDescription(2), chunkFrames);
        int64_t written = 0;
        for (int64_t fed = 0; fed < total; fed += chunkFrames) {
            const auto frames = uint32_t(std::min<int64_t>(chunkFrames, total - fed));
            // While stretching, write returns the frames put into the files, not those taken in.
            // The result can be smaller or larger than `frames`, and 0 is valid when too little
            // input is waiting, so just negative values count as failure.
            const int32_t result = writer->write(silence->bufferList(), frames, 0);
            ASSERT_GE(result, 0);
            written += result;
        }
        // Uses the tempo the writer reports, after its clamping, and not the one asked for.
        const int64_t expected = expectedStretchedFrames(writer->tempo(), total, chunkFrames);
        EXPECT_EQ(written, expected);
        for (uint32_t c = 0; c < 2; ++c)
            EXPECT_EQ(int64_t(fileBytes(channelFile(path, c)).size()), expected * 4);
        // Slower playback makes more frames, faster fewer.
        if (tempo < 1.0f)
            EXPECT_GT(expected, total - 3072);
        else
            EXPECT_LT(expected, total - 3072);
    }
}

TEST(ZvRawStretch, StretchedMusicKeepsItsLevelAndScrambledStretchReadsBack)
{
    const ScrambleTable table(21);
    RawOptions layout = deckLayout(2);
    layout.tempo = 0.8f;
    layout.transpose = 1.0f;
    layout.userValue = table.userValue();
    const std::string plainPath = freshPath("zvktmp12.raw");
    const std::string scrambledPath = freshPath("zvktmp13.raw");
    // Both writers get the same layout and the same tone and differ in type alone. A difference
    // between the restored files can then come just from the scrambling.
    ZvObjectPtr<ZvEncoderERaw> plain = makeWriter(plainPath, kZvCodecRawTest, layout);
    ZvObjectPtr<ZvEncoderERaw> scrambled = makeWriter(scrambledPath, kZvCodecRawEncrypted, layout);
    ASSERT_TRUE(plain && scrambled);

    // A 440 Hz tone, 1 s, in chunks of 4410 frames, one long write in the middle.
    constexpr uint32_t total = 44100;
    std::vector<float> tone(total);
    for (uint32_t f = 0; f < total; ++f)
        tone[f] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 440.0 * f / 44100.0));
    int64_t plainFrames = 0;
    int64_t scrambledFrames = 0;
    uint32_t at = 0;
    // The sizes add up to 44100, the length of the tone. The 26460-frame write is six times the
    // others, so one call has to run many more steps.
    for (const uint32_t size : {4410u, 4410u, 26460u, 4410u, 4410u}) {
        // A fresh list for each writer: the scrambled one changes the list in place.
        for (ZvEncoderERaw* writer : {plain.get(), scrambled.get()}) {
            ZvObjectPtr<ZvAudioBuffers> list = ZvAudioBuffers::buffersWithFormat(floatDescription(2), size);
            for (uint32_t c = 0; c < 2; ++c)
                std::memcpy(list->bufferList()->buffers[c].data, tone.data() + at, size * 4);
            (writer == plain.get() ? plainFrames : scrambledFrames) += writer->write(list->bufferList(), size, 0);
        }
        at += size;
    }
    // Equal counts come first, because the sample comparison below reads the same number of frames
    // from both files.
    EXPECT_EQ(plainFrames, scrambledFrames);
    // About (input − one block) ÷ tempo, within a hop either way for the transients' short hops.
    const double expected = (total - 3072) / 0.8;
    EXPECT_NEAR(double(plainFrames), expected, 2 * 768.0);

    ZvObjectPtr<ZvDecoderERaw> plainReader = makeReader(plainPath, kZvCodecRawTest, layout);
    ZvObjectPtr<ZvDecoderERaw> scrambledReader = makeReader(scrambledPath, kZvCodecRawEncrypted, layout);
    ASSERT_TRUE(plainReader && scrambledReader);
    ASSERT_EQ(plainReader->frameCount(), plainFrames);
    const auto frames = uint32_t(plainFrames);
    ZvObjectPtr<ZvAudioBuffers> a = ZvAudioBuffers::buffersWithFormat(floatDescription(2), frames);
    ZvObjectPtr<ZvAudioBuffers> b = ZvAudioBuffers::buffersWithFormat(floatDescription(2), frames);
    ASSERT_EQ(plainReader->read(frames, a->bufferList(), 0), frames);
    ASSERT_EQ(scrambledReader->read(frames, b->bufferList(), 0), frames);
    for (uint32_t c = 0; c < 2; ++c) {
        const auto* x = static_cast<const float*>(a->bufferList()->buffers[c].data);
        const auto* y = static_cast<const float*>(b->bufferList()->buffers[c].data);
        // The match is bit for bit, so the scrambling has to work on the stretcher's output.
        // Scrambling the input before the stretch could not be undone by the reader.
        EXPECT_EQ(std::memcmp(x, y, frames * 4), 0) << "the same stretch, restored exactly";
        // Past the stretcher's delay the tone is there at about its level.
        double energy = 0;
        // The second half is measured to stay clear of the quiet start. A sine of amplitude 0.5
        // has an RMS of 0.5 / √2, about 0.354; a stretch that cancelled or doubled the overlapping
        // parts would miss it by more than 0.1.
        for (uint32_t f = frames / 2; f < frames; ++f)
            energy += double(x[f]) * x[f];
        const double rms = std::sqrt(energy / (frames - frames / 2));
        EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.1);
    }
}

// ==== Reading while the files grow

struct Progress
{
    // Guards both counters. Each thread changes its counter under the lock and then notifies, so a
    // change can't slip in between the other side's check and its wait.
    std::mutex lock;
    std::condition_variable changed;
    int64_t written = 0;  // frames the writer has flushed
    int64_t consumed = 0; // frames the reader has checked
};

// Waits (at most a minute, so that a lost wake-up fails instead of hanging) until `done` holds.
template <class Predicate>
bool waitFor(Progress& progress, std::unique_lock<std::mutex>& held, Predicate done)
{
    // `held` must already own progress.lock. The wait releases it while sleeping and holds it
    // again on return, so callers may read the counters afterwards. The result is the predicate's
    // last value, false after a timeout.
    return progress.changed.wait_for(held, std::chrono::minutes(1), done);
}

TEST(ZvRawGrowing, ReaderSeesEachChunkAsItIsWritten)
{
    constexpr uint32_t chunkFrames = 8192;
    constexpr int chunks = 6;
    const std::string path = freshPath("zvktmp14.raw");
    ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, kZvCodecRawTest, deckLayout(2));
    ASSERT_TRUE(writer);
    // The reader opens files that exist but are still empty. All later frames must appear through
    // this same reader without reopening.
    ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, kZvCodecRawTest, deckLayout(2));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frameCount(), 0);

    Progress progress;
    // The thread records failures in this flag instead of asserting, since a fatal assertion would
    // merely leave the lambda. The main thread checks it after the join.
    std::atomic<bool> writerOk{true};
    TestThread writing([&] {
        for (int k = 0; k < chunks; ++k) {
            ZvObjectPtr<ZvAudioBuffers> out = chunk(2, int64_t(k) * chunkFrames, chunkFrames);
            if (writer->write(out->bufferList(), chunkFrames, 0) != int32_t(chunkFrames))
                writerOk = false;
            // Taken after the write has returned, so `written` never counts frames that are not
            // yet in the files.
            std::unique_lock<std::mutex> held(progress.lock);
            progress.written += chunkFrames;
            progress.changed.notify_all();
            // One chunk at a time: the reader looks at every intermediate length.
            if (!waitFor(progress, held, [&] { return progress.consumed >= progress.written; }))
                writerOk = false;
        }
    });

    // A buffer of 5000 doesn't divide the chunk, so each chunk of 8192 is read as 5000 and then
    // 3192, the second read being cut at the current end of the files.
    ZvObjectPtr<ZvAudioBuffers> in = ZvAudioBuffers::buffersWithFormat(floatDescription(2), 5000);
    int64_t readSoFar = 0;
    for (int k = 0; k < chunks; ++k) {
        {
            std::unique_lock<std::mutex> held(progress.lock);
            ASSERT_TRUE(waitFor(progress, held, [&] { return progress.written > readSoFar; }));
        }
        const int64_t length = int64_t(k + 1) * chunkFrames;
        EXPECT_EQ(reader->frameCount(), length);
        // Asking for the new length must not disturb the place where reading goes on.
        EXPECT_EQ(reader->position(), readSoFar);
        while (readSoFar < length) {
            const uint32_t got = reader->read(5000, in->bufferList(), 0);
            ASSERT_GT(got, 0u);
            ASSERT_TRUE(holdsSamples(in.get(), 2, readSoFar, got));
            readSoFar += got;
        }
        EXPECT_EQ(readSoFar, length);
        EXPECT_EQ(reader->read(5000, in->bufferList(), 0), 0u) << "at the end of what is written";
        // Releases the writer for its next chunk. This has to wait until the checks above are
        // done, because they expect the exact length of chunk k; the lock ends with the loop body,
        // right after the notification.
        std::lock_guard<std::mutex> held(progress.lock);
        progress.consumed = readSoFar;
        progress.changed.notify_all();
    }
    writing.join();
    EXPECT_TRUE(writerOk);
}

TEST(ZvRawGrowing, ReaderFollowsAWriterThatDoesNotWait)
{
    constexpr uint32_t chunkFrames = 1000;
    constexpr int chunks = 40;
    constexpr int64_t total = int64_t(chunks) * chunkFrames;
    const ScrambleTable table(99);
    RawOptions layout = deckLayout(2);
    layout.userValue = table.userValue();
    // The scrambled type runs the same race, so restoring must also use the right table entries at
    // positions that fall anywhere within a period.
    for (const int32_t type : {kZvCodecRawTest, kZvCodecRawEncrypted}) {
        SCOPED_TRACE(type);
        const std::string path = freshPath("zvktmp15.raw");
        ZvObjectPtr<ZvEncoderERaw> writer = makeWriter(path, type, layout);
        ASSERT_TRUE(writer);
        ZvObjectPtr<ZvDecoderERaw> reader = makeReader(path, type, layout);
        ASSERT_TRUE(reader);

        Progress progress;
        std::atomic<bool> writerOk{true};
        TestThread writing([&] {
            for (int k = 0; k < chunks; ++k) {
                ZvObjectPtr<ZvAudioBuffers> out = chunk(2, int64_t(k) * chunkFrames, chunkFrames);
                if (writer->write(out->bufferList(), chunkFrames, 0) != int32_t(chunkFrames))
                    writerOk = false;
                std::lock_guard<std::mutex> held(progress.lock);
                progress.written += chunkFrames;
                progress.changed.notify_all();
            }
        });

        // Reads of an odd size catch the writer between its two channel files and in the middle
        // of chunks; every frame must still arrive once, in both channels alike.
        ZvObjectPtr<ZvAudioBuffers> in = ZvAudioBuffers::buffersWithFormat(floatDescription(2), 777);
        int64_t readSoFar = 0;
        while (readSoFar < total) {
            const uint32_t got = reader->read(777, in->bufferList(), 0);
            if (got == 0) {
                std::unique_lock<std::mutex> held(progress.lock);
                // The reader may be ahead of this count, since it can read frames before the
                // writer has taken the lock to announce them. Comparing with readSoFar covers the
                // opposite case, where a chunk was announced after the empty read.
                const int64_t seen = progress.written;
                if (seen > readSoFar)
                    continue; // flushed already: the next read finds it
                // Waits for a change from `seen` and not for more than readSoFar, so any new
                // announcement leads to another read. Once all 40000 frames are announced, the
                // check above retries without waiting, so the loop can't sleep after the writer's
                // last notification.
                ASSERT_TRUE(waitFor(progress, held, [&] { return progress.written > seen; }));
                continue;
            }
            // Checks each read at its place in the whole sequence, so a lost, repeated or
            // misaligned frame fails at the read where it happens.
            ASSERT_TRUE(holdsSamples(in.get(), 2, readSoFar, got));
            readSoFar += got;
            EXPECT_EQ(reader->position(), readSoFar);
        }
        writing.join();
        EXPECT_TRUE(writerOk);
        EXPECT_EQ(reader->frameCount(), total);
    }
}

} // namespace
