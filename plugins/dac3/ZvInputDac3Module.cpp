// The module's one export.
#include "plugins/dac3/ZvInputDriverDac3.h"

// Hands the host a new driver built on the library's foundation services.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::Dac3::ZvInputDriverDac3>(Zelvora::ZvLibraryServices::foundation);
}
