/*
 * Takes one snapshot of a path's file record and answers dictionary lookups from it, without
 * reading the record again. Initialisation copies the record's fields into members. A lookup then
 * turns the key's address into a slot number, and under the object lock boxes the matching field
 * into that slot unless an earlier lookup already did. The typed accessors read the plain fields
 * directly, except the two account names, which go through the same slots so that the name is
 * looked up once.
 */
#include "foundation/ZvAttrDictionary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvAttrDictionaryEnumerator.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"

#include <iterator>
#include <limits>
#include <new>

namespace Zelvora {

namespace {

// The answered keys, one per value slot. Read at each lookup because the key objects are made
// at start-up, after this table's initialisation.
ZvString* const* const kSlotKeys[] = {
    &ZvFileAppendOnly,          &ZvFileDeviceIdentifier, &ZvFileExtensionHidden,  &ZvFileGroupOwnerAccountID,
    &ZvFileGroupOwnerAccountName, &ZvFileImmutable,      &ZvFileOwnerAccountID,   &ZvFileOwnerAccountName,
    &ZvFilePosixPermissions,    &ZvFileReferenceCount,   &ZvFileSize,             &ZvFileSystemFileNumber,
    &ZvFileType,                &ZvFileSystemNumber,
};

// Each value is the position of its key in kSlotKeys and also the index into values_, so the three
// must change together. SlotSystemNumber stands last.
enum Slot : int32_t
{
    SlotAppendOnly,
    SlotDeviceIdentifier,
    SlotExtensionHidden,
    SlotGroupOwnerAccountID,
    SlotGroupOwnerAccountName,
    SlotImmutable,
    SlotOwnerAccountID,
    SlotOwnerAccountName,
    SlotPosixPermissions,
    SlotReferenceCount,
    SlotSize,
    SlotSystemFileNumber,
    SlotType,
    SlotSystemNumber,
    SlotCount,
};
// Only the sizes are compared here. Two swapped entries would still compile and make one key
// answer another's value, so the order has to be kept by hand.
static_assert(std::size(kSlotKeys) == SlotCount);

// Holds an object's lock for a scope.
class ObjectLockScope
{
public:
    explicit ObjectLockScope(const ZvObject& object) : mutex_(object.objectLock()) { mutex_.lock(); }
    ~ObjectLockScope() { mutex_.unlock(); }
    // A copy would unlock the same mutex a second time.
    ObjectLockScope(const ObjectLockScope&) = delete;
    ObjectLockScope& operator=(const ObjectLockScope&) = delete;

private:
    Threads::OSMutex& mutex_;
};

// Saturates instead of wrapping: 4294967301 becomes 4294967295, where a plain cast would give 5.
uint32_t clampedToUInt32(uint64_t value) noexcept
{
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

// Falls back to `unknown` both when the system has no name for the id and when the name can't be
// turned into a string.
ZvObjectPtr<ZvString> accountName(const std::string& name, const char16_t* unknown)
{
    if (!name.empty())
        if (auto string = ZvFileManager::stringWithFileSystemName(name.c_str()))
            return string;
    return ZvString::stringWithWideChars(unknown);
}

} // namespace

ZvAttrDictionary* ZvAttrDictionary::alloc()
{
    return ZvNew("ZvAttrDictionary::alloc", [] { return new ZvAttrDictionary; });
}

// Every check comes before the first member is set, and the order matters: no record is read
// without a key list and a usable path. After ZvFailInit the object has been released and must not
// be touched.
ZvAttrDictionary* ZvAttrDictionary::initWithPath(const ZvString* path, bool traverseLinks)
{
    ZvArray* keys = ZvFileManager::attributeKeys();
    const std::string systemPath = ZvFileManager::fileSystemPath(path);
    Platform::FileRecord record;
    if (!keys || systemPath.empty() || !Platform::readFileRecord(systemPath, traverseLinks, record))
        return ZvFailInit(this);
    path_.assign(const_cast<ZvString*>(path));
    // Holding the list here lets keyEnumerator work without going back to the file manager.
    keys_.assign(keys);
    // The ids and numbers travel as 32-bit values in dictionaries; the size keeps all 64 bits.
    device_ = static_cast<uint32_t>(record.device);
    fileNumber_ = static_cast<uint32_t>(record.fileNumber);
    mode_ = record.mode;
    linkCount_ = clampedToUInt32(record.linkCount);
    ownerId_ = record.ownerId;
    groupId_ = record.groupId;
    size_ = record.size;
    appendOnly_ = record.appendOnly;
    immutable_ = record.immutable;
    return this;
}

uint32_t ZvAttrDictionary::count() const { return kListedKeyCount; }

ZvObjectPtr<ZvEnumerator> ZvAttrDictionary::keyEnumerator() const
{
    // Null keys_ means initialisation never completed.
    return keys_ ? keys_->objectEnumerator() : nullptr;
}

ZvObjectPtr<ZvEnumerator> ZvAttrDictionary::objectEnumerator() const
{
    // The new enumerator holds a reference to this dictionary, so it may outlast the caller's own.
    return ZvObjectPtr<ZvEnumerator>::adopt(ZvAttrDictionaryEnumerator::alloc()->initWithDictionary(this));
}

int32_t ZvAttrDictionary::slotOfKey(const ZvObject* key) noexcept
{
    // A constant that has not been made yet is null, and a null key would otherwise match it.
    if (!key)
        return -1;
    for (int32_t slot = 0; slot < SlotCount; ++slot)
        if (*kSlotKeys[slot] == key)
            return slot;
    return -1;
}

// Called by objectForKey with the lock held. The account names are fetched from Platform directly,
// because fileOwnerAccountName and its group counterpart call objectForKey, which would come back
// here for the same empty slot without end.
ZvObjectPtr<ZvObject> ZvAttrDictionary::makeValue(int32_t slot) const
{
    // kSlotCount sizes values_ in the header, where the enum isn't visible; this ties the two
    // together.
    static_assert(SlotCount == kSlotCount);
    switch (slot) {
    case SlotAppendOnly:
        return ZvNumber::numberWithBool(fileIsAppendOnly());
    case SlotExtensionHidden:
        return ZvNumber::numberWithBool(fileExtensionHidden());
    case SlotImmutable:
        return ZvNumber::numberWithBool(fileIsImmutable());
    // Two keys share the device number, each boxed in its own slot.
    case SlotDeviceIdentifier:
    case SlotSystemNumber:
        return ZvNumber::numberWithUnsignedInt(device_);
    case SlotGroupOwnerAccountID:
        return ZvNumber::numberWithUnsignedInt(groupId_);
    case SlotGroupOwnerAccountName:
        return accountName(Platform::groupName(groupId_), u"UnknownGroup");
    case SlotOwnerAccountID:
        return ZvNumber::numberWithUnsignedInt(ownerId_);
    case SlotOwnerAccountName:
        return accountName(Platform::userName(ownerId_), u"UnknownUser");
    case SlotPosixPermissions:
        return ZvNumber::numberWithUnsignedInt(filePosixPermissions());
    case SlotReferenceCount:
        return ZvNumber::numberWithUnsignedInt(linkCount_);
    case SlotSize:
        // Needs the 64-bit box: a file of 5368709120 bytes would read as 1073741824 in 32 bits.
        return ZvNumber::numberWithUnsignedLongLong(fileSize());
    case SlotSystemFileNumber:
        return ZvNumber::numberWithUnsignedInt(fileNumber_);
    case SlotType:
        return ZvObjectPtr<ZvObject>(fileType());
    default:
        return nullptr;
    }
}

ZvObject* ZvAttrDictionary::objectForKey(const ZvObject* key) const
{
    const int32_t slot = slotOfKey(key);
    if (slot < 0)
        return nullptr;
    ObjectLockScope scope(*this);
    // A filled slot is never replaced, which is what keeps the borrowed pointer valid after the
    // lock is released. Were makeValue to answer null, the next lookup would try again.
    if (!values_[slot])
        values_[slot] = makeValue(slot);
    return values_[slot].get();
}

bool ZvAttrDictionary::fileExtensionHidden() const { return false; }

uint32_t ZvAttrDictionary::fileGroupOwnerAccountID() const { return groupId_; }

ZvObjectPtr<ZvString> ZvAttrDictionary::fileGroupOwnerAccountName() const
{
    // The downcast holds because this slot is filled only from accountName, which answers a
    // ZvString.
    return ZvObjectPtr<ZvString>(static_cast<ZvString*>(objectForKey(ZvFileGroupOwnerAccountName)));
}

bool ZvAttrDictionary::fileIsAppendOnly() const { return appendOnly_; }

bool ZvAttrDictionary::fileIsImmutable() const { return immutable_; }

uint32_t ZvAttrDictionary::fileOwnerAccountID() const { return ownerId_; }

ZvObjectPtr<ZvString> ZvAttrDictionary::fileOwnerAccountName() const
{
    return ZvObjectPtr<ZvString>(static_cast<ZvString*>(objectForKey(ZvFileOwnerAccountName)));
}

// mode_ keeps the type and permission bits together; fileType picks out the type with its own
// mask.
uint32_t ZvAttrDictionary::filePosixPermissions() const { return mode_ & Platform::kFilePermissionMask; }

uint64_t ZvAttrDictionary::fileSize() const { return static_cast<uint64_t>(size_); }

uint32_t ZvAttrDictionary::fileSystemFileNumber() const { return fileNumber_; }

uint32_t ZvAttrDictionary::fileSystemNumber() const { return device_; }

ZvString* ZvAttrDictionary::fileType() const
{
    switch (mode_ & Platform::kFileTypeMask) {
    case Platform::kFileTypeDirectory:
        return ZvFileTypeDirectory;
    case Platform::kFileTypeFifo:
        return ZvFileTypeFifo;
    case Platform::kFileTypeCharacterSpecial:
        return ZvFileTypeCharacterSpecial;
    case Platform::kFileTypeRegular:
        return ZvFileTypeRegular;
    // Types the system has and the classic record never showed: answered for what they are,
    // so that a copy or removal can tell a link from what it points to.
    case Platform::kFileTypeSymbolicLink:
        return ZvFileTypeSymbolicLink;
    case Platform::kFileTypeBlockSpecial:
        return ZvFileTypeBlockSpecial;
    case Platform::kFileTypeSocket:
        return ZvFileTypeSocket;
    default:
        return ZvFileTypeUnknown;
    }
}

const CLASSINFO* ZvAttrDictionary::classInfo() const { return &classRecord; }

ZvAttrDictionary::~ZvAttrDictionary() = default;

} // namespace Zelvora
