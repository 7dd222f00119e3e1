/*
 * Checks how ZvString formats text and reads numbers, comparing results with hand-written tables
 * or with what snprintf prints for the same pattern. Most formatting checks go through format(),
 * which runs a pattern and an argument vector through ZvString and copies the units into a
 * std::u16string that gtest can compare. Expected text from snprintf is 8-bit and passes through
 * widened() first. Further tests watch the buffer grow through a ZvString subclass, and check that
 * output beyond 16777216 units becomes two apostrophes and reaches an installed reporter. The
 * reporter writes to static fields, so its fixture resets the call count before each test and puts
 * the former reporter back afterwards.
 */
#include "foundation/ZvFormatter.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// Copies by length rather than up to the first null, so an embedded null would show up in a
// comparison. The copy also lets callers pass the pointer of a temporary holder, which is gone
// after the full expression. The string must not be null.
std::u16string unitsOf(const ZvString* string)
{
    return std::u16string(string->wideChars(), string->length());
}

std::u16string widened(const std::string& text)
{
    // The cast to unsigned char matters where char is signed: the byte 0xE9 would otherwise be
    // sign-extended to the unit 0xFFE9 instead of 0x00E9.
    std::u16string units;
    for (const char c : text)
        units.push_back(static_cast<unsigned char>(c));
    return units;
}

std::u16string format(const char16_t* text, const std::vector<ZvFormatArgument>& arguments)
{
    // The temporary that owns the formatted string lives until the end of this expression, so
    // unitsOf has finished copying before it is dropped.
    return unitsOf(ZvString::stringWithFormatAndArguments(text, ZvFormatArguments(arguments)).get());
}

// ---- The conversion table

struct FormatCase
{
    // Printed by PrintTo when a case fails. The suite is instantiated without a name generator, so
    // the test names themselves end in the index of the case and change when cases are inserted.
    const char* name;
    const char16_t* format;
    std::vector<ZvFormatArgument> arguments;
    std::u16string expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FormatCase;
// without it a failure would show the raw bytes of the parameter.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class FormatTable : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatTable, Formats)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(format(c.format, c.arguments), c.expected);
}

const double kInfinity = std::numeric_limits<double>::infinity();
// The sign of a NaN is printed, so the table needs both forms: this one gives "nan" and its
// negation "-nan".
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The argument's own type decides its width, not the length modifier: -1 under "%u" gives
// 4294967295 as an int but 65535 as an int16_t, and 70000 under "%hd" stays 70000. A precision
// switches zero padding off for integers, so "%08.3d" of 7 is five spaces and "007". A double
// under an integer conversion is truncated and limited to the int64_t range, so 1e30 gives
// 9223372036854775807. With "%#.3g", 999.5 rounds to 1000, whose exponent 3 reaches the precision,
// so it prints as "1.00e+03".
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTable,
    testing::Values(
        // Texts: "%S" UTF-16, "%s" 8-bit widened unit for unit.
        FormatCase{"WideText", u"[%S]", {u"wide \u20AC"}, u"[wide \u20AC]"},
        FormatCase{"NarrowText", u"[%s]", {"narrow"}, u"[narrow]"},
        FormatCase{"NarrowTextIsWidenedNotDecoded", u"%s", {"\xE9\x80"}, u"\u00E9\u0080"},
        FormatCase{"WideThenNarrow", u"%S%s", {u"wide", "narrow"}, u"widenarrow"},
        FormatCase{"ObjectDescription", u"%s: %lx", {"ZvObject", 0xABC}, u"ZvObject: abc"},
        FormatCase{"TextWidth", u"[%5s][%-5S]", {"ab", u"cd"}, u"[   ab][cd   ]"},
        FormatCase{"TextPrecision", u"[%.2s][%.1S][%.9s]", {"abcdef", u"xyz", "ab"}, u"[ab][x][ab]"},
        FormatCase{"NullTexts", u"%s %S", {static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)},
                   u"(null) (null)"},
        FormatCase{"TextKindFollowsTheArgument", u"%S|%s", {"narrow", u"wide"}, u"narrow|wide"},
        // Integers.
        FormatCase{"Decimal", u"%d %d %i", {42, -42, -7}, u"42 -42 -7"},
        FormatCase{"Unsigned", u"%u", {7u}, u"7"},
        FormatCase{"UnsignedOfNegativeInt", u"%u", {-1}, u"4294967295"},
        FormatCase{"UnsignedOfNegativeInt64", u"%u", {int64_t(-1)}, u"18446744073709551615"},
        FormatCase{"UnsignedOfNegativeShort", u"%u", {int16_t(-1)}, u"65535"},
        FormatCase{"HexOfNegativeSignedChar", u"%x", {static_cast<signed char>(-2)}, u"fe"},
        FormatCase{"Hex", u"%x %X", {0xABC, 0xABC}, u"abc ABC"},
        FormatCase{"HexOfNegativeInt", u"%x", {-1}, u"ffffffff"},
        FormatCase{"ZeroPadded", u"%02d %02d %04d %02u", {5, 123, -5, 3u}, u"05 123 -005 03"},
        FormatCase{"LongForms", u"%ld %lu %lx", {int32_t(-123456), uint32_t(4000000000u), uint32_t(0xDEADBEEF)},
                   u"-123456 4000000000 deadbeef"},
        FormatCase{"LongDoesNotTruncate", u"%ld", {int64_t(5000000000)}, u"5000000000"},
        FormatCase{"ShortDoesNotTruncate", u"%hd %hhu", {70000, 300u}, u"70000 300"},
        FormatCase{"UpperHexPadded", u"%08X", {0xBEEF}, u"0000BEEF"},
        FormatCase{"I64", u"%I64d", {std::numeric_limits<int64_t>::min()}, u"-9223372036854775808"},
        FormatCase{"LongLong", u"%llu %lld", {std::numeric_limits<uint64_t>::max(), int64_t(-5)},
                   u"18446744073709551615 -5"},
        FormatCase{"Octal", u"%o %#o %#o", {8, 8, 0}, u"10 010 0"},
        FormatCase{"AlternateHex", u"%#x %#X %#x", {255, 255, 0}, u"0xff 0XFF 0"},
        FormatCase{"Signs", u"%+d % d %+ d % d", {5, 5, 5, -5}, u"+5  5 +5 -5"},
        FormatCase{"PlusIgnoredForUnsigned", u"%+u", {5u}, u"5"},
        FormatCase{"LeftAlign", u"[%-5d][%-05d]", {42, 42}, u"[42   ][42   ]"},
        FormatCase{"Precision", u"[%.0d][%5.3d][%08.3d][%.3x]", {0, 7, 7, 10}, u"[][  007][     007][00a]"},
        FormatCase{"AlternateHexZeroPadded", u"%#010x", {255}, u"0x000000ff"},
        FormatCase{"Bool", u"%d%d", {true, false}, u"10"},
        FormatCase{"Address", u"%lx", {reinterpret_cast<const void*>(uintptr_t(0x7f00deadbeef))}, u"7f00deadbeef"},
        // Characters.
        FormatCase{"Character", u"%c%c", {'A', 0x20AC}, u"A\u20AC"},
        FormatCase{"CharacterOfHighByte", u"%c", {static_cast<char>('\xE9')}, u"\u00E9"},
        FormatCase{"CharacterBeyondTheBmp", u"%c", {0x1F3B5}, u"\U0001F3B5"},
        FormatCase{"CharacterWidth", u"[%3c][%-3c]", {'x', 'y'}, u"[  x][y  ]"},
        // Floating point.
        FormatCase{"Fixed", u"%.2f %1.2f %3.2f", {3.14159, 2.5, 1.005}, u"3.14 2.50 1.00"},
        FormatCase{"FixedZeroPadded", u"%06.3f %06.3f %02.0f", {-1.5, 1.5, 7.6}, u"-1.500 01.500 08"},
        FormatCase{"FixedDefault", u"%f", {1.0 / 3}, u"0.333333"},
        FormatCase{"FixedOfFloat", u"%.3f", {2.5f}, u"2.500"},
        FormatCase{"FixedTiesToEven", u"%.1f %.0f %.0f", {2.25, 0.5, 1.5}, u"2.2 0 2"},
        FormatCase{"Exponent", u"%e %E %.0e", {12345.678, 12345.678, 5.0}, u"1.234568e+04 1.234568E+04 5e+00"},
        FormatCase{"General", u"%g %g %G %g", {0.0001, 1e-5, 1e-5, 123456789.0}, u"0.0001 1e-05 1E-05 1.23457e+08"},
        FormatCase{"GeneralAlternate", u"%#g %#.3g", {1.0, 100000.0}, u"1.00000 1.00e+05"},
        FormatCase{"GeneralAlternateRoundingUp", u"%#g %#.3g %#.2g %#.1g", {999999.5, 999.5, 99.5, 9.5},
                   u"1.00000e+06 1.00e+03 1.0e+02 1.e+01"},
        FormatCase{"NotFinite", u"%f %F %e %G %f", {kInfinity, kInfinity, -kInfinity, kNaN, -kNaN},
                   u"inf INF -inf NAN -nan"},
        FormatCase{"NotFiniteIsNotZeroPadded", u"[%05f][%-6f]", {-kInfinity, kNaN}, u"[ -inf][nan   ]"},
        FormatCase{"NegativeZero", u"%.1f", {-0.0}, u"-0.0"},
        FormatCase{"HugePrecisionCountsZeros", u"%.1100f", {0.5},
                   u"0.5" + std::u16string(1099, u'0')},
        // Percent signs.
        FormatCase{"Percent", u"100%% %5%", {}, u"100% %"},
        FormatCase{"EscapedPercentBeforeS", u"%%s %%S", {"unused"}, u"%s %S"},
        // Missing, extra and mismatched arguments.
        FormatCase{"FewerArgumentsThanConversions", u"%d-%d-%d|%s|%S", {1, 2}, u"1-2-||"},
        FormatCase{"NoArguments", u"a%db%sc", {}, u"abc"},
        FormatCase{"ExtraArgumentsIgnored", u"%d", {1, 2, "x"}, u"1"},
        FormatCase{"NumberConversionOfText", u"[%d][%f][%c]", {"text", u"wide", "t"}, u"[][][]"},
        FormatCase{"TextConversionOfNumber", u"[%s][%S]", {5, 2.5}, u"[][]"},
        FormatCase{"IntegerConversionOfFloating", u"%d %d %x %u", {2.9, -2.9, 255.0, 1e30},
                   u"2 -2 ff 9223372036854775807"},
        FormatCase{"FloatingConversionOfIntegers", u"%f %.1f %e", {3, -2, uint64_t(1) << 40},
                   u"3.000000 -2.0 1.099512e+12"},
        FormatCase{"MismatchStillConsumesTheArgument", u"%s/%d", {7, 8}, u"/8"},
        // Malformed conversions are copied as they stand and take no argument.
        FormatCase{"TrailingPercent", u"100%", {}, u"100%"},
        FormatCase{"UnknownConversion", u"%y%d", {4}, u"%y4"},
        FormatCase{"StarIsNotSupported", u"%*d", {4}, u"%*d"},
        FormatCase{"CutOffSpecification", u"%-5", {4}, u"%-5"}));

TEST(StringFormat, StringObjectsFormatAsTheirUnits)
{
    const auto name = ZvString::stringWithWideChars(u"Deck \u00C9");
    const ZvString* raw = name.get();
    // "%S" has to accept the owning pointer and the raw pointer alike and print the same units for
    // both.
    EXPECT_EQ(unitsOf(ZvString::stringWithFormat(u"%S|%S|%s", name, raw, "x").get()), u"Deck \u00C9|Deck \u00C9|x");
    // The cast keeps the argument typed as a string object, so this covers a null object rather
    // than the null character pointers of the table.
    EXPECT_EQ(unitsOf(ZvString::stringWithFormat(u"%S", static_cast<const ZvString*>(nullptr)).get()), u"(null)");
}

TEST(StringFormat, FormatObjectAndNullFormat)
{
    const auto pattern = ZvString::stringWithWideChars(u"%04d:%s");
    EXPECT_EQ(unitsOf(ZvString::stringWithFormat(pattern.get(), 7, "x").get()), u"0007:x");
    // The casts on this line and the next choose which kind of null format is passed. Both give an
    // empty string object, not a null result, which is why length() can be called directly.
    EXPECT_EQ(ZvString::stringWithFormat(static_cast<const ZvString*>(nullptr), 7)->length(), 0u);
    EXPECT_EQ(ZvString::stringWithFormat(static_cast<const char16_t*>(nullptr), 7)->length(), 0u);

    // The test owns the reference from alloc() and drops it with release() at the end. With no
    // arguments both conversions write nothing, not even the zero padding of "%04d", so only the
    // colon remains.
    ZvString* string = ZvString::alloc()->initWithFormat(pattern.get(), ZvFormatArguments());
    EXPECT_EQ(unitsOf(string), u":");
    // Initialises the same object a second time: a null format has to return that object and
    // replace its ":" with an empty text that still ends in a null unit.
    EXPECT_EQ(string->initWithFormat(nullptr, ZvFormatArguments()), string);
    EXPECT_EQ(string->length(), 0u);
    EXPECT_EQ(string->wideChars()[0], u'\0');
    string->release();
}

TEST(StringFormat, DescriptionOfAPlainObject)
{
    ZvObject* object = ZvObject::alloc();
    char expected[64];
    // The description contains the object's address, so the expected text can only be built at run
    // time. The 64 bytes are ample: 10 for "ZvObject: ", at most 16 hex digits for a 64-bit value,
    // and the null.
    std::snprintf(expected, sizeof expected, "ZvObject: %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)));
    EXPECT_EQ(unitsOf(object->description().get()), widened(expected));
    object->release();
}

TEST(StringFormat, AppendFormatAppends)
{
    // The two appends write 3 and 2 units, one more than the capacity asked for, so the second
    // also covers growth that must keep the text already there.
    auto text = ZvMutableString::stringWithCapacity(4);
    text->appendFormat(u"%s=%d", "a", 1);
    text->appendFormat(u";%S", u"b");
    EXPECT_EQ(unitsOf(text.get()), u"a=1;b");
}

// Floating conversions give exactly what C's printf gives.
TEST(StringFormat, FloatingConversionsMatchPrintf)
{
    // Left-aligned patterns end in '|', which both sides copy literally, so the padding before it
    // is easy to see in a failure message.
    const char* formats[] = {"%f",     "%.0f",   "%.1f",   "%.2f",    "%.3f",    "%10.4f",   "%-10.2f|", "%+f",
                             "% f",    "%#.0f",  "%e",     "%.0e",    "%#.0e",   "%.10e",    "%E",       "%g",
                             "%.0g",   "%.1g",   "%.3g",   "%.10g",   "%#g",     "%#.3g",    "%#.0g",    "%#.10g",
                             "%G",     "%012.3f", "%012.3e", "%-+12.3g|", "%.17g", "%.20f",    "%.30e",    "%+08.2f",
                             "%010.4g", "%#G",   "% 015.5e"};
    // The values are picked for rounding and range. 0.125 to two places is an exact tie and goes
    // to the even digit, "0.12"; 9.5 to no places gains a digit and becomes "10"; 5e-324 is the
    // smallest subnormal and DBL_MAX the largest finite value.
    const double values[] = {0.0,      -0.0,     1.0,       -1.0,      0.5,       1.5,        2.5,         0.125,
                             1e-5,     1.005,    3.14159265358979, 123456789.0, 1e21, 1e-300,  5e-324,      DBL_MAX,
                             9.9999995, 0.0001,  99999.95,  1e100,     0.000123456, 999999.5, 9.5,         -123.456,
                             kInfinity, -kInfinity, kNaN};
    for (const char* pattern : formats) {
        std::u16string widePattern = widened(pattern);
        for (const double value : values) {
            // glibc drops the zeros that '#' keeps when "%#g" rounds up into the next power
            // of ten ("1.e+06"); the standard's answer is checked in the table instead.
            if (value == 999999.5 && (std::string(pattern) == "%#g" || std::string(pattern) == "%#G"))
                continue;
            // The longest expected text comes from DBL_MAX under "%.20f": 309 digits, the point
            // and 20 decimals, well below this size. A pattern with a much larger precision would
            // need more room, since snprintf cuts its output to fit.
            char expected[2048];
            std::snprintf(expected, sizeof expected, pattern, value);
            EXPECT_EQ(format(widePattern.c_str(), {value}), widened(expected)) << pattern << " of " << value;
        }
    }
}

TEST(StringFormat, IntegerConversionsMatchPrintf)
{
    const char* formats[] = {"%d",  "%5d",   "%-5d|", "%05d", "%+d",  "% d",    "%.3d",   "%8.3d",   "%-8.3d|",
                             "%x",  "%#x",   "%#10x", "%#010x", "%o", "%#o",    "%X",     "%.0d",    "%u",
                             "%#.0o", "%+05d", "% 05d", "%-+6d|", "%.0x", "%#.5o", "%#8.3x", "%i"};
    // 0 is the special case for "%.0d", which prints nothing, and for "%#.0o", which still prints
    // "0". INT_MIN has no positive counterpart in int, so a formatter that simply negated it would
    // overflow.
    const int values[] = {0, 1, -1, 42, -42, 255, INT_MIN, INT_MAX};
    for (const char* pattern : formats) {
        const std::u16string widePattern = widened(pattern);
        const std::string text(pattern);
        // The conversion letter is the last character that is not the '|' marker: "%-8.3d|" yields
        // 'd'. A new pattern with any other text after its letter would be misread here.
        const char conversion = text[text.find_last_not_of('|')];
        const bool isSigned = conversion == 'd' || conversion == 'i';
        for (const int value : values) {
            char expected[128];
            // snprintf takes its argument through varargs, so its type has to match the
            // conversion: int for 'd' and 'i', unsigned for the others. ZvString gets the plain
            // int in both cases and has to arrive at the same digits, such as ffffffff for -1
            // under "%x".
            if (isSigned)
                std::snprintf(expected, sizeof expected, pattern, value);
            else
                std::snprintf(expected, sizeof expected, pattern, static_cast<unsigned>(value));
            EXPECT_EQ(format(widePattern.c_str(), {value}), widened(expected)) << pattern << " of " << value;
        }
    }
}

// ---- Room, retries and the overflow result

// Exposes the buffer's capacity: the room the last formatting pass had.
class FormatProbe : public ZvString
{
public:
    // Returns a raw pointer whose reference the caller has to give back with release().
    static FormatProbe* make() { return new FormatProbe; }
    // Counts the terminating null as well, so a room of 64 units reads as 65 here.
    uint32_t capacity() const { return characters_.capacity(); }
};

struct RoomCase
{
    uint32_t outputLength;
    // Units available for output in the final pass, without the terminator.
    uint32_t room;
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.outputLength << " units"; }

class FormatRoom : public testing::TestWithParam<RoomCase>
{
};

// Output of 5000 units passes through rooms of 64, 128 and so on up to 4096, all too small, and
// settles at 8192. The terminator has a place of its own, so exactly 64 units still fit the first
// room.
TEST_P(FormatRoom, RoomDoublesFrom64UntilTheOutputFits)
{
    const RoomCase& c = GetParam();
    const std::string text(c.outputLength, 'x');
    const ZvFormatArgument arguments[] = {text.c_str()};
    const auto pattern = ZvString::stringWithWideChars(u"%s");
    FormatProbe* probe = FormatProbe::make();
    // Stops the test if another object comes back, because the checks below read the probe itself.
    ASSERT_EQ(probe->initWithFormat(pattern.get(), arguments), probe);
    EXPECT_EQ(probe->length(), c.outputLength);
    EXPECT_EQ(probe->wideChars()[c.outputLength], u'\0');
    EXPECT_EQ(probe->capacity(), c.room + 1);
    // Ties the real buffer to ZvFormatRoomFor, so the limit tests below can check large sizes
    // through that function without building the text.
    EXPECT_EQ(ZvFormatRoomFor(c.outputLength), c.room);
    probe->release();
}

// The lengths sit on both sides of a doubling, 64 and 65, then 128 and 129, where an off-by-one in
// the comparison would show.
INSTANTIATE_TEST_SUITE_P(Table, FormatRoom,
                         testing::Values(RoomCase{0, 64}, RoomCase{10, 64}, RoomCase{64, 64}, RoomCase{65, 128},
                                         RoomCase{100, 128}, RoomCase{128, 128}, RoomCase{129, 256},
                                         RoomCase{5000, 8192}));

TEST(FormatRoomLimit, LargestRoomIs16777216Units)
{
    EXPECT_EQ(ZvFormatRoomFor(8388608), 8388608u);
    EXPECT_EQ(ZvFormatRoomFor(8388609), 16777216u);
    EXPECT_EQ(ZvFormatRoomFor(16777216), 16777216u);
    // 16777216 is 64 doubled 18 times. One unit more has no room at all, and 0 is the answer that
    // says so.
    EXPECT_EQ(ZvFormatRoomFor(16777217), 0u);
}

TEST(FormatRoomLimit, ExactlyTheLargestRoomStillFormats)
{
    const auto string = ZvString::stringWithFormat(u"%16777216d", 1);
    // Has to be an ASSERT: an overflow would leave a string of two units, and the index 16777215
    // below would then read far outside it.
    ASSERT_EQ(string->length(), 16777216u);
    EXPECT_EQ(string->wideChars()[0], u' ');
    // The width counts the digit too, so 16777215 spaces fill indexes 0 to 16777214 and the digit
    // comes last.
    EXPECT_EQ(string->wideChars()[16777215], u'1');
}

// A reporter for the tests: counts calls and remembers the last size.
struct OverflowLog
{
    // The reporter is a plain function pointer and cannot carry an object, so what it records is
    // static and shared by the tests.
    static inline int calls = 0;
    static inline uint64_t needed = 0;
    static inline std::u16string format;
    static void record(const char16_t* text, uint64_t units)
    {
        ++calls;
        needed = units;
        // Assigning to the u16string copies the text, so the log does not depend on the pointer
        // after the call returns.
        format = text;
    }
};

class FormatOverflow : public testing::Test
{
protected:
    void SetUp() override
    {
        // Only the count is reset. The size and the format keep their values from the last report,
        // so they mean something only once the count shows a call in this test.
        OverflowLog::calls = 0;
        // The setter hands back the reporter that was installed before, which is kept for
        // TearDown.
        previous_ = ZvSetFormatOverflowReporter(&OverflowLog::record);
    }
    // Also undoes a reporter that a test body installed itself, because previous_ was taken before
    // the body ran.
    void TearDown() override { ZvSetFormatOverflowReporter(previous_); }

private:
    ZvFormatOverflowReporter previous_ = nullptr;
};

TEST_F(FormatOverflow, TwentyMillionUnitsGiveTwoApostrophesAndAreReported)
{
    // The whole output is needed to know the size: the report gives 20000000, not the limit it
    // exceeded. The count of 1 shows that the attempts with smaller rooms are not reported one by
    // one.
    const auto string = ZvString::stringWithFormat(u"%20000000d", 7);
    EXPECT_EQ(unitsOf(string.get()), u"''");
    EXPECT_EQ(OverflowLog::calls, 1);
    EXPECT_EQ(OverflowLog::needed, 20000000u);
    EXPECT_EQ(OverflowLog::format, u"%20000000d");
}

TEST_F(FormatOverflow, LongTextsOverflowToo)
{
    // Each half would fit in the largest room by itself; only their sum of 20000000 units goes
    // beyond it. This shows that the limit applies to the whole output and not to a single
    // conversion.
    const std::string half(10000000, 'a');
    const auto string = ZvString::stringWithFormat(u"%s%s", half.c_str(), half.c_str());
    EXPECT_EQ(unitsOf(string.get()), u"''");
    EXPECT_EQ(OverflowLog::calls, 1);
    EXPECT_EQ(OverflowLog::needed, 20000000u);
}

TEST_F(FormatOverflow, OneUnitBeyondTheLargestRoom)
{
    EXPECT_EQ(unitsOf(ZvString::stringWithFormat(u"%16777217d", 1).get()), u"''");
    EXPECT_EQ(OverflowLog::calls, 1);
}

// A reporter whose own message overflows is not called again from inside itself.
void recursiveReporter(const char16_t*, uint64_t)
{
    ++OverflowLog::calls;
    // The inner call overflows too and still has to return the two apostrophes, but without a
    // report. If it were reported, this function would call itself without end.
    const auto again = ZvString::stringWithFormat(u"%20000000d", 1);
    EXPECT_EQ(unitsOf(again.get()), u"''");
}

TEST_F(FormatOverflow, ReporterCannotRecurse)
{
    // Replaces the recorder set by the fixture but counts in the same field, so a nested report
    // would raise the count above 1.
    ZvSetFormatOverflowReporter(&recursiveReporter);
    EXPECT_EQ(unitsOf(ZvString::stringWithFormat(u"%20000000d", 1).get()), u"''");
    EXPECT_EQ(OverflowLog::calls, 1);
}

TEST(FormatUnits, WritesOnlyWhatFitsAndCountsEverything)
{
    char16_t buffer[8];
    // Fills the buffer with a marker, so any unit written past the limit is noticed.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const ZvFormatArgument arguments[] = {12345, "abcdef"};
    // "12345-abcdef" has 5 + 1 + 6 = 12 units. All 12 are counted although only 4 may be written,
    // which tells a caller how much room a second pass needs. No terminator is added: the fifth
    // unit is still '#'.
    EXPECT_EQ(ZvFormatUnits(u"%d-%s", arguments, buffer, 4), 12u);
    EXPECT_EQ(std::u16string(buffer, 8), u"1234####");
    // With a null buffer nothing is written, whatever the limit says, and the count stays the
    // same.
    EXPECT_EQ(ZvFormatUnits(u"%d-%s", arguments, nullptr, 100), 12u);
    EXPECT_EQ(ZvFormatUnits(nullptr, arguments, buffer, 8), 0u);
}

// ---- Numeric values

struct IntCase
{
    const char16_t* text;
    int32_t value;
};

// The text with every unit outside printable ASCII written as \uXXXX.
void printUnits(const char16_t* text, std::ostream* out)
{
    *out << '"';
    // Stops at the first null unit, so the text has to be terminated.
    for (; *text; ++text) {
        if (*text >= 0x20 && *text < 0x7F) {
            *out << char(*text);
        } else {
            // Holds the backslash, the 'u', four hex digits and the null, 7 in all. A UTF-16 unit
            // never exceeds 0xFFFF, so four digits are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(*text));
            *out << escaped;
        }
    }
    *out << '"';
}

void PrintTo(const IntCase& c, std::ostream* out) { printUnits(c.text, out); }

class IntValue : public testing::TestWithParam<IntCase>
{
};

TEST_P(IntValue, ReadsASignedDecimalAndClamps)
{
    EXPECT_EQ(ZvString::stringWithWideChars(GetParam().text)->intValue(), GetParam().value);
}

// Reading skips leading ASCII white space, takes one sign and stops at the first unit that is not
// a digit: "0x1A" ends after its 0, and "- 5" has no digit right after the sign. The values next
// to both int32_t limits check that clamping starts exactly there, and the very long numbers that
// accumulating digits does not wrap around. U+0663 and U+00A0 count neither as a digit nor as a
// space.
INSTANTIATE_TEST_SUITE_P(Table, IntValue,
                         testing::Values(IntCase{u"  -42abc", -42}, IntCase{u"abc", 0}, IntCase{u"", 0},
                                         IntCase{u"+17", 17}, IntCase{u"\t\n\v\f\r 12", 12}, IntCase{u"12.9", 12},
                                         IntCase{u"- 5", 0}, IntCase{u"0x1A", 0}, IntCase{u"007", 7},
                                         IntCase{u"2147483647", INT32_MAX}, IntCase{u"2147483648", INT32_MAX},
                                         IntCase{u"-2147483648", INT32_MIN}, IntCase{u"-2147483649", INT32_MIN},
                                         IntCase{u"99999999999999999999999", INT32_MAX},
                                         IntCase{u"-99999999999999999999999", INT32_MIN},
                                         IntCase{u"\u0663", 0}, IntCase{u"\u00A05", 0}));

struct DoubleCase
{
    const char16_t* text;
    double value;
};

void PrintTo(const DoubleCase& c, std::ostream* out) { printUnits(c.text, out); }

class DoubleValue : public testing::TestWithParam<DoubleCase>
{
};

TEST_P(DoubleValue, ReadsADecimalNumber)
{
    const double value = ZvString::stringWithWideChars(GetParam().text)->doubleValue();
    // Compares exactly, not within a tolerance, so the result has to be the very double the
    // compiler makes of the literal.
    EXPECT_EQ(value, GetParam().value);
    // 0.0 and -0.0 compare equal, so the sign needs a check of its own; "-0" and "-0.0001e-400"
    // depend on it.
    EXPECT_EQ(std::signbit(value), std::signbit(GetParam().value));
}

// An exponent without digits is left out and the number before it stands: "2e-x" gives 2. Words
// such as "inf" and "nan" are not numbers and give 0. Results too large become infinite and those
// too small become zero, each keeping its sign. The exponents with very many digits make sure that
// reading them does not overflow into a harmless-looking value.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleValue,
    testing::Values(DoubleCase{u"3.5e2x", 350.0}, DoubleCase{u"  -0.25", -0.25}, DoubleCase{u".5", 0.5},
                    DoubleCase{u"5.", 5.0}, DoubleCase{u"+2.5E-1", 0.25}, DoubleCase{u"1e", 1.0},
                    DoubleCase{u"1e+", 1.0}, DoubleCase{u"2e-x", 2.0}, DoubleCase{u"abc", 0.0}, DoubleCase{u"", 0.0},
                    DoubleCase{u".", 0.0}, DoubleCase{u"-", 0.0}, DoubleCase{u"12,5", 12.0},
                    DoubleCase{u"inf", 0.0}, DoubleCase{u"nan", 0.0}, DoubleCase{u"0x10", 0.0},
                    DoubleCase{u"-0", -0.0}, DoubleCase{u"1e400", HUGE_VAL}, DoubleCase{u"-1e400", -HUGE_VAL},
                    DoubleCase{u"1e-400", 0.0}, DoubleCase{u"-0.0001e-400", -0.0},
                    DoubleCase{u"4.9406564584124654e-324", 4.9406564584124654e-324},
                    DoubleCase{u"1.7976931348623157e308", DBL_MAX},
                    DoubleCase{u"123456789012345678901234567890", 123456789012345678901234567890.0},
                    DoubleCase{u"0.1", 0.1}, DoubleCase{u"1e99999999999999999999", HUGE_VAL},
                    DoubleCase{u"0.000000000000000000000000000001e-99999999999", 0.0}));

TEST(FloatValue, IsTheNearestSinglePrecisionValue)
{
    EXPECT_EQ(ZvString::stringWithWideChars(u"0.1")->floatValue(), 0.1f);
    EXPECT_EQ(ZvString::stringWithWideChars(u"-2.5x")->floatValue(), -2.5f);
    // This decimal lies slightly above FLT_MAX, but FLT_MAX is still the nearest float, so it must
    // not turn into infinity. 1e39 on the next line is far enough beyond to do so.
    EXPECT_EQ(ZvString::stringWithWideChars(u"3.4028235e38")->floatValue(), FLT_MAX);
    EXPECT_EQ(ZvString::stringWithWideChars(u"1e39")->floatValue(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ZvString::stringWithWideChars(u"-1e39")->floatValue(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ZvString::stringWithWideChars(u"1e-50")->floatValue(), 0.0f);
    EXPECT_EQ(ZvString::stringWithWideChars(u"text")->floatValue(), 0.0f);
}

} // namespace
