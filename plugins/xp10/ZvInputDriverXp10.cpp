#include "plugins/xp10/ZvInputDriverXp10.h"

#include "foundation/ZvString.h"
#include "plugins/framework/hid/ZvHidNotifier.h"

namespace Zelvora::Xp10 {

namespace {

constexpr char16_t kDriverName[] = u"Torvex Xp10 Input Plugin";
// The id the host has always matched, and the HID ids discovery lists, so that a replugged XP10
// is recognised too.
constexpr const char16_t* kDeviceIds[] = {u"USB#Vid_08bb&Pid_27", u"VID_1157&PID_0100"};

} // namespace

bool ZvInputDriverXp10::init()
{
    units_ = ZvMutableArray::arrayWithCapacity(5);
    return units_ != nullptr;
}

ZvInputDriverXp10::~ZvInputDriverXp10()
{
    for (uint32_t at = 0; units_ && at < units_->count(); ++at)
        unitAtIndex(at)->stopAndJoin();
}

ZvInputHardwareXp10* ZvInputDriverXp10::unitAtIndex(uint32_t index) const
{
    return static_cast<ZvInputHardwareXp10*>(units_->objectAtIndex(index));
}

bool ZvInputDriverXp10::start(ZvInputHost* host)
{
    ZvObjectPtr<ZvArray> devices = Hid::ZvHidNotifier::devices(0, 0, kVendorId, kProductId, false);
    for (uint32_t i = 0; devices && i < devices->count() && i < kMaxUnits; ++i) {
        auto* path = static_cast<const ZvString*>(devices->objectAtIndex(i));
        if (host->isDeviceClaimed(path))
            return false;
        ZvObjectPtr<ZvInputHardwareXp10> unit = ZvInputHardwareXp10::unitWithDevice(path, int32_t(i), host);
        if (!unit)
            return false;
        units_->addObject(unit.get());
    }
    running_ = true;
    return true;
}

bool ZvInputDriverXp10::stop(ZvInputHost*)
{
    if (units_->count() == 0)
        return false;
    for (uint32_t at = 0; at < units_->count(); ++at)
        unitAtIndex(at)->stopAndJoin();
    units_->removeAllObjects();
    running_ = false;
    return true;
}

ZvObjectPtr<ZvString>* ZvInputDriverXp10::name(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithWideChars(kDriverName);
    return out;
}

bool ZvInputDriverXp10::matchesDevice(const ZvString* deviceId)
{
    return ZvDeviceIdMatches(deviceId, kDeviceIds);
}

ZvObjectPtr<ZvArray>* ZvInputDriverXp10::settings(ZvObjectPtr<ZvArray>* out)
{
    out->reset();
    return out;
}

} // namespace Zelvora::Xp10
