// The start and end of the process-wide services: the foundation's own globals
// (ZvFoundationInitialize / ZvFoundationTerminate) and the whole chain the application runs at
// start-up and exit, into which the layers above the foundation put their own statics through
// ZvServiceLayerSteps. Called on the user-interface thread, before any worker starts and after
// every worker has ended.
#pragma once

namespace Zelvora {

// In this order: the file-attribute key strings, the default notification centre, the file
// manager, the program clock's anchor; and the console log becomes the formatter's overflow
// reporter. True when every step ran, false when one failed (the steps done stay done).
// A global that exists already is kept.
bool ZvFoundationInitialize();
// Releases, in this order, the file manager, the default notification centre and the
// file-attribute key strings, clearing each, and removes the overflow reporter. A second call
// finds everything cleared.
void ZvFoundationTerminate();

// What the layers above the foundation add to the chain. The foundation cannot call them
// itself; the application fills in the steps of the layers it links. Each step is optional and
// must itself be safe to run twice.
struct ZvServiceLayerSteps
{
    // After the foundation's globals, before the thread support: the vector maths
    // (initializeAccelerate). Undone last but one, just before ZvFoundationTerminate
    // (releaseAccelerate).
    void (*startBeforeThreads)() = nullptr;
    void (*releaseAfterThreads)() = nullptr;
    // After the user-interface thread is adopted, before the device notifier: the codec and
    // soundcard statics, then the player notification names, audio-unit statics and plug-in
    // scan (ZvInitializePlayerNotificationNames). Undone after the device notifier is released,
    // in the reverse order: audio-unit statics, soundcard statics, codec statics.
    void (*startAfterMainThread)() = nullptr;
    void (*releaseBeforeMainThread)() = nullptr;
};

// The start-up chain: ZvFoundationInitialize, startBeforeThreads, the thread support, adopting
// the calling thread as the main thread, startAfterMainThread, the process-wide device notifier
// ("ZvMidiPortChangesNotification"). No step's answer stops the chain. The toolkit's start and
// the console log's opening follow in the application.
void ZvStartServices(const ZvServiceLayerSteps& layers = {});
// The teardown chain, after the application has stopped its engine and toolkit: the console
// log's file is closed (when the application left it open), then the device notifier,
// releaseBeforeMainThread, the main thread's wrapper, the thread support, releaseAfterThreads
// and ZvFoundationTerminate. Each global is released at most once; a second call finds them
// cleared.
void ZvStopServices(const ZvServiceLayerSteps& layers = {});

} // namespace Zelvora
