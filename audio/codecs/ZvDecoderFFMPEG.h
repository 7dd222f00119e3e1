// ZvDecoderFFMPEG: decodes compressed audio files (MP3, MP2, AAC/MP4, FLAC, Ogg Vorbis, Windows
// Media audio, Apple Lossless, ...) through FFmpeg into interleaved 32-bit float frames, keeping
// a FIFO of decoded frames between reads because codecs hand out whole codec frames. MPEG files
// are decoded from a temporary copy (in the private temporary folder) that starts with a small
// ID3v2 tag of our own and grows while the file is read. Made by the decoder factories; owned
// and used by one thread at a time (a decode-ahead worker or the scanner).
#pragma once

#include "audio/codecs/ZvDecoder.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace Zelvora::Codecs {

class ZvFFmpegLibrary;

class ZvDecoderFFMPEG : public ZvDecoderFile
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecoderFFMPEG", &ZvDecoderFile::classRecord};

    // The FIFO of decoded frames between reads.
    static constexpr uint32_t kFifoBytes = 384000;
    // When this many bytes at the FIFO's start are used up, the pending frames move down.
    static constexpr uint32_t kFifoCompactBytes = 96000;
    // A packet's bytes beyond this are dropped.
    static constexpr int32_t kMaxPacketBytes = 500000;
    static constexpr uint32_t kInitialPacketBytes = 16384;
    // The temporary copy grows by this much per packet read.
    static constexpr uint32_t kCopyBlockBytes = 262144;
    // Blocks copied before decoding starts.
    static constexpr uint32_t kCopyHeadBlocks = 8;
    // The ID3v2 tag at the head of every temporary copy.
    static constexpr uint32_t kCopyHeaderBytes = 56;
    static const unsigned char kCopyHeader[kCopyHeaderBytes];

    // Makes a bare decoder with its FIFO and packet buffer, loading FFmpeg's libraries for the
    // first decoder of the process.
    static ZvDecoderFFMPEG* alloc();

    // Opens the file (options are required; their "PlayerId" names the temporary copy). An
    // MPEG file whose audio the tag rules accept is decoded from a temporary copy. Releases
    // itself and answers null for a file FFmpeg cannot open, a codec outside the codec map, a
    // rate of 0 or more than 2 channels, and for every file when FFmpeg's libraries could not
    // be loaded.
    virtual ZvDecoderFFMPEG* initWithPath(const ZvString* path, const ZvDictionary* options);
    // Whether initWithPath would open the file, found without its temporary copy and without
    // opening a codec: FFmpeg opens the file's format (the audio behind a damaged tag in place)
    // and reads into the stream only when the headers leave its layout open. False for every
    // file when FFmpeg's libraries could not be loaded. Any thread.
    static bool canOpen(const ZvString* path);
    // The same; the type is ignored (the codec is found by opening).
    virtual ZvDecoderFFMPEG* initWithPathAndType(const ZvString* path, int32_t codecType,
                                                 const ZvDictionary* options);

    // Reads up to packets × framesPerPacket() frames (never more than the first buffer holds)
    // into the first buffer. 0 at the end; after a decode error the frames already decoded are
    // delivered and later reads answer 0.
    uint32_t read(uint32_t packets, Audio::ZvBufferList* bufferList, uint32_t offset) override;
    // The length the stream reports (an estimate).
    int64_t frameCount() override;
    // Always -1: no exact count is known.
    int64_t exactFrameCount() override;
    // Interleaved 32-bit float at the codec's rate and channels.
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) override;
    // The codec's frame size when above 1, else 8192; 0 without a codec.
    uint32_t framesPerPacket() override;
    int32_t codecType() override;
    int32_t bitRate() override;
    int64_t position() override;
    int64_t seekToEnd() override;
    // Moves so that the next read starts exactly at `frame` (a negative frame becomes 0);
    // answers `frame`, or the unchanged position when FFmpeg cannot seek the stream.
    int64_t seek(int64_t frame) override;

    // The temporary copy's path; null when the file is read directly. For tests.
    ZvString* temporaryCopyPath() const noexcept { return copyPath_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvDecoderFFMPEG() override;

protected:
    ZvDecoderFFMPEG() = default;

private:
    struct FileCloser
    {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    enum class Step
    {
        Frames, // frames went into the FIFO
        End,    // the stream has ended
        Failed, // a decode error: the track ends here
    };

    ZvDecoderFFMPEG* open(const ZvString* path, const ZvDictionary* options);
    enum class Probe
    {
        Unopened,   // no format, or no audio stream in the codec map
        Unplayable, // a rate of 0 or other than one or two channels
        Playable,
    };
    static Probe probeFormat(const ZvFFmpegLibrary& ffmpeg, const std::string& fileSystemPath,
                             uint32_t skippedBytes);
    // The file's format from `skippedBytes` on; null when FFmpeg knows none.
    static AVFormatContext* openFormat(const ZvFFmpegLibrary& ffmpeg, const std::string& fileSystemPath,
                                       uint32_t skippedBytes);
    // The best audio stream when its codec is in the codec map, else -1.
    static int audioStreamOf(const ZvFFmpegLibrary& ffmpeg, AVFormatContext* context, const AVCodec** codec);
    static bool playableLayout(int sampleRate, int channels) noexcept;
    // Opens the file from `skippedBytes` on, and its audio codec.
    bool openInput(const std::string& fileSystemPath, uint32_t skippedBytes = 0);
    void closeInput() noexcept;
    // Copies the source into a new temporary copy after the tag; all of it, or the first
    // kCopyHeadBlocks blocks leaving the source open for the rest.
    bool makeTemporaryCopy(const ZvString* path, const std::string& fileSystemPath, uint32_t prependedBytes,
                           int32_t playerId, bool whole);
    // Appends the next block of the source to the copy; closes the source at its end.
    void copyNextBlock();
    void finishCopy();
    void removeTemporaryCopy() noexcept;

    Step decodeIntoFifo(uint32_t roomFrames);
    // Takes the next frame from the codec (feeding it packets); false at the end or on error.
    bool receiveFrame(bool& failed);
    // Reads the next packet of the audio stream into the packet buffer. 1 read, 0 end, -1 error.
    int loadPacket();
    // Sample index (from the stream's start) of the frame just received.
    int64_t frameStartOf(const AVFrame* frame) const noexcept;
    void resetDecoding() noexcept;
    bool seekTo(int64_t frame, int64_t preroll);

    int64_t position_ = 0;
    const ZvFFmpegLibrary* ffmpeg_ = nullptr; // null when FFmpeg could not be loaded
    AVFormatContext* formatContext_ = nullptr;
    int streamIndex_ = -1;
    AVCodecContext* codecContext_ = nullptr;
    const AVCodec* codec_ = nullptr;
    // The stream's time base × the sample rate.
    double framesPerTick_ = 0.0;
    int64_t startTime_ = 0; // in stream ticks
    unsigned char* fifo_ = nullptr;
    AVPacket* packet_ = nullptr;     // the packet handed to the codec, its data in packetBuffer_
    AVPacket* readPacket_ = nullptr; // what the demuxer reads
    int32_t remaining_ = 0;          // bytes of packet_ the codec has not taken yet
    File sourceFile_;
    File copyFile_;
    ZvObjectPtr<ZvString> copyPath_;
    std::string copyFileSystemPath_;
    std::unique_ptr<unsigned char[]> copyBuffer_;
    uint32_t pending_ = 0;  // frames waiting in the FIFO
    uint32_t consumed_ = 0; // frames used up in front of them
    int32_t codecType_ = 0;
    unsigned char* packetBuffer_ = nullptr;
    uint32_t packetCapacity_ = 0;
    int64_t frameCount_ = 0;
    Audio::ZvStreamDescription description_{};

    AVFrame* frame_ = nullptr; // the codec's last frame, partly moved into the FIFO
    int32_t frameOffset_ = 0;  // samples of frame_ already moved (or skipped)
    bool frameHeld_ = false;
    int64_t nextFrame_ = 0;    // sample index the next decoded frame is expected at
    bool inputEnded_ = false;  // the demuxer is done and the codec was told so
    bool finished_ = false;    // the end or a decode error: nothing more comes
};

} // namespace Zelvora::Codecs
