// A decoder over a ramp signal whose every sample names its frame, for tests of what reads
// decoded audio (the transport and the units above it).
#pragma once

#include "audio/codecs/ZvDecoder.h"
#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObjectPtr.h"

#include <algorithm>
#include <cstdint>

namespace EngineTestSupport {

using namespace Zelvora;
using namespace Zelvora::Audio;

// Channel 0 of frame f holds f + 1 and channel 1 its negative, so frame 0 is not silence and
// a swapped or unreversed channel shows.
float ramp(int64_t frame) { return static_cast<float>(frame + 1); }

// A decoder over a ramp of `length` frames, stereo float, one buffer per channel or one
// interleaved buffer. Like the decode-ahead cache it keeps positions past its end and reads
// nothing there. Counts calls without allocating.
class RampDecoder : public Codecs::ZvDecoderFile
{
public:
    static ZvObjectPtr<RampDecoder> make(int64_t length, bool interleaved = false, uint32_t bits = 32)
    {
        auto* decoder = new RampDecoder;
        decoder->length = length;
        decoder->format = kZvDefaultStreamDescription;
        decoder->format.bitsPerChannel = bits;
        if (bits != 32)
            decoder->format.formatFlags = kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved;
        if (interleaved) {
            decoder->format.formatFlags &= ~kZvFormatFlagIsNonInterleaved;
            decoder->format.bytesPerFrame = decoder->format.bytesPerPacket = 8;
        }
        return ZvObjectPtr<RampDecoder>::adopt(decoder);
    }

    uint32_t read(uint32_t packets, ZvBufferList* list, uint32_t) override
    {
        ++reads;
        const int64_t available = std::clamp<int64_t>(length - position_, 0, packets);
        auto frames = static_cast<uint32_t>(available);
        for (uint32_t b = 0; b < list->count; ++b) {
            const ZvBufferRecord& record = list->buffers[b];
            const uint32_t channels = std::max<uint32_t>(record.channels, 1);
            if (!record.data)
                continue;
            frames = std::min(frames, record.byteSize / (4 * channels));
        }
        for (uint32_t b = 0; b < list->count; ++b) {
            const ZvBufferRecord& record = list->buffers[b];
            if (!record.data)
                continue;
            auto* out = static_cast<float*>(record.data);
            const uint32_t channels = std::max<uint32_t>(record.channels, 1);
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint32_t channel = list->count == 1 ? c : b;
                    out[i * channels + c] = (channel ? -1.0f : 1.0f) * ramp(position_ + i);
                }
        }
        position_ += frames;
        return frames;
    }
    void idle() override { ++idles; }
    int64_t frameCount() override { return length; }
    ZvStreamDescription* streamFormat(ZvStreamDescription* d) override
    {
        *d = format;
        return d;
    }
    uint32_t framesPerPacket() override { return 1; }
    int32_t codecType() override { return 4; }
    int32_t bitRate() override { return 0; }
    int64_t position() override { return position_; }
    int64_t seekToEnd() override { return position_ = length; }
    int64_t seek(int64_t frame) override { return position_ = std::max<int64_t>(frame, 0); }

    int64_t length = 0;
    int64_t position_ = 0;
    ZvStreamDescription format{};
    int reads = 0;
    int idles = 0;
};

} // namespace EngineTestSupport
