// Whether two tracks the program hands over are the same file, and what a deck shows of its
// track: read through the tracks' read interface.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"

#include <array>

namespace Zelvora::Denon {

// Two tracks are the same when their full paths are; objects that are not tracks only when
// they are one object.
bool denonSameTrack(ZvObject* a, ZvObject* b);

// What a deck shows of its track: artist and title, the auto cue in frames + 8192 and which of
// hot cues 1-5 lie elsewhere.
struct DenonTrackSummary
{
    bool loaded = false;
    // The file's whole extension, ignoring case.
    bool wavFile = false;
    bool mp3File = false;
    ZvObjectPtr<ZvString> artist;
    ZvObjectPtr<ZvString> title;
    int32_t cueReference = 0;
    std::array<bool, 5> hotCuePresent{};
};

// Null or an object that is no track gives an unloaded summary.
DenonTrackSummary denonTrackSummary(ZvObject* track, float samplePeriod);

// The summary as array items, to post it to another thread, and back from item `first` on.
void denonAddSummary(ZvMutableArray* array, const DenonTrackSummary& summary);
DenonTrackSummary denonSummaryAt(const ZvArray* array, uint32_t first);
inline constexpr uint32_t kDenonSummaryItems = 11;

} // namespace Zelvora::Denon
