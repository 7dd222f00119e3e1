// ZvControllerMixerView: the interface of the mixer panel, through which the mixer pushes its
// state. Levels and ranges in decibels. Main thread.
#pragma once

#include "app/ZvControllerView.h"
// The mixer drives the decks' VU panels too.
#include "app/ZvControllerVuMeterView.h"

#include <cstdint>

class ZvControllerMixerView : public ZvControllerView
{
public:
    virtual void setCue(uint32_t channel, bool on) = 0;
    virtual void setAssignA(uint32_t channel, bool on) = 0;
    virtual void setAssignB(uint32_t channel, bool on) = 0;
    virtual void setMeterRange(float minimum, float maximum, float warning, float critical) = 0;
    virtual void setLevels(uint32_t channel, float left, float right) = 0;
    virtual void setPeaks(uint32_t channel, float left, float right) = 0;
    virtual void setInputVolume(uint32_t channel, float decibels) = 0;
    virtual void setOutputVolume(uint32_t output, float decibels) = 0;
    virtual void setCrossfade(float value) = 0;
    virtual void setCrossFadePoint(float value) = 0;
    virtual void setCuePgmCrossfade(float value) = 0;
    virtual void applyTheme() = 0;
};
