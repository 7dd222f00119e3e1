#include "plugins/dac3/ZvInputDriverDac3.h"

#include "foundation/ZvString.h"
#include "plugins/framework/hid/ZvHidNotifier.h"

namespace Zelvora::Dac3 {

namespace {

// A prefix of the product id: every product of the vendor whose id begins with 12.
constexpr const char16_t* kDeviceIds[] = {u"USB#Vid_0925&Pid_12"};
constexpr ZvControllerIdentity kIdentity{u"Torvex Dac3 Input Plugin", kDeviceIds, u"Software\\zelvora\\inputdac3"};

} // namespace

ZvInputDriverDac3::ZvInputDriverDac3() : ZvUnitsDriver(kIdentity) {}

bool ZvInputDriverDac3::start(ZvInputHost* host)
{
    ZvObjectPtr<ZvArray> devices = Hid::ZvHidNotifier::devices(0, 0, kVendorId, kProductId, false);
    // The second unit drives elements 2 and 3.
    return addUnitsForDevices(host, devices.get(), kMaxUnits, [host](const ZvString* path, uint32_t i) {
        return ZvInputHardwareDac3::unitWithDevice(path, int32_t(2 * i), host);
    });
}

} // namespace Zelvora::Dac3
