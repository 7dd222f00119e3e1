// The keyboard stays with the lists in the running program: a click on a deck's or the mixer's
// controls, the library panel's buttons or a list's scroll bar moves no keyboard focus, so the
// deck keys typed next still reach the decks, and typing in the search box goes on in the box.
// The window's file and folder dialogs give the keyboard back when they close.
#include "app/browser/ZvLibraryBrowser.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewMixer.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewRecordcase.h"
#include "app/program/ZvApplicationOMBREL.h"
#include "foundation/ZvArray.h"
#include "gui/CzelvoViewWndClass.h"
#include "gui/ZvButton.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvSliderIndicator.h"
#include "gui/ZvTextField.h"
#include "tests/app/browser/BrowserFixture.h"
#include "tests/support/TestWatchdog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace Zelvora;
using namespace ProgramTest;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kStudder = 64022, kQuantizeDisabled = 64049;
constexpr int32_t kImportM3uCommand = 32937;

// Stands in for a file dialog: a modal window of its own takes the keyboard, as the system's
// dialog does, and closes once it has it.
void runStandInDialog()
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("standInDialog"));
    QTimer close;
    int polls = 0;
    QObject::connect(&close, &QTimer::timeout, &dialog, [&] {
        // Closed anyway after a while: a platform that activates nothing must not hang it.
        if (QApplication::activeWindow() == &dialog || ++polls > 100)
            dialog.accept();
    });
    close.start(10);
    dialog.exec();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class MainWindowFocusTest : public BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        if (!HasFatalFailure())
            browser = showPastStartUp();
        ASSERT_TRUE(browser);
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // A click as the mouse makes it on a control drawn in the main window: Qt's own focus
    // rules run on the press. The release is queued first, for controls that track the mouse.
    void clickView(Gui::ZvView* view)
    {
        const Gui::ZvRect area = view->bounds();
        const Gui::ZvPoint centre =
            view->convertPointToView({area.x + area.width / 2, area.y + area.height / 2}, nullptr);
        const QPoint at(int(centre.x), int(centre.y));
        QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(at),
                                                            QPointF(window->mapToGlobal(at)), Qt::LeftButton,
                                                            Qt::NoButton, Qt::NoModifier));
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        settle();
    }

    void clickBar(const Gui::CzelvoViewWndClass& bar)
    {
        ASSERT_FALSE(bar.window()->isHidden());
        const QSize size = bar.window()->size();
        // The far arrow: right or down.
        const QPoint at = bar.isHorizontal() ? QPoint(size.width() - 5, 6) : QPoint(6, size.height() - 5);
        QTest::mouseClick(bar.window(), Qt::LeftButton, {}, at);
        settle();
    }

    // Keys as the keyboard types them: to whatever control holds the keyboard.
    static void type(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
    }

    float scheduled(int32_t index, uint32_t id)
    {
        float value = -1;
        uint32_t offset = 0;
        deck(index)->getScheduledParameter(id, 0, 0, &value, &offset);
        return value;
    }

    ZvViewPlayer* deckPanel(int32_t index) const
    {
        return static_cast<ZvViewPlayer*>(ZvViewPlayers::panelAt(window->playersView()->decksColumn(), index));
    }

    // Shows the track list's horizontal bar: a first column wider than the list.
    void widenTrackList()
    {
        browser->trackList()->horizontalHeader()->resizeSection(0, 3000);
        browser->setTrackListFrame(browser->trackListFrame());
        settle();
        ASSERT_FALSE(browser->listScroller(false, true).window()->isHidden());
    }

    ZvLibraryBrowser* browser = nullptr;
};

// After a click on each kind of control, F2 still puts deck 1 in stutter play and Ctrl+S still
// switches its quantize: the keys went to the track list, which had the keyboard before.
TEST_F(MainWindowFocusTest, DeckKeysReachTheDecksAfterAClickOnAnyControl)
{
    widenTrackList();
    ZvViewPlayer* deck1 = deckPanel(0);
    ZvViewMixer* mixer = window->recordcaseView()->mixerPanel();
    ZvViewLibrary* library = window->recordcaseView()->libraryPanel();
    ASSERT_TRUE(deck1 && mixer && library);
    struct Click
    {
        const char* what;
        std::function<void()> click;
    };
    const Click clicks[] = {
        {"deck 1 Play", [&] { clickView(deck1->playButton()); }},
        {"deck 1 title", [&] { clickView(deck1->titleField()); }},
        {"deck 1 pitch fader", [&] { clickView(deck1->pitchFader()); }},
        {"deck 1 RL/Out", [&] { clickView(deck1->reloopButton()); }},
        {"deck 2 Lock", [&] { clickView(deckPanel(1)->lockButton()); }},
        {"crossfader", [&] { clickView(mixer->crossfader()); }},
        {"mixer Cue 1", [&] { clickView(mixer->cueButton(0)); }},
        {"track list's bar", [&] { clickBar(browser->listScroller(false, true)); }},
        {"library Smart View", [&] { clickView(library->smartViewButton()); }},
    };
    QTableView* tracks = browser->trackList();
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.what);
        // A click on the list gives it the keyboard.
        QTest::mouseClick(tracks->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        settle();
        ASSERT_EQ(QApplication::focusWidget(), tracks);
        click.click();
        EXPECT_EQ(QApplication::focusWidget(), tracks) << "the click took the keyboard";

        deck(0)->setParameter(kStudder, 0, 0, 0.0f);
        type(Qt::Key_F2);
        EXPECT_FLOAT_EQ(scheduled(0, kStudder), 1) << "F2 did not reach deck 1";
        const float quantize = scheduled(0, kQuantizeDisabled);
        type(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FLOAT_EQ(scheduled(0, kQuantizeDisabled), 1 - quantize) << "Ctrl+S did not reach deck 1";
    }
}

// Typing in the search box goes on in the box after a click on a list's bar or a deck's button.
TEST_F(MainWindowFocusTest, TheSearchBoxKeepsItsTypingThroughClicksOnBarsAndButtons)
{
    widenTrackList();
    QLineEdit* search = browser->searchField();
    QTest::mouseClick(search, Qt::LeftButton, {}, QPoint(5, search->height() / 2));
    settle();
    ASSERT_EQ(QApplication::focusWidget(), search);
    for (Qt::Key key : {Qt::Key_C, Qt::Key_R, Qt::Key_A})
        type(key);
    ASSERT_EQ(search->text(), QStringLiteral("cra"));
    clickBar(browser->listScroller(false, true));
    EXPECT_EQ(QApplication::focusWidget(), search) << "the track list's bar took the keyboard";
    type(Qt::Key_T);
    clickView(deckPanel(0)->playButton());
    EXPECT_EQ(QApplication::focusWidget(), search) << "the Play button took the keyboard";
    type(Qt::Key_E);
    EXPECT_EQ(search->text(), QStringLiteral("crate"));
}

// Each of the window's file and folder dialogs, accepted and cancelled, gives the keyboard back
// to the track list, which had it: F2 still reaches deck 1, and Escape and typing still go to
// the search box.
TEST_F(MainWindowFocusTest, TheKeysComeBackAfterEveryFileAndFolderDialog)
{
    // The File menu's commands are the application's.
    ZvApplicationOMBREL application;
    const std::string crate = root + "/crate";
    writeFile(crate + "/One.mp3", "audio");
    writeFile(crate + "/Two.mp3", "audio");
    writeFile(crate + "/Crate.m3u", "One.mp3\r\nTwo.mp3\r\n");
    bool accept = false;
    std::vector<std::string> chosen;
    int32_t shown = 0;
    Gui::ZvSetOpenFilesHandler([&](const ZvString*, const ZvString*, std::span<const Gui::ZvFileFilter>, bool) {
        ++shown;
        runStandInDialog();
        auto paths = ZvMutableArray::arrayWithCapacity(2);
        for (const std::string& path : chosen)
            if (accept)
                paths->addObject(zv(path).get());
        return ZvObjectPtr<ZvArray>(paths);
    });
    Gui::ZvSetFolderHandler([&](const ZvString*, const ZvString*) -> ZvObjectPtr<ZvString> {
        ++shown;
        runStandInDialog();
        return accept ? zv(crate) : nullptr;
    });
    ZvLibraryBrowser::setSaveFileDialog([&](const QString&, const QString& name) {
        ++shown;
        runStandInDialog();
        return accept ? QString::fromStdString(crate + "/") + name : QString();
    });
    struct Seams
    {
        ~Seams()
        {
            Gui::ZvSetFolderHandler({});
            ZvLibraryBrowser::setSaveFileDialog({});
        }
    } seams;
    ZvObjectPtr<ZvObject> musicFolder = preferences()->objectForKey(zv("MusicFolder").get());

    // Change database...: "Choose Folder..." in the library dialog, whose folder browser is
    // answered above; a cancelled browser leaves the dialog, which is then cancelled too.
    const auto changeDatabase = [&] {
        bool browsed = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->objectName() != QStringLiteral("dialog%1").arg(ZvDialogChooseLibrary::resourceId))
                return;
            const int32_t item = browsed ? ZvDialogChooseLibrary::quitId : ZvDialogChooseLibrary::chooseFolderId;
            browsed = true;
            if (auto* button = dialog->findChild<QAbstractButton*>(QStringLiteral("item%1").arg(item)))
                QTimer::singleShot(0, button, [button] { button->click(); });
        });
        user.start(20);
        TestWatchdog watchdog("the library dialog", 60.0);
        frame->dispatchCommand(ZvApplicationOMBREL::kCommandChangeDatabase);
        preferences()->setObjectForKey(musicFolder.get(), zv("MusicFolder").get());
    };
    struct Dialog
    {
        const char* what;
        std::function<void()> open;
    };
    const Dialog dialogs[] = {
        {"Add file to library...", [&] {
             chosen = {crate + "/One.mp3"};
             frame->dispatchCommand(ZvApplicationOMBREL::kCommandAddFile);
         }},
        {"Add folder to library...", [&] { frame->dispatchCommand(ZvApplicationOMBREL::kCommandAddFolder); }},
        {"Import m3u file(s)...", [&] {
             chosen = {crate + "/Crate.m3u"};
             frame->dispatchCommand(kImportM3uCommand);
         }},
        {"Export to m3u file...", [&] { browser->runPlaylistCommand(32933); }},
        {"Export waitlist to m3u file...", [&] { browser->runListCommand(true, 32936); }},
        {"Change database...", changeDatabase},
    };
    QTableView* tracks = browser->trackList();
    QLineEdit* search = browser->searchField();
    for (const Dialog& dialog : dialogs) {
        for (const bool accepted : {true, false}) {
            SCOPED_TRACE(testing::Message() << dialog.what << (accepted ? " accepted" : " cancelled"));
            accept = accepted;
            QTest::mouseClick(tracks->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
            settle();
            ASSERT_EQ(QApplication::focusWidget(), tracks);
            const int32_t before = shown;
            dialog.open();
            ASSERT_EQ(shown, before + 1) << "the dialog did not open";
            // The window system activates the main window again, as it does once a dialog it
            // owns has closed (Qt's offscreen platform activates nothing by itself).
            ASSERT_EQ(QApplication::activeModalWidget(), nullptr) << "a dialog is still open";
            frame->widget()->activateWindow();
            ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == frame->widget(); }, 10.0));
            settle();
            EXPECT_EQ(QApplication::focusWidget(), tracks) << "the keyboard did not come back";

            deck(0)->setParameter(kStudder, 0, 0, 0.0f);
            type(Qt::Key_F2);
            EXPECT_FLOAT_EQ(scheduled(0, kStudder), 1) << "F2 did not reach deck 1";
            type(Qt::Key_Escape);
            type(Qt::Key_Z);
            type(Qt::Key_Q);
            EXPECT_EQ(search->text(), QStringLiteral("zq")) << "typing did not reach the search box";
            // Escape again empties the box.
            type(Qt::Key_Escape);
            settle();
            EXPECT_TRUE(search->text().isEmpty());
        }
    }
}

} // namespace
