#include "plugins/framework/midicontroller/ZvMidiControllerDriver.h"

#include "foundation/ZvDictionary.h"
#include "platform/PlatformRegistry.h"
#include "plugins/framework/ZvUsbDevicePaths.h"

namespace Zelvora {

bool ZvMidiControllerDriver::init()
{
    units_ = ZvMutableArray::arrayWithCapacity(5);
    portDescriptions_ = ZvMutableArray::arrayWithCapacity(5);
    return units_ && portDescriptions_;
}

ZvMidiControllerDriver::~ZvMidiControllerDriver()
{
    // A host that never stopped the plug-in leaves no unit thread behind.
    for (uint32_t at = 0; units_ && at < units_->count(); ++at)
        unitAtIndex(at)->stopAndJoin();
}

ZvMidiControllerUnit* ZvMidiControllerDriver::unitAtIndex(uint32_t index) const
{
    return index < units_->count() ? static_cast<ZvMidiControllerUnit*>(units_->objectAtIndex(index)) : nullptr;
}

ZvObjectPtr<ZvString>* ZvMidiControllerDriver::name(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithWideChars(identity_.name);
    return out;
}

bool ZvMidiControllerDriver::matchesDevice(const ZvString* deviceId)
{
    return ZvDeviceIdMatches(deviceId, identity_.deviceId);
}

ZvObjectPtr<ZvArray>* ZvMidiControllerDriver::settings(ZvObjectPtr<ZvArray>* out)
{
    out->reset();
    return out;
}

void ZvMidiControllerDriver::resetSettings()
{
    Platform::RegistryKey::currentUser().deleteTree(identity_.preferenceKey);
}

void ZvMidiControllerDriver::reconnect()
{
    for (uint32_t at = 0; at < units_->count(); ++at)
        unitAtIndex(at)->requestReconnect();
}

bool ZvMidiControllerDriver::controllerPresent()
{
    for (uint32_t index = 0;; ++index) {
        ZvObjectPtr<ZvString> path = Hid::ZvUsbDevicePathAtIndex(index);
        if (!path)
            break;
        if (matchesDevice(path.get()))
            return true;
    }
    running_ = false;
    return false;
}

void ZvMidiControllerDriver::addPortPair(ZvDictionary* source, ZvDictionary* destination)
{
    portDescriptions_->addObject(source);
    portDescriptions_->addObject(destination);
}

bool ZvMidiControllerDriver::makeUnits(
    const std::function<ZvObjectPtr<ZvMidiControllerUnit>(const ZvDictionary*, const ZvDictionary*)>& make)
{
    bool made = false;
    for (uint32_t at = 0; at + 1 < portDescriptions_->count(); at += 2) {
        auto* source = static_cast<ZvDictionary*>(portDescriptions_->objectAtIndex(at));
        auto* destination = static_cast<ZvDictionary*>(portDescriptions_->objectAtIndex(at + 1));
        if (ZvObjectPtr<ZvMidiControllerUnit> unit = make(source, destination)) {
            units_->addObject(unit.get());
            made = true;
        }
    }
    running_ = made;
    return made;
}

bool ZvMidiControllerDriver::stop(ZvInputHost*)
{
    if (units_->count() == 0)
        return false;
    for (uint32_t at = 0; at < units_->count(); ++at)
        unitAtIndex(at)->stopAndJoin();
    portDescriptions_->removeAllObjects();
    units_->removeAllObjects();
    running_ = false;
    return true;
}

} // namespace Zelvora
