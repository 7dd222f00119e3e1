// Continuous controls of ZvInputHardwareDnHc4500 (the input callback thread): the platter
// interval reports, the jog wheel, the crossfader, the two rotaries, the HS5500's platter ticks
// and the 14-bit pitch fader with its takeover.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvLoopLength.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvFaderVolume.h"
#include "plugins/framework/ZvPlatterTouch.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr uint8_t kPitchBend = 0xE0;

// Numbers carried in data1. Each interval takes three neighbouring controls, 26 to 28 and 29 to
// 31, high part first; platterReport relies on that spacing for its modulo.
enum Control : uint8_t
{
    kReportHigh = 26,
    kReportLow = 28,
    kSmoothHigh = 29,
    kSmoothLow = 31,
    kJogWheel = 81,
    kCrossfader = 83,
    kRotary = 84,
    kCueRotary = 85,
    kPlatterTicks = 86,
};

// Rest value of the relative controls: 65 is one tick forward, 62 is two ticks back.
constexpr int32_t kCentre = 64;
constexpr uint8_t kCounterClockwise = 127;
constexpr uint32_t kBendElement = 1;
constexpr int32_t kPlatterLed = 32;
constexpr int32_t kLevelLed = 59;

// Platter speeds: calibration and touch windows, smoothing weights.
constexpr float kSpeedSmoothing = 0.95f;
constexpr float kTouchWindow = 0.02f;
constexpr float kPitchWindow = 0.01f;
constexpr float kSpeedAgreement = 0.015f;
constexpr float kScratchDeadband = 0.01f;
constexpr double kCalibrationTime = 1.5;
constexpr float kCalibrationSpeed = 0.5f;

// Jog wheel.
constexpr float kFilterStep = 0.0018f;
constexpr float kWetStep = 0.01f;
constexpr float kStutterStep = 50.0f;
constexpr float kJogBendDecay = 0.99f;
constexpr float kJogBendScale = 0.00005f;

// Crossfader: centre dead zone and top snap.
constexpr float kCrossfadeCentre = 0.01f;
constexpr float kCrossfadeTop = 0.98f;

// Rotaries.
constexpr float kKeyStep = 0.3f;
constexpr float kKeyStepShifted = 0.6f;
constexpr float kKeyZero = 0.01f;
constexpr float kLoopNudge = 44.0f;
constexpr float kLoopNudgeCoarse = 441.0f;
constexpr float kLoopBeatMove = 0.5f;
constexpr float kBpmStep = 0.1f;
constexpr float kHighestBpm = 240.0f;
constexpr float kMixerPitchStep = 0.0005f;
constexpr float kFinePitchStep = 0.00005f;
constexpr int32_t kFilterIndexStep = 2;
constexpr int32_t kHighestFilterIndex = 120;
constexpr int32_t kWetPercentStep = 5;

// HS5500 platter ticks.
constexpr float kTickSmoothing = 0.985f;
constexpr float kReverseMatch = 0.005f;
constexpr int32_t kReverseMatchTicks = 10;
constexpr int32_t kEqualSpeedTicks = 5;

// Pitch fader.
constexpr int32_t kFaderTop = 16383;
// With this half range, fader value 8192 gives (16383 - 8192) / 8191 - 1, exactly 0, so the middle
// of the fader is the true zero.
constexpr double kFaderHalf = 8191.0;
constexpr double kFaderScale = 1000.0;
constexpr double kFaderRange = 51.0;
constexpr float kFullRangePercent = 100.0f;
constexpr float kGridPhaseLimit = 10.0f;

bool playing(float run) { return run == 1.0f; }

} // namespace

float ZvInputHardwareDnHc4500::scratchSwitch(int32_t d) const
{
    // The element is shared by the whole unit and changes to 1 in reportedSpeed, so the switch has
    // to be read and written through the member, not a fixed number.
    uint32_t offset = 0;
    return readParameter(uint32_t(d), scratchParameterId_, &offset, 0, scratchParameterElement_);
}

// Sends each message to its handler on the status and data1. The fader, the cue rotary and the
// platter ticks are ignored for the prelisten deck, while its jog wheel and main rotary still
// browse the library.
void ZvInputHardwareDnHc4500::controlMessage(int32_t p, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (status == kPitchBend) {
        // data2 holds the upper seven bits and data1 the lower seven: 64 and 0 give 8192.
        if (p != kPrelistenDeck)
            pitchFader(p, int32_t(data2) * 128 + int32_t(data1));
        return;
    }
    // Only the two rotaries use this. 127 is one step back, and any other value counts as one step
    // forward.
    const int32_t direction = data2 == kCounterClockwise ? -1 : 1;
    switch (data1) {
    case kReportHigh:
    case kReportHigh + 1:
    case kReportLow:
    case kSmoothHigh:
    case kSmoothHigh + 1:
    case kSmoothLow:
        platterReport(p, data1, data2);
        return;
    case kJogWheel:
        jogWheel(p, int32_t(data2) - kCentre);
        return;
    case kCrossfader:
        crossfader(data2);
        return;
    case kRotary:
        rotary(p, direction, data2);
        return;
    case kCueRotary:
        if (p != kPrelistenDeck)
            cueRotary(p, direction);
        return;
    case kPlatterTicks:
        // Once interval reports have set platterHeld, they give the platter speed and the ticks
        // are ignored.
        if (p != kPrelistenDeck && !state_.decks[size_t(p)].platterHeld.load())
            platterTicks(p, int32_t(data2) - kCentre);
        return;
    default:
        return;
    }
}

// ---- Platter interval reports

void ZvInputHardwareDnHc4500::platterReport(int32_t p, uint8_t control, uint8_t value)
{
    // Builds one interval out of three messages. The high part assigns and so discards any
    // unfinished value, the middle part adds, and the low part completes the number and passes it
    // on. Values 1, 2 and 3 give 16384 + 256 + 3 = 16643. The parts have to arrive in that order.
    DenonDeckState& deck = state_.decks[size_t(p)];
    auto& interval = control <= kReportLow ? deck.reportInterval : deck.smoothInterval;
    switch ((control - kReportHigh) % 3) {
    case 0:
        interval = int32_t(value) * 16384;
        return;
    case 1:
        interval += int32_t(value) * 128;
        return;
    default:
        interval += int32_t(value);
        break;
    }
    if (control == kReportLow)
        reportedSpeed(p, interval.load());
    else
        measuredSpeed(p, interval.load());
}

namespace {

// The platter's speed over the track's from one report interval, in single precision.
float platterRatio(const DenonDeckState& deck, int32_t interval)
{
    // A zero interval stands for a platter at rest and must not reach the division. Otherwise the
    // ratio falls as the interval grows: twice the interval is half the speed.
    if (interval == 0)
        return 0.0f;
    return float(deck.jogStep) / (float(interval) * float(deck.platterAdjust)) * float(deck.motorCompensation.load());
}

} // namespace

// Takes the direct speed report. It stores the speed for jogPlay and measuredSpeed, marks the
// platter as held and may start the calibration clock that measuredSpeed later reads.
void ZvInputHardwareDnHc4500::reportedSpeed(int32_t p, int32_t interval)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    deck.platterHeld = true;
    // Moves the scratch switch to element 1 for the unit, which also changes what setJogTouch and
    // scratchSwitch address.
    scratchParameterElement_ = 1;
    // While the platter settles, the raw report is too unsteady, so the smoothed speed stands in
    // for it.
    const float speed = deck.platterSettling.load() ? deck.smoothedSpeed.load() : platterRatio(deck, interval);
    deck.platterSpeed = speed;
    uint32_t offset = 0;
    if (!isPlatterAuto(p) || deck.calibrationStart.load() != 0.0
        || !playing(readParameter(uint32_t(p), PlayerParameter_Run, &offset)) || scratchSwitch(p) != 1.0f)
        return;
    // During a scratch, a platter back within 0.01 of the deck's pitch may have been let go. The
    // time is noted here, and measuredSpeed releases the scratch if the match lasts.
    if (std::fabs(deck.smoothedSpeed.load() - readParameter(uint32_t(p), PlayerParameter_Pitch, &offset)) < kPitchWindow)
        deck.calibrationStart = ZvPluginClock::now();
}

// Takes the second interval report, updates the smoothed speed and compares it with the direct
// report and the pitch. From that it decides whether a hand has taken the platter, which starts a
// scratch, or has left it, which ends one. Decks that are stopped, in bend-only mode or in filter
// mode are passed over.
void ZvInputHardwareDnHc4500::measuredSpeed(int32_t p, int32_t interval)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    const auto e = uint32_t(p);
    uint32_t offset = 0;
    if (!playing(readParameter(e, PlayerParameter_Run, &offset)) || deck.jogBendOnly || deck.filterKnobMode.load())
        return;
    const bool settling = deck.platterHoldOffStart.load() != 0.0;
    // While the motor is starting within the hold-off time, its changing speed would look like a
    // touch.
    if (settling && motorStartPending_.load())
        return;
    motorStartPending_ = false;
    const float measured = platterRatio(deck, interval);
    // A stopped platter sets the smoothed speed to zero at once; without this it would fade out
    // over many reports.
    if (interval == 0)
        deck.smoothedSpeed = 0.0f;
    deck.smoothedSpeed = deck.smoothedSpeed.load() * kSpeedSmoothing + measured * (1.0f - kSpeedSmoothing);
    const float scratch = scratchSwitch(p);
    const float pitch = readParameter(e, PlayerParameter_Pitch, &offset);
    const float reported = deck.platterSpeed.load();
    const bool automatic = isPlatterAuto(p);
    // The two reports differ by more than 0.02, so the platter is still being moved and the
    // release time has to start again.
    if (scratch == 1.0f && std::fabs(measured - reported) > kTouchWindow) {
        deck.calibrationStart = 0.0;
    } else if (scratch == 0.0f && interval != 0 && !deck.platterSettling.load()) {
        // Three signs of a touch: in automatic mode the two reports disagree by more than 0.02, as
        // with 1.00 against 0.95; outside it, the measured speed is within 0.01 of the pitch; or
        // the deck has no start window and no start is pending.
        const bool touched = (automatic && !settling && std::fabs(measured - reported) > kTouchWindow)
                             || (!automatic && std::fabs(measured - pitch) < kPitchWindow)
                             || (deck.noStartWindow && !deck.startPending.load());
        if (touched) {
            deck.startPending = false;
            // A fade, a bend, a search or a stutter changes the speed by itself, so none of them
            // may be taken for a hand.
            if (readParameter(e, PlayerParameter_PitchFadeStep, &offset) == 0.0f && deck.bendOffset.load() == 0.0f
                && !deck.searchHeld && readParameter(e, PlayerParameter_Studder, &offset) == 1.0f) {
                // Sets the tick count from the track position before the scratch begins, so the
                // first position written from it does not jump.
                deck.jogPosition = int32_t(double(readParameter(e, PlayerParameter_Position, &offset)) / deck.jogFactor);
                deck.vinylSpeedScale = 1.0;
                setJogTouch(p, true);
                postNumbers(&postedModelLed, {deck.midiChannel, kPlatterLed, kSegmentOn});
            }
        }
    }
    // The release needs the platter above half speed and within 0.01 of the pitch for more than
    // 1.5 on the plugin clock. A clock started at 20.0 can end the scratch after 21.5, provided no
    // disagreement has cleared it meanwhile.
    const double started = deck.calibrationStart.load();
    if (automatic && reported > kCalibrationSpeed && scratch == 1.0f && started != 0.0
        && std::fabs(measured - pitch) < kPitchWindow && ZvPluginClock::now() - started > kCalibrationTime) {
        // Cleared first, so the next report does not release again; a new scratch has to start its
        // own clock.
        deck.calibrationStart = 0.0;
        setJogTouch(p, false);
        writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
        postNumbers(&postedModelLed, {deck.midiChannel, kPlatterLed, kSegmentOff});
    }
}

// ---- Jog wheel

void ZvInputHardwareDnHc4500::jogWheel(int32_t p, int32_t k)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    // The counters and the direction are updated whatever the ticks are used for below, because
    // watchScratchRelease and jogPlay read them later. Zero ticks count as forward.
    deck.jogTickTotal += k;
    deck.jogPosition += k;
    deck.scratchDirection = k >= 0 ? 1 : -1;
    if (p == kPrelistenDeck) {
        browseLibrary(p, k, deck.shiftHeld);
        return;
    }
    // Holding the library button turns the wheel into a list scroller on models without a motor,
    // unless shift is held or a scratch is on. libraryUsed records that the hold served for
    // browsing.
    if (deck.libraryHeld && !state_.isMotorised() && !deck.shiftHeld && scratchSwitch(p) == 0.0f) {
        deck.libraryUsed = true;
        browseLibrary(p, k, deck.shiftHeld);
        return;
    }
    uint32_t offset = 0;
    // In filter mode the wheel works the filter only when one is selected; with type 0 it goes on
    // to browsing or playing.
    if (deck.filterKnobMode.load()) {
        deck.smoothedSpeed = 0.0f;
        const float filterType = readParameter(uint32_t(p), PlayerParameter_FilterType, &offset);
        if (filterType > 0.0f) {
            jogFilter(p, k, filterType);
            return;
        }
    }
    if (!deck.trackLoaded.load()) {
        browseLibrary(p, k, deck.shiftHeld);
        return;
    }
    jogPlay(p, k);
}

// Turns wheel movement into single filter steps: frequency normally, wet level with shift. The two
// have separate accumulators, so changing shift does not carry a half-made step across.
void ZvInputHardwareDnHc4500::jogFilter(int32_t p, int32_t k, float filterType)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    // The selected filter type is also the element number, so each type keeps its own frequency
    // and level.
    const auto element = uint32_t(std::trunc(filterType));
    auto& accumulator = deck.shiftHeld ? deck.amountAccumulator : deck.frequencyAccumulator;
    // With a jogFactor of 100 one tick adds 0.18, so five ticks give 0.9 and the sixth makes a
    // step.
    const float total = accumulator.load() + float(deck.jogFactor) * float(k) * kFilterStep;
    accumulator = total;
    if (std::fabs(total) < 1.0f)
        return;
    const float sign = total > 0.0f ? 1.0f : -1.0f;
    // Goes back to zero and keeps no remainder: a jump of 20 ticks, a total of 3.6, still makes
    // one step.
    accumulator = 0.0f;
    uint32_t offset = 0;
    if (!deck.shiftHeld) {
        const float index = readParameter(uint32_t(p), PlayerParameter_FilterFreqIdx, &offset, 0, element) + sign;
        // Both limits are excluded, so the wheel stops at index 1 and 119. A step beyond is
        // dropped, not clamped.
        if (index > 0.0f && index < float(kHighestFilterIndex))
            writeParameter(uint32_t(p), PlayerParameter_FilterFreqIdx, index, offset, 0, element);
    } else {
        const float wet = readParameter(uint32_t(p), PlayerParameter_FilterWetLevel, &offset, 0, element) + sign * kWetStep;
        if (wet > 0.0f && wet < 1.0f)
            writeParameter(uint32_t(p), PlayerParameter_FilterWetLevel, wet, offset, 0, element);
    }
}

// Decides what the wheel does on a loaded deck. In order: step a stutter, bend the speed, follow
// the held platter as a scratch, add ticks to the position, or browse if the deck is stopped. The
// order matters, because the earlier steps can start the deck and so change what the later ones
// read.
void ZvInputHardwareDnHc4500::jogPlay(int32_t p, int32_t k)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    const auto e = uint32_t(p);
    uint32_t offset = 0;
    const bool settling = deck.platterHoldOffStart.load() != 0.0;
    const bool motorRunning = state_.isMotorised() && !deck.motorStopped.load();
    if (deck.stutterActive.load()) {
        deck.smoothedSpeed = 0.0f;
        if (readParameter(e, PlayerParameter_PlayMode, &offset) != playModeValue(ZvPlayMode::Normal))
            writeParameter(e, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    }
    // Shift at the cue point starts the deck in stutter, so this same message already moves it
    // through StudderStep below.
    if (deck.shiftHeld && isAtCue(p)) {
        writeParameter(e, PlayerParameter_Studder, 0.0f, 0);
        writeParameter(e, PlayerParameter_Run, 1.0f, 0);
    }
    if (readParameter(e, PlayerParameter_Run, &offset) == 0.0f) {
        deck.smoothedSpeed = 0.0f;
        uint32_t autoOffset = 0;
        // With auto play on, a motor turning the platter or the pitch moved, wheel ticks must not
        // start a stopped deck.
        if (readParameter(kLibraryElement, LibraryParameter_AutoPlay, &autoOffset) == 1.0f || motorRunning
            || deck.pitchMoved.load())
            return;
        // Away from the cue, turning the wheel of a stopped deck starts a stutter. At the cue the
        // deck stays stopped and the code falls through to browsing or scratching.
        if (!isAtCue(p)) {
            if (settling)
                return;
            writeParameter(e, PlayerParameter_Studder, 0.0f, 0);
            writeParameter(e, PlayerParameter_Run, 1.0f, offset);
        }
    }

    if (readParameter(e, PlayerParameter_Studder, &offset) != 1.0f) {
        // Three ticks make a step of 150.
        writeParameter(e, PlayerParameter_StudderStep, float(k) * kStutterStep, 0);
        return;
    }
    const bool stopped = readParameter(e, PlayerParameter_Run, &offset) == 0.0f;
    if (deck.jogBendOnly) {
        deck.smoothedSpeed = 0.0f;
        if (stopped) {
            browseLibrary(p, k, deck.shiftHeld);
            return;
        }
        if (settling)
            return;
        // Each message keeps 99 percent of the earlier bend and adds its own share, so steady
        // turning levels off and does not grow without end.
        const float amount = deck.jogBendAmount.load() * kJogBendDecay + deck.jogBendStrength * float(k) * kJogBendScale;
        deck.jogBendAmount = amount;
        // Rounded down to thousandths around 1: an amount of 0.0126 gives 1.012, and -0.0126 gives
        // 0.987.
        const float bend = float(std::floor((double(amount) + 1.0) * kFaderScale) / kFaderScale);
        deck.jogBendTime = ZvPluginClock::now();
        const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
        // Element 1 keeps the wheel's bend in the same place setPitchBend uses. With time stretch
        // on, the tempo is bent and the key stays.
        writeParameter(e, stretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend, bend, 0, 0, kBendElement);
        return;
    }
    const float scratch = scratchSwitch(p);
    const uint32_t element = scratchParameterElement_;
    if (scratch == 1.0f && deck.platterHeld.load()) {
        uint32_t speedOffset = 0;
        const float vinyl = readParameter(e, PlayerParameter_VinylScratchSpeed, &speedOffset, 0, element);
        const float direction = readParameter(e, PlayerParameter_Direction, &offset, 0, element);
        // Turns the wheel direction into the track's direction when the deck plays in reverse.
        deck.scratchDirection = deck.scratchDirection.load() * int32_t(std::trunc(direction));
        const float smoothed = deck.smoothedSpeed.load();
        const float reported = deck.platterSpeed.load();
        // Uses the smoothed speed while it is within 0.015 of the report, for a steady sound, and
        // the raw report when they differ, so that a quick hand movement is not delayed by the
        // smoothing.
        const float speed = direction * (std::fabs(smoothed - reported) < kSpeedAgreement ? smoothed : reported);
        // The scratch has changed direction, for example from -0.3 to 0.2. The counted position is
        // written here to remove drift between hand and track; speeds within 0.01 of zero do not
        // count as a change.
        if ((vinyl < -kScratchDeadband && speed > kScratchDeadband) || (vinyl > kScratchDeadband && speed < -kScratchDeadband))
            writeParameter(e, PlayerParameter_Position, float(double(deck.jogPosition.load()) * deck.jogFactor), 0);
        writeParameter(e, PlayerParameter_VinylScratchSpeed, float(deck.vinylSpeedScale.load()) * speed, speedOffset, 0,
                       element);
        return;
    }
    if (state_.model == int32_t(DenonModel::hs5500) && readParameter(e, PlayerParameter_IsScratchOn, &offset) == 1.0f) {
        writeParameter(e, PlayerParameter_AddToScratchPos, float(double(k) * deck.jogFactor), 0);
        return;
    }
    if (!stopped && !deck.platterHeld.load()) {
        // Without interval reports, the ticks themselves move the track by their length, corrected
        // for the motor.
        writeParameter(e, PlayerParameter_AddToScratchPos,
                       float(double(k) * deck.jogFactor * deck.motorCompensation.load()), 0);
        return;
    }
    if (scratch == 0.0f && stopped && !motorRunning)
        browseLibrary(p, k, deck.shiftHeld);
}

// ---- Crossfader and rotaries

void ZvInputHardwareDnHc4500::crossfader(uint8_t value)
{
    // Maps 0 to 127 onto -1 to 1. Neither 63 nor 64 is exactly the middle, as both are about 0.008
    // off, so the dead zone makes both zero. 126 gives 0.984 and snaps to 1. The sign is turned on
    // writing: 127 gives -100.
    float x = float(value) / 127.0f * 2.0f - 1.0f;
    if (std::fabs(x) < kCrossfadeCentre)
        x = 0.0f;
    else if (x > kCrossfadeTop)
        x = 1.0f;
    writeParameter(kMixerElement, MixerParameter_Crossfade, x * -100.0f, 0);
}

// Gives the knob its meaning by mode, and the first match wins: library for the prelisten deck,
// open menu page, key, loop, master BPM, speed in mixer mode, and last library or cue. A new mode
// has to go in at the right rank, as it hides those below.
void ZvInputHardwareDnHc4500::rotary(int32_t p, int32_t d, uint8_t value)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    if (p == kPrelistenDeck) {
        libraryStep(p, d);
        return;
    }
    const auto e = uint32_t(p);
    uint32_t offset = 0;
    if (deck.menuPage.load() != 0) {
        // On the filter page, shift keeps cue stepping within reach as long as the filter is not
        // being adjusted.
        if (deck.menuPage.load() == kFilterPage && !deck.filterAdjust.load() && deck.shiftHeld)
            stepActiveCue(p, d);
        else
            postNumbers(&menuRotaryPosted, {p, int32_t(value)});
        return;
    }
    if (deck.keyMode.load()) {
        float transpose = readParameter(e, PlayerParameter_Transpose, &offset)
                          + float(d) * (deck.shiftHeld ? kKeyStepShifted : kKeyStep);
        // Adding and taking away 0.3 leaves a tiny rest in float; it is set to zero so that the
        // original key is met exactly.
        if (std::fabs(transpose) < kKeyZero)
            transpose = 0.0f;
        deck.keyAdjusted = true;
        writeParameter(e, PlayerParameter_Transpose, transpose, offset);
        return;
    }
    const float mode = readParameter(e, PlayerParameter_PlayMode, &offset);
    const bool running = playing(readParameter(e, PlayerParameter_Run, &offset));
    if ((mode == playModeValue(ZvPlayMode::Loop) || mode == playModeValue(ZvPlayMode::PlayToPoint)) && running && readParameter(e, PlayerParameter_Studder, &offset) == 1.0f) {
        loopRotary(p, d);
        return;
    }
    if (deck.timeHeld) {
        deck.timeUsed = true;
        const float bpm = readParameter(kMasterElement, MasterParameter_Bpm, &offset) + float(d) * kBpmStep;
        // Holds the master BPM between 0 and 240, however far the knob is turned.
        writeParameter(kMasterElement, MasterParameter_Bpm, std::clamp(bpm, 0.0f, kHighestBpm), offset);
        return;
    }
    const uint32_t speedId =
        readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f ? PlayerParameter_Tempo : PlayerParameter_Pitch;
    // In mixer mode the pitch fader sets the volume, so the knob takes over the speed at 0.0005,
    // or 0.05 percent, a step.
    if (deck.mixerMode.load() && running) {
        const float speed = readParameter(e, speedId, &offset) + float(d) * kMixerPitchStep;
        writeParameter(e, speedId, speed, offset);
        ++deck.pitchChangeCount;
        return;
    }
    if (!deck.shiftHeld) {
        libraryStep(p, d);
    } else if (deck.pitchPickup.load() != 0) {
        // While the fader has still to pick up the speed, shift gives a ten times finer step than
        // mixer mode.
        const float speed = readParameter(e, speedId, &offset) + float(d) * kFinePitchStep;
        writeParameter(e, speedId, speed, offset);
    } else {
        stepActiveCue(p, d);
    }
}

void ZvInputHardwareDnHc4500::loopRotary(int32_t p, int32_t d)
{
    const DenonDeckState& deck = state_.decks[size_t(p)];
    const auto e = uint32_t(p);
    // The motorised models lengthen and move loops with button 65; the others with the loop
    // buttons themselves.
    const bool motorised = state_.isMotorised();
    // Motorised models use button 65 for both nudging and moving, with shift choosing between
    // them; the others use the out button to change the length and the in button to move.
    const bool nudge = motorised ? deck.button65Held.load() : deck.loopOutHeld.load();
    const bool moveBySamples = motorised ? deck.button65Held.load() : deck.loopInHeld.load();
    const float samples = float(d) * (deck.loadHeld ? kLoopNudgeCoarse : kLoopNudge);
    uint32_t offset = 0;
    const float length = readParameter(e, PlayerParameter_CueLength, &offset);
    float newLength = -1.0f;
    if (!deck.shiftHeld) {
        // Without a nudge the loop doubles or halves: 4000 becomes 8000 or 2000. The nudge adds 44
        // a step, or 441 with load held.
        newLength = motorised && nudge ? length + samples : (d > 0 ? length * 2.0f : length * 0.5f);
    } else if (!motorised && nudge) {
        newLength = length + samples;
    } else if (moveBySamples) {
        writeParameter(e, PlayerParameter_MoveCueWithSamples, samples, 0);
        return;
    } else {
        // Shift alone moves the whole loop by half a beat a step and leaves its length unchanged.
        writeParameter(e, PlayerParameter_MoveCueWithBeats, float(d) * kLoopBeatMove, 0);
        return;
    }
    // A length that does not fit is dropped and the loop stays as it was.
    if (zvLoopLengthFits(newLength))
        writeParameter(e, PlayerParameter_CueLength, newLength, offset);
}

void ZvInputHardwareDnHc4500::libraryStep(int32_t p, int32_t d)
{
    // Steps through tracks, or through playlists while the library button is held. On the S1200
    // alt also selects playlists, and this is tested first, so libraryUsed then stays unset.
    DenonDeckState& deck = state_.decks[size_t(p)];
    if (state_.model == int32_t(DenonModel::s1200) && deck.altHeld) {
        writeParameter(kLibraryElement, LibraryParameter_PlayListStep, float(d), 0);
    } else if (!deck.libraryHeld) {
        writeParameter(kLibraryElement, LibraryParameter_TrackStep, float(d), 0);
    } else {
        deck.libraryUsed = true;
        writeParameter(kLibraryElement, LibraryParameter_PlayListStep, float(d), 0);
    }
}

void ZvInputHardwareDnHc4500::cueRotary(int32_t p, int32_t d)
{
    const DenonDeckState& deck = state_.decks[size_t(p)];
    const auto e = uint32_t(p);
    uint32_t offset = 0;
    if (deck.altDryWetRotary) {
        // A cue outside the list is ignored. A running deck only makes the cue active, while a
        // stopped one also moves to its position, so that playback is not interrupted.
        const auto cue = int32_t(readParameter(e, PlayerParameter_ActiveCue, &offset)) + d;
        uint32_t countOffset = 0;
        if (cue < 0 || float(cue) >= readParameter(e, PlayerParameter_CueCount, &countOffset))
            return;
        const bool running = playing(readParameter(e, PlayerParameter_Run, &countOffset));
        writeParameter(e, running ? PlayerParameter_ActiveCueAndLoopMode : PlayerParameter_ActiveCueAndPosition,
                       float(cue), offset);
        return;
    }
    const float filterType = readParameter(e, PlayerParameter_FilterType, &offset);
    if (filterType <= 0.0f)
        return;
    const auto element = uint32_t(std::trunc(filterType));
    if (deck.shiftHeld) {
        const float wet = readParameter(e, PlayerParameter_FilterWetLevel, &offset, 0, element);
        // Clamped to 1 to 100 percent, so the knob cannot reach a level of zero: 3 percent and a
        // step back gives -2, held at 1.
        const float percent = std::clamp(wet * 100.0f + float(kWetPercentStep * d), 1.0f, 100.0f);
        writeParameter(e, PlayerParameter_FilterWetLevel, percent / 100.0f, offset, 0, element);
    } else {
        const float index = readParameter(e, PlayerParameter_FilterFreqIdx, &offset, 0, element);
        // Clamped, so 119 plus a step of 2 ends at 120, one above the highest index the jog wheel
        // reaches.
        writeParameter(e, PlayerParameter_FilterFreqIdx,
                       std::clamp(index + float(kFilterIndexStep * d), 1.0f, float(kHighestFilterIndex)), offset, 0, element);
    }
}

// ---- HS5500 platter ticks

void ZvInputHardwareDnHc4500::platterTicks(int32_t p, int32_t k)
{
    // Follows the motor platter by its ticks. It updates position and smoothed speed for each
    // message, then on a running HS5500 either hands over to followTicks or compares platter and
    // deck speed itself.
    DenonDeckState& deck = state_.decks[size_t(p)];
    const auto e = uint32_t(p);
    // watchScratchRelease compares this count with jogPosition to see when the platter has
    // settled, so it has to advance on a stopped deck too.
    deck.platterPosition += k;
    const float smoothed = deck.smoothedSpeed.load() * kTickSmoothing
                           + float(double(k) * deck.jogFactor * deck.motorCompensation.load()) * (1.0f - kTickSmoothing);
    deck.smoothedSpeed = smoothed;
    const uint32_t interval = jogInterval_.load();
    // A zero interval gives a ratio of just the bend offset, not a division by zero.
    const float ratio = (interval ? smoothed / float(interval) : 0.0f) * 1000.0f * state_.samplePeriod.load()
                        + deck.bendOffset.load();
    uint32_t offset = 0;
    if (readParameter(e, PlayerParameter_Run, &offset) == 0.0f || state_.model != int32_t(DenonModel::hs5500))
        return;
    const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    if (!stretch || readParameter(e, PlayerParameter_KeyScratchDisabled, &offset) == 1.0f) {
        followTicks(p, k);
        return;
    }
    const float pitch = readParameter(e, PlayerParameter_Pitch, &offset);
    if (scratchSwitch(p) == 1.0f) {
        if (deck.reverseFlipped.load()) {
            // After a direction flip the platter has to turn the new way and match the pitch
            // within 0.005 ten times; a miss starts the count again. Then reverseFlipped clears
            // and setPitchBend works again.
            const int32_t direction = deck.scratchDirection.load();
            if (int32_t(std::trunc(readParameter(e, PlayerParameter_Direction, &offset))) != direction)
                return;
            if (std::fabs(pitch - float(direction) * ratio) < kReverseMatch) {
                if (++deck.directionMatchCount >= kReverseMatchTicks) {
                    deck.directionMatchCount = 0;
                    deck.reverseFlipped = false;
                }
            } else {
                deck.directionMatchCount = 0;
            }
        }
        deck.lastTickTime = ZvPluginClock::now();
        return;
    }
    // Five matches within 0.015 are needed before the touch is set, so a single chance match is
    // not enough. Searches, the hold-off time and pitch fades start the count again, as they
    // change the speed themselves.
    if (std::fabs(pitch - ratio) < kSpeedAgreement && !deck.searchHeld && deck.platterHoldOffStart.load() == 0.0
        && deck.pitchFadeActive.load() == 0) {
        if (++deck.equalSpeedCount >= kEqualSpeedTicks) {
            deck.equalSpeedCount = 0;
            setJogTouch(p, true);
        }
    } else {
        deck.equalSpeedCount = 0;
    }
}

void ZvInputHardwareDnHc4500::followTicks(int32_t p, int32_t k)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    const auto e = uint32_t(p);
    const int32_t jog = deck.jogPosition.load();
    // Works on a copy of the counters, which zvPlatterTouchReport updates; the lines below store
    // them back for the next tick.
    ZvPlatterTouchCounts counts{deck.followCounter.load(), jog, deck.followDifference.load(), deck.stepCounter.load()};
    const ZvPlatterTouch touch = zvPlatterTouchReport(counts, k);
    deck.followCounter = counts.touch;
    // Applies the change as a difference and does not overwrite the counter: if 500 became 480, 20
    // is taken off whatever jogPosition holds now.
    if (counts.jog != jog)
        deck.jogPosition -= jog - counts.jog;
    deck.followDifference = counts.lastGap;
    deck.stepCounter = counts.score;
    uint32_t offset = 0;
    const auto read = [&](uint32_t id) { return readParameter(e, id, &offset); };
    if (touch == ZvPlatterTouch::handMoves) {
        // A hand can start a scratch only after the platter has been in step (stage 2 or more),
        // and not during a fade, a stutter or bend mode.
        if (read(PlayerParameter_IsScratchOn) == 0.0f && read(PlayerParameter_PitchFadeStep) == 0.0f
            && read(PlayerParameter_Studder) == 1.0f && read(PlayerParameter_HL_JogBendModeOnOff) == 0.0f
            && deck.inStepStage.load() >= 2) {
            writeParameter(e, PlayerParameter_Scratch, -1.0f, 0);
            writeParameter(e, PlayerParameter_JogScratchOn, 1.0f, 0);
        }
    } else if (touch == ZvPlatterTouch::handRests) {
        // Counts up while the platter rests. From stage 0 the first report gives 1; the second
        // gives 2, lights the LED unless bend mode is on, switches scratch mode on and moves to 3.
        // Stage 3 keeps the mode from being written again.
        if (deck.inStepStage.load() < 2 && ++deck.inStepStage == 2 && read(PlayerParameter_HL_JogBendModeOnOff) == 0.0f) {
            deck.levelLed = true;
            postNumbers(&postedLed, {deck.midiChannel, kLevelLed, kLedOn});
        }
        if (deck.inStepStage.load() == 2) {
            writeParameter(e, PlayerParameter_JogScratchModeOn, 1.0f, 0, 0, 1);
            deck.inStepStage = 3;
        }
        // The hand has left during a scratch: the scratch ends, and pitch and tempo go back to 1
        // so the deck plays at its set speed.
        if (read(PlayerParameter_IsScratchOn) == 1.0f) {
            writeParameter(e, PlayerParameter_JogScratchOn, 0.0f, 0);
            writeParameter(e, PlayerParameter_BasePitch, 1.0f, 0);
            writeParameter(e, PlayerParameter_BaseTempo, 1.0f, 0);
        }
    }
}

// ---- Pitch fader

void ZvInputHardwareDnHc4500::pitchFader(int32_t p, int32_t v)
{
    DenonDeckState& deck = state_.decks[size_t(p)];
    const auto e = uint32_t(p);
    // Turns the fader round, so value 0 gives 1 and 16383 gives -1, in thousandths rounded down.
    // Value 0 really gives 1.00012, which the rounding brings back to 1.
    const double position = std::floor((double(kFaderTop - v) / kFaderHalf - 1.0) * kFaderScale) / kFaderScale;
    uint32_t offset = 0;
    if (deck.volumeSwitchMode.load()) {
        // -2 means a takeover is due but its side is not yet known. The fader has been used for
        // something else, so it no longer matches the speed.
        deck.pitchPickup = -2;
        writeParameter(e, PlayerParameter_VolumeSwitchEffect, float((position + 1.0) * 0.5), 0, 0, 1);
        return;
    }
    if (deck.mixerMode.load()) {
        const float level = zvFaderVolumeDb(position);
        if (deck.pitchPickup.load() != 0) {
            const float current = readParameter(kMixerElement, MixerParameter_InputVolume, &offset, 1, e);
            // The volume is left alone until the fader reaches the current level, which prevents a
            // jump. At that point the LEDs and the ring are brought up to date.
            if (zvFaderVolumeReaches(level, current)) {
                deck.pitchPickup = 0;
                deck.takeoverLed = false;
                postTakeoverLeds(p);
                // Maps the level onto the ring: 6 gives 1 and -45 gives 0.
                const float ring = (current - 6.0f) / float(kFaderRange) + 1.0f;
                ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(
                    ZvNumber::numberWithInt(p).get(), ZvNumber::numberWithInt(deck.midiChannel).get(),
                    ZvNumber::numberWithFloat(ring, 3).get(), ZvNumber::numberWithInt(1).get(),
                    ZvNumber::numberWithFloat(ring, 3).get(), ZvNumber::numberWithInt(1).get(), nullptr);
                post(&postedRing, arguments);
            }
        }
        if (deck.pitchPickup.load() == 0)
            writeParameter(kMixerElement, MixerParameter_InputVolume, level, offset, 1, e);
        return;
    }
    if (readParameter(e, PlayerParameter_Studder, &offset) != 1.0f)
        return;
    const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    // With a range of 8 and the fader half way, the percent is 4 and the target speed 1.04. Shift
    // widens the range to 100.
    const float range = deck.shiftHeld ? kFullRangePercent : rangePercent(stretch ? deck.tempoRange : deck.pitchRange);
    const float percent = range * float(position);
    const float target = percent * 0.01f + 1.0f;
    // A synced deck keeps the master's speed, so the fader shifts the beat grid phase instead: 4
    // percent writes 0.4, and anything beyond 10 percent is held at 1. targetSpeed is still
    // recorded.
    if (readParameter(e, PlayerParameter_SyncToMaster, &offset) == 1.0f) {
        if (readParameter(e, PlayerParameter_QuantizeDisabled, &offset) == 0.0f)
            writeParameter(e, PlayerParameter_BeatGridPhase,
                           std::clamp(percent, -kGridPhaseLimit, kGridPhaseLimit) * 0.1f, 0);
        deck.targetSpeed = target;
        return;
    }
    deck.targetSpeed = target;
    ++deck.pitchChangeCount;
    const uint32_t speedId = stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch;
    uint32_t speedOffset = 0;
    const float current = readParameter(e, speedId, &speedOffset);
    int32_t pickup = deck.pitchPickup.load();
    if (pickup != 0) {
        // Takeover without a jump. With the speed at 1.04 and the fader at 1.01, the side becomes
        // -1: at 1.03 the fader still has no effect, and at 1.05 it has passed the speed and takes
        // control. Equal values take over at once, and shift skips the wait.
        if (pickup == -2)
            pickup = current > target ? -1 : 1;
        if ((pickup == 1 && current >= target) || (pickup == -1 && current <= target) || deck.shiftHeld) {
            pickup = 0;
            deck.takeoverLed = false;
            postTakeoverLeds(p);
        }
        deck.pitchPickup = pickup;
        if (pickup != 0)
            return;
    }
    // Only a pitch is remembered here; a tempo set with time stretch on leaves lastPitch as it
    // was.
    if (!stretch)
        deck.lastPitch = target;
    writeParameter(e, speedId, target, speedOffset);
}

void ZvInputHardwareDnHc4500::postTakeoverLeds(int32_t p)
{
    // Shows that the fader is in control again. Motorised models use LEDs 8 and 7 for other states
    // as well, so these go back to their stored flags, while the others just switch LED 4 off.
    const DenonDeckState& deck = state_.decks[size_t(p)];
    if (state_.isMotorised()) {
        postNumbers(&postedLed, {deck.midiChannel, 8, deck.led8Lit.load() ? kLedOn : kLedOff});
        postNumbers(&postedLed, {deck.midiChannel, 7, deck.led7Lit.load() ? kLedOn : kLedOff});
    } else {
        postNumbers(&postedLed, {deck.midiChannel, 4, kLedOff});
    }
}

} // namespace Zelvora::Denon
