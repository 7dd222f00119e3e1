// The program's main menu and accelerator table (resource 128 of each), and the pop-up
// positions the program addresses. Constant data.
#pragma once

#include "gui/ZvFrameMenu.h"

#include <span>

namespace Zelvora::Gui {

inline constexpr int32_t kMainMenuResourceId = 128;
// The fourth pop-up: the input plug-ins' windows, first the placeholder "(Empty)".
inline constexpr int32_t kMainMenuWindowPopup = 3;
inline constexpr int32_t kFirstPluginCommandId = 32985;

std::span<const ZvMenuResourceEntry> ZvMainMenuResource();
std::span<const ZvAcceleratorEntry> ZvMainAcceleratorResource();

} // namespace Zelvora::Gui
