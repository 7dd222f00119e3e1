// The wizard's test runs against two running controller instances on fake MIDI ports: the script
// files they write, what the instances run, the one error box, an instance stopped during a run,
// and learn monitor lines reaching the sender's data monitor.
#include "GeneratedMapFixture.h"
#include "ScriptStateFixture.h"

#include "plugins/userinput/ZvDataMonitorWindow.h"
#include "plugins/userinput/ZvLearnDelivery.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvControlDetection.h"
#include "plugins/userinput/authoring/ZvWizardInstances.h"
#include "plugins/userinput/authoring/ZvWizardState.h"
#include "tests/plugins/kit/ZvHostileMaps.h"
#include "tests/plugins/userinput/UserInputFixture.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::UserInput;
namespace fs = std::filesystem;

namespace {

// A mapper section whose function counts its calls in the instance's Lua state.
constexpr char kProbeMapper[] = "section_probe = {}\r\n"
                                "function section_probe.Hit(value) hits = (hits or 0) + 1 lastValue = value end\r\n";
constexpr char kAppStartEvent[] = "-- OnSystem_AppStart = {zvx.System_AppStart,0,0}";

using AuthoringTest::readFile;
using AuthoringTest::str;

class RecordingReceiver final : public ZvLearnDataReceiver
{
public:
    void handleLearnData(const ZvDictionary* dictionary) override
    {
        ZvLearnRecord record;
        if (readLearnRecord(dictionary, record)) records.push_back(record);
    }
    std::vector<ZvLearnRecord> records;
};

class TestRuns : public UserInputTest::UserInputFixture
{
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "plugins_TestRunsTest";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    void TearDown() override
    {
        driver->setLearnDataReceiver(nullptr);
        driver->setWizardOpen(false);
    }

    fs::path mapFolder() const { return ZvInputDriverUser::mapFolderPath(); }

    // Two inputs of one pad, a map of both made from the installed template (its control
    // sections written from the wizard's lists when asked), both instances running with the
    // wizard open on the map.
    void startTwoPads(bool withControls)
    {
        writeMap("placeholder.txt", "-- not a map\n");
        driver->start(&host); // installs the system scripts
        driver->stop(&host);
        writeSystemFile("MAPPER_Probe.lua", kProbeMapper);
        midi->addSource("Test Pad");
        midi->addSource("Test Pad"); // "MIDIIN2 (Test Pad)"

        const ZvObjectPtr<ZvString> path = str((mapFolder() / "Pad.lua").string());
        wizard.open();
        ASSERT_TRUE(wizard.generator->createMapFromTemplate(path.get()));
        ASSERT_TRUE(wizard.generator->openMap(path.get(), &header));
        header.Type = ZvMapTypeMidi;
        header.Name = str("MIDIIN2 (Test Pad)");
        ASSERT_TRUE(wizard.generator->writeMapHeader(true, header));
        ASSERT_TRUE(wizard.selectMap(path.get(), header));
        if (withControls) {
            wizard.selectedInputType = ZvMapTypeMidi;
            wizard.insertAssignedControl(AuthoringTest::control(AuthoringTest::kButton, 0x90, 0x09040, 0x7F, "Play"));
            wizard.insertAssignedControl(AuthoringTest::control(AuthoringTest::kButton, 0x90, 0x19040, 0x7F, "PlayB"));
            wizard.insertAssignment(AuthoringTest::entry("probe", "<None>", "Button:90 09040 7F name:Play", "Hit"));
            wizard.insertAssignment(AuthoringTest::entry("probe", "<None>", "Button:90 19040 7F name:PlayB", "Hit"));
            ASSERT_TRUE(wizard.generator->rewriteControlSections(header, wizard.assignedControls, wizard.assignments,
                                                                 wizard.directConnectLines));
        }
        ASSERT_TRUE(start());
        ASSERT_EQ(driver->instanceCount(), 2u);
        driver->setWizardOpen(true);
    }

    void setAppStartHandler(const std::string& body)
    {
        wizard.assignedEvents = {str(kAppStartEvent)};
        wizard.eventHandlers = {{str("OnSystem_AppStart"), ZvMutableString::stringWithString(str(body).get())}};
    }

    static inline QApplication* application = nullptr;
    ZvWizardState wizard;
    ZvMapHeader header;
};

} // namespace

TEST(TestRunErrorText, KeepsWhatFollowsTheTemporaryFileAndLineNumber)
{
    struct Case
    {
        const char* message;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"/maps/tmpTestMapfile.$$$:12: '=' expected near 'x'", " '=' expected near 'x'"},
        // Only the line number's colon is taken off; later ones stay.
        {"/maps/tmpTestCallback.$$$:3: attempt to call field 'f' (a nil value): here",
         " attempt to call field 'f' (a nil value): here"},
        {"/maps/tmpTestMapfile1.$$$:7:", ""},
        {"/maps/Pad.lua:12: '=' expected near 'x'", std::nullopt},
        {"/maps/tmpTestMapfile.$$$: no line number", std::nullopt},
        {"script stopped", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(testRunErrorText(c.message), c.shown);
    }
}

TEST_F(TestRuns, EventsRunWritesOneUtf8ScriptPerInstanceAndRunsItThere)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    // Characters outside ASCII stay the bytes the map holds.
    setAppStartHandler("\t\tstartedAs = InstanceId\r\n\t\tlabel = \"Lautstärke €\"\r\n");
    runEventsTest(*driver, wizard);

    const std::string first = readFile(mapFolder() / "tmpTestMapfile.$$$");
    const std::string second = readFile(mapFolder() / "tmpTestMapfile1.$$$");
    EXPECT_EQ(first.rfind("local InstanceId=0\r\n", 0), 0u) << first.substr(0, 40);
    EXPECT_EQ(second.rfind("local InstanceId=1\r\n", 0), 0u) << second.substr(0, 40);
    EXPECT_NE(first.find("label = \"Lautstärke €\""), std::string::npos);
    EXPECT_FALSE(fs::exists(mapFolder() / "tmpTestMapfile0.$$$"));
    // The rest of the text is the same for both.
    EXPECT_EQ(first.substr(first.find('\n')), second.substr(second.find('\n')));
    // Shut-down then start-up body, each as the map holds it.
    const size_t shutDown = first.find("zvx.Run_RegisterTorvexOnEvents(true)");
    const size_t startUp = first.find("zvxUtil.AppStarted()");
    ASSERT_NE(shutDown, std::string::npos);
    ASSERT_NE(startUp, std::string::npos);
    EXPECT_LT(shutDown, startUp);

    // Each instance ran its own file: the handler saw its number.
    EXPECT_EQ(evaluate(0, "startedAs"), "0");
    EXPECT_EQ(evaluate(1, "startedAs"), "1");
    EXPECT_EQ(evaluate(1, "label"), "Lautstärke €");
    gui.drain();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(TestRuns, AHandlerThatDoesNotCompileShowsOneErrorBoxAndKeepsTheOldDefinitions)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    setAppStartHandler("\t\tstartedAs = InstanceId\r\n");
    runEventsTest(*driver, wizard);
    ASSERT_EQ(evaluate(0, "startedAs"), "0");

    setAppStartHandler("\t\tstartedAs = = 2\r\n");
    runEventsTest(*driver, wizard);
    ASSERT_TRUE(drainUntil([&] { return !boxes().empty(); }));
    // Both instances failed; by now the second one's box would have been posted as well.
    EXPECT_EQ(evaluate(1, "startedAs"), "1");
    gui.drain();
    const std::vector<UserInputTest::RecordedBox> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_TRUE(shown[0].isError);
    EXPECT_EQ(shown[0].text, " unexpected symbol near '='");
    // The failed chunk replaced nothing.
    EXPECT_EQ(evaluate(0, "type(zvx.lookup_OnTorvexSystemEvents[zvx.System_AppStart])"), "function");
}

TEST_F(TestRuns, RemoveRunWithdrawsTheListenersOfTheCurrentEvents)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    for (uint32_t index = 0; index < 2; ++index)
        ASSERT_EQ(run(index, "removed = {} InputLib.RemoveListenEvent = function(kind, unit, id, scope, element) "
                             "removed[#removed + 1] = unit .. ' ' .. id end"),
                  "");
    wizard.assignedEvents = {str("-- OnPlayer_Track = {zvx.PlayerProperty_Track,zvx.Scope_Global,0}")};
    runRemoveEventsTest(*driver, wizard);
    const std::string ending = "\r\nzvx.Run_RegisterTorvexOnEvents(true)\r\n";
    const std::string script = readFile(mapFolder() / "tmpEventMapfile.$$$");
    ASSERT_GT(script.size(), ending.size());
    EXPECT_EQ(script.substr(script.size() - ending.size()), ending);
    for (uint32_t index = 0; index < 2; ++index) {
        // One listener on each deck.
        EXPECT_EQ(evaluate(index, "#removed"), "3");
        EXPECT_EQ(evaluate(index, "removed[3]"), evaluate(index, "zvx.ID_Player3 .. ' ' .. zvx.PlayerProperty_Track"));
    }

    // An empty list still gives a register table and its (empty) run function.
    wizard.assignedEvents.clear();
    runRemoveEventsTest(*driver, wizard);
    EXPECT_NE(readFile(mapFolder() / "tmpEventMapfile.$$$").find("function zvx.Run_RegisterTorvexOnEvents("),
              std::string::npos);
    EXPECT_EQ(evaluate(0, "#removed"), "3");

    // A malformed event line empties the register text: nothing is written or run.
    fs::remove(mapFolder() / "tmpEventMapfile.$$$");
    wizard.assignedEvents = {str("-- not an event line")};
    runRemoveEventsTest(*driver, wizard);
    EXPECT_FALSE(fs::exists(mapFolder() / "tmpEventMapfile.$$$"));
    gui.drain();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(TestRuns, AfterTheCallbackRunPortMessagesCallTheAssignedFunctionInBothInstances)
{
    // The instances load the lookup table, but the map's input callback still dispatches nothing.
    ASSERT_NO_FATAL_FAILURE(startTwoPads(true));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F4090, 0));
    ASSERT_TRUE(midi->deliverShort(1, 0x7F4090, 0));
    EXPECT_EQ(evaluate(0, "hits"), "nil");
    EXPECT_EQ(evaluate(1, "hits"), "nil");

    wizard.assignments.clear();
    runCallbackTest(*driver, wizard, header);
    const std::string script = readFile(mapFolder() / "tmpTestCallback.$$$");
    EXPECT_EQ(script, ZvLuaCodeGenerator::shortMidiCallbackText(header, wizard.assignedControls, wizard.manualEntries));
    EXPECT_EQ(script.rfind("zvx.OnShortMidiFromController = function(", 0), 0u);
    // The map holds the same callback, and the assignments were read back from it.
    EXPECT_NE(readFile(mapFolder() / "Pad.lua").find("zvx.lookup_MidiCtrls[lookupId](data1,data2)"), std::string::npos);
    EXPECT_EQ(wizard.assignments.size(), 2u);

    ASSERT_TRUE(midi->deliverShort(0, 0x7F4090, 0));
    ASSERT_TRUE(midi->deliverShort(1, 0x7F4090, 0));
    EXPECT_EQ(evaluate(0, "hits"), "1");
    EXPECT_EQ(evaluate(1, "hits"), "1");
    EXPECT_EQ(evaluate(1, "lastValue"), "1");
    gui.drain();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(TestRuns, WithNoInstanceRunningTheCallbackRunStillWritesTheScriptOfTheMapType)
{
    writeMap("placeholder.txt", "-- not a map\n");
    driver->start(&host); // installs the template; no map runs
    driver->stop(&host);
    struct Case
    {
        int32_t type;
        const char* file;
    };
    const Case cases[] = {{ZvMapTypeHid, "Hid.lua"}, {ZvMapTypeMidi, "Midi.lua"}, {ZvMapTypeNone, "None.lua"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZvWizardState model;
        model.open();
        ZvMapHeader mapHeader;
        const ZvObjectPtr<ZvString> path = str((mapFolder() / c.file).string());
        ASSERT_TRUE(model.generator->createMapFromTemplate(path.get()));
        ASSERT_TRUE(model.generator->openMap(path.get(), &mapHeader));
        ASSERT_TRUE(model.selectMap(path.get(), mapHeader));
        mapHeader.Type = c.type; // as the caller has it, whatever the file says
        model.insertAssignedControl(c.type == ZvMapTypeHid
                                        ? AuthoringTest::control(AuthoringTest::kButton, 0, 0x00001, 1, "Play")
                                        : AuthoringTest::control(AuthoringTest::kButton, 0x90, 0x09040, 0x7F, "Play"));
        runCallbackTest(*driver, model, mapHeader);

        std::string expected;
        if (c.type == ZvMapTypeHid)
            expected = ZvLuaCodeGenerator::hidOldDataText(mapHeader, model.assignedControls, model.manualEntries) +
                       ZvLuaCodeGenerator::hidDataCallbackText(mapHeader, model.assignedControls, model.manualEntries);
        else if (c.type == ZvMapTypeMidi)
            expected =
                ZvLuaCodeGenerator::shortMidiCallbackText(mapHeader, model.assignedControls, model.manualEntries);
        EXPECT_EQ(expected.empty(), c.type == ZvMapTypeNone);
        ASSERT_TRUE(fs::exists(mapFolder() / "tmpTestCallback.$$$"));
        const std::string script = readFile(mapFolder() / "tmpTestCallback.$$$");
        EXPECT_EQ(script, expected);
        if (c.type == ZvMapTypeHid) {
            EXPECT_LT(script.find("zvx.OnHidDataFromController"), script.size());
            EXPECT_GT(script.find("zvx.OnHidDataFromController"), 0u); // the old-data tables first
        }
    }
}

TEST_F(TestRuns, AnInstanceStoppedDuringARunDoesNotHoldUpTheWizard)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    // The second instance would run its start-up handler for ever.
    setAppStartHandler("\t\tstartedAs = InstanceId\r\n\t\tif InstanceId == 1 then while true do end end\r\n");
    std::thread stopper([&] {
        // Once its file is on disk the second instance is about to run it, or runs it.
        for (int turn = 0; turn < 20000 && !fs::exists(mapFolder() / "tmpTestMapfile1.$$$"); ++turn)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        instance(1).stop();
    });
    runEventsTest(*driver, wizard);
    stopper.join();
    EXPECT_FALSE(instance(1).isRunning());
    EXPECT_EQ(evaluate(0, "startedAs"), "0");

    // The wizard goes on: the next run serves the running instance and passes the stopped one.
    setAppStartHandler("\t\tstartedAs = InstanceId + 10\r\n");
    runEventsTest(*driver, wizard);
    EXPECT_EQ(evaluate(0, "startedAs"), "10");
}

// A script that asks the GUI thread to load a track while the wizard (on that thread) waits for
// the script: the wait serves the load instead of both waiting for each other.
TEST_F(TestRuns, ARunWhoseScriptWaitsForATrackLoadEnds)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    writeMap("load.$$$", "loaded = InputLib.SetProperty(0, 66000, 0, 0, {Id = 5})\r\nafter = true\r\n");
    std::atomic<bool> returned{false};
    // Only a hang would need it: a stopped instance releases the wait, and the run then fails.
    std::thread watchdog([&] {
        for (int turn = 0; turn < 600 && !returned.load(); ++turn)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned.load())
            instance(0).stop();
    });
    const bool ran = instance(0).runScriptFileAndWait(str((mapFolder() / "load.$$$").string()).get(), true);
    returned = true;
    watchdog.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(evaluate(0, "after"), "true");
    EXPECT_EQ(evaluate(0, "loaded"), "false") << "the host lists no track 5";
    gui.drain();
}

// A test script stuck in a library call that never comes back to the abort, or a callback stuck in
// one ahead of it: the wizard's wait gives that instance up once the limit and its grace have
// passed, and the other instance still runs test scripts.
struct StuckRunCase
{
    const char* name;
    bool callbackAhead;
};

class StuckTestRuns : public TestRuns, public ::testing::WithParamInterface<StuckRunCase>
{
};

TEST_P(StuckTestRuns, TheWaitGivesTheInstanceUp)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    const std::string stuck = std::string("while true do ") + PluginTestKit::kEndlessCall + " end";
    if (GetParam().callbackAhead) {
        EXPECT_EQ(run(0, "function stuck() InputLib.ShowMessageBox('stuck') " + stuck +
                             " end InputLib.Init({OnShortMidiFromController = 'stuck'})"),
                  "");
        ASSERT_TRUE(midi->deliverShort(0, 0x7F4090, 0));
        ASSERT_TRUE(drainUntil([&] { return !boxes().empty(); })) << "the callback runs";
        writeMap("run.$$$", "probed = true\r\n");
    } else {
        writeMap("run.$$$", stuck + "\r\n");
    }
    const ZvObjectPtr<ZvInputHardwareUser> given = driver->instanceAtIndex(0);
    bool ran = true;
    const auto before = std::chrono::steady_clock::now();
    {
        TestWatchdog watchdog("the test run", 90.0);
        ran = given->runScriptFileAndWait(str((mapFolder() / "run.$$$").string()).get(), true);
    }
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_FALSE(ran);
    EXPECT_LT(taken, kLoadTimeLimit + kAbortGrace + 10.0);
    EXPECT_TRUE(given->isGivenUp());
    EXPECT_FALSE(given->isRunning());
    EXPECT_FALSE(given->runScriptFileAndWait(str((mapFolder() / "run.$$$").string()).get(), true));

    writeMap("probe.$$$", "probed = true\r\n");
    EXPECT_TRUE(instance(1).runScriptFileAndWait(str((mapFolder() / "probe.$$$").string()).get(), false));
    EXPECT_EQ(evaluate(1, "probed"), "true");
    gui.drain();
}

INSTANTIATE_TEST_SUITE_P(Cases, StuckTestRuns,
                         ::testing::Values(StuckRunCase{"TestScript", false}, StuckRunCase{"CallbackAhead", true}),
                         [](const ::testing::TestParamInfo<StuckRunCase>& info) { return std::string(info.param.name); });

// The wizard's wait for a test run ends however the map behaves: a test script that catches its
// abort, and a callback that never ends ahead of the test script, are both aborted after 10 s.
// The callback ahead spends the run's limit: its test script comes too late and is aborted (the
// box says so), and the next run has a limit of its own.
TEST_F(TestRuns, ScriptsThatDoNotEndDoNotHoldTheWizard)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    std::atomic<bool> returned{false};
    // Only a hang would need it.
    std::thread watchdog([&] {
        for (int turn = 0; turn < 600 && !returned.load(); ++turn)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned.load()) instance(0).stop();
    });
    writeMap("loop.$$$", "while true do pcall(function() while true do end end) end\r\n");
    EXPECT_TRUE(instance(0).runScriptFileAndWait(str((mapFolder() / "loop.$$$").string()).get(), true));
    ASSERT_TRUE(drainUntil([&] { return !boxes().empty(); }));
    EXPECT_NE(boxes().back().text.find("took longer than 10 s"), std::string::npos) << boxes().back().text;

    // A message whose callback spins (in both instances).
    const size_t shownBefore = boxes().size();
    for (uint32_t at = 0; at < 2; ++at) {
        EXPECT_EQ(run(at, "function spin() InputLib.ShowMessageBox('spinning') while true do end end "
                          "InputLib.Init({OnShortMidiFromController = 'spin'})"),
                  "");
        ASSERT_TRUE(midi->deliverShort(at, 0x7F4090, 0));
    }
    ASSERT_TRUE(drainUntil([&] { return boxes().size() >= shownBefore + 2; }));
    writeMap("probe.$$$", "probed = true\r\n");
    EXPECT_TRUE(instance(0).runScriptFileAndWait(str((mapFolder() / "probe.$$$").string()).get(), true));
    EXPECT_EQ(evaluate(0, "probed"), "nil");
    EXPECT_TRUE(drainUntil([&] {
        return boxes().size() >= shownBefore + 3 &&
               boxes().back().text.find("took longer than 10 s") != std::string::npos;
    })) << "the test run's box";
    EXPECT_TRUE(instance(0).runScriptFileAndWait(str((mapFolder() / "probe.$$$").string()).get(), true));
    returned = true;
    watchdog.join();
    EXPECT_EQ(evaluate(0, "probed"), "true");
}

TEST_F(TestRuns, WithoutTheWizardOpenAnInstanceRunsNoTestScript)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    writeMap("probe.$$$", "probed = true\r\n");
    driver->setWizardOpen(false);
    EXPECT_FALSE(instance(0).runScriptFileAndWait(str((mapFolder() / "probe.$$$").string()).get(), true));
    EXPECT_EQ(evaluate(0, "probed"), "nil");
    driver->setWizardOpen(true);
    EXPECT_TRUE(instance(0).runScriptFileAndWait(str((mapFolder() / "probe.$$$").string()).get(), true));
    EXPECT_EQ(evaluate(0, "probed"), "true");
}

TEST_F(TestRuns, LearnMonitorLinesGoToTheSendersMonitorWhileItShowsInData)
{
    ASSERT_NO_FATAL_FAILURE(startTwoPads(false));
    RecordingReceiver receiver;
    driver->setLearnDataReceiver(&receiver);
    instance(1).setDataWindowShown(true);
    ASSERT_NE(instance(1).monitorWindow(), nullptr);

    ASSERT_TRUE(midi->deliverShort(1, 0x7F2494, 0));
    ASSERT_TRUE(drainUntil([&] { return !receiver.records.empty(); }));
    const ZvLearnRecord record = receiver.records.back();
    ZvLearnState state;
    ZvLearnSettings settings;
    settings.midiOmni = true; // the line shows the status byte as it came
    ZvMapHeader config;
    const ZvLearnOutcome outcome = handleLearnData(state, settings, config, ZvLearnLists{}, record);
    ASSERT_EQ(outcome.monitorLine, std::optional<std::string>("(Midi In)  94 24 7F"));

    const auto holds = [&](const std::string& line) {
        const auto& lines = instance(1).monitorModel().lines;
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(postLearnMonitorLine(*driver, record.sender, outcome.monitorLine));
    EXPECT_TRUE(drainUntil([&] { return holds("(Midi In)  94 24 7F"); }));

    // No line: another instance's monitor is closed, "In data" is off, the sender is unknown, or
    // the message gives no line.
    const std::optional<std::string> line("(Midi In)  90 40 7F");
    EXPECT_FALSE(postLearnMonitorLine(*driver, &instance(0), line));
    EXPECT_FALSE(postLearnMonitorLine(*driver, driver, line));
    EXPECT_FALSE(postLearnMonitorLine(*driver, record.sender, std::nullopt));
    instance(1).setShowInData(false);
    EXPECT_FALSE(postLearnMonitorLine(*driver, record.sender, line));
    instance(1).setShowInData(true);
    gui.drain();
    EXPECT_FALSE(holds("(Midi In)  90 40 7F"));
    instance(1).setDataWindowShown(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed window goes
    EXPECT_EQ(instance(1).monitorWindow(), nullptr);
}
