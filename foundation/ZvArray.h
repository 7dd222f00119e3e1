// ZvArray: an ordered list of objects owning one reference to each (never null elements);
// ZvMutableArray adds editing. Not locked: an array shared between threads is immutable
// after creation or guarded by its owner.
#pragma once

#include "foundation/ZvEnumerator.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvRange.h"

#include <cassert>
#include <vector>

namespace Zelvora {

class ZvMutableArray;

class ZvArray : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvArray", &ZvObject::classRecord};

    static ZvArray* alloc();
    ZvArray* init();
    // Fails (releases, answers null) for a null object.
    ZvArray* initWithObject(ZvObject* object);
    // Fails for a null array.
    ZvArray* initWithArray(const ZvArray* other);
    ZvArray* initWithObjects(ZvObject* const* objects, uint32_t count);

    static ZvObjectPtr<ZvArray> array();
    static ZvObjectPtr<ZvArray> arrayWithObject(ZvObject* object);
    static ZvObjectPtr<ZvArray> arrayWithArray(const ZvArray* other);
    static ZvObjectPtr<ZvArray> arrayWithObjects(ZvObject* const* objects, uint32_t count);
    // A null-terminated list of objects of any length.
    static ZvObjectPtr<ZvArray> arrayWithObjects(ZvObject* first, ...);

    uint32_t count() const noexcept { return uint32_t(elements_.size()); }
    // Borrowed; the index must be below the count.
    // The index must be below count(): an array never answers for an index it does not hold.
    ZvObject* objectAtIndex(uint32_t index) const noexcept
    {
        assert(index < elements_.size());
        return elements_[index];
    }
    ZvObject* lastObject() const noexcept;
    // The first index whose element `object` isEqual-accepts; ZvNotFound otherwise.
    uint32_t indexOfObject(const ZvObject* object) const;
    uint32_t indexOfObjectIdenticalTo(const ZvObject* object) const;
    void getObjects(ZvObject** destination) const;
    bool isEqualToArray(const ZvArray* other) const;
    ZvObjectPtr<ZvEnumerator> objectEnumerator() const;
    ZvObjectPtr<ZvEnumerator> reverseObjectEnumerator() const;

    ZvObjectPtr<ZvObject> copy() const override;
    const CLASSINFO* classInfo() const override;
    // The element count.
    uint32_t hash() const override;
    bool isEqual(const ZvObject* other) const override;
    ~ZvArray() override;

protected:
    ZvArray() = default;

    std::vector<ZvObject*> elements_; // each retained once
};

class ZvMutableArray : public ZvArray
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMutableArray", &ZvArray::classRecord};

    static ZvMutableArray* alloc();
    ZvMutableArray* initWithCapacity(uint32_t n);
    static ZvObjectPtr<ZvMutableArray> array();
    static ZvObjectPtr<ZvMutableArray> arrayWithCapacity(uint32_t n);

    void addObject(ZvObject* object);
    void addObjectsFromArray(const ZvArray* other);
    void insertObjectAtIndex(ZvObject* object, uint32_t index);
    void replaceObjectAtIndex(uint32_t index, ZvObject* object);
    void removeObjectAtIndex(uint32_t index);
    // Removes every element that is this very object (identity, not isEqual).
    void removeObject(const ZvObject* object);
    void removeLastObject();
    void removeAllObjects();

    const CLASSINFO* classInfo() const override;
    ~ZvMutableArray() override;

protected:
    ZvMutableArray() = default;
};

} // namespace Zelvora
