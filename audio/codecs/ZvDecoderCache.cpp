#include "audio/codecs/ZvDecoderCache.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvLock.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace Zelvora::Codecs {

using Audio::ZvAudioBuffers;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;
using Threads::ZvConditionLock;
using Threads::ZvLock;
using Threads::ZvThread;

namespace {

// Decoder reads during a load never ask for more than this.
constexpr int64_t kPieceFrames = 8192;
// Silenced past the window's end when the end of the track is near.
constexpr int64_t kEndSilenceFrames = 81920;
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kSampleBytes = sizeof(float);
// Positions are kept far enough below the 64-bit limit that position arithmetic cannot overflow.
constexpr int64_t kLastPosition = INT64_MAX / 4;

bool holds(int64_t start, uint32_t length, int64_t frame) noexcept
{
    return start <= frame && frame < start + int64_t(length);
}

// Copies ring frames [from, to) of one channel to `out`: the frames the window covers from the
// ring, silence for the rest.
void copyFromRing(ZvAudioBuffers* ring, uint32_t channel, float* out, int64_t from, int64_t to,
                  int64_t windowStart, int64_t windowEnd) noexcept
{
    const int64_t coveredFrom = std::clamp(windowStart, from, to);
    const int64_t coveredTo = std::clamp(windowEnd, coveredFrom, to);
    std::memset(out, 0, size_t(coveredFrom - from) * kSampleBytes);
    if (coveredTo > coveredFrom) {
        void* firstData = nullptr;
        void* secondData = nullptr;
        uint32_t firstFrames = 0;
        uint32_t secondFrames = 0;
        ring->ringSegments(channel, coveredFrom, 1, uint32_t(coveredTo - coveredFrom), &firstData, &firstFrames,
                           &secondData, &secondFrames);
        float* cursor = out + (coveredFrom - from);
        if (firstFrames)
            std::memcpy(cursor, firstData, size_t(firstFrames) * kSampleBytes);
        if (secondFrames)
            std::memcpy(cursor + firstFrames, secondData, size_t(secondFrames) * kSampleBytes);
    }
    std::memset(out + (coveredTo - from), 0, size_t(to - coveredTo) * kSampleBytes);
}

} // namespace

// ---- Making

ZvDecoderCache::ZvDecoderCache() = default;

ZvDecoderCache::~ZvDecoderCache() = default;

ZvDecoderCache* ZvDecoderCache::alloc()
{
    return ZvNew("ZvDecoderCache::alloc", [] { return new ZvDecoderCache; });
}

const CLASSINFO* ZvDecoderCache::classInfo() const { return &classRecord; }

ZvObject* ZvDecoderCache::retain() { return ZvObject::retain(); }

void ZvDecoderCache::release() { ZvObject::release(); }

ZvDecoderCache* ZvDecoderCache::initWithPath(const ZvString* rawPath, const ZvStreamDescription& description,
                                             const ZvDictionary* options, uint32_t ringFrames,
                                             uint32_t blockFrames)
{
    if (!rawPath)
        return ZvFailInit(this);

    // The raw reader learns the layout only from its options: the cache always reads one
    // float file per channel.
    ZvObjectPtr<ZvMutableDictionary> decoderOptions = ZvMutableDictionary::dictionaryWithCapacity(10);
    if (!decoderOptions)
        return ZvFailInit(this);
    decoderOptions->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvDecoderIsFloat);
    decoderOptions->setObjectForKey(ZvNumber::numberWithInt(int32_t(description.sampleRate)).get(),
                                    ZvDecoderSampleRate);
    decoderOptions->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvDecoderIsNonInterleaved);
    decoderOptions->setObjectForKey(ZvNumber::numberWithInt(32).get(), ZvDecoderSampleSize);
    decoderOptions->setObjectForKey(ZvNumber::numberWithInt(int32_t(description.channelsPerFrame)).get(),
                                    ZvDecoderChannels);
    decoderOptions->addEntriesFromDictionary(options);

    ZvObjectPtr<ZvDecoderFile> decoder =
        ZvDecoderFile::decoderFileWithType(rawPath, kZvCodecRawTest, decoderOptions.get());
    if (!decoder)
        return ZvFailInit(this);
    return initWithDecoder(decoder.get(), ringFrames, blockFrames, WorkerMode::ownThread);
}

ZvDecoderCache* ZvDecoderCache::initWithDecoder(ZvDecoderFile* decoder, uint32_t ringFrames,
                                                uint32_t blockFrames, WorkerMode mode)
{
    wakeCondition_ = ZvConditionLock::conditionLockWithCondition(0);
    blocksLock_ = ZvLock::newLock();
    iterationLock_ = ZvLock::newLock();
    if (!decoder || !wakeCondition_ || !blocksLock_ || !iterationLock_)
        return ZvFailInit(this);
    decoder_.assign(decoder);

    // The ring and the audio-thread copies handle one float buffer per channel and nothing
    // else; a reader set up differently is refused rather than misread.
    decoder_->streamFormat(&description_);
    if (description_.channelsPerFrame == 0 || description_.channelsPerFrame > kMaxChannels ||
        !description_.isNonInterleaved() || !(description_.formatFlags & Audio::kZvFormatFlagIsFloat) ||
        description_.bitsPerChannel != 32)
        return ZvFailInit(this);

    totalLength_.store(decoder_->frameCount() + kTailFrames);
    previousPosition_.store(decoder_->seek(0));
    readPosition_.store(0);
    for (WindowSlot& slot : window_) {
        slot.start.store(0);
        slot.end.store(0);
    }
    windowVersion_.store(0);
    knownLength_.store(0);

    ringCapacity_ = ringFrames / uint32_t(kChunkFrames) * uint32_t(kChunkFrames);
    blockFrames_ = blockFrames / uint32_t(kChunkFrames) * uint32_t(kChunkFrames);

    ring_ = ZvAudioBuffers::buffersWithFormat(description_, ringCapacity_);
    view1_ = ZvAudioBuffers::buffersWithFormat(description_, 0);
    view2_ = ZvAudioBuffers::buffersWithFormat(description_, 0);
    if (!ring_ || !view1_ || !view2_)
        return ZvFailInit(this);

    if (mode == WorkerMode::ownThread) {
        running_.store(true);
        ZvObjectPtr<ZvThread> started = ZvThread::detachNewThread(this, nullptr);
        if (!started) {
            running_.store(false);
            return ZvFailInit(this);
        }
        // The thread records itself as the worker when it starts; until then requests would
        // take effect on the owner's thread and a stop would find no thread to end.
        workerStarted_.wait(false);
    }
    return this;
}

ZvObjectPtr<ZvDecoderCache> ZvDecoderCache::decoderCacheWithPath(const ZvString* rawPath,
                                                                 const ZvStreamDescription& description,
                                                                 const ZvDictionary* options,
                                                                 uint32_t ringFrames, uint32_t blockFrames)
{
    return ZvObjectPtr<ZvDecoderCache>::adopt(
        alloc()->initWithPath(rawPath, description, options, ringFrames, blockFrames));
}

ZvObjectPtr<ZvDecoderCache> ZvDecoderCache::decoderCacheWithDecoder(ZvDecoderFile* decoder, uint32_t ringFrames,
                                                                    uint32_t blockFrames, WorkerMode mode)
{
    return ZvObjectPtr<ZvDecoderCache>::adopt(alloc()->initWithDecoder(decoder, ringFrames, blockFrames, mode));
}

// ---- Audio thread

void ZvDecoderCache::requestWake() noexcept
{
    if (wakeCondition_->tryLockWhenCondition(0))
        wakeCondition_->unlockWithCondition(1);
}

uint32_t ZvDecoderCache::read(uint32_t packets, ZvBufferList* bufferList, uint32_t) noexcept
{
    const int64_t frames = packets;
    const int64_t position = readPosition_.load();
    const int64_t previous = previousPosition_.exchange(position);

    {
        int64_t start = 0;
        int64_t end = 0;
        loadWindow(start, end);
        bool wake = position < start || position > end;
        if (wake) {
            // The pass that follows sees where the reads are by then; it also needs this frame.
            int64_t none = -1;
            missedPosition_.compare_exchange_strong(none, position);
        } else {
            const int64_t h = half();
            const int64_t back = std::clamp(start - position + h, int64_t(0), h);
            const int64_t ahead = std::min(std::clamp(position + h - end, int64_t(0), h),
                                           totalLength_.load(std::memory_order_relaxed) - end);
            wake = (back > 0 && position < previous) || (ahead > 0 && position >= previous);
        }
        if (wake)
            requestWake();
    }

    if (ringCapacity_ == 0 || !bufferList)
        return 0;
    if (position < 0 || frames >= knownLength_.load() - position)
        return 0;

    // Announced before the window is read: a worker that shrinks the window afterwards waits
    // for this read before it writes a ring slot the read may still copy.
    readsInFlight_.fetch_add(1);
    int64_t windowStart = 0;
    int64_t windowEnd = 0;
    loadWindow(windowStart, windowEnd);  // an empty window when no whole pair could be had
    const int64_t total = totalLength_.load();

    // The blocks are only looked at when their lock is free this instant; the worker holds it
    // only to add or remove a block, never while it loads one.
    const bool haveBlocks = blocksLock_->tryLock();

    const uint32_t channels = std::min(bufferList->count, description_.channelsPerFrame);
    // What each channel's buffer takes.
    int64_t wanted[kMaxChannels] = {};
    int64_t span = 0;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const Audio::ZvBufferRecord& record = bufferList->buffers[channel];
        wanted[channel] = std::max<int64_t>(
            std::min({frames, total - position, record.data ? int64_t(record.byteSize / kSampleBytes) : int64_t(0)}),
            0);
        span = std::max(span, wanted[channel]);
    }

    // Every frame a complete block holds comes from that block, also where a read runs on from
    // one block into the next or into a block from before it: a pinned block is there for
    // frames the window may not hold. The rest from the ring. Each stretch is decided once for
    // all channels, as a block may complete on the worker while this read copies.
    const int64_t to = position + span;
    int64_t at = position;
    while (at < to) {
        const Block* block = nullptr;
        int64_t next = to;  // where this stretch ends
        if (haveBlocks) {
            for (const Block& candidate : blocks_) {  // sorted by start
                if (!isComplete(candidate))
                    continue;
                if (holds(candidate.start, candidate.length, at)) {
                    block = &candidate;
                    next = std::min(candidate.start + int64_t(candidate.length), to);
                    break;
                }
                if (candidate.start > at) {
                    next = std::min(candidate.start, to);
                    break;
                }
            }
        }
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const int64_t end = std::min(next, position + wanted[channel]);
            if (end <= at)
                continue;
            float* out = static_cast<float*>(bufferList->buffers[channel].data) + (at - position);
            if (block) {
                const auto* source =
                    static_cast<const float*>(block->buffers->bufferList()->buffers[channel].data) +
                    (at - block->start);
                std::memcpy(out, source, size_t(end - at) * kSampleBytes);
            } else {
                copyFromRing(ring_.get(), channel, out, at, end, windowStart, windowEnd);
            }
        }
        at = next;
    }
    const int64_t delivered = channels > 0 ? wanted[channels - 1] : 0;

    if (haveBlocks)
        blocksLock_->unlock();
    readsInFlight_.fetch_sub(1, std::memory_order_release);

    // A seek made while this read ran wins over the read's own advance.
    int64_t expected = position;
    const int64_t next = std::max<int64_t>(std::min(position + frames, total), 0);
    readPosition_.compare_exchange_strong(expected, next);
    return uint32_t(delivered);
}

bool ZvDecoderCache::loadWindow(int64_t& start, int64_t& end) const noexcept
{
    // The two ends are only meaningful together: a start from before a restart with an end
    // from after it would claim frames nobody loaded. The published slot is not written until
    // another publish has completed, so a try fails only when one completes during it; without
    // a quiet try the read takes no frames from the ring.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint64_t version = windowVersion_.load();
        const WindowSlot& slot = window_[version % 2];
        start = slot.start.load();
        end = slot.end.load();
        if (windowVersion_.load() == version)
            return true;
    }
    start = end = 0;
    return false;
}

bool ZvDecoderCache::windowHolds(int64_t from, int64_t to) const noexcept
{
    int64_t start = 0;
    int64_t end = 0;
    return loadWindow(start, end) && start <= from && to <= end;
}

void ZvDecoderCache::idle() noexcept
{
    if (wakeRequested_.load(std::memory_order_relaxed))
        requestWake();
}

int64_t ZvDecoderCache::frameCount() noexcept { return totalLength_.load(std::memory_order_relaxed); }

int64_t ZvDecoderCache::exactFrameCount() noexcept { return frameCount(); }

ZvStreamDescription* ZvDecoderCache::streamFormat(ZvStreamDescription* description) noexcept
{
    if (description)
        *description = description_;
    return description;
}

uint32_t ZvDecoderCache::framesPerPacket() noexcept { return 1; }

int32_t ZvDecoderCache::codecType() noexcept { return kZvCodecRawTest; }

int32_t ZvDecoderCache::bitRate() noexcept { return 1411000; }

int64_t ZvDecoderCache::position() noexcept { return readPosition_.load(std::memory_order_relaxed); }

int64_t ZvDecoderCache::seekToEnd() noexcept
{
    const int64_t end = totalLength_.load();
    readPosition_.store(end);
    return end;
}

int64_t ZvDecoderCache::seek(int64_t frame) noexcept
{
    const int64_t target = std::clamp<int64_t>(frame, 0, kLastPosition);
    readPosition_.store(target);
    return target;
}

// ---- Owner's thread

bool ZvDecoderCache::hasWorker()
{
    std::lock_guard guard(workerMutex_);
    return worker_ != nullptr;
}

void ZvDecoderCache::wakeWorker()
{
    // A stopped player renders nothing, so no read would wake the worker for a request.
    wakeCondition_->lock();
    wakeCondition_->unlockWithCondition(1);
}

void ZvDecoderCache::requestPinChange(int64_t frame, int32_t uses)
{
    {
        std::lock_guard guard(requestsMutex_);
        const auto [entry, added] = pinRequests_.try_emplace(frame, 0);
        entry->second += uses;
        if (entry->second == 0)
            pinRequests_.erase(entry);
    }
    wakeWorker();
}

void ZvDecoderCache::setDecodedLength(uint64_t frames)
{
    const auto length = int64_t(std::min<uint64_t>(frames, uint64_t(kLastPosition)));
    if (!hasWorker()) {
        applyDecodedLength(uint64_t(length));
        return;
    }
    // State, not a posted call: a report lost to a full queue left the deck without an end.
    pendingLength_.store(length);
    wakeWorker();
}

void ZvDecoderCache::pinBlockAt(int64_t frame)
{
    if (hasWorker())
        requestPinChange(frame, 1);
    else
        pinBlock(frame);
}

void ZvDecoderCache::unpinBlockAt(int64_t frame)
{
    if (hasWorker())
        requestPinChange(frame, -1);
    else
        unpinBlock(frame);
}

void ZvDecoderCache::applyOwnerRequests()
{
    const int64_t length = pendingLength_.exchange(-1);
    if (length >= 0)
        applyDecodedLength(uint64_t(length));

    std::map<int64_t, int32_t> changes;
    {
        std::lock_guard guard(requestsMutex_);
        changes.swap(pinRequests_);
    }
    // Unpins first: a block given up for a pin elsewhere (a cue moved) goes before the new one
    // is looked for, as the owner asked them in that order.
    for (const auto& [frame, uses] : changes) {
        for (int32_t i = uses; i < 0; ++i)
            unpinBlock(frame);
    }
    for (const auto& [frame, uses] : changes) {
        for (int32_t i = 0; i < uses; ++i)
            pinBlock(frame);
    }
}

void ZvDecoderCache::removeAllBlocks()
{
    // Always the pass lock, then the block lock: the order of the worker's pins and unpins.
    iterationLock_->lock();
    blocksLock_->lock();
    blocks_.clear();
    knownLength_.store(0);
    publishWindow(0, 0);
    retireOldWindow();
    ring_->clear();
    silencedFrom_ = -1;
    previousPosition_.store(0);
    readPosition_.store(0);
    missedPosition_.store(-1);
    totalLength_.store(0);
    lengthReported_.store(false, std::memory_order_release);
    pendingLength_.store(-1);
    {
        std::lock_guard guard(requestsMutex_);
        pinRequests_.clear();
    }
    blocksLock_->unlock();
    iterationLock_->unlock();
    // Reads do not wake the worker for a track of length 0, so idle does until it has loaded.
    wakeRequested_.store(true);
}

void ZvDecoderCache::stopWorker()
{
    ZvObjectPtr<ZvThread> worker;
    {
        std::lock_guard guard(workerMutex_);
        worker = worker_;
    }
    if (!worker)
        return;
    // Set here, not posted: a post can be lost, and the join below would then wait for ever.
    running_.store(false);
    // The condition may already be 1 (a read asked for a pass the worker has not begun); a
    // stop that first waited for 0 could then wait for a worker that has already left.
    wakeCondition_->lock();
    wakeCondition_->unlockWithCondition(1);
    worker->join();
    std::lock_guard guard(workerMutex_);
    worker_ = nullptr;
}

// ---- The worker

void ZvDecoderCache::threadWillStart(ZvThread* thread)
{
    {
        std::lock_guard guard(workerMutex_);
        worker_.assign(thread);
    }
    workerStarted_.store(true);
    workerStarted_.notify_all();
}

void ZvDecoderCache::threadDidFinish(ZvThread*) {}

void ZvDecoderCache::threadMain(ZvObject*)
{
    ZvThread::setPriority(2);
    // Nothing is posted to this thread: the owner's requests and the stop are state it reads
    // after each wake.
    while (running_.load()) {
        wakeCondition_->lockWhenCondition(1);
        wakeCondition_->unlockWithCondition(0);
        runPass();
    }
}

void ZvDecoderCache::runPass()
{
    iterationLock_->lock();
    applyOwnerRequests();
    const int64_t position = readPosition_.load();
    const int64_t previous = previousPosition_.exchange(position);
    const int64_t missed = missedPosition_.exchange(-1);

    const int64_t length = decoder_->frameCount() + kTailFrames;
    const int64_t total = std::max(totalLength_.load(), length);
    totalLength_.store(total);

    if (length > knownLength_.load()) {
        knownLength_.store(length);
        // Loaded without the block lock: reads go on using the complete blocks meanwhile, and
        // no read can make this pass miss a block that the file now holds whole (no later
        // growth might come to complete it).
        for (Block& block : blocks_) {
            if (isComplete(block) || block.start + int64_t(block.length) > length)
                continue;
            if (fill(block.buffers.get(), block.start, block.length, true) == int64_t(block.length))
                setComplete(block);
        }
    }

    if (ringCapacity_ > 0 && knownLength_.load() > kChunkFrames)
        moveWindow(position, previous, missed, total);
    iterationLock_->unlock();
}

void ZvDecoderCache::moveWindow(int64_t position, int64_t previous, int64_t missed, int64_t total)
{
    const int64_t h = half();
    const int64_t capacity = ringCapacity_;
    int64_t start = 0;
    int64_t end = 0;
    publishedWindow(start, end);
    // A read that missed the window shortly before, with play going on forwards from there (a
    // jump): the window must hold that frame too, or every jump there starts with silence.
    const bool missedBehind = missed >= 0 && missed <= position && position - missed < h / 2;

    // Away from the window: it starts again at the play position, or where play missed it.
    if (position < start || position > end) {
        start = end = previous = missedBehind ? missed : position;
        publishWindow(start, end);
    }

    int64_t back = std::clamp(start - position + h, int64_t(0), h);
    int64_t ahead = std::min(std::clamp(position + h - end, int64_t(0), h), total - end);
    bool backwards = back > 0 && position < previous;
    if (!backwards && missedBehind && missed < start) {
        back = start - missed;
        backwards = true;
    }

    if (backwards) {
        // Playing backwards: chunks ending at the window's start.
        while (start > 0 && back > 0) {
            const int64_t chunkStart = std::max(start - kChunkFrames, int64_t(0));
            const int64_t chunkFrames = start - chunkStart;
            if (end - chunkStart > capacity) {
                end = chunkStart + capacity;
                publishWindow(start, end);
            }
            retireOldWindow();
            const int64_t loaded = fill(ring_.get(), chunkStart, chunkFrames, false);
            back -= loaded;
            wakeRequested_.store(false);
            // A short load filled the chunk from its first frame: the frames next to the window
            // are still missing, so the window cannot grow over it.
            if (loaded < chunkFrames)
                break;
            start = chunkStart;
            publishWindow(start, end);
        }
        if (end - position > h) {
            end = std::min(position + h, total);
            publishWindow(start, end);
        }
    }

    if (ahead > 0 && position >= previous) {
        // Playing forwards or standing: chunks from the window's end.
        int64_t loaded = 0;
        do {
            if (end + kChunkFrames - start > capacity) {
                start = end + kChunkFrames - capacity;
                publishWindow(start, end);
            }
            retireOldWindow();
            loaded = fill(ring_.get(), end, kChunkFrames, false);
            ahead -= loaded;
            wakeRequested_.store(false);
            end = std::min(end + loaded, total);
            publishWindow(start, end);
        } while (loaded != 0 && ahead > 0);
        if (position - start > h) {
            start = std::max(position - h, int64_t(0));
            publishWindow(start, end);
        }
    }

    // The end of the track is near: what follows the decoded data is silence.
    if (end + kChunkFrames > total)
        silenceRingFrom(end, kEndSilenceFrames);
}

void ZvDecoderCache::publishWindow(int64_t start, int64_t end)
{
    int64_t oldStart = 0;
    int64_t oldEnd = 0;
    publishedWindow(oldStart, oldEnd);
    // A pass that loads nothing publishes nothing: the reads find the pair as it was.
    if (start == oldStart && end == oldEnd)
        return;
    if (start > oldStart || end < oldEnd)
        windowShrunk_ = true;
    const uint64_t version = windowVersion_.load();
    WindowSlot& next = window_[(version + 1) % 2];
    next.start.store(start);
    next.end.store(end);
    windowVersion_.store(version + 1);
}

void ZvDecoderCache::publishedWindow(int64_t& start, int64_t& end) const noexcept
{
    const WindowSlot& slot = window_[windowVersion_.load() % 2];
    start = slot.start.load();
    end = slot.end.load();
}

void ZvDecoderCache::retireOldWindow()
{
    if (!windowShrunk_)
        return;
    // A read holds its announcement for one copy of a few hundred frames.
    while (readsInFlight_.load() != 0)
        std::this_thread::yield();
    windowShrunk_ = false;
}

void ZvDecoderCache::silenceRingFrom(int64_t first, int64_t frames)
{
    int64_t start = 0;
    int64_t end = 0;
    publishedWindow(start, end);
    const int64_t held = std::max<int64_t>(end - start, 0);
    const int64_t count = std::min(frames, int64_t(ringCapacity_) - held);
    if (count <= 0 || (first == silencedFrom_ && count <= silencedFrames_))
        return;
    retireOldWindow();
    for (uint32_t channel = 0; channel < description_.channelsPerFrame; ++channel) {
        void* firstData = nullptr;
        void* secondData = nullptr;
        uint32_t firstFrames = 0;
        uint32_t secondFrames = 0;
        ring_->ringSegments(channel, first, 1, uint32_t(count), &firstData, &firstFrames, &secondData,
                            &secondFrames);
        if (firstFrames)
            std::memset(firstData, 0, size_t(firstFrames) * kSampleBytes);
        if (secondFrames)
            std::memset(secondData, 0, size_t(secondFrames) * kSampleBytes);
    }
    silencedFrom_ = first;
    silencedFrames_ = count;
}

int64_t ZvDecoderCache::fill(ZvAudioBuffers* target, int64_t start, int64_t count, bool relative)
{
    const int64_t total = totalLength_.load();
    if (start + count > total)
        count = std::max<int64_t>(total - start, 0);
    if (target == ring_.get()) {
        // The ring takes only decoded frames: a read past them could still write a channel the
        // writer has got further with, and the tail's slots are the silence after the window.
        count = std::min(count, knownLength_.load() - kTailFrames - start);
        if (count > 0)
            silencedFrom_ = -1;
    }
    if (start > total || count <= 0)
        return 0;

    ZvBufferList* first = view1_->bufferList();
    ZvBufferList* second = view2_->bufferList();
    const uint32_t channels = description_.channelsPerFrame;
    int64_t done = 0;
    while (done < count) {
        const auto piece = uint32_t(std::min(count - done, kPieceFrames));
        uint32_t firstFrames = 0;
        uint32_t secondFrames = 0;
        for (uint32_t channel = 0; channel < channels; ++channel) {
            void* firstData = nullptr;
            void* secondData = nullptr;
            target->ringSegments(channel, relative ? done : start + done, 1, piece, &firstData, &firstFrames,
                                 &secondData, &secondFrames);
            first->buffers[channel] = {1, firstFrames * kSampleBytes, firstFrames ? firstData : nullptr};
            second->buffers[channel] = {1, secondFrames * kSampleBytes, secondFrames ? secondData : nullptr};
        }
        if (firstFrames == 0)
            break;
        decoder_->seek(start + done);
        uint32_t got = decoder_->read(firstFrames, first, 0);
        if (got == firstFrames && secondFrames > 0)
            got += decoder_->read(secondFrames, second, 0);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void ZvDecoderCache::applyDecodedLength(uint64_t frames)
{
    iterationLock_->lock();
    const int64_t length = int64_t(std::min<uint64_t>(frames, uint64_t(kLastPosition))) + kTailFrames;
    totalLength_.store(length);
    lengthReported_.store(true, std::memory_order_release);
    // Both sides count the tail: a report of the length the worker has already seen is the
    // normal case and must leave the loaded window alone.
    if (length < knownLength_.load()) {
        knownLength_.store(length);
        publishWindow(0, 0);
    }
    iterationLock_->unlock();
}

void ZvDecoderCache::pinBlock(int64_t frame)
{
    if (blockFrames_ == 0)
        return;
    const int64_t size = blockFrames_;
    // The pass lock keeps the inner decoder to this load (a pass may run on another thread);
    // the block lock is only taken to add the loaded block, so reads keep the other blocks.
    iterationLock_->lock();
    const int64_t start = std::max(frame - size / 2, int64_t(0));
    const int64_t low = std::max(frame - size / 4, int64_t(0));
    const int64_t high = frame + size / 4;
    for (Block& block : blocks_) {
        if (holds(block.start, block.length, low) && holds(block.start, block.length, high)) {
            ++block.uses;
            iterationLock_->unlock();
            return;
        }
    }

    Block block;
    block.buffers = ZvAudioBuffers::buffersWithFormat(description_, blockFrames_);
    if (block.buffers) {
        block.start = start;
        block.length = blockFrames_;
        block.complete = fill(block.buffers.get(), start, size, true) == size;
        block.uses = 1;
        auto after = std::upper_bound(blocks_.begin(), blocks_.end(), start,
                                      [](int64_t value, const Block& b) { return value < b.start; });
        blocksLock_->lock();
        blocks_.insert(after, std::move(block));
        blocksLock_->unlock();
    }
    iterationLock_->unlock();
}

void ZvDecoderCache::unpinBlock(int64_t frame)
{
    iterationLock_->lock();
    ZvObjectPtr<ZvAudioBuffers> released;  // freed once no lock is held
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (holds(it->start, it->length, frame)) {
            if (--it->uses <= 0) {
                blocksLock_->lock();
                released = std::move(it->buffers);
                blocks_.erase(it);
                blocksLock_->unlock();
            }
            break;
        }
    }
    iterationLock_->unlock();
}

bool ZvDecoderCache::isComplete(const Block& block) noexcept
{
    return std::atomic_ref<bool>(const_cast<bool&>(block.complete)).load(std::memory_order_acquire);
}

void ZvDecoderCache::setComplete(Block& block) noexcept
{
    std::atomic_ref<bool>(block.complete).store(true, std::memory_order_release);
}

// ---- Converter delegate

uint32_t ZvDecoderCache::supplySourceFrames(Audio::ZvAudioConverter*, ZvBufferList* bufferList, uint32_t frames,
                                            uint32_t) noexcept
{
    if (!bufferList || frames == 0)
        return 0;
    // The inner decoder belongs to the passes and pins, which use it under the pass lock.
    iterationLock_->lock();
    if (!staging_ || stagingFrames_ < frames) {
        staging_ = ZvAudioBuffers::buffersWithFormat(description_, frames);
        stagingFrames_ = staging_ ? frames : 0;
    }
    uint32_t got = 0;
    if (staging_) {
        got = decoder_->read(frames, staging_->bufferList(), 0);
        const ZvBufferList* source = staging_->bufferList();
        const uint32_t count = std::min(bufferList->count, source->count);
        for (uint32_t i = 0; i < count; ++i) {
            bufferList->buffers[i].data = source->buffers[i].data;
            bufferList->buffers[i].byteSize = got * kSampleBytes;
        }
    }
    iterationLock_->unlock();
    return got;
}

} // namespace Zelvora::Codecs
