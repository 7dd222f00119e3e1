/*
 * Drives push buttons and pop-up buttons through a real offscreen or onscreen widget and checks
 * their state, their drawn pixels and the actions they send. Controls are placed in the fixture's
 * window, changed through their setters, and then drawn by pixelAt, which also clears the
 * redisplay flag that several tests go on to read. Pop-up clicks end in a menu presenter shared by
 * the whole program, which MenuChooser replaces for the length of a scope; one test leaves the
 * real menu in place and steers it from a timer. Theme tests set the current theme before creating
 * a control, since some values are taken over at creation and others when a theme is applied.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "gui/ZvButton.h"
#include "gui/ZvFont.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvMenu.h"
#include "tests/gui/ControlFixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ActionRecorder;
using TestGui::argbColour;
using TestGui::nearColour;
using TestGui::ThemeBuilder;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

constexpr QRgb darkGrey = qRgb(40, 40, 40);
constexpr QRgb blue = qRgb(0, 0, 255);

class ZvButtonTest : public TestGui::ControlFixture
{
protected:
    // Adds the button to the window before returning it, so pixelAt can sample it at once. Pixels
    // are given in window coordinates, while paths of the cell are given relative to the button.
    ZvObjectPtr<ZvButton> makeButton(const ZvRect& frame)
    {
        ZvObjectPtr<ZvButton> button = ZvButton::buttonWithFrame(frame);
        place(button.get());
        return button;
    }
    // The first column (window x) in the rows of the button where a pixel is bright.
    int firstBrightColumn(int fromX, int toX, int fromY, int toY)
    {
        // Called for its drawing and not for its answer: changes made since the last draw must be
        // in the image that is read next.
        pixelAt(0, 0);
        const QImage image = screen();
        // Columns form the outer loop, so the first hit is the leftmost one whatever its row. The
        // upper ends toX and toY are excluded, and -1 means that no pixel was bright. Red is
        // enough to find a white title, because the default dark grey has a red of 40 and the
        // default blue has 0.
        for (int x = fromX; x < toX; ++x)
            for (int y = fromY; y < toY; ++y)
                if (qRed(image.pixel(x, y)) > 128)
                    return x;
        return -1;
    }
};

// Chooses or dismisses instead of a modal menu, and records where it was asked to show it.
struct MenuChooser
{
    // The presenter keeps a pointer to this object, so the chooser must stay where it was built
    // and outlive any menu shown through it. A chosen index of 0 or more must exist in the menu; a
    // negative one answers null, which the button takes as a dismissal.
    explicit MenuChooser(int chosen)
    {
        ZvMenu::setPresenter([this, chosen](QMenu* menu, ZvPoint at) -> QAction* {
            ++shown;
            shownAt = at;
            return chosen >= 0 ? menu->actions().at(chosen) : nullptr;
        });
    }
    // Clears the presenter even if an assertion leaves the test early, so no later menu calls into
    // a destroyed object. Two choosers must not overlap, because the end of either clears the
    // presenter for both.
    ~MenuChooser() { ZvMenu::setPresenter({}); }
    int shown = 0;
    ZvPoint shownAt;
};

} // namespace

TEST_F(ZvButtonTest, NewButtonWithoutThemeIsTitledButtonAndRefusesFocus)
{
    // Stands before the button so that it is in force when the button is created. The colours
    // checked below are then the built-in ones: 0xFF282828 is 40, 40, 40, the darkGrey above, and
    // 0xFF0000FF is blue.
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvButton> button = makeButton({20, 20, 100, 20});
    EXPECT_TRUE(button->stringValue()->isEqualToString(text(u"Button").get()));
    EXPECT_FALSE(button->acceptsFirstResponder());
    EXPECT_TRUE(button->buttonCell()->backgroundColor()->isEqualToColor(argbColour(0xFF282828).get()));
    EXPECT_TRUE(button->buttonCell()->alternateBackgroundColor()->isEqualToColor(argbColour(0xFF0000FF).get()));
    EXPECT_TRUE(button->buttonCell()->isBezeled());
}

TEST_F(ZvButtonTest, PressedLookFollowsTheButtonType)
{
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvButton> button = makeButton({20, 20, 100, 20});
    struct Case
    {
        int32_t type;
        int32_t state;
        bool pressed;
        QRgb expected;
    };
    // A momentary button looks only at the press, so state 1 without a press stays dark grey. An
    // on-off button is blue when exactly one of state and press is set: state 1 pressed gives dark
    // grey, state 1 released gives blue. A toggle button pressed at state 0 has a grey of its own,
    // 128, and not the blue of the on state.
    const Case cases[] = {
        {ZvMomentaryButton, 0, true, blue},      {ZvMomentaryButton, 0, false, darkGrey},
        {ZvOnOffButton, 1, true, darkGrey},      {ZvOnOffButton, 1, false, blue},
        {ZvOnOffButton, 0, true, blue},          {ZvToggleButton, 0, true, qRgb(128, 128, 128)},
        {ZvToggleButton, 1, false, blue},        {ZvMomentaryButton, 1, false, darkGrey},
    };
    for (const Case& c : cases) {
        button->setButtonType(c.type);
        button->setState(c.state);
        button->cell()->setHighlighted(c.pressed);
        // Asks for the redraw outright, so that the colour check does not depend on which of the
        // three setters above redisplay.
        button->setNeedsDisplay(true);
        // The sample is 15 pixels from the left edge and 10 from the top, clear of the rounded
        // corner, whose radius is under 10.
        EXPECT_TRUE(nearColour(pixelAt(35, 30), c.expected, 1))
            << "type " << c.type << " state " << c.state << " pressed " << c.pressed;
    }
}

TEST_F(ZvButtonTest, CapsuleCornersStayUnpaintedAndItsRadiusIsHalfTheStrokeHeight)
{
    ZvObjectPtr<ZvButton> button = makeButton({20, 20, 100, 20});
    const QRgb desktop = pixelAt(5, 5);
    // The button covers x from 20 to 119 and y from 20 to 39, so these are its first and last
    // pixels. Both lie outside the curve and must still show the desktop, whereas the top edge at
    // mid-width, sampled next, must not.
    EXPECT_EQ(pixelAt(20, 20), desktop);
    EXPECT_EQ(pixelAt(119, 39), desktop);
    EXPECT_NE(pixelAt(70, 21), desktop);
    ASSERT_TRUE(button->buttonCell()->bezelPath());
    // The path is read after the draws above. It runs along pixel centres, half a pixel inside the
    // frame, which takes one off both sizes: 100 by 20 becomes 99 by 19, and the radius is 9.5.
    TestGui::expectRect(button->buttonCell()->bezelPath()->bounds(), {0.5f, 0.5f, 99, 19});
    // Changing the style must drop the capsule path straight away, before another draw. The
    // rectangle then fills the corner pixel that the capsule left alone.
    button->setCellStyle(ZvBezelRectangle);
    EXPECT_FALSE(button->buttonCell()->bezelPath());
    EXPECT_NE(pixelAt(20, 20), desktop);
}

TEST_F(ZvButtonTest, ImageLeftTitleStartsEighteenPixelsIntoTheContent)
{
    ZvObjectPtr<ZvButton> button = makeButton({20, 20, 100, 20});
    button->setTitle(text(u"W").get());
    button->setAlignment(ZvCellAlignLeft);
    button->buttonCell()->setTitleColor(ZvColor::whiteColor().get());
    button->buttonCell()->setBezeled(false);
    // Measures the title without an image first, so the later check depends on a shift and not on
    // the shape of the letter. The content begins 2 pixels inside the frame, at 22, and up to 3
    // more are allowed for the space in front of the glyph. The scanned rows, 22 to 37, leave out
    // the two at the top and bottom.
    const int plain = firstBrightColumn(20, 120, 22, 38);
    EXPECT_GE(plain, 22);
    EXPECT_LE(plain, 25);
    button->setImage(ZvImage::imageWithSize({16, 16}).get());
    button->setImageMode(ZvImageLeft);
    // Placing an image makes this an image cell by type, yet the title is still drawn, as the next
    // check needs.
    EXPECT_EQ(button->buttonCell()->type(), ZvImageCellType);
    // The image is 16 wide and the shift is 18, so 2 pixels remain as a gap. The empty image must
    // add no bright pixels, or the scan would stop at it before reaching the title.
    EXPECT_EQ(firstBrightColumn(20, 120, 22, 38), plain + 18);
}

TEST_F(ZvButtonTest, TransparentCellDrawsNothing)
{
    ZvObjectPtr<ZvButton> button = makeButton({20, 20, 100, 20});
    // The colour of the bare window is read at run time, outside the button, so the test holds
    // whatever the desktop colour is.
    const QRgb desktop = pixelAt(5, 5);
    button->buttonCell()->setTransparent(true);
    button->setNeedsDisplay(true);
    EXPECT_EQ(pixelAt(70, 30), desktop);
    EXPECT_FALSE(button->buttonCell()->isOpaque());
}

TEST_F(ZvButtonTest, ValuesAreTheState)
{
    ZvObjectPtr<ZvButtonCell> cell = ZvButtonCell::buttonCell();
    // Must come before the state is set to -1, because a cell that does not allow the mixed state
    // turns negative values into 1.
    cell->setAllowsMixedState(true);
    cell->setState(-1);
    EXPECT_EQ(static_cast<ZvNumber*>(cell->objectValue().get())->intValue(), -1);
    // A fraction must count as on. Cutting 0.5 down to an integer first would give 0 and switch
    // the cell off.
    cell->setFloatValue(0.5f);
    EXPECT_EQ(cell->state(), 1);
    EXPECT_EQ(cell->intValue(), 1);
    cell->setObjectValue(nullptr);
    EXPECT_EQ(cell->state(), 0);
    // An object that is not a number switches the cell on just by being there, null switches it
    // off, and a number goes by its value, so the 0 below means off although the object exists.
    cell->setObjectValue(text(u"x").get());
    EXPECT_EQ(cell->state(), 1);
    cell->setObjectValue(ZvNumber::numberWithInt(0).get());
    EXPECT_EQ(cell->state(), 0);
    EXPECT_TRUE(cell->hasValidObjectValue());
    cell->setCellAttribute(ZvChangeContentsCell, 1);
    // The two attributes go to different masks: the contents one to showsStateBy, the grey one to
    // highlightsBy. The latter ends up with the background bit as well, which neither call names,
    // so setting an attribute is not the same as assigning its single bit.
    cell->setCellAttribute(ZvChangeGrayHighlight, 1);
    EXPECT_EQ(cell->showsStateBy(), ZvContentsCellMask);
    EXPECT_EQ(cell->highlightsBy(), ZvBackgroundCellMask | ZvGrayBackgroundCellMask);
    EXPECT_EQ(cell->cellAttribute(ZvChangeGrayHighlight), 1);
}

TEST_F(ZvButtonTest, ThemeRedisplaysForChangedColoursAndEveryFont)
{
    ZvObjectPtr<ZvButton> button = makeButton({20, 20, 100, 20});
    ThemeBuilder colours;
    colours.set(ZvThemeElement::Button, ZvThemeAttribute::BackgroundColor, argbColour(0xFF800000).get())
        .set(ZvThemeElement::Button, ZvThemeAttribute::FontOnColor, argbColour(0xFF008000).get())
        .set(ZvThemeElement::Button, ZvThemeAttribute::AlternateColor, argbColour(0xFF000080).get());
    // Draws once to clear the flag left by creation and placing; otherwise needsDisplay would be
    // true whether or not the theme asked for it.
    pixelAt(0, 0);
    button->applyTheme(colours.theme.get());
    EXPECT_TRUE(button->needsDisplay());
    EXPECT_TRUE(button->buttonCell()->alternateTitleColor()->isEqualToColor(argbColour(0xFF008000).get()));
    EXPECT_TRUE(button->buttonCell()->alternateBackgroundColor()->isEqualToColor(argbColour(0xFF000080).get()));
    EXPECT_TRUE(button->buttonCell()->font()->fontName()->isEqualToString(text(u"Tahoma").get()));
    pixelAt(0, 0);
    // The same colours a second time change nothing, so no redisplay may follow.
    button->applyTheme(colours.theme.get());
    EXPECT_FALSE(button->needsDisplay());

    ThemeBuilder withFont;
    withFont.set(ZvThemeElement::Button, ZvThemeAttribute::Font, ZvFont::defaultFontWithSize(14).get());
    // The second pass applies the very font that the button already has and must still redisplay.
    // Fonts, unlike colours, are not compared with the old value.
    for (int i = 0; i < 2; ++i) {
        pixelAt(0, 0);
        button->applyTheme(withFont.theme.get());
        EXPECT_TRUE(button->needsDisplay());
    }
}

TEST_F(ZvButtonTest, SetStateRedisplaysOnlyForAChangeAndNextStateAlways)
{
    ZvObjectPtr<ZvButton> button = makeButton({20, 20, 100, 20});
    pixelAt(0, 0);
    // The new button is already at 0, so this sets an equal value and must leave the flag clear.
    button->setState(0);
    EXPECT_FALSE(button->needsDisplay());
    button->setState(1);
    EXPECT_TRUE(button->needsDisplay());
    pixelAt(0, 0);
    // Moves from 1 back to 0, since the mixed state is not allowed by default.
    button->setNextState();
    EXPECT_TRUE(button->needsDisplay());
    EXPECT_EQ(button->state(), 0);
}

// A button as wide as widthToShow answers holds its title inside its bezel, in its own font or a
// larger one a theme gives; a pixel less would not.
TEST_F(ZvButtonTest, WidthToShowHoldsTheTitleInsideTheBezel)
{
    // The value 0 stands for no theme of the test's own, and 16 is the size of a themed font. The
    // theme is made current before the button exists, so that the button is created with it.
    for (const float themeFont : {0.0f, 16.0f}) {
        SCOPED_TRACE(themeFont);
        ThemeBuilder theme;
        if (themeFont > 0) {
            theme.set(ZvThemeElement::Button, ZvThemeAttribute::Font, ZvFont::defaultFontWithSize(themeFont).get());
            theme.makeCurrent();
        }
        ZvObjectPtr<ZvButton> button = makeButton({20, 20, 40, 17});
        ZvObjectPtr<ZvString> title = text(u"Stretch (HQ)");
        button->setTitle(title.get());
        const float width = button->widthToShow(title.get());
        const float shown = button->buttonCell()->font()->sizeOfString(title.get()).width;
        button->setFrame({20, 20, width, 17});
        EXPECT_GE(button->buttonCell()->drawingRectForBounds(button->frame()).width, shown);
        // Together with the line above this pins the width to a pixel: the drawing rectangle is at
        // least as wide as the text, and with one pixel less it is narrower. An answer that was
        // merely generous would fail here.
        EXPECT_LT(button->buttonCell()->drawingRectForBounds({20, 20, width - 1, 17}).width, shown);
        // Takes the button out so that the next pass starts without the previous one in the
        // window.
        button->removeFromSuperview();
    }
}

TEST_F(ZvButtonTest, PopUpSelectsByTitleAndTicksOnlyThatItem)
{
    ZvObjectPtr<ZvPopUpButton> popUp = ZvPopUpButton::popUpButtonWithFrame({20, 20, 120, 20}, false);
    auto titles = ZvMutableArray::array();
    for (const char16_t* title : {u"Low", u"Mid", u"High"})
        titles->addObject(text(title).get());
    popUp->addItemsWithTitles(titles.get());
    // Adding items selects none of them, unlike the usual habit of pop-up lists. The title may
    // then be null or empty, and the next check accepts both.
    EXPECT_EQ(popUp->indexOfSelectedItem(), -1);
    EXPECT_FALSE(popUp->titleOfSelectedItem() && popUp->titleOfSelectedItem()->length());
    popUp->selectItemWithTitle(text(u"Mid").get());
    EXPECT_EQ(popUp->indexOfSelectedItem(), 1);
    EXPECT_TRUE(popUp->titleOfSelectedItem()->isEqualToString(text(u"Mid").get()));
    ZvMenu* menu = popUp->popUpCell()->menu();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(menu->isItemCheckedAtIndex(i), i == 1) << i;
    // The values are one below the range, one past the last of three items, and far outside. All
    // are ignored: they neither clear the selection nor move the tick.
    for (int32_t ignored : {-1, 3, 40}) {
        popUp->selectItemAtIndex(ignored);
        EXPECT_EQ(popUp->indexOfSelectedItem(), 1) << ignored;
        EXPECT_TRUE(menu->isItemCheckedAtIndex(1));
    }
    popUp->selectItemWithTitle(text(u"Nowhere").get());
    EXPECT_EQ(popUp->indexOfSelectedItem(), 1);
    // Makes index 3 valid with a title that index 0 already has. Selection goes by title, so
    // asking for 3 gives 0, and code that relies on the index needs distinct titles.
    popUp->addItemWithTitle(text(u"Low").get());
    popUp->selectItemAtIndex(3);   // a duplicate title answers the first item
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    EXPECT_EQ(static_cast<ZvNumber*>(popUp->popUpCell()->objectValue().get())->intValue(), 0);
    // The object value is the selected index in both directions: reading gives a number, and
    // writing one selects that item.
    popUp->popUpCell()->setObjectValue(ZvNumber::numberWithInt(2).get());
    EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
}

TEST_F(ZvButtonTest, ClickShowsTheMenuAtTheCellOriginAndSendsWhetherChosenOrDismissed)
{
    ZvObjectPtr<ZvPopUpButton> popUp = ZvPopUpButton::popUpButtonWithFrame({20, 30, 120, 20}, false);
    place(popUp.get());
    ActionRecorder recorder;
    popUp->setTarget(&recorder);
    popUp->setAction(9);
    for (const char16_t* title : {u"Off", u"Echo", u"Flanger"})
        popUp->addItemWithTitle(text(title).get());
    {
        MenuChooser chooser(2);
        // The release is queued ahead of the press, so it is already waiting should the press
        // begin to track the mouse.
        postRelease({40, 40});
        press({40, 40});
        EXPECT_EQ(chooser.shown, 1);
        // The menu belongs at the corner of the button, 20, 30, in screen coordinates, and not at
        // the pointer, which is at 40, 40.
        const QPoint origin = widget->mapToGlobal(QPoint(20, 30));
        EXPECT_EQ(chooser.shownAt.x, float(origin.x()));
        EXPECT_EQ(chooser.shownAt.y, float(origin.y()));
        EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
        EXPECT_EQ(recorder.actions, (std::vector<int32_t>{9}));
        EXPECT_EQ(recorder.senders, (std::vector<ZvObject*>{popUp.get()}));
    }
    {
        // The scope above has ended, so its chooser is gone before this one is installed. A
        // dismissal keeps item 2 selected but still sends the action, which brings the count to 2;
        // a receiver cannot take an action as proof of a new choice.
        MenuChooser dismisser(-1);
        ZvObjectPtr<ZvEvent> down = ZvEvent::mouseEventWithType(0, 40, 40, 0, 0, window.get(), 1);
        popUp->mouseDown(down.get());
        EXPECT_EQ(dismisser.shown, 1);
        EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
        EXPECT_EQ(recorder.actions.size(), 2u);
    }
    settle();
}

// The real menu, as a user drives it: opened by a press on the button, an item picked with the
// arrow keys and Return, or clicked. A watchdog closes a menu that nothing picked.
TEST_F(ZvButtonTest, RealMenuPicksTheItemChosenByKeyboardOrClick)
{
    ZvObjectPtr<ZvPopUpButton> popUp = ZvPopUpButton::popUpButtonWithFrame({20, 30, 120, 20}, false);
    place(popUp.get());
    ActionRecorder recorder;
    popUp->setTarget(&recorder);
    popUp->setAction(9);
    for (const char16_t* title : {u"None", u"zvaccumulate", u"zvgain", u"zvmono"})
        popUp->addItemWithTitle(text(title).get());
    // Starts at 0 so that the picks 2, 3 and 1 each differ from the selection before them, and a
    // menu that did nothing would be noticed.
    popUp->selectItemAtIndex(0);
    enum class Pick { Keys, Click };
    struct Case
    {
        Pick pick;
        int item;
    };
    for (const Case& c : {Case{Pick::Keys, 2}, Case{Pick::Click, 3}, Case{Pick::Click, 1}}) {
        SCOPED_TRACE(testing::Message() << (c.pick == Pick::Keys ? "keys " : "click ") << c.item);
        bool picked = false;
        // Queued before the press, because the press does not return while the menu is open; the
        // timer fires inside the menu's own event loop. Capturing by reference is sound for the
        // same reason: the locals are still alive then. If no popup is active, picked stays false
        // and the check below reports it.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            picked = true;
            if (c.pick == Pick::Keys) {
                // The menu opens with no item highlighted: the first Down takes the first.
                for (int step = 0; step <= c.item; ++step)
                    QTest::keyClick(menu, Qt::Key_Down);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                const QRect place = menu->actionGeometry(menu->actions().at(c.item));
                QTest::mouseClick(menu, Qt::LeftButton, {}, place.center());
            }
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Looks up the popup when the time is over, since none exists yet when the timer is set.
        // Without it a menu that nobody answers would block the press for good.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* open = QApplication::activePopupWidget())
                open->close();
        });
        watchdog.start(30000);
        // The recorder keeps the actions of earlier passes, so the check compares with the count
        // before this press and expects one more.
        const size_t sent = recorder.actions.size();
        postRelease({40, 40});
        press({40, 40});
        watchdog.stop();
        EXPECT_TRUE(picked) << "the menu was open";
        EXPECT_EQ(popUp->indexOfSelectedItem(), c.item);
        EXPECT_TRUE(popUp->popUpCell()->menu()->isItemCheckedAtIndex(c.item));
        EXPECT_EQ(recorder.actions.size(), sent + 1);
    }
    settle();
}

TEST_F(ZvButtonTest, PopUpWithoutItemsOrDisabledIgnoresClicks)
{
    ZvObjectPtr<ZvPopUpButton> popUp = ZvPopUpButton::popUpButtonWithFrame({20, 30, 120, 20}, false);
    place(popUp.get());
    // Would pick the first item if asked, so a count of 0 shows that no menu was requested at all
    // and not that one was dismissed.
    MenuChooser chooser(0);
    ZvObjectPtr<ZvEvent> down = ZvEvent::mouseEventWithType(0, 40, 40, 0, 0, window.get(), 1);
    EXPECT_FALSE(popUp->cell()->trackMouse(down.get(), popUp->bounds(), popUp.get(), true));
    popUp->addItemWithTitle(text(u"One").get());
    // Now there is an item to show, so the disabled flag alone must stop the menu.
    popUp->cell()->setEnabled(false);
    EXPECT_FALSE(popUp->cell()->trackMouse(down.get(), popUp->bounds(), popUp.get(), true));
    EXPECT_EQ(chooser.shown, 0);
    // The cell refuses to be an image cell and answers null, but it is not freed by that. The
    // pointer from alloc is kept and released by hand, because the null answer could not be used
    // for it.
    ZvCell* raw = ZvPopUpButtonCell::alloc();
    EXPECT_EQ(raw->initImageCell(nullptr), nullptr);
    raw->release();
}

TEST_F(ZvButtonTest, ArrowBoxIsTheSquareAtTheRightEnd)
{
    ZvObjectPtr<ZvPopUpButton> popUp = ZvPopUpButton::popUpButtonWithFrame({20, 30, 120, 20}, false);
    place(popUp.get());
    pixelAt(0, 0);
    ASSERT_TRUE(popUp->popUpCell()->arrowPath());
    // The box is as wide as the button is high: 120 - 20 puts its left edge at 100. The half-pixel
    // inset then gives 100.5 and 0.5, with sides of 20 - 1 = 19.
    TestGui::expectRect(popUp->popUpCell()->arrowPath()->bounds(), {100.5f, 0.5f, 19, 19});
}

TEST_F(ZvButtonTest, MenuItemIdsDifferAcrossMenusAndSkipZeroOnWrap)
{
    ZvObjectPtr<ZvMenu> first = ZvMenu::menu();
    ZvObjectPtr<ZvMenu> second = ZvMenu::menu();
    first->insertItemWithTitle(text(u"a").get(), 0);
    second->insertItemWithTitle(text(u"a").get(), 0);
    EXPECT_NE(first->itemIdAtIndex(0), second->itemIdAtIndex(0));
    // The counter is shared by all menus, and ids have 16 bits. Item b takes 0xFFFF, and c would
    // then wrap to 0 but gets 1.
    ZvMenu::setNextItemId(0xFFFF);
    // An index past the end appends, so b lands at 1. Inserting c at 0 then moves a to 1 and b to
    // 2, which is why the ids are read at 2 and 0.
    first->insertItemWithTitle(text(u"b").get(), 5);
    first->insertItemWithTitle(text(u"c").get(), 0);
    EXPECT_EQ(first->itemIdAtIndex(2), 0xFFFF);
    EXPECT_EQ(first->itemIdAtIndex(0), 1);
    EXPECT_TRUE(first->titleOfItemAtIndex(0)->isEqualToString(text(u"c").get()));
    EXPECT_EQ(first->indexOfItemWithTitle(text(u"b").get()), 2);
    EXPECT_EQ(first->indexOfItemWithTitle(nullptr), -1);
    EXPECT_EQ(ZvMenu::menu()->indexOfItemWithTitle(text(u"a").get()), -1);
}

TEST_F(ZvButtonTest, PopUpTakesThemeColoursAtCreationButFontOnOnlyWhenRethemed)
{
    ThemeBuilder builder;
    builder.set(ZvThemeElement::Button, ZvThemeAttribute::BorderColor, argbColour(0xFF123456).get())
        .set(ZvThemeElement::Button, ZvThemeAttribute::FontOnColor, argbColour(0xFF00FF00).get());
    builder.makeCurrent();
    ZvObjectPtr<ZvPopUpButton> popUp = ZvPopUpButton::popUpButtonWithFrame({20, 30, 120, 20}, false);
    // A plain pointer into the pop-up's own cell, valid while popUp holds it. The same cell is
    // seen before and after the theme is applied again.
    ZvPopUpButtonCell* cell = popUp->popUpCell();
    EXPECT_EQ(popUp->cell(), cell);
    EXPECT_TRUE(cell->borderColor()->isEqualToColor(argbColour(0xFF123456).get()));
    // The border colour was taken from the current theme at creation but the title's on colour was
    // not; it arrives only with applyTheme below, even though the theme is the same one.
    EXPECT_FALSE(cell->alternateTitleColor()->isEqualToColor(argbColour(0xFF00FF00).get()));
    EXPECT_EQ(cell->bezelStyle(), ZvBezelRoundedRect);
    EXPECT_EQ(cell->alignment(), ZvCellAlignLeft);
    popUp->applyTheme(builder.theme.get());
    EXPECT_TRUE(cell->alternateTitleColor()->isEqualToColor(argbColour(0xFF00FF00).get()));
}
