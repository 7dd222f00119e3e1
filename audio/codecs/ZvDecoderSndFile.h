// ZvDecoderSndFile: reads uncompressed audio files (WAV, AIFF, AU, W64, CAF, SD2 and the other
// formats of libsndfile) and headerless PCM as interleaved 32-bit float frames. Made by the
// decoder factories, owned and used by one thread at a time.
#pragma once

#include "audio/codecs/ZvDecoder.h"

#include <cstdint>

struct sf_private_tag;

namespace Zelvora::Codecs {

class ZvDecoderSndFile : public ZvDecoderFile
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecoderSndFile", &ZvDecoderFile::classRecord};

    static ZvDecoderSndFile* alloc();

    // Opens the file. Without options libsndfile reads the layout from the file; options
    // describe a headerless file: 16-bit PCM, 2 channels, 44100 Hz unless "ZvDecoderSampleRate",
    // "ZvDecoderChannels", "ZvDecoderBigEndian" and "ZvDecoderSampleSize" say otherwise.
    // Releases itself and answers null when libsndfile cannot open the file.
    virtual ZvDecoderSndFile* initWithPath(const ZvString* path, const ZvDictionary* options);
    // The same with the type's libsndfile major format added to the layout; a type libsndfile
    // does not read fails.
    virtual ZvDecoderSndFile* initWithPathAndType(const ZvString* path, int32_t codecType,
                                                  const ZvDictionary* options);

    // `packets` are frames; at most the first buffer's byte size ÷ (channels × 4) are read.
    uint32_t read(uint32_t packets, Audio::ZvBufferList* bufferList, uint32_t offset) override;
    int64_t frameCount() override;
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) override;
    uint32_t framesPerPacket() override;
    // From the file's major format; 0 for one outside the table.
    int32_t codecType() override;
    // 1411000, whatever the file holds.
    int32_t bitRate() override;
    int64_t position() override;
    int64_t seekToEnd() override;
    // A negative frame becomes 0; answers the new position, or -1 when libsndfile refuses.
    int64_t seek(int64_t frame) override;

    const CLASSINFO* classInfo() const override;
    ~ZvDecoderSndFile() override;

protected:
    ZvDecoderSndFile() = default;

private:
    ZvDecoderSndFile* open(const ZvString* path, const ZvDictionary* options, uint32_t majorFormat);

    // libsndfile's file information record, field for field.
    struct FileInfo
    {
        int64_t frames = 0;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t format = 0;
        int32_t sections = 0;
        int32_t seekable = 0;
    };
    FileInfo info_;
    sf_private_tag* file_ = nullptr;
};

} // namespace Zelvora::Codecs
