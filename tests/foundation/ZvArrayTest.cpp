/*
 * Checks the reference-counted object arrays, their enumerators and the plain integer array. Most
 * tests build a small array of strings, edit or walk it, then compare the texts for content and
 * order, and the objects' addresses or retain counts for identity and ownership. The retain count
 * checks rely on a fixed baseline: a test's own smart pointer accounts for one reference, and each
 * array slot adds one more.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvArrayEnumerators.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Zelvora;

namespace {

// Each call makes a separate object, even for equal text, and the returned pointer holds its only
// reference.
ZvObjectPtr<ZvString> text(const char16_t* units) { return ZvString::stringWithWideChars(units); }

// A null or an object of another class yields a marker text, so a wrong element fails the
// comparison instead of crashing the test.
std::u16string textOf(const ZvObject* object)
{
    auto* string = dynamic_cast<const ZvString*>(object);
    return string ? std::u16string(string->wideChars(), string->length()) : u"<not a string>";
}

// Reads by index and so leaves the array and its retain counts unchanged.
std::vector<std::u16string> textsOf(const ZvArray* array)
{
    std::vector<std::u16string> texts;
    for (uint32_t i = 0; i < array->count(); ++i)
        texts.push_back(textOf(array->objectAtIndex(i)));
    return texts;
}

// Uses the enumerator up: it stops at the first null and leaves the enumerator at its end.
std::vector<std::u16string> drain(ZvEnumerator* enumerator)
{
    std::vector<std::u16string> texts;
    while (ZvObject* object = enumerator->nextObject())
        texts.push_back(textOf(object));
    return texts;
}

// The letters a, b and c as three string objects.
struct Abc
{
    // These members keep one reference each for the life of the Abc, so a retain count of 1 means
    // that no array holds the object any more.
    ZvObjectPtr<ZvString> a = text(u"a");
    ZvObjectPtr<ZvString> b = text(u"b");
    ZvObjectPtr<ZvString> c = text(u"c");

    // Builds a new array on every call, but always around the same three objects; while it lives,
    // each of them has one extra reference.
    ZvObjectPtr<ZvMutableArray> mutableArray() const
    {
        auto array = ZvMutableArray::array();
        array->addObject(a.get());
        array->addObject(b.get());
        array->addObject(c.get());
        return array;
    }
};

// Turns a run-time vector into a real variable argument list: the index pack expands to
// objects[0], objects[1] and so on. The vector must hold at least as many elements as there are
// indexes.
template <size_t... I>
ZvObjectPtr<ZvArray> arrayFromVarargs(const std::vector<ZvObject*>& objects, std::index_sequence<I...>)
{
    // The null ends the list, and the cast passes it with the same pointer type as the elements.
    return ZvArray::arrayWithObjects(objects[I]..., static_cast<ZvObject*>(nullptr));
}

} // namespace

TEST(ZvArray, ClassRecordsChainToObject)
{
    auto immutable = ZvArray::array();
    auto editable = ZvMutableArray::array();
    EXPECT_STREQ(immutable->classInfo()->className, "ZvArray");
    EXPECT_STREQ(editable->classInfo()->className, "ZvMutableArray");
    // The class test accepts the object's own class and its ancestors but not its descendants,
    // hence the false answer for the immutable array below.
    EXPECT_TRUE(editable->isKindOfClass(&ZvArray::classRecord));
    EXPECT_TRUE(editable->isKindOfClass(&ZvObject::classRecord));
    EXPECT_FALSE(immutable->isKindOfClass(&ZvMutableArray::classRecord));

    auto integers = ZvMutableIntegerArray::array();
    EXPECT_STREQ(integers->classInfo()->className, "ZvMutableIntegerArray");
    // Despite its name the integer array is not a ZvArray, so it cannot be passed where an array
    // of objects is expected.
    EXPECT_FALSE(integers->isKindOfClass(&ZvArray::classRecord));

    auto forward = immutable->objectEnumerator();
    auto reverse = immutable->reverseObjectEnumerator();
    EXPECT_STREQ(forward->classInfo()->className, "ZvArrayObjectEnumerator");
    EXPECT_STREQ(reverse->classInfo()->className, "ZvArrayReverseObjectEnumerator");
    EXPECT_TRUE(forward->isKindOfClass(&ZvEnumerator::classRecord));
}

TEST(ZvArray, FactoriesRefuseNullArguments)
{
    // A null argument gives an empty pointer, not an empty array, so callers have to test the
    // result before using it.
    EXPECT_FALSE(ZvArray::arrayWithObject(nullptr));
    EXPECT_FALSE(ZvArray::arrayWithArray(nullptr));

    auto a = text(u"a");
    auto one = ZvArray::arrayWithObject(a.get());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->count(), 1u);
    EXPECT_EQ(one->objectAtIndex(0), a.get());

    auto empty = ZvArray::array();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
    // Asking an empty array for its last object is allowed and gives null.
    EXPECT_EQ(empty->lastObject(), nullptr);
}

TEST(ZvArray, ElementsAreRetainedOnceAndReleasedWithTheArray)
{
    Abc abc;
    // The first string is listed twice on purpose: the array takes a reference per slot, not per
    // distinct object.
    ZvObject* list[] = {abc.a.get(), abc.b.get(), abc.a.get()};
    {
        auto array = ZvArray::arrayWithObjects(list, 3);
        EXPECT_EQ(abc.a->retainCount(), 3); // ours and two elements
        EXPECT_EQ(abc.b->retainCount(), 2);
        // The second array takes its own references instead of sharing the first one's: 3 + 2
        // gives 5 for the string that is listed twice.
        auto same = ZvArray::arrayWithArray(array.get());
        EXPECT_EQ(abc.a->retainCount(), 5);
        EXPECT_EQ(textsOf(same.get()), (std::vector<std::u16string>{u"a", u"b", u"a"}));
    }
    // Both arrays are gone here, and only the references held by abc remain.
    EXPECT_EQ(abc.a->retainCount(), 1);
    EXPECT_EQ(abc.b->retainCount(), 1);
}

TEST(ZvArray, VariableListOfTwoHundredObjects)
{
    // Owns the strings while the raw pointers in the second vector are in use.
    std::vector<ZvObjectPtr<ZvString>> strings;
    std::vector<ZvObject*> objects;
    for (int i = 0; i < 200; ++i) {
        // The letters repeat after 26 strings, so elements 0 and 26 are both "A". That is why the
        // loop below compares addresses and not texts.
        strings.push_back(ZvString::stringWithWideChars(std::u16string(1, char16_t(u'A' + i % 26)).c_str()));
        objects.push_back(strings.back().get());
    }
    auto array = arrayFromVarargs(objects, std::make_index_sequence<200>{});
    ASSERT_TRUE(array);
    ASSERT_EQ(array->count(), 200u);
    for (uint32_t i = 0; i < 200; ++i)
        EXPECT_EQ(array->objectAtIndex(i), objects[i]);
    EXPECT_EQ(array->lastObject(), objects[199]);

    // A list made of nothing but its terminator is valid and gives an empty array, unlike the null
    // arguments that the other factories refuse.
    auto empty = ZvArray::arrayWithObjects(static_cast<ZvObject*>(nullptr));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
}

TEST(ZvArray, HashIsCountAndEqualityComparesElements)
{
    Abc abc;
    Abc other; // equal texts, different objects
    auto first = abc.mutableArray();
    auto second = other.mutableArray();
    // The hash depends on the number of elements alone, so equal arrays hash alike, but equal
    // hashes say nothing about the contents.
    EXPECT_EQ(first->hash(), 3u);
    EXPECT_TRUE(first->isEqual(second.get()));
    EXPECT_TRUE(first->isEqualToArray(second.get()));
    EXPECT_TRUE(first->isEqualToArray(first.get()));

    EXPECT_FALSE(first->isEqual(nullptr));
    EXPECT_FALSE(first->isEqualToArray(nullptr));
    // An object that is not an array compares unequal.
    EXPECT_FALSE(first->isEqual(abc.a.get()));

    // Now three elements face two, so the counts alone decide.
    second->removeLastObject();
    EXPECT_FALSE(first->isEqual(second.get()));
    // Back to three elements and the same hash, but a, b, a differs from a, b, c in the last
    // place, so the elements themselves must be compared.
    second->addObject(abc.a.get());
    EXPECT_FALSE(first->isEqual(second.get()));
}

TEST(ZvArray, IndexOfObjectUsesIsEqualAndIdenticalUsesTheAddress)
{
    Abc abc;
    auto array = abc.mutableArray();
    // Same text as the stored string but a different address; this is the probe on which the two
    // searches disagree.
    auto equalB = text(u"b");
    auto absent = text(u"z");

    struct Case
    {
        // Null is a valid probe and is reported as not found by both searches.
        const ZvObject* probe;
        uint32_t byEquality;
        uint32_t byIdentity;
    } cases[] = {
        {abc.b.get(), 1, 1},
        {equalB.get(), 1, ZvNotFound},
        {absent.get(), ZvNotFound, ZvNotFound},
        {nullptr, ZvNotFound, ZvNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(array->indexOfObject(c.probe), c.byEquality);
        EXPECT_EQ(array->indexOfObjectIdenticalTo(c.probe), c.byIdentity);
    }
}

TEST(ZvArray, GetObjectsCopiesThePointersInOrder)
{
    Abc abc;
    auto array = abc.mutableArray();
    // The fourth slot starts with a known pointer so that a write past the third element would be
    // noticed.
    std::array<ZvObject*, 4> destination{nullptr, nullptr, nullptr, abc.a.get()};
    // No size is passed, so the caller has to provide room for count() pointers.
    array->getObjects(destination.data());
    EXPECT_EQ(destination[0], abc.a.get());
    EXPECT_EQ(destination[1], abc.b.get());
    EXPECT_EQ(destination[2], abc.c.get());
    EXPECT_EQ(destination[3], abc.a.get()); // untouched past the count
}

TEST(ZvMutableArray, EditingOperations)
{
    // Every case starts from a, b, c. Null objects and indexes out of range are ignored and leave
    // the array as it was. Inserting at index 3, the count, appends, while replacing or removing
    // at 3 does nothing because no element is there.
    Abc abc;
    auto d = text(u"d");
    using Edit = std::function<void(ZvMutableArray&)>;
    // The edits capture the strings by reference; capturing the smart pointers by value would add
    // references and upset the retain counts checked below.
    struct Case
    {
        const char* name;
        Edit edit;
        // The texts left after the edit, in order. "remove equal" keeps all three because
        // removeObject matches by address, and "add itself" appends the original three elements
        // just once.
        std::vector<std::u16string> expected;
    } cases[] = {
        {"insert at 0", [&](ZvMutableArray& m) { m.insertObjectAtIndex(d.get(), 0); }, {u"d", u"a", u"b", u"c"}},
        {"insert at 1", [&](ZvMutableArray& m) { m.insertObjectAtIndex(d.get(), 1); }, {u"a", u"d", u"b", u"c"}},
        {"insert at count", [&](ZvMutableArray& m) { m.insertObjectAtIndex(d.get(), 3); }, {u"a", u"b", u"c", u"d"}},
        {"insert beyond", [&](ZvMutableArray& m) { m.insertObjectAtIndex(d.get(), 4); }, {u"a", u"b", u"c"}},
        {"insert null", [&](ZvMutableArray& m) { m.insertObjectAtIndex(nullptr, 0); }, {u"a", u"b", u"c"}},
        {"replace 2", [&](ZvMutableArray& m) { m.replaceObjectAtIndex(2, d.get()); }, {u"a", u"b", u"d"}},
        {"replace at count", [&](ZvMutableArray& m) { m.replaceObjectAtIndex(3, d.get()); }, {u"a", u"b", u"c"}},
        {"replace with null", [&](ZvMutableArray& m) { m.replaceObjectAtIndex(0, nullptr); }, {u"a", u"b", u"c"}},
        {"remove at 0", [&](ZvMutableArray& m) { m.removeObjectAtIndex(0); }, {u"b", u"c"}},
        {"remove at count", [&](ZvMutableArray& m) { m.removeObjectAtIndex(3); }, {u"a", u"b", u"c"}},
        {"remove last", [&](ZvMutableArray& m) { m.removeLastObject(); }, {u"a", u"b"}},
        {"remove last of empty", [&](ZvMutableArray& m) { m.removeAllObjects(); m.removeLastObject(); }, {}},
        {"remove all", [&](ZvMutableArray& m) { m.removeAllObjects(); }, {}},
        {"add null", [&](ZvMutableArray& m) { m.addObject(nullptr); }, {u"a", u"b", u"c"}},
        {"add array", [&](ZvMutableArray& m) { m.addObjectsFromArray(ZvArray::arrayWithObject(d.get()).get()); },
         {u"a", u"b", u"c", u"d"}},
        {"add null array", [&](ZvMutableArray& m) { m.addObjectsFromArray(nullptr); }, {u"a", u"b", u"c"}},
        {"add itself", [&](ZvMutableArray& m) { m.addObjectsFromArray(&m); }, {u"a", u"b", u"c", u"a", u"b", u"c"}},
        {"remove identical", [&](ZvMutableArray& m) { m.removeObject(abc.b.get()); }, {u"a", u"c"}},
        {"remove equal", [&](ZvMutableArray& m) { m.removeObject(text(u"b").get()); }, {u"a", u"b", u"c"}},
        {"remove every occurrence",
         [&](ZvMutableArray& m) {
             // The array grows to a, b, c, a and then to a, b, a, c, a, so one removal has to find
             // matches at the start, in the middle and at the end.
             m.addObject(abc.a.get());
             m.insertObjectAtIndex(abc.a.get(), 2);
             m.removeObject(abc.a.get());
         },
         {u"b", u"c"}},
        {"remove null", [&](ZvMutableArray& m) { m.removeObject(nullptr); }, {u"a", u"b", u"c"}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure message from this round of the loop.
        SCOPED_TRACE(c.name);
        {
            // A new array per case, in a block of its own, so that it has released its elements
            // before the retain counts are read.
            auto array = abc.mutableArray();
            c.edit(*array);
            EXPECT_EQ(textsOf(array.get()), c.expected);
        }
        // Whatever the edit, the array held exactly one reference per element it kept.
        EXPECT_EQ(abc.a->retainCount(), 1);
        EXPECT_EQ(abc.b->retainCount(), 1);
        EXPECT_EQ(abc.c->retainCount(), 1);
        // Refused inserts and replacements are covered as well: they must not leave a reference to
        // d behind.
        EXPECT_EQ(d->retainCount(), 1);
    }
}

TEST(ZvMutableArray, EditsRetainAndReleaseTheirObjects)
{
    Abc abc;
    auto d = text(u"d");
    auto array = abc.mutableArray();
    // Replacing moves one reference: the old element drops from 2 to 1 and the new one rises from
    // 1 to 2.
    array->replaceObjectAtIndex(0, d.get());
    EXPECT_EQ(abc.a->retainCount(), 1);
    EXPECT_EQ(d->retainCount(), 2);
    // Removal gives up the array's reference at once, without waiting for the array to be
    // destroyed.
    array->removeObjectAtIndex(0);
    EXPECT_EQ(d->retainCount(), 1);
    array->insertObjectAtIndex(d.get(), 0);
    EXPECT_EQ(d->retainCount(), 2);
}

TEST(ZvMutableArray, ReplacingAnElementWithItselfKeepsItAlive)
{
    auto array = ZvMutableArray::array();
    // Only the array holds this string.
    array->addObject(ZvObjectPtr<ZvString>(text(u"only")).get());
    // A plain pointer that owns nothing; it stays valid only as long as the array keeps the
    // element.
    ZvObject* element = array->objectAtIndex(0);
    ASSERT_EQ(element->retainCount(), 1);
    // The order inside the replacement matters here: if the old element were released before the
    // new one was retained, the count would fall from 1 to 0 and the string would be destroyed
    // while still being stored.
    array->replaceObjectAtIndex(0, element);
    ASSERT_EQ(array->objectAtIndex(0), element);
    EXPECT_EQ(element->retainCount(), 1);
    EXPECT_EQ(textOf(element), u"only");
}

TEST(ZvArray, CopyIsAnIndependentMutableArray)
{
    Abc abc;
    ZvObject* list[] = {abc.a.get(), abc.b.get()};
    auto source = ZvArray::arrayWithObjects(list, 2);
    auto copied = source->copy();
    ASSERT_TRUE(copied);
    // Copying an immutable array gives a mutable one, and this check is what makes the static_cast
    // below valid.
    ASSERT_EQ(copied->classInfo(), &ZvMutableArray::classRecord);
    auto* editable = static_cast<ZvMutableArray*>(copied.get());
    EXPECT_TRUE(editable->isEqual(source.get()));
    EXPECT_EQ(editable->objectAtIndex(0), abc.a.get()); // the same elements, not copies of them

    // Only the list is separate, not the elements, so the edits turn the copy into b, c while the
    // source still reads a, b.
    editable->removeObjectAtIndex(0);
    editable->addObject(abc.c.get());
    EXPECT_EQ(textsOf(source.get()), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(textsOf(editable), (std::vector<std::u16string>{u"b", u"c"}));
}

TEST(ZvArray, EnumeratorsWalkForwardAndBackward)
{
    Abc abc;
    auto array = abc.mutableArray();

    auto forward = array->objectEnumerator();
    EXPECT_EQ(drain(forward.get()), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    // An enumerator that has reached its end keeps answering null and does not start again.
    EXPECT_EQ(forward->nextObject(), nullptr);

    auto reverse = array->reverseObjectEnumerator();
    EXPECT_EQ(drain(reverse.get()), (std::vector<std::u16string>{u"c", u"b", u"a"}));
    EXPECT_EQ(reverse->nextObject(), nullptr);

    auto empty = ZvArray::array();
    // An empty array still hands out an enumerator, whose first answer is already null.
    EXPECT_EQ(empty->objectEnumerator()->nextObject(), nullptr);
    EXPECT_EQ(empty->reverseObjectEnumerator()->nextObject(), nullptr);
}

TEST(ZvArray, AllObjectsTakesWhatRemains)
{
    Abc abc;
    auto array = abc.mutableArray();

    auto forward = array->objectEnumerator();
    EXPECT_EQ(forward->nextObject(), abc.a.get());
    // Collects from the current position, not from the start, and moves the enumerator to its end:
    // with a already taken, b and c remain.
    auto rest = forward->allObjects();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->classInfo(), &ZvMutableArray::classRecord);
    EXPECT_EQ(textsOf(rest.get()), (std::vector<std::u16string>{u"b", u"c"}));
    EXPECT_EQ(forward->nextObject(), nullptr);
    // With nothing left the result is an empty array and not null, so it can be used without a
    // test.
    EXPECT_EQ(forward->allObjects()->count(), 0u);

    auto reverse = array->reverseObjectEnumerator();
    // Steps over c, so the rest comes out as b, a, in the enumerator's own direction and not in
    // array order.
    reverse->nextObject();
    EXPECT_EQ(textsOf(reverse->allObjects().get()), (std::vector<std::u16string>{u"b", u"a"}));
}

TEST(ZvArray, EnumeratorKeepsItsArrayAlive)
{
    Abc abc;
    auto array = abc.mutableArray();
    // Takes no reference, so that the counts below show only the smart pointer's and the
    // enumerator's.
    ZvArray* raw = array.get();
    auto enumerator = array->objectEnumerator();
    EXPECT_EQ(raw->retainCount(), 2);
    // From here on the enumerator's reference alone keeps the array, and with it the raw pointer,
    // valid.
    array.reset();
    EXPECT_EQ(raw->retainCount(), 1);
    EXPECT_EQ(drain(enumerator.get()), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    // This destroys the array as well, so raw must not be used any more; the check goes through an
    // element instead.
    enumerator.reset();
    EXPECT_EQ(abc.a->retainCount(), 1); // the array went with the enumerator
}

TEST(ZvArray, EnumeratorInitRefusesNull)
{
    // initWithArray() can answer null, so its result, not that of alloc(), tells a caller whether
    // there is an enumerator to use.
    EXPECT_EQ(ZvArrayObjectEnumerator::alloc()->initWithArray(nullptr), nullptr);
    EXPECT_EQ(ZvArrayReverseObjectEnumerator::alloc()->initWithArray(nullptr), nullptr);
}

TEST(ZvMutableIntegerArray, AppendsCountsAndIndexes)
{
    auto integers = ZvMutableIntegerArray::array();
    EXPECT_EQ(integers->count(), 0u);
    // Negative numbers and both ends of the 32-bit range must come back unchanged, and zero counts
    // as an ordinary value.
    const int32_t values[] = {7, -1, INT32_MIN, INT32_MAX, 0};
    for (int32_t value : values)
        integers->addValue(value);
    ASSERT_EQ(integers->count(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        // The index operator and values() are two ways to the same elements, and both must agree
        // at every position.
        EXPECT_EQ((*integers)[i], values[i]);
        EXPECT_EQ(integers->values()[i], values[i]);
    }
    (*integers)[1] = 42;
    // The write through the index operator is visible here, so the operator returns a reference
    // into the storage and not a copy.
    EXPECT_EQ(integers->values()[1], 42);
}
