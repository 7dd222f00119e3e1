/*
 * Stores key and value objects in a hash table whose buckets stay sorted by hash, and builds on it
 * a dictionary filled at initialization, an editable one and two enumerators. Lookups and edits
 * hash the key, pick a bucket by the hash's low bits and confirm a match with isEqual. Copying and
 * comparing go through the virtual methods, so subclasses that compute their entries take part
 * too, while the enumerators here read the table directly. Replacing or removing an entry keeps
 * the old objects alive until the table is consistent, because releasing one may run a destructor
 * that uses the dictionary again.
 */
#include "foundation/ZvDictionary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPropertyListSerialization.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <cstdarg>
#include <new>

namespace Zelvora {

namespace {

// Growing the table fails only when the heap is exhausted, which the program does not
// survive (ZvOrDie); no exception leaves the dictionary.

// The value for a typed getter: only an object whose class record is exactly the wanted one.
template <class T>
T* valueOfClass(const ZvDictionary& dictionary, const ZvString* key)
{
    ZvObject* value = dictionary.objectForKey(key);
    // Compares the class record by address, so an object of a subclass of T is refused as well;
    // the exact match is what makes the static_cast valid.
    return value && value->classInfo() == &T::classRecord ? static_cast<T*>(value) : nullptr;
}

// Answered by the numeric attribute getters when the value is absent or of another class. A stored
// 2147483647 looks the same to the caller.
constexpr uint32_t kMissingNumber = 0x7FFFFFFF;

} // namespace

// ---- ZvDictionaryTable

ZvDictionaryTable::ZvDictionaryTable()
{
    ZvOrDie("ZvDictionaryTable", [&] { buckets_.resize(kInitialBuckets); });
}

int64_t ZvDictionaryTable::find(const Bucket& bucket, const ZvObject* key, uint32_t hash)
{
    // Finds the first entry with this hash, then walks the run of equal hashes. With hashes 3, 11,
    // 11, 19 in one bucket, a search for 11 starts at index 1, tries indexes 1 and 2 and stops at
    // 19. This works only while the bucket is sorted.
    auto at = std::lower_bound(bucket.begin(), bucket.end(), hash,
                               [](const Entry& entry, uint32_t h) { return entry.hash < h; });
    // A hash only narrows the search: different keys may share one, so isEqual decides.
    for (; at != bucket.end() && at->hash == hash; ++at)
        if (at->key.get() == key || (key && key->isEqual(at->key.get())))
            return at - bucket.begin();
    return -1;
}

void ZvDictionaryTable::place(Bucket& bucket, Entry&& entry)
{
    // upper_bound lands behind equal hashes, so arrival order is kept: a second 11 put into 3, 11,
    // 19 goes to index 2. The insertion can move the bucket's entries, which ends the validity of
    // entry pointers handed out by next().
    auto after = std::upper_bound(bucket.begin(), bucket.end(), entry.hash,
                                  [](uint32_t h, const Entry& other) { return h < other.hash; });
    ZvOrDie("ZvDictionaryTable::place", [&] { bucket.insert(after, std::move(entry)); });
}

ZvObject* ZvDictionaryTable::objectForKey(const ZvObject* key) const
{
    // hashOf() turns a null key into hash 0, so without this test a null key would be searched for
    // in bucket 0.
    if (!key)
        return nullptr;
    const uint32_t hash = hashOf(key);
    const Bucket& bucket = bucketFor(hash);
    const int64_t at = find(bucket, key, hash);
    return at < 0 ? nullptr : bucket[size_t(at)].value.get();
}

void ZvDictionaryTable::setObjectForKey(ZvObject* object, ZvObject* key)
{
    const uint32_t hash = hashOf(key);
    Bucket& bucket = bucketFor(hash);
    const int64_t at = find(bucket, key, hash);
    // Replacing a value leaves the count, the key object and the entry's place in the enumeration
    // order as they were.
    if (at >= 0) {
        // The old value goes only after the new one is in: it may be the same object, and
        // its destructor must find the table whole.
        ZvObjectPtr<ZvObject> old = std::move(bucket[size_t(at)].value);
        bucket[size_t(at)].value = ZvObjectPtr<ZvObject>(object);
        return;
    }
    place(bucket, Entry{ZvObjectPtr<ZvObject>(key), ZvObjectPtr<ZvObject>(object), hash});
    // The new entry is counted before the load is tested: the 32nd entry in 8 buckets gives
    // exactly 4.0 and no growth, the 33rd gives 4.125 and grows the table to 64 buckets.
    ++count_;
    // The load is compared in single precision, which fixes when very large tables grow.
    if (static_cast<float>(count_) / static_cast<float>(bucketCount()) > 4.0f)
        grow();
}

ZvDictionaryTable::Entry ZvDictionaryTable::removeObjectForKey(const ZvObject* key)
{
    if (!key)
        return {};
    const uint32_t hash = hashOf(key);
    Bucket& bucket = bucketFor(hash);
    const int64_t at = find(bucket, key, hash);
    if (at < 0)
        return {};
    // The entry is moved out before the erase, so closing the gap does not release the key or
    // value while the bucket is being shifted.
    Entry removed = std::move(bucket[size_t(at)]);
    bucket.erase(bucket.begin() + at);
    --count_;
    return removed;
}

std::vector<ZvDictionaryTable::Entry> ZvDictionaryTable::takeAll()
{
    std::vector<Entry> all;
    ZvOrDie("ZvDictionaryTable::takeAll", [&] {
        // Reserving the full count up front means the list is not reallocated while entries are
        // moved in. They arrive in enumeration order.
        all.reserve(count_);
        for (Bucket& bucket : buckets_)
            for (Entry& entry : bucket)
                all.push_back(std::move(entry));
        // The new buckets are built first and then swapped in; the old ones, holding only
        // moved-from entries, go at the end of this block.
        std::vector<Bucket> fresh(kInitialBuckets);
        buckets_.swap(fresh);
    });
    count_ = 0;
    return all;
}

const ZvDictionaryTable::Entry* ZvDictionaryTable::next(Position& position) const noexcept
{
    // Skips empty and exhausted buckets. Both coordinates are checked against the current sizes on
    // each call, so a stale position ends early or moves on instead of reading outside the table,
    // though after a change it may skip or repeat entries. The returned pointer is good only until
    // the table is next edited.
    while (position.bucket < buckets_.size()) {
        const Bucket& bucket = buckets_[position.bucket];
        if (position.index < bucket.size())
            return &bucket[position.index++];
        ++position.bucket;
        position.index = 0;
    }
    return nullptr;
}

// Eightfold, by three doublings each taken only below 0x0FFFFFFF; every entry is placed
// again in the old enumeration order, which keeps equal hashes in the order they came.
void ZvDictionaryTable::grow()
{
    // From 8 buckets the steps are 16, 32, 64. From 0x08000000 only one doubling passes the test,
    // giving 0x10000000, and from there the size no longer changes. Doubling keeps the count a
    // power of two, which the mask in bucketFor() needs.
    uint32_t buckets = bucketCount();
    for (int i = 0; i < 3; ++i)
        if (buckets < 0x0FFFFFFF)
            buckets *= 2;
    if (buckets == bucketCount())
        return;
    std::vector<Bucket> old;
    // The old buckets are set aside first so that the resize creates empty ones and bucketFor()
    // already uses the new mask below. Going from 8 to 64 buckets, hashes 3 and 11 part: both were
    // in bucket 3, and 11 now goes to bucket 11. The entry count does not change.
    old.swap(buckets_);
    ZvOrDie("ZvDictionaryTable::grow", [&] { buckets_.resize(buckets); });
    for (Bucket& bucket : old)
        for (Entry& entry : bucket)
            place(bucketFor(entry.hash), std::move(entry));
}

// ---- ZvDictionary

namespace {

// Every entry of `from` into `into`, in `from`'s enumeration order. Goes through the virtual
// interface so that dictionaries which compute their values answer them too.
void addEntries(ZvDictionaryTable& into, const ZvDictionary* from)
{
    // The enumerator holds a reference to `from` during the copy when it is one of the enumerators
    // made here. Keys already in `into` get the new value.
    auto keys = from->keyEnumerator();
    if (!keys)
        return;
    while (ZvObject* key = keys->nextObject())
        if (ZvObject* value = from->objectForKey(key))
            into.setObjectForKey(value, key);
}

} // namespace

ZvDictionary* ZvDictionary::alloc()
{
    // The object is unusable as a finished dictionary until an init method has run, and callers
    // must go on with what that method returns, since a failing init answers null.
    return ZvNew("ZvDictionary::alloc", [] { return new ZvDictionary; });
}

ZvDictionary* ZvDictionary::init() { return this; }

ZvDictionary* ZvDictionary::initWithObjectForKey(ZvObject* object, ZvObject* key)
{
    if (object && key)
        table_.setObjectForKey(object, key);
    return this;
}

ZvDictionary* ZvDictionary::initWithObjectsForKeys(ZvObject* const* objects, ZvObject* const* keys, uint32_t count)
{
    if (!objects || !keys)
        return this;
    // Counts down so that earlier pairs overwrite later ones. For keys a, b, a with values 1, 2,
    // 3, the store order is 3, 2, 1: a ends with value 1, but the key object kept is that of the
    // last pair. The test before the decrement lets the unsigned index stop at zero.
    for (uint32_t i = count; i-- > 0;)
        if (objects[i] && keys[i])
            table_.setObjectForKey(objects[i], keys[i]);
    return this;
}

ZvDictionary* ZvDictionary::initWithObjectsForKeys(const ZvArray* objects, const ZvArray* keys)
{
    // Equal counts are required because one index is used for both arrays below.
    if (!objects || !keys || objects->count() != keys->count())
        return ZvFailInit(this);
    for (uint32_t i = objects->count(); i-- > 0;)
        table_.setObjectForKey(objects->objectAtIndex(i), keys->objectAtIndex(i));
    return this;
}

ZvDictionary* ZvDictionary::initWithDictionary(const ZvDictionary* other)
{
    if (!other)
        return ZvFailInit(this);
    // Adding a dictionary to itself would store into the table that is being enumerated, so it is
    // left as it is.
    if (other != this)
        addEntries(table_, other);
    return this;
}

// adopt() takes over the reference made by alloc(), whereas the plain pointer constructor, used
// for borrowed objects, adds one.
ZvObjectPtr<ZvDictionary> ZvDictionary::dictionary() { return ZvObjectPtr<ZvDictionary>::adopt(alloc()->init()); }

ZvObjectPtr<ZvDictionary> ZvDictionary::dictionaryWithObjectForKey(ZvObject* object, ZvObject* key)
{
    return ZvObjectPtr<ZvDictionary>::adopt(alloc()->initWithObjectForKey(object, key));
}

ZvObjectPtr<ZvDictionary> ZvDictionary::dictionaryWithObjectsForKeys(ZvObject* const* objects,
                                                                     ZvObject* const* keys, uint32_t count)
{
    return ZvObjectPtr<ZvDictionary>::adopt(alloc()->initWithObjectsForKeys(objects, keys, count));
}

ZvObjectPtr<ZvDictionary> ZvDictionary::dictionaryWithObjectsForKeys(const ZvArray* objects, const ZvArray* keys)
{
    return ZvObjectPtr<ZvDictionary>::adopt(alloc()->initWithObjectsForKeys(objects, keys));
}

ZvObjectPtr<ZvDictionary> ZvDictionary::dictionaryWithObjectsAndKeys(ZvObject* first, ...)
{
    // The arguments can only be read forwards but the pairs are stored backwards, so they are
    // collected first. For a, k1, b, k2, c, null the list holds five items, 5 / 2 gives two pairs,
    // and c is dropped.
    std::vector<ZvObject*> items;
    va_list list;
    va_start(list, first);
    for (ZvObject* item = first; item; item = va_arg(list, ZvObject*))
        ZvOrDie("ZvDictionary::dictionaryWithObjectsAndKeys", [&] { items.push_back(item); });
    va_end(list);

    ZvDictionary* made = alloc()->init();
    // Whole pairs only, stored from the last to the first like the pointer-list form.
    for (size_t pair = items.size() / 2; pair-- > 0;)
        made->table_.setObjectForKey(items[2 * pair], items[2 * pair + 1]);
    return ZvObjectPtr<ZvDictionary>::adopt(made);
}

ZvObjectPtr<ZvDictionary> ZvDictionary::dictionaryWithDictionary(const ZvDictionary* other)
{
    return ZvObjectPtr<ZvDictionary>::adopt(alloc()->initWithDictionary(other));
}

uint32_t ZvDictionary::count() const { return table_.count(); }

ZvObjectPtr<ZvEnumerator> ZvDictionary::keyEnumerator() const
{
    // The enumerator walks this object's table_, not the virtual methods, so a subclass that keeps
    // its entries elsewhere has to override this method too.
    return ZvObjectPtr<ZvEnumerator>::adopt(ZvDictionaryKeyEnumerator::alloc()->initWithDictionary(this));
}

ZvObjectPtr<ZvEnumerator> ZvDictionary::objectEnumerator() const
{
    return ZvObjectPtr<ZvEnumerator>::adopt(ZvDictionaryObjectEnumerator::alloc()->initWithDictionary(this));
}

ZvObject* ZvDictionary::objectForKey(const ZvObject* key) const { return table_.objectForKey(key); }

bool ZvDictionary::fileExtensionHidden() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileExtensionHidden);
    return number && number->boolValue();
}

uint32_t ZvDictionary::fileGroupOwnerAccountID() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileGroupOwnerAccountID);
    return number ? number->unsignedIntValue() : kMissingNumber;
}

ZvObjectPtr<ZvString> ZvDictionary::fileGroupOwnerAccountName() const
{
    // The constructor retains the string, so the result outlives a later change to the dictionary.
    // A missing name gives a null pointer.
    return ZvObjectPtr<ZvString>(valueOfClass<ZvString>(*this, ZvFileGroupOwnerAccountName));
}

bool ZvDictionary::fileIsAppendOnly() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileAppendOnly);
    return number && number->boolValue();
}

bool ZvDictionary::fileIsImmutable() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileImmutable);
    return number && number->boolValue();
}

uint32_t ZvDictionary::fileOwnerAccountID() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileOwnerAccountID);
    return number ? number->unsignedIntValue() : kMissingNumber;
}

ZvObjectPtr<ZvString> ZvDictionary::fileOwnerAccountName() const
{
    return ZvObjectPtr<ZvString>(valueOfClass<ZvString>(*this, ZvFileOwnerAccountName));
}

uint32_t ZvDictionary::filePosixPermissions() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFilePosixPermissions);
    return number ? number->unsignedLongValue() : kMissingNumber;
}

uint64_t ZvDictionary::fileSize() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileSize);
    // The missing value is widened to 64 bits and stays 2147483647; it does not become the largest
    // 64-bit number.
    return number ? number->unsignedLongLongValue() : kMissingNumber;
}

uint32_t ZvDictionary::fileSystemFileNumber() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileSystemFileNumber);
    return number ? number->unsignedLongValue() : kMissingNumber;
}

uint32_t ZvDictionary::fileSystemNumber() const
{
    const ZvNumber* number = valueOfClass<ZvNumber>(*this, ZvFileSystemNumber);
    return number ? number->unsignedLongValue() : kMissingNumber;
}

// Unlike the account names, this comes back without a reference of its own, so a caller that keeps
// it beyond the dictionary's entry must retain it.
ZvString* ZvDictionary::fileType() const { return valueOfClass<ZvString>(*this, ZvFileType); }

ZvObjectPtr<ZvArray> ZvDictionary::allKeys() const
{
    // Holds plain borrowed pointers, which is enough while this dictionary keeps its keys alive
    // and unchanged.
    std::vector<ZvObject*> keys;
    if (auto enumerator = keyEnumerator())
        while (ZvObject* key = enumerator->nextObject())
            ZvOrDie("ZvDictionary::allKeys", [&] { keys.push_back(key); });
    return ZvArray::arrayWithObjects(keys.data(), uint32_t(keys.size()));
}

bool ZvDictionary::isEqualToDictionary(const ZvDictionary* other) const
{
    if (other == this)
        return true;
    // With equal counts, walking this side's keys is enough. For {a:1, b:2} and {a:1, c:3} the
    // counts match, but b has no value on the other side and the result is false.
    if (!other || other->count() != count())
        return false;
    auto keys = keyEnumerator();
    if (!keys)
        return false;
    while (ZvObject* key = keys->nextObject()) {
        ZvObject* mine = objectForKey(key);
        ZvObject* theirs = other->objectForKey(key);
        // Identical objects are accepted without asking isEqual. Two nulls pass here as well,
        // which can happen when a subclass lists a key it has no value for.
        if (mine == theirs)
            continue;
        if (!mine || !theirs || !mine->isEqual(theirs))
            return false;
    }
    return true;
}

ZvObjectPtr<ZvString> ZvDictionary::description() const
{
    const auto document = ZvPropertyListSerialization::dataFromPropertyList(this);
    return ZvString::stringWithData(document.get(), ZvEncodingWindowsLatin1);
}

const CLASSINFO* ZvDictionary::classInfo() const { return &classRecord; }

// Equal dictionaries have equal counts, so this agrees with isEqual, but dictionaries of the same
// size all share a hash. An editable dictionary used as a key must not change size, because the
// table keeps the hash taken when it was added.
uint32_t ZvDictionary::hash() const { return count(); }

bool ZvDictionary::isEqual(const ZvObject* other) const
{
    // Subclasses are accepted, so an editable dictionary can equal a plain one with the same
    // entries.
    if (!other || !other->isKindOfClass(&ZvDictionary::classRecord))
        return false;
    return isEqualToDictionary(static_cast<const ZvDictionary*>(other));
}

ZvDictionary::~ZvDictionary() = default;

// ---- ZvMutableDictionary

ZvMutableDictionary* ZvMutableDictionary::alloc()
{
    return ZvNew("ZvMutableDictionary::alloc", [] { return new ZvMutableDictionary; });
}

ZvMutableDictionary* ZvMutableDictionary::initWithCapacity(uint32_t) { return this; }

ZvObjectPtr<ZvMutableDictionary> ZvMutableDictionary::dictionaryWithCapacity(uint32_t n)
{
    return ZvObjectPtr<ZvMutableDictionary>::adopt(alloc()->initWithCapacity(n));
}

void ZvMutableDictionary::setObjectForKey(ZvObject* object, ZvObject* key)
{
    // The table requires both to be non-null; a stored null value could not be told from a missing
    // key.
    if (!object || !key)
        return;
    table_.setObjectForKey(object, key);
}

void ZvMutableDictionary::removeObjectForKey(const ZvObject* key)
{
    // The removed key and value are released when `removed` goes, after the table is whole.
    ZvDictionaryTable::Entry removed = table_.removeObjectForKey(key);
}

void ZvMutableDictionary::addEntriesFromDictionary(const ZvDictionary* other)
{
    // For this dictionary itself the entries are already present, and storing while enumerating
    // the same table is avoided.
    if (!other || other == this)
        return;
    addEntries(table_, other);
}

void ZvMutableDictionary::setDictionary(const ZvDictionary* other)
{
    // The old entries stay alive until the new ones are in: `other` may be one of our own
    // values, kept alive only by this dictionary.
    std::vector<ZvDictionaryTable::Entry> old = table_.takeAll();
    // Given itself, the dictionary has just been emptied and nothing is added back. `old` releases
    // the former entries when the method returns.
    if (other && other != this)
        addEntries(table_, other);
}

const CLASSINFO* ZvMutableDictionary::classInfo() const { return &classRecord; }

ZvMutableDictionary::~ZvMutableDictionary() = default;

// ---- Enumerators

ZvDictionaryKeyEnumerator* ZvDictionaryKeyEnumerator::alloc()
{
    return ZvNew("ZvDictionaryKeyEnumerator::alloc", [] { return new ZvDictionaryKeyEnumerator; });
}

ZvDictionaryKeyEnumerator* ZvDictionaryKeyEnumerator::initWithDictionary(const ZvDictionary* dictionary)
{
    if (!dictionary)
        return ZvFailInit(this);
    // Retaining is not an edit, so the const is dropped for the count alone.
    dictionary_.assign(const_cast<ZvDictionary*>(dictionary));
    // Starts before the first entry, so initializing again restarts the walk.
    position_ = {};
    return this;
}

ZvObject* ZvDictionaryKeyEnumerator::nextObject()
{
    // An enumerator that was never initialized has no dictionary and reports the end at once.
    if (!dictionary_)
        return nullptr;
    const ZvDictionaryTable::Entry* entry = dictionary_->table_.next(position_);
    // At the end the position stays behind the last bucket, so further calls keep answering null
    // while the table is unchanged.
    return entry ? entry->key.get() : nullptr;
}

const CLASSINFO* ZvDictionaryKeyEnumerator::classInfo() const { return &classRecord; }

ZvDictionaryKeyEnumerator::~ZvDictionaryKeyEnumerator() = default;

ZvDictionaryObjectEnumerator* ZvDictionaryObjectEnumerator::alloc()
{
    return ZvNew("ZvDictionaryObjectEnumerator::alloc", [] { return new ZvDictionaryObjectEnumerator; });
}

ZvDictionaryObjectEnumerator* ZvDictionaryObjectEnumerator::initWithDictionary(const ZvDictionary* dictionary)
{
    if (!dictionary)
        return ZvFailInit(this);
    // The reference keeps the table, and so the borrowed values handed out, alive during the walk
    // even if the caller lets go of the dictionary.
    dictionary_.assign(const_cast<ZvDictionary*>(dictionary));
    position_ = {};
    return this;
}

ZvObject* ZvDictionaryObjectEnumerator::nextObject()
{
    if (!dictionary_)
        return nullptr;
    // Uses the same position rule as the key enumerator, so on an unchanged table the nth value
    // belongs to the nth key.
    const ZvDictionaryTable::Entry* entry = dictionary_->table_.next(position_);
    return entry ? entry->value.get() : nullptr;
}

const CLASSINFO* ZvDictionaryObjectEnumerator::classInfo() const { return &classRecord; }

ZvDictionaryObjectEnumerator::~ZvDictionaryObjectEnumerator() = default;

} // namespace Zelvora
