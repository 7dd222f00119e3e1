// The engine on the real controllers, the silent soundcard and a generated library: its set-up
// and pull chain, rate matching, start and stop, the deck-wide settings, the library settings it
// passes to the decks, the quit question, and the plug-in restarts USB arrivals cause.
#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "app/ZvControllerPlayer.h"
#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "app/ZvPlayerParameters.h"
#include "app/library/ZvControllerLibrary.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvEngineServices.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvAlert.h"
#include "tests/app/ControllerFixture.h"
#include "tests/app/program/ProgramFixture.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace ProgramTest;
namespace fs = std::filesystem;

namespace {

// The progress the engine reports, one line per call.
class RecordingProgress : public ZvProgressDialogDelegate
{
public:
    // Keeps the title and the cancellable flag and drops the other two arguments. A call that is
    // not cancellable is recorded as the title alone, such as "begin Information". Returning true
    // reports success, so the engine carries on.
    bool beginProgress(const ZvString* title, bool cancellable, int32_t, bool) override
    {
        calls.push_back("begin " + utf8(title) + (cancellable ? " cancellable" : ""));
        return true;
    }
    // Every percentage is kept in order, but only the latest text, so a test can compare the whole
    // run of steps and then the final message.
    bool setProgress(const ZvString* text, int32_t percent) override
    {
        percents.push_back(percent);
        lastText = utf8(text);
        return true;
    }
    // Deliberately leaves no trace in calls, so that list holds only begin and end entries and its
    // last entry tells whether a run has finished.
    bool stepProgress(const ZvString*) override { return true; }
    void endProgress() override { calls.push_back("end"); }

    std::vector<std::string> calls;
    std::vector<int32_t> percents;
    std::string lastText;
};

// Counts the mixer's device changes.
class DeviceListener : public ZvAudioUnitPropertyListener
{
public:
    // The comparison adds 1 for a match and 0 otherwise, so notifications for other property ids
    // leave the count alone.
    void propertyChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t) override { changes += id == 2000; }
    int changes = 0;
};

// The result of getProperty is dropped: a read that is refused or delivers nothing comes back as a
// null pointer. The tests on plug-in threads rely on this, turning the pointer into a bool to tell
// answered from refused.
ZvObjectPtr<ZvObject> property(ZvController* unit, uint32_t id, uint32_t scope = 0, uint32_t element = 0)
{
    ZvObjectPtr<ZvObject> value;
    unit->getProperty(value, id, scope, element);
    return value;
}

// A missing value or one of another class becomes -1, which no expected value here equals, so the
// check fails instead of dereferencing null. Two missing values do compare equal, so make sure one
// side is positive before comparing two reads, as the rate test does with the mixer's rate.
float number(const ZvObjectPtr<ZvObject>& value)
{
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value.get())->floatValue()
                                                                  : -1.0f;
}

// Stands in for the system's report of a USB arrival: the notification has no sender, and the
// device path travels in the info dictionary under "ZvDeviceID".
void postArrival(const char* deviceId)
{
    auto info = ZvMutableDictionary::dictionaryWithCapacity(1);
    info->setObjectForKey(zv(deviceId).get(), zv("ZvDeviceID").get());
    ZvNotificationCenter::defaultCenter()->postNotificationName(zv("ZvDeviceAddedNotification").get(), nullptr,
                                                                info.get());
}

class EngineTest : public testing::Test
{
protected:
    // Runs once for the whole suite, before the first engine is made. What is set per test belongs
    // in SetUp.
    static void SetUpTestSuite()
    {
        ZvStartServices(ZvEngineServiceSteps());
        ZvDeckTrackReader::install();
    }

    // Nearly everything set here is global and outlives a single test, so it must be in place
    // before makeEngine, and what could disturb the next test is cleared or put back.
    void SetUp() override
    {
        driverConfigs().clear();
        driverEvents().clear();
        driverEventHook() = nullptr;
        // An empty library would ask whether to import music: answered no.
        Gui::ZvSetAlertHandler([](const ZvString*, const ZvString*, bool, bool) { return false; });
        // The test's name gives each test its own folder, so one test's music and plug-in modules
        // never turn up in another's.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string root = TestHome::path() + "/" + name;
        makeLibrary(root + "/music", 3);
        useSilentSoundcard();
        pluginFolder = root + "/input";
        fs::create_directories(pluginFolder);
        // With the default options this replaces the permissions instead of adding to them: on
        // POSIX systems the folder ends up with owner access only, whatever the umask allowed when
        // it was created.
        fs::permissions(pluginFolder, fs::perms::owner_all);
        ZvEngine::setInputPluginFolder(pluginFolder);
        // Shrinks the restart's pause to a hundredth, so 3 s become 30 ms. The settling time after
        // an arrival is not scaled: the arrivals test still measures about two seconds with this
        // setting.
        ZvEngine::setRestartPauseScale(0.01);
        // The engine reaches the library only as a ZvController through these three hooks: make
        // it, restore its settings, start its scanner. The casts in the last two are valid because
        // the first hook makes a ZvControllerLibrary.
        ZvEngine::setLibraryHooks({[] { return ZvObjectPtr<ZvController>(ZvControllerLibrary::create()); },
                                   [](ZvController* library, const ZvString* key) {
                                       static_cast<ZvControllerLibrary*>(library)->restoreSettings(key);
                                   },
                                   [](ZvController* library) {
                                       static_cast<ZvControllerLibrary*>(library)->startScanner(false);
                                   }});
    }

    // The order matters. The event hook goes first, because it may capture locals of a test body
    // that has already returned, and stopping the engine makes the plug-in report events again.
    void TearDown() override
    {
        driverEventHook() = nullptr;
        // There may be no engine: some tests release theirs, and creation can fail.
        if (ZvEngine* engine = ZvEngine::sharedEngine())
            engine->stop();
        ZvEngine::releaseShared();
        ZvEngine::setInputPluginFolder({});
        ZvEngine::setRestartPauseScale(1.0);
        // Runs what is still queued now, so it doesn't run in the next test. The alert handler is
        // reset only afterwards, so an alert raised by such a message still gets the automatic
        // "no".
        Threads::ZvThread::processPendingMessages();
        Gui::ZvSetAlertHandler({});
    }

    // Uses EXPECT because the fatal ASSERT macros need a function returning void. Callers
    // therefore check the pointer themselves. While an engine exists creation is refused, so a
    // test that needs a second one must call releaseShared first.
    ZvEngine* makeEngine()
    {
        EXPECT_TRUE(ZvEngine::createShared(1, &progress));
        return ZvEngine::sharedEngine();
    }

    // A started engine with one plug-in, "Test Pad input", that claims one USB device.
    ZvEngine* startWithPad(const char* menuTitle)
    {
        // The configuration is entered under "pad" before the module of that name is installed and
        // the engine is made, so it is there when the plug-in is loaded.
        auto pad = driverConfig("Test Pad input");
        pad.menuTitle = menuTitle;
        // Upper case on purpose: the tests post the same path in lower case and expect it to be
        // claimed, so the match must ignore case.
        pad.matchId = "\\\\?\\HID#VID_1234&PID_5678";
        driverConfigs()["pad"] = pad;
        installRecordingModule(pluginFolder, "pad");
        ZvEngine* engine = makeEngine();
        // Null tells the caller that either creation or the start failed. An engine that was
        // created but did not start is left for TearDown to release.
        if (!engine || !engine->start())
            return nullptr;
        return engine;
    }

    // The engine is given this object's address, so it has to outlive the engine. TearDown
    // releases the engine before the fixture's members are destroyed.
    RecordingProgress progress;
    std::string pluginFolder;
};

TEST_F(EngineTest, SetUpBuildsAndWiresTheSixControllers)
{
    ZvEngine* engine = makeEngine();
    ASSERT_NE(engine, nullptr);
    // The position in the array is the engine's element number: 0 to 2 are the decks, 3 the
    // library, 4 the mixer and 5 the master. The other tests use these numbers directly.
    const CLASSINFO* kinds[] = {&ZvControllerPlayer::classRecord, &ZvControllerPlayer::classRecord,
                                &ZvControllerPlayer::classRecord, &ZvControllerLibrary::classRecord,
                                &ZvControllerMixer::classRecord,  &ZvControllerMaster::classRecord};
    for (uint32_t element = 0; element < 6; ++element) {
        ASSERT_NE(engine->controller(element), nullptr) << element;
        EXPECT_TRUE(engine->controller(element)->isKindOfClass(kinds[element])) << element;
    }
    EXPECT_NE(engine->inputServer(), nullptr);
    EXPECT_EQ(utf8(ZvEngine::updateTimerNotification()), "ZvUpdateTimer");
    EXPECT_EQ(utf8(ZvEngine::bpmClockNotification()), "ZvBpmClock");
    EXPECT_EQ(utf8(ZvEngine::updatePlayCountNotification()), "ZvUpdatePlayCount");
    EXPECT_EQ(utf8(ZvEngine::updatePlayLogNotification()), "ZvUpdatePlayLog");
    EXPECT_EQ(utf8(ZvEngine::themeChangedNotification()), "ZvThemeChanged");

    // Every deck ticks on the master's clock and has its own analysis file.
    auto clock = property(engine->controller(5), MasterProperty_ClockUnit);
    // Has to be fatal: without a clock, decks that also lack one would compare equal as null
    // pointers in the loop below.
    ASSERT_TRUE(clock);
    for (uint32_t deck = 0; deck < 3; ++deck) {
        // Compares pointers, not values: the decks must share the one clock object, as an equal
        // but separate clock would drift from the master's.
        EXPECT_EQ(property(engine->controller(deck), PlayerProperty_ClockUnit, 0, deck).get(), clock.get()) << deck;
        auto path = property(engine->controller(deck), ZvAudioUnitPlayer::PlayUnitProperty_TempPath);
        ASSERT_TRUE(path && path->isKindOfClass(&ZvString::classRecord));
        // Only the file name is compared, as the folder depends on the machine. Deck 2, for
        // example, must use "zvktmp2.raw", so that no two decks write to the same file.
        EXPECT_EQ(fs::path(utf8(static_cast<ZvString*>(path.get()))).filename(),
                  "zvktmp" + std::to_string(deck) + ".raw");
    }

    // A second engine is refused; the first stays.
    EXPECT_FALSE(ZvEngine::createShared(1, &progress));
    EXPECT_EQ(ZvEngine::sharedEngine(), engine);

    // Started: the soundcard pulls the chain; a second start is refused; stopped: still there.
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(engine->start());
    EXPECT_TRUE(engine->isRunning());
    EXPECT_FALSE(engine->start());
    // Read while the engine runs: decks 0, 1 and 2 must report slots 0, 2 and 4.
    for (uint32_t deck = 0; deck < 3; ++deck)
        EXPECT_EQ(number(property(engine->controller(deck), PlayerProperty_DspSlot)), float(2 * deck)) << deck;
    EXPECT_TRUE(engine->stop());
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(EngineTest, RatesOfTheChainFollowTheMixer)
{
    ZvEngine* engine = makeEngine();
    ASSERT_NE(engine, nullptr);
    // Checked to be positive before it serves as the reference, since number() gives -1 for a
    // failed read and two failed reads would match.
    const float mixerRate = number(property(engine->controller(4), kZvAudioUnitPropertySampleRate));
    ASSERT_GT(mixerRate, 0.0f);
    EXPECT_EQ(number(property(engine->controller(5), kZvAudioUnitPropertySampleRate)), mixerRate);
    // Covers all four mixer inputs, the library at input 3 included: the output rate of each
    // source must equal the rate of the mixer input it feeds.
    for (uint32_t input = 0; input < 4; ++input)
        EXPECT_EQ(number(property(engine->controller(input), kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput)),
                  number(property(engine->controller(4), kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeInput, input)))
            << input;

    // A deck set to another rate is put back.
    const float other = mixerRate == 48000.0f ? 44100.0f : 48000.0f;
    // The rate chosen above differs from the mixer's in every case: 48000 gives 44100, and
    // anything else gives 48000. Without a real difference the call to matchSampleRate would have
    // nothing to put back.
    ZvController* deck = engine->controller(1);
    ASSERT_TRUE(deck->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0,
                                  ZvNumber::numberWithInt(int32_t(other)).get()));
    engine->matchSampleRate(1);
    EXPECT_EQ(number(property(deck, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput)), mixerRate);
    // Indexes past the inputs do nothing.
    engine->matchSampleRate(4);
    // Index 4 is the first past the inputs 0 to 3 although it is a valid controller element, the
    // mixer itself; 9 is outside both ranges.
    engine->matchSampleRate(9);

    // A new rate of the soundcard reaches the running decks through the mixer's input events;
    // each deck is stopped for the change and runs again.
    ASSERT_TRUE(engine->start());
    // Setting the mixer's rate in scope 0 plays the part of the soundcard switching. No call to
    // matchSampleRate follows, so the sources can only change through the engine's own reaction.
    ASSERT_TRUE(engine->controller(4)->setProperty(kZvAudioUnitPropertySampleRate, 0, 0,
                                                   ZvNumber::numberWithInt(int32_t(other)).get()));
    // The change arrives through events, so the test polls until all four sources have the new
    // rate instead of reading once.
    EXPECT_TRUE(waitFor([&] {
        for (uint32_t input = 0; input < 4; ++input) {
            if (number(property(engine->controller(input), kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput)) !=
                other)
                return false;
        }
        return true;
    }));
    for (uint32_t deckIndex = 0; deckIndex < 3; ++deckIndex)
        EXPECT_EQ(number(property(engine->controller(deckIndex), kZvAudioUnitPropertyRunning)), 1.0f) << deckIndex;
    // The master's clock counts the frames rendered at the device's rate, as the decks play them.
    EXPECT_EQ(number(property(engine->controller(5), kZvAudioUnitPropertySampleRate)), other);
}

TEST_F(EngineTest, SpinTimesRoundTripThroughTheThreeDecks)
{
    ZvEngine* engine = makeEngine();
    ASSERT_NE(engine, nullptr);
    struct Case
    {
        int32_t time;
        float step;
    };
    // The expected steps fall in a straight line, 9.1 minus a tenth of the time: 15 gives 9.1 -
    // 1.5 = 7.6, and 90 gives 0.1. A longer time therefore means a smaller step, still above zero
    // at 90.
    for (const Case& c : {Case{1, 9.0f}, Case{15, 7.6f}, Case{40, 5.1f}, Case{90, 0.1f}}) {
        engine->setSpinDownTime(c.time);
        engine->setSpinUpTime(c.time);
        for (uint32_t deck = 0; deck < 3; ++deck) {
            EXPECT_NEAR(number(property(engine->controller(deck), PlayerProperty_BrakeStepSize)), c.step, 1e-3) << c.time;
            EXPECT_NEAR(number(property(engine->controller(deck), PlayerProperty_DragStepSize)), c.step, 1e-3) << c.time;
        }
        // The time read back may differ by one, which leaves room for rounding between the time
        // and the fractional step.
        EXPECT_NEAR(engine->spinDownTime(), c.time, 1) << c.time;
        EXPECT_NEAR(engine->spinUpTime(), c.time, 1) << c.time;
    }
}

TEST_F(EngineTest, TheDecksStartWithTheLibrarysAutoplayLengthsStoredOrNot)
{
    // The first row expects 5 and 10, the values that apply when nothing is stored. The second
    // uses numbers different from both, so falling back to those values would be noticed.
    struct Case
    {
        const char* name;
        int stored[2];  // fade length and mix end in the stored "Library" settings; 0: none stored
        float fade;
        float mixEnd;
    } cases[] = {{"a fresh home", {0, 0}, 5.0f, 10.0f}, {"stored settings", {7, 12}, 7.0f, 12.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = ZvMutableDictionary::dictionaryWithCapacity(2);
        if (c.stored[0]) {
            stored->setObjectForKey(ZvNumber::numberWithInt(c.stored[0]).get(), zv("AutoplayFadeOutLength").get());
            stored->setObjectForKey(ZvNumber::numberWithInt(c.stored[1]).get(), zv("AutoplayMixEndSec").get());
        }
        // The settings must be written before the engine is made, because the decks are expected
        // to start with them without any later change to the library.
        auto preferences = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
        if (c.stored[0])
            ASSERT_TRUE(preferences->setObjectForKey(stored.get(), zv("Library").get()));
        else
            preferences->setObjectForKey(nullptr, zv("Library").get());
        // Made anew for each case, as the stored settings are picked up during set-up.
        ZvEngine* engine = makeEngine();
        ASSERT_NE(engine, nullptr);
        // The values may reach the decks only after set-up returns, hence the wait. The message
        // reads deck 0 again, but only if the wait fails.
        EXPECT_TRUE(waitFor([&] {
            for (uint32_t deck = 0; deck < 3; ++deck) {
                if (number(property(engine->controller(deck), PlayerProperty_AutoplayFadeOutLength)) != c.fade ||
                    number(property(engine->controller(deck), PlayerProperty_AutoplayMixEndSec)) != c.mixEnd)
                    return false;
            }
            return true;
        })) << "deck 0 fades over " << number(property(engine->controller(0), PlayerProperty_AutoplayFadeOutLength))
            << " s and mixes " << number(property(engine->controller(0), PlayerProperty_AutoplayMixEndSec))
            << " s before the end";
        // Needed inside the loop: the next round's makeEngine would be refused while this engine
        // is still shared.
        ZvEngine::releaseShared();
    }
}

TEST_F(EngineTest, AutoplaySettingsOfTheLibraryReachTheDecks)
{
    ZvEngine* engine = makeEngine();
    ASSERT_NE(engine, nullptr);
    ZvController* library = engine->controller(3);
    // As the checks below show, 67039 arrives at the decks as the fade-out length and 67040 as the
    // mix end. The values 17 and 9 differ from each other and from the initial 5 and 10, so a swap
    // or an ignored change fails.
    ASSERT_TRUE(library->setProperty(67039, 0, 0, ZvNumber::numberWithInt(17).get()));
    ASSERT_TRUE(library->setProperty(67040, 0, 0, ZvNumber::numberWithInt(9).get()));
    EXPECT_TRUE(waitFor([&] {
        for (uint32_t deck = 0; deck < 3; ++deck) {
            if (number(property(engine->controller(deck), PlayerProperty_AutoplayFadeOutLength)) != 17.0f ||
                number(property(engine->controller(deck), PlayerProperty_AutoplayMixEndSec)) != 9.0f)
                return false;
        }
        return true;
    }));
}

TEST_F(EngineTest, QuitIsAskedOnlyWhileADeckPlays)
{
    ZvEngine* engine = makeEngine();
    ASSERT_NE(engine, nullptr);
    MessageBoxes boxes;
    EXPECT_TRUE(engine->confirmQuit()) << "nothing plays";
    EXPECT_TRUE(boxes.shown.empty());

    auto playing = ZvObjectPtr<PlayingDeck>::adopt(new PlayingDeck);
    // Replaces only deck 1, which shows that a single playing deck is enough for the question, and
    // not just the first one.
    engine->setController(1, playing.get());
    boxes.answer = Gui::ZvMessageBoxResult::No;
    EXPECT_FALSE(engine->confirmQuit());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(utf8(boxes.shown[0].text.get()), "Torvex is playing, do you still want to exit ?");
    EXPECT_EQ(utf8(boxes.shown[0].caption.get()), "Confirmation");
    EXPECT_EQ(boxes.shown[0].buttons, Gui::ZvMessageBoxButtons::YesNo);
    EXPECT_EQ(boxes.shown[0].icon, Gui::ZvMessageBoxIcon::Question);

    boxes.answer = Gui::ZvMessageBoxResult::Yes;
    EXPECT_TRUE(engine->confirmQuit());
    // The list runs on across both calls: one box for the refused quit and one for the accepted
    // quit.
    EXPECT_EQ(boxes.shown.size(), 2u) << "asked once per quit";
}

TEST_F(EngineTest, ArrivalsWithinTheSettlingTimeRestartTheClaimingPluginOnce)
{
    ZvEngine* engine = startWithPad(nullptr);
    ASSERT_NE(engine, nullptr);
    // The start with the engine is the baseline: the later count of 2 stands for this start plus
    // exactly one restart.
    ASSERT_EQ(countEvents("pad: start"), 1u);

    std::chrono::steady_clock::time_point last;
    // The arrivals are about 0.2 s apart, so each falls within the settling time of the one before
    // and must start the wait afresh. The waits between them use a condition that is never met,
    // purely to let time pass.
    for (int arrival = 0; arrival < 3; ++arrival) {
        postArrival("\\\\?\\hid#vid_1234&pid_5678");
        // Taken after the post, so the measured wait can come out slightly shorter than the real
        // one. The limit of 1.9 s instead of 2 s allows for that.
        last = std::chrono::steady_clock::now();
        // Well inside the settling time, whatever the machine's load.
        waitFor([] { return false; }, 0.2);
        EXPECT_EQ(countEvents("pad: stop"), 0u) << "no restart before the arrivals settle";
    }
    ASSERT_TRUE(waitFor([] { return countEvents("pad: start") == 2; }));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
    EXPECT_GE(waited, 1.9) << "the restart waits two seconds after the last arrival";
    EXPECT_EQ(countEvents("pad: stop"), 1u);
    EXPECT_TRUE(engine->isReenableTimerArmed());
    EXPECT_TRUE(progress.calls.empty()) << "a single plug-in restarts without progress";

}

TEST_F(EngineTest, AnArrivalDueWhileTheWindowWaitsToBeEnabledIsIgnored)
{
    ZvEngine* engine = startWithPad(nullptr);
    ASSERT_NE(engine, nullptr);
    // The restart pauses 3 s after the stop; an arrival then falls due during the pause and is
    // handled once the restart has armed the re-enable timer.
    ZvEngine::setRestartPauseScale(1.0);
    // Lets only the first stop post an arrival. Otherwise a second restart, if one happened, would
    // trigger yet another from its own stop.
    bool posted = false;
    driverEventHook() = [&](const std::string& event) {
        if (event == "pad: stop" && !posted) {
            posted = true;
            postArrival("\\\\?\\hid#vid_1234&pid_5678");
        }
    };
    postArrival("\\\\?\\hid#vid_1234&pid_5678");
    // Both conditions are needed: the second start shows that the first restart got through its
    // pause, and the disarmed arrival timer shows that the second arrival has been dealt with. Its
    // two seconds of settling end within the 3 s pause.
    ASSERT_TRUE(waitFor([&] { return countEvents("pad: start") == 2 && !engine->isArrivalTimerArmed(); }));
    ASSERT_TRUE(posted);
    // Waiting for this timer too makes the counts below final: by then a second restart would have
    // had its chance to show.
    ASSERT_TRUE(waitFor([&] { return !engine->isReenableTimerArmed(); }));
    EXPECT_EQ(countEvents("pad: stop"), 1u) << "the second arrival restarted nothing";
    EXPECT_EQ(countEvents("pad: start"), 2u);
}

TEST_F(EngineTest, AnUnclaimedArrivalRestartsEveryPluginWithProgress)
{
    ZvEngine* engine = startWithPad("Pad");
    ASSERT_NE(engine, nullptr);
    ZvInputServer* server = engine->inputServer();
    // The id is given by the test after the start, so finding it again at the end shows that the
    // reload carried it over and did not assign a new one.
    server->setPluginMenuCommandId(zv("Test Pad input").get(), 32985);

    postArrival("\\\\?\\hid#vid_9999&pid_0001");
    // The closing "end" marks the whole reload as done; checking earlier could catch the
    // percentages halfway.
    ASSERT_TRUE(waitFor([&] { return !progress.calls.empty() && progress.calls.back() == "end"; }));
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"begin Information", "end"}));
    EXPECT_EQ(progress.percents, (std::vector<int32_t>{0, 10, 30, 50, 60, 70, 100}));
    EXPECT_EQ(progress.lastText, "Please wait, loading input plugins...");
    EXPECT_EQ(countEvents("pad: start"), 2u);
    EXPECT_EQ(countEvents("pad: didStart"), 1u);
    EXPECT_EQ(server->pluginMenuCommandId(zv("Test Pad input").get()), 32985) << "the menu id survives the reload";
}

TEST_F(EngineTest, AutoConnectDecidesWhetherARestartReconnectsTheSoundcard)
{
    // False has to come first: it equals the flag's initial value, so nothing is written and the
    // stored entry must be absent. After the round with true the preference exists.
    for (bool autoConnect : {false, true}) {
        ZvEngine* engine = makeEngine();
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(engine->start());
        engine->setUsbAudioAutoConnect(autoConnect);
        auto stored = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get())
                          ->objectForKey(zv("UsbAudioAutoConnect").get());
        if (autoConnect)
            EXPECT_EQ(number(stored), 1.0f);
        else
            EXPECT_FALSE(stored) << "an unchanged flag is not written";
        DeviceListener listener;
        // Added after the start, so device changes made by the start itself are not counted.
        ASSERT_TRUE(engine->controller(4)->addPropertyListener(2000, &listener));
        engine->restartPlugins(nullptr);
        // The listener is a local of this round, so it must be taken off the mixer before it goes
        // out of scope.
        engine->controller(4)->removePropertyListener(2000, &listener);
        EXPECT_EQ(listener.changes > 0, autoConnect) << autoConnect;
        engine->stop();
        ZvEngine::releaseShared();
    }
}

// A plug-in's thread that issues a library command while the GUI thread waits in the plug-ins'
// stop (a map's shut-down handler), and one whose command was under way when the stop began (a
// map's callback), are answered at once: refused, as the GUI thread takes no work then, instead
// of holding the exit, the restart or the mapping wizard's opening (which stops the plug-ins
// through the host) for the command's own limit of 30 s each.
TEST_F(EngineTest, LibraryCommandsOfPluginThreadsAreRefusedWhileThePluginsStop)
{
    constexpr double kCommandLimit = 30.0;
    const struct
    {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything; each
        // receives the engine made for its own round.
        void (*stopPlugins)(ZvEngine* engine);
    } cases[] = {
        {"exit", [](ZvEngine* engine) { engine->stop(); }},
        {"restart", [](ZvEngine* engine) { engine->restartPlugins(nullptr); }},
        {"wizard", [](ZvEngine* engine) { engine->inputServer()->hostStopPlugins(nullptr); }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        ZvEngine* engine = startWithPad(nullptr);
        ASSERT_NE(engine, nullptr);
        ZvController* library = engine->controller(ZvEngine::kElementLibrary);
        ASSERT_NE(library, nullptr);
        // True means the library carried out the command, false that it was refused. The lambda
        // holds a plain pointer, so the threads using it must end before the engine is released.
        auto command = [library] {
            return library->setProperty(LibraryProperty_AutoplayFadeOutLength, 0, 0, ZvNumber::numberWithInt(5).get());
        };
        // The list models, which the library view would attach.
        static_cast<ZvControllerLibrary*>(library)->attachPlaylistModels();
        // Served while the GUI thread takes its work.
        std::atomic<bool> served{false};
        std::atomic<bool> listTypeServed{false};
        // Establishes that both calls succeed in normal running, so a later false can only come
        // from the stop. The read is stored before served is set, so seeing served guarantees that
        // its result is in.
        std::thread before([&] {
            listTypeServed = bool(property(library, LibraryProperty_CurrentPlayListQuerieType));
            served = command();
        });
        // The wait has to come before the join: the thread's calls are answered by this thread,
        // which takes no work while it sits in join.
        ASSERT_TRUE(waitFor([&] { return served.load(); }));
        before.join();
        ASSERT_TRUE(listTypeServed.load());

        // The answers start out as true, the wrong result, so a call that never takes place fails
        // the test just like one that is served.
        std::atomic<bool> underWayAnswer{true};
        // From here until the stop this thread takes no work, so the command cannot be served
        // first, whether it is already waiting or only about to be issued.
        std::thread underWay([&] { underWayAnswer = command(); });
        std::atomic<bool> shutDownAnswer{true};
        std::atomic<bool> listTypeRead{true};
        std::atomic<bool> padStopped{false};
        driverEventHook() = [&](const std::string& event) {
            // The exchange is reached only for the pad's stop and lets only the first one through.
            // A second pass would join underWay again, which throws for a thread that has already
            // been joined.
            if (event != "pad: stop" || padStopped.exchange(true))
                return;
            // As one map's thread: its callback's command, then its shut-down handler's command
            // and a read of the list, which the GUI thread answers too.
            underWay.join();
            std::thread shutDown([&] {
                shutDownAnswer = command();
                listTypeRead = bool(property(library, LibraryProperty_CurrentPlayListQuerieType));
            });
            // Joining inside the hook holds up the plug-in's stop until both calls are answered,
            // as a map's thread would. If they waited for the GUI thread, the stop would wait with
            // them.
            shutDown.join();
        };
        const auto started = std::chrono::steady_clock::now();
        {
            // The watchdog allows 4 * 30 = 120 s, while three calls waiting 30 s each take 90 s.
            // Such a delay is thus reported by the time check below, and the watchdog is left for
            // a stop that hangs.
            TestWatchdog watchdog("the plug-ins' stop", 4 * kCommandLimit);
            entry.stopPlugins(engine);
        }
        const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The hook refers to locals of this round, and the engine is stopped once more below, so
        // it must not stay installed.
        driverEventHook() = nullptr;
        // The hook joins both threads before it returns, so once it has run the answers no longer
        // change.
        ASSERT_TRUE(padStopped.load());
        EXPECT_FALSE(underWayAnswer.load());
        EXPECT_FALSE(shutDownAnswer.load());
        EXPECT_FALSE(listTypeRead.load()) << "the list's read was answered during the stop";
        // One limit is the bound for the whole stop, so even a single call that waits out its 30 s
        // fails here.
        EXPECT_LT(taken, kCommandLimit) << "the stop waited out a command's limit";
        engine->stop();
        ZvEngine::releaseShared();
    }
}

// A plug-in that has the GUI thread wait for its own threads outside the host's stops (the
// user-map driver stopping its maps for the mapping wizard, or running a test script in one):
// a library command or list read of a plug-in's thread is refused at once meanwhile, instead of
// holding that wait for the command's 30 s.
TEST_F(EngineTest, LibraryCommandsOfPluginThreadsAreRefusedWhileAPluginWaitsForItsOwnThreads)
{
    constexpr double kCommandLimit = 30.0;
    ZvEngine* engine = startWithPad(nullptr);
    ASSERT_NE(engine, nullptr);
    ZvController* library = engine->controller(ZvEngine::kElementLibrary);
    ASSERT_NE(library, nullptr);
    static_cast<ZvControllerLibrary*>(library)->attachPlaylistModels();
    ZvInputServer* server = engine->inputServer();
    // Both start as true for the same reason as in the test above: only a real refusal can turn
    // them false.
    std::atomic<bool> commandAnswer{true};
    std::atomic<bool> listTypeRead{true};
    const auto started = std::chrono::steady_clock::now();
    // Opens the wait by hand, with the plug-in still started; the matching hostEndPluginWait must
    // follow, or the server would go on reporting a stop.
    server->hostBeginPluginWait();
    EXPECT_TRUE(ZvInputServer::isStoppingPlugins());
    {
        // This (GUI) thread takes no work while it waits, as the plug-in's wait does not.
        TestWatchdog watchdog("a plug-in thread's library calls", 4 * kCommandLimit);
        std::thread pluginThread([&] {
            commandAnswer = library->setProperty(LibraryProperty_AutoplayFadeOutLength, 0, 0,
                                                 ZvNumber::numberWithInt(5).get());
            listTypeRead = bool(property(library, LibraryProperty_CurrentPlayListQuerieType));
        });
        // A plain join and not waitFor, since waitFor would let this thread serve the calls and
        // hide whether they are refused.
        pluginThread.join();
    }
    server->hostEndPluginWait();
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The refusal must end with the wait: the flag, static and so not tied to one server object,
    // has to be false again before the engine is stopped.
    EXPECT_FALSE(ZvInputServer::isStoppingPlugins());
    EXPECT_FALSE(commandAnswer.load());
    EXPECT_FALSE(listTypeRead.load());
    EXPECT_LT(taken, kCommandLimit) << "the command waited out its limit";
    engine->stop();
    ZvEngine::releaseShared();
}

} // namespace
