// The commands of the browser's context menus: loading decks, the wait list, static lists and
// groups (new, add, rename, delete, duplicate), smart lists, track information, scans, the
// autoplay exclusion, columns, M3U export and the progress of long deletes.
#include "app/browser/ZvLibraryBrowser.h"

#include "app/ZvEngine.h"
#include "app/browser/ZvSelectPlaylistDlg.h"
#include "app/browser/ZvWindowOmbrel.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/library/ZvSmartListDlg.h"
#include "app/library/ZvTrackInfoDlg.h"
#include "app/panels/ZvViewLibrary.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNumber.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvFrameWindow.h"
#include "gui/ZvMessageBox.h"
#include "gui/ZvQtString.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTableView>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// A list with one of these can be neither edited nor duplicated.
constexpr int32_t kUnchangeableBits = 0x01 | 0x20 | 0x40;
// Below this a list is no condition over the tracks.
constexpr int32_t kFirstSmartType = 0x10;
// Deletes of more tracks than this show the progress dialog, after this long.
constexpr int32_t kProgressThreshold = 20;
// The delay keeps quick deletes free of a flashing window: deletingTracksProgress starts a timer
// with it, and a delete that ends within half a second stops that timer before the window is
// shown.
constexpr int32_t kProgressDelayMilliseconds = 500;

// Commands of the list menus.
enum ListCommand : int32_t {
    // The ids have gaps, so a deck number can't be had by subtracting the first id; runListCommand
    // maps each name by hand. Where a command has a second id with Wait in its name, both ids run
    // the same code there, and the waitList argument alone decides whose rows are used.
    kLoadPlayer1 = 32885, kLoadPlayer2 = 32888, kLoadPlayer3 = 32889,
    kAddToWaitListCommand = 32864, kDeleteFromWaitList = 32867,
    kAddToPlaylist = 32835, kWaitAddToPlaylist = 32894,
    kNewPlaylist = 32838, kWaitNewPlaylist = 32883,
    kAddFromPlayer1 = 32869, kAddFromPlayer2 = 32872, kAddFromPlayer3 = 32873,
    kExcludeFromAutoplay = 32968,
    kGetInfo = 32834, kWaitGetInfo = 32875,
    kShowLocation = 32909, kWaitShowLocation = 32914,
    kUpdateFromTags = 32982, kScanSelected = 32896, kDeleteSelected = 32836,
    kExportWaitList = 32936,
};

// Commands of the tree menu.
enum TreeCommand : int32_t {
    kExportList = 32933, kResetSortOrder = 32943, kNewSmartList = 32949, kNewStaticList = 32950,
    kNewGroupCommand = 32951, kEditList = 32952, kDuplicateList = 32953, kRenameList = 32954,
    kRescanList = 32955, kDeleteList = 32956, kRemoveListTracks = 32957, kClearLastPlayed = 32974,
    kReadListTags = 32979,
};

ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

ZvObjectPtr<ZvMutableIntegerArray> integers(const std::vector<int32_t>& values)
{
    auto array = ZvMutableIntegerArray::array();
    for (int32_t value : values)
        array->addValue(value);
    return array;
}

// Checked downcast for property results: null for an empty pointer and for an object of another
// class. The result is a plain pointer that holds no reference, so the ZvObjectPtr it came from
// has to stay in a named variable for as long as the result is used.
template <typename T>
T* objectAs(const ZvObjectPtr<ZvObject>& value)
{
    return value && value->isKindOfClass(&T::classRecord) ? static_cast<T*>(value.get()) : nullptr;
}

// One function object for the whole process, shared by all browsers and created on first use.
// While it is empty, exportM3u opens its own QFileDialog; setSaveFileDialog replaces it.
ZvLibraryBrowser::SaveFileDialog& saveFileDialog()
{
    static ZvLibraryBrowser::SaveFileDialog dialog;
    return dialog;
}

void tell(bool owned, const char16_t* caption, const char16_t* message, ZvMessageBoxIcon icon)
{
    ZvMessageBoxRequest request;
    request.ownedByMainFrame = owned;
    request.caption = text(caption);
    request.text = text(message);
    request.icon = icon;
    ZvShowMessageBox(request);
}

// Playlist names are paths with the groups in front, so "House/Deep" gives "Deep". A name without
// a slash comes back whole.
QString lastComponent(const QString& name) { return name.section(QLatin1Char('/'), -1); }

// What fills a static list: appending to an existing one, or making a new one; without keys
// the new list stays empty.
ZvObjectPtr<ZvDictionary> staticListRequest(ZvString* name, bool append, const std::vector<int32_t>* trackKeys)
{
    // Append and IsNewList are opposites, both derived from the one argument, so a request can't
    // contradict itself.
    auto request = ZvMutableDictionary::dictionaryWithCapacity(4);
    request->setObjectForKey(name, text(u"PlayListName").get());
    request->setObjectForKey(ZvNumber::numberWithBool(append).get(), text(u"Append").get());
    request->setObjectForKey(ZvNumber::numberWithBool(!append).get(), text(u"IsNewList").get());
    // A null pointer and an empty vector differ: null leaves TrackIdList out of the request, while
    // an empty vector still puts in an empty array.
    if (trackKeys)
        request->setObjectForKey(integers(*trackKeys).get(), text(u"TrackIdList").get());
    return request;
}

// What the track-information dialog steps through: the rows of one of the browser's lists.
class ListOpener : public ZvTrackInfoOpener
{
public:
    // The opener borrows the browser and the panel and owns neither. It is meant to live on the
    // stack of showTrackInfo for the length of one modal dialog.
    ListOpener(ZvLibraryBrowser& browser, ZvViewLibrary* panel) : browser_(browser), panel_(panel) {}

    // Moves one row up or down and stops at the ends instead of wrapping. With 10 rows, down from
    // row 9 gives 10, clamped to 9; up from row 0 gives -1, clamped to 0.
    void stepListFocus(bool waitList, bool up) override
    {
        QTableView* view = waitList ? browser_.waitList() : browser_.trackList();
        if (!view || !view->model())
            return;
        // Without a current row the step counts from row 0, so going down then lands on row 1.
        const int32_t row = view->currentIndex().isValid() ? view->currentIndex().row() : 0;
        // The inner max matters for an empty model: rowCount() - 1 would be -1, and std::clamp is
        // undefined when its upper bound is below its lower one.
        const int32_t next = std::clamp(row + (up ? -1 : 1), 0, std::max(0, view->model()->rowCount() - 1));
        if (waitList) {
            browser_.selectWaitListRow(next);
        } else {
            browser_.selectTrackListRow(next);
            browser_.keepCurrentTrackListRow();
        }
    }
    ZvControllerLibraryView* libraryView() override { return panel_; }

private:
    ZvLibraryBrowser& browser_;
    ZvViewLibrary* panel_;
};

} // namespace

void ZvLibraryBrowser::setSaveFileDialog(SaveFileDialog dialog) { saveFileDialog() = std::move(dialog); }

// Parent for the modal dialogs here: the main frame's widget if there is one, else the window
// around the host widget. It can be null, and a dialog then gets no parent.
QWidget* ZvLibraryBrowser::mainFrameWidget() const
{
    if (ZvFrameWindow* frame = ZvFrameWindow::mainFrame(); frame && frame->widget())
        return frame->widget();
    return host_ ? host_->window() : nullptr;
}

// Any result other than Yes counts as a refusal, so callers can simply give up on false.
bool ZvLibraryBrowser::askQuestion(const ZvString* question)
{
    ZvMessageBoxRequest request;
    request.ownedByMainFrame = true;
    request.caption = text(u"Confirmation");
    // The request holds a pointer to a non-const string, hence the cast.
    request.text = ZvObjectPtr<ZvString>(const_cast<ZvString*>(question));
    request.icon = ZvMessageBoxIcon::Question;
    request.buttons = ZvMessageBoxButtons::YesNo;
    return ZvShowMessageBox(request) == ZvMessageBoxResult::Yes;
}

// ---- List menus

void ZvLibraryBrowser::runListCommand(bool waitList, int32_t command)
{
    switch (command) {
    case kLoadPlayer1: loadPlayer(0); break;
    case kLoadPlayer2: loadPlayer(1); break;
    case kLoadPlayer3: loadPlayer(2); break;
    case kAddToWaitListCommand:
        // From the wait-list pane only while it shows the smart wait list.
        if (!waitList || isSmartWaitListShown())
            addSelectionToWaitList();
        break;
    case kDeleteFromWaitList:
        if (waitList)
            removeSelectionFromWaitList();
        break;
    case kAddToPlaylist:
    case kWaitAddToPlaylist:
        // The number picks the kind of key. Commands that hand tracks on use 2 for the wait list
        // and 1 for the track list, while information and location use 0 for both; keep the kind
        // when adding a command of the same sort.
        addToPlaylist(waitList ? selectedWaitListTrackKeys(2) : selectedTrackKeys(1));
        break;
    case kNewPlaylist:
    case kWaitNewPlaylist: {
        // The keys are collected before newPlaylist opens its name dialog, so the list is filled
        // with what was selected when the command was chosen.
        const std::vector<int32_t> keys = waitList ? selectedWaitListTrackKeys(2) : selectedTrackKeys(1);
        newPlaylist(&keys);
        break;
    }
    case kAddFromPlayer1:
    case kAddFromPlayer2:
    case kAddFromPlayer3:
        if (waitList)
            addTrackFromPlayer(command == kAddFromPlayer1 ? 0 : command == kAddFromPlayer2 ? 1 : 2);
        break;
    case kExcludeFromAutoplay: toggleExcludedFromAutoplay(waitList); break;
    case kGetInfo:
    case kWaitGetInfo:
        showTrackInfo(waitList ? selectedWaitListTrackKeys(0) : selectedTrackKeys(0), waitList);
        break;
    case kShowLocation:
    case kWaitShowLocation: showTrackLocation(waitList ? selectedWaitListTrackKeys(0) : selectedTrackKeys(0)); break;
    case kUpdateFromTags:
        // Sends the selected keys; the tree menu's kReadListTags sets the same property with null
        // to cover the list instead.
        if (!waitList)
            setLibraryProperty(LibraryProperty_RereadTags, integers(selectedTrackKeys(1)).get());
        break;
    case kScanSelected:
        if (!waitList)
            scanSelectedTracks();
        break;
    case kDeleteSelected:
        if (!waitList)
            deleteSelectedTracks();
        break;
    case kExportWaitList:
        if (waitList)
            exportM3u(true);
        break;
    default: break;
    }
}

// The deck counts from 0 and doubles as the controller's index in the engine, so "player 1" is
// controller 0.
void ZvLibraryBrowser::loadPlayer(int32_t deck)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    ZvController* player = engine ? engine->controller(uint32_t(deck)) : nullptr;
    ZvObjectPtr<ZvObject> track = libraryProperty(LibraryProperty_SelectedTrackFromWaitlistOrTrackList);
    // Nothing focused loads nothing: the deck keeps what it plays.
    if (player && track)
        player->setProperty(PlayerProperty_Track, 0, 0, track.get());
}

// Reads the track loaded in a deck and puts its key on the wait list. It returns without a change
// if the engine, the deck, a loaded track or the track's key is absent.
void ZvLibraryBrowser::addTrackFromPlayer(int32_t deck)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    ZvController* player = engine ? engine->controller(uint32_t(deck)) : nullptr;
    if (!player)
        return;
    ZvObjectPtr<ZvObject> loaded;
    player->getProperty(loaded, PlayerProperty_Track, 0, 0);
    auto* track = objectAs<Recordcase::ZvTrack>(loaded);
    ZvObjectPtr<ZvNumber> key = track ? track->key() : nullptr;
    if (!key)
        return;
    setLibraryProperty(LibraryProperty_AddToWaitList, integers({key->intValue()}).get());
    if (!playlist_)
        return;
    // The rows are rebuilt rather than patched. The model is emptied and the row window reset
    // first, then the new count is set, then the rows are refreshed; the count has to come from
    // playlist_ after the track was added, or the new row would be missing.
    waitModel_->deleteAllItems();
    waitWindow_ = {};
    waitModel_->setItemCount(playlist_->waitListCount());
    refreshWaitList(false);
    // The new last row comes into view.
    sendKey(true, Qt::Key_End);
}

// Gives all selected tracks the same new state, the opposite of the focused track's. With three
// tracks selected and the focused one excluded, all three become included, even if the other two
// already were.
void ZvLibraryBrowser::toggleExcludedFromAutoplay(bool waitList)
{
    if (!playlist_)
        return;
    std::vector<int32_t> keys;
    int32_t focused = 0;
    if (waitList) {
        keys = selectedWaitListTrackKeys(2);
        QTableView* view = this->waitList();
        const QModelIndex current = view ? view->currentIndex() : QModelIndex();
        // The current row counts only while it is part of the selection. In the smart wait list
        // the first selected key stands in for the focused one; otherwise the key is looked up by
        // row number.
        if (current.isValid() && view->selectionModel()->isRowSelected(current.row(), {}))
            focused = isSmartWaitListShown() ? (keys.empty() ? 0 : keys.front())
                                             : playlist_->waitListKeyAtIndex(current.row(), true);
    } else {
        keys = selectedTrackKeys(1, &focused);
    }
    if (keys.empty())
        return;
    playlist_->setExcludedFromAutoplay(&keys, !playlist_->isExcludedFromAutoplay(focused));
    // The change goes straight to playlist_, so the pane it came from is refreshed here for the
    // new state to show.
    if (waitList)
        refreshWaitList(true);
    else
        refreshTrackList(true);
}

void ZvLibraryBrowser::scanSelectedTracks()
{
    // Kind 1 gives the track keys, through the entries of a static list.
    const std::vector<int32_t> keys = selectedTrackKeys(1);
    // This property gets an array of ZvNumber objects, not the integer array that integers()
    // builds for the tag update.
    auto numbers = ZvMutableArray::arrayWithCapacity(uint32_t(keys.size()));
    for (int32_t key : keys)
        numbers->addObject(ZvNumber::numberWithInt(key).get());
    setLibraryProperty(LibraryProperty_RequestAutoReScan, numbers.get());
}

// Has to name the same commands as the switch in runMainMenuCommand: one missing here is not
// reported as a main menu command, and one missing there falls into the default and does nothing.
bool ZvLibraryBrowser::isMainMenuCommand(int32_t command) noexcept
{
    return command == kGetInfoCommand || command == kShowLocationCommand || command == kStartStopScannerCommand
           || command == kDeleteDeadLinksCommand;
}

void ZvLibraryBrowser::runMainMenuCommand(int32_t command)
{
    // The main menu belongs to neither pane, so the focus decides whose selection is meant. It is
    // read first, before a dialog can take the focus away.
    const bool waitList = waitAreaFocused();
    switch (command) {
    case kGetInfoCommand:
        showTrackInfo(waitList ? selectedWaitListTrackKeys(0) : selectedTrackKeys(0), waitList);
        break;
    case kShowLocationCommand: showTrackLocation(waitList ? selectedWaitListTrackKeys(0) : selectedTrackKeys(0)); break;
    case kStartStopScannerCommand: setLibraryProperty(LibraryProperty_StartStopScan, nullptr); break;
    case kDeleteDeadLinksCommand: {
        if (!askQuestion(text(u"Delete all tracks in library that are linked to missing files ?").get()))
            break;
        // Setting the property runs the delete and reading the same property afterwards gives the
        // number removed, so the two calls can't be swapped. If no number comes back, the message
        // reports 0.
        setLibraryProperty(LibraryProperty_DeleteDeadTrackLinks, nullptr);
        const ZvObjectPtr<ZvObject> removed = libraryProperty(LibraryProperty_DeleteDeadTrackLinks);
        auto* number = objectAs<ZvNumber>(removed);
        const ZvObjectPtr<ZvString> message = ZvString::stringWithFormat(
            u"Number of dead links deleted from library: %d", number ? number->intValue() : 0);
        ZvMessageBoxRequest request;
        request.ownedByMainFrame = true;
        request.caption = text(u"Process completed.");
        request.text = message;
        request.icon = ZvMessageBoxIcon::Information;
        ZvShowMessageBox(request);
        break;
    }
    default: break;
    }
}

// Opens the modal information dialog on the given keys and afterwards reloads what its edits may
// have changed. The focus goes back to the list the command came from, whether or not there were
// changes.
void ZvLibraryBrowser::showTrackInfo(const std::vector<int32_t>& keys, bool fromWaitList)
{
    if (keys.empty()) {
        showError(u"No tracks selected !");
        return;
    }
    auto ids = ZvMutableArray::arrayWithCapacity(uint32_t(keys.size()));
    for (int32_t key : keys)
        ids->addObject(ZvNumber::numberWithInt(key).get());
    // Tells the dialog how its previous and next steps work. The wait list has two modes,
    // depending on whether the smart wait list is shown; the track list has its own mode for
    // static lists and falls back to TrackList without a playlist.
    ZvTrackInfoDlg::Navigation navigation = ZvTrackInfoDlg::Navigation::TrackList;
    if (fromWaitList)
        navigation = isSmartWaitListShown() ? ZvTrackInfoDlg::Navigation::WaitListSteps
                                            : ZvTrackInfoDlg::Navigation::WaitList;
    else if (playlist_ && (playlist_->typeOfList(nullptr) & kStaticBits))
        navigation = ZvTrackInfoDlg::Navigation::StaticList;
    // Edits reload the list, also while the dialog is open: the row it shows stays selected.
    keepCurrentTrackListRow();
    ListOpener opener(*this, panel());
    const bool changed = ZvTrackInfoDlg::showTrackInfo(library(), &opener, ids.get(), navigation, mainFrameWidget());
    if (changed && playlist_) {
        // This comes before both refreshes, so that they don't work from the key query made before
        // the edits.
        playlist_->invalidateKeyListQuery();
        if (isWaitAreaShown())
            refreshWaitList(false);
        refreshTrackList(false);
    }
    if (fromWaitList)
        focusWaitList();
    else
        focusTrackList();
}

// ---- Columns

void ZvLibraryBrowser::toggleColumn(bool waitList, const QString& name)
{
    if (waitList)
        waitWindow_ = {};
    else
        trackWindow_ = {};
    ZvObjectPtr<ZvDictionary> current = columnSettings(waitList);
    QStringList names;
    std::vector<int32_t> widths;
    // Reads numbered pairs until a field or its width is missing, so a gap in the numbering would
    // hide all columns after it.
    for (int32_t n = 0;; ++n) {
        ZvObject* field = current->objectForKey(ZvString::stringWithFormat(u"FieldName %d", n).get());
        ZvObject* width = current->objectForKey(ZvString::stringWithFormat(u"FieldWidth %d", n).get());
        if (!field || !width)
            break;
        names << toQString(static_cast<ZvString*>(field));
        widths.push_back(static_cast<ZvNumber*>(width)->intValue());
    }
    const qsizetype at = names.indexOf(name);
    if (at >= 0) {
        names.removeAt(at);
        widths.erase(widths.begin() + at);
    } else {
        // A new column goes in at position 1, left-aligned and 200 wide.
        const qsizetype position = std::min<qsizetype>(1, names.size());
        names.insert(position, name);
        widths.insert(widths.begin() + position, 200);
    }
    // Numbers the columns again from 0, so a removal leaves no gap: taking B out of A, B, C writes
    // A as 0 and C as 1, and the reading loop above finds both next time.
    auto settings = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(names.size() * 2));
    for (qsizetype n = 0; n < names.size(); ++n) {
        settings->setObjectForKey(fromQString(names.at(n)).get(), ZvString::stringWithFormat(u"FieldName %d", int32_t(n)).get());
        settings->setObjectForKey(ZvNumber::numberWithInt(widths[size_t(n)]).get(),
                                  ZvString::stringWithFormat(u"FieldWidth %d", int32_t(n)).get());
    }
    // Rebuilding the header reloads the selected list.
    applyColumnSettings(settings.get(), waitList, nullptr);
    if (library()) {
        // trackListColumns() is asked after applyColumnSettings, so that the playlist gets the new
        // columns and not the old ones.
        if (!waitList && playlist_)
            playlist_->setTrackListColumns(trackListColumns().get());
        // The flag is set before reloadData so that it is already in place when the reload runs.
        waitReloadRequested_ = true;
        if (ZvViewLibrary* library = panel())
            library->reloadData();
        // Selects the list that is already selected, which makes the library load it again for the
        // new columns.
        if (ZvObjectPtr<ZvString> selected = selectedPlaylistName())
            setLibraryProperty(LibraryProperty_SelectedPlaylist, selected.get());
    }
    if (ZvWindowOmbrel* window = ZvWindowOmbrel::mainWindow())
        window->saveBrowserListColumns();
    // The reload gives no guarantee that the old selection still fits, so the track list starts
    // again at its first row. The wait list is left as it is.
    if (!waitList) {
        if (QTableView* view = trackList())
            view->clearSelection();
        selectTrackListRow(0);
    }
}

// ---- Static lists and groups

ZvObjectPtr<ZvString> ZvLibraryBrowser::askNewListName(const char16_t* suggestion)
{
    ZvSetNameDlg dialog;
    dialog.setName(text(suggestion).get());
    if (dialog.doModal(mainFrameWidget()) != ZvDialogIdOk)
        return nullptr;
    return uniquePlaylistName(dialog.name().get(), false);
}

void ZvLibraryBrowser::newGroup()
{
    ZvObjectPtr<ZvString> name = askNewListName(u"New group");
    if (!name)
        return;
    // The new group is selected only once it exists; on failure the present selection stays.
    if (setLibraryProperty(LibraryProperty_CreateGroup, name.get()))
        setLibraryProperty(LibraryProperty_SelectedPlaylist, name.get());
    else
        showError(u"Could not create group!");
}

void ZvLibraryBrowser::newPlaylist(const std::vector<int32_t>* trackKeys)
{
    // A null trackKeys makes an empty list, as the tree menu does; the list menus pass the
    // selected keys.
    if (ZvObjectPtr<ZvString> name = askNewListName(u"New playlist"))
        setLibraryProperty(LibraryProperty_AddToStaticPlayList, staticListRequest(name.get(), false, trackKeys).get());
}

void ZvLibraryBrowser::addToPlaylist(const std::vector<int32_t>& trackKeys)
{
    ZvObjectPtr<ZvObject> names = libraryProperty(LibraryProperty_StaticPlaylists);
    // The raw pointer stays valid through the dialog because names keeps the array alive until the
    // end of the method.
    auto* array = objectAs<ZvArray>(names);
    if (!array || array->count() == 0) {
        showError(u"No static playlists stored in the recordcase!");
        return;
    }
    ZvSelectPlaylistDlg dialog;
    dialog.setPlaylistNames(array);
    if (dialog.doModal(mainFrameWidget()) != ZvDialogIdOk)
        return;
    ZvObjectPtr<ZvString> chosen = dialog.chosenName();
    if (!chosen || chosen->length() == 0)
        return;
    setLibraryProperty(LibraryProperty_AddToStaticPlayList, staticListRequest(chosen.get(), true, &trackKeys).get());
    // The chosen list may be the one on screen, so the track list is refreshed to show the added
    // tracks.
    refreshTrackList(true);
}

void ZvLibraryBrowser::renamePlaylist()
{
    ZvObjectPtr<ZvString> selected = selectedPlaylistName();
    if (!selected)
        return;
    // The user edits just the last part of the path: for "House/Deep" the dialog shows "Deep". The
    // request still carries the full old name, which the library needs to find the list.
    const QString last = lastComponent(toQString(selected.get()));
    ZvObjectPtr<ZvString> shown = fromQString(last);
    ZvSetNameDlg dialog;
    dialog.setName(shown.get());
    dialog.setCaption(ZvString::stringWithFormat(u"Rename playlist : %S", shown.get()).get());
    if (dialog.doModal(mainFrameWidget()) != ZvDialogIdOk)
        return;
    ZvObjectPtr<ZvString> entered = dialog.name();
    // An unchanged name ends here. Passed on, it would ask the library to rename a list to the
    // name it already has.
    if (!entered || toQString(entered.get()) == last)
        return;
    ZvObjectPtr<ZvString> name = uniquePlaylistName(entered.get(), true);
    if (!name)
        return;
    auto request = ZvMutableDictionary::dictionaryWithCapacity(2);
    request->setObjectForKey(name.get(), text(u"PlayListNewName").get());
    request->setObjectForKey(selected.get(), text(u"PlayListName").get());
    if (!setLibraryProperty(LibraryProperty_RenamePlaylist, request.get()))
        showError(u"Could not rename playlist, new name already exists!");
}

// Deletes the list the playlist object has loaded, after a question that shows just the last part
// of its name; the request itself uses the full path.
void ZvLibraryBrowser::deletePlaylist()
{
    if (!playlist_)
        return;
    ZvObjectPtr<ZvString> name = playlist_->listName();
    if (!name || name->length() == 0)
        return;
    const int32_t type = playlist_->typeOfList(nullptr);
    const ZvObjectPtr<ZvString> shown = fromQString(lastComponent(toQString(name.get())));
    const bool group = type & kGroupBit;
    if (!askQuestion(ZvString::stringWithFormat(group ? u"Delete group: %S ?" : u"Delete playlist: %S ?", shown.get()).get()))
        return;
    // The group bit is tested first, matching the wording of the question. What is neither a group
    // nor static is deleted as a smart list.
    const uint32_t request = group ? LibraryProperty_DeleteGroup : (type & kStaticBits) ? LibraryProperty_DeleteStaticPlaylist : LibraryProperty_DeleteSmartPlaylist;
    setLibraryProperty(request, name.get());
    // Clears the selection, which would otherwise still name the deleted list.
    setLibraryProperty(LibraryProperty_SelectedPlaylist, nullptr);
}

void ZvLibraryBrowser::duplicatePlaylist()
{
    if (!playlist_)
        return;
    // The mask is 0x61, and one of its bits is enough to refuse: a type of 0x30 has 0x20 set and
    // can't be duplicated.
    if (playlist_->typeOfList(nullptr) & kUnchangeableBits) {
        showError(u"Selected list can not be duplicated!");
        return;
    }
    ZvObjectPtr<ZvString> selected = playlist_->listName();
    if (!selected || selected->length() == 0)
        return;
    // The copy's name is built from the last part alone, so a copy of "House/Deep" starts out from
    // "Deep".
    ZvObjectPtr<ZvString> name = uniquePlaylistName(fromQString(lastComponent(toQString(selected.get()))).get(), false);
    if (!name)
        return;
    playlist_->duplicateList(selected.get(), name.get());
    // duplicateList is called on the playlist directly and not through a library property, so the
    // tree is reloaded by hand.
    reloadPlaylists();
}

// ---- Smart lists

void ZvLibraryBrowser::editSmartList(const ZvString* name)
{
    if (name) {
        // The type is asked without passing the name, so name has to be the currently selected
        // list, as runPlaylistCommand passes it. Without a playlist the type is 0 and the first
        // check refuses it.
        const int32_t type = playlist_ ? playlist_->typeOfList(nullptr) : 0;
        if (type < kFirstSmartType) {
            showError(u"Selected list is not a smart playlist!");
            return;
        }
        // Being smart is not enough: 0x30 passes the check against 0x10 but has the 0x20 bit, so
        // it is refused here.
        if (type & kUnchangeableBits) {
            showError(u"This smart playlist can not be changed!");
            return;
        }
    }
    ZvObjectPtr<ZvObject> fields = libraryProperty(LibraryProperty_TrackTableFieldNames);
    // The editor builds conditions from the track table's fields, so without an array of them it
    // can't be opened. This is checked before a name is asked for.
    if (!objectAs<ZvArray>(fields)) {
        showError(u"Can not create smartlists on an empty recordcase!");
        return;
    }
    ZvObjectPtr<ZvString> listName = name ? ZvString::stringWithString(name) : nullptr;
    // The name dialog opens just for a new list, since the right side of the condition runs only
    // while listName is empty; a null answer cancels the whole command.
    if (!listName && !(listName = askNewListName(u"New smartlist")))
        return;
    ZvObjectPtr<ZvObject> types = libraryProperty(LibraryProperty_TrackTableFieldTypes);
    ZvObjectPtr<ZvObject> path = libraryProperty(LibraryProperty_LibraryFileName);
    ZvObjectPtr<ZvObject> sortField = libraryProperty(LibraryProperty_TrackSortFieldName);
    ZvObjectPtr<ZvObject> descending = libraryProperty(LibraryProperty_TrackSortDescending);
    ZvSmartListDlg dialog;
    dialog.setFields(objectAs<ZvArray>(fields), objectAs<ZvArray>(types));
    dialog.setLibraryPath(objectAs<ZvString>(path));
    dialog.setListName(listName.get());
    dialog.setSortField(objectAs<ZvString>(sortField));
    dialog.setSortDescending(objectAs<ZvNumber>(descending) && objectAs<ZvNumber>(descending)->boolValue());
    if (name) {
        // The editor shows the stored condition on its own line.
        ZvObjectPtr<ZvObject> stored = libraryProperty(LibraryProperty_CurrentPlayListQuerie);
        QString clause = objectAs<ZvString>(stored) ? toQString(objectAs<ZvString>(stored)) : QString();
        // A break is added only if none is there, so editing a list repeatedly doesn't pile up
        // empty lines.
        if (!clause.startsWith(QLatin1String("\r\n")))
            clause.prepend(QLatin1String("\r\n"));
        dialog.setWhereClause(fromQString(clause).get());
    }
    if (dialog.doModal(mainFrameWidget()) != ZvDialogIdOk)
        return;
    ZvObjectPtr<ZvString> given = dialog.whereClause();
    QString clause = given ? toQString(given.get()) : QString();
    // An empty condition saves nothing, so an existing list keeps its old one.
    if (clause.isEmpty())
        return;
    // The break put in front for the editor goes again; the editor may have kept only its "\n".
    if (clause.startsWith(QLatin1String("\r\n")))
        clause.remove(0, 2);
    else if (clause.startsWith(QLatin1Char('\n')))
        clause.remove(0, 1);
    // The library stores an apostrophe of a condition as this token.
    clause.replace(QLatin1Char('\''), QLatin1String("[[_x22_]]"));
    auto request = ZvMutableDictionary::dictionaryWithCapacity(4);
    request->setObjectForKey(listName.get(), text(u"PlayListName").get());
    request->setObjectForKey(fromQString(clause).get(), text(u"SqlWhere").get());
    // The sort direction means nothing without a field, so the two entries are added together or
    // not at all.
    if (ZvObjectPtr<ZvString> sort = dialog.sortField(); sort && sort->length() > 0) {
        request->setObjectForKey(sort.get(), text(u"SortField").get());
        request->setObjectForKey(ZvNumber::numberWithBool(dialog.sortDescending()).get(), text(u"SortDesc").get());
    }
    setLibraryProperty(LibraryProperty_AddSmartList, request.get());
    setLibraryProperty(LibraryProperty_SelectedPlaylist, listName.get());
}

// ---- The tree menu

void ZvLibraryBrowser::resetSortOrder()
{
    rememberFocusedTrackForResort();
    setLibraryProperty(LibraryProperty_TrackSortFieldName, nullptr);
    reloadResortedRows();
}

void ZvLibraryBrowser::runPlaylistCommand(int32_t command)
{
    ZvObjectPtr<ZvString> selected = selectedPlaylistName();
    // Puts the selected name into a question. Without a selection an empty string takes its place,
    // because %S needs an object.
    const auto question = [&](const char16_t* format) {
        return askQuestion(ZvString::stringWithFormat(format, selected ? selected.get() : ZvString::string().get()).get());
    };
    switch (command) {
    case kExportList: exportM3u(false); break;
    case kResetSortOrder: resetSortOrder(); break;
    case kNewSmartList: editSmartList(nullptr); break;
    case kNewStaticList: newPlaylist(nullptr); break;
    case kNewGroupCommand: newGroup(); break;
    case kEditList:
        if (selected)
            editSmartList(selected.get());
        break;
    case kDuplicateList: duplicatePlaylist(); break;
    case kRenameList: renamePlaylist(); break;
    case kRescanList:
        if (question(u"Rescan playlist: %S ?"))
            setLibraryProperty(LibraryProperty_RescanPlaylist, nullptr);
        break;
    case kDeleteList: deletePlaylist(); break;
    case kRemoveListTracks:
        if (question(u"This will remove tracks in playlist: %S \n from the database, but it will NOT delete the files "
                     u"from the disk, continue ?")) {
            setLibraryProperty(LibraryProperty_RemoveTracksInPlayListFromDatabase, nullptr);
            // Selecting the same list again loads it afresh, without the rows of the removed
            // tracks.
            if (playlist_)
                setLibraryProperty(LibraryProperty_SelectedPlaylist, playlist_->listName().get());
        }
        break;
    case kClearLastPlayed:
        if (askQuestion(text(u"Delete tracks LastPlayed timestamps, continue ?").get()) && playlist_) {
            playlist_->clearLastPlayed();
            refreshTrackList(false);
        }
        break;
    case kReadListTags:
        if (askQuestion(text(u"This will update the library with info stored in the file tags in this list, continue?").get()))
            setLibraryProperty(LibraryProperty_RereadTags, nullptr);
        break;
    default: break;
    }
}

// ---- M3U export

QString ZvLibraryBrowser::proposedM3uName(const QString& listName)
{
    QString name = listName;
    name.remove(QRegularExpression(QStringLiteral("[\\\\\\[\\]{}|/<>*^\":?]")));
    return name + QStringLiteral(".m3u");
}

void ZvLibraryBrowser::exportM3u(bool waitList)
{
    QString proposed = QStringLiteral("waitlist.m3u");
    if (!waitList) {
        ZvObjectPtr<ZvString> name = playlist_ ? playlist_->listName() : nullptr;
        proposed = proposedM3uName(name ? toQString(name.get()) : QString());
    }
    // Where the other file dialogs open, never the program's working folder.
    const QString folder = toQString(ZvFileDialogStartFolder().get());
    QString path;
    if (saveFileDialog()) {
        // The installed function gets the folder and the proposed name; an empty path from it
        // means cancelled, just as for the dialog below.
        path = saveFileDialog()(folder, proposed);
    } else {
        QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Export to M3U file"),
                           QDir(folder).filePath(proposed), QStringLiteral("M3U Files (*.m3u)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("m3u"));
        dialog.setFileMode(QFileDialog::AnyFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().constFirst();
    }
    if (path.isEmpty())
        return;
    ZvObjectPtr<ZvString> target = fromQString(path);
    // Without a playlist written is false too, so the user sees the failure message instead of
    // nothing.
    const bool written = playlist_ && (waitList ? playlist_->exportWaitListToM3U(target.get())
                                                : playlist_->exportListToM3U(target.get()));
    if (written)
        tell(false, u"M3U Export", u"Tracks succesfully exported to the m3ufile.", ZvMessageBoxIcon::Information);
    else
        tell(false, u"M3U Export", u"No tracks to export, or output file could not be crated, M3U export failed!",
             ZvMessageBoxIcon::Error);
}

// ---- Progress of long deletes

bool ZvLibraryBrowser::deletingTracksProgress(int32_t done, int32_t total)
{
    if (!progressDialog_)
        progressDialog_ = std::make_unique<ZvDialogProgress>();
    // The parent doubles as a mark that the timer is set up. Without this test each call would
    // connect the slot once more.
    if (!progressTimer_.parent()) {
        progressTimer_.setParent(this);
        progressTimer_.setSingleShot(true);
        QObject::connect(&progressTimer_, &QTimer::timeout, this, [this] { showProgressDialog(); });
    }
    progressDialog_->setTitle(text(u"Deleting tracks from database").get());
    // Only the opening call starts the timer: 0 of 21 does, 0 of 20 does not. Updates leave it
    // alone, since restarting it would push the window back each time.
    if (done == 0 && total > kProgressThreshold)
        progressTimer_.start(kProgressDelayMilliseconds);
    // The product is taken in 64 bits because done * 100 overflows 32 bits from about 21.5 million
    // on. The division rounds down, so 7 of 40 gives 17, and a total of 0 gives 0 instead of
    // dividing by it.
    const int32_t percent = total > 0 ? int32_t(int64_t(done) * 100 / total) : 0;
    const bool goOn = progressDialog_->setProgress(percent, ZvString::stringWithFormat(u"Deleted %d of %d", done, total).get());
    if (!goOn || (done == 0 && total == 0)) {
        // Stopped before the window is taken down; a timer still pending would otherwise open the
        // window and disable the frame after the delete has ended.
        progressTimer_.stop();
        // Taking the window down also clears a pressed "Stop" for the next delete.
        if (progressDialog_->isWindow())
            progressDialog_->destroyWindow();
        if (ZvFrameWindow* frame = ZvFrameWindow::mainFrame())
            frame->enableWindow(true);
    }
    return goOn;
}

void ZvLibraryBrowser::showProgressDialog()
{
    if (!progressDialog_)
        return;
    ZvFrameWindow* frame = ZvFrameWindow::mainFrame();
    // The main frame is locked while the window is up. The matching enableWindow(true) is in
    // deletingTracksProgress, so a delete has to finish with a stop or a 0 of 0 call, or the frame
    // stays disabled.
    if (frame)
        frame->enableWindow(false);
    if (!progressDialog_->isWindow())
        progressDialog_->create(frame ? frame->widget() : mainFrameWidget());
    progressDialog_->centerWindow();
    progressDialog_->showWindow(true);
}
