// The main window's keyboard in the running program: keys typed in the browser's own controls
// drive the engine's decks (F2 starts deck 1, Ctrl+X raises its pitch), keypad digits type into
// the search box, Escape and Tab move through the controls, and keys typed in another window
// (a dialog over the frame) never reach the shortcuts.
#include "app/browser/ZvBrowserLists.h"
#include "app/browser/ZvWindowKeyboard.h"
#include "app/library/ZvLibraryDialogs.h"
#include "tests/app/browser/BrowserFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>

using namespace Zelvora;
using namespace ProgramTest;

namespace {

constexpr uint32_t kRun = 64000, kStudder = 64022, kPitch = 64060;

// Stand-ins for the library panel's controls inside the main window.
class Lists : public ZvBrowserLists
{
public:
    explicit Lists(QWidget* window)
        : search(new QLineEdit(window)), tracks(new QListWidget(window)), waits(new QListWidget(window)),
          tree(new QTreeWidget(window))
    {
        search->setGeometry(10, 440, 200, 20);
        tracks->setGeometry(220, 440, 400, 100);
        waits->setGeometry(220, 560, 400, 80);
        tree->setGeometry(10, 470, 200, 150);
        for (int i = 0; i < 10; ++i)
            tracks->addItem(QStringLiteral("Track %1").arg(i));
        tracks->setCurrentRow(0);
        for (QWidget* control : {static_cast<QWidget*>(search), static_cast<QWidget*>(tracks),
                                 static_cast<QWidget*>(waits), static_cast<QWidget*>(tree)})
            control->show();
    }
    QLineEdit* searchBox() override { return search; }
    QWidget* trackList() override { return tracks; }
    QWidget* waitList() override { return waits; }
    QWidget* playlistTree() override { return tree; }
    bool hasLibraryPanel() override { return true; }
    bool isWaitListShown() override { return waitShown; }
    bool isSmartWaitListShown() override { return false; }
    bool isWaitListFocused() override { return false; }
    void addSelectionToWaitList() override { calls.push_back("add"); }
    void removeSelectionFromWaitList() override { calls.push_back("remove"); }
    void deleteSelectedTracks() override { calls.push_back("delete"); }
    ZvObjectPtr<ZvString> searchText() override { return zv(text); }
    void setSearchText(const ZvString* value) override
    {
        text = utf8(value);
        calls.push_back("search '" + text + "'");
    }
    void repaintLists() override {}
    void saveListColumns() override {}
    ZvObjectPtr<ZvString> uniquePlaylistName(const ZvString* suggestion, bool) override
    {
        return ZvString::stringWithString(suggestion);
    }

    QLineEdit* search;
    QListWidget* tracks;
    QListWidget* waits;
    QTreeWidget* tree;
    bool waitShown = false;
    std::string text;
    std::vector<std::string> calls;
};

class WindowKeyboardTest : public BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        if (HasFatalFailure())
            return;
        show();
        lists = std::make_unique<Lists>(window);
        window->setBrowserLists(lists.get());
        lists->tracks->setFocus();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == lists->tracks; }));
    }
    void TearDown() override
    {
        if (window)
            window->setBrowserLists(nullptr);
        lists.reset();
        BrowserFixture::TearDown();
    }

    float scheduled(int32_t index, uint32_t id)
    {
        float value = -1;
        uint32_t offset = 0;
        deck(index)->getScheduledParameter(id, 0, 0, &value, &offset);
        return value;
    }

    std::unique_ptr<Lists> lists;
};

TEST_F(WindowKeyboardTest, FunctionKeysAndCtrlLettersDriveTheDecks)
{
    // Out of stutter mode, F2 puts deck 1 in it and starts it. Without a track the deck lets
    // the start go (a track on a deck here would race the wave panels' teardown), so the test
    // reads the mode the key set.
    deck(0)->setParameter(kStudder, 0, 0, 0.0f);
    ASSERT_FLOAT_EQ(scheduled(0, kStudder), 0);
    const float otherDeck = scheduled(1, kStudder);
    QTest::keyClick(lists->tracks, Qt::Key_F2);
    EXPECT_FLOAT_EQ(scheduled(0, kStudder), 1) << "F2 reached deck 1";
    EXPECT_FLOAT_EQ(scheduled(1, kStudder), otherDeck) << "deck 2 untouched";
    EXPECT_FLOAT_EQ(scheduled(1, kRun), 0);
    EXPECT_EQ(lists->tracks->currentRow(), 0);

    const float pitch = scheduled(0, kPitch);
    QTest::keyClick(lists->tracks, Qt::Key_X, Qt::ControlModifier);
    EXPECT_NEAR(scheduled(0, kPitch), pitch + 0.005f, 1e-5) << "Ctrl+X raises deck 1's pitch";
    ASSERT_TRUE(waitFor([&] {
        float applied = 0;
        deck(0)->getParameter(kPitch, 0, 0, &applied);
        return std::fabs(applied - (pitch + 0.005f)) < 1e-5;
    })) << "the deck takes it";
}

TEST_F(WindowKeyboardTest, KeypadDigitsTypeIntoTheSearchBoxOnly)
{
    lists->search->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == lists->search; }));
    QTest::keyClick(lists->search, Qt::Key_5, Qt::KeypadModifier);
    EXPECT_EQ(lists->search->text(), "5");
    EXPECT_EQ(lists->text, "5") << "the release hands the box's text to the panel";

    // Up in the search box moves the track list instead.
    QTest::keyClick(lists->search, Qt::Key_Down);
    ASSERT_TRUE(waitFor([&] { return lists->tracks->currentRow() == 1; }));
}

TEST_F(WindowKeyboardTest, EscapeEmptiesTheSearchAndTabMovesOn)
{
    lists->search->setText("aurora");
    lists->text = "aurora";
    QTest::keyClick(lists->tracks, Qt::Key_Escape);
    EXPECT_TRUE(lists->search->text().isEmpty());
    EXPECT_EQ(lists->text, "");
    EXPECT_EQ(QApplication::focusWidget(), lists->search);

    QTest::keyClick(lists->search, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), lists->tracks);
    QTest::keyClick(lists->tracks, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), lists->tree) << "no wait list shown";
    lists->waitShown = true;
    QTest::keyClick(lists->tree, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), lists->waits);

    QTest::keyClick(lists->tracks, Qt::Key_Insert);
    QTest::keyClick(lists->waits, Qt::Key_Delete);
    EXPECT_EQ(std::count(lists->calls.begin(), lists->calls.end(), "add"), 1);
    EXPECT_EQ(std::count(lists->calls.begin(), lists->calls.end(), "remove"), 1);
}

TEST_F(WindowKeyboardTest, KeysInADialogNeverReachTheShortcuts)
{
    const float pitch = scheduled(0, kPitch);
    // Out of stutter mode, so a play key that got through would show.
    deck(0)->setParameter(kStudder, 0, 0, 0.0f);
    deck(1)->setParameter(kStudder, 0, 0, 0.0f);
    ZvSetNameDlg dialog;
    dialog.setName(zv("Verse").get());
    QString typed;
    QTimer::singleShot(0, [&] {
        auto* edit = qobject_cast<QLineEdit*>(dialog.itemWidget(ZvSetNameDlg::editId));
        ASSERT_TRUE(edit);
        QTest::keyClick(edit, Qt::Key_F2);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);   // cut, as in any edit
        QTest::keyClicks(edit, "Chorus");
        // A key that somehow reaches a control of the main window meanwhile is not taken either.
        QTest::keyClick(lists->tracks, Qt::Key_F6);
        typed = edit->text();
        dialog.endDialog(Gui::ZvDialogIdCancel);
    });
    dialog.doModal(frame->widget());
    EXPECT_EQ(typed, "Chorus");
    EXPECT_FLOAT_EQ(scheduled(0, kStudder), 0) << "F2 in the dialog starts nothing";
    EXPECT_FLOAT_EQ(scheduled(1, kStudder), 0) << "nor F6 sent to the track list meanwhile";
    EXPECT_FLOAT_EQ(scheduled(0, kPitch), pitch) << "Ctrl+X in the dialog cuts text only";
}

} // namespace
