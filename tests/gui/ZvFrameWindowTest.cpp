// The frame window and its menu: show states, placement, close request, command routing from
// menu items and accelerators, the main frame's registration, and the main menu's tables.
#include "gui/ZvAlert.h"
#include "gui/ZvApplication.h"
#include "gui/ZvFrameResources.h"
#include "gui/ZvFrameWindow.h"
#include "tests/support/TestStrings.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// The frame under test, with its protected hooks turned into logs and switches. calls receives
// "close" and "destroy" in the order they happen, and commands receives each id passed to
// onCommand whether or not it is then reported as handled. The switches decide what the hooks
// answer, so one frame can play both the agreeing and the refusing side.
class RecordingFrame : public ZvFrameWindow
{
public:
    std::vector<int32_t> commands;
    std::vector<std::string> calls;
    bool closeAgrees = true;
    bool handleCommands = true;
    // Copied into the menu's state by onUpdateCommand. The tests below show the order of its two
    // values: enabled first, then checked.
    ZvCommandState stateToSet;

    // Passes on the result of create, so a second call on the same frame returns false rather than
    // building a second window.
    bool make()
    {
        return create(str(u"Torvex").get(), 1000, 690, ZvMainMenuResource(), ZvMainAcceleratorResource());
    }

protected:
    void onClose() override
    {
        // Logged before the decision, so a refused close still leaves its entry. Only the base
        // call carries the close further; skipping it is how a derived frame keeps its window
        // open.
        calls.push_back("close");
        if (closeAgrees)
            ZvFrameWindow::onClose();
    }
    bool onCommand(int32_t commandId) override
    {
        commands.push_back(commandId);
        return handleCommands;
    }
    void onUpdateCommand(int32_t commandId, ZvCommandState* state) override
    {
        // Just these two ids get a prepared state. For other items the state is left as the menu
        // passed it in, so a disabled stateToSet can't switch off the whole menu.
        if (commandId == 32798 || commandId == 153)
            *state = stateToSet;
    }
    void onDestroy() override { calls.push_back("destroy"); }
};

class TestApplication : public ZvApplication
{
public:
    bool InitInstance() override { return true; }
    // Counts each question before answering it, which lets a test tell "not asked" from "asked and
    // refused".
    bool SaveAllModified() override
    {
        ++saveAsked;
        return saveAgrees;
    }
    // Answers true for whatever arrives, so a command that the frame declines still counts as
    // handled in the end.
    bool OnCommand(int32_t commandId) override
    {
        applicationCommands.push_back(commandId);
        return true;
    }
    int saveAsked = 0;
    bool saveAgrees = true;
    std::vector<int32_t> applicationCommands;
};

// A null string becomes a visible marker, so a missing title fails as a readable mismatch instead
// of a null access.
std::u16string text(const ZvObjectPtr<ZvString>& string) { return string ? units(string.get()) : u"(null)"; }

TEST(ZvFrameWindow, StartsHiddenWithItsClientAreaAndTitle)
{
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    EXPECT_FALSE(frame.make()) << "a frame is made once";
    EXPECT_FALSE(frame.isVisible());
    EXPECT_EQ(text(frame.title()), u"Torvex");
    frame.showWindow(ZvShowCommand::ShowNormal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.widget()));
    EXPECT_TRUE(frame.isVisible());
    // The size given to create is that of the client area, not of the whole window. It is compared
    // once the window is exposed, when its layout has been carried out.
    EXPECT_EQ(frame.clientArea()->size(), QSize(1000, 690));
    frame.setTitle(str(u"Shutting down Torvex, please wait...").get());
    EXPECT_EQ(frame.widget()->windowTitle(), QStringLiteral("Shutting down Torvex, please wait..."));
}

TEST(ZvFrameWindow, ShowStatesAndPlacement)
{
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    frame.showWindow(ZvShowCommand::ShowNormal);
    // setGeometry places the widget without its window frame, while windowRect is expected to
    // include it. That is why the sizes below are compared with frameGeometry and not with 800 by
    // 600.
    frame.widget()->setGeometry(100, 120, 800, 600);
    QTest::qWait(10);
    ZvWindowPlacement placement;
    ASSERT_TRUE(frame.windowPlacement(&placement));
    EXPECT_EQ(placement.showCommand, ZvShowCommand::ShowNormal);
    ZvScreenRect rect;
    ASSERT_TRUE(frame.windowRect(&rect));
    EXPECT_EQ(rect.right - rect.left, frame.widget()->frameGeometry().width());
    EXPECT_EQ(rect.bottom - rect.top, frame.widget()->frameGeometry().height());

    // The rows form a sequence on one frame, so their order matters: each starts from the state
    // the row before left. Restore follows a minimised frame and must give a normal one, and
    // Minimize follows a maximised one, which is why both flags are true there. A ShowMinimized
    // command reads back as Minimize.
    struct Case
    {
        ZvShowCommand command;
        bool minimized;
        bool maximized;
        ZvShowCommand placed;
    } cases[] = {
        {ZvShowCommand::ShowMinimized, true, false, ZvShowCommand::Minimize},
        {ZvShowCommand::Restore, false, false, ZvShowCommand::ShowNormal},
        {ZvShowCommand::ShowMaximized, false, true, ZvShowCommand::ShowMaximized},
        // Minimised from maximised, it keeps the maximised state to restore to.
        {ZvShowCommand::Minimize, true, true, ZvShowCommand::Minimize},
        {ZvShowCommand::ShowNormal, false, false, ZvShowCommand::ShowNormal},
    };
    for (const Case& c : cases) {
        frame.showWindow(c.command);
        // Window state changes may arrive through the event loop, so it runs briefly before the
        // flags are read.
        QTest::qWait(10);
        EXPECT_EQ(frame.isMinimized(), c.minimized) << int(c.command);
        EXPECT_EQ(frame.isMaximized(), c.maximized) << int(c.command);
        ASSERT_TRUE(frame.windowPlacement(&placement));
        EXPECT_EQ(placement.showCommand, c.placed) << int(c.command);
    }
    // placement still holds what the last row, ShowNormal, filled in, so its normalRect can be
    // compared with the frame as it stands now.
    EXPECT_EQ(placement.normalRect.right - placement.normalRect.left, frame.widget()->frameGeometry().width())
        << "the restored rectangle includes the frame";

    frame.showWindow(ZvShowCommand::Hide);
    EXPECT_FALSE(frame.isVisible());
}

TEST(ZvFrameWindow, RestoreAndRaiseBringsBackAMinimisedFrame)
{
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    frame.showWindow(ZvShowCommand::ShowMinimized);
    QTest::qWait(10);
    ASSERT_TRUE(frame.isMinimized());
    frame.restoreAndRaise();
    QTest::qWait(10);
    EXPECT_FALSE(frame.isMinimized());
    EXPECT_TRUE(frame.isVisible());

    RecordingFrame hidden;
    ASSERT_TRUE(hidden.make());
    hidden.restoreAndRaise();
    EXPECT_TRUE(hidden.isVisible()) << "a hidden frame is shown";
}

TEST(ZvFrameWindow, CloseRequestRunsTheHookAndAsksTheApplication)
{
    TestApplication application;
    auto owned = std::make_unique<RecordingFrame>();
    // Ownership moves to the application below, so this pointer is how the test keeps reaching the
    // frame.
    RecordingFrame* frame = owned.get();
    ASSERT_TRUE(frame->make());
    application.setMainWindow(std::move(owned));
    frame->showWindow(ZvShowCommand::ShowNormal);

    // First attempt: the hook refuses, the base onClose is not run, and so SaveAllModified is not
    // reached and saveAsked stays 0.
    frame->closeAgrees = false;
    frame->widget()->close();
    EXPECT_EQ(frame->calls, std::vector<std::string>{"close"});
    EXPECT_TRUE(frame->exists()) << "the hook kept it open";
    EXPECT_EQ(application.saveAsked, 0);

    // Second attempt: the hook agrees and the question goes on to the application. Its refusal
    // alone must keep the window, with saveAsked now 1.
    frame->closeAgrees = true;
    application.saveAgrees = false;
    frame->requestClose();
    EXPECT_EQ(application.saveAsked, 1);
    EXPECT_TRUE(frame->exists()) << "the application kept it open";

    // Third attempt, through the application this time. Saving is asked about once more, giving 2,
    // and the agreement takes the window down and clears both records of the main frame.
    application.saveAgrees = true;
    application.exitApplication();
    EXPECT_EQ(application.saveAsked, 2);
    EXPECT_FALSE(frame->exists());
    EXPECT_EQ(frame->calls.back(), "destroy");
    EXPECT_EQ(application.mainWindow(), nullptr);
    EXPECT_EQ(ZvFrameWindow::mainFrame(), nullptr);
}

TEST(ZvFrameWindow, TheMainFrameOwnsAlertsAndIsEnabledAgainOnRequest)
{
    auto frame = std::make_unique<RecordingFrame>();
    ZvFrameWindow::setMainFrame(frame.get());
    ASSERT_TRUE(frame->make());
    // The alert owner follows the registered frame's present widget, so registering before make
    // loses nothing.
    EXPECT_EQ(ZvAlertOwner(), frame->widget()) << "registered before it was made";
    frame->enableWindow(false);
    EXPECT_FALSE(frame->isWindowEnabled());
    ZvFrameWindow::enableMainFrame();
    EXPECT_TRUE(frame->isWindowEnabled());
    // Destroying the frame must also end its registration; otherwise the two lookups below would
    // hand out a pointer to a dead object.
    frame.reset();
    EXPECT_EQ(ZvFrameWindow::mainFrame(), nullptr);
    EXPECT_EQ(ZvAlertOwner(), nullptr);
    ZvFrameWindow::enableMainFrame(); // nothing to enable
}

TEST(ZvFrameMenu, MainMenuTable)
{
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    ZvFrameMenu* menu = frame.menu();
    ASSERT_EQ(menu->popupCount(), 5);
    const char16_t* titles[] = {u"File", u"Edit", u"&View", u"&Window", u"&Help"};
    for (int32_t popup = 0; popup < 5; ++popup)
        EXPECT_EQ(text(menu->popupTitle(popup)), titles[popup])
            << "Alt+F is an accelerator and Alt+E a deck key: neither File nor Edit has a mnemonic";
    // The popup starts with a single placeholder, which already carries the first plugin id.
    EXPECT_EQ(menu->itemCount(kMainMenuWindowPopup), 1);
    EXPECT_EQ(menu->itemId(kMainMenuWindowPopup, 0), kFirstPluginCommandId);
    EXPECT_EQ(text(menu->itemText(kMainMenuWindowPopup, 0)), u"(Empty)");
    EXPECT_EQ(text(menu->itemText(0, 0)), u"Add file to library...\tAlt+O");
    // Id 0 marks a separator, while -1 means that there is no such popup or item. Callers have to
    // keep the two apart, since a separator does occupy an index.
    EXPECT_EQ(menu->itemId(2, 4), 0) << "a separator";
    EXPECT_EQ(menu->itemId(9, 0), -1);
    EXPECT_EQ(menu->itemId(0, 99), -1);
    EXPECT_FALSE(menu->itemText(0, 99));
}

TEST(ZvFrameMenu, WindowPopupTakesPluginItems)
{
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    ZvFrameMenu* menu = frame.menu();
    EXPECT_TRUE(menu->appendItem(kMainMenuWindowPopup, str(u"Vinyl timecode...").get(), 32985));
    EXPECT_TRUE(menu->appendItem(kMainMenuWindowPopup, str(u"").get(), 32986));
    // Both new items were appended behind the placeholder, so removing index 0 shifts them down
    // and 32986 ends at index 1. The two refused calls that follow name an item and a popup that
    // don't exist, and the count of 2 shows that they changed nothing.
    EXPECT_TRUE(menu->deleteItem(kMainMenuWindowPopup, 0));
    EXPECT_FALSE(menu->deleteItem(kMainMenuWindowPopup, 5));
    EXPECT_FALSE(menu->appendItem(7, str(u"x").get(), 1));
    ASSERT_EQ(menu->itemCount(kMainMenuWindowPopup), 2);
    EXPECT_EQ(text(menu->itemText(kMainMenuWindowPopup, 0)), u"Vinyl timecode...");
    EXPECT_EQ(menu->itemId(kMainMenuWindowPopup, 1), 32986);

    EXPECT_TRUE(menu->chooseCommand(32986));
    EXPECT_EQ(frame.commands, std::vector<int32_t>{32986});
}

TEST(ZvFrameMenu, UpdateSetsChecksAndDisabledItemsAreNotChosen)
{
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    ZvFrameMenu* menu = frame.menu();
    frame.stateToSet = {true, true};
    // Changing stateToSet has no effect on the menu by itself; updatePopup is what calls the
    // frame's hook and stores the answer that commandState reads.
    menu->updatePopup(2);
    ZvCommandState state;
    ASSERT_TRUE(menu->commandState(32798, &state));
    EXPECT_TRUE(state.checked);
    frame.stateToSet = {true, false};
    menu->updatePopup(2);
    ASSERT_TRUE(menu->commandState(32798, &state));
    EXPECT_FALSE(state.checked);

    frame.stateToSet = {false, false};
    // No updatePopup comes between the new state and this choice, so chooseCommand must ask the
    // frame itself before it decides. A disabled item never reaches onCommand.
    EXPECT_FALSE(menu->chooseCommand(153)) << "the update disabled it";
    EXPECT_TRUE(frame.commands.empty());
    EXPECT_FALSE(menu->chooseCommand(4711));
    EXPECT_FALSE(menu->commandState(4711, &state));
}

TEST(ZvFrameMenu, CommandsGoToTheFrameThenTheApplication)
{
    TestApplication application;
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    // The frame logs the command but reports it as not handled, so the same id must then turn up
    // at the application, although the test never hands the frame to it.
    frame.handleCommands = false;
    EXPECT_TRUE(frame.menu()->chooseCommand(57664));
    EXPECT_EQ(frame.commands, std::vector<int32_t>{57664});
    EXPECT_EQ(application.applicationCommands, std::vector<int32_t>{57664});
    frame.handleCommands = true;
    EXPECT_TRUE(frame.dispatchCommand(165));
    EXPECT_EQ(application.applicationCommands.size(), 1u) << "the frame handled it";
}

TEST(ZvFrameMenu, AcceleratorsRunTheirCommands)
{
    RecordingFrame frame;
    ASSERT_TRUE(frame.make());
    frame.showWindow(ZvShowCommand::ShowNormal);
    // Shortcuts are delivered to the active window, so the key clicks below depend on this
    // activation having taken effect.
    QApplication::setActiveWindow(frame.widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.widget()));
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int32_t command;
    } cases[] = {
        {Qt::Key_C, Qt::AltModifier, 165},
        {Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier, 32926},
        {Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier, 32921},
        {Qt::Key_O, Qt::AltModifier, 153},
        {Qt::Key_F, Qt::AltModifier, 154},
        {Qt::Key_I, Qt::AltModifier | Qt::ShiftModifier, 158},
        {Qt::Key_U, Qt::AltModifier | Qt::ShiftModifier, 32937},
        {Qt::Key_T, Qt::AltModifier, 32910},
        {Qt::Key_B, Qt::AltModifier, 32915},
    };
    for (const Case& c : cases) {
        // Cleared for each row so that the comparison with a one-element list also catches a key
        // that fires twice.
        frame.commands.clear();
        QTest::keyClick(frame.widget(), c.key, c.modifiers);
        EXPECT_EQ(frame.commands, std::vector<int32_t>{c.command}) << c.command;
    }
    frame.commands.clear();
    QTest::keyClick(frame.widget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(frame.commands.empty()) << "Ctrl+C is no accelerator";
}

} // namespace
