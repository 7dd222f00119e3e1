/*
 * Writes float frames to a file through one libsndfile handle. The initialiser builds the whole
 * layout in info_, has it checked and only then creates the file; write() and streamFormat() take
 * the channel count from that same record. The destructor closes the handle, if one was opened.
 */
#include "audio/codecs/ZvEncoderSndFile.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvSndFileLayout.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvString.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>

namespace Zelvora::Codecs {

using Audio::ZvBufferList;
using Audio::ZvStreamDescription;

ZvEncoderSndFile* ZvEncoderSndFile::alloc()
{
    return ZvNew("ZvEncoderSndFile::alloc", [] { return new ZvEncoderSndFile; });
}

ZvEncoderSndFile* ZvEncoderSndFile::initWithPath(const ZvString* path, int32_t codecType,
                                                 const ZvDictionary* options)
{
    static_assert(sizeof(FileInfo) == sizeof(SF_INFO));
    static_assert(offsetof(FileInfo, seekable) == offsetof(SF_INFO, seekable));

    // A new file has no header to read a layout from, so one is always built here, where the
    // decoder does so only when given options.
    const SndFileLayout layout = sndfileLayoutFromOptions(
        options, {ZvEncoderSampleRate, ZvEncoderChannels, ZvEncoderBigEndian, ZvEncoderSampleSize});
    info_ = FileInfo{};
    info_.sampleRate = layout.sampleRate;
    info_.channels = layout.channels;
    info_.format = layout.format;

    if (codecType != kZvCodecWav && codecType != kZvCodecAiff && codecType != kZvCodecRawPcm)
        return ZvFailInit(this);
    // Adds the container to the sample type and byte order already in the format, giving the
    // complete value that sf_format_check needs.
    info_.format |= int32_t(sndfileMajorFormatForCodecType(codecType));

    // One frame of floats must fit a buffer's 32-bit byte size.
    if (info_.channels <= 0 || info_.channels > 1024 || !sf_format_check(reinterpret_cast<SF_INFO*>(&info_)))
        return ZvFailInit(this);
    const std::string fsPath = ZvFileManager::fileSystemPath(path);
    if (fsPath.empty())
        return ZvFailInit(this);
    // Opening for writing empties an existing file, so every check on type and layout comes first;
    // a rejected request leaves that file untouched.
    file_ = sf_open(fsPath.c_str(), SFM_WRITE, reinterpret_cast<SF_INFO*>(&info_));
    if (!file_)
        return ZvFailInit(this);
    return this;
}

ZvEncoderSndFile::~ZvEncoderSndFile()
{
    if (file_)
        sf_close(file_);
}

int32_t ZvEncoderSndFile::write(ZvBufferList* bufferList, uint32_t frames, uint32_t /*offset*/)
{
    if (!file_ || !bufferList || bufferList->count == 0 || !bufferList->buffers[0].data)
        return 0;
    // Whole frames only: 1002 bytes of mono give 1002 / 1 / 4 = 250, and the last two bytes are
    // ignored.
    const uint32_t held = bufferList->buffers[0].byteSize / uint32_t(info_.channels) / 4;
    const uint32_t count = std::min(frames, held);
    if (count == 0)
        return 0;
    // The count is in frames, not samples; libsndfile converts the floats to the file's own sample
    // type.
    const sf_count_t written = sf_writef_float(file_, static_cast<const float*>(bufferList->buffers[0].data), count);
    return written > 0 ? int32_t(written) : 0;
}

ZvStreamDescription* ZvEncoderSndFile::streamFormat(ZvStreamDescription* description)
{
    const uint32_t channels = uint32_t(info_.channels);
    *description = ZvStreamDescription{
        uint32_t(info_.sampleRate),
        Audio::kZvFormatLinearPcm,
        Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked,
        4 * channels,
        1,
        4 * channels,
        channels,
        32,
        0,
    };
    return description;
}

int32_t ZvEncoderSndFile::codecType()
{
    // Worked out from the combined format rather than stored by the initialiser.
    return codecTypeForSndfileFormat(uint32_t(info_.format));
}

const CLASSINFO* ZvEncoderSndFile::classInfo() const
{
    return &classRecord;
}

} // namespace Zelvora::Codecs
