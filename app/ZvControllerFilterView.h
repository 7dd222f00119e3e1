// ZvControllerFilterView: the deck's filter panel as its deck controller sees it. Main thread.
#pragma once

#include "app/ZvControllerView.h"

#include <cstdint>

class ZvControllerFilterView : public ZvControllerView
{
public:
    virtual void setFilterType(int32_t type) = 0;
    // Ignored when within 1 of the shown value; `band` 0-2.
    virtual void setFrequency(float percent, int32_t band) = 0;
    virtual void setAmplitude(float percent, int32_t band) = 0;
    // Ignored when within 1 of the shown value.
    virtual void setWetLevel(float percent) = 0;
    virtual void setBandwidth(float value) = 0;
    virtual int32_t filterType() = 0;
    virtual float frequencyPercent(int32_t band) = 0;
    virtual float amplitudeDecibels(int32_t band) = 0;
    virtual float wetLevelPercent() = 0;
    virtual float bandwidth(int32_t band) = 0;
    virtual void setSampleRate(uint32_t rate) = 0;
    virtual void applyTheme() = 0;
};
