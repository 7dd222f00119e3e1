// ZvObject: the root of every class shared by reference. Reference counted (objects live as
// long as their owners), with a recursive object lock that subclasses may use for their own
// state, and a class record for run-time class checks. Retain and release are safe from any
// thread; the release that drops the last reference destroys the object on that thread.
#pragma once

#include "foundation/CLASSINFO.h"
#include "foundation/OSMutex.h"
#include "foundation/ZvFatal.h" // ZvNew, with which every class's alloc() makes its objects
#include "foundation/ZvObjectPtr.h"

#include <atomic>
#include <cstdint>

namespace Zelvora {

class ZvString;

class ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvObject", nullptr};

    // A bare object with retain count 1.
    static ZvObject* alloc();

    // A pointer holding this object, retained once.
    virtual ZvObjectPtr<ZvObject> selfPointer();
    // A copy; the base answers an empty pointer.
    virtual ZvObjectPtr<ZvObject> copy() const;
    // "ClassName: address" in lower-case hexadecimal.
    virtual ZvObjectPtr<ZvString> description() const;
    // True when `info` is this object's class record or one of its superclasses, or a copy of
    // one (the same class's record in another module's foundation).
    virtual bool isKindOfClass(const CLASSINFO* info) const;
    virtual const CLASSINFO* classInfo() const;
    // The base: the address XOR 0xDEADBEEF.
    virtual uint32_t hash() const;
    // The base: identity.
    virtual bool isEqual(const ZvObject* other) const;
    // Read without any lock.
    virtual int32_t retainCount() const;
    virtual ZvObject* retain();
    virtual void release();
    virtual ~ZvObject();

    ZvObject(const ZvObject&) = delete;
    ZvObject& operator=(const ZvObject&) = delete;

    // The object's recursive lock, for subclasses that guard their own state with it.
    Threads::OSMutex& objectLock() const noexcept { return *lock_; }

protected:
    ZvObject();

private:
    Threads::OSMutex* lock_;
    // Atomic rather than under the object lock: retain and release then never block, which
    // matters for objects the audio thread touches.
    std::atomic<int32_t> retainCount_{1};
};

// Releases an object that failed its init and answers null, for the alloc-then-init pattern.
template <class T>
T* ZvFailInit(T* object) noexcept
{
    object->release();
    return nullptr;
}

} // namespace Zelvora
