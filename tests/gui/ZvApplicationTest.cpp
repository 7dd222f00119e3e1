// The application object's life over Qt's loop, thread timers, the message box and file dialog
// seams.
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvApplication.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvFrameResources.h"
#include "gui/ZvMessageBox.h"
#include "gui/ZvShell.h"
#include "gui/ZvThreadTimer.h"
#include "tests/support/TestStrings.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// Logs the order in which Run calls the overridable steps. The switches choose whether the start
// succeeds and whether a frame is made, and must be set before Run.
class LifeApplication : public ZvApplication
{
public:
    bool startSucceeds = true;
    bool makeFrame = true;
    std::vector<std::string> calls;
    std::function<void()> whenRunning;

    bool InitInstance() override
    {
        calls.push_back("init");
        if (makeFrame) {
            auto frame = std::make_unique<ZvFrameWindow>();
            frame->create(str(u"Torvex").get(), 1000, 690, ZvMainMenuResource(), ZvMainAcceleratorResource());
            setMainWindow(std::move(frame));
            mainWindow()->showWindow(ZvShowCommand::ShowNormal);
        }
        // A zero timer fires only once events are processed, so the callback cannot run before
        // InitInstance has returned.
        if (whenRunning)
            QTimer::singleShot(0, whenRunning);
        return startSucceeds;
    }
    int32_t ExitInstance() override
    {
        // The text tells whether the main frame still exists at this point. Tests that expect
        // plain "exit" thereby check that the frame is destroyed before ExitInstance is called.
        calls.push_back(mainWindow() ? "exit with frame" : "exit");
        // An arbitrary value that Run is expected to hand back as its own result.
        return 7;
    }
    bool SaveAllModified() override
    {
        calls.push_back("save");
        return true;
    }
};

// Shared by the tests in this file and never reset, so each test compares it with the value it
// read at its start.
std::atomic<int> postedCallsRun{0};

int32_t markPosted(ZvObject*, ZvObject*)
{
    ++postedCallsRun;
    return 0;
}

// Writable arrays, because Run takes char** and string literals cannot be passed as that. Tests
// pass 1 or 3 as the count to hide or show the two extra arguments.
char arg0[] = "torvex";
char arg1[] = "/console";
char arg2[] = "--other";
char* argv[] = {arg0, arg1, arg2, nullptr};

// InitInstance makes a frame and then reports failure. Run must skip the loop, destroy the frame
// and still go through ExitInstance, whose 7 is returned. The command line is rebuilt without the
// program's name, its arguments joined by a space.
TEST(ZvApplication, AFailedStartDestroysTheFrameAndStillExits)
{
    LifeApplication application;
    application.startSucceeds = false;
    EXPECT_EQ(application.Run(3, argv), 7);
    EXPECT_EQ(application.calls, (std::vector<std::string>{"init", "exit"}));
    EXPECT_EQ(ZvFrameWindow::mainFrame(), nullptr);
    EXPECT_EQ(application.commandLine(), "/console --other");
    EXPECT_TRUE(application.commandLineContains("/console"));
    EXPECT_FALSE(application.commandLineContains("/quiet"));
}

TEST(ZvApplication, TheLoopRunsPostedCallsAndEndsWithTheMainFrame)
{
    LifeApplication application;
    auto flag = str(u"flag");
    const int before = postedCallsRun;
    application.whenRunning = [&] {
        // A worker posts to the main thread; the loop's wake handler runs the call.
        Threads::ZvThread* mainThread = Threads::ZvThread::currentThread();
        ASSERT_TRUE(mainThread);
        // The main thread is blocked in join while the worker runs, so performSelector has to
        // queue the call and return; if it waited for the call to finish, both threads would wait
        // forever.
        std::thread worker([&] { mainThread->performSelector(&markPosted, flag.get(), nullptr); });
        worker.join();
        // A second zero timer lets control go back to the loop before the application is asked to
        // exit. By then the call is already queued, since the worker was joined first.
        QTimer::singleShot(0, [&] {
            application.calls.push_back("running");
            application.exitApplication();
        });
    };
    EXPECT_EQ(application.Run(1, argv), 7);
    // "save" between "running" and "exit" shows that exitApplication goes through SaveAllModified
    // before the frame is closed.
    EXPECT_EQ(application.calls, (std::vector<std::string>{"init", "running", "save", "exit"}));
    EXPECT_EQ(postedCallsRun, before + 1) << "the posted call ran inside the loop";
}

// InitInstance succeeds here, yet with no main frame there is nothing to keep the loop going. No
// "save" is logged either.
TEST(ZvApplication, WithoutAMainFrameRunEndsAtOnce)
{
    LifeApplication application;
    application.makeFrame = false;
    EXPECT_EQ(application.Run(1, argv), 7);
    EXPECT_EQ(application.calls, (std::vector<std::string>{"init", "exit"}));
}

TEST(ZvApplication, PumpMessagesRunsPostedCalls)
{
    auto flag = str(u"flag");
    const int before = postedCallsRun;
    Threads::ZvThread* mainThread = Threads::ZvThread::currentThread();
    ASSERT_TRUE(mainThread);
    // Unlike a direct call, a posted one waits for the queue to be pumped, even when the poster is
    // the thread that will run it. The count is therefore checked both before and after
    // pumpMessages.
    ASSERT_TRUE(mainThread->postSelector(&markPosted, flag.get(), nullptr));
    EXPECT_EQ(postedCallsRun, before) << "queued even on the main thread itself";
    ZvApplication::pumpMessages();
    EXPECT_EQ(postedCallsRun, before + 1);
}

// The first timer repeats every 5 ms and kills itself from inside its own callback on the third
// firing. The second is set 10 seconds ahead and is killed long before it is due.
TEST(ZvThreadTimer, FiresUntilKilledAndMayKillItself)
{
    int fired = 0;
    const uint32_t first = ZvThreadTimer::setTimer(5, [&](uint32_t id) {
        if (++fired == 3) {
            EXPECT_TRUE(ZvThreadTimer::killTimer(id));
        }
    });
    const uint32_t second = ZvThreadTimer::setTimer(10000, [](uint32_t) { ADD_FAILURE() << "killed before firing"; });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(ZvThreadTimer::isTimerArmed(first));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired >= 3; }, 5000));
    // Ten more periods of the first timer: time enough for a fourth firing to show if the kill had
    // not taken effect.
    QTest::qWait(50);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(ZvThreadTimer::isTimerArmed(first));
    EXPECT_TRUE(ZvThreadTimer::killTimer(second));
    // Killing reports whether there was a timer to kill, so a second attempt answers false, as
    // does 0, which is never handed out as an id.
    EXPECT_FALSE(ZvThreadTimer::killTimer(second));
    EXPECT_FALSE(ZvThreadTimer::killTimer(0));
}

TEST(ZvMessageBox, TheSeamGetsTheRequestAndAlertsGoThroughIt)
{
    std::vector<ZvMessageBoxRequest> seen;
    // The handler stands in for the box, records each request and answers No. The alert's false
    // result below therefore comes from that answer.
    ZvSetMessageBoxHandler([&](const ZvMessageBoxRequest& request) {
        seen.push_back(request);
        return ZvMessageBoxResult::No;
    });
    ZvMessageBoxRequest warning;
    warning.caption = str(u"Warning");
    warning.text = str(u"Could not load user theme, using default instead");
    warning.icon = ZvMessageBoxIcon::Warning;
    EXPECT_EQ(ZvShowMessageBox(warning), ZvMessageBoxResult::No);
    EXPECT_FALSE(ZvRunAlert(str(u"Remove").get(), str(u"Sure?").get(), false, true));
    // An empty handler brings the native box back, which the next test relies on.
    ZvSetMessageBoxHandler({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].ownedByMainFrame);
    EXPECT_EQ(units(seen[0].caption.get()), u"Warning");
    EXPECT_TRUE(seen[1].ownedByMainFrame);
    EXPECT_EQ(seen[1].icon, ZvMessageBoxIcon::Question);
    EXPECT_EQ(seen[1].buttons, ZvMessageBoxButtons::YesNo);
}

TEST(ZvMessageBox, TheNativeBoxIsOwnedByTheMainFrameAndAnswersItsButton)
{
    ZvFrameWindow frame;
    ZvFrameWindow::setMainFrame(&frame);
    ASSERT_TRUE(frame.create(str(u"Torvex").get(), 400, 300, ZvMainMenuResource(), ZvMainAcceleratorResource()));
    // A marker that is neither null nor a real widget, and is never dereferenced. If the timer's
    // code did not run, the comparison at the end fails instead of passing by chance.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    // Set up before the box opens, because ZvShowMessageBox does not return until the box is
    // answered. The timer fires inside the box's own event loop and presses Yes from there.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        parent = box->parentWidget();
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        box->button(QMessageBox::Yes)->click();
    });
    ZvMessageBoxRequest question;
    question.ownedByMainFrame = true;
    question.caption = str(u"Remove from libray");
    question.text = str(u"Are you sure?");
    question.icon = ZvMessageBoxIcon::Question;
    question.buttons = ZvMessageBoxButtons::YesNo;
    EXPECT_EQ(ZvShowMessageBox(question), ZvMessageBoxResult::Yes);
    EXPECT_EQ(parent, static_cast<QWidget*>(frame.widget()));
    // The frame lives on this test's stack, so the global pointer to it has to be cleared before
    // it goes.
    ZvFrameWindow::setMainFrame(nullptr);
}

// The description is kept as it is and the patterns follow in brackets, as Qt expects them.
// Semicolons, with or without a space after them, become single spaces: "*.aif; *.aiff" turns into
// "(*.aif *.aiff)". The pattern "*.*" becomes "*", which also matches names without a dot.
TEST(ZvFileDialogs, FiltersBecomeQtNameFilters)
{
    const struct
    {
        ZvFileFilter filter;
        const char16_t* expected;
    } cases[] = {
        {{u"MP3 Files (*.mp3)", u"*.mp3"}, u"MP3 Files (*.mp3) (*.mp3)"},
        {{u"AAC Files (*.mp4, *.m4a)", u"*.mp4;*.m4a"}, u"AAC Files (*.mp4, *.m4a) (*.mp4 *.m4a)"},
        {{u"AIFF Files (*.aif, *.aiff)", u"*.aif; *.aiff"}, u"AIFF Files (*.aif, *.aiff) (*.aif *.aiff)"},
        {{u"All Files", u"*.*"}, u"All Files (*)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(units(ZvQtNameFilter(c.filter).get()), c.expected);
}

TEST(ZvFileDialogs, SeamsAnswerInsteadOfTheDialogs)
{
    const ZvFileFilter filters[] = {{u"MP3 Files (*.mp3)", u"*.mp3"}};
    bool askedMultiple = false;
    // Starts as a text the handler never produces, so a handler that was not called can be told
    // from one that was given no title.
    std::u16string askedTitle = u"<unset>";
    ZvSetOpenFilesHandler([&](const ZvString* title, const ZvString*, std::span<const ZvFileFilter> given, bool multiple) {
        askedMultiple = multiple;
        askedTitle = title ? units(title) : u"<none>";
        EXPECT_EQ(given.size(), 1u);
        auto paths = ZvMutableArray::arrayWithCapacity(2);
        paths->addObject(str(u"/music/a.mp3").get());
        return ZvObjectPtr<ZvArray>(std::move(paths));
    });
    ZvSetFolderHandler([](const ZvString* title, const ZvString*) {
        EXPECT_EQ(units(title), u"Add To Library");
        return ZvObjectPtr<ZvString>();
    });
    // This form takes no title, and the handler is expected to receive null for it.
    auto chosen = ZvRunOpenFilesDialog(filters, true);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->count(), 1u);
    EXPECT_TRUE(askedMultiple);
    EXPECT_EQ(askedTitle, u"<none>");
    ZvRunOpenFilesDialog(str(u"Import M3U files").get(), filters, false);
    EXPECT_FALSE(askedMultiple);
    EXPECT_EQ(askedTitle, u"Import M3U files");
    // A null path from the handler is how a cancelled folder dialog looks to the caller.
    EXPECT_FALSE(ZvRunFolderDialog(str(u"Add To Library").get())) << "cancelled";
    ZvSetOpenFilesHandler({});
    ZvSetFolderHandler({});
}

// Six dialogs are run in turn, and starts records the folder each would open in. The file and
// folder dialogs share one remembered folder: a choice in either moves the start of the next,
// whichever kind that is.
TEST(ZvFileDialogs, DialogsOpenWhereTheUserLastChoseElseInTheMusicFolder)
{
    namespace fs = std::filesystem;
    const fs::path base = fs::path(std::getenv("HOME")) / "dialog-folders";
    // The test deletes and recreates this folder, so it counts on the private home that the test
    // program sets up. Both variables must be set, as a path cannot be built from null.
    const fs::path music = fs::path(std::getenv("XDG_MUSIC_DIR"));
    // Clears what an interrupted earlier run may have left behind.
    fs::remove_all(base);
    fs::create_directories(base / "crate");
    fs::create_directories(base / "lists");
    fs::create_directories(music);
    const auto path = [](const fs::path& p) { return str(std::u16string(p.u16string())); };

    // What each stand-in is handed, and what it answers next.
    std::vector<std::u16string> starts;
    ZvObjectPtr<ZvString> folderAnswer;
    ZvObjectPtr<ZvArray> filesAnswer;
    ZvSetFolderHandler([&](const ZvString*, const ZvString* start) {
        starts.push_back(start ? units(start) : u"<none>");
        return folderAnswer;
    });
    ZvSetOpenFilesHandler([&](const ZvString*, const ZvString* start, std::span<const ZvFileFilter>, bool) {
        starts.push_back(start ? units(start) : u"<none>");
        return filesAnswer;
    });
    const ZvFileFilter filters[] = {{u"M3U Files (*.m3u)", u"*.m3u"}};
    auto oneFile = [&](const fs::path& file) {
        auto paths = ZvMutableArray::arrayWithCapacity(1);
        paths->addObject(path(file).get());
        return ZvObjectPtr<ZvArray>(std::move(paths));
    };

    folderAnswer = path(base / "crate");
    ZvRunFolderDialog(str(u"Add To Library").get());
    folderAnswer = nullptr; // cancelled: the last choice stays
    ZvRunFolderDialog(str(u"Add To Library").get());
    // The answer is a file, but what is remembered is the folder that holds it.
    filesAnswer = oneFile(base / "lists" / "Party.m3u");
    ZvRunOpenFilesDialog(str(u"Import M3U files").get(), filters, true);
    // An empty list is the file dialog's form of cancelling. This call still starts in "lists",
    // remembered from the call before it.
    filesAnswer = ZvMutableArray::arrayWithCapacity(0);
    ZvRunOpenFilesDialog(str(u"Import M3U files").get(), filters, true);
    // "crate" still exists at this point, yet the next dialog is expected in the music folder:
    // only the latest choice is remembered, not the ones before it.
    fs::remove_all(base / "lists"); // a folder that went away is not opened
    ZvRunOpenFilesDialog(str(u"Import M3U files").get(), filters, true);
    fs::remove_all(music);
    ZvRunFolderDialog(str(u"Add To Library").get());
    ZvSetOpenFilesHandler({});
    ZvSetFolderHandler({});

    const std::u16string home = fs::path(std::getenv("HOME")).u16string();
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(starts[1], (base / "crate").u16string()) << "the folder chosen last";
    EXPECT_EQ(starts[2], (base / "crate").u16string()) << "a cancelled dialog changes nothing";
    EXPECT_EQ(starts[3], (base / "lists").u16string()) << "the folder of the files chosen last";
    EXPECT_EQ(starts[4], music.u16string()) << "the music folder once the last one is gone";
    EXPECT_EQ(starts[5], home) << "the home folder without a music folder";
    // This also covers the first start, which has no expected value of its own above.
    for (const auto& start : starts)
        EXPECT_NE(start, fs::current_path().u16string()) << "never the working folder";
    // Puts the music folder back for the tests that run after this one.
    fs::create_directories(music);
    fs::remove_all(base);
}

} // namespace

namespace {

// A hidden window is not found, a minimised one is, and the title must match in full: "Reverb"
// does not find "Reverb (deck 1)". A successful call also restores the window.
TEST(ZvShell, FindsATopLevelWindowByItsExactTitle)
{
    QWidget editor;
    editor.setWindowTitle("Reverb (deck 1)");
    EXPECT_FALSE(ZvActivateWindowWithTitle(str(u"Reverb (deck 1)").get())) << "hidden windows do not count";
    editor.showMinimized();
    // The short waits let Qt process the change of window state before it is checked.
    QTest::qWait(10);
    EXPECT_FALSE(ZvActivateWindowWithTitle(str(u"Reverb").get()));
    EXPECT_TRUE(ZvActivateWindowWithTitle(str(u"Reverb (deck 1)").get()));
    QTest::qWait(10);
    EXPECT_FALSE(editor.isMinimized()) << "a minimised editor comes back";
}

TEST(ZvShell, OpeningAnAddressGoesThroughTheSeam)
{
    std::u16string opened;
    // Answers in place of the desktop, so no browser is started. The test checks that the address
    // arrives unchanged and that the handler's true is passed back.
    ZvSetShellOpenHandler([&](const ZvString* address) {
        opened = units(address);
        return true;
    });
    EXPECT_TRUE(ZvShellOpen(str(u"https://example.org/support").get()));
    ZvSetShellOpenHandler({});
    EXPECT_EQ(opened, u"https://example.org/support");
}

} // namespace
