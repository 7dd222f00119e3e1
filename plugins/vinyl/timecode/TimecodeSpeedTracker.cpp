/*
 * Decimates and highpasses both channels in place, lets the peak detector consume what remains
 * frame by frame, then scales each speed and derives a quality from the median-smoothed level.
 * State carries over from block to block until reset. After configure, call setHighpassCutoff,
 * since the filter coefficient depends on the stage count, and then reset, since configure does
 * not clear the filters.
 */
#include "plugins/vinyl/timecode/TimecodeSpeedTracker.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Timecode {

namespace {

// Keeps the logarithm finite on silence: 1e-16 reads as -160 dB.
constexpr double kLevelFloor = 1e-16;
constexpr double kSilentQuality = 0.005;
// Frames after a reset that a tracker without warm-up pretends to have seen already.
constexpr int32_t kFramesSeenWithoutWarmUp = 7;

} // namespace

// Both stage counts are read back from the decimator, which is declared first and so already
// built.
TimecodeSpeedTracker::TimecodeSpeedTracker(double nominalRate, int32_t hop, int32_t maxStages, bool warmUp,
                                           double carrierRatio)
    : decimator_(maxStages), levelMedian_(std::make_unique<RunningMedian5Real>()), hop_(hop),
      stages_(decimator_.stages()), carrierRatio_(carrierRatio), nominalRate_(nominalRate),
      maxStages_(decimator_.stages()), warmUp_(warmUp)
{
    reset();
}

void TimecodeSpeedTracker::configure(int32_t stages, int32_t hop, int32_t medianLength, bool delayed)
{
    if (stages < 0 || stages > maxStages_)
        return;
    ready_ = false;
    stages_ = stages;
    decimator_.setStages(stages);
    hop_ = hop;
    detector_.setMedianLength(medianLength);
    detector_.setDelayed(delayed);
    if (medianLength == 3)
        levelMedian_ = std::make_unique<RunningMedian3Real>();
    else if (medianLength == 5)
        levelMedian_ = std::make_unique<RunningMedian5Real>();
    ready_ = true;
}

void TimecodeSpeedTracker::setHighpassFloor(float gain) noexcept
{
    highpassLeft_.setLowGain(gain);
    highpassRight_.setLowGain(gain);
}

void TimecodeSpeedTracker::setHighpassCutoff(double hz) noexcept
{
    // The filters run behind the decimator, so each stage halves their rate: 44100 / 2 = 22050 Hz
    // with one. The right filter takes the left one's coefficient, because unequal filtering would
    // distort the complex signal the two channels form.
    highpassLeft_.setCutoff(hz, nominalRate_ / double(1 << stages_));
    highpassRight_.setCoefficient(highpassLeft_.coefficient());
}

void TimecodeSpeedTracker::reset() noexcept
{
    ready_ = false;
    lastBin_ = 0;
    decimator_.reset();
    detector_.reset();
    if (!warmUp_)
        detector_.setFramesSeen(kFramesSeenWithoutWarmUp);
    levelMedian_->reset();
    highpassLeft_.setState(0.0f);
    highpassRight_.setState(0.0f);
    ready_ = true;
}

void TimecodeSpeedTracker::process(float* left, float* right, int32_t frameCount, double* speeds,
                                   double* qualities, int32_t* spreads, int32_t* resultCount,
                                   double actualRate) noexcept
{
    if (!ready_) {
        *resultCount = 0;
        return;
    }
    // Corrects for bins measured at another rate than the nominal one: at 48000 Hz the factor is
    // about 1.088.
    const double rateFactor = actualRate / nominalRate_;
    int32_t remaining = 0;
    decimator_.process(left, right, left, right, frameCount, &remaining);
    highpassLeft_.process(left, left, remaining);
    highpassRight_.process(right, right, remaining);

    int32_t results = 0;
    int32_t position = 0;
    while (position < remaining) {
        int32_t consumed = 0;
        int32_t capacity = frameSize_;
        double speed = 0.0;
        double level = 0.0;
        double peak = 0.0;
        int32_t bin = 0;
        int32_t spread = 0;
        detector_.process(left + position, right + position, remaining - position, &consumed, &capacity, hop_,
                          &speed, &level, &peak, true, &bin, &spread);
        position += consumed;
        // A pass that completed no frame yields no result.
        if (capacity == 0)
            continue;
        lastBin_ = bin;
        double smoothedLevel = 0.0;
        levelMedian_->process(&level, &smoothedLevel, nullptr, 1);
        smoothedLevel = std::max(smoothedLevel, kLevelFloor);
        double x = 10.0 * std::log10(smoothedLevel) - thresholdDb_;
        // Quality climbs ten times as steeply above the threshold as it falls below. With
        // threshold -30 and slope 2, a level of -31 dB gives atan(-2) / pi + 0.5, about 0.15,
        // while -29 dB gives atan(20) / pi + 0.5, about 0.98.
        if (x > 0.0)
            x *= 10.0;
        const double quality = std::min(arctan_.evaluate(x * qualitySlope_) * inversePi_ + 0.5, 1.0);
        // With the same settings this happens below about -62 dB; the peak of near silence then
        // reads as standstill, not as a random speed.
        if (quality < kSilentQuality)
            speed = 0.0;
        speeds[results] = rateFactor * carrierRatio_ * speed;
        qualities[results] = quality;
        spreads[results] = spread;
        ++results;
    }
    *resultCount = results;
}

} // namespace Zelvora::Timecode
