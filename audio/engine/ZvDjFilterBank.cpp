/*
 * Builds a filter bank in one go, so that a caller gets either four filters with rate and
 * generation set, or null.
 */
#include "audio/engine/ZvDjFilterBank.h"

#include "foundation/ZvFatal.h"

namespace Zelvora::AudioUnit {

std::unique_ptr<ZvDjFilterBank> ZvDjFilterBank::bankWithFormat(const Audio::ZvStreamDescription& format,
                                                               uint64_t generation)
{
    // Keeps 0 out of the division for secondsPerFrame_, which at 48,000 Hz gives about 20.8
    // microseconds.
    if (format.sampleRate == 0)
        return nullptr;
    std::unique_ptr<ZvDjFilterBank> bank(ZvNew("DJ filter bank", [] { return new ZvDjFilterBank; }));
    for (FilterSet& set : bank->sets_) {
        set.single = Dsp::ZvFilter::filterWithSampleRate(format, 1);
        set.triple = Dsp::ZvFilter::filterWithSampleRate(format, 3);
        if (!set.single || !set.triple)
            return nullptr;
    }
    bank->sampleRate_ = format.sampleRate;
    bank->secondsPerFrame_ = 1.0 / static_cast<double>(format.sampleRate);
    bank->generation_ = generation;
    return bank;
}

} // namespace Zelvora::AudioUnit
