// The wizard's own waits for a running map: its stops (the wizard opened, another map or input
// chosen, the map deleted) and its test runs (step 3's Save). The library here has a map's
// thread wait for the GUI thread without a bound, as the program's library does up to its 30 s
// and 5 s limits, so a wait of the GUI thread that such a call could hold hangs and the watchdog
// fails the test. A stop has the map's library calls refused at once; a test run answers them at
// once, on the GUI thread that waits for the run.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "foundation/ZvThread.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/support/TestWatchdog.h"

#include <QPlainTextEdit>


using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace WizardTest;

namespace {

constexpr uint32_t kLibrary = 3;
constexpr uint32_t kSortFieldName = 67023; // a read the library answers on its GUI thread
constexpr uint32_t kFadeOutLength = 67039; // a command it runs there
// Where the map's code tells deck 0 what the library answered.
constexpr uint32_t kToldId = 66999;
// Only a hang reaches it.
constexpr double kWaitBound = 60.0;

// The map's library read and command, and what they answered, told to deck 0.
constexpr char kLibraryCalls[] = "local sort = InputLib.GetProperty(3, 67023, 0, 0)\n"
                                 "local done = InputLib.SetProperty(3, 67039, 0, 0, 5)\n"
                                 "InputLib.SetProperty(0, 66999, 0, 0, tostring(sort) .. '/' .. tostring(done))\n";

class WizardHostWaitsTest : public WizardFixture
{
protected:
    WizardHostWaitsTest()
    {
        host.controller(kLibrary).setPropertyValue(kSortFieldName, 0, 0, ZvString::stringWithWideChars(u"Title").get());
    }

    // From now on the library has a map's thread wait for this (GUI) thread.
    void libraryWaitsForTheGuiThread()
    {
        host.controller(kLibrary).answerOnThread(Threads::ZvThread::currentThread(),
                                                 [this] { return host.pluginWaits() > 0; });
    }

    // The Deck map runs with the library calls as the handler of the program's shut-down event,
    // stored with step 3's Save: its test run replays the map's shut-down code, which calls it.
    void saveShutDownHandler()
    {
        makeDeckMap(false);
        ASSERT_EQ(driver->instanceCount(), 1u);
        showStep(2);
        ASSERT_TRUE(pick(2, 1149, QStringLiteral("OnSystem_AppShutDown")));
        click(2, 1154);
        ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnSystem_AppShutDown")));
        control<QPlainTextEdit>(2, 1153)->setPlainText(QString::fromUtf8(kLibraryCalls));
        TestWatchdog watchdog("step 3's Save and its test run", kWaitBound);
        click(2, 1147);
    }

    // What the map's code told deck 0, in order.
    std::vector<std::string> told() const
    {
        std::vector<std::string> answers;
        for (const auto& set : const_cast<WizardHostWaitsTest*>(this)->host.controller(0).propertySets())
            if (set.id == kToldId) answers.push_back(utf8Of(static_cast<ZvString*>(set.value.get())));
        return answers;
    }
    size_t libraryCommands()
    {
        size_t count = 0;
        for (const auto& set : host.controller(kLibrary).propertySets()) count += set.id == kFadeOutLength;
        return count;
    }
};

TEST_F(WizardHostWaitsTest, ATestRunAnswersTheMapsLibraryReadAndCommandAtOnce)
{
    libraryWaitsForTheGuiThread();
    saveShutDownHandler();
    if (HasFatalFailure()) return;
    EXPECT_EQ(told(), std::vector<std::string>{"Title/true"});
    EXPECT_EQ(libraryCommands(), 1u);
    EXPECT_EQ(host.pluginWaits(), 0);
}

// The wizard's commands that stop the running instances.
enum class StopPath { mapChosen, inputChosen, mapDeleted, wizardOpenedAgain };

class WizardStopWaitsTest : public WizardHostWaitsTest, public testing::WithParamInterface<StopPath>
{
protected:
    void stopThrough(StopPath path)
    {
        switch (path) {
        case StopPath::mapChosen:
            ASSERT_TRUE(choose(0, 1100, QStringLiteral("<None selected>")));
            break;
        case StopPath::inputChosen:
            ASSERT_TRUE(choose(0, 1114, QStringLiteral("<None selected>")));
            break;
        case StopPath::mapDeleted:
            click(0, 1123);
            break;
        case StopPath::wizardOpenedAgain:
            // The host stops the plug-ins (the fake host only counts it), then the wizard stops
            // the driver's own instances.
            wizard->closeWindows();
            wizard->openWizard();
            break;
        }
    }
};

TEST_P(WizardStopWaitsTest, TheMapsLibraryCallsInItsShutDownAreRefusedAtOnce)
{
    saveShutDownHandler();
    if (HasFatalFailure()) return;
    ASSERT_EQ(told(), std::vector<std::string>{"Title/true"});
    libraryWaitsForTheGuiThread();
    host.controller(0).clearRecords();
    const size_t commands = libraryCommands();
    {
        TestWatchdog watchdog("the wizard's stop of the map", kWaitBound);
        stopThrough(GetParam());
    }
    EXPECT_EQ(driver->instanceCount(), 0u);
    EXPECT_EQ(told(), std::vector<std::string>{"nil/false"});
    EXPECT_EQ(libraryCommands(), commands);
    EXPECT_EQ(host.pluginWaits(), 0);
}

std::string stopPathName(const testing::TestParamInfo<StopPath>& info)
{
    const char* const names[] = {"another_map_chosen", "another_input_chosen", "the_map_deleted",
                                 "the_wizard_opened_again"};
    return names[size_t(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Paths, WizardStopWaitsTest,
                         testing::Values(StopPath::mapChosen, StopPath::inputChosen, StopPath::mapDeleted,
                                         StopPath::wizardOpenedAgain),
                         stopPathName);

} // namespace
