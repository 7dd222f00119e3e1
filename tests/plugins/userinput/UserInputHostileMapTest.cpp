// Maps written to break the program: strict globals around a callback that does not exist, pcall
// loops at load, in callbacks and in the shut-down handler, library calls that never come back
// to the abort, collectors that never end, maps that take too much memory, bad arguments to every
// InputLib function. The program keeps running, start and stop come back within their limits
// (giving a map up when its script does not end), and the shut-down handler of a stopping map
// runs to its end and reaches its controller, while a callback cut off by the stop sends nothing
// more. Every call that a hostile map could hold runs under a watchdog.
#include "contract/ZvLibraryIds.h"
#include "contract/ZvReadablePlaylist.h"
#include "tests/plugins/kit/ZvEmptyTrackFields.h"
#include "tests/plugins/kit/ZvHostileMaps.h"
#include "tests/plugins/kit/ZvThreadCpuTime.h"
#include "tests/plugins/kit/ZvWaitUntil.h"
#include "tests/plugins/userinput/UserInputFixture.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/TestWatchdog.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;
using Zelvora::PluginTestKit::CollectorCase;
using Zelvora::PluginTestKit::LoopCase;
using Zelvora::PluginTestKit::MemoryCase;
using Zelvora::PluginTestKit::testNameOf;
using Zelvora::PluginTestKit::kCollectorCases;
using Zelvora::PluginTestKit::kEndlessCall;
using Zelvora::PluginTestKit::kLongCallCases;
using Zelvora::PluginTestKit::kLoopCases;
using Zelvora::PluginTestKit::kMemoryCases;
using Zelvora::PluginTestKit::kMemoryFillBound;
using Zelvora::PluginTestKit::kStuckCases;
using Zelvora::PluginTestKit::kBadArguments;
using Zelvora::PluginTestKit::kMidiArgumentErrors;
using Zelvora::PluginTestKit::kHidArgumentError;
using Zelvora::PluginTestKit::waitUntil;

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

// Only a hang comes near it; the watchdog then ends the test at once.
constexpr double kHangBound = 90.0;
// What a loaded machine may add to a bound.
constexpr double kSlack = 10.0;

// A chunk that joins 150 pieces of 2 MiB in one concatenation: 300 MiB asked for at once, more
// than a map may hold, after taking a few MiB.
std::string overTheLimitInOneRequest()
{
    constexpr int kPieces = 150;
    std::string chunk = "local piece = string.rep('x', 2^21)\nhoard = piece";
    for (int piece = 1; piece < kPieces; ++piece) chunk += " .. piece";
    return chunk;
}

// The seconds `work` took, under a watchdog.
double boundedSecondsOf(const char* what, const std::function<void()>& work)
{
    TestWatchdog watchdog(what, kHangBound);
    return secondsOf(work);
}

class UserInputHostileMapTest : public UserInputFixture
{
protected:
    // Waits (20 s at most, or `seconds`) until the pad's output got `count` messages starting
    // with status, data1.
    bool outputReached(uint8_t status, uint8_t data1, size_t count = 1, double seconds = 20.0)
    {
        return waitUntil(
            [&] {
                size_t found = 0;
                for (const std::vector<uint8_t>& message : midi->written(0))
                    found += message.size() >= 2 && message[0] == status && message[1] == data1;
                return found >= count;
            },
            seconds);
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
        TestWatchdog watchdog("the driver's stop", kHangBound);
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
            TestWatchdog watchdog("the driver's stop", kHangBound);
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
        TestWatchdog watchdog("the driver's stop", kHangBound);
        driver->stop(&host);
    }
    gui.drain();
    EXPECT_EQ(midi->written(0), (std::vector<std::vector<uint8_t>>{{0x90, 2, 2}, {0xB0, 0x4A, 0}}));
}

// Track loads around the stop: loads the shut-down handler asks for while the GUI thread waits
// in the stop, and one the stop cut off. None of them holds the GUI thread when it runs what was
// posted to it afterwards, and none reaches the deck after the map stopped.
struct TrackLoadCase
{
    const char* name;
    const char* body;
    bool loadsInACallback; // the callback sends 90 02 just before its load
};

constexpr TrackLoadCase kTrackLoadCases[] = {
    {"two loads in the shut-down handler", R"(
function OnAppShutDown(id)
  InputLib.SetProperty(1, 66000, 0, 0, {Id = 5})
  InputLib.SetProperty(1, 66000, 0, 0, {Id = 5})
end)",
     false},
    {"a load cut off by the stop and one in the shut-down handler", R"(
function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 2, 2)
  InputLib.SetProperty(1, 66000, 0, 0, {Id = 5})
end
function OnAppShutDown(id) InputLib.SetProperty(1, 66000, 0, 0, {Id = 5}) end)",
     true},
};

// The library's selected list of the loads: the track with key 5.
class TrackFive final : public Zelvora::PluginTestKit::ZvEmptyTrackFields<ZvReadableTrack>
{
public:
    ZvObjectPtr<ZvString> path() override { return ZvString::stringWithUTF8String("/m/5.mp3"); }
    ZvObjectPtr<ZvReadableCueList> readableCues() override { return {}; }
};

class TrackFiveList final : public ZvReadablePlaylist
{
public:
    ZvObjectPtr<ZvReadableTrack> readableTrackWithKey(int32_t key) override
    {
        return key == 5 ? ZvObjectPtr<ZvReadableTrack>(track_.get()) : nullptr;
    }

private:
    ZvObjectPtr<TrackFive> track_ = ZvObjectPtr<TrackFive>::adopt(new TrackFive);
};

class UserInputTrackLoadTest : public UserInputHostileMapTest, public ::testing::WithParamInterface<TrackLoadCase>
{
};

TEST_P(UserInputTrackLoadTest, LoadsAroundTheStopNeverHoldTheGuiThread)
{
    const auto list = ZvObjectPtr<TrackFiveList>::adopt(new TrackFiveList);
    host.controller(3).setPropertyValue(LibraryProperty_SelectedPlaylist, 0, 0, list.get());
    startPad(GetParam().body);
    if (GetParam().loadsInACallback) {
        ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
        ASSERT_TRUE(outputReached(0x90, 2)) << "the callback runs";
    }
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    boundedSecondsOf("the GUI thread's posted calls", [&] { gui.drain(); });
    EXPECT_TRUE(host.controller(1).propertySets().empty()) << "a load reached the deck after the stop";
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputTrackLoadTest, ::testing::ValuesIn(kTrackLoadCases),
                         [](const ::testing::TestParamInfo<TrackLoadCase>& info) { return testNameOf(info.param.name); });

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
                        // The map's own memory (the error's text among it) comes from Lua's
                        // allocator, not from new.
                        TestSupport::RenderAllocationScope counted;
                        status = lua_pcall(state, arguments, 0, 0);
                        allocations = counted.newAllocations();
                    }
                    error = status != 0 ? lua_tostring(state, -1) : "";
                }
                lua_settop(state, top);
            }));
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(allocations, 0);
        }
        TestWatchdog watchdog("the driver's stop", kHangBound);
        driver->stop(&host);
    }
}

// ---- Library calls that do not come back to the abort, and waits that stay bounded

TEST_F(UserInputHostileMapTest, StartGivesUpAMapStuckInALibraryCallAtLoad)
{
    addPadMap("Test Pad", std::string("while true do ") + kEndlessCall + " end");
    bool started = true;
    const double taken = boundedSecondsOf("the driver's start", [&] { started = start(); });
    EXPECT_FALSE(started);
    EXPECT_LT(taken, kLoadTimeLimit + kStartWaitMargin + kSlack);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "The map did not load in time");
    EXPECT_FALSE(midi->isInputOpen(0));
    // The program goes on: a sound map of the pad starts.
    MapHeader header;
    header.name = "Test Pad";
    writeMap("Test Pad.lua", mapText(header, recordingBody()));
    host.releaseClaims();
    ASSERT_TRUE(start());
    EXPECT_EQ(calls(0, 1), "start 0");
}

class UserInputStuckCallbackTest : public UserInputHostileMapTest, public ::testing::WithParamInterface<LoopCase>
{
};

// Sent once the callback is inside its call, the stop comes back within the grace and gives the
// map up: its thread still runs the call, the controller is closed.
TEST_P(UserInputStuckCallbackTest, StopGivesTheMapUpAndTheControllerRunsAgain)
{
    startPad(GetParam().body);
    const ZvObjectPtr<ZvInputHardwareUser> stuck = driver->instanceAtIndex(0);
    const clockid_t mapThread = threadCpuClock(*stuck);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0x90, 1)) << "the callback runs";
    ASSERT_TRUE(theStuckCallRuns(mapThread));
    const double taken = boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_LT(taken, kAbortGrace + kSlack);
    EXPECT_TRUE(stuck->isGivenUp());
    EXPECT_FALSE(stuck->hasThreadEnded());
    EXPECT_FALSE(midi->isInputOpen(0));
    EXPECT_FALSE(driver->isRunning());
    // The same map runs its controller again, and stops as usual.
    host.releaseClaims();
    ASSERT_TRUE(start());
    EXPECT_EQ(calls(0, 1), "start 0");
    const ZvObjectPtr<ZvInputHardwareUser> again = driver->instanceAtIndex(0);
    boundedSecondsOf("the second stop", [&] { driver->stop(&host); });
    EXPECT_FALSE(again->isGivenUp());
    EXPECT_TRUE(again->hasThreadEnded());
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputStuckCallbackTest, ::testing::ValuesIn(kStuckCases),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return testNameOf(info.param.name); });

// Given up: its thread still runs the call, the controller is closed.
TEST_F(UserInputHostileMapTest, AShutDownHandlerStuckInALibraryCallIsGivenUpAfterItsTime)
{
    startPad(std::string(R"(function OnAppShutDown(id)
  InputLib.ScheduleParameter(1, 64000, 0, 0, 0.5, 0)
  while true do )") + kEndlessCall + " end\nend");
    host.controller(1).clearRecords();
    const ZvObjectPtr<ZvInputHardwareUser> stuck = driver->instanceAtIndex(0);
    const double taken = boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_LT(taken, kShutDownTimeLimit + kAbortGrace + kSlack);
    EXPECT_TRUE(stuck->isGivenUp());
    EXPECT_FALSE(stuck->hasThreadEnded());
    EXPECT_FALSE(midi->isInputOpen(0));
    EXPECT_FALSE(driver->isRunning());
    ASSERT_FALSE(host.controller(1).writes().empty()) << "the handler ran";
    EXPECT_EQ(host.controller(1).writes().back().value, 0.5f);
}

// A call into the host has its own bound (a library command waits for the GUI thread, which the
// stop holds): the stop waits for it rather than leave the thread inside the host.
TEST_F(UserInputHostileMapTest, AShutDownHandlerInsideASlowHostCallIsWaitedForNotGivenUp)
{
    startPad(R"(function OnAppShutDown(id)
  InputLib.GetProperty(3, 67023, 0, 0)
end)");
    host.controller(3).slowPropertyReads(std::chrono::seconds(5));
    const ZvObjectPtr<ZvInputHardwareUser> instance = driver->instanceAtIndex(0);
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    host.controller(3).slowPropertyReads(std::chrono::microseconds(0));
    EXPECT_FALSE(instance->isGivenUp());
    EXPECT_TRUE(instance->hasThreadEnded());
}

TEST_F(UserInputHostileMapTest, AHidMapStuckInALibraryCallHasItsDeviceClosed)
{
    const std::string node = startHidPad(std::string(R"(function OnAppShutDown(id)
  InputLib.ScheduleParameter(1, 64000, 0, 0, 0.5, 0)
  while true do )") + kEndlessCall + " end\nend");
    const ZvObjectPtr<ZvInputHardwareUser> stuck = driver->instanceAtIndex(0);
    host.controller(1).clearRecords();
    ASSERT_GT(hid.openConnections(node), 0u);
    const double taken = boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_LT(taken, kShutDownTimeLimit + kAbortGrace + kSlack);
    EXPECT_TRUE(stuck->isGivenUp());
    EXPECT_FALSE(host.controller(1).writes().empty()) << "the handler ran";
    EXPECT_EQ(hid.openConnections(node), 0u);
}

// The driver asks every instance to stop before it waits for any: two maps stuck in their shut-down
// handlers run them side by side, so the stop takes one bound, not two.
TEST_F(UserInputHostileMapTest, StuckMapsAreStoppedSideBySide)
{
    for (const auto& [pad, deck] : {std::pair{"Pad A", 1}, std::pair{"Pad B", 2}})
        addPadMap(pad, "function OnAppShutDown(id) InputLib.ScheduleParameter(" + std::to_string(deck) +
                           ", 64000, 0, 0, 0.5, 0) while true do " + kEndlessCall + " end end");
    ASSERT_TRUE(start());
    ASSERT_EQ(driver->instanceCount(), 2u);
    host.controller(1).clearRecords();
    host.controller(2).clearRecords();
    // When each handler's first step arrived, seen from another thread while the stop waits.
    std::atomic<bool> stopped{false};
    double arrived[2] = {0.0, 0.0};
    std::thread watcher([&] {
        const auto start = Clock::now();
        while (!stopped.load() && (arrived[0] == 0.0 || arrived[1] == 0.0)) {
            for (int deck = 1; deck <= 2; ++deck)
                if (arrived[deck - 1] == 0.0 && !host.controller(uint32_t(deck)).writes().empty())
                    arrived[deck - 1] = seconds(Clock::now() - start);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const double taken = boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    stopped = true;
    watcher.join();
    ASSERT_GT(arrived[0], 0.0);
    ASSERT_GT(arrived[1], 0.0);
    // One after the other, the second would start only once the first was given up (3 s on).
    EXPECT_LT(std::abs(arrived[0] - arrived[1]), kShutDownTimeLimit);
    EXPECT_LT(taken, kShutDownTimeLimit + kAbortGrace + kSlack);
}

// A stop is seen at the next call: a loop of short library calls ends after the one under way,
// well within the grace, and the map's shut-down handler runs as usual.
class UserInputLongCallTest : public UserInputHostileMapTest, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(UserInputLongCallTest, AStopLandsAfterTheCallUnderWay)
{
    startPad(std::string(GetParam().body) + "\nfunction OnAppShutDown() InputLib.ScheduleParameter(1, 64000, 0, 0, 0.25, 0) end");
    const ZvObjectPtr<ZvInputHardwareUser> running = driver->instanceAtIndex(0);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0x90, 1)) << "the callback runs";
    host.controller(1).clearRecords();
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_FALSE(running->isGivenUp()) << "the abort waited for more than the call under way";
    EXPECT_TRUE(running->hasThreadEnded());
    ASSERT_FALSE(host.controller(1).writes().empty()) << "the shut-down handler ran";
    EXPECT_EQ(host.controller(1).writes().back().value, 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputLongCallTest, ::testing::ValuesIn(kLongCallCases),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return testNameOf(info.param.name); });

// A call longer than the grace: the stop gives the map up, and its thread ends by itself once
// that call returns (freeing the map's state), not a loop of such calls later.
TEST_F(UserInputHostileMapTest, AGivenUpThreadEndsOnItsOwnAfterTheCallUnderWay)
{
    startPad(R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do pcall(string.rep, '', 2^31 - 1) end
end)");
    const ZvObjectPtr<ZvInputHardwareUser> stuck = driver->instanceAtIndex(0);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0x90, 1)) << "the callback runs";
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_TRUE(waitUntil([&] { return stuck->hasThreadEnded(); }, 60.0));
}

// ---- Collectors: Lua runs them with its hooks off

class UserInputCollectorTest : public UserInputHostileMapTest, public ::testing::WithParamInterface<CollectorCase>
{
};

TEST_P(UserInputCollectorTest, MapsGetNoNewproxyAndStopAsUsual)
{
    {
        TestWatchdog watchdog("the driver's start", kHangBound);
        startPad(GetParam().body);
    }
    const ZvObjectPtr<ZvInputHardwareUser> running = driver->instanceAtIndex(0);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    {
        TestWatchdog watchdog("the callback", kHangBound);
        ASSERT_TRUE(outputReached(0x90, 1)) << "the callback ran to its end";
    }
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_FALSE(running->isGivenUp());
    EXPECT_TRUE(running->hasThreadEnded());
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputCollectorTest, ::testing::ValuesIn(kCollectorCases),
                         [](const ::testing::TestParamInfo<CollectorCase>& info) {
                             return testNameOf(info.param.name);
                         });

// Closing the state is bounded too: a collector that never ends (made here through the C
// interface; maps cannot make one) has the instance given up.
TEST_F(UserInputHostileMapTest, AStateWhoseCloseDoesNotEndIsGivenUp)
{
    startPad();
    const ZvObjectPtr<ZvInputHardwareUser> instance = driver->instanceAtIndex(0);
    ASSERT_TRUE(instance->runOnInstanceThread([](lua_State* state) {
        lua_newuserdata(state, 1);
        lua_newtable(state);
        luaL_loadstring(state, "while true do end");
        lua_setfield(state, -2, "__gc");
        lua_setmetatable(state, -2);
        lua_setglobal(state, "kept");
    }));
    const double taken = boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_LT(taken, kAbortGrace + kSlack);
    EXPECT_TRUE(instance->isGivenUp());
    EXPECT_FALSE(instance->hasThreadEnded());
    EXPECT_FALSE(midi->isInputOpen(0));
}

// ---- Memory

class UserInputMemoryTest : public UserInputHostileMapTest, public ::testing::WithParamInterface<MemoryCase>
{
};

// Past its limit a map gets Lua's memory error, keeps running and has its memory again once it
// lets go of what it took.
TEST_P(UserInputMemoryTest, AMapPastItsLimitGetsLuasMemoryErrorAndGoesOn)
{
    startPad(std::string(R"(function OnShortMidiFromController()
  local ok, message = pcall(function() )") + GetParam().grab + R"( end)
  hoard = nil
  collectgarbage()
  grabError = tostring(message)
  local again = pcall(string.rep, 'x', 64 * 2^20)
  InputLib.SendMidi(0x90, 2, again and 1 or 0)
end)");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0x90, 2, 1, kMemoryFillBound)) << "the callback ran to its end";
    EXPECT_EQ(evaluate(0, "grabError"), "not enough memory");
    EXPECT_EQ(midi->written(0).back(), (std::vector<uint8_t>{0x90, 2, 1})) << "64 MiB once the hoard went";
    EXPECT_EQ(evaluate(0, "1 + 1"), "2");
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputMemoryTest, ::testing::ValuesIn(kMemoryCases),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return testNameOf(info.param.name); });

// The map asks at load for more than a map may hold in one request: it gets the memory error in
// a fraction of a second, far inside the load's time limit however busy the machine is (filling
// the memory piece by piece costs seconds of page faults; the callbacks above do that).
TEST_F(UserInputHostileMapTest, AMapThatTakesTooMuchMemoryAtLoadFailsToLoad)
{
    addPadMap("Test Pad", overTheLimitInOneRequest());
    bool started = true;
    boundedSecondsOf("the driver's start", [&] { started = start(); });
    EXPECT_FALSE(started);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].caption, "Error!");
    EXPECT_EQ(boxes()[0].text, "Load plugin: Test Pad failed.\nError:not enough memory");
}

} // namespace
