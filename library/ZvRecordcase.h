// ZvRecordcase: the music library as one object. Opens (or creates) the library file, repairs
// missing tables, built-in lists, trigger and free-text table, and runs the library-wide
// maintenance: free-text rebuild, dead links, compaction, the daily play logs. Created by the
// library controller at start-up and kept for the program's life; its operations run on the
// controller's thread and report progress to the delegate synchronously.
#pragma once

#include "foundation/ZvObject.h"
#include "library/ZvImportBatch.h"
#include "library/ZvRecordcaseDelegate.h"

#include <cstdint>
#include <mutex>

namespace Zelvora {
class ZvArray;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {
class ZvDatabase;
class ZvDatabaseRecord;
struct ZvColumnDescriptor;
struct ZvIndexDescriptor;
} // namespace Zelvora::Database

namespace Zelvora::Tags {
class ZvTags;
} // namespace Zelvora::Tags

namespace Zelvora::Recordcase {

struct ZvScanResult;

// The library file's name in its folder.
inline constexpr char16_t ZvLibraryFileName[] = u"Torvex Library.zvl";

class ZvRecordcase : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvRecordcase", &ZvObject::classRecord};

    static ZvRecordcase* alloc();
    // Opens the library file at the path (creating it when missing) with the delegate (may be
    // null, not retained); null when the file cannot be opened or repaired.
    static ZvObjectPtr<ZvRecordcase> recordcaseWithPath(const ZvString* path, ZvRecordcaseDelegate* delegate);
    ZvRecordcase* initWithPath(const ZvString* path, ZvRecordcaseDelegate* delegate);

    // One ZvSourceLibrary over the library database.
    virtual ZvObjectPtr<ZvArray> sources();
    // {"QuerieName", "QuerieType", "QuerieNameLastPart"} per list-tree entry, by name or by
    // row; null when there is none.
    virtual ZvObjectPtr<ZvArray> queryList(bool sortByName);
    // The names of the static lists; null when there is none.
    virtual ZvObjectPtr<ZvArray> staticListNames();
    virtual ZvObjectPtr<ZvArray> columnNames(const ZvString* table);
    // Declared-type codes (1 integer, 2 real, 3 text or date, 4 blob, 5 other) per column.
    virtual ZvObjectPtr<ZvArray> columnTypes(const ZvString* table);
    // Refills "trackSearch" from the text-search columns of every track.
    virtual void rebuildFreeTextIndex();
    // Keeps the names that are columns of "tracks" (others are dropped: the names end up in
    // SQL) and stores them in "metadata"; takes effect at the next rebuildFreeTextIndex.
    virtual void setTextSearchColumns(const ZvArray* names);
    // The columns as they are now, any thread: the caller holds the array it gets, which no
    // later setting changes.
    virtual ZvObjectPtr<ZvArray> textSearchColumns();
    // Deletes the tracks whose files are gone and answers how many. A track whose top folder
    // or volume is missing (an unplugged drive) is kept and counted in `skipped`.
    virtual int32_t deleteDeadLinks(int32_t* skipped = nullptr);
    virtual bool vacuum();

    // Writes built-in list number `index` as a "queries" row at `row`.
    bool insertDefaultQuery(int32_t index, int32_t row);
    bool reopenDatabase(const ZvString* path);
    // The cached count of "All Tracks", or the real count when that is 0.
    int32_t trackCount();
    // The day's entry under "Daily logs" (added at opening, closed at destruction).
    void openDailyLog();
    void closeDailyLog();

    // The library connection.
    ZvObjectPtr<Database::ZvDatabase> database() const;

    // The local time (a day number with fraction) the daily logs go by; null restores the
    // system clock. For tests that need a given hour.
    using LocalTimeSource = double (*)();
    static void setLocalTimeSource(LocalTimeSource source) noexcept;

    const CLASSINFO* classInfo() const override;

    // ---- Folder import into an empty library (controller's thread, committed in short batches)
    // When "tracks" is empty and the delegate agrees, imports the audio files above 500000
    // bytes of the documents and music folders; true when at least one file was handed on and
    // every batch was written (a failed batch is rolled back whole and ends the import).
    bool addMusicWhenEmpty(int32_t fileNameParseType, const ZvArray* textSearchColumnPositions);
    // One folder of the walk. `goOn`, shared by every level, takes the delegate's answers; false
    // ends the walk. Links to folders are not followed (a link loop cannot trap the walk), and
    // a file already in "tracks" is not handed on again.
    void addMusicFromFolder(int32_t fileNameParseType, const ZvArray* textSearchColumnPositions,
                            const ZvString* folder, bool& goOn);
    // Writes the file's track row, tag beat grid, six placeholder cues and free text in one
    // transaction; false, writing nothing, when a write fails, for a path already in "tracks"
    // and for anything but a regular file.
    bool addTrackFromFile(int32_t fileNameParseType, const ZvArray* textSearchColumnPositions, const ZvString* path);
    // The scanner's store, on the library connection (see ZvScanResult).
    void storeScanResult(const ZvScanResult& result);
    int32_t filesFound() const noexcept { return filesFound_; }
    int32_t tracksAdded() const noexcept { return tracksAdded_; }

    // Steps of a single-file import shared with the playlist model's addFile. Any thread that
    // owns the connection.
    // The new track row (Title, Artist and the other tag columns, PathOnly, Filename, Added) of
    // the file, guessing artist and title from the name (nameOrder 0: "artist - title", 1:
    // "title - artist", other: no guess); `tags` receives the file's tags or null.
    static ZvObjectPtr<Database::ZvDatabaseRecord> trackRecordForFile(int32_t nameOrder, const ZvString* path,
                                                                      ZvObjectPtr<Tags::ZvTags>& tags);
    // Stores the tags' beat grid, when they carry one, and marks the track scanned; false when
    // a write fails.
    static bool storeTagBeatGrid(Database::ZvDatabase* database, int32_t trackKey, Tags::ZvTags* tags);
    // "TempCue", then "Cue 1" .. "Cue <count - 1>", all at 0; false at the first failed insert.
    static bool insertPlaceholderCues(Database::ZvDatabase* database, int32_t trackKey, int32_t count);
    // The track's "trackSearch" row from the columns at the positions (0 Key .. 35 Flags);
    // false when the insert fails.
    static bool insertFreeText(Database::ZvDatabase* database, int32_t trackKey, const ZvArray* positions,
                               const ZvString* path, Tags::ZvTags* tags);
    // Whether the path names a regular file (links followed). An import reads nothing else: a
    // pipe or a device named like an audio file would block it or feed it without end.
    static bool isRegularFile(const ZvString* path);
    // Whether a track's PathOnly and Filename are those of the path.
    static bool trackExistsAtPath(Database::ZvDatabase* database, const ZvString* path);

protected:
    ZvRecordcase();
    ~ZvRecordcase() override;

private:
    // Writes one read file on the caller's transaction; false when a write fails.
    bool writeImportedTrack(const ZvArray* textSearchColumnPositions, const ZvImportBatch::Entry& entry);
    // Commits the import's batch; false (and the import marked failed) when it was rolled back.
    bool commitImportBatch(const ZvArray* textSearchColumnPositions);
    bool createMissingTable(const char16_t* name, const Database::ZvColumnDescriptor* columns,
                            const Database::ZvIndexDescriptor* indexes);
    bool restoreBuiltInLists(bool allTracksMissing);
    void updateProgress(const char16_t* text, int32_t percent);
    static double localNow();
    void replaceTextSearchColumns(ZvObjectPtr<ZvArray> columns);

    ZvObjectPtr<Database::ZvDatabase> database_;
    // Replaced whole (never changed in place) under textSearchColumnsMutex_, read through
    // textSearchColumns().
    ZvObjectPtr<ZvArray> textSearchColumns_;
    mutable std::mutex textSearchColumnsMutex_;
    ZvRecordcaseDelegate* delegate_ = nullptr;
    ZvObjectPtr<ZvString> dailyLogName_;
    ZvObjectPtr<ZvString> dailyLogStart_;
    ZvObjectPtr<ZvString> dailyLogEnd_;
    int32_t filesFound_ = 0;
    int32_t tracksAdded_ = 0;
    ZvObjectPtr<ZvArray> supportedExtensions_;
    ZvImportBatch importBatch_;
    bool importFailed_ = false;
};

} // namespace Zelvora::Recordcase
