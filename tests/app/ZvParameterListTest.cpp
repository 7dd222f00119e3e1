// Parameter tables: lookup by id and scope, the id lists per scope, the info dictionary with
// the limits in stored order, and enumeration by index as input plug-ins do it.
#include "app/ZvParameterList.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// Two rows share an id in different scopes; one row lives in every scope; the limits of the
// volume row are stored default, maximum, minimum.
constexpr ZvParameterTableRow kTable[] = {
    {10, u"Global_Ten", kZvParameterUnitBoolean, 0.0f, 1.0f, 0.0f, 0, 0, nullptr},
    {20, u"Channel_Volume", kZvParameterUnitDecibels, 0.0f, 6.0f, -90.0f, 0, 1, nullptr},
    {20, u"Global_Twenty", kZvParameterUnitGeneric, 1.0f, 2.0f, 3.0f, 0, 0, nullptr},
    {30, u"Any_Thirty", kZvParameterUnitPercent, -100.0f, 100.0f, 0.0f, 0, kZvParameterScopeAny, u"Any scope"},
    {0, nullptr, 0, 0.0f, 0.0f, 0.0f, 0, 0, nullptr},
};

// Unpacks boxed numbers into a plain vector that a test can compare in one step. The cast is
// unchecked, so the array may hold nothing but ZvNumber objects.
std::vector<uint32_t> ids(const ZvArray* array)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < array->count(); ++i)
        out.push_back(static_cast<ZvNumber*>(array->objectAtIndex(i))->unsignedIntValue());
    return out;
}

// The key string is a temporary that dies with this statement, so the lookup has to match by
// content. The result is a bare pointer: callers keep the dictionary alive while they use it.
ZvObject* entry(const ZvDictionary* dictionary, const char16_t* key)
{
    return dictionary->objectForKey(ZvString::stringWithWideChars(key).get());
}

// Each UTF-16 unit becomes one char, which is right for ASCII only, so the names and descriptions
// compared through it stay ASCII.
std::string utf8(const ZvString* s)
{
    std::string out;
    for (uint32_t i = 0; i < s->length(); ++i)
        out.push_back(static_cast<char>(s->characterAtIndex(i)));
    return out;
}

} // namespace

TEST(ZvParameterList, CountsRowsBeforeTheTerminator)
{
    ZvParameterList list(kTable);
    EXPECT_EQ(list.rowCount(), 4u);
}

TEST(ZvParameterList, FindRowMatchesIdAndScopeFirstRowWins)
{
    ZvParameterList list(kTable);
    struct Case
    {
        uint32_t id, scope;
        const char* name;  // null: no row
    };
    // {20, 1} stops at Channel_Volume, while {20, 0} passes that row because its scope is 1 and
    // ends at Global_Twenty. Id 30 answers for scopes 0 and 7 alike. {0, 0} must give null
    // although the terminator holds just that id and scope.
    const Case cases[] = {
        {10, 0, "Global_Ten"},     {10, 1, nullptr},      {20, 1, "Channel_Volume"},
        {20, 0, "Global_Twenty"},  {20, 2, nullptr},      {30, 0, "Any_Thirty"},
        {30, 7, "Any_Thirty"},     {65000, 0, nullptr},   {0, 0, nullptr},
    };
    for (const auto& c : cases) {
        const ZvParameterTableRow* row = list.findRow(c.id, c.scope);
        if (!c.name) {
            EXPECT_EQ(row, nullptr) << c.id << "/" << c.scope;
            continue;
        }
        // ASSERT, not EXPECT, because the next line dereferences the row.
        ASSERT_NE(row, nullptr) << c.id << "/" << c.scope;
        EXPECT_EQ(utf8(ZvString::stringWithWideChars(row->name).get()), c.name);
    }
}

TEST(ZvParameterList, IdsForScopeIncludeRowsOfAnyScope)
{
    ZvParameterList list(kTable);
    // Ids come in table order. Id 20 appears once, since its other row belongs to scope 1; scope 5
    // has no row of its own and gets only the row of any scope.
    EXPECT_EQ(ids(list.parameterIdsForScope(0).get()), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(ids(list.parameterIdsForScope(1).get()), (std::vector<uint32_t>{20, 30}));
    EXPECT_EQ(ids(list.parameterIdsForScope(5).get()), (std::vector<uint32_t>{30}));
}

TEST(ZvParameterList, InfoReportsLimitsInStoredOrder)
{
    ZvParameterList list(kTable);
    // The scope comes first here and the id second, the reverse of findRow.
    auto info = list.parameterInfo(1, 20);
    ASSERT_TRUE(info);
    // Seven entries are the id, name, unit, three limits and flags; the scope is left out, as the
    // null ParamScope below confirms.
    EXPECT_EQ(info->count(), 7u);
    EXPECT_EQ(static_cast<ZvNumber*>(entry(info.get(), u"ParamID"))->unsignedIntValue(), 20u);
    EXPECT_EQ(utf8(static_cast<ZvString*>(entry(info.get(), u"ParamName"))), "Channel_Volume");
    EXPECT_EQ(static_cast<ZvNumber*>(entry(info.get(), u"ParamUnit"))->unsignedIntValue(), kZvParameterUnitDecibels);
    // The limits are named by position. The row stores 0, 6, -90, so the minimum reads 0 and the
    // default -90.
    EXPECT_EQ(static_cast<ZvNumber*>(entry(info.get(), u"ParamMinValue"))->floatValue(), 0.0f);
    EXPECT_EQ(static_cast<ZvNumber*>(entry(info.get(), u"ParamMaxValue"))->floatValue(), 6.0f);
    EXPECT_EQ(static_cast<ZvNumber*>(entry(info.get(), u"ParamDefaultValue"))->floatValue(), -90.0f);
    EXPECT_EQ(static_cast<ZvNumber*>(entry(info.get(), u"ParamFlags"))->unsignedIntValue(), 0u);
    EXPECT_EQ(entry(info.get(), u"ParamScope"), nullptr);

    auto global = list.parameterInfo(0, 20);
    ASSERT_TRUE(global);
    EXPECT_EQ(utf8(static_cast<ZvString*>(entry(global.get(), u"ParamName"))), "Global_Twenty");
    EXPECT_FALSE(list.parameterInfo(2, 20)) << "no row of id 20 in scope 2";
    EXPECT_FALSE(list.parameterInfo(0, 99));
}

TEST(ZvParameterList, InfoAtIndexEnumeratesUntilTheTerminator)
{
    ZvParameterList list(kTable);
    uint32_t id = 0, unit = 0, flags = 0, scope = 0;
    float first = 0, second = 0, third = 0;
    ZvObjectPtr<ZvString> name;
    auto untouched = ZvString::stringWithWideChars(u"untouched");
    // Both pointers share one object, so comparing addresses later shows whether the call wrote to
    // the argument.
    ZvObjectPtr<ZvString> description = untouched;

    ASSERT_TRUE(list.infoAtIndex(1, &id, &name, &unit, &first, &second, &third, &flags, &scope, &description));
    EXPECT_EQ(id, 20u);
    EXPECT_EQ(utf8(name.get()), "Channel_Volume");
    EXPECT_EQ(unit, kZvParameterUnitDecibels);
    EXPECT_EQ(first, 0.0f);
    EXPECT_EQ(second, 6.0f);
    EXPECT_EQ(third, -90.0f);
    EXPECT_EQ(scope, 1u);
    EXPECT_EQ(description.get(), untouched.get()) << "a row without a description leaves the argument";

    ASSERT_TRUE(list.infoAtIndex(3, &id, &name, &unit, &first, &second, &third, &flags, &scope, &description));
    EXPECT_EQ(scope, static_cast<uint32_t>(-1));
    EXPECT_EQ(utf8(description.get()), "Any scope");

    // The row count reaches the terminator; beyond it nothing is read.
    for (uint32_t index : {4u, 5u, 1000u, 0xFFFFFFFFu}) {
        // Set again for each index, so that a failed call which still wrote the id would show.
        id = 77;
        EXPECT_FALSE(list.infoAtIndex(index, &id, &name, &unit, &first, &second, &third, &flags, &scope, &description))
            << index;
        EXPECT_EQ(id, 77u);
    }
    uint32_t count = 0;
    // Outputs the caller does not want may be null. Counting from 0, the loop ends at the first
    // false, at index 4.
    while (list.infoAtIndex(count, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        ++count;
    EXPECT_EQ(count, list.rowCount());
}
