// The speed and quality tracker on pure carriers.
#include "plugins/vinyl/timecode/TimecodeSpeedTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

constexpr double kPi = 3.141592653589793;

// A tracker as the engine sets one up for type 0: one halving stage, hop 16, 5-frame medians
// with delayed interpolation, carrier ratio 1/8, highpass 80 Hz.
std::unique_ptr<TimecodeSpeedTracker> typeZeroTracker(bool delayed = true, int32_t medianLength = 5)
{
    auto tracker = std::make_unique<TimecodeSpeedTracker>(44100.0, 32, 1, true, 0.125);
    tracker->setHighpassFloor(0.0001f);
    tracker->configure(1, 16, medianLength, delayed);
    tracker->setCarrierRatio(0.125);
    tracker->setHighpassCutoff(80.0);
    tracker->setThresholdDb(-30.0);
    tracker->setQualitySlope(2.0);
    tracker->reset();
    return tracker;
}

// A quadrature tone at `bin` of the tracker's 256-point spectrum at 22050 Hz; the right channel
// lags a quarter period.
void quadratureTone(double bin, double amplitude, int32_t count, std::vector<float>& left, std::vector<float>& right,
                    bool swap = false)
{
    left.resize(std::size_t(count));
    right.resize(std::size_t(count));
    const double w = 2.0 * kPi * bin * (22050.0 / 256.0) / 44100.0;
    for (int32_t n = 0; n < count; ++n) {
        const float c = float(amplitude * std::cos(w * n));
        const float s = float(amplitude * std::sin(w * n));
        left[std::size_t(n)] = swap ? s : c;
        right[std::size_t(n)] = swap ? c : s;
    }
}

struct TrackerRun
{
    std::vector<double> speeds, qualities;
    std::vector<int32_t> spreads;
};

TrackerRun track(TimecodeSpeedTracker& tracker, std::vector<float> left, std::vector<float> right, int32_t call = 512)
{
    TrackerRun run;
    for (std::size_t start = 0; start + std::size_t(call) <= left.size(); start += std::size_t(call)) {
        double speeds[64], qualities[64];
        int32_t spreads[64], count = 0;
        tracker.process(left.data() + start, right.data() + start, call, speeds, qualities, spreads, &count, 44100.0);
        run.speeds.insert(run.speeds.end(), speeds, speeds + count);
        run.qualities.insert(run.qualities.end(), qualities, qualities + count);
        run.spreads.insert(run.spreads.end(), spreads, spreads + count);
    }
    return run;
}

} // namespace

TEST(TimecodeSpeedTracker, CarrierAtBinEightIsNominalSpeedAndSwappedChannelsReverse)
{
    struct Case { bool swap; double expected; };
    for (const Case& c : {Case{false, 1.0}, Case{true, -1.0}}) {
        auto tracker = typeZeroTracker();
        std::vector<float> left, right;
        quadratureTone(8.0, 0.5, 44100 / 4, left, right, c.swap);
        const TrackerRun run = track(*tracker, left, right);
        ASSERT_EQ(run.speeds.size(), std::size_t(44100 / 4 / 512 * 16));
        for (std::size_t i = 20; i < run.speeds.size(); ++i) {
            ASSERT_NEAR(run.speeds[i], c.expected, 1e-3) << i;
            ASSERT_GT(run.qualities[i], 0.99) << i;
        }
    }
}

TEST(TimecodeSpeedTracker, HalfBinToneIsInterpolated)
{
    auto tracker = typeZeroTracker();
    std::vector<float> left, right;
    quadratureTone(8.5, 0.5, 44100 / 4, left, right);
    const TrackerRun run = track(*tracker, left, right);
    for (std::size_t i = 20; i < run.speeds.size(); ++i)
        ASSERT_NEAR(run.speeds[i] / 0.125, 8.5, 0.01) << i;
}

TEST(TimecodeSpeedTracker, FirstFiveFramesAfterResetAreZero)
{
    auto tracker = typeZeroTracker();
    std::vector<float> left, right;
    quadratureTone(8.0, 0.5, 512, left, right);
    const TrackerRun run = track(*tracker, left, right);
    ASSERT_EQ(run.speeds.size(), 16u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(run.speeds[i], 0.0) << i;
        EXPECT_LT(run.qualities[i], 0.005) << i;
    }
    // The level median then needs three real frames of its five before the level counts.
    EXPECT_EQ(run.speeds[6], 0.0);
    EXPECT_NEAR(run.speeds[7], 1.0, 0.01);
}

TEST(TimecodeSpeedTracker, MonoSignalPeakTieTakesTheLowerBin)
{
    // A signal on the left channel only puts equal power into bins 8 and 248; the first
    // maximum, bin 8, wins, so the speed comes out positive.
    auto tracker = typeZeroTracker(false, 3);
    std::vector<float> left, right;
    quadratureTone(8.0, 0.5, 8192, left, right);
    std::fill(right.begin(), right.end(), 0.0f);
    const TrackerRun run = track(*tracker, left, right);
    EXPECT_EQ(tracker->lastBinValue(), 8);
    EXPECT_GT(run.speeds.back(), 0.9);
}

TEST(TimecodeSpeedTracker, QualityCurveAroundTheThreshold)
{
    // Measure the signal's level in dB from the quality below the threshold, where the curve
    // is atan(slope * (dB - threshold)) / pi + 0.5.
    std::vector<float> left, right;
    quadratureTone(8.0, 0.05, 8192, left, right);
    auto probe = typeZeroTracker();
    probe->setThresholdDb(0.0);
    probe->setQualitySlope(0.01);
    const double probeQuality = track(*probe, left, right).qualities.back();
    const double levelDb = std::tan((probeQuality - 0.5) * kPi) / 0.01;
    EXPECT_NEAR(levelDb, -26.0, 1.0);

    struct Case { double thresholdOffsetDb; double slope; double expected; };
    const Case cases[] = {
        {0.0, 2.0, 0.5},
        {-1.0, 0.5, std::atan(5.0) / kPi + 0.5},   // 1 dB above counts tenfold
        {10.0, 2.0, std::atan(-20.0) / kPi + 0.5},  // 10 dB under
    };
    for (const Case& c : cases) {
        auto tracker = typeZeroTracker();
        tracker->setThresholdDb(levelDb + c.thresholdOffsetDb);
        tracker->setQualitySlope(c.slope);
        EXPECT_NEAR(track(*tracker, left, right).qualities.back(), c.expected, 1e-4) << c.thresholdOffsetDb;
    }
}

TEST(TimecodeSpeedTracker, SilenceForcesSpeedZero)
{
    auto tracker = typeZeroTracker();
    std::vector<float> left(8192, 0.0f), right(8192, 0.0f);
    const TrackerRun run = track(*tracker, left, right);
    for (std::size_t i = 0; i < run.speeds.size(); ++i) {
        ASSERT_EQ(run.speeds[i], 0.0);
        ASSERT_LT(run.qualities[i], 0.005);
    }
}

TEST(TimecodeSpeedTracker, SpreadFollowsTheLastBinsWithoutDelayedInterpolation)
{
    for (int32_t length : {3, 5}) {
        auto tracker = typeZeroTracker(false, length);
        std::vector<float> left, right, left2, right2;
        quadratureTone(8.0, 0.5, 4096, left, right);
        quadratureTone(12.0, 0.5, 4096, left2, right2);
        left.insert(left.end(), left2.begin(), left2.end());
        right.insert(right.end(), right2.begin(), right2.end());
        const TrackerRun run = track(*tracker, left, right);
        // Steady on bin 8, then the peak moves by 4 bins: the spread shows 4 while the median
        // still holds a bin-8 frame, and 0 once it holds only bin-12 frames.
        EXPECT_EQ(run.spreads[100], 0) << length;
        int32_t widest = 0;
        for (std::size_t i = 128; i < 128 + std::size_t(length) + 8; ++i)
            widest = std::max(widest, run.spreads[i]);
        EXPECT_EQ(widest, 4) << length;
        EXPECT_EQ(run.spreads.back(), 0) << length;
        EXPECT_NEAR(run.speeds.back(), 1.5, 1e-3) << length;
    }
}

TEST(TimecodeSpeedTracker, ConfigureIgnoresStagesBeyondTheDecimator)
{
    auto tracker = typeZeroTracker();
    tracker->configure(2, 8, 3, false);
    EXPECT_EQ(tracker->stages(), 1);
    EXPECT_EQ(tracker->hop(), 16);
    EXPECT_EQ(tracker->levelMedianLength(), 5);
    tracker->configure(0, 32, 3, false);
    EXPECT_EQ(tracker->stages(), 0);
    EXPECT_EQ(tracker->hop(), 32);
    EXPECT_EQ(tracker->levelMedianLength(), 3);
    EXPECT_EQ(tracker->binMedianLength(), 3);
}
