// The instance's direct paths: MIDI and HID input that direct connections turn into deck
// parameters on the input threads, the shift key of each active player, the platter logic of
// the motorised units (touch ring, jog, the S3700's platter periods) and the motor-platter tick
// on the GUI thread. What no connection takes is posted to the script.
#include "contract/ZvPlayerIds.h"
#include "plugins/framework/ZvPlatterTouch.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvLuaObjects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zelvora::UserInput {

using namespace AudioUnit;

namespace {

// ZvDirectConnection::type is compared with these numbers, so the order is fixed: 0 is a button
// and 8 an exact value. The enum is local to this file, so whoever fills in a connection must use
// the same numbers.
enum ControlType : int32_t
{
    kButton,
    kKnob,
    kPanKnob,
    kSwitch,
    kSlider,
    kCentreSlider,
    kJogWheel,
    kRotary,
    kExactValue,
};

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kPitchBend = 0xE0;
// Controller numbers of control change messages. On a motorised model applyMidiConnection hands
// them to the platter logic instead of setting the connection's parameter.
constexpr uint8_t kTouchRing = 0x56;
constexpr uint8_t kJog = 0x51;
constexpr uint8_t kFirstPeriodMessage = 26;
constexpr uint8_t kLastPeriodMessage = 31;
// The status and first data byte fill the low 16 bits of a lookup id, so the instance index starts
// at bit 16. Status 0x90 with data 0x3C on instance 2 gives 0x2903C.
constexpr int32_t kInstanceIdStep = 0x10000;
// Counted in jog messages while the motor is off: jogWheel takes one off per message, and the
// 250th is the first that reaches HL_JogControl again.
constexpr int32_t kScratchRestart = 250;
constexpr int32_t kScratchHoldActivePlayer = 400;
constexpr int32_t kHotCueRelease = 50;
constexpr int32_t kSteadyPeriods = 20;
constexpr int32_t kDeckCount = 3;
constexpr int32_t kPlatterRecords = int32_t(kPlatterDecks);
// The gain a stopping deck falls to, per tick, and where the stop sequence takes over.
constexpr float kGainStep = 3.0f;
// With 3 off per tick from a gain of 0, the 14th tick computes -42, the first value below this
// limit, and starts the stop sequence.
constexpr float kStopGain = -40.0f;
constexpr float kSilentGain = -70.0f;
constexpr double kPositionJump = 22050.0;

float unit7(int32_t value)
{
    return midiValueToUnit(value);
}

float unit14(int32_t low, int32_t high)
{
    return midi14BitToUnit(low, high);
}

bool isMotorised(int32_t model)
{
    return model == kModelS3700 || model == kModelHs5500;
}

// An all-zero record means that no shift key is held. A stored press can't look like this: a MIDI
// record has a note-on status, and a HID record has at least one changed bit.
bool isEmpty(const ZvKeyRecord& key)
{
    return key[0] == 0 && key[1] == 0 && key[2] == 0;
}

// The value of a MIDI connection by its control type (the switch's shift-key release aside).
float midiValue(const ZvDirectConnection& c, uint8_t kind, uint8_t data1, uint8_t data2)
{
    switch (c.type) {
    case kButton:
    case kSwitch: {
        // handleShortMessage has already turned a note-off into a note-on with velocity 0, so a
        // release still gets past this test and can be inverted below.
        if (kind != kNoteOn) return 0.0f;
        const bool on = data2 != 0;
        return (c.config != 0 ? !on : on) ? 1.0f : 0.0f;
    }
    case kKnob:
        return c.config == 1 ? 1.0f - unit7(data2) : unit7(data2);
    case kPanKnob: {
        // Stretches 0..1 to -1..1, so that the middle of the knob gives about 0 and inverting is a
        // change of sign.
        const float v = 2.0f * unit7(data2) - 1.0f;
        return c.config == 1 ? -v : v;
    }
    case kSlider:
    case kCentreSlider: {
        float v = 0.0f;
        switch (c.config) {
        case 0:
            v = unit14(data1, data2);
            break;
        case 1:
            v = 1.0f - unit14(data1, data2);
            break;
        case 2:
            v = unit7(data2);
            break;
        case 3:
            v = 1.0f - unit7(data2);
            break;
        default:
            break;
        }
        if (c.type == kSlider) return v;
        v = 2.0f * v - 1.0f;
        return (c.config == 1 || c.config == 3) ? -v : v;
    }
    case kJogWheel: {
        // 64 is the rest value: 65 gives 1 and 63 gives -1.
        const float v = float(int32_t(data2) - 64);
        return c.config == 1 ? -v : v;
    }
    case kRotary: {
        // Values above 64 are negative steps in two's complement of 7 bits: 127 gives -1. The
        // others count from 1, so 0 gives 1 and no message gives a step of 0.
        const float v = float(data2 > 64 ? int32_t(data2) - 128 : int32_t(data2) + 1);
        return c.config == 1 ? -v : v;
    }
    case kExactValue:
        return c.value;
    default:
        return 0.0f;
    }
}

} // namespace

std::array<ZvPlatterDeck, kPlatterDecks> ZvInputHardwareUser::initialPlatterDecks()
{
    std::array<ZvPlatterDeck, kPlatterDecks> decks{};
    decks[kPlatterDecks - 1].speedCorrection = 0.0; // only the three decks start at 1
    return decks;
}

// Returns a copy made under the lock, so the caller's record doesn't change while the input
// threads go on. An index past the last record throws std::out_of_range.
ZvPlatterDeck ZvInputHardwareUser::platterDeck(size_t deck)
{
    std::lock_guard lock(platterMutex_);
    return platterDecks_.at(deck);
}

ZvKeyRecord ZvInputHardwareUser::shiftKey()
{
    std::lock_guard lock(keysMutex_);
    return shiftKeys_[size_t(activePlayer_.load())];
}

int32_t ZvInputHardwareUser::activeDeck() const noexcept
{
    // Players count from 1 and decks from 0: player 2 with offset 0 is deck 1. The clamp keeps the
    // result within 0..2, so it can index platterDecks_ without a further check.
    return std::clamp(activePlayer_.load() + playerIdStartOffset_.load() - 1, 0, kDeckCount - 1);
}

// The inverse of activeDeck: value 2 with offset 1 stores player 2, which activeDeck turns back
// into deck 2. The range is tested before the conversion to an integer; a value outside it, or
// NaN, leaves the active player as it was.
void ZvInputHardwareUser::setActivePlayerFromValue(float value)
{
    const int32_t offset = playerIdStartOffset_.load();
    const double player = double(value) - offset;
    if (player >= 0.0 && player <= 3.0) activePlayer_ = clampedInteger(value) - offset + 1;
}

// Gives 0 when there is no host, graph, deck or scheduled value. Callers compare with exact
// values, so for such a deck a test for 1 fails and a test for 0 holds.
float ZvInputHardwareUser::deckValue(int32_t deck, uint32_t parameter, uint32_t element)
{
    ZvAudioUnitGraph* graph = host_ ? host_->graph() : nullptr;
    ZvAudioUnit* unit = graph && deck >= 0 ? graph->controller(uint32_t(deck)) : nullptr;
    float value = 0.0f;
    uint32_t offset = 0;
    if (!unit || !unit->getScheduledParameter(parameter, 0, element, &value, &offset)) return 0.0f;
    return value;
}

// Without a host, graph or deck the write is dropped silently. The sign test has to come before
// the cast, which would turn deck -1 into a huge index.
void ZvInputHardwareUser::setDeckParameter(int32_t deck, uint32_t parameter, uint32_t scope, uint32_t element,
                                           float value, uint32_t offset)
{
    ZvAudioUnitGraph* graph = host_ ? host_->graph() : nullptr;
    if (ZvAudioUnit* unit = graph && deck >= 0 ? graph->controller(uint32_t(deck)) : nullptr)
        unit->setParameterAtOffset(parameter, scope, element, value, offset);
}

void ZvInputHardwareUser::setDeckValue(int32_t deck, uint32_t parameter, uint32_t element, float value,
                                       uint32_t offset)
{
    setDeckParameter(deck, parameter, 0, element, value, offset);
}

void ZvInputHardwareUser::setConnectionValue(int32_t deck, const ZvDirectConnection& c, float value)
{
    setDeckParameter(deck, uint32_t(c.parameterId), uint32_t(c.scope), uint32_t(c.element), value, 0);
}

// Sends 127 to start the motor and 0 to stop it, on the control change status of the unit's
// channel plus the MIDI layer: channel 0 and layer 1 give 0xB1. It doesn't touch motorOn, so the
// callers set that themselves, under platterMutex_.
void ZvInputHardwareUser::motorFeedback(int32_t data2)
{
    if (!targetPort_) return;
    sendShortMidi((0xB0 + unitChannel_.load() + midiLayer_.load()) & 0xFF, kMotorControl, data2);
}

// ---------------------------------------------------------------------------------------------
// MIDI

void ZvInputHardwareUser::handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (closed_.load()) return;
    const uint8_t learnt[] = {status, data1, data2};
    // Learning gets the bytes as they came, before the note-off and channel changes below, and
    // even when the instance takes no input at the moment.
    postLearnData(kLearnInputMidi, kLearnShortMidiCookie, learnt, sizeof learnt);
    if (!takesInput()) return;
    // This also gates the direct connections: without a started script, and either its short MIDI
    // entry point or an open monitor, nothing below runs.
    if (!scriptStarted_.load() || (!hasEntryPoint(ZvEntryPoint::shortMidi) && !monitorWindow_.load())) return;
    // A release gets the status of its press, so that both find the same connection and the
    // release can match the stored shift key: 0x83 becomes 0x93 with velocity 0.
    if ((status & 0xF0) == kNoteOff) {
        status = uint8_t(kNoteOn | (status & 0x0F));
        data2 = 0;
    }
    // Kept before the channel is stripped, because exact-value connections compare the full status
    // even in omni mode.
    const uint8_t rawStatus = status;
    if (midiOmni_.load() && status < 0xF0) status &= 0xF0;
    const uint8_t kind = status & 0xF0;
    // The first data byte of a pitch bend is part of its value, not a control number, so it stays
    // out of the id; otherwise each position of the wheel would be another control.
    const int32_t lookupId = (instanceOmni_.load() ? 0 : instanceIndex_ * kInstanceIdStep) + status * 0x100 +
                             (kind == kPitchBend ? 0 : data1);
    const size_t player = size_t(std::clamp(activePlayer_.load(), 1, 4));
    const ZvKeyRecord message{status, lookupId, 0};
    ZvKeyRecord shift{};
    {
        std::lock_guard lock(keysMutex_);
        // The first note pressed becomes the shift key and stays it until its own release; further
        // notes pressed meanwhile don't replace it. The record leaves out the velocity, so that a
        // release equals its press.
        ZvKeyRecord& key = shiftKeys_[player];
        if (data2 == 0 && key == message)
            key = {};
        else if (kind == kNoteOn && data2 != 0 && isEmpty(key))
            key = message;
        lastMessages_[player] = message;
        shift = key;
    }

    // The shared pointer must live until the end of the method: match points into this list, and
    // another list may be stored in directConnections_ meanwhile.
    const std::shared_ptr<const std::vector<ZvDirectConnection>> connections = directConnections_.load();
    const bool anyInstance = instanceOmni_.load();
    const ZvDirectConnection* match = nullptr;
    for (const ZvDirectConnection& c : *connections) {
        if (c.instance != instanceIndex_ && !anyInstance) continue;
        if (c.code != (c.type == kExactValue ? rawStatus : status)) continue;
        if (kind != kPitchBend && c.data1 != data1) continue;
        // A shift code of 0 asks for no shift key and so also matches while one is held. As the
        // first match wins, a shifted connection has to stand before an unshifted one for the same
        // control. The low byte of the stored id is the first data byte of the shift message.
        if (c.shiftCode != 0 && (shift[0] != c.shiftCode || (shift[1] & 0xFF) != c.shiftData)) continue;
        if (c.type == kExactValue && c.data2 != data2) continue;
        match = &c;
        break;
    }

    if (match) {
        float value = midiValue(*match, kind, data1, data2);
        if (match->type == kSwitch) {
            // A switch never stays the shift key.
            std::lock_guard lock(keysMutex_);
            ZvKeyRecord& key = shiftKeys_[player];
            // The low byte of the id is compared because the rest holds the status and the
            // instance: 0x2903C is reduced to 0x3C.
            if (key[0] == match->code && (key[1] & 0xFF) == match->data1) key = {};
        }
        // A connection with parameter 0 sets nothing and lets the message go on to the script. One
        // with a parameter ends the handling here, so the script doesn't get that message.
        if (match->parameterId != 0) {
            const int32_t deck = match->deck == -1 ? activeDeck() : match->deck;
            applyMidiConnection(*match, deck, kind, data1, data2, value);
            return;
        }
    }

    if (kind == kControlChange && controllerModel_.load() == kModelS3700 && data1 >= kFirstPeriodMessage &&
        data1 <= kLastPeriodMessage) {
        handlePeriodMessage(data1, data2);
        return;
    }
    // The script gets the changed bytes: a note-off arrives as a note-on with velocity 0, and in
    // omni mode the channel is gone.
    postShortMidiToScript(timeStamp, status, data1, data2);
}

// Call this without platterMutex_ held: the platter methods, specialParameter and the cue branch
// below each lock it for themselves.
void ZvInputHardwareUser::applyMidiConnection(const ZvDirectConnection& c, int32_t deck, uint8_t kind,
                                              uint8_t data1, uint8_t data2, float value)
{
    const int32_t model = controllerModel_.load();
    // Only decks with a platter record have the platter logic and the special parameters.
    const bool platterDeck = deck >= 0 && deck < kPlatterRecords;
    // For these two controllers the connection only supplies the deck; its parameter, fixed value
    // and inversion play no part.
    if (platterDeck && kind == kControlChange && isMotorised(model) && (data1 == kTouchRing || data1 == kJog)) {
        if (data1 == kTouchRing)
            touchRing(deck, data2);
        else
            jogWheel(deck, data2);
        return;
    }
    if (c.hasValue) value = c.value;
    // Runs before the parameter is set, so that it sees the deck as it was before the button. True
    // means that the value is dealt with or blocked and must not be set.
    if (platterDeck && specialParameter(c, deck, value)) return;
    setConnectionValue(deck, c, value);
    // Letting go of cue while the deck still plays starts the motor again. A fixed value on the
    // connection has already replaced the derived one, so this tests the value that was really
    // set.
    if (platterDeck && isMotorised(model) && c.parameterId == PlayerParameter_HL_Cue && value == 0.0f) {
        std::lock_guard lock(platterMutex_);
        ZvPlatterDeck& r = platterDecks_[size_t(deck)];
        if (r.emulationEnabled && deckValue(deck, PlayerParameter_HL_JogBendModeOnOff) != 1.0f &&
            deckValue(deck, PlayerParameter_HL_Play) == 1.0f) {
            r.motorOn = true;
            motorFeedback(127);
            if (model == kModelS3700) setDeckValue(deck, PlayerParameter_HL_JogControlMotorized, 2, 1.0f);
        }
    }
}

bool ZvInputHardwareUser::specialParameter(const ZvDirectConnection& c, int32_t m, float v)
{
    const int32_t model = controllerModel_.load();
    switch (c.parameterId) {
    case PlayerParameter_HL_Play: {
        std::lock_guard lock(platterMutex_);
        ZvPlatterDeck& r = platterDecks_[size_t(m)];
        // While a held cue fades out, play, cue and hot cue are swallowed, so that they can't
        // disturb the stop sequence of tick.
        if (r.cueHeld) return true;
        if (v == 0.0f || !r.emulationEnabled) return false;
        if (model == kModelHs5500) {
            r.motionScore = 0;
            r.scratchHold = 0;
        }
        // Prepares a standing deck before play itself is set by the caller: the scratch speed is 0
        // and motorised scratching is on, so the deck begins with the platter and not at full
        // speed.
        if (model == kModelS3700 && r.skipStartDelay && deckValue(m, PlayerParameter_HL_JogBendModeOnOff) == 0.0f &&
            deckValue(m, PlayerParameter_Studder) == 1.0f && deckValue(m, PlayerParameter_Run) == 0.0f) {
            setDeckValue(m, PlayerParameter_VinylScratchSpeed, 1, 0.0f);
            setDeckValue(m, PlayerParameter_JogMotorizedScratchOn, 1, 1.0f);
            r.scratchCounter = kScratchRestart;
        }
        return false;
    }
    case PlayerParameter_HL_Cue: {
        std::lock_guard lock(platterMutex_);
        ZvPlatterDeck& r = platterDecks_[size_t(m)];
        if (r.cueHeld) return true;
        if (v == 0.0f || !r.emulationEnabled || !r.skipStartDelay) return false;
        if (deckValue(m, PlayerParameter_HL_JogBendModeOnOff) != 0.0f || deckValue(m, PlayerParameter_Studder) != 1.0f ||
            deckValue(m, PlayerParameter_Run) != 1.0f || deckValue(m, PlayerParameter_PitchFadeStep) != 0.0f)
            return false;
        // A playing deck held on cue: the motor stops and the tick fades the deck out.
        r.cueGain = deckValue(m, PlayerParameter_OutputGainInDb, 1);
        // From here to the end of the fade this flag blocks the play, cue and hot cue cases. The
        // gain was saved just before, because tick lowers it step by step and later restores it
        // from cueGain.
        r.cueHeld = true;
        motorFeedback(0);
        r.motorOn = false;
        if (model == kModelS3700) setDeckValue(m, PlayerParameter_HL_JogControlMotorized, 2, 1.0f);
        if (model == kModelHs5500) setDeckValue(m, PlayerParameter_JogScratchModeOn, 1, 0.0f);
        // The cue parameter isn't set now, as the jump would be heard; tick sets it once the deck
        // is silent.
        return true;
    }
    case PlayerParameter_HL_TriggerHotCue: {
        std::lock_guard lock(platterMutex_);
        ZvPlatterDeck& r = platterDecks_[size_t(m)];
        if (r.cueHeld) return true;
        if (v == 0.0f || !r.emulationEnabled) return false;
        const float run = deckValue(m, PlayerParameter_Run);
        if (model == kModelHs5500 && run == 0.0f) r.scratchHold = 0;
        if (model == kModelS3700 && run == 1.0f && v == 1.0f) {
            // A hot cue on a running deck takes the deck off the motor. handlePeriodMessage must
            // then see speed A near the pitch 50 times before it can hand the deck back.
            r.releaseCountdown = kHotCueRelease;
            setDeckValue(m, PlayerParameter_JogMotorizedScratchOn, 1, 0.0f);
            setDeckValue(m, PlayerParameter_BasePitch, 0, 1.0f);
            setDeckValue(m, PlayerParameter_BaseTempo, 0, 1.0f);
        }
        return false;
    }
    case PlayerParameter_HL_ActivePlayer: {
        const double player = double(v) - playerIdStartOffset_.load();
        if (player < 0.0 || player > 3.0) return false;
        setActivePlayerFromValue(v);
        if (model == kModelHs5500) {
            std::lock_guard lock(platterMutex_);
            const int32_t n = instanceIndex_;
            // Instance 0 resets decks 0 and 1, instance 1 decks 1 and 2, instance 2 deck 2 only,
            // and any other none; -1 marks a place without a deck.
            for (const int32_t deck : {n < 3 ? n : -1, (n == 0 || n == 1) ? n + 1 : -1}) {
                if (deck < 0) continue;
                ZvPlatterDeck& r = platterDecks_[size_t(deck)];
                r.scratchHold = 0;
                r.scratchCounter = kScratchHoldActivePlayer;
                setDeckValue(deck, PlayerParameter_JogScratchOn, 0, 0.0f);
                setDeckValue(deck, PlayerParameter_JogScratchModeOn, 1, 0.0f);
            }
        }
        return false;
    }
    case PlayerParameter_HL_ActiveMidiLayer:
        // motorFeedback adds the layer to its channel, so later motor messages follow the change.
        // The value still goes to the deck as well.
        midiLayer_ = uint8_t(clampedInteger(v));
        return false;
    default:
        return false;
    }
}

void ZvInputHardwareUser::touchRing(int32_t m, uint8_t data2)
{
    std::lock_guard lock(platterMutex_);
    ZvPlatterDeck& r = platterDecks_[size_t(m)];
    r.touchDirection = data2 < 64 ? -1 : 1;
    if (controllerModel_.load() != kModelHs5500) return;
    // The counts are passed in a structure of their own and copied back afterwards. jogCount is
    // shared with jogWheel, which adds to it between two touch reports.
    ZvPlatterTouchCounts counts{r.touchCount, r.jogCount, r.lastCountGap, r.motionScore};
    const ZvPlatterTouch touch = zvPlatterTouchReport(counts, int32_t(data2) - 64);
    r.touchCount = counts.touch;
    r.jogCount = counts.jog;
    r.lastCountGap = counts.lastGap;
    r.motionScore = counts.score;
    // Movement alone starts no scratch: scratchHold must have reached 2, which takes two rest
    // reports after a reset. Play, hot cue and a change of player set it back to 0.
    if (touch == ZvPlatterTouch::handMoves) {
        // The hand moves the platter: scratch.
        if (deckValue(m, PlayerParameter_IsScratchOn) == 0.0f && deckValue(m, PlayerParameter_PitchFadeStep) == 0.0f &&
            deckValue(m, PlayerParameter_Studder) == 1.0f &&
            deckValue(m, PlayerParameter_HL_JogBendModeOnOff) == 0.0f && r.scratchHold >= 2 &&
            r.releaseCountdown == 0) {
            setDeckValue(m, PlayerParameter_Scratch, 0, -1.0f);
            setDeckValue(m, PlayerParameter_JogScratchOn, 0, 1.0f);
        }
    }
    if (touch == ZvPlatterTouch::handRests) {
        // The hand holds still long enough: release.
        if (r.scratchHold < 2) ++r.scratchHold;
        // The second rest report brings scratchHold to 2 and this moves it on to 3 at once, so the
        // scratch mode is set once and not again until a reset.
        if (r.scratchHold == 2) {
            setDeckValue(m, PlayerParameter_JogScratchModeOn, 1, 1.0f);
            r.scratchHold = 3;
        }
        r.releaseCountdown = 0;
        if (deckValue(m, PlayerParameter_IsScratchOn) == 1.0f) {
            setDeckValue(m, PlayerParameter_JogScratchOn, 0, 0.0f);
            setDeckValue(m, PlayerParameter_BasePitch, 0, 1.0f);
        }
    }
}

void ZvInputHardwareUser::jogWheel(int32_t m, uint8_t data2)
{
    std::lock_guard lock(platterMutex_);
    ZvPlatterDeck& r = platterDecks_[size_t(m)];
    const int32_t model = controllerModel_.load();
    const int32_t d = int32_t(data2) - 64;
    const double jogFactor = jogFactor_.load();
    r.jogDirection = data2 < 64 ? -1 : 1;
    // The running sum of all jog steps. Times the jog factor it is the platter's place in the
    // track, which tick compares with the deck's position.
    r.jogCount += d;
    if (model == kModelHs5500) {
        if (r.releaseCountdown != 0) return;
        if (deckValue(m, PlayerParameter_IsScratchOn) == 1.0f) {
            setDeckValue(m, PlayerParameter_AddToScratchPos, 0, float(d * jogFactor));
            return;
        }
    } else if (model == kModelS3700 && deckValue(m, PlayerParameter_JogMotorizedScratchOn, 1) == 1.0f) {
        // The motor turns the platter: its measured speed drives the deck.
        const float s0 = deckValue(m, PlayerParameter_VinylScratchSpeed);
        const float direction = deckValue(m, PlayerParameter_Direction);
        const float mode = deckValue(m, PlayerParameter_JogScratchModeOn);
        r.jogDirection = clampedInteger(direction) * r.jogDirection;
        float s = 0.0f;
        // Speed B is smoothed and speed A is the latest reading. While they agree within 0.015 the
        // smooth one avoids wobble; when they part, as when a hand grips the platter, the direct
        // one follows at once. The mode is written only when it changes.
        if (std::fabs(r.speedB - r.speedA) < 0.015f) {
            if (mode == 1.0f) setDeckValue(m, PlayerParameter_JogScratchModeOn, 0, 0.0f);
            s = float(r.jogDirection) * r.speedB;
        } else {
            if (mode == 0.0f) setDeckValue(m, PlayerParameter_JogScratchModeOn, 0, 1.0f);
            s = float(r.jogDirection) * r.speedA;
        }
        const double speed = double(s) * r.speedCorrection;
        // The platter has reversed, for example from 0.5 to -0.2, so the deck is set to the place
        // counted from the jog steps. Speeds within 0.01 of zero don't count as a reversal.
        if ((s0 < -0.01f && speed > double(0.01f)) || (s0 > 0.01f && speed < double(-0.01f)))
            setDeckValue(m, PlayerParameter_Position, 0, float(r.jogCount * jogFactor));
        // scratchSpeedScale stays within 0.995..1.005 and comes from tick; it slowly draws the
        // deck back to the platter's place without an audible jump.
        setDeckValue(m, PlayerParameter_VinylScratchSpeed, 0, float(double(r.scratchSpeedScale) * speed));
        return;
    }
    if (!r.motorOn) {
        // The counter holds back plain jog bending for a number of messages after scratching, so
        // that a platter still running down doesn't bend the deck.
        if (r.scratchCounter > 0) --r.scratchCounter;
        if (r.scratchCounter == 0) setDeckValue(m, PlayerParameter_HL_JogControl, 0, float(d));
    }
}

void ZvInputHardwareUser::handlePeriodMessage(uint8_t data1, uint8_t data2)
{
    const int32_t m = activeDeck();
    const int32_t b = data2 & 0x7F;
    std::lock_guard lock(platterMutex_);
    ZvPlatterDeck& r = platterDecks_[size_t(m)];
    auto speedOf = [&](int32_t period) {
        // The speed is the inverse of the period: half the period gives twice the speed. The
        // period must not be 0 here, which the test further down ensures.
        return 1.0 / (double(uint32_t(period)) * timecodeUnitLength_) * timecodeSpeedScale_;
    };
    // 26-28 carry period A, 29-31 period B, each as three 7-bit parts, high first.
    const bool periodA = data1 < kFirstPeriodMessage + 3;
    int32_t& period = periodA ? r.periodA : r.periodB;
    const int32_t part = (data1 - kFirstPeriodMessage) % 3;
    // The high part assigns and so drops the previous period; the other two add to it. Parts 1, 2
    // and 3 give 16384 + 256 + 3 = 16643. Only the low part completes a period, so the first two
    // return early.
    if (part == 0) period = b << 14;
    if (part == 1) period += b << 7;
    if (part < 2) return;
    period += b;
    if (period == 0) return;
    if (periodA) {
        r.speedA = float(speedOf(period));
        return;
    }
    // Each new reading counts for a twentieth: with speed B at 1.0, a reading of 1.2 moves it to
    // 1.01. The smoothing goes on during a scratch, so the value is current when the scratch ends.
    r.speedB = 0.95f * r.speedB + 0.05f * float(speedOf(r.periodB));
    if (deckValue(m, PlayerParameter_IsScratchOn) != 0.0f) return;
    const float pitch = deckValue(m, PlayerParameter_Pitch);
    // After a hot cue only readings of speed A near the pitch count down. The message that reaches
    // 0 goes on to the steady test.
    if (r.releaseCountdown >= 1) {
        if (std::fabs(r.speedA - pitch) < 0.03) --r.releaseCountdown;
        if (r.releaseCountdown >= 1) return;
    }
    if (std::fabs(r.speedB - pitch) >= 0.01) return;
    // The platter has run at the deck's pitch for a while: the motor takes the deck over.
    if (++r.steadyCount < kSteadyPeriods) return;
    r.steadyCount = 0;
    if (deckValue(m, PlayerParameter_PitchFadeStep) != 0.0f || deckValue(m, PlayerParameter_Studder) != 1.0f) return;
    const float position = deckValue(m, PlayerParameter_Position);
    r.scratchSpeedScale = 1.0f;
    // Sets the jog count to the deck's present position, so that the motor path starts with no
    // distance to make up. This has to come before motorised scratching is switched on.
    r.jogCount = clampedInteger(position / jogFactor_.load());
    setDeckValue(m, PlayerParameter_JogMotorizedScratchOn, 1, 1.0f);
    r.scratchCounter = kScratchRestart;
}

// ---------------------------------------------------------------------------------------------
// HID

void ZvInputHardwareUser::reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length)
{
    if (closed_.load()) return;
    // An event without a data block is treated as a report of one byte, the low byte of its value.
    const uint8_t single = uint8_t(value);
    postLearnData(kLearnInputHid, int32_t(cookie), data ? data : &single, data ? length : 1);
    if (!takesInput()) return;
    ZvObjectPtr<ZvData> handOn = data ? handleHidReport(cookie, data, length) : handleHidReport(cookie, &single, 1);
    if (handOn) postHidToScript(cookie, handOn.get());
}

ZvObjectPtr<ZvData> ZvInputHardwareUser::handleHidReport(uint32_t cookie, const uint8_t* input, uint32_t n)
{
    auto found = std::find_if(hidReportStates_.begin(), hidReportStates_.end(),
                              [&](const ZvHidReportState& state) { return state.cookie == cookie; });
    if (found == hidReportStates_.end()) {
        ZvHidReportState state;
        state.cookie = cookie;
        hidReportStates_.push_back(std::move(state));
        found = std::prev(hidReportStates_.end());
    }
    // Taken only after a possible push_back, which can move the elements. Nothing below adds a
    // state, so the reference holds to the end.
    ZvHidReportState& state = *found;

    // The one data object of the event: filtered in place.
    ZvObjectPtr<ZvMutableData> newData = ZvMutableData::dataWithLength(n);
    if (!newData) return nullptr;
    uint8_t* bytes = newData->mutableBytes();
    std::copy_n(input, n, bytes);
    const std::shared_ptr<const std::vector<ZvDataFilter>> filters = dataFilters_.load();
    // The first report with filters passes unfiltered and sets the references to 0 further down;
    // filtering starts with the next one.
    if (!filters->empty() && state.hasFilterReference) {
        for (const ZvDataFilter& filter : *filters) {
            if (filter.byteIndex < 0 || uint32_t(filter.byteIndex) >= n) continue;
            const size_t at = size_t(filter.byteIndex);
            const int32_t reference = at < state.filterReference.size() ? state.filterReference[at] : 0;
            // Suppresses jitter: with reference 100 and range 3, an input of 102 is reported as
            // 100, while 104 passes and becomes the new reference. Two bytes never differ by more
            // than 255, so a range of 255 blanks the byte for good.
            if (std::abs(int32_t(input[at]) - reference) > filter.range) {
                if (state.filterReference.size() < n) state.filterReference.resize(n);
                state.filterReference[at] = input[at];
            } else {
                bytes[at] = filter.range == 255 ? 0 : uint8_t(reference);
            }
        }
    }
    // Compared after filtering, so a report that differs only by jitter counts as unchanged.
    if (onlyChangedData_.load() && state.lastData && state.lastData->length() == n &&
        std::equal(bytes, bytes + n, state.lastData->bytes()))
        return nullptr;
    if (!filters->empty() && !state.hasFilterReference) {
        state.filterReference.assign(n, 0);
        state.hasFilterReference = true;
    }
    if (!scriptStarted_.load() || (!hasEntryPoint(ZvEntryPoint::hid) && !monitorWindow_.load())) return nullptr;
    // The first report has nothing to be compared with, so no connection can fire; it becomes the
    // base for the next one and goes to the script.
    if (!state.lastData) {
        state.lastData = newData;
        return newData;
    }

    const uint8_t* old = state.lastData->bytes();
    const uint32_t common = std::min(state.lastData->length(), n);
    const bool anyInstance = instanceOmni_.load();
    const size_t player = size_t(std::clamp(activePlayer_.load(), 1, 4));

    // A registered button of the byte that changed: its press or release, and the shift key.
    bool buttonFound = false;
    bool pressed = false;
    int32_t changed = 0;
    int32_t buttonId = 0;
    // Held for the walk: a map may store a new list on its own thread meanwhile.
    const std::shared_ptr<const std::vector<ZvHidButton>> buttons = hidButtons_.load();
    for (const ZvHidButton& button : *buttons) {
        if (button.byteIndex < 0 || uint32_t(button.byteIndex) >= common) continue;
        // The sign of the mask gives the direction and its size the bits. The 64-bit type keeps
        // the absolute value of the smallest 32-bit integer from overflowing.
        const int32_t mask = int32_t(std::min<int64_t>(std::abs(int64_t(button.mask)), 0xFF));
        const uint8_t before = old[button.byteIndex];
        const uint8_t now = bytes[button.byteIndex];
        if ((before & mask) == (now & mask) || button.cookie != int32_t(cookie)) continue;
        if (button.instance != instanceIndex_ && !anyInstance) continue;
        buttonFound = true;
        // With a negative mask the button is pressed when the byte falls: for mask -4, a change
        // from 4 to 0 is a press.
        pressed = button.mask < 0 ? now < before : now > before;
        // Press and release flip the same bits, so both give the same record: 0x01 to 0x05 and
        // back give 4 each time. That is how a release finds its shift key.
        changed = now ^ before;
        buttonId = changed + (anyInstance ? 0 : instanceIndex_ * kInstanceIdStep);
        const ZvKeyRecord event{int32_t(cookie), button.byteIndex, buttonId};
        std::lock_guard lock(keysMutex_);
        ZvKeyRecord& key = shiftKeys_[player];
        if (!pressed && key == event)
            key = {};
        else if (pressed && isEmpty(key))
            key = event;
        lastMessages_[player] = event;
        break;
    }
    ZvKeyRecord shift{};
    ZvKeyRecord last{};
    {
        std::lock_guard lock(keysMutex_);
        shift = shiftKeys_[player];
        last = lastMessages_[player];
    }

    int32_t first = -1;
    int32_t second = -1;
    // Looks for the first two changed bytes only. Jog connections need to know whether one byte
    // changed or more, and which came second.
    for (uint32_t at = 0; at < common && second < 0; ++at) {
        if (old[at] == bytes[at]) continue;
        (first < 0 ? first : second) = int32_t(at);
    }
    if (first < 0) {
        state.lastData = newData;
        return newData;
    }
    const bool oneChanged = second < 0;

    const std::shared_ptr<const std::vector<ZvDirectConnection>> connections = directConnections_.load();
    for (const ZvDirectConnection& c : *connections) {
        if (c.instance != instanceIndex_ && !anyInstance) continue;
        if (c.code != int32_t(cookie)) continue;
        if (c.shiftCode != 0 && (shift[0] != c.shiftCode || shift[1] != c.shiftData || (shift[2] & 0xFF) != c.shiftExtra))
            continue;
        const bool present = c.data1 >= 0 && uint32_t(c.data1) < common;
        const int32_t now = present ? bytes[c.data1] : 0;
        const int32_t before = present ? old[c.data1] : 0;
        // The difference as a step of a counter that wraps at 256: from 250 to 4 is 10.
        const int32_t wrapped = now - before < 0 ? now - before + 256 : now - before;
        bool passes = false;
        float v = 0.0f;
        switch (c.type) {
        case kButton:
        case kSwitch:
            // Tied to one button of the byte by its bits, when it names them.
            passes = buttonFound && last[1] == c.data1 && last[2] == buttonId &&
                     (c.data2 == 0 || (c.data2 & changed) != 0);
            v = pressed ? 1.0f : 0.0f;
            if (passes && c.type == kSwitch) {
                std::lock_guard lock(keysMutex_);
                ZvKeyRecord& key = shiftKeys_[player];
                if (key[0] == int32_t(cookie) && key[1] == c.data1 && (key[2] & 0xFF) == now) key = {};
            }
            break;
        case kKnob:
        case kSlider:
            passes = c.data1 == first;
            v = c.config == 1 ? 1.0f - float(now) / 255.0f : float(now) / 255.0f;
            break;
        case kPanKnob:
        case kCentreSlider:
            passes = c.data1 == first;
            v = 2.0f * float(now) / 255.0f - 1.0f;
            if (c.config == 1) v = -v;
            break;
        case kJogWheel:
        case kRotary:
            if (c.type == kJogWheel && (c.config == 2 || c.config == 3)) {
                passes = oneChanged ? c.data1 == first : c.data1 == second;
                // The sign depends on how many bytes changed. With config 2 a step of 5 gives 5
                // when the byte changed alone and -5 when it was the second of two; config 3 is
                // the reverse.
                v = float((c.config == 2) == oneChanged ? wrapped : -wrapped);
            } else if (c.type == kJogWheel && (c.config == 4 || c.config == 5)) {
                passes = c.data1 == first;
                v = float((c.config == 4) == oneChanged ? wrapped : -wrapped);
            } else {
                passes = c.data1 == first;
                int32_t d = now - before;
                // A leap of more than 32 is taken as a wrap past the end: from 2 to 255 gives -3,
                // and from 255 to 2 gives 3.
                if (d > 32) d = -1 - before;
                if (d < -32) d = now + 1;
                v = float(c.config == 1 ? -d : d);
            }
            break;
        case kExactValue:
            passes = c.data1 == first && now == c.data2;
            v = c.value;
            break;
        default:
            break;
        }
        if (!passes) continue;
        if (c.hasValue) v = c.value;
        // Without a parameter the walk ends and the report goes to the script.
        if (c.parameterId == 0) break;
        // Worked out before the active player changes, so with deck -1 the new player number is
        // set on the deck that was active until now.
        const int32_t deck = c.deck == -1 ? activeDeck() : c.deck;
        if (c.parameterId == PlayerParameter_HL_ActivePlayer) setActivePlayerFromValue(v);
        if (c.parameterId == PlayerParameter_HL_ActiveMidiLayer) midiLayer_ = uint8_t(clampedInteger(v));
        setConnectionValue(deck, c, v);
        // The report must be stored on this path too, or the next one would be compared with an
        // older state and show these changes again.
        state.lastData = newData;
        return nullptr;
    }
    state.lastData = newData;
    return newData;
}

// ---------------------------------------------------------------------------------------------
// The motor-platter tick (GUI thread)

void ZvInputHardwareUser::tick()
{
    if (closed_.load() || controllerModel_.load() != kModelS3700) return;
    // The same sum as in activeDeck but without the clamp: a deck without a record is skipped
    // here, not replaced by the nearest one.
    const int32_t d = playerIdStartOffset_.load() + activePlayer_.load() - 1;
    // Only four decks have platter records.
    if (d < 0 || d >= kPlatterRecords) return;
    const double jogFactor = jogFactor_.load();
    std::lock_guard lock(platterMutex_);
    ZvPlatterDeck& r = platterDecks_[size_t(d)];
    if (!r.emulationEnabled) return;
    if (deckValue(d, PlayerParameter_HL_JogBendModeOnOff) == 1.0f ||
        deckValue(d, PlayerParameter_JogMotorizedScratchOn, 1) == 0.0f)
        return;
    // No jog steps since the last tick: the platter stands still. A held cue fades out only in
    // this state.
    if (r.lastJogCount == r.jogCount) {
        if (r.skipStartDelay && !r.motorOn && r.cueHeld) {
            const float gain = deckValue(d, PlayerParameter_OutputGainInDb, 1) - kGainStep;
            if (gain < kStopGain) {
                // Faded out: stop the deck, return to the cue point and restore the gain.
                r.cueHeld = false;
                // The last argument orders the steps: silence and stop first, then the cue pressed
                // and released at 3000, and the gain back only at 5000, so the jump isn't heard.
                // Motorised scratching ends last.
                setDeckValue(d, PlayerParameter_OutputGainInDb, 1, kSilentGain, 0);
                setDeckValue(d, PlayerParameter_Run, 0, 0.0f, 0);
                setDeckValue(d, PlayerParameter_VinylScratchSpeed, 0, 1.0f, 1000);
                setDeckValue(d, PlayerParameter_HL_Cue, 0, 1.0f, 3000);
                setDeckValue(d, PlayerParameter_HL_Cue, 0, 0.0f, 3000);
                setDeckValue(d, PlayerParameter_OutputGainInDb, 1, r.cueGain, 5000);
                setDeckValue(d, PlayerParameter_JogMotorizedScratchOn, 1, 0.0f, 6000);
                r.cueGain = 0.0f;
                r.scratchCounter = kScratchRestart;
            } else {
                setDeckValue(d, PlayerParameter_OutputGainInDb, 1, gain, 0);
            }
        } else if (std::fabs(r.speedA) < 0.7f) {
            // Holds the deck at the platter's counted place, so that it doesn't creep on while the
            // platter stands.
            setDeckValue(d, PlayerParameter_VinylScratchSpeed, 0, 0.0f, 0);
            setDeckValue(d, PlayerParameter_Position, 0, float(r.jogCount * jogFactor), 0);
        }
    }
    r.lastJogCount = r.jogCount;
    const float position = deckValue(d, PlayerParameter_Position);
    const float diff = float(r.jogCount * jogFactor - position);
    // Outside normal play mode, or after a jump too large to be drift, the deck is right and the
    // jog count is set to it.
    if (deckValue(d, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal) || std::fabs(diff) > kPositionJump)
        r.jogCount = clampedInteger(position / jogFactor);
    const float direction = deckValue(d, PlayerParameter_Direction);
    // Moves a hundredth of the way to the wanted scale per tick: with direction 1, a deck 1000
    // behind the platter wants 1.1, which takes the scale from 1.0 to 1.001. The clamp limits the
    // correction to half a percent.
    r.scratchSpeedScale = std::clamp(0.99f * r.scratchSpeedScale + 0.01f * (1.0f + direction * diff * 0.0001f), 0.995f,
                                     1.005f);
    // In this mode jogWheel follows the direct speed, as under a hand, so no drift correction is
    // mixed in.
    if (deckValue(d, PlayerParameter_JogScratchModeOn) == 1.0f) r.scratchSpeedScale = 1.0f;
}

} // namespace Zelvora::UserInput
