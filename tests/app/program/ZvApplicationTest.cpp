// The application started and ended in process on Qt's offscreen platform, its dialogs and
// message boxes answered through their seams: start-up failures, the library choice, the
// "Window" menu, the playlist progress, error notifications, the add-file commands, the raise
// request of a second copy, the close of the main frame, the first run over an empty library and
// a USB arrival while the program runs.
#include "app/ZvControllerMixer.h"
#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "app/ZvPlayerParameters.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/program/ZvApplicationOMBREL.h"
#include "app/program/ZvFrameOMBREL.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvAlert.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvFrameResources.h"
#include "gui/ZvSingleInstance.h"
#include "gui/ZvThreadTimer.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "tests/app/ControllerFixture.h"
#include "tests/app/program/ProgramFixture.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestWatchdog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace Zelvora;
using namespace ProgramTest;
namespace fs = std::filesystem;

namespace {

// Records the paths set as the library's property 67000.
class PathRecorder : public TestController
{
public:
    // Accepts one form of call, an array under id 67000 at scope 0 and element 0, and refuses the
    // rest with false. The elements are cast to ZvString without a check, so the array must hold
    // strings. They are copied, so a record does not depend on the array's lifetime.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override
    {
        if (id != 67000 || scope != 0 || element != 0 || !value || !value->isKindOfClass(&ZvArray::classRecord))
            return false;
        auto* paths = static_cast<ZvArray*>(value);
        std::vector<std::string> entry;
        for (uint32_t i = 0; i < paths->count(); ++i)
            entry.push_back(utf8(static_cast<ZvString*>(paths->objectAtIndex(i))));
        received.push_back(entry);
        return true;
    }
    // One inner list per accepted call, in call order, which lets a test tell three files in one
    // call from three calls.
    std::vector<std::vector<std::string>> received;
};

ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
}

ZvObjectPtr<ZvObject> preference(const char* key) { return preferences()->objectForKey(zv(key).get()); }

// The running program's library controller.
ZvControllerLibrary* runningLibrary()
{
    // Null without an engine, and also when another kind of controller sits in the library's
    // place, as PathRecorder does in one test. The pointer carries no reference, so it is for use
    // while the program runs.
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? dynamic_cast<ZvControllerLibrary*>(engine->controller(ZvEngine::kElementLibrary)) : nullptr;
}

// Twenty seconds of a click on every beat at 120 BPM, made with sox.
void makeClickTrack(const std::string& path)
{
    // The tone of 0.05 s and the silence of 0.45 s make 0.5 s, one beat at 120 BPM. "repeat 39"
    // plays the piece 39 more times: 40 x 0.5 s = 20 s.
    const std::string command =
        "sox -n -r 44100 -c 2 '" + path + "' synth 0.05 sine 1000 pad 0 0.45 repeat 39 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Names the user's music and documents folders for the length of a test.
class UserFolders
{
public:
    // Existing values are overwritten. The object must outlive the run whose folders it names,
    // because its destructor removes the variables again.
    UserFolders(const std::string& music, const std::string& documents)
    {
        ::setenv("XDG_MUSIC_DIR", music.c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    }
    ~UserFolders()
    {
        ::unsetenv("XDG_MUSIC_DIR");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
};

// Runs the whole application object inside the test process. SetUp prepares a library, a silent
// device and an empty plug-in folder, run() drives one start and its end, and TearDown removes the
// handlers. The application stops the services when it ends, so a test with several runs starts
// them again before preparing the next one.
class ApplicationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The configurations and recorded calls are shared by the whole process, so those of an
        // earlier test are dropped first.
        driverConfigs().clear();
        driverEvents().clear();
        root = TestHome::path() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        // With the test's name in it, the instance lock does not meet that of another test running
        // at the same time.
        instance = "torvex-test-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
        ZvApplicationOMBREL::setInstanceName(instance);
        // The library is made with the services the application will start itself.
        ZvStartServices();
        makeLibrary(root + "/music", 2);
        useSilentSoundcard();
        pluginFolder = root + "/input";
        fs::create_directories(pluginFolder);
        fs::permissions(pluginFolder, fs::perms::owner_all);
        // The engine loads its plug-ins from here. The folder stays empty unless a test installs
        // recording modules before its run.
        ZvEngine::setInputPluginFolder(pluginFolder);
        // Answers alerts with false at once, so no start waits for a user. A test that needs
        // another answer sets its own handler.
        Gui::ZvSetAlertHandler([](const ZvString*, const ZvString*, bool, bool) { return false; });
        // With the old placement gone, one found after a run was stored by that run.
        preferences()->setObjectForKey(nullptr, zv("WindowSizePos").get());
    }

    void TearDown() override
    {
        // The handlers belong to the process, not to the fixture, and several capture a test's
        // local variables by reference. Left in place, they would be called in a later test with
        // those variables gone.
        ZvApplicationOMBREL::setChooseLibraryHandler({});
        ZvEngine::setInputPluginFolder({});
        Gui::ZvSetAlertHandler({});
        Gui::ZvSetOpenFilesHandler({});
        Gui::ZvSetFolderHandler({});
        ZvControllerMixer::setSoundcardFactory(nullptr);
    }

    // Runs the application; `whileRunning` runs once the frame shows, then the frame is
    // closed (when still open) with every question answered yes. Answers the exit code.
    // `ready` (when given) must hold too before `whileRunning` runs.
    int32_t run(const std::function<void(ZvApplicationOMBREL&)>& whileRunning = {}, const char* argument = nullptr,
                const std::function<bool()>& ready = {})
    {
        ZvApplicationOMBREL application;
        bool ran = false;
        // Runs inside the application's event loop. `ran` is set first, so `started` tells that
        // the frame was shown and `ready` held, whatever `whileRunning` then does.
        std::function<void()> body = [&] {
            ran = true;
            if (whileRunning)
                whileRunning(application);
            // `whileRunning` may already have closed the frame.
            if (application.frame()) {
                // Set only now, so `whileRunning` can have questions answered with No and the
                // final close still goes through.
                boxes.answer = Gui::ZvMessageBoxResult::Yes;
                application.frame()->requestClose();
            }
        };
        // Run() does not return before the program ends, so the test gets its turn through a timer
        // on the same thread. It looks every 10 ms for a visible frame. In a start that fails the
        // conditions never hold, and Run() returns without the body.
        uint32_t poll = Gui::ZvThreadTimer::setTimer(10, [&](uint32_t id) {
            if (!application.frame() || !application.frame()->isVisible() || (ready && !ready()))
                return;
            // Stopped before the body runs: the body handles events in its waits, and a live timer
            // would enter it a second time from there. The zero tells the code after Run() that
            // nothing is left to stop.
            Gui::ZvThreadTimer::killTimer(id);
            poll = 0;
            body();
        });
        std::vector<std::string> arguments = {"torvex"};
        if (argument)
            arguments.emplace_back(argument);
        // The pointers are taken once `arguments` is complete. Growing that vector moves its
        // strings, and the text of a short string lies inside the string object itself.
        std::vector<char*> argv;
        for (auto& argumentText : arguments)
            argv.push_back(argumentText.data());
        const int32_t code = application.Run(int(argv.size()), argv.data());
        // Still set after a failed start. Its callback refers to variables of this function and
        // must not fire after the return.
        if (poll)
            Gui::ZvThreadTimer::killTimer(poll);
        started = ran;
        return code;
    }

    // Nothing of a run is left: no engine, no main frame, no services, no instance lock.
    void expectNothingLeft()
    {
        EXPECT_EQ(ZvEngine::sharedEngine(), nullptr);
        EXPECT_EQ(Gui::ZvFrameWindow::mainFrame(), nullptr);
        EXPECT_EQ(ZvNotificationCenter::defaultCenter(), nullptr) << "the services were stopped";
        // Takes the lock itself to learn whether it is free, and gives it back at the end of the
        // scope.
        Gui::ZvSingleInstance again(instance);
        EXPECT_FALSE(again.isSecondInstance()) << "the instance lock was let go";
    }

    std::string root;
    std::string instance;
    std::string pluginFolder;
    MessageBoxes boxes;
    bool started = false;
};

TEST_F(ApplicationTest, StartsShowsTheFrameAndEndsInOrder)
{
    bool running = false;
    std::string title;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    // The values are copied out during the run, because the engine and the frame no longer exist
    // when it returns.
    const int32_t code = run([&](ZvApplicationOMBREL& application) {
        running = ZvEngine::sharedEngine() && ZvEngine::sharedEngine()->isRunning();
        title = utf8(application.frame()->title().get());
        clientWidth = application.frame()->clientArea()->width();
        clientHeight = application.frame()->clientArea()->height();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(started);
    EXPECT_TRUE(running);
    EXPECT_EQ(title, "Torvex");
    EXPECT_EQ(clientWidth, 1000);
    EXPECT_EQ(clientHeight, 690);
    EXPECT_TRUE(preference("WindowSizePos")) << "a normal frame stores its placement";
    expectNothingLeft();
}

TEST_F(ApplicationTest, AFailedStartAtEachStepLeavesNothing)
{
    // A running copy: the start asks it to raise its window and ends.
    {
        // Holds the lock under the same name the application uses. The block ends before the next
        // step, which needs the lock free.
        Gui::ZvSingleInstance first(instance);
        ASSERT_FALSE(first.isSecondInstance());
        int raised = 0;
        first.listen([&] { ++raised; });
        EXPECT_EQ(run(), 0);
        EXPECT_FALSE(started);
        // The request is delivered through events, and the application has already returned, so
        // they are handled here until the listener is called.
        EXPECT_TRUE(waitFor([&] { return raised == 1; }));
        // These two are checked singly, because expectNothingLeft() would find the lock still held
        // by `first`.
        EXPECT_EQ(ZvEngine::sharedEngine(), nullptr);
        EXPECT_EQ(Gui::ZvFrameWindow::mainFrame(), nullptr);
    }

    // "Quit" in the library choice.
    preferences()->setObjectForKey(zv(root + "/empty").get(), zv("MusicFolder").get());
    // The folder named above holds no library, so the start has to ask, and 2 is the answer that
    // ends it.
    ZvApplicationOMBREL::setChooseLibraryHandler([](ZvObjectPtr<ZvString>*) { return 2; });
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(started);
    expectNothingLeft();
    ZvApplicationOMBREL::setChooseLibraryHandler({});

    // No soundcard unit: the engine cannot be set up; the mixer's error is shown.
    ZvStartServices();
    preferences()->setObjectForKey(zv(root + "/music").get(), zv("MusicFolder").get());
    // A factory that gives no unit makes the engine's set-up fail after the services were started,
    // so this step also shows that they are stopped again.
    ZvControllerMixer::setSoundcardFactory([](int32_t, ZvDictionary*) { return ZvObjectPtr<AudioUnit::ZvAudioUnit>(); });
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(started);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(utf8(boxes.shown.back().text.get()), "Torvex could not create the selected soundcard.");
    expectNothingLeft();
}

TEST_F(ApplicationTest, TheLibraryChoiceSetsTheMusicFolder)
{
    struct Case
    {
        // What the dialog answers: 1307 stores the folder handed back, 1308 removes the
        // preference, 1 goes on with the preference as it is, and 2 ends the start.
        int32_t result;
        bool starts;
        const char* expected; // "chosen", "removed" or "unchanged"
    };
    static int round = 0; // a start makes the library where it looks: each case looks somewhere new
    for (const Case& c : {Case{2, false, "unchanged"}, Case{1307, true, "chosen"}, Case{1308, true, "removed"},
                          Case{1, true, "unchanged"}}) {
        const std::string missing = root + "/missing" + std::to_string(++round);
        const std::string chosen = root + "/chosen" + std::to_string(round);
        ZvStartServices();
        fs::create_directories(missing);
        fs::create_directories(chosen);
        preferences()->setObjectForKey(zv(missing).get(), zv("MusicFolder").get());
        int asked = 0;
        ZvApplicationOMBREL::setChooseLibraryHandler([&](ZvObjectPtr<ZvString>* folder) {
            // The folder is filled in for all four results, including those that must ignore it,
            // so "unchanged" shows that the result decides and not the presence of a folder.
            ++asked;
            *folder = zv(chosen);
            return c.result;
        });
        EXPECT_EQ(run(), 0) << c.result;
        EXPECT_EQ(started, c.starts) << c.result;
        EXPECT_EQ(asked, 1) << c.result;
        // The run has stopped the services, so they are started again before the preference is
        // read.
        ZvStartServices();
        auto stored = preference("MusicFolder");
        const std::string folder = stored ? utf8(static_cast<ZvString*>(stored.get())) : "";
        if (std::string(c.expected) == "chosen")
            EXPECT_EQ(folder, chosen) << c.result;
        else if (std::string(c.expected) == "removed")
            EXPECT_FALSE(stored) << c.result;
        else
            EXPECT_EQ(folder, missing) << c.result;
    }
    // With the folder's library present, nothing is asked.
    preferences()->setObjectForKey(zv(root + "/music").get(), zv("MusicFolder").get());
    int asked = 0;
    // Counts the question and then answers 1. The count must stay 0.
    ZvApplicationOMBREL::setChooseLibraryHandler([&](ZvObjectPtr<ZvString>*) { return ++asked, 1; });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(asked, 0);
}

TEST_F(ApplicationTest, TheWindowMenuListsThePluginsWithATitle)
{
    struct Plugin
    {
        const char* stem;
        const char* name;
        const char* title;
    };
    // The three kinds of title: null gives no menu item, an empty string gives an item with empty
    // text, and "Pad" gives an item with that text.
    const Plugin plugins[] = {{"a_none", "Alpha input", nullptr}, {"b_empty", "Beta input", ""},
                              {"c_pad", "Gamma input", "Pad"}};
    for (const Plugin& plugin : plugins) {
        auto config = driverConfig(plugin.name);
        config.menuTitle = plugin.title;
        // Both the configuration and the module file must be in place before the run, since the
        // plug-ins are loaded during the start. The stem connects the two.
        driverConfigs()[plugin.stem] = config;
        installRecordingModule(pluginFolder, plugin.stem);
    }
    std::vector<std::pair<int32_t, std::string>> items;
    std::map<std::string, int32_t> ids;
    run([&](ZvApplicationOMBREL& application) {
        Gui::ZvFrameMenu* menu = application.frame()->menu();
        for (int32_t position = 0; position < menu->itemCount(Gui::kMainMenuWindowPopup); ++position)
            items.emplace_back(menu->itemId(Gui::kMainMenuWindowPopup, position),
                               utf8(menu->itemText(Gui::kMainMenuWindowPopup, position).get()));
        ZvInputServer* server = ZvEngine::sharedEngine()->inputServer();
        for (const Plugin& plugin : plugins)
            ids[plugin.name] = server->pluginMenuCommandId(zv(plugin.name).get());
    });
    // Load order follows the folder's listing, so the ids are checked by name.
    ASSERT_EQ(items.size(), 2u) << "the placeholder is gone; a plug-in without a title has no item";
    // The id 0 stands for a plug-in without a menu item.
    EXPECT_EQ(ids["Alpha input"], 0);
    // The two ids are given out in load order. With Beta loaded first it has 32985 and Gamma
    // 32986, with Gamma first the other way round; the smaller and the larger are the same in both
    // cases.
    EXPECT_EQ(std::min(ids["Beta input"], ids["Gamma input"]), 32985);
    EXPECT_EQ(std::max(ids["Beta input"], ids["Gamma input"]), 32986);
    // The item text must belong to the id's own plug-in, so the id found for Gamma decides which
    // item should read "Pad".
    for (auto& [id, itemText] : items)
        EXPECT_EQ(itemText, id == ids["Gamma input"] ? "Pad" : "") << id;
}

TEST_F(ApplicationTest, WindowMenuItemsOpenTheirPluginsWindowAndReconnectReachesThePlugins)
{
    auto config = driverConfig("Gamma input");
    config.menuTitle = "Pad";
    driverConfigs()["c_pad"] = config;
    installRecordingModule(pluginFolder, "c_pad");
    bool handled[4] = {};
    run([&](ZvApplicationOMBREL& application) {
        ZvFrameOMBREL* frame = application.frame();
        // With one titled plug-in the first id opens its window, and the next id finds no plug-in
        // and is reported as not handled.
        handled[0] = frame->dispatchCommand(Gui::kFirstPluginCommandId);
        handled[1] = frame->dispatchCommand(Gui::kFirstPluginCommandId + 1);
        handled[2] = frame->dispatchCommand(ZvFrameOMBREL::kReconnectControllersCommand);
        handled[3] = frame->dispatchCommand(ZvFrameOMBREL::kReconnectAudioCommand);
    });
    EXPECT_TRUE(handled[0]);
    EXPECT_FALSE(handled[1]) << "no plug-in has that item";
    EXPECT_TRUE(handled[2]);
    EXPECT_TRUE(handled[3]);
    EXPECT_EQ(countEvents("c_pad: showWindow parent"), 1u) << "opened over the main window";
    EXPECT_EQ(countEvents("c_pad: reconnect"), 1u);
}

TEST_F(ApplicationTest, WithoutTitledPluginsTheWindowMenuIsEmpty)
{
    // Starts at -1, so a run whose body never came is not taken for an empty menu.
    int32_t count = -1;
    run([&](ZvApplicationOMBREL& application) {
        count = application.frame()->menu()->itemCount(Gui::kMainMenuWindowPopup);
    });
    EXPECT_EQ(count, 0);
}

TEST_F(ApplicationTest, PlaylistProgressShowsOnlyAfterTwoSecondsAndStops)
{
    // The flags start with the opposite of the expected values where the checks below would
    // otherwise pass without the body having run.
    bool shownEarly = true;
    bool disabledDuring = false;
    bool enabledAfter = false;
    bool shownLater = false;
    bool continuedBeforeStop = false;
    bool continuedAfterStop = true;
    run([&](ZvApplicationOMBREL& application) {
        ZvFrameOMBREL* frame = application.frame();
        // A short operation: nothing shows; no other command can start meanwhile.
        application.beginProgress(zv("Adding").get());
        disabledDuring = !frame->isWindowEnabled();
        application.stepProgress(zv("/music/a.mp3").get());
        // Asked straight after one step, with no events handled in between and well inside the two
        // seconds.
        shownEarly = application.playlistProgressDialog().isWindow();
        application.endProgress();
        enabledAfter = frame->isWindowEnabled() && !application.playlistProgressDialog().isWindow();

        // A long one: the dialog comes after 2 s; "Stop" makes the next call give false.
        application.beginProgress(zv("Adding").get());
        // waitFor handles events, which gives the dialog's delay a chance to run out while the
        // operation is still open.
        shownLater = waitFor([&] { return application.playlistProgressDialog().isWindow(); });
        continuedBeforeStop = application.stepProgress(zv("/music/b.mp3").get());
        // If the button is missing, nothing is clicked, the next step goes on giving true, and the
        // test fails at `continuedAfterStop`.
        auto* stop = qobject_cast<QAbstractButton*>(
            application.playlistProgressDialog().itemWidget(ZvDialogProgress::stopId));
        if (stop)
            stop->click();
        continuedAfterStop = application.stepProgress(zv("/music/c.mp3").get());
        application.endProgress();
    });
    EXPECT_TRUE(disabledDuring);
    EXPECT_FALSE(shownEarly);
    EXPECT_TRUE(enabledAfter);
    EXPECT_TRUE(shownLater);
    EXPECT_TRUE(continuedBeforeStop);
    EXPECT_FALSE(continuedAfterStop);
}

TEST_F(ApplicationTest, ErrorNotificationsShowTheirText)
{
    run([&](ZvApplicationOMBREL&) {
        // The code 1002 has a text of its own. 9999 has none and still brings up a box, with empty
        // text.
        for (int32_t code : {1002, 9999}) {
            auto info = ZvMutableDictionary::dictionaryWithCapacity(1);
            info->setObjectForKey(ZvNumber::numberWithInt(code).get(), zv("ZvOmbrelErrorCode").get());
            ZvNotificationCenter::defaultCenter()->postNotificationName(zv("ZvOmbrelError").get(), nullptr, info.get());
        }
    });
    std::vector<std::string> texts;
    for (auto& box : boxes.shown) {
        // Passes over boxes with another icon, which the run itself may have caused.
        if (box.icon != Gui::ZvMessageBoxIcon::Error)
            continue;
        texts.push_back(utf8(box.text.get()));
        EXPECT_EQ(utf8(box.caption.get()), "Torvex");
        EXPECT_TRUE(box.ownedByMainFrame);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Torvex could not start selected soundcard.", ""}));
}

TEST_F(ApplicationTest, AddedFilesAndFoldersGoToTheLibrary)
{
    std::vector<std::vector<std::string>> received;
    std::vector<size_t> filterCounts;
    int folderAsked = 0;
    std::vector<std::string> folderStarts;
    std::filesystem::create_directories(root + "/crate");
    run([&](ZvApplicationOMBREL& application) {
        // The library controller's place is taken by one that records what it is given.
        ZvEngine* engine = ZvEngine::sharedEngine();
        // Keeps the real controller alive while the recorder sits in its place, so that it can be
        // put back before the application closes.
        ZvObjectPtr<ZvController> library(engine->controller(ZvEngine::kElementLibrary));
        auto recorder = ZvObjectPtr<PathRecorder>::adopt(new PathRecorder);
        engine->setController(ZvEngine::kElementLibrary, recorder.get());
        for (int files : {1, 3}) {
            Gui::ZvSetOpenFilesHandler([&, files](const ZvString*, const ZvString*,
                                                  std::span<const Gui::ZvFileFilter> filters, bool multiple) {
                // Records the number of filters, or 0 for a dialog that allows a single file. One
                // comparison with 7 therefore checks both the filters and the multiple choice.
                filterCounts.push_back(multiple ? filters.size() : 0);
                auto paths = ZvMutableArray::arrayWithCapacity(3);
                for (int i = 0; i < files; ++i)
                    paths->addObject(zv(root + "/take" + std::to_string(i) + ".wav").get());
                return ZvObjectPtr<ZvArray>(paths.get());
            });
            application.frame()->dispatchCommand(ZvApplicationOMBREL::kCommandAddFile);
        }
        Gui::ZvSetFolderHandler([&](const ZvString*, const ZvString* start) {
            ++folderAsked;
            folderStarts.push_back(start ? utf8(start) : std::string());
            // The first question gets the folder, the second a null pointer, which means
            // cancelled. The recorder must see no call for the second.
            return folderAsked == 1 ? zv(root + "/crate") : ZvObjectPtr<ZvString>();
        });
        application.frame()->dispatchCommand(ZvApplicationOMBREL::kCommandAddFolder);
        application.frame()->dispatchCommand(ZvApplicationOMBREL::kCommandAddFolder); // cancelled
        received = recorder->received;
        engine->setController(ZvEngine::kElementLibrary, library.get());
    });
    EXPECT_EQ(filterCounts, (std::vector<size_t>{7, 7}));
    EXPECT_EQ(folderAsked, 2);
    // Each dialog opens where the user chose last: the added files' folder, then the added folder.
    EXPECT_EQ(folderStarts, (std::vector<std::string>{root, root + "/crate"}));
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{root + "/take0.wav"},
                                                               {root + "/take0.wav", root + "/take1.wav", root + "/take2.wav"},
                                                               {root + "/crate"}}));
}

TEST_F(ApplicationTest, ARaiseRequestRestoresAMinimisedFrame)
{
    bool minimised = false;
    bool restored = false;
    run([&](ZvApplicationOMBREL& application) {
        application.frame()->showWindow(Gui::ZvShowCommand::Minimize);
        minimised = waitFor([&] { return application.frame()->isMinimized(); }, 10);
        // Under the application's instance name this object finds the lock taken, even within one
        // process, and so plays the second copy.
        Gui::ZvSingleInstance second(instance);
        EXPECT_TRUE(second.isSecondInstance());
        EXPECT_TRUE(second.askFirstToRaise());
        // The request reaches the application through the same thread's events, so the wait is
        // what lets it be handled.
        restored = waitFor([&] { return !application.frame()->isMinimized(); });
    });
    EXPECT_TRUE(minimised);
    EXPECT_TRUE(restored);
}

TEST_F(ApplicationTest, ClosingWhileADeckPlaysAndAnsweringNoChangesNothing)
{
    bool stillOpen = false;
    std::string title;
    bool running = false;
    bool storedPlacement = true;
    run([&](ZvApplicationOMBREL& application) {
        // Takes the place of deck 0 and reads as running, which is what makes the close ask its
        // question.
        auto playing = ZvObjectPtr<PlayingDeck>::adopt(new PlayingDeck);
        ZvEngine::sharedEngine()->setController(0, playing.get());
        boxes.answer = Gui::ZvMessageBoxResult::No;
        application.frame()->requestClose();
        // frame() is tested first, since a close that went through would leave no frame to ask.
        stillOpen = application.frame() && application.frame()->exists();
        title = utf8(application.frame()->title().get());
        running = ZvEngine::sharedEngine()->isRunning();
        // SetUp removed this preference, so finding it here would mean the refused close had
        // stored it.
        storedPlacement = bool(preference("WindowSizePos"));
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(title, "Torvex");
    EXPECT_TRUE(running);
    EXPECT_FALSE(storedPlacement) << "nothing stored by the refused close";
}

TEST_F(ApplicationTest, TheCloseStoresTheMaximisedPlacementButNotAMinimisedOne)
{
    run([&](ZvApplicationOMBREL& application) {
        application.frame()->showWindow(Gui::ZvShowCommand::ShowMaximized);
        // The close follows as soon as this body returns, so the state must have been reached by
        // then; the window system may change it with a delay.
        waitFor([&] { return application.frame()->isMaximized(); }, 10);
    });
    auto stored = preference("WindowSizePos");
    ASSERT_TRUE(stored && stored->isKindOfClass(&ZvDictionary::classRecord));
    auto* maximised = static_cast<ZvDictionary*>(stored.get())->objectForKey(zv("WindowMaximized").get());
    ASSERT_NE(maximised, nullptr);
    EXPECT_TRUE(static_cast<ZvNumber*>(maximised)->boolValue());

    ZvStartServices();
    // The first run stored a maximised placement. It is removed here, so that whatever is found
    // after the second run could come from that run alone.
    preferences()->setObjectForKey(nullptr, zv("WindowSizePos").get());
    run([&](ZvApplicationOMBREL& application) {
        application.frame()->showWindow(Gui::ZvShowCommand::Minimize);
        waitFor([&] { return application.frame()->isMinimized(); }, 10);
    });
    ZvStartServices();
    EXPECT_FALSE(preference("WindowSizePos"));
}

} // namespace

namespace {

TEST_F(ApplicationTest, AThemeThatCannotBeLoadedIsReportedAndTheStartGoesOn)
{
    struct Case
    {
        const char* fileName; // null: a theme entry without "FileName"
        bool warned;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"/no/such/theme.plist", true}}) {
        ZvStartServices();
        auto theme = ZvMutableDictionary::dictionaryWithCapacity(1);
        if (c.fileName)
            theme->setObjectForKey(zv(c.fileName).get(), zv("FileName").get());
        else
            theme->setObjectForKey(zv("Dark").get(), zv("Name").get());
        preferences()->setObjectForKey(theme.get(), zv("Theme").get());
        // `boxes` lives as long as the test, so the boxes of the previous case are dropped before
        // this one is counted.
        boxes.shown.clear();
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(started) << "the start goes on with the built-in theme";
        int warnings = 0;
        for (auto& box : boxes.shown) {
            if (box.icon != Gui::ZvMessageBoxIcon::Warning)
                continue;
            ++warnings;
            EXPECT_EQ(utf8(box.caption.get()), "Warning");
            EXPECT_EQ(utf8(box.text.get()), "Could not load user theme, using default instead");
            EXPECT_FALSE(box.ownedByMainFrame);
        }
        // An entry without a file name passes silently; a file name that leads nowhere gives
        // exactly one warning.
        EXPECT_EQ(warnings, c.warned ? 1 : 0) << (c.fileName ? c.fileName : "(none)");
    }
    ZvStartServices();
    // SetUp does not clear this key, so the missing theme would otherwise remain set for later
    // tests.
    preferences()->setObjectForKey(nullptr, zv("Theme").get());
}

} // namespace

TEST_F(ApplicationTest, TheFirstRunImportIsAnalysedWhileTheProgramRuns)
{
    // An empty library, and the user's music folder holding two tracks.
    const std::string library = root + "/first-run";
    const std::string music = root + "/Music";
    // A repeated run starts from nothing again.
    fs::remove_all(library);
    fs::remove_all(music);
    // Zero rows make the library empty, and the call also names its folder in "MusicFolder", apart
    // from the folder with the two tracks.
    makeLibrary(library, 0);
    const std::string documents = root + "/Documents";
    fs::create_directories(music);
    fs::create_directories(documents);
    makeClickTrack(music + "/one.wav");
    makeClickTrack(music + "/two.wav");
    UserFolders folders(music, documents);

    bool asked = false;
    bool answered = false;
    bool scannerRanBeforeTheAnswer = false;
    // Answers yes to this one question and false to other alerts, as the handler from SetUp does.
    Gui::ZvSetAlertHandler([&](const ZvString* caption, const ZvString*, bool, bool) {
        if (utf8(caption) != "Recordcase is empty!")
            return false;
        asked = true;
        // The user takes a while to answer: the window's timer starts the scanner on the empty
        // library meanwhile, and it ends.
        ZvControllerLibrary* controller = runningLibrary();
        // The first wait must see the scanner run before the second may see it stopped; without
        // that order, a scanner that never started would pass as finished. Both waits handle
        // events, so the window's timer goes on firing inside the alert.
        scannerRanBeforeTheAnswer = controller && waitFor([&] { return controller->isScannerRunning(); }) &&
                                    waitFor([&] { return !controller->isScannerRunning(); });
        answered = true;
        return true;
    });
    const std::string file = library + "/Torvex Library.zvl";
    // Opens a connection of its own for each query, so it sees what has reached the file. The
    // answer -1 marks a database or query that failed and keeps it apart from a true count of 0.
    auto count = [&](const char* query) {
        auto database = Database::ZvDatabase::databaseWithPath(zv(file).get());
        auto table = database ? database->memoryTableWithSql(zv(query).get()) : nullptr;
        return table && table->rowCount() == 1 ? table->valueAt(0, 0)->intValue() : -1;
    };
    // The import runs on the GUI thread and its progress dialog pumps messages: waiting inside
    // it would hold the import (and the scanner start after it) until the wait gave up. Its
    // tracks are written and its dialog closed only once the import has returned.
    auto importReturned = [&] {
        ZvControllerLibrary* controller = runningLibrary();
        return answered && controller && !controller->isProgressShowing() &&
               count("select count(*) from tracks") == 2;
    };
    int scanned = -1;
    int imported = -1;
    int marked = -1;
    run([&](ZvApplicationOMBREL&) {
        // Analysing the audio takes far longer than a window event, so this wait has a limit of
        // 240 s instead of the usual 30.
        waitFor([&] { return count("select count(*) from tracks where Scanned=1 and Bpm>0") == 2; }, 240.0);
        // Counted again after the wait. With the two counts below, a failure shows whether the
        // import, the scan or the tempo is missing.
        scanned = count("select count(*) from tracks where Scanned=1 and Bpm>0");
        imported = count("select count(*) from tracks");
        marked = count("select count(*) from tracks where Scanned=1");
    }, nullptr, importReturned);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(scannerRanBeforeTheAnswer);
    EXPECT_EQ(scanned, 2) << "the imported tracks were not analysed (" << imported << " imported, " << marked
                          << " marked scanned)";
}

TEST_F(ApplicationTest, AUsbArrivalKeepsThePlaylistProgressOfTheApplication)
{
    bool delegateBefore = false;
    bool replaced = false;
    bool delegateAfter = false;
    run([&](ZvApplicationOMBREL& application) {
        ZvControllerLibrary* library = runningLibrary();
        ASSERT_NE(library, nullptr);
        ASSERT_NE(library->playlist(), nullptr);
        delegateBefore = library->playlist()->delegate() == &application;
        // Holding the old playlist keeps its address in use. If it were released, a new playlist
        // could be created at the same address and the comparison below would miss the change.
        ZvObjectPtr<Recordcase::ZvPlaylist> before(library->playlist());
        // A device no plug-in claims: the engine restarts the plug-ins, then has the library
        // check its location.
        auto info = ZvMutableDictionary::dictionaryWithCapacity(1);
        info->setObjectForKey(zv("\\\\?\\usb#vid_9999&pid_0001").get(), zv("ZvDeviceID").get());
        ZvNotificationCenter::defaultCenter()->postNotificationName(zv("ZvDeviceAddedNotification").get(), nullptr,
                                                                    info.get());
        replaced = waitFor([&] { return library->playlist() && library->playlist() != before.get(); }, 60.0);
        // The application was the delegate of the old playlist. The new one has to be given it
        // too, or its progress calls would not reach the application.
        delegateAfter = library->playlist() && library->playlist()->delegate() == &application;
    });
    EXPECT_TRUE(delegateBefore);
    EXPECT_TRUE(replaced) << "the library was not checked after the arrival";
    EXPECT_TRUE(delegateAfter) << "the new playlist model reports its progress nowhere";
}

TEST_F(ApplicationTest, ChangeDatabaseStoresTheChosenFolderAndTheNextStartOpensTheLibraryThere)
{
    const std::string other = root + "/other";
    makeLibrary(other, 3);
    ZvStartServices();
    // makeLibrary has just pointed the preference at `other`. It is set back, so the first run
    // opens the library in "music" and the change has to come from the command.
    preferences()->setObjectForKey(zv(root + "/music").get(), zv("MusicFolder").get());
    // Asks the running library for its file. The answer is empty without a library, or when the
    // property is not a string.
    auto libraryFile = [] {
        ZvObjectPtr<ZvObject> value;
        if (ZvControllerLibrary* library = runningLibrary())
            library->getProperty(value, LibraryProperty_LibraryFileName, 0, 0);
        auto* path = dynamic_cast<ZvString*>(value.get());
        return path ? utf8(path) : std::string();
    };

    std::string expectedStart;
    std::vector<std::string> browserStarts;
    bool nativeBrowserShown = false;
    std::string openDuringChoice;
    run([&](ZvApplicationOMBREL& application) {
        // Read before the command is sent, because choosing a folder may move the place where the
        // file dialogs open.
        expectedStart = utf8(Gui::ZvFileDialogStartFolder().get());
        Gui::ZvSetFolderHandler([&](const ZvString*, const ZvString* start) {
            browserStarts.push_back(start ? utf8(start) : std::string());
            return zv(other);
        });
        // Plays the user: "Choose Folder..." in the choose-library dialog; a browser that is not
        // the program's own folder dialog is closed again, and then so is the dialog.
        bool choseFolder = false;
        // The command does not return while its dialog is open, so the clicks have to come from a
        // timer that fires inside the dialog's own loop.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (!widget->isVisible())
                    continue;
                // Looked for while walking the visible windows, and rejected when found, so that
                // an unexpected browser fails the test instead of holding it up.
                if (auto* browser = qobject_cast<QFileDialog*>(widget)) {
                    nativeBrowserShown = true;
                    browser->reject();
                    return;
                }
                if (widget->objectName() != "dialog225")
                    continue;
                // The first visit presses "item1307", which opens the folder choice. If the dialog
                // is still there at a later tick, "item2" closes it.
                const char* item = choseFolder ? "item2" : "item1307";
                choseFolder = true;
                // Clicked after this call returns: a browser's loop inside the click must still
                // see this timer.
                if (auto* button = widget->findChild<QAbstractButton*>(item))
                    QTimer::singleShot(0, button, [button] { button->click(); });
                return;
            }
        });
        user.start(20);
        {
            // Guards just the command: the scope ends the watch as soon as the dialog has
            // returned.
            TestWatchdog watchdog("the choose-library dialog", 120.0);
            application.frame()->dispatchCommand(ZvApplicationOMBREL::kCommandChangeDatabase);
        }
        user.stop();
        openDuringChoice = libraryFile();
    });
    EXPECT_FALSE(nativeBrowserShown) << "the browser is not the program's folder dialog";
    EXPECT_EQ(browserStarts, std::vector<std::string>{expectedStart}) << "it opens where the file dialogs open";
    EXPECT_EQ(openDuringChoice, root + "/music/Torvex Library.zvl") << "the open library stays open";
    ZvStartServices();
    auto stored = preference("MusicFolder");
    EXPECT_EQ(stored ? utf8(static_cast<ZvString*>(stored.get())) : std::string(), other);

    int asked = 0;
    // The answer 2 would end the start, so an unexpected question shows both in `asked` and in
    // `started`.
    ZvApplicationOMBREL::setChooseLibraryHandler([&](ZvObjectPtr<ZvString>*) { return ++asked, 2; });
    std::string openAtNextStart;
    EXPECT_EQ(run([&](ZvApplicationOMBREL&) { openAtNextStart = libraryFile(); }), 0);
    EXPECT_TRUE(started);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(openAtNextStart, other + "/Torvex Library.zvl");
}

namespace {

// Hands the application's progress on and, at one step of a long list write, lets a device
// arrive: the dialog's pumping runs the arrival's timers, here until the library was checked.
class ArrivalAtStep : public Recordcase::ZvPlaylistDelegate
{
public:
    // Keeps a reference to the application's delegate, which must outlive this object. The
    // callback may handle events and take as long as it needs; the write waits inside it.
    ArrivalAtStep(Recordcase::ZvPlaylistDelegate& application, std::function<void()> arrive)
        : application_(application), arrive_(std::move(arrive))
    {
    }

    // The zero-based number of the percentage step at which the device arrives. At -1 no step
    // matches and no device arrives.
    int32_t arriveAt = -1;

    void beginProgress(const ZvString* title) override
    {
        // Counting restarts with each operation, so the arrival happens again in each of the three
        // writes.
        steps_ = 0;
        application_.beginProgress(title);
    }
    bool stepProgress(const ZvString* text) override { return application_.stepProgress(text); }
    bool stepProgressWithPercent(const ZvString* text, int32_t percentage) override
    {
        // The application is told first, so its progress is up to date before the arrival. Its
        // answer is kept and returned afterwards, so the arrival itself does not change whether
        // the write goes on.
        const bool goOn = application_.stepProgressWithPercent(text, percentage);
        // Compares before counting up: with arriveAt at 150, the callback runs in the 151st step
        // of the operation.
        if (steps_++ == arriveAt)
            arrive_();
        return goOn;
    }
    bool fileProcessed() override { return application_.fileProcessed(); }
    void endProgress() override { application_.endProgress(); }
    bool beginRemoval() override { return application_.beginRemoval(); }
    bool stepRemoval(int32_t done, int32_t total) override { return application_.stepRemoval(done, total); }
    void endRemoval() override { application_.endRemoval(); }

private:
    Recordcase::ZvPlaylistDelegate& application_;
    std::function<void()> arrive_;
    int32_t steps_ = 0;
};

} // namespace

// A device arrives halfway through filling a static list of 300 tracks, while the write's block
// is open under the progress dialog. The library's file stays where it is, so its connection is
// kept, and with it the block: every entry is written, for a new list, one appended to and one
// replaced, and the library was checked each time.
TEST_F(ApplicationTest, ADeviceArrivalDuringAPlaylistWriteKeepsTheWrite)
{
    constexpr int32_t kTracks = 300;
    // SetUp has already put two rows into this library. The 298 added here bring it to 300, which
    // the body checks before it writes.
    makeLibrary(root + "/music", kTracks - 2);
    const std::string file = root + "/music/Torvex Library.zvl";
    // From a connection of its own: what reached the file.
    auto count = [&](const std::string& query) {
        auto database = Database::ZvDatabase::databaseWithPath(zv(file).get());
        auto table = database ? database->memoryTableWithSql(zv(query).get()) : nullptr;
        return table && table->rowCount() == 1 ? table->valueAt(0, 0)->intValue() : -1;
    };
    // Finds the list's key by its name and counts the entries stored under it. The name goes into
    // the query as it stands, which suits the plain names used here.
    auto entriesOf = [&](const std::string& list) {
        return count("select count(*) from staticlists where PlaylistId=(select Key from queries where Name='" + list +
                     "')");
    };
    // The cases build on each other and must keep their order. The first creates "Crate" with 300
    // entries, appending the same tracks gives 600, and replacing brings it back to 300.
    const struct
    {
        const char* name;
        const char* list;
        bool isNew;
        bool append;
        int32_t entries;
    } cases[] = {
        {"a new list", "Crate", true, false, kTracks},
        {"appended to", "Crate", false, true, 2 * kTracks},
        {"replaced", "Crate", false, false, kTracks},
    };
    std::vector<bool> results;
    std::vector<int32_t> entries;
    std::vector<bool> checked;
    run([&](ZvApplicationOMBREL& application) {
        ZvControllerLibrary* library = runningLibrary();
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(count("select count(*) from tracks"), kTracks);
        bool libraryChecked = false;
        ArrivalAtStep progress(application, [&] {
            // The reference keeps the old playlist's address from being used again, so a different
            // pointer really means a new playlist.
            ZvObjectPtr<Recordcase::ZvPlaylist> before(library->playlist());
            // A device no plug-in claims: the engine restarts the plug-ins, then has the
            // library check its location.
            auto info = ZvMutableDictionary::dictionaryWithCapacity(1);
            info->setObjectForKey(zv("\\\\?\\usb#vid_9999&pid_0001").get(), zv("ZvDeviceID").get());
            ZvNotificationCenter::defaultCenter()->postNotificationName(zv("ZvDeviceAddedNotification").get(),
                                                                        nullptr, info.get());
            // This wait runs inside a step of the write. It handles the arrival's events there and
            // returns once the playlist was exchanged, so the rest of the entries are written
            // after the check.
            libraryChecked = waitFor([&] { return library->playlist() && library->playlist() != before.get(); }, 60.0);
        });
        progress.arriveAt = kTracks / 2;
        // Set on the library instead of on its playlist, because the playlist is exchanged in the
        // middle of each write.
        library->setPlaylistDelegate(&progress);
        for (const auto& entry : cases) {
            // Cleared for each case; otherwise the arrival in the first write would vouch for the
            // later ones.
            libraryChecked = false;
            auto keys = ZvMutableIntegerArray::array();
            // The keys 1 to 300 name the 300 tracks of the library.
            for (int32_t key = 1; key <= kTracks; ++key)
                keys->addValue(key);
            auto request = ZvMutableDictionary::dictionaryWithCapacity(4);
            request->setObjectForKey(zv(entry.list).get(), zv("PlayListName").get());
            request->setObjectForKey(keys.get(), zv("TrackIdList").get());
            request->setObjectForKey(ZvNumber::numberWithBool(entry.append).get(), zv("Append").get());
            request->setObjectForKey(ZvNumber::numberWithBool(entry.isNew).get(), zv("IsNewList").get());
            results.push_back(library->setProperty(LibraryProperty_AddToStaticPlayList, 0, 0, request.get()));
            // Read right after the write has returned and through another connection, so entries
            // still held in an open block would not be counted.
            entries.push_back(entriesOf(entry.list));
            checked.push_back(libraryChecked);
        }
        // `progress` ends with this body, while the library lives on until the application has
        // closed, so the application's own delegate is put back.
        library->setPlaylistDelegate(&application);
    });
    // An ASSERT that fails in the body leaves the body alone, not the test. This check stops the
    // test before the loop would index results that were never recorded.
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        EXPECT_TRUE(checked[index]) << "the library was not checked during the write";
        EXPECT_TRUE(results[index]) << "the write was refused";
        EXPECT_EQ(entries[index], cases[index].entries);
    }
}
