// The module's one export.
#include "plugins/denon/ZvInputDriverDnHc4500.h"

// Builds the driver through ZvMakeInputDriver, naming the foundation and MIDI notifier library
// services.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::Denon::ZvInputDriverDnHc4500>(
        Zelvora::ZvLibraryServices::foundationAndMidiNotifier);
}
