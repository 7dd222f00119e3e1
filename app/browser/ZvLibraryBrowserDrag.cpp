// The lists' mouse: row drags onto decks, lists, the wait list or within a list; list drags
// inside the tree; files dropped from the file manager; the wheel; and showing a track's file.
#include "app/browser/ZvLibraryBrowser.h"

#include "app/browser/ZvBrowserImages.h"
#include "app/browser/ZvFileManagerLocation.h"

#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewPlayers.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvQtString.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScrollBar>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

#include <sys/stat.h>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// The wheel turns at most this far per message; every 40 is one more line.
constexpr int32_t kWheelClamp = 80;
constexpr int32_t kWheelStep = 40;

ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

// Holding the opener in a function-local static builds it on first use. It starts empty, and
// showTrackLocation tests for that before calling it.
ZvLibraryBrowser::LocationOpener& locationOpener()
{
    static ZvLibraryBrowser::LocationOpener opener;
    return opener;
}

// A null value or an object of another class counts as false. The class test comes first because
// the cast to ZvNumber depends on it.
bool numberIsTrue(const ZvObjectPtr<ZvObject>& value)
{
    return value && value->isKindOfClass(&ZvNumber::classRecord) && static_cast<ZvNumber*>(value.get())->boolValue();
}

} // namespace

// The opener is shared by all browsers in the process. Setting an empty one brings back the file
// manager in showTrackLocation.
void ZvLibraryBrowser::setLocationOpener(LocationOpener opener) { locationOpener() = std::move(opener); }

// ---- List events

bool ZvLibraryBrowser::listEvent(bool waitList, QEvent* event)
{
    // The result is true where the event was used up here. Resize, paint and focus are only
    // observed, so they return false, and whatever no case claims goes on to listMouse.
    QTableView* view = listView(waitList);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Paint:
        // A list that changed size or drew rows brings its bars up to date.
        updateScrollers(waitList ? waits_ : tracks_);
        placeListsLater();
        return false;
    case QEvent::FocusIn:
        if (ZvViewLibrary* library = panel())
            library->setWaitListFocused(waitList);
        return false;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint turned = wheel->angleDelta();
        // The larger axis decides, and a tie counts as an upright turn.
        const bool tilted = std::abs(turned.x()) > std::abs(turned.y());
        // Shift turns the wheel sideways, as a tilted wheel or a touchpad does; each line of
        // it is one page step of the horizontal bar.
        const bool sideways = tilted || (wheel->modifiers() & Qt::ShiftModifier);
        // For the wait list only sideways turns are handled here; an upright turn is left alone.
        if (waitList && !sideways)
            return false;
        // With Shift on an ordinary wheel the amount still comes from y, although the scrolling
        // goes sideways.
        const int32_t delta = std::clamp(tilted ? turned.x() : turned.y(), -kWheelClamp, kWheelClamp);
        if (delta == 0)
            return true;
        // This rounds up, so the smallest turn moves one line: 1 to 40 give 1, 41 to 80 give 2. A
        // turn of 120 is clamped to 80 first and gives (80 - 1) / 40 + 1 = 2.
        const int32_t lines = (std::abs(delta) - 1) / kWheelStep + 1;
        HostedList& hosted = waitList ? waits_ : tracks_;
        if (sideways) {
            for (int32_t line = 0; line < lines; ++line)
                scrollList(hosted, true, delta < 0 ? ZvScrollPageDown : ZvScrollPageUp);
            return true;
        }
        QScrollBar* bar = view->verticalScrollBar();
        // A negative delta raises the bar's value and so moves down the list. QScrollBar keeps the
        // value within its range, so no end check is needed.
        bar->setValue(bar->value() + (delta < 0 ? lines : -lines));
        updateScrollers(hosted);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        if (waitList)
            return false;
        // Qt derives the enter and move events from QDropEvent, so one cast serves both cases.
        auto* drag = static_cast<QDropEvent*>(event);
        if (!drag->mimeData() || !drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        if (waitList)
            return false;
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasUrls())
            return false;
        dropFiles(drop->mimeData()->urls());
        drop->acceptProposedAction();
        return true;
    }
    default: break;
    }
    return listMouse(waitList, event);
}

// Tracks one gesture through two flags: a left press on a row sets pressOnRow_, enough movement
// trades it for dragging_, and the release either drops or finishes a plain click. Anything but
// press, move and release is turned away before the cast to QMouseEvent.
bool ZvLibraryBrowser::listMouse(bool waitList, QEvent* event)
{
    QTableView* view = listView(waitList);
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove &&
        event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint local = mouse->position().toPoint();
    // Drag points are kept in host_ coordinates because a drag crosses several widgets; the
    // viewport's own coordinates would mean nothing to the decks or the tree.
    const QPoint at = view->viewport()->mapTo(host_, local);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        view->setFocus(Qt::MouseFocusReason);
        const QModelIndex index = view->indexAt(local);
        // A press with another button or on empty space clears the flag, so no drag can grow out
        // of it.
        pressOnRow_ = mouse->button() == Qt::LeftButton && index.isValid();
        pressPoint_ = at;
        // A press on a selected row keeps the selection for a drag.
        if (pressOnRow_ && view->selectionModel()->isRowSelected(index.row(), {}) &&
            mouse->modifiers() == Qt::NoModifier) {
            // NoUpdate moves the current row without touching the selection. Returning true keeps
            // the view from reducing several selected rows to the pressed one; with a modifier
            // held the view handles the press itself.
            view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            return true;
        }
        return false;
    }
    case QEvent::MouseMove:
        if (dragging_) {
            trackDragMove(at);
            return true;
        }
        // Distance is the sum of both axes, so 6 right and 4 down count as 10. Smaller movements
        // still belong to a click.
        if (pressOnRow_ && (mouse->buttons() & Qt::LeftButton) &&
            (at - pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
            pressOnRow_ = false;
            // The row is looked up where the button went down, since the pointer may already be
            // over a neighbouring row.
            const QModelIndex index = view->indexAt(view->viewport()->mapFrom(host_, pressPoint_));
            beginTrackDrag(waitList, index.isValid() ? index.row() : -1);
            trackDragMove(at);
            return true;
        }
        // Small moves after a press on a row are swallowed, so the view does not begin a selection
        // of its own before the drag distance is reached.
        return pressOnRow_;
    case QEvent::MouseButtonRelease:
        if (dragging_) {
            trackDragDrop(at);
            return true;
        }
        // pressOnRow_ is still set only if no drag began. This makes up for the press that was
        // withheld from the view; with a modifier held the selection stays as it is.
        if (pressOnRow_ && mouse->modifiers() == Qt::NoModifier) {
            // A click on a selected row without a drag selects only that row.
            const QModelIndex index = view->indexAt(local);
            if (index.isValid())
                view->selectionModel()->setCurrentIndex(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        pressOnRow_ = false;
        return false;
    default: return false;
    }
}

// ---- Row drags

int32_t ZvLibraryBrowser::deckUnderPoint(QPoint point) const
{
    // Returns deck 0 to 2, or -1 when the point is left of the window, above the decks or below
    // the last one.
    if (point.x() < 0 || point.y() < kDeckTop)
        return -1;
    ZvViewPlayers* players = players_ ? players_() : nullptr;
    float top = kDeckTop;
    for (int32_t deck = 0; deck < 3; ++deck) {
        // The collapsed flags were read from the preferences when the drag began; a live panel
        // that disagrees overrides them below.
        float height = deckCollapsed_[size_t(deck)] ? kDeckCollapsed : kDeckExpanded;
        // The deck area's live rows when it has them.
        if (players && players->isDeckPanelCollapsed(deck) != deckCollapsed_[size_t(deck)])
            height = players->isDeckPanelCollapsed(deck) ? kDeckCollapsed : kDeckExpanded;
        // The comparison is strict, so a point exactly on the border belongs to the deck below.
        // With deck 0 expanded, y = kDeckTop + kDeckExpanded already falls on deck 1.
        if (float(point.y()) < top + height)
            return deck;
        top += height;
    }
    return -1;
}

// Sets up all the state that trackDragMove and trackDragDrop read later. A row of -1 is allowed
// and means the press point no longer hit a row, in which case no row move can follow.
void ZvLibraryBrowser::beginTrackDrag(bool fromWaitList, int32_t row)
{
    targetDeck_ = -1;
    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    ZvObjectPtr<ZvObject> panels = preferences ? preferences->objectForKey(text(u"PlayerPanels").get()) : nullptr;
    static constexpr const char16_t* kShowKeys[] = {u"ShowPlayer1", u"ShowPlayer2", u"ShowPlayer3"};
    for (size_t deck = 0; deck < 3; ++deck) {
        // A deck counts as expanded unless a number stored under its key says false; a missing
        // dictionary, key or number leaves it expanded.
        deckCollapsed_[deck] = false;
        if (panels && panels->isKindOfClass(&ZvDictionary::classRecord)) {
            ZvObject* shown = static_cast<ZvDictionary*>(panels.get())->objectForKey(text(kShowKeys[deck]).get());
            deckCollapsed_[deck] =
                shown && shown->isKindOfClass(&ZvNumber::classRecord) && !static_cast<ZvNumber*>(shown)->boolValue();
        }
    }
    dragRow_ = row;
    dragFromWaitList_ = fromWaitList;
    QTableView* view = listView(fromWaitList);
    const qsizetype selected = view && view->selectionModel() ? view->selectionModel()->selectedRows().size() : 0;
    // Exactly one selected row gives image 223; any other count, zero included, gives 224.
    dragImage_ = selected == 1 ? 223 : 224;
    showDragImage(ZvBrowserImage(dragImage_));
    dragging_ = true;
    // Clears the row left from an earlier drag, so a drop before any new target is found moves
    // nothing.
    targetRow_ = -1;
    if (view)
        view->viewport()->grabMouse();
}

// Finds what lies under a window point and names it by the list or tree it belongs to, so callers
// can compare the result with trackList(), waitList() or playlistTree(). Without a host it returns
// null.
QWidget* ZvLibraryBrowser::widgetAt(QPoint windowPoint) const
{
    if (!host_)
        return nullptr;
    // The drag image travels next to the pointer, so it is hidden during the lookup to keep it
    // from being the answer.
    if (dragLabel_)
        dragLabel_->hide();
    QWidget* child = host_->childAt(windowPoint);
    if (dragLabel_)
        dragLabel_->show();
    // childAt gives the innermost child, usually a view's viewport, so it is traced up to its list
    // or tree. Any other widget is returned as found.
    for (QWidget* candidate : {static_cast<QWidget*>(trackList()), static_cast<QWidget*>(waitList()),
                               static_cast<QWidget*>(playlistTree())}) {
        if (candidate && child && candidate->isVisible() && (child == candidate || candidate->isAncestorOf(child)))
            return candidate;
    }
    return child;
}

// Returns null over the empty part of the tree as well as when there is no tree.
QStandardItem* ZvLibraryBrowser::treeItemAt(QPoint windowPoint) const
{
    QTreeView* tree = playlistTree();
    if (!tree)
        return nullptr;
    const QModelIndex index = tree->indexAt(tree->viewport()->mapFrom(host_, windowPoint));
    return index.isValid() ? treeModel_->itemFromIndex(index) : nullptr;
}

// Keeps one item coloured at most and remembers it in dropHighlight_, which both drop handlers
// also read as the target. An empty QVariant gives the old item its normal background back.
void ZvLibraryBrowser::setDropHighlight(QStandardItem* item)
{
    if (dropHighlight_ == item)
        return;
    if (dropHighlight_)
        dropHighlight_->setData(QVariant(), Qt::BackgroundRole);
    dropHighlight_ = item;
    if (item)
        item->setData(QBrush(treeHighlight_), Qt::BackgroundRole);
}

void ZvLibraryBrowser::startHoverExpand(QStandardItem* item)
{
    // This has to be compared before setDropHighlight, which overwrites dropHighlight_ with the
    // new item.
    const bool changed = item != dropHighlight_;
    setDropHighlight(item);
    if (!item) {
        hoverExpandTimer_.stop();
        return;
    }
    // The timer is started only on entering another item, so small movements within a closed group
    // do not put off its opening. Items without children and groups already open never start it.
    if (changed && item != treeSelectedItem()) {
        hoverExpandTimer_.stop();
        if (item->hasChildren() && !playlistTree()->isExpanded(item->index()))
            hoverExpandTimer_.start();
    }
}

void ZvLibraryBrowser::hoverExpand()
{
    QStandardItem* item = dropHighlight_;
    if (!item || !item->hasChildren())
        return;
    // setDropHighlight does nothing for the item it already holds, so the highlight is cleared
    // first to make the last call colour the item again.
    setDropHighlight(nullptr);
    playlistTree()->expand(item->index());
    setTreeItemImage(item, true);
    setDropHighlight(item);
}

// A list without any of kStaticBits answers true here, but trackDragMove then gives a target row
// only over the wait list, so its track rows still cannot be reordered.
bool ZvLibraryBrowser::rowsMovable() const
{
    if (!playlist_)
        return false;
    if (!(playlist_->typeOfList(nullptr) & kStaticBits))
        return true;
    ZvObjectPtr<ZvString> field = playlist_->sortColumnName();
    // A missing or empty sort column counts as key order, and the column may be named with or
    // without its table, in any case.
    const bool byKey = !field || field->length() == 0 || toQString(field.get()).compare(QStringLiteral("Key"), Qt::CaseInsensitive) == 0 ||
                       toQString(field.get()).compare(QStringLiteral("tracks.Key"), Qt::CaseInsensitive) == 0;
    return byKey && !playlist_->sortDescending();
}

// Chooses between three kinds of target: an item in the tree, a row to move onto, or a deck or the
// wait area. The choice is left in dropHighlight_, targetRow_ and targetDeck_ for trackDragDrop.
void ZvLibraryBrowser::trackDragMove(QPoint windowPoint)
{
    if (dragLabel_)
        dragLabel_->move(windowPoint + QPoint(8, 8));
    QWidget* under = widgetAt(windowPoint);
    QTableView* source = listView(dragFromWaitList_);
    if (under && under == playlistTree()) {
        startHoverExpand(treeItemAt(windowPoint));
        return;
    }
    hoverExpandTimer_.stop();
    setDropHighlight(nullptr);
    if (under != source)
        targetRow_ = -1;
    bool rowMove = false;
    // In a static list a row can move only within the list it came from. In other lists only the
    // wait list offers target rows; a track dragged there from the track list is added by the
    // drop, not moved.
    if (playlist_ && (playlist_->typeOfList(nullptr) & kStaticBits))
        rowMove = rowsMovable() && under == source;
    else
        rowMove = under && under == waitList();
    if (!rowMove) {
        targetRow_ = -1;
        // The drop uses this stored deck and does not look it up again, so it must be refreshed on
        // each move outside the tree and the movable rows.
        targetDeck_ = deckUnderPoint(windowPoint);
        const bool allowed = targetDeck_ >= 0 || (isWaitAreaShown() && under && under == waitList());
        if (host_)
            host_->setCursor(allowed ? Qt::ArrowCursor : Qt::ForbiddenCursor);
        return;
    }
    if (host_)
        host_->setCursor(Qt::ArrowCursor);
    // rowMove holds only when the widget is the source list or the wait list, both table views,
    // and the cast relies on that.
    auto* list = static_cast<QTableView*>(under);
    const QModelIndex index = list->indexAt(list->viewport()->mapFrom(host_, windowPoint));
    // Empty space below the last row gives -1, which the drop treats as no target.
    targetRow_ = index.isValid() ? index.row() : -1;
}

// Gives back the mouse, image and cursor taken during the drag. The source list, dragged row and
// targets are left as they are, because trackDragDrop reads them after this call.
void ZvLibraryBrowser::endTrackDrag()
{
    if (QTableView* view = listView(dragFromWaitList_))
        view->viewport()->releaseMouse();
    dragging_ = false;
    hideDragImage();
    if (host_)
        host_->unsetCursor();
}

void ZvLibraryBrowser::trackDragDrop(QPoint windowPoint)
{
    // Ending the drag first frees the mouse before any library request or error message.
    endTrackDrag();
    QWidget* under = widgetAt(windowPoint);
    QTableView* source = listView(dragFromWaitList_);
    if (under && under == playlistTree()) {
        hoverExpandTimer_.stop();
        // The highlighted item is what the user saw as the target; the lookup is only for a drop
        // with nothing highlighted.
        QStandardItem* item = dropHighlight_ ? dropHighlight_ : treeItemAt(windowPoint);
        if (item && playlist_) {
            const QString name = fullNameOf(item);
            ZvObjectPtr<ZvString> listName = fromQString(name);
            if (playlist_->typeOfList(listName.get()) & kStaticBit) {
                const std::vector<int32_t> keys =
                    dragFromWaitList_ ? selectedWaitListTrackKeys(2) : selectedTrackKeys(1);
                auto ids = ZvMutableIntegerArray::array();
                for (int32_t key : keys)
                    ids->addValue(key);
                auto request = ZvMutableDictionary::dictionaryWithCapacity(4);
                request->setObjectForKey(listName.get(), text(u"PlayListName").get());
                // Append true with IsNewList false adds the tracks to the named list and does not
                // create one.
                request->setObjectForKey(ZvNumber::numberWithBool(true).get(), text(u"Append").get());
                request->setObjectForKey(ZvNumber::numberWithBool(false).get(), text(u"IsNewList").get());
                request->setObjectForKey(ids.get(), text(u"TrackIdList").get());
                setLibraryProperty(LibraryProperty_AddToStaticPlayList, request.get());
            } else {
                showError(u"Not a valid drop target, you can only drag tracks to a playlist, and not to a smartlist!");
            }
            // When the target is the list now selected in the tree, its rows have changed and must
            // be read again.
            const bool wasSelected = item == treeSelectedItem();
            setDropHighlight(nullptr);
            if (wasSelected)
                refreshTrackList(true);
        }
        return;
    }
    // The whole selection is added, not just the row the drag began on.
    if (isWaitAreaShown() && under && under == waitList() && !dragFromWaitList_) {
        addSelectionToWaitList();
        return;
    }
    const bool movable = rowsMovable();
    // Reached when rows cannot move or the drop is outside the source list. Without a remembered
    // deck nothing happens.
    if (!movable || under != source) {
        if (targetDeck_ < 0)
            return;
        ZvEngine* engine = ZvEngine::sharedEngine();
        ZvController* deck = engine ? engine->controller(uint32_t(targetDeck_)) : nullptr;
        // The deck's track comes from the library's own selection, not from dragRow_.
        ZvObjectPtr<ZvObject> track = libraryProperty(dragFromWaitList_ ? LibraryProperty_SelectedTrackFromWaitlistOrTrackList : LibraryProperty_SelectedTrack);
        if (deck && track)
            deck->setProperty(PlayerProperty_Track, 0, 0, track.get());
        return;
    }
    if (targetRow_ < 0 || dragRow_ < 0 || !playlist_)
        return;
    moveRowOnto(dragFromWaitList_, dragRow_, targetRow_);
}

// Returns 0 when there is no playlist. For the track list the row is loaded before its key is
// read; the wait list needs no such step.
int32_t ZvLibraryBrowser::rowKeyAt(bool waitList, int32_t row)
{
    if (!playlist_)
        return 0;
    if (waitList)
        return playlist_->waitListKeyAtIndex(row, false);
    loadTrackRow(row);
    return playlist_->keyAtIndex(row, false);
}

// Asks the library to put row directly after afterRow. The two lists take different requests and
// number types, unsigned for the wait list and signed for the static list.
void ZvLibraryBrowser::sendRowMove(bool waitList, int32_t row, int32_t afterRow)
{
    auto request = ZvMutableDictionary::dictionaryWithCapacity(2);
    if (waitList) {
        request->setObjectForKey(ZvNumber::numberWithUnsignedInt(uint32_t(row)).get(), text(u"OldRow").get());
        request->setObjectForKey(ZvNumber::numberWithUnsignedInt(uint32_t(afterRow)).get(), text(u"NewRow").get());
        setLibraryProperty(LibraryProperty_MoveWaitListTrack, request.get());
    } else {
        request->setObjectForKey(ZvNumber::numberWithInt(row).get(), text(u"OldRow").get());
        request->setObjectForKey(ZvNumber::numberWithInt(afterRow).get(), text(u"NewRow").get());
        setLibraryProperty(LibraryProperty_MoveStaticListTrack, request.get());
    }
}

void ZvLibraryBrowser::moveRowOnto(bool waitList, int32_t from, int32_t onto)
{
    if (from == onto || !playlist_)
        return;
    // The library puts a row directly after another. Dropped on a row, the dragged row takes
    // that row's place: going down it follows the row, going up the row above it, and to the
    // top it follows the first row, which then follows it.
    const int32_t moved = rowKeyAt(waitList, from);
    // Both keys are read before anything moves, because the row numbers shift afterwards.
    const int32_t first = rowKeyAt(waitList, 0);
    // With rows A B C D, dragging row 0 onto row 2 sends "after 2" and gives B C A D. Dragging row
    // 3 onto row 1 sends "after 0" and gives A D B C. Either way the dragged row ends at index
    // onto.
    sendRowMove(waitList, from, onto > from ? onto : std::max(onto - 1, 0));
    // Dragging D onto row 0 of A B C D gives A D B C first, then moving row 0 after row 1 gives D
    // A B C. The keys confirm that the first step took effect; if they differ, the list is
    // refreshed and the second move is not sent.
    if (onto == 0) {
        // The second step names rows as the list holds them after the first.
        if (rowKeyAt(waitList, 0) == first && rowKeyAt(waitList, 1) == moved)
            sendRowMove(waitList, 0, 1);
        else if (waitList)
            refreshWaitList(true);
        else
            refreshTrackList(true);
    }
    if (waitList) {
        selectWaitListRow(onto);
    } else {
        selectTrackListRow(onto);
        // This takes the moved track's key, not its row number.
        keepCurrentTrackListRow(moved);
    }
}

void ZvLibraryBrowser::showDragImage(const QPixmap& image)
{
    // Removes an earlier image first, so only one label exists at a time.
    hideDragImage();
    if (!host_)
        return;
    auto* label = new QLabel(host_);
    label->setObjectName(QStringLiteral("dragImage"));
    label->setPixmap(image);
    label->setFixedSize(image.size());
    // Mouse events pass through the label to the widgets beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->move(pressPoint_ + QPoint(8, 8));
    label->show();
    label->raise();
    dragLabel_ = label;
}

void ZvLibraryBrowser::hideDragImage()
{
    if (dragLabel_)
        dragLabel_->deleteLater();
    // The pointer is cleared at once, while deleteLater removes the label later, so no move or
    // lookup touches a label on its way out.
    dragLabel_ = nullptr;
}

// ---- List drags in the tree

bool ZvLibraryBrowser::beginTreeDrag()
{
    // No drag starts without a selected list, or while the library's SortPlaylists property is
    // true.
    if (!treeSelectedItem() || numberIsTrue(libraryProperty(LibraryProperty_SortPlaylists)))
        return false;
    // The grab keeps moves coming after the pointer leaves the viewport, which treeDragMove needs
    // in order to scroll.
    if (QTreeView* tree = playlistTree())
        tree->viewport()->grabMouse();
    treeDragging_ = true;
    // The dragged list's image and name.
    QStandardItem* item = treeSelectedItem();
    const QFontMetrics metrics(treeFont_);
    const QPixmap icon = ZvBrowserImage(item->data(Qt::UserRole + 2).toInt());
    // The image is as wide as the icon, a gap of 4 and the name, so a 16 wide icon and a 60 wide
    // name give 80. The taller of icon and text sets the height.
    QPixmap image(icon.width() + 4 + metrics.horizontalAdvance(item->text()), std::max(icon.height(), metrics.height()));
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // image is used.
        QPainter painter(&image);
        painter.drawPixmap(0, (image.height() - icon.height()) / 2, icon);
        painter.setFont(treeFont_);
        painter.setPen(treeText_);
        painter.drawText(QRect(icon.width() + 4, 0, image.width(), image.height()), Qt::AlignVCenter, item->text());
    }
    showDragImage(image);
    return true;
}

// The result is at least 1 and grows by one per whole unit: with a unit of 20, distance 5 gives 1
// and distance 45 gives 3. treeDragMove divides by it, so it must not reach 0.
int32_t ZvLibraryBrowser::treeAutoScrollStep(int32_t distance, int32_t unit) noexcept
{
    return std::abs(distance) / std::max(unit, 1) + 1;
}

void ZvLibraryBrowser::stopTreeAutoScroll()
{
    treeScrollTimer_.stop();
    treeScrollDirection_ = TreeScroll::None;
    // Zero marks that no scrolling runs, so treeDragMove sees a change of interval and starts the
    // timer again.
    treeScrollInterval_ = 0;
}

void ZvLibraryBrowser::scrollTreeForDrag()
{
    QTreeView* tree = playlistTree();
    if (!tree)
        return;
    // The items shift under a pointer that may be still, so the old highlight would no longer mark
    // the item beneath it.
    setDropHighlight(nullptr);
    QScrollBar* bar = treeScrollDirection_ == TreeScroll::Left || treeScrollDirection_ == TreeScroll::Right
                          ? tree->horizontalScrollBar()
                          : tree->verticalScrollBar();
    const bool back = treeScrollDirection_ == TreeScroll::Up || treeScrollDirection_ == TreeScroll::Left;
    bar->triggerAction(back ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
}

void ZvLibraryBrowser::treeDragMove(QPoint windowPoint)
{
    QTreeView* tree = playlistTree();
    if (!tree)
        return;
    const QPoint local = tree->viewport()->mapFrom(host_, windowPoint);
    const QRect client = tree->viewport()->rect();
    const int32_t itemHeight = std::max(tree->sizeHintForRow(0), 1);
    TreeScroll direction = TreeScroll::None;
    int32_t step = 0;
    // Up and down are tested before left and right, so at a corner the tree scrolls vertically.
    if (local.y() < 0) {
        direction = TreeScroll::Up;
        step = treeAutoScrollStep(local.y(), itemHeight);
    } else if (local.y() >= client.height()) {
        // The last row of pixels is height - 1, so y equal to the height is already outside, with
        // distance 0 and step 1.
        direction = TreeScroll::Down;
        step = treeAutoScrollStep(local.y() - client.height(), itemHeight);
    } else if (local.x() < 0) {
        direction = TreeScroll::Left;
        step = treeAutoScrollStep(local.x(), kTreeScrollColumn);
    } else if (local.x() >= client.width()) {
        direction = TreeScroll::Right;
        step = treeAutoScrollStep(local.x() - client.width(), kTreeScrollColumn);
    }
    if (direction == TreeScroll::None) {
        stopTreeAutoScroll();
    } else {
        // Stopping here also resets the interval, so a new direction at the same speed still
        // passes the test below.
        if (direction != treeScrollDirection_)
            stopTreeAutoScroll();
        // The farther out the pointer, the shorter the interval: step 1 waits the whole
        // kTreeScrollPeriod and step 4 a quarter of it. The timer is left running while the
        // interval stays the same, so steady movement does not keep postponing the next scroll.
        const int32_t interval = kTreeScrollPeriod / step;
        if (interval != treeScrollInterval_) {
            stopTreeAutoScroll();
            treeScrollInterval_ = interval;
            treeScrollDirection_ = direction;
            treeScrollTimer_.start(interval);
            // The first step is taken at once, not after one interval. It reads
            // treeScrollDirection_, so that must be set beforehand.
            scrollTreeForDrag();
        }
    }
    if (dragLabel_)
        dragLabel_->move(windowPoint + QPoint(8, 8));
    startHoverExpand(treeItemAt(windowPoint));
}

void ZvLibraryBrowser::treeDragDrop()
{
    hoverExpandTimer_.stop();
    stopTreeAutoScroll();
    // Target and selection are taken now because finish clears dropHighlight_.
    QStandardItem* target = dropHighlight_;
    QStandardItem* selected = treeSelectedItem();
    const auto finish = [this] {
        hideDragImage();
        setDropHighlight(nullptr);
        if (QTreeView* tree = playlistTree())
            tree->viewport()->releaseMouse();
        treeDragging_ = false;
    };
    // A drop on nothing or on the dragged list itself ends quietly, without a message.
    if (!target || !selected || target == selected || !playlist_) {
        finish();
        return;
    }
    const QString targetName = fullNameOf(target);
    // Names are paths divided by slashes: for the target "A/B/C" the parent is "A/B", and a target
    // at the top level has an empty parent. From the dragged list only the last part is kept.
    const QString parent = targetName.contains(QLatin1Char('/')) ? targetName.section(QLatin1Char('/'), 0, -2) : QString();
    const QString moved = fullNameOf(selected).section(QLatin1Char('/'), -1);
    ZvObjectPtr<ZvString> targetText = fromQString(targetName);
    // One past the target's index, so the list lands directly after it.
    const uint32_t position = playlist_->indexOfListName(targetText.get()) + 1;
    // The drag ends before the question below is asked; otherwise the dialog would open while the
    // tree still held the mouse.
    finish();
    bool done = false;
    QString select;
    // Besides sending the move, this sets select to the list's new full name: "X/Y" dropped after
    // "A/B" becomes "A/Y". At the top level a null parent is sent.
    const auto moveAfter = [&] {
        select = parent.isEmpty() ? moved : parent + QLatin1Char('/') + moved;
        return setLibraryProperty(LibraryProperty_MoveCurrentQuerieTo, parent.isEmpty() ? nullptr : fromQString(parent).get(),
                                  position);
    };
    if (playlist_->typeOfList(targetText.get()) & kGroupBit) {
        ZvAskGroupInsertDlg ask;
        ask.setQuestion(ZvString::stringWithFormat(u"Add %S to group %S, or insert it after the group ?",
                                                   fromQString(moved).get(),
                                                   fromQString(targetName.section(QLatin1Char('/'), -1)).get())
                            .get());
        const int32_t answer = ask.doModal(host_);
        // Adding to the group makes the target itself the parent and uses position 0. Any answer
        // other than the two buttons leaves the tree unchanged.
        if (answer == ZvAskGroupInsertDlg::addToGroupId) {
            select = targetName + QLatin1Char('/') + moved;
            done = setLibraryProperty(LibraryProperty_MoveCurrentQuerieTo, targetText.get(), 0);
        } else if (answer == ZvAskGroupInsertDlg::insertAfterGroupId) {
            done = moveAfter();
        } else {
            return;
        }
    } else {
        done = moveAfter();
    }
    if (!done) {
        showError(u"Not a valid drop target or name already used!");
        return;
    }
    // The move may have changed the full name, so the list is selected by its new one before the
    // tree is reloaded.
    setLibraryProperty(LibraryProperty_SelectedPlaylist, fromQString(select).get());
    reloadPlaylists();
}

// ---- Files from the file manager

void ZvLibraryBrowser::dropFiles(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    // The limit applies only to the capacity asked for; the loop still goes through all the URLs.
    auto paths = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(std::min<qsizetype>(urls.size(), 4096)));
    int32_t n = 0;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty() || path.size() > 2048)
            continue;
        // stat reads the entry without opening it: a FIFO or device is never touched.
        struct stat status {};
        // stat follows symbolic links, so a link is judged by what it points to, and a broken one
        // is skipped.
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            continue;
        // Only accepted entries are counted, so the keys have no gaps: if the second of three URLs
        // is skipped, the others become "path 0" and "path 1".
        paths->setObjectForKey(fromQString(path).get(), ZvString::stringWithFormat(u"path %d", n).get());
        ++n;
    }
    if (n == 0)
        return;
    // Posted once the drop has returned, so the file manager is not kept waiting.
    ZvObjectPtr<ZvDictionary> info(paths.get());
    // The browser may be gone by the time the queued call runs, hence the guarded pointer. The
    // captured info keeps the paths alive until then.
    QPointer<ZvLibraryBrowser> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, info] {
            if (!self)
                return;
            ZvViewLibrary* library = self->panel();
            if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter())
                centre->postNotificationName(text(u"recordcaseDropFiles").get(), library, info.get());
        },
        Qt::QueuedConnection);
}

// ---- A track's file in the file manager

void ZvLibraryBrowser::showTrackLocation(const std::vector<int32_t>& keys)
{
    // Only the first key is used, however many rows are selected.
    if (keys.empty() || !playlist_)
        return;
    ZvObjectPtr<Recordcase::ZvTrack> track;
    // The kind of list decides what the key stands for. The ordinary wait list and static lists
    // look it up as an entry key, the smart wait list and other lists as a track key, so mixing
    // them could show another track's file.
    if (waitAreaFocused())
        track = isSmartWaitListShown() ? playlist_->trackWithKey(keys.front())
                                       : playlist_->waitListTrackAtEntryKey(keys.front());
    else
        track = (playlist_->typeOfList(nullptr) & kStaticBits) ? playlist_->trackAtEntryKey(keys.front())
                                                              : playlist_->trackWithKey(keys.front());
    ZvObjectPtr<ZvString> path = track ? track->path() : nullptr;
    if (!path || path->length() == 0)
        return;
    const QString file = toQString(path.get());
    // An opener that has been set replaces the file manager entirely.
    if (locationOpener()) {
        locationOpener()(file);
        return;
    }
    ZvShowFileInFileManager(file);
}
