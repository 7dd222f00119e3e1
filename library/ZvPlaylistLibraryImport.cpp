// Adding files and folders to the library: the walk over dropped or chosen paths, and the
// import of one file (its track row, tag beat grid, placeholder cues and free text). The walk
// reads files (tags, names) outside any transaction and commits what it read in short
// batches: the write lock is held only while a batch is written, so another connection's
// edit waits a fraction of a second, not for the whole walk.
#include "library/ZvPlaylistLibrary.h"

#include "audio/tags/ZvTags.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvAttrDictionary.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvPlaylistDelegate.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvRecordcase.h"
#include "library/ZvTransaction.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

// Tracks added later get room for ten cue points at once; the decks read either layout.
constexpr int32_t kAddedFileCueCount = 11;

bool isInRecycleBin(const ZvString* path)
{
    return contains(path->uppercaseString().get(), u"$RECYCLE.BIN");
}

// A link naming a folder: never followed inside a walk, so a link loop cannot trap it.
bool isLinkToFolder(ZvFileManager* files, const ZvString* path)
{
    auto own = files->attributesOfItemAtPath(path, false);
    if (!own || !own->fileType() || !own->fileType()->isEqualToString(ZvFileTypeSymbolicLink))
        return false;
    bool folder = false;
    return files->fileExistsAtPath(path, &folder) && folder;
}

} // namespace

bool ZvPlaylistLibrary::addFiles(int32_t nameOrder, const ZvArray* searchColumns, const ZvArray* paths,
                                 int32_t* addedCount)
{
    if (!paths || !database_)
        return false;
    int32_t ownCount = 0;
    if (!addedCount)
        addedCount = &ownCount;
    if (delegate_)
        delegate_->beginProgress(text(u"Adding Files").get());
    pendingImports_.reset();
    bool result = true;
    for (uint32_t i = 0; i < paths->count(); ++i) {
        auto path = ZvDynamicCast<ZvString>(ZvObjectPtr<ZvObject>(paths->objectAtIndex(i)));
        if (!addPath(nameOrder, searchColumns, path.get(), addedCount)) {
            result = false;
            break;
        }
    }
    // What was read before a stop is still added; a batch that fails is not.
    if (!storePendingImports(searchColumns, addedCount)) result = false;
    if (delegate_)
        delegate_->endProgress();
    return result;
}

bool ZvPlaylistLibrary::addPath(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path,
                                int32_t* addedCount)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!path || !files)
        return false;
    bool isFolder = false;
    if (!files->fileExistsAtPath(path, &isFolder))
        return true;
    if (isInRecycleBin(path))
        return true;
    if (isFolder)
        return addFolder(nameOrder, searchColumns, path, addedCount);
    return queueFile(nameOrder, searchColumns, path, addedCount);
}

bool ZvPlaylistLibrary::addFolder(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* folder,
                                  int32_t* addedCount)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!folder || !files)
        return false;
    bool isFolder = false;
    if (!files->fileExistsAtPath(folder, &isFolder) || !isFolder)
        return true;
    // The folder's own entries only; subfolders are walked by the recursion below.
    auto names = files->directoryContentsAtPath(folder);
    if (!names)
        return true;
    for (uint32_t i = 0; i < names->count(); ++i) {
        auto* name = static_cast<ZvString*>(names->objectAtIndex(i));
        if (name->length() == 0 || name->characterAtIndex(0) == u'.')
            continue;
        // Joined with "/" and the name kept as listed: on this system "\" belongs to a name.
        auto child = ZvFileManager::pathByJoining(folder, name);
        bool childIsFolder = false;
        if (!files->fileExistsAtPath(child.get(), &childIsFolder)) {
            if (delegate_ && !delegate_->fileProcessed())
                return false;
            continue;
        }
        if (childIsFolder) {
            // A link to a folder could lead the walk in circles.
            if (isInRecycleBin(child.get()) || isLinkToFolder(files, child.get()))
                continue;
            if (!addFolder(nameOrder, searchColumns, child.get(), addedCount))
                return false;
            continue;
        }
        auto extension = child->pathExtension()->lowercaseString();
        if (audioFileExtensions_->indexOfObject(extension.get()) == ZvNotFound) {
            if (delegate_ && !delegate_->fileProcessed())
                return false;
            continue;
        }
        if (!queueFile(nameOrder, searchColumns, child.get(), addedCount)) return false;
    }
    return true;
}

bool ZvPlaylistLibrary::trackExistsAtPath(const ZvString* path)
{
    return ZvRecordcase::trackExistsAtPath(database_.get(), path);
}

bool ZvPlaylistLibrary::readFileForImport(int32_t nameOrder, const ZvString* path, bool* alreadyPresent,
                                          PendingImport& pending)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!path || !files || !database_)
        return false;
    if (isInRecycleBin(path))
        return true;
    // Only a regular file is read: a pipe or a device named like an audio file would block
    // the walk or feed it without end.
    if (!ZvRecordcase::isRegularFile(path)) return true;
    if (trackExistsAtPath(path) || pendingImports_.contains(path)) {
        if (delegate_ && !delegate_->fileProcessed())
            return false;
        if (alreadyPresent)
            *alreadyPresent = true;
        return true;
    }
    auto extension = path->pathExtension()->lowercaseString();
    if (extension->length() == 0 || audioFileExtensions_->indexOfObject(extension.get()) == ZvNotFound)
        return true;

    pending.record = ZvRecordcase::trackRecordForFile(nameOrder, path, pending.tags);
    if (!pending.record) return false;
    if (delegate_ && !delegate_->stepProgress(path)) {
        pending.record = nullptr;
        return false;
    }
    pending.path = ZvString::stringWithString(path);
    return true;
}

bool ZvPlaylistLibrary::writeImport(const ZvArray* searchColumns, const PendingImport& pending)
{
    if (!database_->insertRecord(u"tracks", pending.record.get())) return false;
    auto rowId = database_->lastInsertRowId();
    const int32_t key = rowId ? rowId->intValue() : 0;
    if (pending.tags && !ZvRecordcase::storeTagBeatGrid(database_.get(), key, pending.tags.get())) return false;
    return ZvRecordcase::insertPlaceholderCues(database_.get(), key, kAddedFileCueCount) &&
           ZvRecordcase::insertFreeText(database_.get(), key, searchColumns, pending.path.get(), pending.tags.get());
}

bool ZvPlaylistLibrary::queueFile(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path,
                                  int32_t* addedCount)
{
    PendingImport pending;
    if (!readFileForImport(nameOrder, path, nullptr, pending)) return false;
    if (pending.record) pendingImports_.add(std::move(pending));
    return !pendingImports_.isDue() || storePendingImports(searchColumns, addedCount);
}

bool ZvPlaylistLibrary::storePendingImports(const ZvArray* searchColumns, int32_t* addedCount)
{
    const size_t count = pendingImports_.size();
    auto write = [&](const PendingImport& pending) { return writeImport(searchColumns, pending); };
    // The new tracks and the cleared counts land together.
    auto finish = [&](size_t written) {
        invalidateCounts(int32_t(written));
        return true;
    };
    if (!pendingImports_.commit(database_.get(), write, finish)) return false;
    if (count > 0) invalidateKeyListQuery();
    *addedCount += int32_t(count);
    return true;
}

bool ZvPlaylistLibrary::addFile(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path,
                                bool* alreadyPresent)
{
    PendingImport pending;
    if (!readFileForImport(nameOrder, path, alreadyPresent, pending)) return false;
    if (!pending.record) return true;
    // Inside the caller's transaction when there is one.
    Database::ZvTransaction block(database_.get());
    if (!writeImport(searchColumns, pending)) return block.fail();
    if (!block.commit()) return false;
    invalidateKeyListQuery();
    return true;
}

} // namespace Zelvora::Recordcase
