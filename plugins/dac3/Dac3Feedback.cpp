// The DAC3's LEDs and displays following the decks: the program's change reports, delivered on
// the unit thread.
#include "plugins/dac3/ZvInputHardwareDac3.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"

#include <algorithm>

namespace Zelvora::Dac3 {

using namespace AudioUnit;

namespace {

constexpr int32_t kCueSteps = 11;
constexpr uint8_t kShowAgain = 200;

int32_t shownCue(float value) { return value >= 0.0f && value <= 99.0f ? int32_t(value) : -100; }

} // namespace

// Finds the element by comparing the reporting unit with each deck's controller. With no match
// element stays -1, and both handlers drop it in their range check.
void ZvInputHardwareDac3::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    // The first unit hears elements 2 and 3 only while a side shows the third deck.
    const int32_t last = firstDeck_ == 0 ? (decks_[0].thirdDeck.load() || decks_[1].thirdDeck.load() ? 3 : 1) : 3;
    int32_t element = -1;
    for (int32_t e = firstDeck_; e <= last && element < 0; ++e) {
        if (controller(e) == event->unit)
            element = e;
    }
    if (event->kind == kZvAudioUnitEventParameterChange)
        parameterChanged(element, *event);
    else if (event->kind == kZvAudioUnitEventPropertyChange)
        propertyChanged(element, *event);
}

// Slots belong to cues 1 to 10, stored from index 0; cue 0 has none. With cue 3 active, a position
// of 44100 marks slot 2 and a position of 0 clears it.
void ZvInputHardwareDac3::markCueSlot(int32_t element, float position)
{
    const float active = get(element, PlayerParameter_ActiveCue);
    if (active > 0.0f && active < 11.0f)
        decks_[size_t(element)].cueSlots[size_t(int32_t(active) - 1)] = position > 1.0f;
}

// Resets the state alone and sends nothing to the LEDs; propertyChanged calls refreshDeck straight
// after it.
void ZvInputHardwareDac3::clearDeckFlags(ZvDac3DeckState& deck)
{
    deck.paused = false;
    deck.playing = false;
    deck.bpmMatchLed = false;
    deck.playModeLed = false;
    for (auto& slot : deck.cueSlots)
        slot = false;
}

void ZvInputHardwareDac3::parameterChanged(int32_t element, const ZvAudioUnitEvent& event)
{
    if (element < 0 || element >= kElements)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    // The side is -1 while the third deck has taken over this deck's display, so the deck's state
    // has to be kept up to date apart from what is lit.
    const int32_t side = deck.displaySide.load();
    const float x = event.value;
    switch (event.id) {
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        if (x == 1.0f) {
            deck.playBlink = get(element, PlayerParameter_Studder) != 1.0f;
            deck.playing = true;
        } else {
            deck.playBlink = true;
        }
        // paused is tested here and cleared a few lines down. After a cue the first run report
        // therefore does not light LED B 1, a later one can.
        if (deck.playBlink.load() && !deck.paused.load())
            ledB(side, 1, true);
        ledA(side, 11, deck.playing.load());
        ledB(side, 0, deck.playing.load());
        deck.paused = false;
        ledA(side, 10, false);
        break;
    case PlayerParameter_Cue:
        deck.playBlink = false;
        deck.playing = false;
        deck.paused = true;
        ledB(side, 1, false);
        ledA(side, 11, false);
        ledB(side, 0, false);
        ledA(side, 10, true);
        setLoopLed(element, get(element, PlayerParameter_PlayMode));
        break;
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition:
        if (!deck.trackLoaded.load())
            break;
        setLoopLed(element, get(element, PlayerParameter_PlayMode));
        setNumber(side, shownCue(x));
        if (!isOn(element, PlayerParameter_Run)) {
            deck.paused = true;
            ledA(side, 10, true);
            deck.playBlink = false;
            deck.playing = false;
            ledA(side, 11, false);
            markCueSlot(element, get(element, PlayerParameter_CuePosition));
        }
        break;
    case PlayerParameter_TotalFrames:
        deck.totalFrames = x;
        deck.shownHundredths = kShowAgain;
        deck.shownSeconds = kShowAgain;
        deck.shownMinutes = kShowAgain;
        break;
    case PlayerParameter_TimeStretchEnabled: {
        const float value = get(element, x == 1.0f ? PlayerParameter_Tempo : PlayerParameter_Pitch);
        // The speed against the speed the fader asks for.
        if (!deck.volumeMode.load()) {
            // 1 means the value lies below the fader's target and -1 above it; faderMoved waits
            // for the fader to cross it. In volume mode the target is a gain and cannot be
            // compared with a speed.
            if (value < deck.faderTarget.load())
                deck.faderPickup = 1;
            else if (value > deck.faderTarget.load())
                deck.faderPickup = -1;
        }
        deck.displayRefresh = true;
        if (side != -1) {
            deck.keylockLed = x == 1.0f;
            ledA(side, 1, deck.keylockLed.load());
        }
        break;
    }
    case PlayerParameter_Pitch:
    case PlayerParameter_Tempo: {
        // Of the two speeds just the one the fader currently drives is followed.
        if (timeStretch(element) != (event.id == PlayerParameter_Tempo))
            break;
        deck.displayRefresh = true;
        // faderMoved adds one before it sets a speed and the report takes one away, so the fader's
        // own moves end at 0. A report without a move behind it goes to -1, which counts as a
        // change from elsewhere and arms the takeover.
        if (--deck.faderMoveCount < 0) {
            if (x < deck.faderTarget.load())
                deck.faderPickup = 1;
            else if (x > deck.faderTarget.load())
                deck.faderPickup = -1;
            deck.faderMoveCount = 0;
        }
        break;
    }
    case PlayerParameter_CuePosition:
        markCueSlot(element, x);
        break;
    case PlayerParameter_AddCueAtPosition:
        setNumber(side, shownCue(get(element, PlayerParameter_ActiveCue)));
        markCueSlot(element, x);
        break;
    case PlayerParameter_QuantizeDisabled:
        deck.beatLed = x == 0.0f;
        ledB(side, 5, deck.beatLed.load());
        break;
    case PlayerParameter_PlayMode:
        deck.playModeLed = x == 3.0f;
        ledA(side, 0, deck.playModeLed.load());
        setLoopLed(element, float(int32_t(x)));
        break;
    case PlayerParameter_PitchFadeStep: {
        // Keeps just the sign, so -0.002 becomes -1. The cue and play buttons read it to cancel a
        // running fade.
        deck.fadeDirection = x == 0.0f ? 0 : (x < 0.0f ? -1 : 1);
        deck.fadeDownLed = deck.fadeDirection.load() < 0;
        ledB(side, 4, deck.fadeDownLed.load());
        const float run = get(element, PlayerParameter_Run);
        deck.playBlink = run == 0.0f;
        if (run != 0.0f) {
            deck.playing = true;
            ledA(side, 11, true);
        }
        ledB(side, 1, deck.playBlink.load());
        break;
    }
    case PlayerParameter_SyncToMaster:
        if (get(element, PlayerParameter_Bpm) == 0.0f)
            break;
        // A synced deck's fader no longer sets the speed, so a takeover still waiting is dropped
        // along with its LED.
        if (x == 1.0f && deck.faderPickup.load() != 0) {
            deck.faderPickup = 0;
            deck.pickupLedPhase = false;
            ledB(side, 12, false);
        }
        deck.bpmMatchLed = x == 1.0f;
        ledA(side, 2, deck.bpmMatchLed.load());
        if (x == 0.0f) {
            deck.beatLed = get(element, PlayerParameter_QuantizeDisabled) == 0.0f;
            ledB(side, 5, deck.beatLed.load());
            const float cue = get(element, PlayerParameter_ActiveCue);
            setNumber(side, cue >= -99.0f && cue <= 99.0f ? int32_t(cue) : -100);
        }
        break;
    case PlayerParameter_FilterType:
        deck.filterOn = x != 0.0f;
        ledA(side, 7, deck.filterOn.load());
        ledA(side, 8, deck.filterOn.load() && deck.jogFilter.load());
        if (x > 0.0f) {
            const auto type = uint32_t(x);
            // Stored one lower than the parameter: type 3 is kept as 2, and the filter button adds
            // the one back.
            deck.lastActivedFilter = int32_t(type) - 1;
            // The jog's accumulators start from the new filter's own values, so the first turn
            // does not jump. A wet level of 0.5 is held as 50.
            deck.jogAccumulator = get(element, PlayerParameter_FilterWetLevel, 0, type) * 100.0f;
            deck.freqAccumulator = get(element, PlayerParameter_FilterFreqIdx, 0, type);
            savePreferences(element);
        }
        break;
    default:
        break;
    }
}

void ZvInputHardwareDac3::propertyChanged(int32_t element, const ZvAudioUnitEvent& event)
{
    if (element < 0 || element >= kElements)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    const int32_t side = deck.displaySide.load();
    switch (event.id) {
    case PlayerProperty_Track: {
        const bool loaded = property(element, PlayerProperty_Track).get() != nullptr;
        deck.shownHundredths = kShowAgain;
        deck.shownSeconds = kShowAgain;
        deck.shownMinutes = kShowAgain;
        // The old trackLoaded is needed to tell an unload from a repeated empty report, so it is
        // overwritten after this block.
        if (!loaded && deck.trackLoaded.load()) {
            clearDeckFlags(deck);
            refreshDeck(element, side, false);
            setTime(element, side, -1.0);
            sendDeckNumber(element, side);
            deck.shownHundredths = 0;
            deck.shownSeconds = 0;
            deck.shownMinutes = 0;
        }
        // Must be set before the cue walk, because ActiveCue reports are ignored while it is
        // false.
        deck.trackLoaded = loaded;
        if (loaded) {
            const float count = get(element, PlayerParameter_CueCount);
            if (count > 0.0f) {
                // Selects the cues one after another so that their reports can mark the slots,
                // then goes back to cue 0. A count of 5 walks 0 to 4, a count of 20 stops at 11.
                const int32_t last = std::min(int32_t(count) - 1, kCueSteps);
                for (int32_t v = 0; v <= last; ++v)
                    set(element, PlayerParameter_ActiveCue, float(v));
                set(element, PlayerParameter_ActiveCue, 0.0f);
            }
        }
        deck.displayRefresh = true;
        break;
    }
    case PlayerProperty_DetectedTrackLength:
    case PlayerProperty_EstimtedTrackLength: {
        ZvObjectPtr<ZvObject> length = property(element, event.id);
        // The length may be null or of another class; then the old total stays.
        if (length && length->isKindOfClass(&ZvNumber::classRecord))
            deck.totalFrames = static_cast<const ZvNumber*>(length.get())->floatValue();
        break;
    }
    default:
        break;
    }
}

} // namespace Zelvora::Dac3
