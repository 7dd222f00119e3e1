/*
 * Moves the settings of one deck between its live record and a dictionary of numbers. Writing
 * boxes each field under its key. Reading looks each key up, ignores values of another type,
 * limits the numeric ones and stores the result in the record's atomics. The context overrides run
 * after the reads they concern, so they win over what was stored. Both directions spell the keys
 * separately; a key changed on one side only would read back as absent and leave its field as it
 * was.
 */
#include "plugins/denon/DenonDeckSettings.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <array>

namespace Zelvora::Denon {

namespace {

// Display precision of the float entries.
constexpr int32_t kFloatPrecision = 2;

// The position is the stored range index, so index 2 means 10 percent. kRangeIndexMax has to stay
// one below the number of entries.
constexpr std::array<float, 7> kRangePercent{4, 8, 10, 16, 24, 50, 100};

// The ranges the settings menus offer.
constexpr int32_t kRangeIndexMax = 6;
constexpr float kJogStrokeMin = 0.2f, kJogStrokeMax = 3.0f;
constexpr float kJogBendStrengthMin = 1.0f, kJogBendStrengthMax = 10.0f;
constexpr float kAutoIncBendMin = 0.0f, kAutoIncBendMax = 1.0f;
constexpr int32_t kFastSearchJumpMin = 1, kFastSearchJumpMax = 20;
constexpr int32_t kLastFilterMax = 5;

ZvObjectPtr<ZvString> key(const char16_t* text) { return ZvString::stringWithWideChars(text); }

// A value of another type counts as missing, so the read helpers leave their field alone for it.
// The result is a bare pointer that holds no reference of its own.
const ZvNumber* number(const ZvDictionary* settings, const char16_t* name)
{
    ZvObject* value = settings->objectForKey(key(name).get());
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return nullptr;
    return static_cast<const ZvNumber*>(value);
}

// An out-of-range value is pulled to the nearest limit rather than rejected: a stored JogStroke of
// 5.0 becomes 3.0.
void readFloat(const ZvDictionary* settings, const char16_t* name, std::atomic<float>& field, float low, float high)
{
    if (const ZvNumber* value = number(settings, name))
        field = std::clamp(value->floatValue(), low, high);
}

void readInt(const ZvDictionary* settings, const char16_t* name, std::atomic<int32_t>& field, int32_t low, int32_t high)
{
    if (const ZvNumber* value = number(settings, name))
        field = std::clamp(value->intValue(), low, high);
}

void readBool(const ZvDictionary* settings, const char16_t* name, std::atomic<bool>& field)
{
    if (const ZvNumber* value = number(settings, name))
        field = value->boolValue();
}

// Overload for the MIDI safe mode flag, which is passed as a plain bool; the deck's own flags bind
// to the atomic version.
void readBool(const ZvDictionary* settings, const char16_t* name, bool& field)
{
    if (const ZvNumber* value = number(settings, name))
        field = value->boolValue();
}

} // namespace

float rangePercent(int32_t index)
{
    // The range test comes before the cast to size_t, because -1 would otherwise turn into a huge
    // index.
    return index >= 0 && index < int32_t(kRangePercent.size()) ? kRangePercent[size_t(index)] : 0.0f;
}

ZvObjectPtr<ZvMutableDictionary> deckSettingsDictionary(const DenonDeckState& deck, bool midiSafeMode)
{
    ZvObjectPtr<ZvMutableDictionary> settings = ZvMutableDictionary::dictionaryWithCapacity(14);
    auto put = [&](ZvObjectPtr<ZvNumber> value, const char16_t* name) {
        settings->setObjectForKey(value.get(), key(name).get());
    };
    put(ZvNumber::numberWithBool(midiSafeMode), u"MidiSafeMode");
    put(ZvNumber::numberWithBool(deck.noStartWindow), u"NoStartWindow");
    put(ZvNumber::numberWithBool(deck.altDryWetRotary), u"AltDryWetRotary");
    put(ZvNumber::numberWithBool(deck.displayBpm), u"DisplayBpm");
    put(ZvNumber::numberWithBool(deck.displayFrames), u"DisplayFrames");
    put(ZvNumber::numberWithBool(deck.displayRemain), u"DisplayRemain");
    put(ZvNumber::numberWithInt(deck.tempoRange), u"TempoRange");
    put(ZvNumber::numberWithInt(deck.pitchRange), u"PitchRange");
    put(ZvNumber::numberWithInt(deck.lastActivedFilter), u"LastActivedFilter");
    put(ZvNumber::numberWithInt(deck.fastSearchJump), u"FastSearchJump");
    put(ZvNumber::numberWithFloat(deck.autoIncBend, kFloatPrecision), u"AutoIncBend");
    put(ZvNumber::numberWithBool(deck.jogBendOnly), u"JogBendOnly");
    put(ZvNumber::numberWithFloat(deck.jogBendStrength, kFloatPrecision), u"JogBendStrength");
    put(ZvNumber::numberWithFloat(deck.jogStroke, kFloatPrecision), u"JogStroke");
    return settings;
}

void applyDeckSettings(const ZvDictionary* settings, const DeckSettingsContext& context, DenonDeckState& deck,
                       bool& midiSafeMode)
{
    // Without a dictionary the context overrides are skipped too, so a synced deck keeps its
    // jogBendOnly as it was.
    if (!settings)
        return;
    readFloat(settings, u"JogStroke", deck.jogStroke, kJogStrokeMin, kJogStrokeMax);
    readFloat(settings, u"JogBendStrength", deck.jogBendStrength, kJogBendStrengthMin, kJogBendStrengthMax);
    readBool(settings, u"JogBendOnly", deck.jogBendOnly);
    // Follows the JogBendOnly read so that a stored false cannot undo it. For a deck that is not
    // synced the stored value stands.
    if (context.syncedToMaster)
        deck.jogBendOnly = true;
    readFloat(settings, u"AutoIncBend", deck.autoIncBend, kAutoIncBendMin, kAutoIncBendMax);
    readInt(settings, u"FastSearchJump", deck.fastSearchJump, kFastSearchJumpMin, kFastSearchJumpMax);
    readInt(settings, u"LastActivedFilter", deck.lastActivedFilter, 0, kLastFilterMax);
    readInt(settings, u"PitchRange", deck.pitchRange, 0, kRangeIndexMax);
    readInt(settings, u"TempoRange", deck.tempoRange, 0, kRangeIndexMax);
    readBool(settings, u"DisplayRemain", deck.displayRemain);
    // Must stay after the DisplayRemain read, which could otherwise switch the display back on.
    if (context.prelisten)
        deck.displayRemain = false;
    readBool(settings, u"DisplayFrames", deck.displayFrames);
    readBool(settings, u"DisplayBpm", deck.displayBpm);
    readBool(settings, u"AltDryWetRotary", deck.altDryWetRotary);
    readBool(settings, u"NoStartWindow", deck.noStartWindow);
    readBool(settings, u"MidiSafeMode", midiSafeMode);
    if (context.prelisten)
        deck.displayBpm = false;
}

} // namespace Zelvora::Denon
