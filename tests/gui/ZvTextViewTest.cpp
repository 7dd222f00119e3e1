// Text view and text delegate: the field editor a window makes, its flags and empty answers,
// keys going up the chain once it is not selectable, and end-of-editing reports.
#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvTextDelegate.h"
#include "gui/ZvTextView.h"
#include "tests/gui/GuiFixture.h"

#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ColourView;

namespace {

using ZvTextViewTest = TestGui::WindowFixture;

// Builds a key-down event whose characters and key code 0x41 both stand for the letter a. The
// chain test reads the key code back to show that the event arrived unchanged.
ZvObjectPtr<ZvEvent> keyA(ZvWindow* window)
{
    ZvObjectPtr<ZvString> a = ZvString::stringWithWideChars(u"a");
    return ZvEvent::keyEventWithType(ZvKeyDown, 0, 0, 0, 0, window, a.get(), a.get(), false, 0x41);
}

TEST_F(ZvTextViewTest, WindowMakesOneFieldEditorOnDemand)
{
    // The call with false has to come first: it looks without making anything, and once the call
    // with true has run, false answers the editor as well.
    EXPECT_EQ(window->fieldEditor(false), nullptr);
    ZvView* editor = window->fieldEditor(true);
    ASSERT_TRUE(editor);
    // Checked with ASSERT so that the test stops here before the static_cast below could treat
    // another kind of view as a text view.
    ASSERT_TRUE(editor->isKindOfClass(&ZvTextView::classRecord));
    auto* text = static_cast<ZvTextView*>(editor);
    EXPECT_TRUE(text->isFieldEditor());
    EXPECT_EQ(window->fieldEditor(true), editor);
    EXPECT_EQ(window->fieldEditor(false), editor);
}

TEST_F(ZvTextViewTest, NewTextViewHoldsItsDefaults)
{
    ZvObjectPtr<ZvTextView> view = ZvTextView::textView();
    ASSERT_TRUE(view);
    ZvText* text = view.get();
    EXPECT_TRUE(text->isEditable());
    EXPECT_TRUE(view->isSelectable());
    EXPECT_FALSE(text->isFieldEditor());
    EXPECT_TRUE(view->isOpaque());
    EXPECT_EQ(view->textColor()->argbValue(), 0xFFFFFFFFu);
    EXPECT_EQ(view->backgroundColor()->argbValue(), 0xFF000000u);
    EXPECT_TRUE(std::isinf(text->maxSize().width) && std::isinf(text->maxSize().height));
    EXPECT_EQ(text->minSize().width, 0);
    // Width and height get different numbers, so a setter or getter that mixed the two up would
    // show.
    text->setMaxSize({300, 20});
    text->setMinSize({10, 5});
    EXPECT_EQ(text->maxSize().width, 300);
    EXPECT_EQ(text->minSize().height, 5);
    // The two ranges say "nothing" differently: the selection is an empty range at 0, while marked
    // text answers the not-found range.
    EXPECT_EQ(text->selectedRange(), ZvMakeRange(0, 0));
    EXPECT_EQ(text->markedRange(), ZvNotFoundRange);
    EXPECT_EQ(text->string(), nullptr);
    // The string is null before the call and stays null after it, so callers of string() must cope
    // with null even after setting a text.
    text->setString(ZvString::stringWithWideChars(u"ignored").get());
    EXPECT_EQ(text->string(), nullptr);
    EXPECT_EQ(view->acceptableDragTypes()->count(), 0u);
}

TEST_F(ZvTextViewTest, NotEditableMeansNotSelectableAndKeysGoUpTheChain)
{
    auto parent = ColourView::make({0, 0, 100, 40}, 0xFF202020);
    ZvObjectPtr<ZvTextView> view = ZvTextView::textView();
    view->setFrame({5, 5, 80, 20});
    parent->addSubview(view.get());
    content()->addSubview(parent.get());

    // Sent straight to the view, without going through the window. The parent is a ColourView,
    // which records the events that reach it.
    view->keyDown(keyA(window.get()).get());
    EXPECT_TRUE(parent->events.empty());          // selectable: handled (and ignored) here
    // A second, still editable text view takes first responder in this window, so the refusal at
    // the end comes from setEditable(false) and not from the window.
    ZvObjectPtr<ZvTextView> editable = ZvTextView::textView();
    content()->addSubview(editable.get());
    EXPECT_TRUE(window->makeFirstResponder(editable.get()));

    // One flag drives three answers: with editing off the view is no longer selectable, does not
    // accept first responder, and passes the same key on to its superview.
    static_cast<ZvText*>(view.get())->setEditable(false);
    EXPECT_FALSE(view->isSelectable());
    EXPECT_FALSE(view->acceptsFirstResponder());
    view->keyDown(keyA(window.get()).get());
    ASSERT_EQ(parent->events.size(), 1u);
    EXPECT_EQ(parent->events[0]->keyCode(), 0x41);
    EXPECT_FALSE(window->makeFirstResponder(view.get()));
}

TEST_F(ZvTextViewTest, TextColourRedrawsOnlyWhenItChanges)
{
    ZvObjectPtr<ZvTextView> view = ZvTextView::textView();
    view->setFrame({0, 0, 50, 20});
    content()->addSubview(view.get());
    // Marked and then settled, so the view starts with nothing pending and the checks below see
    // just the effect of setTextColor.
    view->setNeedsDisplay(true);
    settle();
    ASSERT_FALSE(view->needsDisplay());
    view->setTextColor(view->textColor());
    EXPECT_FALSE(view->needsDisplay());
    view->setTextColor(ZvColor::colorWithCalibratedRed(1, 0, 0, 1).get());
    EXPECT_TRUE(view->needsDisplay());
    // The packed value holds alpha, red, green and blue from the highest byte down, so opaque red
    // reads 0xFFFF0000.
    EXPECT_EQ(view->textColor()->argbValue(), 0xFFFF0000u);
    settle();
    ASSERT_FALSE(view->needsDisplay());
    // This is a new object with the same components. Comparing pointers alone would mark the view
    // for redraw here.
    view->setTextColor(ZvColor::colorWithCalibratedRed(1, 0, 0, 1).get());   // an equal colour
    EXPECT_FALSE(view->needsDisplay());
}

// Keeps the end notifications themselves, retained, so the test can look at their sender after
// posting. Begin and change reports just raise a counter, and the three "should" questions answer
// true without being counted.
struct EndRecorder : ZvTextDelegate
{
    bool textShouldBeginEditing(ZvNotification*) override { return true; }
    void textDidBeginEditing(ZvNotification*) override { ++others; }
    bool textShouldEndEditing(ZvNotification*) override { return true; }
    void textDidEndEditing(ZvNotification* notification) override { ended.emplace_back(notification); }
    void textDidChange(ZvNotification*) override { ++others; }
    bool textShouldChange(ZvObject*, ZvObject*) override { return true; }

    std::vector<ZvObjectPtr<ZvNotification>> ended;
    int others = 0;
};

TEST_F(ZvTextViewTest, DelegateHearsOnlyTheEndOfEditing)
{
    ZvObjectPtr<ZvTextView> editor = ZvTextView::textView();
    EndRecorder delegate;
    ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter();
    // A null name registers the delegate for whatever the editor posts, so the sorting by name has
    // to happen on the delegate's side.
    centre->addObserver(&delegate, nullptr, editor.get());
    for (const char16_t* name : {u"ZvTextDidBeginEditingNotification", u"ZvTextDidChangeNotification",
                                 u"ZvTextDidEndEditingNotification", u"ZvViewFrameDidChangeNotification"})
        centre->postNotificationName(ZvString::stringWithWideChars(name).get(), editor.get(), nullptr);
    editor->setFrame({0, 0, 40, 40});   // its own frame notification reaches the delegate too
    // The delegate lives on the stack and was registered by plain pointer, so it is taken out
    // before the scope ends, and before the ASSERT, which could leave the test early.
    centre->removeObserver(&delegate, nullptr, nullptr);
    ASSERT_EQ(delegate.ended.size(), 1u);
    EXPECT_EQ(delegate.ended[0]->object(), editor.get());
    EXPECT_EQ(delegate.others, 0);
}

} // namespace
