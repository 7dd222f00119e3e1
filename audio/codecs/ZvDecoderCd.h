// ZvDecoderCd: plays one track of an audio CD, named the way CD tracks are shown as files
// ("D:\Track05.cda"), through the CD device layer: 16-bit stereo at 44100 Hz, 588 frames a
// sector. Made by the decoder factories (extension "cda", codec type 34), owned by one decoding
// thread and used from it; it owns its device.
#pragma once

#include "audio/codecs/ZvDecoder.h"

#include <cstdint>

namespace Zelvora::CDRom {
class ZvCdDevice;
}

namespace Zelvora::Codecs {

class ZvDecoderCd : public ZvDecoderFile
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecoderCd", &ZvDecoderFile::classRecord};

    static ZvDecoderCd* alloc();

    // A path whose lower-cased extension is "cda" opens as type 34; any other fails.
    virtual ZvDecoderCd* initWithPath(const ZvString* path, const ZvDictionary* options);
    // Finds the drive whose letter and colon begin the path, opens it and takes the track
    // whose number follows "Track"; positioned at the track's first sector. Fails (releases
    // itself, answers null) for a null path, a type other than 34, a drive that is not there,
    // a disc without a table of contents or a track number outside 1 to the track count.
    // `options` are not used.
    virtual ZvDecoderCd* initWithPathAndType(const ZvString* path, int32_t codecType, const ZvDictionary* options);

    // `packets` are sectors of 588 frames, bounded by the track's end and by the first buffer's
    // room (after `offset` bytes); answers the frames delivered.
    uint32_t read(uint32_t packets, Audio::ZvBufferList* bufferList, uint32_t offset) override;
    // 588 × the track's sectors.
    int64_t frameCount() override;
    // 44100 Hz, 16-bit signed packed stereo, interleaved.
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) override;
    // 588: one sector.
    uint32_t framesPerPacket() override;
    // The audio-CD codec id, 34.
    int32_t codecType() override;
    // CD audio bit rate: 1411000 bits per second.
    int32_t bitRate() override;
    // Frames from the track's start to the device's current sector.
    int64_t position() override;
    int64_t seekToEnd() override;
    // Moves to the sector holding `frame` (a negative frame is 0, one past the end the end);
    // answers the new position, a multiple of 588.
    int64_t seek(int64_t frame) override;

    const CLASSINFO* classInfo() const override;
    ~ZvDecoderCd() override;

protected:
    ZvDecoderCd() = default;

private:
    ZvObjectPtr<CDRom::ZvCdDevice> device_;
    uint32_t trackLength_ = 0;
    int32_t firstSector_ = 0;
    uint32_t discLength_ = 0;
};

} // namespace Zelvora::Codecs
