// TimecodeSpeedTracker: measures how fast and which way the timecode carrier turns. The
// stereo input is one complex signal (left real, right imaginary), so the carrier is a single
// spectral line whose signed bin gives speed and direction; every 32 input samples it yields
// a speed, a quality (0 to 1, from the signal level) and the spread of the peak bin over the
// last frames. Owned by the timecode engine; configured on the GUI thread, process runs on the
// audio thread without allocation.
#pragma once

#include "plugins/vinyl/timecode/CarrierPeakDetector.h"
#include "plugins/vinyl/timecode/FastArctan.h"
#include "plugins/vinyl/timecode/HalfbandDecimator.h"
#include "plugins/vinyl/timecode/RunningMedian.h"
#include "plugins/vinyl/timecode/ShelvingHighpass.h"

#include <cstdint>
#include <memory>

namespace Zelvora::Timecode {

class TimecodeSpeedTracker
{
public:
    // `warmUp` false lets the first frames after a reset report at once instead of zeros.
    TimecodeSpeedTracker(double nominalRate, int32_t hop, int32_t maxStages, bool warmUp, double carrierRatio);
    virtual ~TimecodeSpeedTracker() = default;
    TimecodeSpeedTracker(const TimecodeSpeedTracker&) = delete;
    TimecodeSpeedTracker& operator=(const TimecodeSpeedTracker&) = delete;

    // Works in place on both buffers; one entry per completed frame goes into speeds,
    // qualities and spreads, and their number into *resultCount (0 while not ready). The
    // arrays need room for frameCount / 32 + 1 entries. Audio thread.
    virtual void process(float* left, float* right, int32_t frameCount, double* speeds, double* qualities,
                         int32_t* spreads, int32_t* resultCount, double actualRate) noexcept;
    virtual void setQualitySlope(double slope) noexcept { qualitySlope_ = slope; }
    virtual void setThresholdDb(double dB) noexcept { thresholdDb_ = dB; }
    // Gain of both highpass filters' band below the corner.
    virtual void setHighpassFloor(float gain) noexcept;
    virtual void setHighpassCutoff(double hz) noexcept;
    virtual void reset() noexcept;
    virtual int32_t hop() const noexcept { return hop_; }
    virtual void setHop(int32_t hop) noexcept { hop_ = hop; }
    virtual int32_t stages() const noexcept { return stages_; }
    // Ignored unless 0 <= stages <= maxStages; medianLength 3 or 5 (others keep the current
    // medians). Not on the audio thread: it may replace the medians.
    virtual void configure(int32_t stages, int32_t hop, int32_t medianLength, bool delayed);
    virtual int32_t lastBinValue() const noexcept { return lastBin_; }
    virtual void setLastBin(int32_t bin) noexcept { lastBin_ = bin; }
    virtual double carrierRatio() const noexcept { return carrierRatio_; }
    virtual void setCarrierRatio(double ratio) noexcept { carrierRatio_ = ratio; }

    double thresholdDb() const noexcept { return thresholdDb_; }
    double qualitySlope() const noexcept { return qualitySlope_; }
    int32_t levelMedianLength() const noexcept { return levelMedian_->length(); }
    int32_t binMedianLength() const noexcept { return detector_.medianLength(); }
    float highpassCoefficient() const noexcept { return highpassLeft_.coefficient(); }
    float highpassFloor() const noexcept { return highpassLeft_.lowGain(); }

private:
    HalfbandDecimator decimator_;
    CarrierPeakDetector detector_;
    std::unique_ptr<RunningMedian<double>> levelMedian_;
    ShelvingHighpass highpassLeft_{false};
    ShelvingHighpass highpassRight_{false};
    FastArctan arctan_;
    int32_t frameSize_ = 256;
    int32_t hop_ = 32;
    int32_t lastBin_ = 0;
    int32_t stages_ = 1;
    double thresholdDb_ = 0.0;
    double inversePi_ = 0.318309886183791;
    double carrierRatio_ = 0.125;
    double qualitySlope_ = 10.0;
    bool ready_ = false;
    double nominalRate_ = 44100.0;
    int32_t maxStages_ = 1;
    bool warmUp_ = true;
};

} // namespace Zelvora::Timecode
