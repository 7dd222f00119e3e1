#include "foundation/ZvSleep.h"

#include "foundation/ZvClock.h"
#include "platform/PlatformClock.h"

#include <cstdint>

namespace Zelvora::Threads {

namespace {

// Longer sleeps are cut here so the count fits the platform's 32-bit millisecond sleep; no
// caller sleeps for weeks.
constexpr double kLongestSleepMilliseconds = 4294967294.0;

} // namespace

void sleepUntil(double time) noexcept
{
    const double ahead = (time - ZvTimeNow()) * 1000.0;
    uint32_t milliseconds = 1;
    // Written so that NaN falls through to the 1 ms sleep.
    if (ahead >= 1.0)
        milliseconds = ahead < kLongestSleepMilliseconds ? static_cast<uint32_t>(ahead)
                                                         : static_cast<uint32_t>(kLongestSleepMilliseconds);
    Platform::sleepMilliseconds(milliseconds);
}

void sleepForTimeInterval(double seconds) noexcept { sleepUntil(ZvTimeNow() + seconds); }

} // namespace Zelvora::Threads
