/*
 * Tests conversion between ZvString's UTF-16 text and bytes in Unicode encodings and Windows code
 * pages. Two tables drive much of it: a decoding row runs through both the raw-bytes and the
 * ZvData entry point, an encoding row through both the ZvData and the C-string result. Separate
 * tests cover null input, round trips, lossy repair and the conversion cache behind C-string
 * results. That cache sets an order: a returned char pointer is read before the same string
 * converts again. The last tests call the platform conversion directly, measuring first and
 * writing second.
 */
#include "foundation/ZvData.h"
#include "foundation/ZvString.h"
#include "platform/PlatformCodePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

using Bytes = std::vector<unsigned char>;

std::u16string unitsOf(const ZvString* string)
{
    // Built from pointer and length, so a U+0000 inside the text is compared too and does not end
    // it.
    return std::u16string(string->wideChars(), string->length());
}

Bytes bytesOf(const ZvData* data)
{
    return Bytes(data->bytes(), data->bytes() + data->length());
}

ZvObjectPtr<ZvString> stringOf(const std::u16string& units)
{
    return ZvString::stringWithCharacters(units.data(), uint32_t(units.size()));
}

// ---- Bytes to strings: every row of the encoding table, marks included

struct DecodeCase
{
    const char* name;
    Bytes bytes;
    StringEncoding encoding;
    std::u16string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. A failing row then shows its name.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeTable : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeTable, StringWithBytesDecodes)
{
    const DecodeCase& c = GetParam();
    const auto string = ZvString::stringWithBytes(c.bytes.data(), uint32_t(c.bytes.size()), c.encoding);
    // Rows that expect no text, such as an unknown code page, must still give a string object and
    // not null.
    ASSERT_TRUE(string);
    EXPECT_EQ(unitsOf(string.get()), c.expected);
    // The terminator sits one past length() and is not counted in it; empty results have one as
    // well.
    EXPECT_EQ(string->wideChars()[string->length()], u'\0');
}

TEST_P(DecodeTable, StringWithDataDecodesTheSame)
{
    const DecodeCase& c = GetParam();
    const auto data = ZvData::dataWithBytes(c.bytes.data(), uint32_t(c.bytes.size()));
    // The temporary string lives until the end of this full expression, by which time unitsOf has
    // copied its text.
    EXPECT_EQ(unitsOf(ZvString::stringWithData(data.get(), c.encoding).get()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTable,
    testing::Values(
        DecodeCase{"NoneIsEmpty", {0x41, 0x42}, ZvEncodingNone, u""},
        DecodeCase{"UnsupportedNegativeIsEmpty", {0x41, 0x00}, -1200, u""},
        DecodeCase{"OtherNegativeIsEmpty", {0x41}, -65001, u""},
        // UTF-16 little-endian: units as they are, a mark stays, an odd byte is dropped.
        DecodeCase{"Utf16LE", {0x41, 0x00, 0xAC, 0x20}, ZvEncodingUTF16LE, u"A\u20AC"},
        DecodeCase{"Utf16LEKeepsMark", {0xFF, 0xFE, 0x41, 0x00}, ZvEncodingUTF16LE, u"\uFEFF" u"A"},
        DecodeCase{"Utf16LETakesBigEndianMarkAsItIs", {0xFE, 0xFF, 0x00, 0x41}, ZvEncodingUTF16LE, u"\uFFFE\u4100"},
        DecodeCase{"Utf16LEOddByteIgnored", {0x41, 0x00, 0x42}, ZvEncodingUTF16LE, u"A"},
        DecodeCase{"Utf16LEUnpairedSurrogateKept", {0x00, 0xD8, 0x41, 0x00}, ZvEncodingUTF16LE, u"\xD800" u"A"},
        // UTF-16 big-endian, with and without a mark.
        DecodeCase{"Utf16BE", {0x00, 0x41, 0x20, 0xAC}, ZvEncodingUTF16BE, u"A\u20AC"},
        DecodeCase{"Utf16BESkipsMark", {0xFE, 0xFF, 0x00, 0x41}, ZvEncodingUTF16BE, u"A"},
        DecodeCase{"Utf16BELittleEndianMarkWins", {0xFF, 0xFE, 0x41, 0x00}, ZvEncodingUTF16BE, u"A"},
        DecodeCase{"Utf16BEOddByteIgnored", {0x00, 0x41, 0x00}, ZvEncodingUTF16BE, u"A"},
        DecodeCase{"Utf16BEMarkOnly", {0xFE, 0xFF}, ZvEncodingUTF16BE, u""},
        DecodeCase{"Utf16BEWithMarkReadsAsBE", {0xFE, 0xFF, 0x20, 0xAC}, ZvEncodingUTF16BEWithMark, u"\u20AC"},
        DecodeCase{"Utf16BEWithMarkNoMark", {0x20, 0xAC}, ZvEncodingUTF16BEWithMark, u"\u20AC"},
        DecodeCase{"Utf16BEWithMarkLittleEndianMark", {0xFF, 0xFE, 0xAC, 0x20}, ZvEncodingUTF16BEWithMark, u"\u20AC"},
        // UTF-32 little-endian: code points, no mark handling, partial words dropped.
        DecodeCase{"Utf32LE", {0x41, 0, 0, 0, 0xB5, 0xF3, 0x01, 0}, ZvEncodingUTF32LE, u"A\U0001F3B5"},
        DecodeCase{"Utf32LEKeepsMark", {0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0}, ZvEncodingUTF32LE, u"\uFEFF" u"A"},
        DecodeCase{"Utf32LEPartialWordIgnored", {0x41, 0, 0, 0, 0x42, 0, 0}, ZvEncodingUTF32LE, u"A"},
        DecodeCase{"Utf32LESurrogateEndsText", {0x41, 0, 0, 0, 0x00, 0xD8, 0, 0, 0x42, 0, 0, 0}, ZvEncodingUTF32LE, u"A"},
        DecodeCase{"Utf32LETooLargeSkipped", {0x41, 0, 0, 0, 0, 0, 0x11, 0, 0x42, 0, 0, 0}, ZvEncodingUTF32LE, u"AB"},
        // UTF-32 big-endian, with and without a mark.
        DecodeCase{"Utf32BE", {0, 0, 0, 0x41, 0, 0x01, 0xF3, 0xB5}, ZvEncodingUTF32BE, u"A\U0001F3B5"},
        DecodeCase{"Utf32BESkipsMark", {0, 0, 0xFE, 0xFF, 0, 0, 0, 0x41}, ZvEncodingUTF32BE, u"A"},
        DecodeCase{"Utf32BELittleEndianMarkWins", {0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0}, ZvEncodingUTF32BE, u"A"},
        DecodeCase{"Utf32BEPartialWordIgnored", {0, 0, 0, 0x41, 0, 0, 0}, ZvEncodingUTF32BE, u"A"},
        DecodeCase{"Utf32BEShortLittleEndianMark", {0xFF, 0xFE, 0}, ZvEncodingUTF32BE, u""},
        DecodeCase{"Utf32BEWithMark", {0, 0, 0xFE, 0xFF, 0, 0, 0x20, 0xAC}, ZvEncodingUTF32BEWithMark, u"\u20AC"},
        DecodeCase{"Utf32BEWithMarkNoMark", {0, 0, 0x20, 0xAC}, ZvEncodingUTF32BEWithMark, u"\u20AC"},
        DecodeCase{"Utf32BEWithMarkLittleEndianMark", {0xFF, 0xFE, 0, 0, 0xAC, 0x20, 0, 0}, ZvEncodingUTF32BEWithMark,
                   u"\u20AC"},
        // UTF-8: a mark is skipped, ill-formed input ends the text and keeps what came before.
        DecodeCase{"Utf8", {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, ZvEncodingUTF8, u"A\u00E9\u20AC"},
        DecodeCase{"Utf8SkipsMark", {0xEF, 0xBB, 0xBF, 0x41}, ZvEncodingUTF8, u"A"},
        DecodeCase{"Utf8MarkAlone", {0xEF, 0xBB, 0xBF}, ZvEncodingUTF8, u""},
        DecodeCase{"Utf8PartialMarkIsIllFormed", {0xEF, 0xBB}, ZvEncodingUTF8, u""},
        DecodeCase{"Utf8OverlongEndsText", {0x41, 0xC0, 0x80, 0x42}, ZvEncodingUTF8, u"A"},
        DecodeCase{"Utf8Pair", {0xF0, 0x9F, 0x8E, 0xB5}, ZvEncodingUTF8, u"\xD83C\xDFB5"},
        DecodeCase{"Utf8EncodedSurrogateIsIllFormed", {0xED, 0xA0, 0x80}, ZvEncodingUTF8, u""},
        DecodeCase{"Utf8CutOffAtEnd", {0x41, 0x42, 0xE2, 0x82}, ZvEncodingUTF8, u"AB"},
        DecodeCase{"Utf8EmbeddedNulKept", {0x41, 0x00, 0x42}, ZvEncodingUTF8, std::u16string(u"A\0B", 3)},
        // Windows code pages through the platform conversion.
        DecodeCase{"Cp1252Euro", {0x80, 0x41}, 1252, u"\u20AC" u"A"},
        DecodeCase{"Cp1252Latin", {0xE9, 0x9F}, 1252, u"\u00E9\u0178"},
        DecodeCase{"Cp1252UndefinedBytesKeepTheirValue", {0x81, 0x8D, 0x8F, 0x90, 0x9D}, 1252,
                   u"\u0081\u008D\u008F\u0090\u009D"},
        DecodeCase{"AnsiCodePageIs1252", {0x80}, 0, u"\u20AC"},
        DecodeCase{"Cp437", {0x82, 0xB0}, 437, u"\u00E9\u2591"},
        DecodeCase{"Cp932DoubleByte", {0x93, 0xFA, 0x96, 0x7B}, 932, u"\u65E5\u672C"},
        DecodeCase{"Cp932CutOffLeadByte", {0x41, 0x93}, 932, u"A\uFFFD"},
        // Code pages with combining marks keep the last character too.
        DecodeCase{"Cp1258KeepsTheLastCharacter", {0xCB, 0xD0}, 1258, u"\u00CB\u0110"},
        DecodeCase{"Cp1258OneCharacter", {0x61}, 1258, u"a"},
        DecodeCase{"Cp1255KeepsTheLastCharacter", {0x41, 0xE0}, 1255, u"A\u05D0"},
        DecodeCase{"UnknownCodePageIsEmpty", {0x41}, 99999, u""}));

TEST(StringDecoding, NullInputsGiveTheEmptyString)
{
    // The null pointer wins over the count of 10: nothing is read and the string is empty.
    EXPECT_EQ(ZvString::stringWithBytes(nullptr, 10, ZvEncodingUTF8)->length(), 0u);
    EXPECT_EQ(ZvString::stringWithData(nullptr, ZvEncodingUTF8)->length(), 0u);
    EXPECT_EQ(ZvString::stringWithUTF8String(nullptr)->length(), 0u);
    EXPECT_EQ(ZvString::stringWithCString(nullptr, 1252)->length(), 0u);
}

TEST(StringDecoding, StringWithBytesReadsOnlyTheCountGiven)
{
    const char text[] = {'a', 'b', 'c', 'd'}; // no terminator
    EXPECT_EQ(unitsOf(ZvString::stringWithBytes(text, 3, ZvEncodingUTF8).get()), u"abc");
    EXPECT_EQ(unitsOf(ZvString::stringWithBytes(text, 4, 1252).get()), u"abcd");
}

TEST(StringDecoding, StringWithUTF8StringReadsUpToTheTerminator)
{
    // Split before the e, because \x9F followed by e would be read as one longer hex escape. C3 BC
    // is U+00FC and C3 9F is U+00DF.
    EXPECT_EQ(unitsOf(ZvString::stringWithUTF8String("Gr\xC3\xBC\xC3\x9F" "e").get()), u"Gr\u00FC\u00DFe");
    EXPECT_EQ(unitsOf(ZvString::stringWithUTF8String("\xEF\xBB\xBFZ").get()), u"Z");
    // FF cannot occur in UTF-8, so the text ends there and the valid letters after it are dropped.
    EXPECT_EQ(unitsOf(ZvString::stringWithUTF8String("ok\xFFno").get()), u"ok");
}

TEST(StringDecoding, StringWithCStringUsesTheCodePage)
{
    EXPECT_EQ(unitsOf(ZvString::stringWithCString("Caf\xE9 \x80", 1252).get()), u"Caf\u00E9 \u20AC");
    EXPECT_EQ(unitsOf(ZvString::stringWithCString("Caf\xE9", 28591).get()), u"Caf\u00E9");
    // UTF-8 as a code page goes through the platform conversion, which replaces bad bytes.
    EXPECT_EQ(unitsOf(ZvString::stringWithCString("a\xFF" "b", 65001).get()), u"a\uFFFD" u"b");
    EXPECT_EQ(ZvString::stringWithCString("abc", -1)->length(), 0u);
    EXPECT_EQ(ZvString::stringWithCString("", 1252)->length(), 0u);
}

TEST(StringDecoding, InitWithDataReplacesEarlierText)
{
    // Owned by hand: alloc() gives a reference that the release() at the end gives back, while the
    // factory methods return a ZvObjectPtr.
    ZvString* string = ZvString::alloc()->initWithCharacters(u"old text", 8);
    const unsigned char bytes[] = {0x6E, 0x65, 0x77};
    const auto data = ZvData::dataWithBytes(bytes, 3);
    // A second initializer runs on a live object and must return that same object, since the test
    // goes on to use and release the old pointer.
    ASSERT_EQ(string->initWithData(data.get(), ZvEncodingUTF8), string);
    EXPECT_EQ(unitsOf(string), u"new");
    string->release();
}

// ---- Strings to bytes

struct EncodeCase
{
    const char* name;
    std::u16string units;
    StringEncoding encoding;
    // When false, one character that the encoding cannot hold makes the whole result empty. When
    // true it is replaced, by U+FFFD in UTF-8 and UTF-32 and by ? in code page 1252. UTF-16 rows
    // keep lone surrogates even when this is false.
    bool lossy;
    Bytes expected;
};

void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.name; }

class EncodeTable : public testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeTable, DataUsingEncodingEncodes)
{
    const EncodeCase& c = GetParam();
    // The source string is a temporary that is gone after this line, so the data must not depend
    // on it.
    const auto data = stringOf(c.units)->dataUsingEncoding(c.encoding, c.lossy);
    // A failed strict conversion gives an empty data object, not null.
    ASSERT_TRUE(data);
    EXPECT_EQ(bytesOf(data.get()), c.expected);
    EXPECT_TRUE(data->isKindOfClass(&ZvMutableData::classRecord));
}

TEST_P(EncodeTable, CStringAddsFourZeroBytes)
{
    const EncodeCase& c = GetParam();
    // Held in a variable because the returned bytes belong to the string's conversion cache; a
    // temporary string would take them away before the comparison.
    auto string = stringOf(c.units);
    const char* bytes = string->cStringUsingEncoding(c.encoding, c.lossy);
    ASSERT_NE(bytes, nullptr);
    Bytes expected = c.expected;
    // Four zero bytes end the text for any unit size up to UTF-32. A strict row that fails expects
    // nothing but these four.
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(Bytes(bytes, bytes + expected.size()), expected);
}

// The big-endian readers act on a leading mark, so the big-endian writers add one when the text
// itself starts like a mark. U+FFFE U+0041 in UTF-16 would be FF FE 00 41, which starts with a
// little-endian mark. Written as FE FF FF FE 00 41, only the first mark is skipped and the text
// survives. An encoding that writes a mark anyway does not add a second. In 1252 a surrogate pair
// counts as one character: x, U+1F3B5, y becomes 78 3F 79.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeTable,
    testing::Values(
        EncodeCase{"NoneIsEmpty", u"A", ZvEncodingNone, false, {}},
        EncodeCase{"UnsupportedNegativeIsEmpty", u"A", -1200, false, {}},
        EncodeCase{"Utf16LE", u"A", ZvEncodingUTF16LE, false, {0x41, 0x00}},
        EncodeCase{"Utf16LESurrogatesAsTheyAre", u"\xD800" u"A", ZvEncodingUTF16LE, false, {0x00, 0xD8, 0x41, 0x00}},
        EncodeCase{"Utf16BE", u"A", ZvEncodingUTF16BE, false, {0x00, 0x41}},
        EncodeCase{"Utf16BEWithMark", u"A", ZvEncodingUTF16BEWithMark, false, {0xFE, 0xFF, 0x00, 0x41}},
        EncodeCase{"Utf16BEWithMarkEmpty", u"", ZvEncodingUTF16BEWithMark, false, {0xFE, 0xFF}},
        EncodeCase{"Utf32LE", u"A\U0001F3B5", ZvEncodingUTF32LE, false, {0x41, 0, 0, 0, 0xB5, 0xF3, 0x01, 0}},
        EncodeCase{"Utf32BE", u"A", ZvEncodingUTF32BE, false, {0, 0, 0, 0x41}},
        EncodeCase{"Utf32BEWithMark", u"A", ZvEncodingUTF32BEWithMark, false, {0, 0, 0xFE, 0xFF, 0, 0, 0, 0x41}},
        EncodeCase{"Utf16BEStartingWithFFFEGetsAMark", u"\uFFFE" u"A", ZvEncodingUTF16BE, false,
                   {0xFE, 0xFF, 0xFF, 0xFE, 0x00, 0x41}},
        EncodeCase{"Utf16BEStartingWithFEFFGetsAMark", u"\uFEFF", ZvEncodingUTF16BE, false, {0xFE, 0xFF, 0xFE, 0xFF}},
        EncodeCase{"Utf16BEWithMarkStartingWithFFFEHasOneMark", u"\uFFFE", ZvEncodingUTF16BEWithMark, false,
                   {0xFE, 0xFF, 0xFF, 0xFE}},
        EncodeCase{"Utf16BEWithFFFELaterHasNoMark", u"A\uFFFE", ZvEncodingUTF16BE, false, {0x00, 0x41, 0xFF, 0xFE}},
        EncodeCase{"Utf16LEStartingWithFEFFHasNoMark", u"\uFEFF", ZvEncodingUTF16LE, false, {0xFF, 0xFE}},
        EncodeCase{"Utf32BEStartingWithFEFFGetsAMark", u"\uFEFF", ZvEncodingUTF32BE, false,
                   {0, 0, 0xFE, 0xFF, 0, 0, 0xFE, 0xFF}},
        EncodeCase{"Utf32StrictFailsWholeAtLoneLow", u"A\xDC00" u"B", ZvEncodingUTF32BE, false, {}},
        EncodeCase{"Utf32StrictFailsWholeAtLoneHighAtEnd", u"A\xD800", ZvEncodingUTF32LE, false, {}},
        EncodeCase{"Utf32WithMarkStrictFailsWhole", u"A\xD800" u"B", ZvEncodingUTF32BEWithMark, false, {}},
        EncodeCase{"Utf32LenientReplacesLoneSurrogate", u"A\xDC00", ZvEncodingUTF32LE, true,
                   {0x41, 0, 0, 0, 0xFD, 0xFF, 0, 0}},
        EncodeCase{"Utf8", u"A\u00E9\u20AC", ZvEncodingUTF8, false, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
        EncodeCase{"Utf8Pair", u"\U0001F3B5", ZvEncodingUTF8, false, {0xF0, 0x9F, 0x8E, 0xB5}},
        EncodeCase{"Utf8NoMark", u"", ZvEncodingUTF8, false, {}},
        EncodeCase{"Utf8LoneHighStrictIsEmpty", u"\xD800", ZvEncodingUTF8, false, {}},
        EncodeCase{"Utf8LoneHighLenientIsReplaced", u"\xD800", ZvEncodingUTF8, true, {0xEF, 0xBF, 0xBD}},
        EncodeCase{"Utf8LoneLowLenientIsReplaced", u"a\xDC00" u"b", ZvEncodingUTF8, true, {0x61, 0xEF, 0xBF, 0xBD, 0x62}},
        EncodeCase{"Utf8StrictFailsWholeAtLoneHigh", u"ab\xD800" u"c", ZvEncodingUTF8, false, {}},
        EncodeCase{"Utf8StrictFailsWholeAtLoneLowAtEnd", u"ab\xDC00", ZvEncodingUTF8, false, {}},
        EncodeCase{"Utf8PairAtEnd", u"a\U0001F3B5", ZvEncodingUTF8, false, {0x61, 0xF0, 0x9F, 0x8E, 0xB5}},
        EncodeCase{"Utf8EmbeddedNul", std::u16string(u"a\0b", 3), ZvEncodingUTF8, false, {0x61, 0x00, 0x62}},
        EncodeCase{"Cp1252Euro", u"\u20AC", 1252, false, {0x80}},
        EncodeCase{"Cp1252UndefinedBytesKeepTheirValue", u"\u0081\u009D", 1252, false, {0x81, 0x9D}},
        EncodeCase{"Cp1252UnmappableStrictIsEmpty", u"a\u65E5" u"b", 1252, false, {}},
        EncodeCase{"Cp1252UnmappableLossy", u"a\u65E5" u"b", 1252, true, {0x61, 0x3F, 0x62}},
        EncodeCase{"Cp1252NoBestFit", u"\u0101", 1252, true, {0x3F}},
        EncodeCase{"Cp1252PairIsOneDefaultCharacter", u"x\U0001F3B5y", 1252, true, {0x78, 0x3F, 0x79}},
        EncodeCase{"Cp1252LoneSurrogateLossy", u"x\xD800", 1252, true, {0x78, 0x3F}},
        EncodeCase{"Cp1252LoneSurrogateStrict", u"x\xD800", 1252, false, {}},
        EncodeCase{"AnsiCodePage", u"\u00E9", 0, false, {0xE9}},
        EncodeCase{"Cp932", u"\u65E5\u672C", 932, false, {0x93, 0xFA, 0x96, 0x7B}},
        EncodeCase{"UnknownCodePageIsEmpty", u"A", 99999, true, {}}));

// Every encoding that keeps all text reads back what it wrote, also text whose first
// character looks like a byte-order mark (UTF-8 aside: its reader takes a leading EF BB BF
// as the mark).
TEST(StringEncoding, EncodingsRoundTrip)
{
    // The texts after the first start with units that look like marks, to show that a reader drops
    // at most the one mark the writer added.
    const std::u16string texts[] = {u"Mix \u00E9\u20AC \U0001F3B5 end", u"\uFFFE" u"A", u"\uFEFF" u"A", u"\uFFFE",
                                    u"\uFEFF\uFFFE"};
    for (const std::u16string& text : texts) {
        for (const StringEncoding encoding : {ZvEncodingUTF16LE, ZvEncodingUTF16BE, ZvEncodingUTF16BEWithMark,
                                              ZvEncodingUTF32LE, ZvEncodingUTF32BE, ZvEncodingUTF32BEWithMark,
                                              ZvEncodingUTF8}) {
            // Text starting with U+FFFE stays in for UTF-8: it is written as EF BF BE, which is
            // not the mark.
            if (encoding == ZvEncodingUTF8 && text[0] == 0xFEFF)
                continue;
            SCOPED_TRACE(testing::Message() << encoding << " " << std::hex << int(text[0]));
            const auto data = stringOf(text)->dataUsingEncoding(encoding);
            EXPECT_EQ(unitsOf(ZvString::stringWithData(data.get(), encoding).get()), text);
        }
    }
}

// Lossy output is text the strict readers take whole: every unpaired surrogate is U+FFFD.
TEST(StringEncoding, LossyUtfOutputReadsBackWhole)
{
    // Four surrogates are unpaired: D800 before b, two DC00 in a row, and D800 at the end. The
    // second DC00 stands right before the valid pair D83C DFB5, which must come through whole.
    const std::u16string broken = u"a\xD800" u"b\xDC00\xDC00\U0001F3B5\xD800";
    const std::u16string repaired = u"a\uFFFD" u"b\uFFFD\uFFFD\U0001F3B5\uFFFD";
    for (const StringEncoding encoding : {ZvEncodingUTF8, ZvEncodingUTF32LE, ZvEncodingUTF32BE,
                                          ZvEncodingUTF32BEWithMark}) {
        SCOPED_TRACE(encoding);
        const auto data = stringOf(broken)->dataUsingEncoding(encoding, true);
        EXPECT_EQ(unitsOf(ZvString::stringWithData(data.get(), encoding).get()), repaired);
        // Zero even for the encoding with a mark: a strict failure does not leave the mark behind.
        EXPECT_EQ(stringOf(broken)->dataUsingEncoding(encoding, false)->length(), 0u);
    }
}

TEST(StringEncoding, Cp1252RoundTripsItsWholeRange)
{
    Bytes all;
    // Zero is left out. The values 1 to 255 make the 255 characters expected below, one for each
    // byte, undefined bytes included.
    for (int byte = 1; byte < 256; ++byte)
        all.push_back(static_cast<unsigned char>(byte));
    const auto string = ZvString::stringWithBytes(all.data(), uint32_t(all.size()), 1252);
    ASSERT_EQ(string->length(), 255u);
    EXPECT_EQ(bytesOf(string->dataUsingEncoding(1252).get()), all);
}

TEST(StringEncoding, LossyEncodingLosesOnlyTheUnmappable)
{
    auto string = stringOf(u"Tr\u00E8s \u2603 \u20AC");
    // Compared at once, because the strict call below replaces the buffer this pointer leads to.
    // U+2603 is not in 1252 and becomes ?, while U+20AC is byte 80.
    EXPECT_STREQ(string->cStringUsingEncoding(1252, true), "Tr\xE8s ? \x80");
    // Strict: one unmappable character and nothing converts, leaving only the terminator.
    const char* strict = string->cStringUsingEncoding(1252, false);
    // Compared by count, since a C-string comparison would stop at the first zero byte.
    EXPECT_EQ(std::string(strict, 4), std::string(4, '\0'));
}

TEST(StringEncoding, UTF8StringAndANSIString)
{
    auto string = stringOf(u"\u00E9t\u00E9 \u20AC");
    EXPECT_STREQ(string->UTF8String(), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
    EXPECT_STREQ(string->ANSIString(), "\xE9t\xE9 \x80");

    auto broken = stringOf(u"a\xDC00");
    // Without an argument the conversion is strict, so the lone DC00 costs the valid a as well.
    // With true it becomes EF BF BD.
    EXPECT_STREQ(broken->UTF8String(), "");
    EXPECT_STREQ(broken->UTF8String(true), "a\xEF\xBF\xBD");
}

// Exposes the conversion cache to check what each conversion keeps alive.
class CacheProbe : public ZvString
{
public:
    static CacheProbe* make(const char16_t* text)
    {
        // Made with new so that the object really is a CacheProbe. The caller owns it and ends it
        // with release().
        auto* probe = new CacheProbe;
        probe->initWithWideChars(text);
        return probe;
    }
    // A borrowed pointer: the next conversion replaces the cache, so a caller who needs it longer
    // takes a reference of its own.
    ZvData* cache() const { return conversionCache_.get(); }
};

TEST(StringEncoding, CStringConversionReplacesTheCache)
{
    CacheProbe* string = CacheProbe::make(u"abc");
    // Setting the text converts nothing; the first conversion fills the cache.
    EXPECT_EQ(string->cache(), nullptr);

    const char* first = string->cStringUsingEncoding(ZvEncodingUTF16LE);
    ASSERT_NE(string->cache(), nullptr);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(first), string->cache()->bytes());
    // The cache's length includes the terminator: three UTF-16 units take 6 bytes, plus 4 zero
    // bytes.
    EXPECT_EQ(string->cache()->length(), 6u + 4u);
    // Keeps the first buffer alive past the next conversion. Without it the freed memory could be
    // reused for the new cache, and the check that the two addresses differ could fail.
    ZvObjectPtr<ZvData> firstCache(string->cache());
    EXPECT_EQ(firstCache->retainCount(), 2);

    const char* second = string->UTF8String();
    EXPECT_STREQ(second, "abc");
    // The string let go of the first conversion; only our own reference keeps it now.
    EXPECT_NE(string->cache(), firstCache.get());
    EXPECT_EQ(firstCache->retainCount(), 1);
    EXPECT_EQ(string->cache()->length(), 3u + 4u);
    // Starts after abc to see all four zero bytes; the string comparison above stops at the first.
    EXPECT_EQ(Bytes(second + 3, second + 7), Bytes(4, 0));
    string->release();
}

TEST(StringEncoding, CStringOfEmptyStringIsFourZeroBytes)
{
    auto string = ZvString::string();
    for (const StringEncoding encoding : {ZvEncodingNone, ZvEncodingUTF8, ZvEncodingUTF32BEWithMark, 1252}) {
        const char* bytes = string->cStringUsingEncoding(encoding);
        ASSERT_NE(bytes, nullptr);
        // Empty text still gets its four-byte mark in this encoding, so the zeros start after it.
        const size_t mark = encoding == ZvEncodingUTF32BEWithMark ? 4 : 0;
        EXPECT_EQ(Bytes(bytes + mark, bytes + mark + 4), Bytes(4, 0));
    }
}

TEST(PlatformCodePage, MeasuresBeforeWriting)
{
    const char16_t text[] = u"\u65E5\u672C";
    // A null output with size 0 only asks for the size. Two characters of two bytes each in 932
    // need 4.
    const auto needed = Platform::utf16ToCodePage(932, text, 2, nullptr, 0, Platform::CodePageMode::Strict);
    ASSERT_TRUE(needed);
    EXPECT_EQ(*needed, 4u);
    // One byte short: the call must fail with an empty optional and not report a partial count.
    char small[3];
    EXPECT_FALSE(Platform::utf16ToCodePage(932, text, 2, small, sizeof small, Platform::CodePageMode::Strict));

    const char bytes[] = "\x93\xFA\x96\x7B";
    // This direction counts UTF-16 units, not bytes: 4 bytes give 2 units. The 4 leaves out the
    // literal's terminator.
    EXPECT_EQ(Platform::codePageToUtf16(932, bytes, 4, nullptr, 0), std::optional<size_t>(2));
    char16_t one[1];
    EXPECT_FALSE(Platform::codePageToUtf16(932, bytes, 4, one, 1));
}

TEST(PlatformCodePage, KnowsTheWindowsCodePages)
{
    for (const int32_t codePage : {0, 437, 850, 1250, 1251, 1252, 1253, 1254, 1257, 932, 936, 949, 950, 28591, 65001})
        EXPECT_TRUE(Platform::isCodePageAvailable(codePage)) << codePage;
    // 1200 and 12000 are the Windows numbers for UTF-16 and UTF-32, which this conversion does not
    // take as code pages.
    for (const int32_t codePage : {-1, 1200, 12000, 99999})
        EXPECT_FALSE(Platform::isCodePageAvailable(codePage)) << codePage;
}

TEST(PlatformCodePage, StatefulCodePagesReturnToTheirInitialState)
{
    // ISO-2022-JP shifts into JIS X 0208 for the kanji and must shift back before the '?'.
    const char16_t text[] = u"\u65E5\U0001F3B5";
    const auto needed = Platform::utf16ToCodePage(50220, text, 3, nullptr, 0, Platform::CodePageMode::Lossy);
    ASSERT_TRUE(needed);
    // The measured size has to count the escape sequences too, or the second call would run out of
    // room.
    std::string bytes(*needed, '\0');
    ASSERT_TRUE(Platform::utf16ToCodePage(50220, text, 3, bytes.data(), bytes.size(), Platform::CodePageMode::Lossy));
    // ESC $ B, two bytes for the kanji, ESC ( B and the ? make 3 + 2 + 3 + 1 = 9 bytes.
    EXPECT_EQ(bytes, "\x1B$BF|\x1B(B?");
}

} // namespace
