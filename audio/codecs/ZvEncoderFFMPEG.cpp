/*
 * Ties one FFmpeg output context to the object's lifetime: the initialiser allocates it, and the
 * release in ZvFailInit leads to the destructor, which frees it. The other overrides complete the
 * ZvEncoder interface without touching FFmpeg.
 */
#include "audio/codecs/ZvEncoderFFMPEG.h"

#include "audio/codecs/ZvFFmpegLibrary.h"

namespace Zelvora::Codecs {

using Audio::ZvBufferList;
using Audio::ZvStreamDescription;

ZvEncoderFFMPEG* ZvEncoderFFMPEG::alloc()
{
    return ZvNew("ZvEncoderFFMPEG::alloc", [] { return new ZvEncoderFFMPEG; });
}

ZvEncoderFFMPEG* ZvEncoderFFMPEG::initWithPath(const ZvString* /*path*/, int32_t codecType,
                                               const ZvDictionary* /*options*/)
{
    codecType_ = codecType;
    // When the library is unavailable, outputContext_ stays null and the destructor has nothing to
    // free.
    if (const ZvFFmpegLibrary* ffmpeg = ZvFFmpegLibrary::shared())
        outputContext_ = ffmpeg->avformat_alloc_context();
    return ZvFailInit(this);
}

ZvEncoderFFMPEG::~ZvEncoderFFMPEG()
{
    // A context exists only when FFmpeg was loaded.
    if (outputContext_)
        ZvFFmpegLibrary::shared()->avformat_free_context(outputContext_);
}

int32_t ZvEncoderFFMPEG::write(ZvBufferList* /*bufferList*/, uint32_t /*frames*/, uint32_t /*offset*/)
{
    return 0;
}

ZvStreamDescription* ZvEncoderFFMPEG::streamFormat(ZvStreamDescription* description)
{
    *description = ZvStreamDescription{};
    // The caller's description is cleared, so no earlier values remain in it.
    return description;
}

int32_t ZvEncoderFFMPEG::codecType()
{
    return codecType_;
}

const CLASSINFO* ZvEncoderFFMPEG::classInfo() const
{
    return &classRecord;
}

} // namespace Zelvora::Codecs
