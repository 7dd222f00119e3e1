// ZvControllerEffectsView: the deck's effects panel (reverse and beat-jump buttons) as its
// deck controller sees it. Main thread.
#pragma once

#include "app/ZvControllerView.h"

#include <cstdint>

class ZvControllerEffectsView : public ZvControllerView
{
public:
    // `index` 0-3.
    virtual void setButtonState(int32_t index, bool on) = 0;
    // `index` 1 reverse, 2 beat jump forward, 3 beat jump back.
    virtual bool buttonState(int32_t index) = 0;
    virtual void applyTheme() = 0;
};
