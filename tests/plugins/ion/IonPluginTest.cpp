// The Ion Discover plug-in end to end: discovery over simulated ports, controls sent as MIDI
// bytes through the real parser, host writes and LED messages recorded, timed work on a stepped
// clock.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"
#include "platform/PlatformRegistry.h"
#include "plugins/ion/ZvInputDriverIon.h"
#include "tests/plugins/kit/ZvMidiControllerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Ion;
using namespace Zelvora::PluginTestKit;

namespace {

// The path carries the vendor and product ids that the driver looks for, and the fixture hands it
// to its base. Once a test swaps in a different device path, start() fails even when a MIDI port
// with a good name is present.
constexpr char16_t kIonPath[] = u"\\\\?\\usb#vid_15e4&pid_0111#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char kIonName[] = "Ion Discover DJ";

ZvObjectPtr<ZvString> text(const std::u16string& value)
{
    return ZvString::stringWithCharacters(value.data(), uint32_t(value.size()));
}

std::u16string wide(const std::string& value) { return std::u16string(value.begin(), value.end()); }

// Adds Ion port lookups and shorthands to the shared fixture. The tests drive the unit through
// MIDI bytes and then read back what it wrote to the simulated decks, mixer, library and LEDs.
class IonTest : public ZvMidiControllerTest<ZvInputDriverIon>
{
protected:
    IonTest() : ZvMidiControllerTest(kIonPath) {}

    // Reads the name out of the unit's source description. An empty result means either that there
    // is no unit at this index or that its description has no name, so a comparison with a real
    // name fails cleanly instead of dereferencing null.
    std::u16string unitInputName(uint32_t index)
    {
        ZvInputHardwareIon* unit = driver->ionUnit(index);
        if (!unit)
            return u"";
        ZvObject* name = unit->sourceDescription()->objectForKey(ZvString::stringWithWideChars(u"MidiDriverName").get());
        auto* string = static_cast<ZvString*>(name);
        return string ? std::u16string(string->wideChars(), string->length()) : u"";
    }

    // Starts on a controller named kIonName and waits until the unit has set itself up.
    void startUnit()
    {
        simulator.addController(kIonName);
        ASSERT_TRUE(driver->start(&host));
        waitForUnitSetUp();
    }

    // Dereferences without a check, so it needs a successful start first. Tests that expect no
    // unit look at unitCount() instead.
    ZvInputHardwareIon& unit() { return *driver->ionUnit(0); }
    // Goes to the port named kIonName, so a test that adds controllers under other names can't use
    // it.
    void send(std::initializer_list<uint8_t> bytes) { ASSERT_TRUE(simulator.send(kIonName, bytes)); }
    // Lists the values sent for one LED note in the order they were written: back() is the LED's
    // present state, and a growing size() shows a new write even when the value repeats.
    std::vector<int32_t> led(uint8_t note) { return ledValues(simulator.written(kIonName), 0x90, note); }
};

// ---- Discovery

TEST_F(IonTest, IdentityOfTheDriver)
{
    ZvObjectPtr<ZvString> name;
    driver->name(&name);
    EXPECT_EQ(std::u16string(name->wideChars(), name->length()), u"Torvex Ion Input Plugin");
    // Upper-case ids still match although kIonPath is in lower case, while a product id that
    // differs in its last digit does not. A null path has to give false.
    EXPECT_TRUE(driver->matchesDevice(text(u"\\\\?\\USB#VID_15E4&PID_0111#7").get()));
    EXPECT_FALSE(driver->matchesDevice(text(u"\\\\?\\usb#vid_15e4&pid_0112#7").get()));
    EXPECT_FALSE(driver->matchesDevice(nullptr));
}

TEST(IonNames, QualifyingInputs)
{
    // Both "Ion" and "Discover" are needed, in either order and with exact case, which is why "ion
    // discover" and "Discover" fail. "USB Audio Device" is accepted although it holds neither
    // word.
    const std::vector<std::pair<std::u16string, bool>> cases{
        {u"Ion Discover DJ", true}, {u"Discover Ion", true},     {u"USB Audio Device", true},
        {u"Ion Pro", false},        {u"ion discover", false},    {u"Discover", false}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ZvInputDriverIon::qualifies(name), expected) << std::string(name.begin(), name.end());
}

TEST_F(IonTest, OneUnitOnTheFirstInputWithASameNamedOutput)
{
    // A has an input but no output and is passed over. B is the first complete pair and gets the
    // unit, and C is left alone although it would qualify too.
    simulator.addInput("Ion Discover A");
    simulator.addController("Ion Discover B");
    simulator.addController("Ion Discover C");
    ASSERT_TRUE(driver->start(&host));
    EXPECT_TRUE(driver->isRunning());
    ASSERT_EQ(driver->unitCount(), 1u);
    EXPECT_EQ(unitInputName(0), u"Ion Discover B");
    EXPECT_EQ(driver->portDescriptions()->count(), 2u);
}

TEST_F(IonTest, UsbAudioDeviceQualifiesButStillNeedsTheIonDevice)
{
    simulator.addController("USB Audio Device");
    ASSERT_TRUE(driver->start(&host));
    EXPECT_EQ(unitInputName(0), u"USB Audio Device");
    EXPECT_TRUE(driver->stop(&host));

    // The port is still there with its accepted name, so the changed device path alone makes this
    // second start fail.
    Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kOtherUsbDevicePath});
    EXPECT_FALSE(driver->start(&host));
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(driver->unitCount(), 0u);
}

TEST_F(IonTest, StartFailsWithoutAQualifyingPairOrWithAClaim)
{
    // Two near misses: the first has both ports but a name that doesn't qualify, the second has a
    // qualifying name but no output.
    simulator.addController("Ion Pro");
    simulator.addInput("Ion Discover Lonely");
    EXPECT_FALSE(driver->start(&host));
    EXPECT_EQ(driver->unitCount(), 0u);

    simulator.addController(kIonName);
    // By now a complete, qualifying pair exists, so the claim is what stops the start. The input
    // must not be left open after the refusal.
    host.markClaimed(wide(kIonName));
    EXPECT_FALSE(driver->start(&host));
    EXPECT_EQ(driver->unitCount(), 0u);
    EXPECT_FALSE(simulator.isInputOpen(kIonName));
}

TEST_F(IonTest, StopTwiceIsTrueThenFalse)
{
    // Before any start there is nothing to stop, so the answer is false, and reconnect() has to
    // cope with having no unit.
    EXPECT_FALSE(driver->stop(&host));
    driver->reconnect();
    startUnit();
    EXPECT_TRUE(driver->stop(&host));
    EXPECT_FALSE(driver->isRunning());
    EXPECT_FALSE(driver->stop(&host));
    EXPECT_FALSE(simulator.isInputOpen(kIonName));
}

TEST_F(IonTest, StopBeforeTheGuiThreadRegisteredReturnsAtOnce)
{
    simulator.addController(kIonName);
    // Starts by hand because startUnit() waits for the set-up to finish, and this test needs
    // stop() to arrive before the GUI thread has registered.
    ASSERT_TRUE(driver->start(&host));
    expectStopBeforeRegistrationReturnsAtOnce(kIonName);
}

TEST_F(IonTest, UnitSetsTheDecksUpAndReconnects)
{
    startUnit();
    for (uint32_t number : {0u, 1u}) {
        EXPECT_EQ(writtenValues(deck(number), PlayerParameter_ScratchInertia), std::vector<float>{1.0f});
        EXPECT_EQ(writtenValues(deck(number), PlayerParameter_FilterType), std::vector<float>{7.0f});
    }
    // The expected factor works out as 44100 / 333.33, about 132.3.
    EXPECT_NEAR(unit().deck(0).jogFactor.load(), 44100.0 / (600 * 0.55555555555555), 1e-9);
    driver->reconnect();
    // The reconnect isn't finished when the call returns, so the test waits until the request flag
    // has cleared and the input is open again.
    ASSERT_TRUE(waitFor([&] { return !unit().reconnectRequested() && simulator.isInputOpen(kIonName); }));
    EXPECT_TRUE(unit().isRunning());
}

TEST_F(IonTest, ResetDeletesThePluginsKey)
{
    Platform::RegistryKey key;
    // Creating a subkey means the reset must remove a key that still has a child, not just an
    // empty one.
    ASSERT_EQ(Platform::RegistryKey::currentUser().createKey(u"Software\\zelvora\\ion\\Stale", key),
              Platform::RegistryStatus::success);
    driver->resetSettings();
    EXPECT_EQ(Platform::RegistryKey::currentUser().openKey(u"Software\\zelvora\\ion", key),
              Platform::RegistryStatus::fileNotFound);
    driver->resetSettings(); // absent: nothing to do
}

TEST_F(IonTest, HostEventsAreRegisteredOnTheGuiThreadForBothDecks)
{
    startUnit();
    using AudioUnit::kZvAudioUnitEventParameterChange;
    using AudioUnit::kZvAudioUnitEventPropertyChange;
    // Vectors compare in order, so this fixes the sequence of registrations as well as their
    // content: the two property events first, then the six parameter events. Reordering them in
    // the plug-in fails the test.
    std::vector<std::pair<uint32_t, uint32_t>> expected{
        {kZvAudioUnitEventPropertyChange, 66011}, {kZvAudioUnitEventPropertyChange, 66000}};
    for (uint32_t id : {64000u, 64002u, 64016u, 64001u, 64089u, 64062u})
        expected.push_back({kZvAudioUnitEventParameterChange, id});
    for (uint32_t number : {0u, 1u}) {
        std::vector<std::pair<uint32_t, uint32_t>> registered;
        for (const auto& registration : deck(number).listenerRegistrations())
            registered.push_back({registration.kind, registration.id});
        EXPECT_EQ(registered, expected) << number;
    }
    EXPECT_TRUE(deck(2).listenerRegistrations().empty());
    ASSERT_TRUE(driver->stop(&host));
    // Listeners have to be gone once stop() returns, because nothing here waits for them.
    EXPECT_EQ(deck(0).listenerCount(), 0);
}

// ---- Controls

TEST_F(IonTest, OtherChannelsAreIgnored)
{
    startUnit();
    loadTrack(1);
    deck(1).clearRecords();
    // The first three messages use notes and a jog controller on channel 1 instead of channel 0. A
    // track is loaded so that the deck could react if the channel were overlooked.
    send({0x91, 76, 127});
    send({0xB1, 24, 0x01});
    send({0x91, 60, 127});
    // This one is on the right channel, but it is a release with no press before it, so browse
    // mode must stay off. A press followed by a release does turn it on.
    send({0x90, 79, 0});
    EXPECT_TRUE(deck(1).writes().empty());
    EXPECT_FALSE(unit().playlistBrowse());
}

TEST_F(IonTest, JogRelativeValuesStepAPausedDeck)
{
    startUnit();
    loadTrack(0);
    // Jog data is a signed seven-bit count: 0x3F is 63, 0x40 is 64 - 128 = -64 and 0x7F is 127 -
    // 128 = -1. Each tick is worth 50 on a paused deck, so 0x40 gives -3200.
    const std::vector<std::pair<uint8_t, float>> cases{{0x3F, 63 * 50.0f}, {0x40, -64 * 50.0f}, {0x7F, -50.0f},
                                                       {0x01, 50.0f}};
    const size_t reverseOffs = led(51).size();
    for (const auto& [data, step] : cases) {
        // A jog message sets Run to 1, so the deck is paused again before the next case. The
        // records are cleared after that, leaving just the writes of this one message.
        deck(0).setValue(PlayerParameter_Run, 0, 0, 0.0f);
        deck(0).clearRecords();
        send({0xB0, 25, data});
        EXPECT_EQ(writtenValues(deck(0), PlayerParameter_StudderStep), std::vector<float>{step}) << int(data);
        EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Studder), std::vector<float>{0.0f});
        EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Run), std::vector<float>{1.0f});
    }
    // Each time the paused deck's reverse LED goes off, from the unit thread.
    EXPECT_TRUE(waitFor([&] { return led(51).size() == reverseOffs + cases.size(); }));
    EXPECT_EQ(led(51).back(), 0);
}

TEST_F(IonTest, JogWithoutATrackBrowsesAboutEveryThirtyEightTicks)
{
    startUnit();
    int32_t ticks = 0;
    // The limit of 100 ends the loop if the library never steps, and the count below then fails
    // instead of the test hanging.
    while (writtenValues(library(), LibraryParameter_TrackStep).empty() && ticks < 100) {
        send({0xB0, 25, 0x01});
        ++ticks;
    }
    EXPECT_EQ(ticks, 38);
    EXPECT_EQ(writtenValues(library(), LibraryParameter_TrackStep), std::vector<float>{1.0f});

    // The browse button turns the jog to the list tree.
    send({0x90, 79, 127});
    send({0x80, 79, 0});
    EXPECT_TRUE(unit().playlistBrowse());
    // 0x7E is 126 - 128 = -2. Here a single message yields a step of -2 at once, unlike track
    // browsing above, where 38 ticks make one step.
    send({0xB0, 26, 0x7E});
    EXPECT_EQ(writtenValues(library(), LibraryParameter_PlayListStep), std::vector<float>{-2.0f});
}

TEST_F(IonTest, MixerKnobCurves)
{
    startUnit();
    struct Case { uint8_t controller, data; uint32_t id; uint32_t element; float expected; };
    // The crossfader runs backwards, from 100 at data 0 to -100 at 127. Data 64 lies just past the
    // centre: 100 - 200 * 64 / 127 is about -0.79, and the expected value is the whole number -1.
    // In the same way, 64 * 100 / 127 is about 50.39 and 50 is expected. For the volumes, the
    // element tells controller 8 from controller 9.
    const std::vector<Case> cases{
        {8, 0, MixerParameter_InputVolume, 0, -90.0f},   {8, 127, MixerParameter_InputVolume, 0, 0.0f},
        {9, 1, MixerParameter_InputVolume, 1, -50.49f},  {10, 64, MixerParameter_Crossfade, 0, -1.0f},
        {10, 0, MixerParameter_Crossfade, 0, 100.0f},    {10, 127, MixerParameter_Crossfade, 0, -100.0f},
        {23, 64, MixerParameter_CrossFadePoint, 0, 50.0f}};
    for (const Case& c : cases) {
        mixer().clearRecords();
        send({0xB0, c.controller, c.data});
        // One message must cause exactly one write of the parameter, so a duplicate fails here
        // even if its value is right.
        const auto written = writesTo(mixer(), c.id);
        ASSERT_EQ(written.size(), 1u) << int(c.controller) << " " << int(c.data);
        EXPECT_NEAR(written[0].value, c.expected, 1e-4) << int(c.controller) << " " << int(c.data);
        EXPECT_EQ(written[0].element, c.element);
    }
}

TEST_F(IonTest, EqualiserKnobsFollowTheFilterType)
{
    startUnit();
    // The unit set the filter type to 7 at set-up, and the gains are looked up under that same 7.
    // The knob's ends map to 16 and -16.
    send({0xB0, 16, 127});
    send({0xB0, 21, 0});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_FilterAmplitudeHigh, 7), std::vector<float>{16.0f});
    EXPECT_EQ(writtenValues(deck(1), PlayerParameter_FilterAmplitude, 7), std::vector<float>{-16.0f});
}

TEST_F(IonTest, BothBendButtonsResetAndTheirReleasesCancel)
{
    startUnit();
    // setValue seeds the host without counting as a plug-in write, so the list read below starts
    // with what the buttons did. The first press writes nothing, the second resets 1.04 to 1.0,
    // and the releases step up by 0.002 and down again, which makes three writes from four
    // messages.
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.04f);
    send({0x90, 67, 127});
    send({0x90, 68, 127});
    send({0x90, 68, 0});
    send({0x80, 67, 0});
    const auto pitches = writtenValues(deck(0), PlayerParameter_Pitch);
    ASSERT_EQ(pitches.size(), 3u);
    EXPECT_FLOAT_EQ(pitches[0], 1.0f);
    EXPECT_FLOAT_EQ(pitches[1], 1.002f);
    EXPECT_FLOAT_EQ(pitches[2], 1.0f);
}

TEST_F(IonTest, NoteOffWithVelocityIsARelease)
{
    startUnit();
    // With time stretch on, the bend goes to Tempo instead of Pitch. The press writes nothing and
    // the release adds 0.002 to 1.0. The velocity of 64 in the note-off must not be taken for
    // another press.
    deck(1).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    deck(1).setValue(PlayerParameter_Tempo, 0, 0, 1.0f);
    send({0x90, 70, 127});
    EXPECT_TRUE(writtenValues(deck(1), PlayerParameter_Tempo).empty());
    send({0x80, 70, 64});
    ASSERT_EQ(writtenValues(deck(1), PlayerParameter_Tempo).size(), 1u);
    EXPECT_FLOAT_EQ(writtenValues(deck(1), PlayerParameter_Tempo)[0], 1.002f);
    EXPECT_FALSE(unit().deck(1).bendUpHeld.load());
}

TEST_F(IonTest, SyncReleaseMatchesTheOtherDecksTempo)
{
    startUnit();
    // With deck 0 at 120 and the other deck at 126, the matching pitch is 126 / 120 = 1.05. Just
    // the deck's own master id, 0, may produce it; the ids 2, -1 and 1 must leave the pitch
    // untouched.
    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get());
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 126.0f);
    const std::vector<std::pair<float, bool>> cases{{2.0f, false}, {-1.0f, false}, {1.0f, false}, {0.0f, true}};
    for (const auto& [id, matches] : cases) {
        deck(0).clearRecords();
        deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, id);
        // The stepped clock stands still between press and release, so this counts as a tap and
        // stays clear of the 1.5 second hold.
        send({0x90, 64, 127});
        send({0x90, 64, 0});
        const auto pitches = writtenValues(deck(0), PlayerParameter_Pitch);
        if (matches) {
            ASSERT_EQ(pitches.size(), 1u);
            EXPECT_FLOAT_EQ(pitches[0], 126.0f / 120.0f);
        } else {
            EXPECT_TRUE(pitches.empty()) << id;
        }
    }
}

TEST_F(IonTest, LoadRunsOnTheGuiThreadUnlessTheDeckPlays)
{
    startUnit();
    auto selected = ZvNumber::numberWithInt(77);
    library().setPropertyValue(LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0, selected.get());
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    send({0x90, 75, 127});
    // Runs whatever is queued for the GUI thread first, so the empty result means the load was
    // refused and not merely still waiting.
    gui.drain();
    EXPECT_TRUE(deck(0).propertySets().empty());

    // Sent from a thread of its own, as the MIDI input thread does: the load waits for the GUI thread.
    std::thread input([&] { send({0x90, 52, 127}); });
    input.join();
    // Still empty after the join, which shows that the sending thread did not do the load itself.
    EXPECT_TRUE(deck(1).propertySets().empty());
    ASSERT_TRUE(waitFor([&] { return !deck(1).propertySets().empty(); }));
    EXPECT_EQ(deck(1).propertySets()[0].id, uint32_t(PlayerProperty_Track));
    // Compares pointers: the deck must receive the very object that the library reported as
    // selected, not an equal number.
    EXPECT_EQ(deck(1).propertySets()[0].value.get(), selected.get());
}

TEST_F(IonTest, CueAndPlayOnALoadedDeck)
{
    startUnit();
    loadTrack(0);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // Paused with quantize on and the cue set: play starts beat-synced.
    deck(0).setValue(PlayerParameter_Cue, 0, 0, 1.0f);
    send({0x90, 74, 127});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_BeatSyncedRun), std::vector<float>{1.0f});
    // Cue on a cueing deck plays while held and returns on release.
    deck(0).clearRecords();
    send({0x90, 59, 127});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Run), std::vector<float>{1.0f});
    send({0x90, 59, 0});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_Cue), std::vector<float>{1.0f});
}

// ---- LEDs and the unit thread

TEST_F(IonTest, PausedDecksPlayLedBlinksEveryPointFourSeconds)
{
    // The track is set before the start, so the unit finds a loaded deck during set-up and lights
    // LED 59 while LED 74 stays dark.
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, ZvNumber::numberWithInt(1).get());
    startUnit();
    EXPECT_EQ(led(59).back(), 127);
    EXPECT_EQ(led(74).back(), 0);
    deck(0).raiseParameter(PlayerParameter_Run, 0, 0, 0.0f);
    ASSERT_TRUE(waitFor([&] { return unit().deck(0).blinkPlayLed.load(); }));
    // The pass that saw the pause may still be writing its LEDs.
    ASSERT_TRUE(waitPasses(2));
    const size_t before = led(74).size();
    // Half the blink period. Passes of the unit thread take no clock time, so six of them must not
    // toggle the LED; the later 0.21 brings the total to 0.41 and does.
    clock.advance(0.2);
    ASSERT_TRUE(waitPasses(6));
    EXPECT_EQ(led(74).size(), before);
    clock.advance(0.21);
    ASSERT_TRUE(waitFor([&] { return led(74).size() == before + 1; }));
    EXPECT_EQ(led(74).back(), 127);
    // Deck 1's turn restarts the timer.
    ASSERT_TRUE(waitPasses(2));
    clock.advance(0.41);
    ASSERT_TRUE(waitFor([&] { return led(74).size() == before + 2; }));
    EXPECT_EQ(led(74).back(), 0);

    // Playing with Studder 1 lights it steadily.
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // Studder is set before the Run event is raised, so that it is already in place when the unit
    // works out the LED.
    deck(0).raiseParameter(PlayerParameter_Run, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return led(74).back() == 127 && !unit().deck(0).blinkPlayLed.load(); }));
}

TEST_F(IonTest, DirectionLightsTheReverseLed)
{
    startUnit();
    deck(1).raiseParameter(PlayerParameter_Direction, 0, 0, -1.0f);
    // The emptiness check guards back(), which is undefined on an empty vector. The second wait
    // can do without it because a value has been written by then.
    ASSERT_TRUE(waitFor([&] { return !led(60).empty() && led(60).back() == 127; }));
    deck(1).raiseParameter(PlayerParameter_Direction, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return led(60).back() == 0; }));
}

TEST_F(IonTest, CueAndAutoCueEventsSetTheLeds)
{
    startUnit();
    deck(0).raiseParameter(PlayerParameter_Cue, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return !led(59).empty() && led(59).back() == 127; }));
    EXPECT_EQ(led(74).back(), 0);
    // Jumping to the auto cue turns LED 59 off again without lighting LED 74, so both end up dark.
    deck(0).raiseParameter(PlayerParameter_JumpToAutoCue, 0, 0, 1.0f);
    ASSERT_TRUE(waitFor([&] { return led(59).back() == 0; }));
    EXPECT_EQ(led(74).back(), 0);
}

TEST_F(IonTest, HoldingSyncEngagesItAfterOnePointFiveSeconds)
{
    startUnit();
    deck(0).setValue(PlayerParameter_Bpm, 0, 0, 124.0f);
    send({0x90, 64, 127});
    // One second is short of the hold time, and 0.6 more makes 1.6, past the 1.5 seconds. No
    // release is sent, so the sync has to engage while the button is still down. The master then
    // takes over the deck's 124.
    clock.advance(1.0);
    ASSERT_TRUE(waitPasses(6));
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_SyncToMaster).empty());
    clock.advance(0.6);
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(0), PlayerParameter_SyncToMaster).empty(); }));
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_SyncToMaster), std::vector<float>{1.0f});
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_QuantizeDisabled), std::vector<float>{0.0f});
    EXPECT_EQ(writtenValues(master(), MasterParameter_Bpm), std::vector<float>{124.0f});
    ASSERT_TRUE(waitFor([&] { return !led(64).empty() && led(64).back() == 127; }));
}

TEST_F(IonTest, HeldSyncLeavesTheMasterWhenADeckIsSynced)
{
    startUnit();
    deck(1).setValue(PlayerParameter_Bpm, 0, 0, 124.0f);
    // The unit registers no events on deck 2, yet a sync there still counts: deck 1 joins the
    // existing tempo and must not overwrite the master's.
    deck(2).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    send({0x90, 71, 127});
    clock.advance(1.6);
    ASSERT_TRUE(waitFor([&] { return !writtenValues(deck(1), PlayerParameter_SyncToMaster).empty(); }));
    EXPECT_TRUE(writtenValues(master(), MasterParameter_Bpm).empty());
}

TEST_F(IonTest, EqualBpmsLightBothSyncLeds)
{
    startUnit();
    master().setValue(MasterParameter_BpmPlayer, 0, 0, 128.0f);
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 128.0f);
    // The BPMs are compared on a timer, so the clock has to move before the LEDs can follow the
    // new values.
    clock.advance(0.15);
    ASSERT_TRUE(waitFor([&] { return led(64).back() == 127 && led(71).back() == 127; }));
    EXPECT_TRUE(unit().deck(0).bpmMatchLedOn.load());
    EXPECT_FALSE(unit().deck(2).bpmMatchLedOn.load());
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 130.0f);
    // Past every timer, so the BPM check comes round again.
    clock.advance(0.5);
    ASSERT_TRUE(waitPasses(8));
    clock.advance(0.15);
    ASSERT_TRUE(waitFor([&] { return led(64).back() == 0 && led(71).back() == 0; }));
}

TEST_F(IonTest, JogBendReturnsToOneAPointOneSecondAfterTheLastTick)
{
    startUnit();
    loadTrack(0);
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // A weak bend: one tick of +1 stays below the next thousandth, one of +63 reaches 1.007.
    send({0xB0, 25, 0x01});
    send({0xB0, 25, 0x3F});
    const auto bends = writtenValues(deck(0), PlayerParameter_PitchBend, 1);
    ASSERT_EQ(bends.size(), 2u);
    EXPECT_FLOAT_EQ(bends[0], 1.0f);
    EXPECT_FLOAT_EQ(bends[1], 1.007f);
    // 0.05 is within the tenth of a second after the last tick, so nothing may be written back
    // yet. Another 0.06 makes 0.11 and ends the bend.
    clock.advance(0.05);
    ASSERT_TRUE(waitPasses(6));
    EXPECT_TRUE(writtenValues(deck(0), PlayerParameter_PitchBend, 0).empty());
    clock.advance(0.06);
    // The unit thread writes the bend back first, then forgets the bend's time.
    ASSERT_TRUE(waitFor([&] {
        return !writtenValues(deck(0), PlayerParameter_PitchBend, 0).empty() && unit().deck(0).lastBendTime.load() == 0.0;
    }));
    EXPECT_EQ(writtenValues(deck(0), PlayerParameter_PitchBend, 0), std::vector<float>{1.0f});
}

TEST_F(IonTest, AfterAnUnloadTheJogBrowses)
{
    startUnit();
    loadTrack(1);
    unloadTrack(1);
    deck(1).clearRecords();
    send({0xB0, 24, 0x01});
    EXPECT_TRUE(deck(1).writes().empty());
    // A single tick is far below the 38 needed for a step, so the accumulator is checked instead
    // of a library write.
    EXPECT_GT(unit().libraryStepAccumulator(), 0.0f);
}

TEST_F(IonTest, StopSwitchesEveryLedOff)
{
    startUnit();
    // Set-up has already written LEDs, so what stop() sends is counted from here.
    const size_t before = simulator.written(kIonName).size();
    ASSERT_TRUE(driver->stop(&host));
    const auto written = simulator.written(kIonName);
    // Nothing is waited for, so stop() must have sent the messages before returning: one per entry
    // of kEveryLed, in that order, and no others.
    ASSERT_EQ(written.size(), before + kEveryLed.size());
    for (size_t at = 0; at < kEveryLed.size(); ++at)
        EXPECT_EQ(written[before + at], (std::vector<uint8_t>{0x90, uint8_t(kEveryLed[at]), 0}));
}

// ---- The module

TEST(IonModule, LoadsAndAnswersItsIdentity)
{
    // Loads the built module from the path defined by the build and expects the same name that the
    // driver itself reports, so the two strings must change together.
    expectModuleIdentity(ION_MODULE_PATH, u"Torvex Ion Input Plugin");
}

} // namespace
