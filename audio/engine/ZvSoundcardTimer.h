// What the timer-paced ALSA back ends (ZvSoundcardDirectX, ZvSoundcardMme) share: their
// sample rates and the handling of the one-shot multimedia timer that paces them. Free
// functions over each back end's own state; called from the GUI thread (start, stop).
#pragma once

#include "audio/engine/ZvSoundcard.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvObjectPtr.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::Soundcard {

// 44100, 48000, 88200 or 96000 Hz.
bool isTimerPacedRate(uint32_t rate) noexcept;
// Those rates as numbers, in that order.
ZvObjectPtr<ZvArray> timerPacedRates();

// Sets `*resolution` to the timer resolution that suits `rate` and `minimumFrames` within the
// timer's capabilities, and begins it. False when the capabilities cannot be read (the
// resolution is then left as it was) or the resolution cannot be begun.
bool beginTimerResolution(uint32_t rate, uint32_t minimumFrames, uint32_t* resolution) noexcept;
// Ends a begun resolution and clears `*begun`; nothing when it was not begun.
void endTimerResolution(bool* begun, uint32_t resolution) noexcept;

// Makes a change that needs the device closed: stops `card` if it runs, calls `change`, and
// starts it again if it ran (answering whether that start succeeded; true when it was stopped).
template <typename Change>
bool changeStopped(ZvSoundcard& card, Change change)
{
    const bool wasRunning = card.isRunning();
    if (wasRunning)
        card.stop();
    change();
    return wasRunning ? card.start() : true;
}

// Sets a back end's `sampleRate` to `rate`: a rate not offered is refused (false), the rate in
// force is kept (true); any other is set while the device is stopped, then `notify` tells the
// delegate. Answers as changeStopped.
template <typename Notify>
bool setTimerPacedRate(ZvSoundcard& card, uint32_t& sampleRate, uint32_t rate, Notify notify)
{
    if (!isTimerPacedRate(rate))
        return false;
    if (rate == sampleRate)
        return true;
    return changeStopped(card, [&] {
        sampleRate = rate;
        notify();
    });
}

// Kills the armed one-shot tick in `timerId` and leaves it 0. A tick that had already decided
// to re-arm may leave a new id behind the one killed, so it kills until the id stays the one
// just killed (the synchronous kill waits for the tick under way).
void killTimerTicks(std::atomic<uint32_t>& timerId) noexcept;
// Waits until no tick is inside the pump and takes `spin` for the caller (set to 1); the
// caller stores 0 when done.
void takePump(std::atomic<int32_t>& spin) noexcept;

} // namespace Zelvora::Soundcard
