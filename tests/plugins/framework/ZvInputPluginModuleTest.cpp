// Plug-ins built on the framework, loaded as the program loads them: each module starts and
// stops its own copy of the foundation, answers the driver interface, reads the program's
// objects, runs its threads' posted calls in Qt's loop and leaves nothing behind when unloaded.
#include "app/ZvInputServer.h"

#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformModule.h"
#include "tests/plugins/framework/modules/TestFrameworkHooks.h"
#include "tests/plugins/kit/ZvLoadedModule.h"
#include "tests/plugins/kit/ZvModuleLoadingTest.h"
#include "tests/plugins/kit/ZvProcessThreads.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

using namespace Zelvora;
using namespace Zelvora::PluginTestKit;
namespace fs = std::filesystem;

namespace {

std::mutex eventsMutex;
std::vector<std::string> events; // guarded by eventsMutex
std::set<std::string> failInit;  // stems whose next init fails; main thread only

} // namespace

extern "C" __attribute__((visibility("default"))) void torvexFrameworkTestEvent(const char* stem, const char* event)
{
    std::lock_guard lock(eventsMutex);
    events.push_back(std::string(stem) + ": " + event);
}

extern "C" __attribute__((visibility("default"))) bool torvexFrameworkTestFailInit(const char* stem)
{
    return failInit.count(stem) != 0;
}

namespace {

std::vector<std::string> takeEvents()
{
    std::lock_guard lock(eventsMutex);
    return std::exchange(events, {});
}

bool hasEvent(const std::string& event)
{
    std::lock_guard lock(eventsMutex);
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Runs Qt's loop until `done` or the deadline.
template <class Condition>
bool pumpUntil(Condition done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class NullHost final : public ZvInputHost
{
public:
    AudioUnit::ZvAudioUnitGraph* graph() override { return &graph_; }
    void setDisabled(const ZvString*, bool) override {}
    void hostRestartPlugins(const ZvString*) override {}
    void hostStopPlugins(const ZvString*) override {}
    void claimDevice(const ZvString*) override {}
    bool isDeviceClaimed(const ZvString*) override { return false; }

private:
    ZvEmptyGraph graph_;
};

class ZvInputPluginModuleTest : public ZvModuleLoadingTest
{
protected:
    void SetUp() override
    {
        takeEvents();
        failInit.clear();
        folder = fs::path(TestHome::path())
            / ("input-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        QCoreApplication::processEvents();
        // A checked build's runtime starts a helper thread of its own with the first thread
        // made: have it running before a test counts the process's threads.
        std::thread([] {}).join();
    }

    // Copies the test plug-in of `kind` ("midi", "plain") into the plug-in folder as
    // `<stem>.so`.
    std::string install(const char* kind, const std::string& stem)
    {
        const fs::path target = folder / (stem + ".so");
        fs::copy_file(fs::path(TEST_FRAMEWORK_MODULE_DIR) / (std::string("test_framework_") + kind + ".so"), target,
                      fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all);
        return target.string();
    }

    static bool isModuleLoaded(const std::string& path)
    {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }

    fs::path folder;
};

// A module opened directly, its export called as the server calls it.
struct OpenedModule
{
    explicit OpenedModule(const std::string& path) : handle(Platform::openModule(path))
    {
        if (handle)
            factory = reinterpret_cast<ZvNewInputDriverFunction>(Platform::moduleSymbol(handle, kZvNewInputDriverSymbol));
    }
    ~OpenedModule() { Platform::closeModule(handle); }

    // The driver interface of a new driver (the first pointer released, as the server does).
    ZvInputDriver* newDriver() { return PluginTestKit::newInputDriver(factory); }

    Platform::ModuleHandle handle = nullptr;
    ZvNewInputDriverFunction factory = nullptr;
};

// A module kept loaded (its thread may outlive its drivers) stays when it is closed; one that is
// not goes.
TEST_F(ZvInputPluginModuleTest, AModuleKeptLoadedStaysAfterItIsClosed)
{
    for (const bool kept : {false, true}) {
        const std::string path = install("plain", kept ? "kept" : "closed");
        Platform::ModuleHandle handle = Platform::openModule(path);
        ASSERT_TRUE(handle) << path;
        if (kept)
            Platform::keepModuleLoaded(Platform::moduleSymbol(handle, kZvNewInputDriverSymbol));
        Platform::closeModule(handle);
        EXPECT_EQ(isModuleLoaded(path), kept) << path;
    }
}

TEST_F(ZvInputPluginModuleTest, ExportsOnlyTheFactory)
{
    for (const char* kind : {"midi", "plain"}) {
        const std::string path = install(kind, kind);
        const std::string command = "nm -D --defined-only '" + path + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::vector<std::string> symbols;
        char line[512];
        while (fgets(line, sizeof line, pipe.get())) {
            std::string text(line);
            text.erase(text.find_last_not_of("\n") + 1);
            symbols.push_back(text.substr(text.find_last_of(' ') + 1));
        }
        EXPECT_EQ(symbols, std::vector<std::string>{"NewInputDriver"}) << kind;
    }
}

TEST_F(ZvInputPluginModuleTest, AnswersTheDriverAndIdentityInterfacesOnly)
{
    OpenedModule module(install("plain", "identity"));
    ASSERT_TRUE(module.factory);
    Platform::AsioUnknown* object = module.factory();
    ASSERT_TRUE(object);

    struct Case
    {
        Platform::ClassId id;
        int32_t result;
        bool answers;
    };
    const Platform::ClassId other{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    const Case cases[] = {
        {kZvInputDriverInterfaceId, Platform::kResultOk, true},
        {Platform::kUnknownInterfaceId, Platform::kResultOk, true},
        {other, int32_t(0x80004002u), false},
    };
    uint32_t expectedCount = 1;
    for (const Case& entry : cases) {
        void* answer = reinterpret_cast<void*>(uintptr_t(1));
        EXPECT_EQ(object->queryInterface(entry.id, &answer), entry.result);
        if (entry.answers) {
            // One object: the driver pointer is the object's, and it took a reference.
            EXPECT_EQ(answer, static_cast<void*>(object));
            ++expectedCount;
        } else {
            EXPECT_EQ(answer, nullptr);
        }
        EXPECT_EQ(object->addRef(), expectedCount + 1);
        EXPECT_EQ(object->release(), expectedCount);
    }
    auto* driver = static_cast<ZvInputDriver*>(object);
    ZvObjectPtr<ZvString> title = str(u"set");
    EXPECT_EQ(driver->menuTitle(&title), &title);
    EXPECT_FALSE(title) << "the base's menu title is none";
    EXPECT_FALSE(driver->isDisabled());
    EXPECT_EQ(driver->menuCommandId(), 0);
    driver->setMenuCommandId(32985);
    EXPECT_EQ(driver->menuCommandId(), 32985);

    // Release answers 0 exactly when it destroyed the driver.
    for (uint32_t remaining = expectedCount - 1; remaining > 0; --remaining) {
        EXPECT_EQ(object->release(), remaining);
        EXPECT_FALSE(hasEvent("identity: destroyed"));
    }
    EXPECT_EQ(object->release(), 0u);
    EXPECT_TRUE(hasEvent("identity: destroyed"));
}

TEST_F(ZvInputPluginModuleTest, DriversShareOneFoundationStartAndAFailedInitLeavesTheCount)
{
    const std::set<std::string> before = threadIds();
    {
        OpenedModule module(install("midi", "shared"));
        ZvInputDriver* first = module.newDriver();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->tick(), 1);
        ZvInputDriver* second = module.newDriver();
        ASSERT_TRUE(second);
        EXPECT_EQ(first->tick(), 2);

        failInit.insert("shared");
        EXPECT_EQ(module.newDriver(), nullptr);
        EXPECT_EQ(first->tick(), 2) << "a failed init gives its library reference back";
        failInit.clear();

        EXPECT_EQ(second->release(), 0u);
        EXPECT_EQ(first->tick(), 1);
        EXPECT_EQ(first->release(), 0u);

        // With no driver left the foundation is stopped: a failed init from count 0 starts and
        // stops it again, and the next driver starts it anew.
        failInit.insert("shared");
        EXPECT_EQ(module.newDriver(), nullptr);
        failInit.clear();
        ZvInputDriver* again = module.newDriver();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->tick(), 1);
        EXPECT_EQ(again->release(), 0u);
    }
    const std::set<std::string> after = threadIds();
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
        << "the module's threads are gone";
}

TEST_F(ZvInputPluginModuleTest, ReadsTheProgramsObjects)
{
    OpenedModule module(install("plain", "reader"));
    ZvInputDriver* driver = module.newDriver();
    ASSERT_TRUE(driver);

    auto settings = ZvMutableArray::arrayWithCapacity(16);
    settings->addObject(str(u"Deck").get());
    settings->addObject(ZvNumber::numberWithInt(-7).get());
    settings->addObject(ZvNumber::numberWithBool(true).get());
    settings->addObject(ZvNumber::numberWithDouble(2.5).get());
    settings->addObject(ZvNumber::numberWithFloat(1.25f, 2).get());
    settings->addObject(ZvNumber::numberWithLongLong(-5000000000LL).get());
    settings->addObject(ZvNumber::numberWithUnsignedChar(200).get());
    settings->addObject(ZvNumber::numberWithUnsignedInt(4000000000u).get());
    settings->addObject(ZvNumber::numberWithUnsignedLongLong(7).get());
    auto inner = ZvMutableArray::arrayWithCapacity(2);
    inner->addObject(str(u"a").get());
    settings->addObject(inner.get());
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(2);
    dictionary->setObjectForKey(str(u"01").get(), str(u"MidiDriverID").get());
    dictionary->setObjectForKey(ZvNumber::numberWithInt(3).get(), str(u"Count").get());
    settings->addObject(dictionary.get());
    driver->setSettings(settings.get());

    // The program's own reading of each number, to compare the module's with.
    std::string expected = "reader: settings A[S:Deck";
    for (uint32_t at = 1; at <= 8; ++at) {
        const auto* number = static_cast<const ZvNumber*>(settings->objectAtIndex(at));
        std::string text;
        ZvObjectPtr<ZvString> value = number->stringValue();
        for (uint32_t unit = 0; unit < value->length(); ++unit)
            text += char(value->wideChars()[unit]);
        expected += ",N" + std::to_string(number->numberKind()) + ":" + text + ":" + std::to_string(number->intValue());
    }
    expected += ",A[S:a],D{S:Count=N" + std::to_string(ZvNumber::numberWithInt(3)->numberKind()) + ":3:3,S:MidiDriverID=S:01}]";
    const std::vector<std::string> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], expected);

    driver->matchesDevice(str(u"\\\\?\\hid#vid_1234&pid_5678").get());
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"reader: device \\\\?\\hid#vid_1234&pid_5678"});
    EXPECT_EQ(driver->release(), 0u);
}

TEST_F(ZvInputPluginModuleTest, LoadsThroughTheServerRunsPostedCallsInQtsLoopAndUnloadsCleanly)
{
    const std::string midiPath = install("midi", "alpha");
    const std::string plainPath = install("plain", "beta");
    ZvNotificationCenter* programCenter = ZvNotificationCenter::defaultCenter();
    Threads::ZvThread* programMainThread = Threads::ZvThread::currentThread();
    ASSERT_TRUE(programCenter);
    ASSERT_TRUE(programMainThread);
    const std::set<std::string> before = threadIds();

    ZvEmptyGraph graph;
    auto server = ZvInputServer::create(&graph, [](const ZvString*) {}, folder.string());
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->startPlugins(nullptr));
    EXPECT_TRUE(isModuleLoaded(midiPath));
    EXPECT_TRUE(isModuleLoaded(plainPath));
    ASSERT_EQ(server->retiredModuleCount(), 0u);
    EXPECT_TRUE(hasEvent("alpha: start"));
    EXPECT_TRUE(hasEvent("beta: start"));
    auto names = server->pluginNames();
    ASSERT_EQ(names->count(), 3u);

    // Each module's worker posted a call to its library's main thread: Qt's loop runs it.
    EXPECT_TRUE(pumpUntil([] { return hasEvent("alpha: posted call ran") && hasEvent("beta: posted call ran"); }));

    EXPECT_TRUE(server->stopPlugins(nullptr));
    EXPECT_TRUE(hasEvent("alpha: destroyed"));
    EXPECT_TRUE(hasEvent("beta: destroyed"));
    // Nothing of the modules holds them: the server let every one go. (The system may keep a
    // closed module mapped while the GUI thread holds thread-local state of its copy.)
    EXPECT_EQ(server->retiredModuleCount(), 0u);
    QCoreApplication::processEvents();

    // A second start after the full stop starts each library's foundation afresh.
    takeEvents();
    EXPECT_TRUE(server->startPlugins(nullptr));
    EXPECT_TRUE(pumpUntil([] { return hasEvent("alpha: posted call ran") && hasEvent("beta: posted call ran"); }));
    EXPECT_TRUE(server->stopPlugins(nullptr));
    EXPECT_TRUE(hasEvent("alpha: destroyed"));
    EXPECT_EQ(server->retiredModuleCount(), 0u);
    QCoreApplication::processEvents();

    const std::set<std::string> after = threadIds();
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
        << "the modules' threads are gone";
    // The program's own foundation is as it was: the same centre and main thread, whose posted
    // calls still run.
    EXPECT_EQ(ZvNotificationCenter::defaultCenter(), programCenter);
    EXPECT_EQ(Threads::ZvThread::currentThread(), programMainThread);
    static bool ran = false;
    ran = false;
    EXPECT_TRUE(programMainThread->postSelector([](ZvObject*, ZvObject*) { ran = true; return int32_t(0); }, nullptr,
                                                nullptr));
    Threads::ZvThread::processPendingMessages();
    EXPECT_TRUE(ran);
}

TEST_F(ZvInputPluginModuleTest, StartsAndStopsThroughItsOwnCalls)
{
    OpenedModule module(install("midi", "direct"));
    ZvInputDriver* driver = module.newDriver();
    ASSERT_TRUE(driver);
    NullHost host;
    EXPECT_TRUE(driver->start(&host));
    EXPECT_TRUE(pumpUntil([] { return hasEvent("direct: posted call ran"); }));
    EXPECT_TRUE(driver->stop(&host));
    EXPECT_EQ(driver->release(), 0u);
}

} // namespace
