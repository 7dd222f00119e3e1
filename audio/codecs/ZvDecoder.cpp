/*
 * Routes a path or a stored codec type id to the concrete decoder class that can read it, and
 * supplies the base class defaults. Choosing by path depends on the extension lists, so before
 * initializeCodecStatics has run every path ends in null. Choosing by id compares numbers alone
 * and never looks at the extension.
 */
#include "audio/codecs/ZvDecoder.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoderCd.h"
#include "audio/codecs/ZvDecoderFFMPEG.h"
#include "audio/codecs/ZvDecoderSndFile.h"
#include "audio/codecs/ZvRawFile.h"
#include "foundation/ZvString.h"

namespace Zelvora::Codecs {

void ZvDecoder::idle() {}

int64_t ZvDecoder::exactFrameCount()
{
    // A decoder whose frameCount() is an estimate must override this, or the estimate passes for
    // an exact length.
    return frameCount();
}

const CLASSINFO* ZvDecoder::classInfo() const
{
    return &classRecord;
}

const CLASSINFO* ZvDecoderFile::classInfo() const
{
    return &classRecord;
}

ZvObjectPtr<ZvDecoder> ZvDecoder::decoderWithPath(const ZvString* path, const ZvDictionary* options)
{
    if (!path)
        return nullptr;
    // Lower-casing lets "WAV" match the list entry "wav".
    ZvObjectPtr<ZvString> extension = lowercaseExtension(path);
    if (extensionInList(ZvSndFileExtensions, extension.get())) {
        // adopt takes over the reference that alloc made, so no release follows here.
        ZvObjectPtr<ZvDecoder> decoder =
            ZvObjectPtr<ZvDecoder>::adopt(ZvDecoderSndFile::alloc()->initWithPath(path, options));
        if (decoder)
            return decoder;
        // "wav", "aif" and "aiff" go on to FFmpeg, which reads compressed audio in them.
    }
    // A "voc" file refused above is in none of the remaining lists and ends at the final null.
    if (extensionInList(ZvFFmpegExtensions, extension.get()))
        return ZvObjectPtr<ZvDecoder>::adopt(ZvDecoderFFMPEG::alloc()->initWithPath(path, options));
    if (extensionInList(ZvRawExtensions, extension.get()))
        return ZvDecoderERawWithPath(path, options);
    if (extensionInList(ZvCdExtensions, extension.get()))
        return ZvObjectPtr<ZvDecoder>::adopt(ZvDecoderCd::alloc()->initWithPath(path, options));
    return nullptr;
}

bool ZvDecoder::canOpenPath(const ZvString* path, const ZvDictionary* options)
{
    // A null path leaves the extension null and gets its false from decoderWithPath.
    ZvObjectPtr<ZvString> extension = path ? lowercaseExtension(path) : nullptr;
    if (!extension || !extensionInList(ZvFFmpegExtensions, extension.get()))
        return bool(decoderWithPath(path, options));
    // Reached for "wav", "aif" and "aiff", which are in both lists; the trial decoder is released
    // as soon as the test is done.
    if (extensionInList(ZvSndFileExtensions, extension.get()) &&
        ZvObjectPtr<ZvDecoder>::adopt(ZvDecoderSndFile::alloc()->initWithPath(path, options)))
        return true;
    // Without options the answer is false, because the FFmpeg decoder could not be made without
    // them.
    return options && ZvDecoderFFMPEG::canOpen(path);
}

ZvObjectPtr<ZvDecoderFile> ZvDecoderFile::decoderFileWithType(const ZvString* path, int32_t codecType,
                                                              const ZvDictionary* options)
{
    if (!path)
        return nullptr;
    // The range tests here and below rely on the numeric order of the ids; 29 and 31 to 33 match
    // no branch and give null.
    if ((codecType >= kZvCodecMp3 && codecType <= kZvCodecWma) || codecType == kZvCodecOggVorbis)
        return ZvObjectPtr<ZvDecoderFile>::adopt(
            ZvDecoderFFMPEG::alloc()->initWithPathAndType(path, codecType, options));
    if ((codecType >= kZvCodecWav && codecType <= kZvCodecAu) || codecType == kZvCodecRawPcm ||
        (codecType >= kZvCodecPaf && codecType <= kZvCodecCaf))
        return ZvObjectPtr<ZvDecoderFile>::adopt(
            ZvDecoderSndFile::alloc()->initWithPathAndType(path, codecType, options));
    if (codecType == kZvCodecRawTest || codecType == kZvCodecRawEncrypted)
        return ZvDecoderERawWithPathAndType(path, codecType, options);
    if (codecType == kZvCodecAudioCd)
        return ZvObjectPtr<ZvDecoderFile>::adopt(ZvDecoderCd::alloc()->initWithPathAndType(path, codecType, options));
    return nullptr;
}

} // namespace Zelvora::Codecs
