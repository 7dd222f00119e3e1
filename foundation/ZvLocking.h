// ZvLocking: what every lock object of the program offers, so that code can take and give
// back a lock without knowing whether it is a plain ZvLock or a ZvConditionLock. Implemented
// by those two; callable from any thread.
#pragma once

#include <cstdint>

namespace Zelvora::Threads {

class ZvLocking
{
public:
    // Blocks until the lock is held (the holder may lock again); answers the recursion depth
    // after the call, or -1 on failure.
    virtual int32_t lock() = 0;
    // Gives back one level; the remaining depth, or -1 when the caller does not hold the lock.
    virtual int32_t unlock() = 0;
    virtual ~ZvLocking() = default;

protected:
    ZvLocking() = default;
    ZvLocking(const ZvLocking&) = default;
    ZvLocking& operator=(const ZvLocking&) = default;
};

} // namespace Zelvora::Threads
