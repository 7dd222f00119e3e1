/*
 * Shows the deck's filter as a response display above a pop-up of filter types. Both controls
 * carry a player parameter as their tag and take the controller as target, and the controller
 * pushes values in through the setters and reads them back through the getters. Types travel as
 * pop-up indexes, which a table turns into the display's own type numbers. If a control could not
 * be made, its setters do nothing and its getters answer 0, or -1 for the type.
 */
#include "app/panels/ZvViewFilter.h"

#include "app/ZvController.h"
#include "app/ZvPlayerParameters.h"
#include "gui/ZvTheme.h"

#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

namespace {

// One row per pop-up entry. The row number is the index the controller uses, so the order matters:
// index 3, "Low Pass", gives display type 1.
struct TypeEntry
{
    const char16_t* title;
    int32_t displayType;
};
constexpr TypeEntry kTypes[ZvViewFilter::kTypeCount] = {
    {u"None", 0},       {u"Low Shelf", 7}, {u"High Shelf", 8}, {u"Low Pass", 1},
    {u"High Pass", 3},  {u"Eq band", 12},  {u"Band pass", 9},  {u"Tone control", 13},
};
// A pushed value closer than this to the shown one is not worth a redraw.
constexpr float kSkipDistance = 1;
constexpr float kNeutralPercent = 50;
constexpr float kNeutralValue = 100;

} // namespace

ZvViewFilter* ZvViewFilter::alloc() { return new ZvViewFilter; }

ZvObjectPtr<ZvViewFilter> ZvViewFilter::viewFilterWithFrame(const ZvRect& frame)
{ return ZvPanelControls::adoptInitialised(alloc(), frame); }

int32_t ZvViewFilter::displayTypeForIndex(int32_t index) noexcept
{
    return index >= 0 && index < kTypeCount ? kTypes[index].displayType : -1;
}

ZvView* ZvViewFilter::initWithFrame(const ZvRect& frame)
{
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setTitle(text(u"Filter").get());
    setAutoresizingMask(2);
    // The display ends at 22 + 80 = 102, which leaves 3 above the pop-up at 105.
    display_ = ZvFilterIndicator::filterIndicatorWithFrame({5, 22, 98, 80});
    if (display_) {
        display_->setAction(1003);
        display_->setTag(PlayerParameter_FilterFreq);
        addSubview(display_.get());
    }
    popUp_ = ZvPopUpButton::popUpButtonWithFrame({5, 105, 98, 15}, false);
    if (popUp_) {
        popUp_->setAlignment(0);
        // Filled in table order, so that the selected item's index can be used directly in kTypes.
        for (const TypeEntry& entry : kTypes)
            popUp_->addItemWithTitle(text(entry.title).get());
        popUp_->selectItemAtIndex(0);
        popUp_->setAction(1006);
        popUp_->setTag(PlayerParameter_FilterType);
        addSubview(popUp_.get());
    }
    return this;
}

ZvViewFilter::~ZvViewFilter() = default;

void ZvViewFilter::setController(ZvController* controller)
{
    thread_.check();
    controller_ = controller;
    setTargets(targetOf(controller), {popUp_.get(), display_.get()});
}

void ZvViewFilter::setFilterType(int32_t index)
{
    thread_.check();
    // Only the pop-up is skipped when it already shows the index. The display below is still
    // updated, since after a choice made in the pop-up itself the selection matches while the
    // display may still have the old type.
    if (popUp_ && index != popUp_->indexOfSelectedItem()) {
        popUp_->selectItemAtIndex(index);
        popUp_->setNeedsDisplay(true);
    }
    if (!display_ || index < 0 || index >= kTypeCount)
        return;
    display_->setFilterType(kTypes[index].displayType);
    // "None" also puts the display in its neutral position: gain and frequency of point 0 at 50,
    // and at 100 the value that setWetLevel otherwise writes.
    if (index == 0) {
        display_->setGainPercent(kNeutralPercent, 0);
        display_->setFrequencyPercent(kNeutralPercent, 0);
        display_->setFloatValue(kNeutralValue);
    }
}

void ZvViewFilter::setFrequency(float percent, int32_t point)
{
    thread_.check();
    // The comparison is with the shown value, not the last one pushed, so small steps add up. With
    // 40 shown, 40.6 is skipped, and a following 41.1 is drawn.
    if (display_ && std::fabs(percent - display_->frequencyPercent(point)) >= kSkipDistance)
        display_->setFrequencyPercent(percent, point);
}

void ZvViewFilter::setAmplitude(float percent, int32_t point)
{
    thread_.check();
    // No distance test here: even the smallest change of gain reaches the display.
    if (display_)
        display_->setGainPercent(percent, point);
}

void ZvViewFilter::setWetLevel(float percent)
{
    thread_.check();
    if (display_ && std::fabs(percent - display_->floatValue()) >= kSkipDistance)
        display_->setFloatValue(percent);
}

void ZvViewFilter::setBandwidth(float value)
{
    thread_.check();
    if (display_)
        display_->setQuality(value);
}

int32_t ZvViewFilter::filterType() { return popUp_ ? popUp_->indexOfSelectedItem() : -1; }

float ZvViewFilter::frequencyPercent(int32_t point) { return display_ ? display_->frequencyPercent(point) : 0.0f; }

float ZvViewFilter::amplitudeDecibels(int32_t point)
{
    // This reads the cell's gain value, while setAmplitude takes a percentage, so the result
    // cannot be passed back to that setter.
    return display_ ? display_->filterCell()->gainValue(true, point) : 0.0f;
}

float ZvViewFilter::wetLevelPercent() { return display_ ? display_->floatValue() : 0.0f; }

// The point is ignored, because the display has one quality value for the whole filter, the one
// setBandwidth writes.
float ZvViewFilter::bandwidth(int32_t) { return display_ ? display_->quality() : 0.0f; }

void ZvViewFilter::setSampleRate(uint32_t rate)
{
    thread_.check();
    if (display_)
        display_->setSampleRate(rate);
}

float ZvViewFilter::gainRange() const { return display_ ? display_->gainRange() : 0.0f; }

void ZvViewFilter::setGainRange(float decibels)
{
    thread_.check();
    if (display_)
        display_->setGainRange(decibels);
}

int32_t ZvViewFilter::minimumFrequency() const { return display_ ? int32_t(display_->minFrequency()) : 0; }
int32_t ZvViewFilter::maximumFrequency() const { return display_ ? int32_t(display_->maxFrequency()) : 0; }
int32_t ZvViewFilter::sampleRate() const { return display_ ? int32_t(display_->sampleRate()) : 0; }

void ZvViewFilter::setMinimumFrequency(int32_t hertz)
{
    thread_.check();
    // Zero and negative values are dropped before the cast, which would turn -1 into 4294967295.
    if (display_ && hertz > 0)
        display_->setMinFrequency(uint32_t(hertz));
}

void ZvViewFilter::setMaximumFrequency(int32_t hertz)
{
    thread_.check();
    if (display_ && hertz > 0)
        display_->setMaxFrequency(uint32_t(hertz));
}

void ZvViewFilter::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvPanel::applyTheme(theme);
    if (display_)
        display_->applyTheme(theme);
    if (popUp_)
        popUp_->applyTheme(theme);
}
