// ZvDsp: the base of the sample processors of a render chain (filters, pitch resampler, time
// stretchers, dither). Owned by the component that renders through it and used from one thread
// at a time; the processing operations may run on the audio thread.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvDspDelegate.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Dsp {

// The most frames any filter (and the converter's resampling path) handles in one call; their
// work memory is sized for it when they are made.
inline constexpr uint32_t kZvDspMaxFrames = 8192;

// A processor either pulls its input from its delegate (`process`) or transforms frames that
// are already in a buffer list (`processInPlace`). The base does neither: both answer 0.
// Subclasses add their own `initWithFormat` after these operations.
class ZvDsp : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDsp", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Clears the delegate (which is never retained).
    ~ZvDsp() override;

    // Stores the input source; not retained, so the owner keeps it alive as long as the
    // processor may call it. Set before processing starts, not while another thread processes.
    virtual void setDelegate(ZvDspDelegate* delegate) noexcept;
    // Forgets the signal history. The base has none. Processing thread.
    virtual void reset() noexcept;
    // Produces up to `frames` frames into `bufferList`, pulling input from the delegate; answers
    // the frames produced. The base answers 0. Processing thread: no allocation, no lock.
    virtual uint32_t process(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept;
    // Transforms the first `frames` frames already in `bufferList`; answers the frames done.
    // The base answers 0. Processing thread: no allocation, no lock.
    virtual uint32_t processInPlace(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept;
    // Frames of delay the processor adds; the base adds none.
    virtual uint32_t latency() const noexcept;

    ZvDspDelegate* delegate() const noexcept { return delegate_; }

protected:
    ZvDsp() = default;

private:
    ZvDspDelegate* delegate_ = nullptr;
};

} // namespace Zelvora::Dsp
