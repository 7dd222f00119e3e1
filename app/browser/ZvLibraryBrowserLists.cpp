// The track list and the wait-list pane: columns, the row caches behind the item models, row
// formatting, refreshing and reloading, the wait-list requests, focus, keys and scrolling.
#include "app/browser/ZvLibraryBrowser.h"

#include "app/library/ZvControllerLibrary.h"
#include "app/panels/ZvViewLibrary.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvButton.h"
#include "gui/ZvMessageBox.h"
#include "gui/ZvQtString.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;
using Zelvora::Recordcase::ZvPlaylist;

namespace {

// Cell texts are cut to this many characters.
constexpr int32_t kCellLength = 249;

ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

struct DefaultColumn
{
    const char16_t* name;
    int32_t width;
};
// The columns used when no settings are stored. A width of 0 keeps a column in the model but hides
// it, so Key, the last entry, is never seen here yet can still be found by title and read for the
// key of a row.
constexpr DefaultColumn kDefaultColumns[] = {
    {u"Bpm", 60},       {u"Artist", 200},   {u"Title", 200},    {u"Version", 120}, {u"Album", 130},
    {u"Genre", 70},     {u"Grouping", 200}, {u"Year", 50},      {u"LastPlayed", 150}, {u"Comment", 230},
    {u"Rating", 60},    {u"PlayCount", 90}, {u"Added", 150},    {u"PathOnly", 250}, {u"Filename", 150},
    {u"Key", 0},
};

ZvObjectPtr<ZvMutableIntegerArray> integerArray(const std::vector<int32_t>& values)
{
    auto array = ZvMutableIntegerArray::array();
    for (int32_t value : values)
        array->addValue(value);
    return array;
}

ZvObjectPtr<ZvString> keyText(int32_t key) { return ZvString::stringWithFormat(u"%d", key); }

// Asks on behalf of the deletions below. Any result other than Yes counts as a refusal. The
// const_cast is there because the request holds its text by a non-const pointer.
bool askYesNo(const ZvString* question)
{
    ZvMessageBoxRequest request;
    request.ownedByMainFrame = true;
    request.caption = text(u"Confirmation");
    request.text = ZvObjectPtr<ZvString>(const_cast<ZvString*>(question));
    request.icon = ZvMessageBoxIcon::Question;
    request.buttons = ZvMessageBoxButtons::YesNo;
    return ZvShowMessageBox(request) == ZvMessageBoxResult::Yes;
}

} // namespace

// ---- Columns

ZvObjectPtr<ZvDictionary> ZvLibraryBrowser::defaultColumnSettings()
{
    // Writes the same layout that applyColumnSettings reads and columnSettings saves: the keys
    // "FieldName n" and "FieldWidth n", with n counting up from 0 without gaps.
    auto settings = ZvMutableDictionary::dictionaryWithCapacity(32);
    int32_t n = 0;
    for (const DefaultColumn& column : kDefaultColumns) {
        settings->setObjectForKey(text(column.name).get(), ZvString::stringWithFormat(u"FieldName %d", n).get());
        settings->setObjectForKey(ZvNumber::numberWithInt(column.width).get(),
                                  ZvString::stringWithFormat(u"FieldWidth %d", n).get());
        ++n;
    }
    return settings;
}

// Gives a list its columns from one of three sources: the settings passed in, the defaults when
// both settings and message are null, or a single column 350 wide titled with the message. The
// message form serves the smart list, whose one column is the browse column. The new titles reach
// the model before the header is sized, since the sections stand for the model's columns.
void ZvLibraryBrowser::applyColumnSettings(const ZvDictionary* settings, bool waitList, const ZvString* message)
{
    QTableView* view = listView(waitList);
    ZvTrackListModel* model = listModel(waitList);
    ZvObjectPtr<ZvDictionary> defaults;
    if (!settings && !message) {
        defaults = defaultColumnSettings();
        settings = defaults.get();
    }
    int32_t& count = waitList ? waitColumnCount_ : trackColumnCount_;
    count = 0;
    if (waitList) {
        // These positions belong to the wait list alone, so applying track-list columns leaves
        // them as they are. They are cleared first because the new columns may lack either title.
        pathOnlyColumn_ = -1;
        filenameColumn_ = -1;
    }
    QStringList titles;
    std::vector<int32_t> widths;
    if (message) {
        titles << toQString(message);
        widths.push_back(350);
        waitColumnCount_ = 1;
    } else {
        // The names are read until the first index without one, so a gap in the numbering ends the
        // list.
        for (int32_t n = 0;; ++n) {
            const auto nameKey = ZvString::stringWithFormat(u"FieldName %d", n);
            const auto widthKey = ZvString::stringWithFormat(u"FieldWidth %d", n);
            ZvObject* name = settings->objectForKey(nameKey.get());
            ZvObject* width = settings->objectForKey(widthKey.get());
            // Settings without a usable first column are replaced by the defaults as a whole. This
            // is tested at index 0 only, so a dictionary that starts well is never mixed with
            // default columns.
            if (n == 0 && (!name || !width)) {
                defaults = defaultColumnSettings();
                settings = defaults.get();
                name = settings->objectForKey(nameKey.get());
                width = settings->objectForKey(widthKey.get());
            }
            if (!name || !name->isKindOfClass(&ZvString::classRecord))
                break;
            // An entry with a name but no numeric width is skipped without ending the list. The
            // positions follow count and not n: if field 3 has no width, field 4 becomes the
            // column at position 3, which matches its place in titles and widths.
            if (!width || !width->isKindOfClass(&ZvNumber::classRecord))
                continue;
            const QString title = toQString(static_cast<ZvString*>(name));
            if (waitList && title == QStringLiteral("PathOnly"))
                pathOnlyColumn_ = count;
            if (waitList && title == QStringLiteral("Filename"))
                filenameColumn_ = count;
            titles << title;
            widths.push_back(static_cast<ZvNumber*>(width)->intValue());
            ++count;
        }
    }
    model->setColumns(titles);
    if (view) {
        QHeaderView* header = view->horizontalHeader();
        header->setMinimumSectionSize(0);
        for (int32_t i = 0; i < int32_t(widths.size()); ++i) {
            // Width 0 is the stored form of a hidden column. Such a section is hidden and not
            // resized, and columnSettings turns it back into 0 when the layout is saved.
            header->setSectionHidden(i, widths[size_t(i)] <= 0);
            if (widths[size_t(i)] > 0)
                header->resizeSection(i, widths[size_t(i)]);
        }
    }
    // New track columns are followed by a header rebuild and then by setting the selected playlist
    // again under its own name. With no playlist name to give, the second step is left out.
    if (!waitList && playlist_) {
        setLibraryProperty(LibraryProperty_RebuildColumnHeader, nullptr);
        if (ZvObjectPtr<ZvString> name = selectedPlaylistName())
            setLibraryProperty(LibraryProperty_SelectedPlaylist, name.get());
    }
    // The panel's reload can lead back into this method, for instance when reloadSelectedPlaylist
    // switches the smart list's columns. The flag keeps such a nested call from starting another
    // reload while this one is still running.
    if (library() && panel() && !columnsRebuilding_) {
        columnsRebuilding_ = true;
        panel()->reloadData();
        columnsRebuilding_ = false;
    }
    locateSpecialColumns(waitList);
}

// The counterpart of applyColumnSettings: it stores the titles with their present widths under the
// same keys, so the result can be passed straight back. A hidden column, or every column when
// there is no view, is stored with width 0.
ZvObjectPtr<ZvDictionary> ZvLibraryBrowser::columnSettings(bool waitList) const
{
    auto settings = ZvMutableDictionary::dictionaryWithCapacity(32);
    const ZvTrackListModel* model = waitList ? waitModel_.get() : trackModel_.get();
    QTableView* view = listView(waitList);
    for (int32_t n = 0; n < int32_t(model->columns().size()); ++n) {
        const int32_t width = view && !view->horizontalHeader()->isSectionHidden(n)
                                  ? view->horizontalHeader()->sectionSize(n)
                                  : 0;
        settings->setObjectForKey(fromQString(model->columns().at(n)).get(),
                                  ZvString::stringWithFormat(u"FieldName %d", n).get());
        settings->setObjectForKey(ZvNumber::numberWithInt(width).get(),
                                  ZvString::stringWithFormat(u"FieldWidth %d", n).get());
    }
    return settings;
}

// Caches where Key and LastPlayed stand, because the cell colours and the focused keys look them
// up again and again. The cache is good only for the columns now in the model, so it has to be
// renewed after each change of titles. A missing column is marked kAbsent.
void ZvLibraryBrowser::locateSpecialColumns(bool waitList)
{
    const QStringList& names = listModel(waitList)->columns();
    const auto position = [&](const QString& name) {
        const qsizetype at = names.indexOf(name);
        return at < 0 ? kAbsent : int32_t(at);
    };
    (waitList ? waitKeyColumn_ : keyColumn_) = position(QStringLiteral("Key"));
    (waitList ? waitLastPlayedColumn_ : lastPlayedColumn_) = position(QStringLiteral("LastPlayed"));
}

ZvObjectPtr<ZvArray> ZvLibraryBrowser::trackListColumns()
{
    // The names come from the model, bounded both by the stored column count and by the titles
    // that exist, and each is cut to 259 characters. columnClicked uses the clicked column as an
    // index into this array, so the order must stay that of the model.
    auto names = ZvMutableArray::arrayWithCapacity(uint32_t(trackModel_->columns().size()));
    for (int32_t i = 0; i < trackColumnCount_ && i < trackModel_->columns().size(); ++i)
        names->addObject(fromQString(trackModel_->columns().at(i).left(259)).get());
    return names;
}

ZvObjectPtr<ZvArray> ZvLibraryBrowser::waitListColumns()
{
    auto names = ZvMutableArray::arrayWithCapacity(uint32_t(waitModel_->columns().size()));
    for (int32_t i = 0; i < waitColumnCount_ && i < waitModel_->columns().size(); ++i)
        names->addObject(fromQString(waitModel_->columns().at(i).left(259)).get());
    return names;
}

void ZvLibraryBrowser::applyColumnAlignment()
{
    // Real-valued columns (type 2) read right-aligned.
    for (bool wait : {false, true}) {
        // The flags are built by position, one for each title of the model. Without a playlist no
        // types are known, so an empty vector is handed over.
        std::vector<bool> right;
        for (int32_t i = 0; playlist_ && i < listModel(wait)->columns().size(); ++i)
            right.push_back((wait ? playlist_->waitListColumnTypeAt(i) : playlist_->columnTypeAt(i)) == 2);
        listModel(wait)->setRightAligned(std::move(right));
    }
}

void ZvLibraryBrowser::handColumnsToPlaylist()
{
    if (playlist_)
        playlist_->setWaitListColumns(waitListColumns().get());
}

// ---- Cell texts

QString ZvLibraryBrowser::formatCell(const QString& raw, int32_t type)
{
    // Zero is shown as an empty cell in both numeric types, and text that does not parse counts as
    // zero. As a real, "128.5" becomes "128.50" and "0" becomes blank; as an integer, "1999" is
    // passed on unchanged.
    if (type == 2) {
        const double value = raw.toDouble();
        return value == 0 ? QString() : QString::asprintf("%1.2f", value);
    }
    if (type == 1)
        return raw.toLongLong() == 0 ? QString() : raw;
    return raw.left(kCellLength);
}

// Gives the share of the normal list colour in a recently played row; the rest comes from the
// played colour. It starts at 0.2 just after playing and rises evenly: with a fade of 60 minutes,
// 30 minutes give a ratio of 0.5 and a share of 0.2 + 0.4 = 0.6. No value means no special colour:
// the fade is over, is switched off, or the play time lies in the future.
std::optional<float> ZvLibraryBrowser::playedBlend(double elapsedSeconds, int32_t fadeMinutes)
{
    if (elapsedSeconds < 0 || fadeMinutes <= 0)
        return std::nullopt;
    const double ratio = std::min(1.0, elapsedSeconds / 60.0 / double(fadeMinutes));
    if (ratio >= 1)
        return std::nullopt;
    return float(0.2 + 0.8 * ratio);
}

// Counts whole rows only: a viewport 410 high with rows of 20 gives 20. With a view the result is
// at least 1, even when the viewport is lower than a row; 0 means there is no view.
int32_t ZvLibraryBrowser::rowsPerPage(bool waitList) const
{
    QTableView* view = listView(waitList);
    if (!view)
        return 0;
    const int32_t rowHeight = std::max(view->verticalHeader()->defaultSectionSize(), 1);
    return std::max(view->viewport()->height() / rowHeight, 1);
}

int32_t ZvLibraryBrowser::topRow(bool waitList) const
{
    QTableView* view = listView(waitList);
    if (!view)
        return 0;
    // rowAt answers -1 where no row lies, as in an empty list, and that is turned into row 0.
    return std::max(view->rowAt(0), 0);
}

// Supplies the model's text for one cell and, as a side effect, loads rows. A row outside the
// cached window makes the playlist read a new one around it, so reading a single cell is enough to
// bring its neighbours and their keys in. loadTrackRow depends on this.
QString ZvLibraryBrowser::cellText(const ZvTrackListModel* model, int32_t row, int32_t column)
{
    if (!playlist_)
        return {};
    const bool wait = model == waitModel_.get();
    updateScrollers(wait ? waits_ : tracks_);
    const int32_t page = rowsPerPage(wait);
    if (!wait) {
        // The window reaches one page and a row back from the wanted row and is twice that long.
        // With a page of 20, row 100 asks for 42 rows from 79, so it covers 79 to 120; row 5 asks
        // for 42 from 0. Scrolling a page either way then mostly stays inside it.
        if (row < trackWindow_.first || row >= trackWindow_.first + trackWindow_.count) {
            Recordcase::ZvRowRequest request{std::max(0, row - (page + 1)), 2 * (page + 1)};
            ZvObjectPtr<ZvString> name = selectedPlaylistName();
            const Recordcase::ZvRowWindow window = playlist_->loadRowWindow(request, name.get(), 0, page);
            trackWindow_ = {int32_t(window.first), int32_t(window.count)};
            // The marks were made for the earlier window, so they do not count again until
            // setMissingFileMarks brings new ones.
            marksValid_ = false;
            // The rows that came back can show that the list is shorter than the model believes.
            // If a page is 20 and the window starts at 0 with 7 rows, 7 is below 21 and the
            // model's count becomes 7.
            if (window.first == 0 && window.count == 0)
                trackModel_->queueItemCount(0);
            else if (int32_t(window.first + window.count) < page + 1)
                trackModel_->queueItemCount(int32_t(window.first + window.count));
        }
        ZvObjectPtr<ZvString> value = playlist_->stringAtColumnAndRow(column, uint32_t(row));
        return formatCell(toQString(value.get()), playlist_->columnTypeAt(column));
    }
    coverWaitRow(row);
    // The wait rows are numbered from the start of their window, so the list row is shifted by
    // waitWindow_.first. The row can still be missing after the read, when fewer rows came back
    // than were asked for, and its cell stays empty.
    if (!waitRows_ || row - waitWindow_.first >= waitRows_->rowCount())
        return {};
    ZvObjectPtr<ZvString> value = waitRows_->valueAt(column, row - waitWindow_.first);
    return formatCell(toQString(value.get()), playlist_->waitListColumnTypeAt(column));
}

// Makes waitRows_ hold the given row if the playlist can supply it, and reads nothing when the row
// is already inside. The window starts half a page before the row and is two pages long: with a
// page of 20, row 50 gives rows 40 to 79. The smart list and the plain wait list share this cache,
// so whoever switches between them must have it read anew.
void ZvLibraryBrowser::coverWaitRow(int32_t row)
{
    if (!playlist_ || (row >= waitWindow_.first && row < waitWindow_.first + waitWindow_.count))
        return;
    const int32_t page = rowsPerPage(true);
    const Recordcase::ZvRowRequest request{std::max(0, row - page / 2), 2 * page};
    waitRows_ = isSmartWaitListShown() ? playlist_->browseRows(request) : playlist_->waitListRows(request);
    // The window records how many rows really came back, not how many were requested, so a row
    // beyond the end does not pass as covered.
    waitWindow_ = {request.first, waitRows_ ? waitRows_->rowCount() : 0};
    if (!isSmartWaitListShown())
        waitMarksValid_ = false;
}

// Tints a row by how long ago its track was played. It reads only rows already in the window and
// never loads any, so a row outside it has no special colour. Each colour channel is mixed
// separately by the share from playedBlend.
std::optional<QColor> ZvLibraryBrowser::cellColour(const ZvTrackListModel* model, int32_t row, int32_t)
{
    if (!playlist_)
        return std::nullopt;
    const bool wait = model == waitModel_.get();
    const int32_t column = wait ? waitLastPlayedColumn_ : lastPlayedColumn_;
    const RowWindow window = wait ? waitWindow_ : trackWindow_;
    if (column == kAbsent || column == 0 || row < window.first || row >= window.first + window.count)
        return std::nullopt;
    ZvObjectPtr<ZvString> played;
    if (wait) {
        if (waitRows_ && row - window.first < waitRows_->rowCount())
            played = waitRows_->valueAt(column, row - window.first);
    } else {
        played = playlist_->stringAtColumnAndRow(column, uint32_t(row));
    }
    // A text of nine characters or fewer is taken as holding no play time and is not parsed.
    if (!played || played->length() <= 9)
        return std::nullopt;
    const double elapsed = ZvTimeDaysToSeconds(ZvTimeLocalNow() - ZvTimeFromString(played.get()));
    const std::optional<float> x = playedBlend(elapsed, fadeMinutes_);
    if (!x)
        return std::nullopt;
    const auto mix = [&](int list, int fade) { return int(*x * float(list) + (1 - *x) * float(fade)); };
    return QColor(mix(listText_.red(), playedText_.red()), mix(listText_.green(), playedText_.green()),
                  mix(listText_.blue(), playedText_.blue()));
}

// The marks are used as a ring: the mark of a row sits at the row number modulo the size of the
// vector, so with 100 marks row 130 reads mark 30. Whoever calls setMissingFileMarks has to fill
// the vector in that arrangement. An empty vector is turned away before the division.
bool ZvLibraryBrowser::cellItalic(const ZvTrackListModel* model, int32_t row)
{
    const bool wait = model == waitModel_.get();
    const std::vector<bool>& marks = wait ? waitMarks_ : trackMarks_;
    if (!(wait ? waitMarksValid_ : marksValid_) || marks.empty() || row < 0)
        return false;
    return marks[size_t(row) % marks.size()];
}

void ZvLibraryBrowser::setMissingFileMarks(bool waitList, std::vector<bool> marks)
{
    (waitList ? waitMarks_ : trackMarks_) = std::move(marks);
    (waitList ? waitMarksValid_ : marksValid_) = true;
}

// ---- Refreshing and reloading

void ZvLibraryBrowser::setStatusCount(int32_t count)
{
    if (ZvViewLibrary* library = panel())
        library->setScanStatusText(ZvString::stringWithFormat(u"Number of tracks: %d", count).get());
}

// Emptying the window is what makes the refresh take effect: the next cell drawn finds its row
// uncovered and reads the rows again. The redraw runs from one page above the top row; at top row
// 50 with a page of 20 it goes from 30 to 70. The count is renewed only on request.
void ZvLibraryBrowser::refreshTrackList(bool newCount)
{
    trackWindow_ = {};
    const int32_t page = rowsPerPage(false);
    const int32_t first = std::max(0, topRow(false) - page);
    if (newCount && playlist_) {
        const int32_t count = playlist_->trackCount();
        trackModel_->setItemCount(count);
        setStatusCount(count);
    }
    trackModel_->redrawRows(first, first + 2 * page);
}

// Unlike the track list, this reads its rows at once, and only the visible page of them. A caller
// that needs a row elsewhere, such as the focused one, has to use coverWaitRow first. Without a
// playlist the cached rows are dropped, so no old text can be shown.
void ZvLibraryBrowser::refreshWaitList(bool newCount)
{
    const int32_t page = rowsPerPage(true);
    const int32_t first = std::max(0, topRow(true));
    const int32_t last = std::max(0, first + page);
    if (playlist_) {
        const Recordcase::ZvRowRequest request{first, last - first};
        waitRows_ = isSmartWaitListShown() ? playlist_->browseRows(request) : playlist_->waitListRows(request);
        waitWindow_ = {first, waitRows_ ? waitRows_->rowCount() : 0};
        if (newCount)
            waitModel_->setItemCount(isSmartWaitListShown() ? playlist_->browseCount() : playlist_->waitListCount());
    } else {
        waitRows_ = nullptr;
        waitWindow_ = {};
    }
    waitModel_->redrawRows(first, last);
}

// Only the tick that brings the counter round to 0 refreshes, that is one in kRefreshPeriod.
// During a drag the wait list is left alone, so its rows are not replaced under the pointer.
void ZvLibraryBrowser::refreshTick()
{
    refreshCounter_ = (refreshCounter_ + 1) % kRefreshPeriod;
    if (refreshCounter_ != 0 || !panel())
        return;
    refreshTrackList(false);
    if (isWaitAreaShown() && !dragging_)
        refreshWaitList(false);
}

// Brings both lists into line with the library's selected playlist. The order matters: the
// playlist is taken over first, then its column types and wait columns are set, then the tracks
// are counted, then the smart list is switched on or off, and the selection comes last because it
// needs the rows and the counts.
void ZvLibraryBrowser::reloadSelectedPlaylist()
{
    const bool hadPlaylist = playlist_ != nullptr;
    ZvObjectPtr<ZvObject> selected = libraryProperty(LibraryProperty_SelectedPlaylist);
    playlist_ = selected && selected->isKindOfClass(&ZvPlaylist::classRecord)
                    ? ZvObjectPtr<ZvPlaylist>(static_cast<ZvPlaylist*>(selected.get()))
                    : nullptr;
    applyColumnAlignment();
    handColumnsToPlaylist();
    trackModel_->deleteAllItems();
    trackWindow_ = {};
    // The model counts the list it has selected: the one the tree shows, as the first row
    // window would select it (an empty count would never ask for a window).
    if (ZvObjectPtr<ZvString> shown = selectedPlaylistName(); playlist_ && shown) {
        ZvObjectPtr<ZvString> held = playlist_->listName();
        if (!held || !held->isEqualToString(shown.get()))
            playlist_->selectList(shown.get());
    }
    const int32_t count = playlist_ ? playlist_->trackCount() : 0;
    trackModel_->setItemCount(count);
    setStatusCount(count);

    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    // The stored dictionary is held here: the preferences may answer a copy of their own.
    const auto savedWaitColumns = [&]() -> ZvObjectPtr<ZvDictionary> {
        ZvObjectPtr<ZvObject> saved =
            preferences ? preferences->objectForKey(text(u"WaitlistColumns").get()) : nullptr;
        return saved && saved->isKindOfClass(&ZvDictionary::classRecord)
                   ? ZvObjectPtr<ZvDictionary>(static_cast<ZvDictionary*>(saved.get()))
                   : nullptr;
    };
    // A non-empty browse column means that the smart list shows the values of that column instead
    // of tracks. smartActive_ records which of the two the pane is set up for, and the branches
    // below act when that record and the present state differ.
    ZvObjectPtr<ZvString> source = playlist_ ? playlist_->browseColumn() : nullptr;
    const bool hasSource = source && source->length() > 0;
    if (isSmartWaitListShown()) {
        // The browse column is gone while the smart list stays: the saved columns return, or the
        // defaults if none were saved, and the column filter is lifted before both lists are
        // counted again.
        if (smartActive_ && !hasSource) {
            smartActive_ = false;
            applyColumnSettings(savedWaitColumns().get(), true, nullptr);
            playlist_->setColumnFilter(nullptr, nullptr);
            refreshTrackList(true);
            refreshWaitList(true);
        } else if ((!smartActive_ || smartSwitchPending_) && hasSource) {
            // The flag is set before the columns are applied, because applying them can reload the
            // panel, and code reached from there should already find the new state.
            smartActive_ = true;
            applyColumnSettings(nullptr, true, source.get());
            auto single = ZvMutableArray::arrayWithCapacity(1);
            single->addObject(source.get());
            playlist_->setWaitListColumns(single.get());
            refreshWaitList(true);
            sendKey(true, Qt::Key_Down);
            if (smartSwitchPending_)
                sendKey(true, Qt::Key_Up);
            // Cleared once the switch is done; left set, it would send each later reload through
            // this branch again.
            smartSwitchPending_ = false;
        } else if (smartActive_ && waitModel_->columns().value(0) != toQString(source.get())) {
            // The pane already shows a browse column, but a different one, so only its single
            // title is exchanged.
            applyColumnSettings(nullptr, true, source.get());
        }
    } else if (smartActive_) {
        // The smart list was closed while it showed a browse column. The search field, the search
        // text and the column filter are all cleared before the two refreshes, so the new counts
        // are taken without them.
        smartActive_ = false;
        applyColumnSettings(savedWaitColumns().get(), true, nullptr);
        if (search_)
            search_->clear();
        if (ZvViewLibrary* library = panel())
            library->setSearchText(nullptr);
        if (playlist_) {
            playlist_->setSearchText(nullptr, false, false);
            playlist_->setColumnFilter(nullptr, nullptr);
            handColumnsToPlaylist();
        }
        refreshTrackList(true);
        refreshWaitList(true);
    }
    // The first playlist, or a requested reload, builds the wait list from nothing; the Down key
    // then picks the first row if none is current. Otherwise a visible wait list is just read
    // again.
    if (!hadPlaylist || waitReloadRequested_) {
        waitReloadRequested_ = false;
        waitModel_->deleteAllItems();
        waitWindow_ = {};
        if (playlist_)
            waitModel_->setItemCount(isSmartWaitListShown() ? playlist_->browseCount() : playlist_->waitListCount());
        sendKey(true, Qt::Key_Down);
    } else if (isWaitAreaShown()) {
        refreshWaitList(true);
    }
    // A re-sort's track once its rows are in, else the kept or the remembered row.
    if (playlist_ && !selectPendingRow())
        selectTrackListRow(rowToSelectAfterReload());
    repaintHeaders();
}

// Chooses the row in steps: the kept row if its key is still there, then its place moved by an
// edit, then its old place while keys are still loading, and last the row the playlist remembers.
// For a kept key 42 at row 5, if row 5 now holds 17 and row 8 holds 42, the answer is 8. The
// search walks the whole list in the worst case.
int32_t ZvLibraryBrowser::rowToSelectAfterReload()
{
    ZvObjectPtr<ZvString> shown = selectedPlaylistName();
    if (keptRow_.rowKey != 0 && shown && toQString(shown.get()) == keptRow_.list) {
        const int32_t count = trackModel_->rowCount();
        int32_t found = playlist_->keyAtIndex(keptRow_.row, false) == keptRow_.rowKey ? keptRow_.row : -1;
        // An edit may have moved it in a sorted list.
        for (int32_t row = 0; found < 0 && row < count; ++row)
            if (playlist_->keyAtIndex(row, false) == keptRow_.rowKey)
                found = row;
        if (found >= 0) {
            // The new place has to be stored before the caller selects the row, since
            // trackListCurrentChanged drops the kept row when the current row is a different one.
            keptRow_.row = found;
            return found;
        }
        // While the keys still come in, the row may yet be among them. A whole list without it
        // has lost it: the library gives a freed key to the next entry it adds.
        const bool wholeList = count == 0 || playlist_->keyAtIndex(count - 1, false) != 0;
        if (!wholeList && keptRow_.row < count)
            return keptRow_.row;
    }
    keptRow_ = {};
    return playlist_->rememberedSelectedRow();
}

// Holds on to the focused row, by list, key and position, for the next reload. A caller that knows
// the key passes it; 0 means that it is read from the row. Nothing is kept without a key, because
// a rowKey of 0 stands for no kept row.
void ZvLibraryBrowser::keepCurrentTrackListRow(int32_t rowKey)
{
    keptRow_ = {};
    const int32_t row = focusedTrackListRow();
    ZvObjectPtr<ZvString> shown = selectedPlaylistName();
    if (row < 0 || !shown || !playlist_)
        return;
    const int32_t key = rowKey != 0 ? rowKey : rowKeyAt(false, row);
    if (key != 0)
        keptRow_ = {toQString(shown.get()), key, row};
}

// Called after a removal. A removed key may be given to another entry, and a row still kept under
// it would then lead the selection to the wrong track.
void ZvLibraryBrowser::forgetKeptRowAmong(const std::vector<int32_t>& rowKeys)
{
    if (std::find(rowKeys.begin(), rowKeys.end(), keptRow_.rowKey) != rowKeys.end())
        keptRow_ = {};
}

void ZvLibraryBrowser::selectPendingTrack() { (void)selectPendingRow(); }

// Selects the track remembered before a re-sort. While its row cannot be found yet the key stays
// pending and false is returned, so a later call can try again; it is given up only after the row
// was selected.
bool ZvLibraryBrowser::selectPendingRow()
{
    if (!pendingTrackKey_ || !playlist_)
        return false;
    const int32_t row = playlist_->indexOfKey(pendingTrackKey_->intValue());
    if (row < 0)
        return false;
    selectTrackListRow(row);
    pendingTrackKey_ = nullptr;
    return true;
}

// Has to run before the sort settings change, while the focused row still belongs to the old
// order. In a static list the rows carry entry keys, so the entry key is translated into the track
// key first.
void ZvLibraryBrowser::rememberFocusedTrackForResort()
{
    pendingTrackKey_ = nullptr;
    ZvObjectPtr<ZvString> key = focusedTrackKey();
    if (!key || !playlist_)
        return;
    pendingTrackKey_ = (playlist_->typeOfList(nullptr) & kStaticBits) ? keyText(playlist_->trackKeyForEntryKey(key->intValue()))
                                                                      : key;
}

void ZvLibraryBrowser::reloadResortedRows()
{
    // The refresh empties the window, and this is why the loadTrackRow that follows really reads
    // instead of finding its row covered by the old order.
    refreshTrackList(false);
    // The keys of the new order start loading now: a reload that came before the list is drawn
    // again would find the remembered track by the old order.
    loadTrackRow(topRow(false));
}

// ---- Selections

void ZvLibraryBrowser::loadTrackRow(int32_t row)
{
    // The text is of no interest here; the call is made because cellText loads the window around
    // the row, and the row's key with it.
    if (row < trackWindow_.first || row >= trackWindow_.first + trackWindow_.count)
        (void)cellText(trackModel_.get(), row, 0);
}

// Returns the keys in display order: the selection model promises no order, so the rows are sorted
// first. focusedKey is left untouched when nothing is selected, becomes 0 when the focused row is
// outside the selection, and otherwise receives that row's key. A key can still be 0 if loading
// its row did not bring it.
std::vector<int32_t> ZvLibraryBrowser::selectedTrackKeys(int32_t kind, int32_t* focusedKey)
{
    std::vector<int32_t> keys;
    QTableView* view = trackList();
    if (!view || !playlist_ || !view->selectionModel())
        return keys;
    QModelIndexList rows = view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const int32_t focused = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    if (focusedKey && !rows.isEmpty())
        *focusedKey = 0;
    for (const QModelIndex& index : rows) {
        int32_t key = playlist_->keyAtIndex(index.row(), kind == 1);
        if (key == 0) {
            // A list selected but not drawn yet: its keys come with its first row window.
            loadTrackRow(index.row());
            key = playlist_->keyAtIndex(index.row(), kind == 1);
        }
        keys.push_back(key);
        if (focusedKey && index.row() == focused)
            *focusedKey = key;
    }
    return keys;
}

// What is returned depends on the list and on kind. The smart list gives the number in its last
// column, and stops at the first selected row outside the rows last read. The plain wait list
// gives row numbers for kind 1 and keys otherwise.
std::vector<int32_t> ZvLibraryBrowser::selectedWaitListTrackKeys(int32_t kind)
{
    std::vector<int32_t> keys;
    QTableView* view = waitList();
    if (!view || !view->selectionModel())
        return keys;
    QModelIndexList rows = view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
        const int32_t row = index.row();
        if (isSmartWaitListShown()) {
            const int32_t at = row - waitWindow_.first;
            if (!waitRows_ || at < 0 || at >= waitRows_->rowCount())
                break;
            ZvObjectPtr<ZvString> value = waitRows_->valueAt(waitRows_->columnCount() - 1, at);
            keys.push_back(value ? value->intValue() : 0);
        } else if (kind == 1) {
            keys.push_back(row);
        } else if (playlist_) {
            keys.push_back(playlist_->waitListKeyAtIndex(row, kind == 2));
        }
    }
    return keys;
}

// Clears the selection before checking the row, so a row out of range, -1 included, leaves nothing
// selected. A valid row is scrolled into view and becomes both the current and the only selected
// row.
static void selectRowOf(QTableView* view, int32_t row)
{
    if (!view || !view->model() || !view->selectionModel())
        return;
    view->selectionModel()->clearSelection();
    if (row < 0 || row >= view->model()->rowCount())
        return;
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index, QAbstractItemView::EnsureVisible);
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ZvLibraryBrowser::selectTrackListRow(int32_t row) { selectRowOf(trackList(), row); }
void ZvLibraryBrowser::selectWaitListRow(int32_t row) { selectRowOf(waitList(), row); }

int32_t ZvLibraryBrowser::focusedTrackListRow()
{
    QTableView* view = trackList();
    return view && view->currentIndex().isValid() ? view->currentIndex().row() : -1;
}

// Returns the text of the Key column in the focused row, which in a static list is an entry key
// and not a track key. The row is loaded first, since the focus can lie outside the window. Null
// covers no focus, no Key column and an empty cell.
ZvObjectPtr<ZvString> ZvLibraryBrowser::focusedTrackKey()
{
    const int32_t row = focusedTrackListRow();
    if (row < 0 || keyColumn_ < 0 || keyColumn_ == kAbsent || !playlist_)
        return nullptr;
    loadTrackRow(row);
    ZvObjectPtr<ZvString> key = playlist_->stringAtColumnAndRow(keyColumn_, uint32_t(row));
    if (!key || key->length() == 0)
        return nullptr;
    return key;
}

// Goes from the row's key to the track and back to the track's own key, so static lists and others
// give the same kind of key.
ZvObjectPtr<ZvString> ZvLibraryBrowser::focusedTrackListTrackKey()
{
    ZvObjectPtr<ZvString> rowKey = focusedTrackKey();
    if (!rowKey || !playlist_)
        return nullptr;
    ZvObjectPtr<Recordcase::ZvTrack> track = (playlist_->typeOfList(nullptr) & kStaticBits)
                                                 ? playlist_->trackAtEntryKey(rowKey->intValue())
                                                 : playlist_->trackWithKey(rowKey->intValue());
    ZvObjectPtr<ZvNumber> key = track ? track->key() : nullptr;
    return key ? keyText(key->intValue()) : nullptr;
}

ZvObjectPtr<ZvString> ZvLibraryBrowser::focusedWaitListTrackKey()
{
    QTableView* view = waitList();
    const int32_t focused = view && view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    if (focused < 0)
        return nullptr;
    // The focused row need not be in the rows last read: a refresh reads the visible rows only.
    coverWaitRow(focused);
    const int32_t at = focused - waitWindow_.first;
    if (at < 0)
        return nullptr;
    // With a browse column the rows are values of that column and have no track, so the first
    // column's text is returned in place of a key.
    if (smartActive_) {
        if (!waitRows_ || at >= waitRows_->rowCount())
            return text(u"");
        return waitRows_->valueAt(0, at);
    }
    if (!waitRows_ || at >= waitRows_->rowCount() || waitKeyColumn_ == kAbsent || !playlist_)
        return nullptr;
    ZvObjectPtr<ZvString> key = waitRows_->valueAt(waitKeyColumn_, at);
    ZvObjectPtr<Recordcase::ZvTrack> track = key ? playlist_->trackWithKey(key->intValue()) : nullptr;
    ZvObjectPtr<ZvNumber> trackKey = track ? track->key() : nullptr;
    return trackKey ? keyText(trackKey->intValue()) : nullptr;
}

// ---- Library changes from the lists

void ZvLibraryBrowser::deleteSelectedTracks()
{
    const std::vector<int32_t> keys = selectedTrackKeys(0);
    if (keys.empty() || !playlist_)
        return;
    const int32_t type = playlist_->typeOfList(nullptr);
    // A list with query bits removes the tracks from the database, a static one only takes them
    // off the playlist, and with neither bit nothing is removed. The keys were collected before
    // the question is put, so the answer applies to the rows selected at that time.
    if ((type & kQueryBits) == 0) {
        if (type & kStaticBits) {
            if (!askYesNo(text(u"Remove selected tracks from playlist ?").get())) {
                focusTrackList();
                return;
            }
            setLibraryProperty(LibraryProperty_RemoveFromStaticPlayList, integerArray(keys).get());
            forgetKeptRowAmong(keys);
        }
    } else {
        ZvObjectPtr<ZvString> name = selectedPlaylistName();
        const auto question = ZvString::stringWithFormat(
            u"This will remove selected tracks in playlist: %S \n from the database, but it will NOT delete the "
            u"files from the disk, continue ?",
            name.get());
        if (!askYesNo(question.get()) || !setLibraryProperty(LibraryProperty_RemoveFromLibrary, integerArray(keys).get())) {
            focusTrackList();
            return;
        }
        forgetKeptRowAmong(keys);
    }
    if (playlist_)
        trackModel_->setItemCount(playlist_->trackCount());
    if (ZvViewLibrary* library = panel())
        library->reloadData();
    focusTrackList();
    // The focus may have moved to another track, so the smart list is given that one as its new
    // source, or -1 when no row is focused.
    if (isSmartWaitListShown()) {
        ZvObjectPtr<ZvString> key = focusedTrackKey();
        setSmartWaitListSource(key ? key->intValue() : -1);
    }
}

void ZvLibraryBrowser::removeSelectionFromWaitList()
{
    if (isSmartWaitListShown())
        return;
    // Kind 1 asks for row numbers, so the library is told positions in the wait list and not track
    // keys.
    const std::vector<int32_t> rows = selectedWaitListTrackKeys(1);
    if (rows.empty())
        return;
    setLibraryProperty(LibraryProperty_RemoveFromWaitList, integerArray(rows).get());
    refreshWaitList(true);
    focusWaitList();
    // Down and then Up lead back to the same row when it is not the last, such as 4, 5, 4, and
    // leave it selected in the shortened list.
    sendKey(true, Qt::Key_Down);
    sendKey(true, Qt::Key_Up);
}

void ZvLibraryBrowser::addSelectionToWaitList()
{
    // With the focus in the smart list its own selection is added; in every other case the
    // selection comes from the track list.
    if (waitAreaFocused() && isSmartWaitListShown()) {
        setLibraryProperty(LibraryProperty_AddToWaitList, integerArray(selectedWaitListTrackKeys(0)).get());
        return;
    }
    setLibraryProperty(LibraryProperty_AddToWaitList, integerArray(selectedTrackKeys(1)).get());
    if (isSmartWaitListShown() || !playlist_)
        return;
    waitModel_->deleteAllItems();
    waitWindow_ = {};
    // The count must be set before the End key is sent, because sendKey works out the last row
    // from it; the selection then lands on the end of the list.
    waitModel_->setItemCount(playlist_->waitListCount());
    if (ZvViewLibrary* library = panel())
        library->reloadWaitlist(false);
    sendKey(true, Qt::Key_End);
}

// ---- Wait-list area

bool ZvLibraryBrowser::isWaitAreaShown()
{
    ZvViewLibrary* library = panel();
    return library && (library->isWaitlistShown() || library->isSmartlistShown());
}

bool ZvLibraryBrowser::isSmartWaitListShown()
{
    ZvViewLibrary* library = panel();
    return library && library->isSmartlistShown();
}

// Does nothing while the pane shows a browse column, which does not depend on a track. Otherwise
// the rows of the former track are dropped before the new count is set, so they cannot be drawn
// for the new one.
void ZvLibraryBrowser::setSmartWaitListSource(int32_t trackKey)
{
    if (!playlist_ || smartActive_)
        return;
    playlist_->setPlayedWithTrack(trackKey);
    waitRows_ = nullptr;
    waitWindow_ = {};
    waitModel_->deleteAllItems();
    waitModel_->setItemCount(playlist_->browseCount());
    sendKey(true, Qt::Key_Down);
}

void ZvLibraryBrowser::showSmartWaitList(bool on) { showWaitArea(true, on); }

void ZvLibraryBrowser::showWaitList(bool on) { showWaitArea(false, on); }

// The wait list and the smart list share one pane, so switching one on sets the other's button
// off. Switching off moves the focus to the track list before the pane's visibility is set.
void ZvLibraryBrowser::showWaitArea(bool smart, bool on)
{
    ZvViewLibrary* library = panel();
    ZvButton* button = library ? (smart ? library->smartViewButton() : library->waitlistButton()) : nullptr;
    if (!button)
        return;
    button->setState(on ? 1 : 0);
    if (on) {
        if (ZvButton* other = smart ? library->waitlistButton() : library->smartViewButton())
            other->setState(0);
        if (playlist_) {
            waitModel_->setItemCount(smart ? playlist_->browseCount() : playlist_->waitListCount());
            ZvObjectPtr<ZvString> source = playlist_->browseColumn();
            if (source && source->length() > 0)
                library->reloadData();
        }
        refreshWaitList(true);
    } else {
        focusTrackList();
        library->setWaitListFocused(false);
    }
    setWaitListAreaVisible(isWaitAreaShown());
    library->setFrame(library->frame());
    placeList(waits_, waitRect_);
}

// ---- Focus and keys

bool ZvLibraryBrowser::waitAreaFocused() const
{
    QTableView* view = waitList();
    return view && view->hasFocus();
}

void ZvLibraryBrowser::focusWaitList()
{
    if (QTableView* view = waitList(); view && isWaitAreaShown()) {
        view->setFocus(Qt::OtherFocusReason);
        if (ZvViewLibrary* library = panel())
            library->setWaitListFocused(true);
    }
}

void ZvLibraryBrowser::focusTrackList()
{
    if (QTableView* view = trackList()) {
        view->setFocus(Qt::OtherFocusReason);
        if (ZvViewLibrary* library = panel())
            library->setWaitListFocused(false);
    }
}

// No key event is sent: the target row is worked out and selected once, however many steps there
// are. The row is held within the list, so three times Down from row 8 of 10 ends at 9. Without a
// current row the first Up or Down lands on row 0.
void ZvLibraryBrowser::sendKey(bool toWaitList, int key, int times)
{
    QTableView* view = listView(toWaitList);
    if (!view || !view->model())
        return;
    // The list moves its current row as for a key, selecting the row it lands on.
    const int32_t count = view->model()->rowCount();
    if (count == 0)
        return;
    // A page is one row less than is visible, so a row of the old page remains in sight: with 20
    // visible rows it moves by 19.
    const int32_t page = std::max(rowsPerPage(toWaitList) - 1, 1);
    int32_t row = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    for (int i = 0; i < times; ++i) {
        switch (key) {
        case Qt::Key_Home: row = 0; break;
        case Qt::Key_End: row = count - 1; break;
        case Qt::Key_Up: row = row < 0 ? 0 : std::max(row - 1, 0); break;
        case Qt::Key_Down: row = row < 0 ? 0 : std::min(row + 1, count - 1); break;
        case Qt::Key_PageUp: row = std::max(row - page, 0); break;
        case Qt::Key_PageDown: row = std::min(std::max(row, 0) + page, count - 1); break;
        default: return;
        }
    }
    if (toWaitList)
        selectWaitListRow(row);
    else
        selectTrackListRow(row);
}

void ZvLibraryBrowser::moveToFirstRow() { sendKey(waitAreaFocused(), Qt::Key_Home); }

// The check for a positive number is needed here and in the other moves: with no steps and no
// current row, sendKey would select row -1 and so clear the selection.
void ZvLibraryBrowser::moveUp(int32_t rows)
{
    if (rows > 0)
        sendKey(waitAreaFocused(), Qt::Key_Up, rows);
}

// Wrapping counts the step from the last row to the first as one of the rows. From row 9 of 10,
// moving 3 goes to row 0, takes 9 - 10 + 2 = 1 off, and the remaining 2 end at row 2. The test
// uses the track list's row and count.
void ZvLibraryBrowser::moveDown(int32_t rows, bool wrap)
{
    if (wrap && playlist_) {
        const int32_t focused = focusedTrackListRow();
        const int32_t count = playlist_->trackCount();
        if (focused + rows >= count) {
            moveToFirstRow();
            rows -= std::max(0, focused - count + 2);
        }
    }
    if (rows > 0)
        sendKey(waitAreaFocused(), Qt::Key_Down, rows);
}

void ZvLibraryBrowser::pageUp(int32_t pages)
{
    if (pages > 0)
        sendKey(waitAreaFocused(), Qt::Key_PageUp, pages);
}

void ZvLibraryBrowser::pageDown(int32_t pages)
{
    if (pages > 0)
        sendKey(waitAreaFocused(), Qt::Key_PageDown, pages);
}

// Moving to another row ends the hold on the kept one, while selecting the kept row itself, as a
// reload does, preserves it. The playlist is told of each valid row.
void ZvLibraryBrowser::trackListCurrentChanged(int32_t row)
{
    if (row >= 0 && row != keptRow_.row)
        keptRow_ = {};
    if (row >= 0 && playlist_)
        playlist_->selectRow(uint32_t(row));
}

// A click on the sorted column reverses its direction; a click on another one changes the sort
// field and leaves the direction setting alone. Without a stored field, "tracks.Key" is taken as
// the present one. The focused track is remembered before anything changes so that the reload can
// find it in the new order.
void ZvLibraryBrowser::columnClicked(int32_t column)
{
    if (column < 0 || !playlist_)
        return;
    rememberFocusedTrackForResort();
    ZvObjectPtr<ZvArray> titles = trackListColumns();
    if (!titles || uint32_t(column) >= titles->count())
        return;
    auto* title = static_cast<ZvString*>(titles->objectAtIndex(uint32_t(column)));
    ZvObjectPtr<ZvObject> current = libraryProperty(LibraryProperty_TrackSortFieldName);
    ZvObjectPtr<ZvString> field = current && current->isKindOfClass(&ZvString::classRecord)
                                      ? ZvObjectPtr<ZvString>(static_cast<ZvString*>(current.get()))
                                      : text(u"tracks.Key");
    if (field->isEqualToString(title)) {
        ZvObjectPtr<ZvObject> descending = libraryProperty(LibraryProperty_TrackSortDescending);
        const bool now = descending && descending->isKindOfClass(&ZvNumber::classRecord) &&
                         static_cast<ZvNumber*>(descending.get())->boolValue();
        setLibraryProperty(LibraryProperty_TrackSortDescending, ZvNumber::numberWithBool(!now).get());
    } else {
        setLibraryProperty(LibraryProperty_TrackSortFieldName, title);
    }
    reloadResortedRows();
    repaintHeaders();
}

// ---- Scrolling

void ZvLibraryBrowser::scrollList(HostedList& hosted, bool horizontal, int32_t code)
{
    auto* view = static_cast<QTableView*>(hosted.list.window());
    if (!view)
        return;
    QScrollBar* bar = horizontal ? view->horizontalScrollBar() : view->verticalScrollBar();
    // The list is recognised by the address of its host, so a reference to the member itself must
    // be passed and not a copy.
    const bool wait = &hosted == &waits_;
    const int32_t rowHeight = std::max(view->verticalHeader()->defaultSectionSize(), 1);
    // Horizontally the table scrolls by pixels, vertically by rows.
    const int32_t line = horizontal ? 5 : 1;
    const int32_t page = horizontal ? 50 : rowsPerPage(wait);
    switch (code) {
    case ZvScrollLineUp: bar->setValue(bar->value() - line); break;
    case ZvScrollLineDown: bar->setValue(bar->value() + line); break;
    case ZvScrollPageUp: bar->setValue(bar->value() - page); break;
    case ZvScrollPageDown: bar->setValue(bar->value() + page); break;
    case ZvScrollThumbTrack: {
        CzelvoViewWndClass& source = horizontal ? hosted.horizontalBar : hosted.verticalBar;
        if (!horizontal && source.dragDirection() == 0)
            break;
        const float fraction = source.thumbFraction();
        if (horizontal) {
            // The fraction is applied to the hidden part of the columns: with 1200 of columns in a
            // viewport of 800, a quarter gives 100 pixels.
            bar->setValue(int(fraction * float(view->horizontalHeader()->length() - view->viewport()->width())));
        } else {
            const int32_t count = view->model() ? view->model()->rowCount() : 0;
            // Only whole rows count as visible, so the end of the drag shows the last row in full.
            // With 1000 rows of 20 in a viewport of 410, the area is 400, and half way gives 9800
            // / 20 = row 490. A list shorter than the area gives a negative value, which the
            // scroll bar limits to its range.
            const int32_t area = (view->viewport()->height() / rowHeight) * rowHeight;
            bar->setValue(int(fraction * float(rowHeight * count - area)) / rowHeight);
        }
        break;
    }
    default: break;
    }
    // Done after each code, so the drawn scrollers follow the position the table really took after
    // its own limits.
    updateScrollers(hosted);
}
