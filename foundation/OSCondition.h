// OSCondition: a condition variable for OSMutex that wakes its waiters strictly in the order
// in which they began to wait. Each waiter queues an auto-reset event of its own in a ring of
// 2048 slots; signal sets the oldest. Owned by its user (a ZvConditionLock); any thread may
// wait, signal or broadcast. Not copyable.
#pragma once

#include "foundation/OSMutex.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Zelvora::Threads {

class OSCondition
{
public:
    static constexpr int32_t kRingSize = 2048;
    // One slot stays free so that a full ring never reads as an empty one.
    static constexpr int32_t kMaxWaiters = kRingSize - 1;

    OSCondition() = default;
    // Broadcasts, so that no waiter is left behind, then discards the ring.
    virtual ~OSCondition();

    OSCondition(const OSCondition&) = delete;
    OSCondition& operator=(const OSCondition&) = delete;

    // Releases `mutex` while waiting and holds it again on return. The caller must hold
    // `mutex` exactly once; otherwise -1 and nothing changes. 0 after being woken with the
    // mutex held again; -1 when the ring is full (the caller still holds the mutex as before)
    // or the mutex could not be taken back.
    int32_t wait(OSMutex& mutex);
    // Wakes the oldest waiter, if any. 0, or -1 when the ring's lock could not be taken.
    int32_t signal();
    // Wakes every queued waiter, oldest first. 0, or -1 when a signal failed.
    int32_t broadcast();

private:
    // An auto-reset event: set wakes the one thread waiting on it and the event resets as that
    // thread leaves. It lives in the waiting thread's frame for exactly one wait.
    class WaiterEvent
    {
    public:
        void set() noexcept;
        void waitAndReset() noexcept;

    private:
        friend class OSConditionTestAccess;

        std::mutex mutex_;
        std::condition_variable wakeup_;
        bool signalled_ = false;
    };

    // Lets the tests drive the ring without threads.
    friend class OSConditionTestAccess;

    // Queues `event` at the tail; false when the ring is full or its lock failed.
    bool enqueueWaiter(WaiterEvent* event);
    int32_t queuedCount() const noexcept;

    // Guards head_, tail_, events_ and broadcaster_. Never held while an event is set or
    // waited on.
    OSMutex lock_;
    int32_t head_ = 0;  // oldest queued event, 0..2047
    int32_t tail_ = 0;  // one past the newest, 0..2048 (2048 wraps to 0 before the next store)
    std::array<WaiterEvent*, kRingSize> events_{};
    uint32_t broadcaster_ = 0;  // thread running a broadcast, 0 when none
};

} // namespace Zelvora::Threads
