// The export of zvinputvinyl.so.
#include "plugins/framework/ZvInitializer.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"

// Builds the vinyl driver over the library's foundation services and hands it out through its
// AsioUnknown interface.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvMakeInputDriver<Zelvora::Vinyl::ZvInputDriverVinyl>(Zelvora::ZvLibraryServices::foundation);
}
