#include "foundation/ZvConditionLock.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvSleep.h"

#include <algorithm>
#include <new>

namespace Zelvora::Threads {

namespace {

// The sleeps of the deadline waits: 0.1 ms times the Fibonacci numbers, capped at 0.25 s, so a
// short wait is answered within about a millisecond and a long one costs at most four wake-ups
// a second. One pacer serves a whole call.
class DeadlinePacer
{
public:
    explicit DeadlinePacer(const ZvDate* deadline)
        : deadline_(deadline ? deadline->timeInterval() : 0.0)
    {
    }

    // False when the deadline is at or before now; otherwise sleeps one step (never past the
    // deadline, beyond the 1 ms every sleep lasts) and answers true.
    bool sleepStep() noexcept
    {
        const double now = ZvTimeNow();
        if (deadline_ <= now)
            return false;
        const double step = std::min(older_ + newer_, kLongestStep);
        older_ = newer_;
        newer_ = step;
        sleepUntil(std::min(deadline_, now + step));
        return true;
    }

private:
    static constexpr double kLongestStep = 0.25;

    double deadline_;
    double older_ = 0.0;
    double newer_ = 0.0001;
};

} // namespace

ZvConditionLock* ZvConditionLock::alloc()
{
    return ZvNew("ZvConditionLock::alloc", [] { return new ZvConditionLock; });
}

ZvConditionLock* ZvConditionLock::init(int32_t condition)
{
    condition_.store(condition, std::memory_order_release);
    auto* conditionVariable = new (std::nothrow) OSCondition;
    if (!conditionVariable)
        ZvFatalOutOfMemory("ZvConditionLock::init");
    conditionVariable_.reset(conditionVariable);
    auto* mutex = new (std::nothrow) OSMutex;
    if (!mutex)
        ZvFatalOutOfMemory("ZvConditionLock::init");
    mutex_.reset(mutex);
    return this;
}

ZvObjectPtr<ZvConditionLock> ZvConditionLock::conditionLockWithCondition(int32_t condition)
{
    return ZvObjectPtr<ZvConditionLock>::adopt(ZvConditionLock::alloc()->init(condition));
}

int32_t ZvConditionLock::lock() { return mutex_->lock(); }

int32_t ZvConditionLock::unlock()
{
    conditionVariable_->broadcast();
    return mutex_->unlock();
}

void ZvConditionLock::lockWhenCondition(int32_t value)
{
    mutex_->lock();
    while (condition_.load(std::memory_order_acquire) != value) {
        if (conditionVariable_->wait(*mutex_) == -1) {
            // The wait refused: the caller holds this lock more than once (a caller error), or
            // the ring is full. Only a thread that sets the condition without the lock can
            // end this loop now; poll for it instead of spinning on a busy core.
            sleepUntil(ZvTimeNow());
        }
    }
}

bool ZvConditionLock::lockBeforeDate(const ZvDate* deadline)
{
    DeadlinePacer pacer(deadline);
    for (;;) {
        if (mutex_->tryLock() != -1)
            return true;
        if (!pacer.sleepStep())
            return false;
    }
}

bool ZvConditionLock::lockWhenConditionBeforeDate(int32_t value, const ZvDate* deadline)
{
    DeadlinePacer pacer(deadline);
    for (;;) {
        if (condition_.load(std::memory_order_acquire) == value) {
            while (mutex_->tryLock() == -1) {
                if (!pacer.sleepStep())
                    return false;
            }
            if (condition_.load(std::memory_order_acquire) == value)
                return true;
            mutex_->unlock();
        }
        if (!pacer.sleepStep())
            return false;
    }
}

bool ZvConditionLock::tryLock() { return mutex_->tryLock() != -1; }

bool ZvConditionLock::tryLockWhenCondition(int32_t value)
{
    if (mutex_->tryLock() == -1)
        return false;
    if (condition_.load(std::memory_order_acquire) == value)
        return true;
    unlock();
    return false;
}

int32_t ZvConditionLock::unlockWithCondition(int32_t value)
{
    // Re-entering first lets a holder at any depth, and a caller that finds the lock free,
    // set the condition under the lock.
    mutex_->tryLock();
    condition_.store(value, std::memory_order_release);
    conditionVariable_->broadcast();
    if (mutex_->unlock() == -1)
        return -1;
    return mutex_->unlock();
}

const CLASSINFO* ZvConditionLock::classInfo() const { return &classRecord; }

ZvConditionLock::~ZvConditionLock()
{
    conditionVariable_.reset();
    mutex_.reset();
}

} // namespace Zelvora::Threads
