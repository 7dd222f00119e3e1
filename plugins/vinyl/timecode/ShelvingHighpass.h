// ShelvingHighpass: a first-order shelving filter that scales everything below its corner by
// `lowGain` and passes the rest; the speed tracker removes rumble with it (low gain 0.0001,
// -80 dB). Owned by the tracker; process runs on the audio thread, may work in place.
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

class ShelvingHighpass
{
public:
    // Corner 100 Hz at 44100 Hz, low gain 1, state 0.
    explicit ShelvingHighpass(bool invert);
    virtual ~ShelvingHighpass() = default;

    virtual void process(const float* in, float* out, int32_t count) noexcept;
    virtual void setCutoff(double hz, double rate) noexcept;
    virtual void setLowGain(float gain) noexcept { lowGain_ = gain; }
    virtual float lowGain() const noexcept { return lowGain_; }
    virtual void setState(float state) noexcept { state_ = state; }
    virtual float state() const noexcept { return state_; }
    virtual float coefficient() const noexcept { return coefficient_; }
    virtual void setCoefficient(float coefficient) noexcept { coefficient_ = coefficient; }

private:
    float coefficient_ = 0.0f;
    float lowGain_ = 1.0f;
    float state_ = 0.0f;
    bool invert_ = false;
};

} // namespace Zelvora::Timecode
