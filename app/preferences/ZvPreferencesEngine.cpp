/*
 * Converts between the decks' spin times and the step values their players hold, and passes on the
 * USB reconnect flag. A read takes the first player's step alone, while a write goes to all three
 * players. Nothing is cached here: each call looks up the shared engine again and has an answer
 * for when there is none.
 */
#include "app/preferences/ZvPreferencesEngine.h"

#include "app/ZvAppPreferences.h"
#include "app/ZvController.h"
#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "app/library/ZvObjectCast.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;

namespace {

// A longer time means a smaller step: time 1 gives 9.0 and time 90 gives 0.1, so the step stays
// above zero over the whole range.
constexpr float kSpinBase = 9.1f;

int32_t spinTime(uint32_t property)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    ZvController* deck = engine ? engine->controller(ZvEngine::kElementPlayer1) : nullptr;
    if (!deck)
        return 0;
    ZvObjectPtr<ZvObject> value;
    auto step = objectAs<ZvNumber>(deck->getProperty(value, property, 0, 0));
    // Rounded: the step is stored with two decimals, and truncating would read 30 back as 29.
    return step ? int32_t(std::lround((kSpinBase - step->floatValue()) * 10.0f)) : 0;
}

void setSpinTime(uint32_t property, int32_t time)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    if (!engine)
        return;
    // Clamping comes first, so 200 is treated as 90. For 30 the step is 9.1 - 3.0 = 6.1, which
    // spinTime turns back into 30.
    const float step = kSpinBase - float(ZvPreferencesEngine::clampSpinTime(time)) / 10.0f;
    auto number = ZvNumber::numberWithFloat(step, 2);
    for (uint32_t deck : {ZvEngine::kElementPlayer1, ZvEngine::kElementPlayer2, ZvEngine::kElementPlayer3})
        if (ZvController* player = engine->controller(deck))
            player->setProperty(property, 0, 0, number.get());
}

ZvObjectPtr<ZvString> usbKey() { return ZvAppSettings::key(u"UsbAudioAutoConnect"); }

} // namespace

int32_t ZvPreferencesEngine::clampSpinTime(int32_t time) noexcept
{
    return std::clamp(time, kMinimumSpinTime, kMaximumSpinTime);
}

int32_t ZvPreferencesEngine::spinDownTime() { return spinTime(PlayerProperty_BrakeStepSize); }
int32_t ZvPreferencesEngine::spinUpTime() { return spinTime(PlayerProperty_DragStepSize); }
void ZvPreferencesEngine::setSpinDownTime(int32_t time) { setSpinTime(PlayerProperty_BrakeStepSize, time); }
void ZvPreferencesEngine::setSpinUpTime(int32_t time) { setSpinTime(PlayerProperty_DragStepSize, time); }

bool ZvPreferencesEngine::usbAudioAutoConnect()
{
    if (ZvEngine* engine = ZvEngine::sharedEngine())
        return engine->usbAudioAutoConnect();
    auto stored = objectAs<ZvNumber>(ZvAppSettings::read(ZvAppSettings::preferences().get(), usbKey().get()));
    return stored && stored->boolValue();
}

// Without an engine the preference is written only when it changes; a missing value reads as
// false, so switching off an unset flag stores nothing.
void ZvPreferencesEngine::setUsbAudioAutoConnect(bool on)
{
    // The running engine decides at each plug-in restart, so it takes the flag (and stores it).
    if (ZvEngine* engine = ZvEngine::sharedEngine())
        engine->setUsbAudioAutoConnect(on);
    else if (on != usbAudioAutoConnect())
        ZvAppSettings::store(usbKey().get(), ZvNumber::numberWithBool(on).get());
}
