/*
 * Checks a loudness detector that filters audio, sorts 50 ms windows into a histogram of 0.01 dB
 * steps and turns the level of the loudest 5 % into a gain. Most tests pass a planar signal
 * through trackGainOf or measure, which feed it block by block and then ask for the track gain.
 * That request also ends the track, so tests that keep one detector depend on the order of their
 * calls. The last test writes the same samples to a WAVE file, lets the flac tools analyse it and
 * compares the two gains.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvGainDetector.h"
#include "tests/dsp/AnalysisFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;
using namespace AnalysisFixture;

namespace {

// metaflac reports the gain to an 89 dB reference (its analysis is calibrated to 64.82 dB);
// ours is calibrated to 67.85 dB, so every gain of ours is this much higher.
constexpr double kReferenceDifference = 67.85 - 64.82;

class GainDetectorTest : public ::testing::Test
{
protected:
    // Runs before each test, so repeated initialisation within one process has to be harmless.
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

// Feeds the whole signal and closes the track. The detector keeps its album history, so a second
// call on the same detector measures the next track. The format must be the one the detector was
// made with.
float measure(ZvGainDetector& detector, const Planar& signal, const ZvStreamDescription& format,
              uint32_t block = 4096)
{
    feed(signal, format, block, [&](uint32_t n, const ZvBufferList* list) {
        // The answer is the number of frames taken, capped at kMaxFrames for larger blocks.
        EXPECT_EQ(detector.analyse(n, list), std::min(n, ZvGainDetector::kMaxFrames));
        return true;
    });
    return detector.trackGain();
}

// Uses a new detector for each call, so no earlier track can influence the result. The rate must
// be one that the factory accepts, because the detector is used straight away.
float trackGainOf(const Planar& signal, uint32_t rate, uint32_t block = 4096)
{
    const ZvStreamDescription format = floatFormat(rate, uint32_t(signal.size()));
    auto detector = ZvGainDetector::gainDetectorWithFormat(format);
    return measure(*detector, signal, format, block);
}

// The signal as 16-bit samples, and back as the floats that the reference tool will see.
std::vector<int16_t> quantise(const std::vector<float>& x)
{
    // Full scale is 32767 in both directions: 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives
    // 16384, as lround rounds halves away from zero. Clamping before the cast keeps samples beyond
    // full scale from wrapping round.
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = int16_t(std::lround(std::clamp(double(x[i]) * 32767.0, -32768.0, 32767.0)));
    return out;
}

// Both helpers write the host's byte order, which is what RIFF expects on a little-endian machine.
void put32(std::FILE* f, uint32_t v) { std::fwrite(&v, 4, 1, f); }
void put16(std::FILE* f, uint16_t v) { std::fwrite(&v, 2, 1, f); }

// Needs at least one channel, and the others must be as long as the first, whose length sets the
// frame count.
bool writeWave(const std::string& path, const std::vector<std::vector<int16_t>>& channels, uint32_t rate)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const auto count = uint16_t(channels.size());
    const auto frames = uint32_t(channels[0].size());
    const uint32_t bytes = frames * count * 2;
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8-byte header: 44 bytes of headers less 8 is 36, plus the
    // samples. Ten seconds of 44100 Hz stereo hold 1764000 bytes, so 1764036 is written.
    put32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, count);
    put32(f, rate);
    put32(f, rate * count * 2);
    put16(f, uint16_t(count * 2));
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, bytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
            std::fwrite(&channel[i], 2, 1, f);
    // Buffered samples may reach the disk only here, so a failing close counts as a failed write.
    return std::fclose(f) == 0;
}

// The track gain that metaflac computes for the 16-bit channels; NaN when it cannot be had.
double referenceGain(const std::vector<std::vector<int16_t>>& channels, uint32_t rate, const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    const std::string base = std::string(folder ? folder : "/tmp") + "/" + name;
    if (!writeWave(base + ".wav", channels, rate))
        return NAN;
    // The steps are joined by && so that a failure in one gives a non-zero status for the whole
    // command. --force lets a rerun overwrite the .flac file left by the previous one.
    const std::string command = "flac --silent --force -o '" + base + ".flac' '" + base + ".wav' && metaflac --add-replay-gain '" +
                                base + ".flac' && metaflac --show-tag=REPLAYGAIN_TRACK_GAIN '" + base + ".flac' > '" +
                                base + ".txt'";
    if (std::system(command.c_str()) != 0)
        return NAN;
    std::FILE* f = std::fopen((base + ".txt").c_str(), "r");
    if (!f)
        return NAN;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    double gain = NAN;
    // The number is followed by a unit, at which %lf stops. A line without the expected tag
    // converts nothing and ends up as NaN.
    if (!read || std::sscanf(line, "REPLAYGAIN_TRACK_GAIN=%lf", &gain) != 1)
        return NAN;
    return gain;
}

} // namespace

TEST_F(GainDetectorTest, RefusesFormatsAndRatesItHasNoFilterFor)
{
    const uint32_t accepted[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (uint32_t rate : accepted)
        EXPECT_TRUE(ZvGainDetector::gainDetectorWithFormat(floatFormat(rate, 2))) << rate;
    // 44000 lies close to 44100 and is still refused: rates must match exactly, with no nearest
    // filter chosen.
    const uint32_t refused[] = {96000, 88200, 44000, 37800, 0};
    for (uint32_t rate : refused)
        EXPECT_FALSE(ZvGainDetector::gainDetectorWithFormat(floatFormat(rate, 2))) << rate;
    // Rate and channel count are acceptable here, so only the sample format can cause the refusal.
    ZvStreamDescription integer = floatFormat(44100, 2);
    integer.formatFlags = kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved;
    EXPECT_FALSE(ZvGainDetector::gainDetectorWithFormat(integer));
    EXPECT_FALSE(ZvGainDetector::gainDetectorWithFormat(floatFormat(44100, 0)));
}

TEST_F(GainDetectorTest, WindowIsFiftyMilliseconds)
{
    struct Case
    {
        uint32_t rate;
        uint32_t window;
    };
    // The length is rate / 20 rounded up, not to nearest: 11025 / 20 = 551.25 gives 552.
    const Case cases[] = {{44100, 2205}, {48000, 2400}, {11025, 552}, {22050, 1103}, {8000, 400}};
    for (const Case& c : cases)
        EXPECT_EQ(ZvGainDetector::gainDetectorWithFormat(floatFormat(c.rate, 1))->windowLength(), c.window);
}

TEST_F(GainDetectorTest, FilterIirRunsTheDifferenceEquation)
{
    // Two samples of history before each array.
    const float a[3] = {1.0f, -0.5f, 0.25f};
    const float b[3] = {2.0f, 1.0f, -1.0f};
    const float input[6] = {0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 2.0f};
    float output[6] = {0.25f, -0.5f};
    // The pointers skip the two history samples, which the filter reads at negative offsets. The
    // first result is 2 * 1 + 1 * 1 - 1 * 0.5 + 0.5 * -0.5 - 0.25 * 0.25 = 2.1875. The comparison
    // below starts at 0, so it also catches a filter that overwrites its history.
    ZvGainDetector::filterIir(input + 2, output + 2, 4, a, b, 2);
    float y[6] = {0.25f, -0.5f};
    for (int i = 2; i < 6; ++i)
        y[i] = 2.0f * input[i] + 1.0f * input[i - 1] - 1.0f * input[i - 2] + 0.5f * y[i - 1] - 0.25f * y[i - 2];
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(output[i], y[i]) << i;
}

TEST_F(GainDetectorTest, GainOfHistogramTakesTheLoudestFivePercent)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> bins; // bin, count
        float gain;
    };
    // A bin is a hundredth of a dB, so bin 6500 means 65 dB and the gain is 67.85 less that. An
    // empty histogram gives 0 instead of 67.85, which keeps "nothing measured" apart from "silence
    // measured".
    const Case cases[] = {
        {{}, 0.0f},
        {{{0, 7}}, 67.85f},
        {{{6500, 1}}, 67.85f - 65.0f},
        // 100 windows: the 5 loudest decide; the bin where they run out is the level.
        {{{3000, 95}, {7000, 5}}, 67.85f - 70.0f},
        {{{3000, 96}, {7000, 4}}, 67.85f - 30.0f},
        // One loud window in a hundred is below the 5 %.
        {{{11999, 1}, {0, 99}}, 67.85f},
        {{{11999, 5}, {0, 95}}, 67.85f - 119.99f},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> histogram(ZvGainDetector::kHistogramSize, 0);
        for (auto [bin, count] : c.bins)
            histogram[bin] = count;
        EXPECT_FLOAT_EQ(ZvGainDetector::gainOfHistogram(histogram.data(), ZvGainDetector::kHistogramSize), c.gain);
    }
}

TEST_F(GainDetectorTest, SilenceFillsBinZeroAndLoudToneIsFarQuieter)
{
    const Planar silence{std::vector<float>(44100, 0.0f)};
    EXPECT_FLOAT_EQ(trackGainOf(silence, 44100), 67.85f);
    const Planar tone{sine(1000.0, 1.0, 44100, 44100)};
    EXPECT_LT(trackGainOf(tone, 44100), 0.0f);
}

TEST_F(GainDetectorTest, MonoAndStereoOfTheSameContentAgree)
{
    const std::vector<float> noise = pinkNoise(44100 * 3, 0.1);
    const float mono = trackGainOf(Planar{noise}, 44100);
    const float stereo = trackGainOf(Planar{noise, noise}, 44100);
    // Channel power has to be averaged: a sum would put stereo about 3 dB above mono. The
    // tolerance allows a shift of one histogram bin.
    EXPECT_NEAR(mono, stereo, 0.011);
    // Interleaved stereo is the same signal.
    auto interleaved = ZvGainDetector::gainDetectorWithFormat(floatFormat(44100, 2, false));
    EXPECT_NEAR(measure(*interleaved, Planar{noise, noise}, floatFormat(44100, 2, false)), stereo, 0.011);
}

TEST_F(GainDetectorTest, BlockSizesDoNotChangeTheResult)
{
    const std::vector<float> noise = pinkNoise(30000, 0.2, 7);
    const float expected = trackGainOf(Planar{noise}, 48000, 8192);
    // The window at 48000 Hz is 2400 frames, so these blocks fall below, exactly on and just past
    // its end. The 30000 frames make 12.5 windows, leaving an unfinished one at the end.
    const uint32_t blocks[] = {1, 7, 10, 11, 2400, 2401, 5000, 9000};
    for (uint32_t block : blocks)
        EXPECT_NEAR(trackGainOf(Planar{noise}, 48000, block), expected, 0.011) << block;
}

TEST_F(GainDetectorTest, LessThanOneWindowGivesZero)
{
    // One frame short of the 2205 that fill a window, so the histogram stays empty.
    EXPECT_EQ(trackGainOf(Planar{sine(1000.0, 0.5, 44100, 2204)}, 44100), 0.0f);
}

TEST_F(GainDetectorTest, SecondCallGivesTheAlbumGain)
{
    const ZvStreamDescription format = floatFormat(44100, 1);
    auto detector = ZvGainDetector::gainDetectorWithFormat(format);
    const float loud = measure(*detector, Planar{sine(1000.0, 0.9, 44100, 44100)}, format);
    EXPECT_EQ(detector->windowPosition(), 0u);
    // Nothing analysed since: the album so far, which is only the loud track.
    EXPECT_FLOAT_EQ(detector->trackGain(), loud);

    const float quiet = measure(*detector, Planar{sine(1000.0, 0.01, 44100, 44100 * 3)}, format);
    // 20 * log10(0.9 / 0.01) is 39.08 dB. The quiet track must be judged alone: with the loud
    // windows still counted, the loudest 5 % would be loud ones and the difference would vanish.
    EXPECT_NEAR(quiet - loud, 39.08, 0.02);
    // The album's loudest 5 % are in the loud track (a quarter of the windows).
    const float album = detector->trackGain();
    // The album holds 20 loud and 60 quiet windows; 5 % of 80 is 4, which the loud ones cover.
    EXPECT_FLOAT_EQ(album, loud);
    EXPECT_FLOAT_EQ(detector->albumGain(), album);

    // Reset must drop the album too, or the next call would answer the album gain instead of 0.
    detector->reset();
    EXPECT_EQ(detector->trackGain(), 0.0f);
}

TEST_F(GainDetectorTest, TrackEndingOnAWindowBoundaryGetsItsOwnGain)
{
    const ZvStreamDescription format = floatFormat(44100, 1);
    auto detector = ZvGainDetector::gainDetectorWithFormat(format);
    const float loud = measure(*detector, Planar{sine(1000.0, 0.9, 44100, 2205 * 20)}, format);
    EXPECT_LT(loud, 0.0f);
    // Exactly one window: the window is complete when the gain is asked for.
    const float quiet = measure(*detector, Planar{sine(1000.0, 0.01, 44100, 2205)}, format);
    EXPECT_EQ(detector->windowPosition(), 0u);
    EXPECT_NEAR(quiet - loud, 39.08, 0.05);
}

// The reference tool on the same 16-bit audio; the gains differ by the reference levels.
TEST_F(GainDetectorTest, AgreesWithTheReferenceAnalysis)
{
    struct Case
    {
        // Also the base name of the temporary files, so it must suit a shell command.
        const char* name;
        std::vector<float> left;
        std::vector<float> right;
        uint32_t rate;
    };
    const Case cases[] = {
        {"sine", sine(1000.0, 1.0, 44100, 44100 * 10), sine(1000.0, 1.0, 44100, 44100 * 10), 44100},
        {"pink", pinkNoise(44100 * 10, 0.15, 3), pinkNoise(44100 * 10, 0.15, 4), 44100},
        {"pink48", pinkNoise(48000 * 10, 0.05, 5), pinkNoise(48000 * 10, 0.05, 6), 48000},
    };
    for (const Case& c : cases) {
        const std::vector<std::vector<int16_t>> pcm{quantise(c.left), quantise(c.right)};
        const double reference = referenceGain(pcm, c.rate, c.name);
        // Missing tools fail the test rather than skip it.
        ASSERT_FALSE(std::isnan(reference)) << "metaflac (package flac) is needed for " << c.name;

        // The detector hears the quantised samples, not the original floats, so rounding to 16
        // bits affects both sides alike.
        Planar heard(2);
        for (int ch = 0; ch < 2; ++ch)
            for (int16_t s : pcm[size_t(ch)])
                heard[size_t(ch)].push_back(float(s) / 32767.0f);
        const float ours = trackGainOf(heard, c.rate);
        // metaflac prints two decimals; our histogram steps are 0.01 dB.
        EXPECT_NEAR(ours - reference, kReferenceDifference, 0.021) << c.name << ": ours " << ours
                                                                    << ", reference " << reference;
    }
}
