// A Denon unit keeping its deck in step with the program: the re-sync's track read on the GUI
// thread and shown by the unit, a stop while work waits on the GUI thread, and deck switching
// (the pitch fader's takeover on the new deck, the HS5500's second channel).
#include "tests/plugins/denon/DenonPluginFixture.h"
#include "tests/plugins/kit/ZvFakeTrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Denon;
using namespace Zelvora::Denon::Testing;

namespace {

constexpr uint8_t kDeckSelectNote = 22;
constexpr uint8_t kLoadNote = 40;

class ZvNamedTrack final : public ZvFakeTrack
{
public:
    ZvNamedTrack(const char* artist, const char* title) : ZvFakeTrack("/music/named.mp3"), artist_(artist), title_(title) {}
    ZvObjectPtr<ZvString> artist() override { return ZvString::stringWithUTF8String(artist_); }
    ZvObjectPtr<ZvString> title() override { return ZvString::stringWithUTF8String(title_); }

private:
    const char* artist_;
    const char* title_;
};

ZvObjectPtr<ZvNamedTrack> namedTrack(const char* artist, const char* title)
{
    return ZvObjectPtr<ZvNamedTrack>::adopt(new ZvNamedTrack(artist, title));
}

std::atomic<bool> unitThreadReached{false};

int32_t markReached(ZvObject*, ZvObject*)
{
    unitThreadReached = true;
    return 0;
}

class DenonResyncTest : public DenonInputTest
{
protected:
    // Runs a mark on the unit thread after everything posted there so far and waits for it,
    // and for the output queue to empty when `sent` is set.
    static bool unitThreadDone(ZvInputHardwareDnHc4500& unit, bool sent)
    {
        unitThreadReached = false;
        unit.post(&markReached, ZvArray::arrayWithObject(ZvNumber::numberWithInt(0).get()));
        const auto done = [&] { return unitThreadReached && (!sent || unit.output().queuedCount() == 0); };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }

    // A running unit of any model whose decks have counted in.
    ZvInputHardwareDnHc4500& countedIn(const std::string& name, uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = start(simulated(name, model));
        run(unit);
        EXPECT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }, 30.0));
        return unit;
    }

    // As send, from a thread of its own: what the unit posts to the GUI thread waits there
    // (the test's thread is the GUI thread, where a post would run at once).
    void sendFromInputThread(uint8_t status, uint8_t data1, uint8_t data2 = 0x7F)
    {
        std::thread input([&] { send(status, data1, data2); });
        input.join();
    }

    void pressAndRelease(uint8_t note)
    {
        send(0x90, note);
        send(0x80, note);
    }

    ZvDenonDisplayDecoder decoded(uint8_t model)
    {
        ZvDenonDisplayDecoder decoder(model);
        decoder.feed(messages());
        return decoder;
    }

    std::vector<float> pitchWrites(uint32_t element)
    {
        std::vector<float> values;
        for (const ParameterWrite& write : writesOf(element, PlayerParameter_Pitch))
            values.push_back(write.value);
        return values;
    }

    static void requestResync(ZvInputHardwareDnHc4500& unit, int32_t deck, int32_t channel)
    {
        unit.post(&ZvInputHardwareDnHc4500::resyncDeckPosted,
                  ZvArray::arrayWithObjects(ZvNumber::numberWithInt(deck).get(), ZvNumber::numberWithInt(channel).get(),
                                            ZvNumber::numberWithInt(0).get(), nullptr));
    }

    // What the unit thread has posted to the GUI thread runs, then what that posted back to
    // the unit thread, each to its end; then what the unit shows once its output is sent.
    ZvDenonDisplayDecoder shownAfterTheGuiThread(ZvInputHardwareDnHc4500& unit, uint8_t model)
    {
        EXPECT_TRUE(unitThreadDone(unit, false));
        gui.drain();
        EXPECT_TRUE(unitThreadDone(unit, true));
        return decoded(model);
    }

    // The deck-0 filter of `type` running in the program with a gain of 3 and a bandwidth of 2.
    void filterRunning(float type)
    {
        ZvFakeControllerUnit& player = host.controller(0);
        player.setValue(PlayerParameter_FilterType, 0, 0, type);
        player.setValue(PlayerParameter_FilterAmplitude, 0, uint32_t(type), 3.0f);
        player.setValue(PlayerParameter_FilterBandWidth, 0, uint32_t(type), 2.0f);
    }
};

// ---- The re-sync reads the deck's track

TEST_F(DenonResyncTest, ResyncShowsTheTrackTheGuiThreadReads)
{
    ZvInputHardwareDnHc4500& unit = countedIn("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    auto onDeck = namedTrack("Somebody", "Something");
    struct Case
    {
        const char* name;
        ZvObject* track;
        float run;
        float frames;
        std::string line1;
        std::string line2;
    };
    // In turn on one unit: each re-sync starts from what the one before showed.
    const std::vector<Case> cases{
        {"playing", onDeck.get(), 1.0f, 441000.0f, "Somebody", "Something"},
        {"stopped", onDeck.get(), 0.0f, 220500.0f, "Somebody", "Something"},
        {"taken away", nullptr, 0.0f, 0.0f, "[Empty]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool loaded = c.track != nullptr;
        player.setPropertyValue(PlayerProperty_Track, 0, 0, c.track);
        player.setValue(PlayerParameter_Run, 0, 0, c.run);
        player.setValue(PlayerParameter_TotalFrames, 0, 0, c.frames);
        requestResync(unit, 0, 0);
        const auto shown = [&] {
            const ZvDenonDisplayDecoder display = decoded(65);
            const bool lines = display.line(0, 1) == c.line1 && display.line(0, 2) == c.line2;
            // An empty deck keeps the transport LEDs the re-sync sent from their flags.
            const bool leds = !loaded || (display.led(0, 39) == (c.run == 1.0f) && display.led(0, 38) == (c.run != 1.0f));
            return lines && leds && unit.deck(0).trackLoaded.load() == loaded;
        };
        ASSERT_TRUE(gui.drainUntil(shown, 30.0));
        if (loaded) {
            EXPECT_EQ(unit.deck(0).trackFrames.load(), c.frames);
            EXPECT_EQ(unit.deck(0).led39Lit.load(), c.run == 1.0f);
            EXPECT_EQ(unit.deck(0).led38Lit.load(), c.run != 1.0f);
        }
    }
}

TEST_F(DenonResyncTest, LoadInMixerModeShowsTheTrackAWhileThenTheMixerAgain)
{
    ZvInputHardwareDnHc4500& unit = countedIn("DN-HC4500", 65);
    // Refresh ticks (which count overlays down) wait for the deck's first message.
    unit.deck(0).firstMessageSeen = true;
    unit.deck(0).mixerMode = true;
    host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, namedTrack("Somebody", "Something").get());
    host.controller(0).raiseProperty(PlayerProperty_NotifyToInputPlugins_LoadReady, 0, 0);
    const auto showing = [&](const char* line1, const char* line2) {
        return gui.drainUntil(
            [&] {
                const ZvDenonDisplayDecoder display = decoded(65);
                return display.line(0, 1) == line1 && display.line(0, 2) == line2;
            },
            30.0);
    };
    ASSERT_TRUE(showing("Somebody", "Something"));
    ASSERT_TRUE(showing("Mixer volume", "Channel A"));
    EXPECT_TRUE(unit.deck(0).trackLoaded.load());
}

TEST_F(DenonResyncTest, ResyncWaitsForTheGuiThreadToReadTheTrack)
{
    ZvInputHardwareDnHc4500& unit = countedIn("DN-HC4500", 65);
    ASSERT_TRUE(gui.drainUntil([&] { return decoded(65).line(0, 1) == "[Empty]"; }, 30.0));
    host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, namedTrack("Somebody", "Something").get());
    requestResync(unit, 0, 0);
    // Posted calls run in order: once the mark is reached the re-sync itself has run.
    ASSERT_TRUE(unitThreadDone(unit, true));
    // Until the GUI thread has run, the unit shows and believes what it had.
    EXPECT_FALSE(unit.deck(0).trackLoaded.load());
    EXPECT_EQ(decoded(65).line(0, 1), "[Empty]");
    ASSERT_TRUE(gui.drainUntil([&] { return decoded(65).line(0, 1) == "Somebody"; }, 30.0));
    EXPECT_TRUE(unit.deck(0).trackLoaded.load());
}

TEST_F(DenonResyncTest, ResyncOfADeckSwitchedAwayMeanwhileLeavesTheNewDeckShown)
{
    ZvInputHardwareDnHc4500& unit = countedIn("DN-S1200", 3);
    ASSERT_TRUE(gui.drainUntil([&] { return decoded(3).line(0, 1) == "[Empty]"; }, 30.0));
    host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, namedTrack("Deck", "Zero").get());
    host.controller(1).setPropertyValue(PlayerProperty_Track, 0, 0, namedTrack("Deck", "One").get());
    requestResync(unit, 0, 0);
    ASSERT_TRUE(unitThreadDone(unit, false));
    // Deck 0's track read waits on the GUI thread while the unit moves on to deck 1.
    pressAndRelease(kDeckSelectNote);
    ASSERT_EQ(unit.channelToDeck(0), 1);
    // Deck 0 learns its track once the GUI thread has read it ...
    ASSERT_TRUE(gui.drainUntil(
        [&] {
            return unit.deck(0).trackLoaded.load() && decoded(3).line(0, 2) == "One"
                && unit.output().queuedCount() == 0;
        },
        30.0));
    // ... but never draws it on the channel deck 1 has now.
    ZvDenonDisplayDecoder display(3);
    for (const Bytes& message : messages()) {
        display.feed(message);
        ASSERT_NE(display.line(0, 2), "Zero");
    }
    EXPECT_EQ(display.line(0, 1), "Deck");
    EXPECT_EQ(display.line(0, 2), "One");
}

// ---- The re-sync keeps the deck's own screen

struct ScreenAfterResyncCase
{
    const char* name;
    const char* unitName;
    uint8_t model;
    float filterType; // 0: off
    bool mixerMode;
    bool loaded;
    std::string line1;
    std::string line2;
    friend void PrintTo(const ScreenAfterResyncCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<ScreenAfterResyncCase> kScreenAfterResync{
    {"EqFilterOnAnEmptyDeck", "DN-HC4500", 65, 5.0f, false, false, "Filter: EQ", "Gain:3.0 db"},
    {"BandPassFilterOnALoadedDeck", "DN-S1200", 3, 6.0f, false, true, "Filter: BP", "Bwidth 2.0"},
    {"LowShelfFilterOnAnEmptyS3700", "DN-S3700", 4, 1.0f, false, false, "Filter: LSH", "Gain:3.0 db"},
    {"MixerModeOnAnEmptyDeck", "DN-HC4500", 65, 0.0f, true, false, "Mixer volume", "Channel A"},
    {"MixerModeWithTheFilterOnOnALoadedDeck", "DN-S1200", 3, 5.0f, true, true, "Mixer volume", "Channel A"},
    {"TheTracksLinesWithNothingOn", "DN-HC4500", 65, 0.0f, false, true, "Somebody", "Something"},
    {"TheEmptyDecksLinesWithNothingOn", "DN-S3700", 4, 0.0f, false, false, "[Empty]", ""},
};

class DenonScreenAfterResync : public DenonResyncTest, public ::testing::WithParamInterface<ScreenAfterResyncCase>
{
};

// The deck's track is read on the GUI thread after the re-sync has drawn the deck's filter page
// or mixer screen; what the read brings back leaves that screen up.
TEST_P(DenonScreenAfterResync, Case)
{
    const ScreenAfterResyncCase& c = GetParam();
    filterRunning(c.filterType);
    auto track = namedTrack("Somebody", "Something");
    if (c.loaded)
        host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, track.get());
    ZvInputHardwareDnHc4500& unit = start(simulated(c.unitName, c.model));
    unit.deck(0).mixerMode = c.mixerMode;
    run(unit);
    ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }, 30.0));
    const auto expectTheScreen = [&](const char* after, const ZvDenonDisplayDecoder& display) {
        EXPECT_EQ(display.line(0, 1), c.line1) << after;
        EXPECT_EQ(display.line(0, 2), c.line2) << after;
    };
    expectTheScreen("the count-in", shownAfterTheGuiThread(unit, c.model));
    EXPECT_EQ(unit.deck(0).trackLoaded.load(), c.loaded);

    // As a deck switch asks for one.
    requestResync(unit, 0, 0);
    expectTheScreen("a re-sync", shownAfterTheGuiThread(unit, c.model));

    // The program's report of the running filter draws its page whole.
    host.controller(0).raiseParameter(PlayerParameter_FilterType, 0, 0, c.filterType);
    ASSERT_TRUE(unitThreadDone(unit, true));
    expectTheScreen("the filter's report", decoded(c.model));
}

INSTANTIATE_TEST_SUITE_P(Cases, DenonScreenAfterResync, ::testing::ValuesIn(kScreenAfterResync),
                         [](const ::testing::TestParamInfo<ScreenAfterResyncCase>& info) { return std::string(info.param.name); });

// A load draws the track's lines over the filter page; the page's next draw brings its title
// back. An unload re-syncs the deck, which shows the page again.
TEST_F(DenonResyncTest, TheFilterPageComesBackWholeAfterALoadAndAnUnload)
{
    filterRunning(5.0f);
    ZvInputHardwareDnHc4500& unit = countedIn("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    const auto lines = [](const ZvDenonDisplayDecoder& display) {
        return std::make_pair(display.line(0, 1), display.line(0, 2));
    };
    using Lines = std::pair<std::string, std::string>;
    ASSERT_EQ(lines(shownAfterTheGuiThread(unit, 65)), Lines("Filter: EQ", "Gain:3.0 db"));

    auto track = namedTrack("Somebody", "Something");
    player.setPropertyValue(PlayerProperty_Track, 0, 0, track.get());
    player.raiseProperty(PlayerProperty_NotifyToInputPlugins_LoadReady, 0, 0);
    EXPECT_EQ(lines(shownAfterTheGuiThread(unit, 65)), Lines("Somebody", "Something"));
    ASSERT_TRUE(unit.deck(0).trackLoaded.load());

    player.setValue(PlayerParameter_FilterAmplitude, 0, 5, 4.5f);
    player.raiseParameter(PlayerParameter_FilterAmplitude, 0, 5, 4.5f);
    ASSERT_TRUE(unitThreadDone(unit, true));
    EXPECT_EQ(lines(decoded(65)), Lines("Filter: EQ", "Gain:4.5 db"));

    player.setPropertyValue(PlayerProperty_Track, 0, 0, nullptr);
    player.raiseProperty(PlayerProperty_Track, 0, 0);
    // The unload's track read, then its re-sync's.
    shownAfterTheGuiThread(unit, 65);
    EXPECT_FALSE(unit.deck(0).trackLoaded.load());
    EXPECT_EQ(lines(shownAfterTheGuiThread(unit, 65)), Lines("Filter: EQ", "Gain:4.5 db"));
}

// ---- Stopping with work waiting on the GUI thread

class DenonStopTest : public DenonResyncTest
{
protected:
    // Stopped before the host of its own goes, so that nothing the fixture drains meets it.
    ~DenonStopTest() override { driver->stop(nullptr); }

    // A load (LOAD on stopped deck 0) and a deck switch wait on the GUI thread when the
    // plug-in stops; the host stays or goes before they run.
    void stopWithPostedWork(bool hostGoes)
    {
        simulator.addUnit(simulated("DN-S1200", 3));
        discovering = true;
        ASSERT_TRUE(driver->start(&*ownHost));
        discovering = false;
        ZvInputHardwareDnHc4500& unit = *driver->unitAtIndex(0);
        run(unit);
        ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }, 30.0));
        ZvFakeControllerUnit& player = ownHost->controller(0);
        player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
        sendFromInputThread(0x90, kLoadNote);
        sendFromInputThread(0x80, kLoadNote);
        sendFromInputThread(0x90, kDeckSelectNote);
        sendFromInputThread(0x80, kDeckSelectNote);
        ASSERT_EQ(unit.channelToDeck(0), 1);
        // Nothing has run yet: the GUI thread has not taken its messages.
        EXPECT_TRUE(player.propertySets().empty());

        ASSERT_TRUE(driver->stop(&*ownHost));
        if (hostGoes) {
            ownHost.reset();
            gui.drain();
            return;
        }
        gui.drain();
        // The stopped plug-in loads nothing into the program's deck.
        EXPECT_TRUE(player.propertySets().empty());
    }

    std::optional<ZvFakeInputHost> ownHost{std::in_place};
};

TEST_F(DenonStopTest, PostedWorkDoesNothingOnceStopped) { stopWithPostedWork(false); }

TEST_F(DenonStopTest, PostedWorkRunsSafelyAfterTheHostHasGone) { stopWithPostedWork(true); }

// ---- Deck switching

TEST_F(DenonResyncTest, FaderTakesOverTheNewDeckOnlyWhereItCrossesItsPitch)
{
    ZvInputHardwareDnHc4500& unit = countedIn("DN-S1200", 3);
    ZvFakeControllerUnit& next = host.controller(1);
    next.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    next.setValue(PlayerParameter_Pitch, 0, 0, 1.02f);
    pressAndRelease(kDeckSelectNote);
    ASSERT_EQ(unit.channelToDeck(0), 1);
    ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(1).startCountdown.load() == 0; }, 30.0));
    EXPECT_EQ(unit.deck(1).pitchPickup.load(), -2);
    host.controller(0).clearRecords();
    next.clearRecords();

    // The fader sweeps up from its slowest end; the deck follows only from where it passed 1.02.
    constexpr int32_t kStep = 256;
    std::optional<int32_t> takenAt;
    for (int32_t v = 16383; v >= 0; v -= kStep) {
        send(0xE0, uint8_t(v & 0x7F), uint8_t(v >> 7));
        if (!takenAt && !pitchWrites(1).empty())
            takenAt = v;
    }
    ASSERT_TRUE(takenAt.has_value());
    EXPECT_TRUE(pitchWrites(0).empty());
    const std::vector<float> pitches = pitchWrites(1);
    // The first write is the first fader position at or past the deck's pitch ...
    EXPECT_GE(pitches.front(), 1.02f);
    // ... which the position one step before had not reached.
    const float percentPerStep = std::fabs(pitches.back() - pitches.front()) / float(std::max<size_t>(pitches.size() - 1, 1));
    EXPECT_LT(pitches.front() - 1.02f, percentPerStep + 1e-4f);
    EXPECT_EQ(unit.deck(1).pitchPickup.load(), 0);
}

TEST_F(DenonResyncTest, Hs5500SwitchMovesBothChannels)
{
    ZvInputHardwareDnHc4500& unit = countedIn("DN-HS5500", 2);
    host.controller(2).setPropertyValue(PlayerProperty_Track, 0, 0, namedTrack("Deck", "Three").get());
    ZvFakeControllerUnit& library = host.controller(kLibraryElement);
    library.setPropertyValue(LibraryProperty_CasePlayerTrack, 0, 0, namedTrack("Pre", "Listen").get());
    library.setValue(LibraryParameter_Run, 0, 0, 1.0f);
    library.setValue(LibraryParameter_TotalFrames, 0, 0, 88200.0f);
    struct Press
    {
        int32_t first;
        int32_t second;
        bool firstLoaded;
        bool secondLoaded;
        std::string secondLine1; // what channel 1 shows
        std::string secondLine2;
    };
    // Deck 2 holds a track and the pre-listen player (deck 3) one.
    const std::vector<Press> presses{{1, 2, false, true, "Deck", "Three"},
                                     {2, 3, true, true, "Pre", "Listen"},
                                     {0, 1, false, false, "[Empty]", ""}};
    for (const Press& p : presses) {
        SCOPED_TRACE(p.first);
        pressAndRelease(kDeckSelectNote);
        EXPECT_EQ(unit.channelToDeck(0), p.first);
        EXPECT_EQ(unit.channelToDeck(1), p.second);
        EXPECT_EQ(unit.deckToChannel(p.first), 0);
        EXPECT_EQ(unit.deckToChannel(p.second), 1);
        EXPECT_EQ(unit.deck(p.first).midiChannel.load(), 0);
        EXPECT_EQ(unit.deck(p.second).midiChannel.load(), 1);
        EXPECT_EQ(ZvInputHardwareDnHc4500::unitForDeck(p.first), &unit);
        for (int32_t other = 0; other < kHostDecks; ++other) {
            if (other != p.first && other != p.second) {
                EXPECT_EQ(unit.deckToChannel(other), -1) << other;
            }
        }
        ASSERT_TRUE(gui.drainUntil(
            [&] {
                const ZvDenonDisplayDecoder display = decoded(2);
                return unit.deck(p.first).trackLoaded.load() == p.firstLoaded
                    && unit.deck(p.second).trackLoaded.load() == p.secondLoaded
                    && display.line(1, 1) == p.secondLine1 && display.line(1, 2) == p.secondLine2
                    && unit.deck(p.first).startCountdown.load() == 0;
            },
            30.0));
    }
    // The pre-listen player's length and run state came from the library.
    EXPECT_EQ(unit.deck(kPrelistenDeck).trackFrames.load(), 88200.0f);
    EXPECT_TRUE(unit.deck(kPrelistenDeck).led39Lit.load());
}

} // namespace
