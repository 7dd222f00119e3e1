// The library panel over a recording delegate: the native windows it asks for and where, the
// wait-list height rules, the saved switch states, splitter drags on the gaps, its buttons'
// binding, and every forwarding operation doing nothing without a delegate.
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewLibraryDelegate.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvButton.h"
#include "gui/ZvFont.h"
#include "gui/ZvTheme.h"
#include "gui/ZvTextField.h"
#include "tests/app/panels/PanelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace PanelTest;

namespace {

// Returns an owning pointer, so call sites that write zv(...).get() inline rely on the temporary
// living to the end of the full expression. Don't keep that raw pointer in a variable past the
// statement.
ZvObjectPtr<ZvString> zv(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

// Null becomes the text "(null)", so a missing string shows up as a failed comparison instead of
// crashing the test.
std::string utf8(ZvString* value) { return value ? value->UTF8String() : "(null)"; }

// Builds the text that the layout tests compare against. %g drops trailing zeros, so a width of
// 472.0f prints as 472, while a fractional result would print its decimals and fail the match.
// Expected rectangles can therefore be written as plain integers.
std::string describe(const char* name, const ZvRect& r)
{
    char line[160];
    std::snprintf(line, sizeof line, "%s %g %g %g %g", name, r.x, r.y, r.width, r.height);
    return line;
}

// Records the calls and keeps the rectangles as a hosting window would.
class RecordingDelegate : public ZvViewLibraryDelegate
{
public:
    // One entry per recorded call, in the order the panel made them. Tests clear it after setting
    // up, so that the entries left come from the step under test.
    std::vector<std::string> calls;
    // The last rectangles given for the three native windows. The frame getters hand them back to
    // the panel, and tests also write them directly to pretend that a window already has a certain
    // size.
    ZvRect tree{}, tracks{}, wait{};
    // createFonts overwrites this and fontSize() returns it. setFontSize only records its call, so
    // the value does not follow it.
    int32_t size = 12;

    // Matches a whole entry including its arguments: "begin 2" is found only if the drag had kind
    // 2.
    bool called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    void createSearchField(const ZvRect& r) override { calls.push_back(describe("search", r)); }
    void createPlaylistTree(const ZvRect& r) override { tree = r; calls.push_back(describe("tree", r)); }
    void createFonts(int32_t s) override { size = s; calls.push_back("fonts " + std::to_string(s)); }
    void createColors() override { calls.push_back("colours"); }
    void createTrackList(const ZvRect& r) override { tracks = r; calls.push_back(describe("tracks", r)); }
    void createWaitList(const ZvRect& r) override { wait = r; calls.push_back(describe("wait", r)); }
    ZvObjectPtr<ZvArray> trackListColumns() override { return ZvArray::arrayWithObject(zv(u"Title").get()); }
    ZvObjectPtr<ZvArray> waitListColumns() override { return ZvArray::arrayWithObject(zv(u"Artist").get()); }
    int32_t focusedTrackListRow() override { return 7; }
    ZvRect playlistTreeFrame() override { return tree; }
    void setWaitListAreaVisible(bool v) override { calls.push_back(std::string("waitVisible ") + (v ? "1" : "0")); }
    void selectPendingTrack() override { calls.push_back("selectPending"); }
    void refreshTrackList(bool n) override { calls.push_back(std::string("refreshTracks ") + (n ? "1" : "0")); }
    void refreshWaitList(bool n) override { calls.push_back(std::string("refreshWait ") + (n ? "1" : "0")); }
    void setSearchFieldOrigin(float x, float y) override { calls.push_back(describe("searchAt", {x, y, 0, 0})); }
    void setTrackListFrame(const ZvRect& r) override { tracks = r; calls.push_back(describe("setTracks", r)); }
    ZvRect trackListFrame() override { return tracks; }
    void setWaitListFrame(const ZvRect& r) override
    {
        // A height under 20 is recorded as a call but not kept, so waitListFrame() goes on
        // reporting the last usable rectangle. After a 60 high frame, a call with height 0 still
        // leaves 60 to be read back.
        if (r.height >= 20)
            wait = r;
        calls.push_back(describe("setWait", r));
    }
    ZvRect waitListFrame() override { return wait; }
    void setPlaylistTreeFrame(const ZvRect& r) override { tree = r; calls.push_back(describe("setTree", r)); }
    void reloadPlaylists() override { calls.push_back("reloadPlaylists"); }
    void reloadSelectedPlaylist() override { calls.push_back("reloadSelected"); }
    // Only the type is recorded, so a test using this entry says nothing about the name that was
    // passed.
    void addPlaylistItem(const ZvString*, int32_t type) override { calls.push_back("add " + std::to_string(type)); }
    void removePlaylistItem(const ZvString*) override { calls.push_back("remove"); }
    void refreshPlaylists(const ZvString*, int32_t, const ZvString*, bool) override { calls.push_back("refreshPlaylists"); }
    ZvObjectPtr<ZvString> selectedPlaylistName() override { return zv(u"Club/Mix"); }
    void selectPlaylist(const ZvString*) override { calls.push_back("selectPlaylist"); }
    void moveTreeSelection(int32_t n) override { calls.push_back("moveTree " + std::to_string(n)); }
    bool expandSelectedGroup(int32_t m) override { calls.push_back("expand " + std::to_string(m)); return true; }
    // The three key getters answer with different values, 11, 12 and 13, so that a panel method
    // forwarding to the wrong one is noticed.
    ZvObjectPtr<ZvString> focusedTrackKey() override { return zv(u"11"); }
    ZvObjectPtr<ZvString> focusedWaitListTrackKey() override { return zv(u"12"); }
    ZvObjectPtr<ZvString> focusedTrackListTrackKey() override { return zv(u"13"); }
    void refreshTick() override { calls.push_back("tick"); }
    void idle() override { calls.push_back("idle"); }
    void focusWaitList() override { calls.push_back("focusWait"); }
    void focusTrackList() override { calls.push_back("focusTracks"); }
    void deleteSelectedTracks() override { calls.push_back("delete"); }
    void removeSelectionFromWaitList() override { calls.push_back("removeWait"); }
    // Answers false, the opposite of what the panel returns when it has no delegate, so a test can
    // tell a forwarded answer from the built-in one.
    bool deletingTracksProgress(int32_t d, int32_t t) override
    {
        calls.push_back("progress " + std::to_string(d) + " " + std::to_string(t));
        return false;
    }
    void addSelectionToWaitList() override { calls.push_back("addWait"); }
    void setFontSize(int32_t s) override { calls.push_back("fontSize " + std::to_string(s)); }
    int32_t fontSize() override { return size; }
    void setPlayedTrackFadeTime(int32_t m) override { calls.push_back("fade " + std::to_string(m)); }
    int32_t playedTrackFadeTime() override { return 45; }
    void setSmartWaitListSource(int32_t k) override { calls.push_back("source " + std::to_string(k)); }
    void showSmartWaitList(bool on) override { calls.push_back(std::string("smart ") + (on ? "1" : "0")); }
    void showWaitList(bool on) override { calls.push_back(std::string("waitlist ") + (on ? "1" : "0")); }
    void moveToFirstRow() override { calls.push_back("first"); }
    void moveUp(int32_t n) override { calls.push_back("up " + std::to_string(n)); }
    // The suffix appears only when wrapping is asked for: three rows with wrap give "down 3 wrap",
    // without it "down 3".
    void moveDown(int32_t n, bool w) override { calls.push_back("down " + std::to_string(n) + (w ? " wrap" : "")); }
    void pageUp(int32_t n) override { calls.push_back("pageUp " + std::to_string(n)); }
    void pageDown(int32_t n) override { calls.push_back("pageDown " + std::to_string(n)); }
    // The three splitter calls record the kind but leave out the pointer position, so drag tests
    // check the sequence of calls and not coordinates.
    void beginSplitterDrag(int32_t kind, float, float) override { calls.push_back("begin " + std::to_string(kind)); }
    void dragSplitter(int32_t kind, float, float) override { calls.push_back("drag " + std::to_string(kind)); }
    void endSplitterDrag(int32_t kind, float, float) override { calls.push_back("end " + std::to_string(kind)); }
    void setFocusMask(int32_t e, uint32_t m) override { calls.push_back("mask " + std::to_string(e) + " " + std::to_string(m)); }
    // Derived from the argument so that the answer proves which element was asked for: element 2
    // gives 102.
    uint32_t focusMask(int32_t e) override { return uint32_t(e) + 100; }
    void applyTheme() override { calls.push_back("theme"); }
};

ZvObjectPtr<ZvPreferences> preferences() { return ZvPreferences::preferencesForDomain(zv(u"com.zelvora.torvex").get()); }

// Stores the saved switch states a panel finds when it is made, so call it before make(). Each
// argument has three meanings: 1 is on, 0 is off, and a negative value leaves the key out. With
// both negative an empty dictionary is stored, which is not the same as having no dictionary.
void saveSwitches(int showWaitlist, int showSmart)
{
    auto columns = ZvMutableDictionary::dictionaryWithCapacity(2);
    if (showWaitlist >= 0)
        columns->setObjectForKey(ZvNumber::numberWithBool(showWaitlist != 0).get(), zv(u"ZvShowWaitlist").get());
    if (showSmart >= 0)
        columns->setObjectForKey(ZvNumber::numberWithBool(showSmart != 0).get(), zv(u"ZvShowSmartWaitlist").get());
    preferences()->setObjectForKey(columns.get(), zv(u"LibraryColumns").get());
}

class LibraryPanelTest : public PanelFixture
{
protected:
    // The saved switches outlive a single panel, so null is written over them both before and
    // after each test. Otherwise a state stored by saveSwitches could change the starting layout
    // of a later test. The base fixture is set up first and torn down last around this.
    void SetUp() override
    {
        PanelFixture::SetUp();
        preferences()->setObjectForKey(nullptr, zv(u"LibraryColumns").get());
    }
    void TearDown() override
    {
        preferences()->setObjectForKey(nullptr, zv(u"LibraryColumns").get());
        PanelFixture::TearDown();
    }

    // Makes a panel 637 wide at x 5 in a container 1000 wide and 5 taller than the panel. The
    // delegate's rectangles include the container's y, so with the default of 423 a list placed 45
    // below the top is expected at 468. A null delegate is allowed.
    ZvObjectPtr<ZvViewLibrary> make(ZvViewLibraryDelegate* d, float height, float containerY = 423)
    {
        return ZvViewLibrary::viewLibraryWithDelegate(d, {0, containerY, 1000, height + 5}, {5, 0, 637, height});
    }

    // A member of the fixture, which gtest creates anew for each test, so the calls start empty.
    // It also outlives the panel pointer held in the test body.
    RecordingDelegate delegate;
};

TEST_F(LibraryPanelTest, WaitListHeightIsHalfTheListRoomHeldTo95And200)
{
    // The three results fit half of the height less 80, then held to the limits: 250 gives 85,
    // raised to 95; 600 gives 260, cut to 200; 400 gives 160, which is inside the range and stays.
    EXPECT_FLOAT_EQ(ZvViewLibrary::waitListHeightFor(250), 95);
    EXPECT_FLOAT_EQ(ZvViewLibrary::waitListHeightFor(600), 200);
    EXPECT_FLOAT_EQ(ZvViewLibrary::waitListHeightFor(400), 160);
}

TEST_F(LibraryPanelTest, InitialisationCreatesTheNativeWindowsInOrderAndPlace)
{
    auto panel = make(&delegate, 400, 400);
    ASSERT_TRUE(panel);
    // The whole list is compared, so an extra, missing or reordered call fails too. The tree is
    // 400 - 80 = 320 high and starts 45 below the container's top; the track list starts 10 to the
    // right of the tree's edge at 145. The closing "waitVisible 0" follows from no switch having
    // been saved.
    const std::vector<std::string> expected = {
        "fonts 12",
        "colours",
        // Font 12 at container y 400: y 400 + 28 - 6, height 12 x 1.2 + 4 dropped to 18.
        "search 461 422 165 18",
        "tree 20 445 125 320",
        "tracks 155 445 472 320",
        "wait 155 540 472 152",
        "waitVisible 0",
    };
    EXPECT_EQ(delegate.calls, expected);
    EXPECT_EQ(panel->initWithFrame({0, 0, 10, 10}), nullptr) << "made only through its own initialiser";
}

// The pre-listen time shows its widest texts whole in the font it is drawn in (the default text
// font, or a larger theme font given before or after the panel was made), and the "Smart View"
// and "Waitlist" switches stand after it, never over it.
TEST_F(LibraryPanelTest, PreListenTimeShowsWholeBeforeTheSwitches)
{
    struct Row
    {
        float themeFontSize; // 0: the default font
        bool themedAfterwards;
    };
    // The rows cover the default font, a larger font present when the panel is made, and the same
    // font arriving while the panel already exists. The last one takes a different route, since
    // the panel must measure and place its top row again.
    for (const Row& row : {Row{0, false}, Row{16, false}, Row{16, true}}) {
        SCOPED_TRACE(testing::Message() << row.themeFontSize << " " << row.themedAfterwards);
        TestGui::ThemeBuilder theme;
        // Set in each row, so the first row still has a theme in force, but one that names no
        // font. The field then has to fall back to its default font.
        theme.set(ZvThemeElement::TextField, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF304050).get());
        if (row.themeFontSize > 0)
            theme.set(ZvThemeElement::TextField, ZvThemeAttribute::Font,
                      ZvFont::fontWithName(zv(u"Tahoma").get(), row.themeFontSize, 0).get());
        if (!row.themedAfterwards)
            theme.makeCurrent();
        // Declared before the panel so that it is destroyed after it; the panel is given only a
        // raw pointer to it.
        RecordingDelegate d;
        auto panel = make(&d, 400);
        ASSERT_TRUE(panel);
        if (row.themedAfterwards) {
            // The order matters: the theme has to be current before applyTheme(), which is what
            // makes the existing panel take it up.
            theme.makeCurrent();
            panel->applyTheme();
        }
        ZvTextField* time = panel->timeField();
        ASSERT_TRUE(time);
        // Measured with the font of the field's own cell, so the check holds for the font really
        // in use and not for the one the test asked for.
        ZvFont* font = time->textFieldCell()->font();
        ASSERT_TRUE(font);
        // As the library shows the pre-listen position: a blank, minutes, seconds, hundredths.
        for (const char16_t* shown : {u" 00:00.00", u" 59:59.99", u" 48:48.88", u" 128:08.88"})
            EXPECT_LE(font->sizeOfString(zv(shown).get()).width, time->frame().width) << utf8(zv(shown).get());
        const ZvRect smart = panel->smartViewButton()->frame();
        const ZvRect wait = panel->waitlistButton()->frame();
        // Each control has to start at or after the right edge of the one before it, which rules
        // out overlap without fixing exact places. Those are checked in the next test.
        EXPECT_GE(smart.x, time->frame().x + time->frame().width);
        EXPECT_GE(wait.x, smart.x + smart.width);
    }
}

// Where the pre-listen time's widest text fits in its 50 pixels, the time and the switches stand
// exactly where the panel's layout puts them (time 95..145, Smart View at 150, Waitlist at 240);
// only a font whose text needs more widens the time, and the switches move along by that much.
TEST_F(LibraryPanelTest, TopRowKeepsItsPlacesWhereTheTimeFits)
{
    struct Row
    {
        float fontSize;
        // Whether the widest text is expected to measure under 45, five less than the field's
        // normal width of 50.
        bool fits;
    };
    for (const Row& row : {Row{7, true}, Row{16, false}, Row{22, false}}) {
        SCOPED_TRACE(row.fontSize);
        TestGui::ThemeBuilder theme;
        theme.set(ZvThemeElement::TextField, ZvThemeAttribute::Font,
                  ZvFont::fontWithName(zv(u"Tahoma").get(), row.fontSize, 0).get());
        theme.makeCurrent();
        RecordingDelegate d;
        auto panel = make(&d, 400);
        ASSERT_TRUE(panel);
        ZvTextField* time = panel->timeField();
        ASSERT_TRUE(time);
        ZvFont* font = time->textFieldCell()->font();
        ASSERT_TRUE(font);
        const float textWidth = font->sizeOfString(zv(u" 128:08.88").get()).width;
        // Checks the row's premise before its result. Font metrics can differ between machines,
        // and if size 7 measured 45 or more, the branch below would compare against the wrong
        // layout, so the test stops here with the measured width.
        ASSERT_EQ(textWidth < 45, row.fits) << textWidth << ": the font does not make the row's case";
        const ZvRect place = time->frame();
        if (row.fits) {
            TestGui::expectRect(place, {95, 23, 50, 17});
        } else {
            // For wide text the exact width is not fixed, only bounded: it must exceed 50, hold
            // the text, and stay less than 20 above it, so a field that simply grew to a large
            // fixed size would fail.
            EXPECT_GT(place.width, 50);
            EXPECT_LE(textWidth, place.width);
            EXPECT_LT(place.width, textWidth + 20) << "no wider than its text needs";
        }
        // Both switches are placed from the time field's right edge, 5 and 95 beyond it. With the
        // normal field that gives 95 + 50 + 5 = 150 and 95 + 50 + 95 = 240; with a wider one both
        // move by the same amount.
        TestGui::expectRect(panel->smartViewButton()->frame(), {place.x + place.width + 5, 22, 80, 19});
        TestGui::expectRect(panel->waitlistButton()->frame(), {place.x + place.width + 95, 22, 80, 19});
    }
}

TEST_F(LibraryPanelTest, SavedWaitlistSwitchWinsOverTheSmartViewSwitch)
{
    struct Case
    {
        int waitlist, smart;
        bool waitOn, smartOn;
    };
    // With both saved as on, only the wait list is shown. Smart View comes up when the wait list
    // is saved as off or has no saved value, and a dictionary with neither key shows no pane.
    for (const Case& c : {Case{1, 1, true, false}, Case{0, 1, false, true}, Case{-1, 1, false, true},
                          Case{-1, -1, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.waitlist << " " << c.smart);
        saveSwitches(c.waitlist, c.smart);
        RecordingDelegate d;
        auto panel = make(&d, 400);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->isWaitlistShown(), c.waitOn);
        EXPECT_EQ(panel->isSmartlistShown(), c.smartOn);
        // With a pane shown the track list makes room for it beside the tree.
        EXPECT_EQ(d.called("waitVisible 0"), !(c.waitOn || c.smartOn));
        if (c.waitOn || c.smartOn) {
            // The last startup call shrinks the track list to make room. Its y is 423 + 45 = 468,
            // and its height is 400 - 80 = 320 less the pane's share of 160, the value
            // waitListHeightFor(400) gives.
            EXPECT_EQ(d.calls.back(), "setTracks 155 468 472 160");
        }
    }
}

TEST_F(LibraryPanelTest, LayoutPlacesTheListsForTheNewFrame)
{
    auto panel = make(&delegate, 400);
    ASSERT_TRUE(panel);
    place(panel.get());
    // Read after placing the panel, since the host decides where the content lies; the expected
    // rectangles are built on this value and not on the one given to make().
    const float cy = content()->frame().y;
    delegate.calls.clear();
    // The lists take their size from the new frame: width 800 - 165 = 635 and height 300 - 80 =
    // 220.
    panel->setFrame({5, 0, 800, 300});
    // Without a wait list the track list takes the whole height beside the tree.
    ASSERT_EQ(delegate.calls.size(), 3u);
    EXPECT_EQ(delegate.calls[1], describe("setTracks", {155, cy + 45, 635, 220}));
    EXPECT_EQ(delegate.calls[2], describe("setTree", {20, cy + 45, 125, 220}));

    // The layout goes by the button's state, so setting it is enough to have the next setFrame()
    // place a wait list.
    panel->waitlistButton()->setState(1);
    // Stands for a wait list already 60 high. The panel reads this back through waitListFrame()
    // and tries to keep the height.
    delegate.wait = {155, 0, 635, 60};
    delegate.calls.clear();
    // The frame is the same as before, yet the lists must be placed again, because the button's
    // state and the wait list's height have changed.
    panel->setFrame({5, 0, 800, 300});
    // 300 - 88 - 60 leaves room: the wait list keeps its height at the container's bottom.
    const float cb = content()->frame().y + content()->frame().height;
    // The track list gets what is left, 300 - 88 - 60 = 152. The wait list is placed from the
    // bottom edge, ending 40 above it.
    EXPECT_EQ(delegate.calls[1], describe("setTracks", {155, cy + 45, 635, 152}));
    EXPECT_EQ(delegate.calls[2], describe("setWait", {155, cb - 60 - 40, 635, 60}));

    // Now 300 - 88 - 200 leaves only 12 for the track list, so the kept height is given up. The
    // room of 220 is halved into k = 110: 110 for the track list, and 110 - 8 = 102 for the wait
    // list below the gap of 8.
    delegate.wait = {155, 0, 635, 200};
    delegate.calls.clear();
    panel->setFrame({5, 0, 800, 300});
    // Too little room: the track list gets H - 80 - k, the wait list k - 8 below it (k = 110).
    EXPECT_EQ(delegate.calls[1], describe("setTracks", {155, cy + 45, 635, 110}));
    EXPECT_EQ(delegate.calls[2], describe("setWait", {155, cy + 45 + 110 + 8, 635, 102}));
}

TEST_F(LibraryPanelTest, GapPressesStartSplitterDragsOnlyWhereAPaneIsShown)
{
    auto panel = make(&delegate, 400);
    ASSERT_TRUE(panel);
    place(panel.get());
    panel->setFrame({0, 0, 800, 400});
    // Set by hand after the layout, since the panel looks for its gaps between the frames the
    // delegate reports. These put the tree's right edge at 145 and the track list's bottom at 205.
    delegate.tree = {20, 45, 125, 320};
    delegate.tracks = {155, 45, 635, 160};

    // The list gap while neither pane is shown: no drag.
    delegate.calls.clear();
    // Four pixels below the track list's bottom at 45 + 160 = 205, inside the gap of 8 that
    // separates the two lists.
    const QPoint listGap = windowPoint(panel.get(), 300, 160 + 45 + 4);
    press(listGap);
    postRelease(listGap);
    EXPECT_FALSE(delegate.called("begin 2"));

    // The tree gap: a drag of kind 1 that ends at the release.
    delegate.calls.clear();
    // At x 145, where the tree ends and the gap of 10 before the track list begins.
    const QPoint treeGap = windowPoint(panel.get(), 125 + 15 + 5, 100);
    // The drag and the release are queued before the press, because the press is handled until the
    // button comes up again. By the time press() returns, the whole sequence from begin to end has
    // been recorded.
    postDrag(treeGap + QPoint(20, 0));
    postRelease(treeGap + QPoint(20, 0));
    press(treeGap);
    ASSERT_FALSE(delegate.calls.empty());
    EXPECT_EQ(delegate.calls.front(), "begin 1");
    EXPECT_TRUE(delegate.called("drag 1"));
    EXPECT_EQ(delegate.calls.back(), "end 1");

    // The same point as in the first part now starts a drag, which shows that the pane's switch
    // makes the difference and not the position. Again the release is posted ahead of the press.
    panel->waitlistButton()->setState(1);
    delegate.calls.clear();
    postRelease(listGap);
    press(listGap);
    ASSERT_FALSE(delegate.calls.empty());
    EXPECT_EQ(delegate.calls.front(), "begin 2");
    EXPECT_EQ(delegate.calls.back(), "end 2");
}

TEST_F(LibraryPanelTest, ControllerCallsReachTheDelegate)
{
    auto panel = make(&delegate, 400);
    ASSERT_TRUE(panel);
    delegate.calls.clear();
    // Called through the interface the controller uses, so the test covers the overrides reached
    // from there. The panel pointer is used only for what it reads or sets directly.
    ZvControllerLibraryView* view = panel.get();
    view->reloadData();
    view->reloadPlaylistTree();
    view->playlistAdded(zv(u"x").get(), 256);
    view->stepSelectionDown(3, true);
    view->pageSelectionUp(2);
    view->setSmartlistTrackKey(zv(u"42").get());
    view->setPlayerFocusColor(1, 6);
    view->tick();
    // One entry per call above, in the same order, so a call forwarded twice or to a second method
    // fails as well. The track key "42" arrives as the number 42.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"reloadSelected", "reloadPlaylists", "add 256", "down 3 wrap",
                                                         "pageUp 2", "source 42", "mask 1 6", "tick"}));
    EXPECT_EQ(utf8(view->focusedStaticListTrackKey().get()), "13");
    EXPECT_EQ(utf8(view->currentPlaylistName().get()), "Club/Mix");
    EXPECT_EQ(view->currentRow(), 7);
    EXPECT_EQ(view->playedTrackFadeTime(), 45);
    EXPECT_FALSE(view->showOperationProgress(1, 30)) << "the dialog's stop comes back";
    EXPECT_EQ(panel->focusMaskOf(2), 102u);

    // The list type is kept by the panel itself: it reads back unchanged without the delegate
    // having any part in it.
    view->setCurrentListType(0x110);
    EXPECT_EQ(panel->selectedPlaylistType(), 0x110);
    EXPECT_EQ(view->searchText(), nullptr);
    panel->setSearchText(zv(u"aurora").get());
    EXPECT_EQ(utf8(view->searchText().get()), "aurora");
    panel->setSearchText(zv(u"").get());
    EXPECT_EQ(view->searchText(), nullptr) << "an empty search reads as none";
    // Null text is shown as a single blank, not as an empty or missing string.
    view->setAutoplayStatusText(nullptr);
    EXPECT_EQ(utf8(panel->trackLine()->stringValue().get()), " ");
}

TEST_F(LibraryPanelTest, WithoutADelegateEveryForwardingCallDoesNothing)
{
    // The null delegate is given from the start, so making the panel, which otherwise creates the
    // native windows through it, has to cope as well.
    auto panel = make(nullptr, 400);
    ASSERT_TRUE(panel);
    ZvControllerLibraryView* view = panel.get();
    // The calls up to setFrame() have no result to compare; getting through them without a crash
    // is the check. Several also pass null keys or names.
    view->reloadData();
    view->reloadPlaylistTree();
    view->playlistAdded(zv(u"x").get(), 256);
    view->playlistRemoved(zv(u"x").get());
    view->playlistMoved(zv(u"x").get(), 0, nullptr, false);
    view->selectFirstRow();
    view->stepSelectionUp(1);
    view->stepSelectionDown(1, true);
    view->pageSelectionUp(1);
    view->pageSelectionDown(1);
    view->showWaitlist(true);
    view->setSmartlistTrackKey(nullptr);
    view->showSmartlist(true);
    view->addCurrentToWaitlist();
    view->focusWaitSmartlist();
    view->focusTracklist();
    view->refreshRows(true);
    view->trackPlayed(nullptr);
    view->reloadWaitlist(true);
    view->deleteCurrentFromWaitlist();
    panel->deleteSelectedTracks();
    view->selectPlaylistNamed(nullptr);
    view->stepPlaylistSelection(1);
    view->toggleGroup(1);
    view->setFontSize(14);
    view->setPlayedTrackFadeTime(5);
    view->tick();
    view->setPlayerFocusColor(4, 1);
    view->applyTheme();
    // A layout normally reads and sets the list frames through the delegate, so resizing has to
    // work without one too.
    panel->setFrame({0, 0, 500, 300});
    EXPECT_EQ(view->columnNames(), nullptr);
    EXPECT_EQ(panel->waitListColumnNames(), nullptr);
    EXPECT_EQ(view->focusedTrackKey(), nullptr);
    EXPECT_EQ(view->focusedWaitListTrackKey(), nullptr);
    EXPECT_EQ(view->focusedStaticListTrackKey(), nullptr);
    EXPECT_EQ(view->currentPlaylistName(), nullptr);
    // The row answers -1 and not 0, so that no row cannot be mistaken for the first one.
    EXPECT_EQ(view->currentRow(), -1);
    EXPECT_EQ(view->fontSize(), 0);
    EXPECT_EQ(view->playedTrackFadeTime(), 0);
    EXPECT_EQ(panel->focusMaskOf(1), 0u);
    // True lets the operation go on, so a missing delegate never stops it; compare the false that
    // comes back from the recording delegate.
    EXPECT_TRUE(view->showOperationProgress(1, 2));
}

TEST_F(LibraryPanelTest, BindingTargetsTheButtonsAndPausesThePreListenPlayer)
{
    auto controller = RecordingController::make();
    auto panel = make(&delegate, 400);
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isPauseOn());
    panel->setController(controller.get());
    EXPECT_TRUE(panel->isPauseOn());
    // The cast turns the controller into the type target() is compared as. With several base
    // classes the address of that part can differ from the object's own, so comparing without it
    // would be unreliable.
    EXPECT_EQ(panel->waitlistButton()->target(), static_cast<ZvActionTarget*>(controller.get()));
    EXPECT_EQ(panel->smartViewButton()->target(), static_cast<ZvActionTarget*>(controller.get()));
    // Both buttons share one target, so the tag is what tells the controller which of them was
    // pressed.
    EXPECT_EQ(panel->waitlistButton()->tag(), 103);
    EXPECT_EQ(panel->smartViewButton()->tag(), 104);

    ZvControllerLibraryView* view = panel.get();
    // The indicators are independent: fast forward and rewind are both on at the end, so setting
    // one must not clear the other.
    view->setFastForwardIndicator(true);
    view->setRewindIndicator(true);
    view->setPlayIndicator(true);
    // The mix indicator is read back through isNextOn(), so the two names stand for one state.
    view->setMixIndicator(true);
    EXPECT_TRUE(view->fastForwardIndicator());
    EXPECT_TRUE(view->rewindIndicator());
    EXPECT_TRUE(panel->isPlayOn());
    EXPECT_TRUE(panel->isNextOn());
    view->setPreListenTime(zv(u" 01:02.03").get());
    EXPECT_EQ(utf8(panel->timeField()->stringValue().get()), " 01:02.03");
    view->setScanStatusText(zv(u"Number of tracks: 3").get());
    EXPECT_EQ(utf8(panel->statusField()->stringValue().get()), "Number of tracks: 3");
    // Null replaces the earlier text with a single blank, as with the autoplay line, so an old
    // track count does not stay on show.
    view->setScanStatusText(nullptr);
    EXPECT_EQ(utf8(panel->statusField()->stringValue().get()), " ");
}

} // namespace
