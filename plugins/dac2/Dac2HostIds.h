// The engine elements the serial controllers' plug-in addresses; the ids it exchanges with the decks, library,
// mixer and master come from contract/.
#pragma once

#include "contract/ZvGraphElements.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

namespace Zelvora::Dac2 {

// Graph elements.
inline constexpr uint32_t kThirdDeckElement = 2;

} // namespace Zelvora::Dac2
