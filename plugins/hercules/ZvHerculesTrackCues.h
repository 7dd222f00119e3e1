// The auto cue and the first cue starts of a track the program hands over (unit thread). Kept in
// a file of its own: the track and cue classes are the program's, and a sanitized build must not
// ask for their type information, which only the program's library carries.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>
#include <vector>

namespace Zelvora::Hercules {

struct ZvTrackCuePoints
{
    double autoCueMilliseconds = 0.0;
    std::vector<int32_t> starts; // cue starts from index 0, at most `limit`
    int32_t count = 0;           // cues in the track's list
};

// `track` must be a track (the caller checked its class).
ZvTrackCuePoints zvReadTrackCuePoints(ZvObject* track, int32_t limit);

} // namespace Zelvora::Hercules
