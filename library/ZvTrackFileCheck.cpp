#include "library/ZvTrackFileCheck.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvString.h"

#include <string>

namespace Zelvora::Recordcase {

namespace {

// Folders under which removable drives and shares appear as they are mounted; a missing child
// of one of them is a volume that is not there right now.
bool isMountParent(const std::string& folder)
{
    if (folder == "/media" || folder == "/mnt" || folder == "/run/media")
        return true;
    // /media/<user> and /run/media/<user>
    for (const std::string prefix : {"/media/", "/run/media/"}) {
        if (folder.size() > prefix.size() && folder.compare(0, prefix.size(), prefix) == 0 &&
            folder.find('/', prefix.size()) == std::string::npos)
            return true;
    }
    return false;
}

bool isDirectory(ZvFileManager* files, const ZvString* path)
{
    bool folder = false;
    return files->fileExistsAtPath(path, &folder) && folder;
}

} // namespace

TrackFileState checkTrackFile(const ZvString* path)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!files || !path)
        return TrackFileState::VolumeMissing;
    if (files->isReadableFileAtPath(path))
        return TrackFileState::Present;

    auto folder = path->stringByDeletingLastPathComponent();
    if (folder->length() > 0 && isDirectory(files, folder.get()))
        return TrackFileState::Dead;
    // A relative path (a stored drive letter, say) has no volume we could look at.
    if (path->length() == 0 || path->characterAtIndex(0) != u'/')
        return TrackFileState::VolumeMissing;

    // Up to the nearest folder that exists.
    auto existing = folder;
    while (existing->length() > 1 && !isDirectory(files, existing.get()))
        existing = existing->stringByDeletingLastPathComponent();
    const std::string nearest = ZvFileManager::fileSystemPath(existing.get());
    if (nearest.empty() || nearest == "/")
        return TrackFileState::VolumeMissing; // the top folder itself is gone
    if (isMountParent(nearest))
        return TrackFileState::VolumeMissing; // the drive's mount point is gone
    auto contents = files->directoryContentsAtPath(existing.get());
    if (!contents || contents->count() == 0)
        return TrackFileState::VolumeMissing; // an empty mount point: nothing mounted on it
    return TrackFileState::Dead;
}

} // namespace Zelvora::Recordcase
