// The user-mapping plug-in's built module, loaded from its file as the program loads it, running
// maps of the test's MIDI pad against a host whose objects this program made. Maps that loop in
// their callbacks, at load or in a protected call, that are stuck in library calls, keep
// collectors or take too much memory, and a callback missing under strict globals, are stopped,
// given up or caught by the module's own limits while this process runs on; a map's thread that
// outlives the module's unloading ends on its own; a stopping map's shut-down handler and its
// safe-mode queue reach the pad; a map stuck in the handler of a change it made itself holds no
// deck, and one that echoes its own changes hears its next note; map code that never ends
// ahead of the wizard's test run holds the wizard no longer than the run's one limit. The
// library's tracks and its selected playlist are read through their read interfaces.
#include "contract/ZvLibraryIds.h"
#include "contract/ZvPlayerIds.h"
#include "contract/ZvReadableTrack.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvSourceLibrary.h"
#include "library/ZvTrack.h"
#include "platform/PlatformFolders.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "tests/plugins/kit/ZvHostileMaps.h"
#include "tests/plugins/kit/ZvProcessThreads.h"
#include "tests/plugins/kit/ZvThreadCpuTime.h"
#include "tests/plugins/kit/ZvUserMapText.h"
#include "tests/plugins/modules/ModuleDriverFixture.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::PluginTestKit;
using namespace ModulesTest;
namespace fs = std::filesystem;

namespace {

// A stop aborts a running callback at once, a load is aborted after ten seconds: the bounds
// leave room for a loaded machine.
constexpr double kStopBound = 10.0;
constexpr double kLoadBound = 30.0;
// A map stuck in a library call is given up a second after its abort (the stop, the 2 s of the
// shut-down handler, the start's 15 s wait); only a hang comes near the watchdog's bound.
constexpr double kGiveUpGrace = 1.0;
constexpr double kShutDownLimit = 2.0;
constexpr double kStartWait = 15.0;
constexpr double kSlack = 10.0;
constexpr double kHangBound = 90.0;
// The given-up thread's call (string.rep of 2^31 empty strings) takes a few CPU seconds; the
// wall-clock bound stays below the test's time-out.
constexpr double kCallCpuBound = 60.0;
constexpr double kEndBound = 240.0;

// Waits until one of `threads` has spent kStuckCallCpuSeconds from now: a map's thread seen to
// start a call that never comes back to the abort is then inside it.
bool theStuckCallRuns(const std::set<std::string>& threads)
{
    std::vector<clockid_t> clocks;
    for (const std::string& id : threads) clocks.push_back(cpuClockOfThread(id));
    return waitForCpuTime(clocks, kStuckCallCpuSeconds);
}

// What every test map's start handler sends when the map runs: B0 7F 01.
constexpr char kStartSignal[] = "function OnAppStart() InputLib.SendMidi(0xB0, 0x7F, 1) end\n";

double secondsOf(const std::function<void()>& work)
{
    const auto before = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
}

double boundedSecondsOf(const char* what, const std::function<void()>& work)
{
    TestWatchdog watchdog(what, kHangBound);
    return secondsOf(work);
}

// The text of a string either side made (ASCII in these tests).
std::string narrow(const ZvString* text)
{
    const std::u16string wide = text ? units(text) : u"<null>";
    return std::string(wide.begin(), wide.end());
}

class UserMapModuleTest : public ModuleTest
{
protected:
    void SetUp() override
    {
        std::error_code ignored;
        fs::remove_all(mapFolder(), ignored);
        midi->addSource("Test Pad");
        midi->addDestination("Test Pad");
    }

    void TearDown() override
    {
        ModuleTest::TearDown();
        if (boxSetter)
            boxSetter({});
    }

    static fs::path mapFolder()
    {
        return fs::path(Platform::localApplicationDataFolder()) / "Zelvora/Torvex/CtrlMapsV108";
    }

    static MapHeader padHeader()
    {
        MapHeader header;
        header.name = "Test Pad";
        return header;
    }

    static MapHeader hidPadHeader()
    {
        MapHeader header;
        header.type = "ControllerInputHid";
        header.name = "Hid Pad";
        header.vendorId = "1234";
        header.productId = "0001";
        return header;
    }

    // The HID pad of hidPadHeader() plugged in; answers its node.
    std::string addHidPad()
    {
        Platform::HidNodeInfo device;
        device.vendorId = 0x1234;
        device.productId = 0x0001;
        device.productName = "Hid Pad";
        device.reportDescriptor = hidDescriptor();
        return hid.addDevice(device);
    }

    // The map of the pad (or of the controller of `header`) with `body`.
    static void writeMap(const std::string& body, const MapHeader& header = padHeader())
    {
        fs::create_directories(mapFolder());
        std::ofstream(mapFolder() / "pad.lua", std::ios::binary) << mapText(header, body);
    }

    // The module with the test's MIDI and HID devices and its message boxes recorded, and a
    // driver.
    void loadModule()
    {
        ASSERT_NO_FATAL_FAILURE(load(USERINPUT_MODULE_PATH));
        ASSERT_NO_FATAL_FAILURE(shareMidi(midi));
        ASSERT_NO_FATAL_FAILURE(shareHid(&hid));
        using Setter = void (*)(ZvMessageBoxAsker);
        boxSetter = reinterpret_cast<Setter>(module->internalSymbol(
            "Zelvora::setMessageBoxAsker(std::function<bool (Zelvora::ZvMessageBoxRequest const&)>)"));
        ASSERT_NE(boxSetter, nullptr) << "the module's message boxes";
        boxSetter([this](const ZvMessageBoxRequest& request) {
            std::lock_guard lock(boxesMutex);
            boxes.push_back(narrow(request.text));
            return true;
        });
        ASSERT_NO_FATAL_FAILURE(makeDriver());
    }

    // The module loaded and started with the pad's map of `body`; the map has sent its start
    // signal.
    void startMap(const std::string& body)
    {
        writeMap(body);
        ASSERT_NO_FATAL_FAILURE(loadModule());
        ASSERT_TRUE(driver->start(&host));
        ASSERT_TRUE(sentAtLeast(0xB0, 0x7F, 1)) << "the map's start handler";
    }

    size_t sentCount(uint8_t status, uint8_t data1)
    {
        size_t count = 0;
        for (const std::vector<uint8_t>& message : midi->written(0))
            count += message.size() >= 2 && message[0] == status && message[1] == data1;
        return count;
    }

    // Waits (20 s at most, or `seconds`) until the pad got `count` messages starting with
    // status, data1.
    bool sentAtLeast(uint8_t status, uint8_t data1, size_t count, double seconds = 20.0)
    {
        return pumpUntil([&] { return sentCount(status, data1) >= count; }, seconds);
    }

    // What the map reported to the library's property 67023; waits for it.
    std::optional<std::string> report()
    {
        std::optional<std::string> found;
        pumpUntil([&] {
            for (const PropertySet& set : library().propertySets())
                if (set.id == 67023u && set.value && set.value->isKindOfClass(&ZvString::classRecord))
                    found = narrow(static_cast<const ZvString*>(set.value.get()));
            return found.has_value();
        });
        return found;
    }

    std::vector<std::string> shownBoxes()
    {
        std::lock_guard lock(boxesMutex);
        return boxes;
    }

    std::shared_ptr<Platform::FakeMidiBackend> midi = std::make_shared<Platform::FakeMidiBackend>();
    Platform::HidFakeBackend hid;
    void (*boxSetter)(ZvMessageBoxAsker) = nullptr;
    std::mutex boxesMutex;
    std::vector<std::string> boxes;
};

// ---- Maps that loop or break

class UserMapLoopingCallbackTest : public UserMapModuleTest, public testing::WithParamInterface<LoopCase>
{
};

TEST_P(UserMapLoopingCallbackTest, StopEndsACallbackThatCatchesItsAbortAndTheModuleStartsAgain)
{
    const std::string body = std::string(GetParam().body) + "\n" + kStartSignal +
                             "InputLib.Init({[zvx.OnShortMidiFromController] = \"OnShortMidiFromController\", "
                             "[zvx.OnUserEvent] = \"OnUserEvent\", [zvx.OnAppStart] = \"OnAppStart\"})";
    ASSERT_NO_FATAL_FAILURE(startMap(body));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(sentAtLeast(0x90, 1, 1)) << "the callback runs";
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), kStopBound);
    EXPECT_FALSE(driver->isRunning());
    // Nothing of the aborted map is left holding the module: the same map runs again.
    host.releaseClaims();
    ASSERT_TRUE(driver->start(&host));
    ASSERT_TRUE(sentAtLeast(0xB0, 0x7F, 2));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    EXPECT_TRUE(sentAtLeast(0x90, 1, 2));
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), kStopBound);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserMapLoopingCallbackTest, testing::ValuesIn(kLoopCases),
                         [](const testing::TestParamInfo<LoopCase>& info) { return testNameOf(info.param.name); });

TEST_F(UserMapModuleTest, AMapThatCatchesItsLoadAbortFailsWithinTheLoadLimit)
{
    writeMap("while true do pcall(function() while true do end end) end");
    ASSERT_NO_FATAL_FAILURE(loadModule());
    bool started = true;
    EXPECT_LT(secondsOf([&] { started = driver->start(&host); }), kLoadBound);
    EXPECT_FALSE(started);
    ASSERT_TRUE(pumpUntil([&] { return !shownBoxes().empty(); }));
    ASSERT_EQ(shownBoxes().size(), 1u);
    EXPECT_NE(shownBoxes()[0].find("longer than 10 s"), std::string::npos) << shownBoxes()[0];
    // The module goes on: a sound map starts.
    writeMap(std::string(kStartSignal) + "InputLib.Init({[zvx.OnAppStart] = \"OnAppStart\"})");
    ASSERT_TRUE(driver->start(&host));
    EXPECT_TRUE(sentAtLeast(0xB0, 0x7F, 1));
}

// The common "strict" guard makes the callback's lookup raise. Would the error escape, Lua's panic
// would end this process.
TEST_F(UserMapModuleTest, AStrictGlobalsErrorInACallbackIsCaughtAndTheMapRunsOn)
{
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function Echo() InputLib.SendMidi(0x90, 2, 2) end
InputLib.Init({[zvx.OnShortMidiFromController] = "NeverDefined", [zvx.OnSysexMidiFromController] = "Echo",
  [zvx.OnAppStart] = "OnAppStart"})
setmetatable(_G, {__index = function(_, name) error("undefined global " .. tostring(name), 2) end}))"));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    // Delivered in order: the answer to the SysEx comes after the short message's callback.
    ASSERT_TRUE(midi->deliverLong(0, {0xF0, 0x47, 0x01, 0x02, 0xF7}));
    EXPECT_TRUE(sentAtLeast(0x90, 2, 1)) << "the map's next callback";
    EXPECT_TRUE(driver->isRunning());
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), kStopBound);
}

TEST_F(UserMapModuleTest, AShutDownHandlerThatNeverEndsIsAbortedAfterItsTime)
{
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnAppShutDown(id)
  InputLib.ScheduleParameter(1, 64000, 0, 0, 0.5, 0)
  while true do pcall(function() while true do end end) end
end
InputLib.Init({[zvx.OnAppStart] = "OnAppStart", [zvx.OnAppShutDown] = "OnAppShutDown"}))"));
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), kStopBound);
    // It did run (and was not cut off by the stop itself).
    const std::vector<ParameterWrite> writes = deck(1).writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().id, 64000u);
    EXPECT_EQ(writes.back().value, 0.5f);
}

// The handler switches the pad's LEDs off as the map stops: every message reaches the pad, in
// order, after what the map sent while it ran.
TEST_F(UserMapModuleTest, TheShutDownHandlerReachesTheController)
{
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnAppShutDown(id)
  for led = 1, 10 do InputLib.SendMidi(0x90, led, 0) end
end
InputLib.Init({[zvx.OnAppStart] = "OnAppStart", [zvx.OnAppShutDown] = "OnAppShutDown"}))"));
    {
        TestWatchdog watchdog("the driver's stop", kHangBound);
        driver->stop(&host);
    }
    std::vector<std::vector<uint8_t>> expected{{0xB0, 0x7F, 1}};
    for (uint8_t led = 1; led <= 10; ++led) expected.push_back({0x90, led, 0});
    EXPECT_EQ(midi->written(0), expected);
}

// A map in MIDI safe mode that filled its queue just before the stop: the queue still goes out to
// its last message, at its pace, after the shut-down handler.
TEST_F(UserMapModuleTest, AtTheStopTheSafeModeQueueIsSentToItsEnd)
{
    constexpr int kQueued = 4999;
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnShortMidiFromController()
  InputLib.SetMidiSafeMode(true)
  for i = 0, )" + std::to_string(kQueued - 1) + R"( do InputLib.SendMidi(0xB1, math.floor(i / 128) % 128, i % 128) end
  InputLib.SetProperty(3, 67023, 0, 0, "queued")
end
function OnAppShutDown() end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController", [zvx.OnAppStart] = "OnAppStart",
  [zvx.OnAppShutDown] = "OnAppShutDown"}))"));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_EQ(report(), "queued");
    {
        TestWatchdog watchdog("the driver's stop", kHangBound);
        driver->stop(&host);
    }
    std::vector<std::vector<uint8_t>> queued;
    for (const std::vector<uint8_t>& message : midi->written(0))
        if (message.size() == 3 && message[0] == 0xB1) queued.push_back(message);
    ASSERT_EQ(queued.size(), size_t(kQueued));
    for (int i = 0; i < kQueued; ++i)
        ASSERT_EQ(queued[size_t(i)], (std::vector<uint8_t>{0xB1, uint8_t(i / 128 % 128), uint8_t(i % 128)})) << i;
}

// Every InputLib function called with each bad argument list by the start handler of a MIDI
// and of a HID controller's map: argument errors, and the handler goes on to report them.
TEST_F(UserMapModuleTest, BadArgumentsToEveryInputLibFunctionRaiseArgumentErrors)
{
    const MapHeader hidPad = hidPadHeader();
    addHidPad();
    const struct
    {
        const char* name;
        MapHeader header;
        std::vector<const char*> expected;
    } cases[] = {
        {"MIDI", padHeader(), {std::begin(kMidiArgumentErrors), std::end(kMidiArgumentErrors)}},
        {"HID", hidPad, {kHidArgumentError}},
    };
    ASSERT_NO_FATAL_FAILURE(loadModule());
    for (const auto& entry : cases) {
        fs::remove_all(mapFolder());
        writeMap(std::string("local function tryAll()\n") + kBadArguments + R"(
end
function OnAppStart()
  tryAll()
  InputLib.SetProperty(3, 67023, 0, 0, table.concat(errors, "\n"))
end
InputLib.Init({[zvx.OnAppStart] = "OnAppStart"}))",
                 entry.header);
        host.releaseClaims();
        library().clearRecords();
        ASSERT_TRUE(driver->start(&host)) << entry.name;
        const std::optional<std::string> errors = report();
        ASSERT_TRUE(errors) << entry.name;
        for (const char* expected : entry.expected)
            EXPECT_NE(errors->find(expected), std::string::npos) << entry.name << ": " << expected << "\n" << *errors;
        EXPECT_LT(secondsOf([&] { driver->stop(&host); }), kStopBound) << entry.name;
    }
}

// ---- Lists the input thread walks while the map's thread replaces them

// The HID pad's map registers its button and its direct connection again and again in the
// handler of every Y report (on the map's thread) while the next reports arrive (on the device's
// read thread), whose X byte toggles the button: each report walks both lists while the map
// stores new ones. Afterwards the button and its connection work as registered.
TEST_F(UserMapModuleTest, RegisteringWhileReportsArriveLeavesTheWalkedListsWhole)
{
    constexpr int kReports = 400;
    constexpr int kRegistrationsPerReport = 50;
    const MapHeader hidPad = hidPadHeader();
    const std::string node = addHidPad();
    // Report: buttons, X0, X1, Y0, Y1, Y2; cookie 3 is X, 2 is Y. Bit 1 of X0 is a button
    // driving parameter 64060 of deck 1.
    writeMap(R"(local function register()
  InputLib.RegisterHidButton()
  InputLib.RegisterHidButton(0, 3, 0, 1)
  InputLib.DirectConnect()
  InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 64060, 0, 0)
end
local heard = 0
function OnHidDataFromController(id, cookie, count, y0)
  if cookie ~= 2 then return end
  heard = heard + 1
  if y0 == 255 then
    InputLib.SetProperty(3, 67023, 0, 0, "heard " .. heard)
    return
  end
  for i = 1, )" + std::to_string(kRegistrationsPerReport) + R"( do register() end
end
function OnAppStart()
  register()
  InputLib.SetProperty(3, 67023, 0, 0, "started")
end
InputLib.Init({[zvx.OnHidDataFromController] = "OnHidDataFromController", [zvx.OnAppStart] = "OnAppStart"}))",
             hidPad);
    ASSERT_NO_FATAL_FAILURE(loadModule());
    ASSERT_TRUE(driver->start(&host));
    ASSERT_EQ(report(), "started");
    ASSERT_TRUE(pumpUntil([&] { return hid.openConnections(node) > 0; })) << "the map reads the pad";
    library().clearRecords();

    for (int i = 0; i < kReports; ++i)
        hid.queueReport(node, {0, uint8_t(i % 2), 0, uint8_t(i % 200), 0, 0});
    hid.queueReport(node, {0, 1, 0, 255, 0, 0});
    // Every Y report reached the map, none lost to the walks.
    ASSERT_EQ(report(), "heard " + std::to_string(kReports + 1));

    // The lists stand still now: a release and a press of the button reach the deck.
    deck(1).clearRecords();
    hid.queueReport(node, {0, 0, 0, 255, 0, 0});
    hid.queueReport(node, {0, 1, 0, 255, 0, 0});
    ASSERT_TRUE(pumpUntil([&] { return deck(1).writes().size() >= 2; }));
    const std::vector<ParameterWrite> writes = deck(1).writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].id, 64060u);
    EXPECT_EQ(writes[0].value, 0.0f);
    EXPECT_EQ(writes[1].id, 64060u);
    EXPECT_EQ(writes[1].value, 1.0f);
    EXPECT_LT(secondsOf([&] { driver->stop(&host); }), kStopBound);
}

// ---- Library calls that do not come back to the abort, collectors, memory

class UserMapStuckCallbackTest : public UserMapModuleTest, public testing::WithParamInterface<LoopCase>
{
};

// The stop comes back within the grace and gives the map up: its thread still runs the call, the
// controller is closed, and the module starts the map again.
TEST_P(UserMapStuckCallbackTest, StopGivesTheMapUpAndTheModuleStartsAgain)
{
    writeMap(std::string(GetParam().body) + "\n" + kStartSignal +
             "InputLib.Init({[zvx.OnShortMidiFromController] = \"OnShortMidiFromController\", "
             "[zvx.OnAppStart] = \"OnAppStart\"})");
    ASSERT_NO_FATAL_FAILURE(loadModule());
    const std::set<std::string> before = threadIds();
    ASSERT_TRUE(driver->start(&host));
    ASSERT_TRUE(sentAtLeast(0xB0, 0x7F, 1)) << "the map's start handler";
    const std::set<std::string> mapThreads = threadsSince(before);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(sentAtLeast(0x90, 1, 1)) << "the callback runs";
    ASSERT_TRUE(theStuckCallRuns(mapThreads));
    EXPECT_LT(boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); }), kGiveUpGrace + kSlack);
    const std::set<std::string> after = threadIds();
    EXPECT_TRUE(std::any_of(mapThreads.begin(), mapThreads.end(), [&](const std::string& id) { return after.contains(id); }))
        << "the stuck thread was left to run";
    EXPECT_FALSE(driver->isRunning());
    EXPECT_FALSE(midi->isInputOpen(0));
    host.releaseClaims();
    ASSERT_TRUE(driver->start(&host));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0)) << "the input is open again";
    EXPECT_LT(boundedSecondsOf("the second stop", [&] { driver->stop(&host); }), kGiveUpGrace + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserMapStuckCallbackTest, testing::ValuesIn(kStuckCases),
                         [](const testing::TestParamInfo<LoopCase>& info) { return testNameOf(info.param.name); });

TEST_F(UserMapModuleTest, StartGivesUpAMapStuckInALibraryCallAtLoad)
{
    writeMap(std::string("while true do ") + kEndlessCall + " end");
    ASSERT_NO_FATAL_FAILURE(loadModule());
    bool started = true;
    EXPECT_LT(boundedSecondsOf("the driver's start", [&] { started = driver->start(&host); }),
              kStartWait + kGiveUpGrace + kSlack);
    EXPECT_FALSE(started);
    ASSERT_TRUE(pumpUntil([&] { return !shownBoxes().empty(); }));
    EXPECT_EQ(shownBoxes()[0], "The map did not load in time");
    writeMap(std::string(kStartSignal) + "InputLib.Init({[zvx.OnAppStart] = \"OnAppStart\"})");
    ASSERT_TRUE(driver->start(&host));
    EXPECT_TRUE(sentAtLeast(0xB0, 0x7F, 1));
}

TEST_F(UserMapModuleTest, AShutDownHandlerStuckInALibraryCallIsGivenUpAfterItsTime)
{
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnAppShutDown(id)
  InputLib.ScheduleParameter(1, 64000, 0, 0, 0.5, 0)
  while true do )" + kEndlessCall + R"( end
end
InputLib.Init({[zvx.OnAppStart] = "OnAppStart", [zvx.OnAppShutDown] = "OnAppShutDown"}))"));
    EXPECT_LT(boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); }),
              kShutDownLimit + kGiveUpGrace + kSlack);
    EXPECT_FALSE(midi->isInputOpen(0));
    const std::vector<ParameterWrite> writes = deck(1).writes();
    ASSERT_FALSE(writes.empty()) << "the handler ran";
    EXPECT_EQ(writes.back().value, 0.5f);
}

class UserMapCollectorTest : public UserMapModuleTest, public testing::WithParamInterface<CollectorCase>
{
};

// The stop waits for the map's thread to end: nothing is given up.
TEST_P(UserMapCollectorTest, MapsGetNoNewproxyAndStopAsUsual)
{
    writeMap(std::string(GetParam().body) + "\n" + kStartSignal +
             "InputLib.Init({[zvx.OnShortMidiFromController] = \"OnShortMidiFromController\", "
             "[zvx.OnAppStart] = \"OnAppStart\"})");
    ASSERT_NO_FATAL_FAILURE(loadModule());
    const std::set<std::string> before = threadIds();
    {
        TestWatchdog watchdog("the driver's start", kHangBound);
        ASSERT_TRUE(driver->start(&host));
    }
    ASSERT_TRUE(sentAtLeast(0xB0, 0x7F, 1)) << "the map's start handler";
    const std::set<std::string> mapThreads = threadsSince(before);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    {
        TestWatchdog watchdog("the callback", kHangBound);
        ASSERT_TRUE(sentAtLeast(0x90, 1, 1)) << "the callback ran to its end";
    }
    EXPECT_LT(boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); }), kStopBound);
    const std::set<std::string> after = threadIds();
    for (const std::string& id : mapThreads)
        EXPECT_FALSE(after.contains(id)) << "thread " << id << " still runs";
}

INSTANTIATE_TEST_SUITE_P(Cases, UserMapCollectorTest, testing::ValuesIn(kCollectorCases),
                         [](const testing::TestParamInfo<CollectorCase>& info) { return testNameOf(info.param.name); });

TEST_F(UserMapModuleTest, AMapPastItsMemoryLimitGetsLuasMemoryErrorAndGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnShortMidiFromController()
  local ok, message = pcall(function() )" + kMemoryCases[0].grab + R"( end)
  hoard = nil
  collectgarbage()
  InputLib.SendMidi(0x90, 2, message == "not enough memory" and 1 or 0)
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController", [zvx.OnAppStart] = "OnAppStart"}))"));
    for (size_t round = 1; round <= 2; ++round) {
        ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
        ASSERT_TRUE(sentAtLeast(0x90, 2, round, kMemoryFillBound)) << round;
        EXPECT_EQ(midi->written(0).back(), (std::vector<uint8_t>{0x90, 2, 1})) << round;
    }
    EXPECT_LT(boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); }), kStopBound);
}

// The program's exit: the stop gives up a map whose library call outlasts the grace, the driver
// is released and the module unloaded; the map's thread then comes back from the call into the
// module's code and ends on its own, and this process runs on.
TEST_F(UserMapModuleTest, AGivenUpThreadEndsOnItsOwnAfterTheModuleIsUnloaded)
{
    ASSERT_NO_FATAL_FAILURE(loadModule());
    const std::set<std::string> before = threadIds();
    writeMap(std::string(kStartSignal) + R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do pcall(string.rep, '', 2^31 - 1) end
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController", [zvx.OnAppStart] = "OnAppStart"}))");
    ASSERT_TRUE(driver->start(&host));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(sentAtLeast(0x90, 1, 1)) << "the callback runs";
    const std::set<std::string> mapThreads = threadsSince(before);
    ASSERT_FALSE(mapThreads.empty());
    ASSERT_TRUE(theStuckCallRuns(mapThreads));
    std::vector<std::pair<clockid_t, double>> spentAtTheStop;
    for (const std::string& id : mapThreads)
        spentAtTheStop.emplace_back(cpuClockOfThread(id), cpuSecondsOf(cpuClockOfThread(id)));

    EXPECT_LT(boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); }), kGiveUpGrace + kSlack);
    QCoreApplication::processEvents();
    EXPECT_EQ(driver->release(), 0u);
    driver = nullptr;
    midiSetter(nullptr);
    midiSetter = nullptr;
    boxSetter({});
    boxSetter = nullptr;
    module.reset();
    // The call takes a few seconds of the thread's CPU time, however long a busy machine makes
    // that on the wall: a thread that spends far more than that does not end on its own.
    const auto ended = [&] {
        const std::set<std::string> now = threadIds();
        return std::none_of(mapThreads.begin(), mapThreads.end(), [&](const std::string& id) { return now.contains(id); });
    };
    const auto spentTheCallsBound = [&] {
        return std::any_of(spentAtTheStop.begin(), spentAtTheStop.end(), [](const auto& clock) {
            return cpuSecondsOf(clock.first) - clock.second >= kCallCpuBound;
        });
    };
    pumpUntil([&] { return ended() || spentTheCallsBound(); }, kEndBound);
    EXPECT_TRUE(ended()) << "the map's thread ended before spending " << kCallCpuBound << " s more CPU time";
}

// ---- Changes a map makes itself

// A listener of the program's own.
class ProgramListener final : public AudioUnit::ZvAudioUnitPropertyListener
{
public:
    void propertyChanged(AudioUnit::ZvAudioUnit*, uint32_t, uint32_t, uint32_t) override {}
};

// The map's SetProperty makes the deck tell its listeners on the map's thread, as the program's
// decks do. A map stuck in the handler of that change holds no deck: the program's own listener
// comes off it, and the stop gives that map up while the other map that heard the change ends
// as usual.
TEST_F(UserMapModuleTest, AMapStuckInTheHandlerOfItsOwnChangeHoldsNoDeck)
{
    deck(1).notifyPropertySets(true);
    midi->addSource("Pad B");
    midi->addDestination("Pad B");
    const std::string listen = "InputLib.AddListenEvent(3, 1, 66001, 0, 0)\n";
    writeMap(std::string(kStartSignal) + listen + R"(function OnShortMidiFromController()
  InputLib.SetProperty(1, 66001, 0, 0, 1)
end
function OnPropertyChange()
  InputLib.SendMidi(0x90, 2, 1)
  )" + kEndlessCall + R"(
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController",
  [zvx.OnPropertyChange] = "OnPropertyChange", [zvx.OnAppStart] = "OnAppStart"}))");
    MapHeader padB = padHeader();
    padB.name = "Pad B";
    std::ofstream(mapFolder() / "padb.lua", std::ios::binary)
        << mapText(padB, listen + R"(function OnPropertyChange() InputLib.SendMidi(0xB0, 0x7E, 1) end
InputLib.Init({[zvx.OnPropertyChange] = "OnPropertyChange"}))");
    ASSERT_NO_FATAL_FAILURE(loadModule());
    ASSERT_TRUE(driver->start(&host));
    ASSERT_TRUE(sentAtLeast(0xB0, 0x7F, 1)) << "the stuck map's start handler";
    ProgramListener program;
    deck(1).addPropertyListener(66016, &program);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(sentAtLeast(0x90, 2, 1)) << "the change handler runs";
    EXPECT_TRUE(pumpUntil([&] { return midi->written(1) == std::vector<std::vector<uint8_t>>{{0xB0, 0x7E, 1}}; }))
        << "the other map heard the change";
    boundedSecondsOf("the removal of the program's listener", [&] { deck(1).removePropertyListener(66016, &program); });
    EXPECT_LT(boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); }), kGiveUpGrace + kSlack);
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(deck(1).listenerCount(), 0) << "both maps' listeners are off the deck";
}

// The map's change handler sets both properties it listens to, as a map that re-asserts values
// does (the deck tells every set): the echo ends after its rounds, and the next note reaches the
// map, which tells the pad how often its handler ran (B0 10 and B0 11, high and low seven bits).
TEST_F(UserMapModuleTest, AMapThatEchoesItsOwnChangesHearsItsNextNote)
{
    deck(1).notifyPropertySets(true);
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(
InputLib.AddListenEvent(3, 1, 66001, 0, 0)
InputLib.AddListenEvent(3, 1, 66003, 0, 0)
echoes = 0
function OnShortMidiFromController(id, ts, status, d1)
  if d1 == 61 then
    InputLib.SendMidi(0xB0, 0x10, math.floor(echoes / 128))
    InputLib.SendMidi(0xB0, 0x11, echoes % 128)
  end
  InputLib.SetProperty(1, 66001, 0, 0, 1)
end
function OnPropertyChange()
  echoes = echoes + 1
  InputLib.SetProperty(1, 66001, 0, 0, 1)
  InputLib.SetProperty(1, 66003, 0, 0, 1)
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController",
  [zvx.OnPropertyChange] = "OnPropertyChange", [zvx.OnAppStart] = "OnAppStart"}))"));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3D90, 0));
    ASSERT_TRUE(sentAtLeast(0xB0, 0x11, 1)) << "the second note reached the map";
    int32_t echoes = 0;
    for (const std::vector<uint8_t>& message : midi->written(0))
        if (message.size() == 3 && message[0] == 0xB0 && (message[1] == 0x10 || message[1] == 0x11))
            echoes += message[1] == 0x10 ? message[2] * 128 : message[2];
    EXPECT_GE(echoes, 1) << "the first note's change reached the handler";
    EXPECT_LE(echoes, 2 * (UserInput::kOwnChangeRounds + 1)) << "one handled change sets two";
    EXPECT_LT(boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); }), kStopBound);
}

// ---- The wizard's test runs

// The wizard open on the running map, its test runs started as it starts them: through the
// module's own instance and wait.
class UserMapTestRunTest : public UserMapModuleTest
{
protected:
    void TearDown() override
    {
        if (driver)
            userDriver().setWizardOpen(false);
        UserMapModuleTest::TearDown();
    }

    UserInput::ZvInputDriverUser& userDriver() { return *static_cast<UserInput::ZvInputDriverUser*>(driver); }

    // Runs the map folder's `file` in the first instance as the wizard's test run and waits for
    // it; true when it ran. `waited`: how long the module's wait took (the look-ups of the module's
    // functions ahead of it, slow on a loaded machine, left out).
    bool runTestScript(const std::string& file, double* waited = nullptr)
    {
        // Looked up once: each look-up reads the module's file and its every symbol.
        if (!instanceAt || !runAndWait || !moduleText) {
            instanceAt = reinterpret_cast<InstanceAt>(
                module->internalSymbol("Zelvora::UserInput::ZvInputDriverUser::instanceAtIndex(unsigned int) const"));
            runAndWait = reinterpret_cast<RunAndWait>(module->internalSymbol(
                "Zelvora::UserInput::ZvInputHardwareUser::runScriptFileAndWait(Zelvora::ZvString const*, bool)"));
            moduleText = reinterpret_cast<TextMaker>(
                module->internalSymbol("Zelvora::ZvString::stringWithUTF8String(char const*)"));
        }
        EXPECT_TRUE(instanceAt && runAndWait && moduleText) << "the module's instance, wait and strings";
        if (!instanceAt || !runAndWait || !moduleText)
            return false;
        const ZvObjectPtr<UserInput::ZvInputHardwareUser> instance = instanceAt(&userDriver(), 0);
        EXPECT_TRUE(instance) << "a running instance";
        if (!instance)
            return false;
        const ZvObjectPtr<ZvString> path = moduleText((mapFolder() / file).string().c_str());
        bool ran = false;
        const double seconds = secondsOf([&] { ran = runAndWait(instance.get(), path.get(), true); });
        if (waited)
            *waited = seconds;
        return ran;
    }

private:
    using InstanceAt = ZvObjectPtr<UserInput::ZvInputHardwareUser> (*)(const UserInput::ZvInputDriverUser*, uint32_t);
    using RunAndWait = bool (*)(UserInput::ZvInputHardwareUser*, const ZvString*, bool);
    using TextMaker = ZvObjectPtr<ZvString> (*)(const char*);
    InstanceAt instanceAt = nullptr;
    RunAndWait runAndWait = nullptr;
    TextMaker moduleText = nullptr;
};

// What never ends ahead of a wizard's test run, and the test script that follows.
struct SpinAheadCase
{
    const char* name;
    // A change handler behind a note's callback held in a library read, or the callback itself.
    bool changeHandler;
    bool scriptEnds;
    friend void PrintTo(const SpinAheadCase& c, std::ostream* os) { *os << c.name; }
};

class UserMapSpinAheadOfATestRunTest : public UserMapTestRunTest, public testing::WithParamInterface<SpinAheadCase>
{
};

// Map code that never ends ahead of the wizard's test run: a note's callback, or the handler of a
// change of the deck's position that came behind a callback held in a library read until the
// wizard's wait refuses it (the handler still runs ahead of the test script, as the changes
// came). Everything of the run shares the one limit counted from the wait's start: the code ahead
// is aborted once, the test script comes after the limit and is aborted before it sends anything,
// whether or not it would end, and the wait ends within that one limit (a second one for the
// script would take it to twice the limit). The next run has a limit of its own.
TEST_P(UserMapSpinAheadOfATestRunTest, EverythingOfTheRunSharesOneLimit)
{
    const SpinAheadCase& spin = GetParam();
    const std::string callback =
        spin.changeHandler ? "  InputLib.GetProperty(3, 67023, 0, 0)\n" : "  while true do end\n";
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(InputLib.AddListenEvent(0, 0, 64059, 0, 0)
function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
)" + callback + R"(  InputLib.SendMidi(0x90, 1, 2)
end
function OnParameterChange()
  InputLib.SendMidi(0x90, 2, 1)
  while true do end
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController",
  [zvx.OnParameterChange] = "OnParameterChange", [zvx.OnAppStart] = "OnAppStart"}))"));
    userDriver().setWizardOpen(true);
    // The library has the map's thread wait for this (GUI) thread, as the program's does.
    library().answerOnThread(Threads::ZvThread::currentThread(), [this] { return host.pluginWaits() > 0; });
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    // Without running this thread's posted calls, which would answer the read.
    ASSERT_TRUE(waitUntil([&] { return sentCount(0x90, 1) >= 1; })) << "the callback runs";
    if (spin.changeHandler)
        deck(0).raiseParameter(PlayerParameter_Position, 0, 0, 1.0f);
    std::ofstream(mapFolder() / "probe.$$$", std::ios::binary)
        << "InputLib.SendMidi(0x90, 3, 1)\n" << (spin.scriptEnds ? "" : "while true do end\n");

    bool ran = false;
    double taken = 0.0;
    boundedSecondsOf("the wizard's wait for the test run", [&] { ran = runTestScript("probe.$$$", &taken); });
    EXPECT_TRUE(ran);
    // One limit, with a whole limit's room for a loaded machine: a second limit for the test
    // script would end the wait after the first one's end and then its own whole length.
    EXPECT_LT(taken, 2 * UserInput::kLoadTimeLimit);
    std::vector<std::vector<uint8_t>> notes;
    for (const std::vector<uint8_t>& message : midi->written(0))
        if (!message.empty() && message[0] == 0x90)
            notes.push_back(message);
    const std::vector<std::vector<uint8_t>> aheadOnly =
        spin.changeHandler ? std::vector<std::vector<uint8_t>>{{0x90, 1, 1}, {0x90, 1, 2}, {0x90, 2, 1}}
                           : std::vector<std::vector<uint8_t>>{{0x90, 1, 1}};
    EXPECT_EQ(notes, aheadOnly) << "what ran ahead, once, in arrival order, and nothing of the test script";
    EXPECT_TRUE(driver->isRunning());
    // The wizard's user learns why the run did nothing.
    ASSERT_TRUE(pumpUntil([&] { return !shownBoxes().empty(); })) << "the test run's error box";
    EXPECT_EQ(shownBoxes().size(), 1u);
    EXPECT_NE(shownBoxes()[0].find("took longer than 10 s"), std::string::npos) << shownBoxes()[0];

    std::ofstream(mapFolder() / "again.$$$", std::ios::binary) << "InputLib.SendMidi(0x90, 4, 1)\n";
    boundedSecondsOf("the next test run", [&] { EXPECT_TRUE(runTestScript("again.$$$")); });
    EXPECT_EQ(sentCount(0x90, 4), 1u) << "the next run's script runs under a limit of its own";
}

INSTANTIATE_TEST_SUITE_P(Cases, UserMapSpinAheadOfATestRunTest,
                         testing::Values(SpinAheadCase{"ChangeHandler_ScriptEnds", true, true},
                                         SpinAheadCase{"ChangeHandler_ScriptSpins", true, false},
                                         SpinAheadCase{"Callback_ScriptEnds", false, true},
                                         SpinAheadCase{"Callback_ScriptSpins", false, false}),
                         [](const testing::TestParamInfo<SpinAheadCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The library's objects

// A library file of the program's with one track and its two cues, and the program's track and
// playlist over it.
class UserMapLibraryTest : public UserMapModuleTest
{
protected:
    void SetUp() override
    {
        UserMapModuleTest::SetUp();
        const std::string path = TestHome::path() + "/user-map-library.zvl";
        fs::remove(path);
        recordcase = Recordcase::ZvRecordcase::recordcaseWithPath(ZvString::stringWithUTF8String(path.c_str()).get(),
                                                                   nullptr);
        ASSERT_TRUE(recordcase);
        database = recordcase->database();
        ASSERT_TRUE(database);
        // Two tracks before it: its key is not the first.
        for (const char* sql :
             {"insert into tracks (Artist,Title,PathOnly,Filename) values ('A','One','/m','1.mp3'),('B','Two','/m','2.mp3')",
              "insert into tracks (Artist,Title,PathOnly,Filename,Bpm,SampleRate,Year) values "
              "('Artist','Title','/music','c.mp3',126.5,44100,1999)"})
            ASSERT_TRUE(database->execute(ZvString::stringWithUTF8String(sql).get())) << sql;
        trackKey = database->lastInsertRowId()->intValue();
        // Cue starts in frames after the lead-in of 8192: 1 s and 2 s; the first half a second long.
        const std::string cues = "insert into cues (TrackKey,Name,Start,Length,Type) values (" +
                                 std::to_string(trackKey) + ",'Intro'," + std::to_string(8192 + 44100) + ",22050,1),(" +
                                 std::to_string(trackKey) + ",'Drop'," + std::to_string(8192 + 88200) + ",0,0)";
        ASSERT_TRUE(database->execute(ZvString::stringWithUTF8String(cues.c_str()).get()));
        track = Recordcase::ZvTrack::trackWithKey(trackKey, database.get());
        ASSERT_TRUE(track);
    }

    // The program's playlist over the file, as the library's selected one.
    void selectLibrarysPlaylist()
    {
        source = ZvObjectPtr<Recordcase::ZvSourceLibrary>::adopt(
            Recordcase::ZvSourceLibrary::alloc()->initWithDatabase(database.get()));
        playlist = source->mainPlaylist();
        ASSERT_TRUE(playlist);
        library().setPropertyValue(LibraryProperty_SelectedPlaylist, 0, 0, playlist.get());
    }

    ZvObjectPtr<Recordcase::ZvRecordcase> recordcase;
    ZvObjectPtr<Database::ZvDatabase> database;
    ZvObjectPtr<Recordcase::ZvTrack> track;
    int32_t trackKey = 0;
    ZvObjectPtr<Recordcase::ZvSourceLibrary> source;
    ZvObjectPtr<Recordcase::ZvPlaylist> playlist;
};

// The deck's track and tempo as the library made them, read by the map and the track handed
// back to another deck as the same object.
TEST_F(UserMapLibraryTest, AMapReadsTheLibrarysTrackAndTempoAndHandsTheTrackOn)
{
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track.get());
    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, track->bpm().get());
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnShortMidiFromController()
  local bpm = InputLib.GetProperty(0, 66016, 0, 0)
  local t = InputLib.GetProperty(0, 66000, 0, 0)
  local seen = tostring(bpm) .. "|" .. type(t)
  if type(t) == "table" then
    seen = seen .. "|" .. t.Id .. "|" .. t.Artist .. "|" .. t.Title .. "|" .. t.Path .. "|" .. t.Year .. "|" .. t.Bpm
      .. "|" .. t.NumCues .. "|" .. t.CueName[2] .. "|" .. t.CuePosInMSec[1] .. "|" .. t.CuePosInMSec[2] .. "|"
      .. t.CueLengthInMSec[1] .. "|" .. tostring(InputLib.SetProperty(1, 66000, 0, 0, t.CObject))
  end
  InputLib.SetProperty(3, 67023, 0, 0, seen)
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController", [zvx.OnAppStart] = "OnAppStart"}))"));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    const std::optional<std::string> seen = report();
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "126.5|table|" + std::to_string(trackKey) +
                         "|Artist|Title|/music/c.mp3|1999|126.5|2|Drop|1000|2000|500|true");
    const std::vector<PropertySet> sets = deck(1).propertySets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].id, uint32_t(PlayerProperty_Track));
    EXPECT_EQ(sets[0].value.get(), track.get());
}

// A map loads a track by its key through the library's selected playlist, which the program's
// library made; a key the library does not hold loads nothing.
TEST_F(UserMapLibraryTest, AMapLoadsATrackByItsKeyThroughTheSelectedPlaylist)
{
    ASSERT_NO_FATAL_FAILURE(selectLibrarysPlaylist());
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnShortMidiFromController(id, ts, status, key)
  local loaded = InputLib.SetProperty(1, 66000, 0, 0, {Id = key})
  InputLib.SetProperty(3, 67023, 0, 0, key .. ":" .. tostring(loaded))
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController", [zvx.OnAppStart] = "OnAppStart"}))"));
    const struct
    {
        int32_t key;
        bool loads;
    } cases[] = {{trackKey, true}, {99, false}};
    for (const auto& entry : cases) {
        deck(1).clearRecords();
        library().clearRecords();
        ASSERT_TRUE(midi->deliverShort(0, 0x7F0090 | uint32_t(entry.key) << 8, 0));
        const std::optional<std::string> seen = report();
        ASSERT_TRUE(seen) << entry.key;
        EXPECT_EQ(*seen, std::to_string(entry.key) + ":" + (entry.loads ? "true" : "false"));
        const std::vector<PropertySet> sets = deck(1).propertySets();
        ASSERT_EQ(sets.size(), entry.loads ? 1u : 0u) << entry.key;
        if (!entry.loads)
            continue;
        EXPECT_EQ(sets[0].id, uint32_t(PlayerProperty_Track));
        ASSERT_TRUE(sets[0].value && sets[0].value->isKindOfClass(&ZvReadableTrack::classRecord));
        auto* loaded = static_cast<ZvReadableTrack*>(sets[0].value.get());
        EXPECT_EQ(loaded->key()->intValue(), trackKey);
        EXPECT_EQ(narrow(loaded->title().get()), "Title");
    }
}

// Track loads around the stop: one the stop cut off in a callback and two the shut-down handler
// asks for while this (GUI) thread waits in the stop. When this thread then runs what the module
// posted to it, none of them holds it, and no track reaches the deck after the map stopped.
TEST_F(UserMapLibraryTest, TrackLoadsAroundTheStopNeverHoldTheGuiThread)
{
    ASSERT_NO_FATAL_FAILURE(selectLibrarysPlaylist());
    const std::string key = std::to_string(trackKey);
    ASSERT_NO_FATAL_FAILURE(startMap(std::string(kStartSignal) + R"(function OnShortMidiFromController(id, ts, status, key)
  InputLib.SendMidi(0x90, 2, 2)
  InputLib.SetProperty(1, 66000, 0, 0, {Id = key})
end
function OnAppShutDown(id)
  InputLib.SetProperty(1, 66000, 0, 0, {Id = )" + key + R"(})
  InputLib.SetProperty(1, 66000, 0, 0, {Id = )" + key + R"(})
end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController", [zvx.OnAppStart] = "OnAppStart",
  [zvx.OnAppShutDown] = "OnAppShutDown"}))"));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F0090 | uint32_t(trackKey) << 8, 0));
    // Without running this thread's posted calls: the callback's load waits for them, so it is
    // still under way when the stop comes, however the machine schedules the map's thread.
    ASSERT_TRUE(waitUntil([&] { return sentCount(0x90, 2) >= 1; })) << "the callback runs";
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    boundedSecondsOf("the GUI thread's posted calls", [] { QCoreApplication::processEvents(); });
    EXPECT_TRUE(deck(1).propertySets().empty()) << "a load reached the deck after the stop";
}

} // namespace
