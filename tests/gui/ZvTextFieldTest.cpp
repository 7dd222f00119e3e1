// Text field and its cell: theme fonts and colours, bezels and backgrounds in pixels, the
// editor laid over the field on a press, the end of editing and the control notifications.
#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvTextField.h"
#include "gui/ZvTextView.h"
#include "tests/gui/ControlFixture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ActionRecorder;
using TestGui::ColourView;
using TestGui::nearColour;
using TestGui::ThemeBuilder;

namespace {

using ZvTextFieldTest = TestGui::ControlFixture;

// Opaque and unlike the white and grey of the bezels, so a pixel of this colour shows that the
// field painted nothing there.
constexpr uint32_t underneath = 0xFF204060;

// The caller owns the result. Passing `.get()` of a temporary is fine for the length of the call,
// since the temporary lives to the end of the full expression.
ZvObjectPtr<ZvString> text(const char16_t* chars) { return ZvString::stringWithWideChars(chars); }

// Records every notification a text field posts.
class PostRecorder final : public ZvNotificationObserver
{
public:
    // A null name with a given sender means notifications of any name, but from that sender alone.
    // The tests declare the recorder after its field, so it is destroyed, and unregistered, while
    // the field still exists.
    explicit PostRecorder(ZvObject* sender) { ZvNotificationCenter::defaultCenter()->addObserver(this, nullptr, sender); }
    ~PostRecorder() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    // Held through ZvObjectPtr so that a test can look at the notification after the post has
    // returned.
    void handleNotification(ZvNotification* notification) override { posted.emplace_back(notification); }
    std::vector<ZvObjectPtr<ZvNotification>> posted;
};

// Builds the kind of report a text editor sends: the editor is the notification's object and there
// is no user info. The field has to take the editor from the object.
ZvObjectPtr<ZvNotification> fromEditor(const char16_t* name, ZvView* editor)
{
    return ZvNotification::notificationWithName(text(name).get(), editor, nullptr);
}

TEST_F(ZvTextFieldTest, ThemeGivesFontAndColours)
{
    ZvObjectPtr<ZvColor> red = TestGui::argbColour(0xFFFF0000);
    ZvObjectPtr<ZvColor> blue = TestGui::argbColour(0xFF0000FF);
    ZvObjectPtr<ZvFont> serif = ZvFont::fontWithName(text(u"Arial").get(), 14, 2);
    struct Case
    {
        const char* what;
        ZvThemeElement given;       // the element the theme holds
        bool withFont;
        std::optional<ZvThemeElement> asked;   // the element the field names
        const char16_t* fontName;
        float fontSize;
        int32_t fontStyle;
        bool coloured;
    };
    // A field created without an element name uses the TextField entries. A theme entry without a
    // font falls back to Tahoma 11, with style 1 for a panel and 0 for a plain field. In the last
    // row the theme lacks the named element, and the field must not borrow the TextField entries
    // instead; the null font name marks that only "not Tahoma" is checked there.
    const Case cases[] = {
        {"panel label without a font", ZvThemeElement::Panel, false, ZvThemeElement::Panel, u"Tahoma", 11, 1, true},
        {"plain field without a font", ZvThemeElement::TextField, false, std::nullopt, u"Tahoma", 11, 0, true},
        {"theme font wins", ZvThemeElement::TextField, true, std::nullopt, u"Arial", 14, 2, true},
        {"named element missing", ZvThemeElement::TextField, false, ZvThemeElement::Panel, nullptr, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThemeBuilder theme;
        theme.set(c.given, ZvThemeAttribute::BackgroundColor, red.get());
        theme.set(c.given, ZvThemeAttribute::FontColor, blue.get());
        if (c.withFont)
            theme.set(c.given, ZvThemeAttribute::Font, serif.get());
        // The theme has to be current before the field is created, because the checks below read
        // the new cell without any later theme update.
        theme.makeCurrent();
        ZvString* element = c.asked ? ZvThemeElementName(*c.asked) : nullptr;
        ZvObjectPtr<ZvTextField> field = ZvTextField::textFieldWithFrame({0, 0, 80, 20}, element);
        ASSERT_TRUE(field);
        ZvTextFieldCell* cell = field->textFieldCell();
        ASSERT_TRUE(cell->font());
        if (c.fontName) {
            EXPECT_TRUE(cell->font()->fontName()->isEqualToString(text(c.fontName).get()));
            EXPECT_FLOAT_EQ(cell->font()->size(), c.fontSize);
            EXPECT_EQ(cell->font()->style(), c.fontStyle);
        } else {
            EXPECT_FALSE(cell->font()->fontName()->isEqualToString(text(u"Tahoma").get()));
        }
        // Comparing with `coloured` tests both directions: the theme's colours must arrive when
        // its element applies and must stay away when it does not.
        EXPECT_EQ(cell->backgroundColor()->isEqualToColor(red.get()), c.coloured);
        EXPECT_EQ(cell->textColor()->isEqualToColor(blue.get()), c.coloured);
    }
}

TEST_F(ZvTextFieldTest, BezelAndBackgroundInPixels)
{
    struct Case
    {
        const char* what;
        bool bezeledFirst;   // setBezeled before setBezelStyle
        bool bezeled;
        int32_t style;
        QRgb edge;           // pixel on the frame's edge
        QRgb inside;         // pixel well inside
        bool background;     // the background switch afterwards
    };
    const QRgb grey = qRgb(0x80, 0x80, 0x80);
    const QRgb white = qRgb(0xFF, 0xFF, 0xFF);
    // Drops the alpha byte and leaves 0x204060.
    const QRgb under = underneath & 0xFFFFFF;
    const Case cases[] = {
        {"new cell draws nothing", true, false, 0, under, under, false},
        {"bezeled outline only", true, true, 0, grey, under, false},
        {"bezel then filled style: white", true, true, 1, white, white, true},
        // The filled bezel paints its frame either way, but only this order switches the
        // background on (which the outline styles then draw too).
        {"filled style before the bezel", false, true, 1, white, white, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZvObjectPtr<ColourView> back = ColourView::make({0, 0, 240, 160}, underneath, true);
        place(back.get());
        ZvObjectPtr<ZvTextField> field = ZvTextField::textFieldWithFrame({20, 20, 100, 24}, nullptr);
        // The order of the two setters is what the last two rows compare. Choosing the filled
        // style on a cell that is already bezeled switches its background on; choosing it first
        // leaves the switch off, although the pixels come out white both times.
        if (c.bezeledFirst) {
            field->setBezeled(c.bezeled);
            field->setBezelStyle(c.style);
        } else {
            field->setBezelStyle(c.style);
            field->setBezeled(c.bezeled);
        }
        back->addSubview(field.get());
        field->setNeedsDisplay(true);
        // The field covers x 20 to 120 and y 20 to 44, so this is its leftmost column partway
        // down, and x 70 below is the middle, far from any bezel line.
        const QRgb edge = pixelAt(20, 30);
        const QRgb inside = pixelAt(70, 30);
        EXPECT_TRUE(nearColour(edge, c.edge)) << std::hex << edge;
        EXPECT_TRUE(nearColour(inside, c.inside)) << std::hex << inside;
        EXPECT_EQ(field->textFieldCell()->drawsBackground(), c.background);
        // Clears the content so that the next case's pixels come from its own views.
        back->removeFromSuperview();
    }
}

TEST_F(ZvTextFieldTest, DrawingRectAndOpacityFollowTheBezel)
{
    struct Case
    {
        bool bezeled;
        int32_t style;
        bool background;
        ZvRect content;
        bool opaque;
    };
    // The content is the bounds less the bezel on each side: nothing without a bezel, 1 for styles
    // 0 and 7 (100 x 20 becomes 98 x 18), 2 for styles 1 and 2 (96 x 16). The first two rows
    // differ in the background alone, which decides whether an unbezeled cell is opaque.
    const Case cases[] = {
        {false, 0, false, {0, 0, 100, 20}, false},
        {false, 0, true, {0, 0, 100, 20}, true},
        {true, 0, false, {1, 1, 98, 18}, false},
        {true, 1, true, {2, 2, 96, 16}, true},
        {true, 2, true, {2, 2, 96, 16}, false},   // a capsule leaves its corners open
        {true, 7, true, {1, 1, 98, 18}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bezeled " << c.bezeled << " style " << c.style);
        ZvObjectPtr<ZvTextFieldCell> cell = ZvTextFieldCell::cellWithString(text(u"x").get());
        cell->setBezeled(c.bezeled);
        cell->setBezelStyle(c.style);
        // Set last, because choosing a bezel style can switch the background on by itself and
        // would otherwise override the row's value.
        cell->setDrawsBackground(c.background);
        TestGui::expectRect(cell->drawingRectForBounds({0, 0, 100, 20}), c.content);
        EXPECT_EQ(cell->isOpaque(), c.opaque);
    }
    ZvObjectPtr<ZvTextFieldCell> seeThrough = ZvTextFieldCell::cellWithString(text(u"x").get());
    seeThrough->setDrawsBackground(true);
    // Alpha 0x80 lets the view behind show through, so drawing a background is not enough to make
    // the cell opaque.
    seeThrough->setBackgroundColor(TestGui::argbColour(0x80FFFFFF).get());
    EXPECT_FALSE(seeThrough->isOpaque());
}

TEST_F(ZvTextFieldTest, PressOnEditableFieldLaysTheEditorOverIt)
{
    ZvObjectPtr<ZvTextField> field = ZvTextField::textFieldWithFrame({30, 40, 120, 22}, nullptr);
    field->setEditable(true);
    field->setStringValue(text(u"Deck 1").get());
    place(field.get());
    PostRecorder posts(field.get());
    // The point is in window content coordinates and falls inside the field, 30 right and 10 down
    // from its corner. No release is queued, unlike for the plain field below.
    press({60, 50});
    ASSERT_TRUE(field->isEditing());
    ZvView* editor = window->fieldEditor(false);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->superview(), field.get());
    // The frame is relative to the field, now the editor's superview: 3 in from the left, 1 from
    // the top and bottom, and 120 - 3 - 108 = 9 free on the right.
    TestGui::expectRect(editor->frame(), {3, 1, 108, 20});
    EXPECT_EQ(window->firstResponder(), editor);
    EXPECT_EQ(field->currentEditor(), ZvTextOfEditor(editor));
    // The editor holds first responder during editing, so the field itself declines until the
    // editing ends.
    EXPECT_FALSE(field->acceptsFirstResponder());
    EXPECT_TRUE(field->textShouldBeginEditing(nullptr));
    // The editor keeps no text: validating leaves the field's own.
    field->validateEditing();
    EXPECT_TRUE(field->stringValue()->isEqualToString(text(u"Deck 1").get()));
    // Laying the editor down and validating it post nothing; the begin notification comes from
    // textDidBeginEditing, which the delegate test below calls.
    EXPECT_TRUE(posts.posted.empty());
}

TEST_F(ZvTextFieldTest, EndOfEditingTakesTheEditorAwayAndTellsObservers)
{
    ZvObjectPtr<ZvTextField> field = ZvTextField::textFieldWithFrame({30, 40, 120, 22}, nullptr);
    field->setEditable(true);
    place(field.get());
    press({60, 50});
    // Keeps a reference of its own, since the editor is still examined after the field has let go
    // of it.
    ZvObjectPtr<ZvView> editor(window->fieldEditor(false));
    ASSERT_TRUE(field->isEditing());
    // Created after the press, so that it records only what the reports below cause.
    PostRecorder posts(field.get());

    field->handleNotification(fromEditor(u"ZvTextDidChangeNotification", editor.get()).get());
    EXPECT_TRUE(field->isEditing());   // only the end of editing is heard this way
    EXPECT_TRUE(posts.posted.empty());

    // Ending takes the editor out of the field but leaves the field in the window, ready to become
    // first responder again. Observers get one notification, sent by the field and carrying the
    // editor in its user info.
    field->handleNotification(fromEditor(u"ZvTextDidEndEditingNotification", editor.get()).get());
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(editor->superview(), nullptr);
    EXPECT_EQ(field->superview(), content());
    EXPECT_EQ(field->currentEditor(), nullptr);
    EXPECT_TRUE(field->acceptsFirstResponder());
    ASSERT_EQ(posts.posted.size(), 1u);
    ZvNotification* ended = posts.posted[0].get();
    EXPECT_TRUE(ended->name()->isEqualToString(text(u"ZvControlTextDidEndEditingNotification").get()));
    EXPECT_EQ(ended->object(), field.get());
    ASSERT_TRUE(ended->userInfo());
    EXPECT_EQ(ended->userInfo()->objectForKey(text(u"ZvFieldEditor").get()), editor.get());
}

TEST_F(ZvTextFieldTest, DelegateReportsBecomeControlNotifications)
{
    ZvObjectPtr<ZvTextField> field = ZvTextField::textFieldWithFrame({0, 0, 50, 20}, nullptr);
    // No press has brought out an editor here, so true is passed to obtain one from the window;
    // the plain field test shows that false can return null.
    ZvObjectPtr<ZvView> editor(window->fieldEditor(true));
    PostRecorder posts(field.get());
    // The name is arbitrary on purpose: the method called decides which control notification goes
    // out, not the name of the report.
    ZvObjectPtr<ZvNotification> report = fromEditor(u"any", editor.get());
    field->textDidBeginEditing(report.get());
    field->textDidChange(report.get());
    ASSERT_EQ(posts.posted.size(), 2u);
    EXPECT_TRUE(posts.posted[0]->name()->isEqualToString(text(u"ZvControlTextDidBeginEditingNotification").get()));
    EXPECT_TRUE(posts.posted[1]->name()->isEqualToString(text(u"ZvControlTextDidChangeNotification").get()));
    for (const auto& posted : posts.posted)
        EXPECT_EQ(posted->userInfo()->objectForKey(text(u"ZvFieldEditor").get()), editor.get());
    // Only the start of editing depends on the field being editable; ending is allowed regardless.
    EXPECT_FALSE(field->textShouldBeginEditing(report.get()));   // not editable
    EXPECT_TRUE(field->textShouldEndEditing(report.get()));
}

TEST_F(ZvTextFieldTest, PlainFieldTracksLikeAControlAndNeverTakesTheEditor)
{
    ZvObjectPtr<ZvTextField> field = ZvTextField::textFieldWithFrame({30, 40, 120, 22}, nullptr);
    ActionRecorder recorder;
    field->setTarget(&recorder);
    field->setAction(9);
    place(field.get());
    // The release is queued first because the press tracks the mouse until the button comes up,
    // and the action is sent once for that press and release.
    postRelease({60, 50});
    press({60, 50});
    EXPECT_EQ(recorder.actions, (std::vector<int32_t>{9}));
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(window->fieldEditor(false), nullptr);
    EXPECT_FALSE(field->acceptsFirstResponder());
    // With no editing under way there is nothing to abort, and the result says so.
    EXPECT_FALSE(field->abortEditing());
}

TEST_F(ZvTextFieldTest, PressOnFirstResponderWithIdleEditorStartsEditing)
{
    ZvObjectPtr<ZvTextField> field = ZvTextField::textFieldWithFrame({30, 40, 120, 22}, nullptr);
    field->setEditable(true);
    // Made first responder before it was placed: nothing could start then.
    ASSERT_TRUE(window->makeFirstResponder(field.get()));
    EXPECT_FALSE(field->isEditing());
    place(field.get());
    ASSERT_EQ(window->firstResponder(), field.get());
    // The field is already first responder, so this press changes no responder. Editing must start
    // from the press itself, not only from gaining that status.
    press({60, 50});
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(window->fieldEditor(false)->superview(), field.get());
}

TEST_F(ZvTextFieldTest, SecondFieldTakesTheEditorFromTheFirst)
{
    ZvObjectPtr<ZvTextField> first = ZvTextField::textFieldWithFrame({10, 10, 100, 22}, nullptr);
    ZvObjectPtr<ZvTextField> second = ZvTextField::textFieldWithFrame({10, 60, 100, 22}, nullptr);
    first->setEditable(true);
    second->setEditable(true);
    place(first.get());
    place(second.get());
    // The window has one editor for all its fields. This press gives it to the first field, and
    // the press at y 70, inside the second, must end the first field's editing before moving it.
    press({40, 20});
    ASSERT_TRUE(first->isEditing());
    press({40, 70});
    EXPECT_TRUE(second->isEditing());
    EXPECT_FALSE(first->isEditing());
    EXPECT_EQ(window->fieldEditor(false)->superview(), second.get());
    // The first field's abort must not pull the editor out of the second.
    EXPECT_FALSE(first->abortEditing());
    // The field that holds the editor succeeds and takes it out of the view tree. The window still
    // hands the same editor out afterwards, which is why the next line can ask for its superview.
    EXPECT_TRUE(second->abortEditing());
    EXPECT_EQ(window->fieldEditor(false)->superview(), nullptr);
}

} // namespace
