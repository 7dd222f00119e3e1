// What a DJ does with a deck between its starts, each case without key lock and with the
// standard and the high-quality stretcher: the real player, and for the deck's own Cue the real
// decks and mixer. A key-locked deck goes where it is sent and is heard there when the deck
// without key lock is (within 10 ms), plays a hot cue's kick as loud as that deck does, and
// starts, stops and switches key lock inside a sustained tone without a click.
#include "tests/app/LockedDecksFixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

using namespace LockedDecks;

namespace {

using PlayerFixture::CallerBuffers;

enum class Action {
    CueWhilePlaying,        // the deck's Cue on a playing deck, twice, each time played again
    SeekAtBrakeEnd,         // a position sent as a brake brings the deck to a stand
    SeekWithKeyLockSwitch,  // a position sent with key lock switched off
    SeekWithQualitySwitch,  // a position sent with the other stretcher asked for
    TwoSeeks,               // two positions `variant` renders apart
    TimecodeLeadIn,         // position 0 on every render (a needle in the lead-in), then one position
    PlayInTone,             // Play on a peak of a standing tone
    StopInTone,             // Run 0 inside a playing tone
    SwitchInTone,           // key lock switched (off; on for the deck without) inside a playing tone
    HotCueOnKick,           // a position on a kick, sent between kicks, `variant` renders later
};

struct MoveCase
{
    const char* name;
    Action action;
    uint32_t buffer;
    int32_t variant;
};

// What a case measured; each case fills what it measures.
struct Outcome
{
    // Seconds from where the deck was sent (plus what it has played since) to where it is.
    std::optional<double> place;
    // Seconds from the action to the first kick heard.
    std::optional<double> onset;
    // The peak of that kick against the peak of the same kick played through.
    std::optional<double> level;
    // The largest step between samples around the action against the tone's own largest step.
    std::optional<double> step;
};

// Within this of each other, key-locked and unlocked decks are heard together.
constexpr double kAgreeSeconds = 0.010;
// A deck sent somewhere while it stands stands there.
constexpr double kStandSeconds = 2.0 / kRate;
// The transport's 64-frame fades step no more than the tone itself; a cut steps many times more.
constexpr double kLargestStepRatio = 2.0;
constexpr double kLevelTolerance = 0.15;
// The deck's seeks: between kicks (the next kick a quarter second later) and on a kick.
constexpr double kBetweenKicks = 0.25;
// Where the cases send the deck, in seconds into the kick track (plus kBetweenKicks): a seek, the
// first of two seeks, the second of them and the seek after a lead-in.
constexpr double kSeekSeconds = 10.0;
constexpr double kFirstSeekSeconds = 20.0;
constexpr double kNearSeekSeconds = 5.0;
constexpr double kToneHz = 440.0;
// A tone peak two seconds in, and under a second played from there.
constexpr double kToneSeconds = 3.0 + kTrackMargin;

// The frame (of the deck's files) of the track's second `seconds`.
float trackFrame(double seconds) { return float(kLead + double(std::lround(seconds * kRate))); }
// The frame of kick `k` of the 120 BPM kick track.
float kickFrame(int k) { return float(kLead + double(std::lround((kFirstKickSeconds + 0.5 * k) * kRate))); }

// How long a case's kick track is: the furthest it sends the deck, a second played there, and the
// margin.
double kickTrackSeconds(Action action)
{
    double furthest = 2.0;  // the hot cue's first kicks
    switch (action) {
    case Action::TwoSeeks:
        furthest = kFirstSeekSeconds;
        break;
    case Action::SeekAtBrakeEnd:
    case Action::SeekWithKeyLockSwitch:
    case Action::SeekWithQualitySwitch:
        furthest = kSeekSeconds;
        break;
    case Action::TimecodeLeadIn:
        furthest = kNearSeekSeconds;
        break;
    default:
        break;
    }
    return furthest + kBetweenKicks + 1.0 + kTrackMargin;
}

const std::string& kickFile(double seconds)
{
    static std::map<double, std::string> paths;
    auto& path = paths[seconds];
    if (path.empty()) {
        const std::vector<float> samples = kickSamples(120.0, kRate, seconds);
        path = PlayerFixture::temporaryPath(("movekicks" + std::to_string(int(seconds * 100.0)) + ".wav").c_str());
        EXPECT_TRUE(PlayerFixture::writeWav(path, {samples, samples}, kRate));
    }
    return path;
}

const std::string& toneFile()
{
    static const std::string path = [] {
        PlayerFixture::TrackShape shape;
        shape.seconds = kToneSeconds;
        shape.toneHz = kToneHz;
        shape.sweepToHz = kToneHz;
        const std::string file = PlayerFixture::temporaryPath("movetone.wav");
        EXPECT_TRUE(PlayerFixture::writeTrack(file, shape));
        return file;
    }();
    return path;
}

// Seconds from `from` to the first kick onset at or after it; none: a whole minute.
double onsetAfter(const std::vector<float>& samples, int64_t from)
{
    for (int64_t onset : kickOnsets(samples))
        if (onset >= from)
            return double(onset - from) / kRate;
    return 60.0;
}

double peak(const std::vector<float>& samples, int64_t from, int64_t frames)
{
    double largest = 0.0;
    for (int64_t i = from; i < std::min<int64_t>(from + frames, int64_t(samples.size())); ++i)
        largest = std::max(largest, double(std::fabs(samples[size_t(i)])));
    return largest;
}

// One player with a track, key lock as asked, rendered in buffers of `buffer` frames; keeps its
// first channel.
class PlayerRun
{
public:
    PlayerRun(KeyLock mode, uint32_t buffer, const std::string& file, double seconds)
        : buffer_(buffer), buffers_(2, buffer)
    {
        deck.loadFile(file, int64_t(seconds * kRate));
        if (mode != KeyLock::Off) {
            set(P::PlayUnitParameter_HqTimeStretch, mode == KeyLock::HighQuality ? 1.0f : 0.0f);
            set(P::PlayUnitParameter_TimeStretchEnabled, 1.0f);
        }
        // Key lock starts at the deck's turn, within ten calls for input.
        for (int n = 0; n < 20; ++n)
            render();
        EXPECT_EQ(deck.unit->isTimeStretchRunning(), mode != KeyLock::Off);
        out.clear();
    }
    void set(uint32_t id, float value) { deck.set(id, value); }
    float get(uint32_t id) { return deck.get(id); }
    void render()
    {
        deck.renderOnce(buffers_, buffer_);
        out.insert(out.end(), buffers_.channel(0), buffers_.channel(0) + buffer_);
    }
    void play(double seconds)
    {
        for (auto n = int64_t(std::ceil(seconds * kRate / buffer_)); n > 0; --n)
            render();
    }
    int64_t at() const { return int64_t(out.size()); }
    // Where the deck is against where it was sent at `from`, playing on since.
    double placeSince(float sent, int64_t from)
    {
        return (double(get(P::PlayUnitParameter_Position)) - sent - double(at() - from)) / kRate;
    }

    PlayerFixture::Deck deck;
    std::vector<float> out;

private:
    uint32_t buffer_;
    CallerBuffers buffers_;
};

// Playing from the first kick for `seconds`.
void startOnFirstKick(PlayerRun& run, double seconds)
{
    run.set(P::PlayUnitParameter_Position, kickFrame(0));
    run.set(P::PlayUnitParameter_Run, 1.0f);
    run.play(seconds);
}

// Sent between kicks at `from`: the deck is there and plays the next kick on time.
void measureSeekBetweenKicks(PlayerRun& run, float sent, int64_t from, Outcome* outcome)
{
    run.play(0.5);
    outcome->place = run.placeSince(sent, from);
    outcome->onset = onsetAfter(run.out, from) - kBetweenKicks;
}

Outcome runPlayerCase(const MoveCase& c, KeyLock mode)
{
    Outcome outcome;
    const bool tone =
        c.action == Action::PlayInTone || c.action == Action::StopInTone || c.action == Action::SwitchInTone;
    const double seconds = tone ? kToneSeconds : kickTrackSeconds(c.action);
    PlayerRun run(mode, c.buffer, tone ? toneFile() : kickFile(seconds), seconds);
    const auto rate = double(kRate);
    // A tone peak two seconds in.
    const float tonePeak = trackFrame((std::round(2.0 * kToneHz) + 0.25) / kToneHz);
    switch (c.action) {
    case Action::CueWhilePlaying:
        break;
    case Action::SeekAtBrakeEnd: {
        startOnFirstKick(run, 2.0);
        constexpr float kBrakeStep = -0.005f;
        const float sent = trackFrame(kSeekSeconds + kBetweenKicks);
        run.set(P::PlayUnitParameter_PitchFade, kBrakeStep);
        // The position comes in the renders in which the brake ends.
        const float lastRenders = 2.0f * -kBrakeStep * float(c.buffer / 64);
        for (int n = 0; n < 1000 && run.get(P::PlayUnitParameter_Run) == 1.0f; ++n) {
            if (run.get(P::PlayUnitParameter_PitchFadeLevel) <= lastRenders)
                run.set(P::PlayUnitParameter_Position, sent);
            run.render();
        }
        EXPECT_EQ(run.get(P::PlayUnitParameter_Run), 0.0f);
        run.play(0.2);
        outcome.place = (double(run.get(P::PlayUnitParameter_Position)) - sent) / rate;
        break;
    }
    case Action::SeekWithKeyLockSwitch:
    case Action::SeekWithQualitySwitch: {
        startOnFirstKick(run, 2.0);
        const float sent = trackFrame(kSeekSeconds + kBetweenKicks);
        if (c.action == Action::SeekWithKeyLockSwitch)
            run.set(P::PlayUnitParameter_TimeStretchEnabled, 0.0f);
        else
            run.set(P::PlayUnitParameter_HqTimeStretch, mode == KeyLock::HighQuality ? 0.0f : 1.0f);
        run.set(P::PlayUnitParameter_Position, sent);
        measureSeekBetweenKicks(run, sent, run.at(), &outcome);
        break;
    }
    case Action::TwoSeeks: {
        startOnFirstKick(run, 2.0);
        const float sent = trackFrame(kNearSeekSeconds + kBetweenKicks);
        run.set(P::PlayUnitParameter_Position, trackFrame(kFirstSeekSeconds + kBetweenKicks));
        for (int n = 0; n < c.variant; ++n)
            run.render();
        run.set(P::PlayUnitParameter_Position, sent);
        measureSeekBetweenKicks(run, sent, run.at(), &outcome);
        break;
    }
    case Action::TimecodeLeadIn: {
        run.set(P::PlayUnitParameter_Position, 0.0f);
        run.set(P::PlayUnitParameter_Run, 1.0f);
        for (auto n = int64_t(0.5 * rate / c.buffer); n > 0; --n) {
            run.set(P::PlayUnitParameter_Position, 0.0f);
            run.render();
        }
        const float sent = trackFrame(kNearSeekSeconds + kBetweenKicks);
        run.set(P::PlayUnitParameter_Position, sent);
        measureSeekBetweenKicks(run, sent, run.at(), &outcome);
        break;
    }
    case Action::PlayInTone: {
        run.set(P::PlayUnitParameter_Position, tonePeak);
        run.play(0.2);
        const int64_t from = run.at();
        run.set(P::PlayUnitParameter_Run, 1.0f);
        run.play(0.4);
        outcome.step = largestStep(run.out, from, from + int64_t(0.1 * rate)) /
                       largestStep(run.out, from + int64_t(0.2 * rate), from + int64_t(0.4 * rate));
        break;
    }
    case Action::StopInTone:
    case Action::SwitchInTone: {
        run.set(P::PlayUnitParameter_Position, tonePeak);
        run.set(P::PlayUnitParameter_Run, 1.0f);
        run.play(0.5);
        const int64_t from = run.at();
        if (c.action == Action::StopInTone)
            run.set(P::PlayUnitParameter_Run, 0.0f);
        else
            run.set(P::PlayUnitParameter_TimeStretchEnabled, mode == KeyLock::Off ? 1.0f : 0.0f);
        run.play(0.4);
        outcome.step = largestStep(run.out, from, from + int64_t(0.3 * rate)) /
                       largestStep(run.out, from - int64_t(0.3 * rate), from - int64_t(0.05 * rate));
        break;
    }
    case Action::HotCueOnKick: {
        startOnFirstKick(run, 0.0);
        // Renders of a quarter of the standard hop or so: each press meets the step elsewhere.
        const auto press = int64_t(std::lround(1.8 * rate)) + c.variant * int64_t(c.buffer);
        while (run.at() < press)
            run.render();
        const int64_t from = run.at();
        run.set(P::PlayUnitParameter_Position, kickFrame(1));
        run.play(0.3);
        // The kick played through: the first after the start's.
        const std::vector<int64_t> kicks = kickOnsets(run.out);
        const auto through = std::find_if(kicks.begin(), kicks.end(), [](int64_t k) { return k > kRate / 4; });
        EXPECT_NE(through, kicks.end());
        outcome.onset = onsetAfter(run.out, from);
        const auto window = int64_t(0.02 * rate);
        const double throughPeak = through == kicks.end() ? 1.0 : peak(run.out, *through, window);
        outcome.level = peak(run.out, from + int64_t(*outcome.onset * rate), window) / throughPeak;
        break;
    }
    }
    // Every jump, start, stop and switch is made on the audio thread without allocating.
    EXPECT_EQ(run.deck.allocations, 0);
    return outcome;
}

class KeyLockMovesTest : public LockedDecksTest,
                         public testing::WithParamInterface<std::tuple<MoveCase, KeyLock>>
{
protected:
    void SetUp() override
    {
        startServices();
        // Only the deck's own Cue needs the decks and the mixer.
        if (std::get<0>(GetParam()).action == Action::CueWhilePlaying)
            LockedDecksTest::SetUp();
    }

    // Deck 0 with key lock as asked, deck 1 without, both playing the same kick track and cued
    // together, twice.
    void runCue(KeyLock mode, Outcome* mine, Outcome* reference)
    {
        // The decks get up to 2.5 s into their tracks.
        ASSERT_NO_FATAL_FAILURE(loadKickTracks(120.0, kRate, 120.0, kRate, 2.5 + kTrackMargin));
        if (mode != KeyLock::Off) {
            engine->send(0, PlayerParameter_HQTimeStretchEnabled, mode == KeyLock::HighQuality ? 1.0f : 0.0f);
            engine->send(0, PlayerParameter_TimeStretchEnabled, 1.0f);
        }
        play(0.3);
        ASSERT_EQ(engine->player(0)->isTimeStretchRunning(), mode != KeyLock::Off);
        const double cue = kLead + kFirstKickSeconds * kRate;
        Outcome* outcomes[2] = {mine, reference};
        for (double seconds : {2.0, 1.3}) {
            for (uint32_t i = 0; i < 2; ++i)
                engine->send(i, PlayerParameter_Run, 1.0f);
            play(seconds);
            for (uint32_t i = 0; i < 2; ++i)
                engine->send(i, PlayerParameter_Cue, 1.0f);
            play(0.1);
            for (uint32_t i = 0; i < 2; ++i)
                engine->send(i, PlayerParameter_Cue, 0.0f);
            play(0.3);
            for (uint32_t i = 0; i < 2; ++i) {
                ASSERT_EQ(engine->get(i, PlayerParameter_Run), 0.0f) << i;
                const double place = (double(engine->get(i, PlayerParameter_Position)) - cue) / kRate;
                // The worse of the two.
                if (!outcomes[i]->place || std::fabs(place) > std::fabs(*outcomes[i]->place))
                    outcomes[i]->place = place;
            }
            // Played from the cue again: its kick comes at once.
            const int64_t started = rendered();
            for (uint32_t i = 0; i < 2; ++i)
                engine->send(i, PlayerParameter_Run, 1.0f);
            play(0.5);
            for (uint32_t i = 0; i < 2; ++i)
                outcomes[i]->onset = std::max(outcomes[i]->onset.value_or(0.0), onsetAfter(taps[i]->samples, started));
        }
    }
};

TEST_P(KeyLockMovesTest, DeckGoesWhereItIsSentAndSoundsAsWithoutKeyLock)
{
    const auto& [c, mode] = GetParam();
    Outcome mine;
    Outcome reference;
    if (c.action == Action::CueWhilePlaying) {
        ASSERT_NO_FATAL_FAILURE(runCue(mode, &mine, &reference));
    } else {
        mine = runPlayerCase(c, mode);
        ASSERT_FALSE(HasFatalFailure());
        reference = mode == KeyLock::Off ? mine : runPlayerCase(c, KeyLock::Off);
    }
    if (mine.place) {
        // A deck sent somewhere as it stops stands exactly there (a brake's last frames move
        // it a little, with key lock or without); a playing one is heard there.
        const bool stands = c.action == Action::CueWhilePlaying || c.action == Action::SeekAtBrakeEnd;
        const double tolerance = c.action == Action::CueWhilePlaying ? kStandSeconds : kAgreeSeconds;
        EXPECT_LE(std::fabs(*mine.place), tolerance);
        if (!stands) {
            EXPECT_NEAR(*mine.place, *reference.place, kAgreeSeconds);
        }
    }
    if (mine.onset) {
        EXPECT_LE(std::fabs(*mine.onset), kAgreeSeconds);
        EXPECT_NEAR(*mine.onset, *reference.onset, kAgreeSeconds);
    }
    if (mine.level) {
        EXPECT_NEAR(*mine.level, *reference.level, kLevelTolerance);
    }
    if (mine.step) {
        EXPECT_LE(*mine.step, kLargestStepRatio);
    }
}

const MoveCase kCases[] = {
    {"CueWhilePlaying", Action::CueWhilePlaying, 512, 0},
    {"SeekAtBrakeEnd", Action::SeekAtBrakeEnd, 256, 0},
    {"SeekWithKeyLockSwitch", Action::SeekWithKeyLockSwitch, 512, 0},
    {"SeekWithQualitySwitch", Action::SeekWithQualitySwitch, 512, 0},
    {"TwoSeeksTogether", Action::TwoSeeks, 256, 0},
    {"TwoSeeksOneRenderApart", Action::TwoSeeks, 256, 1},
    {"TwoSeeksThreeRendersApart", Action::TwoSeeks, 256, 3},
    {"TimecodeLeadInAt128", Action::TimecodeLeadIn, 128, 0},
    {"TimecodeLeadInAt256", Action::TimecodeLeadIn, 256, 0},
    {"TimecodeLeadInAt512", Action::TimecodeLeadIn, 512, 0},
    {"PlayInTone", Action::PlayInTone, 256, 0},
    {"StopInToneAt128", Action::StopInTone, 128, 0},
    {"StopInToneAt512", Action::StopInTone, 512, 0},
    {"SwitchInTone", Action::SwitchInTone, 512, 0},
    {"HotCueOnKick", Action::HotCueOnKick, 256, 0},
    {"HotCueOnKickARenderLater", Action::HotCueOnKick, 256, 1},
    {"HotCueOnKickTwoRendersLater", Action::HotCueOnKick, 256, 2},
    {"HotCueOnKickThreeRendersLater", Action::HotCueOnKick, 256, 3},
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Moves, KeyLockMovesTest,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(KeyLock::Off, KeyLock::Standard, KeyLock::HighQuality)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    modeName(std::get<1>(info.param));
                         });

} // namespace
