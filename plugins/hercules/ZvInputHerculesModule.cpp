// The module's one export.
#include "plugins/hercules/ZvInputDriverHercules.h"

// Builds the Hercules driver through the shared factory, handing it the foundation and MIDI
// notifier services.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::Hercules::ZvInputDriverHercules>(
        Zelvora::ZvLibraryServices::foundationAndMidiNotifier);
}
