// ZvViewVuMeter: the deck's VU panel: the deck's left and right output level as two meters
// with peak markers. Driven by the mixer controller (ZvControllerVuMeterView), which the deck
// area gives it with the deck's input index. Main thread only.
#pragma once

#include "app/ZvControllerVuMeterView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvLevelIndicator.h"
#include "gui/ZvPanel.h"

class ZvViewVuMeter : public Zelvora::Gui::ZvPanel, public ZvControllerVuMeterView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewVuMeter", &ZvPanel::classRecord};

    static ZvViewVuMeter* alloc();
    static Zelvora::ZvObjectPtr<ZvViewVuMeter> viewVuMeterWithFrame(const Zelvora::Gui::ZvRect& frame);
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // ---- ZvControllerVuMeterView; the meters send nothing, so no controller is needed.
    void setController(ZvController* controller) override;
    // Both meters alike.
    void setMeterRange(float minimum, float maximum, float warning, float critical) override;
    void setLevels(float left, float right) override;
    void setPeaks(float left, float right) override;
    void applyTheme() override;

    Zelvora::Gui::ZvLevelIndicator* leftMeter() const { return left_.get(); }
    Zelvora::Gui::ZvLevelIndicator* rightMeter() const { return right_.get(); }
    ZvController* controller() const noexcept { return controller_; }

    ~ZvViewVuMeter() override;

protected:
    ZvViewVuMeter() = default;

private:
    ZvController* controller_ = nullptr;   // not retained
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvLevelIndicator> left_, right_;
    ZvPanelControls::ThreadCheck thread_;
};
