// Reading the deck's parameters: most come from the player, filter and VST units under the
// units' own numbers; a few are computed from the cue list; the controller-facing rows read the
// control state. Any thread, the audio thread included (the cue values then come from the
// render's copy of the list).
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerPluginsView.h"
#include "app/ZvEngine.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "foundation/ZvNumber.h"

#include <cmath>
#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

// How a deck id reads from the player unit.
struct PlayerRead
{
    uint32_t id;
    uint32_t number;
    // When true, the caller's element goes on to the unit; when false, the unit is asked for
    // element 0 whatever the caller passed, so the element has no effect on that row.
    bool passElement;
    bool unitAnswers;  // the unit's own answer is the result
};

// getParameter scans this table from the top before it looks anywhere else and stops at the first
// matching id. A second row for the same id would never be used, and an id listed here never
// reaches the switch. Two ids may share a unit number: PlayerParameter_Pitch and
// PlayerParameter_HL_Pitch read the same value.
constexpr PlayerRead kPlayerReads[] = {
    {PlayerParameter_Run, P::PlayUnitParameter_Run, false, false},
    {PlayerParameter_Scratch, P::PlayUnitParameter_ScratchPosition, false, true},
    {PlayerParameter_JogScratchModeOn, P::PlayUnitParameter_JogScratchMode, true, true},
    {PlayerParameter_JogScratchOn, P::PlayUnitParameter_JogScratch, false, true},
    {PlayerParameter_JogMotorizedScratchOn, P::PlayUnitParameter_MotorizedScratch, true, true},
    {PlayerParameter_MouseScratchOn, P::PlayUnitParameter_MouseScratch, false, true},
    {PlayerParameter_VinylScratchOn, P::PlayUnitParameter_VinylScratch, false, true},
    {PlayerParameter_IsScratchOn, P::PlayUnitParameter_ScratchActive, false, true},
    {PlayerParameter_VinylScratchSpeed, P::PlayUnitParameter_VinylScratchSpeed, true, true},
    {PlayerParameter_BasePitch, P::PlayUnitParameter_JogSpeed, false, true},
    {PlayerParameter_BaseTempo, P::PlayUnitParameter_BaseTempo, false, true},
    {PlayerParameter_SyncToMaster, P::PlayUnitParameter_SyncToMaster, false, false},
    {PlayerParameter_ReSyncToMaster, P::PlayUnitParameter_ReSync, false, false},
    {PlayerParameter_SyncAdjDiff, P::PlayUnitParameter_SyncCorrection, false, false},
    {PlayerParameter_Studder, P::PlayUnitParameter_Studder, false, false},
    {PlayerParameter_StudderStep, P::PlayUnitParameter_StudderStep, false, false},
    {PlayerParameter_TimeStretchEnabled, P::PlayUnitParameter_TimeStretchEnabled, false, false},
    {PlayerParameter_HQTimeStretchEnabled, P::PlayUnitParameter_HqTimeStretch, false, false},
    {PlayerParameter_ScratchInertia, P::PlayUnitParameter_ScratchInertia, false, false},
    {PlayerParameter_ScratchMuteRev, P::PlayUnitParameter_ScratchMuteRev, false, false},
    {PlayerParameter_OutputGainInDb, P::PlayUnitParameter_OutputGainDb, false, true},
    {PlayerParameter_PlayMode, P::PlayUnitParameter_PlayMode, false, false},
    {PlayerParameter_FindHalfBeatPosition, P::PlayUnitParameter_NearestBeat, true, false},
    {PlayerParameter_QuantizeDisabled, P::PlayUnitParameter_QuantizeDisabled, false, false},
    {PlayerParameter_BeatGridPhase, P::PlayUnitParameter_BeatGridPhase, false, true},
    {PlayerParameter_Pitch, P::PlayUnitParameter_Pitch, false, false},
    {PlayerParameter_HL_Pitch, P::PlayUnitParameter_Pitch, false, false},
    {PlayerParameter_PitchBend, P::PlayUnitParameter_PitchBend, false, false},
    {PlayerParameter_PitchFadeStep, P::PlayUnitParameter_PitchFade, false, false},
    {PlayerParameter_PitchFade, P::PlayUnitParameter_PitchFadeLevel, false, false},
    {PlayerParameter_Tempo, P::PlayUnitParameter_Tempo, false, false},
    {PlayerParameter_HL_Tempo, P::PlayUnitParameter_Tempo, false, false},
    {PlayerParameter_TempoBend, P::PlayUnitParameter_TempoBend, false, false},
    {PlayerParameter_Bpm, P::PlayUnitParameter_ClockTempo, false, false},
    {PlayerParameter_BpmIdInMaster, P::PlayUnitParameter_ClockSlot, false, false},
    {PlayerParameter_Transpose, P::PlayUnitParameter_Transpose, false, false},
    {PlayerParameter_VolumeSwitchEffect, P::PlayUnitParameter_VolumeSwitch, true, false},
    {PlayerParameter_KeyScratchDisabled, P::PlayUnitParameter_KeyScratchDisabled, false, true},
    {PlayerParameter_TrackIsLoaded, P::PlayUnitParameter_IsLoaded, false, false},
    {PlayerParameter_Direction, P::PlayUnitParameter_Direction, false, false},
};

// Deck id -> DJ filter parameter; all pass the element except the type.
struct FilterRead
{
    uint32_t id;
    uint32_t number;
};
// The numbers go to filterUnit_ unchanged, so they must match that unit's own numbering. Number 0
// is absent because the filter type is read separately, with a fixed element.
constexpr FilterRead kFilterReads[] = {
    {PlayerParameter_FilterFreq, 1},          {PlayerParameter_FilterFreqIdx, 2},
    {PlayerParameter_FilterAmplitude, 3},     {PlayerParameter_FilterBandWidth, 4},
    {PlayerParameter_FilterWetLevel, 5},      {PlayerParameter_FilterAmplitudeMid, 6},
    {PlayerParameter_FilterAmplitudeHigh, 7}, {PlayerParameter_FilterFreqMid, 8},
    {PlayerParameter_FilterFreqHigh, 9},      {PlayerParameter_FilterFreqIdxMid, 10},
    {PlayerParameter_FilterFreqIdxHigh, 11},  {PlayerParameter_FilterKillLow, 12},
    {PlayerParameter_FilterKillMid, 13},      {PlayerParameter_FilterKillHigh, 14},
};

// A cue farther than this from the auto-cue point has been set by the user.
constexpr float kCueTolerance = 10.0f;
// Added to times converted from milliseconds to frames, which puts them on the same scale as cue
// starts so the two can be subtracted.
constexpr float kLeadIn = float(P::kLeadInFrames);

} // namespace

// Looks up the id in the player table, then the filter rows, then the switch. False means a scope
// other than global, a null value pointer, an unknown id, or a refusal by the player unit on a row
// that passes its answer on. A missing track or cue is not a failure: those cases return true,
// mostly with 0 in value.
bool ZvControllerPlayer::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (scope != kZvAudioUnitScopeGlobal || !value)
        return false;
    for (const PlayerRead& read : kPlayerReads) {
        if (read.id != id)
            continue;
        const bool answered =
            playerUnit_->getParameter(read.number, kZvAudioUnitScopeGlobal, read.passElement ? element : 0, value);
        // For rows without unitAnswers the result is true even if the unit refused, so the return
        // value then says only that the id is known.
        return read.unitAnswers ? answered : true;
    }
    // The comma operator drops the filter unit's answer and returns true, as the filter rows below
    // also do.
    if (id == PlayerParameter_FilterType)
        return filterUnit_->getParameter(0, kZvAudioUnitScopeGlobal, 0, value), true;
    for (const FilterRead& read : kFilterReads) {
        if (read.id == id) {
            filterUnit_->getParameter(read.number, kZvAudioUnitScopeGlobal, element, value);
            return true;
        }
    }

    // Read once, so every test of loaded in the switch below works from the same answer during
    // this call.
    const bool loaded = hasTrack();
    switch (id) {
    // The two ids select slots 0 and 1. Without a plug-ins view both read 0.
    case PlayerParameter_VstEdit1:
    case PlayerParameter_VstEdit2:
        *value = pluginsView_ && pluginsView_->isEditOn(id == PlayerParameter_VstEdit1 ? 0 : 1) ? 1.0f : 0.0f;
        return true;
    // Parameter 0 of the effect unit in slot 0 or 1 is passed through as it stands. The pointer is
    // not tested, so both units must exist before these ids are read.
    case PlayerParameter_VstByPass1:
    case PlayerParameter_VstByPass2:
        effectUnits_[id == PlayerParameter_VstByPass1 ? 0 : 1]->getParameter(0, kZvAudioUnitScopeGlobal, 0, value);
        return true;
    // Reads 1 only when a loaded deck is not running and stands less than 2 frames from the start
    // of the cue at index -1. With a start of 44100, position 44101.5 gives 1 and 44102 gives 0.
    // If there is no such cue, the start counts as frame 0.
    case PlayerParameter_Cue: {
        ZvDeckCueMirror::Cue cue;
        const float start = cueMirror_.hasList() && cueMirror_.cueAt(-1, &cue) ? float(cue.start) : 0.0f;
        const bool standing = playerValue(P::PlayUnitParameter_Run) != 1.0f;
        *value = standing && loaded && std::fabs(playerValue(P::PlayUnitParameter_Position) - start) < 2.0f ? 1.0f
                                                                                                         : 0.0f;
        return true;
    }
    // Both ids measure how far a cue lies from the auto-cue point, but they are not exact
    // opposites: a cue starting exactly at the lead-in and far from the auto-cue point reads 0 for
    // both.
    case PlayerParameter_CueMemInUse:
    case PlayerParameter_ClearCue: {
        *value = 0.0f;
        ZvDeckCueMirror::Cue cue;
        // The unsigned element carries a signed index, so 0xFFFFFFFF arrives as -1, the lowest
        // index the range test below accepts.
        const auto index = int32_t(element);
        if (!loaded || !cueMirror_.hasList() || index < -1 || index >= cueMirror_.count() ||
            !cueMirror_.cueAt(index, &cue))
            return true;
        // With 500 ms at 44100 Hz the auto-cue point is 22050 frames plus the lead-in. A cue 6
        // frames from it gives ClearCue 1 and CueMemInUse 0; one 400 frames away gives the
        // reverse, unless it starts at the lead-in.
        const float autoCue = std::floor(autoCueMs_.load() / 1000.0f * float(sampleRate()) + kLeadIn);
        const float distance = std::fabs(autoCue - float(cue.start));
        if (id == PlayerParameter_CueMemInUse)
            *value = cue.start != int32_t(kLeadIn) && distance >= kCueTolerance ? 1.0f : 0.0f;
        else
            *value = distance < kCueTolerance ? 1.0f : 0.0f;
        return true;
    }
    // Known but constant: it answers 0 with true instead of falling through to the unknown-id
    // result.
    case PlayerParameter_MixEndFadePos:
        *value = 0.0f;
        return true;
    // Both ids return the same index. Without a track or list the value is 0, which looks the same
    // as index 0; PlayerParameter_CueCount tells the two apart.
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition:
        *value = loaded && cueMirror_.hasList() ? float(cueMirror_.selectedIndex()) : 0.0f;
        return true;
    // All three come from one copy of the cue at index -1, and stay 0 when that cue cannot be had.
    case PlayerParameter_CuePosition:
    case PlayerParameter_CueLength:
    case PlayerParameter_CuePlayMode: {
        ZvDeckCueMirror::Cue cue;
        *value = 0.0f;
        if (loaded && cueMirror_.hasList() && cueMirror_.cueAt(-1, &cue))
            *value = float(id == PlayerParameter_CuePosition ? cue.start
                           : id == PlayerParameter_CueLength ? cue.length
                                                             : cue.type);
        return true;
    }
    case PlayerParameter_CueCount:
        *value = loaded && cueMirror_.hasList() ? float(cueMirror_.count()) : 0.0f;
        return true;
    case PlayerParameter_AutoEndFade:
        *value = autoEndFade_.load() ? 1.0f : 0.0f;
        return true;
    case PlayerParameter_MixOutPosition: {
        const float mixOut = mixOutPosition_.load();
        // -1 marks a mix-out position that has not been set. The start of the mix-end cue is then
        // used if there is one, and the player unit's own value otherwise.
        if (mixOut == -1.0f) {
            ZvDeckCueMirror::Cue cue;
            const int32_t end = mixEndCueIndex_.load();
            if (end != -1 && loaded && cueMirror_.cueAt(end, &cue))
                *value = float(cue.start);
            else
                *value = playerValue(P::PlayUnitParameter_MixOutPosition);
            return true;
        }
        ZvObjectPtr<ZvObject> lead;
        float leadSeconds = 0.0f;
        // The render reads no property: it never asks for this value.
        playerUnit_->getProperty(lead, P::PlayUnitProperty_MixOutLead, kZvAudioUnitScopeGlobal, 0);
        // The type is checked before the cast; a missing lead or one that is not a number leaves
        // leadSeconds at 0.
        if (lead && lead->isKindOfClass(&ZvNumber::classRecord))
            leadSeconds = static_cast<ZvNumber*>(lead.get())->floatValue();
        // The start of the fade lies before the set position by the fade length less the lead.
        // With a position of 1000000, a fade of 8 s, a lead of 2 s and 44100 Hz, 6 s or 264600
        // frames come off, giving 735400.
        const float seconds = float(autoplayFadeOutLength_.load()) - leadSeconds;
        *value = mixOut - seconds * float(sampleRate());
        return true;
    }
    case PlayerParameter_Position:
        *value = loaded ? playerValue(P::PlayUnitParameter_Position) : 0.0f;
        return true;
    // A set mix-out position stands in for the track's end, even with no track loaded, and no fade
    // time is taken off it here. Otherwise trackEndFrame works the end out from the unit's frame
    // count.
    case PlayerParameter_TotalFrames: {
        const float mixOut = mixOutPosition_.load();
        if (mixOut != -1.0f)
            *value = mixOut;
        else
            *value = loaded ? trackEndFrame(playerValue(P::PlayUnitParameter_TotalFrames)) : 0.0f;
        return true;
    }
    case PlayerParameter_PlayerIsPaused:
        *value = paused_.load() ? 1.0f : 0.0f;
        return true;
    // Works in double and drops the fraction before adding the lead-in as a whole number: 333 ms
    // at 44100 Hz is 14685.3, so 14685 plus the lead-in.
    case PlayerParameter_AutoCuePosition:
        *value = 0.0f;
        if (loaded && cueMirror_.hasList())
            *value = float(int64_t(double(autoCueMs_.load()) / 1000.0 * double(sampleRate())) + int64_t(kLeadIn));
        return true;
    case PlayerParameter_HL_PitchRange:
        *value = controlState_.pitchRange;
        return true;
    case PlayerParameter_HL_TempoRange:
        *value = controlState_.tempoRange;
        return true;
    // Element 1 asks for the unsynced flag. Any other element gets the tempo when time stretch
    // reads 1, and the pitch otherwise.
    case PlayerParameter_HL_Speed:
        if (element == 1)
            *value = controlState_.unsynced ? 1.0f : 0.0f;
        else
            *value = playerValue(playerValue(P::PlayUnitParameter_TimeStretchEnabled) != 1.0f
                                     ? P::PlayUnitParameter_Pitch
                                     : P::PlayUnitParameter_Tempo);
        return true;
    // Reports the flag held in the control state, not whether the player runs; PlayerParameter_Run
    // gives that.
    case PlayerParameter_HL_Play:
        *value = controlState_.playDown ? 1.0f : 0.0f;
        return true;
    case PlayerParameter_HL_Cue:
        *value = controlState_.cueDown ? 1.0f : 0.0f;
        return true;
    // Tells whether jog scratching may start: every condition must hold, and a single miss gives
    // 0. The deck's values are read through readScheduled rather than playerValue. The track and
    // jog filter tests come first, so when either fails no scheduled value is read.
    case PlayerParameter_HL_JogScratchOnOff: {
        const bool allowed = loaded && !controlState_.jogFilterOn &&
                             readScheduled(PlayerParameter_JogScratchOn) != 1.0f &&
                             readScheduled(PlayerParameter_Run) != 0.0f &&
                             readScheduled(PlayerParameter_Studder) == 1.0f &&
                             readScheduled(PlayerParameter_Pitch) != 0.0f;
        *value = allowed ? 1.0f : 0.0f;
        return true;
    }
    case PlayerParameter_HL_JogBendModeOnOff:
        *value = controlState_.jogBendMode ? 1.0f : 0.0f;
        return true;
    case PlayerParameter_HL_JogBendStrength:
        *value = controlState_.jogBendStrength;
        return true;
    case PlayerParameter_HL_JogFilterOnOff:
        *value = controlState_.jogFilterOn ? 1.0f : 0.0f;
        return true;
    case PlayerParameter_HL_JogControl:
        *value = controlState_.jogControlActive ? 1.0f : 0.0f;
        return true;
    case PlayerParameter_HL_JogWheelResolution:
        *value = float(controlState_.jogWheelResolution);
        return true;
    // An unknown id leaves value untouched, so the caller must check the result before using it.
    default:
        return false;
    }
}
