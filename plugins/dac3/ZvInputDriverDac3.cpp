#include "plugins/dac3/ZvInputDriverDac3.h"

#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"
#include "plugins/framework/hid/ZvHidNotifier.h"

namespace Zelvora::Dac3 {

namespace {

constexpr char16_t kDriverName[] = u"Torvex Dac3 Input Plugin";
constexpr char16_t kPreferenceKeyPath[] = u"Software\\zelvora\\inputdac3";
// A prefix of the product id: every product of the vendor whose id begins with 12.
constexpr char16_t kDeviceId[] = u"USB#Vid_0925&Pid_12";

} // namespace

bool ZvInputDriverDac3::init()
{
    units_ = ZvMutableArray::arrayWithCapacity(5);
    return units_ != nullptr;
}

ZvInputDriverDac3::~ZvInputDriverDac3()
{
    // A host that never stopped the plug-in leaves no thread behind.
    for (uint32_t at = 0; units_ && at < units_->count(); ++at)
        unitAtIndex(at)->stopAndJoin();
}

ZvInputHardwareDac3* ZvInputDriverDac3::unitAtIndex(uint32_t index) const
{
    return static_cast<ZvInputHardwareDac3*>(units_->objectAtIndex(index));
}

bool ZvInputDriverDac3::start(ZvInputHost* host)
{
    ZvObjectPtr<ZvArray> devices = Hid::ZvHidNotifier::devices(0, 0, kVendorId, kProductId, false);
    for (uint32_t i = 0; devices && i < devices->count() && i < kMaxUnits; ++i) {
        auto* path = static_cast<const ZvString*>(devices->objectAtIndex(i));
        if (host->isDeviceClaimed(path))
            return false;
        ZvObjectPtr<ZvInputHardwareDac3> unit = ZvInputHardwareDac3::unitWithDevice(path, int32_t(2 * i), host);
        if (!unit)
            return false;
        units_->addObject(unit.get());
    }
    running_ = true;
    return true;
}

bool ZvInputDriverDac3::stop(ZvInputHost*)
{
    if (units_->count() == 0)
        return false;
    for (uint32_t at = 0; at < units_->count(); ++at)
        unitAtIndex(at)->stopAndJoin();
    units_->removeAllObjects();
    running_ = false;
    return true;
}

ZvObjectPtr<ZvString>* ZvInputDriverDac3::name(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithWideChars(kDriverName);
    return out;
}

bool ZvInputDriverDac3::matchesDevice(const ZvString* deviceId) { return ZvDeviceIdMatches(deviceId, kDeviceId); }

ZvObjectPtr<ZvArray>* ZvInputDriverDac3::settings(ZvObjectPtr<ZvArray>* out)
{
    out->reset();
    return out;
}

void ZvInputDriverDac3::resetSettings()
{
    Platform::RegistryKey::currentUser().deleteTree(kPreferenceKeyPath);
}

} // namespace Zelvora::Dac3
