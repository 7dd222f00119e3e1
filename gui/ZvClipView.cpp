/*
 * Shows part of a document view by moving its own bounds origin, which is the scroll position.
 * Scroll requests, frame changes and autoscrolling pass through one constraint that limits the
 * origin to the document, and then through setBoundsOrigin, which redraws and tells the superview.
 * The view also observes the document's frame and bounds notifications, so a change there corrects
 * the position and reaches the superview too. The observers are tied to the current document and
 * must be removed while it is still held.
 */
#include "gui/ZvClipView.h"

#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvGraphics.h"

#include <cmath>

namespace Zelvora::Gui {

namespace {

// One axis of the scroll constraint.
float constrainAxis(float wanted, float clipOrigin, float clipExtent, float documentOrigin, float documentExtent,
                    bool integral)
{
    // For a clip 100 long over a document from 0 to 250, a wish of -10 gives 0 and 200 gives 150.
    // A clip at least as long as the document stays at the document's origin.
    float coordinate = wanted;
    if (clipExtent >= documentExtent)
        coordinate = documentOrigin;
    else if (wanted < documentOrigin)
        coordinate = documentOrigin;
    else if (wanted + clipExtent >= documentOrigin + documentExtent)
        coordinate = documentOrigin + documentExtent - clipExtent;
    // Rounds the distance moved, not the coordinate, so the origin keeps its fraction: from 0.5, a
    // wish of 10.2 is a move of 9.7, cut to 9, and gives 9.5.
    if (integral)
        coordinate = std::floor(coordinate - clipOrigin) + clipOrigin;
    return coordinate;
}

} // namespace

ZvClipView* ZvClipView::alloc() { return ZvNew("ZvClipView::alloc", [] { return new ZvClipView; }); }

// Runs while document_ is still alive, since the observers are registered for that object.
ZvClipView::~ZvClipView() { stopObserving(); }

void ZvClipView::stopObserving()
{
    if (!document_)
        return;
    ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter();
    centre->removeObserver(this, ZvViewFrameDidChangeNotification(), document_.get());
    centre->removeObserver(this, ZvViewBoundsDidChangeNotification(), document_.get());
}

bool ZvClipView::acceptsFirstResponder() { return document_ && document_->acceptsFirstResponder(); }
bool ZvClipView::becomeFirstResponder() { return document_ != nullptr; }

ZvView* ZvClipView::initWithFrame(const ZvRect& rect)
{
    if (!ZvView::initWithFrame(rect))
        return nullptr;
    integralScrolling_ = true;
    return this;
}

void ZvClipView::tellSuperview()
{
    if (superview())
        superview()->reflectScrolledClipView(this);
}

void ZvClipView::setFrame(const ZvRect& rect)
{
    // The base goes first, because the constraint reads the new bounds. If a clip of 100 at 150
    // over a document of 250 grows to 200, the origin moves back to 50.
    ZvView::setFrame(rect);
    setBoundsOrigin(constrainScrollPoint(bounds().origin()));
    // Needed even after the line above, which returns early when the origin did not move although
    // the size may have changed.
    tellSuperview();
}

void ZvClipView::setFrameSize(ZvSize size)
{
    ZvView::setFrameSize(size);
    setBoundsOrigin(constrainScrollPoint(bounds().origin()));
    tellSuperview();
}

void ZvClipView::setFrameOrigin(ZvPoint point)
{
    ZvView::setFrameOrigin(point);
    setBoundsOrigin(constrainScrollPoint(bounds().origin()));
    tellSuperview();
}

// Takes the point as it is; callers that need it kept within the document pass it through
// constrainScrollPoint first. Without a document it does nothing.
void ZvClipView::setBoundsOrigin(ZvPoint point)
{
    if (!document_ || ZvPointEqualToPoint(point, bounds().origin()))
        return;
    ZvView::setBoundsOrigin(point);
    // Must follow the base call, since the visible rect is worked out from the new origin.
    document_->setNeedsDisplayInRect(documentVisibleRect());
    tellSuperview();
}

// This and the next two change the bounds without constraining the origin again; they only inform
// the superview.
void ZvClipView::setBoundsSize(ZvSize size)
{
    ZvView::setBoundsSize(size);
    tellSuperview();
}

void ZvClipView::translateOriginToPoint(ZvPoint point)
{
    ZvView::translateOriginToPoint(point);
    tellSuperview();
}

void ZvClipView::scaleUnitSquareToSize(ZvSize size)
{
    ZvView::scaleUnitSquareToSize(size);
    tellSuperview();
}

// Follows the document, so both views count their y axis in the same direction.
bool ZvClipView::isFlipped() const { return document_ && document_->isFlipped(); }

void ZvClipView::drawRect(const ZvRect& rect)
{
    if (!drawsBackground_)
        return;
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    // The saved state keeps the colour and the antialias setting from leaking into later drawing.
    context->saveGraphicsState();
    context->setShouldAntialias(false);
    context->setColor(background_.get());
    context->fillRect(rect);
    context->restoreGraphicsState();
}

void ZvClipView::scrollToPoint(ZvPoint point) { setBoundsOrigin(constrainScrollPoint(point)); }

ZvPoint ZvClipView::constrainScrollPoint(ZvPoint point) const
{
    const ZvRect clip = bounds();
    if (!document_)
        return clip.origin();
    const ZvRect document = document_->frame();
    return {constrainAxis(point.x, clip.x, clip.width, document.x, document.width, integralScrolling_),
            constrainAxis(point.y, clip.y, clip.height, document.y, document.height, integralScrolling_)};
}

// Never smaller than the clip: a document of 50 by 300 in a clip of 100 by 200 gives 100 by 300.
ZvRect ZvClipView::documentRect() const
{
    const ZvRect clip = bounds();
    if (!document_)
        return clip;
    ZvRect document = document_->frame();
    document.width = std::max(document.width, clip.width);
    document.height = std::max(document.height, clip.height);
    return document;
}

ZvRect ZvClipView::documentVisibleRect()
{
    if (!document_)
        return ZvZeroRect;
    // In the document's own coordinates, and cut to its bounds, so empty space beside a small
    // document is left out.
    return ZvIntersectionOf(convertRectToView(bounds(), document_.get()), document_->bounds());
}

void ZvClipView::setDocumentView(ZvView* view)
{
    if (view == document_.get())
        return;
    if (document_) {
        // Has to come before document_ is cleared, because stopObserving uses it to name the
        // sender.
        stopObserving();
        document_->removeFromSuperview();
        document_ = nullptr;
    }
    document_.assign(view);
    setNeedsDisplay(true);
    if (view) {
        addSubview(view);
        // Works only because document_ is already set. It starts the scroll position at the new
        // document's origin.
        setBoundsOrigin(view->frame().origin());
        view->setPostsFrameChangedNotifications(true);
        view->setPostsBoundsChangedNotifications(true);
        ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter();
        centre->addObserver(this, ZvViewFrameDidChangeNotification(), view);
        centre->addObserver(this, ZvViewBoundsDidChangeNotification(), view);
    }
    tellSuperview();
}

bool ZvClipView::autoscroll(ZvEvent* event)
{
    if (!event || !document_)
        return false;
    const ZvPoint at = document_->convertPointFromView(event->locationInWindow(), nullptr);
    const ZvRect visible = documentVisibleRect();
    // How far the pointer is past an edge: for a visible range of 0 to 100, 130 gives 30, -5 gives
    // -5 and 60 gives 0.
    auto beyond = [](float value, float start, float end) {
        if (value < start)
            return value - start;
        return value > end ? value - end : 0.0f;
    };
    const ZvPoint origin = bounds().origin();
    const ZvPoint wanted = constrainScrollPoint({origin.x + beyond(at.x, visible.x, ZvRectGetMaxX(visible)),
                                                 origin.y + beyond(at.y, visible.y, ZvRectGetMaxY(visible))});
    // False when the pointer is inside or the document cannot scroll further that way, so a caller
    // can tell that nothing moved.
    if (ZvPointEqualToPoint(wanted, origin))
        return false;
    setBoundsOrigin(wanted);
    return true;
}

void ZvClipView::handleNotification(ZvNotification* notification)
{
    if (!notification || !document_)
        return;
    if (notification->name()->isEqualToString(ZvViewFrameDidChangeNotification())) {
        setBoundsOrigin(constrainScrollPoint(bounds().origin()));
        const ZvRect document = document_->frame();
        if (!ZvRectContainsRect(document, bounds())) {
            // Switched off around the resize, which would otherwise post the same notification and
            // call this method again from within itself.
            document_->setPostsFrameChangedNotifications(false);
            document_->setFrameSize({document.width, bounds().height});
            document_->setPostsFrameChangedNotifications(true);
            setNeedsDisplay(true);
        }
        tellSuperview();
    } else if (notification->name()->isEqualToString(ZvViewBoundsDidChangeNotification())) {
        tellSuperview();
    }
}

} // namespace Zelvora::Gui
