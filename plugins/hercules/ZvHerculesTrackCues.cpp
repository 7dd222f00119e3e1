#include "plugins/hercules/ZvHerculesTrackCues.h"

#include "foundation/ZvNumber.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

namespace Zelvora::Hercules {

ZvTrackCuePoints zvReadTrackCuePoints(ZvObject* object, int32_t limit)
{
    ZvTrackCuePoints points;
    auto* track = static_cast<Recordcase::ZvTrack*>(object);
    if (ZvObjectPtr<ZvNumber> autoCue = track->autoCue())
        points.autoCueMilliseconds = autoCue->doubleValue();
    ZvObjectPtr<Recordcase::ZvCues> cues = track->cues();
    points.count = cues ? cues->count() : 0;
    for (int32_t index = 0; index < points.count && index < limit; ++index) {
        ZvObjectPtr<ZvNumber> start = cues->startAt(index);
        points.starts.push_back(start ? start->intValue() : 0);
    }
    return points;
}

} // namespace Zelvora::Hercules
