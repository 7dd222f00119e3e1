// The module's one export.
#include "plugins/ion/ZvInputDriverIon.h"

// Builds the Ion driver through the shared factory with the foundation and MIDI notifier services.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::Ion::ZvInputDriverIon>(
        Zelvora::ZvLibraryServices::foundationAndMidiNotifier);
}
