// ZvInitializer: the library-wide start and stop of an input plug-in's own copy of the
// foundation. Every driver holds one reference; the first reference starts the foundation on the
// program's GUI thread (which becomes the library's main thread, drained by Qt's event loop) and
// the last one stops it, so that no thread or queued call of the library outlives its drivers.
// GUI thread only.
#pragma once

#include <cstdint>

namespace Zelvora {

// What a library starts besides its foundation copy.
enum class ZvLibraryServices
{
    foundation,                  // timecode and HID plug-ins
    foundationAndMidiNotifier,   // MIDI plug-ins: also the MIDI port-change notifier
};

class ZvInitializer
{
public:
    // The library's one initializer.
    static ZvInitializer& shared() noexcept;

    // At count 0: the foundation's globals, the thread support, the calling thread adopted as
    // the library's main thread with its wake handler on Qt's loop (when a QCoreApplication
    // exists), then the notifier when `services` asks for it. Then counts one more.
    void retain(ZvLibraryServices services);
    // Counts one less; at 0 undoes retain in the reverse order: the notifier, the calls still
    // posted to the main thread are run and its wake handler removed, the main thread's
    // wrapper, the thread support, the foundation's globals.
    void release();
    // A thread of the library that outlives its drivers (a controller script given up while a
    // library function runs on) runs the library's code until it ends on its own: from now on
    // the library keeps its foundation running and its module loaded until the process ends.
    // Nothing while no driver holds the library. Once is enough.
    void keepLoaded();
    int32_t count() const noexcept { return count_; }

    virtual ~ZvInitializer();

private:
    ZvInitializer() = default;

    int32_t count_ = 0;
    bool startedNotifier_ = false;
    bool keptLoaded_ = false;
};

} // namespace Zelvora
