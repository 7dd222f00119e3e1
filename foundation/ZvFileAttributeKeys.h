// The file-attribute key strings: the keys under which the file manager answers a path's
// attributes, and the values that "ZvFileType" takes. Process-wide objects made once at
// foundation start-up (ZvCreateFileAttributeKeys, on the user-interface thread before any
// worker starts) and released at teardown (ZvReleaseFileAttributeKeys); null outside that
// span, read-only from any thread within it. Attribute dictionaries recognise a key by the
// address of these very objects.
#pragma once

namespace Zelvora {

class ZvString;

extern ZvString* ZvFileAppendOnly;
extern ZvString* ZvFileCreationDate;
extern ZvString* ZvFileDeviceIdentifier;
extern ZvString* ZvFileExtensionHidden;
extern ZvString* ZvFileGroupOwnerAccountID;
extern ZvString* ZvFileGroupOwnerAccountName;
extern ZvString* ZvFileHFSCreatorCode;
extern ZvString* ZvFileHFSTypeCode;
extern ZvString* ZvFileImmutable;
extern ZvString* ZvFileModificationDate;
extern ZvString* ZvFileOwnerAccountID;
extern ZvString* ZvFileOwnerAccountName;
extern ZvString* ZvFilePosixPermissions;
extern ZvString* ZvFileReferenceCount;
extern ZvString* ZvFileSize;
extern ZvString* ZvFileSystemFileNumber;
extern ZvString* ZvFileSystemFreeNodes;
extern ZvString* ZvFileSystemFreeSize;
extern ZvString* ZvFileSystemNodes;
extern ZvString* ZvFileSystemNumber;
extern ZvString* ZvFileSystemSize;
extern ZvString* ZvFileType;

// The values of "ZvFileType".
extern ZvString* ZvFileTypeBlockSpecial;
extern ZvString* ZvFileTypeCharacterSpecial;
extern ZvString* ZvFileTypeDirectory;
extern ZvString* ZvFileTypeFifo;
extern ZvString* ZvFileTypeRegular;
extern ZvString* ZvFileTypeSocket;
extern ZvString* ZvFileTypeSymbolicLink;
extern ZvString* ZvFileTypeUnknown;

// Makes the thirty strings; a key that already exists is kept, so a second call changes
// nothing. Called by ZvFoundationInitialize.
void ZvCreateFileAttributeKeys();
// Releases the strings and clears the pointers; a second call finds them cleared. Called by
// ZvFoundationTerminate.
void ZvReleaseFileAttributeKeys();

} // namespace Zelvora
