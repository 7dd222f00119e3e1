// The deck's command layer: scheduleParameters, on the caller's thread, translates each event
// into further parameter changes, drops what does not apply and queues the rest in the deck's
// event list, which the render applies at the event's frame.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerPlayerReader.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerWaveView.h"
#include "app/ZvEngine.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "contract/ZvLoopLength.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

// Ids from here to kLastControl go to scheduleControlEvent, and smaller ones go to
// scheduleDeckEvent. Ids above kLastControl match neither test in scheduleParameters and are
// dropped without notice.
constexpr uint32_t kFirstControl = PlayerParameter_HL_PitchRange;
constexpr uint32_t kLastControl = PlayerParameter_HL_AudioDumpEffect;
// The filter sweeps this many index steps per frame.
constexpr float kFilterIndexPerFrame = 0.025f;
// The limit itself is excluded: at 44100 frames a second, a loop of 2646000 frames is already too
// long for LoopEndAtCurrentPosition.
constexpr float kLongestLoopSeconds = 60.0f;
// The track's first frame: the player's timeline begins with a lead-in of silence.
constexpr float kLeadIn = float(P::kLeadInFrames);
// Kill switches follow the band's amplitude with a little hysteresis.
constexpr float kKillOnBelow = -15.5f;
// Between the two limits the switch keeps its state: -16 sets it, -15.45 changes nothing, and -15
// clears it.
constexpr float kKillOffAbove = -15.4f;
// The play mode of an active cue after ActiveCueAndPosition is taken at this offset.
constexpr uint32_t kCueModeOffset = 2048;

int32_t showBasePitchOnMainThread(ZvObject* deck, ZvObject* userInfo);

} // namespace

// Builds a single event and sends it through scheduleParameters, so a value set here gets the same
// translation and checks as a batch. The three filter index ids become ramps and ignore
// frameOffset; other ids change at once at frameOffset.
void ZvControllerPlayer::setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value,
                                              uint32_t frameOffset)
{
    ZvAudioUnitParameterEvent event{};
    event.scope = scope;
    event.element = element;
    event.parameter = id;
    if (id == PlayerParameter_FilterFreqIdx || id == PlayerParameter_FilterFreqIdxMid ||
        id == PlayerParameter_FilterFreqIdxHigh) {
        // A sweep, so that a jump does not click. A wild value would make an endless ramp, so
        // the index is kept to its range first.
        const float target = std::clamp(value, 1.0f, 120.0f);
        float current = 0.0f;
        uint32_t pending = 0;
        // The sweep starts from the value and offset reported here, so a new sweep follows on from
        // what is already scheduled.
        getScheduledParameter(id, scope, element, &current, &pending);
        event.eventType = kZvParameterEventRamp;
        event.offset = int32_t(pending);
        // The duration grows with the distance, which keeps the speed constant: from index 20 to
        // 60 is 40 / 0.025 = 1600 frames, and the full range of 1 to 120 takes about 4760.
        event.duration = uint32_t(std::fabs(target - current) / kFilterIndexPerFrame);
        event.startValue = current;
        event.endValue = target;
    } else {
        event.eventType = kZvParameterEventImmediate;
        event.offset = int32_t(frameOffset);
        event.value = value;
    }
    scheduleParameters(&event, 1);
}

// Events are handled in array order, and each is translated completely before the next is looked
// at. A null array does nothing.
void ZvControllerPlayer::scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count)
{
    if (!events)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const ZvAudioUnitParameterEvent& event = events[i];
        if (event.parameter >= kFirstControl && event.parameter <= kLastControl)
            scheduleControlEvent(event);
        else if (event.parameter < kFirstControl)
            scheduleDeckEvent(event);
    }
}

// Withdraws through the base class, then corrects what listeners show when the withdrawn event was
// a start. The result is the base class's count, whatever is notified afterwards.
uint32_t ZvControllerPlayer::withdrawScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    const uint32_t withdrawn = ZvController::withdrawScheduledParameter(id, scope, element, value);
    // Only an exact 1.0 for the deck's global element 0 counts as a start; a withdrawn stop needs
    // no correction of the display.
    const bool start = (id == PlayerParameter_Run || id == PlayerParameter_BeatSyncedRun) &&
                       scope == kZvAudioUnitScopeGlobal && element == 0 && value == 1.0f;
    if (withdrawn == 0 || !start)
        return withdrawn;
    // What Run is now bound for: its last pending event's value, else its own.
    ZvAudioUnitParameterEvent last;
    const float run = parameterEvents().lastEventFor(PlayerParameter_Run, scope, 0, &last) ? last.value
                                                                                           : readNow(PlayerParameter_Run);
    // This reuses `last`, so the Run value must already be copied into `run`. Further down,
    // last.value is looked at only when syncedPending is true, and then it belongs to the
    // beat-synced event.
    const bool syncedPending = parameterEvents().lastEventFor(PlayerParameter_BeatSyncedRun, scope, 0, &last);
    // A beat-synced start has no value of its own to read back: its listeners hear Run's.
    if (id == PlayerParameter_BeatSyncedRun && !syncedPending)
        parameterListeners().notify(this, id, scope, 0, run);
    // Still on its cue, the deck shows it as after Cue: Play dark and steady, Cue lit.
    const bool startLeft = run == 1.0f || (syncedPending && last.value == 1.0f);
    // Cue is shown again only if no start is left by either route. For example, with Run at 0, Cue
    // at 1 and the only pending start withdrawn, `run` is 0 and Cue's listeners hear 1.
    if (!startLeft && readNow(PlayerParameter_Cue) == 1.0f)
        parameterListeners().notify(this, PlayerParameter_Cue, scope, 0, 1.0f);
    return withdrawn;
}

// Puts the event in the list as it stands, with no translation. scheduleDeckEvent ends here, so
// the event cannot be translated a second time.
void ZvControllerPlayer::queueEvent(const ZvAudioUnitParameterEvent& event)
{
    parameterEvents().scheduleEvent(&event, this);
}

// In each case, `break` lets the event itself be queued at the end, while `return` drops it.
// Changes made with setOwn before a `return` still stand. Follow-up changes are issued before the
// event that caused them.
void ZvControllerPlayer::scheduleDeckEvent(const ZvAudioUnitParameterEvent& event)
{
    // A ramp is judged by the value it ends at, so the cases below can treat both kinds of event
    // alike.
    const float value = event.eventType == kZvParameterEventRamp ? event.endValue : event.value;
    const bool loaded = hasTrack();
    ZvControllerPlayerReader read(this);
    // Gives the beat length in whole frames, or 0 when the property is missing or not a number.
    // The commands that work in beats take 0 as having no beat and drop the event.
    auto beatLength = [&]() -> float {
        ZvObjectPtr<ZvObject> length;
        getProperty(length, PlayerProperty_BeatLength, kZvAudioUnitScopeGlobal, 0);
        if (!length || !length->isKindOfClass(&ZvNumber::classRecord))
            return 0.0f;
        return float(static_cast<ZvNumber*>(length.get())->intValue());
    };
    // The loop start for the loop commands: the nearest half beat while running, else the
    // position (one frame after the auto-cue point, so that it does not count as cleared).
    auto loopPoint = [&]() -> float {
        if (read(PlayerParameter_Run) == 1.0f)
            return read(PlayerParameter_FindHalfBeatPosition);
        float position = read(PlayerParameter_Position);
        // ClearCue marks a cue as cleared by placing it exactly at autoCueFrame(), and
        // ConvertActiveCueToLoop refuses such a cue, so a real loop start must differ from it.
        if (position == autoCueFrame())
            position += 1.0f;
        return position;
    };

    switch (event.parameter) {
    case PlayerParameter_Run:
        // Applies to starts and stops alike: Run does not change without a track or while one is
        // still loading.
        if (!loaded || trackLoading_.load())
            return;
        break;
    case PlayerParameter_Cue: {
        // Releasing Cue is just queued; the work below belongs to the press.
        if (value == 0.0f)
            break;
        if (!loaded)
            return;
        // A reverse roll is ended first, so the deck does not stay in that mode once it is on its
        // cue.
        if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        // With Studder at 1, a press stops the deck and returns it to the stored cue. Otherwise
        // the press stores the present position as a new cue of length 0 and sets Studder, so the
        // next press returns to it.
        if (read(PlayerParameter_Studder) == 1.0f) {
            setOwn(PlayerParameter_Run, 0.0f);
            const float cue = read(PlayerParameter_CuePosition);
            setOwn(PlayerParameter_Position, cue, read.offset());
        } else {
            const float position = read(PlayerParameter_Position);
            // One offset is taken for the whole group, so the stop, the new cue and the position
            // take effect at the same frame and agree with each other.
            const uint32_t at = read.offset();
            setOwn(PlayerParameter_Run, 0.0f, at);
            setOwn(PlayerParameter_Studder, 1.0f, at);
            setOwn(PlayerParameter_CuePosition, position, at);
            setOwn(PlayerParameter_CueLength, 0.0f, at);
            setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Normal), at);
            setOwn(PlayerParameter_Position, position, at);
        }
        break;
    }
    case PlayerParameter_VinylScratchOn:
        // Turning the mode on starts the deck at neutral tempo and pitch.
        if (value == 1.0f) {
            setOwn(PlayerParameter_Tempo, 1.0f);
            setOwn(PlayerParameter_Pitch, 1.0f);
            setOwn(PlayerParameter_Run, 1.0f);
        } else if (read(PlayerParameter_TimeStretchEnabled) == 0.0f ||
                   read(PlayerParameter_KeyScratchDisabled) == 1.0f) {
            const float base = read(PlayerParameter_BasePitch);
            // The command may come from any thread, but the pitch display belongs to the main
            // thread. The value therefore travels in a dictionary under "Pitch", the key
            // showBasePitchOnMainThread looks up. Without a main thread set, the display is left
            // alone.
            if (mainThread_)
                mainThread_->performSelector(
                    &showBasePitchOnMainThread, this,
                    ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithFloat(base, 6).get(),
                                                             ZvString::stringWithWideChars(u"Pitch").get())
                        .get());
        }
        break;
    case PlayerParameter_SyncToMaster:
        if (value == 1.0f) {
            setOwn(PlayerParameter_Pitch, 1.0f);
            // While this flag is set, MatchToPlayer still matches the tempo or pitch but does not
            // touch HL_Speed.
            controlState_.unsynced = true;
        }
        break;
    case PlayerParameter_StartBrake:
        if (!loaded)
            return;
        // The step setting is scaled by a thousandth, and the minus sign slows the deck: a setting
        // of 5 gives -0.005 per step. StartDrag uses the same scale with a plus sign.
        if (value == 1.0f)
            setOwn(PlayerParameter_PitchFadeStep, brakeStepSize_.load() * -0.01f * 0.1f);
        break;
    case PlayerParameter_StartDrag:
        if (!loaded)
            return;
        if (value == 1.0f)
            setOwn(PlayerParameter_PitchFadeStep, dragStepSize_.load() * 0.01f * 0.1f);
        break;
    case PlayerParameter_MatchToPlayer:
        // Values 1, 2 and 3 name the engine's controllers 0, 1 and 2. Other values, such as 0 on
        // release, are only queued.
        if (value == 1.0f || value == 2.0f || value == 3.0f) {
            matchToDeck(uint32_t(value) - 1);
            if (!controlState_.unsynced)
                setOwn(PlayerParameter_HL_Speed, 1.0f, 0, 1);
        }
        break;
    case PlayerParameter_JumpBeatAndSetCue: {
        const float beat = beatLength();
        if (beat == 0.0f || read(PlayerParameter_Bpm) == 0.0f)
            return;
        const float cue = read(PlayerParameter_CuePosition);
        // The jump is counted from the cue, not from the playing position: a cue at 100000 with a
        // beat of 22050 and a value of 2 gives 144100.
        float target = cue + beat * value;
        // A jump back stops at the track's first frame (a cue in the lead-in stays).
        if (target < kLeadIn && target < cue)
            target = std::min(cue, kLeadIn);
        setOwn(PlayerParameter_CuePosition, target, read.offset());
        setOwn(PlayerParameter_Position, target);
        break;
    }
    case PlayerParameter_ActiveCueAndPosition: {
        // Without a cue list, or if the cue has no start or type, both stay 0 and the deck goes to
        // position 0 with play mode 0.
        float start = 0.0f, type = 0.0f;
        if (ZvObjectPtr<ZvCues> list = cues()) {
            list->select(int32_t(value));
            refreshCueMirror();
            ZvObjectPtr<ZvNumber> s = list->startAt(-1), t = list->typeAt(-1);
            start = s ? s->floatValue() : 0.0f;
            type = t ? t->floatValue() : 0.0f;
        }
        // The old mode is ended before the jump, so that a loop still running cannot act on the
        // new position. The cue's own mode follows later, once the position has been set.
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        setOwn(PlayerParameter_ActiveCue, value);
        setOwn(PlayerParameter_Position, start);
        setOwn(PlayerParameter_PlayMode, type, kCueModeOffset);
        break;
    }
    case PlayerParameter_ActiveCueAndLoopMode: {
        setOwn(PlayerParameter_ActiveCue, value);
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        if (ZvObjectPtr<ZvCues> list = cues()) {
            list->select(int32_t(value));
            refreshCueMirror();
            ZvObjectPtr<ZvNumber> s = list->startAt(-1), t = list->typeAt(-1);
            // The deck does not jump here, so the loop is armed only if its start is still ahead.
            // A type 2 cue starting at 100000 loops from position 90000, but from 120000 the deck
            // stays in Normal.
            if (t && t->intValue() == 2 && s && s->floatValue() > read(PlayerParameter_Position))
                setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop), read.offset());
        }
        break;
    }
    case PlayerParameter_DeleteCueAtIndex: {
        ZvObjectPtr<ZvCues> list = cues();
        if (!list)
            return;
        // The list is changed right away on the calling thread, not at the event's frame. It is
        // saved before the change is announced, so that listeners who reload find the new state.
        list->removeCue(int32_t(value));
        list->save();
        refreshCueMirror();
        postCueDatabaseChanged();
        break;
    }
    case PlayerParameter_ClearCue: {
        if (!loaded)
            return;
        if (ZvObjectPtr<ZvCues> list = cues()) {
            // An index past the end of the list is dropped before anything changes. Without a list
            // the deck's own cue values are still cleared.
            if (value >= float(list->count()))
                return;
            list->select(int32_t(value));
            refreshCueMirror();
        }
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        // ActiveCue moves first, so that the cleared mode, position and length belong to the cue
        // named by `value`.
        setOwn(PlayerParameter_ActiveCue, value);
        setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Normal));
        setOwn(PlayerParameter_CuePosition, autoCueFrame());
        setOwn(PlayerParameter_CueLength, 0.0f);
        break;
    }
    case PlayerParameter_CopyActiveCueToIndex: {
        if (!loaded)
            return;
        if (ZvObjectPtr<ZvCues> list = cues()) {
            // Copying a cue onto itself, or past the end of the list, is dropped.
            if (value >= float(list->count()) || value == float(list->selectedIndex()))
                return;
        }
        // The source's values are read before ActiveCue moves to the target; read afterwards, they
        // would be the target's.
        const float length = read(PlayerParameter_CueLength);
        const float mode = read(PlayerParameter_CuePlayMode);
        const float position = read(PlayerParameter_CuePosition);
        const uint32_t at = read.offset();
        setOwn(PlayerParameter_ActiveCue, value, at);
        setOwn(PlayerParameter_PlayMode, mode, at);
        setOwn(PlayerParameter_CuePosition, position, at);
        setOwn(PlayerParameter_CueLength, length, at);
        setOwn(PlayerParameter_CuePlayMode, mode, at);
        break;
    }
    case PlayerParameter_PunchInCue: {
        ZvObjectPtr<ZvCues> list = cues();
        if (!loaded || !list || value >= float(list->count()))
            return;
        const bool running = read(PlayerParameter_Run) == 1.0f;
        float position;
        // The punch snaps to the nearest half beat only while the deck runs with Studder at 1 and
        // quantize on; otherwise it takes the exact position.
        if (running && read(PlayerParameter_Studder) == 1.0f && read(PlayerParameter_QuantizeDisabled) == 0.0f) {
            position = read(PlayerParameter_FindHalfBeatPosition);
        } else {
            position = read(PlayerParameter_Position);
            // A stopped deck at the auto-cue point has nothing worth storing, since a cue there
            // reads as cleared. A running deck gets its cue one frame later instead.
            if (!running && position == autoCueFrame())
                return;
            if (position == autoCueFrame())
                position += 1.0f;
        }
        const uint32_t at = read.offset();
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), at);
        setOwn(PlayerParameter_ActiveCue, value, at);
        setOwn(PlayerParameter_CuePosition, position, at);
        setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Normal), at);
        setOwn(PlayerParameter_CueLength, 0.0f, at);
        break;
    }
    case PlayerParameter_Make4BeatLoopCueAtCurrentPosition: {
        const float beat = beatLength();
        if (value == 0.0f || !loaded || beat == 0.0f || read(PlayerParameter_Bpm) == 0.0f ||
            read(PlayerParameter_Studder) != 1.0f)
            return;
        setOwn(PlayerParameter_CuePosition, loopPoint());
        // Four beats of 22050 frames make a loop of 88200 frames, starting at the new cue
        // position.
        setOwn(PlayerParameter_CueLength, beat * 4.0f);
        setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Loop));
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop));
        break;
    }
    case PlayerParameter_ConvertActiveCueToLoop: {
        const float beat = beatLength();
        // A cue at autoCueFrame() counts as cleared and cannot become a loop. Unlike the command
        // above, this one keeps the cue's position and only gives it a length.
        if (value == 0.0f || !loaded || beat == 0.0f || read(PlayerParameter_Bpm) == 0.0f ||
            read(PlayerParameter_CuePosition) == autoCueFrame() || read(PlayerParameter_Studder) != 1.0f)
            return;
        setOwn(PlayerParameter_CueLength, beat * 4.0f);
        setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Loop));
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop));
        break;
    }
    case PlayerParameter_ConvertActiveLoopToCue:
        if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::Loop)) {
            setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Normal));
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        }
        // A cue that already has no length needs no further change, so the event is dropped, but
        // the mode changes above remain.
        if (read(PlayerParameter_CueLength) == 0.0f)
            return;
        setOwn(PlayerParameter_CueLength, 0.0f);
        break;
    case PlayerParameter_MoveCueWithBeats:
    case PlayerParameter_MoveCueWithSamples: {
        // Only the cue moves, so the playing position is left where it is. A step of zero would
        // change nothing and is dropped.
        if (!loaded || value == 0.0f || read(PlayerParameter_Studder) != 1.0f)
            return;
        float step = value;
        if (event.parameter == PlayerParameter_MoveCueWithBeats) {
            const float beat = beatLength();
            if (beat == 0.0f || read(PlayerParameter_Bpm) == 0.0f)
                return;
            step = beat * value;
        }
        const float target = read(PlayerParameter_CuePosition) + step;
        // A cue or loop moved back does not leave the track.
        if (step < 0.0f && target < kLeadIn)
            return;
        setOwn(PlayerParameter_CuePosition, target, read.offset());
        break;
    }
    case PlayerParameter_ReLoop: {
        // Written as a negated comparison so that a length that is not a number is refused as well
        // as one of 1 frame or less.
        if (value == 0.0f || !loaded || read(PlayerParameter_Studder) != 1.0f ||
            !(read(PlayerParameter_CueLength) > 1.0f))
            return;
        const float mode = read(PlayerParameter_PlayMode);
        if (mode == playModeValue(ZvPlayMode::Loop))
            return;
        if (mode != playModeValue(ZvPlayMode::Normal))
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        const auto start = int64_t(read(PlayerParameter_CuePosition));
        const auto length = int64_t(read(PlayerParameter_CueLength));
        const auto position = int64_t(read(PlayerParameter_Position));
        const uint32_t at = read.offset();
        // The end is exclusive. With a start of 100000 and a length of 88200, position 150000
        // loops at once, while 188200 is outside and needs one of the branches below.
        if (start <= position && position < start + length) {
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop), at);
        } else if (read(PlayerParameter_Direction) != -1.0f) {
            // Playing forward, a deck past the loop is sent back to its start, and one before it
            // is left to run in. In reverse this is mirrored: a deck before the loop goes to its
            // end, and one after it runs back in.
            if (position > start)
                setOwn(PlayerParameter_Position, float(start));
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop));
        } else {
            if (position < start + length)
                setOwn(PlayerParameter_Position, float(start + length));
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop));
        }
        break;
    }
    case PlayerParameter_LoopStartAtCurrentPosition: {
        if (!loaded || read(PlayerParameter_Studder) != 1.0f)
            return;
        const float start = loopPoint();
        setOwn(PlayerParameter_CuePosition, start, read.offset());
        // During a loop the length is kept, so the whole loop moves to the new start. Otherwise it
        // becomes 0 until LoopEndAtCurrentPosition sets the end.
        if (read(PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Loop))
            setOwn(PlayerParameter_CueLength, 0.0f);
        break;
    }
    case PlayerParameter_LoopEndAtCurrentPosition: {
        if (!loaded || read(PlayerParameter_Studder) != 1.0f)
            return;
        // While looping, this command halves the loop instead of setting its end: 88200 frames
        // become 44100. A half shorter than kShortestLoopFrames is refused and the loop stays as
        // it was.
        if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::Loop)) {
            const float half = read(PlayerParameter_CueLength) * 0.5f;
            if (half < kShortestLoopFrames)
                return;
            setOwn(PlayerParameter_CueLength, half);
            break;
        }
        const float end = loopPoint();
        const float length = std::max(end - read(PlayerParameter_CuePosition), 0.0f);
        const auto rate = float(sampleRate());
        // The rate is tested before the division. From a cue at 100000 to an end at 188200 at
        // 44100 frames a second, the loop lasts 2 seconds and is accepted.
        if (length > 0.0f && rate > 0.0f && length / rate < kLongestLoopSeconds) {
            setOwn(PlayerParameter_CueLength, length);
            setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Loop));
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Loop));
            break;
        }
        // An end at or before the cue, or too far from it, leaves a plain cue without a length,
        // and the event is dropped.
        setOwn(PlayerParameter_CueLength, 0.0f);
        setOwn(PlayerParameter_CuePlayMode, playModeValue(ZvPlayMode::Normal));
        return;
    }
    case PlayerParameter_Position: {
        // A jump past the loop's end leaves the loop. A jump to a point before or inside it keeps
        // the mode.
        if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::Loop) && value > playerValue(P::PlayUnitParameter_LoopEnd))
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        // The thread is checked before the view is asked, so isBeatGridEditShown is called only on
        // the main thread.
        if (waveView_ && Threads::ZvThread::currentThread() == mainThread_ && waveView_->isBeatGridEditShown())
            dragOriginPending_ = true;
        break;
    }
    case PlayerParameter_PitchFadeStep:
        if (!loaded)
            return;
        break;
    case PlayerParameter_FilterAmplitude:
    case PlayerParameter_FilterAmplitudeMid:
    case PlayerParameter_FilterAmplitudeHigh: {
        const uint32_t kill = event.parameter == PlayerParameter_FilterAmplitude      ? PlayerParameter_FilterKillLow
                              : event.parameter == PlayerParameter_FilterAmplitudeMid ? PlayerParameter_FilterKillMid
                                                                                      : PlayerParameter_FilterKillHigh;
        // The switch is read and set on the event's own element. It is written only when it has to
        // change, so moving the amplitude further on the same side queues no repeats.
        const float killed = read(kill, event.element);
        if (value < kKillOnBelow && killed == 0.0f)
            setOwn(kill, 1.0f, 0, event.element);
        else if (value > kKillOffAbove && killed == 1.0f)
            setOwn(kill, 0.0f, 0, event.element);
        break;
    }
    default:
        break;
    }
    queueEvent(event);
}

// Sets this deck to the other deck's tempo; the ratio replaces the old setting and does not
// multiply it. A missing deck leaves otherBpm at 0, and an unknown tempo on either side changes
// nothing.
void ZvControllerPlayer::matchToDeck(uint32_t other)
{
    ZvController* deck = engineController(other);
    float otherBpm = 0.0f;
    if (deck)
        deck->getParameter(PlayerParameter_Bpm, kZvAudioUnitScopeGlobal, 0, &otherBpm);
    ZvObjectPtr<ZvObject> own;
    getProperty(own, PlayerProperty_Bpm, kZvAudioUnitScopeGlobal, 0);
    const float ownBpm =
        own && own->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(own.get())->floatValue() : 0.0f;
    if (otherBpm == 0.0f || ownBpm == 0.0f)
        return;
    // If the other deck is at 128 and this one at 125, the ratio is 1.024. With time stretch it
    // goes to Tempo and Pitch returns to 1; without it, Pitch alone carries the change.
    const float ratio = otherBpm / ownBpm;
    ZvControllerPlayerReader read(this);
    if (read(PlayerParameter_TimeStretchEnabled) == 1.0f) {
        setOwn(PlayerParameter_Tempo, ratio);
        setOwn(PlayerParameter_Pitch, 1.0f);
    } else {
        setOwn(PlayerParameter_Pitch, ratio);
    }
}

namespace {

// Runs on the main thread through performSelector. The casts are unchecked, so the object must be
// a ZvControllerPlayer and "Pitch" must hold a ZvNumber. A missing entry shows 1.0.
int32_t showBasePitchOnMainThread(ZvObject* object, ZvObject* userInfo)
{
    auto* deck = static_cast<ZvControllerPlayer*>(object);
    auto* pitch = static_cast<ZvDictionary*>(userInfo)->objectForKey(ZvString::stringWithWideChars(u"Pitch").get());
    deck->showBasePitch(pitch ? static_cast<ZvNumber*>(pitch)->floatValue() : 1.0f);
    return 0;
}

} // namespace
