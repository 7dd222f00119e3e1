/*
 * Runs a chain of bands over one buffer list, each band working on what the one before it left
 * there. The pull path has the delegate fill the caller's list and then joins the in-place path,
 * so both end in the same loop over a range of bands. Building the chain only makes the bands;
 * each still needs its own setup before it shapes the sound.
 */
#include "audio/dsp/ZvFilter.h"

#include <algorithm>

namespace Zelvora::Dsp {

const CLASSINFO* ZvFilter::classInfo() const { return &classRecord; }

ZvFilter* ZvFilter::alloc() { return ZvNew("ZvFilter::alloc", [] { return new ZvFilter; }); }

ZvFilter* ZvFilter::initWithFormat(const Audio::ZvStreamDescription& format, uint32_t bandCount) noexcept
{
    bands_ = ZvMutableArray::arrayWithCapacity(bandCount);
    if (!bands_)
        return ZvFailInit(this);
    for (uint32_t i = 0; i < bandCount; ++i) {
        ZvObjectPtr<ZvFilterBand> band = ZvFilterBand::bandWithFormat(format);
        if (!band)
            return ZvFailInit(this);
        bands_->addObject(band.get());
    }
    reset();
    return this;
}

ZvObjectPtr<ZvFilter> ZvFilter::filterWithSampleRate(const Audio::ZvStreamDescription& format,
                                                     uint32_t bandCount)
{
    return ZvObjectPtr<ZvFilter>::adopt(alloc()->initWithFormat(format, bandCount));
}

ZvFilterBand* ZvFilter::band(uint32_t index) const noexcept
{
    if (!bands_ || index >= bands_->count())
        return nullptr;
    return static_cast<ZvFilterBand*>(bands_->objectAtIndex(index));
}

void ZvFilter::reset() noexcept
{
    for (uint32_t i = 0, n = bandCount(); i < n; ++i)
        band(i)->reset();
}

uint32_t ZvFilter::process(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept
{
    ZvDspDelegate* source = delegate();
    if (!source)
        return 0;
    const uint32_t n = std::min(frames, kZvDspMaxFrames);
    const uint32_t supplied = source->supplyFrames(n, bufferList, this);
    // The delegate's answer is cut to what was asked: a request for 10000 frames asks for 8192 and
    // filters no more than that.
    return processInPlace(std::min(supplied, n), bufferList);
}

uint32_t ZvFilter::processInPlace(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept
{
    return processBands(frames, bufferList, 0, bandCount());
}

uint32_t ZvFilter::latency() const noexcept { return 0; }

uint32_t ZvFilter::processBands(uint32_t frames, Audio::ZvBufferList* bufferList, uint32_t first,
                                uint32_t end) noexcept
{
    const uint32_t n = std::min(frames, kZvDspMaxFrames);
    // An empty range, such as first 2 with two bands, runs nothing but still answers n.
    end = std::min(end, bandCount());
    for (uint32_t i = first; i < end; ++i)
        band(i)->processBuffers(bufferList, n);
    return n;
}

} // namespace Zelvora::Dsp
