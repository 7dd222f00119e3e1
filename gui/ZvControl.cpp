/*
 * Forwards value, state and drawing calls to one cell and answers 0, false or null while there is
 * none. A press runs from mouseDown into the cell's own tracking, with the highlight set before
 * and cleared after. Text editing goes through the window's field editor, which currentEditor
 * matches to this control; abortEditing, validateEditing and setEnabled build on that match. The
 * cell has to be set after initialising, since both init methods drop it.
 */
#include "gui/ZvControl.h"

#include "gui/ZvWindow.h"

namespace Zelvora::Gui {

const CLASSINFO* ZvControl::classInfo() const { return &classRecord; }
ZvControl::~ZvControl() = default;

bool ZvControl::acceptsFirstResponder() { return cell_ && cell_->acceptsFirstResponder(); }

ZvView* ZvControl::init()
{
    if (!ZvView::init())
        return nullptr;
    cell_ = nullptr;
    return this;
}

ZvView* ZvControl::initWithFrame(const ZvRect& rect)
{
    if (!ZvView::initWithFrame(rect))
        return nullptr;
    cell_ = nullptr;
    return this;
}

bool ZvControl::isOpaque() const { return cell_ && cell_->isOpaque(); }
void ZvControl::drawRect(const ZvRect&) { drawCell(cell_.get()); }

void ZvControl::mouseDown(ZvEvent* event)
{
    if (!event)
        return;
    // Tracking dispatches other messages; they may release this control or its cell.
    ZvObjectPtr<ZvView> holdSelf(this);
    ZvObjectPtr<ZvEvent> current(event);
    if (!isEnabled())
        return;
    // A press that starts outside the bounds waits here for further events until the pointer comes
    // in, when tracking runs once, or until the left button goes up.
    for (;;) {
        const ZvPoint point = convertPointFromView(current->locationInWindow(), nullptr);
        if (mouseInRect(point, bounds())) {
            // The local reference keeps the cell that was highlighted, so the highlight is cleared
            // on that same cell even if setCell replaces it during tracking.
            ZvObjectPtr<ZvCell> cell(cell_);
            if (!cell)
                return;
            cell->setHighlighted(true);
            setNeedsDisplay(true);
            cell->trackMouse(current.get(), bounds(), this, cell->prefersTrackingUntilMouseUp());
            cell->setHighlighted(false);
            setNeedsDisplay(true);
            return;
        }
        ZvObjectPtr<ZvWindow> owner(window());
        if (!owner)
            return;
        current = owner->nextEventMatchingMask(0x3C3, false);
        if (!current || current->type() == ZvLeftMouseUp)
            return;
    }
}

bool ZvControl::isEnabled() { return cell_ && cell_->isEnabled(); }

void ZvControl::setEnabled(bool flag)
{
    if (cell_)
        cell_->setEnabled(flag);
    // A disabled control must not go on taking text, so an edit in progress ends here; the call
    // does nothing when this control is not being edited.
    if (!flag)
        abortEditing();
    setNeedsDisplay(true);
}

ZvCell* ZvControl::cell() { return cell_.get(); }

void ZvControl::setDoubleValue(double value)
{
    if (cell_)
        cell_->setDoubleValue(value);
}

float ZvControl::floatValue() { return cell_ ? cell_->floatValue() : 0; }

void ZvControl::setFloatValue(float value)
{
    if (cell_)
        cell_->setFloatValue(value);
    setNeedsDisplay(true);
}

void ZvControl::setRawFloat(float value)
{
    if (cell_)
        cell_->setDefaultValue(value);
    setNeedsDisplay(true);
}

float ZvControl::rawFloat() { return cell_ ? cell_->defaultValue() : 0; }
int32_t ZvControl::intValue() { return cell_ ? cell_->intValue() : 0; }

void ZvControl::setIntValue(int32_t value)
{
    if (cell_)
        cell_->setIntValue(value);
    setNeedsDisplay(true);
}

void ZvControl::setAlignment(int32_t value)
{
    if (cell_)
        cell_->setAlignment(value);
}

bool ZvControl::abortEditing()
{
    ZvText* editor = currentEditor();
    if (!editor)
        return false;
    if (cell_)
        cell_->endEditing(window() ? window()->fieldEditor(false) : nullptr);
    return true;
}

ZvText* ZvControl::currentEditor()
{
    if (!cell_ || !window())
        return nullptr;
    ZvView* editor = window()->fieldEditor(false);
    ZvText* text = ZvTextOfEditor(editor);
    // The field editor may be working for another control or may have lost the focus; both tests
    // have to hold before its text counts as this control's.
    if (!text || text->delegate() != this || window()->firstResponder() != editor)
        return nullptr;
    return text;
}

void ZvControl::validateEditing()
{
    ZvText* editor = currentEditor();
    // Text that was already taken over is not stored a second time.
    if (!editor || editor->isValidated())
        return;
    setStringValue(editor->string());
}

void ZvControl::sizeToFit()
{
    if (cell_)
        setFrameSize(cell_->cellSize());
}

void ZvControl::drawCell(ZvCell* cell)
{
    // The cell gets the full bounds, whatever part drawRect was asked to repaint.
    if (cell && cell == cell_.get())
        cell->drawWithFrame(bounds(), this);
}

void ZvControl::drawCellInside(ZvCell* cell)
{
    if (cell && cell == cell_.get())
        cell->drawInteriorWithFrame(bounds(), this);
}

// The whole control is redrawn, whichever cell is named.
void ZvControl::updateCell(ZvCell*) { setNeedsDisplay(true); }
void ZvControl::updateCellInside(ZvCell*) { setNeedsDisplay(true); }
int32_t ZvControl::action() { return cell_ ? cell_->action() : 0; }

void ZvControl::setAction(int32_t code)
{
    if (cell_)
        cell_->setAction(code);
}

ZvActionTarget* ZvControl::target() { return cell_ ? cell_->target() : nullptr; }

void ZvControl::setTarget(ZvActionTarget* target)
{
    if (cell_)
        cell_->setTarget(target);
}

int32_t ZvControl::tag() { return tag_; }
void ZvControl::setTag(int32_t value) { tag_ = value; }
void ZvControl::setCell(ZvCell* cell) { cell_.assign(cell); }

bool ZvControl::sendAction(int32_t action, ZvActionTarget* target)
{
    // Action and target come from the caller, not from the cell; the result is whatever
    // performAction answers.
    if (!target)
        return false;
    return target->performAction(action, this);
}

uint32_t ZvControl::sendActionOn(uint32_t mask) { return cell_ ? cell_->sendActionOn(mask) : 0; }

void ZvControl::setStringValue(ZvString* string)
{
    if (cell_)
        cell_->setStringValue(string);
}

ZvObjectPtr<ZvString> ZvControl::stringValue() { return cell_ ? cell_->stringValue() : nullptr; }

} // namespace Zelvora::Gui
