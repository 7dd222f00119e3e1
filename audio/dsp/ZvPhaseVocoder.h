// The region record and the Bark scale of the phase vocoder's spectral steps. The steps
// themselves are operations of ZvFourier (ZvPhaseVocoder.cpp); these are plain values that
// belong to whichever ZvFourier holds them, used on that object's one processing thread.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Zelvora::Dsp {

// One region of bins around a spectral peak. In a ZvFourier's peak list the records run in
// ascending bin order and a `peak` of -1 ends the list; the same array doubles as a per-bin
// table whose element p holds, in `frequency`, the estimated frequency of the peak at bin p.
struct ZvSpectralRegion
{
    int16_t start;    // first bin of the region
    int16_t peak;     // the peak bin; -1 ends a peak list
    int16_t end;      // last bin of the region
    float frequency;  // Hz
};

static_assert(sizeof(ZvSpectralRegion) == 12);
static_assert(std::is_trivially_copyable_v<ZvSpectralRegion>);

// The Bark value of `hertz` in single precision, with the scale's ends stretched (below 2 and
// above 20.1 Bark) so that peaks at the edges of hearing mask each other less. Anything below
// 20 Hz answers 0.01.
float barkValue(float hertz) noexcept;

// angles[i] = the angle of (re[i], im[i]) in [-pi, pi], as atan2(im, re) gives it to within
// about two units in the last place (exactly atan2's answer for zeros, infinities and NaN).
// Four at a time where the processor allows, with the same value on every path.
void phaseAngles(const float* re, const float* im, float* angles, uint32_t count) noexcept;

} // namespace Zelvora::Dsp
