// ZvMidiControllerDriver: what the drivers of the Ion and Hercules plug-ins share: their units and
// the port descriptions the units were made from, stop, reconnect, the USB presence check and
// the interface operations that do nothing. A plug-in's driver adds its discovery (start).
// Host thread only.
//
//     class ZvInputDriverIon final : public ZvMidiControllerDriver {
//         ZvInputDriverIon() : ZvMidiControllerDriver(kIdentity) {}
//         bool start(ZvInputHost* host) override;   // discovery, then makeUnits(...)
//     };
#pragma once

#include "foundation/ZvArray.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/framework/midicontroller/ZvMidiControllerUnit.h"

#include <functional>

namespace Zelvora {

struct ZvMidiControllerIdentity
{
    const char16_t* name;          // the driver's name
    const char16_t* deviceId;      // matched, upper-cased, anywhere in a USB device path
    const char16_t* preferenceKey; // the registry key a reset deletes
};

class ZvMidiControllerDriver : public ZvInputDriverBase
{
public:
    bool init() override;

    bool stop(ZvInputHost* host) override;
    bool isRunning() override { return running_; }
    void reconnect() override;
    void didStart() override {}
    void willStop() override {}
    ZvObjectPtr<ZvString>* name(ZvObjectPtr<ZvString>* out) override;
    bool matchesDevice(const ZvString* deviceId) override;
    ZvObjectPtr<ZvArray>* settings(ZvObjectPtr<ZvArray>* out) override;
    void setSettings(const ZvArray*) override {}
    int32_t tick() override { return 0; }
    // Deletes the plug-in's registry key; it stores nothing there.
    void resetSettings() override;
    int32_t showWindow(ZvInputHost*, ZvInputWindowHandle) override { return 0; }

    uint32_t unitCount() const { return units_->count(); }
    ZvMidiControllerUnit* unitAtIndex(uint32_t index) const;
    // Source and destination description of each unit, in pairs.
    const ZvArray* portDescriptions() const { return portDescriptions_.get(); }

    ~ZvMidiControllerDriver() override;

protected:
    explicit ZvMidiControllerDriver(const ZvMidiControllerIdentity& identity) : identity_(identity) {}

    // True when a present USB device path matches the controller; else clears `running`.
    bool controllerPresent();
    void addPortPair(ZvDictionary* source, ZvDictionary* destination);
    // A unit for every pair (null from `make`: dropped); `running` = any unit made.
    bool makeUnits(const std::function<ZvObjectPtr<ZvMidiControllerUnit>(const ZvDictionary*, const ZvDictionary*)>& make);

    bool running_ = false;

private:
    ZvMidiControllerIdentity identity_;
    ZvObjectPtr<ZvMutableArray> units_;
    ZvObjectPtr<ZvMutableArray> portDescriptions_;
};

} // namespace Zelvora
