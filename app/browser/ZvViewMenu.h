// ZvViewMenu: the View menu of the main window: shows and hides the deck area's right-hand
// columns, collapses and expands the deck rows, hides or shows the mixer, keeps the
// library-and-mixer container right below the deck area, and saves those choices in
// "PlayerPanels" (restored shortly after start-up). The views keep the state; this class only
// reads and flips it. Owned by the main window; main thread.
//
//     viewMenu.runCommand(ZvViewMenu::kPlayer2);       // collapses deck row 1
//     viewMenu.updateCommand(ZvViewMenu::kMixer, &state);
#pragma once

#include "gui/ZvFrameMenu.h"
#include "gui/ZvGeometry.h"

#include <cstdint>

class ZvWindowOmbrel;

namespace Zelvora::Gui {
class ZvView;
}

class ZvViewMenu
{
public:
    static constexpr int32_t kEffects = 32798;
    static constexpr int32_t kPlugins = 32799;
    static constexpr int32_t kFilter = 32800;
    static constexpr int32_t kVuMeter = 32801;
    static constexpr int32_t kPlayer1 = 32843;
    static constexpr int32_t kPlayer2 = 32844;
    static constexpr int32_t kPlayer3 = 32845;
    static constexpr int32_t kMixer = 32846;
    // What a collapsed deck row gives back to the container below.
    static constexpr float kCollapsedRowGain = 104;

    explicit ZvViewMenu(ZvWindowOmbrel& window) noexcept;

    static bool isViewCommand(int32_t commandId) noexcept;
    // False for a command that is not the View menu's.
    bool runCommand(int32_t commandId);
    // Enabled while the view it acts on exists; checked while its part shows.
    void updateCommand(int32_t commandId, Zelvora::Gui::ZvCommandState* state) const;

    // Writes "PlayerPanels" from the views; nothing without a deck area.
    void savePanelPreferences() const;
    // Applies "PlayerPanels" when saved; missing keys leave their part as it is.
    void restorePanelPreferences();
    // The container's frame: right below the deck area, down to the window's bottom.
    Zelvora::Gui::ZvRect containerFrame() const;

private:
    Zelvora::Gui::ZvView* column(int32_t commandId) const;
    void toggleColumn(int32_t commandId);
    void toggleRow(int32_t row);
    void toggleMixer();

    ZvWindowOmbrel& window_;
};
