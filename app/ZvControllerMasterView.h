// ZvControllerMasterView: the interface of the master panel (tempo, DSP load, overload and the
// per-deck sync indicators). Main thread.
#pragma once

#include "app/ZvControllerView.h"

#include <cstdint>

class ZvControllerMasterView : public ZvControllerView
{
public:
    // The mixer's overload flag changed (acknowledged): the "DSP:" label loses its red.
    virtual void dspOverloadChanged() = 0;
    // Shown as "%1.1f%%".
    virtual void setDspLoad(float percent, bool overloaded) = 0;
    virtual void setTempo(float bpm) = 0;
    virtual void setPlayerIndicator(uint32_t deck, bool on) = 0;
    virtual void showOverloadWarning() = 0;
    virtual void applyTheme() = 0;
};
