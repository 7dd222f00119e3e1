/*
 * Holds the global key strings and a table that pairs each pointer with its text, so that making
 * and releasing them are two loops over the same rows. A slot is either null or owns one
 * reference. Since dictionaries know a key by address, a string made again after a release is a
 * different key, even with equal text.
 */
#include "foundation/ZvFileAttributeKeys.h"

#include "foundation/ZvString.h"

#include <iterator>

namespace Zelvora {

// Null marks a string as not yet made; ZvCreateFileAttributeKeys fills no other slots.
ZvString* ZvFileAppendOnly = nullptr;
ZvString* ZvFileCreationDate = nullptr;
ZvString* ZvFileDeviceIdentifier = nullptr;
ZvString* ZvFileExtensionHidden = nullptr;
ZvString* ZvFileGroupOwnerAccountID = nullptr;
ZvString* ZvFileGroupOwnerAccountName = nullptr;
ZvString* ZvFileHFSCreatorCode = nullptr;
ZvString* ZvFileHFSTypeCode = nullptr;
ZvString* ZvFileImmutable = nullptr;
ZvString* ZvFileModificationDate = nullptr;
ZvString* ZvFileOwnerAccountID = nullptr;
ZvString* ZvFileOwnerAccountName = nullptr;
ZvString* ZvFilePosixPermissions = nullptr;
ZvString* ZvFileReferenceCount = nullptr;
ZvString* ZvFileSize = nullptr;
ZvString* ZvFileSystemFileNumber = nullptr;
ZvString* ZvFileSystemFreeNodes = nullptr;
ZvString* ZvFileSystemFreeSize = nullptr;
ZvString* ZvFileSystemNodes = nullptr;
ZvString* ZvFileSystemNumber = nullptr;
ZvString* ZvFileSystemSize = nullptr;
ZvString* ZvFileType = nullptr;
// The file manager compares these with fileType() by pointer, not by text.
ZvString* ZvFileTypeBlockSpecial = nullptr;
ZvString* ZvFileTypeCharacterSpecial = nullptr;
ZvString* ZvFileTypeDirectory = nullptr;
ZvString* ZvFileTypeFifo = nullptr;
ZvString* ZvFileTypeRegular = nullptr;
ZvString* ZvFileTypeSocket = nullptr;
ZvString* ZvFileTypeSymbolicLink = nullptr;
ZvString* ZvFileTypeUnknown = nullptr;

namespace {

// Keeps the address of the global pointer, not its value, because the value is still null when the
// table is set up and changes later.
struct KeySlot
{
    ZvString** slot;
    const char16_t* text;
};

// A key needs its row here as well as its definition: without one its pointer would stay null
// after start-up.
const KeySlot kKeys[] = {
    {&ZvFileAppendOnly, u"ZvFileAppendOnly"},
    {&ZvFileCreationDate, u"ZvFileCreationDate"},
    {&ZvFileDeviceIdentifier, u"ZvFileDeviceIdentifier"},
    {&ZvFileExtensionHidden, u"ZvFileExtensionHidden"},
    {&ZvFileGroupOwnerAccountID, u"ZvFileGroupOwnerAccountID"},
    {&ZvFileGroupOwnerAccountName, u"ZvFileGroupOwnerAccountName"},
    {&ZvFileHFSCreatorCode, u"ZvFileHFSCreatorCode"},
    {&ZvFileHFSTypeCode, u"ZvFileHFSTypeCode"},
    {&ZvFileImmutable, u"ZvFileImmutable"},
    {&ZvFileModificationDate, u"ZvFileModificationDate"},
    {&ZvFileOwnerAccountID, u"ZvFileOwnerAccountID"},
    {&ZvFileOwnerAccountName, u"ZvFileOwnerAccountName"},
    {&ZvFilePosixPermissions, u"ZvFilePosixPermissions"},
    {&ZvFileReferenceCount, u"ZvFileReferenceCount"},
    {&ZvFileSize, u"ZvFileSize"},
    {&ZvFileSystemFileNumber, u"ZvFileSystemFileNumber"},
    {&ZvFileSystemFreeNodes, u"ZvFileSystemFreeNodes"},
    {&ZvFileSystemFreeSize, u"ZvFileSystemFreeSize"},
    {&ZvFileSystemNodes, u"ZvFileSystemNodes"},
    {&ZvFileSystemNumber, u"ZvFileSystemNumber"},
    {&ZvFileSystemSize, u"ZvFileSystemSize"},
    {&ZvFileType, u"ZvFileType"},
    {&ZvFileTypeBlockSpecial, u"ZvFileTypeBlockSpecial"},
    {&ZvFileTypeCharacterSpecial, u"ZvFileTypeCharacterSpecial"},
    {&ZvFileTypeDirectory, u"ZvFileTypeDirectory"},
    {&ZvFileTypeFifo, u"ZvFileTypeFifo"},
    {&ZvFileTypeRegular, u"ZvFileTypeRegular"},
    {&ZvFileTypeSocket, u"ZvFileTypeSocket"},
    {&ZvFileTypeSymbolicLink, u"ZvFileTypeSymbolicLink"},
    {&ZvFileTypeUnknown, u"ZvFileTypeUnknown"},
};
// Catches a row dropped or added by mistake, but not a row listed twice or paired with the wrong
// text.
static_assert(std::size(kKeys) == 30);

} // namespace

void ZvCreateFileAttributeKeys()
{
    // detach hands the new string's reference to the global, which holds it until
    // ZvReleaseFileAttributeKeys.
    for (const KeySlot& key : kKeys)
        if (!*key.slot)
            *key.slot = ZvString::stringWithWideChars(key.text).detach();
}

void ZvReleaseFileAttributeKeys()
{
    for (const KeySlot& key : kKeys)
        if (ZvString* string = *key.slot) {
            *key.slot = nullptr;
            // The global is cleared first, so nothing that runs during the release can reach the
            // string through it.
            string->release();
        }
}

} // namespace Zelvora
