// The Ion unit's thread side: LEDs, the host's deck events, track reads and the timed work.
#include "plugins/ion/ZvInputHardwareIon.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <cmath>

namespace Zelvora::Ion {

using namespace AudioUnit;

namespace {

// Decks with controls and LEDs. The LED tables hold two entries, while followsDeck also admits
// deck 2, so code that indexes them must stop at this count.
constexpr int32_t kDrivenDecks = 2;

int32_t ledValue(bool on) { return on ? kLedOn : kLedOff; }

} // namespace

void ZvInputHardwareIon::setLed(int32_t note, int32_t value)
{
    // With no open output the call does nothing, so the deck states may change without the LEDs
    // following.
    if (!outputOpen())
        return;
    // Note 0 is no LED of its own: it sends the value to each note in kEveryLed. Yielding after
    // each message gives other threads a turn during the run.
    if (note != kLedAll) {
        sendShort(0x90, note, value);
        Threads::ZvThread::yield();
        Threads::ZvThread::yield();
        return;
    }
    for (int32_t each : kEveryLed) {
        sendShort(0x90, each, value);
        Threads::ZvThread::yield();
    }
    Threads::ZvThread::yield();
}

int32_t ZvInputHardwareIon::setLedPosted(ZvObject* arguments, ZvObject* unit)
{
    // Index 0 is the note and index 1 the value, as postLed packs them.
    static_cast<ZvInputHardwareIon*>(unit)->setLed(intAt(arguments, 0), intAt(arguments, 1));
    return 0;
}

// Parameters and properties need separate event types. A parameter that parameterChanged handles
// must be listed here too, or its case is not reached through this listener.
void ZvInputHardwareIon::registerEvents(ZvAudioUnitEventListener* listener)
{
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        ZvAudioUnit* deck = controller(d);
        for (uint32_t id : {uint32_t(PlayerProperty_NotifyToInputPlugins_LoadReady), uint32_t(PlayerProperty_Track)}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
        for (uint32_t id : {PlayerParameter_Run, PlayerParameter_Cue, PlayerParameter_JumpToAutoCue,
                            PlayerParameter_BeatSyncedRun, PlayerParameter_Direction, PlayerParameter_PitchFadeStep}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
    }
}

void ZvInputHardwareIon::unitDidStart()
{
    // Dark once for both decks: a second switch-off would hide deck 0's play and cue LEDs.
    setLed(kLedAll, kLedOff);
    for (int32_t d = 0; d < kDrivenDecks; ++d)
        initDeckLeds(d);
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        // With inertia at 1, letting go of the wheel leaves the scratch running, and
        // checkScratchEnd finishes it. Filter type 7 is the one under which equaliser tells the
        // high knobs from the others.
        writeNow(d, PlayerParameter_ScratchInertia, 1.0f);
        writeNow(d, PlayerParameter_FilterType, 7.0f);
    }
}

void ZvInputHardwareIon::showPlayAndCue(int32_t d)
{
    const ZvIonDeckState& state = decks_[size_t(d)];
    setLed(kLedPlay[size_t(d)], ledValue(state.playLedOn.load()));
    setLed(kLedCue[size_t(d)], ledValue(state.cueLedOn.load()));
}

void ZvInputHardwareIon::parameterChanged(int32_t d, const ZvAudioUnitEvent& event)
{
    // Deck 2 passes followsDeck but has no LEDs here, and its number would run past the LED
    // tables.
    if (d != 0 && d != 1)
        return;
    ZvIonDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    const float v = event.value;
    switch (event.id) {
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        if (v == 1.0f) {
            // The play LED blinks while the deck runs in steps and stays lit in normal play.
            state.blinkPlayLed = read(deck, PlayerParameter_Studder) != 1.0f;
            state.playLedOn = true;
        } else {
            // A stop only asks for blinking; playLedOn keeps its last value until another event
            // changes it.
            state.blinkPlayLed = true;
        }
        state.cueLedOn = false;
        showPlayAndCue(d);
        break;
    case PlayerParameter_Cue:
        state.blinkPlayLed = false;
        // Acts as if the wheel were released, so a scratch still running can end although the hand
        // may rest on the wheel.
        if (v == 1.0f)
            setJogTouch(d, false);
        state.playLedOn = false;
        state.cueLedOn = true;
        showPlayAndCue(d);
        break;
    case PlayerParameter_JumpToAutoCue:
        state.blinkPlayLed = false;
        if (v == 1.0f)
            setJogTouch(d, false);
        state.playLedOn = false;
        state.cueLedOn = false;
        showPlayAndCue(d);
        break;
    case PlayerParameter_PitchFadeStep: {
        // Keeps only the sign: -0.5 becomes -1, 0 stays 0 and 0.5 becomes 1. The cue handler tests
        // it to see whether a fade needs stopping.
        state.pitchFadeDirection = v == 0.0f ? 0 : (v < 0.0f ? -1 : 1);
        const float run = read(deck, PlayerParameter_Run);
        state.blinkPlayLed = run == 0.0f;
        if (run != 0.0f) {
            state.playLedOn = true;
            state.cueLedOn = false;
            showPlayAndCue(d);
        }
        break;
    }
    case PlayerParameter_Direction:
        // Lit for any direction other than 1, so reverse play shows as on.
        setLed(kLedReverse[size_t(d)], v == 1.0f ? kLedOff : kLedOn);
        break;
    default:
        break;
    }
}

void ZvInputHardwareIon::trackChanged(int32_t d, ZvObject* track)
{
    if (d < 0 || d >= kIonDecks)
        return;
    ZvIonDeckState& state = decks_[size_t(d)];
    // Only the loss of a loaded track resets the LED flags, and it must be tested before
    // trackLoaded is overwritten below. No LED message is sent here.
    if (!track && state.trackLoaded.load()) {
        state.cueLedOn = false;
        state.playLedOn = false;
        state.blinkPlayLed = false;
    }
    state.trackLoaded = track != nullptr;
}

void ZvInputHardwareIon::initDeckLeds(int32_t d)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    state.trackLoaded = property(uint32_t(d), PlayerProperty_Track).get() != nullptr;
    if (!state.trackLoaded.load())
        return;
    // A loaded deck starts with exactly one of the two lit: play if it runs, cue if it stands. An
    // empty deck stays dark from the switch-off in unitDidStart.
    state.playLedOn = read(uint32_t(d), PlayerParameter_Run) == 1.0f;
    state.cueLedOn = !state.playLedOn.load();
    showPlayAndCue(d);
}

void ZvInputHardwareIon::showPlayLed(int32_t d, bool on) { setLed(kLedPlay[size_t(d)], ledValue(on)); }

void ZvInputHardwareIon::tickBendAndSync(int32_t d, double now)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    // The idle bend needs a track, but a held sync is checked without one.
    if (state.trackLoaded.load())
        releaseIdleJogBend(d, now);
    if (engageHeldSync(d, now))
        postLed(kLedSync[size_t(d)], kLedOn);
}

void ZvInputHardwareIon::showBpmMatch(int32_t d, bool matches)
{
    // Deck 2 has no sync LED, so its matches are ignored.
    if (d < kDrivenDecks)
        setLed(kLedSync[size_t(d)], ledValue(matches));
}

void ZvInputHardwareIon::checkScratchEnd()
{
    for (int32_t d = 0; d < kDrivenDecks; ++d) {
        Threads::ZvThread::yield();
        const ZvIonDeckState& state = decks_[size_t(d)];
        // Ends a scratch that outlived the touch through inertia. While the wheel is held
        // jogTouched is true and the scratch is left alone.
        if (state.trackLoaded.load() && !state.jogTouched.load() && readScratch(d) == 1.0f)
            endReleasedScratch(d);
    }
}

} // namespace Zelvora::Ion
