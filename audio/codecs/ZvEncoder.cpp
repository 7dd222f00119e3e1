/*
 * Chooses the concrete encoder for a codec type id and opens it on the path. Callers get it as a
 * ZvEncoder and need not know which class writes the file.
 */
#include "audio/codecs/ZvEncoder.h"

#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvEncoderFFMPEG.h"
#include "audio/codecs/ZvEncoderSndFile.h"
#include "audio/codecs/ZvRawFile.h"

namespace Zelvora::Codecs {

const CLASSINFO* ZvEncoder::classInfo() const
{
    return &classRecord;
}

ZvObjectPtr<ZvEncoder> ZvEncoder::encoderWithType(const ZvString* path, int32_t codecType,
                                                  const ZvDictionary* options)
{
    if (!path)
        return nullptr;
    switch (codecType) {
    case kZvCodecRawTest:
    case kZvCodecRawEncrypted:
        return ZvEncoderERawWithPath(path, codecType, options);
    case kZvCodecWav:
    case kZvCodecAiff:
    case kZvCodecRawPcm:
        // The initialiser may release the object and answer null, so its result is adopted, never
        // the pointer from alloc().
        return ZvObjectPtr<ZvEncoder>::adopt(ZvEncoderSndFile::alloc()->initWithPath(path, codecType, options));
    case kZvCodecMp3:
    case kZvCodecFlac:
    case kZvCodecAac:
    case kZvCodecMp2:
    case kZvCodecWma:
    case kZvCodecOggVorbis:
        return ZvObjectPtr<ZvEncoder>::adopt(ZvEncoderFFMPEG::alloc()->initWithPath(path, codecType, options));
    default:
        return nullptr;
    }
}

} // namespace Zelvora::Codecs
