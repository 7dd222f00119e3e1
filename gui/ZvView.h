// ZvView: the base of every drawn element. A view owns its subviews (back to front, retained),
// knows its superview and window (plain pointers), has a frame in the superview's coordinates
// and bounds in its own, an autoresizing mask, a dirty rectangle and flags. Views never draw on
// demand: setNeedsDisplayInRect marks an area, the window's display pass draws it through
// drawRect. Main thread only; other threads post redisplay requests to the main thread.
//
//     ZvObjectPtr<ZvView> child = ZvView::viewWithFrame({10, 10, 100, 20});
//     parent->addSubview(child.get());
//     child->setNeedsDisplay(true);
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "gui/ZvAffineTransform.h"
#include "gui/ZvGeometry.h"
#include "gui/ZvResponder.h"

#include <cstdint>
#include <vector>

namespace Zelvora::Gui {

class ZvWindow;

// Autoresizing mask bits.
enum ZvAutoresizingMask : uint32_t
{
    ZvViewMinXMargin = 1,
    ZvViewWidthSizable = 2,
    ZvViewMaxXMargin = 4,
    ZvViewMinYMargin = 8,     // y moves when the superview is not flipped
    ZvViewHeightSizable = 16,
    ZvViewMaxYMargin = 32,    // y moves when the superview is flipped
};

// Class record of table columns; no class stands behind it.
inline constinit const CLASSINFO ZvTableColumnClassRecord{"ZvTableColumn", &ZvObject::classRecord};

// Names of the notifications views post on the default centre (borrowed; made on first use).
ZvString* ZvViewFrameDidChangeNotification();
ZvString* ZvViewBoundsDidChangeNotification();

class ZvView : public ZvResponder
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvView", &ZvResponder::classRecord};

    static ZvView* alloc();
    // A plain view after initWithFrame.
    static ZvObjectPtr<ZvView> viewWithFrame(const ZvRect& rect);

    // ---- Virtual operations, in slot order.
    virtual ZvView* init();
    // A negative width or height becomes 0; answers the view (subclasses answer null when
    // their part failed).
    virtual ZvView* initWithFrame(const ZvRect& rect);
    virtual void didAddSubview(ZvView* view);
    virtual void removeSubview(ZvView* view);
    // Marks the covered area of the superview, then leaves it.
    virtual void removeFromSuperview();
    virtual void removeFromSuperviewWithoutNeedingDisplay();
    virtual void viewDidMoveToWindow();
    virtual void viewDidMoveToSuperview();
    virtual void setSuperview(ZvView* view);
    // Walks the subtree.
    virtual void setWindow(ZvWindow* window);
    virtual void willRemoveSubview(ZvView* view);
    virtual void setFrame(const ZvRect& rect);
    virtual void setFrameSize(ZvSize size);
    virtual ZvRect frame() const;
    virtual void setFrameOrigin(ZvPoint point);
    virtual void setBoundsOrigin(ZvPoint point);
    virtual void setBoundsSize(ZvSize size);
    virtual void translateOriginToPoint(ZvPoint point);
    virtual void scaleUnitSquareToSize(ZvSize size);
    virtual bool isFlipped() const;
    virtual void resizeSubviewsWithOldSize(ZvSize oldSize);
    virtual void resizeWithOldSuperviewSize(ZvSize oldSize);
    virtual void setNeedsDisplay(bool flag);
    virtual void setNeedsDisplayInRect(const ZvRect& rect);
    // Repaints the rectangle whatever the dirty state.
    virtual void displayRect(const ZvRect& rect);
    virtual void displayIfNeededInRect(const ZvRect& rect);
    virtual bool isOpaque() const;
    virtual void setHidden(bool flag);
    // Subclasses draw here, inside the rectangle (already clipped), in their own coordinates.
    virtual void drawRect(const ZvRect& rect);
    virtual void viewWillDraw();
    virtual bool wantsEvent(ZvObject* argument);
    // The point is in the superview's coordinates. A hidden view and its subtree are not hit.
    virtual ZvView* hitTest(ZvPoint point);
    virtual bool mouseInRect(ZvPoint point, const ZvRect& rect);
    // True when an enclosing clip view scrolled.
    virtual bool scrollRectToVisible(const ZvRect& rect);
    virtual bool autoscroll(ZvEvent* event);
    virtual void reflectScrolledClipView(ZvView* clipView);
    virtual bool canBecomeKeyView();
    virtual bool isEditable();

    // ---- Tree.
    // Ignores null, the receiver itself and its ancestors; moves a view from its old parent.
    // Marks nothing for display.
    void addSubview(ZvView* view);
    void replaceSubview(ZvView* oldView, ZvView* newView);
    ZvView* superview() const noexcept { return superview_; }
    ZvWindow* window() const noexcept { return window_; }
    // The array itself (borrowed), index 0 back-most.
    ZvMutableArray* subviews() const noexcept { return subviews_.get(); }
    uint32_t subviewCount() const noexcept;
    ZvView* subviewAtIndex(uint32_t index) const noexcept;
    bool isHidden() const noexcept { return hidden_ != 0; }
    bool isHiddenOrHasHiddenAncestor() const noexcept;
    bool isDescendantOf(const ZvView* view) const noexcept;
    void setAutoresizingMask(uint32_t mask) noexcept { autoresizingMask_ = mask; }
    uint32_t autoresizingMask() const noexcept { return autoresizingMask_; }
    void setAutoresizesSubviews(bool flag) noexcept { autoresizesSubviews_ = flag ? 1 : 0; }
    void setPostsFrameChangedNotifications(bool flag) noexcept { postsFrameChanged_ = flag ? 1 : 0; }
    void setPostsBoundsChangedNotifications(bool flag) noexcept { postsBoundsChanged_ = flag ? 1 : 0; }
    ZvView* nextKeyView() const noexcept { return nextKeyView_; }
    ZvView* previousKeyView() const noexcept { return previousKeyView_; }
    ZvView* nextValidKeyView() const;
    ZvView* previousValidKeyView() const;

    // ---- Geometry and transforms.
    ZvRect bounds() const noexcept { return bounds_; }
    ZvRect visibleRect();
    void invalidateTransforms();
    void updateTransforms();
    void updateScaleFactors();
    // A null view stands for the window's content view.
    ZvPoint convertPointFromView(ZvPoint point, ZvView* view);
    ZvPoint convertPointToView(ZvPoint point, ZvView* view);
    ZvRect convertRectFromView(const ZvRect& rect, ZvView* view);
    ZvRect convertRectToView(const ZvRect& rect, ZvView* view);
    bool transformsValid() const noexcept { return transformsValid_ != 0; }
    const ZvAffineTransform& toWindowTransform() const noexcept { return toWindow_; }

    // ---- Display.
    bool needsDisplay() const noexcept { return needsDisplay_ != 0; }
    ZvRect dirtyRect() const noexcept { return dirtyRect_; }
    ZvView* opaqueAncestor();
    // Focuses the window's context on the rectangle (own coordinates) for drawing this view.
    void lockFocus(const ZvRect& rect);
    void displayIfNeeded();
    void displayIfNeededOpaque();
    void displayRectFromOpaqueAncestor(const ZvRect& rect);
    void setOpaque(bool flag) noexcept { opaque_ = flag ? 1 : 0; }

    // The window's content view setup: window set, mask 18, opaque, frame (0, 0, content
    // size), marked for display, next responder the window. Nothing when either is null.
    static void attachContentView(ZvWindow* window, ZvView* view);
    // Gives the window a fresh plain content view with a zero frame.
    static void createContentView(ZvWindow* window);

    const CLASSINFO* classInfo() const override;
    // Detaches every subview (no superview, window or next responder left) and releases them.
    ~ZvView() override;

protected:
    ZvView();

    // Key-view links are written only by code that owns both views.
    void setNextKeyView(ZvView* view) noexcept { nextKeyView_ = view; }
    void setPreviousKeyView(ZvView* view) noexcept { previousKeyView_ = view; }

private:
    // Window, superview and next responder as addSubview gives them.
    void adoptAsSubview(ZvView* view);
    void postFrameChanged();
    void clearDirtyState() noexcept;
    // Unites the rectangle (own coordinates) into the dirty rectangle and sets needs display.
    void markDirty(const ZvRect& rect) noexcept;
    // The step shared by both display passes: dirty state and needs display after drawing R.
    // displayIfNeededOpaque on every subview that needs display, back to front.
    void displayMarkedSubviews();
    void finishDisplayPass(const ZvRect& drawn, const ZvRect& dirtyVisible, bool childDirty);

    uint8_t flipped_ = 0;
    ZvRect frame_;
    ZvRect bounds_;
    ZvRect visibleRect_;
    ZvAffineTransform frameTransform_;
    ZvAffineTransform boundsTransform_;
    ZvAffineTransform toWindow_;
    ZvAffineTransform fromWindow_;
    ZvView* superview_ = nullptr;          // not retained
    ZvWindow* window_ = nullptr;           // not retained
    ZvView* nextKeyView_ = nullptr;
    ZvView* previousKeyView_ = nullptr;
    ZvRect dirtyRect_;
    uint32_t autoresizingMask_ = 0;
    uint8_t autoresizesSubviews_ = 1;
    uint8_t transformsValid_ = 0;
    uint8_t needsDisplay_ = 0;
    uint8_t opaque_ = 0;
    uint8_t hidden_ = 0;
    uint8_t postsFrameChanged_ = 0;
    uint8_t postsBoundsChanged_ = 0;
    ZvObjectPtr<ZvMutableArray> subviews_;
};

} // namespace Zelvora::Gui
