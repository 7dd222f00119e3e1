/*
 * Walks a folder one entry per call, using a stack of open listings instead of recursion. Each
 * nextObject() reads from the innermost listing and answers a path relative to the starting
 * folder; a subfolder is answered first and its contents follow. The current path is also what
 * fileAttributes() works from.
 */
#include "foundation/ZvDirectoryEnumerator.h"

#include "foundation/ZvAttrDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvString.h"

#include <cstring>
#include <new>

namespace Zelvora {

ZvDirectoryEnumerator* ZvDirectoryEnumerator::alloc()
{
    return ZvNew("ZvDirectoryEnumerator::alloc", [] { return new ZvDirectoryEnumerator; });
}

ZvDirectoryEnumerator* ZvDirectoryEnumerator::initWithPath(const ZvString* path, bool recursive, bool traverseLinks)
{
    const std::string systemPath = ZvFileManager::fileSystemPath(path);
    if (systemPath.empty())
        return ZvFailInit(this);
    recursive_ = recursive;
    traverseLinks_ = traverseLinks;
    basePath_.assign(const_cast<ZvString*>(path));
    // The top level's relative path is empty, so its entries are answered as bare names.
    Level top{ZvString::string(), {}};
    if (!top.listing.open(systemPath))
        return ZvFailInit(this);
    ZvOrDie("ZvDirectoryEnumerator::initWithPath", [&] { levels_.push_back(std::move(top)); });
    return this;
}

ZvObject* ZvDirectoryEnumerator::nextObject()
{
    // Cleared first, so that after the end fileAttributes() answers null instead of describing the
    // last entry.
    current_.reset();
    while (!levels_.empty()) {
        Level& top = levels_.back();
        const char* name = top.listing.nextName();
        if (!name) {
            levels_.pop_back(); // closes the listing
            continue;
        }
        // Entering these would lead back to the same folder or its parent.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        auto component = ZvFileManager::stringWithFileSystemName(name);
        if (!component)
            continue;
        current_ = ZvFileManager::pathByJoining(top.relativePath.get(), component.get());
        if (recursive_ && top.listing.lastEntryMayBeFolder())
            descendInto(name); // may move `top`; not used after this
        return current_.get();
    }
    return nullptr;
}

void ZvDirectoryEnumerator::descendInto(const std::string& name)
{
    // The child's relative path is the entry just answered, which prefixes the names found inside
    // it.
    Level child{current_, {}};
    if (!child.listing.openSubfolder(levels_.back().listing, name))
        return; // not a folder, a link, or a folder that cannot be listed: answered, not entered
    // A bind mount can show a folder inside itself; entering it again would never end.
    if (isBeingWalked(child.listing))
        return;
    ZvOrDie("ZvDirectoryEnumerator::nextObject", [&] { levels_.push_back(std::move(child)); });
}

bool ZvDirectoryEnumerator::isBeingWalked(const Platform::DirectoryListing& listing) const noexcept
{
    // File numbers repeat across devices, so both must match. Only open levels are compared: a
    // folder reached again after its level closed is walked again.
    for (const Level& level : levels_)
        if (level.listing.device() == listing.device() && level.listing.fileNumber() == listing.fileNumber())
            return true;
    return false;
}

ZvObjectPtr<ZvDictionary> ZvDirectoryEnumerator::fileAttributes() const
{
    if (!current_ || !basePath_)
        return nullptr;
    // Joined with the base path because the current path is relative to the starting folder.
    auto path = ZvFileManager::pathByJoining(basePath_.get(), current_.get());
    return ZvObjectPtr<ZvDictionary>::adopt(ZvAttrDictionary::alloc()->initWithPath(path.get(), traverseLinks_));
}

const CLASSINFO* ZvDirectoryEnumerator::classInfo() const { return &classRecord; }

ZvDirectoryEnumerator::~ZvDirectoryEnumerator() = default;

} // namespace Zelvora
