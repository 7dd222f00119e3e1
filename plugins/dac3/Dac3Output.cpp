// The DAC3's output reports: LEDs, digit pairs, the progress bar and the full refresh of a side.
// Unit thread only.
#include "plugins/dac3/ZvInputHardwareDac3.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/dac3/Dac3HostIds.h"

#include <cmath>

namespace Zelvora::Dac3 {

namespace {

// Deck fields use negative values for "no side", so the senders below test this first and drop the
// report for anything but 0 or 1.
bool isSide(int32_t side) { return side == 0 || side == 1; }

// Packed decimal: tens in the high nibble.
uint8_t packed(int32_t value) { return uint8_t(value / 10 * 16 + value % 10); }

constexpr int32_t kBarSegments = 10;
constexpr uint8_t kBarLit = 0x1B;
constexpr uint8_t kBarDark = 0x0B;
// Outside the 0-99 range of a digit pair, so the comparisons in setTime see a difference and send
// the pair again.
constexpr uint8_t kShowAgain = 200;
constexpr float kLargestDecimal = 999.9f;

} // namespace

// Without a device the report is dropped silently, so callers still update their deck state as
// usual.
void ZvInputHardwareDac3::send(uint8_t command, uint8_t argument, uint8_t value)
{
    const uint8_t report[4] = {0x00, command, argument, value};
    if (hid_)
        hid_->write(report, sizeof report, kOutputTimeoutMs);
}

void ZvInputHardwareDac3::setLed(int32_t side, int32_t led, int32_t code)
{
    if (isSide(side))
        send(kLedACommand, uint8_t(code + side), uint8_t(led));
}

// The side is subtracted here, not added as in setLed: code 27 goes out as 28 for side 0 and 27
// for side 1.
void ZvInputHardwareDac3::setLedB(int32_t side, int32_t led, int32_t code)
{
    if (isSide(side))
        send(kLedBCommand, uint8_t(code - side + 1), uint8_t(led));
}

// Addresses are given for side 0 (6 to 11 in this file); side 1 uses the six below, so 9 becomes
// 3.
void ZvInputHardwareDac3::sendDigits(int32_t side, int32_t address, uint8_t pair)
{
    if (isSide(side))
        send(kDigitsCommand, uint8_t(address - 6 * side), pair);
}

// 27 is 0x1B, so element 0 gives 0x1B and element 3 gives 0x4B; the low nibble 0xB is the blank.
// It shares address 6 with setNumber, so the later call wins.
void ZvInputHardwareDac3::sendDeckNumber(int32_t element, int32_t side)
{
    // The deck's number 1-4, then a blank.
    sendDigits(side, 6, uint8_t(element * 16 + 27));
}

// Shows the magnitude of a number, without its sign. -101 and below blank the pair; -100 and
// anything above 99 show the no-value code.
void ZvInputHardwareDac3::setNumber(int32_t side, int32_t number)
{
    number = std::clamp(number, -101, 100);
    uint8_t pair = kNoValue;
    if (number == -101) {
        pair = kBlank;
    } else if (number != -100) {
        const int32_t magnitude = std::abs(number);
        if (magnitude <= 99) {
            pair = packed(magnitude);
            // A single digit gets a blank in place of its leading zero: 7 becomes 0xB7.
            if (pair < 10)
                pair = uint8_t(0xB0 | pair);
        }
    }
    sendDigits(side, 6, pair);
}

// Shows a value to one decimal place over two pairs. Magnitudes 10000 and 11000 are markers for no
// value and blank; any other value above the limit, or NaN, leaves the display as it was.
void ZvInputHardwareDac3::setDecimal(int32_t side, float value, bool sign)
{
    const float magnitude = std::fabs(value);
    if (magnitude <= kLargestDecimal) {
        // The factor is slightly above 10 so that truncation does not lose a tenth to float
        // rounding: 2.5 held as 2.4999976 gives 25.001 and is sent as 0x25, where a plain 10 would
        // give 24.
        sendDigits(side, 11, packed(int32_t(magnitude * 10.0005f) % 100));
        sendDigits(side, 10, packed(int32_t(magnitude / 10.0f)));
        // A negative value lights LED 7 alone, a positive one lights 7 and 8; zero or an unsigned
        // value lights neither.
        if (sign && value != 0.0f) {
            ledB(side, 7, true);
            ledB(side, 8, value > 0.0f);
        } else {
            ledB(side, 7, false);
            ledB(side, 8, false);
        }
        return;
    }
    uint8_t code = 0;
    if (magnitude == 10000.0f)
        code = kNoValue;
    else if (magnitude == 11000.0f)
        code = kBlank;
    else
        return;
    sendDigits(side, 11, code);
    sendDigits(side, 10, code);
    ledB(side, 7, false);
    ledB(side, 8, false);
}

// Takes a frame count, or -1 for no value and -2 for blank. When displayRemain is set, the count
// must already be the remaining frames, as refreshDeck passes it.
void ZvInputHardwareDac3::setTime(int32_t element, int32_t side, double frames)
{
    if (element < 0 || element >= kElements)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (frames <= -1.0) {
        uint8_t code = 0;
        if (frames == -1.0)
            code = kNoValue;
        else if (frames == -2.0)
            code = kBlank;
        else
            return;
        // Forgotten even when the deck has no side, so the next real time redraws all three pairs.
        deck.shownHundredths = kShowAgain;
        deck.shownSeconds = kShowAgain;
        deck.shownMinutes = kShowAgain;
        if (!isSide(side))
            return;
        for (int32_t address : {9, 8, 7})
            sendDigits(side, address, code);
        for (int32_t i = 0; i < kBarSegments; ++i)
            send(kBarCommand, uint8_t(kBarDark - side), uint8_t(i));
        return;
    }
    if (!isSide(side))
        return;
    // At 44100 Hz, 5578650 frames are 126.5 seconds: whole is 126, and the pairs become minutes 2,
    // seconds 6, hundredths 50.
    const double seconds = frames / sampleRate_.load();
    const int64_t whole = int64_t(std::floor(seconds));
    const auto hundredths = uint8_t(int32_t((seconds - double(whole)) * 100.0));
    const auto secondsShown = uint8_t(whole % 60);
    const auto minutes = uint8_t(int64_t(double(whole) * 0.01667) % 100);
    // Each pair is sent only when it differs from the last one shown, which keeps the frequent
    // time updates from flooding the device with reports.
    if (hundredths != deck.shownHundredths.load()) {
        sendDigits(side, 9, packed(hundredths));
        deck.shownHundredths = hundredths;
    }
    bool changed = false;
    if (secondsShown != deck.shownSeconds.load()) {
        sendDigits(side, 8, packed(secondsShown));
        deck.shownSeconds = secondsShown;
        changed = true;
    }
    if (minutes != deck.shownMinutes.load()) {
        sendDigits(side, 7, packed(minutes));
        deck.shownMinutes = minutes;
        changed = true;
    }
    // The bar and the end warning are worked out only when the seconds or minutes change, not on
    // every hundredth.
    if (!changed)
        return;
    const double total = get(element, PlayerParameter_TotalFrames);
    const bool remain = deck.displayRemain.load();
    // In remain mode seconds is already the time left; otherwise it is subtracted from the track
    // length.
    deck.endWarning = remain ? seconds < 20.0 : total / sampleRate_.load() - seconds < 20.0;
    int32_t percent = total != 0.0 ? int32_t(std::floor(frames / total * 100.0)) : 0;
    // Turns the remaining share back into the elapsed one, so the loop below works from elapsed
    // percent in both modes.
    if (remain)
        percent = 100 - percent;
    for (int32_t i = 0; i < kBarSegments; ++i) {
        // At 35 percent elapsed, segments 0 to 3 are lit in elapsed mode; in remain mode the test
        // is inverted and 4 to 9 are lit. With a total of zero all segments stay dark in both
        // modes.
        const bool lit = (10 * i < percent) != remain;
        send(kBarCommand, uint8_t((lit ? kBarLit : kBarDark) - side), uint8_t(i));
    }
}

// The state is stored even when the deck has no side, so refreshDeck can draw it later. On side 0
// the argument is 28 when lit and 12 when dark, one less on side 1.
void ZvInputHardwareDac3::setLoopLed(int32_t element, float playMode)
{
    if (element < 0 || element >= kElements)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    deck.loopLed = playMode == playModeValue(ZvPlayMode::Loop);
    const int32_t side = deck.displaySide.load();
    if (isSide(side))
        send(kLedBCommand, uint8_t(16 * int32_t(deck.loopLed.load()) - side + 12), 11);
}

// Side -1 does nothing at all, not even the track state loop at the end. With skip set, the side
// is reset without redrawing the deck's display, and the loop still runs.
void ZvInputHardwareDac3::refreshDeck(int32_t element, int32_t side, bool skip)
{
    if (side == -1 || element < 0 || element >= kElements)
        return;
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (isSide(side)) {
        send(kResetCommand, uint8_t(side + 1), 0x00);
        ledA(side, 12, false);
        if (deck.thirdDeck.load()) {
            for (int32_t led : {4, 5, 6})
                ledA(side, led, true);
        }
    }
    if (!skip && isSide(side)) {
        loadPreferences(element);
        const int32_t shown = deck.displaySide.load();
        if (shown >= 0) {
            for (int32_t led : {13, 14, 9})
                ledB(side, led, true);
            if (deck.displayRemain.load())
                ledB(shown, 10, true);
            if (deck.trackLoaded.load()) {
                const float position = get(element, PlayerParameter_Position);
                // Forces setTime to send every pair, and with them the bar and the end warning,
                // even if the position has not moved.
                deck.shownHundredths = kShowAgain;
                deck.shownSeconds = kShowAgain;
                deck.shownMinutes = kShowAgain;
                setTime(element, shown,
                        deck.displayRemain.load() ? double(deck.totalFrames.load()) - position : double(position));
            } else {
                setTime(element, shown, -1.0);
                sendDeckNumber(element, shown);
            }
            ledA(shown, 10, deck.paused.load());
            ledA(shown, 11, deck.playing.load());
            ledB(shown, 0, deck.playing.load());
            ledB(shown, 4, deck.fadeDownLed.load());
            ledA(shown, 2, deck.bpmMatchLed.load());
            ledA(shown, 7, deck.filterOn.load());
            ledA(shown, 8, deck.filterOn.load() && deck.jogFilter.load());
            // The parameter is a "disabled" flag, so the LED is lit when it reads zero.
            deck.beatLed = get(element, PlayerParameter_QuantizeDisabled) == 0.0f;
            ledB(shown, 5, deck.beatLed.load());
            ledB(shown, 11, deck.loopLed.load());
            ledA(shown, 1, deck.keylockLed.load());
            ledA(shown, 0, deck.playModeLed.load());
            ledB(shown, 6, !deck.displayBpm.load());
            ledB(shown, 1, deck.playBlink.load());
            // The fader target is a ratio around 1.0: 1.025 shows as 2.5 percent. The sign LEDs
            // are used only when the BPM is not displayed.
            setDecimal(shown, (deck.faderTarget.load() - 1.0f) * 100.0f, !deck.displayBpm.load());
            setLoopLed(element, get(element, PlayerParameter_PlayMode));
            // Without a track, address 6 keeps the deck number sent above. A cue outside 0 to 99
            // shows as no value.
            if (deck.trackLoaded.load()) {
                const float cue = get(element, PlayerParameter_ActiveCue);
                setNumber(shown, cue >= 0.0f && cue <= 99.0f ? int32_t(cue) : -100);
            }
            deck.displayRefresh = true;
            deck.lastShownValue = -100.0f;
        }
    }
    // The track state of every element, whatever the side.
    for (int32_t e = 0; e < kElements; ++e) {
        ZvDac3DeckState& record = decks_[size_t(e)];
        // The library element has its own property and parameter ids, so each read in this loop
        // picks between two.
        const bool library = e == int32_t(kLibraryElement);
        const bool loaded = property(e, library ? LibraryProperty_CasePlayerTrack : uint32_t(PlayerProperty_Track)).get() != nullptr;
        record.trackLoaded = loaded;
        // An element without a track only has trackLoaded cleared; its other fields and LEDs are
        // left alone.
        if (!loaded)
            continue;
        // Stored before the side check, so a deck that is not on display still has its length
        // ready for the remaining time.
        record.totalFrames = get(e, library ? LibraryParameter_TotalFrames : uint32_t(PlayerParameter_TotalFrames));
        const int32_t shown = record.displaySide.load();
        if (shown < 0)
            continue;
        const bool runs = get(e, library ? LibraryParameter_Run : uint32_t(PlayerParameter_Run)) == 1.0f;
        record.playing = runs;
        // Playing and paused are kept as exact opposites here, and the blink is cleared, so these
        // LEDs replace what the redraw above sent from the stored state.
        record.paused = !runs;
        record.playBlink = false;
        ledA(shown, 11, runs);
        ledB(shown, 0, runs);
        ledA(shown, 10, !runs);
        ledB(shown, 1, false);
    }
}

} // namespace Zelvora::Dac3
