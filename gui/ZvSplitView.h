// ZvSplitView: lays its subviews side by side (vertical dividers) or stacked, 6 pixels apart,
// lets the user drag a divider and remembers the first subview's width in the preferences
// under an autosave name. An optional delegate limits the drag and takes over the layout.
// Main thread only.
//
//     ZvObjectPtr<ZvSplitView> split = ZvSplitView::splitViewWithFrame({0, 0, 806, 300});
//     split->addSubview(left); split->addSubview(right);
//     split->setAutosaveName(name);   // restores the stored divider
#pragma once

#include "foundation/ZvString.h"
#include "gui/ZvView.h"

namespace Zelvora::Gui {

class ZvSplitView;

// Limits and layout for a split view; each default is given. Not retained by the view.
class ZvSplitViewDelegate
{
public:
    virtual float constrainMaxCoordinate(ZvSplitView* splitView, float proposedMax, int32_t dividerIndex);
    virtual float constrainMinCoordinate(ZvSplitView* splitView, float proposedMin, int32_t dividerIndex);
    virtual float constrainSplitPosition(ZvSplitView* splitView, float proposedPosition, int32_t dividerIndex);
    // The split view's adjustSubviews.
    virtual void resizeSubviewsWithOldSize(ZvSplitView* splitView, ZvSize oldSize);
    virtual ~ZvSplitViewDelegate() = default;
};

class ZvSplitView : public ZvView
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSplitView", &ZvView::classRecord};

    static ZvSplitView* alloc();
    static ZvObjectPtr<ZvSplitView> splitViewWithFrame(const ZvRect& frame);

    ZvView* initWithFrame(const ZvRect& rect) override;
    // The delegate's layout, or adjustSubviews; then the first subview's width is stored
    // under the autosave name.
    void resizeSubviewsWithOldSize(ZvSize oldSize) override;
    // With a window, the first display lays the subviews out first.
    void displayRect(const ZvRect& rect) override;
    void displayIfNeededInRect(const ZvRect& rect) override;
    // Draws nothing of its own.
    void drawRect(const ZvRect& rect) override;
    // A press on a divider drags it until the button goes up.
    void mouseDown(ZvEvent* event) override;

    virtual float dividerThickness() const;

    void setDelegate(ZvSplitViewDelegate* delegate) noexcept { delegate_ = delegate; }
    ZvSplitViewDelegate* delegate() const noexcept { return delegate_; }
    // Keeps the name; with two subviews or more and a number stored under it, the first
    // subview takes that width (held to 0 .. frame width - divider) and the second the rest,
    // side by side.
    void setAutosaveName(ZvString* name);
    ZvString* autosaveName() const noexcept { return autosaveName_.get(); }
    // Shares the bounds out in proportion to the subviews' current extents.
    void adjustSubviews();
    void setVertical(bool flag) noexcept { vertical_ = flag ? 1 : 0; }
    bool isVertical() const noexcept { return vertical_ != 0; }

    const CLASSINFO* classInfo() const override;

protected:
    ZvSplitView() = default;

private:
    void layOutOnFirstDisplay();
    void storeFirstWidth();
    void dragDivider(int32_t dividerIndex);

    float dividerThickness_ = 6;
    uint8_t vertical_ = 0;
    uint8_t needsFirstLayout_ = 1;
    ZvObjectPtr<ZvString> autosaveName_;
    ZvSplitViewDelegate* delegate_ = nullptr;   // not retained
};

} // namespace Zelvora::Gui
