// Timed deck refresh of ZvInputHardwareDnHc4500 (the unit thread): the 0.4 s blink tick with
// the start-up count-in, and the 0.02 s refresh tick with the sync LED, bend return and
// auto-increment, the sync hold, scrolling, the time and value fields and overlay messages.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr uint8_t kLedCountedIn = 60;
// Seconds for which timedSteps leaves out the deck's timed steps after a pitch fade has brought
// the platter back up.
constexpr double kFadeEndHoldOff = 1.0;
constexpr double kBendReturnDelay = 0.1;
constexpr double kSyncHold = 1.5;
constexpr float kAutoIncStep = 0.0025f;
constexpr float kMotorBendStep = 0.0005f;
// Limit of both kinds of bend: the motor offset is held within -2 to 2, the bend parameter within
// 0 to 2.
constexpr float kLargestBend = 2.0f;
constexpr double kScrollPeriod = 0.08;
constexpr double kHs5500ScrollPeriod = 0.24;
constexpr int32_t kScrollWidth = 12;
constexpr int32_t kS3700ScrollWidth = 16;
// Scrolling stops this many characters before a line's end, then waits this many periods.
constexpr int32_t kScrollTail = 10;
// With a period of 0.08 s the 25 pauses last about 2 s, with 0.24 s about 6 s.
constexpr int32_t kScrollPauses = 25;
constexpr float kPositionOffset = 8192.0f;
// Turns a rate into percent: a rate of 1.08 gives about 8.0008.
constexpr float kPercentScale = 100.01f;
// Stands for "no number" in the number field; it lies just outside the range of -99 to 999 that
// fieldsTick lets through.
constexpr float kBlankNumber = -100.0f;
constexpr uint32_t kBendElement = 1;
constexpr int32_t kHiddenTime = -2;

} // namespace

void ZvInputHardwareDnHc4500::showLed(int32_t d, uint8_t led, bool lit)
{
    output_.setLed(state_.decks[size_t(d)].midiChannel, led, lit ? kLedOn : kLedOff);
}

// Runs from timedSteps every 0.4 s. Blinking LEDs keep their phase in the deck record and flip it
// once a tick, so a full on and off cycle takes about 0.8 s.
void ZvInputHardwareDnHc4500::blinkTick(int32_t d)
{
    if (!state_.hasChannel(d))
        return;
    DenonDeckState& deck = state_.decks[size_t(d)];
    // The test for a positive count keeps a finished countdown from going below zero, so this
    // block runs once, on the step from 1 to 0. A count of 3 ends on the third tick, after about
    // 1.2 s.
    if (deck.startCountdown.load() > 0 && --deck.startCountdown == 0) {
        // Without a track the start-up texts (model and version) give way to the empty notice. The
        // texts must be set before resyncDeck, which draws them.
        if (!deck.trackLoaded.load()) {
            deck.line1Text = ZvString::stringWithWideChars(u"[Empty]");
            deck.line2Text = nullptr;
        }
        resyncDeck(d, deck.midiChannel, false);
        output_.sendMidi(uint8_t(0xB0 + state_.deckToChannel[size_t(d)]), kLedOn, kLedCountedIn);
        deck.fieldsDirty = true;
    }
    // The prelisten deck takes part in the count-in only; what follows reads player parameters it
    // is not addressed by.
    if (!deck.firstMessageSeen.load() || d == kPrelistenDeck)
        return;
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const auto read = [&](uint32_t id) { return readParameter(e, id, &offset); };
    // A fade is over when its parameter has reached exactly 0 or 1. At 0 the motor stops; at 1 it
    // starts again at pitch times direction, and the hold-off gives the platter time to settle.
    // Values in between leave the fade active for a later tick.
    if (deck.pitchFadeActive.load() != 0) {
        const float fade = read(PlayerParameter_PitchFade);
        if (fade == 0.0f || fade == 1.0f) {
            if (!deck.jogBendOnly) {
                if (fade == 0.0f) {
                    output_.setPlatterMotor(d, false, 0.0f);
                } else {
                    deck.platterHoldOff = kFadeEndHoldOff;
                    deck.platterHoldOffStart = ZvPluginClock::now();
                    output_.setPlatterMotor(d, true, read(PlayerParameter_Pitch) * read(PlayerParameter_Direction));
                }
            }
            // Clearing the flag makes the end of the fade act once; otherwise each tick would
            // command the motor again.
            deck.pitchFadeActive = 0;
            writeParameter(e, PlayerParameter_PitchFadeStep, 0.0f, 0);
        }
    }
    // The sync difference moves without any key or fader being touched, so a synced deck asks for
    // new fields on every blink. fieldsTick clears the flag again, which limits these redraws to
    // the blink rate.
    if (read(PlayerParameter_SyncToMaster) == 1.0f)
        deck.fieldsDirty = true;
    if (deck.stutterActive.load()) {
        deck.led39Lit = !deck.led39Lit;
        showLed(d, 39, deck.led39Lit);
    }
    if (deck.volumeSwitchMode.load()) {
        deck.led39Lit = !deck.led39Lit;
        deck.led38Lit = !deck.led38Lit;
        showLed(d, 39, deck.led39Lit);
        showLed(d, 38, deck.led38Lit);
    }
    if (deck.mixerMode.load() && readParameter(kMixerElement, MixerParameter_Cue, &offset, 1, e) == 1.0f) {
        deck.mixerCueLit = !deck.mixerCueLit;
        showLed(d, 2, deck.mixerCueLit);
    }
    // High-quality stretch blinks LED 8, plain stretch lights it steadily. In the steady case
    // led8Lit records that the LED is on, so it is sent once and not on every tick.
    if (state_.model >= 1 && state_.model <= 4 && read(PlayerParameter_TimeStretchEnabled) == 1.0f) {
        if (read(PlayerParameter_HQTimeStretchEnabled) == 1.0f) {
            deck.led8Lit = !deck.led8Lit;
            showLed(d, 8, deck.led8Lit);
        } else if (!deck.led8Lit) {
            deck.led8Lit = true;
            showLed(d, 8, true);
        }
    }
    // Only the dark phase is drawn here. While timeBlinkOff is set refreshTick leaves the time
    // alone, and in the other phase its next tick draws the time again.
    if (deck.lowTimeWarning.load()) {
        deck.timeBlinkOff = !deck.timeBlinkOff;
        if (deck.timeBlinkOff)
            output_.showTime(d, deck.midiChannel, float(kHiddenTime), deck.displayFrames);
    }
    // LEDs 16 and 15 alternate while the knob controls an active filter; units without a motor
    // blink LED 59 as well.
    if (read(PlayerParameter_FilterType) > 0.0f && deck.filterKnobMode.load()) {
        deck.filterBlink = !deck.filterBlink;
        showLed(d, 16, deck.filterBlink);
        showLed(d, 15, !deck.filterBlink);
        if (!state_.isMotorised()) {
            deck.levelLed = !deck.levelLed;
            showLed(d, 59, deck.levelLed);
        }
    }
    if (state_.model == int32_t(DenonModel::hs5500) && deck.jogBendOnly) {
        deck.levelLed = !deck.levelLed;
        showLed(d, 59, !deck.levelLed);
    }
    // Any non-zero pickup state blinks, including the -2 that a deck switch arms. Motorised models
    // alternate LEDs 8 and 7, the others blink LED 4.
    if (deck.pitchPickup.load() != 0) {
        deck.takeoverLed = !deck.takeoverLed;
        if (state_.isMotorised()) {
            showLed(d, 8, deck.takeoverLed);
            showLed(d, 7, !deck.takeoverLed);
        } else {
            showLed(d, 4, deck.takeoverLed);
        }
    }
}

// Called for decks without a channel too: the menu, the bend and the sync hold are served before
// the channel test, the drawing after it. The time passed in is that of the whole deck cycle.
void ZvInputHardwareDnHc4500::refreshTick(int32_t d, double now)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    menuTick(d, now);
    if (!deck.firstMessageSeen.load())
        return;
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    bool synced = false;
    if (d != kPrelistenDeck) {
        synced = readParameter(e, PlayerParameter_SyncToMaster, &offset) == 1.0f;
        if (synced) {
            const bool beat = readParameter(kMasterElement, MasterParameter_HalfBeatIndicator, &offset) == 1.0f;
            // The LED follows the master's half-beat indicator and is sent on a change only, not
            // 50 times a second.
            if (beat != deck.syncBlink) {
                deck.syncBlink = beat;
                showLed(d, state_.isMotorised() ? 9 : 10, beat);
            }
        }
        bool holdOff = false;
        bendTick(d, now, holdOff);
        // The bend is due to return but the platter is settling. The rest of this tick is dropped,
        // and jogBendTime stays set so that a later tick tries again.
        if (holdOff)
            return;
        // Holding the sync button for more than 1.5 s syncs the deck. A deck that is synced
        // already is left as it is.
        if (!synced && deck.syncHeld && now - deck.pressTime.load() > kSyncHold)
            syncToMaster(d);
    }
    if (!state_.hasChannel(d))
        return;
    scrollTick(d, now);
    const int32_t channel = deck.midiChannel;
    if (d == kPrelistenDeck) {
        if (deck.trackLoaded.load() && !deck.timeBlinkOff) {
            const float position = readParameter(kLibraryElement, LibraryParameter_Position, &offset) - kPositionOffset;
            output_.showTime(d, channel, std::max(position, 0.0f), deck.displayFrames);
        }
        return;
    }
    if (deck.trackLoaded.load() && !deck.timeBlinkOff) {
        const float position = readParameter(e, PlayerParameter_Position, &offset);
        float value = 0.0f;
        // Remaining time counts down from TotalFrames when AutoEndFade is on, otherwise from the
        // track's own length. Elapsed time takes off the offset and stops at zero: position 52292
        // shows 44100 frames, position 5000 shows 0.
        if (deck.displayRemain) {
            const float total = readParameter(e, PlayerParameter_AutoEndFade, &offset) == 1.0f
                                    ? readParameter(e, PlayerParameter_TotalFrames, &offset)
                                    : deck.trackFrames.load();
            value = total - position;
        } else {
            value = std::max(position - kPositionOffset, 0.0f);
        }
        output_.showTime(d, channel, value, deck.displayFrames);
    }
    if (deck.fieldsDirty.load())
        fieldsTick(d, synced);
    // The sign tells whether the message is on the display. A positive count is new: it is drawn
    // and negated, then counts up to zero. With 50, this tick draws and leaves -49, and the 50th
    // tick reaches 0 and brings the normal screen back.
    if (deck.overlayTicks != 0) {
        if (deck.overlayTicks > 0) {
            deck.overlayTicks = -deck.overlayTicks;
            output_.showText(channel, deck.overlayLine1.get(), 1);
            output_.showText(channel, deck.overlayLine2.get(), 2);
        }
        if (++deck.overlayTicks == 0)
            restoreScreen(d);
    }
}

// Does one of two jobs per call: with no bend in force it returns the jog bend to neutral,
// otherwise it lets a held bend grow. The caller must pass holdOff as false, since it is only ever
// set to true here.
void ZvInputHardwareDnHc4500::bendTick(int32_t d, double now, bool& holdOff)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    uint32_t offset = 0;
    const bool loaded = deck.trackLoaded.load();
    const bool stretch = readParameter(e, PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    const uint32_t bendId = stretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
    // A leftover bendOffset keeps the deck out of this branch, so that the S3700 part below can
    // still reset the motor after the bend is released.
    if (deck.bendOffset.load() == 0.0f && !deck.bendHeld && !deck.searchHeld && loaded) {
        // The jog wheel's bend snaps back once the wheel rests.
        const float bend = readParameter(e, bendId, &offset, 0, kBendElement);
        const double moved = deck.jogBendTime.load();
        // A bend of 1 is neutral and a jogBendTime of 0 means no jog movement is waiting. The bend
        // returns when the last movement is more than 0.1 s old.
        if (bend != 1.0f && moved != 0.0 && now - moved > kBendReturnDelay) {
            if (deck.platterHoldOffStart.load() != 0.0) {
                holdOff = true;
                return;
            }
            writeParameter(e, bendId, 1.0f, offset, 0, kBendElement);
            deck.jogBendAmount = 0.0f;
            deck.jogBendTime = 0.0;
        }
        return;
    }
    // A bend held with Time chooses the BPM display and bends nothing, as with Alt.
    if (deck.shiftHeld || deck.searchHeld || deck.altHeld || deck.beatHeld || deck.timeHeld || !loaded ||
        deck.autoIncBend == 0.0f)
        return;
    // With a motorised platter in use the bend works on the motor and bendOffset, and the bend
    // parameter is left alone.
    if (state_.model == int32_t(DenonModel::s3700) && !deck.jogBendOnly) {
        const int32_t direction = deck.bendDirection.load();
        if (deck.bendOffset.load() != 0.0f && direction == 0) {
            deck.bendOffset = 0.0f;
            output_.setPlatterMotor(d, true, deck.lastPitch.load() * readParameter(e, PlayerParameter_Direction, &offset));
        }
        if (direction != 0) {
            // Strength 1, autoIncBend 4 and direction 1 add 0.002 per refresh tick; direction -1
            // takes it off.
            const float bend = deck.bendOffset.load() + deck.jogBendStrength * deck.autoIncBend * kMotorBendStep * float(direction);
            deck.bendOffset = std::clamp(bend, -kLargestBend, kLargestBend);
            output_.setPlatterMotor(d, true, deck.lastPitch.load() * readParameter(e, PlayerParameter_Direction, &offset));
        }
        return;
    }
    if (readParameter(e, PlayerParameter_Run, &offset) != 1.0f)
        return;
    const float step = deck.autoIncBend * kAutoIncStep;
    const uint32_t element = stretch ? 0 : (deck.autoIncBend > 0.0f ? kBendElement : 0);
    float bend = readParameter(e, bendId, &offset, 0, element);
    // With a positive step the bend moves away from neutral: with autoIncBend 2 the step is 0.005,
    // so 1.02 becomes 1.025 and 0.98 becomes 0.975. Exactly 1 goes down.
    bend = bend > 1.0f ? bend + step : bend - step;
    writeParameter(e, bendId, std::clamp(bend, 0.0f, kLargestBend), offset, 0, element);
}

// Moves both lines left by one character per period, waits at the end and then redraws the normal
// screen. scrollOffset and scrollPause are not rewound here; a run started with the old values
// would end at its first period.
void ZvInputHardwareDnHc4500::scrollTick(int32_t d, double now)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (!deck.scrolling.load())
        return;
    const double period = state_.model == int32_t(DenonModel::hs5500) ? kHs5500ScrollPeriod : kScrollPeriod;
    if (now - deck.scrollTime <= period)
        return;
    deck.scrollTime = now;
    const auto lengthOf = [](const ZvString* text) { return text ? int32_t(text->length()) : 0; };
    const int32_t longest = std::max(lengthOf(deck.line1Text.get()), lengthOf(deck.line2Text.get()));
    const int32_t width = state_.model == int32_t(DenonModel::s3700) ? kS3700ScrollWidth : kScrollWidth;
    if (longest <= width) {
        deck.scrolling = false;
        return;
    }
    // For a longest line of 30 characters this is 20: offsets 1 to 19 are drawn, and from 20 on
    // each period counts as a pause.
    const int32_t last = longest - kScrollTail;
    if (deck.scrollOffset < last)
        ++deck.scrollOffset;
    if (deck.scrollOffset < last) {
        int32_t line = 1;
        for (const ZvString* text : {deck.line1Text.get(), deck.line2Text.get()}) {
            // The shorter line is no longer sent once the offset has passed its end. The test also
            // keeps a null line from being used: its length counts as 0, while the offset is at
            // least 1 after the step above.
            if (lengthOf(text) >= deck.scrollOffset)
                output_.showText(deck.midiChannel, text->substringFromIndex(uint32_t(deck.scrollOffset)).get(), line);
            ++line;
        }
        return;
    }
    if (++deck.scrollPause >= kScrollPauses) {
        deck.scrolling = false;
        restoreScreen(d);
    }
}

void ZvInputHardwareDnHc4500::fieldsTick(int32_t d, bool synced)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    const auto e = uint32_t(d);
    const int32_t channel = deck.midiChannel;
    uint32_t offset = 0;
    const auto read = [&](uint32_t id) { return readParameter(e, id, &offset); };
    bool pitchShown = false;
    if (synced) {
        float number = kBlankNumber;
        if (deck.shiftHeld) {
            const float cue = std::trunc(read(PlayerParameter_ActiveCue));
            number = cue < -99.0f || cue > 999.0f ? kBlankNumber : cue;
        } else {
            // The difference is shown in thousandths: 0.0124 gives 12, while 0.15 gives 150, is
            // out of range and leaves the field blank. A stopped deck is blank too.
            const float difference = std::trunc(read(PlayerParameter_SyncAdjDiff) * 1000.0f);
            if (difference >= -99.0f && difference <= 99.0f && read(PlayerParameter_Run) != 0.0f)
                number = difference;
        }
        output_.showNumber(channel, int32_t(number));
        // With quantize on, the pitch field shows the beat grid phase, and pitchShown keeps the
        // rate from overwriting it.
        if (read(PlayerParameter_QuantizeDisabled) == 0.0f) {
            output_.showPitch(channel, read(PlayerParameter_BeatGridPhase) * 10.0f, true);
            pitchShown = true;
        }
    }
    if (!pitchShown) {
        const float rate = read(PlayerParameter_TimeStretchEnabled) == 1.0f ? read(PlayerParameter_Tempo)
                                                                            : read(PlayerParameter_Pitch);
        const float percent = (rate - 1.0f) * kPercentScale;
        // This model has separate pitch and BPM fields, so lastPitchShown holds the BPM here. The
        // other models share one field, and it holds whichever value was sent last.
        if (state_.model == int32_t(DenonModel::hs5500)) {
            output_.showPitch(channel, percent, true);
            const float bpm = read(PlayerParameter_Bpm);
            if (bpm != deck.lastPitchShown) {
                deck.lastPitchShown = bpm;
                output_.showBpm(channel, bpm);
            }
        } else {
            const float value = deck.displayBpm ? read(PlayerParameter_Bpm) : percent;
            if (value != deck.lastPitchShown) {
                deck.lastPitchShown = value;
                output_.showPitch(channel, value, !deck.displayBpm);
            }
        }
    }
    deck.fieldsDirty = false;
}

// Picks the page that belongs on the display after an overlay or a scroll: the mixer first, then
// an active filter, then the track's two lines.
void ZvInputHardwareDnHc4500::restoreScreen(int32_t d)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (deck.mixerMode.load()) {
        showMixerDisplay(d);
        return;
    }
    uint32_t offset = 0;
    if (readParameter(uint32_t(d), PlayerParameter_FilterType, &offset) > 0.0f) {
        deck.overlayLine1 = nullptr;
        showFilterPage(d);
        return;
    }
    output_.showText(deck.midiChannel, deck.line1Text.get(), 1);
    output_.showText(deck.midiChannel, deck.line2Text.get(), 2);
}

} // namespace Zelvora::Denon
