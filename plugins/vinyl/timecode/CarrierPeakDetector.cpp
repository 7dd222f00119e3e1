/*
 * Measures a stereo carrier's frequency in signed, fractional FFT bins. Samples collect in the
 * framer's rings until a hop is complete; the frame is then transformed, its strongest bin found
 * by power, and that bin passed through a running median. The complex values around the chosen bin
 * give the fractional offset. In delayed mode that offset is read from an earlier spectrum, the
 * one at the centre of the median, so the history must be shifted after each frame has been
 * analysed.
 */
#include "plugins/vinyl/timecode/CarrierPeakDetector.h"

#include "foundation/ZvAlignedAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Zelvora::Timecode {

// ---- SpectrumFramer ----

SpectrumFramer::SpectrumFramer()
{
    // Two floats per bin, aligned so that Fft256 can transform the buffer directly and skip its
    // copy.
    complexFrame_ = static_cast<float*>(ZvAlignedAlloc(2 * kFrameSize * sizeof(float)));
    if (!complexFrame_)
        throw std::bad_alloc();
}

SpectrumFramer::~SpectrumFramer()
{
    ZvAlignedFree(complexFrame_);
}

void SpectrumFramer::reset() noexcept
{
    writeIndex_ = 0;
    sinceLastFrame_ = 0;
    std::fill(ringLeft_, ringLeft_ + kFrameSize, 0.0f);
    std::fill(ringRight_, ringRight_ + kFrameSize, 0.0f);
}

void SpectrumFramer::transform() noexcept
{
    // writeIndex is the oldest sample.
    for (int32_t i = 0; i < kFrameSize; ++i) {
        // The mask wraps because the frame size is a power of two: index 250 plus 10 gives 4.
        const int32_t at = (writeIndex_ + i) & (kFrameSize - 1);
        complexFrame_[2 * i] = ringLeft_[at];
        complexFrame_[2 * i + 1] = ringRight_[at];
    }
    fft_.forward(complexFrame_);
}

void SpectrumFramer::feed(const float* left, const float* right, float* re, float* im, int32_t* consumed,
                          int32_t* capacity, int32_t hop, bool transformFrames) noexcept
{
    // On entry *consumed is the number of samples offered. It keeps that value when no hop
    // completes, as all of them are then in the rings.
    const int32_t available = *consumed;
    for (int32_t i = 0; i < available; ++i) {
        ringLeft_[writeIndex_] = left[i];
        ringRight_[writeIndex_] = right[i];
        writeIndex_ = (writeIndex_ + 1) & (kFrameSize - 1);
        // The count carries over between calls: with hop 64 and blocks of 40, the first call
        // completes no frame and the second stops after 24 samples.
        if (++sinceLastFrame_ < hop)
            continue;
        sinceLastFrame_ = 0;
        const int32_t bins = std::min(kFrameSize, *capacity);
        // Without the transform re and im keep their old contents, though the bin count is still
        // reported.
        if (transformFrames) {
            transform();
            for (int32_t k = 0; k < bins; ++k) {
                re[k] = complexFrame_[2 * k];
                im[k] = complexFrame_[2 * k + 1];
            }
        }
        *consumed = i + 1;
        *capacity = bins;
        return;
    }
    *capacity = 0;
}

// ---- PeakInterpolator ----

std::complex<double> PeakInterpolator::complexDivide(std::complex<double> a, std::complex<double> b) const noexcept
{
    // Multiplies by the conjugate of b and divides by its squared magnitude. A zero b gives a
    // non-finite result, which process later turns into offset 0.
    const double ac = a.real() * b.real();
    const double bd = a.imag() * b.imag();
    const double bc = a.imag() * b.real();
    const double ad = a.real() * b.imag();
    const double norm = b.real() * b.real() + b.imag() * b.imag();
    return {(ac + bd) / norm, (bc - ad) / norm};
}

// Each neighbour gives its own estimate of the offset, g from below and h from above. For a pure
// tone 0.25 bins above the peak bin the ratios are about 0.2 and -1/3, so g = 0.2 / 0.8 and h =
// (1/3) / (4/3), both 0.25. Noise makes them differ; d picks h only when both are positive.
void PeakInterpolator::shape(std::complex<double> peak, std::complex<double> below, std::complex<double> above,
                             double* g, double* h, double* s, double* d) const noexcept
{
    const double r1 = complexDivide(below, peak).real();
    const double r2 = complexDivide(above, peak).real();
    *g = r1 / (1.0 - r1);
    *h = -r2 / (1.0 - r2);
    *d = (*g > 0.0 && *h > 0.0) ? *h : *g;
    *s = *d * *d;
}

double PeakInterpolator::estimateA(std::complex<double> peak, std::complex<double> below,
                                   std::complex<double> above) const noexcept
{
    double g, h, s, d;
    shape(peak, below, above, &g, &h, &s, &d);
    // Weights the correction with d, where estimate uses the mean of g and h. Both corrections
    // vanish when g equals h.
    return (g + h) / 2.0 + d * (h - g) * (3.0 * s + 2.0) / (3.0 * s * s + 6.0 * s + 1.0);
}

double PeakInterpolator::estimateB(std::complex<double> peak, std::complex<double> below,
                                   std::complex<double> above) const noexcept
{
    double g, h, s, d;
    shape(peak, below, above, &g, &h, &s, &d);
    return (g + h) / 2.0;
}

double PeakInterpolator::estimate(std::complex<double> peak, std::complex<double> below,
                                  std::complex<double> above) const noexcept
{
    double g, h, s, d;
    shape(peak, below, above, &g, &h, &s, &d);
    return ((g + h) + (h * h - g * g) * (3.0 * s + 2.0) / (3.0 * s * s + 6.0 * s + 1.0)) / 2.0;
}

// ---- CarrierPeakDetector ----

CarrierPeakDetector::CarrierPeakDetector() : binMedian_(std::make_unique<RunningMedian5>()) {}

// Even for an unchanged length the median is replaced and loses its history. This allocates, so
// keep it off the audio thread.
void CarrierPeakDetector::setMedianLength(int32_t length)
{
    if (length == 3)
        binMedian_ = std::make_unique<RunningMedian3>();
    else if (length == 5)
        binMedian_ = std::make_unique<RunningMedian5>();
}

void CarrierPeakDetector::resetBinMedian() noexcept
{
    binMedian_->reset();
}

void CarrierPeakDetector::reset() noexcept
{
    std::fill(std::begin(frameRe_), std::end(frameRe_), 0.0f);
    std::fill(std::begin(frameIm_), std::end(frameIm_), 0.0f);
    std::fill(std::begin(previousRe_), std::end(previousRe_), 0.0f);
    std::fill(std::begin(previousIm_), std::end(previousIm_), 0.0f);
    std::fill(std::begin(olderRe_), std::end(olderRe_), 0.0f);
    std::fill(std::begin(olderIm_), std::end(olderIm_), 0.0f);
    framer_.reset();
    framesSeen_ = 0;
    if (delayed_)
        binMedian_->reset();
}

void CarrierPeakDetector::shiftHistory() noexcept
{
    // The older frame must be saved first, before the previous one is overwritten.
    std::memcpy(olderRe_, previousRe_, sizeof olderRe_);
    std::memcpy(olderIm_, previousIm_, sizeof olderIm_);
    std::memcpy(previousRe_, frameRe_, sizeof previousRe_);
    std::memcpy(previousIm_, frameIm_, sizeof previousIm_);
}

void CarrierPeakDetector::process(const float* left, const float* right, int32_t count, int32_t* consumed,
                                  int32_t* capacityAndResult, int32_t hop, double* speed, double* level,
                                  double* peak, bool transformFrames, int32_t* bin, int32_t* spread) noexcept
{
    *consumed = count;
    framer_.feed(left, right, frameRe_, frameIm_, consumed, capacityAndResult, hop, transformFrames);
    // Either the input ended before the hop did, or the caller offered room for fewer than 256
    // bins. The capacity is overwritten here, so the caller must set it again before each call.
    if (*capacityAndResult < frameSize_) {
        *capacityAndResult = 0;
        return;
    }
    // The first frames after a reset hold the zeroed rings: report nothing from them.
    if (framesSeen_ <= 4) {
        ++framesSeen_;
        *bin = 0;
        *speed = 0.0;
        *level = 0.0;
        *peak = 0.0;
        *spread = 0;
        // The history fills during these five frames too, so the first delayed estimate reads real
        // spectra.
        if (delayed_)
            shiftHistory();
        return;
    }

    // By Parseval the 256 powers add up to 256 times the frame's summed squares, so dividing by
    // 256 squared gives the mean square. A constant 0.5 on both channels gives 0.5.
    double sum = 0.0;
    int32_t peakBin = 0;
    for (int32_t k = 0; k < frameSize_; ++k) {
        power_[k] = frameRe_[k] * frameRe_[k] + frameIm_[k] * frameIm_[k];
        sum += power_[k];
        // The strict comparison keeps the lowest bin on a tie, so silence gives bin 0.
        if (power_[k] > power_[peakBin])
            peakBin = k;
    }
    *level = sum * inverseFrameSizeSquared_;
    *peak = power_[peakBin] * inverseFrameSizeSquared_;

    // Signed bins keep slow forward and backward motion adjacent for the median: 255 becomes -1,
    // next to 0. Bin 128 stays positive.
    int32_t signedBin = peakBin > 128 ? peakBin - 256 : peakBin;
    int32_t median = 0;
    binMedian_->process(&signedBin, &median, spread, 1);
    if (delayed_)
        signedBin = median;
    int32_t k = signedBin < 0 ? signedBin + 256 : signedBin;

    const float* re = frameRe_;
    const float* im = frameIm_;
    if (delayed_) {
        // A median of 3 is centred one frame back and a median of 5 two frames back; the offset
        // must come from that same frame.
        const bool shortMedian = binMedian_->length() == 3;
        re = shortMedian ? previousRe_ : olderRe_;
        im = shortMedian ? previousIm_ : olderIm_;
    }
    // Neighbours wrap around the spectrum: below bin 0 lies 255.
    const int32_t below = (k + 255) & 255;
    const int32_t above = (k + 1) & 255;
    double delta = interpolator_.estimate({re[k], im[k]}, {re[below], im[below]}, {re[above], im[above]});
    // A silent frame divides zero by zero; call that no offset.
    delta = std::isfinite(delta) ? std::clamp(delta, -0.5, 0.5) : 0.0;
    // Each branch yields the signed bin plus delta: k = 250 with delta 0.25 gives -5.75.
    if (k == 0)
        *speed = delta;
    else if (k <= 128)
        *speed = k + delta;
    else if (k < 255)
        *speed = k - 256 + delta;
    else
        *speed = delta - 1.0;
    *bin = k;
    if (delayed_)
        shiftHistory();
}

} // namespace Zelvora::Timecode
