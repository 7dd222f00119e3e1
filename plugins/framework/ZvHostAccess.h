// What every controller unit reaches through the host: the controllers of its graph, the
// mixer's sample rate, and the deck settings the program keeps in its own preferences.
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"

#include <cstdint>

namespace Zelvora {

// The controller of an element (decks 0-2, library 3, mixer 4, master 5), or null without a
// host or while the host has no graph.
AudioUnit::ZvAudioUnit* ZvHostController(ZvInputHost* host, uint32_t element);

// The mixer's sample rate; 0 when there is no mixer or it reports no positive rate.
float ZvHostSampleRate(ZvInputHost* host);

// Stores a deck controller's own settings in the program's preferences under "Player%d", where
// the program reads them back when it starts.
void ZvSaveDeckSettingsToHost(AudioUnit::ZvAudioUnit* deck, int32_t element);

} // namespace Zelvora
