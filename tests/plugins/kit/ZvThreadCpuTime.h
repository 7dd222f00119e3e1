// ZvThreadCpuTime: the CPU time a thread of this process has spent. A test that must know a map's
// thread is inside a long call, or that a thread finishes its work, waits on the thread's own
// work instead of on the clock on the wall, whatever share of a busy machine the thread gets.
#pragma once

#include "tests/plugins/kit/ZvWaitUntil.h"

#include <pthread.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace Zelvora::PluginTestKit {

// On a busy machine a thread gets a small share of a core: only a hang comes near this.
inline constexpr double kBusyMachineBound = 90.0;

// The CPU-time clock of this process's thread with kernel id `tid` (a name from threadIds()),
// made as the C library makes a thread's clock: the id inverted, then the per-thread scheduler
// clock's bits.
inline clockid_t cpuClockOfThread(const std::string& tid)
{
    constexpr clockid_t kPerThreadSchedulerClock = 6;
    return clockid_t(~clockid_t(std::stoi(tid)) << 3) | kPerThreadSchedulerClock;
}

// The clock of the calling thread (0 when it has none).
inline clockid_t cpuClockOfThisThread()
{
    clockid_t clock = 0;
    return pthread_getcpuclockid(pthread_self(), &clock) == 0 ? clock : 0;
}

// The CPU seconds the thread of `clock` has spent (0 once it ended or for clock 0).
inline double cpuSecondsOf(clockid_t clock)
{
    timespec time{};
    if (clock == 0 || clock_gettime(clock, &time) != 0) return 0.0;
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

// Waits until one of the threads of `clocks` has spent `seconds` of CPU time from now.
inline bool waitForCpuTime(const std::vector<clockid_t>& clocks, double seconds, double bound = kBusyMachineBound)
{
    std::vector<double> start;
    for (clockid_t clock : clocks) start.push_back(cpuSecondsOf(clock));
    return waitUntil(
        [&] {
            for (size_t i = 0; i < clocks.size(); ++i)
                if (cpuSecondsOf(clocks[i]) - start[i] >= seconds) return true;
            return false;
        },
        bound);
}

// Filling a map's 256 MiB is seconds of page faults, a minute and more on a busy machine or
// under ThreadSanitizer: a wait for it ends only for a hang, yet before the test's time-out.
inline constexpr double kMemoryFillBound = 240.0;

// A map's thread seen to start a call that never comes back to the abort is inside it once it
// spent this much from then: a stop sent in the microseconds before would end the map as usual,
// however the machine schedules the threads.
inline constexpr double kStuckCallCpuSeconds = 0.2;

} // namespace Zelvora::PluginTestKit
