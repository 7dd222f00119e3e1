/*
 * Answers questions about paths, and creates, copies and removes files, by turning strings into
 * UTF-8 paths for the Platform functions. fileSystemPath is the gate to them: an empty answer
 * means the string cannot name a file. Copying and removing go through folders with flat directory
 * enumerators and call themselves for each level; where they fail, reportError lets the caller's
 * handler excuse the failure. initialize must run before defaultManager and attributeKeys have
 * anything to answer, and it makes the type strings that the copy code compares by address. The
 * last error message is shared between threads under the object's lock.
 */
#include "foundation/ZvFileManager.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvAttrDictionary.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvDirectoryEnumerator.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvUtfConversion.h"
#include "platform/PlatformFileSystem.h"
#include "platform/PlatformFolders.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Zelvora {

namespace {

// Set and cleared only by initialize/terminate, on the main thread while no other thread runs.
ZvFileManager* gDefaultManager = nullptr;
// Owns one reference from initialize until terminate; attributeKeys lends it out without
// retaining.
ZvArray* gAttributeKeys = nullptr;

// The answer of filePosixPermissions that changeFileAttributes reads as "no permissions given", in
// which case it changes nothing and reports success.
constexpr uint32_t kMissingPermissions = 0x7FFFFFFF;

// Holds an object's lock for the length of a scope, so each way out unlocks it. It cannot be
// copied, since a copy would unlock the same mutex a second time.
class ObjectLockScope
{
public:
    explicit ObjectLockScope(const ZvObject& object) : mutex_(object.objectLock()) { mutex_.lock(); }
    ~ObjectLockScope() { mutex_.unlock(); }
    ObjectLockScope(const ObjectLockScope&) = delete;
    ObjectLockScope& operator=(const ObjectLockScope&) = delete;

private:
    Threads::OSMutex& mutex_;
};

ZvObjectPtr<ZvString> text(const char16_t* units) { return ZvString::stringWithWideChars(units); }

// A null string equals no text. Each call makes a temporary string for the comparison.
bool isEqualToText(const ZvString* string, const char16_t* units)
{
    return string && string->isEqualToString(text(units).get());
}

// A folder path from the platform layer as a string: the empty string when there is none or
// its bytes are not UTF-8.
ZvObjectPtr<ZvString> folderString(const std::string& folder)
{
    if (folder.empty())
        return ZvString::string();
    auto string = ZvFileManager::stringWithFileSystemName(folder.c_str());
    return string ? string : ZvString::string();
}

// The path's units without trailing "/" (one kept for the root itself).
std::u16string withoutTrailingSlashes(const ZvString* path)
{
    std::u16string units(path->wideChars(), path->length());
    while (units.size() > 1 && units.back() == u'/')
        units.pop_back();
    return units;
}

// Reads the record of a path given as a string. False covers both a path that cannot be converted
// and one the platform cannot read, so callers cannot tell the two apart.
bool recordOf(const ZvString* path, bool followLinks, Platform::FileRecord& record)
{
    const std::string systemPath = ZvFileManager::fileSystemPath(path);
    return !systemPath.empty() && Platform::readFileRecord(systemPath, followLinks, record);
}

// Limits a count to what a signed 32-bit number holds: 5,000,000,000 becomes 2,147,483,647, where
// a bare cast would give an unrelated and perhaps negative number.
int32_t clampedToInt32(uint64_t value) noexcept
{
    return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

} // namespace

// ---- Life

ZvFileManager* ZvFileManager::alloc()
{
    // The lambda stands inside a member so that it may use the constructor. ZvNew ends the program
    // when memory runs out, so the caller's init can be chained without a null test.
    return ZvNew("ZvFileManager::alloc", [] { return new ZvFileManager; });
}

ZvFileManager* ZvFileManager::init()
{
    // Starts with an empty string, so lastErrorMessage has an object to answer before anything has
    // failed.
    lastErrorMessage_ = ZvString::string();
    return this;
}

void ZvFileManager::initialize()
{
    // The manager is set last and tested first, so a repeated call does nothing once the first has
    // finished.
    if (gDefaultManager)
        return;
    // The keys are the attribute dictionaries' identity; making them here (a second call
    // changes nothing) keeps the list from ever holding nulls.
    ZvCreateFileAttributeKeys();
    // The array takes its size from ZvAttrDictionary. A smaller count would not compile, but a
    // larger one would leave null entries at the end, so the two must change together.
    ZvObject* const keys[ZvAttrDictionary::kListedKeyCount] = {
        ZvFileAppendOnly,       ZvFileDeviceIdentifier, ZvFileExtensionHidden,  ZvFileGroupOwnerAccountID,
        ZvFileGroupOwnerAccountName, ZvFileImmutable,   ZvFileOwnerAccountID,   ZvFileOwnerAccountName,
        ZvFilePosixPermissions, ZvFileReferenceCount,   ZvFileSize,             ZvFileSystemFileNumber,
        ZvFileType,
    };
    gAttributeKeys = ZvArray::arrayWithObjects(keys, ZvAttrDictionary::kListedKeyCount).detach();
    gDefaultManager = alloc()->init();
}

void ZvFileManager::terminate()
{
    // Each global is cleared before its object is released, so code run by the release finds null,
    // and a second call has nothing to do. The key strings themselves are not released here.
    if (ZvFileManager* manager = std::exchange(gDefaultManager, nullptr))
        manager->release();
    if (ZvArray* keys = std::exchange(gAttributeKeys, nullptr))
        keys->release();
}

ZvFileManager* ZvFileManager::defaultManager() noexcept { return gDefaultManager; }

ZvArray* ZvFileManager::attributeKeys() noexcept { return gAttributeKeys; }

// ---- Paths at the system boundary

std::string ZvFileManager::fileSystemPath(const ZvString* path)
{
    // Empty is the failure answer throughout this method, so callers test for it before using the
    // result as a path.
    if (!path || path->length() == 0)
        return {};
    const char16_t* units = path->wideChars();
    const uint32_t count = path->length();
    // A NUL would end the system's copy of the path early, so it would name another file.
    if (std::find(units, units + count, u'\0') != units + count)
        return {};
    // At most three bytes per unit (a surrogate pair makes four bytes from two units).
    std::string bytes(size_t(count) * 3, '\0');
    // The converter moves both pointers forward, and the distance target has travelled is the
    // length. For "aé" the buffer has 6 bytes, 3 are written, and the resize below cuts it to 3.
    const char16_t* source = units;
    auto* const start = reinterpret_cast<unsigned char*>(bytes.data());
    unsigned char* target = start;
    if (ZvUtf16ToUtf8(&source, units + count, &target, start + bytes.size(), ZvConversionMode::Strict)
        != ZvConversionResult::Ok)
        return {};
    bytes.resize(size_t(target - start));
    return bytes;
}

// The way back from fileSystemPath: null for a null name, for bytes that do not convert, and for a
// name too long for a 32-bit length. The caller must handle null, as folderString does by
// answering an empty string.
ZvObjectPtr<ZvString> ZvFileManager::stringWithFileSystemName(const char* name)
{
    if (!name)
        return nullptr;
    const size_t length = std::strlen(name);
    if (length >= std::numeric_limits<uint32_t>::max())
        return nullptr;
    // Never more units than bytes.
    std::vector<char16_t> units(length + 1);
    // One spare unit keeps the buffer from being empty for an empty name. The unit count cannot
    // exceed the byte count checked above, so the cast to 32 bits below loses nothing.
    const auto* source = reinterpret_cast<const unsigned char*>(name);
    char16_t* target = units.data();
    if (ZvUtf8ToUtf16(&source, source + length, &target, units.data() + units.size(), ZvConversionMode::Strict)
        != ZvConversionResult::Ok)
        return nullptr;
    return ZvString::stringWithCharacters(units.data(), uint32_t(target - units.data()));
}

// Adds a "/" only where the folder does not end in one: "/tmp" and "a" give "/tmp/a", "/" and "a"
// give "/a". Without a folder the name stands alone; without a name the answer is null.
ZvObjectPtr<ZvString> ZvFileManager::pathByJoining(const ZvString* folder, const ZvString* name)
{
    if (!name)
        return nullptr;
    if (!folder || folder->length() == 0)
        return ZvString::stringWithString(name);
    std::u16string joined(folder->wideChars(), folder->length());
    if (joined.back() != u'/')
        joined += u'/';
    joined.append(name->wideChars(), name->length());
    return ZvString::stringWithCharacters(joined.data(), uint32_t(joined.size()));
}

// ---- Folders

ZvObjectPtr<ZvString> ZvFileManager::temporaryDirectory() const
{
    // Never the shared temporary folder itself: other users could plant links or guess
    // names there. An empty answer makes callers' paths fail instead.
    const std::string folder = Platform::privateTemporaryFolder();
    // Emptiness is tested before the "/" is added; otherwise a missing folder would turn into "/",
    // the root.
    return folder.empty() ? ZvString::string() : folderString(folder + "/");
}

ZvObjectPtr<ZvString> ZvFileManager::documentsDirectory() const { return folderString(Platform::documentsFolder()); }

ZvObjectPtr<ZvString> ZvFileManager::localApplicationDataDirectory() const
{
    return folderString(Platform::localApplicationDataFolder());
}

ZvObjectPtr<ZvString> ZvFileManager::musicDirectory() const { return folderString(Platform::musicFolder()); }

ZvObjectPtr<ZvString> ZvFileManager::currentDirectoryPath() const
{
    const std::string folder = Platform::currentFolder();
    // Failure is null here, not the empty string that the folder methods above answer.
    return folder.empty() ? nullptr : stringWithFileSystemName(folder.c_str());
}

bool ZvFileManager::changeCurrentDirectoryPath(const ZvString* path)
{
    const std::string systemPath = fileSystemPath(path);
    return !systemPath.empty() && Platform::changeCurrentFolder(systemPath);
}

// ---- Queries

bool ZvFileManager::fileExistsAtPath(const ZvString* path, bool* isDirectory) const
{
    // Cleared before anything can fail, so the caller's flag is never left unset. The lookup
    // follows links: a link to a folder counts as a folder, and a link whose target is gone counts
    // as missing.
    if (isDirectory)
        *isDirectory = false;
    Platform::FileRecord record;
    if (!recordOf(path, true, record))
        return false;
    if (isDirectory)
        *isDirectory = (record.mode & Platform::kFileTypeMask) == Platform::kFileTypeDirectory;
    return true;
}

bool ZvFileManager::isReadableFileAtPath(const ZvString* path) const { return fileExistsAtPath(path, nullptr); }

// A path that cannot be found counts as hidden. Otherwise the last name decides: "src/.git/" loses
// its slash, leaves ".git" and is hidden, while "/" leaves an empty name and is not.
bool ZvFileManager::isHiddenFileAtPath(const ZvString* path) const
{
    if (!fileExistsAtPath(path, nullptr))
        return true;
    const std::u16string units = withoutTrailingSlashes(path);
    const size_t slash = units.rfind(u'/');
    const std::u16string_view name = std::u16string_view(units).substr(slash == std::u16string::npos ? 0 : slash + 1);
    return name.size() > 0 && name.front() == u'.' && name != u"." && name != u"..";
}

ZvObjectPtr<ZvDictionary> ZvFileManager::attributesOfItemAtPath(const ZvString* path, bool traverseLinks) const
{
    if (!path || path->length() == 0)
        return nullptr;
    // adopt takes over the reference that alloc made, without adding another.
    return ZvObjectPtr<ZvDictionary>::adopt(ZvAttrDictionary::alloc()->initWithPath(path, traverseLinks));
}

ZvObjectPtr<ZvDictionary> ZvFileManager::fileSystemAttributesAtPath(const ZvString* path) const
{
    if (!path)
        return nullptr;
    // The volume of the folder that holds the path; a bare name lies in the current folder.
    auto folder = path->stringByDeletingLastPathComponent();
    // The added "/" also shows up a failed conversion, which leaves a lone "/" of one character
    // for the size test to refuse. The root folder still passes, because it becomes "//".
    const std::string systemFolder = folder->length() ? fileSystemPath(folder.get()) + "/" : std::string("./");
    Platform::VolumeSpace space;
    Platform::FileRecord record;
    if (systemFolder.size() < 2 || !Platform::readVolumeSpace(systemFolder, space)
        || !Platform::readFileRecord(systemFolder, true, record))
        return nullptr;
    auto size = ZvNumber::numberWithUnsignedLongLong(space.totalBytes);
    auto freeSize = ZvNumber::numberWithUnsignedLongLong(space.availableBytes);
    auto nodes = ZvNumber::numberWithLong(clampedToInt32(space.totalNodes));
    auto freeNodes = ZvNumber::numberWithLong(clampedToInt32(space.freeNodes));
    // The same number the attribute dictionaries of the volume's files answer.
    auto number = ZvNumber::numberWithUnsignedInt(static_cast<uint32_t>(record.device));
    // Objects and keys are matched by position, so both lists must keep the same order and agree
    // with the count passed below.
    ZvObject* const objects[] = {size.get(), freeSize.get(), nodes.get(), freeNodes.get(), number.get()};
    ZvObject* const keys[] = {ZvFileSystemSize, ZvFileSystemFreeSize, ZvFileSystemNodes, ZvFileSystemFreeNodes,
                              ZvFileSystemNumber};
    return ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 5);
}

// ---- Changes

void ZvFileManager::setLastErrorMessage(ZvObjectPtr<ZvString> message)
{
    ObjectLockScope scope(*this);
    lastErrorMessage_ = std::move(message);
}

ZvObjectPtr<ZvString> ZvFileManager::lastErrorMessage() const
{
    // The answer is copied before the lock is released, so the caller holds its own pointer even
    // if another thread sets a new message straight afterwards.
    ObjectLockScope scope(*this);
    return lastErrorMessage_;
}

bool ZvFileManager::changeFileAttributes(const ZvDictionary* attributes, const ZvString* path)
{
    // Having nothing to change is success, and this is tested before the path, so null attributes
    // succeed even with a null path. Of all the attributes, only the permissions are applied.
    if (!attributes)
        return true;
    if (!path || path->length() == 0)
        return false;
    const uint32_t permissions = attributes->filePosixPermissions();
    if (permissions == kMissingPermissions)
        return true;
    const std::string systemPath = fileSystemPath(path);
    if (!systemPath.empty() && Platform::changePermissions(systemPath, permissions))
        return true;
    setLastErrorMessage(ZvString::stringWithFormat(u"Unable to change ZvFilePosixPermissions to '%ld' - %d",
                                                   static_cast<int32_t>(permissions), int32_t(255)));
    return false;
}

bool ZvFileManager::createDirectoryAtPath(const ZvString* path, const ZvDictionary* attributes)
{
    if (!path || path->length() == 0)
        return false;
    // Makes the missing folders from the top down: "a/b/c" tries "a", then "a/b", then "a/b/c".
    // Folders that exist are passed over, so a path that is already complete succeeds. A failure
    // part way leaves the folders made so far in place.
    auto components = path->pathComponents();
    ZvObjectPtr<ZvString> partial;
    for (uint32_t i = 0; i < components->count(); ++i) {
        auto* component = static_cast<ZvString*>(components->objectAtIndex(i));
        partial = partial ? partial->stringByAppendingPathComponent(component) : ZvString::stringWithString(component);
        bool isDirectory = false;
        if (fileExistsAtPath(partial.get(), &isDirectory)) {
            // A file standing where a folder is needed ends the attempt. A link to a folder is
            // accepted, since fileExistsAtPath follows links.
            if (!isDirectory)
                return false;
            continue;
        }
        const std::string systemPath = fileSystemPath(partial.get());
        if (systemPath.empty())
            return false;
        // Another thread or process may make the same folder at the same moment; that is
        // as good as making it here.
        if (!Platform::createFolder(systemPath) && !(fileExistsAtPath(partial.get(), &isDirectory) && isDirectory))
            return false;
    }
    // Applied to the last folder only, and also when that folder existed before the call; parents
    // made on the way keep their default permissions.
    if (attributes && attributes->count() > 0)
        return changeFileAttributes(attributes, path);
    return true;
}

ZvObjectPtr<ZvArray> ZvFileManager::directoryContentsAtPath(const ZvString* path) const
{
    auto enumerator = ZvObjectPtr<ZvDirectoryEnumerator>::adopt(
        ZvDirectoryEnumerator::alloc()->initWithPath(path, false, false));
    // Null means the folder could not be listed, which callers must keep apart from the empty
    // array of an empty folder.
    if (!enumerator)
        return nullptr;
    auto names = ZvMutableArray::arrayWithCapacity(128);
    while (ZvObject* name = enumerator->nextObject())
        names->addObject(name);
    return names;
}

ZvObjectPtr<ZvDirectoryEnumerator> ZvFileManager::enumeratorAtPath(const ZvString* path) const
{
    // Unlike directoryContentsAtPath, this asks for a recursive walk, so the caller also receives
    // paths such as "a/x".
    return ZvObjectPtr<ZvDirectoryEnumerator>::adopt(ZvDirectoryEnumerator::alloc()->initWithPath(path, true, false));
}

// True means the handler excuses the failure and the work goes on. With no handler each failure is
// final.
bool ZvFileManager::reportError(ZvFileManagerHandler* handler, const ZvDictionary* errorInformation)
{
    return handler && handler->fileManagerShouldProceedAfterError(this, errorInformation);
}

bool ZvFileManager::reportCopyError(ZvFileManagerHandler* handler, const ZvString* message, const ZvString* path,
                                    const ZvString* fromPath, const ZvString* toPath)
{
    // Leaves before any string is made, since with no handler the answer is already no.
    if (!handler)
        return false;
    auto error = message ? ZvString::stringWithString(message) : ZvString::string();
    auto errorKey = text(u"Error");
    auto pathKey = text(u"Path");
    auto fromKey = text(u"FromPath");
    auto toKey = text(u"ToPath");
    // The casts are needed because the dictionary takes non-const objects. Values and keys pair up
    // by position.
    ZvObject* const objects[] = {error.get(), const_cast<ZvString*>(path), const_cast<ZvString*>(fromPath),
                                 const_cast<ZvString*>(toPath)};
    ZvObject* const keys[] = {errorKey.get(), pathKey.get(), fromKey.get(), toKey.get()};
    auto information = ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 4);
    return reportError(handler, information.get());
}

bool ZvFileManager::removeFileAtPath(const ZvString* path, ZvFileManagerHandler* handler)
{
    // Refused before the handler hears of the path: removing "." or ".." would empty the folder
    // the caller is in, or its parent.
    if (!path || isEqualToText(path, u".") || isEqualToText(path, u".."))
        return false;
    if (handler)
        handler->fileManagerWillProcessPath(this, path);
    if (path->length() == 0)
        return false;
    // The entry itself, never what a link points to: a link inside a tree is removed as a
    // link, and its target (perhaps outside the tree) stays.
    const std::string systemPath = fileSystemPath(path);
    Platform::FileRecord record;
    if (systemPath.empty() || !Platform::readFileRecord(systemPath, false, record))
        return false;

    bool removed;
    if ((record.mode & Platform::kFileTypeMask) == Platform::kFileTypeDirectory) {
        // The names are all read before anything is removed, so the removals cannot disturb an
        // open listing. If the folder cannot be listed, the removal of the folder itself below
        // decides the outcome.
        if (auto names = directoryContentsAtPath(path))
            for (uint32_t i = 0; i < names->count(); ++i) {
                auto item = pathByJoining(path, static_cast<ZvString*>(names->objectAtIndex(i)));
                // False from any depth stops the whole removal, and what has already been removed
                // stays removed. An excused failure returns true, so the loop goes on; the entry
                // left behind can then make its parent fail and be reported too.
                if (!removeFileAtPath(item.get(), handler))
                    return false;
            }
        removed = Platform::removeEmptyFolder(systemPath);
    } else {
        removed = Platform::removeFile(systemPath);
    }
    if (!removed) {
        if (!handler)
            return false;
        auto error = text(u"File Error");
        auto errorKey = text(u"Error");
        auto pathKey = text(u"Path");
        ZvObject* const objects[] = {const_cast<ZvString*>(path), error.get()};
        ZvObject* const keys[] = {pathKey.get(), errorKey.get()};
        auto information = ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 2);
        // An excused failure makes the method answer true although the entry is still there.
        return reportError(handler, information.get());
    }
    return true;
}

bool ZvFileManager::copyPath(const ZvString* source, const ZvString* destination, ZvFileManagerHandler* handler)
{
    if (!source || !destination || source->length() == 0 || destination->length() == 0)
        return false;
    // Anything at the destination counts, a dangling link included: copying onto it would
    // write wherever the link points.
    const std::string systemDestination = fileSystemPath(destination);
    Platform::FileRecord existing;
    if (systemDestination.empty() || Platform::readFileRecord(systemDestination, false, existing))
        return false;
    auto attributes = attributesOfItemAtPath(source, false);
    if (!attributes)
        return false;
    const ZvString* type = attributes->fileType();

    if (type == ZvFileTypeDirectory) {
        // The closing "/" makes the prefix test respect whole names: copying "/a/b" to "/a/b/c" is
        // refused, while "/a/bc" is allowed because "/a/bc/" does not start with "/a/b/".
        // Lowercasing both treats folders that differ only in case as the same one.
        auto sourceFolder = withoutTrailingSlashes(source) + u'/';
        auto destinationFolder = withoutTrailingSlashes(destination) + u'/';
        auto sourcePrefix = ZvString::stringWithCharacters(sourceFolder.data(), uint32_t(sourceFolder.size()));
        auto destinationPrefix =
            ZvString::stringWithCharacters(destinationFolder.data(), uint32_t(destinationFolder.size()));
        if (destinationPrefix->lowercaseString()->hasPrefix(sourcePrefix->lowercaseString().get()))
            return false;
        if (handler)
            handler->fileManagerWillProcessPath(this, destination);
        // Made without the source's permissions, which are applied only after the contents:
        // a read-only source folder would otherwise refuse its own copy's contents.
        if (!createDirectoryAtPath(destination, nullptr))
            return reportCopyError(handler, lastErrorMessage().get(), destination, source, destination);
        // Notes the new folder's device and file number so the walk can recognise it. Copying
        // "docs" to "./docs/copy" passes the prefix test, but the walk then meets "copy" inside
        // the source and skips it by this identity.
        Platform::FileRecord root;
        if (!Platform::readFileRecord(systemDestination, false, root))
            return false;
        if (!copyDirectoryContents(source, destination, handler, root.device, root.fileNumber))
            return false;
    } else {
        if (handler)
            handler->fileManagerWillProcessPath(this, source);
        // A link's own permissions mean nothing, and changing them would change its target's.
        if (type == ZvFileTypeSymbolicLink)
            return copyLinkAtPath(source, destination, handler);
        if (!copyFileAtPath(source, destination, handler))
            return false;
    }
    // Comes after the contents for the reason given above. A failure here does not change the
    // result; it shows only in lastErrorMessage.
    changeFileAttributes(attributes.get(), destination);
    return true;
}

bool ZvFileManager::copyFileAtPath(const ZvString* source, const ZvString* destination, ZvFileManagerHandler* handler)
{
    // Leaves permissions to the callers, which apply them after this returns true. An excused
    // failure also returns true.
    if (Platform::copyRegularFile(fileSystemPath(source), fileSystemPath(destination)))
        return true;
    return reportCopyError(handler, text(u"cannot copy file").get(), source, source, destination);
}

bool ZvFileManager::copyLinkAtPath(const ZvString* source, const ZvString* destination, ZvFileManagerHandler* handler)
{
    if (Platform::copyLink(fileSystemPath(source), fileSystemPath(destination)))
        return true;
    return reportCopyError(handler, text(u"cannot copy file").get(), source, source, destination);
}

bool ZvFileManager::copyDirectoryContents(const ZvString* source, const ZvString* destination,
                                          ZvFileManagerHandler* handler, uint64_t rootDevice,
                                          uint64_t rootFileNumber)
{
    // One level at a time, descending below by calling itself, so that a folder that cannot
    // be made is skipped with everything in it. Links are described, never followed.
    auto walk = ZvObjectPtr<ZvDirectoryEnumerator>::adopt(
        ZvDirectoryEnumerator::alloc()->initWithPath(source, false, false));
    if (!walk)
        // An unreadable folder is an error, not an empty one: the copy would be incomplete.
        return reportCopyError(handler, text(u"cannot copy file").get(), source, source, destination);

    // The name is borrowed until the next nextObject call, so both full paths are built from it
    // first. The walk is flat, so it is a single name with no folder part.
    while (auto* relative = static_cast<ZvString*>(walk->nextObject())) {
        auto sourceItem = pathByJoining(source, relative);
        auto destinationItem = pathByJoining(destination, relative);
        // Describes the entry answered last, so it must be read before the walk moves on.
        auto attributes = walk->fileAttributes();
        if (handler)
            handler->fileManagerWillProcessPath(this, sourceItem.get());
        const ZvString* type = attributes ? attributes->fileType() : nullptr;

        if (type == ZvFileTypeDirectory) {
            // The destination reached under another spelling of the source (a "./" or a
            // link in the path): copying it into itself would never end.
            Platform::FileRecord record;
            if (recordOf(sourceItem.get(), false, record) && record.device == rootDevice
                && record.fileNumber == rootFileNumber)
                continue;
            if (!createDirectoryAtPath(destinationItem.get(), nullptr)) {
                if (!reportCopyError(handler, lastErrorMessage().get(), destinationItem.get(), sourceItem.get(),
                                     destinationItem.get()))
                    return false;
                continue; // excused: the folder's contents are not copied
            }
            // The walk of this level stays open during the call, so a deep tree holds one open
            // listing for each level. The root's identity is passed down unchanged, because the
            // destination may turn up at any depth.
            if (!copyDirectoryContents(sourceItem.get(), destinationItem.get(), handler, rootDevice, rootFileNumber))
                return false;
        } else if (type == ZvFileTypeRegular) {
            if (!copyFileAtPath(sourceItem.get(), destinationItem.get(), handler))
                return false;
        } else if (type == ZvFileTypeSymbolicLink) {
            if (!copyLinkAtPath(sourceItem.get(), destinationItem.get(), handler))
                return false;
            continue; // see copyPath: a link gets no permissions
        } else {
            // Other kinds, such as a socket, are skipped: the handler is not asked, the message is
            // the only trace, and the copy can still answer true.
            setLastErrorMessage(ZvString::stringWithFormat(u"cannot copy file type '%S'", type));
            continue;
        }
        // For a folder this runs after its contents are in place, so a read-only mode cannot block
        // them. The result is ignored, as in copyPath.
        changeFileAttributes(attributes.get(), destinationItem.get());
    }
    return true;
}

const CLASSINFO* ZvFileManager::classInfo() const { return &classRecord; }

ZvFileManager::~ZvFileManager() = default;

} // namespace Zelvora
