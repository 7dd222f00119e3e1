// The XP10 plug-in: discovery, the 10-byte block with its fader filter, fader and jog, the
// buttons, and the unit thread's timed checks and host feedback, on in-memory HID devices, the
// fake host and a clock that moves only when a test advances it.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformHid.h"
#include "plugins/xp10/Xp10HostIds.h"
#include "plugins/xp10/ZvInputDriverXp10.h"
#include "tests/plugins/kit/ZvHidPluginFixture.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/plugins/kit/ZvWaitUntil.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Xp10;
using namespace Zelvora::PluginTestKit;

namespace {

// One link collection holding the 10-byte block: the block is cookie 2.
std::vector<uint8_t> xp10Descriptor()
{
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, 0x15, 0x00, 0x26, 0xFF,
            0x00, 0x75, 0x08, 0x95, 0x0A, 0x81, 0x02, 0xC0};
}

// A block: jog direction marker, jog counter, fader (the position shifted left by 4), buttons.
struct Block
{
    // A change of this value from one block to the next makes the jog step count backwards; the
    // value itself carries no direction, as JogCounterTable shows by keeping it at 1 through later
    // forward steps.
    uint16_t marker = 0;
    uint16_t jog = 0;
    // The position has to fit 12 bits, 0 to 4095. The shift is cut back to 16 bits, so a larger
    // position would lose its top bits without notice.
    uint16_t fader = 0;
    uint8_t buttons6 = 0;
    uint8_t buttons7 = 0;
    uint8_t buttons8 = 0;

    // Multi-byte fields go out low byte first. A fader position of 1000 becomes 16000, or 0x3E80,
    // and is sent as 0x80 then 0x3E. The tenth byte stays zero and just fills the block to its
    // full length.
    std::array<uint8_t, 10> bytes() const
    {
        const auto raw = uint16_t(fader << 4);
        return {uint8_t(marker), uint8_t(marker >> 8), uint8_t(jog), uint8_t(jog >> 8), uint8_t(raw), uint8_t(raw >> 8),
                buttons6, buttons7, buttons8, 0};
    }
};

// Gives a string object in the place of a track. Tests that need a loaded deck rely on its
// presence, while LoadAndEject passes its own text so that it can recognise the object that
// arrives at the deck.
ZvObjectPtr<ZvObject> track(const char16_t* name = u"track")
{
    return ZvString::stringWithWideChars(name);
}

// The unit works on its own thread, so checks that depend on that thread go through waitUntil or
// settle, while blocks passed to send are handled in the calling test thread.
class Xp10PluginTest : public ZvHidPluginFixture<ZvInputDriverXp10>
{
protected:
    std::string addDevice() { return ZvHidPluginFixture::addDevice(kVendorId, kProductId, xp10Descriptor()); }

    // Brings up one device and returns its unit ready for input. It uses EXPECT instead of ASSERT
    // because the fatal gtest macros can't be used in a function that returns a value, so a failed
    // start doesn't end the test here.
    ZvInputHardwareXp10& startOne()
    {
        node = addDevice();
        EXPECT_TRUE(driver->start(&host));
        EXPECT_EQ(driver->unitCount(), 1u);
        ZvInputHardwareXp10& unit = *driver->unitAtIndex(0);
        // Waiting for accepting and then settling keeps the start-up work of the unit thread from
        // mixing with the writes that a test is about to count.
        EXPECT_TRUE(waitUntil([&] { return unit.accepting(); }));
        settle(unit);
        return unit;
    }

    // Hands the block straight to the unit and bypasses the device queue, so a test can check the
    // resulting writes on the next line without waiting. Fields left out of the Block are zero,
    // which means a button not named is reported as released and the jog counter as 0.
    static void send(ZvInputHardwareXp10& unit, const Block& block)
    {
        const auto bytes = block.bytes();
        unit.reportReceived(kBlockCookie, 0, bytes.data(), uint32_t(bytes.size()));
    }
};

// ---- Driver

TEST_F(Xp10PluginTest, FiveDevicesGiveFourUnitsOneElementEach)
{
    // Set before the start so that the units find the track when they first read their elements;
    // element 3 is expected to report it as loaded further down.
    library().setPropertyValue(LibraryProperty_CasePlayerTrack, 0, 0, track().get());
    // The four unit threads mark their elements at once; slow reads let them meet between a
    // read of the marks and its write.
    library().slowPropertyReads(std::chrono::milliseconds(20));
    for (int i = 0; i < 5; ++i)
        addDevice();
    ASSERT_TRUE(driver->start(&host));
    EXPECT_TRUE(driver->isRunning());
    ASSERT_EQ(driver->unitCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        ZvInputHardwareXp10& unit = *driver->unitAtIndex(i);
        // Unit i starts out driving deck i, so four units cover the elements 0 to 3 without
        // overlap.
        EXPECT_EQ(unit.currentDeck(), int32_t(i));
        EXPECT_EQ(unit.unitIndex(), int32_t(i));
        ASSERT_TRUE(waitUntil([&] { return unit.accepting(); }));
    }
    // Element 3's track is the pre-listen player's.
    EXPECT_TRUE(driver->unitAtIndex(3)->deck(3).trackLoaded.load());
    EXPECT_FALSE(driver->unitAtIndex(3)->deck(0).trackLoaded.load());
    // Each unit marks its element in the library's focus colours, and no unit's mark is lost to
    // another's: a unit marks its element after it starts taking input, so wait for the marks.
    const auto marksOf = [&](uint32_t element) {
        ZvObjectPtr<ZvObject> focus;
        library().getProperty(focus, LibraryProperty_PlayerFocusColor, 0, element);
        return focus ? static_cast<ZvNumber*>(focus.get())->unsignedIntValue() : 0u;
    };
    // A mark is a bit for the unit, stored under the element it drives. With unit i on element i
    // the expected values are 1, 2, 4 and 8.
    const auto everyElementMarked = [&] {
        for (uint32_t element = 0; element < 4; ++element)
            if (marksOf(element) != 1u << element)
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(everyElementMarked, 5.0))
        << "marks " << marksOf(0) << " " << marksOf(1) << " " << marksOf(2) << " " << marksOf(3);
    // The delay has done its work once the marks are in, so it is removed before the remaining
    // checks and the stop.
    library().slowPropertyReads(std::chrono::microseconds(0));
    // Every unit sets each element's scratch inertia at its start.
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_ScratchInertia).size(), 4u);
    EXPECT_TRUE(driver->stop(&host));
    EXPECT_FALSE(driver->isRunning());
    // A second stop has nothing left to stop and reports false.
    EXPECT_FALSE(driver->stop(&host));
}

TEST_F(Xp10PluginTest, NoDeviceStartsAndAClaimedDeviceFails)
{
    // Starting with no device counts as success but creates no unit, and the stop that follows
    // returns false. The driver must still accept another start after that.
    EXPECT_TRUE(driver->start(&host));
    EXPECT_EQ(driver->unitCount(), 0u);
    EXPECT_FALSE(driver->stop(&host));
    addDevice();
    addDevice();
    // With one of the two devices claimed, start reports failure, yet the unit made for the other
    // device is still counted.
    claimDevice(kVendorId, kProductId, 1);
    EXPECT_FALSE(driver->start(&host));
    EXPECT_EQ(driver->unitCount(), 1u);
}

TEST_F(Xp10PluginTest, MatchesBothIds)
{
    // The paths differ in letter case and in usb or hid prefix, which must not matter. Vendor and
    // product must both fit: the last two paths have a known vendor with another product and are
    // refused.
    const std::vector<std::pair<std::u16string, bool>> cases{
        {u"\\\\?\\usb#vid_08bb&pid_2704#5&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
        {u"\\\\?\\USB#VID_1157&PID_0100#6&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
        {u"\\\\?\\hid#vid_1157&pid_0100#7&3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true},
        {u"\\\\?\\usb#vid_1157&pid_0101#1", false},
        {u"\\\\?\\usb#vid_08bb&pid_2600#1", false},
    };
    expectMatchesDevices(cases);
}

// ---- The block

TEST_F(Xp10PluginTest, FaderNoiseFilterTable)
{
    ZvInputHardwareXp10& unit = startOne();
    // Raw position -> filtered position, in order.
    const std::vector<std::pair<uint16_t, uint16_t>> cases{
        {1000, 1000},  // more than 20 away: taken at once
        {1010, 1001},  // a sixteenth of the way: the high parts differ by one
        {1012, 1002},
        {1003, 1002},  // no step, and within 3 of the raw value anyway
        {1004, 1002},  // within 3 of the raw value: stays
        {1015, 1003},
        {980, 980},
    };
    for (const auto& [raw, filtered] : cases) {
        send(unit, Block{.fader = raw});
        EXPECT_EQ(unit.filteredFader(), filtered) << raw;
    }
}

TEST_F(Xp10PluginTest, FaderPositionsTable)
{
    ZvInputHardwareXp10& unit = startOne();
    struct Case
    {
        uint16_t position;
        float pitch;
    };
    // The pitch range is 10 %: +1 gives 1.1, -1 gives 0.9, the dead zone exactly 1.
    const std::vector<Case> cases{
        {4063, 0.9f}, {15, 1.1f}, {4095, 0.9f}, {0, 1.1f}, {2049, 1.0f}, {4090, 0.9f},
    };
    for (const Case& c : cases) {
        // Without clearing, a position that caused no write would pass on the record of the row
        // before.
        deck(0).clearRecords();
        send(unit, Block{.fader = c.position});
        ASSERT_TRUE(lastWrite(deck(0), PlayerParameter_Pitch)) << c.position;
        EXPECT_NEAR(*lastWrite(deck(0), PlayerParameter_Pitch), c.pitch, 1e-5) << c.position;
    }
    send(unit, Block{.fader = 2040});
    // Compared exactly, unlike the rows above, since the dead zone has to yield 1 itself and not a
    // value close to it.
    EXPECT_EQ(*lastWrite(deck(0), PlayerParameter_Pitch), 1.0f);
}

TEST_F(Xp10PluginTest, JogCounterTable)
{
    ZvInputHardwareXp10& unit = startOne();
    // A stopped deck with a track plays studder and moves 200 frames per jog step.
    unit.deck(0).trackLoaded = true;
    struct Case
    {
        uint16_t from;
        uint16_t to;
        bool backwards;
        float delta;
    };
    // The difference is taken in 16 bits, so 65535 to 9 is 10 steps across the wrap. A counter
    // that falls without a marker change still counts forwards: 130 to 100 is 65536 - 30 = 65506
    // steps.
    const std::vector<Case> cases{
        {65535, 9, false, 10.0f}, {65535, 9, true, -10.0f}, {100, 130, false, 30.0f}, {130, 100, false, 65506.0f},
    };
    // Kept across the rows on purpose: after the backwards row it stays at 1, and the next rows
    // must still count forwards because it no longer changes.
    uint16_t marker = 0;
    for (const Case& c : cases) {
        // Sets the counter's starting point. Any step this block itself causes is wiped by the
        // clearing below, so just the second block is measured.
        send(unit, Block{.marker = marker, .jog = c.from});
        deck(0).clearRecords();
        // The studder step belongs to a stopped deck, so Run is put back to 0 before the measured
        // step.
        deck(0).setValue(PlayerParameter_Run, 0, 0, 0.0f);
        if (c.backwards)
            ++marker;
        send(unit, Block{.marker = marker, .jog = c.to});
        EXPECT_EQ(lastWrite(deck(0), PlayerParameter_StudderStep), 200.0f * c.delta) << c.from << " to " << c.to;
    }
}

TEST_F(Xp10PluginTest, FirstBlockGivesNoJogStep)
{
    ZvInputHardwareXp10& unit = startOne();
    unit.deck(0).trackLoaded = true;
    // There is no earlier counter to compare with, so 500 is taken as the starting point;
    // otherwise the deck would jump by 500 steps. The next block, at 501, is one step and gives
    // 200 frames.
    send(unit, Block{.jog = 500});
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_StudderStep).empty());
    send(unit, Block{.jog = 501});
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_StudderStep), 200.0f);
}

TEST_F(Xp10PluginTest, BlocksThroughTheDeviceReachTheUnit)
{
    ZvInputHardwareXp10& unit = startOne();
    const auto first = Block{.jog = 7, .fader = 4063}.bytes();
    // Takes the longer way through the in-memory HID device, so the block arrives asynchronously
    // and the result has to be waited for.
    hid.queueReport(node, std::vector<uint8_t>(first.begin(), first.end()));
    ASSERT_TRUE(waitUntil([&] { return lastWrite(deck(0), PlayerParameter_Pitch).has_value(); }));
    EXPECT_NEAR(*lastWrite(deck(0), PlayerParameter_Pitch), 0.9f, 1e-5);
    // Loop in pressed.
    const auto second = Block{.jog = 7, .fader = 4063, .buttons8 = 0x01}.bytes();
    // Jog and fader repeat the first block, so the button bit is the one thing that changes.
    hid.queueReport(node, std::vector<uint8_t>(second.begin(), second.end()));
    ASSERT_TRUE(waitUntil([&] { return lastWrite(deck(0), PlayerParameter_LoopStartAtCurrentPosition).has_value(); }));
    (void)unit;
}

TEST_F(Xp10PluginTest, TwoOppositeChangesInOneBlockAreBothDispatched)
{
    ZvInputHardwareXp10& unit = startOne();
    send(unit, Block{.buttons6 = 0x40});  // jump modifier held
    ASSERT_TRUE(unit.deck(0).jumpModifierHeld.load());
    // The zero in buttons6 is the release of the modifier. One block therefore carries a release
    // and a press in different bytes, and handling just one change per block would lose the other.
    send(unit, Block{.buttons8 = 0x01});  // released, and loop in pressed
    EXPECT_FALSE(unit.deck(0).jumpModifierHeld.load());
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_LoopStartAtCurrentPosition), 1.0f);
}

TEST_F(Xp10PluginTest, SyncedDeckWithQuantizeMovesTheBeatGridPhase)
{
    ZvInputHardwareXp10& unit = startOne();
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    // Causes no write, because the fader already stands at 0. The full travel to 4095 then gives a
    // phase of -0.5, and 15 gives +0.5, the same direction as for pitch.
    send(unit, Block{.fader = 0});
    send(unit, Block{.fader = 4095});
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Pitch).empty());
    const auto phases = writesOf(deck(0), PlayerParameter_BeatGridPhase);
    ASSERT_EQ(phases.size(), 1u);  // the first block's fader equals the start
    EXPECT_FLOAT_EQ(phases[0].value, -0.5f);
    send(unit, Block{.fader = 15});
    EXPECT_FLOAT_EQ(*lastWrite(deck(0), PlayerParameter_BeatGridPhase), 0.5f);
    // Sync stays on, but with quantize disabled the fader no longer moves the phase, so the count
    // remains at the two earlier writes.
    deck(0).setValue(PlayerParameter_QuantizeDisabled, 0, 0, 1.0f);
    send(unit, Block{.fader = 4095});
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_BeatGridPhase).size(), 2u);
}

// ---- Buttons

TEST_F(Xp10PluginTest, LoadAndEject)
{
    ZvInputHardwareXp10& unit = startOne();
    library().setPropertyValue(LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0, track(u"next").get());
    press(unit, 0, 1, 0x01);
    // The load reaches the deck through the GUI queue, which runs here only while the test drains
    // it.
    ASSERT_TRUE(gui.drainUntil([&] { return deck(0).propertySets().size() == 1; }));
    EXPECT_EQ(units(static_cast<const ZvString*>(deck(0).propertySets()[0].value.get())), u"next");
    // Set directly instead of pressing shift, so that shift's own press action doesn't take part
    // in the test.
    unit.deck(0).shiftHeld = true;
    press(unit, 0, 1, 0x01);
    ASSERT_TRUE(gui.drainUntil([&] { return deck(0).propertySets().size() == 2; }));
    // With shift the same button ejects, which is done by setting a null track.
    EXPECT_EQ(deck(0).propertySets()[1].value.get(), nullptr);
}

TEST_F(Xp10PluginTest, ShiftReleaseDeletesTheActiveCueOnlyWhenShiftWasNotUsed)
{
    ZvInputHardwareXp10& unit = startOne();
    unit.deck(0).trackLoaded = true;
    // Cue 2 of 5 is active, which leaves room for the search step below to move on to cue 3.
    deck(0).setValue(PlayerParameter_ActiveCue, 0, 0, 2.0f);
    deck(0).setValue(PlayerParameter_CueCount, 0, 0, 5.0f);
    deck(0).setValue(PlayerParameter_Cue, 0, 0, 1.0f);
    press(unit, 0, 3, 0x20);  // cue held
    press(unit, 0, 2, 0x04);  // shift: deletes at once while cue is held
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_ClearCue), 2.0f);
    deck(0).clearRecords();
    release(unit, 0, 2, 0x04);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_ClearCue), 2.0f);
    deck(0).clearRecords();
    // Shift used for a search step: its edges only clear the used flag.
    press(unit, 0, 2, 0x04);
    // The shift press has just written a ClearCue because cue is held; dropping that record lets
    // the check after the release show that the used shift adds none.
    deck(0).clearRecords();
    press(unit, 0, 2, 0x80);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_ActiveCue), 3.0f);
    release(unit, 0, 2, 0x80);
    release(unit, 0, 2, 0x04);
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_ClearCue).empty());
    // A shift that was not combined deletes the active cue while cue is held.
    press(unit, 0, 2, 0x04);
    // Now 3, because the fake host keeps written values and the search step made cue 3 the active
    // one.
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_ClearCue), 3.0f);
}

TEST_F(Xp10PluginTest, SyncTapTurnsSyncOffAtTheReadOffsetAndMatchesTheTempoOnce)
{
    ZvInputHardwareXp10& unit = startOne();
    // The value 1 is pending at offset 32, so the press must both see sync as on and write the 0
    // at that same offset.
    deck(0).setPending(PlayerParameter_SyncToMaster, 0, 0, 1.0f, 32);
    deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(125.0f, 2).get());
    master().setValue(MasterParameter_BpmPlayer, 0, 0, 130.0f);
    press(unit, 0, 2, 0x01);
    const auto off = writesOf(deck(0), PlayerParameter_SyncToMaster);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].value, 0.0f);
    EXPECT_EQ(off[0].offset, 32u);
    // Well short of the one and a half seconds that would make it a long hold, so the release
    // counts as a tap.
    clock.advance(0.2);
    release(unit, 0, 2, 0x01);
    // The tempo is matched on release, with a single write: 130 / 125 = 1.04 times the base pitch
    // of 1.
    ASSERT_EQ(writesOf(deck(0), PlayerParameter_Pitch).size(), 1u);
    EXPECT_FLOAT_EQ(*lastWrite(deck(0), PlayerParameter_Pitch), 130.0f / 125.0f);
}

TEST_F(Xp10PluginTest, LibraryModifierUsedOnceOnlyClearsItsFlagOnTheNextPress)
{
    ZvInputHardwareXp10& unit = startOne();
    press(unit, 0, 1, 0x02);
    EXPECT_EQ(writesOf(library(), LibraryParameter_ToggleFocusWaitlistTracks).size(), 1u);
    // Using the modifier for a list step marks it as used. The flag outlives the release, so the
    // next press of the modifier just clears it, and the press after that toggles the focus again.
    press(unit, 0, 2, 0x08);  // search back with the library modifier: the list tree steps up
    EXPECT_EQ(lastWrite(library(), LibraryParameter_PlayListStep), -1.0f);
    release(unit, 0, 2, 0x08);
    release(unit, 0, 1, 0x02);
    press(unit, 0, 1, 0x02);
    EXPECT_EQ(writesOf(library(), LibraryParameter_ToggleFocusWaitlistTracks).size(), 1u);
    EXPECT_FALSE(unit.deck(0).libraryModifierUsed.load());
    release(unit, 0, 1, 0x02);
    press(unit, 0, 1, 0x02);
    EXPECT_EQ(writesOf(library(), LibraryParameter_ToggleFocusWaitlistTracks).size(), 2u);
}

TEST_F(Xp10PluginTest, PlayModeButtonLatchesOnAShortPressAndHoldsOnALongOne)
{
    ZvInputHardwareXp10& unit = startOne();
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Direction, 0, 0, 1.0f);
    press(unit, 0, 3, 0x08);
    // A release after 0.1 leaves the mode at 3 with no further write, so the next press is what
    // sets it back to 0. After 0.3 the release itself restores 0; the limit between the two lies
    // somewhere in that range.
    clock.advance(0.1);
    release(unit, 0, 3, 0x08);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PlayMode), 3.0f);
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_PlayMode).size(), 1u);
    press(unit, 0, 3, 0x08);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PlayMode), 0.0f);
    release(unit, 0, 3, 0x08);
    press(unit, 0, 3, 0x08);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PlayMode), 3.0f);
    clock.advance(0.3);
    release(unit, 0, 3, 0x08);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_PlayMode), 0.0f);
}

TEST_F(Xp10PluginTest, LoopOutWithShiftDoublesUpTo2646000Frames)
{
    ZvInputHardwareXp10& unit = startOne();
    unit.deck(0).shiftHeld = true;
    deck(0).setValue(PlayerParameter_PlayMode, 0, 0, 4.0f);
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // Half of the limit, so the first press lands exactly on 2646000, which is still allowed. The
    // second would give 5292000 and writes nothing.
    deck(0).setPending(PlayerParameter_CueLength, 0, 0, 1323000.0f, 64);
    press(unit, 0, 3, 0x02);
    const auto doubled = writesOf(deck(0), PlayerParameter_CueLength);
    ASSERT_EQ(doubled.size(), 1u);
    EXPECT_EQ(doubled[0].value, 2646000.0f);
    EXPECT_EQ(doubled[0].offset, 64u);  // at the read offset
    press(unit, 0, 3, 0x02);
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_CueLength).size(), 1u);
    // With shift the button changes the length instead of setting the loop end.
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_LoopEndAtCurrentPosition).empty());
}

TEST_F(Xp10PluginTest, FastSearchTapJumpsOnlyWhileScratching)
{
    ZvInputHardwareXp10& unit = startOne();
    unit.deck(0).trackLoaded = true;
    deck(0).setValue(PlayerParameter_Position, 0, 0, 1000000.0f);
    press(unit, 0, 2, 0x20);
    // Outside scratching a tap must leave the position alone and must not leave a pitch bend
    // behind.
    release(unit, 0, 2, 0x20);
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Position).empty());
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_PitchBend).empty());
    deck(0).setValue(PlayerParameter_JogScratchOn, 0, 0, 1.0f);
    press(unit, 0, 2, 0x20);
    clock.advance(0.1);
    release(unit, 0, 2, 0x20);
    // The tap jumps 220500 frames forward. With shift the jump doubles to 441000, and the
    // backwards one starts from 1220500 because the fake host kept the position just written.
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_Position), 1000000.0f + 220500.0f);
    unit.deck(0).shiftHeld = true;
    press(unit, 0, 2, 0x10);
    release(unit, 0, 2, 0x10);
    EXPECT_EQ(lastWrite(deck(0), PlayerParameter_Position), 1220500.0f - 441000.0f);
}

TEST_F(Xp10PluginTest, DeckSelectArmsThePickupOnTheNewDeck)
{
    ZvInputHardwareXp10& unit = startOne();
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
    deck(2).setValue(PlayerParameter_Pitch, 0, 0, 1.04f);
    press(unit, 0, 1, 0x10);
    EXPECT_EQ(unit.currentDeck(), 2);
    // -1 means that the fader lies below the deck's pitch, so it has to rise through 1.04 before
    // it may write; 0 means that it is in control.
    EXPECT_EQ(unit.deck(2).pickup.load(), -1);
    // The fader takes over only once it has crossed 1.04 from below.
    send(unit, Block{.fader = 1500});
    // Positions 1500 and 1700 are about 1.027 and 1.017, both still below 1.04. Position 1000 is
    // about 1.051 and crosses it, which ends the pickup and writes in the same block.
    send(unit, Block{.fader = 1700});
    EXPECT_TRUE(writesOf(deck(2), PlayerParameter_Pitch).empty());
    send(unit, Block{.fader = 1000});
    EXPECT_EQ(unit.deck(2).pickup.load(), 0);
    ASSERT_TRUE(lastWrite(deck(2), PlayerParameter_Pitch));
    EXPECT_GT(*lastWrite(deck(2), PlayerParameter_Pitch), 1.04f);
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Pitch).empty());
}

TEST_F(Xp10PluginTest, ElementThreeIsThePreListenPlayerWithTheDeckIds)
{
    ZvInputHardwareXp10& unit = startOne();
    send(unit, Block{.buttons6 = 0x20});  // deck select 3
    EXPECT_EQ(unit.currentDeck(), 3);
    // This block also releases the deck select button. The selection has to outlast that release,
    // or the loop in would go to deck 0.
    send(unit, Block{.buttons8 = 0x01});  // loop in
    EXPECT_EQ(lastWrite(deck(3), PlayerParameter_LoopStartAtCurrentPosition), 1.0f);
    EXPECT_FALSE(lastWrite(deck(0), PlayerParameter_LoopStartAtCurrentPosition));
    // The library learns which element the unit drives now.
    ZvObjectPtr<ZvObject> focus;
    library().getProperty(focus, LibraryProperty_PlayerFocusColor, 0, 3);
    ASSERT_TRUE(focus);
    // The bit of unit 0 moves with the unit: it appears on element 3 and is taken off element 0,
    // so the old element isn't shown as driven any more.
    EXPECT_EQ(static_cast<ZvNumber*>(focus.get())->unsignedIntValue(), 1u);
    library().getProperty(focus, LibraryProperty_PlayerFocusColor, 0, 0);
    ASSERT_TRUE(focus);
    EXPECT_EQ(static_cast<ZvNumber*>(focus.get())->unsignedIntValue(), 0u);
}

// ---- Unit thread and host feedback

TEST_F(Xp10PluginTest, BendIsReleasedAQuarterSecondAfterTheLastReport)
{
    // Has to come before startOne, because the unit learns of the loaded track while starting.
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track().get());
    ZvInputHardwareXp10& unit = startOne();
    ASSERT_TRUE(unit.deck(0).trackLoaded.load());
    expectBendEndsAQuarterSecondAfterTheLastStep(unit);
}

TEST_F(Xp10PluginTest, MouseChangeArmsThePickup)
{
    ZvInputHardwareXp10& unit = startOne();
    send(unit, Block{.fader = 2040});  // centre: writes 1.0
    ASSERT_EQ(lastWrite(deck(0), PlayerParameter_Pitch), 1.0f);
    // The host reports the fader's own write back. It is counted off against faderEchoCount and
    // must not be taken for a change made elsewhere, so the pickup stays at 0.
    deck(0).raiseParameter(PlayerParameter_Pitch, 0, 0, 1.0f);  // the echo
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).faderEchoCount.load() == 0; }));
    settle(unit);
    EXPECT_EQ(unit.deck(0).pickup.load(), 0);
    // The value is stored before the change is raised, so the deck already holds 1.05 when the
    // unit handles the message. The fader stands at 1.0, below it, hence the -1.
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.05f);
    deck(0).raiseParameter(PlayerParameter_Pitch, 0, 0, 1.05f);  // the mouse
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).pickup.load() == -1; }));
    deck(0).clearRecords();
    send(unit, Block{.fader = 1500});  // about 1.026: not yet
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Pitch).empty());
    send(unit, Block{.fader = 1000});  // about 1.051: crossed
    ASSERT_TRUE(lastWrite(deck(0), PlayerParameter_Pitch));
    EXPECT_EQ(unit.deck(0).pickup.load(), 0);
}

TEST_F(Xp10PluginTest, TimeStretchSwitchComparesTheSpeedWithTheFaderTarget)
{
    ZvInputHardwareXp10& unit = startOne();
    // Deck 1 isn't the current deck, so this also shows that host feedback reaches decks the unit
    // doesn't drive at the moment.
    unit.deck(1).faderTarget = 1.05f;
    deck(1).setValue(PlayerParameter_Tempo, 0, 0, 1.02f);
    deck(1).raiseParameter(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    // With time stretch on, Tempo is compared: 1.02 lies below the target 1.05, giving 1. With it
    // off, Pitch is compared: 1.09 lies above the target, giving -1.
    ASSERT_TRUE(waitUntil([&] { return unit.deck(1).pickup.load() == 1; }));
    deck(1).setValue(PlayerParameter_Pitch, 0, 0, 1.09f);
    deck(1).raiseParameter(PlayerParameter_TimeStretchEnabled, 0, 0, 0.0f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(1).pickup.load() == -1; }));
}

TEST_F(Xp10PluginTest, FinishedPitchFadeIsClearedWithinASlowPeriod)
{
    ZvInputHardwareXp10& unit = startOne();
    // The sign of the step sets the direction, here -1. Raising a parameter isn't recorded as a
    // write, so the check after the first advance can expect no PitchFadeStep at all.
    deck(0).raiseParameter(PlayerParameter_PitchFadeStep, 0, 0, -0.0005f);
    ASSERT_TRUE(waitUntil([&] { return unit.deck(0).pitchFadeDirection.load() == -1; }));
    deck(0).setValue(PlayerParameter_PitchFade, 0, 0, 0.5f);
    // Moves the clock past one slow check. At 0.5 the fade is still running and must be left
    // alone; at 1.0 the next check finds it finished and writes a step of 0.
    advance(unit, 0.41);
    EXPECT_FALSE(lastWrite(deck(0), PlayerParameter_PitchFadeStep));
    deck(0).setValue(PlayerParameter_PitchFade, 0, 0, 1.0f);
    advance(unit, 0.41);
    ASSERT_TRUE(waitUntil([&] { return lastWrite(deck(0), PlayerParameter_PitchFadeStep).has_value(); }));
    EXPECT_EQ(*lastWrite(deck(0), PlayerParameter_PitchFadeStep), 0.0f);
    EXPECT_EQ(unit.deck(0).pitchFadeDirection.load(), 0);
}

TEST_F(Xp10PluginTest, SyncHeldLongerThanOneAndAHalfSecondsTurnsSyncOn)
{
    ZvInputHardwareXp10& unit = startOne();
    // The same button as in the tap test above, held past the limit this time.
    expectSyncHeldLongTurnsSyncOn(unit, 2, 0x01, MasterParameter_Bpm);
}

// ---- The module

TEST(Xp10Module, LoadsAndAnswersItsIdentity)
{
    // Works on the built module at the path given by the build, not on the driver class linked
    // into the test, so it needs no fixture.
    expectModuleIdentity(XP10_MODULE_PATH, u"Torvex Xp10 Input Plugin");
}

} // namespace
