// ZvFilter: a chain of filter bands run in order over a buffer list, in place or pulling its
// input from its delegate. Owned by an engine unit or an analyser; set up and run on the
// owner's thread (the audio thread for the DJ filter, the scanner thread for the analysers).
// Processing allocates nothing, handles at most 8192 frames per call and runs on the
// process-wide vector maths, so initializeAccelerate must have run before the first block.
#pragma once

#include "audio/dsp/ZvDsp.h"
#include "audio/dsp/ZvFilterBand.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvArray.h"

#include <cstdint>

namespace Zelvora::Dsp {

class ZvFilter : public ZvDsp
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFilter", &ZvDsp::classRecord};
    const CLASSINFO* classInfo() const override;

    static ZvFilter* alloc();

    // Resets every band's section histories. Processing thread.
    void reset() noexcept override;
    // Asks the delegate for min(frames, 8192) frames into the list and filters what came;
    // answers the frames filtered (0 without a delegate). Processing thread.
    uint32_t process(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept override;
    // Runs every band over the first min(frames, 8192) frames of the list; answers that count.
    uint32_t processInPlace(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept override;
    uint32_t latency() const noexcept override;

    // Makes `bandCount` bands for `format` (not yet designed: set each up before use) and
    // resets them. Fails (releases itself, answers null) when a band cannot be made.
    virtual ZvFilter* initWithFormat(const Audio::ZvStreamDescription& format, uint32_t bandCount) noexcept;

    // Runs bands first .. end-1 in order over min(frames, 8192) frames and answers that count.
    // `end` is cut to the band count. Processing thread.
    uint32_t processBands(uint32_t frames, Audio::ZvBufferList* bufferList, uint32_t first,
                          uint32_t end) noexcept;

    static ZvObjectPtr<ZvFilter> filterWithSampleRate(const Audio::ZvStreamDescription& format,
                                                      uint32_t bandCount);

    // Band `index`, not retained; null past the last band.
    ZvFilterBand* band(uint32_t index) const noexcept;
    uint32_t bandCount() const noexcept { return bands_ ? bands_->count() : 0; }

protected:
    ZvFilter() = default;

private:
    ZvObjectPtr<ZvMutableArray> bands_;
};

} // namespace Zelvora::Dsp
