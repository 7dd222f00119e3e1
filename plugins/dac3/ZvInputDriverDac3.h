// ZvInputDriverDac3: the DAC3 plug-in's driver. Its start makes one unit for each of the first
// two DAC3s present (the first on elements 0 and 1, the second on 2 and 3); it succeeds also
// with none, and fails when a device is claimed or a unit cannot start. Host thread only.
#pragma once

#include "foundation/ZvArray.h"
#include "plugins/dac3/ZvInputHardwareDac3.h"
#include "plugins/framework/ZvInputDriverBase.h"

namespace Zelvora::Dac3 {

inline constexpr uint16_t kVendorId = 0x0925;
inline constexpr uint16_t kProductId = 0x1234;
inline constexpr uint32_t kMaxUnits = 2;

class ZvInputDriverDac3 final : public ZvInputDriverBase
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverDac3", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    bool init() override;

    bool start(ZvInputHost* host) override;
    bool stop(ZvInputHost* host) override;
    bool isRunning() override { return running_; }
    void reconnect() override {}
    void didStart() override {}
    void willStop() override {}
    ZvObjectPtr<ZvString>* name(ZvObjectPtr<ZvString>* out) override;
    bool matchesDevice(const ZvString* deviceId) override;
    ZvObjectPtr<ZvArray>* settings(ZvObjectPtr<ZvArray>* out) override;
    void setSettings(const ZvArray*) override {}
    int32_t tick() override { return 0; }
    // Deletes the plug-in's preferences.
    void resetSettings() override;
    int32_t showWindow(ZvInputHost*, ZvInputWindowHandle) override { return 0; }

    uint32_t unitCount() const { return units_->count(); }
    ZvInputHardwareDac3* unitAtIndex(uint32_t index) const;

    ~ZvInputDriverDac3() override;

private:
    ZvObjectPtr<ZvMutableArray> units_;
    bool running_ = false;
};

} // namespace Zelvora::Dac3
