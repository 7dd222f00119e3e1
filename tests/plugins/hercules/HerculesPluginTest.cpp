// The Hercules plug-in end to end: discovery with the channel handshake over simulated ports,
// controls sent as MIDI bytes through the real parser, host writes and LED messages recorded,
// timed work on a stepped clock.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"
#include "platform/PlatformRegistry.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"
#include "plugins/hercules/ZvInputDriverHercules.h"
#include "tests/plugins/kit/ZvFakeCues.h"
#include "tests/plugins/kit/ZvFakeTrack.h"
#include "tests/plugins/kit/ZvMidiControllerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Hercules;
using namespace Zelvora::PluginTestKit;

namespace {

// Drives the plug-in from both sides: a simulated controller sends MIDI bytes in, and fake decks,
// mixer, master and library record what the plug-in writes to the host. Most tests call startUnit
// first, which runs discovery and waits for the unit to be set up, and only then press controls.
// Effects that happen in direct response are checked at once, while those of the unit or GUI
// thread are polled with waitFor. Time passes when a test advances the clock or discovery sleeps
// on it, so timeouts are exact and quick. Values planted with setValue are not counted as writes
// of the plug-in.
constexpr char16_t kHerculesPath[] = u"\\\\?\\usb#vid_06f8&pid_b105#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char kName[] = "Hercules DJ Console Rmx";
constexpr uint8_t kChannel = 2;
// This is a MIDI control change whose low four bits carry the zero-based channel: 0xB0 + 2 = 0xB2.
constexpr uint8_t kStatus = 0xB0 + kChannel;

ZvObjectPtr<ZvString> text(const std::u16string& value)
{
    return ZvString::stringWithCharacters(value.data(), uint32_t(value.size()));
}

// A missing key gives -1, which differs from the values the tests expect.
int32_t intEntry(const ZvDictionary* description, const char16_t* key)
{
    auto* number = static_cast<ZvNumber*>(description->objectForKey(ZvString::stringWithWideChars(key).get()));
    return number ? number->intValue() : -1;
}

// A track with an auto cue (ms) and a cue list.
class FakeTrack final : public PluginTestKit::ZvFakeTrack
{
public:
    FakeTrack(int32_t autoCueMs, std::vector<int32_t> cueStarts) : autoCueMs_(autoCueMs), starts_(std::move(cueStarts)) {}
    ZvObjectPtr<ZvNumber> autoCue() override { return ZvNumber::numberWithInt(autoCueMs_); }
    ZvObjectPtr<Recordcase::ZvCues> cues() override
    {
        return PluginTestKit::ZvFakeCues::withStarts(starts_);
    }

private:
    int32_t autoCueMs_;
    std::vector<int32_t> starts_;
};

// The controller talks once its input is open, and the stepped clock's sleeps let it.
class HerculesTest : public ZvMidiControllerTest<ZvInputDriverHercules>
{
protected:
    HerculesTest() : ZvMidiControllerTest(kHerculesPath)
    {
        // Each sleep during discovery delivers the queued messages. Without this the plug-in would
        // wait in vain, as nothing else runs the simulator meanwhile.
        clock.onSleep([this] { simulator.pump(); });
    }

    // The default data byte 0x50 lies in the range that counts as an answer. The channel goes into
    // the status byte, which is where discovery reads it.
    static std::vector<std::vector<uint8_t>> answers(int32_t count, uint8_t channel = kChannel, uint8_t data1 = 0x50)
    {
        return std::vector<std::vector<uint8_t>>(size_t(count), std::vector<uint8_t>{uint8_t(0xB0 + channel), data1, 0});
    }

    // A controller on kChannel that answers once, started and set up.
    void startUnit()
    {
        // The controller and its answers must be in place before start, because start runs the
        // whole handshake before it returns.
        simulator.addController(kName);
        simulator.queueOnceOpen(kName, answers(1));
        ASSERT_TRUE(driver->start(&host));
        waitForUnitSetUp();
    }

    // Valid only after a successful start, since a failed one makes no unit.
    ZvInputHardwareHercules& unit() { return *driver->herculesUnit(0); }
    void send(uint8_t control, uint8_t value) { ASSERT_TRUE(simulator.send(kName, {kStatus, control, value})); }
    void press(uint8_t control) { send(control, 127); }
    void release(uint8_t control) { send(control, 0); }
    std::vector<int32_t> led(uint8_t number) { return ledValues(simulator.written(kName), kStatus, number); }
    // The last message sent decides. An LED that was never written is not the same as a dark one
    // and gives false for either value.
    bool ledIs(uint8_t number, int32_t value)
    {
        const auto values = led(number);
        return !values.empty() && values.back() == value;
    }

    // A loaded deck that plays.
    void playingDeck(uint32_t number)
    {
        // The track comes first; Run and Studder are then planted as host state, so no button
        // press is involved.
        loadTrack(number);
        deck(number).setValue(PlayerParameter_Run, 0, 0, 1.0f);
        deck(number).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    }
};

// ---- Discovery

TEST(HerculesNames, QualifyingPorts)
{
    // Word order in the port name does not matter, but letter case does, and the brand or the
    // model word alone is not enough.
    const std::vector<std::pair<std::u16string, bool>> cases{
        {u"Hercules DJ Console Rmx", true}, {u"Hercules DJ Control Steel", true}, {u"Rmx Hercules", true},
        {u"Hercules DJ Console MK2", false}, {u"hercules rmx", false},            {u"Hercules RMX", false},
        {u"DJ Console Rmx", false}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ZvInputDriverHercules::qualifies(name), expected) << std::string(name.begin(), name.end());
}

TEST(HerculesNames, AnsweringDataBytes)
{
    // Two ranges count as answers, 0x31 to 0x40 and 0x47 to 0x7F. The short lists below repeat
    // their edges explicitly.
    for (int32_t byte = 0; byte < 128; ++byte) {
        const bool expected = (byte >= 0x31 && byte <= 0x40) || byte >= 0x47;
        EXPECT_EQ(ZvInputDriverHercules::isAnswer(uint8_t(byte)), expected) << byte;
    }
    for (uint8_t byte : {0x30, 0x41, 0x46})
        EXPECT_FALSE(ZvInputDriverHercules::isAnswer(byte));
    for (uint8_t byte : {0x31, 0x40, 0x47, 0x7F})
        EXPECT_TRUE(ZvInputDriverHercules::isAnswer(byte));
}

TEST_F(HerculesTest, IdentityOfTheDriver)
{
    ZvObjectPtr<ZvString> name;
    driver->name(&name);
    EXPECT_EQ(std::u16string(name->wideChars(), name->length()), u"Torvex Hercules Input Plugin");
    // Letter case is ignored and the product id needs only to begin with b1, so both b1 and b102
    // match while b2 does not.
    EXPECT_TRUE(driver->matchesDevice(text(u"\\\\?\\USB#VID_06F8&PID_B1").get()));
    EXPECT_TRUE(driver->matchesDevice(text(u"\\\\?\\usb#vid_06f8&pid_b102#1").get()));
    EXPECT_FALSE(driver->matchesDevice(text(u"\\\\?\\usb#vid_06f8&pid_b2#1").get()));
    EXPECT_FALSE(driver->matchesDevice(nullptr));
}

TEST_F(HerculesTest, OneAnswerWithinFiveSecondsMakesTheUnit)
{
    simulator.addController(kName);
    simulator.queueOnceOpen(kName, answers(1));
    ASSERT_TRUE(driver->start(&host));
    EXPECT_TRUE(driver->isRunning());
    // A single answer does not shorten the wait: twenty sleeps of 0.25 s make up the full 5
    // seconds.
    EXPECT_EQ(clock.sleeps(), 20);
    EXPECT_DOUBLE_EQ(clock.slept(), 5.0);
    ASSERT_EQ(driver->unitCount(), 1u);
    const ZvDictionary* source = unit().sourceDescription();
    // The channel comes from the status byte 0xB2 of the one answer.
    EXPECT_EQ(intEntry(source, kMidiChannelKey), kChannel);
    EXPECT_EQ(intEntry(source, kDetectedModelKey), 1);
    EXPECT_EQ(intEntry(source, kStartChannelKey), 0);
    EXPECT_EQ(unit().midiChannel(), kChannel);
    // Discovery closed its own input; the unit opens it again.
    ASSERT_TRUE(waitFor([&] { return unit().eventsRegistered(); }));
    EXPECT_TRUE(simulator.isInputOpen(kName));
}

TEST_F(HerculesTest, SeventeenAnswersEndTheWaitAtTheNextStep)
{
    simulator.addController(kName);
    simulator.queueOnceOpen(kName, answers(17));
    ASSERT_TRUE(driver->start(&host));
    // All seventeen messages arrive during the first sleep, and the check after it ends the wait,
    // compared with twenty sleeps for a single answer.
    EXPECT_EQ(clock.sleeps(), 1);
}

TEST_F(HerculesTest, MessagesThatAreNoAnswerMakeNoUnit)
{
    simulator.addController(kName);
    std::vector<std::vector<uint8_t>> others;
    // These bytes lie just outside the two answering ranges: 0x30 below the first, 0x41 to 0x46 in
    // the gap between them.
    for (uint8_t byte : {0x30, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46})
        others.push_back({0xB3, byte, 1});
    simulator.queueOnceOpen(kName, others);
    EXPECT_FALSE(driver->start(&host));
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(driver->unitCount(), 0u);
    EXPECT_EQ(clock.sleeps(), 20);
    // A failed discovery must also close the input it opened, or the port would stay taken.
    EXPECT_FALSE(simulator.isInputOpen(kName));
}

TEST_F(HerculesTest, TheChannelIsTheLastMessagesAndALoneStatusByteIsIgnored)
{
    simulator.addController(kName);
    auto messages = answers(2, 3);
    // This data byte is no answer, yet its channel 5 replaces the 3 of the two real answers. The
    // single byte after it has 8 in its low four bits and must not change the channel.
    messages.push_back({0xB5, 0x30, 0});
    messages.push_back({0xF8});
    simulator.queueOnceOpen(kName, messages);
    ASSERT_TRUE(driver->start(&host));
    EXPECT_EQ(intEntry(unit().sourceDescription(), kMidiChannelKey), 5);
}

TEST_F(HerculesTest, StartFailsTable)
{
    // No qualifying input.
    simulator.addController("Hercules DJ Console MK2");
    // Answers are queued even here, so the failure can only come from the port's name. No sleep at
    // all shows that the port is not waited on.
    simulator.queueOnceOpen("Hercules DJ Console MK2", answers(17));
    EXPECT_FALSE(driver->start(&host));
    EXPECT_EQ(clock.sleeps(), 0);

    // A claimed input.
    simulator.addController(kName);
    simulator.queueOnceOpen(kName, answers(17));
    // The name is marked as taken in the host, so start must leave the port alone although it
    // would answer.
    host.markClaimed(u"Hercules DJ Console Rmx");
    EXPECT_FALSE(driver->start(&host));
    EXPECT_FALSE(simulator.isInputOpen(kName));

    // No device.
    Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kOtherUsbDevicePath});
    EXPECT_FALSE(driver->start(&host));
    EXPECT_EQ(driver->unitCount(), 0u);
}

TEST_F(HerculesTest, SilentControllerMakesNoUnit)
{
    simulator.addController(kName);
    EXPECT_FALSE(driver->start(&host));
    EXPECT_EQ(clock.sleeps(), 20);
}

TEST_F(HerculesTest, StopTwiceIsTrueThenFalse)
{
    // Stopping and reconnecting before the first start must both do no harm; stop reports that
    // there was nothing to stop.
    EXPECT_FALSE(driver->stop(&host));
    driver->reconnect();
    startUnit();
    EXPECT_TRUE(driver->stop(&host));
    EXPECT_FALSE(driver->isRunning());
    EXPECT_FALSE(driver->stop(&host));
}

TEST_F(HerculesTest, StopBeforeTheGuiThreadRegisteredReturnsAtOnce)
{
    simulator.addController(kName);
    simulator.queueOnceOpen(kName, answers(17));
    ASSERT_TRUE(driver->start(&host));
    // There is no wait for the set-up here, so stop can meet a unit whose registration on the GUI
    // thread is still pending.
    expectStopBeforeRegistrationReturnsAtOnce(kName);
}

TEST_F(HerculesTest, JogFactorFollowsTheSampleRate)
{
    startUnit();
    // The factor grows in proportion to the sample rate: 625.039 * 48000 / 44100 = 680.315, the
    // value expected after the second start.
    EXPECT_NEAR(unit().deck(0).jogFactor.load(), 625.039, 0.0005);
    EXPECT_NEAR(unit().deck(1).jogFactor.load(), 625.039, 0.0005);
    // The controller has two decks, so the entry after them stays at zero.
    EXPECT_EQ(unit().deck(2).jogFactor.load(), 0.0);
    EXPECT_FLOAT_EQ(unit().sampleRateReciprocal(), 1.0f / 44100.0f);
    ASSERT_TRUE(driver->stop(&host));

    // The new rate is set while the driver is stopped, and the next start must pick it up.
    mixer().setValue(MixerParameter_SampleRate, 0, 0, 48000.0f);
    // The second discovery needs answers of its own, and seventeen of them end its wait early.
    simulator.queueOnceOpen(kName, answers(17));
    ASSERT_TRUE(driver->start(&host));
    EXPECT_NEAR(unit().deck(0).jogFactor.load(), 680.315, 0.0005);
}

TEST_F(HerculesTest, UnitSetsTheDecksUpAndShowsTheLibraryButtons)
{
    // Deck 0 gets its track and play mode before the unit exists, so the checks show that existing
    // host state is read at set-up and not just followed through events.
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, ZvNumber::numberWithInt(1).get());
    deck(0).setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
    startUnit();
    for (uint32_t number : {0u, 1u}) {
        EXPECT_EQ(writtenValues(deck(number), PlayerParameter_ScratchInertia), std::vector<float>{1.0f});
        EXPECT_EQ(writtenValues(deck(number), PlayerParameter_FilterType), std::vector<float>{7.0f});
    }
    // LED 22 lit and 18 dark show the track list as the browsed view; the LibraryButtons test sees
    // them swap.
    EXPECT_TRUE(ledIs(22, 127));
    EXPECT_TRUE(ledIs(18, 0));
    EXPECT_TRUE(ledIs(4, 127));
    EXPECT_TRUE(ledIs(12, 127));
    // The play LED stays dark, as the deck has a track but does not run.
    EXPECT_TRUE(ledIs(11, 0));
    EXPECT_TRUE(unit().deck(0).trackLoaded.load());
    EXPECT_FALSE(unit().deck(1).trackLoaded.load());
}

TEST_F(HerculesTest, ResetDeletesThePluginsKey)
{
    Platform::RegistryKey key;
    // The key is created one level deeper than the one checked below, so the reset has to remove
    // subkeys too.
    ASSERT_EQ(Platform::RegistryKey::currentUser().createKey(u"Software\\zelvora\\hercules\\Stale", key),
              Platform::RegistryStatus::success);
    driver->resetSettings();
    EXPECT_EQ(Platform::RegistryKey::currentUser().openKey(u"Software\\zelvora\\hercules", key),
              Platform::RegistryStatus::fileNotFound);
}

TEST_F(HerculesTest, HostEventsAreRegisteredOnTheGuiThreadForBothDecks)
{
    startUnit();
    using AudioUnit::kZvAudioUnitEventParameterChange;
    using AudioUnit::kZvAudioUnitEventPropertyChange;
    // The lists are compared in order and in full, so a missing, extra, repeated or reordered
    // registration fails the test.
    std::vector<std::pair<uint32_t, uint32_t>> expected{
        {kZvAudioUnitEventPropertyChange, 66011}, {kZvAudioUnitEventPropertyChange, 66000}};
    for (uint32_t id : {64000u, 64002u, 64016u, 64001u, 64061u, 64065u, 64034u, 64033u, 64025u, 64036u, 64015u,
                        64049u, 64040u, 64089u, 64062u})
        expected.push_back({kZvAudioUnitEventParameterChange, id});
    for (uint32_t number : {0u, 1u}) {
        std::vector<std::pair<uint32_t, uint32_t>> registered;
        for (const auto& registration : deck(number).listenerRegistrations())
            registered.push_back({registration.kind, registration.id});
        EXPECT_EQ(registered, expected) << number;
    }
    const auto mixerRegistrations = mixer().listenerRegistrations();
    ASSERT_EQ(mixerRegistrations.size(), 2u);
    EXPECT_EQ(mixerRegistrations[0].id, MixerParameter_Cue);
}

// ---- Deck buttons

TEST_F(HerculesTest, OtherChannelsAndInertControlsDoNothing)
{
    startUnit();
    playingDeck(0);
    for (uint32_t number = 0; number < 6; ++number)
        deck(number).clearRecords();
    // The LED messages sent during set-up are counted first, so any later one shows up as a
    // difference.
    const size_t ledsBefore = simulator.written(kName).size();
    // This has the right control number but channel 0 instead of 2. The next message has the right
    // channel but is a note-on, not a control change.
    ASSERT_TRUE(simulator.send(kName, {0xB0, 11, 127}));
    ASSERT_TRUE(simulator.send(kName, {0x92, 11, 127}));
    std::vector<uint8_t> inert{46, 117, 127};
    for (uint8_t control = 72; control <= 99; ++control)
        inert.push_back(control);
    for (uint8_t control : {112, 113, 114})
        inert.push_back(control);
    for (uint8_t control : inert) {
        press(control);
        release(control);
    }
    // Letting the unit thread go round a few times gives delayed effects a chance to appear before
    // their absence is checked.
    ASSERT_TRUE(waitPasses(4));
    for (uint32_t number = 0; number < 6; ++number)
        EXPECT_TRUE(deck(number).writes().empty()) << number;
    EXPECT_EQ(simulator.written(kName).size(), ledsBefore);
}

TEST_F(HerculesTest, HotCueButtons)
{
    startUnit();
    deck(0).clearRecords();
    // No track: nothing.
    press(2);
    EXPECT_TRUE(deck(0).writes().empty());

    loadTrack(0);
    deck(0).clearRecords();
    // Empty: stored, even with the modifier held.
    press(19);
    // The modifier, control 19, is pressed and not released, so it stays held for the presses that
    // follow. Button 2 stores the cue numbered 2.
    press(2);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_PunchInCue), std::vector<float>{2.0f});
    // Set, modifier held: cleared.
    unit().deck(0).hotCueSet[1] = true;
    // Cue 2 is entry 1 of hotCueSet, whose index starts at zero. The same two buttons now clear
    // the cue instead of storing it.
    press(2);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_ClearCue), std::vector<float>{2.0f});
    EXPECT_TRUE(unit().deck(0).modifierUsed.load());
    // Set, modifier and mode held: jumped to (a paused deck starts).
    press(115);
    EXPECT_FALSE(unit().deck(0).modifierUsed.load());
    // The first mode press cleared the modifier's used mark; the jump is checked after this second
    // press.
    press(115);
    press(2);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_ActiveCueAndPosition), std::vector<float>{2.0f});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Run), std::vector<float>{1.0f});
    // The first mode press switched the modifier's LED off.
    ASSERT_TRUE(waitFor([&] { return ledIs(19, 0); }));
}

TEST_F(HerculesTest, LoopButtons)
{
    startUnit();
    loadTrack(1);
    deck(1).clearRecords();
    press(30);
    EXPECT_TRUE(deck(1).writes().empty());
    // This button acts when it is let go, so nothing may be written while it is down.
    release(30);
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_ActiveCueAndLoopMode), std::vector<float>{0.0f});
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_ReLoop), std::vector<float>{1.0f});
    deck(1).clearRecords();
    // With the deck already in play mode 2, the same button leaves that mode by writing 0 instead
    // of calling the loop back.
    deck(1).setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
    press(30);
    release(30);
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_PlayMode), std::vector<float>{0.0f});
    EXPECT_TRUE(writtenValues(deck(1), PlayerParameter_ReLoop).empty());

    // The 4-beat loop needs a beat length and a BPM.
    press(28);
    EXPECT_TRUE(writtenValues(deck(1), PlayerParameter_Make4BeatLoopCueAtCurrentPosition).empty());
    // Both values are planted before the second try; the first one, without them, wrote nothing.
    deck(1).setPropertyValue(PlayerProperty_BeatLength, 0, 0, ZvNumber::numberWithInt(22050).get());
    deck(1).setValue(PlayerParameter_Bpm, 0, 0, 120.0f);
    press(28);
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_Make4BeatLoopCueAtCurrentPosition), std::vector<float>{1.0f});
    press(29);
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_LoopEndAtCurrentPosition), std::vector<float>{1.0f});
}

TEST_F(HerculesTest, PlayCueAndStop)
{
    startUnit();
    loadTrack(0);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Cue, 0, 0, 1.0f);
    // Paused, quantize on, cue active: beat-synced start.
    press(11);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_BeatSyncedRun), std::vector<float>{1.0f});
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_Run).empty());
    release(11);
    // Quantize off: a plain start.
    deck(0).clearRecords();
    deck(0).setValue(PlayerParameter_QuantizeDisabled, 0, 0, 1.0f);
    // The choice between the two ways of starting depends on QuantizeDisabled, which was unset,
    // and so 0, for the first press.
    press(11);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Run), std::vector<float>{1.0f});
    // Stop sends the deck to its auto cue; the jog then browses.
    deck(0).clearRecords();
    press(13);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Run), std::vector<float>{0.0f});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_JumpToAutoCue), std::vector<float>{1.0f});
    EXPECT_TRUE(unit().deck(0).stoppedByStop.load());
    deck(0).setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    deck(0).clearRecords();
    // One tick is noted as a direction but must not step the track, because the stop button was
    // the last transport control used.
    send(47, 1);
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_StudderStep).empty());
    EXPECT_NE(unit().deck(0).jogDirection.load(), 0);
    // Cue clears it; a jog on the paused deck then steps.
    press(12);
    release(12);
    EXPECT_FALSE(unit().deck(0).stoppedByStop.load());
    // Cue is set back to 0 by hand as before the first jog, so the two jog checks differ only in
    // whether stop is still in effect.
    deck(0).setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    deck(0).clearRecords();
    send(47, 1);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Studder), std::vector<float>{0.0f});
    // One tick on the paused deck moves it by 50 after the stutter has been switched off.
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_StudderStep), std::vector<float>{50.0f});
}

TEST_F(HerculesTest, SyncPressOnASyncedDeckAndTheTempoMatch)
{
    startUnit();
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    press(7);
    // Switching sync off also switches quantize off with the same press.
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_SyncToMaster), std::vector<float>{0.0f});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_QuantizeDisabled), std::vector<float>{1.0f});

    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get());
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 126.0f);
    // Deck 0 looks for its tempo in the master's other entry. With id 0 that is entry 1, which
    // holds 126; id 1 leads to entry 0, which has no tempo, and id 2 finds no partner.
    const std::vector<std::pair<float, bool>> cases{{2.0f, false}, {1.0f, false}, {0.0f, true}};
    for (const auto& [id, matches] : cases) {
        deck(0).clearRecords();
        deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, id);
        press(7);
        release(7);
        EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Pitch).size(), matches ? 1u : 0u) << id;
    }
    // The matching speed is 126 / 120 = 1.05.
    EXPECT_FLOAT_EQ(writtenValues(deck(0), PlayerParameter_Pitch)[0], 1.05f);
    // The match raised the speed above the fader's 1.0: the fader takes over from above.
    EXPECT_EQ(unit().deck(0).pickupDirection.load(), -1);
}

TEST_F(HerculesTest, TogglesBrakeLoadAndHeadphoneCue)
{
    startUnit();
    loadTrack(1);
    // Time stretch and direction start at 1, so their toggles must write 0 and -1. Quantize and
    // sync start unset, so theirs write 1.
    deck(1).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    deck(1).setValue(PlayerParameter_Direction, 0, 0, 1.0f);
    press(107);
    press(108);
    press(109);
    press(110);
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_QuantizeDisabled), std::vector<float>{1.0f});
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_TimeStretchEnabled), std::vector<float>{0.0f});
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_Direction), std::vector<float>{-1.0f});
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_SyncToMaster), std::vector<float>{1.0f});

    // Brake runs on the unit thread.
    deck(1).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    deck(1).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    press(106);
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(1), PlayerParameter_StartBrake).empty(); }));
    EXPECT_TRUE(writtenValues(deck(1), PlayerParameter_StartDrag).empty());

    // Load does nothing while the deck plays.
    press(22);
    // Loading is carried out on the GUI thread, so its queue is emptied first; otherwise the
    // missing write would prove nothing.
    gui.drain();
    EXPECT_TRUE(deck(1).propertySets().empty());
    deck(1).setValue(PlayerParameter_Run, 0, 0, 0.0f);
    auto selected = ZvNumber::numberWithInt(9);
    library().setPropertyValue(LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0, selected.get());
    press(22);
    ASSERT_TRUE(waitFor([&] { return !deck(1).propertySets().empty(); }));
    // The deck must receive the very object that the library returned, not an equal one.
    EXPECT_EQ(deck(1).propertySets()[0].value.get(), selected.get());

    press(24);
    EXPECT_EQ(writtenValues(mixer(), MixerParameter_Cue, 1), std::vector<float>{1.0f});
    // The modifier stays held, and button 24 now assigns the crossfader side instead of toggling
    // the headphone cue.
    press(23);
    press(24);
    EXPECT_EQ(writtenValues(mixer(), MixerParameter_AssignCrossFadeB, 1), std::vector<float>{1.0f});
}

// ---- Pitch, bend, search and jog

TEST_F(HerculesTest, PitchFaderPositions)
{
    startUnit();
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // The fader runs downwards: 0 is 10 percent faster, 63 the centre and 127 is 10 percent
    // slower. One step past the centre is 1 / 64 of the way, which cut to 0.01 and scaled by 0.1
    // gives 0.999.
    const std::vector<std::pair<uint8_t, float>> cases{{0, 1.10f}, {63, 1.00f}, {64, 0.999f}, {127, 0.90f}};
    for (const auto& [value, ratio] : cases) {
        deck(0).clearRecords();
        send(49, value);
        const auto pitches = writtenValues(deck(0), PlayerParameter_Pitch);
        ASSERT_EQ(pitches.size(), 1u) << int(value);
        EXPECT_NEAR(pitches[0], ratio, 1e-6) << int(value);
    }
    // A synced deck's speed never follows; with quantize on the grid phase moves.
    deck(0).clearRecords();
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    send(49, 0);
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_Pitch).empty());
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_BeatGridPhase), std::vector<float>{1.0f});
}

TEST_F(HerculesTest, FaderTakesOverOnlyOncePastTheMatchedSpeed)
{
    startUnit();
    deck(1).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    deck(1).setPropertyValue(PlayerProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(100.0f, 2).get());
    deck(1).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    deck(1).setValue(PlayerParameter_BpmIdInMaster, 0, 0, 1.0f);
    // Deck 1 has id 1 and therefore matches entry 0: 105 / 100 = 1.05. The fader must then reach
    // this speed before it has any effect.
    master().setValue(MasterParameter_BpmPlayer, 0, 0, 105.0f);
    press(31);
    release(31);
    ASSERT_EQ(writtenValues(deck(1), PlayerParameter_Pitch).size(), 1u);
    deck(1).clearRecords();
    send(59, 51); // 1.019: below the matched 1.05
    EXPECT_TRUE(writtenValues(deck(1), PlayerParameter_Pitch).empty());
    send(59, 25); // 1.06: past it
    ASSERT_EQ(writtenValues(deck(1), PlayerParameter_Pitch).size(), 1u);
    EXPECT_NEAR(writtenValues(deck(1), PlayerParameter_Pitch)[0], 1.06f, 1e-6);
    // Zero means that the fader has taken over, so later moves go straight to the deck.
    EXPECT_EQ(unit().deck(1).pickupDirection.load(), 0);
}

TEST_F(HerculesTest, JogBendSteps)
{
    startUnit();
    playingDeck(0);
    playingDeck(1);
    send(47, 1);
    send(47, 1);
    // The value 127 is minus one in seven bits, a tick backwards on deck 1.
    send(48, 127);
    const auto deck0 = writtenValues(deck(0), PlayerParameter_PitchBend, 1);
    ASSERT_EQ(deck0.size(), 2u);
    // The first forward tick writes the neutral 1.0 and the second adds 0.001, whereas the first
    // backward tick on deck 1 goes to 0.999 at once.
    EXPECT_FLOAT_EQ(deck0[0], 1.0f);
    EXPECT_FLOAT_EQ(deck0[1], 1.001f);
    const auto deck1 = writtenValues(deck(1), PlayerParameter_PitchBend, 1);
    ASSERT_EQ(deck1.size(), 1u);
    EXPECT_FLOAT_EQ(deck1[0], 0.999f);
}

TEST_F(HerculesTest, JogBendReturnsAfterAPointOneSecondButNotWhileAButtonIsHeld)
{
    startUnit();
    playingDeck(0);
    send(47, 1);
    send(47, 1);
    press(9); // search held
    deck(0).clearRecords();
    // Half a second is well beyond the 0.1 s after which an idle bend returns, so only the held
    // search button keeps it in place.
    clock.advance(0.5);
    ASSERT_TRUE(waitPasses(8));
    // The return to neutral is written to element 0 and the ticks to element 1, so the two can be
    // told apart.
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_PitchBend, 0).empty());
    deck(0).setValue(PlayerParameter_PitchBend, 0, 1, 1.001f);
    send(9, 0);
    // The search release itself wrote 1.0; the idle bend is still pending.
    deck(0).setValue(PlayerParameter_PitchBend, 0, 1, 1.001f);
    deck(0).clearRecords();
    // The timers wait for time to pass.
    clock.advance(0.03);
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(0), PlayerParameter_PitchBend, 0).empty(); }));
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_PitchBend, 0), std::vector<float>{1.0f});

    // Not sooner than 0.1 s after the last tick.
    send(47, 1);
    send(47, 1);
    deck(0).clearRecords();
    clock.advance(0.05);
    ASSERT_TRUE(waitPasses(8));
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_PitchBend, 0).empty());
    // Together with the 0.05 s before, this makes 0.11 s since the last tick, just past the limit.
    clock.advance(0.06);
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(0), PlayerParameter_PitchBend, 0).empty(); }));
}

TEST_F(HerculesTest, SearchTapJumpsAndHoldSearches)
{
    startUnit();
    playingDeck(0);
    deck(0).setValue(PlayerParameter_Position, 0, 0, 100000.0f);
    press(10);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_PitchBend), std::vector<float>{10.0f});
    // Held for 0.1 s the press counts as a tap and jumps on release, by 441000 frames, which is 10
    // s at 44100. The 0.3 s press below is a hold: it searches while down and leaves the position
    // alone.
    clock.advance(0.1);
    release(10);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_PitchBend), (std::vector<float>{10.0f, 1.0f}));
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Position), std::vector<float>{100000.0f + 441000.0f});

    deck(0).clearRecords();
    press(9);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_PitchBend), std::vector<float>{-10.0f});
    clock.advance(0.3);
    release(9);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_PitchBend), (std::vector<float>{-10.0f, 1.0f}));
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_Position).empty());
}

TEST_F(HerculesTest, WithoutASampleRateJumpsAndCueMarksCountAt44100)
{
    // The refusal must come before the start, since the unit reads the rate while it is being set
    // up.
    mixer().refuse(MixerParameter_SampleRate);
    startUnit();
    // The reciprocal stays 0, so code that uses it must fall back on 44100: the jump below is
    // still 10 * 44100 frames.
    EXPECT_EQ(unit().sampleRateReciprocal(), 0.0f);
    playingDeck(0);
    deck(0).setValue(PlayerParameter_Position, 0, 0, 8192.0f);
    press(10);
    release(10);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Position), std::vector<float>{8192.0f + 441000.0f});

    // The auto cue at 2000 ms is frame 88200, and adding 8192 gives the mark of an empty cue. The
    // second start equals it, so the first hot cue counts as not set.
    auto track = ZvObjectPtr<FakeTrack>::adopt(new FakeTrack(2000, {0, 88200 + 8192}));
    loadTrack(1, track.get());
    EXPECT_EQ(unit().deck(1).emptyCuePosition.load(), 88200 + 8192);
    EXPECT_FALSE(unit().deck(1).hotCueSet[0].load());
}

TEST_F(HerculesTest, ScratchButtonArmsTheJog)
{
    startUnit();
    playingDeck(0);
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
    press(41);
    send(47, 1);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_JogScratchOn), std::vector<float>{1.0f});
    EXPECT_FALSE(unit().deck(0).jogBendMode.load());
    // One tick moves the scratch position by the jog factor, the same 625.039 that the unit works
    // out at 44100.
    EXPECT_NEAR(writtenValues(deck(0), PlayerParameter_AddToScratchPos).at(0), 625.039f, 0.001f);
    ASSERT_TRUE(waitFor([&] { return ledIs(41, 127); }));
}

TEST_F(HerculesTest, WithoutATrackTheJogBrowsesEveryEightTicks)
{
    startUnit();
    int32_t ticks = 0;
    // The limit of 100 ticks ends the loop with a failed check instead of a hang if the list never
    // moves.
    while (writtenValues(library(), LibraryParameter_TrackStep).empty() && ticks < 100) {
        send(48, 127);
        ++ticks;
    }
    EXPECT_EQ(ticks, 8);
    EXPECT_EQ(writtenValues(library(), LibraryParameter_TrackStep), std::vector<float>{-1.0f});
}

// ---- Mixer, encoders and library

TEST_F(HerculesTest, MixerControls)
{
    startUnit();
    struct Case { uint8_t control, value; uint32_t id; uint32_t element; float expected; };
    // Controls with a middle position are centred at 63. One step above it is 1 / 64 = 0.0156, cut
    // to 0.01 and multiplied by the range: 10 gives 0.1 and 100 gives 1.0. The volume controls run
    // from -90 to 0 without a centre.
    const std::vector<Case> cases{
        {50, 0, MixerParameter_InputVolume, 0, -90.0f},   {50, 1, MixerParameter_InputVolume, 0, -50.49f},
        {60, 127, MixerParameter_InputVolume, 1, 0.0f},   {56, 127, MixerParameter_OutputVolume, 0, 0.0f},
        {71, 0, MixerParameter_OutputVolume, 4, -90.0f},  {51, 63, MixerParameter_InputPostFaderVolume, 0, 0.0f},
        {61, 64, MixerParameter_InputPostFaderVolume, 1, 0.1f}, {51, 0, MixerParameter_InputPostFaderVolume, 0, -10.0f},
        {55, 127, MixerParameter_CrossFadePoint, 0, 100.0f}, {57, 0, MixerParameter_Crossfade, 0, -100.0f},
        {57, 64, MixerParameter_Crossfade, 0, 1.0f},      {58, 127, MixerParameter_CuePgmCrossfade, 0, 100.0f}};
    for (const Case& c : cases) {
        // Each case starts with empty records, so a second write for the same control would be
        // noticed.
        mixer().clearRecords();
        send(c.control, c.value);
        const auto written = writesTo(mixer(), c.id);
        ASSERT_EQ(written.size(), 1u) << int(c.control) << " " << int(c.value);
        EXPECT_NEAR(written[0].value, c.expected, 1e-4) << int(c.control) << " " << int(c.value);
        EXPECT_EQ(written[0].element, c.element);
    }
    send(52, 127);
    send(63, 0);
    send(54, 64);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_FilterAmplitudeHigh, 7), std::vector<float>{16.0f});
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_FilterAmplitudeMid, 7), std::vector<float>{-16.0f});
    // The same centre rule holds here: 0.01 of the range 16 is 0.16.
    EXPECT_NEAR(writtenValues(deck(0), PlayerParameter_FilterAmplitude, 7).at(0), 0.16f, 1e-5);
}

TEST_F(HerculesTest, FirstEncoderMovesBandsKeyAndLoops)
{
    startUnit();
    deck(0).clearRecords();
    deck(1).clearRecords();
    // No button held: nothing.
    send(65, 1);
    EXPECT_TRUE(deck(0).writes().empty() && deck(1).writes().empty());

    // Band indexes stay within 1 ... 119; mid wins over high.
    deck(0).setValue(PlayerParameter_FilterFreqIdxHigh, 0, 7, 119.0f);
    deck(0).setValue(PlayerParameter_FilterFreqIdxMid, 0, 7, 50.0f);
    deck(0).setValue(PlayerParameter_FilterFreqIdx, 0, 7, 1.0f);
    press(14);
    send(65, 1);
    // At the upper limit the write still happens, but with the unchanged index 119.
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_FilterFreqIdxHigh, 7), std::vector<float>{119.0f});
    // Button 14 is still held, so both bands are selected here and the mid band must get the step.
    press(15);
    send(67, 1);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_FilterFreqIdxMid, 7), std::vector<float>{51.0f});
    release(14);
    release(15);
    press(16);
    send(69, 127);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_FilterFreqIdx, 7), std::vector<float>{1.0f});
    release(16);

    // Key: 0.1 one step down snaps to 0.
    press(111);
    // Without time stretch the key cannot be moved, so nothing is written.
    send(65, 127);
    EXPECT_TRUE(writtenValues(deck(1), PlayerParameter_Transpose).empty());
    deck(1).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    deck(1).setValue(PlayerParameter_Transpose, 0, 0, 0.1f);
    // The step up from 0 below is 0.15, so a step of that size down from 0.1 would pass zero; the
    // result stops at 0 instead.
    send(65, 127);
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_Transpose), std::vector<float>{0.0f});
    send(65, 1);
    EXPECT_FLOAT_EQ(writtenValues(deck(1), PlayerParameter_Transpose).back(), 0.15f);
    release(111);

    // Loops: halved or doubled only within 1024 ... 2646000 frames.
    press(23);
    deck(1).setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
    deck(1).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(1).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // Halving 1500 would give 750, below the lower limit, and doubling 2000000 would give 4000000,
    // above the upper one, so neither is written. From 3000 both directions stay inside.
    const std::vector<std::tuple<float, uint8_t, std::optional<float>>> loops{
        {1500.0f, 127, std::nullopt}, {2000000.0f, 1, std::nullopt}, {3000.0f, 127, 1500.0f}, {3000.0f, 1, 6000.0f}};
    for (const auto& [length, value, expected] : loops) {
        deck(1).clearRecords();
        deck(1).setValue(PlayerParameter_CueLength, 0, 0, length);
        send(65, value);
        const auto written = writtenValues(deck(1), PlayerParameter_CueLength);
        if (expected)
            EXPECT_EQ(written, std::vector<float>{*expected}) << length;
        else
            EXPECT_TRUE(written.empty()) << length;
    }
    // The encoder turn marks the modifier as used, as clearing a hot cue does.
    EXPECT_TRUE(unit().deck(1).modifierUsed.load());
}

TEST_F(HerculesTest, SecondEncoderMovesBandWidthAndLoops)
{
    startUnit();
    deck(0).setValue(PlayerParameter_FilterBandWidth, 0, 7, 9.9f);
    press(15);
    send(66, 1);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_FilterBandWidth, 7), std::vector<float>{10.0f});
    release(15);
    press(19);
    deck(0).setValue(PlayerParameter_PlayMode, 0, 0, 4.0f);
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // One tick backwards moves the loop by half a beat to the left.
    send(68, 127);
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_MoveCueWithBeats), std::vector<float>{-0.5f});
}

TEST_F(HerculesTest, LibraryButtons)
{
    startUnit();
    press(43);
    EXPECT_EQ(writtenValues(library(), LibraryParameter_TrackStep), std::vector<float>{1.0f});
    press(44);
    EXPECT_TRUE(unit().playlistBrowse());
    // The first press just switches to the playlists; the group is opened or closed by the second
    // one, when they are already in view.
    EXPECT_TRUE(writtenValues(library(), LibraryParameter_PlayListExpandCollapseGroup).empty());
    ASSERT_TRUE(waitFor([&] { return ledIs(18, 127) && ledIs(22, 0); }));
    press(44);
    EXPECT_EQ(writtenValues(library(), LibraryParameter_PlayListExpandCollapseGroup), std::vector<float>{1.0f});
    press(42);
    // The step buttons follow the view: this one now moves through the playlists and not through
    // the tracks.
    EXPECT_EQ(writtenValues(library(), LibraryParameter_PlayListStep), std::vector<float>{-1.0f});
    press(45);
    EXPECT_FALSE(unit().playlistBrowse());
    ASSERT_TRUE(waitFor([&] { return ledIs(18, 0) && ledIs(22, 127); }));
}

// ---- LEDs and the unit thread

TEST_F(HerculesTest, BendEventsSwitchTheBendLeds)
{
    startUnit();
    // The earlier messages are counted so that the check below can demand exactly two more for
    // each LED.
    const size_t before8 = led(8).size();
    const size_t before17 = led(17).size();
    deck(0).raiseParameter(PlayerParameter_PitchBend, 0, 0, 1.5f);
    ASSERT_TRUE(waitFor([&] { return ledIs(8, 127); }));
    deck(0).raiseParameter(PlayerParameter_TempoBend, 0, 0, 0.5f);
    ASSERT_TRUE(waitFor([&] { return ledIs(17, 127); }));
    deck(0).raiseParameter(PlayerParameter_PitchBend, 0, 0, 2.0f);
    deck(0).raiseParameter(PlayerParameter_PitchBend, 0, 0, 0.0f);
    deck(0).raiseParameter(PlayerParameter_PitchBend, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return ledIs(8, 0); }));
    // Each LED was switched on once and off once. The events with 2.0 and 0.0 added no message,
    // and 1.0 switched off both the pitch and the tempo bend LED.
    EXPECT_EQ(led(8).size(), before8 + 2);
    EXPECT_EQ(led(17).size(), before17 + 2);
    EXPECT_TRUE(ledIs(17, 0));
}

TEST_F(HerculesTest, HotCueLedsFollowTheTracksCues)
{
    startUnit();
    // Auto cue at 1 s: 44100 + 8192 frames marks an empty cue.
    auto track = ZvObjectPtr<FakeTrack>::adopt(new FakeTrack(1000, {5000, 52292, 100000, 0}));
    loadTrack(0, track.get());
    ASSERT_TRUE(waitFor([&] { return ledIs(2, 127) && ledIs(3, 127); }));
    // LED n shows entry n of the starts, and entry 0 has no LED here. Entry 1 equals the mark
    // 52292 and stays dark, entry 2 at 100000 is lit, and so is entry 3, because a cue at frame 0
    // counts as set.
    EXPECT_TRUE(ledIs(1, 0));
    EXPECT_EQ(unit().deck(0).emptyCuePosition.load(), 52292);
    EXPECT_FALSE(unit().deck(0).hotCueSet[0].load());

    unloadTrack(0);
    EXPECT_TRUE(ledIs(2, 0) && ledIs(3, 0));

    // Loading the same track again must light the LEDs anew, although its cues did not change.
    loadTrack(0, track.get());
    ASSERT_TRUE(waitFor([&] { return ledIs(2, 127) && ledIs(3, 127); }));
}

TEST_F(HerculesTest, MixerCueAndTransportEvents)
{
    startUnit();
    mixer().raiseParameter(MixerParameter_Cue, 1, 1, 1.0f);
    // The event's element picks the channel: 1 belongs to LED 24 and 0 to LED 20.
    ASSERT_TRUE(waitFor([&] { return ledIs(24, 127); }));
    mixer().raiseParameter(MixerParameter_Cue, 1, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return ledIs(20, 127); }));
    deck(1).raiseParameter(PlayerParameter_JumpToAutoCue, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return ledIs(37, 127); }));
    // The LEDs 35 to 37 show one transport state at a time, so lighting one darkens the others.
    EXPECT_TRUE(ledIs(35, 0) && ledIs(36, 0));
    deck(1).raiseParameter(PlayerParameter_Cue, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return ledIs(36, 127) && ledIs(37, 0); }));
    deck(1).raiseParameter(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return ledIs(110, 127); }));
    // The LED shows quantize itself, so it lights when the disabling parameter goes to 0.
    deck(1).raiseParameter(PlayerParameter_QuantizeDisabled, 0, 0, 0.0f);
    ASSERT_TRUE(waitFor([&] { return ledIs(107, 127); }));
    deck(1).raiseParameter(PlayerParameter_PlayMode, 0, 0, 2.0f);
    ASSERT_TRUE(waitFor([&] { return ledIs(28, 127); }));
}

TEST_F(HerculesTest, RunZeroKeepsThePlayLedBlinking)
{
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, ZvNumber::numberWithInt(1).get());
    // The deck already runs when the unit starts, so its play LED is lit from the beginning.
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    startUnit();
    EXPECT_TRUE(ledIs(11, 127));
    deck(0).raiseParameter(PlayerParameter_Run, 0, 0, 0.0f);
    ASSERT_TRUE(waitFor([&] { return unit().deck(0).blinkPlayLed.load(); }));
    // The event alone does not darken the LED; the blink timer does that at its next turn.
    EXPECT_TRUE(ledIs(11, 127));
    clock.advance(0.41);
    ASSERT_TRUE(waitFor([&] { return ledIs(11, 0); }));
    // Deck 1's turn restarts the timer.
    ASSERT_TRUE(waitPasses(2));
    clock.advance(0.41);
    ASSERT_TRUE(waitFor([&] { return ledIs(11, 127); }));
}

TEST_F(HerculesTest, ReadyLedLightsOnceAboutASecondAfterStart)
{
    startUnit();
    // At 0.9 s the LED has had no message, and at 1.1 s it has one. The further two seconds show
    // that it is not sent again.
    clock.advance(0.9);
    ASSERT_TRUE(waitPasses(6));
    EXPECT_TRUE(led(kLedReady).empty());
    clock.advance(0.2);
    ASSERT_TRUE(waitFor([&] { return !led(kLedReady).empty(); }));
    clock.advance(2.0);
    ASSERT_TRUE(waitPasses(6));
    EXPECT_EQ(led(kLedReady), std::vector<int32_t>{127});
}

TEST_F(HerculesTest, BpmMatchLedsSkipSyncedDecks)
{
    startUnit();
    // Both master entries hold the same tempo, so sync is what sets the decks apart.
    deck(1).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    master().setValue(MasterParameter_BpmPlayer, 0, 0, 128.0f);
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 128.0f);
    clock.advance(0.15);
    ASSERT_TRUE(waitFor([&] { return ledIs(7, 127); }));
    // A dark LED may never have been written at all, so both cases are accepted.
    EXPECT_TRUE(led(31).empty() || led(31).back() == 0);
    EXPECT_FALSE(unit().deck(1).bpmMatchLedOn.load());
}

TEST_F(HerculesTest, HoldingSyncEngagesIt)
{
    startUnit();
    deck(1).setValue(PlayerParameter_Bpm, 0, 0, 126.0f);
    press(31);
    clock.advance(1.0);
    ASSERT_TRUE(waitPasses(6));
    EXPECT_TRUE(writtenValues(deck(1), PlayerParameter_SyncToMaster).empty());
    // In total the button has now been held for 1.6 s; after 1.0 s sync was still off.
    clock.advance(0.6);
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(1), PlayerParameter_SyncToMaster).empty(); }));
    // The master takes over the deck's tempo, so the music does not change speed when sync
    // engages.
    EXPECT_EQ(writtenValues(master(), MasterParameter_Bpm), std::vector<float>{126.0f});
}

TEST_F(HerculesTest, ScratchEndsOnlyAfterAJogDirection)
{
    startUnit();
    loadTrack(0);
    deck(0).setValue(PlayerParameter_JogScratchOn, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Direction, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    // The jog direction is still 0, and as long as it is, the scratch must stay on however often
    // the thread looks.
    ASSERT_TRUE(waitPasses(6));
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_JogScratchOn).empty());
    // The direction is set by hand in place of a jog tick. The unit thread then ends the scratch,
    // writes the base pitch back and returns the jog to bending.
    unit().deck(0).jogDirection = 1;
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(0), PlayerParameter_JogScratchOn).empty(); }));
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_JogScratchOn), std::vector<float>{0.0f});
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(0), PlayerParameter_BasePitch).empty(); }));
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_BasePitch), std::vector<float>{1.0f});
    ASSERT_TRUE(waitFor([&] { return unit().deck(0).jogBendMode.load(); }));
}

TEST_F(HerculesTest, StopDarkensLedsOneToOneHundredTen)
{
    startUnit();
    const size_t before = simulator.written(kName).size();
    ASSERT_TRUE(driver->stop(&host));
    const auto written = simulator.written(kName);
    // An exact count rules out further messages and also protects the indexing in the loop below.
    ASSERT_EQ(written.size(), before + 110);
    for (size_t at = 0; at < 110; ++at)
        EXPECT_EQ(written[before + at], (std::vector<uint8_t>{kStatus, uint8_t(at + 1), 0}));
}

// ---- The module

TEST(HerculesModule, LoadsAndAnswersItsIdentity)
{
    // This loads the built plug-in file from a path set by the build, so it covers the exported
    // entry point that the tests above bypass.
    expectModuleIdentity(HERCULES_MODULE_PATH, u"Torvex Hercules Input Plugin");
}

} // namespace
