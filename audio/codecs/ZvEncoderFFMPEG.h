// ZvEncoderFFMPEG: the encoder the factory makes for the compressed codec type ids (23-25, 27,
// 28, 30). Nothing in the program encodes compressed audio, so its initialiser never opens and
// the factory answers null for those ids; no object of it outlives its initialiser.
#pragma once

#include "audio/codecs/ZvEncoder.h"

struct AVFormatContext;

namespace Zelvora::Codecs {

class ZvEncoderFFMPEG : public ZvEncoder
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvEncoderFFMPEG", &ZvEncoder::classRecord};

    static ZvEncoderFFMPEG* alloc();

    // Makes an output context, then releases itself and answers null, in every case.
    ZvEncoderFFMPEG* initWithPath(const ZvString* path, int32_t codecType, const ZvDictionary* options);

    // Never reached on an open encoder; write nothing.
    int32_t write(Audio::ZvBufferList* bufferList, uint32_t frames, uint32_t offset) override;
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) override;
    int32_t codecType() override;

    const CLASSINFO* classInfo() const override;
    ~ZvEncoderFFMPEG() override;

protected:
    ZvEncoderFFMPEG() = default;

private:
    AVFormatContext* outputContext_ = nullptr;
    int32_t codecType_ = 0;
};

} // namespace Zelvora::Codecs
