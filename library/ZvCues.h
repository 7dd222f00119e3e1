// ZvCues: the named cue points of one track (positions in sample frames, with a length for
// loops and a type). Made by the track record when it opens a track and held by the deck
// controller while the track is loaded; edits stay in memory until save (or destruction).
// The list locks itself, so a deck controller and the interface thread may share it.
// Positions and lengths are frames at the list's frame rate, the rate the decks run at; the
// library keeps them at one fixed rate, so a cue keeps its time in the track at any rate.
#pragma once

#include "contract/ZvReadableCueList.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {
class ZvArray;
class ZvNumber;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {
class ZvDatabase;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvCues : public ZvReadableCueList
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvCues", &ZvReadableCueList::classRecord};

    // The cue list of the track, loaded from the database; null without a database.
    static ZvObjectPtr<ZvCues> cuesForTrack(int64_t trackKey, Database::ZvDatabase* database);

    // Index -1 means the selected cue; an index outside the list gives 0, the empty string or
    // no change. The read operations come from ZvReadableCueList.
    virtual ZvObjectPtr<ZvNumber> storedKeyAt(int32_t index) = 0;
    virtual ZvObjectPtr<ZvNumber> trackKey() = 0;
    virtual ZvObjectPtr<ZvNumber> storedStartAt(int32_t index) = 0;
    virtual bool moveCue(int32_t from, int32_t to) = 0;
    virtual void setName(const ZvString* name, int32_t index) = 0;
    virtual void setStart(const ZvNumber* value, int32_t index) = 0;
    virtual void setLength(const ZvNumber* value, int32_t index) = 0;
    virtual void setType(const ZvNumber* value, int32_t index) = 0;
    // Puts the cue where a load places it (the automatic cue point, or a half beat at it; a
    // null length keeps the length). The cue reads there from now on, but no DJ chose the
    // place: the library keeps what it held for the cue until a setStart.
    virtual void placeAtLoad(const ZvNumber* start, const ZvNumber* length, int32_t index) = 0;
    // True while the cue stands where the program put it: unset in the library (it follows
    // the automatic cue point) or placed by a load since; false once setStart placed it.
    virtual bool followsAutoCue(int32_t index) = 0;
    virtual void addCue(int32_t type, const ZvString* name, int32_t start, int32_t length) = 0;
    virtual bool removeCue(int32_t index) = 0;
    virtual void select(int32_t index) = 0;
    virtual int32_t selectedIndex() = 0;
    // Every name in order; null when no cue is selected.
    virtual ZvObjectPtr<ZvArray> names() = 0;
    virtual void save() = 0;

    // The rate the list gives and takes positions at from now on (0: the default rate). A
    // list that keeps no positions of its own has nothing to convert.
    virtual void setFrameRate(uint32_t rate) { (void)rate; }
    // The rate of lists that were given none: the rate the decks run at (44100 until a deck
    // says otherwise). Any thread.
    static void setDefaultFrameRate(uint32_t rate);
    static uint32_t defaultFrameRate();

    const CLASSINFO* classInfo() const override;

protected:
    ZvCues() = default;
    ~ZvCues() override = default;
};

} // namespace Zelvora::Recordcase
