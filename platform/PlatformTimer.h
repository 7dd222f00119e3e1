// Multimedia timers: one-shot and periodic callbacks run by one timer thread of the process,
// which waits for absolute deadlines on the monotonic clock, plus an absolute-deadline sleep
// for threads that pace themselves. The timer calls are safe on any thread; callbacks run on
// the timer thread, one at a time, and may arm and kill timers themselves.
#pragma once

#include <cstdint>

namespace Platform {

// Flags of timerSetEvent.
inline constexpr uint32_t kTimerOneShot = 0x0;
inline constexpr uint32_t kTimerPeriodic = 0x1;
// timerKillEvent waits for a callback of that timer running on the timer thread (unless the
// callback itself kills it), so its user data may be freed as soon as the kill returns.
inline constexpr uint32_t kTimerKillSynchronous = 0x100;

// Runs on the timer thread. `timerId` is the id timerSetEvent answered.
using TimerCallback = void (*)(uint32_t timerId, void* user);

// The periods, in milliseconds, that the timer thread can serve.
struct TimerCaps
{
    uint32_t periodMin = 0;
    uint32_t periodMax = 0;
};

// Always succeeds here: 1 ms to 1,000,000 ms.
bool timerGetDevCaps(TimerCaps* caps) noexcept;
// Resolution requests: accepted within the caps (false outside them); they count but change
// nothing, since deadlines are absolute and slept for directly. Each begin needs its end.
bool timerBeginPeriod(uint32_t periodMs) noexcept;
bool timerEndPeriod(uint32_t periodMs) noexcept;
// The resolution requests not yet ended (for tests).
uint32_t timerActivePeriods() noexcept;

// Arms a timer that first fires `delayMs` milliseconds from now (periodic ones then every
// `delayMs` after the previous deadline, so they don't drift). `resolutionMs` is accepted and
// ignored. Answers a non-zero id, or 0 for a null callback, a delay outside the caps or when
// the timer thread cannot be started. A one-shot timer's id is free once it has fired.
uint32_t timerSetEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback, void* user,
                       uint32_t flags) noexcept;
// Cancels a timer that has not fired yet (or a periodic one). With kTimerKillSynchronous it also
// waits for a running callback of it. False for an unknown or already finished id.
bool timerKillEvent(uint32_t timerId) noexcept;

// Nanoseconds of the monotonic clock; only differences mean anything. Audio thread safe.
int64_t monotonicNanoseconds() noexcept;
// Sleeps the calling thread until the monotonic clock reaches `deadlineNs` (at once when it
// already has); a signal does not cut the sleep short.
void sleepUntilNanoseconds(int64_t deadlineNs) noexcept;

} // namespace Platform
