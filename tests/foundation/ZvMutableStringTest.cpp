/*
 * Edits mutable strings through each kind of change and checks the text, its terminating NUL and,
 * where growth matters, the buffer behind it. Most tests build a string with mut, call one edit
 * and hand the result to expectText. Passing the edited string as its own argument comes up
 * repeatedly, because an edit moves the very units it is reading from. Null arguments and ranges
 * that run past the end are expected to leave the text as it was.
 */
#include "foundation/ZvMutableString.h"

#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// The fixed string is released on return, so the mutable one must not depend on it afterwards.
ZvObjectPtr<ZvMutableString> mut(std::u16string_view text)
{
    auto fixed = str(text);
    return ZvMutableString::stringWithString(fixed.get());
}

// Only for failure messages: each unit is cut down to a char, which suits the ASCII texts used
// here.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Reads the unit buffer's capacity and growth step of any string: a pointer to the protected
// member, formed inside a derived class, may be applied to any ZvString.
struct BufferProbe : ZvMutableString
{
    // Returns a reference to the live buffer, so capacity read through it later reflects edits
    // made since. It must not outlive the string.
    static const ZvBuffer<char16_t>& buffer(const ZvString* string) { return string->*(&BufferProbe::characters_); }
};

// The text stays NUL-terminated after every edit.
void expectText(const ZvMutableString* string, std::u16string_view expected)
{
    // The length is compared along with the units, so leftovers from a longer earlier text would
    // show.
    EXPECT_EQ(units(string), std::u16string(expected));
    EXPECT_EQ(string->wideChars()[string->length()], u'\0');
}

} // namespace

TEST(ZvMutableString, ClassRecordAndFactories)
{
    auto string = mut(u"abc");
    ASSERT_TRUE(string);
    EXPECT_EQ(string->classInfo(), &ZvMutableString::classRecord);
    EXPECT_STREQ(string->classInfo()->className, "ZvMutableString");
    EXPECT_EQ(string->classInfo()->superclass, &ZvString::classRecord);
    EXPECT_TRUE(string->isKindOfClass(&ZvString::classRecord));
    // A null source gives an empty pointer, not an empty string.
    EXPECT_FALSE(ZvMutableString::stringWithString(nullptr));

    // Copies are mutable strings too; the description is the object itself.
    auto copy = string->copy();
    EXPECT_TRUE(copy->isKindOfClass(&ZvMutableString::classRecord));
    EXPECT_NE(copy.get(), static_cast<ZvObject*>(string.get()));
    // No copy is made, so a caller who keeps the description sees later edits to the string.
    EXPECT_EQ(string->description().get(), static_cast<ZvString*>(string.get()));

    // Built by hand with alloc and init, the string must already be empty and terminated.
    auto bare = ZvObjectPtr<ZvMutableString>::adopt(ZvMutableString::alloc());
    bare->init();
    expectText(bare.get(), u"");
}

TEST(ZvMutableString, HashAndEqualityFollowTheCurrentText)
{
    auto string = mut(u"ab");
    // Taking the hash before the edit matters: a value remembered from here and not renewed would
    // fail the checks below.
    const uint32_t before = string->hash();
    string->appendString(str(u"c").get());
    EXPECT_NE(string->hash(), before);
    EXPECT_EQ(string->hash(), str(u"abc")->hash());
    EXPECT_TRUE(string->isEqual(str(u"abc").get()));
}

TEST(ZvMutableString, StringWithCapacityReservesRoomForTheUnitsAndTheNul)
{
    auto string = ZvMutableString::stringWithCapacity(100);
    expectText(string.get(), u"");
    const auto& buffer = BufferProbe::buffer(string.get());
    // 100 units plus one for the NUL.
    EXPECT_EQ(buffer.capacity(), 101u);
    EXPECT_EQ(buffer.growthStep(), 50u);
    const char16_t* storage = string->wideChars();
    const auto x = str(u"x");
    // These appends fill the reserved room exactly, 100 units and the NUL in 101 places, so
    // neither the capacity nor the storage address may change.
    for (int i = 0; i < 100; ++i)
        string->appendString(x.get());
    EXPECT_EQ(buffer.capacity(), 101u);
    EXPECT_EQ(string->wideChars(), storage);
    EXPECT_EQ(string->length(), 100u);
    // The 101st unit needs 102 places and forces the first growth.
    string->appendString(x.get());
    EXPECT_GT(buffer.capacity(), 101u);

    // A small request keeps the room the empty string already has.
    EXPECT_EQ(BufferProbe::buffer(ZvMutableString::stringWithCapacity(0).get()).capacity(), 1u);
}

TEST(ZvMutableString, ReplaceCharactersInRange)
{
    // Each case starts from "abcd". A range may end at 4 but not beyond: (4, 0) appends, while (3,
    // 2) would end at 5 and is refused as a whole.
    struct Case
    {
        uint32_t location, length;
        std::u16string_view replacement;
        std::u16string expected;
    };
    const Case cases[] = {
        {1, 2, u"XYZ", u"aXYZd"}, // grows
        {1, 2, u"X", u"aXd"},     // shrinks
        {1, 2, u"XY", u"aXYd"},
        {0, 4, u"", u""},
        {4, 0, u"ef", u"abcdef"}, // at the end: appends
        {0, 0, u">", u">abcd"},
        {3, 2, u"X", u"abcd"},    // runs past the end: nothing
        {5, 0, u"X", u"abcd"},    // starts beyond the end: nothing
    };
    for (const auto& c : cases) {
        auto string = mut(u"abcd");
        string->replaceCharactersInRange(c.location, c.length, str(c.replacement).get());
        expectText(string.get(), c.expected);
    }
    auto string = mut(u"abcd");
    // A null replacement changes nothing; it does not act as an empty one, which would delete the
    // "a".
    string->replaceCharactersInRange(0, 1, nullptr);
    expectText(string.get(), u"abcd");
    // Replacing part of a string with the string itself.
    string->replaceCharactersInRange(1, 1, string.get());
    expectText(string.get(), u"aabcdcd");
    // The range covers all seven units, so the text is replaced by itself.
    string->replaceCharactersInRange(0, 7, string.get());
    expectText(string.get(), u"aabcdcd");
}

TEST(ZvMutableString, ReplaceOccurrencesOfString)
{
    struct Case
    {
        std::u16string_view text, target, replacement;
        uint32_t options, location, length; // length 0xFFFFFFFF: to the end of the text
        std::u16string expected;
        uint32_t count;
    };
    constexpr uint32_t all = 0xFFFFFFFFu;
    // Worked through for "abcabcabc" with range (0, 7): the first match turns the text into
    // "Zabcabc" and the range end moves from 7 to 5. "abc" at 1 still fits and gives "ZZabc" with
    // the end at 3, which leaves no room for a third. Searching backwards from range (2, 7) takes
    // the matches at 6 and 3, and the one at 0 lies before the range.
    const Case cases[] = {
        {u"a'b'c", u"'", u"''", 0, 0, all, u"a''b''c", 2},
        {u"aaaa", u"aa", u"a", 0, 0, all, u"aa", 2},
        {u"aaaa", u"aa", u"a", ZvBackwardsSearch, 0, all, u"aa", 2},
        {u"x", u"x", u"xx", 0, 0, all, u"xx", 1}, // text a replacement made is not searched again
        {u"x", u"x", u"xx", ZvBackwardsSearch, 0, all, u"xx", 1},
        {u"abab", u"b", u"", 0, 0, all, u"aa", 2},
        {u"abcabc", u"abc", u"x", 0, 1, 5, u"abcx", 1}, // only inside the range
        {u"abcabcabc", u"abc", u"Z", 0, 0, 7, u"ZZabc", 2}, // the range end moves with the text
        {u"abcabcabc", u"abc", u"Z", ZvBackwardsSearch, 2, 7, u"abcZZ", 2},
        {u"Abc", u"a", u"x", 0, 0, all, u"Abc", 0}, // case-sensitive by default
        {u"ABcab", u"ab", u"x", ZvAnchoredSearch, 0, all, u"xcab", 1}, // anchored: at the start, any case
        {u"abcAB", u"ab", u"x", ZvAnchoredSearch | ZvBackwardsSearch, 0, all, u"abcx", 1},
        {u"ABab", u"ab", u"x", ZvAnchoredSearch, 0, all, u"xx", 2}, // each match anchors the next range
        {u"abab", u"ab", u"ab", ZvAnchoredSearch, 0, all, u"abab", 2}, // consecutive anchored matches
        {u"abc", u"z", u"y", 0, 0, all, u"abc", 0},
        {u"abc", u"b", u"y", 0, 2, 2, u"abc", 0}, // range past the end
        {u"abc", u"", u"y", 0, 0, all, u"abc", 0},
    };
    for (const auto& c : cases) {
        auto string = mut(c.text);
        // The marker is resolved against the text before any replacement is made.
        const uint32_t length = c.length == all ? string->length() - c.location : c.length;
        const uint32_t count = string->replaceOccurrencesOfString(str(c.target).get(), str(c.replacement).get(),
                                                                  c.options, c.location, length);
        EXPECT_EQ(count, c.count) << narrow(c.text) << ": " << narrow(c.target) << " -> " << narrow(c.replacement);
        expectText(string.get(), c.expected);
    }

    auto string = mut(u"abc");
    // A null target or replacement counts as no replacements and leaves the text alone.
    EXPECT_EQ(string->replaceOccurrencesOfString(nullptr, str(u"x").get(), 0, 0, 3), 0u);
    EXPECT_EQ(string->replaceOccurrencesOfString(str(u"a").get(), nullptr, 0, 0, 3), 0u);
    expectText(string.get(), u"abc");
}

TEST(ZvMutableString, ReplaceOccurrencesWithItselfTerminates)
{
    // The target or replacement may be the string being edited; both are taken as they
    // stood when the call began.
    auto string = mut(u"ab");
    // The target "ab" is the string itself, which becomes "[ab]" during the call. One replacement
    // is counted because the search goes on with the old target.
    EXPECT_EQ(string->replaceOccurrencesOfString(string.get(), str(u"[ab]").get(), 0, 0, 2), 1u);
    expectText(string.get(), u"[ab]");
    // Here the replacement is the edited string: the "ab" inside "[ab]" becomes "[ab]", giving
    // "[[ab]]".
    EXPECT_EQ(string->replaceOccurrencesOfString(str(u"ab").get(), string.get(), 0, 0, 4), 1u);
    expectText(string.get(), u"[[ab]]");

    // An anchored backwards target longer than the range still ends the loop.
    auto aa = mut(u"aa");
    // Location 1 with length 0 is an empty range, yet one replacement is counted before the loop
    // stops. As "a" replaces "a", the text stays the same.
    EXPECT_EQ(aa->replaceOccurrencesOfString(str(u"a").get(), str(u"a").get(),
                                             ZvAnchoredSearch | ZvBackwardsSearch, 1, 0),
              1u);
    expectText(aa.get(), u"aa");
}

TEST(ZvMutableString, SetAppendInsertDelete)
{
    auto string = mut(u"abcd");
    string->setString(str(u"xy").get());
    expectText(string.get(), u"xy");
    string->setString(nullptr);
    expectText(string.get(), u"xy");
    // Setting a string to itself must keep the text, so the old units cannot be dropped before
    // they are read.
    string->setString(string.get());
    expectText(string.get(), u"xy");
    string->setString(str(u"a longer text than before").get());
    expectText(string.get(), u"a longer text than before");
    string->setString(ZvString::string().get());
    expectText(string.get(), u"");

    string->appendString(str(u"ab").get());
    string->appendString(nullptr);
    // The source grows while it is being appended; only the "ab" present at the start of the call
    // is added.
    string->appendString(string.get()); // doubles
    expectText(string.get(), u"abab");
    // The count limits what is taken, so only "!" is appended.
    string->appendCharacters(u"!?", 1);
    string->appendCharacters(nullptr, 3);
    expectText(string.get(), u"abab!");

    string->insertStringAtIndex(str(u"<").get(), 0);
    string->insertStringAtIndex(str(u">").get(), string->length()); // the length appends
    string->insertStringAtIndex(str(u"#").get(), string->length() + 1); // beyond: nothing
    string->insertStringAtIndex(nullptr, 0);
    expectText(string.get(), u"<abab!>");
    // Inserting itself at 1 splits "<abab!>" after the "<": "<" + "<abab!>" + "abab!>".
    string->insertStringAtIndex(string.get(), 1);
    expectText(string.get(), u"<<abab!>abab!>");
}

TEST(ZvMutableString, DeleteCharactersInRange)
{
    struct Case
    {
        uint32_t location, length;
        std::u16string expected;
    };
    // A range that reaches past the end is ignored, not clipped: (3, 2) leaves "abcd" while (3, 1)
    // removes the "d". An empty range at or beyond the end removes nothing.
    const Case cases[] = {
        {1, 2, u"ad"}, {0, 4, u""}, {4, 0, u"abcd"}, {3, 1, u"abc"}, {3, 2, u"abcd"}, {5, 0, u"abcd"},
    };
    for (const auto& c : cases) {
        auto string = mut(u"abcd");
        string->deleteCharactersInRange(c.location, c.length);
        expectText(string.get(), c.expected);
    }
}

TEST(ZvMutableString, RepeatedAppendsGrowByHalfTheCapacity)
{
    // Starts from the smallest buffer, one place for the NUL, so growth is observed from the
    // bottom up.
    auto string = ZvMutableString::stringWithCapacity(0);
    const auto& buffer = BufferProbe::buffer(string.get());
    std::u16string expected;
    uint32_t reallocations = 0;
    uint32_t capacity = buffer.capacity();
    const auto unit = str(u"z");
    for (int i = 0; i < 20000; ++i) {
        string->appendString(unit.get());
        expected.push_back(u'z');
        // A change of capacity stands for one reallocation, so the last value seen has to be
        // updated with each change.
        if (buffer.capacity() != capacity) {
            // Each growth adds about half the old capacity.
            EXPECT_GE(buffer.capacity(), capacity + capacity / 2);
            capacity = buffer.capacity();
            ++reallocations;
        }
    }
    expectText(string.get(), expected);
    // Growing by half each time goes from 1 to 20001 places in about 25 steps, plus a few for
    // rounding at small sizes. Growing by a small fixed amount would need far more than 40.
    EXPECT_LT(reallocations, 40u);
}

TEST(ZvMutableString, AppendFormatAppendsTheFormattedText)
{
    auto string = mut(u"deck ");
    auto name = str(u"A");
    // %S takes a string object and %s below takes plain chars. The format itself may be a literal
    // or a string object.
    string->appendFormat(u"%S:%d", name.get(), 3);
    expectText(string.get(), u"deck A:3");
    auto format = str(u" %s");
    string->appendFormat(format.get(), "end");
    expectText(string.get(), u"deck A:3 end");
}
