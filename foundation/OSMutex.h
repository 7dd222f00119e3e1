// OSMutex: the recursive mutex under every lock of the program, including each object's own
// lock. It keeps its owner and recursion depth itself so that re-entry by the holder costs no
// system call. Usable from any thread; `tryLock` never blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Zelvora::Threads {

class OSCondition;

class OSMutex
{
public:
    OSMutex() = default;
    // Waits until no other thread holds the mutex, then discards it.
    virtual ~OSMutex();

    OSMutex(const OSMutex&) = delete;
    OSMutex& operator=(const OSMutex&) = delete;

    // Blocks until held; answers the recursion depth after the call (1 or more).
    int32_t lock();
    // As lock, but never waits: -1 when another thread holds the mutex.
    int32_t tryLock();
    // -1 when the caller is not the owner; otherwise the depth that remains (0: released).
    int32_t unlock();
    bool isLockedByCurrentThread() const noexcept;

    // Recursion depth; meaningful only to the owner.
    int32_t count() const noexcept { return count_; }

private:
    friend class OSCondition;

    std::mutex mutex_;
    std::atomic<uint32_t> owner_{0};
    int32_t count_ = 0;
};

} // namespace Zelvora::Threads
