#include "library/ZvPlaylist.h"

#include "library/ZvTrack.h"

namespace Zelvora::Recordcase {

const CLASSINFO* ZvPlaylist::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvReadableTrack> ZvPlaylist::readableTrackWithKey(int32_t trackKey) { return trackWithKey(trackKey); }

} // namespace Zelvora::Recordcase
