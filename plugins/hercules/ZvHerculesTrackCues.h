// The auto cue and the first cue starts of a track the program hands over (unit thread).
#pragma once

#include "contract/ZvReadableTrack.h"

#include <cstdint>
#include <vector>

namespace Zelvora::Hercules {

struct ZvTrackCuePoints
{
    double autoCueMilliseconds = 0.0;
    std::vector<int32_t> starts; // cue starts from index 0, at most `limit`
    int32_t count = 0;           // cues in the track's list
};

ZvTrackCuePoints zvReadTrackCuePoints(ZvReadableTrack* track, int32_t limit);

} // namespace Zelvora::Hercules
