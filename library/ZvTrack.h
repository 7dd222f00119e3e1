// ZvTrack: one track of the library as the decks, the library controller, the track
// information dialog and autoplay see it: the "tracks" row, its beat grid, its play log and
// its cue list. Handed out by the playlist model over the model's connection; lives while
// anyone holds it. No lock of its own: the row snapshot locks itself and the database
// serialises statements.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {
class ZvData;
class ZvNumber;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {
class ZvDatabase;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvCues;

class ZvTrack : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTrack", &ZvObject::classRecord};

    // A record of the track with that key (its row read once); null without a database.
    static ZvObjectPtr<ZvTrack> trackWithKey(int64_t key, Database::ZvDatabase* database);

    // True while the record holds a row table (the row query ran, even if it found no row).
    virtual bool isValid() = 0;
    // Null without a row table.
    virtual ZvObjectPtr<ZvNumber> key() = 0;
    virtual ZvObjectPtr<ZvString> title() = 0;
    virtual ZvObjectPtr<ZvString> artist() = 0;
    // The folder and the file name joined with "/"; the empty string without a row table.
    virtual ZvObjectPtr<ZvString> path() = 0;
    virtual ZvObjectPtr<ZvData> beatGrid() = 0;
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
    // The integer part of the stored AutoCue.
    virtual ZvObjectPtr<ZvNumber> autoCue() = 0;
    virtual ZvObjectPtr<ZvNumber> trackNumber() = 0;
    virtual ZvObjectPtr<ZvNumber> trackTotal() = 0;
    virtual ZvObjectPtr<ZvString> isrc() = 0;
    // Bit 0: excluded from autoplay.
    virtual ZvObjectPtr<ZvNumber> flags() = 0;
    virtual ZvObjectPtr<ZvNumber> playCount() = 0;
    // Logs one play: play count, last played, an empty play length, a "loglist" row (a
    // track keeps its newest 100). `started` is a local day number with fraction.
    virtual void markPlayed(bool autoplayed, double started, float length) = 0;
    // Replaces the track's beat grid.
    virtual void setBeatGrid(const ZvData* data) = 0;
    virtual ZvObjectPtr<ZvNumber> replayGain() = 0;
    virtual ZvObjectPtr<ZvString> genre() = 0;
    // LastPlayed moved on by the minutes, as a date-time text; null when never played.
    virtual ZvObjectPtr<ZvString> lastPlayedPlusMinutes(int32_t minutes) = 0;
    // Runs "<setClause> WHERE tracks.Key=<key>" (an UPDATE of "tracks" without its WHERE);
    // reloads the row after success when asked.
    virtual bool updateColumns(const ZvString* setClause, bool reload) = 0;
    virtual bool executeSql(const ZvString* sql) = 0;
    // Reads the row again (a failure leaves the record invalid).
    virtual void reload() = 0;
    virtual ZvObjectPtr<ZvCues> cues() = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvTrack() = default;
    ~ZvTrack() override = default;
};

} // namespace Zelvora::Recordcase
