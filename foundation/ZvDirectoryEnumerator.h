// ZvDirectoryEnumerator: walks a folder and answers each entry's path relative to it, flat or
// (the file manager's enumeratorAtPath) depth-first through its subfolders. Made by the file
// manager; belongs to the thread that walks it. Keeps one listing open per folder level.
#pragma once

#include "foundation/ZvEnumerator.h"
#include "platform/PlatformFileSystem.h"

#include <string>
#include <vector>

namespace Zelvora {

class ZvDictionary;
class ZvString;

class ZvDirectoryEnumerator : public ZvEnumerator
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDirectoryEnumerator", &ZvEnumerator::classRecord};

    static ZvDirectoryEnumerator* alloc();
    // Opens a listing of the folder (a link naming the folder is followed). Fails (releases,
    // answers null) for a null or empty path or a folder that cannot be listed.
    // A recursive walk descends into each subfolder right after answering it. It looks the
    // subfolder up from its parent's listing, never through the process's current folder,
    // and never descends through a link or into a folder it is already inside, so a tree
    // with link loops still ends. traverseLinks only decides what fileAttributes describes.
    ZvDirectoryEnumerator* initWithPath(const ZvString* path, bool recursive, bool traverseLinks);

    // The next entry's path relative to the walked folder ("a", then "a/x" inside it), never
    // "." or ".."; held by the enumerator until the next call (borrowed). Null at the end. An
    // entry whose name is not UTF-8 cannot be named by a string and is passed over.
    ZvObject* nextObject() override;

    // The attributes of the entry answered last (walked folder joined with its relative
    // path): with traverseLinks a link answers for its target, otherwise for itself. Null
    // before the first entry, after the last, or when the entry cannot be read.
    ZvObjectPtr<ZvDictionary> fileAttributes() const;

    const CLASSINFO* classInfo() const override;
    ~ZvDirectoryEnumerator() override;

protected:
    ZvDirectoryEnumerator() = default;

private:
    // One open folder level of the walk.
    struct Level
    {
        ZvObjectPtr<ZvString> relativePath; // "" for the walked folder itself
        Platform::DirectoryListing listing;
    };

    // Pushes a listing of the entry just answered when it is a real subfolder not already on
    // the stack.
    void descendInto(const std::string& name);
    bool isBeingWalked(const Platform::DirectoryListing& listing) const noexcept;

    std::vector<Level> levels_;
    ZvObjectPtr<ZvString> basePath_;
    ZvObjectPtr<ZvString> current_;
    bool recursive_ = false;
    bool traverseLinks_ = false;
};

} // namespace Zelvora
