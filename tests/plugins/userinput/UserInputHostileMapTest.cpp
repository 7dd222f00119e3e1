// Maps written to break the program: strict globals around a callback that does not exist, pcall
// loops at load, in callbacks and in the shut-down handler, bad arguments to every InputLib
// function. The program keeps running, start and stop come back within their limits, and the
// shut-down handler of a stopping map runs to its end and reaches its controller, while a
// callback cut off by the stop sends nothing more.
#include "tests/plugins/kit/ZvHangWatchdog.h"
#include "tests/plugins/kit/ZvHostileMaps.h"
#include "tests/plugins/userinput/UserInputFixture.h"
#include "tests/support/AllocationHook.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;
using Zelvora::PluginTestKit::LoopCase;
using Zelvora::PluginTestKit::testNameOf;
using Zelvora::PluginTestKit::kLoopCases;
using Zelvora::PluginTestKit::kBadArguments;
using Zelvora::PluginTestKit::kMidiArgumentErrors;
using Zelvora::PluginTestKit::kHidArgumentError;

namespace {

using Clock = std::chrono::steady_clock;

// A stop aborts a running callback at once; the bound leaves room for a loaded machine.
constexpr auto kStopBound = std::chrono::seconds(5);
// A shut-down handler that never ends gets its two seconds, then is aborted.
constexpr auto kShutDownStopBound = std::chrono::seconds(8);
// A load is aborted after ten seconds.
constexpr auto kLoadBound = std::chrono::seconds(25);
// Only a hang reaches it.
constexpr double kWatchdogSeconds = 120.0;

double secondsOf(const std::function<void()>& work)
{
    const auto before = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - before).count();
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

class UserInputHostileMapTest : public UserInputFixture
{
protected:
    // Waits (20 s at most) until the pad's output got a message starting with status, data1.
    bool outputReached(uint8_t status, uint8_t data1)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            for (const std::vector<uint8_t>& message : midi->written(0)) {
                if (message.size() >= 2 && message[0] == status && message[1] == data1) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(UserInputHostileMapTest, StrictGlobalsAroundACallbackNeverDefinedLeaveTheProgramRunning)
{
    // The common "strict" guard: reading an undefined global raises.
    startPad(R"(
InputLib.Init({[zvx.OnShortMidiFromController] = "NeverDefined"})
setmetatable(_G, {__index = function(_, name) error("undefined global " .. tostring(name), 2) end}))");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    // The callback's lookup raised inside the instance's protected call: the thread goes on.
    EXPECT_EQ(evaluate(0, "rawget(_G, 'NeverDefined')"), "nil");
    EXPECT_EQ(run(0, "function NeverDefined(id, ts, status, d1) calls[#calls + 1] = 'late ' .. d1 end"), "");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3D90, 0));
    EXPECT_EQ(calls(0, 2), "start 0|late 61");
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), seconds(kStopBound));
}

class UserInputLoopingCallbackTest : public UserInputHostileMapTest, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(UserInputLoopingCallbackTest, StopEndsACallbackThatCatchesItsAbort)
{
    startPad(GetParam().body);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0x90, 1)) << "the callback runs";
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), seconds(kStopBound));
    EXPECT_FALSE(driver->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputLoopingCallbackTest, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return testNameOf(info.param.name); });

TEST_F(UserInputHostileMapTest, AMapThatCatchesItsLoadAbortFailsWithinTheLoadLimit)
{
    addPadMap("Test Pad", "while true do pcall(function() while true do end end) end");
    bool started = true;
    const double taken = secondsOf([&] { started = start(); });
    EXPECT_FALSE(started);
    EXPECT_LT(taken, seconds(kLoadBound));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].text.find("longer than 10 s"), std::string::npos) << boxes()[0].text;
}

TEST_F(UserInputHostileMapTest, TheShutDownHandlerRunsToItsEnd)
{
    // A handler of the length a real map has: every LED of three decks looked up and switched
    // off, a text built for the displays, then the motor parameter as its last step.
    startPad(R"(
function OnAppShutDown(id)
  for deck = 0, 2 do
    for led = 1, 120 do
      local code = InputLib.GetLedCode(4, led, 0)
      InputLib.SendMidi(0xB0 + deck, 0x4A, code or 0)
    end
  end
  local text = ""
  for i = 1, 200 do text = text .. string.format("%02X", i % 256) end
  InputLib.ScheduleParameter(1, 64000, 0, 0, 0.25, 0)
end)");
    const std::string codes = evaluate(0, R"((function()
  local codes = {}
  for led = 1, 120 do codes[led] = InputLib.GetLedCode(4, led, 0) or 0 end
  return table.concat(codes, " ")
end)())");
    std::vector<std::vector<uint8_t>> expected;
    for (uint8_t deck = 0; deck < 3; ++deck) {
        std::istringstream led(codes);
        for (int code = 0; led >> code;) expected.push_back({uint8_t(0xB0 + deck), 0x4A, uint8_t(code)});
    }
    ASSERT_EQ(expected.size(), 360u) << codes;
    host.controller(1).clearRecords();
    {
        PluginTestKit::ZvHangWatchdog watchdog("the driver's stop", kWatchdogSeconds);
        EXPECT_LT(secondsOf([&] { driver->stop(&host); }), seconds(kStopBound));
    }
    // Every LED message left, in the handler's order.
    EXPECT_EQ(midi->written(0), expected);
    bool arrived = false;
    for (const PluginTestKit::ParameterWrite& write : host.controller(1).writes())
        arrived = arrived || (write.id == 64000 && write.value == 0.25f);
    EXPECT_TRUE(arrived) << "the handler's last ScheduleParameter";
}

// What a map's shut-down handler sends reaches its controller (its purpose: LEDs off at exit).
TEST_F(UserInputHostileMapTest, TheShutDownHandlerReachesTheController)
{
    const struct
    {
        const char* name;
        bool hid;
        const char* handler;
        std::vector<std::vector<uint8_t>> expected;
    } cases[] = {
        {"MIDI",
         false,
         R"(function OnAppShutDown(id)
  for i = 1, 10 do InputLib.SendMidi(0xB0, 0x4A, i) end
  InputLib.SendMidi(0xF0, 0x7E, 0x01, 0xF7)
end)",
         {{0xB0, 0x4A, 1}, {0xB0, 0x4A, 2}, {0xB0, 0x4A, 3}, {0xB0, 0x4A, 4}, {0xB0, 0x4A, 5}, {0xB0, 0x4A, 6},
          {0xB0, 0x4A, 7}, {0xB0, 0x4A, 8}, {0xB0, 0x4A, 9}, {0xB0, 0x4A, 10}, {0xF0, 0x7E, 0x01, 0xF7}}},
        {"HID",
         true,
         "function OnAppShutDown(id) for i = 1, 4 do InputLib.WriteHid(0, i, 0) end end",
         {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this case's map runs.
        std::filesystem::remove_all(ZvInputDriverUser::mapFolderPath());
        host.releaseClaims();
        std::string node;
        if (c.hid)
            node = startHidPad(c.handler);
        else
            startPad(c.handler);
        ASSERT_FALSE(HasFatalFailure());
        {
            PluginTestKit::ZvHangWatchdog watchdog("the driver's stop", kWatchdogSeconds);
            driver->stop(&host);
        }
        EXPECT_EQ(c.hid ? hid.writes(node) : midi->written(0), c.expected);
    }
}

// A callback still running when the stop comes sends nothing more: only the shut-down handler
// reaches the controller once the map stops.
TEST_F(UserInputHostileMapTest, ACallbackCutOffByTheStopSendsNothingAfterIt)
{
    startPad(R"(
function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 2, 2)
  -- Waits for this test's thread to load the track, which it does not: the stop ends the wait.
  InputLib.SetProperty(1, 66000, 0, 0, {Id = 5})
  InputLib.SendMidi(0x90, 3, 3)
end
function OnAppShutDown(id) InputLib.SendMidi(0xB0, 0x4A, 0) end)");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0x90, 2)) << "the callback runs";
    {
        PluginTestKit::ZvHangWatchdog watchdog("the driver's stop", kWatchdogSeconds);
        driver->stop(&host);
    }
    gui.drain();
    EXPECT_EQ(midi->written(0), (std::vector<std::vector<uint8_t>>{{0x90, 2, 2}, {0xB0, 0x4A, 0}}));
}

TEST_F(UserInputHostileMapTest, AShutDownHandlerThatNeverEndsIsAbortedAfterItsTime)
{
    startPad(R"(
function OnAppShutDown(id)
  InputLib.ScheduleParameter(1, 64000, 0, 0, 0.5, 0)
  while true do pcall(function() while true do end end) end
end)");
    host.controller(1).clearRecords();
    const double taken = secondsOf([&] { driver->stop(&host); });
    EXPECT_LT(taken, seconds(kShutDownStopBound));
    // It did run (and was not cut off by the stop itself).
    ASSERT_FALSE(host.controller(1).writes().empty());
    EXPECT_EQ(host.controller(1).writes().back().value, 0.5f);
}

TEST_F(UserInputHostileMapTest, BadArgumentsToEveryInputLibFunctionRaiseArgumentErrors)
{
    startPad();
    ASSERT_EQ(run(0, kBadArguments), "");
    // The byte lists check every argument before they take any memory.
    const std::string errors = evaluate(0, "table.concat(errors, '\\n')");
    for (const char* expected : kMidiArgumentErrors)
        EXPECT_NE(errors.find(expected), std::string::npos) << expected << "\n" << errors;
    EXPECT_EQ(evaluate(0, "1 + 1"), "2");
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), seconds(kStopBound));
}

TEST_F(UserInputHostileMapTest, BadArgumentsOnAHidMapRaiseArgumentErrors)
{
    startHidPad();
    ASSERT_EQ(run(0, kBadArguments), "");
    const std::string errors = evaluate(0, "table.concat(errors, '\\n')");
    EXPECT_NE(errors.find(kHidArgumentError), std::string::npos)
        << errors;
    EXPECT_EQ(evaluate(0, "1 + 1"), "2");
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), seconds(kStopBound));
}

// An argument error jumps over the byte list's frame without running its destructors: SendMidi
// and WriteHid read every argument before they take any memory, or each bad call would lose it.
TEST_F(UserInputHostileMapTest, ByteListsTakeNoMemoryBeforeABadArgumentRaises)
{
    struct Call
    {
        const char* call; // a function and its arguments, as a chunk's results
        const char* error;
    };
    const struct
    {
        bool hid;
        std::vector<Call> calls;
    } maps[] = {
        {false,
         {{"InputLib.SendMidi, 0xF0, 0x00, 0x40, 0x01, {}", "bad argument #5"},
          {"InputLib.SendMidi, 0xF0, 0x00, 0x40, 'x'", "bad argument #4"}}},
        {true, {{"InputLib.WriteHid, 0, 5, 6, 7, {}", "bad argument #5"}}},
    };
    for (const auto& map : maps) {
        std::filesystem::remove_all(ZvInputDriverUser::mapFolderPath());
        if (map.hid)
            startHidPad();
        else
            startPad();
        ASSERT_FALSE(HasFatalFailure());
        for (const Call& c : map.calls) {
            SCOPED_TRACE(c.call);
            std::string error = "<not run>";
            int allocations = -1;
            ASSERT_TRUE(instance(0).runOnInstanceThread([&](lua_State* state) {
                const int top = lua_gettop(state);
                const std::string chunk = std::string("return ") + c.call;
                if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
                    error = lua_tostring(state, -1);
                } else {
                    const int arguments = lua_gettop(state) - top - 1;
                    int status = 0;
                    {
                        // The map's own memory comes from Lua's allocator, not from new.
                        TestSupport::RenderAllocationScope counted;
                        status = lua_pcall(state, arguments, 0, 0);
                        allocations = counted.allocations();
                    }
                    error = status != 0 ? lua_tostring(state, -1) : "";
                }
                lua_settop(state, top);
            }));
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(allocations, 0);
        }
        PluginTestKit::ZvHangWatchdog watchdog("the driver's stop", kWatchdogSeconds);
        driver->stop(&host);
    }
}

} // namespace
