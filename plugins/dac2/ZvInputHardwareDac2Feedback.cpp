// The decks' changes on the controller: events from the program and the periodic refresh of the
// LEDs and displays. On the unit thread.
#include "plugins/dac2/ZvInputHardwareDac2.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/dac2/Dac2Display.h"
#include "plugins/dac2/Dac2HostIds.h"
#include "plugins/dac2/Dac2HostIo.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Dac2 {

using namespace AudioUnit;

namespace {

// Positions count from this frame: the track starts there.
constexpr float kTrackStartFrame = 8192.0f;
// Highest cue index that propertyChanged selects after a load. A track with 20 cues has cues 0 to
// 11 selected in turn, then cue 0.
constexpr int32_t kCuesStepped = 11;
constexpr double kBendReturnSeconds = 0.25;
// Must stay above the half second that syncButton counts as a long press. A release after this
// hold then finds the deck synced and leaves its tempo alone.
constexpr double kSyncMasterHoldSeconds = 1.5;
constexpr float kSyncDifferenceScale = 1000.0f;
// Slightly above 100 because a float speed often falls just short of its decimal value. 1.05f - 1
// is about 0.04999995, which gives 4.999995 with 100 but 5.0005 with this factor.
constexpr float kPercentScale = 100.01f;
constexpr float kGridPhaseShown = 10.0f;

uint8_t onOff(bool on, uint8_t onValue, uint8_t offValue) { return on ? onValue : offValue; }

// Cue 12 gives 12, while -1 or 100 gives the dashes, since the display has two digits and no sign
// is wanted here.
int32_t cueShown(float cue) { return cue >= 0.0f && cue <= 99.0f ? int32_t(cue) : kTwoDigitsDashes; }

} // namespace

// Finds which element the event's unit belongs to and passes the event on by kind. A controller
// with firstDeck_ 0 looks at elements 0 to 3, but elements 2 and 3 count just while one of its
// sides is redirected. Without a match the element stays -1, which both handlers reject.
void ZvInputHardwareDac2::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    const int32_t elements = firstDeck_ == 0 ? 4 : 2;
    const bool thirdControlled = decks_[0].redirect || decks_[1].redirect;
    int32_t element = -1;
    for (int32_t each = firstDeck_; each < firstDeck_ + elements && each < kDeckRecords; ++each) {
        if (controller(uint32_t(each)) == event->unit && (each <= 1 || firstDeck_ != 0 || thirdControlled)) {
            element = each;
            break;
        }
    }
    if (event->kind == kZvAudioUnitEventParameterChange)
        parameterChanged(element, event);
    else if (event->kind == kZvAudioUnitEventPropertyChange)
        propertyChanged(element, event);
}

// Mirrors a changed parameter into the deck state and onto the lights. The play, cue and filter
// buttons write parameters and leave their LEDs to this method, so a change made in the program
// and one made on the controller take the same path.
void ZvInputHardwareDac2::parameterChanged(int32_t element, const ZvAudioUnitEvent* event)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    const float value = event->value;
    const int32_t side = deck.side;
    switch (event->id) {
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        // pausedFlag makes blinkTick flash the play LED by toggling playFlag. playFlag is
        // therefore the LED's current phase on a paused deck and can't be read there as "the deck
        // is running".
        if (value == 1.0f) {
            deck.pausedFlag = io.read(unit, PlayerParameter_Studder) != 1.0f;
            deck.playFlag = true;
        } else {
            deck.pausedFlag = io.read(unit, PlayerParameter_Cue) != 1.0f;
        }
        setLed(side, kLedPlay, onOff(deck.playFlag, kLedOn, kLedOff));
        setIndicator(side, kIndicatorPlaying, onOff(deck.playFlag, kIndicatorOn, kIndicatorOff));
        deck.cueFlag = false;
        setLed(side, kLedCue, kLedOff);
        setIndicator(side, kIndicatorPaused, onOff(deck.pausedFlag, kIndicatorOn, kIndicatorOff));
        break;
    case PlayerParameter_Cue:
        deck.playFlag = false;
        // Clearing pausedFlag along with playFlag matters: left set, it would make blinkTick light
        // the play LED again on the next tick.
        deck.pausedFlag = false;
        setLed(side, kLedPlay, kLedOff);
        setIndicator(side, kIndicatorPlaying, kIndicatorOff);
        deck.cueFlag = true;
        setLed(side, kLedCue, kLedOn);
        setIndicator(side, kIndicatorPaused, kIndicatorOff);
        showPlayMode(element, int32_t(io.read(unit, PlayerParameter_PlayMode)));
        break;
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition:
        // Cue events are dropped until propertyChanged has marked the track as loaded, so an empty
        // deck keeps its deck number on the two digits.
        if (!deck.loaded)
            break;
        showPlayMode(element, int32_t(io.read(unit, PlayerParameter_PlayMode)));
        showTwoDigits(side, value >= 0.0f && value <= 99.0f ? int32_t(value) : kTwoDigitsDashes);
        // On a deck that is not running, selecting a cue counts as standing at it, so the cue LED
        // lights and the play LED stops flashing.
        if (io.read(unit, PlayerParameter_Run) != 1.0f) {
            deck.cueFlag = true;
            setLed(side, kLedCue, kLedOn);
            deck.playFlag = false;
            deck.pausedFlag = false;
            setLed(side, kLedPlay, kLedOff);
        }
        break;
    case PlayerParameter_TotalFrames:
        deck.totalFrames = value;
        deck.setTimeCache(kTimeUncached);
        break;
    case PlayerParameter_TimeStretchEnabled: {
        setIndicator(side, kIndicatorStretchOff, onOff(value != 1.0f, kIndicatorOn, kIndicatorOff));
        if (!deck.faderIsVolume) {
            // The speed that now applies, against the speed the fader asks for.
            const float speed = io.read(unit, value == 1.0f ? PlayerParameter_Tempo : PlayerParameter_Pitch);
            // The fader doesn't move when the speed changes under it. With the fader asking for
            // 1.04 and the deck now at 1.00, it must come down before it takes over. At equal
            // speeds the takeover state is left as it is.
            if (speed < deck.faderTarget)
                deck.takeoverState = Takeover::mustComeDown;
            else if (speed > deck.faderTarget)
                deck.takeoverState = Takeover::mustComeUp;
        }
        deck.numberDirty = true;
        break;
    }
    case PlayerParameter_Pitch:
    case PlayerParameter_Tempo: {
        const bool stretch = io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f;
        // Tempo is the deck's speed with time stretch on and Pitch with it off. A change of the
        // one that does not apply now must not touch the counter or the takeover state.
        if ((event->id == PlayerParameter_Tempo) != stretch)
            break;
        // Each change of the applying speed uses up one count, and one that finds none left is
        // treated as coming from elsewhere. From 2, two events bring the counter to 1 and 0; the
        // third brings it to -1, rearms the takeover and sets it back to 0.
        deck.pitchWriteCounter = deck.pitchWriteCounter - 1;
        deck.numberDirty = true;
        if (deck.pitchWriteCounter < 0) {
            // Changed elsewhere: the fader takes over again once it reaches the new speed.
            if (!deck.faderIsVolume) {
                if (value < deck.faderTarget)
                    deck.takeoverState = Takeover::mustComeDown;
                else if (value > deck.faderTarget)
                    deck.takeoverState = Takeover::mustComeUp;
            }
            deck.pitchWriteCounter = 0;
        }
        break;
    }
    case PlayerParameter_AddCueAtPosition:
        showTwoDigits(side, cueShown(io.read(unit, PlayerParameter_ActiveCue)));
        break;
    case PlayerParameter_QuantizeDisabled:
        // The parameter is inverted: 0 means that quantize is on. Both quantize indicators are
        // kept equal here and in refreshAll.
        deck.quantizeFlag = value == 0.0f;
        setIndicator(side, kIndicatorQuantize2, onOff(deck.quantizeFlag, kIndicatorOn, kIndicatorOff));
        setIndicator(side, kIndicatorQuantize, onOff(deck.quantizeFlag, kIndicatorOn, kIndicatorOff));
        break;
    case PlayerParameter_PlayMode:
        showPlayMode(element, int32_t(value));
        break;
    case PlayerParameter_PitchFadeStep: {
        // The sign of the step gives the fade's direction, and 0 means no fade. playButton and
        // cueButton test fadeDirection to let a press end the fade, and blinkTick clears it when
        // the fade reaches an end.
        deck.fadeDirection = value > 0.0f ? 1 : value < 0.0f ? -1 : 0;
        const bool running = io.read(unit, PlayerParameter_Run) != 0.0f;
        deck.pausedFlag = !running;
        if (running) {
            deck.playFlag = true;
            setLed(side, kLedPlay, kLedOn);
        }
        break;
    }
    case PlayerParameter_SyncToMaster:
        if (io.read(unit, PlayerParameter_Bpm) == 0.0f)
            break;
        if (value == 1.0f) {
            if (deck.takeoverState != Takeover::inControl)
                deck.takeoverState = Takeover::inControl;
        } else if (value == 0.0f) {
            // While synced, refreshDisplays uses the two digits for the sync difference, so the
            // cue number has to be put back when sync ends.
            const float cue = io.read(unit, PlayerParameter_ActiveCue);
            showTwoDigits(side, cue >= -99.0f && cue <= 99.0f ? int32_t(std::fabs(cue)) : kTwoDigitsDashes);
        }
        break;
    case PlayerParameter_FilterType:
        deck.filterFlag = value != 0.0f;
        setLed(side, kLedFilter, onOff(deck.filterFlag, kLedOn, kLedOff));
        // The value is the band's index and lastFilterType keeps it less one, so that filterButton
        // can restore it by adding one: type 3 is kept as 2 and written back as 3. A value of 0
        // leaves the remembered type and levels alone. The wet level is held in percent, 0.5
        // becoming 50.
        if (value > 0.0f) {
            const uint32_t band = uint32_t(value);
            deck.lastFilterType = int32_t(value - 1.0f);
            deck.wetAccumulator = io.read(unit, PlayerParameter_FilterWetLevel, 0, band) * 100.0f;
            deck.frequencyAccumulator = io.read(unit, PlayerParameter_FilterFreqIdx, 0, band);
            savePreferences(element);
        }
        break;
    default:
        break;
    }
}

// Follows the loading and unloading of tracks and the track length. The track property itself
// decides whether the deck is loaded; the event merely says that it may have changed.
void ZvInputHardwareDac2::propertyChanged(int32_t element, const ZvAudioUnitEvent* event)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    if (!unit)
        return;
    Dac2HostIo io;
    if (event->id == PlayerProperty_Track) {
        ZvObjectPtr<ZvObject> track;
        unit->getProperty(track, PlayerProperty_Track, 0, 0);
        const bool loaded = bool(track);
        deck.setTimeCache(kTimeUncached);
        // Runs on the change from loaded to empty, not on repeated events for an empty deck. The
        // flags are cleared first because refreshAll redraws the LEDs from them.
        if (deck.loaded && !loaded) {
            deck.cueFlag = false;
            deck.playFlag = false;
            deck.syncLedFlag = false;
            deck.filterFlag = false;
            deck.loopFlag = false;
            refreshAll(element, deck.side, false);
            // deck.loaded is still true during the refresh above, which therefore draws a position
            // and a cue number. The dashes and the deck number have to follow it to replace them.
            showTime(element, deck.side, kTimeDashFrames);
            showDeckNumber(element);
            deck.setTimeCache(0);
        }
        // Set before the cues are selected below, because parameterChanged ignores cue events on a
        // deck not marked as loaded.
        deck.loaded = loaded;
        if (loaded) {
            const int32_t count = int32_t(io.read(unit, PlayerParameter_CueCount));
            if (count != 0) {
                // With 3 cues this selects 0, 1 and 2 and then goes back to 0, so the deck ends on
                // its first cue. A track without cues is skipped, which leaves its active cue
                // untouched.
                for (int32_t cue = 0; cue <= std::min(count - 1, kCuesStepped); ++cue)
                    io.write(unit, PlayerParameter_ActiveCue, float(cue));
                io.write(unit, PlayerParameter_ActiveCue, 0.0f);
            }
        }
        deck.numberDirty = true;
    } else if (event->id == PlayerProperty_DetectedTrackLength || event->id == PlayerProperty_EstimtedTrackLength) {
        ZvObjectPtr<ZvObject> length;
        unit->getProperty(length, event->id, 0, 0);
        // A missing length or one of another class keeps the previous totalFrames, which the
        // remaining time is computed from.
        if (length && length->isKindOfClass(&ZvNumber::classRecord))
            deck.totalFrames = static_cast<ZvNumber*>(length.get())->floatValue();
    }
}

// Clears a side and then redraws it from the deck's state and the program's current values. The
// cleared side is the argument, while the drawing goes to the deck's own side, so a caller has to
// set deck.side first, as switchThirdDeck does. Side -1 means that the deck has none.
void ZvInputHardwareDac2::refreshAll(int32_t element, int32_t side, bool blankFirst)
{
    if (side == -1)
        return;
    if (side == 0 || side == 1) {
        setLed(side, kAllLights, kLedOff);
        setIndicator(side, kAllLights, kIndicatorOff);
        // With blankFirst the side is left dark: the method ends here and redraws nothing.
        if (blankFirst) {
            showTime(element, side, kTimeBlankFrames);
            showTwoDigits(side, kTwoDigitsBlank);
            showNumber(side, kNumberBlank, false);
            return;
        }
    } else if (blankFirst) {
        return;
    }
    // Side 2, which switchThirdDeck gives the third deck when it hands its side back, has nothing
    // to draw.
    if (side > 1 || element < 0 || element >= kDeckRecords)
        return;
    loadPreferences(element);
    ZvDac2DeckState& deck = decks_[size_t(element)];
    const int32_t own = deck.side;
    if (own < 0)
        return;
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    setIndicator(own, kIndicatorRefreshed, kIndicatorOn);
    setIndicator(own, kIndicatorRemain, onOff(deck.remainFlag, kIndicatorOn, kIndicatorOff));
    setIndicator(own, kIndicatorElapsed, onOff(!deck.remainFlag, kIndicatorOn, kIndicatorOff));
    setIndicator(own, kIndicatorBpm, onOff(deck.bpmFlag, kIndicatorOn, kIndicatorOff));
    setIndicator(own, kIndicatorPercent, onOff(!deck.bpmFlag, kIndicatorOn, kIndicatorOff));
    if (deck.loaded) {
        deck.setTimeCache(kTimeUncached);
        const float position = io.read(unit, PlayerParameter_Position);
        showTime(element, own, deck.remainFlag ? deck.totalFrames - position : position);
    } else {
        showTime(element, own, kTimeDashFrames);
        showDeckNumber(element);
    }
    setLed(own, kLedCue, onOff(deck.cueFlag, kLedOn, kLedOff));
    setLed(own, kLedPlay, onOff(deck.playFlag, kLedOn, kLedOff));
    setLed(own, kLedSync, onOff(deck.syncLedFlag, kLedOn, kLedOff));
    setLed(own, kLedFilter, onOff(deck.filterFlag, kLedOn, kLedOff));
    deck.quantizeFlag = io.read(unit, PlayerParameter_QuantizeDisabled) == 0.0f;
    setIndicator(own, kIndicatorQuantize2, onOff(deck.quantizeFlag, kIndicatorOn, kIndicatorOff));
    setIndicator(own, kIndicatorQuantize, onOff(deck.quantizeFlag, kIndicatorOn, kIndicatorOff));
    setLed(own, kLedLoop, onOff(deck.loopFlag, kLedOn, kLedOff));
    showNumber(own, (deck.faderTarget - 1.0f) * 100.0f, !deck.bpmFlag);
    showPlayMode(element, int32_t(io.read(unit, PlayerParameter_PlayMode)));
    if (deck.loaded)
        showTwoDigits(own, cueShown(io.read(unit, PlayerParameter_ActiveCue)));
    // Marking the number dirty and forgetting the last one shown makes refreshDisplays write it
    // again, even if the deck's speed has not changed since.
    deck.numberDirty = true;
    deck.lastNumberShown = -100.0f;
}

// One step of the slow, periodic work: the start countdown, the end of a pitch fade and the
// flashing lights. Flashing works by inverting a flag per call, so the rate of the calls sets the
// rate of the flashing.
void ZvInputHardwareDac2::blinkTick(int32_t element)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    ZvDac2DeckState& deck = decks_[size_t(element)];
    if (deck.side == -1)
        return;
    // While the count runs, refreshDisplays holds back the number. At 0 the stored fader value is
    // applied once, and the side is redrawn afterwards so that it shows the result.
    if (deck.startCountdown > 0) {
        deck.startCountdown = deck.startCountdown - 1;
        if (deck.startCountdown == 0) {
            // The fader value stored during the count comes into force now.
            pitchFaderMoved(element, deck.faderTarget);
            refreshAll(element, deck.side, false);
            deck.numberDirty = true;
        }
    }
    if (!deck.inputSeen)
        return;
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.fadeDirection != 0) {
        const float fade = io.read(unit, PlayerParameter_PitchFade);
        // The fade value runs between 0 and 1, so reaching either end means that it is over,
        // whichever direction it had.
        if (fade == 0.0f || fade == 1.0f) {
            // The step is ended before the fade counts as over, as stopping a fade does.
            io.write(unit, PlayerParameter_PitchFadeStep, 0.0f);
            deck.fadeDirection = 0;
        }
    }
    // The sync difference and grid phase move without a parameter event handled here, so a synced
    // deck's number is marked for redrawing on each tick.
    if (io.read(unit, PlayerParameter_SyncToMaster) == 1.0f)
        deck.numberDirty = true;
    // A side that controls the third deck alternates between deck number and cue number, as a
    // reminder of which deck it acts on. With no active cue (-1) the deck number stays.
    if (element == int32_t(kThirdDeckElement) && deck.redirect) {
        deck.blinkPhase = !deck.blinkPhase;
        if (deck.blinkPhase) {
            showDeckNumber(element);
        } else {
            const float cue = io.read(unit, PlayerParameter_ActiveCue);
            if (cue != -1.0f)
                showTwoDigits(deck.side, cueShown(cue));
        }
    }
    const float mode = io.read(unit, PlayerParameter_PlayMode);
    // In ReverseRoll the LED flashes. In Normal just a lit LED is inverted, so one left on by the
    // flashing goes dark once and stays dark.
    if (mode == playModeValue(ZvPlayMode::ReverseRoll) || (mode == playModeValue(ZvPlayMode::Normal) && deck.loopFlag)) {
        deck.loopFlag = !deck.loopFlag;
        setLed(deck.side, kLedLoop, onOff(deck.loopFlag, kLedOn, kLedOff));
    }
    if (deck.pausedFlag) {
        deck.playFlag = !deck.playFlag;
        setLed(deck.side, kLedPlay, onOff(deck.playFlag, kLedOn, kLedOff));
    }
    // timeBlinkPhase also stops refreshDisplays from drawing the time; without that the blanked
    // time would be overwritten at once.
    if (deck.littleTime && deck.loaded) {
        deck.timeBlinkPhase = !deck.timeBlinkPhase;
        if (deck.timeBlinkPhase)
            showTime(element, deck.side, kTimeBlankFrames);
    }
}

// The frequent part of the refresh, with `now` on the same clock as the press and jog times. It
// also does timed work that no packet triggers: ending a jog bend and noticing a long hold of the
// sync button.
void ZvInputHardwareDac2::refreshDisplays(int32_t element, double now)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    ZvDac2DeckState& deck = decks_[size_t(element)];
    if (!deck.inputSeen)
        return;
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    const float halfBeat = io.read(controller(kMasterElement), MasterParameter_HalfBeatIndicator);
    const bool synced = io.read(unit, PlayerParameter_SyncToMaster) == 1.0f;
    // While synced, the LED flashes with the master's half beat. showBpmMatch skips synced decks,
    // so the two don't fight over it. It is written on a change only, which spares the serial
    // port.
    if (synced && (halfBeat == 1.0f) != deck.syncLedFlag) {
        deck.syncLedFlag = halfBeat == 1.0f;
        setLed(deck.side, kLedSync, onOff(deck.syncLedFlag, kLedOn, kLedOff));
    }
    const bool stretch = io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f;
    // A held bend button or strip keeps its bend for as long as it is held, so the timeout applies
    // to the jog wheel alone.
    if (!deck.bendButtonHeld && !deck.bendStripActive && deck.loaded) {
        // A jog bend ends when the wheel stops.
        const uint32_t bend = stretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        if (io.read(unit, bend) != 1.0f && now - deck.lastJogBendTime > kBendReturnSeconds)
            io.write(unit, bend, 1.0f);
    }
    // memoryHeld is excluded because syncButton sets syncHeld before it looks at the modifiers,
    // and memory with sync switches the fader's function instead. Once the deck is synced, the
    // first condition stops this from repeating.
    if (!synced && !deck.memoryHeld && deck.syncHeld && now - deck.pressTime > kSyncMasterHoldSeconds)
        makeSyncMaster(element);
    // A deck whose side went to the third deck has side -1. Its bend and its sync hold are still
    // handled above, but it must draw nothing.
    if (deck.side < 0)
        return;
    const int32_t side = deck.side;
    // Elapsed time counts from the start frame and stops at 0: position 8292 shows 100 frames,
    // position 8000 shows 0.
    if (deck.loaded && !deck.timeBlinkPhase) {
        const float position = io.read(unit, PlayerParameter_Position);
        showTime(element, side,
                 deck.remainFlag ? deck.totalFrames - position : std::max(position - kTrackStartFrame, 0.0f));
    }
    // During the start countdown the number stays dirty, so it is drawn once the count is over.
    if (!deck.numberDirty || deck.startCountdown != 0)
        return;
    if (synced) {
        const bool running = io.read(unit, PlayerParameter_Run) == 1.0f;
        // A difference of 0.012 shows as 12. Beyond 99 either way, or on a stopped deck, the
        // dashes stand in for a number that would not fit or mean anything.
        const float difference = io.read(unit, PlayerParameter_SyncAdjDiff) * kSyncDifferenceScale;
        showTwoDigits(side, difference < -99.0f || difference > 99.0f || !running ? kTwoDigitsDashes
                                                                                   : int32_t(difference));
        // With quantize on, the large number shows the grid phase times ten instead of tempo or
        // pitch, so 0.25 appears as 2.5.
        if (io.read(unit, PlayerParameter_QuantizeDisabled) == 0.0f) {
            showNumber(side, io.read(unit, PlayerParameter_BeatGridPhase) * kGridPhaseShown, true);
            deck.numberDirty = false;
            return;
        }
    }
    float shown = 0.0f;
    if (deck.bpmFlag)
        shown = io.read(unit, PlayerParameter_Bpm);
    else
        shown = (io.read(unit, stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch) - 1.0f) * kPercentScale;
    if (shown != deck.lastNumberShown) {
        showNumber(side, shown, !deck.bpmFlag);
        deck.lastNumberShown = shown;
    }
    deck.numberDirty = false;
}

// Lights the sync LED of decks that play at the same tempo as another deck. It covers the decks
// that are not synced; for synced ones refreshDisplays drives the LED.
void ZvInputHardwareDac2::showBpmMatch()
{
    Dac2HostIo io;
    ZvAudioUnit* master = controller(kMasterElement);
    float bpms[kDeckRecords] = {};
    for (int32_t each = 0; each < kDeckRecords; ++each)
        bpms[each] = io.read(master, MasterParameter_BpmPlayer, 0, uint32_t(each));
    for (int32_t each = 0; each < kDeckRecords; ++each) {
        bool matches = false;
        // The match is exact, so 128.0 and 128.01 differ. A tempo of 0 ends the loop at once,
        // which keeps two empty decks from matching each other: 128, 128, 0, 0 lights the first
        // two.
        for (int32_t other = 0; other < kDeckRecords && bpms[each] != 0.0f; ++other)
            matches = matches || (other != each && bpms[other] == bpms[each]);
        ZvDac2DeckState& deck = decks_[size_t(each)];
        if (io.read(controller(uint32_t(each)), PlayerParameter_SyncToMaster) == 1.0f)
            continue;
        if (matches != deck.syncLedFlag) {
            deck.syncLedFlag = matches;
            setLed(deck.side, kLedSync, onOff(matches, kLedOn, kLedOff));
        }
    }
}

} // namespace Zelvora::Dac2
