/*
 * Makes a track for a key by building a ZvTrackLibrary, and answers readableCues() with the list
 * that cues() returns, so both give the same cues.
 */
#include "library/ZvTrack.h"

#include "library/ZvCues.h"
#include "library/ZvTrackLibrary.h"

namespace Zelvora::Recordcase {

ZvObjectPtr<ZvTrack> ZvTrack::trackWithKey(int64_t key, Database::ZvDatabase* database)
{
    if (!database)
        return nullptr;
    return ZvObjectPtr<ZvTrack>::adopt(ZvTrackLibrary::alloc()->initWithKey(key, database));
}

const CLASSINFO* ZvTrack::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvReadableCueList> ZvTrack::readableCues() { return cues(); }

} // namespace Zelvora::Recordcase
