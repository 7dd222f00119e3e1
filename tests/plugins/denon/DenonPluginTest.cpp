// The Denon plug-in: the module's identity, discovery over simulated units, unit set-up, deck
// settings and the host-event registration handshake.
#include "app/ZvControllerMixer.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/denon/DenonDeckSettings.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/denon/ZvInputDriverDnHc4500.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>

using namespace Zelvora;
using namespace Zelvora::Denon;
using namespace Zelvora::PluginTestKit;

namespace {

// The driver accepts this path: its vendor and product pair is one of those in MatchesDeviceTable.
constexpr char16_t kS3700Path[] = u"\\\\?\\usb#vid_154e&pid_5007#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Another vendor's device. SetUp lists it ahead of the Denon path, so discovery has to look past
// the first entry, and StartFailsTable uses it alone to make the start fail.
constexpr char16_t kOtherPath[] = u"\\\\?\\usb#vid_046d&pid_c52b#0002#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Each stepped sleep of a unit thread also really pauses, as a device-paced loop would.
constexpr double kRealPause = 100e-6;

ZvObjectPtr<ZvString> text(const std::u16string& value)
{
    return ZvString::stringWithCharacters(value.data(), uint32_t(value.size()));
}

ZvObjectPtr<ZvPreferences> denonPreferences()
{
    return ZvPreferences::preferencesForDomain(text(kPreferenceDomain).get());
}

// The ASSERT ends this helper, not the test that called it, so after a failed store the caller
// runs on with the old value.
void storeNumber(const std::u16string& key, int32_t value)
{
    ASSERT_TRUE(denonPreferences()->setObjectForKey(ZvNumber::numberWithInt(value).get(), text(key).get()));
}

// An absent key and a value that is no number both give nullopt; the class is checked before the
// cast. A stored 0 still counts as present, so tests can use the result itself to ask whether a
// key exists.
std::optional<int32_t> storedNumber(const std::u16string& key)
{
    ZvObjectPtr<ZvObject> value = denonPreferences()->objectForKey(text(key).get());
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return std::nullopt;
    return static_cast<ZvNumber*>(value.get())->intValue();
}

// Sets what identifies a unit. The output name, jog code, interval byte, reply length and silence
// keep the simulator's defaults until a test overwrites them.
DenonSimulatedUnit unit(const std::string& name, uint8_t channel, uint8_t model)
{
    DenonSimulatedUnit simulated;
    simulated.inputName = name;
    simulated.channel = channel;
    simulated.model = model;
    return simulated;
}

// A library reference, the simulated ports, a stepped clock whose sleeps let the units answer,
// the fake host and a fresh driver; a Denon device is present and no preferences are stored.
class DenonTest : public ::testing::Test
{
public:
    DenonTest()
    {
        // Units answer while the driver asks; the unit threads' own sleeps need no answers.
        clock.onSleep([this] {
            // The simulator is looked up at each sleep, so the callback set once here goes on
            // working after restart() has put a new one in the slot.
            if (discovering)
                simulator().answerQueries();
        });
        clock.setRealPause(kRealPause);
    }

    ZvDenonSimulator& simulator() { return *simulatorSlot; }
    ZvFakeInputHost& host() { return *hostSlot; }

    // Fresh ports, host and driver, for the next case of a table.
    void restart()
    {
        TearDown();
        simulatorSlot.reset();
        simulatorSlot.emplace();
        hostSlot.reset();
        hostSlot.emplace();
        SetUp();
    }

protected:
    void SetUp() override
    {
        // The device list is in place before the driver exists, and the reset clears preferences
        // an earlier test may have left, since a start reads the stored platter correction.
        Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kOtherPath, kS3700Path});
        driverObject = ZvMakeInputDriver<ZvInputDriverDnHc4500>(ZvLibraryServices::foundation);
        ASSERT_NE(driverObject, nullptr);
        driver = static_cast<ZvInputDriverDnHc4500*>(driverObject);
        driver->resetSettings();
    }

    void TearDown() override
    {
        // The driver is still null if SetUp gave up before it had one.
        if (driver) {
            // The order matters: stopping an S3700 stores its platter correction, so a reset made
            // before the stop would leave that key behind for the next test.
            driver->stop(&host());
            driver->resetSettings();
            driverObject->release();
        }
        Hid::ZvSetUsbDevicePathsForTesting(std::nullopt);
    }

    // Starts and checks the result.
    void start(bool expected)
    {
        // Raised just for the duration of the call. Discovery waits by sleeping on the stepped
        // clock, and it is in these sleeps that the simulated units get to reply; without the flag
        // each unit would look silent.
        discovering = true;
        const bool started = driver->start(&host());
        discovering = false;
        ASSERT_EQ(started, expected);
        ASSERT_EQ(driver->isRunning(), expected);
    }

    ZvInputHardwareDnHc4500& unitAt(uint32_t index)
    {
        ZvInputHardwareDnHc4500* found = driver->unitAtIndex(index);
        EXPECT_NE(found, nullptr);
        return *found;
    }

    ZvGuiThreadStandIn gui;
    // The simulator and the host sit in optionals so that restart() can replace them within a
    // running test.
    std::optional<ZvDenonSimulator> simulatorSlot{std::in_place};
    ZvSteppedPluginClock clock;
    // Atomic because the test thread writes it while unit threads, which sleep on the same clock,
    // may be reading it.
    std::atomic<bool> discovering{false};
    std::optional<ZvFakeInputHost> hostSlot{std::in_place};
    Platform::AsioUnknown* driverObject = nullptr;
    ZvInputDriverDnHc4500* driver = nullptr;
};

// ---- Identity protocol

TEST(DenonIdentity, JogConstantTable)
{
    // Codes 1 to 4 have constants of their own. Everything else falls back to 1480, tried just
    // below the range, just above it and at 127, the largest value a MIDI data byte can hold.
    const std::vector<std::pair<uint8_t, uint32_t>> cases{{1, 740}, {2, 555}, {3, 370}, {4, 2960},
                                                          {0, 1480}, {5, 1480}, {127, 1480}};
    for (const auto& [code, constant] : cases)
        EXPECT_EQ(jogResolutionForCode(code), constant) << int(code);
}

TEST(DenonIdentity, ReplyNeedsEighteenBytesAndTheHeader)
{
    DenonSimulatedUnit simulated = unit("x", 2, 65);
    // The interval byte is one less than the interval it stands for, so 9 must come back as 10;
    // jog code 3 must come back as 370.
    simulated.intervalByte = 9;
    simulated.jogCode = 3;
    MidiPort::ZvMidiSinglePacketList list;
    auto load = [&](const std::vector<uint8_t>& bytes) {
        // The same buffer serves the three loads, so the length is what tells the parser how much
        // of it belongs to the current reply.
        list.packet.length = uint16_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), list.packet.data);
    };

    load(ZvDenonSimulator::identityReply(simulated));
    auto reply = parseIdentityReply(list.list());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->model, 65);
    EXPECT_TRUE(reply->hasJogFields);
    EXPECT_EQ(reply->jogInterval, 10u);
    EXPECT_EQ(reply->jogResolution, 370u);

    auto shortReply = ZvDenonSimulator::identityReply(simulated);
    // One byte under the minimum. The cut-off byte still lies in the buffer from the load before,
    // so it has to be the length that gets this reply refused.
    shortReply.resize(17);
    load(shortReply);
    EXPECT_FALSE(parseIdentityReply(list.list()));

    auto otherMaker = ZvDenonSimulator::identityReply(simulated);
    // The length stays complete and one header byte changes, so this refusal comes from the header
    // check alone.
    otherMaker[2] = 0x41;
    load(otherMaker);
    EXPECT_FALSE(parseIdentityReply(list.list()));
}

TEST(DenonIdentity, QueryBytes)
{
    // The channel asked for is the eighth byte, here 5; the message is framed by 0xF0 and 0xF7 as
    // MIDI system exclusive messages are.
    const auto query = identityQuery(5);
    EXPECT_EQ(std::vector<uint8_t>(query.begin(), query.end()),
              (std::vector<uint8_t>{0xF0, 0x00, 0x40, 0x03, 0x12, 0x7F, 0x00, 0x05, 0x50, 0x21, 0xF7}));
}

// ---- Driver identity

TEST_F(DenonTest, MatchesDeviceTable)
{
    // Upper and lower case match alike, and what follows the product id does not matter. A product
    // id between accepted ones (5003) is refused, and so is an accepted id behind the hid prefix
    // instead of usb.
    const std::vector<std::pair<std::u16string, bool>> cases{
        {u"\\\\?\\usb#vid_154e&pid_5007#1#{x}", true},  {u"\\\\?\\USB#VID_154E&PID_5004#1", true},
        {u"\\\\?\\usb#vid_154e&pid_5009#1", true},     {u"\\\\?\\usb#vid_154e&pid_5002#1", true},
        {u"\\\\?\\usb#vid_154e&pid_5006#1", true},     {u"\\\\?\\usb#vid_154e&pid_5003#1", false},
        {u"\\\\?\\hid#vid_154e&pid_5007#1", false},    {u"", false}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(driver->matchesDevice(text(path).get()), expected);
    EXPECT_FALSE(driver->matchesDevice(nullptr));
}

TEST_F(DenonTest, StopWithoutUnitsIsFalse)
{
    // The fixture has made the driver but not started it, so stop() has nothing to do and says so
    // with false.
    EXPECT_FALSE(driver->stop(&host()));
    EXPECT_FALSE(driver->isRunning());
}

// ---- Discovery

struct DiscoveryCase
{
    const char* name;
    // Plugged in in this order, which is also the order in which the created units are compared
    // with the expected ones.
    std::vector<DenonSimulatedUnit> units;
    // Per created unit: model, first channel, first deck.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> expected;
};

TEST_F(DenonTest, DiscoveryTable)
{
    // Decks are handed out in order of discovery: after an HC4500 on decks 0 and 1 the S3700
    // starts at deck 2, but after the one-deck HS5500 the S1200 starts at 1. The start is capped
    // so that the unit fits into decks 0 to 3: a third two-deck unit would start at 4 and gets 2,
    // a fifth one-deck unit gets 3. Units past the cap therefore share decks with earlier ones.
    const std::vector<DiscoveryCase> cases{
        {"HC4500 and S3700", {unit("DN-HC4500", 0, 65), unit("DN-S3700", 3, 4)}, {{65, 0, 0}, {4, 3, 2}}},
        {"three two-deck units",
         {unit("HC4500 A", 0, 65), unit("HC4500 B", 2, 65), unit("HD2500", 4, 1)},
         {{65, 0, 0}, {65, 2, 2}, {1, 4, 2}}},
        {"HS5500 first", {unit("DN-HS5500", 0, 2), unit("DN-S1200", 2, 3)}, {{2, 0, 0}, {3, 2, 1}}},
        {"one-deck units cap at 3",
         {unit("S1 a", 0, 3), unit("S1 b", 1, 3), unit("S1 c", 2, 3), unit("S1 d", 3, 3), unit("S1 e", 4, 3)},
         {{3, 0, 0}, {3, 1, 1}, {3, 2, 2}, {3, 3, 3}, {3, 4, 3}}},
    };
    for (const DiscoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on ports of its own.
        restart();
        for (const auto& u : c.units)
            simulator().addUnit(u);
        start(true);
        ASSERT_EQ(driver->unitCount(), c.expected.size());
        // Each unit contributes two descriptions, one for its input and one for its output.
        ASSERT_EQ(driver->portDescriptions()->count(), 2 * c.expected.size());
        for (uint32_t at = 0; at < c.expected.size(); ++at) {
            const auto [model, channel, deck] = c.expected[at];
            ZvInputHardwareDnHc4500& u = unitAt(at);
            EXPECT_EQ(u.model(), model) << at;
            EXPECT_EQ(u.midiChannel(), channel) << at;
            EXPECT_EQ(u.startDeck(), deck) << at;
            // A two-deck unit also owns the channel after its first, so the mapping is checked for
            // both.
            const int32_t channels = isTwoDeckModel(model) ? 2 : 1;
            for (int32_t k = 0; k < channels; ++k) {
                // The lookup in both directions and the channel kept in the deck record have to
                // agree; an HC4500 on channel 2 with start deck 2 maps channel 3 to deck 3 and
                // back.
                EXPECT_EQ(u.channelToDeck(channel + k), deck + k);
                EXPECT_EQ(u.deckToChannel(deck + k), channel + k);
                EXPECT_EQ(u.deck(deck + k).midiChannel, channel + k);
            }
            // The first channel past the unit's own belongs to no deck of this unit.
            EXPECT_EQ(u.channelToDeck(channel + channels), -1);
        }
        ASSERT_TRUE(driver->stop(&host()));
        EXPECT_EQ(driver->unitCount(), 0u);
    }
}

TEST_F(DenonTest, QueriesChannelsInTurnUntilTheUnitAnswers)
{
    // The unit listens on channel 3, so the queries to 0, 1 and 2 go unanswered, and asking ends
    // with its answer instead of going on to 4 and 5.
    const size_t s3700 = simulator().addUnit(unit("DN-S3700", 3, 4));
    start(true);
    EXPECT_EQ(simulator().queriedChannels(s3700), (std::vector<uint8_t>{0, 1, 2, 3}));
    // Three silent channels of five 0.1 s waits, then an answer at the first.
    EXPECT_NEAR(clock.slept(), 3 * 0.5 + 0.1, 1e-9);
}

TEST_F(DenonTest, JogFieldsFromTheReply)
{
    // Each case becomes a unit on a channel of its own. Discovery asks channels 0 to 5, so these
    // six cases are as many as the test can hold. Code 9 is unknown and gives the fallback 1480.
    const std::vector<std::pair<uint8_t, int32_t>> cases{{1, 740}, {2, 555}, {3, 370}, {4, 2960}, {0, 1480}, {9, 1480}};
    std::vector<DenonSimulatedUnit> units;
    for (size_t at = 0; at < cases.size(); ++at) {
        DenonSimulatedUnit u = unit("S1200 " + std::to_string(at), uint8_t(at), 3);
        u.jogCode = cases[at].first;
        u.intervalByte = uint8_t(at + 1);
        simulator().addUnit(u);
    }
    start(true);
    ASSERT_EQ(driver->unitCount(), cases.size());
    for (uint32_t at = 0; at < cases.size(); ++at) {
        EXPECT_EQ(unitAt(at).jogResolution(), cases[at].second) << at;
        // The byte sent was one more than the index and the driver adds one again: the unit at
        // index 2 sends 3 and must report 4.
        EXPECT_EQ(unitAt(at).jogInterval(), at + 2) << at;
    }
}

TEST_F(DenonTest, ReplyWithoutJogFieldsKeepsTheEarlierOnes)
{
    DenonSimulatedUnit first = unit("DN-S1200", 0, 3);
    first.jogCode = 2;
    first.intervalByte = 7;
    DenonSimulatedUnit second = unit("DN-S3700", 1, 4);
    // With this byte changed, the reply's jog fields are ignored while its model still counts. The
    // second unit therefore takes over the first one's 555 and 7 + 1 = 8, not the 2960 and 21 its
    // own code and interval byte would give.
    second.byte10 = 9;
    second.jogCode = 4;
    second.intervalByte = 20;
    simulator().addUnit(first);
    simulator().addUnit(second);
    start(true);
    ASSERT_EQ(driver->unitCount(), 2u);
    EXPECT_EQ(unitAt(1).model(), 4);
    EXPECT_EQ(unitAt(1).jogResolution(), 555);
    EXPECT_EQ(unitAt(1).jogInterval(), 8u);
}

TEST_F(DenonTest, NoReplyEverCarriedJogFields)
{
    DenonSimulatedUnit only = unit("DN-S1200", 0, 3);
    // There is no earlier unit to take values from, so the built-in ones show: constant 1480 and
    // interval 0, with no one added.
    only.byte10 = 0;
    simulator().addUnit(only);
    start(true);
    EXPECT_EQ(unitAt(0).jogResolution(), 1480);
    EXPECT_EQ(unitAt(0).jogInterval(), 0u);
}

TEST_F(DenonTest, StartFailsTable)
{
    struct Case
    {
        const char* name;
        // Called after restart(), so it can override the device list SetUp has just installed. It
        // works through a DenonTest reference, which is why simulator() and host() are public.
        std::function<void(DenonTest&)> arrange;
    };
    const std::vector<Case> cases{
        {"no Denon USB device",
         [](DenonTest& t) {
             Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kOtherPath});
             t.simulator().addUnit(unit("DN-HC4500", 0, 65));
         }},
        {"no USB device at all",
         [](DenonTest& t) {
             Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{});
             t.simulator().addUnit(unit("DN-HC4500", 0, 65));
         }},
        {"names only share a beginning",
         [](DenonTest& t) {
             DenonSimulatedUnit u = unit("HC4500", 0, 65);
             // The output continues the input's name with more words; a common beginning is not
             // enough to make a pair.
             u.outputName = "HC4500 MIDI 2";
             t.simulator().addUnit(u);
         }},
        {"claimed input",
         [](DenonTest& t) {
             t.simulator().addUnit(unit("DN-HC4500", 0, 65));
             // The ports would pair and the unit would answer, but the host reports the input as
             // taken.
             t.host().markClaimed(u"DN-HC4500");
         }},
        {"silent outputs",
         [](DenonTest& t) {
             DenonSimulatedUnit u = unit("DN-HC4500", 0, 65);
             // The ports pair and the queries go out, so this case fails only after each channel
             // has been waited for.
             u.silent = true;
             t.simulator().addUnit(u);
         }},
        {"short reply",
         [](DenonTest& t) {
             DenonSimulatedUnit u = unit("DN-HC4500", 0, 65);
             // One byte short of the 18 that a reply needs.
             u.replyLength = 17;
             t.simulator().addUnit(u);
         }},
        {"unknown model",
         [](DenonTest& t) { t.simulator().addUnit(unit("DN-X", 0, 7)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh ports and a fresh driver, or a unit added by one case would still
        // be there for the next.
        restart();
        c.arrange(*this);
        start(false);
        EXPECT_EQ(driver->unitCount(), 0u);
    }
}

TEST_F(DenonTest, NothingIsAskedWithoutADevicePairOrWithAClaim)
{
    DenonSimulatedUnit unpaired = unit("HC4500", 0, 65);
    unpaired.outputName = "hc4500 out";
    const size_t u = simulator().addUnit(unpaired);
    start(false);
    simulator().answerQueries();
    EXPECT_TRUE(simulator().received(u).empty());
    // Discovery sleeps only to wait for answers, so no sleep at all means that it gave up before
    // asking.
    EXPECT_EQ(clock.sleeps(), 0);
}

TEST_F(DenonTest, SilentOutputIsAskedSixChannelsForHalfASecondEach)
{
    // Six channels with five waits of 0.1 s each make 6 × 0.5 = 3.0 s on the stepped clock before
    // the start fails.
    DenonSimulatedUnit silent = unit("DN-HC4500", 0, 65);
    silent.silent = true;
    const size_t u = simulator().addUnit(silent);
    start(false);
    EXPECT_EQ(simulator().queriedChannels(u), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_NEAR(clock.slept(), 3.0, 1e-9);
}

TEST_F(DenonTest, PairingTable)
{
    struct Case
    {
        std::string input;
        std::string output;
        bool pairs;
    };
    // Equal names pair whatever their case. Names ending in In and Out pair even if just one of
    // them carries the DN- prefix, but without those endings the missing prefix keeps them apart.
    const std::vector<Case> cases{{"DN-HC4500", "dn-hc4500", true},
                                  {"DN-HS5500 In", "HS5500 Out", true},
                                  {"DN-HS5500", "hs5500", false},
                                  {"HC4500", "HC4500 MIDI 2", false},
                                  {"DN-S1200", "DN-S3700", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " / " + c.output);
        restart();
        DenonSimulatedUnit u = unit(c.input, 0, 3);
        u.outputName = c.output;
        simulator().addUnit(u);
        // Pairing has no result of its own to look at. The simulated unit would answer in every
        // case, so whether the start succeeds shows whether the two names were taken as a pair.
        start(c.pairs);
    }
}

TEST_F(DenonTest, SecondStartAfterStopFindsTheUnitsAfresh)
{
    simulator().addUnit(unit("DN-HC4500", 0, 65));
    start(true);
    ZvInputHardwareDnHc4500* first = driver->unitAtIndex(0);
    ASSERT_TRUE(driver->stop(&host()));
    EXPECT_FALSE(driver->isRunning());
    start(true);
    EXPECT_EQ(driver->unitCount(), 1u);
    // Still two: the descriptions of the first run were dropped, or there would be four by now.
    EXPECT_EQ(driver->portDescriptions()->count(), 2u);
    EXPECT_NE(driver->unitAtIndex(0), first);
    // The lookup by deck is static and outlives a single unit, so it must now lead to the new
    // unit.
    EXPECT_EQ(ZvInputHardwareDnHc4500::unitForDeck(0), driver->unitAtIndex(0));
}

TEST_F(DenonTest, InputDescriptionCarriesWhatDiscoveryFound)
{
    DenonSimulatedUnit u = unit("DN-S3700", 2, 4);
    u.jogCode = 4;
    u.intervalByte = 3;
    simulator().addUnit(u);
    start(true);
    const ZvDictionary* input = unitAt(0).inputDescription();
    auto entry = [&](const char16_t* key) {
        // Casts without a class check, so it may be used just for keys whose value is a number;
        // the driver name below is read separately.
        return static_cast<ZvNumber*>(input->objectForKey(text(key).get()))->intValue();
    };
    EXPECT_EQ(entry(kMidiChannelKey), 2);
    EXPECT_EQ(entry(kDetectedModelKey), 4);
    // Jog code 4 gives 2960, and the interval byte 3 gives 3 + 1 = 4 in the next check.
    EXPECT_EQ(entry(kJogResolutionKey), 2960);
    EXPECT_EQ(entry(kJogIntervalKey), 4);
    // The start deck does not follow the channel: the first unit found starts at deck 0 even
    // though it listens on channel 2.
    EXPECT_EQ(entry(kStartDeckKey), 0);
    auto* name = input->objectForKey(text(u"MidiDriverName").get());
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(static_cast<ZvString*>(name)->isEqualToString(text(u"DN-S3700").get()));
    EXPECT_NE(unitAt(0).outputDescription()->objectForKey(text(u"MidiDriverName").get()), nullptr);
}

// ---- Unit set-up

TEST_F(DenonTest, JogConstantsFollowTheSampleRate)
{
    struct Case
    {
        float rate;
        uint8_t model;
        uint8_t jogCode;
        double factor;
        double step;
        float period;
    };
    const double k = 0.55555555555555;
    // The factor is the rate divided by (jog constant × k): for the first row 1480 × 0.5556 is
    // about 822.2, and 44100 / 822.2 is about 53.6. The step is the inverse of that same product
    // and does not depend on the rate. Model 4 is the exception: with code 2 its factor uses 555,
    // yet its step stays at the fixed value. A rate of 0 and a failed read both count as 44100.
    const std::vector<Case> cases{
        {44100, 65, 0, 44100 / (1480 * k), 1 / (1480 * k), 1 / 44100.0f},
        {48000, 65, 2, 48000 / (555 * k), 1 / (555 * k), 1 / 48000.0f},
        {48000, 4, 2, 48000 / (555 * k), 0.0012162162162162283, 1 / 48000.0f},
        {0, 3, 0, 44100 / (1480 * k), 1 / (1480 * k), 1 / 44100.0f},
        {-1, 3, 0, 44100 / (1480 * k), 1 / (1480 * k), 1 / 44100.0f}, // -1: the read fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " model " + std::to_string(c.model));
        restart();
        // The rate has to be arranged before start(), because the constants are worked out while
        // the unit is set up. The negative number is just a mark in the table and is not handed to
        // the mixer.
        if (c.rate < 0)
            host().controller(4).refuse(MixerParameter_SampleRate);
        else
            host().controller(4).setValue(MixerParameter_SampleRate, 0, 0, c.rate);
        DenonSimulatedUnit u = unit("DN-X", 0, c.model);
        u.jogCode = c.jogCode;
        simulator().addUnit(u);
        start(true);
        // All the deck records are filled, including those of decks this unit does not serve.
        for (int32_t d = 0; d < kDeckRecords; ++d) {
            EXPECT_DOUBLE_EQ(unitAt(0).deck(d).jogFactor, c.factor);
            EXPECT_DOUBLE_EQ(unitAt(0).deck(d).jogStep, c.step);
            EXPECT_FLOAT_EQ(unitAt(0).deck(d).autoIncBend, 0.2f);
        }
        EXPECT_FLOAT_EQ(unitAt(0).samplePeriod(), c.period);
    }
}

TEST_F(DenonTest, S3700FixedStepIsTheDefaultJogConstantsStep)
{
    // Ties the fixed number to the formula: both are about 0.0012162, the step that the fallback
    // constant 1480 gives. Changing one without the other fails here.
    EXPECT_DOUBLE_EQ(kS3700JogStep, 1.0 / (1480 * kJogK));
}

TEST_F(DenonTest, ScratchParameterByModel)
{
    simulator().addUnit(unit("DN-HC4500", 0, 65));
    // The HC4500 occupies channels 0 and 1, so the next unit starts at 2.
    simulator().addUnit(unit("DN-HS5500", 2, 2));
    simulator().addUnit(unit("DN-S3700", 4, 4));
    start(true);
    EXPECT_EQ(unitAt(0).scratchParameterId(), PlayerParameter_JogScratchOn);
    // The two motorised models switch scratch through a parameter of their own; the HC4500 uses
    // the ordinary one.
    EXPECT_EQ(unitAt(1).scratchParameterId(), PlayerParameter_JogMotorizedScratchOn);
    EXPECT_EQ(unitAt(2).scratchParameterId(), PlayerParameter_JogMotorizedScratchOn);
    EXPECT_FALSE(unitAt(0).isVista());
}

TEST_F(DenonTest, LaterIdentityReplyRecomputesTheJogConstants)
{
    simulator().addUnit(unit("DN-HC4500", 0, 65));
    start(true);
    // The reply names model 3 although the unit was found as 65, so the test can tell whose model
    // is used for the step.
    DenonSimulatedUnit reply = unit("DN-HC4500", 0, 3);
    reply.jogCode = 4;
    reply.intervalByte = 1;
    const auto bytes = ZvDenonSimulator::identityReply(reply);
    MidiPort::ZvMidiSinglePacketList list;
    list.packet.length = uint16_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), list.packet.data);
    // Changed after the start, so the new factor shows that the rate is read again along with the
    // reply: 48000 / (2960 × kJogK) is about 29.2.
    host().controller(4).setValue(MixerParameter_SampleRate, 0, 0, 48000.0f);
    // Handed straight to the unit's receive method on the test thread, so the result is there when
    // the call returns.
    unitAt(0).midiPortDidReceivePackets(list.list(), nullptr);
    EXPECT_EQ(unitAt(0).jogResolution(), 2960);
    EXPECT_EQ(unitAt(0).jogInterval(), 2u);
    EXPECT_DOUBLE_EQ(unitAt(0).deck(1).jogFactor, 48000 / (2960 * kJogK));
    // The unit's own model decides the step, not the reply's.
    EXPECT_DOUBLE_EQ(unitAt(0).deck(1).jogStep, 1 / (2960 * kJogK));
}

TEST_F(DenonTest, PlatterCorrectionTable)
{
    // The stored integer counts in units of 1e-11: 25010 becomes 2.501e-7 and 24000 becomes
    // 2.4e-7. Both 0 and a missing key mean the default of 2.5e-7, and 24999, one off the default,
    // is also read as the default.
    const std::vector<std::pair<std::optional<int32_t>, double>> cases{
        {25000, 2.5e-7}, {25010, 2.501e-7}, {0, 2.5e-7}, {std::nullopt, 2.5e-7}, {24999, 2.5e-7}, {24000, 2.4e-7}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored ? *stored : -1);
        restart();
        // Stored after restart(), whose SetUp clears the preferences, and before start(), which
        // reads them.
        if (stored)
            storeNumber(u"PlatterSpeedAdjust0", *stored);
        simulator().addUnit(unit("DN-S3700", 0, 4));
        start(true);
        if (stored && *stored == 25000) {
            // The default has to be met exactly here, while EXPECT_DOUBLE_EQ below allows a few
            // units in the last place.
            EXPECT_EQ(unitAt(0).deck(0).platterAdjust, 2.5e-7);
        }
        EXPECT_DOUBLE_EQ(unitAt(0).deck(0).platterAdjust, expected);
        // Deck 5 lies outside the deck the unit serves, yet its record carries the same
        // correction.
        EXPECT_DOUBLE_EQ(unitAt(0).deck(5).platterAdjust, expected);
    }
}

TEST_F(DenonTest, PlatterCorrectionSurvivesStartStopCycles)
{
    // Every value of the menu's range reads back as stored.
    storeNumber(u"PlatterSpeedAdjust0", 25010);
    simulator().addUnit(unit("DN-S3700", 0, 4));
    // Each cycle turns the integer into a double at the start and back at the stop. A conversion
    // back that cut off instead of rounding could lose one each time, and ten cycles would make
    // that drift plain.
    for (int32_t cycle = 0; cycle < 10; ++cycle) {
        start(true);
        ASSERT_TRUE(driver->stop(&host()));
        EXPECT_EQ(storedNumber(u"PlatterSpeedAdjust0"), 25010) << cycle;
    }
    for (int32_t value = 24000; value <= 26000; value += 7) {
        // Values right next to the default load as the default and so would not come back as
        // stored. Of the steps of 7 just one falls in this gap: 24000 + 143 × 7 = 25001.
        if (value >= 24999 && value <= 25001)
            continue;
        storeNumber(u"PlatterSpeedAdjust0", value);
        start(true);
        ASSERT_TRUE(driver->stop(&host()));
        ASSERT_EQ(storedNumber(u"PlatterSpeedAdjust0"), value);
    }
}

TEST_F(DenonTest, StopStoresTheCorrectionOfTheDeckTheS3700Serves)
{
    simulator().addUnit(unit("DN-HC4500", 0, 65));
    simulator().addUnit(unit("DN-S3700", 2, 4));
    start(true);
    ZvInputHardwareDnHc4500& s3700 = unitAt(1);
    ASSERT_EQ(s3700.startDeck(), 2);
    // Set on the record of the unit's start deck, which is the one the stop has to read: 2.55e-7 /
    // 1e-11 gives 25500. The key it lands under ends in 1, not in the deck number 2, and the
    // HC4500 stores nothing.
    s3700.deck(2).platterAdjust = 2.55e-7;
    ASSERT_TRUE(driver->stop(&host()));
    EXPECT_EQ(storedNumber(u"PlatterSpeedAdjust1"), 25500);
    EXPECT_FALSE(storedNumber(u"PlatterSpeedAdjust0"));
}

TEST_F(DenonTest, ResetDeletesThePreferences)
{
    storeNumber(u"PlatterSpeedAdjust0", 25010);
    driver->resetSettings();
    EXPECT_FALSE(storedNumber(u"PlatterSpeedAdjust0"));
    driver->resetSettings(); // absent: nothing to do
}

// ---- Host events

std::vector<std::pair<uint32_t, uint32_t>> deckRegistrations(uint32_t scratchId, bool library)
{
    using P = std::pair<uint32_t, uint32_t>;
    const uint32_t param = AudioUnit::kZvAudioUnitEventParameterChange;
    const uint32_t prop = AudioUnit::kZvAudioUnitEventPropertyChange;
    std::vector<P> list;
    // The library controller, element 3, begins with three entries of its own where a deck has
    // six; apart from one more id further down, the rest is common to both. The order counts,
    // because the test compares entry by entry.
    if (library) {
        list = {{prop, 67052}, {param, 66013}, {param, 66014}};
    } else {
        list = {{prop, 66011}, {prop, 66000}, {prop, 66014}, {prop, 66015}, {param, 64000}, {param, 64002}};
    }
    for (uint32_t id : {64016u, 64001u, 64034u, 64033u, 64052u, 64053u})
        list.push_back({param, id});
    list.push_back({param, scratchId});
    list.push_back({param, library ? 66019u : 64070u});
    for (uint32_t id : {64025u, 64026u, 64060u, 64064u, 64068u, 64072u})
        list.push_back({param, id});
    // Six filters with three ids each, and one more in front for filters 1, 2 and 5, make 21
    // entries. With the others a deck comes to 51 and the library to 48.
    for (uint32_t filter = 1; filter <= 6; ++filter) {
        if (filter == 1 || filter == 2 || filter == 5)
            list.push_back({param, 64075});
        for (uint32_t id : {64074u, 64086u, 64085u})
            list.push_back({param, id});
    }
    for (uint32_t id : {64036u, 64057u, 64051u, 64015u, 64049u, 64040u, 64089u, 64041u, 64042u, 64062u})
        list.push_back({param, id});
    return list;
}

TEST_F(DenonTest, RegistrationRunsOnTheGuiThreadInOrder)
{
    simulator().addUnit(unit("DN-HS5500", 0, 2));
    start(true);
    ZvInputHardwareDnHc4500& u = unitAt(0);
    // Nothing is registered until the GUI thread takes its posted calls.
    EXPECT_FALSE(u.eventsRegistered());
    EXPECT_EQ(host().controller(0).listenerCount(), 0);
    // Taking the posted calls on this thread is what runs the registration; until then the unit
    // thread waits for it.
    ASSERT_TRUE(gui.drainUntil([&] { return u.eventsRegistered(); }));

    const auto types = u.eventTypes(&host().fakeGraph());
    size_t at = 0;
    for (uint32_t e = 0; e <= 3; ++e) {
        // Guards the two mixer entries read next, so a list that is too short ends the test
        // instead of being read past its end.
        ASSERT_LT(at + 2, types.size());
        EXPECT_EQ(types[at].unit, host().fakeGraph().controller(4));
        // Each element's block opens with two mixer entries, which are registered on controller 4
        // and carry the element's number. With the lists above this makes 3 × 53 + 50 = 209
        // entries.
        EXPECT_EQ(types[at].id, 65006u);
        EXPECT_EQ(types[at].scope, 1u);
        EXPECT_EQ(types[at].element, e);
        EXPECT_EQ(types[at + 1].id, 65015u);
        at += 2;
        for (const auto& [kind, id] : deckRegistrations(PlayerParameter_JogMotorizedScratchOn, e == 3)) {
            ASSERT_LT(at, types.size());
            EXPECT_EQ(types[at].kind, kind) << e << " " << id;
            EXPECT_EQ(types[at].id, id) << e;
            EXPECT_EQ(types[at].unit, host().fakeGraph().controller(e));
            ++at;
        }
    }
    // Catches surplus entries at the end, which the loops above would not notice.
    EXPECT_EQ(at, types.size());
    // Filter ids carry the filter number as element.
    const auto filter = std::find_if(types.begin(), types.end(), [](const auto& t) { return t.id == 64085; });
    // The first match belongs to filter 1 of element 0, hence 1.
    EXPECT_EQ(filter->element, 1u);

    // The controllers heard the listener for each of its types, in order.
    const auto heard = host().controller(1).listenerRegistrations();
    const auto expected = deckRegistrations(PlayerParameter_JogMotorizedScratchOn, false);
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t k = 0; k < heard.size(); ++k)
        EXPECT_EQ(heard[k].id, expected[k].second) << k;

    ASSERT_TRUE(driver->stop(&host()));
    // Checks more controllers than the four elements and the mixer, so a listener left on any of
    // them shows.
    for (uint32_t e = 0; e < 6; ++e)
        EXPECT_EQ(host().controller(e).listenerCount(), 0) << e;
}

TEST_F(DenonTest, StopBeforeTheRegistrationRanDoesNotWaitForIt)
{
    simulator().addUnit(unit("DN-HC4500", 0, 65));
    start(true);
    // Measured in real time, since the stepped clock says nothing about how long the call blocked.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver->stop(&host()));
    // A stop that waited for the registration would never return: nothing drains the GUI thread.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The registration posted before the stop now registers nothing.
    gui.drain();
    for (uint32_t e = 0; e < 6; ++e)
        EXPECT_EQ(host().controller(e).listenerCount(), 0) << e;
}

// ---- Deck settings

class DenonSettingsTest : public DenonTest
{
protected:
    void SetUp() override
    {
        DenonTest::SetUp();
        // Added after the base SetUp, which has cleared the preferences, so both units start from
        // defaults. The HC4500 is unit 0 with decks 0 and 1; the S3700 is unit 1 and starts at
        // deck 2.
        simulator().addUnit(unit("DN-HC4500", 0, 65));
        simulator().addUnit(unit("DN-S3700", 2, 4));
        start(true);
    }

    void storeDeck(int32_t deck, const std::vector<std::pair<std::u16string, ZvObjectPtr<ZvNumber>>>& entries)
    {
        // Replaces the deck's whole dictionary, so a key left out of the entries is absent
        // afterwards even if an earlier call stored it.
        auto settings = ZvMutableDictionary::dictionaryWithCapacity(14);
        for (const auto& [key, value] : entries)
            settings->setObjectForKey(value.get(), text(key).get());
        ASSERT_TRUE(denonPreferences()->setObjectForKey(
            settings.get(), ZvString::stringWithFormat(u"DenonInput%d", deck).get()));
    }
};

TEST(DenonRanges, RangePercentTable)
{
    // The seven valid indices are 0 to 6; an index on either side of them gives 0 percent instead
    // of failing.
    const std::vector<std::pair<int32_t, float>> cases{{0, 4},  {1, 8},  {2, 10}, {3, 16}, {4, 24},
                                                       {5, 50}, {6, 100}, {7, 0},  {-1, 0}};
    for (const auto& [index, percent] : cases)
        EXPECT_EQ(rangePercent(index), percent) << index;
}

TEST_F(DenonSettingsTest, FreshInstallationKeepsTheDefaults)
{
    ZvInputHardwareDnHc4500& u = unitAt(0);
    for (int32_t d = 0; d < kDecksWithSettings; ++d)
        u.loadPreferences(d);
    const DenonDeckState& deck = u.deck(0);
    EXPECT_FLOAT_EQ(deck.jogStroke, 1.0f);
    EXPECT_FLOAT_EQ(deck.jogBendStrength, 5.0f);
    EXPECT_FLOAT_EQ(deck.autoIncBend, 0.2f);
    EXPECT_EQ(deck.fastSearchJump, 10);
    // The ranges are kept as an index into the percent table, not as a percentage: index 2 stands
    // for 10 percent, as the next check shows for the tempo.
    EXPECT_EQ(deck.pitchRange, 2);
    EXPECT_EQ(rangePercent(deck.tempoRange), 10.0f);
    EXPECT_FALSE(deck.jogBendOnly);
    EXPECT_TRUE(u.midiSafeMode());
}

TEST_F(DenonSettingsTest, LoadTable)
{
    struct Case
    {
        const char* name;
        int32_t deck;
        std::vector<std::pair<std::u16string, ZvObjectPtr<ZvNumber>>> stored;
        bool synced;
        // The safe mode is passed separately because it belongs to the unit and is not part of the
        // deck record.
        std::function<void(const DenonDeckState&, bool midiSafeMode)> check;
    };
    const std::vector<Case> cases{
        {"only PitchRange", 1, {{u"PitchRange", ZvNumber::numberWithInt(5)}}, false,
         [](const DenonDeckState& d, bool safe) {
             // The stored 5 is an index and means 50 percent; the settings that were not stored
             // must keep their defaults.
             EXPECT_EQ(rangePercent(d.pitchRange), 50.0f);
             EXPECT_EQ(d.tempoRange, 2);
             EXPECT_FLOAT_EQ(d.jogStroke, 1.0f);
             EXPECT_FLOAT_EQ(d.autoIncBend, 0.2f);
             EXPECT_TRUE(safe);
         }},
        {"pre-listen deck", 3,
         {{u"DisplayRemain", ZvNumber::numberWithBool(true)}, {u"DisplayBpm", ZvNumber::numberWithBool(true)},
          {u"DisplayFrames", ZvNumber::numberWithBool(true)}},
         false,
         [](const DenonDeckState& d, bool) {
             // On deck 3 the stored remain and BPM flags are overruled, while the frames flag from
             // the same dictionary is taken.
             EXPECT_FALSE(d.displayRemain);
             EXPECT_FALSE(d.displayBpm);
             EXPECT_TRUE(d.displayFrames);
         }},
        {"synced deck bends only", 0, {{u"JogBendOnly", ZvNumber::numberWithBool(false)}}, true,
         [](const DenonDeckState& d, bool) { EXPECT_TRUE(d.jogBendOnly); }},
        {"unit-wide safe mode", 2, {{u"MidiSafeMode", ZvNumber::numberWithBool(false)}}, false,
         [](const DenonDeckState&, bool safe) { EXPECT_FALSE(safe); }},
        {"other number kinds convert", 0,
         {{u"FastSearchJump", ZvNumber::numberWithFloat(7.0f, 2)}, {u"JogStroke", ZvNumber::numberWithInt(2)},
          {u"NoStartWindow", ZvNumber::numberWithInt(1)}},
         false,
         [](const DenonDeckState& d, bool) {
             // The load converts between kinds: a float 7.0 serves as an integer, an integer 2 as
             // a float and an integer 1 as true.
             EXPECT_EQ(d.fastSearchJump, 7);
             EXPECT_FLOAT_EQ(d.jogStroke, 2.0f);
             EXPECT_TRUE(d.noStartWindow);
         }},
        {"out of range values load clamped", 1,
         {{u"PitchRange", ZvNumber::numberWithInt(9)}, {u"TempoRange", ZvNumber::numberWithInt(-1)},
          {u"JogStroke", ZvNumber::numberWithFloat(5.0f, 2)},
          {u"JogBendStrength", ZvNumber::numberWithFloat(0.0f, 2)},
          {u"AutoIncBend", ZvNumber::numberWithFloat(2.0f, 2)}, {u"FastSearchJump", ZvNumber::numberWithInt(50)},
          {u"LastActivedFilter", ZvNumber::numberWithInt(7)}},
         false,
         [](const DenonDeckState& d, bool) {
             // Values are pulled to the nearest limit instead of being dropped: the pitch range
             // from 9 to 6, the tempo range from -1 to 0, the stroke from 5 to 3, the bend
             // strength from 0 up to 1, the jump from 50 to 20.
             EXPECT_EQ(d.pitchRange, 6);
             EXPECT_EQ(d.tempoRange, 0);
             EXPECT_FLOAT_EQ(d.jogStroke, 3.0f);
             EXPECT_FLOAT_EQ(d.jogBendStrength, 1.0f);
             EXPECT_FLOAT_EQ(d.autoIncBend, 1.0f);
             EXPECT_EQ(d.fastSearchJump, 20);
             EXPECT_EQ(d.lastActivedFilter, 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvInputHardwareDnHc4500& u = unitAt(0);
        u.deck(c.deck) = DenonDeckState{};
        // Put back by hand after the record is replaced, because the first case expects 0.2 to
        // survive a load that finds nothing stored for it.
        u.deck(c.deck).autoIncBend = 0.2f;
        driver->resetSettings();
        storeDeck(c.deck, c.stored);
        // The load looks at this parameter: for a synced deck bend only is forced on, even though
        // that case stores false.
        host().controller(uint32_t(c.deck)).setValue(PlayerParameter_SyncToMaster, 0, 0, c.synced ? 1.0f : 0.0f);
        // The safe mode is the unit's: start each case from the default.
        storeDeck(5, {});
        u.loadPreferences(c.deck);
        c.check(u.deck(c.deck), u.midiSafeMode());
        // Back to the default safe mode for the next case.
        storeDeck(c.deck, {{u"MidiSafeMode", ZvNumber::numberWithBool(true)}});
        // The unit outlives the loop's cases, so replacing the deck record would not undo a safe
        // mode that was switched off; it takes another load.
        u.loadPreferences(c.deck);
    }
}

TEST_F(DenonSettingsTest, LastDeckLoadedSetsTheSafeMode)
{
    storeDeck(0, {{u"MidiSafeMode", ZvNumber::numberWithBool(false)}});
    storeDeck(1, {{u"MidiSafeMode", ZvNumber::numberWithBool(true)}});
    // Every load writes the one mode of the unit, so the last deck wins. Loading deck 0 again
    // turns it off once more, which shows that it is the order and not the deck number that
    // decides.
    unitAt(0).loadPreferences(0);
    unitAt(0).loadPreferences(1);
    EXPECT_TRUE(unitAt(0).midiSafeMode());
    unitAt(0).loadPreferences(0);
    EXPECT_FALSE(unitAt(0).midiSafeMode());
}

TEST_F(DenonSettingsTest, SaveWritesTheFourteenKeysWithTheirKinds)
{
    ZvInputHardwareDnHc4500& u = unitAt(0);
    // Set beforehand so that the check after the save can see it cleared.
    u.deck(2).settingsChanged = true;
    u.savePreferences(2);
    EXPECT_FALSE(u.deck(2).settingsChanged);
    // A save also asks the host to store that deck's own settings; the count of controller 1 shows
    // that other decks are left alone.
    EXPECT_EQ(host().controller(2).saveSettingsCalls(), 1);
    EXPECT_EQ(host().controller(1).saveSettingsCalls(), 0);
    ZvObjectPtr<ZvPreferences> program = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    EXPECT_TRUE(program->objectForKey(text(u"Player2").get()));

    ZvObjectPtr<ZvObject> stored = denonPreferences()->objectForKey(text(u"DenonInput2").get());
    ASSERT_TRUE(stored && stored->isKindOfClass(&ZvDictionary::classRecord));
    auto* settings = static_cast<ZvDictionary*>(stored.get());
    // The kind matters as well as the value: flags are kept as booleans, indices and the jump as
    // integers, and the bend and stroke amounts as floating point.
    const std::vector<std::pair<std::u16string, int32_t>> keys{
        {u"MidiSafeMode", ZvNumber::KindBoolean},     {u"NoStartWindow", ZvNumber::KindBoolean},
        {u"AltDryWetRotary", ZvNumber::KindBoolean},  {u"DisplayBpm", ZvNumber::KindBoolean},
        {u"DisplayFrames", ZvNumber::KindBoolean},    {u"DisplayRemain", ZvNumber::KindBoolean},
        {u"TempoRange", ZvNumber::KindInteger},       {u"PitchRange", ZvNumber::KindInteger},
        {u"LastActivedFilter", ZvNumber::KindInteger}, {u"FastSearchJump", ZvNumber::KindInteger},
        {u"AutoIncBend", ZvNumber::KindFloatingPoint}, {u"JogBendOnly", ZvNumber::KindBoolean},
        {u"JogBendStrength", ZvNumber::KindFloatingPoint}, {u"JogStroke", ZvNumber::KindFloatingPoint}};
    // Together with the lookup of each key, the count rules out a surplus entry.
    EXPECT_EQ(settings->count(), keys.size());
    for (const auto& [key, kind] : keys) {
        ZvObject* value = settings->objectForKey(text(key).get());
        ASSERT_TRUE(value && value->isKindOfClass(&ZvNumber::classRecord)) << std::string(key.begin(), key.end());
        EXPECT_EQ(static_cast<ZvNumber*>(value)->numberKind(), kind) << std::string(key.begin(), key.end());
    }
}

TEST_F(DenonSettingsTest, LoadGivesBackWhatWasSaved)
{
    ZvInputHardwareDnHc4500& u = unitAt(1);
    DenonDeckState& deck = u.deck(1);
    // The numbers here differ from the defaults that FreshInstallationKeepsTheDefaults checks, so
    // a setting that is not saved or not loaded would come back as its default and fail.
    deck.jogStroke = 2.3f;
    deck.jogBendStrength = 7.0f;
    deck.jogBendOnly = true;
    deck.autoIncBend = 0.7f;
    deck.fastSearchJump = 13;
    deck.noStartWindow = true;
    deck.lastActivedFilter = 4;
    deck.pitchRange = 6;
    deck.tempoRange = 0;
    deck.displayRemain = true;
    deck.displayFrames = true;
    deck.displayBpm = true;
    deck.altDryWetRotary = true;
    // A copy, since deck is a reference to the unit's record and that record is wiped before the
    // load.
    const DenonDeckState saved = deck;
    u.savePreferences(1);
    deck = DenonDeckState{};
    u.loadPreferences(1);
    EXPECT_FLOAT_EQ(deck.jogStroke, saved.jogStroke);
    EXPECT_FLOAT_EQ(deck.jogBendStrength, saved.jogBendStrength);
    EXPECT_EQ(deck.jogBendOnly, saved.jogBendOnly);
    EXPECT_FLOAT_EQ(deck.autoIncBend, saved.autoIncBend);
    EXPECT_EQ(deck.fastSearchJump, saved.fastSearchJump);
    EXPECT_EQ(deck.noStartWindow, saved.noStartWindow);
    EXPECT_EQ(deck.lastActivedFilter, saved.lastActivedFilter);
    EXPECT_EQ(deck.pitchRange, saved.pitchRange);
    EXPECT_EQ(deck.tempoRange, saved.tempoRange);
    EXPECT_EQ(deck.displayRemain, saved.displayRemain);
    EXPECT_EQ(deck.displayFrames, saved.displayFrames);
    EXPECT_EQ(deck.displayBpm, saved.displayBpm);
    EXPECT_EQ(deck.altDryWetRotary, saved.altDryWetRotary);
}

// ---- The module

TEST(DenonModule, LoadsAndAnswersItsIdentity)
{
    ZvGuiThreadStandIn gui;
    // RTLD_NOW resolves the symbols at once, so an unresolved function makes the load fail here
    // with a message instead of at some later call.
    void* module = dlopen(DENON_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // The module is entered through this single exported function; the object it returns already
    // carries one reference for the caller.
    auto make = reinterpret_cast<ZvNewInputDriverFunction>(dlsym(module, kZvNewInputDriverSymbol));
    ASSERT_NE(make, nullptr);
    Platform::AsioUnknown* object = make();
    ASSERT_NE(object, nullptr);

    void* out = nullptr;
    ASSERT_EQ(object->queryInterface(kZvInputDriverInterfaceId, &out), 0);
    // The interface answer is the very same pointer, which the cast to the driver type further
    // down relies on.
    ASSERT_EQ(out, object);
    const Platform::ClassId unknownId = Platform::kUnknownInterfaceId;
    void* unknownOut = nullptr;
    EXPECT_EQ(object->queryInterface(unknownId, &unknownOut), 0);
    EXPECT_EQ(unknownOut, object);
    // Starts out non-null so that the check below can tell that a refused query clears the
    // pointer.
    void* other = &out;
    const Platform::ClassId otherId{{1, 2, 3}};
    // The COM code for an interface that is not supported. The result is cast because the constant
    // does not fit a signed 32-bit value.
    EXPECT_EQ(uint32_t(object->queryInterface(otherId, &other)), 0x80004002u);
    EXPECT_EQ(other, nullptr);
    // One reference from the export and two from the answers.
    EXPECT_EQ(object->addRef(), 4u);
    EXPECT_EQ(object->release(), 3u);
    // These two give back the references from the queries, leaving the one from the export for the
    // calls that follow.
    object->release();
    object->release();

    auto* driver = static_cast<ZvInputDriver*>(object);
    ZvObjectPtr<ZvString> name;
    driver->name(&name);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::u16string(name->wideChars(), name->length()),
              u"Torvex Denon 1200,2500,3700,4500 and 5500 Input Plugin");
    EXPECT_TRUE(driver->matchesDevice(text(u"\\\\?\\usb#vid_154e&pid_5007#x").get()));
    EXPECT_FALSE(driver->matchesDevice(text(u"\\\\?\\usb#vid_154e&pid_5003#x").get()));
    EXPECT_FALSE(driver->matchesDevice(nullptr));
    ZvObjectPtr<ZvArray> settings;
    driver->settings(&settings);
    // The driver offers no settings, so the out pointer stays empty.
    EXPECT_FALSE(settings);
    // The count has to reach zero before dlclose, because the object's code lives in the module
    // that is about to be unloaded.
    EXPECT_EQ(object->release(), 0u);
    dlclose(module);
}

} // namespace
