/*
 * Runs one plug-in as an insert effect: the input renders into the caller's buffers and the host
 * then processes the same memory in place. Render cuts the buffer at queued events and passes
 * itself to the event list, so a scheduled bypass change arrives in setParameter on the rendering
 * thread. host_ is written under both pluginLock_ and hostLock_, so holding either is enough to
 * read it: render relies on the first, while other callers get a counted reference under the
 * second through retainedHost. The description has formatLock_; the view list and the input share
 * renderLock_.
 */
#include "audio/engine/ZvAudioUnitVstHost.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvChannelConfiguration.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <utility>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;
using Audio::ZvBufferRecord;

namespace {

constexpr uint32_t kSampleBytes = sizeof(float);

// Points the first `count` records of the view at the caller's buffers from `start` on.
void pointView(ZvBufferList* view, const ZvBufferList* buffers, uint32_t count, uint32_t start,
               uint32_t frames) noexcept
{
    // A start of 256 moves the pointer 256 floats on, which is 1024 bytes. A null buffer stays
    // null instead of turning into a small bad address. The count is not checked here, so the
    // caller must keep it within both lists.
    for (uint32_t i = 0; i < count; ++i) {
        void* data = buffers->buffers[i].data;
        view->buffers[i].data = data ? static_cast<float*>(data) + start : nullptr;
        view->buffers[i].byteSize = frames * kSampleBytes;
    }
    // Cut to the shared count so that the input and the plug-in do not go past the buffers the
    // caller gave; render puts the full count back at its end.
    view->count = count;
}

ZvObjectPtr<ZvString> text(const char* utf8) { return ZvString::stringWithUTF8String(utf8); }

} // namespace

const CLASSINFO* ZvAudioUnitVstHost::classInfo() const { return &classRecord; }

ZvAudioUnitVstHost::ZvAudioUnitVstHost() = default;

// Members go in reverse order: the host (its plug-in closed), then the view list; the
// listeners and the event list go with the shared base.
ZvAudioUnitVstHost::~ZvAudioUnitVstHost() = default;

ZvAudioUnitVstHost* ZvAudioUnitVstHost::alloc() { return ZvNew("ZvAudioUnitVstHost::alloc", [] { return new ZvAudioUnitVstHost; }); }

ZvAudioUnitVstHost* ZvAudioUnitVstHost::init()
{
    // Both objects are made before any lock is taken and checked together, so a failure leaves the
    // members as alloc made them.
    auto view = Audio::ZvAudioBuffers::buffersWithFormat(Audio::kZvDefaultStreamDescription, 0);
    auto host = ZvVstHost::hostWithNoPlugin();
    if (!view || !host)
        return ZvFailInit(this);
    {
        std::lock_guard guard(formatLock_);
        description_ = Audio::kZvDefaultStreamDescription;
    }
    samplePeriod_.store(1.0f / static_cast<float>(Audio::kZvDefaultStreamDescription.sampleRate));
    {
        std::lock_guard guard(renderLock_);
        viewList_ = std::move(view);
    }
    std::scoped_lock guard(pluginLock_, hostLock_);
    host_ = std::move(host);
    return this;
}

ZvObjectPtr<ZvAudioUnitVstHost> ZvAudioUnitVstHost::vstHostUnit()
{
    return ZvObjectPtr<ZvAudioUnitVstHost>::adopt(alloc()->init());
}

ZvObjectPtr<ZvVstHost> ZvAudioUnitVstHost::retainedHost()
{
    // The lock covers the copy alone. The copied pointer holds its own reference, so the caller
    // can go on using the host after another thread has replaced it.
    std::lock_guard guard(hostLock_);
    return host_;
}

ZvObjectPtr<ZvObject>& ZvAudioUnitVstHost::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                       uint32_t element)
{
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
    case kZvAudioUnitPropertyStreamFormat: {
        if (scope != kZvAudioUnitScopeOutput || element != 0)
            break;
        Audio::ZvStreamDescription description;
        {
            std::lock_guard guard(formatLock_);
            description = description_;
        }
        if (id == kZvAudioUnitPropertySampleRate)
            value = ZvNumber::numberWithInt(static_cast<int32_t>(description.sampleRate));
        else
            value = Audio::ZvAudioFormat::formatWithDescription(description);
        return value;
    }
    case kZvAudioUnitPropertyElementCount:
        if (scope != kZvAudioUnitScopeOutput)
            break;
        value = ZvNumber::numberWithInt(1);
        return value;
    case kZvAudioUnitPropertyChannelConfiguration: {
        if (scope != kZvAudioUnitScopeGlobal || element != 0)
            break;
        value = channelConfiguration(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(2).get());
        return value;
    }
    case VstHostProperty_PlugIn:
    case VstHostProperty_Effect:
    case VstHostProperty_Parameters: {
        // A retained host: a plug-in change on another thread cannot release it under us.
        ZvObjectPtr<ZvVstHost> host = retainedHost();
        // No host is left after a plug-in failed to load; these ids then answer null and do not
        // fall through to the base unit.
        if (!host) {
            value = nullptr;
        } else if (id == VstHostProperty_PlugIn) {
            ZvObjectPtr<ZvDictionary> record;
            value = host->pluginInfo(record);
        } else if (id == VstHostProperty_Effect) {
            // The full 64-bit address.
            value = ZvNumber::numberWithLongLong(static_cast<int64_t>(reinterpret_cast<intptr_t>(host->effect())));
        } else {
            value = host->parameters();
        }
        return value;
    }
    default:
        break;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvAudioUnitVstHost::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    if (id == kZvAudioUnitPropertySampleRate && scope == kZvAudioUnitScopeOutput && element == 0) {
        auto* number = dynamic_cast<ZvNumber*>(value);
        if (!number)
            return false;
        const uint32_t rate = number->unsignedIntValue();
        {
            std::lock_guard guard(formatLock_);
            description_.sampleRate = rate;
        }
        // A rate of 0 would make every later sample time infinite; time then stands still.
        samplePeriod_.store(rate ? 1.0f / static_cast<float>(rate) : 0.0f);
        // formatLock_ is already free here, so a listener can read the new rate back through
        // getProperty without blocking itself.
        propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
        return true;
    }
    if (id == kZvAudioUnitPropertyStreamFormat && scope == kZvAudioUnitScopeOutput && element == 0) {
        auto* format = dynamic_cast<Audio::ZvAudioFormat*>(value);
        if (!format)
            return false;
        const Audio::ZvStreamDescription description = *format->streamDescription();
        // Made here, off the audio thread; only the swap happens under the render lock.
        auto replacement = Audio::ZvAudioBuffers::buffersWithFormat(description, 0);
        if (!replacement)
            return false;
        {
            // Description, period and view list change one after another, not under one common
            // lock, so a thread reading the format does not wait while the swap below waits for a
            // render to finish.
            std::lock_guard guard(formatLock_);
            description_ = description;
        }
        samplePeriod_.store(description.sampleRate ? 1.0f / static_cast<float>(description.sampleRate) : 0.0f);
        {
            std::lock_guard guard(renderLock_);
            std::swap(viewList_, replacement);
        }
        replacement = nullptr;  // the old list, freed here rather than on the audio thread
        propertyListeners().notify(this, kZvAudioUnitPropertyStreamFormat, kZvAudioUnitScopeOutput, 0);
        return true;
    }
    if (id == VstHostProperty_PlugIn) {
        auto* given = dynamic_cast<ZvDictionary*>(value);
        if (!given)
            return false;
        // pluginLock_ is taken first and kept for the whole load, with formatLock_ and hostLock_
        // taken briefly inside it. New code must not wait for pluginLock_ while holding either of
        // those two, or the threads can block each other.
        bool hasHost = false;
        {
            // Waits for a render in progress; renders meanwhile pass the audio unprocessed.
            std::unique_lock plugin(pluginLock_);
            Audio::ZvStreamDescription description;
            {
                std::lock_guard guard(formatLock_);
                description = description_;
            }
            // Working on a copy leaves the caller's dictionary unchanged. The unit's channel count
            // and rate go in after the caller's entries, so they win over values given under the
            // same keys.
            auto record = ZvMutableDictionary::dictionaryWithCapacity(10);
            record->addEntriesFromDictionary(given);
            record->setObjectForKey(ZvNumber::numberWithInt(static_cast<int32_t>(description.channelsPerFrame)).get(),
                                    text("PluginNumChannels").get());
            record->setObjectForKey(ZvNumber::numberWithUnsignedInt(description.sampleRate).get(),
                                    text("PluginSampleRate").get());
            ZvObjectPtr<ZvVstHost> old;
            try {
                // The bypass state lives in the host object, so it is read from the old one and
                // carried over: a bypassed effect stays bypassed when its plug-in changes. With no
                // old host the new one is set to not bypassed.
                const bool bypassed = host_ ? host_->isBypassed() : false;
                ZvObjectPtr<ZvVstHost> fresh = ZvVstHost::hostWithPlugin(record.get());
                if (fresh)
                    fresh->setBypassed(bypassed);
                // The new host is complete before hostLock_ is taken, so property reads keep
                // getting the old one during a slow load and wait just for the exchange.
                std::lock_guard guard(hostLock_);
                old = std::exchange(host_, std::move(fresh));
            } catch (...) {
                // A throw while loading ends with no host. Unwinding has already released the
                // guard of the try block, so the lock can be taken again here. A null answer from
                // hostWithPlugin leads to the same state, in which render passes the input through
                // unprocessed.
                std::lock_guard guard(hostLock_);
                old = std::exchange(host_, nullptr);
            }
            // The old plug-in is closed here, while renders still keep out (unless a
            // controlling thread holds it a moment longer).
            old = nullptr;
            // Noted while pluginLock_ is still held, because another thread may replace host_ as
            // soon as it is released.
            hasHost = static_cast<bool>(host_);
        }
        // Listeners are told after a failed load too, since the previous plug-in is gone either
        // way; the return value says whether a host exists now.
        propertyListeners().notify(this, VstHostProperty_PlugIn, scope, element);
        return hasHost;
    }
    if (id == VstHostProperty_Parameters) {
        auto* parameters = dynamic_cast<ZvDictionary*>(value);
        if (!parameters)
            return false;
        // The call runs on a counted reference with neither host lock held, so a long parameter
        // change does not make a render miss the plug-in lock. With no host the dictionary is
        // dropped and the call still answers true.
        if (ZvObjectPtr<ZvVstHost> host = retainedHost())
            host->setParameters(parameters);
        propertyListeners().notify(this, VstHostProperty_Parameters, scope, element);
        return true;
    }
    return false;
}

bool ZvAudioUnitVstHost::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (scope != kZvAudioUnitScopeGlobal)
        return false;
    if (id != VstHostParameter_Bypass) {
        if (value)
            *value = 0.0f;
        return false;
    }
    // Without a host there is no bypass state to report: the answer is false and the caller's
    // value stays as it was, unlike the refused ids above, which set it to 0.
    ZvObjectPtr<ZvVstHost> host = retainedHost();
    if (!host)
        return false;
    if (value)
        *value = host->isBypassed() ? 1.0f : 0.0f;
    return true;
}

bool ZvAudioUnitVstHost::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (scope != kZvAudioUnitScopeGlobal || id != VstHostParameter_Bypass)
        return false;
    // Bypass goes on for exactly 1.0; 0.5 or 2.0 turns it off.
    const bool bypassed = value == 1.0f;
    // The ids match only if this same thread stored its own in render, so a relaxed load is
    // enough. Using host_ directly also spares the audio thread a wait for hostLock_.
    if (renderingThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // A due event inside our own render, which holds the plug-in lock: host_ cannot change.
        if (!host_)
            return false;
        host_->setBypassed(bypassed);
        return true;
    }
    ZvObjectPtr<ZvVstHost> host = retainedHost();
    if (!host)
        return false;
    host->setBypassed(bypassed);
    return true;
}

bool ZvAudioUnitVstHost::setInput(uint32_t, uint32_t, ZvAudioUnitRenderer* input)
{
    // Once the lock is held no render is using the old input, so its owner may destroy it after
    // this returns. The new pointer is stored without a reference.
    std::lock_guard guard(renderLock_);
    input_ = input;
    return true;
}

void ZvAudioUnitVstHost::render(double sampleTime, uint32_t flags, uint32_t frames, ZvBufferList* buffers) noexcept
{
    if (!buffers)
        return;
    // The two locks fail differently: a busy renderLock_ gives a silent buffer, while a busy
    // pluginLock_ further down costs the effect but keeps the sound.
    std::unique_lock guard(renderLock_, std::try_to_lock);
    ZvBufferList* view = (guard.owns_lock() && viewList_) ? viewList_->bufferList() : nullptr;
    if (!view || !input_) {
        for (uint32_t i = 0; i < buffers->count; ++i)
            silenceRecord(buffers->buffers[i], 0, frames);
        return;
    }
    const uint32_t viewCount = view->count;
    const uint32_t shared = std::min(viewCount, buffers->count);
    std::unique_lock plugin(pluginLock_, std::try_to_lock);
    if (!plugin.owns_lock()) {
        // A plug-in change is under way: the input passes unprocessed, and scheduled events
        // keep their offsets for the next buffer rather than meet a host being replaced.
        pointView(view, buffers, shared, 0, frames);
        input_->render(sampleTime, flags, frames, view);
        for (uint32_t i = shared; i < buffers->count; ++i)
            silenceRecord(buffers->buffers[i], 0, frames);
    } else {
        // Marks this thread as the holder of the plug-in lock, for the setParameter calls that
        // nextRenderSlice makes on it.
        renderingThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        double time = sampleTime;
        parameterEvents().beginRender(frames);
        uint32_t start = 0;
        uint32_t sliceFrames = 0;
        while (parameterEvents().nextRenderSlice(&start, &sliceFrames, this)) {
            pointView(view, buffers, shared, start, sliceFrames);
            // The upstream chain renders straight into the caller's buffers.
            input_->render(time, flags, sliceFrames, view);
            // Moves on by the slice just rendered: with 512 frames at 44100 Hz and an event at
            // frame 128, the second slice starts 128 / 44100, about 0.0029 seconds, later. The
            // period is atomic because setProperty can change it during a render.
            time += static_cast<double>(sliceFrames) * samplePeriod_.load(std::memory_order_relaxed);
            if (host_)
                host_->process(sliceFrames, view);
            for (uint32_t i = shared; i < buffers->count; ++i)
                silenceRecord(buffers->buffers[i], start, sliceFrames);
        }
        parameterEvents().endRender();
        // Cleared while pluginLock_ is still held; an id left behind would let a later
        // setParameter on this thread read host_ with no lock at all.
        renderingThread_.store(std::thread::id(), std::memory_order_relaxed);
    }
    // The view list keeps no pointer into the caller's memory between renders.
    view->count = viewCount;
    for (uint32_t i = 0; i < viewCount; ++i) {
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
}

} // namespace Zelvora::AudioUnit
