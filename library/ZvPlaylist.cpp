#include "library/ZvPlaylist.h"

#include "library/ZvTrack.h"

#include "foundation/ZvNumber.h"

namespace Zelvora::Recordcase {

const CLASSINFO* ZvPlaylist::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvReadableTrack> ZvPlaylist::readableTrackWithKey(int32_t trackKey)
{
    // The record of a key the library does not hold is an empty one (key 0): no track then.
    ZvObjectPtr<ZvTrack> track = trackWithKey(trackKey);
    ZvObjectPtr<ZvNumber> key = track ? track->key() : nullptr;
    return trackKey != 0 && key && key->intValue() == trackKey ? track : nullptr;
}

} // namespace Zelvora::Recordcase
