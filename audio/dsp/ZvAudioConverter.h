// ZvAudioConverter: turns frames of one stream description into another (sample kind, byte
// order, interleaving, channels, sample rate), pulling its source from a delegate. Owned by the
// soundcard unit, a decode worker or an analyser; one thread at a time, no lock, no allocation.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioConverterDelegate.h"
#include "audio/dsp/ZvDspDelegate.h"
#include "audio/dsp/ZvPitch.h"
#include "audio/dsp/ZvSampleConversion.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvBuffer.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Audio {

// Frames the resampling path converts per step: the size of its resampler output list.
inline constexpr uint32_t kZvConverterResampleFrames = 8192;

class ZvAudioConverter : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioConverter", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    static ZvAudioConverter* alloc();

    // A converter from `source` to `destination`; null when either is not supported (sample
    // size outside 1-4 bytes, unknown bits, no channels) or the resampler cannot be made.
    // The vector maths must be initialised.
    static ZvObjectPtr<ZvAudioConverter> converterWithFormats(const ZvStreamDescription& source,
                                                              const ZvStreamDescription& destination);
    ZvAudioConverter* initWithFormats(const ZvStreamDescription& source,
                                      const ZvStreamDescription& destination) noexcept;

    // The source of the frames; not retained. Set before the first fillBuffers.
    void setDelegate(ZvAudioConverterDelegate* delegate) noexcept;
    ZvAudioConverterDelegate* delegate() const noexcept { return delegate_; }

    // Destination channel k takes source channel map[k] (-1: silence) for the byteCount / 4
    // entries given; a null map or a count of 0 removes the map. Allocates: not on the audio
    // thread while another thread converts.
    void setChannelMap(const int32_t* map, uint32_t byteCount);

    // Fills `outputList` (laid out as the destination) with up to `frames` frames, no more
    // than its buffers hold after `offset` bytes, and answers the frames produced. 0 when the
    // output has no memory, the delegate supplies nothing or a conversion fails. With a rate
    // change the frames are made in steps of at most kZvConverterResampleFrames. Converting
    // thread: no allocation, no lock.
    uint32_t fillBuffers(ZvBufferList* outputList, uint32_t frames, uint32_t offset = 0) noexcept;

    // Forgets the resampler's input (after a seek or a new source). Nothing without a rate change.
    void resetPitch() noexcept;

    // The description frames are converted from: the intermediate float one when the rates
    // differ, else the given source.
    const ZvStreamDescription& sourceFormat() const noexcept { return source_; }
    const ZvStreamDescription& destinationFormat() const noexcept { return destination_; }
    // The resampler between the delegate and the conversion; null when the rates are equal.
    Dsp::ZvPitch* resampler() const noexcept { return resampler_.get(); }

    ~ZvAudioConverter() override;

protected:
    ZvAudioConverter() = default;

private:
    // Feeds the resampler: pulls the client delegate's frames in the given source description
    // and converts them into the resampler's float list.
    class ZvDspPitchDelegate : public Dsp::ZvDspDelegate
    {
    public:
        bool initWithFormat(const ZvStreamDescription& source, ZvAudioConverter* converter) noexcept;
        uint32_t supplyFrames(uint32_t frames, ZvBufferList* bufferList,
                              Dsp::ZvDsp* processor) noexcept override;

        const ZvStreamDescription& intermediateFormat() const noexcept { return intermediate_; }

        ZvAudioConverterDelegate* client = nullptr;

    private:
        ZvAudioConverter* converter_ = nullptr;
        ZvObjectPtr<ZvAudioBuffers> sourceBuffers_;
        ZvStreamDescription source_{};
        ZvStreamDescription intermediate_{};
        ZvSampleConversion conversion_{};
    };

    bool convertInto(ZvBufferList* outputList, uint32_t frame, uint32_t frames) noexcept;

    ZvStreamDescription source_{};
    ZvStreamDescription destination_{};
    ZvAudioConverterDelegate* delegate_ = nullptr;
    ZvSampleConversion conversion_{};
    ZvObjectPtr<ZvAudioBuffers> sourceBuffers_;
    ZvBuffer<int32_t> channelMap_;
    ZvObjectPtr<ZvAudioBuffers> resamplerBuffers_;
    ZvObjectPtr<Dsp::ZvPitch> resampler_;
    ZvDspPitchDelegate pitchDelegate_;
};

} // namespace Zelvora::Audio
