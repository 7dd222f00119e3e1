// Cue, hot-cue and loop notes of ZvInputHardwareDnHc4500 (the input callback thread): the five
// hot cues, clear and add cue, four-beat loop, loop in and out, reloop and exit, loop length,
// conversions between cue and loop, play from the active cue and the memory slots.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvLoopLength.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"

#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

// Input note numbers handled by cueNote(). The hot cues sit in two separate runs, 23-25 and 32-33,
// so their cue numbers are worked out with two different bases. Note 27, the middle clear button,
// has no name of its own and is reached as kClearCue1 + 1.
enum CueNote : uint8_t
{
    kLoopDoubleNote = 10,
    kLoopHalveNote = 11,
    kActiveCueNote = 21,
    kHotCue1 = 23,
    kHotCue2 = 24,
    kHotCue3 = 25,
    kClearCue1 = 26,
    kClearCue3 = 28,
    kCueToLoopNote = 29,
    kLoopToCueNote = 30,
    kHotCue4 = 32,
    kHotCue5 = 33,
    kAddCueNote = 36,
    kFourBeatNote = 55,
    kLoopInNote = 56,
    kLoopOutNote = 57,
    kReloopNote = 64,
    kLoopNudgeNote = 65,
};

// LED numbers for outgoing messages, a separate numbering from CueNote: 21 and 32 also occur there
// as input notes with no connection.
constexpr uint8_t kAddCueLed = 21;
constexpr uint8_t kPlatterLed = 32;
// Distance in beats that one shifted loop-length press moves the cue; loopLengthButton() supplies
// the sign.
constexpr float kLoopBeatMove = 0.5f;
// Cue-to-loop and back work on the active cues 1-3.
constexpr float kLastConvertibleCue = 3.0f;

} // namespace

// Returns true for every note listed here, even when the handler ignores the press because of its
// guards, and false only for notes outside the list. The deck number indexes state_.decks without
// a check, so it must be valid before the call.
bool ZvInputHardwareDnHc4500::cueNote(int32_t d, uint8_t note, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    switch (note) {
    case kHotCue1:
    case kHotCue2:
    case kHotCue3:
        // Notes 23, 24 and 25 give cues 1, 2 and 3; for example 24 - 23 + 1 = 2.
        hotCueButton(d, note - kHotCue1 + 1, pressed);
        return true;
    case kHotCue4:
    case kHotCue5:
        // The second run continues the count: note 33 gives 33 - 32 + 4 = cue 5.
        hotCueButton(d, note - kHotCue4 + 4, pressed);
        return true;
    case kClearCue1:
    case kClearCue1 + 1:
    case kClearCue3:
        // Press and release alike, on any deck record.
        writeParameter(uint32_t(d), PlayerParameter_ClearCue, float(note - kClearCue1 + 1), 0);
        return true;
    case kAddCueNote:
        addCueButton(d, pressed);
        return true;
    case kFourBeatNote:
        fourBeatLoopButton(d, pressed);
        return true;
    case kLoopInNote:
        loopInButton(d, pressed);
        return true;
    case kLoopOutNote:
        // The held flag is stored before the guards, so a release clears it whatever the shift
        // state or deck.
        deck.loopOutHeld = pressed;
        if (pressed && !deck.shiftHeld && d != kPrelistenDeck)
            writeParameter(uint32_t(d), PlayerParameter_LoopEndAtCurrentPosition, 1.0f, 0);
        return true;
    case kLoopNudgeNote:
        deck.button65Held = pressed;
        return true;
    case kReloopNote:
        reloopButton(d, pressed);
        return true;
    case kLoopDoubleNote:
    case kLoopHalveNote:
        if (pressed)
            loopLengthButton(d, note == kLoopDoubleNote);
        return true;
    case kCueToLoopNote:
    case kLoopToCueNote:
        if (pressed && d != kPrelistenDeck)
            convertButton(d, note == kCueToLoopNote);
        return true;
    case kActiveCueNote:
        activeCueButton(d, pressed);
        return true;
    default:
        return false;
    }
}

// One press does one of four things, tested in this order: with reloop held, copy the active cue
// to this slot; with shift held or the slot empty, set the cue here; with alt held, clear it;
// otherwise play from it. Changing the order changes which modifier wins when several are held.
void ZvInputHardwareDnHc4500::hotCueButton(int32_t d, int32_t cue, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (!pressed || !deck.trackLoaded.load() || d == kPrelistenDeck)
        return;
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    // Only the whole part of the play mode is compared. A reverse roll is ended before any of the
    // cue actions below.
    if (std::trunc(readParameter(e, PlayerParameter_PlayMode, &offset)) == playModeValue(ZvPlayMode::ReverseRoll))
        writeParameter(e, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    if (deck.reloopHeld) {
        // Tells reloopButton() that this hold was used for a copy, so letting go of reloop does
        // not also start or exit a loop.
        deck.cueCopied = true;
        writeParameter(e, PlayerParameter_CopyActiveCueToIndex, float(cue), 0);
        return;
    }
    // Cues count from 1 and the presence flags from 0, hence cue - 1. As empty slots are caught
    // here, the alt branch below only sees cues that are present.
    if (deck.shiftHeld || !deck.hotCuePresent[size_t(cue - 1)].load()) {
        writeParameter(e, PlayerParameter_PunchInCue, float(cue), 0);
        return;
    }
    if (deck.altHeld) {
        deck.altUsed = true;
        writeParameter(e, PlayerParameter_ClearCue, float(cue), 0);
        return;
    }
    endPitchFade(d);
    // A stopped deck is started; a running one is instead taken out of scratch mode if it is in
    // it. Both happen before the jump to the cue at the end.
    if (readParameter(e, PlayerParameter_Run, &offset) == 0.0f) {
        if (deck.noStartWindow) {
            deck.startPending = true;
            writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
        }
        deck.inStepStage = 0;
        writeParameter(e, PlayerParameter_Run, 1.0f, offset);
    } else {
        uint32_t scratchOffset = 0;
        if (readParameter(e, scratchParameterId_, &scratchOffset, 0, scratchParameterElement_) == 1.0f) {
            // Motorised models restart their settling count from zero when scratching ends; of
            // these, only the s3700 also has its platter LED switched off.
            if (state_.isMotorised()) {
                deck.platterSettling = true;
                deck.settleCount = 0;
                if (state_.model == int32_t(DenonModel::s3700))
                    postNumbers(&postedModelLed, {deck.midiChannel, kPlatterLed, kSegmentOff});
            }
            writeParameter(e, scratchParameterId_, 0.0f, scratchOffset, 0, scratchParameterElement_);
            writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
        }
    }
    writeParameter(e, PlayerParameter_ActiveCueAndPosition, float(cue), 0);
}

void ZvInputHardwareDnHc4500::addCueButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (d == kPrelistenDeck || !deck.trackLoaded.load())
        return;
    // Sent before the press check so that the LED goes on with the press and off with the release.
    postNumbers(&postedModelLed, {deck.midiChannel, kAddCueLed, pressed ? kSegmentOn : kSegmentOff});
    if (!pressed)
        return;
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    writeParameter(e, PlayerParameter_ActiveCue, 0.0f, 0);
    if (deck.altHeld) {
        deck.altUsed = true;
        writeParameter(e, PlayerParameter_ClearCue, readParameter(e, PlayerParameter_ActiveCue, &offset), 0);
        return;
    }
    // With quantize disabled the exact play position is used, otherwise the half-beat position the
    // player finds.
    const float position = readParameter(e, PlayerParameter_QuantizeDisabled, &offset) == 1.0f
                               ? readParameter(e, PlayerParameter_Position, &offset)
                               : readParameter(e, PlayerParameter_FindHalfBeatPosition, &offset);
    if (deck.shiftHeld) {
        writeParameter(e, PlayerParameter_PunchInCue, readParameter(e, PlayerParameter_ActiveCue, &offset), 0);
        return;
    }
    // The count is read before the cue is added because it serves as the index of the new cue:
    // with a count of 6 beforehand, 6 becomes active.
    const float count = readParameter(e, PlayerParameter_CueCount, &offset);
    writeParameter(e, PlayerParameter_AddCueAtPosition, position, 0);
    writeParameter(e, PlayerParameter_ActiveCue, count, 0);
}

// Needs both a non-zero beat length property and a non-zero Bpm parameter. A missing player counts
// as unknown. On failure it shows the message itself, so callers just return.
bool ZvInputHardwareDnHc4500::beatLengthKnown(int32_t d)
{
    bool known = false;
    if (ZvAudioUnit* player = state_.controller(uint32_t(d))) {
        ZvObjectPtr<ZvObject> length;
        player->getProperty(length, PlayerProperty_BeatLength, 0, 0);
        uint32_t offset = 0;
        // The order matters: the null test and the class test must both pass before the cast to
        // ZvNumber.
        known = length && length->isKindOfClass(&ZvNumber::classRecord)
                && static_cast<ZvNumber*>(length.get())->intValue() != 0
                && readParameter(uint32_t(d), PlayerParameter_Bpm, &offset) != 0.0f;
    }
    if (!known)
        showMessage(d, u"Loop failed", u"bpm missing");
    return known;
}

// With altDryWetRotary off, the button makes a four-beat loop on cue 0. With it on, the plain
// button goes to memory slot 0, and shift makes the loop on cue 1 instead.
void ZvInputHardwareDnHc4500::fourBeatLoopButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (!pressed || d == kPrelistenDeck)
        return;
    const auto e = uint32_t(d);
    if (!deck.altDryWetRotary) {
        if (!beatLengthKnown(d))
            return;
        // The loop command carries no cue number, so the target cue has to be made active first.
        writeParameter(e, PlayerParameter_ActiveCue, 0.0f, 0);
        deck.loopButtonUsed = 1;
        writeParameter(e, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f, 0);
        return;
    }
    if (!deck.trackLoaded.load())
        return;
    deck.loopButtonUsed = 1;
    if (!deck.shiftHeld) {
        memoryCueButton(d, 0, pressed);
    } else if (beatLengthKnown(d)) {
        writeParameter(e, PlayerParameter_ActiveCue, 1.0f, 0);
        writeParameter(e, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f, 0);
    }
}

void ZvInputHardwareDnHc4500::loopInButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    // Stored ahead of the guards so that a release is recorded even with shift held.
    deck.loopInHeld = pressed;
    if (!pressed || deck.shiftHeld || d == kPrelistenDeck)
        return;
    if (deck.altDryWetRotary) {
        if (!deck.trackLoaded.load())
            return;
        deck.loopButtonUsed = 2;
        memoryCueButton(d, 1, pressed);
        return;
    }
    // Cue 0 is selected before the loop start is set, as in fourBeatLoopButton().
    writeParameter(uint32_t(d), PlayerParameter_ActiveCue, 0.0f, 0);
    deck.loopButtonUsed = 2;
    writeParameter(uint32_t(d), PlayerParameter_LoopStartAtCurrentPosition, 1.0f, 0);
}

// Acts on release, because while held the button is a modifier for hotCueButton(). With alt held
// it acts on the press instead, toggling altDryWetRotary and saving it at once.
void ZvInputHardwareDnHc4500::reloopButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (deck.altHeld) {
        if (!pressed)
            return;
        deck.altUsed = true;
        deck.altDryWetRotary = !deck.altDryWetRotary;
        showMessage(d, u"Alt Rotary", deck.altDryWetRotary ? u"Mode: On" : u"Mode: Off");
        savePreferences(d);
        return;
    }
    deck.reloopHeld = pressed;
    // Example: hold reloop and press hot cue 2, which copies the active cue to 2 and sets this
    // flag. The release then only clears the flag and leaves the play mode alone.
    if (deck.cueCopied) {
        if (!pressed)
            deck.cueCopied = false;
        return;
    }
    if (pressed || d == kPrelistenDeck)
        return;
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    // Any mode other than Normal is left first, which is the exit half of the button. Only a
    // release that finds the deck already in Normal goes on to reloop with cue 0.
    if (std::trunc(readParameter(e, PlayerParameter_PlayMode, &offset)) != playModeValue(ZvPlayMode::Normal)) {
        writeParameter(e, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
        return;
    }
    writeParameter(e, PlayerParameter_ActiveCueAndLoopMode, 0.0f, 0);
    writeParameter(e, PlayerParameter_ReLoop, 1.0f, 0);
}

// Does nothing unless the deck is in Loop or PlayToPoint mode with Run and Studder both at 1.
// Shift moves the cue by half a beat, later for double and earlier for halve, and keeps its
// length.
void ZvInputHardwareDnHc4500::loopLengthButton(int32_t d, bool doubles)
{
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const float mode = readParameter(e, PlayerParameter_PlayMode, &offset);
    if ((mode != playModeValue(ZvPlayMode::Loop) && mode != playModeValue(ZvPlayMode::PlayToPoint)) || readParameter(e, PlayerParameter_Run, &offset) != 1.0f
        || readParameter(e, PlayerParameter_Studder, &offset) != 1.0f)
        return;
    if (state_.decks[size_t(d)].shiftHeld) {
        writeParameter(e, PlayerParameter_MoveCueWithBeats, doubles ? kLoopBeatMove : -kLoopBeatMove, 0);
        return;
    }
    // A length of 4 becomes 8 or 2. A result that does not fit is dropped rather than clamped, so
    // the old length stays.
    const float length = readParameter(e, PlayerParameter_CueLength, &offset) * (doubles ? 2.0f : 0.5f);
    if (zvLoopLengthFits(length))
        writeParameter(e, PlayerParameter_CueLength, length, offset);
}

void ZvInputHardwareDnHc4500::convertButton(int32_t d, bool toLoop)
{
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const float active = readParameter(e, PlayerParameter_ActiveCue, &offset);
    // Cue 0 and cues above 3 are not converted.
    if (active == 0.0f || active > kLastConvertibleCue)
        return;
    const float mode = std::trunc(readParameter(e, PlayerParameter_PlayMode, &offset));
    // Each direction needs its own starting mode: Normal for cue to loop, Loop for loop to cue. In
    // any other mode the press is ignored.
    if (toLoop && mode == playModeValue(ZvPlayMode::Normal))
        writeParameter(e, PlayerParameter_ConvertActiveCueToLoop, 1.0f, 0);
    else if (!toLoop && mode == playModeValue(ZvPlayMode::Loop))
        writeParameter(e, PlayerParameter_ConvertActiveLoopToCue, 1.0f, 0);
}

// With altDryWetRotary off, the button only toggles the time stretch setting, and only in key
// mode. With it on, it plays from the active cue, starting a stopped deck or ending a scratch
// first.
void ZvInputHardwareDnHc4500::activeCueButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (!pressed || d == kPrelistenDeck)
        return;
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    if (!deck.altDryWetRotary) {
        if (deck.keyMode.load()) {
            const float hq = readParameter(e, PlayerParameter_HQTimeStretchEnabled, &offset);
            // 1 - hq swaps 0 and 1.
            writeParameter(e, PlayerParameter_HQTimeStretchEnabled, 1.0f - hq, offset);
        }
        return;
    }
    if (!deck.trackLoaded.load())
        return;
    if (std::trunc(readParameter(e, PlayerParameter_PlayMode, &offset)) == playModeValue(ZvPlayMode::ReverseRoll))
        writeParameter(e, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    const float active = readParameter(e, PlayerParameter_ActiveCue, &offset);
    endPitchFade(d);
    if (readParameter(e, PlayerParameter_Run, &offset) == 0.0f) {
        writeParameter(e, PlayerParameter_Run, 1.0f, offset);
    } else if (readParameter(e, scratchParameterId_, &offset, 0, scratchParameterElement_) == 1.0f) {
        writeParameter(e, scratchParameterId_, 0.0f, offset, 0, scratchParameterElement_);
        writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
    }
    // Writes back the cue number read above; the number is unchanged, and the write is there to
    // move the deck to that cue.
    writeParameter(e, PlayerParameter_ActiveCueAndPosition, active, 0);
}

} // namespace Zelvora::Denon
