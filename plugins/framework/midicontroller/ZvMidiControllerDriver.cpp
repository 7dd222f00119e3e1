/*
 * Keeps a flat array in which source and destination port descriptions alternate, and turns each
 * pair into a unit through a callback. init has to come first because it creates the array that
 * addPortPair fills and makeUnits walks. stop empties the array before it hands over to the base
 * class. The USB presence check works from device paths alone and needs no units.
 */
#include "plugins/framework/midicontroller/ZvMidiControllerDriver.h"

#include "foundation/ZvDictionary.h"
#include "plugins/framework/ZvUsbDevicePaths.h"

namespace Zelvora {

bool ZvMidiControllerDriver::init()
{
    portDescriptions_ = ZvMutableArray::arrayWithCapacity(5);
    return bool(portDescriptions_);
}

void ZvMidiControllerDriver::reconnect()
{
    for (uint32_t at = 0; at < unitCount(); ++at)
        unitAtIndex(at)->requestReconnect();
}

bool ZvMidiControllerDriver::controllerPresent()
{
    // The list has no count: the first index without a path ends it.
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
    // Testing at + 1 copes with an empty array and leaves out an unpaired last entry: four entries
    // give the pairs 0-1 and 2-3.
    for (uint32_t at = 0; at + 1 < portDescriptions_->count(); at += 2) {
        auto* source = static_cast<ZvDictionary*>(portDescriptions_->objectAtIndex(at));
        auto* destination = static_cast<ZvDictionary*>(portDescriptions_->objectAtIndex(at + 1));
        if (ZvObjectPtr<ZvMidiControllerUnit> unit = make(source, destination)) {
            addUnit(std::move(unit));
            made = true;
        }
    }
    running_ = made;
    return made;
}

bool ZvMidiControllerDriver::stop(ZvInputHost* host)
{
    if (unitCount() == 0)
        return false;
    portDescriptions_->removeAllObjects();
    return ZvUnitsDriver::stop(host);
}

} // namespace Zelvora
