/*
 * Shows a document view through a clip view that fills the scroll view inside a thin border.
 * tile() does the layout, and the methods that change the size or the content call it afterwards.
 * Scrolling, by page command or to a given point, is passed to the clip view, and the scroll
 * view's own drawing is just the grey ground and the frame line.
 */
#include "gui/ZvScrollView.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvWindow.h"

#include <algorithm>

namespace Zelvora::Gui {

namespace {
constexpr float defaultPageOverlap = 10;
constexpr float borderWidth = 1;
constexpr float frameGrey = 0.851f;
constexpr uint32_t followsSize = ZvViewWidthSizable | ZvViewHeightSizable;
} // namespace

ZvScrollView* ZvScrollView::create() { return new ZvScrollView; }

ZvObjectPtr<ZvScrollView> ZvScrollView::scrollViewWithFrame(const ZvRect& frame)
{
    ZvScrollView* view = create();
    if (!view->initWithFrame(frame)) {
        view->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvScrollView>::adopt(view);
}

ZvView* ZvScrollView::initWithFrame(const ZvRect& rect)
{
    if (!ZvView::initWithFrame(rect))
        return nullptr;
    ZvClipView* clip = ZvClipView::alloc();
    if (!clip->initWithFrame(rect)) {
        clip->release();
        return nullptr;
    }
    auto held = ZvObjectPtr<ZvClipView>::adopt(clip);
    // Adds the clip view to the view tree before held gives up its reference at the end of this
    // method.
    setContentView(held.get());
    verticalPageScroll_ = defaultPageOverlap;
    tile();
    return this;
}

bool ZvScrollView::respondsToCommand(int32_t code)
{
    // Must name the same commands that performCommand handles below.
    if (code == ZvCommandPageDown || code == ZvCommandPageUp)
        return true;
    return ZvView::respondsToCommand(code);
}

void ZvScrollView::performCommand(int32_t code, ZvObject* argument)
{
    // Without a clip view even the page commands go to the base class.
    if ((code != ZvCommandPageDown && code != ZvCommandPageUp) || !contentView_) {
        ZvView::performCommand(code, argument);
        return;
    }
    const ZvRect clip = contentView_->bounds();
    // A page keeps some of the old content in sight: a clip 100 high with the default overlap of
    // 10 moves by 90. A clip shorter than the overlap gives 0 rather than a step backwards.
    float step = std::max(clip.height - verticalPageScroll_, 0.0f);
    if (contentView_->isFlipped())
        step = -step;
    contentView_->scrollToPoint({clip.x, code == ZvCommandPageDown ? clip.y + step : clip.y - step});
}

void ZvScrollView::removeSubview(ZvView* view)
{
    // Cleared before the base class lets the view go, so contentView_ does not point at a view
    // that has left the tree.
    if (view == contentView_)
        contentView_ = nullptr;
    ZvView::removeSubview(view);
}

void ZvScrollView::setFrame(const ZvRect& rect)
{
    ZvView::setFrame(rect);
    tile();
}

void ZvScrollView::setFrameSize(ZvSize size)
{
    ZvView::setFrameSize(size);
    tile();
}

void ZvScrollView::resizeSubviewsWithOldSize(ZvSize oldSize)
{
    ZvView::resizeSubviewsWithOldSize(oldSize);
    tile();
}

void ZvScrollView::drawRect(const ZvRect& rect)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    context->setColor(ZvColor::colorWithCalibratedRed(frameGrey, frameGrey, frameGrey, 1).get());
    context->fillRect(rect);
    context->setColor(ZvColor::colorWithCalibratedWhite(0.5f, 1).get());
    context->strokeRect(bounds());
}

void ZvScrollView::setContentView(ZvClipView* view)
{
    // Setting the current view again must stop here, or it would be taken out of the tree below.
    if (view == contentView_)
        return;
    // Keeps the new view alive while the old one is removed.
    ZvObjectPtr<ZvView> hold(view);
    if (contentView_)
        contentView_->removeFromSuperview();
    contentView_ = view;
    if (view) {
        addSubview(view);
        if (ZvView* document = view->documentView())
            view->setDocumentView(document);
        view->setAutoresizingMask(followsSize);
    }
    tile();
}

void ZvScrollView::setDocumentView(ZvView* view)
{
    if (contentView_)
        contentView_->setDocumentView(view);
    tile();
}

void ZvScrollView::tile()
{
    if (contentView_) {
        // Leaves the border strip free for drawRect: bounds of 100 by 50 give the clip view 98 by
        // 48 at 1,1.
        ZvRect inside = bounds();
        ZvRectInset(inside, borderWidth, borderWidth);
        contentView_->setFrame(inside);
    }
    setNeedsDisplay(true);
}

void ZvScrollView::scrollClipViewToPoint(ZvPoint point)
{
    if (contentView_)
        contentView_->scrollToPoint(point);
}

} // namespace Zelvora::Gui
