/*
 * Turns deck values into the digit codes and bit patterns the controllers' fields take. The
 * functions keep no state and touch no port, so they can be called from whichever thread has a
 * value to show. The blank and dash sentinels are tested before the numeric branches, because they
 * too lie outside the ranges that can be shown.
 */
#include "plugins/dac2/Dac2Display.h"

#include <cmath>
#include <cstdlib>

namespace Zelvora::Dac2 {

namespace {

// The minutes multiplier the controllers' firmware expects: not exactly one sixtieth.
constexpr double kMinutesPerSecond = 0.01667;
// Slightly more than ten, so a value just under a decimal step is not cut down: 4.6999 gives
// 47.001 and shows 7, where a plain 10 would give 46.999 and show 6.
constexpr float kDecimalScale = 10.0005f;

uint8_t digitOrBlank(int32_t digit) noexcept { return digit == 0 ? kDigitBlank : uint8_t(digit); }

} // namespace

std::array<uint8_t, 2> twoDigitCodes(int32_t value) noexcept
{
    if (value == kTwoDigitsBlank)
        return {kDigitBlank, kDigitBlank};
    if (value == kTwoDigitsDashes || std::abs(value) > 99)
        return {kDigitMinus, kDigitMinus};
    // The sign is dropped: -7 gives blank and 7, and 0 gives blank and 0.
    const int32_t magnitude = std::abs(value);
    return {digitOrBlank(magnitude / 10), uint8_t(magnitude % 10)};
}

NumberCodes numberCodes(float value, bool signedValue, bool isVesk1) noexcept
{
    NumberCodes codes;
    const float magnitude = std::fabs(value);
    if (magnitude == kNumberBlank) {
        codes.digits = {kDigitBlank, kDigitBlank, kDigitBlank};
    } else if (magnitude == kNumberDashes || magnitude > 199.0f) {
        codes.digits = {kDigitMinus, kDigitMinus, kDigitMinus};
    } else if (magnitude < (isVesk1 ? 10.0f : 20.0f)) {
        codes.digits = {digitOrBlank(int32_t(magnitude / 10.0f)), uint8_t(std::fmod(magnitude, 10.0f)),
                        uint8_t(int32_t(magnitude * kDecimalScale) % 10)};
        codes.decimalPoint = true;
    } else {
        codes.digits = {digitOrBlank(int32_t(magnitude / 100.0f)), uint8_t(std::fmod(magnitude, 100.0f) / 10.0f),
                        uint8_t(std::fmod(magnitude, 10.0f))};
    }
    if (signedValue && value < 0.0f) {
        // This code replaces the first digit, so a leading 1 must survive in it: on the DAC-2,
        // -15.5 has digits 1, 5, 5 and takes the combined code, while -5 has a blank there and
        // takes the plain minus.
        if (isVesk1)
            codes.sign = value > -100.0f ? kDigitMinus : 1;
        else
            codes.sign = (value > -20.0f && value <= -10.0f) || value <= -100.0f ? kDigitMinusOne : kDigitMinus;
    }
    return codes;
}

TimeParts timeParts(double seconds) noexcept
{
    const double whole = std::floor(seconds);
    TimeParts parts;
    // 75.5 gives 50 hundredths, 15 seconds and 1 minute; at 6000 seconds the minutes wrap to 0.
    parts.hundredths = int32_t((seconds - whole) * 100.0);
    parts.seconds = int32_t(std::fmod(whole, 60.0));
    parts.minutes = int32_t(whole * kMinutesPerSecond) % 100;
    return parts;
}

std::array<uint8_t, 2> levelBarValues(int32_t percent, bool remain) noexcept
{
    const int32_t p = percent > 100 ? 100 : percent;
    uint8_t a = 0;
    uint8_t b = 0;
    // Bit 0x20 stays lit at the bar's fixed end: in B for remaining, in A for elapsed. Remaining
    // 55 gives 0x1F and 0x21.
    if (remain) {
        a = p > 40 ? 0x1F : p > 30 ? 0x0F : p > 20 ? 0x07 : p > 10 ? 0x03 : p > 5 ? 0x01 : 0x00;
        b = p <= 40 ? 0x20 : p > 90 ? 0x3F : p > 80 ? 0x2F : p > 70 ? 0x27 : p > 60 ? 0x23 : p > 50 ? 0x21 : 0x20;
    } else {
        a = p >= 50 ? 0x3F : p >= 40 ? 0x3E : p >= 30 ? 0x3C : p >= 20 ? 0x38 : p >= 10 ? 0x30 : 0x20;
        b = p <= 50 ? 0x00 : p > 95 ? 0x1F : p >= 90 ? 0x1E : p >= 80 ? 0x1C : p >= 70 ? 0x18 : p >= 60 ? 0x10 : 0x00;
    }
    return {a, b};
}

} // namespace Zelvora::Dac2
