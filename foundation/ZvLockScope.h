// ZvLockScope: holds a lock (a ZvLock or ZvConditionLock) from construction to the end of the
// scope, so every return path gives it back. Lives on the stack of the thread that took it.
#pragma once

#include "foundation/ZvLocking.h"

namespace Zelvora::Threads {

class ZvLockScope
{
public:
    explicit ZvLockScope(ZvLocking* lock) : lock_(lock) { lock_->lock(); }
    ~ZvLockScope() { lock_->unlock(); }
    ZvLockScope(const ZvLockScope&) = delete;
    ZvLockScope& operator=(const ZvLockScope&) = delete;

private:
    ZvLocking* lock_;
};

} // namespace Zelvora::Threads
