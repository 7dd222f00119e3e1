// The deck over its real units, rendered from a test loop as the mixer pulls it, at 44.1 and
// 48 kHz: cue, loops, the end fade, a beat-synced start against a playing deck, and a render
// that allocates nothing.
#include "tests/app/DeckFixture.h"

#include "app/ZvControllerMixer.h"
#include "foundation/ZvNumber.h"

#include <cmath>

using namespace DeckTest;

namespace {

// Each test loads one track into a deck, sends it parameter events, renders frames by hand and
// compares the parameters and the collected output with exact frame counts or decibels. Events and
// renders alternate, because a queued change shows in the parameters and the sound once frames
// have been rendered. The parameterised tests share a fixture holding one deck and its rate, and
// play() brings that deck to a known running state. The last test builds its own pair of decks and
// compares their positions within the beat.
const std::vector<CueSpec> kCues = {{"AutoCue", 70000, 0, 0}, {"one", 100000, 0, 0}, {"two", 200000, 0, 0}};

class DeckRenderTest : public testing::TestWithParam<uint32_t>
{
protected:
    uint32_t rate = GetParam();
    // Members initialise in the order they are declared: the engine needs the rate, and the deck
    // pointer needs the engine, so this order must stay.
    DeckEngine engine{rate, 1};
    ZvControllerPlayer* deck = engine.deck(0);
    // Frames in one beat: 22050 at 44.1 kHz, 24000 at 48 kHz.
    float beat = float(rate) * 0.5f;  // 120 BPM

    // On return the deck has been running for about one second of track past its cue, which the
    // tests below take as their starting point.
    void play(const LibraryTrack& track)
    {
        engine.load(0, track);
        // Cued as the load-ready handling leaves a deck, then started.
        engine.send(0, PlayerParameter_ActiveCueAndPosition, 0.0f, 1);
        engine.render(4096);
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(size_t(rate));
    }
};

// The window must lie inside x and count must not be zero: the index is not checked, and an empty
// window divides zero by zero.
double rms(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(count));
}

} // namespace

TEST_P(DeckRenderTest, CueInStutterStateOneReturnsToTheCuePoint)
{
    play(engine.addTrack(kCues));
    const float cue = engine.get(0, PlayerParameter_CuePosition);
    // Shows that the deck really left its cue; otherwise the exact match below would also hold for
    // a deck that never moved. A tenth of a second is left as margin.
    ASSERT_GT(engine.get(0, PlayerParameter_Position), cue + float(rate) * 0.9f);
    engine.send(0, PlayerParameter_Cue, 1.0f);
    engine.render(2048);
    EXPECT_EQ(engine.get(0, PlayerParameter_Run), 0.0f);
    EXPECT_EQ(engine.get(0, PlayerParameter_Position), cue);
    EXPECT_EQ(engine.get(0, PlayerParameter_Cue), 1.0f) << "standing on its cue point";
}

TEST_P(DeckRenderTest, CueOutsideStutterStateOneStoresThePosition)
{
    play(engine.addTrack(kCues));
    engine.send(0, PlayerParameter_Studder, 0.0f);
    engine.render(4096);
    // No frame is rendered between this reading and the Cue event, so the stored cue can be
    // compared for exact equality.
    const float position = engine.get(0, PlayerParameter_Position);
    engine.send(0, PlayerParameter_Cue, 1.0f);
    engine.render(2048);
    EXPECT_EQ(engine.get(0, PlayerParameter_CuePosition), position);
    EXPECT_EQ(engine.get(0, PlayerParameter_Position), position);
    EXPECT_EQ(engine.get(0, PlayerParameter_Studder), 1.0f);
    EXPECT_EQ(engine.get(0, PlayerParameter_Run), 0.0f);
    EXPECT_EQ(deck->track()->cues()->startAt(-1)->intValue(), int32_t(position)) << "the cue list follows";
}

TEST_P(DeckRenderTest, AFourBeatCrateLoopRepeatsSampleContinuously)
{
    play(engine.addTrack(kCues));
    engine.send(0, PlayerParameter_HL_CrateLoop, 1.0f, 4);
    // Four beats are 88200 frames at 44.1 kHz and 96000 at 48 kHz. The length is read before any
    // render, so the loop must be set as soon as the event is sent.
    EXPECT_EQ(engine.get(0, PlayerParameter_CueLength), beat * 4.0f);
    const float start = engine.get(0, PlayerParameter_CuePosition);
    engine.output.clear();
    const auto length = size_t(beat * 4.0f);
    // Four passes, because the deck was already part of the way through the track when the loop
    // was set. Only the last two are compared, when the loop has settled.
    engine.render(4 * length);
    const float position = engine.get(0, PlayerParameter_Position);
    EXPECT_GE(position, start);
    EXPECT_LE(position, start + float(length));
    // The last two passes are the same frames, and nothing jumps where one pass meets the next.
    const size_t end = engine.output.size();
    float worst = 0.0f;
    for (size_t i = end - length; i < end; ++i)
        worst = std::max(worst, std::fabs(engine.output[i] - engine.output[i - length]));
    EXPECT_LT(worst, 1e-3f);
    // Silence would repeat perfectly too, so the loop must also have a level.
    EXPECT_GT(rms(engine.output, end - length, length), 0.05);
}

TEST_P(DeckRenderTest, LoopOutHalvesALoopAndClearsOneTooLong)
{
    // The deck is loaded but never started, so it moves only by the positions sent here and the
    // loop lengths come out exact. Ninety seconds of track leave room for the jump of 61 seconds
    // further down.
    engine.load(0, engine.addTrack(kCues, 90.0));
    // Counts the loop ends the deck queues. take() also empties the record, so each check sees
    // only what came after the one before.
    EventRecorder queued(deck, {PlayerParameter_LoopEndAtCurrentPosition});
    engine.send(0, PlayerParameter_Position, 300000.0f);
    engine.render(512);
    engine.send(0, PlayerParameter_HL_LoopIn, 1.0f);
    engine.send(0, PlayerParameter_Position, 304096.0f);
    engine.render(512);
    engine.send(0, PlayerParameter_HL_LoopOut, 1.0f);
    engine.render(512);
    EXPECT_EQ(engine.get(0, PlayerParameter_CueLength), 4096.0f);
    EXPECT_EQ(engine.get(0, PlayerParameter_PlayMode), 2.0f);
    // With a loop already set, the same event halves it: 4096 becomes 2048. Each of the two
    // presses queued one loop end.
    engine.send(0, PlayerParameter_HL_LoopOut, 1.0f);
    engine.render(512);
    EXPECT_EQ(engine.get(0, PlayerParameter_CueLength), 2048.0f);
    EXPECT_EQ(queued.take().size(), 2u);

    // Half of 2000 is 1000, under the limit of 1024, so the loop must keep its length.
    engine.send(0, PlayerParameter_CueLength, 2000.0f);
    engine.render(512);
    engine.send(0, PlayerParameter_HL_LoopOut, 1.0f);
    EXPECT_EQ(engine.get(0, PlayerParameter_CueLength), 2000.0f);
    EXPECT_TRUE(queued.take().empty()) << "a half under 1024 frames is dropped";

    engine.send(0, PlayerParameter_HL_ExitReloop, 0.0f);
    // The loop still starts at 300000, so the new end lies 61 seconds after it, one second over
    // the limit.
    engine.send(0, PlayerParameter_Position, 300000.0f + 61.0f * float(rate));
    engine.render(512);
    engine.send(0, PlayerParameter_HL_LoopOut, 1.0f);
    engine.render(512);
    EXPECT_EQ(engine.get(0, PlayerParameter_CueLength), 0.0f);
    EXPECT_EQ(engine.get(0, PlayerParameter_CuePlayMode), 0.0f);
    EXPECT_TRUE(queued.take().empty()) << "beyond 60 seconds the loop is cleared, not queued";
}

TEST_P(DeckRenderTest, TheEndFadeFallsFortyDecibelsLinearlyOverItsLength)
{
    play(engine.addTrack(kCues, 30.0));
    engine.send(0, PlayerParameter_AutoEndFade, 1.0f);
    // From here index 0 of the output is the first frame of the fade, which the windows below
    // count on.
    engine.output.clear();
    std::vector<float> gains;
    for (int second = 0; second < 5; ++second) {
        engine.render(size_t(rate));
        gains.push_back(engine.get(0, PlayerParameter_OutputGainInDb));
    }
    // 8 dB a second at the deck's own rate, down to -40 dB at five seconds.
    for (int second = 0; second < 5; ++second)
        EXPECT_NEAR(gains[size_t(second)], -8.0f * float(second + 1), 0.5f) << second;
    // The windows start 0 and 4.5 seconds into the fade. At 8 dB a second that puts them 4.5 * 8 =
    // 36 dB apart, whatever the level of the track.
    const double first = rms(engine.output, 0, rate / 10);
    const double last = rms(engine.output, size_t(rate) * 4 + rate / 2, rate / 10);
    EXPECT_NEAR(20.0 * std::log10(last / first), -36.0, 3.0);
    EXPECT_LT(deck->fadeGain(), -39.0f);

    // The next Run 1 ends the fade and restores the output gain: no mixer, 0 dB.
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(512);
    EXPECT_EQ(engine.get(0, PlayerParameter_AutoEndFade), 0.0f);
    EXPECT_EQ(deck->fadeGain(), 0.0f);
    EXPECT_NEAR(engine.get(0, PlayerParameter_OutputGainInDb), 0.0f, 0.01f);
}

TEST_P(DeckRenderTest, RunAfterAnEndFadeRestoresTheTrackGainWhenTheMixerAppliesIt)
{
    ZvObjectPtr<ZvControllerMixer> mixer = ZvControllerMixer::create(1);
    ASSERT_TRUE(mixer);
    engine.engine->setController(ZvEngine::kElementMixer, mixer.get());
    play(engine.addTrack(kCues, 30.0));
    deck->setTrackGain(-4.5f);
    // Both rounds use the same deck and track gain, so only the mixer's switch decides whether Run
    // returns to -4.5 dB or to 0 dB.
    for (bool replayGain : {true, false}) {
        mixer->setUseReplayGain(replayGain);
        engine.send(0, PlayerParameter_AutoEndFade, 1.0f);
        engine.render(size_t(rate));
        // The fade must have pulled the gain well down first, or the restored value below would
        // prove nothing.
        ASSERT_LT(deck->fadeGain(), -8.0f);
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(512);
        EXPECT_NEAR(engine.get(0, PlayerParameter_OutputGainInDb), replayGain ? -4.5f : 0.0f, 0.05f) << replayGain;
    }
    // The mixer belongs to this test body while the engine lives on in the fixture, so it is taken
    // out while both still exist.
    engine.engine->setController(ZvEngine::kElementMixer, nullptr);
}

TEST_P(DeckRenderTest, TheRenderAllocatesNothing)
{
    play(engine.addTrack(kCues, 30.0));
    engine.render(size_t(rate));
    // Loading, starting and the first second of play may allocate; counting begins once the deck
    // is running steadily.
    engine.allocations = 0;
    for (int round = 0; round < 20; ++round) {
        // The events land at different offsets inside one render of 2048 frames, so the buffer is
        // split at several places while cue, loop and pitch change. The cue index runs through 0,
        // 1 and 2.
        engine.send(0, PlayerParameter_ActiveCue, float(round % 3), 0, 64);
        engine.send(0, PlayerParameter_CuePosition, 100000.0f + float(round), 0, 128);
        engine.send(0, PlayerParameter_CueLength, 4096.0f, 0, 256);
        engine.send(0, PlayerParameter_Pitch, 1.0f + 0.001f * float(round), 0, 300);
        engine.send(0, PlayerParameter_FilterFreqIdx, float(20 + round), 3);
        engine.send(0, PlayerParameter_PitchFadeStep, 0.0f);
        if (round == 5)
            engine.send(0, PlayerParameter_AutoEndFade, 1.0f);
        engine.render(2048);
    }
    // Checked before the deferred work runs, since that belongs to the main thread and is not held
    // to this rule.
    EXPECT_EQ(engine.allocations, 0);
    // What the render left for the main thread is done there.
    deck->performDeferredWork();
    // The last round, 19, set the cue to 100000 + 19, and that value must have reached the track's
    // cue list.
    EXPECT_EQ(deck->track()->cues()->startAt(-1)->intValue(), 100019);
}

INSTANTIATE_TEST_SUITE_P(Rates, DeckRenderTest, testing::Values(44100u, 48000u));

// Two decks: the standing one starts on the playing one's half-beat phase.
TEST(DeckSyncTest, BeatSyncedRunLandsOnThePlayingDecksPhase)
{
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        DeckEngine engine(rate, 2);
        LibraryTrack track = engine.addTrack(kCues, 30.0);
        engine.load(0, track);
        engine.load(1, track);
        // Half a beat at 120 BPM: 11025 frames at 44.1 kHz, 12000 at 48 kHz.
        const float half = float(rate) * 0.25f;
        // The decks begin 3000 and 777 frames into their half beats. One second of play is four
        // whole half beats, so the running deck keeps its phase and the decks stay about 2223
        // frames apart, far beyond the tolerance, unless the start is synced.
        engine.send(1, PlayerParameter_Position, kLead + half * 10.0f + 3000.0f);
        engine.send(1, PlayerParameter_Run, 1.0f);
        engine.send(0, PlayerParameter_Position, kLead + half * 30.0f + 777.0f);
        engine.render(size_t(rate));
        engine.send(0, PlayerParameter_BeatSyncedRun, 1.0f);
        engine.render(2048);
        ASSERT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
        auto phase = [&](uint32_t index) {
            return std::fmod(double(engine.get(index, PlayerParameter_Position)) - double(kLead), double(half));
        };
        double difference = std::fabs(phase(0) - phase(1));
        // Phase wraps round: at 44.1 kHz, phases of 10 and 11015 differ by 11005 but are really 20
        // frames apart.
        difference = std::min(difference, double(half) - difference);
        EXPECT_LE(difference, 512.0 + 2.0);
    }
}
