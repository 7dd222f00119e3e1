#include "foundation/ZvObject.h"

#include "foundation/ZvString.h"

#include <cstring>

namespace Zelvora {

namespace {

// Two records stand for one class when they are one record, or when they are copies of it: every
// plug-in module carries its own foundation, so a class has a record in the program and one in
// each module. Copies have the same name and their superclasses are copies too; class names are
// unique in the program.
bool isSameClass(const CLASSINFO* a, const CLASSINFO* b) noexcept
{
    for (; a && b; a = a->superclass, b = b->superclass) {
        if (a == b)
            return true;
        if (!a->className || !b->className || std::strcmp(a->className, b->className) != 0)
            return false;
    }
    return !a && !b;
}

} // namespace

ZvObject::ZvObject() : lock_(new Threads::OSMutex) {}

ZvObject::~ZvObject()
{
    delete lock_;
    lock_ = nullptr;
}

ZvObject* ZvObject::alloc() { return ZvNew("ZvObject::alloc", [] { return new ZvObject; }); }

ZvObjectPtr<ZvObject> ZvObject::selfPointer() { return ZvObjectPtr<ZvObject>(this); }

ZvObjectPtr<ZvObject> ZvObject::copy() const { return {}; }

ZvObjectPtr<ZvString> ZvObject::description() const
{
    return ZvString::stringWithFormat(u"%s: %lx", classInfo()->className,
                                      static_cast<const void*>(this));
}

bool ZvObject::isKindOfClass(const CLASSINFO* info) const
{
    if (!info)
        return false;
    for (const CLASSINFO* record = classInfo(); record; record = record->superclass)
        if (isSameClass(record, info))
            return true;
    return false;
}

const CLASSINFO* ZvObject::classInfo() const { return &classRecord; }

uint32_t ZvObject::hash() const
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)) ^ 0xDEADBEEFu;
}

bool ZvObject::isEqual(const ZvObject* other) const { return other == this; }

int32_t ZvObject::retainCount() const { return retainCount_.load(std::memory_order_relaxed); }

ZvObject* ZvObject::retain()
{
    retainCount_.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void ZvObject::release()
{
    if (retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

} // namespace Zelvora
