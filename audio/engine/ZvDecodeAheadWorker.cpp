/*
 * Runs queued loads one at a time on a worker thread, each decoding a source, converting it and
 * writing the result through an encoder. The owner's thread starts the worker, queues requests and
 * stops it; threadMain takes each request and passes it to runLoad. Within a load, audio is
 * pulled: fillChunk asks the converter for a chunk, the converter gets its input from this worker
 * as its delegate, and writeChunk passes the output on. The decoder must be opened before the
 * converter and buffers are made, because they use its format. The threads share the queue under a
 * mutex and a few atomic flags.
 */
#include "audio/engine/ZvDecodeAheadWorker.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioConverter.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <algorithm>

namespace Zelvora::AudioUnit {

using Audio::ZvStreamDescription;
using Threads::ZvThread;

// Only the rate and the channel count come from the description; float, 32-bit and non-interleaved
// are fixed here. The rate loses any fraction, so 22050.5 is passed as 22050.
ZvObjectPtr<ZvMutableDictionary> ZvDecodeAheadWorker::rawWriterOptions(const ZvStreamDescription& description,
                                                                       uint64_t userValue)
{
    auto options = ZvMutableDictionary::dictionaryWithCapacity(6);
    options->setObjectForKey(ZvNumber::numberWithBool(true).get(), Codecs::ZvEncoderIsFloat);
    options->setObjectForKey(ZvNumber::numberWithInt(int32_t(description.sampleRate)).get(),
                             Codecs::ZvEncoderSampleRate);
    options->setObjectForKey(ZvNumber::numberWithInt(32).get(), Codecs::ZvEncoderSampleSize);
    options->setObjectForKey(ZvNumber::numberWithInt(int32_t(description.channelsPerFrame)).get(),
                             Codecs::ZvEncoderChannels);
    options->setObjectForKey(ZvNumber::numberWithBool(true).get(), Codecs::ZvEncoderIsNonInterleaved);
    options->setObjectForKey(ZvNumber::numberWithUnsignedLongLong(userValue).get(), Codecs::ZvEncoderUserValue);
    return options;
}

ZvDecodeAheadWorker::ZvDecodeAheadWorker() = default;

ZvDecodeAheadWorker::~ZvDecodeAheadWorker() = default;

ZvObject* ZvDecodeAheadWorker::retain() { return ZvObject::retain(); }

void ZvDecodeAheadWorker::release() { ZvObject::release(); }

// ---- Owner's thread

bool ZvDecodeAheadWorker::startThread()
{
    // No load is decoding yet, so the flag starts true; beginDecoding is what lowers it.
    isDone_.store(true, std::memory_order_release);
    {
        std::lock_guard guard(requestsMutex_);
        // Cleared before the thread exists, so this cannot wipe out a stop asked for once it runs.
        stopRequested_ = false;
    }
    if (!ZvThread::detachNewThread(this, nullptr))
        return false;
    // Loads and stops look for the thread, which records itself as it starts.
    threadStarted_.wait(false);
    return true;
}

// Answers a retained copy, so the caller's thread object stays alive even if stop clears the field
// meanwhile.
ZvObjectPtr<ZvThread> ZvDecodeAheadWorker::workerThread() const
{
    std::lock_guard guard(threadMutex_);
    return thread_;
}

bool ZvDecodeAheadWorker::hasThread() const { return workerThread() != nullptr; }

void ZvDecodeAheadWorker::queueLoad(ZvArray* request)
{
    ZvObjectPtr<ZvThread> thread = workerThread();
    // The running load sees this at its next chunk and leaves.
    isDone_.store(true, std::memory_order_release);
    // A null request queues nothing, yet the load under way has already been told to leave.
    if (!thread || !request)
        return;
    {
        std::lock_guard guard(requestsMutex_);
        loads_.emplace_back(request);
        // Changed under the same lock as the queue, so the two agree whenever the mutex is free;
        // shouldLeave and beginDecoding read the count without locking.
        waitingLoads_.fetch_add(1, std::memory_order_acq_rel);
    }
    requestsChanged_.notify_one();
}

void ZvDecodeAheadWorker::stop()
{
    ZvObjectPtr<ZvThread> thread = workerThread();
    if (!thread)
        return;
    workerWillStop();
    {
        std::lock_guard guard(requestsMutex_);
        // Set under the queue's mutex so that the worker cannot miss the wake-up between testing
        // its condition and going to sleep.
        stopRequested_ = true;
        // Makes a load in progress leave through shouldLeave; without it the join would last until
        // that load ended by itself.
        isRunning_.store(false, std::memory_order_release);
    }
    requestsChanged_.notify_one();
    // Returns at once on the worker thread itself.
    thread->join();
    // Locked only after the join: the worker takes this mutex too, in threadWillStart, and would
    // block if it were held during the wait.
    std::lock_guard guard(threadMutex_);
    thread_ = nullptr;
}

// ---- Worker thread

void ZvDecodeAheadWorker::threadWillStart(ZvThread* thread)
{
    {
        std::lock_guard guard(threadMutex_);
        thread_.assign(thread);
    }
    // Raised after the thread is recorded, so once startThread stops waiting, hasThread can
    // already find it.
    threadStarted_.store(true, std::memory_order_release);
    threadStarted_.notify_all();
}

void ZvDecodeAheadWorker::threadDidFinish(ZvThread*) {}

ZvObjectPtr<ZvArray> ZvDecodeAheadWorker::takeRequest()
{
    std::unique_lock guard(requestsMutex_);
    requestsChanged_.wait(guard, [this] { return stopRequested_ || !loads_.empty(); });
    // A stop wins over requests still queued; the null answer ends the loop in threadMain.
    if (stopRequested_)
        return nullptr;
    ZvObjectPtr<ZvArray> request = std::move(loads_.front());
    loads_.pop_front();
    // A request must leave the count before its load runs, because shouldLeave treats a count
    // above zero as a reason to quit.
    waitingLoads_.fetch_sub(1, std::memory_order_acq_rel);
    return request;
}

void ZvDecodeAheadWorker::threadMain(ZvObject*)
{
    ZvThread::setPriority(2);
    {
        // A stop asked for before the thread got here stays in force.
        std::lock_guard guard(requestsMutex_);
        isRunning_.store(!stopRequested_, std::memory_order_release);
    }
    workerThreadWillRun();
    // Loads still queued at the stop never run; they go with the worker.
    while (ZvObjectPtr<ZvArray> request = takeRequest())
        runLoad(request.get());
    workerThreadDidRun();
}

// Drops the converter before the decoder that feeds it. The held range is zeroed as well, since it
// describes frames inside the source buffers being let go.
void ZvDecodeAheadWorker::releaseLoad() noexcept
{
    heldStart_ = 0;
    heldFrames_ = 0;
    outputBuffers_ = nullptr;
    sourceBuffers_ = nullptr;
    converter_ = nullptr;
    encoder_ = nullptr;
    decoder_ = nullptr;
}

// Clears what the previous load left and keeps the done flag up during set-up, until
// beginDecoding.
void ZvDecodeAheadWorker::beginLoad() noexcept
{
    chunkFrames_ = 0;
    framesWritten_.store(0, std::memory_order_release);
    releaseLoad();
    isDone_.store(true, std::memory_order_release);
}

bool ZvDecodeAheadWorker::openWriter(const ZvString* rawPath, const ZvStreamDescription& description,
                                     uint64_t userValue)
{
    const auto options = rawWriterOptions(description, userValue);
    encoder_ = Codecs::ZvEncoder::encoderWithType(rawPath, Codecs::kZvCodecRawTest, options.get());
    return encoder_ != nullptr;
}

bool ZvDecodeAheadWorker::openDecoder(const ZvString* sourcePath, int32_t playerId)
{
    auto player = ZvNumber::numberWithInt(playerId);
    auto options = ZvDictionary::dictionaryWithObjectForKey(player.get(), Codecs::ZvDecoderPlayerId);
    decoder_ = Codecs::ZvDecoder::decoderWithPath(sourcePath, options.get());
    if (!decoder_)
        return false;
    // Kept for makeConverter, makeBuffers and supplySourceFrames, which all rely on this format.
    decoder_->streamFormat(&sourceFormat_);
    return true;
}

ZvStreamDescription ZvDecodeAheadWorker::writerFormat() const
{
    // Stays zeroed when no encoder is open.
    ZvStreamDescription format{};
    if (encoder_)
        encoder_->streamFormat(&format);
    return format;
}

bool ZvDecodeAheadWorker::makeConverter(const ZvStreamDescription& writerFormat)
{
    converter_ = Audio::ZvAudioConverter::converterWithFormats(sourceFormat_, writerFormat);
    if (!converter_)
        return false;
    // From here the converter can ask this worker for source frames, so the decoder and source
    // buffers must be in place before the first fillChunk.
    converter_->setDelegate(this);
    converter_->resetPitch();
    return true;
}

bool ZvDecodeAheadWorker::makeBuffers(const ZvStreamDescription& writerFormat)
{
    // Frames held from an earlier read belong to the old buffers and must not be served from the
    // new ones.
    heldStart_ = 0;
    heldFrames_ = 0;
    sourceBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(sourceFormat_, kChunkFrames);
    if (sourceBuffers_)
        outputBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(writerFormat, kChunkFrames);
    return sourceBuffers_ && outputBuffers_;
}

uint32_t ZvDecodeAheadWorker::wholePacketFrames() const
{
    const uint32_t packet = std::max<uint32_t>(decoder_ ? decoder_->framesPerPacket() : 1, 1);
    // Rounds down to whole packets: if kChunkFrames were 4096 and a packet 1152 frames, this would
    // give 3 * 1152 = 3456. A packet longer than the chunk gives 0.
    return kChunkFrames / packet * packet;
}

void ZvDecodeAheadWorker::beginDecoding() noexcept
{
    // This store can overwrite the true that queueLoad has just set; reading the waiting count
    // afterwards, here and in shouldLeave, keeps that cancellation from being lost.
    isDone_.store(false, std::memory_order_release);
    // A request that came while this load was being set up wins at once.
    if (waitingLoads_.load(std::memory_order_acquire) != 0)
        isDone_.store(true, std::memory_order_release);
}

bool ZvDecodeAheadWorker::shouldLeave() const noexcept
{
    return isDone_.load(std::memory_order_acquire) || !isRunning_.load(std::memory_order_acquire) ||
           waitingLoads_.load(std::memory_order_acquire) != 0;
}

uint32_t ZvDecodeAheadWorker::fillChunk() noexcept
{
    // Needs a converter and output buffers, neither of which is checked here.
    return converter_->fillBuffers(outputBuffers_->bufferList(), chunkFrames_);
}

uint32_t ZvDecodeAheadWorker::writeChunk(uint32_t frames) noexcept
{
    const int32_t written = encoder_->write(outputBuffers_->bufferList(), frames, 0);
    // Progress counts what the encoder took, not what was offered; a negative answer counts as 0,
    // so the total never drops within a load.
    const uint32_t accepted = written > 0 ? uint32_t(written) : 0;
    framesWritten_.fetch_add(accepted, std::memory_order_acq_rel);
    return accepted;
}

uint32_t ZvDecodeAheadWorker::supplySourceFrames(Audio::ZvAudioConverter*, Audio::ZvBufferList* bufferList,
                                                 uint32_t frames, uint32_t) noexcept
{
    const uint32_t frameBytes = sourceFormat_.bytesPerFrame;
    if (!decoder_ || !sourceBuffers_ || !bufferList || frames == 0 || frameBytes == 0)
        return 0;
    Audio::ZvBufferList* source = sourceBuffers_->bufferList();
    // Reads only when nothing is held, because a read overwrites the source buffers. For example,
    // with 1152-frame packets and a chunk at least that long, a request for 500 reads one packet,
    // serves 500 and holds 652; a following request for 1000 gets those 652, starting at frame
    // 500.
    if (heldFrames_ == 0) {
        // Decoders deliver whole packets only (an audio CD reads whole sectors, none into less
        // room), so a packet is read whole even for a smaller request and its rest is kept.
        const uint32_t packet = std::max<uint32_t>(decoder_->framesPerPacket(), 1);
        const uint32_t wanted = std::min(frames, kChunkFrames);
        const uint32_t packets = std::max<uint32_t>(wanted / packet, 1);
        // The decoder reads into the source list's own records, which always give it the
        // list's full room; the decoder answers frames, not packets.
        heldFrames_ = std::min(decoder_->read(packets, source, 0), kChunkFrames);
        heldStart_ = 0;
        if (heldFrames_ == 0)
            return 0;
    }
    const uint32_t served = std::min(frames, heldFrames_);
    const uint32_t count = std::min(bufferList->count, source->count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* data = static_cast<uint8_t*>(source->buffers[i].data);
        // The converter receives pointers into the source buffers, not copies, so served frames
        // must be used before a later call reads over them.
        bufferList->buffers[i].data = data ? data + std::size_t(heldStart_) * frameBytes : nullptr;
        bufferList->buffers[i].byteSize = served * frameBytes;
    }
    heldStart_ += served;
    heldFrames_ -= served;
    return served;
}

} // namespace Zelvora::AudioUnit
