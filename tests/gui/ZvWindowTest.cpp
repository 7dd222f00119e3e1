/*
 * Checks how a window bound to a Qt widget draws its views and passes input to them. For drawing,
 * a marked view is redrawn into the back buffer, and the flushed area, aligned to pixels, is
 * repainted on the widget; the tests read the buffer, the screen and Qt's paint regions
 * separately. For input, Qt key and mouse events are translated and sent to the first responder or
 * the view under the mouse. The last tests run the window's own tracking loop and end it by a
 * release, a closed widget or a quit. settle() comes between marking a view and reading its
 * pixels.
 */
#include "foundation/ZvThread.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvKeyTranslation.h"
#include "gui/ZvWindowWin.h"
#include "platform/PlatformKeyboard.h"
#include "tests/gui/GuiFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ColourView;

namespace {

// Records the areas Qt repaints on the widget.
class PaintRecorder final : public QObject
{
public:
    // Qt drops the filter by itself when the recorder is destroyed, so a recorder local to a test
    // needs no removal.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Adds up the regions of all paint events since the recorder was made, so it has to be
        // created after the drawing that should not count.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the widget handle the event as usual; true would stop its painting.
        return false;
    }
    QRegion painted;
};

// Reads what the views drew into the window's own buffer, whether or not Qt has repainted the
// widget from it. The cast is unchecked, so the window must be a ZvWindowWin.
uint32_t bufferPixel(ZvWindow* window, int x, int y)
{
    return static_cast<ZvWindowWin*>(window)->backBuffer().pixel(x, y);
}

class ZvWindowTest : public TestGui::WindowFixture
{
protected:
    ZvObjectPtr<ZvEvent> lastEvent(ColourView* view)
    {
        return view->events.empty() ? ZvObjectPtr<ZvEvent>() : view->events.back();
    }
};

} // namespace

TEST(ZvBackBufferTest, TakesTheLargestWidthAndHeight)
{
    // Width and height are taken separately: 1920 comes from one screen and 1200 from the other.
    // No screens give an empty size.
    EXPECT_EQ(ZvBackBufferSize({QSize(1920, 1080), QSize(1280, 1200)}), QSize(1920, 1200));
    EXPECT_EQ(ZvBackBufferSize({QSize(800, 600)}), QSize(800, 600));
    EXPECT_EQ(ZvBackBufferSize({}), QSize(0, 0));
}

TEST(ZvFlushRectangleTest, AlignsOutwardAndGrowsByOne)
{
    struct Case
    {
        ZvRect dirty;
        QRect expected;
    };
    // The left and top edges round down, the right and bottom up, and then each side grows by one
    // pixel. In the first case x 10.5 to 40.5 becomes 10 to 41, then 9 to 42, a width of 33. The
    // last case shows that the result is not clipped at 0.
    const Case cases[] = {
        {{10.5f, 20.5f, 30, 40}, QRect(9, 19, 33, 43)},
        {{10, 20, 30, 40}, QRect(9, 19, 32, 42)},
        {{0, 0, 0.25f, 5}, QRect(-1, -1, 3, 7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZvFlushRectangle(c.dirty), c.expected);
}

TEST_F(ZvWindowTest, BindingGivesAContentViewOfTheWidgetSize)
{
    EXPECT_FLOAT_EQ(content()->frame().width, 240);
    EXPECT_FLOAT_EQ(content()->frame().height, 160);
    EXPECT_TRUE(content()->isOpaque());
    EXPECT_EQ(content()->autoresizingMask(), 18u);
    EXPECT_EQ(window->windowHandle(), widget.get());
    // A null handle gives no window instead of one without a widget.
    EXPECT_FALSE(ZvWindow::windowWithHandle(nullptr, 0));
    // The desktop painted the theme's colour (0.09765625 grey: byte 24).
    EXPECT_EQ(bufferPixel(window.get(), 100, 100), 0xFF181818u);
    EXPECT_EQ(screen().pixel(100, 100), 0xFF181818u);
}

TEST_F(ZvWindowTest, MarkingOneViewRepaintsOnlyItsRectangle)
{
    auto left = ColourView::make({10, 10, 40, 30}, 0xFFFF0000);
    auto right = ColourView::make({100, 10, 40, 30}, 0xFF00FF00);
    content()->addSubview(left.get());
    content()->addSubview(right.get());
    left->setNeedsDisplay(true);
    right->setNeedsDisplay(true);
    // Draws both views once in their first colours, so that the old colour of the right one can be
    // recognised later.
    settle();
    EXPECT_EQ(screen().pixel(20, 20), 0xFFFF0000u);
    EXPECT_EQ(screen().pixel(110, 20), 0xFF00FF00u);

    // Installed after the first drawing, so it sees only the repaint caused by the second marking.
    PaintRecorder recorder(widget.get());
    left->colour = ZvColor::colorWithCalibratedRed(0, 0, 1, 1);
    // The right view changes its colour too but is not marked. If it were redrawn by mistake, its
    // pixel would turn yellow.
    right->colour = ZvColor::colorWithCalibratedRed(1, 1, 0, 1);
    left->drawn.clear();
    right->drawn.clear();
    left->setNeedsDisplay(true); // only the left one
    settle();
    EXPECT_EQ(bufferPixel(window.get(), 20, 20), 0xFF0000FFu);
    EXPECT_EQ(bufferPixel(window.get(), 110, 20), 0xFF00FF00u); // still the old colour
    EXPECT_TRUE(right->drawn.empty());
    // The view's rectangle (10, 10, 40, 30) with the one pixel that flushing adds on each side.
    EXPECT_EQ(recorder.painted.boundingRect(), QRect(9, 9, 42, 32));
}

TEST_F(ZvWindowTest, NonOpaqueViewRedrawsThroughItsOpaqueParent)
{
    auto parent = ColourView::make({20, 20, 100, 100}, 0xFF0000FF, true);
    auto child = ColourView::make({10, 10, 20, 20}, 0x80FF0000);
    content()->addSubview(parent.get());
    parent->addSubview(child.get());
    settle();
    parent->drawn.clear();
    // The child is not opaque, so marking it also marks the opaque parent behind it, but only over
    // the child's area: 20 wide at x 10 in the parent's coordinates, not the full 100.
    child->setNeedsDisplay(true);
    EXPECT_TRUE(parent->needsDisplay());
    EXPECT_FLOAT_EQ(parent->dirtyRect().width, 20);
    settle();
    ASSERT_EQ(parent->drawn.size(), 1u);
    EXPECT_FLOAT_EQ(parent->drawn[0].x, 10);
    EXPECT_FLOAT_EQ(parent->drawn[0].width, 20);
    // Half-transparent red over the parent's blue, not over old red.
    const uint32_t pixel = bufferPixel(window.get(), 35, 35);
    // Alpha 0x80 over fresh blue gives red 128 and blue 127. Blending over the earlier result
    // instead would add to the red: 128 + 128 * 127 / 255 is about 192.
    EXPECT_NEAR(qRed(pixel), 128, 2);
    EXPECT_NEAR(qBlue(pixel), 127, 2);
}

TEST_F(ZvWindowTest, HiddenViewsAreSkipped)
{
    auto hidden = ColourView::make({10, 10, 40, 40}, 0xFFFF0000);
    auto inner = ColourView::make({5, 5, 10, 10}, 0xFF00FF00);
    hidden->addSubview(inner.get());
    hidden->setHidden(true);
    content()->addSubview(hidden.get());
    hidden->setNeedsDisplay(true);
    // The inner view is not hidden itself; it is skipped because its parent is. Its mark stays
    // set, since it was never drawn.
    inner->setNeedsDisplay(true);
    settle();
    EXPECT_TRUE(hidden->drawn.empty());
    EXPECT_TRUE(inner->drawn.empty());
    EXPECT_TRUE(inner->needsDisplay());
    EXPECT_EQ(bufferPixel(window.get(), 20, 20), 0xFF181818u);
}

TEST_F(ZvWindowTest, MarkingWithoutAWindowChangesNothing)
{
    auto loose = ColourView::make({0, 0, 10, 10}, 0xFFFF0000);
    loose->setNeedsDisplay(false);
    // A view in no window does not collect dirty areas: the rectangle passed here is not kept.
    loose->setNeedsDisplayInRect({0, 0, 5, 5});
    EXPECT_TRUE(ZvRectIsEmpty(loose->dirtyRect()));
    EXPECT_FALSE(loose->needsDisplay());
}

TEST_F(ZvWindowTest, FlushRepaintsTheLockedAreaAlignedOutward)
{
    PaintRecorder recorder(widget.get());
    // Nothing is drawn between lock and unlock, so the flushed area comes from the locked
    // rectangle alone.
    window->lockFocusInRect({10.5f, 20.5f, 30, 40}, false);
    window->unlockFocus();
    window->disableFlushWindow();
    // Flushing while disabled does nothing but also forgets nothing. The area is still pending
    // when flushing is enabled again, and flushWindowIfNeeded() then sends it and empties it.
    window->flushWindow();
    EXPECT_FLOAT_EQ(window->flushRect().width, 30); // kept while disabled
    window->enableFlushWindow();
    window->flushWindowIfNeeded();
    EXPECT_TRUE(ZvRectIsEmpty(window->flushRect()));
    // Unlocking the focus has to take the window's context away again, or later drawing would
    // still go to it.
    EXPECT_EQ(ZvGraphics::currentContext(), nullptr);
    settle();
    EXPECT_EQ(recorder.painted.boundingRect(), QRect(9, 19, 33, 43));
}

TEST_F(ZvWindowTest, ALargerWidgetGrowsTheBackBuffer)
{
    auto* buffered = static_cast<ZvWindowWin*>(window.get());
    const QSize before = buffered->backBuffer().size();
    // 100 pixels wider than the buffer, so the old buffer cannot cover the widget.
    widget->resize(before.width() + 100, 200);
    settle();
    EXPECT_EQ(buffered->backBuffer().width(), before.width() + 100);
    EXPECT_FLOAT_EQ(content()->frame().width, before.width() + 100);
    // This pixel lies in the strip the old buffer did not have, so the new part must have been
    // painted as well.
    EXPECT_EQ(screen().pixel(before.width() + 50, 100), 0xFF181818u);
}

TEST_F(ZvWindowTest, KeysCarryVirtualKeyCodesFlagsAndCharacters)
{
    auto view = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
    view->acceptsFirst = true;
    content()->addSubview(view.get());
    ASSERT_TRUE(window->makeFirstResponder(view.get()));
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        uint16_t keyCode;
        uint32_t flags;
        char16_t character;
    };
    // The flags add up: Shift is 0x20000 and Control 0x40000, so both give 0x60000. Function keys
    // and Home carry 0x800000 and keypad keys 0x200000, while Escape carries none. A character of
    // 0 means that it is not checked.
    const Case cases[] = {
        {Qt::Key_F11, Qt::NoModifier, 0x7A, 0x800000, 0xF70E},
        {Qt::Key_F12, Qt::NoModifier, 0x7B, 0x800000, 0xF70F},
        {Qt::Key_5, Qt::KeypadModifier, 0x65, 0x200000, u'5'},
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, 0x41, 0x60000, 0},
        {Qt::Key_Home, Qt::NoModifier, 0x24, 0x800000, 0xF729},
        {Qt::Key_Escape, Qt::NoModifier, 0x1B, 0, 27},
        {Qt::Key_Semicolon, Qt::NoModifier, 0xBA, 0, u';'},
    };
    for (const Case& c : cases) {
        // Also drops the key-up event left by the previous case, so exactly one event is expected
        // after the press.
        view->events.clear();
        QTest::keyPress(widget.get(), c.key, c.modifiers);
        ASSERT_EQ(view->events.size(), 1u) << c.keyCode;
        ZvEvent* event = view->events[0].get();
        EXPECT_EQ(event->type(), ZvKeyDown);
        EXPECT_EQ(event->keyCode(), c.keyCode);
        EXPECT_EQ(event->modifierFlags(), c.flags) << c.keyCode;
        if (c.character) {
            EXPECT_EQ(event->characters()->characterAtIndex(0), c.character) << c.keyCode;
        }
        QTest::keyRelease(widget.get(), c.key, c.modifiers);
    }
}

TEST(ZvKeyTranslationTest, PrintAndClearGiveTheirFunctionCharacters)
{
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        uint16_t keyCode;
        uint32_t flags;
        char16_t character;
    } cases[] = {
        {Qt::Key_Print, Qt::NoModifier, 0x2A, 0x800000, 0xF738},
        {Qt::Key_Clear, Qt::NoModifier, 0xFE, 0x800000, 0xF73A},
        {Qt::Key_Clear, Qt::KeypadModifier, 0x0C, 0, 0}, // keypad 5 without Num Lock
        {Qt::Key_Print, Qt::ShiftModifier, 0x2A, 0x820000, 0xF738},
    };
    // Calls the translation directly, without a window. Unlike in the table above, a character of
    // 0 is checked here and means an empty string.
    for (const Case& c : cases) {
        const ZvTranslatedKey key = ZvTranslateKeyEvent(QKeyEvent(QEvent::KeyPress, c.key, c.modifiers));
        EXPECT_EQ(key.type, ZvKeyDown) << c.keyCode;
        EXPECT_EQ(key.keyCode, c.keyCode);
        EXPECT_EQ(key.modifierFlags, c.flags) << c.keyCode;
        const QString expected = c.character ? QString(QChar(c.character)) : QString();
        EXPECT_EQ(key.characters, expected) << c.keyCode;
        EXPECT_EQ(key.charactersIgnoringModifiers, expected) << c.keyCode;
    }
}

TEST(ZvKeyTranslationTest, CapsLockHeldShiftsTheOtherKeysUntilItsRelease)
{
    // The events carry no modifiers of their own, so a Shift flag in the result can only come from
    // what the translation remembers between calls. The order of the calls below therefore
    // matters.
    const auto flagsOf = [](QEvent::Type type, Qt::Key key) {
        return ZvTranslateKeyEvent(QKeyEvent(type, key, Qt::NoModifier)).modifierFlags;
    };
    EXPECT_EQ(flagsOf(QEvent::KeyPress, Qt::Key_A), 0u);
    EXPECT_EQ(flagsOf(QEvent::KeyPress, Qt::Key_CapsLock), uint32_t(ZvShiftKeyMask));
    EXPECT_EQ(flagsOf(QEvent::KeyPress, Qt::Key_A), uint32_t(ZvShiftKeyMask)) << "held with another key";
    EXPECT_EQ(flagsOf(QEvent::KeyRelease, Qt::Key_A), uint32_t(ZvShiftKeyMask));
    EXPECT_EQ(flagsOf(QEvent::KeyPress, Qt::Key_F5), uint32_t(ZvShiftKeyMask | ZvFunctionKeyMask));
    // The Caps Lock release itself already reports no Shift. It also clears the remembered state,
    // which would otherwise reach tests that run later.
    EXPECT_EQ(flagsOf(QEvent::KeyRelease, Qt::Key_CapsLock), 0u);
    EXPECT_EQ(flagsOf(QEvent::KeyPress, Qt::Key_A), 0u);
}

TEST_F(ZvWindowTest, ModifierKeysAloneAreFlagEventsAndFeedTheKeyboardState)
{
    auto view = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
    view->acceptsFirst = true;
    content()->addSubview(view.get());
    window->makeFirstResponder(view.get());
    QTest::keyPress(widget.get(), Qt::Key_Shift);
    EXPECT_TRUE(view->events.empty()); // type 14 is not dispatched
    EXPECT_TRUE(Platform::isModifierKeyDown(Platform::ModifierKey::Shift));
    QTest::keyPress(widget.get(), Qt::Key_Control, Qt::ShiftModifier);
    EXPECT_TRUE(Platform::isModifierKeyDown(Platform::ModifierKey::LeftControl));
    // Both keys are released again so that the keyboard state, which is shared beyond this window,
    // does not keep them down for later tests.
    QTest::keyRelease(widget.get(), Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyRelease(widget.get(), Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(Platform::isModifierKeyDown(Platform::ModifierKey::Shift));
    EXPECT_FALSE(Platform::isModifierKeyDown(Platform::ModifierKey::LeftControl));

    // The event of a Shift press does not list Shift among its modifiers yet. The translation adds
    // the key's own flag, and for Control pressed with Shift held it gives both: 0x20000 + 0x40000
    // = 0x60000.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    const ZvTranslatedKey translated = ZvTranslateKeyEvent(shift);
    EXPECT_EQ(translated.type, ZvFlagsChanged);
    EXPECT_EQ(translated.keyCode, 0x10);
    EXPECT_EQ(translated.modifierFlags, uint32_t(ZvShiftKeyMask));
    QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ShiftModifier);
    EXPECT_EQ(ZvTranslateKeyEvent(control).modifierFlags, 0x60000u);
}

TEST_F(ZvWindowTest, TabWalksKeyViewsAndPageDownBecomesACommand)
{
    auto first = ColourView::make({0, 0, 20, 20}, 0xFFFF0000);
    auto second = ColourView::make({30, 0, 20, 20}, 0xFFFF0000);
    auto third = ColourView::make({60, 0, 20, 20}, 0xFFFF0000);
    for (ColourView* view : {first.get(), second.get(), third.get()}) {
        view->acceptsFirst = view->keyView = true;
        view->passKeysOn = true; // keys reach the window at the chain's end
        content()->addSubview(view);
    }
    // Only the forward links are set, and Shift+Tab still finds its way back, so linking has to
    // record the previous view too. The chain is left open at both ends.
    first->linkNextKeyView(second.get());
    second->linkNextKeyView(third.get());
    // Needed for the last Shift+Tab: the first view has no previous one, and the window then falls
    // back to this view.
    window->setInitialFirstResponder(first.get());
    window->makeFirstResponder(first.get());
    QTest::keyClick(widget.get(), Qt::Key_Tab);
    EXPECT_EQ(window->firstResponder(), second.get());
    QTest::keyClick(widget.get(), Qt::Key_Tab);
    EXPECT_EQ(window->firstResponder(), third.get());
    QTest::keyClick(widget.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->firstResponder(), second.get());
    QTest::keyClick(widget.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(widget.get(), Qt::Key_Backtab, Qt::ShiftModifier); // no previous: the initial one
    EXPECT_EQ(window->firstResponder(), first.get());
    QTest::keyClick(widget.get(), Qt::Key_PageDown);
    QTest::keyClick(widget.get(), Qt::Key_Up);
    QTest::keyClick(widget.get(), Qt::Key_Backspace);
    // PageDown, Up and Backspace arrive as commands 51, 41 and 6, in the order typed, at the view
    // that is first responder by then.
    EXPECT_EQ(first->commands, (std::vector<int32_t>{51, 41, 6}));
}

TEST_F(ZvWindowTest, ANewContentViewTakesTheFocusAwayFromTheOldTree)
{
    auto view = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
    view->acceptsFirst = true;
    content()->addSubview(view.get());
    ASSERT_TRUE(window->makeFirstResponder(view.get()));
    // Holds the old content view, so its tree outlives the replacement and the checks below test
    // detaching, not destruction.
    ZvObjectPtr<ZvView> old(content());
    ZvObjectPtr<ZvDesktop> replacement = ZvDesktop::desktop();
    window->setContentView(replacement.get());
    // The window itself takes over as first responder. If the old view stayed, keys would go on
    // reaching a tree that is no longer shown.
    EXPECT_EQ(window->firstResponder(), window.get()) << "no responder is left in the old tree";
    EXPECT_EQ(view->window(), nullptr);
    QTest::keyClick(widget.get(), Qt::Key_A);
    EXPECT_TRUE(view->events.empty()) << "keys no longer reach the old tree";

    // Setting the same content view again keeps its first responder.
    auto kept = ColourView::make({0, 0, 50, 50}, 0xFFFF0000);
    kept->acceptsFirst = true;
    replacement->addSubview(kept.get());
    ASSERT_TRUE(window->makeFirstResponder(kept.get()));
    // Setting the view that is already in place must not go through the replacement steps, which
    // would take the focus from its subview.
    window->setContentView(replacement.get());
    EXPECT_EQ(window->firstResponder(), kept.get());
}

TEST_F(ZvWindowTest, MousePressGoesToTheHitViewAndItsReleaseFollowsIt)
{
    auto view = ColourView::make({10, 10, 50, 50}, 0xFFFF0000);
    view->acceptsFirst = true;
    content()->addSubview(view.get());
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, QPoint(20, 30));
    EXPECT_EQ(window->firstResponder(), view.get());
    // The release lands outside the view and the widget, yet goes to the view that had the press.
    // Its location is passed on as it is, with x -5, not clamped to the widget.
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, QPoint(-5, 30)); // outside the widget
    ASSERT_EQ(view->events.size(), 2u);
    EXPECT_EQ(view->events[0]->type(), ZvLeftMouseDown);
    EXPECT_FLOAT_EQ(view->events[0]->locationInWindow().x, 20);
    EXPECT_EQ(view->events[1]->type(), ZvLeftMouseUp);
    EXPECT_FLOAT_EQ(view->events[1]->locationInWindow().x, -5);
    EXPECT_EQ(window->mouseDownView(), nullptr);

    view->events.clear();
    QTest::mouseDClick(widget.get(), Qt::LeftButton, {}, QPoint(20, 30));
    ASSERT_FALSE(view->events.empty());
    // A double click arrives as several events, so the loop counts the presses with a click count
    // of 2 instead of relying on their place in the list.
    int doubleClicks = 0;
    for (auto& event : view->events)
        doubleClicks += event->type() == ZvLeftMouseDown && event->clickCount() == 2;
    EXPECT_EQ(doubleClicks, 1);
    view->events.clear();
    QTest::mouseClick(widget.get(), Qt::RightButton, {}, QPoint(20, 30));
    ASSERT_EQ(view->events.size(), 2u);
    EXPECT_EQ(view->events[0]->type(), ZvRightMouseDown);
    EXPECT_EQ(view->events[1]->type(), ZvRightMouseUp);
}

// A click on a view goes to the view but leaves the keyboard with the widget's own control
// that held it (a text box here), a left click and a right one alike; the toolkit's first
// responder may change, the keyboard focus does not.
TEST_F(ZvWindowTest, AClickOnAViewLeavesTheKeyboardWithTheControlThatHadIt)
{
    auto view = ColourView::make({10, 10, 50, 50}, 0xFFFF0000);
    view->acceptsFirst = true;
    content()->addSubview(view.get());
    // A child of the widget, which deletes it, and placed beside the view so that the clicks at
    // (20, 30) miss it.
    auto* box = new QLineEdit(widget.get());
    box->setGeometry(120, 10, 100, 20);
    box->show();
    widget->activateWindow();
    // Qt reports a focus widget only for an active window, so the test waits for activation before
    // giving the box the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
    box->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), box);
    QTest::keyClicks(box, QStringLiteral("Cra"));
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        SCOPED_TRACE(button);
        view->events.clear();
        QTest::mouseClick(widget.get(), button, {}, QPoint(20, 30));
        ASSERT_EQ(view->events.size(), 2u) << "the view has the click";
        EXPECT_EQ(QApplication::focusWidget(), box) << "the window took the keyboard";
    }
    EXPECT_EQ(window->firstResponder(), view.get());
    // Types into whichever widget has the focus now, not into the box directly. The text becomes
    // "Crate" only if the clicks left the focus alone.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("te"));
    EXPECT_EQ(box->text(), QStringLiteral("Crate"));
}

namespace {

void postMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // In Qt, a move has no button that caused it; the buttons held down go in the separate buttons
    // argument.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // The event must be on the heap, because postEvent() takes ownership and deletes it after
    // delivery.
    QCoreApplication::postEvent(widget, new QMouseEvent(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button,
                                                        buttons, Qt::NoModifier));
}

// Posts a move to the widget from the main thread when run there.
struct MovePoster : ZvObject
{
    QWidget* widget = nullptr;
    std::atomic<int> ran{0};
};

int32_t postMoveOnMainThread(ZvObject* argument, ZvObject*)
{
    // The cast is unchecked: the argument has to be a MovePoster.
    auto* poster = static_cast<MovePoster*>(argument);
    postMouse(poster->widget, QEvent::MouseMove, QPoint(70, 40), Qt::LeftButton);
    poster->ran.fetch_add(1);
    return 0;
}

} // namespace

TEST_F(ZvWindowTest, TrackingLoopAnswersMovesAndTheReleaseWhileTimersAndPostedCallsRun)
{
    Threads::ZvThread* mainThread = Threads::ZvThread::currentThread();
    ASSERT_TRUE(mainThread);
    auto poster = ZvObjectPtr<MovePoster>::adopt(new MovePoster);
    poster->widget = widget.get();
    bool timerRan = false;
    // The first move comes from a timer, the second from a worker's call to the main thread,
    // the release from a second timer; none is queued when tracking starts. The release's timer
    // starts once the second move was answered, so that a busy machine cannot put it first.
    QTimer::singleShot(10, [&] {
        timerRan = true;
        postMouse(widget.get(), QEvent::MouseMove, QPoint(60, 40), Qt::LeftButton);
        // The worker is joined on the main thread, so performSelector() must return without
        // waiting for the call to run there; otherwise both threads would wait for each other. The
        // call runs later, inside the tracking loop.
        std::thread worker([&] { mainThread->performSelector(postMoveOnMainThread, poster.get(), nullptr); });
        worker.join();
    });
    std::vector<int32_t> types;
    for (int i = 0; i < 3; ++i) {
        if (i == 2)
            QTimer::singleShot(20, [&] { postMouse(widget.get(), QEvent::MouseButtonRelease, QPoint(-3, 40), Qt::NoButton); });
        // With false the call waits, and timers and posted calls keep running meanwhile. With
        // true, as after the loop, it returns null at once when nothing is queued.
        ZvObjectPtr<ZvEvent> event = window->nextEventMatchingMask(0x4083, false);
        ASSERT_TRUE(event);
        types.push_back(event->type());
        EXPECT_EQ(event->clickCount(), 1);
        // The window keeps the event it handed out as its current one until the next request; a
        // request that finds nothing resets it to null.
        EXPECT_EQ(window->currentEvent(), event.get());
    }
    EXPECT_EQ(types, (std::vector<int32_t>{ZvLeftMouseDragged, ZvLeftMouseDragged, ZvLeftMouseUp}));
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(poster->ran.load(), 1);
    EXPECT_FALSE(window->nextEventMatchingMask(0x4083, true)); // nothing queued
    EXPECT_EQ(window->currentEvent(), nullptr);
}

TEST_F(ZvWindowTest, TrackingEndsWithNullWhenTheWindowCloses)
{
    // Destroys the widget while nextEventMatchingMask() is waiting, so the wait has to end by
    // itself, without an event.
    QTimer::singleShot(10, [&] { widget.reset(); });
    ZvWindow* tracked = window.get();
    EXPECT_FALSE(tracked->nextEventMatchingMask(0x83, false));
    EXPECT_EQ(tracked->windowHandle(), nullptr);
    // The window object outlives its widget through the fixture's own reference, the only one left
    // after the binding has let go.
    EXPECT_EQ(window->retainCount(), 1); // the binding's reference is gone
}

TEST_F(ZvWindowTest, TrackingEndsWithNullOnQuitAndTheQuitStillHappens)
{
    // Starts as a real event, so the null expected at the end must have come from the tracking
    // call.
    ZvObjectPtr<ZvEvent> answer = ZvEvent::mouseEventWithType(0, 0, 0, 0, 0, nullptr, 1);
    bool tracked = false;
    // Started from a timer so that tracking runs nested inside exec(). The quit at 20 ms then
    // arrives during tracking; it has to end the inner wait and still make exec() return 7.
    QTimer::singleShot(0, [&] {
        answer = window->nextEventMatchingMask(0x83, false);
        tracked = true;
    });
    QTimer::singleShot(20, [] { QCoreApplication::exit(7); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // a swallowed quit would end here
    const int code = QCoreApplication::exec();
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(tracked);
    EXPECT_FALSE(answer);
}
