// ZvAttrDictionary: the attributes of one path, answered through the dictionary interface.
// Made only by the file manager (attributesOfItemAtPath) from one read of the path's record;
// each value is boxed when first asked and kept for the dictionary's life. Any thread may read
// it; the boxing is done under the object's own lock.
#pragma once

#include "foundation/ZvDictionary.h"

#include <cstdint>
#include <string>

namespace Zelvora {

class ZvArray;
class ZvString;

class ZvAttrDictionary : public ZvDictionary
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAttrDictionary", &ZvDictionary::classRecord};

    // The thirteen keys the dictionary lists, plus "ZvFileSystemNumber", which it answers
    // without listing it.
    static constexpr uint32_t kListedKeyCount = 13;

    static ZvAttrDictionary* alloc();
    // Reads the path's record: with traverseLinks a link answers for its target, without it
    // for itself. Fails (releases, answers null) for a null or empty path, a record that
    // cannot be read, or outside the file manager's initialize/terminate span (the key list
    // comes from it).
    ZvAttrDictionary* initWithPath(const ZvString* path, bool traverseLinks = true);

    // Always kListedKeyCount: every listed key has a value for any file.
    uint32_t count() const override;
    // Over the file manager's attributeKeys, in their order.
    ZvObjectPtr<ZvEnumerator> keyEnumerator() const override;
    // The values in key order (a ZvAttrDictionaryEnumerator).
    ZvObjectPtr<ZvEnumerator> objectEnumerator() const override;
    // Only the key constants themselves are recognised (by address); any other key object,
    // even an equal string, answers null. Borrowed; lives as long as the dictionary.
    ZvObject* objectForKey(const ZvObject* key) const override;

    // No hidden-extension flag exists here: always false.
    bool fileExtensionHidden() const override;
    uint32_t fileGroupOwnerAccountID() const override;
    // The group's account name, "UnknownGroup" when the id has none.
    ZvObjectPtr<ZvString> fileGroupOwnerAccountName() const override;
    // From the inode flags where the file system keeps them; false elsewhere.
    bool fileIsAppendOnly() const override;
    bool fileIsImmutable() const override;
    uint32_t fileOwnerAccountID() const override;
    // The owner's account name, "UnknownUser" when the id has none.
    ZvObjectPtr<ZvString> fileOwnerAccountName() const override;
    uint32_t filePosixPermissions() const override;
    // The full 64-bit size.
    uint64_t fileSize() const override;
    // The low 32 bits of the inode number.
    uint32_t fileSystemFileNumber() const override;
    // The low 32 bits of the device number.
    uint32_t fileSystemNumber() const override;
    // One of the file-type constants (borrowed).
    ZvString* fileType() const override;

    const CLASSINFO* classInfo() const override;
    ~ZvAttrDictionary() override;

protected:
    ZvAttrDictionary() = default;

private:
    // One slot per answered key, in the order of the key table in the source.
    static constexpr uint32_t kSlotCount = 14;

    // The slot of a key constant, or -1.
    static int32_t slotOfKey(const ZvObject* key) noexcept;
    ZvObjectPtr<ZvObject> makeValue(int32_t slot) const;

    ZvObjectPtr<ZvObject> path_;
    ZvObjectPtr<ZvArray> keys_;
    // The record, read once at creation.
    uint32_t device_ = 0;
    uint32_t fileNumber_ = 0;
    uint32_t mode_ = 0;
    uint32_t linkCount_ = 0;
    uint32_t ownerId_ = 0;
    uint32_t groupId_ = 0;
    int64_t size_ = 0;
    bool appendOnly_ = false;
    bool immutable_ = false;
    // Boxed values, made on first request under objectLock().
    mutable ZvObjectPtr<ZvObject> values_[kSlotCount];
};

} // namespace Zelvora
