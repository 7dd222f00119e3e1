/*
 * Answers the host's questions about name, device match and preference reset from the identity
 * given at construction; settings() hands back an empty pointer, not an empty array, so callers
 * must expect null.
 */
#include "plugins/framework/ZvControllerDriver.h"

#include "platform/PlatformRegistry.h"

namespace Zelvora {

ZvObjectPtr<ZvString>* ZvControllerDriver::name(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithWideChars(identity_.name);
    return out;
}

bool ZvControllerDriver::matchesDevice(const ZvString* deviceId)
{
    return ZvDeviceIdMatches(deviceId, identity_.deviceIds);
}

ZvObjectPtr<ZvArray>* ZvControllerDriver::settings(ZvObjectPtr<ZvArray>* out)
{
    out->reset();
    return out;
}

void ZvControllerDriver::resetSettings()
{
    if (identity_.preferenceKey)
        Platform::RegistryKey::currentUser().deleteTree(identity_.preferenceKey);
}

} // namespace Zelvora
