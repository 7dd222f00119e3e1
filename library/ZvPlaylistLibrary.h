// ZvPlaylistLibrary: the playlist model over the library database. Made by the playlist source,
// owned by the library controller and driven on the main thread; its key-list worker thread
// (startWorker .. stopWorker) holds a reference to it, so the owner stops the worker first.
//
// One list is selected at a time; its statement is built from the view settings (columns,
// search, filter, sort), counted with the count cache in "queries", and paged in row windows
// while the worker loads the list's keys over a second connection. The threads share only the
// key list and the handed-over keys-only statement (under keyListLock), the requested range and
// worker flags (atomics) and the condition lock. Text from the library file (a Command, a sort
// phrase) runs only as one read-only statement and is filled by placeholder, never used as a
// format; only known "tracks" column names are spliced in as identifiers.
#pragma once

#include "foundation/ZvBuffer.h"
#include "foundation/ZvThreadDelegate.h"
#include "library/ZvImportBatch.h"
#include "library/ZvPlaylist.h"
#include "library/ZvSqlValue.h"
#include "library/ZvTrack.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Zelvora {
class ZvArray;
class ZvIndexSet;
class ZvMutableString;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Threads {
class ZvConditionLock;
class ZvLock;
class ZvThread;
} // namespace Zelvora::Threads

namespace Zelvora::Database {
class ZvDatabase;
class ZvDatabaseRecord;
class ZvTransaction;
class ZvMemoryTable;
class ZvRecordset;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvPlaylistDelegate;
struct ZvScanResult;

// The view state remembered for one list: its sort and its selected row.
struct ZvViewStateEntry
{
    ZvObjectPtr<ZvString> listName;
    int32_t sortColumnIndex = -1;
    ZvObjectPtr<ZvString> sortFieldName;
    ZvObjectPtr<ZvString> selectedKey; // an entry without it is never applied
    ZvObjectPtr<ZvString> selectedSortValue;
    int32_t selectedRowIndex = 0;
    bool descending = false;
};

// Names of the worker's notifications, posted with the model as sender on the worker thread.
inline constexpr char16_t ZvTracksKeyListRequestedComplete[] = u"ZvTracksKeyListRequestedComplete";
inline constexpr char16_t ZvTracksKeyListEntireListComplete[] = u"ZvTracksKeyListEntireListComplete";

class ZvPlaylistLibrary : public ZvPlaylist, public Threads::ZvThreadDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPlaylistLibrary", &ZvPlaylist::classRecord};

    // Position of a display column that is absent.
    static constexpr int32_t ZvNoColumn = 0x7FFFFFFF;

    static ZvPlaylistLibrary* alloc();
    // Opens the model over the library database: a second connection for the worker, the
    // "Logged session" date set to now, the wait list loaded. Answers the model.
    ZvPlaylistLibrary* initWithDatabase(Database::ZvDatabase* database);

    // ---- Playlist operations, main thread, in the order of the playlist interface.

    // The selected list's name; the empty string when none is selected.
    virtual ZvObjectPtr<ZvString> listName();
    // Makes a window of the named list's rows [range.first, range.first + range.count) ready
    // (clamped to the last count), starting a key-list load when the list or its view settings
    // changed; answers the rows the window holds, {0, 0} for none. `reserved` is not used;
    // visibleRows places the first window around a remembered row.
    virtual ZvRowWindow loadRowWindow(ZvRowRequest& range, const ZvString* name, int32_t reserved,
                                      int32_t visibleRows);
    // "<PathOnly>/<Filename>" of a row in the window; null outside it or without those columns.
    virtual ZvObjectPtr<ZvString> pathAtRow(uint32_t row);
    // A cell of the window; the empty string outside it.
    virtual ZvObjectPtr<ZvString> stringAtColumnAndRow(int32_t column, uint32_t row);
    // The track key (or, for a static list without wantTrackKey, the entry key) at an index of
    // the key list; 0 out of range. Safe while the worker appends.
    virtual int32_t keyAtIndex(int32_t index, bool wantTrackKey);
    virtual int32_t waitListKeyAtIndex(int32_t index, bool wantTrackKey);
    // Records the row (and its key and sort texts when it is in the window) as selected.
    virtual void selectRow(uint32_t row);
    // The selected row remembered for the selected list; 0 when none.
    virtual int32_t rememberedSelectedRow();
    // First index of the track key in the key list, or -1.
    virtual int32_t indexOfKey(int32_t trackKey);
    // Schema type code of a display column, -1 outside the columns or for an unknown name.
    virtual int32_t columnTypeAt(int32_t column);
    virtual int32_t waitListColumnTypeAt(int32_t column);
    // Whether the selected list narrows the tracks (a condition, a search or a column filter).
    virtual bool hasCondition();
    // Starts the key-list worker thread (once).
    virtual void startWorker();
    // Aborts a running load, ends the worker and waits for it. Nothing when none runs.
    virtual void stopWorker();
    // The next window request reloads the key list.
    virtual void invalidateKeyListQuery();
    // Number of tracks the selected list shows with its search and filter; counted through
    // the count cache where that is valid.
    virtual int32_t trackCount();
    virtual void setTrackListColumns(const ZvArray* names);
    virtual void setWaitListColumns(const ZvArray* names);
    // Columns the free text is matched against; null or empty: none.
    virtual void setSearchColumns(const ZvArray* names);
    // Reads the text as a filter expression ("Bpm range 120 130") or as free text. With
    // testOnly, only answers whether it is a filter expression; otherwise answers false.
    virtual bool setSearchText(const ZvString* text, bool keepBrowse, bool testOnly);
    // Shows only tracks whose column equals the value; a null value clears the filter.
    virtual void setColumnFilter(const ZvString* column, const ZvString* value);
    // Makes the named list (null: "All Tracks") the selected list.
    virtual void selectList(const ZvString* name);
    // The selected list's condition over "tracks"; null for a list without one.
    virtual ZvObjectPtr<ZvString> whereClause();
    virtual ZvObjectPtr<ZvString> browseColumn();
    virtual void invalidateNeverPlayedCounts();
    virtual void invalidateScannedCounts();
    // Position of a list among its siblings in the list tree; 0 when absent.
    virtual uint32_t indexOfListName(const ZvString* name);
    // Name of the index-th child of the parent (null parent: the top level), or null.
    virtual ZvObjectPtr<ZvString> listNameAt(const ZvString* parent, int32_t index);
    virtual int32_t selectedRow();
    // A "tracks" column name, or a stored ORDER BY phrase holding "."; null or a name shorter
    // than 2 reads the selected list's stored sort.
    virtual void setSortField(const ZvString* name);
    virtual void setSortDescending(bool descending);
    virtual bool sortDescending();
    // The column of the current ORDER BY clause; null in the natural order.
    virtual ZvObjectPtr<ZvString> sortColumnName();
    virtual ZvObjectPtr<ZvTrack> trackWithKey(int32_t trackKey);
    virtual ZvObjectPtr<ZvTrack> waitListTrackAtEntryKey(int32_t entryKey);
    virtual ZvObjectPtr<ZvTrack> trackAtEntryKey(int32_t entryKey);
    virtual int32_t trackKeyForEntryKey(int32_t entryKey);
    virtual int32_t waitListTrackKeyForEntryKey(int32_t entryKey);
    virtual void cancelOperation();
    virtual int32_t waitListCount();
    // The delegate is not retained.
    virtual void setDelegate(ZvPlaylistDelegate* delegate);
    virtual ZvPlaylistDelegate* delegate();
    // True for a NULL cell, and outside the window (for a static list only outside the table).
    virtual bool isCellEmpty(int32_t column, uint32_t row);

    // ---- Internal operations shared with the other list operations of the model.

    // The list statement with the display columns, or with keys only; null while no display
    // columns are set. Main thread.
    ZvObjectPtr<ZvString> buildListQuery(bool keysOnly);
    // "(<Command>)", or null for a list without a Command.
    ZvObjectPtr<ZvString> parenthesizedCommand();
    // Appends the combined condition of the selected group's members.
    void groupCondition(ZvMutableString* out);
    int32_t cachedCount(const ZvString* countSql, const ZvString* listName);
    int32_t cachedWhereCount(const ZvString* listName);
    // After n tracks were added (n < 0: removed): clears the cached counts.
    void invalidateCounts(int32_t n);
    // Adds a "staticlists" row; false when the insert fails.
    bool insertStaticListEntry(int32_t playlistId, int32_t trackKey, int32_t rowPosition);
    // Entry of the key list; the caller passes an index below the entry count.
    ZvKeyListEntry keyAt(uint32_t index);
    // The row callback of a key-list load (context: the model); non-zero aborts the load.
    static int keyListRowCallback(void* model, int columnCount, char** values, char** names);

    // ---- Read-only views of the list state, for the library controller and tests.
    ZvObjectPtr<ZvString> currentListCommand() const { return currentListCommand_; }
    uint32_t currentListType() const { return currentListType_; }
    int32_t currentStaticListId() const { return currentStaticListId_; }
    int32_t currentListRow() const { return currentListRow_; }
    ZvObjectPtr<ZvString> searchCondition() const;
    ZvObjectPtr<ZvString> searchText() const { return searchText_; }
    ZvObjectPtr<ZvString> filterClause() const { return filterClause_; }
    ZvObjectPtr<ZvString> orderByClause() const { return orderByClause_; }
    ZvObjectPtr<ZvString> sortFieldName() const { return sortFieldName_; }
    ZvObjectPtr<ZvString> trackColumns() const;
    ZvObjectPtr<ZvString> waitListColumns() const;
    ZvObjectPtr<ZvString> keyListQuery() const { return keyListQuery_; }
    ZvObjectPtr<ZvString> selectedKey() const { return selectedKey_; }
    ZvObjectPtr<ZvString> selectedSortValue() const { return selectedSortValue_; }
    ZvObjectPtr<ZvString> viewStateListName() const { return viewStateListName_; }
    int32_t sortColumnIndex() const { return sortColumnIndex_; }
    int32_t pathColumnIndex() const { return pathColumnIndex_; }
    int32_t filenameColumnIndex() const { return filenameColumnIndex_; }
    int32_t listTrackCount() const { return listTrackCount_; }
    int32_t playedWithKey() const { return playedWithKey_; }
    uint32_t windowFirst() const { return windowFirst_; }
    uint32_t windowCount() const { return windowCount_; }
    bool cancelRequested() const { return cancelRequested_; }
    bool workerAbortRequested() const { return workerAbort_.load(); }
    const std::vector<ZvViewStateEntry>& viewHistory() const { return viewHistory_; }
    const ZvArray* audioFileExtensions() const { return audioFileExtensions_.get(); }
    // Entries of the key list loaded so far (a copy taken under the lock).
    std::vector<ZvKeyListEntry> keyListSnapshot();
    const std::vector<ZvKeyListEntry>& waitListEntries() const { return waitList_; }

    // ---- ZvThreadDelegate, on the worker thread (retain and release serve both bases).
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    const CLASSINFO* classInfo() const override;

    ZvPlaylistLibrary(const ZvPlaylistLibrary&) = delete;
    ZvPlaylistLibrary& operator=(const ZvPlaylistLibrary&) = delete;

    // ---- Wait list and static playlists, the browse list, M3U export (main thread)

    // Fills the writable static list of that name (a static bit set, the read-only bit clear),
    // making it directly after the selected list when there is none. Append keeps its entries,
    // otherwise they are replaced; null keys with replace only empty the list. False when the
    // user cancelled through the delegate (entries written so far stay) or the new list's
    // row could not be written.
    virtual bool addTracksToStaticList(const ZvString* name, const std::vector<int32_t>* trackKeys, bool append);
    // Deletes entries ("staticlists" keys) of the selected static list, five per statement,
    // posting "ZvProgressMessage"; cancelOperation stops it after the current batch.
    virtual void removeStaticListEntries(const std::vector<int32_t>& entryKeys);
    // Places an entry of the selected static list directly after another; false when nothing
    // was written (-1, the same entry, no static list selected, an entry not in the list).
    virtual bool moveStaticListEntry(int32_t entryKey, int32_t afterEntryKey);
    // Rewrites table "waitlist" from the wait list when it changed: all rows or none.
    virtual void saveWaitList();
    // Wait-list edits change memory only, until saveWaitList. Each appended entry's key is its
    // 1-based position within the argument.
    virtual void appendToWaitList(const std::vector<int32_t>& trackKeys);
    // Removes the entries at the indexes (any order); indexes outside the list and repeats are
    // skipped. Null or empty: nothing.
    virtual void removeWaitListEntriesAt(const std::vector<int32_t>* indexes);
    // Removes the first entry of the track key, if any.
    virtual void removeFromWaitList(int32_t trackKey);
    // Moves the entry at `from` to directly after the entry that was at `to`; false when an
    // index is outside the list or both are equal.
    virtual bool moveWaitListEntry(int32_t from, int32_t to);
    virtual void setWaitListEntries(std::vector<ZvKeyListEntry> entries);
    bool waitListChanged() const { return waitListChanged_; }
    // Bulk operations over every track of the selected list (with its search and filter):
    // empty their LastPlayed, or delete them from the library (posting "ZvProgressMessage",
    // stopped by cancelOperation after a batch of five).
    virtual void clearLastPlayed();
    virtual void deleteListTracks();
    // The second table with the wait list's display columns: a window of the wait list, of
    // the browse list (distinct values of the browse column in the selected list) or, without
    // a browse column, of the played-with list. Null for a window outside the wait list or a
    // statement that fails; browseCount answers 0 then.
    virtual ZvObjectPtr<Database::ZvMemoryTable> waitListRows(ZvRowRequest window);
    virtual ZvObjectPtr<Database::ZvMemoryTable> browseRows(ZvRowRequest window);
    virtual int32_t browseCount();
    // Writes the wait list / the selected list as an extended M3U file (UTF-8, CR LF). False
    // when the file cannot be opened or written whole, or (selected list) it has no tracks.
    virtual bool exportWaitListToM3U(const ZvString* path);
    virtual bool exportListToM3U(const ZvString* path);
    // The table's columns: Artist, Title, PathOnly, Filename, PlayLength. Stores the wait list
    // first. A cancel through the delegate leaves a shorter, well-formed file and answers true.
    bool writeM3U(const ZvString* path, Database::ZvMemoryTable* table);


    // ---- Adding files and folders, scan results (main thread; storeScanResult on the
    //      scanner's thread under its own lock)
    // Walks the paths (files and folders; links to folders inside are not followed; anything
    // but a regular file is skipped unread) and adds each audio file as addFile does. Files are
    // read outside any transaction and committed in short batches (each with the cleared
    // counts), so other connections get the write lock between them; *addedCount grows by one
    // per committed track. True when every path was processed, false when the user cancelled
    // or a batch failed (that batch is rolled back whole, earlier ones stay).
    virtual bool addFiles(int32_t nameOrder, const ZvArray* searchColumns, const ZvArray* paths, int32_t* addedCount);
    // Adds one audio file: its track row, tag beat grid, eleven placeholder cues and free text,
    // in one transaction (the caller's when one is open). True when the walk may go on (added,
    // skipped, or already present: *alreadyPresent set); false when a write failed (nothing of
    // the file stays) or the user cancelled.
    virtual bool addFile(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path, bool* alreadyPresent);
    bool addPath(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path, int32_t* addedCount);
    bool addFolder(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* folder, int32_t* addedCount);

    bool trackExistsAtPath(const ZvString* path);
    // Stores what the scanner measured (see ZvScanResult).
    virtual void storeScanResult(const ZvScanResult& result);
    // The key of the track whose PathOnly "/" Filename is the path; 0 when none.
    virtual int32_t trackKeyForPath(const ZvString* path);
    // {Key, PathOnly, Filename} of the tracks meeting the condition (null: all), joined with
    // "staticlists" while a static list is selected; null when none or the condition is not
    // one read-only condition.
    virtual ZvObjectPtr<Database::ZvRecordset> tracksForScan(const ZvString* condition);
    // The tracks that still need a scan (not scanned, no beat grid) and their count; null
    // when the count is 0.
    virtual ZvObjectPtr<Database::ZvRecordset> unscannedTracks(int32_t* count);

    // ---- List tree edits, moving lists, track deletion and flags, played-together list
    //      (main thread; writes go through `database`)
    // Type of the named list; for null the selected list's type; 0 when there is no such row.
    virtual int32_t typeOfList(const ZvString* name);
    // Inserts a group directly after the selected list; false when the name exists already or
    // the writes fail (then nothing is written, never a shift without its row).
    virtual bool createGroup(const ZvString* name);
    // Updates the named smart list, or inserts it after the selected list, and clears the
    // cached counts of the list and every group above it.
    virtual void saveSmartList(const ZvString* name, const ZvString* condition, const ZvString* sortField,
                               bool descending);
    // Renames a list, or a group with everything below it (exact prefix, depth kept); false
    // when no row has the old name or lies below it.
    virtual bool renameList(const ZvString* oldName, const ZvString* newName);
    // Copies a list's row (and a static list's entries) under a new name after the selected list.
    virtual void duplicateList(const ZvString* sourceName, const ZvString* newName);
    // Only writable lists of the kind go; the rows after them move up.
    virtual void deleteStaticList(const ZvString* name);
    virtual void deleteSmartList(const ZvString* name);
    // Deletes the group and every list and group below it; false when its members cannot be read.
    virtual bool deleteGroup(const ZvString* group);
    // Moves the selected list with its subtree into a group (null: the top level): position
    // < 1 first, otherwise after the position-th member's subtree. One transaction; false when
    // refused or nothing changed.
    virtual bool moveList(const ZvString* group, int32_t position);
    // Deletes the tracks (five per statement, one transaction with the cleared counts,
    // "ZvProgressMessage" after each batch, cancelOperation stops after a batch); false for a
    // null or empty set, and when a statement fails (then nothing is deleted).
    virtual bool deleteTracks(const ZvIndexSet* trackKeys);
    virtual void setScanned(int32_t trackKey);
    virtual bool isExcludedFromAutoplay(int32_t trackKey);
    // Sets or clears bit 0 of tracks.Flags for the keys; nothing for null.
    virtual void setExcludedFromAutoplay(const std::vector<int32_t>* trackKeys, bool excluded);
    // Forgets every play and the daily logs of earlier days, in one transaction.
    virtual void clearPlayLog();
    // Builds the list of tracks played while the track ended (-1 clears it).
    virtual void setPlayedWithTrack(int32_t trackKey);
    // The selected list's keys as a recordset, with "[%d of <count>]" and the count; null
    // (text and count untouched) when the list has no rows.
    virtual ZvObjectPtr<Database::ZvRecordset> currentListRecordset(ZvObjectPtr<ZvString>& positionText,
                                                                    int32_t& count);
    virtual int32_t allTracksCount();
    ZvObjectPtr<ZvString> playedWithSql() const;
    int32_t playedWithCount() const { return playedWithCount_; }

protected:
    ZvPlaylistLibrary();
    ~ZvPlaylistLibrary() override;

private:
    // Statements: every read that may carry stored SQL runs through readTable (one read-only
    // statement); outside values (names, texts, numbers) are bound, never written into SQL.
    using PendingImport = ZvImportBatch::Entry;
    // Reads the file's track row and tags into `pending` (record left null for a file that is
    // skipped or already present); false when the walk must stop (cancel, unreadable record).
    bool readFileForImport(int32_t nameOrder, const ZvString* path, bool* alreadyPresent, PendingImport& pending);
    // Writes a read file's rows on the caller's transaction; false when a write fails.
    bool writeImport(const ZvArray* searchColumns, const PendingImport& pending);
    // Reads the file into the walk's batch, committing the batch once it is due.
    bool queueFile(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path, int32_t* addedCount);
    ZvObjectPtr<Database::ZvMemoryTable> readTable(const ZvString* sql, const Database::ZvSqlValues& values = {});
    ZvObjectPtr<Database::ZvMemoryTable> readTable(const char16_t* sql, const Database::ZvSqlValues& values);
    static ZvObjectPtr<Database::ZvMemoryTable> readStored(Database::ZvDatabase* database, const ZvString* sql,
                                                           const Database::ZvSqlValues& values = {});
    int32_t countOf(const ZvString* sql, const Database::ZvSqlValues& values = {});
    int32_t countOf(const char16_t* sql, const Database::ZvSqlValues& values);
    // Clears the cached counts of the named list and of every group above it, inside the block.
    static bool clearListCounts(Database::ZvTransaction& block, const ZvString* name);
    // Commits what the walk of addFiles has read so far in one short transaction (track rows,
    // beat grids, cues, free text and the cleared "All Tracks" count together); false, with the
    // batch rolled back, when a write fails.
    bool storePendingImports(const ZvArray* searchColumns, int32_t* addedCount);
    void stampLoggedSession();
    void loadWaitList();
    ZvObjectPtr<ZvString> keyText();
    bool applyViewState(const ZvString* name, int32_t visibleRows);
    void saveViewState();
    void startKeyListLoad();
    void setColumns(const ZvArray* names, ZvObjectPtr<ZvMutableString>& columns, ZvBuffer<int>& types);
    bool isTrackTableColumn(const ZvString* word);
    // Appends one loaded key; answers the abort request.
    bool appendKeyListEntry(int32_t trackKey, int32_t entryKey);
    void runKeyListLoad();
    void postNotification(const char16_t* name);
    bool inWindow(uint32_t row) const { return row >= windowFirst_ && row - windowFirst_ < windowCount_; }
    int32_t columnCount() const { return int32_t(trackColumnTypes_.count()); }

    // State, in declaration order; every object is owned through its pointer.
    ZvObjectPtr<ZvMutableString> trackColumns_;
    ZvObjectPtr<ZvMutableString> searchTemplate_;
    ZvObjectPtr<ZvMutableString> searchCondition_;
    ZvObjectPtr<ZvString> filterClause_;
    ZvObjectPtr<ZvString> orderByClause_;
    ZvObjectPtr<ZvString> currentListCommand_;
    ZvObjectPtr<ZvString> browseColumn_;
    ZvObjectPtr<Database::ZvMemoryTable> window_;
    uint32_t windowFirst_ = 0;
    uint32_t windowCount_ = 0;
    int32_t sortColumnIndex_ = -1;
    ZvObjectPtr<ZvString> sortFieldName_;
    ZvObjectPtr<ZvString> selectedSortValue_;
    bool descending_ = false;
    int32_t currentListRow_ = 0;
    ZvObjectPtr<ZvString> viewStateListName_;
    ZvObjectPtr<ZvString> selectedKey_;
    ZvObjectPtr<ZvString> searchText_;
    int32_t selectedRowIndex_ = 0;
    int32_t listTrackCount_ = 0;
    bool cancelRequested_ = false;
    int32_t pathColumnIndex_ = -1;
    int32_t filenameColumnIndex_ = -1;
    ZvObjectPtr<ZvString> currentListName_;
    std::vector<ZvViewStateEntry> viewHistory_;
    uint32_t currentListType_ = 0;
    int32_t currentStaticListId_ = 0;
    int32_t playedWithKey_ = -1;
    ZvObjectPtr<ZvMutableString> playedWithSql_;
    ZvObjectPtr<ZvMutableString> waitListColumns_;
    int32_t playedWithCount_ = 0;
    ZvObjectPtr<Database::ZvDatabase> database_;
    ZvObjectPtr<Database::ZvDatabase> workerDatabase_; // used by the worker thread only
    ZvPlaylistDelegate* delegate_ = nullptr;          // not retained
    ZvObjectPtr<ZvArray> audioFileExtensions_;
    ZvObjectPtr<ZvArray> trackTableColumns_;
    ZvBuffer<int> trackColumnTypes_;
    ZvBuffer<int> waitListColumnTypes_;
    ZvObjectPtr<Threads::ZvThread> workerThread_;     // under keyListLock_
    std::atomic<bool> workerRunning_{false};
    ZvObjectPtr<Threads::ZvConditionLock> workerCondition_;
    ZvObjectPtr<ZvString> keyListQuery_;
    std::atomic<bool> workerBusy_{false};
    std::atomic<bool> workerAbort_{false};
    std::vector<ZvKeyListEntry> keyList_;             // under keyListLock_
    std::vector<ZvKeyListEntry> waitList_;
    bool waitListChanged_ = false;
    ZvObjectPtr<Threads::ZvLock> keyListLock_;
    std::atomic<int32_t> requestedFirst_{0};
    std::atomic<int32_t> requestedCount_{0};
    // The keys-only statement of the load the worker is asked to run, built on the main
    // thread and handed over under keyListLock_, with whether the list is static.
    ZvObjectPtr<ZvString> pendingKeyListSql_;
    bool pendingStaticList_ = false;
    bool workerStaticList_ = false; // the running load's kind; worker thread only
    // The walk of addFiles: files read since the last commit.
    ZvImportBatch pendingImports_;

    // ---- Wait list and static playlists, the browse list, M3U export: helpers (main thread)
    // "ZvProgressMessage" with {"TrackIdx": done, "TotNumTracks": total}; without user
    // information (the end of an operation) when `ending`.
    void postEditProgress(uint32_t done, uint32_t total, bool ending);
    // The selected list's keys (track key in the last column), read as one stored statement;
    // null when there is no statement or it fails.
    ZvObjectPtr<Database::ZvMemoryTable> selectedListKeys();
    // "<head>?1,?2,...,?count)": a statement over a batch of keys, bound by the caller.
    static ZvObjectPtr<ZvString> keyBatchStatement(const char16_t* head, size_t count);
    // The browse list's statement (its count statement when `counting`); null without one.
    ZvObjectPtr<ZvString> browseStatement(bool counting, ZvRowRequest window);
};

} // namespace Zelvora::Recordcase
