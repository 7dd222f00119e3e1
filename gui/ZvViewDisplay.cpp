// View display: the dirty state, its propagation to the opaque ancestor and the window, and
// the passes that draw dirty areas.
#include "gui/ZvView.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvWindow.h"

namespace Zelvora::Gui {

void ZvView::clearDirtyState() noexcept
{
    dirtyRect_ = ZvZeroRect;
    needsDisplay_ = 0;
}

// Used inside a display pass, where the parent visits this view next: it neither clips to the
// bounds nor tells ancestors or the window.
void ZvView::markDirty(const ZvRect& rect) noexcept
{
    needsDisplay_ = 1;
    ZvRectUnion(dirtyRect_, rect);
}

// Answers the root of the tree when no view on the way up is opaque.
ZvView* ZvView::opaqueAncestor()
{
    ZvView* view = this;
    while (!view->isOpaque() && view->superview_)
        view = view->superview_;
    return view;
}

void ZvView::setNeedsDisplay(bool flag)
{
    if (flag)
        setNeedsDisplayInRect(bounds_);
    else
        clearDirtyState();
}

void ZvView::setNeedsDisplayInRect(const ZvRect& rect)
{
    if (!window_)
        return;
    // With bounds {0, 0, 100, 50}, the rectangle {90, 40, 20, 20} adds {90, 40, 10, 10}. An area
    // already covered leaves the union unchanged and is not reported again.
    ZvRect dirty = ZvIntersectionOf(rect, bounds_);
    ZvRectUnion(dirty, dirtyRect_);
    if (!ZvRectEqualToRect(dirty, dirtyRect_)) {
        dirtyRect_ = dirty;
        needsDisplay_ = 1;
        // What lies behind a view that is not opaque must be drawn again too, so the mark goes to
        // the ancestor that covers it. There opaqueAncestor answers the view itself and the window
        // is told.
        ZvView* opaque = opaqueAncestor();
        if (opaque == this)
            window_->setViewNeedsDisplay(this);
        else
            opaque->setNeedsDisplayInRect(opaque->convertRectFromView(dirty, this));
    }
    // These flags lead a display pass down to this view. They are set even when the rectangle did
    // not grow, since a pass may have cleared an ancestor's flag while a hidden view kept its own
    // mark.
    for (ZvView* ancestor = superview_; ancestor; ancestor = ancestor->superview_)
        ancestor->needsDisplay_ = 1;
}

void ZvView::lockFocus(const ZvRect& rect)
{
    if (!window_)
        return;
    window_->lockFocusInRect(convertRectToView(rect, nullptr), false);
    updateTransforms();
    if (ZvGraphics* context = ZvGraphics::currentContext()) {
        context->concatTransform(toWindow_);
        // Runs under the view's transform but before the clip, so it is not confined to the
        // rectangle.
        viewWillDraw();
        context->clipToRect(rect);
    } else {
        viewWillDraw();
    }
}

void ZvView::finishDisplayPass(const ZvRect& drawn, const ZvRect& dirtyVisible, bool childDirty)
{
    // The union equals drawn only when drawn covers the visible dirt. Dirt {0, 0, 10, 10} is
    // settled by drawn {0, 0, 50, 50} but not by {0, 0, 5, 10}, where dirtyRect_ stays for a later
    // pass.
    if (ZvRectEqualToRect(ZvUnionOf(dirtyVisible, drawn), drawn)) {
        dirtyRect_ = ZvZeroRect;
        needsDisplay_ = childDirty ? 1 : 0;
    }
    if (needsDisplay_ && ZvRectEqualToRect(drawn, ZvUnionOf(visibleRect_, drawn)))
        needsDisplay_ = 0;
}

void ZvView::displayIfNeededInRect(const ZvRect& rect)
{
    if (!window_ || isHiddenOrHasHiddenAncestor() || needsDisplay_ != 1)
        return;
    ZvWindow* window = window_;
    ZvObjectPtr<ZvWindow> holdWindow(window);
    // Paired with enableFlushWindow at the end, so no return may be put between them.
    window->disableFlushWindow();
    updateTransforms();
    const ZvRect drawnArea = ZvIntersectionOf(rect, visibleRect_);
    const ZvRect dirtyArea = ZvIntersectionOf(drawnArea, dirtyRect_);
    const ZvRect dirtyVisible = ZvIntersectionOf(visibleRect_, dirtyRect_);
    bool childDirty = false;
    if (!ZvRectIsEmpty(dirtyArea)) {
        lockFocus(dirtyArea);
        drawRect(dirtyArea);
        window->unlockFocus();
    }
    // True when the requested area was dirty throughout. A subview's overlap is then the same for
    // both areas, and the converted rectangle can be reused.
    const bool wholeDirtyDrawn = ZvRectEqualToRect(drawnArea, dirtyArea);
    for (uint32_t i = 0; i < subviewCount(); ++i) {
        ZvView* subview = subviewAtIndex(i);
        // drawRect has just painted over this part of the subview, so it must be drawn again even
        // if it was clean.
        const ZvRect overlap = ZvIntersectionOf(dirtyArea, subview->frame_);
        bool marked = false;
        ZvRect converted;
        if (!ZvRectIsEmpty(overlap)) {
            converted = subview->convertRectFromView(overlap, this);
            subview->markDirty(converted);
            marked = true;
        }
        if (!subview->needsDisplay_)
            continue;
        // A subview with marks of its own gets its whole share of the requested area, not just the
        // overlap with this view's dirt.
        const ZvRect passed = marked && wholeDirtyDrawn
                                  ? converted
                                  : subview->convertRectFromView(ZvIntersectionOf(drawnArea, subview->frame_), this);
        subview->displayIfNeededInRect(passed);
        if (subview->needsDisplay_)
            childDirty = true;
    }
    finishDisplayPass(drawnArea, dirtyVisible, childDirty);
    window->enableFlushWindow();
    window->flushWindowIfNeeded();
}

void ZvView::displayRect(const ZvRect& rect)
{
    if (!window_ || isHiddenOrHasHiddenAncestor())
        return;
    ZvWindow* window = window_;
    ZvObjectPtr<ZvWindow> holdWindow(window);
    window->disableFlushWindow();
    updateTransforms();
    const ZvRect drawnArea = ZvIntersectionOf(rect, visibleRect_);
    const ZvRect dirtyVisible = ZvIntersectionOf(dirtyRect_, visibleRect_);
    bool childDirty = false;
    const bool drawing = !ZvRectIsEmpty(drawnArea);
    if (drawing) {
        lockFocus(drawnArea);
        drawRect(drawnArea);
    }
    for (uint32_t i = 0; i < subviewCount(); ++i) {
        ZvView* subview = subviewAtIndex(i);
        const ZvRect overlap = ZvIntersectionOf(drawnArea, subview->frame_);
        const ZvRect converted = subview->convertRectFromView(overlap, this);
        if (!ZvRectIsEmpty(overlap))
            subview->markDirty(converted);
        if (!subview->needsDisplay_)
            continue;
        subview->displayIfNeededInRect(converted);
        if (subview->needsDisplay_)
            childDirty = true;
    }
    // The focus is held until the subviews are drawn, and released under the condition that locked
    // it.
    if (drawing)
        window->unlockFocus();
    finishDisplayPass(drawnArea, dirtyVisible, childDirty);
    window->enableFlushWindow();
    window->flushWindowIfNeeded();
}

void ZvView::displayIfNeeded()
{
    if (needsDisplay_ != 1)
        return;
    if (isOpaque()) {
        displayIfNeededOpaque();
        return;
    }
    ZvView* opaque = opaqueAncestor();
    updateTransforms();
    // The opaque ancestor draws what shows through this view, then works back down to it.
    const ZvRect area = opaque->convertRectFromView(ZvIntersectionOf(visibleRect_, dirtyRect_), this);
    if (!ZvRectIsEmpty(area))
        opaque->displayIfNeededInRect(area);
    if (needsDisplay_ == 1) {
        displayMarkedSubviews();
        needsDisplay_ = 0;
    }
}

void ZvView::displayMarkedSubviews()
{
    for (uint32_t i = 0; i < subviewCount(); ++i)
        if (subviewAtIndex(i)->needsDisplay_)
            subviewAtIndex(i)->displayIfNeededOpaque();
}

void ZvView::displayIfNeededOpaque()
{
    // A hidden subtree is not visited, so its marks wait for it to be shown.
    if (needsDisplay_ != 1 || isHiddenOrHasHiddenAncestor())
        return;
    updateTransforms();
    const ZvRect area = ZvIntersectionOf(dirtyRect_, visibleRect_);
    if (!ZvRectIsEmpty(area))
        displayIfNeededInRect(area);
    // Still set when the pass left marks behind, or when only subviews are marked and this view's
    // own dirty area is empty.
    if (needsDisplay_ == 1)
        displayMarkedSubviews();
    needsDisplay_ = 0;
}

void ZvView::displayRectFromOpaqueAncestor(const ZvRect& rect)
{
    if (isOpaque()) {
        displayRect(rect);
        return;
    }
    ZvView* opaque = opaqueAncestor();
    opaque->displayRect(opaque->convertRectFromView(rect, this));
}

} // namespace Zelvora::Gui
