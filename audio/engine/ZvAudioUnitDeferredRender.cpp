#include "audio/engine/ZvAudioUnitDeferredRender.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvChannelConfiguration.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;
using Audio::ZvBufferRecord;
using Threads::ZvThread;

namespace {

// What the worker thread runs. The thread retains its delegate while it runs; were the unit
// its own delegate, the worker would keep the unit alive and the destructor that ends the
// worker could never run. This forwarder is retained instead, and the unit's destructor joins
// the worker before the unit goes.
class DeferredRenderWorker final : public ZvObject, public Threads::ZvThreadDelegate
{
public:
    explicit DeferredRenderWorker(ZvAudioUnitDeferredRender* unit) : unit_(unit) {}

    void threadWillStart(ZvThread* thread) override { unit_->threadWillStart(thread); }
    void threadDidFinish(ZvThread* thread) override { unit_->threadDidFinish(thread); }
    void threadMain(ZvObject* argument) override { unit_->threadMain(argument); }
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }

private:
    ZvAudioUnitDeferredRender* unit_;
};

// The priority level of ZvThread::setPriority that asks for a real-time policy; where the
// system refuses it the worker keeps running at normal priority.
constexpr int32_t kTimeCriticalPriority = 4;

// Bytes of one frame in one buffer of a list made for `format`, as ZvAudioBuffers lays it out.
uint32_t frameBytesOf(const Audio::ZvStreamDescription& format) noexcept
{
    return format.isNonInterleaved() ? format.bitsPerChannel / 8 : format.bytesPerPacket;
}

} // namespace

const CLASSINFO* ZvAudioUnitDeferredRender::classInfo() const { return &classRecord; }

ZvAudioUnitDeferredRender::ZvAudioUnitDeferredRender() = default;

ZvAudioUnitDeferredRender* ZvAudioUnitDeferredRender::alloc()
{
    return ZvNew("ZvAudioUnitDeferredRender::alloc", [] { return new ZvAudioUnitDeferredRender; });
}

ZvAudioUnitDeferredRender* ZvAudioUnitDeferredRender::init()
{
    handOff_ = Threads::ZvConditionLock::conditionLockWithCondition(kConditionIdle);
    if (!handOff_)
        return ZvFailInit(this);
    command_.store(kCommandRender, std::memory_order_relaxed);
    bufferReady_.store(false, std::memory_order_relaxed);
    return this;
}

ZvObjectPtr<ZvAudioUnitDeferredRender> ZvAudioUnitDeferredRender::deferredRenderUnit()
{
    return ZvObjectPtr<ZvAudioUnitDeferredRender>::adopt(alloc()->init());
}

ZvAudioUnitDeferredRender::~ZvAudioUnitDeferredRender() { endWorker(); }

ZvObject* ZvAudioUnitDeferredRender::retain() { return ZvObject::retain(); }

void ZvAudioUnitDeferredRender::release() { ZvObject::release(); }

double ZvAudioUnitDeferredRender::bufferPeriod(uint32_t rate, uint32_t frames) noexcept
{
    if (frames == 0)
        return 0.0;
    const uint32_t buffersPerSecond = rate / frames;
    return buffersPerSecond ? 1.0 / static_cast<double>(buffersPerSecond) : 0.0;
}

int32_t ZvAudioUnitDeferredRender::handOffCondition() const noexcept
{
    return handOff_ ? handOff_->condition() : kConditionIdle;
}

// ---- Properties and parameters

ZvObjectPtr<ZvObject>& ZvAudioUnitDeferredRender::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id,
                                                              uint32_t scope, uint32_t element)
{
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
    case kZvAudioUnitPropertyStreamFormat: {
        handOff_->lock();
        const Audio::ZvStreamDescription format = format_;
        handOff_->unlock();
        if (id == kZvAudioUnitPropertySampleRate)
            value = ZvNumber::numberWithInt(static_cast<int32_t>(format.sampleRate));
        else
            value = Audio::ZvAudioFormat::formatWithDescription(format);
        return value;
    }
    case kZvAudioUnitPropertyElementCount:
        value = ZvNumber::numberWithInt(1);
        return value;
    case kZvAudioUnitPropertyChannelConfiguration: {
        value = channelConfiguration(ZvNumber::numberWithInt(1).get(), ZvNumber::numberWithInt(1).get());
        return value;
    }
    default:
        return ZvAudioUnit::getProperty(value, id, scope, element);
    }
}

bool ZvAudioUnitDeferredRender::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    if (id == kZvAudioUnitPropertySampleRate) {
        auto* number = dynamic_cast<ZvNumber*>(value);
        if (!number)
            return false;
        handOff_->lock();
        format_.sampleRate = number->unsignedIntValue();
        handOff_->unlock();
        propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, scope, element);
        return true;
    }
    if (id == kZvAudioUnitPropertyStreamFormat) {
        auto* format = dynamic_cast<Audio::ZvAudioFormat*>(value);
        if (!format)
            return false;
        const Audio::ZvStreamDescription description = *format->streamDescription();
        // Made here, off the audio thread; only the swap happens under the lock. A description
        // the buffers cannot be made for is kept, and the unit renders silence in it.
        ZvObjectPtr<Audio::ZvAudioBuffers> buffers = Audio::ZvAudioBuffers::buffersWithFormat(description, kMaximumFrames);
        handOff_->lock();
        format_ = description;
        std::swap(renderBuffers_, buffers);
        // A buffer rendered in the old format is not played in the new one.
        renderedFrames_ = 0;
        bufferReady_.store(false, std::memory_order_release);
        frameBytes_.store(renderBuffers_ ? frameBytesOf(description) : 0, std::memory_order_release);
        handOff_->unlock();
        buffers = nullptr;  // the old buffers, freed here rather than on a rendering thread
        startWorker();
        return true;
    }
    return false;
}

bool ZvAudioUnitDeferredRender::getParameter(uint32_t id, uint32_t, uint32_t, float* value)
{
    if (!value)
        return false;
    switch (id) {
    case kParameterRenderTime:
        *value = static_cast<float>(renderTime_.load(std::memory_order_acquire));
        return true;
    case kParameterRenderLoad: {
        const double period = period_.load(std::memory_order_acquire);
        const double taken = renderTime_.load(std::memory_order_acquire);
        *value = period > 0.0 ? static_cast<float>(taken / period * 100.0) : 0.0f;
        return true;
    }
    case kParameterOverload:
        *value = overload_.load(std::memory_order_acquire) ? 1.0f : 0.0f;
        return true;
    default:
        return false;
    }
}

bool ZvAudioUnitDeferredRender::setParameter(uint32_t id, uint32_t, uint32_t, float)
{
    if (id != kParameterOverload)
        return false;
    overload_.store(false, std::memory_order_release);
    return true;
}

bool ZvAudioUnitDeferredRender::setInput(uint32_t, uint32_t, ZvAudioUnitRenderer* input)
{
    handOff_->lock();
    inputRenderer_ = input;
    handOff_->unlock();
    return startWorker();
}

bool ZvAudioUnitDeferredRender::start() { return startWorker(); }

// ---- Worker and watcher lifetime (controlling threads)

bool ZvAudioUnitDeferredRender::startWorker()
{
    std::lock_guard guard(workerMutex_);
    if (worker_)
        return true;

    ZvObjectPtr<ZvDate> deadline = ZvDate::dateWithTimeIntervalSinceNow(kStartTimeoutSeconds);
    if (!handOff_->lockWhenConditionBeforeDate(kConditionIdle, deadline.get()))
        return false;
    command_.store(kCommandRender, std::memory_order_release);
    handOff_->unlockWithCondition(kConditionStart);

    auto delegate = ZvObjectPtr<DeferredRenderWorker>::adopt(
        ZvNew("ZvAudioUnitDeferredRender::startWorker", [this] { return new DeferredRenderWorker(this); }));
    worker_ = ZvThread::detachNewThread(delegate.get(), nullptr);
    if (!worker_) {
        handOff_->lock();
        handOff_->unlockWithCondition(kConditionIdle);
        return false;
    }
    if (!watcher_.joinable()) {
        try {
            watcher_ = std::thread([this] { watchOverloads(); });
        } catch (...) {
            // Without a watcher late buffers are still counted and played as silence; only the
            // message is lost.
        }
    }

    // Ready means the first render can hand the worker a buffer to fill.
    deadline = ZvDate::dateWithTimeIntervalSinceNow(kStartTimeoutSeconds);
    if (!handOff_->lockWhenConditionBeforeDate(kConditionReady, deadline.get()))
        return false;
    handOff_->unlock();
    return true;
}

void ZvAudioUnitDeferredRender::endWorker() noexcept
{
    std::lock_guard guard(workerMutex_);
    if (worker_) {
        // Taking the lock waits for a render in progress, on the worker or the audio thread.
        handOff_->lock();
        command_.store(kCommandStop, std::memory_order_release);
        handOff_->unlockWithCondition(kConditionEnd);
        workerWake_.post();
        // Always joined: nothing the worker touches may go before it has ended.
        worker_->join();
        worker_ = nullptr;
    }
    if (watcher_.joinable()) {
        watcherEnding_.store(true, std::memory_order_release);
        watcherWake_.post();
        watcher_.join();
    }
}

void ZvAudioUnitDeferredRender::watchOverloads() noexcept
{
    for (;;) {
        watcherWake_.wait();
        for (uint32_t late = lateBuffers_.exchange(0, std::memory_order_acq_rel); late > 0; --late)
            std::fputs(kOverloadMessage, stderr);
        if (watcherEnding_.load(std::memory_order_acquire))
            return;
    }
}

// ---- Worker thread

void ZvAudioUnitDeferredRender::threadWillStart(ZvThread*) {}

void ZvAudioUnitDeferredRender::threadDidFinish(ZvThread*) {}

void ZvAudioUnitDeferredRender::threadMain(ZvObject*)
{
    // The starter set kConditionStart before this thread existed.
    handOff_->lock();
    ZvThread::setPriority(kTimeCriticalPriority);
    if (command_.load(std::memory_order_acquire) == kCommandRender)
        handOff_->unlockWithCondition(kConditionReady);
    else
        handOff_->unlock();

    for (;;) {
        workerWake_.wait();
        handOff_->lock();
        if (command_.load(std::memory_order_acquire) == kCommandStop)
            break;
        if (handOff_->condition() != kConditionTaken) {
            handOff_->unlock();
            continue;
        }
        renderAhead();
        handOff_->unlockWithCondition(kConditionReady);
    }
    handOff_->unlockWithCondition(kConditionIdle);
}

void ZvAudioUnitDeferredRender::renderAhead() noexcept
{
    const uint32_t frames = std::min(requestedFrames_.load(std::memory_order_acquire), kMaximumFrames);
    const double started = ZvTimeNow();
    const double period = bufferPeriod(format_.sampleRate, frames);
    period_.store(period, std::memory_order_release);

    renderedFrames_ = 0;
    const uint32_t frameBytes = frameBytes_.load(std::memory_order_acquire);
    ZvBufferList* list = renderBuffers_ ? renderBuffers_->bufferList() : nullptr;
    if (list && frames > 0 && frameBytes > 0) {
        // The input sees exactly the frames asked for; the buffers hold kMaximumFrames.
        for (uint32_t i = 0; i < list->count; ++i)
            list->buffers[i].byteSize = frames * frameBytes;
        if (inputRenderer_)
            inputRenderer_->render(ZvTimeNow(), 0, frames, list);
        else
            renderBuffers_->clear();
        renderedFrames_ = frames;
        bufferReady_.store(true, std::memory_order_release);
    }

    const double taken = ZvTimeNow() - started;
    renderTime_.store(taken, std::memory_order_release);
    if (period > 0.0 && taken > period)
        overload_.store(true, std::memory_order_release);
}

// ---- Audio thread

void ZvAudioUnitDeferredRender::render(double, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept
{
    if (!buffers || frames == 0)
        return;
    requestedFrames_.store(frames, std::memory_order_release);

    const int32_t condition = handOff_->condition();
    if (condition == kConditionReady && handOff_->tryLockWhenCondition(kConditionReady)) {
        const ZvBufferList* source = renderBuffers_ ? renderBuffers_->bufferList() : nullptr;
        if (source && bufferReady_.load(std::memory_order_acquire)) {
            const uint64_t frameBytes = frameBytes_.load(std::memory_order_acquire);
            const uint64_t wanted = uint64_t(frames) * frameBytes;
            const uint64_t rendered = uint64_t(renderedFrames_) * frameBytes;
            for (uint32_t i = 0; i < buffers->count; ++i) {
                ZvBufferRecord& out = buffers->buffers[i];
                if (!out.data)
                    continue;
                const uint64_t room = std::min<uint64_t>(wanted, out.byteSize);
                uint64_t copied = 0;
                if (i < source->count && source->buffers[i].data) {
                    copied = std::min({rendered, room, uint64_t(source->buffers[i].byteSize)});
                    std::memcpy(out.data, source->buffers[i].data, copied);
                }
                std::memset(static_cast<char*>(out.data) + copied, 0, room - copied);
            }
        } else {
            // The worker is ready but has nothing rendered yet (or no format to render in; frame
            // bytes 0 then, and the buffers count as float samples, the engine's mix format).
            silenceList(buffers, 0, frames, frameBytes_.load(std::memory_order_acquire));
        }
        bufferReady_.store(false, std::memory_order_release);
        handOff_->unlockWithCondition(kConditionTaken);
        workerWake_.post();
        return;
    }

    // Never the device's old contents: a buffer played twice is worse than a gap.
    silenceList(buffers, 0, frames, frameBytes_.load(std::memory_order_acquire));
    if (condition == kConditionTaken) {
        // The worker still renders the buffer this call needed.
        lateBuffers_.fetch_add(1, std::memory_order_acq_rel);
        watcherWake_.post();
    }
}

} // namespace Zelvora::AudioUnit
