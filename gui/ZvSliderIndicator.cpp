/*
 * Maps a number to a knob position along a track and back again, draws both, and turns mouse
 * presses into value changes. The range lives in the track cell's start and end bounds, whose
 * roles swap with the orientation, while the value is read through floatValue(). travelFraction
 * places the knob for knobRect, and valueForPoint goes the opposite way for the drag. A change of
 * bound, frame or theme ends in fitKnob, which has to run after the change because it measures the
 * new state.
 */
#include "gui/ZvSliderIndicator.h"

#include "gui/ZvAlert.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvKnobDrag.h"
#include "gui/ZvThemeValues.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Gui {

namespace {
constexpr float verticalKnobSize = 30;
constexpr float horizontalKnobSize = 36;
constexpr float trackShareOfKnob = 0.69f;
constexpr float halfKnobHeight = 6.5f;
constexpr float darkGrey = 0.15625f;
constexpr float fineStepsMinimum = 300;
constexpr float fineStepsPerPixel = 3;
} // namespace

bool ZvApplyKnobTheme(ZvButtonCell* knob, ZvTheme* theme)
{
    ZvDictionary* button = ZvThemeElementOf(theme, ZvThemeElement::Button);
    if (!knob || !button)
        return false;
    bool changed = knob->takeThemeColours(button, false, false);
    // The |= makes the font call run even when the colours already changed; a short-circuiting ||
    // would skip it.
    changed |= knob->takeThemeFont(button);
    return changed;
}

ZvSliderIndicator* ZvSliderIndicator::alloc() { return ZvNew("ZvSliderIndicator::alloc", [] { return new ZvSliderIndicator; }); }

ZvObjectPtr<ZvSliderIndicator> ZvSliderIndicator::sliderWithFrame(const ZvRect& frame, bool horizontal,
                                                                  bool confirmReset)
{
    ZvSliderIndicator* slider = alloc();
    if (!slider->initWithFrame(frame, horizontal, confirmReset)) {
        // A slider whose initialisation failed is not adopted by a pointer, so the reference from
        // alloc is given back by hand.
        slider->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvSliderIndicator>::adopt(slider);
}

ZvSliderIndicator::~ZvSliderIndicator() = default;
const CLASSINFO* ZvSliderIndicator::classInfo() const { return &classRecord; }

ZvView* ZvSliderIndicator::init() { return initWithFrame(ZvZeroRect, false, false); }

ZvSliderIndicator* ZvSliderIndicator::initWithFrame(const ZvRect& frame, bool horizontal, bool confirmReset)
{
    if (!ZvControl::initWithFrame(frame))
        return nullptr;
    knobSize_ = horizontal ? horizontalKnobSize : verticalKnobSize;
    confirmReset_ = confirmReset ? 1 : 0;
    horizontal_ = horizontal ? 1 : 0;
    background_ = ZvColor::colorWithCalibratedRed(darkGrey, darkGrey, darkGrey, 1);
    knobCell_ = ZvSliderKnobCell::cell();
    setCell(knobCell_.get());
    trackCell_ = ZvSliderIndicatorCell::cell();
    if (horizontal) {
        trackCell_->setStartValue(0);
        trackCell_->setEndValue(100);
        trackWidth_ = frame.width;
    } else {
        // The track gives up 0.69 of the knob's width: a frame 50 wide with the 30 wide knob
        // leaves 50 - 20.7 = 29.3.
        trackWidth_ = frame.width - knobSize_ * trackShareOfKnob;
    }
    if (knobCell_)
        applyTheme(ZvTheme::currentTheme());
    // applyTheme returns early without a theme, so the knob is fitted here whether or not one was
    // applied.
    fitKnob();
    return this;
}

float ZvSliderIndicator::knobWidthToShow()
{
    return knobCell_ ? knobCell_->widthToShow(minValue(), maxValue()) : 0;
}

void ZvSliderIndicator::fitKnob()
{
    // A frame set before initWithFrame has made the track cell has no range to measure yet.
    if (!trackCell_)
        return;
    const float least = horizontal_ ? horizontalKnobSize : verticalKnobSize;
    float size = std::max(least, knobWidthToShow());
    if (!horizontal_) {
        // The frame caps the knob but never pushes it below 30. In a frame 50 wide, a knob that
        // needs 40 gets 40 and the track shrinks to 50 - 10 - 20.7 = 19.3.
        size = std::max(least, std::min(size, frame().width));
        // What a wider knob takes comes off the track, which keeps its look beside the knob.
        trackWidth_ = frame().width - (size - least) - least * trackShareOfKnob;
    }
    if (size != knobSize_) {
        knobSize_ = size;
        setNeedsDisplay(true);
    }
}

void ZvSliderIndicator::setFrame(const ZvRect& rect)
{
    ZvControl::setFrame(rect);
    // Must follow the base call, since fitKnob reads the new width from frame().
    fitKnob();
}

void ZvSliderIndicator::setFrameSize(ZvSize size)
{
    ZvControl::setFrameSize(size);
    fitKnob();
}

// A horizontal slider keeps its minimum in the start bound, a vertical one its maximum.
float ZvSliderIndicator::minValue() const { return horizontal_ ? trackCell_->startValue() : trackCell_->endValue(); }
float ZvSliderIndicator::maxValue() const { return horizontal_ ? trackCell_->endValue() : trackCell_->startValue(); }

void ZvSliderIndicator::setMaxValue(float value)
{
    // The value is compared with the cut bound, not with the argument: a maximum of 7.96 becomes
    // 7.9, and a value of 7.95 is then pulled down to it.
    const float bound = ZvCutToTenths(value);
    if (knobCell_ && floatValue() > bound)
        setFloatValue(bound);
    if (horizontal_)
        trackCell_->setEndValue(bound);
    else
        trackCell_->setStartValue(bound);
    fitKnob();
    setNeedsDisplay(true);
}

void ZvSliderIndicator::setMinValue(float value)
{
    const float bound = ZvCutToTenths(value);
    if (knobCell_ && floatValue() < bound)
        setFloatValue(bound);
    if (horizontal_)
        trackCell_->setStartValue(bound);
    else
        trackCell_->setEndValue(bound);
    fitKnob();
    setNeedsDisplay(true);
}

// Gives 1 at the start bound and 0 at the end bound. On a vertical fader from -8 to 8 the start is
// 8, so a value of 4 gives (4 + 8) / 16 = 0.75. Equal bounds are answered first because they would
// divide by zero.
float ZvSliderIndicator::travelFraction(float value) const
{
    const float start = trackCell_->startValue();
    const float end = trackCell_->endValue();
    if (start == end)
        return horizontal_ ? 1.0f : 0.0f;   // the minimum's place
    return (value - end) / (start - end);
}

// The knob's place is measured back from the far edge of the bounds. A vertical fader 113 high
// leaves 100 of travel, so a fraction of 0.75 gives position 75 + 13 = 88 and top 113 - 88 = 25.
ZvRect ZvSliderIndicator::knobRect()
{
    const ZvRect box = bounds();
    const float value = floatValue();
    if (horizontal_) {
        const float position = travelFraction(value) * (box.width - knobSize_) + knobSize_;
        float left = std::floor(ZvRectGetMaxX(box) - position);
        // The limit of 0 is applied last, so it wins when the box is too small for the knob.
        left = std::max(std::min(left, box.width - knobSize_ / 2), 0.0f);
        return {left, box.height - knobHeight, knobSize_, knobHeight};
    }
    const float position = travelFraction(value) * (box.height - knobHeight) + knobHeight;
    float top = std::floor(ZvRectGetMaxY(box) - position);
    top = std::max(std::min(top, box.height - knobHeight), 0.0f);
    return {box.width - knobSize_, top, knobSize_, knobHeight};
}

// Inverse of knobRect for the knob's middle. With a height of 113, low is 6.5 and high 106.5; a
// point at y 31.5 is 81.5 from the far edge, giving (81.5 - 6.5) / 100 = 0.75, which is 4 in a
// range from -8 to 8. Points past either end clamp to that end's bound.
float ZvSliderIndicator::valueForPoint(ZvPoint point)
{
    const ZvRect box = bounds();
    float low, high, distance;
    if (horizontal_) {
        low = box.x + knobSize_ / 2;
        high = box.width - knobSize_ / 2;
        distance = ZvRectGetMaxX(box) - point.x;
    } else {
        low = box.y + halfKnobHeight;
        high = box.height - halfKnobHeight;
        distance = ZvRectGetMaxY(box) - point.y;
    }
    // Also keeps the division below from meeting a zero or negative travel.
    if (high - low <= 0)
        return minValue();   // the knob cannot travel
    const float fraction = std::clamp((distance - low) / (high - low), 0.0f, 1.0f);
    const float start = trackCell_->startValue();
    const float end = trackCell_->endValue();
    return end + fraction * (start - end);
}

void ZvSliderIndicator::drawRect(const ZvRect&)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    context->saveGraphicsState();
    context->setShouldAntialias(false);
    context->setColor(background_.get());
    context->fillRect(bounds());
    context->setShouldAntialias(true);
    // The track goes first so that the knob lies over it.
    drawCell(trackCell_.get());
    if (knobCell_)
        drawCell(knobCell_.get());
    context->restoreGraphicsState();
}

void ZvSliderIndicator::drawCell(ZvCell* cell)
{
    const ZvRect box = bounds();
    if (cell && cell == trackCell_.get()) {
        ZvRect track;
        if (horizontal_) {
            track = {box.x + knobSize_ * 0.25f, box.y + 5.2f, box.width - knobSize_ * 0.8f, 2};
        } else {
            // Halving, truncating and doubling makes the width a whole even number: 29.3 becomes
            // 28.
            track = {box.x, box.y + halfKnobHeight, 2 * std::trunc(trackWidth_ * 0.5f),
                     box.height - 2 * halfKnobHeight};
        }
        trackCell_->drawWithFrame(track, this);
    } else if (cell && cell == knobCell_.get()) {
        ZvRect knob = knobRect();
        if (horizontal_) {
            knob.y = box.height - knobHeight;
            // The inner max keeps the upper limit from dropping below 0, since std::clamp is
            // undefined when its limits are reversed.
            knob.x = std::clamp(knob.x, 0.0f, std::max(frame().width, 0.0f));
        } else {
            knob.x = box.width - knobSize_;
            knob.y = std::clamp(knob.y, 0.0f, std::max(frame().height - knobHeight, 0.0f));
        }
        knobCell_->drawWithFrame(knob, this);
    }
}

void ZvSliderIndicator::mouseDown(ZvEvent* event)
{
    if (!knobCell_ || !event)
        return;
    // The alert, the action or the drag may run code that drops the last other reference, so the
    // slider holds itself until the handler returns.
    ZvObjectPtr<ZvView> hold(this);
    if (event->type() == ZvRightMouseDown) {
        if (confirmReset_) {
            const bool agreed = ZvRunAlert(ZvString::stringWithWideChars(u"Confirmation").get(),
                                           ZvString::stringWithWideChars(u"Reset slider ?").get(), false, true);
            if (!agreed)
                return;
        }
        // The raw value is set before the action is sent, so a target that reads the slider sees
        // the reset value.
        setFloatValue(rawFloat());
        sendAction(action(), target());
        return;
    }
    if (event->type() != ZvLeftMouseDown)
        return;
    if (ZvKnobFineModeHeld()) {
        const float range = std::fabs(trackCell_->startValue() - trackCell_->endValue());
        // The range is split into at least 300 steps, or three per pixel of width when that is
        // more. A width of 30 gives 90, so 300 applies, and a range of 16 moves by about 0.053 a
        // step.
        finePerStep_ = range / std::max(bounds().width * fineStepsPerPixel, fineStepsMinimum);
    }
    ZvKnobDrag drag;
    drag.horizontal = horizontal_ != 0;
    drag.finePerStep = finePerStep_;
    // A vertical fader keeps its minimum in the end bound, so an end above the start means a
    // reversed range, and fine movement changes sign with it.
    drag.fineSign = (!horizontal_ && trackCell_->endValue() > trackCell_->startValue()) ? -1.0f : 1.0f;
    drag.lowBound = trackCell_->startValue();
    drag.highBound = trackCell_->endValue();
    drag.valueForPoint = [this](ZvPoint point) { return valueForPoint(point); };
    grabOffset_ = drag.press(this, event, knobRect(), finePerStep_, true);
}

void ZvSliderIndicator::applyTheme(ZvTheme* theme)
{
    if (!theme)
        return;
    // Each colour is replaced in place through its slot, and the results are gathered so that one
    // redraw covers them all.
    bool changed = ZvTakeThemeColor(ZvThemeElementOf(theme, ZvThemeElement::Panel), ZvThemeAttribute::BackgroundColor,
                                    background_);
    changed |= ZvTakeThemeColor(ZvThemeElementOf(theme, ZvThemeElement::Slider), ZvThemeAttribute::BorderColor,
                                trackCell_->trackBorderColorSlot());
    changed |= ZvApplyKnobTheme(knobCell_.get(), ZvTheme::currentTheme());
    if (changed)
        setNeedsDisplay(true);
    // A theme may bring another font.
    fitKnob();
}

} // namespace Zelvora::Gui
