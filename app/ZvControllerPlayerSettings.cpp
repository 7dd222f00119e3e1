// The deck's user settings: one dictionary in the program's preferences under "Player%d".
#include "app/ZvControllerPlayer.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

#include <algorithm>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// Restoring and saving by key must use the same domain, or saved settings would not be found
// again.
constexpr char16_t kDomain[] = u"com.zelvora.torvex";
// The step sizes and the ranges keep to what their property and parameter rows allow.
constexpr float kSmallestStep = 0.1f;
// Restoring limits a stored step to these bounds: 20 is loaded as 9, and 0 as 0.1.
constexpr float kLargestStep = 9.0f;
// The pitch and tempo ranges are fractions, so these bounds stand for 4 to 100 percent.
constexpr float kSmallestRange = 0.04f;
constexpr float kLargestRange = 1.0f;

ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

// An entry of another class counts as missing, so restoreSettings skips it and never casts it
// wrongly.
ZvNumber* numberFor(ZvDictionary* settings, const char16_t* key)
{
    ZvObject* object = settings->objectForKey(text(key).get());
    return object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(object) : nullptr;
}

} // namespace

// A key that is missing keeps the deck's present value, so an incomplete dictionary changes only
// what it holds.
void ZvControllerPlayer::restoreSettings(ZvDictionary* settings)
{
    if (!settings)
        return;
    // `inverted` is for settings stored as "on" whose parameter means "disabled": a stored true
    // for "Quantizeon" gives true != true, which sets QuantizeDisabled to 0. saveSettings turns
    // these the same way when it writes them.
    auto setSwitch = [&](const char16_t* key, uint32_t id, bool inverted) {
        if (ZvNumber* number = numberFor(settings, key))
            setOwn(id, number->boolValue() != inverted ? 1.0f : 0.0f);
    };
    auto setStep = [&](const char16_t* key, std::atomic<float>& step) {
        if (ZvNumber* number = numberFor(settings, key))
            step.store(std::clamp(number->floatValue(), kSmallestStep, kLargestStep));
    };
    setSwitch(u"Timestretchenabled", PlayerParameter_TimeStretchEnabled, false);
    setSwitch(u"Hqtimestretch", PlayerParameter_HQTimeStretchEnabled, false);
    setSwitch(u"Quantizeon", PlayerParameter_QuantizeDisabled, true);
    setStep(u"BrakeStep", brakeStepSize_);
    setStep(u"DragStep", dragStepSize_);
    // Set without looking in the dictionary: after a restore, sync to master is off.
    setOwn(PlayerParameter_SyncToMaster, 0.0f);
    setSwitch(u"Muteonrev", PlayerParameter_ScratchMuteRev, false);
    setSwitch(u"Keylock", PlayerParameter_KeyScratchDisabled, true);
    if (ZvNumber* inertia = numberFor(settings, u"Inertia"))
        setOwn(PlayerParameter_ScratchInertia, inertia->floatValue());
    // The ranges go straight into controlState_ and not through setOwn, so they take effect
    // without a queued event.
    if (ZvNumber* range = numberFor(settings, u"HLPitchRange"))
        controlState_.pitchRange = std::clamp(range->floatValue(), kSmallestRange, kLargestRange);
    if (ZvNumber* range = numberFor(settings, u"HLTempoRange"))
        controlState_.tempoRange = std::clamp(range->floatValue(), kSmallestRange, kLargestRange);
    // Cleared last, after the setOwn calls, so that restoring does not leave the settings marked
    // as changed.
    settingsChanged_.store(false);
}

// Writes the keys that restoreSettings reads, in the same sense and units; a key renamed in one of
// them must be renamed in the other. A null dictionary is ignored.
void ZvControllerPlayer::saveSettings(ZvMutableDictionary* settings)
{
    if (!settings)
        return;
    // The scheduled values are read, so a switch whose change is still waiting in the event list
    // is saved in its new state.
    const bool stretch = readScheduled(PlayerParameter_TimeStretchEnabled) == 1.0f;
    const bool quality = readScheduled(PlayerParameter_HQTimeStretchEnabled) == 1.0f;
    const bool quantize = readScheduled(PlayerParameter_QuantizeDisabled) == 0.0f;
    const bool muteReverse = readScheduled(PlayerParameter_ScratchMuteRev) == 1.0f;
    const bool keyLock = readScheduled(PlayerParameter_KeyScratchDisabled) == 0.0f;
    const float inertia = readScheduled(PlayerParameter_ScratchInertia);
    settings->setObjectForKey(ZvNumber::numberWithBool(stretch).get(), text(u"Timestretchenabled").get());
    settings->setObjectForKey(ZvNumber::numberWithBool(quality).get(), text(u"Hqtimestretch").get());
    settings->setObjectForKey(ZvNumber::numberWithBool(quantize).get(), text(u"Quantizeon").get());
    settings->setObjectForKey(ZvNumber::numberWithBool(muteReverse).get(), text(u"Muteonrev").get());
    settings->setObjectForKey(ZvNumber::numberWithBool(keyLock).get(), text(u"Keylock").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(inertia, 2).get(), text(u"Inertia").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(brakeStepSize_.load(), 2).get(), text(u"BrakeStep").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(dragStepSize_.load(), 2).get(), text(u"DragStep").get());
    settings->setObjectForKey(ZvNumber::numberWithInt(midiChannel_).get(), text(u"MidiChannel").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(controlState_.pitchRange, 2).get(), text(u"HLPitchRange").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(controlState_.tempoRange, 2).get(), text(u"HLTempoRange").get());
}

// Without preferences, a key or a stored dictionary, the deck keeps its present settings.
void ZvControllerPlayer::restoreSettingsForKey(const ZvString* key)
{
    ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(kDomain).get());
    if (!preferences || !key)
        return;
    ZvObjectPtr<ZvObject> stored = preferences->objectForKey(key);
    if (!stored || !stored->isKindOfClass(&ZvDictionary::classRecord))
        return;
    restoreSettings(static_cast<ZvDictionary*>(stored.get()));
}

// Returns false without preferences or a key, and otherwise reports whether the preferences
// accepted the dictionary. A fresh dictionary is stored, so entries saved earlier under the key
// are replaced, not merged.
bool ZvControllerPlayer::saveSettingsForKey(const ZvString* key)
{
    ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(kDomain).get());
    if (!preferences || !key)
        return false;
    ZvObjectPtr<ZvMutableDictionary> settings = ZvMutableDictionary::dictionaryWithCapacity(20);
    saveSettings(settings.get());
    settingsChanged_.store(false);
    return preferences->setObjectForKey(settings.get(), key);
}
