// ZvViewPlugins: the deck's VST panel: for each of its two effect slots a pop-up of the
// installed effects, a "Bypass" and an "Edit" button. Bound to the deck controller through
// ZvControllerPluginsView, which fills the lists and keeps the buttons' states. Main thread
// only.
#pragma once

#include "app/ZvControllerPluginsView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvPanel.h"

#include <array>

class ZvViewPlugins : public Zelvora::Gui::ZvPanel, public ZvControllerPluginsView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewPlugins", &ZvPanel::classRecord};
    static constexpr int32_t kSlotCount = 2;

    static ZvViewPlugins* alloc();
    static Zelvora::ZvObjectPtr<ZvViewPlugins> viewPluginsWithFrame(const Zelvora::Gui::ZvRect& frame);
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // ---- ZvControllerPluginsView (slots 0 and 1; others do nothing or answer false / null)
    void setController(ZvController* controller) override;
    // Appends every string of the array to both pop-ups.
    void setPluginMenus(Zelvora::ZvArray* names) override;
    // Nothing for a null title.
    void selectPlugin(int32_t slot, const Zelvora::ZvString* title) override;
    void setBypassState(int32_t slot, bool on) override;
    void setEditState(int32_t slot, bool on) override;
    bool isEditOn(int32_t slot) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> selectedPluginName(int32_t slot) const override;
    void applyTheme() override;

    Zelvora::Gui::ZvPopUpButton* popUp(int32_t slot) const;
    Zelvora::Gui::ZvButton* bypassButton(int32_t slot) const;
    Zelvora::Gui::ZvButton* editButton(int32_t slot) const;

    ~ZvViewPlugins() override;

protected:
    ZvViewPlugins() = default;

private:
    // Widens each slot's Bypass button to the left where its title needs more room.
    void fitToFont();
    static bool validSlot(int32_t slot) noexcept { return slot >= 0 && slot < kSlotCount; }

    ZvController* controller_ = nullptr;   // not retained
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvPopUpButton>, kSlotCount> popUps_;
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton>, kSlotCount> bypass_;
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton>, kSlotCount> edit_;
    ZvPanelControls::ThreadCheck thread_;
};
