// The controller's LEDs, indicators and display fields, as three-byte messages.
#include "plugins/dac2/ZvInputHardwareDac2.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/dac2/Dac2Display.h"
#include "plugins/dac2/Dac2HostIo.h"

#include <cmath>

namespace Zelvora::Dac2 {

namespace {

constexpr uint8_t kSideLeds[] = {kLedPlay, kLedCue, kLedSync, kLedLoop, kLedFilter};
constexpr int32_t kIndicatorsPerSide = 16;
constexpr uint8_t kLevelBarRegister = 15;
// Registers of a side's fields.
constexpr uint8_t kTwoDigitsLeft = 0;
constexpr uint8_t kTwoDigitsRight = 1;
constexpr uint8_t kTimeMinutesTens = 2;
constexpr uint8_t kTimeMinutes = 3;
constexpr uint8_t kTimeSecondsTens = 4;
constexpr uint8_t kTimeSeconds = 5;
constexpr uint8_t kTimeHundredthsTens = 6;
constexpr uint8_t kTimeHundredths = 7;
constexpr uint8_t kNumberFirst = 8;
constexpr uint8_t kTimeRegisters[] = {kTimeHundredths, kTimeHundredthsTens, kTimeSeconds,
                                      kTimeSecondsTens, kTimeMinutes,       kTimeMinutesTens};
// Tracks shorter than this left (or shown) make the time blink.
constexpr double kLittleTimeSeconds = 20.0;

bool validSide(int32_t side) { return side == 0 || side == 1; }
// Side 1's registers sit 16 above side 0's: kTimeSeconds is 5 on side 0 and 21 on side 1. A field
// must stay below 16 or it would land in the other side's block.
uint8_t fieldRegister(int32_t side, uint8_t field) { return uint8_t(side * 16 + field); }

} // namespace

// Light messages carry the value in the second byte and the light's number in the third, the
// reverse of the field messages, which send the register before the code.
void ZvInputHardwareDac2::setLed(int32_t side, uint8_t led, uint8_t value)
{
    if (!validSide(side))
        return;
    if (led == kAllLights) {
        // setLed is called again once for each listed LED, so kAllLights itself must not appear in
        // kSideLeds or the call would never end.
        for (uint8_t each : kSideLeds)
            setLed(side, each, value);
        return;
    }
    uint8_t number = led;
    if (side == 1)
        number = uint8_t(led <= kLedSync ? led + 4 : led + 2);
    writeMessage(kMessageStatus, value, number);
}

void ZvInputHardwareDac2::setIndicator(int32_t side, uint8_t indicator, uint8_t value)
{
    if (!validSide(side))
        return;
    if (indicator == kAllLights) {
        for (int32_t each = 0; each < kIndicatorsPerSide; ++each)
            setIndicator(side, uint8_t(each), value);
        return;
    }
    writeMessage(kMessageStatus, value, uint8_t(side * 16 + indicator));
}

void ZvInputHardwareDac2::showTwoDigits(int32_t side, int32_t value)
{
    if (!validSide(side))
        return;
    const auto codes = twoDigitCodes(value);
    writeMessage(kMessageStatus, fieldRegister(side, kTwoDigitsLeft), codes[0]);
    writeMessage(kMessageStatus, fieldRegister(side, kTwoDigitsRight), codes[1]);
}

// Shows the element counted from one, taking the side from the deck's own record: element 2 puts 3
// in the left digit and blanks the right.
void ZvInputHardwareDac2::showDeckNumber(int32_t element)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    const int32_t side = decks_[size_t(element)].side;
    if (!validSide(side))
        return;
    writeMessage(kMessageStatus, fieldRegister(side, kTwoDigitsLeft), uint8_t(element + 1));
    writeMessage(kMessageStatus, fieldRegister(side, kTwoDigitsRight), kDigitBlank);
}

void ZvInputHardwareDac2::showNumber(int32_t side, float value, bool signedValue)
{
    if (!validSide(side))
        return;
    const NumberCodes codes = numberCodes(value, signedValue, isVesk1_);
    setIndicator(side, kIndicatorDecimalPoint, codes.decimalPoint ? kIndicatorOn : kIndicatorOff);
    for (uint8_t at = 0; at < 3; ++at)
        writeMessage(kMessageStatus, fieldRegister(side, uint8_t(kNumberFirst + at)), codes.digits[at]);
    // The sign shares the register of the first digit, so it has to go out after the loop to
    // replace that digit.
    if (codes.sign != NumberCodes::kNoSign)
        writeMessage(kMessageStatus, fieldRegister(side, kNumberFirst), codes.sign);
}

// Sends just the digit pairs that differ from the deck's cached ones. An element outside the
// records has no cache, so for a real time its six digits go out on every call and the level bar
// is left alone.
void ZvInputHardwareDac2::showTime(int32_t element, int32_t side, float frames)
{
    if (!validSide(side))
        return;
    ZvDac2DeckState* deck = element >= 0 && element < kDeckRecords ? &decks_[size_t(element)] : nullptr;
    uint8_t bar[6];
    // Values from -1 down are commands, not times: two exact values fill the field with blanks or
    // dashes, and others in that range send nothing.
    if (frames <= -1.0f) {
        uint8_t digit = 0;
        if (frames == kTimeBlankFrames)
            digit = kDigitBlank;
        else if (frames == kTimeDashFrames)
            digit = kDigitMinus;
        else
            return;
        // The fill overwrites digits the cache still describes, so the cache is dropped to make
        // the next real time go out in full.
        if (deck)
            deck->setTimeCache(kTimeUncached);
        for (uint8_t reg : kTimeRegisters)
            writeMessage(kMessageStatus, fieldRegister(side, reg), digit);
        levelBarBytes(side, bar, 0, false);
        writeMessage(bar[0], bar[1], bar[2]);
        writeMessage(bar[3], bar[4], bar[5]);
        return;
    }
    const double seconds = double(frames) * double(secondsPerFrame_.load());
    const TimeParts parts = timeParts(seconds);
    bool secondsChanged = false;
    bool minutesChanged = false;
    // Each pair has its own cache entry. Going from 12 seconds 40 to 12 seconds 47 sends two
    // messages, 7 to the units register and 4 to the tens.
    if (!deck || deck->cachedHundredths != parts.hundredths) {
        writeMessage(kMessageStatus, fieldRegister(side, kTimeHundredths), uint8_t(parts.hundredths % 10));
        writeMessage(kMessageStatus, fieldRegister(side, kTimeHundredthsTens), uint8_t(parts.hundredths / 10));
        if (deck)
            deck->cachedHundredths = uint8_t(parts.hundredths);
    }
    if (!deck || deck->cachedSeconds != parts.seconds) {
        writeMessage(kMessageStatus, fieldRegister(side, kTimeSeconds), uint8_t(parts.seconds % 10));
        writeMessage(kMessageStatus, fieldRegister(side, kTimeSecondsTens), uint8_t(parts.seconds / 10));
        if (deck)
            deck->cachedSeconds = uint8_t(parts.seconds);
        secondsChanged = true;
    }
    if (!deck || deck->cachedMinutes != parts.minutes) {
        writeMessage(kMessageStatus, fieldRegister(side, kTimeMinutes), uint8_t(parts.minutes % 10));
        writeMessage(kMessageStatus, fieldRegister(side, kTimeMinutesTens), uint8_t(parts.minutes / 10));
        if (deck)
            deck->cachedMinutes = uint8_t(parts.minutes);
        minutesChanged = true;
    }
    // The bar and the blink flag follow changes of seconds or minutes, which spares a host read
    // and two messages at every hundredth.
    if (!deck || (!secondsChanged && !minutesChanged))
        return;
    Dac2HostIo io;
    const float total = io.read(controller(uint32_t(element)), PlayerParameter_TotalFrames);
    const double perFrame = secondsPerFrame_.load();
    // With remainFlag set the shown time is already what is left; otherwise it is subtracted from
    // the track's length. At 185 of 200 seconds played, 15 are left and the flag is set.
    deck->littleTime = deck->remainFlag ? seconds < kLittleTimeSeconds
                                        : double(total) * perFrame - seconds < kLittleTimeSeconds;
    const int32_t percent = total == 0.0f ? 0 : int32_t(std::floor(double(frames) / double(total) * 100.0));
    levelBarBytes(side, bar, percent, deck->remainFlag);
    writeMessage(bar[0], bar[1], bar[2]);
    writeMessage(bar[3], bar[4], bar[5]);
}

// Builds two messages for the same register, one per value from levelBarValues, so out must have
// room for six bytes.
void ZvInputHardwareDac2::levelBarBytes(int32_t side, uint8_t* out, int32_t percent, bool remain) const
{
    const auto values = levelBarValues(percent, remain);
    const uint8_t reg = fieldRegister(side, kLevelBarRegister);
    out[0] = kMessageStatus;
    out[1] = reg;
    out[2] = values[0];
    out[3] = kMessageStatus;
    out[4] = reg;
    out[5] = values[1];
}

// Play mode 2 is the one that counts as a loop. The flag and the indicator are updated either way,
// the LED just when isVesk1_ is false.
void ZvInputHardwareDac2::showPlayMode(int32_t element, int32_t playMode)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    ZvDac2DeckState& deck = decks_[size_t(element)];
    const bool loop = playMode == 2;
    deck.loopFlag = loop;
    if (!isVesk1_)
        setLed(deck.side, kLedLoop, loop ? kLedOn : kLedOff);
    setIndicator(deck.side, kIndicatorLoop, loop ? kIndicatorOn : kIndicatorOff);
}

} // namespace Zelvora::Dac2
