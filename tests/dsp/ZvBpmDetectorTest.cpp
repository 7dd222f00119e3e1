#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvBpmDetector.h"
#include "foundation/ZvString.h"
#include "tests/dsp/AnalysisFixture.h"
#include "tests/dsp/ArrangedTrack.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;
using namespace AnalysisFixture;

namespace {

class BpmDetectorTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

std::string temporaryPath(const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/" + name;
}

float analyseTrack(ZvBpmDetector& detector, const Planar& signal, const ZvStreamDescription& format,
                   uint32_t block = 4096)
{
    feed(signal, format, block, [&](uint32_t n, const ZvBufferList* list) {
        EXPECT_EQ(detector.analyse(n, list), n & ~1u);
        return true;
    });
    return detector.computeBpm();
}

Planar clicks(double bpm, double seconds, uint32_t rate)
{
    std::vector<float> out(size_t(seconds * rate), 0.0f);
    for (double t = 0.1; t < seconds; t += 60.0 / bpm) {
        const auto first = size_t(t * rate);
        for (size_t n = 0; n < size_t(0.03 * rate) && first + n < out.size(); ++n)
            out[first + n] = float(0.9 * std::exp(-double(n) / (0.006 * rate)) * std::sin(0.02 * double(n)));
    }
    return {out};
}

} // namespace

TEST_F(BpmDetectorTest, ScaleTempoTable)
{
    struct Case
    {
        int32_t index;
        float expected;
    };
    const Case cases[] = {{1, 120.0f * (0.5714286f * 2.0f)}, {2, 150.0f}, {3, 120.0f * 1.33f},
                          {4, 120.0f * (0.7518797f * 2.0f)}, {5, 192.0f}, {6, 210.0f},
                          {7, 240.0f}, {8, 120.0f * 2.66f}, {9, 384.0f}, {10, 420.0f},
                          {-1, 105.0f}, {-2, 96.0f}, {-3, 120.0f * 0.7518797f}, {-4, 120.0f * 0.665f},
                          {-5, 75.0f}, {-6, 120.0f * 0.5714286f}, {-7, 60.0f}, {-8, 120.0f * 0.37593985f},
                          {-9, 37.5f}, {-10, 120.0f * 0.2857143f}, {0, 120.0f}, {11, 120.0f}, {-11, 120.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(scaleTempo(120.0f, c.index), c.expected) << "index " << c.index;
}

// Kicks after an intro: the tempo is the kicks' (within 0.02 BPM) whatever comes before them, also
// when the intro stays below the loudness the refinement starts from for more than ten beats (the
// notes, the pad), at 44.1 and 48 kHz.
TEST_F(BpmDetectorTest, AnIntroBeforeTheKicksLeavesTheirTempo)
{
    const Intro intros[] = {Intro::Pickup, Intro::OffBeatHats, Intro::TonalNotes,
                            Intro::Vocal,  Intro::Pad,         Intro::BreakFill};
    for (const uint32_t rate : {44100u, 48000u})
        for (const Intro intro : intros) {
            const Track track = introTrack(intro, rate, 30.0);
            auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(rate, 2), nullptr);
            EXPECT_NEAR(analyseTrack(*detector, track.channels, floatFormat(rate, 2)), kIntroTempo, 0.02)
                << introName(intro) << ", " << rate << " Hz";
        }
}

// Full-length arranged tracks as a DJ's library holds them, analysed as the scanner does (the
// envelope in a file): 8 or 16 bars of hats and claps without kicks (with an off-beat bass or
// without), four-on-the-floor, a breakdown without kicks (or with a riff every 3/4 beat, or with
// kicks), the body again; 220-260 s at 44.1 and 48 kHz. The tempo is the track's within 0.02 BPM,
// whatever the intro holds: a phase taken from the intro's first beats (its off-beat bass) made
// the period that drifted from there onto the kicks win, 0.08-0.13 BPM slow.
TEST_F(BpmDetectorTest, FullLengthArrangedTracksKeepTheirTempo)
{
    using Hats = Arrangement::Hats;
    struct Case
    {
        Arrangement arrangement;
        uint32_t rate;
    };
    const Case cases[] = {
        {{.bpm = 120.0, .introBars = 16, .hats = Hats::Sixteenths}, 44100},
        {{.bpm = 122.0, .introBars = 8, .hats = Hats::Eighths}, 48000},
        {{.bpm = 124.0, .introBars = 16, .hats = Hats::OffBeats, .bodyBars = 32, .breakdownBars = 32, .riff = true},
         48000},
        {{.bpm = 125.0, .introBars = 8, .hats = Hats::Sixteenths, .bodyBars = 32, .breakdownBars = 32, .riff = true},
         44100},
        {{.bpm = 126.0, .introBars = 16, .hats = Hats::Eighths, .bodyBars = 64, .breakdownBars = 32, .lastBodyBars = 32,
          .lead = 0.37},
         44100},
        {{.bpm = 127.0, .introBars = 16, .hats = Hats::Sixteenths, .introBass = false, .breakdownKicks = true}, 44100},
        {{.bpm = 128.0, .introBars = 8, .hats = Hats::OffBeats, .bodyBars = 32, .breakdownBars = 32, .riff = true},
         48000},
        {{.bpm = 130.0, .introBars = 16, .hats = Hats::Sixteenths, .bodyBars = 32, .breakdownBars = 32, .riff = true},
         48000},
    };
    const std::string path = temporaryPath("arranged-envelope.tmp");
    ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String(path.c_str());
    for (const Case& c : cases) {
        const Track track = arrangedTrack(c.arrangement, c.rate);
        const ZvStreamDescription format = floatFormat(c.rate, 2);
        auto detector = ZvBpmDetector::bpmDetectorWithFormat(format, name.get());
        ASSERT_TRUE(detector);
        EXPECT_NEAR(analyseTrack(*detector, track.channels, format), c.arrangement.bpm, 0.02)
            << arrangementName(c.arrangement) << ", " << c.rate << " Hz, "
            << double(track.channels[0].size()) / c.rate << " s";
    }
}

TEST_F(BpmDetectorTest, RefusesFormatsItCannotAnalyse)
{
    struct Case
    {
        ZvStreamDescription format;
        bool accepted;
    };
    ZvStreamDescription integer = floatFormat(44100, 2);
    integer.formatFlags = kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved;
    ZvStreamDescription unpacked = floatFormat(44100, 2);
    unpacked.formatFlags &= ~kZvFormatFlagIsPacked;
    const Case cases[] = {{floatFormat(44100, 2), true}, {floatFormat(22000, 1), true},
                          {floatFormat(96000, 2), true}, {floatFormat(21999, 2), false},
                          {floatFormat(96001, 2), false}, {floatFormat(44100, 2, false), true},
                          {integer, false},             {unpacked, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ZvBpmDetector::bpmDetectorWithFormat(c.format, nullptr) != nullptr, c.accepted)
            << c.format.sampleRate << " Hz, flags " << c.format.formatFlags;
}

TEST_F(BpmDetectorTest, UnopenableFileGivesNoDetector)
{
    // A folder cannot be opened as the envelope file.
    ZvObjectPtr<ZvString> folder = ZvString::stringWithUTF8String(temporaryPath("").c_str());
    EXPECT_EQ(ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), folder.get()), nullptr);
}

// The tempo of a generated dance loop, folded into 75-150, within 0.02 BPM at 44.1 and 48 kHz.
TEST_F(BpmDetectorTest, FindsTheTempoOfDanceTracks)
{
    struct Case
    {
        double bpm;
        double expected;
    };
    const Case cases[] = {{120.0, 120.0}, {128.0, 128.0}, {140.0, 140.0}, {174.0, 87.0}};
    for (const uint32_t rate : {44100u, 48000u})
        for (const Case& c : cases) {
            const Track track = danceTrack(c.bpm, 40.0, rate);
            auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(rate, 2), nullptr);
            ASSERT_TRUE(detector);
            const float found = analyseTrack(*detector, track.channels, floatFormat(rate, 2));
            EXPECT_NEAR(found, c.expected, 0.02) << c.bpm << " BPM, " << rate << " Hz";
        }
}

TEST_F(BpmDetectorTest, FoldsSlowAndFastClickTracks)
{
    struct Case
    {
        double bpm;
        double expected;
    };
    const Case cases[] = {{60.0, 120.0}, {120.0, 120.0}, {180.0, 90.0}};
    for (const Case& c : cases) {
        auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(48000, 1), nullptr);
        const float found = analyseTrack(*detector, clicks(c.bpm, 30.0, 48000), floatFormat(48000, 1));
        EXPECT_NEAR(found, c.expected, 0.5) << c.bpm << " BPM";
    }
}

TEST_F(BpmDetectorTest, TrackShorterThanOneWindowStillGivesItsTempo)
{
    // Eight seconds is a sixth of one transform window: the window is zero-padded.
    const Track track = danceTrack(128.0, 8.0);
    auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), nullptr);
    EXPECT_NEAR(analyseTrack(*detector, track.channels, floatFormat(44100, 2)), 128.0, 0.5);
    EXPECT_LT(detector->decimatedLength(), 3u * ZvBpmDetector::kWindowSize);
}

TEST_F(BpmDetectorTest, SilenceGivesZero)
{
    auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), nullptr);
    const Planar silence{std::vector<float>(44100 * 5, 0.0f)};
    EXPECT_EQ(analyseTrack(*detector, silence, floatFormat(44100, 2)), 0.0f);
    EXPECT_EQ(detector->computeBpm(), 0.0f);
}

TEST_F(BpmDetectorTest, AnalyseTakesEvenFrameCountsAtMost8192)
{
    auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 1), nullptr);
    const Planar tone{sine(100.0, 0.5, 44100, 20000)};
    struct Case
    {
        uint32_t offered;
        uint32_t used;
    };
    const Case cases[] = {{1, 0}, {2, 2}, {7, 6}, {4096, 4096}, {8192, 8192}, {20000, 8192}};
    for (const Case& c : cases) {
        const uint32_t before = detector->envelopeLength();
        feed(tone, floatFormat(44100, 1), c.offered, [&](uint32_t n, const ZvBufferList* list) {
            EXPECT_EQ(detector->analyse(n, list), c.used) << c.offered;
            return false;
        });
        EXPECT_EQ(detector->envelopeLength() - before, c.used / 2) << c.offered;
    }
}

TEST_F(BpmDetectorTest, InterleavedMonoAndFileBackedInputsGiveTheSameTempo)
{
    const Track track = danceTrack(140.0, 20.0);
    auto reference = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), nullptr);
    const float expected = analyseTrack(*reference, track.channels, floatFormat(44100, 2));
    ASSERT_NEAR(expected, 140.0, 0.5);

    auto interleaved = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2, false), nullptr);
    EXPECT_EQ(analyseTrack(*interleaved, track.channels, floatFormat(44100, 2, false), 1000), expected);

    const std::string path = temporaryPath("envelope.tmp");
    {
        ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String(path.c_str());
        auto fileBacked = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), name.get());
        ASSERT_TRUE(fileBacked);
        EXPECT_TRUE(fileBacked->usesFile());
        EXPECT_EQ(analyseTrack(*fileBacked, track.channels, floatFormat(44100, 2)), expected);
        EXPECT_EQ(fileBacked->envelopeLength(), reference->envelopeLength());
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    // The detector removes its file when it goes.
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

TEST_F(BpmDetectorTest, ResultIsKeptUntilReset)
{
    auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), nullptr);
    const float first = analyseTrack(*detector, danceTrack(120.0, 15.0).channels, floatFormat(44100, 2));
    ASSERT_NEAR(first, 120.0, 0.5);
    // More signal of another tempo changes nothing once the result is known...
    EXPECT_EQ(analyseTrack(*detector, danceTrack(140.0, 15.0).channels, floatFormat(44100, 2)), first);
    // ...until reset starts over.
    detector->reset();
    EXPECT_EQ(detector->envelopeLength(), 0u);
    EXPECT_NEAR(analyseTrack(*detector, danceTrack(140.0, 15.0).channels, floatFormat(44100, 2)), 140.0, 0.5);
}

TEST_F(BpmDetectorTest, CancelStopsAnalysisAtTheNextBlock)
{
    const Track track = danceTrack(128.0, 20.0);
    auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), nullptr);
    int blocks = 0;
    feed(track.channels, floatFormat(44100, 2), 4096, [&](uint32_t n, const ZvBufferList* list) {
        const uint32_t used = detector->analyse(n, list);
        if (blocks++ < 10) {
            EXPECT_EQ(used, n);
            if (blocks == 10)
                detector->cancel();
        } else {
            EXPECT_EQ(used, 0u);
        }
        return true;
    });
    EXPECT_EQ(detector->envelopeLength(), 10u * 2048u);
    EXPECT_EQ(detector->computeBpm(), 0.0f);

    // reset clears the request.
    detector->reset();
    EXPECT_NEAR(analyseTrack(*detector, track.channels, floatFormat(44100, 2)), 128.0, 0.5);
}

TEST_F(BpmDetectorTest, CancelFromAnotherThreadStopsComputeBpm)
{
    // A four-minute file-backed track keeps the transforms and the period search busy for a few
    // milliseconds. A cancel that lands while they run makes computeBpm answer 0; one that a busy
    // machine delays past their end proves nothing, so the run is tried again until one lands.
    const Track track = danceTrack(128.0, 240.0);
    ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String(temporaryPath("cancel.tmp").c_str());
    auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 2), name.get());
    constexpr int kTries = 50;
    int interrupted = 0;
    for (int attempt = 0; attempt < kTries && interrupted == 0; ++attempt) {
        detector->reset();
        feed(track.channels, floatFormat(44100, 2), 8192, [&](uint32_t n, const ZvBufferList* list) {
            detector->analyse(n, list);
            return true;
        });
        std::atomic<bool> started{false};
        float result = -1.0f;
        TestThread worker([&] {
            started = true;
            result = detector->computeBpm();
        });
        awaitState([&] { return started.load(); });
        detector->cancel();
        worker.join();
        if (result == 0.0f)
            ++interrupted;
        else
            EXPECT_NEAR(result, 128.0, 0.02) << "a search the cancel came too late for";
        EXPECT_EQ(detector->computeBpm(), 0.0f);
        EXPECT_EQ(detector->analyse(0, nullptr), 0u);
    }
    EXPECT_EQ(interrupted, 1) << "no cancel stopped the search in " << kTries << " tries";
}

TEST_F(BpmDetectorTest, CombAverageReadsThreeBeatsThenSkipsOne)
{
    // A held level for the first 40,000 envelope values (0.5 in, 1.0 out of the follower),
    // then silence up to 100,000. A comb of period 5000 from 6000 reads 6000, 11000, 16000,
    // then 25998, 30998, 35998 (a group starts two values early), all loud, then nine quiet
    // values up to 95992: 6 of 15. A plain comb would read 7 loud values of 19.
    auto detector = ZvBpmDetector::bpmDetectorWithFormat(floatFormat(44100, 1), nullptr);
    std::vector<float> held(200000, 0.0f);
    std::fill(held.begin(), held.begin() + 80000, 0.5f);
    feed(Planar{held}, floatFormat(44100, 1), 8192, [&](uint32_t n, const ZvBufferList* list) {
        detector->analyse(n, list);
        return true;
    });
    ASSERT_EQ(detector->envelopeLength(), 100000u);
    EXPECT_NEAR(detector->combAverage(6000, 5000, 100000), 6.0 / 15.0, 1e-3);
    EXPECT_NEAR(detector->combAverage(6000, 5000, 36000), 1.0, 1e-3);
    // An end at or before the start reads nothing; a period of 0 reads nothing.
    EXPECT_EQ(detector->combAverage(100, 10, 100), 0.0f);
    EXPECT_EQ(detector->combAverage(0, 0, 100), 0.0f);
    // Reads past the envelope's end are silence.
    EXPECT_EQ(detector->combAverage(100000, 3000, 130000), 0.0f);
}
