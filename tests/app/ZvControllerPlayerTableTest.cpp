// The deck's parameter table as plug-ins enumerate it, and which ids the deck applies.
#include "tests/app/DeckFixture.h"
#include "tests/support/QuietStringConcat.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace DeckTest;

namespace {

// Walks the deck's parameter table through getParameterInfo and checks it against a golden text
// file, then probes the edges of that call: indices past the end, and rows that supply no
// description. The last test turns to setParameter and getParameter and pins which id and scope
// pairs the deck accepts. The tests share no state, because the fixture builds a new engine for
// each one.
QUIET_STRING_CONCAT_BEGIN
std::string fixturePath() { return std::string(DECK_FIXTURES) + "/deck-parameters.txt"; }
QUIET_STRING_CONCAT_END

std::string number(float value)
{
    // Seven significant digits hide float rounding noise, so 0.1f prints as 0.1 and the text can
    // be compared exactly with the golden file.
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", double(value));
    return text;
}

class DeckTableTest : public testing::Test
{
protected:
    DeckEngine engine{44100, 1};
};

} // namespace

TEST_F(DeckTableTest, EnumerationMatchesThePublishedTableRowForRow)
{
    std::ostringstream dump;
    uint32_t index = 0;
    for (;; ++index) {
        // The odd starting values make an output the deck forgot to write show up in the dump, for
        // example as a unit of 99.
        uint32_t id = 0, unit = 99, flags = 99, scope = 99;
        float first = -1.0f, second = -1.0f, third = -1.0f;
        // Declared inside the loop so both start out null for each row; a description left from
        // the previous row would otherwise be dumped again.
        ZvObjectPtr<ZvString> name, description;
        // The break skips the increment, so index ends as the number of rows returned: 0 to 129
        // succeed, 130 fails.
        if (!engine.deck(0)->getParameterInfo(index, &id, &name, &unit, &first, &second, &third, &flags, &scope,
                                              &description))
            break;
        dump << index << '\t' << id << '\t' << utf8(name.get()) << '\t' << unit << '\t' << number(first) << '\t'
             << number(second) << '\t' << number(third) << '\t' << flags << '\t' << scope << '\n';
        if (description) {
            // Each line of a description gets its own tab and bar prefix, so a text with line
            // breaks cannot be mistaken for a new row.
            std::istringstream lines(utf8(description.get()));
            for (std::string line; std::getline(lines, line);)
                dump << "\t| " << line << '\n';
        }
    }
    EXPECT_EQ(index, 130u);
    std::ifstream file(fixturePath());
    ASSERT_TRUE(file) << fixturePath();
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(dump.str(), golden.str());
}

TEST_F(DeckTableTest, IndicesPastTheTableFailWithoutTouchingTheOutputs)
{
    // 130 is the first index past the end, and uint32_t(-1) is 4294967295, which a signed
    // comparison would take for -1 and let through.
    for (uint32_t index : {130u, 131u, 5000u, uint32_t(-1)}) {
        uint32_t id = 7, unit = 7, flags = 7, scope = 7;
        float first = 7.0f, second = 7.0f, third = 7.0f;
        ZvObjectPtr<ZvString> name = zv("kept"), description = zv("kept");
        EXPECT_FALSE(engine.deck(0)->getParameterInfo(index, &id, &name, &unit, &first, &second, &third, &flags,
                                                      &scope, &description))
            << index;
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(utf8(name.get()), "kept");
        EXPECT_EQ(utf8(description.get()), "kept");
        EXPECT_EQ(first, 7.0f);
    }
}

TEST_F(DeckTableTest, RowsWithoutDescriptionLeaveTheCallersTextAlone)
{
    for (uint32_t index = 0; index < 130; ++index) {
        uint32_t id = 0, unit = 0, flags = 0, scope = 0;
        float first, second, third;
        ZvObjectPtr<ZvString> name, description = zv("mine");
        ASSERT_TRUE(engine.deck(0)->getParameterInfo(index, &id, &name, &unit, &first, &second, &third, &flags,
                                                     &scope, &description));
        // Ids from 64500 up must replace the caller's text; lower ids must leave it as it was.
        if (id < 64500)
            EXPECT_EQ(utf8(description.get()), "mine") << id;
        else
            EXPECT_NE(utf8(description.get()), "mine") << id;
        if (id == PlayerParameter_BpmIdInMaster) {
            EXPECT_EQ(third, -1.0f);
        }
        if (id == PlayerParameter_Run) {
            EXPECT_EQ(std::make_tuple(unit, first, second, third), std::make_tuple(2u, 0.0f, 1.0f, 0.0f));
        }
    }
}

TEST_F(DeckTableTest, SetParameterAppliesOnlyTheDecksOwnRows)
{
    ZvControllerPlayer* deck = engine.deck(0);
    struct Case
    {
        uint32_t id;
        uint32_t scope;
        bool applied;
    } cases[] = {
        {PlayerParameter_AutoCuePosition, 0, false},  // read only
        {PlayerParameter_HL_Play, 0, false},          // translated when scheduled, never applied
        {PlayerParameter_HL_JogControl, 0, false},
        {PlayerParameter_Cue, 0, false},              // a command
        {PlayerParameter_FilterFreq, 0, true},        // hertz rows change nothing but answer true
        {PlayerParameter_Tempo, 0, true},
        {PlayerParameter_Tempo, 1, false},            // every row lives in scope 0
        {65000, 0, false},                            // another controller's family
    };
    for (const Case& c : cases)
        EXPECT_EQ(deck->setParameter(c.id, c.scope, 0, 1.0f), c.applied) << c.id << " scope " << c.scope;
    float value = 0.0f;
    // Reads obey the same scope rule as writes: Tempo exists in scope 0 only.
    EXPECT_FALSE(deck->getParameter(PlayerParameter_Tempo, 1, 0, &value));
    EXPECT_FALSE(deck->getParameter(PlayerParameter_HL_Pitch + 6, 0, 0, &value)) << "write-only HL row";
}
