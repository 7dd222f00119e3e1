// The deck player's beat sync seen through its correction parameter: the phase error's wrap
// and clamp, the gain for each buffer size, and the fast, gentle and normal limits; a deck
// locked again while it plays, on a running master clock; and the input-side rules for leaving
// vinyl mode, the pitch-bend gain, a start at another pitch and a beat grid with no source rate.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/dsp/ZvPitch.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "tests/engine/PlayerFixture.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Player = ZvAudioUnitPlayer;
using PlayerFixture::Deck;
using PlayerFixture::kBuffer;
using PlayerFixture::kLead;

namespace {

// The sync gain for a 512-frame slice: 0.02 + 1536 x 0.13 x 0.0004882.
constexpr float kGain512 = 0.1174838f;

// A deck at 128 BPM synced to a master clock at 128 BPM, playing with quantize on. The clock
// is never rendered: each measurement sets the master's beat position and renders one buffer
// from a fixed frame with no beat grid, so the deck sits on a grid line and the phase error
// is the master's place in its half beat.
class ZvAudioUnitPlayerSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlayerFixture::startServices();
        clock = PlayerFixture::runningClock(128.0f);
        ASSERT_TRUE(clock);
        deck = std::make_unique<Deck>(44100, clock.get(), 0);
        PlayerFixture::TrackShape shape;
        shape.seconds = 4.0;
        deck->load(shape, "synced.wav");
        ASSERT_TRUE(deck->unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(128.0f, 3).get()));
        deck->set(Player::PlayUnitParameter_QuantizeDisabled, 0.0f);
        deck->set(Player::PlayUnitParameter_Position, kFrom);
        // Playing before sync is on: no gentle-gain period.
        deck->set(Player::PlayUnitParameter_Run, 1.0f);
        deck->set(Player::PlayUnitParameter_SyncToMaster, 1.0f);
    }
    void TearDown() override
    {
        if (deck) {
            EXPECT_EQ(deck->allocations, 0);
        }
        deck.reset();
        clock->stop();
    }

    // Puts the master `f` half beats into a half beat, renders `frames` frames from kFrom and
    // answers the sync correction.
    float correctionAt(float f, uint32_t frames = kBuffer)
    {
        EXPECT_TRUE(clock->setParameter(ZvAudioUnitClock::kParameterBeats, 0, 0, f / 2.0f));
        deck->set(Player::PlayUnitParameter_Position, kFrom);
        PlayerFixture::CallerBuffers buffers(2, frames);
        deck->renderOnce(buffers, frames);
        return deck->get(Player::PlayUnitParameter_SyncCorrection);
    }
    // A beat-grid phase change: the fast-gain period starts.
    void startFastGain() { deck->set(Player::PlayUnitParameter_BeatGridPhase, 0.0f); }

    static constexpr float kFrom = float(kLead + 44100);
    ZvObjectPtr<ZvAudioUnitClock> clock;
    std::unique_ptr<Deck> deck;
};

TEST_F(ZvAudioUnitPlayerSyncTest, PhaseErrorWrapsIntoAHalfBeatThenClampsToPointFifteen)
{
    // The fast limit (0.05) is above any clamped error times the gain, so the correction shows
    // the error itself.
    struct Case
    {
        float f;      // the master's place in its half beat
        float error;  // the phase error after wrap and clamp
    } cases[] = {{0.1f, 0.1f},    {0.14f, 0.14f},  {0.3f, 0.15f},   {0.49f, 0.15f},
                 {0.5f, -0.15f},  {0.7f, -0.15f},  {0.9f, -0.1f},   {0.95f, -0.05f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        startFastGain();
        EXPECT_NEAR(correctionAt(c.f), c.error * kGain512, 2e-5f);
    }
}

// With the grid's bars marked the deck knows its beats: its phase is taken from its nearest beat
// and the master's over its whole beat, so the error wraps at half a beat, not at a quarter, and
// a deck on its off-beat is moved onto the master's beat. A grid without bars keeps half beats.
TEST_F(ZvAudioUnitPlayerSyncTest, WithItsBeatsKnownThePhaseErrorWrapsOverAWholeBeat)
{
    // Half beats of 10335 frames around kFrom, a bar on kFrom (the source rate is the unit's).
    const auto half = int32_t(deck->get(Player::PlayUnitParameter_FramesPerBeat)) / 2;
    ASSERT_EQ(half, 10335);
    const auto grid = [&](bool bars) {
        std::vector<int32_t> words;
        for (int32_t k = -4; k <= 30; ++k) {
            const int32_t word = int32_t(kFrom) - kLead + k * half;
            words.push_back(bars && k % 8 == 0 ? -word : word);
        }
        return ZvMutableData::dataWithData(ZvData::dataWithBytes(words.data(), uint32_t(words.size() * 4)).get());
    };
    struct Case
    {
        bool bars;
        float deckOffBeat;  // the deck on its beat (0) or on its off-beat (1)
        float f;            // the master's place in its beat, in half beats
        float error;        // the phase error after wrap and clamp
    } cases[] = {
        {true, 0.0f, 0.1f, 0.1f},     {true, 0.0f, 0.7f, 0.15f},    {true, 0.0f, 0.95f, 0.15f},
        {true, 0.0f, 1.0f, -0.15f},   {true, 0.0f, 1.3f, -0.15f},   {true, 0.0f, 1.9f, -0.1f},
        {true, 1.0f, 1.05f, 0.05f},   {true, 1.0f, 0.05f, -0.15f},  {true, 1.0f, 1.95f, 0.15f},
        {false, 0.0f, 0.7f, -0.15f},  {false, 0.0f, 1.05f, 0.05f},  {false, 1.0f, 0.05f, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bars << " " << c.deckOffBeat << " " << c.f);
        ZvObjectPtr<ZvMutableData> words = grid(c.bars);
        ASSERT_TRUE(deck->unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, words.get()));
        ASSERT_EQ(deck->unit->transport()->knowsBeats(), c.bars);
        startFastGain();
        EXPECT_TRUE(clock->setParameter(ZvAudioUnitClock::kParameterBeats, 0, 0, 10.0f + c.f / 2.0f));
        // Exactly there: a quantized seek would keep the deck's old phase.
        deck->set(Player::PlayUnitParameter_QuantizeDisabled, 1.0f);
        deck->set(Player::PlayUnitParameter_Position, kFrom + c.deckOffBeat * float(half));
        deck->set(Player::PlayUnitParameter_QuantizeDisabled, 0.0f);
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        deck->renderOnce(buffers, kBuffer);
        EXPECT_NEAR(deck->get(Player::PlayUnitParameter_SyncCorrection), c.error * kGain512, 2e-5f);
    }
}

TEST_F(ZvAudioUnitPlayerSyncTest, GainFallsWithTheBufferSizeToAFloorAbove2048Frames)
{
    struct Case
    {
        uint32_t frames;
        float gain;
    } cases[] = {{64, 0.1459164f}, {512, kGain512}, {1024, 0.0849893f}, {2048, 0.02f}, {3000, 0.02f}, {4096, 0.02f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        startFastGain();
        EXPECT_NEAR(correctionAt(0.1f, c.frames), 0.1f * c.gain, 2e-5f);
    }
}

TEST_F(ZvAudioUnitPlayerSyncTest, CorrectionGoesThroughNoneRatherThanJumpToTheOtherLimit)
{
    // No fast or gentle period: the limit is 0.015, reached by an error of 0.15 times the gain.
    // Held at the old limit, the correction would drift the deck the long way round.
    constexpr float K = 0.015f;
    struct Step
    {
        float f;
        float correction;
    } steps[] = {
        {0.3f, K},                     // at the upper limit
        {0.7f, 0.0f},                  // would be -K: none for a slice
        {0.7f, -K},                    // then the lower limit
        {0.9f, -0.1f * kGain512},      // inside the limits: taken
        {0.7f, -K},                    // from inside to the lower limit is no jump
        {0.3f, 0.0f},                  // would be +K: none for a slice
        {0.3f, K},                     // then the upper limit
        {0.1f, 0.1f * kGain512},       // inside again
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(correctionAt(steps[i].f), steps[i].correction, 2e-5f);
    }
}

TEST_F(ZvAudioUnitPlayerSyncTest, FastThenGentleThenNormalLimitsLastTheirFrames)
{
    // An error of 0.15 gives 0.0176 unlimited; the fast limit lets it through, the gentle one
    // cuts it to 0.005 and the normal one to 0.015. The periods count slice frames.
    const float full = 0.15f * kGain512;
    ASSERT_NEAR(correctionAt(0.3f), 0.015f, 1e-6f) << "the normal limit";

    // Starting playback with sync and quantize opens the gentle period; a grid phase change
    // the fast one, which runs first. Before both the deck catches up with the master's phase
    // at the fast limit, here for as long as that may last (the deck is put back every time).
    // The start's first render jumps into the master's phase instead, and corrects nothing: the
    // jump has made the error good.
    deck->set(Player::PlayUnitParameter_Run, 0.0f);
    deck->set(Player::PlayUnitParameter_Run, 1.0f);
    startFastGain();
    const size_t catchUp = (Player::kCatchUpFrames + 511) / 512;
    ASSERT_NEAR(correctionAt(0.3f), 0.0f, 1e-6f) << "the render that jumps";
    for (size_t i = 1; i < catchUp; ++i)
        ASSERT_NEAR(correctionAt(0.3f), 0.05f, 1e-6f) << i;
    std::vector<float> seen;
    for (int i = 0; i < 1000; ++i)
        seen.push_back(correctionAt(0.3f));
    // How many renders from `from` on gave `value`.
    auto run = [&](size_t from, float value) {
        size_t n = from;
        while (n < seen.size() && std::fabs(seen[n] - value) <= 1e-6f)
            ++n;
        return n - from;
    };
    // Each period lasts its frames in 512-frame renders, rounded up; the gentle one waits
    // for the fast one to end.
    const size_t fast = (44100 + 511) / 512;
    const size_t gentle = (441000 + 511) / 512;
    EXPECT_EQ(run(0, full), fast);
    EXPECT_EQ(run(fast, 0.005f), gentle);
    EXPECT_EQ(run(fast + gentle, 0.015f), seen.size() - fast - gentle);
}

TEST_F(ZvAudioUnitPlayerSyncTest, ResyncKickStaysUntilThePhaseErrorIsSmallAndPositive)
{
    deck->set(Player::PlayUnitParameter_ReSync, 1.0f);
    struct Step
    {
        float f;
        float correction;
    } steps[] = {
        {0.9f, -0.1f},             // the kick takes the error's sign
        {0.3f, -0.1f},             // kept while the error is not in [0, 0.05)
        {0.04f, -0.1f},            // ends on this slice, after it was applied
        {0.04f, 0.04f * kGain512}, // back to the proportional correction
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(correctionAt(steps[i].f), steps[i].correction, 2e-5f);
    }
}

// A deck locked on a grid line while it stands gives the master its phase once and lets the
// master's beat run on: the kick after its tempo change sees no error and ends at once.
TEST_F(ZvAudioUnitPlayerSyncTest, PhaseLockOnAGridLineLetsTheMasterRunOn)
{
    deck->set(Player::PlayUnitParameter_Run, 0.0f);
    deck->set(Player::PlayUnitParameter_ReSync, 1.0f);
    deck->set(Player::PlayUnitParameter_PhaseLock, 1.0f);
    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    for (int i = 0; i < 4; ++i)
        deck->renderOnce(buffers, kBuffer);
    EXPECT_EQ(deck->get(Player::PlayUnitParameter_PhaseLock), 0.0f);
    // The master's beat is no longer set from the deck.
    EXPECT_TRUE(clock->setParameter(ZvAudioUnitClock::kParameterBeats, 0, 0, 0.2f));
    deck->renderOnce(buffers, kBuffer);
    float beats = 0.0f;
    EXPECT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterBeats, 0, 0, &beats));
    EXPECT_EQ(beats, 0.2f);
}

// ---- Lock off and on again

// A deck of a 120 BPM track whose grid marks its bars, locked to a master clock at 125 BPM that
// is rendered with it, buffer by buffer, as the soundcard renders both.
class LockedDeckOnARunningClock
{
public:
    static constexpr float kMasterBpm = 125.0f;
    static constexpr double kTrackBpm = 120.0;

    explicit LockedDeckOnARunningClock(bool keyLock)
    {
        clock = PlayerFixture::runningClock(kMasterBpm);
        EXPECT_TRUE(clock);
        deck = std::make_unique<Deck>(44100, clock.get(), 0);
        PlayerFixture::TrackShape shape;
        shape.seconds = 12.0;
        shape.bpm = kTrackBpm;
        deck->load(shape, "relock.wav");
        EXPECT_TRUE(deck->unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0,
                                            ZvNumber::numberWithFloat(float(kTrackBpm), 2).get()));
        std::vector<int32_t> words = PlayerFixture::gridFrames(shape);
        const int32_t cue = words[16];
        for (size_t k = 8; k < words.size(); k += 8)
            words[k] = -words[k];
        EXPECT_TRUE(deck->unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0,
                                            ZvData::dataWithBytes(words.data(), uint32_t(words.size() * 4)).get()));
        EXPECT_TRUE(deck->unit->transport()->knowsBeats());
        deck->set(Player::PlayUnitParameter_TimeStretchEnabled, keyLock ? 1.0f : 0.0f);
        deck->set(Player::PlayUnitParameter_QuantizeDisabled, 0.0f);
        deck->set(Player::PlayUnitParameter_Position, float(kLead + cue));
    }
    ~LockedDeckOnARunningClock()
    {
        deck.reset();
        if (clock)
            clock->stop();
    }
    // Lock as the deck's controller switches it on: the grid's phase as it is, then sync.
    void lock()
    {
        deck->set(Player::PlayUnitParameter_BeatGridPhase, 0.0f);
        deck->set(Player::PlayUnitParameter_SyncToMaster, 1.0f);
    }
    void play(double seconds)
    {
        for (int64_t done = 0; done < int64_t(seconds * 44100.0); done += kBuffer)
            renderOnce();
    }
    void renderOnce()
    {
        clock->render(clockSeconds, 0, kBuffer, nullptr);
        clockSeconds += double(kBuffer) / 44100.0;
        deck->renderOnce(buffers);
    }
    float position() { return deck->get(Player::PlayUnitParameter_Position); }

    ZvObjectPtr<ZvAudioUnitClock> clock;
    std::unique_ptr<Deck> deck;
    PlayerFixture::CallerBuffers buffers{2, kBuffer};
    double clockSeconds = 1.0;
};

class ZvAudioUnitPlayerRelockTest : public ::testing::Test
{
protected:
    void SetUp() override { PlayerFixture::startServices(); }
};

// A locked deck let go after a grab, or after a studder, while it stood; switched out of Lock,
// played, and locked again while it plays, off the master's beat: it is pulled in as a deck
// locked while playing is, not jumped into phase. Its first buffers move by about its speed, and
// from then on it goes as a deck locked while playing goes, with key lock or without, the master
// ahead of it or behind.
TEST_F(ZvAudioUnitPlayerRelockTest, LockedAgainWhilePlayingAfterAMoveWhileStandingIsPulledIn)
{
    enum class Move { None, Grab, Studder };
    struct Case
    {
        const char* name;
        Move move;
        float studder;
        bool keyLock;
        float masterAhead;  // beats from the deck's phase to the master's when Lock comes on again
    };
    const Case cases[] = {
        {"grab", Move::Grab, 1.0f, false, 1.0f / 3.0f},
        {"studder 0.5", Move::Studder, 0.5f, false, 1.0f / 3.0f},
        {"grab, key lock", Move::Grab, 1.0f, true, -0.25f},
        {"studder 0, key lock", Move::Studder, 0.0f, true, -0.25f},
    };
    constexpr int kFirstBuffers = 4;
    constexpr double kFollowSeconds = 4.0;
    const double speed = double(LockedDeckOnARunningClock::kMasterBpm) / LockedDeckOnARunningClock::kTrackBpm;
    // How far the deck has gone after each buffer from the second Lock on.
    const auto relocked = [](const Case& c) {
        std::vector<float> moved;
        LockedDeckOnARunningClock locked(c.keyLock);
        Deck& deck = *locked.deck;
        locked.lock();
        locked.play(0.3);
        switch (c.move) {
        case Move::None:
            break;
        case Move::Grab:
            deck.set(Player::PlayUnitParameter_MouseScratch, 1.0f);
            locked.play(0.4);
            deck.set(Player::PlayUnitParameter_MouseScratch, 0.0f);
            break;
        case Move::Studder:
            deck.set(Player::PlayUnitParameter_Studder, c.studder);
            locked.play(0.4);
            deck.set(Player::PlayUnitParameter_Studder, 1.0f);
            break;
        }
        locked.play(0.2);
        deck.set(Player::PlayUnitParameter_SyncToMaster, 0.0f);
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        locked.play(0.5);
        EXPECT_EQ(deck.unit->isTimeStretchRunning(), c.keyLock);

        // The master placed off the deck's phase, about to be rendered.
        const float fpb = deck.get(Player::PlayUnitParameter_FramesPerBeat);
        const float from = locked.position();
        const float beat = deck.get(Player::PlayUnitParameter_NearestBeat, Player::kNearestWholeBeatElement);
        EXPECT_GT(beat, 0.0f);
        EXPECT_TRUE(locked.clock->setParameter(ZvAudioUnitClock::kParameterBeats, 0, 0,
                                               40.0f + (from - beat) / fpb + c.masterAhead));
        locked.lock();
        for (int64_t done = 0; done < int64_t(kFollowSeconds * 44100.0); done += kBuffer) {
            locked.renderOnce();
            moved.push_back(locked.position() - from);
        }
        EXPECT_EQ(deck.allocations, 0);
        return moved;
    };
    // The deck locked while playing, for each key lock and master's place.
    std::map<std::pair<bool, float>, std::vector<float>> lockedWhilePlayingFor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> moved = relocked(c);
        std::vector<float>& lockedWhilePlaying = lockedWhilePlayingFor[{c.keyLock, c.masterAhead}];
        if (lockedWhilePlaying.empty())
            lockedWhilePlaying = relocked({"", Move::None, 1.0f, c.keyLock, c.masterAhead});
        ASSERT_GE(moved.size(), size_t(kFirstBuffers));
        // At the master's tempo at once; the one-off push after the tempo change is 0.1 of it.
        const double frames = double(kFirstBuffers * kBuffer);
        EXPECT_NEAR(moved[kFirstBuffers - 1], speed * frames, 0.15 * frames);
        EXPECT_NEAR(lockedWhilePlaying[kFirstBuffers - 1], speed * frames, 0.15 * frames);
        ASSERT_EQ(moved.size(), lockedWhilePlaying.size());
        float apart = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < moved.size(); ++i) {
            if (std::fabs(moved[i] - lockedWhilePlaying[i]) > apart) {
                apart = std::fabs(moved[i] - lockedWhilePlaying[i]);
                at = i;
            }
        }
        EXPECT_LE(apart, 64.0f) << "after " << at + 1 << " buffers";
    }
}

// ---- The input side

class ZvAudioUnitPlayerInputTest : public ::testing::Test
{
protected:
    void SetUp() override { PlayerFixture::startServices(); }
};

// A standing deck at another pitch, placed and started, plays from where it was placed at once:
// placed 2000 frames before the track's first sound, it sounds 2000 / pitch frames after the
// start, not later by the silence its resampler had read ahead while it stood, however long it
// stood.
TEST_F(ZvAudioUnitPlayerInputTest, AStartAtAnotherPitchPlaysFromThePlacedFrameAtOnce)
{
    constexpr uint32_t kBuffer = 512;
    constexpr float kAhead = 2000.0f;
    const float pitch = 120.0f / 126.0f;
    Deck deck(44100);
    PlayerFixture::TrackShape shape;
    shape.seconds = 4.0;
    deck.load(shape, "placed.wav");
    deck.set(Player::PlayUnitParameter_Pitch, pitch);
    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    for (int standing = 1; standing <= 8; ++standing) {
        SCOPED_TRACE(standing);
        deck.set(Player::PlayUnitParameter_Run, 0.0f);
        for (int i = 0; i < standing; ++i)
            deck.renderOnce(buffers, kBuffer);
        deck.set(Player::PlayUnitParameter_Position, float(kLead) - kAhead);
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        int64_t sounding = -1;
        for (int64_t done = 0; done < 8 * kBuffer && sounding < 0; done += kBuffer) {
            deck.renderOnce(buffers, kBuffer);
            for (uint32_t i = 0; i < kBuffer && sounding < 0; ++i)
                if (std::fabs(buffers.channel(0)[i]) > 0.05f)
                    sounding = done + i;
        }
        // Within a resampler block.
        EXPECT_NEAR(double(sounding), kAhead / pitch, double(Zelvora::Dsp::kZvPitchBlockFrames));
    }
}

// A playing deck at another pitch stopped and started again within a buffer plays out what its
// resampler read ahead before the stop and then fades in: no sample steps further than the
// tone's own steps and the transport's fades do. The stop comes with the start before one render,
// or inside a render (at its first or a late frame) with the start before the next, or two
// renders before the start.
TEST_F(ZvAudioUnitPlayerInputTest, AStopAndStartWithinABufferDoesNotCutTheSound)
{
    constexpr uint32_t kBuffer = 441;
    constexpr float kPitch = 1.05f;
    struct Case
    {
        uint32_t stopOffset;  // the stop's frame in the first render after it
        int renders;          // renders between the stop and the start
    } cases[] = {{0, 0}, {0, 1}, {300, 1}, {420, 1}, {420, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop at frame " << c.stopOffset << ", " << c.renders
                                        << " renders before the start");
        Deck deck(44100);
        PlayerFixture::TrackShape shape;
        shape.seconds = 4.0;
        deck.load(shape, "quickstop.wav");
        deck.set(Player::PlayUnitParameter_Pitch, kPitch);
        deck.set(Player::PlayUnitParameter_Position, float(kLead) + 20000.0f);
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        std::vector<float> out;
        const auto render = [&] {
            deck.renderOnce(buffers, kBuffer);
            out.insert(out.end(), buffers.channel(0), buffers.channel(0) + kBuffer);
        };
        for (int i = 0; i < 20; ++i)
            render();
        // The tone's own largest step, playing.
        float normal = 0.0f;
        for (size_t i = out.size() - 10 * kBuffer; i + 1 < out.size(); ++i)
            normal = std::max(normal, std::fabs(out[i + 1] - out[i]));
        ASSERT_GT(normal, 0.01f);
        const size_t stopped = out.size();
        deck.unit->setParameterAtOffset(Player::PlayUnitParameter_Run, 0, 0, 0.0f, c.stopOffset);
        for (int i = 0; i < c.renders; ++i)
            render();
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        for (int i = 0; i < 6; ++i)
            render();
        float largest = 0.0f;
        size_t at = 0;
        for (size_t i = stopped - 1; i + 1 < out.size(); ++i) {
            if (std::fabs(out[i + 1] - out[i]) > largest) {
                largest = std::fabs(out[i + 1] - out[i]);
                at = i;
            }
        }
        EXPECT_LT(largest, 1.5f * normal) << "from " << out[at] << " to " << out[at + 1] << " at frame "
                                          << int64_t(at) - int64_t(stopped) << " after the stop's render began";
        // And it plays again.
        EXPECT_GT(std::fabs(out[out.size() - 100]) + std::fabs(out[out.size() - 50]), 0.0f);
        EXPECT_EQ(deck.allocations, 0);
    }
}

// The loudest sample of channel 0 over `frames` frames, after `settle` frames.
float loudness(Deck& deck, size_t settle, size_t frames)
{
    const std::vector<float> out = deck.play(settle + frames);
    float peak = 0.0f;
    for (size_t i = settle; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    return peak;
}

TEST_F(ZvAudioUnitPlayerInputTest, LeavingVinylModeKeepsTheRecordsSpeed)
{
    struct Case
    {
        float recordSpeed;  // the timecode packets' speed
        float factor;       // the record's speed factor
    } cases[] = {{1.2f, 1.0f}, {0.8f, 1.25f}, {1.0f, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recordSpeed << " x " << c.factor);
        Deck deck;
        PlayerFixture::TrackShape shape;
        shape.seconds = 6.0;
        deck.load(shape, "vinyl.wav");
        deck.set(Player::PlayUnitParameter_Position, float(kLead));
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        deck.play(4 * kBuffer);
        deck.set(Player::PlayUnitParameter_VinylScratch, 1.0f);
        deck.set(Player::PlayUnitParameter_PitchBend, c.factor, 2);
        // The record turns: one packet for each 64-frame block.
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        for (int i = 0; i < 16; ++i) {
            for (uint32_t k = 0; k < kBuffer / 64; ++k)
                deck.set(Player::PlayUnitParameter_VinylSpeedPacket, c.recordSpeed);
            deck.renderOnce(buffers);
        }
        deck.set(Player::PlayUnitParameter_VinylScratch, 0.0f);
        const float expected = c.recordSpeed * c.factor;
        EXPECT_NEAR(deck.get(Player::PlayUnitParameter_Pitch), expected, 1e-4f);
        deck.play(8 * kBuffer);
        const std::vector<float> out = deck.play(16384);
        EXPECT_NEAR(PlayerFixture::zeroCrossingHz(out, 0, out.size(), 44100.0), shape.toneHz * expected,
                    shape.toneHz * expected * 0.01);
        EXPECT_EQ(deck.allocations, 0);
    }
}

TEST_F(ZvAudioUnitPlayerInputTest, PitchBendAboveFiveTurnsTheDeckDown)
{
    // Bends just either side of five play at nearly the same speed, so their levels compare
    // directly; a unity bend restores the output gain and gives the absolute level.
    struct Step
    {
        float bend;
        // Relative to the level at the first bend of five; -1: the absolute level checked;
        // 0: not measured (backwards plays at a slightly different level).
        float level;
    } steps[] = {
        {1.0f, -1.0f},   // unity: the track's own level, checked absolutely
        {5.0f, 1.0f},    // five is not above five: the gain stays
        {5.05f, 0.3f},   // above five: turned down
        {5.0f, 0.3f},    // between one and five the gain is left as it was
        {-5.05f, 0.3f},  // either direction
        {-1.0f, 0.0f},   // a unity bend backwards restores it too...
        {5.0f, 1.0f},    // ...as five then shows
    };
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 20.0;
    shape.toneHz = shape.sweepToHz = 200.0;  // half scale
    deck.load(shape, "bend.wav");
    constexpr float kFrom = float(kLead + 44100 * 10);
    // The steps play both ways from kFrom, less than kReach frames far: those frames are in the
    // cache's window first (a pass loads forwards from its read position), so no level depends
    // on how soon the cache's worker follows a jump backwards.
    constexpr int64_t kReach = 44100 * 3;
    Codecs::ZvDecoderCache* cache = deck.unit->decoderCache();
    cache->seek(int64_t(kFrom) - kReach);
    awaitState([&] {
        cache->runPass();
        return cache->windowHolds(int64_t(kFrom) - kReach, int64_t(kFrom) + kReach);
    });
    deck.set(Player::PlayUnitParameter_Position, kFrom);
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(4 * kBuffer);
    struct Gain
    {
        float outputDb;
    } gains[] = {{0.0f}, {-6.0f}};
    for (const Gain& g : gains) {
        SCOPED_TRACE(g.outputDb);
        deck.set(Player::PlayUnitParameter_OutputGainDb, g.outputDb);
        const float gain = std::pow(10.0f, g.outputDb / 20.0f);
        float atFive = 0.0f;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE(i);
            deck.set(Player::PlayUnitParameter_PitchBend, s.bend);
            deck.set(Player::PlayUnitParameter_Position, kFrom);
            const float level = loudness(deck, 16384, 2048);
            if (s.level == 0.0f)
                continue;
            if (s.level < 0.0f) {
                EXPECT_NEAR(level, 0.5f * gain, 0.01f);
            } else if (i == 1) {
                atFive = level;
                EXPECT_GT(level, 0.4f * gain);
            } else {
                EXPECT_NEAR(level / atFive, s.level, 0.03f);
            }
        }
    }
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerInputTest, BeatGridInPlaceWithoutASourceRateEmptiesTheGridAndLeavesTheData)
{
    Deck deck;
    const int32_t words[] = {22050, 44100, 66150};
    // A grid installed while the source rate was known...
    deck.unit->decompressorDidOpenSource(44100, 384.0f);
    ZvObjectPtr<ZvMutableData> first = ZvMutableData::dataWithData(ZvData::dataWithBytes(words, sizeof(words)).get());
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, first.get()));
    ASSERT_EQ(deck.unit->transport()->beatPositions().count(), 3u + 10u);

    // ...then a source with no rate: nothing can be scaled.
    deck.unit->decompressorDidOpenSource(0, 384.0f);
    ZvObjectPtr<ZvMutableData> second = ZvMutableData::dataWithData(ZvData::dataWithBytes(words, sizeof(words)).get());
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, second.get()));
    EXPECT_EQ(deck.unit->transport()->beatPositions().count(), 0u);
    ASSERT_EQ(second->length(), sizeof(words));
    const auto* kept = reinterpret_cast<const int32_t*>(second->bytes());
    for (size_t i = 0; i < std::size(words); ++i)
        EXPECT_EQ(kept[i], words[i]) << i;
    EXPECT_EQ(deck.unit->transport()->snapToBeat(kLead + 30000), kLead + 30000) << "no grid to snap to";
}

} // namespace
