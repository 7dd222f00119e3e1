// View geometry: frame and bounds, autoresizing, the transforms to and from the window, and
// conversions between views.
#include "gui/ZvView.h"

#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvClipView.h"
#include "gui/ZvWindow.h"

#include <cfloat>
#include <cmath>

namespace Zelvora::Gui {

namespace {

// The string is created on first use and stays in the caller's static slot, which owns it; the
// returned pointer is borrowed.
ZvString* notificationName(ZvObjectPtr<ZvString>& slot, const char16_t* text)
{
    if (!slot)
        slot = ZvString::stringWithWideChars(text);
    return slot.get();
}

// (x, y) -> (x, h - y) for a view of height h.
ZvAffineTransform flipTransform(float height)
{
    // With height 100, y = 30 becomes -30 + 100 = 70; applying it twice gives the point back.
    ZvAffineTransform flip;
    flip.setElements(1, 0, 0, -1, 0, height);
    return flip;
}

// A · B: B applies first, then A.
ZvAffineTransform compose(const ZvAffineTransform& a, const ZvAffineTransform& b)
{
    ZvAffineTransform result = a;
    result.prependTransform(b);
    return result;
}

// A frame 200 wide showing bounds 100 wide gives 2. Zero bounds can't be divided by, so they give
// FLT_MAX, or 1 when the frame is empty too. Infinite bounds give 0.
float scaleFactor(float frameSize, float boundsSize)
{
    if (boundsSize == 0)
        return frameSize != 0 ? FLT_MAX : 1.0f;
    return frameSize / boundsSize;
}

int countBits(uint32_t mask, uint32_t a, uint32_t b, uint32_t c)
{
    return ((mask & a) ? 1 : 0) + ((mask & b) ? 1 : 0) + ((mask & c) ? 1 : 0);
}

} // namespace

ZvString* ZvViewFrameDidChangeNotification()
{
    static ZvObjectPtr<ZvString> name;
    return notificationName(name, u"ZvViewFrameDidChangeNotification");
}

ZvString* ZvViewBoundsDidChangeNotification()
{
    static ZvObjectPtr<ZvString> name;
    return notificationName(name, u"ZvViewBoundsDidChangeNotification");
}

void ZvView::postFrameChanged()
{
    if (!postsFrameChanged_)
        return;
    if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter())
        centre->postNotificationName(ZvViewFrameDidChangeNotification(), this, nullptr);
}

ZvRect ZvView::frame() const { return frame_; }

void ZvView::setFrame(const ZvRect& rect)
{
    const ZvSize oldSize = frame_.size();
    const bool originChanged = rect.x != frame_.x || rect.y != frame_.y;
    // Must run while frame_ still holds the old origin: setFrameOrigin moves frameTransform_ by
    // the difference, so x going from 10 to 25 adds 15.
    if (originChanged)
        setFrameOrigin(rect.origin());
    const bool sizeChanged = rect.width != oldSize.width || rect.height != oldSize.height;
    frame_ = rect;
    bounds_.width = rect.width;
    bounds_.height = rect.height;
    if (!originChanged && !sizeChanged)
        return;
    if (transformsValid_)
        invalidateTransforms();
    resizeSubviewsWithOldSize(oldSize);
    postFrameChanged();
}

void ZvView::setFrameOrigin(ZvPoint point)
{
    if (transformsValid_)
        invalidateTransforms();
    frameTransform_.translate(point.x - frame_.x, point.y - frame_.y);
    frame_.x = point.x;
    frame_.y = point.y;
    postFrameChanged();
}

void ZvView::setFrameSize(ZvSize size)
{
    // The old size is read from bounds_, since subviews lie in bounds coordinates and compare it
    // with the superview's bounds size. It has to be saved before both sizes are overwritten.
    const ZvSize oldSize = bounds_.size();
    if (transformsValid_)
        invalidateTransforms();
    frame_.width = bounds_.width = size.width;
    frame_.height = bounds_.height = size.height;
    if (autoresizesSubviews_)
        resizeSubviewsWithOldSize(oldSize);
    postFrameChanged();
}

void ZvView::setBoundsOrigin(ZvPoint point)
{
    const ZvPoint old = bounds_.origin();
    bounds_.x = point.x;
    bounds_.y = point.y;
    if (transformsValid_)
        invalidateTransforms();
    // The content moves against the origin: going from 0 to 50 shifts it by -50.
    boundsTransform_.translate(old.x - point.x, old.y - point.y);
}

void ZvView::setBoundsSize(ZvSize size)
{
    if (transformsValid_)
        invalidateTransforms();
    bounds_.width = std::max(size.width, 0.0f);
    bounds_.height = std::max(size.height, 0.0f);
    updateScaleFactors();
}

void ZvView::translateOriginToPoint(ZvPoint point)
{
    if (transformsValid_)
        invalidateTransforms();
    boundsTransform_.translate(point.x - frame_.x, point.y - frame_.y);
}

// Larger factors shrink the bounds: with frame and bounds both 200 wide, a factor of 2 leaves
// bounds of 100, and updateScaleFactors derives a scale of 200 / 100 = 2.
void ZvView::scaleUnitSquareToSize(ZvSize size)
{
    const float width = std::max(size.width, 0.0f);
    const float height = std::max(size.height, 0.0f);
    if (transformsValid_)
        invalidateTransforms();
    // A zero factor gives an infinite bounds size, and with it a zero scale.
    bounds_.width = width == 0 ? INFINITY : bounds_.width / width;
    bounds_.height = height == 0 ? INFINITY : bounds_.height / height;
    updateScaleFactors();
    if (postsBoundsChanged_)
        if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter())
            centre->postNotificationName(ZvViewBoundsDidChangeNotification(), this, nullptr);
}

void ZvView::updateScaleFactors()
{
    // Only the diagonal is rewritten, so the translation gathered by the origin setters stays.
    boundsTransform_.m11 = scaleFactor(frame_.width, bounds_.width);
    boundsTransform_.m22 = scaleFactor(frame_.height, bounds_.height);
}

void ZvView::resizeSubviewsWithOldSize(ZvSize oldSize)
{
    if (!autoresizesSubviews_)
        return;
    for (uint32_t i = 0; i < subviewCount(); ++i)
        subviewAtIndex(i)->resizeWithOldSuperviewSize(oldSize);
}

// The change in the superview's size is split evenly among this view's flexible parts. If the
// superview grows from 300 to 360 and the mask holds ZvViewMinXMargin and ZvViewWidthSizable, each
// gets 30: x and width both grow by 30 and the right margin stays.
void ZvView::resizeWithOldSuperviewSize(ZvSize oldSize)
{
    const uint32_t mask = autoresizingMask_;
    if (mask == 0)
        return;
    const ZvSize newSize = superview_ ? superview_->bounds_.size() : ZvSize{};
    ZvRect rect = frame_;
    const int horizontal = countBits(mask, ZvViewMinXMargin, ZvViewWidthSizable, ZvViewMaxXMargin);
    if (horizontal > 0) {
        const float share = (newSize.width - oldSize.width) / horizontal;
        if (mask & ZvViewWidthSizable)
            rect.width += share;
        if (mask & ZvViewMinXMargin)
            rect.x += share;
    }
    const int vertical = countBits(mask, ZvViewMinYMargin, ZvViewHeightSizable, ZvViewMaxYMargin);
    if (vertical > 0) {
        const float share = (newSize.height - oldSize.height) / vertical;
        if (mask & ZvViewHeightSizable)
            rect.height += share;
        // y moves when the margin on the origin's side of the superview is flexible; the flipped
        // flag decides which of the two mask bits that is.
        const bool superFlipped = superview_ && superview_->flipped_;
        if ((superFlipped && (mask & ZvViewMaxYMargin)) || (!superFlipped && (mask & ZvViewMinYMargin)))
            rect.y += share;
    }
    setFrame(rect);
}

// An invalid view ends the walk: in a window, updateTransforms validates the superview before its
// subview, so nothing below an invalid view is still valid.
void ZvView::invalidateTransforms()
{
    if (!transformsValid_)
        return;
    transformsValid_ = 0;
    for (uint32_t i = 0; i < subviewCount(); ++i)
        subviewAtIndex(i)->invalidateTransforms();
}

void ZvView::updateTransforms()
{
    if (transformsValid_)
        return;
    // Set before the work, because convertRectFromView below calls updateTransforms on this view
    // again and would otherwise recurse without end.
    transformsValid_ = 1;
    if (!window_) {
        visibleRect_ = ZvZeroRect;
        toWindow_.setIdentity();
        fromWindow_.setIdentity();
        return;
    }
    // Only a difference in orientation needs a flip: inside a flipped superview, its toWindow_
    // already carries one. A view without a superview goes by its own flag.
    const bool flipHere = superview_ ? flipped_ != superview_->flipped_ : flipped_ != 0;
    ZvAffineTransform base;
    if (superview_) {
        superview_->updateTransforms();
        base = superview_->toWindow_;
    }
    ZvAffineTransform transform = compose(base, frameTransform_);
    if (flipHere)
        transform = compose(transform, flipTransform(frame_.height));
    toWindow_ = compose(transform, boundsTransform_);
    fromWindow_ = toWindow_;
    fromWindow_.invert();
    // Needs both matrices above in place. Starting from the superview's visible part clips against
    // the ancestors in turn, since that rect was clipped the same way.
    if (superview_)
        visibleRect_ = ZvIntersectionOf(bounds_, convertRectFromView(superview_->visibleRect_, superview_));
    else
        visibleRect_ = bounds_;
}

ZvRect ZvView::visibleRect()
{
    updateTransforms();
    return visibleRect_;
}

namespace {
// A null view stands for the window's content view; without a window the result is null and the
// conversions return their input unchanged.
ZvView* resolveView(ZvView* view, ZvWindow* window)
{
    if (view)
        return view;
    return window ? window->contentView() : nullptr;
}
} // namespace

ZvPoint ZvView::convertPointFromView(ZvPoint point, ZvView* view)
{
    ZvView* other = resolveView(view, window_);
    if (!other || other == this)
        return point;
    other->updateTransforms();
    updateTransforms();
    return fromWindow_.transformPoint(other->toWindow_.transformPoint(point));
}

ZvPoint ZvView::convertPointToView(ZvPoint point, ZvView* view)
{
    ZvView* other = resolveView(view, window_);
    if (!other || other == this)
        return point;
    other->updateTransforms();
    updateTransforms();
    return other->fromWindow_.transformPoint(toWindow_.transformPoint(point));
}

ZvRect ZvView::convertRectFromView(const ZvRect& rect, ZvView* view)
{
    ZvView* other = resolveView(view, window_);
    if (!other || other == this)
        return rect;
    other->updateTransforms();
    updateTransforms();
    return ZvAffineTransformRect(rect, other->toWindow_, fromWindow_);
}

ZvRect ZvView::convertRectToView(const ZvRect& rect, ZvView* view)
{
    ZvView* other = resolveView(view, window_);
    if (!other || other == this)
        return rect;
    other->updateTransforms();
    updateTransforms();
    return ZvAffineTransformRect(rect, toWindow_, other->fromWindow_);
}

// Scrolls the nearest enclosing clip view by the smaller of the two possible moves on each axis;
// returns true only if it asked for a scroll.
bool ZvView::scrollRectToVisible(const ZvRect& rect)
{
    ZvView* clip = superview_;
    while (clip && !clip->isKindOfClass(&ZvClipView::classRecord))
        clip = clip->superview_;
    if (!clip)
        return false;
    updateTransforms();
    const ZvRect visible = visibleRect_;
    if (visible.width == 0 && visible.height == 0)
        return false;
    float dx1 = visible.x - rect.x;
    float dx2 = ZvRectGetMaxX(rect) - ZvRectGetMaxX(visible);
    float dy1 = visible.y - rect.y;
    float dy2 = ZvRectGetMaxY(rect) - ZvRectGetMaxY(visible);
    // Two negative distances mean the rect lies inside, two positive that it covers the visible
    // span, and a zero that an edge lines up; none of these scrolls the axis.
    if (dx1 * dx2 >= 0)
        dx1 = dx2 = 0;
    if (dy1 * dy2 >= 0)
        dy1 = dy2 = 0;
    // With 100 to 300 visible and a rect from 320 to 360, dx1 is -220 and dx2 is 60, so the view
    // moves by 60 and shows 160 to 360.
    const float moveX = std::fabs(dx2) > std::fabs(dx1) ? -dx1 : dx2;
    const float moveY = std::fabs(dy2) > std::fabs(dy1) ? -dy1 : dy2;
    const ZvPoint origin{visible.x + moveX, visible.y + moveY};
    if (origin.x == visible.x && origin.y == visible.y)
        return false;
    // The cast holds because the loop above stopped at a ZvClipView. scrollToPoint is given clip
    // coordinates, hence the conversion.
    static_cast<ZvClipView*>(clip)->scrollToPoint(convertPointToView(origin, clip));
    return true;
}

} // namespace Zelvora::Gui
