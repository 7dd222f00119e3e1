// The Hercules unit's mixer section, its two encoders (filter bands, key, loops) and the library
// buttons.
#include "plugins/hercules/ZvInputHardwareHercules.h"

#include "contract/ZvLoopLength.h"
#include "contract/ZvPlayerIds.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Hercules {

namespace {

// Bounds for the centre frequency index that the first encoder moves by one per step.
constexpr float kFilterIndexLow = 1.0f;
constexpr float kFilterIndexHigh = 119.0f;
constexpr float kBandWidthStep = 0.2f;
constexpr float kBandWidthLow = 0.1f;
constexpr float kBandWidthHigh = 10.0f;
constexpr float kKeyStep = 0.15f;
constexpr float kLoopMoveBeats = 0.5f;
// Output elements of the mixer, used as the last argument of the OutputVolume writes.
constexpr uint32_t kMasterBus = 0;
constexpr uint32_t kHeadphoneBus = 4;

// +100 at 0, 0 at 63, -1 at 64, -100 at 127.
double centred(uint8_t v) { return std::floor(100.0 * (1.0 - 2.0 * v / 127.0)); }
// 0 at 0 up to 1 at 127.
double unitValue(uint8_t v) { return (1.0 - centred(v) * 0.01) * 0.5; }

// Silence at the bottom of a volume fader.
float volume(uint8_t v)
{
    // The fader covers -51 to 0 dB: 127 gives 0 and 64 gives about -25.2. Only 0 yields exactly
    // -51, which becomes -90; position 1 already gives about -50.5.
    const float decibels = float(51.0 * unitValue(v) - 51.0);
    return decibels == -51.0f ? -90.0f : decibels;
}

// The loop functions of both encoders need a loop that is really playing: Loop or PlayToPoint
// mode, Run at 1 and Studder at 1.
bool loopPlaying(float playMode, float run, float studder)
{
    return (playMode == playModeValue(ZvPlayMode::Loop) || playMode == playModeValue(ZvPlayMode::PlayToPoint)) && run == 1.0f && studder == 1.0f;
}

} // namespace

void ZvInputHardwareHercules::mixerControl(int32_t control, uint8_t v)
{
    switch (control) {
    case 50:
    case 60:
        writeNow(kMixerElement, MixerParameter_InputVolume, volume(v), 1, control == 50 ? 0 : 1);
        break;
    case 56:
        writeNow(kMixerElement, MixerParameter_OutputVolume, volume(v), 1, kMasterBus);
        break;
    case 71:
        writeNow(kMixerElement, MixerParameter_OutputVolume, volume(v), 1, kHeadphoneBus);
        break;
    case 51:
    case 61:
        // Gain runs from -10 at 0 through 0 at 63 to 10 at 127.
        writeNow(kMixerElement, MixerParameter_InputPostFaderVolume, float(centred(v) * -0.1), 1,
                 control == 51 ? 0 : 1);
        break;
    case 55:
        // Rounded down to a whole percent, so 64 gives 50 and 127 gives 100.
        writeNow(kMixerElement, MixerParameter_CrossFadePoint, float(std::floor(100.0 * v / 127.0)));
        break;
    case 57:
        // Negated so that the left end is -100 and the right end 100; 63 is the centre and 64
        // gives 1.
        writeNow(kMixerElement, MixerParameter_Crossfade, float(-centred(v)));
        break;
    case 58:
        writeNow(kMixerElement, MixerParameter_CuePgmCrossfade, float(-centred(v)));
        break;
    default:
        break;
    }
}

// The three knobs share one scale of -16 to 16, with 63 at 0. Control 52 is high, 53 is mid and
// any other number falls to the low band, so the caller must pass equaliser controls only.
void ZvInputHardwareHercules::equaliser(int32_t d, int32_t control, uint8_t v)
{
    const auto deck = uint32_t(d);
    // The filter type's number doubles as the element that holds that filter's settings, so it is
    // read anew for each write.
    const auto element = uint32_t(int32_t(read(deck, PlayerParameter_FilterType)));
    const uint32_t id = control == 52   ? PlayerParameter_FilterAmplitudeHigh
                        : control == 53 ? PlayerParameter_FilterAmplitudeMid
                                        : PlayerParameter_FilterAmplitude;
    writeNow(deck, id, float(32.0 * unitValue(v) - 16.0), 0, element);
}

// The button held on a deck decides what the encoder does: a band button moves that band's
// frequency, the key button the transposition, and the modifier the loop length. With nothing held
// the turn is ignored, and deck 0 wins when both decks have something held.
void ZvInputHardwareHercules::firstEncoder(int32_t direction)
{
    int32_t d = -1;
    for (int32_t candidate = 0; candidate < 2 && d < 0; ++candidate) {
        const ZvHerculesDeckState& state = decks_[size_t(candidate)];
        if (state.modifierActive() || state.keyHeld.load() || state.highBandHeld.load() || state.midBandHeld.load()
            || state.lowBandHeld.load())
            d = candidate;
    }
    if (d < 0)
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    if (state.midBandHeld.load() || state.highBandHeld.load() || state.lowBandHeld.load()) {
        const uint32_t id = state.midBandHeld.load()    ? PlayerParameter_FilterFreqIdxMid
                            : state.highBandHeld.load() ? PlayerParameter_FilterFreqIdxHigh
                                                        : PlayerParameter_FilterFreqIdx;
        const auto element = uint32_t(int32_t(read(deck, PlayerParameter_FilterType)));
        const float index = std::clamp(read(deck, id, 0, element) + float(direction), kFilterIndexLow, kFilterIndexHigh);
        writeNow(deck, id, index, 0, element);
        return;
    }
    if (state.keyHeld.load()) {
        // Without time stretch the key is left alone, and the turn does not fall through to the
        // loop length.
        if (read(deck, PlayerParameter_TimeStretchEnabled) == 0.0f)
            return;
        float key = read(deck, PlayerParameter_Transpose) + float(direction) * kKeyStep;
        // Anything less than one step from 0 snaps to 0, so the original key can be found again:
        // 0.2 turned down gives 0.05 and becomes 0. A full step of 0.15 passes, so the key can
        // leave 0.
        if (key > -kKeyStep && key < kKeyStep)
            key = 0.0f;
        writeAtRead(deck, PlayerParameter_Transpose, key);
        return;
    }
    if (!loopPlaying(read(deck, PlayerParameter_PlayMode), read(deck, PlayerParameter_Run),
                     read(deck, PlayerParameter_Studder)))
        return;
    // Turning left halves the loop and turning right doubles it: 4 becomes 2 or 8. A length that
    // does not fit is not written.
    const float length = read(deck, PlayerParameter_CueLength) * (direction < 0 ? 0.5f : 2.0f);
    if (zvLoopLengthFits(length))
        writeAtRead(deck, PlayerParameter_CueLength, length);
    state.modifierUsed = true;
}

// Like the first encoder, but the mid band button sets the band width and the modifier moves the
// playing loop. The high, low and key buttons do not select a deck here.
void ZvInputHardwareHercules::secondEncoder(int32_t direction)
{
    int32_t d = -1;
    for (int32_t candidate = 0; candidate < 2 && d < 0; ++candidate) {
        const ZvHerculesDeckState& state = decks_[size_t(candidate)];
        if (state.modifierActive() || state.midBandHeld.load())
            d = candidate;
    }
    if (d < 0)
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    if (state.midBandHeld.load()) {
        const auto element = uint32_t(int32_t(read(deck, PlayerParameter_FilterType)));
        // The limits hold at both ends: 0.2 turned down would be 0 and stays at 0.1, and the next
        // step up gives 0.3.
        const float width = std::clamp(read(deck, PlayerParameter_FilterBandWidth, 0, element)
                                           + float(direction) * kBandWidthStep,
                                       kBandWidthLow, kBandWidthHigh);
        writeNow(deck, PlayerParameter_FilterBandWidth, width, 0, element);
        return;
    }
    if (!loopPlaying(read(deck, PlayerParameter_PlayMode), read(deck, PlayerParameter_Run),
                     read(deck, PlayerParameter_Studder)))
        return;
    read(deck, PlayerParameter_MoveCueWithBeats);
    // The value is a relative move of half a beat in the turn's direction, so it does not build on
    // the value just read.
    writeAtRead(deck, PlayerParameter_MoveCueWithBeats, float(direction) * kLoopMoveBeats);
    state.modifierUsed = true;
}

// The up and down buttons step through playlists or tracks, depending on playlistBrowse_, which
// the other two buttons set.
void ZvInputHardwareHercules::libraryButton(int32_t control)
{
    switch (control) {
    case 42:
    case 43:
        writeNow(kLibraryElement, playlistBrowse_.load() ? LibraryParameter_PlayListStep : LibraryParameter_TrackStep,
                 control == 42 ? -1.0f : 1.0f);
        return;
    case 44:
        // The first press moves the browsing to the playlists. A press when already there opens or
        // closes the group and leaves the LEDs as they are.
        if (playlistBrowse_.load()) {
            writeNow(kLibraryElement, LibraryParameter_PlayListExpandCollapseGroup, 1.0f);
            return;
        }
        playlistBrowse_ = true;
        break;
    case 45:
        playlistBrowse_ = false;
        break;
    default:
        return;
    }
    const bool lists = playlistBrowse_.load();
    // Posted because this runs on the input thread, and MIDI sends leave from the unit thread.
    // Exactly one of the two LEDs is lit.
    postLed(kLedBrowseTracks, lists ? kLedOff : kLedOn);
    postLed(kLedBrowseLists, lists ? kLedOn : kLedOff);
}

} // namespace Zelvora::Hercules
