// ZvDecodeAheadWorker: what the two decode-ahead workers (the deck's ZvDecompressor and the
// pre-listen player's ZvDecompressorStream) share: their thread with its queue of load requests
// and its stop, and the load chain of decoder, audio converter and raw writer with the decoder pull
// that feeds the converter. Each worker adds its own load steps and reports. Owned by one
// player; loads are asked for and stop is called on the owner's thread, every load step runs
// on the worker's.
#pragma once

#include "audio/dsp/ZvAudioConverterDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvThreadDelegate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// Abstract, and so without a class record of its own: each worker names itself a direct
// ZvObject.
class ZvDecodeAheadWorker : public ZvObject,
                            public Threads::ZvThreadDelegate,
                            public Audio::ZvAudioConverterDelegate
{
public:
    // Frames decoded and written per chunk (whole decoder packets) and the size of both lists.
    static constexpr uint32_t kChunkFrames = 8192;

    // The raw writer's options for `description` (its rate and channels) and `userValue`:
    // non-interleaved 32-bit float. The stream player makes its empty files with them too.
    static ZvObjectPtr<ZvMutableDictionary> rawWriterOptions(const Audio::ZvStreamDescription& description,
                                                            uint64_t userValue);

    // Ends the thread after the chunk in progress and waits for it. Called on the worker
    // thread itself (from inside a report) it does not wait: the thread ends once the load has
    // left its loop. Nothing without a thread; safe to call twice.
    void stop();

    // Any thread. True while no load decodes (before the first, after each, and from every
    // request on).
    bool isDone() const noexcept { return isDone_.load(std::memory_order_acquire); }

    // ZvThreadDelegate, on the worker thread.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    // ZvAudioConverterDelegate, on the worker thread: points the converter's records at no more
    // than `frames` frames of the source list and answers how many. The frames the last read
    // left over come first (fewer than asked when fewer are left); only once they are used
    // does it read whole decoder packets again (at least one, at most a chunk's worth). A new
    // load drops the leftover. 0 at the end of the source or for a request of 0 frames.
    uint32_t supplySourceFrames(Audio::ZvAudioConverter* converter, Audio::ZvBufferList* bufferList,
                                uint32_t frames, uint32_t reserved) noexcept override;

    ZvDecodeAheadWorker(const ZvDecodeAheadWorker&) = delete;
    ZvDecodeAheadWorker& operator=(const ZvDecodeAheadWorker&) = delete;
    // The owner stops the thread first.
    ~ZvDecodeAheadWorker() override;

protected:
    ZvDecodeAheadWorker();

    // Owner's thread, from the worker's init: sets isDone and starts the thread, returning once
    // it has recorded itself (a load asked for earlier would find no thread). False when the
    // thread cannot be started.
    bool startThread();
    // Any thread. Whether the worker thread is there (started and not stopped).
    bool hasThread() const;
    // Owner's thread. Sets isDone, so that a running load leaves its loop at its next chunk,
    // and queues `request` for runLoad on the worker thread. The queue is the worker's own, not
    // the thread's message queue, so a request is never dropped. Nothing without a thread.
    void queueLoad(ZvArray* request);

    // Worker thread: one queued load. `request` is what queueLoad was given.
    virtual void runLoad(ZvArray* request) = 0;
    // Worker thread: as the thread begins and once it has stopped taking loads.
    virtual void workerThreadWillRun() {}
    virtual void workerThreadDidRun() {}
    // Called by stop, on the stopping thread, before the thread is asked to end.
    virtual void workerWillStop() {}

    // ---- The load chain, worker thread.
    // Forgets the last load: frames and chunk size 0, its objects released, isDone set.
    void beginLoad() noexcept;
    // Releases decoder, converter, writer and both lists, and the frames held for the converter.
    void releaseLoad() noexcept;
    // Opens the raw writer (codec type 4) of `rawPath` with rawWriterOptions; false when none.
    bool openWriter(const ZvString* rawPath, const Audio::ZvStreamDescription& description, uint64_t userValue);
    // Opens the decoder of `sourcePath` with `playerId` as its "PlayerId" and takes its format
    // as sourceFormat_; false when none opens.
    bool openDecoder(const ZvString* sourcePath, int32_t playerId);
    // The raw writer's format.
    Audio::ZvStreamDescription writerFormat() const;
    // The converter from sourceFormat_ to `writerFormat`, pulling this worker; false when none.
    bool makeConverter(const Audio::ZvStreamDescription& writerFormat);
    // Both chunk lists, in sourceFormat_ and `writerFormat`, with no frames held; false when
    // either is missing.
    bool makeBuffers(const Audio::ZvStreamDescription& writerFormat);
    // The largest multiple of the decoder's packet that fits a chunk (0 when a packet is
    // larger than a chunk).
    uint32_t wholePacketFrames() const;
    // Clears isDone for the decode loop, unless a newer request already waits.
    void beginDecoding() noexcept;
    // Whether the load in progress must leave its loop: a stop or a newer request.
    bool shouldLeave() const noexcept;
    // Converts the next chunk into the output list; answers its frames, 0 at the end.
    uint32_t fillChunk() noexcept;
    // Writes `frames` frames of the output list and counts the frames the writer accepted;
    // answers them.
    uint32_t writeChunk(uint32_t frames) noexcept;
    // Any thread. The frames written in this load.
    uint64_t framesWritten() const noexcept { return framesWritten_.load(std::memory_order_acquire); }

    std::atomic<bool> isRunning_{false};           // set by the thread body unless stopped, cleared by stop
    ZvObjectPtr<Codecs::ZvDecoder> decoder_;
    ZvObjectPtr<Audio::ZvAudioBuffers> sourceBuffers_;
    Audio::ZvStreamDescription sourceFormat_{};
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers_;
    ZvObjectPtr<Codecs::ZvEncoder> encoder_;
    ZvObjectPtr<Audio::ZvAudioConverter> converter_;
    uint32_t chunkFrames_ = 0;
    std::atomic<uint64_t> framesWritten_{0};
    std::atomic<bool> isDone_{true};

private:
    // Worker thread: waits for the next request; null once a stop was asked for.
    ZvObjectPtr<ZvArray> takeRequest();
    // The thread, taken under threadMutex_; null before the start and after stop.
    ZvObjectPtr<Threads::ZvThread> workerThread() const;

    mutable std::mutex threadMutex_;                // guards thread_
    ZvObjectPtr<Threads::ZvThread> thread_;
    std::atomic<bool> threadStarted_{false};
    // The requests and the stop, set directly rather than posted to the thread: a message queue
    // refuses posts once full, and a lost stop left stop waiting for ever.
    std::mutex requestsMutex_;                      // guards loads_ and stopRequested_
    std::condition_variable requestsChanged_;
    std::deque<ZvObjectPtr<ZvArray>> loads_;
    bool stopRequested_ = false;
    // Requests queued and not yet begun: a load leaves its loop as soon as a newer one waits,
    // even when it cleared isDone after that request set it.
    std::atomic<uint32_t> waitingLoads_{0};
    // Decoded frames of the source list not yet given to the converter, from frame heldStart_.
    // The converter takes no more than it asks for, so a packet's rest must wait here for its
    // next request. Worker thread only.
    uint32_t heldStart_ = 0;
    uint32_t heldFrames_ = 0;
};

} // namespace Zelvora::AudioUnit
