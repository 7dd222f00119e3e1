// ZvPopUpButtonCell: a button cell that shows the title of the selected item of its menu,
// with an arrow box at its right end. A click shows the menu under the cell, selects and ticks
// the chosen item and sends the action (also when the menu was dismissed). Owned by its
// pop-up button; main thread only.
#pragma once

#include "foundation/ZvArray.h"
#include "gui/ZvButtonCell.h"
#include "gui/ZvMenu.h"

namespace Zelvora::Gui {

class ZvPopUpButtonCell : public ZvButtonCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPopUpButtonCell", &ZvButtonCell::classRecord};

    static ZvPopUpButtonCell* alloc();
    // A new cell after initTextCell (title, pullsDown).
    static ZvObjectPtr<ZvPopUpButtonCell> popUpButtonCellWithTitle(ZvString* title, bool pullsDown);

    ZvCell* init() override;
    // A pop-up cannot show an image: answers null and the caller releases the cell.
    ZvCell* initImageCell(ZvImage* image) override;
    ZvCell* initTextCell(ZvString* string) override;
    // Bordered rounded rectangle, left aligned, a new empty menu; a non-empty title becomes
    // the first item and the selection. The pulls-down flag has no effect.
    ZvCell* initTextCell(ZvString* title, bool pullsDown);
    // A number selects the item at its value; anything else is ignored.
    void setObjectValue(ZvObject* object) override;
    // The index of the selected item as a number.
    ZvObjectPtr<ZvObject> objectValue() override;
    // Both the selected title.
    ZvObjectPtr<ZvString> stringValue() override;
    ZvObjectPtr<ZvString> title() override;
    // The title follows the selection.
    void setTitle(ZvString*) override {}
    void setMenu(ZvMenu* menu) override;
    ZvMenu* menu() override { return menu_.get(); }
    // Shows the menu at the cell's origin; false when disabled or the menu is empty.
    bool trackMouse(ZvEvent* event, const ZvRect& cellFrame, ZvView* controlView, bool untilMouseUp) override;
    void drawWithFrame(const ZvRect& frame, ZvView* controlView) override;
    void drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView) override;

    void addItemWithTitle(const ZvString* title);
    void addItemsWithTitles(const ZvArray* titles);
    int32_t indexOfSelectedItem() const;
    ZvObjectPtr<ZvString> itemTitleAtIndex(int32_t index) const;
    ZvObjectPtr<ZvString> titleOfSelectedItem() const { return selectedTitle_; }
    // Negative or beyond the items: nothing changes.
    void selectItemAtIndex(int32_t index);
    void selectItemWithTitle(const ZvString* title);
    // The arrow box outline (null before the first draw).
    ZvGraphicsPath* arrowPath() const noexcept { return arrowPath_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvPopUpButtonCell() override;

protected:
    ZvPopUpButtonCell() = default;

private:
    void buildArrowPath(const ZvRect& frame);

    ZvObjectPtr<ZvString> selectedTitle_;
    ZvObjectPtr<ZvMenu> menu_;
    ZvObjectPtr<ZvGraphicsPath> arrowPath_;
    ZvObjectPtr<ZvImage> arrowImage_;   // loaded on the first draw
};

} // namespace Zelvora::Gui
