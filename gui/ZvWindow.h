// ZvWindow: the root of a view tree. It owns the content view, tracks the first responder,
// dispatches events into the tree and gets the views' drawing onto the screen through the
// flush rectangle. ZvWindowWin binds it to a QWidget. Main thread only.
#pragma once

#include "gui/ZvEvent.h"
#include "gui/ZvGeometry.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvResponder.h"
#include "gui/ZvView.h"

#include <cstdint>

class QWidget;

namespace Zelvora::Gui {

// The receiver of a window's delegate callback. No delegate is set in the program.
class ZvWindowDelegate
{
public:
    virtual void windowCallback(intptr_t first, intptr_t second) = 0;

protected:
    ~ZvWindowDelegate() = default;
};

enum ZvBackingType : int32_t
{
    ZvBackingStoreBuffered = 0,
    // Drawing straight into the window; on this platform it draws through the buffer too.
    ZvBackingStoreDirect = 1,
};

// Command codes the window sends for keys nobody else took.
enum ZvWindowCommand : int32_t
{
    ZvCommandDeleteBackward = 6,
    ZvCommandDeleteForward = 8,
    ZvCommandMoveDown = 27,
    ZvCommandMoveUp = 41,
    ZvCommandPageDown = 51,
    ZvCommandPageUp = 52,
};

class ZvWindow : public ZvResponder
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvWindow", &ZvResponder::classRecord};

    // A QWidget bound to a new toolkit window; null when the binding fails. The widget's
    // destruction ends the window's own reference.
    static ZvObjectPtr<ZvWindow> windowWithHandle(QWidget* widget, int32_t backingType);

    // Turns Tab, Shift-Tab and a few named keys into key-view moves and commands; other keys
    // go up the chain.
    void keyDown(ZvEvent* event) override;
    bool becomeKeyWindow() override;
    bool resignKeyWindow() override;

    // ---- Virtual operations, in slot order.
    // The whole content frame.
    virtual void lockFocus();
    // Window coordinates: adds the rectangle to the flush rectangle, makes the drawing context
    // when there is none, and saves its state.
    virtual void lockFocusInRect(const ZvRect& rect, bool withoutPixelOffset);
    virtual void unlockFocus();
    virtual ZvSize contentSize() const = 0;
    virtual ZvPoint convertBaseToScreen(ZvPoint point) const = 0;
    virtual ZvPoint convertScreenToBase(ZvPoint point) const = 0;
    virtual bool canBecomeKeyWindow();
    virtual void setViewsNeedDisplay(bool flag);
    virtual void setViewNeedsDisplay(ZvView* view);
    virtual void flushWindow();
    virtual void flushWindowIfNeeded();
    virtual void setBackingType(int32_t type);
    virtual int32_t backingType() const;
    virtual ZvEvent* currentEvent() const;
    // The next mouse move (type 7) or left release (type 1) while a control tracks; null on
    // quit, when the window goes away, or (polling) when none is queued. The mask is not used.
    virtual ZvObjectPtr<ZvEvent> nextEventMatchingMask(uint32_t mask, bool pollOnly) = 0;
    virtual void sendEvent(ZvEvent* event);
    // The shared field editor, made on first demand when `create` is set (see
    // setFieldEditorFactory); null when none exists.
    virtual ZvView* fieldEditor(bool create);
    virtual void delegateCallback(intptr_t first, intptr_t second);
    // Releases the old content view, attaches the new one and retains it.
    virtual void setContentView(ZvView* view);
    virtual ZvView* contentView() const;
    virtual QWidget* windowHandle() const = 0;
    virtual void setDelegate(ZvWindowDelegate* delegate);

    // ---- Non-virtual.
    // The current first responder: a view or the window itself (borrowed).
    ZvResponder* firstResponder() const noexcept { return firstResponder_; }
    bool makeFirstResponder(ZvResponder* responder);
    bool selectNextKeyView();
    bool selectPreviousKeyView();
    void disableFlushWindow() noexcept { ++flushDisableCount_; }
    void enableFlushWindow() noexcept { --flushDisableCount_; }
    bool isFlushWindowDisabled() const noexcept { return flushDisableCount_ != 0; }
    bool isAutodisplay() const noexcept { return autodisplay_; }
    void setAutodisplay(bool flag) noexcept { autodisplay_ = flag; }
    bool viewsNeedDisplay() const noexcept { return viewsNeedDisplay_; }
    bool isKeyWindow() const noexcept { return isKey_; }
    // The content view draws its dirty areas; then the flag is cleared.
    void displayIfNeeded();
    void setInitialFirstResponder(ZvView* view);
    ZvView* initialFirstResponder() const noexcept { return initialFirstResponder_.get(); }
    ZvView* mouseDownView() const noexcept { return mouseDownView_.get(); }
    ZvPoint lastMouseLocation() const noexcept { return lastMouseLocation_; }
    // A subtree leaves the window: a first responder inside it hands over to the window.
    void forgetViewsWithin(ZvView* root) noexcept;
    // The union of the areas locked for drawing since the last flush (window coordinates).
    ZvRect flushRect() const noexcept { return dirtyRect_; }

    // What fieldEditor makes on first demand: the text layer registers its field-editor view.
    using ZvFieldEditorFactory = ZvObjectPtr<ZvView> (*)();
    static void setFieldEditorFactory(ZvFieldEditorFactory factory) noexcept;

    const CLASSINFO* classInfo() const override;
    ~ZvWindow() override;

protected:
    ZvWindow();

    // Makes the drawing context when none is current (the buffered window's own).
    virtual void makeContextIfNeeded(bool withoutPixelOffset);
    // Releases the window's context if it is current.
    void releaseContext();

    ZvObjectPtr<ZvEvent> currentEvent_;
    ZvObjectPtr<ZvGraphics> context_;   // the context this window made, while it is current
    ZvRect dirtyRect_;

private:
    // The next or previous valid key view of the first responder, else the initial one.
    bool selectKeyView(bool forward);

    ZvObjectPtr<ZvView> contentView_;
    int32_t backingType_ = ZvBackingStoreBuffered;
    ZvWindowDelegate* delegate_ = nullptr;   // not retained
    int32_t flushDisableCount_ = 0;
    bool autodisplay_ = true;
    bool viewsNeedDisplay_ = false;
    ZvObjectPtr<ZvView> initialFirstResponder_;
    ZvObjectPtr<ZvView> mouseDownView_;
    ZvResponder* firstResponder_;            // not retained; the window itself at first
    bool isKey_ = false;
    ZvPoint lastMouseLocation_;
    ZvObjectPtr<ZvView> fieldEditor_;
};

} // namespace Zelvora::Gui
