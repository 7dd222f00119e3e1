// The Denon unit's library, display and mode buttons as MIDI bytes: the library combinations,
// KEY, the filter button and the key mode, the time display and its BPM choice, text scroll and
// mixer mode, mix now, time stretch and the volume-switch mode. Host writes are read from the
// fake controllers; LEDs and texts from what a running unit sends.
#include "tests/plugins/denon/DenonPluginFixture.h"

#include "plugins/denon/DenonIdentity.h"
#include "tests/plugins/kit/ZvFakeTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Denon;
using namespace Zelvora::Denon::Testing;

namespace {

// Unscoped with a uint8_t base, so the names go straight into press, release, send and the held
// lists as note bytes without casts.
enum : uint8_t
{
    kVolumeNote = 1,
    kLibraryNote = 2,
    kJogModeNote = 4,
    kStretchNote = 5,
    kKeyNote = 6,
    kBendPlusNote = 8,
    kBendMinusNote = 9,
    kFilterNote = 20,
    kTimeNote = 35,
    kScrollNote = 37,
    kMixNowNote = 39,
    kLoadNote = 40,
    kAltNote = 48,
    kShiftNote = 54,
    kPlayNote = 67,
};

// Ids compared with those of recorded library writes, in the same table as the LibraryParameter_
// names. They must not be 0, which that table uses for "no library write".
constexpr uint32_t kExpandCollapseGroup = 66002;
constexpr uint32_t kFocusTrackList = 66005;
constexpr uint32_t kFocusWaitSmartList = 66006;

class DenonButtonsTest : public DenonMenuTest
{
protected:
    // A held unit (its thread waits for the registration, the clock stands) whose deck 0 holds a
    // stopped track; nothing recorded yet.
    ZvInputHardwareDnHc4500& deckUnit(uint8_t model = 65)
    {
        // Model 2 picks DN-HS5500, 3 DN-S1200 and 4 DN-S3700; any other number, such as the
        // default 65, falls through to DN-HC4500.
        const char* names[] = {"DN-HC4500", "DN-HS5500", "DN-S1200", "DN-S3700"};
        const char* name = model == 2 ? names[1] : model == 3 ? names[2] : model == 4 ? names[3] : names[0];
        ZvInputHardwareDnHc4500& unit = shown(name, model);
        // Bringing the unit up may itself write to the host. The records of both decks, the
        // library, the mixer and the master are dropped, so a test that counts writes sees only
        // those its own buttons caused.
        for (uint32_t element : {0u, 1u, kLibraryElement, kMixerElement, kMasterElement})
            host.controller(element).clearRecords();
        return unit;
    }

    // A running unit whose decks have counted in, deck 0 holding a stopped track.
    ZvInputHardwareDnHc4500& runningUnit(uint8_t model = 65)
    {
        // In the host too: a re-sync reads the deck's track from there.
        host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, ZvFakeTrack::withPath("/music/track.mp3").get());
        ZvInputHardwareDnHc4500& unit = settled(ready(model));
        // Set on the unit's own deck state as well as in the host, because the button handlers are
        // tested against this flag while a re-sync goes by the host property.
        unit.deck(0).trackLoaded = true;
        host.controller(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
        return unit;
    }

    // The host side of deck 0. Its setValue seeds a parameter without counting as a write, so
    // tests can prepare a state and still expect writes() or valuesOf() to be empty.
    ZvFakeControllerUnit& player() { return host.controller(0); }
    void tap(uint8_t note)
    {
        // Both halves matter: some buttons act on the press, others on the release, and a few do a
        // part on each.
        press(note);
        release(note);
    }
    // `note` tapped while the modifiers are held.
    void tapWith(const std::vector<uint8_t>& held, uint8_t note)
    {
        // The note goes down and up again before the first modifier is let go, so a button that
        // acts on its release still finds the modifier held. With an empty list this is the same
        // as tap.
        for (uint8_t modifier : held)
            press(modifier);
        tap(note);
        for (uint8_t modifier : held)
            release(modifier);
    }
    // A running total since the controller was made, so tests take it before the action and
    // compare the difference.
    int32_t saves() { return player().saveSettingsCalls(); }

    // Waits until the running unit shows LED (or model LED) `led` of channel 0 as `lit`.
    bool ledShows(uint8_t led, bool lit, int32_t model = 65)
    {
        // Looks for a state, not for a change. A test that wants to see an LED go on and then off
        // has to wait for the first before it causes the second.
        return gui.drainUntil([&] { return decoded(model).led(0, led) == lit; }, 30.0);
    }
    // The same wait as ledShows, for the segments of the display, which the decoder keeps apart
    // from the LEDs.
    bool segmentShows(uint8_t led, bool lit, int32_t model = 65)
    {
        return gui.drainUntil([&] { return decoded(model).segment(0, led) == lit; }, 30.0);
    }
    // Waits until the unit has shown both lines at once. A message is shown for a fixed number
    // of refresh ticks and then replaced, so every state the sent messages passed through counts,
    // not only the last: a test thread held up for that long still sees it.
    bool linesShow(const std::string& line1, const std::string& line2, int32_t model = 65)
    {
        // Decoder and count live outside the lambda, so each poll goes on from the screen the last
        // one left and feeds no message twice. Since the count starts at 0, texts sent earlier in
        // the test count as well.
        ZvDenonDisplayDecoder shown(model);
        size_t fed = 0;
        return gui.drainUntil(
            [&] {
                const Messages sent = messages();
                for (; fed < sent.size(); ++fed) {
                    shown.feed(sent[fed]);
                    if (shown.line(0, 1) == line1 && shown.line(0, 2) == line2)
                        return true;
                }
                return false;
            },
            30.0);
    }
};

// One fresh unit per case of a table.
template <typename Case>
class DenonButtonsTable : public DenonButtonsTest, public ::testing::WithParamInterface<Case>
{
};

// The name becomes the last part of the test's name, so within a table it has to be unique and
// made of letters, digits and underscores only; GoogleTest rejects other names.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// ---- Library combinations

struct LibraryCombinationsTableCase
{
    const char* name;
    uint8_t model;
    // Used twice: as the index of the deck whose state is prepared and as the MIDI channel the
    // bytes are sent on.
    int32_t record;
    std::vector<uint8_t> held;
    uint8_t note;
    bool trackLoaded;
    // AutoPlay value the library holds before the buttons; the alt and load combination on record
    // 1 writes its opposite.
    float autoPlay;
    uint32_t id; // 0: no library write
    float value;

    // GoogleTest finds this by argument lookup and prints the name of a failing case instead of
    // the bytes of the struct.
    friend void PrintTo(const LibraryCombinationsTableCase& c, std::ostream* os) { *os << c.name; }
};

// Alt with load differs most between rows. On the HC4500 it needs a loaded track: record 0 then
// writes MixNow, while record 1 flips AutoPlay, 1 to 0 or 0 to 1. The S1200 writes the group id
// even with no track loaded. Two more S1200 rows cover the time and scroll buttons, which with alt
// toggle the smart list and the wait list.
const std::vector<LibraryCombinationsTableCase> kLibraryCombinationsTable{
    {"LibraryTapped", 65, 0, {}, kLibraryNote, true, 0.0f, LibraryParameter_ToggleWaitlist, 1.0f},
    {"LibraryWithAlt", 65, 0, {kAltNote}, kLibraryNote, true, 0.0f, LibraryParameter_ToggleSmartList, 1.0f},
    {"LoadWithLibraryHeld", 65, 0, {kLibraryNote}, kLoadNote, true, 0.0f, kExpandCollapseGroup, 1.0f},
    {"LoadWithAltOnTheS1200", 3, 0, {kAltNote}, kLoadNote, false, 0.0f, kExpandCollapseGroup, 1.0f},
    {"LoadWithAltHC4500Record0", 65, 0, {kAltNote}, kLoadNote, true, 0.0f, LibraryParameter_MixNow, 0.0f},
    {"LoadWithAltHC4500Record1", 65, 1, {kAltNote}, kLoadNote, true, 1.0f, LibraryParameter_AutoPlay, 0.0f},
    {"LoadWithAltHC4500Record1Off", 65, 1, {kAltNote}, kLoadNote, true, 0.0f, LibraryParameter_AutoPlay, 1.0f},
    {"LoadWithAltHC4500NoTrack", 65, 0, {kAltNote}, kLoadNote, false, 0.0f, 0, 0.0f},
    {"BendPlusWithAlt", 65, 0, {kAltNote}, kBendPlusNote, true, 0.0f, kFocusWaitSmartList, 1.0f},
    {"BendMinusWithAlt", 65, 0, {kAltNote}, kBendMinusNote, true, 0.0f, kFocusTrackList, 1.0f},
    {"TimeStretchWithAlt", 65, 0, {kAltNote}, kStretchNote, true, 0.0f, LibraryParameter_AddCurrentTrackSelectionToWaitList, 1.0f},
    {"JogModeWithAlt", 65, 0, {kAltNote}, kJogModeNote, true, 0.0f, LibraryParameter_DeleteCurrentTrackSelectionFromWaitList, 1.0f},
    {"TimeReleasedWithAltOnTheS1200", 3, 0, {kAltNote}, kTimeNote, true, 0.0f, LibraryParameter_ToggleSmartList, 1.0f},
    {"ScrollReleasedWithAltOnTheS1200", 3, 0, {kAltNote}, kScrollNote, true, 0.0f, LibraryParameter_ToggleWaitlist, 1.0f},
    {"MixNow", 65, 0, {}, kMixNowNote, true, 0.0f, LibraryParameter_MixNow, 0.0f},
    {"MixNowWithoutATrack", 65, 0, {}, kMixNowNote, false, 0.0f, 0, 0.0f},
};

using DenonLibraryCombinationsTable = DenonButtonsTable<LibraryCombinationsTableCase>;

// Plays one row as raw bytes: modifiers down, note down and up, modifiers up. It then checks that
// the library got exactly the expected write and that alt's own action came only where the
// combination did nothing.
TEST_P(DenonLibraryCombinationsTable, Case)
{
    const LibraryCombinationsTableCase& c = GetParam();
    ZvInputHardwareDnHc4500& unit = deckUnit(c.model);
    unit.deck(c.record).trackLoaded = c.trackLoaded;
    // In mixer mode a lone alt press toggles the channel's cue on its release.
    const bool alt = std::find(c.held.begin(), c.held.end(), kAltNote) != c.held.end();
    // Only with the mixer mode on does a lone alt leave a trace, the cue write. Without it the
    // check on the cue below could not tell a used alt from an unused one.
    unit.deck(c.record).mixerMode = alt;
    ZvFakeControllerUnit& library = host.controller(kLibraryElement);
    library.setValue(LibraryParameter_AutoPlay, 0, 0, c.autoPlay);
    // Cleared after the AutoPlay seed, so that the list read at the end starts empty.
    library.clearRecords();
    // The record goes into the channel bits of the status byte: for record 1 a press is 0x90 | 1 =
    // 0x91 and a release 0x80 | 1 = 0x81.
    const auto status = [&](uint8_t kind) { return uint8_t(kind | c.record); };
    for (uint8_t modifier : c.held)
        send(status(0x90), modifier);
    send(status(0x90), c.note);
    send(status(0x80), c.note);
    for (uint8_t modifier : c.held)
        send(status(0x80), modifier);
    // Alt that served a combination does not act on its own release.
    EXPECT_EQ(writesOf(kMixerElement, MixerParameter_Cue).size(), alt && c.id == 0 ? 1u : 0u);
    // Read after the modifiers are released, so a write made by their release is counted too.
    const auto writes = library.writes();
    if (c.id == 0) {
        EXPECT_TRUE(writes.empty());
        return;
    }
    // Exactly one write also proves that a held library button does not toggle the wait list on
    // its own release, as a plain tap of it would. The assert stops the test before writes[0] is
    // read from an empty list.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].id, c.id);
    EXPECT_EQ(writes[0].value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenonLibraryCombinationsTable, ::testing::ValuesIn(kLibraryCombinationsTable), caseName<LibraryCombinationsTableCase>);

// Shift with library gives the third deck a layer on the HC4500; here the same combination must
// change no deck.
TEST_F(DenonButtonsTest, LayerStaysOffOnTheS1200AndForTheSecondSide)
{
    ZvInputHardwareDnHc4500& s1200 = deckUnit(3);
    tapWith({kShiftNote}, kLibraryNote);
    for (int32_t r = 0; r <= 2; ++r)
        EXPECT_FALSE(s1200.deck(r).deck3Layer.load()) << r;
    // -1 means that the third deck is on no channel. Where the layer is taken, as in the next
    // test, the same call returns the channel of the side that took it.
    EXPECT_EQ(s1200.deckToChannel(2), -1);
    // Shift kept the release from toggling the wait list.
    EXPECT_TRUE(host.controller(kLibraryElement).writes().empty());
}

// The first side takes the layer, so deck 2 answers on channel 0. The second side then tries the
// same combination and must leave that mapping as it was.
TEST_F(DenonButtonsTest, SecondSideCannotTakeTheLayerFromTheFirst)
{
    ZvInputHardwareDnHc4500& unit = deckUnit();
    tapWith({kShiftNote}, kLibraryNote);
    ASSERT_TRUE(unit.deck(0).deck3Layer.load());
    ASSERT_EQ(unit.deckToChannel(2), 0);
    // Sent as raw bytes on channel 1, the second side: 0x91 presses and 0x81 releases.
    send(0x91, kShiftNote);
    send(0x91, kLibraryNote);
    send(0x81, kLibraryNote);
    send(0x81, kShiftNote);
    EXPECT_FALSE(unit.deck(1).deck3Layer.load());
    EXPECT_EQ(unit.deckToChannel(1), 1);
    // The mapping is held from both ends, the lookup by deck and the channel kept in the deck.
    // Both are checked, since a half-done switch could change just one of them.
    EXPECT_EQ(unit.deck(1).midiChannel.load(), 1);
    EXPECT_EQ(unit.deckToChannel(2), 0);
    EXPECT_EQ(unit.deck(2).midiChannel.load(), 0);
}

// ---- KEY

struct KeyTapSwitchesTimeStretchOnButNeverOffCase
{
    const char* name;
    float run;
    float stretch;
    bool shift;
    bool written;

    friend void PrintTo(const KeyTapSwitchesTimeStretchOnButNeverOffCase& c, std::ostream* os) { *os << c.name; }
};

// A tap writes only when the stretch is off and the deck is stopped or shift is held. With the
// stretch already on, it must leave it on.
const std::vector<KeyTapSwitchesTimeStretchOnButNeverOffCase> kKeyTapSwitchesTimeStretchOnButNeverOff{
    {"StoppedStretchOff", 0.0f, 0.0f, false, true},
    {"StoppedStretchOn", 0.0f, 1.0f, false, false},
    {"PlayingStretchOff", 1.0f, 0.0f, false, false},
    {"PlayingWithShiftStretchOff", 1.0f, 0.0f, true, true},
};

using DenonKeyTapSwitchesTimeStretchOnButNeverOff = DenonButtonsTable<KeyTapSwitchesTimeStretchOnButNeverOffCase>;

// Runs a full press and release, so the key mode a press may enter has to be gone again at the
// end, whatever the row.
TEST_P(DenonKeyTapSwitchesTimeStretchOnButNeverOff, Case)
{
    const KeyTapSwitchesTimeStretchOnButNeverOffCase& c = GetParam();
    ZvInputHardwareDnHc4500& unit = deckUnit();
    DenonDeckState& deck = unit.deck(0);
    player().setValue(PlayerParameter_Run, 0, 0, c.run);
    player().setValue(PlayerParameter_TimeStretchEnabled, 0, 0, c.stretch);
    // Cleared by hand so that a mark found after the tap can only come from the tap.
    deck.fieldsDirty = false;
    const int32_t before = saves();
    if (c.shift)
        tapWith({kShiftNote}, kKeyNote);
    else
        tap(kKeyNote);
    const auto stretchWrites = valuesOf(0, PlayerParameter_TimeStretchEnabled);
    // The whole list is compared, so a second write, or an on followed by an off, fails as well as
    // a missing one.
    EXPECT_EQ(stretchWrites, c.written ? std::vector<float>{1.0f} : std::vector<float>{});
    // After a write the unit's refresh thread may already have redrawn the fields and cleared the
    // mark; without one nothing sets it.
    if (!c.written) {
        EXPECT_FALSE(deck.fieldsDirty.load());
    }
    EXPECT_EQ(saves(), before + (c.written ? 1 : 0));
    EXPECT_FALSE(deck.keyMode);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenonKeyTapSwitchesTimeStretchOnButNeverOff, ::testing::ValuesIn(kKeyTapSwitchesTimeStretchOnButNeverOff), caseName<KeyTapSwitchesTimeStretchOnButNeverOffCase>);

// Follows the button through three states: with time stretch a hold gives the key mode, without it
// the rotary keeps browsing, and during a scratch neither press nor release does anything.
TEST_F(DenonButtonsTest, KeyHeldAdjustsTheKeyAndTheReleaseOnlyLeavesTheMode)
{
    ZvInputHardwareDnHc4500& unit = deckUnit();
    DenonDeckState& deck = unit.deck(0);
    player().setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    press(kKeyNote);
    EXPECT_TRUE(deck.keyMode);
    // Controller 84 is the rotary and 1 a single step. In the key mode it gives one Transpose
    // write of 0.3; the same message outside the mode, further down, gives a TrackStep of 1.
    control(84, 1);
    EXPECT_EQ(valuesOf(0, PlayerParameter_Transpose), (std::vector<float>{0.3f}));
    EXPECT_TRUE(deck.keyAdjusted);
    release(kKeyNote);
    EXPECT_FALSE(deck.keyMode);
    EXPECT_FALSE(deck.keyAdjusted);
    // The stretch was seeded as 1, so a write here would mean that the release had acted as a tap
    // after the key was adjusted.
    EXPECT_TRUE(valuesOf(0, PlayerParameter_TimeStretchEnabled).empty());

    // Without time stretch the press gives no key mode: the rotary browses instead.
    player().setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 0.0f);
    press(kKeyNote);
    EXPECT_FALSE(deck.keyMode);
    control(84, 1);
    // The records were not cleared since the first part, so the one entry is the earlier 0.3 and
    // this step added none.
    EXPECT_EQ(valuesOf(0, PlayerParameter_Transpose).size(), 1u);
    EXPECT_EQ(valuesOf(kLibraryElement, LibraryParameter_TrackStep), (std::vector<float>{1.0f}));
    release(kKeyNote);

    // While the deck scratches the button does nothing at all.
    player().setValue(unit.scratchParameterId(), 0, unit.scratchParameterElement(), 1.0f);
    player().clearRecords();
    press(kKeyNote);
    release(kKeyNote);
    EXPECT_FALSE(deck.keyMode);
    EXPECT_TRUE(player().writes().empty());
}

// Needs a running unit, because the LED and the refusal text are read from the messages it sends.
// The lit LED is awaited before the release, as afterwards only the dark state would be left to
// find.
TEST_F(DenonButtonsTest, KeyLightsItsLedWhileHeldAndRefusesAPlayingDeck)
{
    ZvInputHardwareDnHc4500& unit = runningUnit();
    player().setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    press(kKeyNote);
    ASSERT_TRUE(ledShows(30, true));
    release(kKeyNote);
    ASSERT_TRUE(ledShows(30, false));
    EXPECT_FALSE(unit.deck(0).keyMode);

    player().setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player().setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 0.0f);
    tap(kKeyNote);
    // The stretch is off here, so the tap would switch it on if the deck were stopped. On a
    // playing deck it shows this text and writes nothing.
    EXPECT_TRUE(linesShow("No change!", "<Press CUE>"));
    EXPECT_TRUE(valuesOf(0, PlayerParameter_TimeStretchEnabled).empty());
}

// ---- Filter button and key mode

struct FilterButtonTableCase
{
    const char* name;
    uint8_t model;
    // FilterType the host holds before the tap; in this table 0 stands for no filter.
    float filterType;
    // Whether the knobs already control the filter, which decides if a tap switches it off or only
    // moves the knobs to it.
    bool knobMode;
    int32_t menuPage;
    bool shift;
    float written; // FilterType written; -1: none
    bool knobModeAfter;
    // Whether the tap sends the wet level back to the host with its value unchanged.
    bool wetRewritten;

    friend void PrintTo(const FilterButtonTableCase& c, std::ostream* os) { *os << c.name; }
};

// On the HC4500 a tap with the filter on first takes the knobs (knobMode false) and only with them
// taken writes 0. Model 4 has no such step and switches at once. With the range page asked for, or
// with shift held, the filter stays as it is.
const std::vector<FilterButtonTableCase> kFilterButtonTable{
    {"OffTheLastFilterComesBack", 65, 0.0f, false, 0, false, 3.0f, true, false},
    {"OnKnobsElsewhereOnlyTheFocus", 65, 2.0f, false, 0, false, -1.0f, true, true},
    {"OnWithTheKnobsOff", 65, 2.0f, true, 0, false, 0.0f, true, false},
    {"PlatterModelOnOffAtOnce", 4, 2.0f, false, 0, false, 0.0f, false, false},
    {"PlatterModelOffBackOn", 4, 0.0f, false, 0, false, 3.0f, false, false},
    {"OnTheFilterPage", 65, 2.0f, true, kFilterPage, false, 0.0f, true, false},
    {"RangePageAskedFor", 65, 2.0f, true, kRangePage, false, -1.0f, true, false},
    {"ShiftWithTheFilterOn", 65, 2.0f, true, 0, true, -1.0f, true, false},
};

using DenonFilterButtonTable = DenonButtonsTable<FilterButtonTableCase>;

TEST_P(DenonFilterButtonTable, Case)
{
    const FilterButtonTableCase& c = GetParam();
    ZvInputHardwareDnHc4500& unit = deckUnit(c.model);
    DenonDeckState& deck = unit.deck(0);
    // The last filter is counted from 0 while FilterType keeps 0 for off, so 2 here comes back as
    // 2 + 1 = 3.0 in the rows that start with the filter off.
    deck.lastActivedFilter = 2;
    deck.filterKnobMode = c.knobMode;
    deck.menuPage = c.menuPage;
    player().setValue(PlayerParameter_FilterType, 0, 0, c.filterType);
    // An uneven level, so that a write of exactly 0.4 on element 2 shows the host's own value
    // being repeated and not a default.
    player().setValue(PlayerParameter_FilterWetLevel, 0, 2, 0.4f);
    if (c.shift)
        tapWith({kShiftNote}, kFilterNote);
    else
        tap(kFilterNote);
    EXPECT_EQ(valuesOf(0, PlayerParameter_FilterType),
              c.written < 0.0f ? std::vector<float>{} : std::vector<float>{c.written});
    EXPECT_EQ(deck.filterKnobMode.load(), c.knobModeAfter);
    const auto wet = writesOf(0, PlayerParameter_FilterWetLevel);
    if (c.wetRewritten) {
        ASSERT_EQ(wet.size(), 1u);
        EXPECT_EQ(wet[0].element, 2u);
        EXPECT_EQ(wet[0].value, 0.4f);
    }
    EXPECT_FALSE(deck.keyMode);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenonFilterButtonTable, ::testing::ValuesIn(kFilterButtonTable), caseName<FilterButtonTableCase>);

// The first try runs without time stretch and must change nothing. With it the same combination
// latches the key mode, and a plain tap then ends it and resets the transposition.
TEST_F(DenonButtonsTest, FilterButtonWithShiftTogglesTheKeyModeOnlyWithTimeStretch)
{
    ZvInputHardwareDnHc4500& unit = runningUnit();
    DenonDeckState& deck = unit.deck(0);
    tapWith({kShiftNote}, kFilterNote);
    EXPECT_FALSE(deck.keyMode);
    EXPECT_TRUE(player().writes().empty());

    player().setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    tapWith({kShiftNote}, kFilterNote);
    EXPECT_TRUE(deck.keyMode);
    EXPECT_TRUE(deck.keyModeLed);
    EXPECT_EQ(deck.markerKinds[0].load(), 1);
    for (uint8_t led : {15, 16, 30})
        EXPECT_TRUE(ledShows(led, true)) << int(led);
    // Entering the mode leaves the key as it is; only leaving it writes 0.
    EXPECT_TRUE(valuesOf(0, PlayerParameter_Transpose).empty());

    // Latched: the next press needs no shift, and leaving takes the key back.
    tap(kFilterNote);
    EXPECT_FALSE(deck.keyMode);
    EXPECT_FALSE(deck.keyModeLed);
    EXPECT_EQ(deck.markerKinds[0].load(), 0);
    EXPECT_EQ(valuesOf(0, PlayerParameter_Transpose), (std::vector<float>{0.0f}));
    for (uint8_t led : {15, 16, 30})
        EXPECT_TRUE(ledShows(led, false)) << int(led);
    // While the mode was latched the button belonged to it, so the filter was never switched.
    EXPECT_TRUE(valuesOf(0, PlayerParameter_FilterType).empty());
}

// ---- Time display

TEST_F(DenonButtonsTest, TimeTapTogglesTheRemainingTimeAndShowsIt)
{
    ZvInputHardwareDnHc4500& unit = runningUnit();
    DenonDeckState& deck = unit.deck(0);
    // Read from the unit and not assumed, so the test holds whichever display a unit starts with.
    const bool before = deck.displayRemain;
    const int32_t saved = saves();
    tap(kTimeNote);
    EXPECT_EQ(deck.displayRemain.load(), !before);
    EXPECT_EQ(saves(), saved + 1);
    // Segments 2 and 3 show opposite states: 2 is lit for the remaining time and 3 when it is off,
    // so one tap must change both.
    EXPECT_TRUE(segmentShows(2, !before));
    EXPECT_TRUE(segmentShows(3, before));
    tap(kTimeNote);
    EXPECT_EQ(deck.displayRemain.load(), before);
    EXPECT_TRUE(segmentShows(2, before));
    EXPECT_TRUE(segmentShows(3, !before));
}

// Holding the time button turns the bend buttons into a choice, plus for the BPM display and minus
// against it. The time button's own toggle must then stay out on its release.
TEST_F(DenonButtonsTest, BendWhileTimeHeldChoosesTheBpmDisplayAndLeavesTheTimeMode)
{
    ZvInputHardwareDnHc4500& unit = runningUnit();
    DenonDeckState& deck = unit.deck(0);
    player().setValue(PlayerParameter_Run, 0, 0, 1.0f);
    const bool remain = deck.displayRemain;
    const int32_t saved = saves();
    deck.fieldsDirty = false;
    press(kTimeNote);
    tap(kBendPlusNote);
    EXPECT_TRUE(deck.displayBpm);
    // The fields redrawn (the unit's refresh thread clears their mark as it redraws them).
    EXPECT_TRUE(segmentShows(6, true));
    // No bend reached the deck.
    EXPECT_TRUE(writesOf(0, PlayerParameter_PitchBend).empty());
    EXPECT_TRUE(writesOf(0, PlayerParameter_JumpBeatForward).empty());
    release(kTimeNote);
    EXPECT_EQ(deck.displayRemain.load(), remain);
    // One save for the choice of the display; a second would mean that the release had toggled the
    // remaining time after all.
    EXPECT_EQ(saves(), saved + 1);

    tapWith({kTimeNote}, kBendMinusNote);
    EXPECT_FALSE(deck.displayBpm);
    EXPECT_TRUE(segmentShows(6, false));
    EXPECT_EQ(deck.displayRemain.load(), remain);
}

// Covers the two uses of the time button that must not toggle the remaining time: with shift, and
// as a modifier for PLAY.
TEST_F(DenonButtonsTest, TimeWithShiftTogglesFramesAndAfterAModifierUseDoesNothing)
{
    ZvInputHardwareDnHc4500& unit = runningUnit();
    DenonDeckState& deck = unit.deck(0);
    const bool remain = deck.displayRemain;
    const bool frames = deck.displayFrames;
    tapWith({kShiftNote}, kTimeNote);
    EXPECT_EQ(deck.displayFrames.load(), !frames);
    EXPECT_TRUE(segmentShows(9, !frames));
    EXPECT_EQ(deck.displayRemain.load(), remain);

    // PLAY with the time button held starts beat-synced; the release then leaves the mode.
    press(kTimeNote);
    tap(kPlayNote);
    EXPECT_EQ(valuesOf(0, PlayerParameter_BeatSyncedRun), (std::vector<float>{1.0f}));
    release(kTimeNote);
    // The mark that the button served as a modifier ends with this release; left set, it would
    // swallow the next plain tap.
    EXPECT_FALSE(deck.timeUsed);
    EXPECT_EQ(deck.displayRemain.load(), remain);
}

// ---- Text scroll and mixer mode

TEST_F(DenonButtonsTest, ScrollStartsAndStopsOnPresses)
{
    ZvInputHardwareDnHc4500& unit = deckUnit();
    DenonDeckState& deck = unit.deck(0);
    // Values other than 0, so that the start of the scroll can be seen to reset both.
    deck.scrollOffset = 7;
    deck.scrollPause = 3;
    tap(kScrollNote);
    EXPECT_TRUE(deck.scrolling);
    EXPECT_EQ(deck.scrollOffset.load(), 0);
    EXPECT_EQ(deck.scrollPause.load(), 0);
    // An exact match is possible only because the clock of a held unit stands still.
    EXPECT_EQ(deck.scrollTime.load(), clock.now());
    press(kScrollNote);
    EXPECT_FALSE(deck.scrolling);
    release(kScrollNote);
    EXPECT_FALSE(deck.scrolling);

    // The pre-listen deck scrolls the same way.
    DenonDeckState& prelisten = unit.deck(kPrelistenDeck);
    // Handed to the unit directly with the deck's number. Two presses without a release are
    // enough, since here the button acts on the press.
    unit.dispatchControl(0.0, kPrelistenDeck, 0x90, kScrollNote, 0x7F);
    EXPECT_TRUE(prelisten.scrolling);
    unit.dispatchControl(0.0, kPrelistenDeck, 0x90, kScrollNote, 0x7F);
    EXPECT_FALSE(prelisten.scrolling);
}

struct ScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheReleaseCase
{
    const char* name;
    float filterType;
    bool knobMode;
    bool mixerMode;

    friend void PrintTo(const ScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheReleaseCase& c, std::ostream* os) { *os << c.name; }
};

// The filter page needs both a filter that is on and the knobs set to it; the mixer screen needs
// only the mixer mode.
const std::vector<ScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheReleaseCase> kScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheRelease{
    {"FilterPage", 2.0f, true, false},
    {"MixerScreen", 0.0f, false, true},
};

using DenonScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheRelease = DenonButtonsTable<ScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheReleaseCase>;

// On these two screens the press must leave the scroll alone and the release toggles it, the
// reverse of the ordinary screen. Two rounds show that stopping waits for the release as well.
TEST_P(DenonScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheRelease, Case)
{
    const ScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheReleaseCase& c = GetParam();
    ZvInputHardwareDnHc4500& unit = deckUnit();
    DenonDeckState& deck = unit.deck(0);
    deck.filterKnobMode = c.knobMode;
    deck.mixerMode = c.mixerMode;
    player().setValue(PlayerParameter_FilterType, 0, 0, c.filterType);
    press(kScrollNote);
    EXPECT_FALSE(deck.scrolling);
    release(kScrollNote);
    EXPECT_TRUE(deck.scrolling);
    press(kScrollNote);
    EXPECT_TRUE(deck.scrolling);
    release(kScrollNote);
    EXPECT_FALSE(deck.scrolling);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenonScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheRelease, ::testing::ValuesIn(kScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheRelease), caseName<ScrollOnTheFilterPageOrTheMixerScreenScrollsOnTheReleaseCase>);

// Shift takes the press away from the scroll, so the flag stays off while the mixer mode flips.
// Each flip saves the settings once, on the way in and on the way out.
TEST_F(DenonButtonsTest, ShiftScrollTogglesTheMixerModeAndShowsItsScreen)
{
    ZvInputHardwareDnHc4500& unit = runningUnit();
    DenonDeckState& deck = unit.deck(0);
    const int32_t saved = saves();
    tapWith({kShiftNote}, kScrollNote);
    EXPECT_TRUE(deck.mixerMode);
    EXPECT_EQ(deck.pitchPickup.load(), -2);
    EXPECT_EQ(saves(), saved + 1);
    EXPECT_FALSE(deck.scrolling);
    EXPECT_TRUE(linesShow("Mixer volume", "Channel A"));
    tapWith({kShiftNote}, kScrollNote);
    EXPECT_FALSE(deck.mixerMode);
    EXPECT_EQ(saves(), saved + 2);
}

// ---- Time stretch and the volume-switch mode

struct StretchTapTableCase
{
    const char* name;
    float run;
    bool shift;
    bool toggled;

    friend void PrintTo(const StretchTapTableCase& c, std::ostream* os) { *os << c.name; }
};

// A playing deck refuses the change unless shift is held; a stopped one needs no shift.
const std::vector<StretchTapTableCase> kStretchTapTable{
    {"Stopped", 0.0f, false, true},
    {"Playing", 1.0f, false, false},
    {"PlayingWithShift", 1.0f, true, true},
};

using DenonStretchTapTable = DenonButtonsTable<StretchTapTableCase>;

// The stretch is seeded as 1, so a tap that works writes 0. Unlike KEY, this button switches it
// off as well as on.
TEST_P(DenonStretchTapTable, Case)
{
    const StretchTapTableCase& c = GetParam();
    deckUnit();
    player().setValue(PlayerParameter_Run, 0, 0, c.run);
    player().setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    if (c.shift)
        tapWith({kShiftNote}, kStretchNote);
    else
        tap(kStretchNote);
    EXPECT_EQ(valuesOf(0, PlayerParameter_TimeStretchEnabled),
              c.toggled ? std::vector<float>{0.0f} : std::vector<float>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DenonStretchTapTable, ::testing::ValuesIn(kStretchTapTable), caseName<StretchTapTableCase>);

// The refusal uses the same two lines as KEY on a playing deck, and takes a running unit to be
// seen.
TEST_F(DenonButtonsTest, StretchTapOnAPlayingDeckShowsWhy)
{
    runningUnit();
    player().setValue(PlayerParameter_Run, 0, 0, 1.0f);
    tap(kStretchNote);
    EXPECT_TRUE(linesShow("No change!", "<Press CUE>"));
}

struct VolumeSwitchModeTableCase
{
    const char* name;
    uint8_t model;
    std::vector<uint8_t> held;
    uint8_t note;
    float run;
    bool bendOnly;
    bool modeAfter;

    friend void PrintTo(const VolumeSwitchModeTableCase& c, std::ostream* os) { *os << c.name; }
};

// The mode needs a playing deck and a jog that does more than bend. Note 1 reaches it on the
// HC4500 and note 84 on model 2; the HC4500 also has shift with jog mode, under the same condition
// of a playing deck.
const std::vector<VolumeSwitchModeTableCase> kVolumeSwitchModeTable{
    {"Note1OnAPlayingDeck", 65, {}, kVolumeNote, 1.0f, false, true},
    {"Note84OnAPlayingDeck", 2, {}, 84, 1.0f, false, true},
    {"StoppedDeck", 65, {}, kVolumeNote, 0.0f, false, false},
    {"BendOnlyJog", 65, {}, kVolumeNote, 1.0f, true, false},
    {"HC4500JogModeWithShift", 65, {kShiftNote}, kJogModeNote, 1.0f, false, true},
    {"HC4500JogModeWithShiftStopped", 65, {kShiftNote}, kJogModeNote, 0.0f, false, false},
};

using DenonVolumeSwitchModeTable = DenonButtonsTable<VolumeSwitchModeTableCase>;

TEST_P(DenonVolumeSwitchModeTable, Case)
{
    const VolumeSwitchModeTableCase& c = GetParam();
    ZvInputHardwareDnHc4500& unit = deckUnit(c.model);
    DenonDeckState& deck = unit.deck(0);
    deck.jogBendOnly = c.bendOnly;
    player().setValue(PlayerParameter_Run, 0, 0, c.run);
    tapWith(c.held, c.note);
    // Read after everything is released, so the mode is shown to latch and not to last only for
    // the hold.
    EXPECT_EQ(deck.volumeSwitchMode.load(), c.modeAfter);
    // The jog mode itself was left alone.
    EXPECT_EQ(deck.jogBendOnly.load(), c.bendOnly);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenonVolumeSwitchModeTable, ::testing::ValuesIn(kVolumeSwitchModeTable), caseName<VolumeSwitchModeTableCase>);

// Enters the mode, uses PLAY in it and leaves it again, then goes through the HC4500's second
// button for it.
TEST_F(DenonButtonsTest, VolumeSwitchOffRestoresTheEffectAndTheTransportLeds)
{
    ZvInputHardwareDnHc4500& unit = runningUnit();
    DenonDeckState& deck = unit.deck(0);
    player().setValue(PlayerParameter_Run, 0, 0, 1.0f);
    tap(kVolumeNote);
    ASSERT_TRUE(deck.volumeSwitchMode);
    EXPECT_TRUE(ledShows(1, true));
    // In the mode PLAY and CUE drive the effect.
    press(kPlayNote);
    EXPECT_EQ(valuesOf(0, PlayerParameter_VolumeSwitchEffect), (std::vector<float>{1.0f}));
    release(kPlayNote);
    // PLAY has just written 1 to the effect. Without this the check after the second tap would
    // find that write and not the one made by leaving the mode.
    player().clearRecords();
    tap(kVolumeNote);
    EXPECT_FALSE(deck.volumeSwitchMode);
    EXPECT_EQ(valuesOf(0, PlayerParameter_VolumeSwitchEffect), (std::vector<float>{1.0f}));
    // The deck still runs, so leaving the mode has to light LED 39 and keep 38 dark, first in the
    // deck's state and then in what the unit sends.
    EXPECT_TRUE(deck.led39Lit);
    EXPECT_FALSE(deck.led38Lit);
    EXPECT_TRUE(ledShows(1, false));
    EXPECT_TRUE(ledShows(39, true));
    EXPECT_TRUE(ledShows(38, false));

    // The HC4500's shifted jog mode button: LED 6 lit while the mode is off.
    tapWith({kShiftNote}, kJogModeNote);
    EXPECT_TRUE(deck.volumeSwitchMode);
    EXPECT_TRUE(ledShows(6, false));
    tapWith({kShiftNote}, kJogModeNote);
    EXPECT_FALSE(deck.volumeSwitchMode);
    EXPECT_TRUE(ledShows(6, true));
}

TEST_F(DenonButtonsTest, Hs5500JogModeLeavesTheVolumeSwitchModeThenAsksForItsPage)
{
    ZvInputHardwareDnHc4500& unit = deckUnit(2);
    DenonDeckState& deck = unit.deck(0);
    player().setValue(PlayerParameter_Run, 0, 0, 1.0f);
    tap(84);
    ASSERT_TRUE(deck.volumeSwitchMode);
    player().clearRecords();
    // One press does both: it ends the mode, with the effect written back to 1, and asks for the
    // scratch page.
    press(kJogModeNote);
    EXPECT_FALSE(deck.volumeSwitchMode);
    EXPECT_EQ(valuesOf(0, PlayerParameter_VolumeSwitchEffect), (std::vector<float>{1.0f}));
    EXPECT_EQ(deck.menuPage.load(), kScratchPage);
    release(kJogModeNote);
    // The flag was off before, as a bend-only jog would have refused the mode at the start, so it
    // was this press and release that switched it on.
    EXPECT_TRUE(deck.jogBendOnly);
}

} // namespace
