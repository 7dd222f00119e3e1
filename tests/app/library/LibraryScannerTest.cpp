// The background track scanner over generated click tracks: tempo, beat grid, rejects, the
// status line, tags, stopping.
#include "tests/app/library/LibraryControllerFixture.h"

#include "tests/app/library/ArrangedFileFixture.h"

#include "app/library/ZvScanData.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "tests/dsp/AnalysisFixture.h"
#include "tests/support/FixtureCache.h"
#include "tests/support/TestHome.h"
#include "tests/support/TrackLength.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

using namespace Zelvora;

namespace {

constexpr uint32_t rate = 44100;
// A steady track's length. The analysers run on the scanner's one thread over every frame, which
// ThreadSanitizer makes many times as slow: that build scans half as much, on which the tempo and
// every beat's line come out as on the whole. A live track's drift is spread over its length, so
// it keeps its own.
constexpr double kSteadySeconds = TrackLength::kShortened ? 15.0 : 30.0;

bool runWithOutput(const std::string& command) { return std::system(command.c_str()) == 0; }

ZvObjectPtr<ZvArray> pathArray(const std::vector<std::string>& paths)
{
    auto array = ZvMutableArray::arrayWithCapacity(uint32_t(paths.size()));
    for (const auto& path : paths)
        array->addObject(ZvString::stringWithUTF8String(path.c_str()).get());
    return ZvObjectPtr<ZvArray>(array.get());
}

// A generated kick track (its onsets known to the frame, see kickTrack) and the file it is
// scanned from.
struct KickCase
{
    const char* kind;
    double bpm;
    double firstBeat;
    uint32_t sampleRate = rate;
    const char* extension = "mp3";
    // Drummed live: the tempo runs from bpm to endBpm, every hit up to jitterMs off.
    double endBpm = 0.0;
    double jitterMs = 0.0;
    double seconds = kSteadySeconds;
};

class LibraryScannerTest : public LibraryControllerTest
{
protected:
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        audio = folder + "/audio";
        std::filesystem::create_directories(audio);
    }

    // A controller with the view and the playlist model attached, autoscan off.
    ZvObjectPtr<ZvControllerLibrary> openWithView()
    {
        auto controller = makeController();
        EXPECT_TRUE(controller);
        if (!controller)
            return controller;
        controller->setAutoScan(false);
        controller->setView(&view);
        return controller;
    }

    void import(ZvControllerLibrary* controller, const std::vector<std::string>& paths)
    {
        ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray(paths).get()));
    }

    // Runs a scan started by `start` until the scanner reports its end.
    void scanUntilDone(ZvControllerLibrary* controller, double seconds = 280.0)
    {
        ASSERT_TRUE(pumpUntil(
            [&] { return view.scanStatus.rfind("Number of tracks", 0) == 0; }, seconds))
            << "last status: " << view.scanStatus;
    }

    void expectGridsOnTheKicks(const std::vector<KickCase>& cases);

    RecordingLibraryView view;
    std::string audio;
};

} // namespace

TEST_F(LibraryScannerTest, ClickTracksGetTheirTempoAndGrid)
{
    const double tempos[] = {90, 120, 128, 140};
    std::map<std::string, double> expected;
    std::vector<std::string> paths;
    for (double bpm : tempos)
        for (const char* extension : {"wav", "flac", "mp3"}) {
            paths.push_back(clickTrack(audio, bpm, kSteadySeconds, rate, extension));
            expected[paths.back()] = bpm;
        }
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    import(controller.get(), paths);
    ASSERT_EQ(sqlCount("select count(*) from tracks"), int(paths.size()));
    ASSERT_TRUE(controller->setProperty(67019, 0, 0, nullptr));
    scanUntilDone(controller.get());
    EXPECT_EQ(view.offThreadCalls.load(), 0);

    for (const auto& [path, bpm] : expected) {
        SCOPED_TRACE(path);
        const int key = keyOf(path);
        ASSERT_GT(key, 0);
        EXPECT_EQ(sqlValue("select Scanned from tracks where Key=" + std::to_string(key)), "1");
        const double found = std::atof(sqlValue("select Bpm from tracks where Key=" + std::to_string(key)).c_str());
        EXPECT_NEAR(found, bpm, 0.05);
        EXPECT_GT(std::atof(sqlValue("select ReplayGain from tracks where Key=" + std::to_string(key)).c_str()), -100.0);
        if (path.ends_with(".mp3"))
            continue;
        const auto grid = gridOf(key);
        ASSERT_GE(grid.size(), 2u);
        EXPECT_EQ(grid.back(), 0) << "the grid ends with 0";
        const int far = clicksOffTheGrid(grid, bpm, kSteadySeconds, rate);
        EXPECT_EQ(far, 0) << "of " << grid.size() - 1 << " marks";
    }
}

// Scans the tracks of `cases` as the background scanner does and checks each one's tempo (within
// 0.05 BPM) and grid: every kick (and off-beat hat of the "hat" kinds) has a line within 10 ms,
// every line lies within 10 ms of a beat or half beat, so a track started at its first line or a
// loop set on a line starts on the beat, and from the first kick on the lines lie within 1 ms of
// the same distance from their half beats. A track drummed live is stored at a tempo between
// its first and last; its first kick has a line within 10 ms, its first sixteen are 6 ms off on
// average at most, and the lines before its first kick lie within 10 ms of the half beats
// counted back from it.
void LibraryScannerTest::expectGridsOnTheKicks(const std::vector<KickCase>& cases)
{
    std::vector<std::string> paths;
    for (const KickCase& c : cases)
        paths.push_back(kickTrack(audio, c.kind, c.bpm, c.firstBeat, c.seconds, c.sampleRate, c.extension, c.endBpm,
                                  c.jitterMs));
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    import(controller.get(), paths);
    ASSERT_TRUE(controller->setProperty(67019, 0, 0, nullptr));
    scanUntilDone(controller.get());

    for (size_t t = 0; t < paths.size(); ++t) {
        const KickCase& c = cases[t];
        const double frameRate = c.sampleRate;
        const double tolerance = 0.010 * frameRate;
        SCOPED_TRACE(paths[t]);
        const int key = keyOf(paths[t]);
        ASSERT_GT(key, 0);
        const double stored = std::atof(sqlValue("select Bpm from tracks where Key=" + std::to_string(key)).c_str());
        const bool live = c.endBpm > 0.0;
        if (live) {
            EXPECT_GE(stored, std::min(c.bpm, c.endBpm) - 0.05);
            EXPECT_LE(stored, std::max(c.bpm, c.endBpm) + 0.05);
        } else {
            EXPECT_NEAR(stored, c.bpm, 0.05);
        }
        std::vector<int32_t> lines = gridOf(key);
        ASSERT_GE(lines.size(), 2u);
        lines.pop_back();
        // A track that starts on a kick has that kick's line first, a bar line when the line
        // eight half beats on is one.
        if (c.firstBeat == 0.0 && lines.size() > 8) {
            EXPECT_LE(std::abs(lines[0]), tolerance) << "the first line is at " << lines[0];
            EXPECT_EQ(lines[0] < 0, lines[8] < 0) << "the first line " << lines[0] << ", the ninth " << lines[8];
        }
        for (int32_t& line : lines)
            line = std::abs(line);
        auto offFromLine = [&](double frame) {
            double nearest = 1e12;
            for (int32_t line : lines)
                if (std::abs(double(line) - frame) < std::abs(nearest))
                    nearest = double(line) - frame;
            return nearest;
        };

        // Half beats: the kicks on the even ones, the hats (of the "hat" kinds) on the odd ones;
        // those before the first kick counted back from it.
        const double halfBeat = 60.0 / c.bpm / 2.0;
        auto halfBeatFrame = [&](int64_t j) { return std::llround((c.firstBeat + double(j) * halfBeat) * frameRate); };
        if (live) {
            auto kickFrame = [&](int64_t k) {
                return double(std::llround((AnalysisFixture::driftingBeatTime(c.bpm, c.endBpm, c.seconds, c.firstBeat, k) +
                                            c.jitterMs / 1000.0 * AnalysisFixture::jitterOf(2 * k)) *
                                           frameRate));
            };
            const double first = offFromLine(kickFrame(0));
            double sum = 0.0;
            std::string offsets;
            for (int64_t k = 0; k < 16; ++k) {
                const double off = offFromLine(kickFrame(k));
                sum += std::abs(off);
                offsets += " " + std::to_string(std::lround(off / frameRate * 1000.0));
            }
            EXPECT_LE(std::abs(first), tolerance) << "the first kick's nearest line is " << first / frameRate * 1000.0 << " ms off";
            EXPECT_LE(sum / 16.0, 0.006 * frameRate) << "the first sixteen kicks' lines are off by (ms)" << offsets;
            for (int32_t line : lines) {
                if (double(line) >= kickFrame(0))
                    break;
                const double counted = (kickFrame(0) - double(line)) / (halfBeat * frameRate);
                EXPECT_LE(std::abs(counted - std::round(counted)) * halfBeat * frameRate, tolerance)
                    << "the line at " << line / frameRate * 1000.0 << " ms before the first kick";
            }
            continue;
        }
        const std::string kind = c.kind;
        const bool hats = kind == "hat" || kind == "noisehat";
        double worstOnset = 0.0;
        double sum = 0.0;
        int onsets = 0;
        for (int64_t j = 0; halfBeatFrame(j) < int64_t((c.seconds - 1.0) * frameRate); ++j) {
            if (j % 2 != 0 && !hats)
                continue;
            const double nearest = offFromLine(double(halfBeatFrame(j)));
            sum += nearest;
            ++onsets;
            if (std::abs(nearest) > std::abs(worstOnset))
                worstOnset = nearest;
        }
        double worstLine = 0.0;
        int32_t worstLineAt = 0;
        for (int32_t line : lines) {
            const int64_t j = std::llround((double(line) / frameRate - c.firstBeat) / halfBeat);
            const double off = double(line - halfBeatFrame(j));
            if (std::abs(off) > std::abs(worstLine)) {
                worstLine = off;
                worstLineAt = line;
            }
        }
        // From the first kick on, every line lies as far from its half beat as the others: a deck
        // reads its phase on whichever line it is near, and lines that differ from one to the
        // next (a 256-frame slot's rounding moves them by up to 5.8 ms) move it at every line.
        // Within 2 ms: the fit itself spreads the lines of a 15-second track over about 1.1 ms.
        double nearestOff = 1e12;
        double farthestOff = -1e12;
        for (int32_t line : lines) {
            const int64_t j = std::llround((double(line) / frameRate - c.firstBeat) / halfBeat);
            if (j < 0)
                continue;
            nearestOff = std::min(nearestOff, double(line - halfBeatFrame(j)));
            farthestOff = std::max(farthestOff, double(line - halfBeatFrame(j)));
        }
        EXPECT_LE(farthestOff - nearestOff, 0.002 * frameRate)
            << "the lines lie " << nearestOff / frameRate * 1000.0 << " to " << farthestOff / frameRate * 1000.0
            << " ms off their half beats";
        const std::string figures = std::to_string(onsets) + " onsets, mean offset " +
                                    std::to_string(sum / onsets / frameRate * 1000.0) + " ms, first line at " +
                                    std::to_string(lines.front() / frameRate * 1000.0) + " ms";
        EXPECT_LE(std::abs(worstOnset), tolerance)
            << "an onset " << worstOnset / frameRate * 1000.0 << " ms from its nearest line; " << figures;
        EXPECT_LE(std::abs(worstLine), tolerance)
            << "the line at " << worstLineAt / frameRate * 1000.0 << " ms is " << worstLine / frameRate * 1000.0
            << " ms off the half beats; " << figures;
    }
}

// The first kick comes at once, after half a second or after an intro of a few half beats.
TEST_F(LibraryScannerTest, GridLinesLieOnTheOnsetsOfKickTracks)
{
    expectGridsOnTheKicks({{"fade", 124, 0.5},  {"noise", 124, 0.5}, {"hat", 124, 0.5},  {"noisehat", 124, 0.5},
                           {"noise", 124, 0.0}, {"hat", 124, 0.0},   {"hat", 124, 1.37}, {"cut", 124, 0.5}});
}

// Tracks cut to start on their first kick, beside the same tracks with a moment of silence
// before it: the grid is on the kicks, not on the first sound after them (a swung hat two thirds
// into the beat, a bass note a quarter beat after the kick, the end of a kick that stops dead),
// as MP3 at 44.1 kHz and as WAV at 48 kHz.
TEST_F(LibraryScannerTest, GridLinesLieOnTheKicksOfTracksThatStartOnOne)
{
    std::vector<KickCase> cases;
    for (double firstBeat : {0.0, 0.05, 0.5})
        for (const auto& [sampleRate, extension] : {std::pair{rate, "mp3"}, std::pair{48000u, "wav"}}) {
            cases.push_back({"swing", 118, firstBeat, sampleRate, extension});
            cases.push_back({"bass", 142, firstBeat, sampleRate, extension});
        }
    for (const char* kind : {"fade", "noisehat", "cut"})
        cases.push_back({kind, 128, 0.0});
    cases.push_back({"hat", 126, 0.0, 48000, "wav"});
    expectGridsOnTheKicks(cases);
}

// A kick on every beat, the first one early in the track, alone or after a short loud sound on
// the track's first frames that is no beat: the lines before the grid has settled on the kicks
// continue its spacing back to the start, so the first kick has its line, at 44.1 and 48 kHz.
TEST_F(LibraryScannerTest, TheFirstKickOfATrackThatStartsEarlyHasItsLine)
{
    std::vector<KickCase> cases;
    for (const char* kind : {"fade", "click"})
        for (double firstBeat : {0.05, 0.145, 0.3})
            for (const auto& [sampleRate, extension] : {std::pair{rate, "mp3"}, std::pair{48000u, "wav"}})
                cases.push_back({kind, 124, firstBeat, sampleRate, extension});
    expectGridsOnTheKicks(cases);
}

// Kicks that start after something else (a pickup note, two bars of off-beat hats, tonal notes
// at irregular times, a sung line, a pad, a broken fill): the lines follow the kicks from the
// first one on, and those before it are counted back from it, at 44.1 kHz (MP3) and 48 kHz (WAV).
TEST_F(LibraryScannerTest, GridLinesFollowTheKicksAfterAnIntro)
{
    const std::pair<const char*, double> intros[] = {{"pickup", 0.3}, {"offhats", 4.0}, {"notes", 6.3},
                                                     {"vocal", 3.1},  {"pad", 5.2},     {"fill", 2.5}};
    std::vector<KickCase> cases;
    for (const auto& [kind, firstKick] : intros)
        for (const auto& [sampleRate, extension] : {std::pair{rate, "mp3"}, std::pair{48000u, "wav"}})
            cases.push_back({kind, 124, firstKick, sampleRate, extension});
    expectGridsOnTheKicks(cases);
}

// Kicks after off-beat hits of other sounds than a hat (a snare-like crack, a clap, a crack of
// noise as loud as the kicks, which kept the grid between the first kicks) and a swung
// groove after a pickup note (the grid follows the kicks, not the pickup or the hats 62 % and 25 %
// into the beat), at 44.1 kHz (MP3) and 48 kHz (WAV); and tracks drummed live whose tempo drifts up
// or down, with another kick, softer hats, more or less jitter (the first kicks keep their lines).
TEST_F(LibraryScannerTest, GridLinesFollowTheKicksOfSwungAndLiveTracks)
{
    std::vector<KickCase> cases;
    for (const auto& [sampleRate, extension] : {std::pair{rate, "mp3"}, std::pair{48000u, "wav"}}) {
        cases.push_back({"offsnare", 124, 4.0, sampleRate, extension});
        cases.push_back({"offclap", 120, 4.0, sampleRate, extension});
        cases.push_back({"offcrack", 124, 3.759, sampleRate, extension});
        cases.push_back({"offcrack", 129.48, 4.183, sampleRate, extension});
        cases.push_back({"swung", 122, 0.3, sampleRate, extension});
        cases.push_back({"swungknock", 126, 0.3, sampleRate, extension});
        cases.push_back({"swungloud", 124, 0.3, sampleRate, extension});
        cases.push_back({"livesoft", 120, 0.3, sampleRate, extension, 124, 3, 60});
    }
    cases.push_back({"live", 122, 0.25, rate, "mp3", 126, 3, 60});
    cases.push_back({"liveknock", 121, 0.3, rate, "mp3", 125, 5, 60});
    cases.push_back({"livesoft", 123, 0.3, 48000, "wav", 120, 2, 60});
    cases.push_back({"liveknock", 124, 0.2, 48000, "wav", 120, 3, 60});
    expectGridsOnTheKicks(cases);
}

namespace {

// A full-length track as the scanner meets it: an arrangement or a groove of the beat-grid tables,
// as a WAV or an MP3 at 44.1 or 48 kHz.
struct FullLengthCase
{
    std::string name;
    AnalysisFixture::Arrangement arrangement;
    const AnalysisFixture::GrooveCase* groove = nullptr;
    uint32_t sampleRate;
    const char* extension;
};

void PrintTo(const FullLengthCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<FullLengthCase> fullLengthCases()
{
    using AnalysisFixture::Arrangement;
    std::vector<FullLengthCase> cases = {
        {"Arranged128Wav48k", {.bpm = 128.0, .introBars = 8, .bodyBars = 64, .breakdownBars = 16, .lastBodyBars = 32},
         nullptr, 48000, "wav"},
        {"Arranged128Mp3", {.bpm = 128.0, .introBars = 16, .bodyBars = 48, .breakdownBars = 16, .lastBodyBars = 36},
         nullptr, rate, "mp3"},
        {"OffBeatHatsRiff121Mp3",
         {.bpm = 121.0, .introBars = 8, .hats = Arrangement::Hats::OffBeats, .introBass = false, .bodyBars = 48,
          .breakdownBars = 10, .riff = true, .lastBodyBars = 48},
         nullptr, rate, "mp3"},
        // Off-beat snare cracks before the first kick, 16th hats in the body: at 44.1 kHz the whole
        // grid sat on the cracks' phase, a quarter beat off every kick.
        {"CracksKnock124Wav",
         {.bpm = 124.0, .kick = AnalysisFixture::KickSound::Knock, .introBars = 0, .cracks = true, .bodyBars = 64,
          .breakdownBars = 16, .lastBodyBars = 32, .lead = 0.129},
         nullptr, rate, "wav"},
        {"CracksRiff124Mp3",
         {.bpm = 124.0, .introBars = 0, .cracks = true, .bodyBars = 64, .breakdownBars = 16, .breakdownKicks = true,
          .riff = true, .lastBodyBars = 32, .lead = 0.129},
         nullptr, rate, "mp3"},
        {"Eighths126Mp3_48k",
         {.bpm = 126.0, .introBars = 16, .hats = Arrangement::Hats::Eighths, .bodyBars = 56, .breakdownBars = 32,
          .lastBodyBars = 32},
         nullptr, 48000, "mp3"},
        {"OffBeatHatsKicksInBreakdown122Wav48k",
         {.bpm = 122.0, .introBars = 8, .hats = Arrangement::Hats::OffBeats, .bodyBars = 48, .breakdownBars = 16,
          .breakdownKicks = true, .lastBodyBars = 48},
         nullptr, 48000, "wav"},
    };
    // Grooves of recorded and synthesised kits, steady and live, the grid cases among them.
    const std::pair<const char*, const char*> grooves[] = {
        {"long_128_seed2", "wav"},
        {"dotted_riff_120_seed5", "mp3"},
        {"bells_124_seed5", "wav"},
        {"cajon_thumps_under_maracas", "mp3"},
        {"light_kick_percussion_intro_syncopated_bass", "wav"},
        {"swelling_kick_beatless_intro", "mp3"},
        {"soft_clipped_breaks_131", "mp3"},
        {"offbeat_cracks_before_the_kicks", "wav"},
        {"live_rock_121_to_125_seed1", "mp3"},
        {"live_acoustic_124_to_122_seed2", "wav"},
        {"rolling_bass_intro_distorted_kick_131", "wav"},
        {"rolling_bass_intro_and_outro_distorted_kick", "wav"},
        {"step_126_down_to_121", "wav"},
        {"step_120_up_to_126", "mp3"},
    };
    uint32_t next = rate;
    for (const auto& [name, extension] : grooves)
        for (const AnalysisFixture::GrooveCase& groove : AnalysisFixture::grooveCases())
            if (groove.name == name) {
                cases.push_back({std::string("Groove_") + name + "_" + std::to_string(next) + "_" + extension, {}, &groove,
                                 next, extension});
                next = next == rate ? 48000 : rate;
            }
    // Tempo steps at a breakdown without kicks, up and down, with a 909-like and a soft kick: the
    // kicks on one side of the step came on the deck's off-beats, scanned or rescanned with the
    // first tempo typed.
    const std::tuple<const char*, uint32_t, const char*> breakdownSteps[] = {
        {"breakdown_step_122_up_to_126", 48000, "wav"},
        {"breakdown_step_123_up_to_127_soft", rate, "wav"},
        {"breakdown_step_125_down_to_121_5", 48000, "mp3"},
        {"breakdown_step_126_down_to_122_soft", 48000, "wav"},
    };
    for (const auto& [name, sampleRate, extension] : breakdownSteps)
        for (const AnalysisFixture::GrooveCase& groove : AnalysisFixture::grooveCases())
            if (groove.name == name)
                cases.push_back({std::string("Groove_") + name + "_" + std::to_string(sampleRate) + "_" + extension, {},
                                 &groove, sampleRate, extension});
    return cases;
}

class FullLengthArrangedTracks : public LibraryScannerTest, public ::testing::WithParamInterface<FullLengthCase>
{
};

// Checks a stored grid (its words, the closing 0 left off) against the track's kicks, as below.
void expectGridOnTheKicks(std::vector<int32_t> grid, const AnalysisFixture::Track& track, uint32_t sampleRate,
                          bool live, bool stepping)
{
    std::stable_sort(grid.begin(), grid.end(),
                     [](int32_t a, int32_t b) { return std::abs(double(a)) < std::abs(double(b)); });
    std::vector<double> lines;
    for (int32_t line : grid)
        lines.push_back(std::abs(double(line)));
    const AnalysisFixture::KickFigures figures = AnalysisFixture::kickFigures(lines, track.beats, sampleRate);
    EXPECT_LE(figures.firstMs, 10.0) << figures.text();
    // The deck's whole beats: every other stored line, counted from the bar (a negative word)
    // before it, or from the first bar for the lines before that. Every kick is on one.
    const auto firstBar = std::find_if(grid.begin(), grid.end(), [](int32_t word) { return word < 0; });
    ASSERT_NE(firstBar, grid.end());
    size_t bar = size_t(firstBar - grid.begin());
    std::vector<bool> whole;
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i] < 0)
            bar = i;
        whole.push_back((i > bar ? i - bar : bar - i) % 2 == 0);
    }
    size_t onBeats = 0;
    for (const int64_t kick : track.beats) {
        const auto next = std::lower_bound(lines.begin(), lines.end(), double(kick));
        auto nearest = next;
        if (next == lines.end() || (next != lines.begin() && double(kick) - *(next - 1) < *next - double(kick)))
            nearest = next - 1;
        onBeats += whole[size_t(nearest - lines.begin())] ? 1 : 0;
    }
    EXPECT_EQ(onBeats, track.beats.size()) << "kicks on whole beats; " << figures.text();
    if (stepping) {
        // Steady on either side of the step: the last kicks before it keep their lines too.
        EXPECT_LE(figures.firstSixteenMs, 5.0) << figures.text();
        EXPECT_GE(figures.within, 1.0) << figures.text();
    } else if (live) {
        EXPECT_LE(figures.firstSixteenMs, 8.0) << figures.text();
        EXPECT_GE(figures.within, 0.7) << figures.text();
    } else {
        EXPECT_LE(figures.firstSixteenMs, 5.0) << figures.text();
        EXPECT_GE(figures.within, 1.0) << figures.text();
    }
}

} // namespace

// Full-length tracks (intros of hats, claps, bass or a pad without kicks, bodies, breakdowns with
// and without kicks, with pads, riffs, stabs and bells; recorded kits and live drummers) as the
// scanner meets them: a steady track's stored tempo is its own within 0.02 BPM, its first kick has
// a line within 10 ms, its first sixteen lie 5 ms off their lines at most on average, and every
// kick has a line within 10 ms; a live track's first kick has a line within 10 ms, its first
// sixteen lie 8 ms off at most on average, and 70 % of its kicks have one within 10 ms; a track
// that steps from one steady tempo to another has a steady track's figures. Every kick of every
// track is on a whole beat as the deck reads the stored grid. A track that steps to another tempo
// is also rescanned with its first tempo typed, as the track's dialog does, and its grid judged
// alike.
TEST_P(FullLengthArrangedTracks, GetTheirTempoAndGrid)
{
    const FullLengthCase& c = GetParam();
    const std::string path = c.groove ? grooveTrackFile(audio, *c.groove, c.sampleRate, c.extension)
                                      : arrangedTrackFile(audio, c.arrangement, c.sampleRate, c.extension);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    import(controller.get(), {path});
    ASSERT_TRUE(controller->setProperty(67019, 0, 0, nullptr));
    scanUntilDone(controller.get());

    const AnalysisFixture::Track track = c.groove ? AnalysisFixture::grooveCaseTrack(*c.groove, c.sampleRate)
                                                  : AnalysisFixture::arrangedTrack(c.arrangement, c.sampleRate);
    const bool live = c.groove && c.groove->moving;
    // Two steady tempi, not a drummer's.
    const bool stepping = c.groove && c.groove->groove.stepBpm > 0.0 && c.groove->groove.jitter == 0.0 &&
                          c.groove->groove.sway == 0.0 && c.groove->groove.endBpm == 0.0;
    const double bpm = c.groove ? AnalysisFixture::grooveCaseTempo(*c.groove) : c.arrangement.bpm;
    const int key = keyOf(path);
    ASSERT_GT(key, 0);
    const double stored = std::atof(sqlValue("select Bpm from tracks where Key=" + std::to_string(key)).c_str());
    if (!live) {
        EXPECT_NEAR(stored, bpm, 0.02);
    }
    std::vector<int32_t> grid = gridOf(key);
    ASSERT_GE(grid.size(), 2u);
    grid.pop_back();
    {
        SCOPED_TRACE("scanned at " + std::to_string(stored) + " BPM");
        expectGridOnTheKicks(grid, track, c.sampleRate, live, stepping);
    }
    if (!c.groove || !(c.groove->groove.stepBpm > 0.0))
        return;
    SCOPED_TRACE("rescanned with " + std::to_string(bpm) + " BPM typed");
    ScanData scan;
    ASSERT_TRUE(scan.prepare(ZvString::stringWithUTF8String(path.c_str()).get(), true, false, false, false));
    while (scan.analyseStep() && !scan.done) {
    }
    scan.buildBeatGrid(float(bpm));
    ASSERT_TRUE(scan.beatGridData);
    std::vector<int32_t> typed(scan.beatGridData->length() / sizeof(int32_t));
    std::memcpy(typed.data(), scan.beatGridData->bytes(), typed.size() * sizeof(int32_t));
    ASSERT_GE(typed.size(), 2u);
    EXPECT_EQ(typed.back(), 0);
    typed.pop_back();
    expectGridOnTheKicks(typed, track, c.sampleRate, live, stepping);
}

INSTANTIATE_TEST_SUITE_P(Scanned, FullLengthArrangedTracks, ::testing::ValuesIn(fullLengthCases()),
                         [](const ::testing::TestParamInfo<FullLengthCase>& info) { return info.param.name; });

TEST_F(LibraryScannerTest, FilesOutsideTheLimitsAreRejectedAndMarkedScanned)
{
    const std::string lowRate = clickTrack(audio, 120, 20, 16000, "wav");
    const std::string tooLong = clickTrack(audio, 120, 21 * 60, rate, "flac", true);
    const std::string good = clickTrack(audio, 120, 30, rate, "wav");
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    import(controller.get(), {lowRate, tooLong, good});
    ASSERT_TRUE(controller->setProperty(67019, 0, 0, nullptr));
    scanUntilDone(controller.get());
    for (const auto& path : {lowRate, tooLong}) {
        SCOPED_TRACE(path);
        const std::string key = std::to_string(keyOf(path));
        EXPECT_EQ(sqlValue("select Scanned||' '||Bpm||' '||AutoCue||' '||ReplayGain from tracks where Key=" + key),
                  "1 -1.0 -1.0 -100.0");
    }
    EXPECT_NE(sqlValue("select PlayLength from tracks where Key=" + std::to_string(keyOf(tooLong))), "00:00.00")
        << "the long file keeps its announced length";
    EXPECT_NEAR(std::atof(sqlValue("select Bpm from tracks where Key=" + std::to_string(keyOf(good))).c_str()), 120.0,
                0.05);
    // The tempo is searched (the default columns, tempo first): each track's free text follows
    // what the scan stored, the refusal's -1 included.
    for (const auto& path : {lowRate, tooLong, good}) {
        SCOPED_TRACE(path);
        const std::string key = std::to_string(keyOf(path));
        const std::string tempo = sqlValue("select printf('%.2f ', Bpm) from tracks where Key=" + key);
        const std::string freeText = sqlValue("select TextData from trackSearch where TrackKey=" + key);
        EXPECT_EQ(freeText.substr(0, tempo.size()), tempo) << freeText;
    }
}

TEST_F(LibraryScannerTest, ExplicitQueueShowsItsCountAndSaveToTagWritesOnlyMp3)
{
    const std::string mp3 = clickTrack(audio, 128, 30, rate, "mp3");
    const std::string flac = clickTrack(audio, 128, 30, rate, "flac");
    const std::string wav = clickTrack(audio, 128, 30, rate, "wav");
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    controller->setSaveToTag(true);
    import(controller.get(), {mp3, flac, wav});
    const std::string flacBefore = fileBytes(flac);
    auto keys = ZvMutableArray::arrayWithCapacity(3);
    for (const auto& path : {mp3, flac, wav})
        keys->addObject(ZvNumber::numberWithInt(keyOf(path)).get());
    ASSERT_TRUE(controller->setProperty(67002, 0, 0, keys.get()));
    scanUntilDone(controller.get());

    for (const char* count : {"(1 of 3)", "(2 of 3)", "(3 of 3)"}) {
        bool seen = false;
        for (const auto& status : view.scanStatusHistory)
            seen = seen || status.find(count) != std::string::npos;
        EXPECT_TRUE(seen) << count;
    }
    EXPECT_EQ(fileBytes(flac), flacBefore) << "the FLAC file was written to";
    const std::string frames = folder + "/frames.txt";
    ASSERT_TRUE(runWithOutput("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                    "print('\\n'.join(sorted(t.keys())))\" '" + mp3 + "' > '" + frames + "'"));
    const std::string present = fileBytes(frames);
    for (const char* frame : {"TBPM", "ETCO", "COMM:ReplayGain", "PRIV:Zv/BeatGrid", "TLEN", "PRIV:Zv/BeatGridSampleRate"})
        EXPECT_NE(present.find(frame), std::string::npos) << frame << " missing from:\n" << present;
}

TEST_F(LibraryScannerTest, StopDuringAnalysisStoresNothingAndReturnsQuickly)
{
    const std::string longTrack = clickTrack(audio, 120, 240, rate, "wav");
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    import(controller.get(), {longTrack});
    ASSERT_TRUE(controller->setProperty(67019, 0, 0, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return view.scanStatus.find("%") != std::string::npos; }, 60.0));
    const double before = ZvTimeNow();
    EXPECT_TRUE(controller->setProperty(67020, 0, 0, nullptr));
    EXPECT_LT(ZvTimeNow() - before, 1.0);
    EXPECT_FALSE(controller->isScannerRunning());
    // Whatever was posted before the stop must not store anything afterwards.
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(sqlValue("select Scanned||' '||Bpm from tracks"), "0 0.0");
    EXPECT_EQ(sqlCount("select count(*) from beatgrid"), 0);
}

TEST_F(LibraryScannerTest, StartAndStopHammered)
{
    const std::string track = clickTrack(audio, 120, 30, rate, "wav");
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    import(controller.get(), {track});
    for (int round = 0; round < 40; ++round) {
        controller->startScanner(true);
        if (round % 3 == 0)
            pumpUntil([] { return false; }, 0.01);
        controller->stopScanner();
        EXPECT_FALSE(controller->isScannerRunning());
    }
    EXPECT_EQ(view.offThreadCalls.load(), 0);
}

TEST_F(LibraryScannerTest, DestroyingTheControllerWhileItScansLeavesNothingQueuedForIt)
{
    const std::string longTrack = clickTrack(audio, 120, 240, rate, "wav");
    // Destroyed while scanning; stopped by the engine first, then destroyed while scanning.
    for (const bool stoppedFirst : {false, true}) {
        SCOPED_TRACE(stoppedFirst ? "stopped first" : "destroyed at once");
        auto controller = openWithView();
        ASSERT_TRUE(controller);
        import(controller.get(), {longTrack});
        ASSERT_TRUE(controller->setProperty(67019, 0, 0, nullptr));
        ASSERT_TRUE(pumpUntil([&] { return view.scanStatus.find("%") != std::string::npos; }, 60.0));
        if (stoppedFirst)
            controller->stop();
        // The destructor stops the scanner itself; what the scanner posted on its way out
        // must not reach the controller that is gone.
        controller = nullptr;
        const size_t shown = view.scanStatusHistory.size();
        pumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(view.scanStatusHistory.size(), shown) << "the last: " << view.scanStatusHistory.back();
        view.scanStatus.clear();
    }
}

TEST_F(LibraryScannerTest, AScannerThatEndedByItselfStartsAgainForNewTracks)
{
    const std::string first = clickTrack(audio, 120, 20, rate, "wav");
    const std::string second = clickTrack(audio, 126, 20, rate, "wav");
    auto controller = openWithView();
    ASSERT_TRUE(controller);
    controller->setAutoScan(true);
    // The start on an empty library finds nothing and ends.
    controller->startScanner(false);
    scanUntilDone(controller.get());
    ASSERT_TRUE(pumpUntil([&] { return !controller->isScannerRunning(); }, 30.0));

    import(controller.get(), {first});
    // Not through a stop: the start alone must make a new scanner.
    ASSERT_TRUE(controller->setProperty(67021, 0, 0, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return sqlCount("select count(*) from tracks where Scanned=1") == 1; }, 240.0));
    ASSERT_TRUE(pumpUntil([&] { return !controller->isScannerRunning(); }, 30.0));

    // An import through the library's own command restarts it for the new track as well.
    ASSERT_TRUE(controller->setProperty(67000, 0, 0, pathArray({second}).get()));
    ASSERT_TRUE(pumpUntil([&] { return sqlCount("select count(*) from tracks where Scanned=1") == 2; }, 240.0));
    EXPECT_NEAR(std::atof(sqlValue("select Bpm from tracks where Key=" + std::to_string(keyOf(second))).c_str()), 126.0,
                0.05);
}
