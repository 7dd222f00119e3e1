/*
 * Decodes compressed audio through FFmpeg into interleaved 32-bit float frames. open() (by way of
 * initWithPath) opens the container and codec, and for tagged MPEG audio switches to a temporary
 * copy with a small tag of its own. In read(), packets pass from loadPacket() to receiveFrame(),
 * one codec frame at a time is held in frame_, and decodeIntoFifo() converts as much of it as fits
 * into fifo_, from which the caller's buffer is filled. nextFrame_ and framesPerTick_ tie stream
 * timestamps to frame numbers, which seek() relies on to land on an exact frame. The copy is still
 * growing while it is played, so sourceFile_ stays set until the original has been read to its
 * end.
 */
#include "audio/codecs/ZvDecoderFFMPEG.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvFFmpegLibrary.h"
#include "audio/codecs/ZvId3Prefix.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformTemporaryFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Zelvora::Codecs {

using Audio::ZvBufferList;
using Audio::ZvStreamDescription;

// The tag size leaves out the tag's own ten bytes: with ten-byte frame headers, (10 + 21) + (10 +
// 5) = 46. A change to the title must change the TIT2 size and the tag size together, or a reader
// would look for the audio at the wrong place.
const unsigned char ZvDecoderFFMPEG::kCopyHeader[kCopyHeaderBytes] = {
    // ID3v2.3 header: no flags, tag size 46 (synch-safe)
    'I', 'D', '3', 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E,
    // TIT2, 21 bytes: UTF-16 with byte-order mark, "Zv/FFMPEG"
    'T', 'I', 'T', '2', 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x01, 0xFF, 0xFE,
    'Z', 0, 'v', 0, '/', 0, 'F', 0, 'F', 0, 'M', 0, 'P', 0, 'E', 0, 'G', 0,
    // COMM, 5 bytes: Latin-1, "eng", empty description
    'C', 'O', 'M', 'M', 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'e', 'n', 'g', 0x00,
};

namespace {

// Stands in for codecs that report no fixed frame size; framesPerPacket() uses it, and through
// that read()'s request size and seek()'s run-up depend on it.
constexpr uint32_t kDefaultFramesPerPacket = 8192;
constexpr uint32_t kPacketPadding = AV_INPUT_BUFFER_PADDING_SIZE;
// Stops the build if FFmpeg's headers ever ask for a different padding, since loadPacket() sizes
// the packet buffer by it.
static_assert(kPacketPadding == 64);
// The longest title kept in a temporary copy's name.
constexpr std::size_t kCopyTitleBytes = 40;

// This is also the list of accepted codecs: audioStreamOf() turns down a stream whose id ends as
// kZvCodecUnknown, even when FFmpeg has a decoder for it. A codec to be played here therefore
// needs its own case.
int32_t codecTypeForCodecId(AVCodecID id) noexcept
{
    switch (id) {
    case AV_CODEC_ID_MP2:
        return kZvCodecMp2;
    case AV_CODEC_ID_MP3:
        return kZvCodecMp3;
    case AV_CODEC_ID_AAC:
        return kZvCodecAac;
    case AV_CODEC_ID_VORBIS:
        return kZvCodecOggVorbis;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
        return kZvCodecWma;
    case AV_CODEC_ID_FLAC:
        return kZvCodecFlac;
    case AV_CODEC_ID_SHORTEN:
        return kZvCodecShorten;
    case AV_CODEC_ID_ALAC:
        return kZvCodecAppleLossless;
    case AV_CODEC_ID_TTA:
        return kZvCodecTrueAudio;
    case AV_CODEC_ID_WAVPACK:
        return kZvCodecWavPack;
    case AV_CODEC_ID_MUSEPACK7:
        return kZvCodecMusepack;
    default:
        return kZvCodecUnknown;
    }
}

// Moves `count` samples per channel from `from` on into interleaved floats. The scales are
// the usual ones (full scale of each integer type is 1.0), so the output matches FFmpeg's own
// float conversion sample for sample.
template <class T, class Convert>
void interleave(const AVFrame* frame, int from, int count, int channels, bool planar, float* out, Convert convert)
{
    // Planar frames keep one array per channel, so each channel is written with a stride of
    // `channels`: for stereo, channel 1 fills out[1], out[3], out[5] and so on. extended_data is
    // used because it reaches all planes, also beyond the fixed-size data array.
    if (planar) {
        for (int c = 0; c < channels; ++c) {
            const T* in = reinterpret_cast<const T*>(frame->extended_data[c]) + from;
            float* o = out + c;
            for (int i = 0; i < count; ++i, o += channels)
                *o = convert(in[i]);
        }
    } else {
        // Packed samples lie in a single array already in output order, so the start is scaled by
        // the channel count: from = 100 in stereo begins at sample 200.
        const T* in = reinterpret_cast<const T*>(frame->extended_data[0]) + std::ptrdiff_t(from) * channels;
        const int total = count * channels;
        for (int i = 0; i < total; ++i)
            out[i] = convert(in[i]);
    }
}

// Answers false for a sample format without a conversion, which decodeIntoFifo() reports as a
// failed step. The caller must have checked that the frame has `channels` channels and that `out`
// has room for count × channels floats.
bool convertFrame(const ZvFFmpegLibrary& ffmpeg, const AVFrame* frame, int from, int count, int channels, float* out)
{
    const auto format = AVSampleFormat(frame->format);
    const bool planar = ffmpeg.av_sample_fmt_is_planar(format) != 0;
    // Planar formats are mapped to their packed twin first, so one case serves both layouts and
    // `planar` alone picks the way the samples are walked.
    switch (ffmpeg.av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        // Unsigned 8-bit audio is centred on 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes
        // 0.9921875.
        interleave<uint8_t>(frame, from, count, channels, planar, out,
                            [](uint8_t v) { return float(int(v) - 0x80) * (1.0f / 128.0f); });
        return true;
    case AV_SAMPLE_FMT_S16:
        interleave<int16_t>(frame, from, count, channels, planar, out,
                            [](int16_t v) { return float(v) * (1.0f / 32768.0f); });
        return true;
    case AV_SAMPLE_FMT_S32:
        interleave<int32_t>(frame, from, count, channels, planar, out,
                            [](int32_t v) { return float(v) * (1.0f / 2147483648.0f); });
        return true;
    case AV_SAMPLE_FMT_S64:
        // Scaled in double and narrowed once at the end, so the 64-bit value is not rounded to
        // float before the scaling.
        interleave<int64_t>(frame, from, count, channels, planar, out,
                            [](int64_t v) { return float(double(v) * (1.0 / 9223372036854775808.0)); });
        return true;
    case AV_SAMPLE_FMT_FLT:
        interleave<float>(frame, from, count, channels, planar, out, [](float v) { return v; });
        return true;
    case AV_SAMPLE_FMT_DBL:
        interleave<double>(frame, from, count, channels, planar, out, [](double v) { return float(v); });
        return true;
    default:
        return false;
    }
}

// The title as a file-name piece: ASCII letters, digits, "-", "_" and "." are kept, anything
// else becomes "_"; cut to a short length so the name stays well within the system's limit.
std::string safeTitle(const ZvString* path)
{
    // For example "Été 01.mp3" becomes "_t__01.mp3": each accented letter gives one underscore for
    // its lead byte, and its continuation byte is dropped.
    std::string title;
    ZvObjectPtr<ZvString> last = path ? path->lastPathComponent() : nullptr;
    const std::string utf8 = last ? ZvFileManager::fileSystemPath(last.get()) : std::string();
    for (unsigned char c : utf8) {
        if (title.size() >= kCopyTitleBytes)
            break;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        // A UTF-8 sequence becomes one "_" rather than one per byte.
        if (!keep && (c & 0xC0) == 0x80)
            continue;
        title += keep ? char(c) : '_';
    }
    // An empty title or one beginning with a dot gets "Zv" in front, so ".hidden" becomes
    // "Zv.hidden" and the name never starts with a dot. The two letters come on top of the length
    // limit.
    if (title.empty() || title[0] == '.')
        title.insert(0, "Zv");
    return title;
}

// May answer an empty string when the manager's folder has no usable path; makeTemporaryCopy()
// treats that as a failure.
std::string temporaryFolder()
{
    if (ZvFileManager* manager = ZvFileManager::defaultManager()) {
        ZvObjectPtr<ZvString> folder = manager->temporaryDirectory();
        return ZvFileManager::fileSystemPath(folder.get());
    }
    return Platform::privateTemporaryFolder();
}

// The tag rules accept an MPEG file for a copy only through the ID3 reader (an extension in
// FFmpeg's list that libsndfile does not also claim) and only when audio follows the tag.
bool tagRulesAccept(const ZvString* path, const std::string& fileSystemPath, Id3Prefix& prefix)
{
    ZvObjectPtr<ZvString> extension = lowercaseExtension(path);
    if (extensionInList(ZvSndFileExtensions, extension.get()) ||
        !extensionInList(ZvFFmpegExtensions, extension.get()))
        return false;
    // On success `prefix` tells how many bytes lie before the audio; makeTemporaryCopy() and
    // probeFormat() start reading there.
    return measureId3Prefix(fileSystemPath, prefix);
}

// FFmpeg may stumble over a damaged tag in front of MPEG audio: whether the audio behind it can
// be tried alone, and where it starts.
bool audioBehindDamagedTag(const ZvString* path, const std::string& fileSystemPath, Id3Prefix& prefix)
{
    ZvObjectPtr<ZvString> extension = lowercaseExtension(path);
    const bool mpeg = extension->isEqual(ZvString::stringWithWideChars(u"mp3").get()) ||
                      extension->isEqual(ZvString::stringWithWideChars(u"mp2").get());
    return mpeg && tagRulesAccept(path, fileSystemPath, prefix);
}

} // namespace

// Running out of memory is fatal here, so a decoder that is returned has both buffers. The packets
// and the frame exist only when the FFmpeg library was loaded, which is why later code tests them
// before use.
ZvDecoderFFMPEG* ZvDecoderFFMPEG::alloc()
{
    auto* decoder = ZvNew("ZvDecoderFFMPEG::alloc", [] { return new ZvDecoderFFMPEG; });
    decoder->fifo_ = static_cast<unsigned char*>(ZvAlignedAlloc(kFifoBytes));
    decoder->packetBuffer_ = static_cast<unsigned char*>(ZvAlignedAlloc(kInitialPacketBytes));
    if (!decoder->fifo_ || !decoder->packetBuffer_)
        ZvFatalOutOfMemory("ZvDecoderFFMPEG::alloc");
    // Without FFmpeg the decoder stays bare and its initialisers fail.
    decoder->ffmpeg_ = ZvFFmpegLibrary::shared();
    if (const ZvFFmpegLibrary* ffmpeg = decoder->ffmpeg_) {
        decoder->packet_ = ffmpeg->av_packet_alloc();
        decoder->readPacket_ = ffmpeg->av_packet_alloc();
        decoder->frame_ = ffmpeg->av_frame_alloc();
        if (!decoder->packet_ || !decoder->readPacket_ || !decoder->frame_)
            ZvFatalOutOfMemory("ZvDecoderFFMPEG::alloc");
    }
    decoder->packetCapacity_ = kInitialPacketBytes;
    return decoder;
}

// Exceptions from open(), such as a failed string allocation, end the same way as its ordinary
// failures.
ZvDecoderFFMPEG* ZvDecoderFFMPEG::initWithPath(const ZvString* path, const ZvDictionary* options)
{
    try {
        return open(path, options);
    } catch (...) {
        return ZvFailInit(this);
    }
}

ZvDecoderFFMPEG* ZvDecoderFFMPEG::initWithPathAndType(const ZvString* path, int32_t /*codecType*/,
                                                      const ZvDictionary* options)
{
    return initWithPath(path, options);
}

// May open the input twice: first the file itself, to learn its codec, layout and length, then a
// temporary copy if the tag rules ask for one. The format kept in description_ comes from the
// first successful opening, so the copy has to agree with it at the end.
ZvDecoderFFMPEG* ZvDecoderFFMPEG::open(const ZvString* path, const ZvDictionary* options)
{
    if (!options || !ffmpeg_)
        return ZvFailInit(this);
    removeTemporaryCopy();
    frameCount_ = 0;

    const std::string fileSystemPath = ZvFileManager::fileSystemPath(path);
    if (fileSystemPath.empty())
        return ZvFailInit(this);
    // Every caller names itself; without a name the copies still get unique names.
    ZvNumber* playerNumber = numberOption(options, ZvDecoderPlayerId);
    const int32_t playerId = playerNumber ? playerNumber->intValue() : 0;

    // A failed openInput() can leave a half-opened context behind, so closeInput() must run before
    // the next attempt overwrites the pointers.
    if (!openInput(fileSystemPath)) {
        closeInput();
        Id3Prefix prefix;
        if (!audioBehindDamagedTag(path, fileSystemPath, prefix))
            return ZvFailInit(this);
        // Here the copy is made whole at once. It sets copyPath_, which also keeps the later MPEG
        // step from making a second copy.
        if (!makeTemporaryCopy(path, fileSystemPath, prefix.prependedBytes, playerId, true) ||
            !openInput(copyFileSystemPath_))
            return ZvFailInit(this);
    }

    AVStream* stream = formatContext_->streams[streamIndex_];
    const int sampleRate = codecContext_->sample_rate;
    const int channels = codecContext_->ch_layout.nb_channels;
    // Frames per timestamp unit: a time base of 1/1000 s at 44100 Hz gives 44.1, so a duration of
    // 2000 ticks is 88200 frames. Without a stated duration frameCount_ stays 0.
    framesPerTick_ = av_q2d(stream->time_base) * sampleRate;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        frameCount_ = int64_t(double(stream->duration) * framesPerTick_);

    // The output is always packed float, whatever the codec delivers: 4 bytes per channel, so 8
    // bytes per stereo frame. Negative values from the codec are raised to 0 before the unsigned
    // conversion; playableLayout() rejects such streams further down.
    description_ = ZvStreamDescription{
        uint32_t(std::max(sampleRate, 0)),
        Audio::kZvFormatLinearPcm,
        Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked,
        4 * uint32_t(std::max(channels, 0)),
        1,
        4 * uint32_t(std::max(channels, 0)),
        uint32_t(std::max(channels, 0)),
        32,
        0,
    };

    // A FLAC stream without a stated length gets an estimate from the file size: 8,000,000 bytes
    // at 8 bytes per stereo frame give 1,000,000 frames. It is not a measured length.
    if (codecType_ == kZvCodecFlac && frameCount_ == 0 && description_.bytesPerFrame != 0) {
        ZvFileManager* manager = ZvFileManager::defaultManager();
        ZvObjectPtr<ZvDictionary> attributes = manager ? manager->attributesOfItemAtPath(path) : nullptr;
        if (attributes)
            frameCount_ = int64_t(attributes->fileSize() / description_.bytesPerFrame);
    }

    // MPEG audio behind a tag is read from a copy whose tag is our own small one; the copy
    // starts with a head of the file and grows while the file is read.
    Id3Prefix prefix;
    if (!copyPath_ && (codecType_ == kZvCodecMp3 || codecType_ == kZvCodecMp2) &&
        tagRulesAccept(path, fileSystemPath, prefix)) {
        // The original is closed before the copy is opened, because openInput() replaces
        // formatContext_ without freeing it. `stream` dangles from here on until it is set to the
        // copy's stream.
        closeInput();
        if (!makeTemporaryCopy(path, fileSystemPath, prefix.prependedBytes, playerId, false) ||
            !openInput(copyFileSystemPath_))
            return ZvFailInit(this);
        AVStream* copied = formatContext_->streams[streamIndex_];
        // The copy may still be only the head of the track, and its duration can then come out too
        // short; the larger of the two lengths is kept.
        if (copied->duration != AV_NOPTS_VALUE && copied->duration >= 0)
            frameCount_ = std::max(frameCount_, int64_t(double(copied->duration) * framesPerTick_));
        stream = copied;
    }

    // description_ was built from the first opening. If the copy decodes to another rate or
    // channel count, the FIFO arithmetic and the format told to callers would no longer fit, so
    // opening fails.
    if (!playableLayout(sampleRate, channels) || codecContext_->sample_rate != sampleRate ||
        codecContext_->ch_layout.nb_channels != channels)
        return ZvFailInit(this);
    // Timestamps need not begin at zero; this offset is subtracted in frameStartOf() and added
    // back in seekTo(), so that frame 0 is the stream's start.
    startTime_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    return this;
}

bool ZvDecoderFFMPEG::canOpen(const ZvString* path)
{
    const std::string fileSystemPath = ZvFileManager::fileSystemPath(path);
    const ZvFFmpegLibrary* ffmpeg = fileSystemPath.empty() ? nullptr : ZvFFmpegLibrary::shared();
    if (!ffmpeg)
        return false;
    // As initWithPath opens, without its temporary copy: the audio behind a damaged tag is
    // looked at in place.
    Probe probe = probeFormat(*ffmpeg, fileSystemPath, 0);
    // Only a file that could not be opened gets the second look. One that opened with an
    // unsuitable layout is answered as it is, since skipping the tag is meant for damaged tags.
    if (probe == Probe::Unopened) {
        Id3Prefix prefix;
        if (audioBehindDamagedTag(path, fileSystemPath, prefix))
            probe = probeFormat(*ffmpeg, fileSystemPath, prefix.prependedBytes);
    }
    return probe == Probe::Playable;
}

// Looks at the container without opening the codec, so it is cheaper than openInput() but promises
// less: Playable means a known codec with a decoder and one or two channels. Unopened and
// Unplayable are kept apart because canOpen() retries just the first.
ZvDecoderFFMPEG::Probe ZvDecoderFFMPEG::probeFormat(const ZvFFmpegLibrary& ffmpeg, const std::string& fileSystemPath,
                                                    uint32_t skippedBytes)
{
    AVFormatContext* context = openFormat(ffmpeg, fileSystemPath, skippedBytes);
    if (!context)
        return Probe::Unopened;
    // Closes the context on each way out. It holds the address of the local pointer, so `context`
    // must be declared before it.
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&context,
                                                                                ffmpeg.avformat_close_input);
    const AVCodec* codec = nullptr;
    int index = context->nb_streams > 0 ? audioStreamOf(ffmpeg, context, &codec) : -1;
    // The container's headers usually tell the stream's layout; a stream read some way tells
    // the rest, as it does when the decoder opens.
    const auto known = [&] {
        const AVCodecParameters* parameters = context->streams[index]->codecpar;
        return parameters->sample_rate > 0 && parameters->ch_layout.nb_channels > 0;
    };
    // avformat_find_stream_info() reads and may decode part of the file, so it runs just when the
    // headers gave no usable stream, rate or channel count. The stream is chosen anew afterwards,
    // because reading can reveal further streams.
    if (index < 0 || !known()) {
        if (ffmpeg.avformat_find_stream_info(context, nullptr) < 0)
            return Probe::Unopened;
        index = audioStreamOf(ffmpeg, context, &codec);
        if (index < 0)
            return Probe::Unopened;
    }
    const AVCodecParameters* parameters = context->streams[index]->codecpar;
    return playableLayout(parameters->sample_rate, parameters->ch_layout.nb_channels) ? Probe::Playable
                                                                                       : Probe::Unplayable;
}

AVFormatContext* ZvDecoderFFMPEG::openFormat(const ZvFFmpegLibrary& ffmpeg, const std::string& fileSystemPath,
                                             uint32_t skippedBytes)
{
    // avformat_open_input() frees the context itself on failure, so there is nothing to close
    // then. A successful result belongs to the caller. Skipping 4096 bytes gives
    // "subfile,,start,4096,end,0,,:file:" and the path, where an end of 0 means the end of the
    // file.
    AVFormatContext* context = nullptr;
    // FFmpeg chooses the format by the file's first bytes: a later start is a file of its own.
    const std::string url = skippedBytes == 0 ? fileSystemPath
                                              : "subfile,,start," + std::to_string(skippedBytes) + ",end,0,,:file:" +
                                                    fileSystemPath;
    if (ffmpeg.avformat_open_input(&context, url.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    return context;
}

int ZvDecoderFFMPEG::audioStreamOf(const ZvFFmpegLibrary& ffmpeg, AVFormatContext* context, const AVCodec** codec)
{
    // Passing `codec` makes FFmpeg consider streams it has a decoder for; the codec must also be
    // one codecTypeForCodecId() knows. Both kinds of refusal become -1.
    const int index = ffmpeg.av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, codec, 0);
    if (index < 0 || !*codec || codecTypeForCodecId(context->streams[index]->codecpar->codec_id) == kZvCodecUnknown)
        return -1;
    return index;
}

bool ZvDecoderFFMPEG::playableLayout(int sampleRate, int channels) noexcept
{
    return sampleRate > 0 && channels >= 1 && channels <= 2;
}

// Needs closed input, since it overwrites the context pointers. On failure it leaves what it has
// opened so far to closeInput() or the destructor, and streamIndex_ and codec_ are set only once
// the codec is really open.
bool ZvDecoderFFMPEG::openInput(const std::string& fileSystemPath, uint32_t skippedBytes)
{
    resetDecoding();
    formatContext_ = openFormat(*ffmpeg_, fileSystemPath, skippedBytes);
    if (!formatContext_)
        return false;
    AVFormatContext* context = formatContext_;
    if (ffmpeg_->avformat_find_stream_info(context, nullptr) < 0)
        return false;
    const AVCodec* codec = nullptr;
    const int index = audioStreamOf(*ffmpeg_, context, &codec);
    if (index < 0)
        return false;
    AVStream* stream = context->streams[index];
    codecType_ = codecTypeForCodecId(stream->codecpar->codec_id);
    // Only the audio stream is read; cover pictures and the like are skipped by the demuxer.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (int(i) != index)
            context->streams[i]->discard = AVDISCARD_ALL;

    codecContext_ = ffmpeg_->avcodec_alloc_context3(codec);
    if (!codecContext_ || ffmpeg_->avcodec_parameters_to_context(codecContext_, stream->codecpar) < 0)
        return false;
    // Tells the codec the unit of the packet timestamps; frames derive their own times from these,
    // and frameStartOf() reads them in the stream's time base.
    codecContext_->pkt_timebase = stream->time_base;
    if (ffmpeg_->avcodec_open2(codecContext_, codec, nullptr) < 0)
        return false;
    streamIndex_ = index;
    codec_ = codec;
    return true;
}

// Can be called repeatedly and on a decoder that never opened: FFmpeg's free functions set the
// pointers to null and accept null. The temporary copy is left in place.
void ZvDecoderFFMPEG::closeInput() noexcept
{
    resetDecoding();
    if (ffmpeg_) {
        ffmpeg_->avcodec_free_context(&codecContext_);
        ffmpeg_->avformat_close_input(&formatContext_);
    }
    streamIndex_ = -1;
    codec_ = nullptr;
}

// Writes our own tag, then the source from `prependedBytes` on: all of it when `whole` is set,
// otherwise kCopyHeadBlocks blocks, with the rest following from loadPacket() or finishCopy(). A
// failure leaves a partial copy behind, which removeTemporaryCopy() deletes later.
bool ZvDecoderFFMPEG::makeTemporaryCopy(const ZvString* path, const std::string& fileSystemPath,
                                        uint32_t prependedBytes, int32_t playerId, bool whole)
{
    removeTemporaryCopy();
    const std::string folder = temporaryFolder();
    if (folder.empty())
        return false;
    const std::string prefix = safeTitle(path) + "_" + std::to_string(playerId) + "_";
    copyFile_.reset(Platform::createUniqueFile(folder, prefix, ".$$$", copyFileSystemPath_));
    if (!copyFile_)
        return false;
    copyPath_ = ZvString::stringWithUTF8String(copyFileSystemPath_.c_str());

    sourceFile_.reset(std::fopen(fileSystemPath.c_str(), "rb"));
    if (!sourceFile_ || std::fseek(sourceFile_.get(), long(prependedBytes), SEEK_SET) != 0)
        return false;
    if (std::fwrite(kCopyHeader, 1, kCopyHeaderBytes, copyFile_.get()) != kCopyHeaderBytes)
        return false;
    if (!copyBuffer_)
        copyBuffer_ = std::make_unique<unsigned char[]>(kCopyBlockBytes);
    // copyNextBlock() clears sourceFile_ at the end of the source, which ends the loop for a whole
    // copy and for a file shorter than the head.
    for (uint32_t block = 0; sourceFile_ && (whole || block < kCopyHeadBlocks); ++block)
        copyNextBlock();
    // The stream's error flag is sticky, so one test covers the header and all blocks written so
    // far.
    return copyFile_ && std::ferror(copyFile_.get()) == 0;
}

void ZvDecoderFFMPEG::copyNextBlock()
{
    if (!sourceFile_ || !copyFile_)
        return;
    const std::size_t got = std::fread(copyBuffer_.get(), 1, kCopyBlockBytes, sourceFile_.get());
    if (got > 0)
        std::fwrite(copyBuffer_.get(), 1, got, copyFile_.get());
    // FFmpeg reads the copy through a handle of its own and would not see bytes still sitting in
    // this stream's buffer.
    std::fflush(copyFile_.get());
    // A short read marks the end. If the source is an exact multiple of the block size, one more
    // call reads 0 bytes and closes it. An open sourceFile_ thus means the copy is incomplete.
    if (got < kCopyBlockBytes)
        sourceFile_.reset();
}

void ZvDecoderFFMPEG::finishCopy()
{
    while (sourceFile_)
        copyNextBlock();
}

// Both files are closed before the removal, because Windows normally refuses to delete an open
// file. Input opened on the copy has to be closed first for the same reason, as the destructor
// does.
void ZvDecoderFFMPEG::removeTemporaryCopy() noexcept
{
    sourceFile_.reset();
    copyFile_.reset();
    if (!copyFileSystemPath_.empty())
        Platform::removeFile(copyFileSystemPath_);
    copyFileSystemPath_.clear();
    copyPath_ = nullptr;
}

ZvDecoderFFMPEG::~ZvDecoderFFMPEG()
{
    // closeInput() still touches packet_ and frame_ through resetDecoding(), so it must come
    // before they are freed, and also before the copy is removed.
    closeInput();
    if (ffmpeg_) {
        ffmpeg_->av_packet_free(&packet_);
        ffmpeg_->av_packet_free(&readPacket_);
        ffmpeg_->av_frame_free(&frame_);
    }
    ZvAlignedFree(fifo_);
    ZvAlignedFree(packetBuffer_);
    removeTemporaryCopy();
}

// Drops everything between the demuxer and the caller: the packet, the held frame, the FIFO and
// the end marks. position_ is left alone, and the codec's inner state has to be flushed
// separately, as seekTo() does.
void ZvDecoderFFMPEG::resetDecoding() noexcept
{
    if (packet_)
        ffmpeg_->av_packet_unref(packet_);
    remaining_ = 0;
    if (frame_)
        ffmpeg_->av_frame_unref(frame_);
    frameHeld_ = false;
    frameOffset_ = 0;
    pending_ = 0;
    consumed_ = 0;
    nextFrame_ = 0;
    inputEnded_ = false;
    finished_ = false;
}

// Frames wait in fifo_ from consumed_ on, pending_ of them. Each round first hands those over,
// then decodes more until the rest of the request is covered, the FIFO is full or the stream ends.
// The buffer's byteSize is not changed; the count returned tells what was delivered.
uint32_t ZvDecoderFFMPEG::read(uint32_t packets, ZvBufferList* bufferList, uint32_t offset)
{
    try {
        if (!packetBuffer_ || !bufferList || bufferList->count == 0 || !codecContext_)
            return 0;
        Audio::ZvBufferRecord& out = bufferList->buffers[0];
        const uint32_t bytesPerFrame = description_.bytesPerFrame;
        if (!out.data || bytesPerFrame == 0 || offset >= out.byteSize)
            return 0;
        // The smaller of request and room wins: 2 packets of 1152 frames ask for 2304, but 16384
        // bytes of stereo float hold 2048, so 2048 are delivered.
        const uint64_t room = (out.byteSize - offset) / bytesPerFrame;
        const uint32_t wanted = uint32_t(std::min<uint64_t>(uint64_t(packets) * framesPerPacket(), room));
        unsigned char* destination = static_cast<unsigned char*>(out.data) + offset;
        const uint32_t fifoFrames = kFifoBytes / bytesPerFrame;

        uint32_t delivered = 0;
        while (delivered < wanted) {
            if (pending_ > 0) {
                const uint32_t n = std::min(wanted - delivered, pending_);
                std::memcpy(destination + std::size_t(delivered) * bytesPerFrame,
                            fifo_ + std::size_t(consumed_) * bytesPerFrame, std::size_t(n) * bytesPerFrame);
                consumed_ += n;
                pending_ -= n;
                delivered += n;
                // An empty FIFO starts again at its front at no cost. Otherwise the rest is moved
                // down once enough consumed space lies before it; memmove is needed because the
                // two ranges may overlap.
                if (pending_ == 0) {
                    consumed_ = 0;
                } else if (consumed_ * bytesPerFrame > kFifoCompactBytes) {
                    std::memmove(fifo_, fifo_ + std::size_t(consumed_) * bytesPerFrame,
                                 std::size_t(pending_) * bytesPerFrame);
                    consumed_ = 0;
                }
                continue;
            }
            if (finished_)
                break;
            // The decoder only ever gets the FIFO's real free room: a codec frame larger than
            // that stays with us and is moved over in later steps.
            while (!finished_ && pending_ < wanted - delivered) {
                const uint32_t free = fifoFrames - consumed_ - pending_;
                if (free == 0)
                    break;
                // End and failure are treated alike: frames already in the FIFO are still
                // delivered, and finished_ then stops further decoding until a seek clears it.
                if (decodeIntoFifo(free) != Step::Frames)
                    finished_ = true;
            }
            if (pending_ == 0)
                break;
        }
        position_ += delivered;
        return delivered;
    } catch (...) {
        pending_ = 0;
        consumed_ = 0;
        return 0;
    }
}

// Adds at most `roomFrames` frames from one codec frame, fetching a new one if none is held. A
// frame of 4608 with room for 4000 gives 4000 now and leaves frameOffset_ at 4000, so the next
// call adds the other 608. After a seek the offset may already start inside the frame.
ZvDecoderFFMPEG::Step ZvDecoderFFMPEG::decodeIntoFifo(uint32_t roomFrames)
{
    for (;;) {
        if (frameHeld_) {
            const int left = frame_->nb_samples - frameOffset_;
            if (left > 0) {
                const int n = int(std::min<uint32_t>(uint32_t(left), roomFrames));
                float* out = reinterpret_cast<float*>(fifo_ + std::size_t(consumed_ + pending_) *
                                                                  description_.bytesPerFrame);
                if (!convertFrame(*ffmpeg_, frame_, frameOffset_, n, int(description_.channelsPerFrame), out))
                    return Step::Failed;
                frameOffset_ += n;
                pending_ += uint32_t(n);
                if (frameOffset_ >= frame_->nb_samples) {
                    ffmpeg_->av_frame_unref(frame_);
                    frameHeld_ = false;
                }
                return Step::Frames;
            }
            ffmpeg_->av_frame_unref(frame_);
            frameHeld_ = false;
        }
        bool failed = false;
        if (!receiveFrame(failed))
            return failed ? Step::Failed : Step::End;
    }
}

// Asks the codec for a frame first and feeds it a packet only when it answers EAGAIN, so the codec
// is ready to accept what it is sent. True leaves the frame in frame_ with frameHeld_ set; false
// means the end, or an error if `failed` is set.
bool ZvDecoderFFMPEG::receiveFrame(bool& failed)
{
    failed = false;
    for (;;) {
        int result = ffmpeg_->avcodec_receive_frame(codecContext_, frame_);
        if (result == 0) {
            if (frame_->ch_layout.nb_channels != int(description_.channelsPerFrame)) {
                // The stream changed its layout under us: the FIFO cannot hold these frames.
                ffmpeg_->av_frame_unref(frame_);
                failed = true;
                return false;
            }
            if (frame_->nb_samples <= 0) {
                ffmpeg_->av_frame_unref(frame_);
                continue;
            }
            // nextFrame_ is still the end of the previous frame here and serves as the start when
            // this one has no timestamp, so it may be advanced only afterwards.
            const int64_t start = frameStartOf(frame_);
            nextFrame_ = start + frame_->nb_samples;
            frameHeld_ = true;
            frameOffset_ = 0;
            return true;
        }
        // Once draining has begun, a result other than a frame counts as the normal end, not as a
        // failure.
        if (result == AVERROR_EOF || inputEnded_)
            return false;
        if (result != AVERROR(EAGAIN)) {
            failed = true;
            return false;
        }
        if (remaining_ == 0) {
            const int loaded = loadPacket();
            if (loaded < 0) {
                failed = true;
                return false;
            }
            if (loaded == 0) {
                inputEnded_ = true;
                // Drains the frames the codec still holds.
                ffmpeg_->avcodec_send_packet(codecContext_, nullptr);
                continue;
            }
        }
        result = ffmpeg_->avcodec_send_packet(codecContext_, packet_);
        // The packet has no buffer reference of its own, so this frees its side data and leaves
        // packetBuffer_ alone. FFmpeg copies the data of such packets when they are sent, so the
        // buffer can be reused for the next one.
        ffmpeg_->av_packet_unref(packet_);
        remaining_ = 0;
        if (result < 0) {
            // A packet the codec cannot take ends the track here.
            failed = true;
            return false;
        }
    }
}

// Answers 1 with packet_ filled, 0 when the demuxer delivers nothing more (a read error counts as
// the end) and -1 when memory runs out or the properties cannot be copied. Packets of other
// streams and empty ones are passed over.
int ZvDecoderFFMPEG::loadPacket()
{
    for (;;) {
        // The copy stays well ahead of the demuxer: one block more per packet read.
        if (sourceFile_)
            copyNextBlock();
        if (ffmpeg_->av_read_frame(formatContext_, readPacket_) < 0)
            return 0;
        if (readPacket_->stream_index != streamIndex_ || readPacket_->size <= 0 || !readPacket_->data) {
            ffmpeg_->av_packet_unref(readPacket_);
            continue;
        }
        // A packet longer than kMaxPacketBytes is cut to that size. The padding comes on top: 1000
        // bytes of data need 1064. The buffer grows when needed and never shrinks.
        const int32_t size = std::min(readPacket_->size, kMaxPacketBytes);
        const uint32_t needed = uint32_t(size) + kPacketPadding;
        if (needed > packetCapacity_) {
            void* grown = ZvAlignedRealloc(packetBuffer_, needed, packetCapacity_);
            if (!grown) {
                ffmpeg_->av_packet_unref(readPacket_);
                return -1;
            }
            packetBuffer_ = static_cast<unsigned char*>(grown);
            packetCapacity_ = needed;
        }
        std::memcpy(packetBuffer_, readPacket_->data, std::size_t(size));
        // Codecs read ahead in whole words: the bytes behind the packet must be zero.
        std::memset(packetBuffer_ + size, 0, packetCapacity_ - uint32_t(size));
        ffmpeg_->av_packet_unref(packet_);
        // Carries over timestamps and side data but not the data pointer, which is set to our
        // padded buffer below. Without the timestamps seek() could not tell where a decoded frame
        // belongs.
        const int copied = ffmpeg_->av_packet_copy_props(packet_, readPacket_);
        ffmpeg_->av_packet_unref(readPacket_);
        if (copied < 0)
            return -1;
        packet_->data = packetBuffer_;
        packet_->size = size;
        remaining_ = size;
        return 1;
    }
}

// With 44.1 frames per tick, a stamp 26 ticks after the start gives 1146.6, rounded to frame 1147.
// Frames without a timestamp follow on from the previous one. The result can be negative for
// packets before the stream's start.
int64_t ZvDecoderFFMPEG::frameStartOf(const AVFrame* frame) const noexcept
{
    int64_t stamp = frame->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE)
        stamp = frame->pts;
    if (stamp == AV_NOPTS_VALUE || framesPerTick_ <= 0.0)
        return nextFrame_;
    return std::llround(double(stamp - startTime_) * framesPerTick_);
}

int64_t ZvDecoderFFMPEG::frameCount()
{
    return frameCount_;
}

// Answers -1 for all inputs: frameCount() rests on a stated duration or the file size, not on
// counted frames.
int64_t ZvDecoderFFMPEG::exactFrameCount()
{
    return -1;
}

ZvStreamDescription* ZvDecoderFFMPEG::streamFormat(ZvStreamDescription* description)
{
    *description = description_;
    return description;
}

// Codecs with variable frames report a frame size of 0, and a size of 1 would make tiny requests;
// both get the default. Without an open codec the answer is 0, so read() would want nothing.
uint32_t ZvDecoderFFMPEG::framesPerPacket()
{
    if (!codecContext_)
        return 0;
    return codecContext_->frame_size > 1 ? uint32_t(codecContext_->frame_size) : kDefaultFramesPerPacket;
}

int32_t ZvDecoderFFMPEG::codecType()
{
    return codecType_;
}

int32_t ZvDecoderFFMPEG::bitRate()
{
    if (!codecContext_)
        return 0;
    // FFmpeg's rate is 64-bit; it is limited to the int32_t range instead of wrapping, and a
    // negative one becomes 0.
    return int32_t(std::clamp<int64_t>(codecContext_->bit_rate, 0, std::numeric_limits<int32_t>::max()));
}

int64_t ZvDecoderFFMPEG::position()
{
    return position_;
}

int64_t ZvDecoderFFMPEG::seekToEnd()
{
    return seek(frameCount());
}

// Moves the demuxer to `preroll` frames before `frame` or earlier and clears codec and FIFO. It
// does not decode; seek() runs forward from here. On false the decoding state has not been reset.
bool ZvDecoderFFMPEG::seekTo(int64_t frame, int64_t preroll)
{
    // Near the start this goes below the first frame on purpose: some streams begin with
    // packets of negative time (an AAC encoder's priming) that the first frame needs.
    const int64_t from = frame - preroll;
    // Rounding down keeps the target at or before the wanted frame, also for negative values,
    // which a plain cast would round up. With 44.1 frames per tick, frame 83592 is tick 1895.5 and
    // becomes 1895.
    const int64_t stamp = startTime_ + int64_t(std::floor(double(from) / framesPerTick_));
    if (ffmpeg_->av_seek_frame(formatContext_, streamIndex_, stamp, AVSEEK_FLAG_BACKWARD) < 0) {
        // Demuxers that know nothing before their first packet refuse such a time: take the
        // first packet itself.
        if (stamp >= std::min<int64_t>(startTime_, 0) ||
            ffmpeg_->av_seek_frame(formatContext_, streamIndex_, std::min<int64_t>(startTime_, 0),
                                   AVSEEK_FLAG_BACKWARD) < 0)
            return false;
    }
    // The codec may hold frames from the old place or be drained after the end; it takes new
    // packets only after a flush.
    ffmpeg_->avcodec_flush_buffers(codecContext_);
    resetDecoding();
    // A starting guess for streams without timestamps; frames that carry one correct it in
    // receiveFrame().
    nextFrame_ = std::max<int64_t>(from, 0);
    return true;
}

// Goes back some way, then decodes and drops frames until the one containing `frame` is held, with
// frameOffset_ pointing at it. Answers `frame` itself, even when that lies beyond the end and
// later reads deliver nothing, or the old position if the demuxer could not be moved.
int64_t ZvDecoderFFMPEG::seek(int64_t frame)
{
    if (!formatContext_ || !codecContext_ || framesPerTick_ <= 0.0)
        return position_;
    frame = std::max<int64_t>(frame, 0);
    try {
        // Seeking reads anywhere in the file, so the copy must hold all of it first.
        finishCopy();
        // Decoding restarts some frames early: codecs that overlap frames need them to
        // rebuild their state, so the frames from `frame` on equal those of a plain run.
        int64_t preroll = int64_t(framesPerPacket()) * 4;
        bool moved = false;
        for (int attempt = 0; attempt < 4; ++attempt, preroll *= 4) {
            if (attempt == 3)
                preroll = frame + int64_t(framesPerPacket()) * 4; // from before the very start
            if (!seekTo(frame, preroll))
                break;
            moved = true;
            bool failed = false;
            bool late = false;
            bool first = true;
            while (receiveFrame(failed)) {
                const int64_t start = nextFrame_ - frame_->nb_samples;
                // Just the first decoded frame shows where the demuxer landed. On the last try a
                // late start is accepted, and the offset below is then held at 0.
                if (first && start > frame && attempt < 3) {
                    late = true; // landed behind the frame: go back further
                    break;
                }
                first = false;
                // The first frame that ends after the target contains it: for frame 5000, a codec
                // frame covering 4608 to 5760 is kept with an offset of 392. Earlier ones are
                // released, having served to rebuild the codec's state.
                if (nextFrame_ > frame) {
                    frameOffset_ = int32_t(std::max<int64_t>(frame - start, 0));
                    break;
                }
                ffmpeg_->av_frame_unref(frame_);
                frameHeld_ = false;
            }
            if (!frameHeld_)
                finished_ = true; // the frame lies beyond the end (or the codec failed)
            if (!late)
                break;
        }
        if (!moved)
            return position_;
        position_ = frame;
        return frame;
    } catch (...) {
        return position_;
    }
}

const CLASSINFO* ZvDecoderFFMPEG::classInfo() const
{
    return &classRecord;
}

} // namespace Zelvora::Codecs
