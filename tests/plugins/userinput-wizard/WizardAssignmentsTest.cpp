// The wizard's second and third steps on a map made from the template: the lists of controls,
// shift keys, sections and functions, assignments kept in order and written to the map, and
// events with their handler code.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "plugins/userinput/ZvUserText.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace WizardTest;

namespace {

// All but one of the tests that need a map start from the same four controls; tests that want no
// map call openWizard() directly.
class WizardAssignmentsTest : public WizardFixture
{
protected:
    // A new MIDI map "Deck" on the port "Pad Port" with four named controls.
    void makeDeckMap()
    {
        // The declaration here hides the fixture's makeDeckMap(bool), so the call has to be
        // qualified; false leaves out the HID device and picks the MIDI port.
        WizardFixture::makeDeckMap(false);
        // A failed ASSERT in a called function leaves only that function, so without this check
        // the lines below would go on with a half-made map.
        if (HasFatalFailure()) return;
        ASSERT_EQ(wizard->state().selectedInputType, ZvMapTypeMidi);
        nameControls({{"Play_1", ZvControlTypeButton, 0x24},
                      {"Shift_1", ZvControlTypeButton, 0x25},
                      {"Cue_2", ZvControlTypeButton, 0x26},
                      {"Volume_1", ZvControlTypeSlider, 0x07}});
    }
};

TEST_F(WizardAssignmentsTest, ShiftKeysLimitTheOfferedControls)
{
    makeDeckMap();
    showStep(1);
    // The slider Volume_1 is absent: only the three buttons are offered as shift keys.
    EXPECT_EQ(items(1, 1139), (QStringList{"<None>", "Play_1", "Shift_1", "Cue_2"}));
    const QStringList sections = items(1, 1138);
    ASSERT_GE(sections.size(), 5);
    EXPECT_EQ(sections.mid(0, 5), (QStringList{"<Show all>", "player(1)", "player(2)", "player(3)", "players"}));
    // A shift key leaves the other controls with its own number suffix: Shift_1 keeps Play_1 and
    // Volume_1 but drops itself and Cue_2, while Cue_2 has no partner and empties the list.
    const struct
    {
        const char* shift;
        QStringList offered;
    } cases[] = {
        {"<None>", {"Button:Play_1", "Button:Shift_1", "Button:Cue_2", "Slider:Volume_1"}},
        {"Shift_1", {"Button:Play_1", "Slider:Volume_1"}},
        {"Cue_2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        ASSERT_TRUE(choose(1, 1139, QString::fromUtf8(c.shift)));
        EXPECT_EQ(rows(1, 1136), c.offered);
        // The names in the state must shrink together with the visible rows.
        EXPECT_EQ(wizard->state().controllerNames.size(), size_t(c.offered.size()));
    }
    // "<Show all>" lists the user event once, then every section's functions.
    ASSERT_TRUE(choose(1, 1138, QStringLiteral("<Show all>")));
    const QStringList functions = rows(1, 1137);
    EXPECT_EQ(functions.count(QStringLiteral("system.TriggerUserEvent")), 1);
    EXPECT_EQ(functions.first(), QStringLiteral("system.TriggerUserEvent"));
    EXPECT_TRUE(functions.contains(QStringLiteral("players.Play")));
    // A player section leaves the player activation out.
    ASSERT_TRUE(choose(1, 1138, QStringLiteral("player(2)")));
    EXPECT_TRUE(rows(1, 1137).contains(QStringLiteral("Play")));
    EXPECT_FALSE(rows(1, 1137).contains(QStringLiteral("ActivatePlayer1")));
    EXPECT_TRUE(pick(1, 1137, QStringLiteral("Play")));
    // Inside a player section the row reads just "Play", but the label gives the name with its
    // section.
    EXPECT_EQ(control<QLabel>(1, 1144)->text(), QStringLiteral("players.Play"));
}

TEST_F(WizardAssignmentsTest, AssignmentsAreStoredInOrderAndRefusedTwiceOnlyAsChosen)
{
    makeDeckMap();
    showStep(1);
    assign("<None>", "Button:Play_1", "player(3)", "Play");
    ASSERT_EQ(wizard->state().assignments.size(), 1u);
    // player(3) is split into the section name "players" and the index 3, so entries for different
    // players share a section and differ by index.
    EXPECT_EQ(utf8Of(wizard->state().assignments[0].section.get()), "players");
    EXPECT_EQ(wizard->state().assignments[0].sectionIdx, 3);
    // One assignment fills four rows: heading, shift key, control and function. The row arithmetic
    // in the moving test relies on this block size.
    EXPECT_EQ(rows(1, 1141),
              (QStringList{"-- Assigned 1", "ShiftKey:<None>", "Button:Play_1", "players.Play"}));
    // The Play assignment reaches the map's lookup table and its DirectConnect line.
    const std::string map = mapFile("Deck.lua");
    EXPECT_NE(map.find("section_players.Play"), std::string::npos);
    EXPECT_FALSE(wizard->state().directConnectLines.empty());

    // Through a player section the same assignment is a new one; through "<Show all>" a repeat.
    assign("<None>", "Button:Play_1", "player(1)", "Play");
    assign("<None>", "Button:Play_1", "player(1)", "Play");
    // Neither call is refused: with the player(3) entry from above this makes three.
    EXPECT_EQ(wizard->state().assignments.size(), 3u);
    assign("<None>", "Slider:Volume_1", "<Show all>", "mixer.DecreaseAux1Volume");
    shown.clear();
    assign("<None>", "Slider:Volume_1", "<Show all>", "mixer.DecreaseAux1Volume");
    // Three plus the first mixer assignment makes four; the refused repeat adds nothing.
    EXPECT_EQ(wizard->state().assignments.size(), 4u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Function already assigned.");
    EXPECT_EQ(shown[0].owner, wizard->tabControl());

    // A shifted assignment sorts before the unshifted ones.
    assign("Shift_1", "Button:Play_1", "player(1)", "TimeStretchOnOff");
    ASSERT_EQ(wizard->state().assignments.size(), 5u);
    EXPECT_EQ(rows(1, 1141).mid(0, 4),
              (QStringList{"-- Assigned 1", "ShiftKey:Shift_1", "Button:Play_1", "players.TimeStretchOnOff"}));
}

TEST_F(WizardAssignmentsTest, MovingStopsAtTheEndsAndUnassignRemoves)
{
    makeDeckMap();
    showStep(1);
    assign("<None>", "Button:Play_1", "player(1)", "Play");
    assign("<None>", "Button:Cue_2", "player(2)", "Play");
    // Reads the order from the wizard's state and not from the list, so a move that changed only
    // the display would fail.
    auto order = [this] {
        QStringList controls;
        for (const ZvMapEntry& entry : wizard->state().assignments) controls << QString::fromStdString(utf8Of(entry.controlName.get()));
        return controls;
    };
    // The starting order is recorded, so the moves are tested without depending on where assign()
    // put each entry.
    const QStringList first = order();
    // Block 0 starts at row 0 and block 1 at row 4.
    auto select = [this](int32_t block) { control<QListWidget>(1, 1141)->setCurrentRow(block * 4); };
    select(0);
    // Qt ignores click() on a disabled button, so this shows that the unchanged order below comes
    // from the limit on the move and not from a dead button.
    EXPECT_TRUE(control<QWidget>(1, 1142)->isEnabled());
    click(1, 1142); // up from the top
    EXPECT_EQ(order(), first);
    select(1);
    click(1, 1143); // down from the bottom
    EXPECT_EQ(order(), first);
    select(0);
    click(1, 1143);
    EXPECT_EQ(order(), (QStringList{first[1], first[0]}));
    // After the swap the top block is first[1], so removing it must leave first[0].
    select(0);
    click(1, 1140);
    EXPECT_EQ(order(), QStringList{first[0]});
    EXPECT_EQ(rows(1, 1141).size(), 4);
}

TEST_F(WizardAssignmentsTest, WithoutAnInputTypeOnlyTheOverviewIsOffered)
{
    // Opening the wizard without making a map leaves it with no input type.
    openWizard();
    showStep(1);
    EXPECT_EQ(items(1, 1138), QStringList{"<Show all>"});
    EXPECT_TRUE(rows(1, 1137).isEmpty());
    EXPECT_TRUE(rows(1, 1136).isEmpty());
    showStep(2);
    EXPECT_EQ(items(2, 1150), QStringList{"<Show all>"});
    // Only the first four rows are compared, so further events may follow them.
    EXPECT_EQ(rows(2, 1149).mid(0, 4),
              (QStringList{"OnSystem_AppStart", "OnSystem_AppShutDown", "OnSystem_Idle", "OnSystem_UserEvent"}));
}

TEST_F(WizardAssignmentsTest, EventsKeepTheirHandlerCode)
{
    makeDeckMap();
    showStep(2);
    EXPECT_TRUE(items(2, 1150).contains(QStringLiteral("players")));
    ASSERT_TRUE(choose(2, 1150, QStringLiteral("players")));
    ASSERT_TRUE(pick(2, 1149, QStringLiteral("OnPlayer_Run")));
    click(2, 1154);
    EXPECT_EQ(rows(2, 1151), QStringList{"OnPlayer_Run"});
    // Cleared before the same event is saved again: the refusal must be the one message shown, and
    // no second row may appear.
    shown.clear();
    ASSERT_TRUE(pick(2, 1149, QStringLiteral("OnPlayer_Run")));
    click(2, 1154);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Event already saved.");
    EXPECT_EQ(rows(2, 1151), QStringList{"OnPlayer_Run"});

    // Each typed line is stored with two tabs in front and "\r\n" behind, and both come off again
    // for the editor: "a\nb" becomes "\t\ta\r\n\t\tb\r\n" and back. Empty text is stored as a bare
    // "\r\n" without tabs, and the tab inside "x\ty" survives. The order of the cases matters,
    // because the last body is the one expected when the map is read back after the loop.
    const struct
    {
        QString typed;
        std::string stored;
        QString shownAgain;
    } cases[] = {
        {QString(), "\r\n", QString()},
        {QStringLiteral("a\nb"), "\t\ta\r\n\t\tb\r\n", QStringLiteral("a\nb")},
        {QStringLiteral("x\ty"), "\t\tx\ty\r\n", QStringLiteral("x\ty")},
        {QStringLiteral("InputLib.SendMidi(0x90,0x24,0x7F)"), "\t\tInputLib.SendMidi(0x90,0x24,0x7F)\r\n",
         QStringLiteral("InputLib.SendMidi(0x90,0x24,0x7F)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnPlayer_Run")));
        EXPECT_EQ(control<QLabel>(2, 1155)->text(), QStringLiteral("OnPlayer_Run"));
        control<QPlainTextEdit>(2, 1153)->setPlainText(c.typed);
        shown.clear();
        click(2, 1147);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Command saved");
        EXPECT_EQ(shown[0].owner, page(2));
        // The stored form is checked apart from the editor's form, so an error in one conversion
        // cannot be hidden by the opposite error in the other.
        const auto body = ZvLuaCodeGenerator::valueForKey(ZvString::stringWithWideChars(u"OnPlayer_Run").get(),
                                                          wizard->state().eventHandlers);
        EXPECT_EQ(utf8Of(body.get()), c.stored);
        // Picking a row that is already current makes the list emit no change signal, and the
        // editor could simply still hold the typed text. Dropping the selection first makes the
        // next pick a real change.
        control<QListWidget>(2, 1151)->setCurrentRow(-1);
        ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnPlayer_Run")));
        EXPECT_EQ(control<QPlainTextEdit>(2, 1153)->toPlainText(), c.shownAgain);
    }
    // The map keeps the handler: reading it back gives the last body.
    std::vector<ZvObjectPtr<ZvString>> events;
    // Fresh vectors filled by the generator keep the wizard's own state out of this check.
    std::vector<ZvLuaFunctionText> handlers;
    wizard->state().generator->readEventSections(events, handlers);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(utf8Of(ZvLuaCodeGenerator::valueForKey(ZvString::stringWithWideChars(u"OnPlayer_Run").get(), handlers).get()),
              "\t\tInputLib.SendMidi(0x90,0x24,0x7F)\r\n");

    // UnAssign with nothing selected changes nothing; with the event selected removes it.
    control<QListWidget>(2, 1151)->setCurrentRow(-1);
    click(2, 1152);
    EXPECT_EQ(wizard->state().assignedEvents.size(), 1u);
    ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnPlayer_Run")));
    click(2, 1152);
    EXPECT_TRUE(wizard->state().assignedEvents.empty());
    EXPECT_TRUE(rows(2, 1151).isEmpty());
}

TEST_F(WizardAssignmentsTest, BigAndSmallTwiceRestoresTheEdits)
{
    openWizard();
    showStep(2);
    // The frame has to be shown and its events handled before the widgets have real positions to
    // compare.
    wizard->frame()->show();
    QApplication::processEvents();
    auto* code = control<QPlainTextEdit>(2, 1153);
    // Carries out a pending layout at once; otherwise geometry() could still give old positions.
    // The same is needed after each change of size below.
    page(2)->layout()->activate();
    // The copy matters: geometry() returns a reference to the widget's own rectangle, which would
    // change along with it.
    const QRect small = code->geometry();
    click(2, 1160);
    page(2)->layout()->activate();
    EXPECT_LT(code->geometry().top(), small.top());
    EXPECT_TRUE(control<QWidget>(2, 1149)->isHidden());
    click(2, 1158); // the util text instead of the code
    EXPECT_TRUE(code->isHidden());
    EXPECT_FALSE(control<QWidget>(2, 1156)->isHidden());
    EXPECT_EQ(control<QLabel>(2, 1159)->text(),
              QStringLiteral("Use copy and paste to transfer source code to the event source window."));
    // The switches are undone in reverse order: first the code comes back in place of the util
    // text, then the page returns to its small layout.
    click(2, 1158);
    click(2, 1160);
    page(2)->layout()->activate();
    EXPECT_EQ(code->geometry(), small);
    EXPECT_FALSE(control<QWidget>(2, 1149)->isHidden());
    EXPECT_FALSE(control<QWidget>(2, 1155)->isHidden());
}

} // namespace
