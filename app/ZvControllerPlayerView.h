// ZvControllerPlayerView: the deck panel as its deck controller sees it. The panel implements
// it; each operation only updates or reads the panel's controls. Main thread.
#pragma once

#include "app/ZvControllerView.h"

#include <cstdint>

namespace Zelvora {
class ZvString;
}

class ZvControllerPlayerView : public ZvControllerView
{
public:
    virtual void setPlayState(bool on) = 0;
    virtual void blinkPlay() = 0;
    // Also hides the Play and Cue buttons while on.
    virtual void setVinylState(bool on) = 0;
    virtual void setAbsoluteState(bool on) = 0;
    virtual void setBendUpState(bool on) = 0;
    virtual void setBendDownState(bool on) = 0;
    virtual void setCueState(bool on) = 0;
    // `index` 0 or 1: the two deck-match buttons.
    virtual void setMatchState(int32_t index, bool on) = 0;
    virtual void setLockState(bool on) = 0;
    // Percent values for the sliders.
    virtual void setPitch(float percent) = 0;
    virtual void setTempo(float percent) = 0;
    virtual void setKey(float semitones) = 0;
    virtual void setLoopState(bool on) = 0;
    virtual void refreshCueList() = 0;
    virtual void selectCueRow(int32_t row) = 0;
    virtual int32_t selectedCueRow() = 0;
    virtual void setStretchState(bool on) = 0;
    virtual void setStretchQuality(bool highQuality) = 0;
    virtual void setQuantizeState(bool on) = 0;
    virtual void setTitleText(const Zelvora::ZvString* text) = 0;
    virtual void setPitchLabel(const Zelvora::ZvString* text) = 0;
    virtual void setTempoLabel(const Zelvora::ZvString* text) = 0;
    virtual void setPitchSliderHidden(bool hidden) = 0;
    virtual void setTempoSliderHidden(bool hidden) = 0;
    // The pitch slider's range in percent (plus or minus).
    virtual float pitchSliderRange() = 0;
    virtual void setPitchSliderRange(float percent) = 0;
    virtual bool isCuePressed() = 0;
    virtual bool isFastForwardPressed() = 0;
    virtual bool isFastReversePressed() = 0;
    virtual void setFastForwardPressed(bool pressed) = 0;
    virtual void setFastReversePressed(bool pressed) = 0;
    virtual void applyTheme() = 0;
};
