// The buffer operations the audio units share: silencing frames of one record or a whole list
// (short records, partial frames, interleaved records, records without data, counts so large
// that a product would wrap) and scaling or mixing samples with and without the vector maths.
#include "audio/engine/ZvBufferListOps.h"

#include "audio/dsp/ZvAccelerate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;
using Audio::ZvBufferRecord;

namespace {

constexpr uint8_t kMarker = 0xAB;
constexpr uint32_t kGuardBytes = 16;

// A record over `byteSize` marked bytes, followed by guard bytes the record does not own.
struct MarkedRecord
{
    MarkedRecord(uint32_t channels, uint32_t byteSize) : bytes(byteSize + kGuardBytes, kMarker)
    {
        record = {channels, byteSize, bytes.data()};
    }
    std::vector<uint8_t> bytes;
    ZvBufferRecord record;
};

// Byte i of the storage must be zero inside [zeroFrom, zeroTo) and the marker elsewhere,
// guard bytes included.
void expectZeroedRange(const std::vector<uint8_t>& bytes, uint64_t zeroFrom, uint64_t zeroTo, const char* what)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t expected = (i >= zeroFrom && i < zeroTo) ? 0 : kMarker;
        ASSERT_EQ(bytes[i], expected) << what << ": byte " << i;
    }
}

struct SilenceCase
{
    const char* what;
    uint32_t channels;
    uint32_t byteSize;
    uint32_t startFrame;
    uint32_t frames;
    uint32_t frameBytes; // 0: float samples per the record's channels
    uint64_t zeroFrom;
    uint64_t zeroTo;
};

const SilenceCase kSilenceCases[] = {
    {"mono, inside the record", 1, 40, 2, 3, 0, 8, 20},
    {"no channel count counts as one", 0, 40, 2, 3, 0, 8, 20},
    {"stereo interleaved", 2, 64, 1, 2, 0, 8, 24},
    {"six channels interleaved", 6, 96, 1, 1, 0, 24, 48},
    {"record shorter than the frames asked", 1, 16, 1, 10, 0, 4, 16},
    {"start at the record's end", 1, 16, 4, 3, 0, 16, 16},
    {"start past the record's end", 2, 16, 9, 3, 0, 16, 16},
    {"partial frame at the end is zeroed up to the byte size", 2, 20, 1, 5, 0, 8, 20},
    {"no frames", 2, 64, 1, 0, 0, 8, 8},
    {"frame size given overrides the channels", 2, 64, 1, 2, 4, 4, 12},
    {"frame size given, record short", 2, 10, 1, 8, 4, 4, 10},
    // 2^31 channels make a frame 2^33 bytes: 2^31 of them would wrap a 64-bit product to 0.
    {"frames times frame size past 64 bits", 0x80000000u, 64, 0, 0x80000000u, 0, 0, 64},
    {"start times frame size past 64 bits", 0x80000000u, 64, 0x80000000u, 2, 0, 64, 64},
    {"largest channel count and frames", 0xFFFFFFFFu, 64, 0, 0xFFFFFFFFu, 0, 0, 64},
};

TEST(ZvBufferListOps, SilenceRecordZeroesOnlyTheFramesAskedWithinTheByteSize)
{
    for (const SilenceCase& c : kSilenceCases) {
        MarkedRecord marked(c.channels, c.byteSize);
        silenceRecord(marked.record, c.startFrame, c.frames, c.frameBytes);
        expectZeroedRange(marked.bytes, c.zeroFrom, c.zeroTo, c.what);
        EXPECT_EQ(marked.record.byteSize, c.byteSize) << c.what << ": the record is not changed";
        EXPECT_EQ(marked.record.data, marked.bytes.data()) << c.what;
    }
}

TEST(ZvBufferListOps, SilenceRecordWithoutDataWritesNothing)
{
    // A record claiming bytes but holding no memory: touching it would crash.
    ZvBufferRecord empty{2, 4096, nullptr};
    silenceRecord(empty, 0, 512);
    silenceRecord(empty, 3, 10, 4);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.byteSize, 4096u);
}

TEST(ZvBufferListOps, FloatFrameBytesFollowTheChannels)
{
    struct Case
    {
        uint32_t channels;
        uint64_t bytes;
    };
    for (const Case& c : {Case{0, 4}, Case{1, 4}, Case{2, 8}, Case{8, 32}, Case{0xFFFFFFFFu, 4ull * 0xFFFFFFFFull}}) {
        const ZvBufferRecord record{c.channels, 0, nullptr};
        EXPECT_EQ(floatFrameBytes(record), c.bytes) << c.channels << " channels";
    }
}

// A caller's list over marked records, laid out like the lists the engine hands over.
struct MarkedList
{
    explicit MarkedList(std::vector<MarkedRecord*> records)
        : list(static_cast<ZvBufferList*>(std::malloc(ZvBufferList::byteSizeFor(uint32_t(records.size())))))
    {
        list->count = uint32_t(records.size());
        for (size_t i = 0; i < records.size(); ++i)
            list->buffers[i] = records[i] ? records[i]->record : ZvBufferRecord{1, 64, nullptr};
    }
    ~MarkedList() { std::free(list); }
    MarkedList(const MarkedList&) = delete;
    MarkedList& operator=(const MarkedList&) = delete;
    ZvBufferList* list;
};

TEST(ZvBufferListOps, SilenceListTakesEachRecordByItsOwnChannels)
{
    MarkedRecord mono(1, 64);
    MarkedRecord stereo(2, 64);
    MarkedRecord shortOne(1, 12);
    MarkedList caller({&mono, nullptr, &stereo, &shortOne});
    silenceList(caller.list, 2, 4);
    expectZeroedRange(mono.bytes, 8, 24, "mono");
    expectZeroedRange(stereo.bytes, 16, 48, "stereo");
    expectZeroedRange(shortOne.bytes, 8, 12, "short");
    EXPECT_EQ(caller.list->buffers[1].data, nullptr) << "the record without data stays as it was";
}

TEST(ZvBufferListOps, SilenceListWithAGivenFrameSizeTreatsEveryRecordAlike)
{
    MarkedRecord mono(1, 64);
    MarkedRecord stereo(2, 64);
    MarkedList caller({&mono, &stereo});
    silenceList(caller.list, 2, 4, sizeof(float));
    expectZeroedRange(mono.bytes, 8, 24, "mono");
    expectZeroedRange(stereo.bytes, 8, 24, "stereo, one float a frame");
}

TEST(ZvBufferListOps, SilenceListOfNothing)
{
    silenceList(nullptr, 0, 512);
    MarkedRecord untouched(1, 32);
    MarkedList caller({&untouched});
    caller.list->count = 0;
    silenceList(caller.list, 0, 8);
    expectZeroedRange(untouched.bytes, 0, 0, "a record past the list's count");
}

// The vector helpers run through the process's vector maths when it is set up and through
// plain loops otherwise; both must give the element-by-element result and stop at the count.
class ZvBufferListOpsMaths : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
            Accelerate::initializeAccelerate();
        else
            Accelerate::releaseAccelerate();
        ASSERT_EQ(Accelerate::accelerate() != nullptr, GetParam());
    }
    void TearDown() override { Accelerate::releaseAccelerate(); }

    static std::vector<float> ramp(uint32_t count, float from, float step)
    {
        std::vector<float> values(count);
        for (uint32_t i = 0; i < count; ++i)
            values[i] = from + step * float(i);
        return values;
    }
};

constexpr uint32_t kCounts[] = {0, 1, 3, 4, 7, 16, 33};
constexpr float kGains[] = {0.0f, 0.5f, -1.25f, 3.0f};
constexpr float kSentinel = 12345.0f;

TEST_P(ZvBufferListOpsMaths, ScaleSamplesMultipliesTheCountAndNoMore)
{
    for (uint32_t count : kCounts) {
        for (float gain : kGains) {
            std::vector<float> samples = ramp(count, -2.0f, 0.375f);
            const std::vector<float> original = samples;
            samples.push_back(kSentinel);
            scaleSamples(samples.data(), count, gain);
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(samples[i], original[i] * gain) << "count " << count << " gain " << gain << " at " << i;
            EXPECT_EQ(samples[count], kSentinel) << "count " << count;
        }
    }
}

TEST_P(ZvBufferListOpsMaths, AddScaledSamplesMixesIntoTheTarget)
{
    for (uint32_t count : kCounts) {
        for (float gain : kGains) {
            const std::vector<float> source = ramp(count, 1.0f, -0.25f);
            std::vector<float> target = ramp(count, 0.5f, 0.125f);
            const std::vector<float> before = target;
            target.push_back(kSentinel);
            addScaledSamples(source.data(), gain, target.data(), count);
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(target[i], source[i] * gain + before[i])
                    << "count " << count << " gain " << gain << " at " << i;
            EXPECT_EQ(target[count], kSentinel) << "count " << count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VectorMaths, ZvBufferListOpsMaths, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Accelerated") : std::string("PlainLoops");
                         });

} // namespace
