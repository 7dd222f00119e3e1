// ZvDictionary: a map from key objects to value objects, holding one reference to each;
// ZvMutableDictionary adds editing. Keys are found by their hash and confirmed with isEqual,
// and the enumeration order follows from the hashes alone (ascending bucket, then ascending
// hash), which fixes the order in which property lists write their keys. Not locked: a
// dictionary shared between threads is immutable after creation or guarded by its owner.
#pragma once

#include "foundation/ZvEnumerator.h"
#include "foundation/ZvObject.h"

#include <cstdint>
#include <vector>

namespace Zelvora {

class ZvArray;
class ZvString;

// The entry table behind a dictionary: B buckets (a power of two, 8 when new or cleared),
// each holding its entries in ascending order of their keys' hashes, equal hashes in the order
// they were added. Grows eightfold when an added entry takes the load above 4 per bucket and
// never shrinks.
class ZvDictionaryTable
{
public:
    static constexpr uint32_t kInitialBuckets = 8;

    // Key and value are retained by the table; the key's hash is kept so that growing need
    // not ask again.
    struct Entry
    {
        ZvObjectPtr<ZvObject> key;
        ZvObjectPtr<ZvObject> value;
        uint32_t hash = 0;
    };

    // A place in the enumeration order.
    struct Position
    {
        uint32_t bucket = 0;
        uint32_t index = 0;
    };

    ZvDictionaryTable();
    ZvDictionaryTable(const ZvDictionaryTable&) = delete;
    ZvDictionaryTable& operator=(const ZvDictionaryTable&) = delete;

    uint32_t count() const noexcept { return count_; }
    uint32_t bucketCount() const noexcept { return uint32_t(buckets_.size()); }

    // The value of the key's entry (borrowed), or null.
    ZvObject* objectForKey(const ZvObject* key) const;
    // Gives the key's entry the object, retained; a new entry retains the key, an existing
    // one keeps the key object it was made with. Both must be non-null.
    void setObjectForKey(ZvObject* object, ZvObject* key);
    // Removes the key's entry; the removed key and value are handed back so that the caller
    // releases them once the table is consistent again. An empty entry when there is none.
    Entry removeObjectForKey(const ZvObject* key);
    // Empties the table back to 8 buckets; the entries are handed back for release.
    std::vector<Entry> takeAll();

    // The entry at `position` (then moved one on), or null at the end. Safe to call on a
    // table that changed since the position was taken: it never reads out of range.
    const Entry* next(Position& position) const noexcept;

private:
    using Bucket = std::vector<Entry>;

    static uint32_t hashOf(const ZvObject* key) { return key ? key->hash() : 0; }
    Bucket& bucketFor(uint32_t hash) { return buckets_[hash & (bucketCount() - 1)]; }
    const Bucket& bucketFor(uint32_t hash) const { return buckets_[hash & (bucketCount() - 1)]; }
    // Index of the entry whose key is `key` (same hash, then identical or isEqual), or -1.
    static int64_t find(const Bucket& bucket, const ZvObject* key, uint32_t hash);
    // Places an entry after every entry of a hash not greater than its own.
    static void place(Bucket& bucket, Entry&& entry);
    void grow();

    std::vector<Bucket> buckets_;
    uint32_t count_ = 0;
};

class ZvDictionary : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDictionary", &ZvObject::classRecord};

    static ZvDictionary* alloc();
    ZvDictionary* init();
    // One entry; none when either is null.
    ZvDictionary* initWithObjectForKey(ZvObject* object, ZvObject* key);
    // The pairs are stored from the last to the first, so of two equal keys the earlier
    // pair's value remains. Pairs with a null object or key are skipped.
    ZvDictionary* initWithObjectsForKeys(ZvObject* const* objects, ZvObject* const* keys, uint32_t count);
    // Fails (releases, answers null) for a null array or arrays of different counts.
    ZvDictionary* initWithObjectsForKeys(const ZvArray* objects, const ZvArray* keys);
    // The other's entries (the same key and value objects); fails for null.
    ZvDictionary* initWithDictionary(const ZvDictionary* other);

    static ZvObjectPtr<ZvDictionary> dictionary();
    static ZvObjectPtr<ZvDictionary> dictionaryWithObjectForKey(ZvObject* object, ZvObject* key);
    static ZvObjectPtr<ZvDictionary> dictionaryWithObjectsForKeys(ZvObject* const* objects, ZvObject* const* keys,
                                                                  uint32_t count);
    static ZvObjectPtr<ZvDictionary> dictionaryWithObjectsForKeys(const ZvArray* objects, const ZvArray* keys);
    // object, key, object, key, ..., then a null ZvObject*: the list ends at its first null
    // item, and an object left without a key is dropped. Only ZvObject* may be passed.
    static ZvObjectPtr<ZvDictionary> dictionaryWithObjectsAndKeys(ZvObject* first, ...);
    static ZvObjectPtr<ZvDictionary> dictionaryWithDictionary(const ZvDictionary* other);

    virtual uint32_t count() const;
    // Enumerators over the keys or the values in enumeration order. Each keeps the
    // dictionary alive; the dictionary must not change while one is in use.
    virtual ZvObjectPtr<ZvEnumerator> keyEnumerator() const;
    virtual ZvObjectPtr<ZvEnumerator> objectEnumerator() const;
    // The value of the entry whose key has the same hash and isEqual-accepts `key`
    // (borrowed); null for a null key or no entry.
    virtual ZvObject* objectForKey(const ZvObject* key) const;

    // Typed getters of the file-attribute keys (ZvFileAttributeKeys.h). A value counts only
    // when its class record is exactly "ZvNumber" (or "ZvString" for the names and the type);
    // otherwise the getter answers its "missing" value: false, 0x7FFFFFFF or null.
    virtual bool fileExtensionHidden() const;
    virtual uint32_t fileGroupOwnerAccountID() const;
    virtual ZvObjectPtr<ZvString> fileGroupOwnerAccountName() const;
    virtual bool fileIsAppendOnly() const;
    virtual bool fileIsImmutable() const;
    virtual uint32_t fileOwnerAccountID() const;
    virtual ZvObjectPtr<ZvString> fileOwnerAccountName() const;
    virtual uint32_t filePosixPermissions() const;
    virtual uint64_t fileSize() const;
    virtual uint32_t fileSystemFileNumber() const;
    virtual uint32_t fileSystemNumber() const;
    // Borrowed.
    virtual ZvString* fileType() const;

    // The keys in enumeration order.
    ZvObjectPtr<ZvArray> allKeys() const;
    // Same object; or equal counts and, for every key, the same value object or a value of the
    // other's that this one's value isEqual-accepts.
    bool isEqualToDictionary(const ZvDictionary* other) const;

    // The dictionary's property-list document, read as text in the ANSI code page; empty
    // when the tree has no property-list form.
    ZvObjectPtr<ZvString> description() const override;
    const CLASSINFO* classInfo() const override;
    // The entry count.
    uint32_t hash() const override;
    bool isEqual(const ZvObject* other) const override;
    ~ZvDictionary() override;

protected:
    ZvDictionary() = default;

    friend class ZvDictionaryKeyEnumerator;
    friend class ZvDictionaryObjectEnumerator;

    ZvDictionaryTable table_;
};

class ZvMutableDictionary : public ZvDictionary
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMutableDictionary", &ZvDictionary::classRecord};

    static ZvMutableDictionary* alloc();
    // The capacity is not used: the table grows by its own rule.
    ZvMutableDictionary* initWithCapacity(uint32_t n);
    static ZvObjectPtr<ZvMutableDictionary> dictionaryWithCapacity(uint32_t n);

    // Nothing when either is null. The key's entry gets the object (retained; the old value
    // is released); a new entry retains this key, an existing one keeps its own key object.
    void setObjectForKey(ZvObject* object, ZvObject* key);
    // Releases the entry's key and value; nothing for a null or absent key.
    void removeObjectForKey(const ZvObject* key);
    // setObjectForKey for each of the other's entries in its enumeration order; nothing for
    // null or this dictionary itself.
    void addEntriesFromDictionary(const ZvDictionary* other);
    // Empties this dictionary (back to 8 buckets), then adds the other's entries; given
    // itself, it ends empty.
    void setDictionary(const ZvDictionary* other);

    const CLASSINFO* classInfo() const override;
    ~ZvMutableDictionary() override;

protected:
    ZvMutableDictionary() = default;
};

// Enumerators over a dictionary's keys or values in enumeration order.
class ZvDictionaryKeyEnumerator : public ZvEnumerator
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDictionaryKeyEnumerator", &ZvEnumerator::classRecord};

    static ZvDictionaryKeyEnumerator* alloc();
    // Fails for a null dictionary.
    ZvDictionaryKeyEnumerator* initWithDictionary(const ZvDictionary* dictionary);

    // The next key (borrowed), or null at the end.
    ZvObject* nextObject() override;

    const CLASSINFO* classInfo() const override;
    ~ZvDictionaryKeyEnumerator() override;

protected:
    ZvDictionaryKeyEnumerator() = default;

private:
    ZvObjectPtr<ZvDictionary> dictionary_;
    ZvDictionaryTable::Position position_;
};

class ZvDictionaryObjectEnumerator : public ZvEnumerator
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDictionaryObjectEnumerator",
                                                        &ZvEnumerator::classRecord};

    static ZvDictionaryObjectEnumerator* alloc();
    // Fails for a null dictionary.
    ZvDictionaryObjectEnumerator* initWithDictionary(const ZvDictionary* dictionary);

    // The next value (borrowed), or null at the end.
    ZvObject* nextObject() override;

    const CLASSINFO* classInfo() const override;
    ~ZvDictionaryObjectEnumerator() override;

protected:
    ZvDictionaryObjectEnumerator() = default;

private:
    ZvObjectPtr<ZvDictionary> dictionary_;
    ZvDictionaryTable::Position position_;
};

} // namespace Zelvora
