#include "foundation/ZvFormatter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace Zelvora {

namespace {

using Kind = ZvFormatArgument::Kind;

// Widths and precisions beyond this are taken as this; no output can come near it anyway.
constexpr uint64_t kLargestCount = 0x7FFFFFFF;

// The output of one pass: writes what fits into the target and counts everything.
class Output
{
public:
    Output(char16_t* target, uint64_t room) noexcept : target_(target), room_(target ? room : 0) {}

    void put(char16_t unit) noexcept
    {
        if (length_ < room_)
            target_[length_] = unit;
        ++length_;
    }

    void fill(char16_t unit, uint64_t n) noexcept
    {
        const uint64_t fits = std::min(n, roomLeft());
        if (fits)
            std::fill_n(target_ + length_, fits, unit);
        length_ += n;
    }

    void putUnits(const char16_t* units, uint64_t n) noexcept
    {
        const uint64_t fits = std::min(n, roomLeft());
        if (fits)
            std::memcpy(target_ + length_, units, fits * sizeof(char16_t));
        length_ += n;
    }

    // ASCII or 8-bit text, each byte becoming the unit of the same value.
    void putBytes(const char* bytes, uint64_t n) noexcept
    {
        const uint64_t fits = std::min(n, roomLeft());
        for (uint64_t i = 0; i < fits; ++i)
            target_[length_ + i] = static_cast<unsigned char>(bytes[i]);
        length_ += n;
    }

    void putBytes(std::string_view text) noexcept { putBytes(text.data(), text.size()); }

    uint64_t length() const noexcept { return length_; }

private:
    uint64_t roomLeft() const noexcept { return length_ < room_ ? room_ - length_ : 0; }

    char16_t* target_;
    uint64_t room_;
    uint64_t length_ = 0;
};

// One parsed conversion: flags, width, precision and the conversion letter.
struct Directive
{
    bool leftAlign = false; // -
    bool plusSign = false;  // +
    bool spaceSign = false; // space
    bool zeroPad = false;   // 0
    bool alternate = false; // #
    uint64_t width = 0;
    bool hasPrecision = false;
    uint64_t precision = 0;
    char16_t conversion = 0;
};

bool isDigit(char16_t unit) noexcept { return unit >= u'0' && unit <= u'9'; }

uint64_t parseCount(const char16_t*& at) noexcept
{
    uint64_t value = 0;
    while (isDigit(*at)) {
        value = std::min<uint64_t>(value * 10 + (*at - u'0'), kLargestCount);
        ++at;
    }
    return value;
}

// Skips the length modifiers; they describe how a C caller passed the value, which the
// argument list already knows.
void skipLengthModifier(const char16_t*& at) noexcept
{
    switch (*at) {
    case u'h':
    case u'l':
        at += at[1] == at[0] ? 2 : 1;
        return;
    case u'L':
    case u'j':
    case u'z':
    case u't':
        ++at;
        return;
    case u'I':
        ++at;
        if ((at[0] == u'6' && at[1] == u'4') || (at[0] == u'3' && at[1] == u'2'))
            at += 2;
        return;
    default:
        return;
    }
}

bool isConversion(char16_t unit) noexcept
{
    return unit != 0 && std::u16string_view(u"diuxXocsSfFeEgG%").find(unit) != std::u16string_view::npos;
}

// Parses the conversion after a "%"; false (and `at` unchanged) when it is malformed.
bool parseDirective(const char16_t*& at, Directive& directive) noexcept
{
    const char16_t* p = at;
    for (;; ++p) {
        if (*p == u'-')
            directive.leftAlign = true;
        else if (*p == u'+')
            directive.plusSign = true;
        else if (*p == u' ')
            directive.spaceSign = true;
        else if (*p == u'0')
            directive.zeroPad = true;
        else if (*p == u'#')
            directive.alternate = true;
        else
            break;
    }
    directive.width = parseCount(p);
    if (*p == u'.') {
        ++p;
        directive.hasPrecision = true;
        directive.precision = parseCount(p);
    }
    skipLengthModifier(p);
    if (!isConversion(*p))
        return false;
    directive.conversion = *p++;
    at = p;
    return true;
}

// Pads `bodyLength` units of output to the conversion's width: spaces before (or after,
// when left-aligned). Calls `body` to write the units.
template <class Body>
void padded(Output& out, const Directive& directive, uint64_t bodyLength, Body&& body)
{
    const uint64_t pad = directive.width > bodyLength ? directive.width - bodyLength : 0;
    if (!directive.leftAlign)
        out.fill(u' ', pad);
    body();
    if (directive.leftAlign)
        out.fill(u' ', pad);
}

// ---- Numbers

// The argument as a signed 64-bit value for "%d"; floating values are truncated (NaN as 0).
int64_t signedFromFloating(double value) noexcept
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// An integer as a conversion sees it: a magnitude and a sign.
struct IntegerValue
{
    uint64_t magnitude = 0;
    bool negative = false;
};

// The value a signed conversion ("%d", "%i") shows.
IntegerValue signedView(const ZvFormatArgument& argument) noexcept
{
    int64_t value = 0;
    switch (argument.kind()) {
    case Kind::Unsigned:
        return {argument.unsignedValue(), false};
    case Kind::Signed:
        value = argument.signedValue();
        break;
    case Kind::Floating:
        value = signedFromFloating(argument.floatingValue());
        break;
    default:
        return {};
    }
    if (value < 0)
        return {0 - static_cast<uint64_t>(value), true};
    return {static_cast<uint64_t>(value), false};
}

// The value an unsigned conversion ("%u", "%x", "%o", "%c") shows: a negative value modulo
// 2 to the power of its own width in bits, as the bit pattern the caller passed.
uint64_t unsignedView(const ZvFormatArgument& argument) noexcept
{
    int64_t value = 0;
    uint32_t width = argument.width();
    switch (argument.kind()) {
    case Kind::Unsigned:
        return argument.unsignedValue();
    case Kind::Signed:
        value = argument.signedValue();
        break;
    case Kind::Floating:
        value = signedFromFloating(argument.floatingValue());
        width = 8;
        break;
    default:
        return 0;
    }
    const auto bits = static_cast<uint64_t>(value);
    return width >= 8 ? bits : bits & ((uint64_t(1) << (8 * width)) - 1);
}

void formatInteger(Output& out, const Directive& directive, const ZvFormatArgument& argument)
{
    const char16_t conversion = directive.conversion;
    const bool isSigned = conversion == u'd' || conversion == u'i';
    IntegerValue value;
    if (isSigned)
        value = signedView(argument);
    else
        value.magnitude = unsignedView(argument);

    const unsigned base = conversion == u'o' ? 8 : (conversion == u'x' || conversion == u'X') ? 16 : 10;
    const char* digitSet = conversion == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    size_t digitCount = 0;
    for (uint64_t rest = value.magnitude; rest; rest /= base)
        digits[digitCount++] = digitSet[rest % base];
    std::reverse(digits, digits + digitCount);

    // The precision is the least number of digits; none at all for 0 with precision 0.
    uint64_t minimumDigits = directive.hasPrecision ? directive.precision : 1;
    if (base == 8 && directive.alternate && (digitCount == 0 || digits[0] != '0'))
        minimumDigits = std::max<uint64_t>(minimumDigits, digitCount + 1);
    const uint64_t leadingZeros = minimumDigits > digitCount ? minimumDigits - digitCount : 0;

    std::string_view prefix;
    if (isSigned)
        prefix = value.negative ? "-" : directive.plusSign ? "+" : directive.spaceSign ? " " : "";
    else if (base == 16 && directive.alternate && value.magnitude != 0)
        prefix = conversion == u'X' ? "0X" : "0x";

    uint64_t length = prefix.size() + leadingZeros + digitCount;
    uint64_t zeroFill = 0;
    if (directive.zeroPad && !directive.leftAlign && !directive.hasPrecision && directive.width > length)
        zeroFill = directive.width - length;
    length += zeroFill;
    padded(out, directive, length, [&] {
        out.putBytes(prefix);
        out.fill(u'0', zeroFill + leadingZeros);
        out.putBytes(digits, digitCount);
    });
}

void formatCharacter(Output& out, const Directive& directive, const ZvFormatArgument& argument)
{
    const uint64_t value = unsignedView(argument);
    char16_t units[2] = {static_cast<char16_t>(value), 0};
    uint64_t count = 1;
    if (value > 0x10FFFF) {
        units[0] = u'\uFFFD';
    } else if (value > 0xFFFF) {
        units[0] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        count = 2;
    }
    padded(out, directive, count, [&] { out.putUnits(units, count); });
}

// ---- Floating point
//
// Digits come from std::to_chars, which rounds exactly as printf does but ignores the
// process locale (a locale with a decimal comma must not change stored or logged numbers).

// The exact decimal expansion of any double has at most 1074 digits after the point and 767
// significant digits, so digits asked for beyond these bounds are zeros and are counted,
// not computed.
constexpr uint64_t kExactFractionDigits = 1074;
constexpr uint64_t kExactSignificantDigits = 800;

// The parts of a formatted floating value, written in this order after the width's padding.
struct FloatingText
{
    std::string_view sign;
    char mantissa[1600];
    size_t mantissaLength = 0;
    uint64_t trailingZeros = 0;   // zeros beyond the exact digits, after the mantissa
    bool addPoint = false;        // the '#' flag's decimal point, after those zeros
    char exponent[8];             // "e+05", or empty
    size_t exponentLength = 0;
    bool finite = true;
};

// Runs to_chars into the mantissa and moves an exponent part into `exponent`.
void convertDigits(FloatingText& text, double magnitude, std::chars_format format, uint64_t precision)
{
    const auto result = std::to_chars(text.mantissa, text.mantissa + sizeof text.mantissa, magnitude, format,
                                      static_cast<int>(precision));
    text.mantissaLength = static_cast<size_t>(result.ptr - text.mantissa);
    const auto* e = std::find(text.mantissa, text.mantissa + text.mantissaLength, 'e');
    const auto at = static_cast<size_t>(e - text.mantissa);
    if (at < text.mantissaLength) {
        text.exponentLength = std::min(text.mantissaLength - at, sizeof text.exponent);
        std::memcpy(text.exponent, e, text.exponentLength);
        text.mantissaLength = at;
    }
}

bool hasPoint(const FloatingText& text) noexcept
{
    return std::find(text.mantissa, text.mantissa + text.mantissaLength, '.') != text.mantissa + text.mantissaLength;
}

void fixedDigits(FloatingText& text, double magnitude, uint64_t precision)
{
    const uint64_t computed = std::min(precision, kExactFractionDigits);
    convertDigits(text, magnitude, std::chars_format::fixed, computed);
    text.trailingZeros = precision - computed;
}

void scientificDigits(FloatingText& text, double magnitude, uint64_t precision)
{
    const uint64_t computed = std::min(precision, kExactSignificantDigits);
    convertDigits(text, magnitude, std::chars_format::scientific, computed);
    text.trailingZeros = precision - computed;
}

// The decimal exponent of the value once rounded to `significant` digits.
int decimalExponent(double magnitude, uint64_t significant)
{
    FloatingText probe;
    scientificDigits(probe, magnitude, significant - 1);
    int exponent = 0;
    std::from_chars(probe.exponent + 1 + (probe.exponent[1] == '+'), probe.exponent + probe.exponentLength, exponent);
    return exponent;
}

void formatFloating(Output& out, const Directive& directive, const ZvFormatArgument& argument)
{
    double value = 0;
    switch (argument.kind()) {
    case Kind::Floating: value = argument.floatingValue(); break;
    case Kind::Signed: value = static_cast<double>(argument.signedValue()); break;
    case Kind::Unsigned: value = static_cast<double>(argument.unsignedValue()); break;
    default: return;
    }
    const char16_t conversion = directive.conversion;
    const bool upper = conversion == u'F' || conversion == u'E' || conversion == u'G';
    const uint64_t precision = directive.hasPrecision ? directive.precision : 6;

    FloatingText text;
    text.sign = std::signbit(value) ? "-" : directive.plusSign ? "+" : directive.spaceSign ? " " : "";
    const double magnitude = std::fabs(value);
    if (!std::isfinite(magnitude)) {
        text.finite = false;
        const char* word = std::isnan(magnitude) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        std::memcpy(text.mantissa, word, 3);
        text.mantissaLength = 3;
    } else if (conversion == u'f' || conversion == u'F') {
        fixedDigits(text, magnitude, precision);
        text.addPoint = directive.alternate && precision == 0;
    } else if (conversion == u'e' || conversion == u'E') {
        scientificDigits(text, magnitude, precision);
        text.addPoint = directive.alternate && precision == 0;
    } else {
        // %g: P significant digits, fixed notation when the exponent X satisfies P > X >= -4.
        const uint64_t significant = precision == 0 ? 1 : precision;
        if (!directive.alternate) {
            convertDigits(text, magnitude, std::chars_format::general, std::min(significant, kExactSignificantDigits));
        } else {
            // '#' keeps the trailing zeros and the point, which to_chars cannot be told.
            const int exponent = decimalExponent(magnitude, std::min(significant, kExactSignificantDigits));
            if (exponent >= -4 && static_cast<int64_t>(significant) > exponent)
                fixedDigits(text, magnitude, static_cast<uint64_t>(static_cast<int64_t>(significant) - 1 - exponent));
            else
                scientificDigits(text, magnitude, significant - 1);
            text.addPoint = !hasPoint(text);
        }
    }
    if (upper)
        std::transform(text.exponent, text.exponent + text.exponentLength, text.exponent,
                       [](char c) { return c == 'e' ? 'E' : c; });

    uint64_t length = text.sign.size() + text.mantissaLength + text.trailingZeros + (text.addPoint ? 1 : 0) +
                      text.exponentLength;
    uint64_t zeroFill = 0;
    if (directive.zeroPad && !directive.leftAlign && text.finite && directive.width > length)
        zeroFill = directive.width - length;
    length += zeroFill;
    padded(out, directive, length, [&] {
        out.putBytes(text.sign);
        out.fill(u'0', zeroFill);
        out.putBytes(text.mantissa, text.mantissaLength);
        out.fill(u'0', text.trailingZeros);
        if (text.addPoint)
            out.put(u'.');
        out.putBytes(text.exponent, text.exponentLength);
    });
}

// ---- Text

template <class Unit>
uint64_t boundedLength(const Unit* text, uint64_t limit) noexcept
{
    uint64_t n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

void formatText(Output& out, const Directive& directive, const ZvFormatArgument& argument)
{
    const uint64_t limit = directive.hasPrecision ? directive.precision : std::numeric_limits<uint64_t>::max();
    if (argument.kind() == Kind::Text8) {
        const char* text = argument.text8() ? argument.text8() : "(null)";
        const uint64_t n = boundedLength(text, limit);
        padded(out, directive, n, [&] { out.putBytes(text, n); });
    } else if (argument.kind() == Kind::Text16) {
        const char16_t* text = argument.text16() ? argument.text16() : u"(null)";
        const uint64_t n = boundedLength(text, limit);
        padded(out, directive, n, [&] { out.putUnits(text, n); });
    }
}

bool isTextKind(Kind kind) noexcept { return kind == Kind::Text8 || kind == Kind::Text16; }

std::atomic<ZvFormatOverflowReporter> overflowReporter{nullptr};
thread_local bool reportingOverflow = false;

} // namespace

uint64_t ZvFormatUnits(const char16_t* format, ZvFormatArguments arguments, char16_t* target, uint64_t room) noexcept
{
    Output out(target, room);
    if (!format)
        return 0;
    size_t nextArgument = 0;
    const char16_t* at = format;
    while (*at) {
        if (*at != u'%') {
            const char16_t* literal = at;
            while (*at && *at != u'%')
                ++at;
            out.putUnits(literal, static_cast<uint64_t>(at - literal));
            continue;
        }
        const char16_t* start = at++;
        Directive directive;
        if (!parseDirective(at, directive)) {
            // Copied as it stands, up to and including the unit that broke it.
            if (*at)
                ++at;
            out.putUnits(start, static_cast<uint64_t>(at - start));
            continue;
        }
        if (directive.conversion == u'%') {
            out.put(u'%');
            continue;
        }
        if (nextArgument >= arguments.size())
            continue;
        const ZvFormatArgument& argument = arguments[nextArgument++];
        const bool textConversion = directive.conversion == u's' || directive.conversion == u'S';
        if (textConversion != isTextKind(argument.kind()))
            continue;
        switch (directive.conversion) {
        case u's':
        case u'S':
            formatText(out, directive, argument);
            break;
        case u'c':
            formatCharacter(out, directive, argument);
            break;
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
            formatFloating(out, directive, argument);
            break;
        default:
            formatInteger(out, directive, argument);
            break;
        }
    }
    return out.length();
}

uint64_t ZvFormatRoomFor(uint64_t length) noexcept
{
    uint64_t room = ZvFormatFirstRoom;
    while (length > room) {
        if (room > ZvFormatRoomLimit)
            return 0;
        room *= 2;
    }
    return room;
}

ZvFormatOverflowReporter ZvSetFormatOverflowReporter(ZvFormatOverflowReporter reporter) noexcept
{
    return overflowReporter.exchange(reporter);
}

void ZvReportFormatOverflow(const char16_t* format, uint64_t neededUnits) noexcept
{
    const ZvFormatOverflowReporter reporter = overflowReporter.load();
    if (!reporter || reportingOverflow)
        return;
    reportingOverflow = true;
    reporter(format, neededUnits);
    reportingOverflow = false;
}

} // namespace Zelvora
