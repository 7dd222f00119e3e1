#include "audio/engine/ZvDecompressorStream.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioConverter.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <algorithm>

namespace Zelvora::AudioUnit {

using Audio::ZvStreamDescription;
using Threads::ZvThread;

ZvObjectPtr<ZvMutableDictionary> ZvDecompressorStream::rawWriterOptions(const ZvStreamDescription& description,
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

const CLASSINFO* ZvDecompressorStream::classInfo() const { return &classRecord; }

ZvDecompressorStream* ZvDecompressorStream::alloc() { return new ZvDecompressorStream; }

ZvObjectPtr<ZvDecompressorStream> ZvDecompressorStream::decompressorStream()
{
    return ZvObjectPtr<ZvDecompressorStream>::adopt(alloc());
}

ZvObject* ZvDecompressorStream::retain() { return ZvObject::retain(); }

void ZvDecompressorStream::release() { ZvObject::release(); }

ZvDecompressorStream::~ZvDecompressorStream() = default;

ZvDecompressorStream* ZvDecompressorStream::initWithDelegate(ZvDecompressorDelegateStream* delegate)
{
    delegate_.store(delegate);
    isDone_.store(true);
    ZvObjectPtr<ZvThread> started = ZvThread::detachNewThread(this, nullptr);
    if (!started)
        return ZvFailInit(this);
    // Calls posted before the thread has its responder would be dropped.
    threadTakesCalls_.wait(false);
    return this;
}

bool ZvDecompressorStream::hasThread() const
{
    std::lock_guard guard(threadMutex_);
    return thread_ != nullptr;
}

void ZvDecompressorStream::loadFile(ZvString* sourcePath, ZvString* rawPath, const ZvStreamDescription& description,
                                    uint64_t userValue)
{
    ZvObjectPtr<ZvString> source = sourcePath ? ZvObjectPtr<ZvString>(sourcePath) : ZvString::string();
    ZvObjectPtr<ZvString> raw = rawPath ? ZvObjectPtr<ZvString>(rawPath) : ZvString::string();
    auto format = Audio::ZvAudioFormat::formatWithDescription(description);
    auto value = ZvNumber::numberWithUnsignedLongLong(userValue);
    auto request = ZvArray::arrayWithObjects(source.get(), raw.get(), format.get(), value.get(), nullptr);

    ZvObjectPtr<ZvThread> thread;
    {
        std::lock_guard guard(threadMutex_);
        thread = thread_;
    }
    isDone_.store(true, std::memory_order_release);
    if (!thread || !request)
        return;
    waitingLoads_.fetch_add(1);
    thread->performSelector(&runLoadCall, this, request.get());
}

void ZvDecompressorStream::stop()
{
    ZvObjectPtr<ZvThread> thread;
    {
        std::lock_guard guard(threadMutex_);
        thread = thread_;
    }
    if (!thread)
        return;
    delegate_.store(nullptr);
    isRunning_.store(false);
    thread->performSelector(&stopCall, this, nullptr);
    thread->join();
    std::lock_guard guard(threadMutex_);
    thread_ = nullptr;
}

int32_t ZvDecompressorStream::stopCall(ZvObject* first, ZvObject*)
{
    static_cast<ZvDecompressorStream*>(first)->isRunning_.store(false);
    ZvThread::stopRunLoop();
    return 0;
}

int32_t ZvDecompressorStream::runLoadCall(ZvObject* first, ZvObject* second)
{
    auto* worker = static_cast<ZvDecompressorStream*>(first);
    worker->waitingLoads_.fetch_sub(1);
    worker->runLoad(dynamic_cast<ZvArray*>(second));
    return 0;
}

void ZvDecompressorStream::threadWillStart(ZvThread* thread)
{
    {
        std::lock_guard guard(threadMutex_);
        thread_.assign(thread);
    }
    threadTakesCalls_.store(true);
    threadTakesCalls_.notify_all();
}

void ZvDecompressorStream::threadDidFinish(ZvThread*) {}

void ZvDecompressorStream::threadMain(ZvObject*)
{
    ZvThread::setPriority(2);
    isRunning_.store(true);
    // Each posted call runs inside the run loop; only the stop call ends it.
    while (isRunning_.load())
        ZvThread::runLoop();
}

void ZvDecompressorStream::runLoad(ZvArray* request)
{
    if (!request || request->count() < 4)
        return;
    auto* sourcePath = dynamic_cast<ZvString*>(request->objectAtIndex(0));
    auto* rawPath = dynamic_cast<ZvString*>(request->objectAtIndex(1));
    auto* format = dynamic_cast<Audio::ZvAudioFormat*>(request->objectAtIndex(2));
    auto* userValue = dynamic_cast<ZvNumber*>(request->objectAtIndex(3));
    if (!sourcePath || !rawPath || !format || !userValue)
        return;
    const uint32_t length = sourcePath->length();
    if (length == 0) {
        isDone_.store(true);
        if (ZvDecompressorDelegateStream* delegate = delegate_.load())
            delegate->streamStateChanged();
        return;
    }
    // One or two characters name no file the program could have stored.
    if (length <= 2)
        return;
    decodeFile(sourcePath, rawPath, *format->streamDescription(), userValue->unsignedLongLongValue());
}

void ZvDecompressorStream::releaseLoad() noexcept
{
    outputBuffers_ = nullptr;
    sourceBuffers_ = nullptr;
    converter_ = nullptr;
    encoder_ = nullptr;
    decoder_ = nullptr;
}

bool ZvDecompressorStream::shouldLeave() const noexcept
{
    return isDone_.load(std::memory_order_acquire) || !isRunning_.load() || waitingLoads_.load() != 0;
}

void ZvDecompressorStream::decodeFile(ZvString* sourcePath, ZvString* rawPath, const ZvStreamDescription& description,
                                      uint64_t userValue)
{
    chunkFrames_ = 0;
    framesWritten_ = 0;
    releaseLoad();
    isDone_.store(true);

    const auto options = rawWriterOptions(description, userValue);
    // The first opening makes the files empty, so the player's cache forgets the old track
    // before any frame of the new one arrives.
    encoder_ = Codecs::ZvEncoder::encoderWithType(rawPath, Codecs::kZvCodecRawTest, options.get());
    if (!encoder_)
        return;
    encoder_ = nullptr;
    if (ZvDecompressorDelegateStream* delegate = delegate_.load())
        delegate->streamLengthChanged(0);
    encoder_ = Codecs::ZvEncoder::encoderWithType(rawPath, Codecs::kZvCodecRawTest, options.get());
    if (!encoder_)
        return;

    auto fail = [this] {
        releaseLoad();
        if (ZvDecompressorDelegateStream* delegate = delegate_.load())
            delegate->streamStateChanged();
    };
    if (sourcePath->length() == 0)
        return fail();

    auto playerId = ZvNumber::numberWithInt(kPlayerId);
    auto decoderOptions = ZvDictionary::dictionaryWithObjectForKey(playerId.get(), Codecs::ZvDecoderPlayerId);
    decoder_ = Codecs::ZvDecoder::decoderWithPath(sourcePath, decoderOptions.get());
    if (!decoder_)
        return fail();

    decoder_->streamFormat(&sourceFormat_);
    ZvStreamDescription writerFormat{};
    encoder_->streamFormat(&writerFormat);
    converter_ = Audio::ZvAudioConverter::converterWithFormats(sourceFormat_, writerFormat);
    if (!converter_)
        return fail();
    converter_->setDelegate(this);
    converter_->resetPitch();

    sourceBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(sourceFormat_, kChunkFrames);
    if (sourceBuffers_)
        outputBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(writerFormat, kChunkFrames);
    if (!sourceBuffers_ || !outputBuffers_)
        return fail();

    const uint32_t packetFrames = std::max<uint32_t>(decoder_->framesPerPacket(), 1);
    chunkFrames_ = kChunkFrames / packetFrames * packetFrames;
    isDone_.store(false, std::memory_order_release);
    // A request that came while this load was being set up wins at once.
    if (waitingLoads_.load() != 0)
        isDone_.store(true, std::memory_order_release);

    Audio::ZvBufferList* output = outputBuffers_->bufferList();
    bool capped = false;
    auto endOfSource = [this] {
        ZvDecompressorDelegateStream* delegate = delegate_.load();
        if (!isDone_.load(std::memory_order_acquire) && delegate)
            delegate->streamLengthChanged(framesWritten_);
        isDone_.store(true, std::memory_order_release);
    };
    auto writeChunk = [this, output](uint32_t frames) -> uint64_t {
        return uint64_t(std::max<int32_t>(encoder_->write(output, frames, 0), 0));
    };

    // The first chunks go out before any request is looked at, so a track that is asked for
    // starts playing at once.
    bool ended = false;
    for (uint32_t chunk = 0; chunk < kFirstChunks; ++chunk) {
        const uint32_t n = converter_->fillBuffers(output, chunkFrames_);
        if (n == 0) {
            endOfSource();
            ended = true;
            break;
        }
        const uint64_t written = writeChunk(n);
        ZvDecompressorDelegateStream* delegate = delegate_.load();
        if (written > 0 && framesWritten_ == 0 && delegate)
            delegate->streamFirstFramesWritten();
        framesWritten_ += written;
    }
    while (!ended && !shouldLeave()) {
        const uint32_t n = converter_->fillBuffers(output, chunkFrames_);
        if (n == 0) {
            endOfSource();
            break;
        }
        framesWritten_ += writeChunk(n);
        if (framesWritten_ > kMaximumFrames) {
            capped = true;
            isDone_.store(true, std::memory_order_release);
            if (ZvDecompressorDelegateStream* delegate = delegate_.load())
                delegate->streamLengthChanged(framesWritten_);
        }
    }

    // The file holds framesWritten_ frames when the cap cut the track; otherwise the track's own
    // length, counted at the rate it was written at.
    uint64_t finalLength = framesWritten_;
    if (!capped) {
        const int64_t sourceFrames = std::max<int64_t>(decoder_->frameCount(), 0);
        if (sourceFormat_.sampleRate != 0 && sourceFormat_.sampleRate != writerFormat.sampleRate)
            finalLength = uint64_t(double(sourceFrames) * writerFormat.sampleRate / sourceFormat_.sampleRate + 0.5);
        else
            finalLength = uint64_t(sourceFrames);
    }
    isDone_.store(true, std::memory_order_release);
    releaseLoad();
    if (ZvDecompressorDelegateStream* delegate = delegate_.load())
        delegate->streamStateChanged();
    if (ZvDecompressorDelegateStream* delegate = delegate_.load())
        delegate->streamLengthChanged(finalLength);
}

uint32_t ZvDecompressorStream::supplySourceFrames(Audio::ZvAudioConverter*, Audio::ZvBufferList* bufferList,
                                                  uint32_t frames, uint32_t) noexcept
{
    if (!decoder_ || !sourceBuffers_ || !bufferList)
        return 0;
    Audio::ZvBufferList* source = sourceBuffers_->bufferList();
    const uint32_t packetFrames = std::max<uint32_t>(decoder_->framesPerPacket(), 1);
    const uint32_t bytesPerPacket = sourceFormat_.bytesPerPacket;
    // The list holds kChunkFrames frames; earlier calls may have shortened its byte sizes.
    const uint32_t capacityPackets = kChunkFrames / packetFrames;
    for (uint32_t i = 0; i < source->count; ++i)
        source->buffers[i].byteSize = capacityPackets * bytesPerPacket;
    const uint32_t packets = std::min(std::max<uint32_t>(1, frames / packetFrames), std::max<uint32_t>(capacityPackets, 1));
    const uint32_t got = decoder_->read(packets, source, 0);
    const uint32_t packetsRead = got / packetFrames;
    const uint32_t count = std::min(bufferList->count, source->count);
    for (uint32_t i = 0; i < count; ++i) {
        bufferList->buffers[i].data = source->buffers[i].data;
        bufferList->buffers[i].byteSize = packetsRead * bytesPerPacket;
    }
    return packetsRead * packetFrames;
}

} // namespace Zelvora::AudioUnit
