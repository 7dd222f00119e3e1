// The browser's themed scroll bars worked with the mouse: arrows (clicked and held), the track
// either side of the thumb, a thumb drag, the wheel and Shift+wheel move the track list, the
// wait list and the tree, each bar's thumb follows its list, the list keeps the keyboard after
// a click on its bar, and the bars are there from the start for columns and rows that do not
// fit. The browser stands alone on a toolkit window, as in the program's main window; a click
// on a bar moves no keyboard focus.
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvTrackListModel.h"
#include "gui/CzelvoViewWndClass.h"
#include "gui/ZvWindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace Zelvora;
using Gui::CzelvoViewWndClass;

namespace {

double fakeNow = 0;
double fakeClock() { return fakeNow; }

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

constexpr int kRows = 200;
constexpr int kTreeItems = 30;

class BrowserScrollBarsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CzelvoViewWndClass::setClock(fakeClock);
        host.resize(1000, 600);
        ASSERT_TRUE(Gui::ZvWindow::windowWithHandle(&host, Gui::ZvBackingStoreBuffered));
        browser = std::make_unique<ZvLibraryBrowser>(&host);
        browser->createFonts(12);
        browser->createColors();
        browser->createPlaylistTree({10, 40, 200, 300});
        browser->createTrackList({240, 40, 740, 300});
        browser->createWaitList({240, 360, 740, 200});
        for (int i = 0; i < kTreeItems - 2; ++i)
            browser->treeModel()->appendRow(new QStandardItem(QStringLiteral("List %1").arg(i)));
        for (const char* name : {"Scanned", "Unscanned"})
            browser->treeModel()->appendRow(new QStandardItem(QString::fromUtf8(name)));
        browser->trackModel()->setItemCount(kRows);
        browser->waitModel()->setItemCount(kRows);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        settle();
    }

    void TearDown() override
    {
        browser.reset();
        CzelvoViewWndClass::setClock(nullptr);
    }

    QTableView* list(bool waitList) const { return waitList ? browser->waitList() : browser->trackList(); }
    const CzelvoViewWndClass& bar(bool waitList, bool horizontal) const
    {
        return browser->listScroller(waitList, horizontal);
    }

    static void click(const CzelvoViewWndClass& on, QPoint at)
    {
        QTest::mouseClick(on.window(), Qt::LeftButton, {}, at);
        settle();
    }
    static void move(const CzelvoViewWndClass& on, QPoint at)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(on.window()->mapToGlobal(at)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on.window(), &event);
        settle();
    }
    static void wheel(QAbstractScrollArea* view, int delta, Qt::KeyboardModifiers modifiers = {})
    {
        const QPointF at(20, 20);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
        settle();
    }
    // Bar points: the far arrow (right or down), the near one, and the track after the thumb.
    static QPoint farArrow(const CzelvoViewWndClass& on)
    {
        const QSize size = on.window()->size();
        return on.isHorizontal() ? QPoint(size.width() - 5, 6) : QPoint(6, size.height() - 5);
    }
    static QPoint nearArrow(const CzelvoViewWndClass& on)
    {
        const QSize size = on.window()->size();
        return on.isHorizontal() ? QPoint(size.width() - 19, 6) : QPoint(6, size.height() - 19);
    }
    static QPoint afterThumb(const CzelvoViewWndClass& on)
    {
        const Gui::ZvRect thumb = on.thumbRect();
        return on.isHorizontal() ? QPoint(int(thumb.x + thumb.width) + 4, 6)
                                 : QPoint(6, int(thumb.y + thumb.height) + 4);
    }
    static QPoint thumbCentre(const CzelvoViewWndClass& on)
    {
        const Gui::ZvRect thumb = on.thumbRect();
        return QPoint(int(thumb.x + thumb.width / 2), int(thumb.y + thumb.height / 2));
    }

    QWidget host;
    std::unique_ptr<ZvLibraryBrowser> browser;
};

TEST_F(BrowserScrollBarsTest, BarsShowFromTheStartForColumnsAndRowsThatDoNotFit)
{
    // Nothing was resized since the lists were made: the columns, the rows and the tree's
    // items came after the lists were placed.
    for (bool waitList : {false, true}) {
        SCOPED_TRACE(waitList ? "wait list" : "track list");
        QTableView* view = list(waitList);
        ASSERT_GT(view->horizontalHeader()->length(), view->viewport()->width()) << "the columns are cut";
        EXPECT_FALSE(bar(waitList, true).window()->isHidden());
        EXPECT_FALSE(bar(waitList, false).window()->isHidden());
        EXPECT_GT(bar(waitList, true).range(), 0);
    }
    EXPECT_FALSE(browser->treeScroller().window()->isHidden()) << kTreeItems << " lists in a 300-pixel tree";
    EXPECT_LE(browser->playlistTree()->parentWidget()->geometry().right() + 1,
              browser->treeScroller().window()->geometry().left())
        << "the tree makes room for its bar";
}

TEST_F(BrowserScrollBarsTest, EachPartOfAListsBarsScrollsItAndTheListKeepsTheKeyboard)
{
    for (bool waitList : {false, true}) {
        SCOPED_TRACE(waitList ? "wait list" : "track list");
        QTableView* view = list(waitList);
        QScrollBar* sideways = view->horizontalScrollBar();
        QScrollBar* rows = view->verticalScrollBar();
        sideways->setValue(0);
        rows->setValue(0);
        settle();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 1)).center());
        ASSERT_EQ(QApplication::focusWidget(), view);
        const CzelvoViewWndClass& across = bar(waitList, true);
        const CzelvoViewWndClass& down = bar(waitList, false);
        const auto keepsTheKeyboard = [&] {
            EXPECT_EQ(QApplication::focusWidget(), view) << "the bar took the keyboard";
        };

        // Sideways: five clicks on the right arrow, the track, the left arrow.
        for (int i = 0; i < 5; ++i)
            click(across, farArrow(across));
        EXPECT_EQ(sideways->value(), 25);
        click(across, afterThumb(across));
        EXPECT_EQ(sideways->value(), 75);
        click(across, nearArrow(across));
        EXPECT_EQ(sideways->value(), 70);
        EXPECT_EQ(int(across.position()), 70) << "the thumb follows";
        keepsTheKeyboard();

        // The thumb dragged to the right: the columns follow its fraction.
        const QPoint grip = thumbCentre(across);
        QTest::mousePress(across.window(), Qt::LeftButton, {}, grip);
        move(across, grip + QPoint(60, 0));
        const int dragged = sideways->value();
        EXPECT_GT(dragged, 70);
        EXPECT_EQ(dragged, int(across.thumbFraction() *
                               float(view->horizontalHeader()->length() - view->viewport()->width())));
        QTest::mouseRelease(across.window(), Qt::LeftButton, {}, grip + QPoint(60, 0));
        settle();
        EXPECT_EQ(sideways->value(), dragged);
        EXPECT_EQ(int(across.position()), dragged);
        keepsTheKeyboard();

        // Shift+wheel: two page steps a notch, either way.
        wheel(view, -120, Qt::ShiftModifier);
        EXPECT_EQ(sideways->value(), dragged + 100);
        wheel(view, 120, Qt::ShiftModifier);
        EXPECT_EQ(sideways->value(), dragged);
        EXPECT_EQ(rows->value(), 0) << "Shift+wheel leaves the rows";

        // Down: the arrow clicked, then held; the repeats come from the window's tick.
        click(down, farArrow(down));
        EXPECT_EQ(rows->value(), 1);
        fakeNow = 100;
        QTest::mousePress(down.window(), Qt::LeftButton, {}, farArrow(down));
        settle();
        EXPECT_EQ(rows->value(), 2);
        for (double at : {100.3, 100.61, 100.65, 100.69}) {
            fakeNow = at;
            browser->tick();
            settle();
        }
        EXPECT_EQ(rows->value(), 5) << "repeats from 0.6 s on, every 0.035 s at most";
        QTest::mouseRelease(down.window(), Qt::LeftButton, {}, farArrow(down));
        fakeNow = 102;
        browser->tick();
        settle();
        EXPECT_EQ(rows->value(), 5) << "a released arrow stops";
        EXPECT_EQ(int(down.position()), 5);
        keepsTheKeyboard();

        // The wheel scrolls the rows and the thumb follows.
        wheel(view, -120);
        const int wheeled = rows->value();
        EXPECT_GT(wheeled, 5);
        EXPECT_EQ(int(down.position()), wheeled);
        EXPECT_GT(down.thumbRect().y, 0) << "the thumb left the top";

        // The track below the thumb pages down.
        click(down, afterThumb(down));
        EXPECT_EQ(rows->value(), wheeled + browser->rowsPerPage(waitList));
        EXPECT_EQ(int(down.position()), rows->value());
        keepsTheKeyboard();

        // Wheeled to the end: the thumb ends its travel and the last row shows whole above the
        // horizontal bar (the last page is drawn aligned to the bottom, its top row in part).
        for (int notch = 0; notch < kRows && rows->value() < rows->maximum(); ++notch)
            wheel(view, -120);
        ASSERT_EQ(rows->value(), rows->maximum());
        EXPECT_EQ(int(down.position()), rows->maximum());
        const Gui::ZvRect thumb = down.thumbRect();
        EXPECT_NEAR(thumb.y + thumb.height, float(down.window()->height()) - 24, 1.0f) << "the thumb at its end";
        const QRect last = view->visualRect(view->model()->index(kRows - 1, 0));
        QWidget* frame = view->parentWidget();
        EXPECT_LE(view->viewport()->mapTo(frame, last.bottomLeft()).y(), frame->height() - 1) << "the last row";
    }
}

// Typing "cra" in the search box, a click on each list's bars and the tree's, then "te": the box
// keeps the keyboard throughout and reads "crate"; the bars still scroll their lists.
TEST_F(BrowserScrollBarsTest, TheSearchBoxKeepsItsTypingThroughClicksOnTheBars)
{
    browser->createSearchField({500, 5, 165, 20});
    QLineEdit* search = browser->searchField();
    ASSERT_TRUE(search);
    search->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, QStringLiteral("cra"));
    for (bool waitList : {false, true}) {
        for (bool horizontal : {true, false}) {
            SCOPED_TRACE(testing::Message() << (waitList ? "wait list" : "track list")
                                            << (horizontal ? " horizontal" : " vertical"));
            const CzelvoViewWndClass& on = bar(waitList, horizontal);
            QScrollBar* scrolled =
                horizontal ? list(waitList)->horizontalScrollBar() : list(waitList)->verticalScrollBar();
            const int before = scrolled->value();
            click(on, farArrow(on));
            EXPECT_GT(scrolled->value(), before) << "the bar scrolls its list";
            EXPECT_EQ(QApplication::focusWidget(), search) << "the bar took the keyboard";
        }
    }
    click(browser->treeScroller(), farArrow(browser->treeScroller()));
    EXPECT_EQ(QApplication::focusWidget(), search) << "the tree's bar took the keyboard";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("te"));
    EXPECT_EQ(search->text(), QStringLiteral("crate"));
}

TEST_F(BrowserScrollBarsTest, TheTreesBarBringsItsLastListsIntoView)
{
    QTreeView* tree = browser->playlistTree();
    QScrollBar* rows = tree->verticalScrollBar();
    const CzelvoViewWndClass& down = browser->treeScroller();
    ASSERT_FALSE(down.window()->isHidden());
    const auto shown = [&](int item) {
        const QRect rect = tree->visualRect(browser->treeModel()->index(item, 0));
        return rect.isValid() && rect.top() >= 0 && rect.bottom() < tree->viewport()->height();
    };
    ASSERT_FALSE(shown(kTreeItems - 1)) << "Unscanned starts below the bottom";
    browser->trackList()->setFocus();

    click(down, farArrow(down));
    EXPECT_EQ(rows->value(), 1);
    EXPECT_EQ(int(down.position()), 1);
    click(down, nearArrow(down));
    EXPECT_EQ(rows->value(), 0);
    EXPECT_EQ(QApplication::focusWidget(), browser->trackList()) << "the track list keeps the keyboard";

    // The thumb dragged to the bottom, then let go: the last lists show and stay.
    const QPoint grip = thumbCentre(down);
    QTest::mousePress(down.window(), Qt::LeftButton, {}, grip);
    move(down, grip + QPoint(0, 400));
    EXPECT_TRUE(shown(kTreeItems - 1)) << "Unscanned";
    EXPECT_TRUE(shown(kTreeItems - 2)) << "Scanned";
    const int bottom = rows->value();
    QTest::mouseRelease(down.window(), Qt::LeftButton, {}, grip + QPoint(0, 400));
    settle();
    EXPECT_EQ(rows->value(), bottom);
    EXPECT_EQ(int(down.position()), bottom);

    // The track above the thumb pages back up to the first list.
    for (int i = 0; i < 3; ++i)
        click(down, QPoint(6, 2));
    EXPECT_EQ(rows->value(), 0);
    EXPECT_TRUE(shown(0));
}

} // namespace
