// SampleRateConverter / LinearResampler: stereo rate conversion by linear interpolation; the
// absolute decoder brings the signal back to nominal speed with it. Owned by the decoder;
// process runs on the audio thread without allocation.
//
//     LinearResampler resampler;
//     int in = n, out = capacity;
//     resampler.process(l, r, outL, outR, &in, &out, 1.0 / speed);
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

class SampleRateConverter
{
public:
    virtual ~SampleRateConverter() = default;
    // On entry *inCount is the input available and *outCapacity the room for output; on
    // return they hold the input consumed and the output produced. `step` is input samples
    // per output sample. Answers 0.
    virtual int32_t process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                            int32_t* inCount, int32_t* outCapacity, double step) noexcept = 0;
    virtual int32_t historyLength() const noexcept { return 0; }
    virtual void reset() noexcept {}
    virtual void setPhase(double phase) noexcept {}
    virtual double phase() const noexcept { return 0.0; }
    virtual int32_t outputCountFor(int32_t n, double step) const noexcept { return 0; }
};

class LinearResampler : public SampleRateConverter
{
public:
    int32_t process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                    int32_t* inCount, int32_t* outCapacity, double step) noexcept override;
    int32_t historyLength() const noexcept override { return 2; }
    void reset() noexcept override;
    void setPhase(double phase) noexcept override { phase_ = float(phase); }
    double phase() const noexcept override { return phase_; }
    // floor(n * step + phase).
    int32_t outputCountFor(int32_t n, double step) const noexcept override;

private:
    float previousLeft_ = 0.0f;
    float currentLeft_ = 0.0f;
    float previousRight_ = 0.0f;
    float currentRight_ = 0.0f;
    float phase_ = 0.0f;  // position between the previous and the current sample
};

} // namespace Zelvora::Timecode
