// The View menu: its items' checks and enabling, the column, deck-row and mixer toggles with
// the container kept below the deck area, the saved "PlayerPanels", and all of it (with the
// list rectangles) surviving a restart.
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvViewMenu.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewRecordcase.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "gui/ZvFrameMenu.h"
#include "gui/ZvFrameResources.h"
#include "gui/ZvWindow.h"
#include "tests/app/browser/BrowserFixture.h"

using namespace Zelvora;
using namespace ProgramTest;

namespace {

// The popup that the tests refresh and inspect. The first test ties this index to the title
// "&View", so a menu that gains or loses a popup before it fails there.
constexpr int32_t kViewPopup = 2;

class ViewMenuTest : public BrowserFixture
{
protected:
    // Refreshes the popup before reading, since a command's enabled and checked flags are brought
    // up to date by updatePopup(). A command that isn't found records a failure and yields a
    // default state; a fatal assertion can't be used in a function that returns a value.
    Gui::ZvCommandState state(int32_t command)
    {
        frame->menu()->updatePopup(kViewPopup);
        Gui::ZvCommandState result;
        EXPECT_TRUE(frame->menu()->commandState(command, &result));
        return result;
    }

    // The saved value of a key: 1 true, 0 false, -1 absent.
    int32_t saved(const char* key)
    {
        // The class is checked before the cast because a preference can hold any kind of object.
        // `panels` stays in scope until the return, which keeps the borrowed `value` alive.
        auto panels = preferences()->objectForKey(zv("PlayerPanels").get());
        if (!panels || !panels->isKindOfClass(&ZvDictionary::classRecord))
            return -1;
        auto* value = static_cast<ZvDictionary*>(panels.get())->objectForKey(zv(key).get());
        return value ? int32_t(static_cast<ZvNumber*>(value)->boolValue()) : -1;
    }

    // The top edge of the container, which follows the deck rows above it: 423 with all three
    // expanded, 319 with one collapsed and 215 with two, so 104 points for each row.
    float containerTop() const { return window->recordcaseView()->frame().y; }
};

TEST_F(ViewMenuTest, TheMenuHoldsTheItemsInOrder)
{
    ASSERT_EQ(utf8(frame->menu()->popupTitle(kViewPopup).get()), "&View");
    // An id of 0 with an empty text stands for a separator: its place in the order is checked, its
    // text is not.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {32798, "Effects"}, {32799, "Plugins"}, {32800, "Filter"}, {32801, "Vu meter"}, {0, ""},
        {32843, "Player 1"}, {32844, "Player 2"}, {32845, "Player 3"}, {0, ""}, {32846, "Mixer"}};
    // A fatal check, so that the loop never asks for an item beyond the end of the popup.
    ASSERT_EQ(frame->menu()->itemCount(kViewPopup), int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frame->menu()->itemId(kViewPopup, int32_t(i)), expected[i].first);
        if (expected[i].first != 0) {
            EXPECT_EQ(utf8(frame->menu()->itemText(kViewPopup, int32_t(i)).get()), expected[i].second);
        }
    }
}

TEST_F(ViewMenuTest, ItemsAreDisabledUntilTheirViewsExistThenCheckedWhileShown)
{
    // One toggle of each kind and the VU meter besides: columns, a deck row and the mixer.
    for (int32_t command : {32798, 32801, 32843, 32846}) {
        const auto before = state(command);
        EXPECT_FALSE(before.enabled) << command << ": no views before the first update";
        EXPECT_FALSE(before.checked) << command;
    }
    build();
    for (int32_t command : {32798, 32799, 32800, 32801, 32843, 32844, 32845, 32846}) {
        const auto shown = state(command);
        EXPECT_TRUE(shown.enabled) << command;
        EXPECT_TRUE(shown.checked) << command << ": everything starts shown and expanded";
    }
    // An id that no item carries is refused, not silently accepted.
    EXPECT_FALSE(frame->menu()->chooseCommand(12345));
}

TEST_F(ViewMenuTest, CollapsingADeckRowMovesTheContainerUpAndBack)
{
    build();
    ASSERT_FLOAT_EQ(containerTop(), 423);
    // Command 32844 is "Player 2", which is row 1 because the rows count from 0. This goes through
    // the menu; later tests send the same ids to the frame with dispatchCommand().
    ASSERT_TRUE(frame->menu()->chooseCommand(32844));
    EXPECT_TRUE(window->playersView()->isDeckPanelCollapsed(1));
    // One row of 104 points is gone: 423 - 104 = 319. The container's height grows by the same
    // amount, as its bottom edge stays at the bottom of the content view.
    EXPECT_FLOAT_EQ(containerTop(), 319);
    const float bottom = window->toolkitWindow()->contentView()->frame().height;
    EXPECT_FLOAT_EQ(window->recordcaseView()->frame().height, bottom - 319) << "it reaches the bottom";
    EXPECT_FALSE(state(32844).checked);
    EXPECT_EQ(saved("ShowPlayer2"), 0);
    // The row that wasn't touched is saved too, as shown: a toggle writes more than the key it
    // changed.
    EXPECT_EQ(saved("ShowPlayer1"), 1);
    ASSERT_TRUE(frame->menu()->chooseCommand(32844));
    EXPECT_FLOAT_EQ(containerTop(), 423);
    EXPECT_EQ(saved("ShowPlayer2"), 1);
}

TEST_F(ViewMenuTest, HidingAColumnKeepsTheContainerWhereTheRowsPutIt)
{
    build();
    // Rows 1 and 3 are collapsed first, so the container stands at 423 - 2 x 104 = 215, a place
    // that a reset to the default layout would not reproduce.
    ASSERT_TRUE(frame->dispatchCommand(32843));
    ASSERT_TRUE(frame->dispatchCommand(32845));
    EXPECT_FLOAT_EQ(containerTop(), 215);
    ASSERT_TRUE(frame->dispatchCommand(32801));
    // Hiding detaches the column from its parent instead of destroying it; vuColumn() still
    // returns it, and the second command puts it back.
    EXPECT_EQ(window->playersView()->vuColumn()->superview(), nullptr) << "the VU column is out of the view tree";
    EXPECT_FALSE(state(32801).checked);
    // Columns stand side by side, so hiding one frees no height; only deck rows move the
    // container.
    EXPECT_FLOAT_EQ(containerTop(), 215);
    EXPECT_EQ(saved("PanelVu"), 0);
    EXPECT_EQ(saved("PanelEffects"), 1);

    // Shown again, it is back in the deck area.
    ASSERT_TRUE(frame->dispatchCommand(32801));
    EXPECT_EQ(window->playersView()->vuColumn()->superview(), window->playersView());
    EXPECT_EQ(saved("PanelVu"), 1);
}

TEST_F(ViewMenuTest, TheMixerItemHidesTheMixer)
{
    build();
    ASSERT_TRUE(frame->dispatchCommand(32846));
    // The mixer belongs to the container, so its state is read there and not from the deck area.
    EXPECT_TRUE(window->recordcaseView()->isMixerHidden());
    EXPECT_FALSE(state(32846).checked);
    EXPECT_EQ(saved("ShowMixer"), 0);
    ASSERT_TRUE(frame->dispatchCommand(32846));
    EXPECT_FALSE(window->recordcaseView()->isMixerHidden());
    EXPECT_EQ(saved("ShowMixer"), 1);
}

TEST_F(ViewMenuTest, ASavedFalseHidesOnlyItsPart)
{
    // The dictionary holds a single key. The parts whose keys are absent must come up shown, as
    // the checks after the 20th tick confirm.
    auto panels = ZvMutableDictionary::dictionaryWithCapacity(1);
    panels->setObjectForKey(ZvNumber::numberWithBool(false).get(), zv("PanelFilter").get());
    preferences()->setObjectForKey(panels.get(), zv("PlayerPanels").get());
    // Stops one tick short, so the filter column is still in place although the preference already
    // says false.
    build(19);
    EXPECT_NE(window->playersView()->filterColumn()->superview(), nullptr) << "restored on the 20th tick";
    ticks(1);
    ZvViewPlayers* area = window->playersView();
    EXPECT_EQ(area->filterColumn()->superview(), nullptr);
    for (Gui::ZvView* column : {area->effectsColumn(), area->pluginsColumn(), area->vuColumn()})
        EXPECT_EQ(column->superview(), area);
    for (int32_t row = 0; row < 3; ++row)
        EXPECT_FALSE(area->isDeckPanelCollapsed(row));
    EXPECT_FALSE(window->recordcaseView()->isMixerHidden());
    EXPECT_FLOAT_EQ(containerTop(), 423);
}

TEST_F(ViewMenuTest, ChoicesAndListRectanglesSurviveARestart)
{
    build();
    ASSERT_TRUE(frame->dispatchCommand(32798));   // effects off
    ASSERT_TRUE(frame->dispatchCommand(32845));   // deck 3 collapsed
    ASSERT_TRUE(frame->dispatchCommand(32846));   // mixer off
    // The tree dragged 25 points wider.
    ZvLibraryBrowser* lists = window->libraryBrowser();
    ASSERT_TRUE(lists && lists->trackList());
    const Gui::ZvRect tree = lists->playlistTreeFrame();
    // The splitter is grabbed at tree.width + 20 and let go at tree.width + 45. Only the distance
    // moved counts, 25 points, not where the pointer stands.
    lists->beginSplitterDrag(1, tree.width + 20, tree.y + 10);
    lists->dragSplitter(1, tree.width + 45, tree.y + 10);
    lists->endSplitterDrag(1, tree.width + 45, tree.y + 10);
    // Read after the drag, so it holds the position and width that the wider tree left to the
    // track list.
    const Gui::ZvRect tracks = lists->trackListFrame();
    ASSERT_FLOAT_EQ(lists->playlistTreeFrame().width, tree.width + 25);
    // The frame's placement is what restores the rectangles along.
    auto sizePos = ZvMutableDictionary::dictionaryWithCapacity(1);
    sizePos->setObjectForKey(ZvNumber::numberWithInt(40).get(), zv("WindowXpos").get());
    preferences()->setObjectForKey(sizePos.get(), zv("WindowSizePos").get());

    // The window and its views are replaced here; `lists` is fetched again below, while `tree` and
    // `tracks` are plain copies that stay valid.
    restart();
    // Forty ticks cover both deferred steps: the panels come back on the 20th and the frame's
    // placement, with the list rectangles, on the 40th.
    build(40);
    ZvViewPlayers* area = window->playersView();
    EXPECT_EQ(area->effectsColumn()->superview(), nullptr);
    EXPECT_EQ(area->pluginsColumn()->superview(), area);
    EXPECT_TRUE(area->isDeckPanelCollapsed(2));
    EXPECT_FALSE(area->isDeckPanelCollapsed(0));
    EXPECT_TRUE(window->recordcaseView()->isMixerHidden());
    // Only deck 3 was collapsed, so the top is 423 - 104 = 319; hiding the effects column and the
    // mixer adds nothing to that.
    EXPECT_FLOAT_EQ(containerTop(), 319);
    lists = window->libraryBrowser();
    ASSERT_TRUE(lists);
    EXPECT_FLOAT_EQ(lists->playlistTreeFrame().width, tree.width + 25);
    EXPECT_FLOAT_EQ(lists->trackListFrame().x, tracks.x);
    EXPECT_FLOAT_EQ(lists->trackListFrame().width, tracks.width);
    EXPECT_FLOAT_EQ(lists->trackListFrame().height, tracks.height);
    // The menu's checks are read from the restored views, so they agree with the saved choices
    // without any command being sent.
    EXPECT_FALSE(state(32798).checked);
    EXPECT_FALSE(state(32845).checked);
    EXPECT_FALSE(state(32846).checked);
}

} // namespace
