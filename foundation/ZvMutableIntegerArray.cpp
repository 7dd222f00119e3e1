/*
 * Keeps integers in a std::vector in the order they were added, duplicates included; growth goes
 * through addValue alone.
 */
#include "foundation/ZvMutableIntegerArray.h"

#include "foundation/ZvFatal.h"

#include <new>

namespace Zelvora {

ZvMutableIntegerArray* ZvMutableIntegerArray::alloc()
{
    return ZvNew("ZvMutableIntegerArray::alloc", [] { return new ZvMutableIntegerArray; });
}

// The vector starts out empty, so there is nothing to set up.
ZvMutableIntegerArray* ZvMutableIntegerArray::init() { return this; }

ZvObjectPtr<ZvMutableIntegerArray> ZvMutableIntegerArray::array()
{
    return ZvObjectPtr<ZvMutableIntegerArray>::adopt(alloc()->init());
}

void ZvMutableIntegerArray::addValue(int32_t value)
{
    // push_back can throw when it must grow the storage.
    ZvOrDie("ZvMutableIntegerArray::addValue", [&] { values_.push_back(value); });
}

const CLASSINFO* ZvMutableIntegerArray::classInfo() const { return &classRecord; }

ZvMutableIntegerArray::~ZvMutableIntegerArray() = default;

} // namespace Zelvora
