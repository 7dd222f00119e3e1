// What the MIDI controller plug-ins share about the host: the ids they exchange with the decks,
// library, mixer and master (from contract/) and the jog scaling.
#pragma once

#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

namespace Zelvora {

// The factor's divisor besides the jog resolution: fourteen fives, not 5/9.
inline constexpr double kZvJogK = 0.55555555555555;
// Used when the mixer gives no sample rate.
inline constexpr float kZvFallbackSampleRate = 44100.0f;

} // namespace Zelvora
