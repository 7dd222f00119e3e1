// ZvLock: a reference-counted recursive lock, shared by the objects that guard state with it
// (each ZvThread's dictionary, the decoder cache, the waveform controls). Any thread may lock
// it; the audio thread only through tryLock, which never blocks.
#pragma once

#include "foundation/OSMutex.h"
#include "foundation/ZvLocking.h"
#include "foundation/ZvObject.h"

#include <memory>

namespace Zelvora::Threads {

class ZvLock : public ZvLocking, public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvLock", &ZvObject::classRecord};

    // A bare lock with count 1; init gives it its mutex.
    static ZvLock* alloc();
    ZvLock* init();
    static ZvObjectPtr<ZvLock> newLock();

    // Recursive and blocking; the depth after the call, or -1.
    int32_t lock() override;
    // The depth that remains (0: released), or -1 when the caller does not hold the lock.
    int32_t unlock() override;
    // Never waits. Not recursive, unlike lock: false also when the calling thread already
    // holds the lock, so a try never adds a level the caller might forget to give back.
    // Safe on the audio thread.
    bool tryLock();

    const CLASSINFO* classInfo() const override;
    ~ZvLock() override;

protected:
    ZvLock() = default;

private:
    std::unique_ptr<OSMutex> mutex_;
};

} // namespace Zelvora::Threads
