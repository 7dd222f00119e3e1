/*
 * Reads audio through one libsndfile handle, which open() creates and the destructor closes. Both
 * initialisers end in open(): it fills info_ with whatever layout the caller supplies, and sf_open
 * then rewrites that record with what it found. The format, length, type and buffer arithmetic all
 * depend on info_ afterwards. The read position lives inside the handle, so reads and seeks move
 * the same cursor.
 */
#include "audio/codecs/ZvDecoderSndFile.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvSndFileLayout.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvString.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace Zelvora::Codecs {

using Audio::ZvBufferList;
using Audio::ZvStreamDescription;

namespace {

constexpr int32_t kBitRate = 1411000;

} // namespace

ZvDecoderSndFile* ZvDecoderSndFile::alloc()
{
    return ZvNew("ZvDecoderSndFile::alloc", [] { return new ZvDecoderSndFile; });
}

ZvDecoderSndFile* ZvDecoderSndFile::initWithPath(const ZvString* path, const ZvDictionary* options)
{
    return open(path, options, 0);
}

ZvDecoderSndFile* ZvDecoderSndFile::initWithPathAndType(const ZvString* path, int32_t codecType,
                                                        const ZvDictionary* options)
{
    const uint32_t major = sndfileMajorFormatForCodecType(codecType);
    // Zero must stop here: passed on to open(), it would mean that no major format was asked for,
    // as in initWithPath.
    if (major == 0)
        return ZvFailInit(this);
    return open(path, options, major);
}

namespace {

// Ogg streams are compressed audio, which FFmpeg reads (the path factory falls back to it);
// libsndfile also keeps some memory of every broken Ogg file it fails to open.
bool isOggStream(const std::string& path)
{
    // A file that cannot be opened, or holds fewer than four bytes, counts as not Ogg and is left
    // for sf_open to judge.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char magic[4] = {};
    const bool ogg = std::fread(magic, 1, sizeof magic, file) == sizeof magic && std::memcmp(magic, "OggS", 4) == 0;
    std::fclose(file);
    return ogg;
}

} // namespace

ZvDecoderSndFile* ZvDecoderSndFile::open(const ZvString* path, const ZvDictionary* options, uint32_t majorFormat)
{
    static_assert(sizeof(FileInfo) == sizeof(SF_INFO));
    // The cast passed to sf_open relies on both records having the same layout, so their size and
    // the place of the last field are checked when compiling.
    static_assert(offsetof(FileInfo, seekable) == offsetof(SF_INFO, seekable));

    // A format of 0 asks libsndfile to detect the layout from the file itself.
    info_ = FileInfo{};
    if (options) {
        const SndFileLayout layout = sndfileLayoutFromOptions(
            options, {ZvDecoderSampleRate, ZvDecoderChannels, ZvDecoderBigEndian, ZvDecoderSampleSize});
        info_.sampleRate = layout.sampleRate;
        info_.channels = layout.channels;
        info_.format = layout.format;
    }
    // The major format occupies other bits than the sample type and byte order, so OR joins them;
    // 0 changes nothing.
    info_.format |= int32_t(majorFormat);

    const std::string fsPath = ZvFileManager::fileSystemPath(path);
    if (fsPath.empty() || isOggStream(fsPath))
        return ZvFailInit(this);
    file_ = sf_open(fsPath.c_str(), SFM_READ, reinterpret_cast<SF_INFO*>(&info_));
    // A file without channels could never be read, and one frame must fit a 32-bit byte size.
    if (!file_ || info_.channels <= 0 || info_.channels > 1024)
        return ZvFailInit(this);
    return this;
}

ZvDecoderSndFile::~ZvDecoderSndFile()
{
    if (file_)
        sf_close(file_);
}

uint32_t ZvDecoderSndFile::read(uint32_t packets, ZvBufferList* bufferList, uint32_t /*offset*/)
{
    if (!file_ || !bufferList || bufferList->count == 0 || !bufferList->buffers[0].data)
        return 0;
    // Rounds down to whole frames: 4100 bytes of stereo give 4100 / 2 / 4 = 512. open() has ruled
    // out zero channels.
    const uint32_t room = bufferList->buffers[0].byteSize / uint32_t(info_.channels) / 4;
    const uint32_t count = std::min(packets, room);
    if (count == 0)
        return 0;
    const sf_count_t got = sf_readf_float(file_, static_cast<float*>(bufferList->buffers[0].data), count);
    // The buffer's byteSize stays as it was, so only this answer tells how many frames are valid.
    return got > 0 ? uint32_t(got) : 0;
}

int64_t ZvDecoderSndFile::frameCount()
{
    return info_.frames;
}

ZvStreamDescription* ZvDecoderSndFile::streamFormat(ZvStreamDescription* description)
{
    // Stereo gives 4 × 2 = 8 bytes, for a frame and for a packet alike, since a packet is one
    // frame.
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

uint32_t ZvDecoderSndFile::framesPerPacket()
{
    return 1;
}

int32_t ZvDecoderSndFile::codecType()
{
    return codecTypeForSndfileFormat(uint32_t(info_.format));
}

int32_t ZvDecoderSndFile::bitRate()
{
    return kBitRate;
}

int64_t ZvDecoderSndFile::position()
{
    // Seeking by 0 from the current place moves nothing and answers the frame index.
    return file_ ? sf_seek(file_, 0, SEEK_CUR) : -1;
}

int64_t ZvDecoderSndFile::seekToEnd()
{
    return file_ ? sf_seek(file_, 0, SEEK_END) : -1;
}

int64_t ZvDecoderSndFile::seek(int64_t frame)
{
    if (!file_)
        return -1;
    return sf_seek(file_, std::max<int64_t>(frame, 0), SEEK_SET);
}

const CLASSINFO* ZvDecoderSndFile::classInfo() const
{
    return &classRecord;
}

} // namespace Zelvora::Codecs
