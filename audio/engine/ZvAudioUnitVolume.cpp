/*
 * Pulls audio from one input into the caller's buffers and multiplies it by a gain kept in a
 * single atomic float. Render walks the buffer in slices cut at queued parameter events; handing
 * itself to the event list lets a due event come back through setParameter before the slice it
 * belongs to is scaled. Render uses the view list just as a set of records to point at the
 * caller's memory. formatLock_ covers the description and renderLock_ covers what a render reads;
 * a property change that touches both sides takes both locks together.
 */
#include "audio/engine/ZvAudioUnitVolume.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvBufferListOps.h"
#include "foundation/ZvNumber.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;
using Audio::ZvBufferRecord;

namespace {

constexpr uint32_t kSampleBytes = sizeof(float);

} // namespace

const CLASSINFO* ZvAudioUnitVolume::classInfo() const { return &classRecord; }

ZvAudioUnitVolume::ZvAudioUnitVolume() = default;

// The view list goes first; the registries and the event list go with the shared base.
ZvAudioUnitVolume::~ZvAudioUnitVolume() = default;

ZvAudioUnitVolume* ZvAudioUnitVolume::alloc() { return ZvNew("ZvAudioUnitVolume::alloc", [] { return new ZvAudioUnitVolume; }); }

ZvAudioUnitVolume* ZvAudioUnitVolume::init()
{
    // Made before either lock is taken, so a failure leaves the members untouched and no render is
    // held up by the allocation.
    auto view = Audio::ZvAudioBuffers::buffersWithFormat(Audio::kZvDefaultStreamDescription, 0);
    if (!view)
        return ZvFailInit(this);
    std::scoped_lock guard(formatLock_, renderLock_);
    description_ = Audio::kZvDefaultStreamDescription;
    samplePeriod_ = 1.0f / static_cast<float>(description_.sampleRate);
    viewList_ = std::move(view);
    return this;
}

ZvObjectPtr<ZvAudioUnitVolume> ZvAudioUnitVolume::volumeUnit()
{
    // The count of 1 from alloc passes to the returned pointer, which adds none of its own.
    return ZvObjectPtr<ZvAudioUnitVolume>::adopt(alloc()->init());
}

ZvObjectPtr<ZvObject>& ZvAudioUnitVolume::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                      uint32_t element)
{
    if (scope == kZvAudioUnitScopeOutput && element == 0) {
        Audio::ZvStreamDescription description;
        {
            // A copy is taken under the lock and the answer object is built after it is dropped,
            // so the allocation holds up no writer.
            std::lock_guard guard(formatLock_);
            description = description_;
        }
        switch (id) {
        case kZvAudioUnitPropertySampleRate:
            value = ZvNumber::numberWithInt(static_cast<int32_t>(description.sampleRate));
            return value;
        case kZvAudioUnitPropertyStreamFormat:
            value = Audio::ZvAudioFormat::formatWithDescription(description);
            return value;
        case kPropertyChannels:
            value = ZvNumber::numberWithInt(static_cast<int32_t>(description.channelsPerFrame));
            return value;
        default:
            break;
        }
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvAudioUnitVolume::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    if (scope != kZvAudioUnitScopeOutput || element != 0)
        return false;
    auto* number = dynamic_cast<ZvNumber*>(value);
    if (id == kZvAudioUnitPropertySampleRate) {
        if (!number)
            return false;
        const uint32_t rate = number->unsignedIntValue();
        {
            std::scoped_lock guard(formatLock_, renderLock_);
            description_.sampleRate = rate;
            // A rate of 0 would make every later sample time infinite; time then stands still.
            samplePeriod_ = rate ? 1.0f / static_cast<float>(rate) : 0.0f;
        }
        // Told after both locks are released: a listener may ask for the property at once, and
        // getProperty takes formatLock_, which is not recursive.
        propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
        return true;
    }
    if (id == kPropertyChannels) {
        if (!number)
            return false;
        const auto channels = static_cast<uint32_t>(number->intValue());
        ZvObjectPtr<Audio::ZvAudioBuffers> replacement;
        Audio::ZvStreamDescription description;
        {
            std::lock_guard guard(formatLock_);
            // The count already in use is accepted without a new list and without telling
            // listeners.
            if (channels == description_.channelsPerFrame)
                return true;
            description = description_;
        }
        // A count of 0 leaves the replacement null; the swap then clears viewList_, and render
        // writes silence until a nonzero count is set.
        description.channelsPerFrame = channels;
        // Made here, off the audio thread; only the swap happens under the render lock.
        if (channels != 0) {
            replacement = Audio::ZvAudioBuffers::buffersWithFormat(description, 0);
            if (!replacement)
                return false;
        }
        {
            std::scoped_lock guard(formatLock_, renderLock_);
            description_.channelsPerFrame = channels;
            std::swap(viewList_, replacement);
        }
        replacement = nullptr;  // the old list, freed here rather than on the audio thread
        propertyListeners().notify(this, kPropertyChannels, kZvAudioUnitScopeOutput, 0);
        return true;
    }
    return false;
}

bool ZvAudioUnitVolume::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (scope != kZvAudioUnitScopeOutput || !value)
        return false;
    const float gain = gain_.load(std::memory_order_relaxed);
    switch (id) {
    // A gain of exactly 0 has no finite logarithm, so it is reported as -100 dB, the level at
    // which setParameter stores 0.
    case kParameterVolume:
        *value = gain == 0.0f ? -100.0f : amplitudeToDecibels(gain);
        return true;
    case kParameterGain:
        *value = gain;
        return true;
    default:
        *value = 0.0f;
        return false;
    }
}

bool ZvAudioUnitVolume::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                              uint32_t* frameOffset)
{
    ZvSchedulingAudioUnit::getScheduledParameter(id, scope, element, value, frameOffset);
    return true;
}

bool ZvAudioUnitVolume::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (scope != kZvAudioUnitScopeOutput)
        return false;
    switch (id) {
    case kParameterVolume:
        // At -100 dB and below the signal is cut to a true zero, where the formula would still
        // give 0.00001.
        if (value <= -100.0f) {
            gain_.store(0.0f, std::memory_order_relaxed);
        } else {
            // Decibels over 20 give the power of ten: -20 dB becomes an exponent of -1 and a gain
            // of 0.1, +6 dB an exponent of 0.3 and a gain of about 2.
            const auto exponent = static_cast<float>(static_cast<double>(value) * 0.05);
            gain_.store(std::pow(10.0f, exponent), std::memory_order_relaxed);
        }
        return true;
    case kParameterGain:
        gain_.store(value, std::memory_order_relaxed);
        return true;
    default:
        return false;
    }
}

// The unit keeps a plain pointer and takes no reference, so the input must outlive its use here or
// be cleared first.
bool ZvAudioUnitVolume::setInput(uint32_t, uint32_t, ZvAudioUnitRenderer* input)
{
    std::lock_guard guard(renderLock_);
    input_ = input;
    return true;
}

void ZvAudioUnitVolume::render(double sampleTime, uint32_t flags, uint32_t frames, ZvBufferList* buffers) noexcept
{
    if (!buffers)
        return;
    std::unique_lock guard(renderLock_, std::try_to_lock);
    ZvBufferList* view = (guard.owns_lock() && viewList_) ? viewList_->bufferList() : nullptr;
    // This path returns before beginRender, so a silent buffer takes no queued events.
    if (!view || !input_) {
        silenceList(buffers, 0, frames);
        return;
    }
    const uint32_t viewCount = view->count;
    // A view of 2 channels given 1 buffer shares 1; given 4 buffers it shares 2, and the last two
    // are silenced below.
    const uint32_t shared = std::min(viewCount, buffers->count);
    double time = sampleTime;
    parameterEvents().beginRender(frames);
    uint32_t start = 0;
    uint32_t sliceFrames = 0;
    while (parameterEvents().nextRenderSlice(&start, &sliceFrames, this)) {
        // Offsets count floats and sizes count bytes: a slice of 384 frames starting at frame 128
        // points 128 samples in and covers 1536 bytes.
        for (uint32_t i = 0; i < shared; ++i) {
            ZvBufferRecord& target = view->buffers[i];
            target.data = buffers->buffers[i].data ? static_cast<float*>(buffers->buffers[i].data) + start : nullptr;
            target.byteSize = sliceFrames * kSampleBytes;
        }
        // The input sees only the buffers the caller gave; the rest of the caller's are silenced.
        view->count = shared;
        input_->render(time, flags, sliceFrames, view);
        // The full count must come back, since the next render reads it from the list as the
        // unit's channel count; left at 1, a stereo unit would go on filling one buffer.
        view->count = viewCount;
        time += static_cast<double>(start) * samplePeriod_;
        // Read after nextRenderSlice, so an event due at the start of this slice has already
        // stored its value.
        const float gain = gain_.load(std::memory_order_relaxed);
        if (gain != 1.0f) {
            for (uint32_t i = 0; i < shared; ++i) {
                if (view->buffers[i].data)
                    scaleSamples(static_cast<float*>(view->buffers[i].data), sliceFrames, gain);
            }
        }
        for (uint32_t i = shared; i < buffers->count; ++i)
            silenceRecord(buffers->buffers[i], start, sliceFrames);
    }
    parameterEvents().endRender();
    // The view list keeps no pointer into the caller's memory between renders.
    for (uint32_t i = 0; i < viewCount; ++i) {
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
}

} // namespace Zelvora::AudioUnit
