/*
 * Checks the view tree and the view geometry: adding, moving and removing subviews, hit testing,
 * key events that nobody handles, conversion between coordinate systems, autoresizing, frame
 * notifications and scrolling. Most tests hang plain or coloured views below the fixture window's
 * content view, change one thing and read back the links, rects or marks that should follow. A
 * superview link, the window and the next responder change together, for the whole subtree. The
 * conversion tests use numbers simple enough to work out by hand from frame origin, bounds origin
 * and scale.
 */
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "gui/ZvAlert.h"
#include "gui/ZvClipView.h"
#include "gui/ZvTableView.h"
#include "gui/ZvView.h"
#include "gui/ZvWindowWin.h"
#include "tests/gui/GuiFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ColourView;

namespace {

using TestGui::expectRect;

// Compares to within a few float steps, since the points have been through scaling and back.
void expectPoint(const ZvPoint& actual, float x, float y)
{
    EXPECT_FLOAT_EQ(actual.x, x);
    EXPECT_FLOAT_EQ(actual.y, y);
}

// A view whose y axis runs downwards from the top edge, for comparison with a plain ZvView at the
// same frame.
class FlippedView : public ZvView
{
public:
    static ZvObjectPtr<ZvView> make(const ZvRect& frame)
    {
        auto* view = new FlippedView;
        return ZvObjectPtr<ZvView>::adopt(view->initWithFrame(frame));
    }
    bool isFlipped() const override { return true; }
};

class TestClipView : public ZvClipView
{
public:
    static ZvObjectPtr<TestClipView> make(const ZvRect& frame)
    {
        // The new object is adopted before it is initialised, so the pointer keeps the type
        // TestClipView and the test can reach scrolledTo.
        auto view = ZvObjectPtr<TestClipView>::adopt(new TestClipView);
        view->initWithFrame(frame);
        return view;
    }
    // Notes the requested point and then really moves the bounds. Without the move, later calls
    // would still work from the old visible area.
    void scrollToPoint(ZvPoint point) override
    {
        scrolledTo.push_back(point);
        setBoundsOrigin(point);
    }
    std::vector<ZvPoint> scrolledTo;
};

using ZvViewTreeTest = TestGui::WindowFixture;

} // namespace

TEST_F(ZvViewTreeTest, AddingMovesAViewWithItsWindowAndResponder)
{
    auto first = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
    auto second = ColourView::make({60, 0, 50, 50}, 0xFF00FF00);
    auto child = ColourView::make({5, 5, 10, 10}, 0xFF0000FF);
    auto grandchild = ColourView::make({1, 1, 2, 2}, 0xFF0000FF);
    // The subtree is put together before it has a window, so adding its top view must hand the
    // window down two levels, to the grandchild.
    child->addSubview(grandchild.get());
    first->addSubview(child.get());
    EXPECT_EQ(child->window(), nullptr);
    content()->addSubview(first.get());
    content()->addSubview(second.get());
    EXPECT_EQ(grandchild->window(), window.get());
    // The child is added to a second parent without being removed first. The add itself has to
    // take it from the old parent, or it would sit in two lists.
    second->addSubview(child.get());
    EXPECT_EQ(first->subviewCount(), 0u);
    EXPECT_EQ(second->subviewAtIndex(second->subviewCount() - 1), child.get());
    EXPECT_EQ(child->superview(), second.get());
    EXPECT_EQ(child->nextResponder(), second.get());
    EXPECT_EQ(grandchild->window(), window.get());
    EXPECT_EQ(content()->nextResponder(), window.get());
}

TEST_F(ZvViewTreeTest, AddingAnAncestorOrItselfChangesNothing)
{
    auto parent = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
    auto child = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    parent->addSubview(child.get());
    // Parent to child already exists, so this add would close a loop in the tree. Adding a view to
    // itself is the shortest such loop, and null is ignored as well.
    child->addSubview(parent.get());
    child->addSubview(child.get());
    child->addSubview(nullptr);
    EXPECT_EQ(child->subviewCount(), 0u);
    EXPECT_EQ(parent->superview(), nullptr);
    EXPECT_EQ(child->superview(), parent.get());
}

TEST(ZvTableViewClassRecordTest, IsAKindOfControlThatNoViewIs)
{
    EXPECT_STREQ(ZvTableViewClassRecord.className, "ZvTableView");
    EXPECT_EQ(ZvTableViewClassRecord.superclass, &ZvControl::classRecord);
    EXPECT_STREQ(ZvTableColumnClassRecord.className, "ZvTableColumn");
    EXPECT_EQ(ZvTableColumnClassRecord.superclass, &ZvObject::classRecord);
    // Has no class record of its own, so it answers with the one inherited from ZvControl. Being a
    // control must not be enough to pass as a table view.
    struct PlainControl : ZvControl
    {
    };
    auto control = ZvObjectPtr<ZvControl>::adopt(new PlainControl);
    EXPECT_TRUE(control->isKindOfClass(&ZvControl::classRecord));
    EXPECT_FALSE(control->isKindOfClass(&ZvTableViewClassRecord));
}

TEST_F(ZvViewTreeTest, RemovingDetachesTheWholeSubtree)
{
    auto parent = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
    auto child = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    auto grandchild = ColourView::make({0, 0, 5, 5}, 0xFFFF0000);
    content()->addSubview(parent.get());
    parent->addSubview(child.get());
    child->addSubview(grandchild.get());
    // Leaves a redraw mark inside the subtree, while the two views above are cleared. Removal must
    // drop the mark below without passing anything up.
    grandchild->setNeedsDisplay(true);
    content()->setNeedsDisplay(false);
    parent->setNeedsDisplay(false);
    parent->removeSubview(child.get());
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(child->window(), nullptr);
    EXPECT_EQ(grandchild->window(), nullptr);
    EXPECT_EQ(child->nextResponder(), nullptr);
    EXPECT_FALSE(child->needsDisplay());
    // Removing without display marks nothing in the parent or above it; removeFromSuperview does.
    EXPECT_TRUE(ZvRectIsEmpty(parent->dirtyRect()));
    EXPECT_FALSE(parent->needsDisplay());
    EXPECT_TRUE(ZvRectIsEmpty(content()->dirtyRect()));
    EXPECT_FALSE(content()->needsDisplay());
    parent->addSubview(child.get());
    // Cleared again so that the rect read below comes from the removal alone.
    parent->setNeedsDisplay(false);
    content()->setNeedsDisplay(false);
    child->removeFromSuperview();
    // The parent sits at the content view's origin, so the child's frame {0, 0, 10, 10} reads the
    // same in both systems.
    expectRect(content()->dirtyRect(), {0, 0, 10, 10});
}

TEST_F(ZvViewTreeTest, DestroyingAViewDetachesItsSubviews)
{
    auto child = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    {
        auto parent = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
        content()->addSubview(parent.get());
        parent->addSubview(child.get());
        // Takes the parent out of the window, so the local pointer is its last owner and the end
        // of the block destroys it.
        parent->removeFromSuperview();
        // The child is already a subview of this parent. Adding it again must not retain it twice,
        // or the count of 1 at the end would not come out.
        parent->addSubview(child.get());
    }
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(child->window(), nullptr);
    EXPECT_EQ(child->nextResponder(), nullptr);
    // What remains is the test's own reference: the dying parent gave up its hold and cleared the
    // child's links.
    EXPECT_EQ(child->retainCount(), 1);
}

TEST_F(ZvViewTreeTest, ReplaceKeepsThePlace)
{
    auto a = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    auto b = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    auto c = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    auto d = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    content()->addSubview(a.get());
    content()->addSubview(b.get());
    content()->addSubview(c.get());
    content()->replaceSubview(b.get(), d.get());
    ASSERT_EQ(content()->subviewCount(), 3u);
    EXPECT_EQ(content()->subviewAtIndex(1), d.get());
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_EQ(d->window(), window.get());
    EXPECT_TRUE(d->needsDisplay());
    // With null as the old view there is no place to take over. The order is then a, d, c, b,
    // which puts b at index 3.
    content()->replaceSubview(nullptr, b.get()); // append
    EXPECT_EQ(content()->subviewAtIndex(3), b.get());
    auto stranger = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    content()->replaceSubview(stranger.get(), a.get()); // not a subview: nothing
    EXPECT_EQ(content()->subviewAtIndex(0), a.get());
    // A null replacement is a plain removal and takes the count from four to three.
    content()->replaceSubview(a.get(), nullptr);
    EXPECT_EQ(content()->subviewCount(), 3u);
}

TEST_F(ZvViewTreeTest, HitTestTakesTheBackMostAndIncludesEdges)
{
    auto back = ColourView::make({10, 10, 50, 50}, 0xFFFF0000);
    auto front = ColourView::make({30, 30, 50, 50}, 0xFF00FF00);
    content()->addSubview(back.get());
    content()->addSubview(front.get());
    // The first view covers 10 to 60 and the second 30 to 80, so both contain this point. The one
    // added first wins.
    EXPECT_EQ(content()->hitTest({40, 40}), back.get());
    EXPECT_EQ(content()->hitTest({80, 80}), front.get()); // right and bottom edge
    EXPECT_EQ(content()->hitTest({5, 5}), content());
    EXPECT_EQ(content()->hitTest({500, 5}), nullptr);
}

TEST_F(ZvViewTreeTest, HiddenSubtreeIsNotHit)
{
    auto hidden = ColourView::make({10, 10, 50, 50}, 0xFFFF0000);
    auto inner = ColourView::make({0, 0, 20, 20}, 0xFF00FF00);
    hidden->addSubview(inner.get());
    content()->addSubview(hidden.get());
    // The inner view starts at the corner of its parent, so it covers 10 to 30 in the content view
    // and 15 lies inside it. This check shows that hiding the parent is what changes the answer.
    EXPECT_EQ(content()->hitTest({15, 15}), inner.get());
    hidden->setHidden(true);
    EXPECT_EQ(content()->hitTest({15, 15}), content());
    // The inner view's own flag was not set; the answer comes from walking up to its parent.
    EXPECT_TRUE(inner->isHiddenOrHasHiddenAncestor());
}

TEST_F(ZvViewTreeTest, KeyEventsEndInABeepButKeyUpsDoNot)
{
    int beeps = 0;
    // The handler holds a reference to a local counter, so it must be replaced before this
    // function returns.
    ZvSetBeepHandler([&beeps] { ++beeps; });
    auto view = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    auto down = ZvEvent::keyEventWithType(ZvKeyDown, 0, 0, 0, 0, nullptr, nullptr, nullptr, false, 0x41);
    auto up = ZvEvent::keyEventWithType(ZvKeyUp, 0, 0, 0, 0, nullptr, nullptr, nullptr, false, 0x41);
    // The qualified call skips any override in ColourView and runs the base behaviour. The view
    // has no superview, so the chain ends right here and the key-down beeps.
    view->ZvView::keyDown(down.get());
    view->forwardToChainEnd(up.get());
    view->sendToLastResponder(down.get());
    ZvSetBeepHandler({});
    // Three events went out. The two key-downs beep and the key-up stays silent.
    EXPECT_EQ(beeps, 2);
    EXPECT_FALSE(view->respondsToCommand(51));
}

TEST(ZvViewGeometryTest, InitClampsNegativeSizes)
{
    auto wide = ZvView::viewWithFrame({5, 5, -3, 10});
    // A negative size becomes 0 and the origin stays where it was; the rect is not turned round to
    // keep its area.
    expectRect(wide->frame(), {5, 5, 0, 10});
    expectRect(wide->bounds(), {0, 0, 0, 10});
    auto tall = ZvView::viewWithFrame({5, 5, 10, -3});
    expectRect(tall->frame(), {5, 5, 10, 0});
}

using ZvViewTransformTest = TestGui::WindowFixture;

TEST_F(ZvViewTransformTest, PointsMapToTheWindowAndBack)
{
    auto plain = ZvView::viewWithFrame({10, 20, 100, 50});
    auto flipped = FlippedView::make({10, 20, 100, 50});
    content()->addSubview(plain.get());
    content()->addSubview(flipped.get());
    expectPoint(plain->convertPointToView({0, 0}, nullptr), 10, 20);
    // A flipped view has its zero at the top edge, which lies at 20 + 50 = 70 in the unflipped
    // window.
    expectPoint(flipped->convertPointToView({0, 0}, nullptr), 10, 70);
    for (ZvView* view : {plain.get(), flipped.get()}) {
        // The third point lies outside the bounds, since conversion must not clip or clamp.
        for (ZvPoint point : {ZvPoint{3, 4}, ZvPoint{99, 1}, ZvPoint{-5, 48.5f}}) {
            const ZvPoint there = view->convertPointToView(point, nullptr);
            const ZvPoint back = view->convertPointFromView(there, nullptr);
            expectPoint(back, point.x, point.y);
        }
    }
    expectPoint(plain->convertPointFromView({7, 8}, plain.get()), 7, 8);
    // The bounds origin names the point shown at the frame's corner, so y 30 now lands where y 0
    // did before.
    plain->setBoundsOrigin({0, 30});
    expectPoint(plain->convertPointToView({0, 30}, nullptr), 10, 20);
}

TEST_F(ZvViewTransformTest, BoundsSizeScalesAndRectsConvert)
{
    auto view = ZvView::viewWithFrame({10, 10, 100, 50});
    content()->addSubview(view.get());
    // Bounds of 50 by 25 in a frame of 100 by 50 give a scale of 2, so the point 10 maps to 10 +
    // 10 * 2 = 30 and a length of 5 becomes 10.
    view->setBoundsSize({50, 25});
    expectPoint(view->convertPointToView({10, 10}, nullptr), 30, 30);
    expectRect(view->convertRectToView({0, 0, 5, 5}, nullptr), {10, 10, 10, 10});
    auto child = ZvView::viewWithFrame({5, 5, 10, 10});
    view->addSubview(child.get());
    expectRect(child->convertRectToView({0, 0, 10, 10}, view.get()), {5, 5, 10, 10});
    // Both levels add up: the child's corner at 5 maps to 10 + 5 * 2 = 20, and its size of 10
    // doubles to 20.
    expectRect(child->convertRectToView({0, 0, 10, 10}, nullptr), {20, 20, 20, 20});
}

TEST_F(ZvViewTransformTest, AutoresizingSharesTheGrowth)
{
    struct Case
    {
        uint32_t mask;
        ZvRect expected;
    };
    // The parent grows by 20 across and 30 up. One flexible part takes the whole growth of its
    // axis, so y goes from 10 to 40. Two share it equally, so x moves by 10. With mask 0 the child
    // stays put.
    const Case cases[] = {
        {ZvViewWidthSizable | ZvViewHeightSizable, {10, 10, 120, 80}},
        {ZvViewMinXMargin | ZvViewMaxXMargin, {20, 10, 100, 50}},
        {ZvViewMinYMargin, {10, 40, 100, 50}},        // the content view is not flipped
        {ZvViewMaxYMargin, {10, 10, 100, 50}},
        {0, {10, 10, 100, 50}},
    };
    for (const Case& c : cases) {
        auto parent = ZvView::viewWithFrame({0, 0, 200, 100});
        auto child = ZvView::viewWithFrame({10, 10, 100, 50});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child.get());
        parent->setFrameSize({220, 130});
        expectRect(child->frame(), c.expected);
    }
    // The same mask moved the child by 30 in an unflipped parent; in a flipped one it stays at y
    // 10.
    auto flippedParent = FlippedView::make({0, 0, 200, 100});
    auto child = ZvView::viewWithFrame({10, 10, 100, 50});
    child->setAutoresizingMask(ZvViewMinYMargin);
    flippedParent->addSubview(child.get());
    flippedParent->setFrameSize({200, 130});
    expectRect(child->frame(), {10, 10, 100, 50});
}

namespace {
class CountingObserver : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification*) override { ++count; }
    int count = 0;
};
} // namespace

TEST_F(ZvViewTransformTest, FrameChangesPostWhenAsked)
{
    auto view = ZvView::viewWithFrame({0, 0, 10, 10});
    CountingObserver observer;
    ZvNotificationCenter::defaultCenter()->addObserver(&observer, ZvViewFrameDidChangeNotification(), view.get());
    // Posting is off until asked for, so this real move is not counted.
    view->setFrameOrigin({1, 1});
    EXPECT_EQ(observer.count, 0);
    view->setPostsFrameChangedNotifications(true);
    view->setFrameOrigin({1, 1}); // posts even without a change
    view->setFrame({1, 1, 10, 10}); // no change at all: nothing
    view->setFrameSize({5, 5});
    // The two posts come from setFrameOrigin and setFrameSize. setFrame compares with the old
    // frame first and stays quiet when nothing differs.
    EXPECT_EQ(observer.count, 2);
    // The observer is a local registered by pointer, so it has to leave the centre before the test
    // returns.
    ZvNotificationCenter::defaultCenter()->removeObserver(&observer, nullptr, nullptr);
}

TEST_F(ZvViewTransformTest, ScaleWithANegativeComponentGivesAZeroScale)
{
    auto view = ZvView::viewWithFrame({0, 0, 100, 100});
    content()->addSubview(view.get());
    // The negative component counts as 0 and does not mirror the view. The width becomes 100 / 0,
    // which is infinite, and the height 100 / 2 = 50. Converting then gives x 40 * 0 = 0 and y 10
    // * 2 = 20.
    view->scaleUnitSquareToSize({-1, 2});
    EXPECT_TRUE(std::isinf(view->bounds().width));
    EXPECT_FLOAT_EQ(view->bounds().height, 50);
    expectPoint(view->convertPointToView({40, 10}, nullptr), 0, 20);
}

TEST_F(ZvViewTransformTest, ScrollRectToVisibleAsksTheClipView)
{
    auto clip = TestClipView::make({0, 0, 100, 100});
    auto document = ZvView::viewWithFrame({0, 0, 400, 400});
    clip->addSubview(document.get());
    content()->addSubview(clip.get());
    EXPECT_FALSE(document->scrollRectToVisible({10, 10, 20, 20})); // already visible
    EXPECT_TRUE(document->scrollRectToVisible({150, 20, 20, 20}));
    ASSERT_EQ(clip->scrolledTo.size(), 1u);
    // The rect ends at 170 and the clip view is 100 wide, so the least scroll that shows it is 170
    // - 100 = 70. Vertically 20 to 40 is visible already, so y stays 0.
    expectPoint(clip->scrolledTo[0], 70, 0);
    // After the scroll 70 to 170 is showing, and this rect runs from -50 to 250. No move could
    // show it whole, so nothing is asked of the clip view.
    EXPECT_FALSE(document->scrollRectToVisible({-50, 10, 300, 20})); // overhangs both sides
    auto loose = ZvView::viewWithFrame({0, 0, 10, 10});
    content()->addSubview(loose.get());
    // No clip view lies above this one, so there is nobody to ask and the answer is false.
    EXPECT_FALSE(loose->scrollRectToVisible({100, 100, 5, 5}));
}
