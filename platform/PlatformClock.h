// The operating system's clocks, as the program clock, the calendar and the sleeps need them:
// a monotonic millisecond counter, the UTC and the local system time broken down, and a plain
// millisecond sleep. Process-wide, no state; the counter and the UTC reader are safe on every
// thread, the audio thread included (no lock, no allocation, no system call beyond the clock
// read).
#pragma once

#include <cstdint>

namespace Platform {

// The UTC system time, broken down the way the program clock anchors on it.
struct SystemTime
{
    int32_t year = 0;
    int32_t month = 0;      // 1-12
    int32_t dayOfWeek = 0;  // 0 = Sunday
    int32_t day = 0;        // 1-31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t milliseconds = 0;
};

// Milliseconds of the monotonic counter, with sub-millisecond fraction. Only differences
// between readings mean anything.
double counterMilliseconds() noexcept;

// The current UTC time, broken down. Computed arithmetically from the realtime clock, so it
// takes none of the C library's time-zone locks.
SystemTime systemTimeUtc() noexcept;

// The current local time (the TZ variable, else the system's zone), broken down. Reads the
// C library's time-zone state, which takes its lock: not for the audio thread.
SystemTime systemTimeLocal() noexcept;

// Nanoseconds of processor time the calling thread has used (a system call, not for the audio
// thread). Only differences between readings on one thread mean anything.
int64_t threadCpuNanoseconds() noexcept;

// Blocks the calling thread for about `milliseconds` (at least that long, unless 0); a signal
// does not cut the sleep short.
void sleepMilliseconds(uint32_t milliseconds) noexcept;

} // namespace Platform
