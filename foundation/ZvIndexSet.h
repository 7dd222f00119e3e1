// ZvIndexSet: a set of unsigned indexes (table rows, for example) held as sorted ranges that
// never overlap or touch; ZvMutableIndexSet adds insertion. Not locked: owned by one thread
// at a time (the user-interface thread in practice).
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvRange.h"

#include <cstdint>
#include <vector>

namespace Zelvora {

class ZvIndexSet : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvIndexSet", &ZvObject::classRecord};

    // A bare empty set.
    static ZvIndexSet* alloc();

    // The number of indexes (the sum of the range lengths).
    uint32_t count() const noexcept;
    // The smallest index; ZvNotFound for an empty set.
    uint32_t firstIndex() const noexcept;
    // The smallest index greater than `index`; ZvNotFound when there is none, the set is empty
    // or `index` is ZvNotFound (or above it).
    uint32_t indexGreaterThanIndex(uint32_t index) const noexcept;
    // The same ranges; false for null.
    bool isEqualToIndexSet(const ZvIndexSet* other) const noexcept;

    // A new immutable set holding a copy of the ranges, also for a mutable set, so that a
    // holder never sees later edits.
    ZvObjectPtr<ZvObject> selfPointer() override;
    const CLASSINFO* classInfo() const override;
    // For another index set isEqualToIndexSet; false otherwise.
    bool isEqual(const ZvObject* other) const override;
    ~ZvIndexSet() override;

protected:
    ZvIndexSet() = default;

    // The position of the first range that ends after `index` (the range count when none).
    uint32_t positionOf(uint32_t index) const noexcept;

    // Sorted by location; each range has length >= 1 and ends strictly before the next begins.
    std::vector<ZvRange> ranges_;
};

class ZvMutableIndexSet : public ZvIndexSet
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMutableIndexSet", &ZvIndexSet::classRecord};

    static ZvMutableIndexSet* alloc();
    // A new empty set.
    static ZvObjectPtr<ZvMutableIndexSet> indexSet();

    // addIndexesInRange({index, 1}).
    void addIndex(uint32_t index);
    // Adds the range, merging it with every range it overlaps or touches. Nothing for a
    // length of 0 or a range that would end beyond 0x7FFFFFFF.
    void addIndexesInRange(ZvRange range);

    const CLASSINFO* classInfo() const override;
    ~ZvMutableIndexSet() override;

protected:
    ZvMutableIndexSet() = default;
};

} // namespace Zelvora
