// Fft256: the 256-point forward complex transform of the timecode engine (unscaled,
// e^(-2 pi i k n / 256), interleaved complex floats, in place, natural order). All objects
// share one transform plan, made by the first object and destroyed with the last; create and
// destroy objects only where plans may be made (the GUI thread, never the audio thread).
// forward runs on the audio thread: no allocation, no lock.
//
//     Fft256 fft;
//     fft.forward(frame);   // frame: 512 floats, re/im pairs
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

class Fft256
{
public:
    static constexpr int32_t kSize = 256;

    Fft256();
    virtual ~Fft256();
    Fft256(const Fft256&) = delete;
    Fft256& operator=(const Fft256&) = delete;

    // Transforms the 256 complex values at `data` in place. `data` need not be aligned: a
    // misaligned frame is copied through this object's own aligned frame.
    virtual void forward(float* data) noexcept;

    // How many objects share the plan now (for tests of the shared lifetime).
    static int32_t liveCount() noexcept;

private:
    float* frame_ = nullptr;  // 512 floats on a 32-byte boundary
};

} // namespace Zelvora::Timecode
