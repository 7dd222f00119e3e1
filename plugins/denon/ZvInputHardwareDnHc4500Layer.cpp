// The library, display and mode buttons of ZvInputHardwareDnHc4500 (the input thread): the
// library button (note 2) and the deck-3 layer it switches with shift, where one side of a unit
// drives host deck 2 on its own channel until switched back; KEY, the filter button, the time
// display, text scroll and mixer mode, and mix now.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"

#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr int32_t kLayerDeck = 2;
constexpr uint8_t kLayerLed = 2;
constexpr double kLayerHoldOff = 1.0;

enum DisplayNote : uint8_t
{
    kKeyNote = 6,
    kFilterNote = 20,
    kTimeNote = 35,
    kScrollNote = 37,
    kMixNowNote = 39,
};

// LED 30 shows the key mode; LEDs 15 and 16 the key's direction; model LEDs the time modes.
constexpr uint8_t kKeyLed = 30;
constexpr uint8_t kKeyDownLed = 15;
constexpr uint8_t kKeyUpLed = 16;
constexpr uint8_t kRemainLed = 2;
constexpr uint8_t kElapsedLed = 3;
constexpr uint8_t kBpmLed = 6;
constexpr uint8_t kFramesLed = 9;

} // namespace

// Gives the speed that counts for the deck: tempo with time stretch on, pitch otherwise.
// switchLayer compares two of these to set the pick-up.
float ZvInputHardwareDnHc4500::deckSpeed(int32_t d) const
{
    uint32_t offset = 0;
    const bool stretch = readParameter(uint32_t(d), PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    return readParameter(uint32_t(d), stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch, &offset);
}

// Shift with a press switches the layer, alt with a press toggles the smart list, and a plain
// release toggles the wait list. libraryUsed swallows the rest of a press that has already done
// its work.
void ZvInputHardwareDnHc4500::libraryButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    // On a layered deck, shift clears the mark so that the press can reach switchLayer and leave
    // the layer.
    if (deck.deck3Layer.load() && deck.shiftHeld)
        deck.libraryUsed = false;
    deck.libraryHeld = pressed;
    if (deck.libraryUsed) {
        if (!pressed)
            deck.libraryUsed = false;
        return;
    }
    if (pressed && deck.shiftHeld && d != kPrelistenDeck && state_.model != int32_t(DenonModel::s1200)) {
        switchLayer(d);
        return;
    }
    if (deck.altHeld) {
        if (pressed) {
            writeParameter(kLibraryElement, LibraryParameter_ToggleSmartList, 1.0f, 0);
            // Stops the later release of alt from also flipping the mixer cue.
            deck.altUsed = true;
        }
        return;
    }
    if (!pressed && !deck.shiftHeld)
        writeParameter(kLibraryElement, LibraryParameter_ToggleWaitlist, 1.0f, 0);
}

// Works both ways. From a side deck it hands the side's channel to deck 2; from deck 2 with the
// layer on it gives the channel back. Each way moves the mapping first, sets the fader pick-up,
// and posts a re-sync of the deck that now owns the controls.
void ZvInputHardwareDnHc4500::switchLayer(int32_t d)
{
    DenonDeckState& layer = state_.decks[size_t(kLayerDeck)];
    // The release of shift arrives at a different record from its press once the mapping has
    // changed, so a flag left set would stick. All three records are cleared.
    const auto clearShift = [this] {
        for (int32_t r = 0; r <= kLayerDeck; ++r)
            state_.decks[size_t(r)].shiftHeld = false;
    };
    if (d != kLayerDeck || !layer.deck3Layer.load()) {
        const int32_t s = d;
        // Just sides 0 and 1 can take the layer, and not while the other side has it, since deck 2
        // has a single channel to talk on.
        if (s > 1 || state_.decks[size_t(1 - s)].deck3Layer.load())
            return;
        DenonDeckState& side = state_.decks[size_t(s)];
        side.midiChannel = -1;
        side.deck3Layer = true;
        clearShift();
        // The button is still down and its release will reach deck 2. The mark makes libraryButton
        // swallow it instead of toggling the wait list.
        layer.libraryUsed = true;
        const float sideSpeed = deckSpeed(s);
        const float layerSpeed = deckSpeed(kLayerDeck);
        // The layer's deck talks on the side's own channel, wherever the unit's channels start.
        state_.deckToChannel[size_t(kLayerDeck)] = midiChannel_ + s;
        layer.midiChannel = midiChannel_ + s;
        // With no channel the side's feedback has no target, while its deck3Layer flag keeps
        // parameterChanged updating the record.
        state_.deckToChannel[size_t(s)] = -1;
        // The fader still stands at the side's speed. With the side at 1.00 and deck 2 at 1.03,
        // the new deck is above the fader and gets -1; equal speeds give 1. Mixer mode stores -2
        // instead.
        layer.pitchPickup = layer.mixerMode.load() ? -2 : (sideSpeed < layerSpeed ? -1 : 1);
        layer.deck3Layer = true;
        // Posted after the mapping is complete, so that the re-sync works with the new channel and
        // flags.
        postNumbers(&resyncDeckPosted, {kLayerDeck, layer.midiChannel, 0});
        postNumbers(&postedLed, {layer.midiChannel, kLayerLed, kLedOn});
        if (state_.isMotorised()) {
            platterHoldOff(kLayerDeck, kLayerHoldOff);
            postNumbers(&showJogModePosted, {kLayerDeck});
        }
        return;
    }
    // Must be posted while layer.midiChannel still holds the shared channel; further down it is
    // overwritten.
    postNumbers(&postedLed, {layer.midiChannel, kLayerLed, kLedOff});
    int32_t s = -1;
    if (state_.decks[0].deck3Layer.load())
        s = 0;
    else if (state_.decks[1].deck3Layer.load())
        s = 1;
    // No side is marked as replaced, so there is no channel to give back and the mapping stays as
    // it is.
    if (s == -1)
        return;
    DenonDeckState& side = state_.decks[size_t(s)];
    side.deck3Layer = false;
    layer.deck3Layer = false;
    layer.midiChannel = kLayerDeck;
    side.midiChannel = midiChannel_ + s;
    state_.deckToChannel[size_t(s)] = midiChannel_ + s;
    // This entry, not the midiChannel value above, is what makes parameterChanged ignore deck 2
    // from now on.
    state_.deckToChannel[size_t(kLayerDeck)] = -1;
    const float sideSpeed = deckSpeed(s);
    const float layerSpeed = deckSpeed(kLayerDeck);
    // Now the fader stands at deck 2's speed, so the comparison is turned round: side 1.00 against
    // layer 1.03 gives 1.
    side.pitchPickup = side.mixerMode.load() ? -2 : (sideSpeed > layerSpeed ? -1 : 1);
    postNumbers(&resyncDeckPosted, {s, side.midiChannel, 0});
    if (state_.isMotorised()) {
        platterHoldOff(s, kLayerHoldOff);
        postNumbers(&showJogModePosted, {s});
    }
    clearShift();
    // The release of the library button will now reach the side's record, so the mark is set
    // there.
    side.libraryUsed = true;
}

// ---- Display and mode buttons

float ZvInputHardwareDnHc4500::currentParameter(uint32_t element, uint32_t id) const
{
    float value = 0.0f;
    ZvAudioUnit* unit = state_.controller(element);
    if (!unit || !unit->getParameter(id, 0, 0, &value))
        return 0.0f;
    return value;
}

// Returns true for each of its notes, even when the prelisten deck or a release makes it do
// nothing, so that noteMessage does not look at the note again.
bool ZvInputHardwareDnHc4500::displayNote(int32_t d, uint8_t note, bool pressed)
{
    const bool prelisten = d == kPrelistenDeck;
    switch (note) {
    case kKeyNote:
        if (!prelisten)
            keyButton(d, pressed);
        return true;
    case kFilterNote:
        if (pressed && !prelisten)
            filterButton(d);
        return true;
    case kTimeNote:
        if (!prelisten)
            timeButton(d, pressed);
        return true;
    case kScrollNote:
        scrollButton(d, pressed);
        return true;
    case kMixNowNote:
        // An empty deck has nothing to mix in, so the press is consumed without effect.
        if (pressed && state_.decks[size_t(d)].trackLoaded.load())
            writeParameter(kLibraryElement, LibraryParameter_MixNow, 0.0f, 0);
        return true;
    default:
        return false;
    }
}

// Holding the button gives key mode if time stretch is on; a tap switches time stretch on. During
// a scratch with the switch at 1, both press and release are ignored.
void ZvInputHardwareDnHc4500::keyButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    if (scratchSwitch(d) == 1.0f)
        return;
    const auto keyLed = [&](bool lit) { postNumbers(&postedLed, {deck.midiChannel, kKeyLed, lit ? kLedOn : kLedOff}); };
    const auto leaveKeyMode = [&] {
        deck.keyMode = false;
        keyLed(false);
    };
    uint32_t offset = 0;
    if (pressed) {
        // Key mode needs time stretch, so the press takes its state from there and not from the
        // previous press.
        const bool on = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
        deck.keyMode = on;
        keyLed(on);
        return;
    }
    // The key was changed while the button was down, so this release ends the key mode and does
    // not count as a tap.
    if (deck.keyAdjusted) {
        deck.keyAdjusted = false;
        if (deck.keyMode)
            leaveKeyMode();
        return;
    }
    // A pending start does not count: the deck must already play for the change to be refused.
    if (currentParameter(e, PlayerParameter_Run) == 1.0f && !deck.shiftHeld) {
        leaveKeyMode();
        showMessage(d, u"No change!", u"<Press CUE>");
        return;
    }
    // A tap only ever switches time stretch on.
    if (readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) != 1.0f) {
        writeParameter(e, PlayerParameter_TimeStretchEnabled, 1.0f, offset);
        deck.fieldsDirty = true;
        savePreferences(d);
    }
    leaveKeyMode();
}

// With the filter off, shift or an active key mode makes this button toggle key mode. Otherwise it
// switches the filter on and off, or first gives it the knobs.
void ZvInputHardwareDnHc4500::filterButton(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const float filter = readParameter(e, PlayerParameter_FilterType, &offset);
    if (filter == 0.0f && (deck.shiftHeld || deck.keyMode)) {
        uint32_t stretchOffset = 0;
        // Without time stretch there is no key mode to toggle, and the press ends here without
        // touching the filter.
        if (readParameter(e, PlayerParameter_TimeStretchEnabled, &stretchOffset) != 1.0f)
            return;
        const bool on = !deck.keyMode.load();
        deck.keyMode = on;
        deck.markerKinds[0] = on ? 1 : 0;
        const int32_t channel = deck.midiChannel;
        const int32_t lit = on ? kLedOn : kLedOff;
        postNumbers(&postedLed, {channel, kKeyDownLed, lit});
        postNumbers(&postedLed, {channel, kKeyUpLed, lit});
        deck.keyModeLed = on;
        postNumbers(&postedLed, {channel, kKeyLed, lit});
        // Leaving the key mode takes the key back to the track's own.
        if (!on)
            writeParameter(e, PlayerParameter_Transpose, 0.0f, 0);
        return;
    }
    const int32_t page = deck.menuPage.load();
    // Another open menu page keeps the button from changing the filter behind it.
    if ((page != 0 && page != kFilterPage) || deck.shiftHeld)
        return;
    const bool platter = state_.isMotorised();
    // Motorised units skip this step, so their first press on a running filter already switches it
    // off.
    if (filter > 0.0f && !deck.filterKnobMode.load() && !platter) {
        // The first press on a running filter only gives the knobs to it.
        deck.filterKnobMode = true;
        const auto element = uint32_t(std::trunc(filter));
        uint32_t wetOffset = 0;
        const float wet = readParameter(e, PlayerParameter_FilterWetLevel, &wetOffset, 0, element);
        writeParameter(e, PlayerParameter_FilterWetLevel, wet, wetOffset, 0, element);
        return;
    }
    if (filter == 0.0f)
        writeParameter(e, PlayerParameter_FilterType, float(deck.lastActivedFilter.load() + 1), offset);
    else if (filter > 0.0f)
        writeParameter(e, PlayerParameter_FilterType, 0.0f, offset);
    if (!platter)
        deck.filterKnobMode = true;
}

// A plain press arms the toggle and the release carries it out, which leaves time for another
// control to use the held button. Shift switches the frames display on the press instead.
void ZvInputHardwareDnHc4500::timeButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.timeHeld = pressed;
    // The button served as a modifier, so the release is used up here and the time mode stays.
    if (!pressed && deck.timeUsed) {
        deck.timeUsed = false;
        return;
    }
    if (deck.shiftHeld) {
        if (pressed) {
            const bool frames = !deck.displayFrames.load();
            deck.displayFrames = frames;
            savePreferences(d);
            postNumbers(&postedModelLed, {deck.midiChannel, kFramesLed, frames ? kSegmentOn : kSegmentOff});
        }
        return;
    }
    if (state_.model == int32_t(DenonModel::s1200) && deck.altHeld) {
        deck.altUsed = true;
        if (!pressed)
            writeParameter(kLibraryElement, LibraryParameter_ToggleSmartList, 1.0f, 0);
        return;
    }
    if (pressed) {
        deck.timeToggleArmed = true;
        return;
    }
    // The exchange reads and clears the flag in one step, so one press gives one toggle at most.
    // bpmDisplayButton cancels a pending toggle by clearing the same flag.
    if (!deck.timeToggleArmed.exchange(false))
        return;
    const bool remain = !deck.displayRemain.load();
    deck.displayRemain = remain;
    savePreferences(d);
    const int32_t channel = deck.midiChannel;
    // The new mode is already stored and saved; without a channel there are just no LEDs to
    // update.
    if (channel == -1)
        return;
    postNumbers(&postedModelLed, {channel, kRemainLed, remain ? kSegmentOn : kSegmentOff});
    postNumbers(&postedModelLed, {channel, kElapsedLed, remain ? kSegmentOff : kSegmentOn});
}

void ZvInputHardwareDnHc4500::bpmDisplayButton(int32_t d, bool bpm)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    // Disarms the time button, so that its release does not also swap elapsed and remaining time.
    deck.timeToggleArmed = false;
    deck.displayBpm = bpm;
    deck.fieldsDirty = true;
    savePreferences(d);
    postNumbers(&postedModelLed, {deck.midiChannel, kBpmLed, bpm ? kSegmentOn : kSegmentOff});
}

// Shift switches mixer mode; otherwise the button scrolls the text. With nothing covering the text
// lines it acts on the press. With a filter page or the mixer screen over them, press and release
// share the work.
void ZvInputHardwareDnHc4500::scrollButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (d == kPrelistenDeck) {
        if (pressed)
            toggleScroll(d);
        return;
    }
    if (deck.shiftHeld) {
        if (pressed) {
            deck.mixerMode = !deck.mixerMode.load();
            savePreferences(d);
            showMixerDisplay(d);
            // The fader changes its role with mixer mode, so any catch direction from before is
            // replaced by -2.
            deck.pitchPickup = -2;
        }
        return;
    }
    if (state_.model == int32_t(DenonModel::s1200) && deck.altHeld) {
        deck.altUsed = true;
        if (!pressed)
            writeParameter(kLibraryElement, LibraryParameter_ToggleWaitlist, 1.0f, 0);
        return;
    }
    uint32_t offset = 0;
    // A running filter covers the lines just when the knobs belong to it.
    const bool filterShown =
        readParameter(uint32_t(d), PlayerParameter_FilterType, &offset) > 0.0f && deck.filterKnobMode.load();
    if (!filterShown && !deck.mixerMode.load()) {
        if (pressed)
            toggleScroll(d);
        return;
    }
    // The filter page or the mixer screen: the lines show while the button is down; its release
    // scrolls them, or ends a scroll and brings the page back.
    if (pressed) {
        restoreLines(d);
        return;
    }
    // The first press and release show the lines and start scrolling; the second pair shows them
    // again, stops, and restores the screen that covered them.
    if (!deck.scrolling.load()) {
        startScroll(d);
        return;
    }
    deck.scrolling = false;
    // The mixer screen takes precedence over the filter page when both apply.
    if (deck.mixerMode.load()) {
        showMixerDisplay(d);
        return;
    }
    postNumbers(&restoreOverlayPosted, {d});
    postNumbers(&showFilterPagePosted, {d});
}

void ZvInputHardwareDnHc4500::toggleScroll(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (deck.scrolling.load()) {
        deck.scrolling = false;
        // Scrolling is stopped first, then the lines are put back to their unscrolled text.
        restoreLines(d);
        return;
    }
    startScroll(d);
}

void ZvInputHardwareDnHc4500::startScroll(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.scrollTime = ZvPluginClock::now();
    deck.scrollOffset = 0;
    deck.scrollPause = 0;
    // Set last, so that whoever acts on the flag finds the time, offset and pause already reset.
    deck.scrolling = true;
}

} // namespace Zelvora::Denon
