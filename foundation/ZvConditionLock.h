// ZvConditionLock: a recursive lock paired with an integer condition, for handing work between
// threads: one side waits until the condition has a value, the other sets it while unlocking.
// Shared by reference among the threads that hand work through it; every operation may be
// called from any thread. The audio thread uses only tryLock, tryLockWhenCondition and
// condition; the deadline waits poll and sleep rather than block.
#pragma once

#include "foundation/OSCondition.h"
#include "foundation/OSMutex.h"
#include "foundation/ZvLocking.h"
#include "foundation/ZvObject.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zelvora {
class ZvDate;
}

namespace Zelvora::Threads {

class ZvConditionLock : public ZvLocking, public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvConditionLock", &ZvObject::classRecord};

    static ZvConditionLock* alloc();
    ZvConditionLock* init(int32_t condition);
    static ZvObjectPtr<ZvConditionLock> conditionLockWithCondition(int32_t condition);

    // Recursive and blocking; the depth after the call, or -1.
    int32_t lock() override;
    // Wakes every waiter (they test their condition again), then gives back one level;
    // answers the unlock's result.
    int32_t unlock() override;

    // The current value, read without the lock.
    int32_t condition() const noexcept { return condition_.load(std::memory_order_acquire); }

    // Takes the lock and waits until the condition equals `value`; returns holding the lock
    // once. The caller must not hold this lock already.
    void lockWhenCondition(int32_t value);
    // True with the lock held; false when `deadline` passed first. Tries before looking at
    // the clock, so a free lock is taken even with a deadline in the past.
    bool lockBeforeDate(const ZvDate* deadline);
    // True with the lock held and the condition equal to `value`; false once `deadline` passed.
    bool lockWhenConditionBeforeDate(int32_t value, const ZvDate* deadline);
    // Never waits; recursive (the holder adds a level).
    bool tryLock();
    // Never waits: true with the lock held when it was free (or held by the caller) and the
    // condition equals `value`; otherwise false and no level is kept.
    bool tryLockWhenCondition(int32_t value);
    // Sets the condition, wakes every waiter and gives back the caller's level: 0 when the
    // lock is now free. A caller that does not hold the lock still sets the condition and wakes
    // the waiters, but the answer is -1.
    int32_t unlockWithCondition(int32_t value);

    const CLASSINFO* classInfo() const override;
    // Wakes every remaining waiter, then discards the mutex; must not run while another thread
    // holds the lock.
    ~ZvConditionLock() override;

protected:
    ZvConditionLock() = default;

private:
    std::unique_ptr<OSCondition> conditionVariable_;
    std::unique_ptr<OSMutex> mutex_;
    // Written under the lock by unlockWithCondition (or by a caller without it, see there);
    // read without the lock by condition() and the polling waits.
    std::atomic<int32_t> condition_{0};
};

} // namespace Zelvora::Threads
