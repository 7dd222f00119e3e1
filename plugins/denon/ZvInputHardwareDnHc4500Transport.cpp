// Transport notes of ZvInputHardwareDnHc4500 (the input thread): PLAY, CUE, LOAD, search, bend
// and SYNC.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvLibraryIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/denon/DenonTrackPaths.h"
#include "plugins/framework/ZvPluginClock.h"

#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

// Note numbers that transportNote() hands to the button handlers; for a number not listed here it
// returns false.
enum TransportNote : uint8_t
{
    kSyncNote = 7,
    kBendPlusNote = 8,
    kBendMinusNote = 9,
    kSearchForwardNote = 16,
    kSearchBackNote = 17,
    kLoadNote = 40,
    kCueNote = 66,
    kPlayNote = 67,
};


// The float 0.8 widened to double, so it is very slightly above 0.8. Like the three constants
// after it, it is compared with or stored beside ZvPluginClock times.
constexpr double kPlayHoldOff = double(0.8f);
constexpr double kCueHoldOff = 0.5;
constexpr double kSearchTap = 0.25;
constexpr double kSyncTap = 0.5;
// Multiplied by the direction and written as PitchBend, so a held search runs at +10 or -10,
// against the neutral 1 written on release.
constexpr float kSearchBend = 10.0f;
constexpr float kBeatJump = 16.0f;
constexpr float kStutterStep = 88.0f;
constexpr float kNudgeFrames = 200.0f;
// Scales jogBendStrength to a factor around 1: strength 10 gives 1.05 or 0.95.
constexpr float kBendScale = 0.005f;
// Scales jogBendStrength to an offset around 0, not a factor around 1: strength 10 gives +0.08 or
// -0.08.
constexpr float kMotorBendScale = 0.008f;
constexpr uint8_t kTakeoverLed = 4;

} // namespace

// Writes 0 only if the parameter reads exactly 1, and passes the offset filled in by the read on
// to the write.
void ZvInputHardwareDnHc4500::scratchOff(int32_t d)
{
    uint32_t offset = 0;
    if (readParameter(uint32_t(d), scratchParameterId_, &offset, 0, scratchParameterElement_) == 1.0f)
        writeParameter(uint32_t(d), scratchParameterId_, 0.0f, offset, 0, scratchParameterElement_);
}

// Does nothing unless pitchFadeActive is set, so it can be called without a test first. The flag
// is cleared here, after the step has been written as 0.
void ZvInputHardwareDnHc4500::endPitchFade(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (deck.pitchFadeActive.load() != 0) {
        writeParameter(uint32_t(d), PlayerParameter_PitchFadeStep, 0.0f, 0);
        deck.pitchFadeActive = 0;
    }
}

// Does not wait: it records a length and a start time in the deck's state. A second call replaces
// both, so the period starts again.
void ZvInputHardwareDnHc4500::platterHoldOff(int32_t d, double seconds)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.platterHoldOff = seconds;
    deck.platterHoldOffStart = ZvPluginClock::now();
}

// Applies to decks 0 and 1; for higher numbers the library is not even read. PLAY and CUE call it
// on a press, so a manual start or cue switches AutoPlay off.
void ZvInputHardwareDnHc4500::autoPlayOff(int32_t d)
{
    uint32_t offset = 0;
    if (d <= 1 && readParameter(kLibraryElement, LibraryParameter_AutoPlay, &offset) != 0.0f)
        writeParameter(kLibraryElement, LibraryParameter_AutoPlay, 0.0f, offset);
}

// True means the note is a transport note, even when its handler then ignores it, as PLAY does on
// a deck with no track. False leaves the note to the caller.
bool ZvInputHardwareDnHc4500::transportNote(int32_t d, uint8_t note, bool pressed)
{
    switch (note) {
    case kPlayNote: playButton(d, pressed); return true;
    case kCueNote: cueButton(d, pressed); return true;
    case kLoadNote: loadButton(d, pressed); return true;
    case kSearchForwardNote: searchButton(d, pressed, 1); return true;
    case kSearchBackNote: searchButton(d, pressed, -1); return true;
    case kBendPlusNote: bendButton(d, pressed, 1); return true;
    case kBendMinusNote: bendButton(d, pressed, -1); return true;
    case kSyncNote: syncButton(d, pressed); return true;
    default: return false;
    }
}

// A chain of cases in which the first match returns, so their order is the priority between modes.
// Releases pass through the early part too, because the volume switch and a held CUE need them.
void ZvInputHardwareDnHc4500::playButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    // Comes before the trackLoaded test, so a press gets through with nothing loaded;
    // loadCasePlayerPosted() then decides between loading, starting and stopping.
    if (d == kPrelistenDeck) {
        if (pressed)
            loadCasePlayer(kPrelistenDeck);
        return;
    }
    const auto e = uint32_t(d);
    deck.inStepStage = 0;
    if (!deck.trackLoaded.load() || deck.searchHeld)
        return;
    uint32_t offset = 0;
    // PLAY and CUE are opposites in this mode: PLAY writes 1 on press and 0 on release,
    // cueButton() writes 0 on press and 1 on release.
    if (deck.volumeSwitchMode.load()) {
        writeParameter(e, PlayerParameter_VolumeSwitchEffect, pressed ? 1.0f : 0.0f, 0);
        return;
    }
    if (pressed) {
        // Cancels a hold-off still running; only a motorised deck that is not in jogBendOnly
        // starts a new one below.
        deck.platterHoldOffStart = 0.0;
        deck.pitchMoved = false;
        autoPlayOff(d);
        if (state_.isMotorised() && !deck.jogBendOnly) {
            platterHoldOff(d, kPlayHoldOff);
            setJogTouch(d, false);
        }
        if (readParameter(e, PlayerParameter_PlayMode, &offset) == playModeValue(ZvPlayMode::ReverseRoll))
            writeParameter(e, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
        // A press during a pitch fade is used up by ending the fade. Without the return it would
        // go on to the Run toggle below and could stop the deck as well.
        if (deck.pitchFadeActive.load() != 0) {
            endPitchFade(d);
            return;
        }
    }
    // Reached by releases as well as presses, since the release test comes further down.
    if (readParameter(e, PlayerParameter_PitchFade, &offset) != 1.0f)
        writeParameter(e, PlayerParameter_PitchFadeStep, 0.0f, 0);
    // SHIFT+PLAY jumps to the cue position and runs from there, whether or not the deck was
    // running. The position is written before Run, so the start is requested from the cue.
    if (deck.shiftHeld) {
        if (pressed) {
            const float cue = readParameter(e, PlayerParameter_CuePosition, &offset);
            writeParameter(e, PlayerParameter_Position, cue, 0);
            writeParameter(e, PlayerParameter_Run, 1.0f, 0);
        }
        return;
    }
    // A release matters only while CUE is still held; from here on the code handles presses alone.
    if (!pressed) {
        if (deck.cueHeld)
            writeParameter(e, PlayerParameter_Cue, 1.0f, 0);
        return;
    }
    // Kept apart from offset because the reads in the conditions below overwrite offset, while the
    // later Run writes need the one that came with the Run value.
    uint32_t runOffset = 0;
    // Any Studder value but 1 means PLAY sets it back to 1 and runs, instead of toggling Run.
    if (readParameter(e, PlayerParameter_Studder, &offset) != 1.0f) {
        writeParameter(e, PlayerParameter_Studder, 1.0f, offset);
        writeParameter(e, PlayerParameter_Run, 1.0f, 0);
        return;
    }
    // PLAY during a CUE preview: clearing cuePlayActive makes the later CUE release skip the
    // branch that writes Cue, so that release does not end the preview.
    if (deck.cuePlayActive) {
        deck.cuePlayActive = false;
        writeParameter(e, PlayerParameter_Run, 1.0f, 0);
        return;
    }
    const float run = readParameter(e, PlayerParameter_Run, &runOffset);
    // TIME+PLAY asks for a beat-synced start, on decks 0 and 1 and from standstill. timeUsed
    // records that TIME served as a modifier.
    if (d <= 1 && run == 0.0f && deck.timeHeld) {
        deck.timeUsed = true;
        writeParameter(e, PlayerParameter_BeatSyncedRun, 1.0f, 0);
        return;
    }
    // With quantize on (QuantizeDisabled reads 0), a stopped deck standing at its cue gets the
    // beat-synced start without TIME being held.
    if (run == 0.0f && readParameter(e, PlayerParameter_QuantizeDisabled, &offset) == 0.0f && isAtCue(d)) {
        deck.timeUsed = true;
        writeParameter(e, PlayerParameter_BeatSyncedRun, 1.0f, 0);
        return;
    }
    // Placed before the toggle, so with VinylScratchOn at 1 PLAY writes Run 1 even if the deck
    // already runs, and does not stop it.
    if (readParameter(e, PlayerParameter_VinylScratchOn, &offset) == 1.0f) {
        writeParameter(e, PlayerParameter_Run, 1.0f, runOffset);
        return;
    }
    if (run != 0.0f) {
        writeParameter(e, PlayerParameter_Run, 0.0f, runOffset);
        return;
    }
    // BasePitch is written before Run so that the deck starts with it in place: 1 with
    // noStartWindow set and CUE not held, otherwise 0. startPending is raised only when
    // stutterActive is set too.
    if (deck.noStartWindow && !deck.cueHeld) {
        writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
        if (deck.stutterActive.load())
            deck.startPending = true;
    } else {
        writeParameter(e, PlayerParameter_BasePitch, 0.0f, 0);
    }
    writeParameter(e, PlayerParameter_Run, 1.0f, runOffset);
}

// On a press: away from the cue it goes back to it, at the cue it previews for as long as the
// button is held. On a release it ends the preview, or has the motor set again on a running
// motorised deck. Unlike playButton(), it needs a loaded track on the prelisten deck too.
void ZvInputHardwareDnHc4500::cueButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (!deck.trackLoaded.load() || deck.searchHeld)
        return;
    uint32_t offset = 0;
    if (d == kPrelistenDeck) {
        if (pressed)
            writeParameter(kLibraryElement, LibraryParameter_Stop, 1.0f, 0);
        return;
    }
    const auto e = uint32_t(d);
    if (deck.volumeSwitchMode.load()) {
        writeParameter(e, PlayerParameter_VolumeSwitchEffect, pressed ? 0.0f : 1.0f, 0);
        return;
    }
    if (state_.isMotorised()) {
        // Starts on press and again on release, so the 0.5 s counts from the latest change of the
        // button.
        platterHoldOff(d, kCueHoldOff);
        // On this model, a CUE during a scratch first switches the scratch off and puts base pitch
        // and base tempo back to 1, before any cue handling.
        if (state_.model == int32_t(DenonModel::hs5500) && readParameter(e, PlayerParameter_IsScratchOn, &offset) == 1.0f) {
            writeParameter(e, PlayerParameter_JogScratchOn, 0.0f, 0);
            writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
            writeParameter(e, PlayerParameter_BaseTempo, 1.0f, 0);
            deck.inStepStage = 0;
        }
    }
    // Set before the branches because playButton() reads it: a PLAY release writes Cue while CUE
    // is held, and a held CUE changes the base pitch used for a start.
    deck.cueHeld = pressed;
    // Goes back to the cue; with noStartWindow it also puts BasePitch at 0, undoing the 1 that a
    // start wrote.
    const auto cueToZero = [&] {
        writeParameter(e, PlayerParameter_Cue, 1.0f, 0);
        if (deck.noStartWindow)
            writeParameter(e, PlayerParameter_BasePitch, 0.0f, 0);
    };
    if (pressed) {
        deck.pitchMoved = false;
        autoPlayOff(d);
        // Unlike PLAY, CUE carries on after ending a fade, so one press both ends it and cues.
        endPitchFade(d);
        // Already at the cue: run from here and remember it in cuePlayActive, which tells the
        // release to return. With ALT the deck jumps to the auto cue instead, and cueHeld is
        // cleared so that a PLAY release does not write Cue.
        if (isAtCue(d)) {
            if (deck.altHeld) {
                deck.altUsed = true;
                deck.cueHeld = false;
                writeParameter(e, PlayerParameter_JumpToAutoCue, 1.0f, 0);
            } else {
                deck.cuePlayActive = true;
                if (deck.noStartWindow) {
                    deck.startPending = true;
                    writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
                }
                writeParameter(e, PlayerParameter_Run, 1.0f, 0);
            }
        } else if (readParameter(e, PlayerParameter_Studder, &offset) == 1.0f) {
            if (deck.altHeld) {
                deck.altUsed = true;
                writeParameter(e, PlayerParameter_Run, 0.0f, 0);
                writeParameter(e, PlayerParameter_JumpToAutoCue, 1.0f, 0);
            } else {
                cueToZero();
            }
        } else {
            // Studder is not 1 here. Without ALT, ActiveCue is set to 0 before the Cue write; with
            // ALT it is left as it is.
            if (deck.altHeld)
                deck.altUsed = true;
            else
                writeParameter(e, PlayerParameter_ActiveCue, 0.0f, 0);
            cueToZero();
        }
        return;
    }
    // The release ends a preview by returning to the cue. If PLAY took the preview over, the flag
    // is already false and the deck is not sent back here.
    if (deck.cuePlayActive) {
        deck.cuePlayActive = false;
        writeParameter(e, PlayerParameter_Cue, 1.0f, 0);
    } else if (state_.isMotorised() && !deck.jogBendOnly && readParameter(e, PlayerParameter_Run, &offset) == 1.0f) {
        deck.startPending = true;
        platterHoldOff(d, kCueHoldOff);
        // The array carries deck, 1 and target speed in that order, closed by nullptr;
        // platterMotorPosted() receives it through post().
        ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(
            ZvNumber::numberWithInt(d).get(), ZvNumber::numberWithInt(1).get(),
            ZvNumber::numberWithFloat(deck.targetSpeed.load(), 6).get(), nullptr);
        post(&platterMotorPosted, arguments);
    }
}

// One button with many uses, tested in order of priority: loop buttons, prelisten deck, ALT and
// library modifiers, key mode, menu, and loading last. loadHeld follows the button even when the
// press is then ignored.
void ZvInputHardwareDnHc4500::loadButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.loadHeld = pressed;
    if (!pressed || deck.loopOutHeld || deck.loopInHeld)
        return;
    uint32_t offset = 0;
    if (d == kPrelistenDeck) {
        loadCasePlayer(kPrelistenDeck);
        return;
    }
    if (state_.model == int32_t(DenonModel::s1200) && deck.altHeld) {
        deck.altUsed = true;
        writeParameter(kLibraryElement, LibraryParameter_PlayListExpandCollapseGroup, 1.0f, 0);
        return;
    }
    if (deck.libraryHeld) {
        deck.libraryUsed = true;
        writeParameter(kLibraryElement, LibraryParameter_PlayListExpandCollapseGroup, 1.0f, 0);
        return;
    }
    const auto e = uint32_t(d);
    if (state_.model == int32_t(DenonModel::hc4500) && deck.altHeld) {
        if (!deck.trackLoaded.load())
            return;
        deck.altUsed = true;
        // ALT+LOAD differs by deck: deck 0 writes MixNow, deck 1 flips AutoPlay as 1 minus its
        // value, so 0 becomes 1 and 1 becomes 0. Other decks use up the press with no effect.
        if (d == 0) {
            writeParameter(kLibraryElement, LibraryParameter_MixNow, 0.0f, 0);
        } else if (d == 1) {
            const float autoPlay = readParameter(kLibraryElement, LibraryParameter_AutoPlay, &offset);
            writeParameter(kLibraryElement, LibraryParameter_AutoPlay, 1.0f - autoPlay, offset);
        }
        return;
    }
    if (deck.keyMode) {
        writeParameter(e, PlayerParameter_Transpose, 0.0f, 0);
        return;
    }
    // In menu pages 1 to kFilterPage, LOAD confirms the menu choice and does not reach the loading
    // below.
    if (deck.menuPage >= 1 && deck.menuPage <= kFilterPage) {
        postNumbers(&menuSelectPosted, {d});
        return;
    }
    uint32_t runOffset = 0;
    const float run = readParameter(e, PlayerParameter_Run, &runOffset);
    // On a running deck in mixer mode LOAD resets the speed to 1: Tempo if time stretch is on,
    // Pitch if not. It then falls into the running case below, which returns.
    if (deck.mixerMode.load() && run == 1.0f) {
        ++deck.pitchChangeCount;
        const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
        writeParameter(e, stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch, 1.0f, 0);
    }
    // Keeps LOAD from replacing the track of a running deck. With SHIFT, the active cue is copied
    // to PunchInCue instead.
    if (run == 1.0f) {
        if (deck.shiftHeld) {
            const float cue = readParameter(e, PlayerParameter_ActiveCue, &offset);
            writeParameter(e, PlayerParameter_PunchInCue, cue, 0);
        }
        return;
    }
    // The track is read and set on the thread that started the plug-in.
    ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(ZvNumber::numberWithInt(d).get(),
                                                               ZvNumber::numberWithBool(deck.shiftHeld).get(), nullptr);
    // Index 0 is the deck and index 1 the SHIFT state, which loadTrackPosted() takes as its unload
    // flag; both sides must keep this order.
    ownerThread_->performSelector(&loadTrackPosted, arguments.get(), this);
}

// SHIFT is read now and travels in the array, so letting go of it before the selector runs does
// not change the outcome.
void ZvInputHardwareDnHc4500::loadCasePlayer(int32_t d)
{
    ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(
        ZvNumber::numberWithBool(state_.decks[size_t(d)].shiftHeld).get(), nullptr);
    ownerThread_->performSelector(&loadCasePlayerPosted, arguments.get(), this);
}

// Static because it runs as a selector: object is the unit and arguments holds the SHIFT flag.
// SHIFT clears the case player, the same track again toggles Run, and another selected track is
// loaded.
int32_t ZvInputHardwareDnHc4500::loadCasePlayerPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    ZvAudioUnit* library = unit ? unit->state_.controller(kLibraryElement) : nullptr;
    if (!library || !array || array->count() < 1)
        return 0;
    if (static_cast<ZvNumber*>(array->objectAtIndex(0))->boolValue()) {
        library->setProperty(LibraryProperty_CasePlayerTrack, 0, 0, nullptr);
        return 0;
    }
    ZvObjectPtr<ZvObject> loaded;
    ZvObjectPtr<ZvObject> selected;
    library->getProperty(loaded, LibraryProperty_CasePlayerTrack, 0, 0);
    library->getProperty(selected, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0);
    // With nothing selected, the loaded track stays and its Run is left alone.
    if (!selected)
        return 0;
    // The track is compared with denonSameTrack(), not by pointer. Run becomes 1 minus its value,
    // so a second press on the same selection stops it and a third starts it.
    if (loaded && denonSameTrack(loaded.get(), selected.get())) {
        uint32_t offset = 0;
        const float run = unit->readParameter(kLibraryElement, LibraryParameter_Run, &offset);
        unit->writeParameter(kLibraryElement, LibraryParameter_Run, 1.0f - run, offset);
        return 0;
    }
    library->setProperty(LibraryProperty_CasePlayerTrack, 0, 0, selected.get());
    return 0;
}

// Counterpart of the array built in loadButton(). For an unload the library is not asked, track
// stays null, and setting that null as the deck's track empties it.
int32_t ZvInputHardwareDnHc4500::loadTrackPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() < 2)
        return 0;
    const int32_t d = static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue();
    const bool unload = static_cast<ZvNumber*>(array->objectAtIndex(1))->intValue() != 0;
    ZvAudioUnit* deck = unit->state_.controller(uint32_t(d));
    ZvAudioUnit* library = unit->state_.controller(kLibraryElement);
    if (!deck || !library)
        return 0;
    ZvObjectPtr<ZvObject> track;
    if (!unload)
        library->getProperty(track, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0);
    deck->setProperty(PlayerProperty_Track, 0, 0, track.get());
    return 0;
}

// Tells a tap from a hold by the time between press and release. The press starts the fast search
// at once; a release within 0.25 s puts the bend back and jumps, a later one just puts it back.
// With SHIFT, both edges drive a beat jump instead.
void ZvInputHardwareDnHc4500::searchButton(int32_t d, bool pressed, int32_t direction)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    // Set before the trackLoaded test; while it is true, playButton() and cueButton() return early
    // on this deck.
    deck.searchHeld = pressed;
    if (!deck.trackLoaded.load())
        return;
    if (d == kPrelistenDeck) {
        writeParameter(kLibraryElement, direction > 0 ? LibraryParameter_FastFwd : LibraryParameter_FastRev,
                       pressed ? 1.0f : 0.0f, 0);
        return;
    }
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    scratchOff(d);
    // With stutterActive, any other play mode goes back to Normal, on press and release alike;
    // otherwise a press ends ReverseRoll and leaves other modes alone.
    if (deck.stutterActive.load() && readParameter(e, PlayerParameter_PlayMode, &offset) != playModeValue(ZvPlayMode::Normal))
        writeParameter(e, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    if (pressed && readParameter(e, PlayerParameter_PlayMode, &offset) == playModeValue(ZvPlayMode::ReverseRoll))
        writeParameter(e, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    if (!deck.shiftHeld) {
        const double now = ZvPluginClock::now();
        if (pressed) {
            // pressTime is one field per deck, shared with syncButton(), so the latest press of
            // either button sets the clock.
            deck.pressTime = now;
        } else if (now - deck.pressTime.load() < kSearchTap) {
            writeParameter(e, PlayerParameter_PitchBend, 1.0f, 0, 0, 1);
            const float position = readParameter(e, PlayerParameter_Position, &offset);
            // One over the sample period is the sample rate: with a period of 1/44100 and
            // fastSearchJump 2, a forward tap moves about 88200 frames and a backward tap about
            // -88200. This comes before the Run test, so a tap also works on a stopped deck.
            const float frames = float(deck.fastSearchJump) * (1.0f / state_.samplePeriod.load()) * float(direction);
            writeParameter(e, PlayerParameter_Position, position + frames, offset);
            if (deck.searchStretchWasOn)
                writeParameter(e, PlayerParameter_TimeStretchEnabled, 1.0f, 0);
            return;
        }
    }
    if (readParameter(e, PlayerParameter_Studder, &offset) != 1.0f || readParameter(e, PlayerParameter_Run, &offset) != 1.0f)
        return;
    if (deck.shiftHeld) {
        writeParameter(e, direction > 0 ? PlayerParameter_JumpBeatForward : PlayerParameter_JumpBeatBack,
                       pressed ? kBeatJump : 0.0f, 0);
        return;
    }
    if (pressed) {
        // Time stretch is switched off before the bend of 10 is applied, and the flag tells the
        // release whether to switch it on again.
        deck.searchStretchWasOn = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
        if (deck.searchStretchWasOn)
            writeParameter(e, PlayerParameter_TimeStretchEnabled, 0.0f, offset);
        writeParameter(e, PlayerParameter_PitchBend, float(direction) * kSearchBend, 0, 0, 1);
    } else {
        writeParameter(e, PlayerParameter_PitchBend, 1.0f, 0, 0, 1);
        if (deck.searchStretchWasOn)
            writeParameter(e, PlayerParameter_TimeStretchEnabled, 1.0f, 0);
    }
}

// Modifiers are tested first, in the order TIME, ALT, BEAT, SHIFT; without one, Run and Studder
// decide between stutter, nudge and bend.
void ZvInputHardwareDnHc4500::bendButton(int32_t d, bool pressed, int32_t direction)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    deck.bendHeld = pressed;
    if (deck.timeHeld && d != kPrelistenDeck) {
        if (pressed)
            bpmDisplayButton(d, direction > 0);
        return;
    }
    // Tested before trackLoaded, so ALT+bend moves the library focus on an empty deck and on the
    // prelisten deck too.
    if (deck.altHeld) {
        if (pressed) {
            deck.altUsed = true;
            writeParameter(kLibraryElement, direction > 0 ? LibraryParameter_FocusWaitSmartList : LibraryParameter_FocusTrackList,
                           1.0f, 0);
        }
        return;
    }
    if (!deck.trackLoaded.load() || d == kPrelistenDeck)
        return;
    const auto e = uint32_t(d);
    const uint32_t jumpId = direction > 0 ? PlayerParameter_JumpBeatForward : PlayerParameter_JumpBeatBack;
    uint32_t offset = 0;
    if (deck.beatHeld) {
        if (pressed)
            deck.beatUsed = true;
        // BEAT+bend passes 0.5 as the jump, SHIFT+bend passes 1; a release writes 0 to the same
        // parameter.
        writeParameter(e, jumpId, pressed ? 0.5f : 0.0f, 0);
        return;
    }
    if (deck.shiftHeld) {
        // On a stopped deck the press sends +1 or -1 to move and set the cue. The release goes to
        // the else branch and writes 0 to the plain jump, even if the deck is stopped.
        if (pressed && readParameter(e, PlayerParameter_Run, &offset) == 0.0f)
            writeParameter(e, PlayerParameter_JumpBeatAndSetCue, float(direction), 0);
        else
            writeParameter(e, jumpId, pressed ? 1.0f : 0.0f, 0);
        return;
    }
    float run = readParameter(e, PlayerParameter_Run, &offset);
    // Stopped away from the cue: the press starts the stutter. The local run is set to 1 so that
    // the same press goes on to the stutter step below instead of the nudge.
    if (pressed && run == 0.0f && !isAtCue(d)) {
        writeParameter(e, PlayerParameter_Studder, 0.0f, 0);
        writeParameter(e, PlayerParameter_Run, 1.0f, 0);
        run = 1.0f;
    }
    const float studder = readParameter(e, PlayerParameter_Studder, &offset);
    if (run == 1.0f && studder != 1.0f && pressed) {
        writeParameter(e, PlayerParameter_StudderStep, float(direction) * kStutterStep, 0);
        return;
    }
    // A press gets here with run at 0 only when the deck stands at its cue, as the block above
    // took the other case. Cue and position move together: from frame 1000, forward puts both at
    // 1200 and back at 800, so the deck is still at its cue.
    if (run == 0.0f && studder == 1.0f && pressed) {
        const float position = readParameter(e, PlayerParameter_Position, &offset) + float(direction) * kNudgeFrames;
        writeParameter(e, PlayerParameter_CuePosition, position, 0);
        writeParameter(e, PlayerParameter_Position, position, offset);
        return;
    }
    if (state_.model == int32_t(DenonModel::s3700)) {
        if (run != 1.0f)
            return;
        const bool motorScratch = readParameter(e, PlayerParameter_JogMotorizedScratchOn, &offset) == 1.0f;
        // Lets in each release, but a press only while JogMotorizedScratchOn is 1; other presses
        // go on to the ordinary bend at the end.
        if (studder == 1.0f && !deck.jogBendOnly && !(!motorScratch && pressed)) {
            const float offsetBend = pressed ? deck.jogBendStrength * kMotorBendScale * float(direction) : 0.0f;
            // With no automatic increase, the offset is stored before the motor call, which itself
            // is given just the last pitch times the play direction.
            if (deck.autoIncBend == 0.0f) {
                deck.bendOffset = offsetBend;
                const float playDirection = readParameter(e, PlayerParameter_Direction, &offset);
                output_.setPlatterMotor(d, true, deck.lastPitch.load() * playDirection);
                return;
            }
            // With automatic increase, a press records offset and direction and leaves the motor
            // alone. A release sets the direction to 0 and puts the bend parameter back to 1,
            // unless the scratch parameter is on.
            if (pressed) {
                deck.bendOffset = offsetBend;
                deck.bendDirection = direction;
            } else {
                deck.bendDirection = 0;
                if (readParameter(e, scratchParameterId_, &offset, 0, scratchParameterElement_) == 0.0f) {
                    const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
                    writeParameter(e, stretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend, 1.0f, 0, 0,
                                   stretch ? 0 : 1);
                }
            }
            return;
        }
    }
    if (run != 1.0f || studder != 1.0f)
        return;
    const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    // Strength 10 gives 1.05 forward and 0.95 back; a release gives 1, which is no bend. TempoBend
    // is written with 0 as the last argument, PitchBend with 1.
    const float bend = pressed ? 1.0f + float(direction) * deck.jogBendStrength * kBendScale : 1.0f;
    writeParameter(e, stretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend, bend, 0, 0, stretch ? 0 : 1);
}

// A press switches an existing sync off; the release does the one-time tempo match. BEAT turns the
// press into a sync or re-sync with the master, and ALT turns the release into a return to the
// fader's target speed.
void ZvInputHardwareDnHc4500::syncButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    if (pressed)
        scratchOff(d);
    deck.syncHeld = pressed;
    uint32_t syncOffset = 0;
    // Read before the press writes SyncToMaster, so synced holds the state from before this event.
    const float synced = readParameter(e, PlayerParameter_SyncToMaster, &syncOffset);
    uint32_t offset = 0;
    if (deck.beatHeld && pressed) {
        deck.beatUsed = true;
        if (synced == 1.0f)
            writeParameter(e, PlayerParameter_ReSyncToMaster, 1.0f, 0);
        else if (synced == 0.0f)
            syncToMaster(d);
        return;
    }
    const double now = ZvPluginClock::now();
    if (pressed) {
        deck.pressTime = now;
        if (synced == 1.0f) {
            writeParameter(e, PlayerParameter_SyncToMaster, 0.0f, syncOffset);
            writeParameter(e, PlayerParameter_QuantizeDisabled, 1.0f, 0);
        }
        return;
    }
    // Both conditions are needed to skip the match: held for more than 0.5 s and SyncToMaster
    // reading 1 at release. A long hold without sync still matches the tempo.
    if (now - deck.pressTime.load() > kSyncTap && synced == 1.0f)
        return;
    if (deck.altHeld) {
        deck.altUsed = true;
        writeParameter(e, PlayerParameter_Pitch, deck.targetSpeed.load(), 0);
        deck.pitchPickup = 0;
        deck.takeoverLed = false;
        postNumbers(&postedLed, {deck.midiChannel, kTakeoverLed, kLedOff});
        return;
    }
    const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    const auto k = int32_t(std::trunc(readParameter(e, PlayerParameter_BpmIdInMaster, &offset)));
    // Written before m is read further down, since BasePitch can be a factor in the ratio.
    writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
    // Row is this deck's own index k, column is SHIFT; each row lists the two other indices. For k
    // = 1 the target is 0, or 2 with SHIFT. A k outside 0 to 2 has no row and ends the match.
    static constexpr int32_t kTargets[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    if (k < 0 || k > 2)
        return;
    const int32_t target = kTargets[k][deck.shiftHeld ? 1 : 0];
    ZvAudioUnit* player = state_.controller(e);
    if (!player)
        return;
    ZvObjectPtr<ZvObject> bpmObject;
    player->getProperty(bpmObject, PlayerProperty_Bpm, 0, 0);
    // The class is checked before the static_cast, because the property comes back as a plain
    // ZvObject.
    if (!bpmObject || !bpmObject->isKindOfClass(&ZvNumber::classRecord))
        return;
    const float own = static_cast<ZvNumber*>(bpmObject.get())->floatValue();
    const float other = readParameter(kMasterElement, MasterParameter_BpmPlayer, &offset, 0, uint32_t(target));
    if (own == 0.0f || other == 0.0f)
        return;
    // The factor already acting on the track's own tempo: BasePitch, or 1 while the motorised
    // scratch is on.
    const float m = readParameter(e, PlayerParameter_JogMotorizedScratchOn, &offset) == 1.0f
        ? 1.0f
        : readParameter(e, PlayerParameter_BasePitch, &offset);
    // Solves for Tempo with the other factors left as they are: own 120, other 126 and the rest at
    // 1 gives 126 / 120 = 1.05. If Pitch is already 1.05, Tempo comes out as 1. A zero product
    // writes nothing, which avoids dividing by 0.
    if (stretch) {
        const float x = readParameter(e, PlayerParameter_BaseTempo, &offset) * readParameter(e, PlayerParameter_Pitch, &offset)
            * m * own;
        if (x != 0.0f)
            writeParameter(e, PlayerParameter_Tempo, other / x, 0);
    } else {
        // Without time stretch, Pitch itself is the unknown, so it is left out of the divisor: 126
        // against 120 gives 1.05.
        const float x = m * own;
        if (x != 0.0f)
            writeParameter(e, PlayerParameter_Pitch, other / x, 0);
    }
}

} // namespace Zelvora::Denon
