// ZvMidiControllerDriver: what the drivers of the Ion and Hercules plug-ins share: their units and
// the port descriptions the units were made from, stop, reconnect and the USB presence check.
// A plug-in's driver adds its discovery (start). Host thread only.
//
//     class ZvInputDriverIon final : public ZvMidiControllerDriver {
//         ZvInputDriverIon() : ZvMidiControllerDriver(kIdentity) {}
//         bool start(ZvInputHost* host) override;   // discovery, then makeUnits(...)
//     };
#pragma once

#include "plugins/framework/midicontroller/ZvMidiControllerUnit.h"
#include "plugins/framework/midicontroller/ZvMidiUnitsDriver.h"

namespace Zelvora {

class ZvMidiControllerDriver : public ZvMidiUnitsDriver<ZvMidiControllerUnit>
{
protected:
    using ZvMidiUnitsDriver::ZvMidiUnitsDriver;
};

} // namespace Zelvora
