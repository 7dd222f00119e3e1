// ZvEmptyTrackFields: every field a plug-in reads of a track answers empty, so that a test's
// stand-in track (a library track or a bare readable one) writes only the fields it needs; the
// path and the cue list are left to it.
#pragma once

#include "contract/ZvReadableTrack.h"

namespace Zelvora::PluginTestKit {

template <class Track>
class ZvEmptyTrackFields : public Track
{
public:
    ZvObjectPtr<ZvNumber> key() override { return {}; }
    ZvObjectPtr<ZvString> title() override { return {}; }
    ZvObjectPtr<ZvString> artist() override { return {}; }
    ZvObjectPtr<ZvNumber> bpm() override { return {}; }
    ZvObjectPtr<ZvString> playLength() override { return {}; }
    ZvObjectPtr<ZvNumber> lengthInFrames() override { return {}; }
    ZvObjectPtr<ZvNumber> sampleRate() override { return {}; }
    ZvObjectPtr<ZvNumber> bitRate() override { return {}; }
    ZvObjectPtr<ZvString> kind() override { return {}; }
    ZvObjectPtr<ZvNumber> channels() override { return {}; }
    ZvObjectPtr<ZvString> album() override { return {}; }
    ZvObjectPtr<ZvString> mood() override { return {}; }
    ZvObjectPtr<ZvString> grouping() override { return {}; }
    ZvObjectPtr<ZvString> comment() override { return {}; }
    ZvObjectPtr<ZvString> version() override { return {}; }
    ZvObjectPtr<ZvNumber> year() override { return {}; }
    ZvObjectPtr<ZvString> fileOwner() override { return {}; }
    ZvObjectPtr<ZvString> copyright() override { return {}; }
    ZvObjectPtr<ZvString> publisher() override { return {}; }
    ZvObjectPtr<ZvNumber> rating() override { return {}; }
    ZvObjectPtr<ZvNumber> autoCue() override { return {}; }
    ZvObjectPtr<ZvNumber> trackNumber() override { return {}; }
    ZvObjectPtr<ZvNumber> trackTotal() override { return {}; }
    ZvObjectPtr<ZvString> isrc() override { return {}; }
    ZvObjectPtr<ZvNumber> playCount() override { return {}; }
    ZvObjectPtr<ZvNumber> replayGain() override { return {}; }
    ZvObjectPtr<ZvString> genre() override { return {}; }
};

} // namespace Zelvora::PluginTestKit
