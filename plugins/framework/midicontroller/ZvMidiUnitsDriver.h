// ZvMidiUnitsDriver: the driver of a MIDI controller plug-in whose units each drive one pair of
// ports: the pairs' descriptions found by the start, a unit made from each pair, stop,
// reconnect and the USB presence check. A plug-in's driver adds its discovery (start). Host
// thread only.
//
//     class ZvInputDriverIon final : public ZvMidiUnitsDriver<ZvMidiControllerUnit> {
//         bool start(ZvInputHost* host) override;   // controllerPresent, addPortPair, makeUnits
//     };
//
// Unit: as ZvUnitsDriver's, with requestReconnect(), which has the unit open its ports again.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "plugins/framework/ZvControllerDriver.h"
#include "plugins/framework/ZvUsbDevicePaths.h"

#include <functional>

namespace Zelvora {

template <class Unit>
class ZvMidiUnitsDriver : public ZvUnitsDriver<Unit>
{
public:
    bool init() override
    {
        portDescriptions_ = ZvMutableArray::arrayWithCapacity(5);
        return bool(portDescriptions_);
    }

    bool stop(ZvInputHost* host) override
    {
        if (this->unitCount() == 0)
            return false;
        portDescriptions_->removeAllObjects();
        return ZvUnitsDriver<Unit>::stop(host);
    }

    void reconnect() override
    {
        for (uint32_t at = 0; at < this->unitCount(); ++at)
            this->unitAtIndex(at)->requestReconnect();
    }

    // Source and destination description of each unit, in pairs.
    const ZvArray* portDescriptions() const { return portDescriptions_.get(); }

protected:
    using ZvUnitsDriver<Unit>::ZvUnitsDriver;

    // True when a present USB device path matches the controller; else clears `running`.
    bool controllerPresent()
    {
        for (uint32_t index = 0;; ++index) {
            ZvObjectPtr<ZvString> path = Hid::ZvUsbDevicePathAtIndex(index);
            if (!path)
                break;
            if (this->matchesDevice(path.get()))
                return true;
        }
        this->running_ = false;
        return false;
    }

    void addPortPair(ZvDictionary* source, ZvDictionary* destination)
    {
        portDescriptions_->addObject(source);
        portDescriptions_->addObject(destination);
    }

    // A unit for every pair, in order (null from `make`: dropped); `running` = any unit made.
    bool makeUnits(const std::function<ZvObjectPtr<Unit>(const ZvDictionary*, const ZvDictionary*)>& make)
    {
        bool made = false;
        for (uint32_t at = 0; at + 1 < portDescriptions_->count(); at += 2) {
            auto* source = static_cast<ZvDictionary*>(portDescriptions_->objectAtIndex(at));
            auto* destination = static_cast<ZvDictionary*>(portDescriptions_->objectAtIndex(at + 1));
            if (ZvObjectPtr<Unit> unit = make(source, destination)) {
                this->addUnit(std::move(unit));
                made = true;
            }
        }
        this->running_ = made;
        return made;
    }

private:
    ZvObjectPtr<ZvMutableArray> portDescriptions_;
};

} // namespace Zelvora
