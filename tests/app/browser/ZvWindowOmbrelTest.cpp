// The main window in the program's main frame over a real engine (generated library, silent
// soundcard, one recording plug-in): the views it builds at its first update and their binding
// to the controllers, the 15 ms update timer with its deferred start-up steps and its end at
// close, the smallest frame, and the saved layout.
#include "app/ZvControllerMixer.h"
#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvWindowOmbrel.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/panels/ZvViewMaster.h"
#include "app/panels/ZvViewMixer.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewRecordcase.h"
#include "app/panels/ZvViewVuMeter.h"
#include "app/panels/ZvViewWave.h"
#include "app/program/ZvFrameOMBREL.h"
#include "audio/engine/ZvEngineServices.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvAlert.h"
#include "gui/ZvButton.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvWindow.h"
#include "tests/app/ControllerFixture.h"
#include "tests/app/program/ProgramFixture.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTableView>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <tuple>

using namespace Zelvora;
using namespace ProgramTest;
namespace fs = std::filesystem;

namespace {

// The parameter that the 20th-tick step sets on the master; the start-up test looks for exactly
// one such call.
constexpr uint32_t kDspOverload = 67005;

// The program's own preference domain, so what a test writes here is what the window reads, and
// what the window saves can be read back.
ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
}

// Counts "ZvUpdateTimer" posts and remembers their senders and times.
class TickCounter : public ZvNotificationObserver
{
public:
    // Registered without a particular sender, so posts from elsewhere would be recorded too; that
    // lets the timer test prove that they come from the engine.
    TickCounter()
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, zv("ZvUpdateTimer").get(), nullptr);
    }
    ~TickCounter() override
    {
        // Must match the registration, or the centre would go on notifying a counter that no
        // longer exists.
        ZvNotificationCenter::defaultCenter()->removeObserver(this, zv("ZvUpdateTimer").get(), nullptr);
    }
    void handleNotification(ZvNotification* notification) override
    {
        // Both lists grow together, so one index names the sender and the time of the same tick.
        // The senders are borrowed pointers, kept only for comparison.
        senders.push_back(notification->object());
        times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<ZvObject*> senders;
    std::vector<std::chrono::steady_clock::time_point> times;
};

// A master stand-in that records what is set on it at a frame offset.
class RecordingMaster : public TestController
{
public:
    // Records the call and doesn't pass it on to the base class, so the list holds the calls in
    // their order and nothing else happens.
    void setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value, uint32_t offset) override
    {
        set.push_back({id, scope, element, value, offset});
    }
    struct Set
    {
        uint32_t id, scope, element;
        float value;
        uint32_t offset;
    };
    std::vector<Set> set;
};

ZvObjectPtr<ZvDictionary> dictionary(std::initializer_list<std::pair<const char*, ZvObjectPtr<ZvNumber>>> entries)
{
    auto made = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(entries.size()));
    for (const auto& [key, value] : entries)
        made->setObjectForKey(value.get(), zv(key).get());
    return made;
}

ZvObjectPtr<ZvNumber> integer(int32_t value) { return ZvNumber::numberWithInt(value); }
ZvObjectPtr<ZvNumber> real(float value) { return ZvNumber::numberWithFloat(value, 2); }

// Gives -1 for a null dictionary, an absent key or a value that isn't a number. The widths,
// heights and positions compared with it aren't expected to be negative, so a missing key shows as
// a mismatch.
float floatFor(ZvDictionary* dictionary, const char* key)
{
    auto* value = dictionary ? dictionary->objectForKey(zv(key).get()) : nullptr;
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value)->floatValue() : -1.0f;
}

// Starts an engine with a generated library and one recording plug-in, then creates the main frame
// without showing it. A test picks how the window comes to life: show() lets the real timer run,
// while initialUpdate() with ticks() moves it on by hand. `window` belongs to `frame`, so a test
// that replaces the frame must set both again.
class MainWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Run once for the whole suite, before the first engine is created; the engine itself is
        // made anew for each test.
        ZvStartServices(ZvEngineServiceSteps());
        ZvDeckTrackReader::install();
    }

    void SetUp() override
    {
        // These records are shared by all tests in the process, so the previous test's entries are
        // dropped before this one's plug-in writes its own.
        driverConfigs().clear();
        driverEvents().clear();
        // Answers each alert at once with false, so that no alert box waits for a click nobody
        // makes.
        Gui::ZvSetAlertHandler([](const ZvString*, const ZvString*, bool, bool) { return false; });
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // A folder named after the test keeps one test's music and plug-ins apart from another's.
        const std::string root = TestHome::path() + "/" + name;
        makeLibrary(root + "/music", 3);
        useSilentSoundcard();
        pluginFolder = root + "/input";
        fs::create_directories(pluginFolder);
        // Sets the rights outright, to the owner alone, instead of leaving them to the process's
        // umask.
        fs::permissions(pluginFolder, fs::perms::owner_all);
        useRealLibraryController(pluginFolder);
        auto pad = driverConfig("Test Pad input");
        // The key "pad" is also the module's name and the prefix of its events, such as "pad:
        // didStart". The configuration is stored before the engine is created, so it is there when
        // the module is loaded.
        driverConfigs()["pad"] = pad;
        installRecordingModule(pluginFolder, "pad");
        // Preferences outlive a test, so a layout saved by an earlier one is cleared here;
        // otherwise the 40th tick would restore it.
        preferences()->setObjectForKey(nullptr, zv("WindowSizePos").get());
        preferences()->setObjectForKey(nullptr, zv("RecordCaseSplitter").get());
        // The engine comes before the frame because the window's panels bind to its controllers
        // when they are built.
        ASSERT_TRUE(ZvEngine::createShared(1, nullptr));
        engine = ZvEngine::sharedEngine();
        ASSERT_TRUE(engine->start());
        frame = std::make_unique<ZvFrameOMBREL>();
        ASSERT_TRUE(frame->createFrame());
        Gui::ZvFrameWindow::setMainFrame(frame.get());
        window = frame->mainView();
        ASSERT_TRUE(window);
    }

    // Undoes SetUp in reverse: the views go while the controllers they point at still exist, and
    // only then does the engine stop. The null checks cover a SetUp that ended early.
    void TearDown() override
    {
        // The real master returns before the engine is stopped, so the engine shuts down with its
        // own controller and no longer holds the recorder.
        if (savedMaster)
            engine->setController(ZvEngine::kElementMaster, savedMaster.get());
        savedMaster.reset();
        if (frame)
            frame->destroyWindow();
        Gui::ZvFrameWindow::setMainFrame(nullptr);
        // Qt keeps deleteLater() requests until an event loop takes them up, and none runs here,
        // so they are carried out explicitly before the frame object goes.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame.reset();
        if (ZvControllerLibrary* library = libraryController())
            library->stopScanner();
        if (engine)
            engine->stop();
        ZvEngine::releaseShared();
        ZvEngine::setInputPluginFolder({});
        // Handles messages that the stopped threads left behind, so they aren't delivered during
        // the next test.
        Threads::ZvThread::processPendingMessages();
        Gui::ZvSetAlertHandler({});
    }

    ZvControllerLibrary* libraryController() const
    {
        // The cast relies on the library slot holding a ZvControllerLibrary, as SetUp arranges.
        // Null when no engine was created, which TearDown allows for.
        return engine ? static_cast<ZvControllerLibrary*>(engine->controller(ZvEngine::kElementLibrary)) : nullptr;
    }

    // Shows the frame, which runs the main window's first update.
    void show()
    {
        frame->showWindow(Gui::ZvShowCommand::Show);
        // playersView() is null until the first update has built the views, so a non-null value
        // marks the end of that step.
        ASSERT_TRUE(waitFor([&] { return window->playersView() != nullptr; }));
    }

    // The master replaced by a recorder until the test ends.
    RecordingMaster* recordMaster()
    {
        // Holds a reference to the real master before the slot is overwritten, so that TearDown
        // can put it back. Call this once per test at most: a second call would save the recorder
        // as if it were the original.
        savedMaster = ZvObjectPtr<ZvController>(engine->controller(ZvEngine::kElementMaster));
        recorder = ZvObjectPtr<RecordingMaster>::adopt(new RecordingMaster);
        engine->setController(ZvEngine::kElementMaster, recorder.get());
        return recorder.get();
    }

    // Calls the timer's handler directly, so a test decides exactly which tick it has reached,
    // whatever the speed of the machine.
    void ticks(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            window->tick();
    }

    std::string pluginFolder;
    ZvEngine* engine = nullptr;
    std::unique_ptr<ZvFrameOMBREL> frame;
    // Not owned; it must be fetched again from mainView() whenever `frame` is replaced.
    ZvWindowOmbrel* window = nullptr;
    // Set only while the recorder stands in the master's slot, which is how TearDown knows whether
    // there is anything to put back.
    ZvObjectPtr<ZvController> savedMaster;
    ZvObjectPtr<RecordingMaster> recorder;
};

TEST_F(MainWindowTest, FirstUpdateBuildsTheViewsAndBindsEveryPanel)
{
    EXPECT_EQ(frame->widget()->centralWidget(), window) << "the main window is the frame's client";
    EXPECT_EQ(window->playersView(), nullptr) << "nothing is built before the first update";
    EXPECT_FALSE(window->isUpdating());
    show();
    EXPECT_EQ(ZvWindowOmbrel::mainWindow(), window);
    EXPECT_TRUE(window->isUpdating());
    EXPECT_EQ(frame->clientArea()->size(), QSize(1000, 690));

    Gui::ZvView* content = window->toolkitWindow()->contentView();
    ASSERT_TRUE(content && content->isKindOfClass(&Gui::ZvDesktop::classRecord));
    ZvViewPlayers* area = window->playersView();
    ZvViewRecordcase* container = window->recordcaseView();
    ASSERT_TRUE(area && container);
    EXPECT_EQ(area->superview(), content);
    EXPECT_EQ(container->superview(), content);
    EXPECT_FLOAT_EQ(area->frame().y, 0);
    EXPECT_FLOAT_EQ(area->frame().width, 1000);
    // The deck area's 423 points and the container's 267 fill the client's height: 423 + 267 =
    // 690.
    EXPECT_FLOAT_EQ(container->frame().y, 423);
    EXPECT_FLOAT_EQ(container->frame().width, 1000);
    EXPECT_FLOAT_EQ(container->frame().height, 267);

    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ZvController* deck = engine->controller(uint32_t(i));
        // The panels of each column are in deck order, so the same index gives a deck's controls,
        // wave and meter.
        auto* deckPanel = static_cast<ZvViewPlayer*>(ZvViewPlayers::panelAt(area->decksColumn(), i));
        EXPECT_EQ(deckPanel->controller(), deck);
        EXPECT_EQ(deckPanel->playButton()->target(), deck);
        auto* wave = static_cast<ZvViewWave*>(ZvViewPlayers::panelAt(area->waveColumn(), i));
        EXPECT_EQ(wave->overview()->target(), deck);
        auto* vu = static_cast<ZvViewVuMeter*>(ZvViewPlayers::panelAt(area->vuColumn(), i));
        // Unlike the deck and wave panels, the three meters are bound to one controller, the
        // mixer.
        EXPECT_EQ(vu->controller(), engine->controller(ZvEngine::kElementMixer));
    }
    EXPECT_EQ(area->masterPanel()->matchButton(1)->target(), engine->controller(ZvEngine::kElementMaster));
    EXPECT_EQ(container->mixerPanel()->controller(), engine->controller(ZvEngine::kElementMixer));

    // The smallest client: the deck area's minimum width, its height and room for the library.
    EXPECT_EQ(window->minimumSize(), QSize(int(area->minimumSize().width), int(area->frame().height) + 250));
    EXPECT_EQ(window->minimumSize().height(), 673);
}

TEST_F(MainWindowTest, UpdateTimerTicksEvery15MillisecondsAndStopsAtClose)
{
    // Created before the window is shown, so that it is already listening at the first tick.
    TickCounter counter;
    show();
    const auto start = std::chrono::steady_clock::now();
    // Twenty-one posts enclose twenty intervals, which is why the time is taken between entries 0
    // and 20.
    ASSERT_TRUE(waitFor([&] { return counter.times.size() >= 21; }));
    // A timer never fires early: 20 intervals take at least about 20 x 15 ms.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(counter.times[20] - counter.times[0]);
    // 20 x 15 ms is 300 ms; taking 8/10 of it gives a limit of 240 ms, which leaves room for
    // coarse timers and uneven delivery. There is no upper limit on the interval, since a busy
    // machine may be slower.
    EXPECT_GE(elapsed.count(), 20 * 15 * 8 / 10);
    EXPECT_LT(counter.times[0] - start, std::chrono::seconds(10));
    for (ZvObject* sender : counter.senders)
        EXPECT_EQ(sender, engine) << "the engine sends every tick";

    // Closing may delete the widget. QPointer turns null when that happens, so the checks on the
    // closed window run only while it still exists.
    QPointer<ZvWindowOmbrel> alive(window);
    frame->destroyWindow();
    EXPECT_EQ(frame->mainView(), nullptr);
    const size_t atClose = counter.senders.size();
    if (alive) {
        EXPECT_FALSE(alive->isUpdating());
    }
    // Long enough for several ticks, had the timer kept running.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Events have to be processed during the wait, or a timer still running could not fire and the
    // test would pass for the wrong reason. 200 ms would be room for about thirteen ticks.
    while (std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(counter.senders.size(), atClose);
    if (alive) {
        // Even a tick called by hand must post nothing once the window has stopped updating.
        alive->tick();
    }
    EXPECT_EQ(counter.senders.size(), atClose) << "a stopped window posts nothing";
}

TEST_F(MainWindowTest, StartUpStepsRunOnTheTwentiethAndFortiethTick)
{
    // Built without showing, and no events handled: the timer never fires, the test ticks.
    window->initialUpdate();
    ASSERT_TRUE(window->playersView());
    // Put in place after the views are built and before the first tick, so the list starts empty
    // and catches whatever the start-up steps set.
    RecordingMaster* master = recordMaster();
    // Counted beforehand because the check is for one more event, not for a fixed total.
    const size_t didStartBefore = countEvents("pad: didStart");
    // Written before any tick, yet it must have no effect until the 40th; the position is compared
    // just before that tick and just after.
    preferences()->setObjectForKey(dictionary({{"WindowXpos", integer(30)}, {"WindowYpos", integer(20)}}).get(),
                                   zv("WindowSizePos").get());
    frame->showWindow(Gui::ZvShowCommand::Hide);

    ticks(19);
    EXPECT_TRUE(master->set.empty()) << "nothing before the 20th tick";
    ticks(1);
    // The 20th tick makes exactly one call on the master; the fields after it pin down its
    // arguments.
    ASSERT_EQ(master->set.size(), 1u);
    EXPECT_EQ(master->set[0].id, kDspOverload);
    EXPECT_EQ(master->set[0].scope, 0u);
    EXPECT_EQ(master->set[0].element, 0u);
    EXPECT_FLOAT_EQ(master->set[0].value, 1.0f);
    EXPECT_EQ(master->set[0].offset, 0u);
    ASSERT_TRUE(libraryController());

    ticks(19);
    EXPECT_EQ(countEvents("pad: didStart"), didStartBefore) << "the plug-ins hear nothing before the 40th tick";
    EXPECT_NE(frame->widget()->pos(), QPoint(30, 20));
    ticks(1);
    EXPECT_EQ(window->startupTicks(), 40u);
    EXPECT_EQ(countEvents("pad: didStart"), didStartBefore + 1);
    EXPECT_EQ(frame->widget()->pos(), QPoint(30, 20)) << "the placement is restored on the 40th tick";

    // startupTicks() stops counting at 40, so a hundred more ticks leave it unchanged and neither
    // step runs again.
    ticks(100);
    EXPECT_EQ(master->set.size(), 1u) << "each step runs once";
    EXPECT_EQ(countEvents("pad: didStart"), didStartBefore + 1);
    EXPECT_EQ(window->startupTicks(), 40u);
}

TEST_F(MainWindowTest, TheTrackListTakesTheFocusOnTheTwentiethTickAndAgainOnTheFortieth)
{
    window->initialUpdate();
    ZvLibraryBrowser* browser = window->libraryBrowser();
    ASSERT_TRUE(browser);
    QWidget* top = browser->trackList()->window();
    // Asks the top-level widget which child has its focus. QApplication::focusWidget() would be
    // null here, as the window is never shown and so never active.
    const auto focused = [&] { return top->focusWidget(); };
    browser->searchField()->setFocus();
    ticks(19);
    EXPECT_EQ(focused(), browser->searchField());
    ticks(1);
    EXPECT_EQ(focused(), browser->trackList()) << "the 20th tick";
    // Something takes the focus while the layout is still to come.
    browser->searchField()->setFocus();
    ticks(19);
    EXPECT_EQ(focused(), browser->searchField());
    ticks(1);
    EXPECT_EQ(focused(), browser->trackList()) << "the 40th tick gives it back";
    // The focus is moved away once more to show that it is taken only on the two start-up ticks;
    // after the 40th the user's choice stands.
    browser->searchField()->setFocus();
    ticks(20);
    EXPECT_EQ(focused(), browser->searchField()) << "and later ticks leave the focus alone";
}

TEST_F(MainWindowTest, SavedWindowPlacementIsRestoredUnlessOffScreen)
{
    window->initialUpdate();
    // The off-screen cases are derived from the actual screen, so they hold at any resolution.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    struct Case
    {
        const char* name;
        int32_t x, y, width, height;
        bool maximized;
        bool applied;
    };
    // A placement is dropped only when the whole frame would lie outside. With x = -1200 and a
    // width of 1100 the right edge is at -100; with y = -900 and a height of 760 the bottom edge
    // is at -140. Both are off the screen.
    const Case cases[] = {
        {"on screen", 40, 30, 1100, 760, false, true},
        {"left beyond the screen", screen.width() + 10, 30, 1100, 760, false, false},
        {"top beyond the screen", 40, screen.height() + 10, 1100, 760, false, false},
        {"right edge left of the screen", -1200, 30, 1100, 760, false, false},
        {"bottom edge above the screen", 40, -900, 1100, 760, false, false},
        {"maximised", 50, 60, 1050, 740, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow* widget = frame->widget();
        // Each case starts from the same normal window at a place none of them asks for, so a
        // placement that is refused shows as no change.
        widget->setWindowState(Qt::WindowNoState);
        widget->setGeometry(100, 100, 1000, 700);
        const QRect before = widget->frameGeometry();
        preferences()->setObjectForKey(dictionary({{"WindowXpos", integer(c.x)},
                                                   {"WindowYpos", integer(c.y)},
                                                   {"WindowWidth", integer(c.width)},
                                                   {"WindowHeight", integer(c.height)},
                                                   {"WindowMaximized", ZvNumber::numberWithBool(c.maximized)}})
                                           .get(),
                                       zv("WindowSizePos").get());
        window->restoreLayout();
        EXPECT_EQ(frame->isMaximized(), c.maximized);
        // A maximised window's size is up to the platform, so only its state is compared.
        if (c.maximized)
            continue;
        // The saved numbers describe the outer frame, title bar included, so they are compared
        // with frameGeometry() and not geometry().
        const QRect expected = c.applied ? QRect(c.x, c.y, c.width, c.height) : before;
        EXPECT_EQ(widget->frameGeometry(), expected);
    }
}

TEST_F(MainWindowTest, ListRectanglesCarryThroughOntoTheLists)
{
    window->initialUpdate();
    ZvLibraryBrowser* lists = window->libraryBrowser();
    ASSERT_TRUE(lists && lists->trackList() && lists->playlistTree());
    // The last check depends on this: a wait list that isn't shown must ignore its saved position.
    ASSERT_FALSE(lists->isWaitAreaShown());
    const Gui::ZvRect tree = lists->playlistTreeFrame();
    const Gui::ZvRect wait = lists->waitListFrame();
    ASSERT_GT(tree.width, 0);

    // Without "WindowSizePos" nothing is restored.
    preferences()->setObjectForKey(dictionary({{"PlaylistWidth", real(tree.width + 40)}}).get(),
                                   zv("RecordCaseSplitter").get());
    // The splitter values are present, but without a saved window placement the restore leaves the
    // lists alone.
    window->restoreLayout();
    EXPECT_FLOAT_EQ(lists->playlistTreeFrame().width, tree.width);

    // No "TracklistXpos": the track list stands at the tree's x; the missing keys keep what the
    // carried rectangle had.
    preferences()->setObjectForKey(dictionary({{"WindowXpos", integer(10)}}).get(), zv("WindowSizePos").get());
    preferences()->setObjectForKey(dictionary({{"PlaylistWidth", real(tree.width + 40)},
                                               {"TracklistWidth", real(500)},
                                               {"WaitlistYpos", real(300)}})
                                       .get(),
                                   zv("RecordCaseSplitter").get());
    window->restoreLayout();
    EXPECT_FLOAT_EQ(lists->playlistTreeFrame().x, tree.x);
    EXPECT_FLOAT_EQ(lists->playlistTreeFrame().width, tree.width + 40);
    EXPECT_FLOAT_EQ(lists->playlistTreeFrame().height, tree.height);
    // The tree and its bar, when its lists need one, fill the rectangle.
    const bool bar = !lists->treeScroller().window()->isHidden();
    // When the scroll bar is visible it takes 12 points of the rectangle, so the tree widget is
    // that much narrower; otherwise the tree has the full width.
    EXPECT_EQ(lists->playlistTree()->width() + (bar ? 12 : 0), int(tree.width + 40))
        << "the tree itself was not laid out";
    // Only the width was saved for the track list. Its x, y and height come from the tree's
    // rectangle, which is carried on from one list to the next.
    const Gui::ZvRect tracks = lists->trackListFrame();
    EXPECT_FLOAT_EQ(tracks.x, tree.x);
    EXPECT_FLOAT_EQ(tracks.y, tree.y);
    EXPECT_FLOAT_EQ(tracks.width, 500);
    EXPECT_FLOAT_EQ(tracks.height, tree.height);
    // The wait-list pane is not shown: it keeps its rectangle.
    EXPECT_FLOAT_EQ(lists->waitListFrame().y, wait.y);
}

TEST_F(MainWindowTest, DraggedSplittersComeBackInTheNextWindow)
{
    window->initialUpdate();
    // Gets the start-up restore out of the way first, so that it can't undo the drags below.
    ticks(40);
    ZvLibraryBrowser* lists = window->libraryBrowser();
    ASSERT_TRUE(lists && lists->trackList());
    ZvViewLibrary* panel = window->recordcaseView()->libraryPanel();
    ASSERT_TRUE(panel);
    // The second splitter lies between the track list and the wait list, so the wait list has to
    // be shown before it can be dragged.
    panel->showWaitlist(true);
    ASSERT_TRUE(lists->isWaitAreaShown());
    preferences()->setObjectForKey(dictionary({{"WindowXpos", integer(10)}}).get(), zv("WindowSizePos").get());

    // The tree 40 points wider, the track list 30 points taller, as the mouse drags them.
    const Gui::ZvRect tree = lists->playlistTreeFrame();
    const Gui::ZvRect trackBefore = lists->trackListFrame();
    const Gui::ZvRect waitBefore = lists->waitListFrame();
    // From tree.width + 20 to tree.width + 60 is a move of 40 points, which becomes the tree's
    // extra width.
    lists->beginSplitterDrag(1, tree.width + 20, tree.y + 10);
    lists->dragSplitter(1, tree.width + 60, tree.y + 10);
    lists->endSplitterDrag(1, tree.width + 60, tree.y + 10);
    // Two points below the track list's bottom edge, which is on the splitter. Dragging up by 30
    // takes that height from the track list and gives it to the wait list.
    const float gap = trackBefore.y + trackBefore.height + 2;
    lists->beginSplitterDrag(2, trackBefore.x + 20, gap);
    lists->dragSplitter(2, trackBefore.x + 20, gap - 30);
    lists->endSplitterDrag(2, trackBefore.x + 20, gap - 30);
    const Gui::ZvRect draggedTree = lists->playlistTreeFrame();
    const Gui::ZvRect draggedTracks = lists->trackListFrame();
    const Gui::ZvRect draggedWait = lists->waitListFrame();
    ASSERT_FLOAT_EQ(draggedTree.width, tree.width + 40);
    ASSERT_FLOAT_EQ(draggedTracks.height, trackBefore.height - 30);
    ASSERT_FLOAT_EQ(draggedWait.height, waitBefore.height + 30);
    // The widgets' geometry is kept beside the logical rectangles, because a restore could set the
    // rectangles and still leave the widgets where they were.
    const QRect trackWidget = lists->trackList()->parentWidget()->geometry();
    const QRect waitWidget = lists->waitList()->parentWidget()->geometry();

    // Closing saves the layout; a new window over the same preferences restores it.
    frame->destroyWindow();
    Gui::ZvFrameWindow::setMainFrame(nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto saved = preferences()->objectForKey(zv("RecordCaseSplitter").get());
    ASSERT_TRUE(saved && saved->isKindOfClass(&ZvDictionary::classRecord));
    auto* splitter = static_cast<ZvDictionary*>(saved.get());
    // All six values are written together; the checks after this one name each of them.
    EXPECT_EQ(splitter->count(), 6u);
    EXPECT_FLOAT_EQ(floatFor(splitter, "PlaylistWidth"), draggedTree.width);
    EXPECT_FLOAT_EQ(floatFor(splitter, "TracklistXpos"), draggedTracks.x);
    EXPECT_FLOAT_EQ(floatFor(splitter, "TracklistWidth"), draggedTracks.width);
    EXPECT_FLOAT_EQ(floatFor(splitter, "TracklistHeight"), draggedTracks.height);
    EXPECT_FLOAT_EQ(floatFor(splitter, "WaitlistYpos"), draggedWait.y);
    EXPECT_FLOAT_EQ(floatFor(splitter, "WaitlistHeight"), draggedWait.height);
    frame = std::make_unique<ZvFrameOMBREL>();
    ASSERT_TRUE(frame->createFrame());
    Gui::ZvFrameWindow::setMainFrame(frame.get());
    // The old pointer went with the old frame, so the window, and the lists below, are fetched
    // anew.
    window = frame->mainView();
    window->initialUpdate();
    ticks(40);
    lists = window->libraryBrowser();
    // Nothing in this window asked for the wait list, so its being shown comes from what was
    // saved.
    ASSERT_TRUE(lists && lists->isWaitAreaShown());
    // Compares each restored rectangle with the dragged one; the name goes into the trace, so a
    // failure says which list is off.
    for (const auto& [name, now, was] : {std::tuple{"tree", lists->playlistTreeFrame(), draggedTree},
                                         std::tuple{"track list", lists->trackListFrame(), draggedTracks},
                                         std::tuple{"wait list", lists->waitListFrame(), draggedWait}}) {
        SCOPED_TRACE(name);
        EXPECT_FLOAT_EQ(now.x, was.x);
        EXPECT_FLOAT_EQ(now.y, was.y);
        EXPECT_FLOAT_EQ(now.width, was.width);
        EXPECT_FLOAT_EQ(now.height, was.height);
    }
    EXPECT_EQ(lists->trackList()->parentWidget()->geometry(), trackWidget) << "the track list was not laid out";
    EXPECT_EQ(lists->waitList()->parentWidget()->geometry(), waitWidget) << "the wait list was not laid out";
}

TEST_F(MainWindowTest, FramePlacementSavedAtCloseIsRestoredInTheNextWindow)
{
    show();
    frame->widget()->setGeometry(70, 80, 1040, 720);
    // Taken as the outer frame after the platform has applied the geometry, so the comparison at
    // the end uses what was really in effect.
    const QRect saved = frame->widget()->frameGeometry();
    frame->requestClose();   // writes "WindowSizePos" and ends the frame
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(preferences()->objectForKey(zv("WindowSizePos").get()));

    frame = std::make_unique<ZvFrameOMBREL>();
    ASSERT_TRUE(frame->createFrame());
    Gui::ZvFrameWindow::setMainFrame(frame.get());
    window = frame->mainView();
    window->initialUpdate();
    frame->showWindow(Gui::ZvShowCommand::Hide);
    // The placement is restored only on the 40th tick; fewer ticks would leave the new frame at
    // its default place.
    ticks(40);
    EXPECT_EQ(frame->widget()->frameGeometry(), saved);
}

} // namespace
