// The DAC3's input side: the control state report, the buttons, the jog wheel and the fader.
// HID read thread (the fader also once from the unit thread when a deck's settling ends).
#include "plugins/dac3/ZvInputHardwareDac3.h"

#include "contract/ZvLoopLength.h"
#include "contract/ZvPlayerIds.h"
#include "plugins/dac3/Dac3HostIds.h"
#include "plugins/framework/ZvFaderVolume.h"
#include "plugins/framework/ZvPluginClock.h"

#include "foundation/ZvNumber.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Zelvora::Dac3 {

namespace {

constexpr uint8_t kFaderByte = 7;
constexpr uint8_t kJogByte = 5;
constexpr uint8_t kCentre = 128;
// Spreads the normalised range 1 to 254 over 0 to 16383, since 254 times 64.5 is 16383.
constexpr float kFaderStep = 64.5f;
constexpr int32_t kFaderCentre = 8192;
constexpr int32_t kWrapStep = 32;
constexpr double kLongPress = 0.5;
constexpr double kTap = 0.25;
constexpr int32_t kBrowseTicks = 10;
constexpr int32_t kMasterRangeIndex = 6;

// Inverted, with the raw values 126-129 all at the centre.
uint8_t normalisedFader(uint8_t raw)
{
    if (raw >= 127 && raw <= 129)
        return kCentre;
    // The second branch adds 2 so that the result cannot fall below 1: raw 0 gives 254, 126 gives
    // 128, 130 gives 126 and 255 gives 1.
    return raw <= 126 ? uint8_t(254 - raw) : uint8_t(256 - raw);
}

// Values below the centre are lowered by one so that 1 reaches 0: 254 gives 16383, 129 gives 8320,
// 126 gives 8062 and 1 gives 0. The centre is set apart because neither formula hits 8192.
int32_t faderPosition(uint8_t normalised)
{
    if (normalised == kCentre)
        return kFaderCentre;
    return normalised > kCentre ? int32_t(float(normalised) * kFaderStep) : int32_t(float(normalised - 1) * kFaderStep);
}

} // namespace

float ZvInputHardwareDac3::pitchRangePercent(int32_t index)
{
    constexpr std::array<float, 7> kPercent = {4.0f, 8.0f, 10.0f, 16.0f, 24.0f, 50.0f, 100.0f};
    return index >= 0 && index < int32_t(kPercent.size()) ? kPercent[size_t(index)] : 0.0f;
}

// Compares a state report with the last one of the same layer and turns the differences into
// button, fader and jog calls. The two layers keep separate histories, so switching layers does
// not compare one side's controls with the other's.
void ZvInputHardwareDac3::reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length)
{
    if (cookie == kSelectCookie && length == 1) {
        secondLayer_ = value == 1;
        return;
    }
    // A state shorter than the nine bytes is not one.
    if (cookie != kStateCookie || !data || length < kStateLength)
        return;

    const bool layer = secondLayer_.load();
    // The layer picks the side, and a side showing the third deck reports to element 2: from side
    // 0 as 2 plus 0, from side 1 as 1 plus 1.
    int32_t base = firstDeck_;
    if (decks_[0].thirdDeck.load() && !layer)
        base = 2;
    else if (decks_[1].thirdDeck.load() && layer)
        base = 1;
    const int32_t element = base + (layer ? 1 : 0);
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (!deck.touched.load()) {
        set(element, PlayerParameter_ScratchInertia, 0.5f);
        deck.touched = true;
    }

    std::array<uint8_t, kStateLength> state{};
    std::copy_n(data, kStateLength, state.begin());
    // Normalised before it is compared and stored, so that jitter within the dead centre does not
    // count as a move.
    state[kFaderByte] = normalisedFader(state[kFaderByte]);
    auto& stored = lastState_[layer ? 1 : 0];
    uint16_t& storedJog = lastJog_[layer ? 1 : 0];

    auto word = [](const std::array<uint8_t, kStateLength>& bytes) {
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    };
    const uint32_t buttons = word(state);
    const uint32_t storedButtons = word(stored);
    if (buttons != storedButtons) {
        // Buttons are low when pressed, so a cleared bit is a press. Bit 17 becomes byte 3 with
        // mask 0x02. Bits go from high to low, so with two changes in one report byte 4 is handled
        // before byte 1.
        for (int32_t bit = 31; bit >= 0; --bit) {
            const uint32_t mask = 1u << bit;
            if ((buttons & mask) != (storedButtons & mask))
                dispatchControl(element, (buttons & mask) == 0, bit / 8 + 1, uint8_t(1u << (bit % 8)));
        }
    }
    // Byte 5 comes after the others: a modifier pressed in the same report as another button is
    // not yet seen by that button.
    if (state[4] != stored[4]) {
        for (uint8_t mask : {uint8_t(1), uint8_t(2)}) {
            if ((state[4] & mask) != (stored[4] & mask))
                dispatchControl(element, (state[4] & mask) == 0, 5, mask);
        }
    }
    if (state[kFaderByte] != stored[kFaderByte])
        faderMoved(element, faderPosition(state[kFaderByte]));
    // 0xFFFF cannot come from an 8-bit counter and means no position is known yet; the first
    // report just records one, without a step.
    if (storedJog == 0xFFFF) {
        storedJog = state[kJogByte];
    } else if (state[kJogByte] != storedJog) {
        // From 254 to 2 the difference is -252, below -32, and becomes one step forward; from 10
        // to 13 it is 3 and stays as it is.
        int32_t step = int16_t(uint16_t(state[kJogByte] - storedJog));
        // A wrap of the 8-bit counter counts as one step the other way.
        if (step > kWrapStep)
            step = -1;
        else if (step < -kWrapStep)
            step = 1;
        storedJog = state[kJogByte];
        jogMoved(element, step);
    }
    stored = state;
}

// Runs for presses and releases alike. Several buttons leave a held flag that changes what others
// do, and a used flag that stops the release from acting as a plain press as well.
void ZvInputHardwareDac3::dispatchControl(int32_t element, bool pressed, int32_t byteNumber, uint8_t mask)
{
    if (element < 0 || element >= kElements)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    const int32_t side = deck.displaySide.load();
    const bool loaded = deck.trackLoaded.load();
    const bool modifier = deck.modifierHeld.load();
    // Joins byte number and mask into one key: byte 3 with mask 0x10 is 784, which is 768 + 0x10.
    switch (byteNumber * 256 + mask) {
    // ---- Byte 1
    case 256 + 0x01:
        if (!pressed)
            break;
        if (firstDeck_ != 0 || !deck.shiftHeld.load()) {
            loadButton(element);
        } else {
            deck.shiftUsed = true;
            swapThirdDeck(element);
        }
        break;
    case 256 + 0x02:
        // The release flips displayRemain unless stepButton has cleared timePressed in the
        // meantime, having used the hold to set displayBpm.
        deck.timeHeld = pressed;
        if (pressed) {
            deck.timePressed = true;
        } else if (deck.timePressed.load()) {
            deck.displayRemain = !deck.displayRemain.load();
            savePreferences(element);
            if (side == 0 || side == 1)
                postLed(true, side, 10, deck.displayRemain.load() ? kLedBLit : kLedBDark);
        }
        break;
    case 256 + 0x04:
        deck.listHeld = pressed;
        // listUsed is set by stepButton for a 16-beat jump during the hold; this release then
        // clears it instead of toggling the wait list.
        if (deck.listUsed.load()) {
            if (!pressed)
                deck.listUsed = false;
        } else if (deck.editHeld.load()) {
            if (pressed) {
                set(element, PlayerParameter_QuantizeDisabled, 1.0f - get(element, PlayerParameter_QuantizeDisabled));
                deck.editUsed = true;
                savePreferences(element);
            }
        } else if (!modifier) {
            if (!pressed)
                set(kLibraryElement, LibraryParameter_ToggleWaitlist, 1.0f);
        } else if (pressed) {
            set(kLibraryElement, LibraryParameter_ToggleSmartList, 1.0f);
        }
        break;
    case 256 + 0x08:
        playModeButton(element, pressed);
        break;
    case 256 + 0x10:
        deck.keylockHeld = pressed;
        // Starts the jog's transposition from 0 for this hold. If the jog changes it, the release
        // resets Transpose to 0 instead of switching time stretch.
        deck.jogAccumulator = 0.0f;
        if (pressed)
            break;
        if (!deck.transposeChanged.load()) {
            if (modifier) {
                set(element, PlayerParameter_HQTimeStretchEnabled, 1.0f - get(element, PlayerParameter_HQTimeStretchEnabled));
            } else {
                set(element, PlayerParameter_TimeStretchEnabled, 1.0f - get(element, PlayerParameter_TimeStretchEnabled));
                deck.displayRefresh = true;
            }
            savePreferences(element);
        } else {
            set(element, PlayerParameter_Transpose, 0.0f);
            deck.transposeChanged = false;
        }
        break;
    case 256 + 0x20:
        syncButton(element, pressed);
        break;
    case 256 + 0x40:
    case 256 + 0x80:
        deck.stepHeld = pressed;
        stepButton(element, pressed, mask == 0x80 ? 1 : -1);
        break;
    // ---- Byte 3
    case 768 + 0x01:
    case 768 + 0x02:
        if (mask == 0x02 && deck.volumeMode.load()) {
            if (pressed) {
                const auto scopeElement = uint32_t(element);
                set(kMixerElement, MixerParameter_Cue, 1.0f - get(kMixerElement, MixerParameter_Cue, 1, scopeElement), 1,
                    scopeElement);
            }
        } else if (loaded && pressed) {
            triggerHotCue(element, mask == 0x01 ? 8 : 9);
        }
        break;
    case 768 + 0x04:
        if (!pressed)
            break;
        if (deck.shiftHeld.load()) {
            deck.shiftUsed = true;
            togglePitchFade(element);
        } else if (modifier && loopPlaying(element)) {
            set(element, PlayerParameter_MoveCueWithBeats, -1.0f);
        } else if (deck.editHeld.load()) {
            set(element, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f);
        } else {
            set(element, PlayerParameter_LoopStartAtCurrentPosition, 1.0f);
        }
        break;
    case 768 + 0x08:
        if (!pressed)
            break;
        if (modifier && loopPlaying(element)) {
            const float doubled = get(element, PlayerParameter_CueLength) * 2.0f;
            if (doubled <= kLongestLoopFrames)
                set(element, PlayerParameter_CueLength, doubled);
        } else {
            set(element, PlayerParameter_LoopEndAtCurrentPosition, 1.0f);
        }
        break;
    case 768 + 0x10:
        deck.reloopHeld = pressed;
        if (!pressed)
            break;
        if (modifier && loopPlaying(element))
            set(element, PlayerParameter_MoveCueWithBeats, 1.0f);
        else if (get(element, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
            set(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        else
            set(element, PlayerParameter_ReLoop, 1.0f);
        break;
    case 768 + 0x20: {
        // Turning the filter on marks the hold as used, so its release leaves it on. The next
        // press does nothing and its release turns the filter off, unless stepButton chose another
        // type during the hold.
        deck.filterHeld = pressed;
        if (deck.filterTypeChanged.load()) {
            if (!pressed)
                deck.filterTypeChanged = false;
            break;
        }
        const float type = get(element, PlayerParameter_FilterType);
        if (type == 0.0f && pressed) {
            set(element, PlayerParameter_FilterType, float(deck.lastActivedFilter.load() + 1));
            deck.filterTypeChanged = true;
        } else if (type != 0.0f && !pressed) {
            set(element, PlayerParameter_FilterType, 0.0f);
        }
        break;
    }
    case 768 + 0x40: {
        // With a filter on and shiftUsed clear, a first press turns jogFilter on and sets
        // shiftUsed, so its release does nothing. The second press clears shiftUsed, and its
        // release turns jogFilter off.
        deck.shiftHeld = pressed;
        if (deck.shiftUsed.load()) {
            if (pressed)
                deck.shiftUsed = false;
            break;
        }
        if (get(element, PlayerParameter_FilterType) == 0.0f)
            break;
        const bool jogFilter = deck.jogFilter.load();
        if (pressed && !jogFilter) {
            deck.jogFilter = true;
            deck.shiftUsed = true;
        } else if (!pressed && jogFilter) {
            deck.jogFilter = false;
        } else {
            break;
        }
        postLed(false, side, 8, deck.jogFilter.load() ? kLedALit : kLedADark);
        break;
    }
    case 768 + 0x80:
        deck.editHeld = pressed;
        if (pressed)
            deck.editUsed = false;
        break;
    // ---- Byte 4
    case 1024 + 0x01:
    case 1024 + 0x02:
        deck.searchHeld = pressed;
        searchButton(element, pressed, mask == 0x02 ? 1 : -1);
        break;
    case 1024 + 0x04:
    case 1024 + 0x08:
        if (pressed)
            listStepButton(element, mask == 0x08);
        break;
    case 1024 + 0x10:
        deck.browseHeld = pressed;
        // With cue held, a press clears the active cue and the release is ignored. Otherwise the
        // button acts on release, and browseUsed tells whether the hold served as a shift for
        // another control.
        if (deck.cueHeld.load()) {
            if (pressed)
                clearActiveCue(element);
        } else if (!pressed) {
            if (modifier) {
                if (!deck.browseUsed.load())
                    set(kLibraryElement, LibraryParameter_ToggleFocusWaitlistTracks, 1.0f);
                deck.browseUsed = false;
                set(kLibraryElement, LibraryParameter_PlayListExpandCollapseGroup, 1.0f);
            } else {
                if (!deck.browseUsed.load())
                    set(kLibraryElement, LibraryParameter_PlayListExpandCollapseGroup, 1.0f);
                deck.browseUsed = false;
            }
        }
        break;
    case 1024 + 0x20:
        deck.scratchHeld = pressed;
        scratchButton(element, pressed);
        break;
    case 1024 + 0x40:
        cueButton(element, pressed);
        break;
    case 1024 + 0x80:
        playButton(element, pressed);
        break;
    // ---- Byte 5
    case 1280 + 0x01:
        deck.modifierHeld = pressed;
        break;
    case 1280 + 0x02:
        if (pressed)
            break;
        if (decks_[0].modifierHeld.load() || decks_[1].modifierHeld.load() || decks_[2].modifierHeld.load())
            set(kLibraryElement, LibraryParameter_AutoPlay, 1.0f - get(kLibraryElement, LibraryParameter_AutoPlay));
        else
            set(kLibraryElement, LibraryParameter_MixNow, 0.0f);
        break;
    default:
        // Byte 2: hot cues 1-8.
        if (byteNumber == 2 && mask != 0 && (mask & (mask - 1)) == 0) {
            // The mask has exactly one bit set here: 0x04 gives index 2, which triggerHotCue turns
            // into cue 3.
            if (loaded && pressed)
                triggerHotCue(element, std::countr_zero(unsigned(mask)));
        }
        break;
    }
}

// Puts deck 2 on the display of deck 0 or 1, or gives the side back when pressed from deck 2
// itself. Both decks of a swap carry thirdDeck while it lasts, and displaySide says who draws
// where.
void ZvInputHardwareDac3::swapThirdDeck(int32_t element)
{
    ZvDac3DeckState& third = decks_[2];
    if (element == 2) {
        if (!third.thirdDeck.load())
            return;
        int32_t side = -1;
        if (decks_[0].thirdDeck.load()) {
            side = 0;
        } else if (decks_[1].thirdDeck.load()) {
            side = 1;
        } else {
            return;
        }
        ZvDac3DeckState& own = decks_[size_t(side)];
        own.thirdDeck = false;
        third.thirdDeck = false;
        third.displaySide = 2;
        own.displaySide = side;
        const float ownValue = fadedValue(side);
        const float thirdValue = fadedValue(2);
        // The fader is taken to stand at the leaving deck's value. With deck 2 at 1.00 and the
        // returning deck at 1.05 this gives -1, so the fader has to rise to 1.05 before it takes
        // hold. -2 leaves the takeover armed without a direction.
        own.faderPickup = own.volumeMode.load() ? -2 : (thirdValue < ownValue ? -1 : 1);
        postRefreshDeck(side, side);
        return;
    }
    if ((element == 0 && !decks_[1].thirdDeck.load()) || (element == 1 && !decks_[0].thirdDeck.load())) {
        ZvDac3DeckState& own = decks_[size_t(element)];
        own.displaySide = -1;
        own.thirdDeck = true;
        const float ownValue = fadedValue(element);
        const float thirdValue = fadedValue(2);
        third.displaySide = element;
        third.faderPickup = third.volumeMode.load() ? -2 : (thirdValue > ownValue ? -1 : 1);
        third.thirdDeck = true;
        postRefreshDeck(2, element);
    }
}

// A plain press ends an existing sync and the release matches the tempo once; with shift the
// button switches the fader between speed and volume, and with edit it syncs or syncs again.
void ZvInputHardwareDac3::syncButton(int32_t element, bool pressed)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    deck.syncHeld = pressed;
    if (deck.shiftHeld.load()) {
        if (pressed) {
            deck.volumeMode = !deck.volumeMode.load();
            savePreferences(element);
            // The fader's position means a gain in one mode and a speed in the other, so it must
            // be picked up again; -2 leaves the direction to the next move.
            deck.faderPickup = -2;
        }
        return;
    }
    const bool synced = isOn(element, PlayerParameter_SyncToMaster);
    if (deck.editHeld.load() && pressed) {
        deck.editUsed = true;
        if (synced)
            set(element, PlayerParameter_ReSyncToMaster, 1.0f);
        else
            syncOn(element);
        return;
    }
    const double now = ZvPluginClock::now();
    if (pressed) {
        deck.pressTime = now;
        if (synced)
            set(element, PlayerParameter_SyncToMaster, 0.0f);
        return;
    }
    // A long hold that ends with sync on leaves the deck synced; other releases go on to the
    // match.
    if (now - deck.pressTime.load() > kLongPress && synced)
        return;
    // Match the tempo to one of the other two decks once.
    const auto k = int32_t(get(element, PlayerParameter_BpmIdInMaster));
    const bool modifier = deck.modifierHeld.load();
    // Indexed by the deck's own number in the master, and no entry names that number itself: deck
    // 0 matches deck 1, or deck 2 with the modifier.
    constexpr std::array<int32_t, 3> kReference = {1, 0, 0};
    constexpr std::array<int32_t, 3> kModifiedReference = {2, 2, 1};
    if (k < 0 || k > 2)
        return;
    const int32_t reference = modifier ? kModifiedReference[size_t(k)] : kReference[size_t(k)];
    float trackBpm = 0.0f;
    if (ZvObjectPtr<ZvObject> bpm = property(element, PlayerProperty_Bpm);
        bpm && bpm->isKindOfClass(&ZvNumber::classRecord))
        trackBpm = static_cast<const ZvNumber*>(bpm.get())->floatValue();
    if (trackBpm == 0.0f)
        return;
    const float target = get(kMasterElement, MasterParameter_BpmPlayer, 0, uint32_t(reference));
    if (target == 0.0f)
        return;
    const float basePitch = get(element, PlayerParameter_BasePitch);
    if (timeStretch(element)) {
        const float baseTempo = get(element, PlayerParameter_BaseTempo);
        const float tempo = get(element, PlayerParameter_Tempo);
        const float pitch = get(element, PlayerParameter_Pitch);
        // The product is the BPM the deck would play at tempo 1. With 120 there and a target of
        // 126 the new tempo is 1.05; a product of 0 keeps the current one.
        const float product = baseTempo * pitch * basePitch * trackBpm;
        set(element, PlayerParameter_Tempo, product != 0.0f ? target / product : tempo);
    } else {
        const float pitch = get(element, PlayerParameter_Pitch);
        const float product = basePitch * trackBpm;
        set(element, PlayerParameter_Pitch, product != 0.0f ? target / product : pitch);
    }
}

// Works through the held buttons in order of priority: shift with a filter, filter, browse, time,
// list, modifier. Whatever remains steps, nudges or bends the track itself.
void ZvInputHardwareDac3::stepButton(int32_t element, bool pressed, int32_t direction)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    const auto d = float(direction);
    const float filter = get(element, PlayerParameter_FilterType);
    if (deck.shiftHeld.load() && filter != 0.0f) {
        if (pressed) {
            deck.shiftUsed = true;
            const auto type = uint32_t(filter);
            const float width = get(element, PlayerParameter_FilterBandWidth, 0, type);
            // Stepping down from 0.25 gives 0.2, not 0.15. At a limit next equals width and
            // nothing is sent.
            const float next = std::clamp(width + 0.1f * d, 0.2f, 10.0f);
            if (next != width)
                set(element, PlayerParameter_FilterBandWidth, next, 0, type);
        }
        return;
    }
    if (deck.filterHeld.load() && pressed && filter != 0.0f) {
        set(element, PlayerParameter_FilterType, std::clamp(filter + d, 1.0f, 6.0f));
        deck.filterTypeChanged = true;
        return;
    }
    if (deck.browseHeld.load()) {
        deck.browseUsed = true;
        if (pressed)
            stepActiveCue(element, direction);
        return;
    }
    if (deck.timeHeld.load()) {
        if (pressed) {
            deck.timePressed = false;
            deck.displayBpm = direction == 1;
            deck.displayRefresh = true;
            savePreferences(element);
            postLed(true, deck.displaySide.load(), 6, deck.displayBpm.load() ? kLedBDark : kLedBLit);
        }
        return;
    }
    if (!deck.trackLoaded.load())
        return;
    const uint32_t jumpId = direction == 1 ? PlayerParameter_JumpBeatForward : PlayerParameter_JumpBeatBack;
    if (deck.listHeld.load()) {
        deck.listUsed = true;
        set(element, jumpId, pressed ? 16.0f : 0.0f);
        return;
    }
    if (deck.modifierHeld.load()) {
        if (!isOn(element, PlayerParameter_Run)) {
            if (pressed)
                set(element, PlayerParameter_JumpBeatAndSetCue, d);
        } else {
            set(element, jumpId, pressed ? 1.0f : 0.0f);
        }
        return;
    }
    // A stopped deck away from its cue is first put into the state with Run on and Studder off,
    // where StudderStep applies.
    if (!isOn(element, PlayerParameter_Run) && !isCueing(element) && pressed) {
        set(element, PlayerParameter_Studder, 0.0f);
        set(element, PlayerParameter_Run, 1.0f);
    }
    // Read after the writes above, which may have changed both. Run without Studder steps by 88,
    // Studder without Run moves cue and position by 200 together, and both at once bend the speed.
    const bool runs = isOn(element, PlayerParameter_Run);
    const bool studder = isOn(element, PlayerParameter_Studder);
    if (runs && !studder) {
        if (pressed)
            set(element, PlayerParameter_StudderStep, d * 88.0f);
    } else if (!runs && studder) {
        if (pressed) {
            const float position = get(element, PlayerParameter_Position) + d * 200.0f;
            set(element, PlayerParameter_CuePosition, position);
            set(element, PlayerParameter_Position, position);
        }
    } else if (runs && studder) {
        // The bend lasts as long as the button: a bendStrength of 10 gives 1.03 or 0.97, and the
        // release sets 1 again.
        const uint32_t bendId = timeStretch(element) ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        set(element, bendId, pressed ? 1.0f + d * deck.bendStrength.load() * 0.003f : 1.0f);
    }
}

// On a running deck a press starts a fast search and the release ends it; without the modifier, a
// release within kTap is a jump instead. The press time is shared with the sync and play mode
// buttons.
void ZvInputHardwareDac3::searchButton(int32_t element, bool pressed, int32_t direction)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (deck.browseHeld.load()) {
        deck.browseUsed = true;
        if (pressed)
            set(kLibraryElement,
                direction == 1 ? LibraryParameter_AddCurrentTrackSelectionToWaitList
                               : LibraryParameter_DeleteCurrentTrackSelectionFromWaitList,
                1.0f);
        return;
    }
    if (!deck.trackLoaded.load() || isOn(element, PlayerParameter_JogScratchOn))
        return;
    if (pressed)
        leavePlayMode3(element);
    const bool modifier = deck.modifierHeld.load();
    if (!modifier) {
        const double now = ZvPluginClock::now();
        if (pressed) {
            deck.pressTime = now;
        } else if (now - deck.pressTime.load() < kTap) {
            set(element, PlayerParameter_PitchBend, 1.0f);
            // The bend from the press is undone first, then the position jumps: 5 searchSeconds at
            // a rate of 44100 are 220500 frames either way.
            const double rate = sampleRate_.load();
            set(element, PlayerParameter_Position,
                float(double(get(element, PlayerParameter_Position))
                      + double(direction) * double(deck.searchSeconds.load()) * rate));
            return;
        }
    }
    if (isOn(element, PlayerParameter_Studder) && isOn(element, PlayerParameter_Run)) {
        if (!modifier)
            set(element, PlayerParameter_PitchBend, pressed ? float(direction) * 10.0f : 1.0f);
        else
            set(element, direction == 1 ? PlayerParameter_JumpBeatForward : PlayerParameter_JumpBeatBack,
                pressed ? 16.0f : 0.0f);
    }
}

void ZvInputHardwareDac3::listStepButton(int32_t element, bool previous)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    const float filter = get(element, PlayerParameter_FilterType);
    if (deck.shiftHeld.load() && filter != 0.0f) {
        deck.shiftUsed = true;
        const auto type = uint32_t(filter);
        const float amplitude = get(element, PlayerParameter_FilterAmplitude, 0, type);
        // Cuts to a multiple of 0.5 first, so steps stay on that grid: 1.25 becomes 1.0, and the
        // next step goes to 1.5 or 0.5. The integer division truncates towards zero, so -1.25
        // becomes -1.0.
        const float cut = float(int32_t(amplitude * 10.0f) / 5) * 0.5f;
        const float next = std::clamp(cut + (previous ? 0.5f : -0.5f), -16.0f, 16.0f);
        if (next != amplitude)
            set(element, PlayerParameter_FilterAmplitude, next, 0, type);
        return;
    }
    set(kLibraryElement, LibraryParameter_PlayListStep, previous ? -1.0f : 1.0f);
}

void ZvInputHardwareDac3::stopAutoPlay(int32_t element)
{
    if (element != 0 && element != 1)
        return;
    if (get(kLibraryElement, LibraryParameter_AutoPlay) != 0.0f)
        set(kLibraryElement, LibraryParameter_AutoPlay, 0.0f);
}

// On the cue point the deck plays for as long as the button is held, with cuePlay marking this;
// elsewhere a plain press goes to the cue.
void ZvInputHardwareDac3::cueButton(int32_t element, bool pressed)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (!deck.trackLoaded.load() || deck.searchHeld.load())
        return;
    deck.cueHeld = pressed;
    if (!pressed) {
        // cuePlay is cleared by playButton, and then this release lets the deck run on.
        if (deck.cuePlay.load()) {
            deck.cuePlay = false;
            set(element, PlayerParameter_Cue, 1.0f);
        }
        return;
    }
    stopAutoPlay(element);
    if (deck.modifierHeld.load()) {
        punchInActiveCue(element);
    } else if (deck.browseHeld.load()) {
        deck.browseUsed = true;
        addCueAtPosition(element);
        if (!isOn(element, PlayerParameter_Studder))
            set(element, PlayerParameter_Cue, 1.0f);
    } else {
        // Cleared here as well instead of waiting for the report, so that a play press coming
        // right after does not take the fade for still running.
        if (deck.fadeDirection.load() != 0) {
            set(element, PlayerParameter_PitchFadeStep, 0.0f);
            deck.fadeDirection = 0;
        }
        if (isCueing(element)) {
            deck.cuePlay = true;
            set(element, PlayerParameter_Run, 1.0f);
        } else {
            set(element, PlayerParameter_Cue, 1.0f);
        }
    }
}

// Play toggles Run in the plain case. Before that come a running fade, which the press just
// cancels, and the modifier or loop mode, which restart from the cue position.
void ZvInputHardwareDac3::playButton(int32_t element, bool pressed)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (!deck.trackLoaded.load() || deck.searchHeld.load())
        return;
    if (pressed) {
        stopAutoPlay(element);
        leavePlayMode3(element);
        if (deck.fadeDirection.load() != 0) {
            set(element, PlayerParameter_PitchFadeStep, 0.0f);
            deck.fadeDirection = 0;
            return;
        }
    }
    if (deck.modifierHeld.load() || get(element, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::Loop)) {
        if (pressed) {
            set(element, PlayerParameter_Position, get(element, PlayerParameter_CuePosition));
            set(element, PlayerParameter_Run, 1.0f);
        }
        return;
    }
    if (!pressed) {
        // With cue still held, letting go of play returns to the cue; letting go of cue first
        // keeps the deck running.
        if (deck.cueHeld.load())
            set(element, PlayerParameter_Cue, 1.0f);
        return;
    }
    // Studder is off after stepping with the jog or the step buttons; play goes back to normal
    // running here rather than toggling Run, which the stepping had turned on.
    if (!isOn(element, PlayerParameter_Studder)) {
        set(element, PlayerParameter_Studder, 1.0f);
        set(element, PlayerParameter_Run, 1.0f);
        return;
    }
    const bool runs = isOn(element, PlayerParameter_Run);
    if (deck.cuePlay.load()) {
        // Takes over from the cue button's held playing, so that its release does not go back to
        // the cue.
        deck.cuePlay = false;
        set(element, PlayerParameter_Run, 1.0f);
    } else if (!runs && get(element, PlayerParameter_QuantizeDisabled) == 0.0f && isCueing(element)) {
        set(element, PlayerParameter_BeatSyncedRun, 1.0f);
    } else {
        set(element, PlayerParameter_Run, runs ? 0.0f : 1.0f);
    }
}

// index counts buttons from 0 and cues from 1, so cue 0 cannot be reached: button 0 is cue 1. With
// a CueCount of 4, cues 1 to 3 respond.
void ZvInputHardwareDac3::triggerHotCue(int32_t element, int32_t index)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    const int32_t n = index + 1;
    if (float(n) >= get(element, PlayerParameter_CueCount))
        return;
    leavePlayMode3(element);
    // Clearing and jumping need a marked slot; copying and punching in also work on an empty one.
    const bool marked = n >= 1 && n <= 10 && deck.cueSlots[size_t(n - 1)].load();
    if (deck.reloopHeld.load())
        set(element, PlayerParameter_CopyActiveCueToIndex, float(n));
    else if (deck.modifierHeld.load())
        set(element, PlayerParameter_PunchInCue, float(n));
    else if (deck.cueHeld.load() && marked)
        set(element, PlayerParameter_ClearCue, float(n));
    else if (marked)
        set(element, PlayerParameter_ActiveCueAndPosition, float(n));
}

void ZvInputHardwareDac3::stepActiveCue(int32_t element, int32_t direction)
{
    const float v = get(element, PlayerParameter_ActiveCue) + float(direction);
    if (v >= 0.0f && v < get(element, PlayerParameter_CueCount))
        set(element, PlayerParameter_ActiveCue, v);
}

void ZvInputHardwareDac3::playModeButton(int32_t element, bool pressed)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (deck.fadeDirection.load() != 0 || !isOn(element, PlayerParameter_Run))
        return;
    const float mode = get(element, PlayerParameter_PlayMode);
    if (!pressed) {
        // A hold longer than kTap makes reverse roll last as long as the button. After a shorter
        // one it stays on until the next press.
        if (ZvPluginClock::now() - deck.pressTime.load() > kTap && mode == playModeValue(ZvPlayMode::ReverseRoll))
            set(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        return;
    }
    if (!deck.modifierHeld.load()) {
        if (get(element, PlayerParameter_Direction) == -1.0f) {
            set(element, PlayerParameter_Direction, 1.0f);
        } else {
            deck.pressTime = ZvPluginClock::now();
            set(element, PlayerParameter_PlayMode, mode == playModeValue(ZvPlayMode::ReverseRoll) ? playModeValue(ZvPlayMode::Normal) : playModeValue(ZvPlayMode::ReverseRoll));
        }
    } else if (mode != playModeValue(ZvPlayMode::ReverseRoll)) {
        set(element, PlayerParameter_Direction, -get(element, PlayerParameter_Direction));
    } else {
        set(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    }
}

void ZvInputHardwareDac3::syncOn(int32_t element)
{
    const float bpm = get(element, PlayerParameter_Bpm);
    if (bpm == 0.0f)
        return;
    // With no deck synced yet the master takes this deck's BPM first, so that joining it does not
    // change the deck's speed.
    if (!isOn(0, PlayerParameter_SyncToMaster) && !isOn(1, PlayerParameter_SyncToMaster)
        && !isOn(2, PlayerParameter_SyncToMaster))
        set(kMasterElement, MasterParameter_Bpm, bpm);
    // 0 makes the next synced fader move with the modifier read the master BPM afresh instead of
    // building on an old value.
    decks_[size_t(element)].masterBpm = 0.0f;
    set(element, PlayerParameter_SyncToMaster, 1.0f);
}

void ZvInputHardwareDac3::togglePitchFade(int32_t element)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (!isOn(element, PlayerParameter_Studder))
        return;
    // The settings are scaled to a thousandth: a fadeUpStep of 5 gives a step of 0.005.
    const float up = deck.fadeUpStep.load() * 0.01f * 0.1f;
    if (!isOn(element, PlayerParameter_Run)) {
        set(element, PlayerParameter_PitchFadeStep, up);
        return;
    }
    leavePlayMode3(element);
    // On a running deck each press reverses the fade: 0 or rising turns to falling, falling to
    // rising. A standing deck gets the rising step whatever came before.
    const float step = get(element, PlayerParameter_PitchFadeStep);
    set(element, PlayerParameter_PitchFadeStep, step >= 0.0f ? -(deck.fadeDownStep.load() * 0.01f * 0.1f) : up);
}

void ZvInputHardwareDac3::addCueAtPosition(int32_t element)
{
    if (!decks_[size_t(element)].trackLoaded.load())
        return;
    const float position = get(element, PlayerParameter_QuantizeDisabled) == 1.0f
        ? get(element, PlayerParameter_Position)
        : get(element, PlayerParameter_FindHalfBeatPosition);
    // Read before the cue is added, because the old count is the new cue's index: with cues 0 to 3
    // the count is 4 and cue 4 becomes active.
    const float count = get(element, PlayerParameter_CueCount);
    set(element, PlayerParameter_AddCueAtPosition, position);
    set(element, PlayerParameter_ActiveCue, count);
}

void ZvInputHardwareDac3::punchInActiveCue(int32_t element)
{
    if (decks_[size_t(element)].trackLoaded.load())
        set(element, PlayerParameter_PunchInCue, get(element, PlayerParameter_ActiveCue));
}

void ZvInputHardwareDac3::clearActiveCue(int32_t element)
{
    if (decks_[size_t(element)].trackLoaded.load())
        set(element, PlayerParameter_ClearCue, get(element, PlayerParameter_ActiveCue));
}

// Scratching starts just on a deck that runs normally, with Run and Studder on. The release ends
// it here when ScratchInertia is 0; otherwise JogScratchOn is left set.
void ZvInputHardwareDac3::scratchButton(int32_t element, bool pressed)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (!deck.trackLoaded.load())
        return;
    if (get(element, PlayerParameter_FilterType) > 0.0f && deck.jogFilter.load())
        return;
    if (pressed) {
        if (isOn(element, PlayerParameter_Run) && isOn(element, PlayerParameter_Studder)) {
            leavePlayMode3(element);
            set(element, PlayerParameter_JogScratchOn, 1.0f);
        }
    } else if (isOn(element, PlayerParameter_JogScratchOn) && get(element, PlayerParameter_ScratchInertia) == 0.0f) {
        set(element, PlayerParameter_JogScratchOn, 0.0f);
    }
}

// ---- Jog and fader

void ZvInputHardwareDac3::browseStep(int32_t step, bool page)
{
    // Counts calls, not step sizes or direction: the tenth call since the last step moves the list
    // by one, in the direction of that tenth call. fetch_add returns the old count, hence the + 1.
    // One counter serves all decks.
    if (browseTickCount_.fetch_add(1) + 1 < kBrowseTicks)
        return;
    browseTickCount_ = 0;
    set(kLibraryElement, page ? LibraryParameter_TrackPageStep : LibraryParameter_TrackStep, step < 0 ? -1.0f : 1.0f);
}

// Hands the wheel to the first use that applies: transposing, the filter, browsing without a
// track, stepping, then bending or scratching. A step of 0 stops here, which also keeps the
// division by the step further down from dividing by zero.
void ZvInputHardwareDac3::jogMoved(int32_t element, int32_t step)
{
    if (element < 0 || element >= kElements || step == 0)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    const auto s = float(step);
    deck.jogDirection = step < 0 ? -1 : 1;
    const bool modifier = deck.modifierHeld.load();

    if (deck.keylockHeld.load() && timeStretch(element)) {
        deck.transposeChanged = true;
        deck.jogAccumulator = std::clamp(deck.jogAccumulator.load() + jogScale_ * s * 0.0001f, -96.0f, 24.0f);
        set(element, PlayerParameter_Transpose, deck.jogAccumulator.load());
        return;
    }
    const float filter = get(element, PlayerParameter_FilterType);
    if (deck.jogFilter.load() && filter > 0.0f) {
        const auto type = uint32_t(filter);
        if (modifier) {
            const float wet = get(element, PlayerParameter_FilterWetLevel, 0, type) * 100.0f;
            deck.jogAccumulator = std::clamp(deck.jogAccumulator.load() + jogScale_ * s * 0.003f, 1.0f, 100.0f);
            // Small turns collect in the accumulator and are sent once they are a full point away:
            // with a wet level of 0.5, 50.6 sends nothing and 51 sends 0.51.
            if (std::fabs(wet - deck.jogAccumulator.load()) >= 1.0f)
                set(element, PlayerParameter_FilterWetLevel, deck.jogAccumulator.load() / 100.0f, 0, type);
        } else {
            const float frequency = get(element, PlayerParameter_FilterFreqIdx, 0, type);
            deck.freqAccumulator = std::clamp(deck.freqAccumulator.load() + jogScale_ * s * 0.003f, 1.0f, 120.0f);
            if (std::fabs(frequency - deck.freqAccumulator.load()) >= 1.0f)
                set(element, PlayerParameter_FilterFreqIdx, deck.freqAccumulator.load(), 0, type);
        }
        return;
    }
    if (!deck.trackLoaded.load()) {
        browseStep(step, modifier);
        return;
    }
    if (modifier && isCueing(element)) {
        set(element, PlayerParameter_Studder, 0.0f);
        set(element, PlayerParameter_Run, 1.0f);
    }
    if (get(element, PlayerParameter_Run) == 0.0f && !isCueing(element)) {
        set(element, PlayerParameter_Studder, 0.0f);
        set(element, PlayerParameter_Run, 1.0f);
    }
    if (!isOn(element, PlayerParameter_Studder)) {
        set(element, PlayerParameter_StudderStep, jogScale_ * s);
        return;
    }
    const float scratching = get(element, PlayerParameter_JogScratchOn);
    const bool runs = isOn(element, PlayerParameter_Run);
    if (scratching == 0.0f && runs) {
        if (deck.browseHeld.load()) {
            deck.browseUsed = true;
            browseStep(step, modifier);
            return;
        }
        const double now = ZvPluginClock::now();
        // Time for one tick: 3 ticks in 0.03 are 0.01 each. A quick turn gives a small value and
        // so a strong bend.
        const double perStep = (now - deck.lastBendTime.load()) / std::fabs(double(step));
        const int32_t sign = step < 0 ? -1 : 1;
        const int32_t previous = deck.bendDirection.load() < 0 ? -1 : 1;
        if (sign != previous)
            deck.tickInterval = 0.05;
        // A running mean, 5 percent new and 95 percent old, capped at 0.05. From 0.05 a tick at
        // 0.01 gives 0.048, and a long pause cannot push the bend below 0.
        deck.tickInterval = std::min(0.05, 0.05 * perStep + 0.95 * deck.tickInterval.load());
        // An interval of 0.05 gives no bend. At 0.01 with a bendStrength of 10 it is 0.8 * 10 *
        // 0.015 = 0.12, so a forward turn writes 1.12.
        const float bend = float(1.0 - 20.0 * deck.tickInterval.load()) * deck.bendStrength.load() * 0.015f * float(sign);
        deck.bendDirection = sign;
        // The jog bends write the bend's element 1.
        set(element, timeStretch(element) ? PlayerParameter_TempoBend : PlayerParameter_PitchBend, 1.0f + bend, 0, 1);
        deck.lastBendTime = now;
    } else if (scratching == 1.0f) {
        set(element, PlayerParameter_AddToScratchPos,
            deck.scratchFactor.load() * s * jogScale_ * get(element, PlayerParameter_Pitch));
    } else if (!runs) {
        browseStep(step, modifier);
    }
}

void ZvInputHardwareDac3::takeOver(int32_t element)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    deck.faderPickup = 0;
    deck.pickupLedPhase = false;
    postLed(true, deck.displaySide.load(), 12, kLedBDark);
}

void ZvInputHardwareDac3::faderMoved(int32_t element, int32_t position)
{
    if (element < 0 || element >= kElements)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    // Turns 0 to 16383 into 1 to -1. The centre 8192 comes out as about -0.00006 and is snapped to
    // 0 below, so that a centred fader gives exactly the neutral value.
    float c = -(float(position) / 8191.5f - 1.0f);
    if (std::fabs(c) < 0.0001f)
        c = 0.0f;
    const bool modifier = deck.modifierHeld.load();

    if (deck.volumeMode.load()) {
        const float gain = zvFaderVolumeDb(c);
        deck.faderTarget = gain;
        const auto channel = uint32_t(element);
        // Whatever armed the takeover (a mode change, or a pitch change from elsewhere), the
        // volume fader takes over once it reaches the mixer's volume.
        if (deck.faderPickup.load() != 0
            && zvFaderVolumeReaches(gain, get(kMixerElement, MixerParameter_InputVolume, 1, channel)))
            takeOver(element);
        if (deck.faderPickup.load() == 0)
            set(kMixerElement, MixerParameter_InputVolume, gain, 1, channel);
        return;
    }
    const bool stretch = timeStretch(element);
    const float range = pitchRangePercent(
        modifier ? kMasterRangeIndex : (stretch ? deck.tempoRangeIndex.load() : deck.pitchRangeIndex.load()));
    const float percent = range * c;
    const bool synced = isOn(element, PlayerParameter_SyncToMaster);
    if (synced && modifier) {
        const float ratio = percent * 0.01f + 1.0f;
        // Synced with the modifier, the fader moves the master BPM by its change: 0.01 more adds
        // 0.1 BPM. A larger jump than 0.15, or no BPM remembered yet, just takes a new starting
        // point.
        const float d = ratio - deck.faderTarget.load();
        const float master = get(kMasterElement, MasterParameter_Bpm);
        if (std::fabs(d) <= 0.15f && deck.masterBpm.load() != 0.0f) {
            const float bpm = deck.masterBpm.load() + 10.0f * d;
            set(kMasterElement, MasterParameter_Bpm, bpm);
            deck.masterBpm = bpm;
        } else {
            deck.masterBpm = master;
        }
        deck.faderTarget = ratio;
        return;
    }
    if (synced) {
        // The speed belongs to the master here, so the fader shifts the beat grid instead, while
        // quantising is on. 2 percent gives a phase of 0.2, and beyond 5 percent either way it
        // stays at 0.5.
        if (get(element, PlayerParameter_QuantizeDisabled) == 0.0f)
            set(element, PlayerParameter_BeatGridPhase, std::clamp(percent, -5.0f, 5.0f) * 0.1f);
        deck.faderTarget = percent * 0.01f + 1.0f;
        return;
    }
    // Announces the report that the set at the end will bring back; parameterChanged takes it off
    // again. The paths below that return without setting put it back to 0.
    ++deck.faderMoveCount;
    const float target = percent * 0.01f + 1.0f;
    deck.faderTarget = target;
    if (deck.faderPickup.load() != 0) {
        const float current = stretch ? get(element, PlayerParameter_Tempo) : get(element, PlayerParameter_Pitch);
        // -2 is settled at the first move: a current value above the target gives -1, and the
        // fader then has to rise to it.
        if (deck.faderPickup.load() == -2)
            deck.faderPickup = current > target ? -1 : 1;
        const int32_t pickup = deck.faderPickup.load();
        // Crossing counts, not meeting exactly: waiting with 1 at a current 1.02, a move from 1.03
        // to 1.01 takes over. With the modifier held the fader takes over at once.
        if ((pickup == 1 && target <= current) || (pickup == -1 && target >= current) || modifier)
            takeOver(element);
    }
    // While the deck settles, the position is kept in settlePosition and no speed is set.
    if (deck.settleCount.load() > 0) {
        deck.settlePosition = position;
        deck.faderMoveCount = 0;
        return;
    }
    if (deck.faderPickup.load() != 0) {
        deck.faderMoveCount = 0;
        return;
    }
    set(element, stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch, target);
}

} // namespace Zelvora::Dac3
