// Two decks locked to the master clock, heard at the mixer: the real decks, the master
// controller's clock and the mixer on a test device whose buffers are timed as a sound card's,
// tracks of kicks at different tempi with grids on their kicks. A locked deck started with
// quantize on must play its kicks with the other deck's, from the start and a minute later.
#include "tests/app/LockedDecksFixture.h"
// After the fixture, which brings the names it uses.
#include "tests/app/DeckPanels.h"

#include "contract/ZvMasterIds.h"
#include "foundation/ZvThread.h"

#include <algorithm>

using namespace LockedDecks;

namespace {

// Two tracks at different tempi (and file rates), both as the decks would have them cued.
struct LockedPair
{
    double firstBpm;
    uint32_t firstRate;
    double secondBpm;
    uint32_t secondRate;
};

class LockedPairTest : public LockedDecksTest, public testing::WithParamInterface<LockedPair>
{
};

TEST_P(LockedPairTest, ADeckStartedQuantizedOnALockedDeckPlaysItsKicksWithTheOther)
{
    const LockedPair pair = GetParam();
    ASSERT_NO_FATAL_FAILURE(loadKickTracks(pair.firstBpm, pair.firstRate, pair.secondBpm, pair.secondRate));
    const int64_t started = startLocked();
    play(71.0);
    ASSERT_EQ(engine->get(0, PlayerParameter_Run), 1.0f);
    ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);
    // Both play at the master's 120 BPM.
    EXPECT_NEAR(engine->get(0, PlayerParameter_Pitch), 120.0 / pair.firstBpm, 0.0001);
    EXPECT_NEAR(engine->get(1, PlayerParameter_Pitch), 120.0 / pair.secondBpm, 0.0001);

    size_t counted = 0;
    // The start itself may fall inside a kick: from the first whole one on.
    EXPECT_LE(kickDistance(started + kRate / 4, started + 10 * kRate, &counted), kTogetherSeconds)
        << "from the start";
    EXPECT_GE(counted, 19u);
    EXPECT_LE(kickDistance(started + 60 * kRate, started + 70 * kRate, &counted), kTogetherSeconds)
        << "a minute later";
    EXPECT_GE(counted, 19u);
}

INSTANTIATE_TEST_SUITE_P(Tracks, LockedPairTest,
                         testing::Values(LockedPair{120.0, 44100, 126.0, 44100}, LockedPair{122.0, 48000, 128.0, 44100}));

// A deck's slow refresh steps, which blink a paused deck's lamp, come every this many update ticks.
constexpr int kSlowRefreshTicks = 29;

// The deck panel's Play lamp as a DJ sees it: lit or dark after every call the deck makes.
class LampView : public DeckTest::LoggingPlayerView
{
public:
    using LoggingPlayerView::LoggingPlayerView;
    void setPlayState(bool on) override
    {
        lit = on;
        LoggingPlayerView::setPlayState(on);
    }
    void blinkPlay() override
    {
        lit = !lit;
        LoggingPlayerView::blinkPlay();
    }
    bool lit = false;
};

// A locked deck's Play lamp is lit while the deck plays, blinks while it stands paused away from
// its cue and is dark at its cue. Both decks locked at the master's 125 BPM with quantize on; one
// plays on while the other is stopped and started again ten times through its panel's Play button
// (or stopped by Cue), key lock off and on, started from its cue (the Cue pressed in a lit phase
// of the blink) or from where it stood. Over two seconds of update ticks after each change
// (several of the deck's slow refresh steps) the lamp shows nothing else.
TEST_F(LockedDecksTest, ThePlayLampIsLitWhileALockedDeckPlaysAndBlinksOnlyWhilePaused)
{
    enum class Stop
    {
        play,
        cue
    };
    enum class Start
    {
        whereItStood,
        fromItsCue
    };
    struct Case
    {
        uint32_t deck;
        int keyLock;  // 0 off, 1 standard, 2 high quality
        Stop stop;
        Start start;
    } cases[] = {
        {1, 0, Stop::play, Start::whereItStood}, {1, 0, Stop::play, Start::fromItsCue},
        {0, 0, Stop::play, Start::whereItStood}, {1, 1, Stop::play, Start::whereItStood},
        {1, 1, Stop::play, Start::fromItsCue},   {0, 1, Stop::cue, Start::fromItsCue},
        {1, 2, Stop::play, Start::whereItStood}, {0, 2, Stop::play, Start::fromItsCue},
        {1, 0, Stop::cue, Start::fromItsCue},    {0, 0, Stop::play, Start::whereItStood},
    };
    const char* const keyLocks[] = {"key lock off", "key lock", "key lock (high quality)"};
    ASSERT_NO_FATAL_FAILURE(loadKickTracks(120.0, kRate, 128.0, kRate));
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, 125.0f, 0);
    DeckTest::PanelLog logs[2];
    LampView lamps[2] = {LampView(logs[0]), LampView(logs[1])};
    for (uint32_t i = 0; i < 2; ++i)
        engine->deck(i)->setView(&lamps[i]);
    startLocked();
    play(1.0);
    const auto pump = [] { Threads::ZvThread::processPendingMessages(); };
    const auto press = [&](uint32_t deck, int32_t action, int32_t tag) {
        EXPECT_TRUE(engine->deck(deck)->performAction(action, DeckTest::TestControl::make(tag).get()));
        pump();
    };
    // Plays on with the update ticks, the lamp looked at after each; false at the first tick it
    // shows other than `lit`.
    const auto lampStays = [&](uint32_t deck, bool lit) {
        for (int tick = 0; tick < 130; ++tick) {
            cycle();
            pump();
            DeckEngine::tick();
            if (lamps[deck].lit != lit)
                return false;
        }
        return true;
    };
    // A paused deck's lamp blinks at the pace of the slow refresh steps: lit and dark in turn,
    // never lit for longer than one step. Ends on a tick that left the lamp lit.
    const auto lampBlinks = [&](uint32_t deck) {
        int litTicks = 0, darkTicks = 0, litRun = 0, longestLitRun = 0;
        for (int tick = 0; tick < 130 || !lamps[deck].lit; ++tick) {
            if (tick > 200)
                return false;
            cycle();
            pump();
            DeckEngine::tick();
            litRun = lamps[deck].lit ? litRun + 1 : 0;
            longestLitRun = std::max(longestLitRun, litRun);
            (lamps[deck].lit ? litTicks : darkTicks) += 1;
        }
        return litTicks > 0 && darkTicks > 0 && longestLitRun <= kSlowRefreshTicks;
    };
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(lampStays(i, true)) << "deck " << i << " started";
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE("stop " + std::to_string(n + 1) + ", deck " + std::to_string(c.deck) + ", " + keyLocks[c.keyLock] +
                     (c.stop == Stop::cue ? ", by Cue" : "") +
                     (c.start == Start::fromItsCue ? ", started from its cue" : ""));
        const uint32_t other = 1 - c.deck;
        logs[c.deck].take();
        if (c.stop == Stop::play)
            press(c.deck, 1000, PlayerParameter_Run);
        else
            engine->send(c.deck, PlayerParameter_Cue, 1.0f);
        pump();
        EXPECT_FALSE(lamps[c.deck].lit) << "the lamp lit as the deck stopped";
        if (c.stop == Stop::play)
            EXPECT_TRUE(lampBlinks(c.deck)) << "the paused deck's lamp does not blink";
        else
            EXPECT_TRUE(lampStays(c.deck, false)) << "the deck stopped at its cue has its lamp lit";
        EXPECT_EQ(engine->get(c.deck, PlayerParameter_Run), 0.0f);
        EXPECT_EQ(engine->get(other, PlayerParameter_Run), 1.0f);
        engine->send(c.deck, PlayerParameter_TimeStretchEnabled, c.keyLock > 0 ? 1.0f : 0.0f);
        engine->send(c.deck, PlayerParameter_HQTimeStretchEnabled, c.keyLock == 2 ? 1.0f : 0.0f);
        if (c.start == Start::fromItsCue && c.stop != Stop::cue) {
            engine->send(c.deck, PlayerParameter_Cue, 1.0f);
            pump();
            EXPECT_TRUE(lampStays(c.deck, false)) << "the lamp lit at the cue";
        }
        press(c.deck, 1000, PlayerParameter_Run);
        EXPECT_TRUE(lampStays(c.deck, true)) << "the playing deck's lamp went dark";
        EXPECT_EQ(engine->get(c.deck, PlayerParameter_Run), 1.0f);
        EXPECT_TRUE(lamps[other].lit);
        if (HasFatalFailure())
            break;
    }
    for (uint32_t i = 0; i < 2; ++i)
        engine->deck(i)->setView(nullptr);
}

} // namespace
