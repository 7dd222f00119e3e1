// ZvViewEffects: the deck's effects panel: four one-click effects ("Spin up/down", "Dump",
// "Step +1 beat", "Step -1 beat"). Bound to the deck controller through
// ZvControllerEffectsView; made and owned by the deck area. Main thread only.
#pragma once

#include "app/ZvControllerEffectsView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvPanel.h"

#include <array>

class ZvViewEffects : public Zelvora::Gui::ZvPanel, public ZvControllerEffectsView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewEffects", &ZvPanel::classRecord};
    static constexpr int32_t kButtonCount = 4;
    // The "Dump" button's id, interpreted by the controller.
    static constexpr int32_t kDumpButton = 102;

    static ZvViewEffects* alloc();
    static Zelvora::ZvObjectPtr<ZvViewEffects> viewEffectsWithFrame(const Zelvora::Gui::ZvRect& frame);
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // ---- ZvControllerEffectsView (indexes 0-3; others do nothing or answer false)
    void setController(ZvController* controller) override;
    void setButtonState(int32_t index, bool on) override;
    // True while the button is held down.
    bool buttonState(int32_t index) override;
    void applyTheme() override;

    Zelvora::Gui::ZvButton* button(int32_t index) const;

    ~ZvViewEffects() override;

protected:
    ZvViewEffects() = default;

private:
    ZvController* controller_ = nullptr;   // not retained
    // Room for six; the first four are made.
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton>, 6> buttons_;
    ZvPanelControls::ThreadCheck thread_;
};
