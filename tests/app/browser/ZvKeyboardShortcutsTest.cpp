// The keyboard shortcuts against a recording stand-in for the engine and the browser: the
// preliminaries (Alt, keypad in the search box), the focus keys, the deck and library tables
// with their conditions and limits, the held keys, the cue/play interplay, the seek tap on an
// injected clock, and the pending Ctrl+M.
#include "app/browser/ZvKeyboardShortcuts.h"

#include "foundation/ZvString.h"
#include "gui/CzelvoKeyboard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace Zelvora;

namespace {

// Feeds key codes to a real shortcuts object whose surroundings are replaced by an in-memory
// recorder, then checks the return value, the parameters written and the calls made. A test seeds
// parameters, focus, modifiers or clock on the recorder and sends presses, repeats and releases
// through the fixture's helpers. Writes made by the shortcuts land both in a log and in the value
// map, so a later key sees the state an earlier one left, just as a toggle or a second press
// needs. The recorder runs no engine: a side effect the real program would produce, such as the
// current cue moving after a jump, has to be seeded by the test.
constexpr uint16_t kShift = 0x100, kCtrl = 0x200, kAlt = 0x400;
// Key codes sit in the low byte with the modifier bits above, so Ctrl+Alt+E is 0x200 | 0x400 |
// 0x45 = 0x645. Function keys run on from here: kF1 + 3 is F4. The plain ones fall in groups of
// four per deck, so kF1 + 5 is the second key of deck index 1.
constexpr uint16_t kF1 = 112;

// One logged parameter write. Equality is memberwise and compares the float exactly, so expected
// values must be ones the code produces without rounding differences; computed pitches are checked
// with EXPECT_NEAR instead.
struct Set
{
    int32_t controller;
    uint32_t id;
    int32_t element;
    float value;
    bool operator==(const Set&) const = default;
};

// Lets GoogleTest print a readable write when a comparison fails, in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Set& set)
{
    return out << "{" << set.controller << ", " << set.id << ", " << set.element << ", " << set.value << "}";
}

// Two kinds of state live here: inputs the tests set directly (values, held, clock, focus flags,
// box) and logs they read back (sets, propertySets, calls). Separate logs mean that order is
// checked within one log, not between a parameter write and a call.
class RecordingTargets : public ZvShortcutTargets
{
public:
    float parameter(int32_t controller, uint32_t id, int32_t element) override
    {
        // A parameter nobody has set reads as 0, so tests seed just the non-zero ones. This
        // matters where 0 has a meaning: 64049 unset means quantize is on, and a pitch that should
        // start at the centre has to be put at 1.0 explicitly.
        const auto found = values.find({controller, id, element});
        return found == values.end() ? 0.0f : found->second;
    }
    void setParameter(int32_t controller, uint32_t id, int32_t element, float value) override
    {
        // The write is logged even if the value does not change, then stored so that the next read
        // returns it. Tests counting entries in sets therefore count calls, not changes.
        sets.push_back({controller, id, element, value});
        values[{controller, id, element}] = value;
    }
    ZvObjectPtr<ZvObject> property(int32_t controller, uint32_t id) override
    {
        const auto found = properties.find({controller, id});
        return found == properties.end() ? ZvObjectPtr<ZvObject>() : found->second;
    }
    bool setProperty(int32_t controller, uint32_t id, ZvObject* value) override
    {
        // A null value is logged and stored as an empty pointer, which is how the unload test
        // recognises its request.
        propertySets.push_back({controller, id, ZvObjectPtr<ZvObject>(value)});
        properties[{controller, id}] = ZvObjectPtr<ZvObject>(value);
        return true;
    }
    // Tracks are strings standing for their paths.
    ZvObjectPtr<ZvString> trackPath(ZvObject* track) override
    {
        // Null and objects of another class give an empty path; the class check has to come first
        // because the static_cast itself checks nothing.
        return track && track->isKindOfClass(&ZvString::classRecord)
                   ? ZvObjectPtr<ZvString>(static_cast<ZvString*>(track))
                   : ZvObjectPtr<ZvString>();
    }
    // Decks are numbered from zero here, so "save 1" concerns the second deck.
    void saveDeckSettings(int32_t deck) override { calls.push_back("save " + std::to_string(deck)); }
    double now() override { return clock; }
    uint8_t heldModifiers() override { return held; }
    ZvShortcutFocus focus() override { return focused; }
    bool hasLibraryPanel() override { return libraryPanel; }
    bool isWaitListShown() override { return waitListShown; }
    bool isSmartWaitListShown() override { return smartShown; }
    bool isWaitListFocused() override { return waitListFocused; }
    void setFocus(ZvShortcutFocus target) override
    {
        // Focus really moves, so consecutive Tab presses continue from where the last one arrived.
        // The log holds the enumerator's number; the search box appears as "focus 1".
        focused = target;
        calls.push_back("focus " + std::to_string(int(target)));
    }
    void sendKeyToSearchBox(uint16_t key, bool down) override
    {
        // The key is logged and goes no further: the box text stays as it is, and
        // searchBoxKeyReleased() is not called from here.
        calls.push_back("search key " + std::to_string(key) + (down ? " down" : " up"));
    }
    void postKeyToTrackList(uint16_t key) override { calls.push_back("track list key " + std::to_string(key)); }
    void addSelectionToWaitList() override { calls.push_back("add to wait list"); }
    void removeSelectionFromWaitList() override { calls.push_back("remove from wait list"); }
    void deleteSelectedTracks() override { calls.push_back("delete tracks"); }
    // Hands out the whole box text with no length limit, so the cut to 99 characters seen in the
    // search box test comes from the shortcuts.
    ZvObjectPtr<ZvString> searchBoxText() override { return ZvString::stringWithUTF8String(box.c_str()); }
    void clearSearchBox() override
    {
        box.clear();
        calls.push_back("clear box");
    }
    ZvObjectPtr<ZvString> searchText() override { return ZvString::stringWithUTF8String(search.c_str()); }
    void setSearchText(const ZvString* text) override
    {
        // Null text is stored as an empty string, so the two cannot be told apart in search.
        search = text ? std::string(const_cast<ZvString*>(text)->UTF8String()) : std::string();
        calls.push_back("search text '" + search + "'");
    }

    // Seeds a value without logging it, so that sets holds only what the shortcuts wrote. The
    // element comes last here, after the value, unlike in setParameter().
    void put(int32_t controller, uint32_t id, float value, int32_t element = 0)
    {
        values[{controller, id, element}] = value;
    }
    float get(int32_t controller, uint32_t id, int32_t element = 0) { return parameter(controller, id, element); }

    std::map<std::tuple<int32_t, uint32_t, int32_t>, float> values;
    std::map<std::pair<int32_t, uint32_t>, ZvObjectPtr<ZvObject>> properties;
    // Writes in call order. Tests clear it before the step they check when earlier steps have
    // already written.
    std::vector<Set> sets;
    struct PropertySet
    {
        int32_t controller;
        uint32_t id;
        ZvObjectPtr<ZvObject> value;
    };
    std::vector<PropertySet> propertySets;
    std::vector<std::string> calls;
    // The time now() returns. It moves only when a test assigns it, which makes the length of a
    // key hold exact.
    double clock = 100.0;
    // Modifier state in the Gui::ZvKeyModifier bits, apart from the 0x100, 0x200 and 0x400 bits
    // inside a key code. Setting one does not set the other.
    uint8_t held = 0;
    // What focus() reports. The source passed with a key is a separate argument, and a test that
    // needs both to name the search box must set both.
    ZvShortcutFocus focused = ZvShortcutFocus::TrackList;
    bool libraryPanel = true, waitListShown = false, smartShown = false, waitListFocused = false;
    std::string box, search;
};

class KeyboardShortcutsTest : public testing::Test
{
protected:
    // A press and a release as the filter hands them over, from the track list.
    int32_t press(uint16_t code, ZvShortcutFocus source = ZvShortcutFocus::TrackList)
    {
        // The flags after the code are down and repeat. The result is 1 when the key is taken and
        // 0 when it is left to the control that has the focus.
        return shortcuts.keyboardShortcut(code, true, false, source);
    }
    int32_t release(uint16_t code, ZvShortcutFocus source = ZvShortcutFocus::TrackList)
    {
        return shortcuts.keyboardShortcut(code, false, false, source);
    }
    int32_t repeat(uint16_t code) { return shortcuts.keyboardShortcut(code, true, true, ZvShortcutFocus::TrackList); }
    void tap(uint16_t code)
    {
        press(code);
        release(code);
    }

    // Declared before the shortcuts, which are constructed with a reference to it; members are
    // built in this order and destroyed in reverse.
    RecordingTargets targets;
    ZvKeyboardShortcuts shortcuts{targets};
};

TEST_F(KeyboardShortcutsTest, AltAddsItsBitOnPressAndSwallowsEveryRelease)
{
    // Alt is reported only through the held modifiers while the code below is a bare 'E', so the
    // shortcut can match only if the press adds the Alt bit: 0x45 becomes 0x445.
    targets.held = Gui::ZvKeyModifierAlt;
    targets.put(0, 64040, 2);   // in a loop
    targets.put(0, 64000, 1);
    targets.put(0, 64022, 1);
    targets.put(0, 64037, 1100);
    EXPECT_EQ(press('E'), 1) << "Alt+E is deck 1's loop -44";
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 1056);
    // Taken after the press, so that equality afterwards proves the two releases wrote nothing
    // although both returned 1.
    const size_t before = targets.sets.size();
    EXPECT_EQ(release('E'), 1);
    EXPECT_EQ(release('Z'), 1) << "even a key that is no shortcut";
    EXPECT_EQ(targets.sets.size(), before) << "the release does nothing more";

    // With Ctrl held too the filter's own 0x600 stands: Ctrl+Alt+E moves the cue by samples.
    targets.held = Gui::ZvKeyModifierAlt | Gui::ZvKeyModifierControl;
    EXPECT_EQ(press(kCtrl | kAlt | 'E'), 1);
    EXPECT_EQ(targets.sets.back(), (Set{0, 64055, 0, -44.0f}));
}

TEST_F(KeyboardShortcutsTest, KeypadDigitsTypeIntoTheSearchBoxAndAreNoShortcutElsewhere)
{
    targets.focused = ZvShortcutFocus::SearchBox;
    // Codes 96 to 105 are the keypad digits 0 to 9. Returning 0 lets the box receive them as text.
    for (uint16_t code = 96; code <= 105; ++code)
        EXPECT_EQ(press(code, ZvShortcutFocus::SearchBox), 0) << code;
    targets.focused = ZvShortcutFocus::TrackList;
    EXPECT_EQ(press(101), 0) << "keypad 5 is no shortcut";
    EXPECT_TRUE(targets.sets.empty());
    // Ctrl+keypad 5 is: the wait list gets the focus.
    EXPECT_EQ(press(kCtrl | 101), 1);
    EXPECT_EQ(targets.sets.back(), (Set{3, 66006, 0, 1.0f}));
}

TEST_F(KeyboardShortcutsTest, TabCyclesThroughTheShownControls)
{
    // Without the wait list: search box, track list, tree.
    targets.focused = ZvShortcutFocus::TrackList;
    EXPECT_EQ(press(9), 1);
    EXPECT_EQ(targets.focused, ZvShortcutFocus::PlaylistTree);
    // The source argument is still the track list here, yet the focus moves on from the tree: the
    // cycle starts from focus(), not from where the key came.
    EXPECT_EQ(press(9), 1);
    EXPECT_EQ(targets.focused, ZvShortcutFocus::SearchBox) << "round to the start";
    EXPECT_EQ(press(kShift | 9), 1);
    EXPECT_EQ(targets.focused, ZvShortcutFocus::PlaylistTree);

    // The smart view counts as the wait list shown.
    targets.smartShown = true;
    targets.focused = ZvShortcutFocus::TrackList;
    // With the wait list shown the order is search box, track list, wait list, tree, so the stop
    // after the track list changes from the tree to the wait list.
    press(9);
    EXPECT_EQ(targets.focused, ZvShortcutFocus::WaitList);

    // Not on repeat, not on release, not without the library panel.
    targets.focused = ZvShortcutFocus::TrackList;
    EXPECT_EQ(repeat(9), 0);
    EXPECT_EQ(release(9), 0);
    targets.libraryPanel = false;
    EXPECT_EQ(press(9), 0);
    EXPECT_EQ(targets.focused, ZvShortcutFocus::TrackList);
}

TEST_F(KeyboardShortcutsTest, EnterEscapeAndArrowsOfTheSearchBox)
{
    targets.focused = ZvShortcutFocus::TrackList;
    EXPECT_EQ(press(13), 1) << "Enter is always taken";
    EXPECT_TRUE(targets.sets.empty()) << "but applies the search only from the search box";
    targets.focused = ZvShortcutFocus::SearchBox;
    EXPECT_EQ(press(13, ZvShortcutFocus::SearchBox), 1);
    EXPECT_EQ(targets.sets.back(), (Set{3, 66011, 0, 1.0f}));

    // Escape clears the box through its own keys, focuses it and applies the filter.
    targets.calls.clear();
    targets.focused = ZvShortcutFocus::TrackList;
    EXPECT_EQ(press(27), 1);
    // The whole sequence is compared, so order counts: the two releases go to the box first, then
    // the focus moves, and Enter goes down last to apply the emptied filter.
    EXPECT_EQ(targets.calls, (std::vector<std::string>{"search key 36 up", "search key 27 up", "focus 1",
                                                       "search key 13 down"}));
    EXPECT_EQ(repeat(27), 0);

    // Up and Down move the track list from the search box only.
    targets.calls.clear();
    EXPECT_EQ(press(40, ZvShortcutFocus::SearchBox), 1);
    // The release is taken as well but posts nothing, which is why the list below holds a single
    // key 40.
    EXPECT_EQ(release(40, ZvShortcutFocus::SearchBox), 1);
    // Escape has just left the focus in the search box, yet Up is refused: these arrows go by the
    // source of the key, not by focus().
    EXPECT_EQ(press(38, ZvShortcutFocus::TrackList), 0);
    EXPECT_EQ(targets.calls, (std::vector<std::string>{"track list key 40"}));
}

TEST_F(KeyboardShortcutsTest, InsertAndDeleteActOnTheListTheKeyCameFrom)
{
    EXPECT_EQ(press(45, ZvShortcutFocus::TrackList), 1);
    EXPECT_EQ(press(45, ZvShortcutFocus::PlaylistTree), 0);
    targets.waitListFocused = true;
    targets.smartShown = true;
    // The source is neither list, so the two flags set above decide. Both Insert presses that are
    // taken end up in the same call, which is why "add to wait list" appears twice.
    EXPECT_EQ(press(45, ZvShortcutFocus::Other), 1) << "the smart view with the wait-list focus flag";
    EXPECT_EQ(repeat(45), 0);

    // Delete acts at the release.
    EXPECT_EQ(press(46, ZvShortcutFocus::WaitList), 1);
    EXPECT_EQ(release(46, ZvShortcutFocus::WaitList), 1);
    EXPECT_EQ(release(46, ZvShortcutFocus::TrackList), 1);
    EXPECT_EQ(release(46, ZvShortcutFocus::SearchBox), 0) << "Delete edits the search box";
    EXPECT_EQ(release(kCtrl | kAlt | 46, ZvShortcutFocus::TrackList), 0) << "Ctrl+Alt+Delete is not ours";
    EXPECT_EQ(targets.calls, (std::vector<std::string>{"add to wait list", "add to wait list",
                                                       "remove from wait list", "delete tracks"}));
}

TEST_F(KeyboardShortcutsTest, AltF4AndUnknownKeys)
{
    targets.held = Gui::ZvKeyModifierAlt;
    EXPECT_EQ(press(kF1 + 3), 1) << "Alt+F4 is swallowed";
    targets.held = 0;
    // Q is a shortcut with Ctrl, but neither bare nor with Shift, so typing the letter is left
    // alone.
    EXPECT_EQ(press('Q'), 0);
    EXPECT_EQ(press(kShift | 'Q'), 0);
    EXPECT_TRUE(targets.sets.empty());
}

// One press of each simple deck key: the parameter set and the value, for every deck.
TEST_F(KeyboardShortcutsTest, DeckKeysSetTheirParameterOnTheirDeck)
{
    struct Case
    {
        uint16_t code;
        int32_t deck;
        uint32_t id;
        float value;
    };
    // The number row is split in fours: 1 to 4 belong to deck index 0, 5 to 8 to index 1, and 9,
    // 0, 189, 187 to index 2. Ctrl+8 therefore selects 4 on index 1, and Ctrl+0 selects 2 on index
    // 2.
    const Case cases[] = {
        {kCtrl | '1', 0, 64034, 1},          {kCtrl | '8', 1, 64034, 4},         {kCtrl | '0', 2, 64034, 2},
        {kCtrl | 189, 2, 64034, 3},          {kCtrl | 187, 2, 64034, 4},         {kCtrl | kShift | '3', 0, 64045, 3},
        {kCtrl | kShift | 187, 2, 64045, 4}, {kCtrl | 'Q', 0, 64051, 1},         {kCtrl | 'T', 1, 64051, 1},
        {kCtrl | kAlt | 'O', 2, 64057, 1},   {kCtrl | kAlt | 'P', 2, 64058, 1},
        {kCtrl | kShift | (kF1 + 1), 0, 64001, 1}, {kCtrl | kShift | (kF1 + 9), 2, 64001, 1},
        {kCtrl | 'D', 0, 64015, 1},          {kCtrl | 'K', 2, 64049, 1},
        {kCtrl | kShift | 'G', 1, 64025, 1}, {kCtrl | kShift | 'L', 2, 64026, 1}, {kCtrl | 222, 1, 64010, 1},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.code);
        // Values are emptied so that toggles start from 0 and write 1 - 0 = 1, whatever the
        // previous row left behind.
        targets.values.clear();
        targets.sets.clear();
        EXPECT_EQ(press(entry.code), 1);
        // Stops the test before back() is called on an empty vector, which would be undefined.
        ASSERT_FALSE(targets.sets.empty());
        EXPECT_EQ(targets.sets.back(), (Set{entry.deck, entry.id, 0, entry.value}));
        EXPECT_EQ(repeat(entry.code), 1);
        EXPECT_EQ(release(entry.code), 1);
        EXPECT_EQ(targets.sets.size(), 1u) << "one action per press, none on repeat or release";
    }
}

TEST_F(KeyboardShortcutsTest, TogglesSaveTheDeckSettingsExceptVinyl)
{
    // A toggle writes 1 minus what it reads, so the seeded 1 must become 0. Starting from the
    // default 0 would only show the other direction.
    targets.put(1, 64015, 1);
    press(kCtrl | 'H');
    EXPECT_FLOAT_EQ(targets.get(1, 64015), 0) << "1 - read";
    press(kCtrl | kShift | 'S');
    press(kCtrl | 186);   // Ctrl+;
    EXPECT_FLOAT_EQ(targets.get(0, 64010), 1);
    // Three toggles were pressed but two saves are expected; the one missing is Ctrl+;, whose
    // parameter 64010 is set without a save.
    EXPECT_EQ(targets.calls, (std::vector<std::string>{"save 1", "save 0"}));
}

TEST_F(KeyboardShortcutsTest, PitchStepsLandOnTheCentreAndFollowTimeStretch)
{
    targets.put(0, 64060, 1.004f);
    // The coarse step is 0.005: 1.004 - 0.005 = 0.999, which is 0.001 from 1.0 and so snaps to it.
    // The next press up leaves the centre again, because 1.005 is a full step away.
    press(kCtrl | 'Z');
    EXPECT_FLOAT_EQ(targets.get(0, 64060), 1.0f) << "0.999 lies within a step of the centre";
    press(kCtrl | 'X');
    EXPECT_NEAR(targets.get(0, 64060), 1.005f, 1e-6);
    repeat(kCtrl | 'X');
    EXPECT_NEAR(targets.get(0, 64060), 1.010f, 1e-6) << "pitch keys repeat";
    // The fine step is 0.001, and the range for snapping shrinks with it. 1.0005 + 0.001 = 1.0015
    // stays as it is, while 1.0009 - 0.001 = 0.9999 lands on 1.0.
    press(kCtrl | kShift | 'Z');
    EXPECT_NEAR(targets.get(0, 64060), 1.009f, 1e-6);
    targets.put(0, 64060, 1.0005f);
    press(kCtrl | kShift | 'X');
    EXPECT_NEAR(targets.get(0, 64060), 1.0015f, 1e-6);
    targets.put(0, 64060, 1.0009f);
    press(kCtrl | kShift | 'Z');
    EXPECT_FLOAT_EQ(targets.get(0, 64060), 1.0f);

    // Time-stretch on: the tempo moves, the pitch stays.
    targets.put(1, 64025, 1);
    // Both ratios are seeded with 1.0 because an unset one would read 0 and the step would start
    // from there.
    targets.put(1, 64064, 1.0f);
    targets.put(1, 64060, 1.0f);
    press(kCtrl | 'V');
    EXPECT_NEAR(targets.get(1, 64064), 1.005f, 1e-6);
    EXPECT_FLOAT_EQ(targets.get(1, 64060), 1.0f);

    // Pitch reset.
    targets.put(2, 64060, 1.07f);
    press(kCtrl | 191);
    EXPECT_FLOAT_EQ(targets.get(2, 64060), 1.0f);
}

TEST_F(KeyboardShortcutsTest, SyncedAndQuantizedPitchKeysNudgeTheBeatGrid)
{
    targets.put(0, 64015, 1);   // synced, quantize on (64049 = 0)
    targets.put(0, 64060, 1.0f);
    targets.put(0, 64050, 0.48f);
    press(kCtrl | 'X');
    // 0.48 + 0.05 = 0.53 is cut to 0.5. The fine key then moves the phase by 0.01, down to 0.49.
    EXPECT_FLOAT_EQ(targets.get(0, 64050), 0.5f) << "+0.05, clamped to 0.5";
    EXPECT_FLOAT_EQ(targets.get(0, 64060), 1.0f) << "the pitch stays";
    press(kCtrl | kShift | 'Z');
    EXPECT_FLOAT_EQ(targets.get(0, 64050), 0.49f);
    press(kCtrl | 188);
    EXPECT_FLOAT_EQ(targets.get(0, 64050), 0.0f) << "the reset key resets the phase instead";
    EXPECT_FLOAT_EQ(targets.get(0, 64060), 1.0f);

    targets.put(0, 64049, 1);   // quantize off: no nudge
    // The direct call takes the amount and the deck index, and reports false when it does not
    // apply. The pitch key then falls through to its ordinary step, 1.0 to 1.005.
    EXPECT_FALSE(shortcuts.nudgeBeatGridPhase(0.05f, 0));
    press(kCtrl | 'X');
    EXPECT_NEAR(targets.get(0, 64060), 1.005f, 1e-6);
}

TEST_F(KeyboardShortcutsTest, LoopLengthKeysKeepTheLoopWithinItsLimits)
{
    // Seeds the state in which the length keys act and restores the length, so that each step
    // starts from a known number instead of the previous result.
    const auto inLoop = [&](float length) {
        targets.put(0, 64040, 4);
        targets.put(0, 64000, 1);
        targets.put(0, 64022, 1);
        targets.put(0, 64037, length);
    };
    targets.held = Gui::ZvKeyModifierAlt;
    inLoop(1100);
    press('E');
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 1056);
    // A length outside the limits is refused, not clamped: 1060 - 44 = 1016 would be under 1024,
    // so 1060 stays and 1024 is not used instead.
    inLoop(1060);
    press('E');
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 1060) << "1016 is below 1024";
    inLoop(2000);
    press('R');
    // The same key arriving as an auto-repeat: 2000 + 44 + 44 = 2088.
    shortcuts.keyboardShortcut('R', true, true, ZvShortcutFocus::TrackList);
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 2088) << "+44 repeats";
    // Alt is let go so that the Ctrl codes below are not given the Alt bit, which would make them
    // other shortcuts.
    targets.held = 0;

    inLoop(2000);
    // Ctrl+E halves and Ctrl+R doubles. Either result is checked against the same limits, and a
    // refused one leaves the length unchanged.
    press(kCtrl | 'E');
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 2000) << "1000 is below 1024";
    inLoop(2000000);
    press(kCtrl | 'R');
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 2000000) << "4,000,000 is above 2,646,000";
    inLoop(4096);
    press(kCtrl | 'E');
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 2048);

    // Out of a loop nothing moves.
    inLoop(4096);
    // A loop state of 1 does not count as being in a loop, while 2 does; the last step repeats
    // Ctrl+Shift+R with 2 and is obeyed.
    targets.put(0, 64040, 1);
    press(kCtrl | 'R');
    press(kCtrl | kShift | 'R');
    EXPECT_FLOAT_EQ(targets.get(0, 64037), 4096);
    EXPECT_FLOAT_EQ(targets.get(0, 64054), 0);
    targets.put(0, 64040, 2);
    press(kCtrl | kShift | 'R');
    EXPECT_FLOAT_EQ(targets.get(0, 64054), 1);
}

TEST_F(KeyboardShortcutsTest, ExitLoopTransposeCuesAndJumps)
{
    targets.put(1, 64040, 2);
    press(kCtrl | 'Y');
    EXPECT_FLOAT_EQ(targets.get(1, 64040), 0) << "leaves the loop";
    // The first press stored 0 in 64040, so this one finds the deck out of its loop and takes the
    // other branch.
    press(kCtrl | 'Y');
    EXPECT_FLOAT_EQ(targets.get(1, 64056), 1) << "then loops again";

    targets.put(2, 64068, 0.05f);
    // The step is 0.1: 0.05 - 0.1 = -0.05 snaps to 0. Two steps up, the second a repeat, then give
    // 0.2.
    press(kCtrl | kShift | 'O');
    EXPECT_FLOAT_EQ(targets.get(2, 64068), 0) << "-0.05 is within 0.1 of zero";
    press(kCtrl | kShift | 'P');
    repeat(kCtrl | kShift | 'P');
    EXPECT_NEAR(targets.get(2, 64068), 0.2f, 1e-6);

    // Previous and next cue stay within the cues.
    targets.sets.clear();
    targets.put(0, 64033, 0);
    // Two cues, numbered 0 and 1, with the first one current.
    targets.put(0, 64038, 2);
    press(kCtrl | kAlt | (kF1 + 2));
    EXPECT_FLOAT_EQ(targets.get(0, 64035), 0) << "no cue before the first";
    // This is the check that proves the refusal, since a 64035 that was never written also reads
    // 0.
    EXPECT_TRUE(targets.sets.empty());
    press(kCtrl | kAlt | (kF1 + 3));
    EXPECT_FLOAT_EQ(targets.get(0, 64035), 1);
    // Requesting cue 1 through 64035 does not move the current cue in the recorder, so the test
    // moves it.
    targets.put(0, 64033, 1);
    targets.sets.clear();
    press(kCtrl | kAlt | (kF1 + 3));
    EXPECT_TRUE(targets.sets.empty()) << "no cue after the last";

    // Beat jumps: held while playing, a cue jump when stopped.
    targets.put(1, 64000, 1);
    press(kCtrl | (kF1 + 7));
    EXPECT_FLOAT_EQ(targets.get(1, 64029), 1);
    release(kCtrl | (kF1 + 7));
    EXPECT_FLOAT_EQ(targets.get(1, 64029), 0);
    press(kCtrl | kShift | (kF1 + 6));
    EXPECT_FLOAT_EQ(targets.get(1, 64030), 16);
    // The same key takes a different parameter once the deck is stopped: 64030 receives a plain 16
    // while playing, 64032 a signed -16 when stopped.
    targets.put(1, 64000, 0);
    press(kCtrl | kShift | (kF1 + 6));
    EXPECT_FLOAT_EQ(targets.get(1, 64032), -16);

    // To the auto cue: cue first, then the jump.
    targets.sets.clear();
    press(kCtrl | kShift | (kF1 + 8));
    // Both writes and their order are fixed: 64002 has to come before 64016.
    EXPECT_EQ(targets.sets, (std::vector<Set>{{2, 64002, 0, 1}, {2, 64016, 0, 1}}));
}

TEST_F(KeyboardShortcutsTest, HeldKeysFollowTheKey)
{
    press(106);
    EXPECT_FLOAT_EQ(targets.get(3, 66015), 1);
    repeat(106);
    release(106);
    EXPECT_FLOAT_EQ(targets.get(3, 66015), 0);
    EXPECT_EQ(targets.sets.size(), 2u) << "repeats are ignored";

    press(kCtrl | kShift | 190);
    EXPECT_FLOAT_EQ(targets.get(5, 67004, 1), 1) << "the master, element 1";
    release(kCtrl | kShift | 190);
    EXPECT_FLOAT_EQ(targets.get(5, 67004, 1), 0);

    press(kCtrl | kShift | 'A');
    // The value is the number of the player to match, counted from one, while the deck index
    // counts from zero; writing 0 at the release ends the match.
    EXPECT_FLOAT_EQ(targets.get(0, 64024), 3) << "deck 1 matches player 3";
    release(kCtrl | kShift | 'A');
    EXPECT_FLOAT_EQ(targets.get(0, 64024), 0);
    press(kCtrl | kShift | 'J');
    EXPECT_FLOAT_EQ(targets.get(2, 64024), 1);

    press(kCtrl | 39);
    EXPECT_EQ(targets.sets.back(), (Set{3, 66002, 1, 1.0f})) << "expand: element 1";
    repeat(kCtrl | 38);
    EXPECT_EQ(targets.sets.back(), (Set{3, 66001, 0, -1.0f})) << "list steps repeat";
}

TEST_F(KeyboardShortcutsTest, CueThenPlayFromCueAndBack)
{
    targets.put(3, 66020, 1);   // autoplay on
    // First press: into cue.
    press(kF1);
    // The recorder keeps this 1, and that is how the second press finds the deck already in cue.
    EXPECT_FLOAT_EQ(targets.get(0, 64002), 1);
    EXPECT_FLOAT_EQ(targets.get(3, 66020), 0) << "deck 1's cue key ends autoplay";
    release(kF1);
    // In cue, the cue key plays while held and returns to the cue at release.
    targets.sets.clear();
    press(kF1);
    // Exactly one write: autoplay is already 0 by now, so the cue key has nothing to end.
    EXPECT_EQ(targets.sets, (std::vector<Set>{{0, 64000, 0, 1}}));
    release(kF1);
    EXPECT_EQ(targets.sets.back(), (Set{0, 64002, 0, 1}));

    // Deck 3's cue key leaves autoplay alone.
    targets.put(3, 66020, 1);
    press(kF1 + 8);
    EXPECT_FLOAT_EQ(targets.get(3, 66020), 1);
}

TEST_F(KeyboardShortcutsTest, PlayKeyStartsStopsAndSyncsTheStart)
{
    // Not in stutter mode yet: stutter mode and run.
    press(kF1 + 1);
    EXPECT_FLOAT_EQ(targets.get(0, 64022), 1);
    EXPECT_FLOAT_EQ(targets.get(0, 64000), 1);
    release(kF1 + 1);
    // Playing: stops.
    press(kF1 + 1);
    EXPECT_FLOAT_EQ(targets.get(0, 64000), 0);
    // Stopped in cue with quantize on: a beat-synced start.
    targets.put(0, 64002, 1);
    targets.sets.clear();
    press(kF1 + 1);
    EXPECT_EQ(targets.sets.back(), (Set{0, 64001, 0, 1}));
    // Only the synced start was requested. 64000 stays 0, as the recorder does not start the deck
    // in answer to 64001.
    EXPECT_FLOAT_EQ(targets.get(0, 64000), 0);

    // A running pitch fade is stopped and nothing else happens.
    targets.put(1, 64062, 0.3f);
    targets.sets.clear();
    press(kF1 + 5);
    // The full list is compared to show that this press neither starts the deck nor touches
    // stutter mode.
    EXPECT_EQ(targets.sets, (std::vector<Set>{{1, 64062, 0, 0}}));

    // Shift+play starts from the cue position.
    targets.put(2, 64036, 5000);
    targets.put(2, 64022, 1);
    press(kShift | (kF1 + 9));
    EXPECT_FLOAT_EQ(targets.get(2, 64059), 5000);
    EXPECT_FLOAT_EQ(targets.get(2, 64000), 1);

    // Plain F10 leaves autoplay on; Shift+F10 ends it.
    targets.put(3, 66020, 1);
    press(kF1 + 9);
    EXPECT_FLOAT_EQ(targets.get(3, 66020), 1);
    press(kShift | (kF1 + 9));
    EXPECT_FLOAT_EQ(targets.get(3, 66020), 0);
    EXPECT_EQ(repeat(kF1 + 1), 1);
}

TEST_F(KeyboardShortcutsTest, StutterKeysStartStepAndBend)
{
    // Stopped and not in cue: plays in stutter-off mode, then steps.
    targets.put(0, 64040, 3);
    press(kF1 + 3);
    EXPECT_FLOAT_EQ(targets.get(0, 64040), 0);
    EXPECT_FLOAT_EQ(targets.get(0, 64000), 1);
    EXPECT_FLOAT_EQ(targets.get(0, 64023), 88) << "forward step";

    // Stopped in stutter mode (in cue): the position and cue move by 200.
    targets.values.clear();
    targets.put(1, 64002, 1);
    targets.put(1, 64022, 1);
    targets.put(1, 64059, 1000);
    press(kF1 + 6);
    // 1000 - 200 = 800 goes to the position and the cue alike, so the two stay together.
    EXPECT_FLOAT_EQ(targets.get(1, 64059), 800);
    EXPECT_FLOAT_EQ(targets.get(1, 64036), 800);

    // Playing in stutter mode: a bend while held, on element 2; tempo bend with time-stretch.
    targets.values.clear();
    targets.put(2, 64000, 1);
    targets.put(2, 64022, 1);
    press(kF1 + 10);
    // The bend is written to element 2 and leaves element 0 alone. 1.0 means no bend, and the
    // release must restore it.
    EXPECT_FLOAT_EQ(targets.get(2, 64061, 2), 0.98f);
    release(kF1 + 10);
    EXPECT_FLOAT_EQ(targets.get(2, 64061, 2), 1.0f);
    // With time-stretch on, the bend goes to 64065 instead of 64061, so the pitch is not bent.
    targets.put(2, 64025, 1);
    press(kF1 + 11);
    EXPECT_FLOAT_EQ(targets.get(2, 64065, 2), 1.02f);
}

TEST_F(KeyboardShortcutsTest, SeekKeyTapJumpsAndHoldBends)
{
    targets.put(0, 64059, 500000);
    targets.clock = 10.0;
    press(kShift | (kF1 + 3));
    targets.clock = 10.2;
    release(kShift | (kF1 + 3));
    // Pressed at 10.0 and released at 10.2, on a stopped deck: 500000 + 220500 = 720500. A float
    // holds whole numbers of this size exactly.
    EXPECT_FLOAT_EQ(targets.get(0, 64059), 720500) << "a tap jumps forward 220500 samples";
    EXPECT_FLOAT_EQ(targets.get(0, 64061), 1);

    // Held while playing in stutter mode: bends fast, back at release; no jump.
    targets.put(0, 64000, 1);
    targets.put(0, 64022, 1);
    targets.clock = 20.0;
    press(kShift | (kF1 + 2));
    EXPECT_FLOAT_EQ(targets.get(0, 64061), -10);
    targets.clock = 20.25;
    release(kShift | (kF1 + 2));
    EXPECT_FLOAT_EQ(targets.get(0, 64061), 1);
    // After a hold from 20.0 to 20.25 the position is still where the tap left it.
    EXPECT_FLOAT_EQ(targets.get(0, 64059), 720500);

    // While scratching the seek keys do nothing.
    targets.put(0, 64011, 1);
    targets.sets.clear();
    press(kShift | (kF1 + 2));
    EXPECT_TRUE(targets.sets.empty());
}

TEST_F(KeyboardShortcutsTest, CtrlMTogglesAutoplayOnceCtrlIsUpOrShiftDown)
{
    targets.held = Gui::ZvKeyModifierControl;
    press(kCtrl | 'M');
    EXPECT_FALSE(shortcuts.isAutoPlayTogglePending()) << "nothing at the press";
    release(kCtrl | 'M');
    EXPECT_TRUE(shortcuts.isAutoPlayTogglePending()) << "Ctrl is still down: the toggle waits";
    EXPECT_TRUE(targets.sets.empty());
    shortcuts.modifiersChanged(Gui::ZvKeyModifierControl);
    EXPECT_TRUE(targets.sets.empty());
    // The recorder's held value still says Ctrl at this point, so the pending toggle goes by the
    // mask passed in, not by heldModifiers().
    shortcuts.modifiersChanged(0);
    EXPECT_EQ(targets.sets, (std::vector<Set>{{3, 66020, 0, 1}}));
    shortcuts.modifiersChanged(0);
    EXPECT_EQ(targets.sets.size(), 1u) << "once";

    // Shift while Ctrl is held acts too.
    release(kCtrl | 'M');
    shortcuts.modifiersChanged(Gui::ZvKeyModifierControl | Gui::ZvKeyModifierShift);
    EXPECT_FLOAT_EQ(targets.get(3, 66020), 0);

    // Ctrl let go before M: the toggle acts at M's release.
    targets.held = 0;
    release(kCtrl | 'M');
    EXPECT_FLOAT_EQ(targets.get(3, 66020), 1);
    EXPECT_FALSE(shortcuts.isAutoPlayTogglePending());
}

TEST_F(KeyboardShortcutsTest, LoadUnloadAndPrelisten)
{
    auto selected = ZvString::stringWithUTF8String("/music/a.mp3");
    auto waiting = ZvString::stringWithUTF8String("/music/w.mp3");
    targets.properties[{3, 67034}] = selected;
    targets.properties[{3, 67035}] = waiting;
    targets.held = Gui::ZvKeyModifierAlt;
    press(97 + 1);   // Alt+Num 2
    ASSERT_EQ(targets.propertySets.size(), 1u);
    EXPECT_EQ(targets.propertySets[0].controller, 1);
    EXPECT_EQ(targets.propertySets[0].id, 66000u);
    EXPECT_EQ(targets.propertySets[0].value.get(), selected.get());
    targets.focused = ZvShortcutFocus::WaitList;
    // The key's source is the track list by default; focus() picks the wait list's track.
    press(kF1 + 8);   // Alt+F9: deck 3 from the wait list
    EXPECT_EQ(targets.propertySets.back().controller, 2);
    EXPECT_EQ(targets.propertySets.back().value.get(), waiting.get());
    targets.held = 0;
    press(kCtrl | 97);
    EXPECT_EQ(targets.propertySets.back().controller, 0);
    EXPECT_EQ(targets.propertySets.back().value, nullptr) << "Ctrl+Num 1 unloads deck 1";

    // Pre-listen: the selection loads; the same file again toggles play; another file loads.
    targets.propertySets.clear();
    targets.properties[{3, 67036}] = selected;
    press(107);
    ASSERT_EQ(targets.propertySets.size(), 1u);
    EXPECT_EQ(targets.propertySets[0].id, 67052u);
    // The first press stored the track under 67052, so now the paths match and 66013 flips from 0
    // to 1 without another load.
    press(107);
    EXPECT_FLOAT_EQ(targets.get(3, 66013), 1) << "same path: run flips";
    EXPECT_EQ(targets.propertySets.size(), 1u);
    targets.properties[{3, 67036}] = waiting;
    press(107);
    EXPECT_EQ(targets.propertySets.size(), 2u);
    EXPECT_EQ(targets.propertySets.back().value.get(), waiting.get());
}

TEST_F(KeyboardShortcutsTest, SearchBoxReleasesCarryItsTextToThePanel)
{
    targets.box = "Aurora";
    shortcuts.searchBoxKeyReleased('A');
    EXPECT_EQ(targets.search, "Aurora");
    targets.calls.clear();
    targets.box = "AURORA";
    shortcuts.searchBoxKeyReleased('A');
    // The text is passed on only when it differs from the current search, and a change of case
    // alone does not count.
    EXPECT_TRUE(targets.calls.empty()) << "same text, case ignored, same length";
    shortcuts.searchBoxKeyReleased(37);
    shortcuts.searchBoxKeyReleased(kF1 + 4);
    targets.box = std::string(150, 'x');
    shortcuts.searchBoxKeyReleased('X');
    EXPECT_EQ(targets.search.size(), 99u) << "at most 99 characters are read";

    // Escape empties a box with text and applies the empty search; an empty box stays.
    targets.sets.clear();
    shortcuts.searchBoxKeyReleased(27);
    EXPECT_TRUE(targets.box.empty());
    EXPECT_EQ(targets.search, "");
    // Clearing the box also applies the empty search. The second Escape finds the box empty and
    // adds no write.
    EXPECT_EQ(targets.sets, (std::vector<Set>{{3, 66011, 0, 1}}));
    shortcuts.searchBoxKeyReleased(27);
    EXPECT_EQ(targets.sets.size(), 1u);
}

TEST_F(KeyboardShortcutsTest, ShortcutCodesAreKnownForTheMenus)
{
    // The query is static and takes the full code with its modifier bits, so the answer cannot
    // depend on the state of a deck or on the focus.
    EXPECT_TRUE(ZvKeyboardShortcuts::isShortcut(kCtrl | 'X'));
    EXPECT_TRUE(ZvKeyboardShortcuts::isShortcut(kAlt | 'E'));
    EXPECT_TRUE(ZvKeyboardShortcuts::isShortcut(kCtrl | kAlt | (kF1 + 11)));
    EXPECT_TRUE(ZvKeyboardShortcuts::isShortcut(kAlt | (kF1 + 3)));
    EXPECT_TRUE(ZvKeyboardShortcuts::isShortcut(kCtrl | 'M'));
    EXPECT_FALSE(ZvKeyboardShortcuts::isShortcut(kAlt | 'F')) << "the File menu's Alt+F stays the menu's";
    EXPECT_FALSE(ZvKeyboardShortcuts::isShortcut(kAlt | 'O'));
    EXPECT_TRUE(ZvKeyboardShortcuts::isShortcut(kCtrl | kShift | 'U')) << "deck 2's cue move over the import's key";
    EXPECT_FALSE(ZvKeyboardShortcuts::isShortcut(101));
}

} // namespace
