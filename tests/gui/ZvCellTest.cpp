/*
 * Checks the values, styles and mouse tracking of cells, and how a control hands its work to its
 * cell and to the window's field editor. Plain cells are tested alone, without a window. The
 * tracking tests put a TestControl with an action cell into the fixture's window, queue drags and
 * releases, and then start the press, whose tracking consumes them before it returns; the recorder
 * shows which actions came out. The editing tests swap the window's field editor for
 * RecordingEditor through a factory that must be set before the editor is asked for and cleared
 * afterwards.
 */
#include "foundation/ZvNumber.h"
#include "gui/ZvActionCell.h"
#include "gui/ZvCell.h"
#include "gui/ZvControl.h"
#include "gui/ZvTextView.h"
#include "gui/ZvWindow.h"
#include "tests/gui/ControlFixture.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ActionRecorder;

namespace {

class TestControl final : public ZvControl
{
public:
    // Sets the frame first and the cell second, so the given cell is the one in use from then on.
    // The caller gets the sole handle made here, and adopt takes over the reference that comes
    // with new.
    static ZvObjectPtr<TestControl> make(const ZvRect& frame, ZvCell* cell)
    {
        auto control = ZvObjectPtr<TestControl>::adopt(new TestControl);
        control->initWithFrame(frame);
        control->setCell(cell);
        return control;
    }
};

// An action cell stores a target and an action, which a plain cell drops, so the tests that expect
// a control to send on its own need this one.
ZvObjectPtr<ZvCell> actionCell()
{
    ZvActionCell* cell = ZvActionCell::alloc();
    cell->init();
    return ZvObjectPtr<ZvCell>::adopt(cell);
}

ZvObjectPtr<ZvCell> textCell(const char16_t* text) { return ZvCell::cellWithString(ZvString::stringWithWideChars(text).get()); }

} // namespace

TEST(ZvCellTest, StateFollowsTheMixedStateRule)
{
    struct Case
    {
        bool mixedAllowed;
        int32_t set;
        int32_t expected;
    };
    // Without the mixed state whatever is not 0 becomes 1, so both 5 and -3 give 1. With it the
    // sign counts, and -3 becomes -1.
    const Case cases[] = {{false, 5, 1}, {false, -3, 1}, {true, -3, -1}, {true, 0, 0}, {false, 1, 1}};
    for (const Case& c : cases) {
        ZvObjectPtr<ZvCell> cell = textCell(u"x");
        cell->setAllowsMixedState(c.mixedAllowed);
        cell->setState(c.set);
        EXPECT_EQ(cell->state(), c.expected) << c.set << " mixed " << c.mixedAllowed;
    }
}

TEST(ZvCellTest, NextStateCyclesThroughMixedOnlyWhenAllowed)
{
    ZvObjectPtr<ZvCell> cell = textCell(u"x");
    cell->setNextState();
    EXPECT_EQ(cell->state(), ZvOnState);
    cell->setNextState();
    EXPECT_EQ(cell->state(), ZvOffState);
    cell->setAllowsMixedState(true);
    // The cell is off here, and the full cycle runs off, mixed, on: the first step gives -1 and
    // the second 1. Without the mixed state it just swaps 0 and 1.
    cell->setNextState();
    EXPECT_EQ(cell->state(), ZvMixedState);
    cell->setNextState();
    EXPECT_EQ(cell->state(), ZvOnState);
    cell->setState(-1);
    cell->setAllowsMixedState(false);   // leaving mixed moves on
    EXPECT_EQ(cell->state(), ZvOnState);
}

TEST(ZvCellTest, ValuesAreReadBackFromTheirText)
{
    ZvObjectPtr<ZvCell> cell = textCell(u"x");
    // The number is kept as text, so it can be read back while objectValue stays null. Code that
    // wants to know whether an object was set must not go by intValue.
    cell->setIntValue(42);
    EXPECT_EQ(cell->intValue(), 42);
    EXPECT_FALSE(cell->objectValue());
    EXPECT_FALSE(cell->hasValidObjectValue());
    // Both this value and -3.25 below are exact in binary, so a difference could only come from
    // the way through text.
    cell->setFloatValue(12.375f);
    EXPECT_FLOAT_EQ(cell->floatValue(), 12.375f);
    cell->setDoubleValue(-3.25);
    EXPECT_DOUBLE_EQ(cell->doubleValue(), -3.25);
    ZvObjectPtr<ZvString> text = ZvString::stringWithWideChars(u"17");
    cell->setObjectValue(text.get());
    // Compares pointers: the cell must hand back the very object it was given, while intValue is
    // read from its text, 17.
    EXPECT_EQ(cell->objectValue().get(), text.get());
    EXPECT_EQ(cell->intValue(), 17);
    // A null string is allowed and reads as 0 in the numeric getters.
    cell->setStringValue(nullptr);
    EXPECT_EQ(cell->intValue(), 0);
    EXPECT_FLOAT_EQ(cell->floatValue(), 0);
}

TEST(ZvCellTest, FontTurnsAnImageCellIntoATextCellTitledTitle)
{
    ZvCell* raw = ZvCell::alloc();
    raw->initImageCell(nullptr);
    auto cell = ZvObjectPtr<ZvCell>::adopt(raw);
    EXPECT_EQ(cell->type(), ZvImageCellType);
    EXPECT_EQ(cell->cellAttribute(ZvCellStyle), 1);
    // Merely setting a font changes the type of the cell and gives it a placeholder text, so the
    // order of calls matters when an image cell is set up.
    cell->setFont(ZvFont::defaultFontWithSize(10).get());
    EXPECT_EQ(cell->type(), ZvTextCellType);
    EXPECT_TRUE(cell->stringValue()->isEqualToString(ZvString::stringWithWideChars(u"title").get()));
}

TEST(ZvCellTest, DrawingRectIsInsetByTwo)
{
    ZvObjectPtr<ZvCell> cell = textCell(u"x");
    // Two pixels go from each side, so a size of 10 becomes 10 - 2 * 2 = 6.
    TestGui::expectRect(cell->drawingRectForBounds({0, 0, 10, 10}), {2, 2, 6, 6});
}

TEST(ZvCellTest, StyleAttributesMoveBetweenStyles)
{
    struct Case
    {
        int32_t start;
        int32_t attribute;
        int32_t value;
        int32_t expected;
    };
    // Each row gives the start style, the attribute, its new value and the resulting style. The
    // result depends on the start: clearing ZvCellStyleTwoOrThree turns 2 into 5 but 3 into 4, and
    // setting it turns 1 into 2 but leaves 3. Clearing ZvCellStyleSix goes from 6 to 2 and not
    // back to the style before, so setting and clearing do not cancel out.
    const Case cases[] = {
        {0, ZvCellStyleSix, 1, 6}, {6, ZvCellStyleSix, 0, 2}, {3, ZvCellStyleSix, 0, 3},
        {1, ZvCellStyleTwoOrThree, 1, 2}, {3, ZvCellStyleTwoOrThree, 1, 3}, {2, ZvCellStyleTwoOrThree, 0, 5},
        {3, ZvCellStyleTwoOrThree, 0, 4}, {5, ZvCellStyleTwoOrFour, 1, 4}, {1, ZvCellStyleTwoOrFour, 1, 2},
        {4, ZvCellStyleTwoOrFour, 0, 5}, {1, ZvCellStyleTwoOrFour, 0, 3},
    };
    for (const Case& c : cases) {
        ZvObjectPtr<ZvCell> cell = textCell(u"x");
        cell->setCellAttribute(ZvCellStyle, c.start);
        cell->setCellAttribute(c.attribute, c.value);
        EXPECT_EQ(cell->cellAttribute(ZvCellStyle), c.expected) << c.start << " " << c.attribute << " " << c.value;
    }
    ZvObjectPtr<ZvCell> cell = textCell(u"x");
    // An unknown attribute reads as 0 and is not an error.
    EXPECT_EQ(cell->cellAttribute(99), 0);
    cell->setCellAttribute(ZvCellDisabled, 1);
    EXPECT_FALSE(cell->isEnabled());
    EXPECT_FALSE(cell->acceptsFirstResponder());
}

TEST(ZvCellTest, PlainCellIgnoresTargetActionAndTag)
{
    ZvObjectPtr<ZvCell> cell = textCell(u"x");
    auto control = TestControl::make({0, 0, 10, 10}, cell.get());
    ActionRecorder recorder;
    // The control keeps neither value itself but passes them to its cell, and a plain cell drops
    // them. Both getters therefore answer as if nothing had been set.
    control->setAction(7);
    control->setTarget(&recorder);
    EXPECT_EQ(control->action(), 0);
    EXPECT_EQ(control->target(), nullptr);
    EXPECT_EQ(cell->tag(), -1);
    // With no target given and none stored, nobody takes the action and the answer is false. An
    // explicit target works even with a plain cell, and the sender is the control, not the cell.
    EXPECT_FALSE(control->sendAction(7, nullptr));
    EXPECT_TRUE(control->sendAction(7, &recorder));
    EXPECT_EQ(recorder.senders, (std::vector<ZvObject*>{control.get()}));
}

class ZvControlTrackingTest : public TestGui::ControlFixture
{
protected:
    void SetUp() override
    {
        // The window must exist before the control can be placed. The frame spans x from 20 to 80
        // and y from 20 to 40, so 30, 25 and 50, 30 are inside it, while 5, 5 and 10, 10 and 150,
        // 100 are outside.
        ControlFixture::SetUp();
        cell = actionCell();
        control = TestControl::make({20, 20, 60, 20}, cell.get());
        control->setTarget(&recorder);
        control->setAction(5);
        place(control.get());
    }

    ZvObjectPtr<ZvCell> cell;
    ZvObjectPtr<TestControl> control;
    ActionRecorder recorder;
};

TEST_F(ZvControlTrackingTest, MaskThreeSendsOnPressAndReleaseAndIsPressedBetween)
{
    std::vector<bool> pressedAtAction;
    recorder.onAction = [&] { pressedAtAction.push_back(cell->isPressed()); };
    control->sendActionOn(ZvSendOnLeftMouseDown | ZvSendOnLeftMouseUp);
    // Both events are queued before the press, because the press tracks the mouse and returns only
    // when the release has been handled.
    postDrag({40, 25});
    postRelease({40, 25});
    press({30, 25});
    EXPECT_EQ(recorder.actions, (std::vector<int32_t>{5, 5}));
    // The pressed flag is already cleared when the release sends its action, so a receiver can
    // tell the two sends apart by it.
    EXPECT_EQ(pressedAtAction, (std::vector<bool>{true, false}));
    EXPECT_FALSE(cell->isHighlighted());
}

TEST_F(ZvControlTrackingTest, MaskTwoSendsOnceOnReleaseInside)
{
    std::vector<bool> highlightedAtAction;
    recorder.onAction = [&] { highlightedAtAction.push_back(cell->isHighlighted()); };
    postDrag({50, 30});
    postRelease({50, 30});
    press({30, 25});
    // No mask is set here, so this is the default: one action on release. The highlight is still
    // on during that action and goes away after it, unlike the pressed flag.
    EXPECT_EQ(recorder.actions, (std::vector<int32_t>{5}));
    EXPECT_EQ(highlightedAtAction, (std::vector<bool>{true}));
}

TEST_F(ZvControlTrackingTest, ReleaseOutsideWithoutUntilMouseUpAnswersFalseButStillSends)
{
    postRelease({150, 100});
    ZvObjectPtr<ZvEvent> down = ZvEvent::mouseEventWithType(0, 30, 25, 0, 0, window.get(), 1);
    // The last argument asks not to keep tracking until the release. The false answer says that
    // the release was not inside, yet one action has gone out, so the answer cannot stand for
    // whether an action was sent.
    EXPECT_FALSE(cell->trackMouse(down.get(), control->bounds(), control.get(), false));
    EXPECT_EQ(recorder.actions.size(), 1u);
}

TEST_F(ZvControlTrackingTest, LeavingTheFrameWithoutUntilMouseUpEndsWithoutSending)
{
    postDrag({150, 100});
    ZvObjectPtr<ZvEvent> down = ZvEvent::mouseEventWithType(0, 30, 25, 0, 0, window.get(), 1);
    // Here a drag leaves the frame before any release, which ends the tracking at once with no
    // action. The release is posted only after the call returns, so it cannot be what ended it.
    EXPECT_FALSE(cell->trackMouse(down.get(), control->bounds(), control.get(), false));
    EXPECT_TRUE(recorder.actions.empty());
    postRelease({150, 100});
    settle();
}

TEST_F(ZvControlTrackingTest, RightPressNeedsMaskFour)
{
    // Type 4 is a right press, where the others use 0 for the left one. No release is queued, so
    // the call has to turn the press down at once instead of waiting for one.
    ZvObjectPtr<ZvEvent> right = ZvEvent::mouseEventWithType(4, 30, 25, 0, 0, window.get(), 1);
    EXPECT_FALSE(cell->trackMouse(right.get(), control->bounds(), control.get(), true));
    EXPECT_TRUE(recorder.actions.empty());
}

TEST_F(ZvControlTrackingTest, DisabledControlSwallowsThePress)
{
    // The parent sits at the window's origin, so moving the control into it leaves its window
    // coordinates as they were. The parent records the events that reach it, which shows whether
    // the disabled control let the press through.
    auto parent = TestGui::ColourView::make({0, 0, 200, 100}, 0xFF000000);
    control->removeFromSuperview();
    parent->addSubview(control.get());
    place(parent.get());
    control->setEnabled(false);
    postRelease({30, 25});
    press({30, 25});
    EXPECT_TRUE(recorder.actions.empty());
    EXPECT_TRUE(parent->events.empty());   // not passed up the chain
    settle();
}

TEST_F(ZvControlTrackingTest, PressOutsideStartsTrackingWhenThePointerMovesIn)
{
    postDrag({10, 10});
    postDrag({30, 25});
    postRelease({30, 25});
    ZvObjectPtr<ZvEvent> down = ZvEvent::mouseEventWithType(0, 5, 5, 0, 0, window.get(), 1);
    // Called on the control itself, since a press at 5, 5 through the window would not land on it.
    // The first drag is still outside and must not start anything; the second enters the frame,
    // and the release there sends one action.
    control->mouseDown(down.get());
    EXPECT_EQ(recorder.actions, (std::vector<int32_t>{5}));
}

TEST_F(ZvControlTrackingTest, PressOutsideFollowedByAReleaseDoesNothing)
{
    postRelease({5, 5});
    ZvObjectPtr<ZvEvent> down = ZvEvent::mouseEventWithType(0, 5, 5, 0, 0, window.get(), 1);
    // The pointer never enters the frame, so the wait ends with the release and the cell is never
    // highlighted.
    control->mouseDown(down.get());
    EXPECT_TRUE(recorder.actions.empty());
    EXPECT_FALSE(cell->isHighlighted());
}

TEST_F(ZvControlTrackingTest, WindowClosingDuringTrackingEndsItWithoutAnAction)
{
    ZvObjectPtr<ZvEvent> down = ZvEvent::mouseEventWithType(0, 30, 25, 0, 0, window.get(), 1);
    control->sendActionOn(ZvSendOnLeftMouseUp);
    // Fires inside the tracking loop, while mouseDown has not yet returned. No release is queued,
    // so the tracking has to notice by itself that the window is gone.
    QTimer::singleShot(10, [&] {
        control->removeFromSuperview();   // the window drops the control while it tracks
        widget.reset();
    });
    // Taken while the superview still holds the control. Afterwards one reference fewer must
    // remain: the superview's is gone, and one that tracking may have taken for itself has been
    // given back.
    const int32_t before = control->retainCount();
    control->mouseDown(down.get());
    EXPECT_TRUE(recorder.actions.empty());
    EXPECT_EQ(control->retainCount(), before - 1);
    EXPECT_FALSE(cell->isPressed());
}

TEST_F(ZvControlTrackingTest, SettersThatRedisplay)
{
    struct Case
    {
        const char* name;
        std::function<void()> apply;
        bool redisplays;
    };
    // Whether a setter redisplays differs even between close relatives: the float and integer
    // setters do, the double and string ones do not. Enabling does so even though the control is
    // enabled already.
    const Case cases[] = {
        {"setFloatValue", [&] { control->setFloatValue(2); }, true},
        {"setIntValue", [&] { control->setIntValue(2); }, true},
        {"setRawFloat", [&] { control->setRawFloat(2); }, true},
        {"setEnabled", [&] { control->setEnabled(true); }, true},
        {"setDoubleValue", [&] { control->setDoubleValue(2); }, false},
        {"setStringValue", [&] { control->setStringValue(ZvString::stringWithWideChars(u"a").get()); }, false},
        {"setAlignment", [&] { control->setAlignment(1); }, false},
    };
    for (const Case& c : cases) {
        pixelAt(0, 0);
        // The draw before this must have cleared the flag, or a setter that does nothing would
        // seem to redisplay.
        ASSERT_FALSE(control->needsDisplay());
        c.apply();
        EXPECT_EQ(control->needsDisplay(), c.redisplays) << c.name;
        if (c.redisplays)
            TestGui::expectRect(control->dirtyRect(), control->bounds());
    }
    EXPECT_FALSE(control->currentEditor());
    EXPECT_FALSE(control->abortEditing());
}

namespace {

// A stand-in field editor that records what the cell and the control tell it.
class RecordingEditor final : public ZvTextView
{
public:
    // Answers a plain view pointer because the window's factory expects that type. Tests that need
    // the recorded fields cast it back, which holds as long as this factory is installed.
    static ZvObjectPtr<ZvView> make()
    {
        auto editor = ZvObjectPtr<RecordingEditor>::adopt(new RecordingEditor);
        editor->initWithFrame({0, 0, 10, 10});
        return editor;
    }
    bool acceptsFirstResponder() override { return true; }
    void setDelegate(ZvObject* value) override { delegate_ = value; }
    ZvObject* delegate() const override { return delegate_; }
    void setEditable(bool flag) override { editable = flag; }
    void setSelectable(bool flag) override { selectable = flag; }
    void setAlignment(int32_t value) override { alignment = value; }
    void setMaxSize(ZvSize size) override { maxSize = size; }
    void setMinSize(ZvSize size) override { minSize = size; }
    void setSelectedRange(ZvRange range, bool) override { selected = range; }
    void setEditedRange(ZvRange range) override { edited = range; }
    void setMarkedRange(ZvRange range) override { marked = range; }
    ZvString* string() const override { return contents.get(); }
    bool isValidated() const override { return validated; }

    ZvObject* delegate_ = nullptr;
    bool editable = false;
    bool selectable = false;
    int32_t alignment = -1;
    ZvSize maxSize, minSize;
    // The marked range starts at a length of 9, so finding 0 later proves that the cell cleared it
    // and that it was not empty from the start. The -1 for the alignment serves the same end.
    ZvRange selected, edited, marked{9, 9};
    ZvObjectPtr<ZvString> contents = ZvString::stringWithWideChars(u"typed");
    bool validated = true;
};

class ZvFieldEditorTest : public TestGui::ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        ZvWindow::setFieldEditorFactory(&RecordingEditor::make);
    }
    void TearDown() override
    {
        // The factory belongs to the window class and not to one window, so it would carry over
        // into later tests. It is cleared before the fixture takes its window down.
        ZvWindow::setFieldEditorFactory(nullptr);
        ControlFixture::TearDown();
    }
};

} // namespace

TEST_F(ZvFieldEditorTest, EditingPlacesConfiguresAndFocusesTheEditorAndEndingTakesItAway)
{
    ZvObjectPtr<ZvCell> cell = actionCell();
    cell->setCellAttribute(ZvCellEditable, 1);
    cell->setAlignment(ZvCellAlignRight);
    auto control = TestControl::make({20, 20, 100, 24}, cell.get());
    auto other = TestControl::make({20, 60, 100, 24}, actionCell().get());
    place(control.get());
    place(other.get());
    // The window owns this editor and lends it to one control at a time, so the pointer is not
    // released here.
    ZvView* editorView = window->fieldEditor(true);
    auto* editor = static_cast<RecordingEditor*>(editorView);

    cell->setUpFieldEditorAttributes(editorView);
    // The last two numbers are the start and length of the selection: 2 is found as the selected
    // location and 3 as the edited length.
    cell->editWithFrame(control->bounds(), control.get(), editorView, control.get(), 2, 3);
    EXPECT_EQ(editorView->superview(), control.get());
    // The editor is inset by 1 at the top and bottom, 24 - 2 = 22. Across, it starts at 3 and is
    // 88 wide, which leaves 9 of the 100 free at the right.
    TestGui::expectRect(editorView->frame(), {3, 1, 88, 22});
    EXPECT_FLOAT_EQ(editor->maxSize.width, 88);
    EXPECT_FLOAT_EQ(editor->minSize.height, 22);
    EXPECT_EQ(editor->alignment, ZvCellAlignRight);
    EXPECT_TRUE(editor->editable);
    EXPECT_TRUE(editor->selectable);
    EXPECT_EQ(editor->marked.length, 0u);
    EXPECT_EQ(editor->selected.location, 2u);
    EXPECT_EQ(editor->edited.length, 3u);
    EXPECT_EQ(window->firstResponder(), editorView);
    // The editor counts as current just for the control that is being edited, though both controls
    // share the window that owns it.
    EXPECT_EQ(control->currentEditor(), editor);
    EXPECT_EQ(other->currentEditor(), nullptr);

    control->validateEditing();   // already validated: nothing taken
    EXPECT_FALSE(control->stringValue()->isEqualToString(editor->contents.get()));
    // Marks the typed text as not yet taken over, so the same call now copies it into the control.
    editor->validated = false;
    control->validateEditing();
    EXPECT_TRUE(control->stringValue()->isEqualToString(editor->contents.get()));

    // A control that is not being edited answers false and must leave the other's editing alone;
    // the checks below still find an editor to remove.
    EXPECT_FALSE(other->abortEditing());
    control->setEnabled(false);   // ends the editing
    EXPECT_EQ(editorView->superview(), nullptr);
    EXPECT_EQ(editor->delegate(), nullptr);
    EXPECT_EQ(control->currentEditor(), nullptr);
}

TEST_F(ZvFieldEditorTest, OnlyATextCellEdits)
{
    ZvCell* raw = ZvCell::alloc();
    raw->initImageCell(nullptr);
    auto cell = ZvObjectPtr<ZvCell>::adopt(raw);
    auto control = TestControl::make({20, 20, 100, 24}, cell.get());
    place(control.get());
    ZvView* editor = window->fieldEditor(true);
    // For an image cell the call must do nothing at all: the editor is neither placed in the
    // control nor given the focus.
    cell->editWithFrame(control->bounds(), control.get(), editor, control.get(), 0, 0);
    EXPECT_EQ(editor->superview(), nullptr);
    EXPECT_NE(window->firstResponder(), editor);
}
