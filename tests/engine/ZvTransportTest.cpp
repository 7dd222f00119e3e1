// The transport over a decoder whose every sample names its frame: plain play forwards and
// backwards, the 64-frame crossfades of start, stop, jump and loop wrap, loops, play to a point,
// the reverse roll, beat snapping, the end of the track, its setters, and a read path that
// neither allocates nor frees.
#include "audio/engine/ZvTransport.h"

#include "audio/dsp/ZvAccelerate.h"
#include "tests/engine/RampDecoder.h"
#include "tests/support/AllocationHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;

namespace {

using EngineTestSupport::ramp;
using EngineTestSupport::RampDecoder;

class Recorder : public ZvTransportDelegate
{
public:
    Recorder() { jumps.reserve(4096); }
    void transportDidReachEnd() override { ++ends; }
    void transportDidJump(int64_t position) override
    {
        if (jumps.size() < jumps.capacity())
            jumps.push_back(position);
    }
    int ends = 0;
    std::vector<int64_t> jumps;
};

// The window every crossfade uses: 0.5 - 0.5 cos(2 pi i / 126) rising over 64 points, then
// the same falling. In single precision, as the samples are: near 0 the difference of 0.5 and
// a cosine keeps only a few significant bits.
double window(uint32_t i)
{
    const uint32_t k = i < 64 ? i : 127 - i;
    return 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(k) / 126.0f);
}
double rising(uint32_t k) { return window(k); }
double falling(uint32_t k) { return window(64 + k); }

constexpr uint32_t kMaxFrames = 8192;

// A stereo output list in the decoder's layout, room for 8192 frames.
class Output
{
public:
    explicit Output(bool interleaved = false)
        : interleaved_(interleaved), samples_(2 * kMaxFrames, 12345.0f),
          list_(static_cast<ZvBufferList*>(std::malloc(ZvBufferList::byteSizeFor(2))))
    {
        if (interleaved) {
            list_->count = 1;
            list_->buffers[0] = {2, 2 * kMaxFrames * 4, samples_.data()};
        } else {
            list_->count = 2;
            list_->buffers[0] = {1, kMaxFrames * 4, samples_.data()};
            list_->buffers[1] = {1, kMaxFrames * 4, samples_.data() + kMaxFrames};
        }
    }
    ~Output() { std::free(list_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    ZvBufferList* list() { return list_; }
    float at(uint32_t channel, uint32_t frame) const
    {
        return interleaved_ ? samples_[frame * 2 + channel] : samples_[channel * kMaxFrames + frame];
    }

private:
    bool interleaved_;
    std::vector<float> samples_;
    ZvBufferList* list_;
};

// Checks `frames` frames of both channels against expected channel-0 values (channel 1 is
// their negative). Dithered silence is within 1e-6 of 0.
::testing::AssertionResult matches(const Output& out, uint32_t frames, const std::function<double(uint32_t)>& expected)
{
    for (uint32_t i = 0; i < frames; ++i) {
        const double want = expected(i);
        const double tolerance = 1e-6 + std::fabs(want) * 2e-6;
        for (uint32_t c = 0; c < 2; ++c) {
            const double sign = c ? -1.0 : 1.0;
            if (std::fabs(out.at(c, i) - sign * want) > tolerance)
                return ::testing::AssertionFailure()
                       << "frame " << i << " channel " << c << ": " << out.at(c, i) << ", expected " << sign * want;
        }
    }
    return ::testing::AssertionSuccess();
}

std::function<double(uint32_t)> rampFrom(int64_t first)
{
    return [first](uint32_t i) { return double(ramp(first + i)); };
}

std::function<double(uint32_t)> rampDownFrom(int64_t last)
{
    return [last](uint32_t i) { return double(ramp(last - i)); };
}

double silence(uint32_t) { return 0.0; }

class ZvTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Accelerate::initializeAccelerate();
        make(1000000);
    }
    void make(int64_t length, bool interleaved = false)
    {
        out_ = std::make_unique<Output>(interleaved);
        decoder_ = RampDecoder::make(length, interleaved);
        transport_ = ZvTransport::transportWithDecoder(decoder_.get(), &delegate_);
        ASSERT_TRUE(transport_);
    }
    uint32_t read(uint32_t frames, uint32_t advance) { return transport_->read(frames, out_->list(), advance); }
    uint32_t read(uint32_t frames) { return read(frames, frames); }
    // Stopped at `position`, then started and read until the fade-in is over (64 frames on).
    void playFrom(int64_t position)
    {
        transport_->setPendingPosition(position);
        read(64, 0);
        transport_->setPlaying(true, false);
        read(64, 64);
    }

    ZvObjectPtr<RampDecoder> decoder_;
    Recorder delegate_;
    ZvObjectPtr<ZvTransport> transport_;
    std::unique_ptr<Output> out_;
};

TEST_F(ZvTransportTest, MadeOnlyForAFloatDecoder)
{
    EXPECT_FALSE(ZvTransport::transportWithDecoder(nullptr, &delegate_));
    auto integers = RampDecoder::make(1000, false, 16);
    EXPECT_FALSE(ZvTransport::transportWithDecoder(integers.get(), &delegate_));
    EXPECT_EQ(integers->retainCount(), 1) << "a failed transport keeps no reference";

    EXPECT_EQ(transport_->mode(), 0);
    EXPECT_EQ(transport_->loopStart(), 0);
    EXPECT_EQ(transport_->loopEnd(), 0);
    EXPECT_EQ(transport_->beatLength(), 44100);
    EXPECT_EQ(transport_->beatOffset(), 0.0f);
    EXPECT_FALSE(transport_->playRequested());
    EXPECT_EQ(transport_->frameCount(), 1000000);
    decoder_->seek(777);
    EXPECT_EQ(transport_->currentPosition(), 777);
    EXPECT_EQ(transport_->snapToBeat(12345), 12345) << "no grid yet";
}

TEST_F(ZvTransportTest, StoppedReadsSilenceJumpAndLetTheDecoderFill)
{
    decoder_->seek(500);
    EXPECT_EQ(read(256), 256u);
    EXPECT_TRUE(matches(*out_, 256, silence));
    EXPECT_EQ(decoder_->position(), 500) << "a stopped transport does not move";
    EXPECT_EQ(decoder_->reads, 0);
    EXPECT_GE(decoder_->idles, 1);

    transport_->setPendingPosition(-40);
    EXPECT_EQ(transport_->currentPosition(), 0);
    transport_->setPendingPosition(3000);
    EXPECT_EQ(transport_->currentPosition(), 3000);
    EXPECT_EQ(decoder_->position(), 500) << "the jump waits for the next read";
    read(128);
    EXPECT_EQ(decoder_->position(), 3000);
    EXPECT_EQ(delegate_.jumps, std::vector<int64_t>{3000});
    EXPECT_TRUE(matches(*out_, 128, silence));
}

TEST_F(ZvTransportTest, StartFadesInOverExactly64Frames)
{
    transport_->setPendingPosition(1000);
    read(32);
    transport_->setPlaying(true, false);
    EXPECT_TRUE(transport_->playRequested());
    EXPECT_EQ(read(256), 256u);
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) { return ramp(1000 + i) * (i < 64 ? rising(i) : 1.0); }));
    EXPECT_NEAR(out_->at(0, 0), 0.0f, 1e-6f) << "the fade starts from nothing";
    EXPECT_EQ(decoder_->position(), 1256);
}

TEST_F(ZvTransportTest, StartWithAPendingJumpPlaysFromThere)
{
    decoder_->seek(10);
    transport_->setPlaying(true, false);
    transport_->setPendingPosition(4000);
    read(128);
    EXPECT_TRUE(matches(*out_, 128, [](uint32_t i) { return ramp(4000 + i) * (i < 64 ? rising(i) : 1.0); }));
    EXPECT_EQ(delegate_.jumps, std::vector<int64_t>{4000});
}

TEST_F(ZvTransportTest, FadeSpreadOverShortReads)
{
    playFrom(0);
    transport_->setPendingPosition(9000);
    // 64 frames of crossfade over reads of 40 and 40 frames.
    read(40);
    EXPECT_TRUE(matches(*out_, 40, [](uint32_t i) { return ramp(64 + i) * falling(i) + ramp(9000 + i) * rising(i); }));
    read(40);
    EXPECT_TRUE(matches(*out_, 40, [](uint32_t i) {
        return i < 24 ? ramp(64 + 40 + i) * falling(40 + i) + ramp(9040 + i) * rising(40 + i) : ramp(9040 + i);
    }));
}

TEST_F(ZvTransportTest, StopFadesOutTheNext64Frames)
{
    playFrom(2000);
    read(512);
    transport_->setPlaying(false, false);
    EXPECT_EQ(read(256), 256u);
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) { return i < 64 ? ramp(2576 + i) * falling(i) : 0.0; }));
    read(256);
    EXPECT_TRUE(matches(*out_, 256, silence));
    const int64_t stoppedAt = decoder_->position();
    read(256);
    EXPECT_EQ(decoder_->position(), stoppedAt);
}

TEST_F(ZvTransportTest, AStopStandsWhereItsFadeEndsAndAStartGoesOnFromThere)
{
    // A player reads ahead of what it plays: the stopping read's own frames are silence and
    // are never heard, so they must not move the track on. Either way, with reads as long as a
    // resampler's and a stretcher's.
    for (const int32_t direction : {1, -1}) {
        for (const uint32_t frames : {512u, 64u, 938u}) {
            SCOPED_TRACE(testing::Message() << direction << " " << frames);
            playFrom(30000);
            transport_->setDirection(direction);
            read(frames);
            const int64_t next = decoder_->position();
            transport_->setPlaying(false, false);
            EXPECT_EQ(read(frames), frames);
            // The fade-out holds the 64 frames that would have played next.
            EXPECT_TRUE(matches(*out_, 64, [&](uint32_t i) {
                return double(ramp(direction > 0 ? next + i : next - 1 - i)) * falling(i);
            }));
            const int64_t stands = next + direction * 64;
            EXPECT_EQ(decoder_->position(), stands);
            read(frames);
            EXPECT_EQ(decoder_->position(), stands) << "a standing transport does not move";
            transport_->setPlaying(true, false);
            read(128);
            EXPECT_TRUE(matches(*out_, 128, [&](uint32_t i) {
                return double(ramp(direction > 0 ? stands + i : stands - 1 - i)) * (i < 64 ? rising(i) : 1.0);
            })) << "a start goes on from the frame after the last one heard";
            transport_->setPlaying(false, false);
            read(256);
        }
    }
}

TEST_F(ZvTransportTest, StopInShortReadsFinishesTheFade)
{
    playFrom(2000);
    transport_->setPlaying(false, false);
    read(32);
    EXPECT_TRUE(matches(*out_, 32, [](uint32_t i) { return ramp(2064 + i) * falling(i); }));
    read(64);
    EXPECT_TRUE(matches(*out_, 64, [](uint32_t i) { return i < 32 ? ramp(2096 + i) * falling(32 + i) : 0.0; }));
}

TEST_F(ZvTransportTest, HoldAtStopEndsWithoutFadeWhereTheSoundEnded)
{
    // A held stop comes after the player has braked to a standstill: nothing more is heard,
    // so the position stays where the sound ended, going either way.
    for (const int32_t direction : {1, -1}) {
        SCOPED_TRACE(direction);
        playFrom(20000);
        transport_->setDirection(direction);
        read(256);
        const int64_t ended = decoder_->position();
        transport_->setPlaying(false, true);
        read(128);
        EXPECT_TRUE(matches(*out_, 128, silence));
        EXPECT_EQ(decoder_->position(), ended);
        read(128);
        EXPECT_EQ(decoder_->position(), ended);
    }
}

TEST_F(ZvTransportTest, JumpWhilePlayingCrossfades)
{
    playFrom(5000);
    transport_->setPendingPosition(20000);
    read(256);
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) {
        return i < 64 ? ramp(5064 + i) * falling(i) + ramp(20000 + i) * rising(i) : ramp(20000 + i);
    }));
    ASSERT_FALSE(delegate_.jumps.empty());
    EXPECT_EQ(delegate_.jumps.back(), 20000);
    EXPECT_EQ(decoder_->position(), 20256);
}

TEST_F(ZvTransportTest, AdvanceMovesThePositionNotTheFrames)
{
    playFrom(1000);
    EXPECT_EQ(read(512, 100), 512u);
    EXPECT_TRUE(matches(*out_, 512, rampFrom(1064)));
    EXPECT_EQ(decoder_->position(), 1164);
    transport_->setDirection(-1);
    read(300, 64);
    EXPECT_TRUE(matches(*out_, 300, rampDownFrom(1163)));
    EXPECT_EQ(decoder_->position(), 1100);
}

TEST_F(ZvTransportTest, BackwardsReadsReversedAndFades)
{
    transport_->setDirection(-1);
    transport_->setPendingPosition(10000);
    read(64, 0);
    transport_->setPlaying(true, false);
    read(256);
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) { return ramp(9999 - i) * (i < 64 ? rising(i) : 1.0); }));
    EXPECT_EQ(decoder_->position(), 10000 - 256);
    read(256);
    EXPECT_TRUE(matches(*out_, 256, rampDownFrom(9743)));
    transport_->setPlaying(false, false);
    read(128);
    EXPECT_TRUE(matches(*out_, 128, [](uint32_t i) { return i < 64 ? ramp(9487 - i) * falling(i) : 0.0; }));
}

TEST_F(ZvTransportTest, BackwardsStopsAtTheFirstFrame)
{
    transport_->setDirection(-1);
    playFrom(300);
    EXPECT_EQ(decoder_->position(), 236) << "backwards from 300";
    read(256);
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) { return i < 236 ? double(ramp(235 - i)) : 0.0; }));
    EXPECT_EQ(decoder_->position(), 0);
    read(256);
    EXPECT_TRUE(matches(*out_, 256, silence));
}

TEST_F(ZvTransportTest, InterleavedOutputFadesAndReversesEachChannel)
{
    make(100000, true);
    playFrom(500);
    transport_->setDirection(-1);
    transport_->setPendingPosition(800);
    read(128);
    // The sound going back from 564 fades out under the new one going back from 800.
    EXPECT_TRUE(matches(*out_, 128, [](uint32_t i) {
        return i < 64 ? ramp(563 - i) * falling(i) + ramp(799 - i) * rising(i) : ramp(799 - i);
    }));
}

TEST_F(ZvTransportTest, LoopWrapsWithCrossfade)
{
    transport_->setLoopStart(10000);
    transport_->setLoopEnd(11000);
    transport_->setMode(2);
    transport_->setPendingPosition(10000);
    read(256, 0);
    EXPECT_EQ(transport_->mode(), 2);
    transport_->setPlaying(true, false);
    read(256);
    read(256);
    read(256);
    EXPECT_EQ(decoder_->position(), 10768);
    delegate_.jumps.clear();
    // 232 frames to the loop end, then 24 from the start fading in over the frames after the end.
    EXPECT_EQ(read(256), 256u);
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) {
        if (i < 232)
            return double(ramp(10768 + i));
        const uint32_t k = i - 232;
        return ramp(11000 + k) * falling(k) + ramp(10000 + k) * rising(k);
    }));
    EXPECT_EQ(delegate_.jumps, std::vector<int64_t>{10000});
    EXPECT_EQ(decoder_->position(), 10024);
    // The crossfade goes on in the next read.
    read(256);
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) {
        return i < 40 ? ramp(11024 + i) * falling(24 + i) + ramp(10024 + i) * rising(24 + i) : ramp(10024 + i);
    }));
    EXPECT_EQ(transport_->mode(), 2);
}

TEST_F(ZvTransportTest, LoopPlaysEveryFrameOfEachTurn)
{
    transport_->setLoopStart(3000);
    transport_->setLoopEnd(3500);
    transport_->setMode(2);
    playFrom(3000);
    // Frames heard (outside the crossfades) over many turns with an odd read size.
    int64_t expected = 3064;
    int wraps = 0;
    for (int r = 0; r < 40; ++r) {
        const size_t jumpsBefore = delegate_.jumps.size();
        read(173);
        for (uint32_t i = 0; i < 173; ++i) {
            if (expected == 3500) {
                expected = 3000;
                ++wraps;
            }
            const bool fading = expected >= 3000 && expected < 3064 && wraps > 0;
            if (!fading) {
                ASSERT_NEAR(out_->at(0, i), ramp(expected), 1e-3) << "read " << r << " frame " << i;
            }
            ++expected;
        }
        if (delegate_.jumps.size() > jumpsBefore) {
            EXPECT_EQ(delegate_.jumps.back(), 3000);
        }
    }
    EXPECT_GE(wraps, 12);
}

TEST_F(ZvTransportTest, LoopWrapsBackwards)
{
    transport_->setDirection(-1);
    transport_->setLoopStart(10000);
    transport_->setLoopEnd(11000);
    transport_->setMode(2);
    playFrom(10300);
    EXPECT_EQ(decoder_->position(), 10236);
    delegate_.jumps.clear();
    read(256);
    // 236 frames down to the loop start, then from the loop end downwards, fading in over the
    // frames before the loop start.
    EXPECT_TRUE(matches(*out_, 256, [](uint32_t i) {
        if (i < 236)
            return double(ramp(10235 - i));
        const uint32_t k = i - 236;
        return ramp(9999 - k) * falling(k) + ramp(10999 - k) * rising(k);
    }));
    EXPECT_EQ(delegate_.jumps, std::vector<int64_t>{11000});
    EXPECT_EQ(decoder_->position(), 11000 - 20);
}

TEST_F(ZvTransportTest, StartingForwardsBeforeTheLoopEndKeepsBackwardsFromWrapping)
{
    transport_->setLoopStart(10000);
    transport_->setLoopEnd(11000);
    transport_->setMode(2);
    transport_->setPendingPosition(10100);
    read(64, 0);
    transport_->setPlaying(true, false);
    read(64);
    transport_->setDirection(-1);
    read(256);
    EXPECT_TRUE(matches(*out_, 256, rampDownFrom(10163)));
    EXPECT_EQ(decoder_->position(), 10164 - 256) << "passed the loop start";
    transport_->setMode(2);
    transport_->setPendingPosition(10100);
    read(64);  // the jump, crossfaded
    read(256);
    EXPECT_EQ(delegate_.jumps.back(), 11000) << "after setMode the loop wraps backwards";
}

TEST_F(ZvTransportTest, LoopAndRangeModesNeedAtLeast128Frames)
{
    struct Case
    {
        int64_t length;
        int32_t requested;
        int32_t expected;
    };
    for (const Case& c : {Case{100, 2, 0}, Case{127, 4, 0}, Case{128, 2, 2}, Case{128, 4, 4}, Case{5000, 2, 2}}) {
        SCOPED_TRACE(c.length);
        make(1000000);
        transport_->setLoopStart(1000);
        transport_->setLoopEnd(1000 + c.length);
        transport_->setMode(c.requested);
        read(64);
        EXPECT_EQ(transport_->mode(), c.expected);
    }
}

TEST_F(ZvTransportTest, ShortLoopFinishesItsTurnBeforeExiting)
{
    // A one-beat loop at 11025 frames per half beat: an exit request is held until four beats
    // of loop play have been counted.
    transport_->setBeatLength(22050);
    transport_->setImmediateLoopExit(false);
    transport_->setLoopStart(100000);
    transport_->setLoopEnd(122050);
    transport_->setMode(2);
    playFrom(100000);
    read(512);  // in the loop: its progress starts counting
    transport_->setMode(0);
    int wraps = 0;
    int reads = 0;
    while (transport_->mode() == 2 && reads < 2000) {
        const size_t before = delegate_.jumps.size();
        read(512);
        ++reads;
        wraps += static_cast<int>(delegate_.jumps.size() - before);
    }
    EXPECT_EQ(transport_->mode(), 0);
    EXPECT_EQ(wraps, 4);
    const int64_t position = decoder_->position();
    for (int i = 0; i < 100; ++i)
        read(512);
    EXPECT_EQ(decoder_->position(), position + 100 * 512) << "plays on past the old loop end";
}

TEST_F(ZvTransportTest, ExitAskedBeforeTheLoopCountedLeavesAtTheFirstWrap)
{
    // No progress was counted, so there is no turn to finish: the loop ends at its next wrap
    // instead of holding the deck for ever.
    transport_->setBeatLength(22050);
    transport_->setImmediateLoopExit(false);
    transport_->setLoopStart(100000);
    transport_->setLoopEnd(101000);
    transport_->setMode(2);
    playFrom(100000);
    transport_->setMode(0);
    delegate_.jumps.clear();
    for (int i = 0; i < 8; ++i)
        read(256);
    EXPECT_EQ(transport_->mode(), 0);
    EXPECT_EQ(delegate_.jumps, std::vector<int64_t>{100000});
}

TEST_F(ZvTransportTest, ImmediateLoopExitLeavesAtOnce)
{
    transport_->setBeatLength(22050);
    transport_->setLoopStart(100000);
    transport_->setLoopEnd(122050);
    transport_->setMode(2);
    playFrom(100000);
    read(512);
    transport_->setMode(0);
    read(512);
    EXPECT_EQ(transport_->mode(), 0);
}

TEST_F(ZvTransportTest, LongLoopLeavesAtOnceEvenWithoutImmediateExit)
{
    transport_->setBeatLength(22050);
    transport_->setImmediateLoopExit(false);
    transport_->setLoopStart(100000);
    transport_->setLoopEnd(100000 + 4 * 22050);  // 8 half beats: longer than 7.75
    transport_->setMode(2);
    playFrom(100000);
    read(512);
    transport_->setMode(0);
    read(512);
    EXPECT_EQ(transport_->mode(), 0);
}

TEST_F(ZvTransportTest, PlayToPointStopsBeforeTheRangeEnd)
{
    transport_->setLoopStart(5000);
    transport_->setLoopEnd(20000);
    transport_->setMode(4);
    playFrom(5000);
    EXPECT_EQ(transport_->mode(), 4);
    // The stop point is 1024 frames before the range end: 18976.
    while (decoder_->position() + 512 <= 18976)
        read(512);
    const int64_t from = decoder_->position();
    const auto before = static_cast<uint32_t>(18976 - from);
    read(512);
    EXPECT_TRUE(matches(*out_, 512, [&](uint32_t i) {
        if (i < before)
            return double(ramp(from + i));
        const uint32_t k = i - before;
        return k < 64 ? ramp(18976 + k) * falling(k) : 0.0;
    }));
    EXPECT_FALSE(transport_->playRequested());
    read(512);
    EXPECT_TRUE(matches(*out_, 512, silence));
    EXPECT_EQ(transport_->mode(), 4);
}

TEST_F(ZvTransportTest, PlayToPointBackwardsStopsAtTheRangeStart)
{
    transport_->setDirection(-1);
    transport_->setLoopStart(5000);
    transport_->setLoopEnd(20000);
    transport_->setMode(4);
    playFrom(5300);
    EXPECT_EQ(decoder_->position(), 5236);
    read(512);
    EXPECT_TRUE(matches(*out_, 512, [](uint32_t i) {
        if (i < 236)
            return double(ramp(5235 - i));
        const uint32_t k = i - 236;
        return k < 64 ? ramp(4999 - k) * falling(k) : 0.0;
    }));
    EXPECT_FALSE(transport_->playRequested());
    ASSERT_FALSE(delegate_.jumps.empty());
    EXPECT_EQ(delegate_.jumps.back(), 5000 - 64);
}

TEST_F(ZvTransportTest, ReverseRollPlaysHalfBeatsBackwardsWhileTheTrackRunsOn)
{
    transport_->setBeatLength(2048);  // half beat 1024
    playFrom(100000);
    const int64_t anchor = 100064;
    transport_->setMode(3);
    delegate_.jumps.clear();
    read(300);
    // Enters 1024 / 6 = 170 frames ahead and plays backwards from there, fading from the
    // forward sound.
    EXPECT_EQ(transport_->mode(), 3);
    EXPECT_EQ(delegate_.jumps, std::vector<int64_t>{anchor + 170});
    EXPECT_TRUE(matches(*out_, 300, [&](uint32_t i) {
        const double reversed = ramp(anchor + 169 - i);
        return i < 64 ? ramp(anchor + i) * falling(i) + reversed * rising(i) : reversed;
    }));
    EXPECT_EQ(transport_->currentPosition(), anchor + 300);
    read(300);
    read(300);
    EXPECT_TRUE(matches(*out_, 300, rampDownFrom(anchor + 169 - 600)));
    // The chunk ends 124 frames into this read; the next starts one beat after where it ended.
    read(300);
    const int64_t boundary = anchor + 170 - 1024;
    const int64_t next = boundary + 2048;
    EXPECT_EQ(delegate_.jumps.back(), next);
    EXPECT_TRUE(matches(*out_, 300, [&](uint32_t i) {
        if (i < 124)
            return double(ramp(anchor + 169 - 900 - i));
        const uint32_t k = i - 124;
        const double reversed = ramp(next - 1 - k);
        return k < 64 ? ramp(boundary - 1 - k) * falling(k) + reversed * rising(k) : reversed;
    }));
    EXPECT_EQ(decoder_->position(), next - 176);
    EXPECT_EQ(transport_->currentPosition(), anchor + 1200);

    // Leaving goes on where the track would be had it played on.
    transport_->setMode(0);
    const int64_t rolledTo = decoder_->position();
    read(256);
    EXPECT_EQ(transport_->mode(), 0);
    EXPECT_EQ(delegate_.jumps.back(), anchor + 1200);
    EXPECT_TRUE(matches(*out_, 256, [&](uint32_t i) {
        const double forward = ramp(anchor + 1200 + i);
        return i < 64 ? ramp(rolledTo - 1 - i) * falling(i) + forward * rising(i) : forward;
    }));
    EXPECT_EQ(transport_->currentPosition(), anchor + 1200 + 256);
}

TEST_F(ZvTransportTest, ReverseRollIsRefusedBackwardsOrWithoutABeat)
{
    transport_->setDirection(-1);
    transport_->setMode(3);
    read(64);
    EXPECT_EQ(transport_->mode(), 0);
    transport_->setDirection(1);
    transport_->setBeatLength(1);
    transport_->setMode(3);
    read(64);
    EXPECT_EQ(transport_->mode(), 0) << "half beat 0";
    transport_->setBeatLength(2048);
    transport_->setMode(3);
    read(64);
    EXPECT_EQ(transport_->mode(), 3);
}

TEST_F(ZvTransportTest, EndOfTrackIsSilentAndReportedOnce)
{
    make(50000);
    playFrom(40000);
    int reads = 0;
    // Reads whose position ends within 2048 frames of the end are silence.
    while (decoder_->position() + 1024 + 2048 < 50000) {
        read(1024);
        ++reads;
    }
    EXPECT_NEAR(out_->at(0, 1023), ramp(decoder_->position() - 1), 1e-3);
    read(1024);
    EXPECT_GE(decoder_->position() + 2048, 50000);
    EXPECT_TRUE(matches(*out_, 1024, silence));
    while (decoder_->position() < 50000 + 8192 - 1024) {
        read(1024);
        EXPECT_TRUE(matches(*out_, 1024, silence));
    }
    EXPECT_EQ(delegate_.ends, 0);
    read(1024);
    EXPECT_GE(decoder_->position(), 50000 + 8192);
    EXPECT_EQ(delegate_.ends, 1);
    for (int i = 0; i < 20; ++i)
        read(1024);
    EXPECT_EQ(delegate_.ends, 1) << "reported once";

    // Back before the end, the next run to the end is reported again.
    transport_->setPendingPosition(45000);
    read(1024);
    for (int i = 0; i < 20; ++i)
        read(1024);
    EXPECT_EQ(delegate_.ends, 2);

    // An owner that reviews the report is told again at the next read, and only then.
    transport_->reviewEnd();
    read(1024);
    EXPECT_EQ(delegate_.ends, 3);
    read(1024);
    EXPECT_EQ(delegate_.ends, 3);
}

TEST_F(ZvTransportTest, StoppedAtTheEndReportsNothing)
{
    make(50000);
    decoder_->seek(70000);
    for (int i = 0; i < 10; ++i)
        read(1024);
    EXPECT_EQ(delegate_.ends, 0);
}

class SnapTest : public ZvTransportTest
{
protected:
    // 30 beats every 22050 frames (the default half beat), then the 10 entries the grid always
    // carries.
    void fillGrid(uint32_t beats)
    {
        ZvBuffer<int>& grid = transport_->beatPositions();
        grid.setLength(beats + 10);
        for (uint32_t i = 0; i < beats; ++i)
            grid[i] = static_cast<int>(i * 22050);
    }
};

TEST_F(SnapTest, SnapsToTheNearestBeatAndAddsTheOffset)
{
    fillGrid(30);
    struct Case
    {
        int64_t position;
        float offset;
        int64_t expected;
    };
    const Case cases[] = {
        {100000, 0.0f, 110250},
        {88300, 0.0f, 88200},
        {99225, 0.0f, 88200},               // exactly between 88200 and 110250: the one found
        {100000, 0.5f, 110250 + 11025},
        {100000, 1.0f, 110250},             // 1 means the grid line itself
        {100000, 0.99f, 110250 + 21829},
        {100000, -1.0f, 110250 - 22050},
        {5, 0.0f, 0},
        {21000, 0.0f, 22050},               // the first entry's neighbour is compared too
        {29 * 22050 - 100, 0.0f, 29 * 22050},
        {50000000, 0.0f, 29 * 22050},       // past the grid: its last beat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        transport_->setBeatOffset(c.offset);
        EXPECT_EQ(transport_->snapToBeat(c.position), c.expected);
    }
}

TEST_F(SnapTest, AShortGridLeavesThePosition)
{
    fillGrid(0);
    transport_->beatPositions().setLength(10);
    EXPECT_EQ(transport_->snapToBeat(40000), 40000);
    fillGrid(1);
    EXPECT_EQ(transport_->snapToBeat(40000), 0);
    transport_->setBeatLength(0);
    fillGrid(30);
    EXPECT_EQ(transport_->snapToBeat(40000), 44100) << "half beat 0 searches from the start";
}

TEST_F(ZvTransportTest, QuantizedJumpsLandWholeHalfBeatsAwayUnlessSwitchedOff)
{
    EXPECT_FALSE(transport_->quantizeDisabled()) << "quantize is on at creation";
    transport_->setBeatLength(2000);  // half beat 1000
    struct Case
    {
        int64_t target;
        bool disabled;
        int64_t expected;
    };
    // From 5064 (where playFrom leaves the deck).
    const Case cases[] = {
        {7464, false, 7064},   // 2.4 half beats: 2
        {7664, false, 8064},   // 2.6: 3
        {5564, false, 6064},   // exactly a half: away from the position
        {2464, false, 2064},   // -2.6: -3
        {4664, false, 5064},   // -0.4: stays
        {4564, false, 4064},   // exactly -0.5: away from the position
        {5064, false, 5064},
        {7464, true, 7464},
        {2464, true, 2464},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        make(1000000);
        transport_->setBeatLength(2000);
        playFrom(5000);
        transport_->setQuantizeDisabled(c.disabled);
        EXPECT_EQ(transport_->quantizeDisabled(), c.disabled);
        const int64_t landing = transport_->quantizedJumpTarget(c.target);
        EXPECT_EQ(landing, c.expected);
        // The jump plays from there, with the usual crossfade.
        transport_->setPendingPosition(landing);
        read(256);
        EXPECT_TRUE(matches(*out_, 256, [&](uint32_t i) {
            return i < 64 ? ramp(5064 + i) * falling(i) + ramp(c.expected + i) * rising(i) : ramp(c.expected + i);
        }));
    }
    // Without a half beat there is nothing to count in: the target stands.
    transport_->setQuantizeDisabled(false);
    transport_->setBeatLength(0);
    EXPECT_EQ(transport_->quantizedJumpTarget(12345), 12345);
    // A pending jump is where the next one counts from.
    transport_->setBeatLength(2000);
    transport_->setPendingPosition(100000);
    EXPECT_EQ(transport_->quantizedJumpTarget(101700), 102000);
    // reset leaves the switch as the player set it.
    transport_->setQuantizeDisabled(true);
    transport_->reset();
    EXPECT_TRUE(transport_->quantizeDisabled());
}

// A grid whose beats are known (its bars marked) snaps to its beats and quantizes jumps to whole
// beats, so that a jump keeps the deck on its beat and not on its off-beat; without them, half
// beats as before.
TEST_F(SnapTest, WithItsBeatsKnownTheGridSnapsAndJumpsByWholeBeats)
{
    fillGrid(30);
    // Beats on the odd half-beat lines: 22050, 66150, ...
    auto* beats = static_cast<int*>(std::calloc(15 + 10, sizeof(int)));
    for (uint32_t i = 0; i < 15; ++i)
        beats[i] = int(22050 + i * 44100);
    auto* lines = static_cast<int*>(std::calloc(30 + 10, sizeof(int)));
    for (uint32_t i = 0; i < 30; ++i)
        lines[i] = int(i * 22050);
    EXPECT_FALSE(transport_->knowsBeats());
    EXPECT_EQ(transport_->snapToWholeBeat(50000), 44100) << "half beats while the beats are not known";
    transport_->adoptGrid(lines, 30 + 10, beats, 15 + 10);
    ASSERT_TRUE(transport_->knowsBeats());
    struct Case
    {
        int64_t position;
        float offset;
        int64_t half;
        int64_t whole;
    };
    const Case cases[] = {
        {50000, 0.0f, 44100, 66150},
        {40000, 0.0f, 44100, 22050},
        {44100, 0.0f, 44100, 22050},             // the off-beat itself: the beat found first
        {50000, 0.5f, 44100 + 11025, 66150 + 11025},
        {0, 0.0f, 0, 22050},
        {50000000, 0.0f, 29 * 22050, 22050 + 14 * 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        transport_->setBeatOffset(c.offset);
        EXPECT_EQ(transport_->snapToBeat(c.position), c.half);
        EXPECT_EQ(transport_->snapToWholeBeat(c.position), c.whole);
    }
    transport_->setBeatOffset(0.0f);
    // Jumps from 100000 with a beat of 44100: 1.6 beats lands 2 beats on, 0.4 stays.
    EXPECT_EQ(transport_->quantizedJumpTarget(100000 + 70560, 100000), 100000 + 88200);
    EXPECT_EQ(transport_->quantizedJumpTarget(100000 + 17640, 100000), 100000);
    EXPECT_EQ(transport_->quantizedJumpTarget(100000 - 70560, 100000), 100000 - 88200);
    // 7.4 half beats: 4 whole beats, where half beats would land on the off-beat 7 away.
    EXPECT_EQ(transport_->quantizedJumpTarget(100000 + int64_t(7.4 * 22050), 100000), 100000 + 4 * 44100);
    transport_->clearGrid();
    EXPECT_FALSE(transport_->knowsBeats());
    EXPECT_EQ(transport_->quantizedJumpTarget(100000 + int64_t(7.4 * 22050), 100000), 100000 + 7 * 22050);
}

// The lines of a grid a quantized jump counts by.
enum class Lines {
    // Every half beat at the tempo, rounded to the frame: the beat is no whole number of frames.
    Even,
    // 120 BPM, then from line 600 on at 126 BPM: a tempo step.
    Step,
    // A live drummer about the tempo: each half beat a little longer or shorter, swaying.
    Sway,
};

struct BentJump
{
    const char* name;
    Lines lines;
    double rate;
    double bpm;
    // Bars marked (the beats known: every other line), or only the half beats.
    bool bars;
    float offset;
    // The jump goes from `fraction` of the way through line `from` (of the lines it counts) to
    // line `to` itself (a snapped request).
    uint32_t from;
    double fraction;
    uint32_t to;
};

// Half-beat lines from frame 1000 on, as many as `count`.
std::vector<double> bentLines(const BentJump& c, uint32_t count)
{
    std::vector<double> lines;
    double at = 1000.0;
    for (uint32_t i = 0; i < count; ++i) {
        lines.push_back(at);
        double bpm = c.bpm;
        if (c.lines == Lines::Step && i >= 600)
            bpm = 126.0;
        else if (c.lines == Lines::Sway)
            bpm = c.bpm * (1.0 + 0.015 * std::sin(2.0 * M_PI * i / 48.0));
        at += c.rate * 30.0 / bpm;
    }
    return lines;
}

// A quantized jump counts the beats on the grid's own lines: far into a track whose beat is no
// whole number of frames (44.1 and 48 kHz), across a tempo step and along a drummer's swaying
// lines, it lands at the same fraction of its beat as the position it counts from, the nearest
// whole number of beats from it (half beats where the grid marks no bars), within a frame. The
// nearest line is found wherever the lines lie.
TEST_F(SnapTest, QuantizedJumpsCountTheBeatsOnTheLines)
{
    const BentJump cases[] = {
        {"even 122 BPM at 44.1 kHz, 1650 beats on", Lines::Even, 44100.0, 122.0, true, 0.0f, 20, 0.3, 1670},
        {"even 123.5 BPM at 48 kHz, 1400 beats back", Lines::Even, 48000.0, 123.5, true, 0.0f, 1500, 0.7, 100},
        {"even 121.3 BPM at 44.1 kHz, half beats only", Lines::Even, 44100.0, 121.3, false, 0.0f, 41, 0.35, 3001},
        {"a tempo step, 900 beats on across it", Lines::Step, 44100.0, 120.0, true, 0.0f, 100, 0.45, 1000},
        {"a tempo step, back across it at 48 kHz", Lines::Step, 48000.0, 120.0, true, 0.0f, 1100, 0.2, 80},
        {"a swaying drummer", Lines::Sway, 44100.0, 121.7, true, 0.0f, 50, 0.6, 700},
        {"a swaying drummer, half beats only", Lines::Sway, 48000.0, 122.4, false, 0.0f, 90, 0.1, 1203},
        {"a grid moved by a quarter beat", Lines::Even, 44100.0, 122.0, true, 0.5f, 30, 0.25, 1500},
    };
    for (const BentJump& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> exact = bentLines(c, 2 * 1800);
        const auto count = uint32_t(exact.size());
        auto* lines = static_cast<int*>(std::calloc(count + 10, sizeof(int)));
        auto* beats = static_cast<int*>(std::calloc(count / 2 + 10, sizeof(int)));
        for (uint32_t i = 0; i < count; ++i) {
            lines[i] = int(std::lround(exact[i]));
            if (i % 2 == 0)
                beats[i / 2] = lines[i];
        }
        // The lines the jump counts: beats, or half beats without bars.
        std::vector<double> counted;
        const uint32_t step = c.bars ? 2 : 1;
        for (uint32_t i = 0; i < count; i += step)
            counted.push_back(std::lround(exact[i]));
        transport_->adoptGrid(lines, count + 10, c.bars ? beats : nullptr, c.bars ? count / 2 + 10 : 0);
        if (!c.bars)
            std::free(beats);
        transport_->setBeatLength(c.rate * 60.0 / c.bpm);
        transport_->setBeatOffset(c.offset);
        const int64_t moved = transport_->snapToBeat(int64_t(counted[c.to])) - int64_t(counted[c.to]);
        EXPECT_EQ(moved, int64_t(float(c.rate * 30.0 / c.bpm) * c.offset)) << "the line there is found, moved by the offset";

        const double from = counted[c.from] + c.fraction * (counted[c.from + 1] - counted[c.from]) + double(moved);
        // Within half a line of the request: the line before it when the fraction is past half.
        const uint32_t land = c.fraction > 0.5 ? c.to - 1 : c.to;
        const double expected = counted[land] + c.fraction * (counted[land + 1] - counted[land]) + double(moved);
        const int64_t landing = transport_->quantizedJumpTarget(transport_->snapToBeat(int64_t(counted[c.to])),
                                                                std::llround(from));
        EXPECT_NEAR(double(landing), expected, 1.0) << "a jump of " << int64_t(land) - int64_t(c.from) << " lines";
        transport_->setBeatOffset(0.0f);
        transport_->clearGrid();
    }
}

// Without a grid a jump counts half beats of the exact beat length, whatever the rate.
TEST_F(ZvTransportTest, WithoutAGridJumpsCountHalfBeatsOfTheExactBeat)
{
    struct Case
    {
        double rate;
        double bpm;
        double halfBeats;
    } cases[] = {{44100.0, 122.0, 3300.4}, {48000.0, 123.5, -2000.3}, {44100.0, 123.5, 1501.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM at " << c.rate);
        const double half = c.rate * 30.0 / c.bpm;
        transport_->setBeatLength(2.0 * half);
        const int64_t from = 10000000;
        const int64_t landing = transport_->quantizedJumpTarget(from + std::llround(c.halfBeats * half), from);
        EXPECT_NEAR(double(landing), double(from) + std::round(c.halfBeats) * half, 0.5);
    }
}

// The count a jump goes by, and the phase a jump carries: a position's place on the lines and
// back, and a shift of the phase carried, also past the grid's ends.
TEST_F(SnapTest, TheLinesCountedAndAShiftedPhase)
{
    auto* lines = static_cast<int*>(std::calloc(20 + 10, sizeof(int)));
    // Half beats of 10000 frames for 10 lines, then of 12000.
    for (int i = 0; i < 20; ++i)
        lines[i] = 5000 + (i <= 10 ? i * 10000 : 100000 + (i - 10) * 12000);
    transport_->adoptGrid(lines, 20 + 10, nullptr, 0);
    transport_->setBeatLength(20000.0);
    ASSERT_TRUE(transport_->hasGrid());
    EXPECT_EQ(transport_->linesPerBeat(), 2.0);
    struct Case
    {
        int64_t position;
        double lines;
    } cases[] = {{5000, 0.0}, {10000, 0.5}, {111000, 10.5}, {-5000, -1.0}, {218000, 19.5}, {213000, 19.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_NEAR(transport_->linesAt(c.position), c.lines, 1e-9);
        EXPECT_NEAR(transport_->positionAtLines(c.lines), double(c.position), 1e-6);
    }
    // From a quarter of line 2 to line 15 (165000), the phase carried a quarter line further:
    // half way through line 15.
    EXPECT_EQ(transport_->quantizedJumpTarget(165000, 27500, 0.25), 165000 + 6000);
    // Carried past the half of its line, it lands in the line before.
    EXPECT_EQ(transport_->quantizedJumpTarget(165000, 27500, 0.5), 153000 + 9000);
    transport_->setQuantizeDisabled(true);
    EXPECT_EQ(transport_->quantizedJumpTarget(165000, 27500, 0.25), 165000);
    // A closing word after the last line is no line.
    transport_->setQuantizeDisabled(false);
    transport_->beatPositions().setLength(21 + 10);
    transport_->beatPositions()[20] = 8192;
    EXPECT_NEAR(transport_->linesAt(218000), 19.5, 1e-9);
    EXPECT_EQ(transport_->snapToBeat(216000), 213000);
}

TEST_F(ZvTransportTest, SettersKeepTheirRules)
{
    struct DirectionCase
    {
        int32_t set;
        int64_t expectedNudge;  // from 1000 by 10
    };
    for (const DirectionCase& c : {DirectionCase{5, 1010}, DirectionCase{0, 1010}, DirectionCase{-7, 990},
                                   DirectionCase{0, 990}, DirectionCase{1, 1010}}) {
        transport_->setDirection(c.set);
        decoder_->seek(1000);
        transport_->nudge(10);
        EXPECT_EQ(decoder_->position(), c.expectedNudge) << c.set;
    }

    transport_->setLoopStart(-5);
    EXPECT_EQ(transport_->loopStart(), 0);
    transport_->setLoopEnd(500);
    transport_->setLoopStart(800);
    EXPECT_EQ(transport_->loopEnd(), 800) << "a start beyond the end moves the end";
    transport_->setLoopEnd(300);
    EXPECT_EQ(transport_->loopStart(), 300) << "an end before the start moves the start";
    transport_->setLoopEnd(-1);
    EXPECT_EQ(transport_->loopStart(), 0);
    EXPECT_EQ(transport_->loopEnd(), 0);

    // The beat keeps its fraction: halving it as whole frames would lose one of an odd length.
    for (auto [set, expected] : {std::pair{-4.0, 0.0}, std::pair{44101.0, 44101.0}, std::pair{21688.52, 21688.52}}) {
        transport_->setBeatLength(set);
        EXPECT_EQ(transport_->beatLength(), expected);
    }
    for (auto [set, expected] : {std::pair{1.5f, 1.0f}, std::pair{-3.0f, -1.0f}, std::pair{0.25f, 0.25f}}) {
        transport_->setBeatOffset(set);
        EXPECT_EQ(transport_->beatOffset(), expected);
    }
}

TEST_F(ZvTransportTest, NudgeWhileStoppedSeeksAndWhilePlayingWaits)
{
    decoder_->seek(50);
    transport_->nudge(-80);
    EXPECT_EQ(decoder_->position(), 0) << "not below 0";
    EXPECT_EQ(delegate_.jumps, std::vector<int64_t>{0});

    playFrom(1000);
    transport_->nudge(500);
    EXPECT_EQ(transport_->currentPosition(), 1564);
    transport_->nudge(500);
    EXPECT_EQ(transport_->currentPosition(), 2064) << "from the pending position";
    EXPECT_EQ(decoder_->position(), 1064);
    read(128);
    EXPECT_EQ(decoder_->position(), 2064 + 128);
}

TEST_F(ZvTransportTest, ResetReturnsToTheStartState)
{
    transport_->setBeatLength(1000);
    transport_->setBeatOffset(0.5f);
    transport_->setDirection(-1);
    transport_->setLoopStart(100);
    transport_->setLoopEnd(5000);
    transport_->setMode(2);
    playFrom(3000);
    EXPECT_EQ(transport_->mode(), 2);
    transport_->setPendingPosition(77);
    transport_->reset();
    EXPECT_EQ(transport_->mode(), 0);
    EXPECT_EQ(transport_->beatLength(), 44100);
    EXPECT_EQ(transport_->beatOffset(), 0.0f);
    EXPECT_FALSE(transport_->playRequested());
    EXPECT_EQ(transport_->currentPosition(), decoder_->position()) << "no pending position";
    const int64_t position = decoder_->position();
    read(256);
    EXPECT_TRUE(matches(*out_, 256, silence)) << "stopped";
    EXPECT_EQ(decoder_->position(), position);
    transport_->setPlaying(true, false);
    read(256);
    read(256);
    EXPECT_TRUE(matches(*out_, 256, rampFrom(position + 256))) << "forwards again";
}

TEST_F(ZvTransportTest, ReadAllocatesNothing)
{
    make(200000);
    transport_->setBeatLength(4096);
    transport_->setLoopStart(10000);
    transport_->setLoopEnd(12000);
    TestSupport::RenderAllocationScope scope;
    playFrom(9000);
    transport_->setMode(2);
    for (int i = 0; i < 20; ++i)
        read(512);
    transport_->setMode(0);
    transport_->setDirection(-1);
    for (int i = 0; i < 5; ++i)
        read(512);
    transport_->setDirection(1);
    transport_->setMode(3);
    for (int i = 0; i < 10; ++i)
        read(512, 400);
    transport_->setMode(0);
    read(512);
    transport_->setPendingPosition(10000);
    transport_->setLoopEnd(14000);
    transport_->setMode(4);
    for (int i = 0; i < 10; ++i)
        read(512);
    transport_->setPlaying(true, false);
    transport_->setMode(0);
    transport_->setPendingPosition(195000);
    for (int i = 0; i < 30; ++i)
        read(kMaxFrames);
    transport_->setPlaying(false, false);
    read(512);
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
    EXPECT_EQ(delegate_.ends, 1);
}

} // namespace
