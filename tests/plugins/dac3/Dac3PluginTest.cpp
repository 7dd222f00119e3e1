// The DAC3 plug-in: discovery, the control state decoding, the buttons, jog and fader, the
// output reports and what the LEDs and displays show, the host feedback and the unit thread's
// timed steps, on in-memory HID devices, the fake host and a clock that moves only when a test
// advances it.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/dac3/Dac3HostIds.h"
#include "plugins/dac3/ZvInputDriverDac3.h"
#include "platform/PlatformHid.h"
#include "tests/plugins/dac3/Dac3PanelFixture.h"
#include "tests/plugins/kit/ZvHidPluginFixture.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/plugins/kit/ZvWaitUntil.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Dac3;
using namespace Zelvora::PluginTestKit;
using Dac3Test::Dac3Panel;
using Dac3Test::idleState;
using Dac3Test::inputReport;

namespace {

// A track stand-in: the plug-in only passes tracks on and tests them for null.
ZvObjectPtr<ZvObject> track(const char16_t* name = u"track")
{
    // A plain string serves as the track object, which lets a test read the name back to see which
    // track arrived.
    return ZvString::stringWithWideChars(name);
}

// Adds the DAC3 steps to the shared HID fixture. `node` names the device whose reports written()
// returns, and panel() decodes them from a given index. The usual pattern is to record
// written().size(), do one thing, then decode from that index, so that the start-up reports do not
// count.
class Dac3PluginTest : public ZvHidPluginFixture<ZvInputDriverDac3>
{
protected:
    std::string addDevice(uint16_t product = kProductId)
    {
        // The qualified name is needed because this overload hides the base class's addDevice().
        return ZvHidPluginFixture::addDevice(kVendorId, product, Dac3Test::dac3Descriptor());
    }

    // Starts the driver with one device and waits until its unit listens to the host.
    ZvInputHardwareDac3& startOne()
    {
        // Host values that the unit should find when it starts have to be set before this call. It
        // returns after a settle, so an index taken from written() afterwards lies behind the
        // start-up reports.
        node = addDevice();
        EXPECT_TRUE(driver->start(&host));
        EXPECT_EQ(driver->unitCount(), 1u);
        ZvInputHardwareDac3& unit = *driver->unitAtIndex(0);
        EXPECT_TRUE(waitUntil([&] { return unit.listening(); }));
        settle(unit);
        return unit;
    }

    std::vector<std::vector<uint8_t>> written() const { return hid.writes(node); }

    Dac3Panel panel(size_t from = 0) const
    {
        // Starts from an empty panel: digits and bar segments without a report in the range stay
        // -1, and an LED without one makes ledA.at() throw. EXPECT_FALSE on at() therefore demands
        // an explicit dark report, not just the absence of a lit one.
        Dac3Panel shown;
        shown.apply(written(), from);
        return shown;
    }
};

// ---- Driver

TEST_F(Dac3PluginTest, NoDeviceStartsWithoutUnitsAndStopIsFalse)
{
    EXPECT_TRUE(driver->start(&host));
    EXPECT_TRUE(driver->isRunning());
    EXPECT_EQ(driver->unitCount(), 0u);
    // With no unit to stop, stop() is expected to return false and to leave the driver running,
    // which the check after it pins down.
    EXPECT_FALSE(driver->stop(&host));
    EXPECT_TRUE(driver->isRunning());
}

TEST_F(Dac3PluginTest, ThreeDevicesGiveTwoUnitsTheSecondOnElementsTwoAndThree)
{
    addDevice();
    addDevice();
    addDevice();
    ASSERT_TRUE(driver->start(&host));
    // The third device gets no unit: two units with two sides each already cover elements 0 to 3.
    ASSERT_EQ(driver->unitCount(), 2u);
    ZvInputHardwareDac3& first = *driver->unitAtIndex(0);
    ZvInputHardwareDac3& second = *driver->unitAtIndex(1);
    EXPECT_EQ(first.firstDeck(), 0);
    EXPECT_EQ(second.firstDeck(), 2);
    ASSERT_TRUE(waitUntil([&] { return first.listening() && second.listening(); }));
    // deck() is indexed by host element, not by side. On the second unit elements 2 and 3 map to
    // sides 0 and 1, and an element that belongs to the other unit has side -1.
    EXPECT_EQ(second.deck(2).displaySide.load(), 0);
    EXPECT_EQ(second.deck(3).displaySide.load(), 1);
    EXPECT_EQ(second.deck(0).displaySide.load(), -1);
    EXPECT_EQ(first.deck(1).displaySide.load(), 1);
    EXPECT_EQ(first.deck(2).displaySide.load(), -1);
    EXPECT_TRUE(driver->stop(&host));
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(driver->unitCount(), 0u);
}

TEST_F(Dac3PluginTest, ClaimedDeviceFailsTheStartAndEarlierUnitsKeepRunning)
{
    addDevice();
    addDevice();
    claimDevice(kVendorId, kProductId, 1);
    EXPECT_FALSE(driver->start(&host));
    // A failed start is not rolled back: the unit made before the claimed device stays in the
    // count and still has to reach the listening state.
    ASSERT_EQ(driver->unitCount(), 1u);
    EXPECT_TRUE(waitUntil([&] { return driver->unitAtIndex(0)->listening(); }));
}

TEST_F(Dac3PluginTest, MatchesDeviceTable)
{
    // The rows cover both letter cases of the path, two accepted products (1234 and 1299), a
    // product outside the range, a different vendor and an empty path.
    const std::vector<std::pair<std::u16string, bool>> cases{
        {u"\\\\?\\usb#vid_0925&pid_1234#5&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
        {u"\\\\?\\USB#VID_0925&PID_1299#1", true},
        {u"\\\\?\\usb#vid_0925&pid_1334#1", false},
        {u"\\\\?\\usb#vid_0926&pid_1234#1", false},
        {u"", false},
    };
    expectMatchesDevices(cases);
}

TEST_F(Dac3PluginTest, UnitStartResetsTheDeviceAndShowsTheStartDigits)
{
    ZvInputHardwareDac3& unit = startOne();
    // Decodes from the first report on. `unknown` at 0 then means that whatever was written had
    // four bytes and a known meaning.
    const Dac3Panel shown = panel();
    EXPECT_EQ(shown.unitResets, 1);
    EXPECT_EQ(shown.unknown, 0);
    for (const auto& side : shown.sides) {
        EXPECT_EQ(side.resets, 1);
        // A digit byte holds two decimal digits, one per nibble, so the start picture reads number
        // 01, minutes 00, seconds 01, hundredths 02, the same on both sides.
        EXPECT_EQ(side.digits[Dac3Test::hundredths], 0x02);
        EXPECT_EQ(side.digits[Dac3Test::seconds], 0x01);
        EXPECT_EQ(side.digits[Dac3Test::minutes], 0x00);
        EXPECT_EQ(side.digits[Dac3Test::number], 0x01);
        EXPECT_FALSE(side.ledA.at(12));
    }
    // Without a rate from the mixer the time still counts.
    EXPECT_FLOAT_EQ(unit.secondsPerSample(), 1.0f / 44100.0f);
}

TEST_F(Dac3PluginTest, MissingSampleRateCountsAt44100)
{
    // Refused before the unit starts, so that it finds no rate to read.
    mixer().refuse(MixerParameter_SampleRate);
    ZvInputHardwareDac3& unit = startOne();
    EXPECT_FLOAT_EQ(unit.secondsPerSample(), 1.0f / 44100.0f);
    const size_t from = written().size();
    unit.deck(0).trackLoaded = true;
    deck(0).setValue(PlayerParameter_TotalFrames, 0, 0, 44100.0f * 300.0f);
    // 61.5 s at 44100 frames per second has to read 1 minute, 1 second and 50 hundredths, which
    // proves the fallback rate in use and not just the getter.
    unit.setTime(0, 0, 44100.0 * 61.5);
    const Dac3Panel shown = panel(from);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::minutes], 0x01);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::seconds], 0x01);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::hundredths], 0x50);
}

// ---- The control state

TEST_F(Dac3PluginTest, FaderBytesTable)
{
    ZvInputHardwareDac3& unit = startOne();
    // While the deck settles each new fader position is kept, not applied.
    const std::vector<std::pair<uint8_t, int32_t>> cases{
        {0, 16383}, {126, 8192}, {125, 8320}, {127, 8192}, {130, 8062}, {128, 8192}, {255, 0}, {129, 8192},
    };
    for (const auto& [raw, position] : cases) {
        // A marker that is no position in the table, so a report that stores nothing fails instead
        // of passing on an older value.
        unit.deck(0).settlePosition = -5;
        unit.reportReceived(kStateCookie, 0, idleState(raw).data(), 9);
        EXPECT_EQ(unit.deck(0).settlePosition.load(), position) << int(raw);
    }
    // Checked after the whole table: none of these moves may reach the deck's pitch while it
    // settles.
    EXPECT_FALSE(lastWrite(deck(0), PlayerParameter_Pitch));
}

TEST_F(Dac3PluginTest, JogStepsTable)
{
    ZvInputHardwareDac3& unit = startOne();
    // A stopped deck with a track plays studder and moves 200 frames per jog step.
    unit.deck(0).trackLoaded = true;
    // Differences of 30 counts are taken as they are: 10 to 40 is 30 steps. From 33 counts on,
    // these rows treat the change as a wrap of the 8-bit counter and expect one step against the
    // raw sign: 250 to 3 gives +1, 100 to 133 gives -1.
    const std::vector<std::tuple<uint8_t, uint8_t, float>> cases{
        {10, 40, 30.0f}, {250, 3, 1.0f}, {3, 250, -1.0f}, {40, 10, -30.0f}, {100, 133, -1.0f},
    };
    for (const auto& [from, to, step] : cases) {
        unit.reportReceived(kStateCookie, 0, idleState(128, from).data(), 9);
        // The first report only moves the counter to its starting value; clearing here discards
        // whatever step that caused.
        deck(0).clearRecords();
        // Put back to stopped for each row, because the jog itself starts a stopped deck and sets
        // Run to 1.
        deck(0).setValue(PlayerParameter_Run, 0, 0, 0.0f);
        unit.reportReceived(kStateCookie, 0, idleState(128, to).data(), 9);
        EXPECT_EQ(lastWrite(deck(0), PlayerParameter_StudderStep), 200.0f * step) << int(from) << " to " << int(to);
    }
}

TEST_F(Dac3PluginTest, FirstStateThroughTheDevicePressesEveryDownButtonOnce)
{
    ZvInputHardwareDac3& unit = startOne();
    library().setPropertyValue(LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0, track(u"selected").get());
    auto state = idleState(0, 77);
    // A cleared bit is a button held down: 0xFE is bit 0 of the first control byte.
    state[0] = 0xFE;  // load down
    hid.queueReport(node, inputReport(state));
    ASSERT_TRUE(waitUntil([&] { return lastWrite(deck(0), PlayerParameter_ScratchInertia).has_value(); }));
    EXPECT_EQ(*lastWrite(deck(0), PlayerParameter_ScratchInertia), 0.5f);
    // The load is queued for the GUI thread, so the track property changes only when the test
    // drains that queue.
    ASSERT_TRUE(gui.drainUntil([&] { return !deck(0).propertySets().empty(); }));
    ASSERT_EQ(deck(0).propertySets().size(), 1u);
    EXPECT_EQ(units(static_cast<const ZvString*>(deck(0).propertySets()[0].value.get())), u"selected");
    EXPECT_TRUE(unit.deck(0).touched.load());
    // The read thread decodes the fader after the buttons: the load it posted can be seen before
    // the fader is stored.
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).settlePosition.load() != kNoSettlePosition; }));
    EXPECT_EQ(unit.deck(0).settlePosition.load(), 16383);
    // The jog counter is stored without a step; the same state again changes nothing.
    hid.queueReport(node, inputReport(state));
    // 77 to 78 is one jog step, or 200 frames. The single StudderStep write checked below shows
    // that neither the first state nor its repetition was taken as a movement.
    state[5] = 78;
    unit.deck(0).trackLoaded = true;
    deck(0).setValue(PlayerParameter_Run, 0, 0, 0.0f);
    hid.queueReport(node, inputReport(state));
    ASSERT_TRUE(waitUntil([&] { return lastWrite(deck(0), PlayerParameter_StudderStep).has_value(); }));
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_StudderStep).size(), 1u);
    EXPECT_EQ(*lastWrite(deck(0), PlayerParameter_StudderStep), 200.0f);
    // The load button is still down in the later states, and a held button must not count as a new
    // press.
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_ScratchInertia).size(), 1u);
    gui.drain();
    EXPECT_EQ(deck(0).propertySets().size(), 1u);
}

TEST_F(Dac3PluginTest, TwoButtonsInOneStateGoInFallingBitOrder)
{
    ZvInputHardwareDac3& unit = startOne();
    auto state = idleState();
    // 0xFB clears bit 2. This first state puts the list button down, so that the next one can
    // release it.
    state[0] = 0xFB;  // list held
    unit.reportReceived(kStateCookie, 0, state.data(), 9);
    library().clearRecords();
    state[0] = 0xFF;  // list released: the wait list toggles
    state[3] = 0xF7;  // list previous pressed: the list tree steps up
    unit.reportReceived(kStateCookie, 0, state.data(), 9);
    const auto writes = library().writes();
    // Both changes arrive in one report. The press in state byte 3 is handled before the release
    // in byte 0, so the step has to come first although the list button went down earlier.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].id, LibraryParameter_PlayListStep);
    EXPECT_EQ(writes[0].value, -1.0f);
    EXPECT_EQ(writes[1].id, LibraryParameter_ToggleWaitlist);
}

TEST_F(Dac3PluginTest, SelectButtonAloneChangesNothingAndTheLayersKeepTheirOwnState)
{
    ZvInputHardwareDac3& unit = startOne();
    auto state = idleState();
    state[0] = 0xFE;  // load down on deck 1
    unit.reportReceived(kStateCookie, 0, state.data(), 9);
    gui.drainUntil([&] { return !deck(0).propertySets().empty(); });
    // Cleared once the load has gone through, so that the checks below see just what the layer
    // switch causes.
    deck(0).clearRecords();
    // For the select button the second argument carries the value and the data pointer is null;
    // for the state it is the reverse.
    unit.reportReceived(kSelectCookie, 1, nullptr, 1);
    EXPECT_TRUE(unit.secondLayer());
    gui.drain();
    EXPECT_TRUE(deck(0).writes().empty() && deck(1).writes().empty());
    // The same state on the second layer is new there: deck 2 loads and gets its inertia.
    unit.reportReceived(kStateCookie, 0, state.data(), 9);
    ASSERT_TRUE(gui.drainUntil([&] { return !deck(1).propertySets().empty(); }));
    EXPECT_EQ(lastWrite(deck(1), PlayerParameter_ScratchInertia), 0.5f);
    // Deck 1's records were cleared before the switch, so an empty list here shows that the state
    // went to deck 2 alone.
    EXPECT_TRUE(deck(0).propertySets().empty());
    unit.reportReceived(kSelectCookie, 0, nullptr, 1);
    EXPECT_FALSE(unit.secondLayer());
}

TEST_F(Dac3PluginTest, ShortStateIsIgnored)
{
    ZvInputHardwareDac3& unit = startOne();
    // The state has the load button down and the fader at one end, so decoding it by mistake would
    // leave a trace in the writes, the properties or the touched flag.
    auto state = idleState(0);
    state[0] = 0xFE;
    // Three ways to be ignored: one byte too short, no data in spite of a good length, and a
    // cookie that is neither the select button nor the state.
    unit.reportReceived(kStateCookie, 0, state.data(), 8);
    unit.reportReceived(kStateCookie, 0, nullptr, 9);
    unit.reportReceived(3, 0, state.data(), 9);
    gui.drain();
    EXPECT_TRUE(deck(0).writes().empty());
    EXPECT_TRUE(deck(0).propertySets().empty());
    EXPECT_FALSE(unit.deck(0).touched.load());
}

// ---- Buttons

TEST_F(Dac3PluginTest, ShiftLoadSwapsTheThirdDeckOntoAndOffASide)
{
    ZvInputHardwareDac3& unit = startOne();
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.02f);
    deck(2).setValue(PlayerParameter_Pitch, 0, 0, 1.05f);
    unit.deck(0).shiftHeld = true;
    // press() and release() take the host element, the control byte counted from 1 and the bit
    // mask. Byte 1 with 0x01 is the same load button as a cleared bit 0 in state[0].
    press(unit, 0, 1, 0x01);
    // Both partners of the swap carry the flag: deck 1 loses side 0 and gets -1, and element 2
    // takes that side over.
    EXPECT_TRUE(unit.deck(0).thirdDeck.load());
    EXPECT_EQ(unit.deck(0).displaySide.load(), -1);
    EXPECT_TRUE(unit.deck(2).thirdDeck.load());
    EXPECT_EQ(unit.deck(2).displaySide.load(), 0);
    // Element 2 runs faster than deck 1: the fader must come down to it.
    EXPECT_EQ(unit.deck(2).faderPickup.load(), -1);
    // The other side cannot take the third deck while side 0 shows it.
    unit.deck(1).shiftHeld = true;
    press(unit, 1, 1, 0x01);
    EXPECT_FALSE(unit.deck(1).thirdDeck.load());
    EXPECT_EQ(unit.deck(1).displaySide.load(), 1);
    // Side 0's controls now work on element 2; shift + load there gives the side back.
    unit.reportReceived(kStateCookie, 0, idleState().data(), 9);
    EXPECT_TRUE(unit.deck(2).touched.load());
    EXPECT_FALSE(unit.deck(0).touched.load());
    unit.deck(2).shiftHeld = true;
    press(unit, 2, 1, 0x01);
    EXPECT_FALSE(unit.deck(0).thirdDeck.load());
    EXPECT_FALSE(unit.deck(2).thirdDeck.load());
    EXPECT_EQ(unit.deck(2).displaySide.load(), 2);
    EXPECT_EQ(unit.deck(0).displaySide.load(), 0);
    // The sign is opposite to the first swap: deck 1 runs at 1.02, slower than the 1.05 the side
    // has just left.
    EXPECT_EQ(unit.deck(0).faderPickup.load(), 1);
    gui.drain();
    // Shift turned the load into a swap, so no track may have been set on the deck.
    EXPECT_TRUE(deck(0).propertySets().empty());
    // The side refreshes arrive on the unit thread: side 0 lit LEDs 4-6 for the third deck.
    settle(unit);
    // One reset belongs to the unit's start, so a second one must come from a side being refreshed
    // after a swap.
    EXPECT_TRUE(panel().sides[0].resets >= 2);
}

TEST_F(Dac3PluginTest, LoadOnTheSecondUnitAlwaysLoads)
{
    addDevice();
    // Only the second device is kept in `node`; its unit begins at element 2.
    node = addDevice();
    ASSERT_TRUE(driver->start(&host));
    ZvInputHardwareDac3& second = *driver->unitAtIndex(1);
    ASSERT_TRUE(waitUntil([&] { return second.listening(); }));
    library().setPropertyValue(LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0, track().get());
    // On the first unit shift with load would swap in the third deck. Here elements 2 and 3 are
    // the unit's own, so the same keys have to load.
    second.deck(2).shiftHeld = true;
    press(second, 2, 1, 0x01);
    ASSERT_TRUE(gui.drainUntil([&] { return !deck(2).propertySets().empty(); }));
    EXPECT_FALSE(second.deck(2).thirdDeck.load());
    // With the modifier held the load unloads.
    second.deck(2).modifierHeld = true;
    press(second, 2, 1, 0x01);
    ASSERT_TRUE(gui.drainUntil([&] { return deck(2).propertySets().size() == 2; }));
    // Unloading is a track property set to null, recorded as a second set after the load.
    EXPECT_EQ(deck(2).propertySets()[1].value.get(), nullptr);
}

TEST_F(Dac3PluginTest, HotCueAtOrAboveTheCueCountDoesNothing)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).trackLoaded = true;
    // Each slot is marked as filled, so the cue count is the only thing left that can stop a cue.
    for (auto& slot : unit.deck(0).cueSlots)
        slot = true;
    deck(0).setValue(PlayerParameter_CueCount, 0, 0, 3.0f);
    struct Case
    {
        const char* name;
        bool reloop;
        bool modifier;
        uint8_t mask;  // hot cue i + 1 is bit i of control byte 2
        std::optional<std::pair<uint32_t, float>> write;
    };
    // With a count of 3 the cue number has to be below 3: cue 3 is refused in all three button
    // combinations, while cues 1 and 2 go through. The held button selects the parameter: none
    // jumps to the cue, reloop copies the active cue to it, and the modifier punches it in.
    const std::vector<Case> cases{
        {"cue 3 of 3", false, false, 0x04, std::nullopt},
        {"cue 3 with reloop", true, false, 0x04, std::nullopt},
        {"cue 3 with modifier", false, true, 0x04, std::nullopt},
        {"cue 2", false, false, 0x02, std::pair{uint32_t(PlayerParameter_ActiveCueAndPosition), 2.0f}},
        {"cue 2 with reloop", true, false, 0x02, std::pair{uint32_t(PlayerParameter_CopyActiveCueToIndex), 2.0f}},
        {"cue 1 with modifier", false, true, 0x01, std::pair{uint32_t(PlayerParameter_PunchInCue), 1.0f}},
    };
    for (const Case& c : cases) {
        deck(0).clearRecords();
        unit.deck(0).reloopHeld = c.reloop;
        unit.deck(0).modifierHeld = c.modifier;
        press(unit, 0, 2, c.mask);
        const auto writes = deck(0).writes();
        if (!c.write) {
            EXPECT_TRUE(writes.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(writes.empty()) << c.name;
        // Compares the last write, which leaves room for others that the same press makes before
        // it.
        EXPECT_EQ(writes.back().id, c.write->first) << c.name;
        EXPECT_EQ(writes.back().value, c.write->second) << c.name;
    }
}

TEST_F(Dac3PluginTest, SyncTapOnASyncedDeckTurnsSyncOffAndMatchesTheTempoOnce)
{
    ZvInputHardwareDac3& unit = startOne();
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, 0.0f);
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get());
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 126.0f);
    press(unit, 0, 1, 0x20);
    // The press already switches sync off; the tempo match waits for the release, because a longer
    // hold would mean something else.
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_SyncToMaster), 0.0f);
    // 0.3 s is well under the one and a half seconds after which holding this button turns sync
    // on, so the release counts as a tap.
    clock.advance(0.3);
    release(unit, 0, 1, 0x20);
    ASSERT_TRUE(lastWrite(deck(0), PlayerParameter_Pitch));
    // The pitch is the master's tempo over the deck's own: 126 / 120 = 1.05, written a single
    // time.
    EXPECT_FLOAT_EQ(*lastWrite(deck(0), PlayerParameter_Pitch), 126.0f / 120.0f);
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_Pitch).size(), 1u);
}

TEST_F(Dac3PluginTest, FilterPressTurnsItOnAndTheNextReleaseTurnsItOff)
{
    ZvInputHardwareDac3& unit = startOne();
    // The remembered filter counts from 0 while the host's type 0 means off, so 2 is written as 3.
    unit.deck(0).lastActivedFilter = 2;
    press(unit, 0, 3, 0x20);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_FilterType), 3.0f);
    // The release that belongs to the switching-on press must write nothing, or the filter would
    // go off as soon as the button came up.
    release(unit, 0, 3, 0x20);
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_FilterType).size(), 1u);
    // With the filter on, the press stays silent and the release after it writes the 0.
    press(unit, 0, 3, 0x20);
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_FilterType).size(), 1u);
    release(unit, 0, 3, 0x20);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_FilterType), 0.0f);
}

TEST_F(Dac3PluginTest, LoopOutWithTheModifierDoublesUpTo2646000Frames)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).modifierHeld = true;
    deck(0).setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // 661500 doubles to 1323000 and then to 2646000, which is still allowed. A third doubling
    // would give 5292000, so that press must leave the length alone.
    deck(0).setValue(PlayerParameter_CueLength, 0, 0, 661500.0f);
    press(unit, 0, 3, 0x08);
    press(unit, 0, 3, 0x08);
    EXPECT_EQ(valuesOf(writesOf(deck(0), PlayerParameter_CueLength)), (std::vector<float>{1323000.0f, 2646000.0f}));
    press(unit, 0, 3, 0x08);
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_CueLength).size(), 2u);
    // While the modifier is held the button must not also set the loop end; without it, the last
    // press does just that.
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_LoopEndAtCurrentPosition).empty());
    unit.deck(0).modifierHeld = false;
    press(unit, 0, 3, 0x08);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_LoopEndAtCurrentPosition), 1.0f);
}

TEST_F(Dac3PluginTest, SearchTapJumpsTenSecondsAndAHoldSearchesFast)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).trackLoaded = true;
    deck(0).setValue(PlayerParameter_Position, 0, 0, 100000.0f);
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    press(unit, 0, 5 - 1, 0x02);
    // The fast search starts with the press itself, since the unit cannot know yet whether this
    // will be a tap or a hold.
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PitchBend), 10.0f);
    clock.advance(0.1);
    release(unit, 0, 4, 0x02);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PitchBend), 1.0f);
    // Ten seconds at 44100 are 441000 frames: 100000 + 441000 = 541000.
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_Position), 541000.0f);
    // Held longer it plays at ten times speed backwards until the release.
    deck(0).clearRecords();
    press(unit, 0, 4, 0x01);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PitchBend), -10.0f);
    // 0.3 s is a hold where 0.1 s was a tap, so the release ends the search without a jump in
    // position.
    clock.advance(0.3);
    release(unit, 0, 4, 0x01);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PitchBend), 1.0f);
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Position).empty());
}

TEST_F(Dac3PluginTest, PlayAndCueTable)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).trackLoaded = true;
    struct Case
    {
        const char* name;
        float run;
        float studder;
        float cue;
        float quantizeDisabled;
        uint8_t mask;  // control byte 4: 0x40 cue, 0x80 play
        std::vector<std::pair<uint32_t, float>> writes;  // press, then release
    };
    // Play first writes Studder when it is 0. On the cue it writes BeatSyncedRun, or plain Run
    // when quantize is disabled. Cue on a deck standing on its cue starts it at the press and
    // returns at the release.
    const std::vector<Case> cases{
        {"play without studder", 0, 0, 0, 0, 0x80, {{PlayerParameter_Studder, 1}, {PlayerParameter_Run, 1}}},
        {"play on the cue with quantize", 0, 1, 1, 0, 0x80, {{PlayerParameter_BeatSyncedRun, 1}}},
        {"play on the cue without quantize", 0, 1, 1, 1, 0x80, {{PlayerParameter_Run, 1}}},
        {"play while running", 1, 1, 0, 0, 0x80, {{PlayerParameter_Run, 0}}},
        {"cue while cueing plays until the release", 0, 1, 1, 0, 0x40,
         {{PlayerParameter_Run, 1}, {PlayerParameter_Cue, 1}}},
        {"cue while playing", 1, 1, 0, 0, 0x40, {{PlayerParameter_Cue, 1}}},
    };
    for (const Case& c : cases) {
        // Set again for each row, since the writes of the previous row change the fake deck's
        // values. The records are cleared after this, so the set-up does not appear among the
        // writes.
        deck(0).setValue(PlayerParameter_Run, 0, 0, c.run);
        deck(0).setValue(PlayerParameter_Studder, 0, 0, c.studder);
        deck(0).setValue(PlayerParameter_Cue, 0, 0, c.cue);
        deck(0).setValue(PlayerParameter_QuantizeDisabled, 0, 0, c.quantizeDisabled);
        deck(0).clearRecords();
        press(unit, 0, 4, c.mask);
        release(unit, 0, 4, c.mask);
        std::vector<std::pair<uint32_t, float>> writes;
        for (const ParameterWrite& write : deck(0).writes())
            writes.emplace_back(write.id, write.value);
        // The whole list is compared in order, so a stray write on the release of play would fail
        // too.
        EXPECT_EQ(writes, c.writes) << c.name;
        EXPECT_FALSE(unit.deck(0).cuePlay.load()) << c.name;
    }
}

// ---- Fader and jog

TEST_F(Dac3PluginTest, FaderPitchTable)
{
    ZvInputHardwareDac3& unit = startOne();
    // At 0 the deck has finished settling, and fader moves are applied at once instead of being
    // kept.
    unit.deck(0).settleCount = 0;
    struct Case
    {
        int32_t position;
        bool modifier;
        float ratio;
    };
    // Position 0 is the fast end. The travel covers 10 percent either way, and 100 percent with
    // the modifier held, so 0 gives 1.1 or 2.0 and the centre gives 1 in both ranges.
    const std::vector<Case> cases{
        {8192, false, 1.0f}, {0, false, 1.1f}, {16383, false, 0.9f}, {0, true, 2.0f}, {8192, true, 1.0f},
    };
    for (const Case& c : cases) {
        unit.deck(0).modifierHeld = c.modifier;
        unit.faderMoved(0, c.position);
        ASSERT_TRUE(lastWrite(deck(0), PlayerParameter_Pitch));
        EXPECT_NEAR(*lastWrite(deck(0), PlayerParameter_Pitch), c.ratio, 1e-4) << c.position;
    }
    // The centre is exactly 1.
    unit.deck(0).modifierHeld = false;
    unit.faderMoved(0, 8192);
    // The middle of 0 to 16383 is 8191.5, so plain scaling would put 8192 slightly below 1. The
    // exact comparison holds the centre to the track's unchanged speed.
    EXPECT_EQ(*lastWrite(deck(0), PlayerParameter_Pitch), 1.0f);
    unit.deck(0).modifierHeld = true;
    unit.faderMoved(0, 16383);
    EXPECT_NEAR(*lastWrite(deck(0), PlayerParameter_Pitch), 0.0f, 1e-3);
}

TEST_F(Dac3PluginTest, VolumeModeSpansMinus90ToPlus6AndTakesOverWithinOneDecibel)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(1).settleCount = 0;
    unit.deck(1).shiftHeld = true;
    press(unit, 1, 1, 0x20);  // shift + sync: volume mode
    unit.deck(1).shiftHeld = false;
    ASSERT_TRUE(unit.deck(1).volumeMode.load());
    // Entering volume mode arms the takeover with -2, apart from the 1 and -1 that tell the side
    // of a pitch takeover.
    ASSERT_EQ(unit.deck(1).faderPickup.load(), -2);
    mixer().setValue(MixerParameter_InputVolume, 1, 1, -10.0f);
    // -45 + 51 x 0.25: not within a decibel of -10.
    unit.faderMoved(1, 4096);
    EXPECT_TRUE(writesOf(mixer(), MixerParameter_InputVolume).empty());
    // -9.5 dB: within.
    unit.faderMoved(1, int32_t(std::lround(71.0 / 51.0 * 8191.5)));
    EXPECT_EQ(unit.deck(1).faderPickup.load(), 0);
    ASSERT_EQ(writesOf(mixer(), MixerParameter_InputVolume).size(), 1u);
    EXPECT_NEAR(writesOf(mixer(), MixerParameter_InputVolume)[0].value, -9.5f, 0.01f);
    EXPECT_EQ(writesOf(mixer(), MixerParameter_InputVolume)[0].scope, 1u);
    EXPECT_EQ(writesOf(mixer(), MixerParameter_InputVolume)[0].element, 1u);
    // The bottom is a case of its own: position 0 writes -90, not the -45 that the scale would
    // give there.
    unit.faderMoved(1, 0);
    EXPECT_EQ(*lastWrite(mixer(), MixerParameter_InputVolume), -90.0f);
    unit.faderMoved(1, 16383);
    EXPECT_NEAR(*lastWrite(mixer(), MixerParameter_InputVolume), 6.0f, 0.01f);
    // In volume mode the same moves must leave the deck's pitch alone.
    EXPECT_TRUE(writesOf(deck(1), PlayerParameter_Pitch).empty());
}

TEST_F(Dac3PluginTest, AVolumeFaderArmedByAPitchChangeFromElsewhereStillTakesOver)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(1).settleCount = 0;
    // Puts the deck where a finished volume takeover leaves it. A move count of 0 means that no
    // echo of the fader's own is expected, so the pitch report below counts as a change from
    // elsewhere.
    unit.deck(1).volumeMode = true;
    unit.deck(1).faderPickup = 0;
    unit.deck(1).faderMoveCount = 0;
    mixer().setValue(MixerParameter_InputVolume, 1, 1, 3.0f);
    // The mouse moves the deck's pitch: the report arms the takeover.
    deck(1).raiseParameter(PlayerParameter_Pitch, 0, 0, 1.03f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(1).faderPickup.load() != 0; }));
    // `writes` is the running total after the move. The last row is 22.5 dB from the row before
    // it, which passes because the takeover has already ended.
    const struct { int32_t position; size_t writes; float decibels; } moves[] = {
        {16383, 0, 0.0f},   // +6 dB: three from the mixer's volume
        {15419, 1, 3.0f},   // about +3 dB: the fader drives the volume again
        {8192, 2, -19.5f},  // and goes on driving it
    };
    for (const auto& move : moves) {
        unit.faderMoved(1, move.position);
        const auto volumes = writesOf(mixer(), MixerParameter_InputVolume);
        ASSERT_EQ(volumes.size(), move.writes) << move.position;
        if (move.writes > 0) {
            EXPECT_NEAR(volumes.back().value, move.decibels, 0.01f) << move.position;
        }
    }
    EXPECT_EQ(unit.deck(1).faderPickup.load(), 0);
}

TEST_F(Dac3PluginTest, FaderWaitingToTakeOverWritesNothingUntilItReachesTheDeck)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).settleCount = 0;
    unit.deck(0).faderPickup = 1;
    // Pickup 1 stands for a fader that is faster than the deck. 1.10 and 1.05 are both still above
    // 1.03; 1.02 has crossed it, so the fader takes over and writes its own value.
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.03f);
    unit.faderMoved(0, 0);  // 1.10
    unit.faderMoved(0, int32_t(8191.5 * (1.0 - 0.5)));  // 1.05
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Pitch).empty());
    unit.faderMoved(0, int32_t(8191.5 * (1.0 - 0.2)));  // 1.02
    EXPECT_EQ(unit.deck(0).faderPickup.load(), 0);
    ASSERT_EQ(writesOf(deck(0), PlayerParameter_Pitch).size(), 1u);
    EXPECT_NEAR(*lastWrite(deck(0), PlayerParameter_Pitch), 1.02f, 1e-4);
}

TEST_F(Dac3PluginTest, JogBrowsesEveryTenthStepAndPagesWithTheModifier)
{
    ZvInputHardwareDac3& unit = startOne();
    // No track is loaded on this deck, so the jog moves through the library. Nine steps stay
    // silent and the tenth moves the selection by one.
    for (int i = 0; i < 9; ++i)
        unit.jogMoved(0, 1);
    EXPECT_TRUE(library().writes().empty());
    unit.jogMoved(0, 1);
    EXPECT_EQ(lastWrite(library(), LibraryParameter_TrackStep), 1.0f);
    unit.deck(0).modifierHeld = true;
    for (int i = 0; i < 10; ++i)
        unit.jogMoved(0, -1);
    // TrackStep still has its one write from before: with the modifier, ten steps back became a
    // page step instead.
    EXPECT_EQ(writesOf(library(), LibraryParameter_TrackStep).size(), 1u);
    EXPECT_EQ(lastWrite(library(), LibraryParameter_TrackPageStep), -1.0f);
}

TEST_F(Dac3PluginTest, JogBendsByTurningSpeedAndSlowTurningBendsNothing)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).trackLoaded = true;
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    unit.jogMoved(0, 1);
    const auto first = writesOf(deck(0), PlayerParameter_PitchBend);
    ASSERT_EQ(first.size(), 1u);
    // The first step has no earlier one to measure a speed from, so the bend it writes is the
    // neutral 1.
    EXPECT_EQ(first[0].value, 1.0f);
    EXPECT_EQ(first[0].element, 1u);
    clock.advance(0.01);
    unit.jogMoved(0, 1);
    EXPECT_GT(*lastWrite(deck(0), PlayerParameter_PitchBend), 1.0f);
    clock.advance(0.01);
    unit.jogMoved(0, -1);  // a turn back bends the other way at once
    EXPECT_LT(*lastWrite(deck(0), PlayerParameter_PitchBend), 1.0f);
    // At 0.2 s between steps the turning is too slow to bend, and exactly 1 is expected, not a
    // value close to it.
    clock.advance(0.2);
    unit.jogMoved(0, -1);
    EXPECT_EQ(*lastWrite(deck(0), PlayerParameter_PitchBend), 1.0f);
}

TEST_F(Dac3PluginTest, StoppedDeckJogStartsStudderPlay)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).trackLoaded = true;
    // Two steps are 2 x 200 = 400 frames. Unlike the table further up, nothing sets Run here, so
    // the test also shows the writes that start the deck.
    unit.jogMoved(0, 2);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_Studder), 0.0f);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_Run), 1.0f);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_StudderStep), 400.0f);
}

// ---- Output reports

TEST_F(Dac3PluginTest, NumberTable)
{
    ZvInputHardwareDac3& unit = startOne();
    // Two decimal digits fill the two nibbles, with B in front of a single digit: 5 gives 0xB5,
    // and -7 gives 0xB7 without its sign. 100, -100 and 250 do not fit and give 0xAA, while -101
    // gives 0xBB.
    const std::vector<std::pair<int32_t, int>> cases{
        {5, 0xB5}, {42, 0x42}, {100, 0xAA}, {-100, 0xAA}, {-7, 0xB7}, {0, 0xB0}, {99, 0x99}, {-101, 0xBB}, {250, 0xAA},
    };
    for (const auto& [number, pair] : cases) {
        // A new index for each row, so the digits must come from this call and not from the row
        // before.
        const size_t from = written().size();
        unit.setNumber(1, number);
        EXPECT_EQ(panel(from).sides[1].digits[Dac3Test::number], pair) << number;
    }
}

// A device that stopped reading: while `stalled`, each write waits its whole time-out and takes
// nothing; afterwards writes return at once (the unit's stop writes too).
class StalledWrites final : public Platform::HidConnection
{
public:
    // Shared between the test and the connection, because the unit takes ownership of the
    // connection and the test still has to read and change these values.
    struct Record
    {
        std::mutex mutex;
        std::vector<int> timeouts;
        std::atomic<bool> stalled{true};
    };

    explicit StalledWrites(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    Platform::HidReadResult read(uint8_t*, size_t, size_t& length, int) override
    {
        length = 0;
        return Platform::HidReadResult::failed;
    }

    size_t write(const uint8_t*, size_t, int timeoutMs) override
    {
        if (!record_->stalled.load())
            return 0;
        {
            // The lock covers the list alone and is gone before the sleep, so the stall is not
            // spent holding it.
            std::lock_guard lock(record_->mutex);
            record_->timeouts.push_back(timeoutMs);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }

private:
    std::shared_ptr<Record> record_;
};

TEST_F(Dac3PluginTest, WriteToADeviceThatStoppedReadingGivesUpAfter200Ms)
{
    ZvInputHardwareDac3& unit = startOne();
    auto record = std::make_shared<StalledWrites::Record>();
    unit.hid()->setWriteConnectionForTesting(std::make_unique<StalledWrites>(record));
    // Real time, not the fixture's clock: the write really sleeps, and that wait is what gets
    // measured.
    const auto started = std::chrono::steady_clock::now();
    unit.setNumber(0, 42);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Ends the stall before the fixture takes the unit down, or its closing reports would sit out
    // the time-out as well.
    record->stalled = false;
    // One attempt, not repeated, with the 200 ms time-out.
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->timeouts, std::vector<int>{200});
    // The margin of 10 ms allows for clock and timer rounding.
    EXPECT_GE(waited, 0.19);
}

TEST_F(Dac3PluginTest, DecimalShowsDigitsAndSigns)
{
    ZvInputHardwareDac3& unit = startOne();
    size_t from = written().size();
    unit.setDecimal(0, -3.25f, true);
    Dac3Panel shown = panel(from);
    // Four digits show the value in tenths: -3.25 reads 0032, split into 00 and 32. The sign goes
    // to group B, with LED 7 lit for minus and LED 8 reported dark.
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::decimalLow], 0x32);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::decimalHigh], 0x00);
    EXPECT_TRUE(shown.sides[0].ledB.at(7));
    EXPECT_FALSE(shown.sides[0].ledB.at(8));
    from = written().size();
    // 128.5 is 1285 tenths, split into 12 and 85.
    unit.setDecimal(1, 128.5f, false);
    shown = panel(from);
    EXPECT_EQ(shown.sides[1].digits[Dac3Test::decimalHigh], 0x12);
    EXPECT_EQ(shown.sides[1].digits[Dac3Test::decimalLow], 0x85);
    EXPECT_FALSE(shown.sides[1].ledB.at(7));
    from = written().size();
    // 10000 shows 0xAA, the pattern for no value, while 1500 with the sign flag set sends no
    // report whatsoever.
    unit.setDecimal(0, 10000.0f, true);
    EXPECT_EQ(panel(from).sides[0].digits[Dac3Test::decimalLow], 0xAA);
    from = written().size();
    unit.setDecimal(0, 1500.0f, true);
    EXPECT_EQ(written().size(), from);
}

TEST_F(Dac3PluginTest, TimeSendsOnlyWhatChanged)
{
    ZvInputHardwareDac3& unit = startOne();
    deck(0).setValue(PlayerParameter_TotalFrames, 0, 0, 44100.0f * 600.0f);
    // Sets the starting picture of 0 minutes, 59 seconds and 99 hundredths, so that the step to
    // 60.0 changes the three pairs together.
    unit.setTime(0, 0, 44100.0 * 59.99);
    size_t from = written().size();
    unit.setTime(0, 0, 44100.0 * 60.0);
    Dac3Panel shown = panel(from);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::hundredths], 0x00);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::seconds], 0x00);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::minutes], 0x01);
    // Three digit pairs and ten bar segments: the bar is sent along when the seconds change. The
    // move to 60.5 leaves the seconds alone and costs a single report.
    EXPECT_EQ(written().size() - from, 3u + 10u);
    from = written().size();
    unit.setTime(0, 0, 44100.0 * 60.5);
    shown = panel(from);
    EXPECT_EQ(written().size() - from, 1u);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::hundredths], 0x50);
}

TEST_F(Dac3PluginTest, BarTable)
{
    ZvInputHardwareDac3& unit = startOne();
    struct Case
    {
        float total;
        double frames;
        bool remain;
        std::array<int, 10> bar;
    };
    // 350 of 1000 frames light four segments, as the part-filled fourth counts. In remain mode 650
    // frames light the other six, at the far end. A total of 0 has to give a dark bar in both
    // modes.
    const std::vector<Case> cases{
        {0.0f, 350.0, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0.0f, 350.0, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1000.0f, 350.0, false, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {1000.0f, 650.0, true, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        deck(0).setValue(PlayerParameter_TotalFrames, 0, 0, c.total);
        unit.deck(0).displayRemain = c.remain;
        // No real seconds value, so setTime() sees a change and sends the bar in each row, even
        // when the time is the same as before.
        unit.deck(0).shownSeconds = 200;
        const size_t from = written().size();
        unit.setTime(0, 0, c.frames);
        EXPECT_EQ(panel(from).sides[0].bar, c.bar) << c.total << " " << c.remain;
    }
}

TEST_F(Dac3PluginTest, RefreshOfADeckWithoutASideWritesOnlyTheTrackState)
{
    ZvInputHardwareDac3& unit = startOne();
    size_t from = written().size();
    // Element 2 has no place on the panel here, with side -1 as well as with side 2, and neither
    // call may write a report.
    unit.refreshDeck(2, -1, false);
    unit.refreshDeck(2, 2, false);
    EXPECT_EQ(written().size(), from);
    deck(1).setPropertyValue(PlayerProperty_Track, 0, 0, track().get());
    deck(1).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    // Deck 3 with side 3 is expected to come out on element 1 and side 1: the track and the
    // running state set there decide the LEDs, and the side is not reset.
    unit.refreshDeck(3, 3, false);
    const Dac3Panel shown = panel(from);
    EXPECT_EQ(shown.sides[1].resets, 0);
    EXPECT_TRUE(unit.deck(1).trackLoaded.load());
    EXPECT_TRUE(shown.sides[1].ledA.at(11));
    EXPECT_FALSE(shown.sides[1].ledA.at(10));
}

// ---- Host feedback

TEST_F(Dac3PluginTest, LoadingATrackWithFifteenCuesStepsTheActiveCue)
{
    ZvInputHardwareDac3& unit = startOne();
    deck(0).setValue(PlayerParameter_CueCount, 0, 0, 15.0f);
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track().get());
    deck(0).raiseProperty(PlayerProperty_Track, 0, 0);
    // The stepping happens away from the test's thread, so the test waits for the thirteenth write
    // before it compares the list.
    ASSERT_TRUE(waitUntil([&] { return writesOf(deck(0), PlayerParameter_ActiveCue).size() >= 13; }));
    // With 15 cues the steps stop at 11, and a last 0 puts the active cue back to the first.
    EXPECT_EQ(valuesOf(writesOf(deck(0), PlayerParameter_ActiveCue)),
              (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
    EXPECT_TRUE(unit.deck(0).trackLoaded.load());
}

TEST_F(Dac3PluginTest, UnloadingShowsNoValueADarkBarAndTheDeckNumber)
{
    // Set before the unit starts, so it begins with a loaded deck and the raised change below is a
    // real unload.
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track().get());
    ZvInputHardwareDac3& unit = startOne();
    ASSERT_TRUE(unit.deck(0).trackLoaded.load());
    const size_t from = written().size();
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, nullptr);
    deck(0).raiseProperty(PlayerProperty_Track, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return !unit.deck(0).trackLoaded.load(); }));
    settle(unit);
    const Dac3Panel shown = panel(from);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::hundredths], 0xAA);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::seconds], 0xAA);
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::minutes], 0xAA);
    // The deck number stands in the high nibble with B after it, the reverse of what setNumber()
    // does with a single digit.
    EXPECT_EQ(shown.sides[0].digits[Dac3Test::number], 0x1B);
    EXPECT_EQ(shown.sides[0].bar, (std::array<int, 10>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Dac3PluginTest, OwnFaderEchoIsAbsorbedAndAChangeFromElsewhereArmsTheTakeover)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).settleCount = 0;
    unit.faderMoved(0, 0);  // writes 1.10
    // The fader's own write is counted until the host reports it back. That report of 1.1 takes
    // the count to 0 and must not arm a takeover.
    ASSERT_EQ(unit.deck(0).faderMoveCount.load(), 1);
    deck(0).raiseParameter(PlayerParameter_Pitch, 0, 0, 1.1f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).faderMoveCount.load() == 0; }));
    // Gives a wrongly armed takeover time to appear before the check for 0.
    settle(unit);
    EXPECT_EQ(unit.deck(0).faderPickup.load(), 0);
    deck(0).raiseParameter(PlayerParameter_Pitch, 0, 0, 1.04f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).faderPickup.load() != 0; }));
    // With the count at 0 the report of 1.04 comes from elsewhere. The fader stands at 1.10, above
    // it, hence 1.
    EXPECT_EQ(unit.deck(0).faderPickup.load(), 1);
}

TEST_F(Dac3PluginTest, TimeStretchSwitchComparesTheSpeedWithTheFaderTarget)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.deck(0).faderTarget = 1.05f;
    // With time stretch on, the speed is read from Tempo: the target 1.05 lies above 1.02 and
    // gives 1. Switched off, it is read from Pitch: 1.05 lies below 1.08 and gives -1.
    deck(0).setValue(PlayerParameter_Tempo, 0, 0, 1.02f);
    deck(0).raiseParameter(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).faderPickup.load() != 0; }));
    EXPECT_EQ(unit.deck(0).faderPickup.load(), 1);
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.08f);
    deck(0).raiseParameter(PlayerParameter_TimeStretchEnabled, 0, 0, 0.0f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).faderPickup.load() == -1; }));
}

TEST_F(Dac3PluginTest, SyncSwitchedOnEndsAPendingTakeover)
{
    ZvInputHardwareDac3& unit = startOne();
    // A takeover left open from earlier. Sync has to drop it to 0, darken LED 12 of group B and
    // light LED 2 of group A.
    unit.deck(1).faderPickup = -1;
    deck(1).setValue(PlayerParameter_Bpm, 0, 0, 128.0f);
    const size_t from = written().size();
    deck(1).raiseParameter(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(1).faderPickup.load() == 0; }));
    settle(unit);
    const Dac3Panel shown = panel(from);
    EXPECT_FALSE(shown.sides[1].ledB.at(12));
    EXPECT_TRUE(shown.sides[1].ledA.at(2));
}

// ---- Unit thread

TEST_F(Dac3PluginTest, MixNowLedBlinksOncePerSlowPeriod)
{
    ZvInputHardwareDac3& unit = startOne();
    library().setValue(LibraryParameter_MixNow, 0, 0, 1.0f);
    // Picks out the group A reports for LED 3 and notes whether they lit it on side 0 (argument
    // 0x1A).
    auto mixNowWrites = [&] {
        std::vector<bool> states;
        for (const auto& report : written())
            if (report.size() == 4 && report[1] == 0x70 && report[3] == 0x03)
                states.push_back(report[2] == 0x1A);
        return states;
    };
    for (size_t k = 1; k <= 4; ++k) {
        // One slow step per advance. Waiting for its report before moving the clock again keeps
        // two steps from running into one.
        advance(unit, 0.41);
        ASSERT_TRUE(waitUntil([&] { return mixNowWrites().size() >= k; }));
    }
    settle(unit);
    EXPECT_EQ(mixNowWrites(), (std::vector<bool>{true, false, true, false}));
    // Mix-now back at 0 with the LED lit: dark at the next slow step, then quiet.
    advance(unit, 0.41);
    ASSERT_TRUE(waitUntil([&] { return mixNowWrites().size() >= 5; }));
    library().setValue(LibraryParameter_MixNow, 0, 0, 0.0f);
    advance(unit, 0.41);
    ASSERT_TRUE(waitUntil([&] { return mixNowWrites().size() >= 6; }));
    advance(unit, 0.41);
    // The extra advance after the sixth report must add nothing: once dark, the LED is not sent
    // again.
    EXPECT_EQ(mixNowWrites(), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(Dac3PluginTest, DeckNearItsEndBlinksTheTime)
{
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track().get());
    deck(0).setValue(PlayerParameter_TotalFrames, 0, 0, 44100.0f * 30.0f);
    // 8192 frames are about 0.19 s, so the deck stands at 15.19 s of 30 s and less than 15 s
    // remain.
    deck(0).setValue(PlayerParameter_Position, 0, 0, 44100.0f * 15.0f + 8192.0f);
    ZvInputHardwareDac3& unit = startOne();
    // Marks the deck as touched without pressing a button or moving the fader off its centre.
    unit.reportReceived(kStateCookie, 0, idleState().data(), 9);
    advance(unit, 0.05);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).endWarning.load(); }));
    std::vector<int> seconds;
    for (int k = 0; k < 4; ++k) {
        const size_t from = written().size();
        advance(unit, 0.41);
        settle(unit);
        seconds.push_back(panel(from).sides[0].digits[Dac3Test::seconds]);
    }
    // 0xBB is the blanked half of the blink, and 0x15 is the 15 seconds in packed decimal digits.
    EXPECT_EQ(seconds, (std::vector<int>{0xBB, 0x15, 0xBB, 0x15}));
}

TEST_F(Dac3PluginTest, SyncHeldLongerThanOneAndAHalfSecondsTurnsSyncOn)
{
    ZvInputHardwareDac3& unit = startOne();
    unit.reportReceived(kStateCookie, 0, idleState().data(), 9);
    // The same button as in the tap test, control byte 1 with mask 0x20, here held past the limit.
    expectSyncHeldLongTurnsSyncOn(unit, 1, 0x20, MasterParameter_Bpm);
    // The release then matches nothing: the deck is synced again.
    release(unit, 0, 1, 0x20);
    EXPECT_FALSE(lastWrite(deck(0), PlayerParameter_Pitch));
}

TEST_F(Dac3PluginTest, BendEndsAQuarterSecondAfterTheLastStep)
{
    // The deck needs a track before the unit starts, as the jog of an empty deck browses the
    // library instead of bending.
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track().get());
    ZvInputHardwareDac3& unit = startOne();
    unit.reportReceived(kStateCookie, 0, idleState().data(), 9);
    expectBendEndsAQuarterSecondAfterTheLastStep(unit);
}

TEST_F(Dac3PluginTest, UntouchedDeckSettlesWithoutWritingItsPitch)
{
    ZvInputHardwareDac3& unit = startOne();
    // Deck 2 gets a fader report while settling; deck 1 none.
    auto state = idleState(0);
    // Switches to the second layer first, so the fader report reaches deck 2 and deck 1 stays
    // untouched.
    unit.reportReceived(kSelectCookie, 1, nullptr, 1);
    unit.reportReceived(kStateCookie, 0, state.data(), 9);
    // Three slow steps are enough for both decks' settle counts to run down to 0.
    for (int k = 0; k < 3; ++k)
        advance(unit, 0.41);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).settleCount.load() == 0 && unit.deck(1).settleCount.load() == 0; }));
    settle(unit);
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Pitch).empty());
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Tempo).empty());
    ASSERT_TRUE(lastWrite(deck(1), PlayerParameter_Pitch));
    // The position kept while settling is applied at the end: raw 0 is position 16383, the slow
    // end, hence 0.9.
    EXPECT_NEAR(*lastWrite(deck(1), PlayerParameter_Pitch), 0.9f, 1e-4);
}

TEST_F(Dac3PluginTest, StopDarkensBothSides)
{
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track().get());
    // A running, loaded deck gives the unit something to light, so the darkening on stop has
    // something to undo.
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    ZvInputHardwareDac3& unit = startOne();
    (void)unit;
    const size_t from = written().size();
    ASSERT_TRUE(driver->stop(&host));
    const Dac3Panel shown = panel(from);
    for (const auto& side : shown.sides) {
        for (int led : {4, 5, 6, 10, 11})
            EXPECT_FALSE(side.ledA.at(led)) << led;
        EXPECT_FALSE(side.ledB.at(0));
        EXPECT_FALSE(side.ledB.at(1));
    }
    // Stopping also has to take the unit's listener off the deck, or the host would go on calling
    // a unit that is gone.
    EXPECT_EQ(deck(0).listenerCount(), 0);
}

// ---- Preferences

TEST_F(Dac3PluginTest, PreferencesRoundTripAndTheStoredFilterIsClamped)
{
    ZvInputHardwareDac3& unit = startOne();
    ZvObjectPtr<ZvPreferences> store = ZvPreferences::preferencesForDomain(str(kPreferenceDomain).get());
    ASSERT_TRUE(store);
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(3);
    // 9 is beyond the last filter and has to come back as 5. The dictionary has no entry for the
    // BPM display, which must then load as false.
    dictionary->setObjectForKey(ZvNumber::numberWithInt(9).get(), str(u"LastActivedFilter").get());
    dictionary->setObjectForKey(ZvNumber::numberWithBool(true).get(), str(u"DisplayRemain").get());
    ASSERT_TRUE(store->setObjectForKey(dictionary.get(), str(u"Dac3Input1").get()));
    unit.loadPreferences(1);
    EXPECT_EQ(unit.deck(1).lastActivedFilter.load(), 5);
    EXPECT_TRUE(unit.deck(1).displayRemain.load());
    EXPECT_FALSE(unit.deck(1).displayBpm.load());
    unit.deck(0).displayBpm = true;
    unit.deck(0).lastActivedFilter = 3;
    unit.savePreferences(0);
    EXPECT_EQ(deck(0).saveSettingsCalls(), 1);
    // Changes the values in memory after saving, so that the load can only pass by reading them
    // back from the store.
    unit.deck(0).displayBpm = false;
    unit.deck(0).lastActivedFilter = 0;
    unit.loadPreferences(0);
    EXPECT_TRUE(unit.deck(0).displayBpm.load());
    EXPECT_EQ(unit.deck(0).lastActivedFilter.load(), 3);
}

// ---- The module

TEST(Dac3Module, LoadsAndAnswersItsIdentity)
{
    // The lambda sees the driver through its base interface alone, as a host would that has loaded
    // the module from its path.
    expectModuleIdentity(DAC3_MODULE_PATH, u"Torvex Dac3 Input Plugin", [](ZvInputDriver& driver) {
        EXPECT_TRUE(driver.matchesDevice(str(u"\\\\?\\usb#vid_0925&pid_1234#x").get()));
        ZvObjectPtr<ZvString> title;
        driver.menuTitle(&title);
        // The driver supplies no menu title, so the pointer must still be null after the call.
        EXPECT_FALSE(title);
    });
}

} // namespace
