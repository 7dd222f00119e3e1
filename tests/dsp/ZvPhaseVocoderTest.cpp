#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvFourier.h"
#include "audio/dsp/ZvPhaseVocoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Dsp;

namespace {

constexpr double kTwoPi = 6.283185307179586;

class PhaseVocoderTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }

    // An engine whose hop-derived values are set (by analysing silence), ready for spectra
    // written by the test.
    static ZvObjectPtr<ZvFourier> engine(int32_t n, int32_t hop)
    {
        auto fourier = ZvFourier::fourierWithSize(n, 44100);
        if (fourier)
            fourier->analyse(hop);
        return fourier;
    }

    // Runs `body` on an engine of each stretcher's frame size and of a small one.
    template <class Body>
    static void forEachFrameSize(Body body)
    {
        for (int32_t n : {2816, 3072, 256}) {
            SCOPED_TRACE("n " + std::to_string(n));
            auto fourier = engine(n, n / 4);
            ASSERT_TRUE(fourier);
            body(*fourier);
        }
    }
};

void fillSine(float* destination, std::size_t count, double hertz, double amplitude, double phase = 0.0)
{
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = float(amplitude * std::sin(kTwoPi * hertz * double(i) / 44100.0 + phase));
}

// Two peaks in the magnitudes, each falling off as 1 / (1 + distance): one valley between
// them and no plateau anywhere. Equal heights an even distance apart put the valley in the
// one bin half-way.
void twoPeaks(ZvFourier& fourier, int32_t first, int32_t second, float firstHeight = 10.0f,
              float secondHeight = 10.0f)
{
    float* m = fourier.magnitudes();
    for (int32_t k = 0; k < fourier.half(); ++k)
        m[k] = firstHeight / float(1 + std::abs(k - first)) + secondHeight / float(1 + std::abs(k - second));
}

// Frames A and B with the same value in every bin: no phase advance anywhere.
void flatFrames(ZvFourier& fourier)
{
    for (int32_t k = 0; k <= fourier.half(); ++k) {
        fourier.frameA()[2 * k] = fourier.frameB()[2 * k] = 1.0f;
        fourier.frameA()[2 * k + 1] = fourier.frameB()[2 * k + 1] = 0.0f;
    }
}

std::complex<float> bin(const float* spectrum, int32_t k)
{
    return {spectrum[2 * k], spectrum[2 * k + 1]};
}

TEST_F(PhaseVocoderTest, BarkScale)
{
    struct Case
    {
        float hertz;
        float bark;
    };
    // Below 20 Hz a floor; below 2 Bark and above 20.1 Bark the scale is stretched.
    for (const Case& c : {Case{0.0f, 0.01f}, Case{19.9f, 0.01f}, Case{100.0f, 0.95574f},
                          Case{1000.0f, 8.52743f}, Case{4000.0f, 17.46329f}, Case{15000.0f, 23.85964f}}) {
        SCOPED_TRACE(c.hertz);
        EXPECT_NEAR(barkValue(c.hertz), c.bark, 1e-4f);
    }
}

TEST_F(PhaseVocoderTest, SpectrumWithoutMaximaHasNoPeaks)
{
    auto fourier = engine(256, 64);
    ASSERT_TRUE(fourier);
    flatFrames(*fourier);
    for (int32_t k = 0; k < 128; ++k)
        fourier->magnitudes()[k] = 200.0f - float(k);  // falling everywhere
    EXPECT_EQ(fourier->findPeaks(0.02f, 1.0f), -1.0f);
    EXPECT_EQ(fourier->peaks()[0].peak, -1);

    for (int32_t k = 0; k < 128; ++k)
        fourier->magnitudes()[k] = 0.0f;  // silence
    fourier->findPeaks(0.02f, 1.0f);
    EXPECT_EQ(fourier->peaks()[0].peak, -1);
}

TEST_F(PhaseVocoderTest, PeaksSplitTheSpectrumIntoRegions)
{
    auto fourier = engine(256, 64);  // half 128, bins of 172.3 Hz
    ASSERT_TRUE(fourier);
    flatFrames(*fourier);
    twoPeaks(*fourier, 10, 40);
    const float lastBark = fourier->findPeaks(0.02f, 1.0f);

    const ZvSpectralRegion* peaks = fourier->peaks();
    EXPECT_EQ(peaks[0].start, 0);
    EXPECT_EQ(peaks[0].peak, 10);
    EXPECT_EQ(peaks[0].end, 25);
    EXPECT_EQ(peaks[1].start, 25);
    EXPECT_EQ(peaks[1].peak, 40);
    EXPECT_EQ(peaks[1].end, 128 - 5);  // the last region reaches up to half - 5
    EXPECT_EQ(peaks[2].peak, -1);
    EXPECT_FLOAT_EQ(lastBark, barkValue(40 * fourier->binWidth()));
    // No phase advance: each peak sits at its bin's centre frequency.
    EXPECT_FLOAT_EQ(peaks[10].frequency, 10 * fourier->binWidth());
    EXPECT_FLOAT_EQ(peaks[40].frequency, 40 * fourier->binWidth());
}

TEST_F(PhaseVocoderTest, RegionEndsBeforeASilentBin)
{
    auto fourier = engine(256, 64);
    ASSERT_TRUE(fourier);
    flatFrames(*fourier);
    twoPeaks(*fourier, 10, 40);
    for (int32_t k = 20; k < 30; ++k)
        fourier->magnitudes()[k] = 0.0f;
    fourier->findPeaks(0.02f, 1.0f);
    const ZvSpectralRegion* peaks = fourier->peaks();
    EXPECT_EQ(peaks[0].end, 19);    // the bin before the first silent one
    EXPECT_EQ(peaks[1].start, 30);  // silent bins belong to no region
    EXPECT_EQ(peaks[1].peak, 40);
}

// Peak picking as a plain walk over every bin, one bin at a time: what findPeaks must keep
// answering, however it finds its way through the spectrum. Clears frames A and B as
// findPeaks does and answers the regions found.
std::vector<ZvSpectralRegion> walkPeaks(const ZvFourier& fourier, std::vector<float>& frameA,
                                        std::vector<float>& frameB, float maskDistance, float factor,
                                        float& lastBark)
{
    const int32_t half = fourier.half();
    const float width = fourier.binWidth();
    const float* m = fourier.magnitudes();
    std::vector<ZvSpectralRegion> peaks(std::size_t(half) + 1, ZvSpectralRegion{0, 0, 0, 0.0f});
    auto clear = [&](int32_t first, int32_t last) {
        for (int32_t k = std::max(first, 0); k <= std::min(last, half); ++k)
            frameA[2 * k] = frameA[2 * k + 1] = frameB[2 * k] = frameB[2 * k + 1] = 0.0f;
    };
    float previousBark = -1.0f;
    float previousMagnitude = -1.0f;
    int32_t count = 0;
    int32_t k = 1;
    while (k <= half - 2) {
        while (m[k] == 0.0f && k < half - 2) {
            ++k;
            peaks[count].start = int16_t(k);
        }
        if (m[k] != 0.0f && m[k + 1] < m[k] && m[k - 1] < m[k]) {
            const float hertz = float(k) * width;
            const float bark = barkValue(hertz);
            float distance = std::fabs(previousBark - bark);
            if (count > 0 && distance <= maskDistance && previousMagnitude < m[k]) {
                --count;
                distance = 1.0f;
            }
            if (distance > maskDistance) {
                if (factor * hertz > 20000.0f || hertz > 20000.0f) {
                    clear(peaks[count].start, half - 1);
                    break;
                }
                previousMagnitude = m[k];
                peaks[count].peak = int16_t(k);
                do
                    ++k;
                while (k < half - 1 && m[k] != 0.0f && !(m[k] < m[k - 1] && m[k] < m[k + 1]));
                peaks[count].end = int16_t(m[k] == 0.0f ? k - 1 : k);
                peaks[count + 1].start = int16_t(k);
                previousBark = bark;
                const float peakHertz = float(peaks[count].peak) * width;
                if (factor * peakHertz < 20.0f || peakHertz < 20.0f)
                    clear(peaks[count].start, peaks[count].end - 1);
                ++count;
            }
        }
        ++k;
    }
    if (count != 0)
        peaks[count - 1].end = int16_t(half - 5);
    peaks.resize(std::size_t(count));
    lastBark = previousBark;
    return peaks;
}

TEST_F(PhaseVocoderTest, PeakPickingAgreesWithAPlainWalkOverEveryBin)
{
    // Spectra full of maxima, with silent stretches of every length (some across the 64-bin
    // boundaries), flat tops, silence at both ends, at the frame sizes the stretchers use.
    std::mt19937 random(1234);
    forEachFrameSize([&](ZvFourier& each) {
        ZvFourier* fourier = &each;
        const int32_t half = fourier->half();
        for (int pattern = 0; pattern < 40; ++pattern) {
            float* m = fourier->magnitudes();
            std::uniform_real_distribution<float> level(0.001f, 1.0f);
            for (int32_t k = 0; k < half; ++k)
                m[k] = level(random);
            std::uniform_int_distribution<int32_t> bin(0, half - 1);
            std::uniform_int_distribution<int32_t> length(1, pattern % 4 == 0 ? 150 : 12);
            for (int run = 0; run < pattern % 9; ++run) {
                const int32_t from = run == 0 ? 60 + pattern % 8 : bin(random);
                for (int32_t k = from; k < std::min(half, from + length(random)); ++k)
                    m[k] = 0.0f;
            }
            for (int flat = 0; flat < pattern % 5; ++flat) {
                const int32_t k = std::max(1, bin(random) - 1);
                m[k + 1] = m[k];
            }
            if (pattern % 3 == 1)
                m[1] = m[half - 2] = m[half - 3] = 0.0f;
            if (pattern % 3 == 2)
                m[half - 1] = 0.0f;
            std::uniform_real_distribution<float> value(-1.0f, 1.0f);
            for (int32_t k = 0; k < 2 * (half + 1); ++k) {
                fourier->frameA()[k] = value(random);
                fourier->frameB()[k] = value(random);
            }
            const float maskDistance = std::array{0.02f, 0.2f, 1.5f}[pattern % 3];
            const float factor = std::array{1.0f, 2.0f, 0.01f, 1.0f}[pattern % 4];

            std::vector<float> frameA(fourier->frameA(), fourier->frameA() + 2 * (half + 1));
            std::vector<float> frameB(fourier->frameB(), fourier->frameB() + 2 * (half + 1));
            float expectedBark = 0.0f;
            const std::vector<ZvSpectralRegion> expected =
                walkPeaks(*fourier, frameA, frameB, maskDistance, factor, expectedBark);

            const float bark = fourier->findPeaks(maskDistance, factor);
            SCOPED_TRACE("pattern " + std::to_string(pattern));
            EXPECT_EQ(bark, expectedBark);
            const ZvSpectralRegion* peaks = fourier->peaks();
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(peaks[i].peak, expected[i].peak) << "region " << i;
                EXPECT_EQ(peaks[i].start, expected[i].start) << "region " << i;
                EXPECT_EQ(peaks[i].end, expected[i].end) << "region " << i;
            }
            EXPECT_EQ(peaks[expected.size()].peak, -1);
            EXPECT_EQ(std::memcmp(frameA.data(), fourier->frameA(), frameA.size() * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(frameB.data(), fourier->frameB(), frameB.size() * sizeof(float)), 0);
        }
    });
}

TEST_F(PhaseVocoderTest, PhaseAnglesFollowTheArctangent)
{
    // Every direction around the circle at many sizes, the axes, both zeros, and values whose
    // ratio sits on either side of the series' switch at tan(pi/8).
    std::vector<float> re;
    std::vector<float> im;
    for (int i = 0; i < 4000; ++i) {
        const double angle = -3.14159265 + 6.2831853 * double(i) / 3999.0;
        const double size = std::pow(10.0, double(i % 13) - 6.0);
        re.push_back(float(size * std::cos(angle)));
        im.push_back(float(size * std::sin(angle)));
    }
    const float edges[][2] = {{1.0f, 0.0f},  {-1.0f, 0.0f}, {0.0f, 1.0f},  {0.0f, -1.0f}, {-1.0f, -0.0f},
                              {0.0f, 0.0f},  {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {1.0f, 0.41421354f},
                              {1.0f, 0.41421360f}, {-3.0f, 3.0f}, {2.0f, -2.0f}, {1e-30f, 1e30f},
                              {std::numeric_limits<float>::infinity(), 1.0f}, {std::nanf(""), 1.0f}};
    for (const auto& edge : edges) {
        re.push_back(edge[0]);
        im.push_back(edge[1]);
    }
    std::vector<float> angles(re.size(), 99.0f);
    phaseAngles(re.data(), im.data(), angles.data(), uint32_t(re.size()));
    for (std::size_t i = 0; i < re.size(); ++i) {
        const float expected = std::atan2(im[i], re[i]);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(angles[i])) << i;
            continue;
        }
        // Two units in the last place of the answer, or of the smallest normal angle.
        const float unit = std::max(std::fabs(expected), 1e-30f) * 2.4e-7f;
        EXPECT_NEAR(angles[i], expected, unit) << "(" << re[i] << ", " << im[i] << ")";
        EXPECT_EQ(std::signbit(angles[i]), std::signbit(expected)) << "(" << re[i] << ", " << im[i] << ")";
    }
    // One at a time takes the plain path: the same values.
    for (std::size_t i = 0; i < re.size(); i += 7) {
        float one = 0.0f;
        phaseAngles(&re[i], &im[i], &one, 1);
        EXPECT_EQ(std::memcmp(&one, &angles[i], sizeof one), 0) << i;
    }
}

TEST_F(PhaseVocoderTest, PeakFrequencyComesFromThePhaseAdvance)
{
    auto fourier = engine(256, 64);  // four hops per frame
    ASSERT_TRUE(fourier);
    flatFrames(*fourier);
    twoPeaks(*fourier, 10, 40);
    // B lags A by 0.3 rad at bin 10 and leads by 1.0 rad at bin 40.
    for (auto [k, advance] : {std::pair{10, 0.3f}, std::pair{40, -1.0f}}) {
        fourier->frameB()[2 * k] = std::cos(advance);
        fourier->frameB()[2 * k + 1] = std::sin(advance);
    }
    fourier->findPeaks(0.02f, 1.0f);
    const float perRadian = fourier->frequencyPerRadian();
    // 0.3 * 4 = 1.2 rad; -1.0 * 4 = -4 rad, which wraps to 2.2832 rad.
    EXPECT_NEAR(fourier->peaks()[10].frequency, 10 * fourier->binWidth() + perRadian * 1.2f, 1e-3f);
    EXPECT_NEAR(fourier->peaks()[40].frequency,
                40 * fourier->binWidth() + perRadian * (-4.0f + float(kTwoPi)), 1e-3f);
}

TEST_F(PhaseVocoderTest, PeakFrequencyOfARealSine)
{
    constexpr int32_t n = 3072;
    constexpr int32_t hop = 768;
    for (double hertz : {440.0, 1000.0, 3333.3}) {
        SCOPED_TRACE(hertz);
        auto fourier = ZvFourier::fourierWithSize(n, 44100);
        ASSERT_TRUE(fourier);
        fillSine(fourier->inputBuffer(), n + hop, hertz, 0.5);
        fourier->analyse(hop);
        fourier->findPeaks(0.02f, 1.0f);
        const int32_t peak = fourier->strongestBin();
        ASSERT_EQ(std::lround(hertz / fourier->binWidth()), peak);
        bool listed = false;
        for (const ZvSpectralRegion* r = fourier->peaks(); r->peak != -1; ++r)
            listed = listed || r->peak == peak;
        EXPECT_TRUE(listed);
        // Far better than the bin width of 14.4 Hz.
        EXPECT_NEAR(fourier->peaks()[peak].frequency, hertz, 0.05);
    }
}

TEST_F(PhaseVocoderTest, PeaksCloserThanTheMaskDistanceMerge)
{
    struct Case
    {
        float mask;
        float secondHeight;
        std::vector<int16_t> peaks;
    };
    // Bins 200 and 202 of a 4096-point frame lie 0.068 Bark apart.
    for (const Case& c : {Case{0.02f, 12.0f, {200, 202}}, Case{0.2f, 12.0f, {202}},
                          Case{0.2f, 8.0f, {200}}}) {
        SCOPED_TRACE(c.mask);
        SCOPED_TRACE(c.secondHeight);
        auto fourier = engine(4096, 1024);
        ASSERT_TRUE(fourier);
        flatFrames(*fourier);
        twoPeaks(*fourier, 200, 202, 10.0f, c.secondHeight);
        fourier->findPeaks(c.mask, 1.0f);
        std::vector<int16_t> found;
        for (const ZvSpectralRegion* r = fourier->peaks(); r->peak != -1; ++r)
            found.push_back(r->peak);
        EXPECT_EQ(found, c.peaks);
        EXPECT_EQ(fourier->peaks()[0].start, 0);  // a merged region keeps the first one's start
    }
}

TEST_F(PhaseVocoderTest, NothingIsKeptThatTransposesAboveTwentyKilohertz)
{
    struct Case
    {
        float factor;
        int32_t regions;
    };
    // Bin 40 is 6891 Hz: kept at factor 2, over 20 kHz at factor 3.
    for (const Case& c : {Case{2.0f, 2}, Case{3.0f, 1}}) {
        SCOPED_TRACE(c.factor);
        auto fourier = engine(256, 64);
        ASSERT_TRUE(fourier);
        flatFrames(*fourier);
        twoPeaks(*fourier, 10, 40);
        fourier->findPeaks(0.02f, c.factor);
        int32_t regions = 0;
        while (fourier->peaks()[regions].peak != -1)
            ++regions;
        EXPECT_EQ(regions, c.regions);
        // Frames A and B are cleared from the dropped region's start upward, and only there.
        for (int32_t k = 0; k <= 128; ++k) {
            const float expected = c.regions == 1 && k >= 25 && k <= 127 ? 0.0f : 1.0f;
            EXPECT_EQ(fourier->frameA()[2 * k], expected) << k;
            EXPECT_EQ(fourier->frameB()[2 * k], expected) << k;
        }
    }
}

TEST_F(PhaseVocoderTest, RegionsThatTransposeBelowTwentyHertzAreCleared)
{
    struct Case
    {
        int32_t lowPeak;
        float factor;
        bool cleared;
    };
    // 4096 points: bins of 10.8 Hz.
    for (const Case& c : {Case{1, 1.0f, true}, Case{3, 1.0f, false}, Case{3, 0.5f, true},
                          Case{50, 0.5f, false}, Case{50, 0.03f, true}}) {
        SCOPED_TRACE(c.lowPeak);
        SCOPED_TRACE(c.factor);
        auto fourier = engine(4096, 1024);
        ASSERT_TRUE(fourier);
        flatFrames(*fourier);
        twoPeaks(*fourier, c.lowPeak, c.lowPeak + 400);  // an even distance: one valley bin
        fourier->findPeaks(0.02f, c.factor);
        const ZvSpectralRegion& low = fourier->peaks()[0];
        ASSERT_EQ(low.peak, c.lowPeak);
        for (int32_t k = low.start; k < low.end; ++k)
            EXPECT_EQ(fourier->frameB()[2 * k], c.cleared ? 0.0f : 1.0f) << k;
        EXPECT_EQ(fourier->frameB()[2 * low.end], 1.0f);  // the next region is untouched
        EXPECT_EQ(fourier->frameA()[2 * (c.lowPeak + 400)], 1.0f);
    }
}

TEST_F(PhaseVocoderTest, PeakGateIgnoresFaintMaxima)
{
    auto fourier = engine(256, 64);
    ASSERT_TRUE(fourier);
    flatFrames(*fourier);
    twoPeaks(*fourier, 10, 40);
    for (int32_t k = 26; k < 128; ++k)
        fourier->magnitudes()[k] *= 1e-6f;  // the second peak sinks below the gate
    fourier->setPeakGateThreshold(2.048e-5f);
    fourier->findPeaks(0.02f, 1.0f);
    EXPECT_EQ(fourier->peaks()[0].peak, 10);
    EXPECT_EQ(fourier->peaks()[1].peak, -1);
}

TEST_F(PhaseVocoderTest, SmoothingWeightsGrowUpToTheLimit)
{
    auto fourier = ZvFourier::fourierWithSize(3072, 44100);
    ASSERT_TRUE(fourier);
    float* weights = fourier->makeSmoothingWeights(200.0f);
    ASSERT_NE(weights, nullptr);
    const float width = fourier->binWidth();
    const int32_t limit = int32_t(200.0f / width);  // 13
    ASSERT_EQ(limit, 13);
    EXPECT_EQ(weights[0], 0.0f);
    for (int32_t i = 1; i < limit; ++i)
        EXPECT_LT(weights[i], weights[i + 1]) << i;
    for (int32_t i = limit; i < fourier->half(); ++i)
        ASSERT_EQ(weights[i], weights[limit]) << i;
    const double expected = 0.26 * std::atan(4.0 * std::log(0.1 * limit * width) - 18.0) + 0.4;
    EXPECT_NEAR(weights[limit], expected, 1e-5);
    EXPECT_NEAR(weights[1], 0.26 * std::atan(4.0 * std::log(0.1 * width) - 18.0) + 0.4, 1e-5);

    // A higher limit smooths the high bins harder.
    float* stronger = fourier->makeSmoothingWeights(570.0f);
    ASSERT_NE(stronger, nullptr);
    EXPECT_GT(stronger[500], weights[500]);
    ZvFourier::freeBuffer(weights);
    ZvFourier::freeBuffer(stronger);
}

TEST_F(PhaseVocoderTest, SmoothingIsSymmetricAcrossFrequencyAndKeepsTheSum)
{
    auto fourier = engine(1024, 256);
    ASSERT_TRUE(fourier);
    const int32_t half = fourier->half();
    std::vector<float> weights(half, 0.6f);
    weights[0] = 0.0f;
    float* b = fourier->frameB();
    std::memset(b, 0, (1024 + 2) * sizeof(float));
    b[2 * 200] = 1.0f;
    b[2 * 200 + 1] = -2.0f;

    fourier->smoothSpectrum(weights.data());

    EXPECT_LT(b[2 * 200], 1.0f);
    double sumRe = 0.0;
    double sumIm = 0.0;
    for (int32_t k = 0; k < half; ++k) {
        sumRe += b[2 * k];
        sumIm += b[2 * k + 1];
    }
    EXPECT_NEAR(sumRe, 1.0, 1e-4);
    EXPECT_NEAR(sumIm, -2.0, 1e-4);
    for (int32_t d = 1; d < 20; ++d) {
        EXPECT_NEAR(b[2 * (200 - d)], b[2 * (200 + d)], 1e-6f) << d;
        EXPECT_NEAR(b[2 * (200 - d) + 1], b[2 * (200 + d) + 1], 1e-6f) << d;
        EXPECT_GT(b[2 * (200 + d)], 0.0f) << d;
    }

    // Zero weights leave the spectrum as it is.
    std::vector<float> none(half, 0.0f);
    std::vector<float> before(b, b + 2 * half);
    fourier->smoothSpectrum(none.data());
    for (int32_t i = 0; i < 2 * half; ++i)
        ASSERT_EQ(b[i], before[i]) << i;
}

TEST_F(PhaseVocoderTest, SmoothingEqualsTheRecursionRunBinByBin)
{
    // The stretchers' weight tables and a strong one, on a spectrum with loud and faint bins:
    // the smoothed spectrum is what the forward and backward recursions give when run one bin
    // after the other, to within float rounding of the spectrum's level.
    std::mt19937 random(99);
    forEachFrameSize([&](ZvFourier& each) {
        ZvFourier* fourier = &each;
        const int32_t half = fourier->half();
        float* made[2] = {fourier->makeSmoothingWeights(200.0f), fourier->makeSmoothingWeights(570.0f)};
        ASSERT_TRUE(made[0] && made[1]);
        std::vector<float> strong(half, 0.7f);
        for (const float* weights : {static_cast<const float*>(made[0]), static_cast<const float*>(made[1]),
                                     static_cast<const float*>(strong.data())}) {
            float* b = fourier->frameB();
            std::uniform_real_distribution<float> value(-1.0f, 1.0f);
            for (int32_t k = 0; k < 2 * half; ++k)
                b[k] = value(random) * (k % 37 == 0 ? 100.0f : (k % 5 == 0 ? 1e-4f : 1.0f));
            std::vector<double> re(half);
            std::vector<double> im(half);
            float loudest = 0.0f;
            for (int32_t k = 0; k < half; ++k) {
                re[k] = b[2 * k];
                im[k] = b[2 * k + 1];
                loudest = std::max({loudest, std::fabs(b[2 * k]), std::fabs(b[2 * k + 1])});
            }
            double previousRe = 0.0;
            double previousIm = 0.0;
            for (int32_t k = 0; k < half; ++k) {
                re[k] = previousRe = weights[k] * previousRe + (1.0 - weights[k]) * re[k];
                im[k] = previousIm = weights[k] * previousIm + (1.0 - weights[k]) * im[k];
            }
            previousRe = previousIm = 0.0;
            for (int32_t k = half - 1; k >= 0; --k) {
                re[k] = previousRe = weights[k] * previousRe + (1.0 - weights[k]) * re[k];
                im[k] = previousIm = weights[k] * previousIm + (1.0 - weights[k]) * im[k];
            }

            fourier->smoothSpectrum(weights);

            for (int32_t k = 0; k < half; ++k) {
                ASSERT_NEAR(b[2 * k], re[k], 4e-7 * loudest) << "bin " << k;
                ASSERT_NEAR(b[2 * k + 1], im[k], 4e-7 * loudest) << "bin " << k;
            }
        }
        for (float* weights : made)
            ZvFourier::freeBuffer(weights);
    });
}

class TrackPeaksTest : public PhaseVocoderTest
{
protected:
    // One engine of 256 points with peaks at 10 and 40 and distinct values in frame B.
    ZvObjectPtr<ZvFourier> prepared()
    {
        auto fourier = engine(256, 64);
        flatFrames(*fourier);
        for (int32_t k = 0; k <= 128; ++k) {
            fourier->frameB()[2 * k] = 1.0f + 0.01f * float(k);
            fourier->frameB()[2 * k + 1] = 0.5f - 0.02f * float(k);
        }
        twoPeaks(*fourier, 10, 40);
        fourier->findPeaks(0.02f, 1.0f);
        return fourier;
    }
};

TEST_F(TrackPeaksTest, FirstFrameCopiesTheRegionsAndClearsTheRest)
{
    auto fourier = prepared();
    ASSERT_TRUE(fourier);
    // Leftovers that must not reach the inverse transform.
    for (int32_t i = 0; i < 258; ++i)
        fourier->synthesisSpectrum()[i] = 99.0f;

    fourier->trackPeaks(0, nullptr);

    const float* out = fourier->synthesisSpectrum();
    for (int32_t k = 0; k <= 128; ++k) {
        SCOPED_TRACE(k);
        // No previous output: every region keeps frame B's phase.
        const std::complex<float> expected = k < 128 - 5 ? bin(fourier->frameB(), k) : 0.0f;
        EXPECT_EQ(bin(out, k), expected);
    }
    EXPECT_EQ(bin(fourier->previousOutput(), 30), bin(fourier->frameB(), 30));
    EXPECT_EQ(fourier->referenceBins()[10], 10);
    EXPECT_EQ(fourier->referenceBins()[40], 40);
    const ZvSpectralRegion& r = fourier->regions()[30];
    EXPECT_EQ(r.start, 25);
    EXPECT_EQ(r.peak, 40);
    EXPECT_EQ(r.end, 123);
    EXPECT_EQ(fourier->regions()[24].peak, 10);
}

TEST_F(TrackPeaksTest, RegionTurnsByThePreviousOutputPhaseLessFrameA)
{
    auto fourier = prepared();
    ASSERT_TRUE(fourier);
    const float previousPhase = 1.1f;
    const float phaseA = -0.4f;
    const std::complex<float> before = bin(fourier->frameB(), 37);
    fourier->previousOutput()[2 * 40] = 2.0f * std::cos(previousPhase);
    fourier->previousOutput()[2 * 40 + 1] = 2.0f * std::sin(previousPhase);
    fourier->frameA()[2 * 40] = 0.5f * std::cos(phaseA);
    fourier->frameA()[2 * 40 + 1] = 0.5f * std::sin(phaseA);

    fourier->trackPeaks(0, nullptr);

    const std::complex<float> turned = before * std::polar(1.0f, previousPhase - phaseA);
    EXPECT_NEAR(fourier->synthesisSpectrum()[2 * 37], turned.real(), 1e-5f);
    EXPECT_NEAR(fourier->synthesisSpectrum()[2 * 37 + 1], turned.imag(), 1e-5f);
    // The other region had no history and keeps its phase.
    EXPECT_EQ(bin(fourier->synthesisSpectrum(), 12), bin(fourier->frameB(), 12));
}

TEST_F(TrackPeaksTest, MovedPeakTakesItsPhaseFromTheNearestOldPeak)
{
    struct Case
    {
        int32_t belowPeak;  // the old peak of bin 39
        int32_t endPeaks[2];  // the old peaks of bins E - 1 and E
        int32_t track;
        int32_t expected;
    };
    // The old region of bin 40 ended at E = 60 and had its peak elsewhere.
    for (const Case& c : {Case{41, {30, 30}, 1, 41},     // one bin away: that peak
                          Case{39, {41, 41}, 1, 39},     // a tie goes to bin 39's
                          Case{70, {43, 90}, 1, 42},     // three bins above: two up
                          Case{38, {38, 38}, 1, 38},     // two below: two down
                          Case{60, {60, 90}, 1, 44},     // far above: four up
                          Case{20, {20, 20}, -3, 36},    // far below: four down
                          Case{41, {30, 30}, 0, 40}}) {  // speed 1: no matching
        SCOPED_TRACE(c.expected);
        auto fourier = prepared();
        ASSERT_TRUE(fourier);
        ZvSpectralRegion* regions = fourier->regions();
        regions[40] = {30, 33, 60, 0.0f};
        regions[39].peak = int16_t(c.belowPeak);
        regions[59].peak = int16_t(c.endPeaks[0]);
        regions[60].peak = int16_t(c.endPeaks[1]);
        fourier->trackPeaks(c.track, nullptr);
        EXPECT_EQ(fourier->referenceBins()[40], c.expected);
    }
}

TEST_F(TrackPeaksTest, SimilarBinsCoupleToTheReferenceChannel)
{
    auto reference = prepared();
    auto other = prepared();
    ASSERT_TRUE(reference && other);
    reference->trackPeaks(0, nullptr);
    // The second channel: like the first up to bin 60, then far louder.
    for (int32_t k = 61; k < 128; ++k)
        other->magnitudes()[k] *= 10.0f;
    for (int32_t k = 0; k <= 128; ++k)
        reference->previousOutput()[2 * k] = 3.0f;  // a history of the reference's own
    other->trackPeaks(0, reference.get());

    for (int32_t k : {5, 30, 60}) {
        EXPECT_EQ(other->coupled()[k], 1) << k;
        EXPECT_FLOAT_EQ(other->previousOutput()[2 * k], (3.0f + other->synthesisSpectrum()[2 * k]) * 0.33329999f) << k;
    }
    for (int32_t k : {61, 100}) {
        EXPECT_EQ(other->coupled()[k], 0) << k;
        EXPECT_EQ(other->previousOutput()[2 * k], other->synthesisSpectrum()[2 * k]) << k;
    }
}

class TransientTest : public PhaseVocoderTest
{
protected:
    // Runs one frame with a spectrum of `level` in bins 2-20 and answers the test's verdict.
    static bool frame(ZvFourier& fourier, const float* window, float level, bool reverse)
    {
        float* spectrum = fourier.synthesisSpectrum();
        std::memset(spectrum, 0, 258 * sizeof(float));
        for (int32_t k = 2; k <= 20; ++k)
            spectrum[2 * k] = level;
        const bool seen = fourier.detectTransient(reverse);
        fourier.synthesise(window);
        return seen;
    }
};

TEST_F(TransientTest, SuddenRiseOrFallIsSeen)
{
    struct Case
    {
        float base;
        float jump;
        bool reverse;
        bool seen;
    };
    for (const Case& c : {Case{100.0f, 3.0f, false, true}, Case{100.0f, 3.0f, true, false},
                          Case{100.0f, 1.2f, false, false}, Case{100.0f, 0.3f, true, true},
                          Case{100.0f, 0.3f, false, false},
                          Case{0.001f, 3.0f, false, false}}) {  // too quiet to count
        SCOPED_TRACE(c.jump);
        SCOPED_TRACE(c.reverse);
        auto fourier = engine(256, 64);
        ASSERT_TRUE(fourier);
        float* window = fourier->makeWindow(64);
        for (int i = 0; i < 6; ++i)
            EXPECT_FALSE(frame(*fourier, window, c.base, c.reverse)) << i;  // steady
        EXPECT_EQ(frame(*fourier, window, c.base * c.jump, c.reverse), c.seen);
        ZvFourier::freeBuffer(window);
    }
}

TEST_F(PhaseVocoderTest, TransposeMovesAPartialAndKeepsItsPhaseRunning)
{
    constexpr int32_t n = 3072;
    constexpr int32_t hop = 768;
    for (float factor : {1.5f, 0.75f, 2.0f}) {
        SCOPED_TRACE(factor);
        auto fourier = ZvFourier::fourierWithSize(n, 44100);
        ASSERT_TRUE(fourier);
        fillSine(fourier->inputBuffer(), n + hop, 1000.0, 0.5);
        fourier->analyse(hop);
        fourier->findPeaks(0.02f, factor);
        fourier->trackPeaks(0, nullptr);
        const int32_t peak = fourier->strongestBin();
        const float hertz = fourier->peaks()[peak].frequency;

        fourier->transpose(factor, nullptr);

        // The strongest bin of the new spectrum is the moved partial's.
        const float* moved = fourier->synthesisSpectrum();
        int32_t strongest = 0;
        for (int32_t k = 1; k < n / 2; ++k)
            if (std::abs(bin(moved, k)) > std::abs(bin(moved, strongest)))
                strongest = k;
        EXPECT_NEAR(strongest * fourier->binWidth(), 1000.0 * factor, fourier->binWidth());
        EXPECT_NEAR(std::abs(bin(moved, strongest)), 0.5 * n / 4, 0.5 * n / 4 * 0.25);

        // The region's bins start from the shift's phase advance over one hop.
        const double shift = (factor * hertz - hertz) / fourier->binWidth();
        const double expected = std::fmod(shift * hop / n * kTwoPi, kTwoPi);
        EXPECT_NEAR(fourier->phaseOffsets()[peak], expected, 1e-3);
        EXPECT_EQ(fourier->phaseOffsets()[peak + 3], fourier->phaseOffsets()[peak]);
    }
}

TEST_F(PhaseVocoderTest, TransposeToNothingGivesSilence)
{
    auto fourier = ZvFourier::fourierWithSize(1024, 44100);
    ASSERT_TRUE(fourier);
    fillSine(fourier->inputBuffer(), 1024 + 256, 2000.0, 0.5);
    fourier->analyse(256);
    fourier->findPeaks(0.02f, 1.0f);
    fourier->trackPeaks(0, nullptr);
    fourier->transpose(0.0f, nullptr);
    for (int32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(fourier->synthesisSpectrum()[i], 0.0f) << i;
}

} // namespace
