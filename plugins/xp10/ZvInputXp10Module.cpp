// The module's one export.
#include "plugins/xp10/ZvInputDriverXp10.h"

// The driver class is a template argument; callers get only an AsioUnknown pointer.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::Xp10::ZvInputDriverXp10>(Zelvora::ZvLibraryServices::foundation);
}
