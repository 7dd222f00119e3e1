/*
 * Turns the controller's MIDI messages into writes on the players, the mixer and the library.
 * handleShortMessage filters the channel, dispatchControl tells notes from control changes, and
 * button and knob map each number to a deck and an action. The handlers share the atomic deck
 * states with the unit thread, which mirrors the decks back to the LEDs; a handler that wants an
 * LED changed posts it there. initWithPorts sets the jog scale before it starts the unit.
 */
#include "plugins/ion/ZvInputHardwareIon.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <cmath>

namespace Zelvora::Ion {

namespace {

constexpr float kBendButtonStep = 0.002f;
constexpr float kStudderStepPerTick = 50.0f;

// Jog wheels and the browse knob: 0-63 up, 64-127 down from -64.
int32_t relativeValue(uint8_t d) { return d <= 63 ? int32_t(d) : int32_t(d) - 128; }

// +100 at 0 down to -100 at 127; 64 gives -1.
int32_t knobCurve(uint8_t d)
{
    const double r = double(d) / 127.0;
    // The floor rounds towards -100, so the middle is uneven: 63 gives 0.79 and becomes 0, while
    // 64 gives -0.79 and becomes -1.
    return int32_t(std::floor(((1.0 - r) * 2.0 - 1.0) * 100.0));
}

} // namespace

ZvObjectPtr<ZvInputHardwareIon> ZvInputHardwareIon::unitWithPorts(const ZvDictionary* source,
                                                                   const ZvDictionary* destination, ZvInputHost* host)
{
    auto unit = ZvObjectPtr<ZvInputHardwareIon>::adopt(new ZvInputHardwareIon);
    if (!unit->initWithPorts(source, destination, host))
        return {};
    return unit;
}

bool ZvInputHardwareIon::initWithPorts(const ZvDictionary* source, const ZvDictionary* destination, ZvInputHost* host)
{
    if (!host)
        return false;
    float rate = 0.0f;
    uint32_t offset = 0;
    AudioUnit::ZvAudioUnit* mixer = host->graph() ? host->graph()->controller(kMixerElement) : nullptr;
    // The fallback rate serves when there is no graph or mixer, when the read fails and when the
    // rate is not positive, so jogFactor is never zero or negative through the rate.
    if (!mixer || !mixer->getScheduledParameter(MixerParameter_SampleRate, 0, 0, &rate, &offset) || rate <= 0.0f)
        rate = kZvFallbackSampleRate;
    // Set before startUnit, so the factor is in place when the first jog message arrives. Only
    // decks 0 and 1 have a wheel; the third state keeps its default.
    for (int32_t d = 0; d < 2; ++d)
        decks_[size_t(d)].jogFactor = double(rate) / (kIonJogResolution * kZvJogK);
    return startUnit(source, destination, host);
}

void ZvInputHardwareIon::handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2)
{
    // Only MIDI channel 1 is the controller's.
    if ((status & 0x0F) != 0)
        return;
    dispatchControl(timeStamp, uint8_t(status & 0xF0), data1, data2);
}

void ZvInputHardwareIon::dispatchControl(double, uint8_t kind, uint8_t data1, uint8_t data2)
{
    switch (kind) {
    case 0x80:
        // A note-off is a release whatever its velocity.
        button(data1, false);
        break;
    case 0x90:
        // A note-on with velocity 0 counts as a release, as MIDI allows.
        button(data1, data2 != 0);
        break;
    case 0xB0:
        knob(data1, data2);
        break;
    default:
        break;
    }
}

void ZvInputHardwareIon::button(uint8_t note, bool pressed)
{
    switch (note) {
    case 51:
    case 60: {
        const int32_t d = note == 51 ? 0 : 1;
        // Negating the value read turns 1 into -1 and back, so each press flips the direction.
        if (pressed && decks_[size_t(d)].trackLoaded.load())
            writeAtRead(uint32_t(d), PlayerParameter_Direction, -read(uint32_t(d), PlayerParameter_Direction));
        break;
    }
    case 52:
    case 75: {
        const int32_t d = note == 75 ? 0 : 1;
        // A running deck keeps its track; the load is posted only while Run is not 1.
        if (pressed && read(uint32_t(d), PlayerParameter_Run) != 1.0f)
            postLoadSelectedTrack(d);
        break;
    }
    case 59:
    case 66:
        cue(note == 59 ? 0 : 1, pressed);
        break;
    case 64:
    case 71:
        sync(note == 64 ? 0 : 1, pressed);
        break;
    case 67:
    case 68:
        bendButton(0, note == 68 ? 1 : -1, pressed);
        break;
    case 69:
    case 70:
        bendButton(1, note == 70 ? 1 : -1, pressed);
        break;
    case 72:
        // Scratch mode lasts only while the button is held, and the one button serves both decks.
        decks_[0].scratchMode = pressed;
        decks_[1].scratchMode = pressed;
        postLed(kLedScratch, pressed ? kLedOn : kLedOff);
        break;
    case 74:
    case 76:
        play(note == 74 ? 0 : 1, pressed);
        break;
    case 77:
    case 78:
        setJogTouch(note == 77 ? 0 : 1, pressed);
        break;
    case 79:
        // Flips on the press only, so the choice outlasts the button. Controller 26 reads it to
        // step through playlists or tracks.
        if (pressed)
            playlistBrowse_ = !playlistBrowse_.load();
        break;
    default:
        break;
    }
}

void ZvInputHardwareIon::knob(uint8_t controller, uint8_t d)
{
    const int32_t curve = knobCurve(d);
    switch (controller) {
    case 8:
    case 9: {
        // The curve falls as the knob rises, so 0 (curve 100) gives -51, 63 (curve 0) gives -25.5
        // and 127 (curve -100) gives 0.
        float gain = float((1.0 - curve * 0.01) * 0.5 * 51.0 - 51.0);
        // The bottom of the knob drops to -90 instead of stopping at -51. The exact comparison
        // holds because curve 100 yields exactly -51.
        if (gain == -51.0f)
            gain = -90.0f;
        writeNow(kMixerElement, MixerParameter_InputVolume, gain, 1, controller - 8u);
        break;
    }
    case 10:
        writeNow(kMixerElement, MixerParameter_Crossfade, float(curve));
        break;
    case 16:
    case 17:
        equaliser(controller - 16, controller, curve);
        break;
    case 20:
    case 21:
        equaliser(controller - 20, controller, curve);
        break;
    case 23:
        writeNow(kMixerElement, MixerParameter_CrossFadePoint, float(std::floor(double(d) / 127.0 * 100.0)));
        break;
    case 24:
    case 25:
        // The wheels are numbered the other way round from the knobs: 25 is deck 0 and 24 is deck
        // 1.
        jog(controller == 25 ? 0 : 1, relativeValue(d));
        break;
    case 26:
        writeNow(kLibraryElement, playlistBrowse_.load() ? LibraryParameter_PlayListStep : LibraryParameter_TrackStep,
                 float(relativeValue(d)));
        break;
    default:
        break;
    }
}

void ZvInputHardwareIon::equaliser(int32_t deck, uint8_t controller, int32_t curve)
{
    // Runs from -16 at curve 100 to +16 at curve -100, with 0 at curve 0, which is data value 63.
    const float gain = float((1.0 - curve * 0.01) * 0.5 * 32.0 - 16.0);
    const float type = read(uint32_t(deck), PlayerParameter_FilterType);
    // Under filter type 7 the two knob pairs drive separate amplitudes: 16 and 17 the high one, 20
    // and 21 the plain one. Under other types both pairs write the plain one.
    const bool high = type == 7.0f && (controller == 16 || controller == 17);
    writeNow(uint32_t(deck), high ? PlayerParameter_FilterAmplitudeHigh : PlayerParameter_FilterAmplitude, gain, 0,
             uint32_t(int32_t(type)));
}

void ZvInputHardwareIon::cue(int32_t d, bool pressed)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    if (!state.trackLoaded.load())
        return;
    state.cueHeld = pressed;
    if (pressed) {
        clearAutoPlay();
        // A running pitch fade is stopped before the cue acts. The direction is cleared here as
        // well, without waiting for the PitchFadeStep event that also sets it.
        if (state.pitchFadeDirection.load() != 0) {
            writeNow(uint32_t(d), PlayerParameter_PitchFadeStep, 0.0f);
            state.pitchFadeDirection = 0;
        }
    }
    cueButton(d, pressed);
}

void ZvInputHardwareIon::play(int32_t d, bool pressed)
{
    if (decks_[size_t(d)].trackLoaded.load())
        playButton(d, pressed, false);
}

void ZvInputHardwareIon::sync(int32_t d, bool pressed)
{
    // Only the switch-off is shown from here. The LED is lit by tickBendAndSync, once a held sync
    // engages.
    if (syncButton(d, pressed, false, true) == SyncAction::switchedOff)
        postLed(kLedSync[size_t(d)], kLedOff);
}

void ZvInputHardwareIon::bendButton(int32_t d, int32_t direction, bool pressed)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    (direction > 0 ? state.bendUpHeld : state.bendDownHeld) = pressed;
    const bool timeStretch = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f;
    const uint32_t speed = timeStretch ? PlayerParameter_Tempo : PlayerParameter_Pitch;
    if (pressed) {
        // Holding both buttons resets the speed to 1.0. The two releases then cancel out: up adds
        // 0.002 and down takes it away again.
        if (state.bendUpHeld.load() && state.bendDownHeld.load())
            writeNow(deck, speed, 1.0f);
        return;
    }
    const float value = read(deck, speed);
    // The step is taken on release, not on press: releasing up at 1.0 gives 1.002, releasing down
    // gives 0.998.
    writeAtRead(deck, speed, float(value + float(direction) * kBendButtonStep));
}

// Also called on the unit thread, where a cue event passes false to act as if the hand had left
// the wheel.
void ZvInputHardwareIon::setJogTouch(int32_t d, bool touched)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    // Stored even without a track, because checkScratchEnd reads it to tell whether the wheel is
    // still held.
    state.jogTouched = touched;
    if (!state.trackLoaded.load())
        return;
    const bool on = readScratch(d) == 1.0f;
    // Nothing to change when the scratch already matches the touch, so repeated messages do not
    // write it again.
    if (on == touched)
        return;
    if (!touched) {
        // With inertia the scratch runs on; the unit thread ends it.
        if (read(deck, PlayerParameter_ScratchInertia) == 0.0f) {
            readScratch(d);
            writeScratch(d, 0.0f, true);
        }
        return;
    }
    // Touch starts a scratch only in scratch mode, on a running deck with Studder at 1. Pitch must
    // not be 0, since jog multiplies the scratch distance by it.
    if (state.scratchMode.load() && read(deck, PlayerParameter_Run) == 1.0f
        && read(deck, PlayerParameter_Studder) == 1.0f && read(deck, PlayerParameter_Pitch) != 0.0f) {
        readScratch(d);
        writeScratch(d, 1.0f, true);
    }
}

void ZvInputHardwareIon::jog(int32_t d, int32_t v)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    state.jogDirection = v >= 0 ? 1 : -1;
    // Without a track the wheel browses the library instead.
    if (!state.trackLoaded.load()) {
        stepLibrary(d, v);
        return;
    }
    if (state.blinkPlayLed.load() && read(deck, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
        writeAtRead(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    const float run = read(deck, PlayerParameter_Run);
    // Turning the wheel of a stopped deck starts it in single steps, unless auto play is on or a
    // cue is active. Studder goes to 0 before Run goes to 1, so the deck is already stepping when
    // it starts.
    if (run == 0.0f) {
        if (read(kLibraryElement, LibraryParameter_AutoPlay) == 1.0f)
            return;
        if (!isCueActive(d)) {
            postLed(kLedReverse[size_t(d)], kLedOff);
            read(deck, PlayerParameter_Studder);
            writeAtRead(deck, PlayerParameter_Studder, 0.0f);
            writeAtRead(deck, PlayerParameter_Run, 1.0f);
        }
    }
    // Read afresh, because the branch above may just have set it to 0. In this state each tick
    // moves 50, so three ticks forward write 150.
    if (read(deck, PlayerParameter_Studder) != 1.0f) {
        writeAtRead(deck, PlayerParameter_StudderStep, float(v) * kStudderStepPerTick);
        return;
    }
    // Outside scratch mode the wheel bends a running deck and browses the library on a stopped
    // one. The bend is let go later by tickBendAndSync, when the wheel falls idle.
    if (!state.scratchMode.load()) {
        if (read(deck, PlayerParameter_Run) == 0.0f) {
            stepLibrary(d, v);
            return;
        }
        jogBend(d, ZvIonDeckState::bendStrength, v);
        return;
    }
    if (readScratch(d) == 1.0f) {
        const float pitch = read(deck, PlayerParameter_Pitch);
        // The distance follows the sample rate and pitch: at 48000 and pitch 1 a tick is 48000 /
        // 600 = 80, divided by kZvJogK. Backward ticks make it negative.
        writeAtRead(deck, PlayerParameter_AddToScratchPos,
                    float(ZvIonDeckState::scratchGain * v * state.jogFactor.load() * pitch));
    } else if (run == 0.0f) {
        stepLibrary(d, v);
    }
}

// The array order, note then value, must match what setLedPosted unpacks on the unit thread.
void ZvInputHardwareIon::postLed(int32_t note, int32_t value) { postToUnit(&setLedPosted, numbers({note, value}).get()); }

} // namespace Zelvora::Ion
