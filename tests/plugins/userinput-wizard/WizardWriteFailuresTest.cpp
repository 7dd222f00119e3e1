// Map writes that fail: every command that writes the map says "Error!" and its lists (and the
// running instances' data filters) show what the file holds. The tests run as root, so a mode bit would not stop a write: a folder in place
// of the rewrite's work file (or of the file a copy goes to) makes the write fail for anyone.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QPlainTextEdit>

#include <filesystem>
#include <fstream>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace WizardTest;
namespace fs = std::filesystem;

namespace {

// The work files of the map rewrites: the sections and header, and the events.
constexpr const char* kWorkFiles[] = {kMapRewriteFileName, "tmpEventMapfile.$$$"};

class WizardWriteFailuresTest : public WizardFixture
{
protected:
    // The Deck map with Play_0 named and, on step 2, assigned.
    void makePlayMap()
    {
        makeDeckMap(false);
        if (HasFatalFailure()) return;
        nameControls({{"Play_0", ZvControlTypeButton, 0x09024}});
        showStep(1);
        assign(QStringLiteral("<None>"), QStringLiteral("Button:Play_0"), QStringLiteral("player(1)"),
               QStringLiteral("Play"));
        ASSERT_EQ(wizard->state().assignments.size(), 1u);
        showStep(0);
    }
    // From now on no rewrite of the map can make its work file.
    void blockWrites()
    {
        for (const char* name : kWorkFiles) {
            const fs::path folder = fs::path(ZvInputDriverUser::mapFolderPath()) / name;
            fs::create_directories(folder / "held");
        }
    }
    void unblockWrites()
    {
        for (const char* name : kWorkFiles) fs::remove_all(fs::path(ZvInputDriverUser::mapFolderPath()) / name);
    }
    // The last box was the error of a failed write.
    void expectWriteError()
    {
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().caption, "Error!");
        EXPECT_EQ(shown.back().text, "Could not write the map file.");
        EXPECT_EQ(shown.back().kind, ZvMessageBoxKind::error);
    }
    std::vector<std::string> controlNames() const
    {
        std::vector<std::string> names;
        for (const ZvAssignedControl& control : wizard->state().assignedControls) names.push_back(utf8Of(control.name.get()));
        return names;
    }
};

TEST_F(WizardWriteFailuresTest, NamingCommandsReportTheFailureAndShowTheFile)
{
    makePlayMap();
    const std::string before = mapFile("Deck.lua");
    blockWrites();
    const struct
    {
        const char* name;
        std::function<void()> command;
    } cases[] = {
        {"Save",
         [&] {
             auto* list = control<QListWidget>(0, 1128);
             list->clear();
             list->addItems({QStringLiteral("Button detected"), QStringLiteral("90 09025 7F"), QStringLiteral("hint")});
             answerAndClick(0, 1122, QStringLiteral("Cue"));
         }},
        {"Rename",
         [&] {
             control<QListWidget>(0, 1135)->setCurrentRow(0);
             answerAndClick(0, 1120, QStringLiteral("Stop"));
         }},
        {"Delete",
         [&] {
             control<QListWidget>(0, 1135)->setCurrentRow(0);
             click(0, 1119);
         }},
        {"a switch of the header", [&] { click(0, 1133); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        c.command();
        expectWriteError();
        EXPECT_EQ(controlNames(), std::vector<std::string>{"Play_0"});
        EXPECT_EQ(rows(0, 1135), QStringList{"0:Play"});
        EXPECT_EQ(mapFile("Deck.lua"), before);
    }
    // The header's switch shows the file's value again.
    EXPECT_FALSE(control<QAbstractButton>(0, 1133)->isChecked());
}

TEST_F(WizardWriteFailuresTest, AssignmentsAndEventsReportTheFailureAndShowTheFile)
{
    makePlayMap();
    showStep(1);
    const QStringList assigned = rows(1, 1141);
    blockWrites();
    shown.clear();
    assign(QStringLiteral("<None>"), QStringLiteral("Button:Play_0"), QStringLiteral("player(2)"),
           QStringLiteral("Play"));
    expectWriteError();
    EXPECT_EQ(wizard->state().assignments.size(), 1u);
    EXPECT_EQ(rows(1, 1141), assigned);

    showStep(2);
    ASSERT_TRUE(choose(2, 1150, QStringLiteral("players")));
    ASSERT_TRUE(pick(2, 1149, QStringLiteral("OnPlayer_Run")));
    shown.clear();
    click(2, 1154);
    expectWriteError();
    EXPECT_TRUE(wizard->state().assignedEvents.empty());
    EXPECT_TRUE(rows(2, 1151).isEmpty());

    // Once the folder is writable again the same commands store what they did.
    unblockWrites();
    ASSERT_TRUE(pick(2, 1149, QStringLiteral("OnPlayer_Run")));
    click(2, 1154);
    EXPECT_EQ(rows(2, 1151), QStringList{"OnPlayer_Run"});
}

// The running instances take a filter change only once the map holds it.
TEST_F(WizardWriteFailuresTest, DataFilterChangesReachTheInstancesOnlyWhenTheMapIsWritten)
{
    // Two pads of the map: two instances.
    addHidDevice(0x1234, 0x5678, "Hid Pad");
    makeDeckMap(true);
    ASSERT_EQ(driver->instanceCount(), 2u);
    click(0, 1129);
    answerAndClick(0, 1130, QStringLiteral("5,10"));
    ASSERT_EQ(rows(0, 1128), QStringList{"idx:05 range:10"});
    const std::string before = mapFile("Deck.lua");
    using Filters = std::vector<std::pair<int32_t, int32_t>>;
    // Each instance's filters; the test fails unless both hold the same.
    auto filters = [&] {
        std::vector<Filters> held(2);
        for (uint32_t at = 0; at < 2; ++at)
            for (const ZvDataFilter& filter : driver->instanceAtIndex(at)->dataFilters())
                held[at].emplace_back(filter.byteIndex, filter.range);
        EXPECT_EQ(held[0], held[1]);
        return held[0];
    };
    const Filters first{{5, 10}};
    ASSERT_EQ(filters(), first);

    blockWrites();
    const struct
    {
        const char* name;
        std::function<void()> command;
    } cases[] = {
        {"Add filter", [&] { answerAndClick(0, 1130, QStringLiteral("7,3")); }},
        {"Delete filter",
         [&] {
             control<QListWidget>(0, 1128)->setCurrentRow(0);
             click(0, 1131);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        c.command();
        expectWriteError();
        EXPECT_EQ(filters(), first);
        EXPECT_EQ(rows(0, 1128), QStringList{"idx:05 range:10"});
        EXPECT_EQ(mapFile("Deck.lua"), before);
    }

    unblockWrites();
    answerAndClick(0, 1130, QStringLiteral("7,3"));
    EXPECT_EQ(filters(), (Filters{{5, 10}, {7, 3}}));
    EXPECT_EQ(rows(0, 1128), (QStringList{"idx:05 range:10", "idx:07 range:03"}));
    control<QListWidget>(0, 1128)->setCurrentRow(0);
    click(0, 1131);
    EXPECT_EQ(filters(), (Filters{{7, 3}}));
    EXPECT_EQ(rows(0, 1128), QStringList{"idx:07 range:03"});
    EXPECT_NE(mapFile("Deck.lua").find("DataFilter:7,3"), std::string::npos);
}

TEST_F(WizardWriteFailuresTest, ImportAndExportReportACopyThatCannotReplaceItsTarget)
{
    const fs::path outside = fs::path(ZvInputDriverUser::mapFolderPath()).parent_path() / "outside";
    fs::create_directories(outside);
    const std::string text = mapText([] {
        UserInputTest::MapHeader header;
        header.name = "One";
        return header;
    }(), "");
    std::ofstream(outside / "one.lua", std::ios::binary) << text;
    // A folder of the map's name in the map folder: the copy is made, its rename cannot be.
    fs::create_directories(fs::path(ZvInputDriverUser::mapFolderPath()) / "one.lua" / "held");
    writeMap("kept.lua", text);
    openWizard();
    const QStringList files{QString::fromStdString((outside / "one.lua").string())};
    wizard->setFileDialogs({[&](QWidget*) { return files; }, {}});
    answers = {true};
    click(0, 1117);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "No maps imported");
    EXPECT_FALSE(fs::exists(fs::path(ZvInputDriverUser::mapFolderPath()) / "one.lua.partial"));

    ASSERT_TRUE(choose(0, 1100, QStringLiteral("kept")));
    const fs::path target = outside / "export.lua";
    fs::create_directories(target / "held");
    wizard->setFileDialogs({{}, [&](QWidget*, const QString&) { return QString::fromStdString(target.string()); }});
    shown.clear();
    click(0, 1118);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "Could not export map");
    EXPECT_EQ(shown.back().kind, ZvMessageBoxKind::error);
}

} // namespace
