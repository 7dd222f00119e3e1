// Applying the deck's parameters (the event list calls setParameter on the audio thread when an
// event falls due) and the deck's render: slices, the chain, scratch release, automatic bend,
// the beat-grid tap on Shift and the automatic end fade. Nothing here locks, allocates, posts
// or schedules; work for the main thread goes through the deferred queue.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerServices.h"
#include "app/ZvEngine.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "contract/ZvMasterIds.h"
#include "foundation/ZvClock.h"
#include "platform/PlatformKeyboard.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

// One row sends a deck parameter on under the number its unit uses. toFilter picks the filter unit
// over the player unit, passElement keeps the caller's element instead of sending 0, and negate
// flips the sign.
struct Forward
{
    uint32_t id;
    bool toFilter;
    uint32_t number;
    bool passElement;
    bool negate;
};

// setParameter scans this table before its switch and stops at the first match, so an id listed
// here never reaches a case label further down. Rows with toFilter set carry the filter unit's own
// parameter numbers.
constexpr Forward kForwards[] = {
    {PlayerParameter_Scratch, false, P::PlayUnitParameter_ScratchPosition, false, false},
    {PlayerParameter_AddToScratchPos, false, P::PlayUnitParameter_AddToScratchPosition, false, false},
    {PlayerParameter_JogScratchOn, false, P::PlayUnitParameter_JogScratch, false, false},
    {PlayerParameter_JogMotorizedScratchOn, false, P::PlayUnitParameter_MotorizedScratch, true, false},
    {PlayerParameter_MouseScratchOn, false, P::PlayUnitParameter_MouseScratch, false, false},
    {PlayerParameter_VinylScratchOn, false, P::PlayUnitParameter_VinylScratch, false, false},
    {PlayerParameter_VinylScratchSpeed, false, P::PlayUnitParameter_VinylScratchSpeed, true, false},
    {PlayerParameter_BasePitch, false, P::PlayUnitParameter_JogSpeed, false, false},
    {PlayerParameter_BaseTempo, false, P::PlayUnitParameter_BaseTempo, false, false},
    {PlayerParameter_ReSyncToMaster, false, P::PlayUnitParameter_ReSync, false, false},
    {PlayerParameter_Studder, false, P::PlayUnitParameter_Studder, false, false},
    {PlayerParameter_StudderStep, false, P::PlayUnitParameter_StudderStep, false, false},
    {PlayerParameter_ScratchInertia, false, P::PlayUnitParameter_ScratchInertia, false, false},
    {PlayerParameter_ScratchMuteRev, false, P::PlayUnitParameter_ScratchMuteRev, false, false},
    {PlayerParameter_OutputGainInDb, false, P::PlayUnitParameter_OutputGainDb, false, false},
    {PlayerParameter_PlayMode, false, P::PlayUnitParameter_PlayMode, false, false},
    {PlayerParameter_QuantizeDisabled, false, P::PlayUnitParameter_QuantizeDisabled, false, false},
    {PlayerParameter_BeatGridPhase, false, P::PlayUnitParameter_BeatGridPhase, false, false},
    {PlayerParameter_Position, false, P::PlayUnitParameter_Position, true, false},
    {PlayerParameter_Pitch, false, P::PlayUnitParameter_Pitch, true, false},
    {PlayerParameter_PitchBend, false, P::PlayUnitParameter_PitchBend, true, false},
    {PlayerParameter_Tempo, false, P::PlayUnitParameter_Tempo, false, false},
    {PlayerParameter_TempoBend, false, P::PlayUnitParameter_TempoBend, false, false},
    {PlayerParameter_Transpose, false, P::PlayUnitParameter_Transpose, false, false},
    {PlayerParameter_VolumeSwitchEffect, false, P::PlayUnitParameter_VolumeSwitch, true, false},
    {PlayerParameter_Direction, false, P::PlayUnitParameter_Direction, false, false},
    {PlayerParameter_AddVinylSpeedPacket, false, P::PlayUnitParameter_VinylSpeedPacket, false, false},
    {PlayerParameter_FilterType, true, 0, false, false},
    {PlayerParameter_FilterFreqIdx, true, 2, true, false},
    {PlayerParameter_FilterFreqIdxMid, true, 10, true, false},
    {PlayerParameter_FilterFreqIdxHigh, true, 11, true, false},
    {PlayerParameter_FilterKillLow, true, 12, true, false},
    {PlayerParameter_FilterKillMid, true, 13, true, false},
    {PlayerParameter_FilterKillHigh, true, 14, true, false},
};

// These rows go to the filter unit with the caller's element and are held within low and high
// first. A bandwidth of 0, for example, arrives as 0.1.
struct ClampedForward
{
    uint32_t id;
    uint32_t number;
    float low;
    float high;
};
constexpr ClampedForward kClampedForwards[] = {
    {PlayerParameter_FilterAmplitude, 3, -16.0f, 16.0f},
    {PlayerParameter_FilterAmplitudeMid, 6, -16.0f, 16.0f},
    {PlayerParameter_FilterAmplitudeHigh, 7, -16.0f, 16.0f},
    {PlayerParameter_FilterBandWidth, 4, 0.1f, 10.0f},
    {PlayerParameter_FilterWetLevel, 5, 0.0f, 1.0f},
};

constexpr float kLeadIn = float(P::kLeadInFrames);
// Loops shorter than this are not played as loops.
constexpr float kShortestLoop = 1024.0f;
// The end fade falls this far below the track gain.
constexpr float kEndFadeDepth = -40.0f;
// Seconds of end fade that must still fit before the track ends.
constexpr int32_t kEndFadeMargin = 3;
// Frames of a jog step's bend release.
constexpr int32_t kScratchReleaseRenders = 200;
// A device buffer is never longer than this.
constexpr double kLongestBufferSeconds = 0.25;

} // namespace

// Runs the tables first, then the switch for parameters that need more than a forward. A return of
// true means the id was taken here, even where the value had no effect.
bool ZvControllerPlayer::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    // Ids missing from the parameter list for this scope, or numbered above the last deck
    // parameter tested here, belong to the base class. The test relies on the order of the enum:
    // an id added after that one would never get to the tables or the switch.
    if (!parameterList_.findRow(id, scope) || id > PlayerParameter_AddVinylSpeedPacket)
        return ZvController::setParameter(id, scope, element, value);
    for (const Forward& forward : kForwards) {
        if (forward.id != id)
            continue;
        ZvAudioUnit* unit = forward.toFilter ? filterUnit_.get() : playerUnit_.get();
        // Rows without passElement send element 0 whatever the caller gave, so a stray element
        // cannot pick another target in the unit.
        unit->setParameter(forward.number, kZvAudioUnitScopeGlobal, forward.passElement ? element : 0,
                           forward.negate ? -value : value);
        return true;
    }
    for (const ClampedForward& forward : kClampedForwards) {
        if (forward.id == id) {
            filterUnit_->setParameter(forward.number, kZvAudioUnitScopeGlobal, element,
                                      std::clamp(value, forward.low, forward.high));
            return true;
        }
    }

    switch (id) {
    case PlayerParameter_JogScratchModeOn:
        // Element 1 is accepted but leaves the player alone.
        if (element != 1)
            setPlayer(P::PlayUnitParameter_JogScratchMode, value, element);
        return true;
    case PlayerParameter_VstByPass1:
    case PlayerParameter_VstByPass2:
        effectUnits_[id == PlayerParameter_VstByPass1 ? 0 : 1]->setParameter(0, kZvAudioUnitScopeGlobal, 0, value);
        return true;
    case PlayerParameter_KeyScratchDisabled:
    case PlayerParameter_HQTimeStretchEnabled: {
        // Switches that the preferences page sets without saving: the deck saves them when it
        // goes. Only a change is one: restoring the value in force changes no setting.
        const uint32_t number = id == PlayerParameter_KeyScratchDisabled ? uint32_t(P::PlayUnitParameter_KeyScratchDisabled)
                                                                         : uint32_t(P::PlayUnitParameter_HqTimeStretch);
        // The comparison has to come before the write below, which replaces the value it compares
        // with.
        if (value != playerValue(number))
            settingsChanged_.store(true);
        setPlayer(number, value);
        return true;
    }
    case PlayerParameter_TimeStretchEnabled:
        // Both bends go back to the neutral 1.0 before the mode changes. releaseJogBend only looks
        // at the bend of the mode in force, so one left over from the other mode would stay.
        setPlayer(P::PlayUnitParameter_PitchBend, 1.0f);
        setPlayer(P::PlayUnitParameter_TempoBend, 1.0f);
        setPlayer(P::PlayUnitParameter_TimeStretchEnabled, value);
        return true;
    case PlayerParameter_SyncToMaster: {
        // Values other than 1 go straight to the player; the phase reset and the look at the other
        // decks belong to switching sync on.
        if (value != 1.0f) {
            setPlayer(P::PlayUnitParameter_SyncToMaster, value);
            return true;
        }
        setPlayer(P::PlayUnitParameter_BeatGridPhase, 0.0f);
        // Only slots 0 to 2 are decks that can be compared with each other. With another slot the
        // call ends here, with the grid phase reset and sync not switched on.
        const auto index = int32_t(playerValue(P::PlayUnitParameter_ClockSlot));
        if (index < 0 || index > 2)
            return true;
        // The phase lock is set only when neither of the other two decks runs. Slot 1, for
        // example, looks at decks 0 and 2; a deck that does not exist reads as standing.
        bool othersStand = true;
        for (int32_t other = 0; other < 3; ++other) {
            if (other == index)
                continue;
            if (deckRun(uint32_t(other)) != 0.0f)
                othersStand = false;
        }
        if (othersStand)
            setPlayer(P::PlayUnitParameter_PhaseLock, 1.0f);
        setPlayer(P::PlayUnitParameter_SyncToMaster, 1.0f);
        return true;
    }
    case PlayerParameter_Run:
        applyRun(value);
        return true;
    case PlayerParameter_JumpBeatForward:
        applyBeatJump(value);
        return true;
    case PlayerParameter_JumpBeatBack:
        applyBeatJump(-value);
        return true;
    case PlayerParameter_BeatSyncedRun:
        if (value != 0.0f)
            applyBeatSyncedRun();
        return true;
    case PlayerParameter_JumpToAutoCue:
        if (hasTrack() && value != 0.0f)
            setPlayer(P::PlayUnitParameter_Position, autoCueFrame());
        return true;
    case PlayerParameter_ActiveCue: {
        ZvDeckCueMirror::Cue cue;
        if (hasTrack() && cueMirror_.hasList()) {
            cueMirror_.select(int32_t(value));
            // Sends the index the mirror settled on, not the raw value, so the main thread selects
            // the same cue as the audio thread.
            defer(ZvDeckDeferredWork::Kind::SelectCue, cueMirror_.selectedIndex(), 0.0f);
            // A failed lookup falls back to a default cue, so the loop points below are never set
            // from a half-filled one.
            if (!cueMirror_.cueAt(-1, &cue))
                cue = {};
        }
        setPlayer(P::PlayUnitParameter_LoopStart, float(cue.start));
        setPlayer(P::PlayUnitParameter_LoopEnd, float(cue.start) + float(cue.length));
        // A cue of 1000 frames turns loop play off, while one of exactly 1024 leaves it on.
        if (playerValue(P::PlayUnitParameter_PlayMode) != 0.0f && float(cue.length) < kShortestLoop)
            setPlayer(P::PlayUnitParameter_PlayMode, 0.0f);
        return true;
    }
    case PlayerParameter_CuePosition: {
        // The length is read before the start moves, since it comes from both ends. A loop from
        // 1000 to 5000 moved to 3000 ends at 7000.
        const float length = playerValue(P::PlayUnitParameter_LoopEnd) - playerValue(P::PlayUnitParameter_LoopStart);
        setPlayer(P::PlayUnitParameter_LoopStart, value);
        setPlayer(P::PlayUnitParameter_LoopEnd, value + length);
        // Only a selected cue is reported to the main thread; without one, just the player's loop
        // points move.
        if (hasTrack() && cueMirror_.hasList() && cueMirror_.selectedIndex() >= 0)
            defer(ZvDeckDeferredWork::Kind::CuePositionMoved, cueMirror_.selectedIndex(), value);
        return true;
    }
    case PlayerParameter_CueLength:
        // The start stays where it is and the end is worked out from it, so a position change has
        // to be applied before a length that belongs with it.
        setPlayer(P::PlayUnitParameter_LoopEnd, playerValue(P::PlayUnitParameter_LoopStart) + value);
        if (hasTrack() && cueMirror_.hasList() && cueMirror_.selectedIndex() >= 0)
            defer(ZvDeckDeferredWork::Kind::CueLengthChanged, cueMirror_.selectedIndex(), value);
        return true;
    case PlayerParameter_AddCueAtPosition:
        // Start and end on the same frame make an empty loop, so loop play goes off with it.
        setPlayer(P::PlayUnitParameter_LoopStart, value);
        setPlayer(P::PlayUnitParameter_LoopEnd, value);
        setPlayer(P::PlayUnitParameter_PlayMode, 0.0f);
        return true;
    case PlayerParameter_AutoEndFade:
        // Switching the fade either way starts from a clean state: no fade gain, no mix-out point
        // and the normal output gain. It also drops a mix-out position set earlier, so that
        // parameter has to be sent after this one.
        fadeGain_.store(0.0f);
        autoEndFade_.store(value != 0.0f);
        mixOutPosition_.store(-1.0f);
        restoreOutputGain();
        return true;
    case PlayerParameter_MixOutPosition:
        // A value of exactly -1 means no point is chosen, and endFade then works one out itself.
        mixOutPosition_.store(value);
        return true;
    case PlayerParameter_LoadNextTrackOnCue:
        loadNextTrackOnCue_.store(value == 1.0f);
        return true;
    case PlayerParameter_PitchFadeStep:
        // A brake or drag ends autoplay; the library is told from the main thread.
        defer(ZvDeckDeferredWork::Kind::StopAutoPlay, 0, 0.0f);
        setPlayer(P::PlayUnitParameter_PitchFade, value);
        return true;
    case PlayerParameter_FilterFreq:
    case PlayerParameter_FilterFreqMid:
    case PlayerParameter_FilterFreqHigh:
        return true;
    default:
        return ZvController::setParameter(id, scope, element, value);
    }
}

// Common path for every start and stop, the beat-synced start included. Requests are dropped while
// there is no track or one is still loading.
void ZvControllerPlayer::applyRun(float value) noexcept
{
    if (!hasTrack() || trackLoading_.load())
        return;
    // A fade gain other than 0 shows that endFade has lowered the output. A new start undoes the
    // fade and switches it off, or the deck would play on at the faded level.
    if (fadeGain_.load() != 0.0f && value == 1.0f) {
        fadeGain_.store(0.0f);
        mixOutPosition_.store(-1.0f);
        autoEndFade_.store(false);
        restoreOutputGain();
    }
    // Compares with the run state still in force, so this has to stay ahead of the write at the
    // end. A repeated start keeps the first start's stamp, and a locked stamp is left alone both
    // ways.
    if (value != playerValue(P::PlayUnitParameter_Run) && !playStampLocked_.load()) {
        if (value == 1.0f) {
            const double now = ZvControllerTimeNow();
            playStartTime_.store(now);
            // The local stamp counts in days, hence the division by the 86400 seconds of a day:
            // 43200 seconds add half a day.
            playStartLocalTime_.store(localClockOffsetDays_ + now / 86400.0);
        } else {
            playStartTime_.store(0.0);
            playStartLocalTime_.store(0.0);
        }
    }
    setPlayer(P::PlayUnitParameter_Run, value);
}

// Lets the player make the jump, then reads back where it landed and corrects that if needed. This
// relies on setPlayer taking effect at once, which render arranges through beginOwnerRender.
void ZvControllerPlayer::applyBeatJump(float beats) noexcept
{
    const float from = playerValue(P::PlayUnitParameter_Position);
    setPlayer(P::PlayUnitParameter_JumpBeats, beats);
    const float to = playerValue(P::PlayUnitParameter_Position);
    const float beat = playerValue(P::PlayUnitParameter_FramesPerBeat);
    // The lead-in before the track's first frame is no place to land: a standing deck's jump
    // back stops at that frame, or where the deck stood when it stood in the lead-in already.
    // A playing deck's player keeps the phase itself, going back by the whole beats that fit.
    if (!(to < from) || to >= kLeadIn || beat <= 0.0f || playerValue(P::PlayUnitParameter_Run) == 1.0f)
        return;
    const float stop = std::min(from, kLeadIn);
    // The player jumps the other way while it plays in reverse; the rest of the way goes as a
    // jump too, so that it counts from where the first one landed (half a frame over for the
    // player's truncation).
    const float direction = beats < 0.0f ? 1.0f : -1.0f;
    // With a beat of 20000 frames, a deck standing 10000 frames past the lead-in that jumps back
    // one beat lands 10000 frames before it. The second jump is then 10000.5 / 20000, about half a
    // beat, the other way.
    setPlayer(P::PlayUnitParameter_JumpBeats, (stop - to + 0.5f) / beat * direction);
}

// Finds a beat line of this deck, adds how far the master or a playing deck is past its own line,
// moves the deck there and starts it.
void ZvControllerPlayer::applyBeatSyncedRun() noexcept
{
    // The deck starts with its beats where the master's (or the playing deck's) are: its beat
    // lines where its grid knows them, else its half beats, which may land on the off-beat.
    const float ownBeat = playerValue(P::PlayUnitParameter_NearestBeat, P::kNearestWholeBeatElement);
    // A negative answer means the grid has no beat line to offer, so the half-beat search takes
    // over.
    const bool ownBeatsKnown = ownBeat >= 0.0f;
    float own = ownBeatsKnown ? ownBeat : playerValue(P::PlayUnitParameter_NearestBeat);
    float offset = 0.0f;
    // The master counts only when sync is on and quantizing is not disabled; otherwise another
    // playing deck is the reference.
    const bool masterSync =
        playerValue(P::PlayUnitParameter_SyncToMaster) == 1.0f && playerValue(P::PlayUnitParameter_QuantizeDisabled) == 0.0f;
    if (masterSync) {
        ZvController* master = engineController(ZvEngine::kElementMaster);
        float beats = 0.0f;
        if (master)
            master->getParameter(MasterParameter_Beats_ReadOnly, kZvAudioUnitScopeGlobal, 0, &beats);
        const double intoBuffer = master ? masterBeatsSinceCounted(master) : 0.0;
        // Without a known beat length the offset stays 0 and the deck starts right on its own
        // line.
        const float beatLength = beatLengthFrames_.load();
        if (beatLength > 0.0f) {
            // A whole beat of the master, or half of one.
            const float line = ownBeatsKnown ? beatLength : beatLength * 0.5f;
            const double lines = ownBeatsKnown ? double(beats) + intoBuffer : 2.0 * (double(beats) + intoBuffer);
            // With the master at 5.75 beats and a beat of 20000 frames, the phase is 0.75 and the
            // offset 15000. On half beats the count doubles to 11.5, so the phase is 0.5 of a
            // 10000-frame line, an offset of 5000.
            const auto phase = float(lines - std::floor(lines));
            offset = phase * line;
            // The nearer line, unless that lies before the lead-in's silence (a start from the
            // track's first frames; under key lock the stretcher reads some of it before the
            // start): the deck could not go back that far and would be heard off the beat until
            // the lock pulled it in.
            const float room =
                playerValue(P::PlayUnitParameter_TimeStretchEnabled) == 1.0f ? float(P::kStretchStartRoom) : 0.0f;
            // In the first example the nearer line gives 15000 - 20000 = -5000. If the own line is
            // at frame 3000 that would be -2000, below the room, so the deck keeps +15000.
            if (phase > 0.5f && own + offset - line >= room)
                offset -= line;
        }
    } else {
        const auto index = int32_t(playerValue(P::PlayUnitParameter_ClockSlot));
        ZvController* reference = nullptr;
        int32_t referenceIndex = -1;
        if (index >= 0 && index <= 2) {
            // Takes the running deck with the lowest index. A run value that is neither 0 nor 1
            // ends the search, and without a reference the deck starts where it stands.
            for (int32_t other = 0; other < 3 && !reference; ++other) {
                if (other == index)
                    continue;
                const float run = deckRun(uint32_t(other));
                if (run == 1.0f) {
                    reference = engineController(uint32_t(other));
                    referenceIndex = other;
                } else if (run != 0.0f) {
                    break;
                }
            }
        }
        if (!reference) {
            applyRun(1.0f);
            return;
        }
        const float buffer = float(bufferFrames_.load(std::memory_order_relaxed));
        // Both positions are where the decks are heard, with key lock or without.
        float line = -1.0f, position = 0.0f;
        if (ownBeatsKnown)
            reference->getParameter(PlayerParameter_FindHalfBeatPosition, kZvAudioUnitScopeGlobal,
                                    P::kNearestWholeBeatElement, &line);
        // Beats to beats when both decks know theirs; half beats otherwise.
        if (line < 0.0f) {
            // The own line is read again as a half beat here, because a whole beat on one side and
            // a half beat on the other could put the decks half a beat apart.
            reference->getParameter(PlayerParameter_FindHalfBeatPosition, kZvAudioUnitScopeGlobal, 0, &line);
            own = playerValue(P::PlayUnitParameter_NearestBeat);
        }
        reference->getParameter(PlayerParameter_Position, kZvAudioUnitScopeGlobal, 0, &position);
        // A deck of lower index has rendered this buffer already.
        if (referenceIndex < index)
            position -= buffer;
        // A reference at 50300 with its line at 50000 gives 300. If it has already rendered this
        // buffer of 512 frames, its position counts as 49788 and the offset is -212.
        offset = position - line;
    }
    // The position is set before the run, so the first frame heard is already the aligned one.
    setPlayer(P::PlayUnitParameter_Position, own + offset);
    applyRun(1.0f);
}

// Gives the beats the master has moved on since its clock last counted, or 0 whenever that cannot
// be worked out, which leaves the caller with the plain count.
double ZvControllerPlayer::masterBeatsSinceCounted(ZvController* master) noexcept
{
    // The clock counts to the start of the buffer it renders; a start applied later in it, in
    // this render's slice (every unit passes on its time moved by the frames before the slice),
    // is that much further on.
    uint32_t frame = 0;
    // Fails when no event is being applied; there is then no frame within the buffer to measure
    // to.
    if (!parameterEvents().applyingAt(&frame))
        return 0.0;
    ZvObjectPtr<ZvObject> unit;
    master->getProperty(unit, MasterProperty_ClockUnit, kZvAudioUnitScopeGlobal, 0);
    auto* clock = dynamic_cast<ZvAudioUnitClock*>(unit.get());
    if (!clock)
        return 0.0;
    ZvAudioUnitTimeInfo counted{ZvAudioUnitClock::kTimeHost, 0.0};
    clock->getTimeInfo(ZvAudioUnitClock::kTimeHost, &counted);
    const double seconds = renderTime_ + double(frame) * double(secondsPerFrame_.load(std::memory_order_relaxed)) -
                           counted.value;
    // A counted time of 0 means the clock gave none, and a gap longer than any buffer means its
    // count is not from this render. Both would give a false phase.
    if (counted.value == 0.0 || seconds <= 0.0 || seconds > kLongestBufferSeconds)
        return 0.0;
    float tempo = 0.0f;
    clock->getParameter(ZvAudioUnitClock::kParameterTempo, kZvAudioUnitScopeGlobal, 0, &tempo);
    // Tempo is in beats per minute: 480 frames at 48000 Hz are 0.01 seconds, and at 120 that makes
    // 0.02 beats.
    return seconds * double(tempo) / 60.0;
}

// Reads another deck's run state by its engine element. A deck that is not there reads as 0, the
// same as a standing one.
float ZvControllerPlayer::deckRun(uint32_t element) noexcept
{
    ZvController* deck = engineController(element);
    float run = 0.0f;
    if (deck)
        deck->getParameter(PlayerParameter_Run, kZvAudioUnitScopeGlobal, 0, &run);
    return run;
}

// ---- Render

void ZvControllerPlayer::render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    if (!buffers)
        return;
    // Buffer length and render time are stored before the slices, because events applied between
    // them read both in the beat-synced start.
    bufferFrames_.store(frames, std::memory_order_relaxed);
    renderTime_ = sampleTime;
    const double now = ZvControllerTimeNow();
    auto* player = playerUnit();
    // While held, what the deck applies reaches the player at once, in order.
    const bool direct = player->beginOwnerRender();

    // Goes before the bend steps, because the end of a scratch clears the jog stamp and starts the
    // countdown that releaseJogBend checks.
    releaseScratch(now);
    bool bent = false;
    // autoBend moves the start time on to now, so a held bend takes its next step only after
    // another 0.1 seconds.
    if (controlState_.bendDirection != 0 && controlState_.bendAutoSpeed != 0 &&
        now > double(controlState_.bendAutoStartTime) + 0.1) {
        autoBend(now);
        bent = true;
    }
    // Left out in a render where autoBend has stepped, so that the jog release cannot reset the
    // bend just written.
    if (!bent)
        releaseJogBend(now);
    // Counts render calls, not audio frames: 200 calls of 512 frames at 48000 Hz take about 2.1
    // seconds. The stamp is held at 0 meanwhile, so jog steps in this time leave no bend to
    // release.
    if (controlState_.scratchReleaseCountdown != 0) {
        controlState_.lastJogBendTime = 0.0;
        controlState_.scratchReleaseCountdown = controlState_.scratchReleaseCountdown - 1;
    }
    noteGridEditKeys();

    Audio::ZvBufferList* view = renderBuffers_->bufferList();
    // The view may hold more or fewer buffers than the caller passes; only those that both have
    // are filled.
    const uint32_t shared = std::min(view->count, buffers->count);
    const float secondsPerFrame = secondsPerFrame_.load(std::memory_order_relaxed);
    ZvAudioUnitParameterEventList& events = parameterEvents();
    events.beginRender(frames);
    uint32_t start = 0;
    uint32_t sliceFrames = 0;
    // The event list applies what has fallen due by calling setParameter on this deck, then gives
    // the next stretch to render, so each change takes effect at its own frame.
    while (events.nextRenderSlice(&start, &sliceFrames, this)) {
        for (uint32_t i = 0; i < shared; ++i) {
            auto* data = static_cast<float*>(buffers->buffers[i].data);
            view->buffers[i].channels = buffers->buffers[i].channels;
            // The view points into the caller's buffer at the slice's start. A slice of 312 frames
            // from frame 200 gets data + 200, and a buffer without data stays null with size 0.
            view->buffers[i].data = data ? data + start : nullptr;
            view->buffers[i].byteSize = data ? sliceFrames * uint32_t(sizeof(float)) : 0;
        }
        const uint32_t viewCount = view->count;
        // The count is lowered for this call only, so the chain never sees view buffers that the
        // caller did not supply.
        view->count = shared;
        effectUnits_[1]->render(sampleTime + double(start) * double(secondsPerFrame), flags, sliceFrames, view);
        view->count = viewCount;
        // Runs after each slice, so the fade follows the position the player has just reached.
        endFade();
    }
    events.endRender();
    // The caller's memory is only good for this call, so the kept view must not go on pointing
    // into it.
    for (uint32_t i = 0; i < view->count; ++i) {
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
    player->endOwnerRender(direct);
}

// After the jog wheel is let go, waits until the speed is back in range, then ends the scratch and
// clears the jog state. It is tried again on every render until then.
void ZvControllerPlayer::releaseScratch(double now) noexcept
{
    (void)now;
    if (!controlState_.jogControlActive || controlState_.jogScratchEnabled)
        return;
    controlState_.jogBendCount = 0;
    // The scratch moves the jog speed when time stretching is off or key scratch is disabled;
    // otherwise it moves the base tempo, and each path resets its own values.
    const bool followsPitch = playerValue(P::PlayUnitParameter_TimeStretchEnabled) != 1.0f ||
                              playerValue(P::PlayUnitParameter_KeyScratchDisabled) == 1.0f;
    const float direction = playerValue(P::PlayUnitParameter_Direction);
    if (followsPitch) {
        const float base = playerValue(P::PlayUnitParameter_JogSpeed);
        const float x = float(int32_t(controlState_.jogDirection)) * direction;
        // A forward jog waits until the speed is below 1.01, so 1.4 holds the scratch and 1.005
        // ends it. A backward one waits until it is above -0.01. A direction of 0 does not end it.
        if (!((x < 0.0f && base > -0.01f) || (x > 0.0f && base < 1.01f)))
            return;
        setPlayer(P::PlayUnitParameter_JogScratch, 0.0f);
        if (playerValue(P::PlayUnitParameter_PitchBend) != 1.0f)
            setPlayer(P::PlayUnitParameter_PitchBend, 1.0f);
        // Playing in reverse, the jog speed is left as it stands.
        if (direction > 0.0f)
            setPlayer(P::PlayUnitParameter_JogSpeed, 1.0f);
    } else {
        const float base = playerValue(P::PlayUnitParameter_BaseTempo);
        const float x = float(int32_t(controlState_.jogDirection));
        if (!((x < 0.0f && base > -0.01f) || (x > 0.0f && base < 1.01f)))
            return;
        setPlayer(P::PlayUnitParameter_JogScratch, 0.0f);
        setPlayer(P::PlayUnitParameter_TempoBend, 1.0f);
    }
    // Clearing this flag makes the release happen once per scratch, since the check at the top
    // then returns.
    controlState_.jogControlActive = false;
    controlState_.jogBendAccumulator = 0.0f;
    controlState_.scratchReleaseCountdown = kScratchReleaseRenders;
    controlState_.lastJogBendTime = 0.0;
}

void ZvControllerPlayer::autoBend(double now) noexcept
{
    controlState_.bendAutoStartTime = now;
    // One step is the speed times 0.002 in the held direction: speed 5 downwards takes the bend
    // from 1.0 to 0.99.
    const float bend = playerValue(P::PlayUnitParameter_PitchBend) +
                       float(int32_t(controlState_.bendAutoSpeed)) * 0.002f * float(int32_t(controlState_.bendDirection));
    // A step that would reach 0 or 2 is dropped, not clamped, so the bend stays at its last value
    // inside the range.
    if (bend > 0.0f && bend < 2.0f)
        setPlayer(P::PlayUnitParameter_PitchBend, bend);
}

// Brings the bend back to 1.0 once the wheel has rested for 0.1 seconds. A stamp of 0 means no jog
// bend is waiting.
bool ZvControllerPlayer::releaseJogBend(double now) noexcept
{
    const double last = controlState_.lastJogBendTime;
    if (controlState_.jogControlActive || last == 0.0 || controlState_.scratchReleaseCountdown != 0)
        return false;
    // After a hot cue has stopped a scratch, jog state is held for 0.4 seconds and then cleared
    // without writing to the player.
    if (controlState_.scratchStoppedByHotCue) {
        if (now - last > 0.4) {
            controlState_.scratchStoppedByHotCue = false;
            controlState_.jogBendAccumulator = 0.0f;
            controlState_.lastJogBendTime = 0.0;
        }
        return true;
    }
    const uint32_t bend = playerValue(P::PlayUnitParameter_TimeStretchEnabled) == 1.0f ? P::PlayUnitParameter_TempoBend
                                                                                     : P::PlayUnitParameter_PitchBend;
    if (playerValue(bend) != 1.0f && now - last > 0.1) {
        setPlayer(bend, 1.0f);
        controlState_.jogBendAccumulator = 0.0f;
        controlState_.lastJogBendTime = 0.0;
    }
    return true;
}

// Turns a held Shift into a single tap. The flag stays set until Shift goes up or Control goes
// down, so later renders during the same press do nothing.
void ZvControllerPlayer::noteGridEditKeys() noexcept
{
    const bool shift = Platform::isModifierKeyDown(Platform::ModifierKey::Shift);
    const bool control = Platform::isModifierKeyDown(Platform::ModifierKey::Control);
    if (gridEditMode_.load(std::memory_order_relaxed) && !gridEditShiftHeld_.load(std::memory_order_relaxed) && shift &&
        !control) {
        gridEditShiftHeld_.store(true, std::memory_order_relaxed);
        // The waveform panel taps the beat and hands the grid to the player on the main thread,
        // which takes a tap into the hidden editor's grid only along the playing deck.
        const bool playing = playerValue(P::PlayUnitParameter_Run) == 1.0f &&
                             playerValue(P::PlayUnitParameter_Studder) == 1.0f;
        // The position is taken now, as the main thread may only get to it later. It is cut to a
        // whole frame and not below 0: 1234.7 becomes 1234.
        defer(ZvDeckDeferredWork::Kind::TapBeat, playing ? 1 : 0,
              std::max(std::trunc(playerValue(P::PlayUnitParameter_Position)), 0.0f));
    } else if (!shift || control) {
        // With Shift still down, pressing Control and letting it go counts as a new press and taps
        // again.
        gridEditShiftHeld_.store(false, std::memory_order_relaxed);
    }
}

void ZvControllerPlayer::endFade() noexcept
{
    if (!autoEndFade_.load(std::memory_order_relaxed))
        return;
    const float position = playerValue(P::PlayUnitParameter_Position);
    const auto length = float(autoplayFadeOutLength_.load(std::memory_order_relaxed));
    const auto rate = float(sampleRate());
    float mixOut = mixOutPosition_.load(std::memory_order_relaxed);
    // With no point chosen, the fade is set to start here and end one fade length later.
    if (mixOut == -1.0f) {
        mixOut = length * rate + position;
        // With a fade of 10 seconds at 48000 Hz, this is true once the position is past the total
        // minus 144000 frames. Less than 3 seconds are then left and the fade is called off.
        if (mixOut > (length - float(kEndFadeMargin)) * rate + playerValue(P::PlayUnitParameter_TotalFrames)) {
            autoEndFade_.store(false, std::memory_order_relaxed);
            mixOutPosition_.store(-1.0f, std::memory_order_relaxed);
            return;
        }
        mixOutPosition_.store(mixOut, std::memory_order_relaxed);
    }
    const float window = length * rate;
    const float distance = mixOut - position;
    // The fade begins once the mix-out point is less than one fade length away. A point within the
    // first fade length of the track starts none.
    if (mixOut > window && distance < window) {
        const float remaining = std::max(distance / window, 0.0f);
        // With a track gain of -3 dB the output is at -23 dB halfway and at -43 dB from the
        // mix-out point on, where remaining is held at 0.
        const float gain = trackGain_.load(std::memory_order_relaxed) + (1.0f - remaining) * kEndFadeDepth;
        // Kept so that applyRun can tell on the next start that a fade has to be undone.
        fadeGain_.store(gain, std::memory_order_relaxed);
        setPlayer(P::PlayUnitParameter_OutputGainDb, gain);
    }
}
