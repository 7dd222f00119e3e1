/*
 * Wraps a heap-allocated OSMutex in a counted object; the mutex exists only after init, so lock,
 * unlock and tryLock need init to have run.
 */
#include "foundation/ZvLock.h"

#include "foundation/ZvFatal.h"

#include <new>

namespace Zelvora::Threads {

ZvLock* ZvLock::alloc()
{
    return ZvNew("ZvLock::alloc", [] { return new ZvLock; });
}

ZvLock* ZvLock::init()
{
    auto* mutex = new (std::nothrow) OSMutex;
    if (!mutex)
        ZvFatalOutOfMemory("ZvLock::init");
    mutex_.reset(mutex);
    return this;
}

ZvObjectPtr<ZvLock> ZvLock::newLock() { return ZvObjectPtr<ZvLock>::adopt(ZvLock::alloc()->init()); }

int32_t ZvLock::lock() { return mutex_->lock(); }

int32_t ZvLock::unlock() { return mutex_->unlock(); }

bool ZvLock::tryLock()
{
    // Asked first, since the mutex is recursive and the holder must get false, not another level.
    if (mutex_->isLockedByCurrentThread())
        return false;
    return mutex_->tryLock() != -1;
}

const CLASSINFO* ZvLock::classInfo() const { return &classRecord; }

ZvLock::~ZvLock() { mutex_.reset(); }

} // namespace Zelvora::Threads
