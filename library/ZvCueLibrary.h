// ZvCueLibrary: ZvCues over the library's "cues" table. Loads the track's rows once; save
// updates changed rows by key, or rewrites all of the track's rows (inside a savepoint, so a
// failed insert leaves the stored cues as they were) after a structural change. Every
// operation but trackKey and selectedIndex takes the list's own lock.
// The table holds Start and Length in frames at storedFrameRate, whatever the decks run at
// (the rate libraries have always been written at); the list converts on load and save only,
// so a cue nobody moved is written back as it was read.
#pragma once

#include "foundation/ZvLock.h"
#include "library/ZvCues.h"

#include <atomic>
#include <vector>

namespace Zelvora::Database {
class ZvMemoryTable;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvCueLibrary : public ZvCues
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvCueLibrary", &ZvCues::classRecord};

    // Added to a cue placed at the auto-cue point (and to one placed at 0 without it): the
    // player's lead-in, the same number of frames at every rate.
    static constexpr int32_t autoCueOffsetFrames = 8192;
    // The rate of the positions in the table. A stored Start of 0 stays 0 at every rate: it
    // marks a cue that follows the auto-cue point.
    static constexpr uint32_t storedFrameRate = 44100;

    static ZvCueLibrary* alloc();
    // Loads the track's cues; null (released) without a database.
    ZvCueLibrary* initWithTrackKey(int64_t trackKey, Database::ZvDatabase* database);

    ZvObjectPtr<ZvNumber> storedKeyAt(int32_t index) override;
    ZvObjectPtr<ZvNumber> trackKey() override;
    ZvObjectPtr<ZvString> nameAt(int32_t index) override;
    ZvObjectPtr<ZvNumber> startAt(int32_t index) override;
    ZvObjectPtr<ZvNumber> storedStartAt(int32_t index) override;
    bool moveCue(int32_t from, int32_t to) override;
    ZvObjectPtr<ZvNumber> lengthAt(int32_t index) override;
    ZvObjectPtr<ZvNumber> typeAt(int32_t index) override;
    void setName(const ZvString* name, int32_t index) override;
    // Also moves the stored start, so the move survives a rewrite.
    void setStart(const ZvNumber* value, int32_t index) override;
    void setLength(const ZvNumber* value, int32_t index) override;
    void setType(const ZvNumber* value, int32_t index) override;
    void placeAtLoad(const ZvNumber* start, const ZvNumber* length, int32_t index) override;
    bool followsAutoCue(int32_t index) override;
    int32_t count() override;
    void addCue(int32_t type, const ZvString* name, int32_t start, int32_t length) override;
    bool removeCue(int32_t index) override;
    void select(int32_t index) override;
    int32_t selectedIndex() override;
    ZvObjectPtr<ZvArray> names() override;
    void save() override;
    void setFrameRate(uint32_t rate) override;

    // The track's auto-cue position in frames at the list's rate (0 without one).
    float autoCueFrames();
    // The rate positions are given at now.
    uint32_t frameRate();

    const CLASSINFO* classInfo() const override;

protected:
    ZvCueLibrary();
    ~ZvCueLibrary() override;

private:
    struct Cue
    {
        int64_t key = 0; // cues.Key; 0 while the cue has no row
        bool dirty = true;
        int32_t type = 0;
        ZvObjectPtr<ZvString> name;
        // At the list's rate.
        int32_t start = 0;
        int32_t length = 0;
        int32_t storedStart = 0;
        // At storedFrameRate: what save writes, kept so that rate changes do not round twice.
        int32_t keptStart = 0;
        int32_t keptLength = 0;
        int32_t keptStoredStart = 0;
        // Placed at the auto-cue point, by the library (stored unset) or by a load, not by the
        // DJ: a rate change places it there again, to the frame, and save writes the stored
        // start, never the auto-cue point.
        bool atAutoCue = false;
    };

    // The cue an index names (-1: the selection), or null; its positions at the current rate.
    Cue* cueAt(int32_t index);
    // Brings the positions to the rate the list should give them at now.
    void followRateLocked();
    void setStartLocked(Cue& cue, int32_t start);
    void setLengthLocked(Cue& cue, int32_t length);
    int32_t autoCueStartLocked() const;
    bool rewriteAll();
    // With the lock held: the list must be written whole / something is to be stored.
    bool needsRewrite() const;
    bool hasUnsavedChanges() const;
    void saveLocked();

    ZvObjectPtr<Database::ZvDatabase> database_;
    ZvObjectPtr<Database::ZvMemoryTable> loadedRows_;
    ZvObjectPtr<Threads::ZvLock> lock_;
    std::vector<Cue> cues_;
    std::atomic<int32_t> selectedIndex_{-1};
    int64_t trackKey_ = 0;
    double autoCueMilliseconds_ = 0.0;
    float autoCueFrames_ = 0.0f;
    // Set by setFrameRate (0: the default rate); the positions are at presentedRate_.
    uint32_t frameRate_ = 0;
    uint32_t presentedRate_ = storedFrameRate;
    bool structureChanged_ = false;
    // How many rows the table holds for the track as far as this list knows: the loaded rows,
    // then the rows of the last rewrite.
    int32_t storedCount_ = 0;
};

} // namespace Zelvora::Recordcase
