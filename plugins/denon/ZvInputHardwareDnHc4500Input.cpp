// MIDI input of ZvInputHardwareDnHc4500 (the input callback thread): which deck record a message
// works on, the deck's first-message set-up, the dispatch by kind, the modifier buttons and the
// re-sync notes.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"

#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kPitchBend = 0xE0;
// The same number as kResyncNote2, 82: releasing that note asks for the identity and then also
// runs the re-sync in noteMessage.
constexpr uint8_t kIdentityNote = 0x52;

// Several functions have more than one note, since the models send different numbers for the same
// button. noteMessage decides which of them a model may use.
enum Note : uint8_t
{
    kVolumeSwitchNote = 1,
    kLibraryNote = 2,
    kFocusNote = 3,
    kJogModeNote = 4,
    kStretchNote = 5,
    kBrakeNote2 = 18,
    kReverseNote3 = 19,
    kDeckSelectNote = 22,
    kBeatNote = 38,
    kBrakeNote = 68,
    kReverseNote = 69,
    kReverseNote2 = 70,
    kJogTouchNote = 81,
    kAltNote = 48,
    kResyncNote = 49,
    kShiftNote = 54,
    kResyncNote2 = 82,
    kResyncNote3 = 83,
    kVolumeSwitchNote2 = 84,
    kScratchMuteNote = 85,
};

constexpr uint8_t kShiftLed = 19;
// Platter hold-offs, single-precision values widened as the unit keeps them.
constexpr double kReverseHoldOff = double(0.6f);
constexpr double kFocusHoldOff = 1.0;
constexpr uint8_t kBeatOnLed = 5;
constexpr uint8_t kBeatOffLed = 4;

} // namespace

// Reads the scheduled value and the offset that goes with it. Callers pass that offset on to
// writeParameter so that a change lands at the same point. Without a controller or value, both the
// result and the offset are 0.
float ZvInputHardwareDnHc4500::readParameter(uint32_t element, uint32_t id, uint32_t* offset, uint32_t scope,
                                             uint32_t parameterElement) const
{
    float value = 0.0f;
    *offset = 0;
    ZvAudioUnit* unit = state_.controller(element);
    if (!unit || !unit->getScheduledParameter(id, scope, parameterElement, &value, offset)) {
        *offset = 0;
        return 0.0f;
    }
    return value;
}

// Without a controller for the element the write is silently dropped, so callers need no check of
// their own.
void ZvInputHardwareDnHc4500::writeParameter(uint32_t element, uint32_t id, float value, uint32_t offset,
                                             uint32_t scope, uint32_t parameterElement)
{
    if (ZvAudioUnit* unit = state_.controller(element))
        unit->setParameterAtOffset(id, scope, parameterElement, value, offset);
}

// Wraps the integers as objects, in the order given, and posts them as the arguments of the
// function. Some functions take a deck first and others a channel, so the order in each call
// matters.
void ZvInputHardwareDnHc4500::postNumbers(Threads::ZvThreadFunction function, std::initializer_list<int32_t> values)
{
    ZvObjectPtr<ZvMutableArray> arguments = ZvMutableArray::arrayWithCapacity(uint32_t(values.size()));
    for (int32_t value : values)
        arguments->addObject(ZvNumber::numberWithInt(value).get());
    post(function, arguments);
}

// The deck on the unit's first channel gets startDeck_, a deck on another channel the slot after
// it. The remainder wraps the last record back to slot 0.
int32_t ZvInputHardwareDnHc4500::focusSlot(int32_t deck) const
{
    const int32_t second = state_.deckToChannel[size_t(deck)] != midiChannel_ ? 1 : 0;
    return (startDeck_ + second) % kDeckRecords;
}

// Takes a message from its channel to a deck record, runs the first-message set-up if it is due,
// and then dispatches it. Channels without a record are ignored.
void ZvInputHardwareDnHc4500::messageParsed(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2)
{
    const int32_t r = state_.channelToDeck[status & 0x0F];
    if (r == -1)
        return;
    // The channel table is not changed by the layer. The flag on the side's record sends its
    // messages to deck 2 instead, until the layer is switched back.
    const int32_t d = state_.decks[size_t(r)].deck3Layer.load() ? 2 : r;
    if ((status & 0xF0) == kNoteOff && data1 == kIdentityNote)
        postNumbers(&sendIdentityQuery, {r});
    DenonDeckState& deck = state_.decks[size_t(d)];
    // Runs once per deck, and again after a re-sync note clears the flag. It comes before the
    // dispatch so that the message itself already meets a prepared deck.
    if (!deck.firstMessageSeen.load()) {
        if (state_.isMotorised()) {
            deck.filterKnobMode = false;
            writeParameter(uint32_t(d), PlayerParameter_ScratchInertia, 0.0f, 0);
        }
        deck.firstMessageSeen = true;
        setLibraryFocus(d, focusSlot(d));
    }
    dispatchControl(timeStamp, d, uint8_t(status & 0xF0), data1, data2);
}

void ZvInputHardwareDnHc4500::dispatchControl(double, int32_t deck, uint8_t status, uint8_t data1, uint8_t data2)
{
    // While the start countdown runs, notes and controls are dropped, although the set-up in
    // messageParsed has already taken place.
    if (state_.decks[size_t(deck)].startCountdown.load() != 0)
        return;
    // Press and release are told apart by the status alone; the velocity is not passed on.
    if (status == kNoteOff || status == kNoteOn)
        noteMessage(deck, data1, status == kNoteOn);
    else if (status == kControlChange || status == kPitchBend)
        controlMessage(deck, status, data1, data2);
}

void ZvInputHardwareDnHc4500::noteMessage(int32_t d, uint8_t note, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const bool prelisten = d == kPrelistenDeck;
    uint32_t offset = 0;
    // The three helpers get the note first, in this order, and true means it was consumed. A note
    // number claimed there does not reach the switch.
    if (transportNote(d, note, pressed) || cueNote(d, note, pressed) || displayNote(d, note, pressed))
        return;
    switch (note) {
    case kBeatNote: {
        if (prelisten)
            return;
        deck.beatHeld = pressed;
        if (pressed)
            return;
        // The beat button acts on release, so that it can serve as a modifier while held. If it
        // was used that way, the release just clears the mark.
        if (deck.beatUsed) {
            deck.beatUsed = false;
            return;
        }
        if (deck.shiftHeld) {
            const float disabled = readParameter(uint32_t(d), PlayerParameter_QuantizeDisabled, &offset);
            // Subtracting from 1 flips the switch: 0 becomes 1 and 1 becomes 0.
            writeParameter(uint32_t(d), PlayerParameter_QuantizeDisabled, 1.0f - disabled, offset);
            savePreferences(d);
            return;
        }
        deck.beatIndicator = !deck.beatIndicator;
        postNumbers(&postedModelLed, {deck.midiChannel, kBeatOnLed, deck.beatIndicator ? kSegmentOn : kSegmentOff});
        postNumbers(&postedModelLed, {deck.midiChannel, kBeatOffLed, deck.beatIndicator ? kSegmentOff : kSegmentOn});
        return;
    }
    case kAltNote:
        deck.altHeld = pressed;
        if (pressed)
            return;
        // A tap in mixer mode flips the deck's cue switch in the mixer. If alt modified another
        // button meanwhile, altUsed suppresses this and is then cleared for the next press.
        if (deck.mixerMode.load() && !deck.altUsed) {
            const float cue = readParameter(kMixerElement, MixerParameter_Cue, &offset, 1, uint32_t(d));
            writeParameter(kMixerElement, MixerParameter_Cue, 1.0f - cue, offset, 1, uint32_t(d));
        }
        deck.altUsed = false;
        return;
    case kShiftNote: {
        deck.shiftHeld = pressed;
        if (prelisten)
            return;
        if (pressed && state_.model == int32_t(DenonModel::s1200) && deck.altHeld) {
            switchDeck(d);
            return;
        }
        postNumbers(&postedModelLed, {deck.midiChannel, kShiftLed, pressed ? kSegmentOn : kSegmentOff});
        const float filter = readParameter(uint32_t(d), PlayerParameter_FilterType, &offset);
        if (filter > 0.0f && deck.filterKnobMode.load()) {
            deck.ringPosition = -1;
            // The filter's type number doubles as the parameter element, so type 3 reads and
            // rewrites element 3.
            const auto element = uint32_t(std::trunc(filter));
            const uint32_t id = pressed ? PlayerParameter_FilterFreqIdx : PlayerParameter_FilterWetLevel;
            const float value = readParameter(uint32_t(d), id, &offset, 0, element);
            writeParameter(uint32_t(d), id, value, offset, 0, element);
            // The host's echo of this rewrite is not drawn (the frequency shows only without
            // Shift, the wet level only with it), and the EQ page's second line follows Shift.
            postNumbers(&showFilterPagePosted, {d});
        }
        return;
    }
    case kResyncNote:
    case kResyncNote2:
    case kResyncNote3:
        // Clearing the flag on the press makes the release the next first message: messageParsed
        // repeats the set-up and then this case posts the re-sync.
        if (pressed)
            deck.firstMessageSeen = false;
        else
            postNumbers(&resyncDeckPosted, {d, deck.midiChannel, 0});
        return;
    case kBrakeNote:
        if (prelisten)
            return;
        if (pressed && readParameter(uint32_t(d), PlayerParameter_Pitch, &offset) != 0.0f)
            deck.pitchMoved = true;
        brakeButton(d, pressed);
        return;
    case kBrakeNote2:
        if (!prelisten && state_.model == int32_t(DenonModel::hc4500))
            brakeButton(d, pressed);
        return;
    case kReverseNote:
        // A deck that already runs backwards ignores this note, both press and release; the second
        // reverse note has no such test.
        if (!prelisten && readParameter(uint32_t(d), PlayerParameter_Direction, &offset) != -1.0f)
            reverseButton(d, pressed, false);
        return;
    case kReverseNote2:
        if (prelisten)
            return;
        if (pressed) {
            deck.platterHoldOff = kReverseHoldOff;
            deck.platterHoldOffStart = ZvPluginClock::now();
        }
        reverseButton(d, pressed, true);
        return;
    case kReverseNote3:
        if (!prelisten && state_.model == int32_t(DenonModel::hc4500))
            reverseButton(d, pressed, false);
        return;
    case kJogTouchNote:
        // Search blocks a new touch, but the release still passes, so a touch begun earlier can
        // end.
        if (prelisten || (pressed && deck.searchHeld))
            return;
        // While the library button is held, touches are ignored as long as the scratch parameter
        // is 0.
        if (deck.libraryHeld
            && readParameter(uint32_t(d), scratchParameterId_, &offset, 0, scratchParameterElement_) == 0.0f)
            return;
        setJogTouch(d, pressed);
        return;
    case kDeckSelectNote:
        if (pressed)
            switchDeck(d);
        return;
    case kLibraryNote:
        libraryButton(d, pressed);
        return;
    case kVolumeSwitchNote:
    case kVolumeSwitchNote2:
        volumeSwitchButton(d, note, pressed);
        return;
    case kJogModeNote:
        if (!prelisten)
            jogModeButton(d, pressed);
        return;
    case kStretchNote:
        if (!prelisten)
            stretchButton(d, pressed);
        return;
    case kFocusNote:
        if (pressed) {
            // The press switches scratching off if it was on; the library focus moves on the
            // release.
            if (readParameter(uint32_t(d), scratchParameterId_, &offset, 0, scratchParameterElement_) == 1.0f)
                writeParameter(uint32_t(d), scratchParameterId_, 0.0f, offset, 0, scratchParameterElement_);
        } else {
            setLibraryFocus(d, focusSlot(d));
            postNumbers(&showJogModePosted, {d});
        }
        // -2 differs from the two catch directions, -1 and 1, and from 0 for none. Both press and
        // release store it.
        deck.pitchPickup = -2;
        if (pressed && d < kPrelistenDeck) {
            deck.platterHoldOff = kFocusHoldOff;
            deck.platterHoldOffStart = ZvPluginClock::now();
            deck.inStepStage = 0;
            motorStartPending_ = true;
        }
        return;
    case kScratchMuteNote:
        if (prelisten)
            return;
        // The value is inverted: holding the button writes 0 and letting go writes 1.
        writeParameter(uint32_t(d), PlayerParameter_ScratchMuteRev, pressed ? 0.0f : 1.0f, 0);
        savePreferences(d);
        return;
    default:
        return;
    }
}

} // namespace Zelvora::Denon
