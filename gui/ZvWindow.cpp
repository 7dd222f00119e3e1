/*
 * Routes input into a view tree and tracks which responder has the keyboard. A mouse press goes to
 * the view under the pointer, which is first offered the first responder role, and the release
 * goes to the view that took the press. Keys go to the first responder; those that reach the
 * window's own keyDown can become focus moves or commands. The first responder is a borrowed
 * pointer that falls back to the window, so it has to be moved off a view before that view goes
 * away. Drawing is bracketed by lockFocus and unlockFocus, which save and restore the graphics
 * state.
 */
#include "gui/ZvWindow.h"

#include "gui/ZvGraphics.h"

namespace Zelvora::Gui {

namespace {

// Shared by all windows; while it is null, fieldEditor cannot make an editor.
ZvWindow::ZvFieldEditorFactory fieldEditorFactory = nullptr;

constexpr char16_t characterTab = 9;
constexpr char16_t characterBackTab = 25;

// The command a key's first character names, or 0.
int32_t commandForCharacter(char16_t character)
{
    switch (character) {
    case 8:
    case 127: return ZvCommandDeleteBackward;
    case 0xF700: return ZvCommandMoveUp;
    case 0xF701: return ZvCommandMoveDown;
    case 0xF728: return ZvCommandDeleteForward;
    case 0xF72C: return ZvCommandPageUp;
    case 0xF72D: return ZvCommandPageDown;
    default: return 0;
    }
}

} // namespace

// Starting with the window itself lets keyDown and sendEvent call through the pointer without a
// null test.
ZvWindow::ZvWindow() : firstResponder_(this) {}

ZvWindow::~ZvWindow()
{
    releaseContext();
    // Other references may keep the content view alive, so its links back to this window are cut.
    if (contentView_) {
        contentView_->setWindow(nullptr);
        contentView_->setNextResponder(nullptr);
    }
}

void ZvWindow::setFieldEditorFactory(ZvFieldEditorFactory factory) noexcept { fieldEditorFactory = factory; }

// ---- responder

void ZvWindow::keyDown(ZvEvent* event)
{
    ZvString* characters = event ? event->characters() : nullptr;
    if (!characters || characters->length() == 0)
        return;
    // Only the first character decides, even when the event carries several.
    const char16_t first = characters->characterAtIndex(0);
    const bool shift = (event->modifierFlags() & ZvShiftKeyMask) != 0;
    if (first == characterTab) {
        if (shift)
            selectPreviousKeyView();
        else
            selectNextKeyView();
        return;
    }
    if (first == characterBackTab) {
        if (shift)
            selectNextKeyView();
        else
            selectPreviousKeyView();
        return;
    }
    if (const int32_t command = commandForCharacter(first)) {
        firstResponder_->doCommand(command, this);
        return;
    }
    ZvResponder::keyDown(event);
}

bool ZvWindow::becomeKeyWindow()
{
    if (isKey_)
        return false;
    isKey_ = true;
    // The initial responder is used only while the window itself holds the role, so a view chosen
    // earlier keeps it when the window becomes key again.
    if ((!firstResponder_ || firstResponder_ == this) && initialFirstResponder_)
        makeFirstResponder(initialFirstResponder_.get());
    if (firstResponder_) {
        firstResponder_->becomeFirstResponder();
        if (firstResponder_ != this && firstResponder_->isKindOfClass(&ZvWindow::classRecord))
            firstResponder_->becomeKeyWindow();
    }
    return true;
}

bool ZvWindow::resignKeyWindow()
{
    if (!isKey_)
        return true;
    // The key state ends only when the first responder agrees. Without the test against this, the
    // window would call itself endlessly.
    if (firstResponder_ && firstResponder_ != this && firstResponder_->resignKeyWindow()) {
        isKey_ = false;
        return true;
    }
    return false;
}

bool ZvWindow::makeFirstResponder(ZvResponder* responder)
{
    if (responder == firstResponder_)
        return true;
    // Checked before the current responder is asked to resign, so an unsuitable candidate costs it
    // nothing.
    if (!responder || !responder->acceptsFirstResponder())
        return false;
    if (firstResponder_ && !firstResponder_->resignFirstResponder())
        return false;
    // Set before the call below, so a responder that asks the window during becomeFirstResponder
    // already finds itself in the role. The pointer is not retained.
    firstResponder_ = responder;
    if (responder->becomeFirstResponder())
        return true;
    // The previous responder has already resigned, so the role falls to the window instead of
    // going back to it.
    firstResponder_ = this;
    becomeFirstResponder();
    return false;
}

namespace {
bool isView(ZvResponder* responder) { return responder && responder->isKindOfClass(&ZvView::classRecord); }
} // namespace

namespace {
ZvView* validKeyView(ZvView* view, bool forward)
{
    return forward ? view->nextValidKeyView() : view->previousValidKeyView();
}
} // namespace

bool ZvWindow::selectKeyView(bool forward)
{
    // The class test is what makes the cast valid, since the first responder can be the window.
    // When no neighbour is found, the search goes on from the initial responder.
    if (isView(firstResponder_)) {
        if (ZvView* found = validKeyView(static_cast<ZvView*>(firstResponder_), forward))
            return makeFirstResponder(found);
    }
    ZvView* initial = initialFirstResponder_.get();
    if (!initial)
        return false;
    if (initial->acceptsFirstResponder())
        return makeFirstResponder(initial);
    ZvView* found = validKeyView(initial, forward);
    return found ? makeFirstResponder(found) : false;
}

bool ZvWindow::selectNextKeyView() { return selectKeyView(true); }

bool ZvWindow::selectPreviousKeyView() { return selectKeyView(false); }

void ZvWindow::forgetViewsWithin(ZvView* root) noexcept
{
    // Run this while the subtree is still linked, because the test walks from the responder to
    // root. Only the pointer changes; no resign or become call is made.
    if (isView(firstResponder_) && static_cast<ZvView*>(firstResponder_)->isDescendantOf(root))
        firstResponder_ = this;
}

void ZvWindow::setInitialFirstResponder(ZvView* view) { initialFirstResponder_.assign(view); }

// ---- drawing

void ZvWindow::lockFocus()
{
    const ZvRect frame = contentView_ ? contentView_->frame() : ZvZeroRect;
    lockFocusInRect(frame, false);
}

void ZvWindow::lockFocusInRect(const ZvRect& rect, bool withoutPixelOffset)
{
    // Only a rectangle with both sides 0 is left out; lockFocus passes one like that when there is
    // no content view.
    if (!(rect.width == 0 && rect.height == 0))
        ZvRectUnion(dirtyRect_, rect);
    makeContextIfNeeded(withoutPixelOffset);
    // Asked for after makeContextIfNeeded, which may have just made it. Each save needs a matching
    // unlockFocus while the same context is current.
    if (ZvGraphics* context = ZvGraphics::currentContext())
        context->saveGraphicsState();
}

void ZvWindow::makeContextIfNeeded(bool) {}

void ZvWindow::releaseContext()
{
    // The current context is cleared first, so it does not keep pointing at one that the reset
    // below may destroy.
    if (context_ && ZvGraphics::currentContext() == context_.get())
        ZvGraphics::setCurrentContext(nullptr);
    context_.reset();
}

void ZvWindow::unlockFocus()
{
    if (ZvGraphics* context = ZvGraphics::currentContext())
        context->restoreGraphicsState();
}

bool ZvWindow::canBecomeKeyWindow() { return true; }

void ZvWindow::setViewsNeedDisplay(bool flag) { viewsNeedDisplay_ = flag; }

// The view is not recorded: one flag stands for the whole window.
void ZvWindow::setViewNeedsDisplay(ZvView*) { setViewsNeedDisplay(true); }

void ZvWindow::flushWindow() {}

void ZvWindow::flushWindowIfNeeded()
{
    // Disabling is counted, so after two disableFlushWindow calls it takes two enableFlushWindow
    // calls before this flushes again.
    if (!isFlushWindowDisabled())
        flushWindow();
}

void ZvWindow::setBackingType(int32_t type) { backingType_ = type; }
int32_t ZvWindow::backingType() const { return backingType_; }
ZvEvent* ZvWindow::currentEvent() const { return currentEvent_.get(); }

void ZvWindow::displayIfNeeded()
{
    if (contentView_)
        contentView_->displayIfNeeded();
    viewsNeedDisplay_ = false;
}

// ---- events

void ZvWindow::sendEvent(ZvEvent* event)
{
    if (!event)
        return;
    // A handler may drop the last outside reference to the window; this one lasts until the
    // dispatch is over.
    ZvObjectPtr<ZvWindow> hold(this);
    switch (event->type()) {
    case ZvLeftMouseDown:
    case ZvRightMouseDown: {
        ZvView* hit = contentView_ ? contentView_->hitTest(event->locationInWindow()) : nullptr;
        if (!hit)
            break;
        if (hit != firstResponder_)
            makeFirstResponder(hit);
        // Stored before mouseDown, which may run its own event loop, as the waveform strip does.
        // The view gets the press even if it was refused as first responder.
        mouseDownView_.assign(hit);
        hit->mouseDown(event);
        lastMouseLocation_ = event->locationInWindow();
        break;
    }
    case ZvLeftMouseUp:
    case ZvRightMouseUp: {
        // Moving the reference into a local keeps the view alive through mouseUp even if the
        // handler changes the window's state.
        ZvObjectPtr<ZvView> view = std::move(mouseDownView_);
        if (view) {
            view->mouseUp(event);
            lastMouseLocation_ = event->locationInWindow();
        }
        break;
    }
    case ZvKeyDown:
        firstResponder_->keyDown(event);
        break;
    case ZvKeyUp:
        firstResponder_->forwardToChainEnd(event);
        break;
    default:
        break;
    }
}

ZvView* ZvWindow::fieldEditor(bool create)
{
    // Made at most once while the factory delivers one, then kept; with create false this only
    // looks it up.
    if (!fieldEditor_ && create && fieldEditorFactory)
        fieldEditor_ = fieldEditorFactory();
    return fieldEditor_.get();
}

void ZvWindow::delegateCallback(intptr_t first, intptr_t second)
{
    if (delegate_)
        delegate_->windowCallback(first, second);
}

void ZvWindow::setContentView(ZvView* view)
{
    // Retained before the old view is let go: when the same view is set again, the reset below
    // could otherwise drop its last reference.
    ZvObjectPtr<ZvView> hold(view);
    if (contentView_ && contentView_.get() != view) {
        // Must come before the links are cut and the reference dropped, or the first responder
        // could point into a destroyed tree.
        forgetViewsWithin(contentView_.get());
        contentView_->setWindow(nullptr);
        contentView_->setNextResponder(nullptr);
    }
    contentView_.reset();
    ZvView::attachContentView(this, view);
    contentView_ = std::move(hold);
}

ZvView* ZvWindow::contentView() const { return contentView_.get(); }

void ZvWindow::setDelegate(ZvWindowDelegate* delegate) { delegate_ = delegate; }

const CLASSINFO* ZvWindow::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
