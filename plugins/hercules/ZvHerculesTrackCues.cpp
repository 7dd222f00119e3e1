/*
 * Copies a track's auto cue and first cue starts into a plain struct, with 0 for a missing value;
 * the track must not be null.
 */
#include "plugins/hercules/ZvHerculesTrackCues.h"

#include "foundation/ZvNumber.h"

namespace Zelvora::Hercules {

ZvTrackCuePoints zvReadTrackCuePoints(ZvReadableTrack* track, int32_t limit)
{
    ZvTrackCuePoints points;
    if (ZvObjectPtr<ZvNumber> autoCue = track->autoCue())
        points.autoCueMilliseconds = autoCue->doubleValue();
    ZvObjectPtr<ZvReadableCueList> cues = track->readableCues();
    points.count = cues ? cues->count() : 0;
    // count stays the full number: 12 cues with limit 3 give count 12 and three starts.
    for (int32_t index = 0; index < points.count && index < limit; ++index) {
        ZvObjectPtr<ZvNumber> start = cues->startAt(index);
        points.starts.push_back(start ? start->intValue() : 0);
    }
    return points;
}

} // namespace Zelvora::Hercules
