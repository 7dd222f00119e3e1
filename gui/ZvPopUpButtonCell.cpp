/*
 * Keeps a pop-up's selection as a title and finds its index by asking the menu. Selection by
 * number, by title or by mouse ends in selectItemAtIndex, which checks the range, stores the title
 * and ticks the item. Drawing clips the button interior to the left part of the frame and puts the
 * arrow box in a square at the right end. An init method must run first, as it creates the menu.
 */
#include "gui/ZvPopUpButtonCell.h"

#include "foundation/ZvNumber.h"
#include "gui/ZvActionTarget.h"
#include "gui/ZvControl.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvImage.h"

namespace Zelvora::Gui {

namespace {
constexpr float strokeInset = 0.5f;
constexpr float arrowCornerRadius = 2;
} // namespace

ZvPopUpButtonCell* ZvPopUpButtonCell::alloc() { return ZvNew("ZvPopUpButtonCell::alloc", [] { return new ZvPopUpButtonCell; }); }

ZvObjectPtr<ZvPopUpButtonCell> ZvPopUpButtonCell::popUpButtonCellWithTitle(ZvString* title, bool pullsDown)
{
    ZvPopUpButtonCell* cell = alloc();
    cell->initTextCell(title, pullsDown);
    return ZvObjectPtr<ZvPopUpButtonCell>::adopt(cell);
}

ZvPopUpButtonCell::~ZvPopUpButtonCell() = default;
const CLASSINFO* ZvPopUpButtonCell::classInfo() const { return &classRecord; }

// Both one-argument forms end in the two-argument initTextCell, so each route sets the same style
// and menu.
ZvCell* ZvPopUpButtonCell::init() { return initTextCell(ZvString::string().get()); }
ZvCell* ZvPopUpButtonCell::initImageCell(ZvImage*) { return nullptr; }
ZvCell* ZvPopUpButtonCell::initTextCell(ZvString* string) { return initTextCell(string, false); }

ZvCell* ZvPopUpButtonCell::initTextCell(ZvString* title, bool)
{
    ZvButtonCell::initTextCell(title);
    setBezeled(true);
    setBezelStyle(ZvBezelRoundedRect);
    setAlignment(ZvCellAlignLeft);
    setHighlightsBy(0);
    setShowsStateBy(0);
    menu_ = ZvMenu::menu();
    // Inserting at the current item count appends, so the title becomes item 0 of the new menu.
    if (title && title->length() > 0)
        menu_->insertItemWithTitle(title, menu_->numberOfItems());
    selectedTitle_.assign(title);
    return this;
}

void ZvPopUpButtonCell::setObjectValue(ZvObject* object)
{
    // The class check must come before the cast, since the object may be of another kind or null.
    if (object && object->isKindOfClass(&ZvNumber::classRecord))
        selectItemAtIndex(static_cast<ZvNumber*>(object)->intValue());
}

ZvObjectPtr<ZvObject> ZvPopUpButtonCell::objectValue() { return ZvNumber::numberWithInt(indexOfSelectedItem()); }
ZvObjectPtr<ZvString> ZvPopUpButtonCell::stringValue() { return selectedTitle_; }
ZvObjectPtr<ZvString> ZvPopUpButtonCell::title() { return selectedTitle_; }
// The selected title is left as it was, so later index lookups search the new menu for the old
// title.
void ZvPopUpButtonCell::setMenu(ZvMenu* menu) { menu_.assign(menu); }

void ZvPopUpButtonCell::addItemWithTitle(const ZvString* title)
{
    if (menu_)
        menu_->insertItemWithTitle(title, menu_->numberOfItems());
}

void ZvPopUpButtonCell::addItemsWithTitles(const ZvArray* titles)
{
    if (!titles)
        return;
    for (uint32_t i = 0; i < titles->count(); ++i) {
        ZvObject* title = titles->objectAtIndex(i);
        if (title && title->isKindOfClass(&ZvString::classRecord))
            addItemWithTitle(static_cast<ZvString*>(title));
    }
}

int32_t ZvPopUpButtonCell::indexOfSelectedItem() const
{
    // The index is not stored: it is looked up by title on each call, so items that share a title
    // cannot be told apart here. Without a menu the answer is -1.
    return menu_ ? menu_->indexOfItemWithTitle(selectedTitle_.get()) : -1;
}

ZvObjectPtr<ZvString> ZvPopUpButtonCell::itemTitleAtIndex(int32_t index) const
{
    return menu_ ? menu_->titleOfItemAtIndex(index) : nullptr;
}

void ZvPopUpButtonCell::selectItemAtIndex(int32_t index)
{
    // With three items, 0 to 2 are accepted; -1 and 3 leave both the title and the tick alone.
    // Callers rely on this and pass lookup results and menu choices unchecked.
    if (!menu_ || index < 0 || index >= menu_->numberOfItems())
        return;
    selectedTitle_ = menu_->titleOfItemAtIndex(index);
    menu_->checkItemAtIndex(index);
}

void ZvPopUpButtonCell::selectItemWithTitle(const ZvString* title)
{
    if (menu_)
        selectItemAtIndex(menu_->indexOfItemWithTitle(title));
}

bool ZvPopUpButtonCell::trackMouse(ZvEvent*, const ZvRect& cellFrame, ZvView* controlView, bool)
{
    if (!isEnabled() || !menu_ || menu_->numberOfItems() < 1 || !controlView)
        return false;
    // The menu's modal loop dispatches everything; keep the cell, menu and view alive.
    ZvObjectPtr<ZvObject> holdCell(this);
    ZvObjectPtr<ZvMenu> holdMenu(menu_);
    ZvObjectPtr<ZvView> holdView(controlView);
    const ZvRect inWindow = controlView->convertRectToView(cellFrame, nullptr);
    // Goes through the held pointer, because code run by the menu's loop may replace menu_.
    const int32_t chosen = holdMenu->popUpMenu(inWindow.x, inWindow.y, controlView);
    selectItemAtIndex(chosen);
    // The target is read after the selection is updated, so the receiver sees the new choice when
    // it asks the cell.
    if (ZvActionTarget* receiver = target())
        receiver->performAction(action(), controlView);
    return true;
}

void ZvPopUpButtonCell::drawWithFrame(const ZvRect& frame, ZvView* controlView)
{
    // Done before the early return, so a transparent cell or an empty frame still records its
    // view.
    if (controlView != this->controlView())
        setControlView(controlView);
    if (isTransparent() || ZvRectIsEmpty(frame))
        return;
    drawInteriorWithFrame(frame, controlView);
}

void ZvPopUpButtonCell::buildArrowPath(const ZvRect& frame)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    ZvRect box = frame;
    // Half a unit of inset centres a one-unit line on whole pixels instead of straddling two.
    ZvRectInset(box, strokeInset, strokeInset);
    // Makes a square against the right edge, as wide as it is high. A 100 by 20 frame at 0,0
    // becomes 99 by 19 at 0.5,0.5 after the inset, so the box runs from x 80.5 to 99.5.
    box.x = ZvRectGetMaxX(box) - box.height;
    box.width = box.height;
    const float right = ZvRectGetMaxX(box);
    const float bottom = ZvRectGetMaxY(box);
    ZvObjectPtr<ZvGraphicsPath> path = context->newPath();
    // Only the two right-hand corners are rounded; the lines below leave the left side square.
    path->addArc({right - arrowCornerRadius, box.y + arrowCornerRadius}, arrowCornerRadius, 270, 90);
    path->addArc({right - arrowCornerRadius, bottom - arrowCornerRadius}, arrowCornerRadius, 0, 90);
    path->addLine({right - arrowCornerRadius, bottom}, {box.x, bottom});
    path->addLine({box.x, bottom}, {box.x, box.y});
    path->addLine({box.x, box.y}, {right - arrowCornerRadius, box.y});
    path->closeFigure();
    arrowPath_ = path;
}

void ZvPopUpButtonCell::drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context || !controlView)
        return;
    const float height = frame.height;
    context->saveGraphicsState();
    // Keeps the title out of the arrow square: a frame 100 wide and 20 high leaves 79 for the
    // interior, while the arrow image starts at 80. The restore below lifts the clip before the
    // arrow is drawn.
    context->clipToRect({frame.x, frame.y, frame.width - (height + 1), height});
    drawButtonInterior(frame, controlView);
    context->restoreGraphicsState();

    if (!arrowPath_)
        buildArrowPath(frame);
    context->saveGraphicsState();
    if (ZvColor* border = borderColor()) {
        context->setColor(border);
        context->strokePath(arrowPath_.get());
    }
    if (!arrowImage_)
        arrowImage_ = ZvImage::imageNamed(ZvString::stringWithWideChars(u"common_popuparrow").get());
    // A failed load leaves the pointer null, so the arrow is left out and the load is tried again
    // on the next draw.
    if (arrowImage_)
        context->drawImage(arrowImage_.get(), {ZvRectGetMaxX(frame) - height, frame.y}, nullptr, true);
    context->restoreGraphicsState();
}

} // namespace Zelvora::Gui
