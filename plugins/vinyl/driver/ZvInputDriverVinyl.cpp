#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"

#include <string>

namespace Zelvora::Vinyl {

namespace {

constexpr const char* kTimecodeOnPrefix = "TimeCodeOnOff";
constexpr const char* kAbsoluteOnPrefix = "TimeCodeAbsOnOff";
constexpr std::u16string_view kPreferencesKey = u"Software\\zelvora\\inputvinyl";

ZvObjectPtr<ZvString> settingName(const char* prefix, int32_t deck)
{
    return ZvString::stringWithUTF8String((std::string(prefix) + std::to_string(deck)).c_str());
}

// The value after the name in a name/value array, or null.
ZvNumber* settingValue(const ZvArray* settings, const ZvString* name)
{
    for (uint32_t at = 0; at + 1 < settings->count(); at += 2) {
        ZvObject* key = settings->objectAtIndex(at);
        if (!key || !key->isKindOfClass(&ZvString::classRecord) || !static_cast<ZvString*>(key)->isEqualToString(name))
            continue;
        ZvObject* value = settings->objectAtIndex(at + 1);
        return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
    }
    return nullptr;
}

} // namespace

const CLASSINFO* ZvInputDriverVinyl::classInfo() const { return &classRecord; }

ZvInputDriverVinyl::ZvInputDriverVinyl() = default;

ZvInputDriverVinyl::~ZvInputDriverVinyl()
{
    // Unhook the renderer before the audio side goes, or the soundcard keeps calling it.
    if (hardware_)
        hardware_->stop();
}

bool ZvInputDriverVinyl::start(ZvInputHost* host)
{
    hardware_ = ZvInputHardwareVinyl::create(host);
    if (!hardware_)
        return false;
    host_ = host;
    for (int32_t deck = 0; deck < kVinylDeckCount; ++deck)
        hardware_->loadDeckPreferences(deck);
    running_ = true;
    return true;
}

bool ZvInputDriverVinyl::stop(ZvInputHost*)
{
    if (!hardware_)
        return false;
    hardware_->stop();
    hardware_.reset();
    running_ = false;
    return true;
}

ZvObjectPtr<ZvString>* ZvInputDriverVinyl::name(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithUTF8String(kVinylDriverName);
    return out;
}

bool ZvInputDriverVinyl::matchesDevice(const ZvString* deviceId)
{
    if (!deviceId)
        return false;
    const auto wanted = ZvString::stringWithUTF8String(kVinylDriverName)->uppercaseString();
    return deviceId->uppercaseString()->rangeOfString(wanted.get()).length != 0;
}

ZvObjectPtr<ZvString>* ZvInputDriverVinyl::menuTitle(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithUTF8String(kVinylMenuTitle);
    return out;
}

ZvObjectPtr<ZvArray>* ZvInputDriverVinyl::settings(ZvObjectPtr<ZvArray>* out)
{
    if (!hardware_) {
        out->reset();
        return out;
    }
    auto array = ZvMutableArray::arrayWithCapacity(4 * kVinylDeckCount);
    for (int32_t deck = 0; deck < kVinylDeckCount; ++deck) {
        ZvVinylDecoder& record = hardware_->deck(deck);
        array->addObject(settingName(kTimecodeOnPrefix, deck).get());
        array->addObject(ZvNumber::numberWithBool(record.timecodeOn.load()).get());
        array->addObject(settingName(kAbsoluteOnPrefix, deck).get());
        array->addObject(ZvNumber::numberWithBool(record.absoluteMode.load()).get());
    }
    *out = std::move(array);
    return out;
}

void ZvInputDriverVinyl::setSettings(const ZvArray* settings)
{
    if (!settings || !hardware_)
        return;
    for (int32_t deck = 0; deck < kVinylDeckCount; ++deck) {
        if (ZvNumber* on = settingValue(settings, settingName(kTimecodeOnPrefix, deck).get()))
            hardware_->setTimecodeOn(deck, on->boolValue());
        ZvNumber* absolute = settingValue(settings, settingName(kAbsoluteOnPrefix, deck).get());
        if (absolute && hardware_->deck(deck).engine() && !ZvVinylFormatIsRelativeOnly(hardware_->deck(deck).format))
            hardware_->setAbsoluteMode(deck, absolute->boolValue());
    }
}

int32_t ZvInputDriverVinyl::tick()
{
    if (hardware_)
        hardware_->tick();
    return 0;
}

void ZvInputDriverVinyl::resetSettings()
{
    const Platform::RegistryKey user = Platform::RegistryKey::currentUser();
    user.deleteTree(kPreferencesKey);
    user.deleteKey(kPreferencesKey);
}

int32_t ZvInputDriverVinyl::showWindow(ZvInputHost* host, ZvInputWindowHandle)
{
    host_ = host;
    return 0;
}

} // namespace Zelvora::Vinyl
