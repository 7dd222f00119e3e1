/*
 * Tests character sets as yes-or-no answers for single UTF-16 units. The expected answers come
 * from tables, from ranges written out for Latin-1 and from a sweep over all 65536 units. Most
 * tests go through factories that hand out a new set per call, while the sweep asks the static
 * isMember of the two letter-case classes directly. One test switches the process-wide locale and
 * puts it back at the end.
 */
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvCharacterSets.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

struct Membership
{
    char16_t unit;
    bool member;
};

// The set is only borrowed: callers pass get() of a temporary pointer, which lives until the whole
// call has finished. A wrong entry is reported by set name and hexadecimal unit, and the rest of
// the table is still checked.
void expectMembers(const ZvCharacterSet* set, const std::vector<Membership>& table, const char* name)
{
    for (const auto& entry : table)
        EXPECT_EQ(set->characterIsMember(entry.unit), entry.member) << name << " U+" << std::hex << int(entry.unit);
}

} // namespace

TEST(ZvCharacterSet, Whitespace)
{
    // Only tab and space are members. The line ends 10, 13 and 133 are not, and neither is the
    // no-break space 160.
    expectMembers(ZvCharacterSet::whitespaceCharacterSet().get(),
                  {{9, true}, {32, true}, {10, false}, {13, false}, {133, false}, {160, false}, {u'a', false}, {0, false}},
                  "whitespace");
}

TEST(ZvCharacterSet, WhitespaceAndNewline)
{
    // Members are 9 to 13, 32 and 133, with 8 and 14 probing both edges of the range. The line
    // separator 0x2028 stays out, so this is narrower than Unicode's own white space.
    expectMembers(ZvCharacterSet::whitespaceAndNewlineCharacterSet().get(),
                  {{8, false},
                   {9, true},
                   {10, true},
                   {11, true},
                   {12, true},
                   {13, true},
                   {14, false},
                   {32, true},
                   {133, true},
                   {160, false},
                   {0x2028, false},
                   {0, false}},
                  "whitespace and newline");
}

TEST(ZvCharacterSet, PathSeparators)
{
    // Both slashes count on every platform; the full-width slash 0xFF0F does not.
    expectMembers(ZvCharacterSet::pathSeparatorCharacterSet().get(),
                  {{u'\\', true}, {u'/', true}, {u':', false}, {u'.', false}, {0xFF0F, false}}, "path separators");
}

TEST(ZvCharacterSet, LetterCase)
{
    struct Case
    {
        char16_t unit;
        bool upper, lower;
    };
    // Two flags are needed because a unit can be neither upper nor lower case. 0xD83C is one half
    // of a surrogate pair; the sets judge one unit at a time, so it has no case.
    const Case cases[] = {
        {u'A', true, false},     {u'Z', true, false},     {u'a', false, true},     {u'z', false, true},
        {u'1', false, false},    {u'@', false, false},    {u'[', false, false},    {u' ', false, false},
        {0x00C0, true, false},   {0x00DE, true, false},   {0x00D7, false, false},  // multiplication sign
        {0x00DF, false, true},   {0x00E0, false, true},   {0x00FF, false, true},   {0x00F7, false, false},
        {0x00B5, false, true},   {0x00AA, false, true},   {0x00BA, false, true},   {0x00A9, false, false},
        {0x0100, true, false},   {0x0101, false, true},   {0x017D, true, false},   {0x017E, false, true},
        {0x0178, true, false},   {0x0391, true, false},   {0x03B1, false, true},   {0x03C2, false, true},
        {0x0414, true, false},   {0x0434, false, true},   {0x0401, true, false},   {0x0451, false, true},
        {0x01C5, false, false},  // title case is neither
        {0x2160, true, false},   {0x24D0, false, true},   {0xFF21, true, false},   {0xFF41, false, true},
        {0x4E00, false, false},  {0xD83C, false, false},  {0xFFFF, false, false},  {0, false, false},
    };
    auto upper = ZvCharacterSet::capitalizedLetterCharacterSet();
    auto lower = ZvCharacterSet::lowercaseLetterCharacterSet();
    for (const auto& c : cases) {
        EXPECT_EQ(upper->characterIsMember(c.unit), c.upper) << "U+" << std::hex << int(c.unit);
        EXPECT_EQ(lower->characterIsMember(c.unit), c.lower) << "U+" << std::hex << int(c.unit);
    }
}

TEST(ZvCharacterSet, LatinOneLettersMatchTheFixedClassification)
{
    auto upper = ZvCharacterSet::capitalizedLetterCharacterSet();
    auto lower = ZvCharacterSet::lowercaseLetterCharacterSet();
    for (char16_t unit = 0; unit < 256; ++unit) {
        // 0xD7 and 0xF7, the multiplication and division signs, sit inside the accented letter
        // ranges and must be cut out. 0xAA, 0xB5 and 0xBA are lowercase units outside those
        // ranges.
        const bool isUpper = (unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7);
        const bool isLower = (unit >= u'a' && unit <= u'z') || (unit >= 0xDF && unit != 0xF7) || unit == 0xAA ||
                             unit == 0xB5 || unit == 0xBA;
        EXPECT_EQ(upper->characterIsMember(unit), isUpper) << "U+" << std::hex << int(unit);
        EXPECT_EQ(lower->characterIsMember(unit), isLower) << "U+" << std::hex << int(unit);
    }
}

TEST(ZvCharacterSet, NoUnitIsBothUpperAndLowerCase)
{
    uint32_t upperCount = 0, lowerCount = 0;
    // The counter is wider than 16 bits because a char16_t would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const bool upper = ZvCharacterSetCapitalized::isMember(char16_t(unit));
        const bool lower = ZvCharacterSetLowercase::isMember(char16_t(unit));
        EXPECT_FALSE(upper && lower) << "U+" << std::hex << unit;
        upperCount += upper;
        lowerCount += lower;
    }
    // Far more than Latin-1's letters: Greek, Cyrillic, Armenian, Georgian, full-width forms ...
    EXPECT_GT(upperCount, 900u);
    EXPECT_GT(lowerCount, 1100u);
}

TEST(ZvCharacterSet, CaseDoesNotFollowTheProcessLocale)
{
    // Copied into a string because later setlocale calls may overwrite the storage behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    auto upper = ZvCharacterSet::capitalizedLetterCharacterSet();
    for (const char* locale : {"C", "C.UTF-8"}) {
        // setlocale returns null for a locale the system does not have and leaves the current one
        // in place, so that round is skipped.
        if (!std::setlocale(LC_ALL, locale))
            continue;
        EXPECT_TRUE(upper->characterIsMember(0x00C9)) << locale;
        EXPECT_TRUE(upper->characterIsMember(0x0414)) << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(ZvCharacterSet, EveryFactoryMakesANewSetWithTheSharedRecord)
{
    using Factory = ZvObjectPtr<ZvCharacterSet> (*)();
    const Factory factories[] = {
        &ZvCharacterSet::whitespaceCharacterSet,         &ZvCharacterSet::whitespaceAndNewlineCharacterSet,
        &ZvCharacterSet::capitalizedLetterCharacterSet, &ZvCharacterSet::lowercaseLetterCharacterSet,
        &ZvCharacterSet::pathSeparatorCharacterSet,
    };
    for (Factory factory : factories) {
        auto first = factory();
        auto second = factory();
        ASSERT_TRUE(first);
        // Both sets are alive here, so different addresses prove that they are separate objects.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->retainCount(), 1);
        EXPECT_EQ(first->classInfo(), &ZvCharacterSet::classRecord);
        EXPECT_STREQ(first->classInfo()->className, "ZvCharacterSet");
        EXPECT_EQ(first->classInfo()->superclass, &ZvObject::classRecord);
        EXPECT_TRUE(first->isKindOfClass(&ZvObject::classRecord));
    }
}
