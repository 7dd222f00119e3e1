// The serial controllers' display codes: what the two-digit field, the three-digit number field,
// the time field and the level bar show for a value. Pure functions; the unit sends the codes.
#pragma once

#include <array>
#include <cstdint>

namespace Zelvora::Dac2 {

// Digit codes besides 0-9.
inline constexpr uint8_t kDigitMinus = 10;
inline constexpr uint8_t kDigitBlank = 11;
inline constexpr uint8_t kDigitMinusOne = 13;

// Values the fields take for "nothing" and "out of range".
inline constexpr int32_t kTwoDigitsBlank = -101;
inline constexpr int32_t kTwoDigitsDashes = -100;
inline constexpr float kNumberBlank = 11000.0f;
inline constexpr float kNumberDashes = 10000.0f;
inline constexpr float kTimeBlankFrames = -2.0f;
inline constexpr float kTimeDashFrames = -1.0f;

// Left and right digit codes of the two-digit field.
std::array<uint8_t, 2> twoDigitCodes(int32_t value) noexcept;

struct NumberCodes
{
    std::array<uint8_t, 3> digits{};
    bool decimalPoint = false;
    // Sent over the first digit afterwards for a negative signed value; kNoSign otherwise.
    uint8_t sign = kNoSign;
    static constexpr uint8_t kNoSign = 0xFF;
};
// The number field for `value`; `signedValue` puts a minus sign in front of negatives. The
// Vesk1 shows one decimal below 10, the DAC-2 below 20.
NumberCodes numberCodes(float value, bool signedValue, bool isVesk1) noexcept;

struct TimeParts
{
    int32_t hundredths = 0;
    int32_t seconds = 0;
    int32_t minutes = 0;
};
// The time field for `seconds`; minutes run up to 99.
TimeParts timeParts(double seconds) noexcept;

// The two level-bar values (sent first A, then B) for `percent` in remaining or elapsed form.
std::array<uint8_t, 2> levelBarValues(int32_t percent, bool remain) noexcept;

} // namespace Zelvora::Dac2
