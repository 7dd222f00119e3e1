// The input-plug-in server against real modules: the test modules (tests/app/modules) are
// copied into a plug-in folder of each test's own under the names each case needs, and report
// every call they receive back to this program.
#include "app/ZvInputServer.h"
#include "app/ZvControllerServices.h"
#include "app/ZvPlayerParameters.h"
#include "tests/app/DeckFixture.h"

#include "foundation/ZvThread.h"
#include "tests/app/modules/TestInputDriverHooks.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

using namespace Zelvora;
namespace fs = std::filesystem;

namespace {

// Keyed by the module's file name without its extension, so "UPPER.SO" is looked up as "UPPER". A
// test fills in its entries before the server loads the modules.
std::map<std::string, TestDriverConfig> configs;
// One log for all modules, in call order, with entries of the form "stem: event". The restart
// callback in makeServer writes to it too, so the order of restarts and plug-in calls can be seen
// together.
std::vector<std::string> events;
// A window a module has opened, with the module's own function for closing it. Calling close runs
// code inside the module, so the module must still be loaded at that moment.
struct OpenWindow
{
    void (*close)(void*);
    void* window;
};
std::vector<OpenWindow> openWindows;
// Runs the main thread's posted calls when a plug-in reports this event, as a loop of the
// plug-in's own would.
std::string pumpOnEvent;

} // namespace

// C linkage and default visibility let a module loaded at run time find this function by its plain
// name. The pointer leads into the map: adding other entries keeps it valid, but clearing the map
// doesn't.
extern "C" __attribute__((visibility("default"))) const TestDriverConfig* torvexTestDriverConfig(const char* stem)
{
    auto found = configs.find(stem);
    return found == configs.end() ? nullptr : &found->second;
}

// Records the event before pumping, so the log already holds it when the posted calls run. Those
// calls run on the stack of the plug-in call that reported the event, which is the nesting the
// restart test needs.
extern "C" __attribute__((visibility("default"))) void torvexTestDriverEvent(const char* stem, const char* event)
{
    events.push_back(std::string(stem) + ": " + event);
    if (!pumpOnEvent.empty() && events.back() == pumpOnEvent)
        Threads::ZvThread::processPendingMessages();
}

extern "C" __attribute__((visibility("default"))) void torvexTestDriverWindow(const char*, void (*close)(void*),
                                                                               void* window)
{
    openWindows.push_back({close, window});
}

namespace {

constexpr const char16_t* kUser = u"Torvex User defined input";

// The values are given by position, so a change to the order of TestDriverConfig's fields must be
// followed here. Tests start from this plain driver and change just the fields their case depends
// on.
TestDriverConfig driver(const char* name)
{
    return TestDriverConfig{name, nullptr, true, true, false, nullptr, nullptr, nullptr, false, false, {nullptr}};
}

// A graph with no controllers: the server only hands it on.
class EmptyGraph final : public AudioUnit::ZvAudioUnitGraph
{
public:
    uint32_t controllerCount() const noexcept override { return 0; }
    AudioUnit::ZvAudioUnit* controller(uint32_t) const noexcept override { return nullptr; }
    ZvObjectPtr<ZvString> controllerName(uint32_t) const override { return str(u"Unknown"); }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isRunning() const override { return false; }
};

// Gives each test its own plug-in folder, an empty graph and a place for the server. The server is
// handed the graph's address and a callback that captures the fixture, so neither may go away
// before it.
class ZvInputServerTest : public testing::Test
{
protected:
    // Posted calls need thread support and an adopted main thread before processPendingMessages
    // can run them. This is done once for the suite and undone in the opposite order.
    static void SetUpTestSuite()
    {
        Threads::ZvThread::initializeThreadSupport();
        Threads::ZvThread::adoptMainThread();
    }
    static void TearDownTestSuite()
    {
        Threads::ZvThread::releaseMainThread();
        Threads::ZvThread::terminateThreadSupport();
    }

    // The log, the configurations and the open windows are globals that outlive a test, so they
    // are emptied here. The folder carries the test's name, which keeps one test's modules from
    // being loaded by another.
    void SetUp() override
    {
        configs.clear();
        events.clear();
        pumpOnEvent.clear();
        openWindows.clear();
        folder = fs::path(TestHome::path())
            / ("input-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }

    // The server goes first, then the windows a test left open are closed through their modules'
    // own functions. A test that closes a window itself must take it off the list, or it would be
    // closed a second time here.
    void TearDown() override
    {
        server.reset();
        for (const OpenWindow& open : openWindows)
            open.close(open.window);
    }

    // Copies the module of `kind` ("recording", "no_export", "null_factory", "no_interface")
    // into the plug-in folder as `fileName`.
    std::string install(const char* kind, const std::string& fileName, fs::perms mode = fs::perms::owner_all)
    {
        // Every copy is a separate file, so the loader treats each as its own library with its own
        // static data. That lets one test module play several plug-ins, told apart by their file
        // stems.
        const fs::path target = folder / fileName;
        fs::copy_file(fs::path(TEST_INPUT_MODULE_DIR) / (std::string("test_input_") + kind + ".so"), target,
                      fs::copy_options::overwrite_existing);
        // Set explicitly after the copy, because the copy takes the mode of the source file.
        // Unlike the mode given when a file is created, this one isn't narrowed by the process's
        // umask.
        fs::permissions(target, mode);
        return target.string();
    }

    void makeServer()
    {
        // The order matters: starting the user-defined plug-in empties the device claims, so it
        // must come before the start of all, whose plug-ins check those claims. The name is only
        // logged; whatever it is, everything is stopped and started.
        server = ZvInputServer::create(&graph, [this](const ZvString* name) {
            // What the engine's restart does.
            events.push_back(std::string("restart ") + (name ? "named" : "all"));
            server->stopPlugins(nullptr);
            server->startPlugins(str(kUser).get());
            server->startPlugins(nullptr);
        }, folder.string());
        ASSERT_TRUE(server);
    }

    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking never
    // loads it. A handle found this way counts as one more reference and must be closed, or the
    // module could never be unloaded afterwards.
    static bool isModuleLoaded(const std::string& path)
    {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }

    // Compares whole entries, so "one: stop" doesn't count an entry that merely begins the same
    // way.
    static size_t countEvents(const std::string& event) { return size_t(std::count(events.begin(), events.end(), event)); }

    static std::vector<std::u16string> names(const ZvArray* array)
    {
        std::vector<std::u16string> out;
        for (uint32_t index = 0; index < array->count(); ++index)
            out.push_back(units(static_cast<const ZvString*>(array->objectAtIndex(index))));
        return out;
    }

    fs::path folder;
    EmptyGraph graph;
    ZvObjectPtr<ZvInputServer> server;
};

// Mixes modules that should load with one of each kind that should not: wrong extension, open
// permissions, no factory export, a factory that gives null, an object without the interface, a
// text file and a folder named like libraries.
TEST_F(ZvInputServerTest, LoadsOnlyModulesThatGiveADriver)
{
    configs["alpha"] = driver("Alpha");
    configs["UPPER"] = driver("Upper");
    configs["text"] = driver("Text");
    configs["open"] = driver("Open to all");
    install("recording", "alpha.so");
    install("recording", "UPPER.SO");
    install("recording", "text.so.txt");
    install("recording", "open.so", fs::perms::all);
    const std::string noExport = install("no_export", "noexport.so");
    const std::string nullFactory = install("null_factory", "nullfactory.so");
    const std::string noInterface = install("no_interface", "nointerface.so");
    std::ofstream(folder / "notalibrary.so") << "not code";
    fs::create_directory(folder / "folder.so");
    makeServer();

    EXPECT_TRUE(server->loadPlugins());
    auto loaded = names(server->pluginNames().get());
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.front(), u"None");
    // Directory order isn't fixed, so the plug-in names are sorted before the comparison. "None"
    // is left out of the sort because its place at the front is part of what is checked.
    std::sort(loaded.begin() + 1, loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::u16string>{u"None", u"Alpha", u"Upper"}))
        << "\".SO\" in capitals loads; \".so.txt\" and a module anyone may write are skipped";

    EXPECT_EQ(countEvents("text: factory"), 0u);
    EXPECT_EQ(countEvents("open: factory"), 0u) << "a world-writable module is never run";
    EXPECT_EQ(countEvents("nullfactory: factory"), 1u);
    EXPECT_EQ(countEvents("nointerface: factory"), 1u);
    EXPECT_EQ(countEvents("nointerface: destroyed"), 1u) << "the refused object is released";
    for (const std::string& path : {noExport, nullFactory, noInterface})
        EXPECT_FALSE(isModuleLoaded(path)) << path << " is freed at once";
}

// With nothing loaded, starting all succeeds, while stopping all answers false because no plug-in
// reported a stop. Calls that name an unknown plug-in give false, null or 0.
TEST_F(ZvInputServerTest, NoPluginsGivesNone)
{
    makeServer();
    EXPECT_EQ(names(server->pluginNames().get()), std::vector<std::u16string>{u"None"});
    EXPECT_FALSE(server->startPlugins(str(u"Anything").get()));
    EXPECT_TRUE(server->startPlugins(nullptr));
    EXPECT_FALSE(server->stopPlugins(nullptr));
    EXPECT_FALSE(server->pluginSettings(str(u"Anything").get()));
    EXPECT_FALSE(server->pluginMenuTitle(str(u"Anything").get()));
    EXPECT_EQ(server->pluginMenuCommandId(str(u"Anything").get()), 0);
    EXPECT_EQ(server->showPluginWindow(str(u"Anything").get(), nullptr), 0);

    fs::remove_all(folder);
    EXPECT_TRUE(server->loadPlugins()) << "a missing folder loads nothing and is no failure";
    EXPECT_EQ(names(server->pluginNames().get()), std::vector<std::u16string>{u"None"});
}

TEST_F(ZvInputServerTest, UserDefinedPluginStartsFirstAndItsClaimsHold)
{
    configs["user"] = driver("Torvex User defined input");
    // This plug-in claims the device when it starts, and the other one asks about the same device.
    // The "=1" in the other's log entry is the answer it got, so the claim was still there during
    // the start of all.
    configs["user"].claimId = "hw:1,0";
    configs["other"] = driver("Other");
    configs["other"].checkId = "hw:1,0";
    install("recording", "user.so");
    install("recording", "other.so");
    makeServer();

    EXPECT_TRUE(server->startPlugins(str(kUser).get()));
    EXPECT_TRUE(server->isDeviceClaimed(str(u"hw:1,0").get()));
    EXPECT_TRUE(server->startPlugins(nullptr));
    EXPECT_EQ(countEvents("user: start"), 1u) << "the start of all leaves the user-defined plug-in out";
    EXPECT_EQ(countEvents("other: claimed hw:1,0=1"), 1u);
    EXPECT_EQ(countEvents("other: graph set"), 1u);

    // Disabled, the user-defined plug-in starts no more, but its start still empties the claims.
    server->setDisabled(str(kUser).get(), true);
    EXPECT_FALSE(server->startPlugins(str(kUser).get()));
    EXPECT_EQ(countEvents("user: start"), 1u);
    EXPECT_FALSE(server->isDeviceClaimed(str(u"hw:1,0").get()));
}

// A claim matches only the same text in full: a change of case, a shorter prefix and a trailing
// space all miss. A null id is answered with false, even though the list isn't empty by then.
TEST_F(ZvInputServerTest, DeviceClaimsCompareWholeStringsExactly)
{
    makeServer();
    EXPECT_FALSE(server->isDeviceClaimed(str(u"USB\\VID_0925").get())) << "empty list";
    server->claimDevice(str(u"USB\\VID_0925").get());
    struct Case
    {
        const char16_t* id;
        bool claimed;
    } cases[] = {
        {u"USB\\VID_0925", true},
        {u"usb\\vid_0925", false},
        {u"USB\\VID_09", false},
        {u"USB\\VID_0925 ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server->isDeviceClaimed(str(c.id).get()), c.claimed) << std::string(c.id, c.id + 12);
    EXPECT_FALSE(server->isDeviceClaimed(nullptr));
}

TEST_F(ZvInputServerTest, StopAllUnloadsDisabledPluginsToo)
{
    // Both drivers answer false to a stop, so the results below show how the server combines
    // answers and that unloading doesn't depend on them.
    configs["one"] = driver("One");
    configs["one"].stopResult = false;
    configs["two"] = driver("Two");
    configs["two"].stopResult = false;
    const std::string one = install("recording", "one.so");
    const std::string two = install("recording", "two.so");
    makeServer();
    // No loadPlugins call is needed before this: starting all loads the folder when nothing is
    // loaded yet.
    server->startPlugins(nullptr);
    server->setDisabled(str(u"Two").get(), true);

    EXPECT_FALSE(server->stopPlugins(str(u"Two").get())) << "a disabled plug-in is not stopped by name";
    EXPECT_FALSE(server->stopPlugins(str(u"One").get()));
    EXPECT_EQ(countEvents("one: destroyed"), 0u) << "a stop by name unloads nothing";

    EXPECT_FALSE(server->stopPlugins(nullptr)) << "no stop answered true";
    // One stop came from the call by name and one from the stop of all. The disabled plug-in gets
    // no stop call from either, but it is destroyed and its module unloaded all the same.
    EXPECT_EQ(countEvents("one: stop"), 2u);
    EXPECT_EQ(countEvents("two: stop"), 0u);
    EXPECT_EQ(countEvents("one: destroyed"), 1u);
    EXPECT_EQ(countEvents("two: destroyed"), 1u);
    EXPECT_FALSE(isModuleLoaded(one));
    EXPECT_FALSE(isModuleLoaded(two));
    EXPECT_EQ(names(server->pluginNames().get()), std::vector<std::u16string>{u"None"});

    // The next start loads the folder again.
    configs["one"].stopResult = true;
    EXPECT_TRUE(server->startPlugins(nullptr));
    EXPECT_EQ(countEvents("one: start"), 2u);
    EXPECT_EQ(countEvents("two: start"), 2u) << "the fresh driver is enabled again";
    // "Two" still answers false here, so a single true among the plug-ins is enough for the whole
    // call.
    EXPECT_TRUE(server->stopPlugins(nullptr)) << "one stop answered true";
}

// One driver reports that it is running, one is idle, and one is running but disabled. The notice
// before a stop needs a plug-in to be both enabled and running; the other notifications need it
// only to be enabled.
TEST_F(ZvInputServerTest, HostStopAndNotificationsReachEnabledPluginsOnly)
{
    configs["running"] = driver("Running");
    configs["running"].running = true;
    configs["idle"] = driver("Idle");
    configs["off"] = driver("Off");
    configs["off"].running = true;
    install("recording", "running.so");
    install("recording", "idle.so");
    install("recording", "off.so");
    makeServer();
    server->loadPlugins();
    server->setDisabled(str(u"Off").get(), true);

    server->notifyPluginsWillStop();
    server->notifyPluginsReady();
    server->reconnectPlugins();
    server->tickPlugins();
    for (const char* stem : {"running", "idle"}) {
        EXPECT_EQ(countEvents(std::string(stem) + ": didStart"), 1u) << stem;
        EXPECT_EQ(countEvents(std::string(stem) + ": reconnect"), 1u) << stem;
        EXPECT_EQ(countEvents(std::string(stem) + ": tick"), 1u) << stem;
    }
    EXPECT_EQ(countEvents("running: willStop"), 1u);
    EXPECT_EQ(countEvents("idle: willStop"), 0u) << "only running plug-ins are told";
    for (const char* event : {"off: willStop", "off: didStart", "off: reconnect", "off: tick"})
        EXPECT_EQ(countEvents(event), 0u) << event;

    // The host's stop gives the running plug-in its willStop notice before the stop itself. The
    // idle one is stopped without a notice, and the disabled one hears nothing.
    events.clear();
    server->hostStopPlugins(nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"running: willStop", "running: stop", "idle: stop"}));
    events.clear();
    server->hostStopPlugins(str(u"Idle").get());
    EXPECT_EQ(events, std::vector<std::string>{"idle: stop"});
    // "None" plus the three plug-ins, the disabled one included, makes 4.
    EXPECT_EQ(names(server->pluginNames().get()).size(), 4u) << "the host's stop unloads nothing";

    server->setDisabled(nullptr, false);
    events.clear();
    server->reconnectPlugins();
    EXPECT_EQ(countEvents("off: reconnect"), 1u) << "a null name enables every plug-in";
}

TEST_F(ZvInputServerTest, SettingsRoundTripAsDictionaries)
{
    configs["vinyl"] = driver("Torvex Vinyl input");
    // Settings are listed as key and value in turn, so these four texts make two dictionary
    // entries.
    configs["vinyl"].settings[0] = "TimeCodeAbsOnOff0";
    configs["vinyl"].settings[1] = "1";
    configs["vinyl"].settings[2] = "Mode";
    configs["vinyl"].settings[3] = "relative";
    configs["plain"] = driver("Plain");
    install("recording", "vinyl.so");
    install("recording", "plain.so");
    makeServer();
    server->loadPlugins();

    auto settings = server->pluginSettings(str(u"Torvex Vinyl input").get());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->count(), 2u);
    auto* value = settings->objectForKey(str(u"TimeCodeAbsOnOff0").get());
    ASSERT_TRUE(value) << "keys are the program's own strings, found by hash and equality";
    ASSERT_TRUE(value->isKindOfClass(&ZvString::classRecord)) << "values are copied into the program's strings";
    EXPECT_EQ(units(static_cast<ZvString*>(value)), u"1");

    auto empty = server->pluginSettings(str(u"Plain").get());
    ASSERT_TRUE(empty) << "a plug-in without settings gives an empty dictionary";
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_FALSE(server->pluginSettings(str(u"Nobody").get()));

    // The object comes first and the key second, so this sets TimeCodeOnOff1 to "0". The plug-in's
    // log entry prints them the other way round, key before value.
    auto changed = ZvMutableDictionary::dictionaryWithCapacity(2);
    changed->setObjectForKey(str(u"0").get(), str(u"TimeCodeOnOff1").get());
    server->setPluginSettings(str(u"Torvex Vinyl input").get(), changed.get());
    EXPECT_EQ(countEvents("vinyl: setSettings TimeCodeOnOff1 0"), 1u);

    // Disabling works in one direction only: new settings are held back and the count stays at 1,
    // while reading the plug-in's settings still succeeds.
    server->setDisabled(str(u"Torvex Vinyl input").get(), true);
    server->setPluginSettings(str(u"Torvex Vinyl input").get(), changed.get());
    EXPECT_EQ(countEvents("vinyl: setSettings TimeCodeOnOff1 0"), 1u) << "a disabled plug-in gets no settings";
    EXPECT_TRUE(server->pluginSettings(str(u"Torvex Vinyl input").get())) << "but still gives its own";
}

// Two plug-ins share the name "Twin", to show which one a call by name reaches. Menu title,
// command id and device match use the first of that name whether it is enabled or not; opening a
// window uses the first enabled one.
TEST_F(ZvInputServerTest, MenuTitlesAndCommandIdsByName)
{
    configs["untitled"] = driver("Untitled");
    configs["empty"] = driver("Empty title");
    configs["empty"].menuTitle = "";
    configs["first"] = driver("Twin");
    configs["first"].menuTitle = "Twin window...";
    configs["first"].matchId = "USB\\VID_1";
    configs["second"] = driver("Twin");
    configs["second"].matchId = "USB\\VID_2";
    install("recording", "untitled.so");
    install("recording", "empty.so");
    install("recording", "first.so");
    install("recording", "second.so");
    makeServer();
    server->loadPlugins();

    EXPECT_FALSE(server->pluginMenuTitle(str(u"Untitled").get())) << "null title: no menu item";
    auto emptyTitle = server->pluginMenuTitle(str(u"Empty title").get());
    ASSERT_TRUE(emptyTitle) << "an empty title is still a title";
    EXPECT_EQ(emptyTitle->length(), 0u);
    EXPECT_EQ(units(server->pluginMenuTitle(str(u"Twin").get()).get()), u"Twin window...");

    EXPECT_EQ(server->pluginMenuCommandId(str(u"Twin").get()), 0) << "0 at construction";
    server->setPluginMenuCommandId(str(u"Twin").get(), 32986);
    server->setDisabled(str(u"Twin").get(), true); // the first of the two only
    EXPECT_EQ(server->pluginMenuCommandId(str(u"Twin").get()), 32986) << "asked enabled or not";
    EXPECT_EQ(server->pluginMenuCommandId(str(u"Nobody").get()), 0);

    EXPECT_TRUE(server->pluginMatchesDevice(str(u"Twin").get(), str(u"USB\\VID_1").get()))
        << "the first of the name answers, disabled or not";
    // The second twin would match this device, but the search ends at the first, which only knows
    // VID_1.
    EXPECT_FALSE(server->pluginMatchesDevice(str(u"Twin").get(), str(u"USB\\VID_2").get()));
    EXPECT_FALSE(server->pluginMatchesDevice(str(u"Nobody").get(), str(u"USB\\VID_1").get()));
    EXPECT_EQ(server->showPluginWindow(str(u"Twin").get(), nullptr), 1) << "the enabled twin's window";
    EXPECT_EQ(countEvents("second: showWindow none"), 1u);
    EXPECT_EQ(countEvents("first: showWindow none"), 0u);
}

// Reset replaces every driver with a freshly loaded one and then calls resetSettings on each,
// without starting any. "Two" was disabled beforehand, yet it gets its reset, because the new
// driver begins enabled.
TEST_F(ZvInputServerTest, ResetLoadsAgainAndResetsEveryPlugin)
{
    configs["one"] = driver("One");
    configs["two"] = driver("Two");
    install("recording", "one.so");
    install("recording", "two.so");
    makeServer();
    server->loadPlugins();
    server->setDisabled(str(u"Two").get(), true);

    server->resetPlugins();
    EXPECT_EQ(countEvents("one: destroyed"), 1u);
    EXPECT_EQ(countEvents("two: destroyed"), 1u);
    EXPECT_EQ(countEvents("one: resetSettings"), 1u);
    EXPECT_EQ(countEvents("two: resetSettings"), 1u) << "the flag lived only in the old driver";
    EXPECT_EQ(countEvents("one: start"), 0u) << "nothing is started";
    EXPECT_EQ(names(server->pluginNames().get()).size(), 3u);
}

// The plug-in asks for a restart from inside its own tick, when unloading it would remove the code
// that is still running. The request is therefore posted, and is carried out only when the main
// thread's messages are processed.
TEST_F(ZvInputServerTest, APluginAskingForARestartInItsTickSurvives)
{
    configs["user"] = driver("Torvex User defined input");
    configs["asker"] = driver("Asker");
    configs["asker"].restartOnTick = true;
    const std::string asker = install("recording", "asker.so");
    install("recording", "user.so");
    makeServer();
    server->startPlugins(str(kUser).get());
    server->startPlugins(nullptr);

    server->tickPlugins();
    EXPECT_EQ(countEvents("restart all"), 0u) << "nothing is unloaded while the plug-in's tick runs";
    EXPECT_EQ(countEvents("asker: destroyed"), 0u);

    Threads::ZvThread::processPendingMessages();
    EXPECT_EQ(countEvents("restart all"), 1u);
    EXPECT_EQ(countEvents("asker: stop"), 1u);
    EXPECT_EQ(countEvents("asker: destroyed"), 1u);
    // The first start and the one made by the restart. The user-defined plug-in shows the same
    // count because the callback starts it by name before starting the rest.
    EXPECT_EQ(countEvents("asker: start"), 2u);
    EXPECT_EQ(countEvents("user: start"), 2u);
    EXPECT_TRUE(isModuleLoaded(asker)) << "loaded again by the restart";

    // The restarted plug-in works, and can ask again.
    server->tickPlugins();
    Threads::ZvThread::processPendingMessages();
    EXPECT_EQ(countEvents("restart all"), 2u);
}

// Here the posted restart is reached too early: the plug-in pumps messages while its tick is still
// on the stack. The restart must notice this, leave everything loaded, and be posted again once
// the tick has returned.
TEST_F(ZvInputServerTest, ARestartReachedInsideAPluginsOwnLoopWaitsForTheCallToEnd)
{
    configs["asker"] = driver("Asker");
    configs["asker"].restartOnTick = true;
    install("recording", "asker.so");
    makeServer();
    server->startPlugins(nullptr);

    pumpOnEvent = "asker: asked restart";
    server->tickPlugins();
    EXPECT_EQ(countEvents("restart all"), 0u) << "the posted restart ran inside the tick, and waited";
    EXPECT_EQ(countEvents("asker: destroyed"), 0u);

    // Switched off before the next pump, so the restart then runs outside any plug-in call.
    pumpOnEvent.clear();
    Threads::ZvThread::processPendingMessages();
    EXPECT_EQ(countEvents("restart all"), 1u) << "posted again when the tick was over";
    EXPECT_EQ(countEvents("asker: destroyed"), 1u);
    EXPECT_EQ(countEvents("asker: start"), 2u);
}

// A window keeps a reference to its driver, so a stop of all can't unload that module at once. The
// server sets it aside as retired and keeps a reference of its own until the window has let go.
TEST_F(ZvInputServerTest, AModuleStaysLoadedWhileItsWindowIsOpen)
{
    configs["windowed"] = driver("Windowed");
    configs["windowed"].keepWindowOpen = true;
    const std::string path = install("recording", "windowed.so");
    makeServer();
    server->startPlugins(nullptr);
    // Only the address is used, as a parent that isn't null.
    int parent = 0;
    EXPECT_EQ(server->showPluginWindow(str(u"Windowed").get(), &parent), 1);
    ASSERT_EQ(openWindows.size(), 1u);

    server->stopPlugins(nullptr);
    EXPECT_EQ(countEvents("windowed: destroyed"), 0u) << "the window still holds the driver";
    EXPECT_TRUE(isModuleLoaded(path));
    EXPECT_EQ(server->retiredModuleCount(), 1u);

    // A restart loads a fresh driver beside the old one, whose window keeps working.
    server->startPlugins(nullptr);
    EXPECT_EQ(countEvents("windowed: start"), 2u);
    // Taken off the list before it is closed, so TearDown doesn't close the same window again.
    OpenWindow open = openWindows.front();
    openWindows.clear();
    open.close(open.window); // runs the module's code
    EXPECT_EQ(countEvents("windowed: window closed"), 1u);
    EXPECT_EQ(countEvents("windowed: destroyed"), 0u) << "the server's own reference is left";

    // The tick is where retired modules are looked at again: the closed window no longer holds the
    // driver, so the server drops the last reference and frees the module.
    server->tickPlugins();
    EXPECT_EQ(countEvents("windowed: destroyed"), 1u);
    EXPECT_EQ(server->retiredModuleCount(), 0u) << "freed once the window let go";
    server->stopPlugins(nullptr);
    // One was the retired driver and the other its replacement, which had no window open and so is
    // unloaded by the stop itself.
    EXPECT_EQ(countEvents("windowed: destroyed"), 2u);
    EXPECT_FALSE(isModuleLoaded(path));
}

} // namespace

// A deck's vinyl switches reach the vinyl plug-in through the server, and the deck reads the
// plug-in's absolute-mode setting (a text, as plug-ins give their settings) back for its panel.
TEST_F(ZvInputServerTest, ADeckHandsItsVinylSwitchesToTheVinylPlugin)
{
    configs["vinyl"] = driver("Torvex Vinyl input");
    configs["vinyl"].settings[0] = "TimeCodeAbsOnOff0";
    configs["vinyl"].settings[1] = "1";
    install("recording", "vinyl.so");
    makeServer();
    server->loadPlugins();
    // Decks find the server through this program-wide setting. It must be set back to null before
    // TearDown destroys the server; the inner block ends first, so no deck is left by then.
    ZvSetControllerInputServer(server.get());
    {
        DeckTest::DeckEngine engine(44100, 1);
        DeckTest::RecordingPlayerView view;
        engine.deck(0)->setView(&view);
        // Empties the log first, so a count of 1 belongs to this switch alone. The posted calls
        // are run before returning, since the checks that follow read the log and the view
        // straight away.
        const auto switchVinyl = [&](float on) {
            events.clear();
            engine.send(0, PlayerParameter_VinylScratchOn, on);
            engine.settle(0);
            Threads::ZvThread::processPendingMessages();
        };
        switchVinyl(1.0f);
        EXPECT_EQ(countEvents("vinyl: setSettings TimeCodeOnOff0 1"), 1u);
        EXPECT_TRUE(view.vinyl);
        EXPECT_TRUE(view.absolute) << "the plug-in's \"1\" reads as on";

        // The Abs button turns the plug-in's setting off: the recording plug-in keeps giving
        // "1", so each press asks for the opposite of that.
        events.clear();
        EXPECT_TRUE(engine.deck(0)->performAction(1002, DeckTest::TestControl::make(1001).get()));
        Threads::ZvThread::processPendingMessages();
        EXPECT_EQ(countEvents("vinyl: setSettings TimeCodeAbsOnOff0 0"), 1u);

        switchVinyl(0.0f);
        EXPECT_EQ(countEvents("vinyl: setSettings TimeCodeOnOff0 0"), 1u);
        EXPECT_FALSE(view.vinyl);
        // The view was declared after the engine and so is destroyed before it. Taking it off the
        // deck here keeps the deck from holding a pointer to a dead view.
        engine.deck(0)->setView(nullptr);
    }
    ZvSetControllerInputServer(nullptr);
}
