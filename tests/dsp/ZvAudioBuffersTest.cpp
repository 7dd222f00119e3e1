/*
 * Checks how audio buffer lists are built, cleared and addressed as rings. A stream description
 * and a frame count go into the factory, and the tests compare the resulting records with sizes
 * worked out by hand, write through the data pointers and read the bytes back. A list built for 0
 * frames keeps its records but owns no sample memory, which lets a test point them at bytes of its
 * own. Ring lookups treat one buffer as a circle of positions and split a request into at most two
 * runs. Objects from alloc are raw pointers and need a release.
 */
#include "audio/dsp/ZvAudioBuffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;

namespace {

// Without interleaving a frame covers one channel's 4 bytes, since each channel has its own
// buffer; interleaved it covers all of them. Eight interleaved channels give 4 * 8 = 32 bytes, the
// factor in the 33 * 32 case below.
ZvStreamDescription floatDescription(uint32_t channels, bool nonInterleaved)
{
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * channels;
    return {44100, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0),
            frameBytes, 1, frameBytes, channels, 32, 0};
}

const ZvStreamDescription kInterleavedStereo16{44100, kZvFormatLinearPcm, 0x0C, 4, 1, 4, 2, 16, 0};

bool isZero(const void* data, uint32_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < bytes; ++i)
        if (p[i])
            return false;
    return true;
}

TEST(ZvAudioBuffers, ShapesFollowTheDescription)
{
    struct Case
    {
        const char* name;
        ZvStreamDescription description;
        uint32_t frames;
        uint32_t count, channels, byteSize;
    };
    const Case cases[] = {
        {"non-interleaved stereo float", floatDescription(2, true), 8192, 2, 1, 32768},
        {"non-interleaved stereo float, no frames", floatDescription(2, true), 0, 2, 1, 0},
        {"interleaved stereo 16-bit", kInterleavedStereo16, 100, 1, 2, 400},
        {"interleaved 8 channels float", floatDescription(8, false), 33, 1, 8, 33 * 32},
        {"non-interleaved 6 channels", floatDescription(6, true), 1, 6, 1, 4},
        // Non-interleaved 24-bit in 4-byte words: the unit is bits / 8 = 3 bytes.
        {"non-interleaved 24-bit", {44100, kZvFormatLinearPcm, 0x24, 4, 1, 4, 2, 24, 0}, 10, 2, 1, 30},
        {"no channels", floatDescription(0, true), 16, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto buffers = ZvAudioBuffers::buffersWithFormat(c.description, c.frames);
        ASSERT_TRUE(buffers) << c.name;
        EXPECT_EQ(buffers->retainCount(), 1) << c.name;
        ASSERT_EQ(buffers->numberOfBuffers(), c.count) << c.name;
        const ZvBufferList* list = buffers->bufferList();
        ASSERT_NE(list, nullptr) << c.name;
        EXPECT_EQ(list->count, c.count) << c.name;
        for (uint32_t j = 0; j < c.count; ++j) {
            const ZvBufferRecord& r = list->buffers[j];
            EXPECT_EQ(r.channels, c.channels) << c.name << " buffer " << j;
            EXPECT_EQ(r.byteSize, c.byteSize) << c.name << " buffer " << j;
            if (c.byteSize == 0) {
                EXPECT_EQ(r.data, nullptr) << c.name;
                continue;
            }
            ASSERT_NE(r.data, nullptr) << c.name;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r.data) % 32, 0u) << c.name << " buffer " << j;
            // This has to run before the memset below, which overwrites the zeroes that a new
            // buffer starts with.
            EXPECT_TRUE(isZero(r.data, r.byteSize)) << c.name << " buffer " << j;
            // Every byte is ours to write (the sanitiser build checks the bounds).
            std::memset(r.data, 0xA5, r.byteSize);
        }
        // Buffers never overlap.
        for (uint32_t j = 1; j < c.count; ++j) {
            const auto* previous = static_cast<const unsigned char*>(list->buffers[j - 1].data);
            const auto* current = static_cast<const unsigned char*>(list->buffers[j].data);
            if (previous && current) {
                EXPECT_TRUE(current >= previous + c.byteSize || previous >= current + c.byteSize) << c.name;
            }
        }
    }
}

TEST(ZvAudioBuffers, RefusesBuffersOfFourGigabytesOrMore)
{
    // 2^30 frames of 4 bytes do not fit a 32-bit byte size: no list rather than a short one.
    EXPECT_FALSE(ZvAudioBuffers::buffersWithFormat(floatDescription(2, true), 0x40000000u));
    // 2^27 frames of 8 * 4 = 32 bytes are 2^32 bytes too, a size that would wrap to 0 in 32 bits.
    EXPECT_FALSE(ZvAudioBuffers::buffersWithFormat(floatDescription(8, false), 0x08000000u));
}

TEST(ZvAudioBuffers, ClearZeroesDataAndKeepsTheRecords)
{
    auto buffers = ZvAudioBuffers::buffersWithFormat(floatDescription(2, true), 64);
    ASSERT_TRUE(buffers);
    ZvBufferList* list = buffers->bufferList();
    const ZvBufferRecord before[2] = {list->buffers[0], list->buffers[1]};
    // 64 frames of 4 bytes fill 256 bytes. New memory is already zero, so without this pattern the
    // test would pass even if clear() did nothing.
    std::memset(list->buffers[0].data, 0x5A, 256);
    std::memset(list->buffers[1].data, 0x5A, 256);
    buffers->clear();
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(list->buffers[j].data, before[j].data);
        EXPECT_EQ(list->buffers[j].byteSize, before[j].byteSize);
        EXPECT_EQ(list->buffers[j].channels, before[j].channels);
        EXPECT_TRUE(isZero(list->buffers[j].data, 256));
    }
}

TEST(ZvAudioBuffers, ClearOfAViewZeroesTheViewedBytesOnly)
{
    auto view = ZvAudioBuffers::buffersWithFormat(floatDescription(2, true), 0);
    ASSERT_TRUE(view);
    // Twice as long as the 16 bytes the record will declare, so byte 16 shows whether clear() goes
    // past byteSize.
    std::vector<unsigned char> memory(32, 0xEE);
    ZvBufferList* list = view->bufferList();
    list->buffers[0].data = memory.data();
    list->buffers[0].byteSize = 16;
    // Buffer 1 keeps null data: skipped.
    view->clear();
    EXPECT_TRUE(isZero(memory.data(), 16));
    EXPECT_EQ(memory[16], 0xEE);
    EXPECT_EQ(list->buffers[1].data, nullptr);
    // The view's memory belongs to the test: releasing the view must not free it.
    list->buffers[0].data = memory.data();
    // Drops the only reference. The list pointer came from the released object and must not be
    // used from here on, while memory still owns its bytes.
    view = nullptr;
    EXPECT_EQ(memory[20], 0xEE);
}

TEST(ZvAudioBuffers, RingSegments)
{
    // A mono float ring of 1000 frames (unit 4 bytes), and an interleaved stereo float one of
    // 500 frames (unit 8 bytes, a whole frame).
    auto mono = ZvAudioBuffers::buffersWithFormat(floatDescription(1, true), 1000);
    auto stereo = ZvAudioBuffers::buffersWithFormat(floatDescription(2, false), 500);
    ASSERT_TRUE(mono);
    ASSERT_TRUE(stereo);
    struct Case
    {
        const char* name;
        ZvAudioBuffers* buffers;
        // The expected byte offset is firstOffset * unitBytes * channels. For two 8-byte units at
        // position 249 that is 3984 of 4000 bytes, so one position is left before the wrap.
        uint32_t unitBytes;
        uint32_t channels;
        int64_t position;
        uint32_t frames;
        int64_t firstOffset;  // in frames
        uint32_t firstFrames;
        bool hasSecond;
        uint32_t secondFrames;
    };
    // Positions are taken modulo the ring length, with a result that is never negative: -2010 in a
    // ring of 1000 gives 990, and 123456789012 gives 12. A request of 5000 is cut to 1000 and
    // split at the end, 500 and 500.
    const Case cases[] = {
        {"wraps at the end", mono.get(), 4, 1, 990, 20, 990, 10, true, 10},
        {"negative position wraps", mono.get(), 4, 1, -10, 20, 990, 10, true, 10},
        {"far negative position", mono.get(), 4, 1, -2010, 5, 990, 5, false, 0},
        {"fits", mono.get(), 4, 1, 100, 50, 100, 50, false, 0},
        {"ends exactly at the end", mono.get(), 4, 1, 980, 20, 980, 20, false, 0},
        {"whole ring", mono.get(), 4, 1, 0, 1000, 0, 1000, false, 0},
        {"whole ring from the middle", mono.get(), 4, 1, 400, 1000, 400, 600, true, 400},
        {"beyond the first lap", mono.get(), 4, 1, 123456789012LL, 3, 12, 3, false, 0},
        {"longer than the ring is cut to it", mono.get(), 4, 1, 500, 5000, 500, 500, true, 500},
        {"nothing", mono.get(), 4, 1, 10, 0, 10, 0, false, 0},
        // The unit is already a whole frame: one per ring position gives 4000 / 8 = 500.
        {"interleaved frames", stereo.get(), 8, 1, 499, 3, 499, 1, true, 2},
        // Two units per ring position: 4000 / 8 / 2 = 250, each 16 bytes apart.
        {"two units per position", stereo.get(), 8, 2, 249, 3, 249, 1, true, 2},
    };
    for (const Case& c : cases) {
        // Neither null nor a real address, so the null expected for a missing second run must have
        // been written by the call. The 77s do the same for the counts.
        void* first = reinterpret_cast<void*>(1);
        void* second = reinterpret_cast<void*>(1);
        uint32_t firstFrames = 77, secondFrames = 77;
        c.buffers->ringSegments(0, c.position, c.channels, c.frames, &first, &firstFrames, &second, &secondFrames);
        auto* data = static_cast<unsigned char*>(c.buffers->bufferList()->buffers[0].data);
        EXPECT_EQ(first, data + c.firstOffset * c.unitBytes * c.channels) << c.name;
        EXPECT_EQ(firstFrames, c.firstFrames) << c.name;
        EXPECT_EQ(second, c.hasSecond ? static_cast<void*>(data) : nullptr) << c.name;
        EXPECT_EQ(secondFrames, c.secondFrames) << c.name;
    }
}

TEST(ZvAudioBuffers, RingSegmentsOfNoRingAnswerNothing)
{
    auto mono = ZvAudioBuffers::buffersWithFormat(floatDescription(1, true), 1000);
    auto view = ZvAudioBuffers::buffersWithFormat(floatDescription(1, true), 0);
    // Bits per channel below 8: a unit of 0 bytes, a list never set up.
    ZvStreamDescription tiny = floatDescription(1, true);
    // 4 / 8 is 0 in whole numbers, so the unit has no bytes to divide the ring by.
    tiny.bitsPerChannel = 4;
    auto unitless = ZvAudioBuffers::buffersWithFormat(tiny, 100);
    // alloc without init leaves an object with no list. The raw pointer holds a reference, which
    // release() at the end gives back.
    ZvAudioBuffers* bare = ZvAudioBuffers::alloc();
    ASSERT_TRUE(mono && view && unitless);

    struct Case
    {
        const char* name;
        ZvAudioBuffers* buffers;
        uint32_t index, channels;
    };
    // With 1001 channels of 4 bytes a position takes 4004 bytes, more than the 4000 in the ring,
    // so there are 0 positions to take a remainder by.
    const Case cases[] = {
        {"unit of 0 bytes", unitless.get(), 0, 1},
        {"bare object", bare, 0, 1},
        {"buffer index past the list", mono.get(), 1, 1},
        {"no channels", mono.get(), 0, 0},
        {"ring smaller than a frame", mono.get(), 0, 1001},
        {"view without memory", view.get(), 0, 1},
    };
    for (const Case& c : cases) {
        void* first = reinterpret_cast<void*>(1);
        void* second = reinterpret_cast<void*>(2);
        uint32_t firstFrames = 77, secondFrames = 77;
        c.buffers->ringSegments(c.index, 5, c.channels, 10, &first, &firstFrames, &second, &secondFrames);
        EXPECT_EQ(firstFrames, 0u) << c.name;
        EXPECT_EQ(secondFrames, 0u) << c.name;
        // The counts are written but the pointers keep their old values, so a caller has to look
        // at the counts before using a pointer.
        EXPECT_EQ(first, reinterpret_cast<void*>(1)) << c.name;
        EXPECT_EQ(second, reinterpret_cast<void*>(2)) << c.name;
    }
    EXPECT_EQ(bare->numberOfBuffers(), 0u);
    EXPECT_EQ(bare->bufferList(), nullptr);
    bare->clear();
    bare->release();
}

TEST(ZvAudioBuffers, InitAgainRebuildsTheList)
{
    ZvAudioBuffers* buffers = ZvAudioBuffers::alloc()->initWithFormat(floatDescription(2, true), 16);
    ASSERT_NE(buffers, nullptr);
    // The second init returns the same object and replaces the two float buffers with one of 10 *
    // 4 = 40 bytes.
    ASSERT_EQ(buffers->initWithFormat(kInterleavedStereo16, 10), buffers);
    EXPECT_EQ(buffers->numberOfBuffers(), 1u);
    EXPECT_EQ(buffers->bufferList()->buffers[0].byteSize, 40u);
    EXPECT_EQ(buffers->bufferList()->buffers[0].channels, 2u);
    buffers->release();
}

} // namespace
