#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAutoCues.h"
#include "tests/dsp/AnalysisFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;
using namespace AnalysisFixture;

namespace {

class AutoCuesTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

// `silence` frames of digital silence, then a steady 1 kHz tone.
std::vector<float> toneAfter(uint32_t silence, uint32_t rate, uint32_t frames, double amplitude = 0.5)
{
    std::vector<float> out(silence, 0.0f);
    const std::vector<float> tone = sine(1000.0, amplitude, rate, frames - silence);
    out.insert(out.end(), tone.begin(), tone.end());
    return out;
}

// Feeds the whole signal; answers how many calls answered true.
int feedAll(ZvAutoCues& cues, const Planar& signal, const ZvStreamDescription& format, uint32_t block)
{
    int wanting = 0;
    feed(signal, format, block, [&](uint32_t n, const ZvBufferList* list) {
        wanting += cues.analyse(n, list) ? 1 : 0;
        return true;
    });
    return wanting;
}

} // namespace

TEST_F(AutoCuesTest, RefusesFormatsThatAreNotPackedFloat)
{
    ZvStreamDescription integer = floatFormat(44100, 2);
    integer.formatFlags = kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved;
    ZvStreamDescription unpacked = floatFormat(44100, 2);
    unpacked.formatFlags &= ~kZvFormatFlagIsPacked;
    EXPECT_FALSE(ZvAutoCues::autoCuesWithFormat(integer));
    EXPECT_FALSE(ZvAutoCues::autoCuesWithFormat(unpacked));
    EXPECT_FALSE(ZvAutoCues::autoCuesWithFormat(floatFormat(44100, 0)));
    EXPECT_FALSE(ZvAutoCues::autoCuesWithFormat(floatFormat(999, 1)));
    EXPECT_TRUE(ZvAutoCues::autoCuesWithFormat(floatFormat(44100, 2)));
    EXPECT_TRUE(ZvAutoCues::autoCuesWithFormat(floatFormat(8000, 1, false)));
}

// Six blocks in a row above the threshold start the sound; the cue lies 10 ms (in whole
// milliseconds of frames: 440 at 44.1 kHz, 480 at 48 kHz) before the end of the sixth.
TEST_F(AutoCuesTest, CueLiesTenMillisecondsBeforeTheSixthLoudBlock)
{
    struct Case
    {
        uint32_t rate;
        uint32_t channels;
        bool nonInterleaved;
        uint32_t silence; // a multiple of 64
        uint32_t block;   // a multiple of 64
    };
    const Case cases[] = {
        {44100, 2, true, 64 * 1000, 4096}, {44100, 1, true, 64 * 1000, 64},
        {48000, 2, false, 64 * 37, 8192},  {44100, 2, true, 64 * 7, 1024},
        {22050, 1, true, 64 * 300, 512},
    };
    for (const Case& c : cases) {
        auto cues = ZvAutoCues::autoCuesWithFormat(floatFormat(c.rate, c.channels, c.nonInterleaved));
        const Planar signal(c.channels, toneAfter(c.silence, c.rate, c.silence + c.rate));
        feedAll(*cues, signal, floatFormat(c.rate, c.channels, c.nonInterleaved), c.block);
        const int64_t back = int64_t(c.rate / 1000) * 10;
        const int64_t expected = int64_t(c.silence) + 6 * 64 - back;
        EXPECT_TRUE(cues->isDone());
        EXPECT_EQ(cues->cuePosition(), expected) << c.rate << " Hz, silence " << c.silence;
        EXPECT_FLOAT_EQ(cues->cueTime(), float(double(expected) / (c.rate / 1000.0)));
    }
}

TEST_F(AutoCuesTest, TrackLoudFromTheStartCuesAtZero)
{
    auto cues = ZvAutoCues::autoCuesWithFormat(floatFormat(44100, 2));
    const Planar signal(2, toneAfter(0, 44100, 44100));
    feedAll(*cues, signal, floatFormat(44100, 2), 4096);
    EXPECT_TRUE(cues->isDone());
    EXPECT_EQ(cues->cuePosition(), 0);
    EXPECT_EQ(cues->cueTime(), 0.0f);
}

TEST_F(AutoCuesTest, OnceFoundLaterCallsWantNothing)
{
    auto cues = ZvAutoCues::autoCuesWithFormat(floatFormat(44100, 1));
    const Planar signal(1, toneAfter(64 * 100, 44100, 44100));
    // The first call of 4096 frames is all silence; the second finds the cue.
    EXPECT_EQ(feedAll(*cues, signal, floatFormat(44100, 1), 4096), 1);
    const int64_t done = cues->framesDone();
    const float cue = cues->cueTime();
    EXPECT_EQ(feedAll(*cues, signal, floatFormat(44100, 1), 4096), 0);
    EXPECT_EQ(cues->framesDone(), done);
    EXPECT_EQ(cues->cueTime(), cue);
}

TEST_F(AutoCuesTest, SilenceNeverFindsACue)
{
    auto cues = ZvAutoCues::autoCuesWithFormat(floatFormat(44100, 2));
    const Planar signal(2, std::vector<float>(44100 * 2, 0.0f));
    EXPECT_EQ(feedAll(*cues, signal, floatFormat(44100, 2), 4096), 22);
    EXPECT_FALSE(cues->isDone());
    EXPECT_EQ(cues->cueTime(), 0.0f);
    EXPECT_EQ(cues->framesDone(), 44100 * 2);
}

TEST_F(AutoCuesTest, CallsShorterThanOneBlockMeasureNothing)
{
    auto cues = ZvAutoCues::autoCuesWithFormat(floatFormat(44100, 1));
    const Planar signal(1, toneAfter(0, 44100, 63 * 400));
    EXPECT_EQ(feedAll(*cues, signal, floatFormat(44100, 1), 63), 400);
    EXPECT_FALSE(cues->isDone());

    // After reset, whole blocks of the same signal find it at once.
    cues->reset();
    EXPECT_EQ(cues->framesDone(), 0);
    feedAll(*cues, signal, floatFormat(44100, 1), 64);
    EXPECT_TRUE(cues->isDone());
    EXPECT_EQ(cues->cuePosition(), 0);
}

TEST_F(AutoCuesTest, QuietHissBelowTheThresholdIsNotMusic)
{
    // A 1 kHz tone so faint that 64 filtered samples sum to well under 0.0015.
    auto cues = ZvAutoCues::autoCuesWithFormat(floatFormat(44100, 1));
    const Planar faint(1, sine(1000.0, 1e-6, 44100, 44100));
    feedAll(*cues, faint, floatFormat(44100, 1), 4096);
    EXPECT_FALSE(cues->isDone());
    // Louder by 60 dB, the same tone starts the sound.
    cues->reset();
    feedAll(*cues, Planar(1, sine(1000.0, 1e-3, 44100, 44100)), floatFormat(44100, 1), 4096);
    EXPECT_TRUE(cues->isDone());
}
