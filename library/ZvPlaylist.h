// ZvPlaylist: the playlist model through which the application browses the library (lists,
// key lists, row windows). Made by a playlist source over its own connection and owned by the
// library controller; driven on the main thread. ZvPlaylistLibrary is the model of the library
// database.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <cstdint>

namespace Zelvora {
class ZvArray;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Recordcase {

class ZvPlaylistDelegate;
class ZvTrack;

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

class ZvPlaylist : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPlaylist", &ZvObject::classRecord};

    const CLASSINFO* classInfo() const override;

    // The playlist operations, main thread, in the order of the interface.

    // The selected list's name; the empty string when none is selected.
    virtual ZvObjectPtr<ZvString> listName() = 0;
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
    // First index of the track key in the key list, or -1.
    virtual int32_t indexOfKey(int32_t trackKey) = 0;
    // Schema type code of a display column, -1 outside the columns or for an unknown name.
    virtual int32_t columnTypeAt(int32_t column) = 0;
    virtual int32_t waitListColumnTypeAt(int32_t column) = 0;
    // Whether the selected list narrows the tracks (a condition, a search or a column filter).
    virtual bool hasCondition() = 0;
    // Starts the key-list worker thread (once).
    virtual void startWorker() = 0;
    // Aborts a running load, ends the worker and waits for it. Nothing when none runs.
    virtual void stopWorker() = 0;
    // The next window request reloads the key list.
    virtual void invalidateKeyListQuery() = 0;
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
    // The selected list's condition over "tracks"; null for a list without one.
    virtual ZvObjectPtr<ZvString> whereClause() = 0;
    virtual ZvObjectPtr<ZvString> browseColumn() = 0;
    virtual void invalidateNeverPlayedCounts() = 0;
    virtual void invalidateScannedCounts() = 0;
    // Position of a list among its siblings in the list tree; 0 when absent.
    virtual uint32_t indexOfListName(const ZvString* name) = 0;
    // Name of the index-th child of the parent (null parent: the top level), or null.
    virtual ZvObjectPtr<ZvString> listNameAt(const ZvString* parent, int32_t index) = 0;
    virtual int32_t selectedRow() = 0;
    // A "tracks" column name, or a stored ORDER BY phrase holding "."; null or a name shorter
    // than 2 reads the selected list's stored sort.
    virtual void setSortField(const ZvString* name) = 0;
    virtual void setSortDescending(bool descending) = 0;
    virtual bool sortDescending() = 0;
    // The column of the current ORDER BY clause; null in the natural order.
    virtual ZvObjectPtr<ZvString> sortColumnName() = 0;
    virtual ZvObjectPtr<ZvTrack> trackWithKey(int32_t trackKey) = 0;
    virtual ZvObjectPtr<ZvTrack> waitListTrackAtEntryKey(int32_t entryKey) = 0;
    virtual ZvObjectPtr<ZvTrack> trackAtEntryKey(int32_t entryKey) = 0;
    virtual int32_t trackKeyForEntryKey(int32_t entryKey) = 0;
    virtual int32_t waitListTrackKeyForEntryKey(int32_t entryKey) = 0;
    virtual void cancelOperation() = 0;
    virtual int32_t waitListCount() = 0;
    // The delegate is not retained.
    virtual void setDelegate(ZvPlaylistDelegate* delegate) = 0;
    virtual ZvPlaylistDelegate* delegate() = 0;
    // True for a NULL cell, and outside the window (for a static list only outside the table).
    virtual bool isCellEmpty(int32_t column, uint32_t row) = 0;

protected:
    ZvPlaylist() = default;
    ~ZvPlaylist() override = default;
};

} // namespace Zelvora::Recordcase
