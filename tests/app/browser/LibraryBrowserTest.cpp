// The library browser in the program's main frame over a real engine (silent soundcard) and a
// real library of 300 generated tracks on disk: the search box narrowing the list to what the
// free-text index holds, the lists of the tree, rows dragged onto a deck, a static list, a
// smart list and within the wait list, Insert-like additions to the wait list, files dropped
// from the file manager, and the cell formatting and fade rules.
#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "app/browser/ZvBrowserImages.h"
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvWindowOmbrel.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewMixer.h"
#include "app/panels/ZvViewRecordcase.h"
#include "app/program/ZvFrameOMBREL.h"
#include "audio/engine/ZvEngineServices.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvButton.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"
#include "tests/app/program/ProgramFixture.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestWatchdog.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace Zelvora;
using namespace ProgramTest;
namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 300;
constexpr uint32_t kRebuildFreeText = 67048;
constexpr uint32_t kCreateStaticList = 67006;

ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
}

// A short silent 16-bit stereo WAV file.
void writeWave(const std::string& path)
{
    const uint32_t frames = 4410;
    const uint32_t dataBytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    const std::string silence(dataBytes, '\0');
    out.write(silence.data(), std::streamsize(silence.size()));
}

std::string artistOf(int i) { return i % 7 == 0 ? "Aurora" : "Artist " + std::to_string(i % 40); }

std::string titleOf(int i)
{
    if (i % 11 == 0)
        return "Caf\xc3\xa9 Song " + std::to_string(i);
    if (i % 13 == 0)
        return "Don\xe2\x80\x99t Stop " + std::to_string(i);
    return "Title " + std::to_string(i);
}

// The library of the test: real files, tagged rows, some of them played.
void makeTaggedLibrary(const std::string& folder)
{
    makeLibrary(folder, 0);
    auto database = Database::ZvDatabase::databaseWithPath(zv(folder + "/Torvex Library.zvl").get());
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->execute(u"BEGIN"));
    for (int i = 0; i < kTracks; ++i) {
        const std::string file = "track" + std::to_string(i) + ".wav";
        writeWave(folder + "/" + file);
        ASSERT_TRUE(database->executeWithValues(
            u"insert into tracks (Title,Artist,Album,PathOnly,Filename,Scanned,PlayCount,Bpm) "
            u"values (?1,?2,'Album',?3,?4,1,?5,?6)",
            {zv(titleOf(i)), zv(artistOf(i)), zv(folder), zv(file), int64_t(i % 3 == 0 ? 2 : 0),
             double(i % 5 == 0 ? 0.0 : 120.5)}));
    }
    ASSERT_TRUE(database->execute(u"END"));
}

int64_t countOf(const std::string& folder, const char16_t* sql)
{
    auto database = Database::ZvDatabase::databaseWithPath(zv(folder + "/Torvex Library.zvl").get());
    if (!database)
        return -1;
    auto table = database->memoryTableWithSql(sql);
    if (!table || table->rowCount() < 1)
        return -1;
    return table->valueAt(0, 0)->intValue();
}

// Records the "recordcaseDropFiles" posts.
class DropRecorder : public ZvNotificationObserver
{
public:
    DropRecorder() { ZvNotificationCenter::defaultCenter()->addObserver(this, zv("recordcaseDropFiles").get(), nullptr); }
    ~DropRecorder() override
    {
        ZvNotificationCenter::defaultCenter()->removeObserver(this, zv("recordcaseDropFiles").get(), nullptr);
    }
    void handleNotification(ZvNotification* notification) override
    {
        std::vector<std::string> paths;
        auto* info = notification->userInfo();
        for (int i = 0; info; ++i) {
            ZvObject* path = info->objectForKey(ZvString::stringWithFormat(u"path %d", i).get());
            if (!path)
                break;
            paths.push_back(static_cast<ZvString*>(path)->UTF8String());
        }
        posts.push_back({paths, info ? info->count() : 0u});
    }
    struct Post
    {
        std::vector<std::string> paths;
        uint32_t entries;
    };
    std::vector<Post> posts;
};

// Counts the window's update ticks.
class UpdateTicks : public ZvNotificationObserver
{
public:
    UpdateTicks() { ZvNotificationCenter::defaultCenter()->addObserver(this, zv("ZvUpdateTimer").get(), nullptr); }
    ~UpdateTicks() override
    {
        ZvNotificationCenter::defaultCenter()->removeObserver(this, zv("ZvUpdateTimer").get(), nullptr);
    }
    void handleNotification(ZvNotification*) override { ++count; }
    int count = 0;
};

// More update ticks than a deck's guard between two load requests lasts.
constexpr int kDeckLoadGuardTicks = 20;

class LibraryBrowserTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZvStartServices(ZvEngineServiceSteps());
        ZvDeckTrackReader::install();
    }

    void SetUp() override
    {
        Gui::ZvSetAlertHandler([](const ZvString*, const ZvString*, bool, bool) { return false; });
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        root = TestHome::path() + "/browser-" + name;
        music = root + "/music";
        // A repeated run starts from nothing again.
        fs::remove_all(root);
        makeMusic();
        useSilentSoundcard();
        fs::create_directories(root + "/input");
        useRealLibraryController(root + "/input");
        for (const char* key : {"WindowSizePos", "RecordCaseSplitter", "LibraryColumns", "WaitlistColumns"})
            preferences()->setObjectForKey(nullptr, zv(key).get());
        ASSERT_TRUE(ZvEngine::createShared(1, nullptr));
        engine = ZvEngine::sharedEngine();
        ASSERT_TRUE(engine->start());
        frame = std::make_unique<ZvFrameOMBREL>();
        ASSERT_TRUE(frame->createFrame());
        Gui::ZvFrameWindow::setMainFrame(frame.get());
        window = frame->mainView();
        ASSERT_TRUE(window);
        frame->showWindow(Gui::ZvShowCommand::Show);
        ASSERT_TRUE(waitFor([&] { return window->libraryBrowser() && browser()->treeModel()->rowCount() > 0; }));
        // A taller window: the library panel grows with it and the track list takes the room.
        frame->widget()->resize(1200, 1000);
        ASSERT_TRUE(waitFor([&] { return browser()->trackListFrame().height > 300; }));
        ASSERT_TRUE(library()->setProperty(kRebuildFreeText, 0, 0, nullptr));
        selectList("All Tracks");
    }

    void TearDown() override
    {
        // The engine first: a deck still decoding the dragged track reports its waveform to
        // the deck area, which must outlive that.
        if (engine)
            engine->stop();
        if (frame)
            frame->destroyWindow();
        Gui::ZvFrameWindow::setMainFrame(nullptr);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame.reset();
        if (ZvControllerLibrary* controller = library())
            controller->stopScanner();
        if (engine)
            engine->stop();
        ZvEngine::releaseShared();
        ZvEngine::setInputPluginFolder({});
        Threads::ZvThread::processPendingMessages();
        Gui::ZvSetAlertHandler({});
    }

    virtual void makeMusic() { makeTaggedLibrary(music); }

    ZvControllerLibrary* library() const
    {
        return engine ? static_cast<ZvControllerLibrary*>(engine->controller(ZvEngine::kElementLibrary)) : nullptr;
    }
    ZvLibraryBrowser* browser() const { return window->libraryBrowser(); }
    ZvViewLibrary* panel() const { return window->recordcaseView()->libraryPanel(); }
    int trackRows() const { return browser()->trackModel()->rowCount(); }

    // Selects a list by its full name, as a click in the tree does, and waits for its rows.
    void selectList(const std::string& name, int64_t expected = -1)
    {
        browser()->selectPlaylist(zv(name).get());
        ASSERT_TRUE(waitFor([&] {
            ZvObjectPtr<ZvString> shown = browser()->selectedPlaylistName();
            auto* model = browser()->playlistModel();
            return shown && std::string(shown->UTF8String()) == name && model &&
                   std::string(model->listName()->UTF8String()) == name &&
                   (expected < 0 || trackRows() == expected);
        })) << name << " shows " << trackRows() << " rows";
    }

    // The cell of a track-list row as the list shows it.
    QString cell(int row, const char* column)
    {
        const int at = int(browser()->trackModel()->columns().indexOf(QString::fromUtf8(column)));
        if (at < 0)
            return QStringLiteral("<no column>");
        ZvTrackListModel* model = browser()->trackModel();
        const int title = int(model->columns().indexOf(QStringLiteral("Title")));
        // The row window fills while the key list loads: every row has a title once it is there.
        waitFor([&] { return !model->data(model->index(row, title), Qt::DisplayRole).toString().isEmpty(); }, 10.0);
        return model->data(model->index(row, at), Qt::DisplayRole).toString();
    }

    // A press on a row of a list, a move past the drag distance and a release at a point of
    // the main window.
    void dragRow(QTableView* list, int row, QPoint releaseInWindow)
    {
        QWidget* viewport = list->viewport();
        const QRect rect = list->visualRect(list->model()->index(row, 1));
        const QPoint start = rect.center();
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport, start + QPoint(0, QApplication::startDragDistance() + 4));
        ASSERT_TRUE(browser()->isDraggingRows());
        const QPoint end = viewport->mapFrom(window, releaseInWindow);
        QTest::mouseMove(viewport, end);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
        EXPECT_FALSE(browser()->isDraggingRows());
    }

    // A click in the middle of a column's header, where a DJ clicks to sort by it.
    void clickHeader(const char* title)
    {
        QHeaderView* header = browser()->trackList()->horizontalHeader();
        const int logical = int(browser()->trackModel()->columns().indexOf(QString::fromUtf8(title)));
        ASSERT_GE(logical, 0) << title;
        header->setSectionResizeMode(QHeaderView::Interactive);
        const QPoint at(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // The list splitter gives the wait list 120 pixels more, room for several rows, shown
    // from the top.
    void growWaitList()
    {
        const Gui::ZvRect before = browser()->waitListFrame();
        browser()->beginSplitterDrag(2, 0, 0);
        browser()->dragSplitter(2, 0, -120);
        ASSERT_FLOAT_EQ(browser()->waitListFrame().height, before.height + 120);
        browser()->waitList()->scrollToTop();
        QApplication::processEvents();
    }

    QPoint treeItemPoint(const std::string& name)
    {
        QTreeView* tree = browser()->playlistTree();
        QStandardItemModel* model = browser()->treeModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->item(row)->text().toStdString() == name) {
                tree->scrollTo(model->item(row)->index());
                return tree->viewport()->mapTo(window, tree->visualRect(model->item(row)->index()).center());
            }
        }
        ADD_FAILURE() << "no list " << name;
        return {};
    }

    std::string root;
    std::string music;
    ZvEngine* engine = nullptr;
    std::unique_ptr<ZvFrameOMBREL> frame;
    ZvWindowOmbrel* window = nullptr;
};

TEST_F(LibraryBrowserTest, SearchNarrowsToTheFreeTextMatchesAndEscapeRestores)
{
    const int64_t all = countOf(music, u"select count(*) from tracks");
    const int64_t aurora = countOf(music, u"select count(*) from trackSearch where Textdata match '\"aurora*\"'");
    ASSERT_EQ(all, kTracks);
    ASSERT_GT(aurora, 0);
    ASSERT_LT(aurora, all);
    ASSERT_TRUE(waitFor([&] { return trackRows() == all; }));

    QLineEdit* search = browser()->searchField();
    search->setFocus();
    QTest::keyClicks(search, "aurora");
    EXPECT_EQ(std::string(panel()->searchText()->UTF8String()), "aurora") << "each key release keeps the text";
    EXPECT_EQ(trackRows(), all) << "typing alone filters nothing";
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return trackRows() == aurora; })) << trackRows() << " rows";
    for (int row = 0; row < aurora; row += 5)
        EXPECT_EQ(cell(row, "Artist"), QStringLiteral("Aurora")) << row;

    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(!panel()->searchText() || panel()->searchText()->length() == 0);
    ASSERT_TRUE(waitFor([&] { return trackRows() == all; })) << trackRows() << " rows";

    // The program's keyboard hears the lists too: Escape in the track list empties the search
    // box, moves the focus there and restores the list.
    QTest::keyClicks(search, "aurora");
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return trackRows() == aurora; })) << trackRows() << " rows";
    browser()->trackList()->setFocus();
    QTest::keyClick(browser()->trackList(), Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return trackRows() == all; })) << trackRows() << " rows";
}

// The toolkit's complaints about being driven off its thread ("QBasicTimer can only be used
// with threads started with QThread", timers or children made from another thread), and any
// message it gives on a thread other than the GUI thread, recorded while the object lives.
class ToolkitThreadWarnings
{
public:
    ToolkitThreadWarnings() { previous_ = qInstallMessageHandler(&ToolkitThreadWarnings::handle); }
    ~ToolkitThreadWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string> taken()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(messages_, {});
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        const bool offThread = QThread::currentThread() != QCoreApplication::instance()->thread();
        if (!offThread && !message.contains(QStringLiteral("thread"), Qt::CaseInsensitive))
            return;
        std::lock_guard guard(mutex_);
        messages_.push_back((offThread ? "off the GUI thread: " : "") + message.toStdString());
    }
    static inline std::mutex mutex_;
    static inline std::vector<std::string> messages_;
    QtMessageHandler previous_ = nullptr;
};

// A map's knob on "apply search filter" sets it from the map's own thread, again and again,
// while the window repaints and the user searches: the filter runs on the GUI thread, with the
// search text the box holds when it runs, and the toolkit never hears of another thread.
TEST_F(LibraryBrowserTest, SearchFiltersSetFromAMapsThreadRunOnTheGuiThread)
{
    constexpr int kFilters = 300;
    // The user searches in every few rounds of the window's, which repaints in each.
    constexpr int kRoundsPerSearch = 4;
    const int64_t aurora = countOf(music, u"select count(*) from trackSearch where Textdata match '\"aurora*\"'");
    ASSERT_GT(aurora, 0);
    ASSERT_LT(aurora, kTracks);
    ToolkitThreadWarnings::taken();
    ToolkitThreadWarnings warnings;
    QLineEdit* search = browser()->searchField();
    search->setFocus();

    std::atomic<int> sent{0};
    std::atomic<int> rounds{0};
    std::atomic<bool> lastTextTyped{false};
    std::thread map([&] {
        for (int filter = 0; filter < kFilters; ++filter) {
            // The knob turns while the window goes on: one filter per round of the GUI thread's,
            // the last once the box holds the text the list must end with.
            const int seen = rounds.load();
            while (rounds.load() == seen || (filter == kFilters - 1 && !lastTextTyped.load()))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            library()->setParameterAtOffset(LibraryParameter_ApplySearchFilter, 0, 0, 1.0f, 0);
            sent.fetch_add(1);
        }
    });
    {
        TestWatchdog watchdog("the search filters of a map's thread", 240.0);
        const char* typed[] = {"title", "song"};
        for (int round = 0; sent.load() < kFilters - 1; ++round) {
            if (round % kRoundsPerSearch == 0) {
                search->clear();
                QTest::keyClicks(search, typed[round / kRoundsPerSearch % 2]);
                QTest::keyClick(search, Qt::Key_Return);
            }
            frame->widget()->repaint();
            QApplication::processEvents();
            rounds.fetch_add(1);
        }
        search->clear();
        QTest::keyClicks(search, "aurora");
        lastTextTyped = true;
        rounds.fetch_add(1);
        map.join();
        ASSERT_TRUE(waitFor([&] { return trackRows() == aurora; })) << trackRows() << " rows";
    }
    for (int row = 0; row < aurora; row += 5)
        EXPECT_EQ(cell(row, "Artist"), QStringLiteral("Aurora")) << row;
    const std::vector<std::string> complaints = ToolkitThreadWarnings::taken();
    EXPECT_TRUE(complaints.empty()) << complaints.size() << " messages, the first: " << complaints.front();
}

TEST_F(LibraryBrowserTest, ListsOfTheTreeShowTheirCountsAndTexts)
{
    const int64_t never = countOf(music, u"select count(*) from tracks where PlayCount=0");
    ASSERT_GT(never, 0);
    selectList("Never played", never);
    EXPECT_EQ(std::string(panel()->statusField()->stringValue()->UTF8String()),
              "Number of tracks: " + std::to_string(never));

    selectList("All Tracks", kTracks);
    // Titles with non-ASCII letters come through whole; reals show two decimals, 0 nothing.
    const int64_t cafes = countOf(music, u"select count(*) from tracks where Title like 'Caf\u00e9%'");
    const int64_t quotes = countOf(music, u"select count(*) from tracks where Title like 'Don\u2019t%'");
    const int64_t noBpm = countOf(music, u"select count(*) from tracks where Bpm=0");
    int seenCafe = 0, seenQuote = 0, emptyBpm = 0, twoDecimals = 0;
    for (int row = 0; row < kTracks; ++row) {
        const QString title = cell(row, "Title");
        seenCafe += title.startsWith(QString::fromUtf8("Caf\xc3\xa9 Song ")) ? 1 : 0;
        seenQuote += title.startsWith(QString::fromUtf8("Don\xe2\x80\x99t Stop ")) ? 1 : 0;
        const QString bpm = cell(row, "Bpm");
        emptyBpm += bpm.isEmpty() ? 1 : 0;
        twoDecimals += bpm == QStringLiteral("120.50") ? 1 : 0;
    }
    EXPECT_EQ(seenCafe, cafes);
    EXPECT_EQ(seenQuote, quotes);
    EXPECT_EQ(emptyBpm, noBpm);
    EXPECT_EQ(twoDecimals, kTracks - noBpm);
}

TEST_F(LibraryBrowserTest, RowDraggedOntoDeckTwoLoadsIt)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    const QString title = cell(3, "Title");
    ASSERT_FALSE(title.isEmpty());
    // Deck 2's row of the deck area: y 165 to 290 with every deck expanded.
    dragRow(browser()->trackList(), 3, QPoint(300, 200));
    ZvController* deck = engine->controller(1);
    ZvObjectPtr<ZvObject> loaded;
    ASSERT_TRUE(waitFor([&] {
        deck->getProperty(loaded, PlayerProperty_Track, 0, 0);
        return loaded != nullptr;
    }));
    auto* track = static_cast<Recordcase::ZvTrack*>(loaded.get());
    EXPECT_EQ(QString::fromUtf8(track->title()->UTF8String()), title);
    ZvObjectPtr<ZvObject> other;
    engine->controller(0)->getProperty(other, PlayerProperty_Track, 0, 0);
    EXPECT_EQ(other, nullptr) << "deck 1 stays empty";
}

TEST_F(LibraryBrowserTest, RowsDroppedOnAStaticListAreAddedAndOnASmartListRefused)
{
    auto create = ZvMutableArray::arrayWithCapacity(2);
    create->addObject(zv("Crate").get());
    create->addObject(zv(music + "/track0.wav").get());
    ASSERT_TRUE(library()->setProperty(kCreateStaticList, 0, 0, create.get()));
    browser()->reloadPlaylists();
    selectList("All Tracks", kTracks);
    MessageBoxes boxes;
    const int64_t before = countOf(music, u"select count(*) from staticlists");

    browser()->trackList()->selectRow(5);
    dragRow(browser()->trackList(), 5, treeItemPoint("Crate"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(countOf(music, u"select count(*) from staticlists"), before + 1);

    dragRow(browser()->trackList(), 6, treeItemPoint("Never played"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(std::string(boxes.shown[0].text->UTF8String()),
              "Not a valid drop target, you can only drag tracks to a playlist, and not to a smartlist!");
    EXPECT_EQ(countOf(music, u"select count(*) from staticlists"), before + 1) << "nothing added";
}

TEST_F(LibraryBrowserTest, SelectionGoesToTheWaitListAndAWaitListRowMoves)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    panel()->showWaitlist(true);
    ASSERT_TRUE(panel()->isWaitlistShown());
    QTableView* tracks = browser()->trackList();
    // Three rows for the wait list, as Insert adds them.
    for (int round = 0; round < 3; ++round) {
        tracks->clearSelection();
        for (int row : {2 + round * 3, 3 + round * 3, 4 + round * 3})
            tracks->selectionModel()->select(tracks->model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        panel()->addCurrentToWaitlist();
    }
    ASSERT_TRUE(waitFor([&] { return browser()->waitModel()->rowCount() == 9; }))
        << browser()->waitModel()->rowCount();

    // Row 5 dropped on row 2 moves up into row 2's place, where the selection follows it.
    QTableView* wait = browser()->waitList();
    // Rows 2 to 5 in sight.
    ASSERT_NO_FATAL_FAILURE(growWaitList());
    wait->selectRow(5);
    const int32_t moved = browser()->playlistModel()->waitListKeyAtIndex(5, true);
    const int32_t displaced = browser()->playlistModel()->waitListKeyAtIndex(2, true);
    ASSERT_NE(moved, displaced);
    const QPoint target = wait->viewport()->mapTo(window, wait->visualRect(wait->model()->index(2, 1)).center());
    dragRow(wait, 5, target);
    ASSERT_TRUE(wait->currentIndex().isValid());
    EXPECT_EQ(wait->currentIndex().row(), 2);
    // The moved row stands where the row it was dropped on stood, which moved down by one.
    EXPECT_EQ(browser()->playlistModel()->waitListKeyAtIndex(2, true), moved) << "the wait list itself changed";
    EXPECT_EQ(browser()->playlistModel()->waitListKeyAtIndex(3, true), displaced);
}

TEST_F(LibraryBrowserTest, DroppedFilesBecomeGaplessPathsPostedAfterTheDropReturns)
{
    DropRecorder recorder;
    const std::string drop = root + "/drop";
    fs::create_directories(drop + "/folder");
    QList<QUrl> urls;
    for (int i = 0; i < 5000; ++i) {
        const std::string path = drop + "/f" + std::to_string(i) + ".mp3";
        std::ofstream(path) << "x";
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
        if (i == 10) {
            urls << QUrl(QStringLiteral("http://example.com/stream.mp3"));
            const std::string fifo = drop + "/pipe";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            urls << QUrl::fromLocalFile(QString::fromStdString(fifo));
            urls << QUrl::fromLocalFile(QString::fromStdString(drop + "/missing.mp3"));
            urls << QUrl::fromLocalFile(QString::fromStdString(drop + "/folder"));
        }
    }
    browser()->dropFiles(urls);
    EXPECT_TRUE(recorder.posts.empty()) << "nothing is posted while the drop is handled";
    ASSERT_TRUE(waitFor([&] { return !recorder.posts.empty(); }));
    ASSERT_EQ(recorder.posts.size(), 1u);
    const auto& paths = recorder.posts[0].paths;
    ASSERT_EQ(paths.size(), 5001u) << "every file and the folder, read up to the first missing key";
    EXPECT_EQ(recorder.posts[0].entries, 5001u) << "no entries beyond the gapless ones";
    EXPECT_EQ(paths[0], drop + "/f0.mp3");
    EXPECT_EQ(paths[11], drop + "/folder");
    EXPECT_EQ(paths[12], drop + "/f11.mp3");
    EXPECT_EQ(paths.back(), drop + "/f4999.mp3");
}

TEST_F(LibraryBrowserTest, StartShowsTheFirstListWithItsRows)
{
    // A fresh window: the library controller selects the first list and the rows follow.
    frame->destroyWindow();
    frame = std::make_unique<ZvFrameOMBREL>();
    ASSERT_TRUE(frame->createFrame());
    Gui::ZvFrameWindow::setMainFrame(frame.get());
    window = frame->mainView();
    frame->showWindow(Gui::ZvShowCommand::Show);
    ASSERT_TRUE(waitFor([&] { return window->libraryBrowser() && browser()->treeModel()->rowCount() > 0; }));
    EXPECT_TRUE(waitFor([&] { return trackRows() == kTracks; })) << trackRows() << " rows";
    ASSERT_TRUE(browser()->selectedPlaylistName());
    EXPECT_EQ(std::string(browser()->selectedPlaylistName()->UTF8String()), "All Tracks");
}

TEST_F(LibraryBrowserTest, TreeSelectionAndItemsFollowTheirRules)
{
    ZvLibraryBrowser* b = browser();
    b->selectPlaylist(nullptr);
    ASSERT_TRUE(b->selectedPlaylistName());
    EXPECT_EQ(b->selectedPlaylistName()->UTF8String(), b->treeModel()->item(0)->text().toStdString())
        << "none selects the first list";
    b->selectPlaylist(zv("No such list").get());
    EXPECT_EQ(b->selectedPlaylistName(), nullptr) << "an unknown name leaves the tree without a selection";

    selectList("Never played");
    const int at = b->treeModel()->indexFromItem(b->treeModel()->findItems(QStringLiteral("Never played")).value(0)).row();
    b->addPlaylistItem(zv("Fresh").get(), 256);
    ASSERT_GT(b->treeModel()->rowCount(), at + 1);
    EXPECT_EQ(b->treeModel()->item(at + 1)->text(), QStringLiteral("Fresh")) << "right after the selected list";
    b->removePlaylistItem(zv("Fresh").get());
    EXPECT_TRUE(b->treeModel()->findItems(QStringLiteral("Fresh")).isEmpty());
    b->removePlaylistItem(zv("Fresh").get());
}

TEST_F(LibraryBrowserTest, NewListNamesAreMadeUniqueInTheirGroup)
{
    for (const char* name : {"Mix", "Mix(1)"}) {
        auto create = ZvMutableArray::arrayWithCapacity(2);
        create->addObject(zv(name).get());
        create->addObject(zv(music + "/track0.wav").get());
        ASSERT_TRUE(library()->setProperty(kCreateStaticList, 0, 0, create.get()));
    }
    browser()->reloadPlaylists();
    selectList("All Tracks");
    MessageBoxes boxes;
    EXPECT_EQ(std::string(browser()->uniquePlaylistName(zv("Mix").get(), false)->UTF8String()), "Mix(2)");
    EXPECT_EQ(std::string(browser()->uniquePlaylistName(zv("a/b").get(), false)->UTF8String()), "ab");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(browser()->uniquePlaylistName(zv("/").get(), false), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(std::string(boxes.shown[0].text->UTF8String()), "Name can not be blank!");
}

TEST_F(LibraryBrowserTest, MovingDownWithWrapGoesRoundFromTheLastRow)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    ZvLibraryBrowser* b = browser();
    b->focusTrackList();
    struct Case
    {
        int from, rows;
        bool wrap;
        int to;
    };
    for (const Case& c : {Case{kTracks - 1, 1, true, 0}, Case{kTracks - 2, 3, true, 3}, Case{kTracks - 2, 3, false, kTracks - 1},
                          Case{10, 2, true, 12}}) {
        SCOPED_TRACE(testing::Message() << c.from << " +" << c.rows << (c.wrap ? " wrap" : ""));
        b->selectTrackListRow(c.from);
        b->moveDown(c.rows, c.wrap);
        EXPECT_EQ(b->focusedTrackListRow(), c.to);
    }
}

TEST_F(LibraryBrowserTest, TrackLocationGoesToTheFileManagerWithItsPath)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    std::vector<QString> shown;
    ZvLibraryBrowser::setLocationOpener([&](const QString& path) { shown.push_back(path); });
    browser()->selectTrackListRow(4);
    const std::vector<int32_t> keys = browser()->selectedTrackKeys(0);
    ASSERT_EQ(keys.size(), 1u);
    browser()->showTrackLocation(keys);
    browser()->showTrackLocation({});
    ZvLibraryBrowser::setLocationOpener({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].startsWith(QString::fromStdString(music + "/track"))) << shown[0].toStdString();
    EXPECT_TRUE(QFileInfo(shown[0]).isFile());
}

// A first start whose library stayed empty.
class EmptyLibraryBrowserTest : public LibraryBrowserTest
{
protected:
    void makeMusic() override { makeLibrary(music, 0); }
};

TEST_F(EmptyLibraryBrowserTest, AFolderAddedByHandListsItsTracksAtOnce)
{
    // The start's list selection has run its course: nothing the update tick does later
    // reloads the list by chance.
    ASSERT_TRUE(waitFor([] { return ZvControllerLibrary::pendingDelayedSelections() == 0; }));
    for (int i = 0; i < 40; ++i)
        browser()->tick();
    QApplication::processEvents();
    ASSERT_EQ(trackRows(), 0);
    const std::string crate = root + "/crate";
    fs::create_directories(crate);
    constexpr int kAdded = 5;
    for (int i = 0; i < kAdded; ++i)
        writeWave(crate + "/Artist " + std::to_string(i) + " - Song " + std::to_string(i) + ".wav");
    auto paths = ZvMutableArray::arrayWithCapacity(1);
    paths->addObject(zv(crate).get());
    // What File > Add folder to library... hands the library.
    ASSERT_TRUE(library()->setProperty(LibraryProperty_AddToLibrary, 0, 0, paths.get()));

    ZvTrackListModel* model = browser()->trackModel();
    const auto titleShown = [&](int row) {
        const int title = int(model->columns().indexOf(QStringLiteral("Title")));
        return row < model->rowCount() && !model->data(model->index(row, title), Qt::DisplayRole).toString().isEmpty();
    };
    EXPECT_TRUE(waitFor([&] { return trackRows() == kAdded && titleShown(0) && titleShown(kAdded - 1); }, 10.0))
        << trackRows() << " rows";
    // The rows stay once the posted updates ran.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        browser()->tick();
    }
    EXPECT_EQ(trackRows(), kAdded);
    EXPECT_EQ(cell(kAdded - 1, "Title").isEmpty(), false);
}


// A small library as a DJ's first evening leaves it: six tracks, two of them played (the play
// log holds them), a static set and a smart list made by the user.
class ListSelectionBrowserTest : public LibraryBrowserTest
{
protected:
    static constexpr double kBpms[] = {128, 121, 130, 126, 124, 129};

    void makeMusic() override
    {
        makeLibrary(music, 0);
        auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
        ASSERT_TRUE(database);
        for (int i = 0; i < int(std::size(kBpms)); ++i) {
            const std::string file = "set" + std::to_string(i) + ".wav";
            writeWave(music + "/" + file);
            const bool played = i == 1 || i == 3;
            ASSERT_TRUE(database->executeWithValues(
                u"insert into tracks (Title,Artist,PathOnly,Filename,Scanned,PlayCount,Bpm) values (?1,'DJ',?2,?3,1,?4,?5)",
                {zv("Song " + std::to_string(i)), zv(music), zv(file), int64_t(played ? 1 : 0), kBpms[i]}));
        }
        ASSERT_TRUE(database->execute(
            u"insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded,Flags) values "
            u"(2,datetime('now','localtime','-20 minutes'),datetime('now','localtime','-15 minutes'),0),"
            u"(4,datetime('now','localtime','-10 minutes'),datetime('now','localtime','-5 minutes'),0)"));
    }

    void SetUp() override
    {
        LibraryBrowserTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(makeStaticSet("Saturday Set", {5, 1, 3}));
        auto smart = ZvMutableDictionary::dictionaryWithCapacity(4);
        smart->setObjectForKey(zv("Bpm 125-131").get(), zv("PlayListName").get());
        smart->setObjectForKey(zv("Bpm>=125 and Bpm<=131").get(), zv("SqlWhere").get());
        smart->setObjectForKey(zv("Bpm").get(), zv("SortField").get());
        smart->setObjectForKey(ZvNumber::numberWithBool(false).get(), zv("SortDesc").get());
        ASSERT_TRUE(library()->setProperty(LibraryProperty_AddSmartList, 0, 0, smart.get()));
        browser()->reloadPlaylists();
        ASSERT_TRUE(browser()->treeModel()->findItems(QStringLiteral("Saturday Set")).size() == 1);
        ASSERT_TRUE(browser()->treeModel()->findItems(QStringLiteral("Bpm 125-131")).size() == 1);
        ASSERT_TRUE(browser()->treeModel()->findItems(QStringLiteral("Daily logs")).size() == 1);
    }

    // A new static list of the tracks, as the library makes it, or tracks appended to one.
    bool makeStaticSet(const char* name, std::initializer_list<int32_t> trackKeys, bool append = false)
    {
        auto keys = ZvMutableIntegerArray::array();
        for (int32_t key : trackKeys)
            keys->addValue(key);
        auto set = ZvMutableDictionary::dictionaryWithCapacity(4);
        set->setObjectForKey(zv(name).get(), zv("PlayListName").get());
        set->setObjectForKey(ZvNumber::numberWithBool(append).get(), zv("Append").get());
        set->setObjectForKey(ZvNumber::numberWithBool(!append).get(), zv("IsNewList").get());
        set->setObjectForKey(keys.get(), zv("TrackIdList").get());
        return library()->setProperty(LibraryProperty_AddToStaticPlayList, 0, 0, set.get());
    }

    // The titles a list holds, in its order, read from the library file.
    std::vector<std::string> titles(const char16_t* sql)
    {
        std::vector<std::string> found;
        auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
        auto table = database ? database->memoryTableWithSql(sql) : nullptr;
        for (int32_t row = 0; table && row < table->rowCount(); ++row)
            found.push_back(table->valueAt(0, row)->UTF8String());
        return found;
    }

    // A click on a top-level list of the tree, where a DJ would click it.
    void click(const std::string& name)
    {
        QTreeView* tree = browser()->playlistTree();
        const QList<QStandardItem*> items = browser()->treeModel()->findItems(QString::fromStdString(name));
        ASSERT_EQ(items.size(), 1) << name;
        tree->scrollTo(items[0]->index());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(items[0]->index()).center());
    }

    // The track list's titles as it shows them.
    std::vector<std::string> shownTitles()
    {
        std::vector<std::string> shown;
        for (int row = 0; row < trackRows(); ++row)
            shown.push_back(cell(row, "Title").toStdString());
        return shown;
    }

    // A click on a row, as a DJ selects a track.
    void clickRow(int row)
    {
        QTableView* tracks = browser()->trackList();
        tracks->scrollTo(tracks->model()->index(row, 1));
        QTest::mouseClick(tracks->viewport(), Qt::LeftButton, {}, tracks->visualRect(tracks->model()->index(row, 1)).center());
    }

    // The update ticks of a second: the reloads that follow a change have run their course.
    void settle()
    {
        for (int i = 0; i < 40; ++i) {
            QApplication::processEvents();
            browser()->tick();
        }
    }

    // Once the click's selection has run its course (the delayed one included), the track list
    // shows the list's own rows, in its order, and the status line its count.
    void expectShown(const std::string& name, const std::vector<std::string>& expected)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(waitFor([&] {
            ZvObjectPtr<ZvString> shown = browser()->selectedPlaylistName();
            return shown && utf8(shown.get()) == name && ZvControllerLibrary::pendingDelayedSelections() == 0;
        }));
        // The update ticks that follow reload nothing else by chance.
        settle();
        ASSERT_EQ(trackRows(), int(expected.size()));
        EXPECT_EQ(utf8(panel()->statusField()->stringValue().get()),
                  "Number of tracks: " + std::to_string(expected.size()));
        EXPECT_EQ(shownTitles(), expected);
    }
};

TEST_F(ListSelectionBrowserTest, EveryClickedListShowsItsOwnRowsAndCount)
{
    const std::vector<std::string> all = titles(u"select Title from tracks order by Key");
    const std::vector<std::string> never = titles(u"select Title from tracks where PlayCount=0 order by Key desc");
    const std::vector<std::string> logged = titles(
        u"select Title from tracks,loglist where tracks.Key=loglist.TrackKey order by loglist.DateTimeStarted desc");
    const std::vector<std::string> set = titles(
        u"select Title from tracks,staticlists,queries where tracks.Key=staticlists.TrackKey and "
        u"staticlists.PlaylistId=queries.Command and queries.Name='Saturday Set' order by staticlists.RowPosition");
    const std::vector<std::string> fast = titles(u"select Title from tracks where Bpm>=125 and Bpm<=131 order by Bpm");
    ASSERT_EQ(all.size(), std::size(kBpms));
    ASSERT_EQ(never.size(), 4u);
    ASSERT_EQ(logged.size(), 2u);
    ASSERT_EQ(set, (std::vector<std::string>{"Song 4", "Song 0", "Song 2"}));
    ASSERT_EQ(fast.size(), 4u);

    struct Step
    {
        const char* list;
        const std::vector<std::string>& rows;
    };
    const std::vector<std::string> none;
    const Step steps[] = {
        {"Daily logs", none},     {"All Tracks", all},    {"All Tracks", all},   {"Logged Tracks", logged},
        {"All Tracks", all},      {"Never played", never}, {"All Tracks", all},  {"Bpm 125-131", fast},
        {"Saturday Set", set},    {"Bpm 125-131", fast},  {"Daily logs", none},  {"Saturday Set", set},
        {"Never played", never},  {"Logged Tracks", logged}, {"Bpm 125-131", fast}, {"All Tracks", all},
    };
    for (const Step& step : steps) {
        click(step.list);
        expectShown(step.list, step.rows);
        if (HasFatalFailure())
            return;
    }
}

// "Auto select the All tracks group when a search is executed": a search for words typed over a
// list goes to All Tracks, which shows what the text finds there, the text kept in the search
// box; one that matches rows of the list, even all of its own, goes too. A column expression
// filters the list shown. Either way a click on a list afterwards empties the box and shows that
// list whole, as any click does.
TEST_F(ListSelectionBrowserTest, ASearchThatGoesToAllTracksKeepsItsTextAndFiltersThem)
{
    // Two titles with words of their own: Song 1 (logged, in no other list) and Song 4 (in the set).
    {
        auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->execute(u"update tracks set Title='Glass Harp' where Title='Song 1'"));
        ASSERT_TRUE(database->execute(u"update tracks set Title='Glass Bell' where Title='Song 4'"));
    }
    ASSERT_TRUE(library()->setProperty(kRebuildFreeText, 0, 0, nullptr));
    ASSERT_TRUE(library()->setProperty(LibraryProperty_AutoSelectAllTracksOnSearch, 0, 0,
                                       ZvNumber::numberWithBool(true).get()));
    const std::vector<std::string> never = titles(u"select Title from tracks where PlayCount=0 order by Key desc");
    struct Case
    {
        const char* list;
        const char* typed;
        const char* shownList;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"Saturday Set", "harp", "All Tracks", {"Glass Harp"}},
        {"Bpm 125-131", "glass", "All Tracks", {"Glass Harp", "Glass Bell"}},
        {"Logged Tracks", "bell", "All Tracks", {"Glass Bell"}},
        {"Saturday Set", "glass", "All Tracks", {"Glass Harp", "Glass Bell"}},
        {"Bpm 125-131", "Bpm < 129", "Bpm 125-131", {"Song 3", "Song 0"}},
    };
    QLineEdit* search = browser()->searchField();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + ", \"" + c.typed + "\"");
        click(c.list);
        ASSERT_TRUE(waitFor([&] {
            ZvObjectPtr<ZvString> shown = browser()->selectedPlaylistName();
            return shown && utf8(shown.get()) == c.list && ZvControllerLibrary::pendingDelayedSelections() == 0;
        }));
        settle();
        search->setFocus();
        QTest::keyClicks(search, c.typed);
        QTest::keyClick(search, Qt::Key_Return);
        expectShown(c.shownList, c.rows);
        EXPECT_EQ(search->text().toStdString(), c.typed) << "the search box was emptied";
        ZvObjectPtr<ZvString> held = panel()->searchText();
        EXPECT_EQ(held ? utf8(held.get()) : std::string("<none>"), c.typed);

        click("Never played");
        expectShown("Never played", never);
        EXPECT_TRUE(search->text().isEmpty()) << "a click on a list keeps the last search";
        if (HasFatalFailure())
            return;
    }
}

// A row dropped on another row takes its place, in both directions and in both lists: a track
// can be moved to the top of a set as well as anywhere else. The moved row stays selected and
// current, also once the list has reloaded, so a deck loads the moved track.
TEST_F(ListSelectionBrowserTest, ARowDroppedOnAnotherTakesItsPlaceTheFirstIncluded)
{
    struct Drag
    {
        int from, onto;
    };
    const Drag drags[] = {{2, 0}, {1, 0}, {0, 2}, {2, 1}, {0, 1}, {3, 0}};
    // What the rule makes of a list: the row leaves its place and stands where the other stood.
    const auto move = [](std::vector<std::string> rows, const Drag& drag) {
        const std::string moved = rows[size_t(drag.from)];
        rows.erase(rows.begin() + drag.from);
        rows.insert(rows.begin() + drag.onto, moved);
        return rows;
    };
    const auto rowPoint = [&](QTableView* list, int row) {
        return list->viewport()->mapTo(window, list->visualRect(list->model()->index(row, 1)).center());
    };

    // The static set, sorted by its own order.
    click("Saturday Set");
    std::vector<std::string> set = {"Song 4", "Song 0", "Song 2"};
    expectShown("Saturday Set", set);
    ASSERT_TRUE(waitFor([&] { return !cell(2, "Title").isEmpty(); }));
    QTableView* tracks = browser()->trackList();
    const auto stored = [&] {
        return titles(u"select Title from tracks,staticlists,queries where tracks.Key=staticlists.TrackKey and "
                      u"staticlists.PlaylistId=queries.Command and queries.Name='Saturday Set' "
                      u"order by staticlists.RowPosition");
    };
    int reloads = 0;
    QObject::connect(browser()->trackModel(), &QAbstractItemModel::modelReset, [&] { ++reloads; });
    for (const Drag& drag : drags) {
        if (drag.from >= int(set.size()) || drag.onto >= int(set.size()))
            continue;
        SCOPED_TRACE(testing::Message() << "set row " << drag.from << " onto " << drag.onto);
        set = move(set, drag);
        tracks->selectRow(drag.from);
        const int reloadsBefore = reloads;
        dragRow(tracks, drag.from, rowPoint(tracks, drag.onto));
        EXPECT_EQ(stored(), set);
        EXPECT_TRUE(waitFor([&] {
            std::vector<std::string> shown;
            for (int row = 0; row < trackRows(); ++row)
                shown.push_back(cell(row, "Title").toStdString());
            return shown == set;
        }, 10.0)) << "the list shows the new order";
        EXPECT_EQ(tracks->currentIndex().row(), drag.onto) << "the selection goes with the moved row";
        // The list reloads once its keys were read again: the moved row keeps the selection.
        ASSERT_TRUE(waitFor([&] { return reloads > reloadsBefore; }, 10.0)) << "the list did not reload";
        QApplication::processEvents();
        EXPECT_EQ(tracks->currentIndex().row(), drag.onto) << "the reload took the current row";
        EXPECT_EQ(tracks->selectionModel()->selectedRows().size(), 1);
        EXPECT_TRUE(tracks->selectionModel()->isRowSelected(drag.onto, {}));
        ZvObjectPtr<ZvObject> loadable;
        library()->getProperty(loadable, LibraryProperty_SelectedTrack, 0, 0);
        auto* track = dynamic_cast<Recordcase::ZvTrack*>(loadable.get());
        EXPECT_EQ(track ? utf8(track->title().get()) : std::string("<none>"), set[size_t(drag.onto)])
            << "a deck would load another track";
    }

    // The wait list, four tracks long.
    click("All Tracks");
    expectShown("All Tracks", titles(u"select Title from tracks order by Key"));
    panel()->showWaitlist(true);
    ASSERT_TRUE(panel()->isWaitlistShown());
    auto keys = ZvMutableIntegerArray::array();
    std::vector<int32_t> waiting = {6, 2, 4, 1};
    for (int32_t key : waiting)
        keys->addValue(key);
    ASSERT_TRUE(library()->setProperty(LibraryProperty_AddToWaitList, 0, 0, keys.get()));
    browser()->refreshWaitList(true);
    QTableView* wait = browser()->waitList();
    ASSERT_TRUE(waitFor([&] { return browser()->waitModel()->rowCount() == 4; }));
    ASSERT_NO_FATAL_FAILURE(growWaitList());
    const auto waitKeys = [&] {
        std::vector<std::string> held;
        for (int32_t row = 0; row < browser()->playlistModel()->waitListCount(); ++row)
            held.push_back(std::to_string(browser()->playlistModel()->waitListKeyAtIndex(row, true)));
        return held;
    };
    std::vector<std::string> order;
    for (int32_t key : waiting)
        order.push_back(std::to_string(key));
    ASSERT_EQ(waitKeys(), order);
    for (const Drag& drag : drags) {
        SCOPED_TRACE(testing::Message() << "wait-list row " << drag.from << " onto " << drag.onto);
        order = move(order, drag);
        wait->selectRow(drag.from);
        dragRow(wait, drag.from, rowPoint(wait, drag.onto));
        EXPECT_EQ(waitKeys(), order);
        EXPECT_EQ(wait->currentIndex().row(), drag.onto) << "the selection goes with the moved row";
        browser()->refreshWaitList(true);
        EXPECT_EQ(wait->currentIndex().row(), drag.onto) << "the refresh took the current row";
        EXPECT_TRUE(wait->selectionModel()->isRowSelected(drag.onto, {}));
    }
}

// A map sets the move commands with rows as numbers: the row at OldRow goes directly after the
// row at NewRow, in the set shown and in the wait list, in both directions.
TEST_F(ListSelectionBrowserTest, AMapsMoveCommandPutsTheRowDirectlyAfterNewRow)
{
    ASSERT_TRUE(makeStaticSet("Long Set", {1, 2, 3, 4, 5, 6}));
    auto keys = ZvMutableIntegerArray::array();
    for (int32_t key : {1, 2, 3, 4, 5, 6})
        keys->addValue(key);
    ASSERT_TRUE(library()->setProperty(LibraryProperty_AddToWaitList, 0, 0, keys.get()));
    browser()->reloadPlaylists();
    click("Long Set");
    const std::vector<std::string> songs = {"Song 0", "Song 1", "Song 2", "Song 3", "Song 4", "Song 5"};
    expectShown("Long Set", songs);
    const auto stored = [&] {
        return titles(u"select Title from tracks,staticlists,queries where tracks.Key=staticlists.TrackKey and "
                      u"staticlists.PlaylistId=queries.Command and queries.Name='Long Set' "
                      u"order by staticlists.RowPosition");
    };
    const auto waiting = [&] {
        std::vector<std::string> held;
        for (int32_t row = 0; row < browser()->playlistModel()->waitListCount(); ++row)
            held.push_back("Song " + std::to_string(browser()->playlistModel()->waitListKeyAtIndex(row, true) - 1));
        return held;
    };
    ASSERT_EQ(waiting(), songs);
    // What the map's table becomes: numbers as the map's language has them.
    const auto setAsAMap = [&](uint32_t id, float oldRow, float newRow) {
        auto request = ZvMutableDictionary::dictionaryWithCapacity(2);
        request->setObjectForKey(ZvNumber::numberWithFloat(oldRow, 2).get(), zv("OldRow").get());
        request->setObjectForKey(ZvNumber::numberWithFloat(newRow, 2).get(), zv("NewRow").get());
        // From the map's own thread; the library does it on the main thread.
        std::atomic<bool> done = false;
        std::thread map([&] {
            library()->setProperty(id, 0, 0, request.get());
            done = true;
        });
        const bool finished = waitFor([&] { return done.load(); }, 20.0);
        map.join();
        ASSERT_TRUE(finished);
    };
    struct Move
    {
        float oldRow, newRow;
        std::vector<std::string> after;
    };
    const Move moves[] = {
        {5, 2, {"Song 0", "Song 1", "Song 2", "Song 5", "Song 3", "Song 4"}},
        {1, 4, {"Song 0", "Song 2", "Song 5", "Song 3", "Song 1", "Song 4"}},
        {4, 0, {"Song 0", "Song 1", "Song 2", "Song 5", "Song 3", "Song 4"}},
        {3, 3, {"Song 0", "Song 1", "Song 2", "Song 5", "Song 3", "Song 4"}},
    };
    for (const Move& step : moves) {
        SCOPED_TRACE(testing::Message() << "OldRow " << step.oldRow << ", NewRow " << step.newRow);
        setAsAMap(LibraryProperty_MoveWaitListTrack, step.oldRow, step.newRow);
        EXPECT_EQ(waiting(), step.after);
        setAsAMap(LibraryProperty_MoveStaticListTrack, step.oldRow, step.newRow);
        EXPECT_EQ(stored(), step.after);
        // The list shows it once its rows were read again.
        EXPECT_TRUE(waitFor([&] {
            std::vector<std::string> shown;
            for (int row = 0; row < trackRows(); ++row)
                shown.push_back(cell(row, "Title").toStdString());
            return shown == step.after;
        }, 10.0));
    }
}

// Two moves put a row first; when the second cannot be made (here the first row went away
// with the first), the list still shows what was stored.
TEST_F(ListSelectionBrowserTest, ADropToTheTopShowsTheSetAsStoredWhenItsSecondMoveFails)
{
    click("Saturday Set");
    expectShown("Saturday Set", {"Song 4", "Song 0", "Song 2"});
    QTableView* tracks = browser()->trackList();
    ASSERT_TRUE(waitFor([&] { return !cell(2, "Title").isEmpty(); }));
    const int32_t first = browser()->playlistModel()->keyAtIndex(0, false);
    const int32_t moved = browser()->playlistModel()->keyAtIndex(2, false);
    auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->execute(
        QStringLiteral("create trigger firstGoes after update of RowPosition on staticlists when new.Key=%1 "
                       "begin delete from staticlists where Key=%2; end")
            .arg(moved)
            .arg(first)
            .toStdU16String()
            .c_str()));
    const std::vector<std::string> stored = {"Song 2", "Song 0"};
    tracks->selectRow(2);
    dragRow(tracks, 2, tracks->viewport()->mapTo(window, tracks->visualRect(tracks->model()->index(0, 1)).center()));
    ASSERT_EQ(titles(u"select Title from tracks,staticlists,queries where tracks.Key=staticlists.TrackKey and "
                     u"staticlists.PlaylistId=queries.Command and queries.Name='Saturday Set' "
                     u"order by staticlists.RowPosition"),
              stored);
    // What the list shows as it draws its rows now.
    ZvTrackListModel* model = browser()->trackModel();
    const int title = int(model->columns().indexOf(QStringLiteral("Title")));
    std::vector<std::string> shown;
    EXPECT_TRUE(waitFor([&] {
        shown.clear();
        for (int row = 0; row < trackRows(); ++row)
            shown.push_back(model->data(model->index(row, title), Qt::DisplayRole).toString().toStdString());
        return shown == stored;
    }, 10.0)) << "the list shows " << testing::PrintToString(shown);
}

// A click on a column header re-sorts the list; the track selected before the click stays
// selected and current in its new row, so deck 1's load key (Alt+F1) loads that track, in a set
// and in the library's own list, for another column and for the same column again.
TEST_F(ListSelectionBrowserTest, AColumnSortKeepsTheSelectedTrackForTheDeckLoadKey)
{
    struct Step
    {
        const char* list;
        const char* pick;
        const char* column;
    };
    const Step steps[] = {
        {"Saturday Set", "Song 2", "Title"},
        {"All Tracks", "Song 3", "Bpm"},
        {"All Tracks", "Song 4", "Bpm"},
        {"All Tracks", "Song 1", "Title"},
    };
    QTableView* tracks = browser()->trackList();
    int reloads = 0;
    QObject::connect(browser()->trackModel(), &QAbstractItemModel::modelReset, [&] { ++reloads; });
    // The list's titles as the library orders them by the model's sort.
    const auto sorted = [&](const std::string& list) {
        ZvObjectPtr<ZvString> field = browser()->playlistModel()->sortColumnName();
        const std::u16string order = u" order by tracks." + QString::fromStdString(field ? utf8(field.get()) : "Key").toStdU16String() +
                                     (browser()->playlistModel()->sortDescending() ? u" desc" : u" asc");
        if (list == "All Tracks")
            return titles((u"select Title from tracks" + order).c_str());
        return titles((u"select Title from tracks,staticlists,queries where tracks.Key=staticlists.TrackKey and "
                       u"staticlists.PlaylistId=queries.Command and queries.Name='" +
                       QString::fromStdString(list).toStdU16String() + u"'" + order)
                          .c_str());
    };
    const auto rowOf = [](const std::vector<std::string>& rows, const std::string& title) {
        return int(std::find(rows.begin(), rows.end(), title) - rows.begin());
    };
    UpdateTicks ticks;
    int ticksAtLoad = 0;
    std::string shownList;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.list << ": " << step.pick << " selected, " << step.column << " clicked");
        if (shownList != step.list) {
            click(step.list);
            ASSERT_TRUE(waitFor([&] {
                ZvObjectPtr<ZvString> shown = browser()->selectedPlaylistName();
                return shown && utf8(shown.get()) == step.list && ZvControllerLibrary::pendingDelayedSelections() == 0;
            }));
            settle();
            shownList = step.list;
        }
        const int before = rowOf(shownTitles(), step.pick);
        ASSERT_LT(before, trackRows());
        clickRow(before);
        ASSERT_EQ(tracks->currentIndex().row(), before);

        const int reloadsBefore = reloads;
        clickHeader(step.column);
        ASSERT_TRUE(waitFor([&] {
            ZvObjectPtr<ZvString> field = browser()->playlistModel()->sortColumnName();
            return field && utf8(field.get()) == step.column;
        }));
        const std::vector<std::string> expected = sorted(step.list);
        const int after = rowOf(expected, step.pick);
        // The track moves, and not to the first row: a selection left behind would show.
        ASSERT_NE(after, before);
        ASSERT_NE(after, 0);
        ASSERT_TRUE(waitFor([&] { return reloads > reloadsBefore && shownTitles() == expected; }, 10.0))
            << "the list shows " << testing::PrintToString(shownTitles());
        settle();
        EXPECT_EQ(tracks->currentIndex().row(), after) << "the selection stayed behind";
        EXPECT_EQ(tracks->selectionModel()->selectedRows().size(), 1);
        EXPECT_TRUE(tracks->selectionModel()->isRowSelected(after, {}));

        // A deck takes no load request that follows another within its guard of update ticks.
        ASSERT_TRUE(waitFor([&] { return ticks.count >= ticksAtLoad + kDeckLoadGuardTicks; }, 10.0));
        QTest::keyClick(tracks, Qt::Key_F1, Qt::AltModifier);
        ticksAtLoad = ticks.count;
        std::string loaded = "<none>";
        EXPECT_TRUE(waitFor([&] {
            ZvObjectPtr<ZvObject> track;
            engine->controller(0)->getProperty(track, PlayerProperty_Track, 0, 0);
            auto* held = dynamic_cast<Recordcase::ZvTrack*>(track.get());
            loaded = held ? utf8(held->title().get()) : "<none>";
            return loaded == step.pick;
        }, 10.0)) << "deck 1 loaded " << loaded;
    }
}

// A row kept selected by its key after a move, once it has left the list, keeps nothing: the
// library gives the freed key to the next entry added, which must not take the selection.
// Removed through the window's Delete key and by the library itself (as a map removes it).
TEST_F(ListSelectionBrowserTest, ARemovedKeptRowLeavesTheSelectionWhenItsKeyComesBack)
{
    struct Case
    {
        const char* set;
        bool byDeleteKey;
    };
    const Case cases[] = {{"Crate One", true}, {"Crate Two", false}};
    QTableView* tracks = browser()->trackList();
    int reloads = 0;
    QObject::connect(browser()->trackModel(), &QAbstractItemModel::modelReset, [&] { ++reloads; });
    const auto entryKeyOf = [&](const char* set, int32_t trackKey) {
        auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
        auto table = database ? database->memoryTableWithValues(
                                    u"select staticlists.Key from staticlists,queries where "
                                    u"staticlists.PlaylistId=queries.Command and queries.Name=?1 and TrackKey=?2",
                                    {zv(set), int64_t(trackKey)})
                              : nullptr;
        return table && table->rowCount() == 1 ? table->valueAt(0, 0)->intValue() : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_TRUE(makeStaticSet(c.set, {5, 1, 3}));
        browser()->reloadPlaylists();
        click(c.set);
        expectShown(c.set, {"Song 4", "Song 0", "Song 2"});
        // The last entry holds the library's highest key, which a removal frees.
        const int32_t moved = entryKeyOf(c.set, 3);
        ASSERT_GT(moved, entryKeyOf(c.set, 5));

        // Song 2 dropped on the first row: kept selected by its key through the reload.
        clickRow(2);
        int reloadsBefore = reloads;
        dragRow(tracks, 2, tracks->viewport()->mapTo(window, tracks->visualRect(tracks->model()->index(0, 1)).center()));
        ASSERT_TRUE(waitFor([&] { return reloads > reloadsBefore; }, 10.0));
        settle();
        ASSERT_EQ(shownTitles(), (std::vector<std::string>{"Song 2", "Song 4", "Song 0"}));
        ASSERT_EQ(tracks->currentIndex().row(), 0);

        reloadsBefore = reloads;
        if (c.byDeleteKey) {
            MessageBoxes boxes;
            tracks->setFocus();
            QTest::keyClick(tracks, Qt::Key_Delete);
            ASSERT_EQ(boxes.shown.size(), 1u);
        } else {
            auto entries = ZvMutableIntegerArray::array();
            entries->addValue(moved);
            ASSERT_TRUE(library()->setProperty(LibraryProperty_RemoveFromStaticPlayList, 0, 0, entries.get()));
        }
        ASSERT_TRUE(waitFor([&] {
            return reloads > reloadsBefore && shownTitles() == std::vector<std::string>{"Song 4", "Song 0"};
        }, 10.0));
        settle();
        const int selected = tracks->currentIndex().row();

        // Song 5 appended: its entry takes the freed key.
        reloadsBefore = reloads;
        ASSERT_TRUE(makeStaticSet(c.set, {6}, true));
        ASSERT_EQ(entryKeyOf(c.set, 6), moved);
        ASSERT_TRUE(waitFor([&] {
            return reloads > reloadsBefore && shownTitles() == std::vector<std::string>{"Song 4", "Song 0", "Song 5"};
        }, 10.0));
        settle();
        EXPECT_EQ(tracks->currentIndex().row(), selected) << "the selection jumped";
        EXPECT_FALSE(tracks->selectionModel()->isRowSelected(2, {})) << "the new entry took the selection";
        ZvObjectPtr<ZvObject> loadable;
        library()->getProperty(loadable, LibraryProperty_SelectedTrack, 0, 0);
        auto* track = dynamic_cast<Recordcase::ZvTrack*>(loadable.get());
        EXPECT_NE(track ? utf8(track->title().get()) : std::string("<none>"), "Song 5") << "a deck would load the new entry";
    }
}

TEST(LibraryBrowserRules, CellsAreFormattedByColumnType)
{
    struct Case
    {
        const char* raw;
        int32_t type;
        const char* shown;
    };
    for (const Case& c : {Case{"0", 2, ""}, Case{"128.5", 2, "128.50"}, Case{"0.0", 2, ""}, Case{"0", 1, ""},
                          Case{"12", 1, "12"}, Case{"Title", 3, "Title"}, Case{"", 3, ""}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ZvLibraryBrowser::formatCell(QString::fromUtf8(c.raw), c.type).toStdString(), c.shown);
    }
    const QString longText(300, QLatin1Char('a'));
    EXPECT_EQ(ZvLibraryBrowser::formatCell(longText, 3).size(), 249);
}

TEST(LibraryBrowserRules, PlayedTracksFadeBackToTheListColour)
{
    // 30 minutes ago with a 60-minute fade: x = 0.2 + 0.8 x 0.5.
    ASSERT_TRUE(ZvLibraryBrowser::playedBlend(30 * 60, 60).has_value());
    EXPECT_FLOAT_EQ(*ZvLibraryBrowser::playedBlend(30 * 60, 60), 0.6f);
    EXPECT_FLOAT_EQ(*ZvLibraryBrowser::playedBlend(0, 60), 0.2f);
    EXPECT_FALSE(ZvLibraryBrowser::playedBlend(61 * 60, 60).has_value()) << "past the fade time";
    EXPECT_FALSE(ZvLibraryBrowser::playedBlend(-5, 60).has_value()) << "a time in the future";
}

} // namespace

// ---- Drawing, timers and the smart wait list's filter

class LibraryBrowserDrawingTest : public LibraryBrowserTest
{
protected:
    // The colour of a pixel of the track list's header as the browser draws it.
    static QRgb headerPixel(const QImage& image, int x, int y) { return image.pixel(x, y); }

    // The rows drawn and their missing-file marks taken; from here the test ticks: the window's
    // own ticks are stopped after they have looked at what they have.
    void marksTakenAndTicksStopped()
    {
        ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
        ASSERT_FALSE(cell(0, "Title").isEmpty());
        ASSERT_TRUE(waitFor([&] { return browser()->missingFileMarksValid(false); }));
        window->stopUpdates();
        for (int tick = 0; tick < 2 * ZvLibraryBrowser::kMarkTicks; ++tick)
            browser()->tick();
    }
};

TEST_F(LibraryBrowserDrawingTest, TheSortedColumnsHeaderShowsItsDirection)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    QHeaderView* header = browser()->trackList()->horizontalHeader();
    clickHeader("Artist");
    auto* model = browser()->playlistModel();
    ASSERT_TRUE(waitFor([&] {
        ZvObjectPtr<ZvString> field = model->sortColumnName();
        return field && utf8(field.get()) == "Artist";
    }));
    const int artist = int(browser()->trackModel()->columns().indexOf(QStringLiteral("Artist")));
    const int title = int(browser()->trackModel()->columns().indexOf(QStringLiteral("Title")));
    ASSERT_GE(title, 0);

    // The two rows of the triangle that tell its direction apart: a triangle pointing down is
    // wide at its top (y = 6), one pointing up at its bottom (y = 11).
    const auto check = [&](bool descending) {
        ASSERT_EQ(model->sortDescending(), descending);
        const QImage image = header->viewport()->grab().toImage();
        const int right = header->sectionViewportPosition(artist) + header->sectionSize(artist);
        EXPECT_EQ(headerPixel(image, right - 40, header->height() - 3), browser()->headerSortFill().rgb())
            << "the sorted column is filled in the sort colour";
        EXPECT_EQ(headerPixel(image, right - 15, 6) == browser()->headerSortText().rgb(), descending) << "top row";
        EXPECT_EQ(headerPixel(image, right - 15, 11) == browser()->headerSortText().rgb(), !descending) << "bottom row";
        const int titleRight = header->sectionViewportPosition(title) + header->sectionSize(title);
        EXPECT_EQ(headerPixel(image, titleRight - 15, 6), browser()->headerBackground().rgb()) << "no triangle elsewhere";
        EXPECT_EQ(headerPixel(image, titleRight - 15, 11), browser()->headerBackground().rgb());
    };
    const bool first = model->sortDescending();
    check(first);
    clickHeader("Artist");
    ASSERT_TRUE(waitFor([&] { return model->sortDescending() != first; }));
    check(!first);

    // A column too narrow for its title and the triangle shows no triangle.
    header->resizeSection(artist, QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("Artist")) + 19);
    const QImage narrow = header->viewport()->grab().toImage();
    const int right = header->sectionViewportPosition(artist) + header->sectionSize(artist);
    EXPECT_NE(headerPixel(narrow, right - 11, 8), browser()->headerSortText().rgb());
}

TEST_F(LibraryBrowserDrawingTest, MissingFilesShowInItalicsOnceTheRowsStoodStill)
{
    ASSERT_NO_FATAL_FAILURE(marksTakenAndTicksStopped());

    ZvTrackListModel* model = browser()->trackModel();
    const int titleColumn = int(model->columns().indexOf(QStringLiteral("Title")));
    const auto italic = [&](int row) { return model->data(model->index(row, titleColumn), Qt::FontRole).value<QFont>().italic(); };
    // A row far down moves the row window; its file goes away.
    const int gone = 200;
    ASSERT_FALSE(model->data(model->index(gone, titleColumn), Qt::DisplayRole).toString().isEmpty());
    ZvObjectPtr<ZvString> path = browser()->playlistModel()->pathAtRow(uint32_t(gone));
    ASSERT_TRUE(path);
    ASSERT_TRUE(fs::remove(utf8(path.get())));
    EXPECT_FALSE(browser()->missingFileMarksValid(false)) << "a new row window has no marks yet";

    for (int tick = 1; tick < ZvLibraryBrowser::kMarkTicks; ++tick)
        browser()->tick();
    EXPECT_FALSE(browser()->missingFileMarksValid(false)) << "not before the 25th tick";
    EXPECT_FALSE(italic(gone));
    browser()->tick();
    ASSERT_TRUE(browser()->missingFileMarksValid(false));
    EXPECT_TRUE(italic(gone));
    EXPECT_FALSE(italic(gone - 1));
    EXPECT_FALSE(italic(gone + 1));
}

TEST_F(LibraryBrowserDrawingTest, RowsReloadedInPlaceTakeTheirMarksAgain)
{
    ASSERT_NO_FATAL_FAILURE(marksTakenAndTicksStopped());
    const ZvLibraryBrowser::RowWindow shown = browser()->trackWindow();

    ZvTrackListModel* model = browser()->trackModel();
    const int titleColumn = int(model->columns().indexOf(QStringLiteral("Title")));
    const auto italic = [&](int row) { return model->data(model->index(row, titleColumn), Qt::FontRole).value<QFont>().italic(); };
    const int gone = 3;
    ZvObjectPtr<ZvString> path = browser()->playlistModel()->pathAtRow(uint32_t(gone));
    ASSERT_TRUE(path);
    ASSERT_TRUE(fs::remove(utf8(path.get())));
    // The current list selected again at once, its rows drawn again in the same place.
    ASSERT_TRUE(library()->setProperty(LibraryProperty_SelectedPlaylist, 0, 1, nullptr));
    ASSERT_FALSE(model->data(model->index(0, titleColumn), Qt::DisplayRole).toString().isEmpty());
    ASSERT_EQ(browser()->trackWindow(), shown) << "the same row window";
    EXPECT_FALSE(browser()->missingFileMarksValid(false)) << "reloaded rows have no marks yet";

    for (int tick = 0; tick < ZvLibraryBrowser::kMarkTicks; ++tick)
        browser()->tick();
    ASSERT_TRUE(browser()->missingFileMarksValid(false));
    EXPECT_TRUE(italic(gone));
    EXPECT_FALSE(italic(gone - 1));
}

TEST_F(LibraryBrowserDrawingTest, AListDraggedOutsideTheTreeScrollsItOnATimer)
{
    QTreeView* tree = browser()->playlistTree();
    QWidget* viewport = tree->viewport();
    const QModelIndex selected = tree->currentIndex();
    ASSERT_TRUE(selected.isValid());
    const QPoint start = tree->visualRect(selected).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(0, QApplication::startDragDistance() + 2));
    ASSERT_TRUE(browser()->isDraggingList());
    EXPECT_EQ(browser()->treeAutoScrollDirection(), ZvLibraryBrowser::TreeScroll::None);

    using Scroll = ZvLibraryBrowser::TreeScroll;
    const int item = std::max(tree->sizeHintForRow(0), 1);
    const int height = viewport->height();
    const int width = viewport->width();
    struct Case
    {
        QPoint at;
        Scroll direction;
        int interval;
    };
    const Case cases[] = {
        {{10, height + 45}, Scroll::Down, 250 / (45 / item + 1)},
        {{10, height + 2}, Scroll::Down, 250},
        {{10, -(2 * item + 1)}, Scroll::Up, 250 / 3},
        {{-30, 10}, Scroll::Left, 250 / 2},
        {{width + 65, 10}, Scroll::Right, 250 / 4},
        {{10, 10}, Scroll::None, 0},
    };
    for (const Case& entry : cases) {
        QTest::mouseMove(viewport, entry.at);
        EXPECT_EQ(browser()->treeAutoScrollDirection(), entry.direction) << entry.at.x() << "," << entry.at.y();
        EXPECT_EQ(browser()->treeAutoScrollInterval(), entry.interval) << entry.at.x() << "," << entry.at.y();
    }
    QTest::mouseMove(viewport, {10, height + 45});
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start);
    EXPECT_FALSE(browser()->isDraggingList());
    EXPECT_EQ(browser()->treeAutoScrollDirection(), Scroll::None) << "the drop stops the timer";
}

TEST_F(LibraryBrowserDrawingTest, TheDragImageShowsOneRowOrSeveral)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    QTableView* tracks = browser()->trackList();
    QWidget* viewport = tracks->viewport();
    for (const int selected : {1, 3}) {
        tracks->clearSelection();
        for (int row = 2; row < 2 + selected; ++row)
            tracks->selectionModel()->select(tracks->model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QPoint start = tracks->visualRect(tracks->model()->index(2, 1)).center();
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport, start + QPoint(0, QApplication::startDragDistance() + 4));
        ASSERT_TRUE(browser()->isDraggingRows());
        EXPECT_EQ(browser()->dragImageResource(), selected == 1 ? 223 : 224);
        auto* image = window->findChild<QLabel*>(QStringLiteral("dragImage"));
        ASSERT_TRUE(image);
        const QImage drawn = image->pixmap().toImage();
        EXPECT_EQ(drawn.size(), QSize(24, 24));
        EXPECT_EQ(drawn, ZvBrowserImage(selected == 1 ? 223 : 224).toImage());
        EXPECT_NE(drawn, ZvBrowserImage(selected == 1 ? 224 : 223).toImage()) << "the two images differ";
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, start);
        EXPECT_FALSE(browser()->isDraggingRows());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("dragImage"))) << "the image goes with the drag";
    }
}

TEST_F(LibraryBrowserDrawingTest, TheSmartWaitListFiltersTheTrackListByItsCurrentValue)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    const int64_t artists = countOf(music, u"select count(distinct Artist) from tracks");
    const int64_t aurora = countOf(music, u"select count(*) from tracks where Artist='Aurora'");
    ASSERT_GT(artists, 1);
    QLineEdit* search = browser()->searchField();
    search->setFocus();
    QTest::keyClicks(search, "Artist browse");
    QTest::keyClick(search, Qt::Key_Return);
    panel()->showSmartlist(true);
    ASSERT_TRUE(waitFor([&] {
        return browser()->isSmartWaitListActive() && browser()->waitModel()->rowCount() == artists;
    })) << browser()->waitModel()->rowCount() << " values";
    ASSERT_EQ(browser()->waitModel()->columns(), QStringList{QStringLiteral("Artist")});

    // Its current row on "Aurora": the track list shows that artist's tracks only.
    ZvTrackListModel* values = browser()->waitModel();
    int row = -1;
    ASSERT_TRUE(waitFor([&] {
        for (int r = 0; r < values->rowCount(); ++r)
            if (values->data(values->index(r, 0), Qt::DisplayRole).toString() == QStringLiteral("Aurora"))
                row = r;
        return row >= 0;
    }));
    // The list scrolled away and its shown rows read again (as when a key list comes in)
    // before the filter is taken: the filter is the current row's value still.
    QTableView* waits = browser()->waitList();
    waits->setCurrentIndex(values->index(row, 0));
    waits->scrollToTop();
    browser()->refreshWaitList(false);
    ASSERT_FALSE(waits->viewport()->rect().intersects(waits->visualRect(values->index(row, 0)))) << row;
    ASSERT_TRUE(waitFor([&] { return trackRows() == aurora; })) << trackRows() << " rows";
    for (int r = 0; r < aurora; r += 7)
        EXPECT_EQ(cell(r, "Artist"), QStringLiteral("Aurora")) << r;

    // Smart View off: the whole list again.
    panel()->showSmartlist(false);
    ASSERT_TRUE(waitFor([&] { return !browser()->isSmartWaitListActive(); }));
}

TEST_F(LibraryBrowserDrawingTest, TheSmartWaitListsSingleColumnIsNeverSavedAsTheWaitListColumns)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    const auto waitColumns = [&] {
        std::vector<std::string> names;
        auto saved = preferences()->objectForKey(zv("WaitlistColumns").get());
        if (!saved || !saved->isKindOfClass(&ZvDictionary::classRecord))
            return names;
        auto* columns = static_cast<ZvDictionary*>(saved.get());
        for (int32_t i = 0;; ++i) {
            ZvObject* name = columns->objectForKey(ZvString::stringWithFormat(u"FieldName %d", i).get());
            if (!name)
                break;
            names.push_back(static_cast<ZvString*>(name)->UTF8String());
        }
        return names;
    };
    // The wait list's own columns, as a column toggle or View > Mixer saves them.
    window->saveBrowserListColumns();
    const std::vector<std::string> own = waitColumns();
    ASSERT_GT(own.size(), 2u);

    // Smart View on over a browse search: the pane shows one column.
    QLineEdit* search = browser()->searchField();
    search->setFocus();
    QTest::keyClicks(search, "Artist browse");
    QTest::keyClick(search, Qt::Key_Return);
    panel()->showSmartlist(true);
    ASSERT_TRUE(waitFor([&] { return browser()->isSmartWaitListActive(); }));
    ASSERT_EQ(browser()->waitModel()->columns(), QStringList{QStringLiteral("Artist")});
    preferences()->setObjectForKey(nullptr, zv("LibraryColumns").get());
    window->saveBrowserListColumns();
    EXPECT_EQ(waitColumns(), own) << "the smart wait list's column replaced the wait list's";
    EXPECT_TRUE(preferences()->objectForKey(zv("LibraryColumns").get())) << "the track list saves its own";

    // Smart View off: the wait list has its own columns again.
    panel()->showSmartlist(false);
    ASSERT_TRUE(waitFor([&] { return !browser()->isSmartWaitListActive(); }));
    EXPECT_EQ(browser()->waitModel()->columns().size(), qsizetype(own.size()));
}

TEST_F(LibraryBrowserDrawingTest, TheTrackListsBarsShrinkWithItWhenTheWaitListOpens)
{
    ASSERT_TRUE(waitFor([&] { return trackRows() == kTracks; }));
    const auto barsFitTheList = [&] {
        const Gui::ZvRect area = browser()->trackListFrame();
        QWidget* vertical = browser()->listScrollBar(false, false);
        QWidget* horizontal = browser()->listScrollBar(false, true);
        EXPECT_FALSE(vertical->isHidden()) << "300 rows need the bar";
        EXPECT_LE(vertical->geometry().bottom(), int(area.y + area.height) + 2) << "the bar ends with its list";
        EXPECT_GE(vertical->geometry().bottom(), int(area.y + area.height) - 14);
        if (!horizontal->isHidden()) {
            EXPECT_LE(horizontal->geometry().right(), int(area.x + area.width) + 1);
        }
    };
    barsFitTheList();
    const float tall = browser()->trackListFrame().height;
    panel()->showWaitlist(true);
    ASSERT_TRUE(waitFor([&] { return browser()->trackListFrame().height < tall - 40; }));
    QApplication::processEvents();
    barsFitTheList();
}

TEST_F(LibraryBrowserDrawingTest, TheSearchBoxDrawsInItsOwnColours)
{
    QLineEdit* search = browser()->searchField();
    search->clear();
    const QImage empty = search->grab().toImage();
    ASSERT_FALSE(empty.isNull());
    const QRgb background = browser()->searchBackground().rgb();
    EXPECT_EQ(empty.pixel(empty.width() / 2, empty.height() / 2), background);
    EXPECT_NE(background, browser()->trackList()->palette().color(QPalette::Base).rgb())
        << "not the lists' dark background";

    // Typed text shows in the box's text colour.
    search->setText(QStringLiteral("\u2588\u2588\u2588\u2588"));
    const QImage typed = search->grab().toImage();
    bool textColour = false;
    for (int x = 0; x < typed.width() / 2 && !textColour; ++x)
        textColour = typed.pixel(x, typed.height() / 2) == browser()->searchTextColour().rgb();
    EXPECT_TRUE(textColour);
    search->clear();
}
