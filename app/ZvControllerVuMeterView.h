// ZvControllerVuMeterView: the interface of a deck's VU-meter panel, which the mixer drives with
// the deck's output levels. Levels and ranges in decibels. Main thread.
#pragma once

#include "app/ZvControllerView.h"

class ZvControllerVuMeterView : public ZvControllerView
{
public:
    virtual void setMeterRange(float minimum, float maximum, float warning, float critical) = 0;
    virtual void setLevels(float left, float right) = 0;
    virtual void setPeaks(float left, float right) = 0;
    virtual void applyTheme() = 0;
};
