// Two decks locked to the master clock, heard at the mixer: the real decks, the master
// controller's clock and the mixer on a test device whose buffers are timed as a sound card's,
// tracks of kicks at different tempi with grids on their kicks. A locked deck started with
// quantize on must play its kicks with the other deck's, from the start and a minute later.
#include "tests/app/LockedDecksFixture.h"
// After the fixture, which brings the names it uses.
#include "tests/app/DeckPanels.h"

#include "contract/ZvMasterIds.h"
#include "foundation/ZvThread.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TrackLength.h"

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
    ASSERT_NO_FATAL_FAILURE(
        loadKickTracks(pair.firstBpm, pair.firstRate, pair.secondBpm, pair.secondRate, 72.0 + kTrackMargin));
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

// How the second deck is started, or moved once it plays.
enum class Start {
    // The panel's Play while it stands at its cue (quantize on: a start on the beat).
    PlayButton,
    // The beat-synced start (the keyboard's, a controller's).
    Synced,
    // The beat-synced start given ahead, at a frame of a later buffer, as autoplay's transition
    // gives it to a locked deck.
    Scheduled,
    // Playing: a seek 7.4 half beats ahead (a click on the waveform), quantized: an odd number
    // of half beats from where it plays.
    Seek,
    // Playing: its first hot cue, as the hot cue button does it.
    HotCue,
};
const char* startName(Start start)
{
    switch (start) {
    case Start::PlayButton:
        return "PlayButton";
    case Start::Synced:
        return "Synced";
    case Start::Scheduled:
        return "Scheduled";
    case Start::Seek:
        return "Seek";
    case Start::HotCue:
        return "HotCue";
    }
    return "";
}

// When the second deck's key lock is switched on: before Lock, between Lock and the start, or
// while it plays (before a seek or hot cue, after a start).
enum class KeyLockOrder { BeforeLock, BeforeStart, WhilePlaying };

struct BeatCase
{
    Intro intro;
    Start start;
    KeyLock keyLock;
    KeyLockOrder order;
    bool quantize;
    double masterBpm;
    double firstBpm;
    double secondBpm;
    uint32_t secondRate;
    // Seconds between the two starts beyond half a second: where the master is in its beat.
    double startGap;
    // Key lock on the playing deck too.
    bool firstKeyLock;
};

void PrintTo(const BeatCase& c, std::ostream* out)
{
    *out << introName(c.intro) << "_" << startName(c.start) << "_" << modeName(c.keyLock) << "_order"
         << int(c.order) << (c.quantize ? "_quant" : "_noquant") << "_" << c.masterBpm << "_" << c.firstBpm << "_"
         << c.secondBpm << "_" << c.secondRate << (c.firstKeyLock ? "_bothKeyLocked" : "");
}

class BeatsOnBeatsTest : public LockedDecksTest, public testing::WithParamInterface<BeatCase>
{
protected:
    void keyLock(uint32_t deck, KeyLock mode)
    {
        engine->send(deck, PlayerParameter_TimeStretchEnabled, mode != KeyLock::Off ? 1.0f : 0.0f);
        engine->send(deck, PlayerParameter_HQTimeStretchEnabled, mode == KeyLock::HighQuality ? 1.0f : 0.0f);
    }
};

constexpr double kPlayedAfterStart = 12.0;
// A seek or hot cue comes this long after the start, a few kicks after the longest intro.
constexpr double kMoveAfter = 5.0;
// The decks get up to 15 s into their tracks, or 20 s when the second moves.
constexpr double kBeatTrackSeconds = 15.0 + kTrackMargin;
constexpr double kMovedTrackSeconds = 20.0 + kTrackMargin;

// A locked deck started or moved with quantize plays its kicks on the playing deck's kicks, the
// master's beats, not half a beat off them on its off-beats: tracks that start on a kick, with a
// pickup, hats or a beatless intro before it, with key lock or without in every order, at tempi
// above and below the master's, the master anywhere in its beat at the start.
TEST_P(BeatsOnBeatsTest, KicksLandOnTheMastersBeatsNotItsOffBeats)
{
    const BeatCase c = GetParam();
    const bool moves = c.start == Start::Seek || c.start == Start::HotCue;
    const double seconds = moves ? kMovedTrackSeconds : kBeatTrackSeconds;
    ASSERT_TRUE(engine->loadByProperty(0, addBeatTrack(c.firstBpm, kRate, Intro::Kick, seconds).get()));
    ASSERT_TRUE(engine->loadByProperty(1, addBeatTrack(c.secondBpm, c.secondRate, c.intro, seconds).get()));
    play(1.0);
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, float(c.masterBpm), 0);
    if (c.firstKeyLock)
        keyLock(0, KeyLock::Standard);
    if (c.order == KeyLockOrder::BeforeLock)
        keyLock(1, c.keyLock);
    for (uint32_t i = 0; i < 2; ++i) {
        engine->send(i, PlayerParameter_QuantizeDisabled, c.quantize ? 0.0f : 1.0f);
        engine->send(i, PlayerParameter_SyncToMaster, 1.0f);
    }
    play(0.3);
    engine->send(0, PlayerParameter_BeatSyncedRun, 1.0f);
    play(0.55 + c.startGap);
    if (c.order == KeyLockOrder::BeforeStart)
        keyLock(1, c.keyLock);
    int64_t from = rendered();
    switch (c.start) {
    case Start::PlayButton:
        engine->send(1, PlayerParameter_Cue, 1.0f);
        Threads::ZvThread::processPendingMessages();
        ASSERT_TRUE(engine->deck(1)->performAction(1000, DeckTest::TestControl::make(PlayerParameter_Run).get()));
        Threads::ZvThread::processPendingMessages();
        break;
    case Start::Scheduled: {
        constexpr uint32_t kAhead = 3 * 1024 + 333;
        engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f, 0, kAhead);
        from += kAhead;
        break;
    }
    case Start::Synced:
    case Start::Seek:
    case Start::HotCue:
        engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
        break;
    }
    if (moves) {
        play(kMoveAfter * 0.5);
        if (c.order == KeyLockOrder::WhilePlaying)
            keyLock(1, c.keyLock);
        play(kMoveAfter * 0.5);
        // On the beat before the move too, so that the move is what is measured after it.
        size_t before = 0;
        const double startWorst = kickDistance(from + kRate / 4, rendered(), &before);
        EXPECT_LE(startWorst, kTogetherSeconds) << "before the move the kicks land " << startWorst * c.masterBpm / 60.0
                                                << " of a beat off the master's";
        EXPECT_GE(before, 3u);
        from = rendered();
        if (c.start == Start::Seek) {
            float beatFrames = 0.0f;
            engine->player(1)->getParameter(P::PlayUnitParameter_FramesPerBeat, kZvAudioUnitScopeGlobal, 0, &beatFrames);
            const float half = beatFrames * 0.5f;
            // 7.4 half beats past the deck's nearest half beat: 7 of them from where it plays.
            engine->send(1, PlayerParameter_Position, engine->get(1, PlayerParameter_FindHalfBeatPosition) + 7.4f * half);
        } else {
            engine->send(1, PlayerParameter_ActiveCueAndPosition, 0.0f);
            engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
        }
    } else if (c.order == KeyLockOrder::WhilePlaying) {
        play(1.0);
        keyLock(1, c.keyLock);
    }
    play(kPlayedAfterStart);
    ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);

    // From the first whole kick after the start or move; kicks of the intro are none.
    size_t counted = 0;
    const double worst = kickDistance(from + kRate / 4, rendered(), &counted);
    const double beat = 60.0 / c.masterBpm;
    RecordProperty("worstKickMs", std::to_string(int(std::lround(worst * 1000.0))));
    EXPECT_LE(worst, kTogetherSeconds) << "the kicks land " << worst / beat << " of a beat off the master's"
                                       << (moves ? " after the move" : "");
    EXPECT_GE(counted, size_t(kPlayedAfterStart / beat) - 10);
}

// The tables vary what the rule does not depend on: the intro, the tempi (the second deck's
// above and below the master's), the file's rate, key lock and its order, quantize, and where
// the master is in its beat at the start.
using K = KeyLock;
using O = KeyLockOrder;
INSTANTIATE_TEST_SUITE_P(
    Starts, BeatsOnBeatsTest,
    testing::Values(BeatCase{Intro::Kick, Start::PlayButton, K::Off, O::BeforeLock, true, 120.0, 120.0, 126.0, 44100, 0.0, false},
                    BeatCase{Intro::Pickup, Start::PlayButton, K::Standard, O::BeforeLock, true, 120.0, 122.0, 118.0, 48000, 0.13, false},
                    BeatCase{Intro::Hats, Start::PlayButton, K::HighQuality, O::BeforeStart, true, 125.0, 128.0, 124.0, 44100, 0.31, false},
                    BeatCase{Intro::Beatless, Start::PlayButton, K::Off, O::BeforeStart, true, 128.0, 126.0, 132.0, 48000, 0.77, true},
                    BeatCase{Intro::Kick, Start::Synced, K::Standard, O::WhilePlaying, true, 125.0, 120.0, 128.0, 48000, 0.21, false},
                    BeatCase{Intro::Pickup, Start::Synced, K::Off, O::BeforeLock, true, 125.0, 125.0, 121.0, 44100, 0.4, false},
                    BeatCase{Intro::Hats, Start::Synced, K::Standard, O::BeforeStart, true, 120.0, 124.0, 117.0, 48000, 0.62, false},
                    BeatCase{Intro::Beatless, Start::Synced, K::HighQuality, O::WhilePlaying, true, 120.0, 120.0, 125.0, 44100, 0.05, false},
                    BeatCase{Intro::Pickup, Start::Synced, K::Off, O::BeforeLock, false, 120.0, 120.0, 124.0, 44100, 0.29, false},
                    BeatCase{Intro::Hats, Start::Synced, K::HighQuality, O::BeforeStart, false, 125.0, 123.0, 127.0, 48000, 0.52, true},
                    BeatCase{Intro::Beatless, Start::Synced, K::Standard, O::BeforeLock, false, 128.0, 128.0, 122.0, 44100, 0.11, false},
                    BeatCase{Intro::Pickup, Start::Scheduled, K::Off, O::BeforeLock, true, 120.0, 126.0, 120.0, 44100, 0.35, false},
                    BeatCase{Intro::Hats, Start::Scheduled, K::Standard, O::BeforeStart, true, 125.0, 120.0, 129.0, 48000, 0.08, false},
                    BeatCase{Intro::Beatless, Start::Scheduled, K::HighQuality, O::BeforeLock, true, 120.0, 122.0, 116.0, 44100, 0.66, false},
                    BeatCase{Intro::Kick, Start::Seek, K::Off, O::BeforeLock, true, 120.0, 120.0, 126.0, 44100, 0.0, false},
                    BeatCase{Intro::Hats, Start::Seek, K::Standard, O::WhilePlaying, true, 125.0, 128.0, 122.0, 48000, 0.44, false},
                    BeatCase{Intro::Beatless, Start::Seek, K::HighQuality, O::BeforeStart, true, 128.0, 124.0, 130.0, 44100, 0.19, true},
                    BeatCase{Intro::Kick, Start::HotCue, K::Off, O::BeforeLock, true, 125.0, 125.0, 119.0, 48000, 0.27, false},
                    BeatCase{Intro::Pickup, Start::HotCue, K::HighQuality, O::WhilePlaying, true, 120.0, 121.0, 127.0, 44100, 0.58, false},
                    BeatCase{Intro::Beatless, Start::HotCue, K::Standard, O::BeforeLock, true, 120.0, 126.0, 118.0, 48000, 0.83, false}));

// A start due anywhere in a device buffer, as autoplay, Mix now and a controller give it.
enum class DueStart { Synced, PlainRun };

struct LandingCase
{
    const char* name;
    DueStart how;
    KeyLock keyLock;
    // Frames into its buffer the start is due (rounded down to the event lists' 64).
    uint32_t dueFrame;
    // The deck stands on its track's first frame, which holds its first kick, instead of its cue.
    bool fromTrackStart;
    double masterBpm;
    double secondBpm;
    uint32_t secondRate;
    // Seconds between the two starts beyond half a second: where the master is in its beat.
    double startGap;
};

void PrintTo(const LandingCase& c, std::ostream* out) { *out << c.name; }

class StartLandingTest : public LockedDecksTest, public testing::WithParamInterface<LandingCase>
{
};

// The decks get up to 6 s into their tracks.
constexpr double kLandingTrackSeconds = 6.0 + kTrackMargin;

// Where a kick starts: the first frame at half its own peak.
std::vector<int64_t> kickAttacks(const std::vector<float>& samples)
{
    return halfPeakAttacks(samples, kickOnsets(samples), kRate / 20);
}

// Closer than this a kick lands on the master's beat; a start a buffer late (512 frames, 11.6 ms)
// or half of one is well beyond it.
constexpr double kLandedSeconds = 0.002;
// A kick sounds this long at most.
constexpr double kCutKickSeconds = 0.1;
// Kicks that move by less than this against the master's over several seconds stay put (key
// lock blurs their attacks by up to half a millisecond either way).
constexpr double kSlideSeconds = 0.0015;

// How far the first six whole kicks of `started` from frame `from` on lie from the nearest kicks of
// `playing`, in seconds, at most; how many there were goes to `counted`.
double firstKicksOff(const std::vector<float>& playing, const std::vector<float>& started, int64_t from, int* counted)
{
    // Both decks' kicks found the same way.
    const std::vector<int64_t> beats = kickAttacks(playing);
    const std::vector<int64_t> kicks = kickAttacks(started);
    // A start on the beat may begin inside a kick, whose tail is no kick heard whole.
    auto kick = std::lower_bound(kicks.begin(), kicks.end(), from + int64_t(kCutKickSeconds * kRate));
    double worst = 0.0;
    for (*counted = 0; kick != kicks.end() && *counted < 6; ++kick, ++*counted) {
        int64_t nearest = INT64_MAX;
        for (int64_t beat : beats)
            nearest = std::min(nearest, int64_t(std::llabs(beat - *kick)));
        worst = std::max(worst, double(nearest) / kRate);
    }
    return worst;
}

// A locked deck with quantize started at any frame of a buffer is heard on the master's beat from
// its first kick: the master's clock counts to the start of the buffer, and the start is due
// later in it. Also from the track's first frame, where the beat may lie further back than the
// silence before the track reaches.
TEST_P(StartLandingTest, ItsFirstKicksLandOnTheMastersBeat)
{
    const LandingCase c = GetParam();
    ASSERT_TRUE(engine->loadByProperty(0, addBeatTrack(c.masterBpm, kRate, Intro::Kick, kLandingTrackSeconds).get()));
    const auto second = [&] {
        std::vector<float> samples = kickSamples(c.secondBpm, c.secondRate, kFirstKickSeconds + kLandingTrackSeconds);
        if (c.fromTrackStart) {
            // The same kicks from the first frame on.
            samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(kFirstKickSeconds * c.secondRate));
        }
        samples.resize(size_t(kLandingTrackSeconds * c.secondRate));
        return samples;
    };
    const double firstKick = c.fromTrackStart ? 0.0 : kFirstKickSeconds;
    ASSERT_TRUE(engine->loadByProperty(
        1, addTrack(PlayerFixture::recipe("landing kicks 1", {c.secondBpm, double(c.secondRate), kLandingTrackSeconds,
                                                              double(c.fromTrackStart)}),
                    second, c.secondBpm, c.secondRate,
                    std::string("landing") + std::to_string(int(c.secondBpm * 100.0)) + "_" +
                        std::to_string(c.secondRate) + (c.fromTrackStart ? "_start" : "_cue") + ".wav",
                    firstKick)
               .get()));
    play(1.0);
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, float(c.masterBpm), 0);
    if (c.keyLock != KeyLock::Off) {
        engine->send(1, PlayerParameter_TimeStretchEnabled, 1.0f);
        engine->send(1, PlayerParameter_HQTimeStretchEnabled, c.keyLock == KeyLock::HighQuality ? 1.0f : 0.0f);
    }
    for (uint32_t i = 0; i < 2; ++i) {
        engine->send(i, PlayerParameter_QuantizeDisabled, 0.0f);
        engine->send(i, PlayerParameter_SyncToMaster, 1.0f);
    }
    play(0.3);
    if (c.fromTrackStart) {
        // Back to the first frame, as the jump-back key takes a standing deck.
        engine->send(1, PlayerParameter_JumpBeatBack, 4.0f);
        play(0.1);
        ASSERT_NEAR(engine->get(1, PlayerParameter_Position), float(P::kLeadInFrames), 1.0f);
    }
    engine->send(0, PlayerParameter_BeatSyncedRun, 1.0f);
    play(0.55 + c.startGap);
    const uint32_t ahead = 2 * MixerTesting::kFrames + c.dueFrame;
    engine->send(1, c.how == DueStart::Synced ? PlayerParameter_BeatSyncedRun : PlayerParameter_Run, 1.0f, 0, ahead);
    const int64_t due = rendered() + int64_t(ahead / 64 * 64);
    play(4.0);
    ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);

    int counted = 0;
    const double worst = firstKicksOff(taps[0]->samples, taps[1]->samples, due, &counted);
    EXPECT_GE(kickOnsets(taps[0]->samples).size(), 8u);
    EXPECT_EQ(counted, 6);
    RecordProperty("worstFirstKicksMs", std::to_string(worst * 1000.0));
    EXPECT_LE(worst, kLandedSeconds) << "its first kicks land " << worst * 1000.0 << " ms off the master's";
}

INSTANTIATE_TEST_SUITE_P(
    DueInABuffer, StartLandingTest,
    testing::Values(
        LandingCase{"SyncedAtTheBufferStart", DueStart::Synced, K::Off, 0, false, 120.0, 126.0, 44100, 0.17},
        LandingCase{"SyncedLateInTheBuffer", DueStart::Synced, K::Off, 448, false, 125.0, 119.0, 48000, 0.41},
        LandingCase{"SyncedMidBufferKeyLocked", DueStart::Synced, K::Standard, 320, false, 120.0, 124.0, 48000, 0.08},
        LandingCase{"SyncedLateHighQuality", DueStart::Synced, K::HighQuality, 448, false, 128.0, 122.0, 44100, 0.63},
        LandingCase{"PlainRunLateInTheBuffer", DueStart::PlainRun, K::Off, 448, false, 120.0, 117.0, 44100, 0.29},
        LandingCase{"PlainRunMidBufferKeyLocked", DueStart::PlainRun, K::Standard, 256, false, 125.0, 128.0, 48000, 0.52},
        LandingCase{"SyncedFromTheTrackStart", DueStart::Synced, K::Off, 192, true, 120.0, 120.0, 44100, 0.1},
        LandingCase{"SyncedFromTheTrackStartAtAnotherPhase", DueStart::Synced, K::Off, 64, true, 120.0, 123.0, 48000, 0.4},
        LandingCase{"SyncedFromTheTrackStartKeyLocked", DueStart::Synced, K::HighQuality, 384, true, 125.0, 121.0, 44100, 0.35}),
    [](const testing::TestParamInfo<LandingCase>& info) { return std::string(info.param.name); });

// How the card loses time: buffers never rendered (an xrun), or buffers rendered late (a busy
// machine), the card's clock keeping what they lost.
enum class Loss { Skipped, Late };

struct DropoutCase
{
    const char* name;
    Loss loss;
    // The burst: buffers skipped, or buffers each rendered `lateMs` later than the last.
    int buffers;
    double lateMs;
    double masterBpm;
    double firstBpm;
    double secondBpm;
    uint32_t secondRate;
    KeyLock firstKeyLock;
    KeyLock secondKeyLock;
};

void PrintTo(const DropoutCase& c, std::ostream* out) { *out << c.name; }

// Two locked decks whose beats lie closer than this are together: far below what is heard.
constexpr double kApartSeconds = 0.001;
// Kicks closer than this are heard as one, key lock's blur of their attacks included.
constexpr double kHeardTogetherSeconds = 0.003;

class DropoutTest : public LockedDecksTest, public testing::WithParamInterface<DropoutCase>
{
protected:
    // The card loses time as the case says; answers how far apart the decks were after any late
    // buffer, at most.
    double loseTime()
    {
        const DropoutCase& c = GetParam();
        double largest = 0.0;
        for (int n = 0; n < c.buffers; ++n) {
            if (c.loss == Loss::Skipped) {
                now += double(MixerTesting::kFrames) / kRate;
            } else {
                now += c.lateMs / 1000.0;
                cycle();
                largest = std::max(largest, std::fabs(apart()));
            }
        }
        return largest;
    }
    // From deck 0's place in its beat to deck 1's, in seconds of the master's beat, as the decks
    // report their positions (frames at the device's rate; their kicks on their grids' beats).
    double apart()
    {
        const DropoutCase& c = GetParam();
        const double bpm[2] = {c.firstBpm, c.secondBpm};
        double beats[2];
        for (uint32_t i = 0; i < 2; ++i)
            beats[i] = (double(engine->get(i, PlayerParameter_Position)) - kLead - kFirstKickSeconds * kRate) /
                       (60.0 * kRate / bpm[i]);
        const double difference = beats[1] - beats[0];
        return (difference - std::round(difference)) * 60.0 / c.masterBpm;
    }
    // Plays on; answers how far apart the decks were after any buffer, at most.
    double playApart(double seconds)
    {
        double largest = 0.0;
        for (auto n = int64_t(seconds * kRate / MixerTesting::kFrames); n > 0; --n) {
            cycle();
            largest = std::max(largest, std::fabs(apart()));
        }
        return largest;
    }
};

// Lost buffers delay the whole mix together: two locked decks stay on each other's beat through a
// burst of them and after it, and a deck started synced just after one lands on the playing deck's
// kicks. The burst's length, buffers skipped or late, the tempi and key lock vary.
TEST_P(DropoutTest, LockedDecksStayTogetherThroughLostBuffers)
{
    const DropoutCase c = GetParam();
    // The decks get up to 19 s into their tracks.
    constexpr double kSeconds = 19.0 + kTrackMargin;
    ASSERT_TRUE(engine->loadByProperty(0, addBeatTrack(c.firstBpm, kRate, Intro::Kick, kSeconds).get()));
    ASSERT_TRUE(engine->loadByProperty(1, addBeatTrack(c.secondBpm, c.secondRate, Intro::Kick, kSeconds).get()));
    play(1.0);
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, float(c.masterBpm), 0);
    for (uint32_t i = 0; i < 2; ++i) {
        const KeyLock mode = i == 0 ? c.firstKeyLock : c.secondKeyLock;
        engine->send(i, PlayerParameter_TimeStretchEnabled, mode != KeyLock::Off ? 1.0f : 0.0f);
        engine->send(i, PlayerParameter_HQTimeStretchEnabled, mode == KeyLock::HighQuality ? 1.0f : 0.0f);
        engine->send(i, PlayerParameter_QuantizeDisabled, 0.0f);
        engine->send(i, PlayerParameter_SyncToMaster, 1.0f);
    }
    play(0.3);
    engine->send(0, PlayerParameter_BeatSyncedRun, 1.0f);
    play(0.83);
    engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
    play(2.0);
    ASSERT_LE(playApart(1.5), kApartSeconds) << "together before the loss";

    const double duringLoss = loseTime();
    const double through = std::max(duringLoss, playApart(6.0));
    RecordProperty("apartMs", std::to_string(through * 1000.0));
    EXPECT_LE(through, kApartSeconds) << "the lost buffers part two locked decks by up to " << through * 1000.0
                                      << " ms";

    // One stopped, and started synced just after a second burst.
    engine->send(1, PlayerParameter_Run, 0.0f);
    play(0.5);
    loseTime();
    play(0.2);
    engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
    const int64_t started = rendered();
    play(3.5);
    ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);
    int counted = 0;
    const double landed = firstKicksOff(taps[0]->samples, taps[1]->samples, started, &counted);
    EXPECT_EQ(counted, 6);
    RecordProperty("landedMs", std::to_string(landed * 1000.0));
    EXPECT_LE(landed, kHeardTogetherSeconds)
        << "started synced after lost buffers, its first kicks land " << landed * 1000.0
        << " ms off the playing deck's";
    EXPECT_EQ(allocations, 0);
}

// Tempo ratios above and below 1 on either deck; key lock off, on one deck or on both.
INSTANTIATE_TEST_SUITE_P(
    Lost, DropoutTest,
    testing::Values(
        DropoutCase{"TwoBuffersSkipped", Loss::Skipped, 2, 0.0, 125.0, 100.0, 140.0, 44100, K::Off, K::Off},
        DropoutCase{"ShortBurstSkippedOneKeyLocked", Loss::Skipped, 9, 0.0, 125.0, 100.0, 140.0, 48000, K::Off,
                    K::Standard},
        DropoutCase{"LongBurstSkippedOneKeyLocked", Loss::Skipped, 31, 0.0, 125.0, 100.0, 140.0, 44100,
                    K::HighQuality, K::Off},
        DropoutCase{"LongBurstSkippedNearTheMastersTempo", Loss::Skipped, 31, 0.0, 118.0, 124.0, 115.0, 48000,
                    K::Off, K::Off},
        DropoutCase{"LateBuffers", Loss::Late, 20, 3.0, 118.0, 124.0, 115.0, 44100, K::Off, K::Off},
        DropoutCase{"LateBuffersOneKeyLocked", Loss::Late, 20, 3.0, 125.0, 100.0, 140.0, 48000, K::Off,
                    K::HighQuality},
        DropoutCase{"BurstSkippedBothKeyLocked", Loss::Skipped, 9, 0.0, 120.0, 117.0, 126.0, 44100, K::Standard,
                    K::HighQuality}),
    [](const testing::TestParamInfo<DropoutCase>& info) { return std::string(info.param.name); });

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
    // The decks get up to 23 s into their tracks.
    ASSERT_NO_FATAL_FAILURE(loadKickTracks(120.0, kRate, 128.0, kRate, 23.0 + kTrackMargin));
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

// A quantized move far into a full-length track on a locked deck.
enum class FarMove {
    // Its hot cue, as the hot cue button does it.
    HotCue,
    // Its cue chosen in the cue list: the jump without the synced start.
    CueJump,
    // A seek (a click on the waveform).
    Seek,
    // Beat jumps of 128 beats, one a buffer, up to the target.
    BeatJumps,
};

struct FarJump
{
    const char* name;
    FarMove move;
    double bpm;
    uint32_t fileRate;
    // Where the kicks change tempo: a section at another tempo, and back.
    std::vector<TempoStep> steps;
    double masterBpm;
    // Where the move goes (the cue, the seek), in seconds into the track: the kick nearest it,
    // `offBeat` of a beat on.
    double toSeconds;
    double offBeat;
    KeyLock keyLock;
    // Where the master is in its beat when the move is made.
    double masterPhase;
};

void PrintTo(const FarJump& c, std::ostream* out) { *out << c.name; }

// The master's deck on a kick track of `masterSeconds` at `masterBpm` (the master clock's tempo),
// and the moved deck on a full-length track at `bpm` decoded through `throughSeconds`, key lock as
// asked.
class FarTracksTest : public LockedDecksTest
{
protected:
    void loadFarTracks(double masterBpm, double masterSeconds, double bpm, uint32_t fileRate,
                       const std::vector<TempoStep>& steps, const std::vector<Breakdown>& breakdowns,
                       double throughSeconds, KeyLock keyLock);
};

class FarJumpTest : public FarTracksTest, public testing::WithParamInterface<FarJump>
{
};

// A full-length track, and how long the decks play after the move. Under ThreadSanitizer the track
// and the rows' places on it (the move, the tempo sections) are scaled alike: its length only adds
// decoding there.
constexpr double kFullLengthSeconds = TrackLength::fullLength(960.0);
constexpr double kPlayedAfterTheMove = 8.0;
// The beats of one beat jump.
constexpr float kBeatJump = 128.0f;

void FarTracksTest::loadFarTracks(double masterBpm, double masterSeconds, double bpm, uint32_t fileRate,
                                  const std::vector<TempoStep>& steps, const std::vector<Breakdown>& breakdowns,
                                  double throughSeconds, KeyLock keyLock)
{
    ASSERT_TRUE(engine->loadByProperty(0, addBeatTrack(masterBpm, kRate, Intro::Kick, masterSeconds + kTrackMargin).get()));
    // Short of the track's end.
    ASSERT_TRUE(loadDecodedThrough(1, addLongTrack(bpm, fileRate, kFullLengthSeconds, steps, breakdowns).get(),
                                   std::min(throughSeconds, kFullLengthSeconds - 1.0)));
    play(1.0);
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, float(masterBpm), 0);
    engine->send(1, PlayerParameter_TimeStretchEnabled, keyLock != KeyLock::Off ? 1.0f : 0.0f);
    engine->send(1, PlayerParameter_HQTimeStretchEnabled, keyLock == KeyLock::HighQuality ? 1.0f : 0.0f);
}

// Far into a full-length track, a quantized move on a locked deck (a hot cue, a cue from the list,
// a seek, beat jumps) lands its first kick on the master's, and the lock then holds it there: the
// following kicks do not slide. The beat is no whole number of frames at these tempi (44.1 and
// 48 kHz files), the grid's lines bend where the track changes tempo for a while, key lock is off
// or on, and the master anywhere in its beat.
TEST_P(FarJumpTest, ItsKicksLandOnTheMastersAndStayThere)
{
    FarJump c = GetParam();
    c.toSeconds = TrackLength::fullLength(c.toSeconds);
    for (TempoStep& step : c.steps)
        step.seconds = TrackLength::fullLength(step.seconds);
    // The master's deck gets up to 17 s into its track; the other is decoded as far as the move
    // goes and the seconds played after it.
    ASSERT_NO_FATAL_FAILURE(loadFarTracks(c.masterBpm, 17.0, c.bpm, c.fileRate, c.steps, {},
                                          c.toSeconds + kPlayedAfterTheMove + 10.0, c.keyLock));

    // The cue far into the track, set while the deck stands on its first kick.
    const std::vector<double> kicks = kickTimes(c.bpm, c.steps, kFullLengthSeconds);
    const auto near = std::lower_bound(kicks.begin(), kicks.end(), c.toSeconds);
    ASSERT_TRUE(near + 1 < kicks.end());
    const auto cue = float(std::llround(kLead + (*near + c.offBeat * (near[1] - near[0])) * kRate));
    ASSERT_NO_FATAL_FAILURE(setCueAt(1, cue));
    const int64_t started = startLocked();
    play(5.0);
    int counted = 0;
    ASSERT_LE(firstKicksOff(taps[0]->samples, taps[1]->samples, started, &counted), kLandedSeconds)
        << "the deck plays on the master's beat before the move";

    for (int i = 0; i < 200 && std::fabs(masterBeatPhase() - c.masterPhase) > 0.03; ++i)
        cycle();
    ASSERT_LE(std::fabs(masterBeatPhase() - c.masterPhase), 0.03);
    switch (c.move) {
    case FarMove::HotCue:
        engine->send(1, PlayerParameter_ActiveCueAndPosition, 0.0f);
        engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
        break;
    case FarMove::CueJump:
        engine->send(1, PlayerParameter_ActiveCueAndPosition, 0.0f);
        break;
    case FarMove::Seek:
        engine->send(1, PlayerParameter_Position, cue);
        break;
    case FarMove::BeatJumps: {
        const double playing = (engine->get(1, PlayerParameter_Position) - kLead) / kRate;
        // Up to the target, not past it.
        for (auto n = int64_t((c.toSeconds - playing) * c.bpm / 60.0 / kBeatJump); n > 0; --n) {
            engine->send(1, PlayerParameter_JumpBeatForward, kBeatJump);
            cycle();
        }
        break;
    }
    }
    const int64_t moved = rendered();
    play(kPlayedAfterTheMove);
    ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);
    const double at = (engine->get(1, PlayerParameter_Position) - kLead) / kRate - kPlayedAfterTheMove;
    EXPECT_NEAR(at, c.toSeconds, 60.0 / c.bpm * kBeatJump) << "the move went far into the track";

    // From the first whole kick after the move: a start on the beat may land inside a kick.
    const std::vector<double> after = kicksAfterTheMasters(moved + int64_t(kCutKickSeconds * kRate));
    ASSERT_GE(after.size(), size_t(kPlayedAfterTheMove * c.masterBpm / 60.0) - 2);
    const auto [low, high] = std::minmax_element(after.begin(), after.end());
    RecordProperty("firstKickMs", std::to_string(after.front() * 1000.0));
    RecordProperty("kicksMs", std::to_string(*low * 1000.0) + " to " + std::to_string(*high * 1000.0));
    EXPECT_LE(std::fabs(after.front()), kLandedSeconds)
        << "the first kick after the move lands " << after.front() * 1000.0 << " ms after the master's";
    EXPECT_LE(std::max(std::fabs(*low), std::fabs(*high)), kLandedSeconds)
        << "the kicks after the move land " << *low * 1000.0 << " to " << *high * 1000.0 << " ms after the master's";
    EXPECT_LE(*high - *low, kSlideSeconds) << "the kicks slide " << (*high - *low) * 1000.0 << " ms after the move";
}

INSTANTIATE_TEST_SUITE_P(
    FullLength, FarJumpTest,
    testing::Values(
        FarJump{"HotCueAt14MinutesAt122", FarMove::HotCue, 122.0, 44100, {}, 124.0, 840.0, 0.0, K::Off, 0.5},
        FarJump{"HotCueAt14MinutesAt122KeyLocked", FarMove::HotCue, 122.0, 44100, {}, 124.0, 840.0, 0.4, K::Standard, 0.2},
        FarJump{"HotCueAt14MinutesAt122From48kHz", FarMove::HotCue, 122.0, 48000, {}, 124.0, 840.0, 0.0, K::HighQuality, 0.85},
        FarJump{"HotCueAt5MinutesAt123_5", FarMove::HotCue, 123.5, 44100, {}, 126.0, 300.0, 0.25, K::Off, 0.35},
        FarJump{"CueJumpAt123_5From48kHz", FarMove::CueJump, 123.5, 48000, {}, 120.0, 840.0, 0.0, K::Off, 0.65},
        FarJump{"SeekAt121_3", FarMove::Seek, 121.3, 44100, {}, 124.0, 700.0, 0.3, K::Standard, 0.1},
        FarJump{"BeatJumpsAt122", FarMove::BeatJumps, 122.0, 48000, {}, 123.0, 800.0, 0.0, K::Off, 0.45},
        FarJump{"HotCueAcrossAFasterSection", FarMove::HotCue, 122.0, 44100, {{240.0, 124.0}, {360.0, 122.0}}, 124.0, 840.0, 0.0, K::Off, 0.7},
        FarJump{"BeatJumpsAcrossASlowerSection", FarMove::BeatJumps, 122.0, 44100, {{200.0, 120.5}, {320.0, 122.0}}, 125.0, 800.0, 0.0, K::Standard, 0.25},
        FarJump{"SeekAcrossAFasterSectionFrom48kHz", FarMove::Seek, 123.5, 48000, {{300.0, 125.0}, {420.0, 123.5}}, 120.0, 820.0, 0.5, K::Off, 0.9}),
    [](const testing::TestParamInfo<FarJump>& info) { return std::string(info.param.name); });

// How a locked deck is sent far into its track, as a DJ does it.
enum class FarStart {
    // Its hot cue while it plays: the quantized jump and the synced start.
    HotCue,
    // Sent there while it stands (a click on the overview), then Play: the synced start.
    Play,
};

struct FirstKick
{
    const char* name;
    FarStart start;
    double bpm;
    uint32_t fileRate;
    // Where the kicks change tempo, and where they leave off for a while.
    std::vector<TempoStep> steps;
    std::vector<Breakdown> breakdowns;
    double masterBpm;
    // Where the deck is sent, in seconds into the track.
    double toSeconds;
    KeyLock keyLock;
    // The sound card's period.
    uint32_t bufferFrames;
    Grid grid;
};

void PrintTo(const FirstKick& c, std::ostream* out) { *out << c.name; }

class FirstKickTest : public FarTracksTest, public testing::WithParamInterface<FirstKick>
{
protected:
    void SetUp() override
    {
        bufferFrames = GetParam().bufferFrames;
        grid = GetParam().grid;
        LockedDecksTest::SetUp();
    }
};

// Where in the master's beat the DJ presses: across the whole beat; under ThreadSanitizer, where
// the threads meet at every press alike, every third of them.
constexpr double kPressPhases[] = {0.04, 0.16, 0.29, 0.41, 0.54, 0.66, 0.79, 0.91};
constexpr size_t kPressStep = TrackLength::kShortened ? 3 : 1;
// How long the deck plays after each press: its first kicks and the lock settling.
constexpr double kAfterThePress = 2.5;
// How long a deck locks before its hot cue is pressed.
constexpr double kBeforeThePress = 3.0;
// The beats from one place a row sends the deck to to the next.
constexpr size_t kBeatsBetweenPlaces = 5;
// Where a hot cue lies in its beat.
constexpr double kCueIntoBeat = 0.25;

// Far into a full-length track, a locked deck's hot cue or its synced start lands its first kick
// within 2 ms of the master's, and the kicks after it stay there, wherever in the master's beat
// the DJ presses: through a sound card's periods of 512 and 1,024 frames, key lock off and on, far
// from the start and just after a breakdown without kicks where the tempo steps, on grids laid on
// the kicks and on grids as the library's scanner finds them (its tempo too) on the deck's track
// and the master's.
TEST_P(FirstKickTest, LandsOnTheMastersWhereverThePressFalls)
{
    FirstKick c = GetParam();
    c.toSeconds = TrackLength::fullLength(c.toSeconds);
    for (TempoStep& step : c.steps)
        step.seconds = TrackLength::fullLength(step.seconds);
    for (Breakdown& breakdown : c.breakdowns)
        breakdown = {TrackLength::fullLength(breakdown.from), TrackLength::fullLength(breakdown.to)};
    // The master plays on through every press; the places lie within 40 beats of the first.
    ASSERT_NO_FATAL_FAILURE(loadFarTracks(c.masterBpm, 8.0 + std::size(kPressPhases) * (kAfterThePress + kBeforeThePress + 1.5),
                                          c.bpm, c.fileRate, c.steps, c.breakdowns, c.toSeconds + kAfterThePress + 30.0,
                                          c.keyLock));
    // The places the deck is sent to: a few beats apart, so that each lands on other lines.
    const std::vector<double> beats = kickTimes(c.bpm, c.steps, kFullLengthSeconds);
    const auto first = size_t(std::lower_bound(beats.begin(), beats.end(), c.toSeconds) - beats.begin());
    const size_t presses = (std::size(kPressPhases) + kPressStep - 1) / kPressStep;
    ASSERT_LT(first + kBeatsBetweenPlaces * presses + 1, beats.size());
    const auto place = [&](size_t n, double intoBeat) {
        const size_t k = first + kBeatsBetweenPlaces * n;
        return float(std::llround(kLead + (beats[k] + intoBeat * (beats[k + 1] - beats[k])) * kRate));
    };
    const auto pump = [] { Threads::ZvThread::processPendingMessages(); };
    const auto pressPlay = [&] {
        ASSERT_TRUE(engine->deck(1)->performAction(1000, DeckTest::TestControl::make(PlayerParameter_Run).get()));
        pump();
    };
    if (c.start == FarStart::HotCue) {
        ASSERT_NO_FATAL_FAILURE(setCueAt(1, place(0, kCueIntoBeat)));
    }
    startLocked();
    play(4.0);

    std::string figures;
    std::vector<double> firsts;
    double worst = 0.0;
    for (size_t n = 0; n < presses; ++n) {
        const double phase = kPressPhases[n * kPressStep];
        if (c.start == FarStart::Play || n > 0) {
            // Paused, and sent anywhere in a beat at the next place; or its hot cue set there and
            // the deck playing on the master's beat again.
            ASSERT_NO_FATAL_FAILURE(pressPlay());
            play(0.3);
            ASSERT_EQ(engine->get(1, PlayerParameter_Run), 0.0f);
            if (c.start == FarStart::Play) {
                engine->send(1, PlayerParameter_Position, place(n, std::fmod(0.37 * double(n + 1), 1.0)));
                play(0.3);
            } else {
                ASSERT_NO_FATAL_FAILURE(setCueAt(1, place(n, kCueIntoBeat)));
                ASSERT_NO_FATAL_FAILURE(pressPlay());
                play(kBeforeThePress);
            }
        }
        ASSERT_TRUE(playToMasterPhase(phase, 0.03)) << phase;
        const double pressed = masterBeatPhase();
        if (c.start == FarStart::HotCue) {
            engine->send(1, PlayerParameter_ActiveCueAndPosition, 0.0f);
            engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
        } else {
            ASSERT_NO_FATAL_FAILURE(pressPlay());
        }
        const int64_t moved = rendered();
        play(kAfterThePress);
        ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);
        const double at = (engine->get(1, PlayerParameter_Position) - kLead) / kRate - kAfterThePress;
        ASSERT_NEAR(at, (place(n, 0.0) - kLead) / kRate, 2.0 * 60.0 / c.bpm) << "the deck went far into the track";
        // From the first whole kick after the press: a start on the beat may land inside a kick.
        const std::vector<double> after =
            kicksAfterTheMasters(moved + int64_t(kCutKickSeconds * kRate), rendered() - int64_t(kCutKickSeconds * kRate));
        ASSERT_GE(after.size(), size_t((kAfterThePress - 0.5) * c.masterBpm / 60.0)) << "pressed at " << pressed;
        double farthest = 0.0;
        for (const double kick : after)
            farthest = std::max(farthest, std::fabs(kick));
        firsts.push_back(after.front());
        worst = std::max(worst, farthest);
        char line[96];
        std::snprintf(line, sizeof line, " %.2f: %+.2f (%.2f)", pressed, after.front() * 1000.0, farthest * 1000.0);
        figures += line;
    }
    // Each press: where in the master's beat, the first kick's distance and the farthest kick's
    // in the seconds after it (ms).
    RecordProperty("firstKicksMs", figures);
    const auto [low, high] = std::minmax_element(firsts.begin(), firsts.end());
    EXPECT_LE(std::max(std::fabs(*low), std::fabs(*high)), kLandedSeconds)
        << "first kicks " << *low * 1000.0 << " to " << *high * 1000.0 << " ms after the master's;" << figures;
    EXPECT_LE(worst, kLandedSeconds) << "kicks after the presses up to " << worst * 1000.0 << " ms off;" << figures;
}

using G = Grid;
INSTANTIATE_TEST_SUITE_P(
    FullLength, FirstKickTest,
    testing::Values(
        FirstKick{"HotCueAt5MinutesAt123_5KeyLocked", FarStart::HotCue, 123.5, 44100, {}, {}, 124.0, 300.0, K::Standard, 1024, G::Scanned},
        FirstKick{"HotCueAt5MinutesAt123_5", FarStart::HotCue, 123.5, 44100, {}, {}, 124.0, 300.0, K::Off, 1024, G::Scanned},
        FirstKick{"PlayAt5MinutesAt122", FarStart::Play, 122.0, 44100, {}, {}, 124.0, 300.0, K::Off, 1024, G::Scanned},
        FirstKick{"PlayAt10MinutesAt122", FarStart::Play, 122.0, 44100, {}, {}, 124.0, 600.0, K::Off, 1024, G::Scanned},
        FirstKick{"PlayAt14MinutesAt122", FarStart::Play, 122.0, 44100, {}, {}, 124.0, 840.0, K::Off, 1024, G::Scanned},
        FirstKick{"PlayAt14MinutesAt122KeyLocked", FarStart::Play, 122.0, 44100, {}, {}, 124.0, 840.0, K::Standard, 1024, G::Scanned},
        FirstKick{"PlayAt14MinutesAt122At512Frames", FarStart::Play, 122.0, 44100, {}, {}, 124.0, 840.0, K::Off, 512, G::Scanned},
        // The tempo steps from 122 to 126 BPM half way through 16 beats without kicks at 5:00;
        // the hot cue 2 s after them.
        FirstKick{"HotCueAfterATempoStepInABreakdown", FarStart::HotCue, 122.0, 44100, {{303.93, 126.0}}, {{300.0, 307.5}},
                  124.0, 309.9, K::Off, 1024, G::Scanned},
        FirstKick{"HotCueAt5MinutesAt123_5KeyLockedOnItsKicks", FarStart::HotCue, 123.5, 44100, {}, {}, 124.0, 300.0, K::Standard, 1024, G::Exact},
        FirstKick{"PlayAt14MinutesAt122OnItsKicks", FarStart::Play, 122.0, 44100, {}, {}, 124.0, 840.0, K::Off, 1024, G::Exact},
        FirstKick{"PlayAt14MinutesAt122KeyLockedOnItsKicks", FarStart::Play, 122.0, 44100, {}, {}, 124.0, 840.0, K::Standard, 1024, G::Exact}),
    [](const testing::TestParamInfo<FirstKick>& info) { return std::string(info.param.name); });

} // namespace
