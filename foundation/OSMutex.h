// OSMutex: the recursive mutex under every lock of the program, including each object's own
// lock. It keeps its owner and recursion depth itself so that re-entry by the holder costs no
// system call. Usable from any thread; `tryLock` never blocks. Not copyable.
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
    // Waits until no other thread holds the mutex, then discards it. A lock must therefore not
    // be destroyed while another thread holds it.
    virtual ~OSMutex();

    OSMutex(const OSMutex&) = delete;
    OSMutex& operator=(const OSMutex&) = delete;

    // Blocks until held; answers the recursion depth after the call (1 or more), or -1 when
    // waiting for the underlying mutex failed (nothing changes then).
    int32_t lock();
    // As lock, but never waits: -1 when another thread holds the mutex. The holder re-enters.
    int32_t tryLock();
    // -1 when the caller is not the owner; otherwise the depth that remains (0: released).
    int32_t unlock();
    bool isLockedByCurrentThread() const noexcept;

    // Recursion depth; meaningful only to the owner.
    int32_t count() const noexcept { return count_; }

private:
    friend class OSCondition;

    // Called with mutex_ just acquired by the calling thread.
    void takeOwnership(uint32_t self) noexcept;
    // Gives up ownership and the underlying mutex; the caller is the owner.
    void releaseOwnership() noexcept;

    std::mutex mutex_;
    // Read by other threads to learn whether they are the owner; only the owner ever stores
    // its own id here, so a relaxed read by any thread tells it the truth about itself.
    std::atomic<uint32_t> owner_{0};
    // Touched only by the owner (handed over through mutex_).
    int32_t count_ = 0;
};

} // namespace Zelvora::Threads
