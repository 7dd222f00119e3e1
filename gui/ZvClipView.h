// ZvClipView: the view that shows part of a larger document view; its bounds origin is the
// document point at its top left. It owns the document, keeps the scroll position inside it,
// follows the document's frame and bounds notifications and repaints what becomes visible.
// Views that scroll a rectangle into view find their nearest clip view by class and ask it to
// scroll. Main thread.
#pragma once

#include "foundation/ZvNotificationObserver.h"
#include "gui/ZvColor.h"
#include "gui/ZvView.h"

namespace Zelvora::Gui {

class ZvClipView : public ZvView, public ZvNotificationObserver
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvClipView", &ZvView::classRecord};

    static ZvClipView* alloc();

    bool acceptsFirstResponder() override;
    bool becomeFirstResponder() override;
    // Integral scrolling on.
    ZvView* initWithFrame(const ZvRect& rect) override;
    // Each: the view's own change, then the scroll position constrained again, then the
    // superview told.
    void setFrame(const ZvRect& rect) override;
    void setFrameSize(ZvSize size) override;
    void setFrameOrigin(ZvPoint point) override;
    // The scroll itself: nothing without a document or when already there.
    void setBoundsOrigin(ZvPoint point) override;
    void setBoundsSize(ZvSize size) override;
    void translateOriginToPoint(ZvPoint point) override;
    void scaleUnitSquareToSize(ZvSize size) override;
    bool isFlipped() const override;
    bool isOpaque() const override { return opaqueFlag_; }
    void drawRect(const ZvRect& rect) override;
    // Scrolls by how far the event lies outside the visible part; true when it moved.
    bool autoscroll(ZvEvent* event) override;
    void handleNotification(ZvNotification* notification) override;

    // Makes the point (in the clip view's coordinates, constrained to the document) its
    // bounds origin.
    virtual void scrollToPoint(ZvPoint point);

    // Per axis: the document's origin when it is no larger than the clip, else held between
    // its origin and its end minus the clip's extent; whole pixels with integral scrolling.
    ZvPoint constrainScrollPoint(ZvPoint point) const;
    // The document's frame, at least as large as the clip's bounds.
    ZvRect documentRect() const;
    // The clip's bounds in the document's coordinates, within the document.
    ZvRect documentVisibleRect();
    // Retained; the old document is released and no longer observed.
    void setDocumentView(ZvView* view);
    ZvView* documentView() const noexcept { return document_.get(); }
    void setBackgroundColor(ZvColor* colour) { background_.assign(colour); }
    void setDrawsBackground(bool flag) noexcept { drawsBackground_ = flag; }
    void setIntegralScrolling(bool flag) noexcept { integralScrolling_ = flag; }
    void setClipOpaque(bool flag) noexcept { opaqueFlag_ = flag; }

    const CLASSINFO* classInfo() const override { return &classRecord; }
    ~ZvClipView() override;

protected:
    ZvClipView() = default;

private:
    void tellSuperview();
    void stopObserving();

    ZvObjectPtr<ZvView> document_;
    ZvObjectPtr<ZvColor> background_;
    bool drawsBackground_ = false;
    bool integralScrolling_ = false;
    bool opaqueFlag_ = false;
};

} // namespace Zelvora::Gui
