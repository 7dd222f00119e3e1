/*
 * Checks the converters between UTF-8, UTF-16 and UTF-32, and the test for a well-formed UTF-8
 * sequence, against tables of expected results. Each converter takes the addresses of a source and
 * a target pointer plus their end limits, and moves both pointers as it works. The tests therefore
 * check three things together: the returned result, the units written, and how far the source
 * pointer moved. Separate tests use targets that are too small, where a character must be written
 * whole or left unread. The last test chains four conversions over all scalar values, each step
 * reading what the one before it wrote.
 */
#include "foundation/ZvUtfConversion.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

using Bytes = std::vector<unsigned char>;
using Result = ZvConversionResult;
// The modes differ mainly on lone surrogates: Strict stops in front of one with SourceIllegal,
// while Lenient writes U+FFFD and goes on.
constexpr auto Strict = ZvConversionMode::Strict;
constexpr auto Lenient = ZvConversionMode::Lenient;

// ---- UTF-16 to UTF-8

struct Utf16To8Case
{
    const char* name;
    std::u16string source;
    ZvConversionMode mode;
    Bytes expected;
    Result result;
    size_t consumed; // source units the conversion moved past
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. It makes a failure show the case name instead of a raw dump of the object.
void PrintTo(const Utf16To8Case& c, std::ostream* out) { *out << c.name; }

// The fixture only carries the parameter. Its cases run as Table/Utf16ToUtf8, so the plain TESTs
// that use the same name form a suite of their own.
class Utf16ToUtf8 : public testing::TestWithParam<Utf16To8Case>
{
};

TEST_P(Utf16ToUtf8, ConvertsByTheTable)
{
    const Utf16To8Case& c = GetParam();
    unsigned char buffer[32] = {};
    const char16_t* source = c.source.data();
    unsigned char* target = buffer;
    // sizeof gives the element count here only because the elements are single bytes; the tests
    // with wider buffers spell out the count.
    EXPECT_EQ(ZvUtf16ToUtf8(&source, c.source.data() + c.source.size(), &target, buffer + sizeof buffer, c.mode),
              c.result);
    // The range ends at the moved target pointer, so a wrong output length fails too. In the Nul
    // case that is what tells a written zero from the zeroed buffer.
    EXPECT_EQ(Bytes(buffer, target), c.expected);
    EXPECT_EQ(size_t(source - c.source.data()), c.consumed);
}

// The rows sit on the edges where the UTF-8 length changes: 0x7FF takes two bytes, 0x800 three,
// and a surrogate pair four. A high surrogate at the very end gives SourceExhausted in both modes
// and stays unread, since its other half may still follow. In HighHighLowLenient the first high
// surrogate becomes U+FFFD and the second still pairs with the low one. Literals are split before
// "A" and "B" because a \x escape would take those letters as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8,
    testing::Values(
        Utf16To8Case{"Ascii", u"A", Strict, {0x41}, Result::Ok, 1},
        Utf16To8Case{"Nul", std::u16string(1, u'\0'), Strict, {0x00}, Result::Ok, 1},
        Utf16To8Case{"TwoBytesLow", u"\u0080", Strict, {0xC2, 0x80}, Result::Ok, 1},
        Utf16To8Case{"TwoBytesHigh", u"\u07FF", Strict, {0xDF, 0xBF}, Result::Ok, 1},
        Utf16To8Case{"ThreeBytesLow", u"\u0800", Strict, {0xE0, 0xA0, 0x80}, Result::Ok, 1},
        Utf16To8Case{"Euro", u"\u20AC", Strict, {0xE2, 0x82, 0xAC}, Result::Ok, 1},
        Utf16To8Case{"ThreeBytesHigh", u"\uFFFF", Strict, {0xEF, 0xBF, 0xBF}, Result::Ok, 1},
        Utf16To8Case{"Pair", u"\U0001F3B5", Strict, {0xF0, 0x9F, 0x8E, 0xB5}, Result::Ok, 2},
        Utf16To8Case{"LastPair", u"\U0010FFFF", Strict, {0xF4, 0x8F, 0xBF, 0xBF}, Result::Ok, 2},
        Utf16To8Case{"HighAtEndStrict", u"A\xD800", Strict, {0x41}, Result::SourceExhausted, 1},
        Utf16To8Case{"HighAtEndLenient", u"A\xD800", Lenient, {0x41}, Result::SourceExhausted, 1},
        Utf16To8Case{"HighThenLetterStrict", u"A\xD800" u"B", Strict, {0x41}, Result::SourceIllegal, 1},
        Utf16To8Case{"HighThenLetterLenient", u"A\xD800" u"B", Lenient, {0x41, 0xEF, 0xBF, 0xBD, 0x42}, Result::Ok, 3},
        Utf16To8Case{"LoneLowStrict", u"\xDC00" u"A", Strict, {}, Result::SourceIllegal, 0},
        Utf16To8Case{"LoneLowLenient", u"\xDC00" u"A", Lenient, {0xEF, 0xBF, 0xBD, 0x41}, Result::Ok, 2},
        Utf16To8Case{"HighHighLowLenient", u"\xD800\xD83C\xDFB5", Lenient, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x8E, 0xB5},
                     Result::Ok, 3}));

// Tries every target size from 0 to 5 bytes. With 2 or 3 bytes the euro sign does not fit, so the
// result is the same as with 1 byte: "a" written, one unit consumed.
TEST(Utf16ToUtf8, StopsBeforeACharacterThatDoesNotFit)
{
    const std::u16string text = u"a\u20ACb";
    for (size_t room = 0; room <= 5; ++room) {
        // Adds the current room to failure messages, which would otherwise not tell the passes of
        // the loop apart.
        SCOPED_TRACE(room);
        unsigned char buffer[8] = {};
        const char16_t* source = text.data();
        unsigned char* target = buffer;
        const Result result = ZvUtf16ToUtf8(&source, text.data() + text.size(), &target, buffer + room, Strict);
        // "a" takes 1 byte, the euro sign 3, "b" 1: only whole characters are written.
        const size_t written = room >= 5 ? 5 : room >= 4 ? 4 : room >= 1 ? 1 : 0;
        // Counted in UTF-16 units, not bytes: with room 4 the output is 4 bytes but only 2 units
        // have been read.
        const size_t consumed = room >= 5 ? 3 : room >= 4 ? 2 : room >= 1 ? 1 : 0;
        EXPECT_EQ(result, room >= 5 ? Result::Ok : Result::TargetExhausted);
        EXPECT_EQ(size_t(target - buffer), written);
        EXPECT_EQ(size_t(source - text.data()), consumed);
    }
}

// The pair needs 4 bytes and gets 3. Neither pointer may move, or a caller resuming with a fresh
// buffer would start at the low surrogate.
TEST(Utf16ToUtf8, APairThatDoesNotFitIsLeftWhole)
{
    const std::u16string text = u"\U0001F3B5";
    unsigned char buffer[3];
    const char16_t* source = text.data();
    unsigned char* target = buffer;
    EXPECT_EQ(ZvUtf16ToUtf8(&source, text.data() + 2, &target, buffer + 3, Strict), Result::TargetExhausted);
    EXPECT_EQ(source, text.data());
    EXPECT_EQ(target, buffer);
}

// ---- UTF-16 to UTF-32

struct Utf16To32Case
{
    const char* name;
    std::u16string source;
    ZvConversionMode mode;
    std::u32string expected;
    Result result;
    // Counts UTF-16 units, so a pair adds 2 here but only one element to expected.
    size_t consumed;
};

void PrintTo(const Utf16To32Case& c, std::ostream* out) { *out << c.name; }

class Utf16ToUtf32 : public testing::TestWithParam<Utf16To32Case>
{
};

TEST_P(Utf16ToUtf32, ConvertsByTheTable)
{
    const Utf16To32Case& c = GetParam();
    char32_t buffer[8] = {};
    const char16_t* source = c.source.data();
    char32_t* target = buffer;
    EXPECT_EQ(ZvUtf16ToUtf32(&source, c.source.data() + c.source.size(), &target, buffer + 8, c.mode), c.result);
    EXPECT_EQ(std::u32string(buffer, target), c.expected);
    EXPECT_EQ(size_t(source - c.source.data()), c.consumed);
}

// The Pair row decodes as 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. HighAtEnd is Lenient and still
// expects SourceExhausted rather than a replacement character, because the input may simply have
// been cut between the halves.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf32,
    testing::Values(Utf16To32Case{"Bmp", u"A\u20AC", Strict, U"A\u20AC", Result::Ok, 2},
                    Utf16To32Case{"Pair", u"\xD83C\xDFB5", Strict, U"\U0001F3B5", Result::Ok, 2},
                    Utf16To32Case{"HighAtEnd", u"A\xD83C", Lenient, U"A", Result::SourceExhausted, 1},
                    Utf16To32Case{"LoneHighStrict", u"\xD83C" u"A", Strict, U"", Result::SourceIllegal, 0},
                    Utf16To32Case{"LoneHighLenient", u"\xD83C" u"A", Lenient, U"\xFFFD" U"A", Result::Ok, 2},
                    Utf16To32Case{"LoneLowStrict", u"A\xDFB5", Strict, U"A", Result::SourceIllegal, 1},
                    Utf16To32Case{"LoneLowLenient", u"A\xDFB5", Lenient, U"A\xFFFD", Result::Ok, 2}));

// Three units meet two slots, so both pointers stop at 2 and "c" is left for a later call.
TEST(Utf16ToUtf32, TargetFullStops)
{
    const std::u16string text = u"abc";
    char32_t buffer[2];
    const char16_t* source = text.data();
    char32_t* target = buffer;
    EXPECT_EQ(ZvUtf16ToUtf32(&source, text.data() + 3, &target, buffer + 2, Strict), Result::TargetExhausted);
    EXPECT_EQ(target - buffer, 2);
    EXPECT_EQ(source - text.data(), 2);
}

// ---- UTF-32 to UTF-16

struct Utf32To16Case
{
    const char* name;
    // Values above 0x10FFFF cannot be written as \U escapes, so those rows build the string from a
    // list of units.
    std::u32string source;
    ZvConversionMode mode;
    std::u16string expected;
    Result result;
    size_t consumed;
};

void PrintTo(const Utf32To16Case& c, std::ostream* out) { *out << c.name; }

class Utf32ToUtf16 : public testing::TestWithParam<Utf32To16Case>
{
};

TEST_P(Utf32ToUtf16, ConvertsByTheTable)
{
    const Utf32To16Case& c = GetParam();
    char16_t buffer[8] = {};
    const char32_t* source = c.source.data();
    char16_t* target = buffer;
    EXPECT_EQ(ZvUtf32ToUtf16(&source, c.source.data() + c.source.size(), &target, buffer + 8, c.mode), c.result);
    EXPECT_EQ(std::u16string(buffer, target), c.expected);
    EXPECT_EQ(size_t(source - c.source.data()), c.consumed);
}

// A pair holds the value minus 0x10000 in two halves of ten bits: 0x10000 gives 0 and so D800
// DC00, 0x10FFFF gives 0xFFFFF and so DBFF DFFF. Strict treats the two kinds of bad value
// differently. It stops in front of a surrogate, but drops a value that is too large, converts the
// rest and still returns SourceIllegal, so in that case the source pointer does not mark the bad
// value.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf32ToUtf16,
    testing::Values(
        Utf32To16Case{"Bmp", U"A\uFFFF", Strict, u"A\uFFFF", Result::Ok, 2},
        Utf32To16Case{"FirstPair", U"\U00010000", Strict, u"\xD800\xDC00", Result::Ok, 1},
        Utf32To16Case{"LastPair", U"\U0010FFFF", Strict, u"\xDBFF\xDFFF", Result::Ok, 1},
        Utf32To16Case{"SurrogateStrictStops", U"A\xD800" U"B", Strict, u"A", Result::SourceIllegal, 1},
        Utf32To16Case{"SurrogateLenient", U"A\xDC00" U"B", Lenient, u"A\uFFFD" u"B", Result::Ok, 3},
        Utf32To16Case{"TooLargeStrictSkips", std::u32string{U'A', 0x110000, U'B'}, Strict, u"AB", Result::SourceIllegal, 3},
        Utf32To16Case{"TooLargeLenient", std::u32string{U'A', 0xFFFFFFFF, U'B'}, Lenient, u"A\uFFFD" u"B", Result::Ok, 3}));

// After "a" one slot is left. The high surrogate alone would fit, but it must not be written
// without its partner, so both pointers stay at 1.
TEST(Utf32ToUtf16, APairNeedsTwoUnitsOfRoom)
{
    const std::u32string text = U"a\U0001F3B5";
    char16_t buffer[2];
    const char32_t* source = text.data();
    char16_t* target = buffer;
    EXPECT_EQ(ZvUtf32ToUtf16(&source, text.data() + 2, &target, buffer + 2, Strict), Result::TargetExhausted);
    EXPECT_EQ(target - buffer, 1);
    EXPECT_EQ(source - text.data(), 1);
}

// ---- UTF-8 to UTF-16

struct Utf8To16Case
{
    const char* name;
    Bytes source;
    ZvConversionMode mode;
    std::u16string expected;
    Result result;
    size_t consumed;
};

void PrintTo(const Utf8To16Case& c, std::ostream* out) { *out << c.name; }

class Utf8ToUtf16 : public testing::TestWithParam<Utf8To16Case>
{
};

TEST_P(Utf8ToUtf16, ConvertsByTheTable)
{
    const Utf8To16Case& c = GetParam();
    char16_t buffer[16] = {};
    const unsigned char* source = c.source.data();
    char16_t* target = buffer;
    EXPECT_EQ(ZvUtf8ToUtf16(&source, c.source.data() + c.source.size(), &target, buffer + 16, c.mode), c.result);
    EXPECT_EQ(std::u16string(buffer, target), c.expected);
    EXPECT_EQ(size_t(source - c.source.data()), c.consumed);
}

// Lenient does not relax the rules for malformed UTF-8: overlong forms, encoded surrogates and
// values beyond the last code point give SourceIllegal in either mode, with the source left on the
// lead byte. For example, ED A0 80 would decode to D800 and F4 90 80 80 to 0x110000. A sequence
// cut off by the end of input gives SourceExhausted instead, so a caller can add bytes and retry.
// A byte order mark comes out as U+FEFF; it is not stripped.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    testing::Values(
        Utf8To16Case{"Ascii", {0x41, 0x7F}, Strict, u"A\x7F", Result::Ok, 2},
        Utf8To16Case{"TwoBytes", {0xC3, 0xA9}, Strict, u"\u00E9", Result::Ok, 2},
        Utf8To16Case{"ThreeBytes", {0xE2, 0x82, 0xAC}, Strict, u"\u20AC", Result::Ok, 3},
        Utf8To16Case{"FourBytesGiveAPair", {0xF0, 0x9F, 0x8E, 0xB5}, Strict, u"\xD83C\xDFB5", Result::Ok, 4},
        Utf8To16Case{"LastCodePoint", {0xF4, 0x8F, 0xBF, 0xBF}, Lenient, u"\xDBFF\xDFFF", Result::Ok, 4},
        Utf8To16Case{"BomIsAnOrdinaryCharacter", {0xEF, 0xBB, 0xBF, 0x41}, Strict, u"\uFEFF" u"A", Result::Ok, 4},
        Utf8To16Case{"CutOffAtEnd", {0x41, 0xE2, 0x82}, Strict, u"A", Result::SourceExhausted, 1},
        Utf8To16Case{"CutOffPair", {0xF0, 0x9F, 0x8E}, Lenient, u"", Result::SourceExhausted, 0},
        Utf8To16Case{"OverlongNul", {0x41, 0xC0, 0x80, 0x42}, Strict, u"A", Result::SourceIllegal, 1},
        Utf8To16Case{"OverlongNulLenient", {0x41, 0xC0, 0x80, 0x42}, Lenient, u"A", Result::SourceIllegal, 1},
        Utf8To16Case{"EncodedSurrogate", {0xED, 0xA0, 0x80}, Strict, u"", Result::SourceIllegal, 0},
        Utf8To16Case{"EncodedSurrogateLenient", {0xED, 0xA0, 0x80}, Lenient, u"", Result::SourceIllegal, 0},
        Utf8To16Case{"BeyondLastCodePoint", {0xF4, 0x90, 0x80, 0x80}, Lenient, u"", Result::SourceIllegal, 0},
        Utf8To16Case{"StrayContinuation", {0x41, 0x80, 0x42}, Strict, u"A", Result::SourceIllegal, 1},
        Utf8To16Case{"FiveByteForm", {0xF8, 0x88, 0x80, 0x80, 0x80}, Lenient, u"", Result::SourceIllegal, 0},
        Utf8To16Case{"SixByteForm", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, Lenient, u"", Result::SourceIllegal, 0},
        Utf8To16Case{"BadContinuation", {0xE2, 0x41, 0xAC}, Strict, u"", Result::SourceIllegal, 0}));

// "A" fills one of the two slots, and the four-byte sequence needs two more. The source must stay
// on its lead byte F0, since a restart inside the sequence would meet a stray continuation byte.
TEST(Utf8ToUtf16, TargetFullLeavesTheSequenceUnread)
{
    const Bytes text = {0x41, 0xF0, 0x9F, 0x8E, 0xB5};
    char16_t buffer[2];
    const unsigned char* source = text.data();
    char16_t* target = buffer;
    EXPECT_EQ(ZvUtf8ToUtf16(&source, text.data() + text.size(), &target, buffer + 2, Strict), Result::TargetExhausted);
    EXPECT_EQ(target - buffer, 1);
    EXPECT_EQ(source - text.data(), 1);
}

// ---- Well-formed UTF-8 sequences

struct LegalCase
{
    Bytes bytes;
    bool legal;
};

// These cases have no name, so the bytes themselves identify them. The cast to int makes the
// stream print a number instead of a character.
void PrintTo(const LegalCase& c, std::ostream* out)
{
    *out << std::hex;
    for (const unsigned char byte : c.bytes)
        *out << int(byte) << ' ';
    *out << (c.legal ? "legal" : "illegal");
}

class IsLegalUtf8Sequence : public testing::TestWithParam<LegalCase>
{
};

// The length passed is the exact size of the sequence. The empty case passes length 0, with a data
// pointer that may be null, and expects false.
TEST_P(IsLegalUtf8Sequence, FollowsTheWellFormedTable)
{
    const LegalCase& c = GetParam();
    EXPECT_EQ(ZvIsLegalUtf8Sequence(c.bytes.data(), int32_t(c.bytes.size())), c.legal);
}

// Most rows test the second byte, whose range depends on the lead byte: E0 needs at least A0 and
// F0 at least 90, or the form is overlong, while ED allows at most 9F to keep surrogates out and
// F4 at most 8F to stay within 0x10FFFF. C1 BF is illegal because it would decode to 0x7F, which
// fits in one byte.
INSTANTIATE_TEST_SUITE_P(Table, IsLegalUtf8Sequence,
                         testing::Values(LegalCase{{0x00}, true}, LegalCase{{0x7F}, true}, LegalCase{{0x80}, false},
                                         LegalCase{{0xC1, 0xBF}, false}, LegalCase{{0xC2, 0x80}, true},
                                         LegalCase{{0xC2, 0x7F}, false}, LegalCase{{0xC2, 0xC0}, false},
                                         LegalCase{{0xE0, 0x9F, 0x80}, false}, LegalCase{{0xE0, 0xA0, 0x80}, true},
                                         LegalCase{{0xED, 0x9F, 0xBF}, true}, LegalCase{{0xED, 0xA0, 0x80}, false},
                                         LegalCase{{0xEE, 0x80, 0x80}, true}, LegalCase{{0xE1, 0x80, 0xC0}, false},
                                         LegalCase{{0xF0, 0x8F, 0xBF, 0xBF}, false},
                                         LegalCase{{0xF0, 0x90, 0x80, 0x80}, true},
                                         LegalCase{{0xF4, 0x8F, 0xBF, 0xBF}, true},
                                         LegalCase{{0xF4, 0x90, 0x80, 0x80}, false},
                                         LegalCase{{0xF5, 0x80, 0x80, 0x80}, false},
                                         LegalCase{{0xF1, 0x80, 0x80, 0x7F}, false},
                                         LegalCase{{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
                                         LegalCase{{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, false},
                                         LegalCase{{}, false}));

// Every scalar value survives UTF-32 -> UTF-16 -> UTF-8 -> UTF-16 -> UTF-32 in strict mode,
// and the UTF-8 in the middle has the length its value calls for.
TEST(UtfRoundTrip, EveryScalarValueSurvivesAllForms)
{
    // Holds 0x110000 - 0x800 = 1112064 values. Surrogates are left out because strict mode rejects
    // them.
    std::u32string all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all.push_back(c);

    // Two units per value is the most UTF-16 needs, so the target cannot run out.
    std::u16string utf16(all.size() * 2, u'\0');
    const char32_t* source32 = all.data();
    char16_t* target16 = utf16.data();
    // ASSERT rather than EXPECT, because every later step converts the output of this one.
    ASSERT_EQ(ZvUtf32ToUtf16(&source32, all.data() + all.size(), &target16, utf16.data() + utf16.size(), Strict),
              Result::Ok);
    utf16.resize(size_t(target16 - utf16.data()));
    // Each value from 0x10000 up takes one unit more than its single UTF-32 element, which adds
    // 0x100000 units.
    EXPECT_EQ(utf16.size(), all.size() + (0x110000 - 0x10000));

    // Three bytes per unit is enough: a single unit gives at most 3 bytes, and a pair gives 4 for
    // its two units.
    Bytes utf8(utf16.size() * 3);
    const char16_t* source16 = utf16.data();
    unsigned char* target8 = utf8.data();
    ASSERT_EQ(ZvUtf16ToUtf8(&source16, utf16.data() + utf16.size(), &target8, utf8.data() + utf8.size(), Strict),
              Result::Ok);
    utf8.resize(size_t(target8 - utf8.data()));
    // 128 one-byte, 1920 two-byte, 61440 three-byte (no surrogates), 1048576 four-byte values.
    EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + (0x10000 - 0x800 - 0x800) * 3u + 0x100000u * 4);

    // One unit per byte is an upper bound, since even a four-byte sequence gives only two units.
    std::u16string back16(utf8.size(), u'\0');
    const unsigned char* source8 = utf8.data();
    target16 = back16.data();
    ASSERT_EQ(ZvUtf8ToUtf16(&source8, utf8.data() + utf8.size(), &target16, back16.data() + back16.size(), Strict),
              Result::Ok);
    back16.resize(size_t(target16 - back16.data()));
    // Comparing at this halfway point shows whether a fault lies in the UTF-8 steps or in the
    // final step to UTF-32.
    EXPECT_EQ(back16, utf16);

    std::u32string back32(back16.size(), U'\0');
    // source16 is reused and now reads the decoded copy, not the first UTF-16 string, so the whole
    // chain is tested.
    source16 = back16.data();
    char32_t* target32 = back32.data();
    ASSERT_EQ(ZvUtf16ToUtf32(&source16, back16.data() + back16.size(), &target32, back32.data() + back32.size(), Strict),
              Result::Ok);
    back32.resize(size_t(target32 - back32.data()));
    EXPECT_EQ(back32, all);
}

} // namespace
