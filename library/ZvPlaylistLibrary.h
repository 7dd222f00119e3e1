// ZvPlaylistLibrary: the playlist model over the library database. Made by the playlist source,
// owned by the library controller and driven on the main thread; its key-list worker thread
// (startWorker .. stopWorker) holds a reference to it, so the owner stops the worker first.
//
// One list is selected at a time; its statement is built from the view settings (columns,
// search, filter, sort), counted with the count cache in "queries", and paged in row windows
// while the worker loads the list's keys over a second connection. The threads share only the
// key list and the handed-over keys-only statement with its search values (under keyListLock),
// the requested range and worker flags (atomics) and the condition lock. Text from the library
// file (a Command, a sort phrase) runs only as one read-only statement and is filled by
// placeholder, never used as a format; only known "tracks" column names are spliced in as
// identifiers, and what the user searches for is bound as parameters.
#pragma once

#include "foundation/ZvBuffer.h"
#include "foundation/ZvThreadDelegate.h"
#include "library/ZvImportBatch.h"
#include "library/ZvPlaylist.h"
#include "library/ZvSqlValue.h"
#include "library/ZvTrack.h"

#include <atomic>
#include <cstdint>
#include <optional>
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

    // ---- ZvPlaylist, in the order of the interface (described there).
    ZvObjectPtr<ZvString> listName() override;
    bool addFiles(int32_t nameOrder, const ZvArray* searchColumns, const ZvArray* paths, int32_t* addedCount) override;
    bool deleteTracks(const ZvIndexSet* trackKeys) override;
    ZvRowWindow loadRowWindow(ZvRowRequest& range, const ZvString* name, int32_t reserved,
                              int32_t visibleRows) override;
    ZvObjectPtr<ZvString> pathAtRow(uint32_t row) override;
    ZvObjectPtr<ZvString> stringAtColumnAndRow(int32_t column, uint32_t row) override;
    int32_t keyAtIndex(int32_t index, bool wantTrackKey) override;
    int32_t waitListKeyAtIndex(int32_t index, bool wantTrackKey) override;
    void selectRow(uint32_t row) override;
    int32_t rememberedSelectedRow() override;
    bool exportListToM3U(const ZvString* path) override;
    bool exportWaitListToM3U(const ZvString* path) override;
    int32_t trackKeyForPath(const ZvString* path) override;
    int32_t indexOfKey(int32_t trackKey) override;
    int32_t columnTypeAt(int32_t column) override;
    int32_t waitListColumnTypeAt(int32_t column) override;
    ZvObjectPtr<Database::ZvMemoryTable> waitListRows(ZvRowRequest window) override;
    ZvObjectPtr<Database::ZvMemoryTable> browseRows(ZvRowRequest window) override;
    void setPlayedWithTrack(int32_t trackKey) override;
    ZvObjectPtr<Database::ZvRecordset> unscannedTracks(int32_t* count) override;
    ZvObjectPtr<Database::ZvRecordset> tracksForScan(const ZvString* condition) override;
    int32_t allTracksCount() override;
    bool hasCondition() override;
    void startWorker() override;
    void stopWorker() override;
    void invalidateKeyListQuery() override;
    ZvObjectPtr<Database::ZvRecordset> currentListRecordset(ZvObjectPtr<ZvString>& positionText,
                                                            int32_t& count) override;
    int32_t trackCount() override;
    void setTrackListColumns(const ZvArray* names) override;
    void setWaitListColumns(const ZvArray* names) override;
    void setSearchColumns(const ZvArray* names) override;
    bool setSearchText(const ZvString* text, bool keepBrowse, bool testOnly) override;
    void setColumnFilter(const ZvString* column, const ZvString* value) override;
    void selectList(const ZvString* name) override;
    ZvObjectPtr<ZvString> whereClause() override;
    ZvObjectPtr<ZvString> browseColumn() override;
    void invalidateNeverPlayedCounts() override;
    void invalidateScannedCounts() override;
    void setScanned(int32_t trackKey) override;
    int32_t typeOfList(const ZvString* name) override;
    uint32_t indexOfListName(const ZvString* name) override;
    ZvObjectPtr<ZvString> listNameAt(const ZvString* parent, int32_t index) override;
    int32_t selectedRow() override;
    void saveSmartList(const ZvString* name, const ZvString* condition, const ZvString* sortField,
                       bool descending) override;
    void storeScanResult(const ZvScanResult& result) override;
    void clearPlayLog() override;
    void clearLastPlayed() override;
    bool addTracksToStaticList(const ZvString* name, const std::vector<int32_t>* trackKeys, bool append) override;
    bool createGroup(const ZvString* name) override;
    bool deleteGroup(const ZvString* group) override;
    void removeStaticListEntries(const std::vector<int32_t>& entryKeys) override;
    bool moveStaticListEntry(int32_t entryKey, int32_t afterEntryKey) override;
    bool moveList(const ZvString* group, int32_t position) override;
    bool isExcludedFromAutoplay(int32_t trackKey) override;
    void setExcludedFromAutoplay(const std::vector<int32_t>* trackKeys, bool excluded) override;
    void deleteStaticList(const ZvString* name) override;
    void deleteSmartList(const ZvString* name) override;
    void duplicateList(const ZvString* sourceName, const ZvString* newName) override;
    bool renameList(const ZvString* oldName, const ZvString* newName) override;
    void setSortField(const ZvString* name) override;
    void setSortDescending(bool descending) override;
    bool sortDescending() override;
    ZvObjectPtr<ZvString> sortColumnName() override;
    ZvObjectPtr<ZvTrack> trackWithKey(int32_t trackKey) override;
    ZvObjectPtr<ZvTrack> waitListTrackAtEntryKey(int32_t entryKey) override;
    ZvObjectPtr<ZvTrack> trackAtEntryKey(int32_t entryKey) override;
    int32_t trackKeyForEntryKey(int32_t entryKey) override;
    int32_t waitListTrackKeyForEntryKey(int32_t entryKey) override;
    void appendToWaitList(const std::vector<int32_t>& trackKeys) override;
    void deleteListTracks() override;
    void cancelOperation() override;
    void removeWaitListEntriesAt(const std::vector<int32_t>* indexes) override;
    void removeFromWaitList(int32_t trackKey) override;
    bool moveWaitListEntry(int32_t from, int32_t to) override;
    int32_t waitListCount() override;
    int32_t browseCount() override;
    void saveWaitList() override;
    void setDelegate(ZvPlaylistDelegate* delegate) override;
    ZvPlaylistDelegate* delegate() override;
    bool addFile(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path, bool* alreadyPresent) override;
    std::vector<ZvKeyListEntry> waitListEntries() override { return waitList_; }
    void setWaitListEntries(std::vector<ZvKeyListEntry> entries) override;

    // The model's own operation after the interface: true for a NULL cell, and outside the
    // window (for a static list only outside the table).
    virtual bool isCellEmpty(int32_t column, uint32_t row);

    // ---- Internal operations shared with the other list operations of the model.

    // The list statement with the display columns, or with keys only; null while no display
    // columns are set. Without the text search it is the same list unsearched: only for
    // statements already restricted to keys of the searched list. Main thread.
    ZvObjectPtr<ZvString> buildListQuery(bool keysOnly, bool withTextSearch = true);
    // "(<Command>)", or null for a list without a Command.
    ZvObjectPtr<ZvString> parenthesizedCommand();
    // The values of the named parameters of the statements built from the view settings (the
    // search's, the column filter's, the played-with end times), which every one of them
    // needs bound; null when there are none. A new record on every call.
    ZvObjectPtr<Database::ZvDatabaseRecord> listParameters() const;
    // Names of the bound values besides the search's: the column filter's, and the played-with
    // end times' (numbered from 1).
    static constexpr char16_t columnFilterParameter[] = u"zvColumnFilter";
    static constexpr char16_t playedEndParameter[] = u"zvPlayedEnd";
    // The free-text table's query for typed text; null when no word of it holds a token.
    static ZvObjectPtr<ZvString> fullTextQuery(const ZvString* searchText);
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
    bool workerBusy() const { return workerBusy_.load(); }
    const std::vector<ZvViewStateEntry>& viewHistory() const { return viewHistory_; }
    const ZvArray* audioFileExtensions() const { return audioFileExtensions_.get(); }
    // Entries of the key list loaded so far (a copy taken under the lock).
    std::vector<ZvKeyListEntry> keyListSnapshot();

    // ---- ZvThreadDelegate, on the worker thread (retain and release serve both bases).
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    const CLASSINFO* classInfo() const override;

    ZvPlaylistLibrary(const ZvPlaylistLibrary&) = delete;
    ZvPlaylistLibrary& operator=(const ZvPlaylistLibrary&) = delete;

    // ---- Helpers of the list operations (main thread).
    bool waitListChanged() const { return waitListChanged_; }
    // The table's columns: Artist, Title, PathOnly, Filename, PlayLength. Stores the wait list
    // first. A cancel through the delegate leaves a shorter, well-formed file and answers true.
    bool writeM3U(const ZvString* path, Database::ZvMemoryTable* table);
    bool addPath(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path, int32_t* addedCount);
    bool addFolder(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* folder, int32_t* addedCount);

    bool trackExistsAtPath(const ZvString* path);
    ZvObjectPtr<ZvString> playedWithSql() const;
    int32_t playedWithCount() const { return playedWithCount_; }

protected:
    ZvPlaylistLibrary();
    ~ZvPlaylistLibrary() override;

private:
    // Statements: every read that may carry stored SQL runs through readTable (one read-only
    // statement); outside values (names, texts, numbers) are bound, never written into SQL.
    // Without values, the search's parameters are bound by name wherever the statement holds
    // them; with values, they fill ?1, ?2, ... in order.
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
    // Named parameters from the record (may be null) when there are no values.
    static ZvObjectPtr<Database::ZvMemoryTable> readStored(Database::ZvDatabase* database, const ZvString* sql,
                                                           const Database::ZvDatabaseRecord* parameters,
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
    // Stops a running key-list load and waits until the worker has let go of the key list.
    void abortKeyListLoad();
    // Another list is selected: the keys of the one before are no longer any row's.
    void dropKeyList();
    void setColumns(const ZvArray* names, ZvObjectPtr<ZvMutableString>& columns, ZvBuffer<int>& types);
    bool isTrackTableColumn(const ZvString* word);
    bool readSearchText(const ZvString* text, bool keepBrowse, bool testOnly);
    // Keeps a value of the search; answers its parameter's name.
    ZvObjectPtr<ZvString> addSearchValue(const ZvString* value);
    // The list is searched through the free-text table (else by the search condition).
    bool searchesByText() const;
    // Appends one loaded key; answers the abort request.
    bool appendKeyListEntry(int32_t trackKey, int32_t entryKey);
    // The list statement runs through the free-text table.
    bool listMatchesText() const;
    // Counts a list searched by text by reading its keys on the main connection, and keeps
    // them for the key-list load of the same settings; false when the statement fails.
    bool countListKeys(int32_t& count);
    // Hands the kept keys to the key list when they were read for this load's settings.
    bool adoptCountedKeys(const ZvString* keysOnlySql);
    // The size of the key list when it is whole and was read for this key text and keys-only
    // statement; -1 otherwise.
    int32_t completeKeyListSize(const ZvString* key, const ZvString* keysOnlySql);
    void dropCompleteKeyList();
    void runKeyListLoad();
    size_t keyListSize();
    // The worker connection's progress handler (context: the model): stops a running key-list
    // statement once its load is to be abandoned.
    static int abortRequested(void* model);
    void postNotification(const char16_t* name);
    bool inWindow(uint32_t row) const { return row >= windowFirst_ && row - windowFirst_ < windowCount_; }
    int32_t columnCount() const { return int32_t(trackColumnTypes_.count()); }

    // State, in declaration order; every object is owned through its pointer.
    ZvObjectPtr<ZvMutableString> trackColumns_;
    ZvObjectPtr<ZvMutableString> searchTemplate_;
    ZvObjectPtr<ZvMutableString> searchCondition_;
    std::vector<ZvObjectPtr<ZvString>> searchValues_; // of searchCondition_'s parameters, in order
    ZvObjectPtr<ZvString> searchMatch_;                // the free-text query, or null
    ZvObjectPtr<ZvString> filterClause_;
    ZvObjectPtr<ZvString> filterValue_; // bound for filterClause_'s parameter, or null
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
    std::vector<ZvObjectPtr<ZvString>> playedWithEnds_; // bound for playedWithSql_'s parameters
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
    ZvObjectPtr<Database::ZvDatabaseRecord> pendingParameters_; // its search values
    ZvObjectPtr<ZvString> pendingKeyText_;                      // the key text it was built for
    bool pendingStaticList_ = false;
    // Set when keyList_ holds every key of a load: the key text and keys-only statement it was
    // read for (under keyListLock_). A count of the same text and statement is its size.
    struct CompleteKeyList
    {
        ZvObjectPtr<ZvString> key;
        ZvObjectPtr<ZvString> sql;
    };
    std::optional<CompleteKeyList> completeKeyList_;
    bool workerStaticList_ = false; // the running load's kind; worker thread only
    // The keys read by the last count of a list searched by text, with the key text and the
    // keys-only statement they were read for; main thread. Dropped by the next load and by
    // every change of the library that invalidates the key list.
    struct CountedKeys
    {
        ZvObjectPtr<ZvString> key;
        ZvObjectPtr<ZvString> sql;
        std::vector<ZvKeyListEntry> entries;
    };
    std::optional<CountedKeys> countedKeys_;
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
