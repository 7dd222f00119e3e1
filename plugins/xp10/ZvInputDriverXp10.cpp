#include "plugins/xp10/ZvInputDriverXp10.h"

#include "foundation/ZvString.h"
#include "plugins/framework/hid/ZvHidNotifier.h"

namespace Zelvora::Xp10 {

namespace {

// The id the host has always matched, and the HID ids discovery lists, so that a replugged XP10
// is recognised too.
constexpr const char16_t* kDeviceIds[] = {u"USB#Vid_08bb&Pid_27", u"VID_1157&PID_0100"};
// No preferences.
constexpr ZvControllerIdentity kIdentity{u"Torvex Xp10 Input Plugin", kDeviceIds, nullptr};

} // namespace

ZvInputDriverXp10::ZvInputDriverXp10() : ZvUnitsDriver(kIdentity) {}

bool ZvInputDriverXp10::start(ZvInputHost* host)
{
    ZvObjectPtr<ZvArray> devices = Hid::ZvHidNotifier::devices(0, 0, kVendorId, kProductId, false);
    return addUnitsForDevices(host, devices.get(), kMaxUnits, [host](const ZvString* path, uint32_t i) {
        return ZvInputHardwareXp10::unitWithDevice(path, int32_t(i), host);
    });
}

} // namespace Zelvora::Xp10
