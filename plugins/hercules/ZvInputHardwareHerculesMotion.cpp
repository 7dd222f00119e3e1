// The Hercules unit's speed and position controls: pitch fader with soft takeover, bend and
// search buttons, the jog wheel (bend, scratch, stutter steps, browsing) and the scratch button.
#include "plugins/hercules/ZvInputHardwareHercules.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Hercules {

namespace {
// A search press shorter than this is a tap and jumps; a longer one is a hold and only winds.
constexpr double kSearchTap = 0.25;
constexpr float kSearchSpeed = 10.0f;
constexpr float kBendButtonScale = 0.005f;
constexpr float kStudderButtonStep = 88.0f;
constexpr float kStudderJogStep = 50.0f;
constexpr float kCueNudgeFrames = 200.0f;
} // namespace

// With time stretch on, the fader changes the tempo and the key stays; otherwise it changes the
// pitch. Read at each use, since the host can switch it at any time.
uint32_t ZvInputHardwareHercules::speedParameter(int32_t deck) const
{
    return read(uint32_t(deck), PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_Tempo
                                                                           : PlayerParameter_Pitch;
}

// Records on which side of the deck's speed the fader stands: 1 above, -1 below. With the fader at
// 1.04 and the deck at 1.00 the direction is 1, and pitchFader writes nothing until the fader has
// come down to 1.00. Equal values leave the direction as it was.
void ZvInputHardwareHercules::startTakeover(int32_t d, float speed)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const float ratio = state.faderRatio.load();
    if (speed < ratio)
        state.pickupDirection = 1;
    else if (speed > ratio)
        state.pickupDirection = -1;
}

void ZvInputHardwareHercules::pitchFader(int32_t d, uint8_t v)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    // Maps 0 to 1.0, 63 to 0 and 127 to -1.0, in steps of a hundredth. The low end is therefore
    // the fast one: with a range of 8 percent, 0 gives a ratio of 1.08 and 127 gives 0.92.
    const double position = std::floor(((16383.0 - 129.0 * v) / 8191.0 - 1.0) * 100.0) * 0.01;
    if (read(deck, PlayerParameter_Studder) != 1.0f)
        return;
    const double percent = pitchRangePercent(ZvHerculesDeckState::pitchRangeIndex) * position;
    const auto ratio = float(percent * 0.01 + 1.0);
    // A synced deck takes its speed from the master, so the fader shifts the beat grid phase
    // instead, and only while quantize is on. The percentage is held to 10 either way and scaled
    // to -1 to 1, so 4 percent gives 0.4. The ratio is still stored, because a later takeover
    // starts from it.
    if (read(deck, PlayerParameter_SyncToMaster) == 1.0f) {
        if (read(deck, PlayerParameter_QuantizeDisabled) == 0.0f)
            writeNow(deck, PlayerParameter_BeatGridPhase, float(std::clamp(percent, -10.0, 10.0) * 0.1));
        state.faderRatio = ratio;
        return;
    }
    state.faderRatio = ratio;
    const uint32_t speedId = speedParameter(d);
    if (const int32_t pickup = state.pickupDirection.load(); pickup != 0) {
        const float current = read(deck, speedId);
        // Reaching or passing the speed ends the takeover. The fader moves in steps and can skip
        // the exact value, so equality alone would not do.
        if ((pickup > 0 && ratio <= current) || (pickup < 0 && ratio >= current))
            state.pickupDirection = 0;
    }
    // Loaded again and not reused from above, so the message that meets the speed also writes it.
    if (state.pickupDirection.load() == 0) {
        read(deck, speedId);
        writeAtRead(deck, speedId, ratio);
    }
}

// What the button does depends on the deck: beat jumps with the modifier held, steps while
// stuttering, a cue nudge when stopped on a cue, and a speed bend in normal play.
void ZvInputHardwareHercules::bendButton(int32_t d, int32_t direction, bool pressed)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    // Stored even without a track, since releaseIdleBend reads it to leave a held bend alone.
    state.bendButtonHeld = pressed;
    if (!state.trackLoaded.load())
        return;
    float run = read(deck, PlayerParameter_Run);
    if (state.modifierActive()) {
        if (pressed) {
            state.modifierUsed = true;
            // On a stopped deck the jump also sets the cue, and the press ends here. A running
            // deck gets the plain beat jump below, with 1 on press and 0 on release.
            if (run == 0.0f) {
                read(deck, PlayerParameter_JumpBeatAndSetCue);
                writeAtRead(deck, PlayerParameter_JumpBeatAndSetCue, float(direction));
                return;
            }
        }
        writeNow(deck, direction < 0 ? PlayerParameter_JumpBeatBack : PlayerParameter_JumpBeatForward,
                 pressed ? 1.0f : 0.0f);
        return;
    }
    // A stopped deck with no active cue is started in stutter mode. Studder goes to 0 before Run
    // goes to 1, so the deck does not start in normal play.
    if (pressed && run == 0.0f && !isCueActive(d)) {
        read(deck, PlayerParameter_Studder);
        writeAtRead(deck, PlayerParameter_Studder, 0.0f);
        writeAtRead(deck, PlayerParameter_Run, 1.0f);
        run = 1.0f;
    }
    const float studder = read(deck, PlayerParameter_Studder);
    if (run == 1.0f && studder != 1.0f && pressed) {
        writeAtRead(deck, PlayerParameter_StudderStep, float(direction) * kStudderButtonStep);
    } else if (run == 0.0f && studder == 1.0f && pressed) {
        // Reached only with an active cue, as the block above has started the deck otherwise. Cue
        // and position get the same value, so the deck stays on its cue while it moves by 200
        // frames.
        const float moved = read(deck, PlayerParameter_Position) + float(direction) * kCueNudgeFrames;
        writeAtRead(deck, PlayerParameter_CuePosition, moved);
        writeAtRead(deck, PlayerParameter_Position, moved);
    } else if (run == 1.0f && studder == 1.0f) {
        const uint32_t bendId = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_TempoBend
                                                                                      : PlayerParameter_PitchBend;
        read(deck, bendId);
        writeAtRead(deck, bendId,
                    pressed ? 1.0f + float(direction) * ZvHerculesDeckState::bendStrength * kBendButtonScale : 1.0f);
    }
}

// A press winds at ten times the speed if the deck plays. The release decides between hold and
// tap: a hold just ends the winding, and a tap also jumps.
void ZvInputHardwareHercules::search(int32_t d, int32_t direction, bool pressed)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    state.searchHeld = pressed;
    if (!state.trackLoaded.load())
        return;
    // Scratching and searching both steer the position, so a scratch is ended first.
    if (readScratch(d) == 1.0f)
        writeScratch(d, 0.0f, true);
    if (state.blinkPlayLed.load() && read(deck, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
        writeAtRead(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    if (pressed && read(deck, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        writeAtRead(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    const double now = ZvPluginClock::now();
    const auto playing = [&] {
        return read(deck, PlayerParameter_Studder) == 1.0f && read(deck, PlayerParameter_Run) == 1.0f;
    };
    if (pressed) {
        // Stored whether or not the deck plays, so that a tap also jumps on a stopped deck.
        state.pressTime = now;
        if (playing()) {
            read(deck, PlayerParameter_PitchBend);
            writeAtRead(deck, PlayerParameter_PitchBend, float(direction) * kSearchSpeed);
        }
        return;
    }
    if (now - state.pressTime.load() >= kSearchTap) {
        if (playing()) {
            read(deck, PlayerParameter_PitchBend);
            writeAtRead(deck, PlayerParameter_PitchBend, 1.0f);
        }
        return;
    }
    read(deck, PlayerParameter_PitchBend);
    // The bend must be undone before the jump, because the press may have set it to 10 or -10.
    writeAtRead(deck, PlayerParameter_PitchBend, 1.0f);
    // The jump is in frames: 2 seconds at 44100 per second is 88200, forwards or backwards.
    const double jump = double(direction) * ZvHerculesDeckState::searchJumpSeconds * sampleRate();
    writeAtRead(deck, PlayerParameter_Position, float(double(read(deck, PlayerParameter_Position)) + jump));
}

// One wheel step. The tests run from the least to the most active deck: no track browses the
// library, a stopped deck browses or starts to stutter, a stuttering deck steps, and a playing
// deck bends or scratches.
void ZvInputHardwareHercules::jog(int32_t d, int32_t direction)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    state.jogDirection = direction;
    if (!state.trackLoaded.load()) {
        // An armed scratch is dropped whenever the wheel is used for something else, so that it
        // cannot start later by surprise.
        scratchArmed_ = false;
        stepLibrary(d, direction);
        return;
    }
    if (state.blinkPlayLed.load()) {
        scratchArmed_ = false;
        if (read(deck, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
            writeAtRead(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    }
    const float run = read(deck, PlayerParameter_Run);
    if (run == 0.0f) {
        scratchArmed_ = false;
        if (read(kLibraryElement, LibraryParameter_AutoPlay) == 1.0f)
            return;
        if (!isCueActive(d)) {
            // After the stop button the wheel browses for the next track. A deck halted in another
            // way starts to stutter under the wheel instead.
            if (state.stoppedByStop.load()) {
                stepLibrary(d, direction);
                return;
            }
            read(deck, PlayerParameter_Studder);
            writeAtRead(deck, PlayerParameter_Studder, 0.0f);
            writeAtRead(deck, PlayerParameter_Run, 1.0f);
        }
    }
    if (read(deck, PlayerParameter_Studder) != 1.0f) {
        scratchArmed_ = false;
        writeAtRead(deck, PlayerParameter_StudderStep, float(direction) * kStudderJogStep);
        return;
    }
    // The scratch button does not say which deck is meant; the first wheel to turn claims it. The
    // exchange clears the flag in the same step, so only one deck can take it.
    if (scratchArmed_.exchange(false)) {
        if (state.searchHeld.load() || run == 0.0f)
            return;
        // Must come before setScratch, which refuses to start while the wheel is in bend mode.
        state.jogBendMode = false;
        setScratch(d, true);
    }
    if (state.jogBendMode.load()) {
        if (read(deck, PlayerParameter_Run) == 0.0f) {
            stepLibrary(d, direction);
            return;
        }
        jogBend(d, ZvHerculesDeckState::bendStrength, direction);
        return;
    }
    if (readScratch(d) == 1.0f) {
        // The step is scaled by the deck's pitch, so the wheel moves the sound further on a faster
        // deck. At a pitch of 0 it would not move at all, and setScratch does not start there.
        const float pitch = read(deck, PlayerParameter_Pitch);
        writeAtRead(deck, PlayerParameter_AddToScratchPos,
                    float(ZvHerculesDeckState::scratchGain * direction * state.jogFactor.load() * pitch));
    } else if (run == 0.0f) {
        stepLibrary(d, direction);
    }
}

// With a modifier held the scratch starts at once on that deck, and the button's release does not
// end it while the modifier is still down. Without one, a press only arms the scratch and the
// release withdraws it.
void ZvInputHardwareHercules::scratchButton(bool pressed)
{
    for (int32_t d = 0; d < 2; ++d) {
        ZvHerculesDeckState& state = decks_[size_t(d)];
        if (state.modifierActive()) {
            state.jogBendMode = false;
            setScratch(d, true);
            state.modifierUsed = true;
            return;
        }
    }
    scratchArmed_ = pressed;
    if (!pressed) {
        // Either wheel may have claimed the scratch, so both decks are told; setScratch does
        // nothing more on a deck that is not scratching.
        setScratch(0, false);
        setScratch(1, false);
    }
}

void ZvInputHardwareHercules::setScratch(int32_t d, bool on)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    // Stored before any early return, because releaseScratch ends a scratch only when this is
    // false.
    state.scratchRequested = on;
    if (!state.trackLoaded.load())
        return;
    const bool scratching = readScratch(d) == 1.0f;
    if (scratching == on)
        return;
    if (!on) {
        // With inertia the unit thread ends it once the platter has come back.
        if (read(deck, PlayerParameter_ScratchInertia) != 0.0f)
            return;
        readScratch(d);
        writeScratch(d, 0.0f, true);
        return;
    }
    // A scratch needs a deck in normal play with a pitch other than 0 and the wheel out of bend
    // mode. Otherwise the request stays noted but nothing starts and the LED stays as it was.
    if (state.jogBendMode.load() || read(deck, PlayerParameter_Run) != 1.0f
        || read(deck, PlayerParameter_Studder) != 1.0f || read(deck, PlayerParameter_Pitch) == 0.0f)
        return;
    readScratch(d);
    writeScratch(d, 1.0f, true);
    postLed(kLedScratch, kLedOn);
}

} // namespace Zelvora::Hercules
