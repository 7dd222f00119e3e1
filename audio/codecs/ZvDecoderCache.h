// ZvDecoderCache: what the deck and pre-listen players read on the audio thread, which must never
// wait for the disk: the cache's own worker keeps a window of the growing raw sample files loaded
// around the play position, plus pinned blocks. Owned by its player; read, idle, seek, position
// and frameCount run on the audio thread, the owner's thread resets, reports lengths and pins.
#pragma once

#include "audio/codecs/ZvDecoder.h"
#include "audio/dsp/ZvAudioConverterDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvThreadDelegate.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace Zelvora {
class ZvDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Audio {
class ZvAudioBuffers;
}

namespace Zelvora::Threads {
class ZvConditionLock;
class ZvLock;
class ZvThread;
} // namespace Zelvora::Threads

namespace Zelvora::Codecs {

class ZvDecoderCache : public ZvDecoderFile,
                       public Audio::ZvAudioConverterDelegate,
                       public Threads::ZvThreadDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecoderCache", &ZvDecoderFile::classRecord};

    // The ring is loaded and the block sizes are rounded in chunks of this many frames.
    static constexpr int64_t kChunkFrames = 40960;
    // The cache counts this many frames of silence past the decoded data as part of the track.
    static constexpr int64_t kTailFrames = 8192;

    // Who runs the worker's passes: the cache's own thread, or whoever calls runPass (tests and
    // benchmarks, which step the cache without a thread). In the second form the requests that
    // otherwise wait for the worker's next pass (setDecodedLength, pinBlockAt, unpinBlockAt)
    // take effect at once on the calling thread.
    enum class WorkerMode { ownThread, caller };

    static ZvDecoderCache* alloc();

    // Opens the raw sample files of `rawPath` (codec type 4) as non-interleaved 32-bit float
    // at the description's rate and channel count, the caller's `options` added (the players
    // pass "ZvDecoderUserValue"). Rounds `ringFrames` and `blockFrames` down to whole chunks,
    // makes the ring and starts the worker. Releases itself and answers null for a null path,
    // files that do not open, a layout other than non-interleaved float of 1 to 8 channels, or
    // a worker that does not start.
    virtual ZvDecoderCache* initWithPath(const ZvString* rawPath, const Audio::ZvStreamDescription& description,
                                         const ZvDictionary* options, uint32_t ringFrames, uint32_t blockFrames);
    // The same over a decoder that is already open; the cache keeps it (retained) and is from
    // then on its only user.
    ZvDecoderCache* initWithDecoder(ZvDecoderFile* decoder, uint32_t ringFrames, uint32_t blockFrames,
                                    WorkerMode mode);

    // Both players pass (…, 1000000, 50000): a ring of 983040 frames and blocks of 40960.
    static ZvObjectPtr<ZvDecoderCache> decoderCacheWithPath(const ZvString* rawPath,
                                                           const Audio::ZvStreamDescription& description,
                                                           const ZvDictionary* options, uint32_t ringFrames,
                                                           uint32_t blockFrames);
    static ZvObjectPtr<ZvDecoderCache> decoderCacheWithDecoder(ZvDecoderFile* decoder, uint32_t ringFrames,
                                                              uint32_t blockFrames, WorkerMode mode);

    // ---- Audio thread: none of these allocates, logs or waits; locks only through try-locks.
    // Copies `packets` frames from the read position into `bufferList` (one buffer per channel,
    // at most each buffer's byte size) and moves the position on. Every frame a complete pinned
    // block holds comes from that block, wherever the read began; the rest comes from the ring
    // where the loaded window covers it, and is silence where it does not (after a jump, before
    // the worker has caught up), never audio from elsewhere in the track. Wakes the worker when
    // the window should move. Answers the frames written to the last channel; 0 with the
    // position unchanged before the worker has seen the files, for a negative position and
    // for a read that would reach the end of the track (decoded length plus the tail).
    // `offset` is not used.
    uint32_t read(uint32_t packets, Audio::ZvBufferList* bufferList, uint32_t offset) noexcept override;
    // Called after every read: wakes the worker while a reset still waits for its first load.
    void idle() noexcept override;
    // The track's length as the cache knows it: the decoded length plus the tail.
    int64_t frameCount() noexcept override;
    // Whether a length report has come since the last reset; until then frameCount is only what
    // the files hold so far, not where the track ends. Any thread.
    bool isLengthReported() const noexcept { return lengthReported_.load(std::memory_order_acquire); }
    // Whether the loaded window holds every frame of [from, to) at this instant. Any thread.
    bool windowHolds(int64_t from, int64_t to) const noexcept;
    int64_t exactFrameCount() noexcept override;
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) noexcept override;
    uint32_t framesPerPacket() noexcept override;  // 1
    int32_t codecType() noexcept override;         // 4
    int32_t bitRate() noexcept override;           // 1411000
    int64_t position() noexcept override;
    // Moves the read position to frameCount(); answers it.
    int64_t seekToEnd() noexcept override;
    // Moves the read position (a negative frame becomes 0, one beyond 2^61 that bound); answers
    // it. The worker follows at its next pass.
    int64_t seek(int64_t frame) noexcept override;

    // ---- Owner's thread (one at a time). These leave their request for the worker's next pass,
    // wake it and return at once. A request is state the pass reads, never a posted message, so
    // no burst of them can be lost to a full message queue.
    // The decode-ahead worker's length report: the track is `frames` long plus the tail. A
    // length below what the worker has already seen empties the window (the files were cut).
    // Only the latest report waiting for a pass counts.
    void setDecodedLength(uint64_t frames);
    // Keeps a block of the block size loaded around `frame` (from blockFrames / 2 before it),
    // or counts one more use of a block that already holds the middle half around it.
    void pinBlockAt(int64_t frame);
    // Takes one use from the first block holding `frame`; the block goes with its last use.
    // Pins and unpins of one frame that wait for the same pass cancel out, so a burst of them
    // (a cue dragged about) costs the worker only the change that remains.
    void unpinBlockAt(int64_t frame);
    // Resets the cache for a new track: no blocks, silent ring, every position and length 0;
    // requests still waiting for a pass concerned the old track and are dropped. Waits for the
    // worker's pass and for a read in progress; never on the audio thread.
    void removeAllBlocks();
    // Ends the worker thread and waits for it. Owners call it before they release the cache
    // (the running thread keeps the cache alive). Nothing without a worker; never on the
    // worker itself.
    void stopWorker();

    // ---- The worker
    // One pass of the worker: takes the owner's waiting requests (length report first, then
    // unpins, then pins), follows the growing files, loads pinned blocks that have become
    // complete, and moves the window towards half the ring on each side of the read position,
    // loading in the direction of play. Runs under the pass lock; the worker loop calls it on
    // every wake, and with WorkerMode::caller the caller does. Another thread may run one too
    // (the deck's tests do, before each render): pins and unpins take the same lock. Never on
    // the audio thread.
    void runPass();

    // ZvThreadDelegate: the worker loop, on the worker thread.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    // ZvAudioConverterDelegate: reads `frames` frames from the inner decoder into a staging
    // list and points the converter's records at them. Takes the cache's locks and may wait
    // for the worker, so never a converter on the audio thread. No converter in the program
    // is fed by a cache.
    uint32_t supplySourceFrames(Audio::ZvAudioConverter* converter, Audio::ZvBufferList* bufferList,
                                uint32_t frames, uint32_t reserved) noexcept override;

    const CLASSINFO* classInfo() const override;
    ~ZvDecoderCache() override;

    ZvDecoderCache(const ZvDecoderCache&) = delete;
    ZvDecoderCache& operator=(const ZvDecoderCache&) = delete;

protected:
    ZvDecoderCache();

private:
    struct Block
    {
        // Every frame of it is loaded. Set once, under the pass lock; read and set only through
        // isComplete and setComplete, since reads look at it while a pass loads other blocks.
        bool complete = false;
        int64_t start = 0;
        uint32_t length = 0;    // always the block size
        ZvObjectPtr<Audio::ZvAudioBuffers> buffers;
        int32_t uses = 0;
    };

    // Whether a worker thread runs the passes (false in WorkerMode::caller and once stopped).
    bool hasWorker();
    // Asks the worker for a pass; the owner's thread may wait briefly for the condition lock.
    void wakeWorker();
    // Counts `uses` more (or, negative, fewer) pins of `frame` for the next pass.
    void requestPinChange(int64_t frame, int32_t uses);
    // Step of runPass: applies what the owner asked for since the last pass. Under the pass lock.
    void applyOwnerRequests();

    static bool isComplete(const Block& block) noexcept;
    static void setComplete(Block& block) noexcept;

    void applyDecodedLength(uint64_t frames);
    void pinBlock(int64_t frame);
    void unpinBlock(int64_t frame);

    // Decodes `count` frames from `start` into `target`: at target positions 0... (relative)
    // or at the ring positions of the frames. Answers the frames loaded; fewer where the
    // decoded data ends (for the ring, the decoded length the worker has seen, so that a load
    // past it writes nothing). Under the pass lock: the inner decoder and the views are shared.
    int64_t fill(Audio::ZvAudioBuffers* target, int64_t start, int64_t count, bool relative);
    // Step of runPass: moves the window; `missed` is the first frame a read found outside it
    // since the last pass (-1: none). Under the pass lock.
    void moveWindow(int64_t position, int64_t previous, int64_t missed, int64_t total);
    // Publishes a window (nothing when it is the published one); remembers when frames left
    // it, so that their ring slots are not written before every read that may still copy them
    // has finished.
    void publishWindow(int64_t start, int64_t end);
    // The published window, for the thread holding the pass lock (the only publisher).
    void publishedWindow(int64_t& start, int64_t& end) const noexcept;
    // Waits for the reads that may have seen a wider window than the one published. Under the
    // pass lock, off the audio thread.
    void retireOldWindow();
    // Zeroes ring frames from `first` on; never slots the window holds.
    void silenceRingFrom(int64_t first, int64_t frames);
    // The published window as one consistent pair; false (and an empty window) when publishes
    // kept completing during the tries. Any thread, never waits.
    bool loadWindow(int64_t& start, int64_t& end) const noexcept;
    // The wake the audio thread may give: only when the condition lock is free at once.
    void requestWake() noexcept;

    int64_t half() const noexcept { return int64_t(ringCapacity_ / 2) - int64_t(ringCapacity_ / 16); }

    std::atomic<bool> running_{false};
    // Set by removeAllBlocks, cleared by the worker after every chunk it loads.
    std::atomic<bool> wakeRequested_{false};
    ZvObjectPtr<Threads::ZvThread> worker_;
    std::mutex workerMutex_;                  // guards worker_
    std::atomic<bool> workerStarted_{false};  // the worker's thread has recorded itself
    ZvObjectPtr<ZvDecoderFile> decoder_;
    Audio::ZvStreamDescription description_{};
    ZvObjectPtr<Audio::ZvAudioBuffers> staging_;  // supplySourceFrames only
    uint32_t stagingFrames_ = 0;
    // Guards blocks_ against reads: taken after the pass lock, and only while the list changes
    // (a block added, removed or all cleared), never while a block loads.
    ZvObjectPtr<Threads::ZvLock> blocksLock_;
    // The pass lock: held for each pass, pin, unpin and reset. It guards the inner decoder, the
    // loading of the ring and of the blocks, and every change to blocks_.
    ZvObjectPtr<Threads::ZvLock> iterationLock_;
    // 0: idle, 1: wake requested.
    ZvObjectPtr<Threads::ZvConditionLock> wakeCondition_;

    // Shared between the audio thread, the worker and the owner without a lock.
    std::atomic<int64_t> previousPosition_{0};  // the read position at the last read or pass
    std::atomic<int64_t> readPosition_{0};
    std::atomic<int64_t> missedPosition_{-1};   // first read outside the window since the last pass
    std::atomic<int64_t> totalLength_{0};       // decoded length plus the tail
    std::atomic<bool> lengthReported_{false};   // a length report applied since the last reset
    // The owner's requests for the next pass: the latest length report (-1: none) and the net
    // change of pin uses per frame (no entry for 0).
    std::atomic<int64_t> pendingLength_{-1};
    std::mutex requestsMutex_;                  // guards pinRequests_; taken after the pass lock
    std::map<int64_t, int32_t> pinRequests_;
    // The frames the ring holds valid, [start, end) of window_[windowVersion_ % 2]. A publish
    // (under the pass lock) writes the other slot and then counts the version on, so a
    // publisher the scheduler stops halfway leaves the published pair whole for the reads. A
    // ring slot is written only while its frame lies outside the published window.
    struct WindowSlot
    {
        std::atomic<int64_t> start{0};
        std::atomic<int64_t> end{0};
    };
    WindowSlot window_[2];
    std::atomic<uint64_t> windowVersion_{0};
    std::atomic<int64_t> knownLength_{0};       // decoded length plus the tail, as the worker saw it
    // Reads between announcing themselves and finishing their copy (see retireOldWindow).
    std::atomic<int32_t> readsInFlight_{0};
    bool windowShrunk_ = false;                 // under the pass lock
    // The ring span silenceRingFrom last zeroed, until a fill writes the ring: near the track's
    // end every pass would zero the same frames again. Under the pass lock.
    int64_t silencedFrom_ = -1;
    int64_t silencedFrames_ = 0;

    uint32_t ringCapacity_ = 0;
    ZvObjectPtr<Audio::ZvAudioBuffers> ring_;   // frame f at ring index f mod ringCapacity_
    ZvObjectPtr<Audio::ZvAudioBuffers> view1_;  // the two pieces of a ring load
    ZvObjectPtr<Audio::ZvAudioBuffers> view2_;
    uint32_t blockFrames_ = 0;
    std::vector<Block> blocks_;                 // sorted by start
};

} // namespace Zelvora::Codecs
