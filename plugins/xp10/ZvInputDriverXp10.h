// ZvInputDriverXp10: the XP10 plug-in's driver. Its start makes one unit for each of the first
// four XP10s present, unit i on element i; it succeeds also with none, and fails when a device
// is claimed or a unit cannot start. No preferences, no window. Host thread only.
#pragma once

#include "plugins/framework/ZvControllerDriver.h"
#include "plugins/xp10/ZvInputHardwareXp10.h"

namespace Zelvora::Xp10 {

inline constexpr uint16_t kVendorId = 0x1157;
inline constexpr uint16_t kProductId = 0x0100;
inline constexpr uint32_t kMaxUnits = 4;

class ZvInputDriverXp10 final : public ZvUnitsDriver<ZvInputHardwareXp10>
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverXp10", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    ZvInputDriverXp10();

    bool start(ZvInputHost* host) override;
};

} // namespace Zelvora::Xp10
