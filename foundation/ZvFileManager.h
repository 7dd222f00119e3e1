// ZvFileManager: the one process-wide service for folders and files (special folders, the
// private temporary folder, existence and attributes, free space, making, listing, walking,
// copying and removing folders and files, permissions). Made by initialize at foundation
// start-up and released by terminate; its operations run on any thread and take no lock of
// their own. Failures answer false or null; details go only to an optional handler.
// ZvFileManagerHandler is that handler's interface.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>
#include <string>

namespace Zelvora {

class ZvArray;
class ZvDictionary;
class ZvDirectoryEnumerator;
class ZvFileManager;
class ZvString;

// Told about each item a copy or removal processes, and asked whether to go on after an
// error. Called on the thread that runs the copy or removal.
class ZvFileManagerHandler
{
public:
    // Before an item is copied or removed.
    virtual void fileManagerWillProcessPath(ZvFileManager* manager, const ZvString* path) = 0;
    // `errorInformation` holds "Error" (the message) and "Path", and for copies "FromPath"
    // and "ToPath". True lets the operation go on.
    virtual bool fileManagerShouldProceedAfterError(ZvFileManager* manager, const ZvDictionary* errorInformation) = 0;

protected:
    ~ZvFileManagerHandler() = default;
};

class ZvFileManager : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFileManager", &ZvObject::classRecord};

    // ---- Life (foundation start-up and teardown, on the main thread before and after every
    // other thread)
    // Makes the attribute-key list and the default manager unless they exist.
    static void initialize();
    // Releases both and clears them.
    static void terminate();
    // The default manager (borrowed); null outside initialize/terminate.
    static ZvFileManager* defaultManager() noexcept;
    // The thirteen keys an attribute dictionary lists, in its order (borrowed); null outside
    // initialize/terminate.
    static ZvArray* attributeKeys() noexcept;

    // ---- Folders
    // The process's private temporary folder (made on first use with mode 0700, removed at
    // exit) with a trailing "/"; the empty string when no such folder can be made.
    ZvObjectPtr<ZvString> temporaryDirectory() const;
    // The user's folders; the empty string when unknown.
    ZvObjectPtr<ZvString> documentsDirectory() const;
    ZvObjectPtr<ZvString> localApplicationDataDirectory() const;
    ZvObjectPtr<ZvString> musicDirectory() const;
    // Null when the current folder cannot be read.
    ZvObjectPtr<ZvString> currentDirectoryPath() const;
    bool changeCurrentDirectoryPath(const ZvString* path);

    // ---- Queries (a link answers for its target)
    // True when the path's record can be read; *isDirectory (cleared first) tells a folder.
    bool fileExistsAtPath(const ZvString* path, bool* isDirectory = nullptr) const;
    bool isReadableFileAtPath(const ZvString* path) const;
    // True for a name starting with "." (this system's hidden files) and for a missing path.
    bool isHiddenFileAtPath(const ZvString* path) const;
    // A ZvAttrDictionary of the path: with traverseLinks a link answers for its target,
    // without it for itself. Null for an empty path or an unreadable record.
    ZvObjectPtr<ZvDictionary> attributesOfItemAtPath(const ZvString* path, bool traverseLinks = true) const;
    // The volume of the path's folder: "ZvFileSystemSize", "ZvFileSystemFreeSize" (bytes the
    // caller may use), "ZvFileSystemNodes", "ZvFileSystemFreeNodes", "ZvFileSystemNumber".
    // Null for a null path or when the folder's volume cannot be queried.
    ZvObjectPtr<ZvDictionary> fileSystemAttributesAtPath(const ZvString* path) const;

    // ---- Changes
    // Sets the permissions of the dictionary's "ZvFilePosixPermissions" entry; true without
    // attributes or without that entry. A link's own permissions cannot be set: false.
    bool changeFileAttributes(const ZvDictionary* attributes, const ZvString* path);
    // Makes the folder and its missing parents (split at "/"), then applies the attributes.
    bool createDirectoryAtPath(const ZvString* path, const ZvDictionary* attributes = nullptr);
    // The folder's entry names without "." and "..", in listing order; null when the path is
    // not a folder that can be listed.
    ZvObjectPtr<ZvArray> directoryContentsAtPath(const ZvString* path) const;
    // A recursive walk of the folder (see ZvDirectoryEnumerator); its fileAttributes describe
    // links as links. Null when the folder cannot be listed.
    ZvObjectPtr<ZvDirectoryEnumerator> enumeratorAtPath(const ZvString* path) const;
    // Removes a file, a link (never what it points to) or a folder with everything in it,
    // contents first. Refuses null, "." and "..". Stops at the first failure the handler does
    // not excuse.
    bool removeFileAtPath(const ZvString* path, ZvFileManagerHandler* handler = nullptr);
    // Copies a file, a link (as a link) or a folder tree to a destination that must not
    // exist, with permissions. Refuses a folder copied into itself. Stops at the first error
    // the handler does not excuse, leaving what was copied.
    bool copyPath(const ZvString* source, const ZvString* destination, ZvFileManagerHandler* handler = nullptr);

    // The text of the last permission or file-type error; empty at start.
    ZvObjectPtr<ZvString> lastErrorMessage() const;

    // ---- Paths at the system boundary
    // The UTF-8 bytes the system calls take; empty for a null or empty path and for one that
    // UTF-8 cannot carry exactly (an unpaired surrogate, a NUL), so no call ever acts on a
    // shortened path.
    static std::string fileSystemPath(const ZvString* path);
    // A listed name as a string; null when the name is not well-formed UTF-8.
    static ZvObjectPtr<ZvString> stringWithFileSystemName(const char* name);
    // folder + "/" + name ("/" left out when the folder is empty or ends with one). Names are
    // kept exactly as listed, unlike stringByAppendingPathComponent, which also splits on "\".
    static ZvObjectPtr<ZvString> pathByJoining(const ZvString* folder, const ZvString* name);

    const CLASSINFO* classInfo() const override;
    ~ZvFileManager() override;

protected:
    ZvFileManager() = default;

private:
    static ZvFileManager* alloc();
    ZvFileManager* init();

    void setLastErrorMessage(ZvObjectPtr<ZvString> message);
    // Hands the error to the handler: its answer, or false without one.
    bool reportError(ZvFileManagerHandler* handler, const ZvDictionary* errorInformation);
    bool reportCopyError(ZvFileManagerHandler* handler, const ZvString* message, const ZvString* path,
                         const ZvString* fromPath, const ZvString* toPath);
    bool copyFileAtPath(const ZvString* source, const ZvString* destination, ZvFileManagerHandler* handler);
    bool copyLinkAtPath(const ZvString* source, const ZvString* destination, ZvFileManagerHandler* handler);
    // `rootDevice`/`rootFileNumber` name the top destination folder, which is never copied
    // into itself even when the source reaches it under another spelling.
    bool copyDirectoryContents(const ZvString* source, const ZvString* destination, ZvFileManagerHandler* handler,
                               uint64_t rootDevice, uint64_t rootFileNumber);

    // Written by whichever thread fails last; guarded by objectLock() so that a reader never
    // sees a string being released.
    ZvObjectPtr<ZvString> lastErrorMessage_;
};

} // namespace Zelvora
