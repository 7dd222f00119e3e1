#include "plugins/denon/DenonTrackPaths.h"

#include "foundation/ZvString.h"
#include "foundation/ZvNumber.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <cmath>

#include <cstring>

namespace Zelvora::Denon {

namespace {

// By name: a module's own class records never match the program's.
bool isTrack(const ZvObject* object)
{
    for (const CLASSINFO* record = object ? object->classInfo() : nullptr; record; record = record->superclass) {
        if (record->className && std::strcmp(record->className, Recordcase::ZvTrack::classRecord.className) == 0)
            return true;
    }
    return false;
}

} // namespace

bool denonSameTrack(ZvObject* a, ZvObject* b)
{
    if (!isTrack(a) || !isTrack(b))
        return a == b;
    const ZvObjectPtr<ZvString> first = static_cast<Recordcase::ZvTrack*>(a)->path();
    const ZvObjectPtr<ZvString> second = static_cast<Recordcase::ZvTrack*>(b)->path();
    return first && second && first->length() > 0 && first->isEqualToString(second.get());
}

DenonTrackSummary denonTrackSummary(ZvObject* object, float samplePeriod)
{
    constexpr double kPositionOffset = 8192.0;
    constexpr int32_t kLastHotCue = 6;
    DenonTrackSummary summary;
    if (!object)
        return summary;
    summary.loaded = true;
    if (!isTrack(object))
        return summary;
    auto* track = static_cast<Recordcase::ZvTrack*>(object);
    summary.artist = track->artist();
    summary.title = track->title();
    const ZvObjectPtr<ZvNumber> autoCue = track->autoCue();
    const double milliseconds = autoCue ? autoCue->doubleValue() : 0.0;
    summary.cueReference = int32_t(std::trunc(milliseconds / 1000.0 / double(samplePeriod) + kPositionOffset));
    const ZvObjectPtr<Recordcase::ZvCues> cues = track->cues();
    const int32_t count = cues ? cues->count() : 0;
    for (int32_t i = 1; i < count && i < kLastHotCue; ++i) {
        const ZvObjectPtr<ZvNumber> start = cues->startAt(i);
        summary.hotCuePresent[size_t(i - 1)] = start && start->intValue() != summary.cueReference;
    }
    return summary;
}

} // namespace Zelvora::Denon
