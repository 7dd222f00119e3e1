// ZvControllerWaveView: the deck's waveform panel (overview, zoomed waveform, beat grid and
// its editing) as its deck controller sees it. The panel locks its waveform data itself, so
// the waveform calls may come from the player's worker; the rest on the main thread.
#pragma once

#include "app/ZvControllerView.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>

namespace Zelvora {
class ZvData;
class ZvString;
} // namespace Zelvora

class ZvControllerWaveView : public ZvControllerView
{
public:
    virtual void clearWaveform() = 0;
    virtual void appendWaveform(Zelvora::ZvData* data, Zelvora::ZvData* beatGrid, float value) = 0;
    virtual void completeWaveform(Zelvora::ZvData* data, Zelvora::ZvData* beatGrid, float value) = 0;
    virtual void setOverviewLength(int32_t frames) = 0;
    // `halfBeatFrames` keeps its fraction: a tapped grid is extended over the whole track by it.
    virtual void setBeatGrid(Zelvora::ZvData* data, int32_t length, double halfBeatFrames) = 0;
    virtual void setPlayPosition(float frames) = 0;
    virtual void setCueRegion(float start, float length) = 0;
    // Shown as "BPM:%3.2f".
    virtual void setBpmText(float bpm) = 0;
    virtual void setElapsedTimeText(const Zelvora::ZvString* text) = 0;
    virtual void setRemainingTimeText(const Zelvora::ZvString* text) = 0;
    virtual void setFramesPerPoint(int32_t frames) = 0;
    virtual bool isBeatGridEditShown() = 0;
    // Also shows or hides the grid-editing buttons.
    virtual void showBeatGridEdit(bool shown) = 0;
    virtual bool isBeatGridEditing() = 0;
    virtual void setBeatGridEditing(bool editing) = 0;
    virtual bool isTapMode() = 0;
    virtual void setTapMode(bool on) = 0;
    virtual void tapBeat(int64_t frame) = 0;
    virtual void dragBeats(float offset) = 0;
    virtual float dragLimit() = 0;
    // How far (frames) a drag may move the beats.
    virtual void setDragLimit(float frames) = 0;
    virtual void resetBeatGrid() = 0;
    virtual void saveUndoCopy() = 0;
    virtual void undo() = 0;
    // The edited beat grid: positions less the 8192-frame lead-in.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvData> editedBeatGrid() = 0;
    virtual bool isZoomedWaveformPressed() = 0;
    virtual void applyTheme() = 0;
};
