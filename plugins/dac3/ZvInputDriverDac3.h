// ZvInputDriverDac3: the DAC3 plug-in's driver. Its start makes one unit for each of the first
// two DAC3s present (the first on elements 0 and 1, the second on 2 and 3); it succeeds also
// with none, and fails when a device is claimed or a unit cannot start. Host thread only.
#pragma once

#include "plugins/dac3/ZvInputHardwareDac3.h"
#include "plugins/framework/ZvControllerDriver.h"

namespace Zelvora::Dac3 {

inline constexpr uint16_t kVendorId = 0x0925;
inline constexpr uint16_t kProductId = 0x1234;
inline constexpr uint32_t kMaxUnits = 2;

class ZvInputDriverDac3 final : public ZvUnitsDriver<ZvInputHardwareDac3>
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverDac3", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    ZvInputDriverDac3();

    bool start(ZvInputHost* host) override;
};

} // namespace Zelvora::Dac3
