// Deck actions of ZvInputHardwareDnHc4500 shared by the control handlers and the unit thread:
// jog touch and scratch end, bend, reverse, cues, sync, brake, library browsing and focus,
// messages.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvLibraryIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPlayerFocusMarks.h"
#include "plugins/framework/ZvPluginClock.h"

#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr uint32_t kBendElement = 1;
// The window is 5e-12 either side of 2.5e-7. isPlatterAuto tests platterAdjust against this range,
// not for equality, so a value that picked up a rounding error still counts.
constexpr double kAutoPlatterLow = 2.49995e-7;
constexpr double kAutoPlatterHigh = 2.50005e-7;
// In the units of ZvPluginClock::now(). A reverse press held longer than this ends on release; a
// shorter one stays on.
constexpr double kReverseLatch = 0.25;
// Scales jog ticks to list steps. With a jogFactor of 100, one tick adds 0.02, so 50 ticks make
// one step.
constexpr float kBrowseScale = 0.0002f;

} // namespace

// While reverseFlipped is set the bend is dropped, not stored, so the caller has to send it again
// once the flag has cleared.
void ZvInputHardwareDnHc4500::setPitchBend(int32_t d, float value)
{
    if (!state_.decks[size_t(d)].reverseFlipped.load())
        writeParameter(uint32_t(d), PlayerParameter_PitchBend, value, 0, 0, kBendElement);
}

// Both limits are inclusive. reportedSpeed and measuredSpeed use the answer to choose how a hand
// on the platter is recognised and whether calibration may run.
bool ZvInputHardwareDnHc4500::isPlatterAuto(int32_t d) const
{
    const double adjust = state_.decks[size_t(d)].platterAdjust;
    return adjust >= kAutoPlatterLow && adjust <= kAutoPlatterHigh;
}

// Turns the scratch switch on or off for a hand on the jog wheel, writing it only when the player
// is not already in the wanted state. Nothing happens while the platter is settling, and the touch
// flag is then left as it was.
void ZvInputHardwareDnHc4500::setJogTouch(int32_t d, bool touched)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (deck.platterSettling.load())
        return;
    // Stored before the checks below, because watchScratchRelease needs to know about the hand
    // even when the switch is left alone.
    deck.jogTouched = touched;
    uint32_t offset = 0;
    // The wheel has another use in these cases: with no track it browses, with an active filter it
    // turns the filter, and a touch with shift held must not start a scratch. A release with shift
    // held still goes through.
    if (!deck.trackLoaded.load()
        || (readParameter(uint32_t(d), PlayerParameter_FilterType, &offset) > 0.0f && deck.filterKnobMode.load())
        || (touched && deck.shiftHeld))
        return;
    const float scratch = readParameter(uint32_t(d), scratchParameterId_, &offset, 0, scratchParameterElement_);
    // Already in the requested state: touched with the switch at 1, or released with it at
    // anything else.
    if (touched == (scratch == 1.0f))
        return;
    if (!touched) {
        // With inertia set, the scratch has to run on after the hand leaves. The switch stays on
        // here, and on models without a motor watchScratchRelease turns it off later.
        uint32_t inertiaOffset = 0;
        if (readParameter(uint32_t(d), PlayerParameter_ScratchInertia, &inertiaOffset) != 0.0f)
            return;
        writeParameter(uint32_t(d), scratchParameterId_, 0.0f, offset, 0, scratchParameterElement_);
        writeParameter(uint32_t(d), PlayerParameter_JogScratchModeOn, 0.0f, 0);
        return;
    }
    // A scratch starts only on a deck that is running, is not stuttering (Studder reads 1 in
    // normal play) and has a pitch other than zero.
    uint32_t unused = 0;
    if (deck.jogBendOnly || readParameter(uint32_t(d), PlayerParameter_Run, &unused) != 1.0f
        || readParameter(uint32_t(d), PlayerParameter_Studder, &unused) != 1.0f
        || readParameter(uint32_t(d), PlayerParameter_Pitch, &unused) == 0.0f)
        return;
    writeParameter(uint32_t(d), scratchParameterId_, 1.0f, offset, 0, scratchParameterElement_);
    // Rebases the tick count on the player, so that jogPosition times jogFactor gives the track
    // position that jogPlay writes back. Position 1005 with a factor of 10 becomes tick 100.
    deck.jogPosition = int32_t(std::trunc(double(readParameter(uint32_t(d), PlayerParameter_Position, &unused)) / deck.jogFactor));
}

// Handles press and release of the reverse button. The alternate press flips the play direction
// for good, while the plain press switches reverse roll. On release the holding time decides:
// pressed at 10.0 and released at 10.1, the roll stays on; released at 10.4, it returns to normal
// play. Motorised models leave the roll on release however short the press was.
void ZvInputHardwareDnHc4500::reverseButton(int32_t d, bool pressed, bool alternate)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    uint32_t offset = 0;
    // A stopped deck or a running pitch fade ignores the button, releases included.
    if (deck.pitchFadeActive.load() != 0 || readParameter(uint32_t(d), PlayerParameter_Run, &offset) == 0.0f)
        return;
    const auto element = uint32_t(d);
    if (pressed && (alternate || (deck.shiftHeld && state_.model == int32_t(DenonModel::hc4500)))) {
        if (readParameter(element, PlayerParameter_PlayMode, &offset) == playModeValue(ZvPlayMode::ReverseRoll)) {
            writeParameter(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
        } else {
            // Set before the direction is written. From here setPitchBend writes nothing, and
            // platterTicks clears the flag once the platter runs at the new direction and speed.
            deck.reverseFlipped = true;
            const float direction = readParameter(element, PlayerParameter_Direction, &offset);
            writeParameter(element, PlayerParameter_Direction, -direction, offset);
        }
    } else if (pressed) {
        // A deck already playing backwards is first brought forward; reverse roll needs another
        // press.
        if (readParameter(element, PlayerParameter_Direction, &offset) == -1.0f) {
            writeParameter(element, PlayerParameter_Direction, 1.0f, offset);
        } else {
            deck.pressTime = ZvPluginClock::now();
            const float mode = readParameter(element, PlayerParameter_PlayMode, &offset);
            writeParameter(element, PlayerParameter_PlayMode, mode != playModeValue(ZvPlayMode::ReverseRoll) ? playModeValue(ZvPlayMode::ReverseRoll) : playModeValue(ZvPlayMode::Normal), offset);
        }
    } else if (ZvPluginClock::now() - deck.pressTime.load() > kReverseLatch || state_.isMotorised()) {
        if (readParameter(element, PlayerParameter_PlayMode, &offset) == playModeValue(ZvPlayMode::ReverseRoll))
            writeParameter(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    }
}

bool ZvInputHardwareDnHc4500::isAtCue(int32_t d) const
{
    uint32_t offset = 0;
    return readParameter(uint32_t(d), PlayerParameter_Cue, &offset) == 1.0f;
}

// Steps past either end are ignored and do not wrap. With 4 cues and cue 3 active, a delta of 1
// gives 4, which is not below the count, so nothing is written.
void ZvInputHardwareDnHc4500::stepActiveCue(int32_t d, int32_t delta)
{
    uint32_t offset = 0;
    uint32_t countOffset = 0;
    const auto cue = int32_t(readParameter(uint32_t(d), PlayerParameter_ActiveCue, &offset)) + delta;
    if (cue >= 0 && float(cue) < readParameter(uint32_t(d), PlayerParameter_CueCount, &countOffset))
        writeParameter(uint32_t(d), PlayerParameter_ActiveCueAndLoopMode, float(cue), offset);
}

void ZvInputHardwareDnHc4500::browseLibrary(int32_t d, int32_t ticks, bool page)
{
    const DenonDeckState& deck = state_.decks[size_t(d)];
    // A non-zero hold-off start means the platter is still in its hold-off time, and its movement
    // must not scroll the list.
    if (deck.platterHoldOffStart.load() != 0.0)
        return;
    // Fractions of a step are kept between calls, so slow turning still adds up and turning back
    // cancels it. The accumulator belongs to the unit, not to a deck, so decks browsing in turn
    // share the remainder.
    float accumulator = browseAccumulator_.load() + float(deck.jogFactor) * float(ticks) * kBrowseScale;
    if (std::fabs(accumulator) >= 1.0f) {
        writeParameter(kLibraryElement, page ? LibraryParameter_TrackPageStep : LibraryParameter_TrackStep,
                       std::trunc(accumulator), 0);
        while (accumulator > 1.0f)
            accumulator -= 1.0f;
        while (accumulator < -1.0f)
            accumulator += 1.0f;
    }
    browseAccumulator_ = accumulator;
}

// Locks the deck to the master tempo. The first deck to sync sets that tempo from its own BPM;
// when a deck is already synced, the master stays as it is and this deck follows it.
void ZvInputHardwareDnHc4500::syncToMaster(int32_t d)
{
    uint32_t offset = 0;
    const float bpm = readParameter(uint32_t(d), PlayerParameter_Bpm, &offset);
    // A BPM of zero would otherwise become the master tempo.
    if (bpm == 0.0f)
        return;
    bool anySynced = false;
    // Looks at decks 0 to 2, this one included, so pressing sync again on a synced deck does not
    // rewrite the master BPM.
    for (uint32_t deck = 0; deck < 3; ++deck) {
        uint32_t unused = 0;
        anySynced = anySynced || readParameter(deck, PlayerParameter_SyncToMaster, &unused) == 1.0f;
    }
    if (!anySynced)
        writeParameter(kMasterElement, MasterParameter_Bpm, bpm, 0);
    // The value read is not used; the read fetches the offset that the following write needs. The
    // same pattern is used for SyncToMaster below.
    uint32_t quantizeOffset = 0;
    readParameter(uint32_t(d), PlayerParameter_QuantizeDisabled, &quantizeOffset);
    // Quantising is switched on before the sync. pitchFader depends on the pair: with both on, the
    // fader moves the beat grid phase and not the speed.
    writeParameter(uint32_t(d), PlayerParameter_QuantizeDisabled, 0.0f, quantizeOffset);
    uint32_t syncOffset = 0;
    readParameter(uint32_t(d), PlayerParameter_SyncToMaster, &syncOffset);
    writeParameter(uint32_t(d), PlayerParameter_SyncToMaster, 1.0f, syncOffset);
}

// An empty slot punches in a new cue, a filled slot with alt held is pointed at the active cue,
// and otherwise the deck jumps to the stored cue and plays. Reverse roll is ended first in each
// case, so that the action happens in normal play.
void ZvInputHardwareDnHc4500::memoryCueButton(int32_t d, int32_t slot, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto element = uint32_t(d);
    uint32_t offset = 0;
    if (readParameter(element, PlayerParameter_PlayMode, &offset) == playModeValue(ZvPlayMode::ReverseRoll))
        writeParameter(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), 0);
    if (!deck.hotCuePresent[size_t(slot)]) {
        readParameter(element, PlayerParameter_PunchInCue, &offset);
        // PunchInCue counts from 1 while slots count from 0, so slot 0 writes 1.
        writeParameter(element, PlayerParameter_PunchInCue, float(slot + 1), offset);
        return;
    }
    if (deck.altHeld) {
        // Records that alt served as a modifier during this hold.
        deck.altUsed = true;
        deck.memoryCue[size_t(slot)] = int32_t(readParameter(element, PlayerParameter_ActiveCue, &offset));
        return;
    }
    // A fade still under way would go on changing the pitch after the jump, so a press stops it
    // first.
    if (deck.pitchFadeActive.load() != 0 && pressed) {
        writeParameter(element, PlayerParameter_PitchFadeStep, 0.0f, 0);
        deck.pitchFadeActive = 0;
    }
    if (readParameter(element, PlayerParameter_Run, &offset) == 0.0f) {
        // A stopped deck is started. A running deck that is scratching has the scratch ended and
        // its base pitch put back to 1, so it leaves the cue at normal speed.
        writeParameter(element, PlayerParameter_Run, 1.0f, offset);
    } else if (readParameter(element, scratchParameterId_, &offset, 0, scratchParameterElement_) == 1.0f) {
        writeParameter(element, scratchParameterId_, 0.0f, offset, 0, scratchParameterElement_);
        writeParameter(element, PlayerParameter_BasePitch, 1.0f, offset);
    }
    readParameter(element, PlayerParameter_ActiveCueAndPosition, &offset);
    writeParameter(element, PlayerParameter_ActiveCueAndPosition, float(deck.memoryCue[size_t(slot)]), offset);
}

// Polls the decks for two separate jobs. Motorised models wait here for the platter to settle,
// which makes setJogTouch work again; the others have a scratch with inertia ended once the
// released wheel has come back to playing speed.
void ZvInputHardwareDnHc4500::watchScratchRelease()
{
    for (int32_t d = 0; d < kDecksWithSettings; ++d) {
        DenonDeckState& deck = state_.decks[size_t(d)];
        if (!deck.trackLoaded.load())
            continue;
        uint32_t offset = 0;
        const auto element = uint32_t(d);
        if (state_.isMotorised()) {
            if (!deck.platterSettling.load())
                continue;
            // Looks at how much the gap between jog and platter ticks changed since the last pass,
            // not at the gap itself, so a constant offset counts as settled.
            const int32_t diff = deck.jogPosition.load() - deck.platterPosition.load();
            const int32_t e = std::abs(deck.lastPlatterDelta - diff);
            // Settling takes 100 quiet passes. On the HS5500 a change of 5 counts, 8 leaves the
            // count as it is and 11 starts it again, so a small wobble does not lose the progress.
            if (e < (state_.model == int32_t(DenonModel::hs5500) ? 6 : 3)) {
                if (++deck.settleCount >= 100) {
                    deck.platterSettling = false;
                    deck.settleCount = 0;
                }
            } else if (e > 10) {
                deck.settleCount = 0;
            }
            deck.lastPlatterDelta = diff;
            continue;
        }
        // With a hand on the wheel the scratch goes on; only a released one is brought to an end.
        if (readParameter(element, scratchParameterId_, &offset, 0, scratchParameterElement_) != 1.0f || deck.jogTouched.load())
            continue;
        const int32_t direction = deck.scratchDirection.load();
        bool end = false;
        bool resetPitch = false;
        // Without time stretch, or with key scratch disabled, the scratch speed is read from
        // BasePitch; otherwise it is read from BaseTempo.
        if (readParameter(element, PlayerParameter_TimeStretchEnabled, &offset) != 1.0f
            || readParameter(element, PlayerParameter_KeyScratchDisabled, &offset) == 1.0f) {
            // Turns the wheel direction into one relative to playback: a backward turn on a deck
            // playing in reverse is -1 times -1, so it counts as forward.
            const float t = float(direction) * readParameter(element, PlayerParameter_Direction, &offset);
            const float base = readParameter(element, PlayerParameter_BasePitch, &offset);
            // A backward spin ends when it has slowed to about standstill, a forward one when it
            // has dropped to about normal speed. At -0.5 or 1.5 the scratch goes on; at -0.005 or
            // 1.005 it ends.
            end = (t < 0.0f && base > -0.01f) || (t > 0.0f && base < 1.01f);
            resetPitch = end && t > 0.0f;
        } else {
            const float base = readParameter(element, PlayerParameter_BaseTempo, &offset);
            end = (direction < 0 && base > -0.01f) || (direction > 0 && base < 1.01f);
        }
        if (end)
            writeParameter(element, scratchParameterId_, 0.0f, 0, 0, scratchParameterElement_);
        if (resetPitch)
            writeParameter(element, PlayerParameter_BasePitch, 1.0f, 0);
    }
}

void ZvInputHardwareDnHc4500::setLibraryFocus(int32_t element, int32_t bit)
{
    if (state_.model == int32_t(DenonModel::hc4500))
        return;
    // One bit per deck this unit serves. The HS5500 covers two neighbouring decks, so a startDeck_
    // of 2 gives 4 + 8 = 12. The HC4500 returns above and moves no focus.
    uint32_t mask = 1u << startDeck_;
    if (state_.model == int32_t(DenonModel::hs5500))
        mask |= 1u << (startDeck_ + 1);
    ZvMovePlayerFocus(state_.controller(kLibraryElement), mask, uint32_t(element), uint32_t(bit));
}

// Forgets what was last shown. hotCuePresent is more than a display flag: until it is set again,
// memoryCueButton takes each slot as empty and punches in a new cue.
void ZvInputHardwareDnHc4500::clearIndicatorCache(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    for (auto& present : deck.hotCuePresent)
        present = false;
    deck.bpmNearShown = false;
    deck.bpmFarShown = false;
    deck.markerMode = false;
    deck.levelLed = false;
    deck.led7Lit = false;
    deck.led8Lit = false;
    deck.led39Lit = false;
}

void ZvInputHardwareDnHc4500::showMessage(int32_t d, const char16_t* line1, const char16_t* line2)
{
    // The order deck, first line, second line is what showMessagePosted reads back by index;
    // change both together.
    ZvObjectPtr<ZvMutableArray> arguments = ZvMutableArray::arrayWithCapacity(3);
    arguments->addObject(ZvNumber::numberWithInt(d).get());
    arguments->addObject(ZvString::stringWithWideChars(line1).get());
    arguments->addObject(ZvString::stringWithWideChars(line2).get());
    post(&showMessagePosted, arguments);
}

int32_t ZvInputHardwareDnHc4500::showMessagePosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!array || array->count() < 3)
        return 0;
    const int32_t d = static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue();
    // Checked against kDeckRecords, not the smaller group of decks with settings, because the
    // index goes straight into the decks array.
    if (d < 0 || d >= kDeckRecords)
        return 0;
    DenonDeckState& deck = unit->state_.decks[size_t(d)];
    deck.overlayLine1 = ZvObjectPtr<ZvString>(static_cast<ZvString*>(array->objectAtIndex(1)));
    deck.overlayLine2 = ZvObjectPtr<ZvString>(static_cast<ZvString*>(array->objectAtIndex(2)));
    // A newer message replaces both lines and gets the full number of ticks, whatever was left of
    // the previous one.
    deck.overlayTicks = kOverlayTicks;
    return 0;
}

void ZvInputHardwareDnHc4500::brakeButton(int32_t d, bool pressed)
{
    postNumbers(&brakeButtonPosted, {d, pressed ? 1 : 0});
}

// A press opens the pitch fade page; the brake itself waits for the release, and happens only if
// releasePage returns true. A stopped deck is then started with a drag, and a running one is
// braked.
int32_t ZvInputHardwareDnHc4500::brakeButtonPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!array || array->count() < 2)
        return 0;
    const int32_t d = static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue();
    const bool pressed = static_cast<ZvNumber*>(array->objectAtIndex(1))->intValue() != 0;
    if (d < 0 || d >= kDecksWithSettings)
        return 0;
    DenonDeckState& deck = unit->state_.decks[size_t(d)];
    if (pressed) {
        unit->requestPage(d, kPitchFadePage);
        return 0;
    }
    if (!unit->releasePage(d, kPitchFadePage, kPitchFadePage))
        return 0;
    const auto element = uint32_t(d);
    uint32_t offset = 0;
    if (unit->readParameter(element, PlayerParameter_Studder, &offset) != 1.0f)
        return 0;
    // On the S3700 a touch still in force is ended first, so that the scratch switch does not hold
    // the deck while its speed fades.
    if (unit->state_.model == int32_t(DenonModel::s3700) && deck.platterHeld.load())
        unit->setJogTouch(d, false);
    if (unit->readParameter(element, PlayerParameter_Run, &offset) == 0.0f) {
        unit->writeParameter(element, PlayerParameter_StartDrag, 1.0f, 0);
        return 0;
    }
    if (unit->readParameter(element, PlayerParameter_PlayMode, &offset) == playModeValue(ZvPlayMode::ReverseRoll))
        unit->writeParameter(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), 0);
    // A negative step means the deck is already slowing down, so a second use of the button pulls
    // it up again; a step of zero or above starts a brake.
    const float step = unit->readParameter(element, PlayerParameter_PitchFadeStep, &offset);
    unit->writeParameter(element, step < 0.0f ? PlayerParameter_StartDrag : PlayerParameter_StartBrake, 1.0f, 0);
    return 0;
}

int32_t ZvInputHardwareDnHc4500::platterMotorPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    // Expects three numbers in the order integer, on/off, float; a shorter array is ignored.
    if (!array || array->count() < 3)
        return 0;
    unit->output_.setPlatterMotor(static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue(),
                                  static_cast<ZvNumber*>(array->objectAtIndex(1))->intValue() != 0,
                                  static_cast<ZvNumber*>(array->objectAtIndex(2))->floatValue());
    return 0;
}

void ZvInputHardwareDnHc4500::restoreLines(int32_t d)
{
    post(&restoreLinesPosted, ZvArray::arrayWithObject(ZvNumber::numberWithInt(d).get()));
}

} // namespace Zelvora::Denon
