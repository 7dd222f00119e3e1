// The built-in script templates run in Lua 5.1 against a recording InputLib: they load, every
// name they use is defined, and the functions a control is assigned to write what they should.
#include "ScriptStateFixture.h"

#include "plugins/userinput/templates/ZvScriptTemplates.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using AuthoringTest::ScriptState;
using Strings = std::vector<std::string>;

namespace {

// Element numbers as they stand first in a recorded write. Script functions count decks from 1 and
// elements count them from 0, so deck 2 in a call is element 1 in the expected line. Element 3,
// which takes the library ids, is written as a plain number in the tests.
constexpr int kPlayer1 = 0;
constexpr int kMixer = 4;
constexpr int kMaster = 5;
// Scopes, the third number of a recorded write. The mixer's channel parameters, output volumes
// included, use scope 1 with the channel as sub-element.
constexpr int kGlobal = 0;
constexpr int kInput = 1;

// Googletest builds a new fixture for each test, so engine values, properties and the active deck
// set in one test cannot leak into another. Inside one test they do carry over, and writes update
// them, which several tests rely on when they press the same button twice.
class ScriptTemplates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a script that does not
        // load shows up as its Lua error and not as a row of nil calls.
        ASSERT_EQ(scripts.loadSystemScripts(), "");
        // Drops whatever loading recorded, so the first lines a test takes are its own.
        scripts.takeCalls();
    }

    // The calls of one chunk.
    Strings callsOf(const std::string& chunk)
    {
        // Lines left over from earlier steps are thrown away first; the result then holds this
        // chunk's writes alone.
        scripts.takeCalls();
        const std::string error = scripts.run(chunk);
        // EXPECT and not ASSERT: the fatal macros return without a value and do not compile in a
        // function that returns one. After a Lua error the lines recorded up to it are still
        // returned.
        EXPECT_EQ(error, "") << chunk;
        return scripts.takeCalls();
    }

    // Builds the line a parameter write is expected to leave. The id is looked up by name, so
    // tests carry no id numbers. The value is compared as text in Lua's own spelling: a written
    // 1.0 must be given here as "1".
    std::string write(int element, std::string_view name, int scope, int subElement, std::string_view value)
    {
        return "ScheduleParameter " + std::to_string(element) + " " + std::to_string(scripts.id(name)) + " " +
               std::to_string(scope) + " " + std::to_string(subElement) + " " + std::string(value) + " 0";
    }

    // Shared by all steps of a test; its value table is both the input of the script functions and
    // the place their writes land.
    ScriptState scripts;
};

// The lines of a template between its start and end markers, which is what a new map holds.
std::string mapBody(std::string_view text)
{
    // Both markers must be in the text. A failed find gives npos, and adding 1 wraps it to 0, so
    // without the start marker the body would begin at the top of the template.
    const size_t start = text.find("{|Torvex template start|}");
    const size_t bodyStart = text.find('\n', start) + 1;
    // Searches backwards from the end marker to the line feed before it. This leaves out the "-- "
    // in front of the marker but keeps the line end of the last body line.
    const size_t end = text.rfind('\n', text.find("{|Torvex template end|}")) + 1;
    return std::string(text.substr(bodyStart, end - bodyStart));
}

} // namespace

TEST(ScriptTemplateFiles, EveryTemplateIsVersionedAndMarkedWithCrLfLines)
{
    // Resource id and version, in the order of the driver's own table, because the loop compares
    // by index. A template that is added, moved or given a new version needs the same change here.
    const std::pair<int, std::string> expected[] = {{128, "1.00"}, {130, "1.00"}, {131, "1.00"}, {133, "1.00"},
                                                    {134, "1.00"}, {135, "1.00"}, {136, "1.01"}, {137, "1.00"}};
    size_t count = 0;
    const Zelvora::UserInput::ZvScriptTemplate* templates = Zelvora::UserInput::scriptTemplates(count);
    // Fatal on purpose: the loop indexes the expected list with the driver's count and would read
    // past its end if the counts differed.
    ASSERT_EQ(count, std::size(expected));
    for (size_t index = 0; index < count; ++index) {
        SCOPED_TRACE(templates[index].fileName);
        const std::string_view text = templates[index].text;
        EXPECT_EQ(templates[index].resourceId, expected[index].first);
        EXPECT_EQ(text.substr(0, text.find("\r\n")), "-- {|Torvex template version:" + expected[index].second + "|}");
        // Adding 2 steps over the CR LF of the version line, so this is where the start marker
        // line begins.
        const size_t second = text.find("\r\n") + 2;
        EXPECT_EQ(text.substr(second, text.find("\r\n", second) - second), "-- {|Torvex template start|}");
        EXPECT_TRUE(text.ends_with("\r\n-- {|Torvex template end|}")); // the installer adds the last CR LF
        // Each line feed must follow a carriage return. The check for at > 0 comes first so that a
        // line feed at byte 0 fails instead of reading before the text.
        size_t lineFeeds = 0;
        for (size_t at = 0; at < text.size(); ++at) {
            if (text[at] != '\n') continue;
            ++lineFeeds;
            ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "bare LF at byte " << at;
        }
        // Without a lower bound, a text with hardly any lines would pass the loop above with
        // nothing checked.
        EXPECT_GT(lineFeeds, 10u);
        // Plain ASCII with tabs only. Read as unsigned char, a byte such as 0xC3 is reported as
        // 195; as a signed char it would print as -61.
        for (unsigned char c : text)
            ASSERT_TRUE(c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c);
    }
    // An id between two existing ones gives an empty text, not a neighbouring template.
    EXPECT_TRUE(Zelvora::UserInput::scriptTemplate(129).empty());
}

TEST_F(ScriptTemplates, NewMapLoadsAndRegistersItsCallbacks)
{
    // Only the part between the markers is run, since that is what a new map receives.
    const std::string map = mapBody(Zelvora::UserInput::scriptTemplate(128));
    ASSERT_EQ(scripts.run(map, "new map"), "");
    // Comparing the whole list also proves that loading writes nothing else to the engine or a
    // device.
    EXPECT_EQ(scripts.takeCalls(), Strings{"Init table"});
    for (const char* callback : {"OnShortMidiFromController", "OnSysexMidiFromController", "OnHidDataFromController",
                                 "OnAppStart", "OnAppShutDown", "OnParameterChange", "OnPropertyChange", "OnIdle",
                                 "OnUserEvent"})
        EXPECT_EQ(scripts.evaluate(std::string("type(") + callback + ")"), "function") << callback;

    // The start sets scratch inertia on the three decks and clears the direct connections.
    const Strings started = callsOf("OnAppStart(0)");
    // The comparison is ordered: the three decks first, then the DirectConnect call without
    // arguments. Elements 0 to 2 are decks 1 to 3.
    const Strings expected = {write(0, "PlayerParameter_ScratchInertia", kGlobal, 0, "1"),
                              write(1, "PlayerParameter_ScratchInertia", kGlobal, 0, "1"),
                              write(2, "PlayerParameter_ScratchInertia", kGlobal, 0, "1"), "DirectConnect"};
    EXPECT_EQ(started, expected);
    // A new map has no event tables yet, so these callbacks must cope with their absence and
    // neither fail nor write. Lua needs no separator between the three calls.
    EXPECT_EQ(callsOf("OnIdle(0, 1.5) OnAppShutDown(0) OnParameterChange(0, 1, 64000, 0, 0, 1)"), Strings{});
}

TEST_F(ScriptTemplates, MapEventTablesReachTheirHandlers)
{
    ASSERT_EQ(scripts.run(mapBody(Zelvora::UserInput::scriptTemplate(128)), "new map"), "");
    // Stands in for the tables the wizard writes into a map. A key packs id, scope and sub-element
    // into one number: id * 0x1000 + scope * 0x100 + sub-element. Id 64000 with scope 1 and
    // sub-element 2 gives 262144000 + 256 + 2 = 262144258.
    const std::string handlers = R"(
        zvx.lookup_OnTorvexParameterEvents = {[64000 * 0x1000 + 1 * 0x100 + 2] = function(id, v) record("param", id, v) end}
        zvx.lookup_OnTorvexPropertyEvents = {[66000 * 0x1000] = function(id) record("property", id) end}
        zvx.lookup_OnTorvexSystemEvents = {
            [zvx.System_Idle] = function(i, t) record("idle", i, t) end,
            [zvx.System_AppStart] = function(i) record("start", i) end,
            [zvx.System_AppShutDown] = function(i) record("stop", i) end,
            [zvx.System_UserEvent] = function(i, c, p) return c .. p end}
        zvx.Run_RegisterTorvexOnEvents = function(remove) record("listeners", remove) end
    )";
    ASSERT_EQ(scripts.run(handlers), "");
    // The second call differs only in sub-element 3, which makes the key 262144259. No entry has
    // that key, so just the first call is recorded. The handler receives the element (7) and the
    // value, not the first argument of the callback.
    EXPECT_EQ(callsOf("OnParameterChange(0, 7, 64000, 1, 2, 0.25) OnParameterChange(0, 7, 64000, 1, 3, 1)"),
              Strings{"record param 7 0.25"});
    // Scope and sub-element are 0 here, so the key is the shifted id alone. A property handler
    // gets the element but no value.
    EXPECT_EQ(callsOf("OnPropertyChange(0, 3, 66000, 0, 0)"), Strings{"record property 3"});
    EXPECT_EQ(callsOf("OnIdle(1, 2.5)"), Strings{"record idle 1 2.5"});
    // The order is part of the contract: the map's own shutdown handler runs first, and the
    // listeners are removed after it.
    const Strings shutDown = {"record stop 2", "record listeners true"};
    EXPECT_EQ(callsOf("OnAppShutDown(2)"), shutDown);
    const Strings started = callsOf("OnAppStart(0)");
    // Guards the access from the end below. The lines before the last two are the start's own
    // writes, which another test checks.
    ASSERT_GE(started.size(), 3u);
    // At start the order is the reverse of shutdown: listeners are registered first, then the
    // start handler runs as the last step.
    EXPECT_EQ(started[started.size() - 2], "record listeners false");
    EXPECT_EQ(started.back(), "record start 0");
    // The handler's return value must travel back through OnUserEvent to its caller, so the result
    // is evaluated and not recorded.
    EXPECT_EQ(scripts.evaluate("OnUserEvent(0, 'a', 'b')"), "ab");
}

TEST_F(ScriptTemplates, EveryNameTheScriptsUseIsDefined)
{
    // The map runs too, because names used in the templates may be defined by the map itself.
    ASSERT_EQ(scripts.run(mapBody(Zelvora::UserInput::scriptTemplate(128)), "new map"), "");
    // What a map defines for itself once the wizard has written its event tables.
    const std::set<std::string> mapOwned = {"lookup_OnTorvexSystemEvents", "lookup_OnTorvexParameterEvents",
                                            "lookup_OnTorvexPropertyEvents", "Run_RegisterTorvexOnEvents"};
    // The group captures the name after "zvx.", without the prefix, so it can be compared with the
    // list above and joined again for the lookup.
    const std::regex zvxName(R"(zvx\.([A-Za-z_][A-Za-z0-9_]*))");
    // Model names are globals without the zvx prefix. The pattern needs an underscore, so
    // DNHC4500_DISP_All and DN_HC4500 match while a bare DNHC4500 in a comment does not.
    const std::regex modelName(R"(\b((DN|DAC3|PCDJ|PIO)[A-Za-z0-9]*_[A-Za-z0-9_]+)\b)");
    size_t names = 0;
    size_t count = 0;
    const Zelvora::UserInput::ZvScriptTemplate* templates = Zelvora::UserInput::scriptTemplates(count);
    for (size_t index = 0; index < count; ++index) {
        // The copy must outlive the iterators, which point into this string and not into the
        // template.
        const std::string text(templates[index].text);
        for (auto match = std::sregex_iterator(text.begin(), text.end(), zvxName); match != std::sregex_iterator();
             ++match) {
            const std::string name = (*match)[1];
            if (mapOwned.count(name)) continue;
            ++names;
            // Lua reads an undefined field as nil without raising an error, so a misspelt name
            // would otherwise surface only when its function runs.
            EXPECT_NE(scripts.evaluate("zvx." + name), "nil") << templates[index].fileName << ": zvx." << name;
        }
        for (auto match = std::sregex_iterator(text.begin(), text.end(), modelName); match != std::sregex_iterator();
             ++match) {
            const std::string name = (*match)[1];
            EXPECT_NE(scripts.evaluate(name), "nil") << templates[index].fileName << ": " << name;
        }
    }
    // Counts occurrences, not distinct names, and proves that the pattern still finds something to
    // check.
    EXPECT_GT(names, 500u);
}

TEST_F(ScriptTemplates, ModelSymbolAndLedNumbersRunOnFromListToList)
{
    // Samples from the ends and joints of the number lists. The display symbols run on from model
    // to model: DNHC4500 ends at 25, so DNS3700 begins at 26. The LED numbers form a second series
    // that starts at 0 again. A name inserted in the middle shifts all later ones, and this table
    // shows it.
    const std::pair<const char*, const char*> values[] = {
        {"DNHC4500_DISP_All", "0"},  {"DNHC4500_DISP_T", "1"},      {"DNHC4500_DISP_Last", "25"},
        {"DNS3700_DISP_All", "26"},  {"DNS3700_DISP_First", "27"},  {"DNS1200_DISP_TouchDot", "96"},
        {"DAC3_DISP_ColonSec", "112"}, {"DNHC1000S_LED_All", "0"},  {"DNHC1000S_LED_AutoLoop", "16"},
        {"DNS3700_LED_1_dimmed", "103"}, {"DNS3700_LED_CdIn", "125"}, {"DAC3_LED_Play", "215"},
        {"PCDJ_Dac3", "4096"},        {"PIO_CDJ2000", "8193"},       {"zvx.PlayMode_Continous", "0"},
        {"zvx.Eq3Band", "7"},         {"zvx.Midi_PitchWheel", "224"}, {"zvx.PreZeroPosSize", "8192"},
        {"type(zvx.Ext_DNS3700.motorOn)", "table"}, {"zvx.OnLoadNewLuaCode", "OnLoadNewLuaCode"},
    };
    for (const auto& [expression, value] : values)
        EXPECT_EQ(scripts.evaluate(expression), value) << expression;
}

TEST_F(ScriptTemplates, HidByteParsersReportThroughTheLookupTable)
{
    // The lookup table has functions at 1 and 3 and a gap at 2. It is a Lua local, so it must be
    // in the same chunk as the call; the line feed separates the two.
    const std::string table = "local t = {[1] = function(id, v) record(id, v) end, [3] = function(id, v) record(id, v) end}\n";
    struct Case
    {
        const char* call;
        Strings expected;
    };
    // The reported id is instance * 0x10000 plus a part that depends on the parser. For jog and
    // value bytes it is the byte index less 1: instance 2, index 3 gives 131072 + 2 = 131074. For
    // buttons with index 1 it is the bit's mask, so bit 2 of instance 1 is 65536 + 4 = 65540.
    // AppStarted makes the parser forget learned jog positions; without it the second case would
    // report twice.
    const Case cases[] = {
        // A wrap from 250 to 3 is nine steps forward; the first report only learns the position.
        {"zvxUtil.AppStarted() zvxUtil.ParseJogByte(4, 0, t, 1, 3, 250, 0)", {}},
        {"zvxUtil.AppStarted() zvxUtil.ParseJogByte(4, 0, t, 1, 3, 250, 0) zvxUtil.ParseJogByte(4, 0, t, 1, 3, 250, 0)",
         {"record 0 9"}},
        {"zvxUtil.AppStarted() zvxUtil.ParseJogByte(4, 1, t, 3, 1, 2, 0) zvxUtil.ParseJogByte(4, 1, t, 3, 250, 3, 0)",
         {"record 65538 -9"}},
        {"zvxUtil.ParseCenterValueByte(0, t, 1, 127, 0)", {"record 0 0"}},
        {"zvxUtil.ParseCenterValueByte(0, t, 1, 128, 0)", {"record 0 0"}},
        {"zvxUtil.ParseCenterValueByte(0, t, 1, 255, 0)", {"record 0 1"}},
        {"zvxUtil.ParseValueByte(2, t, 3, 51, 0)", {"record 131074 0.2"}},
        {"zvxUtil.ParseValueByte(2, t, 3, 51, 51)", {}},
        {"zvxUtil.ParseValueByte(2, t, 2, 51, 0)", {}},
        // Bits 0 and 2 changed: bit 0 went down (set), bit 2 went up.
        {"zvxUtil.ParseButtonByte(1, t, 1, 0x01, 0x04, 1)", {"record 65537 1", "record 65540 0"}},
        {"zvxUtil.ParseButtonByte(0, t, 1, 0x01, 0x04, 0)", {"record 1 0", "record 4 1"}},
        {"zvxUtil.ParseManualEntries(1, 3, 1, t, {7, 8, 9})", {"record 65543 7", "record 65545 9"}},
    };
    // The state is shared by all cases, so a case that depends on a fresh jog position has to
    // reset it in its own call.
    for (const Case& c : cases)
        EXPECT_EQ(callsOf(table + c.call), c.expected) << c.call;
    // Worked values: jog byte 60 lies 4 below the middle 64, giving -4. The 14-bit pair (0, 64) is
    // 64 * 128 = 8192 of 16384, thus 0.5, or 0 on the centred scale. The 7-bit maximum gives
    // 1.000125, which is 127 * 0.007875, so full deflection lies slightly above 1.
    const std::pair<const char*, const char*> conversions[] = {
        {"zvxUtil.ConvertMidiToRotaryStep(0x7F)", "-1"}, {"zvxUtil.ConvertMidiToRotaryStep(0)", "1"},
        {"zvxUtil.ConvertMidiToButton(5)", "1"},          {"zvxUtil.ConvertMidiToJogStep(60)", "-4"},
        {"zvxUtil.ConvertMidi14BitToFloat(0, 64)", "0.5"}, {"zvxUtil.ConvertMidi14BitToCenterFloat(0, 64)", "0"},
        {"zvxUtil.ConvertMidi7BitToFloat(127)", "1.000125"}, {"zvxUtil.ConvertMidi7BitToCenterFloat(0)", "-1"},
    };
    for (const auto& [expression, value] : conversions)
        EXPECT_EQ(scripts.evaluate(expression), value) << expression;
}

TEST_F(ScriptTemplates, DeckFunctionsWriteOnPressOrReleaseAsAssigned)
{
    // The function reads this value and writes its opposite. The write updates the table, which is
    // why the second press below writes 0 without another setValue.
    scripts.setValue(kPlayer1, "PlayerParameter_VstByPass1", kGlobal, 0, 0.0);
    EXPECT_EQ(callsOf("section_players.Vst1EffectOnOff(1, 1)"),
              Strings{write(kPlayer1, "PlayerParameter_VstByPass1", kGlobal, 0, "1")});
    // The release neither writes nor toggles; otherwise one push of a button would switch twice.
    EXPECT_EQ(callsOf("section_players.Vst1EffectOnOff(0, 1)"), Strings{});
    EXPECT_EQ(callsOf("section_players.Vst1EffectOnOff(1, 1)"),
              Strings{write(kPlayer1, "PlayerParameter_VstByPass1", kGlobal, 0, "0")});

    // A filter type button switches its type on, and off again.
    EXPECT_EQ(callsOf("section_players.FilterLoPassOnOff(1, 1)"),
              Strings{write(kPlayer1, "PlayerParameter_FilterType", kGlobal, 0, "3")});
    // The first press left type 3 in the table, so pressing the same type again means off, which
    // is type 0.
    EXPECT_EQ(callsOf("section_players.FilterLoPassOnOff(1, 1)"),
              Strings{write(kPlayer1, "PlayerParameter_FilterType", kGlobal, 0, "0")});

    // The wet level stops at its ends: 0.98 + 0.04 is 1; from 1 a step up writes nothing.
    scripts.setValue(kPlayer1, "PlayerParameter_FilterType", kGlobal, 0, 3);
    // Filter settings are kept per filter type: sub-element 3 is the type set above, and the
    // amplitude write below uses it as well.
    scripts.setValue(kPlayer1, "PlayerParameter_FilterWetLevel", kGlobal, 3, 0.98);
    EXPECT_EQ(callsOf("section_players.FilterStepWet(1, 1)"),
              Strings{write(kPlayer1, "PlayerParameter_FilterWetLevel", kGlobal, 3, "1")});
    EXPECT_EQ(callsOf("section_players.FilterStepWet(2, 1)"), Strings{});
    // The tone-control settings apply only to the tone control.
    EXPECT_EQ(callsOf("section_players.FilterAmplitudeMid(0.5, 1)"), Strings{});
    EXPECT_EQ(callsOf("section_players.FilterAmplitude(0.75, 1)"),
              Strings{write(kPlayer1, "PlayerParameter_FilterAmplitude", kGlobal, 3, "8")});

    // A second deck given by the caller becomes the active deck.
    EXPECT_EQ(callsOf("section_players.CrateLoopEightBeatsLong(1, 2)"),
              Strings{write(1, "PlayerParameter_HL_CrateLoop", kGlobal, 8, "1")});
    // Making the deck active leaves no recorded line, so it is checked by a separate read. The
    // next calls pass no deck and therefore land on element 1.
    EXPECT_EQ(scripts.evaluate("InputLib.GetActivePlayer()"), "2");
    EXPECT_EQ(callsOf("section_players.ResetTranposeToZero(1)"),
              Strings{write(1, "PlayerParameter_Transpose", kGlobal, 0, "0")});
    // At the upper end of 24 the function writes 24 again, unlike the wet level, which writes
    // nothing once it has reached its end.
    scripts.setValue(1, "PlayerParameter_Transpose", kGlobal, 0, 24);
    EXPECT_EQ(callsOf("section_players.IncreaseTranspose(1)"),
              Strings{write(1, "PlayerParameter_Transpose", kGlobal, 0, "24")});
}

TEST_F(ScriptTemplates, LoadOnlyOntoAStoppedDeck)
{
    // The property value is given as Lua source, here a table with a Path. Element 3 is the
    // library.
    scripts.setProperty(3, "LibraryProperty_SelectedTrackFromWaitlistOrTrackList", "{Path = '/music/a.mp3'}");
    scripts.setValue(kPlayer1, "PlayerParameter_Run", kGlobal, 0, 1.0);
    // A running deck blocks loading and unloading alike, so a playing track cannot be replaced.
    EXPECT_EQ(callsOf("section_players.Load(1, 1)"), Strings{});
    EXPECT_EQ(callsOf("section_players.UnLoad(1, 1)"), Strings{});
    scripts.setValue(kPlayer1, "PlayerParameter_Run", kGlobal, 0, 0.0);
    const std::string track = std::to_string(scripts.id("PlayerProperty_Track"));
    EXPECT_EQ(callsOf("section_players.Load(0, 1)"), Strings{});
    // Built by hand because write() only forms parameter writes. A table is recorded by its
    // content, which shows that the selected track itself is passed on; unloading sets nil.
    EXPECT_EQ(callsOf("section_players.Load(1, 1)"), Strings{"SetProperty 0 " + track + " 0 0 table Path=/music/a.mp3"});
    EXPECT_EQ(callsOf("section_players.UnLoad(1, 1)"), Strings{"SetProperty 0 " + track + " 0 0 nil"});
}

TEST_F(ScriptTemplates, MatchToRunningPlayerTakesTheFirstOtherRunningDeck)
{
    struct Case
    {
        int deck;
        std::vector<int> running;
        int target;
    };
    // With no other deck running the target is the first other deck: 2 for deck 1, otherwise 1.
    // The last case shows that a deck does not count itself, since deck 2 running alone still gets
    // target 1.
    const Case cases[] = {
        {1, {}, 2},     {2, {}, 1},     {3, {}, 1},        {1, {3}, 3},     {3, {2}, 2},
        {2, {1, 3}, 1}, {3, {1, 2}, 1}, {1, {1, 2, 3}, 2}, {2, {2}, 1},
    };
    for (const Case& c : cases) {
        // All three decks are set for each case, because the running states of the case before are
        // still in the value table.
        for (int deck = 1; deck <= 3; ++deck) {
            const bool runs = std::find(c.running.begin(), c.running.end(), deck) != c.running.end();
            scripts.setValue(deck - 1, "PlayerParameter_Run", kGlobal, 0, runs ? 1.0 : 0.0);
        }
        // Two ways of counting meet in this line: the deck that is matched appears as element deck
        // - 1, while the target in the value is counted from 1.
        const Strings expected = {
            write(c.deck - 1, "PlayerParameter_MatchToPlayer", kGlobal, 1, std::to_string(c.target))};
        EXPECT_EQ(callsOf("section_players.MatchToRunningPlayer(1, " + std::to_string(c.deck) + ")"), expected)
            << "deck " << c.deck << ", " << c.running.size() << " running";
        EXPECT_EQ(callsOf("section_players.MatchToRunningPlayer(0, " + std::to_string(c.deck) + ")"), Strings{});
    }
}

TEST_F(ScriptTemplates, MixerVolumesStepBetweenSilenceAndTheirCeiling)
{
    struct Case
    {
        const char* call;
        int channel;
        double before;
        const char* after; // null: nothing written
    };
    // Steps are 0.5 dB, so StepMainVolume(4) goes from -3 to -1. Silence is -90, and the range
    // just above it is skipped: a step up from -90 lands on -44, and a step down from -44.5 falls
    // to -90. At either end the limit is written again; only a step of 0 writes nothing.
    const Case cases[] = {
        {"IncreaseMainVolume(1)", 0, -10.0, "-9.5"},
        {"IncreaseMainVolume(0)", 0, -10.0, "-9.5"}, // the release steps too
        {"DecreaseBoothVolume(1)", 1, -90.0, "-90"},
        {"IncreaseHeadphonesVolume(1)", 4, -90.0, "-44"},
        {"DecreaseAux1Volume(0)", 2, -44.5, "-90"},
        {"IncreaseAux2Volume(1)", 3, 0.0, "0"},     // the output ceiling is 0 dB
        {"StepMainVolume(4)", 0, -3.0, "-1"},
        {"StepMainVolume(0)", 0, -3.0, nullptr},
        {"SetMainVolume(0)", 0, -3.0, "-90"},
        {"SetMainVolume(1)", 0, -90.0, "0"},
    };
    for (const Case& c : cases) {
        // Each case sets its own start value, since the write of the case before has changed the
        // table.
        scripts.setValue(kMixer, "MixerParameter_OutputVolume", kInput, c.channel, c.before);
        const Strings expected =
            c.after ? Strings{write(kMixer, "MixerParameter_OutputVolume", kInput, c.channel, c.after)} : Strings{};
        EXPECT_EQ(callsOf(std::string("section_mixer.") + c.call), expected) << c.call << " from " << c.before;
    }
    // Channel volumes reach 6 dB.
    scripts.setValue(kMixer, "MixerParameter_InputVolume", kInput, 3, 6.0);
    // The case player is channel 3, after decks 1 to 3 on channels 0 to 2.
    EXPECT_EQ(callsOf("section_mixer.IncreaseInputVolumeCasePlayer(1)"),
              Strings{write(kMixer, "MixerParameter_InputVolume", kInput, 3, "6")});
    EXPECT_EQ(callsOf("section_mixer.SetPostVolumePlayer2(1)"),
              Strings{write(kMixer, "MixerParameter_InputPostFaderVolume", kInput, 1, "6")});
}

TEST_F(ScriptTemplates, MixerFadersAndSwitches)
{
    scripts.setValue(kMixer, "MixerParameter_Crossfade", kGlobal, 0, 99.5);
    EXPECT_EQ(callsOf("section_mixer.IncreaseCrossFade(1)"),
              Strings{write(kMixer, "MixerParameter_Crossfade", kGlobal, 0, "100")});
    // The crossfader reacts to the press only, in contrast to the volume steps above, which also
    // react to the release.
    EXPECT_EQ(callsOf("section_mixer.IncreaseCrossFade(0)"), Strings{});
    // The control's range of -1 to 1 is scaled by 100, so -0.5 becomes -50.
    EXPECT_EQ(callsOf("section_mixer.SetCuePgmCrossFade(-0.5)"),
              Strings{write(kMixer, "MixerParameter_CuePgmCrossfade", kGlobal, 0, "-50")});
    // No cue value was set before, so the toggle takes the channel as off and writes 1.
    EXPECT_EQ(callsOf("section_mixer.ToggleChannelCuePlayer3(1)"),
              Strings{write(kMixer, "MixerParameter_Cue", kInput, 2, "1")});
    EXPECT_EQ(callsOf("section_mixer.SetAssignCrossfadeBcaseplayer(1)"),
              Strings{write(kMixer, "MixerParameter_AssignCrossFadeB", kInput, 3, "1")});
    const std::string external = std::to_string(scripts.id("MixerProperty_ExternalMixer"));
    EXPECT_EQ(callsOf("section_mixer.EnableExternalMixer(1)"), Strings{"SetProperty 4 " + external + " 0 0 false"});
    scripts.setProperty(kMixer, "MixerProperty_ExternalMixer", "true");
    EXPECT_EQ(callsOf("section_mixer.ToggleExternalMixer(1)"), Strings{"SetProperty 4 " + external + " 0 0 false"});
}

TEST_F(ScriptTemplates, MasterTempoStaysBetweenOneAnd240)
{
    // One more step from 239.8 would pass 240, so the step writes nothing and does not clamp. The
    // decrease takes off 0.5 and gives 239.3.
    scripts.setValue(kMaster, "MasterParameter_Bpm", kGlobal, 0, 239.8);
    EXPECT_EQ(callsOf("section_mastersection.StepMasterBpm(1)"), Strings{});
    EXPECT_EQ(callsOf("section_mastersection.DecreaseMasterBpm(1)"),
              Strings{write(kMaster, "MasterParameter_Bpm", kGlobal, 0, "239.3")});
    EXPECT_EQ(callsOf("section_mastersection.DecreaseMasterBpm(0)"), Strings{});
    // The control's lower end sets 1 and not 0, the least tempo the script writes.
    EXPECT_EQ(callsOf("section_mastersection.SetMasterBpm(0)"),
              Strings{write(kMaster, "MasterParameter_Bpm", kGlobal, 0, "1")});
    // The deck is passed as sub-element, counted from 0: deck 3 is 2.
    EXPECT_EQ(callsOf("section_mastersection.MatchMasterToPLayer3(1)"),
              Strings{write(kMaster, "MasterParameter_MatchMasterToPlayer", kGlobal, 2, "1")});
}

TEST_F(ScriptTemplates, RecordcasePlayPausePrelistensTheSelectedTrack)
{
    // The selected track is not in the case player yet, so the first press loads it and does not
    // touch the run state.
    scripts.setProperty(3, "LibraryProperty_SelectedTrack", "{Path = '/music/b.mp3'}");
    const std::string caseTrack = std::to_string(scripts.id("LibraryProperty_CasePlayerTrack"));
    EXPECT_EQ(callsOf("section_recordcase.PlayPause(1)"),
              Strings{"SetProperty 3 " + caseTrack + " 0 0 table Path=/music/b.mp3"});
    // This is a separate Lua table with the same Path, so the script must compare the paths and
    // not the tables. As the track is already loaded and running, the press now stops it.
    scripts.setProperty(3, "LibraryProperty_CasePlayerTrack", "{Path = '/music/b.mp3'}");
    scripts.setValue(3, "LibraryParameter_Run", kGlobal, 0, 1.0);
    EXPECT_EQ(callsOf("section_recordcase.PlayPause(1)"), Strings{write(3, "LibraryParameter_Run", kGlobal, 0, "0")});
    EXPECT_EQ(callsOf("section_recordcase.PlayPause(0)"), Strings{});
    // After the deletion the focus goes to the track list; the comparison includes that order.
    const Strings deleted = {write(3, "LibraryParameter_DeleteCurrentTrackSelectionFromWaitList", kGlobal, 0, "1"),
                             write(3, "LibraryParameter_FocusTrackList", kGlobal, 0, "1")};
    EXPECT_EQ(callsOf("section_recordcase.DeleteSelectedTracksFromWaitList(1)"), deleted);
}

TEST_F(ScriptTemplates, LibUtilsDriveTheDisplay)
{
    EXPECT_EQ(callsOf("zvxLibUtils.Text('Artist', 'Title', 1)"),
              (Strings{"DisplayOut 1 7 Artist 0", "DisplayOut 1 7 Title 1"}));
    // Positions and lengths carry a lead of 8192 (zvx.PreZeroPosSize) that the display must not
    // show. 1000 of 4000 frames played leaves 3000, which is 75 percent.
    scripts.setValue(1, "PlayerParameter_Position", kGlobal, 0, 8192 + 1000);
    scripts.setValue(1, "PlayerParameter_TotalFrames", kGlobal, 0, 8192 + 4000);
    EXPECT_EQ(callsOf("zvxLibUtils.DisplayTrackTime(1, true, true)"),
              (Strings{"DisplayOut 1 14 1000 0", "DisplayOut 1 9 75 0", "DisplayOut 1 13 3000 0"}));
    EXPECT_EQ(callsOf("zvxLibUtils.DisplayTrackTime(1, true, true)"), Strings{}); // unchanged position
    // A new position is needed, because the function sends nothing while the position stays the
    // same. Half of 4000 gives 50 percent and 2000.
    scripts.setValue(1, "PlayerParameter_Position", kGlobal, 0, 8192 + 2000);
    EXPECT_EQ(callsOf("zvxLibUtils.DisplayTrackTime(1, false, false)"),
              (Strings{"DisplayOut 1 8 50 0", "DisplayOut 1 13 2000 0"}));
    // Before a track the position counts as 0.
    scripts.setValue(2, "PlayerParameter_Position", kGlobal, 0, 100);
    // Position 100 is below the lead of 8192, so it is shown as 0 and not as a negative number. No
    // length was set for this deck either, and the percentage must still come out as 0.
    EXPECT_EQ(callsOf("zvxLibUtils.DisplayTrackTime(2, false, false)"),
              (Strings{"DisplayOut 2 8 0 0", "DisplayOut 2 13 0 0"}));

    // The model must be registered before its three set-up reports are sent, so the order is
    // compared too.
    const Strings registered = {"RegisterControl 4096 2", "WriteHid 0 153 1 0", "WriteHid 0 153 2 0",
                                "WriteHid 0 153 0 0"};
    EXPECT_EQ(callsOf("zvxLibUtils.RegisterControl(PCDJ_Dac3, 2)"), registered);
    // The two functions take their arguments in opposite order: here the value comes first, then
    // the display. DisplayPitch takes the display first and a speed factor, and (1.5 - 1) * 100
    // gives 50.
    EXPECT_EQ(callsOf("zvxLibUtils.Pitch(-2.5, 0)"), Strings{"DisplayOut 0 11 -2.5 1"});
    EXPECT_EQ(callsOf("zvxLibUtils.DisplayPitch(0, 1.5)"), Strings{"DisplayOut 0 11 50 1"});
    EXPECT_EQ(callsOf("zvxLibUtils.LedOnOff(DAC3_LED_Cue, 0, 1)"), Strings{"DisplayOut 0 1 214 1"});
    // This model is a pair of units on neighbouring channels. Start channel 1 sends the same
    // control change with status 176 and 177, which are MIDI channels 1 and 2.
    const Strings twoUnits = {"RegisterControl 5 1", "SendMidi 176 74 60", "SendMidi 177 74 60"};
    EXPECT_EQ(callsOf("zvxLibUtils.RegisterControl(DN_HC4500, 1)"), twoUnits);
}

TEST(ScriptTemplateFiles, MapperScriptsDeclareTheirCatalogueInMarkerComments)
{
    struct Catalogue
    {
        int resourceId;
        const char* section;
        size_t functions;
        size_t directConnections;
        size_t events;
        const char* firstFunction;
        const char* lastEvent;
    };
    // The counts and end names pin the catalogue that the wizard reads from the comments. Adding a
    // function with a Mapper:Show marker, or an event line, means raising the number here.
    const Catalogue catalogues[] = {
        {133, "players", 157, 47, 110, "ActivatePlayer1", "OnPlayer_HL_TriggerHotCue"},
        {134, "recordcase", 14, 0, 36, "AddSelectedTracksToWaitList", "OnRecCase_TrackStep"},
        {135, "mastersection", 7, 0, 2, "DecreaseMasterBpm", "OnMaster_MatchMasterToPlayer"},
        {136, "mixer", 82, 0, 31, "DecreaseAux1Volume", "OnMixer_OutputVolumeHeadphones"},
    };
    for (const Catalogue& catalogue : catalogues) {
        SCOPED_TRACE(catalogue.section);
        const std::string prefix = std::string("function section_") + catalogue.section + ".";
        std::vector<std::string> functions;
        std::vector<std::string> events;
        size_t directConnections = 0;
        size_t helpBlocks = 0;
        bool inEvents = false;
        std::string previous;
        const std::string text(Zelvora::UserInput::scriptTemplate(catalogue.resourceId));
        size_t begin = 0;
        while (begin < text.size()) {
            const size_t end = text.find("\r\n", begin);
            // For the last line, which has no CR LF, end is npos; substr then stops at the end of
            // the text, and the next statement ends the loop.
            std::string line = text.substr(begin, end - begin);
            begin = end == std::string::npos ? text.size() : end + 2;
            if (line.rfind("-- Mapper:DirectConnect ", 0) == 0) {
                ++directConnections;
                // The marker is 24 characters long and ends in a space at index 23. Finding the
                // section name with its leading space exactly there proves that it follows the
                // marker directly and belongs to this script's section.
                EXPECT_EQ(line.find(" section_" + std::string(catalogue.section) + "."), 23u) << line;
            }
            // Functions without the marker are helpers and are not counted.
            if (line.rfind(prefix, 0) == 0 && line.find("-- Mapper:Show") != std::string::npos)
                functions.push_back(line.substr(prefix.size(), line.find('(') - prefix.size()));
            // Looks back one line: the help block must start directly below the marked function,
            // with no blank line between them.
            if (previous.find("-- Mapper:Show") != std::string::npos) {
                EXPECT_EQ(line, "-- Mapper:Info start") << previous;
                ++helpBlocks;
            }
            // Event lines are aligned with tabs, which would otherwise end up in the event name
            // taken from before "= {".
            std::erase(line, '\t');
            // The end marker is tested before the event check and the start marker after it, so
            // neither marker line can be taken for an event.
            if (line.find("-- [Torvex events end]") != std::string::npos) inEvents = false;
            if (inEvents && line.find("-- On") != std::string::npos) {
                events.push_back(line.substr(3, line.find("= {") - 3));
                EXPECT_TRUE(line.ends_with("}")) << line;
            }
            if (line.rfind("-- [Torvex events start]", 0) == 0) inEvents = true;
            previous = line;
        }
        EXPECT_EQ(functions.size(), catalogue.functions);
        EXPECT_EQ(helpBlocks, catalogue.functions);
        EXPECT_EQ(directConnections, catalogue.directConnections);
        EXPECT_EQ(events.size(), catalogue.events);
        // front() and back() on an empty vector are undefined, so the test stops here if nothing
        // was found.
        ASSERT_FALSE(functions.empty());
        EXPECT_EQ(functions.front(), catalogue.firstFunction);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), catalogue.lastEvent);
        // A set drops duplicates; equal sizes mean that no function name appears twice.
        EXPECT_EQ(std::set<std::string>(functions.begin(), functions.end()).size(), functions.size());
    }
}
