// The built zvinputuser.so as the program loads it: through the input server it starts (installing
// the system scripts in the user's data folder), ticks, stops and unloads.
#include "app/ZvInputServer.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformFolders.h"
#include "plugins/framework/serial/ZvSerialPort.h"
#include "foundation/ZvArray.h"
#include "tests/plugins/kit/ZvModuleLoadingTest.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

using namespace Zelvora;
using namespace Zelvora::PluginTestKit;
namespace fs = std::filesystem;

namespace {

using UserInputModuleTest = ZvModuleLoadingTest;

TEST_F(UserInputModuleTest, StartsTicksStopsAndUnloadsThroughTheServer)
{
    const fs::path folder = fs::path(TestHome::path()) / "input-user";
    fs::create_directories(folder);
    fs::copy_file(USERINPUT_MODULE_PATH, folder / "zvinputuser.so", fs::copy_options::overwrite_existing);

    ZvEmptyGraph graph;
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

// The controller plug-ins as the program loads them, with no controller present: the MIDI ones
// find no USB device and do not start, the HID and serial ones start with no unit.
TEST_F(UserInputModuleTest, EveryControllerModuleStartsStopsAndUnloadsThroughTheServer)
{
    // The serial plug-in asks every serial device who it is: where there are some, it is only
    // loaded and unloaded.
    const bool serialPorts = SerialPort::ZvSerialPort::availablePorts()->count() != 0;
    const fs::path folder = fs::path(TestHome::path()) / "input-controllers";
    fs::create_directories(folder);
    const struct { const char* module; const char16_t* name; bool starts; bool serial = false; } modules[] = {
        {DENON_MODULE_PATH, u"Torvex Denon 1200,2500,3700,4500 and 5500 Input Plugin", false},
        {HERCULES_MODULE_PATH, u"Torvex Hercules Input Plugin", false},
        {ION_MODULE_PATH, u"Torvex Ion Input Plugin", false},
        {DAC3_MODULE_PATH, u"Torvex Dac3 Input Plugin", true},
        {XP10_MODULE_PATH, u"Torvex Xp10 Input Plugin", true},
        {DAC2_MODULE_PATH, u"Torvex Vesk1/Dac2 Input Plugin", true, true}};
    for (const auto& entry : modules)
        fs::copy_file(entry.module, folder / fs::path(entry.module).filename(), fs::copy_options::overwrite_existing);

    ZvEmptyGraph graph;
    auto server = ZvInputServer::create(
        &graph, [](const ZvString*) {}, folder.string());
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->loadPlugins());
    ASSERT_EQ(server->pluginNames()->count(), 7u) << "\"None\" and the six plug-ins";
    for (const auto& entry : modules) {
        if (entry.serial && serialPorts)
            continue;
        auto name = ZvString::stringWithWideChars(entry.name);
        EXPECT_EQ(server->startPlugins(name.get()), entry.starts) << name->UTF8String();
    }
    server->tickPlugins();
    for (const auto& entry : modules) {
        if (entry.serial && serialPorts)
            continue;
        auto name = ZvString::stringWithWideChars(entry.name);
        // Only a plug-in that made units has something to stop.
        EXPECT_FALSE(server->stopPlugins(name.get())) << name->UTF8String();
    }
    server->stopPlugins(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(server->retiredModuleCount(), 0u);
}

} // namespace
