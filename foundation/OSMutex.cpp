#include "foundation/OSMutex.h"

#include "platform/PlatformThread.h"

namespace Zelvora::Threads {

OSMutex::~OSMutex()
{
    // Destroying a mutex another thread still holds would be undefined; wait for it instead.
    if (!isLockedByCurrentThread()) {
        mutex_.lock();
        mutex_.unlock();
    } else {
        count_ = 0;
        owner_.store(0, std::memory_order_relaxed);
        mutex_.unlock();
    }
}

int32_t OSMutex::lock()
{
    const uint32_t self = Platform::currentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self)
        return ++count_;
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    count_ = 1;
    return 1;
}

int32_t OSMutex::tryLock()
{
    const uint32_t self = Platform::currentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self)
        return ++count_;
    if (!mutex_.try_lock())
        return -1;
    owner_.store(self, std::memory_order_relaxed);
    count_ = 1;
    return 1;
}

int32_t OSMutex::unlock()
{
    if (owner_.load(std::memory_order_relaxed) != Platform::currentThreadId())
        return -1;
    if (count_ > 1)
        return --count_;
    count_ = 0;
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
    return 0;
}

bool OSMutex::isLockedByCurrentThread() const noexcept
{
    return owner_.load(std::memory_order_relaxed) == Platform::currentThreadId();
}

} // namespace Zelvora::Threads
