// The Hercules unit's thread side: LEDs, the host's deck and mixer events, track reads with the
// hot-cue LEDs, and the timed work of the loop.
#include "plugins/hercules/ZvInputHardwareHercules.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/hercules/ZvHerculesTrackCues.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <cmath>

namespace Zelvora::Hercules {

using namespace AudioUnit;

namespace {

constexpr double kReadyLedDelay = 1.0;
// The unit keeps state for three decks, but the controller has LEDs for decks 0 and 1 alone, so
// loops over LEDs and event registration stop here.
constexpr int32_t kDrivenDecks = 2;
// Stored positions count frames from 8192.
constexpr int32_t kPositionOrigin = 8192;

int32_t ledValue(bool on) { return on ? kLedOn : kLedOff; }

// Deck 0's LED number, or deck 1's.
int32_t led(int32_t deck, int32_t deck0, int32_t deck1) { return deck == 0 ? deck0 : deck1; }

// Cues count from 1, so cues 1 to 3 are LEDs 1 to 3 on deck 0 and 25 to 27 on deck 1.
int32_t hotCueLed(int32_t deck, int32_t cue) { return deck == 0 ? cue : cue + 24; }

} // namespace

// Each LED is a control change on the unit's channel, with the LED number as the controller and
// 127 or 0 as the value. Runs on the unit thread; the input thread goes through postLed instead.
// Without an open output nothing is sent, and the caller is not told.
void ZvInputHardwareHercules::setLed(int32_t number, int32_t value)
{
    if (!outputOpen())
        return;
    const int32_t status = 0xB0 + midiChannel_;
    if (number != kLedAll) {
        sendShort(status, number, value);
        Threads::ZvThread::yield();
        Threads::ZvThread::yield();
        return;
    }
    // The sweep ends at LED 110, so the ready LED, 112, is not touched by switching everything
    // off.
    for (int32_t each = 1; each <= kLedCount; ++each) {
        sendShort(status, each, value);
        Threads::ZvThread::yield();
    }
    Threads::ZvThread::yield();
}

// Unit-thread end of a posted LED change: argument 0 is the LED number and argument 1 its value,
// in the order setLed takes them.
int32_t ZvInputHardwareHercules::setLedPosted(ZvObject* arguments, ZvObject* unit)
{
    static_cast<ZvInputHardwareHercules*>(unit)->setLed(intAt(arguments, 0), intAt(arguments, 1));
    return 0;
}

int32_t ZvInputHardwareHercules::sendPosted(ZvObject* arguments, ZvObject* unit)
{
    static_cast<ZvInputHardwareHercules*>(unit)->sendShort(intAt(arguments, 0), intAt(arguments, 1),
                                                           intAt(arguments, 2));
    Threads::ZvThread::yield();
    return 0;
}

// Subscribes to what parameterChanged and trackChanged react to. A new case in parameterChanged
// for a player parameter also needs its id in the list below, or its event is not asked for here.
void ZvInputHardwareHercules::registerEvents(ZvAudioUnitEventListener* listener)
{
    ZvAudioUnit* mixer = controller(kMixerElement);
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        ZvAudioUnit* deck = controller(d);
        // The headphone cue belongs to the mixer, so the deck is given as the element (scope 1)
        // and not by the audio unit.
        const ZvAudioUnitEvent cue{kZvAudioUnitEventParameterChange, mixer, MixerParameter_Cue, 1, d, 0.0f};
        listener->addEventType(&cue, this);
        for (uint32_t id : {uint32_t(PlayerProperty_NotifyToInputPlugins_LoadReady), uint32_t(PlayerProperty_Track)}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
        for (uint32_t id :
             {PlayerParameter_Run, PlayerParameter_Cue, PlayerParameter_JumpToAutoCue, PlayerParameter_BeatSyncedRun,
              PlayerParameter_PitchBend, PlayerParameter_TempoBend, PlayerParameter_ActiveCueAndPosition,
              PlayerParameter_ActiveCue, PlayerParameter_TimeStretchEnabled, PlayerParameter_CuePosition,
              PlayerParameter_SyncToMaster, PlayerParameter_QuantizeDisabled, PlayerParameter_PlayMode,
              PlayerParameter_Direction, PlayerParameter_PitchFadeStep}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
    }
}

// The order matters: the sweep has to come before the decks' states are shown, because it would
// wipe them.
void ZvInputHardwareHercules::unitDidStart()
{
    readyLedStart_ = ZvPluginClock::now();
    // Dark once for both decks: a second switch-off would hide deck 0's LEDs.
    setLed(kLedAll, kLedOff);
    for (int32_t d = 0; d < kDrivenDecks; ++d)
        showInitialState(d);
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        // With inertia at 1, setScratch does not end a scratch itself when the button is let go;
        // releaseScratch finishes it on the unit thread.
        writeNow(d, PlayerParameter_ScratchInertia, 1.0f);
        // The equaliser and both encoders read this value back and use it as the element of their
        // filter writes, so they address element 7 until it changes.
        writeNow(d, PlayerParameter_FilterType, 7.0f);
    }
}

void ZvInputHardwareHercules::beforeTimedWork()
{
    // Lit once, on the first pass more than 1.0 after the start: started at 10.0, it is still dark
    // at 11.0 and lit at 11.1. Setting the start to -1 then keeps this test false.
    if (readyLedStart_ >= 0.0 && ZvPluginClock::now() - readyLedStart_ > kReadyLedDelay) {
        sendShort(0xB0 + midiChannel_, kLedReady, kLedOn);
        Threads::ZvThread::yield();
        readyLedStart_ = -1.0;
    }
}

// Sends play, cue and stop together, so that no LED is left over from the previous transport
// state. Play and cue come from the deck's flags, which the caller must update first; stop is
// passed in.
void ZvInputHardwareHercules::showTransport(int32_t d, bool stopLed)
{
    const ZvHerculesDeckState& state = decks_[size_t(d)];
    setLed(led(d, 11, 35), ledValue(state.playLedOn.load()));
    setLed(led(d, 12, 36), ledValue(state.cueLedOn.load()));
    setLed(led(d, 13, 37), ledValue(stopLed));
}

void ZvInputHardwareHercules::parameterChanged(int32_t d, const ZvAudioUnitEvent& event)
{
    const float v = event.value;
    // A negative deck number marks an event that belongs to no deck. The mixer's cue switch is
    // handled here, and its element tells the two headphone LEDs apart.
    if (d < 0) {
        if (event.id == MixerParameter_Cue)
            setLed(event.element == 0 ? 20 : 24, ledValue(v == 1.0f));
        return;
    }
    // Both limits apply: the deck must be one of the two this unit follows, and it must have LEDs.
    if (d < firstDeck_ || d > firstDeck_ + 1 || d >= kDrivenDecks)
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    switch (event.id) {
    // Both bend parameters share one pair of LEDs, since time stretch decides which of them a bend
    // uses. Above 1 lights the faster LED, below 1 the slower one, and exactly 1 clears both. The
    // search buttons' values of 10 and -10 fall outside both ranges and light neither.
    case PlayerParameter_PitchBend:
    case PlayerParameter_TempoBend:
        if (v == 1.0f) {
            setLed(led(d, 17, 32), kLedOff);
            setLed(led(d, 8, 21), kLedOff);
        } else if (v > 1.0f && v < 2.0f) {
            setLed(led(d, 8, 21), kLedOn);
        } else if (v > 0.0f && v < 1.0f) {
            setLed(led(d, 17, 32), kLedOn);
        }
        break;
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        // The play LED is steady only when the deck runs with Studder at 1. Run at 0, or running
        // with Studder at 0, makes it blink.
        state.blinkPlayLed = v != 1.0f || read(deck, PlayerParameter_Studder) != 1.0f;
        if (v == 1.0f)
            state.playLedOn = true;
        state.cueLedOn = false;
        showTransport(d, false);
        break;
    // Going back to the auto cue is a full stop: play and cue go dark and the stop LED lights.
    case PlayerParameter_JumpToAutoCue:
        state.blinkPlayLed = false;
        state.playLedOn = false;
        state.cueLedOn = false;
        showTransport(d, true);
        break;
    case PlayerParameter_Cue:
        state.blinkPlayLed = false;
        state.playLedOn = false;
        state.cueLedOn = true;
        setLed(led(d, 13, 37), kLedOff);
        setLed(led(d, 11, 35), kLedOff);
        setLed(led(d, 12, 36), kLedOn);
        break;
    // These events carry no cue position in their value, so it is read from the deck. A running
    // deck is left out, and its LED waits for a CuePosition event.
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition:
        if (read(deck, PlayerParameter_Run) != 1.0f)
            showHotCue(d, read(deck, PlayerParameter_CuePosition));
        break;
    case PlayerParameter_CuePosition:
        showHotCue(d, v);
        break;
    case PlayerParameter_TimeStretchEnabled:
        setLed(led(d, 102, 108), ledValue(v == 1.0f));
        // The switch changes which parameter the pitch fader drives, the same choice as in
        // speedParameter. That parameter may differ from where the fader stands, so the fader must
        // meet it before it takes over and the speed does not jump.
        startTakeover(d, read(deck, v == 1.0f ? PlayerParameter_Tempo : PlayerParameter_Pitch));
        break;
    case PlayerParameter_QuantizeDisabled:
        // The parameter says quantize is disabled, so the LED is inverted: lit while quantize is
        // on.
        setLed(led(d, 101, 107), ledValue(v != 1.0f));
        break;
    case PlayerParameter_Direction:
        setLed(led(d, 103, 109), ledValue(v != 1.0f));
        break;
    case PlayerParameter_PlayMode:
        showPlayMode(d, int32_t(v));
        break;
    // The sign of the step is kept as the fade direction: -0.5 gives -1, 0 gives 0 and 2 gives 1.
    // The LED stays lit for as long as the step is not zero.
    case PlayerParameter_PitchFadeStep: {
        state.pitchFadeDirection = v == 0.0f ? 0 : (v < 0.0f ? -1 : 1);
        setLed(led(d, 100, 106), ledValue(v != 0.0f));
        const float run = read(deck, PlayerParameter_Run);
        state.blinkPlayLed = run == 0.0f;
        if (run != 0.0f) {
            state.playLedOn = true;
            state.cueLedOn = false;
            showTransport(d, false);
        }
        break;
    }
    case PlayerParameter_SyncToMaster:
        // While synced, pitchFader writes no speed and skips its pickup test, so a pending
        // takeover is dropped.
        if (v == 1.0f)
            state.pickupDirection = 0;
        setLed(led(d, 104, 110), ledValue(v == 1.0f));
        break;
    default:
        break;
    }
}

void ZvInputHardwareHercules::showPlayMode(int32_t d, int32_t mode) { setLed(led(d, 4, 28), ledValue(ZvPlayMode(mode) == ZvPlayMode::Loop)); }

// Uses the host's active cue number with the position the caller passes, and ignores numbers
// outside 1 to 3. A cue counts as set when its position differs from the one an empty cue has on
// this track.
void ZvInputHardwareHercules::showHotCue(int32_t d, float position)
{
    const float active = read(uint32_t(d), PlayerParameter_ActiveCue);
    if (!(active > 0.0f && active < 4.0f))
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto k = int32_t(active);
    const int32_t empty = state.emptyCuePosition.load();
    // An auto cue at 0 ms makes the empty position 8192, the origin. A plain 0 then also means an
    // empty cue, although the two numbers differ.
    const bool set = (position == 0.0f && empty == kPositionOrigin) ? false : int32_t(position) != empty;
    state.hotCueSet[size_t(k - 1)] = set;
    setLed(hotCueLed(d, k), ledValue(set));
}

// Runs on load and on unload. The hot-cue LEDs go dark first, and only cue points found in a
// readable track light them again.
void ZvInputHardwareHercules::trackChanged(int32_t d, ZvObject* object)
{
    if (d < 0 || d >= kDrivenDecks)
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    state.emptyCuePosition = 0;
    // Needs the old trackLoaded value, so it must stay ahead of the assignment below. The
    // transport flags are cleared when a loaded deck becomes empty, not when one track replaces
    // another.
    if (!object && state.trackLoaded.load()) {
        state.playLedOn = false;
        state.cueLedOn = false;
        state.blinkPlayLed = false;
        for (auto& set : state.hotCueSet)
            set = false;
    }
    state.trackLoaded = object != nullptr;
    for (int32_t k = 1; k <= 3; ++k) {
        state.hotCueSet[size_t(k - 1)] = false;
        setLed(hotCueLed(d, k), kLedOff);
    }
    if (!object || !object->isKindOfClass(&ZvReadableTrack::classRecord))
        return;
    // Up to four points are asked for. Index 0 is skipped below, and indexes 1 to 3 are the hot
    // cues.
    const ZvTrackCuePoints points = zvReadTrackCuePoints(static_cast<ZvReadableTrack*>(object), 4);
    // The mixer's rate, or the fallback when it gave none.
    const auto empty = int32_t(std::trunc(points.autoCueMilliseconds / 1000.0 * sampleRate())) + kPositionOrigin;
    // Kept for showHotCue, which compares later cue moves with it. An auto cue at 1000 ms and
    // 44100 frames per second gives 44100 + 8192 = 52292.
    state.emptyCuePosition = empty;
    for (int32_t k = 1; k <= 3 && k < points.count; ++k) {
        const bool set = points.starts[size_t(k)] != empty;
        state.hotCueSet[size_t(k - 1)] = set;
        setLed(hotCueLed(d, k), ledValue(set));
    }
}

// The host may already have tracks loaded or playing when the unit starts, so the state is read
// here and not awaited as events. A loaded deck that is not running shows its cue LED.
void ZvInputHardwareHercules::showInitialState(int32_t d)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    showPlayMode(d, int32_t(read(deck, PlayerParameter_PlayMode)));
    state.trackLoaded = property(deck, PlayerProperty_Track).get() != nullptr;
    if (state.trackLoaded.load()) {
        const bool playing = read(deck, PlayerParameter_Run) == 1.0f;
        state.playLedOn = playing;
        state.cueLedOn = !playing;
        showTransport(d, false);
    }
    setLed(kLedBrowseTracks, kLedOn);
    setLed(kLedBrowseLists, kLedOff);
}

// Sends the LED only. The playLedOn flag is left alone, so a blink does not disturb the state that
// showTransport sends.
void ZvInputHardwareHercules::showPlayLed(int32_t d, bool on) { setLed(led(d, 11, 35), ledValue(on)); }

void ZvInputHardwareHercules::releaseIdleBend(int32_t d, double now)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    // A held bend or search button owns the bend, and releasing it here would cut it off under the
    // finger. Only a bend left by the jog wheel is released when idle.
    if (!state.bendButtonHeld.load() && !state.searchHeld.load() && state.trackLoaded.load())
        releaseIdleJogBend(d, now);
    engageHeldSync(d, now);
}

void ZvInputHardwareHercules::showBpmMatch(int32_t d, bool matches)
{
    // Deck 2 keeps its flag but has no LED.
    if (d < kDrivenDecks)
        setLed(led(d, 7, 31), ledValue(matches));
}

// Second half of letting go of a scratch. setScratch has only withdrawn the request, and the host
// still scratches because of the inertia, so every pass checks whether the scratch can end.
void ZvInputHardwareHercules::releaseScratch()
{
    for (int32_t d = 0; d < kDrivenDecks; ++d) {
        Threads::ZvThread::yield();
        ZvHerculesDeckState& state = decks_[size_t(d)];
        if (!state.trackLoaded.load() || state.scratchRequested.load() || readScratch(d) != 1.0f)
            continue;
        const ScratchEnd end = endReleasedScratch(d);
        // A kept scratch goes on, with its LED lit, and is looked at again on a later pass.
        if (end == ScratchEnd::kept)
            continue;
        setLed(kLedScratch, kLedOff);
        // The wheel goes back to bending the speed, since jog checks this flag before it tries to
        // scratch.
        if (end == ScratchEnd::endedAtPitch)
            state.jogBendMode = true;
    }
}

} // namespace Zelvora::Hercules
