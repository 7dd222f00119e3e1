// The computer keyboard against the main frame's menus in the running window: every deck key
// typed into the lists or the search box reaches its deck, never a menu's mnemonic or an
// accelerator, and every menu item that shows a key runs on that key.
#include "app/browser/ZvLibraryBrowser.h"
#include "contract/ZvPlayerIds.h"
#include "gui/ZvFrameMenu.h"
#include "gui/ZvQtString.h"
#include "tests/app/browser/BrowserFixture.h"

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <array>
#include <functional>
#include <set>

using namespace Zelvora;
using namespace ProgramTest;

namespace {

// Runs no command, only notes which ones came.
class CommandRecordingFrame : public ZvFrameOMBREL
{
public:
    // Kept in order of arrival with repeats, so a test can compare the whole list and catch a
    // command that ran twice or came along with the expected one.
    std::vector<int32_t> commands;

protected:
    // The base class's handler is not called, and every id gets the same answer, so the note in
    // the list is the only effect a command has here.
    bool onCommand(int32_t commandId) override
    {
        commands.push_back(commandId);
        return true;
    }
};

// A deck that reads as playing a loop of 4096 frames at its second of three cues, quantize off:
// every deck key then sets something. Notes what is set.
class StandInDeck : public TestController
{
public:
    // The two unnamed arguments make no difference to the answer. A null frameOffset is allowed,
    // but value is written without a check and must point to a float.
    bool getScheduledParameter(uint32_t id, uint32_t, uint32_t, float* value, uint32_t* frameOffset) override
    {
        if (frameOffset)
            *frameOffset = 0;
        // These values give the deck keys something to work on. ActiveCue 1 counts from zero: with
        // CueCount 3 there is cue 0 before it and cue 2 after it, so the "previous cue" and "next
        // cue" rows both have somewhere to go.
        switch (id) {
        case PlayerParameter_Run:
        case PlayerParameter_Studder:
        case PlayerParameter_QuantizeDisabled:
        case PlayerParameter_ActiveCue:
        case PlayerParameter_Pitch:
            *value = 1;
            break;
        case PlayerParameter_PlayMode: *value = 2; break;
        case PlayerParameter_CueCount: *value = 3; break;
        case PlayerParameter_CueLength: *value = 4096; break;
        // An id not listed above reads as 0 and still counts as a successful read.
        default: *value = 0; break;
        }
        return true;
    }
    // Only the id is kept, not the value. A row therefore checks which parameter a key sets, not
    // by how much or in which direction: "pitch up" and "pitch down" both look for
    // PlayerParameter_Pitch.
    void setParameterAtOffset(uint32_t id, uint32_t, uint32_t, float, uint32_t) override { set.insert(id); }
    // Properties go into the same set as parameters, because the load and unload rows expect
    // PlayerProperty_Track and are checked by the same code as the other rows.
    bool setProperty(uint32_t id, uint32_t, uint32_t, ZvObject*) override
    {
        set.insert(id);
        return true;
    }

    // A key that sets one id several times leaves a single entry. The test empties the set before
    // each key.
    std::set<uint32_t> set;
};

struct Key
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;
// The keypad flag tells the keypad's digits from those of the top row: Ctrl+1 is deck 1's hot cue
// 1, while Ctrl with the keypad's 1 unloads deck 1.
constexpr Qt::KeyboardModifiers kCtrlPad = Qt::ControlModifier | Qt::KeypadModifier;
constexpr Qt::KeyboardModifiers kAltPad = Qt::AltModifier | Qt::KeypadModifier;

// Every deck key, for decks 1, 2 and 3, with the parameter (or property) it sets.
struct DeckKeys
{
    // Used only in the trace of a failed check.
    const char* function;
    // The id that must be among those set; the key's own deck may set others besides.
    uint32_t sets;
    // Indexed by deck from zero: keys[0] is for deck 1, keys[2] for deck 3.
    std::array<Key, 3> keys;
};

// Each row is typed nine times, for three decks in three controls. The modifiers can differ along
// a row: "match to the next player" is Ctrl+A on deck 1 but Ctrl+Shift+F and Ctrl+Shift+J on decks
// 2 and 3, and the row below it has them the other way round. What a key sets can depend on what
// StandInDeck reports, so a new row may need a new value there.
const DeckKeys kDeckKeys[] = {
    {"cue", PlayerParameter_Cue, {{{Qt::Key_F1, kNone}, {Qt::Key_F5, kNone}, {Qt::Key_F9, kNone}}}},
    {"play", PlayerParameter_Run, {{{Qt::Key_F2, kNone}, {Qt::Key_F6, kNone}, {Qt::Key_F10, kNone}}}},
    {"play from the cue", PlayerParameter_Position, {{{Qt::Key_F2, kShift}, {Qt::Key_F6, kShift}, {Qt::Key_F10, kShift}}}},
    {"stutter back", PlayerParameter_PitchBend, {{{Qt::Key_F3, kNone}, {Qt::Key_F7, kNone}, {Qt::Key_F11, kNone}}}},
    {"stutter forward", PlayerParameter_PitchBend, {{{Qt::Key_F4, kNone}, {Qt::Key_F8, kNone}, {Qt::Key_F12, kNone}}}},
    {"punch-in active cue", PlayerParameter_PunchInCue, {{{Qt::Key_F1, kShift}, {Qt::Key_F5, kShift}, {Qt::Key_F9, kShift}}}},
    {"seek back", PlayerParameter_PitchBend, {{{Qt::Key_F3, kShift}, {Qt::Key_F7, kShift}, {Qt::Key_F11, kShift}}}},
    {"seek forward", PlayerParameter_PitchBend, {{{Qt::Key_F4, kShift}, {Qt::Key_F8, kShift}, {Qt::Key_F12, kShift}}}},
    {"hot cue 1", PlayerParameter_ActiveCueAndPosition, {{{Qt::Key_1, kCtrl}, {Qt::Key_5, kCtrl}, {Qt::Key_9, kCtrl}}}},
    {"hot cue 2", PlayerParameter_ActiveCueAndPosition, {{{Qt::Key_2, kCtrl}, {Qt::Key_6, kCtrl}, {Qt::Key_0, kCtrl}}}},
    {"hot cue 3", PlayerParameter_ActiveCueAndPosition, {{{Qt::Key_3, kCtrl}, {Qt::Key_7, kCtrl}, {Qt::Key_Minus, kCtrl}}}},
    {"hot cue 4", PlayerParameter_ActiveCueAndPosition, {{{Qt::Key_4, kCtrl}, {Qt::Key_8, kCtrl}, {Qt::Key_Equal, kCtrl}}}},
    {"punch-in cue 1", PlayerParameter_PunchInCue, {{{Qt::Key_1, kCtrlShift}, {Qt::Key_5, kCtrlShift}, {Qt::Key_9, kCtrlShift}}}},
    {"punch-in cue 2", PlayerParameter_PunchInCue, {{{Qt::Key_2, kCtrlShift}, {Qt::Key_6, kCtrlShift}, {Qt::Key_0, kCtrlShift}}}},
    {"punch-in cue 3", PlayerParameter_PunchInCue, {{{Qt::Key_3, kCtrlShift}, {Qt::Key_7, kCtrlShift}, {Qt::Key_Minus, kCtrlShift}}}},
    {"punch-in cue 4", PlayerParameter_PunchInCue, {{{Qt::Key_4, kCtrlShift}, {Qt::Key_8, kCtrlShift}, {Qt::Key_Equal, kCtrlShift}}}},
    {"match to the next player", PlayerParameter_MatchToPlayer, {{{Qt::Key_A, kCtrl}, {Qt::Key_F, kCtrlShift}, {Qt::Key_J, kCtrlShift}}}},
    {"match to the other player", PlayerParameter_MatchToPlayer, {{{Qt::Key_A, kCtrlShift}, {Qt::Key_F, kCtrl}, {Qt::Key_J, kCtrl}}}},
    {"pitch down", PlayerParameter_Pitch, {{{Qt::Key_Z, kCtrl}, {Qt::Key_C, kCtrl}, {Qt::Key_B, kCtrl}}}},
    {"pitch up", PlayerParameter_Pitch, {{{Qt::Key_X, kCtrl}, {Qt::Key_V, kCtrl}, {Qt::Key_N, kCtrl}}}},
    {"fine pitch down", PlayerParameter_Pitch, {{{Qt::Key_Z, kCtrlShift}, {Qt::Key_C, kCtrlShift}, {Qt::Key_B, kCtrlShift}}}},
    {"fine pitch up", PlayerParameter_Pitch, {{{Qt::Key_X, kCtrlShift}, {Qt::Key_V, kCtrlShift}, {Qt::Key_N, kCtrlShift}}}},
    {"pitch reset", PlayerParameter_Pitch, {{{Qt::Key_Comma, kCtrl}, {Qt::Key_Period, kCtrl}, {Qt::Key_Slash, kCtrl}}}},
    {"sync to master", PlayerParameter_SyncToMaster, {{{Qt::Key_D, kCtrl}, {Qt::Key_H, kCtrl}, {Qt::Key_L, kCtrl}}}},
    {"quantize off", PlayerParameter_QuantizeDisabled, {{{Qt::Key_S, kCtrl}, {Qt::Key_G, kCtrl}, {Qt::Key_K, kCtrl}}}},
    {"time-stretch", PlayerParameter_TimeStretchEnabled, {{{Qt::Key_S, kCtrlShift}, {Qt::Key_G, kCtrlShift}, {Qt::Key_K, kCtrlShift}}}},
    {"high-quality time-stretch", PlayerParameter_HQTimeStretchEnabled, {{{Qt::Key_D, kCtrlShift}, {Qt::Key_H, kCtrlShift}, {Qt::Key_L, kCtrlShift}}}},
    {"vinyl scratch", PlayerParameter_VinylScratchOn, {{{Qt::Key_Semicolon, kCtrl}, {Qt::Key_Apostrophe, kCtrl}, {Qt::Key_Backslash, kCtrl}}}},
    {"loop length half", PlayerParameter_CueLength, {{{Qt::Key_E, kCtrl}, {Qt::Key_U, kCtrl}, {Qt::Key_BracketLeft, kCtrl}}}},
    {"loop length double", PlayerParameter_CueLength, {{{Qt::Key_R, kCtrl}, {Qt::Key_I, kCtrl}, {Qt::Key_BracketRight, kCtrl}}}},
    {"loop length -44", PlayerParameter_CueLength, {{{Qt::Key_E, kAlt}, {Qt::Key_U, kAlt}, {Qt::Key_BracketLeft, kAlt}}}},
    {"loop length +44", PlayerParameter_CueLength, {{{Qt::Key_R, kAlt}, {Qt::Key_I, kAlt}, {Qt::Key_BracketRight, kAlt}}}},
    {"move cue a beat back", PlayerParameter_MoveCueWithBeats, {{{Qt::Key_E, kCtrlShift}, {Qt::Key_U, kCtrlShift}, {Qt::Key_BracketLeft, kCtrlShift}}}},
    {"move cue a beat on", PlayerParameter_MoveCueWithBeats, {{{Qt::Key_R, kCtrlShift}, {Qt::Key_I, kCtrlShift}, {Qt::Key_BracketRight, kCtrlShift}}}},
    {"move cue 44 back", PlayerParameter_MoveCueWithSamples, {{{Qt::Key_E, kCtrlAlt}, {Qt::Key_U, kCtrlAlt}, {Qt::Key_BracketLeft, kCtrlAlt}}}},
    {"move cue 44 on", PlayerParameter_MoveCueWithSamples, {{{Qt::Key_R, kCtrlAlt}, {Qt::Key_I, kCtrlAlt}, {Qt::Key_BracketRight, kCtrlAlt}}}},
    {"4-beat loop here", PlayerParameter_Make4BeatLoopCueAtCurrentPosition, {{{Qt::Key_Q, kCtrl}, {Qt::Key_T, kCtrl}, {Qt::Key_O, kCtrl}}}},
    {"exit loop", PlayerParameter_PlayMode, {{{Qt::Key_W, kCtrl}, {Qt::Key_Y, kCtrl}, {Qt::Key_P, kCtrl}}}},
    {"loop start here", PlayerParameter_LoopStartAtCurrentPosition, {{{Qt::Key_Q, kCtrlAlt}, {Qt::Key_T, kCtrlAlt}, {Qt::Key_O, kCtrlAlt}}}},
    {"loop end here", PlayerParameter_LoopEndAtCurrentPosition, {{{Qt::Key_W, kCtrlAlt}, {Qt::Key_Y, kCtrlAlt}, {Qt::Key_P, kCtrlAlt}}}},
    {"transpose down", PlayerParameter_Transpose, {{{Qt::Key_Q, kCtrlShift}, {Qt::Key_T, kCtrlShift}, {Qt::Key_O, kCtrlShift}}}},
    {"transpose up", PlayerParameter_Transpose, {{{Qt::Key_W, kCtrlShift}, {Qt::Key_Y, kCtrlShift}, {Qt::Key_P, kCtrlShift}}}},
    {"beat jump back", PlayerParameter_JumpBeatBack, {{{Qt::Key_F3, kCtrl}, {Qt::Key_F7, kCtrl}, {Qt::Key_F11, kCtrl}}}},
    {"beat jump forward", PlayerParameter_JumpBeatForward, {{{Qt::Key_F4, kCtrl}, {Qt::Key_F8, kCtrl}, {Qt::Key_F12, kCtrl}}}},
    {"16 beats back", PlayerParameter_JumpBeatBack, {{{Qt::Key_F3, kCtrlShift}, {Qt::Key_F7, kCtrlShift}, {Qt::Key_F11, kCtrlShift}}}},
    {"16 beats forward", PlayerParameter_JumpBeatForward, {{{Qt::Key_F4, kCtrlShift}, {Qt::Key_F8, kCtrlShift}, {Qt::Key_F12, kCtrlShift}}}},
    {"to the auto cue", PlayerParameter_JumpToAutoCue, {{{Qt::Key_F1, kCtrlShift}, {Qt::Key_F5, kCtrlShift}, {Qt::Key_F9, kCtrlShift}}}},
    {"beat-synced start", PlayerParameter_BeatSyncedRun, {{{Qt::Key_F2, kCtrlShift}, {Qt::Key_F6, kCtrlShift}, {Qt::Key_F10, kCtrlShift}}}},
    {"previous cue", PlayerParameter_ActiveCueAndLoopMode, {{{Qt::Key_F3, kCtrlAlt}, {Qt::Key_F7, kCtrlAlt}, {Qt::Key_F11, kCtrlAlt}}}},
    {"next cue", PlayerParameter_ActiveCueAndLoopMode, {{{Qt::Key_F4, kCtrlAlt}, {Qt::Key_F8, kCtrlAlt}, {Qt::Key_F12, kCtrlAlt}}}},
    {"unload", PlayerProperty_Track, {{{Qt::Key_1, kCtrlPad}, {Qt::Key_2, kCtrlPad}, {Qt::Key_3, kCtrlPad}}}},
    {"load from the keypad", PlayerProperty_Track, {{{Qt::Key_1, kAltPad}, {Qt::Key_2, kAltPad}, {Qt::Key_3, kAltPad}}}},
    {"load", PlayerProperty_Track, {{{Qt::Key_F1, kAlt}, {Qt::Key_F5, kAlt}, {Qt::Key_F9, kAlt}}}},
};

// Puts a frame that records commands in the place of the program's own. The decks stay real until
// a test calls standInDecks(), which only the deck key test does.
class MainWindowKeysTest : public BrowserFixture
{
protected:
    std::unique_ptr<ZvFrameOMBREL> makeFrame() override
    {
        auto made = std::make_unique<CommandRecordingFrame>();
        // The plain pointer is taken before the return, which moves the frame out of made and
        // hands it over as a ZvFrameOMBREL. The caller owns the frame, so recordingFrame is good
        // only while that owner keeps it.
        recordingFrame = made.get();
        return made;
    }

    // A failed ASSERT in the base SetUp leaves only that function, so the failure is asked for
    // here before the window is shown. The browser then stays null, and the last check stops the
    // test before its body runs.
    void SetUp() override
    {
        BrowserFixture::SetUp();
        if (!HasFatalFailure())
            browser = showPastStartUp();
        ASSERT_TRUE(browser);
    }

    // Puts the real controllers back before the base class takes the program down. A slot is empty
    // when the test never called standInDecks(), and the engine's controller is then left alone.
    void TearDown() override
    {
        for (int32_t index = 0; index < 3; ++index)
            if (realDecks[size_t(index)])
                engine->setController(uint32_t(index), realDecks[size_t(index)].get());
        BrowserFixture::TearDown();
    }

    // Each real controller is stored before the engine's slot is overwritten, since TearDown
    // restores it from there. Must run before a test reads standIns, which are null until then.
    void standInDecks()
    {
        for (int32_t index = 0; index < 3; ++index) {
            realDecks[size_t(index)] = ZvObjectPtr<ZvController>(deck(index));
            standIns[size_t(index)] = ZvObjectPtr<StandInDeck>::adopt(new StandInDeck);
            engine->setController(uint32_t(index), standIns[size_t(index)].get());
        }
    }

    // Handling one event can queue another, such as a focus change or a repaint, so the queue is
    // run several times. The number is fixed: work due from a later timer is not waited for.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // A key as the keyboard types it: modifiers down, the key, all up again, to whatever
    // control holds the keyboard.
    void type(const Key& key)
    {
        // With no widget given, QTest picks the target itself, and an open popup comes before the
        // control with the focus. A menu left open would thus swallow the next key. The cast
        // chooses the QWidget overload, as a bare nullptr would fit the QWindow one too.
        QTest::keyClick(static_cast<QWidget*>(nullptr), key.key, key.modifiers);
        settle();
    }

    // The controls a key may be typed in; each takes the keyboard as a click would.
    struct Control
    {
        // Also compared by the menu test, which leaves out "list tree" by this text; a new name
        // must be changed there too.
        const char* name;
        // Asked for when needed, so the list can be made without touching the widgets.
        std::function<QWidget*()> widget;
    };
    // The functions capture the fixture and read browser when called, so they must not outlive the
    // test.
    std::vector<Control> controls() const
    {
        return {
            {"track list", [this] { return static_cast<QWidget*>(browser->trackList()); }},
            {"search box", [this] { return static_cast<QWidget*>(browser->searchField()); }},
            {"list tree", [this] { return static_cast<QWidget*>(browser->playlistTree()); }},
        };
    }

    // The reason matters for the search box: a QLineEdit selects all its text when it gets the
    // focus by Tab or a shortcut, but not by the mouse.
    void focus(QWidget* control)
    {
        control->setFocus(Qt::MouseFocusReason);
        settle();
    }

    // A menu that a key opened is closed again, so the next key finds the window as it was.
    static bool closeOpenMenu()
    {
        // Qt reports the popup opened last, so one call closes one popup. The result tells whether
        // there was one, which lets the tests check and tidy up in a single step.
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            return false;
        popup->close();
        QApplication::processEvents();
        return true;
    }

    // Not owned; null until SetUp has shown the window.
    ZvLibraryBrowser* browser = nullptr;
    // Not owned; the same object as the fixture's frame, kept under its own type so that commands
    // can be read.
    CommandRecordingFrame* recordingFrame = nullptr;
    // Indexed by deck from zero; filled by standInDecks() and otherwise empty.
    std::array<ZvObjectPtr<ZvController>, 3> realDecks;
    std::array<ZvObjectPtr<StandInDeck>, 3> standIns;
};

// Each deck key typed in the track list, the search box and the list tree sets its function on
// its own deck, with the menu bar and its accelerators present: no other deck hears it, no menu
// opens and no command runs (Alt+E, deck 1's loop -44, is also the letter of the Edit menu;
// Ctrl+Shift+U, deck 2's cue a beat back, was an accelerator).
TEST_F(MainWindowKeysTest, EveryDeckKeyReachesItsDeckWithTheMenusPresent)
{
    // Must come before the first key, or the real decks would get the keys and nothing would be
    // recorded.
    standInDecks();
    for (const Control& control : controls()) {
        QWidget* widget = control.widget();
        for (const DeckKeys& row : kDeckKeys) {
            for (int32_t target = 0; target < 3; ++target) {
                const Key& key = row.keys[size_t(target)];
                SCOPED_TRACE(testing::Message() << control.name << ": deck " << target + 1 << " " << row.function
                                                << " (" << QKeySequence(key.modifiers | key.key).toString().toStdString()
                                                << ")");
                // The focus is set again for every key, so one key that moves it fails its own
                // check below and does not spoil the keys after it.
                focus(widget);
                ASSERT_EQ(QApplication::focusWidget(), widget);
                // Emptied after the focus change and before the key, so that only what the key
                // itself causes is counted.
                for (auto& standIn : standIns)
                    standIn->set.clear();
                recordingFrame->commands.clear();
                type(key);
                // The call is needed even where no menu is expected, as it also closes one that
                // did open. EXPECT lets the run go on to the remaining keys.
                EXPECT_FALSE(closeOpenMenu()) << "a menu opened";
                EXPECT_EQ(recordingFrame->commands, std::vector<int32_t>{}) << "a menu command ran";
                for (int32_t other = 0; other < 3; ++other) {
                    const std::set<uint32_t>& set = standIns[size_t(other)]->set;
                    // For F6 in the "play" row target is 1: deck 2's set must contain
                    // PlayerParameter_Run, while those of decks 1 and 3 must be empty. Other ids
                    // in deck 2's set do no harm.
                    if (other == target)
                        EXPECT_TRUE(set.count(row.sets)) << "the deck did not hear it";
                    else
                        EXPECT_TRUE(set.empty()) << "deck " << other + 1 << " heard it";
                }
                EXPECT_EQ(QApplication::focusWidget(), widget) << "the key moved the keyboard";
            }
        }
    }
}

// Every item of the main menu that shows a key runs on that key, typed in the track list or the
// search box, and on no other item's.
TEST_F(MainWindowKeysTest, EveryMenuItemShowsTheKeyThatRunsIt)
{
    Gui::ZvFrameMenu* menu = frame->menu();
    ASSERT_TRUE(menu);
    // Counts items once for each control they are typed in, for the check at the end.
    int32_t shown = 0;
    for (const Control& control : controls()) {
        // Made a std::string because comparing two const char pointers would compare addresses,
        // not text.
        if (std::string(control.name) == "list tree")
            continue;
        for (int32_t popup = 0; popup < menu->popupCount(); ++popup) {
            for (int32_t position = 0; position < menu->itemCount(popup); ++position) {
                const QString text = Gui::toQString(menu->itemText(popup, position).get());
                // A tab divides the item's words from its key. For a text such as "Open\tCtrl+O"
                // tab is 4, the label from 5 on is "Ctrl+O", and the left 4 characters are "Open".
                // An item without a tab shows no key and is skipped.
                const qsizetype tab = text.indexOf(u'\t');
                if (tab < 0)
                    continue;
                ++shown;
                const QString label = text.mid(tab + 1);
                SCOPED_TRACE(testing::Message() << control.name << ": " << text.left(tab).toStdString() << " shows "
                                                << label.toStdString());
                // Portable text reads the same key names on every platform. An empty label gives a
                // count of 0 and one with several strokes a higher count than 1, while a name Qt
                // does not know still counts as one key, so both checks below are needed.
                const QKeySequence keys = QKeySequence::fromString(label, QKeySequence::PortableText);
                ASSERT_EQ(keys.count(), 1) << "not one key";
                ASSERT_NE(keys[0].key(), Qt::Key_unknown);
                focus(control.widget());
                recordingFrame->commands.clear();
                type({keys[0].key(), keys[0].keyboardModifiers()});
                EXPECT_FALSE(closeOpenMenu()) << "a menu opened";
                // Exactly one command, this item's own: none at all, a second one or another
                // item's id fails.
                EXPECT_EQ(recordingFrame->commands, std::vector<int32_t>{menu->itemId(popup, position)});
            }
        }
    }
    // Nine items in two controls make 18. Without this check a menu whose items had lost their
    // tabs would pass with nothing typed. A menu item that gains or loses a key changes the nine.
    EXPECT_EQ(shown, 2 * 9) << "the nine items with a key, typed in two controls";
}

} // namespace
