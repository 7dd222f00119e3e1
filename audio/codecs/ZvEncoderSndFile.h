// ZvEncoderSndFile: writes WAV, AIFF and headerless PCM files through libsndfile from
// interleaved 32-bit float frames. Made by ZvEncoder::encoderWithType for one file and written
// from one thread; releasing it closes the file (and completes its header).
#pragma once

#include "audio/codecs/ZvEncoder.h"

#include <cstdint>

struct sf_private_tag;

namespace Zelvora::Codecs {

class ZvEncoderSndFile : public ZvEncoder
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvEncoderSndFile", &ZvEncoder::classRecord};

    static ZvEncoderSndFile* alloc();

    // Creates the file for codec type 1 (WAV), 2 (AIFF) or 5 (headerless PCM): 16-bit PCM,
    // 2 channels, 44100 Hz unless "ZvEncoderSampleRate", "ZvEncoderChannels",
    // "ZvEncoderBigEndian" and "ZvEncoderSampleSize" say otherwise. Releases itself and
    // answers null for another type, a layout libsndfile rejects or a file it cannot create.
    ZvEncoderSndFile* initWithPath(const ZvString* path, int32_t codecType, const ZvDictionary* options);

    // Writes `frames` interleaved float frames from the first buffer (never more than it
    // holds); answers the frames written. `offset` is not used.
    int32_t write(Audio::ZvBufferList* bufferList, uint32_t frames, uint32_t offset) override;
    // Interleaved 32-bit float at the file's rate and channels.
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) override;
    int32_t codecType() override;

    const CLASSINFO* classInfo() const override;
    ~ZvEncoderSndFile() override;

protected:
    ZvEncoderSndFile() = default;

private:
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
