// ZvMenu: a native pop-up menu (a QMenu of checkable actions) seen as a list of string items
// that can be shown at a point and answers the position the user picked. Every item gets a
// 16-bit id from one process-wide counter, so ids differ across menus until it wraps. The
// presenter seam lets tests choose or dismiss without a modal menu. Main thread only.
//
//     ZvObjectPtr<ZvMenu> menu = ZvMenu::menu();
//     menu->insertItemWithTitle(title.get(), menu->numberOfItems());
//     int32_t chosen = menu->popUpMenu(x, y, view);   // -1: dismissed
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"
#include "gui/ZvGeometry.h"

#include <cstdint>
#include <functional>

class QAction;
class QMenu;

namespace Zelvora::Gui {

class ZvView;

class ZvMenu : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMenu", &ZvObject::classRecord};

    static ZvMenu* alloc();
    // A new empty menu after init.
    static ZvObjectPtr<ZvMenu> menu();

    ZvMenu* init();
    // Inserts an unchecked item before the position (at the end when beyond it).
    void insertItemWithTitle(const ZvString* title, int32_t index);
    int32_t numberOfItems() const;
    // Clears every item's check, then checks that one (nothing more for a bad index).
    void checkItemAtIndex(int32_t index);
    bool isItemCheckedAtIndex(int32_t index) const;
    // Shows the menu at the point (the view's window coordinates) and answers the chosen
    // item's position, or -1 when nothing was chosen.
    int32_t popUpMenu(float x, float y, ZvView* view);
    // Null for a bad index.
    ZvObjectPtr<ZvString> titleOfItemAtIndex(int32_t index) const;
    // The first position with that text; -1 when none, for null, or for an empty menu.
    int32_t indexOfItemWithTitle(const ZvString* title) const;
    // The item's id; 0 for a bad index.
    uint16_t itemIdAtIndex(int32_t index) const;
    QMenu* nativeMenu() const noexcept { return menu_; }

    // Shows the menu at a screen point and answers the chosen action or null. The default
    // runs the menu modally (exec); an empty function restores it.
    using ZvMenuPresenter = std::function<QAction*(QMenu* menu, ZvPoint screenPoint)>;
    static void setPresenter(ZvMenuPresenter presenter);
    // Sets the next id the counter hands out (tests of the wrap).
    static void setNextItemId(uint16_t id) noexcept;

    const CLASSINFO* classInfo() const override;
    ~ZvMenu() override;

private:
    ZvMenu() = default;
    QAction* actionAt(int32_t index) const;

    QMenu* menu_ = nullptr;   // owned
};

} // namespace Zelvora::Gui
