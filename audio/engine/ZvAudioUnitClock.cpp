/*
 * Keeps a running count of seconds and beats from the frames it is asked to render, and passes the
 * audio itself through from an input unit. The control calls store to atomics, which render loads
 * on its next pass, so tempo, rate and running changes reach the audio thread without a lock.
 * Render first settles the previous buffer into the totals, then measures the current one and
 * holds it back until next time. The input pointer is the exception to the atomics: a mutex guards
 * it, and render gives silence rather than wait for it.
 */
#include "audio/engine/ZvAudioUnitClock.h"

#include "audio/engine/ZvBufferListOps.h"
#include "foundation/ZvNumber.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::AudioUnit {

namespace {

// Beats per second per BPM, as the clock has always counted them.
constexpr double kMinutesPerSecond = 0.016666666667;

} // namespace

const CLASSINFO* ZvAudioUnitClock::classInfo() const { return &classRecord; }

ZvAudioUnitClock::ZvAudioUnitClock()
{
    for (auto& value : userValues_)
        value.store(0.0f, std::memory_order_relaxed);
}

ZvAudioUnitClock::~ZvAudioUnitClock() = default;

ZvAudioUnitClock* ZvAudioUnitClock::alloc() { return ZvNew("ZvAudioUnitClock::alloc", [] { return new ZvAudioUnitClock; }); }

ZvAudioUnitClock* ZvAudioUnitClock::init()
{
    tempo_.store(kDefaultTempo);
    return this;
}

ZvObjectPtr<ZvAudioUnitClock> ZvAudioUnitClock::clockUnit()
{
    return ZvObjectPtr<ZvAudioUnitClock>::adopt(alloc()->init());
}

ZvObjectPtr<ZvObject>& ZvAudioUnitClock::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                     uint32_t element)
{
    if (id == kZvAudioUnitPropertySampleRate) {
        value = ZvNumber::numberWithUnsignedInt(sampleRate_.load(std::memory_order_relaxed));
        return value;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvAudioUnitClock::setProperty(uint32_t id, uint32_t, uint32_t, ZvObject* value)
{
    if (id != kZvAudioUnitPropertySampleRate)
        return false;
    // A null value also fails this cast, so it is refused like a non-number and the old rate
    // stays.
    auto* number = dynamic_cast<ZvNumber*>(value);
    if (!number)
        return false;
    sampleRate_.store(number->unsignedIntValue(), std::memory_order_relaxed);
    return true;
}

bool ZvAudioUnitClock::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (scope != kZvAudioUnitScopeGlobal || !value)
        return false;
    switch (id) {
    case kParameterTempo:
        *value = static_cast<float>(tempo_.load(std::memory_order_relaxed));
        return true;
    case kParameterUserValue:
        if (element >= kUserValueCount) {
            *value = 0.0f;
            // A bad element still writes 0 to the output, whereas an unknown id leaves the output
            // untouched.
            return false;
        }
        *value = userValues_[element].load(std::memory_order_relaxed);
        return true;
    case kParameterBeats:
        *value = static_cast<float>(beats_.load(std::memory_order_relaxed));
        return true;
    case kParameterBeatHalf:
        *value = secondHalfOfBeat_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
        return true;
    default:
        return false;
    }
}

bool ZvAudioUnitClock::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (scope != kZvAudioUnitScopeGlobal)
        return false;
    switch (id) {
    case kParameterTempo: {
        // Not above 0 (NaN included) stops the count; the top is the fastest tempo a deck syncs to.
        const double tempo = value > 0.0f ? std::min<double>(value, kMaximumTempo) : 0.0;
        tempo_.store(tempo, std::memory_order_relaxed);
        return true;
    }
    case kParameterUserValue:
        if (element >= kUserValueCount)
            return false;
        userValues_[element].store(value, std::memory_order_relaxed);
        return true;
    case kParameterBeats:
        // Frames still waiting from the last render are added on top: set 8.0 with 0.02 beats
        // pending, and the next running render makes it 8.02. The half-beat flag follows at that
        // same point.
        beats_.store(value, std::memory_order_relaxed);
        return true;
    default:
        return false;
    }
}

bool ZvAudioUnitClock::setInput(uint32_t, uint32_t, ZvAudioUnitRenderer* input)
{
    // Render holds this mutex while it calls the input, so an input must not call setInput on this
    // unit from inside its own render: the mutex is not recursive.
    std::lock_guard guard(renderLock_);
    inputRenderer_ = input;
    return true;
}

bool ZvAudioUnitClock::start()
{
    // Just raises the flag; the totals are zeroed by the render that sees the change from stopped
    // to running, so starting a running clock does not reset it.
    running_.store(true);
    return true;
}

bool ZvAudioUnitClock::stop()
{
    running_.store(false);
    return true;
}

void ZvAudioUnitClock::getTimeInfo(uint32_t selector, ZvAudioUnitTimeInfo* info) const noexcept
{
    if (!info)
        return;
    info->selector = selector;
    switch (selector) {
    case kTimeBeats:
        info->value = beats_.load(std::memory_order_relaxed);
        break;
    case kTimeHalfBeats:
        info->value = 2.0 * beats_.load(std::memory_order_relaxed);
        break;
    case kTimeHost:
        info->value = lastTime_.load(std::memory_order_relaxed);
        break;
    case kTimeSamples:
        // Derived from seconds at the current rate, not counted separately: 2 seconds at 48000
        // answers 96000, and a rate change rescales the whole answer.
        info->value = static_cast<double>(sampleRate_.load(std::memory_order_relaxed)) *
                      seconds_.load(std::memory_order_relaxed);
        break;
    case kTimeSeconds:
        info->value = seconds_.load(std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void ZvAudioUnitClock::render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    const bool running = running_.load();
    if (running != wasRunning_) {
        wasRunning_ = running;
        if (running) {
            seconds_.store(0.0, std::memory_order_relaxed);
            beats_.store(0.0, std::memory_order_relaxed);
            // Drops the buffer left pending when the clock stopped; otherwise it would be counted
            // into the new run.
            uncountedSeconds_ = 0.0;
            uncountedBeats_ = 0.0;
        }
    }
    if (wasRunning_) {
        // The frames of the previous render, at the tempo they were rendered at: the count is the
        // audio the decks were pulled for, so a buffer the device never asked for (an xrun, a late
        // callback) moves the master no more than the decks, whatever the render times say.
        if (uncountedSeconds_ != 0.0) {
            // An add, not a store: a deck taking over the beat position meanwhile keeps its value.
            const double beats = beats_.fetch_add(uncountedBeats_, std::memory_order_relaxed) + uncountedBeats_;
            // A total of 7.75 leaves 0.75 and sets the flag; exactly 0.5 still belongs to the
            // first half.
            secondHalfOfBeat_.store(beats - std::trunc(beats) > 0.5, std::memory_order_relaxed);
            seconds_.fetch_add(uncountedSeconds_, std::memory_order_relaxed);
        }
        // Counted at the next render: readers take the count as standing at this render's start.
        const uint32_t rate = sampleRate_.load(std::memory_order_relaxed);
        // For example, 480 frames at 48000 are 0.01 seconds, which at 120 BPM is about 0.02 beats.
        // A zero rate gives 0, which the next render skips.
        uncountedSeconds_ = rate != 0 ? double(frames) / double(rate) : 0.0;
        uncountedBeats_ = uncountedSeconds_ * kMinutesPerSecond * tempo_.load(std::memory_order_relaxed);
        lastTime_.store(sampleTime, std::memory_order_relaxed);
    }

    // Checked after the counting, so a call without buffers still advances the clock.
    if (!buffers)
        return;
    // The audio thread must not block on a controlling thread; if setInput holds the mutex, this
    // one buffer is silent, though its frames are still counted.
    std::unique_lock guard(renderLock_, std::try_to_lock);
    if (!guard.owns_lock() || !inputRenderer_) {
        silenceList(buffers, 0, frames);
        return;
    }
    inputRenderer_->render(sampleTime, flags, frames, buffers);
}

} // namespace Zelvora::AudioUnit
