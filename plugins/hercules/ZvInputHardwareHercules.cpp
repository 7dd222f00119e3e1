/*
 * Turns the controller's MIDI control changes into player and mixer parameter writes for two
 * decks. handleShortMessage filters by channel, and dispatchControl takes the shared controls
 * first and maps the rest to a deck and that control's deck-0 number, so one switch in deckButton
 * serves both decks. The handlers read a parameter, decide, write, and keep held buttons and
 * running fades in decks_. LED changes, outgoing messages and the brake are posted to the unit
 * instead of being done in the handler. initWithPorts comes first, as it sets the channel the
 * filter compares with.
 */
#include "plugins/hercules/ZvInputHardwareHercules.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <optional>
#include <utility>

namespace Zelvora::Hercules {

namespace {

constexpr int32_t kFirstControl = 1;
constexpr int32_t kLastControl = 116;

int32_t intEntry(const ZvDictionary* description, const char16_t* key)
{
    // A missing key or a value that is no number gives 0, so the callers end up with channel 0 or
    // deck 0.
    ZvObject* value = description->objectForKey(ZvString::stringWithWideChars(key).get());
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value)->intValue() : 0;
}

// Deck and the deck-0 number of a deck control; nullopt for the shared controls.
std::optional<std::pair<int32_t, int32_t>> deckControl(int32_t c)
{
    if (c >= 1 && c <= 20)
        return std::pair{0, c};
    // These do not follow the offsets of the ranges below and must be matched before them: 32 is
    // control 17, while the range from 25 to 40 would make it 8.
    switch (c) {
    case 21: return std::pair{1, 8};
    case 22: return std::pair{1, 18};
    case 23: return std::pair{1, 19};
    case 24: return std::pair{1, 20};
    case 32: return std::pair{1, 17};
    case 47: return std::pair{0, 47};
    case 48: return std::pair{1, 47};
    case 115: return std::pair{0, 115};
    case 116: return std::pair{1, 115};
    default: break;
    }
    // Deck 1's numbers lie 24 above deck 0's here: 33 becomes 9 and 40 becomes 16.
    if (c >= 25 && c <= 40)
        return std::pair{1, c - 24};
    // Of this range and the next, only 49 and 59 get here from dispatchControl, and both come out
    // as 49, the pitch fader; the others have gone to the mixer or the equaliser by then.
    if (c >= 49 && c <= 54)
        return std::pair{0, c};
    if (c >= 59 && c <= 64)
        return std::pair{1, c - 10};
    if (c >= 100 && c <= 105)
        return std::pair{0, c};
    if (c >= 106 && c <= 111)
        return std::pair{1, c - 6};
    return std::nullopt;
}

} // namespace

ZvObjectPtr<ZvInputHardwareHercules> ZvInputHardwareHercules::unitWithPorts(const ZvDictionary* source,
                                                                             const ZvDictionary* destination,
                                                                             ZvInputHost* host)
{
    // adopt takes over the reference from new, so a unit whose init fails is released on return.
    auto unit = ZvObjectPtr<ZvInputHardwareHercules>::adopt(new ZvInputHardwareHercules);
    if (!unit->initWithPorts(source, destination, host))
        return {};
    return unit;
}

bool ZvInputHardwareHercules::initWithPorts(const ZvDictionary* source, const ZvDictionary* destination,
                                            ZvInputHost* host)
{
    if (!source || !host)
        return false;
    // Cut to four bits, the range of the channel in a status byte that handleShortMessage compares
    // it with.
    midiChannel_ = intEntry(source, kMidiChannelKey) & 0x0F;
    firstDeck_ = intEntry(source, kStartChannelKey);
    float rate = 0.0f;
    uint32_t offset = 0;
    AudioUnit::ZvAudioUnit* mixer = host->graph() ? host->graph()->controller(kMixerElement) : nullptr;
    // The reciprocal is written only for a rate that was read and is not zero, which keeps the
    // division defined; otherwise it is left as it was.
    if (mixer && mixer->getScheduledParameter(MixerParameter_SampleRate, 0, 0, &rate, &offset) && rate != 0.0f)
        sampleRateReciprocal_ = 1.0f / rate;
    // The jog and library steps follow the fallback rate when the mixer gives none.
    const double jogRate = rate > 0.0f ? double(rate) : double(kZvFallbackSampleRate);
    // Done ahead of startUnit, so a started unit has its channel, first deck and jog factors in
    // place.
    for (int32_t d = 0; d < 2; ++d)
        decks_[size_t(d)].jogFactor = jogRate / (kHerculesJogResolution * kZvJogK);
    return startUnit(source, destination, host);
}

double ZvInputHardwareHercules::sampleRate() const
{
    // Turns the reciprocal back into a rate; zero or less means that no rate was had from the
    // mixer.
    return sampleRateReciprocal_ > 0.0f ? 1.0 / double(sampleRateReciprocal_) : double(kZvFallbackSampleRate);
}

int32_t ZvInputHardwareHercules::pitchRangePercent(int32_t index)
{
    static constexpr int32_t kPercents[] = {4, 8, 10, 16, 24, 50, 100};
    // Index 2, the deck state's pitchRangeIndex, gives 10 percent; an index outside the table
    // gives 0.
    return index >= 0 && index < int32_t(std::size(kPercents)) ? kPercents[index] : 0;
}

void ZvInputHardwareHercules::handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2)
{
    if ((status & 0x0F) != midiChannel_)
        return;
    dispatchControl(timeStamp, uint8_t(status & 0xF0), data1, data2);
}

void ZvInputHardwareHercules::dispatchControl(double, uint8_t status, uint8_t data1, uint8_t data2)
{
    // Notes end here, since 0x90 masked with 0xB0 stays 0x90, and so do control numbers outside 1
    // to 116.
    if ((status & 0xB0) != 0xB0 || data1 < kFirstControl || data1 > kLastControl)
        return;
    const int32_t c = data1;
    const bool pressed = data2 != 0;
    // For the jog and the encoders 127 is one step back, as -1 is in seven bits. Any other value
    // is one step forward, so 1 and 5 move equally far.
    const int32_t direction = data2 == 127 ? -1 : 1;
    if (c == 41) {
        scratchButton(pressed);
        return;
    }
    if (c >= 42 && c <= 45) {
        // The press acts; the release is taken here too, so it goes no further.
        if (pressed)
            libraryButton(c);
        return;
    }
    // 50, 51, 60 and 61 also lie in ranges that deckControl maps, so this test has to stay ahead
    // of it.
    if ((c >= 55 && c <= 58) || c == 71 || c == 50 || c == 60 || c == 51 || c == 61) {
        mixerControl(c, data2);
        return;
    }
    if (c >= 52 && c <= 54) {
        equaliser(0, c, data2);
        return;
    }
    if (c >= 62 && c <= 64) {
        // Both decks reach the equaliser with deck 0's numbers: 62 becomes 52.
        equaliser(1, c - 10, data2);
        return;
    }
    if (c == 65 || c == 67 || c == 69) {
        firstEncoder(direction);
        return;
    }
    if (c == 66 || c == 68 || c == 70) {
        secondEncoder(direction);
        return;
    }
    // A number without a mapping, such as 46 or 72, is dropped. 48 arrives as deck 1, control 47,
    // and so turns that deck's jog.
    if (const auto target = deckControl(c)) {
        const auto [deck, control] = *target;
        if (control == 47)
            jog(deck, direction);
        else if (control == 49)
            pitchFader(deck, data2);
        else
            deckButton(deck, control, pressed);
    }
}

void ZvInputHardwareHercules::deckButton(int32_t d, int32_t control, bool pressed)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    // Read once, so a single message is judged by one answer even if a track is loaded meanwhile.
    const bool loaded = state.trackLoaded.load();
    switch (control) {
    case 1:
    case 2:
    case 3:
        if (pressed && loaded)
            hotCue(d, control);
        break;
    case 4:
        if (pressed && loaded)
            fourBeatLoop(d);
        break;
    case 5:
        if (pressed && loaded)
            writeNow(uint32_t(d), PlayerParameter_LoopEndAtCurrentPosition, 1.0f);
        break;
    case 6:
        // Acts on the release; the press does nothing.
        if (!pressed && loaded)
            exitOrReloop(d);
        break;
    case 7:
        sync(d, pressed);
        break;
    case 8:
    case 17:
        bendButton(d, control == 8 ? 1 : -1, pressed);
        break;
    case 9:
    case 10:
        search(d, control == 10 ? 1 : -1, pressed);
        break;
    case 11:
    case 12:
    case 13:
        // Comes before the checks, so these three buttons disarm the scratch on press and release,
        // even without a track.
        scratchArmed_ = false;
        if (!loaded || state.searchHeld.load())
            break;
        if (control == 11)
            play(d, pressed);
        else if (control == 12)
            cue(d, pressed);
        else if (pressed)
            stopToAutoCue(d);
        break;
    case 14:
        state.highBandHeld = pressed;
        break;
    case 15:
        state.midBandHeld = pressed;
        break;
    case 16:
        state.lowBandHeld = pressed;
        break;
    case 18:
        // A running deck keeps its track: the load is posted only while Run is not 1.
        if (pressed && read(uint32_t(d), PlayerParameter_Run) != 1.0f)
            postLoadSelectedTrack(d);
        break;
    case 19:
        state.modifierHeld = pressed;
        break;
    case 20:
        if (pressed)
            headphoneCue(d);
        break;
    case 100:
        if (pressed)
            postToUnit(&performBrake, numbers({d}).get());
        break;
    case 101:
        if (pressed)
            toggle(d, PlayerParameter_QuantizeDisabled);
        break;
    case 102:
        if (pressed)
            toggle(d, PlayerParameter_TimeStretchEnabled);
        break;
    case 103:
        // Flips the sign, so 1 becomes -1 and the next press brings back 1.
        if (pressed && loaded)
            writeAtRead(uint32_t(d), PlayerParameter_Direction, -read(uint32_t(d), PlayerParameter_Direction));
        break;
    case 104:
        if (pressed)
            toggle(d, PlayerParameter_SyncToMaster);
        break;
    case 105:
        state.keyHeld = pressed;
        break;
    case 115:
        modeButton(d, pressed);
        break;
    default:
        break;
    }
}

void ZvInputHardwareHercules::toggle(int32_t d, uint32_t id)
{
    // Relies on a parameter that holds exactly 0 or 1: 0 becomes 1 and 1 becomes 0.
    writeAtRead(uint32_t(d), id, 1.0f - read(uint32_t(d), id));
}

// One button with three outcomes: an unset cue is stored, a set cue is cleared while the modifier
// acts, and otherwise the deck jumps to it. A reverse roll is ended first in each case.
void ZvInputHardwareHercules::hotCue(int32_t d, int32_t k)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    if (playModeOf(read(deck, PlayerParameter_PlayMode)) == ZvPlayMode::ReverseRoll)
        writeNow(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    // k counts from 1 and the array from 0, so cue 3 is entry 2; k must be 1 to 3. This test
    // precedes the modifier's, so an unset cue is stored even with the modifier held.
    if (!state.hotCueSet[size_t(k - 1)].load()) {
        read(deck, PlayerParameter_PunchInCue);
        writeAtRead(deck, PlayerParameter_PunchInCue, float(k));
        return;
    }
    if (state.modifierActive()) {
        read(deck, PlayerParameter_ClearCue);
        writeAtRead(deck, PlayerParameter_ClearCue, float(k));
        // Tells modeButton that the modifier served in a combination, so its next press will not
        // count as holding the mode.
        state.modifierUsed = true;
        return;
    }
    if (state.pitchFadeDirection.load() != 0) {
        writeNow(deck, PlayerParameter_PitchFadeStep, 0.0f);
        state.pitchFadeDirection = 0;
    }
    // A stopped deck is started. A running one that scratches is taken out of the scratch and put
    // back to pitch 1 first, so that the jump below is followed by normal play.
    if (read(deck, PlayerParameter_Run) == 0.0f) {
        writeAtRead(deck, PlayerParameter_Run, 1.0f);
    } else if (readScratch(d) == 1.0f) {
        writeScratch(d, 0.0f, true);
        writeAtRead(deck, PlayerParameter_BasePitch, 1.0f);
    }
    writeAtRead(deck, PlayerParameter_ActiveCueAndPosition, float(k));
}

void ZvInputHardwareHercules::fourBeatLoop(int32_t d)
{
    const auto deck = uint32_t(d);
    ZvObjectPtr<ZvObject> beatLength = property(deck, PlayerProperty_BeatLength);
    const ZvNumber* beatFrames = asNumber(beatLength.get());
    // A deck without a beat length property counts as 0 frames. Without a beat length or a tempo
    // four beats have no length, so no loop is made.
    const int32_t frames = beatFrames ? beatFrames->intValue() : 0;
    if (frames == 0 || read(deck, PlayerParameter_Bpm) == 0.0f)
        return;
    writeAtRead(deck, PlayerParameter_ActiveCue, 0.0f);
    writeAtRead(deck, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f);
}

void ZvInputHardwareHercules::exitOrReloop(int32_t d)
{
    const auto deck = uint32_t(d);
    // Any mode but Normal is left first; it takes a press in Normal mode to loop again.
    if (playModeOf(read(deck, PlayerParameter_PlayMode)) != ZvPlayMode::Normal) {
        writeAtRead(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        return;
    }
    writeAtRead(deck, PlayerParameter_ActiveCueAndLoopMode, 0.0f);
    writeAtRead(deck, PlayerParameter_ReLoop, 1.0f);
}

void ZvInputHardwareHercules::clearAutoPlayAndFade(int32_t d)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    clearAutoPlay();
    // The direction kept in the deck state tells whether a fade runs. It is cleared together with
    // the parameter, or later calls would stop a fade that has ended.
    if (state.pitchFadeDirection.load() != 0) {
        writeNow(uint32_t(d), PlayerParameter_PitchFadeStep, 0.0f);
        state.pitchFadeDirection = 0;
    }
}

void ZvInputHardwareHercules::cue(int32_t d, bool pressed)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    state.cueHeld = pressed;
    // The release only updates cueHeld and goes on to cueButton; leaving the scratch, auto play
    // and fade belongs to the press.
    if (pressed) {
        setScratch(d, false);
        postLed(kLedScratch, kLedOff);
        state.stoppedByStop = false;
        clearAutoPlayAndFade(d);
    }
    cueButton(d, pressed);
}

void ZvInputHardwareHercules::stopToAutoCue(int32_t d)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    setScratch(d, false);
    postLed(kLedScratch, kLedOff);
    state.stoppedByStop = true;
    clearAutoPlayAndFade(d);
    if (read(deck, PlayerParameter_Studder) != 1.0f)
        writeNow(deck, PlayerParameter_Studder, 1.0f);
    // A cue button still held down no longer counts once stop has taken over.
    state.cueHeld = false;
    // The deck is stopped before the jump, so it stands at the auto cue instead of playing on from
    // it.
    writeNow(deck, PlayerParameter_Run, 0.0f);
    writeNow(deck, PlayerParameter_JumpToAutoCue, 1.0f);
}

void ZvInputHardwareHercules::play(int32_t d, bool pressed)
{
    // A release leaves the mark alone, so letting go of play does not undo an earlier stop.
    if (pressed)
        decks_[size_t(d)].stoppedByStop = false;
    playButton(d, pressed, true);
}

void ZvInputHardwareHercules::sync(int32_t d, bool pressed)
{
    // A match changes the speed without moving the fader, so the takeover begins from the speed
    // read back after it.
    if (syncButton(d, pressed, true, false) == SyncAction::matched)
        startTakeover(d, read(uint32_t(d), speedParameter(d)));
}

void ZvInputHardwareHercules::headphoneCue(int32_t d)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    // With the modifier the button switches the deck's crossfader assignment, A for deck 0 and B
    // for deck 1, instead of its headphone cue.
    if (state.modifierActive()) {
        state.modifierUsed = true;
        const uint32_t id = d == 0 ? MixerParameter_AssignCrossFadeA : MixerParameter_AssignCrossFadeB;
        writeAtRead(kMixerElement, id, 1.0f - read(kMixerElement, id, 1, uint32_t(d)), 1, uint32_t(d));
        return;
    }
    writeAtRead(kMixerElement, MixerParameter_Cue, 1.0f - read(kMixerElement, MixerParameter_Cue, 1, uint32_t(d)),
                1, uint32_t(d));
}

void ZvInputHardwareHercules::modeButton(int32_t d, bool pressed)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    if (!pressed) {
        state.modeHeld = false;
        return;
    }
    // exchange tests and clears the mark in one step, as both threads may write the state. The
    // press after a combination is used up here and does not start the mode.
    if (state.modifierUsed.exchange(false)) {
        state.modeHeld = false;
        // 19 and 23 are the modifier buttons of deck 0 and deck 1. On channel 3 the status is 0xB0
        // + 3 = 0xB3.
        postSend(0xB0 + midiChannel_, d == 0 ? 19 : 23, 0);
        return;
    }
    state.modeHeld = true;
}

// Posted by deckButton, with the deck as the first argument and the unit as the object, which is
// why it is static and goes through unit.
int32_t ZvInputHardwareHercules::performBrake(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareHercules*>(object);
    const auto deck = uint32_t(intAt(arguments, 0));
    if (unit->read(deck, PlayerParameter_Studder) != 1.0f)
        return 0;
    // A stopped deck has nothing to brake, so the button starts the drag instead.
    if (unit->read(deck, PlayerParameter_Run) == 0.0f) {
        unit->writeNow(deck, PlayerParameter_StartDrag, 1.0f);
        return 0;
    }
    if (unit->read(deck, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        unit->writeNow(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    // The sign of the fade step picks the direction: 0 or more starts the brake, a negative step
    // starts the drag, so a press during a downward fade turns it round.
    unit->writeNow(deck, unit->read(deck, PlayerParameter_PitchFadeStep) >= 0.0f ? PlayerParameter_StartBrake
                                                                                : PlayerParameter_StartDrag,
                   1.0f);
    return 0;
}

void ZvInputHardwareHercules::postLed(int32_t led, int32_t value)
{
    postToUnit(&setLedPosted, numbers({led, value}).get());
}

void ZvInputHardwareHercules::postSend(int32_t status, int32_t data1, int32_t data2)
{
    // The numbers travel by position, so their order must match the indices sendPosted reads.
    postToUnit(&sendPosted, numbers({status, data1, data2}).get());
}

} // namespace Zelvora::Hercules
