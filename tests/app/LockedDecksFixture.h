// Locked decks heard at the mixer: the real decks, the master controller's clock and the mixer
// on a test device whose buffers are timed as a sound card's, tracks of kicks with grids on their
// kicks' half beats, their bars marked as the scanner marks them (a bar on the first kick), and
// their first cue at half a second (on the first kick, or on what comes before it); each deck's
// sound as the mixer pulls it.
#pragma once

#include "tests/app/DeckFixture.h"
#include "tests/app/MixerFixture.h"

#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace LockedDecks {

using namespace DeckTest;

constexpr uint32_t kRate = 44100;
constexpr double kFirstKickSeconds = 0.5;
constexpr double kTrackSeconds = 100.0;
// A load decodes the whole track, which under ThreadSanitizer costs seconds: a test's tracks can
// be as long as it plays them and this much more.
constexpr double kTrackMargin = 4.0;
// Kicks closer than this are heard as one.
constexpr double kTogetherSeconds = 0.010;

// How a deck plays: without key lock, or with the standard or the high-quality stretcher.
enum class KeyLock { Off, Standard, HighQuality };
const char* modeName(KeyLock mode);
void PrintTo(KeyLock mode, std::ostream* out);

// The largest step between successive samples in [from, to).
double largestStep(const std::vector<float>& samples, int64_t from, int64_t to);

// `seconds` of a falling sine kick on every beat from the first kick on, silence between them.
std::vector<float> kickSamples(double bpm, uint32_t rate, double seconds = kTrackSeconds);

// What comes before a track's first kick; the cue sits on its start, half a second in.
enum class Intro {
    // Nothing: the cue is on the first kick.
    Kick,
    // A snare half a beat before the first kick.
    Pickup,
    // Four beats of hats on the off-beats.
    Hats,
    // 6.3 beats of a pad without a beat (its last half beat silent), the grid running on
    // through it.
    Beatless,
};
const char* introName(Intro intro);
// Where the first kick of a track with `intro` comes, in seconds.
double firstKickSeconds(double bpm, Intro intro);
// `seconds` of a track at `bpm`: the intro from kFirstKickSeconds, then a kick on every beat.
// Everything before the first kick stays below what kickOnsets hears as a kick.
std::vector<float> beatTrackSamples(double bpm, uint32_t rate, Intro intro, double seconds);
// The FixtureCache recipe of beatTrackSamples with these arguments.
std::string beatTrackRecipe(double bpm, uint32_t rate, Intro intro, double seconds);
// The frames where a kick starts: loud after a tenth of a second of quiet.
std::vector<int64_t> kickOnsets(const std::vector<float>& samples);

// From the first kick after `seconds` into a track on, its kicks come at `bpm`.
struct TempoStep
{
    double seconds;
    double bpm;
};
// Where the kicks of a `seconds` long track at `bpm` start, in seconds: from kFirstKickSeconds
// on, at each step's tempo from the step on.
std::vector<double> kickTimes(double bpm, const std::vector<TempoStep>& steps, double seconds);

// The beats from `from` to before `to` seconds into a track carry no kick.
struct Breakdown
{
    double from;
    double to;
};
// `beats` (seconds) without those in `breakdowns`.
std::vector<double> kicksOutside(const std::vector<double>& beats, const std::vector<Breakdown>& breakdowns);

// How a track added to the library gets its grid and tempo: laid on its kicks, or as the
// library's scanner finds them in its sound (as a track that no one has edited or typed a
// tempo for has them).
enum class Grid { Exact, Scanned };
const char* gridName(Grid grid);

class LockedDecksTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A kick track of `seconds` at `bpm` in the library, with its tempo, its grid on the kicks'
    // half beats (in the file's frames) and its automatic cue on the first kick.
    ZvObjectPtr<ZvTrack> addKickTrack(double bpm, uint32_t fileRate, double seconds = kTrackSeconds);
    // A stereo track of the mono `samples` at `fileRate` in the library, stored as `name`, with
    // the tempo and grid of a kick track at `bpm` whose first kick (a bar) comes at `firstKick`
    // seconds, and its automatic cue at `cue` seconds. The file is made once per test run for
    // each `recipe` (PlayerFixture::recipe of what decides the samples): `samples` runs only in
    // the first process to ask, since computing and writing minutes of audio costs a row many
    // seconds under a sanitizer.
    ZvObjectPtr<ZvTrack> addTrack(const std::string& recipe, const std::function<std::vector<float>()>& samples,
                                  double bpm, uint32_t fileRate, const std::string& name,
                                  double firstKick = kFirstKickSeconds, double cue = kFirstKickSeconds);
    // A track of beatTrackSamples in the library.
    ZvObjectPtr<ZvTrack> addBeatTrack(double bpm, uint32_t fileRate, Intro intro, double seconds);
    // A full-length track (minutes) of kicks in the library, stored at `bpm`: its kicks start at
    // kFirstKickSeconds and change tempo at `steps`; its grid has a line on every kick and half
    // way between kicks, whatever their tempo; its automatic cue is on the first kick. The file
    // is written a piece at a time: a track of this length would not fit in memory twice.
    // Its beats in `breakdowns` carry no kick, though the grid keeps its lines there.
    ZvObjectPtr<ZvTrack> addLongTrack(double bpm, uint32_t fileRate, double seconds, const std::vector<TempoStep>& steps,
                                      const std::vector<Breakdown>& breakdowns = {});
    // Loads `track` on deck `index` as the track loader does, and waits until its first
    // `seconds` are decoded and the load has run, for as long as the decoding goes on: a
    // full-length track takes its time on a busy machine. False when the deck took no file or
    // its decoding stood still.
    bool loadDecodedThrough(uint32_t index, ZvTrack* track, double seconds);
    // Kick tracks of `seconds` at the two tempi (and file rates) loaded on the decks, which then
    // stand on their first kicks, a line of their grids. A load decodes the whole track: a test
    // that plays less of it can ask for a shorter one.
    void loadKickTracks(double firstBpm, uint32_t firstRate, double secondBpm, uint32_t secondRate,
                        double seconds = kTrackSeconds);
    // Quantize and Lock on both decks while they stand; the first deck started, the second from
    // its cue about half a second later, not a whole number of beats, so that its start must
    // find the beat itself. Answers the frame where the second started.
    int64_t startLocked();
    // Sets the first cue of standing deck `deck` at `cue` (the deck moved there, the cue punched
    // in), then moves the deck back where it stood.
    void setCueAt(uint32_t deck, float cue);
    // One device buffer, timed as the sound card times it: the decks' caches are filled as their
    // workers would, then the device renders the master clock, the mixer and the decks; what
    // that render allocates or frees is counted in `allocations`.
    void cycle();
    void play(double seconds);
    // Where the master is within its beat, 0 to 1.
    double masterBeatPhase();
    // Plays on until the master is within `within` of `phase` of its beat; false when it never is.
    bool playToMasterPhase(double phase, double within);
    int64_t rendered() const { return int64_t(taps[0]->samples.size()); }
    // The largest distance from a kick of deck 1 in [from, to) to the nearest kick of deck 0,
    // in seconds; how many of deck 1's kicks were compared goes to `counted`.
    double kickDistance(int64_t from, int64_t to, size_t* counted);
    // How far each kick of deck 1 from `from` on (to before `to`) starts after the nearest kick of
    // deck 0 (before it when negative), in seconds; the start of a kick is where it first reaches
    // half its peak.
    std::vector<double> kicksAfterTheMasters(int64_t from, int64_t to = INT64_MAX);

    // The library record of a track in the file at `path`, with its grid's half beats at
    // `lines` (seconds), a bar on line `firstBar` and every eighth from it; with a scanned grid,
    // the tempo and grid that the scanner finds in the file instead.
    ZvObjectPtr<ZvTrack> addRecord(const std::string& path, double bpm, uint32_t fileRate, double seconds,
                                   const std::vector<double>& lines, size_t firstBar, double cue);

    // The device's period in frames; a test that sets it does so before SetUp.
    uint32_t bufferFrames = MixerTesting::kFrames;
    // How the tracks added from now on get their grids.
    Grid grid = Grid::Exact;
    std::unique_ptr<DeckEngine> engine;
    ZvObjectPtr<ZvControllerMaster> master;
    ZvObjectPtr<ZvControllerMixer> mixer;
    MixerTesting::FakeCard* card = nullptr;
    std::vector<std::unique_ptr<MixerTesting::SourceTap>> taps;
    double now = 1000.0;
    int allocations = 0;
};

} // namespace LockedDecks
