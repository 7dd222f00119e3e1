// ZvDecompressorStream: the pre-listen player's decode-ahead worker. On a thread of its own it
// turns a track into a temporary raw sample file (codec type 4, 32-bit float, one file per
// channel) through decoder, audio converter and raw writer, so that the audio thread only ever
// reads memory. Unlike a deck's worker it writes no waveform, adds no dither and no lead-in of
// silence, and stops after kMaximumFrames frames.
// Owned by one stream player, which makes it, loads and stops it on its controlling thread;
// decoding and every callback to the ZvDecompressorDelegateStream run on the worker thread.
#pragma once

#include "audio/dsp/ZvAudioConverterDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvThreadDelegate.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Zelvora {
class ZvArray;
class ZvMutableDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Audio {
class ZvAudioBuffers;
class ZvAudioConverter;
} // namespace Zelvora::Audio

namespace Zelvora::Codecs {
class ZvDecoder;
class ZvEncoder;
} // namespace Zelvora::Codecs

namespace Zelvora::Threads {
class ZvThread;
}

namespace Zelvora::AudioUnit {

// What the worker tells its player. Every call comes on the worker thread.
class ZvDecompressorDelegateStream
{
public:
    // A load has ended (normally or not), or an empty source path was asked for.
    virtual void streamStateChanged() = 0;
    // The raw file's length in frames: 0 once the files are made empty, the frames written when
    // the source ends or the cap is reached, and the track's length as the last call of a load.
    virtual void streamLengthChanged(uint64_t frames) = 0;
    // Once per load, after the first write that took frames.
    virtual void streamFirstFramesWritten() = 0;
    virtual ~ZvDecompressorDelegateStream() = default;
};

class ZvDecompressorStream : public ZvObject,
                             public Threads::ZvThreadDelegate,
                             public Audio::ZvAudioConverterDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecompressorStream", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Frames decoded and written per chunk (whole decoder packets) and the size of both lists.
    static constexpr uint32_t kChunkFrames = 8192;
    // Decoding stops after the chunk that passes this many frames: 20 minutes at 44,100 Hz.
    static constexpr uint64_t kMaximumFrames = 52920000;
    // Chunks written before the worker looks at stop and load requests.
    static constexpr uint32_t kFirstChunks = 5;
    // The "PlayerId" the pre-listen player opens compressed files with.
    static constexpr int32_t kPlayerId = 4;

    // An empty worker without a thread, count 1.
    static ZvDecompressorStream* alloc();
    // The raw writer's options for `description` (its rate and channels) and `userValue`:
    // non-interleaved 32-bit float. The stream player makes its empty files with them too.
    static ZvObjectPtr<ZvMutableDictionary> rawWriterOptions(const Audio::ZvStreamDescription& description,
                                                            uint64_t userValue);
    static ZvObjectPtr<ZvDecompressorStream> decompressorStream();
    // Keeps `delegate` (not retained; it must outlive the thread) and starts the worker thread;
    // returns once the thread takes calls, so that no load asked for afterwards is lost.
    // Releases itself and answers null when the thread cannot be started.
    ZvDecompressorStream* initWithDelegate(ZvDecompressorDelegateStream* delegate);

    // Controlling thread. Asks the worker to decode `sourcePath` into the raw files of `rawPath`
    // in `description` (its rate and channel count), with `userValue` for the writer. A load in
    // progress leaves its loop at its next chunk; the new one starts when it has returned. An
    // empty path only reports the state change; a path of one or two characters does nothing.
    // Nothing without a thread.
    void loadFile(ZvString* sourcePath, ZvString* rawPath, const Audio::ZvStreamDescription& description,
                  uint64_t userValue);
    // Ends the thread after the load in progress has left its loop and waits for it; no report
    // follows the call. Called on the worker thread itself (from inside a report) it does not
    // wait: the thread ends after the report. Nothing without a thread; safe to call twice.
    void stop();

    // True while no load decodes (before the first, after each, and from every request on).
    bool isDone() const noexcept { return isDone_.load(std::memory_order_acquire); }
    bool hasThread() const;

    // ZvThreadDelegate, on the worker thread.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    // ZvAudioConverterDelegate, on the worker thread: reads whole decoder packets into the
    // source list and points the converter's records at them; answers the frames read.
    uint32_t supplySourceFrames(Audio::ZvAudioConverter* converter, Audio::ZvBufferList* bufferList,
                                uint32_t frames, uint32_t reserved) noexcept override;

    ZvDecompressorStream(const ZvDecompressorStream&) = delete;
    ZvDecompressorStream& operator=(const ZvDecompressorStream&) = delete;
    // The owner stops the thread first.
    ~ZvDecompressorStream() override;

protected:
    ZvDecompressorStream() = default;

private:
    // Posted to the worker thread: `first` is the worker, `second` the request array.
    static int32_t runLoadCall(ZvObject* first, ZvObject* second);
    static int32_t stopCall(ZvObject* first, ZvObject* second);

    void runLoad(ZvArray* request);
    void decodeFile(ZvString* sourcePath, ZvString* rawPath, const Audio::ZvStreamDescription& description,
                    uint64_t userValue);
    // Releases everything a load made.
    void releaseLoad() noexcept;
    // Whether the load in progress must leave its loop: a stop or a newer request.
    bool shouldLeave() const noexcept;

    // Cleared by stop, so that no report reaches an owner that is going away.
    std::atomic<ZvDecompressorDelegateStream*> delegate_{nullptr};
    std::atomic<bool> isRunning_{false};
    ZvObjectPtr<Codecs::ZvDecoder> decoder_;
    ZvObjectPtr<Audio::ZvAudioBuffers> sourceBuffers_;
    Audio::ZvStreamDescription sourceFormat_{};
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers_;
    ZvObjectPtr<Codecs::ZvEncoder> encoder_;
    ZvObjectPtr<Audio::ZvAudioConverter> converter_;
    mutable std::mutex threadMutex_;                // guards thread_
    ZvObjectPtr<Threads::ZvThread> thread_;
    std::atomic<bool> threadTakesCalls_{false};
    uint32_t chunkFrames_ = 0;
    uint64_t framesWritten_ = 0;
    std::atomic<bool> isDone_{true};
    // Requests posted and not yet begun: a load leaves its loop as soon as a newer one waits,
    // even when it cleared isDone after that request set it.
    std::atomic<uint32_t> waitingLoads_{0};
};

} // namespace Zelvora::AudioUnit
