/*
 * Pins down the basic behaviour of ZvString: how text is stored and terminated, how it is read
 * out, hashed, compared, copied and described. Construction comes first, since the later tests
 * rely on a string owning its units and keeping a NUL behind them that is not part of its length.
 * The comparison tests set exact equality, equality without case and the ordering calls apart,
 * because these treat length and NUL units differently. Reference counts and pointer identity show
 * where a call answers the receiver and where it makes a new object.
 */
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelvora;

// Each way of making an empty string must give a usable object, not null. A null source wins over
// its count, so (nullptr, 5) is empty as well.
TEST(ZvString, EmptyStringHasOnlyTheTerminator)
{
    const ZvObjectPtr<ZvString> empties[] = {
        ZvString::string(),
        ZvString::stringWithWideChars(nullptr),
        ZvString::stringWithWideChars(u""),
        ZvString::stringWithCharacters(nullptr, 5),
        ZvString::stringWithCharacters(u"abc", 0),
        ZvString::stringWithString(ZvString::string().get()),
    };
    for (const auto& empty : empties) {
        // Ends the test on a null string, because the next lines call methods on it.
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->length(), 0u);
        EXPECT_EQ(empty->wideChars()[0], u'\0');
        // Index 0 is already out of range here, so the answer is the out-of-range value and not a
        // stored unit.
        EXPECT_EQ(empty->characterAtIndex(0), u'\0');
        EXPECT_EQ(empty->hash(), 0x0FFFFFFEu);
    }
}

// The strings are built from a buffer that is changed afterwards, which would show through if they
// merely pointed at it.
TEST(ZvString, ConstructionCopiesUnitsAndTerminates)
{
    char16_t source[] = u"hello";
    auto fromWide = ZvString::stringWithWideChars(source);
    auto fromCount = ZvString::stringWithCharacters(source, 3);
    source[0] = u'J'; // strings never share their source's storage
    EXPECT_EQ(units(fromWide.get()), u"hello");
    EXPECT_EQ(units(fromCount.get()), u"hel");
    // The source has an l at index 3, so this NUL must have been written by the string behind its
    // three units.
    EXPECT_EQ(fromCount->wideChars()[3], u'\0');

    // A counted buffer may hold NUL units; the length comes from the count.
    auto withNul = str(std::u16string_view(u"a\0b", 3));
    // The view is given its length of 3 explicitly; made from the bare literal it would end at the
    // NUL and hold one unit.
    EXPECT_EQ(withNul->length(), 3u);
    EXPECT_EQ(withNul->characterAtIndex(2), u'b');

    // A unit outside the Basic Multilingual Plane counts as two.
    EXPECT_EQ(ZvString::stringWithWideChars(u"\U0001F3B5")->length(), 2u);
}

// Both the object and its character buffer are new, so the two strings have separate lifetimes.
TEST(ZvString, StringWithStringCopiesAndRejectsNull)
{
    auto original = str(u"track");
    auto copy = ZvString::stringWithString(original.get());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), original.get());
    EXPECT_NE(copy->wideChars(), original->wideChars());
    EXPECT_EQ(units(copy.get()), u"track");
    // Null is refused with a null result here, unlike stringWithWideChars(nullptr), which gives an
    // empty string.
    EXPECT_FALSE(ZvString::stringWithString(nullptr));
}

// With the last argument true the string becomes the owner of the block, so the test must not free
// it as well.
TEST(ZvString, NoCopyInitTakesOverAnOwnedBlock)
{
    // Sized for three units with no room for a terminator, so the NUL checked below at index 3
    // cannot come from reading this block as it is.
    auto* block = static_cast<char16_t*>(std::malloc(3 * sizeof(char16_t)));
    std::memcpy(block, u"xyz", 3 * sizeof(char16_t));
    // The string frees the block (the address sanitizer build reports a leak otherwise).
    auto string = ZvObjectPtr<ZvString>::adopt(ZvString::alloc()->initWithCharactersNoCopy(block, 3, true));
    EXPECT_EQ(units(string.get()), u"xyz");
    EXPECT_EQ(string->wideChars()[3], u'\0');
}

// With the last argument false the block stays the caller's: it may be read but neither changed
// nor freed.
TEST(ZvString, NoCopyInitLeavesABorrowedBlockToItsOwner)
{
    // The # is a guard: it turns into NUL if the string terminates the text in place.
    char16_t block[4] = {u'a', u'b', u'c', u'#'};
    {
        // The inner scope destroys the string before the block is looked at again, so damage done
        // while it is released would show too.
        auto string = ZvObjectPtr<ZvString>::adopt(ZvString::alloc()->initWithCharactersNoCopy(block, 3, false));
        EXPECT_EQ(units(string.get()), u"abc");
        // The string shows NUL at index 3 while the block holds # there, so this text must come
        // from storage of the string's own.
        EXPECT_EQ(string->wideChars()[3], u'\0');
    }
    // Neither written to (no NUL over the caller's fourth unit) nor freed.
    EXPECT_EQ(std::u16string(block, 4), u"abc#");

    // A null block gives a valid empty string, whatever the count and the ownership flag say.
    auto fromNull = ZvObjectPtr<ZvString>::adopt(ZvString::alloc()->initWithCharactersNoCopy(nullptr, 7, true));
    ASSERT_TRUE(fromNull);
    EXPECT_EQ(fromNull->length(), 0u);
}

// The first index past the text and the largest possible one both answer 0. A 0 alone does not
// prove that the index is out of range, since a text may hold NUL units.
TEST(ZvString, CharacterAtIndexAnswersZeroOutOfRange)
{
    auto string = str(u"abc");
    EXPECT_EQ(string->characterAtIndex(0), u'a');
    EXPECT_EQ(string->characterAtIndex(2), u'c');
    EXPECT_EQ(string->characterAtIndex(3), u'\0');
    EXPECT_EQ(string->characterAtIndex(0xFFFFFFFFu), u'\0');
}

// The destination needs room for length() units. The two # left behind the text show that no NUL
// is added, so a caller who needs one must write it.
TEST(ZvString, GetCharactersCopiesWithoutTerminator)
{
    auto string = str(u"abcde");
    std::u16string out(7, u'#');
    string->getCharacters(out.data());
    EXPECT_EQ(out, u"abcde##");
    string->getCharacters(nullptr); // copies nothing, and survives
}

// A range running past the end is cut to what is there, unlike substringWithRange, which then
// gives an empty string. From location 2 with length 10 the last three of five units are copied.
TEST(ZvString, GetCharactersInRangeCutsAtTheEnd)
{
    struct Case
    {
        uint32_t location, length;
        std::u16string expected;
    };
    // A start at or beyond the end writes nothing. The last row uses the largest location and
    // length, whose 32-bit sum wraps, so the limit must hold without relying on that sum.
    const Case cases[] = {
        {0, 5, u"abcde#####"}, {2, 10, u"cde#######"}, {1, 2, u"bc########"},
        {5, 3, u"##########"}, {6, 1, u"##########"}, {0xFFFFFFFFu, 0xFFFFFFFFu, u"##########"},
    };
    auto string = str(u"abcde");
    for (const auto& c : cases) {
        // A fresh buffer per case keeps units from an earlier copy from being taken for this
        // one's.
        std::u16string out(10, u'#');
        string->getCharactersInRange(out.data(), c.location, c.length);
        EXPECT_EQ(out, c.expected) << c.location << "+" << c.length;
    }
    // A null destination is accepted and copies nothing.
    string->getCharactersInRange(nullptr, 0, 5);
}

TEST(ZvString, AppendingMakesANewStringOrReturnsTheReceiver)
{
    auto left = str(u"deck ");
    auto joined = left->stringByAppendingString(str(u"one").get());
    EXPECT_EQ(units(joined.get()), u"deck one");
    // Five units plus three put the terminator at index 8.
    EXPECT_EQ(joined->wideChars()[8], u'\0');
    EXPECT_EQ(units(left.get()), u"deck ");

    EXPECT_EQ(units(left->stringByAppendingString(ZvString::string().get()).get()), u"deck ");
    EXPECT_EQ(units(ZvString::string()->stringByAppendingString(left.get()).get()), u"deck ");

    // Taken before the call, so the check below measures just the reference that the result holds.
    const int32_t before = left->retainCount();
    auto same = left->stringByAppendingString(nullptr);
    EXPECT_EQ(same.get(), left.get());
    // Appending null answers the receiver with one more reference, which the caller's pointer
    // gives back as it would for a new string.
    EXPECT_EQ(left->retainCount(), before + 1);
}

// The hash starts at 0 and takes hash * 33 + unit for each unit, so "ab" gives 97 * 33 + 98 =
// 3299. The numbers are written out because a change to the function, even to an equally good one,
// has to be noticed.
TEST(ZvString, HashIsTheFixedMultiplyBy33Function)
{
    struct Case
    {
        std::u16string_view text;
        uint32_t hash;
    };
    const Case cases[] = {
        {u"", 0x0FFFFFFEu},
        {u"a", 97u},
        {u"ab", 97u * 33u + 98u},
        // A sum that masks to 0 answers 0x0FFFFFFF, so no hash equals the empty string's.
        {std::u16string_view(u"\0", 1), 0x0FFFFFFFu},
        // Long enough to wrap 32 bits before the mask.
        {u"hello world", 0x09E800DCu},
        {u"ZvPlayerLoadReady", 0x066C09D2u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(c.text)->hash(), c.hash) << std::string(c.text.begin(), c.text.end());
}

// Equality looks at the units and not at the class, so an immutable and a mutable string with the
// same text are equal, whichever of them is asked.
TEST(ZvString, EqualityComparesUnitsAcrossStringClasses)
{
    auto plain = str(u"abc");
    auto mutableCopy = ZvMutableString::stringWithString(plain.get());
    EXPECT_TRUE(plain->isEqual(mutableCopy.get()));
    EXPECT_TRUE(mutableCopy->isEqual(plain.get()));
    EXPECT_TRUE(plain->isEqual(plain.get()));
    // Equal objects must have equal hashes, or a lookup by hash would miss a key stored as the
    // other string class.
    EXPECT_EQ(plain->hash(), mutableCopy->hash());

    EXPECT_FALSE(plain->isEqual(nullptr));
    // Objects that are not strings are unequal and must be told apart before their contents are
    // read as text.
    EXPECT_FALSE(plain->isEqual(ZvNumber::numberWithInt(3).get()));
    auto object = ZvObjectPtr<ZvObject>::adopt(ZvObject::alloc());
    EXPECT_FALSE(plain->isEqual(object.get()));

    // One unequal text for each reason: a different unit, a shorter length and a different case.
    EXPECT_FALSE(plain->isEqual(str(u"abd").get()));
    EXPECT_FALSE(plain->isEqual(str(u"ab").get()));
    EXPECT_FALSE(plain->isEqual(str(u"ABC").get()));
    // Units after an embedded NUL still count.
    EXPECT_FALSE(str(std::u16string_view(u"a\0b", 3))->isEqual(str(std::u16string_view(u"a\0c", 3)).get()));

    EXPECT_TRUE(plain->isEqualToString(mutableCopy.get()));
    EXPECT_FALSE(plain->isEqualToString(nullptr));
    EXPECT_TRUE(ZvString::string()->isEqualToString(ZvString::string().get()));
}

// The comparison runs over the receiver's length alone, so it is not symmetric: "abc" against
// "abcdef" gives 0, the other way round 1. It therefore cannot stand in for an equality test; the
// call in the next test does that.
TEST(ZvString, CaseInsensitiveCompareFoldsAsciiOverTheReceiverLength)
{
    struct Case
    {
        std::u16string_view receiver, other;
        int32_t expected;
    };
    // Letters are folded to lower case: '[' is 0x5B and sorts before a at 0x61, whereas folding
    // upwards would compare it with A at 0x41 and give 1. The accented pair is compared as it
    // stands, 0xC9 below 0xE9, which gives -1.
    const Case cases[] = {
        {u"ABC", u"abc", 0},       {u"abc", u"abd", -1},     {u"abc", u"abcdef", 0},
        {u"abcdef", u"abc", 1},    {u"a", u"B", -1},         {u"Z", u"a", 1},
        {u"", u"anything", 0},     {u"[", u"a", -1},          // '[' lies between Z and a
        {u"\u00C9", u"\u00E9", -1}, // only ASCII letters fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(c.receiver)->caseInsensitiveCompare(str(c.other).get()), c.expected)
            << std::string(c.receiver.begin(), c.receiver.end()) << " vs " << std::string(c.other.begin(), c.other.end());
    }
    // Any receiver with text sorts after null, so the answer is 1 and not an error.
    EXPECT_EQ(str(u"abc")->caseInsensitiveCompare(nullptr), 1);
    // The comparison stops at a NUL in both texts.
    EXPECT_EQ(str(std::u16string_view(u"a\0x", 3))->caseInsensitiveCompare(str(std::u16string_view(u"A\0y", 3)).get()), 0);
}

// Lengths must agree and units behind a NUL count, the two points where caseInsensitiveCompare is
// looser.
TEST(ZvString, EqualIgnoringCaseComparesTheWholeOfBothTexts)
{
    struct Case
    {
        std::u16string_view receiver, other;
        bool expected;
    };
    // '[' and '{' are 0x5B and 0x7B, which differ by 0x20 just as an upper and a lower case letter
    // do. They must stay unequal, so folding has to check that a unit is a letter first.
    const Case cases[] = {
        {u"WAV", u"wav", true},     {u"mP3", u"Mp3", true},   {u"", u"", true},
        {u"", u"wav", false},       {u"w", u"wav", false},     {u"wa", u"wav", false},
        {u"wav", u"wa", false},     {u"wavx", u"wav", false},  {u"wav", u"wax", false},
        {u"[", u"{", false},        {u"\u00C9", u"\u00E9", false}, // only ASCII letters fold
        {std::u16string_view(u"a\0x", 3), std::u16string_view(u"A\0X", 3), true},
        {std::u16string_view(u"a\0x", 3), std::u16string_view(u"A\0y", 3), false}, // past a NUL too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(c.receiver)->isEqualToStringIgnoringCase(str(c.other).get()), c.expected)
            << std::string(c.receiver.begin(), c.receiver.end()) << " vs " << std::string(c.other.begin(), c.other.end());
    }
    // Null equals nothing, not even an empty string.
    EXPECT_FALSE(str(u"")->isEqualToStringIgnoringCase(nullptr));
}

// Location and length pick a part of the receiver, while the other text is read from its start.
// With length 3 at location 2, "HeL" is compared with the first three units of "hello", so the
// rest of the other text is not looked at.
TEST(ZvString, CaseInsensitiveCompareInRange)
{
    struct Case
    {
        uint32_t options, location, length;
        std::u16string_view other;
        int32_t expected;
    };
    // "help!" differs at the fourth unit, where l is below p, giving -1. "HELL" ends while the
    // receiver still has an o, giving 1. A range that does not fit the nine units also answers 1:
    // 5 + 5 is 10, and location 10 is refused even with length 0. So 1 does not always mean that
    // the text sorts later.
    const Case cases[] = {
        {0, 2, 5, u"hello", 0},
        {12, 2, 5, u"HELLO", 0}, // options do not change the comparison
        {0, 2, 3, u"hello", 0},  // only `length` units of the other text
        {0, 2, 5, u"help!", -1},
        {0, 2, 5, u"HELL", 1},
        {0, 0, 9, u"XXHELLOYY", 0},
        {0, 5, 5, u"hello", 1},   // runs past the end
        {0, 10, 0, u"", 1},       // starts beyond the end
    };
    auto receiver = str(u"xxHeLLoyy");
    for (const auto& c : cases)
        EXPECT_EQ(receiver->caseInsensitiveCompareInRange(str(c.other).get(), c.options, c.location, c.length),
                  c.expected)
            << c.location << "+" << c.length;
    EXPECT_EQ(receiver->caseInsensitiveCompareInRange(nullptr, 0, 0, 1), 1);
}

// copy() answers an editable string, even though the receiver is not one.
TEST(ZvString, CopyIsAnIndependentMutableString)
{
    auto original = str(u"abc");
    auto copy = original->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), original.get());
    // The class must be certain before the cast below, since the copy is about to be changed
    // through it.
    ASSERT_TRUE(copy->isKindOfClass(&ZvMutableString::classRecord));
    // The caller holds the sole reference, so the copy goes away with this pointer.
    EXPECT_EQ(copy->retainCount(), 1);
    auto* editable = static_cast<ZvMutableString*>(copy.get());
    editable->appendString(str(u"d").get());
    EXPECT_EQ(units(editable), u"abcd");
    EXPECT_EQ(units(original.get()), u"abc");
}

// No new string is made: the result is the receiver with one more reference, and the inner scope
// shows that it is given back.
TEST(ZvString, DescriptionIsTheStringItself)
{
    auto string = str(u"abc");
    EXPECT_EQ(string->retainCount(), 1);
    {
        auto description = string->description();
        EXPECT_EQ(description.get(), string.get());
        EXPECT_EQ(string->retainCount(), 2);
    }
    EXPECT_EQ(string->retainCount(), 1);
}

// Classes are told apart by the address of their record. isKindOfClass goes from the object's
// class up through its superclasses, so a plain string is a ZvObject but not a ZvMutableString.
TEST(ZvString, ClassRecordChainsToZvObject)
{
    auto string = str(u"abc");
    ASSERT_EQ(string->classInfo(), &ZvString::classRecord);
    EXPECT_STREQ(string->classInfo()->className, "ZvString");
    EXPECT_EQ(string->classInfo()->superclass, &ZvObject::classRecord);
    EXPECT_TRUE(string->isKindOfClass(&ZvObject::classRecord));
    EXPECT_FALSE(string->isKindOfClass(&ZvMutableString::classRecord));
}
