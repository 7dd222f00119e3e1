// ZvFilterSection: one first- or second-order recursive filter section, designed from an
// analog prototype by the bilinear transform, with per-channel history carried between blocks.
// Owned by a filter band (three each); designed and run on the band owner's thread, which may
// be the audio thread (design and processing allocate nothing).
#pragma once

#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Dsp {

// The section kinds, as the band's kind numbers name them.
enum ZvFilterKind : int32_t
{
    kZvFilterLowPass = 1,
    kZvFilterLowPassShelved = 2,   // levels off at -20 dB
    kZvFilterHighPass = 3,
    kZvFilterHighPassShelved = 4,  // levels off at -20 dB
    kZvFilterBandPass = 5,         // 0 dB at the centre
    kZvFilterNotch = 6,
    kZvFilterPeaking = 7,
    kZvFilterAllPass = 8,
    kZvFilterHighShelf = 9,
    kZvFilterLowShelf = 10,
    kZvFilterTilt = 11,
};

class ZvFilterSection : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFilterSection", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // A bare section (no history, all coefficients 0), count 1.
    static ZvFilterSection* alloc();
    ~ZvFilterSection() override;

    // Takes rate and channel count from `format` and allocates one history block per buffer
    // of its buffer list (one per channel when non-interleaved, else one for all channels).
    // Fails (releases itself, answers null) when the memory cannot be had. Set-up thread.
    virtual ZvFilterSection* initWithFormat(const Audio::ZvStreamDescription& format) noexcept;

    static ZvObjectPtr<ZvFilterSection> sectionWithFormat(const Audio::ZvStreamDescription& format);

    // Computes the coefficients for `kind` (ZvFilterKind), `gain` in dB, `frequency` in Hz and
    // `damping` (1/Q). Only the low- and high-pass kinds have a first-order form. False, with
    // the coefficients unchanged, for an unknown kind; false for a degenerate or unstable
    // result (see applyBilinear). The history survives a new design.
    bool design(int32_t kind, float gain, float frequency, float damping, bool firstOrder) noexcept;

    // Turns an analog prototype N(s)/D(s) (coefficients of s^0, s^1, s^2) into b0..b2 and a1, a2
    // with s = (1 - 1/z) / (1 + 1/z). False when both polynomials are zero, when a0 is 0 or a
    // coefficient is not finite, or when |a1| or |a2| exceeds 2.001 (what was computed up to that
    // point stays in `b` and `a`); pole coefficients between 2 and 2.001 are clamped to 2.
    bool applyBilinear(const float numerator[3], const float denominator[3], float b[3],
                       float a[2]) noexcept;

    // Filters the `channels` interleaved channels that the band put into work buffer
    // `workPair[pingPong]` (after two history frames) into `workPair[1 - pingPong]`, using and
    // then updating history block `bufferIndex`. `frames` at most 8192; `channels` at most the
    // block's channel count. Audio thread safe.
    void processChannels(uint32_t bufferIndex, float* const workPair[2], uint32_t frames,
                         uint32_t channels, uint32_t pingPong) noexcept;

    // Zeroes every history block. Audio thread safe.
    void reset() noexcept;

    // b0, b1, b2, a1, a2 as the difference equation uses them.
    const float* coefficients() const noexcept { return coefficients_; }
    uint32_t sampleRate() const noexcept { return sampleRate_; }
    int32_t historyCount() const noexcept { return historyCount_; }
    int32_t channelsPerBlock() const noexcept { return channelsPerBlock_; }
    int32_t channels() const noexcept { return channels_; }

protected:
    ZvFilterSection() = default;

private:
    void freeHistories() noexcept;

    float coefficients_[5] = {};
    // historyCount_ blocks of channelsPerBlock_ channels, each (x[-2], x[-1], y[-2], y[-1]).
    float** histories_ = nullptr;
    int32_t historyCount_ = 0;
    int32_t channelsPerBlock_ = 0;
    int32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
};

} // namespace Zelvora::Dsp
