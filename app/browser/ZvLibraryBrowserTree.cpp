// The tree of lists: building it from the library's lists, full names, selection, inserting
// and removing items, moving the selection and opening groups.
#include "app/browser/ZvLibraryBrowser.h"

#include "app/browser/ZvBrowserImages.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/panels/ZvViewLibrary.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "gui/ZvQtString.h"
#include "library/ZvPlaylist.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// Where an item keeps its list type.
constexpr int kTypeRole = Qt::UserRole + 1;

// The string is released when its owner goes. Used inside a call, as in the key lookups below, it
// lives until that call has returned.
ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

// "House/Deep" gives "Deep", and a name without a slash comes back whole.
QString lastComponent(const QString& name) { return name.section(QLatin1Char('/'), -1); }

} // namespace

// Climbs from the item to the top and puts each title in front, so "Deep" inside "House" becomes
// "House/Deep". Each title is cut to 259 characters. A null item gives an empty name.
QString ZvLibraryBrowser::fullNameOf(const QStandardItem* item) const
{
    QStringList parts;
    for (; item; item = item->parent())
        parts.prepend(item->text().left(259));
    return parts.join(QLatin1Char('/'));
}

QStandardItem* ZvLibraryBrowser::treeSelectedItem() const
{
    QTreeView* tree = playlistTree();
    if (!tree || !tree->selectionModel())
        return nullptr;
    const QModelIndexList selected = tree->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : treeModel_->itemFromIndex(selected.first());
}

// Returns null when no item has that full name.
QStandardItem* ZvLibraryBrowser::findTreeItem(const QString& fullName) const
{
    // Siblings first; a group whose name starts the path is searched with the rest.
    std::function<QStandardItem*(QStandardItem*, const QString&)> search = [&](QStandardItem* parent,
                                                                            const QString& name) -> QStandardItem* {
        // A null parent stands for the top level, whose items are read from the model itself.
        const int rows = parent ? parent->rowCount() : treeModel_->rowCount();
        for (int row = 0; row < rows; ++row) {
            QStandardItem* item = parent ? parent->child(row) : treeModel_->item(row);
            if (!item)
                continue;
            if (item->text() == name)
                return item;
            const qsizetype slash = name.indexOf(QLatin1Char('/'));
            // The part before the slash picks the group and the rest is searched among its
            // children: "House/Deep/Late" enters "House" and looks there for "Deep/Late".
            if (item->hasChildren() && slash >= 0 && name.left(slash) == item->text().section(QLatin1Char('/'), 0, 0)) {
                // A miss does not end the search. The next sibling is tried, so a second group
                // with the same title is searched as well.
                if (QStandardItem* hit = search(item, name.mid(slash + 1)))
                    return hit;
            }
        }
        return nullptr;
    };
    return search(nullptr, fullName);
}

void ZvLibraryBrowser::setTreeItemImage(QStandardItem* item, bool open)
{
    // Lists have a single image, so open and closed matter for groups alone.
    if (!item || !(item->data(kTypeRole).toInt() & kGroupBit))
        return;
    item->setData(open ? 220 : 219, Qt::UserRole + 2);
    item->setData(QIcon(ZvBrowserImage(open ? 220 : 219)), Qt::DecorationRole);
}

QStandardItem* ZvLibraryBrowser::insertTreeItem(int32_t type, const QString& title, QStandardItem* parent, int32_t row)
{
    auto* item = new QStandardItem(title);
    item->setEditable(false);
    // The type is stored with the item because the image changes and the choice of a new list's
    // parent read it later.
    item->setData(type, kTypeRole);
    // The image the item shows: closed group, static list or smart list.
    const int32_t image = (type & kGroupBit) ? 219 : (type & kStaticBit) ? 218 : 225;
    item->setData(image, Qt::UserRole + 2);
    item->setData(QIcon(ZvBrowserImage(image)), Qt::DecorationRole);
    QStandardItem* under = parent ? parent : treeModel_->invisibleRootItem();
    // A row past the end appends and a negative one goes to the front. From here on the model owns
    // the item.
    under->insertRow(std::clamp(row, 0, under->rowCount()), item);
    return item;
}

void ZvLibraryBrowser::rebuildPlaylistTree()
{
    ZvObjectPtr<ZvObject> value = libraryProperty(LibraryProperty_Playlists);
    QTreeView* tree = playlistTree();
    // A disabled tree makes treeSelectionChanged return at once, so clearing and filling the model
    // does not change the library's selected list.
    if (tree)
        tree->setEnabled(false);
    // This deletes the items, so no item pointer from before the rebuild may be used afterwards.
    treeModel_->clear();
    if (value && value->isKindOfClass(&ZvArray::classRecord)) {
        auto* lists = static_cast<ZvArray*>(value.get());
        for (uint32_t i = 0; i < lists->count(); ++i) {
            ZvObject* entry = lists->objectAtIndex(i);
            if (!entry || !entry->isKindOfClass(&ZvDictionary::classRecord))
                continue;
            auto* list = static_cast<ZvDictionary*>(entry);
            ZvObject* name = list->objectForKey(text(u"QuerieName").get());
            ZvObject* type = list->objectForKey(text(u"QuerieType").get());
            if (!name || !name->isKindOfClass(&ZvString::classRecord))
                continue;
            const QString full = toQString(static_cast<ZvString*>(name));
            if (full.isEmpty())
                continue;
            const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
            // The parent is looked up among the items inserted so far, so a group has to come
            // before its members in the array. When it is not found, the list goes to the top
            // level under its last name part.
            QStandardItem* parent = slash > 0 ? findTreeItem(full.left(slash)) : nullptr;
            QStandardItem* under = parent ? parent : treeModel_->invisibleRootItem();
            // A missing or non-numeric type becomes 0, which insertTreeItem shows as a smart list.
            const int32_t kind =
                type && type->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(type)->intValue() : 0;
            insertTreeItem(kind, lastComponent(full), parent, under->rowCount());
        }
    }
    if (tree)
        tree->setEnabled(true);
}

ZvObjectPtr<ZvString> ZvLibraryBrowser::selectedPlaylistName()
{
    QStandardItem* item = treeSelectedItem();
    return item ? fromQString(fullNameOf(item)) : nullptr;
}

// A null name selects the first item. A name that is not in the tree clears the selection.
void ZvLibraryBrowser::selectPlaylist(const ZvString* name)
{
    QTreeView* tree = playlistTree();
    if (!tree)
        return;
    QStandardItem* item = name ? findTreeItem(toQString(name)) : treeModel_->item(0);
    if (!item) {
        tree->selectionModel()->clear();
        return;
    }
    // Every group above the item is opened, as it could not be scrolled to inside a closed one.
    for (QStandardItem* parent = item->parent(); parent; parent = parent->parent())
        tree->expand(parent->index());
    tree->selectionModel()->setCurrentIndex(item->index(), QItemSelectionModel::ClearAndSelect);
    tree->scrollTo(item->index());
}

void ZvLibraryBrowser::reloadPlaylists()
{
    // The name has to be taken before the rebuild, which deletes the selected item. It survives as
    // text and is looked up again in the new tree.
    ZvObjectPtr<ZvString> name = selectedPlaylistName();
    rebuildPlaylistTree();
    if (!name) {
        selectPlaylist(nullptr);
        name = selectedPlaylistName();
    }
    if (name)
        selectPlaylist(name.get());
}

// The place comes from the selection, not from the path in the name, of which only the last part
// is used. In a selected group the item becomes the first child, otherwise it follows the selected
// item. With nothing selected it goes to the end.
void ZvLibraryBrowser::addPlaylistItem(const ZvString* name, int32_t type)
{
    if (!name)
        return;
    QStandardItem* selected = treeSelectedItem();
    const QString title = lastComponent(toQString(name));
    if (playlist_ && (playlist_->typeOfList(nullptr) & kGroupBit) && selected) {
        insertTreeItem(type, title, selected, 0);
        return;
    }
    QStandardItem* parent = selected ? selected->parent() : nullptr;
    insertTreeItem(type, title, parent, selected ? selected->row() + 1 : treeModel_->rowCount());
}

void ZvLibraryBrowser::removePlaylistItem(const ZvString* path)
{
    if (!path)
        return;
    QStandardItem* item = findTreeItem(toQString(path));
    if (!item)
        return;
    // Qt gives a top-level item no parent, so the model's hidden root stands in. Removing the row
    // also deletes the item's children.
    QStandardItem* parent = item->parent() ? item->parent() : treeModel_->invisibleRootItem();
    parent->removeRow(item->row());
}

// The arguments are not used: whatever changed, the panel reloads the whole tree.
void ZvLibraryBrowser::refreshPlaylists(const ZvString*, int32_t, const ZvString*, bool)
{
    if (ZvViewLibrary* library = panel())
        library->reloadPlaylistTree();
}

void ZvLibraryBrowser::moveTreeSelection(int32_t steps)
{
    QTreeView* tree = playlistTree();
    if (!tree)
        return;
    QModelIndex index = tree->currentIndex();
    if (!index.isValid())
        index = treeModel_->index(0, 0);
    // Steps run over the items on show, so closed groups count as one. The walk stops at either
    // end: five steps down with two items left moves two.
    for (int32_t i = 0; i < std::abs(steps); ++i) {
        const QModelIndex next = steps > 0 ? tree->indexBelow(index) : tree->indexAbove(index);
        if (!next.isValid())
            break;
        index = next;
    }
    if (index.isValid())
        tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

bool ZvLibraryBrowser::expandSelectedGroup(int32_t mode)
{
    QTreeView* tree = playlistTree();
    QStandardItem* item = treeSelectedItem();
    if (!tree || !item || !item->hasChildren())
        return false;
    // A positive mode opens, a negative one closes and 0 switches to the other state.
    const bool open = mode > 0 || (mode == 0 && !tree->isExpanded(item->index()));
    tree->setExpanded(item->index(), open);
    setTreeItemImage(item, open);
    return true;
}

void ZvLibraryBrowser::treeSelectionChanged()
{
    QTreeView* tree = playlistTree();
    // Set by rebuildPlaylistTree while it refills the model; changes made then are not the user's
    // choice.
    if (!tree || !tree->isEnabled())
        return;
    ZvObjectPtr<ZvString> name = selectedPlaylistName();
    if (!name)
        return;
    // Unless an all-track search is pending, the old search text is dropped from both the field
    // and the panel before the library is given the new list.
    if (libraryParameter(LibraryParameter_AllTrackSearchPending) == 0) {
        if (search_)
            search_->clear();
        if (ZvViewLibrary* library = panel())
            library->setSearchText(nullptr);
        setLibraryParameter(LibraryParameter_ApplySearchFilter, 1.0f, 1);
    }
    setLibraryProperty(LibraryProperty_SelectedPlaylist, name.get());
}

bool ZvLibraryBrowser::treeEvent(QEvent* event)
{
    QTreeView* tree = playlistTree();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pressInTree_ = mouse->button() == Qt::LeftButton;
        // Press and move are both mapped to the host's coordinates, so their distance can be taken
        // directly and the drag works in the same ones.
        pressPoint_ = tree->viewport()->mapTo(host_, mouse->position().toPoint());
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = tree->viewport()->mapTo(host_, mouse->position().toPoint());
        if (treeDragging_) {
            treeDragMove(at);
            return true;
        }
        // The drag starts once the pointer has gone Qt's drag distance with the left button held,
        // so a slightly shaky click still selects.
        if (pressInTree_ && (mouse->buttons() & Qt::LeftButton) &&
            (at - pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the attempt, so a drag that is refused is not tried again at every
            // further move, but only after a new press.
            pressInTree_ = false;
            if (beginTreeDrag()) {
                treeDragMove(at);
                return true;
            }
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        pressInTree_ = false;
        if (treeDragging_) {
            treeDragDrop();
            return true;
        }
        return false;
    case QEvent::Resize:
    case QEvent::Paint:
        updateTreeScroller();
        // Items opened, closed or added, or a new size, may need the bar or no longer.
        placeListsLater();
        return false;
    default: return false;
    }
}

void ZvLibraryBrowser::scrollTree(int32_t code)
{
    QTreeView* tree = playlistTree();
    if (!tree)
        return;
    // Each step names the item to bring into view, counted over the items that can be shown.
    QScrollBar* rows = tree->verticalScrollBar();
    const int32_t position = rows->value();
    const int32_t page = std::max(rows->pageStep(), 1);
    // A scroll bar's maximum is the total less one page, so adding the page gives the total: a
    // maximum of 80 and a page of 20 make 100 items.
    const int32_t total = rows->maximum() + rows->pageStep();
    int32_t item = -1;
    switch (code) {
    case ZvScrollLineUp:
        if (position > 0 && position < total)
            item = position - 1;
        break;
    case ZvScrollLineDown:
        // Names the first item below the page. At position 10 with a page of 20 that is item 30,
        // and the bar then moves to 11.
        if (position + page < total)
            item = position + page;
        break;
    case ZvScrollPageUp:
        if (position < total)
            item = std::max(position - page, 0);
        break;
    case ZvScrollPageDown:
        // Names the last item of the next page. At position 10 with a page of 20 it is 49, which
        // moves the bar to 30; near the end it stops at the last item.
        item = std::min(position + 2 * page - 1, total - 1);
        break;
    case ZvScrollThumbTrack: {
        // Dragging up names the item for the top of the page, dragging down the one for its
        // bottom. With 100 items, a page of 20 and the thumb halfway down, item 59 is named and
        // brings 40 to the top.
        const int32_t direction = treeBar_.dragDirection();
        const int32_t range = total - page;
        const float fraction = treeBar_.thumbFraction();
        if (direction < 0)
            item = int32_t(float(range - 1) * fraction);
        else if (direction > 0)
            item = int32_t(float(range) * fraction) + page - 1;
        if (item >= total)
            item = -1;
        break;
    }
    default: break;   // the thumb let go: it stands where the last move took the tree
    }
    if (item < 0)
        return;
    // The bar moves just far enough to show the item, at the top when it lies above and at the
    // bottom when below. An item already on the page moves nothing.
    if (item < position)
        rows->setValue(item);
    else if (item >= position + page)
        rows->setValue(item - page + 1);
    updateTreeScroller();
}

ZvObjectPtr<ZvString> ZvLibraryBrowser::uniquePlaylistName(const ZvString* suggestion, bool keepParent)
{
    QStandardItem* selected = treeSelectedItem();
    const QString selectedName = selected ? fullNameOf(selected) : QString();
    const bool group = selected && (selected->data(kTypeRole).toInt() & kGroupBit);
    // A new list goes into the selected group, or beside the selected item when that is a plain
    // list or keepParent is set. With the group "House/Deep" selected the parent is "House/Deep",
    // and with keepParent it is "House".
    const QString parent = !keepParent && group ? selectedName
                           : selectedName.contains(QLatin1Char('/')) ? selectedName.section(QLatin1Char('/'), 0, -2)
                                                                     : QString();
    QString name = toQString(suggestion);
    // A slash divides the levels of a full name, so one inside the title would make a false group:
    // "A/B" becomes "AB".
    name.remove(QLatin1Char('/'));
    if (name.isEmpty()) {
        showError(u"Name can not be blank!");
        return nullptr;
    }
    // Full names are gathered, so the same title in two groups is no clash.
    QStringList existing;
    ZvObjectPtr<ZvObject> names = libraryProperty(LibraryProperty_PlaylistNames);
    if (names && names->isKindOfClass(&ZvArray::classRecord)) {
        auto* array = static_cast<ZvArray*>(names.get());
        for (uint32_t i = 0; i < array->count(); ++i) {
            ZvObject* entry = array->objectAtIndex(i);
            if (entry && entry->isKindOfClass(&ZvString::classRecord))
                existing << toQString(static_cast<ZvString*>(entry));
        }
    }
    const bool hasParent = parent.size() >= 2;
    QString candidate = hasParent ? parent + QLatin1Char('/') + name : name;
    // Counts up until the name is free: with "Late" and "Late(1)" taken, the result is "Late(2)".
    // The number is added to the original name, not to the last try.
    for (int n = 1; existing.contains(candidate); ++n)
        candidate = hasParent ? QStringLiteral("%1/%2(%3)").arg(parent, name).arg(n)
                              : QStringLiteral("%1(%2)").arg(name).arg(n);
    return fromQString(candidate);
}
