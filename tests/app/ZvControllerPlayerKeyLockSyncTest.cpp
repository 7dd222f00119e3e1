// Key lock where it meets Lock, a load, the studder and a mouse grab, each case without key lock
// and with the standard and the high-quality stretcher: the real decks, the master controller's
// clock and the mixer. A locked key-locked deck plays its track's own key whatever the order of
// Lock, key lock and a load; key lock switched on a locked, playing deck changes the key at once
// and keeps the deck on the master's beat; the studder's start and end and a grab without
// movement leave a key-locked deck heard where a deck without key lock is, without a click. A
// locked deck, key-locked or not, alone or with a second deck, is heard on the master clock's beats.
#include "tests/app/LockedDecksFixture.h"

#include "app/ZvControllerMaster.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace LockedDecks;

namespace {

enum class Action {
    // The steps of `steps` on the deck, which holds another track at another tempo first:
    // 'L' Lock (with quantize), 'K' key lock on, 'T' the tone track loaded, 'P' Play. Then its
    // key is heard.
    Order,
    // Key lock on, Lock and Play; key lock switched off (on for the deck without), and back
    // again with `value` 2.
    KeyLockSwitch,
    // Studder at speed `value` for half a second on a playing deck.
    Studder,
    // The waveform grabbed without movement for `value` seconds on a playing deck, a few times.
    MouseGrab,
};

enum class Sound { Tone, Kicks };

struct SyncCase
{
    const char* name;
    Action action;
    Sound sound;
    double masterBpm;
    double trackBpm;
    uint32_t fileRate;
    double toneHz;
    // The order's steps; for the others the press, in seconds from the deck's start.
    const char* steps;
    double press;
    double value;
    // A mouse grab: key scratch switched off in the preferences, which stops key lock for it.
    bool keyScratchOff;
};

// What a case measured; each case fills what it measures.
struct Outcome
{
    // The heard frequency of the tone against what the deck should play, less 1.
    std::optional<double> key;
    // Seconds from each kick of the deck to the nearest of the other deck's, the largest.
    std::optional<double> beat;
    // Seconds between the deck's position and the other deck's (or the place it was held), the
    // largest.
    std::optional<double> place;
    // The largest step between samples around the action against the tone's own largest step.
    std::optional<double> step;
};

// The deck under test, and the deck beside it: the master's beat, or the same track without
// key lock doing the same. kickDistance compares the kicks of the first with the other's.
constexpr uint32_t kDeck = 1;
constexpr uint32_t kOther = 0;

constexpr double kKeyTolerance = 0.005;
constexpr double kAgreeSeconds = 0.010;
// The transport's 64-frame fades step no more than the tone itself; a cut steps many times more.
constexpr double kLargestStepRatio = 2.0;
// The tempo of the track the deck holds before the order's load.
constexpr double kEarlierBpm = 127.8;
// The longest track a row plays.
constexpr double kTrackSecondsPlayed = 25.0;
// Track past the farthest frame a deck reaches in a row: more than a bar at the slowest tempo,
// room for the lock's corrections.
constexpr double kSpareTrackSeconds = 3.0;
// An order's steps come this far apart; after the last the key is measured in the last
// kOrderKeySeconds of kOrderSettledSeconds.
constexpr double kStepSeconds = 0.5;
constexpr double kOrderSettledSeconds = 2.0;
constexpr double kOrderKeySeconds = 1.5;
// Key lock switched this long after the deck's start, again this long after with two switches;
// the kicks are measured from two seconds before the first switch to kAfterSwitchSeconds after
// the last, the key from a fifth of a second after the switch for a second.
constexpr double kOtherAheadSeconds = 0.55;
constexpr double kBeforeSwitchSeconds = 4.0;
constexpr double kBetweenSwitchesSeconds = 3.0;
constexpr double kAfterSwitchSeconds = 8.0;
constexpr double kKeyAfterSwitchSeconds = 0.2;
constexpr double kSwitchKeySeconds = 1.0;
constexpr double kStudderSeconds = 0.5;
// Played after the studder ends.
constexpr double kAfterStudderSeconds = 1.5;
// Grabs in a row, the seconds between them, and the buffers after each release in which the
// deck has hardly moved yet.
constexpr int kGrabs = 5;
constexpr double kBetweenGrabs = 0.37;
constexpr int kStandingAfterRelease = 4;

std::vector<float> toneSamples(double hz, uint32_t rate, double seconds)
{
    std::vector<float> out(size_t(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / rate));
    return out;
}

// The frequency of a tone between `from` and `to` from its rising zero crossings.
double heardFrequency(const std::vector<float>& samples, int64_t from, int64_t to)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (int64_t i = std::max<int64_t>(from, 1); i < std::min<int64_t>(to, int64_t(samples.size())); ++i) {
        const float a = samples[size_t(i - 1)];
        const float b = samples[size_t(i)];
        if (a < 0.0f && b >= 0.0f) {
            const double at = double(i - 1) + double(a) / double(a - b);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return double(crossings - 1) * kRate / (last - first);
}

// How long a track is for a deck that plays `seconds` from its cue at up to `speed` times the
// track's own tempo. Each load decodes the whole file, so that a track longer than a row plays
// it costs decoding and writing of frames no one hears: many seconds a row under a sanitizer.
double trackSeconds(double seconds, double speed)
{
    return std::min(kTrackSecondsPlayed, kFirstKickSeconds + seconds * std::max(speed, 1.0) + kSpareTrackSeconds);
}

// Tracks of kicks or of a tone, `seconds` long, in the library.
class ShortTracksTest : public LockedDecksTest
{
protected:
    ZvObjectPtr<ZvTrack> kickTrack(double bpm, uint32_t rate, double seconds, const char* kind = "kicks")
    {
        return addTrack(beatTrackRecipe(bpm, rate, Intro::Kick, seconds),
                        [&] { return beatTrackSamples(bpm, rate, Intro::Kick, seconds); }, bpm, rate,
                        fileName(kind, bpm, rate, seconds));
    }
    ZvObjectPtr<ZvTrack> toneTrack(double hz, double bpm, uint32_t rate, double seconds)
    {
        return addTrack(PlayerFixture::recipe("tone 1", {hz, double(rate), seconds}),
                        [&] { return toneSamples(hz, rate, seconds); }, bpm, rate,
                        fileName(("tone" + std::to_string(int(hz))).c_str(), bpm, rate, seconds));
    }
    // A track loaded on a standing deck, past the guard against loads in quick succession.
    bool load(uint32_t deck, ZvTrack* track)
    {
        DeckEngine::tick(15);
        return engine->loadByProperty(deck, track);
    }

private:
    static std::string fileName(const char* kind, double bpm, uint32_t rate, double seconds)
    {
        return std::string(kind) + std::to_string(int(bpm * 100.0)) + "_" + std::to_string(rate) + "_" +
               std::to_string(int(seconds * 1000.0)) + "ms.wav";
    }
};

class KeyLockSyncTest : public ShortTracksTest, public testing::WithParamInterface<std::tuple<SyncCase, KeyLock>>
{
protected:
    const SyncCase& which() const { return std::get<0>(GetParam()); }
    KeyLock mode() const { return std::get<1>(GetParam()); }

    // Seconds the case plays a deck from its start, at most.
    double playedSeconds() const;
    // Tracks no longer than the case plays them.
    ZvObjectPtr<ZvTrack> kickTrack(double bpm, uint32_t rate)
    {
        const SyncCase& c = which();
        return ShortTracksTest::kickTrack(bpm, rate, trackSeconds(playedSeconds(), c.masterBpm / c.trackBpm));
    }
    ZvObjectPtr<ZvTrack> toneTrack(double bpm)
    {
        const SyncCase& c = which();
        return ShortTracksTest::toneTrack(c.toneHz, bpm, c.fileRate,
                                          trackSeconds(playedSeconds(), c.masterBpm / c.trackBpm));
    }
    void setMasterTempo(double bpm)
    {
        ASSERT_TRUE(master->setParameter(MasterParameter_Bpm, 0, 0, float(bpm)));
    }
    void keyLock(uint32_t deck, bool on)
    {
        if (on)
            engine->send(deck, PlayerParameter_HQTimeStretchEnabled, mode() == KeyLock::HighQuality ? 1.0f : 0.0f);
        engine->send(deck, PlayerParameter_TimeStretchEnabled, on ? 1.0f : 0.0f);
    }
    void lock(uint32_t deck)
    {
        engine->send(deck, PlayerParameter_QuantizeDisabled, 0.0f);
        engine->send(deck, PlayerParameter_SyncToMaster, 1.0f);
    }
    // The tone's frequency heard on the deck in [from, to) against `expected`, less 1.
    double keyError(int64_t from, int64_t to, double expected)
    {
        return heardFrequency(taps[kDeck]->samples, from, to) / expected - 1.0;
    }
    // The tone the deck plays when its key follows its speed, or with key lock the track's own.
    double expectedTone(bool keyLocked) const
    {
        const SyncCase& c = which();
        return keyLocked ? c.toneHz : c.toneHz * c.masterBpm / c.trackBpm;
    }

    void runOrder(Outcome* outcome);
    void runKeyLockSwitch(Outcome* outcome);
    // Both decks play the case's track from the cue to its press; answers where they started.
    int64_t startBesideReference();
    void runStudder(Outcome* outcome);
    void runGrabs(Outcome* outcome);
};

void KeyLockSyncTest::runOrder(Outcome* outcome)
{
    const SyncCase& c = which();
    ASSERT_NO_FATAL_FAILURE(setMasterTempo(c.masterBpm));
    ASSERT_TRUE(load(kDeck, toneTrack(kEarlierBpm).get()));
    play(0.3);
    // Where the case is without key lock, the deck's key follows its speed.
    const bool keyLocked = mode() != KeyLock::Off;
    for (const char* step = c.steps; *step; ++step) {
        switch (*step) {
        case 'L':
            lock(kDeck);
            break;
        case 'K':
            if (keyLocked)
                keyLock(kDeck, true);
            break;
        case 'T':
            ASSERT_TRUE(load(kDeck, toneTrack(c.trackBpm).get()));
            break;
        case 'P':
            // On the master's beat, as a locked deck starts with quantize on.
            engine->send(kDeck, PlayerParameter_BeatSyncedRun, 1.0f);
            break;
        default:
            FAIL() << "no step " << *step;
        }
        play(kStepSeconds);
    }
    ASSERT_EQ(engine->get(kDeck, PlayerParameter_Run), 1.0f);
    ASSERT_EQ(engine->player(kDeck)->isTimeStretchRunning(), keyLocked);
    // Past the locked start's settling: the deck plays at the master's tempo.
    play(kOrderSettledSeconds);
    const int64_t to = rendered();
    outcome->key = keyError(to - int64_t(kOrderKeySeconds * kRate), to, expectedTone(keyLocked));
}

void KeyLockSyncTest::runKeyLockSwitch(Outcome* outcome)
{
    const SyncCase& c = which();
    ASSERT_NO_FATAL_FAILURE(setMasterTempo(c.masterBpm));
    const bool kicks = c.sound == Sound::Kicks;
    // Beside the deck, the master's beat on a deck of kicks at the master's tempo.
    ASSERT_TRUE(load(kOther, kickTrack(c.masterBpm, kRate).get()));
    ASSERT_TRUE(load(kDeck, kicks ? kickTrack(c.trackBpm, c.fileRate).get()
                                                    : toneTrack(c.trackBpm).get()));
    play(0.3);
    bool keyLocked = mode() != KeyLock::Off;
    if (keyLocked)
        keyLock(kDeck, true);
    play(0.3);
    lock(kOther);
    lock(kDeck);
    play(0.3);
    engine->send(kOther, PlayerParameter_BeatSyncedRun, 1.0f);
    play(kOtherAheadSeconds);
    engine->send(kDeck, PlayerParameter_BeatSyncedRun, 1.0f);
    play(kBeforeSwitchSeconds);
    const int64_t first = rendered() - int64_t(2.0 * kRate);
    for (int n = 0; n < int(c.value); ++n) {
        keyLocked = !keyLocked;
        keyLock(kDeck, keyLocked);
        play(n + 1 < int(c.value) ? kBetweenSwitchesSeconds : 0.0);
    }
    const int64_t switched = rendered();
    // The key changes at once. Rendering past its window would change none of the frames it reads.
    const int64_t keyFrom = switched + int64_t(kKeyAfterSwitchSeconds * kRate);
    const int64_t keyTo = keyFrom + int64_t(kSwitchKeySeconds * kRate);
    if (kicks) {
        play(kAfterSwitchSeconds);
    } else {
        while (rendered() < keyTo)
            cycle();
    }
    ASSERT_EQ(engine->player(kDeck)->isTimeStretchRunning(), keyLocked);
    if (kicks) {
        size_t counted = 0;
        outcome->beat = kickDistance(first, rendered(), &counted);
        EXPECT_GE(counted, size_t(double(rendered() - first) / kRate * 1.8));
    } else {
        outcome->key = keyError(keyFrom, keyTo, expectedTone(keyLocked));
    }
}

double KeyLockSyncTest::playedSeconds() const
{
    const SyncCase& c = which();
    switch (c.action) {
    case Action::Order:
        return double(std::strlen(c.steps)) * kStepSeconds + kOrderSettledSeconds;
    case Action::KeyLockSwitch:
        // From the other deck's start, which comes first.
        return kOtherAheadSeconds + kBeforeSwitchSeconds + (c.value - 1.0) * kBetweenSwitchesSeconds +
               (c.sound == Sound::Kicks ? kAfterSwitchSeconds : kKeyAfterSwitchSeconds + kSwitchKeySeconds) +
               double(MixerTesting::kFrames) / kRate;
    case Action::Studder:
        return c.press + kStudderSeconds + kAfterStudderSeconds;
    case Action::MouseGrab:
        return c.press + kGrabs * (c.value + kBetweenGrabs + double(kStandingAfterRelease * MixerTesting::kFrames) / kRate);
    }
    return kTrackSecondsPlayed;
}

int64_t KeyLockSyncTest::startBesideReference()
{
    const SyncCase& c = which();
    // The same track on both decks, the other without key lock, started together from the cue.
    ZvObjectPtr<ZvTrack> track = c.sound == Sound::Kicks ? kickTrack(c.trackBpm, c.fileRate)
                                                         : toneTrack(c.trackBpm);
    EXPECT_TRUE(load(kOther, track.get()));
    EXPECT_TRUE(load(kDeck, track.get()));
    if (c.keyScratchOff)
        engine->send(kDeck, PlayerParameter_KeyScratchDisabled, 1.0f);
    if (mode() != KeyLock::Off)
        keyLock(kDeck, true);
    play(0.3);
    EXPECT_EQ(engine->player(kDeck)->isTimeStretchRunning(), mode() != KeyLock::Off);
    for (uint32_t i : {kOther, kDeck})
        engine->send(i, PlayerParameter_Run, 1.0f);
    const int64_t started = rendered();
    while (rendered() < started + int64_t(c.press * kRate))
        cycle();
    return started;
}

void KeyLockSyncTest::runStudder(Outcome* outcome)
{
    const SyncCase& c = which();
    const int64_t started = startBesideReference();
    ASSERT_FALSE(HasFailure());
    const int64_t pressed = rendered();
    for (uint32_t i : {kOther, kDeck})
        engine->send(i, PlayerParameter_Studder, float(c.value));
    // The studder plays as on the deck without key lock, buffer by buffer, and so does the
    // deck after it.
    double worst = 0.0;
    auto compare = [&] {
        worst = std::max(worst, std::fabs(double(engine->get(kDeck, PlayerParameter_Position) -
                                                 engine->get(kOther, PlayerParameter_Position))));
    };
    while (rendered() < pressed + int64_t(kStudderSeconds * kRate)) {
        cycle();
        compare();
    }
    const int64_t released = rendered();
    for (uint32_t i : {kOther, kDeck})
        engine->send(i, PlayerParameter_Studder, 1.0f);
    while (rendered() < released + int64_t(kAfterStudderSeconds * kRate)) {
        cycle();
        compare();
    }
    outcome->place = worst / kRate;
    if (c.sound == Sound::Kicks) {
        size_t counted = 0;
        outcome->beat = kickDistance(started, rendered(), &counted);
        EXPECT_GE(counted, 3u);
    } else {
        const std::vector<float>& heard = taps[kDeck]->samples;
        const double own = largestStep(heard, pressed - int64_t(0.3 * kRate), pressed - int64_t(0.05 * kRate));
        const double around = std::max(largestStep(heard, pressed, pressed + int64_t(0.1 * kRate)),
                                       largestStep(heard, released, released + int64_t(0.3 * kRate)));
        outcome->step = around / own;
    }
}

void KeyLockSyncTest::runGrabs(Outcome* outcome)
{
    const SyncCase& c = which();
    startBesideReference();
    ASSERT_FALSE(HasFailure());
    // Grabs at other places in key lock's steps: each stands where it was heard, and the deck
    // goes on from there when let go.
    double worst = 0.0;
    for (int grab = 0; grab < kGrabs; ++grab) {
        // Where the deck is heard as the grab takes effect (at the next buffer's start).
        const float before = engine->get(kDeck, PlayerParameter_Position);
        auto stands = [&] {
            worst = std::max(worst, std::fabs(double(engine->get(kDeck, PlayerParameter_Position) - before)));
        };
        engine->send(kDeck, PlayerParameter_MouseScratchOn, 1.0f);
        play(c.value);
        stands();
        engine->send(kDeck, PlayerParameter_MouseScratchOn, 0.0f);
        for (int n = 0; n < kStandingAfterRelease; ++n) {
            cycle();
            stands();
        }
        play(kBetweenGrabs);
    }
    outcome->place = worst / kRate;
}

TEST_P(KeyLockSyncTest, KeyLockedDeckKeepsItsKeyAndIsHeardWhereItShouldBe)
{
    const SyncCase& c = which();
    Outcome outcome;
    switch (c.action) {
    case Action::Order:
        ASSERT_NO_FATAL_FAILURE(runOrder(&outcome));
        break;
    case Action::KeyLockSwitch:
        ASSERT_NO_FATAL_FAILURE(runKeyLockSwitch(&outcome));
        break;
    case Action::Studder:
        ASSERT_NO_FATAL_FAILURE(runStudder(&outcome));
        break;
    case Action::MouseGrab:
        ASSERT_NO_FATAL_FAILURE(runGrabs(&outcome));
        break;
    }
    if (outcome.key) {
        EXPECT_LE(std::fabs(*outcome.key), kKeyTolerance);
    }
    if (outcome.beat) {
        EXPECT_LE(*outcome.beat, kAgreeSeconds);
    }
    if (outcome.place) {
        EXPECT_LE(*outcome.place, kAgreeSeconds);
    }
    if (outcome.step) {
        EXPECT_LE(*outcome.step, kLargestStepRatio);
    }
    // Every switch, jump and grab is made on the audio thread without allocating.
    EXPECT_EQ(allocations, 0);
}

// Tempi, file rates and tones vary from row to row: the key must not depend on them.
const SyncCase kCases[] = {
    // Every order of Lock, key lock and a load a DJ can take.
    {"LoadLockKeyLock", Action::Order, Sound::Tone, 125.0, 119.99, 44100, 440.0, "TLKP", 0, 0, false},
    {"LoadKeyLockLock", Action::Order, Sound::Tone, 118.0, 126.0, 48000, 660.0, "TKLP", 0, 0, false},
    {"LockLoadKeyLock", Action::Order, Sound::Tone, 125.0, 119.99, 48000, 330.0, "LTKP", 0, 0, false},
    {"LockKeyLockLoad", Action::Order, Sound::Tone, 131.0, 122.0, 44100, 440.0, "LKTP", 0, 0, false},
    {"KeyLockLoadLock", Action::Order, Sound::Tone, 125.0, 119.99, 44100, 550.0, "KTLP", 0, 0, false},
    {"KeyLockLockLoad", Action::Order, Sound::Tone, 112.0, 120.0, 48000, 440.0, "KLTP", 0, 0, false},
    {"LockPlayKeyLock", Action::Order, Sound::Tone, 125.0, 119.99, 44100, 440.0, "TLPK", 0, 0, false},
    // Key lock switched on a locked deck while it plays: once, and back again.
    {"SwitchedOnBeat", Action::KeyLockSwitch, Sound::Kicks, 125.0, 119.99, 44100, 0.0, "", 0, 1, false},
    {"SwitchedTwiceOnBeat", Action::KeyLockSwitch, Sound::Kicks, 118.0, 126.0, 48000, 0.0, "", 0, 2, false},
    {"SwitchedInKey", Action::KeyLockSwitch, Sound::Tone, 125.0, 119.99, 44100, 440.0, "", 0, 1, false},
    {"SwitchedTwiceInKey", Action::KeyLockSwitch, Sound::Tone, 131.0, 122.0, 48000, 550.0, "", 0, 2, false},
    // Studder pressed just before a kick, and between kicks; repeating and advancing.
    {"StudderBeforeAKick", Action::Studder, Sound::Kicks, 0.0, 120.0, 44100, 0.0, "", 1.97, 0.5, false},
    {"StudderBetweenKicks", Action::Studder, Sound::Kicks, 0.0, 120.0, 44100, 0.0, "", 1.75, 0.0, false},
    {"StudderInTone", Action::Studder, Sound::Tone, 0.0, 120.0, 44100, 440.0, "", 1.8, 0.5, false},
    {"StudderRepeatingInTone", Action::Studder, Sound::Tone, 0.0, 120.0, 48000, 660.0, "", 2.1, 0.0, false},
    // A grab without movement, short and long, with key scratch and with it switched off.
    {"GrabShort", Action::MouseGrab, Sound::Kicks, 0.0, 120.0, 44100, 0.0, "", 1.8, 0.3, false},
    {"GrabLong", Action::MouseGrab, Sound::Kicks, 0.0, 120.0, 44100, 0.0, "", 2.3, 1.0, false},
    {"GrabWithoutKeyScratch", Action::MouseGrab, Sound::Kicks, 0.0, 120.0, 44100, 0.0, "", 1.8, 0.3, true},
};

void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Sync, KeyLockSyncTest,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(KeyLock::Off, KeyLock::Standard, KeyLock::HighQuality)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    modeName(std::get<1>(info.param));
                         });


// ---- A locked deck after something moved it: at the master's tempo at once, back on the
// master's beat within a few beats, and with key lock in its own key all the while.

enum class Move {
    Start,      // nothing more: the deck's own start, a plain Play from its cue
    PlayAgain,  // stopped, and played again with a plain Play `value` seconds later
    Grab,       // the waveform held without movement for `value` seconds
    Studder,    // studder at speed `value` for half a second
    JumpBack,   // `value` beats back, more than the deck has played since its first frame
    PitchSent,  // a Pitch of `value` sent, as a controller's pitch fader sends it
    Xruns,      // five bursts of lost card buffers, `value` seconds in all
    KeyLockOff, // key lock switched off (on for the deck without): only the key changes
};

struct MovedCase
{
    const char* name;
    Move move;
    Sound sound;
    double masterBpm;
    double trackBpm;
    uint32_t fileRate;
    // The deck's steps, 0.3 s apart: 'L' Lock, 'K' key lock, 'P' Play, 'S' a beat-synced Play.
    const char* steps;
    // Seconds from the deck's start to the move.
    double press;
    double value;
};

constexpr double kToneHz = 440.0;
// A locked key-locked deck's key, in every quarter second, and a deck without key lock's once it
// is back on the beat.
constexpr double kHeldKey = 0.001;
constexpr double kSettledKey = 0.005;
constexpr double kKeyWindowSeconds = 0.25;
// Back on the master's beat within this many of its beats after the move.
constexpr double kFewBeats = 4.0;
// Without quantize the lock matches the tempo only: the deck's beats are the master's length.
constexpr double kTempoTolerance = 0.005;
constexpr double kMeasureSeconds = 8.0;
// The other deck starts first, the deck's steps come this far apart.
constexpr double kMovedAheadSeconds = 0.55;
constexpr double kMovedStepSeconds = 0.3;
// Lost card buffers: bursts, and what is played after each.
constexpr int kXrunBursts = 5;
constexpr double kAfterXrunSeconds = 0.1;
// A playing deck's reported position is where it is heard, within this.
constexpr double kReportSeconds = 0.003;

// What a moved case measured; each case fills what it measures.
struct MovedOutcome
{
    // The largest key error in any quarter second, less 1.
    std::optional<double> key;
    // Seconds from the move until every kick of the deck is within kAgreeSeconds of the master's.
    std::optional<double> backOnBeat;
    // The largest difference of a beat's length from the master's, relative.
    std::optional<double> tempo;
    // The reported position against the frame heard, in seconds, the largest.
    std::optional<double> report;
};

class LockedDeckMovedTest : public ShortTracksTest,
                            public testing::WithParamInterface<std::tuple<MovedCase, KeyLock, bool>>
{
protected:
    const MovedCase& which() const { return std::get<0>(GetParam()); }
    KeyLock mode() const { return std::get<1>(GetParam()); }
    bool quantize() const { return std::get<2>(GetParam()); }

    // Seconds the case plays the other deck from its start, which comes first, at most.
    double playedSeconds() const;
    void lock(uint32_t deck)
    {
        engine->send(deck, PlayerParameter_QuantizeDisabled, quantize() ? 0.0f : 1.0f);
        engine->send(deck, PlayerParameter_SyncToMaster, 1.0f);
    }
    void keyLock(bool on)
    {
        engine->send(kDeck, PlayerParameter_HQTimeStretchEnabled, mode() == KeyLock::HighQuality ? 1.0f : 0.0f);
        engine->send(kDeck, PlayerParameter_TimeStretchEnabled, on ? 1.0f : 0.0f);
    }
    // Plays on to `until`, noting after each buffer where the deck says it is.
    void playNoting(int64_t until)
    {
        while (rendered() < until) {
            cycle();
            reports.emplace_back(rendered(), double(engine->get(kDeck, PlayerParameter_Position)));
        }
    }
    // The deck's start by its steps; answers where it started.
    int64_t startDeck();
    // The move; answers where it ended.
    int64_t makeMove(int64_t started);
    void measureKey(int64_t from, bool keyLocked, MovedOutcome* outcome);
    void measureBeat(int64_t from, MovedOutcome* outcome);
    // The deck's position, as reported, where each of its kicks is heard, against that kick's
    // frame in the track.
    void measureReport(int64_t switched, MovedOutcome* outcome);

    std::vector<std::pair<int64_t, double>> reports;
    int64_t lastStep = 0;
};

int64_t LockedDeckMovedTest::startDeck()
{
    const MovedCase& c = which();
    EXPECT_TRUE(master->setParameter(MasterParameter_Bpm, 0, 0, float(c.masterBpm)));
    // The master's beat on the other deck: kicks at the master's tempo, locked and playing.
    // Neither track longer than the case plays it.
    const double seconds = trackSeconds(playedSeconds(), c.masterBpm / c.trackBpm);
    EXPECT_TRUE(load(kOther, kickTrack(c.masterBpm, kRate, seconds, "masterkicks").get()));
    if (c.sound == Sound::Kicks)
        EXPECT_TRUE(load(kDeck, kickTrack(c.trackBpm, c.fileRate, seconds, "movedkicks").get()));
    else
        EXPECT_TRUE(load(kDeck, toneTrack(kToneHz, c.trackBpm, c.fileRate, seconds).get()));
    play(0.3);
    lock(kOther);
    play(0.3);
    engine->send(kOther, PlayerParameter_Run, 1.0f);
    // Not a whole number of beats later.
    play(kMovedAheadSeconds);
    int64_t started = rendered();
    for (const char* step = c.steps; *step; ++step) {
        switch (*step) {
        case 'L':
            lock(kDeck);
            break;
        case 'K':
            if (mode() != KeyLock::Off)
                keyLock(true);
            break;
        case 'P':
        case 'S':
            engine->send(kDeck, *step == 'P' ? PlayerParameter_Run : PlayerParameter_BeatSyncedRun, 1.0f);
            started = rendered();
            break;
        default:
            ADD_FAILURE() << "no step " << *step;
        }
        lastStep = rendered();
        play(kMovedStepSeconds);
    }
    EXPECT_EQ(engine->get(kDeck, PlayerParameter_Run), 1.0f);
    EXPECT_EQ(engine->player(kDeck)->isTimeStretchRunning(), mode() != KeyLock::Off);
    return started;
}

double LockedDeckMovedTest::playedSeconds() const
{
    const MovedCase& c = which();
    double move = 0.0;
    switch (c.move) {
    case Move::PlayAgain:
    case Move::Grab:
        move = c.value;
        break;
    case Move::Studder:
        move = kStudderSeconds;
        break;
    case Move::Xruns:
        // The clock's lost time too, which the lock may follow.
        move = kXrunBursts * kAfterXrunSeconds + c.value;
        break;
    case Move::Start:
    case Move::JumpBack:
    case Move::PitchSent:
    case Move::KeyLockOff:
        break;
    }
    return kMovedAheadSeconds + double(std::strlen(c.steps)) * kMovedStepSeconds + c.press + move + kMeasureSeconds;
}

int64_t LockedDeckMovedTest::makeMove(int64_t started)
{
    const MovedCase& c = which();
    playNoting(started + int64_t(c.press * kRate));
    switch (c.move) {
    case Move::Start:
        // Measured from the last of its steps: a deck played before Lock is locked by it.
        return lastStep;
    case Move::PlayAgain:
        engine->send(kDeck, PlayerParameter_Run, 0.0f);
        play(c.value);
        engine->send(kDeck, PlayerParameter_Run, 1.0f);
        break;
    case Move::Grab:
        engine->send(kDeck, PlayerParameter_MouseScratchOn, 1.0f);
        play(c.value);
        engine->send(kDeck, PlayerParameter_MouseScratchOn, 0.0f);
        break;
    case Move::Studder:
        engine->send(kDeck, PlayerParameter_Studder, float(c.value));
        play(kStudderSeconds);
        engine->send(kDeck, PlayerParameter_Studder, 1.0f);
        break;
    case Move::JumpBack:
        engine->send(kDeck, PlayerParameter_JumpBeatBack, float(c.value));
        break;
    case Move::PitchSent:
        engine->send(kDeck, PlayerParameter_Pitch, float(c.value));
        break;
    case Move::Xruns:
        // The card's clock goes on while its buffers are lost; the decks are not pulled.
        for (int burst = 0; burst < kXrunBursts; ++burst) {
            now += c.value / kXrunBursts;
            play(kAfterXrunSeconds);
        }
        break;
    case Move::KeyLockOff:
        keyLock(mode() == KeyLock::Off);
        break;
    }
    return rendered();
}

void LockedDeckMovedTest::measureKey(int64_t from, bool keyLocked, MovedOutcome* outcome)
{
    const MovedCase& c = which();
    // Without key lock the key is the speed: the master's tempo once back on the beat.
    const double expected = keyLocked ? kToneHz : kToneHz * c.masterBpm / c.trackBpm;
    const auto window = int64_t(kKeyWindowSeconds * kRate);
    const int64_t to = rendered();
    double worst = 0.0;
    for (int64_t at = keyLocked ? from + window : to - 8 * window; at + window <= to; at += window)
        worst = std::max(worst, std::fabs(heardFrequency(taps[kDeck]->samples, at, at + window) / expected - 1.0));
    outcome->key = worst;
}

void LockedDeckMovedTest::measureBeat(int64_t from, MovedOutcome* outcome)
{
    const MovedCase& c = which();
    // The lock holds a deck on the master's half beats: its kicks and the middles between them.
    std::vector<int64_t> halfBeats;
    const std::vector<int64_t> reference = kickOnsets(taps[kOther]->samples);
    for (size_t k = 0; k < reference.size(); ++k) {
        halfBeats.push_back(reference[k]);
        if (k + 1 < reference.size())
            halfBeats.push_back((reference[k] + reference[k + 1]) / 2);
    }
    ASSERT_FALSE(reference.empty());
    // Kicks past the master's last have nothing to be measured against.
    const int64_t to = reference.back() + int64_t(kAgreeSeconds * kRate);
    std::vector<int64_t> kicks;
    for (int64_t kick : kickOnsets(taps[kDeck]->samples))
        if (kick >= from && kick <= to)
            kicks.push_back(kick);
    ASSERT_GE(kicks.size(), size_t(kMeasureSeconds * c.masterBpm / 60.0) - 3);
    if (quantize()) {
        // The last kick off the beat: the deck is back on it from the next.
        int64_t backFrom = from;
        for (int64_t kick : kicks) {
            int64_t nearest = INT64_MAX;
            for (int64_t other : halfBeats)
                nearest = std::min(nearest, int64_t(std::llabs(other - kick)));
            if (double(nearest) / kRate > kAgreeSeconds)
                backFrom = kick;
        }
        outcome->backOnBeat = double(backFrom - from) / kRate;
    } else {
        // The beat's length from the kicks' line (key lock moves each kick by a little).
        double meanIndex = 0.0;
        double meanAt = 0.0;
        for (size_t k = 0; k < kicks.size(); ++k) {
            meanIndex += double(k) / double(kicks.size());
            meanAt += double(kicks[k]) / double(kicks.size());
        }
        double covariance = 0.0;
        double variance = 0.0;
        for (size_t k = 0; k < kicks.size(); ++k) {
            covariance += (double(k) - meanIndex) * (double(kicks[k]) - meanAt);
            variance += (double(k) - meanIndex) * (double(k) - meanIndex);
        }
        outcome->tempo = std::fabs(covariance / variance / (60.0 / c.masterBpm * kRate) - 1.0);
    }
}

void LockedDeckMovedTest::measureReport(int64_t switched, MovedOutcome* outcome)
{
    const MovedCase& c = which();
    ASSERT_EQ(c.fileRate, kRate);
    const double speed = c.masterBpm / c.trackBpm;
    const double beat = 60.0 / c.trackBpm * kRate;
    const double firstKick = kLead + kFirstKickSeconds * kRate;
    // The report less the kick's frame, for each kick heard, before the switch and after it.
    std::vector<double> offsets[2];
    for (int64_t kick : kickOnsets(taps[kDeck]->samples)) {
        if (kick < switched - int64_t(2.0 * kRate))
            continue;
        // The report after the buffer the kick is heard in, taken back to the kick.
        const auto next = std::find_if(reports.begin(), reports.end(), [&](const auto& r) { return r.first > kick; });
        if (next == reports.end())
            break;
        const double reported = next->second - double(next->first - kick) * speed;
        const double kickFrame = firstKick + std::round((reported - firstKick) / beat) * beat;
        offsets[kick < switched ? 0 : 1].push_back(reported - kickFrame);
    }
    ASSERT_GE(offsets[0].size(), 3u);
    ASSERT_GE(offsets[1].size(), 12u);
    // Without key lock each kick is heard where it was reported; key lock blurs a kick's start
    // by a few milliseconds either way, so there the kicks count together.
    double worst = 0.0;
    for (int part = 0; part < 2; ++part) {
        const bool keyLocked = (mode() != KeyLock::Off) == (part == 0);
        if (keyLocked) {
            const double mean = std::accumulate(offsets[part].begin(), offsets[part].end(), 0.0) /
                                double(offsets[part].size());
            worst = std::max(worst, std::fabs(mean));
        } else {
            for (double offset : offsets[part])
                worst = std::max(worst, std::fabs(offset));
        }
    }
    outcome->report = worst / kRate;
}

TEST_P(LockedDeckMovedTest, IsAtTheMastersTempoAtOnceAndBackOnItsBeatInAFewBeats)
{
    const MovedCase& c = which();
    const int64_t started = startDeck();
    ASSERT_FALSE(HasFailure());
    const int64_t moved = makeMove(started);
    playNoting(moved + int64_t(kMeasureSeconds * kRate));
    ASSERT_EQ(engine->get(kDeck, PlayerParameter_Run), 1.0f);
    bool keyLocked = mode() != KeyLock::Off;
    if (c.move == Move::KeyLockOff)
        keyLocked = !keyLocked;

    MovedOutcome outcome;
    if (c.sound == Sound::Tone) {
        measureKey(moved, keyLocked, &outcome);
    } else if (c.move == Move::KeyLockOff) {
        ASSERT_NO_FATAL_FAILURE(measureReport(moved, &outcome));
        ASSERT_NO_FATAL_FAILURE(measureBeat(moved - int64_t(1.5 * kRate), &outcome));
    } else {
        ASSERT_NO_FATAL_FAILURE(measureBeat(moved, &outcome));
    }
    if (outcome.key) {
        EXPECT_LE(*outcome.key, keyLocked ? kHeldKey : kSettledKey);
    }
    if (outcome.backOnBeat) {
        EXPECT_LE(*outcome.backOnBeat, kFewBeats * 60.0 / c.masterBpm);
    }
    if (outcome.tempo) {
        EXPECT_LE(*outcome.tempo, kTempoTolerance);
    }
    if (outcome.report) {
        EXPECT_LE(*outcome.report, kReportSeconds);
    }
    EXPECT_EQ(allocations, 0);
}

// Tempo ratios above and below 1, file rates and the order of Lock, key lock and Play vary from
// row to row: what a move leaves must not depend on them.
const MovedCase kMovedCases[] = {
    {"PlainStart", Move::Start, Sound::Kicks, 125.0, 119.99, 44100, "LKP", 0.0, 0.0},
    {"PlainStartUnlockedFirst", Move::Start, Sound::Kicks, 118.0, 126.0, 48000, "KPL", 0.0, 0.0},
    {"PlainStartInKey", Move::Start, Sound::Tone, 125.0, 119.99, 44100, "KLP", 0.0, 0.0},
    {"PlayAgain", Move::PlayAgain, Sound::Kicks, 131.0, 122.0, 48000, "LKS", 3.1, 0.7},
    {"PlayAgainInKey", Move::PlayAgain, Sound::Tone, 118.0, 126.0, 44100, "LKS", 3.1, 0.7},
    {"ShortGrab", Move::Grab, Sound::Kicks, 125.0, 119.99, 44100, "LKS", 11.0, 0.3},
    {"LongGrab", Move::Grab, Sound::Kicks, 118.0, 126.0, 48000, "KLS", 4.2, 1.1},
    {"GrabInKey", Move::Grab, Sound::Tone, 125.0, 119.99, 48000, "LKS", 3.0, 0.3},
    {"StudderEnd", Move::Studder, Sound::Kicks, 125.0, 119.99, 44100, "LKS", 2.9, 0.5},
    {"StudderEndInKey", Move::Studder, Sound::Tone, 112.0, 120.0, 44100, "KLS", 2.9, 0.0},
    {"JumpBackAtTheStart", Move::JumpBack, Sound::Kicks, 125.0, 119.99, 44100, "LKS", 1.3, 8.0},
    {"JumpBackAtTheStartSlower", Move::JumpBack, Sound::Kicks, 118.0, 126.0, 48000, "KLS", 2.2, 16.0},
    {"PitchSentInKey", Move::PitchSent, Sound::Tone, 125.0, 119.99, 44100, "LKS", 2.0, 1.05},
    {"PitchSent", Move::PitchSent, Sound::Kicks, 118.0, 126.0, 44100, "LKS", 2.0, 0.95},
    {"XrunsInKey", Move::Xruns, Sound::Tone, 125.0, 119.99, 44100, "LKS", 2.0, 0.15},
    {"KeyLockSwitchedInKey", Move::KeyLockOff, Sound::Tone, 131.0, 122.0, 48000, "KLS", 3.0, 0.0},
    {"KeyLockSwitchedAsReported", Move::KeyLockOff, Sound::Kicks, 125.0, 119.99, 44100, "LKS", 3.0, 0.0},
};

void PrintTo(const MovedCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Moved, LockedDeckMovedTest,
                         testing::Combine(testing::ValuesIn(kMovedCases),
                                          testing::Values(KeyLock::Off, KeyLock::Standard, KeyLock::HighQuality),
                                          testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    modeName(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_Quantize" : "_NoQuantize");
                         });

// A locked deck playing alone, and then with a second locked deck started, is heard on the
// master clock's beats: its kicks against the clock's own beat lines, read from the clock as
// each buffer is rendered.
struct AloneCase
{
    const char* name;
    double masterBpm;
    double trackBpm;
    uint32_t fileRate;
};

// How the first deck comes to play locked: locked first and started on the master's beat;
// started by Play and locked while it plays alone, so that the master takes its phase; or
// locked with key lock set before its track loads, then started by Play, as autoplay does.
enum class AloneOrder { StartedLocked, LockedWhilePlaying, SetBeforeLoad };

constexpr AloneCase kAloneCases[] = {
    {"Faster44k", 125.0, 120.0, 44100},
    {"Slower44k", 118.0, 124.0, 44100},
    {"Faster48k", 126.0, 121.0, 48000},
    {"Slower48k", 119.0, 123.5, 48000},
};

// Seconds played before the kicks are measured, and for how long they are.
constexpr double kAloneSettleSeconds = 5.0;
constexpr double kAloneMeasureSeconds = 4.0;
// What the first deck plays at most before it is locked.
constexpr double kPlayedBeforeLockSeconds = 1.3;
constexpr double kOnMasterBeatSeconds = 0.008;

class LockedDeckAloneTest : public ShortTracksTest,
                            public testing::WithParamInterface<std::tuple<AloneCase, KeyLock, AloneOrder>>
{
protected:
    const AloneCase& which() const { return std::get<0>(GetParam()); }
    KeyLock mode() const { return std::get<1>(GetParam()); }
    AloneOrder order() const { return std::get<2>(GetParam()); }

    // Buffers rendered, each followed by the master clock's half beats at the buffer's start.
    void playRecording(double seconds)
    {
        if (halfBeats.empty())
            firstRecorded = rendered();
        for (auto n = int64_t(seconds * kRate / MixerTesting::kFrames); n > 0; --n) {
            cycle();
            ZvAudioUnitTimeInfo info{ZvAudioUnitClock::kTimeHalfBeats, 0.0};
            clock->getTimeInfo(ZvAudioUnitClock::kTimeHalfBeats, &info);
            halfBeats.push_back(info.value);
        }
    }
    // The largest distance in seconds from a kick of `deck` in [from, to) to the master's
    // nearest beat; how many kicks were measured goes to `counted`.
    double fromMasterBeat(uint32_t deck, int64_t from, int64_t to, size_t* counted) const
    {
        const double halfBeatsPerFrame = 2.0 * which().masterBpm / 60.0 / kRate;
        double worst = 0.0;
        *counted = 0;
        for (int64_t kick : kickOnsets(taps[deck]->samples)) {
            if (kick < std::max(from, firstRecorded) || kick >= to)
                continue;
            const auto buffer = size_t((kick - firstRecorded) / MixerTesting::kFrames);
            if (buffer >= halfBeats.size())
                continue;
            const double at = halfBeats[buffer] + double((kick - firstRecorded) % MixerTesting::kFrames) * halfBeatsPerFrame;
            const double beats = 0.5 * at;
            const double seconds = (beats - std::round(beats)) * 60.0 / which().masterBpm;
            if (std::fabs(seconds) > std::fabs(worst))
                worst = seconds;
            ++*counted;
        }
        return worst;
    }

    ZvAudioUnitClock* clock = nullptr;
    std::vector<double> halfBeats;
    // The first frame of the first buffer recorded.
    int64_t firstRecorded = 0;
};

TEST_P(LockedDeckAloneTest, IsHeardOnTheMastersBeatAloneAndWithASecondDeck)
{
    const AloneCase& c = which();
    ZvObjectPtr<ZvObject> clockObject;
    master->getProperty(clockObject, MasterProperty_ClockUnit, 0, 0);
    clock = dynamic_cast<ZvAudioUnitClock*>(clockObject.get());
    ASSERT_TRUE(clock);
    ASSERT_TRUE(master->setParameter(MasterParameter_Bpm, 0, 0, float(c.masterBpm)));
    const auto keyLock = [this] {
        if (mode() == KeyLock::Off)
            return;
        engine->send(0, PlayerParameter_HQTimeStretchEnabled, mode() == KeyLock::HighQuality ? 1.0f : 0.0f);
        engine->send(0, PlayerParameter_TimeStretchEnabled, 1.0f);
    };
    const auto lock = [this](uint32_t deck) {
        engine->send(deck, PlayerParameter_QuantizeDisabled, 0.0f);
        engine->send(deck, PlayerParameter_SyncToMaster, 1.0f);
    };
    if (order() == AloneOrder::SetBeforeLoad) {
        keyLock();
        lock(0);
    }
    // Kick tracks no longer than the row plays them: the first alone and then with the second.
    const double secondBpm = c.masterBpm - 3.0;
    const double bothSeconds = kAloneSettleSeconds + kAloneMeasureSeconds;
    ASSERT_TRUE(engine->loadByProperty(
        0, kickTrack(c.trackBpm, c.fileRate,
                     trackSeconds(kPlayedBeforeLockSeconds + 2.0 * bothSeconds, c.masterBpm / c.trackBpm))
               .get()));
    ASSERT_TRUE(
        engine->loadByProperty(1, kickTrack(secondBpm, 44100, trackSeconds(bothSeconds, c.masterBpm / secondBpm)).get()));
    play(1.0);
    // Both stand on their first kicks, a line of their grids.
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_NEAR(engine->get(i, PlayerParameter_Position), kLead + kFirstKickSeconds * kRate, 2.0) << i;
    if (order() == AloneOrder::SetBeforeLoad) {
        engine->send(0, PlayerParameter_Run, 1.0f);
    } else if (order() == AloneOrder::LockedWhilePlaying) {
        keyLock();
        engine->send(0, PlayerParameter_Run, 1.0f);
        playRecording(kPlayedBeforeLockSeconds);
        lock(0);
    } else {
        keyLock();
        lock(0);
        playRecording(0.3);
        engine->send(0, PlayerParameter_BeatSyncedRun, 1.0f);
    }
    lock(1);
    playRecording(kAloneSettleSeconds);
    const int64_t aloneFrom = rendered();
    playRecording(kAloneMeasureSeconds);
    size_t counted = 0;
    const double alone = fromMasterBeat(0, aloneFrom, rendered(), &counted);
    EXPECT_GE(counted, size_t(6));
    EXPECT_LT(std::fabs(alone), kOnMasterBeatSeconds) << "alone, " << counted << " kicks";

    engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
    playRecording(kAloneSettleSeconds);
    const int64_t bothFrom = rendered();
    playRecording(kAloneMeasureSeconds);
    const double first = fromMasterBeat(0, bothFrom, rendered(), &counted);
    EXPECT_GE(counted, size_t(6));
    EXPECT_LT(std::fabs(first), kOnMasterBeatSeconds) << "first deck with the second playing";
    const double second = fromMasterBeat(1, bothFrom, rendered(), &counted);
    EXPECT_GE(counted, size_t(6));
    EXPECT_LT(std::fabs(second), kOnMasterBeatSeconds) << "second deck";
    std::printf("%s %s: alone %+.1f ms, then %+.1f ms, second deck %+.1f ms\n", c.name, modeName(mode()),
                alone * 1000.0, first * 1000.0, second * 1000.0);
}

void PrintTo(const AloneCase& c, std::ostream* out) { *out << c.name; }

const char* orderName(AloneOrder order)
{
    switch (order) {
    case AloneOrder::StartedLocked:
        return "StartedLocked";
    case AloneOrder::LockedWhilePlaying:
        return "LockedWhilePlaying";
    case AloneOrder::SetBeforeLoad:
        return "SetBeforeLoad";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Alone, LockedDeckAloneTest,
                         testing::Combine(testing::ValuesIn(kAloneCases),
                                          testing::Values(KeyLock::Off, KeyLock::Standard, KeyLock::HighQuality),
                                          testing::Values(AloneOrder::StartedLocked, AloneOrder::LockedWhilePlaying,
                                                          AloneOrder::SetBeforeLoad)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    modeName(std::get<1>(info.param)) + "_" + orderName(std::get<2>(info.param));
                         });

} // namespace
