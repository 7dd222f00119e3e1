/*
 * Builds allObjects on the subclass's nextObject alone, so it collects just what has not been
 * answered yet, in the order of the walk.
 */
#include "foundation/ZvEnumerator.h"

#include "foundation/ZvArray.h"

namespace Zelvora {

ZvObjectPtr<ZvMutableArray> ZvEnumerator::allObjects()
{
    auto remaining = ZvMutableArray::array();
    while (ZvObject* object = nextObject())
        remaining->addObject(object);
    return remaining;
}

const CLASSINFO* ZvEnumerator::classInfo() const { return &classRecord; }

ZvEnumerator::~ZvEnumerator() = default;

} // namespace Zelvora
