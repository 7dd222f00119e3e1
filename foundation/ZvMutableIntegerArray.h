// ZvMutableIntegerArray: a growable list of plain signed 32-bit integers boxed as an object,
// for lists of row keys and the like that travel where objects do. Not locked: used by one
// thread at a time or guarded by its owner.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>
#include <vector>

namespace Zelvora {

class ZvMutableIntegerArray : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMutableIntegerArray", &ZvObject::classRecord};

    static ZvMutableIntegerArray* alloc();
    ZvMutableIntegerArray* init();
    // A new empty list.
    static ZvObjectPtr<ZvMutableIntegerArray> array();

    void addValue(int32_t value);
    uint32_t count() const noexcept { return uint32_t(values_.size()); }
    // The index must be below the count.
    int32_t& operator[](uint32_t index) noexcept { return values_[index]; }
    int32_t operator[](uint32_t index) const noexcept { return values_[index]; }
    // The values in order, valid until the next addValue.
    const int32_t* values() const noexcept { return values_.data(); }

    const CLASSINFO* classInfo() const override;
    ~ZvMutableIntegerArray() override;

protected:
    ZvMutableIntegerArray() = default;

private:
    std::vector<int32_t> values_;
};

} // namespace Zelvora
