// The per-deck preferences of ZvInputHardwareVinyl.
#include "plugins/vinyl/audioside/ZvInputHardwareVinyl.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <string>

namespace Zelvora::Vinyl {

namespace {

// The ranges the settings window offers; stored values outside them are brought inside.
constexpr float kMinGainDb = -12.0f, kMaxGainDb = 12.0f;
constexpr float kMinThresholdDb = -80.0f, kMaxThresholdDb = -30.0f;
// The lower bound is above zero, so a clamped speed passes the check in `setTurntableSpeed`.
constexpr float kMinRpm = 8.3f, kMaxRpm = 58.3f;
constexpr int32_t kMaxStartOffset = 600;
// Used when a deck's stored dictionary lacks "StartOffset"; with no dictionary at all the offset
// is left unchanged.
constexpr int32_t kDefaultStartOffset = 1;

ZvObjectPtr<ZvString> text(const char* utf8) { return ZvString::stringWithUTF8String(utf8); }

ZvObjectPtr<ZvString> deckKey(int32_t deck) { return text(("VinylInput" + std::to_string(deck)).c_str()); }

ZvObjectPtr<ZvPreferences> vinylPreferences() { return ZvPreferences::preferencesForDomain(text("com.zelvora.inputvinyl").get()); }

// Gives null for an absent key and for a value of another class, so a damaged entry is treated
// like a missing one. The pointer is the dictionary's and is used while that is alive.
ZvNumber* numberIn(const ZvDictionary* dictionary, const char* key)
{
    ZvObject* value = dictionary->objectForKey(text(key).get());
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
}

void put(ZvMutableDictionary* dictionary, const char* key, const ZvObjectPtr<ZvNumber>& value)
{
    dictionary->setObjectForKey(value.get(), text(key).get());
}

} // namespace

// Goes through the public setters, each of which takes the lock itself. This method must therefore
// not hold it, as the mutex is not recursive. Keys that are absent leave their setting as it was,
// except the start offset.
void ZvInputHardwareVinyl::loadDeckPreferences(int32_t deck)
{
    if (!validDeck(deck))
        return;
    auto preferences = vinylPreferences();
    if (!preferences)
        return;
    ZvObjectPtr<ZvObject> stored = preferences->objectForKey(deckKey(deck).get());
    if (!stored || !stored->isKindOfClass(&ZvDictionary::classRecord))
        return;
    const auto* settings = static_cast<const ZvDictionary*>(stored.get());
    // The result is ignored: a stored channel that this card lacks is refused and the deck keeps
    // its present input.
    if (ZvNumber* input = numberIn(settings, "AudioInput"))
        setDeckInput(deck, input->intValue());
    // Unknown codes are skipped. The format applies to all decks, so when several are loaded the
    // last valid one wins.
    if (ZvNumber* format = numberIn(settings, "VinylFormat"); format && ZvFindVinylFormat(format->intValue()))
        setFormat(format->intValue());
    if (ZvNumber* gain = numberIn(settings, "Gain"))
        setGainDb(deck, std::clamp(gain->floatValue(), kMinGainDb, kMaxGainDb));
    // Needs no clamp here, as `setBalance` limits it to -1 to 1.
    if (ZvNumber* balance = numberIn(settings, "Balance"))
        setBalance(deck, balance->floatValue());
    if (ZvNumber* preAmp = numberIn(settings, "PreAmp"))
        setPreAmp(deck, preAmp->boolValue());
    if (ZvNumber* threshold = numberIn(settings, "ThresHold"))
        setThreshold(deck, std::clamp(threshold->floatValue(), kMinThresholdDb, kMaxThresholdDb));
    if (ZvNumber* rpm = numberIn(settings, "VinylSpeed"))
        setTurntableSpeed(deck, std::clamp(rpm->floatValue(), kMinRpm, kMaxRpm));
    ZvNumber* offset = numberIn(settings, "StartOffset");
    setStartOffset(deck, offset ? std::clamp(offset->intValue(), 0, kMaxStartOffset) : kDefaultStartOffset);
    if (ZvNumber* forward = numberIn(settings, "FwdOnly"))
        setForwardOnly(deck, forward->boolValue());
}

// Writes a complete new dictionary under the deck's key, replacing the earlier one.
void ZvInputHardwareVinyl::saveDeckPreferences(int32_t deck)
{
    if (!validDeck(deck))
        return;
    auto preferences = vinylPreferences();
    if (!preferences)
        return;
    // Read before the lock below is taken, because `gainDb` locks the same mutex.
    const float gain = gainDb(deck);
    const bool forward = forwardOnly(deck);
    auto settings = ZvMutableDictionary::dictionaryWithCapacity(9);
    {
        std::lock_guard lock(lock_);
        const ZvVinylDecoder& record = *decks_[static_cast<size_t>(deck)];
        put(settings.get(), "AudioInput", ZvNumber::numberWithInt(inputChannel_[static_cast<size_t>(deck)]));
        put(settings.get(), "VinylFormat", ZvNumber::numberWithInt(decks_[0]->format));
        put(settings.get(), "Gain", ZvNumber::numberWithFloat(gain, 2));
        put(settings.get(), "Balance", ZvNumber::numberWithFloat(record.balance, 2));
        // Stored as on or off, not as a factor; 1.0 is the value `setPreAmp` uses for off.
        put(settings.get(), "PreAmp", ZvNumber::numberWithBool(record.preAmp != 1.0f));
        put(settings.get(), "ThresHold", ZvNumber::numberWithFloat(record.thresholdDb, 2));
        put(settings.get(), "VinylSpeed", ZvNumber::numberWithFloat(record.turntableSpeed, 2));
        put(settings.get(), "StartOffset", ZvNumber::numberWithInt(record.startOffsetSeconds));
        put(settings.get(), "FwdOnly", ZvNumber::numberWithBool(forward));
    }
    // Done after the lock is released, so the audio thread does not lose buffers while the
    // preferences are updated.
    preferences->setObjectForKey(settings.get(), deckKey(deck).get());
}

} // namespace Zelvora::Vinyl
