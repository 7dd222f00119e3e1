// The controller's packets: framing, the side and control they name, and the thirteen buttons
// of each side with their modifiers. On the port's reader thread.
#include "plugins/dac2/ZvInputHardwareDac2.h"

#include "contract/ZvLoopLength.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/dac2/Dac2HostIds.h"
#include "plugins/dac2/Dac2HostIo.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>
#include <cassert>
#include <vector>

namespace Zelvora::Dac2 {

using namespace AudioUnit;

namespace {

// Three bytes of message and the end marker. carry_ holds one byte less, since a leftover is by
// definition shorter than a packet.
constexpr size_t kPacketLength = 4;
constexpr uint8_t kIgnoredStatus = 0xF1;
constexpr uint8_t kButtonStatus = 0x90;
constexpr uint8_t kFaderStatus = 0xE0;
constexpr uint8_t kPressed = 0x40;
constexpr uint8_t kJogBack = 0x20;
constexpr uint8_t kFirstSideJog = 0x61;
constexpr uint8_t kSecondSideJog = 0x60;
// Button codes are data1 less these; bend strips give 225-240 the same way.
constexpr int32_t kFirstSideOffset = 79;
// Both sides are brought to the same codes. 0x50 on the first side and 0x40 on the second both
// give 1. The strips' 0x30 and 0x20 give -31, which becomes 225 as an unsigned byte.
constexpr int32_t kSecondSideOffset = 63;
constexpr uint8_t kStripFirst = 225;
constexpr uint8_t kStripLast = 240;
constexpr uint8_t kStripCentre = 232;

// These values are the codes decodePacket computes, so the order is fixed by the controller: 0x50
// less 79 is 1, play, and 0x5C less 79 is 13, filter. Codes 14 to 16 fall through
// dispatchControl's default.
enum Button : uint8_t {
    play = 1, cue, sync, forward, back, shift, previous, memory, next, loop, alt, load, filter
};

// Loops never grow past 60 s at 44.1 kHz.
constexpr float kCueNudgeFrames = 200.0f;
constexpr float kSearchStep = 88.0f;
constexpr float kBendButtonScale = 0.003f;
constexpr int32_t kBeatJump = 16;
constexpr double kLongPressSeconds = 0.5;
constexpr double kMomentarySeconds = 0.25;
constexpr int32_t kLowestFilterType = 1;
constexpr int32_t kHighestFilterType = 6;

bool inRange(uint8_t value, uint8_t low, uint8_t high) { return value >= low && value <= high; }

} // namespace

// ---- Framing and decoding

void ZvInputHardwareDac2::bytesReceived(const uint8_t* bytes, int32_t count)
{
    if (!bytes || count <= 0)
        return;
    // A packet cut at the end of the last block goes on in this one.
    std::vector<uint8_t> block(carry_.begin(), carry_.begin() + carryCount_);
    block.insert(block.end(), bytes, bytes + count);
    size_t at = 0;
    while (at + kPacketLength <= block.size()) {
        // A packet is recognised by its end marker in fourth place. If it isn't there, the window
        // moves on by one byte, so decoding finds its place again after a stray byte: in 00 90 50
        // 40 7F the second try matches.
        if (block[at + 3] == kEndMarker) {
            decodePacket(block.data() + at);
            at += kPacketLength;
        } else {
            ++at;
        }
    }
    // The loop stops with fewer than four bytes left, so the rest fits in the three bytes of
    // carry_.
    carryCount_ = block.size() - at;
    assert(carryCount_ < kPacketLength);
    std::copy(block.begin() + std::ptrdiff_t(at), block.end(), carry_.begin());
}

// Turns one packet into a side, a control and a value, then hands it to the matching handler.
// Unknown controls are dropped before the deck state is touched.
void ZvInputHardwareDac2::decodePacket(const uint8_t* packet)
{
    const uint8_t status = packet[0];
    const uint8_t data1 = packet[1];
    const uint8_t data2 = packet[2];
    if (status == kIgnoredStatus)
        return;
    const uint8_t kind = status & 0xF0;
    bool firstSide = false;
    uint8_t code = 0;
    if (kind == kButtonStatus) {
        if (inRange(data1, 0x50, 0x5F) || inRange(data1, 0x30, 0x3F) || data1 == kFirstSideJog)
            firstSide = true;
        else if (!inRange(data1, 0x40, 0x4F) && !inRange(data1, 0x20, 0x2F) && data1 != kSecondSideJog)
            return; // no control of either side
        code = uint8_t(int32_t(data1) - (firstSide ? kFirstSideOffset : kSecondSideOffset));
    } else if (kind == kFaderStatus) {
        if (data1 == 3 || data1 == 4)
            firstSide = true;
        else if (data1 != 1 && data1 != 2)
            return;
    } else {
        return;
    }
    // The side is known from the packet, but the deck it acts on may be the third one. From here
    // on, the handlers work with that element's state, held modifiers included.
    const int32_t element = targetElement(firstSide ? firstDeck_ : firstDeck_ + 1);
    if (element < 0 || element >= kDeckRecords)
        return;
    // blinkTick and refreshDisplays leave most of a deck's work alone until this is set by a first
    // valid packet.
    decks_[size_t(element)].inputSeen = true;

    if (kind == kButtonStatus) {
        if (data1 == kFirstSideJog || data1 == kSecondSideJog)
            jogTick(element, data2 == kJogBack ? -1 : 1);
        else
            dispatchControl(element, data2 == kPressed, code);
        return;
    }
    // The fader: data1 1 carries its lower half, 2 its upper half.
    const uint8_t half = data1 > 2 ? uint8_t(data1 - 2) : data1;
    // The two halves meet at 0. In the lower half 21 gives v = 1.333 and a value of -0.333; in the
    // upper half 21 gives v = 0.667 and a value of 0.333. The ends, at 63, are -1 and 1.
    const float v = half == 1 ? float(1.0 + double(data2) / 63.0) : float((63.0 - double(data2)) / 63.0);
    const float value = v == 1.0f ? 0.0f : 1.0f - v;
    // The first fader messages report where the faders stand and must not change a deck's speed.
    // They are stored for blinkTick to apply after its countdown. The upper half of the first
    // side's fader ends the report; a 0 is not stored, so it can't wipe out the other half's
    // value.
    if (initialReport_.load()) {
        if (value != 0.0f)
            decks_[size_t(element)].faderTarget = value;
        if (firstSide && half == 2)
            initialReport_ = false;
        return;
    }
    pitchFaderMoved(element, value);
}

// Routes a button or strip code to its handler. Releases are passed on too, because several
// buttons double as modifiers and act when they are let go.
void ZvInputHardwareDac2::dispatchControl(int32_t element, bool pressed, uint8_t code)
{
    if (code >= kStripFirst && code <= kStripLast) {
        // Codes 225 to 232 become levels 0 to 7, and 233 to 240 become 0 to -7. The release of a
        // strip segment is ignored here.
        if (pressed)
            bendStripMoved(element, code <= kStripCentre ? int32_t(code) - kStripFirst : int32_t(kStripCentre) + 1 - code);
        return;
    }
    switch (code) {
    case play: playButton(element, pressed); break;
    case cue: cueButton(element, pressed); break;
    case sync: syncButton(element, pressed); break;
    case forward: bendButton(element, pressed, 1); break;
    case back: bendButton(element, pressed, -1); break;
    case shift: {
        ZvDac2DeckState& deck = decks_[size_t(element)];
        deck.shiftHeld = pressed;
        if (pressed)
            break;
        // Shift has its own function just when no other button used it as a modifier, and that is
        // known only at its release.
        if (deck.shiftUsed) {
            deck.shiftUsed = false;
        } else {
            Dac2HostIo io;
            io.write(controller(kLibraryElement), LibraryParameter_ToggleWaitlist, 1.0f);
        }
        break;
    }
    case previous: searchButton(element, pressed, -1); break;
    case memory: memoryButton(element, pressed); break;
    case next: searchButton(element, pressed, 1); break;
    case loop: loopButton(element, pressed); break;
    case alt: decks_[size_t(element)].altHeld = pressed; break;
    case load: loadButton(element, pressed); break;
    case filter: filterButton(element, pressed); break;
    default: break;
    }
}

// ---- Buttons

void ZvInputHardwareDac2::turnAutoPlayOff(int32_t element)
{
    if (element > 1)
        return;
    Dac2HostIo io;
    ZvAudioUnit* library = controller(kLibraryElement);
    if (io.read(library, LibraryParameter_AutoPlay) != 0.0f)
        io.write(library, LibraryParameter_AutoPlay, 0.0f);
}

// A step of 0 ends the fade. fadeDirection is cleared here as well, so the next button press
// doesn't have to wait for the program's event to see that the fade is over.
void ZvInputHardwareDac2::stopPitchFade(int32_t element)
{
    Dac2HostIo io;
    io.write(controller(uint32_t(element)), PlayerParameter_PitchFadeStep, 0.0f);
    decks_[size_t(element)].fadeDirection = 0;
}

// Play starts, pauses or restarts the deck, depending on the play mode and the held modifiers. It
// is inert while a search button is held. The checks are in order of priority, and the first that
// applies takes the press.
void ZvInputHardwareDac2::playButton(int32_t element, bool pressed)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    if (!deck.loaded || deck.searchHeld)
        return;
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (pressed) {
        turnAutoPlayOff(element);
        if (io.read(unit, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            io.write(unit, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        // filterUsed tells filterButton that its release belongs to this combination and must not
        // switch the filter. The same pattern of "held" and "used" serves memory, loop and shift.
        if (deck.filterHeld) {
            startPitchFade(element);
            deck.filterUsed = true;
            return;
        }
        // During a fade, a press just ends it; the deck's run state is left for the next press.
        if (deck.fadeDirection != 0) {
            stopPitchFade(element);
            return;
        }
    }
    if (!deck.altHeld && io.read(unit, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Loop)) {
        if (!pressed) {
            // Back to the cue point after a cue-play.
            if (deck.cueHeld)
                io.write(unit, PlayerParameter_Cue, 1.0f);
            return;
        }
        // bendButton sets Studder to 0 to search through a paused track. Play has to leave that
        // mode before it runs the deck, otherwise the deck would stay in it.
        if (io.read(unit, PlayerParameter_Studder) != 1.0f) {
            io.write(unit, PlayerParameter_Studder, 1.0f);
            io.write(unit, PlayerParameter_Run, 1.0f);
            return;
        }
        const float run = io.read(unit, PlayerParameter_Run);
        // A quantized start is used when the deck stands at its cue with quantize on. From
        // elsewhere in the track, play starts at once.
        if (run == 0.0f && io.read(unit, PlayerParameter_QuantizeDisabled) == 0.0f
            && io.read(unit, PlayerParameter_Cue) == 1.0f) {
            io.write(unit, PlayerParameter_BeatSyncedRun, 1.0f);
            return;
        }
        io.write(unit, PlayerParameter_Run, run == 0.0f ? 1.0f : 0.0f);
    } else if (pressed) {
        // With alt held, or in Loop mode, play jumps to the cue point and runs instead of pausing.
        // Releasing the button does nothing in this case.
        io.write(unit, PlayerParameter_Position, io.read(unit, PlayerParameter_CuePosition));
        io.write(unit, PlayerParameter_Run, 1.0f);
    }
}

// The modifiers are tested in order: alt punches in at the active cue, memory stores a new cue,
// and a running fade is stopped before the cue is applied. A plain press goes to the cue.
void ZvInputHardwareDac2::cueButton(int32_t element, bool pressed)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    if (!deck.loaded || deck.searchHeld)
        return;
    // playButton reads this on its own release to return to the cue, and memoryButton reads it to
    // delete the active cue.
    deck.cueHeld = pressed;
    if (!pressed)
        return;
    turnAutoPlayOff(element);
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.altHeld) {
        io.write(unit, PlayerParameter_PunchInCue, io.read(unit, PlayerParameter_ActiveCue));
    } else if (deck.memoryHeld) {
        deck.memoryUsed = true;
        const bool exact = io.read(unit, PlayerParameter_QuantizeDisabled) == 1.0f;
        const float position = io.read(unit, exact ? PlayerParameter_Position : PlayerParameter_FindHalfBeatPosition);
        // The count is read before the cue is added and then serves as the index to select. With 3
        // cues, numbered 0 to 2, the new active cue is 3.
        const float count = io.read(unit, PlayerParameter_CueCount);
        io.write(unit, PlayerParameter_AddCueAtPosition, position);
        io.write(unit, PlayerParameter_ActiveCue, count);
        if (io.read(unit, PlayerParameter_Studder) != 1.0f)
            io.write(unit, PlayerParameter_Cue, 1.0f);
    } else if (deck.fadeDirection != 0) {
        stopPitchFade(element);
        io.write(unit, PlayerParameter_Cue, 1.0f);
    } else if (deck.filterHeld) {
        startPitchFade(element);
        deck.filterUsed = true;
    } else {
        io.write(unit, PlayerParameter_Cue, 1.0f);
    }
}

// A tap matches the tempo to another deck, while a long hold makes the deck synced. The hold is
// noticed by refreshDisplays on the unit thread, which is why syncHeld and pressTime are kept in
// the deck state.
void ZvInputHardwareDac2::syncButton(int32_t element, bool pressed)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    deck.syncHeld = pressed;
    Dac2HostIo io;
    ZvAudioUnit* unit = controller(uint32_t(element));
    // A held modifier takes the whole press, release included.
    if (deck.memoryHeld) {
        if (pressed) {
            deck.faderIsVolume = !deck.faderIsVolume;
            deck.memoryUsed = true;
            savePreferences(element);
            // The fader now drives another quantity, so its position says nothing about the
            // current value and the takeover has to be worked out afresh.
            deck.takeoverState = Takeover::undetermined;
        }
        return;
    }
    if (deck.shiftHeld) {
        if (pressed) {
            io.write(controller(kLibraryElement), LibraryParameter_ToggleSmartList, 1.0f);
            deck.shiftUsed = true;
        }
        return;
    }
    const float synced = io.read(unit, PlayerParameter_SyncToMaster);
    if (pressed) {
        deck.pressTime = ZvPluginClock::now();
        // On a synced deck the press already ends sync; the release then matches the tempo like
        // any other tap.
        if (synced == 1.0f)
            io.write(unit, PlayerParameter_SyncToMaster, 0.0f);
        return;
    }
    // The press left the deck unsynced, so finding it synced now means that it was synced during
    // the hold. Matching the tempo on release would then work against that. Held for 2 s, sync
    // starts at 1.5 s and the release does nothing; held for 0.8 s, the release still matches.
    if (ZvPluginClock::now() - deck.pressTime > kLongPressSeconds && synced == 1.0f)
        return;
    matchTempo(element);
}

// Sets the speed at which this deck reaches the BPM of another of the master's slots. It leaves
// the deck alone when the slot is out of range or when either BPM is missing.
void ZvInputHardwareDac2::matchTempo(int32_t element)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    const bool stretch = io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f;
    const int32_t inMaster = int32_t(io.read(unit, PlayerParameter_BpmIdInMaster));
    const bool filterHeld = deck.filterHeld;
    uint32_t slot = 0;
    // Picks a slot other than the deck's own. For a deck in slot 1 that is 0, or 2 with filter
    // held; for one in slot 2 it is 0, or 1 with filter held.
    switch (inMaster) {
    case 0: slot = filterHeld ? 2 : 1; break;
    case 1: slot = filterHeld ? 2 : 0; break;
    case 2: slot = filterHeld ? 1 : 0; break;
    default: return;
    }
    if (filterHeld)
        deck.filterUsed = true;
    float trackBpm = 0.0f;
    if (unit) {
        ZvObjectPtr<ZvObject> bpm;
        unit->getProperty(bpm, PlayerProperty_Bpm, 0, 0);
        if (bpm && bpm->isKindOfClass(&ZvNumber::classRecord))
            trackBpm = static_cast<ZvNumber*>(bpm.get())->floatValue();
    }
    if (trackBpm == 0.0f)
        return;
    const float masterBpm = io.read(controller(kMasterElement), MasterParameter_BpmPlayer, 0, slot);
    if (masterBpm == 0.0f)
        return;
    // With time stretch on, the tempo is solved for with all other factors kept. A track of 120
    // BPM with bases and pitch at 1 needs 126 / 120 = 1.05 to meet 126. If the factors give 0, the
    // current tempo is written back unchanged.
    if (stretch) {
        const float basePitch = io.read(unit, PlayerParameter_BasePitch);
        const float baseTempo = io.read(unit, PlayerParameter_BaseTempo);
        const float tempo = io.read(unit, PlayerParameter_Tempo);
        const float pitch = io.read(unit, PlayerParameter_Pitch);
        const float x = baseTempo * pitch * basePitch * trackBpm;
        io.write(unit, PlayerParameter_Tempo, x != 0.0f ? masterBpm / x : tempo);
    } else {
        const float x = io.read(unit, PlayerParameter_BasePitch) * trackBpm;
        // Writing 0 would stop the deck: without a base there is nothing to match.
        if (x != 0.0f)
            io.write(unit, PlayerParameter_Pitch, masterBpm / x);
    }
}

// The two buttons do a different job for each held modifier, and without one they search, nudge
// the cue or bend the speed. The blocks are in order of priority, and most of them return so that
// a later one can't act on the same press.
void ZvInputHardwareDac2::bendButton(int32_t element, bool pressed, int32_t direction)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    // Stored before the early returns, so a release is recorded whichever block handles it.
    // refreshDisplays relies on this to know when it may end a bend.
    deck.bendButtonHeld = pressed;
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    // Has to come before the general loop block, which takes up every press made with loop held.
    // loopUsed then keeps the loop button's release from changing the play mode.
    if (isVesk1_ && deck.loopHeld && pressed && io.read(unit, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::Normal)) {
        if (direction < 0) {
            io.write(unit, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f);
        } else {
            io.write(unit, PlayerParameter_QuantizeDisabled, 1.0f - io.read(unit, PlayerParameter_QuantizeDisabled));
            savePreferences(element);
        }
        deck.loopUsed = true;
        return;
    }
    if (deck.loopHeld && pressed) {
        const float mode = io.read(unit, PlayerParameter_PlayMode);
        // Changing a loop needs a deck that is running in normal playback. Forward doubles the
        // length unless the result would pass the limit; backward ends the loop at the current
        // position.
        if ((mode == playModeValue(ZvPlayMode::Loop) || mode == playModeValue(ZvPlayMode::PlayToPoint)) && io.read(unit, PlayerParameter_Run) == 1.0f
            && io.read(unit, PlayerParameter_Studder) == 1.0f) {
            if (direction > 0) {
                const float doubled = io.read(unit, PlayerParameter_CueLength) * 2.0f;
                if (doubled <= kLongestLoopFrames)
                    io.write(unit, PlayerParameter_CueLength, doubled);
            } else {
                io.write(unit, PlayerParameter_LoopEndAtCurrentPosition, 1.0f);
            }
        }
        deck.loopUsed = true;
        return;
    }
    if (deck.filterHeld && pressed) {
        // Steps through the filter types without wrapping: from 6, forward stays at 6. With the
        // filter off (0) the press falls through to the blocks below.
        const float type = io.read(unit, PlayerParameter_FilterType);
        if (type != 0.0f) {
            io.write(unit, PlayerParameter_FilterType,
                     float(std::clamp(int32_t(type) + direction, kLowestFilterType, kHighestFilterType)));
            deck.filterUsed = true;
            return;
        }
    }
    if (deck.memoryHeld) {
        deck.memoryUsed = true;
        if (pressed)
            io.write(controller(kLibraryElement), LibraryParameter_PlayListStep, float(direction));
        return;
    }
    if (!deck.loaded)
        return;
    if (deck.shiftHeld) {
        if (pressed)
            deck.shiftUsed = true;
        // The jump is written on the press, and 0 on the release, so this block needs both edges.
        io.write(unit, direction < 0 ? PlayerParameter_JumpBeatBack : PlayerParameter_JumpBeatForward,
                 pressed ? float(kBeatJump) : 0.0f);
        return;
    }
    if (deck.altHeld) {
        // On a stopped deck the cue moves along by one beat. On a running deck the playback jumps
        // instead, and the release writes 0.
        if (io.read(unit, PlayerParameter_Run) == 0.0f) {
            if (pressed)
                io.write(unit, PlayerParameter_JumpBeatAndSetCue, float(direction));
        } else {
            io.write(unit, direction < 0 ? PlayerParameter_JumpBeatBack : PlayerParameter_JumpBeatForward,
                     pressed ? 1.0f : 0.0f);
        }
        return;
    }
    float run = io.read(unit, PlayerParameter_Run);
    const bool atCue = io.read(unit, PlayerParameter_Cue) == 1.0f;
    // A paused deck away from its cue is put into a running state that stands still, so that it
    // can be stepped. run is updated by hand so that the branch below sees the new state and takes
    // the first step with this same press.
    if (pressed && run == 0.0f && !atCue) {
        // Stutter mode at speed 0.
        io.write(unit, PlayerParameter_Studder, 0.0f);
        io.write(unit, PlayerParameter_Run, 1.0f);
        run = 1.0f;
    }
    const float studder = io.read(unit, PlayerParameter_Studder);
    if (run == 1.0f && studder != 1.0f) {
        if (pressed)
            io.write(unit, PlayerParameter_StudderStep, float(direction) * kSearchStep);
    } else if (run == 0.0f && studder == 1.0f) {
        // A press gets here with the deck standing at its cue. Cue point and position are moved
        // together by 200 frames, so the deck remains at the cue.
        if (pressed) {
            const float position = io.read(unit, PlayerParameter_Position) + float(direction) * kCueNudgeFrames;
            io.write(unit, PlayerParameter_CuePosition, position);
            io.write(unit, PlayerParameter_Position, position);
        }
    } else if (run == 1.0f && studder == 1.0f) {
        const bool stretch = io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f;
        // With bendStrength 10 the press gives 1.03 forward and 0.97 backward. The release writes
        // 1.0, which is no bend.
        const float bend = pressed ? 1.0f + float(direction) * (deck.bendStrength * kBendButtonScale) : 1.0f;
        io.write(unit, stretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend, bend);
    }
}

// Selects the previous or next cue. While the button is down, searchHeld makes playButton and
// cueButton ignore their events.
void ZvInputHardwareDac2::searchButton(int32_t element, bool pressed, int32_t direction)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    deck.searchHeld = pressed;
    if (!pressed)
        return;
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.filterHeld) {
        deck.filterUsed = true;
        const float stretch = io.read(unit, PlayerParameter_TimeStretchEnabled);
        // Forward switches time stretch on and backward switches it off, so repeating the same
        // direction changes nothing. The number is redrawn because the other speed applies from
        // now on.
        if (direction > 0 && stretch != 1.0f)
            io.write(unit, PlayerParameter_TimeStretchEnabled, 1.0f);
        else if (direction < 0 && stretch != 0.0f)
            io.write(unit, PlayerParameter_TimeStretchEnabled, 0.0f);
        savePreferences(element);
        deck.numberDirty = true;
        return;
    }
    const float active = io.read(unit, PlayerParameter_ActiveCue) + float(direction);
    // There is no wrapping at the ends: with 4 cues, next on cue 3 gives 4 and is dropped. From no
    // active cue, -1, next selects cue 0.
    if (active >= 0.0f && active < io.read(unit, PlayerParameter_CueCount))
        io.write(unit, PlayerParameter_ActiveCue, active);
}

// Mostly a modifier. It acts by itself to delete a cue while cue is held, to switch the stretch
// quality with filter and, if the fader controls volume, to switch the headphone cue.
void ZvInputHardwareDac2::memoryButton(int32_t element, bool pressed)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    deck.memoryHeld = pressed;
    // Another button used memory while it was held, so this release is swallowed. The flag is
    // cleared here, ready for the next press.
    if (deck.memoryUsed) {
        deck.memoryUsed = false;
        return;
    }
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.cueHeld && pressed && deck.loaded)
        io.write(unit, PlayerParameter_ClearCue, io.read(unit, PlayerParameter_ActiveCue));
    if (deck.filterHeld && pressed) {
        io.write(unit, PlayerParameter_HQTimeStretchEnabled, 1.0f - io.read(unit, PlayerParameter_HQTimeStretchEnabled));
        deck.filterUsed = true;
        savePreferences(element);
        return;
    }
    if (!deck.faderIsVolume)
        return;
    if (pressed) {
        // The headphone cue is switched on the release, and just after a short press. A longer
        // hold was meant as a modifier, even if no other button followed.
        deck.pressTime = ZvPluginClock::now();
    } else if (ZvPluginClock::now() - deck.pressTime <= kLongPressSeconds) {
        // The deck's headphone cue.
        ZvAudioUnit* mixer = controller(kMixerElement);
        io.write(mixer, MixerParameter_Cue, 1.0f - io.read(mixer, MixerParameter_Cue, 1, uint32_t(element)), 1,
                 uint32_t(element));
    }
}

// The plain function waits for the release, because the press may be the start of a combination.
// Leaving a loop or ReverseRoll returns to Normal; from Normal the release asks for the loop
// again.
void ZvInputHardwareDac2::loopButton(int32_t element, bool pressed)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    deck.loopHeld = pressed;
    if (deck.loopUsed) {
        deck.loopUsed = false;
        return;
    }
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.syncHeld && pressed) {
        if (io.read(unit, PlayerParameter_SyncToMaster) == 0.0f)
            makeSyncMaster(element);
        else
            io.write(unit, PlayerParameter_ReSyncToMaster, 1.0f);
    } else if (deck.filterHeld && pressed) {
        deck.filterUsed = true;
        io.write(unit, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f);
        // Without this, the release would find the mode changed by the new loop and switch it back
        // to Normal.
        deck.loopUsed = true;
    } else if (!pressed) {
        if (io.read(unit, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
            io.write(unit, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        else
            io.write(unit, PlayerParameter_ReLoop, 1.0f);
    }
}

// Syncs the deck to the master. Reached from the reader thread by loop with sync held, and from
// the unit thread after a long hold of sync. A deck without a BPM is left as it is.
void ZvInputHardwareDac2::makeSyncMaster(int32_t element)
{
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    const float bpm = io.read(unit, PlayerParameter_Bpm);
    if (bpm == 0.0f)
        return;
    bool anySynced = false;
    for (uint32_t each = 0; each <= kThirdDeckElement; ++each)
        anySynced = anySynced || io.read(controller(each), PlayerParameter_SyncToMaster) == 1.0f;
    // The first deck to sync gives the master its own BPM. Later ones join the tempo already set,
    // so decks that are synced do not change speed.
    if (!anySynced)
        io.write(controller(kMasterElement), MasterParameter_Bpm, bpm);
    // Followed by the write that turns sync on, so the master already has its tempo when the deck
    // starts to follow it.
    decks_[size_t(element)].faderMasterBpm = 0.0f;
    io.write(unit, PlayerParameter_SyncToMaster, 1.0f);
}

// Acts on the press alone. Shift switches between elapsed and remaining time, memory switches a
// side to the third deck or back, and a plain press loads a track.
void ZvInputHardwareDac2::loadButton(int32_t element, bool pressed)
{
    if (!pressed)
        return;
    ZvDac2DeckState& deck = decks_[size_t(element)];
    if (deck.shiftHeld) {
        deck.remainFlag = !deck.remainFlag;
        deck.shiftUsed = true;
        savePreferences(element);
        if (deck.hasSide()) {
            // This runs on the reader thread, so the two indicators are handed over as posted
            // work. refreshDisplays reads remainFlag and draws the new time by itself.
            postIndicator(deck.side, kIndicatorRemain, deck.remainFlag);
            postIndicator(deck.side, kIndicatorElapsed, !deck.remainFlag);
        }
    } else if (firstDeck_ == 0 && deck.memoryHeld) {
        deck.memoryUsed = true;
        switchThirdDeck(element);
    } else {
        postTrackLoad(element);
    }
}

float ZvInputHardwareDac2::deckSpeed(int32_t element)
{
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    const bool stretch = io.read(unit, PlayerParameter_TimeStretchEnabled) == 1.0f;
    return io.read(unit, stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch);
}

// Moves a side between its own deck and the third one. Element 0 or 1 lends its side; the third
// deck's element gives it back. Just one of the two sides can control the third deck at a time.
void ZvInputHardwareDac2::switchThirdDeck(int32_t element)
{
    ZvDac2DeckState& third = decks_[kThirdDeckElement];
    if (element == 0 || element == 1) {
        ZvDac2DeckState& own = decks_[size_t(element)];
        if (decks_[size_t(1 - element)].redirect)
            return;
        const int32_t side = own.side;
        // With side -1 the old deck draws nothing more, and its redirect flag makes audioUnitEvent
        // accept the third deck's events.
        own.side = -1;
        own.redirect = true;
        third.side = side;
        third.redirect = true;
        if (third.faderIsVolume)
            third.takeoverState = Takeover::undetermined;
        else
            third.takeoverState =
                deckSpeed(element) < deckSpeed(kThirdDeckElement) ? Takeover::mustComeUp : Takeover::mustComeDown;
        postRefresh(kThirdDeckElement, side, false);
        return;
    }
    if (element != int32_t(kThirdDeckElement) || !third.redirect)
        return;
    // The deck marked as redirected is the one that lent its side, and its element number is also
    // the number of that side.
    const int32_t back = decks_[0].redirect ? 0 : decks_[1].redirect ? 1 : -1;
    if (back < 0)
        return;
    ZvDac2DeckState& own = decks_[size_t(back)];
    own.redirect = false;
    own.side = back;
    // A side above 1 makes refreshAll return before it draws, so the third deck no longer writes
    // to the controller there.
    third.side = 2;
    third.redirect = false;
    if (own.faderIsVolume)
        own.takeoverState = Takeover::undetermined;
    else
        own.takeoverState =
            deckSpeed(back) > deckSpeed(kThirdDeckElement) ? Takeover::mustComeUp : Takeover::mustComeDown;
    postRefresh(back, back, false);
}

// As a plain button it switches the filter on release. Held, it is a modifier for play, cue, bend,
// search, memory, loop and sync, each of which sets filterUsed.
void ZvInputHardwareDac2::filterButton(int32_t element, bool pressed)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    deck.filterHeld = pressed;
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.filterUsed) {
        // Leaving a key change resets the key.
        if (io.read(unit, PlayerParameter_Transpose) != 0.0f) {
            io.write(unit, PlayerParameter_Transpose, 0.0f);
            deck.keyAccumulator = 0.0f;
        }
        // filterUsed lasts until the release, so it covers several combinations made during one
        // hold.
        if (!pressed)
            deck.filterUsed = false;
        return;
    }
    if (deck.shiftHeld) {
        if (pressed) {
            deck.shiftUsed = true;
            io.write(controller(kLibraryElement), LibraryParameter_ToggleFocusWaitlistTracks, 1.0f);
        }
    } else if (deck.loopHeld) {
        deck.loopUsed = true;
        momentaryPlayMode(element, pressed);
    } else if (deck.memoryHeld) {
        if (pressed) {
            io.write(unit, PlayerParameter_QuantizeDisabled, 1.0f - io.read(unit, PlayerParameter_QuantizeDisabled));
            deck.memoryUsed = true;
            savePreferences(element);
        }
    } else if (deck.altHeld) {
        if (pressed) {
            deck.bpmFlag = !deck.bpmFlag;
            postIndicator(deck.side, kIndicatorBpm, deck.bpmFlag);
            postIndicator(deck.side, kIndicatorPercent, !deck.bpmFlag);
            deck.numberDirty = true;
            savePreferences(element);
        }
    } else if (!pressed) {
        const float type = io.read(unit, PlayerParameter_FilterType);
        // Turning the filter on restores the last type used: a stored 2 is written as 3.
        // parameterChanged then lights the LED and stores the type.
        io.write(unit, PlayerParameter_FilterType, type == 0.0f ? float(deck.lastFilterType + 1) : 0.0f);
    }
}

// Switches ReverseRoll, or the playing direction with alt. A short tap latches the mode, while a
// longer hold makes it last until the release. Needs a running deck without a pitch fade.
void ZvInputHardwareDac2::momentaryPlayMode(int32_t element, bool pressed)
{
    ZvDac2DeckState& deck = decks_[size_t(element)];
    ZvAudioUnit* unit = controller(uint32_t(element));
    Dac2HostIo io;
    if (deck.fadeDirection != 0 || io.read(unit, PlayerParameter_Run) == 0.0f)
        return;
    if (pressed) {
        if (!deck.altHeld) {
            // On a deck already playing backwards, the press restores the forward direction
            // instead of adding ReverseRoll to it.
            if (io.read(unit, PlayerParameter_Direction) == -1.0f) {
                io.write(unit, PlayerParameter_Direction, 1.0f);
            } else {
                deck.pressTime = ZvPluginClock::now();
                io.write(unit, PlayerParameter_PlayMode, io.read(unit, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll) ? playModeValue(ZvPlayMode::Normal) : playModeValue(ZvPlayMode::ReverseRoll));
            }
        } else if (io.read(unit, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::ReverseRoll)) {
            // The direction is 1 or -1, so changing its sign reverses it.
            io.write(unit, PlayerParameter_Direction, -io.read(unit, PlayerParameter_Direction));
        } else {
            io.write(unit, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        }
        return;
    }
    // Held longer than a moment, the mode lasts only while held.
    if (ZvPluginClock::now() - deck.pressTime > kMomentarySeconds && io.read(unit, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        io.write(unit, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
}

} // namespace Zelvora::Dac2
