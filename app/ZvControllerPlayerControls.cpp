// The controller-facing controls (ids 64500-64531): the buttons, faders and jog wheel of a DJ
// controller, turned into the deck's own parameters on the sending plug-in's thread.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerPlayerReader.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerServices.h"
#include "app/ZvEngine.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvLoopLength.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvNumber.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using Zelvora::Recordcase::ZvTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

// The speed fader takes over once it is this close to the deck's speed.
constexpr float kTakeoverDistance = 1.0f / 512.0f;
// Stored as the fader's last request when the unsynced flag is raised. No real speed offset lies
// within the takeover distance of it, so the fader can only take over after one of its own
// positions has replaced it.
constexpr float kUnsyncedRequest = -1000000.0f;
// A fast-forward or fast-reverse release this soon after the press is a tap: a jump.
constexpr double kTapSeconds = 0.25;
// Multiplied by the player's frames per beat, so it applies only when the track has a tempo above
// zero.
constexpr float kTapBeats = 16.0f;
constexpr float kTapSecondsWithoutGrid = 10.0f;
// Pitch bend while a seek button is held, with its sign giving the direction.
constexpr float kSeekBend = 10.0f;
// The resolution is used as a divisor for scratching, bending and browsing, so this floor also
// keeps it from being zero.
constexpr int32_t kSmallestJogResolution = 16;
constexpr double kJogTicksPerTurnScale = 0.55555555555555;
// Moving the wheel by as many ticks as its resolution browses 15 steps.
constexpr float kBrowseTicksPerStep = 15.0f;
// Count of jog events needed before the wheel starts to bend the speed. The counter stops at this
// value.
constexpr int32_t kBendSteps = 100;

} // namespace

// Turns a speed factor into a percentage offset: 1.0 is shown as 0 and 1.06 as about 6. Nothing is
// written without a view, or while the slider is showing the phase.
void ZvControllerPlayer::showBasePitch(float pitch)
{
    if (playerView_ && !pitchSliderShowsPhase())
        playerView_->setPitch(pitch * 100.0f - 100.0f);
}

// Translates one control event into writes of the deck's own parameters. A case that ends in break
// also hands the original event to queueEvent at the bottom, while a case that returns drops it.
// Choosing between the two is therefore part of each control's behaviour.
void ZvControllerPlayer::scheduleControlEvent(const ZvAudioUnitParameterEvent& event)
{
    // A ramp is treated as a jump to its end value.
    const float value = event.eventType == kZvParameterEventRamp ? event.endValue : event.value;
    const uint32_t element = event.element;
    const bool loaded = hasTrack();
    auto read = [this](uint32_t id, uint32_t e = 0) { return readScheduled(id, e); };
    auto running = [&] { return read(PlayerParameter_Run) == 1.0f; };
    // Leaves the play mode alone unless it is ReverseRoll, so a running loop survives the controls
    // that call this.
    auto stopPlayMode3 = [&] {
        if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    };
    // Writes only when a fade is under way, which avoids a needless parameter change on each
    // press.
    auto stopPitchFade = [&] {
        if (read(PlayerParameter_PitchFadeStep) != 0.0f)
            setOwn(PlayerParameter_PitchFadeStep, 0.0f);
    };
    // Yields 0 when the property is missing or is not a number. Callers must treat 0 as "no beat
    // length".
    auto beatLength = [&]() -> float {
        ZvObjectPtr<ZvObject> length;
        getProperty(length, PlayerProperty_BeatLength, kZvAudioUnitScopeGlobal, 0);
        return length && length->isKindOfClass(&ZvNumber::classRecord)
                   ? float(static_cast<ZvNumber*>(length.get())->intValue())
                   : 0.0f;
    };

    switch (event.parameter) {
    case PlayerParameter_HL_PitchRange:
    case PlayerParameter_HL_TempoRange:
        // A range of zero would pin the fader to 1.0 at every position, so it is ignored and the
        // former range stays.
        if (value == 0.0f)
            return;
        (event.parameter == PlayerParameter_HL_PitchRange ? controlState_.pitchRange : controlState_.tempoRange) = value;
        settingsChanged_.store(true);
        break;
    case PlayerParameter_HL_Pitch:
        // Element 2 carries the speed offset itself; other elements carry a fader position that is
        // scaled by the range. With a range of 0.08, a position of -0.5 gives 0.96.
        setOwn(PlayerParameter_Pitch, element == 2 ? 1.0f + value : 1.0f + controlState_.pitchRange * value);
        break;
    case PlayerParameter_HL_Tempo:
        setOwn(PlayerParameter_Tempo, element == 2 ? 1.0f + value : 1.0f + controlState_.tempoRange * value);
        break;
    case PlayerParameter_HL_Speed: {
        // Element 1 is not a fader position but the unsynced flag. While it is set, fader moves
        // are remembered without changing the deck's speed.
        if (element == 1) {
            controlState_.unsynced = value != 0.0f;
            if (value != 0.0f)
                controlState_.speedRequest = kUnsyncedRequest;
            break;
        }
        // With time stretching on, the fader drives the tempo and uses the tempo range; otherwise
        // it drives the pitch and uses the pitch range.
        const bool stretch = read(PlayerParameter_TimeStretchEnabled) == 1.0f;
        const uint32_t speedId = stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch;
        const float current = read(speedId);
        const float range = stretch ? controlState_.tempoRange : controlState_.pitchRange;
        // An absolute offset needs no matching and takes over at once. The flag is cleared both in
        // the parameter and in the control state, which have to agree.
        if (element == 2 && controlState_.unsynced) {
            setOwn(PlayerParameter_HL_Speed, 0.0f, 0, 1);
            controlState_.unsynced = false;
        }
        // Compares the request of the previous event with the deck's present offset. With the deck
        // at 1.02 and a last request of 0.0195, the gap of 0.0005 is below 1/512, so this event
        // moves the deck.
        if (controlState_.unsynced && std::fabs(controlState_.speedRequest - (current - 1.0f)) < kTakeoverDistance) {
            setOwn(PlayerParameter_HL_Speed, 0.0f, 0, 1);
            controlState_.unsynced = false;
        }
        if (!controlState_.unsynced)
            setOwn(speedId, element == 2 ? 1.0f + value : 1.0f + range * value);
        // Stored after the test above, so the next event is the one that checks this position.
        controlState_.speedRequest = range * value;
        break;
    }
    // The press decides between starting, stopping and continuing; the release matters only while
    // cue is held. The tests run from the most special state to the plain toggle, so their order
    // matters.
    case PlayerParameter_HL_Play: {
        controlState_.playDown = value == 1.0f;
        if (value != 1.0f) {
            // Letting go of play while cue is still down sends the deck back to its cue point.
            if (controlState_.cueDown) {
                controlState_.playToggleState = 0;
                setOwn(PlayerParameter_Cue, 1.0f);
            }
            break;
        }
        stopLibraryAutoPlay();
        stopPlayMode3();
        stopPitchFade();
        const float run = read(PlayerParameter_Run);
        // Any value but 1 means stutter play, which the jog wheel starts by writing 0. Play then
        // ends the stutter and keeps the deck running instead of toggling it.
        if (read(PlayerParameter_Studder) != 1.0f) {
            setOwn(PlayerParameter_Studder, 1.0f);
            setOwn(PlayerParameter_Run, 1.0f);
            controlState_.playToggleState = 0;
        } else if (controlState_.cuePlayActive) {
            controlState_.cuePlayActive = false;
            controlState_.playToggleState = 0;
            setOwn(PlayerParameter_Run, 1.0f);
        } else if (run != 1.0f && read(PlayerParameter_QuantizeDisabled) == 0.0f) {
            controlState_.playToggleState = 0;
            setOwn(PlayerParameter_BeatSyncedRun, 1.0f);
        } else if (read(PlayerParameter_VinylScratchOn) == 1.0f) {
            controlState_.playToggleState = 0;
            setOwn(PlayerParameter_Run, 1.0f);
        } else {
            // Remembers the run state from before the toggle: a running deck stores 1 and stops, a
            // stopped deck stores 0 and starts.
            controlState_.playToggleState = int32_t(run);
            setOwn(PlayerParameter_Run, 1.0f - run);
        }
        break;
    }
    case PlayerParameter_HL_Cue:
        controlState_.cueDown = value == 1.0f;
        controlState_.playToggleState = 0;
        if (value == 1.0f) {
            stopLibraryAutoPlay();
            stopPitchFade();
            // Off the cue point, the press goes to it. On the cue point, it plays for as long as
            // the button is held, and cuePlayActive tells the release to return.
            if (read(PlayerParameter_Cue) == 0.0f) {
                setOwn(PlayerParameter_Cue, 1.0f);
            } else {
                setOwn(PlayerParameter_Run, 1.0f);
                controlState_.cuePlayActive = true;
            }
        } else if (controlState_.cuePlayActive) {
            controlState_.cuePlayActive = false;
            setOwn(PlayerParameter_Cue, 1.0f);
        }
        break;
    case PlayerParameter_HL_BendPlus:
    case PlayerParameter_HL_BendMinus: {
        if (!running())
            return;
        const float direction = event.parameter == PlayerParameter_HL_BendPlus ? 1.0f : -1.0f;
        // The cast comes before the clamp, so an element too large for a signed number turns
        // negative and ends up as 0.
        controlState_.bendAutoSpeed = std::clamp(int32_t(element), 0, 10);
        controlState_.bendAutoStartTime = ZvControllerTimeNow() + 1.0;
        // The cast drops the fraction, so only whole values bend. A release with value 0 gives
        // direction 0 and a bend of exactly 1.0; a press with 1 gives 1.02 or 0.98.
        controlState_.bendDirection = int32_t(direction * value);
        setOwn(PlayerParameter_PitchBend, 1.0f + 0.02f * float(int32_t(controlState_.bendDirection)), 0, 2);
        break;
    }
    // A press starts a fast seek and notes the time. The release either ends the seek or, when it
    // comes quickly enough, jumps instead.
    case PlayerParameter_HL_FastForward:
    case PlayerParameter_HL_FastReverse: {
        if (!loaded)
            return;
        const float direction = event.parameter == PlayerParameter_HL_FastForward ? 1.0f : -1.0f;
        if (read(PlayerParameter_JogScratchOn) == 1.0f)
            setOwn(PlayerParameter_JogScratchOn, 0.0f);
        // A paused deck leaves its loop or roll before its position is moved.
        if (read(PlayerParameter_PlayerIsPaused) == 1.0f && read(PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        const double now = ZvControllerTimeNow();
        // Pressed at 10.00 s and released at 10.20 s, this jumps; released at 10.30 s, it only
        // ends the seek.
        if (value == 0.0f && now - double(controlState_.seekPressTime) < kTapSeconds) {
            setOwn(PlayerParameter_PitchBend, 1.0f);
            ZvObjectPtr<ZvTrack> loadedTrack = track();
            ZvObjectPtr<ZvNumber> bpm = loadedTrack ? loadedTrack->bpm() : nullptr;
            float jump;
            // With 22050 frames per beat, a forward tap moves 16 × 22050 = 352800 frames. Without
            // a tempo it moves ten seconds' worth of frames at the current sample rate.
            if (bpm && bpm->floatValue() > 0.0f)
                jump = kTapBeats * direction * playerValue(P::PlayUnitParameter_FramesPerBeat);
            else
                jump = direction * kTapSecondsWithoutGrid * float(sampleRate());
            setOwn(PlayerParameter_Position, read(PlayerParameter_Position) + jump);
            break;
        }
        if (value != 0.0f) {
            stopPlayMode3();
            controlState_.seekPressTime = now;
        }
        // Comes after the press time is stored, so a tap still jumps during stutter play although
        // holding the button does not seek.
        if (read(PlayerParameter_Studder) != 1.0f)
            return;
        if (!running())
            break;
        // The release restores the deck's direction rather than a fixed 1.0, so a deck playing in
        // reverse goes on in reverse.
        setOwn(PlayerParameter_PitchBend, value != 0.0f ? direction * kSeekBend : read(PlayerParameter_Direction));
        break;
    }
    case PlayerParameter_HL_AudioBrakeEffect: {
        if (value == 0.0f)
            return;
        stopPlayMode3();
        const float fade = read(PlayerParameter_PitchFadeStep);
        // With no fade under way, a stopped deck is first set running and then dragged up, while a
        // running deck is braked. During a fade, the sign of its step chooses instead: negative
        // starts the drag, positive the brake.
        if (fade == 0.0f) {
            if (!running()) {
                setOwn(PlayerParameter_Run, 1.0f);
                setOwn(PlayerParameter_StartDrag, 1.0f);
            } else {
                setOwn(PlayerParameter_StartBrake, 1.0f);
            }
        } else if (fade < 0.0f) {
            setOwn(PlayerParameter_StartDrag, 1.0f);
        } else {
            setOwn(PlayerParameter_StartBrake, 1.0f);
        }
        break;
    }
    case PlayerParameter_HL_AudioDumpEffect:
        if (!running() || read(PlayerParameter_PitchFadeStep) != 0.0f)
            return;
        if (value == 1.0f) {
            // A deck already playing backwards has nothing to reverse, so the press is dropped.
            if (read(PlayerParameter_Direction) == -1.0f)
                return;
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::ReverseRoll));
        } else {
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        }
        break;
    case PlayerParameter_HL_TriggerHotCue: {
        // The slot number must be below the cue count; this also keeps the reads and writes below
        // within the existing slots.
        if (value == 0.0f || !loaded || float(element) >= read(PlayerParameter_CueCount))
            return;
        stopPlayMode3();
        const bool used = readNow(PlayerParameter_CueMemInUse, element) != 0.0f;
        const bool isRunning = running();
        // An empty slot is filled at a press while the deck runs. On a stopped deck the press does
        // nothing.
        if (!used) {
            if (!isRunning)
                return;
            setOwn(PlayerParameter_PunchInCue, float(element));
            break;
        }
        stopPitchFade();
        // Ends a scratch before the jump and puts pitch and bend back to normal. The flag set here
        // makes scheduleJogControl ignore bend moves, so a hand still on the wheel does not bend
        // the deck right after the jump.
        if (read(PlayerParameter_JogScratchOn) == 1.0f) {
            setOwn(PlayerParameter_JogScratchOn, 0.0f);
            setOwn(PlayerParameter_BasePitch, 1.0f);
            setOwn(PlayerParameter_PitchBend, 1.0f);
            controlState_.jogControlActive = false;
            controlState_.scratchStoppedByHotCue = true;
            controlState_.jogBendCount = 0;
        }
        setOwn(PlayerParameter_ActiveCueAndPosition, float(element));
        // The position is set before the deck starts, so playback begins at the cue.
        if (!isRunning)
            setOwn(PlayerParameter_Run, 1.0f);
        break;
    }
    case PlayerParameter_HL_DeleteHotCue:
        if (value == 0.0f)
            return;
        // The largest element value stands for all cues.
        if (element == uint32_t(-1)) {
            ZvObjectPtr<ZvCues> list = cues();
            if (!list)
                return;
            // Taken once before the loop, so the bound stays fixed while cues are being cleared.
            const int32_t count = list->count();
            for (int32_t i = 0; i < count; ++i)
                setOwn(PlayerParameter_ClearCue, float(i));
        } else {
            setOwn(PlayerParameter_ClearCue, float(element));
        }
        break;
    case PlayerParameter_HL_CrateLoop: {
        const float beat = beatLength();
        if (value == 0.0f || !loaded || element == 0 || beat == 0.0f || read(PlayerParameter_Bpm) == 0.0f ||
            read(PlayerParameter_Studder) != 1.0f)
            return;
        float start;
        // A running deck starts the loop at a half-beat position. A stopped one uses its exact
        // position, moved by one frame if that is the auto cue frame.
        if (running()) {
            start = read(PlayerParameter_FindHalfBeatPosition);
        } else {
            start = read(PlayerParameter_Position);
            if (start == autoCueFrame())
                start += 1.0f;
        }
        // Start and length are written before the play mode changes, so the loop is complete when
        // it becomes active. An element of 4 gives four beat lengths.
        setOwn(PlayerParameter_CuePosition, start);
        setOwn(PlayerParameter_CueLength, beat * float(element));
        setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Loop));
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop));
        break;
    }
    case PlayerParameter_HL_LoopIn:
        if (value == 0.0f || !loaded)
            return;
        setOwn(PlayerParameter_LoopStartAtCurrentPosition, 1.0f);
        break;
    case PlayerParameter_HL_LoopOut:
        if (value == 0.0f || !loaded)
            return;
        setOwn(PlayerParameter_LoopEndAtCurrentPosition, 1.0f);
        break;
    case PlayerParameter_HL_ExitReloop:
        // Acts on the release, unlike the loop-in and loop-out buttons.
        if (value == 1.0f || !loaded)
            return;
        // Any special play mode is left first; only from normal play does the button re-enter the
        // loop.
        if (read(PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        else
            setOwn(PlayerParameter_ReLoop, 1.0f);
        break;
    case PlayerParameter_HL_MoveLoopInMilliSec:
    case PlayerParameter_HL_MoveLoopInHalfBeats:
    case PlayerParameter_HL_ChangeLoopSizeInMilliSec:
    case PlayerParameter_HL_ChangeLoopSizeInSteps: {
        // Adjusts only a loop that is playing; an element of 0 would mean no change and would be a
        // zero divisor below.
        if (read(PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Loop) || element == 0 || !running() ||
            read(PlayerParameter_Studder) != 1.0f)
            return;
        // The value brings the sign and the element the amount: -1 with element 10 gives -10.
        const float steps = value * float(element);
        if (event.parameter == PlayerParameter_HL_MoveLoopInMilliSec) {
            // Milliseconds become frames: 10 ms at 44100 Hz is 441.
            setOwn(PlayerParameter_MoveCueWithSamples, steps * float(sampleRate()) / 1000.0f);
            break;
        }
        if (event.parameter == PlayerParameter_HL_MoveLoopInHalfBeats) {
            setOwn(PlayerParameter_MoveCueWithBeats, steps * 0.5f);
            break;
        }
        // The millisecond control adds to the length directly. The step control halves or doubles
        // it and applies the element as a further factor: 2000 becomes 1000 with element 1 and 500
        // with element 2.
        float length = read(PlayerParameter_CueLength);
        if (event.parameter == PlayerParameter_HL_ChangeLoopSizeInMilliSec)
            length += value * float(element);
        else if (value < 0.0f)
            length = length * 0.5f / float(element);
        else if (value > 0.0f)
            length = length * float(element) * 2.0f;
        if (!zvLoopLengthFits(length))
            return;
        setOwn(PlayerParameter_CueLength, length);
        break;
    }
    case PlayerParameter_HL_JogWheelResolution: {
        const int32_t resolution = std::max(int32_t(value), kSmallestJogResolution);
        controlState_.jogWheelResolution = resolution;
        // Track frames covered by one tick. At 44100 Hz and a resolution of 1000, this is about
        // 79.4.
        controlState_.framesPerJogTick = double(sampleRate()) / (double(resolution) * kJogTicksPerTurnScale);
        break;
    }
    case PlayerParameter_HL_JogScratchOnOff:
        if (!loaded || controlState_.jogFilterOn)
            return;
        controlState_.jogScratchEnabled = value == 1.0f;
        // Scratching needs a running deck outside stutter play with a pitch other than zero. The
        // enabled flag above is stored even when these checks fail.
        if (value != 0.0f) {
            if (!running() || read(PlayerParameter_Studder) != 1.0f || read(PlayerParameter_Pitch) == 0.0f)
                return;
            setOwn(PlayerParameter_JogScratchOn, 1.0f);
            controlState_.jogControlActive = true;
            setOwn(PlayerParameter_PitchBend, 1.0f);
            const double perTick = controlState_.framesPerJogTick;
            // Guards the division while no tick size has been set. Position 7940 at 79.4 frames
            // per tick gives start tick 100.
            if (perTick != 0.0)
                controlState_.scratchStartTick = int32_t(double(read(PlayerParameter_Position)) / perTick);
        } else {
            if (read(PlayerParameter_JogScratchOn) != 1.0f)
                return;
            // With inertia on and the wheel having moved, the release leaves the scratch active so
            // that it can run on.
            if (read(PlayerParameter_ScratchInertia) != 0.0f && controlState_.jogDirection != 0 &&
                controlState_.jogControlActive)
                return;
            setOwn(PlayerParameter_JogScratchOn, 0.0f);
            controlState_.jogControlActive = false;
        }
        break;
    case PlayerParameter_HL_JogBendModeOnOff:
        if (controlState_.jogControlActive || controlState_.jogFilterOn)
            return;
        controlState_.jogBendMode = value != 0.0f;
        break;
    case PlayerParameter_HL_JogBendStrength:
        controlState_.jogBendStrength = std::clamp(value, 0.2f, 1.0f);
        break;
    case PlayerParameter_HL_JogFilterOnOff: {
        if (value == 0.0f || controlState_.jogControlActive)
            return;
        const float type = read(PlayerParameter_FilterType);
        // Choosing the active filter type again switches it off; a different one replaces it.
        if (type == 0.0f || type != float(element)) {
            setOwn(PlayerParameter_FilterType, float(element));
            // Read back after the write, so jog filter mode follows the value that actually took
            // hold.
            controlState_.jogFilterOn = read(PlayerParameter_FilterType) != 0.0f;
        } else {
            setOwn(PlayerParameter_FilterType, 0.0f);
            controlState_.jogFilterOn = false;
        }
        break;
    }
    case PlayerParameter_HL_JogControl:
        scheduleJogControl(event);
        return;
    case PlayerParameter_HL_JogControlMotorized:
        if (element <= 1)
            return;
        break;
    default:
        break;
    }
    queueEvent(event);
}

// Decides what the wheel does from the deck's state, in this order: filter, library, stutter play,
// speed bend, scratch. The first match uses the event up, and the original event is not queued.
void ZvControllerPlayer::scheduleJogControl(const ZvAudioUnitParameterEvent& event)
{
    const float ticks = event.eventType == kZvParameterEventRamp ? event.endValue : event.value;
    const uint32_t element = event.element;
    ZvControllerPlayerReader read(this);
    float run = read(PlayerParameter_Run);
    controlState_.jogDirection = ticks < 0.0f ? -1 : 1;

    if (controlState_.jogFilterOn) {
        // Collects small movements until they add up to one step. At 79.4 frames per tick a step
        // takes about 14 ticks; element 7 needs nine times as much, which makes changing the
        // filter type deliberately slow.
        const float remainder = controlState_.filterJogRemainder +
                                ticks * float(double(controlState_.framesPerJogTick)) * (element == 7 ? 0.0001f : 0.0009f);
        controlState_.filterJogRemainder = remainder;
        if (std::fabs(remainder) < 1.0f)
            return;
        const float sign = remainder < 0.0f ? -1.0f : 1.0f;
        const float type = read(PlayerParameter_FilterType);
        // The current filter type also serves as the element under which that filter's settings
        // are stored.
        const auto band = uint32_t(type);
        static constexpr uint32_t kFrequencies[] = {PlayerParameter_FilterFreqIdx, PlayerParameter_FilterFreqIdxMid,
                                                    PlayerParameter_FilterFreqIdxHigh};
        static constexpr uint32_t kAmplitudes[] = {PlayerParameter_FilterAmplitude, PlayerParameter_FilterAmplitudeMid,
                                                   PlayerParameter_FilterAmplitudeHigh};
        // Elements 0 to 2 step the three frequencies and 3 to 5 the three amplitudes, hence the
        // subtraction below. A step that would reach a limit is dropped, not clamped.
        if (element <= 2) {
            const float index = read(kFrequencies[element], band) + sign;
            if (index > 0.0f && index < 120.0f)
                setOwn(kFrequencies[element], index, 0, band);
        } else if (element <= 5) {
            const float amplitude = read(kAmplitudes[element - 3], band) + 0.5f * sign;
            if (amplitude > -17.0f && amplitude < 17.0f)
                setOwn(kAmplitudes[element - 3], amplitude, 0, band);
        } else if (element == 6) {
            const float width = read(PlayerParameter_FilterBandWidth, band) + 0.1f * sign;
            if (width > 0.2f && width < 10.0f)
                setOwn(PlayerParameter_FilterBandWidth, width, 0, band);
        } else if (element == 7) {
            // Type 6 is skipped in both directions: 5 goes to 7 and 7 to 5. The limits keep the
            // wheel from reaching 0, so it cannot switch the filter off.
            float next = type + sign;
            if (next == 6.0f)
                next += sign;
            if (next > 0.0f && next < 8.0f)
                setOwn(PlayerParameter_FilterType, next);
        }
        // Whatever exceeds one step is discarded, so an event changes a setting by at most one
        // step.
        controlState_.filterJogRemainder = 0.0f;
        return;
    }
    if (element > 1)
        return;
    if (!hasTrack()) {
        browseLibrary(ticks, element);
        return;
    }
    if (read(PlayerParameter_PlayerIsPaused) == 1.0f && read(PlayerParameter_Studder) == 1.0f &&
        read(PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    if (libraryAutoPlay() == 1.0f)
        return;
    // A deck standing on its cue point scrubs: stutter play from there.
    if (read(PlayerParameter_Cue) == 1.0f) {
        setOwn(PlayerParameter_Studder, 0.0f);
        if (run != 1.0f) {
            setOwn(PlayerParameter_Run, 1.0f);
        }
    }
    // Read again because the block above may just have started the deck.
    run = read(PlayerParameter_Run);
    if (read(PlayerParameter_Studder) != 1.0f) {
        setOwn(PlayerParameter_StudderStep, ticks * 50.0f);
        return;
    }
    // A loaded deck that stands still away from its cue point leaves the wheel free for browsing.
    if (run == 0.0f) {
        browseLibrary(ticks, element);
        return;
    }
    const float scratching = read(PlayerParameter_JogScratchOn);
    if (run != 1.0f && scratching == 0.0f)
        return;
    if (run == 1.0f && (controlState_.jogBendMode || scratching == 0.0f)) {
        // The first 99 events are only counted; bending begins with the hundredth. The time is
        // noted for these events too.
        controlState_.jogBendCount = std::min(int32_t(controlState_.jogBendCount) + 1, kBendSteps);
        controlState_.lastJogBendTime = ZvControllerTimeNow();
        if (controlState_.scratchStoppedByHotCue || controlState_.jogBendCount < kBendSteps)
            return;
        // With 1000 ticks of resolution, 10 ticks at strength 0.5 add 0.01.
        const float bend = (1.0f / float(int32_t(controlState_.jogWheelResolution))) * ticks *
                           (controlState_.jogBendStrength * 2.0f);
        // The old sum fades by one percent per event, so steady turning approaches a hundred times
        // the single bend instead of growing without end.
        const float accumulator = controlState_.jogBendAccumulator * 0.99f + bend;
        controlState_.jogBendAccumulator = accumulator;
        // Rounds down to thousandths: a sum of 0.0237 gives a bend of 1.023.
        const float value = std::floor((accumulator + 1.0f) * 1000.0f) * 0.001f;
        const uint32_t target =
            read(PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        setOwn(target, value, read.offset(), 1);
        return;
    }
    // Reached only with the scratch active: the ticks are turned into track frames and added to
    // the scratch position.
    setOwn(PlayerParameter_AddToScratchPos, ticks * float(double(controlState_.framesPerJogTick)));
}

// Turns wheel movement into whole library steps. With a resolution of 1000, 100 ticks make 1.5:
// one step is sent and 0.5 waits for the next event.
void ZvControllerPlayer::browseLibrary(float ticks, uint32_t element)
{
    float remainder = controlState_.jogBrowseRemainder + ticks / float(int32_t(controlState_.jogWheelResolution)) *
                                                             kBrowseTicksPerStep;
    if (std::fabs(remainder) >= 1.0f) {
        // Cuts toward zero, so both directions behave alike: -1.5 sends -1 and keeps -0.5.
        const float steps = std::trunc(remainder);
        if (ZvController* library = engineController(ZvEngine::kElementLibrary))
            library->setParameterAtOffset(element == 1 ? LibraryParameter_TrackPageStep : LibraryParameter_TrackStep,
                                          kZvAudioUnitScopeGlobal, 0, steps, 0);
        // The whole steps are taken at once; the fraction carries over.
        remainder -= steps;
    }
    controlState_.jogBrowseRemainder = remainder;
}
