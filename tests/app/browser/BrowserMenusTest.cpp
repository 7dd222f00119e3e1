// The library browser's context menus and their commands, in the program's main frame over a
// real engine (silent soundcard) and a small real library on disk: right clicks on the tree,
// the track list, the wait list and a list header open the menus (answered through the
// presenter), and the commands' effects are read back from the library file.
#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvWindowOmbrel.h"
#include "app/browser/ZvWindowPlayer.h"
#include <QListWidget>
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvTrackInfoDlg.h"
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewRecordcase.h"
#include "app/program/ZvFrameOMBREL.h"
#include "audio/engine/ZvEngineServices.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvFrameWindow.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "tests/app/program/ProgramFixture.h"
#include "tests/support/TestHome.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

using namespace Zelvora;
using namespace ProgramTest;
namespace fs = std::filesystem;

namespace {

// Several tests lean on this number: the export looks for track11.wav, and the sort test needs
// Title 10 and Title 11 to come before Title 2.
constexpr int kTracks = 12;
// Property numbers for setProperty on the library controller. Each takes its own kind of value: a
// static list an array of its name and file paths, a group a plain string, a smart list a
// dictionary.
constexpr uint32_t kCreateStaticList = 67006;
constexpr uint32_t kCreateGroup = 67004;
constexpr uint32_t kAddSmartList = 67010;

// The canonical 44-byte header of a PCM WAV file.
struct WaveHeader
{
    char riff[4] = {'R', 'I', 'F', 'F'};
    uint32_t riffSize;
    char wave[8] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    uint32_t formatSize = 16;
    uint16_t format = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    // Bytes per second: 2 channels of 2 bytes make a 4-byte frame, and 44100 frames make 176400
    // bytes.
    uint32_t byteRate = 44100 * 4;
    uint16_t blockAlign = 4;
    uint16_t bits = 16;
    char data[4] = {'d', 'a', 't', 'a'};
    uint32_t dataSize;
};
// The struct goes to disk as raw bytes, so padding between fields would shift everything after it.
// The field order keeps each number on its natural boundary, and this check guards that when a
// field is changed.
static_assert(sizeof(WaveHeader) == 44);

// A tenth of a second of silence.
void writeSilence(const std::string& path)
{
    // 4410 frames of 4 bytes are 17640 data bytes. The RIFF size counts what follows its own
    // field: the 36 header bytes left plus the data, 17676 in all.
    WaveHeader header;
    header.dataSize = 4410 * 4;
    header.riffSize = 36 + header.dataSize;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(std::string(header.dataSize, '\0').data(), header.dataSize);
}

// One item of a shown menu.
struct Item
{
    int32_t id;
    std::string text;
    bool enabled;
    bool checkable;
    bool checked;
};

// Walks sub-menus in place, so the record is one flat list in menu order. Separators and the
// entries that only open a sub-menu are left out. An action whose data is no number is recorded
// with id 0.
void collect(const QMenu* menu, std::vector<Item>& items)
{
    for (QAction* action : menu->actions()) {
        if (action->menu())
            collect(action->menu(), items);
        else if (!action->isSeparator())
            items.push_back({action->data().toInt(), action->text().toStdString(), action->isEnabled(),
                             action->isCheckable(), action->isChecked()});
    }
}

// Searches depth first and returns the first command with the id, or null. An entry that opens a
// sub-menu is not matched itself; only the commands inside it are.
QAction* findAction(const QMenu* menu, int32_t id)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            if (QAction* inner = findAction(action->menu(), id))
                return inner;
        } else if (!action->isSeparator() && action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

// Answers the modal dialogs that open, one step each, in order.
class DialogAnswers
{
public:
    using Step = std::function<void(QWidget* dialog)>;
    // A modal dialog runs its own event loop inside the call that opens it, so the test cannot act
    // until the dialog has closed. The timer fires within that loop and acts instead. The object
    // therefore has to exist before the command runs and live until it returns.
    explicit DialogAnswers(std::vector<Step> steps) : steps_(std::move(steps))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            // The timer goes on firing while a dialog is open, so the one already answered is
            // skipped; without that it would use up the step meant for the next dialog. Once the
            // steps run out, further dialogs get no answer.
            if (!dialog || dialog == last_ || next_ >= steps_.size())
                return;
            // The dialog is noted and the index moved on before the step runs. A step types and
            // clicks, which may process events and let the timer fire again in the middle of it.
            last_ = dialog;
            titles.push_back(dialog->windowTitle().toStdString());
            steps_[next_++](dialog);
        });
        timer_.start();
    }
    size_t answered() const { return next_; }
    std::vector<std::string> titles;

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    // A QPointer turns null when its dialog is destroyed, so a later dialog that happens to get
    // the same address still counts as new.
    QPointer<QWidget> last_;
    QTimer timer_;
};

void pressButton(QWidget* dialog, const char* text)
{
    for (auto* button : dialog->findChildren<QAbstractButton*>())
        if (button->text() == QString::fromUtf8(text) && button->isEnabled()) {
            QTest::mouseClick(button, Qt::LeftButton);
            // The click may close the dialog, so the loop must not go on to its other buttons.
            return;
        }
    ADD_FAILURE() << "no enabled button " << text;
}

// Types a name into the name dialog and presses OK.
DialogAnswers::Step typeName(const std::string& name, std::string* shown = nullptr)
{
    // The step runs later, from the timer. The name is copied into it, but the shown text is
    // written through a pointer, so that string must outlive the dialog.
    return [name, shown](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_TRUE(edit);
        if (shown)
            *shown = edit->text().toStdString();
        // With the proposed text selected, the typed name replaces it instead of being added to
        // it.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(name));
        pressButton(dialog, "OK");
    };
}

DialogAnswers::Step press(const char* button)
{
    // Only the pointer is kept, so the text must outlive the step; the callers pass string
    // literals.
    return [button](QWidget* dialog) { pressButton(dialog, button); };
}

class BrowserMenusTest : public testing::Test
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
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        root = TestHome::path() + "/menus-" + info->name();
        music = root + "/music";
        fs::remove_all(root);
        makeLibrary(music, kTracks);
        // Every track gets a real file in the music folder.
        for (int i = 0; i < kTracks; ++i)
            writeSilence(music + "/track" + std::to_string(i) + ".wav");
        // The rows are made with .mp3 names. This points them at the files just written, so
        // track3.mp3 becomes track3.wav in the music folder. It is done before the engine and the
        // frame exist, so they start with the changed rows.
        ASSERT_TRUE(run(u"update tracks set PathOnly='" + QString::fromStdString(music).toStdU16String() +
                        u"', Filename=replace(Filename,'.mp3','.wav')"));
        useSilentSoundcard();
        fs::create_directories(root + "/input");
        useRealLibraryController(root + "/input");
        // Column layouts are stored as they change, so one test's layout could reach the next and
        // upset checks such as a column standing at position 1.
        for (const char* key : {"WindowSizePos", "RecordCaseSplitter", "LibraryColumns", "WaitlistColumns"})
            preferences()->setObjectForKey(nullptr, zv(key).get());
        // Stands in for showing a menu: it records the name and the flattened items, then returns
        // the action to run. Null means the menu was closed without a choice. The record is
        // replaced each time, so pointers got from item() hold only until the next menu.
        ZvLibraryBrowser::setMenuPresenter([this](QMenu* menu, QPoint) -> QAction* {
            ++menusShown;
            shownMenu = menu->objectName().toStdString();
            items.clear();
            collect(menu, items);
            QAction* action = choose ? findAction(menu, choose) : nullptr;
            // A greyed item cannot be chosen.
            return action && action->isEnabled() ? action : nullptr;
        });
        // Records the folder and file name the export offered. An empty savePath plays a cancelled
        // dialog.
        ZvLibraryBrowser::setSaveFileDialog([this](const QString& folder, const QString& proposed) {
            exportFolder = folder.toStdString();
            proposedFile = proposed.toStdString();
            return QString::fromStdString(savePath);
        });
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
        frame->widget()->resize(1200, 1000);
        // Tests click at pixel positions, on rows and below the last one, so the list needs its
        // real height before the first click.
        ASSERT_TRUE(waitFor([&] { return browser()->trackListFrame().height > 300; }));
        selectList("All Tracks", kTracks);
    }

    void TearDown() override
    {
        // Order matters: the engine stops before the window over it is destroyed, and the scanner
        // is stopped through library(), which needs the engine, before releaseShared gives the
        // engine up.
        if (engine)
            engine->stop();
        if (frame)
            frame->destroyWindow();
        Gui::ZvFrameWindow::setMainFrame(nullptr);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame.reset();
        if (ZvControllerLibrary* controller = library())
            controller->stopScanner();
        ZvEngine::releaseShared();
        ZvEngine::setInputPluginFolder({});
        Threads::ZvThread::processPendingMessages();
        // The presenter and the save dialog hook are static and capture this fixture, so they are
        // emptied before it is destroyed.
        ZvLibraryBrowser::setMenuPresenter({});
        ZvLibraryBrowser::setSaveFileDialog({});
        Gui::ZvSetAlertHandler({});
    }

    static ZvObjectPtr<ZvPreferences> preferences()
    {
        return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
    }
    ZvControllerLibrary* library() const
    {
        return engine ? static_cast<ZvControllerLibrary*>(engine->controller(ZvEngine::kElementLibrary)) : nullptr;
    }
    ZvLibraryBrowser* browser() const { return window->libraryBrowser(); }
    ZvViewLibrary* panel() const { return window->recordcaseView()->libraryPanel(); }
    Recordcase::ZvPlaylist* playlist() const { return browser()->playlistModel(); }
    int trackRows() const { return browser()->trackModel()->rowCount(); }

    // Runs a statement on the library file beside the program.
    bool run(const std::u16string& sql)
    {
        // Works on the library file by its path instead of through the controller. Checks made
        // this way see what was really stored, not what the program holds in memory.
        auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
        return database && database->execute(sql.c_str());
    }
    // The first value of a query on the library file as text; "<none>" without a row.
    std::string value(const std::u16string& sql)
    {
        auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
        auto table = database ? database->memoryTableWithSql(sql.c_str()) : nullptr;
        if (!table || table->rowCount() < 1)
            return "<none>";
        ZvObjectPtr<ZvString> first = table->valueAt(0, 0);
        return first ? utf8(first.get()) : "<null>";
    }
    int64_t count(const std::u16string& sql) { return std::stoll(value(sql)); }

    void selectList(const std::string& name, int64_t expected = -1)
    {
        // The tree's selection and the playlist model can change at different moments, so the wait
        // asks both for the name. With an expected count the rows must match too, and the last one
        // must have a key: for 12 rows the key at index 11 is asked, which shows that the keys are
        // read and not only counted. An expected 0 has no last row, and -1 leaves the count out.
        browser()->selectPlaylist(zv(name).get());
        ASSERT_TRUE(waitFor([&] {
            ZvObjectPtr<ZvString> shown = browser()->selectedPlaylistName();
            auto* model = playlist();
            return shown && utf8(shown.get()) == name && model && utf8(model->listName().get()) == name &&
                   (expected < 0 || (trackRows() == expected && (expected == 0 || model->keyAtIndex(int32_t(expected) - 1, true) != 0)));
        })) << name << " shows " << trackRows() << " rows";
    }

    // A static list made of the first tracks' files, and the tree reloaded.
    void makeStaticList(const std::string& name, int tracks)
    {
        // The name goes first and the file paths follow, hence one place more than there are
        // tracks. For "Crate" and 2 the request is Crate, track0.wav, track1.wav.
        auto request = ZvMutableArray::arrayWithCapacity(uint32_t(tracks + 1));
        request->addObject(zv(name).get());
        for (int i = 0; i < tracks; ++i)
            request->addObject(zv(music + "/track" + std::to_string(i) + ".wav").get());
        ASSERT_TRUE(library()->setProperty(kCreateStaticList, 0, 0, request.get()));
        browser()->reloadPlaylists();
    }

    void makeSmartList(const std::string& name, const std::string& where)
    {
        auto request = ZvMutableDictionary::dictionaryWithCapacity(2);
        request->setObjectForKey(zv(name).get(), zv("PlayListName").get());
        request->setObjectForKey(zv(where).get(), zv("SqlWhere").get());
        ASSERT_TRUE(library()->setProperty(kAddSmartList, 0, 0, request.get()));
        // The request went straight to the controller, so the tree is reloaded here to let a test
        // find the new list by name.
        browser()->reloadPlaylists();
    }

    // A right click at a point of a widget, as the window system delivers it.
    void rightClick(QWidget* widget, QPoint at)
    {
        // The event carries the point both in the widget's coordinates and on the screen.
        // sendEvent delivers it before returning, so tests can read the presenter's record on the
        // next line.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &event);
    }
    QPoint rowPoint(QTableView* list, int row)
    {
        return list->visualRect(list->model()->index(row, 1)).center();
    }
    void rightClickRow(QTableView* list, int row) { rightClick(list->viewport(), rowPoint(list, row)); }
    void rightClickTreeItem(const std::string& name)
    {
        QTreeView* tree = browser()->playlistTree();
        QStandardItemModel* model = browser()->treeModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->item(row)->text().toStdString() == name) {
                // An item scrolled out of sight has its rectangle outside the viewport, and a
                // click there would miss it.
                tree->scrollTo(model->item(row)->index());
                rightClick(tree->viewport(), tree->visualRect(model->item(row)->index()).center());
                return;
            }
        }
        ADD_FAILURE() << "no list " << name;
    }
    // Selects whole rows first and then moves the current row with NoUpdate, which leaves the
    // selection as it is. That way a test can choose which of several selected rows has the focus.
    void selectRows(QTableView* list, std::initializer_list<int> rows, int current)
    {
        list->clearSelection();
        for (int row : rows)
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->setCurrentIndex(list->model()->index(current, 0), QItemSelectionModel::NoUpdate);
    }
    const Item* item(int32_t id) const
    {
        // Returns a pointer into the last menu's record, or null if that menu had no such command.
        for (const Item& entry : items)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }
    // Gives the ids as a set, so a comparison ignores the menu's order but still fails on one
    // greyed item too many.
    std::set<int32_t> greyed() const
    {
        std::set<int32_t> ids;
        for (const Item& entry : items)
            if (!entry.enabled)
                ids.insert(entry.id);
        return ids;
    }
    std::vector<std::string> boxTexts(const MessageBoxes& boxes) const
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes.shown)
            texts.push_back(utf8(box.text.get()));
        return texts;
    }

    // The music folder lies inside this one, so removing the root before a test also clears the
    // library and its files.
    std::string root;
    std::string music;
    ZvEngine* engine = nullptr;
    std::unique_ptr<ZvFrameOMBREL> frame;
    ZvWindowOmbrel* window = nullptr;
    // The presenter's record and choice.
    int menusShown = 0;
    std::string shownMenu;
    std::vector<Item> items;
    // 0 chooses nothing. Any other value stays in force for each later menu until the test sets a
    // new one.
    int32_t choose = 0;
    // The save dialog's answer and what it was offered.
    std::string savePath;
    std::string proposedFile;
    // The folder the last export's dialog opened in.
    std::string exportFolder;
};

} // namespace

TEST_F(BrowserMenusTest, TrackListMenuGreysOrChecksExcludeByTheClickedRow)
{
    // Row 2 is excluded beforehand, so the three clicks meet the item in three states: greyed
    // where there is no row, checked on row 2, enabled but unchecked on row 3.
    std::vector<int32_t> excluded{playlist()->keyAtIndex(2, true)};
    playlist()->setExcludedFromAutoplay(&excluded, true);
    QTableView* list = browser()->trackList();
    struct Case
    {
        const char* where;
        // In viewport coordinates. Five pixels above the lower edge lies below the twelve rows in
        // the enlarged window.
        QPoint point;
        bool enabled;
        bool checked;
    } cases[] = {
        {"beside the rows", QPoint(20, list->viewport()->height() - 5), false, false},
        {"an excluded row", rowPoint(list, 2), true, true},
        {"another row", rowPoint(list, 3), true, false},
    };
    for (const Case& c : cases) {
        rightClick(list->viewport(), c.point);
        EXPECT_EQ(shownMenu, "menu202") << c.where;
        // Fetched anew after each click, because the presenter has rebuilt its record by then.
        const Item* exclude = item(32968);
        ASSERT_TRUE(exclude) << c.where;
        EXPECT_EQ(exclude->enabled, c.enabled) << c.where;
        EXPECT_EQ(exclude->checked, c.checked) << c.where;
        EXPECT_TRUE(item(32836) && item(32836)->enabled) << "the track list may delete tracks";
        EXPECT_FALSE(item(32869)) << "adding from a deck belongs to the wait list";
    }
}

TEST_F(BrowserMenusTest, ExcludeFromAutoplayFlipsTheWholeSelectionByTheFocusedRow)
{
    QTableView* list = browser()->trackList();
    const auto excludedCount = [&] {
        // Exclusion is bit 0 of Flags. Masking it keeps other bits of the field from changing the
        // count.
        return count(u"select count(*) from tracks where Flags & 1 = 1");
    };
    const std::vector<int32_t> keys{playlist()->keyAtIndex(1, true), playlist()->keyAtIndex(2, true),
                                    playlist()->keyAtIndex(3, true)};
    std::vector<int32_t> second{keys[1]};
    playlist()->setExcludedFromAutoplay(&second, true);
    ASSERT_EQ(excludedCount(), 1);

    // The focused row 2 is excluded: the three rows become included.
    selectRows(list, {1, 2, 3}, 2);
    choose = 32968;
    rightClickRow(list, 2);
    EXPECT_EQ(excludedCount(), 0);
    // Now the focused row is included: all three are excluded.
    selectRows(list, {1, 2, 3}, 1);
    // The command is still chosen from the first click. That click included all three rows, so row
    // 1 now has the focus as an included row and the flip goes the other way.
    rightClickRow(list, 1);
    EXPECT_EQ(excludedCount(), 3);
    // A count of 3 does not say which tracks were excluded, so each key is checked by itself.
    for (int32_t key : keys)
        EXPECT_EQ(count(u"select Flags & 1 from tracks where Key=" + QString::number(key).toStdU16String()), 1) << key;
}

TEST_F(BrowserMenusTest, TreeMenuGreysItemsByTheListsType)
{
    makeStaticList("Crate", 2);
    ASSERT_TRUE(library()->setProperty(kCreateGroup, 0, 0, zv("Club").get()));
    // The group was made after makeStaticList had reloaded the tree, so it needs a reload of its
    // own.
    browser()->reloadPlaylists();
    const std::set<int32_t> none;
    struct Case
    {
        const char* list;
        std::set<int32_t> greyed;
    } cases[] = {
        {"All Tracks", {32954, 32952, 32956, 32953}},   // read only
        {"Logged Tracks", {32954, 32952, 32956, 32953}}, // read only, a full query
        {"Never played", none},                          // a condition
        {"Crate", {32952}},                              // static
        {"Club", {32943, 32953, 32952}},                 // a group
    };
    for (const Case& c : cases) {
        rightClickTreeItem(c.list);
        EXPECT_EQ(shownMenu, "menu201") << c.list;
        EXPECT_EQ(utf8(browser()->selectedPlaylistName().get()), c.list) << "the clicked list is selected first";
        // The whole set is compared, so the case fails if a command is greyed that should not be,
        // as well as when one is missing.
        EXPECT_EQ(greyed(), c.greyed) << c.list;
        EXPECT_TRUE(item(32949) && item(32950) && item(32951)) << "the New sub-menu";
    }
}

TEST_F(BrowserMenusTest, NewPlaylistFromTheSelectionIsNamedUniquely)
{
    QTableView* list = browser()->trackList();
    std::vector<std::string> made;
    // Both rounds type the same name. The first list is stored as Crate, the second as Crate(1),
    // and with three rows each they leave 2 x 3 = 6 static rows.
    for (int round = 0; round < 2; ++round) {
        selectRows(list, {4, 5, 6}, 4);
        std::string offered;
        // Made anew in each round and before the right click, since the name dialog opens and
        // closes inside that click.
        DialogAnswers answers({typeName("Crate", &offered)});
        choose = 32838;
        rightClickRow(list, 5);
        EXPECT_EQ(answers.answered(), 1u);
        EXPECT_EQ(offered, "New playlist");
    }
    EXPECT_EQ(count(u"select count(*) from queries where Name='Crate'"), 1);
    EXPECT_EQ(count(u"select count(*) from queries where Name='Crate(1)'"), 1);
    EXPECT_EQ(count(u"select count(*) from staticlists"), 6) << "each list holds the three rows";

    // Cancel makes nothing.
    DialogAnswers cancel({press("Cancel")});
    choose = 32838;
    rightClickRow(list, 5);
    // The pattern fits Crate and Crate(1), so a 2 means the cancelled round added no third list.
    EXPECT_EQ(count(u"select count(*) from queries where Name like 'Crate%'"), 2);
}

TEST_F(BrowserMenusTest, AddToPlaylistNeedsAStaticListAndAppendsTheSelection)
{
    MessageBoxes boxes;
    QTableView* list = browser()->trackList();
    // With no static list made yet there is nowhere to add the rows, so the first click must end
    // in a message box and not in the selection dialog.
    selectRows(list, {7, 8}, 7);
    choose = 32835;
    rightClickRow(list, 7);
    EXPECT_EQ(boxTexts(boxes), std::vector<std::string>{"No static playlists stored in the recordcase!"});

    makeStaticList("Crate", 2);
    // Back to the full list, because rows 7 and 8 do not exist in Crate, which holds two tracks.
    selectList("All Tracks", kTracks);
    ASSERT_EQ(count(u"select count(*) from staticlists"), 2);
    selectRows(list, {7, 8}, 7);
    DialogAnswers answers({press("OK")});
    // The same command now finds a static list and opens the dialog. OK takes the list it offers,
    // and the two selected rows join the two already there: 2 + 2 = 4.
    rightClickRow(list, 7);
    EXPECT_EQ(answers.titles, std::vector<std::string>{"Select playlist"});
    EXPECT_EQ(count(u"select count(*) from staticlists"), 4);
    selectList("Crate", 4);
}

TEST_F(BrowserMenusTest, RenameSendsOnlyAChangedName)
{
    makeStaticList("Crate", 1);
    selectList("Crate");
    // Receives what the name field held before typing, which shows that the dialog starts from the
    // list's present name.
    std::string offered;
    {
        DialogAnswers same({typeName("Crate", &offered)});
        choose = 32954;
        rightClickTreeItem("Crate");
        EXPECT_EQ(same.titles, std::vector<std::string>{"Rename playlist : Crate"});
    }
    EXPECT_EQ(offered, "Crate");
    EXPECT_EQ(count(u"select count(*) from queries where Name='Crate'"), 1) << "an unchanged name sends nothing";

    DialogAnswers renamed({typeName("Bag/Box")});
    rightClickTreeItem("Crate");
    EXPECT_EQ(count(u"select count(*) from queries where Name='Crate'"), 0);
    // The slash is dropped and the rest kept, so Bag/Box is stored as BagBox instead of being
    // refused.
    EXPECT_EQ(count(u"select count(*) from queries where Name='BagBox'"), 1) << "a name holds no slash";
}

TEST_F(BrowserMenusTest, DeleteAsksAndRemovesEachKindOfList)
{
    makeStaticList("Crate", 1);
    makeSmartList("Loud", "Bpm>0");
    ASSERT_TRUE(library()->setProperty(kCreateGroup, 0, 0, zv("Club").get()));
    browser()->reloadPlaylists();
    MessageBoxes boxes;
    choose = 32956;
    // The answer holds for each box until it is changed: one No for Crate, then Yes for all three
    // lists.
    boxes.answer = Gui::ZvMessageBoxResult::No;
    rightClickTreeItem("Crate");
    EXPECT_EQ(count(u"select count(*) from queries where Name='Crate'"), 1) << "No keeps the list";
    boxes.answer = Gui::ZvMessageBoxResult::Yes;
    for (const char* name : {"Crate", "Loud", "Club"}) {
        rightClickTreeItem(name);
        EXPECT_EQ(count(u"select count(*) from queries where Name='" + QString::fromUtf8(name).toStdU16String() + u"'"), 0)
            << name;
    }
    // Four questions for three lists, because Crate was asked about twice, once per answer. The
    // group has a wording of its own.
    EXPECT_EQ(boxTexts(boxes), (std::vector<std::string>{"Delete playlist: Crate ?", "Delete playlist: Crate ?",
                                                         "Delete playlist: Loud ?", "Delete group: Club ?"}));
}

TEST_F(BrowserMenusTest, DuplicateCopiesAChangeableListAndRefusesOthers)
{
    makeSmartList("Loud", "Bpm>0");
    MessageBoxes boxes;
    choose = 32953;
    rightClickTreeItem("Loud");
    // The copy gets a number in brackets after the name and carries the same condition as its
    // source.
    EXPECT_EQ(value(u"select Command from queries where Name='Loud(1)'"), "Bpm>0");
    EXPECT_TRUE(boxes.shown.empty());

    // The menu greys it for a read-only list; the command refuses it all the same.
    selectList("All Tracks");
    // Called directly, since the presenter never returns a greyed item and a right click could not
    // reach the command's own refusal.
    browser()->runPlaylistCommand(32953);
    EXPECT_EQ(boxTexts(boxes), std::vector<std::string>{"Selected list can not be duplicated!"});
    // The open bracket in the pattern keeps All Tracks itself out and would catch a numbered copy.
    EXPECT_EQ(count(u"select count(*) from queries where Name like 'All Tracks(%'"), 0);
}

TEST_F(BrowserMenusTest, SmartListsAreStoredWithTheQuoteTokenAndWithoutTheLeadingBreak)
{
    // New: a name, then the editor with a condition holding quotes.
    DialogAnswers answers({typeName("Aurora"), [](QWidget* dialog) {
                               auto* query = dialog->findChild<QLineEdit*>(QStringLiteral("item1206"));
                               ASSERT_TRUE(query);
                               query->setText(QStringLiteral("Artist='Artist 1'"));
                               pressButton(dialog, "OK");
                           }});
    choose = 32949;
    rightClickTreeItem("All Tracks");
    EXPECT_EQ(answers.answered(), 2u);
    // Each single quote is stored as a token, so the two quotes around Artist 1 become two tokens.
    // Selecting the list next shows that the stored form still finds its one track.
    EXPECT_EQ(value(u"select Command from queries where Name='Aurora'"), "Artist=[[_x22_]]Artist 1[[_x22_]]");
    selectList("Aurora", 1);

    // Edit: the editor shows the condition on its own line; what comes back loses that break.
    std::string shown;
    DialogAnswers edit({[&shown](QWidget* dialog) {
        auto* query = dialog->findChild<QLineEdit*>(QStringLiteral("item1206"));
        ASSERT_TRUE(query);
        shown = query->text().toStdString();
        // Appended, not replaced, so the text handed back still begins with the break the editor
        // was given. The stored value below must have lost it, while the new quotes are turned
        // into tokens as before.
        query->setText(query->text() + QStringLiteral(" or Artist='Artist 2'"));
        pressButton(dialog, "OK");
    }});
    choose = 32952;
    rightClickTreeItem("Aurora");
    // The editor may keep the break as "\r\n" or as "\n".
    EXPECT_TRUE(shown == "\r\nArtist='Artist 1'" || shown == "\nArtist='Artist 1'") << shown;
    EXPECT_EQ(value(u"select Command from queries where Name='Aurora'"),
              "Artist=[[_x22_]]Artist 1[[_x22_]] or Artist=[[_x22_]]Artist 2[[_x22_]]");
}

TEST_F(BrowserMenusTest, ColumnMenuLeavesOutKeyAndFlagsAndTogglesAtPositionOne)
{
    QTableView* list = browser()->trackList();
    QWidget* header = list->horizontalHeader()->viewport();
    // Column commands are looked up by their text in the last menu's record, so a right click on
    // the header has to come first. The result is -1 if the column is not offered.
    const auto idOf = [&](const std::string& field) {
        for (const Item& entry : items)
            if (entry.text == field)
                return entry.id;
        return -1;
    };
    // Nothing is chosen yet, so this click only fills the record and leaves the columns as they
    // are.
    rightClick(header, QPoint(10, 5));
    EXPECT_EQ(shownMenu, "columnMenu");
    EXPECT_EQ(idOf("Key"), -1);
    EXPECT_EQ(idOf("Flags"), -1);
    EXPECT_NE(idOf("Title"), -1);

    struct Case
    {
        const char* field;
        // Whether the column is visible at the start. Genre goes off and on again, Mood on and off
        // again, so both directions are covered.
        bool shown;
    } cases[] = {{"Genre", true}, {"Mood", false}};
    for (const Case& c : cases) {
        const QStringList before = browser()->trackModel()->columns();
        rightClick(header, QPoint(10, 5));
        ASSERT_NE(idOf(c.field), -1) << c.field;
        for (const Item& entry : items) {
            if (entry.text == c.field) {
                EXPECT_EQ(entry.checked, c.shown) << c.field;
            }
        }
        // Twice: off and on again, or on and off again.
        choose = idOf(c.field);
        rightClick(header, QPoint(10, 5));
        const QStringList between = browser()->trackModel()->columns();
        EXPECT_EQ(between.contains(QString::fromUtf8(c.field)), !c.shown) << c.field;
        if (!c.shown) {
            EXPECT_EQ(between.indexOf(QString::fromUtf8(c.field)), 1) << "a new column comes in at position 1";
        }
        rightClick(header, QPoint(10, 5));
        // Without this the next case's first right click would choose the last column again and
        // toggle it before that case begins.
        choose = 0;
        const QStringList after = browser()->trackModel()->columns();
        // Compared as sets, because a column that comes back enters at position 1 and not where it
        // stood. Genre therefore returns in another place, and a comparison in order would fail.
        EXPECT_EQ(QSet<QString>(after.begin(), after.end()), QSet<QString>(before.begin(), before.end())) << c.field;
        if (c.shown) {
            EXPECT_EQ(after.indexOf(QString::fromUtf8(c.field)), 1) << c.field;
        }
        // The layout is saved as it changes.
        auto saved = preferences()->objectForKey(zv("LibraryColumns").get());
        // The layout is stored as a dictionary, so an entry of another class counts as a failure
        // too.
        ASSERT_TRUE(saved && saved->isKindOfClass(&ZvDictionary::classRecord));
    }
}

TEST_F(BrowserMenusTest, WaitListMenuFollowsWhatTheWaitListAreaShows)
{
    panel()->showWaitlist(true);
    QTableView* tracks = browser()->trackList();
    selectRows(tracks, {0, 1}, 0);
    // Appends the two selected tracks, which gives the wait list the rows that the right click
    // below needs.
    panel()->addCurrentToWaitlist();
    QTableView* wait = browser()->waitList();
    ASSERT_TRUE(waitFor([&] { return browser()->waitModel()->rowCount() == 2; }));

    rightClickRow(wait, 0);
    EXPECT_EQ(shownMenu, "menu209");
    EXPECT_TRUE(item(32869) && item(32936));
    EXPECT_TRUE(greyed().empty());

    panel()->showSmartlist(true);
    ASSERT_TRUE(browser()->isSmartWaitListShown());
    rightClick(wait->viewport(), QPoint(20, wait->viewport()->height() - 5));
    EXPECT_EQ(shownMenu, "menu202");
    // The smart list uses the track list's menu with more of it greyed. A click beside the rows
    // greys 32968 in the track list as well, but 32836, the delete command, stays enabled there
    // and not here.
    EXPECT_EQ(greyed(), (std::set<int32_t>{32836, 32896, 32968}));

    // Browsing a field turns the area into its distinct values, which have no menu.
    QLineEdit* search = browser()->searchField();
    search->setFocus();
    QTest::keyClicks(search, "Artist browse");
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return browser()->isSmartWaitListActive(); }));
    // The presenter's record keeps its old content when no menu opens, so only the counter can
    // show that nothing came up.
    const int before = menusShown;
    rightClickRow(wait, 0);
    EXPECT_EQ(menusShown, before);
}

TEST_F(BrowserMenusTest, AddTrackFromPlayerAppendsTheLoadedTrackOnly)
{
    panel()->showWaitlist(true);
    QTableView* wait = browser()->waitList();
    // The checks below are relative to this count, so they do not depend on the wait list being
    // empty at the start.
    const int64_t before = browser()->waitModel()->rowCount();
    choose = 32872;
    rightClick(wait->viewport(), QPoint(20, 20));
    EXPECT_EQ(browser()->waitModel()->rowCount(), before) << "deck 2 has no track";

    // Row 3 onto deck 2 through the track list's menu.
    QTableView* tracks = browser()->trackList();
    selectRows(tracks, {3}, 3);
    tracks->setFocus();
    choose = 32888;
    rightClickRow(tracks, 3);
    ZvObjectPtr<ZvObject> loaded;
    ASSERT_TRUE(waitFor([&] {
        // Decks count from 0 here, so controller 1 is deck 2. The track arrives some time after
        // the command, hence the wait before it can be added.
        engine->controller(1)->getProperty(loaded, PlayerProperty_Track, 0, 0);
        return loaded != nullptr;
    }));
    choose = 32872;
    rightClick(wait->viewport(), QPoint(20, 20));
    ASSERT_TRUE(waitFor([&] { return browser()->waitModel()->rowCount() == before + 1; }));
    // The appended row has the index that was the count before, and its key must be that of track
    // list row 3.
    EXPECT_EQ(playlist()->waitListKeyAtIndex(int32_t(before), true), playlist()->keyAtIndex(3, true));
}

TEST_F(BrowserMenusTest, ExportProposesACleanNameAndReportsTheOutcome)
{
    struct Case
    {
        const char* list;
        const char* proposed;
    } cases[] = {{"Club:Mix*2", "ClubMix2.m3u"}, {"Club/Mix", "ClubMix.m3u"}, {"a\\[b]{c}|<d>^\"e?", "abcde.m3u"}};
    // Only the characters a file name should not hold are dropped. With the C++ escapes read, the
    // third name is a\[b]{c}|<d>^"e?, which leaves abcde before the extension is added.
    for (const Case& c : cases)
        EXPECT_EQ(ZvLibraryBrowser::proposedM3uName(QString::fromUtf8(c.list)).toStdString(), c.proposed) << c.list;

    MessageBoxes boxes;
    savePath = root + "/all.m3u";
    choose = 32933;
    rightClickTreeItem("All Tracks");
    EXPECT_EQ(proposedFile, "All Tracks.m3u");
    ASSERT_TRUE(fs::is_regular_file(savePath));
    std::ifstream written(savePath);
    const std::string content((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The last of the twelve files is looked for, so a list that was cut short would not pass.
    EXPECT_NE(content.find("track11.wav"), std::string::npos);

    // A file that cannot be made fails; a cancelled dialog says nothing.
    panel()->showWaitlist(true);
    // The folder does not exist, so the file cannot be created and the export has to report its
    // failure.
    savePath = root + "/no such folder/wait.m3u";
    choose = 32936;
    rightClick(browser()->waitList()->viewport(), QPoint(20, 20));
    EXPECT_EQ(proposedFile, "waitlist.m3u");
    savePath.clear();
    rightClick(browser()->waitList()->viewport(), QPoint(20, 20));
    // Three exports but two boxes: the first succeeded, the second failed, and the cancelled third
    // stayed silent.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(utf8(boxes.shown[0].text.get()), "Tracks succesfully exported to the m3ufile.");
    EXPECT_EQ(utf8(boxes.shown[1].text.get()),
              "No tracks to export, or output file could not be crated, M3U export failed!");
    EXPECT_FALSE(boxes.shown[1].ownedByMainFrame);
}

TEST_F(BrowserMenusTest, GetInfoOpensTheDialogForTheSelectionOrReportsNone)
{
    MessageBoxes boxes;
    QTableView* list = browser()->trackList();
    list->clearSelection();
    choose = 32834;
    // A click below the last row, so that the right click does not select a row by itself.
    rightClick(list->viewport(), QPoint(20, list->viewport()->height() - 5));
    EXPECT_EQ(boxTexts(boxes), std::vector<std::string>{"No tracks selected !"});

    selectRows(list, {2}, 2);
    std::string title;
    DialogAnswers answers({[&title](QWidget* dialog) {
        title = dialog->objectName().toStdString();
        auto* modal = qobject_cast<QDialog*>(dialog);
        ASSERT_TRUE(modal);
        // Closes the dialog without storing anything. The click that opened it can return only
        // after this.
        modal->reject();
    }});
    rightClickRow(list, 2);
    EXPECT_EQ(title, "dialog208");
    // Still the one box from the click without a selection; the second click must not add another.
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(list->window()->focusWidget(), list) << "the focus goes back to the list";
}

TEST_F(BrowserMenusTest, TreeQuestionsActOnlyOnYes)
{
    makeStaticList("Crate", 3);
    // Marks all twelve tracks as played. The last check needs this: clearing the three in Crate
    // must leave 12 - 3 = 9 marked.
    ASSERT_TRUE(run(u"update tracks set LastPlayed='2026-01-01 10:00:00', PlayCount=1"));
    selectList("Crate", 3);
    MessageBoxes boxes;
    // The timestamps come first, because the second command removes the same three tracks and
    // would leave nothing to clear.
    struct Case
    {
        int32_t command;
        const char* question;
        const char16_t* check;   // a count that the command brings to 0
        int64_t before;
    } cases[] = {
        {32974, "Delete tracks LastPlayed timestamps, continue ?",
         u"select count(*) from tracks where LastPlayed<>'' and Filename in ('track0.wav','track1.wav','track2.wav')", 3},
        {32957,
         "This will remove tracks in playlist: Crate \n from the database, but it will NOT delete the files from the "
         "disk, continue ?",
         u"select count(*) from tracks where Filename in ('track0.wav','track1.wav','track2.wav')", 3},
    };
    for (const Case& c : cases) {
        choose = c.command;
        // Cleared for each case, so the two boxes counted below are this command's No and its Yes.
        boxes.shown.clear();
        boxes.answer = Gui::ZvMessageBoxResult::No;
        rightClickTreeItem("Crate");
        EXPECT_EQ(count(c.check), c.before) << c.command << " answered No";
        boxes.answer = Gui::ZvMessageBoxResult::Yes;
        rightClickTreeItem("Crate");
        ASSERT_TRUE(waitFor([&] { return count(c.check) == 0; })) << c.command;
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(utf8(boxes.shown[1].text.get()), c.question);
        EXPECT_EQ(boxes.shown[1].icon, Gui::ZvMessageBoxIcon::Question);
    }
    EXPECT_EQ(count(u"select count(*) from tracks where LastPlayed<>''"), kTracks - 3) << "other lists keep theirs";
}

// The list goes back to its own order, and the track selected before stays selected in it.
TEST_F(BrowserMenusTest, ResetSortOrderGoesBackToTheListsOwnSort)
{
    // Reads the field the list is sorted by, through the same property number that sets it further
    // down.
    const auto sortField = [&] {
        ZvObjectPtr<ZvObject> field;
        library()->getProperty(field, 67023, 0, 0);
        return field ? utf8(static_cast<ZvString*>(field.get())) : std::string("<none>");
    };
    // Finds the Title column by name, because its position depends on the column layout.
    const auto titleAt = [&](int row) {
        ZvTrackListModel* model = browser()->trackModel();
        const int title = int(model->columns().indexOf(QStringLiteral("Title")));
        return model->data(model->index(row, title), Qt::DisplayRole).toString().toStdString();
    };
    QTableView* tracks = browser()->trackList();
    int reloads = 0;
    QObject::connect(browser()->trackModel(), &QAbstractItemModel::modelReset, [&] { ++reloads; });
    const std::string own = sortField();
    // If the list were sorted by title already, going back to its own order could not be told from
    // doing nothing.
    ASSERT_NE(own, "Title");
    ASSERT_TRUE(library()->setProperty(67023, 0, 0, zv("Title").get()));
    ASSERT_EQ(sortField(), "Title");
    browser()->refreshTrackList(false);
    // By title "Title 2" follows "Title 10" and "Title 11"; in the list's own order it is third.
    ASSERT_TRUE(waitFor([&] { return reloads > 0 && titleAt(4) == "Title 2"; }, 10.0)) << titleAt(4);
    // Lets events still queued by the reload run first, so that they cannot disturb the selection
    // made next.
    QApplication::processEvents();
    selectRows(tracks, {4}, 4);

    // Back to 0, so the wait below needs a reload caused by the reset command and cannot pass on
    // the earlier one.
    reloads = 0;
    choose = 32943;
    rightClickTreeItem("All Tracks");
    EXPECT_EQ(sortField(), own);
    EXPECT_TRUE(waitFor([&] { return reloads > 0 && titleAt(2) == "Title 2" && tracks->currentIndex().row() == 2; }, 10.0))
        << "current row " << tracks->currentIndex().row();
    EXPECT_EQ(tracks->selectionModel()->selectedRows().size(), 1);
    // The row number changed from 4 to 2 while the track stayed the same, so the selection must
    // follow the track and not its place.
    EXPECT_TRUE(tracks->selectionModel()->isRowSelected(2, {}));
}

TEST_F(BrowserMenusTest, DeleteDeadLinksFromTheMainMenuAsksThenReportsTheCount)
{
    // Only the files go. Their rows stay in the library until the command looks for them.
    fs::remove(music + "/track3.wav");
    fs::remove(music + "/track7.wav");
    MessageBoxes boxes;
    boxes.answer = Gui::ZvMessageBoxResult::No;
    EXPECT_TRUE(frame->dispatchCommand(ZvLibraryBrowser::kDeleteDeadLinksCommand));
    ASSERT_EQ(boxTexts(boxes), std::vector<std::string>{"Delete all tracks in library that are linked to missing files ?"});
    EXPECT_EQ(count(u"select count(*) from tracks"), kTracks) << "No deletes nothing";

    boxes.shown.clear();
    boxes.answer = Gui::ZvMessageBoxResult::Yes;
    EXPECT_TRUE(frame->dispatchCommand(ZvLibraryBrowser::kDeleteDeadLinksCommand));
    EXPECT_EQ(count(u"select count(*) from tracks"), kTracks - 2);
    EXPECT_EQ(count(u"select count(*) from tracks where Filename in ('track3.wav','track7.wav')"), 0);
    // The question comes again as the first box, and the report with the count is the second.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(utf8(boxes.shown[1].caption.get()), "Process completed.");
    EXPECT_EQ(utf8(boxes.shown[1].text.get()), "Number of dead links deleted from library: 2");
    EXPECT_EQ(boxes.shown[1].icon, Gui::ZvMessageBoxIcon::Information);
}

TEST_F(BrowserMenusTest, GetInfoFromTheMainMenuTakesTheFocusedListsSelection)
{
    MessageBoxes boxes;
    QTableView* tracks = browser()->trackList();
    tracks->clearSelection();
    // A main menu command has no clicked list to work on, so the list with the keyboard focus
    // supplies the selection.
    tracks->setFocus();
    EXPECT_TRUE(frame->dispatchCommand(ZvLibraryBrowser::kGetInfoCommand));
    EXPECT_EQ(boxTexts(boxes), std::vector<std::string>{"No tracks selected !"});

    selectRows(tracks, {4}, 4);
    std::string title;
    DialogAnswers answers({[&title](QWidget* dialog) {
        title = dialog->objectName().toStdString();
        if (auto* modal = qobject_cast<QDialog*>(dialog))
            modal->reject();
    }});
    EXPECT_TRUE(frame->dispatchCommand(ZvLibraryBrowser::kGetInfoCommand));
    EXPECT_EQ(title, "dialog208");
    EXPECT_EQ(boxes.shown.size(), 1u) << "a selection opens the dialog, no box";
}

// An edit in Get info... reloads the list; the edited row stays selected and current through
// the reload, also where the edit moved it in the list's order.
TEST_F(BrowserMenusTest, AnEditInGetInfoKeepsTheEditedRowSelected)
{
    // Sorting by title is what makes a change of title move the row.
    ASSERT_TRUE(library()->setProperty(67023, 0, 0, zv("Title").get()));
    selectList("All Tracks", kTracks);
    QTableView* tracks = browser()->trackList();
    const auto titleAt = [&](int row) {
        ZvTrackListModel* model = browser()->trackModel();
        const int title = int(model->columns().indexOf(QStringLiteral("Title")));
        return model->data(model->index(row, title), Qt::DisplayRole).toString().toStdString();
    };
    ASSERT_TRUE(waitFor([&] { return !titleAt(5).empty(); }));
    // The key stays with the track while its row changes, so the test follows the key.
    const int32_t edited = playlist()->keyAtIndex(5, true);
    // In title order Edited comes before all names that begin with Title, and the tilde sorts
    // after them. The row thus moves to the top in the first round and to the bottom in the
    // second.
    for (const char* newTitle : {"Edited", "~ last by title"}) {
        SCOPED_TRACE(newTitle);
        // Looked up again in each round, because the first edit has moved the track.
        const int32_t row = playlist()->indexOfKey(edited);
        selectRows(tracks, {row}, row);
        int reloads = 0;
        const QMetaObject::Connection counted = QObject::connect(browser()->trackModel(), &QAbstractItemModel::modelReset,
                                                                 [&] { ++reloads; });
        DialogAnswers answers({[newTitle](QWidget* dialog) {
            // Dialog fields are named "item" followed by their control number, which is how the
            // title field is found.
            auto* title = dialog->findChild<QLineEdit*>(QStringLiteral("item%1").arg(ZvTrackInfoDlg::titleId));
            ASSERT_TRUE(title);
            title->selectAll();
            QTest::keyClicks(title, QString::fromUtf8(newTitle));
            pressButton(dialog, "OK");
        }});
        EXPECT_TRUE(frame->dispatchCommand(ZvLibraryBrowser::kGetInfoCommand));
        ASSERT_EQ(answers.answered(), 1u);
        EXPECT_EQ(value(u"select Title from tracks where Key=" + QString::number(edited).toStdU16String()),
                  newTitle);
        // The list reloads once its keys are read again, and shows the edit.
        ASSERT_TRUE(waitFor([&] {
            // A negative index means the key is not in the list at that moment, as may happen
            // during a reload. It is tested before the title is read. The wait then needs the new
            // title and the current row together.
            const int32_t now = playlist()->indexOfKey(edited);
            return reloads > 0 && now >= 0 && titleAt(now) == newTitle && tracks->currentIndex().row() == now;
        }, 10.0)) << "current row " << tracks->currentIndex().row() << ", edited row " << playlist()->indexOfKey(edited);
        const int32_t now = playlist()->indexOfKey(edited);
        EXPECT_TRUE(tracks->selectionModel()->isRowSelected(now, {}));
        EXPECT_EQ(tracks->selectionModel()->selectedRows().size(), 1);
        // The slot writes to a counter that lives for one round only, so the connection is cut
        // before the counter goes out of scope.
        QObject::disconnect(counted);
    }
}

// Both exports open their dialog where the open-file dialogs open (the music folder, later the
// folder last chosen in one of them), never in the program's working folder.
TEST_F(BrowserMenusTest, BothExportsOpenWhereTheOtherFileDialogsOpen)
{
    MessageBoxes boxes;
    const std::string elsewhere = root + "/elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/old.m3u") << "track0.wav\r\n";
    std::string openedIn;
    std::vector<std::string> chosen;
    // Replaces the open-files dialog and notes the folder it was asked to start in. An empty list
    // of chosen paths plays a cancelled dialog.
    Gui::ZvSetOpenFilesHandler([&](const ZvString*, const ZvString* start, std::span<const Gui::ZvFileFilter>, bool) {
        openedIn = start ? utf8(start) : std::string();
        auto paths = ZvMutableArray::arrayWithCapacity(1);
        for (const std::string& path : chosen)
            paths->addObject(zv(path).get());
        return ZvObjectPtr<ZvArray>(paths);
    });
    panel()->showWaitlist(true);
    const auto exportFolders = [&] {
        // An empty path cancels both exports, so they open their dialogs but write no file.
        savePath.clear();
        std::vector<std::string> folders;
        // A marker that no real folder equals: if an export opened no dialog, the comparison would
        // fail and not pass on the folder left from before.
        exportFolder = "<not opened>";
        choose = 32933;
        rightClickTreeItem("All Tracks");
        folders.push_back(exportFolder);
        exportFolder = "<not opened>";
        choose = 32936;
        rightClick(browser()->waitList()->viewport(), QPoint(20, 20));
        folders.push_back(exportFolder);
        return folders;
    };
    // File > Import m3u file(s)..., cancelled: where it opened, both exports open.
    ASSERT_TRUE(frame->dispatchCommand(32937));
    ASSERT_FALSE(openedIn.empty());
    EXPECT_NE(fs::path(openedIn), fs::current_path());
    // The first entry is the list export, the second the wait list export; both have to agree with
    // the import dialog.
    EXPECT_EQ(exportFolders(), (std::vector<std::string>{openedIn, openedIn}));
    // A list chosen elsewhere takes the next dialogs there, the exports' too.
    chosen = {elsewhere + "/old.m3u"};
    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_EQ(exportFolders(), (std::vector<std::string>{elsewhere, elsewhere}));
    // The handler refers to local variables of this test, so it is taken away before they are
    // destroyed.
    Gui::ZvSetOpenFilesHandler({});
}

TEST_F(BrowserMenusTest, DeletingSelectedTracksAsksByTheKindOfList)
{
    makeStaticList("Crate", 3);
    // A condition on the key that fits the first six tracks, so the counts below are 6 before the
    // delete and 4 after it.
    makeSmartList("Early", "Key<=6");
    ASSERT_TRUE(library()->setProperty(kCreateGroup, 0, 0, zv("Club").get()));
    browser()->reloadPlaylists();
    MessageBoxes boxes;
    QTableView* list = browser()->trackList();

    // Nothing selected: nothing asked, nothing removed.
    selectList("All Tracks", kTracks);
    list->clearSelection();
    browser()->deleteSelectedTracks();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(count(u"select count(*) from tracks"), kTracks);

    // A static list: its own question; No keeps the rows; the tracks stay in the library.
    selectList("Crate", 3);
    selectRows(list, {0, 1}, 0);
    boxes.answer = Gui::ZvMessageBoxResult::No;
    browser()->deleteSelectedTracks();
    EXPECT_EQ(count(u"select count(*) from staticlists"), 3) << "No keeps the rows";
    boxes.answer = Gui::ZvMessageBoxResult::Yes;
    // With rows 0 and 1 selected, the track in the last position is the one that must remain. Its
    // key is noted before the delete so that the list and the file can both be checked against it.
    const int64_t kept = count(u"select TrackKey from staticlists order by RowPosition desc limit 1");
    selectRows(list, {0, 1}, 0);
    browser()->deleteSelectedTracks();
    EXPECT_EQ(count(u"select count(*) from staticlists"), 1) << "Yes takes the selected rows out of the list";
    EXPECT_EQ(count(u"select TrackKey from staticlists"), kept) << "the unselected row stays";
    ASSERT_TRUE(waitFor([&] { return trackRows() == 1 && playlist()->keyAtIndex(0, true) == kept; }))
        << "the list shows " << trackRows() << " rows";
    EXPECT_EQ(count(u"select count(*) from tracks"), kTracks) << "a static list's rows stay in the library";

    // A smart list: the database question with the list's name; Yes removes the tracks.
    selectList("Early", 6);
    selectRows(list, {0, 1}, 0);
    // Read before the delete, since another track takes row 0 afterwards.
    const int64_t first = playlist()->keyAtIndex(0, true);
    browser()->deleteSelectedTracks();
    EXPECT_EQ(count(u"select count(*) from tracks"), kTracks - 2);
    EXPECT_EQ(count(u"select count(*) from tracks where Key=" + QString::number(first).toStdU16String()), 0);
    EXPECT_EQ(trackRows(), 4) << "the list shows what is left";

    // A group asks nothing and removes nothing.
    browser()->selectPlaylist(zv("Club").get());
    ASSERT_TRUE(waitFor([&] { return playlist() && utf8(playlist()->listName().get()) == "Club"; }));
    // The group is judged by the number of boxes before and after, as earlier questions are still
    // in the record.
    const size_t asked = boxes.shown.size();
    if (list->model()->rowCount() > 0)
        selectRows(list, {0}, 0);
    browser()->deleteSelectedTracks();
    EXPECT_EQ(boxes.shown.size(), asked);
    EXPECT_EQ(count(u"select count(*) from tracks"), kTracks - 2);

    // Three boxes in all: the static list asked twice, for No and for Yes, the smart list once,
    // and neither the empty selection nor the group added one.
    EXPECT_EQ(boxTexts(boxes),
              (std::vector<std::string>{"Remove selected tracks from playlist ?", "Remove selected tracks from playlist ?",
                                        "This will remove selected tracks in playlist: Early \n from the database, but "
                                        "it will NOT delete the files from the disk, continue ?"}));
}

TEST_F(BrowserMenusTest, RemovingFromTheWaitListTakesTheSelectedRowsOnly)
{
    panel()->showWaitlist(true);
    QTableView* tracks = browser()->trackList();
    selectRows(tracks, {0, 1, 2, 3}, 0);
    panel()->addCurrentToWaitlist();
    QTableView* wait = browser()->waitList();
    ASSERT_TRUE(waitFor([&] { return browser()->waitModel()->rowCount() == 4; }));
    // Nothing selected: nothing changes.
    wait->clearSelection();
    browser()->removeSelectionFromWaitList();
    EXPECT_EQ(browser()->waitModel()->rowCount(), 4);

    // Reads the tracks from the playlist's entries in wait list order, so the check covers which
    // rows are left and their order, beyond the number of rows.
    const auto trackKeys = [&] {
        std::vector<int32_t> keys;
        for (const auto& entry : playlist()->waitListEntries())
            keys.push_back(entry.trackKey);
        return keys;
    };
    const std::vector<int32_t> before = trackKeys();
    ASSERT_EQ(before.size(), 4u);
    selectRows(wait, {1, 2}, 1);
    browser()->removeSelectionFromWaitList();
    ASSERT_TRUE(waitFor([&] { return browser()->waitModel()->rowCount() == 2; }));
    // From four entries, rows 1 and 2 were selected; the first and the last must remain in their
    // old order.
    EXPECT_EQ(trackKeys(), (std::vector<int32_t>{before[0], before[3]})) << "rows 0 and 3 stay";
    EXPECT_EQ(count(u"select count(*) from tracks"), kTracks) << "the tracks stay in the library";
    EXPECT_TRUE(wait->hasFocus() || QApplication::focusWidget() == wait) << "the wait list has the focus";

    // While the smart wait list shows nothing is removed.
    panel()->showSmartlist(true);
    ASSERT_TRUE(browser()->isSmartWaitListShown());
    // Counts the stored entries and not the visible rows, because the area shows the smart list at
    // this point.
    const auto left = playlist()->waitListEntries().size();
    selectRows(wait, {0}, 0);
    browser()->removeSelectionFromWaitList();
    EXPECT_EQ(playlist()->waitListEntries().size(), left);
}

TEST_F(BrowserMenusTest, LongDeletesShowTheProgressDialogAfterItsDelay)
{
    struct Case
    {
        int32_t total;
        // Whether a progress dialog is waiting to appear. 20 tracks do not call for one, 21 do,
        // which pins the limit from both sides.
        bool pending;
    } cases[] = {{20, false}, {21, true}};
    for (const Case& c : cases) {
        EXPECT_TRUE(browser()->deletingTracksProgress(0, c.total));
        EXPECT_EQ(browser()->isProgressPending(), c.pending) << c.total;
        // A report of 0 out of 0 ends the progress, so the next case starts without a pending
        // dialog.
        EXPECT_TRUE(browser()->deletingTracksProgress(0, 0));
        EXPECT_FALSE(browser()->isProgressPending());
    }
    ASSERT_TRUE(browser()->deletingTracksProgress(0, 40));
    // A pending dialog becomes a window only after its delay, so the test has to wait for it here.
    ASSERT_TRUE(waitFor([&] { return browser()->progressDialog()->isWindow(); }));
    EXPECT_FALSE(frame->widget()->isEnabled()) << "the frame waits while the dialog shows";
    EXPECT_EQ(utf8(browser()->progressDialog()->windowText().get()), "Deleting tracks from database");
    EXPECT_TRUE(browser()->deletingTracksProgress(10, 40));
    EXPECT_EQ(utf8(browser()->progressDialog()->text().get()), "Deleted 10 of 40");
    // "Stop" ends the delete at its next report; the dialog goes and the frame comes back.
    auto* stop = qobject_cast<QAbstractButton*>(browser()->progressDialog()->itemWidget(ZvDialogProgress::stopId));
    ASSERT_TRUE(stop);
    stop->click();
    // The return value tells the delete whether to go on. The click on Stop is answered at the
    // next report, so this call gives false where the one for track 10 gave true.
    EXPECT_FALSE(browser()->deletingTracksProgress(11, 40));
    EXPECT_FALSE(browser()->progressDialog()->isWindow());
    EXPECT_TRUE(frame->widget()->isEnabled());

}

TEST_F(BrowserMenusTest, DeletingAPlaceholderCueOfAFreshTrackShortensTheDecksCueList)
{
    // A track that comes with two cues at its first frame, as another program leaves them.
    const int32_t key = playlist()->keyAtIndex(3, true);
    const std::u16string track = QString::number(key).toStdU16String();
    // Both cues start at 0 with no length, so they can be told apart only by name. They are
    // written before the track is loaded, so that the deck reads them with it.
    for (const char16_t* name : {u"TempCue", u"Cue 1"})
        ASSERT_TRUE(run(u"insert into cues (TrackKey,Name,Start,Length,Type) values (" + track + u",'" + name + u"',0,0,0)"));
    QTableView* tracks = browser()->trackList();
    selectRows(tracks, {3}, 3);
    tracks->setFocus();
    choose = 32885;
    rightClickRow(tracks, 3);
    QListWidget* cues = window->cueLists()->list(0);
    const auto shown = [&] {
        std::vector<std::string> names;
        for (int row = 0; row < cues->count(); ++row)
            names.push_back(cues->item(row)->text().toStdString());
        return names;
    };
    // Asks the deck itself for its number of cue names. -1 stands for no list at all, which a
    // count of 0 would hide.
    const auto deckNames = [&] {
        ZvObjectPtr<ZvObject> names;
        engine->controller(0)->getProperty(names, PlayerProperty_CueNames, 0, 0);
        return names ? int64_t(static_cast<ZvArray*>(names.get())->count()) : -1;
    };
    // The list fills some time after the load command, and both names must be there, in this
    // order, before row 0 is deleted.
    ASSERT_TRUE(waitFor([&] { return shown() == std::vector<std::string>{"TempCue", "Cue 1"}; }));
    ASSERT_EQ(deckNames(), 2);

    MessageBoxes boxes;
    boxes.answer = Gui::ZvMessageBoxResult::Yes;
    cues->setCurrentRow(0);
    window->cueLists()->runCommand(0, ZvWindowPlayer::DeleteCue);
    EXPECT_EQ(boxTexts(boxes), std::vector<std::string>{"Delete cue: TempCue ?"});
    ASSERT_TRUE(waitFor([&] { return shown() == std::vector<std::string>{"Cue 1"}; }))
        << "the list shows " << shown().size() << " cues";
    EXPECT_EQ(deckNames(), 1);
    // group_concat joins the names left with commas, so plain "Cue 1" proves that just one cue
    // remains in the file. With the two checks above, the window, the deck and the library all
    // agree.
    EXPECT_EQ(value(u"select group_concat(Name) from cues where TrackKey=" + track), "Cue 1");
}
