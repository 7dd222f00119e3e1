/*
 * Supplies the player with plain functions that turn an untyped track object into its beat grid,
 * tempo and length. Each one checks the class through asTrack() first and answers with a null grid
 * or zero when there is nothing to read. install() hands the player the address of one shared
 * table, and uninstall() hands it null.
 */
#include "app/ZvDeckTrackReader.h"

#include "audio/engine/ZvAudioUnitPlayer.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "library/ZvTrack.h"

namespace ZvDeckTrackReader {

namespace {

using Zelvora::ZvObject;
using Zelvora::ZvObjectPtr;
using Zelvora::Recordcase::ZvTrack;

// Only library tracks are read; anything else counts as a track with nothing known.
ZvTrack* asTrack(ZvObject* object) noexcept
{
    if (!object || !object->isKindOfClass(&ZvTrack::classRecord))
        return nullptr;
    return static_cast<ZvTrack*>(object);
}

ZvObjectPtr<Zelvora::ZvData> beatGrid(ZvObject* object)
{
    ZvTrack* track = asTrack(object);
    return track ? track->beatGrid() : ZvObjectPtr<Zelvora::ZvData>();
}

float bpm(ZvObject* object)
{
    ZvTrack* track = asTrack(object);
    if (!track)
        return 0.0f;
    ZvObjectPtr<Zelvora::ZvNumber> value = track->bpm();
    return value ? value->floatValue() : 0.0f;
}

int32_t lengthInFrames(ZvObject* object)
{
    ZvTrack* track = asTrack(object);
    if (!track)
        return 0;
    ZvObjectPtr<Zelvora::ZvNumber> value = track->lengthInFrames();
    return value ? value->intValue() : 0;
}

// Filled by position, so the order must match the members of TrackReader. Static storage keeps the
// address valid after install() returns.
const Zelvora::AudioUnit::ZvAudioUnitPlayer::TrackReader kReader{&beatGrid, &bpm, &lengthInFrames};

} // namespace

void install() noexcept { Zelvora::AudioUnit::ZvAudioUnitPlayer::setTrackReader(&kReader); }

void uninstall() noexcept { Zelvora::AudioUnit::ZvAudioUnitPlayer::setTrackReader(nullptr); }

} // namespace ZvDeckTrackReader
