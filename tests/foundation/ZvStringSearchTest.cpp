/*
 * Runs tables of cases through ZvString's searching, cutting, case mapping, trimming, splitting,
 * padding and SQL quoting. Each table row holds the input and the expected answer, and one loop
 * per test builds a string with str(), makes the call and compares the units. Results are objects,
 * so several tables also record whether a call may answer the receiver itself or must make a new
 * string. Arguments that cannot be used, such as null, an empty target or a range past the end,
 * have defined answers which the tests pin down next to the normal ones.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"

#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// Cuts each UTF-16 unit down to one char, so it is used just for failure messages: U+03B1 comes
// out as the single byte 0xB1.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Copies the array's strings into a vector so that a test can compare the whole split with one ==.
// The array must not be null, since count() is called on it at once.
std::vector<std::u16string> pieces(const ZvArray* array)
{
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < array->count(); ++i) {
        const ZvObject* element = array->objectAtIndex(i);
        // The class is checked before the cast below, because static_cast does no check of its
        // own.
        EXPECT_TRUE(element->isKindOfClass(&ZvString::classRecord));
        out.push_back(units(static_cast<const ZvString*>(element)));
    }
    return out;
}

// A marker recognised by comparing both fields, not a range that is ever passed to a search.
constexpr ZvRange kWhole{0, 0xFFFFFFFFu}; // replaced by the receiver's length below

} // namespace

// A plain search needs the whole match inside the range, while an anchored one takes just its
// start or end point from the range. The table shows both: "lo w" covers units 3 to 6, so it is
// missed in {0, 5} and found in {0, 7}, yet an anchored "lug" is found at 1 in {1, 2} although it
// is three units long.
TEST(ZvStringSearch, RangeOfString)
{
    struct Case
    {
        std::u16string_view receiver, target;
        // Option bits combined with |; 0 means forwards, unanchored and case-sensitive.
        uint32_t options;
        // Ranges are a location and a length, not a start and an end: {5, 6} covers units 5 to 10.
        ZvRange range;
        ZvRange expected;
    };
    // A backwards search still answers an index counted from the front. An anchored backwards
    // match starts at range end minus target length: "in" with {0, 6} gives 6 - 2 = 4. With "abcd"
    // against "abc" that would be 3 - 4, which must count as no match and not wrap to a huge
    // index. A range that overruns the text is refused whole, not cut: {2, 2} in "abc" ends at 4,
    // so the c at index 2 is not found.
    const Case cases[] = {
        {u"hello world", u"lo", 0, kWhole, {3, 2}},
        {u"hello world", u"o", ZvBackwardsSearch, kWhole, {7, 1}},
        {u"hello world", u"o", 0, kWhole, {4, 1}},
        {u"hello world", u"xyz", 0, kWhole, ZvNotFoundRange},
        {u"hello world", u"lo w", 0, {0, 5}, ZvNotFoundRange}, // would end past the range
        {u"hello world", u"lo w", 0, {0, 7}, {3, 4}},
        {u"hello world", u"o", 0, {5, 6}, {7, 1}},
        {u"hello world", u"o", ZvBackwardsSearch, {0, 7}, {4, 1}},
        {u"hello world", u"LO", 0, kWhole, ZvNotFoundRange}, // unanchored searches keep case
        {u"aaaa", u"aa", ZvBackwardsSearch, kWhole, {2, 2}}, // the rightmost overlapping match
        {u"plugin.dll", u"DLL", 0, kWhole, ZvNotFoundRange},
        // Anchored: at the range start, or at its end when backwards, ignoring ASCII case.
        {u"plugin.dll", u".DLL", ZvAnchoredSearch | ZvBackwardsSearch, kWhole, {6, 4}},
        {u"plugin.dll", u"PLUG", ZvAnchoredSearch, kWhole, {0, 4}},
        {u"plugin.dll", u"lug", ZvAnchoredSearch, kWhole, ZvNotFoundRange},
        {u"plugin.dll", u"lug", ZvAnchoredSearch, {1, 2}, {1, 3}}, // may read past the range end
        {u"plugin.dll", u"in", ZvAnchoredSearch | ZvBackwardsSearch, {0, 6}, {4, 2}},
        {u"abc", u"abcd", ZvAnchoredSearch, kWhole, ZvNotFoundRange}, // past the text's end
        {u"abc", u"abcd", ZvAnchoredSearch | ZvBackwardsSearch, kWhole, ZvNotFoundRange}, // before index 0
        {u"\u00C9t\u00E9", u"\u00E9T\u00C9", ZvAnchoredSearch, kWhole, ZvNotFoundRange}, // only ASCII folds
        // Arguments that find nothing.
        {u"abc", u"", 0, kWhole, ZvNotFoundRange},
        {u"", u"a", 0, kWhole, ZvNotFoundRange},
        {u"abc", u"a", 0, {4, 0}, ZvNotFoundRange},
        {u"abc", u"c", 0, {2, 2}, ZvNotFoundRange},
        {u"abc", u"c", 0, {2, 1}, {2, 1}},
    };
    for (const auto& c : cases) {
        auto receiver = str(c.receiver);
        // The length is known once the receiver exists, so the marker is swapped here for {0,
        // length}.
        const ZvRange range = c.range == kWhole ? ZvRange{0, receiver->length()} : c.range;
        // The temporary target string lives until the call has returned, so the raw pointer from
        // get() stays valid for the search.
        EXPECT_EQ(receiver->rangeOfString(str(c.target).get(), c.options, range), c.expected)
            << narrow(c.receiver) << " / " << narrow(c.target) << " options " << c.options;
    }
    // A null target is answered like an empty one, with no match.
    EXPECT_EQ(str(u"abc")->rangeOfString(nullptr, 0, {0, 3}), ZvNotFoundRange);
    EXPECT_EQ(str(u"hello world")->rangeOfString(str(u"wor").get()), (ZvRange{6, 3}));
    // Code that compares the location alone depends on this exact number, so it is fixed here. It
    // differs from 0, which is a real match position.
    EXPECT_EQ(ZvNotFoundRange.location, 0x7FFFFFFFu);
    EXPECT_EQ(ZvNotFoundRange.length, 0u);
}

// Both calls ignore ASCII case, as the anchored searches above do. A string counts as its own
// prefix and suffix, but an empty or null probe is neither, even though an empty text could be
// said to start every string.
TEST(ZvStringSearch, PrefixAndSuffixIgnoreAsciiCase)
{
    struct Case
    {
        std::u16string_view receiver, probe;
        bool prefix, suffix;
    };
    const Case cases[] = {
        {u"plugin.dll", u".DLL", false, true}, {u"plugin.dll", u"Plugin", true, false},
        {u"abc", u"abcd", false, false},        {u"abc", u"", false, false},
        {u"abc", u"abc", true, true},           {u"", u"a", false, false},
        {u"abab", u"ab", true, true},
    };
    // Both answers are checked for each pair, so a probe that fits one end must also be refused at
    // the other, as "Plugin" is at the end of "plugin.dll".
    for (const auto& c : cases) {
        auto receiver = str(c.receiver);
        auto probe = str(c.probe);
        EXPECT_EQ(receiver->hasPrefix(probe.get()), c.prefix) << narrow(c.receiver) << " / " << narrow(c.probe);
        EXPECT_EQ(receiver->hasSuffix(probe.get()), c.suffix) << narrow(c.receiver) << " / " << narrow(c.probe);
    }
    EXPECT_FALSE(str(u"abc")->hasPrefix(nullptr));
    EXPECT_FALSE(str(u"abc")->hasSuffix(nullptr));
}

// Finds the first unit that belongs to the set, or the last one when searching backwards, and
// answers it as a range of length 1. The range follows the plain search rules: it limits where a
// match may lie and is refused if it overruns the text.
TEST(ZvStringSearch, RangeOfCharacterFromSet)
{
    auto separators = ZvCharacterSet::pathSeparatorCharacterSet();
    // The escape is one unit, so the text has five: a, slash, b, backslash, c, with separators at
    // 1 and 3.
    auto path = str(u"a/b\\c");
    EXPECT_EQ(path->rangeOfCharacterFromSet(separators.get(), 0, {0, 5}), (ZvRange{1, 1}));
    EXPECT_EQ(path->rangeOfCharacterFromSet(separators.get(), ZvBackwardsSearch, {0, 5}), (ZvRange{3, 1}));
    // The anchored bit is ignored.
    EXPECT_EQ(path->rangeOfCharacterFromSet(separators.get(), ZvAnchoredSearch, {0, 5}), (ZvRange{1, 1}));
    // Starting at 2 skips the slash at 1, and the reported index is still counted from the start
    // of the text, not of the range.
    EXPECT_EQ(path->rangeOfCharacterFromSet(separators.get(), 0, {2, 3}), (ZvRange{3, 1}));
    EXPECT_EQ(path->rangeOfCharacterFromSet(separators.get(), ZvBackwardsSearch, {0, 3}), (ZvRange{1, 1}));
    EXPECT_EQ(path->rangeOfCharacterFromSet(separators.get(), 0, {4, 1}), ZvNotFoundRange);
    // 2 + 4 is 6, one more than the five units, so the backslash at 3 is not reported although it
    // lies inside the range.
    EXPECT_EQ(path->rangeOfCharacterFromSet(separators.get(), 0, {2, 4}), ZvNotFoundRange); // past the end
    EXPECT_EQ(path->rangeOfCharacterFromSet(nullptr, 0, {0, 5}), ZvNotFoundRange);
    EXPECT_EQ(str(u"abc")->rangeOfCharacterFromSet(separators.get(), 0, {0, 3}), ZvNotFoundRange);
}

// Out-of-range requests give an empty string and never null in these cases. A range that overruns
// the end is not shortened either: (3, 3) on five units gives an empty text, not "de".
TEST(ZvStringSearch, Substrings)
{
    auto abc = str(u"abcde");
    struct Case
    {
        // The calls run while the table is being built, and the smart pointer keeps each result
        // alive until the loop checks it.
        ZvObjectPtr<ZvString> result;
        std::u16string expected;
    };
    const Case cases[] = {
        {abc->substringWithRange(1, 3), u"bcd"},  {abc->substringWithRange(1, 0), u""},
        {abc->substringWithRange(3, 3), u""},     {abc->substringWithRange(6, 0), u""},
        {abc->substringWithRange(0, 5), u"abcde"},
        {abc->substringFromIndex(2), u"cde"},    {abc->substringFromIndex(5), u""},
        {abc->substringFromIndex(6), u""},
        {abc->substringToIndex(2), u"ab"},       {abc->substringToIndex(5), u"abcde"},
        {abc->substringToIndex(6), u""},          // beyond the end: empty, not the whole text
        {str(u"abc")->substringToIndex(4), u""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result);
        EXPECT_EQ(units(c.result.get()), c.expected);
        // Even a substring covering the whole text is a new object, so callers cannot rely on
        // identity here as they can with trimming or case mapping.
        EXPECT_NE(c.result.get(), abc.get());
        // A piece from the middle needs a terminator of its own: for "bcd" the next unit in the
        // source is e, not NUL.
        EXPECT_EQ(c.result->wideChars()[c.result->length()], u'\0');
    }
}

// Whether a copy is made and which letters change follow different rules. Letters outside ASCII
// keep their case, but they do count when deciding if the text is already in the wanted case: the
// pair U+03B1 U+0391 comes back unchanged in both directions and still as a new string each time.
TEST(ZvStringSearch, CaseMappingTouchesOnlyAsciiLetters)
{
    struct Case
    {
        std::u16string_view text;
        std::u16string upper, lower;
        // Whether the call answers the receiver itself, which it does when no letter of the text
        // has the other case.
        bool upperIsReceiver, lowerIsReceiver;
    };
    const Case cases[] = {
        {u"ABC", u"ABC", u"abc", true, false},
        {u"aBc", u"ABC", u"abc", false, false},
        {u"abc", u"ABC", u"abc", false, true},
        {u"", u"", u"", true, true},
        {u"12 -", u"12 -", u"12 -", true, true},
        // Other letters make a copy but keep their case.
        {u"\u00E9t\u00E9", u"\u00E9T\u00E9", u"\u00E9t\u00E9", false, true},
        {u"\u00C9TAT", u"\u00C9TAT", u"\u00C9tat", true, false},
        {u"\u03B1\u0391", u"\u03B1\u0391", u"\u03B1\u0391", false, false},
    };
    for (const auto& c : cases) {
        auto text = str(c.text);
        auto upper = text->uppercaseString();
        auto lower = text->lowercaseString();
        EXPECT_EQ(units(upper.get()), c.upper) << narrow(c.text);
        EXPECT_EQ(units(lower.get()), c.lower) << narrow(c.text);
        EXPECT_EQ(upper.get() == text.get(), c.upperIsReceiver) << narrow(c.text);
        EXPECT_EQ(lower.get() == text.get(), c.lowerIsReceiver) << narrow(c.text);
        // The receiver must keep its text whichever way the results were produced.
        EXPECT_EQ(units(text.get()), std::u16string(c.text));
    }
}

// Strips members of the set from both ends and leaves those in the middle alone. The receiver
// comes back when nothing was removed: "" answers itself, while "   " shrinks to a new empty
// string.
TEST(ZvStringSearch, Trimming)
{
    auto whitespace = ZvCharacterSet::whitespaceCharacterSet();
    struct Case
    {
        std::u16string_view text;
        std::u16string expected;
        bool isReceiver;
    };
    const Case cases[] = {
        {u"  a b \t", u"a b", false}, {u"   ", u"", false},     {u"a b", u"a b", true},
        {u"", u"", true},             {u"\ta", u"a", false},    {u"a ", u"a", false},
        {u"\na\n", u"\na\n", true}, // line feeds are not in the whitespace set
    };
    for (const auto& c : cases) {
        auto text = str(c.text);
        auto trimmed = text->stringByTrimmingCharactersInSet(whitespace.get());
        EXPECT_EQ(units(trimmed.get()), c.expected) << narrow(c.text);
        EXPECT_EQ(trimmed.get() == text.get(), c.isReceiver) << narrow(c.text);
    }
    auto text = str(u" a ");
    // Without a set nothing can be trimmed, so the receiver is answered, spaces included.
    EXPECT_EQ(text->stringByTrimmingCharactersInSet(nullptr).get(), text.get());
    auto newlines = ZvCharacterSet::whitespaceAndNewlineCharacterSet();
    // The unit 0x85 is the Unicode next-line control. It must go along with carriage return, line
    // feed and space, so that x alone is left.
    EXPECT_EQ(units(str(u"\r\n x\x85")->stringByTrimmingCharactersInSet(newlines.get()).get()), u"x");
}

// The number of pieces is the number of separators found plus one, with empty pieces kept: the
// three commas of "a,,b," give four pieces. After a match the search goes on behind it, so "aaa"
// split at "aa" gives "" and "a". An empty separator never matches and leaves the text in one
// piece.
TEST(ZvStringSearch, ComponentsSeparatedByString)
{
    struct Case
    {
        std::u16string_view text, separator;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {u"a,,b,", u",", {u"a", u"", u"b", u""}},
        {u"a, b, c", u", ", {u"a", u"b", u"c"}},
        {u",", u",", {u"", u""}},
        {u"abc", u",", {u"abc"}},
        {u"abc", u"", {u"abc"}},
        {u"", u",", {u""}},
        {u"aXbxc", u"x", {u"aXb", u"c"}}, // case-sensitive
        {u"aaa", u"aa", {u"", u"a"}},     // left to right, no overlap
    };
    for (const auto& c : cases) {
        auto text = str(c.text);
        auto array = text->componentsSeparatedByString(str(c.separator).get());
        ASSERT_TRUE(array);
        EXPECT_EQ(pieces(array.get()), c.expected) << narrow(c.text) << " / " << narrow(c.separator);
        // Pieces are new strings, even a piece equal to the whole receiver.
        for (uint32_t i = 0; i < array->count(); ++i)
            EXPECT_NE(array->objectAtIndex(i), static_cast<ZvObject*>(text.get()));
    }
    // A null separator acts like an empty one: the result is an array with the whole text, not
    // null.
    auto nullSeparated = str(u"a,b")->componentsSeparatedByString(nullptr);
    EXPECT_EQ(pieces(nullSeparated.get()), (std::vector<std::u16string>{u"a,b"}));
}

// Lengthens the text by repeating the pad, or cuts it when the new length is smaller.
TEST(ZvStringSearch, Padding)
{
    struct Case
    {
        uint32_t newLength;
        ZvObjectPtr<ZvString> pad;
        // The pad unit that comes first; after the last pad unit the count starts again at 0.
        // Going from 3 to 7 units with "xy" and index 1 adds y, x, y, x.
        uint32_t padIndex;
        std::u16string expected;
        bool isReceiver;
    };
    // When the length already fits, or the pad cannot be used (null, empty, or an index not below
    // its length), the receiver itself comes back. For an unusable pad this means the result is
    // shorter than asked for.
    const Case cases[] = {
        {7, str(u"xy"), 1, u"abcyxyx", false},
        {6, str(u"xy"), 0, u"abcxyx", false},
        {4, str(u"."), 0, u"abc.", false},
        {3, str(u"xy"), 0, u"abc", true},
        {2, str(u"xy"), 0, u"ab", false},
        {0, str(u"xy"), 0, u"", false},
        {7, str(u"xy"), 2, u"abc", true}, // pad index not below the pad length
        {7, str(u""), 0, u"abc", true},
        {7, nullptr, 0, u"abc", true},
    };
    auto text = str(u"abc");
    for (const auto& c : cases) {
        auto padded = text->stringByPaddingToLength(c.newLength, c.pad.get(), c.padIndex);
        EXPECT_EQ(units(padded.get()), c.expected) << c.newLength << " from " << c.padIndex;
        EXPECT_EQ(padded.get() == text.get(), c.isReceiver) << c.newLength << " from " << c.padIndex;
    }
}

// Escaping doubles each single quote, and quoting puts one more quote at either end of the escaped
// text. For a lone quote that makes two units escaped and four quoted; an empty text is quoted as
// two.
TEST(ZvStringSearch, SqlQuoting)
{
    struct Case
    {
        std::u16string_view text;
        std::u16string escaped, quoted;
    };
    const Case cases[] = {
        {u"it's", u"it''s", u"'it''s'"},
        {u"", u"", u"''"},
        {u"'", u"''", u"''''"},
        {u"plain", u"plain", u"'plain'"},
        {u"''a'", u"''''a''", u"'''''a'''"},
    };
    for (const auto& c : cases) {
        auto text = str(c.text);
        auto escaped = text->stringByEscapingQuotes();
        auto quoted = text->quotedSQLString();
        EXPECT_EQ(units(escaped.get()), c.escaped) << narrow(c.text);
        EXPECT_EQ(units(quoted.get()), c.quoted) << narrow(c.text);
        // The escaped text is a mutable string, and a new one even for "plain", where there is
        // nothing to escape, so changing the result cannot reach the receiver.
        EXPECT_TRUE(escaped->isKindOfClass(&ZvMutableString::classRecord));
        EXPECT_NE(static_cast<ZvString*>(escaped.get()), text.get());
        EXPECT_EQ(units(text.get()), std::u16string(c.text));
    }
}
