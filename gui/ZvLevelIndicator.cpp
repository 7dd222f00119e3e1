/*
 * Draws a level bar with a peak marker and lets an optional knob beside it set the control's
 * value. Drawing, redisplay and the knob's place all take their rectangles from rectForPart, so a
 * change to its geometry reaches them together. The level and peak setters compare old and new
 * rectangles to redisplay little, while range, frame and theme changes go through fitKnob, which
 * divides the width between bar and knob. A press on the knob hands over to ZvKnobDrag, which
 * calls back into valueForPoint and setFloatValue.
 */
#include "gui/ZvLevelIndicator.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvKnobDrag.h"
#include "gui/ZvSliderIndicator.h"
#include "gui/ZvThemeValues.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Gui {

namespace {
constexpr float knobWidthDefault = 30;
// The bar gives up only this share of the knob's width, so the knob overlaps it by the rest: in a
// 60 pixel frame a 30 pixel knob starts at 30 while the bar is 39 wide.
constexpr float knobShareOfMeter = 0.7f;
// Half of knobHeight; the two must change together, or valueForPoint no longer inverts the knob's
// placement.
constexpr float halfKnobHeight = 6.5f;
constexpr float fineSteps = 300;
constexpr float darkGrey = 0.15625f;
constexpr float meterGrey = 0.1328125f;

bool hasArea(const ZvRect& rect) { return rect.width > 0 && rect.height > 0; }
} // namespace

ZvLevelIndicator* ZvLevelIndicator::alloc() { return ZvNew("ZvLevelIndicator::alloc", [] { return new ZvLevelIndicator; }); }

ZvObjectPtr<ZvLevelIndicator> ZvLevelIndicator::levelIndicatorWithFrame(const ZvRect& frame, bool hasKnob)
{
    ZvLevelIndicator* meter = alloc();
    if (!meter->initWithFrame(frame, hasKnob)) {
        meter->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvLevelIndicator>::adopt(meter);
}

ZvLevelIndicator::~ZvLevelIndicator() = default;
const CLASSINFO* ZvLevelIndicator::classInfo() const { return &classRecord; }

ZvView* ZvLevelIndicator::init() { return initWithFrame(ZvZeroRect, true); }

ZvLevelIndicator* ZvLevelIndicator::initWithFrame(const ZvRect& frame, bool withKnob)
{
    if (!ZvControl::initWithFrame(frame))
        return nullptr;
    // Set before applyTheme, which leaves at once on a null theme, so the meter has colours to
    // draw with in that case too.
    panelBackground_ = ZvColor::colorWithCalibratedRed(darkGrey, darkGrey, darkGrey, 1);
    border_ = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
    meterBackground_ = ZvColor::colorWithCalibratedRed(meterGrey, meterGrey, meterGrey, 1);
    value_ = ZvColor::colorWithCalibratedRed(0, 1, 0, 1);
    warning_ = ZvColor::colorWithCalibratedRed(1, 1, 0, 1);
    critical_ = ZvColor::colorWithCalibratedRed(1, 0, 0, 1);
    hasKnob_ = withKnob ? 1 : 0;
    if (withKnob) {
        knobWidth_ = knobWidthDefault;
        knobCell_ = ZvLevelKnobCell::cell();
        setCell(knobCell_.get());
        meterWidth_ = std::floor(frame.width - knobWidthDefault * knobShareOfMeter);
    } else {
        meterWidth_ = std::floor(frame.width);
    }
    applyTheme(ZvTheme::currentTheme());
    // Needed even after applyTheme, whose own call to fitKnob is not reached with a null theme.
    fitKnob();
    return this;
}

float ZvLevelIndicator::knobWidthToShow() { return knobCell_ ? knobCell_->widthToShow(minValue_, maxValue_) : 0; }

void ZvLevelIndicator::fitKnob()
{
    if (!hasKnob_)
        return;
    const float width = frame().width;
    // The default width is a floor even in a narrower frame. In a 60 pixel frame a knob that needs
    // 42 gets 42 and leaves the bar floor(60 - 29.4) = 30.
    knobWidth_ = std::max(knobWidthDefault, std::min(knobWidthToShow(), width));
    meterWidth_ = std::floor(width - knobWidth_ * knobShareOfMeter);
    setNeedsDisplay(true);
}

void ZvLevelIndicator::setFrame(const ZvRect& rect)
{
    ZvControl::setFrame(rect);
    fitKnob();
}

void ZvLevelIndicator::setFrameSize(ZvSize size)
{
    ZvControl::setFrameSize(size);
    fitKnob();
}

void ZvLevelIndicator::setMinValue(float value)
{
    minValue_ = value;
    fitKnob();
    // Not redundant: without a knob, fitKnob returns before it asks for a redisplay.
    setNeedsDisplay(true);
}

void ZvLevelIndicator::setMaxValue(float value)
{
    maxValue_ = value;
    fitKnob();
    setNeedsDisplay(true);
}

void ZvLevelIndicator::setWarningValue(float value)
{
    warningValue_ = value;
    setNeedsDisplay(true);
}

void ZvLevelIndicator::setCriticalValue(float value)
{
    criticalValue_ = value;
    setNeedsDisplay(true);
}

// Visible only with a knob, as drawRect fills just the strip beside the bar with it. No redisplay
// is requested, so the colour appears at the next draw.
void ZvLevelIndicator::setPanelBackgroundColor(ZvColor* colour) { panelBackground_.assign(colour); }

float ZvLevelIndicator::share(float value) const
{
    // A reversed range works, since both differences change sign: from 100 to 0, the value 25
    // gives -75 / -100 = 0.75. The result is not clamped, so a value outside the range gives a
    // share outside 0 to 1.
    const float range = maxValue_ - minValue_;
    if (range == 0)
        return 0;
    return (value - minValue_) / range;
}

// Stacks a zone on the ones below it, whose height comes in as zoneFloor. At height 102, range 0
// to 100, warning 70, critical 90 and level 80, the value zone covers 31 to 101 and the warning
// zone 21 to 31, with height 81 - 71 = 10. The unlit part ends at 21, so the parts meet without a
// gap.
ZvRect ZvLevelIndicator::zoneRect(float value, float zoneTop, float zoneFloor)
{
    const float height = bounds().height;
    const float width = meterWidth_ - (hasKnob_ ? 1 : 2);
    const float top = std::floor((height - 2) - (height - 2) * share(std::min(value, zoneTop)) + 1);
    return {1, top, width, std::floor(height - top) - zoneFloor};
}

ZvRect ZvLevelIndicator::rectForPart(ZvLevelPart part, float value)
{
    const ZvRect box = bounds();
    const float height = box.height;
    // Leaves one pixel for the border on each side; drawRect strokes the border one pixel wider
    // when there is a knob.
    const float width = meterWidth_ - (hasKnob_ ? 1 : 2);
    // The bounds are sorted because std::clamp needs the lower one first and the range may be
    // reversed.
    const float low = std::min(minValue_, maxValue_);
    const float high = std::max(minValue_, maxValue_);
    value = std::clamp(value, low, high);
    switch (part) {
    case ZvLevelPart::Knob:
        // Only height - knobHeight is travel. At height 113 and half the range, the top is 113 -
        // (50 + 13) = 50, and the centre 56.5 maps back to one half in valueForPoint.
        return {box.width - knobWidth_,
                std::floor(ZvRectGetMaxY(box) - (share(value) * (height - knobHeight) + knobHeight)), knobWidth_,
                knobHeight};
    case ZvLevelPart::Unlit:
        return {1, 1, width, std::floor((height - 2) - (height - 2) * share(value))};
    case ZvLevelPart::Value:
        return zoneRect(value, warningValue_, 1);
    case ZvLevelPart::Warning:
        if (value < warningValue_)
            return ZvZeroRect;
        return zoneRect(value, criticalValue_, std::floor(height * share(warningValue_)));
    case ZvLevelPart::Critical:
        if (value < criticalValue_)
            return ZvZeroRect;
        return zoneRect(value, maxValue_, std::floor(height * share(criticalValue_)));
    case ZvLevelPart::Peak:
        // At the minimum the marker starts at height + 1, below the bounds, so a peak at rest does
        // not show.
        return {1, std::floor(height - height * share(std::min(value, maxValue_)) + 1), width, peakHeight};
    }
    return ZvZeroRect;
}

ZvRect ZvLevelIndicator::litRect(float value)
{
    ZvRect lit = rectForPart(ZvLevelPart::Value, value);
    ZvRectUnion(lit, rectForPart(ZvLevelPart::Warning, value));
    ZvRectUnion(lit, rectForPart(ZvLevelPart::Critical, value));
    return lit;
}

void ZvLevelIndicator::setLevel(float value)
{
    const float shown = ZvCutToTenths(value);
    // Only the band between the old and the new level changes: where the old unlit part meets
    // the new lit one (rising) or the old lit part meets the new unlit one (falling).
    const ZvRect oldUnlit = rectForPart(ZvLevelPart::Unlit, level_);
    // From level 92 to 96, at height 102 with zones at 70 and 90, the old unlit part is 1 to 9 and
    // the new lit part 5 to 101, so only 5 to 9 is redrawn. An unchanged level gives parts that
    // merely touch, and hasArea drops the empty band.
    const ZvRect oldLit = litRect(level_);
    const ZvRect newUnlit = rectForPart(ZvLevelPart::Unlit, shown);
    const ZvRect newLit = litRect(shown);
    const ZvRect band = ZvRectContainsRect(oldLit, newLit) ? ZvIntersectionOf(newUnlit, oldLit)
                                                          : ZvIntersectionOf(newLit, oldUnlit);
    // Stored without clamping: 120 on a range up to 100 stays 120 in level(), and rectForPart
    // limits it for drawing.
    level_ = shown;
    if (hasArea(band))
        setNeedsDisplayInRect(band);
}

void ZvLevelIndicator::setPeak(float value)
{
    const float shown = ZvCutToTenths(value);
    // Exact comparison works because peak_ was itself cut to tenths.
    if (shown == peak_)
        return;
    const ZvRect oldMarker = rectForPart(ZvLevelPart::Peak, peak_);
    const ZvRect newMarker = rectForPart(ZvLevelPart::Peak, shown);
    peak_ = shown;
    if (!ZvRectEqualToRect(oldMarker, newMarker)) {
        setNeedsDisplayInRect(oldMarker);
        setNeedsDisplayInRect(newMarker);
    }
}

void ZvLevelIndicator::setFloatValue(float value)
{
    if (!knobCell_)
        return;
    // The old place must be marked before the cell takes the new value, because the rectangle is
    // computed from the cell.
    setNeedsDisplayInRect(rectForPart(ZvLevelPart::Knob, knobCell_->floatValue()));
    knobCell_->setFloatValue(value);
    setNeedsDisplayInRect(rectForPart(ZvLevelPart::Knob, knobCell_->floatValue()));
}

ZvRect ZvLevelIndicator::knobRect()
{
    ZvRect knob = rectForPart(ZvLevelPart::Knob, floatValue());
    // Matters when the meter is shorter than the knob: at height 10 the minimum value puts the
    // knob at -3, and this moves it to 0.
    knob.y = std::clamp(knob.y, 0.0f, std::max(bounds().height - knobHeight, 0.0f));
    return knob;
}

float ZvLevelIndicator::valueForPoint(ZvPoint point)
{
    const ZvRect box = bounds();
    const float low = box.y + halfKnobHeight;
    const float high = box.height - halfKnobHeight;
    if (high - low <= 0)
        return minValue_;   // the knob cannot travel
    // Inverts the knob's placement for its centre; y grows downwards, hence the subtraction.
    // Points beyond the travel give an end of the range. The result is not rounded, as the drag
    // cuts it to tenths.
    const float fraction = std::clamp((ZvRectGetMaxY(box) - point.y - low) / (high - low), 0.0f, 1.0f);
    return minValue_ + (maxValue_ - minValue_) * fraction;
}

void ZvLevelIndicator::drawRect(const ZvRect& rect)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    const ZvRect box = bounds();
    context->saveGraphicsState();
    context->setShouldAntialias(false);
    context->setColor(border_.get());
    context->strokeRect({box.x, box.y, meterWidth_ + (hasKnob_ ? 1 : 0), box.height});
    const struct
    {
        ZvLevelPart part;
        ZvColor* colour;
    } zones[] = {
        {ZvLevelPart::Unlit, meterBackground_.get()},
        {ZvLevelPart::Value, value_.get()},
        {ZvLevelPart::Warning, warning_.get()},
        {ZvLevelPart::Critical, critical_.get()},
    };
    for (const auto& zone : zones) {
        const ZvRect area = ZvIntersectionOf(rectForPart(zone.part, level_), rect);
        if (!hasArea(area))
            continue;
        context->setColor(zone.colour);
        context->fillRect(area);
    }
    // Painted after the zones so that the marker lies on top of them.
    const ZvRect marker = ZvIntersectionOf(rectForPart(ZvLevelPart::Peak, peak_), rect);
    if (hasArea(marker)) {
        ZvColor* colour = value_.get();
        // A peak exactly on a threshold keeps the colour of the zone below it.
        if (peak_ > criticalValue_)
            colour = critical_.get();
        else if (peak_ > warningValue_)
            colour = warning_.get();
        context->setColor(colour);
        context->fillRect(marker);
    }
    if (hasKnob_) {
        context->setColor(panelBackground_.get());
        // Clears the strip beside the bar first; the knob comes last because it overlaps the bar.
        context->fillRect({meterWidth_ + 1, rect.y, std::floor(knobWidth_), rect.height});
        drawCell(knobCell_.get());
    }
    context->restoreGraphicsState();
}

void ZvLevelIndicator::drawCell(ZvCell* cell)
{
    if (cell && cell == knobCell_.get())
        knobCell_->drawWithFrame(rectForPart(ZvLevelPart::Knob, knobCell_->floatValue()), this);
}

void ZvLevelIndicator::mouseDown(ZvEvent* event)
{
    if (!knobCell_ || !event)
        return;
    // Actions run during the press and may release the meter, yet grabOffset_ is written after the
    // drag returns.
    ZvObjectPtr<ZvView> hold(this);
    if (event->type() == ZvRightMouseDown) {
        setFloatValue(rawFloat());
        sendAction(action(), target());
        return;
    }
    if (event->type() != ZvLeftMouseDown)
        return;
    // A range of 0 to 100 gives steps of about 0.33. The step keeps the range's sign, so moving up
    // heads for maxValue_ in a reversed range too. It is stored for later drags, where Shift may
    // come down only after the press.
    if (ZvKnobFineModeHeld())
        finePerStep_ = (maxValue_ - minValue_) / fineSteps;
    ZvKnobDrag drag;
    drag.finePerStep = finePerStep_;
    drag.lowBound = minValue_;
    drag.highBound = maxValue_;
    drag.valueForPoint = [this](ZvPoint point) { return valueForPoint(point); };
    grabOffset_ = drag.press(this, event, knobRect(), finePerStep_, false);
}

void ZvLevelIndicator::applyTheme(ZvTheme* theme)
{
    if (!theme)
        return;
    bool changed = ZvTakeThemeColor(ZvThemeElementOf(theme, ZvThemeElement::Panel), ZvThemeAttribute::BackgroundColor,
                                    panelBackground_);
    ZvDictionary* meter = ZvThemeElementOf(theme, ZvThemeElement::Meter);
    // The |= operator evaluates its right side even when changed is already true, so no colour is
    // skipped as it would be with ||.
    changed |= ZvTakeThemeColor(meter, ZvThemeAttribute::BackgroundColor, meterBackground_);
    changed |= ZvTakeThemeColor(meter, ZvThemeAttribute::Value, value_);
    changed |= ZvTakeThemeColor(meter, ZvThemeAttribute::Warning, warning_);
    changed |= ZvTakeThemeColor(meter, ZvThemeAttribute::Critical, critical_);
    changed |= ZvTakeThemeColor(meter, ZvThemeAttribute::BorderColor, border_);
    if (hasKnob_)
        changed |= ZvApplyKnobTheme(knobCell_.get(), ZvTheme::currentTheme());
    if (changed)
        setNeedsDisplay(true);
    // A theme may bring another font.
    fitKnob();
}

} // namespace Zelvora::Gui
