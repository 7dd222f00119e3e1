// Split view: proportional layout, divider drags through the window's tracking loop, the
// stored divider and its limits.
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvSplitView.h"
#include "tests/gui/GuiFixture.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ColourView;
using TestGui::expectRect;

namespace {

// Tests that store or read a divider share this domain and keep apart by giving each case its own
// key.
ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
}

// Queues a mouse event; postEvent takes ownership of it, so nothing here deletes it. `button` is
// the one that changed and `held` those still down: a move carries none and left, a release
// carries left and none.
void postMouse(QWidget* widget, QEvent::Type type, QPoint at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QCoreApplication::postEvent(widget, new QMouseEvent(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button,
                                                        held, Qt::NoModifier));
}

class ZvSplitViewTest : public TestGui::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        widget->resize(900, 300);
        settle();
    }

    // A split view at the content's origin with subviews of the given widths, side by side.
    ZvObjectPtr<ZvSplitView> sideBySide(float width, float first, float second, bool vertical = true)
    {
        // The divider is 6 thick, so views that should already fit need a width of first + 6 +
        // second, as in 100 + 6 + 300 = 406. Nothing is laid out here; the frames stay as given
        // until a test triggers a layout.
        ZvObjectPtr<ZvSplitView> split = ZvSplitView::splitViewWithFrame({0, 0, width, 100});
        split->setVertical(vertical);
        left = ColourView::make({0, 0, first, 100}, 0xFFFF0000);
        right = ColourView::make({first + 6, 0, second, 100}, 0xFF0000FF);
        split->addSubview(left.get());
        split->addSubview(right.get());
        return split;
    }

    // Presses at `from`, moves through `moves` and releases at the last one.
    void drag(QPoint from, std::vector<QPoint> moves)
    {
        // Moves and release are queued before the press because mousePress delivers synchronously
        // and the tracking loop runs inside it, consuming these events. With the press first, the
        // loop would find no release to end on. `moves` must not be empty, since its last point
        // also places the release.
        for (QPoint at : moves)
            postMouse(widget.get(), QEvent::MouseMove, at);
        postMouse(widget.get(), QEvent::MouseButtonRelease, moves.back());
        QTest::mousePress(widget.get(), Qt::LeftButton, {}, from);
    }

    ZvObjectPtr<ColourView> left;
    ZvObjectPtr<ColourView> right;
};

TEST_F(ZvSplitViewTest, GrowingKeepsTheProportionsAndStoresTheFirstWidth)
{
    ZvObjectPtr<ZvSplitView> split = sideBySide(406, 100, 300);
    ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"growSplitter");
    split->setAutosaveName(name.get());
    // 806 less the divider leaves 800, split 100 to 300 as before, which gives 200 and 600. The
    // name is set beforehand so that this layout is saved under it.
    split->setFrameSize({806, 100});
    expectRect(left->frame(), {0, 0, 200, 100});
    expectRect(right->frame(), {206, 0, 600, 100});
    ZvObjectPtr<ZvObject> stored = preferences()->objectForKey(name.get());
    ASSERT_TRUE(stored && stored->isKindOfClass(&ZvNumber::classRecord));
    EXPECT_FLOAT_EQ(static_cast<ZvNumber*>(stored.get())->floatValue(), 200);
}

TEST_F(ZvSplitViewTest, SubviewsWithoutExtentShareTheSpaceEvenly)
{
    // Two zero widths give no proportion to scale by, so the 400 beside the divider is halved.
    ZvObjectPtr<ZvSplitView> split = sideBySide(406, 0, 0);
    split->adjustSubviews();
    expectRect(left->frame(), {0, 0, 200, 100});
    expectRect(right->frame(), {206, 0, 200, 100});
}

TEST_F(ZvSplitViewTest, FirstDisplayInAWindowLaysTheSubviewsOut)
{
    ZvObjectPtr<ZvSplitView> split = ZvSplitView::splitViewWithFrame({0, 0, 806, 100});
    split->setVertical(true);
    left = ColourView::make({0, 0, 100, 100}, 0xFFFF0000);
    right = ColourView::make({106, 0, 300, 100}, 0xFF0000FF);
    split->addSubview(left.get());
    split->addSubview(right.get());
    expectRect(left->frame(), {0, 0, 100, 100}); // nothing happens outside a window
    content()->addSubview(split.get());
    // Joining the window is followed by a display request, and the layout is expected once that
    // display has been processed.
    split->setNeedsDisplay(true);
    settle();
    expectRect(left->frame(), {0, 0, 200, 100});
    expectRect(right->frame(), {206, 0, 600, 100});
}

TEST_F(ZvSplitViewTest, StoredDividerIsRestoredAndHeldWithinTheFrame)
{
    struct Case
    {
        const char16_t* name;
        double stored;
        float firstWidth;
        float secondX;
    };
    // The first width is held between 0 and 400, the frame less the divider. So -50 becomes 0 with
    // the second view at 6, and 5000 becomes 400, which leaves the second view no width.
    const Case cases[] = {{u"restoreSplitter250", 250, 250, 256},
                         {u"restoreSplitterNegative", -50, 0, 6},
                         {u"restoreSplitterWide", 5000, 400, 406}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(c.name);
        // The value must be stored, and both subviews added, before setAutosaveName, because that
        // call restores the divider.
        ASSERT_TRUE(preferences()->setObjectForKey(ZvNumber::numberWithDouble(c.stored).get(), name.get()));
        ZvObjectPtr<ZvSplitView> split = sideBySide(406, 100, 300);
        split->setAutosaveName(name.get());
        expectRect(left->frame(), {0, 0, c.firstWidth, 100});
        expectRect(right->frame(), {c.secondX, 0, 406 - c.secondX, 100});
    }
}

TEST_F(ZvSplitViewTest, NothingStoredOrTooFewSubviewsLeavesTheLayout)
{
    ZvObjectPtr<ZvSplitView> split = sideBySide(406, 100, 300);
    split->setAutosaveName(ZvString::stringWithWideChars(u"neverStoredSplitter").get());
    expectRect(left->frame(), {0, 0, 100, 100});
    ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"loneSplitter");
    // Here a value is stored, but a single subview has no divider to place, so it must keep its
    // 300 and not shrink to 50.
    ASSERT_TRUE(preferences()->setObjectForKey(ZvNumber::numberWithDouble(50).get(), name.get()));
    ZvObjectPtr<ZvSplitView> lone = ZvSplitView::splitViewWithFrame({0, 0, 406, 100});
    auto only = ColourView::make({0, 0, 300, 100}, 0xFF00FF00);
    lone->addSubview(only.get());
    lone->setAutosaveName(name.get());
    expectRect(only->frame(), {0, 0, 300, 100});
}

TEST_F(ZvSplitViewTest, DraggingTheDividerPastTheFarEdgeStopsSixShortOfIt)
{
    ZvObjectPtr<ZvSplitView> split = sideBySide(406, 100, 300);
    ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"dragSplitter");
    split->setAutosaveName(name.get());
    content()->addSubview(split.get());
    split->setNeedsDisplay(true);
    settle();
    // Presses the middle of the divider, which covers 100 to 106. The pointer at 700 is held to
    // 400, and that becomes the divider's centre: it spans 397 to 403 and leaves the second view
    // 3.
    drag({103, 50}, {{200, 50}, {700, 50}});
    expectRect(left->frame(), {0, 0, 397, 100});
    expectRect(right->frame(), {403, 0, 3, 100});
    ZvObjectPtr<ZvObject> stored = preferences()->objectForKey(name.get());
    ASSERT_TRUE(stored);
    EXPECT_FLOAT_EQ(static_cast<ZvNumber*>(stored.get())->floatValue(), 397);
}

TEST_F(ZvSplitViewTest, StackedDragMovesTheHorizontalDivider)
{
    // Without a call to setVertical the views are stacked; 100 + 6 + 100 fills the height of 206.
    ZvObjectPtr<ZvSplitView> split = ZvSplitView::splitViewWithFrame({0, 0, 200, 206});
    left = ColourView::make({0, 0, 200, 100}, 0xFFFF0000);
    right = ColourView::make({0, 106, 200, 100}, 0xFF0000FF);
    split->addSubview(left.get());
    split->addSubview(right.get());
    content()->addSubview(split.get());
    // y 63 becomes the divider's centre, so the first view ends at 60 and the second runs from 66
    // to 206.
    drag({50, 103}, {{50, 63}});
    expectRect(left->frame(), {0, 0, 200, 60});
    expectRect(right->frame(), {0, 66, 200, 140});
}

// Holds the divider between 150 and 250 and snaps it to tens.
struct LimitingDelegate : ZvSplitViewDelegate
{
    float constrainMinCoordinate(ZvSplitView*, float, int32_t) override { return 150; }
    float constrainMaxCoordinate(ZvSplitView*, float, int32_t) override { return 250; }
    float constrainSplitPosition(ZvSplitView*, float proposed, int32_t index) override
    {
        indexes.push_back(index);
        // The cast drops the fraction, so 197 becomes 190, not 200.
        return float(int(proposed / 10) * 10);
    }
    std::vector<int32_t> indexes;
};

TEST_F(ZvSplitViewTest, DelegateLimitsAndSnapsTheDrag)
{
    struct Case
    {
        int to;
        float firstWidth;
    };
    // The expected width is the held and snapped centre less half the divider: 20 is raised to 150
    // and gives 147, 197 snaps to 190 and gives 187, 390 is lowered to 250 and gives 247.
    for (const Case& c : {Case{20, 147}, Case{197, 187}, Case{390, 247}}) {
        SCOPED_TRACE(c.to);
        ZvObjectPtr<ZvSplitView> split = sideBySide(406, 100, 300);
        LimitingDelegate delegate;
        split->setDelegate(&delegate);
        content()->addSubview(split.get());
        drag({103, 50}, {{c.to, 50}});
        EXPECT_FLOAT_EQ(left->frame().width, c.firstWidth);
        EXPECT_FLOAT_EQ(right->frame().x, c.firstWidth + 6);
        // The drag queues one move and one release; two position requests are expected, both for
        // divider 0, the only one between two views.
        EXPECT_EQ(delegate.indexes, (std::vector<int32_t>{0, 0}));
        // The delegate is a local destroyed before `split`, so it is detached first. Removing the
        // split view then leaves the content free for the next case, which uses the same origin.
        split->setDelegate(nullptr);
        split->removeFromSuperview();
    }
}

TEST_F(ZvSplitViewTest, PressOnASubviewDoesNotDrag)
{
    ZvObjectPtr<ZvSplitView> split = sideBySide(406, 100, 300);
    content()->addSubview(split.get());
    // x 50 lies inside the first view, clear of the divider. The handler is called directly with
    // no move or release queued, so it has to return on its own.
    split->mouseDown(ZvEvent::mouseEventWithType(ZvLeftMouseDown, 50, 50, 0, 0, window.get(), 1).get());
    expectRect(left->frame(), {0, 0, 100, 100});
    expectRect(right->frame(), {106, 0, 300, 100});
}

} // namespace
