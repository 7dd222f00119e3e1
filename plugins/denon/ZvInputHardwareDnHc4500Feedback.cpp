// Parameter feedback of ZvInputHardwareDnHc4500 (the unit thread): the program's deck, library
// and mixer changes onto the unit's LEDs, icons, number field, settings pages and platter
// motor, and the pitch fader's pick-up kept in step with pitch changes made elsewhere.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr double kStartHoldOff = 0.5;
constexpr double kBendOnlyHoldOff = 1.0;
// Cue numbers count from 0; the synced deck's field also shows small negative numbers.
constexpr float kSmallestSyncNumber = -99.0f;
constexpr float kLargestCueNumber = 999.0f;
// The blank value lies just below the smallest sync number, -99, so no number that may be shown
// can be mistaken for it.
constexpr int32_t kBlankNumber = -100;
constexpr uint8_t kPlayLed = 39;
constexpr uint8_t kCueLed = 38;
constexpr uint8_t kStretchIcon = 20;
constexpr uint8_t kScratchIcon = 32;

} // namespace

// Drops the fraction towards zero and sends the blank value when the result is outside smallest to
// 999. With the sync limit of -99, -5.8 shows as -5, while 1000 sends -100 and clears the field.
void ZvInputHardwareDnHc4500::showCueNumber(int32_t d, float cue, float smallest)
{
    const float number = std::trunc(cue);
    // The range is tested on the float, so a huge value takes the blank branch and is not
    // converted to int32_t.
    output_.showNumber(state_.decks[size_t(d)].midiChannel,
                       number < smallest || number > kLargestCueNumber ? kBlankNumber : int32_t(number));
}

// Clears the stored fade state together with the lights. Models 1 to 4 have one fade LED, 40, for
// the downward fade; the others have a pair, 11 for down and 12 for up.
void ZvInputHardwareDnHc4500::fadeLedsOff(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.fadeDownLit = false;
    deck.fadeUpLit = false;
    if (state_.model >= 1 && state_.model <= 4) {
        showLed(d, 40, false);
    } else {
        showLed(d, 11, false);
        showLed(d, 12, false);
    }
}

// The states are stored as well as sent because the run case of parameterChanged reads led39Lit
// back to decide whether play stays lit.
void ZvInputHardwareDnHc4500::showTransport(int32_t d, bool play, bool cue)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.led39Lit = play;
    deck.led38Lit = cue;
    showLed(d, kPlayLed, play);
    showLed(d, kCueLed, cue);
}

void ZvInputHardwareDnHc4500::armPickup(int32_t d, float speed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (deck.mixerMode.load())
        return;
    // pitchChangeCount is the number of changes still to be let through without arming. Starting
    // at 2, the first two changes lower it to 1 and 0 and return; the third reaches -1, is
    // compared with the target, and the count goes back to 0.
    if (--deck.pitchChangeCount >= 0)
        return;
    const float target = deck.targetSpeed.load();
    if (speed < target)
        deck.pitchPickup = 1;
    else if (speed > target)
        deck.pitchPickup = -1;
    deck.pitchChangeCount = 0;
}

// Puts the deck in bend-only jogging, after which the motor() test in parameterChanged fails and
// the cases that use it send no more motor commands.
void ZvInputHardwareDnHc4500::enterBendOnly(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.platterHoldOff = kBendOnlyHoldOff;
    deck.platterHoldOffStart = ZvPluginClock::now();
    // Not a setting change: the stored jog mode stays until a page saves the deck.
    deck.jogBendOnly = true;
    // In the run case this replaces the false stored a moment earlier, because the start no longer
    // turns the platter.
    deck.motorStopped = true;
    showJogMode(d);
}

// Routes one program change: d of -1 means the mixer, the prelisten deck knows just run and stop,
// and the other decks go through the switch by parameter. Decks without a channel are dropped
// unless they are part of the deck-3 layer.
void ZvInputHardwareDnHc4500::parameterChanged(int32_t d, const ZvAudioUnitEvent& event, float v)
{
    if (d == -1) {
        mixerChanged(event, v);
        return;
    }
    // This check has to stay ahead of the array accesses below, which use d as an index.
    if (d < 0 || d >= kHostDecks)
        return;
    DenonDeckState& deck = state_.decks[size_t(d)];
    // A side replaced by the deck-3 layer has channel -1 but keeps deck3Layer set, so its record
    // goes on following the program while another deck uses its controls.
    if (state_.deckToChannel[size_t(d)] == -1 && !deck.deck3Layer.load())
        return;
    // Run and stop are opposite views of one state, so their tests are mirrored: run 0 and stop 1
    // both light cue, run 1 and stop 0 both light play.
    if (d == kPrelistenDeck) {
        if (event.id == LibraryParameter_Run)
            showTransport(d, v != 0.0f, v == 0.0f);
        else if (event.id == LibraryParameter_Stop)
            showTransport(d, v != 1.0f, v == 1.0f);
        return;
    }
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    // A missing controller or value reads as 0, so the comparisons below treat it as off. The
    // offset is needed for the call but not used here.
    const auto read = [&](uint32_t id) { return readParameter(e, id, &offset); };
    const int32_t channel = deck.midiChannel;
    // Looked at anew each time: an auto-play start switches bend-only on midway.
    const auto motor = [&] { return state_.isMotorised() && !deck.jogBendOnly.load(); };
    // The two families number their LEDs differently: models 1 to 4 use 40, 41 and 58 where the
    // others use 11 to 14.
    const bool oldModels = state_.model >= 1 && state_.model <= 4;
    switch (event.id) {
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        if (v == 1.0f) {
            if (motor())
                deck.motorStopped = false;
            // In this case stutterActive being true holds the platter still. Run 1 with the
            // stutter parameter at 1 gives false and lets the motor start below; run 1 with it at
            // 0, or a run value other than 1, gives true and stops the motor.
            deck.stutterActive = read(PlayerParameter_Studder) != 1.0f;
            if (motor() && readParameter(kLibraryElement, LibraryParameter_AutoPlay, &offset) != 0.0f)
                enterBendOnly(d);
        } else {
            deck.stutterActive = true;
        }
        if (motor() && deck.stutterActive.load())
            output_.setPlatterMotor(d, false, 0.0f);
        // A stop does not darken the play LED: it keeps its earlier state, and a cue change is
        // what turns it off.
        showTransport(d, v == 1.0f || deck.led39Lit.load(), false);
        // While the cue button is held the deck may play, but the platter is not started. The
        // hold-off and its start time are stored before the motor command goes out.
        if (motor() && v == 1.0f && !deck.stutterActive.load() && !deck.cueHeld.load()) {
            const float pitch = read(PlayerParameter_Pitch);
            deck.platterHoldOff = kStartHoldOff;
            deck.platterHoldOffStart = ZvPluginClock::now();
            output_.setPlatterMotor(d, true, pitch);
        }
        fadeLedsOff(d);
        return;
    case PlayerParameter_Cue:
    case PlayerParameter_JumpToAutoCue:
        deck.stutterActive = false;
        if (v == 1.0f) {
            setJogTouch(d, false);
            // A cue also ends the volume switch mode. The parameter is written back to 1, and the
            // LED that shows the mode's end depends on the model: 6 goes on for some, 65 or 1 goes
            // off for the rest.
            if (deck.volumeSwitchMode.load()) {
                deck.volumeSwitchMode = false;
                writeParameter(e, PlayerParameter_VolumeSwitchEffect, 1.0f, 0);
                if (state_.model == 1 || state_.model == int32_t(DenonModel::hc4500))
                    showLed(d, 6, true);
                else if (state_.model == int32_t(DenonModel::hs5500))
                    showLed(d, 65, false);
                else
                    showLed(d, 1, false);
            }
        }
        if (motor())
            output_.setPlatterMotor(d, false, 0.0f);
        showTransport(d, false, true);
        fadeLedsOff(d);
        output_.setMarkerMode(d, int32_t(std::trunc(read(PlayerParameter_PlayMode))));
        return;
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition:
        output_.setMarkerMode(d, int32_t(std::trunc(read(PlayerParameter_PlayMode))));
        showCueNumber(d, v);
        // The transport lights and cue LED are refreshed here for a deck that is not running; on a
        // playing deck just the marker mode and the number change.
        if (read(PlayerParameter_Run) != 1.0f) {
            deck.stutterActive = false;
            showTransport(d, false, true);
            if (deck.trackLoaded.load() && motor())
                output_.setPlatterMotor(d, false, 1.0f);
            fadeLedsOff(d);
            output_.showCueLed(d, read(PlayerParameter_CuePosition));
        }
        return;
    // Reduces the step to its sign: -0.02 stores -1 and lights down, 0 stores 0 and lights
    // neither. Models 1 to 4 keep the upward state in the record but have no LED for it here.
    case PlayerParameter_PitchFadeStep: {
        deck.pitchFadeActive = v == 0.0f ? 0 : (v < 0.0f ? -1 : 1);
        deck.fadeDownLit = v < 0.0f;
        deck.fadeUpLit = v > 0.0f;
        if (oldModels) {
            showLed(d, 40, deck.fadeDownLit);
        } else {
            showLed(d, 11, deck.fadeDownLit);
            showLed(d, 12, deck.fadeUpLit);
        }
        const float run = read(PlayerParameter_Run);
        deck.stutterActive = run == 0.0f;
        if (run != 0.0f)
            showTransport(d, true, false);
        return;
    }
    case PlayerParameter_TimeStretchEnabled: {
        const bool stretch = v == 1.0f;
        if (stretch) {
            // With time stretch on, the platter turns by direction alone, so tempo changes do not
            // alter its speed.
            if (motor())
                output_.setPlatterMotor(d, read(PlayerParameter_Run) != 0.0f, read(PlayerParameter_Direction));
        } else {
            deck.keyMode = false;
        }
        // The speed read is compared with the fader's target speed, as every other pick-up is:
        // a fader position scaled by the range would not match it.
        if (!deck.mixerMode.load()) {
            const float speed = read(stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch);
            const float target = deck.targetSpeed.load();
            if (speed < target)
                deck.pitchPickup = 1;
            else if (speed > target)
                deck.pitchPickup = -1;
        }
        deck.fieldsDirty = true;
        // A deck without a channel has nowhere to show this. LEDs 8 and 7 are opposites, and their
        // states are kept because the sync case restores them after a pick-up.
        if (channel != -1) {
            output_.setLedForModel(channel, kStretchIcon, stretch ? kSegmentOn : kSegmentOff);
            deck.led8Lit = stretch;
            deck.led7Lit = !stretch;
            showLed(d, 8, stretch);
            showLed(d, 7, !stretch);
            showMessage(d, u"Key/Pitch:", stretch ? u"[Keymode]" : u"[Pitchmode]");
        }
        return;
    }
    case PlayerParameter_HQTimeStretchEnabled:
        if (deck.menuPage.load() == kRangePage)
            showRangePage(d, 0);
        return;
    case PlayerParameter_Pitch:
        // Pitch counts while time stretch is off and tempo while it is on, so a single change does
        // not arm the pick-up twice.
        if (read(PlayerParameter_TimeStretchEnabled) == 1.0f)
            return;
        deck.lastPitch = v;
        deck.fieldsDirty = true;
        // This must come before targetSpeed is overwritten below. On a motorised unit the two
        // values would otherwise be equal and the pick-up would not be armed.
        armPickup(d, v);
        if (motor()) {
            deck.targetSpeed = v;
            // The direction gives the sign: pitch 1.05 on a reversed deck drives the platter at
            // -1.05.
            if (read(PlayerParameter_Run) == 1.0f)
                output_.setPlatterMotor(d, true, v * read(PlayerParameter_Direction));
        }
        return;
    case PlayerParameter_Tempo:
        if (read(PlayerParameter_TimeStretchEnabled) == 0.0f)
            return;
        deck.fieldsDirty = true;
        armPickup(d, v);
        return;
    case PlayerParameter_SyncToMaster: {
        if (read(PlayerParameter_Bpm) == 0.0f)
            return;
        // Sync sets the speed itself, so a pending fader pick-up is dropped and the LEDs it
        // borrowed return to their stored states.
        if (v == 1.0f && deck.pitchPickup.load() != 0) {
            deck.pitchPickup = 0;
            deck.takeoverLed = false;
            if (state_.isMotorised()) {
                showLed(d, 8, deck.led8Lit.load());
                showLed(d, 7, deck.led7Lit.load());
            } else {
                showLed(d, 4, false);
            }
        }
        deck.syncBlink = false;
        // On motorised units this is the same LED 9 that is set two lines below, so the blink must
        // be cleared first or the sync light would go dark.
        showLed(d, state_.isMotorised() ? 9 : 10, false);
        deck.bpmNearShown = v == 1.0f;
        showLed(d, 9, deck.bpmNearShown);
        if (v == 0.0f)
            showCueNumber(d, read(PlayerParameter_ActiveCue), kSmallestSyncNumber);
        else if (motor())
            enterBendOnly(d);
        return;
    }
    case PlayerParameter_Transpose:
        if (!deck.keyMode.load())
            return;
        // At transpose 0 both LEDs are lit; -1 leaves just 15 on and +1 just 16.
        showLed(d, 15, v <= 0.0f);
        showLed(d, 16, v >= 0.0f);
        return;
    case PlayerParameter_CuePosition:
        output_.showCueLed(d, v);
        return;
    case PlayerParameter_AddCueAtPosition:
        showCueNumber(d, read(PlayerParameter_ActiveCue));
        output_.showCueLed(d, v);
        return;
    case PlayerParameter_DeleteCueAtIndex: {
        const auto count = int32_t(std::trunc(read(PlayerParameter_CueCount)));
        if (count < 1 || count > 5)
            return;
        // Clears the hot cues from the count up to 5, whose LEDs are the odd numbers 17 to 25. A
        // count of 3 clears cues 3, 4 and 5 with LEDs 21, 23 and 25.
        for (int32_t cue = count; cue <= 5; ++cue) {
            deck.hotCuePresent[size_t(cue - 1)] = false;
            showLed(d, uint8_t(15 + 2 * cue), false);
        }
        return;
    }
    case PlayerParameter_Make4BeatLoopCueAtCurrentPosition:
        showCueNumber(d, read(PlayerParameter_ActiveCue));
        return;
    case PlayerParameter_LoopStartAtCurrentPosition: {
        const float mode = read(PlayerParameter_PlayMode);
        output_.setMarkerLeds(d, channel, 3, 1);
        output_.setMarkerLeds(d, channel, 3, 3);
        const int32_t group = deck.activeMarkerGroup;
        if (mode == playModeValue(ZvPlayMode::Loop)) {
            // The active group can lie outside the three stored marker kinds, so it is checked
            // before it is used as an index.
            if (group >= 0 && group < 3)
                deck.markerKinds[size_t(group)] = 4;
            output_.setMarkerLeds(d, channel, group, 0);
            output_.setMarkerLeds(d, channel, group, 2);
        } else {
            output_.setMarkerLeds(d, channel, group, 0);
        }
        return;
    }
    case PlayerParameter_PlayMode:
        if (state_.isMotorised())
            setJogTouch(d, false);
        if (oldModels) {
            deck.playModeLit = v == 3.0f;
            showLed(d, 41, deck.playModeLit);
        } else {
            deck.playModeLit = v == 3.0f;
            // Play mode 3 and reverse exclude each other here, although a direction of -1 lights
            // both LEDs.
            if (deck.playModeLit)
                deck.reverseLit = false;
            showLed(d, 14, deck.reverseLit);
            showLed(d, 13, deck.playModeLit);
        }
        output_.setMarkerMode(d, int32_t(std::trunc(v)));
        return;
    case PlayerParameter_Direction:
        if (!oldModels) {
            deck.reverseLit = deck.playModeLit = v == -1.0f;
            showLed(d, 14, deck.reverseLit);
            showLed(d, 13, deck.playModeLit);
            return;
        }
        deck.reverseFlipped = true;
        deck.led58Lit = v == -1.0f;
        showLed(d, 58, deck.led58Lit);
        if (!deck.jogBendOnly.load() && read(PlayerParameter_Run) == 1.0f)
            output_.setPlatterMotor(d, true, read(PlayerParameter_Pitch) * v);
        return;
    case PlayerParameter_JogScratchOn:
    case PlayerParameter_JogMotorizedScratchOn:
        if (!oldModels) {
            // With reverse lit, LED 13 belongs to the reverse display and must survive a scratch
            // change.
            if (!deck.reverseLit) {
                deck.playModeLit = false;
                showLed(d, 13, false);
            }
            if (!deck.mixerMode.load())
                output_.setLedForModel(channel, kScratchIcon, v != 0.0f ? kSegmentOn : kSegmentOff);
            showLed(d, 59, v != 0.0f);
            if (v == 0.0f && !deck.mixerMode.load())
                output_.showRing(d, channel, 0.0f, false, -1.0f, false);
            return;
        }
        deck.playModeLit = false;
        showLed(d, 41, false);
        if (v == 0.0f)
            writeParameter(e, PlayerParameter_JogScratchModeOn, 0.0f, 0);
        // The mixer screen owns the display in mixer mode. On the s3700 the icon is also left
        // alone while the platter is held.
        if (!deck.mixerMode.load()
            && (state_.model == int32_t(DenonModel::s1200)
                || (state_.model == int32_t(DenonModel::s3700) && !deck.platterHeld.load())))
            output_.setLedForModel(channel, kScratchIcon, v != 0.0f ? kSegmentOn : kSegmentOff);
        return;
    case PlayerParameter_QuantizeDisabled:
        showMessage(d, u"Quantization", v == 1.0f ? u"mode: OFF" : u"mode: ON");
        return;
    case PlayerParameter_FilterType:
        filterTypeChanged(d, v);
        return;
    case PlayerParameter_FilterAmplitude:
    case PlayerParameter_FilterBandWidth:
        showFilterPage(d);
        return;
    case PlayerParameter_FilterFreqIdx:
    case PlayerParameter_FilterWetLevel: {
        const bool wet = event.id == PlayerParameter_FilterWetLevel;
        // Both parameters share the ring, and shift chooses between them: the wet level is drawn
        // with shift held, the frequency without it.
        if (wet != deck.shiftHeld.load())
            return;
        const float type = read(PlayerParameter_FilterType);
        if (type == 0.0f || channel == -1)
            return;
        if (deck.filterKnobMode.load()) {
            if (!deck.mixerMode.load() && !isVista())
                output_.showRingLevel(d, std::trunc(type) != 0.0f, wet ? 0 : 1, v);
        } else {
            if (!deck.mixerMode.load())
                output_.showRingLevel(d, false, 0, 0.0f);
            deck.filterBlink = true;
            showLed(d, 16, true);
            showLed(d, 15, true);
        }
        return;
    }
    case PlayerParameter_TotalFrames:
        deck.trackFrames = v;
        // The cached time digits belong to the previous length, so they are reset together with
        // the new one.
        deck.shownFrames = deck.shownSeconds = deck.shownMinutes = kTimeCacheCleared;
        return;
    default:
        return;
    }
}

// For mixer changes the deck is the event's element. Elements from the prelisten deck upwards have
// no mixer display here.
void ZvInputHardwareDnHc4500::mixerChanged(const ZvAudioUnitEvent& event, float v)
{
    const auto d = int32_t(event.element);
    if (d < 0 || d >= kPrelistenDeck)
        return;
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (event.id == MixerParameter_InputVolume) {
        if (!deck.mixerMode.load())
            return;
        // Maps the volume linearly to the ring: 6 gives 1.0, 0 gives about 0.88, and -45 or less
        // gives 0.
        const float level = std::max((v - 6.0f) / 51.0f + 1.0f, 0.0f);
        output_.showRing(d, deck.midiChannel, level, true, -1.0f, true);
    } else if (event.id == MixerParameter_Cue) {
        if (v == 0.0f) {
            // LED 2 also marks the deck-3 layer, so it stays lit after cue goes off if the layer
            // is on.
            showLed(d, 2, deck.deck3Layer.load());
        } else {
            deck.platterHoldOff = 1.0;
            deck.platterHoldOffStart = ZvPluginClock::now();
        }
    }
}

} // namespace Zelvora::Denon
