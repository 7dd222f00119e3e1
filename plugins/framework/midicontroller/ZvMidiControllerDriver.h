// ZvMidiControllerDriver: what the drivers of the Ion and Hercules plug-ins share: their units and
// the port descriptions the units were made from, stop, reconnect and the USB presence check.
// A plug-in's driver adds its discovery (start). Host thread only.
//
//     class ZvInputDriverIon final : public ZvMidiControllerDriver {
//         ZvInputDriverIon() : ZvMidiControllerDriver(kIdentity) {}
//         bool start(ZvInputHost* host) override;   // discovery, then makeUnits(...)
//     };
#pragma once

#include "foundation/ZvArray.h"
#include "plugins/framework/ZvControllerDriver.h"
#include "plugins/framework/midicontroller/ZvMidiControllerUnit.h"

#include <functional>

namespace Zelvora {

class ZvMidiControllerDriver : public ZvUnitsDriver<ZvMidiControllerUnit>
{
public:
    bool init() override;

    bool stop(ZvInputHost* host) override;
    void reconnect() override;

    // Source and destination description of each unit, in pairs.
    const ZvArray* portDescriptions() const { return portDescriptions_.get(); }

protected:
    using ZvUnitsDriver::ZvUnitsDriver;

    // True when a present USB device path matches the controller; else clears `running`.
    bool controllerPresent();
    void addPortPair(ZvDictionary* source, ZvDictionary* destination);
    // A unit for every pair (null from `make`: dropped); `running` = any unit made.
    bool makeUnits(const std::function<ZvObjectPtr<ZvMidiControllerUnit>(const ZvDictionary*, const ZvDictionary*)>& make);

private:
    ZvObjectPtr<ZvMutableArray> portDescriptions_;
};

} // namespace Zelvora
