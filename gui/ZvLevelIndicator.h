// ZvLevelIndicator: the vertical level meter of the mixer and VU panels. A bar lit from the
// bottom in three zones (value, warning, critical), a 3-pixel peak marker and, optionally, a
// fader knob beside the bar that sets the control value. Levels arrive many times a second,
// so only the changed band and the old and new peak markers are redisplayed. Main thread only.
//
//     ZvObjectPtr<ZvLevelIndicator> meter = ZvLevelIndicator::levelIndicatorWithFrame(frame, true);
//     meter->setMaxValue(100); meter->setWarningValue(70); meter->setCriticalValue(90);
//     meter->setLevel(level); meter->setPeak(peak);   // from the panel's timer
#pragma once

#include "gui/ZvColor.h"
#include "gui/ZvControl.h"
#include "gui/ZvSliderCells.h"
#include "gui/ZvTheme.h"

namespace Zelvora::Gui {

enum class ZvLevelPart : int32_t
{
    Knob = 0,
    Unlit = 1,
    Value = 2,
    Warning = 3,
    Critical = 4,
    Peak = 5,
};

class ZvLevelIndicator : public ZvControl
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvLevelIndicator", &ZvControl::classRecord};

    static constexpr float knobHeight = 13;
    static constexpr float peakHeight = 3;

    static ZvLevelIndicator* alloc();
    static ZvObjectPtr<ZvLevelIndicator> levelIndicatorWithFrame(const ZvRect& frame, bool hasKnob);

    // Zero frame, with a knob.
    ZvView* init() override;
    // Knob only: the right button resets, the left drags as a vertical fader.
    void mouseDown(ZvEvent* event) override;
    void drawRect(const ZvRect& rect) override;
    // The knob value: redisplays the old and the new knob rectangle.
    void setFloatValue(float value) override;
    void drawCell(ZvCell* cell) override;
    // The knob takes what it needs of a wider frame.
    void setFrame(const ZvRect& rect) override;
    void setFrameSize(ZvSize size) override;

    // ---- Virtual operations, in slot order.
    virtual void applyTheme(ZvTheme* theme);
    virtual ZvLevelIndicator* initWithFrame(const ZvRect& frame, bool hasKnob);

    // Each stores and redisplays the whole meter.
    void setMinValue(float value);
    void setMaxValue(float value);
    void setWarningValue(float value);
    void setCriticalValue(float value);
    // Cut toward zero to tenths; redisplays only the band that changed.
    void setLevel(float value);
    void setPeak(float value);
    void setPanelBackgroundColor(ZvColor* colour);

    // A part's rectangle for a value (held to the range); empty for an unlit zone. An empty
    // range lights nothing and puts the knob at the bottom.
    ZvRect rectForPart(ZvLevelPart part, float value);
    ZvRect knobRect();
    float valueForPoint(ZvPoint point);

    float level() const noexcept { return level_; }
    float peak() const noexcept { return peak_; }
    float minValue() const noexcept { return minValue_; }
    float maxValue() const noexcept { return maxValue_; }
    bool hasKnob() const noexcept { return hasKnob_ != 0; }
    float meterWidth() const noexcept { return meterWidth_; }
    // 30 pixels, or wider (up to the frame's width) when the range's values need more in the
    // knob's font; the meter keeps the rest.
    float knobWidth() const noexcept { return knobWidth_; }
    // The knob width that shows every value of the range whole in the knob's font; 0 without
    // a knob.
    float knobWidthToShow();
    float finePerStep() const noexcept { return finePerStep_; }
    ZvLevelKnobCell* knobCell() const noexcept { return knobCell_.get(); }
    ZvColor* valueColor() const noexcept { return value_.get(); }
    ZvColor* warningColor() const noexcept { return warning_.get(); }
    ZvColor* criticalColor() const noexcept { return critical_.get(); }
    ZvColor* meterBackgroundColor() const noexcept { return meterBackground_.get(); }
    ZvColor* panelBackgroundColor() const noexcept { return panelBackground_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvLevelIndicator() override;

protected:
    ZvLevelIndicator() = default;

private:
    // The lit share of the height for a value: (value - min) / range, 0 for an empty range.
    float share(float value) const;
    ZvRect zoneRect(float value, float zoneTop, float zoneFloor);
    ZvRect litRect(float value);
    // Sizes the knob for the range in its present font and the meter beside it.
    void fitKnob();

    float level_ = 0;
    float peak_ = 0;
    float minValue_ = 0;
    float maxValue_ = 0;
    float criticalValue_ = 0;
    float warningValue_ = 0;
    float finePerStep_ = 0;
    ZvObjectPtr<ZvColor> panelBackground_;
    ZvObjectPtr<ZvColor> border_;
    ZvObjectPtr<ZvColor> meterBackground_;
    ZvObjectPtr<ZvColor> value_;
    ZvObjectPtr<ZvColor> warning_;
    ZvObjectPtr<ZvColor> critical_;
    ZvObjectPtr<ZvLevelKnobCell> knobCell_;
    uint8_t hasKnob_ = 0;
    float grabOffset_ = 0;
    float meterWidth_ = 0;
    float knobWidth_ = 30;
};

} // namespace Zelvora::Gui
