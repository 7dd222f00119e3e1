// ZvDecoder: every source of samples (compressed files, uncompressed files, the program's raw
// sample files, the decoder cache), and ZvDecoderFile, the file decoders that can seek. A
// decoder is made by a factory here, owned by one user (a decode-ahead worker or the library
// scanner) and used from one thread at a time; only the decoder cache is shared.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Codecs {

class ZvDecoderFile;

class ZvDecoder : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecoder", &ZvObject::classRecord};

    // Chooses a decoder by the path's lower-cased extension: the libsndfile list first (a
    // file libsndfile refuses goes on to FFmpeg when the extension is in its list too), then
    // FFmpeg, the raw files and audio CDs. Null for a null path, an extension in no list
    // (the file is not touched) or when the chosen decoder does not open. `options` may be
    // null except for FFmpeg's extensions, whose decoder needs them (its "PlayerId").
    static ZvObjectPtr<ZvDecoder> decoderWithPath(const ZvString* path, const ZvDictionary* options);
    // Whether decoderWithPath would give a decoder, found at less cost: FFmpeg's files are
    // opened without the temporary copy of MPEG audio (ZvDecoderFFMPEG::canOpen), the others
    // as decoderWithPath opens them. For a check before a file is handed on.
    static bool canOpenPath(const ZvString* path, const ZvDictionary* options);

    // Reads up to `packets` × framesPerPacket() frames into `bufferList`, which is laid out
    // in streamFormat() and sized by the caller for at least that many frames (a decoder
    // never writes past a buffer's byte size). `offset` is 0 for every caller. Answers the
    // frames delivered; 0 at the end of the stream or on failure.
    virtual uint32_t read(uint32_t packets, Audio::ZvBufferList* bufferList, uint32_t offset) = 0;
    // Called by the deck transport after every read; nothing in the base. The decoder cache
    // wakes its worker here.
    virtual void idle();
    // The length in frames; an estimate for compressed files.
    virtual int64_t frameCount() = 0;
    // frameCount(), or -1 when the decoder knows no exact count.
    virtual int64_t exactFrameCount();
    // Fills `description` with the layout of the frames read() delivers; answers it.
    virtual Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) = 0;
    // The unit, in frames, of read()'s first argument.
    virtual uint32_t framesPerPacket() = 0;
    // The codec type id (ZvCodecTypes.h).
    virtual int32_t codecType() = 0;
    // Bits per second.
    virtual int32_t bitRate() = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvDecoder() = default;
};

class ZvDecoderFile : public ZvDecoder
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecoderFile", &ZvDecoder::classRecord};

    // Chooses a decoder by codec type id: FFmpeg for 23-28 and 30, libsndfile for 1-3, 5 and
    // 7-22, the raw files for 4 and 6, audio CDs for 34. Null for a null path, any other id
    // or when the decoder does not open.
    static ZvObjectPtr<ZvDecoderFile> decoderFileWithType(const ZvString* path, int32_t codecType,
                                                          const ZvDictionary* options);

    // The frame the next read() starts at.
    virtual int64_t position() = 0;
    // Moves to the end; answers the new position.
    virtual int64_t seekToEnd() = 0;
    // Moves to `frame`; answers the resulting position (what a failure answers is each
    // decoder's own).
    virtual int64_t seek(int64_t frame) = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvDecoderFile() = default;
};

} // namespace Zelvora::Codecs
