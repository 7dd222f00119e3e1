// The jog wheel, the pitch fader with its soft takeover, the bend strip and the pitch fade. On
// the port's reader thread (the fader also from the unit thread when the start countdown ends).
#include "plugins/dac2/ZvInputHardwareDac2.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/dac2/Dac2HostIds.h"
#include "plugins/dac2/Dac2HostIo.h"
#include "plugins/framework/ZvFaderVolume.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Dac2 {

using namespace AudioUnit;

namespace {

// Jog steps move the filter accumulators by the jog scale times these.
constexpr float kAccumulatorStep = 0.003f;
constexpr float kKeyStep = 0.0001f;
constexpr float kBandWidthStep = 0.1f;
constexpr float kLowestBandWidth = 0.2f;
constexpr float kHighestBandWidth = 10.0f;
constexpr float kGainStep = 0.5f;
constexpr float kLowestGain = -16.0f;
constexpr float kHighestGain = 16.0f;
constexpr float kLowestFrequencyIndex = 1.0f;
constexpr float kHighestFrequencyIndex = 120.0f;
constexpr float kLowestWet = 1.0f;
constexpr float kHighestWet = 100.0f;
constexpr float kLowestKey = -96.0f;
constexpr float kHighestKey = 24.0f;
// Stands in for the deck's own range index in pitchFaderMoved while alt is held, so both the pitch
// and the tempo range give way to it.
constexpr int32_t kFullRangeIndex = 6;
constexpr float kMasterBendJump = 0.15f;
// A fader move of one percent changes the ratio by 0.01 and so the master tempo by 0.1 BPM.
constexpr float kMasterBpmPerRatio = 10.0f;
constexpr float kGridPhaseLimit = 5.0f;
constexpr float kGridPhaseScale = 0.1f;
// Faster turning bends more: steps 50 ms or more apart bend by nothing.
constexpr double kSlowestJogInterval = 0.05;
// Weight of the newest interval; the running average keeps the other 95 percent, so one uneven
// step hardly shifts the bend.
constexpr double kJogAverageWeight = 0.05;
constexpr float kJogBendScale = 0.015f;
constexpr int32_t kJogStepsPerTrack = 4;
constexpr int32_t kFastTrackStep = 5;
constexpr float kStutterStripScale = 0.23f;
constexpr float kSearchStripScale = 3.0f;
constexpr float kFadeScale = 0.01f * 0.1f;

} // namespace

// Tries the uses of the wheel in a fixed order: filter edits, transpose, library, loop move,
// stutter, then bend. Most branches return once they have used the step, so moving one changes
// which button combination wins. The sign of direction gives the way of turning, and its size
// counts in the parameter edits.
void ZvInputHardwareDac2::jogTick(int32_t element, int32_t direction)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    const float step = jogScale_ * float(direction);
    const int32_t filter = int32_t(io.read(unit, PlayerParameter_FilterType));
    // The filter type doubles as the element number of the band to edit. At 0 there is no band,
    // and held buttons keep only their meanings further down.
    if (filter > 0) {
        const uint32_t band = uint32_t(filter);
        // The pair has to be tested before shift alone, or the gain branch below would take the
        // step.
        if (deck.shiftHeld && deck.filterHeld) {
            deck.shiftUsed = true;
            deck.filterUsed = true;
            const float old = io.read(unit, PlayerParameter_FilterBandWidth, 0, band);
            const float width = std::clamp(old + float(direction) * kBandWidthStep, kLowestBandWidth, kHighestBandWidth);
            // At a limit the clamped value equals the old one and the write is skipped.
            if (width != old)
                io.write(unit, PlayerParameter_FilterBandWidth, width, 0, band);
            return;
        }
        if (deck.shiftHeld) {
            deck.shiftUsed = true;
            const float old = io.read(unit, PlayerParameter_FilterAmplitude, 0, band);
            // Snaps the gain to half-decibel steps.
            const float snapped = float(int32_t(old * 10.0f) / 5) * kGainStep;
            // The integer steps truncate toward zero: 3.7 becomes 37, then 7, then 3.5, and one
            // step up gives 4.0. A value of -3.7 snaps to -3.5 first.
            const float gain = std::clamp(snapped + float(direction) * kGainStep, kLowestGain, kHighestGain);
            if (gain != old)
                io.write(unit, PlayerParameter_FilterAmplitude, gain, 0, band);
            return;
        }
        if (deck.altHeld) {
            const float index = io.read(unit, PlayerParameter_FilterFreqIdx, 0, band);
            // One wheel step is far smaller than one index, so the fractions gather in the deck.
            // With a jog scale of 1 a step adds 0.003, and about 334 steps pass before the value
            // is a whole index away from the host's and gets written.
            const float accumulated = std::clamp(deck.frequencyAccumulator + step * kAccumulatorStep,
                                                 kLowestFrequencyIndex, kHighestFrequencyIndex);
            deck.frequencyAccumulator = accumulated;
            if (std::fabs(accumulated - index) >= 1.0f)
                io.write(unit, PlayerParameter_FilterFreqIdx, accumulated, 0, band);
            return;
        }
        // With the filter button held alone the step leaves this block and can reach the transpose
        // below.
        if (!deck.filterHeld) {
            // The host keeps the wet level as a fraction, while the accumulator and its limits are
            // in percent; hence the factor here and the division on writing.
            const float wet = io.read(unit, PlayerParameter_FilterWetLevel, 0, band) * 100.0f;
            const float accumulated =
                std::clamp(deck.wetAccumulator + step * kAccumulatorStep, kLowestWet, kHighestWet);
            deck.wetAccumulator = accumulated;
            if (std::fabs(accumulated - wet) >= 1.0f)
                io.write(unit, PlayerParameter_FilterWetLevel, accumulated / 100.0f, 0, band);
            return;
        }
    }
    if (deck.filterHeld && io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f) {
        deck.filterUsed = true;
        const float key = std::clamp(deck.keyAccumulator + step * kKeyStep, kLowestKey, kHighestKey);
        deck.keyAccumulator = key;
        io.write(unit, PlayerParameter_Transpose, key);
        return;
    }
    if (!deck.loaded) {
        stepLibrary(element, direction, deck.memoryHeld);
        return;
    }
    // There is no return here: the same step carries on, and the tests below read Run and Studder
    // from the host again.
    if (deck.altHeld && io.read(unit, PlayerParameter_Cue) == 1.0f) {
        io.write(unit, PlayerParameter_Studder, 0.0f);
        io.write(unit, PlayerParameter_Run, 1.0f);
    }
    if (deck.loopHeld) {
        const float mode = io.read(unit, PlayerParameter_PlayMode);
        // If any of these conditions fails, loopUsed stays as it was and the step is handled as if
        // the loop button were up.
        if ((mode == playModeValue(ZvPlayMode::Loop) || mode == playModeValue(ZvPlayMode::PlayToPoint)) && io.read(unit, PlayerParameter_Run) == 1.0f
            && io.read(unit, PlayerParameter_Studder) == 1.0f) {
            io.write(unit, PlayerParameter_MoveCueWithBeats, float(direction));
            deck.loopUsed = true;
            return;
        }
    }
    // Read once, before the writes below, so the tests at the end still go by the state the deck
    // had when the step arrived.
    const float run = io.read(unit, PlayerParameter_Run);
    if (run == 0.0f && io.read(unit, PlayerParameter_Cue) != 1.0f) {
        // Stutter mode at speed 0.
        io.write(unit, PlayerParameter_Studder, 0.0f);
        io.write(unit, PlayerParameter_Run, 1.0f);
    }
    if (io.read(unit, PlayerParameter_Studder) != 1.0f) {
        io.write(unit, PlayerParameter_StudderStep, step);
        return;
    }
    const float scratching = io.read(unit, PlayerParameter_JogScratchOn);
    // A running deck with scratching on matches neither branch, so the step does nothing here.
    if (scratching == 0.0f && run == 1.0f) {
        if (deck.memoryHeld) {
            deck.memoryUsed = true;
            // Passes false, so a running deck moves by single tracks. That call then leaves
            // memoryUsed alone, which is why it is set here.
            stepLibrary(element, direction, false);
        } else {
            jogBend(element, direction);
        }
    } else if (run == 0.0f) {
        stepLibrary(element, direction, deck.memoryHeld);
    }
}

// Turns the time between wheel steps into a speed factor around 1. With a bend strength of 1, an
// average of 25 ms gives half of 0.015, so 1.0075 forward or 0.9925 backward.
void ZvInputHardwareDac2::jogBend(int32_t element, int32_t direction)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (io.read(unit, PlayerParameter_Run) == 0.0f)
        return;
    const double now = ZvPluginClock::now();
    // One call may carry several steps, so the time is shared among them: 3 steps after 30 ms
    // count as 10 ms each. Direction must not be 0.
    const double interval = (now - deck.lastJogBendTime) / std::abs(direction);
    // The strip writes PitchBend too, so the wheel holds off while it is in use.
    if (deck.bendStripActive)
        return;
    const int32_t last = deck.lastJogDirection >= 0 ? 1 : -1;
    // A reversal starts again from no bend. If the next step comes after 10 ms, the average is
    // 0.048 and only 4 percent of the full bend applies.
    if ((direction >= 0 ? 1 : -1) != last)
        deck.jogIntervalAverage = kSlowestJogInterval;
    double average = interval * kJogAverageWeight + deck.jogIntervalAverage * (1.0 - kJogAverageWeight);
    // Keeps the amount from going negative, which would bend the wrong way. After a long pause the
    // average is back at the limit and the bend starts from nothing.
    average = std::min(kSlowestJogInterval, average);
    deck.jogIntervalAverage = average;
    const float amount = float(1.0 - average / kSlowestJogInterval) * deck.bendStrength * kJogBendScale;
    deck.lastJogDirection = direction >= 0 ? 1 : -1;
    const bool stretch = io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f;
    io.write(unit, stretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend,
             direction > 0 ? 1.0f + amount : 1.0f - amount);
    deck.lastJogBendTime = now;
}

void ZvInputHardwareDac2::stepLibrary(int32_t element, int32_t direction, bool fast)
{
    // The counter is shared by the decks and ignores direction: three steps one way and one back
    // still move the list, in the direction of the last step.
    if (libraryStepCounter_.fetch_add(1) + 1 < kJogStepsPerTrack)
        return;
    libraryStepCounter_ = 0;
    int32_t step = 1;
    if (fast) {
        decks_[size_t(element)].memoryUsed = true;
        step = kFastTrackStep;
    }
    Dac2HostIo io;
    io.write(controller(kLibraryElement), LibraryParameter_TrackStep, float(direction < 0 ? -step : step));
}

// The fader has three roles: channel volume, an offset or master tempo control on a synced deck,
// or the deck's own speed. Volume and speed pass through the soft takeover; the synced case
// returns before it.
void ZvInputHardwareDac2::pitchFaderMoved(int32_t element, float value)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.faderIsVolume) {
        const float decibels = zvFaderVolumeDb(value);
        deck.faderTarget = decibels;
        ZvAudioUnit* mixer = controller(kMixerElement);
        if (deck.takeoverState == Takeover::undetermined
            && zvFaderVolumeReaches(decibels, io.read(mixer, MixerParameter_InputVolume, 1, uint32_t(element))))
            deck.takeoverState = Takeover::inControl;
        if (deck.takeoverState == Takeover::inControl)
            io.write(mixer, MixerParameter_InputVolume, decibels, 1, uint32_t(element));
        return;
    }
    const bool stretch = io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f;
    const int32_t rangeIndex = deck.altHeld ? kFullRangeIndex : stretch ? deck.tempoRangeIndex.load() : deck.pitchRangeIndex.load();
    const float percent = pitchRangePercent(rangeIndex) * value;
    // Turns percent into a speed ratio: half travel on an 8 percent range is 4 percent, or 1.04.
    const float target = percent * 0.01f + 1.0f;
    if (io.read(unit, PlayerParameter_SyncToMaster) == 1.0f) {
        if (deck.altHeld) {
            // Bends the master tempo; jumps of the fader are ignored.
            const float difference = target - deck.faderTarget;
            ZvAudioUnit* master = controller(kMasterElement);
            float masterBpm = io.read(master, MasterParameter_Bpm);
            // A stored tempo of 0 means there is no base yet, so the first move only records one.
            // After a jump the tempo read from the host becomes the new base.
            if (std::fabs(difference) <= kMasterBendJump && deck.faderMasterBpm != 0.0f) {
                masterBpm = deck.faderMasterBpm + difference * kMasterBpmPerRatio;
                io.write(master, MasterParameter_Bpm, masterBpm);
            }
            deck.faderMasterBpm = masterBpm;
            deck.faderTarget = target;
        } else {
            if (io.read(unit, PlayerParameter_QuantizeDisabled) == 0.0f)
                io.write(unit, PlayerParameter_BeatGridPhase,
                         std::clamp(percent, -kGridPhaseLimit, kGridPhaseLimit) * kGridPhaseScale);
            deck.faderTarget = target;
        }
        return;
    }
    // Counts moves made in a row while the fader is in control; a move without control sets it
    // back to 0 at the end.
    deck.pitchWriteCounter = deck.pitchWriteCounter + 1;
    deck.faderTarget = target;
    if (deck.takeoverState != Takeover::inControl) {
        const float speed = io.read(unit, stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch);
        switch (deck.takeoverState.load()) {
        case Takeover::undetermined:
            // The first move only notes which side the fader is on. At speed 1.04 and target 1.01
            // it must come up, and moves are held back until the target is 1.04 or more. Testing
            // for crossing rather than equality matters because the fader moves in steps and may
            // skip the exact value.
            deck.takeoverState = speed > target ? Takeover::mustComeUp : Takeover::mustComeDown;
            break;
        case Takeover::mustComeDown:
            if (target <= speed)
                deck.takeoverState = Takeover::inControl;
            break;
        case Takeover::mustComeUp:
            if (target >= speed)
                deck.takeoverState = Takeover::inControl;
            break;
        case Takeover::inControl:
            break;
        }
        // Alt takes control at once, whatever the switch decided, so the speed may jump to the
        // fader.
        if (deck.altHeld)
            deck.takeoverState = Takeover::inControl;
    }
    if (deck.takeoverState == Takeover::inControl) {
        // While the start countdown runs, no speed is written and faderTarget holds the raw fader
        // value instead of the ratio. That is the form this method takes as its argument.
        if (deck.startCountdown == 0)
            io.write(unit, stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch, target);
        else
            deck.faderTarget = value;
        return;
    }
    if (deck.startCountdown > 0)
        deck.faderTarget = value;
    deck.pitchWriteCounter = 0;
}

void ZvInputHardwareDac2::bendStripMoved(int32_t element, int32_t level)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (!deck.loaded || io.read(unit, PlayerParameter_JogScratchOn) == 1.0f
        || io.read(unit, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
        return;
    // Away from a Studder value of 1 the strip sets Studder itself, so level 2 gives 0.46 and
    // letting go gives 0. Otherwise it bends a running deck.
    if (io.read(unit, PlayerParameter_Studder) != 1.0f) {
        deck.bendStripActive = level != 0;
        io.write(unit, PlayerParameter_Studder, float(level) * kStutterStripScale);
    } else if (io.read(unit, PlayerParameter_Run) == 1.0f) {
        deck.bendStripActive = level != 0;
        // Level 0 must write 1, the neutral factor; scaling it like the other levels would give 0.
        io.write(unit, PlayerParameter_PitchBend, level != 0 ? float(level) * kSearchStripScale : 1.0f);
    }
}

void ZvInputHardwareDac2::startPitchFade(int32_t element)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (io.read(unit, PlayerParameter_Studder) != 1.0f)
        return;
    const float up = deck.fadeUpSpeed * kFadeScale;
    // A stopped deck can only fade up, so the direction of the last fade is not looked at.
    if (io.read(unit, PlayerParameter_Run) == 0.0f) {
        io.write(unit, PlayerParameter_PitchFadeStep, up);
        return;
    }
    if (io.read(unit, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        io.write(unit, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    // A fade down turns into a fade up, and the other way.
    const float old = io.read(unit, PlayerParameter_PitchFadeStep);
    // The sign of the step is the fade's direction. An old step of 0 counts as up, so the first
    // fade on a running deck goes down.
    io.write(unit, PlayerParameter_PitchFadeStep, old < 0.0f ? up : -(deck.fadeDownSpeed * kFadeScale));
}

} // namespace Zelvora::Dac2
