/*
 * Shows two level indicators side by side and hands ranges, levels and peaks straight on to them,
 * computing and storing none of these values itself. A meter that could not be made stays null and
 * is passed over, so the other one still works.
 */
#include "app/panels/ZvViewVuMeter.h"

#include "gui/ZvTheme.h"

using namespace Zelvora;
using namespace Zelvora::Gui;

ZvViewVuMeter* ZvViewVuMeter::alloc() { return new ZvViewVuMeter; }

ZvObjectPtr<ZvViewVuMeter> ZvViewVuMeter::viewVuMeterWithFrame(const ZvRect& frame)
{ return ZvPanelControls::adoptInitialised(alloc(), frame); }

ZvView* ZvViewVuMeter::initWithFrame(const ZvRect& frame)
{
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setTitle(ZvPanelControls::text(u"  VU").get());
    setAutoresizingMask(2);
    // Each meter is 9 wide: the left one covers 9 to 18 and the right one starts at 20, which
    // leaves 2 units between them.
    left_ = ZvLevelIndicator::levelIndicatorWithFrame({9, 22, 9, 97}, false);
    right_ = ZvLevelIndicator::levelIndicatorWithFrame({20, 22, 9, 97}, false);
    for (ZvLevelIndicator* meter : {left_.get(), right_.get()}) {
        if (meter)
            addSubview(meter);
    }
    return this;
}

ZvViewVuMeter::~ZvViewVuMeter() = default;

void ZvViewVuMeter::setController(ZvController* controller)
{
    thread_.check();
    // Kept only for controller() to return; it is not set as a target on the meters.
    controller_ = controller;
}

void ZvViewVuMeter::setMeterRange(float minimum, float maximum, float warning, float critical)
{
    thread_.check();
    for (ZvLevelIndicator* meter : {left_.get(), right_.get()}) {
        if (!meter)
            continue;
        meter->setMinValue(minimum);
        meter->setMaxValue(maximum);
        meter->setWarningValue(warning);
        meter->setCriticalValue(critical);
    }
}

void ZvViewVuMeter::setLevels(float left, float right)
{
    thread_.check();
    if (left_)
        left_->setLevel(left);
    if (right_)
        right_->setLevel(right);
}

void ZvViewVuMeter::setPeaks(float left, float right)
{
    thread_.check();
    if (left_)
        left_->setPeak(left);
    if (right_)
        right_->setPeak(right);
}

void ZvViewVuMeter::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    // The call names the base class because applyTheme() without a parameter, declared in this
    // class, hides the base's version that takes a theme.
    ZvPanel::applyTheme(theme);
    for (ZvLevelIndicator* meter : {left_.get(), right_.get()}) {
        if (meter)
            meter->applyTheme(theme);
    }
}
