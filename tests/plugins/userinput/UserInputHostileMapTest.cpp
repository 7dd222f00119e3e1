// Maps written to break the program: strict globals around a callback that does not exist, pcall
// loops at load, in callbacks and in the shut-down handler, bad arguments to every InputLib
// function. The program keeps running, start and stop come back within their limits, and the
// shut-down handler of a stopping map runs to its end.
#include "tests/plugins/kit/ZvHostileMaps.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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
    host.controller(1).clearRecords();
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), seconds(kStopBound));
    bool arrived = false;
    for (const PluginTestKit::ParameterWrite& write : host.controller(1).writes())
        arrived = arrived || (write.id == 64000 && write.value == 0.25f);
    EXPECT_TRUE(arrived) << "the handler's last ScheduleParameter";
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

} // namespace
