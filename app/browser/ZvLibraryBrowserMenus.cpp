// The browser's context menus: the tree's (201), the track list's (202), the wait list's (209)
// and the column menu of either list's header. Each menu is built from its table, greyed and
// checked for what was clicked, shown through the presenter and its command run.
#include "app/browser/ZvLibraryBrowser.h"

#include "app/panels/ZvViewLibrary.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "gui/ZvFrameMenu.h"
#include "gui/ZvQtString.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include <array>
#include <functional>
#include <memory>
#include <span>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using Kind = ZvMenuEntryKind;

// Menu 201, the tree's.
constexpr ZvMenuResourceEntry kTreeMenuEntries[] = {
    {Kind::Popup, 0, u"New"},
    {Kind::Item, 32949, u"Smartlist"},
    {Kind::Item, 32950, u"Playlist"},
    {Kind::Item, 32951, u"Group"},
    {Kind::EndPopup, 0, nullptr},
    {Kind::Item, 32952, u"Edit"},
    {Kind::Item, 32953, u"Create duplicate"},
    {Kind::Item, 32954, u"Rename"},
    {Kind::Item, 32956, u"Delete"},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32943, u"Reset sortorder"},
    {Kind::Item, 32955, u"Rescan"},
    {Kind::Item, 32979, u"Read file tags in list and update database "},
    {Kind::Item, 32974, u"Clear lastplayed timestamps"},
    {Kind::Item, 32957, u"Remove tracks in list from database"},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32933, u"Export to m3u file..."},
};

// Menu 202, the track list's.
constexpr ZvMenuResourceEntry kTrackListMenuEntries[] = {
    {Kind::Item, 32885, u"Load player 1\tNum1"},
    {Kind::Item, 32888, u"Load player 2\tNum2"},
    {Kind::Item, 32889, u"Load player 3\tNum3"},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32864, u"Add selection to waitlist\tIns"},
    {Kind::Item, 32835, u"Add selection to playlist..."},
    {Kind::Item, 32838, u"Add selection to new playlist..."},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32968, u"Exclude from autoplay"},
    {Kind::Item, 32834, u"Get info...\tAlt+Shift+I"},
    {Kind::Item, 32909, u"Show track location\tAlt+T"},
    {Kind::Item, 32982, u"Update db from tags for selected tracks"},
    {Kind::Item, 32896, u"Scan selected tracks"},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32836, u"Delete selected tracks"},
};

// Menu 209, the wait list's.
constexpr ZvMenuResourceEntry kWaitListMenuEntries[] = {
    {Kind::Item, 32885, u"Load player 1\tNum1"},
    {Kind::Item, 32888, u"Load player 2\tNum2"},
    {Kind::Item, 32889, u"Load player 3\tNum3"},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32869, u"Add track from player 1"},
    {Kind::Item, 32872, u"Add track from player 2"},
    {Kind::Item, 32873, u"Add track from player 3"},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32867, u"Delete selection from waitlist\tDel"},
    {Kind::Item, 32894, u"Add selection to playlist..."},
    {Kind::Item, 32883, u"Add selection to new playlist..."},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32968, u"Exclude from autoplay"},
    {Kind::Item, 32875, u"Get info...\tAlt+Shift+I"},
    {Kind::Item, 32914, u"Show track location\tAlt+T"},
    {Kind::Separator, 0, nullptr},
    {Kind::Item, 32936, u"Export waitlist to m3u file..."},
};

// The id must match the one in the tables. Menus 202 and 209 both carry 32968, so this one
// constant serves both lists.
constexpr int32_t kExcludeFromAutoplay = 32968;
constexpr int32_t kDeleteSelectedTracks = 32836;
// Scan and delete stand in menu 202's table but not in 209's, so they need greying just where the
// wait list borrows menu 202.
constexpr int32_t kScanSelectedTracks = 32896;

// The tree menu's items a list type greys.
struct Greying
{
    // Tested as a mask against the list's type, so a type with several bits set meets several
    // rules.
    int32_t typeBit;
    // A zero fills an unused place and is skipped when the rule is applied.
    std::array<int32_t, 4> commands;
};
// The rules add up. A type of 0x1001 meets the first and the last, which together grey rename,
// edit, delete, duplicate and reset sort order. Ids named by both are simply disabled twice, which
// changes nothing.
constexpr Greying kTreeGreying[] = {
    {0x1, {32954, 32952, 32956, 32953}},   // read only: rename, edit, delete, duplicate
    {0x20, {32952, 32953, 0, 0}},          // a full query: edit, duplicate
    {0x100, {32952, 0, 0, 0}},             // a static list: edit
    {0x1000, {32943, 32953, 32952, 0}},    // a group: reset sort order, duplicate, edit
};

// One presenter is shared by the whole program, not kept per browser. As a static inside a
// function it is built on first use, so it can be set before other globals are ready. It stays
// empty until setMenuPresenter fills it.
ZvLibraryBrowser::MenuPresenter& menuPresenter()
{
    static ZvLibraryBrowser::MenuPresenter presenter;
    return presenter;
}

// The menu of a table; each item's data is its command id.
std::unique_ptr<QMenu> buildMenu(std::span<const ZvMenuResourceEntry> entries, int32_t resourceId)
{
    auto menu = std::make_unique<QMenu>();
    // The name is made from the id, "menu201" for 201, and lets a presenter tell the menus apart.
    // A smart wait list's menu carries the track list's name, as it is built from that table.
    menu->setObjectName(QStringLiteral("menu%1").arg(resourceId));
    // Entries go into whichever menu is current: a Popup entry moves it to the new sub-menu and
    // EndPopup moves it back. In the tree's table Smartlist, Playlist and Group therefore land
    // under New, and Edit is at the top level again.
    QMenu* current = menu.get();
    for (const ZvMenuResourceEntry& entry : entries) {
        switch (entry.kind) {
        case Kind::Popup: current = current->addMenu(QString::fromUtf16(entry.text)); break;
        // This returns to the top menu, not to the enclosing one, so a table can nest sub-menus
        // one level deep. Entries of this kind and separators have a null text, which is not read
        // here.
        case Kind::EndPopup: current = menu.get(); break;
        case Kind::Separator: current->addSeparator(); break;
        // Qt draws what follows the tab as the key hint at the right of the item. No shortcut is
        // registered by it, so the keys have to be handled elsewhere.
        case Kind::Item: current->addAction(QString::fromUtf16(entry.text))->setData(entry.commandId); break;
        }
    }
    return menu;
}

// Every action of the menu and its sub-menus with that command id.
void forEachAction(QMenu* menu, int32_t command, const std::function<void(QAction*)>& apply)
{
    for (QAction* action : menu->actions()) {
        // The action that opens a sub-menu is not compared itself, the search goes on inside it.
        // Separators carry no id and are left out.
        if (action->menu())
            forEachAction(action->menu(), command, apply);
        else if (!action->isSeparator() && action->data().toInt() == command)
            apply(action);
    }
}

// Does nothing when the menu has no such command. There is no way back to enabled, and none is
// needed, because a menu is built afresh each time it is shown.
void grey(QMenu* menu, int32_t command)
{
    forEachAction(menu, command, [](QAction* action) { action->setEnabled(false); });
}

void setChecked(QMenu* menu, int32_t command, bool checked)
{
    forEachAction(menu, command, [checked](QAction* action) {
        // An action that is not checkable shows no tick, so this comes before the state is set.
        action->setCheckable(true);
        action->setChecked(checked);
    });
}

} // namespace

// Replaces the presenter for all browsers at once. An empty function brings back the real menu.
void ZvLibraryBrowser::setMenuPresenter(MenuPresenter presenter) { menuPresenter() = std::move(presenter); }

// Returns the chosen action, or null when the menu was closed without a choice. The action belongs
// to the menu, so callers must read its data while they still hold the menu.
QAction* ZvLibraryBrowser::presentMenu(QMenu* menu, QPoint screenPoint)
{
    if (menuPresenter())
        return menuPresenter()(menu, screenPoint);
    // Runs its own event loop and comes back when the menu has closed.
    return menu->exec(screenPoint);
}

// ---- Routing

bool ZvLibraryBrowser::contextMenuEvent(QObject* watched, QContextMenuEvent* event)
{
    // The menu is placed in screen coordinates, while the item or row is looked up with the
    // event's own position, which is relative to the watched viewport.
    const QPoint screen = event->globalPos();
    if (QTreeView* tree = playlistTree(); tree && watched == tree->viewport()) {
        // Only a click on an item opens the menu.
        QStandardItem* item = treeModel_->itemFromIndex(tree->indexAt(event->pos()));
        // Below the last item the index is invalid and no item is found. The event still counts as
        // handled.
        if (item)
            runTreeMenu(item, screen);
        return true;
    }
    for (bool wait : {false, true}) {
        QTableView* view = listView(wait);
        if (!view)
            continue;
        // The header has a viewport of its own, so a click on it is told apart from a click on the
        // rows by the watched widget alone.
        if (watched == view->horizontalHeader()->viewport()) {
            showColumnMenu(wait, screen);
            return true;
        }
        if (watched == view->viewport()) {
            // The list takes the keyboard focus, as a click does.
            view->setFocus(Qt::MouseFocusReason);
            // The panel is told before the menu opens, since the chosen command runs before this
            // function returns.
            if (ZvViewLibrary* library = panel())
                library->setWaitListFocused(wait);
            // The row is -1 when the click fell beside the rows. The menu still opens, with the
            // autoplay item greyed.
            const int32_t row = view->indexAt(event->pos()).row();
            if (wait)
                showWaitListMenu(screen, row);
            else
                showTrackListMenu(screen, row);
            return true;
        }
    }
    return false;
}

// ---- The tree's menu

void ZvLibraryBrowser::runTreeMenu(QStandardItem* item, QPoint screenPoint)
{
    // The clicked list becomes the selected one first, in the tree and in the model.
    const QString name = fullNameOf(item);
    // The item is compared by address, so a click on the list already selected does not set the
    // selection again.
    if (treeSelectedItem() != item)
        playlistTree()->selectionModel()->setCurrentIndex(item->index(), QItemSelectionModel::ClearAndSelect);
    // The name is read after the tree's selection has moved, so a playlist that already stands on
    // the clicked list is not made to select it twice.
    ZvObjectPtr<ZvString> shown = playlist_ ? playlist_->listName() : nullptr;
    if (!shown || toQString(shown.get()) != name) {
        if (playlist_)
            playlist_->selectList(fromQString(name).get());
        setLibraryProperty(LibraryProperty_SelectedPlaylist, fromQString(name).get());
    }
    // The clicked item is not passed on: the menu asks playlist_ for the list type. The selection
    // above must therefore be done first, or the greying would follow another list.
    showPlaylistMenu(screenPoint);
}

void ZvLibraryBrowser::showPlaylistMenu(QPoint screenPoint)
{
    std::unique_ptr<QMenu> menu = buildMenu(kTreeMenuEntries, kTreeMenu);
    // Without a playlist the type is 0, which meets no rule, and nothing is greyed.
    const int32_t type = playlist_ ? playlist_->typeOfList(nullptr) : 0;
    for (const Greying& rule : kTreeGreying) {
        if (!(type & rule.typeBit))
            continue;
        for (int32_t command : rule.commands)
            if (command)
                grey(menu.get(), command);
    }
    if (QAction* chosen = presentMenu(menu.get(), screenPoint))
        runPlaylistCommand(chosen->data().toInt());
}

// ---- The lists' menus

void ZvLibraryBrowser::showTrackListMenu(QPoint screenPoint, int32_t clickedRow)
{
    std::unique_ptr<QMenu> menu = buildMenu(kTrackListMenuEntries, kTrackListMenu);
    // The autoplay item speaks of the clicked row, not of the whole selection, so its tick comes
    // from that row's key. With no row there is no state to show and it is greyed.
    if (clickedRow < 0 || !playlist_)
        grey(menu.get(), kExcludeFromAutoplay);
    else
        setChecked(menu.get(), kExcludeFromAutoplay,
                   playlist_->isExcludedFromAutoplay(playlist_->keyAtIndex(clickedRow, true)));
    if (QAction* chosen = presentMenu(menu.get(), screenPoint))
        runListCommand(false, chosen->data().toInt());
}

void ZvLibraryBrowser::showWaitListMenu(QPoint screenPoint, int32_t clickedRow)
{
    // The distinct values of a field have no menu.
    if (smartActive_)
        return;
    // A smart wait list gets the track list's menu, yet its command is run below with the wait
    // list flag set. The same id can thus arrive for either list, and the flag tells them apart.
    const bool smart = isSmartWaitListShown();
    std::unique_ptr<QMenu> menu =
        smart ? buildMenu(kTrackListMenuEntries, kTrackListMenu) : buildMenu(kWaitListMenuEntries, kWaitListMenu);
    if (smart) {
        grey(menu.get(), kDeleteSelectedTracks);
        grey(menu.get(), kScanSelectedTracks);
    }
    if (clickedRow < 0 || !playlist_) {
        grey(menu.get(), kExcludeFromAutoplay);
    } else {
        // The key stays 0 when the clicked row is not among the loaded ones or has no value.
        int32_t trackKey = 0;
        if (smart) {
            // The smart wait list's rows carry their track key in the last column.
            const int32_t at = clickedRow - waitWindow_.first;
            if (waitRows_ && at >= 0 && at < waitRows_->rowCount())
                if (ZvObjectPtr<ZvString> value = waitRows_->valueAt(waitRows_->columnCount() - 1, at))
                    trackKey = value->intValue();
        } else {
            // The ordinary wait list is asked by its full row number, so no window offset is taken
            // off here.
            trackKey = playlist_->waitListKeyAtIndex(clickedRow, true);
        }
        setChecked(menu.get(), kExcludeFromAutoplay, playlist_->isExcludedFromAutoplay(trackKey));
    }
    if (QAction* chosen = presentMenu(menu.get(), screenPoint))
        runListCommand(true, chosen->data().toInt());
}

// ---- The column menu

void ZvLibraryBrowser::showColumnMenu(bool waitList, QPoint screenPoint)
{
    // This reference keeps the array alive until the function ends; the raw pointers taken from it
    // below depend on that, also while the menu is open.
    ZvObjectPtr<ZvObject> value = libraryProperty(LibraryProperty_TrackTableFieldNames);
    if (!value || !value->isKindOfClass(&ZvArray::classRecord)) {
        showError(u"Can not change columns with no tracks in recordcase!");
        return;
    }
    auto* fields = static_cast<ZvArray*>(value.get());
    const QStringList& visible = listModel(waitList)->columns();
    // The model's column list can be longer than the number of columns on show, so a name is
    // ticked only if its position is below this count. With five shown, a name at position 5 stays
    // unticked.
    const int32_t visibleCount = waitList ? waitColumnCount_ : trackColumnCount_;
    QMenu menu;
    menu.setObjectName(QStringLiteral("columnMenu"));
    for (uint32_t index = 0; index < fields->count(); ++index) {
        ZvObject* field = fields->objectAtIndex(index);
        if (!field || !field->isKindOfClass(&ZvString::classRecord))
            continue;
        const QString name = toQString(static_cast<ZvString*>(field));
        // The key and the flags are never shown as columns.
        if (name.compare(QLatin1String("key"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("Flags"), Qt::CaseInsensitive) == 0)
            continue;
        QAction* action = menu.addAction(name);
        // The index is the one in the full array, skipped entries included. If "key" is entry 0
        // and is left out, the first item of the menu carries 1, and the lookup after the choice
        // still finds the right name.
        action->setData(int32_t(index));
        action->setCheckable(true);
        const qsizetype at = visible.indexOf(name);
        action->setChecked(at >= 0 && at < visibleCount);
    }
    // The chosen id is the field's index.
    QAction* chosen = presentMenu(&menu, screenPoint);
    if (!chosen)
        return;
    // The name is taken from the array, not from the action's text, and its class is checked again
    // before the cast.
    ZvObject* field = fields->objectAtIndex(uint32_t(chosen->data().toInt()));
    if (field && field->isKindOfClass(&ZvString::classRecord))
        toggleColumn(waitList, toQString(static_cast<ZvString*>(field)));
}
