// Key lock where it meets Lock, a load, the studder and a mouse grab, each case without key lock
// and with the standard and the high-quality stretcher: the real decks, the master controller's
// clock and the mixer. A locked key-locked deck plays its track's own key whatever the order of
// Lock, key lock and a load; key lock switched on a locked, playing deck changes the key at once
// and keeps the deck on the master's beat; the studder's start and end and a grab without
// movement leave a key-locked deck heard where a deck without key lock is, without a click.
#include "tests/app/LockedDecksFixture.h"

#include "app/ZvControllerMaster.h"

#include <algorithm>
#include <cmath>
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
constexpr double kTrackSecondsPlayed = 25.0;
constexpr double kStudderSeconds = 0.5;
// Grabs in a row, the seconds between them, and the buffers after each release in which the
// deck has hardly moved yet.
constexpr int kGrabs = 5;
constexpr double kBetweenGrabs = 0.37;
constexpr int kStandingAfterRelease = 4;

std::vector<float> toneSamples(double hz, uint32_t rate)
{
    std::vector<float> out(size_t(kTrackSecondsPlayed * rate));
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

class KeyLockSyncTest : public LockedDecksTest, public testing::WithParamInterface<std::tuple<SyncCase, KeyLock>>
{
protected:
    const SyncCase& which() const { return std::get<0>(GetParam()); }
    KeyLock mode() const { return std::get<1>(GetParam()); }

    // Tracks no longer than the cases play, so that loads stay quick under a sanitizer.
    ZvObjectPtr<ZvTrack> kickTrack(double bpm, uint32_t rate)
    {
        std::vector<float> samples = kickSamples(bpm, rate);
        samples.resize(size_t(kTrackSecondsPlayed * rate));
        return addTrack(samples, bpm, rate,
                        "shortkicks" + std::to_string(int(bpm * 100.0)) + "_" + std::to_string(rate) + ".wav");
    }
    ZvObjectPtr<ZvTrack> toneTrack(double bpm)
    {
        const SyncCase& c = which();
        const std::string name = "tone" + std::to_string(int(c.toneHz)) + "_" + std::to_string(int(bpm * 100.0)) +
                                 "_" + std::to_string(c.fileRate) + ".wav";
        return addTrack(toneSamples(c.toneHz, c.fileRate), bpm, c.fileRate, name);
    }
    // A track loaded on a standing deck, past the guard against loads in quick succession.
    bool load(uint32_t deck, ZvTrack* track)
    {
        DeckEngine::tick(15);
        return engine->loadByProperty(deck, track);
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
        play(0.5);
    }
    ASSERT_EQ(engine->get(kDeck, PlayerParameter_Run), 1.0f);
    ASSERT_EQ(engine->player(kDeck)->isTimeStretchRunning(), keyLocked);
    // Past the locked start's settling: the deck plays at the master's tempo.
    play(2.0);
    const int64_t to = rendered();
    outcome->key = keyError(to - int64_t(1.5 * kRate), to, expectedTone(keyLocked));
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
    play(0.55);
    engine->send(kDeck, PlayerParameter_BeatSyncedRun, 1.0f);
    play(4.0);
    const int64_t first = rendered() - int64_t(2.0 * kRate);
    for (int n = 0; n < int(c.value); ++n) {
        keyLocked = !keyLocked;
        keyLock(kDeck, keyLocked);
        play(n + 1 < int(c.value) ? 3.0 : 0.0);
    }
    const int64_t switched = rendered();
    play(8.0);
    ASSERT_EQ(engine->player(kDeck)->isTimeStretchRunning(), keyLocked);
    if (kicks) {
        size_t counted = 0;
        outcome->beat = kickDistance(first, rendered(), &counted);
        EXPECT_GE(counted, size_t(double(rendered() - first) / kRate * 1.8));
    } else {
        // The key changes at once: from a fifth of a second after the switch.
        outcome->key = keyError(switched + kRate / 5, switched + kRate * 6 / 5, expectedTone(keyLocked));
    }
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
    while (rendered() < released + int64_t(1.5 * kRate)) {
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

} // namespace
