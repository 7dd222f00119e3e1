/*
 * Keeps a list of string items in a QMenu and turns the user's pick into a position. Each inserted
 * action carries an id from a shared counter in its data, and popUpMenu finds the chosen action
 * again by that id once the menu has closed. init creates the QMenu and must come first; until
 * then the list reads as empty and inserting does nothing.
 */
#include "gui/ZvMenu.h"

#include "gui/ZvQtString.h"
#include "gui/ZvView.h"
#include "gui/ZvWindow.h"

#include <QAction>
#include <QMenu>

#include <cmath>

namespace Zelvora::Gui {

namespace {

uint16_t nextItemId = 1;

// Id 0 is what a menu answers for "nothing chosen", so the counter skips it when it wraps.
uint16_t takeItemId() noexcept
{
    // After 65535 the increment wraps to 0, and the next call hands out 1 again.
    if (nextItemId == 0)
        nextItemId = 1;
    return nextItemId++;
}

ZvMenu::ZvMenuPresenter& presenter()
{
    static ZvMenu::ZvMenuPresenter current;
    return current;
}

} // namespace

ZvMenu* ZvMenu::alloc() { return ZvNew("ZvMenu::alloc", [] { return new ZvMenu; }); }

ZvObjectPtr<ZvMenu> ZvMenu::menu()
{
    ZvMenu* menu = alloc();
    menu->init();
    return ZvObjectPtr<ZvMenu>::adopt(menu);
}

ZvMenu* ZvMenu::init()
{
    // A second init keeps the existing menu and its items.
    if (!menu_)
        menu_ = new QMenu;
    return this;
}

// The actions are children of the QMenu, so Qt deletes them with it.
ZvMenu::~ZvMenu() { delete menu_; }
const CLASSINFO* ZvMenu::classInfo() const { return &classRecord; }

void ZvMenu::setPresenter(ZvMenuPresenter replacement) { presenter() = std::move(replacement); }
void ZvMenu::setNextItemId(uint16_t id) noexcept { nextItemId = id; }

QAction* ZvMenu::actionAt(int32_t index) const
{
    if (!menu_ || index < 0 || index >= menu_->actions().size())
        return nullptr;
    return menu_->actions().at(index);
}

void ZvMenu::insertItemWithTitle(const ZvString* title, int32_t index)
{
    if (!menu_)
        return;
    auto* action = new QAction(toQString(title), menu_);
    action->setCheckable(true);
    action->setChecked(false);
    action->setData(QVariant::fromValue<quint16>(takeItemId()));
    // For a negative index or one past the end actionAt gives null, and QMenu then appends the
    // action.
    menu_->insertAction(actionAt(index), action);
}

int32_t ZvMenu::numberOfItems() const { return menu_ ? int32_t(menu_->actions().size()) : 0; }

void ZvMenu::checkItemAtIndex(int32_t index)
{
    if (!menu_)
        return;
    // Clearing first leaves at most one item checked, and none for a bad index.
    for (QAction* action : menu_->actions())
        action->setChecked(false);
    if (QAction* action = actionAt(index))
        action->setChecked(true);
}

bool ZvMenu::isItemCheckedAtIndex(int32_t index) const
{
    QAction* action = actionAt(index);
    return action && action->isChecked();
}

int32_t ZvMenu::popUpMenu(float x, float y, ZvView* view)
{
    if (!menu_ || !view || !view->window())
        return -1;
    // Fractions are dropped towards zero before the conversion: 150.9 becomes 150.
    const ZvPoint screen = view->window()->convertBaseToScreen({std::trunc(x), std::trunc(y)});
    ZvObjectPtr<ZvObject> hold(this);   // the modal loop may dispatch anything
    // Qt toggles a checkable action when it is picked, so a caller that wants a single check must
    // call checkItemAtIndex afterwards.
    QAction* chosen = presenter() ? presenter()(menu_, screen)
                                  : menu_->exec(QPoint(int(screen.x), int(screen.y)));
    if (!chosen)
        return -1;
    const quint16 id = chosen->data().value<quint16>();
    // Read after the menu has closed, so the position fits the list as it stands then.
    const QList<QAction*> actions = menu_->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (actions.at(i)->data().value<quint16>() == id)
            return int32_t(i);
    }
    return -1;
}

ZvObjectPtr<ZvString> ZvMenu::titleOfItemAtIndex(int32_t index) const
{
    QAction* action = actionAt(index);
    return action ? fromQString(action->text()) : nullptr;
}

int32_t ZvMenu::indexOfItemWithTitle(const ZvString* title) const
{
    if (!menu_ || !title)
        return -1;
    const QString wanted = toQString(title);
    const QList<QAction*> actions = menu_->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // The whole text must match, including case.
        if (actions.at(i)->text() == wanted)
            return int32_t(i);
    }
    return -1;
}

uint16_t ZvMenu::itemIdAtIndex(int32_t index) const
{
    QAction* action = actionAt(index);
    return action ? action->data().value<quint16>() : 0;
}

} // namespace Zelvora::Gui
