// ZvInputDriverXp10: the XP10 plug-in's driver. Its start makes one unit for each of the first
// four XP10s present, unit i on element i; it succeeds also with none, and fails when a device
// is claimed or a unit cannot start. No preferences, no window. Host thread only.
#pragma once

#include "foundation/ZvArray.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/xp10/ZvInputHardwareXp10.h"

namespace Zelvora::Xp10 {

inline constexpr uint16_t kVendorId = 0x1157;
inline constexpr uint16_t kProductId = 0x0100;
inline constexpr uint32_t kMaxUnits = 4;

class ZvInputDriverXp10 final : public ZvInputDriverBase
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverXp10", &ZvObject::classRecord};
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
    void resetSettings() override {}
    int32_t showWindow(ZvInputHost*, ZvInputWindowHandle) override { return 0; }

    uint32_t unitCount() const { return units_->count(); }
    ZvInputHardwareXp10* unitAtIndex(uint32_t index) const;

    ~ZvInputDriverXp10() override;

private:
    ZvObjectPtr<ZvMutableArray> units_;
    bool running_ = false;
};

} // namespace Zelvora::Xp10
