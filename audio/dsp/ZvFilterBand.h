// ZvFilterBand: one band of a filter, a cascade of up to three sections designed together from
// a band description (kind, order, alignment, frequency, gain, width). Owned by a ZvFilter;
// set up and run by the filter's owner on its own thread, which may be the audio thread
// (`setup`, `processBuffers` and `reset` allocate nothing). No lock inside.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvFilterSection.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvObject.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::Dsp {

class ZvFilterBand : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFilterBand", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // The sections a band holds; orders 1-2 run one, 3-4 two, 5-6 three.
    static constexpr uint32_t kSectionCount = 3;

    static ZvFilterBand* alloc();
    // Frees the work buffers and releases the sections.
    ~ZvFilterBand() override;

    // Records the rate, makes the three sections and zeroed work buffers for 8192 frames of
    // `format`. Fails (releases itself, answers null) when memory cannot be had. The sections'
    // histories start at zero. Set-up thread.
    virtual ZvFilterBand* initWithFormat(const Audio::ZvStreamDescription& format) noexcept;

    static ZvObjectPtr<ZvFilterBand> bandWithFormat(const Audio::ZvStreamDescription& format);

    // Designs the band. `order` 1-6; `subType` the alignment (2 is Butterworth for the pass
    // kinds, 4-9 the band-pass rows); `kind` a ZvFilterKind; `frequency` in Hz, kept within
    // [10, rate div 2 - 1000]; `gain` in dB; `width` the damping or bandwidth by kind.
    // A failed design (order, sub-type or kind outside the tables, a degenerate or unstable
    // section) answers false and mutes the band until a later set-up succeeds. Section
    // histories survive. Between blocks on the processing thread; allocates nothing.
    bool setup(int32_t order, int32_t subType, int32_t kind, float frequency, float gain,
               float width) noexcept;

    // Filters the first `frames` frames (at most 8192; more are cut) of every buffer of the
    // list in place. A disabled band leaves them unchanged; a muted one writes silence.
    // Buffers beyond the band's stream description, or with more channels than it has, are
    // left alone. Audio thread safe.
    void processBuffers(Audio::ZvBufferList* bufferList, uint32_t frames) noexcept;

    // Clears the three sections' histories. Audio thread safe.
    void reset() noexcept;

    // The designs behind `setup`, for the pass kinds (1-4) and the band-pass kind (5).
    bool designPassFilter(bool highPass) noexcept;
    bool designBandPass(float* outputGain) noexcept;

    // A cleared band passes its input through untouched. Any thread; read once per block.
    void setEnabled(bool enabled) noexcept { enabled_.store(enabled, std::memory_order_relaxed); }
    bool isEnabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }

    // Section `index` (below kSectionCount), not retained.
    ZvFilterSection* section(uint32_t index) const noexcept;
    uint32_t sampleRate() const noexcept { return sampleRate_; }
    float outputGain() const noexcept { return outputGain_; }
    int32_t order() const noexcept { return order_; }
    int32_t subType() const noexcept { return subType_; }
    int32_t kind() const noexcept { return kind_; }
    float frequency() const noexcept { return frequency_; }
    float gain() const noexcept { return gain_; }
    float width() const noexcept { return width_; }

protected:
    ZvFilterBand() = default;

private:
    void freeWorkBuffers() noexcept;
    uint32_t sectionsToRun() const noexcept;

    ZvObjectPtr<ZvMutableArray> sections_;
    uint32_t sampleRate_ = 0;
    float outputGain_ = 1.0f;
    int32_t order_ = 0;
    int32_t subType_ = 0;
    int32_t kind_ = 0;
    float frequency_ = 0.0f;
    float gain_ = 0.0f;
    float width_ = 0.0f;
    std::atomic<bool> enabled_{true};
    // Buffers 2b and 2b+1 are the ping-pong pair for buffer b of a list: two history frames
    // and then up to 8192 frames of `channelsPerBuffer_` interleaved channels each.
    float** workBuffers_ = nullptr;
    int32_t workBufferCount_ = 0;
    uint32_t channelsPerBuffer_ = 0;
    // Borrowed from `sections_`, so the audio thread reaches them without the array.
    ZvFilterSection* sectionPointers_[kSectionCount] = {};
};

} // namespace Zelvora::Dsp
