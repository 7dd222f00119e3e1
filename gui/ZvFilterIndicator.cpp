/*
 * Connects a filter cell to the mouse and to its panel's numbers. The setters turn values into the
 * cell's terms, with x percents mirrored to count from the right, and then let the cell's dirty
 * state decide on a redraw. A press runs from mouseDown, which picks the handle, into trackHandle,
 * which loops over window events until release, while applyDrag writes new positions to the cell
 * and notifies the target. Initialisation must succeed first, as setters and getters go straight
 * through filterCell_.
 */
#include "gui/ZvFilterIndicator.h"

#include "gui/ZvWindow.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Gui {

namespace {

constexpr float handleSize = ZvFilterIndicatorCell::markerSize;
constexpr float handleHalf = handleSize / 2;
constexpr float handleGrowth = 4;
constexpr float neutralPercent = 50;
constexpr float neutralQuality = 1;
constexpr float neutralValue = 100;
constexpr float lowestQuality = 0.1f;
constexpr float qualitySpan = 9.9f;
// Bits 0, 1, 7 and 14: left down, left up, left dragged and modifier changes.
constexpr uint32_t dragMask = 0x4083;

// 100 * (edge - half a handle - position) / (travel), pinned to 0 .. 100; 0 without travel.
float percentAlong(float edge, float position, float length)
{
    const float travel = length - handleSize;
    // Written as a negation so that NaN also ends here, along with a box no larger than the
    // handle.
    if (!(travel > 0))
        return 0;
    // With edge and length 209 the travel is 200; position 104.5 gives 100 * (209 - 4.5 - 104.5) /
    // 200 = 50.
    return std::clamp(100 * (edge - handleHalf - position) / travel, 0.0f, 100.0f);
}

} // namespace

ZvFilterIndicator* ZvFilterIndicator::alloc()
{
    return ZvNew("ZvFilterIndicator::alloc", [] { return new ZvFilterIndicator; });
}

ZvObjectPtr<ZvFilterIndicator> ZvFilterIndicator::filterIndicatorWithFrame(const ZvRect& frame)
{
    auto display = ZvObjectPtr<ZvFilterIndicator>::adopt(alloc());
    if (!display || !display->initWithFrame(frame))
        return {};
    return display;
}

const CLASSINFO* ZvFilterIndicator::classInfo() const { return &classRecord; }
ZvFilterIndicator::~ZvFilterIndicator() = default;

ZvView* ZvFilterIndicator::initWithFrame(const ZvRect& rect)
{
    if (!ZvControl::initWithFrame(rect))
        return nullptr;
    filterCell_ = ZvFilterIndicatorCell::cell();
    if (!filterCell_)
        return nullptr;
    // The base control gets the same object, so filterCell_ is a typed view of the control's own
    // cell.
    setCell(filterCell_.get());
    return this;
}

void ZvFilterIndicator::drawCell(ZvCell* cell)
{
    if (cell && cell == filterCell_.get())
        cell->drawWithFrame(bounds(), this);
}

void ZvFilterIndicator::drawRect(const ZvRect&)
{
    // A display that fails to draw must not take the window's display pass down with it.
    try {
        drawCell(filterCell_.get());
    } catch (...) {
    }
}

void ZvFilterIndicator::applyTheme(ZvTheme* theme)
{
    if (filterCell_ && filterCell_->applyTheme(theme))
        setNeedsDisplay(true);
}

void ZvFilterIndicator::redisplayIfChanged()
{
    // A view already marked is left alone, because passing a clean cell's false would withdraw the
    // pending redraw.
    if (!needsDisplay())
        setNeedsDisplay(filterCell_->isDirty());
}

void ZvFilterIndicator::setFilterType(int32_t type)
{
    filterCell_->setFilterType(type);
    redisplayIfChanged();
}

void ZvFilterIndicator::setFrequencyPercent(float percent, int32_t index)
{
    // Without a filter the points can be put back to the middle but not moved away from it.
    if (filterType() == ZvFilterNone && percent != neutralPercent)
        return;
    // Mirrors the percent: 30 from the left is stored as 70 from the right.
    filterCell_->setFrequencyPercent(100 - percent, index);
    redisplayIfChanged();
}

void ZvFilterIndicator::setGainPercent(float percent, int32_t index)
{
    if (filterType() == ZvFilterNone && percent != neutralPercent)
        return;
    filterCell_->setGainPercent(percent, index);
    redisplayIfChanged();
}

void ZvFilterIndicator::setQuality(float q)
{
    if (filterType() == ZvFilterNone && q != neutralQuality)
        return;
    // Q 0.1 maps to 100 and Q 10 to 0. Q 1 gives 100 - 0.9 / 9.9 * 100, about 90.9.
    filterCell_->setQualityPercent(100 - (q - lowestQuality) / qualitySpan * 100);
    redisplayIfChanged();
}

void ZvFilterIndicator::setFloatValue(float value)
{
    if (filterType() == ZvFilterNone && value != neutralValue)
        return;
    filterCell_->setFloatValue(value);
    redisplayIfChanged();
}

void ZvFilterIndicator::setGainRange(float decibels)
{
    filterCell_->setGainRange(decibels);
    redisplayIfChanged();
}

void ZvFilterIndicator::setMinFrequency(uint32_t hertz)
{
    filterCell_->setMinFrequency(hertz);
    redisplayIfChanged();
}

void ZvFilterIndicator::setMaxFrequency(uint32_t hertz)
{
    filterCell_->setMaxFrequency(hertz);
    redisplayIfChanged();
}

void ZvFilterIndicator::setSampleRate(uint32_t rate)
{
    filterCell_->setSampleRate(rate);
    setNeedsDisplay(true);
}

float ZvFilterIndicator::frequencyPercent(int32_t index) const
{
    return 100 - filterCell_->frequencyPercent(false, index);
}

float ZvFilterIndicator::qualityPercent() const
{
    return 100 - (filterCell_->quality() - lowestQuality) / qualitySpan * 100;
}

// Undone by percentForPoint at the handle's centre, apart from the floor to whole pixels. In a box
// 209 wide at x 0, 50 percent gives 209 - (2 * 50 + 9) = 100; the centre 104.5 maps back to 50.
ZvRect ZvFilterIndicator::handleRect(float xPercent, float yPercent) const
{
    const ZvRect box = bounds();
    const float sx = (box.width - handleSize) / 100;
    const float sy = (box.height - handleSize) / 100;
    const float x = std::floor(ZvRectGetMaxX(box) - (sx * xPercent + handleSize));
    const float y = std::floor(ZvRectGetMaxY(box) - (sy * yPercent + handleSize));
    return {x, y, handleSize, handleSize};
}

ZvPoint ZvFilterIndicator::percentForPoint(ZvPoint point) const
{
    const ZvRect box = bounds();
    return {percentAlong(ZvRectGetMaxX(box), point.x, box.width), percentAlong(ZvRectGetMaxY(box), point.y, box.height)};
}

void ZvFilterIndicator::mouseDown(ZvEvent* event)
{
    if (!event || event->type() != ZvLeftMouseDown)
        return;
    const ZvPoint at = convertPointFromView(event->locationInWindow(), nullptr);
    const auto onHandle = [&](int32_t point) {
        ZvRect grown = handleRect(filterCell_->frequencyPercent(false, point), filterCell_->gainValue(false, point));
        // A negative inset enlarges the 9 x 9 handle to 17 x 17.
        ZvRectInset(grown, -handleGrowth, -handleGrowth);
        return ZvPointInRect(grown, at);
    };
    int32_t index = noHandle;
    // The band point is tested first and so wins where handles overlap. The shelf points exist for
    // the tone control alone, so other types must not hit them.
    if (onHandle(ZvFilterBandPoint))
        index = ZvFilterBandPoint;
    else if (filterType() == ZvFilterToneControl && onHandle(ZvFilterLowShelfPoint))
        index = ZvFilterLowShelfPoint;
    else if (filterType() == ZvFilterToneControl && onHandle(ZvFilterHighShelfPoint))
        index = ZvFilterHighShelfPoint;
    trackHandle(index, event);
}

void ZvFilterIndicator::applyDrag(int32_t index, ZvPoint point)
{
    const ZvPoint percent = percentForPoint(point);
    // Cut before comparing, so a handle moved by less than a tenth sends no action.
    const float horizontal = ZvFilterCutToTenths(percent.x);
    const float currentHorizontal = index >= 0 ? filterCell_->frequencyPercent(false, index) : qualityPercent();
    if (horizontal != currentHorizontal) {
        // Goes to the cell directly: the percent already counts from the right, and this class's
        // own setter would mirror it again.
        if (index >= 0)
            filterCell_->setFrequencyPercent(horizontal, index);
        else
            filterCell_->setQualityPercent(horizontal);
        sendAction(action(), target());
        setNeedsDisplay(true);
    }
    const float vertical = ZvFilterCutToTenths(percent.y);
    // Read after the horizontal action, so a change the target made in response is seen. That
    // action also runs before the new vertical value is stored.
    const float currentVertical = index >= 0 ? filterCell_->gainValue(false, index) : floatValue();
    if (vertical != currentVertical) {
        if (index >= 0)
            filterCell_->setGainPercent(vertical, index);
        else
            setFloatValue(vertical);
        sendAction(action(), target());
        setNeedsDisplay(true);
    }
}

void ZvFilterIndicator::trackHandle(int32_t index, ZvEvent* event)
{
    if (filterType() == ZvFilterNone)
        return;
    // The loop dispatches other messages and sends actions; either may drop the panel's
    // reference to this display.
    ZvObjectPtr<ZvView> hold(this);
    // Starting from the press position means a click without movement changes nothing, even if it
    // is off the handle's centre.
    ZvPoint last = convertPointFromView(event->locationInWindow(), nullptr);
    ZvObjectPtr<ZvEvent> current(event);
    for (;;) {
        // Fetched anew each round, because an action may have taken the view out of its window;
        // the reference keeps the window alive while its queue is read.
        ZvObjectPtr<ZvWindow> owner(window());
        if (!owner)
            return;
        ZvPoint position = current->locationInWindow();
        bool released = current->type() == ZvLeftMouseUp;
        // Only the latest queued position is applied, so a slow redraw never lags the pointer.
        while (!released) {
            ZvObjectPtr<ZvEvent> queued = owner->nextEventMatchingMask(dragMask, true);
            if (!queued)
                break;
            released = queued->type() == ZvLeftMouseUp;
            // A release ends the drag at the last dragged position; its own location is not used.
            if (!released)
                position = queued->locationInWindow();
            current = std::move(queued);
        }
        const ZvPoint point = convertPointFromView(position, nullptr);
        if (point.x != last.x || point.y != last.y) {
            applyDrag(index, point);
            last = point;
        }
        if (released)
            return;
        // The action just sent may have removed the view, and waiting on the old window would then
        // track for nobody.
        if (!window())
            return;
        // Blocks until the next event of the mask. It becomes the start of the next round, where
        // newer queued ones can replace it.
        ZvObjectPtr<ZvEvent> next = owner->nextEventMatchingMask(dragMask, false);
        if (!next || next->type() == ZvLeftMouseUp)
            return;
        current = std::move(next);
    }
}

} // namespace Zelvora::Gui
