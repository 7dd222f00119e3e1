#include "foundation/ZvArrayEnumerators.h"

#include "foundation/ZvFatal.h"

#include <new>

namespace Zelvora {

// ---- ZvArrayObjectEnumerator

ZvArrayObjectEnumerator* ZvArrayObjectEnumerator::alloc()
{
    return ZvNew("ZvArrayObjectEnumerator::alloc", [] { return new ZvArrayObjectEnumerator; });
}

ZvArrayObjectEnumerator* ZvArrayObjectEnumerator::initWithArray(const ZvArray* array)
{
    if (!array)
        return ZvFailInit(this);
    // Retaining is not an edit of the array, so the const is dropped for the count alone.
    array_.assign(const_cast<ZvArray*>(array));
    cursor_ = 0;
    return this;
}

ZvObject* ZvArrayObjectEnumerator::nextObject()
{
    if (!array_ || cursor_ >= array_->count())
        return nullptr;
    return array_->objectAtIndex(cursor_++);
}

const CLASSINFO* ZvArrayObjectEnumerator::classInfo() const { return &classRecord; }

ZvArrayObjectEnumerator::~ZvArrayObjectEnumerator() = default;

// ---- ZvArrayReverseObjectEnumerator

ZvArrayReverseObjectEnumerator* ZvArrayReverseObjectEnumerator::alloc()
{
    return ZvNew("ZvArrayReverseObjectEnumerator::alloc", [] { return new ZvArrayReverseObjectEnumerator; });
}

ZvArrayReverseObjectEnumerator* ZvArrayReverseObjectEnumerator::initWithArray(const ZvArray* array)
{
    if (!array)
        return ZvFailInit(this);
    array_.assign(const_cast<ZvArray*>(array));
    cursor_ = array->count();
    return this;
}

ZvObject* ZvArrayReverseObjectEnumerator::nextObject()
{
    if (!array_ || cursor_ == 0)
        return nullptr;
    // An array shortened behind the enumerator's back must not be read past its end.
    if (cursor_ > array_->count())
        cursor_ = array_->count();
    if (cursor_ == 0)
        return nullptr;
    return array_->objectAtIndex(--cursor_);
}

const CLASSINFO* ZvArrayReverseObjectEnumerator::classInfo() const { return &classRecord; }

ZvArrayReverseObjectEnumerator::~ZvArrayReverseObjectEnumerator() = default;

} // namespace Zelvora
