#include "platform/PlatformThreadPriority.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {
namespace {

// Linux keeps a nice value per thread, addressed by the kernel's thread id.
id_t ownThreadId() noexcept { return static_cast<id_t>(::syscall(SYS_gettid)); }

void setNice(int nice) noexcept { ::setpriority(PRIO_PROCESS, ownThreadId(), nice); }

// Leaves a real-time policy, so that the nice value counts again.
void leaveRealTime() noexcept
{
    int policy = SCHED_OTHER;
    sched_param param{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &param) != 0)
        return;
    if (policy != SCHED_FIFO && policy != SCHED_RR)
        return;
    param.sched_priority = 0;
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
}

// A real-time level above ordinary audio helpers but below what the kernel's own threads and a
// JACK server usually take, so the program never starves the sound server it feeds.
constexpr int kTimeCriticalPriority = 60;

bool enterRealTime() noexcept
{
    const int lowest = ::sched_get_priority_min(SCHED_FIFO);
    const int highest = ::sched_get_priority_max(SCHED_FIFO);
    if (lowest < 0 || highest < lowest)
        return false;
    sched_param param{};
    param.sched_priority = kTimeCriticalPriority < lowest    ? lowest
                           : kTimeCriticalPriority > highest ? highest
                                                             : kTimeCriticalPriority;
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace

void setCurrentThreadPriority(ThreadPriority priority) noexcept
{
    switch (priority) {
    case ThreadPriority::timeCritical:
        if (!enterRealTime())
            setNice(-10);
        return;
    case ThreadPriority::aboveNormal:
        leaveRealTime();
        setNice(-5);
        return;
    case ThreadPriority::normal:
        leaveRealTime();
        setNice(0);
        return;
    case ThreadPriority::lowest:
        leaveRealTime();
        setNice(10);
        return;
    case ThreadPriority::idle:
        leaveRealTime();
        setNice(19);
        return;
    }
}

ThreadScheduling currentThreadScheduling() noexcept
{
    ThreadScheduling scheduling;
    int policy = SCHED_OTHER;
    sched_param param{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &param) == 0)
        scheduling.realTime = policy == SCHED_FIFO || policy == SCHED_RR;
    // getpriority answers -1 both for nice -1 and for failure; errno tells them apart.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, ownThreadId());
    scheduling.nice = errno == 0 ? nice : 0;
    return scheduling;
}

} // namespace Platform
