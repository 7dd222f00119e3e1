// The calling thread's processor time, for benchmarks that time only part of an iteration by
// hand (the CPU column then counts the untimed part too).
#pragma once

#include <time.h>

inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
