// InputLib and the engine functions as a map calls them: a table of snippets run in a running
// instance's state, and the values that cross between the script and the program's objects.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/kit/ZvFakeTrack.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;

namespace {

// Drives one running script instance from both sides. The script side goes through run for
// statements and eval for expressions, both on instance 0, while the program side is a set of fake
// controllers that hold values and record the writes and property sets reaching them. A test
// usually plants a value on a controller and reads it from Lua, or clears the records, runs a
// script and inspects what arrived. Lua globals such as handle, t and result outlive a call, so
// one call can set them and a later one read them.
class UserInputLibTest : public UserInputFixture
{
protected:
    void SetUp() override { startPad(); }

    // The answer comes back as text, so nil reads "nil". A call that may return no value at all is
    // wrapped in select('#', ...), where "0" tells nothing returned from a returned nil.
    std::string eval(const std::string& expression) { return evaluate(0, expression); }

    // Returns a reference to the host's own fake, so values set here are the ones the script
    // reads. Indexes start at 0: controller(1) is deck 2.
    PluginTestKit::ZvFakeControllerUnit& controller(uint32_t index) { return host.controller(index); }
};

struct Snippet
{
    const char* expression;
    // Compared with the first value only: a failing pcall returns false and a message, and the
    // expected text is just "false".
    const char* result;
};

// The rows pin down how odd arguments are handled. Active player 5 and start offset 4 are refused
// and the earlier 1 and 2 stay. Shift counts wrap at 32, so shifting 1 left by 33 shifts by 1 and
// gives 2, and a right shift keeps the sign. NaN becomes 0, infinities clamp to the 32-bit limits,
// and control layer 20 clamps to 15. The closing rows check which standard Lua names a map can and
// cannot see.
TEST_F(UserInputLibTest, FunctionsAnswerAsTheScriptsExpect)
{
    // In order: some snippets change the instance for the ones after them.
    const Snippet snippets[] = {
        {"InputLib.GetActivePlayer()", "1"},
        {"(function() InputLib.SetActivePlayer(5) return InputLib.GetActivePlayer() end)()", "1"},
        {"(function() InputLib.SetPlayerIdStartOfs(2) InputLib.SetActivePlayer(3) return InputLib.GetActivePlayer() "
         "end)()",
         "3"},
        {"InputLib.GetScheduledParameter(0, 64519, 0, 0)", "2"},
        {"(function() InputLib.SetPlayerIdStartOfs(4) return InputLib.GetPlayerIdStartOfs() end)()", "2"},
        {"(function() InputLib.SetPlayerIdStartOfs(0) InputLib.SetActivePlayer(1) return InputLib.GetActivePlayer() "
         "end)()",
         "1"},
        {"InputLib.BitRShift(-8, 1)", "-4"},
        {"InputLib.BitLShift(1, 33)", "2"},
        {"InputLib.BitAnd(6, 3)", "2"},
        {"InputLib.BitOr(4, 1)", "5"},
        {"InputLib.BitXor(5, 3)", "6"},
        {"InputLib.BitNot(0)", "-1"},
        {"InputLib.BitAnd(6)", "nil"},
        {"InputLib.BitAnd(0/0, 1)", "0"},
        {"InputLib.BitOr(math.huge, 0)", "2147483647"},
        {"InputLib.BitOr(-math.huge, 0)", "-2147483648"},
        {"select(2, pcall(InputLib.BitAnd, {}, 1)) ~= nil", "true"},
        {"InputLib.RegisterControl(0x3000, 1)", "0"},
        {"InputLib.RegisterControl(4, 3)", "4"},
        {"InputLib.RegisterControl()", "4"},
        {"InputLib.GetScheduledParameter(0, 64518, 0, 7)", "250"},
        {"select('#', InputLib.GetScheduledParameter(0, 64518, 0, 0))", "0"},
        {"InputLib.GetScheduledParameter(0, 64518, 0, 8)", "1480"},
        {"(function() InputLib.SelectMidiControlLayer(20) return InputLib.GetScheduledParameter(1, 64520, 0, 0) end)()",
         "15"},
        {"select('#', InputLib.GetScheduledParameter(6, 64000, 0, 0))", "0"},
        {"InputLib.AddListenEvent(1, 0, 64000, 0, 0)", "nil"},
        {"InputLib.AddListenEvent(0, 6, 64000, 0, 0)", "nil"},
        {"InputLib.SetProperty(3, 67034, 0, 0, {})", "false"},
        {"InputLib.SetProperty(0, 66000, 0, 0, 'not a track')", "false"},
        {"InputLib.SetProperty(0, 65003, 0, 0, coroutine.create(function() end))", "nil"},
        {"InputLib.SetProperty(0, 65003, 0, 0, print)", "nil"},
        {"InputLib.SetProperty(0, 65003, 0, 0)", "nil"},
        {"InputLib.GetInstanceIdx()", "0"},
        {"InputLib.MidiOmniMode()", "false"},
        {"InputLib.InstanceOmniMode()", "false"},
        {"InputLib.GetMidiSafeMode()", "false"},
        {"InputLib.GetJogWheelResolution()", "200"},
        {"InputLib.TriggerUserEvent('name', 1.5)", "answer"},
        {"select('#', InputLib.GetShiftKey())", "3"},
        {"InputLib.GetLuaPath() == InputLib.GetLuaPath():match('.*CtrlMapsV108$')", "true"},
        {"type(InputLib.GetHiresTime())", "number"},
        {"os", "nil"},
        {"io", "nil"},
        {"loadstring", "nil"},
        {"load", "nil"},
        {"loadfile", "nil"},
        {"dofile", "nil"},
        {"newproxy", "nil"},
        {"require", "nil"},
        {"string.dump", "nil"},
        {"debug", "nil"},
        {"math.floor(2.5) .. string.upper('a') .. table.concat({1, 2})", "2A12"},
    };
    // The rows share one Lua state and a failed EXPECT does not stop the loop, so one wrong row
    // can make later ones fail too. Look at the first failure first.
    for (const Snippet& snippet : snippets)
        EXPECT_EQ(eval(snippet.expression), snippet.result) << snippet.expression;
}

TEST_F(UserInputLibTest, TriggerUserEventWithoutACallbackAnswersNothing)
{
    // A second Init on the running instance changes the callback name. The snippet table gets
    // "answer" from the same function, so this has to come before the call below.
    EXPECT_EQ(run(0, "InputLib.Init({OnUserEvent = 'Missing'})"), "");
    EXPECT_EQ(eval("select('#', InputLib.TriggerUserEvent('x'))"), "0");
}

// The script's player number plus the start offset picks the controller: player 2 with offset 1
// writes to controller 3. The offset lasts into the next row, where player 4 still reaches
// controller 4, so that number is not shifted. The last row sets the offset back to 0. Values
// become floats: true gives 1 and the string 'text' gives 0.
TEST_F(UserInputLibTest, ScheduleParameterMapsDecksAndPassesTheValueOn)
{
    const struct
    {
        const char* script;
        // The controller expected to receive the write, after the offset is applied, which can
        // differ from the player number in the script.
        uint32_t controller;
        uint32_t id;
        uint32_t element;
        float value;
        uint32_t offset;
    } cases[] = {
        {"InputLib.ScheduleParameter(0, 64000, 0, 0, 1, 10)", 0, 64000, 0, 1.0f, 10},
        {"InputLib.SetPlayerIdStartOfs(1) InputLib.ScheduleParameter(2, 64000, 0, 0, true, 0)", 3, 64000, 0, 1.0f, 0},
        {"InputLib.ScheduleParameter(4, 65006, 1, 2, 0.25, 5)", 4, 65006, 2, 0.25f, 5},
        {"InputLib.SetPlayerIdStartOfs(0) InputLib.ScheduleParameter(1, 64001, 0, 3, 'text', 0)", 1, 64001, 3, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Leaves only this row's write in the records, so the count of one below also catches a
        // duplicate.
        controller(c.controller).clearRecords();
        EXPECT_EQ(run(0, c.script), "");
        const auto writes = controller(c.controller).writes();
        // Must be an ASSERT: the checks below index writes[0], which does not exist when nothing
        // arrived.
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].id, c.id);
        EXPECT_EQ(writes[0].element, c.element);
        EXPECT_FLOAT_EQ(writes[0].value, c.value);
        EXPECT_EQ(writes[0].offset, c.offset);
    }
    // Negative or missing arguments and write-only motor elements reach nothing.
    controller(0).clearRecords();
    EXPECT_EQ(run(0, "InputLib.ScheduleParameter(0, 64000, 0, 0, 1, -1) InputLib.ScheduleParameter(0, 64000, 0, 0, 1)"
                     " InputLib.ScheduleParameter(0, 64518, 0, 1, 1, 0)"),
              "");
    // The three calls are dropped quietly: run answers the same empty string as for accepted
    // calls, so only the empty record shows the difference.
    EXPECT_TRUE(controller(0).writes().empty());
}

// Values scheduled under id 64518 are kept and can be read back by the script. Elements 7 and 8
// read 250 and 1480 in the snippet table, and 500 and 1000 here once written.
TEST_F(UserInputLibTest, MotorEmulationStateAndFeedback)
{
    controller(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    EXPECT_EQ(run(0, "InputLib.RegisterControl(4) InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0)"
                     " InputLib.ScheduleParameter(0, 64518, 0, 2, 1, 0)"),
              "");
    EXPECT_EQ(eval("InputLib.GetScheduledParameter(0, 64518, 0, 9)"), "1");
    EXPECT_EQ(eval("InputLib.GetScheduledParameter(0, 64518, 0, 2)"), "1");
    // Motor on: B0 66 7F to the controller.
    const auto written = midi->written(0);
    // Calling back() on an empty vector is undefined, so the test has to stop here if no message
    // was sent.
    ASSERT_FALSE(written.empty());
    // Only the last message is compared, so anything sent earlier, for instance while starting,
    // does not matter.
    EXPECT_EQ(written.back(), (std::vector<uint8_t>{0xB0, 102, 127}));
    EXPECT_EQ(
        run(0,
            "InputLib.ScheduleParameter(0, 64518, 0, 8, 1000, 0) InputLib.ScheduleParameter(0, 64518, 0, 7, 500, 0)"),
        "");
    EXPECT_EQ(eval("InputLib.GetScheduledParameter(0, 64518, 0, 8)"), "1000");
    EXPECT_EQ(eval("InputLib.GetScheduledParameter(0, 64518, 0, 7)"), "500");
}

// The class of the stored object decides the Lua type: a number made from a bool arrives as true
// rather than 1, and arrays and dictionaries arrive as tables. An unknown id, a missing argument
// or player 6 returns no value, not nil.
TEST_F(UserInputLibTest, PropertiesConvertByClass)
{
    controller(3).setPropertyValue(67023, 0, 0, ZvString::stringWithWideChars(u"Title").get());
    controller(3).setPropertyValue(67024, 0, 0, ZvNumber::numberWithBool(true).get());
    controller(3).setPropertyValue(67050, 0, 0, ZvNumber::numberWithInt(12).get());
    controller(3).setPropertyValue(67051, 0, 0, ZvNumber::numberWithDouble(1.5).get());
    // Owns the three objects while the raw pointers in names are used to build the array. The data
    // object is there to be left out: the list joins as "a,2", and table.concat would raise an
    // error on a userdata entry.
    const ZvObjectPtr<ZvObject> items[] = {ZvString::stringWithWideChars(u"a"), ZvNumber::numberWithInt(2),
                                           ZvData::dataWithBytes("x", 1)};
    ZvObject* names[] = {items[0].get(), items[1].get(), items[2].get()};
    controller(3).setPropertyValue(67029, 0, 0, ZvArray::arrayWithObjects(names, 3).get());
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(4);
    // The value comes first and the key second. This stores 7 under "seven", and the next line
    // stores "one" under the number 1, which the script then finds at [1] as a numeric key.
    dictionary->setObjectForKey(ZvNumber::numberWithInt(7).get(), ZvString::stringWithWideChars(u"seven").get());
    dictionary->setObjectForKey(ZvString::stringWithWideChars(u"one").get(), ZvNumber::numberWithInt(1).get());
    controller(3).setPropertyValue(67030, 0, 0, dictionary.get());

    const Snippet snippets[] = {
        {"InputLib.GetProperty(3, 67023, 0, 0)", "Title"},
        {"InputLib.GetProperty(3, 67024, 0, 0)", "true"},
        {"InputLib.GetProperty(3, 67050, 0, 0)", "12"},
        {"InputLib.GetProperty(3, 67051, 0, 0)", "1.5"},
        {"table.concat(InputLib.GetProperty(3, 67029, 0, 0), ',')", "a,2"},
        {"InputLib.GetProperty(3, 67030, 0, 0).seven .. InputLib.GetProperty(3, 67030, 0, 0)[1]", "7one"},
        {"select('#', InputLib.GetProperty(3, 67099, 0, 0))", "0"},
        {"select('#', InputLib.GetProperty(3, 67023, 0))", "0"},
        {"select('#', InputLib.GetProperty(6, 67023, 0, 0))", "0"},
    };
    for (const Snippet& snippet : snippets)
        EXPECT_EQ(eval(snippet.expression), snippet.result) << snippet.expression;
}

TEST_F(UserInputLibTest, AnObjectHandleKeepsItsObjectAndGoesBackUnchanged)
{
    ZvObjectPtr<ZvData> object = ZvData::dataWithBytes("track", 5);
    // A plain pointer that owns nothing. After object.reset() it stays valid only because the Lua
    // handle, and later the recorded property set, hold the object.
    ZvData* raw = object.get();
    controller(0).setPropertyValue(66001, 0, 0, raw);
    EXPECT_EQ(run(0, "handle = InputLib.GetProperty(0, 66001, 0, 0)"), "");
    EXPECT_EQ(eval("type(handle)"), "userdata");
    // The program and the test let go: the handle still holds the object.
    controller(0).setPropertyValue(66001, 0, 0, nullptr);
    object.reset();
    controller(0).clearRecords();
    EXPECT_EQ(eval("InputLib.SetProperty(0, 66001, 0, 0, handle)"), "true");
    const auto sets = controller(0).propertySets();
    ASSERT_EQ(sets.size(), 1u);
    // Compares addresses: the script hands back the very same object, not a copy of its bytes.
    EXPECT_EQ(sets[0].value.get(), raw);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->bytes()), raw->length()), "track");
    // Not a track: a deck does not load it.
    EXPECT_EQ(eval("InputLib.SetProperty(0, 66000, 0, 0, handle)"), "false");
    controller(0).clearRecords();
    // Dropping the handle gives its reference back.
    raw->retain();
    // Read after the records are cleared, so that their reference is not part of the count. Only
    // the difference matters, as the local sets may still hold one.
    const int32_t held = raw->retainCount();
    // Lua runs a userdata's finalizer in one collection and frees its memory in a later one, so
    // two full passes make sure the handle is finished.
    EXPECT_EQ(run(0, "handle = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(raw->retainCount(), held - 1);
    raw->release();
}

// A deck's track with a few fields set.
class LoadedTrack final : public PluginTestKit::ZvFakeTrack
{
public:
    // Fields not overridden here come from the base fake, which is why the table shows an empty
    // Album and a Rating of 0.
    LoadedTrack() : ZvFakeTrack("/music/a.mp3") {}
    // Reaches the script as the Id field, 42.
    ZvObjectPtr<ZvNumber> key() override { return ZvNumber::numberWithInt(42); }
    ZvObjectPtr<ZvString> title() override { return ZvString::stringWithUTF8String("Title"); }
    ZvObjectPtr<ZvString> artist() override { return ZvString::stringWithUTF8String("Artist"); }
    ZvObjectPtr<ZvNumber> bpm() override { return ZvNumber::numberWithDouble(128.5); }
    ZvObjectPtr<ZvNumber> year() override { return ZvNumber::numberWithInt(1999); }
};

TEST_F(UserInputLibTest, ADecksTrackComesAsATableAndLoadsIntoAnotherDeck)
{
    const auto track = ZvObjectPtr<LoadedTrack>::adopt(new LoadedTrack);
    controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, track.get());
    // t is a global because the eval calls below read it, and an ASSERT because they all depend on
    // it. The 66000 here is the id set as PlayerProperty_Track above.
    ASSERT_EQ(run(0, "t = InputLib.GetProperty(0, 66000, 0, 0)"), "");
    const Snippet snippets[] = {
        {"type(t)", "table"},      {"t.Id", "42"},          {"t.Title", "Title"},  {"t.Artist", "Artist"},
        {"t.Path", "/music/a.mp3"}, {"t.Bpm", "128.5"},      {"t.Year", "1999"},    {"t.Album", ""},
        {"t.Rating", "0"},         {"t.NumCues", "0"},      {"type(t.CObject)", "userdata"},
        {"t.CueName", "nil"},
        // Its metatable stays out of the map's reach: the map cannot give it a collector.
        {"getmetatable(t.CObject)", "ZvObjectHandle"},
        {"pcall(setmetatable, t.CObject, {})", "false"},
    };
    for (const Snippet& snippet : snippets)
        EXPECT_EQ(eval(snippet.expression), snippet.result) << snippet.expression;
    // The table's object loads the same track into deck 2.
    controller(1).clearRecords();
    EXPECT_EQ(eval("InputLib.SetProperty(1, 66000, 0, 0, t.CObject)"), "true");
    const auto sets = controller(1).propertySets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].id, uint32_t(PlayerProperty_Track));
    // The same track object arrives through CObject, so loading into another deck shares it. A
    // handle to plain data is refused for this same id.
    EXPECT_EQ(sets[0].value.get(), track.get());
}

// Keys turn into text, so true and 2 are found under "true" and "2". Entries with a table as key
// are dropped, and so are links back to an enclosing table, which would otherwise recurse without
// end: t.self and t.sub.back both vanish.
TEST_F(UserInputLibTest, TablesBecomeDictionaries)
{
    controller(4).clearRecords();
    // t can be local as it is only used in this script, but result must be global so that the next
    // eval can see it.
    EXPECT_EQ(run(0, "local t = {[true] = 1, [2] = 'x', sub = {a = false}, [{}] = 5, big = math.huge, nan = 0/0}"
                     " t.self = t t.sub.back = t"
                     " result = InputLib.SetProperty(4, 65003, 0, 0, t)"),
              "");
    EXPECT_EQ(eval("result"), "true");
    const auto sets = controller(4).propertySets();
    ASSERT_EQ(sets.size(), 1u);
    auto* dictionary = static_cast<ZvDictionary*>(sets[0].value.get());
    ASSERT_TRUE(dictionary);
    // Returns the object still owned by the dictionary, or null for a missing key. The callers
    // cast it to the class they expect, without a check.
    auto value = [&](const ZvDictionary* in, const char16_t* key) {
        return in->objectForKey(ZvString::stringWithWideChars(key).get());
    };
    EXPECT_EQ(dictionary->count(), 5u); // true, 2, sub, big, nan: no table key, no self
    EXPECT_EQ(static_cast<ZvNumber*>(value(dictionary, u"true"))->intValue(), 1);
    EXPECT_EQ(utf8Of(static_cast<ZvString*>(value(dictionary, u"2"))), "x");
    EXPECT_EQ(static_cast<ZvNumber*>(value(dictionary, u"big"))->intValue(), 2147483647);
    EXPECT_EQ(static_cast<ZvNumber*>(value(dictionary, u"nan"))->intValue(), 0);
    EXPECT_EQ(value(dictionary, u"self"), nullptr);
    auto* sub = static_cast<ZvDictionary*>(value(dictionary, u"sub"));
    ASSERT_TRUE(sub);
    // Only a is left; back pointed to the outer table.
    EXPECT_EQ(sub->count(), 1u);
    EXPECT_FALSE(static_cast<ZvNumber*>(value(sub, u"a"))->boolValue());
}

TEST_F(UserInputLibTest, DeeplyNestedTablesStopAtTheLimit)
{
    controller(4).clearRecords();
    // Builds 201 tables, the outer one and 200 inside it. The test therefore needs kMaxTableDepth
    // to be no more than 201, or the script would never reach the limit.
    EXPECT_EQ(run(0, "local t = {} local c = t for i = 1, 200 do c.n = {} c = c.n end"
                     " InputLib.SetProperty(4, 65003, 0, 0, t)"),
              "");
    const auto sets = controller(4).propertySets();
    ASSERT_EQ(sets.size(), 1u);
    int32_t depth = 0;
    // Counts the outermost dictionary as 1 and follows key "n" until the lookup gives null, where
    // the conversion stopped.
    for (auto* at = static_cast<ZvDictionary*>(sets[0].value.get()); at;
         at = static_cast<ZvDictionary*>(at->objectForKey(ZvString::stringWithWideChars(u"n").get())))
        ++depth;
    EXPECT_EQ(depth, kMaxTableDepth);
}

// Each of these lists is built up by calls from the script. Calling RegisterHidButton or
// DirectConnect without arguments empties its list.
TEST_F(UserInputLibTest, ListsPublishedByTheScript)
{
    EXPECT_EQ(run(0, "InputLib.SetRecieveFilter(3, 2) InputLib.SetRecieveFilter(3, 2) InputLib.SetRecieveFilter(4, 1)"
                     " InputLib.SetRecieveFilter(4, 0) InputLib.SetRecieveFilter(-1, 5)"),
              "");
    const auto filters = instance(0).dataFilters();
    // Five calls leave one filter: the repeat for byte 3 adds nothing, value 0 for byte 4 removes
    // the filter set just before, and the negative index is ignored.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].byteIndex, 3);

    EXPECT_EQ(run(0, "InputLib.RegisterHidButton(0, 5, 1, 4) InputLib.RegisterHidButton(0, 6, 2, 8)"), "");
    EXPECT_EQ(instance(0).hidButtons().size(), 2u);
    EXPECT_EQ(run(0, "InputLib.RegisterHidButton()"), "");
    EXPECT_TRUE(instance(0).hidButtons().empty());

    // The first call has 13 arguments and so no value; the second adds 0.5 as a fourteenth, which
    // sets hasValue. It also passes 0x91 as shift code, so it moves ahead of the entry registered
    // before it.
    EXPECT_EQ(run(0, "InputLib.DirectConnect(0, 0x90, 1, 2, 0, 0, 0, 1, 0, 0, 64000, 0, 0)"
                     " InputLib.DirectConnect(0, 0x90, 3, 4, 0x91, 9, 0, 1, 0, 0, 64000, 0, 0, 0.5)"),
              "");
    const auto connections = instance(0).directConnections();
    ASSERT_EQ(connections.size(), 2u);
    // Entries with a shift key first.
    EXPECT_EQ(connections[0].shiftCode, 0x91);
    EXPECT_TRUE(connections[0].hasValue);
    EXPECT_FLOAT_EQ(connections[0].value, 0.5f);
    EXPECT_EQ(connections[1].data1, 1);
    EXPECT_FALSE(connections[1].hasValue);
    EXPECT_EQ(run(0, "InputLib.DirectConnect()"), "");
    EXPECT_TRUE(instance(0).directConnections().empty());
}

} // namespace
