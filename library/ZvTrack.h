// ZvTrack: one track of the library as the decks, the library controller, the track
// information dialog and autoplay see it: the "tracks" row, its beat grid, its play log and
// its cue list. Handed out by the playlist model over the model's connection; lives while
// anyone holds it. No lock of its own: the row snapshot locks itself and the database
// serialises statements.
#pragma once

#include "contract/ZvReadableTrack.h"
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

class ZvTrack : public ZvReadableTrack
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTrack", &ZvReadableTrack::classRecord};

    // A record of the track with that key (its row read once); null without a database.
    static ZvObjectPtr<ZvTrack> trackWithKey(int64_t key, Database::ZvDatabase* database);

    // True while the record holds a row table (the row query ran, even if it found no row).
    virtual bool isValid() = 0;
    virtual ZvObjectPtr<ZvData> beatGrid() = 0;
    // Bit 0: excluded from autoplay.
    virtual ZvObjectPtr<ZvNumber> flags() = 0;
    // Logs one play: play count, last played, an empty play length, a "loglist" row (a
    // track keeps its newest 100). `started` is a local day number with fraction.
    virtual void markPlayed(bool autoplayed, double started, float length) = 0;
    // Replaces the track's beat grid.
    virtual void setBeatGrid(const ZvData* data) = 0;
    // LastPlayed moved on by the minutes, as a date-time text; null when never played.
    virtual ZvObjectPtr<ZvString> lastPlayedPlusMinutes(int32_t minutes) = 0;
    // Runs "<setClause> WHERE tracks.Key=<key>" (an UPDATE of "tracks" without its WHERE)
    // and rewrites the track's free text in the same block; reloads the row after success when
    // asked. False, with nothing written, when either fails.
    virtual bool updateColumns(const ZvString* setClause, bool reload) = 0;
    virtual bool executeSql(const ZvString* sql) = 0;
    // Reads the row again (a failure leaves the record invalid).
    virtual void reload() = 0;
    virtual ZvObjectPtr<ZvCues> cues() = 0;
    // The cue list as plug-ins read it.
    ZvObjectPtr<ZvReadableCueList> readableCues() final;

    const CLASSINFO* classInfo() const override;

protected:
    ZvTrack() = default;
    ~ZvTrack() override = default;
};

} // namespace Zelvora::Recordcase
