// ZvViewMixer: the mixer panel: four input strips (the three decks and the library player)
// with a meter, a fader that is itself a meter, Cue and crossfader A/B buttons; the main,
// booth and two auxiliary output faders; headphone volume and cue/program mix; crossfader and
// contour. Bound to the mixer controller through ZvControllerMixerView; made and owned by the
// library-and-mixer container. Main thread only.
#pragma once

#include "app/ZvControllerMixerView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvLevelIndicator.h"
#include "gui/ZvPanel.h"

#include <array>

class ZvViewMixer : public Zelvora::Gui::ZvPanel, public ZvControllerMixerView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewMixer", &ZvPanel::classRecord};
    // Channels 0-3 have strips; outputs 0-3 are main, booth, aux 1 and 2, 4 the headphones.
    static constexpr uint32_t kIndexCount = 5;
    static constexpr uint32_t kStripCount = 4;
    // The texts other than the channel and output names.
    static constexpr uint32_t kTextCount = 10;

    static ZvViewMixer* alloc();
    static Zelvora::ZvObjectPtr<ZvViewMixer> viewMixerWithFrame(const Zelvora::Gui::ZvRect& frame);
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // ---- ZvControllerMixerView. Indexes above 4 are ignored; an absent control does nothing.
    void setController(ZvController* controller) override;
    void setCue(uint32_t channel, bool on) override;
    void setAssignA(uint32_t channel, bool on) override;
    void setAssignB(uint32_t channel, bool on) override;
    // Every strip's meter, then its fader.
    void setMeterRange(float minimum, float maximum, float warning, float critical) override;
    void setLevels(uint32_t channel, float meter, float fader) override;
    void setPeaks(uint32_t channel, float meter, float fader) override;
    void setInputVolume(uint32_t channel, float value) override;
    void setOutputVolume(uint32_t output, float value) override;
    void setCrossfade(float value) override;
    // The contour fader.
    void setCrossFadePoint(float value) override;
    // The headphones' cue/program mix.
    void setCuePgmCrossfade(float value) override;
    void applyTheme() override;

    // ---- For the container and the tests (null outside the range or when absent)
    Zelvora::Gui::ZvLevelIndicator* channelFader(uint32_t channel) const;
    Zelvora::Gui::ZvLevelIndicator* channelMeter(uint32_t channel) const;
    Zelvora::Gui::ZvButton* cueButton(uint32_t channel) const;
    Zelvora::Gui::ZvButton* assignAButton(uint32_t channel) const;
    Zelvora::Gui::ZvButton* assignBButton(uint32_t channel) const;
    Zelvora::Gui::ZvSliderIndicator* outputFader(uint32_t output) const;
    Zelvora::Gui::ZvSliderIndicator* crossfader() const { return crossfader_.get(); }
    Zelvora::Gui::ZvSliderIndicator* mixFader() const { return mix_.get(); }
    Zelvora::Gui::ZvSliderIndicator* contourFader() const { return contour_.get(); }
    ZvController* controller() const noexcept { return controller_; }

    ~ZvViewMixer() override;

protected:
    ZvViewMixer() = default;

private:
    template <class T>
    using Row = std::array<Zelvora::ZvObjectPtr<T>, kIndexCount>;
    void setButton(const Row<Zelvora::Gui::ZvButton>& row, uint32_t index, bool on);
    // Widens the faders whose knobs need more room in their font, keeps the output names over
    // their faders and starts each horizontal fader after the text on its left.
    void fitToFont();

    ZvController* controller_ = nullptr;   // not retained
    Row<Zelvora::Gui::ZvLevelIndicator> faders_;
    Row<Zelvora::Gui::ZvLevelIndicator> meters_;
    Row<Zelvora::Gui::ZvButton> cue_, assignA_, assignB_;
    Row<Zelvora::Gui::ZvSliderIndicator> outputs_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvSliderIndicator> crossfader_, mix_, contour_;
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField>, kStripCount> channelLabels_;
    // "Main", "Booth", "Aux1", "Aux2", each over its output fader.
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField>, kStripCount> outputNames_;
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField>, kTextCount> texts_;
    ZvPanelControls::ThreadCheck thread_;
};
