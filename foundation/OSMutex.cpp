/*
 * Builds a recursive lock on a plain std::mutex by comparing the caller's thread id with the
 * stored owner before touching that mutex. The first acquisition records the caller through
 * takeOwnership, and the last unlock clears it through releaseOwnership. Nested calls in between
 * only move count_.
 */
#include "foundation/OSMutex.h"

#include "platform/PlatformThread.h"

#include <system_error>

namespace Zelvora::Threads {

OSMutex::~OSMutex()
{
    // Destroying a mutex another thread still holds would be undefined; wait for it instead.
    if (isLockedByCurrentThread()) {
        releaseOwnership();
        return;
    }
    try {
        mutex_.lock();
        mutex_.unlock();
    } catch (const std::system_error&) {
        // Nothing left to do: the object goes either way.
    }
}

void OSMutex::takeOwnership(uint32_t self) noexcept
{
    owner_.store(self, std::memory_order_relaxed);
    count_ = 1;
}

void OSMutex::releaseOwnership() noexcept
{
    // Both fields are cleared while mutex_ is still held; once it is let go, another thread may
    // already be storing its own id and count.
    count_ = 0;
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
}

int32_t OSMutex::lock()
{
    const uint32_t self = Platform::currentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self)
        return ++count_;
    try {
        mutex_.lock();
    } catch (const std::system_error&) {
        return -1;
    }
    takeOwnership(self);
    return 1;
}

int32_t OSMutex::tryLock()
{
    const uint32_t self = Platform::currentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self)
        return ++count_;
    if (!mutex_.try_lock())
        return -1;
    takeOwnership(self);
    return 1;
}

int32_t OSMutex::unlock()
{
    if (owner_.load(std::memory_order_relaxed) != Platform::currentThreadId())
        return -1;
    // After three lock calls by one thread, the unlocks answer 2, 1 and 0, and the last frees
    // mutex_.
    if (count_ > 1)
        return --count_;
    releaseOwnership();
    return 0;
}

bool OSMutex::isLockedByCurrentThread() const noexcept
{
    return owner_.load(std::memory_order_relaxed) == Platform::currentThreadId();
}

} // namespace Zelvora::Threads
