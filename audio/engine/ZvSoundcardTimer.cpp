/*
 * Serves timer-driven back ends with one table of rates, read by both the check and the offered
 * list, and with helpers for the timer's resolution and ticks. The helpers keep no state:
 * resolution, timer id and pump flag belong to the caller, who must end the same resolution it
 * began.
 */
#include "audio/engine/ZvSoundcardTimer.h"

#include "audio/engine/ZvSoundcardDirectX.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvSleep.h"
#include "platform/PlatformTimer.h"

#include <algorithm>
#include <iterator>

namespace Zelvora::Soundcard {

namespace {

constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000};
constexpr uint32_t kRateCount = uint32_t(std::size(kRates));

} // namespace

bool isTimerPacedRate(uint32_t rate) noexcept
{
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

ZvObjectPtr<ZvArray> timerPacedRates()
{
    // Keeps the numbers alive while the array is built from bare pointers.
    ZvObjectPtr<ZvNumber> rates[kRateCount];
    ZvObject* objects[kRateCount];
    for (uint32_t i = 0; i < kRateCount; ++i) {
        rates[i] = ZvNumber::numberWithInt(int32_t(kRates[i]));
        objects[i] = rates[i].get();
    }
    return ZvArray::arrayWithObjects(objects, kRateCount);
}

bool beginTimerResolution(uint32_t rate, uint32_t minimumFrames, uint32_t* resolution) noexcept
{
    Platform::TimerCaps caps;
    if (!Platform::timerGetDevCaps(&caps))
        return false;
    *resolution = timerResolutionMs(rate, minimumFrames, caps.periodMin, caps.periodMax);
    return Platform::timerBeginPeriod(*resolution);
}

void endTimerResolution(bool* begun, uint32_t resolution) noexcept
{
    if (*begun) {
        Platform::timerEndPeriod(resolution);
        *begun = false;
    }
}

void killTimerTicks(std::atomic<uint32_t>& timerId) noexcept
{
    for (;;) {
        uint32_t id = timerId.load();
        if (id == 0)
            return;
        Platform::timerKillEvent(id);
        // Fails if a tick stored a new id meanwhile: with 7 killed and 8 now stored, the next pass
        // kills 8.
        if (timerId.compare_exchange_strong(id, 0))
            return;
    }
}

void takePump(std::atomic<int32_t>& spin) noexcept
{
    // The exchange tests and claims in one step; an old value of 0 means the pump was free.
    while (spin.exchange(1) != 0)
        Threads::sleepForTimeInterval(0.001);
}

} // namespace Zelvora::Soundcard
