/*
 * Keeps up to 64 timers in a fixed table and runs their callbacks from one detached thread,
 * started on first use. timerSetEvent and timerKillEvent check their arguments and hand over to a
 * process-wide service, whose one mutex guards the table and whose one condition variable wakes
 * both the timer thread and callers waiting for a callback to end. The thread picks the earliest
 * deadline, sleeps until it, then calls back with the mutex released. The period calls only keep a
 * counter, which no timing decision reads.
 */
#include "platform/PlatformTimer.h"

#include "platform/PlatformThreadPriority.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

constexpr uint32_t kPeriodMin = 1;
constexpr uint32_t kPeriodMax = 1'000'000;
constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

std::atomic<uint32_t> gActivePeriods{0};

// The process's timers. A fixed pool of slots, so arming a timer from a timer callback (the
// back ends re-arm one-shot timers every tick) never allocates.
class TimerService
{
public:
    static TimerService& shared()
    {
        // Never destroyed: the timer thread may outlive every static destructor.
        static TimerService* service = new TimerService;
        return *service;
    }

    uint32_t arm(uint32_t delayMs, TimerCallback callback, void* user, uint32_t flags) noexcept
    {
        std::unique_lock lock(mutex_);
        if (!startThreadLocked())
            return 0;
        Slot* slot = nullptr;
        for (Slot& candidate : slots_) {
            if (candidate.id == 0) {
                slot = &candidate;
                break;
            }
        }
        // All 64 slots are held, counting one-shot timers whose callback is still running, so the
        // timer is refused with id 0.
        if (!slot)
            return 0;
        // After 4294967295 the counter wraps to 0, which marks a free slot and is skipped, as is
        // an id that a long-lived timer still holds.
        do
            nextId_ = nextId_ + 1;
        while (nextId_ == 0 || findLocked(nextId_));
        slot->id = nextId_;
        slot->armed = true;
        // Widened before multiplying: the longest delay, 1,000,000 ms, is 1,000,000,000,000 ns and
        // would not fit in 32 bits.
        slot->periodNs = int64_t(delayMs) * kNanosecondsPerMillisecond;
        slot->deadline = monotonicNanoseconds() + slot->periodNs;
        slot->callback = callback;
        slot->user = user;
        slot->flags = flags;
        // Wakes all waiters, because a synchronous kill may wait on the same variable and could
        // otherwise take the one wake-up meant for the timer thread.
        wake_.notify_all();
        return slot->id;
    }

    bool kill(uint32_t id) noexcept
    {
        std::unique_lock lock(mutex_);
        Slot* slot = findLocked(id);
        if (!slot)
            return false;
        const bool synchronous = (slot->flags & kTimerKillSynchronous) != 0;
        slot->armed = false;
        slot->id = 0;
        // A callback of this timer under way on the timer thread finishes before we return,
        // unless that callback is the caller.
        if (synchronous && std::this_thread::get_id() != threadId_)
            wake_.wait(lock, [&] { return firingId_ != id; });
        return true;
    }

private:
    struct Slot
    {
        uint32_t id = 0;  // 0: free
        bool armed = false;
        int64_t deadline = 0;
        int64_t periodNs = 0;
        TimerCallback callback = nullptr;
        void* user = nullptr;
        uint32_t flags = 0;
    };

    // The caller holds mutex_ and passes a non-zero id, since 0 would match the first free slot.
    Slot* findLocked(uint32_t id) noexcept
    {
        for (Slot& slot : slots_)
            if (slot.id == id)
                return &slot;
        return nullptr;
    }

    // Called with mutex_ held, so the new thread cannot look at the table or threadId_ until arm
    // has filled its slot. A failed start leaves started_ false, and the next arm tries again.
    bool startThreadLocked() noexcept
    {
        if (started_)
            return true;
        try {
            std::thread thread([this] { run(); });
            threadId_ = thread.get_id();
            thread.detach();
        } catch (...) {
            return false;
        }
        started_ = true;
        return true;
    }

    // The mutex is held except while waiting and during a callback. An exception that leaves a
    // callback ends the process, because this function is noexcept.
    void run() noexcept
    {
        setCurrentThreadPriority(ThreadPriority::timeCritical);
        std::unique_lock lock(mutex_);
        for (;;) {
            Slot* next = nullptr;
            for (Slot& slot : slots_)
                if (slot.id != 0 && slot.armed && (!next || slot.deadline < next->deadline))
                    next = &slot;
            if (!next) {
                wake_.wait(lock);
                continue;
            }
            const int64_t now = monotonicNanoseconds();
            if (next->deadline > now) {
                // Waits on the monotonic clock for the absolute deadline; an arm or kill wakes
                // it early to look again.
                const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next->deadline));
                wake_.wait_until(lock, deadline);
                continue;
            }
            // Copied under the lock, since the slot may be killed and given to another timer while
            // the callback runs.
            const uint32_t id = next->id;
            const TimerCallback callback = next->callback;
            void* const user = next->user;
            if (next->flags & kTimerPeriodic) {
                // With a 10 ms period and a deadline of 100 ms, a tick at 103 ms sets 110 and
                // keeps the rhythm; at 135 ms, 110 is already past, so the next one is 145.
                next->deadline += next->periodNs;
                // A thread that fell far behind does not fire a burst of late ticks.
                if (next->deadline < now)
                    next->deadline = now + next->periodNs;
            } else {
                next->armed = false;
            }
            // Set before the mutex is released, so a synchronous kill either removes the timer
            // before it is chosen or sees its callback as running.
            firingId_ = id;
            lock.unlock();
            callback(id, user);
            lock.lock();
            firingId_ = 0;
            // A one-shot timer is done once it has fired, unless its callback killed or
            // re-armed the slot meanwhile.
            if (Slot* slot = findLocked(id); slot && !(slot->flags & kTimerPeriodic) && !slot->armed)
                slot->id = 0;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<Slot, 64> slots_{};
    uint32_t nextId_ = 0;
    uint32_t firingId_ = 0;
    bool started_ = false;
    std::thread::id threadId_{};
};

} // namespace

bool timerGetDevCaps(TimerCaps* caps) noexcept
{
    if (!caps)
        return false;
    caps->periodMin = kPeriodMin;
    caps->periodMax = kPeriodMax;
    return true;
}

bool timerBeginPeriod(uint32_t periodMs) noexcept
{
    if (periodMs < kPeriodMin || periodMs > kPeriodMax)
        return false;
    gActivePeriods.fetch_add(1);
    return true;
}

bool timerEndPeriod(uint32_t periodMs) noexcept
{
    if (periodMs < kPeriodMin || periodMs > kPeriodMax)
        return false;
    // A failed exchange reloads active, so the loop ends with one request taken off or with 0,
    // which answers false; the count never drops below zero.
    uint32_t active = gActivePeriods.load();
    while (active != 0 && !gActivePeriods.compare_exchange_weak(active, active - 1)) {
    }
    return active != 0;
}

uint32_t timerActivePeriods() noexcept
{
    return gActivePeriods.load();
}

uint32_t timerSetEvent(uint32_t delayMs, uint32_t, TimerCallback callback, void* user, uint32_t flags) noexcept
{
    if (!callback || delayMs < kPeriodMin || delayMs > kPeriodMax)
        return 0;
    return TimerService::shared().arm(delayMs, callback, user, flags);
}

bool timerKillEvent(uint32_t timerId) noexcept
{
    if (timerId == 0)
        return false;
    return TimerService::shared().kill(timerId);
}

int64_t monotonicNanoseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void sleepUntilNanoseconds(int64_t deadlineNs) noexcept
{
    if (deadlineNs <= 0)
        return;
    // 2,500,000,000 ns becomes 2 s and 500,000,000 ns. The deadline is absolute, so a retry after
    // a signal passes the same value and adds no delay.
    timespec deadline{};
    deadline.tv_sec = deadlineNs / 1'000'000'000LL;
    deadline.tv_nsec = deadlineNs % 1'000'000'000LL;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // namespace Platform
