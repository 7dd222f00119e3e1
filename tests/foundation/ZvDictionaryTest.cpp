/*
 * Checks the dictionaries, their enumerators and the global file-attribute keys. Enumeration order
 * is tested exactly: it follows the bucket, then the hash, then the order of insertion, and so
 * reveals the table's size and growth from outside. Retain counts show who owns keys and values,
 * with the test's own smart pointer counting as one reference. The typed getters look values up
 * through the global attribute keys, which a test environment creates before the first test and
 * releases after the last. A test that releases those keys has to create them again for the
 * others.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// The file-attribute keys live for the whole test program, as they do in the application.
class FileAttributeKeys : public testing::Environment
{
public:
    void SetUp() override { ZvCreateFileAttributeKeys(); }
    void TearDown() override { ZvReleaseFileAttributeKeys(); }
};
// The variable exists only so that registration happens during static initialisation, before the
// tests are run. The framework takes ownership of the environment and deletes it.
[[maybe_unused]] testing::Environment* const keysEnvironment =
    testing::AddGlobalTestEnvironment(new FileAttributeKeys);

// Only a pointer is handed over, so the text ends at the first zero unit; a key with a zero inside
// cannot be made this way.
ZvObjectPtr<ZvString> text(const std::u16string& units) { return ZvString::stringWithWideChars(units.c_str()); }

// A one-unit string: its hash is the unit itself, which makes bucket arithmetic readable.
ZvObjectPtr<ZvString> unitKey(char16_t unit) { return ZvString::stringWithCharacters(&unit, 1); }

// Uses the explicit length, not a terminator. An object of another class, or null, gives a marker
// text, so a comparison fails readably instead of crashing.
std::u16string textOf(const ZvObject* object)
{
    auto* string = dynamic_cast<const ZvString*>(object);
    return string ? std::u16string(string->wideChars(), string->length()) : u"<not a string>";
}

// Walks the key enumerator to its end, so the result is in table order and not in order of
// insertion.
std::vector<std::u16string> keysOf(const ZvDictionary* dictionary)
{
    std::vector<std::u16string> keys;
    auto enumerator = dictionary->keyEnumerator();
    while (ZvObject* key = enumerator->nextObject())
        keys.push_back(textOf(key));
    return keys;
}

// Reduces each key to its first unit, or -1 for an empty key. For the one-unit keys used here that
// number is also the hash.
std::vector<int> unitsOf(const ZvDictionary* dictionary)
{
    std::vector<int> units;
    for (const std::u16string& key : keysOf(dictionary))
        units.push_back(key.empty() ? -1 : int(key[0]));
    return units;
}

// Both ends are included: range(1, 3) is 1, 2, 3.
std::vector<int> range(int first, int last)
{
    std::vector<int> units;
    for (int u = first; u <= last; ++u)
        units.push_back(u);
    return units;
}

// Adds one-unit keys first..last, each holding a number of its unit.
void addUnitKeys(ZvMutableDictionary* dictionary, int first, int last)
{
    for (int u = first; u <= last; ++u)
        dictionary->setObjectForKey(ZvNumber::numberWithInt(u).get(), unitKey(char16_t(u)).get());
}

} // namespace

TEST(ZvDictionary, ClassRecords)
{
    auto plain = ZvDictionary::dictionary();
    auto editable = ZvMutableDictionary::dictionaryWithCapacity(10);
    EXPECT_STREQ(plain->classInfo()->className, "ZvDictionary");
    EXPECT_STREQ(editable->classInfo()->className, "ZvMutableDictionary");
    // The relation runs one way: an editable dictionary also counts as a plain one, but not the
    // reverse.
    EXPECT_TRUE(editable->isKindOfClass(&ZvDictionary::classRecord));
    EXPECT_FALSE(plain->isKindOfClass(&ZvMutableDictionary::classRecord));
    EXPECT_STREQ(plain->keyEnumerator()->classInfo()->className, "ZvDictionaryKeyEnumerator");
    EXPECT_STREQ(plain->objectEnumerator()->classInfo()->className, "ZvDictionaryObjectEnumerator");
    EXPECT_TRUE(plain->keyEnumerator()->isKindOfClass(&ZvEnumerator::classRecord));
}

// With eight buckets the bucket is the hash AND 7. The hash multiplies by 33 and adds the next
// unit: "ab" gives 97 * 33 + 98 = 3299, and 3299 AND 7 is 3, as for "c" with 99. The empty key
// shares bucket 6 with "f" (102 AND 7) and comes after it because its hash is larger; "g" follows
// in bucket 7.
TEST(ZvDictionary, EnumerationOrderFollowsBucketThenHash)
{
    struct Case
    {
        const char* name;
        std::vector<std::u16string> insertionOrder;
        std::vector<std::u16string> expected;
    } cases[] = {
        // 'a' (97) is in bucket 1, 'b' (98) in bucket 2, a key of hash 8 in bucket 0.
        {"a b", {u"b", u"a"}, {u"a", u"b"}},
        {"bucket 0 first", {u"b", u"a", u"\x08"}, {u"\x08", u"a", u"b"}},
        // 'c' (99) and 'ab' (3299) share bucket 3 and stand by ascending hash.
        {"shared bucket", {u"ab", u"a", u"c"}, {u"a", u"c", u"ab"}},
        {"shared bucket reversed", {u"c", u"ab", u"a"}, {u"a", u"c", u"ab"}},
        // The empty string's hash is 0x0FFFFFFE: bucket 6.
        {"empty key", {u"", u"g", u"f"}, {u"f", u"", u"g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capacity of 0 is valid; the table starts with eight buckets.
        auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
        for (const std::u16string& key : c.insertionOrder)
            dictionary->setObjectForKey(text(key).get(), text(key).get());
        EXPECT_EQ(keysOf(dictionary.get()), c.expected);
        EXPECT_EQ(dictionary->count(), c.expected.size());
    }
}

// Growth comes when the count passes four entries per bucket: 32 still fit in 8 buckets, and the
// 33rd makes it 64. The enumeration order is the only visible sign of the size.
TEST(ZvDictionary, TheThirtyThirdEntryGrowsTheBucketsEightfold)
{
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    addUnitKeys(dictionary.get(), 1, 32);
    // Eight buckets: hash AND 7, then hash.
    const std::vector<int> eightBuckets = {8, 16, 24, 32, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27,
                                           4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31};
    EXPECT_EQ(unitsOf(dictionary.get()), eightBuckets);

    addUnitKeys(dictionary.get(), 33, 33);
    // Sixty-four buckets: every hash below 64 has a bucket of its own.
    EXPECT_EQ(unitsOf(dictionary.get()), range(1, 33));

    // Removal never shrinks the table.
    dictionary->removeObjectForKey(unitKey(33).get());
    // In a table of eight buckets the 31 keys left would start with 8, 16, 24. Plain ascending
    // order proves that the 64 buckets are still there.
    dictionary->removeObjectForKey(unitKey(32).get());
    EXPECT_EQ(unitsOf(dictionary.get()), range(1, 31));

    // Emptying it does: B is 8 again.
    dictionary->setDictionary(ZvDictionary::dictionary().get());
    EXPECT_EQ(dictionary->count(), 0u);
    addUnitKeys(dictionary.get(), 1, 32);
    EXPECT_EQ(unitsOf(dictionary.get()), eightBuckets);

    // Values still belong to their keys after every re-placement.
    for (int u = 1; u <= 32; ++u) {
        auto* value = dynamic_cast<ZvNumber*>(dictionary->objectForKey(unitKey(char16_t(u)).get()));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->intValue(), u);
    }
}

TEST(ZvDictionary, TheTwoHundredFiftySeventhEntryGrowsAgain)
{
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    addUnitKeys(dictionary.get(), 1, 256);
    std::vector<int> units = unitsOf(dictionary.get());
    ASSERT_EQ(units.size(), 256u);
    // 64 buckets: bucket 0 holds 64, 128, 192, 256; bucket 1 starts with 1, 65.
    EXPECT_EQ(std::vector<int>(units.begin(), units.begin() + 6), (std::vector<int>{64, 128, 192, 256, 1, 65}));

    // The limit for 64 buckets is 4 * 64 = 256, so this entry makes the table grow eightfold to
    // 512. With only 256 buckets, key 256 would land in bucket 0 and come first.
    addUnitKeys(dictionary.get(), 257, 257);
    EXPECT_EQ(unitsOf(dictionary.get()), range(1, 257));
}

TEST(ZvDictionary, KeysWithEqualHashesStaySeparateEntries)
{
    // "Ab" and "BA" both hash to 65 * 33 + 98 = 66 * 33 + 65 = 2243.
    auto ab = text(u"Ab");
    auto ba = text(u"BA");
    // Guards the premise of the test: if the hash function changed, the checks below would no
    // longer exercise a collision.
    ASSERT_EQ(ab->hash(), ba->hash());
    auto one = ZvNumber::numberWithInt(1);
    auto two = ZvNumber::numberWithInt(2);

    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    dictionary->setObjectForKey(one.get(), ab.get());
    dictionary->setObjectForKey(two.get(), ba.get());
    dictionary->setObjectForKey(text(u"c").get(), text(u"c").get()); // hash 99, the same bucket
    // 2243 AND 7 is 3, the same bucket as "c". With hash 99, "c" comes first although it was added
    // last.
    EXPECT_EQ(dictionary->count(), 3u);
    EXPECT_EQ(dictionary->objectForKey(ab.get()), one.get());
    EXPECT_EQ(dictionary->objectForKey(text(u"BA").get()), two.get());
    // Equal hashes keep the order in which they came.
    EXPECT_EQ(keysOf(dictionary.get()), (std::vector<std::u16string>{u"c", u"Ab", u"BA"}));

    // A key equal to one of them finds only that one.
    dictionary->setObjectForKey(one.get(), text(u"BA").get());
    EXPECT_EQ(dictionary->objectForKey(ab.get()), one.get());
    EXPECT_EQ(dictionary->objectForKey(ba.get()), one.get());
    EXPECT_EQ(two->retainCount(), 1);

    // Removes the first of two entries with the same hash; the second must remain reachable.
    dictionary->removeObjectForKey(text(u"Ab").get());
    EXPECT_EQ(dictionary->objectForKey(ab.get()), nullptr);
    EXPECT_EQ(dictionary->objectForKey(ba.get()), one.get());
    EXPECT_EQ(keysOf(dictionary.get()), (std::vector<std::u16string>{u"c", u"BA"}));

    // The other insertion order gives the other order.
    auto reversed = ZvMutableDictionary::dictionaryWithCapacity(0);
    reversed->setObjectForKey(two.get(), ba.get());
    reversed->setObjectForKey(one.get(), ab.get());
    EXPECT_EQ(keysOf(reversed.get()), (std::vector<std::u16string>{u"BA", u"Ab"}));

    // A key that merely shares the hash is absent.
    auto onlyAb = ZvDictionary::dictionaryWithObjectForKey(one.get(), ab.get());
    EXPECT_EQ(onlyAb->objectForKey(ba.get()), nullptr);
}

TEST(ZvDictionary, SettingAnEqualKeyReplacesTheValueAndKeepsTheFirstKey)
{
    // Two separate objects with equal text, so an address tells which one the dictionary holds.
    auto firstKey = text(u"key");
    auto secondKey = text(u"key");
    auto x = text(u"x");
    auto y = text(u"y");
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    dictionary->setObjectForKey(x.get(), firstKey.get());
    // One reference is the test's and one the dictionary's, for the key as well as for the value.
    EXPECT_EQ(firstKey->retainCount(), 2);
    EXPECT_EQ(x->retainCount(), 2);

    dictionary->setObjectForKey(y.get(), secondKey.get());
    EXPECT_EQ(dictionary->count(), 1u);
    EXPECT_EQ(dictionary->objectForKey(firstKey.get()), y.get());
    // The entry keeps its original key object. The second one served only for the lookup, so its
    // count is still 1 below.
    EXPECT_EQ(dictionary->allKeys()->objectAtIndex(0), firstKey.get());
    EXPECT_EQ(x->retainCount(), 1);
    EXPECT_EQ(y->retainCount(), 2);
    EXPECT_EQ(secondKey->retainCount(), 1);

    // Setting the value it already holds keeps it alive.
    dictionary->setObjectForKey(y.get(), secondKey.get());
    EXPECT_EQ(y->retainCount(), 2);

    // A null value does not remove the entry, and a null key adds none; both calls leave the
    // dictionary as it was.
    dictionary->setObjectForKey(nullptr, firstKey.get());
    dictionary->setObjectForKey(x.get(), nullptr);
    EXPECT_EQ(dictionary->count(), 1u);
    EXPECT_EQ(dictionary->objectForKey(firstKey.get()), y.get());
    EXPECT_EQ(dictionary->objectForKey(nullptr), nullptr);
}

TEST(ZvDictionary, ObjectsAndKeysAreStoredLastToFirst)
{
    auto x = text(u"x");
    auto y = text(u"y");
    auto k1 = text(u"k");
    auto k2 = text(u"k");
    // The list alternates value and key. The pair y/k2 is stored first; then x under the equal k1
    // replaces the value but not the key object. The entry therefore ends as k2 with x, and y is
    // released.
    auto dictionary = ZvDictionary::dictionaryWithObjectsAndKeys(x.get(), k1.get(), y.get(), k2.get(),
                                                                 static_cast<ZvObject*>(nullptr));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->count(), 1u);
    EXPECT_EQ(dictionary->objectForKey(k1.get()), x.get());
    // The later pair was stored first, so its key object made the entry.
    EXPECT_EQ(dictionary->allKeys()->objectAtIndex(0), k2.get());
    EXPECT_EQ(y->retainCount(), 1);

    // Colliding keys stay apart, in the order they were stored: the last pair first.
    auto ab = text(u"Ab");
    auto ba = text(u"BA");
    auto colliding = ZvDictionary::dictionaryWithObjectsAndKeys(x.get(), ab.get(), y.get(), ba.get(),
                                                                static_cast<ZvObject*>(nullptr));
    EXPECT_EQ(keysOf(colliding.get()), (std::vector<std::u16string>{u"BA", u"Ab"}));

    // An object without a key is dropped; the list ends at its first null.
    auto odd = ZvDictionary::dictionaryWithObjectsAndKeys(x.get(), ab.get(), y.get(), static_cast<ZvObject*>(nullptr));
    EXPECT_EQ(keysOf(odd.get()), (std::vector<std::u16string>{u"Ab"}));
    // A list that starts with null still gives a dictionary, an empty one, and not a null result.
    auto none = ZvDictionary::dictionaryWithObjectsAndKeys(static_cast<ZvObject*>(nullptr));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
}

TEST(ZvDictionary, ObjectsForKeysFromListsAndArrays)
{
    auto a = text(u"a");
    auto b = text(u"b");
    auto one = ZvNumber::numberWithInt(1);
    auto two = ZvNumber::numberWithInt(2);
    auto equalA = text(u"a");
    // Stored from the end: equalA gets `two`, b gets `two`, then a replaces the first value with
    // `one`. Two entries remain, and "a" stands first because 97 falls in bucket 1 and 98 in
    // bucket 2.
    ZvObject* objects[] = {one.get(), two.get(), two.get()};
    ZvObject* keys[] = {a.get(), b.get(), equalA.get()};

    // Stored last to first: of the two equal keys the earlier pair's value remains, under the
    // later pair's key object.
    auto fromLists = ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 3);
    EXPECT_EQ(fromLists->count(), 2u);
    EXPECT_EQ(fromLists->objectForKey(a.get()), one.get());
    EXPECT_EQ(fromLists->allKeys()->indexOfObjectIdenticalTo(equalA.get()), 0u);
    EXPECT_EQ(fromLists->objectForKey(b.get()), two.get());

    // A pair with a null in it is skipped.
    ZvObject* gappedObjects[] = {one.get(), nullptr, two.get()};
    ZvObject* gappedKeys[] = {a.get(), b.get(), nullptr};
    auto gapped = ZvDictionary::dictionaryWithObjectsForKeys(gappedObjects, gappedKeys, 3);
    EXPECT_EQ(keysOf(gapped.get()), (std::vector<std::u16string>{u"a"}));

    auto objectArray = ZvArray::arrayWithObjects(objects, 2);
    auto keyArray = ZvArray::arrayWithObjects(keys, 2);
    auto fromArrays = ZvDictionary::dictionaryWithObjectsForKeys(objectArray.get(), keyArray.get());
    ASSERT_TRUE(fromArrays);
    // The arrays hold only the first two pairs. The result is still equal, because equality looks
    // at the text of the keys and not at which key object made the entry.
    EXPECT_TRUE(fromArrays->isEqualToDictionary(fromLists.get()));

    // Two objects against three keys: arrays of unequal length give no dictionary at all, and a
    // null array does the same.
    auto longer = ZvArray::arrayWithObjects(keys, 3);
    EXPECT_FALSE(ZvDictionary::dictionaryWithObjectsForKeys(objectArray.get(), longer.get()));
    EXPECT_FALSE(ZvDictionary::dictionaryWithObjectsForKeys(nullptr, keyArray.get()));
    EXPECT_FALSE(ZvDictionary::dictionaryWithObjectsForKeys(objectArray.get(), nullptr));
}

TEST(ZvDictionary, DictionaryWithDictionaryHoldsTheSameObjects)
{
    auto key = text(u"key");
    auto value = text(u"value");
    auto source = ZvDictionary::dictionaryWithObjectForKey(value.get(), key.get());
    auto duplicate = ZvDictionary::dictionaryWithDictionary(source.get());
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->objectForKey(key.get()), value.get());
    EXPECT_EQ(duplicate->allKeys()->objectAtIndex(0), key.get());
    // The references are the test's, the source's and the duplicate's: the contents are shared,
    // not copied.
    EXPECT_EQ(value->retainCount(), 3);

    // An empty source gives an empty dictionary, while a null source gives null; callers can tell
    // the two apart.
    auto empty = ZvDictionary::dictionaryWithDictionary(ZvDictionary::dictionary().get());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_FALSE(ZvDictionary::dictionaryWithDictionary(nullptr));
}

TEST(ZvDictionary, HashCopyAndEquality)
{
    auto a = text(u"a");
    auto b = text(u"b");
    auto c = text(u"c");
    auto first = ZvDictionary::dictionaryWithObjectsAndKeys(a.get(), a.get(), b.get(), b.get(), c.get(), c.get(),
                                                            static_cast<ZvObject*>(nullptr));
    // Three entries give hash 3, so dictionaries of equal size can hash alike without being equal.
    // Equality has to compare the contents.
    EXPECT_EQ(first->hash(), 3u);
    EXPECT_FALSE(first->copy());

    // Equal keys and values in other objects.
    auto second = ZvMutableDictionary::dictionaryWithCapacity(3);
    // Added in the opposite order and with fresh objects, so equality may depend neither on
    // insertion order nor on addresses.
    for (const char16_t* t : {u"c", u"b", u"a"})
        second->setObjectForKey(text(t).get(), text(t).get());
    EXPECT_TRUE(first->isEqual(second.get()));
    EXPECT_TRUE(second->isEqualToDictionary(first.get()));
    EXPECT_TRUE(first->isEqualToDictionary(first.get()));

    second->setObjectForKey(text(u"other").get(), text(u"b").get());
    EXPECT_FALSE(first->isEqual(second.get()));
    // Restores the value changed above so that only the extra key "d" makes the difference; the
    // counts are then 3 and 4.
    second->setObjectForKey(b.get(), b.get());
    second->setObjectForKey(a.get(), text(u"d").get());
    EXPECT_FALSE(first->isEqual(second.get())); // counts differ
    // Leaves b, c and d against a, b and c. With equal counts only a lookup of each key can find
    // the difference.
    second->removeObjectForKey(text(u"a").get());
    EXPECT_FALSE(first->isEqual(second.get())); // same count, one key differs

    EXPECT_FALSE(first->isEqual(nullptr));
    EXPECT_FALSE(first->isEqualToDictionary(nullptr));
    EXPECT_FALSE(first->isEqual(a.get()));
    // Both are empty, so only the difference of class can make them unequal.
    EXPECT_FALSE(ZvDictionary::dictionary()->isEqual(ZvArray::array().get()));
}

TEST(ZvDictionary, AllKeysAndEnumeratorsAgree)
{
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    addUnitKeys(dictionary.get(), 1, 10);
    auto keys = dictionary->allKeys();
    ASSERT_EQ(keys->count(), 10u);
    EXPECT_EQ(keys->classInfo(), &ZvArray::classRecord);

    auto values = dictionary->objectEnumerator();
    auto keyWalk = dictionary->keyEnumerator();
    // Both enumerators advance in step with the array: position i must mean the same entry in all
    // three, since callers may pair keys and values by position.
    for (uint32_t i = 0; i < 10; ++i) {
        ZvObject* key = keyWalk->nextObject();
        EXPECT_EQ(key, keys->objectAtIndex(i));
        EXPECT_EQ(values->nextObject(), dictionary->objectForKey(key));
    }
    // Once the end is reached an enumerator answers null, which is what ends the loop in keysOf.
    EXPECT_EQ(keyWalk->nextObject(), nullptr);
    EXPECT_EQ(values->nextObject(), nullptr);

    auto remaining = dictionary->objectEnumerator();
    remaining->nextObject();
    // One of the ten values was already taken, and allObjects gives only what is left.
    EXPECT_EQ(remaining->allObjects()->count(), 9u);

    auto empty = ZvDictionary::dictionary();
    ASSERT_TRUE(empty->allKeys());
    EXPECT_EQ(empty->allKeys()->count(), 0u);
    EXPECT_EQ(empty->keyEnumerator()->nextObject(), nullptr);
}

TEST(ZvDictionary, EnumeratorKeepsItsDictionaryAlive)
{
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    addUnitKeys(dictionary.get(), 1, 3);
    auto enumerator = dictionary->keyEnumerator();
    // Drops the test's only reference; the enumerator must hold its own, or the calls below would
    // read a destroyed table.
    dictionary.reset();
    EXPECT_EQ(textOf(enumerator->nextObject()), u"\x01");
    EXPECT_EQ(textOf(enumerator->nextObject()), u"\x02");
    EXPECT_EQ(textOf(enumerator->nextObject()), u"\x03");
    EXPECT_EQ(enumerator->nextObject(), nullptr);
}

TEST(ZvMutableDictionary, RemovingReleasesKeyAndValue)
{
    auto key = text(u"key");
    auto value = text(u"value");
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    dictionary->setObjectForKey(value.get(), key.get());
    addUnitKeys(dictionary.get(), 1, 3);

    // An absent key and a null key are both ignored, so the count stays at four: "key" and the
    // three unit keys.
    dictionary->removeObjectForKey(text(u"absent").get());
    dictionary->removeObjectForKey(nullptr);
    EXPECT_EQ(dictionary->count(), 4u);

    // Found through an equal string, not the stored object. The counts of 1 below show that the
    // dictionary gave up both its key and its value.
    dictionary->removeObjectForKey(text(u"key").get());
    EXPECT_EQ(dictionary->count(), 3u);
    EXPECT_EQ(dictionary->objectForKey(key.get()), nullptr);
    EXPECT_EQ(key->retainCount(), 1);
    EXPECT_EQ(value->retainCount(), 1);
    EXPECT_EQ(unitsOf(dictionary.get()), range(1, 3));
}

TEST(ZvMutableDictionary, AddEntriesAndSetDictionary)
{
    auto target = ZvMutableDictionary::dictionaryWithCapacity(0);
    addUnitKeys(target.get(), 1, 3);
    auto other = ZvMutableDictionary::dictionaryWithCapacity(0);
    addUnitKeys(other.get(), 3, 5);

    target->addEntriesFromDictionary(nullptr);
    // Adding a dictionary to itself must leave it unchanged.
    target->addEntriesFromDictionary(target.get());
    EXPECT_EQ(unitsOf(target.get()), range(1, 3));

    // Key 3 is in both dictionaries. The union has five entries, and the incoming value takes the
    // place of the present one.
    target->addEntriesFromDictionary(other.get());
    EXPECT_EQ(unitsOf(target.get()), range(1, 5));
    EXPECT_EQ(target->objectForKey(unitKey(3).get()), other->objectForKey(unitKey(3).get()));

    target->setDictionary(other.get());
    EXPECT_EQ(unitsOf(target.get()), range(3, 5));
    EXPECT_TRUE(target->isEqual(other.get()));

    // Null acts like an empty source here: the old contents go and nothing replaces them.
    target->setDictionary(nullptr);
    EXPECT_EQ(target->count(), 0u);
}

TEST(ZvMutableDictionary, SetDictionaryWithItselfEmptiesIt)
{
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    auto value = text(u"value");
    dictionary->setObjectForKey(value.get(), text(u"key").get());
    // The contents are dropped before the source is read. As both are the same object, nothing is
    // left to copy.
    dictionary->setDictionary(dictionary.get());
    EXPECT_EQ(dictionary->count(), 0u);
    EXPECT_EQ(dictionary->keyEnumerator()->nextObject(), nullptr);
    EXPECT_EQ(value->retainCount(), 1);
}

TEST(ZvMutableDictionary, SetDictionaryWithOneOfItsOwnValues)
{
    // The inner scope ends the test's own reference to `inner`, leaving the one inside `outer`.
    // setDictionary must therefore hold its argument before it empties the table, or it would copy
    // from a destroyed dictionary.
    auto outer = ZvMutableDictionary::dictionaryWithCapacity(0);
    {
        auto inner = ZvMutableDictionary::dictionaryWithCapacity(0);
        addUnitKeys(inner.get(), 1, 2);
        outer->setObjectForKey(inner.get(), text(u"inner").get());
    }
    // Only `outer` keeps the inner dictionary alive while it is being emptied.
    outer->setDictionary(static_cast<ZvDictionary*>(outer->objectForKey(text(u"inner").get())));
    EXPECT_EQ(unitsOf(outer.get()), range(1, 2));
}

TEST(ZvFileAttributeKeys, KeysHaveTheirNamesAsText)
{
    struct Key
    {
        // A reference to the global pointer, not a copy of it, so the same table shows the null
        // after teardown and the new object after the next creation.
        ZvString* const& string;
        const char16_t* name;
    } keys[] = {
        {ZvFileAppendOnly, u"ZvFileAppendOnly"},
        {ZvFileCreationDate, u"ZvFileCreationDate"},
        {ZvFileDeviceIdentifier, u"ZvFileDeviceIdentifier"},
        {ZvFileExtensionHidden, u"ZvFileExtensionHidden"},
        {ZvFileGroupOwnerAccountID, u"ZvFileGroupOwnerAccountID"},
        {ZvFileGroupOwnerAccountName, u"ZvFileGroupOwnerAccountName"},
        {ZvFileHFSCreatorCode, u"ZvFileHFSCreatorCode"},
        {ZvFileHFSTypeCode, u"ZvFileHFSTypeCode"},
        {ZvFileImmutable, u"ZvFileImmutable"},
        {ZvFileModificationDate, u"ZvFileModificationDate"},
        {ZvFileOwnerAccountID, u"ZvFileOwnerAccountID"},
        {ZvFileOwnerAccountName, u"ZvFileOwnerAccountName"},
        {ZvFilePosixPermissions, u"ZvFilePosixPermissions"},
        {ZvFileReferenceCount, u"ZvFileReferenceCount"},
        {ZvFileSize, u"ZvFileSize"},
        {ZvFileSystemFileNumber, u"ZvFileSystemFileNumber"},
        {ZvFileSystemFreeNodes, u"ZvFileSystemFreeNodes"},
        {ZvFileSystemFreeSize, u"ZvFileSystemFreeSize"},
        {ZvFileSystemNodes, u"ZvFileSystemNodes"},
        {ZvFileSystemNumber, u"ZvFileSystemNumber"},
        {ZvFileSystemSize, u"ZvFileSystemSize"},
        {ZvFileType, u"ZvFileType"},
        {ZvFileTypeBlockSpecial, u"ZvFileTypeBlockSpecial"},
        {ZvFileTypeCharacterSpecial, u"ZvFileTypeCharacterSpecial"},
        {ZvFileTypeDirectory, u"ZvFileTypeDirectory"},
        {ZvFileTypeFifo, u"ZvFileTypeFifo"},
        {ZvFileTypeRegular, u"ZvFileTypeRegular"},
        {ZvFileTypeSocket, u"ZvFileTypeSocket"},
        {ZvFileTypeSymbolicLink, u"ZvFileTypeSymbolicLink"},
        {ZvFileTypeUnknown, u"ZvFileTypeUnknown"},
    };
    // Addresses to compare with after the second creation. They are used only before the release
    // below, since the strings may be destroyed by it.
    std::vector<ZvString*> before;
    for (const Key& key : keys) {
        // The name is narrowed unit by unit for the failure message, which is enough because the
        // names are plain ASCII.
        ASSERT_NE(key.string, nullptr) << std::string(key.name, key.name + std::char_traits<char16_t>::length(key.name));
        EXPECT_EQ(textOf(key.string), key.name);
        EXPECT_EQ(key.string->classInfo(), &ZvString::classRecord);
        before.push_back(key.string);
    }

    // A second start-up keeps the objects that exist.
    ZvCreateFileAttributeKeys();
    for (size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ(keys[i].string, before[i]);

    // Teardown clears every key, and a second teardown finds nothing to release.
    ZvReleaseFileAttributeKeys();
    for (const Key& key : keys)
        EXPECT_EQ(key.string, nullptr);
    ZvReleaseFileAttributeKeys();
    // Without the keys the typed getters answer their missing values.
    auto dictionary = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithInt(5).get(), text(u"ZvFileSize").get());
    EXPECT_EQ(dictionary->fileSize(), 0x7FFFFFFFu);

    // The other tests in this program need the keys, so they must exist again when this test ends.
    // The same dictionary now answers 5, as the new constant equals its key by text.
    ZvCreateFileAttributeKeys();
    for (const Key& key : keys)
        EXPECT_NE(key.string, nullptr);
    EXPECT_EQ(dictionary->fileSize(), 5u);
}

// Covers the conversions too. Flags read 1 and 1.0 as true but 2 as false. A group id of -2
// becomes 0xFFFFFFFE in 32 bits, while a size keeps 64 bits: 5000000000 stays whole and -1 becomes
// all ones. The system number 0x100000003 keeps only its low 32 bits, 3.
TEST(ZvDictionary, TypedNumberGettersAnswerMissingForAbsentOrWrongValues)
{
    using Getter = std::function<uint64_t(const ZvDictionary&)>;
    struct Case
    {
        const char* name;
        // Copied from the global when the test runs, so the environment must have created the keys
        // by then.
        ZvString* key;
        Getter get;
        ZvObjectPtr<ZvNumber> value;
        // The getter's result widened to 64 bits, so one table can hold flags, 32-bit ids and
        // sizes.
        uint64_t expected;
        // The answer when the entry is absent or not a number: 0 for the flags and 0x7FFFFFFF for
        // the others.
        uint64_t missing;
    } cases[] = {
        {"extension hidden", ZvFileExtensionHidden, [](const ZvDictionary& d) { return uint64_t(d.fileExtensionHidden()); },
         ZvNumber::numberWithBool(true), 1, 0},
        {"extension hidden 2", ZvFileExtensionHidden, [](const ZvDictionary& d) { return uint64_t(d.fileExtensionHidden()); },
         ZvNumber::numberWithInt(2), 0, 0},
        {"append only", ZvFileAppendOnly, [](const ZvDictionary& d) { return uint64_t(d.fileIsAppendOnly()); },
         ZvNumber::numberWithInt(1), 1, 0},
        {"immutable", ZvFileImmutable, [](const ZvDictionary& d) { return uint64_t(d.fileIsImmutable()); },
         ZvNumber::numberWithDouble(1.0), 1, 0},
        {"group id", ZvFileGroupOwnerAccountID, [](const ZvDictionary& d) { return uint64_t(d.fileGroupOwnerAccountID()); },
         ZvNumber::numberWithInt(-2), 0xFFFFFFFEu, 0x7FFFFFFF},
        {"owner id", ZvFileOwnerAccountID, [](const ZvDictionary& d) { return uint64_t(d.fileOwnerAccountID()); },
         ZvNumber::numberWithUnsignedInt(1000), 1000, 0x7FFFFFFF},
        {"permissions", ZvFilePosixPermissions, [](const ZvDictionary& d) { return uint64_t(d.filePosixPermissions()); },
         ZvNumber::numberWithUnsignedInt(0644), 0644, 0x7FFFFFFF},
        {"size", ZvFileSize, [](const ZvDictionary& d) { return d.fileSize(); },
         ZvNumber::numberWithUnsignedLongLong(5000000000ull), 5000000000ull, 0x7FFFFFFF},
        {"size of -1", ZvFileSize, [](const ZvDictionary& d) { return d.fileSize(); },
         ZvNumber::numberWithInt(-1), 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFF},
        {"file number", ZvFileSystemFileNumber, [](const ZvDictionary& d) { return uint64_t(d.fileSystemFileNumber()); },
         ZvNumber::numberWithUnsignedLong(77), 77, 0x7FFFFFFF},
        {"system number", ZvFileSystemNumber, [](const ZvDictionary& d) { return uint64_t(d.fileSystemNumber()); },
         ZvNumber::numberWithLongLong(0x100000003LL), 3, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.key, nullptr);
        // The temporary dictionary lives until the end of the whole expression, long enough for
        // the getter to read from it.
        EXPECT_EQ(c.get(*ZvDictionary::dictionary()), c.missing);
        EXPECT_EQ(c.get(*ZvDictionary::dictionaryWithObjectForKey(c.value.get(), c.key)), c.expected);
        // An equal key string works as well as the constant.
        auto equalKey = text(std::u16string(c.key->wideChars(), c.key->length()));
        EXPECT_EQ(c.get(*ZvDictionary::dictionaryWithObjectForKey(c.value.get(), equalKey.get())), c.expected);
        // A string where a number belongs is as good as missing.
        EXPECT_EQ(c.get(*ZvDictionary::dictionaryWithObjectForKey(text(u"1").get(), c.key)), c.missing);
        // So is any other class.
        EXPECT_EQ(c.get(*ZvDictionary::dictionaryWithObjectForKey(ZvArray::array().get(), c.key)), c.missing);
    }
}

TEST(ZvDictionary, TypedStringGettersWantExactlyAString)
{
    auto name = text(u"someone");
    // A mutable string with the same text, used to show that a subclass of the wanted class is
    // turned down.
    auto editable = ZvMutableString::stringWithString(name.get());
    auto number = ZvNumber::numberWithInt(7);

    using Getter = std::function<ZvString*(const ZvDictionary&)>;
    struct Case
    {
        const char* name;
        ZvString* key;
        // Returns a bare pointer even where the getter hands out a reference. That is fine for
        // comparing addresses, as `name` outlives every call.
        Getter get;
    } cases[] = {
        {"owner", ZvFileOwnerAccountName, [](const ZvDictionary& d) { return d.fileOwnerAccountName().get(); }},
        {"group", ZvFileGroupOwnerAccountName, [](const ZvDictionary& d) { return d.fileGroupOwnerAccountName().get(); }},
        {"type", ZvFileType, [](const ZvDictionary& d) { return d.fileType(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(*ZvDictionary::dictionary()), nullptr);
        EXPECT_EQ(c.get(*ZvDictionary::dictionaryWithObjectForKey(name.get(), c.key)), name.get());
        // The mutable string is a string by inheritance, yet the getter answers null: the class
        // has to match exactly, not merely be a kind of ZvString.
        EXPECT_EQ(c.get(*ZvDictionary::dictionaryWithObjectForKey(editable.get(), c.key)), nullptr);
        EXPECT_EQ(c.get(*ZvDictionary::dictionaryWithObjectForKey(number.get(), c.key)), nullptr);
    }

    auto folder = ZvDictionary::dictionaryWithObjectForKey(ZvFileTypeDirectory, ZvFileType);
    // The same object comes back, so a file type can be compared with the constants by address.
    EXPECT_EQ(folder->fileType(), ZvFileTypeDirectory);

    // The account names come back retained for the caller; the type is borrowed.
    auto owner = ZvDictionary::dictionaryWithObjectForKey(name.get(), ZvFileOwnerAccountName);
    EXPECT_EQ(name->retainCount(), 2);
    {
        // `held` owns the extra reference. When it leaves the scope the count drops back to 2, the
        // test's and the dictionary's.
        auto held = owner->fileOwnerAccountName();
        EXPECT_EQ(name->retainCount(), 3);
    }
    EXPECT_EQ(name->retainCount(), 2);
}
