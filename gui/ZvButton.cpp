/*
 * Puts buttons on screen by passing most calls on to a cell object and then asking for a
 * redisplay. Initialisation creates the cell and only then applies the theme, and the forwarding
 * methods count on a cell being there, so a button must be initialised before it is used. The
 * pop-up variant runs the plain initialisation first, then swaps in a cell of its own, which it
 * also keeps in a typed pointer for its list methods.
 */
#include "gui/ZvButton.h"

#include "gui/ZvFont.h"
#include "gui/ZvThemeValues.h"

#include <cmath>

namespace Zelvora::Gui {

ZvButton* ZvButton::alloc() { return ZvNew("ZvButton::alloc", [] { return new ZvButton; }); }

ZvObjectPtr<ZvButton> ZvButton::buttonWithFrame(const ZvRect& frame)
{
    ZvButton* button = alloc();
    // A failed init leaves the reference from alloc unclaimed, so it is released here; on success
    // adopt takes that same reference over.
    if (!button->initWithFrame(frame)) {
        button->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvButton>::adopt(button);
}

const CLASSINFO* ZvButton::classInfo() const { return &classRecord; }

ZvView* ZvButton::initWithFrame(const ZvRect& rect)
{
    if (!ZvControl::initWithFrame(rect))
        return nullptr;
    ZvObjectPtr<ZvButtonCell> buttonCell = ZvButtonCell::buttonCell();
    buttonCell->setRefusesFirstResponder(true);
    // The cell must be in place before applyTheme runs, because applyTheme writes into whatever
    // cell the control holds at that moment.
    setCell(buttonCell.get());
    applyTheme(ZvTheme::currentTheme());
    return this;
}

void ZvButton::setNextState()
{
    cell()->setNextState();
    setNeedsDisplay(true);
}

int32_t ZvButton::state() { return cell()->state(); }

void ZvButton::setBezeled(bool flag)
{
    cell()->setBezeled(flag);
    setNeedsDisplay(true);
}

void ZvButton::applyTheme(ZvTheme* theme)
{
    ZvDictionary* element = ZvThemeElementOf(theme, ZvThemeElement::Button);
    ZvButtonCell* target = buttonCell();
    if (!element || !target)
        return;
    bool changed = target->takeThemeColours(element, true, false);
    // The `|=` does not short-circuit, so the font is taken even when a colour has already
    // changed.
    changed |= target->takeThemeFont(element);
    if (changed)
        setNeedsDisplay(true);
}

void ZvButton::setCellStyle(int32_t style)
{
    // The cell drops its kept outline on a style change; the redisplay that follows is what gets
    // the new shape built.
    buttonCell()->setBezelStyle(style);
    setNeedsDisplay(true);
}

void ZvButton::setButtonType(int32_t type)
{
    buttonCell()->setButtonType(type);
    setNeedsDisplay(true);
}

void ZvButton::setImage(ZvImage* image)
{
    cell()->setImage(image);
    setNeedsDisplay(true);
}

void ZvButton::setImageMode(int32_t mode)
{
    buttonCell()->setImagePosition(mode);
    setNeedsDisplay(true);
}

float ZvButton::widthToShow(const ZvString* title)
{
    ZvButtonCell* titled = buttonCell();
    ZvFont* font = titled ? titled->font() : nullptr;
    if (!font)
        return 0;
    const ZvRect place = frame();
    // The bezel's share is the present frame width less the drawing width inside it, and the
    // rounded-up text width is added to that. With a frame of 60, a drawing width of 52 and a
    // title of 41.3 the answer is 42 + 8 = 50.
    return std::ceil(font->sizeOfString(title).width) + place.width - titled->drawingRectForBounds(place).width;
}

void ZvButton::setTitle(ZvString* title)
{
    cell()->setTitle(title);
    setNeedsDisplay(true);
}

void ZvButton::setState(int32_t value)
{
    if (value == cell()->state())
        return;
    cell()->setState(value);
    setNeedsDisplay(true);
}

// ---- pop-up button

ZvPopUpButton* ZvPopUpButton::alloc() { return ZvNew("ZvPopUpButton::alloc", [] { return new ZvPopUpButton; }); }

ZvObjectPtr<ZvPopUpButton> ZvPopUpButton::popUpButtonWithFrame(const ZvRect& frame, bool pullsDown)
{
    ZvPopUpButton* button = alloc();
    if (!button->initWithFrame(frame, pullsDown)) {
        button->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvPopUpButton>::adopt(button);
}

ZvPopUpButton::~ZvPopUpButton() = default;
const CLASSINFO* ZvPopUpButton::classInfo() const { return &classRecord; }

ZvView* ZvPopUpButton::init() { return initWithFrame(ZvZeroRect, false); }
ZvView* ZvPopUpButton::initWithFrame(const ZvRect& rect) { return initWithFrame(rect, false); }

ZvPopUpButton* ZvPopUpButton::initWithFrame(const ZvRect& frame, bool pullsDown)
{
    // The qualified call matters: this class's one-argument initWithFrame forwards back to this
    // method, so calling that one would recurse without end.
    if (!ZvButton::initWithFrame(frame))
        return nullptr;
    popUpCell_ = ZvPopUpButtonCell::popUpButtonCellWithTitle(ZvString::string().get(), pullsDown);
    // From here on popUpCell_ and the control's cell must stay the same object: title and state go
    // through cell(), the list through popUpCell_.
    setCell(popUpCell_.get());
    // The base initialisation themed the plain cell that has just been replaced, so the new cell
    // has to take the theme's values itself.
    if (ZvDictionary* element = ZvThemeElementOf(ZvTheme::currentTheme(), ZvThemeElement::Button)) {
        popUpCell_->takeThemeColours(element, false, true);
        popUpCell_->takeThemeFont(element);
    }
    return this;
}

// The list methods use popUpCell_ directly, and it is null until initWithFrame has run.
void ZvPopUpButton::addItemWithTitle(const ZvString* title) { popUpCell_->addItemWithTitle(title); }
void ZvPopUpButton::addItemsWithTitles(const ZvArray* titles) { popUpCell_->addItemsWithTitles(titles); }
int32_t ZvPopUpButton::indexOfSelectedItem() const { return popUpCell_->indexOfSelectedItem(); }
void ZvPopUpButton::selectItemAtIndex(int32_t index) { popUpCell_->selectItemAtIndex(index); }
void ZvPopUpButton::selectItemWithTitle(const ZvString* title) { popUpCell_->selectItemWithTitle(title); }
ZvObjectPtr<ZvString> ZvPopUpButton::titleOfSelectedItem() const { return popUpCell_->titleOfSelectedItem(); }

} // namespace Zelvora::Gui
