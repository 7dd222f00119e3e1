// What the wizard does in the running controller instances: "Apply map" loads the edited tables,
// showing step 2 and the omni switches install the input callback, step 3's Save and UnAssign
// take the event listeners down and put them back, "View data" opens the data monitors and
// opening the wizard closes them.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/userinput/ZvDataMonitorWindow.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvWizardInstances.h"
#include "plugins/userinput/wizard/ZvApplyMapText.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>

#include <algorithm>
#include <filesystem>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace WizardTest;
namespace fs = std::filesystem;

namespace {

class WizardInstancesTest : public WizardFixture
{
protected:
    // The Deck map on its port with a button at 90 24 (instance 0) and the second step shown.
    void makePlayMap()
    {
        makeDeckMap(false);
        if (HasFatalFailure()) return;
        ASSERT_EQ(driver->instanceCount(), 1u);
        nameControls({{"Play_0", ZvControlTypeButton, 0x09024}});
        showStep(1);
    }
    fs::path folderFile(const char* name) const { return fs::path(ZvInputDriverUser::mapFolderPath()) / name; }
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const Box& box : shown) texts.push_back(box.text);
        return texts;
    }
    // Assigns the players' Run event and stores `code` as its handler.
    void saveRunHandler(const QString& code)
    {
        showStep(2);
        ASSERT_TRUE(choose(2, 1150, QStringLiteral("players")));
        if (!rows(2, 1151).contains(QStringLiteral("OnPlayer_Run"))) {
            ASSERT_TRUE(pick(2, 1149, QStringLiteral("OnPlayer_Run")));
            click(2, 1154);
        }
        ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnPlayer_Run")));
        control<QPlainTextEdit>(2, 1153)->setPlainText(code);
        click(2, 1147);
    }
};

TEST_F(WizardInstancesTest, ApplyMapLoadsTheEditedTablesIntoTheRunningInstance)
{
    makePlayMap();
    assign(QStringLiteral("<None>"), QStringLiteral("Button:Play_0"), QStringLiteral("player(1)"),
           QStringLiteral("TimeStretchOnOff"));
    ASSERT_EQ(wizard->state().assignments.size(), 1u);
    // The instance still runs the tables it started with.
    const std::string lookup = "type(zvx.lookup_MidiCtrls and zvx.lookup_MidiCtrls[0x9024])";
    EXPECT_EQ(evaluate(0, lookup), "nil");

    shown.clear();
    click(1, 1121);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Information!");
    EXPECT_EQ(shown[0].text, "Map loaded.");
    EXPECT_EQ(shown[0].kind, ZvMessageBoxKind::information);
    EXPECT_EQ(shown[0].owner, wizard->tabControl());
    EXPECT_EQ(evaluate(0, lookup), "function");

    // The script holds the tables in their order.
    const std::string script = mapFile(kApplyMapFileName);
    const size_t names = script.find("zvx.CTRLTABLE =");
    const size_t table = script.find("zvx.lookup_MidiCtrls =");
    ASSERT_NE(names, std::string::npos);
    ASSERT_NE(table, std::string::npos);
    EXPECT_LT(names, table);
    std::vector<ZvObjectPtr<ZvString>> lines = wizard->state().directConnectLines;
    EXPECT_TRUE(script.ends_with(ZvLuaCodeGenerator::directConnectText(lines)));

    // A press on the port now reaches deck 1's time-stretch switch.
    ASSERT_TRUE(midi->deliverShort(0, 0x7F2490, 0));
    ASSERT_TRUE(drainUntil([&] { return !writesOf(0, PlayerParameter_TimeStretchEnabled).empty(); }));
    EXPECT_EQ(writesOf(0, PlayerParameter_TimeStretchEnabled), std::vector<float>{1.0f});
}

TEST_F(WizardInstancesTest, ApplyMapReportsWithoutInstancesAndEndsSilentlyOnAnUnwritableFile)
{
    const struct
    {
        const char* name;
        bool instanceRuns;
        bool fileBlocked;
        bool reported;
    } cases[] = {
        {"file cannot be made", true, true, false},
        {"no instance", false, false, true},
    };
    makePlayMap();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folderFile(kApplyMapFileName);
        std::error_code error;
        fs::remove_all(file, error);
        if (c.fileBlocked) fs::create_directory(file);
        if (!c.instanceRuns) driver->stopInstances(&host);
        shown.clear();
        click(1, 1121);
        EXPECT_EQ(boxTexts(), c.reported ? std::vector<std::string>{"Map loaded."} : std::vector<std::string>{});
        EXPECT_EQ(fs::is_regular_file(file), !c.fileBlocked);
        fs::remove_all(file, error);
    }
}

TEST_F(WizardInstancesTest, TheApplyScriptRepeatsACookiesTablesPerRunAndKeepsTheMapsBytes)
{
    ZvWizardState state;
    state.open();
    ASSERT_TRUE(state.generator);
    ZvMapHeader header;
    header.resetScalars();
    header.Type = ZvMapTypeHid;
    // Sorted by type: buttons of cookies 1 and 2, then a knob of cookie 1 again.
    const struct
    {
        int32_t type;
        int32_t cookie;
        int32_t byteIndex;
        const char* name;
    } controls[] = {{ZvControlTypeButton, 1, 0, "A"}, {ZvControlTypeButton, 2, 1, "B"}, {ZvControlTypeKnob, 1, 2, "C"}};
    for (const auto& c : controls) {
        ZvAssignedControl control;
        control.controlType = c.type;
        control.value2 = c.cookie;
        control.code0 = c.byteIndex;
        control.code = 0x01;
        control.name = stringFromUtf8(c.name);
        state.assignedControls.push_back(control);
    }
    const std::string hid = applyMapText(header, state);
    auto count = [](const std::string& text, const std::string& part) {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    const struct
    {
        const char* table;
        size_t times;
    } tables[] = {{"zvx.lookup_Button_1 =", 2}, {"zvx.lookup_Knob_1 =", 2}, {"zvx.lookup_Button_2 =", 1}};
    for (const auto& t : tables) EXPECT_EQ(count(hid, t.table), t.times) << t.table;
    // Both runs of cookie 1 give the same text.
    const std::string cookie1 = ZvLuaCodeGenerator::hidLookupTableText(1, state.assignedControls, state.assignments);
    EXPECT_EQ(count(hid, cookie1), 2u);
    EXPECT_LT(hid.find("zvx.CTRLTABLE_1"), hid.find("zvx.lookup_Button_1 ="));

    // A MIDI map's names go out as the UTF-8 bytes the map holds.
    header.Type = ZvMapTypeMidi;
    ZvAssignedControl volume;
    volume.controlType = ZvControlTypeSlider;
    volume.code0 = 0xB0;
    volume.code = 0x0B007;
    volume.value2 = 0x7F;
    volume.name = stringFromUtf8("Lautst\xC3\xA4rke");
    state.assignedControls = {volume};
    const std::string midi = applyMapText(header, state);
    EXPECT_NE(midi.find("SLIDER_Lautst\xC3\xA4rke"), std::string::npos);
    EXPECT_LT(midi.find("zvx.CTRLTABLE ="), midi.find("zvx.lookup_MidiCtrls ="));
}

TEST_F(WizardInstancesTest, StepTwoAndTheOmniSwitchesInstallTheInputCallback)
{
    makePlayMap();
    const fs::path file = folderFile(kTestCallbackFileName);
    const struct
    {
        const char* action;
        int32_t step; // the tab shown, or -1 to click `id` on step 1
        int32_t id;
        bool installs;
    } cases[] = {
        {"step 1 shown", 0, 0, false},       {"step 2 shown", 1, 0, true},
        {"step 3 shown", 2, 0, false},       {"Midi omni mode", -1, 1133, true},
        {"Instance omni mode", -1, 1137, true}, {"Ignore repeating data", -1, 1132, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        if (c.step < 0) showStep(0);
        std::error_code error;
        fs::remove(file, error);
        ASSERT_TRUE(run(0, "zvx.OnShortMidiFromController = nil").empty());
        if (c.step >= 0)
            showStep(c.step);
        else
            click(0, c.id);
        EXPECT_EQ(fs::exists(file), c.installs);
        EXPECT_EQ(evaluate(0, "type(zvx.OnShortMidiFromController)"), c.installs ? "function" : "nil");
        // The instance-omni callback looks controls up without the instance's number.
        if (c.id == 1137) {
            EXPECT_NE(mapFile(kTestCallbackFileName).find("instance omni mode"), std::string::npos);
        }
    }
}

TEST_F(WizardInstancesTest, SaveAndUnAssignTakeTheEventListenersDownAndPutThemBack)
{
    makePlayMap();
    const int32_t before = host.controller(0).listenerCount();
    shown.clear();
    saveRunHandler(QStringLiteral("runSeen = (runSeen or 0) + 1"));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Command saved"});
    ASSERT_GT(host.controller(0).listenerCount(), before);
    host.controller(0).raiseParameter(PlayerParameter_Run, 0, 0, 1.0f);
    ASSERT_TRUE(drainUntil([&] { return evaluate(0, "runSeen") == "1"; }));

    // Saving again replaces the listeners instead of adding a second set.
    const int32_t registered = host.controller(0).listenerCount();
    saveRunHandler(QStringLiteral("runSeen = (runSeen or 0) + 10"));
    EXPECT_EQ(host.controller(0).listenerCount(), registered);
    host.controller(0).raiseParameter(PlayerParameter_Run, 0, 0, 0.0f);
    ASSERT_TRUE(drainUntil([&] { return evaluate(0, "runSeen") == "11"; }));

    // A handler that does not compile: the save is confirmed and the instance's error follows.
    shown.clear();
    saveRunHandler(QStringLiteral("runSeen = "));
    ASSERT_TRUE(drainUntil([&] { return shown.size() >= 2; }));
    gui.drain();
    ASSERT_EQ(boxTexts().size(), 2u);
    EXPECT_EQ(shown[0].text, "Command saved");
    EXPECT_EQ(shown[1].caption, "Error");

    ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnPlayer_Run")));
    click(2, 1152);
    gui.drain();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_TRUE(rows(2, 1151).isEmpty());
    EXPECT_EQ(host.controller(0).listenerCount(), before);
}

TEST_F(WizardInstancesTest, ASaveThatStoresNothingLeavesTheListenersInPlace)
{
    makePlayMap();
    saveRunHandler(QStringLiteral("runSeen = 1"));
    const int32_t registered = host.controller(0).listenerCount();
    ASSERT_GT(registered, 0);
    const struct
    {
        const char* name;
        bool select;
        bool dropHandler;
    } cases[] = {{"nothing selected", false, false}, {"no stored handler", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control<QListWidget>(2, 1151)->setCurrentRow(c.select ? 0 : -1);
        if (c.dropHandler) wizard->state().eventHandlers.clear();
        shown.clear();
        click(2, 1147);
        gui.drain();
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(host.controller(0).listenerCount(), registered);
    }
}

TEST_F(WizardInstancesTest, ViewDataOpensTheMonitorsAndOpeningTheWizardClosesThem)
{
    makePlayMap();
    showStep(0);
    EXPECT_FALSE(instance(0).monitorWindow());
    click(0, 1127);
    QPointer<QWidget> monitor = instance(0).monitorWindow();
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->isVisible());
    click(0, 1127); // a second click keeps the one window
    EXPECT_EQ(instance(0).monitorWindow(), monitor.data());

    // A driver started on its own, its monitor open: the wizard's opening closes it.
    wizard->closeWindows();
    driver->stop(&host);
    ASSERT_TRUE(startDriver());
    ASSERT_EQ(driver->instanceCount(), 1u);
    instance(0).setDataWindowShown(true);
    monitor = instance(0).monitorWindow();
    ASSERT_TRUE(monitor);
    wizard->openWizard();
    ASSERT_TRUE(wizard->frame());
    EXPECT_TRUE(monitor.isNull() || !monitor->isVisible());
}

} // namespace
