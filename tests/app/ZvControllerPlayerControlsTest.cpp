// Controller-facing control sequences and the deck and library events they queue.
#include "contract/ZvLibraryIds.h"
#include "tests/app/DeckFixture.h"

#include "app/ZvControllerServices.h"
#include "foundation/ZvThread.h"

#include <atomic>
#include <cmath>
#include <functional>

using namespace DeckTest;

namespace {

// The deck's clock: moved by the tests, never by the wall.
std::atomic<double> gNow{1000000.0};
// A plain function, so that its address can be handed to ZvSetControllerTimeSource. The time
// carries over from one test to the next, so only differences count.
double testNow() { return gNow.load(); }

struct Step
{
    uint32_t id;
    float value;
    uint32_t element = 0;
};

// One deck at 44100 Hz, on a clock that stands still until advance moves it. deck is filled from
// engine, so engine has to be declared first.
class DeckControlsTest : public testing::Test
{
protected:
    DeckEngine engine{44100, 1};
    ZvControllerPlayer* deck = engine.deck(0);

    void SetUp() override { ZvSetControllerTimeSource(&testNow); }
    void TearDown() override { ZvSetControllerTimeSource(nullptr); }
    // The load and the store are two separate steps, so only one thread may move the clock.
    static void advance(double seconds) { gNow.store(gNow.load() + seconds); }
    // Asks the player below the deck, not the deck. Callers render first, so that the deck's bend
    // has been passed down.
    float playerBend()
    {
        float value = 0.0f;
        EXPECT_TRUE(engine.player(0)->getParameter(P::PlayUnitParameter_PitchBend, 0, 0, &value));
        return value;
    }
    // The track has its auto-cue point at frame 70000, an empty hot cue 1 and a stored hot cue 2
    // at 150000. The closing render lets the queued Run take effect, so tests start from a moving
    // deck.
    void loadPlaying(bool scanned = true)
    {
        engine.load(0, engine.addTrack({{"AutoCue", 70000, 0, 0}, {"hot", 0, 0, 0}, {"set", 150000, 0, 0}}, 20.0,
                                       1500.0f, scanned));
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(4096);
    }
    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
            engine.send(0, step.id, step.value, step.element);
    }
};

} // namespace

TEST_F(DeckControlsTest, SpeedFaderTakesOverWithinOneFiveHundredTwelfth)
{
    // Only the listed ids are recorded. take() hands over what has gathered and empties the
    // recorder, so each comparison sees just the events since the one before.
    EventRecorder queued(deck, {PlayerParameter_Pitch, PlayerParameter_HL_Speed});
    // The fader covers a tenth here: 0.3 gives 1 + 0.3 x 0.1 = 1.03. Sync then puts the pitch back
    // to 1, so fader and deck no longer agree.
    run({{PlayerParameter_HL_Speed, 0.3f}, {PlayerParameter_SyncToMaster, 1.0f}});
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_Pitch, 0, 1.03f},
                                                 {PlayerParameter_HL_Speed, 0, 0.3f},
                                                 {PlayerParameter_Pitch, 0, 1.0f}}));
    EXPECT_EQ(engine.get(0, PlayerParameter_HL_Speed, 1), 1.0f) << "sync unsyncs the fader";
    // The cases build on each other and must stay in this order. After the sync, fader 0.5 (offset
    // 0.05) and then 0.01 (offset 0.001) only record a request. The next move starts within 1/512,
    // about 0.002, of the deck's offset and takes over. From there 0.5 gives 1.05, or 1.5 with
    // element 2.
    struct Case
    {
        float fader;
        std::vector<Event> queued;
    } cases[] = {
        // Far from the deck's speed: the fader only moves its request.
        {0.5f, {{PlayerParameter_HL_Speed, 0, 0.5f}}},
        {0.01f, {{PlayerParameter_HL_Speed, 0, 0.01f}}},
        // 0.001 from the deck's offset of 0: taken over, the fader drives the pitch again.
        {0.0f, {{PlayerParameter_HL_Speed, 1, 0.0f}, {PlayerParameter_Pitch, 0, 1.0f}, {PlayerParameter_HL_Speed, 0, 0.0f}}},
        {0.5f, {{PlayerParameter_Pitch, 0, 1.05f}, {PlayerParameter_HL_Speed, 0, 0.5f}}},
        {0.5f, {{PlayerParameter_Pitch, 0, 1.5f}, {PlayerParameter_HL_Speed, 2, 0.5f}}},
    };
    uint32_t element = 0;
    for (const Case& c : cases) {
        // Matched by address, because the fourth and fifth cases have the same fader value.
        if (&c == &cases[4])
            element = 2;  // ignores the range
        engine.send(0, PlayerParameter_HL_Speed, c.fader, element);
        EXPECT_EQ(queued.take(), c.queued) << c.fader;
    }
}

TEST_F(DeckControlsTest, HotCuePunchesInWhilePlayingAndJumpsWhenStored)
{
    loadPlaying();
    EventRecorder queued(deck, {PlayerParameter_PlayMode, PlayerParameter_ActiveCue, PlayerParameter_CuePosition,
                                PlayerParameter_CueLength, PlayerParameter_CuePlayMode, PlayerParameter_PunchInCue,
                                PlayerParameter_ActiveCueAndPosition, PlayerParameter_Position, PlayerParameter_Run,
                                PlayerParameter_HL_TriggerHotCue});
    // Cue 1 sits on the auto-cue point: an empty slot, stored at the current position.
    const float position = engine.get(0, PlayerParameter_Position);
    // The slot is made active, placed at the position read just above and then punched in. No
    // render separates that read from the press, so the positions can be compared exactly. The
    // trigger's own event comes last.
    engine.send(0, PlayerParameter_HL_TriggerHotCue, 1.0f, 1);
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_PlayMode, 0, 0.0f},
                                                 {PlayerParameter_ActiveCue, 0, 1.0f},
                                                 {PlayerParameter_CuePosition, 0, position},
                                                 {PlayerParameter_CuePlayMode, 0, 0.0f},
                                                 {PlayerParameter_CueLength, 0, 0.0f},
                                                 {PlayerParameter_PunchInCue, 0, 1.0f},
                                                 {PlayerParameter_HL_TriggerHotCue, 1, 1.0f}}));
    // Cue 2 is stored: a standing deck jumps there and plays.
    engine.send(0, PlayerParameter_Run, 0.0f);
    // Lets the stop take effect, so that the next press finds a standing deck; the take() after it
    // throws away the stop's own event.
    engine.render(512);
    queued.take();
    engine.send(0, PlayerParameter_HL_TriggerHotCue, 1.0f, 2);
    // Position is queued before Run, so the deck starts from 150000 and not from where it stood.
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_PlayMode, 0, 0.0f},
                                                 {PlayerParameter_ActiveCue, 0, 2.0f},
                                                 {PlayerParameter_Position, 0, 150000.0f},
                                                 {PlayerParameter_PlayMode, 0, 0.0f},
                                                 {PlayerParameter_ActiveCueAndPosition, 0, 2.0f},
                                                 {PlayerParameter_Run, 0, 1.0f},
                                                 {PlayerParameter_HL_TriggerHotCue, 2, 1.0f}}));
    // An element past the cue count, or value 0, does nothing.
    engine.send(0, PlayerParameter_HL_TriggerHotCue, 1.0f, 3);
    engine.send(0, PlayerParameter_HL_TriggerHotCue, 0.0f, 1);
    EXPECT_TRUE(queued.take().empty());
}

// One tick is 0.075 of a step. Sums are cut toward zero and the rest is kept: 1.5 sends one step
// and leaves 0.5, 60 ticks add 4.5 and make five pages, then -0.75 and -1.5 add up to -2.25, which
// sends -2 and leaves -0.25. The cases therefore depend on their order.
TEST_F(DeckControlsTest, JogBrowsesTheLibraryWithoutATrackInWholeSteps)
{
    struct Case
    {
        float ticks;
        uint32_t element;
        std::vector<Event> library;
    } cases[] = {
        {10.0f, 0, {}},                                     // 0.75 of a step
        {10.0f, 0, {{LibraryParameter_TrackStep, 0, 1.0f}}}, // 1.5: one step, 0.5 left
        {60.0f, 1, {{LibraryParameter_TrackPageStep, 0, 5.0f}}},  // 5.0: five pages at once
        {-10.0f, 0, {}},                                    // -0.75
        {-20.0f, 0, {{LibraryParameter_TrackStep, 0, -2.0f}}},    // -2.25
    };
    for (const Case& c : cases) {
        engine.send(0, PlayerParameter_HL_JogControl, c.ticks, c.element);
        EXPECT_EQ(engine.library->takeEvents(), c.library) << c.ticks;
    }
    EXPECT_FLOAT_EQ(deck->controlState().jogBrowseRemainder, -0.25f);
}

TEST_F(DeckControlsTest, JogScratchesBendsAndDrivesTheFilter)
{
    loadPlaying();
    EventRecorder queued(deck, {PlayerParameter_JogScratchOn, PlayerParameter_PitchBend, PlayerParameter_AddToScratchPos,
                                PlayerParameter_FilterType, PlayerParameter_FilterFreqIdx});
    // 44100 / (200 x 0.5556) is about 396.9 frames for one tick; the tick counts below are scaled
    // by it.
    const double perTick = 44100.0 / (200.0 * 0.55555555555555);
    run({{PlayerParameter_HL_JogWheelResolution, 200.0f}});
    EXPECT_DOUBLE_EQ(double(deck->controlState().framesPerJogTick), perTick);

    // Bend: a running deck without scratch bends with the jog (element 1, smoothed).
    engine.send(0, PlayerParameter_HL_JogControl, 20.0f);
    // Events are compared exactly, so the expected bend repeats the rounding down to thousandths
    // and does not just say 1.1.
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_PitchBend, 1, std::floor(1.1f * 1000.0f) * 0.001f}}));

    // Scratch on, then the jog moves the scratch position.
    engine.send(0, PlayerParameter_HL_JogScratchOnOff, 1.0f);
    engine.send(0, PlayerParameter_HL_JogControl, 5.0f);
    // The bend goes back to 1 before the jog moves the scratch position, so the two do not add up.
    // Five ticks move it by about 1984.5 frames.
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_JogScratchOn, 0, 1.0f},
                                                 {PlayerParameter_PitchBend, 0, 1.0f},
                                                 {PlayerParameter_AddToScratchPos, 0, float(5.0 * perTick)}}));
    EXPECT_EQ(engine.get(0, PlayerParameter_HL_JogControl), 1.0f);
    engine.render(512);
    EXPECT_EQ(engine.get(0, PlayerParameter_JogScratchOn), 1.0f);
    // With scratch inertia the release is left to the render, which lets the platter go.
    ASSERT_NE(engine.get(0, PlayerParameter_ScratchInertia), 0.0f);
    engine.send(0, PlayerParameter_HL_JogScratchOnOff, 0.0f);
    EXPECT_TRUE(queued.take().empty());
    // One second of audio at this deck's rate, enough for the inertia to run out and for both
    // flags to read 0.
    engine.render(44100);
    EXPECT_EQ(engine.get(0, PlayerParameter_HL_JogControl), 0.0f);
    EXPECT_EQ(engine.get(0, PlayerParameter_JogScratchOn), 0.0f);
    EXPECT_EQ(deck->controlState().jogBendCount, 0) << "the next jog ticks do not bend at once";

    // Filter mode: type 3 on, then the jog steps the frequency of that filter.
    engine.send(0, PlayerParameter_HL_JogFilterOnOff, 1.0f, 3);
    engine.render(512);
    EXPECT_EQ(engine.get(0, PlayerParameter_HL_JogFilterOnOff), 1.0f);
    engine.send(0, PlayerParameter_HL_JogControl, -3.0f, 0);  // -3 x 396.9 x 0.0009 = -1.07: one step down
    // Nothing was taken since filter mode went on, so its FilterType event leads the list and the
    // frequency step ends it. Only these two are checked.
    std::vector<Event> events = queued.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (Event{PlayerParameter_FilterType, 0, 3.0f}));
    EXPECT_EQ(events.back().id, uint32_t(PlayerParameter_FilterFreqIdx));
    EXPECT_EQ(events.back().element, 3u);
    // A second press of the active type switches the filter off by sending type 0; the release
    // with value 0 sends nothing.
    engine.send(0, PlayerParameter_HL_JogFilterOnOff, 1.0f, 3);
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_FilterType, 0, 0.0f}}));
    engine.send(0, PlayerParameter_HL_JogFilterOnOff, 0.0f, 3);
    EXPECT_TRUE(queued.take().empty());
}

TEST_F(DeckControlsTest, AShortFastForwardTapJumpsSixteenBeatsOrTenSeconds)
{
    // Each pass gets its own deck at 48000 Hz. In the scanned track a beat is 24000 frames, so a
    // tap jumps 16 x 24000 = 384000 frames; without a scan it falls back to time and jumps 10 x
    // 48000 = 480000.
    for (bool scanned : {true, false}) {
        SCOPED_TRACE(scanned);
        DeckEngine own(48000, 1);
        own.load(0, own.addTrack({{"one", 100000, 0, 0}}, 30.0, 1500.0f, scanned));
        own.send(0, PlayerParameter_Position, 200000.0f);
        own.render(512);
        // Made after the first Position change, so that only the jump is recorded.
        EventRecorder queued(own.deck(0), {PlayerParameter_Position});
        // The clock does not move between press and release, so this counts as a tap; the later
        // press of 0.3 s is already too long.
        own.send(0, PlayerParameter_HL_FastForward, 1.0f);
        own.send(0, PlayerParameter_HL_FastForward, 0.0f);
        const float jump = scanned ? 16.0f * 24000.0f : 10.0f * 48000.0f;
        EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_Position, 0, 200000.0f + jump}}));
        // A release after a long press is no tap.
        own.send(0, PlayerParameter_HL_FastForward, 1.0f);
        advance(0.3);
        own.send(0, PlayerParameter_HL_FastForward, 0.0f);
        EXPECT_TRUE(queued.take().empty());
    }
}

// The bend grows during a render, by the clock and not by the frames rendered. At 1.05 s nothing
// happens, at 1.15 s one step of 5 x 0.002 = 0.01 is added, a second render at the same time adds
// none, and at 1.26 s the next step comes.
TEST_F(DeckControlsTest, AHeldBendSpeedsUpAfterASecondOnceATenth)
{
    loadPlaying();
    engine.send(0, PlayerParameter_HL_BendPlus, 1.0f, 5);
    engine.render(512);
    const float held = playerBend();
    advance(1.05);
    engine.render(512);
    EXPECT_EQ(playerBend(), held) << "not within the first 1.1 s";
    advance(0.1);
    engine.render(512);
    EXPECT_NEAR(playerBend(), held + 0.01f, 1e-5f) << "speed 5 adds 0.002 each step";
    engine.render(512);
    EXPECT_NEAR(playerBend(), held + 0.01f, 1e-5f) << "one step a tenth of a second";
    advance(0.11);
    engine.render(512);
    EXPECT_NEAR(playerBend(), held + 0.02f, 1e-5f);
}

TEST_F(DeckControlsTest, PlayAndCueButtonsDriveCuePlay)
{
    loadPlaying();
    // Brings the deck to its cue before the recorder exists, so neither this event nor the loading
    // shows up in the lists below.
    engine.send(0, PlayerParameter_Cue, 1.0f);
    engine.render(512);
    EventRecorder queued(deck, {PlayerParameter_Run, PlayerParameter_Cue});
    run({{PlayerParameter_HL_Cue, 1.0f}, {PlayerParameter_HL_Cue, 0.0f}});
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_Run, 0, 1.0f}, {PlayerParameter_Run, 0, 0.0f},
                                                 {PlayerParameter_Cue, 0, 1.0f}}))
        << "cue-play while held, back to the cue on release";
    // Switched on in the library itself, with a render before Play is pressed, so that Play has an
    // autoplay to end.
    engine.library->autoPlay = 1.0f;
    engine.render(512);
    run({{PlayerParameter_HL_Play, 1.0f}});
    EXPECT_EQ(engine.library->takeEvents(), (std::vector<Event>{{LibraryParameter_AutoPlay, 0, 0.0f}}))
        << "play ends autoplay";
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_Run, 0, 1.0f}}));
    EXPECT_EQ(engine.get(0, PlayerParameter_HL_Play), 1.0f);
}
