// The forward and reverse enumerators that ZvArray::objectEnumerator and
// reverseObjectEnumerator hand out. Each keeps its array alive; the array must not be edited
// while one of its enumerators is in use. Used by one thread at a time.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvEnumerator.h"

namespace Zelvora {

class ZvArrayObjectEnumerator : public ZvEnumerator
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvArrayObjectEnumerator", &ZvEnumerator::classRecord};

    static ZvArrayObjectEnumerator* alloc();
    // Positioned at the first element; fails (releases, answers null) for a null array.
    ZvArrayObjectEnumerator* initWithArray(const ZvArray* array);

    // The element at the cursor, then the cursor moves forward; null at the end.
    ZvObject* nextObject() override;

    const CLASSINFO* classInfo() const override;
    ~ZvArrayObjectEnumerator() override;

protected:
    ZvArrayObjectEnumerator() = default;

private:
    ZvObjectPtr<ZvArray> array_;
    uint32_t cursor_ = 0;
};

class ZvArrayReverseObjectEnumerator : public ZvEnumerator
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvArrayReverseObjectEnumerator",
                                                        &ZvEnumerator::classRecord};

    static ZvArrayReverseObjectEnumerator* alloc();
    // Positioned after the last element; fails for a null array.
    ZvArrayReverseObjectEnumerator* initWithArray(const ZvArray* array);

    // The element before the cursor, then the cursor moves back; null once the first element
    // has been answered.
    ZvObject* nextObject() override;

    const CLASSINFO* classInfo() const override;
    ~ZvArrayReverseObjectEnumerator() override;

protected:
    ZvArrayReverseObjectEnumerator() = default;

private:
    ZvObjectPtr<ZvArray> array_;
    uint32_t cursor_ = 0; // one past the next element to answer
};

} // namespace Zelvora
