#include "foundation/OSCondition.h"

#include "platform/PlatformThread.h"

#include <system_error>

namespace Zelvora::Threads {

void OSCondition::WaiterEvent::set() noexcept
{
    // Notify while holding the event's mutex: the waiter cannot see the flag, return and
    // destroy the event before this call has let go of it.
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
    wakeup_.notify_one();
}

void OSCondition::WaiterEvent::waitAndReset() noexcept
{
    std::unique_lock<std::mutex> hold(mutex_);
    wakeup_.wait(hold, [this] { return signalled_; });
    signalled_ = false;
}

OSCondition::~OSCondition()
{
    broadcast();
    // Only a caller that starts waiting while the condition is being destroyed can leave an
    // event behind; wake it rather than leave its thread blocked for ever.
    while (lock_.lock() != -1) {
        WaiterEvent* left = nullptr;
        if (queuedCount() > 0) {
            left = events_[head_];
            events_[head_] = nullptr;
            head_ = (head_ + 1) % kRingSize;
        }
        lock_.unlock();
        if (!left)
            break;
        left->set();
    }
}

int32_t OSCondition::queuedCount() const noexcept
{
    const int32_t difference = tail_ - head_;
    return difference < 0 ? difference + kRingSize : difference;
}

bool OSCondition::enqueueWaiter(WaiterEvent* event)
{
    if (lock_.lock() == -1)
        return false;
    if (queuedCount() >= kMaxWaiters) {
        lock_.unlock();
        return false;
    }
    if (tail_ == kRingSize)
        tail_ = 0;
    events_[tail_] = event;
    ++tail_;
    lock_.unlock();
    return true;
}

int32_t OSCondition::wait(OSMutex& mutex)
{
    if (!mutex.isLockedByCurrentThread() || mutex.count_ != 1)
        return -1;

    WaiterEvent event;
    if (!enqueueWaiter(&event))
        return -1;

    mutex.releaseOwnership();
    event.waitAndReset();

    try {
        mutex.mutex_.lock();
    } catch (const std::system_error&) {
        return -1;
    }
    mutex.takeOwnership(Platform::currentThreadId());
    return 0;
}

int32_t OSCondition::signal()
{
    if (lock_.lock() == -1)
        return -1;
    WaiterEvent* taken = nullptr;
    if (queuedCount() > 0) {
        taken = events_[head_];
        events_[head_] = nullptr;
        if (++head_ > kRingSize - 1) {
            head_ = 0;
            if (tail_ == kRingSize)
                tail_ = 0;
        }
    }
    lock_.unlock();
    if (taken)
        taken->set();
    return 0;
}

int32_t OSCondition::broadcast()
{
    if (lock_.lock() == -1)
        return -1;
    const uint32_t self = Platform::currentThreadId();
    if (broadcaster_ == self) {
        lock_.unlock();
        return 0;
    }
    broadcaster_ = self;
    for (;;) {
        if (queuedCount() == 0) {
            if (broadcaster_ == self)
                broadcaster_ = 0;
            break;
        }
        // Another broadcast took over while the lock was let go; it wakes the rest.
        if (broadcaster_ != self)
            break;
        lock_.unlock();
        if (signal() == -1) {
            // Do not leave this thread marked as broadcasting, or its next broadcast would
            // return at once without waking anyone.
            if (lock_.lock() != -1) {
                if (broadcaster_ == self)
                    broadcaster_ = 0;
                lock_.unlock();
            }
            return -1;
        }
        if (lock_.lock() == -1)
            return -1;
    }
    lock_.unlock();
    return 0;
}

} // namespace Zelvora::Threads
