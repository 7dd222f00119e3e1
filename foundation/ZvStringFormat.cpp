// Formatted strings and the numeric values of a string's text.
#include "foundation/ZvFormatter.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace Zelvora {

namespace {

// Formats into a string's buffer with the retry rule: a first room of 64 units, doubled while
// the output does not fit. Output too long for the largest room becomes "''"; that hides a
// failure from the caller, so it is also handed to the overflow reporter.
void formatInto(ZvBuffer<char16_t>& characters, const char16_t* format, ZvFormatArguments arguments)
{
    characters.clear();
    uint64_t room = ZvFormatFirstRoom;
    characters.setLength(int64_t(room) + 1);
    uint64_t length = ZvFormatUnits(format, arguments, characters.data(), room);
    if (length > room) {
        // The first pass measured the output, so the room the doubling would settle on is
        // known and one more pass fills it.
        room = ZvFormatRoomFor(length);
        if (room == 0) {
            ZvReportFormatOverflow(format, length);
            characters.assign(ZvFormatOverflowText, std::size(ZvFormatOverflowText));
            return;
        }
        characters.setLength(int64_t(room) + 1);
        length = ZvFormatUnits(format, arguments, characters.data(), room);
    }
    characters.setLength(int64_t(length) + 1);
    characters[static_cast<uint32_t>(length)] = 0;
}

bool isWhiteSpace(char16_t unit) noexcept { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }
bool isDigit(char16_t unit) noexcept { return unit >= u'0' && unit <= u'9'; }

// The leading white space and sign of a number; answers true for a minus sign.
bool skipSpaceAndSign(const char16_t*& at) noexcept
{
    while (isWhiteSpace(*at))
        ++at;
    const bool negative = *at == u'-';
    if (*at == u'-' || *at == u'+')
        ++at;
    return negative;
}

// The value of a decimal number that std::from_chars found out of range: infinity when its
// magnitude is large, zero when it is tiny.
double outOfRangeValue(const char16_t* digits, const char16_t* end, int64_t exponent) noexcept
{
    // Decimal position of the first non-zero digit, relative to the units digit.
    int64_t position = -1;
    bool beforePoint = true;
    for (const char16_t* at = digits; at < end; ++at) {
        if (*at == u'.') {
            beforePoint = false;
            continue;
        }
        if (*at != u'0') {
            if (beforePoint)
                for (const char16_t* rest = at; rest < end && isDigit(*rest); ++rest)
                    ++position;
            break;
        }
        if (!beforePoint)
            --position;
    }
    return position + exponent > 0 ? HUGE_VAL : 0.0;
}

} // namespace

ZvString* ZvString::initWithFormat(const ZvString* format, ZvFormatArguments arguments)
{
    formatInto(characters_, format ? format->wideChars() : nullptr, arguments);
    return this;
}

ZvObjectPtr<ZvString> ZvString::stringWithFormatAndArguments(const ZvString* format, ZvFormatArguments arguments)
{
    return ZvObjectPtr<ZvString>::adopt(alloc()->initWithFormat(format, arguments));
}

ZvObjectPtr<ZvString> ZvString::stringWithFormatAndArguments(const char16_t* format, ZvFormatArguments arguments)
{
    auto string = ZvObjectPtr<ZvString>::adopt(alloc());
    formatInto(string->characters_, format, arguments);
    return string;
}

int32_t ZvString::intValue() const
{
    const char16_t* at = wideChars();
    const bool negative = skipSpaceAndSign(at);
    // Accumulated as a negative number, which reaches the smallest 32-bit value.
    constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
    int64_t value = 0;
    for (; isDigit(*at); ++at)
        value = std::max(value * 10 - (*at - u'0'), kLowest - 1);
    if (!negative)
        value = -value;
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, kLowest, std::numeric_limits<int32_t>::max()));
}

double ZvString::doubleValue() const
{
    const char16_t* at = wideChars();
    const bool negative = skipSpaceAndSign(at);

    // The longest prefix that reads as digits with an optional point and exponent.
    const char16_t* const digits = at;
    uint64_t digitCount = 0;
    for (; isDigit(*at); ++at)
        ++digitCount;
    if (*at == u'.')
        for (++at; isDigit(*at); ++at)
            ++digitCount;
    if (digitCount == 0)
        return 0.0;
    const char16_t* mantissaEnd = at;
    int64_t exponent = 0;
    if (*at == u'e' || *at == u'E') {
        const char16_t* e = at + 1;
        const bool negativeExponent = *e == u'-';
        if (*e == u'-' || *e == u'+')
            ++e;
        if (isDigit(*e)) {
            for (; isDigit(*e); ++e)
                exponent = std::min<int64_t>(exponent * 10 + (*e - u'0'), 1000000000);
            if (negativeExponent)
                exponent = -exponent;
            at = e;
        }
    }

    // from_chars reads ASCII and, unlike strtod, ignores the process locale's decimal point.
    const auto length = static_cast<uint32_t>(at - digits);
    ZvBuffer<char> ascii;
    ascii.setLength(length);
    for (uint32_t i = 0; i < length; ++i)
        ascii[i] = static_cast<char>(digits[i]);
    double value = 0.0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + length, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = outOfRangeValue(digits, mantissaEnd, exponent);
    return negative ? -value : value;
}

float ZvString::floatValue() const
{
    const double value = doubleValue();
    // Values from the midpoint between the largest float and 2^128 upwards round to
    // infinity; converting them directly would be undefined.
    constexpr double kFloatOverflow = 0x1.ffffffp127;
    if (std::fabs(value) >= kFloatOverflow)
        return std::signbit(value) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace Zelvora
