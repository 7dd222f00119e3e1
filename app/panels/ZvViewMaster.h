// ZvViewMaster: the strip across the top of the deck area: three "Match" buttons, the master
// tempo fader, the processing-load read-out with its "DSP:" label (red while the audio
// overloads) and a clock. Bound to the master controller through ZvControllerMasterView, which
// refreshes it on its update ticks; the clock follows on the same calls. Main thread only.
#pragma once

#include "app/ZvControllerMasterView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvFont.h"
#include "gui/ZvPanel.h"

#include <array>
#include <functional>

class ZvViewMaster : public Zelvora::Gui::ZvPanel, public ZvControllerMasterView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewMaster", &ZvPanel::classRecord};
    static constexpr int32_t kMatchTagBase = 1000;
    static constexpr int32_t kMatchCount = 3;
    // The text the clock shows now.
    using Clock = std::function<Zelvora::ZvObjectPtr<Zelvora::ZvString>()>;

    static ZvViewMaster* alloc();
    static Zelvora::ZvObjectPtr<ZvViewMaster> viewMasterWithFrame(const Zelvora::Gui::ZvRect& frame);
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // ---- ZvControllerMasterView
    void setController(ZvController* controller) override;
    // The "DSP:" label loses its red: its background becomes the panel's again.
    void dspOverloadChanged() override;
    // The load as "%1.1f%%", one step of a raised warning's fade, the overload red, the clock.
    void setDspLoad(float percent, bool overloaded) override;
    void setTempo(float bpm) override;
    // Match button 0-2; other indexes do nothing.
    void setPlayerIndicator(uint32_t deck, bool on) override;
    // The load field turns red and fades over the next seven loads.
    void showOverloadWarning() override;
    void applyTheme() override;

    // The clock's source; the locale's time without seconds unless a test sets another.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // ---- For the tests
    float warningLevel() const noexcept { return warningLevel_; }
    Zelvora::Gui::ZvButton* matchButton(int32_t index) const;
    Zelvora::Gui::ZvTextField* loadField() const { return load_.get(); }
    Zelvora::Gui::ZvTextField* dspLabel() const { return dsp_.get(); }
    Zelvora::Gui::ZvTextField* clockField() const { return clockField_.get(); }
    Zelvora::Gui::ZvSliderIndicator* tempoFader() const { return tempo_.get(); }

    ~ZvViewMaster() override;

protected:
    ZvViewMaster() = default;

private:
    void updateClock();
    // Widens the Match buttons and the "Master Tempo:" label where their font needs more room.
    void fitToFont();
    static Zelvora::ZvObjectPtr<Zelvora::Gui::ZvColor> warningColour(float alpha);

    ZvController* controller_ = nullptr;   // not retained
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton>, kMatchCount> match_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> load_, dsp_, tempoLabel_;
    float warningLevel_ = 0;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvSliderIndicator> tempo_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> clockField_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvFont> clockFont_;
    Clock clock_;
    ZvPanelControls::ThreadCheck thread_;
};
