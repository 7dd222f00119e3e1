// The browser's share of the main window's update tick: held scroll-bar arrows, the
// missing-file marks of the visible rows, and the smart wait list's filter of the track list.
#include "app/browser/ZvLibraryBrowser.h"

#include "app/panels/ZvViewLibrary.h"
#include "foundation/ZvFileManager.h"
#include "gui/ZvQtString.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"

#include <QTableView>

using namespace Zelvora;
using namespace Zelvora::Gui;

void ZvLibraryBrowser::tick()
{
    // A bar without a window is passed over, so a list that is not set up costs nothing here.
    for (HostedList* hosted : {&waits_, &tracks_}) {
        for (CzelvoViewWndClass* bar : {&hosted->verticalBar, &hosted->horizontalBar})
            if (bar->window())
                bar->autoRepeatScroll();
    }
    if (treeBar_.window())
        treeBar_.autoRepeatScroll();
    updateMissingFileMarks(false);
    if (ZvViewLibrary* library = panel(); library && library->isWaitlistShown())
        updateMissingFileMarks(true);
}

// Null means the path is not known: there is no playlist, the wait list row lies outside the
// loaded window, or its path columns are missing.
ZvObjectPtr<ZvString> ZvLibraryBrowser::rowPath(bool waitList, int32_t row)
{
    if (!playlist_)
        return nullptr;
    if (!waitList)
        return playlist_->pathAtRow(uint32_t(row));
    const int32_t at = row - waitWindow_.first;
    if (pathOnlyColumn_ < 0 || filenameColumn_ < 0 || !waitRows_ || at < 0 || at >= waitRows_->rowCount())
        return nullptr;
    ZvObjectPtr<ZvString> folder = waitRows_->valueAt(pathOnlyColumn_, at);
    ZvObjectPtr<ZvString> file = waitRows_->valueAt(filenameColumn_, at);
    if (!folder || !file)
        return nullptr;
    return ZvString::stringWithFormat(u"%S/%S", folder.get(), file.get());
}

void ZvLibraryBrowser::updateMissingFileMarks(bool waitList)
{
    // Each list has its own scan state, window and marks, so the two wait out their ticks
    // independently.
    MarkScan& scan = waitList ? waitScan_ : trackScan_;
    const RowWindow asked = waitList ? waitWindow_ : trackWindow_;
    bool& valid = waitList ? waitMarksValid_ : marksValid_;
    // Rows reloaded into the same window (another list selected, a refresh) drop their marks
    // too: those are taken again once the rows stand still, as for a moved window.
    if ((valid && asked == scan.examined) || ++scan.countdown < kMarkTicks)
        return;
    scan.countdown = 0;
    scan.examined = asked;
    std::vector<bool>& marks = waitList ? waitMarks_ : trackMarks_;
    // The buffer only grows. A shorter window keeps the larger size, and the slot of a row depends
    // on that size.
    if (marks.size() < size_t(std::max(asked.count, 0)))
        marks.assign(size_t(asked.count), false);
    ZvObjectPtr<ZvString> first = asked.count > 0 ? rowPath(waitList, asked.first) : nullptr;
    // An empty window, or a first row without a path, leaves the marks invalid, so the scan is
    // tried again after the next wait.
    if (!first) {
        valid = false;
        return;
    }
    valid = true;
    ZvFileManager* files = ZvFileManager::defaultManager();
    for (int32_t row = asked.first; row < asked.first + asked.count; ++row) {
        ZvObjectPtr<ZvString> path = row == asked.first ? first : rowPath(waitList, row);
        // Slots are reused by remainder: with 40 slots, row 95 uses slot 15. Rows of one window
        // cannot collide, because the buffer is at least as long as the window. A row without a
        // path counts as missing.
        marks[size_t(row) % marks.size()] = !(path && files && files->isReadableFileAtPath(path.get()));
    }
    const int32_t top = topRow(waitList);
    listModel(waitList)->redrawRows(top, top + rowsPerPage(waitList));
}

void ZvLibraryBrowser::applySmartWaitListFilter()
{
    if (!smartActive_ || !playlist_)
        return;
    ZvObjectPtr<ZvString> value = focusedWaitListTrackKey();
    // The first column's title names the field to filter by, cut to 49 characters. Without columns
    // it is empty and the filter is left as it was.
    const QString title = waitModel_->columns().value(0).left(49);
    if (title.isEmpty())
        return;
    playlist_->setColumnFilter(fromQString(title).get(), value.get());
    refreshTrackList(true);
}
