// The small cells the fader and the level meter draw with: ZvSliderIndicatorCell draws the
// fader's track and holds its two range bounds; ZvSliderKnobCell and ZvLevelKnobCell are
// button cells that keep a plain number (not an on/off state) and show it with one decimal.
// Owned by their control; main thread only.
#pragma once

#include "gui/ZvActionCell.h"
#include "gui/ZvButtonCell.h"
#include "gui/ZvColor.h"

namespace Zelvora::Gui {

class ZvSliderIndicatorCell : public ZvActionCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSliderIndicatorCell", &ZvActionCell::classRecord};

    static ZvSliderIndicatorCell* alloc();
    // A new cell after init.
    static ZvObjectPtr<ZvSliderIndicatorCell> cell();

    // Maximum 100, grey border, black fill.
    ZvCell* init() override;
    ZvCell* initImageCell(ZvImage*) override { return init(); }
    ZvCell* initTextCell(ZvString*) override { return init(); }
    // Cut toward zero to tenths.
    void setFloatValue(float value) override;
    float floatValue() override { return value_; }
    void setType(int32_t) override {}
    bool isOpaque() override { return true; }
    // The track (x + 8, y, width - 6, height), filled and outlined.
    void drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView) override;

    // The two range bounds; a fader decides which of them is its low end.
    void setMinValue(float value) noexcept { minimum_ = value; }
    float minValue() const noexcept { return minimum_; }
    void setMaxValue(float value) noexcept { maximum_ = value; }
    float maxValue() const noexcept { return maximum_; }
    void setStartValue(float value) noexcept { minimum_ = value; }
    float startValue() const noexcept { return minimum_; }
    void setEndValue(float value) noexcept { maximum_ = value; }
    float endValue() const noexcept { return maximum_; }
    void setTrackBorderColor(ZvColor* colour) { border_.assign(colour); }
    ZvColor* trackBorderColor() const noexcept { return border_.get(); }
    ZvObjectPtr<ZvColor>& trackBorderColorSlot() noexcept { return border_; }

    const CLASSINFO* classInfo() const override;
    ~ZvSliderIndicatorCell() override;

protected:
    ZvSliderIndicatorCell() = default;

private:
    float value_ = 0;
    float minimum_ = 0;
    float maximum_ = 0;
    ZvObjectPtr<ZvColor> border_;
    ZvObjectPtr<ZvColor> fill_;
};

// The knob of the fader: the button cell's look, the plain cell's number.
class ZvSliderKnobCell : public ZvButtonCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSliderKnobCell", &ZvButtonCell::classRecord};

    static ZvSliderKnobCell* alloc();
    // A new knob after the button cell's init.
    static ZvObjectPtr<ZvSliderKnobCell> cell();

    void setObjectValue(ZvObject* object) override { ZvCell::setObjectValue(object); }
    ZvObjectPtr<ZvObject> objectValue() override { return ZvCell::objectValue(); }
    bool hasValidObjectValue() override { return ZvCell::hasValidObjectValue(); }
    void setIntValue(int32_t value) override { ZvCell::setIntValue(value); }
    int32_t intValue() override { return ZvCell::intValue(); }
    // The value cut toward zero to tenths, as "%.1f".
    ZvObjectPtr<ZvString> stringValue() override;
    // The knob width that shows every value from one bound to the other whole in the knob's
    // font, inside its bezel; 0 without a font.
    float widthToShow(float bound, float otherBound);
    void setDoubleValue(double value) override { ZvCell::setDoubleValue(value); }
    double doubleValue() override { return ZvCell::doubleValue(); }
    void setFloatValue(float value) override { ZvCell::setFloatValue(value); }
    float floatValue() override { return ZvCell::floatValue(); }

    const CLASSINFO* classInfo() const override;

protected:
    ZvSliderKnobCell() = default;
};

// The knob beside a level meter; behaves exactly as the fader's knob.
class ZvLevelKnobCell : public ZvSliderKnobCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvLevelKnobCell", &ZvButtonCell::classRecord};

    static ZvLevelKnobCell* alloc();
    static ZvObjectPtr<ZvLevelKnobCell> cell();

    const CLASSINFO* classInfo() const override;

protected:
    ZvLevelKnobCell() = default;
};

} // namespace Zelvora::Gui
