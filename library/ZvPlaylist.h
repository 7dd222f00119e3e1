// ZvPlaylist: the playlist model through which the application browses the library (lists,
// key lists, row windows). Made by a playlist source over its own connection and owned by the
// library controller; driven on the main thread. ZvPlaylistLibrary is the model of the library
// database.
#pragma once

#include "contract/ZvReadablePlaylist.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <vector>

namespace Zelvora {
class ZvArray;
class ZvIndexSet;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {
class ZvMemoryTable;
class ZvRecordset;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvPlaylistDelegate;
class ZvTrack;
struct ZvScanResult;

// One entry of the key list or the wait list. entryKey is the "staticlists" row key for the
// key list of a static list, 0 for the key list of any other list, and the 1-based position
// the entry had when the wait list was set.
struct ZvKeyListEntry
{
    int32_t trackKey;
    int32_t entryKey;
};
static_assert(sizeof(ZvKeyListEntry) == 8);

// A range of list rows asked for, and the rows a window holds.
struct ZvRowRequest
{
    int32_t first;
    int32_t count;
};
struct ZvRowWindow
{
    uint32_t first;
    uint32_t count;
};

class ZvPlaylist : public ZvReadablePlaylist
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPlaylist", &ZvReadablePlaylist::classRecord};

    const CLASSINFO* classInfo() const override;

    // The playlist operations, main thread unless said otherwise. The library controller and
    // the browser window call them through the table, so their order is part of the
    // interface: new operations go at the end.

    // The selected list's name; the empty string when none is selected.
    virtual ZvObjectPtr<ZvString> listName() = 0;
    // Walks the paths (files and folders; links to folders inside are not followed; anything
    // but a regular file is skipped unread) and adds each audio file as addFile does. Files are
    // read outside any transaction and committed in short batches (each with the cleared
    // counts), so other connections get the write lock between them; *addedCount grows by one
    // per committed track. True when every path was processed, false when the user cancelled
    // or a batch failed (that batch is rolled back whole, earlier ones stay).
    virtual bool addFiles(int32_t nameOrder, const ZvArray* searchColumns, const ZvArray* paths,
                          int32_t* addedCount) = 0;
    // Deletes the tracks (five per statement, one transaction with the cleared counts,
    // "ZvProgressMessage" after each batch, cancelOperation stops after a batch); false for a
    // null or empty set, and when a statement fails (then nothing is deleted).
    virtual bool deleteTracks(const ZvIndexSet* trackKeys) = 0;
    // Makes a window of the named list's rows [range.first, range.first + range.count) ready
    // (clamped to the last count), starting a key-list load when the list or its view settings
    // changed; answers the rows the window holds, {0, 0} for none. `reserved` is not used;
    // visibleRows places the first window around a remembered row.
    virtual ZvRowWindow loadRowWindow(ZvRowRequest& range, const ZvString* name, int32_t reserved,
                                      int32_t visibleRows) = 0;
    // "<PathOnly>/<Filename>" of a row in the window; null outside it or without those columns.
    virtual ZvObjectPtr<ZvString> pathAtRow(uint32_t row) = 0;
    // A cell of the window; the empty string outside it.
    virtual ZvObjectPtr<ZvString> stringAtColumnAndRow(int32_t column, uint32_t row) = 0;
    // The track key (or, for a static list without wantTrackKey, the entry key) at an index of
    // the key list; 0 out of range. Safe while the worker appends.
    virtual int32_t keyAtIndex(int32_t index, bool wantTrackKey) = 0;
    virtual int32_t waitListKeyAtIndex(int32_t index, bool wantTrackKey) = 0;
    // Records the row (and its key and sort texts when it is in the window) as selected.
    virtual void selectRow(uint32_t row) = 0;
    // The selected row remembered for the selected list; 0 when none.
    virtual int32_t rememberedSelectedRow() = 0;
    // Write the selected list / the wait list as an extended M3U file (UTF-8, CR LF). False
    // when the file cannot be opened or written whole, or (selected list) it has no tracks.
    virtual bool exportListToM3U(const ZvString* path) = 0;
    virtual bool exportWaitListToM3U(const ZvString* path) = 0;
    // The key of the track whose PathOnly "/" Filename is the path; 0 when none.
    virtual int32_t trackKeyForPath(const ZvString* path) = 0;
    // First index of the track key in the key list, or -1.
    virtual int32_t indexOfKey(int32_t trackKey) = 0;
    // Schema type code of a display column, -1 outside the columns or for an unknown name.
    virtual int32_t columnTypeAt(int32_t column) = 0;
    virtual int32_t waitListColumnTypeAt(int32_t column) = 0;
    // The second table with the wait list's display columns: a window of the wait list, of
    // the browse list (distinct values of the browse column in the selected list) or, without
    // a browse column, of the played-with list. Null for a window outside the wait list or a
    // statement that fails; browseCount answers 0 then.
    virtual ZvObjectPtr<Database::ZvMemoryTable> waitListRows(ZvRowRequest window) = 0;
    virtual ZvObjectPtr<Database::ZvMemoryTable> browseRows(ZvRowRequest window) = 0;
    // Builds the list of tracks played while the track ended (-1 clears it).
    virtual void setPlayedWithTrack(int32_t trackKey) = 0;
    // The tracks that still need a scan (not scanned, no beat grid) and their count; null
    // when the count is 0.
    virtual ZvObjectPtr<Database::ZvRecordset> unscannedTracks(int32_t* count) = 0;
    // {Key, PathOnly, Filename} of the tracks meeting the condition (null: all), joined with
    // "staticlists" while a static list is selected; null when none or the condition is not
    // one read-only condition.
    virtual ZvObjectPtr<Database::ZvRecordset> tracksForScan(const ZvString* condition) = 0;
    virtual int32_t allTracksCount() = 0;
    // Whether the selected list narrows the tracks (a condition, a search or a column filter).
    virtual bool hasCondition() = 0;
    // Starts the key-list worker thread (once).
    virtual void startWorker() = 0;
    // Aborts a running load, ends the worker and waits for it. Nothing when none runs.
    virtual void stopWorker() = 0;
    // The next window request reloads the key list.
    virtual void invalidateKeyListQuery() = 0;
    // The selected list's keys as a recordset, with "[%d of <count>]" and the count; null
    // (text and count untouched) when the list has no rows.
    virtual ZvObjectPtr<Database::ZvRecordset> currentListRecordset(ZvObjectPtr<ZvString>& positionText,
                                                                    int32_t& count) = 0;
    // Number of tracks the selected list shows with its search and filter; counted through
    // the count cache where that is valid.
    virtual int32_t trackCount() = 0;
    virtual void setTrackListColumns(const ZvArray* names) = 0;
    virtual void setWaitListColumns(const ZvArray* names) = 0;
    // Columns the free text is matched against; null or empty: none.
    virtual void setSearchColumns(const ZvArray* names) = 0;
    // Reads the text as a filter expression ("Bpm range 120 130") or as free text. With
    // testOnly, only answers whether it is a filter expression; otherwise answers false.
    virtual bool setSearchText(const ZvString* text, bool keepBrowse, bool testOnly) = 0;
    // Shows only tracks whose column equals the value; a null value clears the filter.
    virtual void setColumnFilter(const ZvString* column, const ZvString* value) = 0;
    // Makes the named list (null: "All Tracks") the selected list.
    virtual void selectList(const ZvString* name) = 0;
    // The selected list's condition over "tracks"; null for a list without one. A static
    // list's names the column filter's value as a parameter, which tracksForScan binds.
    virtual ZvObjectPtr<ZvString> whereClause() = 0;
    virtual ZvObjectPtr<ZvString> browseColumn() = 0;
    virtual void invalidateNeverPlayedCounts() = 0;
    virtual void invalidateScannedCounts() = 0;
    virtual void setScanned(int32_t trackKey) = 0;
    // Type of the named list; for null the selected list's type; 0 when there is no such row.
    virtual int32_t typeOfList(const ZvString* name) = 0;
    // Position of a list among its siblings in the list tree; 0 when absent.
    virtual uint32_t indexOfListName(const ZvString* name) = 0;
    // Name of the index-th child of the parent (null parent: the top level), or null.
    virtual ZvObjectPtr<ZvString> listNameAt(const ZvString* parent, int32_t index) = 0;
    virtual int32_t selectedRow() = 0;
    // Updates the named smart list, or inserts it after the selected list, and clears the
    // cached counts of the list and every group above it.
    virtual void saveSmartList(const ZvString* name, const ZvString* condition, const ZvString* sortField,
                               bool descending) = 0;
    // Stores what the scanner measured (see ZvScanResult); on the scanner's thread.
    virtual void storeScanResult(const ZvScanResult& result) = 0;
    // Forgets every play and the daily logs of earlier days, in one transaction.
    virtual void clearPlayLog() = 0;
    // Empties LastPlayed of every track of the selected list (with its search and filter).
    virtual void clearLastPlayed() = 0;
    // Fills the writable static list of that name (a static bit set, the read-only bit clear),
    // making it directly after the selected list when there is none. Append keeps its entries,
    // otherwise they are replaced; null keys with replace only empty the list. False when the
    // user cancelled through the delegate (entries written so far stay) or the new list's
    // row could not be written.
    virtual bool addTracksToStaticList(const ZvString* name, const std::vector<int32_t>* trackKeys,
                                       bool append) = 0;
    // Inserts a group directly after the selected list; false when the name exists already or
    // the writes fail (then nothing is written, never a shift without its row).
    virtual bool createGroup(const ZvString* name) = 0;
    // Deletes the group and every list and group below it; false when its members cannot be read.
    virtual bool deleteGroup(const ZvString* group) = 0;
    // Deletes entries ("staticlists" keys) of the selected static list, five per statement,
    // posting "ZvProgressMessage"; cancelOperation stops it after the current batch.
    virtual void removeStaticListEntries(const std::vector<int32_t>& entryKeys) = 0;
    // Places an entry of the selected static list directly after another; false when nothing
    // was written (-1, the same entry, no static list selected, an entry not in the list).
    virtual bool moveStaticListEntry(int32_t entryKey, int32_t afterEntryKey) = 0;
    // Moves the selected list with its subtree into a group (null: the top level): position
    // < 1 first, otherwise after the position-th member's subtree. One transaction; false when
    // refused or nothing changed.
    virtual bool moveList(const ZvString* group, int32_t position) = 0;
    virtual bool isExcludedFromAutoplay(int32_t trackKey) = 0;
    // Sets or clears bit 0 of tracks.Flags for the keys; nothing for null.
    virtual void setExcludedFromAutoplay(const std::vector<int32_t>* trackKeys, bool excluded) = 0;
    // Only writable lists of the kind go; the rows after them move up.
    virtual void deleteStaticList(const ZvString* name) = 0;
    virtual void deleteSmartList(const ZvString* name) = 0;
    // Copies a list's row (and a static list's entries) under a new name after the selected list.
    virtual void duplicateList(const ZvString* sourceName, const ZvString* newName) = 0;
    // Renames a list, or a group with everything below it (exact prefix, depth kept); false
    // when no row has the old name or lies below it.
    virtual bool renameList(const ZvString* oldName, const ZvString* newName) = 0;
    // A "tracks" column name, or a stored ORDER BY phrase holding "."; null or a name shorter
    // than 2 reads the selected list's stored sort.
    virtual void setSortField(const ZvString* name) = 0;
    virtual void setSortDescending(bool descending) = 0;
    virtual bool sortDescending() = 0;
    // The column of the current ORDER BY clause; null in the natural order.
    virtual ZvObjectPtr<ZvString> sortColumnName() = 0;
    virtual ZvObjectPtr<ZvTrack> trackWithKey(int32_t trackKey) = 0;
    // trackWithKey as plug-ins read it.
    ZvObjectPtr<ZvReadableTrack> readableTrackWithKey(int32_t trackKey) final;
    virtual ZvObjectPtr<ZvTrack> waitListTrackAtEntryKey(int32_t entryKey) = 0;
    virtual ZvObjectPtr<ZvTrack> trackAtEntryKey(int32_t entryKey) = 0;
    virtual int32_t trackKeyForEntryKey(int32_t entryKey) = 0;
    virtual int32_t waitListTrackKeyForEntryKey(int32_t entryKey) = 0;
    // Wait-list edits change memory only, until saveWaitList. Each appended entry's key is its
    // 1-based position within the argument.
    virtual void appendToWaitList(const std::vector<int32_t>& trackKeys) = 0;
    // Deletes every track of the selected list (with its search and filter) from the library,
    // posting "ZvProgressMessage"; cancelOperation stops it after a batch of five.
    virtual void deleteListTracks() = 0;
    virtual void cancelOperation() = 0;
    // Removes the entries at the indexes (any order); indexes outside the list and repeats are
    // skipped. Null or empty: nothing.
    virtual void removeWaitListEntriesAt(const std::vector<int32_t>* indexes) = 0;
    // Removes the first entry of the track key, if any.
    virtual void removeFromWaitList(int32_t trackKey) = 0;
    // Moves the entry at `from` to directly after the entry that was at `to`; false when an
    // index is outside the list or both are equal.
    virtual bool moveWaitListEntry(int32_t from, int32_t to) = 0;
    virtual int32_t waitListCount() = 0;
    virtual int32_t browseCount() = 0;
    // Rewrites table "waitlist" from the wait list when it changed: all rows or none.
    virtual void saveWaitList() = 0;
    // The delegate is not retained.
    virtual void setDelegate(ZvPlaylistDelegate* delegate) = 0;
    virtual ZvPlaylistDelegate* delegate() = 0;
    // Adds one audio file: its track row, tag beat grid, eleven placeholder cues and free text,
    // in one transaction (the caller's when one is open). True when the walk may go on (added,
    // skipped, or already present: *alreadyPresent set); false when a write failed (nothing of
    // the file stays) or the user cancelled.
    virtual bool addFile(int32_t nameOrder, const ZvArray* searchColumns, const ZvString* path,
                         bool* alreadyPresent) = 0;
    // A copy of the wait list.
    virtual std::vector<ZvKeyListEntry> waitListEntries() = 0;
    virtual void setWaitListEntries(std::vector<ZvKeyListEntry> entries) = 0;

protected:
    ZvPlaylist() = default;
    ~ZvPlaylist() override = default;
};

} // namespace Zelvora::Recordcase
