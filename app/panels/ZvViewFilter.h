// ZvViewFilter: the deck's filter panel: the filter's response in a filter display with
// draggable points, and a pop-up of the eight filter types. Bound to the deck controller
// through ZvControllerFilterView, which pushes the filter's parameters and reads the points
// back when the user drags them. Main thread only.
#pragma once

#include "app/ZvControllerFilterView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvFilterIndicator.h"
#include "gui/ZvPanel.h"

class ZvViewFilter : public Zelvora::Gui::ZvPanel, public ZvControllerFilterView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewFilter", &ZvPanel::classRecord};
    static constexpr int32_t kTypeCount = 8;

    static ZvViewFilter* alloc();
    static Zelvora::ZvObjectPtr<ZvViewFilter> viewFilterWithFrame(const Zelvora::Gui::ZvRect& frame);
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // The display's filter type for pop-up entry `index`; -1 outside 0-7.
    static int32_t displayTypeForIndex(int32_t index) noexcept;

    // ---- ZvControllerFilterView
    void setController(ZvController* controller) override;
    // Selects pop-up entry `index` and gives the display its type; entry 0 ("None") also
    // centres point 0 and sets the value 100. Other indexes change only the selection.
    void setFilterType(int32_t index) override;
    // Skipped when `percent` lies within 1 of the point's present position.
    void setFrequency(float percent, int32_t point) override;
    void setAmplitude(float percent, int32_t point) override;
    // Skipped when within 1 of the present value.
    void setWetLevel(float percent) override;
    // The display's Q.
    void setBandwidth(float value) override;
    // The selected entry's index, -1 when the pop-up's title matches none.
    int32_t filterType() override;
    float frequencyPercent(int32_t point) override;
    float amplitudeDecibels(int32_t point) override;
    float wetLevelPercent() override;
    float bandwidth(int32_t point) override;
    void setSampleRate(uint32_t rate) override;
    void applyTheme() override;

    // ---- Further state of the display
    float gainRange() const;
    void setGainRange(float decibels);
    int32_t minimumFrequency() const;
    int32_t maximumFrequency() const;
    void setMinimumFrequency(int32_t hertz);
    void setMaximumFrequency(int32_t hertz);
    int32_t sampleRate() const;

    Zelvora::Gui::ZvFilterIndicator* display() const { return display_.get(); }
    Zelvora::Gui::ZvPopUpButton* typePopUp() const { return popUp_.get(); }

    ~ZvViewFilter() override;

protected:
    ZvViewFilter() = default;

private:
    ZvController* controller_ = nullptr;   // not retained
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvFilterIndicator> display_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvPopUpButton> popUp_;
    ZvPanelControls::ThreadCheck thread_;
};
