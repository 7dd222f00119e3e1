// The engine elements the DAC3 plug-in addresses; the ids it exchanges with the decks, library,
// mixer and master come from contract/.
#pragma once

#include "contract/ZvGraphElements.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

namespace Zelvora::Dac3 {

// Graph elements.

} // namespace Zelvora::Dac3
