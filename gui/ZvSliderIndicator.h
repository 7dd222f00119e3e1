// ZvSliderIndicator: the fader of the deck, mixer and master panels. A track (a
// ZvSliderIndicatorCell) and a knob (a ZvSliderKnobCell, also the control's cell) on a filled
// background; the knob is grabbed where it is pressed, values move in steps of 0.1, Shift gives
// fine steps, and the right button resets to the raw value (optionally after asking). Vertical
// by default. Main thread only.
//
//     ZvObjectPtr<ZvSliderIndicator> pitch = ZvSliderIndicator::sliderWithFrame(frame, false, true);
//     pitch->setMinValue(-8); pitch->setMaxValue(8); pitch->setRawFloat(0);
#pragma once

#include "gui/ZvColor.h"
#include "gui/ZvControl.h"
#include "gui/ZvSliderCells.h"
#include "gui/ZvTheme.h"

namespace Zelvora::Gui {

class ZvSliderIndicator : public ZvControl
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSliderIndicator", &ZvControl::classRecord};

    static constexpr float knobHeight = 13;

    static ZvSliderIndicator* alloc();
    static ZvObjectPtr<ZvSliderIndicator> sliderWithFrame(const ZvRect& frame, bool horizontal, bool confirmReset);

    // Vertical, zero frame, no confirmation.
    ZvView* init() override;
    void mouseDown(ZvEvent* event) override;
    void drawRect(const ZvRect& rect) override;
    // Draws the track or the knob in its place.
    void drawCell(ZvCell* cell) override;
    // A vertical knob takes what it needs of a wider frame.
    void setFrame(const ZvRect& rect) override;
    void setFrameSize(ZvSize size) override;

    // ---- Virtual operations, in slot order.
    // "Panel" background, "Slider" border, "Button" knob colours and font.
    virtual void applyTheme(ZvTheme* theme);
    virtual ZvSliderIndicator* initWithFrame(const ZvRect& frame, bool horizontal, bool confirmReset);

    // Both cut toward zero to tenths; a value beyond the new bound is pulled in. The minimum
    // may lie above the maximum (the knob then runs the other way).
    void setMinValue(float value);
    void setMaxValue(float value);
    float minValue() const;
    float maxValue() const;
    // The knob's place in the bounds; at the low end when the range is empty.
    ZvRect knobRect();
    // The value for a point (own coordinates); the minimum when the knob cannot travel.
    float valueForPoint(ZvPoint point);

    bool isHorizontal() const noexcept { return horizontal_ != 0; }
    // The knob is 36 pixels wide across a horizontal fader, 30 on a vertical one, and wider when
    // its values need more in its font; a vertical knob no wider than the frame.
    float knobSize() const noexcept { return knobSize_; }
    // The knob width that shows every value of the range whole in the knob's font.
    float knobWidthToShow();
    float trackWidth() const noexcept { return trackWidth_; }
    float finePerStep() const noexcept { return finePerStep_; }
    ZvSliderIndicatorCell* trackCell() const noexcept { return trackCell_.get(); }
    ZvSliderKnobCell* knobCell() const noexcept { return knobCell_.get(); }
    ZvColor* backgroundColor() const noexcept { return background_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvSliderIndicator() override;

protected:
    ZvSliderIndicator() = default;

private:
    // The position of the value along the knob's travel, 0 at the far end, 1 at the start.
    float travelFraction(float value) const;
    // Sizes the knob for its range in its present font (see knobSize).
    void fitKnob();

    ZvObjectPtr<ZvSliderIndicatorCell> trackCell_;
    ZvObjectPtr<ZvSliderKnobCell> knobCell_;
    float trackWidth_ = 0;
    float knobSize_ = 30;
    uint8_t horizontal_ = 0;
    float finePerStep_ = 0;
    uint8_t confirmReset_ = 0;
    float grabOffset_ = 0;
    ZvObjectPtr<ZvColor> background_;
};

// Themes a knob the way the fader and the level meter do: "Button" colours and font (Tahoma 11
// without one); answers whether anything changed.
bool ZvApplyKnobTheme(ZvButtonCell* knob, ZvTheme* theme);

} // namespace Zelvora::Gui
