// The module's one export.
#include "plugins/userinput/ZvInputDriverUser.h"

ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::UserInput::ZvInputDriverUser>(
        Zelvora::ZvLibraryServices::foundationAndMidiNotifier);
}
