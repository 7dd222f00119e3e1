// The module's one export.
#include "plugins/dac2/ZvInputDriverDac2.h"

// Hands the host a new driver, made with the foundation services.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::Dac2::ZvInputDriverDac2>(Zelvora::ZvLibraryServices::foundation);
}
