#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvBeatDetector.h"
#include "audio/dsp/ZvBpmDetector.h"
#include "foundation/ZvString.h"
#include "tests/dsp/AnalysisFixture.h"
#include "tests/dsp/ArrangedTrack.h"
#include "tests/dsp/GrooveTrack.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;
using namespace AnalysisFixture;

namespace {

class BeatDetectorTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

std::string temporaryPath(const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/" + name;
}

void analyseAll(ZvBeatDetector& detector, const Planar& signal, const ZvStreamDescription& format,
                uint32_t block = 4096)
{
    feed(signal, format, block, [&](uint32_t n, const ZvBufferList* list) {
        EXPECT_EQ(detector.analyse(n, list), std::min(n, ZvBeatDetector::kMaxFrames));
        return true;
    });
}

} // namespace

// The distance in slots from the slot holding `frame` to the nearest mark carrying any of
// `bits` (a mark lies in the slot of its onset); -1 when none lies within four slots.
int64_t slotsToMark(const ZvBeatDetector& detector, int64_t frame, uint8_t bits)
{
    int64_t best = -1;
    const int64_t slot = frame / ZvBeatDetector::kSlotFrames;
    for (int64_t s = std::max<int64_t>(0, slot - 5); s <= slot + 4 && s < detector.mapLength(); ++s)
        if (detector.map()[s] & bits) {
            const int64_t distance = std::abs(s - slot);
            if (best < 0 || distance < best)
                best = distance;
        }
    return best;
}

// The tempi the tempo analyser reports for 120, 128, 140 and 174 BPM (the last folded to 87):
// every beat of the track has a grid mark within one slot, and the bars fall on beats, four
// beats apart.
TEST_F(BeatDetectorTest, GridLandsOnTheBeatsOfDanceTracks)
{
    struct Case
    {
        double bpm;
        float reported;
        uint32_t beatsPerBar;
    };
    const Case cases[] = {{120.0, 120.0f, 4}, {128.0, 128.0f, 4}, {140.0, 140.0f, 4}, {174.0, 87.0f, 8}};
    for (const Case& c : cases) {
        const Track track = danceTrack(c.bpm, 30.0);
        auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
        analyseAll(*detector, track.channels, floatFormat(44100, 2));
        EXPECT_GT(detector->computeBeatGrid(c.reported), 1.0f) << c.bpm;
        EXPECT_NEAR(detector->beatPeriod(), 44100.0 * 60.0 / 256.0 / c.reported, 0.3) << c.bpm;

        for (size_t b = 0; b < track.beats.size(); ++b) {
            const int64_t distance = slotsToMark(*detector, track.beats[b], kZvBeatTracked);
            EXPECT_GE(distance, 0) << c.bpm << " BPM, beat " << b << " has no mark";
            EXPECT_LE(distance, 1) << c.bpm << " BPM, beat " << b;
        }

        std::vector<uint32_t> bars;
        for (uint32_t s = 0; s < detector->mapLength(); ++s)
            if (detector->map()[s] & kZvBeatBar)
                bars.push_back(s);
        ASSERT_GE(bars.size(), 5u) << c.bpm;
        const double beatSlots = 44100.0 * 60.0 / c.bpm / 256.0;
        for (size_t i = 0; i < bars.size(); ++i) {
            int64_t nearest = INT64_MAX;
            for (int64_t beat : track.beats)
                nearest = std::min(nearest, std::abs(beat / 256 - int64_t(bars[i])));
            EXPECT_LE(nearest, 1) << c.bpm << " BPM, bar " << i;
            if (i > 0) {
                EXPECT_NEAR(double(bars[i] - bars[i - 1]), c.beatsPerBar * beatSlots, 2.0) << c.bpm << " BPM, bar " << i;
            }
        }
        EXPECT_EQ(detector->countMarks(kZvBeatBar), bars.size() - (bars[0] == 0 ? 1 : 0));
    }
}

// Every line lies within 10 ms of a half beat: on a track whose first beat comes after seconds
// of pad (the lines before it are counted back from the first tracked beat), on one that
// starts loud in the middle of a beat (its first onsets are no beats, and a grid tracked on
// from them kept off the beats for seconds), on one that starts on its first kick with a
// swung hat after it (tracked from the hat, every line was a sixth of a beat off), and on one
// whose first kick comes early after a click on its first frames (tracked on from the click, the
// lines before the second kick were off the beats); at 44.1 and 48 kHz.
TEST_F(BeatDetectorTest, EveryLineLiesOnAHalfBeat)
{
    struct Case
    {
        double firstBeat;
        double cutAt; // seconds cut off the start: a track that starts loud in the middle of a beat
        double hatAt = 0.5;
        // A swung hat is no half beat: it is a miss at every step that passes it.
        float leastScore = 1.0f;
        // A loud 2 ms burst on the first frames, no beat: the forward pass starts on it.
        bool click = false;
    };
    const Case cases[] = {{0.5, 0.0},  {3.1, 0.0},  {6.3, 0.0},  {0.25, 0.13},     {0.25, 0.2},     {0.25, 0.3},
                          {0.25, 0.38}, {0.0, 0.0}, {0.25, 0.25}, {0.0, 0.0, 2.0 / 3, 0.5f}, {0.5, 0.0, 2.0 / 3, 0.5f},
                          {0.145, 0.0, 0.5, 1.0f, true}, {0.06, 0.0, 0.5, 1.0f, true}};
    for (const uint32_t rate : {44100u, 48000u}) {
        for (const Case& c : cases) {
            const double bpm = 124.0;
            const std::string name = "first beat " + std::to_string(c.firstBeat) + " s, cut " + std::to_string(c.cutAt) +
                                     " s, hat at " + std::to_string(c.hatAt) + (c.click ? ", click" : "") + ", " +
                                     std::to_string(rate) + " Hz";
            Track track = danceTrack(bpm, 30.0, rate, c.firstBeat, c.hatAt);
            const auto cut = int64_t(c.cutAt * rate);
            const std::vector<float> burst = pinkNoise(uint32_t(0.002 * rate), 0.4);
            for (auto& channel : track.channels) {
                channel.erase(channel.begin(), channel.begin() + cut);
                if (c.click)
                    std::copy(burst.begin(), burst.end(), channel.begin());
            }
            const int64_t beat = *std::find_if(track.beats.begin(), track.beats.end(), [&](int64_t b) { return b >= cut; }) - cut;
            auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(rate, 2), nullptr);
            analyseAll(*detector, track.channels, floatFormat(rate, 2));
            EXPECT_GT(detector->computeBeatGrid(float(bpm)), c.leastScore) << name;
            const double halfBeat = double(rate) * 30.0 / bpm;
            uint32_t lines = 0;
            for (uint32_t s = 0; s < detector->mapLength(); ++s) {
                if (!(detector->map()[s] & kZvBeatTracked))
                    continue;
                ++lines;
                const double beats = (double(s) * 256.0 - double(beat)) / halfBeat;
                const double off = (beats - std::round(beats)) * halfBeat;
                EXPECT_LE(std::abs(off), 0.010 * rate) << name << ": the line at slot " << s << " is " << off / (rate / 1000.0) << " ms off";
            }
            // A line on every half beat, the first beat's too.
            EXPECT_GT(double(lines), (double(track.channels[0].size()) / halfBeat) - 2.0) << name;
            const int64_t toFirst = slotsToMark(*detector, beat, kZvBeatTracked);
            EXPECT_TRUE(toFirst >= 0 && toFirst <= 1) << name << ": the first beat's nearest line is " << toFirst << " slots off";
        }
    }
}

// The grid of `detector` follows the kicks of `track` once they start: from the first kick on
// every line lies within 10 ms of a half beat counted from it at `bpm`, the first kick and every
// later one has its line, and the lines before it are counted back from it, so they too lie on its
// half beats.
void expectLinesOnTheKicks(const ZvBeatDetector& detector, const Track& track, uint32_t rate, double bpm,
                           const std::string& name)
{
    const double halfBeat = double(rate) * 30.0 / bpm;
    const double tolerance = 0.010 * rate;
    const double firstKick = double(track.beats.front());
    double worst = 0.0;
    int64_t worstSlot = -1;
    for (uint32_t s = 0; s < detector.mapLength(); ++s) {
        if (!(detector.map()[s] & kZvBeatTracked))
            continue;
        const double halfBeats = (double(s) * 256.0 - firstKick) / halfBeat;
        const double off = (halfBeats - std::round(halfBeats)) * halfBeat;
        if (std::abs(off) > std::abs(worst)) {
            worst = off;
            worstSlot = s;
        }
    }
    EXPECT_LE(std::abs(worst), tolerance) << name << ": the line at " << worstSlot * 256.0 / rate * 1000.0 << " ms is "
                                          << worst / rate * 1000.0 << " ms off the half beats";
    for (size_t b = 0; b < track.beats.size(); ++b) {
        const int64_t distance = slotsToMark(detector, track.beats[b], kZvBeatTracked);
        EXPECT_TRUE(distance >= 0 && distance * 256.0 <= tolerance)
            << name << ": the kick at " << track.beats[b] * 1000.0 / rate << " ms has its nearest line " << distance
            << " slots off";
    }
}

// Tracks whose kicks start after something else: a pickup note, off-beat hats (and off-beat hits
// of other sounds, a snare-like crack and a clap), an intro of tonal notes at irregular times, a
// sung line, a pad, a broken fill; at 44.1 and 48 kHz.
TEST_F(BeatDetectorTest, TheGridFollowsTheKicksWhateverComesBeforeThem)
{
    const Intro intros[] = {Intro::Pickup, Intro::OffBeatHats, Intro::OffBeatSnares, Intro::OffBeatClaps,
                            Intro::TonalNotes, Intro::Vocal, Intro::Pad, Intro::BreakFill};
    for (const uint32_t rate : {44100u, 48000u}) {
        for (const Intro intro : intros) {
            const Track track = introTrack(intro, rate);
            auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(rate, 2), nullptr);
            analyseAll(*detector, track.channels, floatFormat(rate, 2));
            detector->computeBeatGrid(float(kIntroTempo));
            expectLinesOnTheKicks(*detector, track, rate, kIntroTempo,
                                  std::string(introName(intro)) + ", " + std::to_string(rate) + " Hz");
        }
    }
}

// Off-beat hits of other sounds before the kicks: short cracks of noise or tonal knocks on the
// "e" and "a" of every beat, over the dance loop or over nothing but kicks. Hits on every quarter
// beat between the half beats kept both passes on their own phase a few beats into the kicks (the
// first kicks without a line), and the half beat the lines were counted back over the hits with
// came from the few kicks followed back to the first one (lines 10-14 ms off in the first second).
TEST_F(BeatDetectorTest, TheGridFollowsTheKicksAfterOffBeatHitsOfAnySound)
{
    using Band = OffBeatHits::Band;
    const OffBeatHits tracks[] = {
        {.bpm = 121.99, .length = 0.0109, .decay = 0.0082, .noise = 0.1, .tone = 386.0, .levelDb = -9.8, .seed = 18078},
        {.bpm = 129.48, .firstKick = 4.183, .length = 0.0333, .decay = 0.0149, .band = Band::Middle, .levelDb = -0.3,
         .kicksOnly = true, .seed = 14544},
        {.bpm = 124.0, .firstKick = 3.759, .length = 0.0163, .decay = 0.018, .band = Band::Bright, .levelDb = -0.3,
         .kicksOnly = true, .seed = 470},
        {.bpm = 119.05, .firstKick = 4.31, .length = 0.0293, .decay = 0.0179, .band = Band::Bright, .levelDb = -12.4,
         .seed = 8003},
        {.bpm = 126.74, .firstKick = 3.619, .length = 0.0342, .decay = 0.012, .levelDb = -9.4, .seed = 656},
    };
    for (const uint32_t rate : {44100u, 48000u}) {
        for (const OffBeatHits& hits : tracks) {
            const std::string name = std::to_string(hits.bpm) + " BPM, kicks from " + std::to_string(hits.firstKick) +
                                     " s, hits of " + std::to_string(hits.length * 1000.0) + " ms, " +
                                     std::to_string(hits.noise) + " noise at " + std::to_string(hits.levelDb) + " dB" +
                                     (hits.kicksOnly ? ", kicks only, " : ", ") + std::to_string(rate) + " Hz";
            const Track track = offBeatHitsTrack(hits, rate);
            auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(rate, 2), nullptr);
            analyseAll(*detector, track.channels, floatFormat(rate, 2));
            detector->computeBeatGrid(float(hits.bpm));
            expectLinesOnTheKicks(*detector, track, rate, hits.bpm, name);
        }
    }
}

// A swung groove after a pickup: the note 3/8 of a beat before the first kick set the passes off
// between the kicks, and the hats 62 % into each beat kept them there (every line 52-67 ms after
// its kick). The grid follows the kicks whatever the kick, the hats' level and the tempo, and the
// pickup gets no line of its own.
TEST_F(BeatDetectorTest, TheGridOfASwungGrooveAfterAPickupFollowsItsKicks)
{
    const SwungGroove grooves[] = {
        {.bpm = 122.0},
        {.bpm = 126.0},
        {.bpm = 122.0, .hatLevel = 0.4},
        {.bpm = 124.0, .softLevel = 0.16},
        {.bpm = 122.0, .kick = KickSound::Knock},
        {.bpm = 126.0, .kick = KickSound::Falling},
    };
    for (const uint32_t rate : {44100u, 48000u}) {
        for (const SwungGroove& groove : grooves) {
            const std::string name = std::to_string(int(groove.bpm)) + " BPM, " + kickName(groove.kick) + ", hats " +
                                     std::to_string(groove.hatLevel) + "/" + std::to_string(groove.softLevel) + ", " +
                                     std::to_string(rate) + " Hz";
            const Track track = swungTrack(groove, rate);
            auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(rate, 2), nullptr);
            analyseAll(*detector, track.channels, floatFormat(rate, 2));
            detector->computeBeatGrid(float(groove.bpm));
            expectLinesOnTheKicks(*detector, track, rate, groove.bpm, name);
            const auto pickup = track.beats.front() - std::llround(0.375 * 60.0 / groove.bpm * rate);
            const int64_t toPickup = slotsToMark(*detector, pickup, kZvBeatTracked);
            EXPECT_TRUE(toPickup < 0 || toPickup > 2) << name << ": a line " << toPickup << " slots from the pickup note";
        }
    }
}

// A track drummed live, its tempo drifting by a few BPM over a minute, every hit a few
// milliseconds early or late, analysed with the tempo the tempo analyser finds. The passes first
// meet on the beats seconds in, and the half beat measured after that is not the one of the first
// seconds: counted back from there, the first kick's line was 18-76 ms off it. The tracking's lines
// on the first kicks stay: the first kick has its line within 10 ms, the first sixteen are 6 ms off
// on average at most, and the lines before the first kick lie on its half beats.
TEST_F(BeatDetectorTest, TheFirstKicksOfATrackDrummedLiveKeepTheirLines)
{
    struct Case
    {
        LiveDrums drums;
        uint32_t rate;
    };
    const Case cases[] = {
        {{.startBpm = 121.0, .endBpm = 125.0}, 44100},
        {{.startBpm = 125.0, .endBpm = 121.0}, 44100},
        {{.startBpm = 121.0, .endBpm = 125.0, .jitter = 0.006}, 44100},
        {{.startBpm = 121.0, .endBpm = 125.0, .jitter = 0.006}, 48000},
        {{.startBpm = 121.0, .endBpm = 125.0, .jitter = 0.0}, 48000},
        {{.startBpm = 121.0, .endBpm = 125.0, .hatLevel = 0.5}, 48000},
        {{.startBpm = 121.0, .endBpm = 125.0, .kick = KickSound::Knock}, 44100},
        {{.startBpm = 121.0, .endBpm = 125.0, .kick = KickSound::Short}, 44100},
        {{.startBpm = 126.0, .endBpm = 122.0}, 48000},
        {{.startBpm = 118.0, .endBpm = 123.0}, 44100},
        {{.startBpm = 118.0, .endBpm = 123.0}, 48000},
    };
    for (const Case& c : cases) {
        const LiveDrums& d = c.drums;
        const std::string name = std::to_string(int(d.startBpm)) + " to " + std::to_string(int(d.endBpm)) + " BPM, jitter " +
                                 std::to_string(d.jitter * 1000.0) + " ms, " + kickName(d.kick) + ", hat " +
                                 std::to_string(d.hatLevel) + ", " + std::to_string(c.rate) + " Hz";
        const Track track = liveTrack(d, c.rate);
        const ZvStreamDescription format = floatFormat(c.rate, 2);
        auto tempo = ZvBpmDetector::bpmDetectorWithFormat(format, nullptr);
        auto detector = ZvBeatDetector::beatDetectorWithFormat(format, nullptr);
        feed(track.channels, format, 4096, [&](uint32_t n, const ZvBufferList* list) {
            tempo->analyse(n, list);
            detector->analyse(n, list);
            return true;
        });
        const float bpm = tempo->computeBpm();
        EXPECT_GE(bpm, std::min(d.startBpm, d.endBpm) - 0.5) << name;
        EXPECT_LE(bpm, std::max(d.startBpm, d.endBpm) + 0.5) << name;
        detector->computeBeatGrid(bpm);

        std::vector<double> lines;
        for (uint32_t s = 0; s < detector->mapLength(); ++s)
            if (detector->map()[s] & kZvBeatTracked)
                lines.push_back(double(s) * 256.0);
        ASSERT_FALSE(lines.empty()) << name;
        auto offFromLine = [&](double frame) {
            double nearest = lines.front() - frame;
            for (double line : lines)
                if (std::abs(line - frame) < std::abs(nearest))
                    nearest = line - frame;
            return nearest;
        };
        const double ms = c.rate / 1000.0;
        const double first = offFromLine(double(track.beats[0]));
        double sum = 0.0;
        std::string offsets;
        for (size_t b = 0; b < 16; ++b) {
            const double off = offFromLine(double(track.beats[b]));
            sum += std::abs(off);
            offsets += " " + std::to_string(int(std::lround(off / ms)));
        }
        EXPECT_LE(std::abs(first), 10.0 * ms) << name << ": the first kick's nearest line is " << first / ms << " ms off";
        EXPECT_LE(sum / 16.0, 6.0 * ms) << name << ": the first sixteen kicks' lines are off by (ms)" << offsets;
        const double firstHalfBeat = double(track.beats[1] - track.beats[0]) * 0.5;
        for (double line : lines) {
            if (line >= double(track.beats[0]))
                break;
            const double halfBeats = (double(track.beats[0]) - line) / firstHalfBeat;
            const double off = (halfBeats - std::round(halfBeats)) * firstHalfBeat;
            EXPECT_LE(std::abs(off), 10.0 * ms) << name << ": the line at " << line / ms << " ms before the first kick";
        }
    }
}

// The grid's lines, in frames.
std::vector<double> gridLines(const ZvBeatDetector& detector)
{
    std::vector<double> lines;
    for (uint32_t s = 0; s < detector.mapLength(); ++s)
        if (detector.map()[s] & kZvBeatTracked)
            lines.push_back(double(s) * ZvBeatDetector::kSlotFrames);
    return lines;
}

// Full-length arranged tracks with their true tempo given (as a rescan from the track's typed
// tempo does): intros of hats, claps and bass without kicks, bodies, breakdowns with and without
// kicks, with a pad and a riff, other kicks and hats, at several tempi and both rates. The first
// kick has its line within 10 ms, the first sixteen lie 5 ms off their lines at most on average,
// and 95 % of all kicks have a line within 10 ms. Two bars of off-beat snare cracks before the
// first kick at 44.1 kHz kept the whole grid on the cracks' phase, a quarter beat off every kick:
// in the body the 16th hats lie there too, and the kicks half way between two lines counted as
// two weak streams, a quarter beat before one line and after the other.
TEST_F(BeatDetectorTest, FullLengthArrangedTracksKeepTheirLinesOnTheKicks)
{
    using Hats = Arrangement::Hats;
    const Arrangement arrangements[] = {
        {.bpm = 128.0, .introBars = 8, .bodyBars = 64, .breakdownBars = 16, .lastBodyBars = 32},
        {.bpm = 121.0, .kick = KickSound::Short, .introBars = 8, .hats = Hats::OffBeats, .introBass = false,
         .bodyBars = 48, .breakdownBars = 10, .riff = true, .lastBodyBars = 48},
        {.bpm = 124.0, .introBars = 0, .cracks = true, .bodyBars = 64, .breakdownBars = 16, .breakdownKicks = true,
         .riff = true, .lastBodyBars = 32, .lead = 0.129},
        {.bpm = 125.0, .kick = KickSound::Knock, .introBars = 16, .hats = Hats::Eighths, .bassLevel = 0.6,
         .bodyBars = 48, .breakdownBars = 32, .lastBodyBars = 32},
    };
    for (const uint32_t rate : {44100u, 48000u}) {
        for (const Arrangement& arrangement : arrangements) {
            const std::string name = arrangementName(arrangement) + ", " + std::to_string(rate) + " Hz";
            const Track track = arrangedTrack(arrangement, rate);
            auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(rate, 2), nullptr);
            analyseAll(*detector, track.channels, floatFormat(rate, 2));
            detector->computeBeatGrid(float(arrangement.bpm));
            const KickFigures figures = kickFigures(gridLines(*detector), track.beats, rate);
            EXPECT_LE(figures.firstMs, 10.0) << name << ": " << figures.text();
            EXPECT_LE(figures.firstSixteenMs, 5.0) << name << ": " << figures.text();
            EXPECT_GE(figures.within, 0.95) << name << ": " << figures.text();
        }
    }
}

// A line placed through the hits keeps its own frame beside its mark: the mark is its slot's start,
// up to half a slot away, and that rounding differs from line to line (at 123.5 BPM and 44.1 kHz
// by 39 frames a line). A line tracked on the map alone is its slot's start; after a reset no
// fitted line is left.
TEST_F(BeatDetectorTest, AFittedLineKeepsItsOwnFrameAndATrackedOneItsSlot)
{
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    ASSERT_TRUE(detector);
    detector->setMapLength(2000);
    const double halfBeat = 44100.0 * 30.0 / 123.5;
    std::vector<double> lines;
    for (double frame = 300.4; frame < 1990.0 * ZvBeatDetector::kSlotFrames; frame += halfBeat)
        lines.push_back(frame);
    detector->markLines(lines, halfBeat);
    int64_t mark = 0;
    double nearestOff = 0.0;
    double farthestOff = 0.0;
    for (size_t i = 0; i < lines.size(); ++i) {
        mark = detector->nextMarkAfter(mark);
        ASSERT_GT(mark, 0) << i;
        EXPECT_LE(std::abs(double(mark) - lines[i]), ZvBeatDetector::kSlotFrames / 2.0) << i;
        EXPECT_EQ(detector->lineFrameAt(mark), std::llround(lines[i])) << i;
        nearestOff = std::min(nearestOff, double(mark) - lines[i]);
        farthestOff = std::max(farthestOff, double(mark) - lines[i]);
    }
    EXPECT_GT(farthestOff - nearestOff, 200.0) << "the marks' rounding differs from line to line";
    EXPECT_EQ(detector->nextMarkAfter(mark), 0);

    // A slot that held a fitted line before the reset.
    const auto slot = uint32_t(std::llround(lines[3] / ZvBeatDetector::kSlotFrames));
    const int64_t slotStart = int64_t(slot) * ZvBeatDetector::kSlotFrames;
    detector->reset();
    detector->setMapLength(slot + 10);
    detector->mutableMap()[slot] = kZvBeatTracked;
    EXPECT_EQ(detector->nextMarkAfter(0), slotStart);
    EXPECT_EQ(detector->lineFrameAt(slotStart), slotStart);
}

// The silence before the track is what its first frame rises from: a kick on the very first
// sample is an onset, marked where any later kick's is, while a track that starts quietly (pad)
// or silently has no onset before its first kick.
TEST_F(BeatDetectorTest, AHitOnTheFirstSampleIsAnOnset)
{
    struct Case
    {
        const char* name;
        double firstBeat;
        double silentUntil; // seconds of the pad replaced by silence
    };
    const Case cases[] = {{"kick at 0", 0.0, 0.0},           {"kick at 0.005 s", 0.005, 0.0},
                          {"pad, kick at 0.5 s", 0.5, 0.0},   {"silence, kick at 0.5 s", 0.5, 0.5},
                          {"pad, kick at 0.05 s", 0.05, 0.0}, {"silence, kick at 0.05 s", 0.05, 0.05}};
    for (const Case& c : cases) {
        Track track = danceTrack(128.0, 10.0, 44100, c.firstBeat);
        for (auto& channel : track.channels)
            std::fill(channel.begin(), channel.begin() + int64_t(c.silentUntil * 44100), 0.0f);
        auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
        analyseAll(*detector, track.channels, floatFormat(44100, 2));
        EXPECT_GT(detector->computeBeatGrid(128.0f), 1.0f) << c.name;

        for (size_t b = 0; b + 1 < track.beats.size(); ++b) {
            const int64_t distance = slotsToMark(*detector, track.beats[b], kZvBeatOnset);
            EXPECT_GE(distance, 0) << c.name << ": no onset at beat " << b;
            EXPECT_LE(distance, 1) << c.name << ": beat " << b;
        }
        const int64_t firstSlot = track.beats[0] / ZvBeatDetector::kSlotFrames;
        // A kick on the first sample has its line in slot 0, though nextMarkAfter never answers
        // that slot.
        EXPECT_EQ(detector->hasMarkAtStart(), c.firstBeat == 0.0) << c.name;
        for (int64_t s = 0; s + 1 < firstSlot; ++s)
            EXPECT_EQ(detector->map()[s] & kZvBeatOnset, 0) << c.name << ": an onset at slot " << s << " before the first kick";
    }
}

// The slots of `map` whose byte has `bits`, in order.
std::vector<int64_t> slotsWith(const uint8_t* map, uint32_t length, uint8_t bits)
{
    std::vector<int64_t> slots;
    for (uint32_t s = 0; s < length; ++s)
        if (map[s] & bits)
            slots.push_back(s);
    return slots;
}

// `lines` (slots of a map of `length` slots whose onsets are `onsets`) lie on the half beats of
// `halfBeat` slots counted from slot `anchor`, within a slot (a tracking pass's step is cut to whole
// slots, and the steps add up a little error), one on every half beat from the map's start to its
// end; a line on an onset may lie off them (a pass takes an onset within its window).
void expectLinesOnHalfBeats(const std::vector<int64_t>& lines, const std::vector<int64_t>& onsets, uint32_t length,
                            double anchor, double halfBeat, const std::string& name)
{
    ASSERT_FALSE(lines.empty()) << name;
    auto onOnset = [&](int64_t slot) { return std::binary_search(onsets.begin(), onsets.end(), slot); };
    for (size_t i = 0; i < lines.size(); ++i) {
        const double halfBeats = (double(lines[i]) - anchor) / halfBeat;
        const double off = (halfBeats - std::round(halfBeats)) * halfBeat;
        EXPECT_TRUE(std::abs(off) <= 1.001 || onOnset(lines[i]))
            << name << ": the line at slot " << lines[i] << " is " << off << " slots off the half beats";
        if (i == 0)
            continue;
        const double gap = double(lines[i] - lines[i - 1]);
        if (onOnset(lines[i]) || onOnset(lines[i - 1])) {
            EXPECT_LT(gap, 2.0 * halfBeat) << name << ": a half beat without a line before slot " << lines[i];
        } else {
            EXPECT_NEAR(gap, halfBeat, 1.001) << name << ": the lines at slots " << lines[i - 1] << " and " << lines[i];
        }
    }
    EXPECT_LE(double(lines.front()), halfBeat + 1.0) << name << ": the first line";
    EXPECT_GE(double(lines.back()), double(length) - 2.0 - halfBeat) << name << ": the last line";
}

// A track without any hits for the lines to be fitted through gets the tracked grid: digital
// silence, and a one-shot (a note struck on the first frame that dies away, the rest silent), at
// several rates, lengths and tempi. Their one or two onsets (the one-shot's strike and the last
// slot, which always carries one) fit every tempo near the given one alike, so the given tempo is
// kept. The forward pass runs from the first onset, and the lines before it are counted back from
// it; the backward pass runs from the last slot. Both place a line on every half beat, and every
// eighth line, from the first, is a bar.
TEST_F(BeatDetectorTest, ATrackWithoutHitsGetsTheTrackedGrid)
{
    struct Case
    {
        const char* name;
        uint32_t rate;
        uint32_t channels;
        double seconds;
        float bpm;
        double note = 0.0; // Hz; 0: silence
        double decay = 0.0; // seconds the note takes to fall by 1/e
    };
    const Case cases[] = {
        {"silence", 44100, 2, 30.0, 122.0f},
        {"silence longer than three minutes", 48000, 1, 190.0, 87.0f},
        {"silence", 96000, 2, 4.0, 174.0f},
        {"silence", 22050, 1, 8.0, 128.0f},
        {"a one-shot", 44100, 2, 2.5, 128.0f, 110.0, 0.01},
        {"a one-shot", 48000, 2, 2.5, 122.0f, 440.0, 0.03},
        {"a one-shot", 96000, 1, 2.2, 140.0f, 60.0, 0.005},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + ", " + std::to_string(c.seconds) + " s at " +
                                 std::to_string(c.rate) + " Hz, " + std::to_string(c.bpm) + " BPM";
        const auto frames = uint32_t(c.seconds * c.rate);
        std::vector<float> sound(frames, 0.0f);
        if (c.note > 0.0)
            for (uint32_t i = 0; i < frames; ++i)
                sound[i] = float(0.8 * std::exp(-double(i) / c.rate / c.decay) *
                                 std::sin(2.0 * std::numbers::pi * c.note * i / c.rate));
        const ZvStreamDescription format = floatFormat(c.rate, c.channels);
        auto detector = ZvBeatDetector::beatDetectorWithFormat(format, nullptr);
        analyseAll(*detector, Planar(c.channels, sound), format);
        ASSERT_TRUE(ZvBeatLine::hitsOf(detector->hitEnvelope(), c.rate).empty()) << name << " has hits";

        const float score = detector->computeBeatGrid(c.bpm);
        const double halfBeat = double(c.rate) * 30.0 / 256.0 / double(c.bpm);
        EXPECT_DOUBLE_EQ(detector->beatPeriod(), 2.0 * halfBeat) << name;
        const uint32_t length = detector->mapLength();
        ASSERT_EQ(length, (frames - 1) / ZvBeatDetector::kSlotFrames + 1) << name;
        const std::vector<int64_t> onsets = slotsWith(detector->map(), length, kZvBeatOnset);
        ASSERT_FALSE(onsets.empty()) << name;
        EXPECT_EQ(onsets.back(), int64_t(length) - 1) << name;
        if (c.note > 0.0) {
            EXPECT_EQ(onsets, (std::vector<int64_t>{0, int64_t(length) - 1})) << name;
            // One line on an onset, the others misses.
            EXPECT_GT(score, 0.0f) << name;
            EXPECT_LT(score, 1.0f) << name;
        } else {
            EXPECT_EQ(onsets.size(), 1u) << name;
            // Its one line on its one onset, no miss.
            EXPECT_EQ(score, std::numeric_limits<float>::infinity()) << name;
        }

        const std::vector<int64_t> lines = slotsWith(detector->map(), length, kZvBeatTracked);
        expectLinesOnHalfBeats(lines, onsets, length, double(onsets.front()), halfBeat, name + ", the grid");
        for (const int64_t line : lines) {
            const bool onset = (detector->map()[line] & kZvBeatOnset) != 0;
            EXPECT_EQ((detector->map()[line] & kZvBeatWithoutOnset) != 0, !onset)
                << name << ": the line at slot " << line;
        }
        expectLinesOnHalfBeats(slotsWith(detector->backMap(), length, kZvBeatTracked), onsets, length,
                               double(length - 1), halfBeat, name + ", the backward pass");

        const std::vector<int64_t> bars = slotsWith(detector->map(), length, kZvBeatBar);
        std::vector<int64_t> everyEighth;
        for (size_t i = 0; i < lines.size(); i += 8)
            everyEighth.push_back(lines[i]);
        EXPECT_EQ(bars, everyEighth) << name;
        EXPECT_EQ(detector->hasMarkAtStart(), lines.front() == 0) << name;
        EXPECT_EQ(detector->countMarks(kZvBeatTracked), lines.size() - (lines.front() == 0 ? 1 : 0)) << name;
    }
}

TEST_F(BeatDetectorTest, RefusesFormatsItCannotAnalyse)
{
    ZvStreamDescription integer = floatFormat(44100, 2);
    integer.formatFlags = kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved;
    EXPECT_FALSE(ZvBeatDetector::beatDetectorWithFormat(integer, nullptr));
    EXPECT_FALSE(ZvBeatDetector::beatDetectorWithFormat(floatFormat(21999, 2), nullptr));
    EXPECT_FALSE(ZvBeatDetector::beatDetectorWithFormat(floatFormat(96001, 2), nullptr));
    EXPECT_TRUE(ZvBeatDetector::beatDetectorWithFormat(floatFormat(22000, 1), nullptr));
    EXPECT_TRUE(ZvBeatDetector::beatDetectorWithFormat(floatFormat(96000, 2, false), nullptr));
    ZvObjectPtr<ZvString> folder = ZvString::stringWithUTF8String(temporaryPath("").c_str());
    EXPECT_FALSE(ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), folder.get()));
}

TEST_F(BeatDetectorTest, MasksFollowTheBitsInTheMap)
{
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    // The analyser never sets 0x02 or 0x04: tracked positions and bars.
    EXPECT_EQ(detector->mask1(), 0x20);
    EXPECT_EQ(detector->mask2(), 0x40);
    struct Case
    {
        uint8_t bits;
        uint8_t mask1;
        uint8_t mask2;
    };
    const Case cases[] = {{0x00, 0x20, 0x40}, {0x02, 0x02, 0x01}, {0x04, 0x20, 0x04}, {0x06, 0x02, 0x04}, {0xF9, 0x20, 0x40}};
    for (const Case& c : cases) {
        detector->setMapLength(0);
        detector->setMapLength(8);
        detector->mutableMap()[5] = c.bits;
        detector->chooseMasks();
        EXPECT_EQ(detector->mask1(), c.mask1) << int(c.bits);
        EXPECT_EQ(detector->mask2(), c.mask2) << int(c.bits);
    }
    detector->reset();
    EXPECT_EQ(detector->mapLength(), 0u);
    EXPECT_EQ(detector->mask1(), 0x20);
    EXPECT_EQ(detector->mask2(), 0x40);
}

TEST_F(BeatDetectorTest, MarksAreReadSlotBySlot)
{
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    detector->setMapLength(10);
    uint8_t* map = detector->mutableMap();
    map[0] = kZvBeatTracked | kZvBeatBar;
    map[3] = kZvBeatTracked | kZvBeatBar;
    map[6] = kZvBeatTracked;
    map[9] = kZvBeatTracked | kZvBeatOnset;
    struct Case
    {
        int64_t position;
        int64_t next;
        int64_t nextOther;
    };
    const Case cases[] = {{0, 768, 768},      {-5, 768, 768},      {767, 768, 768},
                          {768, 1536, 0},     {1535, 1536, 0},     {2304, 0, 0},
                          {2304 + 255, 0, 0}, {100000, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(detector->nextMarkAfter(c.position), c.next) << c.position;
        EXPECT_EQ(detector->nextOtherMarkAfter(c.position), c.nextOther) << c.position;
    }
    // Slot 0 is never counted.
    EXPECT_EQ(detector->countMarks(kZvBeatTracked), 3u);
    EXPECT_EQ(detector->countMarks(kZvBeatBar), 1u);
    EXPECT_EQ(detector->countMarks(0x100 | kZvBeatOnset), 1u);
    EXPECT_EQ(detector->countMarks(0x100), 0u);
}

TEST_F(BeatDetectorTest, TrackBeatsScoresAlignedOnsetsAgainstMisses)
{
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    struct Case
    {
        uint32_t lastOnset; // onsets every 10 slots from 5 up to this one
        bool dropOne;       // no onset at 55
        float score;
    };
    const Case cases[] = {
        {195, false, INFINITY}, // every half beat on an onset
        {195, true, INFINITY},  // a gap with onsets ahead is not a miss
        {95, false, 1.0f},      // ten onsets, then ten half beats with nothing anywhere near
    };
    for (const Case& c : cases) {
        detector->setMapLength(0);
        detector->setMapLength(200);
        uint8_t* map = detector->mutableMap();
        for (uint32_t s = 5; s <= c.lastOnset; s += 10)
            map[s] = kZvBeatOnset;
        if (c.dropOne)
            map[55] = 0;
        EXPECT_EQ(detector->trackBeats(20.0, map, 200, false, 2.4f), c.score) << c.lastOnset;
        for (uint32_t s = 0; s < 200; ++s)
            EXPECT_EQ(map[s] & kZvBeatTracked, 0) << "no marks without marking";

        EXPECT_EQ(detector->trackBeats(20.0, map, 200, true, 2.4f), c.score);
        for (uint32_t s = 5; s < 200; s += 10) {
            const uint8_t expected = s <= c.lastOnset && !(c.dropOne && s == 55) ? kZvBeatTracked
                                                                                  : kZvBeatTracked | kZvBeatWithoutOnset;
            EXPECT_EQ(map[s] & (kZvBeatTracked | kZvBeatWithoutOnset), expected) << s;
        }
    }
    // No onset at all: not a number, never chosen.
    detector->setMapLength(0);
    detector->setMapLength(50);
    EXPECT_TRUE(std::isnan(detector->trackBeats(20.0, detector->mutableMap(), 50, true, 0.3f)));
    EXPECT_EQ(detector->countMarks(0xFF), 0u);
}

TEST_F(BeatDetectorTest, TemposOutsideTheGridRangeLeaveTheMapAlone)
{
    const Track track = danceTrack(120.0, 6.0);
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    analyseAll(*detector, track.channels, floatFormat(44100, 2));
    const float refused[] = {9.9f, 0.0f, -120.0f, 1000.5f, 5000.0f, NAN, INFINITY};
    for (float tempo : refused) {
        EXPECT_EQ(detector->computeBeatGrid(tempo), 0.0f) << tempo;
        EXPECT_EQ(detector->mapLength(), 0u) << tempo;
    }
    // The fastest tempo accepted still ends: its half-beat step is several slots.
    EXPECT_GE(detector->computeBeatGrid(1000.0f), 0.0f);
    EXPECT_GT(detector->mapLength(), 0u);
    // A grid start fixed with a step under one slot ends at once.
    detector->fixGridStart(1.5);
}

TEST_F(BeatDetectorTest, LastAnalysedSlotAlwaysCarriesAnOnset)
{
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(48000, 1), nullptr);
    // Silence, 10,000 frames: frames start at -256, 0, 256, ... below 10,000.
    analyseAll(*detector, Planar{std::vector<float>(10000, 0.0f)}, floatFormat(48000, 1));
    // One energy per whole slot analysed...
    EXPECT_EQ(detector->slotCount(), 10000u / 256);
    detector->computeBeatGrid(120.0f);
    ASSERT_EQ(detector->mapLength(), (10000u - 1) / 256 + 1);
    EXPECT_TRUE(detector->map()[detector->mapLength() - 1] & kZvBeatOnset);
    for (uint32_t s = 0; s + 1 < detector->mapLength(); ++s)
        EXPECT_EQ(detector->map()[s] & kZvBeatOnset, 0) << s;
    // ...grown to the map's length for the bar search.
    EXPECT_EQ(detector->slotCount(), detector->mapLength());
}

TEST_F(BeatDetectorTest, TooShortForOneFrameGivesNoGrid)
{
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    analyseAll(*detector, Planar{sine(200.0, 0.5, 44100, 512)}, floatFormat(44100, 2));
    EXPECT_EQ(detector->computeBeatGrid(120.0f), 0.0f);
    EXPECT_EQ(detector->mapLength(), 0u);
    EXPECT_EQ(detector->nextMarkAfter(0), 0);
}

// Frames that reach past the end read silence, whatever an earlier track left behind in the
// memory or the file, and the file and memory forms give the same map.
TEST_F(BeatDetectorTest, FramesPastTheEndAreZeroPaddedInMemoryAndFile)
{
    const Track longer = danceTrack(140.0, 12.0);
    Track shorter = danceTrack(128.0, 6.0);
    // End in the middle of a slot, on a loud part.
    for (auto& channel : shorter.channels)
        channel.resize(channel.size() - 100);

    auto fresh = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    analyseAll(*fresh, shorter.channels, floatFormat(44100, 2));
    const float freshScore = fresh->computeBeatGrid(128.0f);
    const std::vector<uint8_t> expected(fresh->map(), fresh->map() + fresh->mapLength());

    const std::string path = temporaryPath("signal.tmp");
    {
        ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String(path.c_str());
        ZvObjectPtr<ZvBeatDetector> reused[] = {ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr),
                                                ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), name.get())};
        EXPECT_FALSE(reused[0]->usesFile());
        EXPECT_TRUE(reused[1]->usesFile());
        for (auto& detector : reused) {
            analyseAll(*detector, longer.channels, floatFormat(44100, 2), 3000);
            detector->computeBeatGrid(140.0f);
            detector->reset();
            analyseAll(*detector, shorter.channels, floatFormat(44100, 2), 1000);
            EXPECT_EQ(detector->signalLength(), shorter.channels[0].size());
            EXPECT_EQ(detector->computeBeatGrid(128.0f), freshScore);
            EXPECT_EQ(std::vector<uint8_t>(detector->map(), detector->map() + detector->mapLength()), expected);
        }
    }
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

TEST_F(BeatDetectorTest, CancelStopsAnalysisAtTheNextBlock)
{
    const Track track = danceTrack(128.0, 10.0);
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), nullptr);
    int blocks = 0;
    feed(track.channels, floatFormat(44100, 2), 4096, [&](uint32_t n, const ZvBufferList* list) {
        const uint32_t used = detector->analyse(n, list);
        EXPECT_EQ(used, blocks < 5 ? n : 0u) << blocks;
        if (++blocks == 5)
            detector->cancel();
        return true;
    });
    EXPECT_EQ(detector->signalLength(), 5u * 4096u);
    EXPECT_EQ(detector->computeBeatGrid(128.0f), 0.0f);
    EXPECT_EQ(detector->countMarks(kZvBeatTracked), 0u);

    detector->reset();
    analyseAll(*detector, track.channels, floatFormat(44100, 2));
    EXPECT_GT(detector->computeBeatGrid(128.0f), 1.0f);
}

TEST_F(BeatDetectorTest, CancelFromAnotherThreadStopsTheGrid)
{
    const Track track = danceTrack(128.0, 240.0);
    ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String(temporaryPath("cancel.tmp").c_str());
    auto detector = ZvBeatDetector::beatDetectorWithFormat(floatFormat(44100, 2), name.get());
    analyseAll(*detector, track.channels, floatFormat(44100, 2), 8192);
    std::atomic<bool> started{false};
    float score = -1.0f;
    TestThread worker([&] {
        started = true;
        score = detector->computeBeatGrid(128.0f);
    });
    awaitState([&] { return started.load(); });
    detector->cancel();
    worker.join();
    EXPECT_EQ(score, 0.0f);
    EXPECT_EQ(detector->analyse(0, nullptr), 0u);
}

namespace {

// The grooves of a DJ's library, full length, at both rates: the grid's lines with the tempo the
// tempo analyser finds and with the true tempo (a live groove's average, a stepping one's first
// tempo). A steady groove has every kick within 10 ms of a line and its first sixteen kicks within
// 5 ms on average; a moving one its first kick within 10 ms, its first sixteen within 8 ms on
// average and 70 % of its kicks within 10 ms; every kick of every groove is on a whole beat as the
// deck reads the grid. Tracked from the first onset and counted back from where two passes met,
// the grid crept through intros, slid after breakdowns and took the stream of hats or cracks beside
// the kicks; a live drummer's lines were a quarter beat off; the lines bent through a swaying
// drummer or a tempo step came a half beat out of count on one side, their kicks on off-beats. An
// intro of a rolling bass between the beats, without kicks, kept the straight line off the track;
// the bent lines then started on the bass's phase and carried it, a sixteenth off, onto the body's
// first kicks.
struct GrooveRate
{
    const GrooveCase* groove;
    uint32_t rate;
};

void PrintTo(const GrooveRate& groove, std::ostream* os)
{
    *os << groove.groove->name << " at " << groove.rate << " Hz";
}

class FullLengthArrangedGrooves : public ::testing::TestWithParam<GrooveRate>
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

std::vector<GrooveRate> grooveRates()
{
    std::vector<GrooveRate> all;
    for (const GrooveCase& groove : grooveCases())
        for (const uint32_t rate : {44100u, 48000u})
            all.push_back({&groove, rate});
    return all;
}

// How many kicks have their nearest line on a whole beat as the deck reads the grid: every other
// line, counted from the bar mark before it (the first bar mark for the lines before it).
size_t kicksOnWholeBeats(const ZvBeatDetector& detector, const std::vector<int64_t>& kicks)
{
    std::vector<double> lines;
    std::vector<size_t> bars;
    for (uint32_t s = 0; s < detector.mapLength(); ++s)
        if (detector.map()[s] & kZvBeatTracked) {
            if (detector.map()[s] & kZvBeatBar)
                bars.push_back(lines.size());
            lines.push_back(double(s) * ZvBeatDetector::kSlotFrames);
        }
    if (bars.empty())
        return 0;
    std::vector<bool> whole;
    size_t bar = bars.front();
    for (size_t i = 0, next = 0; i < lines.size(); ++i) {
        if (next < bars.size() && bars[next] == i)
            bar = bars[next++];
        whole.push_back((i > bar ? i - bar : bar - i) % 2 == 0);
    }
    return size_t(std::count_if(kicks.begin(), kicks.end(), [&](int64_t kick) {
        const auto next = std::lower_bound(lines.begin(), lines.end(), double(kick));
        auto nearest = next;
        if (next == lines.end() || (next != lines.begin() && double(kick) - *(next - 1) < *next - double(kick)))
            nearest = next - 1;
        return whole[size_t(nearest - lines.begin())];
    }));
}

// The narrowest and the widest gap between neighbouring lines, in half beats of the groove's
// fastest and slowest tempo: a line left out across a tempo step is a gap of two.
std::pair<double, double> lineGaps(const std::vector<double>& lines, const GrooveCase& groove, uint32_t rate)
{
    const Groove& g = groove.groove;
    double slowest = g.bpm;
    double fastest = g.bpm;
    for (const double bpm : {g.endBpm, g.stepBpm})
        if (bpm > 0.0) {
            slowest = std::min(slowest, bpm);
            fastest = std::max(fastest, bpm);
        }
    slowest -= g.sway;
    fastest += g.sway;
    double narrowest = std::numeric_limits<double>::infinity();
    double widest = 0.0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const double gap = lines[i] - lines[i - 1];
        narrowest = std::min(narrowest, gap / (rate * 30.0 / fastest));
        widest = std::max(widest, gap / (rate * 30.0 / slowest));
    }
    return {narrowest, widest};
}

} // namespace

TEST_P(FullLengthArrangedGrooves, KeepTheirLinesOnTheKicks)
{
    const GrooveCase& groove = *GetParam().groove;
    const uint32_t rate = GetParam().rate;
    const Track track = grooveCaseTrack(groove, rate);
    ASSERT_FALSE(track.channels.empty()) << "the recorded drum kits are missing (Debian packages hydrogen-data and "
                                            "hydrogen-drumkits, in "
                                         << drumKitFolder() << ")";
    const ZvStreamDescription format = floatFormat(rate, 2);
    auto tempo = ZvBpmDetector::bpmDetectorWithFormat(format, nullptr);
    auto scanned = ZvBeatDetector::beatDetectorWithFormat(format, nullptr);
    auto typed = ZvBeatDetector::beatDetectorWithFormat(format, nullptr);
    feed(track.channels, format, 4096, [&](uint32_t n, const ZvBufferList* list) {
        tempo->analyse(n, list);
        scanned->analyse(n, list);
        typed->analyse(n, list);
        return true;
    });
    const double trueTempo = grooveCaseTempo(groove);
    const float found = tempo->computeBpm();
    if (!groove.moving) {
        EXPECT_NEAR(found, trueTempo, 0.02);
    }
    for (auto [detector, bpm] : {std::pair{scanned.get(), found}, std::pair{typed.get(), float(trueTempo)}}) {
        SCOPED_TRACE("grid for " + std::to_string(bpm) + " BPM");
        detector->computeBeatGrid(bpm);
        const std::vector<double> lines = gridLines(*detector);
        const KickFigures figures = kickFigures(lines, track.beats, rate);
        const size_t onBeats = kicksOnWholeBeats(*detector, track.beats);
        const auto [narrowest, widest] = lineGaps(lines, groove, rate);
        const std::string text = figures.text() + ", " + std::to_string(onBeats) + " of " +
                                 std::to_string(track.beats.size()) + " kicks on whole beats, gaps of " +
                                 std::to_string(narrowest) + "-" + std::to_string(widest) + " half beats";
        EXPECT_LE(figures.firstMs, 10.0) << text;
        // The deck locks whole beats to whole beats: a kick on a half-beat line plays off the beat.
        EXPECT_EQ(onBeats, track.beats.size()) << text;
        // One line every half beat, none left out or doubled where the tempo moves.
        EXPECT_GT(narrowest, 0.75) << text;
        EXPECT_LT(widest, 1.25) << text;
        if (groove.moving) {
            EXPECT_LE(figures.firstSixteenMs, 8.0) << text;
            EXPECT_GE(figures.within, 0.7) << text;
        } else {
            EXPECT_LE(figures.firstSixteenMs, 5.0) << text;
            EXPECT_LE(figures.farthestMs, 10.0) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Library, FullLengthArrangedGrooves, ::testing::ValuesIn(grooveRates()),
                         [](const ::testing::TestParamInfo<GrooveRate>& info) {
                             return info.param.groove->name + "_" + std::to_string(info.param.rate);
                         });
