// The built zvinputuser.so as the program loads it: through the input server it starts (installing
// the system scripts in the user's data folder), ticks, stops and unloads.
#include "app/ZvInputServer.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformFolders.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

using namespace Zelvora;
namespace fs = std::filesystem;

namespace {

class EmptyGraph final : public AudioUnit::ZvAudioUnitGraph
{
public:
    uint32_t controllerCount() const noexcept override { return 0; }
    AudioUnit::ZvAudioUnit* controller(uint32_t) const noexcept override { return nullptr; }
    ZvObjectPtr<ZvString> controllerName(uint32_t) const override { return ZvString::string(); }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isRunning() const override { return false; }
};

class UserInputModuleTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "plugins_UserInputModuleTest";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        ZvFoundationInitialize();
        Threads::ZvThread::initializeThreadSupport();
        Threads::ZvThread::adoptMainThread();
    }

    static void TearDownTestSuite()
    {
        Threads::ZvThread::releaseMainThread();
        Threads::ZvThread::terminateThreadSupport();
        ZvFoundationTerminate();
        delete application;
        application = nullptr;
    }

    static inline QApplication* application = nullptr;
};

TEST_F(UserInputModuleTest, StartsTicksStopsAndUnloadsThroughTheServer)
{
    const fs::path folder = fs::path(TestHome::path()) / "input-user";
    fs::create_directories(folder);
    fs::copy_file(USERINPUT_MODULE_PATH, folder / "zvinputuser.so", fs::copy_options::overwrite_existing);

    EmptyGraph graph;
    auto server = ZvInputServer::create(
        &graph, [](const ZvString*) {}, folder.string());
    ASSERT_TRUE(server);
    const auto userDefined = ZvString::stringWithWideChars(u"Torvex User defined input");
    // No map in the folder: it starts, installs its scripts and runs no instance.
    EXPECT_FALSE(server->startPlugins(userDefined.get()));
    server->startPlugins(nullptr);
    auto names = server->pluginNames();
    ASSERT_EQ(names->count(), 2u);
    EXPECT_TRUE(static_cast<ZvString*>(names->objectAtIndex(1))
                    ->isEqualToString(ZvString::stringWithWideChars(u"Torvex User defined input").get()));
    auto title = server->pluginMenuTitle(ZvString::stringWithWideChars(u"Torvex User defined input").get());
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->isEqualToString(ZvString::stringWithWideChars(u"Controller mapping...").get()));

    const fs::path system = fs::path(Platform::localApplicationDataFolder()) / "Zelvora/Torvex/CtrlMapsV108/ZvSystem";
    for (const char* file :
         {"newcontroller.lua", "engineparams.lua", "engineutils.lua", "mapper_players.lua", "mapper_recordcase.lua",
          "mapper_mastersection.lua", "mapper_mixer.lua", "events_libutils.lua"})
        EXPECT_TRUE(fs::exists(system / file)) << file;

    server->tickPlugins();
    EXPECT_TRUE(server->stopPlugins(nullptr));
    QCoreApplication::processEvents();
    EXPECT_EQ(server->retiredModuleCount(), 0u);
}

} // namespace
