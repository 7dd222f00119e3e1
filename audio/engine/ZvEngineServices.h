// The engine's part of the process-wide start-up and teardown chain: the soundcard statics, the
// player notification names, and the ZvServiceLayerSteps that hand the layers' statics to the
// foundation's chain (the foundation cannot call them itself). Run on the user-interface thread
// before any worker starts and after every worker has ended.
#pragma once

#include "foundation/ZvFoundation.h"

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Soundcard {

// Creates the ASIO driver list unless it exists. Safe to run twice.
void initializeSoundcardStatics();
// Destroys it; a second call finds it cleared.
void releaseSoundcardStatics();

} // namespace Zelvora::Soundcard

namespace Zelvora {

// Makes "ZvPlayerLoadReady" and "ZvStreamPlayerLoadReady", then the audio-unit statics and
// the VST plug-in scan. False when a step threw; true otherwise. Safe to run twice.
bool ZvInitializePlayerNotificationNames();
// Releases the audio-unit statics, the plug-in list and the two names.
void ZvReleasePlayerNotificationNames();

// The two names (borrowed); null outside ZvInitializePlayerNotificationNames and its release.
ZvString* ZvPlayerLoadReadyNotification() noexcept;
ZvString* ZvStreamPlayerLoadReadyNotification() noexcept;

// The steps of the signal-processing, codec and engine layers, in the chain's order:
// before the threads, the vector maths; after the main thread, the codec statics, the
// soundcard statics and ZvInitializePlayerNotificationNames; undone in reverse (audio-unit
// statics and plug-in list, soundcard statics, codec statics; the vector maths after the
// threads). The application passes them to ZvStartServices and ZvStopServices.
ZvServiceLayerSteps ZvEngineServiceSteps() noexcept;

} // namespace Zelvora
