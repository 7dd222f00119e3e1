/*
 * Checks how one number object answers when asked for its value as another type, and how it
 * compares, hashes and prints. The tests are mostly tables: a row names a stored value, builds the
 * number through a factory such as numberWithInt and lists the expected answers, and a loop runs
 * the same checks on each row. SCOPED_TRACE adds the row's name to a failure. Two views of the
 * value recur: integer getters take the low bits of a 64-bit integer, while equality, ordering and
 * hashing work on the value as a double. The tests share no state, so they can run in any order.
 */
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace Zelvora;

namespace {

// Gives "<null>" for an empty pointer, so a missing string shows up as a readable mismatch and is
// not dereferenced. The copy goes by length(), not by a terminator.
std::u16string textOf(const ZvObjectPtr<ZvString>& string)
{
    return string ? std::u16string(string->wideChars(), string->length()) : u"<null>";
}

// What every getter should answer for one stored value.
struct Conversions
{
    // Rows fill this struct by position, so the field order here must match the order of the
    // values in the table. Swapping two fields of similar type would still compile and check the
    // wrong getter.
    const char* name;
    // A factory and not a finished object: the number is made inside the loop, where the row's
    // name is already in the failure trace.
    std::function<ZvObjectPtr<ZvNumber>()> make;
    bool boolValue;
    int8_t charValue;
    double doubleValue;
    float floatValue;
    int32_t intValue;
    // The "long" getters are expected to give 32 bits, whatever width the platform's own long has.
    int32_t longValue;
    int64_t longLongValue;
    int16_t shortValue;
    uint8_t unsignedCharValue;
    uint32_t unsignedIntValue;
    uint32_t unsignedLongValue;
    uint64_t unsignedLongLongValue;
    uint16_t unsignedShortValue;
};

} // namespace

TEST(ZvNumber, EveryGetterConvertsEveryStoredType)
{
    // Worked row: -5000000000 is 0xFFFFFFFED5FA0E00 in 64 bits. The 32-bit getters keep
    // 0xD5FA0E00, which reads as 3589934592 unsigned and as 3589934592 - 4294967296 = -705032704
    // signed. The 16-bit getters keep 0x0E00 and the 8-bit ones 0x00. In the same way 300.75
    // becomes 300 = 0x12C, whose low byte 0x2C is 44, and the unsigned char 200 read as a signed
    // one is 200 - 256 = -56.
    const Conversions cases[] = {
        // Signed values sign-extend; narrower getters keep the low bits.
        {"int -2", [] { return ZvNumber::numberWithInt(-2); },
         false, -2, -2.0, -2.0f, -2, -2, -2, -2, 0xFE, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFFFFFFFFEull, 0xFFFE},
        {"bool true", [] { return ZvNumber::numberWithBool(true); },
         true, 1, 1.0, 1.0f, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"bool false", [] { return ZvNumber::numberWithBool(false); },
         false, 0, 0.0, 0.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // Floating values truncate toward zero through a 64-bit integer.
        {"double -2.7", [] { return ZvNumber::numberWithDouble(-2.7); },
         false, -2, -2.7, -2.7f, -2, -2, -2, -2, 0xFE, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFFFFFFFFEull, 0xFFFE},
        {"double 3.0e9", [] { return ZvNumber::numberWithDouble(3.0e9); },
         false, 0, 3.0e9, 3.0e9f, -1294967296, -1294967296, 3000000000, 0x5E00, 0, 3000000000u, 3000000000u,
         3000000000ull, 0x5E00},
        {"float 300.75", [] { return ZvNumber::numberWithFloat(300.75f, 2); },
         false, 44, 300.75, 300.75f, 300, 300, 300, 300, 44, 300, 300, 300, 300},
        {"long 70000", [] { return ZvNumber::numberWithLong(70000); },
         false, 0x70, 70000.0, 70000.0f, 70000, 70000, 70000, 0x1170, 0x70, 70000, 70000, 70000, 0x1170},
        {"long long 0x123456789", [] { return ZvNumber::numberWithLongLong(0x123456789LL); },
         false, -119, 4886718345.0, 4886718345.0f, 0x23456789, 0x23456789, 0x123456789LL, 0x6789, 0x89,
         0x23456789u, 0x23456789u, 0x123456789ull, 0x6789},
        {"long long -5000000000", [] { return ZvNumber::numberWithLongLong(-5000000000LL); },
         false, 0, -5.0e9, -5.0e9f, -705032704, -705032704, -5000000000LL, 0x0E00, 0x00, 0xD5FA0E00u,
         0xD5FA0E00u, 0xFFFFFFFED5FA0E00ull, 0x0E00},
        // Unsigned values zero-extend.
        {"unsigned char 200", [] { return ZvNumber::numberWithUnsignedChar(200); },
         false, -56, 200.0, 200.0f, 200, 200, 200, 200, 200, 200, 200, 200, 200},
        {"unsigned int 3000000000", [] { return ZvNumber::numberWithUnsignedInt(3000000000u); },
         false, 0, 3.0e9, 3.0e9f, -1294967296, -1294967296, 3000000000LL, 0x5E00, 0, 3000000000u, 3000000000u,
         3000000000ull, 0x5E00},
        {"unsigned long 1", [] { return ZvNumber::numberWithUnsignedLong(1); },
         true, 1, 1.0, 1.0f, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"unsigned long long 2^63", [] { return ZvNumber::numberWithUnsignedLongLong(1ull << 63); },
         false, 0, 9.223372036854775808e18, 9.223372036854775808e18f, 0, 0, INT64_MIN, 0, 0, 0, 0,
         1ull << 63, 0},
    };
    for (const Conversions& c : cases) {
        SCOPED_TRACE(c.name);
        auto number = c.make();
        // A null number ends the whole test here, before the getters below would dereference it.
        ASSERT_TRUE(number);
        EXPECT_EQ(number->boolValue(), c.boolValue);
        EXPECT_EQ(number->charValue(), c.charValue);
        // Exact comparison is intended: the floating getters must not pass through the truncated
        // integer, so -2.7 stays -2.7 here while the integer getters answer -2.
        EXPECT_EQ(number->doubleValue(), c.doubleValue);
        EXPECT_EQ(number->floatValue(), c.floatValue);
        EXPECT_EQ(number->intValue(), c.intValue);
        EXPECT_EQ(number->longValue(), c.longValue);
        EXPECT_EQ(number->longLongValue(), c.longLongValue);
        EXPECT_EQ(number->shortValue(), c.shortValue);
        EXPECT_EQ(number->unsignedCharValue(), c.unsignedCharValue);
        EXPECT_EQ(number->unsignedIntValue(), c.unsignedIntValue);
        EXPECT_EQ(number->unsignedLongValue(), c.unsignedLongValue);
        EXPECT_EQ(number->unsignedLongLongValue(), c.unsignedLongLongValue);
        EXPECT_EQ(number->unsignedShortValue(), c.unsignedShortValue);
    }
}

// A double that no signed 64-bit integer can hold has no truncated value, so the expected answer
// is one fixed pattern, 0x8000000000000000. It does not saturate: 1.0e300 gives INT64_MIN, not
// INT64_MAX. The narrower getter then takes its low bits as usual, which are zero.
TEST(ZvNumber, FloatingValuesBeyondSixtyFourBitsGiveTheIndefiniteInteger)
{
    // 9.3e18 is just above 2^63, about 9.22e18. It would fit an unsigned 64-bit integer, yet the
    // unsigned getter must give the same pattern, because it too goes through the signed
    // conversion.
    const double values[] = {std::nan(""), 1.0e300, -1.0e300, 9.3e18, std::numeric_limits<double>::infinity()};
    for (double value : values) {
        SCOPED_TRACE(value);
        auto number = ZvNumber::numberWithDouble(value);
        EXPECT_EQ(number->longLongValue(), INT64_MIN);
        EXPECT_EQ(number->intValue(), 0); // the low bits of 0x8000000000000000
        EXPECT_EQ(number->unsignedLongLongValue(), 0x8000000000000000ull);
    }
    // The edge of the range still converts.
    EXPECT_EQ(ZvNumber::numberWithDouble(-9223372036854775808.0)->longLongValue(), INT64_MIN);
    // This is 2^63 - 1024, the largest double below 2^63, since doubles of that size are 1024
    // apart. It must come through exactly, while the next double up is already out of range.
    EXPECT_EQ(ZvNumber::numberWithDouble(9223372036854774784.0)->longLongValue(), 9223372036854774784LL);
}

// boolValue asks whether the value equals one, not whether it is nonzero, so 2 and -1 are false.
// The comparison must come before any narrowing: 1.5 would truncate to 1, and 2^32+1 has 1 in its
// low 32 bits, yet both must be false.
TEST(ZvNumber, BoolValueIsTrueOnlyForOne)
{
    struct Case
    {
        const char* name;
        // Holds the number for as long as the table lives. The rows are built before the loop
        // starts, so the trace in the loop covers the checks and not the construction.
        ZvObjectPtr<ZvNumber> number;
        bool expected;
    } cases[] = {
        {"int 1", ZvNumber::numberWithInt(1), true},
        {"int 2", ZvNumber::numberWithInt(2), false},
        {"int -1", ZvNumber::numberWithInt(-1), false},
        {"int 0", ZvNumber::numberWithInt(0), false},
        {"double 1.0", ZvNumber::numberWithDouble(1.0), true},
        {"double 0.5", ZvNumber::numberWithDouble(0.5), false},
        {"double 1.5", ZvNumber::numberWithDouble(1.5), false},
        {"float 1.0", ZvNumber::numberWithFloat(1.0f, 2), true},
        {"bool true", ZvNumber::numberWithBool(true), true},
        {"bool false", ZvNumber::numberWithBool(false), false},
        {"unsigned long long 1", ZvNumber::numberWithUnsignedLongLong(1), true},
        {"unsigned long long 2^32+1", ZvNumber::numberWithUnsignedLongLong((1ull << 32) + 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number->boolValue(), c.expected);
    }
}

// The hash adds up the eight bytes of the value's double form, so the stored type has no influence
// and numbers that are equal as doubles share a hash. For 1 the bytes are 0x3F, 0xF0 and six
// zeros: 63 + 240 = 303. For 0.1 they are 0x3F, 0xB9, five times 0x99 and 0x9A: 63 + 185 + 765 +
// 154 = 1167. A change to the hash must keep it in step with isEqual.
TEST(ZvNumber, HashIsTheByteSumOfTheDouble)
{
    struct Case
    {
        const char* name;
        ZvObjectPtr<ZvNumber> number;
        uint32_t expected;
    } cases[] = {
        {"int 1", ZvNumber::numberWithInt(1), 303},           // 0x3FF0000000000000
        {"double 1.0", ZvNumber::numberWithDouble(1.0), 303},
        {"bool true", ZvNumber::numberWithBool(true), 303},
        {"unsigned char 1", ZvNumber::numberWithUnsignedChar(1), 303},
        {"unsigned long long 1", ZvNumber::numberWithUnsignedLongLong(1), 303},
        {"int 0", ZvNumber::numberWithInt(0), 0},
        {"double -1.0", ZvNumber::numberWithDouble(-1.0), 431}, // 0xBFF0000000000000
        {"int 2", ZvNumber::numberWithInt(2), 64},               // 0x4000000000000000
        {"float 0.5", ZvNumber::numberWithFloat(0.5f, 2), 287},  // 0x3FE0000000000000
        {"double 0.1", ZvNumber::numberWithDouble(0.1), 1167},   // 0x3FB999999999999A
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number->hash(), c.expected);
    }
}

// Equality and ordering look at the value and ignore the stored type, while the text still depends
// on it: an int 1 and a double 1.0 are equal but print as "1" and "1.00". The mixed-sign row
// matters because -1 taken as an unsigned 64-bit integer would be larger than 2^63; as doubles the
// two order correctly.
TEST(ZvNumber, NumbersOfDifferentTypesCompareAsDoubles)
{
    auto intOne = ZvNumber::numberWithInt(1);
    auto doubleOne = ZvNumber::numberWithDouble(1.0);
    EXPECT_TRUE(intOne->isEqual(doubleOne.get()));
    EXPECT_TRUE(doubleOne->isEqual(intOne.get()));
    EXPECT_TRUE(intOne->isEqualToNumber(doubleOne.get()));
    EXPECT_EQ(intOne->compare(doubleOne.get()), 0);
    EXPECT_TRUE(intOne->isEqualByCompare(doubleOne.get()));
    EXPECT_EQ(textOf(intOne->stringValue()), u"1");
    EXPECT_EQ(textOf(doubleOne->stringValue()), u"1.00");

    // NaN is neither less nor greater than anything, so compare answers 0, but it is not equal to
    // anything either, itself included. The two kinds of equality therefore part ways in the NaN
    // rows.
    const double nan = std::nan("");
    struct Case
    {
        const char* name;
        ZvObjectPtr<ZvNumber> left;
        ZvObjectPtr<ZvNumber> right;
        int32_t compare;
        bool equal;
    } cases[] = {
        {"1 < 2", ZvNumber::numberWithInt(1), ZvNumber::numberWithUnsignedLongLong(2), -1, false},
        {"2 > 1", ZvNumber::numberWithLongLong(2), ZvNumber::numberWithBool(true), 1, false},
        {"-1 < 2^63", ZvNumber::numberWithInt(-1), ZvNumber::numberWithUnsignedLongLong(1ull << 63), -1, false},
        {"0.5 > 0", ZvNumber::numberWithFloat(0.5f, 2), ZvNumber::numberWithBool(false), 1, false},
        {"200 == 200", ZvNumber::numberWithUnsignedChar(200), ZvNumber::numberWithLong(200), 0, true},
        {"NaN vs NaN", ZvNumber::numberWithDouble(nan), ZvNumber::numberWithDouble(nan), 0, false},
        {"NaN vs 1", ZvNumber::numberWithDouble(nan), ZvNumber::numberWithInt(1), 0, false},
        {"1 vs NaN", ZvNumber::numberWithInt(1), ZvNumber::numberWithDouble(nan), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left->compare(c.right.get()), c.compare);
        // isEqualByCompare follows compare, so it is true for the NaN rows, where isEqual and
        // isEqualToNumber below must be false.
        EXPECT_EQ(c.left->isEqualByCompare(c.right.get()), c.compare == 0);
        EXPECT_EQ(c.left->isEqual(c.right.get()), c.equal);
        EXPECT_EQ(c.left->isEqualToNumber(c.right.get()), c.equal);
    }
}

// Equality needs a number on both sides: the string "1" and the number 1 differ whichever of them
// is asked. Null is a valid argument: it is equal to no number, and compare places the number
// after it by answering 1.
TEST(ZvNumber, NumbersAreNeverEqualToOtherObjects)
{
    auto one = ZvNumber::numberWithInt(1);
    auto digits = ZvString::stringWithWideChars(u"1");
    EXPECT_FALSE(one->isEqual(digits.get()));
    EXPECT_FALSE(digits->isEqual(one.get()));
    EXPECT_FALSE(one->isEqual(nullptr));
    EXPECT_FALSE(one->isEqualToNumber(nullptr));
    EXPECT_TRUE(one->isEqual(one.get()));
    EXPECT_EQ(one->compare(nullptr), 1);
}

TEST(ZvNumber, StringValueUsesTheDisplayFormat)
{
    struct Case
    {
        const char* name;
        ZvObjectPtr<ZvNumber> number;
        const char16_t* expected;
    } cases[] = {
        {"int", ZvNumber::numberWithInt(-42), u"-42"},
        {"bool true", ZvNumber::numberWithBool(true), u"1"},
        {"bool false", ZvNumber::numberWithBool(false), u"0"},
        {"double", ZvNumber::numberWithDouble(3.14159), u"3.14"},
        {"float precision 2", ZvNumber::numberWithFloat(1.5f, 2), u"1.50"},
        {"float precision 3", ZvNumber::numberWithFloat(1.5f, 3), u"1.500"},
        {"float precision 0", ZvNumber::numberWithFloat(1.75f, 0), u"2"},
        {"float precision 5", ZvNumber::numberWithFloat(0.25f, 5), u"0.25000"},
        {"long", ZvNumber::numberWithLong(-70000), u"-70000"},
        {"long long", ZvNumber::numberWithLongLong(-5000000000LL), u"-5000000000"},
        {"unsigned char", ZvNumber::numberWithUnsignedChar(200), u"200"},
        {"unsigned int", ZvNumber::numberWithUnsignedInt(4000000000u), u"4000000000"},
        {"unsigned long", ZvNumber::numberWithUnsignedLong(4294967295u), u"4294967295"},
        {"unsigned long long", ZvNumber::numberWithUnsignedLongLong(18446744073709551615ull),
         u"18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textOf(c.number->stringValue()), c.expected);
        // description must give the same text as stringValue, so a change to one format has to
        // reach both.
        EXPECT_EQ(textOf(c.number->description()), c.expected);
    }
}

// The factories produce one class, not a subclass per stored type; numberKind is what separates
// booleans, integers and floating values. It does not tell widths or signedness apart.
TEST(ZvNumber, KindsAndClassRecord)
{
    struct Case
    {
        const char* name;
        ZvObjectPtr<ZvNumber> number;
        int32_t kind;
    } cases[] = {
        {"int", ZvNumber::numberWithInt(1), ZvNumber::KindInteger},
        {"bool", ZvNumber::numberWithBool(true), ZvNumber::KindBoolean},
        {"double", ZvNumber::numberWithDouble(1), ZvNumber::KindFloatingPoint},
        {"float", ZvNumber::numberWithFloat(1, 4), ZvNumber::KindFloatingPoint},
        {"long", ZvNumber::numberWithLong(1), ZvNumber::KindInteger},
        {"long long", ZvNumber::numberWithLongLong(1), ZvNumber::KindInteger},
        {"unsigned char", ZvNumber::numberWithUnsignedChar(1), ZvNumber::KindInteger},
        {"unsigned int", ZvNumber::numberWithUnsignedInt(1), ZvNumber::KindInteger},
        {"unsigned long", ZvNumber::numberWithUnsignedLong(1), ZvNumber::KindInteger},
        {"unsigned long long", ZvNumber::numberWithUnsignedLongLong(1), ZvNumber::KindInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number->numberKind(), c.kind);
        // The address is compared, not just the name: each number must report the one static
        // record.
        EXPECT_EQ(c.number->classInfo(), &ZvNumber::classRecord);
        EXPECT_STREQ(c.number->classInfo()->className, "ZvNumber");
        EXPECT_TRUE(c.number->isKindOfClass(&ZvObject::classRecord));
        // The table's pointer is the only owner, so a factory must not keep a reference of its own
        // to what it returns.
        EXPECT_EQ(c.number->retainCount(), 1);
        EXPECT_FALSE(c.number->copy()); // numbers are immutable: no copies
    }
}
