// The engine elements the Denon plug-in addresses; the ids it exchanges with the decks, library,
// mixer and master come from contract/.
#pragma once

#include "contract/ZvGraphElements.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

namespace Zelvora::Denon {

// Graph elements.

} // namespace Zelvora::Denon
