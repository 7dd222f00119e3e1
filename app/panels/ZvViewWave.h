// ZvViewWave: the deck's waveform panel: an overview of the whole track with the play
// position, a zoomed waveform that scrolls with playback and carries the beat grid, the BPM and
// two time texts, and the buttons of beat-grid editing. Passive: the deck controller feeds it
// through ZvControllerWaveView and gets the user's actions. Made and owned by the deck area.
// Main thread, except clearWaveform, appendWaveform, completeWaveform and setBeatGrid, which
// the deck's decoding worker calls (the waveform controls lock their data themselves).
#pragma once

#include "app/ZvControllerWaveView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvPanel.h"
#include "gui/ZvScrollView.h"
#include "gui/ZvWaveIndicator.h"
#include "gui/ZvWaveProgressIndicator.h"

#include <atomic>

class ZvViewWave : public Zelvora::Gui::ZvPanel, public ZvControllerWaveView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewWave", &ZvPanel::classRecord};
    // Button ids the controller interprets.
    static constexpr int32_t kResetButton = 110;
    static constexpr int32_t kTapButton = 111;
    static constexpr int32_t kToDbButton = 112;
    static constexpr int32_t kSaveButton = 113;
    static constexpr int32_t kUndoButton = 114;
    static constexpr int32_t kManButton = 116;

    static ZvViewWave* alloc();
    static Zelvora::ZvObjectPtr<ZvViewWave> viewWaveWithFrame(const Zelvora::Gui::ZvRect& frame);
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    // The panel, then the border around both waveforms and the line between them.
    void drawRect(const Zelvora::Gui::ZvRect& rect) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // ---- ZvControllerWaveView
    // Targets the overview, the zoomed waveform and the buttons; the controller is not kept.
    void setController(ZvController* controller) override;
    // Decoding worker: restarts the count and clears both waveforms.
    void clearWaveform() override;
    // Decoding worker: nothing for null data; else both waveforms take the chunk.
    void appendWaveform(Zelvora::ZvData* data, Zelvora::ZvData* drawData, float scale) override;
    void completeWaveform(Zelvora::ZvData* data, Zelvora::ZvData* drawData, float scale) override;
    void setOverviewLength(int32_t frames) override;
    // Decoding worker or main thread.
    void setBeatGrid(Zelvora::ZvData* data, int32_t length, double beatLength) override;
    // Both waveforms to the position; the zoomed one also draws the tiles the worker made in
    // view since the last update.
    void setPlayPosition(float frames) override;
    // The highlighted range of the zoomed waveform, from frames to pixels.
    void setCueRegion(float start, float end) override;
    // "BPM:%3.2f".
    void setBpmText(float bpm) override;
    void setElapsedTimeText(const Zelvora::ZvString* text) override;
    void setRemainingTimeText(const Zelvora::ZvString* text) override;
    // Frames per pixel of the zoomed waveform.
    void setFramesPerPoint(int32_t frames) override;
    bool isBeatGridEditShown() override;
    void showBeatGridEdit(bool shown) override;
    bool isBeatGridEditing() override;
    void setBeatGridEditing(bool editing) override;
    bool isTapMode() override;
    void setTapMode(bool on) override;
    void tapBeat(int64_t frame) override;
    void dragBeats(float offset) override;
    float dragLimit() override;
    void setDragLimit(float frames) override;
    void resetBeatGrid() override;
    void saveUndoCopy() override;
    void undo() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvData> editedBeatGrid() override;
    // True while the mouse is held in the zoomed waveform.
    bool isZoomedWaveformPressed() override;
    void applyTheme() override;

    // ---- Further operations on the range and the scale
    void setScrollPosition(float frames);
    void setRangeEnd(float frames);
    void scrollBy(float frames);
    int32_t overviewScale() const;

    // ---- For the tests
    Zelvora::Gui::ZvWaveIndicator* zoomedWave() const { return zoomed_.get(); }
    Zelvora::Gui::ZvWaveProgressIndicator* overview() const { return overview_.get(); }
    Zelvora::Gui::ZvScrollView* scrollView() const { return scroll_.get(); }
    Zelvora::Gui::ZvColor* borderColor() const { return border_.get(); }
    Zelvora::Gui::ZvTextField* bpmField() const { return bpm_.get(); }
    Zelvora::Gui::ZvTextField* leftTimeField() const { return leftTime_.get(); }
    Zelvora::Gui::ZvTextField* rightTimeField() const { return rightTime_.get(); }
    Zelvora::Gui::ZvTextField* gridLabel() const { return gridLabel_.get(); }
    // By id: kResetButton ... kManButton; null for another.
    Zelvora::Gui::ZvButton* button(int32_t id) const;
    float scrollPosition() const noexcept { return scrollPosition_; }
    float rangeOffset() const noexcept { return rangeOffset_; }
    int32_t appendCount() const noexcept { return appendCount_.load(); }

    ~ZvViewWave() override;

protected:
    ZvViewWave() = default;

private:
    void applyRange();
    // Sizes the two time read-outs for their widest texts in their present font; the
    // remaining time keeps its distance to the right edge.
    void fitTimeReadouts();
    void setText(Zelvora::Gui::ZvTextField* field, const Zelvora::ZvString* text);

    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvScrollView> scroll_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvWaveIndicator> zoomed_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvWaveProgressIndicator> overview_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvColor> border_;
    float scrollPosition_ = 0;
    float rangeOffset_ = 0;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> bpm_, leftTime_, rightTime_, gridLabel_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> reset_, save_, undo_, toDb_, tap_, man_;
    // The appends since the last clear; written by the decoding worker.
    std::atomic<int32_t> appendCount_{0};
    ZvPanelControls::ThreadCheck thread_;
};
