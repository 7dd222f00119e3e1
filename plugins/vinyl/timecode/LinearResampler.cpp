/*
 * Resamples stereo by linear interpolation between the two latest input samples. The phase is the
 * position between them: each output adds step to it, and each whole unit shifts in one more input
 * sample. Samples and phase last between calls, so the stream continues across blocks.
 */
#include "plugins/vinyl/timecode/LinearResampler.h"

#include <cmath>

namespace Zelvora::Timecode {

void LinearResampler::reset() noexcept
{
    previousLeft_ = currentLeft_ = previousRight_ = currentRight_ = 0.0f;
    phase_ = 0.0f;
}

int32_t LinearResampler::outputCountFor(int32_t n, double step) const noexcept
{
    return int32_t(std::floor(double(n) * step + phase_));
}

int32_t LinearResampler::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 int32_t* inCount, int32_t* outCapacity, double step) noexcept
{
    const int32_t available = *inCount;
    const int32_t capacity = *outCapacity;
    int32_t consumed = 0;
    int32_t produced = 0;
    auto shiftIn = [&] {
        previousLeft_ = currentLeft_;
        previousRight_ = currentRight_;
        currentLeft_ = inLeft[consumed];
        currentRight_ = inRight[consumed];
        ++consumed;
        phase_ -= 1.0f;
    };
    // Settles what the last call left over: a phase of 2.5 takes two samples before the first
    // output.
    while (phase_ >= 1.0f && consumed < available)
        shiftIn();
    if (phase_ <= 1.0f) {
        while (produced < capacity && phase_ <= 1.0f && consumed <= available) {
            // Phase 0 gives the previous sample, so after a reset with step 1 the third output is
            // the first input.
            outLeft[produced] = previousLeft_ + (currentLeft_ - previousLeft_) * phase_;
            outRight[produced] = previousRight_ + (currentRight_ - previousRight_) * phase_;
            ++produced;
            phase_ = float(phase_ + step);
            while (phase_ >= 1.0f && consumed < available)
                shiftIn();
            if (phase_ >= 1.0f)
                break;  // the input is used up; the next call continues from here
        }
    }
    *inCount = consumed;
    *outCapacity = produced;
    return 0;
}

} // namespace Zelvora::Timecode
