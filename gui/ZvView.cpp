// The view tree: construction, adding and removing subviews, hit testing and key views.
#include "gui/ZvView.h"

#include "gui/ZvWindow.h"

#include <algorithm>
#include <vector>

namespace Zelvora::Gui {

namespace {
constexpr uint32_t subviewCapacity = 10;
constexpr uint32_t notFound = 0x7FFFFFFF;
} // namespace

ZvView::ZvView() = default;

ZvView::~ZvView()
{
    // Subviews that outlive this view (held elsewhere) must not point back at it.
    if (subviews_) {
        for (uint32_t i = 0; i < subviews_->count(); ++i) {
            auto* view = static_cast<ZvView*>(subviews_->objectAtIndex(i));
            // setWindow walks down the subtree, so deeper views lose the window as well.
            view->setWindow(nullptr);
            view->setSuperview(nullptr);
            view->setNextResponder(nullptr);
        }
    }
    superview_ = nullptr;
    window_ = nullptr;
    subviews_.reset();
}

ZvView* ZvView::alloc() { return ZvNew("ZvView::alloc", [] { return new ZvView; }); }

ZvObjectPtr<ZvView> ZvView::viewWithFrame(const ZvRect& rect)
{
    return ZvObjectPtr<ZvView>::adopt(alloc()->initWithFrame(rect));
}

ZvView* ZvView::init() { return initWithFrame(ZvZeroRect); }

ZvView* ZvView::initWithFrame(const ZvRect& rect)
{
    frame_ = rect;
    if (frame_.width < 0)
        frame_.width = 0;
    if (frame_.height < 0)
        frame_.height = 0;
    bounds_ = {0, 0, frame_.width, frame_.height};
    frameTransform_.translate(frame_.x, frame_.y);
    subviews_ = ZvMutableArray::arrayWithCapacity(subviewCapacity);
    needsDisplay_ = 1;
    transformsValid_ = 0;
    opaque_ = 0;
    // The virtual isFlipped is asked here and not in the constructor, where a subclass's override
    // would not be reached yet. The answer is kept, so mouseInRect does not notice a later change.
    flipped_ = isFlipped() ? 1 : 0;
    return this;
}

void ZvView::didAddSubview(ZvView*) {}
void ZvView::viewDidMoveToWindow() {}
void ZvView::viewDidMoveToSuperview() {}
void ZvView::willRemoveSubview(ZvView*) {}
void ZvView::setSuperview(ZvView* view) { superview_ = view; }

void ZvView::setWindow(ZvWindow* window)
{
    // Cached transforms lead to the old window's coordinates, so they are dropped before the
    // pointer changes.
    if (transformsValid_)
        invalidateTransforms();
    window_ = window;
    for (uint32_t i = 0; i < subviewCount(); ++i)
        subviewAtIndex(i)->setWindow(window);
}

uint32_t ZvView::subviewCount() const noexcept { return subviews_ ? subviews_->count() : 0; }

// Needs an index below subviewCount(), which also rules out a view whose array does not exist yet.
ZvView* ZvView::subviewAtIndex(uint32_t index) const noexcept
{
    return static_cast<ZvView*>(subviews_->objectAtIndex(index));
}

// The walk starts at the receiver, so a view counts as its own descendant. removeSubview relies on
// this to accept direct children.
bool ZvView::isDescendantOf(const ZvView* view) const noexcept
{
    for (const ZvView* ancestor = this; ancestor; ancestor = ancestor->superview_)
        if (ancestor == view)
            return true;
    return false;
}

bool ZvView::isHiddenOrHasHiddenAncestor() const noexcept
{
    for (const ZvView* view = this; view; view = view->superview_)
        if (view->hidden_)
            return true;
    return false;
}

// Sets only the plain links. The caller must also put the view into subviews_, which holds the
// reference.
void ZvView::adoptAsSubview(ZvView* view)
{
    view->setWindow(window_);
    view->setSuperview(this);
    view->setNextResponder(this);
}

void ZvView::addSubview(ZvView* view)
{
    // Taking in an ancestor would close a cycle, and walks up the superviews, such as
    // isDescendantOf, would not end.
    if (!view || view == this || isDescendantOf(view) || !subviews_)
        return;
    // The old parent's array may hold the last reference, so without this the removal could free
    // the view.
    ZvObjectPtr<ZvView> hold(view);
    // This also runs when the view is already a subview here, which moves it to the front: with
    // [A, B, C], adding A again gives [B, C, A]. A moved view gets its two viewDidMove calls
    // twice, first with no superview and window, then with the new ones.
    view->removeFromSuperviewWithoutNeedingDisplay();
    view->invalidateTransforms();
    adoptAsSubview(view);
    subviews_->addObject(view);
    view->viewDidMoveToSuperview();
    view->viewDidMoveToWindow();
    didAddSubview(view);
}

void ZvView::removeSubview(ZvView* view)
{
    if (!view || !view->superview_ || !view->superview_->isDescendantOf(this))
        return;
    ZvView* parent = view->superview_;
    willRemoveSubview(view);
    // The window is told while the subtree is still linked to it; setWindow(nullptr) below cuts
    // that link.
    if (view->window_)
        view->window_->forgetViewsWithin(view);
    view->superview_ = nullptr;
    view->setWindow(nullptr);
    view->setSuperview(nullptr);
    view->setNextResponder(nullptr);
    // Keeps the view alive through the hooks below when the parent's array held the last
    // reference.
    ZvObjectPtr<ZvView> hold(view);
    // The view sits in its own parent's array; for a deeper descendant that is not the receiver.
    if (parent->subviews_)
        parent->subviews_->removeObject(view);
    view->setNeedsDisplay(false);
    view->viewDidMoveToSuperview();
    view->viewDidMoveToWindow();
}

void ZvView::removeFromSuperview()
{
    if (!superview_)
        return;
    ZvView* parent = superview_;
    // The mark must come first, since it needs frame_ and removeSubview may free this view.
    // Nothing may touch members after that call.
    parent->setNeedsDisplayInRect(frame_);
    parent->removeSubview(this);
}

void ZvView::removeFromSuperviewWithoutNeedingDisplay()
{
    if (superview_)
        superview_->removeSubview(this);
}

// With no old view the new one is added in front, with no new view the old one is removed; an old
// view that is not a direct subview changes nothing. Unlike addSubview, this marks the affected
// area for display.
void ZvView::replaceSubview(ZvView* oldView, ZvView* newView)
{
    if (oldView == newView || !subviews_)
        return;
    if (!oldView) {
        if (!newView)
            return;
        ZvObjectPtr<ZvView> hold(newView);
        newView->removeFromSuperview();
        newView->invalidateTransforms();
        adoptAsSubview(newView);
        subviews_->addObject(newView);
        newView->setNeedsDisplay(true);
        newView->viewDidMoveToSuperview();
        newView->viewDidMoveToWindow();
        didAddSubview(newView);
        return;
    }
    const uint32_t index = subviews_->indexOfObjectIdenticalTo(oldView);
    if (index == notFound)
        return;
    if (!newView) {
        oldView->removeFromSuperview();
        return;
    }
    ZvObjectPtr<ZvView> hold(newView);
    newView->removeFromSuperview();
    newView->invalidateTransforms();
    // Removing the new view from this same parent may have moved the old one down.
    const uint32_t place = subviews_->indexOfObjectIdenticalTo(oldView);
    oldView->removeFromSuperview();
    adoptAsSubview(newView);
    // With [A, B, C] and C replaced by A, taking A out leaves C at 1; C then goes and A is
    // inserted at 1, giving [B, A]. The first index, 2, would lie past the end.
    subviews_->insertObjectAtIndex(newView, std::min(place == notFound ? index : place, subviews_->count()));
    newView->setNeedsDisplay(true);
    newView->viewDidMoveToSuperview();
    newView->viewDidMoveToWindow();
    didAddSubview(newView);
}

bool ZvView::isFlipped() const { return false; }
bool ZvView::isOpaque() const { return opaque_ != 0; }
// Only sets the flag and marks nothing for display.
void ZvView::setHidden(bool flag) { hidden_ = flag ? 1 : 0; }
void ZvView::drawRect(const ZvRect&) {}
void ZvView::viewWillDraw() {}
bool ZvView::wantsEvent(ZvObject*) { return false; }
void ZvView::reflectScrolledClipView(ZvView*) {}
bool ZvView::canBecomeKeyView() { return false; }
bool ZvView::isEditable() { return false; }

bool ZvView::autoscroll(ZvEvent* event) { return superview_ ? superview_->autoscroll(event) : false; }

bool ZvView::mouseInRect(ZvPoint point, const ZvRect& rect) { return ZvMouseInRect(point, rect, flipped_ != 0); }

ZvView* ZvView::hitTest(ZvPoint point)
{
    // A hidden subtree is not drawn, so nothing in it can be hit.
    if (hidden_ || !mouseInRect(point, frame_))
        return nullptr;
    const ZvPoint local = convertPointFromView(point, superview_);
    for (uint32_t i = 0; i < subviewCount(); ++i) {
        ZvView* hit = subviewAtIndex(i)->hitTest(local);
        if (hit && !hit->isHidden())
            return hit;
    }
    return this;
}

namespace {

// Follows one kind of key-view link from `start` to the first view that can become key view;
// the start itself when the links lead back to it; null at a missing link or a loop that does
// not pass the start.
template <class Link>
ZvView* walkKeyViews(const ZvView* start, Link next)
{
    std::vector<const ZvView*> seen;
    for (ZvView* view = next(start); view; view = next(view)) {
        if (view == start || view->canBecomeKeyView())
            return view;
        // Links that run from S to A to B and back to A meet A a second time without passing S;
        // without this check the walk would not end.
        if (std::find(seen.begin(), seen.end(), view) != seen.end())
            return nullptr;
        seen.push_back(view);
    }
    return nullptr;
}

} // namespace

ZvView* ZvView::nextValidKeyView() const
{
    return walkKeyViews(this, [](const ZvView* view) { return view->nextKeyView(); });
}

ZvView* ZvView::previousValidKeyView() const
{
    return walkKeyViews(this, [](const ZvView* view) { return view->previousKeyView(); });
}

void ZvView::attachContentView(ZvWindow* window, ZvView* view)
{
    if (!window || !view)
        return;
    view->setWindow(window);
    view->setAutoresizingMask(ZvViewWidthSizable | ZvViewHeightSizable);
    view->opaque_ = 1;
    const ZvSize size = window->contentSize();
    view->setFrame({0, 0, size.width, size.height});
    // Has to follow setWindow, as a view without a window ignores the mark.
    view->setNeedsDisplay(true);
    view->setNextResponder(window);
}

void ZvView::createContentView(ZvWindow* window)
{
    if (!window)
        return;
    ZvObjectPtr<ZvView> view = viewWithFrame(ZvZeroRect);
    window->setContentView(view.get());
}

const CLASSINFO* ZvView::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
