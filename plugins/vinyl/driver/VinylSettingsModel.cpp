/*
 * Mirrors the audio side's state into the controls the settings window shows and applies the
 * user's changes back to it. fillDialogLists has to run before refreshDialog, because a deck's
 * selected input is an index into the entries it builds. After that, each handler passes its
 * change to the audio side and updates controls_, while timerRefresh touches only meters, readouts
 * and detected levels. The audio side is asked for on every call and can be null, so functions
 * that use it return early or rely on a caller's check. Trackbar positions are integers in scaled
 * units and are converted here in both directions.
 */
#include "plugins/vinyl/driver/VinylSettingsModel.h"

#include "contract/ZvInputDriver.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Zelvora::Vinyl {

namespace {

constexpr uint32_t kBusScope = 2;
constexpr const char* kNotConnected = "Not Connected";
constexpr const char* kStereo = "Stereo";
constexpr const char* kChannel = "Channel";
// The list's text is read into a buffer of 20 characters.
constexpr size_t kEntryTextLimit = 19;
constexpr float kMeterScale = 210.0f;
constexpr int32_t kMeterTop = 100;
// Stands in for the level of pure silence, where the logarithm has no finite value, and is also
// the answer for a deck out of range.
constexpr float kSilentDb = -80.0f;
constexpr float kDetectHeadroomDb = 10.0f;
constexpr float kDetectCeilingDb = -30.0f;
// The two weights add up to 1, so a steady input is approached without an offset.
constexpr float kDetectKeep = 0.95f;
constexpr float kDetectTake = 0.05f;
constexpr const char* kPlacementKey = "VinylDlg";
// The names are crossed against their contents: "Xpos" holds the top edge.
constexpr const char* kPlacementTopKey = "VinylDlgXpos";
constexpr const char* kPlacementLeftKey = "VinylDlgYpos";
constexpr const char* kPlacementSmallKey = "VinylDlgSmall";

ZvObjectPtr<ZvString> text(const char* utf8) { return ZvString::stringWithUTF8String(utf8); }

ZvObjectPtr<ZvPreferences> vinylPreferences()
{
    return ZvPreferences::preferencesForDomain(text("com.zelvora.inputvinyl").get());
}

// Text beyond 63 characters is cut off by snprintf. The arguments go through C varargs, so each
// must match its pattern's type; a std::string cannot be passed.
template <class... Args>
std::string format(const char* pattern, Args... args)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

std::string rpmText(float rpm) { return format("%1.1f", double(rpm)) + " rpm"; }

// The channel an input entry names: the number after "Channel", less one; -1 without one.
int32_t channelOfEntry(const std::string& entry)
{
    // "Channel 21-22 Stereo" is cut to "Channel 21-22 Stere"; strtol then reads 21, stops at the
    // dash, and the result is 20. "Channel" with no number after it reads as 0 and so also gives
    // -1.
    const std::string shown = entry.substr(0, kEntryTextLimit);
    const size_t at = shown.find(kChannel);
    if (at == std::string::npos)
        return -1;
    return static_cast<int32_t>(std::strtol(shown.c_str() + at + std::char_traits<char>::length(kChannel), nullptr, 10)) -
           1;
}

// The id tables are in deck order, so the position found is the deck; -1 lets onSlider go on to
// the next table.
int32_t indexOfDeckControl(const int32_t (&ids)[3], int32_t control)
{
    for (int32_t d = 0; d < 3; ++d)
        if (ids[d] == control)
            return d;
    return -1;
}

int32_t meterPosition(float level)
{
    // The product is truncated, then clamped: a level of 0.25 gives 52, and 0.48 already reaches
    // the top at 100.
    return std::clamp(static_cast<int32_t>(level * kMeterScale), 0, kMeterTop);
}

} // namespace

VinylSettingsModel::VinylSettingsModel(ZvInputDriverVinyl& driver) : driver_(driver) {}

// Never cached: the driver creates the audio side in start and lets it go in stop, so a kept
// pointer could dangle.
ZvInputHardwareVinyl* VinylSettingsModel::hardware() const noexcept { return driver_.hardware(); }

ZvInputHost* VinylSettingsModel::host() const noexcept { return driver_.host(); }

float VinylSettingsModel::detectedLevelDb(int32_t deck) const noexcept
{
    return deck >= 0 && deck < kVinylDeckCount ? detectedLevelDb_[static_cast<size_t>(deck)] : kSilentDb;
}

void VinylSettingsModel::setDetectedLevelDb(int32_t deck, float dB) noexcept
{
    if (deck >= 0 && deck < kVinylDeckCount)
        detectedLevelDb_[static_cast<size_t>(deck)] = dB;
}

// Yields an empty list when the host, its graph, the mixer or a dictionary of assignments is
// absent, so callers need no separate error case.
std::vector<std::string> VinylSettingsModel::busNames() const
{
    std::vector<std::string> names;
    ZvInputHost* owner = host();
    AudioUnit::ZvAudioUnit* mixer = owner && owner->graph() ? owner->graph()->controller(kMixerElement) : nullptr;
    if (!mixer)
        return names;
    ZvObjectPtr<ZvObject> value;
    mixer->getProperty(value, MixerProperty_AvailableBusAssignments, kBusScope, 0);
    // The mixer's dictionary comes from the host's own copy of the foundation: classes are told
    // by name, and strings read through their characters only.
    if (!isObjectOfClassNamed(value.get(), "ZvDictionary"))
        return names;
    auto keys = static_cast<ZvDictionary*>(value.get())->allKeys();
    for (uint32_t i = 0; keys && i < keys->count(); ++i) {
        ZvObject* key = keys->objectAtIndex(i);
        if (isObjectOfClassNamed(key, "ZvString")) {
            const auto* name = static_cast<const ZvString*>(key);
            // The length is passed explicitly and the UTF-16 text becomes UTF-8, the form in which
            // the entries are searched later.
            names.push_back(QString::fromUtf16(name->wideChars(), qsizetype(name->length())).toStdString());
        }
    }
    return names;
}

void VinylSettingsModel::fillDialogLists()
{
    smallLayout_ = false;
    controls_.sizeText = "<<";
    controls_.inputEntries.clear();
    // The position a name gets here is the entry number used by deck.input and onInputSelected, so
    // filtering or reordering must happen in this place.
    for (std::string& name : busNames())
        if (name.find(kStereo) != std::string::npos || name.find(kNotConnected) != std::string::npos)
            controls_.inputEntries.push_back(std::move(name));
    controls_.formatEntries.clear();
    for (const ZvVinylFormat& row : ZvVinylFormatList())
        controls_.formatEntries.emplace_back(row.text);
}

void VinylSettingsModel::refreshDialog()
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio)
        return;
    const std::vector<std::string>& entries = controls_.inputEntries;
    for (int32_t d = 0; d < kVinylDeckCount; ++d) {
        VinylDeckControls& deck = controls_.decks[static_cast<size_t>(d)];
        const int32_t channel = audio->deckInput(d);
        // The entry whose channel number is the deck's: a text search for "1-2" would also
        // find "Channel 21-22 Stereo".
        deck.input = -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            // "Not Connected" is searched for by name because channelOfEntry returns -1 for every
            // entry without a channel number, not just for that one. Otherwise channel 20 selects
            // "Channel 21-22 Stereo".
            const bool match = channel < 0 ? entries[i].find(kNotConnected) != std::string::npos
                                           : channelOfEntry(entries[i]) == channel;
            if (match) {
                deck.input = static_cast<int32_t>(i);
                break;
            }
        }
        ZvVinylDecoder& record = audio->deck(d);
        // Positions are tenths of a dB and the cast drops the rest toward zero: -3.55 dB becomes
        // -35.
        deck.gain = static_cast<int32_t>(audio->gainDb(d) * 10.0f);
        deck.balance = static_cast<int32_t>(record.balance * 100.0f);
        // The pre-amplifier is held as a factor, and exactly 1 means it is off.
        deck.preAmp = record.preAmp != 1.0f;
        deck.forwardOnly = audio->forwardOnly(d);
        // The On box follows the player unit's scheduled parameter rather than the decoder's own
        // switch; with no graph or unit it stays 0 and the box is unchecked.
        float on = 0.0f;
        uint32_t offset = 0;
        ZvInputHost* owner = host();
        AudioUnit::ZvAudioUnit* unit = owner && owner->graph() ? owner->graph()->controller(static_cast<uint32_t>(d)) : nullptr;
        if (unit)
            unit->getScheduledParameter(PlayerParameter_VinylScratchOn, 0, 0, &on, &offset);
        // Compares exactly, which fits the plain 1 and 0 that scheduleVinylOn writes.
        deck.on = on == 1.0f;
        deck.threshold = static_cast<int32_t>(record.thresholdDb * 10.0f);
        deck.thresholdText = format("%1.1f db", double(record.thresholdDb));
        deck.absEnabled = !ZvVinylFormatIsRelativeOnly(record.format);
        deck.absChecked = record.absoluteMode.load();
    }
    // Speed and start offset are set on all decks together by onSlider, so deck 0 can speak for
    // the others.
    ZvVinylDecoder& first = audio->deck(0);
    controls_.format = ZvVinylDialogIndexForCode(first.format);
    showTurntableSpeed();
    controls_.speed = static_cast<int32_t>(first.turntableSpeed * 10.0f);
    showStart(first.startOffsetSeconds);
    controls_.start = first.startOffsetSeconds;
}

float VinylSettingsModel::detectStep(float previous, float levelA, float levelB) noexcept
{
    const float level = (levelA + levelB) * 0.5f;
    // log10 of 0 is minus infinity, which would stay in the running average until a loud level
    // replaced it with the ceiling.
    const float dB = level == 0.0f ? kSilentDb : 20.0f * std::log10(level);
    const float high = dB + kDetectHeadroomDb;
    // A loud signal skips the averaging: 0.1 is -20 dB, its target -10 exceeds the ceiling, and
    // the result is -30 at once.
    if (high > kDetectCeilingDb)
        return kDetectCeilingDb;
    return previous * kDetectKeep + high * kDetectTake;
}

void VinylSettingsModel::timerRefresh()
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio)
        return;
    // Deck 0's format decides for all decks whether an absolute value is shown.
    const int32_t format0 = audio->deck(0).format;
    for (int32_t d = 0; d < kVinylDeckCount; ++d) {
        const ZvVinylDecoder& record = audio->deck(d);
        VinylDeckControls& deck = controls_.decks[static_cast<size_t>(d)];
        const float levelA = record.levelA();
        const float levelB = record.levelB();
        deck.meterA = meterPosition(levelA);
        deck.meterB = meterPosition(levelB);
        double speed = 1.0;
        // An armed browse or a pending load wins over the timecode switch and shows 0.00. With
        // neither, a deck whose timecode is off reads 1.00 and one whose timecode is on shows the
        // decoder's speed.
        if (record.browseArmed() || record.loadPending())
            speed = 0.0;
        else if (record.timecodeOn.load())
            speed = record.speed();
        deck.speedText = format("%1.2f", speed);
        deck.absoluteText = record.absoluteMode.load() && format0 >= 0 && format0 <= 6
                                ? format("%1.2f", record.absoluteValue())
                                : std::string(" ");
        // In the small layout the detected levels stand still at their last values, and
        // applyThreshold would still use them.
        if (!smallLayout_)
            detectedLevelDb_[static_cast<size_t>(d)] = detectStep(detectedLevelDb_[static_cast<size_t>(d)], levelA, levelB);
    }
}

void VinylSettingsModel::saveDecks() const
{
    if (ZvInputHardwareVinyl* audio = hardware())
        for (int32_t d = 0; d < kVinylDeckCount; ++d)
            audio->saveDeckPreferences(d);
}

// Writes the same player parameter that refreshDialog reads back for the On box. Without a host,
// graph or unit the change is dropped silently.
void VinylSettingsModel::scheduleVinylOn(int32_t deck, float value) const
{
    ZvInputHost* owner = host();
    if (!owner || !owner->graph())
        return;
    if (AudioUnit::ZvAudioUnit* unit = owner->graph()->controller(static_cast<uint32_t>(deck)))
        unit->setParameterAtOffset(PlayerParameter_VinylScratchOn, 0, 0, value, 0);
}

void VinylSettingsModel::onInputSelected(int32_t deck, int32_t entry)
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio || deck < 0 || deck >= kVinylDeckCount || entry < 0 ||
        entry >= static_cast<int32_t>(controls_.inputEntries.size()))
        return;
    controls_.decks[static_cast<size_t>(deck)].input = entry;
    // "Not Connected" has no channel number, so choosing it passes -1, which refreshDialog maps
    // back to that entry.
    audio->setDeckInput(deck, channelOfEntry(controls_.inputEntries[static_cast<size_t>(entry)]));
    // Saving takes only the deck number, not the value, so the setter has to come first.
    audio->saveDeckPreferences(deck);
}

void VinylSettingsModel::onFormatSelected(int32_t entry)
{
    ZvInputHardwareVinyl* audio = hardware();
    // The list position is not the format code. An entry that maps to no known format is refused
    // before any control or deck is changed.
    const int32_t code = ZvVinylFormatCodeForDialogIndex(entry);
    if (!audio || !ZvFindVinylFormat(code))
        return;
    controls_.format = entry;
    audio->setFormat(code);
    for (int32_t d = 0; d < kVinylDeckCount; ++d) {
        VinylDeckControls& deck = controls_.decks[static_cast<size_t>(d)];
        deck.absEnabled = !ZvVinylFormatIsRelativeOnly(code);
        // Read back after setFormat, so the box shows the mode each deck holds under the new
        // format.
        deck.absChecked = audio->deck(d).absoluteMode.load();
    }
    saveDecks();
}

// The switch goes to three places: the shown control, the player's parameter and the audio side.
// Unlike the input and pre-amplifier handlers, this one does not call saveDeckPreferences.
void VinylSettingsModel::onTimecodeCheck(int32_t deck, bool checked)
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio || deck < 0 || deck >= kVinylDeckCount)
        return;
    controls_.decks[static_cast<size_t>(deck)].on = checked;
    scheduleVinylOn(deck, checked ? 1.0f : 0.0f);
    audio->setTimecodeOn(deck, checked);
}

void VinylSettingsModel::onAbsoluteCheck(int32_t deck, bool checked)
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio || deck < 0 || deck >= kVinylDeckCount)
        return;
    ZvVinylDecoder& record = audio->deck(deck);
    // Absolute mode needs an engine and a format that is not relative-only; setSettings in the
    // driver applies the same condition.
    if (record.engine() && !ZvVinylFormatIsRelativeOnly(record.format))
        audio->setAbsoluteMode(deck, checked);
    // Shows the mode actually in force, so a request that was not applied makes the box fall back
    // to its former state.
    controls_.decks[static_cast<size_t>(deck)].absChecked = record.absoluteMode.load();
    // Carries the timecode switch, not `checked`: changing absolute mode does not by itself turn
    // vinyl control on or off.
    scheduleVinylOn(deck, record.timecodeOn.load() ? 1.0f : 0.0f);
}

void VinylSettingsModel::onPreAmpCheck(int32_t deck, bool checked)
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio || deck < 0 || deck >= kVinylDeckCount)
        return;
    controls_.decks[static_cast<size_t>(deck)].preAmp = checked;
    audio->setPreAmp(deck, checked);
    audio->saveDeckPreferences(deck);
}

void VinylSettingsModel::onForwardOnlyCheck(int32_t deck, bool checked)
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio || deck < 0 || deck >= kVinylDeckCount)
        return;
    controls_.decks[static_cast<size_t>(deck)].forwardOnly = checked;
    audio->setForwardOnly(deck, checked);
    audio->saveDeckPreferences(deck);
}

// Callers must have checked the deck and the audio side. The position is read from the decoder, so
// setThreshold has to run before this.
void VinylSettingsModel::showThreshold(int32_t deck, const std::string& shown)
{
    VinylDeckControls& controls = controls_.decks[static_cast<size_t>(deck)];
    controls.thresholdText = shown;
    controls.threshold = static_cast<int32_t>(hardware()->deck(deck).thresholdDb * 10.0f);
}

void VinylSettingsModel::applyThreshold(int32_t deck, bool detect, float x)
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio || deck < 0 || deck >= kVinylDeckCount)
        return;
    // Zero serves as the request for the detected level. Slider positions within kThresholdRange
    // give -80.0 to -30.0 dB and therefore never collide with it.
    const float value = x != 0.0f ? x : detectedLevelDb_[static_cast<size_t>(deck)];
    audio->setThreshold(deck, value);
    showThreshold(deck, format("%1.1f db", double(value)));
    if (detect)
        audio->saveDeckPreferences(deck);
}

// Dereferences the audio side unchecked, so callers test it first; onSlider sets the decks before
// calling, since the text comes from deck 0.
void VinylSettingsModel::showTurntableSpeed() { controls_.speedText = rpmText(hardware()->deck(0).turntableSpeed); }

// The digits after the point are seconds, not a decimal fraction: 95 gives "1.35 min" and 600
// gives "10.00 min".
void VinylSettingsModel::showStart(int32_t seconds) { controls_.startText = format("%d.%02d min", seconds / 60, seconds % 60); }

void VinylSettingsModel::onSlider(int32_t control, int32_t pos, bool save)
{
    ZvInputHardwareVinyl* audio = hardware();
    if (!audio)
        return;
    // Tenths for speed, gain and threshold, so 450 is 45.0; start uses whole seconds and balance
    // hundredths, and both work from pos instead.
    const float x = static_cast<float>(pos) / 10.0f;
    if (control == VinylControl::kSpeed) {
        controls_.speed = pos;
        for (int32_t d = 0; d < kVinylDeckCount; ++d)
            audio->setTurntableSpeed(d, x);
        showTurntableSpeed();
        if (save)
            saveDecks();
        return;
    }
    if (control == VinylControl::kStart) {
        controls_.start = pos;
        for (int32_t d = 0; d < kVinylDeckCount; ++d)
            audio->setStartOffset(d, pos);
        showStart(pos);
        if (save)
            saveDecks();
        return;
    }
    int32_t deck = indexOfDeckControl(VinylControl::kGain, control);
    if (deck >= 0) {
        controls_.decks[static_cast<size_t>(deck)].gain = pos;
        audio->setGainDb(deck, x);
    } else if ((deck = indexOfDeckControl(VinylControl::kBalance, control)) >= 0) {
        controls_.decks[static_cast<size_t>(deck)].balance = pos;
        audio->setBalance(deck, static_cast<float>(pos) / 100.0f);
    } else if ((deck = indexOfDeckControl(VinylControl::kThreshold, control)) >= 0) {
        // Passes false so that saving is left to the `save` test at the end.
        applyThreshold(deck, false, x);
    } else {
        // An unknown id leaves here, before the save could be reached with deck -1.
        return;
    }
    if (save)
        audio->saveDeckPreferences(deck);
}

// Goes through onSlider so that trackbar, readout, decks and preferences change together; position
// 333 sets 33.3 rpm. Other ids are ignored.
void VinylSettingsModel::onSpeedButton(int32_t control)
{
    if (control == VinylControl::kSpeed33)
        onSlider(VinylControl::kSpeed, VinylControl::kSpeed33Position, true);
    else if (control == VinylControl::kSpeed45)
        onSlider(VinylControl::kSpeed, VinylControl::kSpeed45Position, true);
}

void VinylSettingsModel::toggleSize()
{
    smallLayout_ = !smallLayout_;
    controls_.sizeText = smallLayout_ ? ">>" : "<<";
}

VinylDialogPlacement VinylSettingsModel::storedPlacement()
{
    VinylDialogPlacement placement;
    auto preferences = vinylPreferences();
    ZvObjectPtr<ZvObject> stored = preferences ? preferences->objectForKey(text(kPlacementKey).get()) : nullptr;
    if (!stored || !stored->isKindOfClass(&ZvDictionary::classRecord))
        return placement;
    const auto* dictionary = static_cast<const ZvDictionary*>(stored.get());
    // The returned pointer is borrowed from the dictionary, which `stored` keeps alive until the
    // function ends. A missing key and a value of another class both give null.
    auto number = [&](const char* key) -> ZvNumber* {
        ZvObject* value = dictionary->objectForKey(text(key).get());
        return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
    };
    ZvNumber* top = number(kPlacementTopKey);
    ZvNumber* left = number(kPlacementLeftKey);
    // The position is taken whole or not at all: if either edge is missing or -1, both stay empty.
    if (top && left && top->intValue() != -1 && left->intValue() != -1) {
        placement.top = top->intValue();
        placement.left = left->intValue();
    }
    // Independent of the position, so the layout is restored even when the edges are not.
    if (ZvNumber* small = number(kPlacementSmallKey))
        placement.small = small->boolValue();
    return placement;
}

void VinylSettingsModel::storePlacement(int32_t top, int32_t left) const
{
    auto preferences = vinylPreferences();
    if (!preferences)
        return;
    // Replaces the whole stored dictionary, so all three keys must be written each time. The edges
    // go under the same crossed names that storedPlacement reads.
    auto placement = ZvMutableDictionary::dictionaryWithCapacity(3);
    placement->setObjectForKey(ZvNumber::numberWithInt(top).get(), text(kPlacementTopKey).get());
    placement->setObjectForKey(ZvNumber::numberWithInt(left).get(), text(kPlacementLeftKey).get());
    placement->setObjectForKey(ZvNumber::numberWithBool(smallLayout_).get(), text(kPlacementSmallKey).get());
    preferences->setObjectForKey(placement.get(), text(kPlacementKey).get());
}

} // namespace Zelvora::Vinyl
