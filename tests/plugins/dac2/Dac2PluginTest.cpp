// The serial controllers' plug-in on simulated controllers behind pseudo-terminals: the probe
// and the driver's units, packets into deck writes, the display codes, the decks' changes on the
// controller, and the preferences.
#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "app/library/ZvControllerLibrary.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/dac2/Dac2Display.h"
#include "plugins/dac2/Dac2HostIds.h"
#include "plugins/dac2/ZvInputDriverDac2.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/serial/ZvSerialPort.h"
#include "tests/plugins/dac2/Dac2SimulatorFixture.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/plugins/kit/ZvWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Dac2;
using namespace Zelvora::PluginTestKit;

namespace {

using Messages = std::vector<std::array<uint8_t, 2>>;

// The real clock, except that pauses of a second or more (the start pattern's) pass at once.
std::atomic<double> skipped{0.0};
// Real time plus what was skipped, in seconds. Code that measures intervals sees a skipped pause
// as having really passed.
double fastNow() noexcept
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + skipped.load();
}
// A pause of 1.5 s returns at once and moves fastNow() on by 1.5. Shorter pauses really sleep, so
// threads that poll still yield and keep their pace.
void fastSleep(double seconds) noexcept
{
    if (seconds >= 1.0) {
        skipped = skipped.load() + seconds;
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Installs the fast clock for as long as the object lives. The plug-in's clock is set through a
// static call, so it applies to the unit threads too and not just to the test's own calls.
class FastClock
{
public:
    FastClock() { ZvPluginClock::install(&fastNow, &fastSleep); }
    ~FastClock() { ZvPluginClock::install(nullptr, nullptr); }
};

// Replaces the list of serial ports with the simulators' pseudo-terminals. The order given is the
// order in the list, which the two-controller test relies on. The override outlasts this call and
// has to be removed with a null list.
void usePorts(const std::vector<const Dac2Simulator*>& simulators)
{
    ZvObjectPtr<ZvMutableArray> ports = ZvMutableArray::arrayWithCapacity(4);
    for (const Dac2Simulator* simulator : simulators)
        ports->addObject(simulator->portName().get());
    SerialPort::ZvSerialPort::overrideAvailablePorts(ports.get());
}

// Collects the values written to one parameter in the order they were written. The element is the
// one inside the parameter, not the deck number, and the scope is ignored.
std::vector<float> writesOf(ZvFakeControllerUnit& unit, uint32_t id, uint32_t element = 0)
{
    std::vector<float> values;
    for (const ParameterWrite& write : unit.writes())
        if (write.id == id && write.element == element)
            values.push_back(write.value);
    return values;
}

// The run must appear without a gap: a foreign message between two of its messages makes the
// search fail, while messages before and after it do no harm.
bool contains(const Messages& messages, const Messages& run)
{
    return std::search(messages.begin(), messages.end(), run.begin(), run.end()) != messages.end();
}

// The fourth byte, 0x7F, closes a packet and is what the reader looks for when it has to find its
// place again.
std::vector<uint8_t> packet(uint8_t status, uint8_t data1, uint8_t data2) { return {status, data1, data2, 0x7F}; }

// Joins packets into one block to send. The left side is taken by value, so chains such as a + b +
// c leave the caller's vectors unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// ---- What the controller's fields show

TEST(Dac2DisplayTest, TwoDigitsTenthsAndSigns)
{
    // A number with one digit leaves the left place blank, 0 included. The sign is dropped, since
    // the field has no place for it, and a number with three digits shows two dashes and not its
    // last two digits.
    const struct { int32_t value; uint8_t left, right; } cases[] = {
        {7, kDigitBlank, 7}, {0, kDigitBlank, 0}, {-5, kDigitBlank, 5}, {42, 4, 2},
        {123, kDigitMinus, kDigitMinus}, {kTwoDigitsDashes, kDigitMinus, kDigitMinus},
        {kTwoDigitsBlank, kDigitBlank, kDigitBlank}};
    for (const auto& c : cases) {
        const auto codes = twoDigitCodes(c.value);
        EXPECT_EQ(codes[0], c.left) << c.value;
        EXPECT_EQ(codes[1], c.right) << c.value;
    }
}

TEST(Dac2DisplayTest, NumberFieldDecimalsAndSignsPerModel)
{
    // Tenths are cut and not rounded, so 9.96 shows 9.9. From 100 on the tenths go: 128.4 shows
    // 128. A negative number with a leading 1 needs a code that joins the minus to that 1, as in
    // -12.5; with a blank first place, as in -25, the plain minus goes there. The Vesk1 row for
    // -150 expects the plain 1 instead.
    const struct { float value; bool isSigned, vesk1; std::array<uint8_t, 3> digits; bool point; uint8_t sign; } cases[] = {
        {-12.5f, true, false, {1, 2, 5}, true, kDigitMinusOne},
        {128.4f, true, false, {1, 2, 8}, false, NumberCodes::kNoSign},
        {9.96f, false, true, {kDigitBlank, 9, 9}, true, NumberCodes::kNoSign},
        {-5.0f, true, true, {kDigitBlank, 5, 0}, true, kDigitMinus},
        {-150.0f, true, true, {1, 5, 0}, false, 1},
        {-150.0f, true, false, {1, 5, 0}, false, kDigitMinusOne},
        {-25.0f, true, false, {kDigitBlank, 2, 5}, false, kDigitMinus},
        {15.0f, false, true, {kDigitBlank, 1, 5}, false, NumberCodes::kNoSign},
        {250.0f, false, false, {kDigitMinus, kDigitMinus, kDigitMinus}, false, NumberCodes::kNoSign},
        {kNumberBlank, false, false, {kDigitBlank, kDigitBlank, kDigitBlank}, false, NumberCodes::kNoSign}};
    for (const auto& c : cases) {
        const NumberCodes codes = numberCodes(c.value, c.isSigned, c.vesk1);
        EXPECT_EQ(codes.digits, c.digits) << c.value << (c.vesk1 ? " Vesk1" : " DAC-2");
        EXPECT_EQ(codes.decimalPoint, c.point) << c.value;
        EXPECT_EQ(codes.sign, c.sign) << c.value << (c.vesk1 ? " Vesk1" : " DAC-2");
    }
}

TEST(Dac2DisplayTest, TimeRunsToNinetyNineMinutesAndTheLevelBarFillsByHalves)
{
    // There is no field for hours: 3725.5 s is 62 * 60 + 5.5, so the minutes run on past 59.
    const TimeParts parts = timeParts(3725.5);
    EXPECT_EQ(parts.minutes, 62);
    EXPECT_EQ(parts.seconds, 5);
    EXPECT_EQ(parts.hundredths, 50);
    EXPECT_EQ(timeParts(6000.0).minutes, 0) << "100 minutes show as 0";
    // The low five bits of the two values form the bar, and 0x20 is set in the first for elapsed
    // and in the second for remain. Elapsed 75 fills the first half (0x1F + 0x20 = 0x3F) and two
    // places of the second (0x18); remain 25 fills three places (0x07). 150 percent gives the same
    // as 100.
    const struct { int32_t percent; bool remain; uint8_t a, b; } bars[] = {
        {100, true, 0x1F, 0x3F}, {0, false, 0x20, 0x00}, {50, false, 0x3F, 0x00},
        {150, true, 0x1F, 0x3F}, {25, true, 0x07, 0x20}, {75, false, 0x3F, 0x18}, {0, true, 0x00, 0x20}};
    for (const auto& bar : bars) {
        const auto values = levelBarValues(bar.percent, bar.remain);
        EXPECT_EQ(values[0], bar.a) << bar.percent << (bar.remain ? " remain" : " elapsed");
        EXPECT_EQ(values[1], bar.b) << bar.percent << (bar.remain ? " remain" : " elapsed");
    }
}

// ---- The driver

namespace {

// Owns one driver and clears up behind it. Tests name their ports first and then start the driver
// with the shared host.
class DriverTest : public ::testing::Test
{
protected:
    // The body runs before the members are destroyed, so the host and the clock are still there
    // while the units' threads end.
    ~DriverTest() override
    {
        if (driver) {
            // Also reached after a test that stopped the driver itself; with no units left, a stop
            // returns false and changes nothing. It has to come before the release, which gives up
            // the fixture's reference.
            driver->stop(&host);
            static_cast<ZvInputDriver*>(driver)->release();
        }
        // Removes the override, so that the next test does not find ports of simulators that are
        // gone.
        SerialPort::ZvSerialPort::overrideAvailablePorts(nullptr);
    }
    // Call it once per test: the destructor knows one driver, and a second call would overwrite
    // the pointer to the first without releasing it.
    ZvInputDriverDac2* makeDriver()
    {
        driver = static_cast<ZvInputDriverDac2*>(ZvMakeInputDriver<ZvInputDriverDac2>(ZvLibraryServices::foundation));
        return driver;
    }

    ZvGuiThreadStandIn gui;
    FastClock clock;
    // Stands in for the application: the units read and write its fake controllers, and the tests
    // inspect them.
    ZvFakeInputHost host;
    // Null until makeDriver() ran, which is what the destructor checks.
    ZvInputDriverDac2* driver = nullptr;
};

} // namespace

TEST_F(DriverTest, NameAndTheUsbDevicesItClaims)
{
    ZvInputDriverDac2* dac2 = makeDriver();
    ASSERT_NE(dac2, nullptr);
    ZvObjectPtr<ZvString> name;
    dac2->name(&name);
    EXPECT_STREQ(name->UTF8String(), "Torvex Vesk1/Dac2 Input Plugin");
    // The vendor and the product must both fit, in either letter case: FA01 and FA88 match under
    // vendor 0403, another product of that vendor does not, and neither does FA01 under another
    // vendor.
    const struct { const char16_t* path; bool matches; } cases[] = {
        {u"\\\\?\\USB#VID_0403&PID_FA01#A1#{a5dcbf10}", true},
        {u"\\\\?\\usb#vid_0403&pid_fa88#x", true},
        {u"\\\\?\\usb#vid_0403&pid_6001#x", false},
        {u"\\\\?\\usb#vid_154e&pid_fa01#x", false}};
    for (const auto& c : cases)
        EXPECT_EQ(dac2->matchesDevice(ZvString::stringWithWideChars(c.path).get()), c.matches);
    EXPECT_FALSE(dac2->matchesDevice(nullptr));
}

TEST_F(DriverTest, WithoutPortsTheStartSucceedsAndTheStopHasNothingToStop)
{
    // An empty list is not the same as a null one: it says that there are no ports, while null
    // removes the override.
    SerialPort::ZvSerialPort::overrideAvailablePorts(ZvArray::array().get());
    ZvInputDriverDac2* dac2 = makeDriver();
    EXPECT_TRUE(dac2->start(&host));
    // Running says that the start was accepted, not that a controller is attached.
    EXPECT_TRUE(dac2->isRunning());
    EXPECT_EQ(dac2->unitCount(), 0u);
    // With no unit to stop, the call returns false and leaves the driver in the running state, so
    // callers cannot take false for a stopped driver.
    EXPECT_FALSE(dac2->stop(&host));
    EXPECT_TRUE(dac2->isRunning());
}

TEST_F(DriverTest, TheProbeAcceptsOnlyAWholeReplyOfEitherModel)
{
    // Model number and text must agree: 2 goes with the Vesk1's text, 3 with the other, and a
    // mixed pair is refused. The reply counts from 18 bytes on, and one that arrives in two pieces
    // must be put together before it is judged.
    const struct { const char* what; Dac2SimulatorOptions options; bool accepted; bool vesk1; } cases[] = {
        {"Vesk1", {.model = 2, .identity = "Zelvora"}, true, true},
        {"model 2 without our text", {.model = 2, .identity = "Someone"}, false, false},
        {"DAC-2", {.model = 3, .identity = "PCDJ DAC-2"}, true, false},
        {"DAC-2 text with model 2", {.model = 2, .identity = "PCDJ DAC-2"}, false, false},
        {"17 bytes", {.model = 3, .identity = "PCDJ DAC-2", .replyLength = 17}, false, false},
        {"18 bytes", {.model = 3, .identity = "PCDJ DAC-2", .replyLength = 18}, true, false},
        {"in two pieces", {.model = 2, .identity = "Zelvora", .splitReply = true}, true, true},
        {"silent", {.silent = true}, false, false}};
    // The same driver probes every row, so an accepted probe has to set the model anew: the DAC-2
    // row comes after a Vesk1 and must turn the flag off.
    ZvInputDriverDac2* dac2 = makeDriver();
    for (const auto& c : cases) {
        Dac2Simulator simulator(c.options);
        EXPECT_EQ(dac2->probePort(simulator.portName().get()), c.accepted) << c.what;
        if (c.accepted) {
            // The model is asked for after an accepted reply only; a refused probe promises
            // nothing about it.
            EXPECT_EQ(dac2->isVesk1(), c.vesk1) << c.what;
        }
        // A new simulator per row starts its count at 0, so this shows one request per probe, with
        // no second attempt even for a silent port.
        EXPECT_EQ(simulator.identityRequests(), 1) << c.what;
    }
    EXPECT_FALSE(dac2->probePort(ZvString::stringWithUTF8String("/dev/null").get())) << "not a terminal";
}

TEST_F(DriverTest, TwoControllersAtMostAndAChatteringPortDoesNotHoldTheStart)
{
    // Sends bytes without a valid reply. A probe that waited for the line to fall quiet would
    // never end here.
    Dac2Simulator chattering({.silent = true, .chatter = true});
    Dac2Simulator first({.model = 2, .identity = "Zelvora"});
    Dac2Simulator second;
    Dac2Simulator third;
    // The chattering port comes first, so the search has to get past it before it finds a
    // controller.
    usePorts({&chattering, &first, &second, &third});
    ZvInputDriverDac2* dac2 = makeDriver();
    ASSERT_TRUE(dac2->start(&host));
    ASSERT_EQ(dac2->unitCount(), 2u);
    // A controller has two sides and thus takes two decks: the first unit begins at deck 0, the
    // second at deck 2.
    EXPECT_EQ(dac2->unitAtIndex(0)->firstDeck(), 0);
    EXPECT_TRUE(dac2->unitAtIndex(0)->isVesk1());
    EXPECT_EQ(dac2->unitAtIndex(1)->firstDeck(), 2);
    EXPECT_FALSE(dac2->unitAtIndex(1)->isVesk1());
    EXPECT_EQ(third.identityRequests(), 0) << "no third unit is looked for";
    // Each unit asks its controller for its state once its thread runs.
    EXPECT_TRUE(first.waitForIdentityRequests(2));
    // Two requests by now: one from the probe during the start and one from the unit.
    EXPECT_TRUE(second.waitForIdentityRequests(2));
    EXPECT_TRUE(dac2->stop(&host));
    EXPECT_FALSE(dac2->isRunning());
    EXPECT_EQ(dac2->unitCount(), 0u);
    // Stopped controllers are dark.
    for (const Dac2Simulator* controller : {&first, &second}) {
        // The numbers form two sides. Play, cue and sync are 0, 1, 2 on the first side and 4, 5, 6
        // on the second; 8 and 9 become 10 and 11.
        for (uint8_t led : {0, 1, 2, 8, 9, 4, 5, 6, 10, 11})
            EXPECT_EQ(controller->led(led), 0) << int(led);
        // The second side's registers are the first side's plus 16.
        for (uint8_t reg : {0, 1, 8, 9, 10, 16, 17, 24, 25, 26})
            EXPECT_EQ(controller->registerValue(reg), kDigitBlank) << int(reg);
        // A stray byte would mean that the two-byte messages got out of step.
        EXPECT_EQ(controller->strayBytes(), 0);
    }
}

// ---- One unit on one controller

namespace {

// Runs one unit directly on one simulator, without a driver or a probe. Deck state is arranged on
// the fake host, input goes in through the simulator, and the results are read from both ends. The
// unit works on a thread of its own, so tests wait for an effect instead of reading it at once.
class UnitTest : public ::testing::Test
{
protected:
    // Deck state that the unit should find at its start must be arranged before this call. A
    // failed ASSERT leaves this helper and not the test that called it.
    void startUnit(Dac2SimulatorOptions options = {}, int32_t firstDeck = 0, bool vesk1 = false)
    {
        simulator = std::make_unique<Dac2Simulator>(std::move(options));
        unit = ZvInputHardwareDac2::start(simulator->portName().get(), firstDeck, &host, vesk1);
        ASSERT_TRUE(unit);
        // The unit asks for the controller's state once it is listening.
        ASSERT_TRUE(simulator->waitForIdentityRequests(1));
    }
    // Joins the unit's thread while the host and the simulator still exist; the thread uses both.
    // The pointer is null if the start failed or a test has already let its unit go.
    ~UnitTest() override
    {
        if (unit)
            unit->stopAndJoin();
    }
    // Decks, library, mixer and master are all controllers of the host, told apart by their
    // element number, so this also serves for those that are not decks.
    ZvFakeControllerUnit& deck(uint32_t element) { return host.controller(element); }
    // Changes the fake deck's property. Tests that load a track into a running unit's deck also
    // raise the property when the unit has to take note of it.
    void loadTrack(uint32_t element) { deck(element).setPropertyValue(PlayerProperty_Track, 0, 0, ZvString::stringWithUTF8String("track").get()); }

    ZvGuiThreadStandIn gui;
    FastClock clock;
    ZvFakeInputHost host;
    // Made anew by startUnit(). A unit on the former simulator has to be stopped before that.
    std::unique_ptr<Dac2Simulator> simulator;
    ZvObjectPtr<ZvInputHardwareDac2> unit;
};

} // namespace

TEST_F(UnitTest, TheStartPatternComesOnBothSidesAndAPlayingDeckLightsPlay)
{
    // The track and the running state are set before the start, so the lights must come from the
    // unit's first look at the deck and not from a change it was told of.
    loadTrack(0);
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    startUnit();
    // Pairs of register and value. The second list is the first with 16 added to the registers.
    const Messages side0 = {{6, 0}, {7, 2}, {4, 0}, {5, 1}, {2, 0}, {3, 0}, {0, 0}, {1, 1}};
    const Messages side1 = {{22, 0}, {23, 2}, {20, 0}, {21, 1}, {18, 0}, {19, 0}, {16, 0}, {17, 1}};
    EXPECT_TRUE(simulator->waitFor([&](const Messages& m) { return contains(m, side0) && contains(m, side1); }));
    // The play LED is sent before the playing indicator: wait for both, never read one after
    // seeing the other.
    EXPECT_TRUE(waitUntil([&] { return simulator->led(0) == 1 && simulator->led(1) == 0 && simulator->indicator(0) == 1; }))
        << "deck 1 plays: play on, cue off, the playing indicator on";
    // LED 4 is the second side's play light. The check rules out a lit lamp and asks nothing else
    // of the value.
    EXPECT_NE(simulator->led(4), 1) << "deck 2 is empty";
    EXPECT_EQ(simulator->strayBytes(), 0);
}

TEST_F(UnitTest, PacketsAreFramedAcrossBlocksAndDriveTheirSide)
{
    // Both decks get a track before the start, because the buttons tested here act on a loaded
    // deck.
    loadTrack(0);
    loadTrack(1);
    startUnit();
    ZvFakeControllerUnit& library = deck(kLibraryElement);
    // Cue press and release on the first side.
    simulator->send(packet(0x90, 0x51, 0x40) + packet(0x90, 0x51, 0x00));
    // One value for two packets: the press writes 1 and the release writes nothing.
    ASSERT_TRUE(waitUntil([&] { return writesOf(deck(0), PlayerParameter_Cue) == std::vector<float>{1.0f}; }));
    // A block starting mid-packet: play on the first side once the scan finds a marker.
    simulator->send({0x51, 0x40, 0x7F, 0x90, 0x50, 0x40, 0x7F});
    // The bytes up to the first 0x7F are the rest of a broken packet. Taken for a cue press they
    // would add a cue write, which the count at the end would show.
    ASSERT_TRUE(waitUntil([&] { return !writesOf(deck(0), PlayerParameter_Run).empty(); }));
    // A shift press cut over two blocks on the second side, then its release: the wait list.
    simulator->send({0x90, 0x45});
    // The pause lets the unit read the first half by itself; sent back to back, the halves could
    // arrive in one block.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    simulator->send({0x40, 0x7F});
    simulator->send(packet(0x90, 0x45, 0x00));
    // Shift alone acts on release, since only then is it clear that no other button was used with
    // it. The second side's codes lie 0x10 below the first side's: 0x55 there, 0x45 here.
    ASSERT_TRUE(waitUntil([&] { return writesOf(library, LibraryParameter_ToggleWaitlist) == std::vector<float>{1.0f}; }));
    // Shift held while forward is pressed jumps 16 beats and keeps the wait list.
    simulator->send(packet(0x90, 0x45, 0x40) + packet(0x90, 0x43, 0x40) + packet(0x90, 0x43, 0x00)
                    + packet(0x90, 0x45, 0x00));
    // 16 on the press of forward and 0 on its release. The shift now counts as used, so letting it
    // go must not toggle the wait list.
    ASSERT_TRUE(waitUntil([&] { return writesOf(deck(1), PlayerParameter_JumpBeatForward) == std::vector<float>{16.0f, 0.0f}; }));
    // Data outside the controls is dropped; a later packet still lands: the first side's shift
    // pressed and released toggles the wait list a second time.
    simulator->send(packet(0x90, 0x70, 0x40) + packet(0x90, 0x10, 0x40) + packet(0xB0, 0x51, 0x40)
                    + packet(0x90, 0x55, 0x40) + packet(0x90, 0x55, 0x00));
    // Two toggles in all, one per lone shift. A third would mean that the shift used with forward
    // had toggled as well.
    ASSERT_TRUE(waitUntil([&] { return writesOf(library, LibraryParameter_ToggleWaitlist).size() == 2u; }));
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_Cue).size(), 1u) << "the unknown packets did nothing";
    EXPECT_FALSE(unit->deck(0).shiftHeld.load());
    EXPECT_TRUE(unit->deck(0).inputSeen.load());
    EXPECT_TRUE(unit->deck(1).inputSeen.load());
}

TEST_F(UnitTest, TheStoredFaderValueAppliesAfterTheInitialReport)
{
    // The report: second side's fader at its lower half, then the first side's upper half,
    // which ends the report.
    startUnit({.initialReport = packet(0xE0, 0x01, 63) + packet(0xE0, 0x04, 32)});
    // During the report the fader positions are just kept. The first side's upper half marks its
    // end, so this packet has to come last.
    ASSERT_TRUE(waitUntil([&] { return !unit->initialReport(); }));
    // e = 1 - 31/63 on deck 1 (10 % range), e = -1 on deck 2.
    ASSERT_TRUE(waitUntil([&] { return !writesOf(deck(0), PlayerParameter_Pitch).empty()
                                    && !writesOf(deck(1), PlayerParameter_Pitch).empty(); }));
    // The upper half with 32 gives e = 32/63 = 0.508, the same as 1 - 31/63, and a speed of 1 +
    // 0.1 * 0.508 = 1.0508. The first write is checked, so no other value may reach the deck
    // before it.
    EXPECT_NEAR(writesOf(deck(0), PlayerParameter_Pitch).front(), 1.0f + 0.1f * (1.0f - 31.0f / 63.0f), 1e-5f);
    // The lower half at 63 is the end of the travel: 1 - 0.1 = 0.9.
    EXPECT_NEAR(writesOf(deck(1), PlayerParameter_Pitch).front(), 0.9f, 1e-5f);
}

TEST_F(UnitTest, DisplayMessagesAsTheControllerExpectsThem)
{
    startUnit();
    // Quiet: without a report the unit writes nothing on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Most pairs are register and value, with 16 added on side 1. 11 and 12 switch a decimal point
    // on and off, 13 and 14 a lamp. For -12.5 the digits go out first and then the first place is
    // written again with the joined minus and 1. The time is in frames: 2877746 / 44100 = 65.255
    // s, sent from the hundredths up as 5, 2, 5, 0, 1, 0. The last row depends on the one before
    // it: a time already shown is not sent again.
    const struct { const char* what; std::function<void()> call; Messages expected; } cases[] = {
        {"7", [&] { unit->showTwoDigits(0, 7); }, {{0, kDigitBlank}, {1, 7}}},
        {"0", [&] { unit->showTwoDigits(0, 0); }, {{0, kDigitBlank}, {1, 0}}},
        {"-5 on side 1", [&] { unit->showTwoDigits(1, -5); }, {{16, kDigitBlank}, {17, 5}}},
        {"123", [&] { unit->showTwoDigits(0, 123); }, {{0, kDigitMinus}, {1, kDigitMinus}}},
        {"-12.5", [&] { unit->showNumber(0, -12.5f, true); }, {{11, 14}, {8, 1}, {9, 2}, {10, 5}, {8, kDigitMinusOne}}},
        {"128.4", [&] { unit->showNumber(1, 128.4f, true); }, {{12, 30}, {24, 1}, {25, 2}, {26, 8}}},
        {"LED 9 on side 1", [&] { unit->setLed(1, kLedFilter, kLedOn); }, {{13, 11}}},
        {"LED 2 on side 1", [&] { unit->setLed(1, kLedSync, kLedOff); }, {{14, 6}}},
        {"deck number", [&] { unit->showDeckNumber(1); }, {{16, 2}, {17, kDigitBlank}}},
        {"no side", [&] { unit->showTwoDigits(2, 5); unit->setLed(-1, kLedPlay, kLedOn); }, {}},
        {"01:05.25", [&] { unit->showTime(0, 0, 2877746.0f); },
         {{7, 5}, {6, 2}, {5, 5}, {4, 0}, {3, 1}, {2, 0}, {15, 0x20}, {15, 0x00}}},
        {"the same time again writes nothing", [&] { unit->showTime(0, 0, 2877746.0f); }, {}}};
    for (const auto& c : cases) {
        // Drops the earlier rows' messages, so that the comparison sees this call's alone.
        simulator->clearMessages();
        c.call();
        if (c.expected.empty()) {
            // That nothing comes cannot be waited for, so the test allows 50 ms for an unwanted
            // message to show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(simulator->messages().empty()) << c.what;
            continue;
        }
        // Waits for enough messages and then compares the whole list, so one too many that has
        // arrived by then also fails.
        EXPECT_TRUE(simulator->waitFor([&](const Messages& m) { return m.size() >= c.expected.size(); })) << c.what;
        EXPECT_EQ(simulator->messages(), c.expected) << c.what;
    }
}

TEST_F(UnitTest, TheDecksChangesLightTheController)
{
    loadTrack(0);
    startUnit();
    // A change raised before the unit listens would be lost, and the waits below would run out.
    ASSERT_TRUE(waitUntil([&] { return deck(0).listenerCount() > 0; }));
    // 1 is the normal state; 0 puts the deck into stutter mode, in which the buttons act
    // differently.
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    deck(0).raiseParameter(PlayerParameter_Run, 0, 0, 1.0f);
    // Play on, then cue off: the cue light's message comes after the play light's.
    EXPECT_TRUE(waitUntil([&] { return simulator->led(0) == 1 && simulator->indicator(0) == 1 && simulator->led(1) == 0; }));
    deck(0).raiseParameter(PlayerParameter_Cue, 0, 0, 1.0f);
    // The two lights exclude each other here: going to the cue also puts the play light out.
    ASSERT_TRUE(waitUntil([&] { return simulator->led(1) == 1 && simulator->led(0) == 0; }));
    deck(0).raiseParameter(PlayerParameter_QuantizeDisabled, 0, 0, 0.0f);
    ASSERT_TRUE(waitUntil([&] { return simulator->indicator(4) == 1 && simulator->indicator(15) == 1; }));
    // A cue added: the two-digit field shows the active cue.
    deck(0).setValue(PlayerParameter_ActiveCue, 0, 0, 7.0f);
    // The field shows the active cue, 7, set just before, and not the event's own value, which is
    // a position.
    deck(0).raiseParameter(PlayerParameter_AddCueAtPosition, 0, 0, 1000.0f);
    ASSERT_TRUE(waitUntil([&] { return simulator->registerValue(1) == 7; }));
    // Unloading shows dashes and the deck number.
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, nullptr);
    deck(0).raiseProperty(PlayerProperty_Track, 0, 0);
    // Three fields change: the time shows dashes, the left place shows deck 1 and the right place
    // goes blank in place of the 7.
    ASSERT_TRUE(waitUntil([&] {
        return simulator->registerValue(7) == kDigitMinus && simulator->registerValue(0) == 1
            && simulator->registerValue(1) == kDigitBlank;
    }));
    EXPECT_EQ(simulator->led(1), 0) << "the cue light goes with the track";
    EXPECT_FALSE(unit->deck(0).loaded.load());
    EXPECT_EQ(simulator->strayBytes(), 0);
}

TEST_F(UnitTest, ATrackWithManyCuesStepsThroughTheFirstTwelveOnLoad)
{
    startUnit();
    ASSERT_TRUE(waitUntil([&] { return deck(0).listenerCount() > 0; }));
    // The count has to be there before the property is raised, as the unit reads it while it
    // handles the new track.
    deck(0).setValue(PlayerParameter_CueCount, 0, 0, 20.0f);
    loadTrack(0);
    deck(0).raiseProperty(PlayerProperty_Track, 0, 0);
    std::vector<float> expected;
    // Cues 0 to 11 in turn, although the deck has 20, and then back to 0: 13 writes in all.
    for (int cue = 0; cue <= 11; ++cue)
        expected.push_back(float(cue));
    expected.push_back(0.0f);
    ASSERT_TRUE(waitUntil([&] { return writesOf(deck(0), PlayerParameter_ActiveCue).size() >= expected.size(); }));
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_ActiveCue), expected);
    EXPECT_TRUE(unit->deck(0).loaded.load());
}

TEST_F(UnitTest, LoadPostsTheSelectedTrackToTheGuiThread)
{
    startUnit();
    auto selected = ZvString::stringWithUTF8String("selected");
    deck(kLibraryElement).setPropertyValue(LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0, selected.get());
    // 0x4B is the load button of the second side, so the track must go to deck 1.
    simulator->send(packet(0x90, 0x4B, 0x40) + packet(0x90, 0x4B, 0x00));
    // The unit only posts the load; it happens when this thread, standing in for the GUI thread,
    // drains its queue. Without the drain the wait could not end.
    ASSERT_TRUE(gui.drainUntil([&] { return !deck(1).propertySets().empty(); }));
    const PropertySet set = deck(1).propertySets().front();
    EXPECT_EQ(set.id, uint32_t(PlayerProperty_Track));
    // The very object that the library offered has to arrive, so the pointers are compared and not
    // the text.
    EXPECT_EQ(set.value.get(), selected.get());
    EXPECT_TRUE(deck(0).propertySets().empty());
}

// ---- Preferences

TEST_F(UnitTest, PreferencesRoundTripAndTheFilterTypeIsClampedOnLoad)
{
    startUnit();
    // A reference to the unit's live record, so the changes below are seen by savePreferences()
    // and loadPreferences().
    ZvDac2DeckState& record = unit->deck(1);
    record.remainFlag = true;
    record.bpmFlag = true;
    record.lastFilterType = 4;
    unit->savePreferences(1);
    EXPECT_EQ(deck(1).saveSettingsCalls(), 1) << "the deck stores its own settings too";
    // Set to other values before the load; otherwise the checks would pass even if nothing were
    // read.
    record.remainFlag = false;
    record.bpmFlag = false;
    record.lastFilterType = 0;
    unit->loadPreferences(1);
    EXPECT_TRUE(record.remainFlag.load());
    EXPECT_TRUE(record.bpmFlag.load());
    EXPECT_EQ(record.lastFilterType.load(), 4);

    auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
    // Holds one key, so that the same load shows both a value out of range and keys that are
    // missing.
    ZvObjectPtr<ZvMutableDictionary> stored = ZvMutableDictionary::dictionaryWithCapacity(1);
    stored->setObjectForKey(ZvNumber::numberWithInt(9).get(), ZvString::stringWithUTF8String("LastActivedFilter").get());
    // The key ends in the deck's number, so this entry is read for deck 2 and leaves deck 1's
    // alone.
    ASSERT_TRUE(preferences->setObjectForKey(stored.get(), ZvString::stringWithUTF8String("Dac2Input2").get()));
    unit->loadPreferences(2);
    // The stored type counts from 0, so 5 is the last of six filters and 9 is brought down to it.
    EXPECT_EQ(unit->deck(2).lastFilterType.load(), 5) << "a stored type beyond the filters";
    EXPECT_FALSE(unit->deck(2).remainFlag.load()) << "missing keys keep the default";
}

// ---- Controls (called as the port's reader would; the simulator sends nothing meanwhile)

namespace {

// Calls the unit's input methods directly from the test thread. They finish before they return, so
// their writes can be checked without waiting. This needs the initial report to be over and
// nothing else coming from the simulator.
class ControlsTest : public UnitTest
{
protected:
    // A unit whose initial report has ended, its decks loaded or not.
    void startReported(bool loaded, bool vesk1 = false)
    {
        // Tracks go in before the start, so the unit finds its decks loaded.
        if (loaded) {
            loadTrack(0);
            loadTrack(1);
        }
        // The first side's upper half ends the report; at the centre it stores nothing.
        startUnit({.initialReport = packet(0xE0, 0x04, 0)}, 0, vesk1);
        ASSERT_TRUE(waitUntil([&] { return !unit->initialReport(); }));
    }
    // The volume is a mixer parameter in scope 1 with the deck number as its element, so
    // writesOf(), which ignores the scope, is not used.
    std::vector<float> mixerVolumes(uint32_t element)
    {
        std::vector<float> values;
        for (const ParameterWrite& write : deck(kMixerElement).writes())
            if (write.id == MixerParameter_InputVolume && write.scope == 1 && write.element == element)
                values.push_back(write.value);
        return values;
    }
    // Waits until deck 1's start count has ended and its stored fader value was written.
    void waitForCountdown()
    {
        // A test that goes on earlier could find the late write of the stored fader value among
        // the writes it wants to check.
        ASSERT_TRUE(waitUntil([&] {
            return unit->deck(0).startCountdown.load() == 0 && !writesOf(deck(0), PlayerParameter_Pitch).empty();
        }));
    }
    // Advances the plug-in's clock at once.
    static void advance(double seconds) { skipped = skipped.load() + seconds; }
};

} // namespace

TEST_F(ControlsTest, FaderPacketsGiveTheFaderValueAndTheVolumeLaw)
{
    startReported(false);
    ZvDac2DeckState& record = unit->deck(0);
    // The same packets would otherwise set the deck's speed.
    record.faderIsVolume = true;
    // First byte 3 is the lower half of the first side's travel and 4 the upper half, both counted
    // from the centre, so 3/0 and 4/0 mean the same place. The law is not a straight line: halfway
    // between +6 and -90 would be -42, but the centre gives -19.5.
    const struct { uint8_t data1, data2; float decibels; } cases[] = {
        {3, 0, -19.5f},  // the centre: e = 0
        {3, 63, 6.0f},   // the bottom: e = -1, +6 dB
        {4, 63, -90.0f}, // the top: e = +1, silence
        {4, 0, -19.5f}};
    for (const auto& c : cases) {
        const size_t before = mixerVolumes(0).size();
        const std::vector<uint8_t> bytes = packet(0xE0, c.data1, c.data2);
        unit->decodePacket(bytes.data());
        const std::vector<float> written = mixerVolumes(0);
        // One write for every packet, also for the last one, which returns to a value written
        // before.
        ASSERT_EQ(written.size(), before + 1) << int(c.data1) << "/" << int(c.data2);
        EXPECT_NEAR(written.back(), c.decibels, 1e-4f) << int(c.data1) << "/" << int(c.data2);
    }
    EXPECT_TRUE(mixerVolumes(1).empty()) << "the first side's fader drives deck 1 only";
}

TEST_F(ControlsTest, TheFaderTakesOverOnlyOnceItPassesTheDecksSpeed)
{
    startReported(true);
    ZvDac2DeckState& record = unit->deck(0);
    waitForCountdown();
    deck(0).clearRecords();
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.05f);
    // Undetermined means that the next move decides from which side the fader has to approach the
    // deck's speed.
    record.takeoverState = Takeover::undetermined;
    unit->pitchFaderMoved(0, 0.2f); // 1.02, below the deck
    // The fader asks for 1 + 0.2 * 0.1 = 1.02 while the deck runs at 1.05, so it has to come up.
    // Taking over here would make the speed jump.
    EXPECT_EQ(record.takeoverState.load(), Takeover::mustComeUp);
    unit->pitchFaderMoved(0, 0.4f); // 1.04
    EXPECT_TRUE(writesOf(deck(0), PlayerParameter_Pitch).empty()) << "nothing until the fader reaches 1.05";
    unit->pitchFaderMoved(0, 0.6f); // 1.06: past it
    // Between two moves the fader went from 1.04 to 1.06 and never stood at 1.05 itself, so
    // crossing the value has to be enough.
    EXPECT_EQ(record.takeoverState.load(), Takeover::inControl);
    ASSERT_EQ(writesOf(deck(0), PlayerParameter_Pitch).size(), 1u);
    EXPECT_NEAR(writesOf(deck(0), PlayerParameter_Pitch).back(), 1.06f, 1e-5f);
    // Alt held takes over at once.
    record.takeoverState = Takeover::undetermined;
    record.altHeld = true;
    unit->pitchFaderMoved(0, -0.01f); // the whole range: 0.99
    EXPECT_EQ(record.takeoverState.load(), Takeover::inControl);
    // With alt held the move counts in full and not as a tenth: 1 - 0.01 = 0.99.
    EXPECT_NEAR(writesOf(deck(0), PlayerParameter_Pitch).back(), 0.99f, 1e-5f);
}

TEST_F(ControlsTest, JogEditsTheFilterAndStepsTheLibraryEveryFourthTick)
{
    startReported(false);
    ZvDac2DeckState& record = unit->deck(0);
    // A filter on, no modifier: ten steps raise the wet level by nine points.
    deck(0).setValue(PlayerParameter_FilterType, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_FilterWetLevel, 0, 1, 0.5f);
    // The accumulator is in percent and matches the level of 0.5 set above; the deck receives a
    // hundredth of it.
    record.wetAccumulator = 50.0f;
    for (int step = 0; step < 10; ++step)
        unit->jogTick(0, 1);
    // Nine points over ten steps are 0.9 a step: 50 + 9 = 59, written as 0.59.
    EXPECT_NEAR(record.wetAccumulator.load(), 59.0f, 1e-3f);
    EXPECT_NEAR(writesOf(deck(0), PlayerParameter_FilterWetLevel, 1).back(), 0.59f, 1e-5f);
    // Shift + jog: the gain in half-decibel steps, no further than 16 dB.
    record.shiftHeld = true;
    deck(0).setValue(PlayerParameter_FilterAmplitude, 0, 1, 15.2f);
    unit->jogTick(0, 1);
    unit->jogTick(0, 1);
    unit->jogTick(0, 1);
    // The first step goes from 15.2 to the next half decibel, 15.5, and not to 15.7. The second
    // reaches 16 and the third writes nothing, hence two values for three ticks.
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_FilterAmplitude, 1), (std::vector<float>{15.5f, 16.0f}));
    // Marks the shift as used, so that its release does not also toggle the wait list.
    EXPECT_TRUE(record.shiftUsed.load());
    record.shiftHeld = false;
    // No filter, no track: four ticks for one track, five tracks at a time with memory held.
    deck(0).setValue(PlayerParameter_FilterType, 0, 0, 0.0f);
    ZvFakeControllerUnit& library = deck(kLibraryElement);
    for (int step = 0; step < 8; ++step)
        unit->jogTick(0, step < 4 ? 1 : -1);
    // Eight ticks give two steps: four forward make 1, four back make -1.
    EXPECT_EQ(writesOf(library, LibraryParameter_TrackStep), (std::vector<float>{1.0f, -1.0f}));
    record.memoryHeld = true;
    for (int step = 0; step < 4; ++step)
        unit->jogTick(0, 1);
    // Memory changes the size of a step, not the number of ticks it takes.
    EXPECT_EQ(writesOf(library, LibraryParameter_TrackStep).back(), 5.0f);
    EXPECT_TRUE(record.memoryUsed.load());
}

TEST_F(ControlsTest, FasterJogStepsBendMoreAndSlowOnesNotAtAll)
{
    startReported(true);
    // Without this the stored fader value could be written in the middle of the measurement.
    waitForCountdown();
    // The unit thread's refresh, which returns a resting bend to 1, leaves deck 1 alone.
    unit->deck(0).inputSeen = false;
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    // The bend is wanted on a running deck outside stutter mode, which Studder at 1 means.
    deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    const auto bendAfterSteps = [&](double interval) {
        // Each run starts from the same average; otherwise the first steps would still carry the
        // speed of the run before.
        unit->deck(0).jogIntervalAverage = kDefaultJogInterval;
        for (int step = 0; step < 8; ++step) {
            // The clock moves before the tick, so that the tick measures this interval and the
            // test need not sleep.
            advance(interval);
            unit->jogTick(0, 1);
        }
        return writesOf(deck(0), PlayerParameter_PitchBend).back();
    };
    const float fast = bendAfterSteps(0.01);
    const float medium = bendAfterSteps(0.04);
    const float slow = bendAfterSteps(0.06);
    EXPECT_GT(fast, medium);
    EXPECT_GT(medium, 1.0f);
    // At 60 ms the bend is 1 exactly, so slow turning leaves the speed alone and does not bend it
    // a little.
    EXPECT_FLOAT_EQ(slow, 1.0f) << "steps 50 ms or more apart bend by nothing";
    // An upper bound for the quickest run: 10 ms steps may speed the deck up by 7.5 percent at
    // most.
    EXPECT_LE(fast, 1.075f);
}

TEST_F(ControlsTest, OwnFaderEchoesOnlyCountDownAndForeignChangesArmThePickUp)
{
    startReported(true);
    ZvDac2DeckState& record = unit->deck(0);
    waitForCountdown();
    ASSERT_TRUE(waitUntil([&] { return deck(0).listenerCount() > 0; }));
    deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
    // The stored fader value applied at the end of the count was written without its echo here.
    record.pitchWriteCounter = 0;
    unit->pitchFaderMoved(0, 0.3f); // writes 1.03
    // One write is out and one report of it is expected. The counter lets the unit tell its own
    // change from one made elsewhere.
    ASSERT_EQ(record.pitchWriteCounter.load(), 1);
    // The fake deck's report of the value just written, raised by hand.
    deck(0).raiseParameter(PlayerParameter_Pitch, 0, 0, 1.03f);
    ASSERT_TRUE(waitUntil([&] { return record.pitchWriteCounter.load() == 0; }));
    EXPECT_EQ(record.takeoverState.load(), Takeover::inControl) << "its own echo";
    // The mouse moves the pitch above the fader: the fader must come up to it.
    deck(0).raiseParameter(PlayerParameter_Pitch, 0, 0, 1.08f);
    // The counter was 0, so this change is foreign. At 1.08 it lies above the fader's 1.03, so the
    // fader has to come up.
    ASSERT_TRUE(waitUntil([&] { return record.takeoverState.load() == Takeover::mustComeUp; }));
    // A foreign change must not take the counter below 0, or a later change by the unit would be
    // judged wrongly.
    EXPECT_EQ(record.pitchWriteCounter.load(), 0);
    // As a volume fader it keeps control whatever the pitch does.
    record.faderIsVolume = true;
    record.takeoverState = Takeover::inControl;
    deck(0).raiseParameter(PlayerParameter_Pitch, 0, 0, 0.95f);
    deck(0).raiseParameter(PlayerParameter_QuantizeDisabled, 0, 0, 0.0f);
    // The second event is a marker: events are handled in order, so once its light is on the pitch
    // change before it has been dealt with as well.
    ASSERT_TRUE(waitUntil([&] { return simulator->indicator(4) == 1; })) << "later events were handled";
    EXPECT_EQ(record.takeoverState.load(), Takeover::inControl);
}

TEST_F(ControlsTest, TheSyncLightFollowsTheHalfBeatAndWritesNeverInterleave)
{
    startReported(true);
    ZvDac2DeckState& record = unit->deck(0);
    // The unit thread refreshes a deck once input from its side was seen. This test sends none, so
    // it sets the mark itself.
    record.inputSeen = true;
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    ZvFakeControllerUnit& master = deck(kMasterElement);
    for (int beat = 0; beat < 4; ++beat) {
        const bool on = beat % 2 == 0;
        master.setValue(MasterParameter_HalfBeatIndicator, 0, 0, on ? 1.0f : 0.0f);
        // The parameter is set without an event, so the light can change only because the unit
        // thread reads the value in its own round.
        ASSERT_TRUE(waitUntil([&] { return simulator->led(kLedSync) == (on ? 1 : 0); })) << beat;
    }
    // The test thread writes while the unit thread refreshes: every message arrives whole.
    for (int i = 0; i < 200; ++i)
        unit->showTwoDigits(1, i % 100);
    // The last number is 199 % 100 = 99, so the right place of the second side ends at 9.
    ASSERT_TRUE(waitUntil([&] { return simulator->registerValue(17) == 9; }));
    EXPECT_EQ(simulator->strayBytes(), 0);
}

// ---- The pick-up after a key-lock switch

TEST_F(ControlsTest, AfterAKeyLockSwitchTheFaderWaitsForTheSpeedThatNowApplies)
{
    // The pitch applies without key lock and the tempo with it. After a switch the deck may run at
    // another speed than the one the fader was driving, and the next small move would make it
    // jump.
    startReported(true);
    ZvDac2DeckState& record = unit->deck(0);
    waitForCountdown();
    ASSERT_TRUE(waitUntil([&] { return deck(0).listenerCount() > 0; }));
    // The fader stands at 1.02 and drives the deck; then key lock switches to the other speed.
    const struct { const char* what; bool stretch; float speed; Takeover state; float nextMove; bool writes; } cases[] = {
        {"key lock on, tempo above the fader", true, 1.05f, Takeover::mustComeUp, 0.3f, false},
        {"key lock on, tempo above, the fader passes it", true, 1.05f, Takeover::mustComeUp, 0.6f, true},
        {"key lock on, tempo below the fader", true, 0.98f, Takeover::mustComeDown, 0.1f, false},
        {"key lock on, tempo below, the fader passes it", true, 0.98f, Takeover::mustComeDown, -0.3f, true},
        {"key lock off, pitch above the fader", false, 1.05f, Takeover::mustComeUp, 0.3f, false},
        {"key lock off, pitch below the fader", false, 0.95f, Takeover::mustComeDown, 0.0f, false},
        {"the speed the fader asks for", true, 1.02f, Takeover::inControl, 0.3f, true},
    };
    // Goes up by 1 for every case. A value used twice would already be in the record and would end
    // the wait before the switch was handled.
    float marker = 1000.0f;
    for (const auto& c : cases) {
        // The fader at 1.02 in control of the speed that applies before the switch.
        deck(0).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, c.stretch ? 0.0f : 1.0f);
        record.takeoverState = Takeover::inControl;
        // Puts the fader at 1 + 0.2 * 0.1 = 1.02 and makes it the target that the new speed is
        // compared with.
        unit->pitchFaderMoved(0, 0.2f);
        ASSERT_NEAR(record.faderTarget.load(), 1.02f, 1e-6f) << c.what;
        // The switch: the other speed applies now.
        deck(0).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, c.stretch ? 1.0f : 0.0f);
        // The fader's own target where the case means the same speed.
        const float target = record.faderTarget.load();
        // For the case of equal speeds the record's own float is written back, because 1.02 as
        // calculated and 1.02 as written in the table may differ in the last bit.
        deck(0).setValue(c.stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch, 0, 0,
                         std::fabs(c.speed - target) < 1e-6f ? target : c.speed);
        // This event is what makes the unit compare the fader with the speed that now applies.
        deck(0).raiseParameter(PlayerParameter_TimeStretchEnabled, 0, 0, c.stretch ? 1.0f : 0.0f);
        // A later event marks when the switch has been handled.
        marker += 1.0f;
        deck(0).raiseParameter(PlayerParameter_TotalFrames, 0, 0, marker);
        ASSERT_TRUE(waitUntil([&] { return record.totalFrames.load() == marker; })) << c.what;
        EXPECT_EQ(record.takeoverState.load(), c.state) << c.what;
        // The next fader move.
        deck(0).clearRecords();
        // The write is expected on the parameter that applies after the switch.
        const uint32_t speedId = c.stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch;
        unit->pitchFaderMoved(0, c.nextMove);
        const std::vector<float> written = writesOf(deck(0), speedId);
        if (c.writes) {
            ASSERT_EQ(written.size(), 1u) << c.what;
            // A move to 0.6 asks for 1.06 and passes 1.05; one to -0.3 asks for 0.97 and passes
            // 0.98. A move to 0.1 asks for 1.01, still above 0.98, and so writes nothing.
            EXPECT_NEAR(written[0], 1.0f + c.nextMove * 0.1f, 1e-5f) << c.what;
        } else {
            // The message is evaluated only when the check fails, that is, when there is a first
            // element to show.
            EXPECT_TRUE(written.empty()) << c.what << ": the deck jumped to " << written.front();
        }
    }
    // As a volume fader it stays in control.
    record.faderIsVolume = true;
    record.takeoverState = Takeover::inControl;
    // Far from the fader's position, so a speed fader would have to wait here.
    deck(0).setValue(PlayerParameter_Tempo, 0, 0, 1.2f);
    deck(0).raiseParameter(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    deck(0).raiseParameter(PlayerParameter_TotalFrames, 0, 0, marker + 1.0f);
    ASSERT_TRUE(waitUntil([&] { return record.totalFrames.load() == marker + 1.0f; }));
    EXPECT_EQ(record.takeoverState.load(), Takeover::inControl);
}

// ---- Packet tables: each case's packets go through the simulator, followed by a shift press and
// release on the second side; once its wait-list toggle lands, the case's packets were handled.

namespace {

// One expected or recorded write in a form that can be listed in a table. Scope and element come
// last with defaults of 0, so most rows leave them out.
struct Write
{
    uint32_t controller;
    uint32_t id;
    float value;
    uint32_t scope = 0;
    uint32_t element = 0;
};

// Lets a failed comparison of two lists print its writes readably.
std::ostream& operator<<(std::ostream& out, const Write& write)
{
    return out << "{" << write.controller << ": " << write.id << " [" << write.scope << "," << write.element
               << "] = " << write.value << "}";
}

// The tolerance grows with the expected value but is never below 1e-5. Near 2646000 it is about 26
// frames; for fade steps of 0.0005 it is 1e-5, still far below the 0.001 between a step up and a
// step down.
bool operator==(const Write& a, const Write& b)
{
    return a.controller == b.controller && a.id == b.id && a.scope == b.scope && a.element == b.element
        && std::fabs(a.value - b.value) <= 1e-5f * std::max(1.0f, std::fabs(b.value));
}

// A first-side button (code 1-13) pressed or released.
std::vector<uint8_t> press(uint8_t code) { return packet(0x90, uint8_t(0x4F + code), 0x40); }
std::vector<uint8_t> release(uint8_t code) { return packet(0x90, uint8_t(0x4F + code), 0x00); }
// Press and release in one block, so both reach the unit with next to no time between them and
// count as a short press.
std::vector<uint8_t> click(uint8_t code) { return press(code) + release(code); }
// Button `code` pressed and released while `modifier` is held.
std::vector<uint8_t> under(uint8_t modifier, const std::vector<uint8_t>& bytes)
{
    // The modifier is let go last, so its release is tested too: once it was used with another
    // button it must not act on its own.
    return press(modifier) + bytes + release(modifier);
}

// The order fixes the codes, which press() and release() add to 0x4F: kPlay is 0x50, kCue 0x51 and
// kFilter 0x5C.
enum Code : uint8_t {
    kPlay = 1, kCue, kSync, kForward, kBack, kShift, kPrevious, kMemory, kNext, kLoop, kAlt, kLoad, kFilter
};

// Feeds tables of packets through the whole input path. A row starts from baseline(), changes what
// it needs, sends its bytes with send(), which waits until they were handled, and compares the
// recorded writes with writesTo().
class PacketTableTest : public ControlsTest
{
protected:
    // Returns once both decks' start counts are over and the unit listens, so nothing left from
    // the start can mix with the first row.
    void start(bool vesk1 = false)
    {
        startReported(true, vesk1);
        waitForCountdown();
        // The second side's stored fader value applies a pass later.
        ASSERT_TRUE(waitUntil([&] {
            return unit->deck(1).startCountdown.load() == 0 && !writesOf(deck(1), PlayerParameter_Pitch).empty();
        }));
        ASSERT_TRUE(waitUntil([&] { return deck(0).listenerCount() > 0; }));
    }
    // Deck 1 loaded and paused at no cue, nothing held, nothing synced or looping.
    void baseline()
    {
        // Three decks, because a side can be switched to the third.
        for (uint32_t element : {0u, 1u, 2u}) {
            ZvFakeControllerUnit& d = deck(element);
            // Values that earlier rows may have changed, directly or through the unit. 1 for
            // Studder means that the deck is not in stutter mode.
            for (auto [id, value] : std::initializer_list<std::pair<uint32_t, float>>{
                     {PlayerParameter_Run, 0.0f}, {PlayerParameter_Studder, 1.0f}, {PlayerParameter_Cue, 0.0f},
                     {PlayerParameter_PlayMode, 0.0f}, {PlayerParameter_SyncToMaster, 0.0f},
                     {PlayerParameter_TimeStretchEnabled, 0.0f}, {PlayerParameter_FilterType, 0.0f},
                     {PlayerParameter_QuantizeDisabled, 0.0f}, {PlayerParameter_HQTimeStretchEnabled, 0.0f},
                     {PlayerParameter_CueLength, 0.0f}, {PlayerParameter_PitchBend, 1.0f},
                     {PlayerParameter_TempoBend, 1.0f}, {PlayerParameter_Pitch, 1.0f}, {PlayerParameter_Tempo, 1.0f},
                     {PlayerParameter_BasePitch, 1.0f}, {PlayerParameter_BaseTempo, 1.0f},
                     {PlayerParameter_BpmIdInMaster, 0.0f}, {PlayerParameter_Bpm, 0.0f},
                     {PlayerParameter_PitchFadeStep, 0.0f}, {PlayerParameter_PitchFade, 0.5f},
                     {PlayerParameter_JogScratchOn, 0.0f}, {PlayerParameter_Transpose, 0.0f},
                     {PlayerParameter_ActiveCue, 0.0f}, {PlayerParameter_CueCount, 0.0f}})
                d.setValue(id, 0, 0, value);
            // No property means a track without a tempo, so a sync has nothing to match until a
            // row sets one.
            d.setPropertyValue(PlayerProperty_Bpm, 0, 0, nullptr);
            ZvDac2DeckState& record = unit->deck(element);
            // The unit's own record must be put back too; resetting the fake deck alone would
            // leave the last row's fade, fader or filter behind.
            record.fadeDirection = 0;
            record.faderIsVolume = false;
            record.takeoverState = Takeover::inControl;
            record.bendStripActive = false;
            record.lastFilterType = 0;
        }
        for (uint32_t slot = 0; slot < 4; ++slot)
            deck(kMasterElement).setValue(MasterParameter_BpmPlayer, 0, slot, 0.0f);
        deck(kMixerElement).setValue(MixerParameter_Cue, 1, 0, 0.0f);
        // Comes last and covers all the controllers, so that a row sees the writes its own packets
        // caused.
        for (uint32_t element = 0; element <= kMasterElement; ++element)
            deck(element).clearRecords();
    }
    // The baseline with deck 1 running or not, in stutter mode or not, in that play mode.
    void baseline(float run, float studder, float playMode)
    {
        // The full reset first and the three values afterwards, or the reset would undo them.
        baseline();
        deck(0).setValue(PlayerParameter_Run, 0, 0, run);
        deck(0).setValue(PlayerParameter_Studder, 0, 0, studder);
        deck(0).setValue(PlayerParameter_PlayMode, 0, 0, playMode);
    }
    // Sends the bytes and waits until the unit has handled them.
    void send(const std::vector<uint8_t>& bytes)
    {
        ZvFakeControllerUnit& library = deck(kLibraryElement);
        // Counted before sending, since a test may send several times without clearing the
        // records. The wait is for one toggle more than that.
        const size_t marks = writesOf(library, LibraryParameter_ToggleWaitlist).size();
        // Shift of the second side, so a modifier held on the first side between two sends stays
        // held and unused. The bytes are handled in order, so the toggle comes after everything
        // before it.
        simulator->send(bytes + packet(0x90, 0x45, 0x40) + packet(0x90, 0x45, 0x00));
        ASSERT_TRUE(waitUntil([&] { return writesOf(library, LibraryParameter_ToggleWaitlist).size() > marks; }));
    }
    // The writes of these ids, controller by controller (decks 0-2, library, mixer, master).
    std::vector<Write> writesTo(const std::vector<uint32_t>& ids)
    {
        std::vector<Write> found;
        // The list is ordered by controller first and by time within a controller. Expected lists
        // have to be written in that order, and the order between two controllers is not tested.
        for (uint32_t element = 0; element <= kMasterElement; ++element)
            for (const ParameterWrite& write : deck(element).writes())
                if (std::find(ids.begin(), ids.end(), write.id) != ids.end())
                    found.push_back({element, write.id, write.value, write.scope, write.element});
        return found;
    }
    void setBpmProperty(uint32_t element, float bpm)
    {
        deck(element).setPropertyValue(PlayerProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(bpm, 2).get());
    }
};

} // namespace

TEST_F(PacketTableTest, SyncReleasedMatchesTheTempoOfTheChosenMasterSlot)
{
    start();
    const struct
    {
        const char* what;
        // The number of the master's own entry for its tempo, given as a parameter value. It
        // selects the slot that is matched.
        float inMaster;
        bool filter, stretch, synced;
        // A track tempo of 0 leaves the property unset instead of storing a 0.
        float trackBpm, basePitch, baseTempo;
        // The new speed is the slot's tempo over the track's tempo times the base speed: 126 / 120
        // = 1.05, and with a base of 0.5, 126 / 60 = 2.1. A base pitch of 0 gives no write, but a
        // base tempo of 0 writes a tempo of 1.
        std::vector<Write> expected;
    } cases[] = {
        {"slot 1 for deck 0 in the master", 0, false, false, false, 120, 1, 1, {{0, PlayerParameter_Pitch, 126.0f / 120.0f}}},
        {"slot 2 while filter is held", 0, true, false, false, 120, 1, 1, {{0, PlayerParameter_Pitch, 132.0f / 120.0f}}},
        {"slot 0 for deck 1", 1, false, false, false, 120, 1, 1, {{0, PlayerParameter_Pitch, 124.0f / 120.0f}}},
        {"slot 2 for deck 1 with filter", 1, true, false, false, 120, 1, 1, {{0, PlayerParameter_Pitch, 132.0f / 120.0f}}},
        {"slot 0 for deck 2", 2, false, false, false, 120, 1, 1, {{0, PlayerParameter_Pitch, 124.0f / 120.0f}}},
        {"slot 1 for deck 2 with filter", 2, true, false, false, 120, 1, 1, {{0, PlayerParameter_Pitch, 126.0f / 120.0f}}},
        {"no slot for 3", 3, false, false, false, 120, 1, 1, {}},
        {"no slot for -1", -1, false, false, false, 120, 1, 1, {}},
        {"a track without a tempo", 0, false, false, false, 0, 1, 1, {}},
        {"over the base pitch", 0, false, false, false, 120, 0.5f, 1, {{0, PlayerParameter_Pitch, 126.0f / 60.0f}}},
        {"no base pitch: nothing to match", 0, false, false, false, 120, 0, 1, {}},
        {"key lock: the tempo", 0, false, true, false, 120, 0.5f, 1, {{0, PlayerParameter_Tempo, 126.0f / 60.0f}}},
        {"key lock without a base tempo: the tempo stays", 0, false, true, false, 120, 1, 0, {{0, PlayerParameter_Tempo, 1.0f}}},
        {"a synced deck: sync off at the press, the match at the release", 0, false, false, true, 120, 1, 1,
         {{0, PlayerParameter_SyncToMaster, 0.0f}, {0, PlayerParameter_Pitch, 126.0f / 120.0f}}},
    };
    for (const auto& c : cases) {
        baseline();
        deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, c.inMaster);
        deck(0).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, c.stretch ? 1.0f : 0.0f);
        deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, c.synced ? 1.0f : 0.0f);
        deck(0).setValue(PlayerParameter_BasePitch, 0, 0, c.basePitch);
        deck(0).setValue(PlayerParameter_BaseTempo, 0, 0, c.baseTempo);
        if (c.trackBpm != 0.0f)
            setBpmProperty(0, c.trackBpm);
        // Three different tempos, so the speed written shows which slot was read.
        for (auto [slot, bpm] : {std::pair{0u, 124.0f}, std::pair{1u, 126.0f}, std::pair{2u, 132.0f}})
            deck(kMasterElement).setValue(MasterParameter_BpmPlayer, 0, slot, bpm);
        // With filter held, sync is pressed and released inside it. The filter type is among the
        // writes compared, so the filter's release must not switch a filter.
        send(c.filter ? under(kFilter, click(kSync)) : click(kSync));
        EXPECT_EQ(writesTo({PlayerParameter_Pitch, PlayerParameter_Tempo, PlayerParameter_SyncToMaster,
                            PlayerParameter_FilterType}),
                  c.expected)
            << c.what;
    }
    // The master's tempo of the slot is 0: nothing.
    baseline();
    // The baseline left all slots at 0 and the track now has a tempo, so it is the missing master
    // tempo alone that prevents a match.
    setBpmProperty(0, 120);
    send(click(kSync));
    EXPECT_TRUE(writesTo({PlayerParameter_Pitch, PlayerParameter_Tempo}).empty());
}

TEST_F(PacketTableTest, SyncHeldOverOneAndAHalfSecondsMakesTheDeckTheSyncMaster)
{
    start();
    const struct { const char* what; bool otherSynced; double held; std::vector<Write> expected; } cases[] = {
        {"no deck synced: the master takes the deck's tempo", false, 2.0,
         {{0, PlayerParameter_SyncToMaster, 1.0f}, {kMasterElement, MasterParameter_Bpm, 125.0f}}},
        {"another deck synced: the master's tempo stays", true, 2.0, {{0, PlayerParameter_SyncToMaster, 1.0f}}},
    };
    for (const auto& c : cases) {
        baseline();
        // The deck's present tempo, 125, differs from the track's 120, so the write to the master
        // shows which of them was taken.
        deck(0).setValue(PlayerParameter_Bpm, 0, 0, 125.0f);
        deck(1).setValue(PlayerParameter_SyncToMaster, 0, 0, c.otherSynced ? 1.0f : 0.0f);
        setBpmProperty(0, 120);
        // Gives a short press something to match. If the release were taken for one, a pitch write
        // would appear.
        deck(kMasterElement).setValue(MasterParameter_BpmPlayer, 0, 1, 126.0f);
        // Any value but 0 will do: the check at the end wants it cleared.
        unit->deck(0).faderMasterBpm = 130.0f;
        send(press(kSync));
        // Moves the clock past the limit at once, with the button still down.
        advance(c.held);
        // The write has to come while the button is held, so the unit's own thread must notice the
        // time; no packet tells it.
        ASSERT_TRUE(waitUntil([&] { return !writesOf(deck(0), PlayerParameter_SyncToMaster).empty(); })) << c.what;
        send(release(kSync));
        // The release of a long press on a deck now synced does nothing more.
        std::vector<Write> written = writesTo({PlayerParameter_SyncToMaster, PlayerParameter_Pitch, MasterParameter_Bpm});
        std::stable_sort(written.begin(), written.end(),
                         [](const Write& a, const Write& b) { return a.controller < b.controller; });
        EXPECT_EQ(written, c.expected) << c.what;
        EXPECT_FLOAT_EQ(unit->deck(0).faderMasterBpm.load(), 0.0f) << c.what;
    }
}

TEST_F(PacketTableTest, LoopHeldWithForwardOrBackDoublesOrEndsTheLoopAndTheVesk1EditsOutsideLoops)
{
    const struct
    {
        const char* what;
        // Selects the run of the outer loop in which the row is used, since the model is fixed
        // when the unit starts.
        bool vesk1;
        uint8_t button;
        // The length is in frames. At 44100 a second, 60 s are 2646000: doubling 1323000 just
        // reaches that and is allowed, while doubling 1323000.5 gives 2646001 and is refused.
        float playMode, run, cueLength;
        std::vector<Write> expected;
    } cases[] = {
        {"doubles a playing loop", false, kForward, 2, 1, 1323000.0f, {{0, PlayerParameter_CueLength, 2646000.0f}}},
        {"in play mode 4 too", false, kForward, 4, 1, 44100.0f, {{0, PlayerParameter_CueLength, 88200.0f}}},
        {"not past 60 s", false, kForward, 2, 1, 1323000.5f, {}},
        {"not from 60 s", false, kForward, 2, 1, 2646000.0f, {}},
        {"back ends the loop here", false, kBack, 2, 1, 44100.0f, {{0, PlayerParameter_LoopEndAtCurrentPosition, 1.0f}}},
        {"a paused deck", false, kForward, 2, 0, 44100.0f, {}},
        {"DAC-2 outside a loop: back does nothing", false, kBack, 0, 1, 0.0f, {}},
        {"DAC-2 outside a loop: forward does nothing", false, kForward, 0, 1, 0.0f, {}},
        {"Vesk1 outside a loop: back makes a four-beat loop", true, kBack, 0, 1, 0.0f,
         {{0, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f}}},
        {"Vesk1 outside a loop: forward switches quantize", true, kForward, 0, 0, 0.0f,
         {{0, PlayerParameter_QuantizeDisabled, 1.0f}}},
        {"Vesk1 in a loop doubles it", true, kForward, 2, 1, 1000.0f, {{0, PlayerParameter_CueLength, 2000.0f}}},
    };
    for (const bool vesk1 : {false, true}) {
        // A new unit on a new simulator for each model.
        start(vesk1);
        for (const auto& c : cases) {
            if (c.vesk1 != vesk1)
                continue;
            baseline(c.run, 1.0f, c.playMode);
            deck(0).setValue(PlayerParameter_CueLength, 0, 0, c.cueLength);
            send(under(kLoop, click(c.button)));
            // The loop button was used: its release neither leaves the loop nor reloops.
            EXPECT_EQ(writesTo({PlayerParameter_CueLength, PlayerParameter_LoopEndAtCurrentPosition,
                                PlayerParameter_Make4BeatLoopCueAtCurrentPosition, PlayerParameter_QuantizeDisabled,
                                PlayerParameter_PlayMode, PlayerParameter_ReLoop}),
                      c.expected)
                << c.what;
            // The quantize switch is a setting that outlives the track, so it is stored at once.
            if (c.button == kForward && vesk1 && c.playMode == 0.0f) {
                EXPECT_EQ(deck(0).saveSettingsCalls(), 1) << c.what << ": the setting is saved";
            }
        }
        // The old unit has to be finished before the next start, which replaces the simulator its
        // thread is using.
        unit->stopAndJoin();
        unit = nullptr;
    }
}

TEST_F(PacketTableTest, MemoryAndFilterCombinations)
{
    start();
    // Everything these buttons can write, so a row also fails on a side effect, such as a modifier
    // acting again on its release.
    const uint32_t watched[] = {PlayerParameter_FilterType, PlayerParameter_HQTimeStretchEnabled,
                                PlayerParameter_TimeStretchEnabled, PlayerParameter_AddCueAtPosition,
                                PlayerParameter_ActiveCue, PlayerParameter_ClearCue, PlayerParameter_Cue,
                                PlayerParameter_Make4BeatLoopCueAtCurrentPosition, PlayerParameter_PlayMode,
                                PlayerParameter_ReLoop, LibraryParameter_PlayListStep,
                                LibraryParameter_ToggleFocusWaitlistTracks, MixerParameter_Cue};
    const struct
    {
        const char* what;
        // Runs after the baseline and changes what the row needs.
        std::function<void()> arrange;
        std::vector<uint8_t> bytes;
        // The filter type counts from 1, with 0 for none, while the remembered one counts from 0:
        // a remembered 4 turns on type 5. At either end the same type is written again.
        std::vector<Write> expected;
    } cases[] = {
        {"memory alone, pitch fader: nothing", [] {}, click(kMemory), {}},
        {"memory alone, volume fader: the headphone cue", [&] { unit->deck(0).faderIsVolume = true; }, click(kMemory),
         {{kMixerElement, MixerParameter_Cue, 1.0f, 1, 0}}},
        {"memory + cue adds a cue on the half beat", [&] {
             deck(0).setValue(PlayerParameter_FindHalfBeatPosition, 0, 0, 50000.0f);
             // The new cue becomes the active one. Cues count from 0, so with three present its
             // number is 3.
             deck(0).setValue(PlayerParameter_CueCount, 0, 0, 3.0f);
         },
         under(kMemory, click(kCue)),
         {{0, PlayerParameter_AddCueAtPosition, 50000.0f}, {0, PlayerParameter_ActiveCue, 3.0f}}},
        {"memory + cue without quantize in stutter mode", [&] {
             deck(0).setValue(PlayerParameter_QuantizeDisabled, 0, 0, 1.0f);
             deck(0).setValue(PlayerParameter_Position, 0, 0, 61234.0f);
             // In stutter mode the new cue is also gone to, hence the third write. Without
             // quantize the plain position is taken and no half beat is looked for.
             deck(0).setValue(PlayerParameter_Studder, 0, 0, 0.0f);
         },
         under(kMemory, click(kCue)),
         {{0, PlayerParameter_AddCueAtPosition, 61234.0f}, {0, PlayerParameter_ActiveCue, 0.0f},
          {0, PlayerParameter_Cue, 1.0f}}},
        {"cue held + memory clears the active cue", [&] { deck(0).setValue(PlayerParameter_ActiveCue, 0, 0, 2.0f); },
         under(kCue, click(kMemory)), {{0, PlayerParameter_Cue, 1.0f}, {0, PlayerParameter_ClearCue, 2.0f}}},
        {"memory + forward steps the play list", [] {}, under(kMemory, click(kForward)),
         {{kLibraryElement, LibraryParameter_PlayListStep, 1.0f}}},
        {"memory + back steps it back", [] {}, under(kMemory, click(kBack)),
         {{kLibraryElement, LibraryParameter_PlayListStep, -1.0f}}},
        {"filter + memory switches the better time stretch", [] {}, under(kFilter, click(kMemory)),
         {{0, PlayerParameter_HQTimeStretchEnabled, 1.0f}}},
        {"filter + forward: the next filter", [&] { deck(0).setValue(PlayerParameter_FilterType, 0, 0, 3.0f); },
         under(kFilter, click(kForward)), {{0, PlayerParameter_FilterType, 4.0f}}},
        {"filter + forward stays at the last filter", [&] { deck(0).setValue(PlayerParameter_FilterType, 0, 0, 6.0f); },
         under(kFilter, click(kForward)), {{0, PlayerParameter_FilterType, 6.0f}}},
        {"filter + back stays at the first", [&] { deck(0).setValue(PlayerParameter_FilterType, 0, 0, 1.0f); },
         under(kFilter, click(kBack)), {{0, PlayerParameter_FilterType, 1.0f}}},
        {"filter + forward without a filter: the filter button's own release", [&] { unit->deck(0).lastFilterType = 2; },
         under(kFilter, click(kForward)), {{0, PlayerParameter_FilterType, 3.0f}}},
        {"filter + next switches key lock on", [] {}, under(kFilter, click(kNext)),
         {{0, PlayerParameter_TimeStretchEnabled, 1.0f}}},
        {"filter + next with key lock on: nothing", [&] { deck(0).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f); },
         under(kFilter, click(kNext)), {}},
        {"filter + previous switches it off", [&] { deck(0).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f); },
         under(kFilter, click(kPrevious)), {{0, PlayerParameter_TimeStretchEnabled, 0.0f}}},
        {"filter alone turns the last filter on", [&] { unit->deck(0).lastFilterType = 4; }, click(kFilter),
         {{0, PlayerParameter_FilterType, 5.0f}}},
        {"filter alone turns a filter off", [&] { deck(0).setValue(PlayerParameter_FilterType, 0, 0, 2.0f); },
         click(kFilter), {{0, PlayerParameter_FilterType, 0.0f}}},
        {"filter + loop makes a four-beat loop", [] {}, under(kFilter, click(kLoop)),
         {{0, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f}}},
        {"loop + filter on a running deck: momentary play mode 3", [&] { deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f); },
         under(kLoop, click(kFilter)), {{0, PlayerParameter_PlayMode, 3.0f}}},
        {"loop + filter on a paused deck: nothing", [] {}, under(kLoop, click(kFilter)), {}},
        {"shift + filter focuses the wait list", [] {}, under(kShift, click(kFilter)),
         {{kLibraryElement, LibraryParameter_ToggleFocusWaitlistTracks, 1.0f}}},
        {"loop alone outside a loop reloops", [] {}, click(kLoop), {{0, PlayerParameter_ReLoop, 1.0f}}},
        {"loop alone in a loop leaves it", [&] { deck(0).setValue(PlayerParameter_PlayMode, 0, 0, 2.0f); }, click(kLoop),
         {{0, PlayerParameter_PlayMode, 0.0f}}},
    };
    for (const auto& c : cases) {
        baseline();
        c.arrange();
        send(c.bytes);
        EXPECT_EQ(writesTo({std::begin(watched), std::end(watched)}), c.expected) << c.what;
        const ZvDac2DeckState& record = unit->deck(0);
        // A mark left behind would make the next lone press of that button do nothing.
        EXPECT_FALSE(record.memoryUsed.load() || record.filterUsed.load() || record.loopUsed.load()
                     || record.shiftUsed.load())
            << c.what << ": a released modifier keeps no used mark";
    }
    // Memory + sync turns the fader into a volume fader that must find the mixer's volume first.
    baseline();
    // Sync under memory changes what the fader does. It must neither sync the deck nor, on
    // memory's release, switch the headphone cue, although the fader is a volume fader by then.
    send(under(kMemory, click(kSync)));
    EXPECT_TRUE(unit->deck(0).faderIsVolume.load());
    EXPECT_EQ(unit->deck(0).takeoverState.load(), Takeover::undetermined);
    EXPECT_TRUE(writesTo({MixerParameter_Cue, PlayerParameter_SyncToMaster}).empty());
    EXPECT_EQ(deck(0).saveSettingsCalls(), 1);
    // Loop + filter held longer than a quarter second: play mode 3 only while held.
    baseline();
    deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    send(press(kLoop) + press(kFilter));
    // Over the quarter second that separates a tap from a hold. In the table the tap leaves play
    // mode 3 on; here the release writes 0.
    advance(0.3);
    send(release(kFilter) + release(kLoop));
    EXPECT_EQ(writesTo({PlayerParameter_PlayMode}),
              (std::vector<Write>{{0, PlayerParameter_PlayMode, 3.0f}, {0, PlayerParameter_PlayMode, 0.0f}}));
}

TEST_F(PacketTableTest, MemoryAndLoadSwitchASideToTheThirdDeckAndBack)
{
    start();
    baseline();
    loadTrack(2);
    // Which side shows the deck: 0 or 1 for a side, -1 for a deck that gave its side to the third
    // one. The third deck has 2 while it is on neither.
    const auto side = [&](uint32_t element) { return unit->deck(element).side.load(); };
    const auto redirected = [&](uint32_t element) { return unit->deck(element).redirect.load(); };
    // Memory and load of the second side: 0x57 and 0x5B less 0x10.
    const std::vector<uint8_t> secondSideMemoryLoad =
        packet(0x90, 0x47, 0x40) + packet(0x90, 0x4B, 0x40) + packet(0x90, 0x4B, 0x00) + packet(0x90, 0x47, 0x00);
    const struct
    {
        const char* what;
        std::function<void()> arrange;
        std::vector<uint8_t> bytes;
        // For decks 0, 1 and 2 in turn. The first switch gives -1, 1, 0: deck 0 has lost its side
        // and the third deck stands on side 0.
        std::array<int32_t, 3> sides;
        std::array<bool, 3> redirects;
        uint32_t thirdOrBack; // whose takeover state the switch set
        // The fader still stands at the old deck's speed: going from 1.0 to 1.05 it must come up,
        // and on the way back it must come down. With key lock deck 1's tempo of 1.08 is compared
        // instead, which turns both around.
        Takeover state;
    } cases[] = {
        {"the first side takes the third deck, which is faster", [&] {
             deck(0).setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
             deck(2).setValue(PlayerParameter_Pitch, 0, 0, 1.05f);
         },
         under(kMemory, click(kLoad)), {-1, 1, 0}, {true, false, true}, 2, Takeover::mustComeUp},
        {"the second side cannot while the first has it", [] {}, secondSideMemoryLoad, {-1, 1, 0}, {true, false, true}, 2,
         Takeover::mustComeUp},
        {"back to deck 1, slower than the third", [] {}, under(kMemory, click(kLoad)), {0, 1, 2}, {false, false, false}, 0,
         Takeover::mustComeDown},
        {"key lock compares tempos", [&] {
             deck(0).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
             deck(0).setValue(PlayerParameter_Tempo, 0, 0, 1.08f);
         },
         under(kMemory, click(kLoad)), {-1, 1, 0}, {true, false, true}, 2, Takeover::mustComeDown},
        {"back to the faster deck 1", [] {}, under(kMemory, click(kLoad)), {0, 1, 2}, {false, false, false}, 0,
         Takeover::mustComeUp},
        {"a volume fader finds the mixer's volume again", [&] { unit->deck(2).faderIsVolume = true; },
         under(kMemory, click(kLoad)), {-1, 1, 0}, {true, false, true}, 2, Takeover::undetermined},
        {"back again to the faster deck 1", [] {}, under(kMemory, click(kLoad)), {0, 1, 2}, {false, false, false}, 0,
         Takeover::mustComeUp},
        {"the second side takes the faster third deck", [&] { unit->deck(2).faderIsVolume = false; },
         secondSideMemoryLoad, {0, -1, 1}, {false, true, true}, 2, Takeover::mustComeUp},
    };
    // The rows build on each other and there is no baseline between them: each switch starts from
    // the sides that the one before left.
    for (const auto& c : cases) {
        c.arrange();
        send(c.bytes);
        EXPECT_EQ((std::array<int32_t, 3>{side(0), side(1), side(2)}), c.sides) << c.what;
        EXPECT_EQ((std::array<bool, 3>{redirected(0), redirected(1), redirected(2)}), c.redirects) << c.what;
        EXPECT_EQ(unit->deck(c.thirdOrBack).takeoverState.load(), c.state) << c.what;
    }
    // While the second side shows the third deck, its buttons drive the third deck.
    deck(2).raiseProperty(PlayerProperty_Track, 0, 0);
    // The unit has to know the third deck's track before its buttons are tried.
    ASSERT_TRUE(waitUntil([&] { return unit->deck(2).loaded.load(); }));
    deck(2).clearRecords();
    deck(1).clearRecords();
    // Cue of the second side, which the last row gave to the third deck.
    send(packet(0x90, 0x41, 0x40) + packet(0x90, 0x41, 0x00));
    EXPECT_EQ(writesOf(deck(2), PlayerParameter_Cue), std::vector<float>{1.0f});
    EXPECT_TRUE(writesOf(deck(1), PlayerParameter_Cue).empty());
    EXPECT_TRUE(deck(0).propertySets().empty() && deck(2).propertySets().empty()) << "no track was loaded";
}

TEST_F(PacketTableTest, TheBendStripSearchesFastOrStuttersByItsLevel)
{
    start();
    const struct
    {
        const char* what;
        // The strip's codes have two halves: 0x30 to 0x37 are levels 0 to 7, and 0x38 to 0x3F are
        // levels 0 to -7.
        std::vector<uint8_t> bytes;
        float run, studder, playMode, jogScratch;
        // The bend is three times the level: 3 gives 9, -2 gives -6 and 7 gives 21. Level 0 writes
        // 1, the normal speed, and not 0. In stutter mode the level times 0.23 is written instead,
        // 7 * 0.23 = 1.61, and 0 at the centre.
        std::vector<Write> expected;
        // Whether the strip still holds the bend afterwards; the centre writes the resting value
        // and gives it up.
        bool active;
    } cases[] = {
        {"top of the forward half", packet(0x90, 0x37, 0x40), 1, 1, 0, 0, {{0, PlayerParameter_PitchBend, 21.0f}}, true},
        {"level 3", packet(0x90, 0x33, 0x40), 1, 1, 0, 0, {{0, PlayerParameter_PitchBend, 9.0f}}, true},
        {"the centre of the forward half lets go", packet(0x90, 0x30, 0x40), 1, 1, 0, 0, {{0, PlayerParameter_PitchBend, 1.0f}}, false},
        {"the centre of the backward half", packet(0x90, 0x38, 0x40), 1, 1, 0, 0, {{0, PlayerParameter_PitchBend, 1.0f}}, false},
        {"level -2", packet(0x90, 0x3A, 0x40), 1, 1, 0, 0, {{0, PlayerParameter_PitchBend, -6.0f}}, true},
        {"the end of the backward half", packet(0x90, 0x3F, 0x40), 1, 1, 0, 0, {{0, PlayerParameter_PitchBend, -21.0f}}, true},
        {"stutter mode: the stutter speed", packet(0x90, 0x37, 0x40), 1, 0, 0, 0, {{0, PlayerParameter_Studder, 7.0f * 0.23f}}, true},
        {"stutter mode released", packet(0x90, 0x30, 0x40), 1, 0, 0, 0, {{0, PlayerParameter_Studder, 0.0f}}, false},
        {"a paused deck", packet(0x90, 0x37, 0x40), 0, 1, 0, 0, {}, false},
        {"in a loop", packet(0x90, 0x37, 0x40), 1, 1, 2, 0, {}, false},
        {"while scratching", packet(0x90, 0x37, 0x40), 1, 1, 0, 1, {}, false},
        {"a released strip code", packet(0x90, 0x37, 0x00), 1, 1, 0, 0, {}, false},
    };
    for (const auto& c : cases) {
        baseline(c.run, c.studder, c.playMode);
        deck(0).setValue(PlayerParameter_JogScratchOn, 0, 0, c.jogScratch);
        // The centre codes write their resting value even though the baseline left the strip
        // inactive.
        send(c.bytes);
        EXPECT_EQ(writesTo({PlayerParameter_PitchBend, PlayerParameter_TempoBend, PlayerParameter_Studder}), c.expected)
            << c.what;
        EXPECT_EQ(unit->deck(0).bendStripActive.load(), c.active) << c.what;
    }
    // The second side's strip drives the second deck.
    baseline();
    deck(1).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    // The same level 7 as in the first row, with the code 0x10 lower for the second side.
    send(packet(0x90, 0x27, 0x40));
    EXPECT_EQ(writesTo({PlayerParameter_PitchBend}), (std::vector<Write>{{1, PlayerParameter_PitchBend, 21.0f}}));
}

TEST_F(PacketTableTest, FilterWithPlayOrCueStartsOrReversesAPitchFadeAndPlayOrCueStopsIt)
{
    start();
    // The size of a fade step, 0.0005. The sign gives the direction: plus fades up, minus fades
    // down.
    constexpr float kStep = 0.5f * 0.01f * 0.1f;
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        // The step the deck has when the buttons are pressed. 0 means no fade, and then running or
        // not decides the direction.
        float run, studder, playMode, step;
        // The direction in the unit's record, which marks a fade as running. It is set in the rows
        // where play or cue alone has to stop one.
        int32_t direction;
        // The order counts within the deck: play mode 0 before the new step, and the step 0 before
        // going to the cue.
        std::vector<Write> expected;
    } cases[] = {
        {"from standstill: fade up", under(kFilter, click(kPlay)), 0, 1, 0, 0, 0, {{0, PlayerParameter_PitchFadeStep, kStep}}},
        {"running: fade down", under(kFilter, click(kPlay)), 1, 1, 0, 0, 0, {{0, PlayerParameter_PitchFadeStep, -kStep}}},
        {"a fade down turns up", under(kFilter, click(kCue)), 1, 1, 0, -kStep, 0, {{0, PlayerParameter_PitchFadeStep, kStep}}},
        {"a fade up turns down", under(kFilter, click(kCue)), 1, 1, 0, kStep, 0, {{0, PlayerParameter_PitchFadeStep, -kStep}}},
        {"play mode 3 ends first", under(kFilter, click(kPlay)), 1, 1, 3, 0, 0,
         {{0, PlayerParameter_PlayMode, 0.0f}, {0, PlayerParameter_PitchFadeStep, -kStep}}},
        {"not in stutter mode", under(kFilter, click(kPlay)), 1, 0, 0, 0, 0, {}},
        {"play stops a running fade", click(kPlay), 1, 1, 0, -kStep, -1, {{0, PlayerParameter_PitchFadeStep, 0.0f}}},
        {"cue stops it and goes to the cue", click(kCue), 1, 1, 0, kStep, 1,
         {{0, PlayerParameter_PitchFadeStep, 0.0f}, {0, PlayerParameter_Cue, 1.0f}}},
    };
    for (const auto& c : cases) {
        baseline(c.run, c.studder, c.playMode);
        deck(0).setValue(PlayerParameter_PitchFadeStep, 0, 0, c.step);
        unit->deck(0).fadeDirection = c.direction;
        send(c.bytes);
        // Run is watched as well: a play press that stops a fade must not also start or stop the
        // deck, and a cue press under filter must not go to the cue.
        EXPECT_EQ(writesTo({PlayerParameter_PitchFadeStep, PlayerParameter_PlayMode, PlayerParameter_Cue,
                            PlayerParameter_Run, PlayerParameter_BeatSyncedRun}),
                  c.expected)
            << c.what;
        // Stopping has to clear the record as well as the deck's step, or the next press would be
        // taken for another stop.
        if (c.direction != 0) {
            EXPECT_EQ(unit->deck(0).fadeDirection.load(), 0) << c.what;
        }
    }
    // The deck reports the fade; the unit ends it once the fade reaches full speed.
    baseline();
    deck(0).setValue(PlayerParameter_PitchFadeStep, 0, 0, kStep);
    deck(0).raiseParameter(PlayerParameter_PitchFadeStep, 0, 0, kStep);
    // The direction follows from the sign of the step that the deck reports, and not from the
    // button press.
    ASSERT_TRUE(waitUntil([&] { return unit->deck(0).fadeDirection.load() == 1; }));
    deck(0).setValue(PlayerParameter_PitchFade, 0, 0, 1.0f);
    // The fade's progress was set without an event, so the unit has to find the end by reading it
    // in its own round.
    ASSERT_TRUE(waitUntil([&] { return unit->deck(0).fadeDirection.load() == 0; }));
    // One write of 0 ends the fade; the step set by the test is not a write of the unit and does
    // not appear.
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_PitchFadeStep), std::vector<float>{0.0f});
}
