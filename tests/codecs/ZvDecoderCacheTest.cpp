// The decoder cache over a ramp decoder whose every sample names its frame, so that each test
// checks exactly which frames a read delivers: loaded audio, silence, or anything else (a
// failure). Most tests step the worker one pass at a time on the test thread; the last ones
// run the real worker thread, including reads made while the worker loads a block, requests
// and a stop that flood in while it loads, and a loop played over pinned blocks while the file
// grows.
#include "audio/codecs/ZvDecoderCache.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using Zelvora::Audio::ZvAudioBuffers;
using Zelvora::Audio::ZvBufferList;
using Zelvora::Audio::ZvStreamDescription;
using WorkerMode = ZvDecoderCache::WorkerMode;

namespace {

constexpr int64_t kTail = ZvDecoderCache::kTailFrames;
// The window after one pass standing at frame 0 with the players' ring (1000000 frames gives
// 983040, half of which less a sixteenth is 430080, loaded in 40960-frame chunks).
constexpr int64_t kFirstWindowEnd = 11 * 40960;

ZvStreamDescription stereoFloat()
{
    ZvStreamDescription description = Audio::kZvDefaultStreamDescription;
    description.formatFlags = Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked |
                              Audio::kZvFormatFlagIsNonInterleaved;
    description.bytesPerFrame = 8;
    description.bytesPerPacket = 8;
    return description;
}

// Channel 0 holds frame + 1, channel 1 its negative: never 0, exact in float up to 2^24.
float rampSample(uint32_t channel, int64_t frame)
{
    const auto value = float(frame + 1);
    return (channel & 1) ? -value : value;
}

// A raw-reader stand-in over a ramp whose decoded length the test sets (a growing file). Its
// gate, when closed, holds the next read until the test opens it again.
class RampDecoder final : public ZvDecoderFile
{
public:
    static ZvObjectPtr<RampDecoder> make(int64_t frames, const ZvStreamDescription& description = stereoFloat())
    {
        auto decoder = ZvObjectPtr<RampDecoder>::adopt(new RampDecoder);
        decoder->available.store(frames);
        decoder->description_ = description;
        return decoder;
    }

    uint32_t read(uint32_t packets, ZvBufferList* list, uint32_t) override
    {
        readerThread.store(Platform::currentThreadId());
        if (gateClosed.load() && position_ >= gateFrom.load()) {
            entered.store(true);
            gateClosed.wait(true);
        }
        {
            std::lock_guard guard(mutex_);
            readStarts_.push_back(position_);
        }
        const int64_t left = std::max<int64_t>(available.load() - position_, 0);
        int64_t delivered = 0;
        const uint32_t channels = std::min(list->count, description_.channelsPerFrame);
        for (uint32_t channel = 0; channel < channels; ++channel) {
            auto* out = static_cast<float*>(list->buffers[channel].data);
            const int64_t n = std::min<int64_t>({int64_t(packets), left, list->buffers[channel].byteSize / 4});
            for (int64_t i = 0; i < n; ++i)
                out[i] = rampSample(channel, position_ + i);
            delivered = n;
        }
        position_ += delivered;
        return uint32_t(delivered);
    }
    int64_t frameCount() override { return available.load(); }
    ZvStreamDescription* streamFormat(ZvStreamDescription* description) override
    {
        *description = description_;
        return description;
    }
    uint32_t framesPerPacket() override { return 1; }
    int32_t codecType() override { return kZvCodecRawTest; }
    int32_t bitRate() override { return 1411000; }
    int64_t position() override { return position_; }
    int64_t seekToEnd() override { return position_ = available.load(); }
    int64_t seek(int64_t frame) override { return position_ = std::max<int64_t>(frame, 0); }

    size_t readCount()
    {
        std::lock_guard guard(mutex_);
        return readStarts_.size();
    }
    bool sawReadAt(int64_t frame)
    {
        std::lock_guard guard(mutex_);
        return std::find(readStarts_.begin(), readStarts_.end(), frame) != readStarts_.end();
    }
    // Holds reads that start at `from` or later.
    void closeGate(int64_t from)
    {
        gateFrom.store(from);
        gateClosed.store(true);
    }
    void openGate()
    {
        gateClosed.store(false);
        gateClosed.notify_all();
    }

    std::atomic<int64_t> available{0};
    std::atomic<bool> gateClosed{false};
    std::atomic<int64_t> gateFrom{0};
    std::atomic<bool> entered{false};
    std::atomic<uint32_t> readerThread{0};  // the thread of the latest read

private:
    RampDecoder() = default;

    ZvStreamDescription description_{};
    int64_t position_ = 0;  // the cache's worker (or the stepping test) only
    std::mutex mutex_;
    std::vector<int64_t> readStarts_;
};

// A stretch of frames of one kind: 'R' the ramp of exactly those frames, 'S' silence, 'X'
// anything else (audio from elsewhere, or frames the read left untouched).
struct Run
{
    char kind;
    int64_t frames;
    bool operator==(const Run&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Run& run) { return out << run.kind << run.frames; }

using Runs = std::vector<Run>;

struct Delivery
{
    uint32_t frames = 0;
    Runs runs;
};

// Seeks to `position` and reads `frames` frames the way the transport does.
Delivery readAt(ZvDecoderCache* cache, int64_t position, uint32_t frames = 512)
{
    auto out = ZvAudioBuffers::buffersWithFormat(stereoFloat(), frames);
    ZvBufferList* list = out->bufferList();
    for (uint32_t channel = 0; channel < list->count; ++channel)
        std::fill_n(static_cast<float*>(list->buffers[channel].data), frames, std::nanf(""));

    cache->seek(position);
    Delivery delivery;
    delivery.frames = cache->read(frames, list, 0);
    for (uint32_t i = 0; i < delivery.frames; ++i) {
        const float left = static_cast<float*>(list->buffers[0].data)[i];
        const float right = static_cast<float*>(list->buffers[1].data)[i];
        char kind = 'X';
        if (left == rampSample(0, position + i) && right == rampSample(1, position + i))
            kind = 'R';
        else if (left == 0.0f && right == 0.0f)
            kind = 'S';
        if (!delivery.runs.empty() && delivery.runs.back().kind == kind)
            ++delivery.runs.back().frames;
        else
            delivery.runs.push_back({kind, 1});
    }
    return delivery;
}

Runs loaded(int64_t frames = 512) { return {{'R', frames}}; }
Runs silent(int64_t frames = 512) { return {{'S', frames}}; }

bool hasForeignAudio(const Runs& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const Run& run) { return run.kind == 'X'; });
}

ZvObjectPtr<ZvDecoderCache> steppedCache(RampDecoder* decoder, uint32_t ringFrames = 1000000,
                                         uint32_t blockFrames = 50000)
{
    return ZvDecoderCache::decoderCacheWithDecoder(decoder, ringFrames, blockFrames, WorkerMode::caller);
}

// The transport stands at `position` for two passes: the first may still see where it came
// from (a seek back reads as backward play, which loads only behind the window), the second
// finds it standing and loads ahead.
void passAt(ZvDecoderCache* cache, int64_t position)
{
    cache->seek(position);
    cache->runPass();
    cache->runPass();
}

// With the worker thread: plays forwards from `frame` the way the transport does after a jump
// until the worker has caught up and a read delivers loaded audio; answers that read's frame.
// The worker restarts its window wherever the play has got to when it wakes, so the chase
// starts again at `frame` after a chunk's length.
int64_t playUntilLoaded(ZvDecoderCache* cache, int64_t frame)
{
    int64_t at = frame;
    awaitState([&] {
        if (readAt(cache, at).runs == loaded())
            return true;
        at = at + 512 < frame + ZvDecoderCache::kChunkFrames ? at + 512 : frame;
        std::this_thread::yield();
        return false;
    });
    return at;
}

class ThreadSupport : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(Threads::ZvThread::initializeThreadSupport()); }
    void TearDown() override { Threads::ZvThread::terminateThreadSupport(); }
};
const auto* const gThreadSupport = ::testing::AddGlobalTestEnvironment(new ThreadSupport);

// ---- Set-up and the decoder interface

TEST(ZvDecoderCacheTest, RefusesLayoutsItCannotCopy)
{
    struct Case
    {
        const char* name;
        void (*change)(ZvStreamDescription&);
        bool accepted;
    };
    const Case cases[] = {
        {"stereo float", [](ZvStreamDescription&) {}, true},
        {"eight channels", [](ZvStreamDescription& d) { d.channelsPerFrame = 8; }, true},
        {"nine channels", [](ZvStreamDescription& d) { d.channelsPerFrame = 9; }, false},
        {"no channels", [](ZvStreamDescription& d) { d.channelsPerFrame = 0; }, false},
        {"interleaved", [](ZvStreamDescription& d) { d.formatFlags &= ~Audio::kZvFormatFlagIsNonInterleaved; }, false},
        {"integer", [](ZvStreamDescription& d) { d.formatFlags = Audio::kZvFormatFlagIsSignedInteger | 0x28; }, false},
        {"16-bit", [](ZvStreamDescription& d) { d.bitsPerChannel = 16; }, false},
    };
    for (const Case& c : cases) {
        ZvStreamDescription description = stereoFloat();
        c.change(description);
        auto decoder = RampDecoder::make(100000, description);
        EXPECT_EQ(steppedCache(decoder.get()) != nullptr, c.accepted) << c.name;
    }
    EXPECT_EQ(ZvDecoderCache::decoderCacheWithDecoder(nullptr, 1000000, 50000, WorkerMode::caller), nullptr);
}

TEST(ZvDecoderCacheTest, AnswersAsADecoderOfRawFiles)
{
    auto decoder = RampDecoder::make(300000);
    auto cache = steppedCache(decoder.get());
    ASSERT_TRUE(cache);

    ZvStreamDescription format{};
    EXPECT_EQ(cache->streamFormat(&format), &format);
    EXPECT_EQ(format, stereoFloat());
    EXPECT_EQ(cache->framesPerPacket(), 1u);
    EXPECT_EQ(cache->codecType(), kZvCodecRawTest);
    EXPECT_EQ(cache->bitRate(), 1411000);
    EXPECT_EQ(cache->frameCount(), 300000 + kTail);
    EXPECT_EQ(cache->exactFrameCount(), 300000 + kTail);

    EXPECT_EQ(cache->seek(-5), 0);
    EXPECT_EQ(cache->position(), 0);
    EXPECT_EQ(cache->seek(1234), 1234);
    EXPECT_EQ(cache->position(), 1234);
    EXPECT_EQ(cache->seekToEnd(), 300000 + kTail);
    EXPECT_EQ(cache->position(), 300000 + kTail);

    // Positions stay far from the 64-bit limit; a read there is past the end.
    passAt(cache.get(), 0);
    EXPECT_EQ(cache->seek(INT64_MAX), INT64_MAX / 4);
    EXPECT_EQ(readAt(cache.get(), INT64_MAX).frames, 0u);
}

TEST(ZvDecoderCacheTest, RingSizeRoundsDownToWholeChunks)
{
    struct Case
    {
        uint32_t ringFrames;
        int64_t windowEnd;  // after one pass at frame 0: half the ring less a sixteenth, in chunks
    };
    const Case cases[] = {
        {1000000, kFirstWindowEnd},  // 983040 frames, half 430080
        {983040, kFirstWindowEnd},
        {500000, 6 * 40960},         // 491520, half 215040
        {200000, 2 * 40960},         // 163840, half 71680
        {100000, 40960},             // 81920, half 35840
    };
    for (const Case& c : cases) {
        auto decoder = RampDecoder::make(3000000);
        auto cache = steppedCache(decoder.get(), c.ringFrames);
        passAt(cache.get(), 0);
        EXPECT_EQ(readAt(cache.get(), 0).runs, loaded()) << c.ringFrames;
        EXPECT_EQ(readAt(cache.get(), c.windowEnd - 256).runs, (Runs{{'R', 256}, {'S', 256}})) << c.ringFrames;
        EXPECT_EQ(readAt(cache.get(), c.windowEnd).runs, silent()) << c.ringFrames;
    }

    // Less than one chunk leaves no ring: nothing is ever delivered.
    auto decoder = RampDecoder::make(3000000);
    auto cache = steppedCache(decoder.get(), 40959);
    ASSERT_TRUE(cache);
    passAt(cache.get(), 0);
    EXPECT_EQ(readAt(cache.get(), 0).frames, 0u);
}

TEST(ZvDecoderCacheTest, BlockSizeRoundsDownToWholeChunks)
{
    struct Case
    {
        uint32_t blockFrames;
        int64_t size;
    };
    const Case cases[] = {{50000, 40960}, {81920, 81920}, {100000, 81920}};
    const int64_t pin = 2000000;
    for (const Case& c : cases) {
        auto decoder = RampDecoder::make(3000000);
        auto cache = steppedCache(decoder.get(), 1000000, c.blockFrames);
        passAt(cache.get(), 0);
        cache->pinBlockAt(pin);
        const int64_t start = pin - c.size / 2;
        const int64_t end = start + c.size;
        EXPECT_EQ(readAt(cache.get(), start).runs, loaded()) << c.blockFrames;
        EXPECT_EQ(readAt(cache.get(), end - 256).runs, (Runs{{'R', 256}, {'S', 256}})) << c.blockFrames;
        EXPECT_EQ(readAt(cache.get(), end).runs, silent()) << c.blockFrames;
        EXPECT_EQ(readAt(cache.get(), start - 512).runs, silent()) << c.blockFrames;
    }

    // Blocks under one chunk are not made at all.
    auto decoder = RampDecoder::make(3000000);
    auto cache = steppedCache(decoder.get(), 1000000, 40959);
    passAt(cache.get(), 0);
    const size_t readsBefore = decoder->readCount();
    cache->pinBlockAt(pin);
    EXPECT_EQ(decoder->readCount(), readsBefore);
    EXPECT_EQ(readAt(cache.get(), pin).runs, silent());
}

// ---- Loading the window

TEST(ZvDecoderCacheTest, ReadsNothingBeforeTheWorkerHasSeenTheFiles)
{
    auto decoder = RampDecoder::make(300000);
    auto cache = steppedCache(decoder.get());
    EXPECT_EQ(readAt(cache.get(), 0).frames, 0u);
    EXPECT_EQ(cache->position(), 0);
    EXPECT_EQ(readAt(cache.get(), 1000).frames, 0u);
    EXPECT_EQ(cache->position(), 1000);  // the position stays where the read found it
}

TEST(ZvDecoderCacheTest, LoadsOnlyOnceMoreThan32768FramesAreDecoded)
{
    // 32768 decoded frames make a known length of exactly one chunk: not yet enough.
    auto decoder = RampDecoder::make(32768);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);
    EXPECT_EQ(readAt(cache.get(), 0).runs, silent());
    EXPECT_EQ(readAt(cache.get(), 32768 - 512).runs, silent());

    decoder->available.store(32769);
    passAt(cache.get(), 0);
    EXPECT_EQ(readAt(cache.get(), 0).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), 32769 - 256).runs, (Runs{{'R', 256}, {'S', 256}}));
}

TEST(ZvDecoderCacheTest, ForwardPlayKeepsTheWindowAheadAcrossRingWraps)
{
    auto decoder = RampDecoder::make(3000000);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);

    // Two and a half rings' worth of continuous play, a pass every 16 reads.
    int64_t position = 0;
    cache->seek(0);
    for (int read = 0; read < 4800; ++read) {
        const Delivery delivery = readAt(cache.get(), position);
        ASSERT_EQ(delivery.runs, loaded()) << "at frame " << position;
        position += 512;
        if (read % 16 == 15)
            cache->runPass();
    }
    ASSERT_GT(position, 2 * 983040);

    // Ahead of the position half a ring (less a sixteenth) is loaded; far behind it the ring's
    // slots hold newer frames, and the window no longer claims them.
    cache->runPass();
    EXPECT_EQ(readAt(cache.get(), position + 400000).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), position - 600000).runs, silent());
}

// The fault this cache once had: after a jump it played whatever the ring held at the new
// frame's slot, which is audio from elsewhere in the track.
TEST(ZvDecoderCacheTest, JumpOutsideTheWindowGivesSilenceUntilLoaded)
{
    const int64_t jumps[] = {
        983040 + 100000,      // the ring slot holds frame 100000, loaded and valid
        kFirstWindowEnd + 1,  // just past the window
        2500000,              // far away
    };
    for (const int64_t target : jumps) {
        auto decoder = RampDecoder::make(3000000);
        auto cache = steppedCache(decoder.get());
        passAt(cache.get(), 0);
        ASSERT_EQ(readAt(cache.get(), 100000).runs, loaded());

        EXPECT_EQ(readAt(cache.get(), target).runs, silent()) << target;
        // The worker restarts the window where the transport now stands, and play goes on.
        cache->runPass();
        EXPECT_EQ(readAt(cache.get(), target + 512).runs, loaded()) << target;
        EXPECT_EQ(readAt(cache.get(), target + 1024 + 400000).runs, loaded()) << target;
        EXPECT_EQ(readAt(cache.get(), 100000).runs, silent()) << target;
    }
}

// The worker only runs after the reads that woke it have moved on. It once restarted the
// window where they had got to, so the frames from the jump's target to there never loaded and
// every later jump to the same cue started with silence.
TEST(ZvDecoderCacheTest, AJumpLoadsFromTheFrameThatMissed)
{
    auto decoder = RampDecoder::make(3000000);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);
    const int64_t cue = 2000000;
    EXPECT_EQ(readAt(cache.get(), cue).runs, silent());
    EXPECT_EQ(readAt(cache.get(), cue + 512).runs, silent());
    cache->runPass();
    EXPECT_EQ(readAt(cache.get(), cue).runs, loaded()) << "the jump again";
    EXPECT_EQ(readAt(cache.get(), cue + 400000).runs, loaded());

    // Just before the window, while play goes on inside it: the window grows back over the
    // missed frame and keeps what it holds.
    const int64_t early = cue - 1000;
    EXPECT_EQ(readAt(cache.get(), early).runs, silent());
    EXPECT_EQ(readAt(cache.get(), early + 512).runs, (Runs{{'S', 488}, {'R', 24}}));
    cache->runPass();
    EXPECT_EQ(readAt(cache.get(), early).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), cue - ZvDecoderCache::kChunkFrames).runs, loaded()) << "a whole chunk back";
    EXPECT_EQ(readAt(cache.get(), cue - ZvDecoderCache::kChunkFrames - 512).runs, silent());
    EXPECT_EQ(readAt(cache.get(), cue + 400000).runs, loaded()) << "the window was not dropped";

    // A miss far from where play has gone since is not worth loading.
    EXPECT_EQ(readAt(cache.get(), 100000).runs, silent());
    cache->seek(cue + 1024);
    cache->runPass();
    EXPECT_EQ(readAt(cache.get(), cue + 1024).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), 100000).runs, silent());
}

TEST(ZvDecoderCacheTest, BackwardPlayLoadsChunksBeforeTheWindow)
{
    auto decoder = RampDecoder::make(3000000);
    auto cache = steppedCache(decoder.get());
    const int64_t jump = 1500000;
    readAt(cache.get(), jump);  // the worker has not run yet: nothing comes, the read only wakes
    passAt(cache.get(), 0);     // the files are known now
    readAt(cache.get(), jump);
    cache->runPass();  // the window restarts at the frame the read missed and loads forwards
    const int64_t restart = jump;
    ASSERT_EQ(readAt(cache.get(), restart).runs, loaded());
    ASSERT_EQ(readAt(cache.get(), restart - 512).runs, silent());

    // The transport plays backwards: it reads a block, then seeks to the one before it.
    const int64_t playing = restart + 1024;
    readAt(cache.get(), playing);
    cache->seek(playing - 512);
    cache->runPass();
    const int64_t position = playing - 512;
    const int64_t newStart = restart - kFirstWindowEnd;  // eleven chunks before the old start
    const int64_t newEnd = position + 430080;            // trimmed to half the ring ahead
    EXPECT_EQ(readAt(cache.get(), newStart).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), newStart - 512).runs, silent());
    EXPECT_EQ(readAt(cache.get(), newEnd - 256).runs, (Runs{{'R', 256}, {'S', 256}}));

    // Keep playing backwards down to the start of the track, a pass every 16 reads.
    int64_t at = position;
    int read = 0;
    while (at >= 512) {
        at -= 512;
        const Delivery delivery = readAt(cache.get(), at);
        ASSERT_EQ(delivery.runs, loaded()) << "at frame " << at;
        cache->seek(at - 512);
        if (++read % 16 == 0)
            cache->runPass();
    }
    EXPECT_EQ(readAt(cache.get(), 0).runs, loaded());
}

TEST(ZvDecoderCacheTest, FollowsAGrowingFile)
{
    struct Step
    {
        int64_t decoded;
        int64_t windowEnd;
    };
    // The window grows in whole chunks from where the data ended: past 300000 it needs 130080
    // more frames to reach half the ring, which takes four chunks.
    const Step steps[] = {{100000, 100000}, {300000, 300000}, {700000, 300000 + 4 * 40960}};
    auto decoder = RampDecoder::make(0);
    auto cache = steppedCache(decoder.get());
    for (const Step& step : steps) {
        decoder->available.store(step.decoded);
        passAt(cache.get(), 0);
        EXPECT_EQ(cache->frameCount(), step.decoded + kTail);
        EXPECT_EQ(readAt(cache.get(), 0).runs, loaded()) << step.decoded;
        EXPECT_EQ(readAt(cache.get(), step.windowEnd - 256).runs, (Runs{{'R', 256}, {'S', 256}})) << step.decoded;
    }
}

TEST(ZvDecoderCacheTest, EndOfDataIsSilenceThenNothing)
{
    const int64_t decoded = 200000;
    auto decoder = RampDecoder::make(decoded);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);

    struct Case
    {
        int64_t position;
        uint32_t frames;
        Runs runs;
    };
    const Case cases[] = {
        {decoded - 256, 512, {{'R', 256}, {'S', 256}}},
        {decoded, 512, silent()},
        {decoded + kTail - 513, 512, silent()},  // the tail still plays as silence
        {decoded + kTail - 512, 0, {}},          // a read reaching the end delivers nothing
        {decoded + kTail, 0, {}},
    };
    for (const Case& c : cases) {
        const Delivery delivery = readAt(cache.get(), c.position);
        EXPECT_EQ(delivery.frames, c.frames) << c.position;
        EXPECT_EQ(delivery.runs, c.runs) << c.position;
        if (c.frames == 0) {
            EXPECT_EQ(cache->position(), c.position) << c.position;
        }
    }
}

// Near the track's end each pass zeroes the ring after the decoded data unless it did so since
// the ring was last loaded. Once the ring has wrapped, those slots are also the slots of frames
// far before the end, so playing back there loads over them; the end played again must still
// be the ramp and then silence. At the end a pass has nothing left to load and asks the
// decoder for nothing.
TEST(ZvDecoderCacheTest, PlayToTheEndBackAndToTheEndAgainEndsInSilence)
{
    struct Case
    {
        int64_t decoded;
        int64_t turn;  // where backward play turns forwards again
    };
    // Past the end of each, the first 81920 slots belong to frames that backward play to the
    // turn loads again: [516960, 598880), [251527, 333447) and [41260, 123180).
    const Case cases[] = {{1500000, 500000}, {1234567, 200000}, {1024300, 40960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "decoded " << c.decoded << ", turn " << c.turn);
        auto decoder = RampDecoder::make(c.decoded);
        auto cache = steppedCache(decoder.get());
        passAt(cache.get(), 0);

        // The ramp up to the decoded data, silence after it.
        const auto expected = [&](int64_t position) {
            const int64_t ramp = std::clamp<int64_t>(c.decoded - position, 0, 512);
            Runs runs;
            if (ramp > 0)
                runs.push_back({'R', ramp});
            if (ramp < 512)
                runs.push_back({'S', 512 - ramp});
            return runs;
        };
        const int64_t last = c.decoded + kTail - 513;  // the last read that still delivers
        int read = 0;
        int64_t top = 0;  // the last read forwards that starts in the decoded data
        // With a pass every 16 reads while the play is within the decoded data; none once it
        // has run past it, as a pass there finds the play past the window and starts it anew.
        const auto playForwardsFrom = [&](int64_t from) {
            for (int64_t at = from; at < c.decoded; at += 512) {
                ASSERT_EQ(readAt(cache.get(), at).runs, expected(at)) << "forwards at frame " << at;
                top = at;
                if (++read % 16 == 0 && at + 512 <= c.decoded)
                    cache->runPass();
            }
            for (int64_t at = top + 512; at <= last; at += 512)
                ASSERT_EQ(readAt(cache.get(), at).runs, expected(at)) << "in the tail at frame " << at;
            ASSERT_EQ(readAt(cache.get(), last + 1).frames, 0u);
        };
        // As the transport plays backwards: a read, then a seek to the block before it.
        const auto playBackwardsTo = [&](int64_t to) {
            for (int64_t at = top; at >= to; at -= 512) {
                ASSERT_EQ(readAt(cache.get(), at).runs, expected(at)) << "backwards at frame " << at;
                cache->seek(at - 512);
                if (++read % 16 == 0)
                    cache->runPass();
            }
        };

        playForwardsFrom(0);
        ASSERT_FALSE(HasFatalFailure());
        for (int round = 0; round < 2; ++round) {
            playBackwardsTo(c.turn);
            ASSERT_FALSE(HasFatalFailure());
            playForwardsFrom(c.turn);
            ASSERT_FALSE(HasFatalFailure());
        }

        // Playing at the end, every read wakes the worker; its pass loads nothing.
        const size_t decoderReads = decoder->readCount();
        for (int64_t at = c.decoded - 2048; at < c.decoded; at += 512) {
            EXPECT_EQ(readAt(cache.get(), at).runs, expected(at)) << "at frame " << at;
            cache->runPass();
        }
        EXPECT_EQ(decoder->readCount(), decoderReads);
    }
}

TEST(ZvDecoderCacheTest, ShorterDecodedLengthEmptiesTheWindow)
{
    struct Case
    {
        uint64_t reported;
        bool keepsWindow;
    };
    const Case cases[] = {
        {500000, true},   // the length the worker saw: the usual report
        {600000, true},
        {499999, false},  // the files were cut
        {100000, false},
    };
    for (const Case& c : cases) {
        auto decoder = RampDecoder::make(500000);
        auto cache = steppedCache(decoder.get());
        passAt(cache.get(), 0);
        cache->setDecodedLength(c.reported);
        EXPECT_EQ(cache->frameCount(), int64_t(c.reported) + kTail) << c.reported;
        EXPECT_EQ(readAt(cache.get(), 1000).runs, c.keepsWindow ? loaded() : silent()) << c.reported;
    }
}

// ---- Pinned blocks

TEST(ZvDecoderCacheTest, PinnedBlockServesFramesOutsideTheWindow)
{
    auto decoder = RampDecoder::make(3000000);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);
    const int64_t pin = 2000000;
    cache->pinBlockAt(pin);

    // The block starts half a block before the pin.
    EXPECT_EQ(readAt(cache.get(), pin - 20480).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), pin + 20480 - 256).runs, (Runs{{'R', 256}, {'S', 256}}));
    EXPECT_EQ(readAt(cache.get(), pin).runs, loaded());

    cache->unpinBlockAt(pin + 5000);  // any frame of the block
    EXPECT_EQ(readAt(cache.get(), pin).runs, silent());
}

// A read takes every frame a complete block holds from that block, wherever the read began.
TEST(ZvDecoderCacheTest, ReadsRunningIntoABlockTakeItFromItsFirstFrame)
{
    auto decoder = RampDecoder::make(2100000);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);
    // Two blocks edge to edge, [1979520, 2020480) and [2020480, 2061440), far from the window;
    // and a third beyond a gap, [2080000, 2120960), that the decoded data does not yet fill.
    cache->pinBlockAt(2000000);
    cache->pinBlockAt(2040960);
    cache->pinBlockAt(2100480);

    struct Case
    {
        int64_t at;
        Runs runs;
    };
    const Case cases[] = {
        {2020480 - 256, loaded()},                   // from one block into the next
        {1979520 - 256, {{'S', 256}, {'R', 256}}},   // from outside every block into one
        {2061440 - 256, {{'R', 256}, {'S', 256}}},   // from a block into the gap after it
        {2080000 - 256, silent()},                   // into a block that is not complete
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAt(cache.get(), c.at).runs, c.runs) << "at frame " << c.at;
    // A read longer than a block, from before the first to inside the second.
    EXPECT_EQ(readAt(cache.get(), 1979520 - 100, 50000).runs, (Runs{{'S', 100}, {'R', 49900}}));
}

TEST(ZvDecoderCacheTest, PinsInTheMiddleHalfOfABlockShareIt)
{
    struct Case
    {
        int64_t offset;  // of the second pin from the first
        bool shares;
    };
    const Case cases[] = {
        {1000, true}, {-1000, true}, {10239, true}, {-10240, true}, {10240, false}, {-10241, false},
    };
    const int64_t pin = 2000000;
    for (const Case& c : cases) {
        auto decoder = RampDecoder::make(3000000);
        auto cache = steppedCache(decoder.get());
        passAt(cache.get(), 0);
        cache->pinBlockAt(pin);
        const size_t readsBefore = decoder->readCount();
        cache->pinBlockAt(pin + c.offset);
        EXPECT_EQ(decoder->readCount() == readsBefore, c.shares) << c.offset;

        // One unpin at the first pin's frame takes one use; the block shared by two stays.
        cache->unpinBlockAt(pin);
        EXPECT_EQ(readAt(cache.get(), pin + c.offset).runs, loaded()) << c.offset;
        cache->unpinBlockAt(pin + c.offset);
        EXPECT_EQ(readAt(cache.get(), pin + c.offset).runs, silent()) << c.offset;
    }
}

TEST(ZvDecoderCacheTest, BlockBeyondTheDecodedDataCompletesAsTheFileGrows)
{
    auto decoder = RampDecoder::make(1000000);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);
    const int64_t pin = 1050000;  // block [1029520, 1070480): nothing of it decoded yet
    cache->pinBlockAt(pin);

    decoder->available.store(1060000);  // some of it
    passAt(cache.get(), 0);
    EXPECT_EQ(readAt(cache.get(), pin).runs, silent());

    decoder->available.store(1100000);  // all of it
    passAt(cache.get(), 0);
    EXPECT_EQ(readAt(cache.get(), pin).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), pin + 20480 - 256).runs, (Runs{{'R', 256}, {'S', 256}}));
}

TEST(ZvDecoderCacheTest, RemoveAllBlocksResetsTheCache)
{
    auto decoder = RampDecoder::make(3000000);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);
    cache->pinBlockAt(2000000);
    ASSERT_EQ(readAt(cache.get(), 2000000).runs, loaded());
    EXPECT_FALSE(cache->isLengthReported()) << "the files' length is no report";
    cache->setDecodedLength(3000000);
    EXPECT_TRUE(cache->isLengthReported());

    cache->removeAllBlocks();
    EXPECT_EQ(cache->frameCount(), 0);
    EXPECT_EQ(cache->position(), 0);
    EXPECT_EQ(readAt(cache.get(), 0).frames, 0u);
    EXPECT_FALSE(cache->isLengthReported());

    passAt(cache.get(), 0);
    EXPECT_EQ(readAt(cache.get(), 0).runs, loaded());
    EXPECT_EQ(readAt(cache.get(), 2000000).runs, silent());  // the block went with the reset
    EXPECT_FALSE(cache->isLengthReported()) << "a pass over the growing files is no report";
    cache->setDecodedLength(3000000);
    EXPECT_TRUE(cache->isLengthReported());
}

TEST(ZvDecoderCacheTest, SuppliesAConverterFromTheInnerDecoder)
{
    auto decoder = RampDecoder::make(5000);
    auto cache = steppedCache(decoder.get());
    auto records = ZvAudioBuffers::buffersWithFormat(stereoFloat(), 0);
    ZvBufferList* list = records->bufferList();

    EXPECT_EQ(cache->supplySourceFrames(nullptr, list, 1000, 0), 1000u);
    ASSERT_NE(list->buffers[0].data, nullptr);
    EXPECT_EQ(list->buffers[0].byteSize, 4000u);
    EXPECT_EQ(static_cast<float*>(list->buffers[0].data)[999], rampSample(0, 999));
    EXPECT_EQ(static_cast<float*>(list->buffers[1].data)[0], rampSample(1, 0));

    EXPECT_EQ(cache->supplySourceFrames(nullptr, list, 8000, 0), 4000u);  // what is left
    EXPECT_EQ(cache->supplySourceFrames(nullptr, list, 8000, 0), 0u);
}

// ---- The worker thread

// The worker loads a block holding the pass lock alone, the block lock only to add it: a read
// in the middle of the load still gets the complete blocks and the loaded window, and returns
// while the worker waits. Loads by a pin and by the pass that sees the file grow.
TEST(ZvDecoderCacheTest, ReadsKeepTheCompleteBlocksWhileTheWorkerLoadsAnother)
{
    auto decoder = RampDecoder::make(1000000);
    auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), 1000000, 50000, WorkerMode::ownThread);
    ASSERT_TRUE(cache);

    // A complete block, and one beyond the decoded data that the file's growth completes.
    const int64_t pin = 800000;
    const int64_t laterPin = 1050000;
    cache->pinBlockAt(pin);
    cache->pinBlockAt(laterPin);
    awaitState([&] { return readAt(cache.get(), pin).runs == loaded(); });

    // With the window at 100000 on, far below the blocks, while the worker waits in its load:
    // only the complete block can serve a read at its first frame.
    auto readWhileTheWorkerWaits = [&](const char* load) {
        Delivery fromBlock;
        Delivery fromRing;
        onOtherThread([&] {
            fromBlock = readAt(cache.get(), pin - 20480);
            fromRing = readAt(cache.get(), 200000);
            cache->idle();
        });
        EXPECT_EQ(fromBlock.frames, 512u) << load;
        EXPECT_EQ(fromBlock.runs, loaded()) << load;
        EXPECT_EQ(fromRing.runs, loaded()) << load;
    };

    // A pin beyond the window.
    playUntilLoaded(cache.get(), 100000);
    const int64_t newPin = 900000;
    decoder->closeGate(newPin - 20480);
    cache->pinBlockAt(newPin);
    awaitState([&] { return decoder->entered.load(); });
    readWhileTheWorkerWaits("a pin");
    decoder->openGate();
    // Past the gate for good before it closes again.
    awaitState([&] { return decoder->sawReadAt(newPin - 20480); });

    // The growth of the file: the pass that sees it loads the waiting block. (The file grows
    // by a frame each time in case a pass saw the growth before the gate closed.)
    playUntilLoaded(cache.get(), 100000);
    decoder->entered.store(false);
    decoder->closeGate(laterPin - 20480);
    decoder->available.store(1100000);
    awaitState([&] {
        decoder->available.fetch_add(1);
        readAt(cache.get(), 100000 - 512);  // before the window: wakes the worker every time
        return decoder->entered.load();
    });
    readWhileTheWorkerWaits("the file growing");
    decoder->openGate();

    awaitState([&] { return readAt(cache.get(), laterPin).runs == loaded(); });
    EXPECT_EQ(readAt(cache.get(), newPin).runs, loaded());
    cache->stopWorker();
}

TEST(ZvDecoderCacheTest, WorkerLoadsWhereTheReadsGo)
{
    auto decoder = RampDecoder::make(3000000);
    auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), 1000000, 50000, WorkerMode::ownThread);
    ASSERT_TRUE(cache);

    // Each read asks for the pass it needs; no test step runs one.
    playUntilLoaded(cache.get(), 0);
    playUntilLoaded(cache.get(), 2500000);

    // A posted pin wakes the worker by itself: no read is needed.
    cache->pinBlockAt(1000000);
    awaitState([&] { return decoder->sawReadAt(1000000 - 20480); });

    // After a reset the reads alone do not wake the worker (the track has no length); idle does.
    cache->removeAllBlocks();
    EXPECT_EQ(cache->position(), 0);
    awaitState([&] {
        cache->idle();
        return cache->frameCount() == 3000000 + kTail;
    });
    playUntilLoaded(cache.get(), 0);
    cache->stopWorker();
}

// A stopped player renders nothing: its length reports and pins must still reach the worker.
TEST(ZvDecoderCacheTest, RequestsTakeEffectWithoutReads)
{
    auto decoder = RampDecoder::make(3000000);
    auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), 1000000, 50000, WorkerMode::ownThread);
    ASSERT_TRUE(cache);
    awaitState([&] {
        cache->idle();
        return cache->frameCount() == 3000000 + kTail;
    });
    // The files were cut: from here on nothing reads, so only the call itself can wake the worker.
    decoder->available.store(2000000);
    cache->setDecodedLength(2000000);
    awaitState([&] { return cache->frameCount() == 2000000 + kTail; });
    cache->pinBlockAt(1500000);
    awaitState([&] { return decoder->sawReadAt(1500000 - 20480); });
    cache->stopWorker();
}

TEST(ZvDecoderCacheTest, StopWorkerEndsTheThreadOnce)
{
    auto decoder = RampDecoder::make(300000);
    auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), 1000000, 50000, WorkerMode::ownThread);
    ASSERT_TRUE(cache);
    readAt(cache.get(), 0);  // a wake may be pending when the stop comes
    cache->stopWorker();
    EXPECT_EQ(cache->retainCount(), 1);  // the thread let go of its delegate
    cache->stopWorker();

    // Without a worker a length report takes effect at once.
    cache->setDecodedLength(123);
    EXPECT_EQ(cache->frameCount(), 123 + kTail);
}

// Starts the worker on a track of `frames` frames and holds it in the load of a block far from
// the window; answers the worker's thread. The test opens the decoder's gate.
uint32_t holdWorkerInALoad(ZvDecoderCache* cache, RampDecoder* decoder, int64_t frames)
{
    awaitState([&] {
        cache->idle();
        return cache->frameCount() == frames + kTail;
    });
    const int64_t pin = frames - 500000;
    decoder->closeGate(pin - 20480);
    cache->pinBlockAt(pin);
    awaitState([&] { return decoder->entered.load(); });
    return decoder->readerThread.load();
}

// A plug-in that pins and unpins for every step of a cue it moves asks faster than the worker
// loads blocks. While the worker is busy loading, such a burst must neither lose the length
// report (a deck ends only once it has one) nor the pin that stays, nor fill the worker's queue.
TEST(ZvDecoderCacheTest, ABurstOfPinsWhileTheWorkerLoadsLosesNoRequest)
{
    const int64_t frames = 3000000;
    auto decoder = RampDecoder::make(frames);
    auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), 1000000, 50000, WorkerMode::ownThread);
    ASSERT_TRUE(cache);
    const uint32_t worker = holdWorkerInALoad(cache.get(), decoder.get(), frames);
    ASSERT_FALSE(cache->isLengthReported());

    // Twice as many steps as a thread's queue holds; every position but the last is let go.
    const auto steps = int64_t(2 * Platform::messageQueueLimit);
    const int64_t first = 1500000;
    for (int64_t step = 0; step < steps; ++step) {
        cache->pinBlockAt(first + step);
        cache->unpinBlockAt(first + step);
    }
    const int64_t kept = first + steps;
    cache->pinBlockAt(kept);
    cache->setDecodedLength(uint64_t(frames + 200000));  // the decode goes on
    EXPECT_TRUE(Platform::postThreadMessage(worker, Platform::messageUser, 0, 0)) << "the burst filled the queue";

    decoder->openGate();
    awaitState([&] { return cache->isLengthReported(); });
    EXPECT_EQ(cache->frameCount(), frames + 200000 + kTail);
    // The pin that stays loads its block; the ones let go never cost a load.
    awaitState([&] { return decoder->sawReadAt(kept - 20480); });
    EXPECT_FALSE(decoder->sawReadAt(first - 20480));
    cache->stopWorker();
}

// A stop is not a message either: the worker ends even while its thread's queue is full.
TEST(ZvDecoderCacheTest, StopEndsAWorkerWhoseQueueIsFull)
{
    const int64_t frames = 3000000;
    auto decoder = RampDecoder::make(frames);
    auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), 1000000, 50000, WorkerMode::ownThread);
    ASSERT_TRUE(cache);
    const uint32_t worker = holdWorkerInALoad(cache.get(), decoder.get(), frames);
    size_t posted = 0;
    while (Platform::postThreadMessage(worker, Platform::messageUser, 0, 0))
        ++posted;
    EXPECT_GT(posted, 0u);

    TestThread stopper([&] { cache->stopWorker(); });
    decoder->openGate();
    stopper.join();
    EXPECT_EQ(cache->retainCount(), 1);  // the thread has ended and let go of the cache
}

// Under ThreadSanitizer this is the race check of the whole cache: the worker loads while the
// audio thread reads with jumps and an owner grows the files, reports lengths and resets.
TEST(ZvDecoderCacheTest, ConcurrentReadsNeverDeliverForeignAudio)
{
    auto decoder = RampDecoder::make(100000);
    auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), 200000, 50000, WorkerMode::ownThread);
    ASSERT_TRUE(cache);

    std::atomic<bool> done{false};
    std::atomic<int> resets{0};  // odd while the reset runs
    TestThread owner([&] {
        for (int64_t decoded = 100000; decoded <= 2000000 && !done.load(); decoded += 20000) {
            decoder->available.store(decoded);
            cache->setDecodedLength(uint64_t(decoded));
            if (decoded % 400000 == 0)
                cache->pinBlockAt(decoded / 2);
            if (decoded == 1000000) {
                resets.fetch_add(1);
                cache->removeAllBlocks();
                resets.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });

    uint32_t seed = 12345;
    int64_t position = 0;
    for (int read = 0; read < 20000; ++read) {
        seed = seed * 1664525u + 1013904223u;
        if (seed % 97 == 0)
            position = int64_t(seed % 1900000);
        else if (seed % 89 == 0)
            position = std::max<int64_t>(position - 30000, 0);
        const int resetsBefore = resets.load();
        const Delivery delivery = readAt(cache.get(), position);
        cache->idle();
        // A reset between the seek and the read moves the read to frame 0, as it should.
        const bool reset = (resetsBefore & 1) != 0 || resets.load() != resetsBefore;
        ASSERT_TRUE(reset || !hasForeignAudio(delivery.runs)) << "at frame " << position;
        position += 512;
    }
    done.store(true);
    owner.join();

    // The worker still follows the reads once everything is known.
    cache->setDecodedLength(uint64_t(decoder->available.load()));
    playUntilLoaded(cache.get(), 50000);
    cache->stopWorker();
}

// A pass runs while the deck reads (the deck's tests run one before every render, the worker
// one on every wake), and the scheduler may stop it anywhere, also halfway through telling the
// reads where the window is. Reads inside a loaded window must still get their audio: a read
// that found the window half-told once took silence, a dropout the resampler turned into a
// burst of wrong pitch.
TEST(ZvDecoderCacheTest, ReadsInsideTheWindowKeepTheirAudioWhilePassesRun)
{
    auto decoder = RampDecoder::make(200000);
    auto cache = steppedCache(decoder.get());
    passAt(cache.get(), 0);
    ASSERT_EQ(readAt(cache.get(), 100000).runs, loaded());

    // The passes and the reads share one processor, so the passes are stopped at any point.
    cpu_set_t before;
    ASSERT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof(before), &before), 0);
    const int cpu = ::sched_getcpu();
    ASSERT_GE(cpu, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof(one), &one), 0);
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    int reads = 0;
    int spoilt = 0;
    {
        TestThread passer([&] {
            ::pthread_setaffinity_np(::pthread_self(), sizeof(one), &one);
            while (!done.load()) {
                cache->runPass();
                ++passes;
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int64_t position = 0; std::chrono::steady_clock::now() < until; position = (position + 512) % 190000) {
            if (readAt(cache.get(), position).runs != loaded())
                ++spoilt;
            ++reads;
        }
        done.store(true);
    }
    ::pthread_setaffinity_np(::pthread_self(), sizeof(before), &before);
    EXPECT_GT(passes.load(), 0);
    EXPECT_EQ(spoilt, 0) << "of " << reads << " reads, with " << passes.load() << " passes";
}

// Blocks pinned edge to edge over a loop while the file grows and the loop plays, with the
// worker thread running; in the second case the owner also runs passes of its own before
// reads, as the deck's tests do before every render. The ring holds two chunks, far less than
// the loop: once the file has grown past the blocks they alone serve the loop, every frame
// of it, reads that run from one block into the next included. Blocks once went silent or
// wrong at their starts here: a pass whose try at the block lock met a read never completed
// them, a pin loading on the worker shared the inner decoder with an owner's pass, and a read
// took only the block holding its first frame.
TEST(ZvDecoderCacheTest, PinnedBlocksOverALoopServeTheirOwnFrames)
{
    constexpr int64_t kBlock = 40960;
    const int64_t loopStart = 600000;
    const int64_t loopEnd = loopStart + 4 * kBlock;
    const int64_t decoded = 1000000;
    // Aligned reads never cross a block's edge, the others often do.
    const uint32_t sizes[] = {512, 512, 8192, 777, 512, 4096};

    for (const bool ownerPasses : {false, true}) {
        SCOPED_TRACE(ownerPasses ? "the owner runs passes too" : "the worker alone");
        auto decoder = RampDecoder::make(100000);
        auto cache = ZvDecoderCache::decoderCacheWithDecoder(decoder.get(), uint32_t(2 * kBlock), 50000,
                                                             WorkerMode::ownThread);
        ASSERT_TRUE(cache);
        cache->setDecodedLength(uint64_t(decoded + 5000));  // an estimate, a little long
        // Pinned before the file reaches the loop: the blocks complete as it grows.
        for (int64_t k = 0; k < 4; ++k)
            cache->pinBlockAt(loopStart + kBlock / 2 + k * kBlock);

        size_t next = 0;
        int64_t at = loopStart;
        // One read of the loop as the transport makes it: up to the loop end, then from its start.
        auto playRead = [&](bool strict, bool pass) {
            const auto frames = uint32_t(std::min<int64_t>(sizes[next++ % std::size(sizes)], loopEnd - at));
            if (pass)
                cache->runPass();
            const Delivery delivery = readAt(cache.get(), at, frames);
            if (strict) {
                EXPECT_EQ(delivery.frames, frames) << "at frame " << at;
                EXPECT_EQ(delivery.runs, loaded(frames)) << "at frame " << at;
            } else {
                EXPECT_FALSE(hasForeignAudio(delivery.runs))
                    << "at frame " << at << ": " << ::testing::PrintToString(delivery.runs);
            }
            at += frames;
            if (at == loopEnd)
                at = loopStart;
            return !::testing::Test::HasFailure();
        };

        // While the file grows the loop's end is pinned and released again and again.
        std::atomic<bool> grown{false};
        {
            TestThread writer([&] {
                for (int64_t frames = 100000; frames < decoded; frames += 8192) {
                    decoder->available.store(frames);
                    std::this_thread::yield();
                }
                decoder->available.store(decoded);
                grown.store(true);
            });
            for (int read = 0; !grown.load() || read < 2000; ++read) {
                if (read % 300 == 0)
                    cache->pinBlockAt(loopEnd);
                if (read % 300 == 150)
                    cache->unpinBlockAt(loopEnd);
                ASSERT_TRUE(playRead(false, ownerPasses && read % 2 == 0));
            }
        }
        // Posted after every pin and unpin, and a length no pass would set: once it shows, they
        // have all run. The pass made here then waits for any pass in progress, or is itself
        // the first to see the whole file.
        cache->setDecodedLength(uint64_t(decoded + 1));
        awaitState([&] { return cache->frameCount() == decoded + 1 + kTail; });
        cache->runPass();

        for (int read = 0; read < 4000; ++read)
            ASSERT_TRUE(playRead(true, ownerPasses && read % 3 == 0));
        cache->stopWorker();
    }
}

// ---- Over real raw sample files

TEST(ZvDecoderCacheTest, OpensRawSampleFilesByPath)
{
    ASSERT_TRUE(initializeCodecStatics());
    EXPECT_EQ(ZvDecoderCache::decoderCacheWithPath(nullptr, stereoFloat(), nullptr, 1000000, 50000), nullptr);
    const std::string missing = TestHome::path() + "/missing.raw";
    EXPECT_EQ(ZvDecoderCache::decoderCacheWithPath(ZvString::stringWithUTF8String(missing.c_str()).get(),
                                                   stereoFloat(), nullptr, 1000000, 50000),
              nullptr);

    // A decode-ahead worker's files: one float file per channel.
    const std::string written = TestHome::path() + "/zvktmp1.raw";
    auto path = ZvString::stringWithUTF8String(written.c_str());
    auto options = ZvMutableDictionary::dictionaryWithCapacity(8);
    options->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvEncoderIsFloat);
    options->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvEncoderIsNonInterleaved);
    options->setObjectForKey(ZvNumber::numberWithInt(32).get(), ZvEncoderSampleSize);
    options->setObjectForKey(ZvNumber::numberWithInt(2).get(), ZvEncoderChannels);
    options->setObjectForKey(ZvNumber::numberWithInt(44100).get(), ZvEncoderSampleRate);
    auto encoder = ZvEncoder::encoderWithType(path.get(), kZvCodecRawTest, options.get());
    ASSERT_TRUE(encoder) << "the raw sample writer refused the decode-ahead worker's format";

    const int64_t frames = 100000;
    auto source = ZvAudioBuffers::buffersWithFormat(stereoFloat(), uint32_t(frames));
    for (uint32_t channel = 0; channel < 2; ++channel) {
        auto* samples = static_cast<float*>(source->bufferList()->buffers[channel].data);
        for (int64_t i = 0; i < frames; ++i)
            samples[i] = rampSample(channel, i);
    }
    encoder->write(source->bufferList(), uint32_t(frames), 0);
    encoder = nullptr;

    auto cache = ZvDecoderCache::decoderCacheWithPath(path.get(), stereoFloat(), nullptr, 1000000, 50000);
    ASSERT_TRUE(cache);
    playUntilLoaded(cache.get(), 0);
    playUntilLoaded(cache.get(), 50000);
    EXPECT_EQ(cache->frameCount(), frames + kTail);
    cache->stopWorker();
    releaseCodecStatics();
}

} // namespace
