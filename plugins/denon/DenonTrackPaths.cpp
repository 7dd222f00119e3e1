/*
 * Decides whether two tracks are the same file and reduces a track to a small summary that can
 * travel between threads. denonTrackSummary reads the track, denonAddSummary flattens the result
 * into array items and denonSummaryAt rebuilds it by fixed offsets. Writer and reader agree
 * through item order alone, so a change to one must be made in the other and in
 * kDenonSummaryItems.
 */
#include "plugins/denon/DenonTrackPaths.h"

#include "contract/ZvReadableTrack.h"
#include "foundation/ZvString.h"
#include "foundation/ZvNumber.h"

#include <cmath>

namespace Zelvora::Denon {

namespace {

ZvReadableTrack* asTrack(ZvObject* object)
{
    return object && object->isKindOfClass(&ZvReadableTrack::classRecord) ? static_cast<ZvReadableTrack*>(object)
                                                                          : nullptr;
}

} // namespace

bool denonSameTrack(ZvObject* a, ZvObject* b)
{
    ZvReadableTrack* firstTrack = asTrack(a);
    ZvReadableTrack* secondTrack = asTrack(b);
    // Two nulls therefore compare equal, and a track never equals a non-track.
    if (!firstTrack || !secondTrack)
        return a == b;
    const ZvObjectPtr<ZvString> first = firstTrack->path();
    const ZvObjectPtr<ZvString> second = secondTrack->path();
    // A missing or empty path matches nothing, even when a and b are one object.
    return first && second && first->length() > 0 && first->isEqualToString(second.get());
}

DenonTrackSummary denonTrackSummary(ZvObject* object, float samplePeriod)
{
    constexpr double kPositionOffset = 8192.0;
    constexpr int32_t kLastHotCue = 6;
    DenonTrackSummary summary;
    if (!object)
        return summary;
    // Any non-null object counts as loaded; one that is no track leaves the other fields at their
    // defaults.
    summary.loaded = true;
    ZvReadableTrack* track = asTrack(object);
    if (!track)
        return summary;
    const ZvObjectPtr<ZvString> path = track->path();
    const ZvObjectPtr<ZvString> extension = path ? path->pathExtension() : ZvObjectPtr<ZvString>();
    const auto is = [&extension](const char16_t* wanted) {
        return extension && extension->isEqualToStringIgnoringCase(ZvString::stringWithWideChars(wanted).get());
    };
    summary.wavFile = is(u"wav");
    summary.mp3File = !summary.wavFile && is(u"mp3");
    summary.artist = track->artist();
    summary.title = track->title();
    const ZvObjectPtr<ZvNumber> autoCue = track->autoCue();
    const double milliseconds = autoCue ? autoCue->doubleValue() : 0.0;
    // With no auto cue this is 8192. A cue at 500 ms with a period of 1/44100 s gives about 0.5 *
    // 44100 + 8192 = 30242.
    summary.cueReference = int32_t(std::trunc(milliseconds / 1000.0 / double(samplePeriod) + kPositionOffset));
    const ZvObjectPtr<ZvReadableCueList> cues = track->readableCues();
    const int32_t count = cues ? cues->count() : 0;
    for (int32_t i = 1; i < count && i < kLastHotCue; ++i) {
        // Cue 0 is the auto cue.
        const ZvObjectPtr<ZvNumber> start = cues->startAt(i);
        // Cue i fills slot i - 1, so a list of three cues sets slots 0 and 1 at most. The
        // comparison needs startAt to count in the same frames + 8192 as cueReference.
        summary.hotCuePresent[size_t(i - 1)] = start && start->intValue() != summary.cueReference;
    }
    return summary;
}

void denonAddSummary(ZvMutableArray* array, const DenonTrackSummary& summary)
{
    // Null text goes in as a string object, so its slot stays filled and it comes back non-null.
    const auto text = [](const ZvObjectPtr<ZvString>& value) {
        return value ? ZvObjectPtr<ZvObject>(value.get()) : ZvObjectPtr<ZvObject>(ZvString::string().get());
    };
    array->addObject(ZvNumber::numberWithBool(summary.loaded).get());
    array->addObject(ZvNumber::numberWithBool(summary.wavFile).get());
    array->addObject(ZvNumber::numberWithBool(summary.mp3File).get());
    array->addObject(ZvNumber::numberWithInt(summary.cueReference).get());
    for (bool present : summary.hotCuePresent)
        array->addObject(ZvNumber::numberWithBool(present).get());
    array->addObject(text(summary.artist).get());
    array->addObject(text(summary.title).get());
}

DenonTrackSummary denonSummaryAt(const ZvArray* array, uint32_t first)
{
    DenonTrackSummary summary;
    // Too short an array gives the default, unloaded summary; with first = 2 it needs 13 items.
    if (!array || array->count() < first + kDenonSummaryItems)
        return summary;
    const auto flag = [&](uint32_t index) {
        return static_cast<ZvNumber*>(array->objectAtIndex(first + index))->intValue() != 0;
    };
    summary.loaded = flag(0);
    summary.wavFile = flag(1);
    summary.mp3File = flag(2);
    summary.cueReference = static_cast<ZvNumber*>(array->objectAtIndex(first + 3))->intValue();
    for (uint32_t cue = 0; cue < summary.hotCuePresent.size(); ++cue)
        summary.hotCuePresent[cue] = flag(4 + cue);
    summary.artist = ZvObjectPtr<ZvString>(static_cast<ZvString*>(array->objectAtIndex(first + 9)));
    summary.title = ZvObjectPtr<ZvString>(static_cast<ZvString*>(array->objectAtIndex(first + 10)));
    return summary;
}

} // namespace Zelvora::Denon
