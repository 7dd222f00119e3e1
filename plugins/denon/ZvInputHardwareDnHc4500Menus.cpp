// The on-unit settings pages of ZvInputHardwareDnHc4500: the range, scratch, bend and pitch-fade
// pages a held button opens, the filter page shown while the deck's filter is on, the mixer
// screen and the jog-mode indication. Pages are drawn and stepped on the unit thread; the
// buttons request and close them from the input thread.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

// A release after more than this counts as a page gesture in releasePage. Up to and including it,
// the release performs the button's ordinary function.
constexpr double kLongPagePress = 0.5;
constexpr double kPlatterSwitchHoldOff = 1.0;
// The jog mode button's shifted toggle of the volume-switch mode, which lights no button LED.
constexpr uint8_t kVolumeSwitchToggle = 0;
// Measured from the press, like kLongPagePress, but tested in menuTick, which also makes a closing
// page wait this long before the normal text returns.
constexpr double kPageOpenDelay = 1.5;
constexpr uint8_t kMenuLed = 30;
// The highest index that rangePercent is given, not a percentage; indexes run from 0 to 6.
constexpr int32_t kLargestRange = 6;
// Single-precision steps and limits, widened where the new value is formed.
constexpr float kTenthStep = 0.1f;
constexpr float kSmallestStroke = 0.2f;
constexpr float kLargestStroke = 3.0f;
constexpr float kStepBase = 9.1f;
constexpr float kGainTwoDigits = -9.99f;
// The limits lie 1000 steps to either side of 2.5e-7, the point shown as 0, so the display runs
// from -1000 to +1000.
constexpr double kPlatterStep = 1e-11;
constexpr double kPlatterLow = 2.4e-7;
constexpr double kPlatterHigh = 2.6e-7;
constexpr int32_t kLastFilterType = 6;
constexpr double kSmallestBandwidth = 0.2;
constexpr double kLargestBandwidth = 10.0;
constexpr double kLargestGain = 16.0;
constexpr double kGainStep = 0.5;
// The mixer ring: full at +6 dB, empty at -45 dB.
constexpr float kRingTopDb = 6.0f;
constexpr float kRingSpanDb = 51.0f;

ZvObjectPtr<ZvString> text(const char16_t* value)
{
    return ZvString::stringWithWideChars(value);
}

// Neither the index nor the class is checked here. Callers test count() first and must post arrays
// that hold numbers.
int32_t intAt(const ZvArray* array, uint32_t index)
{
    return static_cast<ZvNumber*>(array->objectAtIndex(index))->intValue();
}

// A float setting stepped in double precision and stored back as a float.
float stepped(float value, float step, int32_t delta, double low, double high)
{
    // The limits apply before narrowing, so a stroke of 3.0 stepped up stays 3.0. A delta of 0
    // still passes through the clamp, which leaves a value within the limits unchanged.
    return float(std::clamp(double(value) + double(step) * delta, low, high));
}

} // namespace

// ---- Page buttons (the input thread, or the unit thread for the brake)

void ZvInputHardwareDnHc4500::requestPage(int32_t d, int32_t page)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    // Stored before the page request, because menuTick compares this time with its delay. In the
    // other order the tick could pair the new request with an old press time and open the page at
    // once.
    deck.pressTime = ZvPluginClock::now();
    int32_t idle = 0;
    // Only an idle deck, with page 0, takes a request. An open page, a pending close (-1) or the
    // filter page keeps its place, though the press time is renewed in every case.
    if (!deck.menuOpen.load())
        deck.menuPage.compare_exchange_strong(idle, page);
}

// Tells the caller whether to carry out the button's ordinary function: true after a short press,
// false after a long one. A short press returns true even while a page is open, so the function
// still works then.
bool ZvInputHardwareDnHc4500::releasePage(int32_t d, int32_t page, int32_t otherPage)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const int32_t current = deck.menuPage.load();
    const bool ours = current == page || current == otherPage;
    // With a delay of 1.5, a hold of 1.0 leaves the request pending, and menuTick opens the page
    // afterwards, to stay until a later long release. A hold of 2.0 sees the page open under the
    // finger, and this release closes it.
    if (ZvPluginClock::now() - deck.pressTime.load() > kLongPagePress) {
        // If the filter page has taken over in the meantime, menuPage matches neither of the
        // button's pages and the long release leaves it on screen.
        if (deck.menuOpen.load() && ours) {
            if (deck.settingsChanged.load())
                savePreferences(d);
            // The page becomes -1 before menuOpen is cleared. While menuOpen is set menuTick
            // ignores the deck; if it were cleared first, the tick could find the old page number
            // with the delay long past and open the page again.
            deck.menuPage = -1;
            deck.menuOpen = false;
        }
        return false;
    }
    // A short press cancels a request that has not opened; an open page stays until the
    // button's next long release.
    int32_t expected = current;
    // The exchange succeeds only if menuPage still holds the value read above, so a page set by
    // another thread in between is not wiped out.
    if (ours && !deck.menuOpen.load())
        deck.menuPage.compare_exchange_strong(expected, 0);
    return true;
}

// A short press switches between scratch and bend mode on release, and a hold opens the settings
// page of the current mode. Alt, shift and the volume-switch mode are examined first and can take
// the button over.
void ZvInputHardwareDnHc4500::jogModeButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const int32_t model = state_.model;
    deck.inStepStage = 0;
    // With alt held both edges end here, so the release cannot switch the jog mode, and no page is
    // requested.
    if (deck.altHeld) {
        if (pressed) {
            deck.altUsed = true;
            writeParameter(kLibraryElement, LibraryParameter_DeleteCurrentTrackSelectionFromWaitList, 1.0f, 0);
        }
        return;
    }
    if (deck.shiftHeld || deck.volumeSwitchMode.load()) {
        if (model == int32_t(DenonModel::hc4500) || model == int32_t(DenonModel::hd2500)) {
            // These are the conditions volumeSwitchButton tests itself. They are repeated because
            // LED 6 is posted afterwards and must change only when the mode really toggled.
            if (pressed && !deck.jogBendOnly && readParameter(e, PlayerParameter_Run, &offset) != 0.0f) {
                volumeSwitchButton(d, kVolumeSwitchToggle, true);
                // volumeSwitchButton has already flipped the mode, so this reads the new state.
                // LED 6 is dark while the volume-switch mode is on.
                postNumbers(&postedLed, {deck.midiChannel, 6, deck.volumeSwitchMode.load() ? kLedOff : kLedOn});
            }
            return;
        }
        // On the other models the press is sent on as a note (0x90 is the MIDI note-on status),
        // and the code then continues with the ordinary press handling instead of returning.
        if (deck.volumeSwitchMode.load() && pressed) {
            const uint8_t note = model == int32_t(DenonModel::hs5500) ? 84 : 1;
            dispatchControl(0.0, d, 0x90, note, 0x40);
        }
    }
    if (pressed) {
        const float filter = readParameter(e, PlayerParameter_FilterType, &offset);
        // While a filter is on and the knob works on it, the press only ends that knob mode. It
        // returns before requestPage, so no page is requested and the press time stays that of an
        // earlier press.
        if (filter > 0.0f && deck.filterKnobMode.load()) {
            deck.filterKnobMode = false;
            deck.ringPosition = -1;
            // The filter type number doubles as the element that holds that filter's own settings:
            // type 5 keeps its wet level in element 5.
            const auto element = uint32_t(std::trunc(filter));
            const float wet = readParameter(e, PlayerParameter_FilterWetLevel, &offset, 0, element);
            writeParameter(e, PlayerParameter_FilterWetLevel, wet, offset, 0, element);
            return;
        }
        requestPage(d, deck.jogBendOnly ? kBendPage : kScratchPage);
        return;
    }
    // Both pages are accepted because a short press while a page is open flips jogBendOnly without
    // closing it. The scratch page may therefore still be showing when the deck is already in bend
    // mode.
    if (!releasePage(d, kScratchPage, kBendPage))
        return;
    scratchOff(d);
    if (state_.isMotorised()) {
        platterHoldOff(d, kPlatterSwitchHoldOff);
        // Recomputes the platter count from the play position, with jogFactor as the amount of
        // position per count, so a platter held during the switch carries on from where the track
        // is.
        if (model == int32_t(DenonModel::s3700) && deck.platterHeld.load())
            deck.jogPosition = int32_t(std::trunc(double(readParameter(e, PlayerParameter_Position, &offset)) / deck.jogFactor));
    }
    const bool bend = !deck.jogBendOnly.load();
    deck.jogBendOnly = bend;
    // The two directions differ: entering bend mode only sets a flag, while going back to scratch
    // mode also switches sync to master off if it was on.
    if (bend) {
        deck.bendModeEntered = true;
    } else if (readParameter(e, PlayerParameter_SyncToMaster, &offset) == 1.0f) {
        writeParameter(e, PlayerParameter_SyncToMaster, 0.0f, offset);
    }
    savePreferences(d);
    postNumbers(&showJogModePosted, {d});
}

// A short press toggles time stretch on release, and a hold opens the range page. Alt turns the
// press into a wait-list command and swallows the release.
void ZvInputHardwareDnHc4500::stretchButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    if (deck.altHeld) {
        if (pressed) {
            deck.altUsed = true;
            writeParameter(kLibraryElement, LibraryParameter_AddCurrentTrackSelectionToWaitList, 1.0f, 0);
        }
        return;
    }
    if (pressed) {
        requestPage(d, kRangePage);
        return;
    }
    if (!releasePage(d, kRangePage, kRangePage))
        return;
    // Tested after releasePage, so a hold can still close the range page during playback. Only the
    // toggle is refused while the deck runs, and holding shift allows it anyway.
    if (readParameter(e, PlayerParameter_Run, &offset) == 1.0f && !deck.shiftHeld) {
        showMessage(d, u"No change!", u"<Press CUE>");
        return;
    }
    const float stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset);
    // The parameter holds 0 or 1, so subtracting it from 1 flips it.
    writeParameter(e, PlayerParameter_TimeStretchEnabled, 1.0f - stretch, offset);
    savePreferences(d);
    deck.fieldsDirty = true;
}

// Toggles the mode on the press only, and only in scratch mode with the deck running. Otherwise
// neither the mode nor an LED changes.
void ZvInputHardwareDnHc4500::volumeSwitchButton(int32_t d, uint8_t note, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    if (deck.jogBendOnly || !pressed || readParameter(e, PlayerParameter_Run, &offset) == 0.0f)
        return;
    const bool on = !deck.volumeSwitchMode.load();
    deck.volumeSwitchMode = on;
    const int32_t channel = deck.midiChannel;
    // Leaving the mode also puts the effect back to 1 and sets its two LEDs to match, 39 lit and
    // 38 dark, whichever effect was selected before.
    if (!on) {
        writeParameter(e, PlayerParameter_VolumeSwitchEffect, 1.0f, 0);
        deck.led39Lit = true;
        postNumbers(&postedLed, {channel, 39, kLedOn});
        deck.led38Lit = false;
        postNumbers(&postedLed, {channel, 38, kLedOff});
    }
    if (note != kVolumeSwitchToggle)
        postNumbers(&postedLed, {channel, note == 1 ? 1 : 65, on ? kLedOn : kLedOff});
}

// ---- Opening and closing (the unit thread's refresh tick)

void ZvInputHardwareDnHc4500::menuTick(int32_t d, double now)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const int32_t page = deck.menuPage.load();
    // One condition serves opening and closing. With menuOpen set nothing happens, which also
    // keeps the tick away from the filter page, since filterTypeChanged marks that as open
    // directly.
    if (d == kPrelistenDeck || deck.midiChannel.load() == -1 || page == 0 || deck.menuOpen.load()
        || now - deck.pressTime.load() <= kPageOpenDelay)
        return;
    const int32_t channel = deck.midiChannel;
    if (page >= 1 && page <= 4) {
        deck.menuLed = true;
        output_.setLed(channel, kMenuLed, kLedOn);
        // A delta of 0 draws the page without stepping a setting or marking it as changed.
        drawPage(d, page, 0);
        deck.menuOpen = true;
        return;
    }
    if (page != -1)
        return;
    deck.menuLed = false;
    output_.setLed(channel, kMenuLed, kLedOff);
    deck.menuTitle = nullptr;
    if (deck.mixerMode.load()) {
        showMixerDisplay(d);
    } else {
        output_.showText(channel, deck.line1Text.get(), 1);
        output_.showText(channel, deck.line2Text.get(), 2);
    }
    // Goes idle only if the page is still -1, so a filter page set while the text was being
    // restored survives.
    int32_t closing = -1;
    deck.menuPage.compare_exchange_strong(closing, 0);
    // Pages differ in length, so an index left over from the scratch page, such as 4, would match
    // no item on the bend page.
    deck.menuItem = 0;
}

// A delta of 0 only shows the page, and other values step its current item first. Page 0, a
// pending close and the filter page fall to the default and do nothing.
void ZvInputHardwareDnHc4500::drawPage(int32_t d, int32_t page, int32_t delta)
{
    switch (page) {
    case 1:
        showRangePage(d, delta);
        return;
    case 2:
        showScratchPage(d, delta);
        return;
    case 3:
        showBendPage(d, delta);
        return;
    case 4:
        showPitchFadePage(d, delta);
        return;
    default:
        return;
    }
}

// ---- Select and step (posted to the unit thread)

int32_t ZvInputHardwareDnHc4500::menuSelectPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!array || array->count() < 1)
        return 0;
    const int32_t d = intAt(array, 0);
    if (d < 0 || d >= kDecksWithSettings)
        return 0;
    DenonDeckState& deck = unit->state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    switch (deck.menuPage.load()) {
    // The range page has no list of items. Select switches the stretch quality instead, and only
    // while time stretch is on.
    case 1:
        if (unit->readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f) {
            const float hq = unit->readParameter(e, PlayerParameter_HQTimeStretchEnabled, &offset);
            unit->writeParameter(e, PlayerParameter_HQTimeStretchEnabled, 1.0f - hq, offset);
            unit->showRangePage(d, 0);
        }
        return 0;
    case 2: {
        // The S3700 has items 0 to 6, the other models 0 to 4. Item 4 itself differs: platter
        // adjustment on the S3700, safe mode elsewhere.
        const int32_t last = unit->state_.model == int32_t(DenonModel::s3700) ? 6 : 4;
        deck.menuItem = deck.menuItem >= last ? 0 : deck.menuItem + 1;
        unit->showScratchPage(d, 0);
        return 0;
    }
    case 3:
        deck.menuItem = deck.menuItem >= 2 ? 0 : deck.menuItem + 1;
        unit->showBendPage(d, 0);
        return 0;
    case 4:
        deck.menuItem = deck.menuItem >= 1 ? 0 : deck.menuItem + 1;
        unit->showPitchFadePage(d, 0);
        return 0;
    case kFilterPage:
        // Decides what the rotary does in filterStep: choose the filter type, or change the value
        // of the current filter.
        deck.filterAdjust = !deck.filterAdjust.load();
        unit->showFilterPage(d);
        return 0;
    default:
        return 0;
    }
}

int32_t ZvInputHardwareDnHc4500::menuRotaryPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!array || array->count() < 2)
        return 0;
    const int32_t d = intAt(array, 0);
    if (d < 0 || d >= kDecksWithSettings)
        return 0;
    // 0x7F is -1 in seven-bit two's complement and means one step down. Any other value counts as
    // a single step up, whatever its size.
    const int32_t delta = intAt(array, 1) == 0x7F ? -1 : 1;
    const int32_t page = unit->state_.decks[size_t(d)].menuPage.load();
    if (page == kFilterPage)
        unit->filterStep(d, delta);
    else
        unit->drawPage(d, page, delta);
    return 0;
}

// ---- The pages

void ZvInputHardwareDnHc4500::showRangePage(int32_t d, int32_t delta)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    // Pitch and tempo keep separate ranges. The reference makes the step below act on the one that
    // matches the current stretch setting.
    DenonSharedWord<int32_t>& range = stretch ? deck.tempoRange : deck.pitchRange;
    // Stored before the channel is checked, so the step takes effect even when there is no unit to
    // draw on. At index 6 a further step up stays at 6.
    range = std::max(std::min(range.load() + delta, kLargestRange), 0);
    if (delta != 0)
        deck.settingsChanged = true;
    const int32_t channel = deck.midiChannel;
    if (channel == -1)
        return;
    const char16_t* title = u"Pitch:";
    if (stretch)
        title = readParameter(e, PlayerParameter_HQTimeStretchEnabled, &offset) == 1.0f ? u"Tempo (HQ):" : u"Tempo (LQ):";
    const auto percent = int32_t(rangePercent(range));
    output_.showText(channel, text(title).get(), 1);
    output_.showText(channel, ZvString::stringWithFormat(u"-%d to +%d", percent, percent).get(), 2);
}

void ZvInputHardwareDnHc4500::showPageTitle(int32_t d, const char16_t* title)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    ZvObjectPtr<ZvString> wanted = text(title);
    const ZvString* shown = deck.menuTitle.get();
    if (shown && shown->isEqualToStringIgnoringCase(wanted.get()))
        return;
    deck.menuTitle = wanted;
    output_.showText(deck.midiChannel, wanted.get(), 1);
}

void ZvInputHardwareDnHc4500::showPageItem(int32_t d, const ZvString* line, int32_t delta)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (line)
        output_.showText(deck.midiChannel, line, 2);
    if (delta != 0)
        deck.settingsChanged = true;
}

void ZvInputHardwareDnHc4500::showScratchPage(int32_t d, int32_t delta)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const bool s3700 = state_.model == int32_t(DenonModel::s3700);
    showPageTitle(d, u"Scratch mode");
    ZvObjectPtr<ZvString> line;
    const auto onOff = [](bool on) { return on ? "On" : "Off"; };
    switch (deck.menuItem) {
    case 0: {
        const float inertia = readParameter(e, PlayerParameter_ScratchInertia, &offset);
        // Only the lower limit is applied here. The parameter is read back afterwards, so the line
        // shows the value the player holds, with exactly 0 shown as Off.
        const auto value = float(std::max(double(inertia) + double(kTenthStep) * delta, 0.0));
        writeParameter(e, PlayerParameter_ScratchInertia, value, offset);
        const float read = readParameter(e, PlayerParameter_ScratchInertia, &offset);
        line = read == 0.0f ? text(u"Inertia:Off") : ZvString::stringWithFormat(u"Inertia:%1.1f", double(read));
        break;
    }
    case 1:
        deck.jogStroke = stepped(deck.jogStroke, kTenthStep, delta, kSmallestStroke, kLargestStroke);
        line = ZvString::stringWithFormat(u"Stroke: %1.1f", double(deck.jogStroke.load()));
        break;
    case 2:
        // The direction of the turn picks the value: down gives Both, up gives Forward. Turning
        // further the same way changes nothing.
        if (delta != 0)
            writeParameter(e, PlayerParameter_ScratchMuteRev, delta < 0 ? 0.0f : 1.0f, 0);
        line = ZvString::stringWithFormat(u"Dir:%s",
                                          readParameter(e, PlayerParameter_ScratchMuteRev, &offset) == 1.0f ? "Forward" : "Both");
        break;
    case 3:
        // The parameter is the inverse of what is shown: turning down writes 1, which disables the
        // lock and reads as Off.
        if (delta != 0)
            writeParameter(e, PlayerParameter_KeyScratchDisabled, delta < 0 ? 1.0f : 0.0f, 0);
        line = ZvString::stringWithFormat(u"Key lock:%s",
                                          onOff(readParameter(e, PlayerParameter_KeyScratchDisabled, &offset) == 0.0f));
        break;
    case 4:
        if (s3700) {
            // Moves by 1e-11 a click between the two limits. The result is stored before
            // isPlatterAuto is asked, and in automatic mode the default then replaces it.
            double adjust = std::clamp(deck.platterAdjust.load() + delta * kPlatterStep, kPlatterLow, kPlatterHigh);
            deck.platterAdjust = adjust;
            if (isPlatterAuto(d)) {
                deck.platterAdjust = kDefaultPlatterAdjust;
                line = text(u"Platter:auto");
            } else {
                // Steps of 1e-11 land a rounding error off whole numbers; whole steps are shown.
                adjust = std::round(adjust * 1e6 * 1e5 * 1e3) / 1e3;
                // For 2.5003e-7 the scaled value is 25003 and the line reads +3; the lower limit
                // of 2.4e-7 gives -1000. Without the rounding, 25002.9999 would be truncated to
                // +2.
                line = ZvString::stringWithFormat(u"Platter:%+d", int32_t(std::trunc(adjust - 25000.0)));
            }
            break;
        }
        // On models without the platter item, item 4 is safe mode and shares its code with item 6
        // of the S3700.
        [[fallthrough]];
    case 6:
        if (deck.menuItem == 6 && !s3700)
            break;
        // Any turn flips safe mode, whichever way it goes, unlike the direction and key lock items
        // above. The setting takes no deck number, so both its text and its change are independent
        // of the deck.
        if (delta != 0)
            setMidiSafeMode(!midiSafeMode());
        line = ZvString::stringWithFormat(u"SafeMode:%s", onOff(midiSafeMode()));
        break;
    case 5:
        if (!s3700)
            break;
        if (delta != 0)
            deck.noStartWindow = !deck.noStartWindow.load();
        // The flag is negative, so a set noStartWindow is shown as a start delay that is Off.
        line = ZvString::stringWithFormat(u"Start delay:%s", onOff(!deck.noStartWindow.load()));
        break;
    default:
        break;
    }
    showPageItem(d, line.get(), delta);
}

void ZvInputHardwareDnHc4500::showBendPage(int32_t d, int32_t delta)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    showPageTitle(d, u"Bend mode");
    ZvObjectPtr<ZvString> line;
    switch (deck.menuItem) {
    case 0:
        // The strength is kept as a float but moves in whole steps from 1 to 10, so the conversion
        // to an integer for display loses nothing.
        deck.jogBendStrength = std::clamp(deck.jogBendStrength.load() + float(delta), 1.0f, 10.0f);
        line = ZvString::stringWithFormat(u"Strength: %d", int32_t(deck.jogBendStrength.load()));
        break;
    case 1:
        deck.autoIncBend = stepped(deck.autoIncBend, kTenthStep, delta, 0.0, 1.0);
        line = deck.autoIncBend.load() == 0.0f ? text(u"Auto inc:Off")
                                               : ZvString::stringWithFormat(u"Auto inc:%1.1f", double(deck.autoIncBend.load()));
        break;
    case 2:
        deck.fastSearchJump = std::clamp(deck.fastSearchJump.load() + delta, 1, 20);
        line = ZvString::stringWithFormat(u"Jump: %d sec", deck.fastSearchJump.load());
        break;
    default:
        break;
    }
    showPageItem(d, line.get(), delta);
}

void ZvInputHardwareDnHc4500::showPitchFadePage(int32_t d, int32_t delta)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    showPageTitle(d, u"Pitch fade");
    ZvObjectPtr<ZvString> line;
    if (deck.menuItem == 0 || deck.menuItem == 1) {
        const bool brake = deck.menuItem == 0;
        const uint32_t id = brake ? PlayerProperty_BrakeStepSize : PlayerProperty_DragStepSize;
        ZvAudioUnit* player = state_.controller(uint32_t(d));
        ZvObjectPtr<ZvObject> value;
        if (player)
            player->getProperty(value, id, 0, 0);
        if (value && value->isKindOfClass(&ZvNumber::classRecord)) {
            const float step = static_cast<ZvNumber*>(value.get())->floatValue();
            // Turning up makes the step smaller, because the displayed number rises as the step
            // falls: from 8.1, shown as 10, one click up gives 8.0, shown as 11.
            const auto changed = float(double(step) - double(kTenthStep) * delta);
            player->setProperty(id, 0, 0, ZvNumber::numberWithFloat(changed, 2).get());
            // Read again so the display shows what the player kept, not merely what was sent.
            player->getProperty(value, id, 0, 0);
            if (value && value->isKindOfClass(&ZvNumber::classRecord)) {
                const float shown = (kStepBase - static_cast<ZvNumber*>(value.get())->floatValue()) * 10.0f;
                line = ZvString::stringWithFormat(brake ? u"Brake: %1.0f" : u"Drag: %1.0f", double(shown));
            }
        }
    }
    showPageItem(d, line.get(), delta);
}

// ---- The filter page

void ZvInputHardwareDnHc4500::filterTypeChanged(int32_t d, float value)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const int32_t channel = deck.midiChannel;
    if (value > 0.0f) {
        // Stored from zero, while the parameter counts from one with 0 as off: type 5 is
        // remembered as 4.
        deck.lastActivedFilter = int32_t(std::trunc(value - 1.0f));
        deck.filterBlink = true;
        output_.setLed(channel, 16, kLedOn);
        output_.setLed(channel, 15, kLedOn);
        savePreferences(d);
    } else {
        deck.filterBlink = false;
        deck.levelLed = false;
        output_.setLed(channel, 16, kLedOff);
        output_.setLed(channel, 15, kLedOff);
        // On motorised units LED 59 is left alone here; on the S3700 showJogMode uses it for the
        // jog mode.
        if (!state_.isMotorised())
            output_.setLed(channel, 59, kLedOff);
    }
    if (deck.filterKnobMode.load()) {
        uint32_t offset = 0;
        const auto type = int32_t(std::trunc(value));
        // The type is raised to at least 0 before the conversion, since a negative number would
        // become a huge unsigned element.
        const float wet = readParameter(uint32_t(d), PlayerParameter_FilterWetLevel, &offset, 0, uint32_t(std::max(type, 0)));
        if (!isVista())
            output_.showRingLevel(d, type != 0, 0, wet);
    }
    // A filter takes the display at once, without the hold delay, and replaces any settings page.
    // Marking it open blocks page requests until the filter goes off; then -1 with menuOpen
    // cleared lets menuTick bring back the normal text.
    deck.menuPage = value > 0.0f ? kFilterPage : -1;
    deck.menuOpen = value > 0.0f;
    showFilterPage(d);
}

// Writes only to the player's parameters and draws nothing itself. Depending on filterAdjust it
// steps either the type or the bandwidth or gain of the current filter.
void ZvInputHardwareDnHc4500::filterStep(int32_t d, int32_t delta)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const float type = readParameter(e, PlayerParameter_FilterType, &offset);
    if (!deck.filterAdjust.load()) {
        // Clamped to 1 to 6, so the rotary can never switch the filter off. At either end the
        // result equals the current type and no write is made.
        const auto wanted = float(std::max(std::min(int32_t(std::trunc(type + float(delta))), kLastFilterType), 1));
        if (wanted != type)
            writeParameter(e, PlayerParameter_FilterType, wanted, offset);
        return;
    }
    const auto element = uint32_t(std::max(std::trunc(type), 0.0f));
    // Type 6 always steps its bandwidth and type 5 does so with shift held; the remaining cases
    // step the gain. showFilterPage uses the same split to show the value being turned.
    if ((element == 5 && deck.shiftHeld) || element == 6) {
        const float width = readParameter(e, PlayerParameter_FilterBandWidth, &offset, 0, element);
        const auto wanted =
            float(std::clamp(double(width) + double(kTenthStep) * delta, double(kSmallestStroke), kLargestBandwidth));
        if (wanted != width)
            writeParameter(e, PlayerParameter_FilterBandWidth, wanted, offset, 0, element);
        return;
    }
    const float gain = readParameter(e, PlayerParameter_FilterAmplitude, &offset, 0, element);
    // Brings the gain onto the half-decibel grid, rounding towards zero, before stepping. A gain
    // of 3.7 gives 37 / 5 = 7, which is 3.5, so one click up lands on 4.0; -3.7 becomes -3.5 and
    // one click down gives -4.0.
    const int32_t grid = int32_t(std::trunc(gain * 10.0f)) / 5;
    const auto wanted = float(std::clamp(grid * kGainStep + delta * kGainStep, -kLargestGain, kLargestGain));
    if (wanted != gain)
        writeParameter(e, PlayerParameter_FilterAmplitude, wanted, offset, 0, element);
}

// Draws from the player's current parameters, so it can be called repeatedly. While the mixer
// screen is on, the ring and both text lines are left to it and only LEDs are updated.
void ZvInputHardwareDnHc4500::showFilterPage(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const int32_t channel = deck.midiChannel;
    if (channel == -1)
        return;
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const float type = readParameter(e, PlayerParameter_FilterType, &offset);
    const bool mixer = deck.mixerMode.load();
    if (type == 0.0f) {
        output_.setLed(channel, 16, kLedOff);
        output_.setLed(channel, 15, kLedOff);
        if (!state_.isMotorised())
            output_.setLed(channel, 59, kLedOff);
        output_.setLed(channel, kMenuLed, kLedOff);
        if (!mixer)
            output_.showRing(d, channel, 0.0f, true, 0.0f, false);
        output_.setLedForModel(channel, 32, kSegmentOff);
        if (!mixer) {
            // Forgetting the lines makes the next filter send its title even if it is the same
            // type as the last one.
            deck.overlayLine1 = nullptr;
            deck.overlayLine2 = nullptr;
        }
        return;
    }
    if (type > 0.0f && !mixer) {
        static constexpr const char16_t* kTitles[] = {u"Filter: LSH", u"Filter: HSH", u"Filter: LP",
                                                       u"Filter: HP",  u"Filter: EQ",  u"Filter: BP"};
        const auto kind = int32_t(std::trunc(type));
        // Guards the title table, which is indexed by type minus one. An unknown type keeps the
        // old title.
        if (kind >= 1 && kind <= kLastFilterType) {
            ZvObjectPtr<ZvString> title = text(kTitles[kind - 1]);
            if (!deck.overlayLine1 || !deck.overlayLine1->isEqualToString(title.get())) {
                deck.overlayLine1 = title;
                output_.showText(channel, title.get(), 1);
            }
        }
        const auto element = uint32_t(kind);
        ZvObjectPtr<ZvString> line = ZvString::string();
        const bool bandwidth = kind == 6 || (kind == 5 && deck.shiftHeld);
        if (bandwidth) {
            line = ZvString::stringWithFormat(
                u"Bwidth %1.1f", double(readParameter(e, PlayerParameter_FilterBandWidth, &offset, 0, element)));
        } else if (kind == 1 || kind == 2 || kind == 5) {
            const float gain = readParameter(e, PlayerParameter_FilterAmplitude, &offset, 0, element);
            // Dropping the space keeps the text at twelve characters: "Gain:-9.5 db" and
            // "Gain:-10.0db" are equally long.
            line = ZvString::stringWithFormat(gain < kGainTwoDigits ? u"Gain:%1.1fdb" : u"Gain:%1.1f db", double(gain));
        }
        deck.overlayLine2 = line;
        output_.showText(channel, line.get(), 2);
    }
    // The menu LED shows what the rotary does: lit when it adjusts the value, dark when it picks
    // the type.
    if (type > 0.0f)
        output_.setLed(channel, kMenuLed, deck.filterAdjust.load() ? kLedOn : kLedOff);
}

// Lets other threads ask for the page by posting a deck number. An absent, empty or out-of-range
// argument is ignored.
int32_t ZvInputHardwareDnHc4500::showFilterPagePosted(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    if (!array || array->count() < 1)
        return 0;
    const int32_t d = intAt(array, 0);
    if (d >= 0 && d < kDecksWithSettings)
        static_cast<ZvInputHardwareDnHc4500*>(object)->showFilterPage(d);
    return 0;
}

// ---- Mixer screen and jog mode

void ZvInputHardwareDnHc4500::showMixerDisplay(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const int32_t channel = deck.midiChannel;
    if (!deck.mixerMode.load()) {
        post(&restoreOverlayPosted, ZvArray::arrayWithObject(ZvNumber::numberWithInt(d).get()));
        postNumbers(&showFilterPagePosted, {d});
        uint32_t offset = 0;
        // With the filter off, showFilterPage writes no text, so the ordinary lines have to be
        // restored separately.
        if (readParameter(uint32_t(d), PlayerParameter_FilterType, &offset) == 0.0f) {
            postNumbers(&showFilterPagePosted, {d});
            restoreLines(d);
        }
        return;
    }
    static constexpr const char16_t* kChannels[] = {u"Channel A", u"Channel B", u"Channel C"};
    // Text and ring are posted rather than sent directly, so this may be called off the unit
    // thread. The closing nullptr ends the argument list and must stay last.
    post(&postedText, ZvArray::arrayWithObjects(ZvNumber::numberWithInt(channel).get(), ZvNumber::numberWithInt(1).get(),
                                                text(u"Mixer volume").get(), nullptr));
    post(&postedText, ZvArray::arrayWithObjects(ZvNumber::numberWithInt(channel).get(), ZvNumber::numberWithInt(2).get(),
                                                text(d >= 0 && d < 3 ? kChannels[d] : u"").get(), nullptr));
    uint32_t offset = 0;
    const float volume = readParameter(kMixerElement, MixerParameter_InputVolume, &offset, 1, uint32_t(d));
    // The span maps onto 0 to 1: a volume of -19.5 gives -25.5 / 51 + 1 = 0.5, half a ring.
    const float level = (volume - kRingTopDb) / kRingSpanDb + 1.0f;
    post(&postedRing, ZvArray::arrayWithObjects(ZvNumber::numberWithInt(d).get(), ZvNumber::numberWithInt(channel).get(),
                                                ZvNumber::numberWithFloat(level, 6).get(), ZvNumber::numberWithBool(true).get(),
                                                ZvNumber::numberWithFloat(-1.0f, 6).get(),
                                                ZvNumber::numberWithBool(true).get(), nullptr));
}

// Forgets only the first overlay line, because showFilterPage compares that one before sending and
// always sends the second. A missing argument becomes -1 and is ignored.
int32_t ZvInputHardwareDnHc4500::restoreOverlayPosted(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    const int32_t d = array && array->count() > 0 ? intAt(array, 0) : -1;
    if (d >= 0 && d < kDecksWithSettings)
        static_cast<ZvInputHardwareDnHc4500*>(object)->state_.decks[size_t(d)].overlayLine1 = nullptr;
    return 0;
}

// Sets the LEDs for the current mode and then, depending on the model, shows a message or drives
// the platter motor. Models in neither group are left untouched.
void ZvInputHardwareDnHc4500::showJogMode(int32_t d)
{
    if (d < 0 || d >= kDeckRecords)
        return;
    DenonDeckState& deck = state_.decks[size_t(d)];
    const int32_t channel = deck.midiChannel;
    const bool bend = deck.jogBendOnly.load();
    const int32_t model = state_.model;
    if (model == int32_t(DenonModel::hd2500) || model == int32_t(DenonModel::s1200) || model == int32_t(DenonModel::hc4500)) {
        output_.setLed(channel, 5, bend ? kLedOn : kLedOff);
        output_.setLed(channel, 6, bend ? kLedOff : kLedOn);
        if (bend) {
            showMessage(d, u"Jogmode:", u"[Bend]");
            output_.showRing(d, channel, 0.0f, false, -1.0f, false);
            output_.setLed(channel, 59, kLedOff);
            output_.setLedForModel(channel, 32, kSegmentOff);
        } else {
            showMessage(d, u"Jogmode:", u"[Scratch]");
        }
        return;
    }
    if (model == int32_t(DenonModel::hs5500)) {
        // Only one LED is used on this model, lit in scratch mode; its number depends on whether
        // the channel is even (6) or odd (5).
        output_.setLed(channel, channel % 2 == 0 ? 6 : 5, bend ? kLedOff : kLedOn);
    } else if (model == int32_t(DenonModel::s3700)) {
        output_.setLed(channel, 6, bend ? kLedOff : kLedOn);
        output_.setLed(channel, 5, bend ? kLedOn : kLedOff);
    } else {
        return;
    }
    deck.levelLed = !bend;
    if (model == int32_t(DenonModel::s3700))
        output_.setLed(channel, 59, deck.levelLed ? kLedOn : kLedOff);
    // Bend mode stops the motor and returns here, before the playback state is looked at.
    if (bend) {
        output_.setPlatterMotor(d, false, 1.0f);
        if (model == int32_t(DenonModel::s3700))
            output_.setLedForModel(channel, 32, kSegmentOff);
        return;
    }
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    // Scratch mode starts the motor only when both parameters read 1; otherwise the motor is left
    // as it is.
    if (readParameter(e, PlayerParameter_Run, &offset) != 1.0f || readParameter(e, PlayerParameter_Studder, &offset) != 1.0f)
        return;
    const float speed = model == int32_t(DenonModel::s3700) ? deck.lastPitch.load()
                                                             : readParameter(e, PlayerParameter_Direction, &offset);
    // Decks 0 and 1 exclude each other: the motor of the other is stopped before this one starts.
    // Deck 2 starts without stopping another, and further decks have no motor to start.
    switch (d) {
    case 0:
        output_.setPlatterMotor(1, false, 0.0f);
        output_.setPlatterMotor(0, true, speed);
        break;
    case 1:
        output_.setPlatterMotor(0, false, 0.0f);
        output_.setPlatterMotor(1, true, speed);
        break;
    case 2:
        output_.setPlatterMotor(2, true, speed);
        break;
    default:
        break;
    }
}

// Runs the jog mode display on the unit thread for a posted deck number. The range check is left
// to showJogMode.
int32_t ZvInputHardwareDnHc4500::showJogModePosted(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    if (array && array->count() > 0)
        static_cast<ZvInputHardwareDnHc4500*>(object)->showJogMode(intAt(array, 0));
    return 0;
}

} // namespace Zelvora::Denon
