// The library commands: writes of the library properties 67000-67062.
#include "app/library/ZvControllerLibrary.h"

#include "app/library/ZvControllerLibraryView.h"
#include "app/library/ZvLibraryIdPolicy.h"
#include "app/library/ZvObjectCast.h"
#include "audio/tags/ZvTags.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvIndexSet.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvRecordset.h"
#include "library/ZvSource.h"
#include "library/ZvTrack.h"
#include "library/ZvTrackFreeText.h"
#include "library/ZvTransaction.h"

#include <algorithm>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Recordcase;

namespace {

constexpr int32_t kindSmartList = 240;
constexpr int32_t kindStaticList = 256;
// Equal to 0x1000, the bit that moveCurrentList tests in a list's type to tell a group from a
// list.
constexpr int32_t kindGroup = 4096;
// How long a command from another thread waits for the GUI thread to take it.
constexpr double commandWaitSeconds = 30.0;

// Callers write text(...).get() straight into another call. The temporary pointer lives until the
// end of that full expression, so the raw pointer must not be kept in a variable beyond it.
ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// A null dictionary reads like one without the key. A command whose value is not a dictionary
// therefore runs on with missing entries instead of needing a check at each lookup.
ZvObject* entry(ZvDictionary* dictionary, const char16_t* key)
{
    return dictionary ? dictionary->objectForKey(text(key).get()) : nullptr;
}

// The fallback covers a missing entry and one that is not a number alike. The move commands pass
// -1, which cannot be a row, and take it as "not given".
int32_t intEntry(ZvDictionary* dictionary, const char16_t* key, int32_t fallback)
{
    auto value = objectAs<ZvNumber>(entry(dictionary, key));
    return value ? value->intValue() : fallback;
}

// A missing flag counts as false, so a request to fill a static list without "Append" or
// "IsNewList" passes append as false and leaves the tree alone.
bool boolEntry(ZvDictionary* dictionary, const char16_t* key)
{
    auto value = objectAs<ZvNumber>(entry(dictionary, key));
    return value && value->boolValue();
}

// Takes the integers in either of two containers and keeps their order and duplicates. Array
// elements that are not numbers are dropped, so the result can be shorter than the input, and a
// value of another type gives an empty vector. Nothing is checked for range here. The commands
// also pass row numbers through it, where 0 is valid.
std::vector<int32_t> keysOf(ZvObject* value)
{
    std::vector<int32_t> keys;
    if (auto integers = objectAs<ZvMutableIntegerArray>(value)) {
        for (uint32_t i = 0; i < integers->count(); ++i)
            keys.push_back((*integers)[i]);
    } else if (auto array = objectAs<ZvArray>(value)) {
        for (uint32_t i = 0; i < array->count(); ++i)
            if (auto number = objectAs<ZvNumber>(array->objectAtIndex(i)))
                keys.push_back(number->intValue());
    }
    return keys;
}

// The 36 columns of "tracks" in declared order, where the text-search column numbers point.
constexpr const char16_t* trackColumns[] = {
    u"Key",        u"Album",   u"Artist",      u"BitRate",    u"Bpm",       u"Channels",  u"Comment",
    u"Added",      u"Modified", u"Encoder",    u"Format",     u"Grouping",  u"Genre",     u"Version",
    u"ID3Tag",     u"Kind",    u"LastPlayed",  u"Title",      u"PathOnly",  u"Filename",  u"PlayCount",
    u"Rating",     u"ReplayGain", u"SampleRate", u"PlayLength", u"TrackNumber", u"TrackTotal", u"Year",
    u"AutoCue",    u"Copyright", u"FileOwner", u"Publisher",  u"Scanned",   u"Mood",      u"ISRC",
    u"Flags",
};
// Guards the count, not the order. The position in the array is the column number handed out, so a
// name inserted in the middle shifts all the numbers after it.
static_assert(std::size(trackColumns) == 36);

} // namespace

// Turns the record case's search column names into positions in trackColumns, in the order of the
// names. For "Title", "Artist" the result is 17, 2. A name that matches no column is left out, and
// without names the array is empty.
ZvObjectPtr<ZvArray> ZvControllerLibrary::textSearchColumnIndexes()
{
    auto indexes = ZvMutableArray::arrayWithCapacity(20);
    auto names = recordcase_->textSearchColumns();
    if (names)
        for (uint32_t i = 0; i < names->count(); ++i) {
            auto name = objectAs<ZvString>(names->objectAtIndex(i));
            // The test of name stands in the loop condition, so an element that is not a string
            // skips the search and adds nothing.
            for (uint32_t column = 0; name && column < std::size(trackColumns); ++column)
                if (name->isEqualToString(text(trackColumns[column]).get())) {
                    indexes->addObject(ZvNumber::numberWithUnsignedInt(column).get());
                    break;
                }
        }
    return ZvObjectPtr<ZvArray>(indexes.get());
}

// The commands call this after they have changed their state, so a listener that reads the
// property back finds the new value.
void ZvControllerLibrary::notifyProperty(uint32_t id, uint32_t scope, uint32_t element)
{
    propertyListeners().notify(this, id, scope, element);
}

// Finds the keys of two rows in one pass over the current list's recordset. It succeeds when both
// keys are positive; otherwise the caller must not use them, as one may be set while the other is
// still -1.
bool ZvControllerLibrary::staticListEntriesAt(int32_t firstRow, int32_t secondRow, int32_t& firstKey,
                                              int32_t& secondKey)
{
    firstKey = secondKey = -1;
    if (firstRow < 0 || secondRow < 0 || !playlist_)
        return false;
    // Read from the file: after a move the model's key list has the old order until the list
    // asks for its rows again, and a map may move twice before that.
    ZvObjectPtr<ZvString> positionText;
    int32_t count = 0;
    // The position text is asked for by the call and not used here. The count serves to refuse
    // rows past the end before the walk starts.
    auto rows = playlist_->currentListRecordset(positionText, count);
    if (!rows || firstRow >= count || secondRow >= count)
        return false;
    // The rows may come in either order, so the walk goes as far as the larger one. With firstRow
    // 5 and secondRow 2 it picks up secondKey at row 2 and firstKey at row 5.
    const int32_t last = std::max(firstRow, secondRow);
    int32_t row = 0;
    // The first row is read before the first moveNext. With last at 5 the test 5 < 5 fails after
    // row 5, so the recordset is not moved further than needed. If it ends early, the key not
    // reached stays -1 and the result is false.
    do {
        auto key = objectAs<ZvNumber>(rows->valueAtColumn(0));
        if (row == firstRow)
            firstKey = key ? key->intValue() : -1;
        if (row == secondRow)
            secondKey = key ? key->intValue() : -1;
    } while (row++ < last && rows->moveNext());
    return firstKey > 0 && secondKey > 0;
}

// In a sorted tree the place of a new name depends on the other names, so the tree is loaded
// again. Otherwise the view adds the one entry, and kind is used in that branch alone.
void ZvControllerLibrary::refreshTree(const ZvString* name, int32_t kind)
{
    if (!view_)
        return;
    if (sortPlaylists_)
        view_->reloadPlaylistTree();
    else
        view_->playlistAdded(name, kind);
}

// Packs the name and the delay flag into one dictionary, because performSelector carries a single
// object, and hands it to the GUI thread. The result says that the request was accepted, not that
// the list has been selected.
bool ZvControllerLibrary::selectPlaylistCommand(ZvObject* value, uint32_t element)
{
    ZvObjectPtr<ZvString> name;
    if (auto given = objectAs<ZvString>(value))
        name = ZvString::stringWithString(given.get());
    else if (onMainThread())
        name = shownListName();
    // Without a name off the GUI thread, the list the view shows is taken where the view lives,
    // when the posted selection runs.
    auto request = ZvMutableDictionary::dictionaryWithCapacity(2);
    // An unknown name is left out of the request, and its absence is what tells the GUI side to
    // take the list shown.
    if (name)
        request->setObjectForKey(name.get(), text(u"ZvPlayListName").get());
    request->setObjectForKey(ZvNumber::numberWithBool(element == 1).get(), text(u"ZvSelectNoDelay").get());
    if (mainThread_)
        mainThread_->performSelector(&ZvControllerLibrary::selectPlaylistOnMainThread, this, request.get());
    return true;
}

// Receives the pair built by the PlayerFocusColor command: the element first, then the colour. The
// count is checked here, but both entries must be ZvNumbers, since the results of objectAs are
// used directly.
int32_t ZvControllerLibrary::setFocusColorOnMainThread(ZvObject* controller, ZvObject* pair)
{
    auto* self = static_cast<ZvControllerLibrary*>(controller);
    auto values = objectAs<ZvArray>(pair);
    if (self->view_ && values && values->count() == 2)
        self->view_->setPlayerFocusColor(objectAs<ZvNumber>(values->objectAtIndex(0))->intValue(),
                                         objectAs<ZvNumber>(values->objectAtIndex(1))->unsignedIntValue());
    return 0;
}

// Chooses the thread for a write by the id's policy and leaves the work to writeProperty. Ids
// without a policy go to the base class. Code that calls writeProperty directly would bypass this
// choice and could touch the view from a foreign thread.
bool ZvControllerLibrary::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    switch (ZvLibraryIdPolicies::writeOf(ZvLibraryIdKind::Property, id)) {
    case ZvAnsweredOn::Nowhere:
        return ZvController::setProperty(id, scope, element, value);
    case ZvAnsweredOn::GuiThread:
        // On the GUI thread itself the write runs directly, because waiting there for the same
        // thread could not end. It also runs directly when there is no main thread object to post
        // to.
        if (!onMainThread() && mainThread_) {
            // The caller waits for the GUI thread's answer; refused while anything stops.
            bool result = false;
            // The closure captures this pointer by value and so has a reference of its own to the
            // value while it waits its turn.
            ZvObjectPtr<ZvObject> held(value);
            waitForMainThread(
                [this, &result, id, scope, element, held] { result = writeProperty(id, scope, element, held.get()); },
                commandWaitSeconds);
            return result;
        }
        return writeProperty(id, scope, element, value);
    case ZvAnsweredOn::AnyThread:
        return writeProperty(id, scope, element, value);
    }
    return false;
}

bool ZvControllerLibrary::writeProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    // Cases marked GuiThread in ZvLibraryIdPolicy.h run on the GUI thread; the others (67025,
    // 67037, 67038, 67053, 67061) on any thread.
    if (id == AudioUnit::kZvAudioUnitPropertySampleRate) {
        // The stream player decides first. If it refuses the rate, the track, the stream format
        // and the listeners stay as they were.
        if (!streamPlayer_->setProperty(id, scope, element, value))
            return false;
        setCasePlayerTrack(nullptr);
        if (auto rate = objectAs<ZvNumber>(value)) {
            streamFormat_.sampleRate = uint32_t(rate->intValue());
            // The length of one sample in seconds, about 0.0000227 for a rate of 44100. A rate of
            // 0 gives 0 instead of a division by zero.
            samplePeriod_ = streamFormat_.sampleRate ? 1.0f / float(streamFormat_.sampleRate) : 0.0f;
        }
        notifyProperty(id, scope, element);
        return true;
    }
    // Ids without a name of their own: accepted, and nothing happens.
    if (id == 67037 || id == 67038 || id == 67061)
        return true;
    // The model a command works on lives to the command's end: a progress dialog lets a device
    // arrival through, whose location check replaces the current model midway.
    const ZvObjectPtr<ZvPlaylist> commandModel = sharedList(playlist_);

    // The shared path of the plain settings: store, mark for saving if asked, notify, and return
    // true so that a case can return the call itself. The field is assigned before the
    // notification, which a new setting gets for free by going through here.
    auto setting = [&](auto& field, auto converted, bool dirty) {
        field = converted;
        if (dirty)
            settingsDirty_ = true;
        notifyProperty(id, scope, element);
        return true;
    };
    // A null value or one that is not a number becomes 0 and false. For the settings below such a
    // write is not refused: it stores 0 or switches the option off.
    auto number = objectAs<ZvNumber>(value);
    const int32_t intValue = number ? number->intValue() : 0;
    const bool boolValue = number && number->boolValue();

    switch (id) {
    case LibraryProperty_AddToLibrary: {
        auto paths = objectAs<ZvArray>(value);
        // With element 0 the scanner is stopped for the import and started again afterwards, even
        // if nothing was added. Other elements import without touching the scanner, so their
        // caller has to see to it.
        if (element == 0)
            stopScanner();
        const bool added = addFilesToLibrary(parseFileNameType_, textSearchColumnIndexes().get(), paths.get());
        if (added)
            notifyProperty(id, scope, element);
        if (element == 0)
            startScanner(false);
        return added;
    }
    case LibraryProperty_AddToWaitList: {
        auto keys = keysOf(value);
        // Nothing to add counts as done: the answer is true, with no notification and no stop of
        // the scanner.
        if (keys.empty() || !playlist_)
            return true;
        // The scanner is started again only if stopScanner reported one running. Most commands
        // here start it in any case, so this one does not wake a scanner that was idle.
        const bool wasRunning = stopScanner();
        playlist_->appendToWaitList(keys);
        if (wasRunning)
            startScanner(false);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_RequestAutoReScan: {
        auto keys = keysOf(value);
        if (keys.empty() || !playlist_)
            return true;
        stopScanner();
        // The two queues run in parallel: entry i of the paths belongs to entry i of the keys.
        // They are changed while the scanner is stopped, and a key without a track is skipped in
        // both, which keeps them in step.
        scanQueuePaths_->removeAllObjects();
        scanQueueKeys_->removeAllObjects();
        for (int32_t key : keys)
            if (auto track = playlist_->trackWithKey(key)) {
                scanQueuePaths_->addObject(track->path().get());
                scanQueueKeys_->addObject(ZvNumber::numberWithInt(key).get());
            }
        startScanner(true);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_AddToStaticPlayList: {
        auto request = objectAs<ZvDictionary>(value);
        if (!playlist_)
            return false;
        stopScanner();
        auto name = objectAs<ZvString>(entry(request.get(), u"PlayListName"));
        auto keys = keysOf(entry(request.get(), u"TrackIdList"));
        // The list is written first, then the tree is told of it if the request calls the list
        // new. The listeners are notified whatever the outcome, so success has to be read from the
        // return value.
        const bool result = playlist_->addTracksToStaticList(name.get(), &keys, boolEntry(request.get(), u"Append"));
        if (boolEntry(request.get(), u"IsNewList"))
            refreshTree(name.get(), kindStaticList);
        startScanner(false);
        notifyProperty(id, scope, element);
        return result;
    }
    case LibraryProperty_CreateGroup: {
        auto name = objectAs<ZvString>(value);
        // A refused name returns before the tree and the listeners hear of a group.
        if (!playlist_ || !playlist_->createGroup(name.get()))
            return false;
        refreshTree(name.get(), kindGroup);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_DeleteGroup: {
        if (!playlist_ || !playlist_->deleteGroup(objectAs<ZvString>(value).get()))
            return false;
        if (view_)
            view_->reloadPlaylistTree();
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_CreateStaticPlayListFromFilenames: {
        auto names = objectAs<ZvArray>(value);
        // The first element is the list's name and the paths start at index 1. An array of one
        // element names no file, so nothing is created and the answer is still true.
        if (!names || names->count() < 2)
            return true;
        return createStaticListFromFileNames(names.get());
    }
    case LibraryProperty_MoveStaticListTrack:
    case LibraryProperty_MoveWaitListTrack: {
        auto request = objectAs<ZvDictionary>(value);
        const int32_t oldRow = intEntry(request.get(), u"OldRow", -1);
        const int32_t newRow = intEntry(request.get(), u"NewRow", -1);
        // A row that was not given arrives as -1. That case and a move of a row onto itself leave
        // the lists and the scanner alone and answer true.
        if (oldRow != -1 && newRow != -1 && oldRow != newRow && playlist_) {
            stopScanner();
            // The row at OldRow goes directly after the row at NewRow, in both directions.
            bool moved;
            if (id == LibraryProperty_MoveStaticListTrack) {
                // The model moves entries by their "staticlists" keys.
                int32_t moving = -1;
                int32_t after = -1;
                // The model is asked only when both rows gave a key. If row 4 has key 90 and row 1
                // has key 35, the call is moveStaticListEntry(90, 35), and the entry ends up in
                // row 2.
                moved = staticListEntriesAt(oldRow, newRow, moving, after) &&
                        playlist_->moveStaticListEntry(moving, after);
                if (moved && view_)
                    view_->refreshRows(false);
            } else {
                // The wait list is moved by row number, with no lookup of keys, so the rows pass
                // through unchanged.
                moved = playlist_->moveWaitListEntry(oldRow, newRow);
                if (moved && view_)
                    view_->reloadWaitlist(false);
            }
            startScanner(false);
            notifyProperty(id, scope, element);
        }
        return true;
    }
    case LibraryProperty_RemoveFromStaticPlayList: {
        if (!playlist_)
            return true;
        playlist_->removeStaticListEntries(keysOf(value));
        // The list is selected again under its own name so that the view takes up its rows without
        // the removed entries. The name comes from the model, not from the view.
        selectPlaylistCommand(playlist_->listName().get(), 0);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_AddSmartList: {
        auto request = objectAs<ZvDictionary>(value);
        if (!playlist_)
            return true;
        stopScanner();
        auto name = objectAs<ZvString>(entry(request.get(), u"PlayListName"));
        auto current = view_ ? view_->currentPlaylistName() : nullptr;
        // Saving under the name of the list on show counts as an edit and leaves the tree alone;
        // another name counts as new. The name on show is read before the save, so a change caused
        // by the save cannot affect the comparison.
        const bool isNew = name && (!current || !name->isEqualToString(current.get()));
        playlist_->saveSmartList(name.get(), objectAs<ZvString>(entry(request.get(), u"SqlWhere")).get(),
                                 objectAs<ZvString>(entry(request.get(), u"SortField")).get(),
                                 boolEntry(request.get(), u"SortDesc"));
        if (isNew)
            refreshTree(name.get(), kindSmartList);
        startScanner(false);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_RemoveFromWaitList: {
        // The wait list's rows as the browser's selection numbers them: a track may stand in
        // the wait list more than once, so its key cannot name the entry.
        auto rows = keysOf(value);
        if (rows.empty() || !playlist_)
            return true;
        playlist_->removeWaitListEntriesAt(&rows);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_DeleteStaticPlaylist:
    case LibraryProperty_DeleteSmartPlaylist: {
        auto name = objectAs<ZvString>(value);
        if (!playlist_)
            return true;
        stopScanner();
        if (id == LibraryProperty_DeleteStaticPlaylist)
            playlist_->deleteStaticList(name.get());
        else
            playlist_->deleteSmartList(name.get());
        // The entry leaves the tree after the model has deleted the list, so a view that asks the
        // model again no longer finds it there.
        if (view_)
            view_->playlistRemoved(name.get());
        startScanner(false);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_RescanPlaylist: {
        if (!playlist_)
            return true;
        stopScanner();
        // Takes the tracks that meet the current list's own condition, so the rescan covers this
        // list and not the whole library. The queue is filled between stop and start, as
        // queueForRescan needs.
        auto rows = playlist_->tracksForScan(playlist_->whereClause().get());
        queueForRescan(rows.get());
        startScanner(true);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_RemoveTracksInPlayListFromDatabase:
        if (!playlist_)
            return true;
        stopScanner();
        playlist_->deleteListTracks();
        startScanner(false);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_RenamePlaylist: {
        auto request = objectAs<ZvDictionary>(value);
        auto newName = objectAs<ZvString>(entry(request.get(), u"PlayListNewName"));
        if (!playlist_ ||
            !playlist_->renameList(objectAs<ZvString>(entry(request.get(), u"PlayListName")).get(), newName.get()))
            return false;
        // The tree is loaded again before the selection, so that the new name is already there
        // when the list is selected by it.
        if (view_)
            view_->reloadPlaylistTree();
        selectPlaylistCommand(newName.get(), 0);
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_MoveCurrentQuerieTo:
        return moveCurrentList(value, element);
    case LibraryProperty_RemoveFromLibrary: {
        auto keys = keysOf(value);
        if (!playlist_)
            return false;
        stopScanner();
        auto set = ZvMutableIndexSet::indexSet();
        for (int32_t key : keys)
            if (key > 0)
                set->addIndex(uint32_t(key));
        const bool removed = playlist_->deleteTracks(set.get());
        startScanner(false);
        notifyProperty(id, scope, element);
        return removed;
    }
    case LibraryProperty_StartStopScan:
        // The thread pointer is the state that is toggled: with a scanner present the command
        // stops it, without one it starts it.
        if (scannerThread_)
            stopScanner();
        else
            startScanner(true);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_StopScan:
        if (scannerThread_)
            stopScanner();
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_StartBackgroundScan:
        // While a stop is under way no new scanner is started, as it would run into the shutdown.
        // The notification goes out in both cases.
        if (!stopInProgress_)
            startScanner(false);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_RebuildColumnHeader:
        // Leaves a request behind and rebuilds nothing itself. Setting it twice before it is taken
        // up has the effect of one.
        columnHeaderRebuildRequested_ = true;
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_TrackSortFieldName:
        // The cached position belongs to the old order and would point at another track after the
        // sort changes, so it is dropped before the model gets the new field.
        listPositionCache_ = -1;
        if (playlist_)
            playlist_->setSortField(objectAs<ZvString>(value).get());
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_TrackSortDescending:
        listPositionCache_ = -1;
        if (playlist_)
            playlist_->setSortDescending(boolValue);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_SelectedPlaylist:
        // The selection is handed to the GUI thread, so it may still be waiting when the listeners
        // are notified here.
        selectPlaylistCommand(value, element);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_AutoplayFadeOutLength:
        return setting(autoplayFadeOutLength_, intValue, true);
    case LibraryProperty_AutoplayMixEndSec:
        return setting(autoplayMixEndSec_, intValue, true);
    case LibraryProperty_MatchOnLoadPercentDiff:
        return setting(matchOnLoadPercentDiff_, intValue, true);
    case LibraryProperty_MatchOnLoadInAutoplayOnly:
        return setting(matchOnLoadInAutoplayOnly_, boolValue, true);
    case LibraryProperty_NextTrackLoad:
        return setting(nextTrackLoad_, boolValue, true);
    case LibraryProperty_AutoPlayCurrentViewMode:
        return setting(autoPlayCurrentViewMode_, boolValue, true);
    case LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease:
        return setting(deleteFromWaitlistOnPlayCountIncrease_, boolValue, true);
    case LibraryProperty_TextSearchFieldNames:
        recordcase_->setTextSearchColumns(objectAs<ZvArray>(value).get());
        // The search columns also concern the list's header, so a rebuild of it is requested with
        // the change.
        columnHeaderRebuildRequested_ = true;
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_AutoSelectAllTracksOnSearch:
        // The one setting stored without marking the settings as changed, so a write of it alone
        // does not ask for them to be saved.
        return setting(autoSelectAllTracksOnSearch_, boolValue, false);
    case LibraryProperty_RebuildFreeTextSearchTable:
        recordcase_->rebuildFreeTextIndex();
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_DeleteDeadTrackLinks:
        deadLinksRemoved_ = recordcase_->deleteDeadLinks();
        // Follows the deletion, because it is the removed rows that leave free space for it to
        // reclaim. The list is then selected again, since it may have shown some of them.
        recordcase_->vacuum();
        if (playlist_)
            selectPlaylistCommand(playlist_->listName().get(), 0);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_FontSize:
        if (view_)
            view_->setFontSize(intValue);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_PlayedTrackFadeTime:
        if (view_)
            view_->setPlayedTrackFadeTime(intValue);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_CasePlayerTrack: {
        auto track = objectAs<ZvTrack>(value);
        // A value that is not a track goes through as a null track and clears the one held here.
        // The answer is that of the stream player, and no property notification is sent from this
        // case.
        setCasePlayerTrack(track);
        auto path = track ? track->path() : text(u"");
        return streamPlayer_->setProperty(9001, 0, 0, path.get());
    }
    case LibraryProperty_PlayerFocusColor: {
        // Elements 0 to 3 are the valid indexes of the colour array. The check has to come before
        // the store below.
        if (element > 3)
            return false;
        const uint32_t colour = number ? number->unsignedIntValue() : 0;
        playerFocusColors_[element] = colour;
        // One object is all that performSelector takes, so the element and its colour travel as a
        // pair. The stored colour is changed at once, the view's when the GUI thread gets to it.
        auto pair = ZvMutableArray::arrayWithCapacity(2);
        pair->addObject(ZvNumber::numberWithInt(int32_t(element)).get());
        pair->addObject(ZvNumber::numberWithUnsignedInt(colour).get());
        if (mainThread_)
            mainThread_->performSelector(&ZvControllerLibrary::setFocusColorOnMainThread, this, pair.get());
        notifyProperty(id, scope, element);
        return true;
    }
    case LibraryProperty_RequestDeviceAddedNotification:
        ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvDeviceAddedNotification").get(), this,
                                                                    objectAs<ZvDictionary>(value).get());
        return true;
    case LibraryProperty_SortPlaylists:
        // Set before the tree is loaded again, so the reload sees the new value. The flag also
        // decides how refreshTree shows a new list, and while it is on moveCurrentList refuses to
        // move anything.
        sortPlaylists_ = boolValue;
        if (view_)
            view_->reloadPlaylistTree();
        notifyProperty(id, scope, element);
        return false;
    case LibraryProperty_ScanForMusic:
        stopScanner();
        if (recordcase_->addMusicWhenEmpty(parseFileNameType_, textSearchColumnIndexes().get())) {
            // The update tick may have started a scanner while the question was up; it read
            // the library before the import.
            stopScanner();
            if (view_)
                view_->refreshRows(true);
        }
        startScanner(false);
        notifyProperty(id, scope, element);
        return true;
    case LibraryProperty_ParseFileNameType:
        return setting(parseFileNameType_, intValue, true);
    case LibraryProperty_AutoPlayMinimumRepeatTime:
        return setting(autoPlayMinimumRepeatTime_, intValue, true);
    case LibraryProperty_RereadTags:
        return rereadTags(value);
    case LibraryProperty_CheckLibraryLocation:
        checkLibraryLocation(element);
        return false;
    default:
        return ZvController::setProperty(id, scope, element, value);
    }
}

// Fills the scan queues from rows holding key, folder and file name in that order. The caller must
// have stopped the scanner. The queues are emptied before the null check, so without rows the
// former entries do not remain.
void ZvControllerLibrary::queueForRescan(Database::ZvRecordset* rows)
{
    scanQueuePaths_->removeAllObjects();
    scanQueueKeys_->removeAllObjects();
    if (!rows)
        return;
    do {
        auto key = objectAs<ZvNumber>(rows->valueAtColumn(0));
        // In a do loop, continue jumps to the condition, so moveNext still runs and a row without
        // a usable key is passed over without looping forever.
        if (!key || key->intValue() <= 0)
            continue;
        auto folder = objectAs<ZvString>(rows->valueAtColumn(1));
        auto name = objectAs<ZvString>(rows->valueAtColumn(2));
        // Folder and name are joined with one slash: "D:/Music" and "a.mp3" give "D:/Music/a.mp3".
        scanQueuePaths_->addObject(ZvString::stringWithFormat(u"%S/%S", folder.get(), name.get()).get());
        scanQueueKeys_->addObject(key.get());
    } while (rows->moveNext());
}

// Looks up a track key for each path and stores the keys as a static list named by the first
// element. The list is written in one call after the loop, so a cancel in the middle leaves no
// partly filled list.
bool ZvControllerLibrary::createStaticListFromFileNames(ZvArray* names)
{
    stopScanner();
    auto copy = ZvArray::arrayWithArray(names);
    auto listName = objectAs<ZvString>(copy->objectAtIndex(0));
    if (!listName || !playlist_)
        return false;
    // Remembered so that the dialog is closed below only if it was opened here.
    const bool shown = findProgressOwner() != nullptr;
    if (shown)
        showProgress(ZvString::stringWithFormat(u"Reading track id's for playlist:%S", listName.get()).get(), true,
                     true);
    std::vector<int32_t> keys;
    bool cancelled = false;
    const uint32_t count = copy->count();
    for (uint32_t i = 1; i < count; ++i) {
        auto path = objectAs<ZvString>(copy->objectAtIndex(i));
        const int32_t key = path ? playlist_->trackKeyForPath(path.get()) : 0;
        // Asked anew for each path, as the dialog can go away during the loop. A false answer from
        // updateProgress means cancel. The count includes the name, so with four paths the first
        // shows "Track (1 of 5)" at 20 percent and the last stands at 80.
        if (isProgressShowing() &&
            !updateProgress(ZvString::stringWithFormat(u"Track (%d of %d)", int32_t(i), int32_t(count)).get(),
                            int32_t(double(i) / double(count) * 100.0))) {
            cancelled = true;
            break;
        }
        // Key 0 stands for a path without a track in the library; such paths are left out and the
        // others keep their order.
        if (key != 0)
            keys.push_back(key);
    }
    if (shown)
        closeProgress();
    bool result = false;
    if (!cancelled) {
        result = playlist_->addTracksToStaticList(listName.get(), &keys, false);
        if (view_)
            view_->reloadPlaylistTree();
        selectPlaylistCommand(listName.get(), 0);
    }
    notifyProperty(LibraryProperty_CreateStaticPlayListFromFilenames, 0, 0);
    return result;
}

// Moves a list by the value and the place number in element. The model gets both unchanged; the
// destination worked out here is for the view and for refusing a place that does not exist. A
// sorted tree has no order of its own to change, so the move is refused there.
bool ZvControllerLibrary::moveCurrentList(ZvObject* value, uint32_t element)
{
    if (sortPlaylists_ || !playlist_)
        return false;
    auto current = playlist_->listName();
    auto given = objectAs<ZvString>(value);
    ZvObjectPtr<ZvString> destination;
    if (given) {
        // A group, or a name of one component, is the destination itself. For a longer path that
        // is not a group, the destination is the list at place element - 1 along that path, so
        // element 3 asks for index 2.
        const bool isGroup = (playlist_->typeOfList(given.get()) & 0x1000) != 0;
        auto components = given->pathComponents();
        if (!isGroup && components && components->count() > 1)
            destination = playlist_->listNameAt(given.get(), int32_t(element) - 1);
        else
            destination = given;
    } else {
        // Without a name the place is looked up with a null parent, again one below element.
        destination = playlist_->listNameAt(nullptr, int32_t(element) - 1);
    }
    if (!destination)
        return false;
    // Read before the move, as the destination was, because the move can shift the places and the
    // names found at them.
    const bool destinationIsGroup = (playlist_->typeOfList(destination.get()) & 0x1000) != 0;
    stopScanner();
    const bool moved = playlist_->moveList(given.get(), int32_t(element));
    if (moved && view_)
        view_->playlistMoved(current.get(), playlist_->typeOfList(current.get()), destination.get(),
                             destinationIsGroup);
    startScanner(false);
    notifyProperty(LibraryProperty_MoveCurrentQuerieTo, 0, element);
    return moved;
}

// Reads the tags of the given tracks from their files and writes them to the library in one
// transaction. A null value means all tracks of the current list. A value that holds no keys does
// not fall back to that: it ends with false.
bool ZvControllerLibrary::rereadTags(ZvObject* value)
{
    stopScanner();
    if (!playlist_)
        return false;
    std::vector<int32_t> keys;
    if (value) {
        keys = keysOf(value);
    } else {
        auto rows = playlist_->tracksForScan(playlist_->whereClause().get());
        if (!rows)
            return false;
        do
            if (auto key = objectAs<ZvNumber>(rows->valueAtColumn(0)))
                keys.push_back(key->intValue());
        while (rows->moveNext());
    }
    if (keys.empty())
        return false;
    const bool shown = findProgressOwner() != nullptr;
    if (shown)
        showProgress(text(u"Reading tagdata").get(), true, false);
    auto database = Database::ZvDatabase::databaseWithPath(libraryPath_.get());
    if (!database) {
        if (shown)
            closeProgress();
        return false;
    }

    // Tag texts come from outside: every value is bound, never written into the statement.
    struct TagColumn
    {
        const char16_t* tag;
        // Becomes part of the statement's text, since a column name cannot be bound. It must
        // therefore come from this table and not from a file or a caller.
        const char16_t* column;
        // Chooses the conversion: Text is bound as a string, Real as a double with 0.0 for a tag
        // that is not a number, Number as the number's text or else the tag's own string.
        enum Kind { Text, Number, Real } kind;
    };
    static const TagColumn tagColumns[] = {
        {u"tagTitle", u"Title", TagColumn::Text},          {u"tagArtist", u"Artist", TagColumn::Text},
        {u"tagAlbum", u"Album", TagColumn::Text},          {u"tagVersion", u"Version", TagColumn::Text},
        {u"tagTrackGrouping", u"Grouping", TagColumn::Text}, {u"tagMood", u"Mood", TagColumn::Text},
        {u"tagComment", u"Comment", TagColumn::Text},      {u"tagCopyright", u"Copyright", TagColumn::Text},
        {u"tagFileOwner", u"FileOwner", TagColumn::Text},  {u"tagPublisher", u"Publisher", TagColumn::Text},
        {u"tagYear", u"Year", TagColumn::Number},          {u"tagRating", u"Rating", TagColumn::Number},
        {u"tagBpm", u"Bpm", TagColumn::Real},              {u"tagGenre", u"Genre", TagColumn::Text},
        {u"tagPlayCount", u"PlayCount", TagColumn::Number}, {u"tagReplayGain", u"ReplayGain", TagColumn::Real},
        {u"tagAutoCue", u"AutoCue", TagColumn::Real},      {u"tagISRC", u"ISRC", TagColumn::Text},
        {u"tagTrackTotal", u"TrackTotal", TagColumn::Number}, {u"tagTrackNumber", u"TrackNumber", TagColumn::Number},
    };

    // One block: every track's new values and its free text land together, or nothing does.
    Database::ZvTransaction block(database.get());
    const int32_t total = int32_t(keys.size());
    // A failed statement makes the block no longer good and ends the loop, so no further files are
    // read for a commit that cannot succeed.
    for (int32_t index = 0; index < total && block.isGood(); ++index) {
        auto track = playlist_->trackWithKey(keys[size_t(index)]);
        if (!track)
            continue;
        // Cancelling ends the loop but not the block, so the commit below still stores the tracks
        // finished so far. The percentage counts finished tracks: index 3 of 12 shows 25.
        if (isProgressShowing() &&
            !updateProgress(ZvString::stringWithFormat(u"Track (%d of %d)", index, total).get(),
                            int32_t(double(index) / double(total) * 100.0)))
            break;
        auto tags = Tags::ZvTags::tagsWithPath(track->path().get());
        if (!tags)
            continue;
        auto statement = ZvMutableString::stringWithCapacity(300);
        statement->appendFormat(u"update tracks set ");
        Database::ZvSqlValues values;
        for (const TagColumn& column : tagColumns) {
            auto tagValue = tags->tagForKey(text(column.tag).get());
            // A tag missing from the file adds no column, so the value in the library stays as it
            // is instead of being cleared.
            if (!tagValue)
                continue;
            // The number is taken before the value is pushed, so parameter n is the n-th value.
            // With just a title and a year the text becomes "update tracks set Title=?1,Year=?2
            // where key=?3". The push must follow in the same pass, or the numbers and values
            // part.
            statement->appendFormat(values.empty() ? u"%S=?%d" : u",%S=?%d", text(column.column).get(),
                                    int32_t(values.size() + 1));
            if (column.kind == TagColumn::Text) {
                values.push_back(objectAs<ZvString>(tagValue));
            } else if (column.kind == TagColumn::Real) {
                auto numberValue = objectAs<ZvNumber>(tagValue);
                values.push_back(numberValue ? numberValue->doubleValue() : 0.0);
            } else {
                auto numberValue = objectAs<ZvNumber>(tagValue);
                values.push_back(numberValue ? numberValue->description() : objectAs<ZvString>(tagValue));
            }
        }
        // Without a column the statement would have nothing between "set" and "where" and would be
        // invalid SQL.
        if (values.empty())
            continue;
        statement->appendFormat(u" where key=?%d", int32_t(values.size() + 1));
        values.push_back(keys[size_t(index)]);
        block.run(statement.get(), values);
        // Runs after the update and in the same block, so the track's free text is made from the
        // new values and stands or falls with them.
        rewriteTrackFreeText(block, database.get(), {keys[size_t(index)]});
    }
    // Committed before the rows are refreshed, so the view reads what was stored. The result of
    // the commit is the answer to the caller.
    const bool stored = block.commit();
    if (shown)
        closeProgress();
    if (view_)
        view_->refreshRows(true);
    notifyProperty(LibraryProperty_RereadTags, 0, 0);
    return stored;
}

// Finds the library's folder, opens the database there again and replaces the models built on the
// old one. Element 0 carries the wait list over to the new model; element 1 ends by showing the
// attached models instead of restoring selection and wait list.
bool ZvControllerLibrary::checkLibraryLocation(uint32_t element)
{
    // The workers are stopped first, because they belong to models that read the database about to
    // be reopened.
    if (playlistModels_)
        for (uint32_t i = 0; i < playlistModels_->count(); ++i)
            static_cast<ZvPlaylist*>(playlistModels_->objectAtIndex(i))->stopWorker();
    auto preferences = programPreferences();
    ZvObjectPtr<ZvString> folder;
    if (preferences)
        folder = objectAs<ZvString>(preferences->objectForKey(text(u"MusicFolder").get()));
    // A missing or empty preference falls back to the system's music folder. If that is not found
    // either, nothing has been replaced yet and the current database stays open.
    if (!folder || folder->length() == 0)
        folder = ZvFileManager::defaultManager()->musicDirectory();
    if (!folder)
        return false;
    replaceSharedList(libraryPath_, folder->stringByAppendingPathComponent(text(ZvLibraryFileName).get()));
    if (!recordcase_->reopenDatabase(libraryPath_.get())) {
        Gui::ZvRunAlert(text(u"Error!!!").get(), text(u"Torvex database not found.").get(), true, false);
        return false;
    }
    std::vector<ZvKeyListEntry> waitList;
    // Has to be read before attachPlaylistModels puts another model in place of playlist_. For
    // other elements the vector stays empty.
    if (element == 0 && playlist_)
        waitList = playlist_->waitListEntries();
    columnHeaderRebuildRequested_ = true;
    // The current model is replaced by the next one, not emptied first: a plug-in's thread
    // reading it meanwhile gets the one or the other.
    playlistModels_ = nullptr;
    // The track and the cached table come from the former library, so both are let go before new
    // models are attached.
    setCasePlayerTrack(nullptr);
    memoryTableCache_ = nullptr;
    attachPlaylistModels();
    if (element == 1) {
        showAttachedModels();
        return false;
    }
    if (playlist_) {
        // The new model does not know which list the view shows, so it is told here, before
        // refreshView draws from it.
        if (view_)
            playlist_->selectList(view_->currentPlaylistName().get());
        playlist_->setWaitListEntries(waitList);
    }
    refreshView();
    return false;
}
