// Hosted native lists and themed scroll bars: thumb geometry, bars shown and hidden around a
// list as its content changes, presses, drags and held arrows turned into scroll codes, a host
// that scrolls to the thumb, and shortcut keys taken before the list sees them.
#include "gui/CzelvoKeyboard.h"
#include "gui/CzelvoViewWndClass.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace Zelvora::Gui;

namespace {

// Time in seconds for the bars' auto-repeat, moved by hand so that no test has to wait. It keeps
// its value from one test to the next, so a timing test sets it before its press.
double fakeNow = 0;
double fakeClock() { return fakeNow; }

void settle()
{
    // The bars post their codes, so the host hears nothing until events are processed. Further
    // passes deliver what the handling of earlier events has posted in turn.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Collects the scroll codes the bars post to the host; can scroll a table to the thumb.
class ScrollHost : public QObject
{
public:
    // Records each scroll event and stops it here by returning true; other events go on to the
    // host. Unless both scrolled and bar are set, it records and does nothing more.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != ZvScrollNotifyEvent::eventType())
            return false;
        auto* notify = static_cast<ZvScrollNotifyEvent*>(event);
        codes.push_back(notify->code);
        if (scrolled && bar && (notify->code == ZvScrollThumbTrack || notify->code == ZvScrollThumbPosition)) {
            // Scrolls the table to the thumb and tells the bar where the list now stands.
            QScrollBar* rows = scrolled->verticalScrollBar();
            // Read before setScrollState below gives the bar a new position, so the tests see the
            // fraction that the drag itself asked for.
            lastFraction = bar->thumbFraction();
            rows->setValue(int(std::lround(lastFraction * rows->maximum())));
            // Page and range go back unchanged; just the position follows the table.
            bar->setScrollState(uint32_t(rows->value()), bar->page(), bar->range());
        }
        return true;
    }

    std::vector<int32_t> codes;
    QTableView* scrolled = nullptr;
    CzelvoViewWndClass* bar = nullptr;
    float lastFraction = 0;
};

// Each test gets a shown host of 400 by 320 whose scroll codes land in collector. The four
// wrappers have no native window until a test or hostList creates one.
class CzelvoViewWndClassTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CzelvoViewWndClass::setClock(fakeClock);
        host = std::make_unique<QWidget>();
        host->resize(400, 320);
        host->installEventFilter(&collector);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    void TearDown() override
    {
        CzelvoViewWndClass::setClock(nullptr);
        // Destroys the host and its child widgets here, while the wrappers and the collector,
        // which is installed as the host's event filter, still exist.
        host.reset();
    }

    // A themed bar with a scroll state. It needs no hook: it handles its own mouse.
    void makeBar(CzelvoViewWndClass& bar, const Zelvora::Gui::ZvRect& frame, uint32_t position, uint32_t page,
                 int32_t range)
    {
        // A failed ASSERT leaves just this helper and not the calling test, which would then go on
        // with a bar that never got its scroll state.
        ASSERT_TRUE(bar.createNativeWindow(frame, host.get(), u"ScrollBar", 7));
        bar.setScrollState(position, page, range);
    }

    // The list and its two bars inside `area`, the list in a container.
    void hostList(const char16_t* className, QStandardItemModel& model)
    {
        // The container comes first because its window is the list's parent. The list's frame is
        // relative to the container, the bars' frames to the host: with the area {10, 10, 300,
        // 200} the horizontal bar starts at y 198 and the vertical one at x 298, each 12 thick and
        // inside the area's edge.
        ASSERT_TRUE(container.createNativeWindow(area, host.get(), u"Static", 1));
        ASSERT_TRUE(list.createNativeWindow({0, 0, area.width, area.height}, container.window(), className, 2));
        ASSERT_TRUE(horizontalBar.createNativeWindow({area.x, area.y + area.height - 12, area.width, 12}, host.get(),
                                                     u"ScrollBar", 3));
        ASSERT_TRUE(verticalBar.createNativeWindow({area.x + area.width - 12, area.y, 12, area.height}, host.get(),
                                                   u"ScrollBar", 4));
        auto* view = static_cast<QAbstractItemView*>(list.window());
        // The view does not take ownership; the model belongs to the test.
        view->setModel(&model);
        if (auto* table = qobject_cast<QTableView*>(view)) {
            // Unless it is set, a header's minimum section size comes from the style and could
            // hold the rows above 20 pixels. The row counts in the tests are worked out with 20,
            // so the minimum is lowered first.
            table->verticalHeader()->setMinimumSectionSize(5);
            table->verticalHeader()->setDefaultSectionSize(20);
            table->horizontalHeader()->setDefaultSectionSize(100);
        }
    }

    void update() { ZvUpdateNativeScroller(area, &container, &list, &horizontalBar, &verticalBar); }

    // 200 rows of `model`'s 6 columns of 100 in the 300-pixel area: both bars show and know the
    // table. Null when a bar stays hidden.
    QTableView* tableWithBars(QStandardItemModel& model)
    {
        hostList(u"SysListView32", model);
        setRows(model, 200);
        update();
        // ASSERT macros need a function that returns void, so a missing bar is reported as null
        // and the caller asserts on the result.
        if (horizontalBar.window()->isHidden() || verticalBar.window()->isHidden())
            return nullptr;
        horizontalBar.setDelegate(&list);
        verticalBar.setDelegate(&list);
        return static_cast<QTableView*>(list.window());
    }

    static void setRows(QStandardItemModel& model, int rows)
    {
        // Cuts or extends the model, then fills column 0 where no item exists yet, so rows kept
        // from an earlier call stay as they are. The model owns the items it is given.
        model.setRowCount(rows);
        for (int row = 0; row < rows; ++row)
            if (!model.item(row, 0))
                model.setItem(row, 0, new QStandardItem(QStringLiteral("Track %1").arg(row)));
    }

    void press(CzelvoViewWndClass& bar, QPoint at) { QTest::mousePress(bar.window(), Qt::LeftButton, {}, at); }
    void move(CzelvoViewWndClass& bar, QPoint at)
    {
        // The event names the left button as held, which makes the move a drag. It is sent and not
        // posted, so the bar has handled it on return, though the code it posts still waits for
        // settle().
        QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(bar.window()->mapToGlobal(at)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar.window(), &event);
    }
    void release(CzelvoViewWndClass& bar, QPoint at) { QTest::mouseRelease(bar.window(), Qt::LeftButton, {}, at); }

    std::unique_ptr<QWidget> host;
    ScrollHost collector;
    Zelvora::Gui::ZvRect area{10, 10, 300, 200};
    CzelvoViewWndClass container, list, horizontalBar, verticalBar;
};

// The arrows take 24 pixels, so a bar of 200 has a track of 176. A page of 250 in a range of 1000
// gives a thumb of 176 / 4 = 44 and a travel of 132; position 500 of at most 750 puts it at 88.
// The thumb is at least 24 long: 276 * 200 / 10000 would be 5.5. When the track itself is shorter,
// as 30 - 24 = 6, the thumb fills it and cannot be dragged.
TEST(ZvScrollerThumbTest, ThumbFollowsRangePageAndPosition)
{
    struct Case
    {
        const char* name;
        bool horizontal;
        float barLength;
        int32_t range;
        uint32_t page, position;
        float start, length;
        bool draggable;
    };
    const Case cases[] = {
        {"horizontal, a quarter page", true, 200, 1000, 250, 500, 88, 44, true},
        {"vertical, short thumb at the end", false, 300, 10000, 200, 9800, 252, 24, true},
        {"vertical, proportional", false, 300, 1000, 500, 250, 69, 138, true},
        {"page covers the range", true, 200, 100, 250, 0, 0, 176, false},
        {"page equals the range, vertical", false, 300, 100, 100, 0, 0, 276, false},
        {"bar too short for the short thumb", false, 30, 100, 10, 50, 0, 6, false},
        {"nothing to scroll", true, 200, 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZvScrollerThumb thumb = ZvScrollerThumbGeometry(c.horizontal, c.barLength, c.range, c.page, c.position);
        EXPECT_FLOAT_EQ(thumb.start, c.start);
        EXPECT_FLOAT_EQ(thumb.length, c.length);
        EXPECT_EQ(thumb.draggable, c.draggable);
        // A range of 0, or a page equal to the range, would make a plain quotient divide by zero.
        EXPECT_TRUE(std::isfinite(thumb.start) && std::isfinite(thumb.length));
    }
}

// The thumb covers 88 to 132 and can travel 176 - 44 = 132 pixels, so its fraction is 88 / 132,
// about 0.667. That is the thumb's start over its travel, whatever point of the thumb is gripped.
// Even without a move, the press sends a track code and the release a final position code.
TEST_F(CzelvoViewWndClassTest, ThumbPressSetsTheFractionAlongItsTravel)
{
    CzelvoViewWndClass bar;
    makeBar(bar, {0, 0, 200, 12}, 500, 250, 1000);
    const ZvRect thumb = bar.thumbRect();
    EXPECT_FLOAT_EQ(thumb.x, 88);
    EXPECT_FLOAT_EQ(thumb.width, 44);
    press(bar, {110, 5});
    EXPECT_EQ(bar.heldPart(), ZvScrollThumbTrack);
    EXPECT_NEAR(bar.thumbFraction(), 88.0 / 132.0, 1e-4);
    release(bar, {110, 5});
    settle();
    EXPECT_EQ(collector.codes, (std::vector<int32_t>{ZvScrollThumbTrack, ZvScrollThumbPosition}));
}

// Both arrows lie together at the far end of the bar: 180 and 195 hit them on the horizontal bar,
// 280 and 295 on the vertical one. Presses before and after the thumb page up (2) and down (3).
// The vertical thumb starts at 0, so that bar has no track before it to press.
TEST_F(CzelvoViewWndClassTest, PressesOnArrowsAndTrackSendTheirCodes)
{
    struct Case
    {
        QPoint at;
        int32_t code;
    };
    CzelvoViewWndClass horizontal, vertical;
    makeBar(horizontal, {0, 0, 200, 12}, 500, 250, 1000);   // thumb 88..132
    makeBar(vertical, {0, 20, 12, 300}, 0, 500, 1000);      // thumb 0..138
    for (auto [bar, cases] : {std::pair{&horizontal, std::vector<Case>{{{180, 5}, 0}, {{195, 5}, 1}, {{40, 5}, 2}, {{150, 5}, 3}}},
                              std::pair{&vertical, std::vector<Case>{{{5, 280}, 0}, {{5, 295}, 1}, {{5, 200}, 3}}}}) {
        for (const Case& c : cases) {
            collector.codes.clear();
            press(*bar, c.at);
            // The held part changes at once, while the code does not arrive before settle().
            EXPECT_EQ(bar->heldPart(), c.code) << c.at.x() << "," << c.at.y();
            release(*bar, c.at);
            EXPECT_EQ(bar->heldPart(), CzelvoViewWndClass::noPart);
            settle();
            // Exactly one code: letting go of an arrow or the track sends nothing further, unlike
            // letting go of the thumb.
            EXPECT_EQ(collector.codes, std::vector<int32_t>{c.code});
        }
    }
}

// With a range of 0 a press does nothing. With a page of 250 over a range of 100 the thumb fills
// the whole track, so pressing it starts no drag and the fraction stays 0, yet the arrows still
// send their code.
TEST_F(CzelvoViewWndClassTest, BarsWithoutRangeOrTravelStayInert)
{
    CzelvoViewWndClass empty, full;
    makeBar(empty, {0, 0, 200, 12}, 0, 0, 0);
    makeBar(full, {0, 20, 200, 12}, 0, 250, 100);
    press(empty, {50, 5});
    release(empty, {50, 5});
    press(full, {50, 5});   // on the full-length thumb: no drag
    release(full, {50, 5});
    settle();
    EXPECT_TRUE(collector.codes.empty());
    EXPECT_FLOAT_EQ(full.thumbFraction(), 0);
    press(full, {195, 5});  // the arrows still answer
    release(full, {195, 5});
    settle();
    EXPECT_EQ(collector.codes, std::vector<int32_t>{ZvScrollLineDown});
}

// The press sends the first code at 1000. The next is due after 0.6 seconds: none at 1000.59, one
// at 1000.6. From then on 0.036 seconds between codes is enough and 0.02 is not, so 1000.62 adds
// none and 1000.636 adds the third. A late call does not catch up: at 1001.5, 0.828 seconds after
// the last code, just one more is sent.
TEST_F(CzelvoViewWndClassTest, HeldArrowRepeatsAfterADelayAndNoFasterThanItsInterval)
{
    CzelvoViewWndClass bar;
    makeBar(bar, {0, 0, 12, 300}, 0, 200, 10000);
    fakeNow = 1000;
    press(bar, {6, 295});
    struct Step
    {
        double at;
        size_t codesSoFar;
    };
    const Step steps[] = {{1000.1, 1}, {1000.59, 1}, {1000.6, 2}, {1000.62, 2}, {1000.636, 3},
                          {1000.65, 3}, {1000.672, 4}, {1001.5, 5}};
    for (const Step& step : steps) {
        fakeNow = step.at;
        bar.autoRepeatScroll();
        settle();
        EXPECT_EQ(collector.codes.size(), step.codesSoFar) << step.at;
    }
    release(bar, {6, 295});
    // Well past the interval again, but with the arrow released the count has to stay at 5.
    fakeNow = 1003;
    bar.autoRepeatScroll();
    settle();
    EXPECT_EQ(collector.codes, std::vector<int32_t>(5, ZvScrollLineDown));
}

// A page of 10 in 1000 would make a thumb of 2.8 pixels, so it gets the minimum of 24 and a travel
// of 276 - 24 = 252. Dragging from y 10 to 136 moves it by 126, which is half the travel. Going
// back to 100 leaves it at 90, or 90 / 252 = 0.357. The codes are one track code for the press,
// one for each of the two moves and a position code for the release.
TEST_F(CzelvoViewWndClassTest, DraggingTheShortThumbScrollsTheHostToItsFraction)
{
    QStandardItemModel model(0, 2);
    hostList(u"SysListView32", model);
    setRows(model, 1000);
    CzelvoViewWndClass bar;
    makeBar(bar, {320, 10, 12, 300}, 0, 10, 1000);
    auto* table = static_cast<QTableView*>(list.window());
    collector.scrolled = table;
    collector.bar = &bar;
    settle();
    press(bar, {5, 10});   // where the 24-pixel thumb is drawn
    settle();
    move(bar, {5, 136});
    EXPECT_EQ(bar.dragDirection(), 1);
    EXPECT_NEAR(bar.thumbFraction(), 0.5, 1e-4);
    // Checked before settle(): the thumb follows the mouse without waiting for the host's answer.
    EXPECT_FLOAT_EQ(bar.thumbRect().y, 126);
    settle();
    const int maximum = table->verticalScrollBar()->maximum();
    ASSERT_GT(maximum, 0);
    EXPECT_EQ(table->verticalScrollBar()->value(), int(std::lround(0.5 * maximum)));
    move(bar, {5, 100});
    EXPECT_EQ(bar.dragDirection(), -1);
    settle();
    release(bar, {5, 100});
    settle();
    EXPECT_EQ(collector.codes, (std::vector<int32_t>{5, 5, 5, 4}));
    EXPECT_NEAR(collector.lastFraction, 90.0 / 252.0, 0.01);
    EXPECT_EQ(table->verticalScrollBar()->value(), int(std::lround(collector.lastFraction * maximum)));
    // The table scrolls by whole rows, so its scroll value is the number of the row at the top.
    EXPECT_EQ(table->rowAt(0), table->verticalScrollBar()->value());
}

// Nine rows need 180 + 18 = 198 of the 200 pixels and show no bar; ten need 218 and do. Nine is
// tried both after a hidden and after a shown bar, so the result must not depend on the state
// before. Two columns of 100 fit even in the 288 pixels left beside the bar, so the horizontal one
// stays hidden throughout.
TEST_F(CzelvoViewWndClassTest, VerticalBarComesAndGoesWithSlackAsRowsChange)
{
    QStandardItemModel model(0, 2);
    hostList(u"SysListView32", model);
    struct Step
    {
        int rows;
        bool shown;
    };
    // 200 pixels of area; rows are 20 high: shown below content + 18, hidden above it.
    const Step steps[] = {{5, false}, {1000, true}, {5, false}, {9, false}, {10, true}, {9, false}};
    for (const Step& step : steps) {
        setRows(model, step.rows);
        update();
        EXPECT_EQ(!verticalBar.window()->isHidden(), step.shown) << step.rows;
        EXPECT_TRUE(horizontalBar.window()->isHidden());
        const float containerWidth = step.shown ? 288 : 300;
        EXPECT_FLOAT_EQ(container.frame().width, containerWidth);
        EXPECT_EQ(container.window()->width(), int(containerWidth));
        EXPECT_FLOAT_EQ(list.frame().width, containerWidth) << "the list fills its container";
        if (step.shown) {
            EXPECT_FLOAT_EQ(verticalBar.frame().x, 10 + 288);
            EXPECT_EQ(verticalBar.window()->y(), 10);
        }
    }
}

// With no rows there is no cell to measure, yet the columns' 400 pixels must still bring up the
// horizontal bar. It takes 12 pixels from the container, 200 - 12 = 188, and the list shrinks with
// it.
TEST_F(CzelvoViewWndClassTest, EmptyTableMeasuresItsWidthFromTheHeader)
{
    QStandardItemModel model(0, 4);   // 4 columns of 100: wider than the 300-pixel area
    hostList(u"SysListView32", model);
    update();
    EXPECT_FALSE(horizontalBar.window()->isHidden());
    EXPECT_TRUE(verticalBar.window()->isHidden());
    EXPECT_FLOAT_EQ(container.frame().height, 188);
    EXPECT_FLOAT_EQ(horizontalBar.frame().y, 10 + 188);
    EXPECT_FLOAT_EQ(list.frame().height, 188);
}

// Each kind of list gets new wrappers, so no state carries over from the kind before. The row
// count goes from 1000 to 1 and back, which needs the vertical bar first shown and then hidden.
TEST_F(CzelvoViewWndClassTest, EveryListKindIsMeasuredAndAHiddenContainerHidesBothBars)
{
    for (const char16_t* className : {u"ListBox", u"SysTreeView32", u"SysListView32"}) {
        CzelvoViewWndClass box, hosted, across, down;
        ASSERT_TRUE(box.createNativeWindow(area, host.get(), u"Static", 1));
        ASSERT_TRUE(hosted.createNativeWindow({0, 0, 300, 200}, box.window(), className, 2));
        ASSERT_TRUE(across.createNativeWindow({10, 198, 300, 12}, host.get(), u"ScrollBar", 3));
        ASSERT_TRUE(down.createNativeWindow({298, 10, 12, 200}, host.get(), u"ScrollBar", 4));
        QStandardItemModel model(0, 1);
        static_cast<QAbstractItemView*>(hosted.window())->setModel(&model);
        setRows(model, 1000);
        ZvUpdateNativeScroller(area, &box, &hosted, &across, &down);
        EXPECT_FALSE(down.window()->isHidden());
        setRows(model, 1);
        ZvUpdateNativeScroller(area, &box, &hosted, &across, &down);
        EXPECT_TRUE(down.window()->isHidden());
        setRows(model, 1000);
        // The rows alone would call for a vertical bar now, so it can be hidden here just because
        // the container is.
        box.window()->hide();
        ZvUpdateNativeScroller(area, &box, &hosted, &across, &down);
        EXPECT_TRUE(down.window()->isHidden());
        EXPECT_TRUE(across.window()->isHidden());
        // The model is declared after the wrappers and dies before them, so the view lets go of it
        // first.
        static_cast<QAbstractItemView*>(hosted.window())->setModel(nullptr);
    }
}

// Scrolls a hosted table by its bars' codes, as the library browser does: sideways by pixels,
// down by rows, to the thumb while it is dragged; then tells both bars where the table stands.
class TableHost : public QObject
{
public:
    TableHost(QTableView* table, CzelvoViewWndClass* across, CzelvoViewWndClass* down)
        : table_(table), across_(across), down_(down)
    {
        // Gives both bars their range, page and position at once; a bar without a range would
        // ignore the first click.
        follow();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != ZvScrollNotifyEvent::eventType())
            return false;
        auto* notify = static_cast<ZvScrollNotifyEvent*>(event);
        QScrollBar* scrolled = notify->horizontal ? table_->horizontalScrollBar() : table_->verticalScrollBar();
        const int line = notify->horizontal ? 5 : 1;
        const int page = notify->horizontal ? 50 : scrolled->pageStep();
        const CzelvoViewWndClass* bar = notify->horizontal ? across_ : down_;
        // setValue keeps the result within the scroll bar's limits, so steps past either end need
        // no check. The final thumb position falls to the default: the track codes have already
        // scrolled the table, and follow() below then sets the bar to where it really stands.
        switch (notify->code) {
        case ZvScrollLineUp: scrolled->setValue(scrolled->value() - line); break;
        case ZvScrollLineDown: scrolled->setValue(scrolled->value() + line); break;
        case ZvScrollPageUp: scrolled->setValue(scrolled->value() - page); break;
        case ZvScrollPageDown: scrolled->setValue(scrolled->value() + page); break;
        case ZvScrollThumbTrack: scrolled->setValue(int(bar->thumbFraction() * float(scrolled->maximum()))); break;
        default: break;
        }
        follow();
        return true;
    }

    void follow()
    {
        QScrollBar* sideways = table_->horizontalScrollBar();
        QScrollBar* rows = table_->verticalScrollBar();
        // A QScrollBar's maximum is its last position, not the length of its content, so the page
        // is added to get the range: a maximum of 190 with a page of 10 makes 200. At the maximum
        // the thumb then reaches the end of its travel.
        across_->setScrollState(uint32_t(sideways->value()), uint32_t(sideways->pageStep()),
                                sideways->maximum() + sideways->pageStep());
        down_->setScrollState(uint32_t(rows->value()), uint32_t(rows->pageStep()), rows->maximum() + rows->pageStep());
    }

private:
    QTableView* table_;
    CzelvoViewWndClass* across_;
    CzelvoViewWndClass* down_;
};

TEST_F(CzelvoViewWndClassTest, ClicksOnATablesBarsScrollItAndLeaveItTheKeyboard)
{
    // The host, as the program's toolkit window, takes no keyboard on a click.
    QStandardItemModel model(0, 6);
    QTableView* table = tableWithBars(model);
    ASSERT_TRUE(table);
    // Makes the horizontal scroll values pixels, which the expected 5, 10, 60 and 55 below rely
    // on.
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    TableHost scroller(table, &horizontalBar, &verticalBar);
    // The two filters would both consume scroll events, so the collector makes way for the one
    // that scrolls the table.
    host->removeEventFilter(&collector);
    host->installEventFilter(&scroller);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    table->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), table);

    struct Click
    {
        const char* what;
        bool horizontal;
        // A function and not a fixed point, because the thumb moves from click to click and the
        // place just after it has to be found anew.
        std::function<QPoint(const CzelvoViewWndClass&)> at;
        int value;   // where the table stands afterwards
    };
    const auto rightArrow = [](const CzelvoViewWndClass& bar) { return QPoint(bar.window()->width() - 5, 6); };
    const auto leftArrow = [](const CzelvoViewWndClass& bar) { return QPoint(bar.window()->width() - 19, 6); };
    const auto afterThumb = [](const CzelvoViewWndClass& bar) {
        const ZvRect thumb = bar.thumbRect();
        return QPoint(int(thumb.x + thumb.width) + 5, 6);
    };
    const auto downArrow = [](const CzelvoViewWndClass& bar) { return QPoint(6, bar.window()->height() - 5); };
    const auto belowThumb = [](const CzelvoViewWndClass& bar) {
        const ZvRect thumb = bar.thumbRect();
        return QPoint(6, int(thumb.y + thumb.height) + 5);
    };
    const int page = table->verticalScrollBar()->pageStep();
    // With a page of one row, a click on the track could not be told from a click on the arrow.
    ASSERT_GT(page, 1);
    // The clicks build on each other: 0 + 5 + 5 + 50 - 5 = 55 pixels sideways, then one row and
    // one page down. Changing the order changes the expected values.
    const Click clicks[] = {
        {"right arrow", true, rightArrow, 5},   {"right arrow again", true, rightArrow, 10},
        {"track after the thumb", true, afterThumb, 60}, {"left arrow", true, leftArrow, 55},
        {"down arrow", false, downArrow, 1},    {"track below the thumb", false, belowThumb, 1 + page},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.what);
        CzelvoViewWndClass& bar = click.horizontal ? horizontalBar : verticalBar;
        QTest::mouseClick(bar.window(), Qt::LeftButton, {}, click.at(bar));
        settle();
        const QScrollBar* scrolled = click.horizontal ? table->horizontalScrollBar() : table->verticalScrollBar();
        EXPECT_EQ(scrolled->value(), click.value);
        EXPECT_EQ(int(bar.position()), click.value) << "the thumb follows";
        EXPECT_EQ(QApplication::focusWidget(), table) << "the table keeps the keyboard";
    }

    // Dragging the thumb sideways scrolls to its fraction, and the table keeps the keyboard.
    const ZvRect thumb = horizontalBar.thumbRect();
    // Taken after the clicks above, which have moved the thumb from where it started.
    const QPoint grip(int(thumb.x + thumb.width / 2), 6);
    QTest::mousePress(horizontalBar.window(), Qt::LeftButton, {}, grip);
    move(horizontalBar, grip + QPoint(40, 0));
    settle();
    const float fraction = horizontalBar.thumbFraction();
    EXPECT_GT(fraction, 0.3f);
    EXPECT_EQ(table->horizontalScrollBar()->value(), int(fraction * float(table->horizontalScrollBar()->maximum())));
    release(horizontalBar, grip + QPoint(40, 0));
    settle();
    EXPECT_EQ(int(horizontalBar.position()), table->horizontalScrollBar()->value());
    EXPECT_EQ(QApplication::focusWidget(), table);
    host->removeEventFilter(&scroller);
}

// A click on a list's bar, any part of it, leaves the keyboard with the control that had it (a
// search box here): the bar neither takes it nor hands it to its list, and typing goes on in the
// box.
TEST_F(CzelvoViewWndClassTest, ClicksOnABarLeaveTheKeyboardWithAnotherControl)
{
    QStandardItemModel model(0, 6);
    QTableView* table = tableWithBars(model);
    ASSERT_TRUE(table);
    TableHost scroller(table, &horizontalBar, &verticalBar);
    host->removeEventFilter(&collector);
    host->installEventFilter(&scroller);
    auto* search = new QLineEdit(host.get());
    search->setGeometry(10, 5, 150, 20);
    search->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    search->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, QStringLiteral("Cra"));

    struct Click
    {
        const char* what;
        CzelvoViewWndClass* bar;
        QPoint at;
    };
    // The bars keep their size during the clicks, and the vertical thumb has not moved when its
    // turn comes, so fixed points will do here.
    const QRect across = horizontalBar.window()->rect();
    const QRect down = verticalBar.window()->rect();
    const ZvRect thumb = verticalBar.thumbRect();
    const Click clicks[] = {
        {"right arrow", &horizontalBar, QPoint(across.width() - 5, 6)},
        {"left arrow", &horizontalBar, QPoint(across.width() - 19, 6)},
        {"vertical thumb", &verticalBar, QPoint(6, int(thumb.y + thumb.height / 2))},
        {"down arrow", &verticalBar, QPoint(6, down.height() - 5)},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.what);
        QTest::mouseClick(click.bar->window(), Qt::LeftButton, {}, click.at);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), search) << "the bar moved the keyboard";
    }
    EXPECT_EQ(table->horizontalScrollBar()->value(), 0) << "right then left";
    EXPECT_EQ(table->verticalScrollBar()->value(), 1);
    // Types into whatever has the focus and not into search itself, so a focus that had moved
    // would leave the text at "Cra".
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("te"));
    EXPECT_EQ(search->text(), QStringLiteral("Crate"));
    host->removeEventFilter(&scroller);
}

TEST_F(CzelvoViewWndClassTest, TheListFillsItsContainerSoItsLastRowAndColumnCanShow)
{
    QStandardItemModel model(0, 6);
    hostList(u"SysListView32", model);
    setRows(model, 200);
    update();
    ASSERT_FALSE(horizontalBar.window()->isHidden());
    ASSERT_FALSE(verticalBar.window()->isHidden());
    EXPECT_EQ(list.window()->size(), container.window()->size());
    // Scrolled to the end both ways: the last cell lies inside what the container shows.
    auto* table = static_cast<QTableView*>(list.window());
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    // visualRect answers in viewport coordinates, so the corner is mapped up to the container
    // before it is compared. bottomRight() is the last pixel inside the cell and must therefore be
    // less than the width and height.
    const QRect last = table->visualRect(model.index(199, 5));
    const QPoint end = table->viewport()->mapTo(container.window(), last.bottomRight());
    EXPECT_LT(end.y(), container.window()->height());
    EXPECT_LT(end.x(), container.window()->width());
}

TEST_F(CzelvoViewWndClassTest, ATreeWithOnlyAVerticalBarShowsItWhenItsItemsOutrunIt)
{
    QStandardItemModel model(0, 1);
    ASSERT_TRUE(container.createNativeWindow(area, host.get(), u"Static", 1));
    ASSERT_TRUE(list.createNativeWindow({0, 0, area.width, area.height}, container.window(), u"SysTreeView32", 2));
    ASSERT_TRUE(verticalBar.createNativeWindow({area.x + area.width - 12, area.y, 12, area.height}, host.get(),
                                               u"ScrollBar", 4));
    // Hidden by hand first, so the bar can be visible later just because the update showed it.
    verticalBar.window()->hide();
    static_cast<QTreeView*>(list.window())->setModel(&model);
    for (const auto& [rows, shown] : {std::pair{100, true}, std::pair{1, false}}) {
        setRows(model, rows);
        // A null horizontal bar is allowed: the container then keeps its full height of 200, and
        // only its width drops to 288 while the vertical bar shows.
        ZvUpdateNativeScroller(area, &container, &list, nullptr, &verticalBar);
        EXPECT_EQ(!verticalBar.window()->isHidden(), shown) << rows;
        EXPECT_FLOAT_EQ(container.frame().width, shown ? 288 : 300);
        EXPECT_FLOAT_EQ(container.frame().height, 200) << "no horizontal bar takes room";
    }
    static_cast<QTreeView*>(list.window())->setModel(nullptr);
}

struct KeyOwner
{
    // The filter keeps a pointer to this object as its user data, so a KeyOwner must stay where it
    // was made and not be copied.
    CzelvoKeyboard keyboard{this, &KeyOwner::shortcut};
    std::vector<uint16_t> codes;

    // Records presses only, but gives the same answer for a release, so both halves of the Down
    // key are taken.
    static int32_t shortcut(uint16_t, uint16_t code, bool isDown, bool, void* userData, QObject*)
    {
        auto* owner = static_cast<KeyOwner*>(userData);
        if (isDown)
            owner->codes.push_back(code);
        return code == 0x28 ? 1 : 0;   // the owner takes Down, nothing else
    }

    // Turns the key event into a record for the filter and returns true when the filter takes it,
    // which keeps the event from the widget. Other kinds of event pass without reaching the
    // filter.
    static bool hook(QWidget* widget, QEvent* event, void* userData)
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto* owner = static_cast<KeyOwner*>(userData);
        return owner->keyboard.filterMessage(ZvKeyMessageFromEvent(widget, *static_cast<QKeyEvent*>(event))) == 1;
    }
};

// Down is taken, so the current row stays at 3, while Up goes through and moves it to 2. Both
// codes are recorded, which shows that the hook runs ahead of the table even for keys it lets
// pass.
TEST_F(CzelvoViewWndClassTest, ConsumedShortcutNeverReachesTheHostedTable)
{
    QStandardItemModel model(0, 2);
    hostList(u"SysListView32", model);
    setRows(model, 10);
    KeyOwner owner;
    list.setWindowHook(&KeyOwner::hook, &owner);
    auto* table = static_cast<QTableView*>(list.window());
    table->setFocus();
    table->setCurrentIndex(model.index(3, 0));
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 3);
    QTest::keyClick(table, Qt::Key_Up);
    EXPECT_EQ(table->currentIndex().row(), 2);
    EXPECT_EQ(owner.codes, (std::vector<uint16_t>{0x28, 0x26}));
}

// One hook on the list covers its header as well. Mouse presses in a Qt scroll area go to its
// viewport, so the hook is given the two viewports and not the header or the table itself.
TEST_F(CzelvoViewWndClassTest, HookSeesTheTableAndItsHeader)
{
    QStandardItemModel model(3, 2);
    hostList(u"SysListView32", model);
    std::vector<QWidget*> seen;
    list.setWindowHook(
        [](QWidget* widget, QEvent* event, void* userData) {
            // The lambda captures nothing and reaches the vector through userData. It returns
            // false, so the presses go on to their widgets.
            if (event->type() == QEvent::MouseButtonPress)
                static_cast<std::vector<QWidget*>*>(userData)->push_back(widget);
            return false;
        },
        &seen);
    ASSERT_TRUE(list.header());
    QTest::mousePress(list.header()->viewport(), Qt::LeftButton, {}, {5, 5});
    QTest::mousePress(static_cast<QTableView*>(list.window())->viewport(), Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(seen, (std::vector<QWidget*>{list.header()->viewport(), static_cast<QTableView*>(list.window())->viewport()}));
}

} // namespace
