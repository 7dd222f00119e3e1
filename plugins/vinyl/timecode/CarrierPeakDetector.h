// CarrierPeakDetector and its parts: the spectral side of the speed tracker. SpectrumFramer
// cuts the complex signal (left real, right imaginary) into 256-sample frames every `hop`
// samples and transforms them; PeakInterpolator refines a peak bin from its complex
// neighbours; CarrierPeakDetector finds the carrier's bin, its spread over the last frames and
// the frame's level. Owned by the tracker; made off the audio thread, run on it.
#pragma once

#include "plugins/vinyl/timecode/Fft256.h"
#include "plugins/vinyl/timecode/RunningMedian.h"

#include <complex>
#include <cstdint>
#include <memory>

namespace Zelvora::Timecode {

class SpectrumFramer
{
public:
    static constexpr int32_t kFrameSize = 256;

    SpectrumFramer();
    virtual ~SpectrumFramer();

    // Takes samples one at a time into the rings; when `hop` samples have arrived since the
    // last frame, transforms the last 256 (oldest first, no window), copies min(256, *capacity)
    // bins to re/im and stops after that sample. *consumed gets the samples taken and
    // *capacity the bins written (0 when the input ended first).
    virtual void feed(const float* left, const float* right, float* re, float* im, int32_t* consumed,
                      int32_t* capacity, int32_t hop, bool transformFrames) noexcept;
    virtual void reset() noexcept;
    virtual int32_t counter() const noexcept { return sinceLastFrame_; }
    virtual void setCounter(int32_t counter) noexcept { sinceLastFrame_ = counter; }
    virtual void transform() noexcept;

private:
    int32_t writeIndex_ = 0;
    int32_t sinceLastFrame_ = 0;
    float ringLeft_[kFrameSize] = {};
    float ringRight_[kFrameSize] = {};
    float* complexFrame_ = nullptr;  // 256 interleaved complex, 32-byte aligned
    Fft256 fft_;
};

class PeakInterpolator
{
public:
    virtual ~PeakInterpolator() = default;
    virtual double estimateA(std::complex<double> peak, std::complex<double> below,
                             std::complex<double> above) const noexcept;
    virtual double estimateB(std::complex<double> peak, std::complex<double> below,
                             std::complex<double> above) const noexcept;
    // The fractional offset of the true peak from the bin of `peak`, from the complex values of
    // the bin and its two neighbours.
    virtual double estimate(std::complex<double> peak, std::complex<double> below,
                            std::complex<double> above) const noexcept;
    virtual std::complex<double> complexDivide(std::complex<double> a, std::complex<double> b) const noexcept;

private:
    void shape(std::complex<double> peak, std::complex<double> below, std::complex<double> above, double* g,
               double* h, double* s, double* d) const noexcept;
};

class CarrierPeakDetector
{
public:
    static constexpr int32_t kFrameSize = 256;

    CarrierPeakDetector();
    virtual ~CarrierPeakDetector() = default;

    // Feeds samples from left/right; *consumed gets how many were taken. When a frame
    // completed, *capacityAndResult is non-zero and speed (in bins, signed), level (mean
    // square of both channels), peak, bin and spread hold its results; else 0.
    virtual void process(const float* left, const float* right, int32_t count, int32_t* consumed,
                         int32_t* capacityAndResult, int32_t hop, double* speed, double* level, double* peak,
                         bool transformFrames, int32_t* bin, int32_t* spread) noexcept;
    virtual void reset() noexcept;
    virtual void resetBinMedian() noexcept;
    // 3 or 5; other values keep the current median.
    virtual void setMedianLength(int32_t length);
    virtual void setFramesSeen(int32_t frames) noexcept { framesSeen_ = frames; }
    virtual void setDelayed(bool delayed) noexcept { delayed_ = delayed; }
    int32_t medianLength() const noexcept { return binMedian_->length(); }

private:
    void shiftHistory() noexcept;

    float power_[kFrameSize] = {};
    float inverseFrameSizeSquared_ = 1.0f / 65536.0f;
    float frameRe_[kFrameSize] = {};
    float frameIm_[kFrameSize] = {};
    float previousRe_[kFrameSize] = {};
    float previousIm_[kFrameSize] = {};
    float olderRe_[kFrameSize] = {};
    float olderIm_[kFrameSize] = {};
    SpectrumFramer framer_;
    PeakInterpolator interpolator_;
    std::unique_ptr<RunningMedian<int32_t>> binMedian_;
    int32_t frameSize_ = kFrameSize;
    int32_t framesSeen_ = 0;
    bool delayed_ = true;
};

} // namespace Zelvora::Timecode
