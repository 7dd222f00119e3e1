// ZvScrollView: shows part of a larger document view through a ZvClipView tiled inside a
// one-pixel grey border, and answers the page-down and page-up commands. It draws no scrollers:
// its owner scrolls it (the zoomed waveform's panel), or the page keys and autoscrolling do.
// Owns its clip view through its subviews; main thread only.
//
//     ZvObjectPtr<ZvScrollView> scroller = ZvScrollView::scrollViewWithFrame({0, 0, 600, 120});
//     scroller->setDocumentView(waveform.get());
//     scroller->scrollClipViewToPoint({playPosition, 0});
#pragma once

#include "gui/ZvActionTarget.h"
#include "gui/ZvClipView.h"
#include "gui/ZvView.h"

namespace Zelvora::Gui {

class ZvScrollView : public ZvView, public ZvActionTarget
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvScrollView", &ZvView::classRecord};

    static ZvScrollView* create();
    // A scroll view after initWithFrame.
    static ZvObjectPtr<ZvScrollView> scrollViewWithFrame(const ZvRect& frame);

    // True for page down and page up.
    bool respondsToCommand(int32_t code) override;
    // Page down / up scroll by the clip's height less the page overlap; others go up the chain.
    void performCommand(int32_t code, ZvObject* argument) override;
    // A clip view of the same frame as content view, page overlap 10, tiled.
    ZvView* initWithFrame(const ZvRect& rect) override;
    void removeSubview(ZvView* view) override;
    void setFrame(const ZvRect& rect) override;
    void setFrameSize(ZvSize size) override;
    void resizeSubviewsWithOldSize(ZvSize oldSize) override;
    bool isOpaque() const override { return true; }
    void drawRect(const ZvRect& rect) override;
    // No scrollers to update.
    void reflectScrolledClipView(ZvView*) override {}
    // Scroller actions; there are no scrollers.
    bool performAction(int32_t, ZvObject*) override { return false; }

    void setContentView(ZvClipView* view);
    ZvClipView* contentView() const noexcept { return contentView_; }
    void setDocumentView(ZvView* view);
    ZvView* documentView() const noexcept { return contentView_ ? contentView_->documentView() : nullptr; }
    // The clip view fills the bounds inset by 1.
    void tile();
    void scrollClipViewToPoint(ZvPoint point);
    void setVerticalPageScroll(float overlap) noexcept { verticalPageScroll_ = overlap; }
    float verticalPageScroll() const noexcept { return verticalPageScroll_; }

    const CLASSINFO* classInfo() const override { return &classRecord; }

protected:
    ZvScrollView() = default;

private:
    ZvClipView* contentView_ = nullptr;   // held through the subview list
    float verticalPageScroll_ = 0;
};

} // namespace Zelvora::Gui
