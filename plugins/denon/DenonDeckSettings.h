// The settings dictionary of one Denon deck ("DenonInput%d" in "com.zelvora.input4500"): what the
// unit saves, and how a stored one is read back into a deck record.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvObjectPtr.h"
#include "plugins/denon/DenonDeckState.h"

namespace Zelvora::Denon {

// The fourteen keys, in the order they are written.
ZvObjectPtr<ZvMutableDictionary> deckSettingsDictionary(const DenonDeckState& deck, bool midiSafeMode);

// How a load is done besides the stored values.
struct DeckSettingsContext
{
    bool syncedToMaster = false; // the deck follows the master clock: jog bending only
    bool prelisten = false;      // the pre-listen deck shows neither remaining time nor BPM
};

// Sets every field whose key the dictionary holds, clamped to the range the settings menus
// offer; absent keys and a null dictionary leave the fields. "MidiSafeMode" goes to
// `midiSafeMode`.
void applyDeckSettings(const ZvDictionary* settings, const DeckSettingsContext& context, DenonDeckState& deck,
                       bool& midiSafeMode);

} // namespace Zelvora::Denon
