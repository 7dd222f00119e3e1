// ZvControllerDriver: what every hardware controller plug-in's driver shares: its name, the USB
// device identifiers it answers to, the preference key a reset deletes, and the interface
// operations a controller driver leaves empty. ZvUnitsDriver adds the units a start makes, one
// thread each, and their stop. A plug-in's driver adds its discovery (start). Host thread only.
//
//     class ZvInputDriverDac3 final : public ZvUnitsDriver<ZvInputHardwareDac3> {
//         ZvInputDriverDac3() : ZvUnitsDriver(kIdentity) {}
//         bool start(ZvInputHost* host) override;   // discovery, then addUnit(...)
//     };
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvInputDriverBase.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Zelvora {

struct ZvControllerIdentity
{
    const char16_t* name;                        // the driver's name
    std::span<const char16_t* const> deviceIds;  // matched anywhere in a USB device path
    const char16_t* preferenceKey;               // the key a reset deletes; null: nothing stored
};

class ZvControllerDriver : public ZvInputDriverBase
{
public:
    void reconnect() override {}
    void didStart() override {}
    void willStop() override {}
    ZvObjectPtr<ZvString>* name(ZvObjectPtr<ZvString>* out) override;
    bool matchesDevice(const ZvString* deviceId) override;
    // Controllers offer no settings to the host.
    ZvObjectPtr<ZvArray>* settings(ZvObjectPtr<ZvArray>* out) override;
    void setSettings(const ZvArray*) override {}
    int32_t tick() override { return 0; }
    // Deletes the plug-in's preferences.
    void resetSettings() override;
    int32_t showWindow(ZvInputHost*, ZvInputWindowHandle) override { return 0; }

protected:
    explicit ZvControllerDriver(const ZvControllerIdentity& identity) : identity_(identity) {}

private:
    ZvControllerIdentity identity_;
};

// Unit: a foundation object with stopAndJoin(), which ends its thread and may be called twice.
template <class Unit>
class ZvUnitsDriver : public ZvControllerDriver
{
public:
    bool isRunning() override { return running_; }

    // False when no unit runs.
    bool stop(ZvInputHost*) override
    {
        if (units_.empty())
            return false;
        stopUnits();
        units_.clear();
        running_ = false;
        return true;
    }

    uint32_t unitCount() const { return uint32_t(units_.size()); }
    Unit* unitAtIndex(uint32_t index) const { return index < units_.size() ? units_[index].get() : nullptr; }

    // A host that never stopped the plug-in leaves no unit thread behind.
    ~ZvUnitsDriver() override { stopUnits(); }

protected:
    using ZvControllerDriver::ZvControllerDriver;

    void addUnit(ZvObjectPtr<Unit> unit) { units_.push_back(std::move(unit)); }

    // A unit from make(path, i) for each of the first `maxUnits` device paths; a device another
    // plug-in claimed, or a unit that cannot start, ends the start with false.
    template <class Make>
    bool addUnitsForDevices(ZvInputHost* host, const ZvArray* paths, uint32_t maxUnits, Make make)
    {
        for (uint32_t i = 0; paths && i < paths->count() && i < maxUnits; ++i) {
            auto* path = static_cast<const ZvString*>(paths->objectAtIndex(i));
            if (host->isDeviceClaimed(path))
                return false;
            ZvObjectPtr<Unit> unit = make(path, i);
            if (!unit)
                return false;
            addUnit(std::move(unit));
        }
        running_ = true;
        return true;
    }

    bool running_ = false;

private:
    void stopUnits()
    {
        for (const ZvObjectPtr<Unit>& unit : units_)
            unit->stopAndJoin();
    }

    std::vector<ZvObjectPtr<Unit>> units_;
};

} // namespace Zelvora
