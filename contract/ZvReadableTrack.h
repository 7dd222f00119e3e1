// ZvReadableTrack: what a plug-in reads of a track that the program hands it (a deck's loaded
// track, the library's selection). The library's tracks are of this class; a plug-in recognises
// one by its class record and uses only these operations, as its module has a copy of this
// header and not the library.
#pragma once

#include "contract/ZvReadableCueList.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"

namespace Zelvora {

class ZvReadableTrack : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvReadableTrack", &ZvObject::classRecord};
    // An implementation without a record of its own is known by the interface's.
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // Null without a row table.
    virtual ZvObjectPtr<ZvNumber> key() = 0;
    virtual ZvObjectPtr<ZvString> title() = 0;
    virtual ZvObjectPtr<ZvString> artist() = 0;
    // The folder and the file name joined with "/"; the empty string without a row table.
    virtual ZvObjectPtr<ZvString> path() = 0;
    virtual ZvObjectPtr<ZvNumber> bpm() = 0;
    virtual ZvObjectPtr<ZvString> playLength() = 0;
    // The play length in sample frames; the integer 0 without a sample rate.
    virtual ZvObjectPtr<ZvNumber> lengthInFrames() = 0;
    virtual ZvObjectPtr<ZvNumber> sampleRate() = 0;
    virtual ZvObjectPtr<ZvNumber> bitRate() = 0;
    virtual ZvObjectPtr<ZvString> kind() = 0;
    virtual ZvObjectPtr<ZvNumber> channels() = 0;
    virtual ZvObjectPtr<ZvString> album() = 0;
    virtual ZvObjectPtr<ZvString> mood() = 0;
    virtual ZvObjectPtr<ZvString> grouping() = 0;
    virtual ZvObjectPtr<ZvString> comment() = 0;
    virtual ZvObjectPtr<ZvString> version() = 0;
    virtual ZvObjectPtr<ZvNumber> year() = 0;
    virtual ZvObjectPtr<ZvString> fileOwner() = 0;
    virtual ZvObjectPtr<ZvString> copyright() = 0;
    virtual ZvObjectPtr<ZvString> publisher() = 0;
    virtual ZvObjectPtr<ZvNumber> rating() = 0;
    // The integer part of the stored AutoCue, in milliseconds.
    virtual ZvObjectPtr<ZvNumber> autoCue() = 0;
    virtual ZvObjectPtr<ZvNumber> trackNumber() = 0;
    virtual ZvObjectPtr<ZvNumber> trackTotal() = 0;
    virtual ZvObjectPtr<ZvString> isrc() = 0;
    virtual ZvObjectPtr<ZvNumber> playCount() = 0;
    virtual ZvObjectPtr<ZvNumber> replayGain() = 0;
    virtual ZvObjectPtr<ZvString> genre() = 0;
    // The track's cue list; null when it has none.
    virtual ZvObjectPtr<ZvReadableCueList> readableCues() = 0;

protected:
    ZvReadableTrack() = default;
    ~ZvReadableTrack() override = default;
};

} // namespace Zelvora
