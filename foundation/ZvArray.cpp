/*
 * Keeps an ordered vector of object pointers in which each entry owns one reference, so an object
 * stored twice is retained twice. Arrays are made in two steps, alloc and then an init method, and
 * the static factories pass the result to a ZvObjectPtr through adopt. The mutable class edits the
 * same elements_, and its removing methods give up a reference only after the object has left the
 * vector. Null never enters, which lets the loops call retain, release and isEqual unchecked.
 */
#include "foundation/ZvArray.h"

#include "foundation/ZvArrayEnumerators.h"
#include "foundation/ZvFatal.h"

#include <algorithm>
#include <cstdarg>
#include <new>

namespace Zelvora {

// Growing the element vector fails only when the heap is exhausted, which the program does
// not survive (ZvOrDie); no exception leaves the array.

// ---- ZvArray

ZvArray* ZvArray::alloc()
{
    return ZvNew("ZvArray::alloc", [] { return new ZvArray; });
}

ZvArray* ZvArray::init() { return this; }

ZvArray* ZvArray::initWithObject(ZvObject* object)
{
    if (!object)
        return ZvFailInit(this);
    ZvOrDie("ZvArray::initWithObject", [&] { elements_.push_back(object); });
    object->retain();
    return this;
}

ZvArray* ZvArray::initWithArray(const ZvArray* other)
{
    if (!other)
        return ZvFailInit(this);
    // The assignment copies just the pointers, so the loop below must add a reference per entry;
    // without it both arrays would release the same ones.
    ZvOrDie("ZvArray::initWithArray", [&] { elements_ = other->elements_; });
    for (ZvObject* element : elements_)
        element->retain();
    return this;
}

ZvArray* ZvArray::initWithObjects(ZvObject* const* objects, uint32_t count)
{
    // A null list leaves the array empty, unlike initWithObject and initWithArray, where null goes
    // to ZvFailInit.
    if (!objects)
        return this;
    // With room for the full count reserved, push_back below cannot reallocate and needs no
    // ZvOrDie of its own.
    ZvOrDie("ZvArray::initWithObjects", [&] { elements_.reserve(count); });
    // Elements are never null; a null in the list is skipped rather than stored.
    for (uint32_t i = 0; i < count; ++i) {
        if (ZvObject* object = objects[i]) {
            object->retain();
            elements_.push_back(object);
        }
    }
    return this;
}

ZvObjectPtr<ZvArray> ZvArray::array() { return ZvObjectPtr<ZvArray>::adopt(alloc()->init()); }

ZvObjectPtr<ZvArray> ZvArray::arrayWithObject(ZvObject* object)
{
    return ZvObjectPtr<ZvArray>::adopt(alloc()->initWithObject(object));
}

ZvObjectPtr<ZvArray> ZvArray::arrayWithArray(const ZvArray* other)
{
    return ZvObjectPtr<ZvArray>::adopt(alloc()->initWithArray(other));
}

ZvObjectPtr<ZvArray> ZvArray::arrayWithObjects(ZvObject* const* objects, uint32_t count)
{
    return ZvObjectPtr<ZvArray>::adopt(alloc()->initWithObjects(objects, count));
}

// The list is read as ZvObject pointers: callers pass ZvObject* (cast where needed) and end
// the list with a null pointer of that type.
ZvObjectPtr<ZvArray> ZvArray::arrayWithObjects(ZvObject* first, ...)
{
    ZvArray* made = alloc()->init();
    va_list list;
    va_start(list, first);
    // Arguments a, b, null store a and b; a null `first` ends the loop before va_arg runs and
    // gives an empty array.
    for (ZvObject* object = first; object; object = va_arg(list, ZvObject*)) {
        ZvOrDie("ZvArray::arrayWithObjects", [&] { made->elements_.push_back(object); });
        object->retain();
    }
    va_end(list);
    return ZvObjectPtr<ZvArray>::adopt(made);
}

ZvObject* ZvArray::lastObject() const noexcept { return elements_.empty() ? nullptr : elements_.back(); }

// Finds the first element the argument calls equal, which need not be the same object. If x and y
// are equal but distinct and the array is [x, y], searching for y answers 0 here and 1 from
// indexOfObjectIdenticalTo.
uint32_t ZvArray::indexOfObject(const ZvObject* object) const
{
    if (!object)
        return ZvNotFound;
    for (uint32_t i = 0; i < count(); ++i)
        if (object->isEqual(elements_[i]))
            return i;
    return ZvNotFound;
}

uint32_t ZvArray::indexOfObjectIdenticalTo(const ZvObject* object) const
{
    if (!object)
        return ZvNotFound;
    auto found = std::find(elements_.begin(), elements_.end(), object);
    return found == elements_.end() ? ZvNotFound : uint32_t(found - elements_.begin());
}

// The caller provides room for count() pointers. They are not retained, so they stay usable only
// while something else holds the objects.
void ZvArray::getObjects(ZvObject** destination) const
{
    if (destination)
        std::copy(elements_.begin(), elements_.end(), destination);
}

bool ZvArray::isEqualToArray(const ZvArray* other) const
{
    if (other == this)
        return true;
    // Equal counts are established first, which keeps the index into other->elements_ below in
    // range.
    if (!other || other->count() != count())
        return false;
    for (uint32_t i = 0; i < count(); ++i)
        if (!elements_[i]->isEqual(other->elements_[i]))
            return false;
    return true;
}

ZvObjectPtr<ZvEnumerator> ZvArray::objectEnumerator() const
{
    return ZvObjectPtr<ZvEnumerator>::adopt(ZvArrayObjectEnumerator::alloc()->initWithArray(this));
}

ZvObjectPtr<ZvEnumerator> ZvArray::reverseObjectEnumerator() const
{
    return ZvObjectPtr<ZvEnumerator>::adopt(ZvArrayReverseObjectEnumerator::alloc()->initWithArray(this));
}

// Copies are mutable, so that a caller can edit its copy without touching the original.
ZvObjectPtr<ZvObject> ZvArray::copy() const
{
    // The copy is shallow: it has its own vector and references but shares the element objects, so
    // a change inside an element shows in both arrays.
    auto duplicate = ZvMutableArray::arrayWithCapacity(count());
    duplicate->addObjectsFromArray(this);
    return duplicate;
}

const CLASSINFO* ZvArray::classInfo() const { return &classRecord; }

// Equal arrays have equal counts, so they hash alike as isEqual requires. Different arrays of the
// same length collide, and adding or removing an element changes the hash.
uint32_t ZvArray::hash() const { return count(); }

bool ZvArray::isEqual(const ZvObject* other) const
{
    if (!other || !other->isKindOfClass(&ZvArray::classRecord))
        return false;
    return isEqualToArray(static_cast<const ZvArray*>(other));
}

ZvArray::~ZvArray()
{
    for (ZvObject* element : elements_)
        element->release();
}

// ---- ZvMutableArray

ZvMutableArray* ZvMutableArray::alloc()
{
    return ZvNew("ZvMutableArray::alloc", [] { return new ZvMutableArray; });
}

ZvMutableArray* ZvMutableArray::initWithCapacity(uint32_t n)
{
    ZvOrDie("ZvMutableArray::initWithCapacity", [&] { elements_.reserve(n); });
    return this;
}

ZvObjectPtr<ZvMutableArray> ZvMutableArray::array()
{
    return ZvObjectPtr<ZvMutableArray>::adopt(alloc()->initWithCapacity(0));
}

ZvObjectPtr<ZvMutableArray> ZvMutableArray::arrayWithCapacity(uint32_t n)
{
    return ZvObjectPtr<ZvMutableArray>::adopt(alloc()->initWithCapacity(n));
}

void ZvMutableArray::addObject(ZvObject* object)
{
    if (!object)
        return;
    ZvOrDie("ZvMutableArray::addObject", [&] { elements_.push_back(object); });
    object->retain();
}

void ZvMutableArray::addObjectsFromArray(const ZvArray* other)
{
    if (!other)
        return;
    // Copied first: `other` may be this array.
    const uint32_t n = other->count();
    // Reserving the final size keeps push_back in the loop from reallocating. When three elements
    // are added to themselves, n stays 3 although count() grows, and the loop stops at six.
    ZvOrDie("ZvMutableArray::addObjectsFromArray", [&] { elements_.reserve(elements_.size() + n); });
    for (uint32_t i = 0; i < n; ++i) {
        ZvObject* object = other->objectAtIndex(i);
        object->retain();
        elements_.push_back(object);
    }
}

void ZvMutableArray::insertObjectAtIndex(ZvObject* object, uint32_t index)
{
    // A null object would break the never-null rule, so it is refused like a bad index.
    if (!object || index > count())
        return;
    // An index equal to count() appends: with three elements, 3 is accepted and 4 is ignored.
    ZvOrDie("ZvMutableArray::insertObjectAtIndex",
              [&] { elements_.insert(elements_.begin() + index, object); });
    object->retain();
}

void ZvMutableArray::replaceObjectAtIndex(uint32_t index, ZvObject* object)
{
    if (!object || index >= count())
        return;
    // Retain before release: replacing an element with itself must not destroy it.
    object->retain();
    // The old element is released last, when the slot already holds its replacement, so a
    // destructor that reads this array finds a live object there.
    ZvObject* old = elements_[index];
    elements_[index] = object;
    old->release();
}

void ZvMutableArray::removeObjectAtIndex(uint32_t index)
{
    if (index >= count())
        return;
    ZvObject* old = elements_[index];
    elements_.erase(elements_.begin() + index);
    old->release();
}

void ZvMutableArray::removeObject(const ZvObject* object)
{
    if (!object)
        return;
    // Out of the vector first, released afterwards: the last release may run a destructor
    // that looks at this array again.
    ZvObject* match = nullptr;
    // Matches by address, not isEqual, and takes out every occurrence. All removed entries are
    // therefore the same pointer, so one `match` suffices and is released once per entry: removing
    // a from [a, b, a] leaves [b] and releases a twice. With no match, `match` stays null and the
    // loop below does not run.
    const auto removed = std::erase_if(elements_, [&](ZvObject* element) {
        if (element != object)
            return false;
        match = element;
        return true;
    });
    for (std::size_t i = 0; i < removed; ++i)
        match->release();
}

void ZvMutableArray::removeLastObject()
{
    if (elements_.empty())
        return;
    ZvObject* old = elements_.back();
    elements_.pop_back();
    old->release();
}

void ZvMutableArray::removeAllObjects()
{
    // Swapping empties the array before any release, so a destructor that looks at it or adds to
    // it cannot disturb the vector being walked.
    std::vector<ZvObject*> removed;
    removed.swap(elements_);
    for (ZvObject* element : removed)
        element->release();
}

const CLASSINFO* ZvMutableArray::classInfo() const { return &classRecord; }

// The references are given up by the ZvArray destructor; releasing them here as well would drop
// each one twice.
ZvMutableArray::~ZvMutableArray() = default;

} // namespace Zelvora
