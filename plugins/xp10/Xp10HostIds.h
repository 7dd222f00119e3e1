// The engine elements the XP10 plug-in addresses; the ids it exchanges with the decks, library,
// mixer and master come from contract/.
#pragma once

#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

namespace Zelvora::Xp10 {

inline constexpr uint32_t kLibraryElement = 3;
inline constexpr uint32_t kMixerElement = 4;
inline constexpr uint32_t kMasterElement = 5;

} // namespace Zelvora::Xp10
