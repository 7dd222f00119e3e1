// The engine elements the XP10 plug-in addresses; the ids it exchanges with the decks, library,
// mixer and master come from contract/.
#pragma once

#include "contract/ZvGraphElements.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

namespace Zelvora::Xp10 {


} // namespace Zelvora::Xp10
