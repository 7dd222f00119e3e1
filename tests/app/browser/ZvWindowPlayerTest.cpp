// The deck cue lists: names from the deck, the cue menu's items and what each sends (with the
// confirmations and the name dialog), user selection, dragging a cue to a new row (with the
// 5-pixel threshold), keys going to the keyboard first, and the lists laid over the deck panels
// of the running program.
#include "app/browser/ZvWindowPlayer.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlayers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "gui/ZvFont.h"
#include "gui/ZvTheme.h"
#include "gui/ZvWindow.h"
#include "tests/app/ControllerFixture.h"
#include "tests/app/browser/BrowserFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

using namespace Zelvora;
using namespace ProgramTest;

namespace {

// A deck that records what the cue list sends it and answers its cue names and track.
class CueDeck : public TestController
{
public:
    // Reads the map with operator[], so an id no test has set answers 0 and gains an entry. The
    // other two numbers are ignored here and in the calls below, so one value per id is all a test
    // has to prepare.
    bool getParameter(uint32_t id, uint32_t, uint32_t, float* value) override
    {
        *value = parameter[id];
        return true;
    }
    // Stores the value as well as recording it, so a later getParameter answers what was last set.
    // The recorded offset is 0, which is how a test tells this route from setParameterAtOffset.
    bool setParameter(uint32_t id, uint32_t, uint32_t, float value) override
    {
        sent.push_back({id, value, 0});
        parameter[id] = value;
        return true;
    }
    // Only records the call. The stored parameter keeps its old value, so reading it back
    // afterwards does not show what was sent here.
    void setParameterAtOffset(uint32_t id, uint32_t, uint32_t, float value, uint32_t offset) override
    {
        sent.push_back({id, value, offset});
    }
    // Gives a non-zero offset for 64046 alone. AddNewCueSendsTheHalfBeatPositionAtItsOffset needs
    // that 128 to see that the offset read with the position is passed on with it.
    bool getScheduledParameter(uint32_t id, uint32_t, uint32_t, float* value, uint32_t* offset) override
    {
        *value = parameter[id];
        *offset = id == 64046 ? 128 : 0;
        return true;
    }
    // Fills the caller's pointer and returns that same reference. It is cleared first, so an
    // unknown id, or names and track left unset, comes back as null and not as whatever the caller
    // held before.
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t, uint32_t) override
    {
        value = nullptr;
        if (id == 66008 && names)
            value = names;
        else if (id == 66000 && track)
            value = track;
        else if (id == 66005)
            value = zv(activeName);
        return value;
    }
    // Holds the value in a ZvObjectPtr so a test can look at it once the command has returned.
    // Nothing else changes: writing 66005 leaves activeName as it was, and writing 66006 does not
    // reorder names.
    bool setProperty(uint32_t id, uint32_t, uint32_t, ZvObject* value) override
    {
        properties.push_back({id, ZvObjectPtr<ZvObject>(value)});
        return true;
    }
    bool performAction(int32_t action, ZvObject*) override
    {
        actions.push_back(action);
        return true;
    }

    // Replaces the whole array and leaves the list alone; the tests follow it with
    // reloadCueNames(0) to bring the new names into the rows.
    void setNames(std::initializer_list<const char*> list)
    {
        auto made = ZvMutableArray::arrayWithCapacity(uint32_t(list.size()));
        for (const char* name : list)
            made->addObject(zv(name).get());
        names = made;
    }

    // One parameter write. The defaulted comparison covers all three fields, so an expectation
    // such as {64042, 1, 0} checks id, value and offset together.
    struct Sent
    {
        uint32_t id;
        float value;
        uint32_t offset;
        bool operator==(const Sent&) const = default;
    };
    std::map<uint32_t, float> parameter;
    std::vector<Sent> sent;
    std::vector<std::pair<uint32_t, ZvObjectPtr<ZvObject>>> properties;
    std::vector<int32_t> actions;
    // Null until a test sets it, which stands for a deck that has no cue names to give. An unset
    // track below likewise means that no track is loaded.
    ZvObjectPtr<ZvArray> names;
    ZvObjectPtr<ZvObject> track;
    // Answered for 66005 whether or not names are set. The rename test gives row 1 the same name,
    // so the row and the deck agree on what is being renamed.
    std::string activeName = "Verse";
};

// Sets up one deck, number 0, with a list on a parent widget that stays unshown unless a test
// shows it. Tests that send mouse clicks or need the keyboard focus call parent.show() themselves.
class CueListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        parent.resize(1000, 423);
        deck = ZvObjectPtr<CueDeck>::adopt(new CueDeck);
        // The list has to exist before a deck is bound to it. Binding alone already leaves the
        // blank entry in place, which the first test checks before any reload.
        lists.createCueList(0, {95, 60, 400, 82});
        lists.bindDeck(0, deck.get(), nullptr);
        // Catches the message boxes the lists raise and answers them from its answer field. It is
        // made anew for each test, so shown starts empty.
        boxes = std::make_unique<MessageBoxes>();
    }

    QListWidget* list() { return lists.list(0); }
    // visualItemRect works in viewport coordinates, so these points are used with
    // list()->viewport() and not with the list itself. The row must exist, since item() answers
    // null outside the count.
    QPoint rowCentre(int32_t row) { return list()->visualItemRect(list()->item(row)).center(); }

    // Must stay declared before lists, which is constructed with its address; members are built in
    // the order of declaration.
    QWidget parent;
    ZvWindowPlayer lists{&parent};
    ZvObjectPtr<CueDeck> deck;
    std::unique_ptr<MessageBoxes> boxes;
};

TEST_F(CueListTest, ShowsTheDecksCueNamesOrOneBlankEntry)
{
    ASSERT_TRUE(list());
    ASSERT_EQ(list()->count(), 1);
    // The placeholder is a single space, not an empty string, and it counts as a row that can be
    // selected.
    EXPECT_EQ(list()->item(0)->text(), " ");
    deck->setNames({"Intro", "Drop", "Outro"});
    lists.reloadCueNames(0);
    ASSERT_EQ(list()->count(), 3);
    EXPECT_EQ(list()->item(1)->text(), "Drop");
    deck->names.reset();
    lists.reloadCueNames(0);
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->item(0)->text(), " ");
    EXPECT_TRUE(deck->sent.empty()) << "reloading selects nothing on the deck";
}

TEST_F(CueListTest, ThemedBarScrollsTheListOnlyWhileTheCuesOutrunIt)
{
    // A full-height deck panel shows its list.
    lists.layoutCueList(0, {0, 0, 500, 122}, 60);
    // The bar is the toolkit's own control beside the rows. The list's verticalScrollBar() still
    // holds the real top row, and the checks below compare the two.
    Gui::CzelvoViewWndClass* bar = lists.scrollBar(0);
    ASSERT_TRUE(bar && bar->window());
    deck->setNames({"A", "B"});
    lists.reloadCueNames(0);
    EXPECT_TRUE(bar->window()->isHidden()) << "two cues fit";
    EXPECT_EQ(list()->width(), lists.frame(0)->width());

    auto many = ZvMutableArray::arrayWithCapacity(30);
    for (int i = 0; i < 30; ++i)
        many->addObject(zv("Cue " + std::to_string(i)).get());
    deck->names = many;
    lists.reloadCueNames(0);
    ASSERT_FALSE(bar->window()->isHidden());
    // The bar counts in cues, not pixels: its range is the number of rows and its position the row
    // at the top.
    EXPECT_EQ(bar->range(), 30);
    const int32_t page = int32_t(bar->page());
    // These bounds keep the steps below apart. With a page of 1, a page step of page - 1 would not
    // move at all.
    ASSERT_GT(page, 1);
    ASSERT_LT(page, 30);
    EXPECT_LT(list()->width(), lists.frame(0)->width()) << "the bar takes its room beside the rows";
    const QRect placed = bar->window()->geometry();
    // QRect::right() is the last column inside the rectangle, hence the + 1. The bar's outer edge
    // meets the edge of the list's whole area, so the rows give up the width.
    EXPECT_EQ(placed.right() + 1, int(lists.listRect(0).x + lists.listRect(0).width));

    // Each step as the bar posts it to the window, and the top row it leaves.
    struct Step
    {
        int32_t code;
        int32_t top;
    };
    // With a page of 6 the top row goes 0, 1, 6, 5, 0, 0. A page step moves by 5, so one row stays
    // in view across it. The page up lands exactly on row 0, and the last line up is the step that
    // meets the limit.
    const Step steps[] = {
        {Gui::ZvScrollLineDown, 1},
        {Gui::ZvScrollPageDown, page},            // top + page - 1
        {Gui::ZvScrollLineUp, page - 1},
        {Gui::ZvScrollPageUp, 0},                 // never above the first row
        {Gui::ZvScrollLineUp, 0},
    };
    for (const Step& step : steps) {
        // The event goes to the parent window, with the bar named as its source. sendEvent
        // delivers it at once, so the result can be checked without running the event loop.
        Gui::ZvScrollNotifyEvent event(false, step.code, bar->window());
        QApplication::sendEvent(&parent, &event);
        EXPECT_EQ(list()->verticalScrollBar()->value(), step.top) << "code " << step.code;
        EXPECT_EQ(int32_t(bar->position()), step.top) << "the bar follows, code " << step.code;
    }

    // A collapsed deck panel hides the list and its bar.
    lists.layoutCueList(0, {0, 0, 500, 18}, 60);
    EXPECT_TRUE(bar->window()->isHidden());
}

TEST_F(CueListTest, ClicksOnTheThemedBarScrollTheCuesAndTheListKeepsTheKeyboard)
{
    // The window is a toolkit window, as the program's main window.
    ASSERT_TRUE(Gui::ZvWindow::windowWithHandle(&parent, Gui::ZvBackingStoreBuffered));
    lists.layoutCueList(0, {0, 0, 500, 122}, 60);
    auto many = ZvMutableArray::arrayWithCapacity(30);
    for (int i = 0; i < 30; ++i)
        many->addObject(zv("Cue " + std::to_string(i)).get());
    deck->names = many;
    lists.reloadCueNames(0);
    parent.show();
    // Qt reports a focus widget only while the window is active, so every focus check below
    // depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    Gui::CzelvoViewWndClass* bar = lists.scrollBar(0);
    ASSERT_FALSE(bar->window()->isHidden());
    list()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), list());
    QScrollBar* rows = list()->verticalScrollBar();
    const int32_t page = int32_t(bar->page());
    const int height = bar->window()->height();
    // Runs several rounds because handling one posted event can post another, such as a scroll
    // notice followed by the bar's update.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    // Checks after every click that bar and list agree on the top row and that the list still has
    // the focus, so each click below only states the row it expects.
    const auto click = [&](QPoint at) {
        QTest::mouseClick(bar->window(), Qt::LeftButton, {}, at);
        settle();
        EXPECT_EQ(int32_t(bar->position()), rows->value()) << "the thumb follows";
        EXPECT_EQ(QApplication::focusWidget(), list()) << "the bar took the keyboard";
    };

    // Both arrows sit at the lower end of the bar: 5 pixels above the bottom edge hits the down
    // arrow, 19 pixels hits the up arrow.
    click({6, height - 5});   // down arrow
    EXPECT_EQ(rows->value(), 1);
    // Read after the first click because the thumb has moved with it. Three pixels below its lower
    // edge is bare track, and a click there moves a page: 1 + (page - 1) = page.
    const Gui::ZvRect thumb = bar->thumbRect();
    click({6, int(thumb.y + thumb.height) + 3});   // the track below the thumb
    EXPECT_EQ(rows->value(), page);
    click({6, height - 19});   // up arrow
    EXPECT_EQ(rows->value(), page - 1);

    // The thumb dragged down: the list follows its fraction.
    const Gui::ZvRect grip = bar->thumbRect();
    const QPoint from(6, int(grip.y + grip.height / 2));
    QTest::mousePress(bar->window(), Qt::LeftButton, {}, from);
    // Built by hand to carry the held button: a move has no button of its own, so NoButton comes
    // first and the left button appears in the set of pressed ones.
    QMouseEvent drag(QEvent::MouseMove, QPointF(from + QPoint(0, 20)),
                     QPointF(bar->window()->mapToGlobal(from + QPoint(0, 20))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar->window(), &drag);
    settle();
    // 30 - page is the last possible top row, and the product is cut to a whole row. With a page
    // of 6 and the thumb at 0.4 of its way, 24 * 0.4 = 9.6 gives row 9.
    EXPECT_EQ(rows->value(), int(float(30 - page) * bar->thumbFraction()));
    // The list stood at page - 1 before the drag, so this shows that the drag moved it downwards.
    EXPECT_GT(rows->value(), page - 1);
    QTest::mouseRelease(bar->window(), Qt::LeftButton, {}, from + QPoint(0, 20));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), list());

    // With the keyboard in a text box (the search box), a click on the bar leaves it there.
    auto* box = new QLineEdit(&parent);
    box->setGeometry(600, 10, 150, 20);
    box->show();
    box->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), box);
    const int scrolled = rows->value();
    QTest::mouseClick(bar->window(), Qt::LeftButton, {}, QPoint(6, height - 19));   // up arrow
    settle();
    EXPECT_EQ(rows->value(), scrolled - 1);
    EXPECT_EQ(QApplication::focusWidget(), box) << "the bar moved the keyboard";
    list()->setFocus();

    // The wheel turns the list itself; the thumb follows.
    const int before = rows->value();
    // The empty point is the pixel delta and 120 is the angle delta of one wheel notch. A positive
    // angle scrolls towards the top, so the value must fall; the list is still well below row 0
    // here.
    QWheelEvent wheel(QPointF(20, 20), list()->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list()->viewport(), &wheel);
    settle();
    EXPECT_LT(rows->value(), before);
    EXPECT_EQ(int32_t(bar->position()), rows->value());
}

TEST_F(CueListTest, MenuItemsFollowTheTrackAndTheCueCount)
{
    // Asks for the menu items afresh on each call, so every check sees the state the deck and the
    // loaded names have at that moment.
    const auto enabled = [&] {
        std::vector<bool> out;
        for (const auto& item : lists.menuItems(0))
            out.push_back(item.enabled);
        return out;
    };
    // Add, Rename, Clear, Delete.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false})) << "no track: everything greyed";
    deck->track = zv("/music/a.mp3");
    deck->setNames({"Intro"});
    lists.reloadCueNames(0);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false})) << "one cue: no delete";
    deck->setNames({"Intro", "Drop"});
    lists.reloadCueNames(0);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));

    // Greyed commands do nothing.
    deck->track.reset();
    // Row 1 is a real cue with a name, so the missing track is the only thing that can stop the
    // command. runCommand therefore applies the condition itself and does not rely on the menu
    // item being greyed.
    lists.selectCue(0, 1);
    lists.runCommand(0, ZvWindowPlayer::ClearCue);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(deck->sent.empty());
}

TEST_F(CueListTest, DeleteAndClearAskWithTheCuesNameAndSendOnYes)
{
    deck->track = zv("/music/a.mp3");
    deck->setNames({"Intro", "Drop"});
    lists.reloadCueNames(0);
    lists.selectCue(0, 1);
    lists.runCommand(0, ZvWindowPlayer::DeleteCue);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(utf8(boxes->shown[0].text.get()), "Delete cue: Drop ?");
    EXPECT_EQ(utf8(boxes->shown[0].caption.get()), "Confirmation");
    EXPECT_EQ(boxes->shown[0].buttons, Gui::ZvMessageBoxButtons::YesNo);
    EXPECT_EQ(boxes->shown[0].icon, Gui::ZvMessageBoxIcon::Question);
    // The value sent is the row, here 1 for Drop. This relies on the message box answering Yes
    // when a test has set no answer.
    EXPECT_EQ(deck->sent, (std::vector<CueDeck::Sent>{{64042, 1, 0}}));

    // The recording deck deletes nothing, so Drop is still row 1 and still selected for the next
    // question.
    boxes->answer = Gui::ZvMessageBoxResult::No;
    lists.runCommand(0, ZvWindowPlayer::ClearCue);
    EXPECT_EQ(utf8(boxes->shown.back().text.get()), "Clear cue: Drop ?");
    EXPECT_EQ(deck->sent.size(), 1u) << "No sends nothing";
    boxes->answer = Gui::ZvMessageBoxResult::Yes;
    lists.selectCue(0, 0);
    lists.runCommand(0, ZvWindowPlayer::ClearCue);
    EXPECT_EQ(deck->sent.back(), (CueDeck::Sent{64043, 0, 0}));

    // Nothing selected: nothing asked.
    const size_t asked = boxes->shown.size();
    // Row -1 clears the selection.
    lists.selectCue(0, -1);
    lists.runCommand(0, ZvWindowPlayer::ClearCue);
    EXPECT_EQ(boxes->shown.size(), asked);
}

TEST_F(CueListTest, ClearNeedsARowTheLoadedNamesHold)
{
    // A track whose names did not come: the list shows its blank entry, which names no cue.
    deck->track = zv("/music/a.mp3");
    lists.reloadCueNames(0);
    lists.selectCue(0, 0);
    // Makes sure the blank row really is selected, so that the command stops for want of a name
    // and not for want of a selection.
    ASSERT_EQ(lists.selectedCue(0), 0);
    lists.runCommand(0, ZvWindowPlayer::ClearCue);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(deck->sent.empty());
}

TEST_F(CueListTest, AddNewCueSendsTheHalfBeatPositionAtItsOffset)
{
    deck->track = zv("/music/a.mp3");
    // The command reads 64046 together with its offset and sends both on under 64041, at offset
    // 128. No names are loaded and no row is selected, as adding needs only a track.
    deck->parameter[64046] = 441000;
    lists.runCommand(0, ZvWindowPlayer::AddCue);
    EXPECT_EQ(deck->sent, (std::vector<CueDeck::Sent>{{64041, 441000, 128}}));
}

TEST_F(CueListTest, RenameSetsTheActiveCueAndWritesTheNewName)
{
    deck->track = zv("/music/a.mp3");
    deck->setNames({"Intro", "Verse"});
    lists.reloadCueNames(0);
    lists.selectCue(0, 1);
    std::string caption;
    // runCommand blocks in the modal dialog, so the steps that work the dialog are queued
    // beforehand and run inside its event loop. The local caption can be captured by reference
    // because the dialog closes before the test ends.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        caption = dialog->windowTitle().toStdString();
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->text(), "Verse");
        // Selects the old text so that typing replaces it; otherwise the new letters would be
        // added to Verse.
        edit->selectAll();
        QTest::keyClicks(edit, "Chorus");
        for (auto* button : dialog->findChildren<QAbstractButton*>())
            if (button->text() == "OK")
                QTest::mouseClick(button, Qt::LeftButton);
    });
    lists.runCommand(0, ZvWindowPlayer::RenameCue);
    EXPECT_EQ(caption, "Rename cue: Verse");
    EXPECT_EQ(deck->sent.front(), (CueDeck::Sent{64033, 1, 0})) << "the row becomes the active cue first";
    ASSERT_EQ(deck->properties.size(), 1u);
    EXPECT_EQ(deck->properties[0].first, 66005u);
    // The deck keeps plain ZvObject pointers, so the cast rests on the id checked just above:
    // 66005 carries a string.
    EXPECT_EQ(utf8(static_cast<ZvString*>(deck->properties[0].second.get())), "Chorus");
}

TEST_F(CueListTest, UserSelectionSetsTheActiveCueAndClicksSelect)
{
    deck->setNames({"A", "B", "C"});
    lists.reloadCueNames(0);
    parent.show();
    lists.selectCue(0, 2);
    // selectCue moves the highlight without telling the deck. Otherwise a selection that follows
    // the deck would be sent straight back to it.
    EXPECT_TRUE(deck->sent.empty()) << "a selection the program makes is sent nowhere";
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(lists.selectedCue(0), 1);
    EXPECT_EQ(deck->sent, (std::vector<CueDeck::Sent>{{64033, 1, 0}}));
    // A user's click does two things: it sets 64033 to the row and performs action 20000, once
    // each.
    EXPECT_EQ(deck->actions, (std::vector<int32_t>{20000}));

    // The right button selects the row and its loop mode.
    QTest::mousePress(list()->viewport(), Qt::RightButton, {}, rowCentre(0));
    EXPECT_EQ(lists.selectedCue(0), 0);
    EXPECT_EQ(deck->sent.back(), (CueDeck::Sent{64035, 0, 0}));
}

TEST_F(CueListTest, DraggingACueSendsItsOldAndNewRow)
{
    deck->setNames({"A", "B", "C", "D"});
    lists.reloadCueNames(0);
    parent.show();
    QWidget* viewport = list()->viewport();
    const QPoint start = rowCentre(3);

    // Four pixels are no drag.
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Moves up by 4 and then 5 pixels from the press, not from the last position, so the distance
    // is measured from where the button went down.
    QTest::mouseMove(viewport, start - QPoint(0, 4));
    // An insertion row of -1 means that no drag is under way.
    EXPECT_EQ(lists.insertionRow(), -1);
    QTest::mouseMove(viewport, start - QPoint(0, 5));
    EXPECT_GE(lists.insertionRow(), 0) << "five are";
    QTest::mouseMove(viewport, rowCentre(1));
    EXPECT_EQ(lists.insertionRow(), 1);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCentre(1));
    ASSERT_EQ(deck->properties.size(), 1u);
    EXPECT_EQ(deck->properties[0].first, 66006u);
    // The move travels as one dictionary under 66006 with both rows as numbers, here 3 to 1 for D
    // dropped on B. The deck does the reordering, so the list sends only this request.
    auto* move = static_cast<ZvDictionary*>(deck->properties[0].second.get());
    EXPECT_EQ(static_cast<ZvNumber*>(move->objectForKey(zv("OldRow").get()))->intValue(), 3);
    EXPECT_EQ(static_cast<ZvNumber*>(move->objectForKey(zv("NewRow").get()))->intValue(), 1);
    EXPECT_EQ(lists.insertionRow(), -1);

    // Dropped outside the list: nothing moves.
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseMove(viewport, rowCentre(2));
    // Releases 40 pixels below the viewport after the drag has started over row 2, so the drop
    // position decides and not the last row passed. The count staying at 1 is the move from the
    // first drag.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(rowCentre(2).x(), viewport->height() + 40));
    EXPECT_EQ(deck->properties.size(), 1u);
    // An interval of 0 means no automatic scrolling is running, so the release has ended it along
    // with the drag.
    EXPECT_EQ(lists.autoScrollInterval(), 0);
}

TEST_F(CueListTest, AutoScrollGetsFasterFurtherFromTheList)
{
    // The four results fit 250 / (first / second + 1) in whole numbers: 30 / 15 = 2 gives 250 / 3
    // = 83, and 150 / 15 = 10 gives 250 / 11 = 22. 14 / 15 cuts to 0, so anything under one full
    // step keeps the slowest 250.
    EXPECT_EQ(ZvWindowPlayer::autoScrollIntervalFor(30, 15), 83);
    EXPECT_EQ(ZvWindowPlayer::autoScrollIntervalFor(0, 15), 250);
    EXPECT_EQ(ZvWindowPlayer::autoScrollIntervalFor(14, 15), 250);
    EXPECT_EQ(ZvWindowPlayer::autoScrollIntervalFor(150, 15), 22);
}

TEST_F(CueListTest, KeysGoToTheKeyboardFirst)
{
    std::vector<int> seen;
    // The callback sees events before the list does, and returning true keeps them from it.
    // keyClick also sends a release, which the type check lets through unrecorded, so seen holds
    // presses alone.
    lists.setKeyCallback([&](QWidget* from, QEvent* event) {
        EXPECT_EQ(from, list());
        if (event->type() != QEvent::KeyPress)
            return false;
        seen.push_back(static_cast<QKeyEvent*>(event)->key());
        return static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2;
    });
    deck->setNames({"A", "B"});
    lists.reloadCueNames(0);
    lists.selectCue(0, 0);
    QTest::keyClick(list(), Qt::Key_F2);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(seen, (std::vector<int>{Qt::Key_F2, Qt::Key_Down}));
    // F2 was taken by the callback and Down was not, so the row moves from 0 to 1 exactly once.
    EXPECT_EQ(list()->currentRow(), 1) << "a key the keyboard leaves goes to the list";
}

TEST_F(CueListTest, ACollapsedPanelHidesItsList)
{
    lists.layoutCueList(0, {5, 42, 500, 122}, 62);
    const Gui::ZvRect rect = lists.listRect(0);
    // The list starts 90 pixels right of the panel's left edge, 5 + 90 = 95, and takes 279 of its
    // 500 pixels.
    EXPECT_FLOAT_EQ(rect.x, 95);
    EXPECT_FLOAT_EQ(rect.y, 62);
    EXPECT_FLOAT_EQ(rect.width, 279);
    EXPECT_FLOAT_EQ(rect.height, 82);
    EXPECT_EQ(lists.frame(0)->geometry(), QRect(95, 62, 279, 82));
    // Uses isHidden() because the parent is never shown here. isVisible() would be false in both
    // states, while isHidden() tells only whether the widget itself was hidden.
    EXPECT_FALSE(lists.frame(0)->isHidden());
    lists.layoutCueList(0, {5, 42, 500, 18}, 62);
    EXPECT_TRUE(lists.frame(0)->isHidden());
    lists.layoutCueList(0, {5, 42, 500, 122}, 62);
    EXPECT_FALSE(lists.frame(0)->isHidden());
}

// ---- In the program

class ProgramCueListTest : public BrowserFixture
{
};

TEST_F(ProgramCueListTest, EachDeckPanelHasItsListOverIt)
{
    show();
    ZvWindowPlayer* lists = window->cueLists();
    ZvViewPlayers* area = window->playersView();
    for (int32_t d = 0; d < 3; ++d) {
        SCOPED_TRACE(d);
        QListWidget* list = lists->list(d);
        ASSERT_TRUE(list);
        // The frame is a child of the main window and not of the deck panel, so it does not move
        // or hide with the panel by itself; layoutCueList has to place it.
        EXPECT_EQ(lists->frame(d)->parentWidget(), window);
        EXPECT_EQ(list->count(), 1) << "no track: the blank entry";
        auto* panel = ZvViewPlayers::panelAt(area->decksColumn(), d);
        EXPECT_GT(lists->listRect(d).y, panel->frame().y) << "laid over its panel";
        EXPECT_FALSE(lists->frame(d)->isHidden());
    }
    // Collapsing deck 2 hides its list; expanding shows it again.
    ASSERT_TRUE(frame->dispatchCommand(32844));
    EXPECT_TRUE(lists->frame(1)->isHidden());
    EXPECT_FALSE(lists->frame(0)->isHidden());
    ASSERT_TRUE(frame->dispatchCommand(32844));
    EXPECT_FALSE(lists->frame(1)->isHidden());
}

// The theme's "ListBoxView" font gives the cue lists both its face (as this system draws it)
// and its size.
TEST_F(CueListTest, TheListBoxFontOfTheThemeGivesFaceAndSize)
{
    Gui::ZvTheme* theme = Gui::ZvTheme::currentTheme();
    ASSERT_TRUE(theme);
    // Resolves a face to the family the system really uses, since a font that is not installed is
    // replaced by another. Comparing resolved names on both sides keeps the test independent of
    // the fonts installed.
    const auto drawnFamily = [](const char* face) {
        auto font = Gui::ZvFont::fontWithName(zv(face).get(), 11, 0);
        return font ? QFontInfo(*font->nativeFont()).family() : QString();
    };
    struct Case
    {
        const char* face;
        int size;
    };
    // Size and face vary together, but 13 comes twice with different faces, so a list that took
    // only the size would not pass by chance where those faces resolve differently.
    for (const Case& c : {Case{"Liberation Serif", 15}, Case{"Arial", 13}, Case{"DejaVu Sans Mono", 13},
                          Case{"Tahoma", 11}}) {
        SCOPED_TRACE(c.face);
        theme->setAttribute(zv("ListBoxView").get(), zv("Font").get(),
                            Gui::ZvFont::fontWithName(zv(c.face).get(), float(c.size), 0).get());
        // The theme attribute is set first, since applyTheme is the step that carries the font
        // over to the list.
        lists.applyTheme(0);
        EXPECT_EQ(QFontInfo(list()->font()).family(), drawnFamily(c.face));
        EXPECT_EQ(list()->font().pixelSize(), c.size);
    }
    // The current theme is shared beyond this test, so the defaults are loaded again to keep the
    // last font out of the tests that follow.
    theme->loadDefaultTheme();
}

} // namespace
