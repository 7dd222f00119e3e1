/*
 * Checks how a scroll view, its clip view and the document inside them keep each other in step.
 * Each fixture test builds a document, hands it to scroller(), which wraps it and places it in the
 * fixture's window, then scrolls, resizes or sends keys and reads the clip's bounds: their origin
 * is the scroll offset. The scroll view's frame is two pixels larger each way than the clip, so a
 * 602 by 100 scroller shows 600 by 98 of its document. Drawing is checked through the rectangles
 * that the document records and through pixels read back from the widget.
 */
#include "gui/ZvGraphics.h"
#include "gui/ZvScrollView.h"
#include "tests/gui/ControlFixture.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// A document that takes the focus, passes commands on and records what it is asked to draw.
class Document final : public ZvView
{
public:
    static ZvObjectPtr<Document> make(const ZvRect& frame)
    {
        auto view = ZvObjectPtr<Document>::adopt(new Document);
        view->initWithFrame(frame);
        return view;
    }
    bool acceptsFirstResponder() override { return true; }
    void drawRect(const ZvRect& rect) override
    {
        drawn.push_back(rect);
        ZvGraphics* context = ZvGraphics::currentContext();
        context->setColor(ZvColor::colorWithCalibratedRed(0, 0.5f, 0, 1).get());
        context->fillRect(rect);
    }
    std::vector<ZvRect> drawn;
};

class ZvScrollViewTest : public TestGui::ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        // Large enough for the widest and the tallest scroller used below, 602 and 302 pixels.
        widget->resize(640, 320);
        settle();
    }
    ZvObjectPtr<ZvScrollView> scroller(const ZvRect& frame, ZvView* document)
    {
        ZvObjectPtr<ZvScrollView> made = ZvScrollView::scrollViewWithFrame(frame);
        made->setDocumentView(document);
        place(made.get());
        return made;
    }
};

} // namespace

TEST_F(ZvScrollViewTest, ClipIsTiledInsideAOnePixelBorder)
{
    auto document = Document::make({0, 0, 2000, 98});
    ZvObjectPtr<ZvScrollView> scroll = scroller({10, 10, 602, 100}, document.get());
    TestGui::expectRect(scroll->contentView()->frame(), {1, 1, 600, 98});
    EXPECT_EQ(scroll->contentView()->autoresizingMask(), 18u);
    EXPECT_EQ(document->superview(), scroll->contentView());
    EXPECT_FLOAT_EQ(scroll->verticalPageScroll(), 10);
    // The scroller starts at x = 10, so column 10 is its one-pixel border and column 11 the first
    // that belongs to the document.
    EXPECT_TRUE(TestGui::nearColour(pixelAt(10, 50), qRgb(128, 128, 128), 1));   // the border
    EXPECT_TRUE(TestGui::nearColour(pixelAt(11, 50), qRgb(0, 128, 0), 1));       // the document
    scroll->setFrameSize({402, 60});
    TestGui::expectRect(scroll->contentView()->frame(), {1, 1, 400, 58});
}

TEST_F(ZvScrollViewTest, ScrollingStopsAtTheDocumentsEnds)
{
    auto document = Document::make({0, 0, 1000000, 98});
    ZvObjectPtr<ZvScrollView> scroll = scroller({0, 0, 602, 100}, document.get());
    struct Case
    {
        float wanted;
        float expected;
    };
    // The furthest offset is the document's width less the clip's, 1000000 - 600 = 999400, and the
    // nearest is 0. Between them an offset loses its fraction: 10.7 becomes 10, and 999399.5
    // becomes 999399 and not the end itself.
    const Case cases[] = {{2000000, 1000000 - 600}, {-50, 0}, {12345, 12345}, {10.7f, 10}, {999399.5f, 999399}};
    for (const Case& c : cases) {
        scroll->scrollClipViewToPoint({c.wanted, 0});
        EXPECT_FLOAT_EQ(scroll->contentView()->bounds().x, c.expected) << c.wanted;
        EXPECT_FLOAT_EQ(scroll->contentView()->bounds().y, 0);
    }
    scroll->contentView()->setIntegralScrolling(false);
    scroll->scrollClipViewToPoint({10.7f, 0});
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().x, 10.7f);
}

TEST_F(ZvScrollViewTest, NarrowDocumentStaysAtItsOrigin)
{
    // 300 pixels in a 600-pixel clip leave nothing to scroll, so the only valid offset is the
    // document's own x of 5. The document rectangle counts as 600 wide, the clip's width, although
    // the document is narrower.
    auto document = Document::make({5, 0, 300, 98});
    ZvObjectPtr<ZvScrollView> scroll = scroller({0, 0, 602, 100}, document.get());
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().x, 5);
    scroll->scrollClipViewToPoint({100, 0});
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().x, 5);
    TestGui::expectRect(scroll->contentView()->documentRect(), {5, 0, 600, 98});
}

TEST_F(ZvScrollViewTest, PageKeysMoveByTheHeightLessTheOverlap)
{
    // The clip is 300 high and the overlap is 10, so a page is 290: two presses of Page Down reach
    // 580 and one of Page Up returns to 290. The keys go to the document, which has the focus, and
    // reach the scroll view from there.
    auto document = Document::make({0, 0, 600, 2000});
    ZvObjectPtr<ZvScrollView> scroll = scroller({0, 0, 602, 302}, document.get());
    ASSERT_TRUE(window->makeFirstResponder(document.get()));
    QTest::keyClick(widget.get(), Qt::Key_PageDown);
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().y, 290);
    QTest::keyClick(widget.get(), Qt::Key_PageDown);
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().y, 580);
    QTest::keyClick(widget.get(), Qt::Key_PageUp);
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().y, 290);
    scroll->setVerticalPageScroll(400);   // more overlap than height: no move
    QTest::keyClick(widget.get(), Qt::Key_PageUp);
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().y, 290);
    EXPECT_TRUE(scroll->respondsToCommand(ZvCommandPageDown));
    EXPECT_FALSE(scroll->respondsToCommand(ZvCommandMoveUp));
}

TEST_F(ZvScrollViewTest, DocumentRedrawsOnlyItsVisibleRectangle)
{
    auto document = Document::make({0, 0, 1000000, 98});
    ZvObjectPtr<ZvScrollView> scroll = scroller({0, 0, 602, 100}, document.get());
    // Draws once, so that the first full drawing is over and the record cleared below holds just
    // what the scroll causes.
    pixelAt(0, 0);
    document->drawn.clear();
    scroll->scrollClipViewToPoint({5000, 0});
    pixelAt(0, 0);
    ASSERT_FALSE(document->drawn.empty());
    const ZvRect visible = scroll->contentView()->documentVisibleRect();
    TestGui::expectRect(visible, {5000, 0, 600, 98});
    for (const ZvRect& rect : document->drawn)
        EXPECT_TRUE(ZvRectContainsRect(visible, rect)) << rect.x << " " << rect.width;
}

TEST_F(ZvScrollViewTest, ShrunkenDocumentTakesTheClipHeight)
{
    auto document = Document::make({0, 0, 1000, 98});
    ZvObjectPtr<ZvScrollView> scroll = scroller({0, 0, 602, 100}, document.get());
    scroll->scrollClipViewToPoint({300, 0});
    // Both sides are corrected: the height of 40 grows back to the clip's 98, and the offset of
    // 300 falls to 700 - 600 = 100, the furthest that the new width allows.
    document->setFrameSize({700, 40});
    TestGui::expectRect(document->frame(), {0, 0, 700, 98});
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().x, 100);   // pulled back inside
}

TEST_F(ZvScrollViewTest, AutoscrollFollowsAPointerBeyondTheVisiblePart)
{
    auto document = Document::make({0, 0, 5000, 98});
    ZvObjectPtr<ZvScrollView> scroll = scroller({0, 0, 602, 100}, document.get());
    // The clip ends at x = 1 + 600 = 601, so a pointer at 621 is 20 beyond it and scrolls by those
    // 20. The pointer at 300 is inside, so the second call scrolls nothing and says so.
    ZvObjectPtr<ZvEvent> beyond = ZvEvent::mouseEventWithType(7, 621, 50, 0, 0, window.get(), 1);
    EXPECT_TRUE(document->autoscroll(beyond.get()));
    EXPECT_FLOAT_EQ(scroll->contentView()->bounds().x, 20);
    ZvObjectPtr<ZvEvent> inside = ZvEvent::mouseEventWithType(7, 300, 50, 0, 0, window.get(), 1);
    EXPECT_FALSE(document->autoscroll(inside.get()));
}

TEST_F(ZvScrollViewTest, ReplacedDocumentIsReleasedAndNoLongerFollowed)
{
    auto first = Document::make({0, 0, 5000, 98});
    auto second = Document::make({0, 0, 3000, 98});
    ZvObjectPtr<ZvScrollView> scroll = scroller({0, 0, 602, 100}, first.get());
    const int32_t before = first->retainCount();
    scroll->setDocumentView(second.get());
    EXPECT_EQ(first->retainCount(), before - 2);   // the clip's reference and the subview's
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(scroll->documentView(), second.get());
    // A document that is still followed would be stretched to the clip's height of 98, as the
    // shrunken one above is; this one keeps its 10 by 10.
    first->setFrameSize({10, 10});   // no longer observed: nothing follows
    TestGui::expectRect(first->frame(), {0, 0, 10, 10});

    // Held by a raw pointer, so the reference from alloc has to be given back by the release at
    // the end.
    ZvClipView* bare = ZvClipView::alloc();
    bare->initWithFrame({0, 0, 100, 100});
    bare->scrollToPoint({40, 40});   // without a document nothing scrolls
    EXPECT_FLOAT_EQ(bare->bounds().x, 0);
    EXPECT_FALSE(bare->acceptsFirstResponder());
    bare->release();
}
