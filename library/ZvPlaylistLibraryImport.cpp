// Adding files and folders to the library: the walk over dropped or chosen paths, and the
// import of one file (its track row, tag beat grid, placeholder cues and free text), all of a
// walk inside one transaction.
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
    database_->execute(u"BEGIN");
    bool result = true;
    for (uint32_t i = 0; i < paths->count(); ++i) {
        auto path = ZvDynamicCast<ZvString>(ZvObjectPtr<ZvObject>(paths->objectAtIndex(i)));
        if (!addPath(nameOrder, searchColumns, path.get(), addedCount)) {
            result = false;
            break;
        }
    }
    // What was added before a stop stays.
    database_->execute(u"END");
    invalidateCounts(*addedCount);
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
    bool alreadyPresent = false;
    if (!addFile(nameOrder, searchColumns, path, &alreadyPresent))
        return false;
    if (!alreadyPresent)
        ++*addedCount;
    return true;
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
            // addFile would refuse every file in a recycle bin yet each would be counted as
            // added; a link to a folder could lead the walk in circles.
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
        bool alreadyPresent = false;
        if (!addFile(nameOrder, searchColumns, child.get(), &alreadyPresent))
            return false;
        if (!alreadyPresent)
            ++*addedCount;
    }
    return true;
}

bool ZvPlaylistLibrary::trackExistsAtPath(const ZvString* path)
{
    return ZvRecordcase::trackExistsAtPath(database_.get(), path);
}

bool ZvPlaylistLibrary::addFile(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path,
                                bool* alreadyPresent)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!path || !files || !database_)
        return false;
    if (isInRecycleBin(path))
        return true;
    bool isFolder = false;
    if (!files->fileExistsAtPath(path, &isFolder) || isFolder)
        return true;
    if (trackExistsAtPath(path)) {
        if (delegate_ && !delegate_->fileProcessed())
            return false;
        if (alreadyPresent)
            *alreadyPresent = true;
        return true;
    }
    auto extension = path->pathExtension()->lowercaseString();
    if (extension->length() == 0 || audioFileExtensions_->indexOfObject(extension.get()) == ZvNotFound)
        return true;

    ZvObjectPtr<Tags::ZvTags> tags;
    auto record = ZvRecordcase::trackRecordForFile(nameOrder, path, tags);
    if (!record)
        return false;
    if (delegate_ && !delegate_->stepProgress(path))
        return false;
    if (!database_->insertRecord(u"tracks", record.get()))
        return false;
    auto rowId = database_->lastInsertRowId();
    const int32_t key = rowId ? rowId->intValue() : 0;
    if (tags)
        ZvRecordcase::storeTagBeatGrid(database_.get(), key, tags.get());
    if (!ZvRecordcase::insertPlaceholderCues(database_.get(), key, kAddedFileCueCount))
        return false;
    ZvRecordcase::insertFreeText(database_.get(), key, searchColumns, path, tags.get());
    invalidateKeyListQuery();
    return true;
}

} // namespace Zelvora::Recordcase
