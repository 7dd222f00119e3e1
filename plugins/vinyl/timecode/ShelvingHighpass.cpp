#include "plugins/vinyl/timecode/ShelvingHighpass.h"

#include <cmath>

namespace Zelvora::Timecode {

ShelvingHighpass::ShelvingHighpass(bool invert) : invert_(invert)
{
    setCutoff(100.0, 44100.0);
}

void ShelvingHighpass::setCutoff(double hz, double rate) noexcept
{
    const double t = std::tan(3.14159265358979 * hz / rate);
    coefficient_ = float((t - 1.0) / (t + 1.0));
}

void ShelvingHighpass::process(const float* in, float* out, int32_t count) noexcept
{
    // A first-order allpass splits the signal: (x + a)/2 is the band below the corner and
    // (x - a)/2 the band above it.
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i];
        const float v = x - coefficient_ * state_;
        float a = state_ + coefficient_ * v;
        state_ = v;
        if (invert_)
            a = -a;
        out[i] = ((x + a) * lowGain_ + (x - a)) * 0.5f;
    }
}

} // namespace Zelvora::Timecode
