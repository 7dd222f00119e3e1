// ZvDjFilterBank: the filters of one DJ filter unit for one sample rate, two sets of a
// single-band and a three-band filter so that one set can fade in while the other plays.
// Made and freed by ZvAudioUnitDjFilter on a controlling thread; once published to the audio
// thread only that thread designs and runs its filters.
#pragma once

#include "audio/dsp/ZvFilter.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>
#include <memory>

namespace Zelvora::AudioUnit {

class ZvDjFilterBank
{
public:
    // One set: the single-band filter of modes 1 to 6 and the three-band filter of mode 7.
    struct FilterSet
    {
        ZvObjectPtr<Dsp::ZvFilter> single;
        ZvObjectPtr<Dsp::ZvFilter> triple;
    };

    // Four undesigned filters for `format` (its rate must not be 0). Null when a filter cannot
    // be made. `generation` tells the audio thread that a bank is new to it. Not on the audio
    // thread.
    static std::unique_ptr<ZvDjFilterBank> bankWithFormat(const Audio::ZvStreamDescription& format,
                                                          uint64_t generation);

    ZvDjFilterBank(const ZvDjFilterBank&) = delete;
    ZvDjFilterBank& operator=(const ZvDjFilterBank&) = delete;
    ~ZvDjFilterBank() = default;

    // Set 0 or 1 (any other index is taken modulo 2). Audio thread once published.
    FilterSet& set(uint32_t index) noexcept { return sets_[index & 1]; }
    uint32_t sampleRate() const noexcept { return sampleRate_; }
    double secondsPerFrame() const noexcept { return secondsPerFrame_; }
    uint64_t generation() const noexcept { return generation_; }

private:
    ZvDjFilterBank() = default;

    FilterSet sets_[2];
    uint32_t sampleRate_ = 0;
    double secondsPerFrame_ = 0.0;
    uint64_t generation_ = 0;
};

} // namespace Zelvora::AudioUnit
