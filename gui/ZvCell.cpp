/*
 * Keeps a control's value as text, packs most of its look into one flag word, draws itself into a
 * frame and runs the mouse loop. Every value setter ends in the string value, and the numeric
 * getters parse that text back. Drawing goes from the frame to the border, then the interior, then
 * the title or image. Tracking takes events from the window until the button goes up or a hook
 * stops it, and sends the action through the control view. Text editing borrows an editor view
 * that is placed, given a selection and delegate, and later removed.
 */
#include "gui/ZvCell.h"

#include "foundation/ZvNumber.h"
#include "gui/ZvColor.h"
#include "gui/ZvControl.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvText.h"
#include "gui/ZvView.h"
#include "gui/ZvWindow.h"

#include <cmath>

namespace Zelvora::Gui {

namespace {
// Decimals kept when a float value is stored as text: enough that a fine fader step survives.
constexpr int32_t floatValueDecimals = 6;
constexpr float contentInset = 2;
constexpr float editorInsetX = 3;
constexpr float editorInsetY = 1;
// With the inset of 3 on the left, a loss of 12 leaves 9 free on the right; the height loss of 2
// leaves 1 above and 1 below.
constexpr float editorWidthLoss = 12;
constexpr float editorHeightLoss = 2;
} // namespace

// Null for a null editor and for a view of another class, so callers use the result as the test
// before any text-only call.
ZvText* ZvTextOfEditor(ZvView* editor) { return dynamic_cast<ZvText*>(editor); }

ZvCell* ZvCell::alloc() { return ZvNew("ZvCell::alloc", [] { return new ZvCell; }); }

// The pointer from alloc already carries a reference, so it is adopted rather than assigned;
// assigning would add a second one that nobody gives back.
ZvObjectPtr<ZvCell> ZvCell::cellWithString(ZvString* string)
{
    ZvCell* cell = alloc();
    cell->initTextCell(string);
    return ZvObjectPtr<ZvCell>::adopt(cell);
}

ZvCell::~ZvCell() = default;

const CLASSINFO* ZvCell::classInfo() const { return &classRecord; }

ZvCell* ZvCell::init() { return initTextCell(ZvString::string().get()); }

// The type is shifted in without a mask, so it must lie in 0 to 3; a larger number would spill
// into the style bits at 20 and up.
void ZvCell::initCommon(int32_t type)
{
    flags_ = (flags_ & ~(3u << typeShift)) | (static_cast<uint32_t>(type) << typeShift);
    font_ = ZvFont::defaultFontWithSize(0);
    sendActionMask_ = ZvSendOnLeftMouseUp;
}

ZvCell* ZvCell::initImageCell(ZvImage* image)
{
    initCommon(ZvImageCellType);
    setStyle(1);
    image_.assign(image);
    return this;
}

ZvCell* ZvCell::initTextCell(ZvString* string)
{
    initCommon(ZvTextCellType);
    stringValue_.assign(string);
    return this;
}

// For a string, both members refer to the same object. Any other object is kept in objectValue_,
// but its description becomes the text and the valid bit is cleared, so objectValue() answers null
// for it. A null object leaves no text at all. The cell type stays as it was, unlike in
// setStringValue.
void ZvCell::setObjectValue(ZvObject* object)
{
    objectValue_.assign(object);
    if (object && object->isKindOfClass(&ZvString::classRecord)) {
        stringValue_.assign(static_cast<ZvString*>(object));
        setFlag(objectValueValidBit, true);
        return;
    }
    stringValue_ = object ? object->description() : nullptr;
    setFlag(objectValueValidBit, false);
}

ZvObjectPtr<ZvObject> ZvCell::objectValue() { return hasFlag(objectValueValidBit) ? objectValue_ : nullptr; }
bool ZvCell::hasValidObjectValue() { return hasFlag(objectValueValidBit); }
void ZvCell::setIntValue(int32_t value) { setObjectValue(ZvNumber::numberWithInt(value).get()); }
// Numbers are not stored as such: the getters read whatever text the cell holds, also text set by
// setStringValue, and answer 0 when there is none.
int32_t ZvCell::intValue() { return stringValue_ ? stringValue_->intValue() : 0; }

void ZvCell::setStringValue(ZvString* string)
{
    // The type has to change first, because setType puts a placeholder into the string value,
    // which the assignment below then replaces.
    if (type() != ZvTextCellType)
        setType(ZvTextCellType);
    stringValue_.assign(string);
    // objectValue_ may still hold an older object here; clearing the bit keeps objectValue() from
    // handing it out.
    setFlag(objectValueValidBit, false);
}

ZvObjectPtr<ZvString> ZvCell::stringValue() { return stringValue_; }
void ZvCell::setDoubleValue(double value) { setObjectValue(ZvNumber::numberWithDouble(value).get()); }
double ZvCell::doubleValue() { return stringValue_ ? stringValue_->doubleValue() : 0; }
void ZvCell::setFloatValue(float value) { setObjectValue(ZvNumber::numberWithFloat(value, floatValueDecimals).get()); }
float ZvCell::floatValue() { return stringValue_ ? stringValue_->floatValue() : 0; }
void ZvCell::setDefaultValue(float value) { defaultValue_ = value; }
float ZvCell::defaultValue() { return defaultValue_; }

// Flag attributes take any nonzero value as on. The three style attributes are switches over one
// shared style number, so setting one can change what cellAttribute answers for the others.
// Unknown attributes are ignored.
void ZvCell::setCellAttribute(int32_t attribute, int32_t value)
{
    const bool on = value != 0;
    const int32_t current = style();
    switch (attribute) {
    case ZvCellDisabled: setFlag(disabledBit, on); break;
    // Stored as given: a value of 5 stays 5 here, while setState(5) would store ZvOnState.
    case ZvCellStateAttribute: state_ = value; break;
    case ZvCellEditable: setFlag(editableBit, on); break;
    case ZvCellHighlighted: setFlag(highlightedBit, on); break;
    case ZvCellIsBordered: setFlag(bezeledBit, on); break;
    case ZvCellStyleSix:
        if (on)
            setStyle(6);
        else if (current == 6)
            setStyle(2);
        break;
    // Switching on keeps 2 or 3 and turns any other style into 2; switching off maps 2 to 5 and 3
    // to 4. The way back is not exact: 3 goes off to 4, and on again to 2.
    case ZvCellStyleTwoOrThree:
        if (on) {
            if (current != 2 && current != 3)
                setStyle(2);
        } else if (current == 2) {
            setStyle(5);
        } else if (current == 3) {
            setStyle(4);
        }
        break;
    // Styles 4 and 5 are a pair here: on turns 5 into 4, off turns 4 into 5. From the other
    // styles, on gives 2 and off gives 3.
    case ZvCellStyleTwoOrFour:
        if (on)
            setStyle(current == 5 ? 4 : 2);
        else
            setStyle(current == 4 ? 5 : 3);
        break;
    case ZvCellAllowsMixedState: setFlag(mixedStateBit, on); break;
    case ZvCellStyle: setStyle(value); break;
    case ZvCellAttribute17: setFlag(attribute17Bit, on); break;
    case ZvCellAttribute18: setFlag(attribute18Bit, on); break;
    default: break;
    }
}

int32_t ZvCell::cellAttribute(int32_t attribute)
{
    const int32_t current = style();
    switch (attribute) {
    case ZvCellDisabled: return hasFlag(disabledBit);
    case ZvCellStateAttribute: return state_;
    case ZvCellEditable: return hasFlag(editableBit);
    case ZvCellHighlighted: return hasFlag(highlightedBit);
    case ZvCellIsBordered: return hasFlag(bezeledBit);
    case ZvCellStyleSix: return current == 6;
    case ZvCellStyleTwoOrThree: return current == 3 || current == 2;
    case ZvCellStyleTwoOrFour: return current == 4 || current == 2;
    case ZvCellAllowsMixedState: return hasFlag(mixedStateBit);
    case ZvCellStyle: return current;
    case ZvCellAttribute17: return hasFlag(attribute17Bit);
    case ZvCellAttribute18: return hasFlag(attribute18Bit);
    default: return 0;
    }
}

// Changing the type resets the content that belongs to the new type, so set the type before the
// text or image. The content of the old type is kept. Asking for the current type changes nothing.
void ZvCell::setType(int32_t newType)
{
    if (newType == type())
        return;
    flags_ = (flags_ & ~(3u << typeShift)) | ((static_cast<uint32_t>(newType) & 3u) << typeShift);
    if (newType == ZvTextCellType)
        stringValue_ = ZvString::stringWithWideChars(u"title");
    else if (newType == ZvImageCellType)
        image_ = nullptr;
}

void ZvCell::setEnabled(bool flag) { setFlag(disabledBit, !flag); }
void ZvCell::setBezeled(bool flag) { setFlag(bezeledBit, flag); }
bool ZvCell::isOpaque() { return false; }
bool ZvCell::allowsMixedState() { return hasFlag(mixedStateBit); }

// With the mixed state allowed the cycle is off, mixed, on, off; without it, off and on alternate.
// Any state other than off and on, mixed included, goes to on.
int32_t ZvCell::nextState()
{
    if (state_ == ZvOffState)
        return allowsMixedState() ? ZvMixedState : ZvOnState;
    return state_ == ZvOnState ? ZvOffState : ZvOnState;
}

void ZvCell::setAllowsMixedState(bool flag)
{
    // The flag is cleared before the state moves on, so a cell in the mixed state lands on
    // ZvOnState and cannot stay mixed.
    setFlag(mixedStateBit, flag);
    if (!flag && state_ == ZvMixedState)
        setNextState();
}

void ZvCell::setNextState() { setState(nextState()); }

// Only the sign counts: 7 becomes on, and -7 becomes mixed, or on when the mixed state is not
// allowed.
void ZvCell::setState(int32_t value)
{
    if (value > 0)
        state_ = ZvOnState;
    else if (value < 0)
        state_ = allowsMixedState() ? ZvMixedState : ZvOnState;
    else
        state_ = ZvOffState;
}

int32_t ZvCell::state() { return state_; }

void ZvCell::setAlignment(int32_t value)
{
    // Three bits from bit 12 hold the alignment. The mask keeps a larger value from reaching the
    // selectable bit at 15.
    flags_ = (flags_ & ~(7u << alignmentShift)) | ((static_cast<uint32_t>(value) & 7u) << alignmentShift);
}

// A cell of another type becomes a text cell first, and setType then replaces its string value
// with the placeholder title.
void ZvCell::setFont(ZvFont* font)
{
    if (type() != ZvTextCellType)
        setType(ZvTextCellType);
    font_.assign(font);
}

ZvObjectPtr<ZvString> ZvCell::title() { return stringValue(); }
void ZvCell::setTitle(ZvString* string) { setStringValue(string); }
// The base stores no action or target, and sendActionThrough asks these virtual getters. A
// subclass that is to send something must override them.
void ZvCell::setAction(int32_t) {}
int32_t ZvCell::action() { return 0; }
void ZvCell::setTarget(ZvActionTarget*) {}
ZvActionTarget* ZvCell::target() { return nullptr; }

void ZvCell::setContinuous(bool flag)
{
    if (flag)
        sendActionMask_ |= ZvContinuousMask;
    else
        sendActionMask_ &= ~static_cast<uint32_t>(ZvContinuousMask);
}

// Replaces the whole mask, including the continuous and right-button bits, so a caller that wants
// to keep those must pass them again.
uint32_t ZvCell::sendActionOn(uint32_t mask)
{
    const uint32_t previous = sendActionMask_;
    sendActionMask_ = mask;
    return previous;
}

bool ZvCell::sendsActionOn(uint32_t mask) { return (sendActionMask_ & mask) != 0; }

void ZvCell::setImage(ZvImage* image)
{
    // The type change clears the image, so it must come before the assignment.
    if (type() != ZvImageCellType)
        setType(ZvImageCellType);
    image_.assign(image);
}

void ZvCell::setTag(int32_t) {}
int32_t ZvCell::tag() { return -1; }
void ZvCell::setMenu(ZvMenu*) {}
ZvMenu* ZvCell::menu() { return nullptr; }

void ZvCell::sendActionThrough(ZvView* controlView)
{
    // The class check is what makes the static_cast valid; a null or plain view sends nothing.
    if (controlView && controlView->isKindOfClass(&ZvControl::classRecord))
        static_cast<ZvControl*>(controlView)->sendAction(action(), target());
}

// Must be called with the press that starts the tracking. Points are converted from window
// coordinates to the control view's, the system cellFrame is expected in. A press outside the cell
// is refused before any action goes out or an event is taken.
bool ZvCell::trackMouse(ZvEvent* event, const ZvRect& cellFrame, ZvView* controlView, bool untilMouseUp)
{
    if (!event || !controlView)
        return false;
    // The window keeps dispatching other messages while we wait, and one of them may release
    // the control or this cell: both stay alive until the loop returns.
    ZvObjectPtr<ZvObject> holdCell(this);
    ZvObjectPtr<ZvView> holdView(controlView);
    ZvObjectPtr<ZvEvent> current(event);
    ZvPoint point = controlView->convertPointFromView(event->locationInWindow(), nullptr);
    ZvPoint last = point;
    modifierFlags_ = event->modifierFlags();

    if (!isPointInCell(point, controlView) || !controlView->mouseInRect(point, cellFrame))
        return false;
    if (event->type() == ZvRightMouseDown && !(sendActionMask_ & ZvTrackRightMouseDown))
        return false;
    if ((sendActionMask_ & ZvSendOnLeftMouseDown) && event->type() == ZvLeftMouseDown) {
        // Set before sending, so the action can see isPressed() as true; the action on release is
        // sent after it is cleared.
        pressed_ = 1;
        sendActionThrough(controlView);
    }

    bool mouseIsUp = false;
    bool done = false;
    while (!done) {
        // Asked for anew on each pass, since a message handled during the wait may have taken the
        // view out of its window.
        ZvObjectPtr<ZvWindow> window(controlView->window());
        current = window ? window->nextEventMatchingMask(0x3C3, false) : nullptr;
        if (!current) {
            // The window went away or the program quits: tracking ends without an action.
            stopTracking(last, point, controlView, false);
            pressed_ = 0;
            return false;
        }
        // The old point is saved before the new one is read, so continueTracking and stopTracking
        // get the step from last to current.
        last = point;
        point = controlView->convertPointFromView(current->locationInWindow(), nullptr);
        // Leaving the frame ends the loop only when untilMouseUp is false. With it true the hook
        // is still asked for points outside, and can end the loop itself.
        if (!controlView->mouseInRect(point, cellFrame) && !untilMouseUp)
            done = true;
        else if (!continueTracking(last, point, controlView))
            done = true;
        // Tested apart from the hook, so a release is recorded even if continueTracking refused
        // the same event.
        if (current->type() == ZvLeftMouseUp) {
            mouseIsUp = true;
            done = true;
        }
    }
    stopTracking(last, point, controlView, mouseIsUp);
    if (!mouseIsUp)
        return false;
    if (sendActionMask_ & ZvSendOnLeftMouseUp) {
        pressed_ = 0;
        sendActionThrough(controlView);
    }
    // With untilMouseUp any release counts; otherwise the last point must still lie in the frame.
    return untilMouseUp || controlView->mouseInRect(point, cellFrame);
}

// Tests the control's whole bounds, not the cell's frame, which trackMouse checks separately. An
// override can narrow the area that takes a press.
bool ZvCell::isPointInCell(ZvPoint point, ZvView* controlView)
{
    return controlView->mouseInRect(point, controlView->bounds());
}

bool ZvCell::continueTracking(ZvPoint, ZvPoint, ZvView*) { return true; }
void ZvCell::stopTracking(ZvPoint, ZvPoint, ZvView*, bool) {}
bool ZvCell::prefersTrackingUntilMouseUp() { return true; }
ZvSize ZvCell::cellSize() { return {0, 0}; }

// A rect of 100 by 20 at the origin gives 96 by 16 at (2, 2).
ZvRect ZvCell::drawingRectForBounds(const ZvRect& rect)
{
    return {rect.x + contentInset, rect.y + contentInset, rect.width - 2 * contentInset, rect.height - 2 * contentInset};
}

void ZvCell::drawWithFrame(const ZvRect& frame, ZvView* controlView)
{
    if (ZvRectIsEmpty(frame) || !controlView || !controlView->window())
        return;
    if (isBezeled()) {
        if (ZvGraphics* context = ZvGraphics::currentContext()) {
            context->setColor(ZvColor::blackColor().get());
            context->strokeRect(frame);
        }
    }
    // Drawn after the border, and through a virtual call, so a subclass can replace the content
    // and keep the border.
    drawInteriorWithFrame(frame, controlView);
}

void ZvCell::drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView)
{
    if (!controlView || !controlView->window())
        return;
    const ZvRect content = drawingRectForBounds(frame);
    if (type() == ZvTextCellType) {
        drawTitle(stringValue_.get(), content);
    } else if (type() == ZvImageCellType && image_) {
        ZvGraphics* context = ZvGraphics::currentContext();
        if (!context)
            return;
        const ZvSize size = image_->size();
        // The image is centred in the full frame, not the inset rect, and a negative coordinate is
        // raised to 0. In a frame 40 wide at 0, a 16 wide image starts at 12; one 100 wide would
        // start at -30 and is put at 0.
        const float x = std::max(ZvRectGetMidX(frame) - size.width / 2, 0.0f);
        const float y = std::max(ZvRectGetMidY(frame) - size.height / 2, 0.0f);
        context->drawImage(image_.get(), {x, y}, nullptr, false);
    }
}

ZvView* ZvCell::controlView() { return nullptr; }
void ZvCell::setControlView(ZvView*) {}

// Redraws at once, but only on a real change; setHighlighted just stores the flag and leaves
// drawing to the caller.
void ZvCell::highlight(bool flag, const ZvRect& frame, ZvView* controlView)
{
    if (flag == isHighlighted())
        return;
    setFlag(highlightedBit, flag);
    drawWithFrame(frame, controlView);
}

void ZvCell::setHighlighted(bool flag) { setFlag(highlightedBit, flag); }

void ZvCell::drawTitle(const ZvString* string, const ZvRect& rect)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!string || !context)
        return;
    // Set before measuring, so that the size used for the alignment belongs to the font that is
    // drawn.
    context->setFont(font_.get());
    const ZvSize size = context->sizeOfString(string);
    float x = rect.x;
    // For a rect at x 2 and 96 wide with a 40 wide string, right gives 58 and centre gives 30.
    // Value 3 is centred as well, and others start at the left edge.
    switch (alignment()) {
    case ZvCellAlignRight: x = rect.x + (rect.width - size.width); break;
    case 2:
    case 3: x = rect.x + (rect.width - size.width) / 2; break;
    default: break;
    }
    const float y = ZvRectGetMidY(rect) - size.height / 2;
    context->drawString(string, {x, y});
}

void ZvCell::positionFieldEditor(const ZvRect& frame, ZvView* controlView, ZvView* editor)
{
    if (!controlView || !editor)
        return;
    // A frame of 100 by 20 at the origin puts the editor at (3, 1) with 88 by 18.
    const ZvRect place{frame.x + editorInsetX, frame.y + editorInsetY, frame.width - editorWidthLoss,
                       frame.height - editorHeightLoss};
    controlView->addSubview(editor);
    editor->setFrame(place);
    if (ZvText* text = ZvTextOfEditor(editor)) {
        // Equal minimum and maximum sizes hold the text to the placed size.
        text->setMaxSize(place.size());
        text->setMinSize(place.size());
    }
}

// Not called by editWithFrame, so the caller has to do it, and beforehand: it empties the
// selection that editWithFrame then sets.
ZvView* ZvCell::setUpFieldEditorAttributes(ZvView* editor)
{
    if (ZvText* text = ZvTextOfEditor(editor)) {
        text->setAlignment(alignment());
        text->setEditable(isEditable());
        text->setSelectable(isSelectable());
        text->setSelectedRange({0, 0}, false);
        text->setMarkedRange({0, 0});
    }
    return editor;
}

void ZvCell::editWithFrame(const ZvRect& frame, ZvView* controlView, ZvView* editor, ZvObject* delegate,
                           int32_t selectionStart, int32_t selectionLength)
{
    if (type() != ZvTextCellType || !controlView || !editor)
        return;
    positionFieldEditor(frame, controlView, editor);
    if (ZvText* text = ZvTextOfEditor(editor)) {
        // Negative numbers become 0 before the conversion to unsigned, where -1 would turn into a
        // huge position. A start of -1 with length 5 selects from 0 with length 5.
        const ZvRange selection{uint32_t(std::max(selectionStart, 0)), uint32_t(std::max(selectionLength, 0))};
        text->setSelectedRange(selection, false);
        text->setEditedRange(selection);
        text->setDelegate(delegate);
    }
    if (ZvWindow* window = controlView->window())
        window->makeFirstResponder(editor);
}

void ZvCell::endEditing(ZvView* editor)
{
    if (!editor)
        return;
    // The delegate is detached first, so nothing the text does while being removed is reported to
    // it.
    if (ZvText* text = ZvTextOfEditor(editor))
        text->setDelegate(nullptr);
    editor->removeFromSuperview();
}

} // namespace Zelvora::Gui
