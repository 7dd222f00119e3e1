/*
 * Lays subviews out along one axis with a divider gap between neighbours, lets the user drag a
 * gap, and keeps the first subview's width in the preferences under the autosave name. Sizes live
 * in the subviews' own frames: adjustSubviews rescales what it finds there, and dragDivider
 * rewrites the two frames beside the gap. A delegate can take over resizing and narrow or move a
 * drag. The first display in a window triggers one layout, and both resizing and a finished drag
 * end by storing the width.
 */
#include "gui/ZvSplitView.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvWindow.h"

#include <algorithm>

namespace Zelvora::Gui {

namespace {

constexpr float splitDividerThickness = 6;
constexpr uint32_t splitTrackingMask = 0x4083;

ZvObjectPtr<ZvPreferences> programPreferences()
{
    return ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
}

// Leading edge and extent along the split axis.
float leadingEdge(const ZvRect& rect, bool vertical) { return vertical ? rect.x : rect.y; }
float extent(const ZvRect& rect, bool vertical) { return vertical ? rect.width : rect.height; }

} // namespace

float ZvSplitViewDelegate::constrainMaxCoordinate(ZvSplitView*, float proposedMax, int32_t) { return proposedMax; }
float ZvSplitViewDelegate::constrainMinCoordinate(ZvSplitView*, float proposedMin, int32_t) { return proposedMin; }
float ZvSplitViewDelegate::constrainSplitPosition(ZvSplitView*, float proposedPosition, int32_t)
{
    return proposedPosition;
}
void ZvSplitViewDelegate::resizeSubviewsWithOldSize(ZvSplitView* splitView, ZvSize)
{
    // Calls adjustSubviews directly, because the view's resizeSubviewsWithOldSize would come
    // straight back to this delegate and recurse.
    if (splitView)
        splitView->adjustSubviews();
}

ZvSplitView* ZvSplitView::alloc() { return ZvNew("ZvSplitView::alloc", [] { return new ZvSplitView; }); }

ZvObjectPtr<ZvSplitView> ZvSplitView::splitViewWithFrame(const ZvRect& frame)
{
    auto view = ZvObjectPtr<ZvSplitView>::adopt(alloc());
    if (!view->initWithFrame(frame))
        return {};
    return view;
}

ZvView* ZvSplitView::initWithFrame(const ZvRect& rect)
{
    if (!ZvView::initWithFrame(rect))
        return nullptr;
    dividerThickness_ = dividerThickness();
    vertical_ = 0;
    needsFirstLayout_ = 1;
    return this;
}

float ZvSplitView::dividerThickness() const { return splitDividerThickness; }

// Scales the subviews in proportion to their present extents. With an available length of 206 and
// two subviews of 30 and 70, 200 remains after the divider, the factor is 2, and they become 60
// and 140, the second starting at 66. The empty case returns early because count - 1 is unsigned
// and would wrap.
void ZvSplitView::adjustSubviews()
{
    const uint32_t count = subviewCount();
    if (count == 0)
        return;
    const bool vertical = isVertical();
    const ZvRect area = bounds();
    const float available = extent(area, vertical) - dividerThickness_ * float(count - 1);
    float total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += extent(subviewAtIndex(i)->frame(), vertical);
    const float factor = total != 0 ? available / total : 0;
    float running = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ZvView* view = subviewAtIndex(i);
        // When all extents add up to zero there is no proportion to keep, so each subview gets an
        // equal share.
        const float share = factor != 0 ? factor * extent(view->frame(), vertical) : available / float(count);
        if (vertical)
            view->setFrame({running, 0, share, area.height});
        else
            view->setFrame({0, running, area.width, share});
        running += share + dividerThickness_;
    }
    setNeedsDisplay(true);
}

void ZvSplitView::resizeSubviewsWithOldSize(ZvSize oldSize)
{
    if (delegate_)
        delegate_->resizeSubviewsWithOldSize(this, oldSize);
    else
        adjustSubviews();
    // Comes after the layout so that the new width is the one stored.
    storeFirstWidth();
}

void ZvSplitView::storeFirstWidth()
{
    if (subviewCount() == 0 || !autosaveName_)
        return;
    ZvObjectPtr<ZvPreferences> preferences = programPreferences();
    if (preferences)
        preferences->setObjectForKey(ZvNumber::numberWithFloat(subviewAtIndex(0)->frame().width, 2).get(),
                                     autosaveName_.get());
}

// The subviews must be in place before this call: with fewer than two, the name is kept for later
// storing but no saved width is restored.
void ZvSplitView::setAutosaveName(ZvString* name)
{
    autosaveName_.assign(name);
    if (!name || subviewCount() < 2)
        return;
    ZvObjectPtr<ZvPreferences> preferences = programPreferences();
    if (!preferences)
        return;
    ZvObjectPtr<ZvObject> stored = preferences->objectForKey(name);
    // The kind check is what makes the static_cast below valid.
    if (!stored || !stored->isKindOfClass(&ZvNumber::classRecord))
        return;
    // The stored value comes from outside: a width the frame cannot hold would push the second
    // subview out of sight.
    const float widest = std::max(0.0f, frame().width - dividerThickness_);
    // In a frame 206 wide, a stored 500 is cut to 200, and the second subview then starts at 206
    // with no width left. The max above keeps the clamp limits in order for a frame narrower than
    // the divider.
    const float width = std::clamp(static_cast<ZvNumber*>(stored.get())->floatValue(), 0.0f, widest);
    ZvView* first = subviewAtIndex(0);
    ZvView* second = subviewAtIndex(1);
    ZvRect firstFrame = first->frame();
    firstFrame.width = width;
    first->setFrame(firstFrame);
    ZvRect secondFrame = second->frame();
    secondFrame.x = width + dividerThickness_;
    secondFrame.width = frame().width - secondFrame.x;
    second->setFrame(secondFrame);
    setNeedsDisplay(true);
}

void ZvSplitView::layOutOnFirstDisplay()
{
    // Without a window the flag stays set, so the layout waits for a later display.
    if (!window() || !needsFirstLayout_)
        return;
    // Cleared before the layout, so a display set off by the resizing does not start it again.
    needsFirstLayout_ = 0;
    resizeSubviewsWithOldSize(frame().size());
}

void ZvSplitView::displayRect(const ZvRect& rect)
{
    layOutOnFirstDisplay();
    ZvView::displayRect(rect);
}

void ZvSplitView::displayIfNeededInRect(const ZvRect& rect)
{
    // Either display call may be the first to arrive, so both make the check.
    layOutOnFirstDisplay();
    ZvView::displayIfNeededInRect(rect);
}

void ZvSplitView::drawRect(const ZvRect&) {}

void ZvSplitView::mouseDown(ZvEvent* event)
{
    const uint32_t count = subviewCount();
    if (!event || count < 2)
        return;
    const ZvPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    const bool vertical = isVertical();
    // A point inside a subview is not on a divider.
    for (uint32_t i = 0; i < count; ++i)
        if (ZvPointInRect(subviewAtIndex(i)->frame(), point))
            return;
    const float along = vertical ? point.x : point.y;
    for (uint32_t i = 1; i < count; ++i) {
        // The first subview that starts at or after the point lies just behind the divider: with
        // the second subview at 66, a press at 63 stops at i = 1 and drags divider 0.
        if (leadingEdge(subviewAtIndex(i)->frame(), vertical) >= along) {
            dragDivider(int32_t(i) - 1);
            return;
        }
    }
}

void ZvSplitView::dragDivider(int32_t dividerIndex)
{
    ZvObjectPtr<ZvView> hold(this);   // the loop may outlive the tree's own reference
    ZvWindow* tracked = window();
    if (!tracked || dividerIndex < 0)
        return;
    const bool vertical = isVertical();
    // Both neighbours are held as well, because events and delegate calls during the loop could
    // remove them from the tree.
    ZvObjectPtr<ZvView> first(subviewAtIndex(uint32_t(dividerIndex)));
    ZvObjectPtr<ZvView> second(subviewAtIndex(uint32_t(dividerIndex) + 1));
    const ZvRect united = ZvUnionOf(first->frame(), second->frame());
    const float thickness = dividerThickness_;
    const float lead = leadingEdge(united, vertical);
    const float span = extent(united, vertical);
    float minimum = lead + thickness;
    float maximum = lead + span - thickness;
    if (delegate_) {
        // Taking the max here and the min below means the delegate can tighten the limits but not
        // widen them.
        minimum = std::max(minimum, delegate_->constrainMinCoordinate(this, minimum, dividerIndex));
        maximum = std::min(maximum, delegate_->constrainMaxCoordinate(this, maximum, dividerIndex));
    }
    ZvObjectPtr<ZvEvent> next;
    // Runs its own event loop until the left button goes up or no event is returned.
    while ((next = tracked->nextEventMatchingMask(splitTrackingMask, false))) {
        const ZvPoint point = convertPointFromView(next->locationInWindow(), nullptr);
        float coordinate = vertical ? point.x : point.y;
        if (delegate_)
            coordinate = delegate_->constrainSplitPosition(this, coordinate, dividerIndex);
        // Clamped after the delegate's answer, so that answer cannot leave the limits; the minimum
        // wins if the two cross.
        coordinate = std::max(minimum, std::min(coordinate, maximum));
        ZvRect firstFrame = first->frame();
        ZvRect secondFrame = second->frame();
        // The coordinate is the divider's middle. For a span of 206 from 0 and a coordinate of
        // 100, the first subview gets 97, the second starts at 103, and its extent is 206 - 97 - 6
        // = 103.
        const float firstExtent = std::max(vertical ? 0.0f : 1.0f, coordinate - lead - thickness / 2);
        const float secondLead = std::max(0.0f, coordinate + thickness / 2);
        const float secondExtent = std::max(0.0f, span - firstExtent - thickness);
        if (vertical) {
            firstFrame.width = firstExtent;
            secondFrame.x = secondLead;
            secondFrame.width = secondExtent;
        } else {
            firstFrame.height = firstExtent;
            secondFrame.y = secondLead;
            secondFrame.height = secondExtent;
        }
        first->setFrame(firstFrame);
        second->setFrame(secondFrame);
        setNeedsDisplay(true);
        if (next->type() == ZvLeftMouseUp)
            break;
    }
    // A loop that ended without an event was not finished by the user, so its width is not stored.
    if (next)
        storeFirstWidth();
}

const CLASSINFO* ZvSplitView::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
