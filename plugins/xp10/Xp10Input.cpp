// The XP10's input side: the 10-byte block, the pitch fader, the jog wheel and the buttons. HID
// read thread; the track loads run on the host's thread.
#include "plugins/xp10/ZvInputHardwareXp10.h"

#include "contract/ZvLoopLength.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/xp10/Xp10HostIds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zelvora::Xp10 {

namespace {

// Turns the controller's fixed-size input blocks into parameter writes on the deck, library and
// master elements. reportReceived smooths the fader, compares the block with the previous one and
// passes the differences on: changed button bits to dispatchControl, fader travel to faderMoved,
// jog counts to jogMoved. The handlers share one ZvXp10DeckState per deck, where "held" flags
// change what other controls do and "used" flags record that a modifier took part in a
// combination, so its own action can be skipped. Current engine values are read before a handler
// decides what to write, and the order of its early returns sets which modifier wins.
constexpr int32_t kNoiseStep = 20;
constexpr int32_t kNoiseFloor = 3;
// Filtered readings from 15 to 4063 (floor plus span) cover the whole fader travel; anything
// beyond either end is clamped.
constexpr int32_t kFaderFloor = 15;
constexpr int32_t kFaderSpan = 4048;
constexpr int32_t kFaderCentre = 8192;
// Counted in steps of the 0 to 16383 position, not in raw fader units.
constexpr int32_t kDeadZone = 64;
constexpr double kLongSyncRelease = 0.5;
constexpr double kTap = 0.25;
constexpr int32_t kMasterRangeIndex = 6;
constexpr int32_t kFocusBits = 6;

} // namespace

// An index outside the table gives 0 percent, which makes faderMoved compute a neutral target of
// 1.0 instead of reading past the array.
float ZvInputHardwareXp10::percentOfRange(int32_t index)
{
    constexpr std::array<float, 7> kPercent = {4.0f, 8.0f, 10.0f, 16.0f, 24.0f, 50.0f, 100.0f};
    return index >= 0 && index < int32_t(kPercent.size()) ? kPercent[size_t(index)] : 0.0f;
}

void ZvInputHardwareXp10::reportReceived(uint32_t cookie, int32_t, const uint8_t* data, uint32_t length)
{
    if (cookie != kBlockCookie || !data || length != kBlockLength || !accepting_.load())
        return;
    // Works on a copy because the fader bytes are replaced below by their filtered value before
    // the block is compared and stored.
    std::array<uint8_t, kBlockLength> block{};
    std::copy_n(data, kBlockLength, block.begin());

    // The fader sits in the upper 12 bits of the little-endian pair, so raw runs from 0 to 4095.
    const int32_t raw = (block[5] * 256 + block[4]) >> 4;
    const int32_t previous = filteredFader_.load();
    // A move of more than 20 is taken at once so that fast fader travel does not lag. Smaller ones
    // are smoothed: from 1000 with raw 1016 the step is 1000 + 63 - 62 = 1001, which is 15 away
    // from raw and is therefore accepted.
    if (std::abs(previous - raw) > kNoiseStep) {
        filteredFader_ = uint16_t(raw);
    } else {
        // A sixteenth of the way towards the raw value, unless that lands within the noise.
        const int32_t step = previous + (raw >> 4) - (previous >> 4);
        filteredFader_ = uint16_t(std::abs(step - raw) < kNoiseFloor ? previous : step);
    }
    const uint16_t filtered = filteredFader_.load();
    // Storing the filtered value in the block lets the comparisons below ignore jitter that the
    // filter absorbed; with the raw bytes, a resting fader could make every block look new.
    block[4] = uint8_t(filtered & 0xFF);
    block[5] = uint8_t(filtered >> 8);
    if (block == previousReport_)
        return;

    // Buttons of one block all go to the deck that was selected when it arrived. A deck button
    // among them changes deck_, which is why the fader and jog code below loads it again.
    const int32_t element = deck_.load();
    // Each changed bit with its own state: two opposite changes in one block both count.
    for (int32_t byte = 0; byte < 3; ++byte) {
        const uint8_t now = block[size_t(6 + byte)];
        // XOR leaves the bits that differ. Going from 0x04 to 0x08 gives 0x0C, so the loop
        // dispatches a release for 0x04 and a press for 0x08.
        const auto changed = uint8_t(now ^ previousReport_[size_t(6 + byte)]);
        for (int32_t bit = 0; bit < 8; ++bit) {
            const auto mask = uint8_t(1u << bit);
            if (changed & mask)
                dispatchControl(element, (now & mask) != 0, byte + 1, mask);
        }
    }
    if (block[4] != previousReport_[4] || block[5] != previousReport_[5]) {
        const int32_t v = std::clamp(int32_t(filtered) - kFaderFloor, 0, kFaderSpan);
        // Scales 0..4048 to 0..16383. A filtered value of 2039 gives v = 2024 and position 8191,
        // which the dead zone below then pulls to exactly 8192.
        auto position = int32_t(double(v * 4) / 16192.0 * 16383.0);
        if (std::abs(position - kFaderCentre) < kDeadZone)
            position = kFaderCentre;
        faderMoved(deck_.load(), position);
    }
    // The sign comes from which byte pair changed, with bytes 0 and 1 taking precedence; the
    // distance comes from bytes 2 and 3 in both cases.
    int32_t direction = 0;
    if (block[0] != previousReport_[0] || block[1] != previousReport_[1])
        direction = -1;
    else if (block[2] != previousReport_[2] || block[3] != previousReport_[3])
        direction = 1;
    int32_t counter = block[3] * 256 + block[2];
    // A counter below the last one is taken as a 16-bit wrap. From 65530 to 4 it becomes 65540, a
    // distance of 10, and the wrap is removed again before the value is stored as 4.
    if (counter < lastJogCounter_)
        counter += 65536;
    // While lastJogCounter_ still holds kNoJogCounter there is nothing to subtract from, so the
    // block just records its counter.
    if (direction != 0 && lastJogCounter_ != kNoJogCounter)
        jogMoved(deck_.load(), (counter - lastJogCounter_) * direction);
    lastJogCounter_ = counter > 65535 ? counter - 65536 : counter;
    previousReport_ = block;
}

// Converts a fader position of 0..16383 into a pitch or tempo factor for a free deck, a master
// tempo change for a synced deck with shift held, or a beat grid offset for a synced deck without
// shift.
void ZvInputHardwareXp10::faderMoved(int32_t element, int32_t value)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    // Position 0 becomes +1 and 16383 becomes -1. The centre, 8192, comes out near -0.00006 and is
    // forced to 0 on the next lines, so the exact comparison with 0 below can match.
    float b = -(float(value) / 8191.5f - 1.0f);
    if (std::fabs(b) < 0.0005f)
        b = 0.0f;
    // Moves smaller than 0.05 are dropped unless they land exactly on the centre or an end. Slow
    // travel still gets through, because lastFaderPosition_ keeps the last accepted position and
    // the difference adds up.
    if (std::fabs(lastFaderPosition_ - b) < 0.05f && b != 0.0f && b != 1.0f && b != -1.0f)
        return;
    lastFaderPosition_ = b;
    const bool stretch = read(element, PlayerParameter_TimeStretchEnabled) == 1.0f;
    int32_t range = stretch ? deck.tempoRangeIndex.load() : deck.pitchRangeIndex.load();
    // Holding the second modifier widens the range to index 6, which is 100 percent, whatever
    // range the deck has chosen.
    if (deck.secondModifierHeld.load()) {
        range = kMasterRangeIndex;
        deck.secondModifierUsed = true;
    }
    const float a = percentOfRange(range) * b;
    const bool synced = read(element, PlayerParameter_SyncToMaster) == 1.0f;
    if (!synced) {
        ++deck.faderEchoCount;
        // With an 8 percent range and b = 0.5, a is 4 and the target factor is 1.04.
        const float target = a * 0.01f + 1.0f;
        deck.faderTarget = target;
        const uint32_t id = stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch;
        // A nonzero pickup keeps the fader from making the deck jump: nothing is written until the
        // fader's target reaches the deck's current value. -1 waits for the target to rise to it,
        // 1 for the target to fall to it, and -2 means the side is still to be determined from
        // this move.
        if (deck.pickup.load() != 0) {
            const float current = read(element, id);
            const int32_t pickup = deck.pickup.load();
            if (pickup == -2) {
                deck.pickup = current > target ? -1 : 1;
            } else if ((pickup > 0 && current >= target) || (pickup < 0 && current <= target)
                       || deck.secondModifierHeld.load()) {
                // The second modifier ends the wait at once, so the deck takes the fader's value
                // even if the two have not met.
                if (deck.secondModifierHeld.load())
                    deck.secondModifierUsed = true;
                deck.pickup = 0;
            }
        }
        if (deck.pickup.load() != 0) {
            // No value is written while waiting, so the count raised above is dropped again.
            deck.faderEchoCount = 0;
            return;
        }
        read(element, id);
        writeAtRead(element, id, target);
        return;
    }
    // Shift on a synced deck moves the master tempo by the change in the fader since its last
    // target. From 1.00 to 1.02, d is 0.02 and the master rises by 3 BPM.
    if (deck.shiftHeld.load()) {
        deck.shiftUsed = true;
        const float t = a * 0.01f + 1.0f;
        const float d = t - deck.faderTarget.load();
        float master = read(kMasterElement, MasterParameter_Bpm);
        // A jump of more than 0.15, or a lastMasterBpm of 0, writes nothing. The master's present
        // tempo then becomes the base for the next move.
        if (std::fabs(d) <= 0.15f && deck.lastMasterBpm.load() != 0.0f) {
            master = deck.lastMasterBpm.load() + d * 150.0f;
            writeAtRead(kMasterElement, MasterParameter_Bpm, master);
        }
        deck.lastMasterBpm = master;
        deck.faderTarget = t;
        return;
    }
    // The clamp to 5 percent times 0.1 keeps the phase within -0.5 to 0.5: an a of 4 gives 0.4,
    // and an a of 8 gives 0.5.
    if (read(element, PlayerParameter_QuantizeDisabled) == 0.0f)
        writeNow(element, PlayerParameter_BeatGridPhase, std::clamp(a, -5.0f, 5.0f) * 0.1f);
    // Keeps the target current even though no tempo was written, so that a later move with shift
    // measures its difference from here.
    deck.faderTarget = a * 0.01f + 1.0f;
}

void ZvInputHardwareXp10::browseStep(int32_t delta)
{
    // Sums jog counts until they amount to a whole track. With jogScale_ at 1 that takes about
    // 5000 counts, and smaller movements stay in the accumulator for the next call.
    libraryStepAccumulator_ = jogScale_ * float(delta) * 0.0002f + libraryStepAccumulator_;
    if (std::fabs(libraryStepAccumulator_) < 1.0f)
        return;
    writeNow(kLibraryElement, LibraryParameter_TrackStep, std::trunc(libraryStepAccumulator_));
    while (libraryStepAccumulator_ > 1.0f)
        libraryStepAccumulator_ -= 1.0f;
    while (libraryStepAccumulator_ < -1.0f)
        libraryStepAccumulator_ += 1.0f;
}

// Routes a signed jog distance by deck state. The order matters: transposing comes first, then
// browsing when no track is loaded, stepping while Studder is not 1, scratching, and finally pitch
// or tempo bend.
void ZvInputHardwareXp10::jogMoved(int32_t element, int32_t delta)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    deck.jogDirection = delta >= 0 ? 1 : -1;
    if (deck.keylockHeld.load() && timeStretch(element)) {
        // Marks the hold as used, so keylockRelease writes a transpose of 0 instead of switching
        // time stretch.
        deck.transposeUsed = true;
        deck.transpose = std::clamp(deck.transpose.load() + jogScale_ * float(delta) * 0.0001f, -96.0f, 24.0f);
        writeNow(element, PlayerParameter_Transpose, deck.transpose.load());
        return;
    }
    if (!deck.trackLoaded.load()) {
        browseStep(delta);
        return;
    }
    // Shift on a cueing deck sets Studder to 0 and Run to 1, the state in which the jog writes
    // StudderStep below.
    if (deck.shiftHeld.load() && isCueing(element)) {
        deck.shiftUsed = true;
        writeNow(element, PlayerParameter_Studder, 0.0f);
        writeNow(element, PlayerParameter_Run, 1.0f);
    }
    // Holds the value from before the writes that follow; the tests further down use this older
    // value on purpose of ordering, so moving the read would change which branch they take.
    const float run = read(element, PlayerParameter_Run);
    if (run == 0.0f && !isCueing(element)) {
        read(element, PlayerParameter_Run);
        writeAtRead(element, PlayerParameter_Studder, 0.0f);
        writeAtRead(element, PlayerParameter_Run, 1.0f);
    }
    if (read(element, PlayerParameter_Studder) != 1.0f) {
        writeAtRead(element, PlayerParameter_StudderStep, jogScale_ * float(delta));
        return;
    }
    const float scratching = read(element, PlayerParameter_JogScratchOn);
    if (scratching == 1.0f) {
        const float pitch = read(element, PlayerParameter_Pitch);
        // Scaled by the deck's pitch, so the same hand movement shifts the sound further on a deck
        // that is pitched up.
        writeAtRead(element, PlayerParameter_AddToScratchPos, deck.scratchGain.load() * float(delta) * jogScale_ * pitch);
        return;
    }
    if (scratching == 0.0f && run == 1.0f) {
        if (deck.shiftHeld.load()) {
            deck.shiftUsed = true;
            browseStep(delta);
            return;
        }
        if (read(element, PlayerParameter_Run) == 0.0f)
            return;
        const double now = ZvPluginClock::now();
        // Clock time per jog count since the previous bend; a faster turn gives a smaller value.
        const double perStep = (now - deck.lastJogTime.load()) / std::fabs(double(delta));
        const int32_t last = deck.lastJogSign.load();
        // A change of direction restarts the smoothing at its 0.05 ceiling, so the speed of the
        // old turn does not carry over.
        if ((last < 0 && delta >= 0) || (last >= 0 && delta < 0))
            deck.jogSmoothing = 0.05;
        // Moving average with a weight of 0.05 for the new value, capped at 0.05. From 0.05 with
        // perStep 0.01 it becomes 0.0475 + 0.0005 = 0.048; with a bendStrength of 10, x is then
        // 0.952 * 10 * 0.005 = 0.0476 and a forward turn writes a bend of 1.0476.
        deck.jogSmoothing = std::min(0.05, deck.jogSmoothing.load() * 0.95 + 0.05 * perStep);
        const float x = float(1.0 - deck.jogSmoothing.load()) * deck.bendStrength.load() * 0.005f;
        const float bend = delta >= 0 ? x : -x;
        deck.lastJogSign = delta >= 0 ? 1 : -1;
        const uint32_t id = timeStretch(element) ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        read(element, id);
        writeAtRead(element, id, 1.0f + bend);
        deck.lastJogTime = now;
        return;
    }
    if (run == 0.0f)
        browseStep(delta);
}

// Handles one changed button bit. byteNumber is 1 to 3 for block bytes 6 to 8.
void ZvInputHardwareXp10::dispatchControl(int32_t element, bool pressed, int32_t byteNumber, uint8_t mask)
{
    // The mask test rejects anything but a single bit: 0x0C & 0x0B leaves 0x08 and is refused,
    // while 0x08 & 0x07 is 0 and passes.
    if (element < 0 || element >= kElements || mask == 0 || (mask & (mask - 1)) != 0)
        return;
    ZvXp10DeckState& deck = decks_[size_t(element)];
    // Byte number and mask form one key, so the same bit in different bytes stays distinct: byte 2
    // with mask 0x04 is 516.
    switch (byteNumber * 256 + mask) {
    case 256 + 0x01:
        // Loading is handed to the host thread, with the deck index boxed in an array as the
        // selector's argument. Without a host thread the press does nothing.
        if (pressed && hostThread_) {
            ZvObjectPtr<ZvMutableArray> arguments = ZvMutableArray::arrayWithCapacity(1);
            arguments->addObject(ZvNumber::numberWithInt(element).get());
            hostThread_->performSelector(&loadOrEject, arguments.get(), this);
        }
        break;
    case 256 + 0x02:
        deck.libraryModifierHeld = pressed;
        libraryModifier(element, pressed);
        break;
    case 256 + 0x04:
    case 256 + 0x08:
    case 256 + 0x10:
    case 256 + 0x20:
        if (pressed)
            selectDeck(mask == 0x04 ? 0 : mask == 0x08 ? 1 : mask == 0x10 ? 2 : 3);
        break;
    case 256 + 0x40:
        deck.jumpModifierHeld = pressed;
        break;
    case 256 + 0x80:
        // The button acts on release, because what it does depends on whether the jog transposed
        // during the hold.
        deck.keylockHeld = pressed;
        if (!pressed)
            keylockRelease(element);
        break;
    case 512 + 0x01:
        syncButton(element, pressed);
        break;
    case 512 + 0x02:
        if (!deck.keylockHeld.load())
            scratchButton(element, pressed);
        break;
    case 512 + 0x04:
        shiftButton(element, pressed);
        break;
    case 512 + 0x08:
    case 512 + 0x80:
        searchButton(element, pressed, mask == 0x80 ? 1 : -1);
        break;
    case 512 + 0x10:
    case 512 + 0x20:
        fastSearchButton(element, pressed, mask == 0x20 ? 1 : -1);
        break;
    case 512 + 0x40:
        deck.secondModifierHeld = pressed;
        secondModifier(element, pressed);
        break;
    case 768 + 0x01:
        if (!pressed)
            break;
        if (deck.shiftHeld.load()) {
            deck.shiftUsed = true;
            writeNow(element, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f);
        } else {
            writeNow(element, PlayerParameter_LoopStartAtCurrentPosition, 1.0f);
        }
        break;
    case 768 + 0x02:
        if (pressed)
            loopOut(element);
        break;
    case 768 + 0x04:
        if (!pressed)
            break;
        // In any mode other than Normal the button leaves that mode; from Normal it re-enters the
        // loop.
        if (playModeOf(read(element, PlayerParameter_PlayMode)) != ZvPlayMode::Normal)
            writeAtRead(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        else
            writeAtRead(element, PlayerParameter_ReLoop, 1.0f);
        break;
    case 768 + 0x08:
        playModeButton(element, pressed);
        break;
    case 768 + 0x10:
        if (pressed)
            togglePitchFade(element);
        break;
    case 768 + 0x20:
        cueButton(element, pressed);
        break;
    case 768 + 0x40:
        playButton(element, pressed);
        break;
    default:
        break;
    }
}

void ZvInputHardwareXp10::libraryModifier(int32_t element, bool pressed)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    if (deck.libraryModifierUsed.load()) {
        if (pressed)
            deck.libraryModifierUsed = false;
        return;
    }
    if (!pressed)
        return;
    const int32_t current = deck_.load();
    ZvXp10DeckState& currentDeck = decks_[size_t(current)];
    // Uses the selected deck rather than the deck the button event was sent to; the two can differ
    // when a deck button changed in the same block.
    if (currentDeck.shiftHeld.load()) {
        currentDeck.shiftUsed = true;
        const float disabled = read(current, PlayerParameter_QuantizeDisabled);
        writeAtRead(current, PlayerParameter_QuantizeDisabled, 1.0f - disabled);
        saveDeckSettings(current);
    } else {
        writeNow(kLibraryElement, LibraryParameter_ToggleFocusWaitlistTracks, 1.0f);
    }
}

void ZvInputHardwareXp10::selectDeck(int32_t element)
{
    // Has to be read before deck_ changes, since the old deck's value stands in for where the
    // fader is.
    const float old = fadedValue(deck_.load());
    deck_ = element;
    const float now = fadedValue(element);
    // If the old value is below the new deck's, the fader's target has to rise to it, hence -1;
    // otherwise it has to fall. faderMoved holds back its writes until then.
    decks_[size_t(element)].pickup = old < now ? -1 : 1;
    // The modulo keeps the bit number within 0 to 5, so unit 7 uses bit 1.
    setPlayerFocus(element, unitIndex_ % kFocusBits);
}

void ZvInputHardwareXp10::keylockRelease(int32_t element)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    // A hold that transposed ends by writing a transpose of 0 and leaves the time stretch setting
    // alone. An unused hold toggles time stretch, or its HQ variant with shift, and saves the
    // deck's settings.
    if (deck.transposeUsed.load()) {
        writeNow(element, PlayerParameter_Transpose, 0.0f);
        deck.transposeUsed = false;
        return;
    }
    const float stretch = read(element, PlayerParameter_TimeStretchEnabled);
    if (deck.shiftHeld.load()) {
        deck.shiftUsed = true;
        const float hq = read(element, PlayerParameter_HQTimeStretchEnabled);
        writeAtRead(element, PlayerParameter_HQTimeStretchEnabled, 1.0f - hq);
    } else {
        read(element, PlayerParameter_TimeStretchEnabled);
        writeAtRead(element, PlayerParameter_TimeStretchEnabled, 1.0f - stretch);
    }
    saveDeckSettings(element);
}

// A press resyncs, joins the master or drops sync, depending on modifiers and state. A release
// goes on to match the deck's BPM once to another deck's, without turning sync on.
void ZvInputHardwareXp10::syncButton(int32_t element, bool pressed)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    deck.syncHeld = pressed;
    const float s = read(element, PlayerParameter_SyncToMaster);
    if (deck.secondModifierHeld.load() && s == 1.0f && pressed) {
        deck.secondModifierUsed = true;
        writeAtRead(element, PlayerParameter_ReSyncToMaster, 1.0f);
        return;
    }
    if (deck.jumpModifierHeld.load() && s == 0.0f && pressed) {
        syncOn(element);
        return;
    }
    const double now = ZvPluginClock::now();
    if (pressed) {
        deck.pressTime = now;
        if (s == 1.0f) {
            read(element, PlayerParameter_SyncToMaster);
            writeAtRead(element, PlayerParameter_SyncToMaster, 0.0f);
        }
        return;
    }
    if (now - deck.pressTime.load() > kLongSyncRelease && s == 1.0f)
        return;
    const float stretch = read(element, PlayerParameter_TimeStretchEnabled);
    // The deck's own index picks which other deck to match. Without shift, 0 takes 1 while 1 and 2
    // take 0; with shift, 0 and 1 take 2 while 2 takes 1. The two choices thus cover both other
    // decks.
    const auto id = int32_t(read(element, PlayerParameter_BpmIdInMaster));
    int32_t slot = 0;
    if (deck.shiftHeld.load()) {
        if (id < 0 || id > 2)
            return;
        slot = id == 2 ? 1 : 2;
        deck.shiftUsed = true;
    } else {
        if (id < 0 || id > 2)
            return;
        slot = id == 0 ? 1 : 0;
    }
    float trackBpm = 0.0f;
    ZvObjectPtr<ZvObject> bpm;
    if (AudioUnit::ZvAudioUnit* unit = controller(element))
        unit->getProperty(bpm, PlayerProperty_Bpm, 0, 0);
    // A missing BPM property or one of another class leaves trackBpm at 0, and the match is
    // abandoned before anything is divided by it.
    if (bpm && bpm->isKindOfClass(&ZvNumber::classRecord))
        trackBpm = static_cast<const ZvNumber*>(bpm.get())->floatValue();
    if (trackBpm == 0.0f)
        return;
    const float m = read(kMasterElement, MasterParameter_BpmPlayer, uint32_t(slot));
    if (m == 0.0f)
        return;
    const float basePitch = read(element, PlayerParameter_BasePitch);
    if (stretch == 1.0f) {
        const float baseTempo = read(element, PlayerParameter_BaseTempo);
        const float pitch = read(element, PlayerParameter_Pitch);
        const float tempo = read(element, PlayerParameter_Tempo);
        // e is the BPM the deck would have at a tempo of 1, so m / e is the tempo that reaches the
        // other deck. A 120 BPM track with the other factors at 1 and m = 126 gives 1.05. If e is
        // 0 the present tempo is written back.
        const float e = baseTempo * pitch * basePitch * trackBpm;
        writeAtRead(element, PlayerParameter_Tempo, e != 0.0f ? m / e : tempo);
    } else {
        const float e = basePitch * trackBpm;
        if (e != 0.0f) {
            read(element, PlayerParameter_Pitch);
            writeAtRead(element, PlayerParameter_Pitch, m / e);
        }
    }
}

void ZvInputHardwareXp10::syncOn(int32_t element)
{
    const float bpm = read(element, PlayerParameter_Bpm);
    if (bpm == 0.0f)
        return;
    // When none of decks 0 to 2 is synced, the master first takes over this deck's BPM, so the
    // deck sets the tempo instead of being pulled to the old one.
    if (read(0, PlayerParameter_SyncToMaster) != 1.0f && read(1, PlayerParameter_SyncToMaster) != 1.0f
        && read(2, PlayerParameter_SyncToMaster) != 1.0f)
        writeNow(kMasterElement, MasterParameter_Bpm, bpm);
    // Zero makes the next shifted fader move read the master tempo afresh instead of adding to an
    // outdated base.
    decks_[size_t(element)].lastMasterBpm = 0.0f;
    read(element, PlayerParameter_SyncToMaster);
    writeAtRead(element, PlayerParameter_SyncToMaster, 1.0f);
}

void ZvInputHardwareXp10::scratchButton(int32_t element, bool touched)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    // Recorded before the track check, so the flag follows the hand even on an empty deck.
    deck.jogTouched = touched;
    if (!deck.trackLoaded.load())
        return;
    if (touched) {
        // Scratching starts only on a deck that runs with Studder at 1. On release a nonzero
        // ScratchInertia leaves JogScratchOn set here.
        if (read(element, PlayerParameter_Run) == 1.0f && read(element, PlayerParameter_Studder) == 1.0f) {
            read(element, PlayerParameter_JogScratchOn);
            writeAtRead(element, PlayerParameter_JogScratchOn, 1.0f);
        }
    } else if (read(element, PlayerParameter_ScratchInertia) == 0.0f
               && read(element, PlayerParameter_JogScratchOn) == 1.0f) {
        writeAtRead(element, PlayerParameter_JogScratchOn, 0.0f);
    }
}

void ZvInputHardwareXp10::shiftButton(int32_t element, bool pressed)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    deck.shiftHeld = pressed;
    // Another control used shift during the hold, so this event just clears the flag.
    if (deck.shiftUsed.load()) {
        deck.shiftUsed = false;
        return;
    }
    if (deck.cueHeld.load())
        clearActiveCue(element);
}

// Modifiers are tested in a fixed order: library modifier for playlists, shift for cues, second
// modifier for jumps with value 16, jump modifier for single jumps. Without any of them the button
// steps, moves the cue or bends, depending on Run and Studder.
void ZvInputHardwareXp10::searchButton(int32_t element, bool pressed, int32_t direction)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    deck.searchHeld = pressed;
    const auto d = float(direction);
    if (deck.libraryModifierHeld.load()) {
        if (pressed) {
            deck.libraryModifierUsed = true;
            writeNow(kLibraryElement, LibraryParameter_PlayListStep, d);
        }
        return;
    }
    if (deck.shiftHeld.load()) {
        if (pressed) {
            deck.shiftUsed = true;
            stepActiveCue(element, direction);
        }
        return;
    }
    if (!deck.trackLoaded.load())
        return;
    const uint32_t jumpId = direction == 1 ? PlayerParameter_JumpBeatForward : PlayerParameter_JumpBeatBack;
    if (deck.secondModifierHeld.load()) {
        if (pressed)
            deck.secondModifierUsed = true;
        // Writes on both edges: 16 on press and 0 on release.
        writeNow(element, jumpId, pressed ? 16.0f : 0.0f);
        return;
    }
    if (deck.jumpModifierHeld.load()) {
        // On a stopped deck the jump also sets the cue and happens once per press; on a running
        // deck the parameter is raised and lowered with the button.
        if (read(element, PlayerParameter_Run) == 0.0f) {
            if (pressed) {
                read(element, PlayerParameter_JumpBeatAndSetCue);
                writeAtRead(element, PlayerParameter_JumpBeatAndSetCue, d);
            }
        } else {
            writeNow(element, jumpId, pressed ? 1.0f : 0.0f);
        }
        return;
    }
    float r = read(element, PlayerParameter_Run);
    if (r == 0.0f && !isCueing(element) && pressed) {
        read(element, PlayerParameter_Run);
        writeAtRead(element, PlayerParameter_Studder, 0.0f);
        writeAtRead(element, PlayerParameter_Run, 1.0f);
        // Updates the local copy as well, so the same press goes on to the StudderStep branch
        // below.
        r = 1.0f;
    }
    const float studder = read(element, PlayerParameter_Studder);
    if (r == 1.0f && studder != 1.0f && pressed) {
        writeAtRead(element, PlayerParameter_StudderStep, d * 88.0f);
    } else if (r == 0.0f && studder == 1.0f && pressed) {
        // Position counts frames, so this is a nudge of 200 frames. The cue point gets the same
        // value, which keeps it under the play position.
        const float position = read(element, PlayerParameter_Position) + d * 200.0f;
        writeAtRead(element, PlayerParameter_CuePosition, position);
        writeAtRead(element, PlayerParameter_Position, position);
    } else if (r == 1.0f && studder == 1.0f) {
        const uint32_t bendId = timeStretch(element) ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        read(element, bendId);
        // Bends while the button is down and returns to 1 on release. A bendStrength of 10 gives
        // 1.03 forwards and 0.97 backwards.
        writeAtRead(element, bendId, pressed ? 1.0f + d * deck.bendStrength.load() * 0.003f : 1.0f);
    }
}

void ZvInputHardwareXp10::fastSearchButton(int32_t element, bool pressed, int32_t direction)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    // While this flag is set, cueButton and playButton ignore their events.
    deck.fastSearchHeld = pressed;
    const auto d = float(direction);
    if (deck.libraryModifierHeld.load()) {
        if (pressed) {
            deck.libraryModifierUsed = true;
            writeNow(kLibraryElement, direction == -1 ? LibraryParameter_ToggleSmartList : LibraryParameter_ToggleWaitlist,
                     1.0f);
        }
        return;
    }
    if (!deck.trackLoaded.load() || read(element, PlayerParameter_JogScratchOn) != 1.0f)
        return;
    const double now = ZvPluginClock::now();
    if (pressed) {
        if (read(element, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            writeAtRead(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        deck.pressTime = now;
    } else if (now - deck.pressTime.load() < kTap) {
        read(element, PlayerParameter_PitchBend);
        writeAtRead(element, PlayerParameter_PitchBend, 1.0f);
        // A tap jumps half of jumpSeconds, or all of it with shift. With jumpSeconds at 10 and
        // 0.01 seconds per frame, a plain forward tap adds 5 / 0.01 = 500 frames.
        float seconds = float(deck.jumpSeconds.load()) * 0.5f * d;
        if (deck.shiftHeld.load()) {
            deck.shiftUsed = true;
            seconds = float(deck.jumpSeconds.load()) * d;
        }
        const float position = read(element, PlayerParameter_Position) + seconds / secondsPerFrame_.load();
        writeAtRead(element, PlayerParameter_Position, position);
        return;
    }
    if (read(element, PlayerParameter_Studder) == 1.0f && read(element, PlayerParameter_Run) == 1.0f) {
        // A release after a longer hold arrives here too and writes 1, which ends the fast wind.
        float bend = 1.0f;
        if (pressed) {
            bend = d * 10.0f;
            if (deck.shiftHeld.load()) {
                deck.shiftUsed = true;
                bend = d * 20.0f;
            }
        }
        read(element, PlayerParameter_PitchBend);
        writeAtRead(element, PlayerParameter_PitchBend, bend);
    }
}

void ZvInputHardwareXp10::secondModifier(int32_t element, bool pressed)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    // A modifier used in a combination has no action of its own; the release clears the flag for
    // the next hold.
    if (deck.secondModifierUsed.load()) {
        if (!pressed)
            deck.secondModifierUsed = false;
        return;
    }
    if (pressed && deck.shiftHeld.load()) {
        deck.secondModifierUsed = true;
        writeNow(kLibraryElement, LibraryParameter_PlayListExpandCollapseGroup, 1.0f);
    }
}

void ZvInputHardwareXp10::loopOut(int32_t element)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    if (deck.shiftHeld.load()) {
        deck.shiftUsed = true;
        const float mode = read(element, PlayerParameter_PlayMode);
        // With shift, a running loop is doubled instead of getting a new end point. A length over
        // kLongestLoopFrames is refused and the loop stays as it is. If the deck is not in such a
        // loop, the button sets the loop end as usual.
        if ((mode == playModeValue(ZvPlayMode::Loop) || mode == playModeValue(ZvPlayMode::PlayToPoint)) && read(element, PlayerParameter_Run) == 1.0f
            && read(element, PlayerParameter_Studder) == 1.0f) {
            const float doubled = read(element, PlayerParameter_CueLength) * 2.0f;
            if (doubled <= kLongestLoopFrames)
                writeAtRead(element, PlayerParameter_CueLength, doubled);
            return;
        }
    }
    writeNow(element, PlayerParameter_LoopEndAtCurrentPosition, 1.0f);
}

void ZvInputHardwareXp10::playModeButton(int32_t element, bool pressed)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    // Covers releases as well as presses: nothing changes during a pitch fade or on a stopped
    // deck.
    if (deck.pitchFadeDirection.load() != 0 || read(element, PlayerParameter_Run) == 0.0f)
        return;
    const float mode = read(element, PlayerParameter_PlayMode);
    if (!pressed) {
        // Holding past kTap makes reverse roll momentary, so the release returns to Normal; after
        // a short tap the mode stays on until the next press.
        if (ZvPluginClock::now() - deck.pressTime.load() > kTap && mode == playModeValue(ZvPlayMode::ReverseRoll))
            writeAtRead(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        return;
    }
    if (deck.secondModifierHeld.load()) {
        deck.secondModifierUsed = true;
        if (mode == playModeValue(ZvPlayMode::ReverseRoll)) {
            writeAtRead(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        } else {
            const float direction = read(element, PlayerParameter_Direction);
            // Direction is 1 or -1 here, so negating it swaps forward and reverse.
            writeAtRead(element, PlayerParameter_Direction, -direction);
        }
        return;
    }
    // On a deck playing in reverse, a plain press restores forward play and does not start a
    // reverse roll.
    if (read(element, PlayerParameter_Direction) == -1.0f) {
        writeAtRead(element, PlayerParameter_Direction, 1.0f);
        return;
    }
    // syncButton and fastSearchButton stamp the same field, so hold times on a deck are measured
    // from the latest of these presses.
    deck.pressTime = ZvPluginClock::now();
    read(element, PlayerParameter_PlayMode);
    writeAtRead(element, PlayerParameter_PlayMode, mode == playModeValue(ZvPlayMode::ReverseRoll) ? playModeValue(ZvPlayMode::Normal) : playModeValue(ZvPlayMode::ReverseRoll));
}

void ZvInputHardwareXp10::togglePitchFade(int32_t element)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    if (read(element, PlayerParameter_Studder) != 1.0f)
        return;
    // A rate of 50 gives a step of 0.05.
    const float up = deck.fadeUpRate.load() * 0.01f * 0.1f;
    if (read(element, PlayerParameter_Run) == 0.0f) {
        writeNow(element, PlayerParameter_PitchFadeStep, up);
        return;
    }
    if (read(element, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        writeNow(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
    const float step = read(element, PlayerParameter_PitchFadeStep);
    // Pressing again reverses a fade in progress: a step of 0 or more turns into a fade down, a
    // negative one into a fade up.
    writeNow(element, PlayerParameter_PitchFadeStep, step >= 0.0f ? -(deck.fadeDownRate.load() * 0.01f * 0.1f) : up);
}

void ZvInputHardwareXp10::stopAutoPlay(int32_t element)
{
    if (element != 0 && element != 1)
        return;
    if (read(kLibraryElement, LibraryParameter_AutoPlay) != 0.0f)
        writeAtRead(kLibraryElement, LibraryParameter_AutoPlay, 0.0f);
}

void ZvInputHardwareXp10::cueButton(int32_t element, bool pressed)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    if (!deck.trackLoaded.load() || deck.fastSearchHeld.load())
        return;
    deck.cueHeld = pressed;
    if (!pressed) {
        // The deck was playing only for as long as cue was held, so letting go sends it back to
        // the cue. playButton clears the flag to prevent that.
        if (deck.cuePlayActive.load()) {
            deck.cuePlayActive = false;
            writeNow(element, PlayerParameter_Cue, 1.0f);
        }
        return;
    }
    stopAutoPlay(element);
    if (deck.shiftHeld.load()) {
        deck.shiftUsed = true;
        punchInActiveCue(element);
        return;
    }
    if (deck.secondModifierHeld.load()) {
        deck.secondModifierUsed = true;
        addCueAtPosition(element);
        if (read(element, PlayerParameter_Studder) != 1.0f) {
            read(element, PlayerParameter_Cue);
            writeAtRead(element, PlayerParameter_Cue, 1.0f);
        }
        return;
    }
    // A running pitch fade is cancelled before cueing, so it does not go on changing the pitch
    // afterwards.
    if (deck.pitchFadeDirection.load() != 0) {
        writeNow(element, PlayerParameter_PitchFadeStep, 0.0f);
        deck.pitchFadeDirection = 0;
    }
    // On a deck already at its cue, the press plays until release; otherwise it goes to the cue.
    if (isCueing(element)) {
        deck.cuePlayActive = true;
        writeNow(element, PlayerParameter_Run, 1.0f);
    } else {
        writeNow(element, PlayerParameter_Cue, 1.0f);
    }
}

void ZvInputHardwareXp10::playButton(int32_t element, bool pressed)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    if (!deck.trackLoaded.load() || deck.fastSearchHeld.load())
        return;
    if (pressed) {
        stopAutoPlay(element);
        if (read(element, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            writeAtRead(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        // A press during a pitch fade does nothing more than stop the fade, so it does not also
        // toggle Run.
        if (deck.pitchFadeDirection.load() != 0) {
            writeNow(element, PlayerParameter_PitchFadeStep, 0.0f);
            deck.pitchFadeDirection = 0;
            return;
        }
    }
    const float mode = read(element, PlayerParameter_PlayMode);
    // With shift or in Loop mode, a press jumps to the cue point and runs from there, even if the
    // deck is already playing; the release has no effect.
    if (deck.shiftHeld.load() || mode == playModeValue(ZvPlayMode::Loop)) {
        if (pressed) {
            deck.shiftUsed = true;
            const float cue = read(element, PlayerParameter_CuePosition);
            read(element, PlayerParameter_Position);
            writeAtRead(element, PlayerParameter_Position, cue);
            read(element, PlayerParameter_Run);
            writeAtRead(element, PlayerParameter_Run, 1.0f);
        }
        return;
    }
    if (!pressed) {
        if (deck.cueHeld.load())
            writeNow(element, PlayerParameter_Cue, 1.0f);
        return;
    }
    // Play first takes the deck out of stepping by setting Studder back to 1 and running it, so
    // this press does not stop a deck whose Run is already 1.
    if (read(element, PlayerParameter_Studder) != 1.0f) {
        writeAtRead(element, PlayerParameter_Studder, 1.0f);
        read(element, PlayerParameter_Run);
        writeAtRead(element, PlayerParameter_Run, 1.0f);
        return;
    }
    const float run = read(element, PlayerParameter_Run);
    if (deck.cuePlayActive.load()) {
        // Turns play-while-held into normal play: with the flag clear, letting go of cue no longer
        // writes Cue.
        deck.cuePlayActive = false;
        writeAtRead(element, PlayerParameter_Run, 1.0f);
    } else if (run != 0.0f) {
        writeAtRead(element, PlayerParameter_Run, 0.0f);
    } else if (read(element, PlayerParameter_QuantizeDisabled) == 0.0f && isCueing(element)) {
        // A cueing deck with quantize on starts through BeatSyncedRun instead of setting Run
        // directly.
        read(element, PlayerParameter_BeatSyncedRun);
        writeAtRead(element, PlayerParameter_BeatSyncedRun, 1.0f);
    } else {
        read(element, PlayerParameter_Run);
        writeAtRead(element, PlayerParameter_Run, 1.0f);
    }
}

void ZvInputHardwareXp10::addCueAtPosition(int32_t element)
{
    const float disabled = read(element, PlayerParameter_QuantizeDisabled);
    // With quantize on, the cue goes to the half-beat position the engine finds instead of the
    // exact play position.
    const float position = read(element, disabled != 1.0f ? PlayerParameter_FindHalfBeatPosition : PlayerParameter_Position);
    // Read before the cue is added: with 3 cues, numbered 0 to 2, the count of 3 is the index made
    // active for the new one.
    const float count = read(element, PlayerParameter_CueCount);
    writeAtRead(element, PlayerParameter_AddCueAtPosition, position);
    writeAtRead(element, PlayerParameter_ActiveCue, count);
}

void ZvInputHardwareXp10::punchInActiveCue(int32_t element)
{
    writeAtRead(element, PlayerParameter_PunchInCue, read(element, PlayerParameter_ActiveCue));
}

void ZvInputHardwareXp10::clearActiveCue(int32_t element)
{
    if (decks_[size_t(element)].trackLoaded.load())
        writeAtRead(element, PlayerParameter_ClearCue, read(element, PlayerParameter_ActiveCue));
}

void ZvInputHardwareXp10::stepActiveCue(int32_t element, int32_t direction)
{
    const float v = read(element, PlayerParameter_ActiveCue) + float(direction);
    const float count = read(element, PlayerParameter_CueCount);
    // There is no wrap at either end. With 3 cues, stepping forward from 2 gives 3 and is ignored,
    // and with no cues nothing is written.
    if (v >= 0.0f && v < count) {
        read(element, PlayerParameter_ActiveCue);
        writeAtRead(element, PlayerParameter_ActiveCue, v);
    }
}

} // namespace Zelvora::Xp10
