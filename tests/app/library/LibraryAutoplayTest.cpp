// Autoplay over stand-in decks that record what they are sent: starting from standstill, the
// mix at the mix-out point, the choice pause, switching off, mix now, the tempo glide, the
// status text and the track choice.
#include "contract/ZvLibraryIds.h"
#include "tests/app/library/LibraryControllerFixture.h"

#include "app/ZvControllerServices.h"
#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordset.h"
#include "library/ZvTrack.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

using namespace Zelvora;
using Zelvora::Recordcase::ZvTrack;

namespace {

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

std::atomic<double> gNow{5000000.0};
double testNow() { return gNow.load(); }

struct Sent
{
    uint32_t id;
    float value;
    uint32_t offset;
    bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    return out << "{" << sent.id << ", " << sent.value << ", " << sent.offset << "}";
}

// A deck as autoplay sees it: parameters it answers (value and pending offset), the track it
// holds, and what it was sent.
class FakeDeck : public ZvController
{
public:
    static ZvObjectPtr<FakeDeck> make() { return ZvObjectPtr<FakeDeck>::adopt(new FakeDeck); }
    bool getParameter(uint32_t id, uint32_t, uint32_t, float* value) override
    {
        *value = values[id].first;
        return true;
    }
    bool getScheduledParameter(uint32_t id, uint32_t, uint32_t, float* value, uint32_t* offset) override
    {
        *value = values[id].first;
        *offset = values[id].second;
        return true;
    }
    void scheduleParameters(const AudioUnit::ZvAudioUnitParameterEvent* events, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            sent.push_back({events[i].parameter, events[i].value, uint32_t(events[i].offset)});
            // A real deck reports a start it took as scheduled (a beat-synced one as itself
            // until it is due); it takes none without a track or while its track loads.
            const bool start = events[i].parameter == PlayerParameter_Run ||
                               events[i].parameter == PlayerParameter_BeatSyncedRun;
            if (start && events[i].value == 1.0f && track && !loading)
                values[events[i].parameter] = {1.0f, uint32_t(events[i].offset)};
        }
    }
    // A real deck takes a pending event out of its queue; one that keeps its events to itself
    // (as a unit without a queue) takes nothing.
    uint32_t withdrawScheduledParameter(uint32_t id, uint32_t, uint32_t, float value) override
    {
        auto found = values.find(id);
        if (keepsEvents || found == values.end() || found->second.first != value || found->second.second == 0)
            return 0;
        withdrawn.push_back({id, value, found->second.second});
        found->second = {0.0f, 0};
        return 1;
    }
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t, uint32_t) override
    {
        value = nullptr;
        if (id == PlayerProperty_Track)
            value = ZvObjectPtr<ZvObject>(track.get());
        else if (id == PlayerProperty_Bpm)
            value = ZvNumber::numberWithFloat(bpm, 2);
        return value;
    }
    bool setProperty(uint32_t id, uint32_t, uint32_t, ZvObject* value) override
    {
        if (id != PlayerProperty_Track)
            return false;
        // A real deck takes the track later, from its own queue.
        (deferLoads ? pending : track) = ZvObjectPtr<ZvTrack>(dynamic_cast<ZvTrack*>(value));
        ++loads;
        return true;
    }
    void setView(ZvControllerView*) override {}
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}

    std::map<uint32_t, std::pair<float, uint32_t>> values;
    std::vector<Sent> sent;
    // The pending events taken back, with the offset they were due at.
    std::vector<Sent> withdrawn;
    bool keepsEvents = false;
    ZvObjectPtr<ZvTrack> track;
    ZvObjectPtr<ZvTrack> pending;
    bool deferLoads = false;
    bool loading = false;
    float bpm = 0.0f;
    int loads = 0;
};

class LibraryAutoplayTest : public LibraryControllerTest
{
protected:
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        ZvSetControllerTimeSource(&testNow);
    }
    void TearDown() override
    {
        if (controller)
            controller->setView(nullptr);
        controller = nullptr;
        if (engine) {
            for (uint32_t i = 0; i < ZvEngine::kControllerCount; ++i)
                engine->setController(i, nullptr);
            ZvEngine::setSharedEngine(nullptr);
        }
        ZvSetControllerTimeSource(nullptr);
        LibraryControllerTest::TearDown();
    }
    // A library of `tracks` readable tracks, the controller with the view, three decks.
    void start(int tracks, bool currentView = false)
    {
        makeLibrary(tracks);
        for (int i = 0; i < tracks; ++i)
            std::ofstream(folder + "/track" + std::to_string(i) + ".mp3") << "x";
        controller = makeController();
        ASSERT_TRUE(controller);
        engine = ZvEngine::engine();
        ZvEngine::setSharedEngine(engine.get());
        for (uint32_t i = 0; i < 3; ++i) {
            decks[i] = FakeDeck::make();
            engine->setController(i, decks[i].get());
        }
        engine->setController(ZvEngine::kElementLibrary, controller.get());
        controller->setView(&view);
        controller->setProperty(67044, 0, 0, ZvNumber::numberWithBool(currentView).get());
        controller->playlist()->selectList(zv("All Tracks").get());
        controller->seedShuffle(7);
    }
    bool switchTo(float mode)
    {
        controller->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, mode, 0);
        float now = -1.0f;
        controller->getParameter(LibraryParameter_AutoPlay, 0, 0, &now);
        return now == mode;
    }
    ZvObjectPtr<ZvTrack> track(int key) { return controller->playlist()->trackWithKey(key); }
    std::vector<Sent> take(uint32_t deck, uint32_t id)
    {
        std::vector<Sent> found;
        for (const Sent& s : decks[deck]->sent)
            if (s.id == id)
                found.push_back(s);
        return found;
    }
    void clearSent()
    {
        for (auto& deck : decks) {
            deck->sent.clear();
            deck->withdrawn.clear();
        }
    }
    void running(uint32_t deck, float mixOut, float position)
    {
        decks[deck]->values[PlayerParameter_Run] = {1.0f, 0};
        decks[deck]->values[PlayerParameter_MixOutPosition] = {mixOut, 0};
        decks[deck]->values[PlayerParameter_Position] = {position, 0};
    }

    RecordingLibraryView view;
    ZvObjectPtr<ZvControllerLibrary> controller;
    ZvObjectPtr<ZvEngine> engine;
    ZvObjectPtr<FakeDeck> decks[3];
};

} // namespace

TEST_F(LibraryAutoplayTest, ARefusedSwitchOnLeavesTheModeAsItWas)
{
    start(4);
    running(0, 100000.0f, 50000.0f);
    running(1, 100000.0f, 50000.0f);
    EXPECT_FALSE(switchTo(1.0f)) << "two running decks";
    EXPECT_EQ(controller->autoPlayMode(), 0);
    decks[1]->values[PlayerParameter_Run] = {0.0f, 0};
    EXPECT_TRUE(switchTo(1.0f));
    EXPECT_EQ(decks[1]->loads, 1) << "the other deck of the running one gets a track";
}

TEST_F(LibraryAutoplayTest, AStartFromStandstillLoadsBothDecksAndShowsTheListNameAsWritten)
{
    start(4);
    view.currentList = "100% House";
    ASSERT_TRUE(switchTo(1.0f));
    EXPECT_EQ(view.autoplayStatus, "autoplay running...");
    controller->autoplayStep(false, nullptr);
    ASSERT_TRUE(decks[0]->track);
    ASSERT_TRUE(decks[1]->track);
    EXPECT_EQ(decks[0]->track->key()->intValue(), 1);
    EXPECT_EQ(decks[1]->track->key()->intValue(), 2);
    EXPECT_EQ(take(1, PlayerParameter_Cue), (std::vector<Sent>{{PlayerParameter_Cue, 1.0f, 0}}));
    EXPECT_EQ(take(0, PlayerParameter_Run), (std::vector<Sent>{{PlayerParameter_Run, 1.0f, 5 * 44100}}));
    EXPECT_EQ(view.autoplayStatus, "autoplay: 100% House, Track 0 [1 of 4]");
}

TEST_F(LibraryAutoplayTest, AStartFromStandstillDoesNotWaitForTheDecksToTakeTheirTracks)
{
    start(4);
    for (auto& deck : decks)
        deck->deferLoads = true;
    ASSERT_TRUE(switchTo(1.0f));
    controller->autoplayStep(false, nullptr);
    EXPECT_EQ(controller->autoPlayMode(), 1) << "still on while the decks load";
    EXPECT_EQ(decks[0]->loads, 1);
    EXPECT_EQ(decks[1]->loads, 1);
    ASSERT_TRUE(decks[0]->pending);
    ASSERT_TRUE(decks[1]->pending);
    EXPECT_NE(decks[0]->pending->key()->intValue(), decks[1]->pending->key()->intValue());
    EXPECT_EQ(take(0, PlayerParameter_Run), (std::vector<Sent>{{PlayerParameter_Run, 1.0f, 5 * 44100}}));
    EXPECT_EQ(view.autoplayStatus, "autoplay: All Tracks, Track 0 [1 of 4]");
}

TEST_F(LibraryAutoplayTest, TheMixStartsTheOtherDeckAtTheMixOutFrameWhileThisOneFades)
{
    start(4);
    ASSERT_TRUE(switchTo(1.0f));
    decks[1]->track = track(2);
    running(0, 500000.0f, 500000.0f - 3.0f * 44100.0f);
    clearSent();
    controller->autoplayStep(false, nullptr);
    const uint32_t left = 3 * 44100;
    EXPECT_EQ(take(1, PlayerParameter_Run), (std::vector<Sent>{{PlayerParameter_Run, 1.0f, left}}));
    EXPECT_EQ(take(0, PlayerParameter_AutoEndFade), (std::vector<Sent>{{PlayerParameter_AutoEndFade, 1.0f, left}}));
    EXPECT_TRUE(view.mixIndicator);
    EXPECT_EQ(controller->autoplayDeck(), 1);
}

// A locked incoming deck with quantize is started as its Play starts it, on the master's beat
// from its nearest beat; otherwise it starts plainly from its cue.
TEST_F(LibraryAutoplayTest, TheMixStartsALockedQuantizedDeckOnTheBeat)
{
    struct Case
    {
        float sync;
        float quantizeDisabled;
        uint32_t start;
    };
    const Case cases[] = {
        {1.0f, 0.0f, PlayerParameter_BeatSyncedRun},
        {1.0f, 1.0f, PlayerParameter_Run},
        {0.0f, 0.0f, PlayerParameter_Run},
    };
    start(4);
    ASSERT_TRUE(switchTo(1.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sync) + " " + std::to_string(c.quantizeDisabled));
        decks[1]->track = track(2);
        decks[1]->values[PlayerParameter_SyncToMaster] = {c.sync, 0};
        decks[1]->values[PlayerParameter_QuantizeDisabled] = {c.quantizeDisabled, 0};
        decks[1]->values[PlayerParameter_Run] = {0.0f, 0};
        decks[1]->values[PlayerParameter_BeatSyncedRun] = {0.0f, 0};
        running(0, 500000.0f, 500000.0f - 3.0f * 44100.0f);
        clearSent();
        controller->autoplayStep(false, nullptr);
        const uint32_t left = 3 * 44100;
        const uint32_t other = c.start == PlayerParameter_Run ? PlayerParameter_BeatSyncedRun : PlayerParameter_Run;
        EXPECT_EQ(take(1, c.start), (std::vector<Sent>{{c.start, 1.0f, left}}));
        EXPECT_TRUE(take(1, other).empty());
        EXPECT_EQ(take(0, PlayerParameter_AutoEndFade), (std::vector<Sent>{{PlayerParameter_AutoEndFade, 1.0f, left}}));
        // The next ticks before the start is due see it given: no second start, fade or
        // played track.
        const size_t played = controller->autoplayPlayedKeys().size();
        clearSent();
        for (int tick = 1; tick <= 3; ++tick) {
            running(0, 500000.0f, 500000.0f - 3.0f * 44100.0f + float(tick * 512));
            controller->autoplayStep(false, nullptr);
        }
        EXPECT_TRUE(take(1, PlayerParameter_Run).empty());
        EXPECT_TRUE(take(1, PlayerParameter_BeatSyncedRun).empty());
        EXPECT_TRUE(take(0, PlayerParameter_AutoEndFade).empty());
        EXPECT_EQ(controller->autoplayPlayedKeys().size(), played);
    }
}

TEST_F(LibraryAutoplayTest, ADeckPastItsMixOutSwitchesAutoplayOff)
{
    start(4);
    ASSERT_TRUE(switchTo(1.0f));
    running(0, 100000.0f, 120000.0f);
    controller->autoplayStep(false, nullptr);
    EXPECT_EQ(controller->autoPlayMode(), 0);
}

TEST_F(LibraryAutoplayTest, NothingHappensWithinTenSecondsOfATrackChoice)
{
    start(4);
    ASSERT_TRUE(switchTo(1.0f));
    decks[0]->track = track(1);
    controller->autoplayStep(true, decks[0].get());  // chooses a track for deck 0
    ASSERT_EQ(decks[0]->loads, 1);
    clearSent();
    gNow = gNow.load() + 9.5;
    controller->autoplayStep(false, nullptr);
    controller->autoplayStep(true, decks[1].get());
    EXPECT_TRUE(decks[0]->sent.empty() && decks[1]->sent.empty());
    EXPECT_EQ(decks[0]->loads, 1);
    gNow = gNow.load() + 1.0;
    controller->autoplayStep(true, decks[1].get());
    EXPECT_EQ(decks[1]->loads, 1) << "after the pause the ended deck takes the next track";
}

// Switched off, autoplay takes back a start still waiting on any deck, plain or beat-synced,
// however far ahead, so that it never sounds and the deck stays on its cue: no stop or cue goes
// behind it (a stop would end a Play pressed after the switch). A waiting end fade is taken
// back too, and the fade switched off behind where it was due.
TEST_F(LibraryAutoplayTest, SwitchingOffTakesBackAWaitingStartOnEveryDeck)
{
    struct Case
    {
        int deck;
        uint32_t start;
        uint32_t due;
        uint32_t fadeDue;
    };
    const Case cases[] = {
        {1, PlayerParameter_Run, 20000, 300},           {0, PlayerParameter_Run, 64, 0},
        {2, PlayerParameter_BeatSyncedRun, 220500, 0},  {1, PlayerParameter_BeatSyncedRun, 4410, 4410},
        {0, PlayerParameter_Run, 5 * 44100, 5 * 44100},
    };
    start(4);
    for (const Case& c : cases) {
        SCOPED_TRACE("deck " + std::to_string(c.deck) + " start " + std::to_string(c.start) + " due " +
                     std::to_string(c.due));
        ASSERT_TRUE(switchTo(1.0f));
        for (auto& deck : decks)
            deck->values.clear();
        FakeDeck& deck = *decks[c.deck];
        deck.values[c.start] = {1.0f, c.due};
        deck.values[PlayerParameter_AutoEndFade] = {c.fadeDue > 0 ? 1.0f : 0.0f, c.fadeDue};
        clearSent();
        ASSERT_TRUE(switchTo(0.0f));
        std::vector<Sent> withdrawn = {{c.start, 1.0f, c.due}};
        if (c.fadeDue > 0)
            withdrawn.push_back({PlayerParameter_AutoEndFade, 1.0f, c.fadeDue});
        EXPECT_EQ(deck.withdrawn, withdrawn);
        EXPECT_EQ(deck.sent, (std::vector<Sent>{{PlayerParameter_AutoEndFade, 0.0f, c.fadeDue + 64}}));
        EXPECT_EQ(view.autoplayStatus, "(null)");
    }
}

// A deck that cannot take its start back (it keeps its events to itself) is stopped behind the
// start and sent back to its cue.
TEST_F(LibraryAutoplayTest, SwitchingOffStopsAStartThatCannotBeTakenBackBehindIt)
{
    start(4);
    ASSERT_TRUE(switchTo(1.0f));
    decks[1]->keepsEvents = true;
    decks[1]->values[PlayerParameter_Run] = {1.0f, 20000};
    decks[1]->values[PlayerParameter_AutoEndFade] = {1.0f, 300};
    clearSent();
    ASSERT_TRUE(switchTo(0.0f));
    EXPECT_TRUE(decks[1]->withdrawn.empty());
    EXPECT_EQ(decks[1]->sent, (std::vector<Sent>{{PlayerParameter_Run, 0.0f, 20064},
                                                 {PlayerParameter_Cue, 0.0f, 20128},
                                                 {PlayerParameter_AutoEndFade, 0.0f, 364}}));
    EXPECT_EQ(view.autoplayStatus, "(null)");
}

// Switched off between the mix it scheduled (at the timer's step or by mix now) and the mix-out
// point, autoplay takes back the incoming deck's start, plain or beat-synced (a locked deck with
// quantize), and the playing deck's end fade; the playing deck plays on.
TEST_F(LibraryAutoplayTest, SwitchingOffTakesBackTheWaitingMixWhicheverStartItGave)
{
    struct Case
    {
        float sync;
        float quantizeDisabled;
        bool mixNow;
        uint32_t start;
    };
    const Case cases[] = {
        {0.0f, 0.0f, false, PlayerParameter_Run},          {1.0f, 1.0f, false, PlayerParameter_Run},
        {1.0f, 0.0f, false, PlayerParameter_BeatSyncedRun}, {0.0f, 0.0f, true, PlayerParameter_Run},
        {1.0f, 0.0f, true, PlayerParameter_BeatSyncedRun},
    };
    start(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sync) + " " + std::to_string(c.quantizeDisabled) + (c.mixNow ? " mix now" : ""));
        decks[1]->track = track(2);
        decks[1]->values[PlayerParameter_SyncToMaster] = {c.sync, 0};
        decks[1]->values[PlayerParameter_QuantizeDisabled] = {c.quantizeDisabled, 0};
        decks[1]->values[PlayerParameter_Run] = {0.0f, 0};
        decks[1]->values[PlayerParameter_BeatSyncedRun] = {0.0f, 0};
        decks[0]->values[PlayerParameter_AutoEndFade] = {0.0f, 0};
        const float position = 500000.0f - 3.0f * 44100.0f;
        running(0, 500000.0f, position);
        decks[0]->values[PlayerParameter_FindHalfBeatPosition] = {position + 4410.0f, 0};
        ASSERT_TRUE(switchTo(1.0f));
        clearSent();
        if (c.mixNow)
            controller->mixNow();
        else
            controller->autoplayStep(false, nullptr);
        const uint32_t due = c.mixNow ? 4410 : 3 * 44100;
        ASSERT_EQ(take(1, c.start), (std::vector<Sent>{{c.start, 1.0f, due}}));
        ASSERT_EQ(take(0, PlayerParameter_AutoEndFade), (std::vector<Sent>{{PlayerParameter_AutoEndFade, 1.0f, due}}));
        // The playing deck reports its fade waiting, as a real deck does.
        decks[0]->values[PlayerParameter_AutoEndFade] = {1.0f, due};
        clearSent();
        ASSERT_TRUE(switchTo(0.0f));
        EXPECT_EQ(decks[1]->withdrawn, (std::vector<Sent>{{c.start, 1.0f, due}}));
        EXPECT_TRUE(take(1, PlayerParameter_Run).empty());
        EXPECT_TRUE(take(1, PlayerParameter_Cue).empty());
        EXPECT_TRUE(take(1, PlayerParameter_BeatSyncedRun).empty());
        EXPECT_EQ(decks[0]->withdrawn, (std::vector<Sent>{{PlayerParameter_AutoEndFade, 1.0f, due}}));
        EXPECT_EQ(take(0, PlayerParameter_AutoEndFade),
                  (std::vector<Sent>{{PlayerParameter_AutoEndFade, 0.0f, due + 64}}));
        EXPECT_TRUE(take(0, PlayerParameter_Run).empty()) << "the playing deck plays on";
    }
}

TEST_F(LibraryAutoplayTest, MixNowWaitsForTheNextHalfBeatButNoMoreThanTenSeconds)
{
    start(4);
    ASSERT_TRUE(switchTo(1.0f));
    decks[1]->track = track(2);
    running(0, 900000.0f, 100000.0f);
    decks[0]->values[PlayerParameter_FindHalfBeatPosition] = {100000.0f + 20.0f * 44100.0f, 0};
    clearSent();
    controller->mixNow();
    EXPECT_EQ(take(1, PlayerParameter_Run), (std::vector<Sent>{{PlayerParameter_Run, 1.0f, 441000}}));
    EXPECT_EQ(take(0, PlayerParameter_AutoEndFade), (std::vector<Sent>{{PlayerParameter_AutoEndFade, 1.0f, 441000}}));
}

// Mix now onto a locked deck with quantize starts it as its Play would, on the master's beat,
// at the playing deck's half beat (ahead) or at once (behind, without moving it: the synced start
// places it); any other deck starts plainly, moved on by a half beat that lies behind. A start
// still waiting counts as given: the next step gives no other.
TEST_F(LibraryAutoplayTest, MixNowStartsALockedQuantizedDeckOnTheBeat)
{
    struct Case
    {
        float sync;
        float quantizeDisabled;
        float halfBeatAhead;
        uint32_t start;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 4410.0f, PlayerParameter_BeatSyncedRun}, {1.0f, 0.0f, -4410.0f, PlayerParameter_BeatSyncedRun},
        {1.0f, 1.0f, 4410.0f, PlayerParameter_Run},           {0.0f, 0.0f, 4410.0f, PlayerParameter_Run},
        {0.0f, 0.0f, -4410.0f, PlayerParameter_Run},
    };
    start(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sync) + " " + std::to_string(c.quantizeDisabled) + " " +
                     std::to_string(c.halfBeatAhead));
        decks[1]->track = track(2);
        decks[1]->values[PlayerParameter_SyncToMaster] = {c.sync, 0};
        decks[1]->values[PlayerParameter_QuantizeDisabled] = {c.quantizeDisabled, 0};
        decks[1]->values[PlayerParameter_Run] = {0.0f, 0};
        decks[1]->values[PlayerParameter_BeatSyncedRun] = {0.0f, 0};
        decks[1]->values[PlayerParameter_Position] = {30000.0f, 0};
        running(0, 900000.0f, 100000.0f);
        decks[0]->values[PlayerParameter_FindHalfBeatPosition] = {100000.0f + c.halfBeatAhead, 0};
        clearSent();
        controller->mixNow();
        const uint32_t other = c.start == PlayerParameter_Run ? PlayerParameter_BeatSyncedRun : PlayerParameter_Run;
        const uint32_t at = c.halfBeatAhead > 0.0f ? uint32_t(c.halfBeatAhead) : 0;
        EXPECT_EQ(take(1, c.start), (std::vector<Sent>{{c.start, 1.0f, at}}));
        EXPECT_TRUE(take(1, other).empty());
        const std::vector<Sent> moved = take(1, PlayerParameter_Position);
        if (c.halfBeatAhead < 0.0f && c.start == PlayerParameter_Run)
            EXPECT_EQ(moved, (std::vector<Sent>{{PlayerParameter_Position, 30000.0f - c.halfBeatAhead, 0}}));
        else
            EXPECT_TRUE(moved.empty());
        EXPECT_EQ(take(0, PlayerParameter_AutoEndFade).size(), 1u);
        clearSent();
        controller->autoplayStep(false, nullptr);
        controller->mixNow();
        EXPECT_TRUE(take(1, c.start).empty() && take(1, other).empty()) << "given once";
    }
}

namespace {

// Mix now with autoplay off (0) and on (1).
class LibraryMixNowModeTest : public LibraryAutoplayTest, public testing::WithParamInterface<float>
{
};

} // namespace

TEST_P(LibraryMixNowModeTest, OntoADeckStillLoadingTheFadeGoesOnlyWithTheStartItTakesLater)
{
    // The DJ loaded deck 1 by hand and pressed mix now before its track was ready.
    start(4);
    ASSERT_TRUE(switchTo(GetParam()));
    decks[1]->track = track(2);
    decks[1]->loading = true;
    running(0, 900000.0f, 100000.0f);
    decks[0]->values[PlayerParameter_FindHalfBeatPosition] = {100000.0f + 44100.0f, 0};
    clearSent();
    controller->mixNow();
    EXPECT_EQ(take(1, PlayerParameter_Run), (std::vector<Sent>{{PlayerParameter_Run, 1.0f, 44100}}));
    EXPECT_TRUE(take(0, PlayerParameter_AutoEndFade).empty()) << "deck 0 faded into silence";
    // Deck 0 plays on with the controller's clock.
    const auto later = [&](double seconds) {
        gNow = gNow.load() + seconds;
        decks[0]->values[PlayerParameter_Position].first += float(seconds * 44100.0);
    };
    clearSent();
    later(0.25);
    controller->autoplayStep(false, nullptr);
    EXPECT_TRUE(take(0, PlayerParameter_AutoEndFade).empty()) << "deck 1 still loads";
    decks[1]->loading = false;
    decks[1]->values[PlayerParameter_TrackIsLoaded] = {1.0f, 0};
    clearSent();
    later(0.25);
    controller->autoplayStep(false, nullptr);
    // Still due at the half beat the command found, half a second later now.
    const std::vector<Sent> run = take(1, PlayerParameter_Run);
    ASSERT_EQ(run.size(), 1u);
    EXPECT_NEAR(double(run[0].offset), 22050.0, 1.0);
    EXPECT_EQ(take(0, PlayerParameter_AutoEndFade),
              (std::vector<Sent>{{PlayerParameter_AutoEndFade, 1.0f, run[0].offset}}));
    clearSent();
    controller->autoplayStep(false, nullptr);
    EXPECT_TRUE(take(1, PlayerParameter_Run).empty() && take(0, PlayerParameter_AutoEndFade).empty())
        << "given once";
}

INSTANTIATE_TEST_SUITE_P(Modes, LibraryMixNowModeTest, testing::Values(0.0f, 1.0f),
                         [](const testing::TestParamInfo<float>& info) {
                             return std::string(info.param == 0.0f ? "AutoplayOff" : "AutoplayOn");
                         });

TEST_F(LibraryAutoplayTest, TheTempoGlidesBackToNormalInHalfSecondSteps)
{
    start(4);
    ASSERT_TRUE(switchTo(1.0f));
    decks[1]->track = track(2);
    controller->autoplayStep(true, decks[0].get());  // starts the glide
    gNow = gNow.load() + 10.5;
    running(0, 2000000.0f, 100000.0f);
    std::vector<float> steps;
    float tempo = 1.00012f;
    for (int i = 0; i < 4; ++i) {
        decks[0]->values[PlayerParameter_Pitch] = {tempo, 0};
        clearSent();
        gNow = gNow.load() + 0.6;
        controller->autoplayStep(false, nullptr);
        std::vector<Sent> sent = take(0, PlayerParameter_Pitch);
        if (sent.empty())
            break;
        tempo = sent.back().value;
        steps.push_back(tempo);
    }
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_NEAR(steps[0], 1.00007f, 1e-6f);
    EXPECT_NEAR(steps[1], 1.00002f, 1e-6f);
    EXPECT_EQ(steps[2], 1.0f);
}

TEST_F(LibraryAutoplayTest, AViewWhoseTracksAllSitOnTheDecksStillAnswers)
{
    start(2, true);
    view.focusedKey = "1";
    decks[0]->track = track(1);
    decks[1]->track = track(2);
    ASSERT_TRUE(switchTo(1.0f));
    const auto begin = std::chrono::steady_clock::now();
    ZvObjectPtr<ZvTrack> chosen = controller->nextPlayableTrack(false);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_TRUE(chosen) << "the last draw is taken";
}

TEST_F(LibraryAutoplayTest, ATrackPlayedWithinTheRepeatTimeIsPassedOverWhileAnotherRemains)
{
    struct Case
    {
        const char* name;
        int repeatMinutes;
        int playedMinutesAgo[4];  // of keys 1-4; -1: never played
        int chosen;               // 0: any track
    } cases[] = {
        {"the next row played ten minutes ago", 60, {-1, 10, -1, -1}, 3},
        {"a shorter repeat time takes it", 5, {-1, 10, -1, -1}, 2},
        {"played two hours ago is old enough", 60, {-1, 10, 10, 120}, 4},
        {"every track played lately: the tenth draw is taken", 60, {10, 10, 10, 10}, 0},
    };
    start(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int key = 1; key <= 4; ++key) {
            const int ago = c.playedMinutesAgo[key - 1];
            const std::string text =
                ago < 0 ? "" : ZvDate::descriptionWithFormat(ZvControllerLocalNow() - ago / 1440.0, false)->UTF8String();
            ASSERT_TRUE(sql("update tracks set LastPlayed='" + text + "' where Key=" + std::to_string(key)));
        }
        ASSERT_TRUE(controller->setProperty(LibraryProperty_AutoPlayMinimumRepeatTime, 0, 0,
                                            ZvNumber::numberWithInt(c.repeatMinutes).get()));
        ASSERT_TRUE(switchTo(0.0f));
        ASSERT_TRUE(switchTo(1.0f));
        // The list stands on its first row: the next draw begins with the second.
        ZvObjectPtr<ZvTrack> chosen = controller->nextPlayableTrack(false);
        ASSERT_TRUE(chosen);
        if (c.chosen) {
            EXPECT_EQ(chosen->key()->intValue(), c.chosen);
        }
        EXPECT_EQ(controller->autoPlayMode(), 1);
    }
}

TEST_F(LibraryAutoplayTest, AFullyPlayedListStartsOverAtItsFirstRow)
{
    start(3);
    ASSERT_TRUE(switchTo(1.0f));
    std::vector<int> keys;
    for (int i = 0; i < 4; ++i) {
        ZvObjectPtr<ZvTrack> next = controller->nextAutoplayTrack(false);
        ASSERT_TRUE(next);
        const int key = next->key()->intValue();
        keys.push_back(key);
        const_cast<std::vector<int32_t>&>(controller->autoplayPlayedKeys()).push_back(key);
    }
    // Played keys are skipped; when the rows run out the pass starts again at the first row.
    EXPECT_EQ(keys, (std::vector<int>{2, 3, 1, 1}));
    EXPECT_EQ(controller->autoplayTrackNumber(), 1);
}

TEST_F(LibraryAutoplayTest, ShuffleDrawsAcrossTheListAndASingleRowAlwaysStartsAtIt)
{
    start(12);
    ASSERT_TRUE(switchTo(2.0f));
    std::vector<int> keys;
    for (int i = 0; i < 24; ++i) {
        ZvObjectPtr<ZvTrack> next = controller->nextAutoplayTrack(false);
        ASSERT_TRUE(next);
        keys.push_back(next->key()->intValue());
    }
    const std::set<int> seen(keys.begin(), keys.end());
    EXPECT_GT(seen.size(), 6u) << "the draws stay on a few rows";
    for (int key : seen)
        EXPECT_TRUE(key >= 1 && key <= 12) << key;
    size_t following = 0;
    for (size_t i = 1; i < keys.size(); ++i)
        following += keys[i] == keys[i - 1] % 12 + 1 ? 1 : 0;
    EXPECT_LT(following, keys.size() / 2) << "shuffle played the list in order";
}

TEST_F(LibraryAutoplayTest, ShuffleOverASingleRowTakesThatRow)
{
    start(1);
    ASSERT_TRUE(switchTo(2.0f));
    for (int i = 0; i < 3; ++i) {
        ZvObjectPtr<ZvTrack> next = controller->nextAutoplayTrack(false);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->key()->intValue(), 1);
    }
}

TEST_F(LibraryAutoplayTest, TheCurrentViewTakesTheWaitListTrackFirstThenTheTrackList)
{
    start(4, true);
    auto waiting = ZvMutableIntegerArray::array();
    waiting->addValue(3);
    waiting->addValue(4);
    ASSERT_TRUE(controller->setProperty(67001, 0, 0, waiting.get()));
    ASSERT_TRUE(switchTo(1.0f));
    view.waitlistShown = true;
    view.sideListFocused = true;

    // A selected wait-list track is the choice; autoplay takes it out of the wait list and
    // selects the wait list's first row for the next choice.
    view.focusedWaitKey = "3";
    view.calls.clear();
    ZvObjectPtr<ZvTrack> chosen = controller->nextAutoplayTrack(false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->key()->intValue(), 3);
    const auto entries = controller->playlist()->waitListEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].trackKey, 4);
    EXPECT_EQ(view.callsStartingWith("reloadWaitlist").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("selectFirstRow").size(), 1u);
    EXPECT_TRUE(view.callsStartingWith("stepSelectionDown").empty());

    // Nothing selected in the wait list: the track list's selected track, and its selection
    // moves a row down, wrapping at the end.
    view.focusedWaitKey.clear();
    view.focusedKey = "2";
    view.calls.clear();
    chosen = controller->nextAutoplayTrack(false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->key()->intValue(), 2);
    EXPECT_EQ(view.callsStartingWith("focusTracklist").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("stepSelectionDown 1 wrap").size(), 1u);
    EXPECT_EQ(controller->playlist()->waitListEntries().size(), 1u) << "the wait list is left alone";
}
