/*
 * Drives ZvFourier through its cycle and compares the results with a direct double-precision
 * transform or with values worked out by hand. Samples go into inputBuffer, analyse(hop) turns
 * them into two overlapping spectra and the magnitudes of the later one, a spectrum is copied to
 * synthesisSpectrum, and synthesise(window) crossfades the new frame with the previous one into
 * one of two output buffers. An engine carries its strongest bin, previous output and buffer index
 * from cycle to cycle, so the order of calls matters. The last test builds engines on several
 * threads at once.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvFourier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Dsp;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// SetUp runs before each test body, so Accelerate is initialised before the first engine is made,
// whichever test runs first or alone.
class FourierTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

// The fixed seed makes a signal repeatable, so a failing bin or sample can be reproduced.
std::vector<float> randomSignal(std::size_t count, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(count);
    for (float& x : signal)
        x = value(generator);
    return signal;
}

// The Hann window the engine analyses with, in double: 0 at both ends, 1 at the two middle
// points.
double hann(int32_t i, int32_t n)
{
    // Both halves share the same values: for n = 8 the indices mirror to 0 1 2 3 3 2 1 0, and
    // dividing by n - 2 = 6 gives 0, 0.25, 0.75, 1, 1, 0.75, 0.25, 0. A plain division by n would
    // not reach 1 at the two middle points.
    const int32_t mirrored = i < n / 2 ? i : n - 1 - i;
    return 0.5 - 0.5 * std::cos(kTwoPi * mirrored / (n - 2));
}

// The spectrum analyse should give for one frame: windowed, rotated so that the frame's
// centre comes first, transformed without normalisation, DC removed.
std::vector<std::complex<double>> expectedSpectrum(const float* frame, int32_t n)
{
    const int32_t half = n / 2;
    std::vector<double> rotated(n);
    for (int32_t j = 0; j < n; ++j) {
        // Starts reading at the centre and wraps: with n = 32, j = 0 takes sample 16 and j = 16
        // takes sample 0. The window goes by the original index i, so it stays aligned with the
        // frame.
        const int32_t i = (j + half) % n;
        rotated[j] = double(frame[i]) * hann(i, n);
    }
    // Real input needs only bins 0 to n / 2. The sum starts at bin 1, so bin 0 keeps its initial
    // zero, which stands for the removed DC.
    std::vector<std::complex<double>> bins(half + 1);
    for (int32_t k = 1; k <= half; ++k)
        for (int32_t j = 0; j < n; ++j)
            bins[k] += rotated[j] * std::polar(1.0, -kTwoPi * k * j / n);
    return bins;
}

// The phase starts at zero at the first sample, so two calls with the same arguments give
// identical signals.
void fillSine(float* destination, std::size_t count, double hertz, double rate, double amplitude)
{
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = float(amplitude * std::sin(kTwoPi * hertz * double(i) / rate));
}

TEST_F(FourierTest, InitRefusesUnusableSizes)
{
    struct Case
    {
        int32_t size;
        uint32_t rate;
    };
    // 15 and 17 are odd, 14 is even but still refused while 16 is accepted in the next test, and
    // 65536 is too large. The last case has a usable size and fails only for its rate of 0.
    for (const Case& c : {Case{15, 44100}, Case{17, 44100}, Case{14, 44100}, Case{0, 44100},
                          Case{-16, 44100}, Case{65536, 44100}, Case{1024, 0}}) {
        SCOPED_TRACE(c.size);
        EXPECT_FALSE(ZvFourier::fourierWithSize(c.size, c.rate));
    }
}

TEST_F(FourierTest, InitDerivesBinGeometry)
{
    auto fourier = ZvFourier::fourierWithSize(16, 44100);
    ASSERT_TRUE(fourier);
    EXPECT_EQ(fourier->size(), 16);
    EXPECT_EQ(fourier->half(), 8);
    EXPECT_EQ(fourier->sampleRate(), 44100u);
    // 44100 / 16 = 2756.25 Hz per bin.
    EXPECT_FLOAT_EQ(fourier->binWidth(), 2756.25f);
    EXPECT_FLOAT_EQ(fourier->binsPerHertz(), 1.0f / 2756.25f);
    EXPECT_FLOAT_EQ(fourier->inverseSize(), 1.0f / 16.0f);
    EXPECT_STREQ(fourier->classInfo()->className, "ZvFourier");

    // The windows: Hann and its reciprocal, zero kept at the ends.
    EXPECT_EQ(fourier->window()[0], 0.0f);
    // For 16 points, index 7 is the first of the two middle points: 2 pi * 7 / 14 = pi, so the
    // window is exactly 1.
    EXPECT_EQ(fourier->window()[7], 1.0f);
    // The reciprocal of 0 would be infinite; it is kept at 0, so samples that the window removed
    // stay silent in synthesis.
    EXPECT_EQ(fourier->inverseWindow()[0], 0.0f);
    EXPECT_FLOAT_EQ(fourier->inverseWindow()[3] * fourier->window()[3], 1.0f);
}

TEST_F(FourierTest, AnalyseGivesBothFramesAsHalfComplexSpectra)
{
    constexpr int32_t n = 32;
    constexpr int32_t hop = 8;
    auto fourier = ZvFourier::fourierWithSize(n, 44100);
    ASSERT_TRUE(fourier);
    // The two frames overlap: A covers samples 0 to 31 and B samples 8 to 39, so analyse reads n +
    // hop = 40 samples.
    const std::vector<float> signal = randomSignal(n + hop, 7);
    std::memcpy(fourier->inputBuffer(), signal.data(), signal.size() * sizeof(float));

    fourier->analyse(hop);

    const auto expectedA = expectedSpectrum(signal.data(), n);
    const auto expectedB = expectedSpectrum(signal.data() + hop, n);
    const float* a = fourier->frameA();
    const float* b = fourier->frameB();
    // A spectrum has n / 2 + 1 complex bins, that is n + 2 floats, and B follows A directly.
    EXPECT_EQ(b, fourier->spectra() + n + 2);
    for (int32_t k = 0; k <= n / 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(a[2 * k], expectedA[k].real(), 1e-4);
        EXPECT_NEAR(a[2 * k + 1], expectedA[k].imag(), 1e-4);
        EXPECT_NEAR(b[2 * k], expectedB[k].real(), 1e-4);
        EXPECT_NEAR(b[2 * k + 1], expectedB[k].imag(), 1e-4);
    }
    // The magnitudes belong to the later frame B, and the comparison leaves out the bin at half
    // the rate.
    for (int32_t k = 0; k < n / 2; ++k)
        EXPECT_NEAR(fourier->magnitudes()[k], std::abs(expectedB[k]), 1e-4) << k;

    // The strongest bin is the lowest of the largest magnitudes among bins 1 .. half - 3.
    int32_t strongest = 1;
    // The strict comparison keeps the lower bin on a tie. For n = 32 the search covers bins 1 to
    // 13.
    for (int32_t k = 2; k <= n / 2 - 3; ++k)
        if (fourier->magnitudes()[k] > fourier->magnitudes()[strongest])
            strongest = k;
    EXPECT_EQ(fourier->strongestBin(), strongest);
    // The hop-derived values.
    EXPECT_EQ(fourier->hop(), hop);
    // 32 / 8 = 4 hops fit in a frame and one hop is 0.25 of it; a phase step of one radian per
    // sample period of the frame scale is 44100 / (2 pi * 32), about 219.3 Hz.
    EXPECT_FLOAT_EQ(fourier->framesPerHop(), 4.0f);
    EXPECT_FLOAT_EQ(fourier->hopFraction(), 0.25f);
    EXPECT_FLOAT_EQ(fourier->frequencyPerRadian(), 44100.0f / float(kTwoPi * n));
}

TEST_F(FourierTest, AnalyseClearsTheDcBins)
{
    auto fourier = ZvFourier::fourierWithSize(64, 44100);
    ASSERT_TRUE(fourier);
    std::vector<float> signal = randomSignal(64 + 16, 3);
    for (float& x : signal)
        x += 0.75f;  // a strong DC part
    std::memcpy(fourier->inputBuffer(), signal.data(), signal.size() * sizeof(float));
    fourier->analyse(16);
    // Compared with exact zero, because the bin is to be cleared, not merely small.
    EXPECT_EQ(fourier->frameA()[0], 0.0f);
    EXPECT_EQ(fourier->frameA()[1], 0.0f);
    EXPECT_EQ(fourier->frameB()[0], 0.0f);
    EXPECT_EQ(fourier->frameB()[1], 0.0f);
    EXPECT_EQ(fourier->magnitudes()[0], 0.0f);
    // Guards against a clear that reaches too far and takes bin 1 along.
    EXPECT_GT(fourier->magnitudes()[1], 0.0f);
}

TEST_F(FourierTest, SineLandsInItsBin)
{
    constexpr int32_t n = 1024;
    constexpr double rate = 44100.0;
    // 509 is half - 3 for n = 1024, the last bin the strongest-bin search looks at.
    for (int32_t bin : {5, 37, 200, 509}) {
        SCOPED_TRACE(bin);
        auto fourier = ZvFourier::fourierWithSize(n, 44100);
        ASSERT_TRUE(fourier);
        // bin * rate / n puts a whole number of cycles into a frame, so the energy stays in the
        // window's main lobe around that bin.
        fillSine(fourier->inputBuffer(), n + 256, bin * rate / n, rate, 0.5);
        fourier->analyse(256);
        EXPECT_EQ(fourier->strongestBin(), bin);
        // A windowed sine of amplitude A gives A * n / 4 at its bin.
        EXPECT_NEAR(fourier->magnitudes()[bin], 0.5 * n / 4, 0.5 * n / 4 * 0.01);
        EXPECT_LT(fourier->magnitudes()[bin + 3], fourier->magnitudes()[bin] * 1e-3);
    }
}

TEST_F(FourierTest, SilentFrameKeepsTheStrongestBin)
{
    constexpr int32_t n = 1024;
    auto fourier = ZvFourier::fourierWithSize(n, 44100);
    ASSERT_TRUE(fourier);
    fillSine(fourier->inputBuffer(), n + 256, 37 * 44100.0 / n, 44100.0, 0.5);
    fourier->analyse(256);
    ASSERT_EQ(fourier->strongestBin(), 37);
    // All n + 256 samples are cleared, so both frames are silent and not just the first.
    std::memset(fourier->inputBuffer(), 0, (n + 256) * sizeof(float));
    fourier->analyse(256);
    EXPECT_EQ(fourier->magnitudes()[37], 0.0f);
    // With no magnitude above zero there is no new strongest bin, and the last one found has to
    // stay instead of falling back to 0.
    EXPECT_EQ(fourier->strongestBin(), 37);
}

TEST_F(FourierTest, FrameGateSilencesTinySamples)
{
    constexpr int32_t n = 64;
    auto fourier = ZvFourier::fourierWithSize(n, 44100);
    ASSERT_TRUE(fourier);
    // Samples far below the threshold only: the gate leaves nothing to transform.
    std::vector<float> signal = randomSignal(n + 16, 11);
    for (float& x : signal)
        x *= 1e-9f;
    std::memcpy(fourier->inputBuffer(), signal.data(), signal.size() * sizeof(float));
    // The samples reach at most 1e-9 in size, ten times below this threshold.
    fourier->setFrameGateThreshold(1e-8f);
    fourier->analyse(16);
    for (int32_t k = 0; k < n / 2; ++k)
        EXPECT_EQ(fourier->magnitudes()[k], 0.0f) << k;

    // Without the gate the same frame has a spectrum.
    fourier->setFrameGateThreshold(0.0f);
    // Filled again so the second run starts from the same samples, whatever the first one left in
    // the buffer.
    std::memcpy(fourier->inputBuffer(), signal.data(), signal.size() * sizeof(float));
    fourier->analyse(16);
    EXPECT_GT(fourier->magnitudes()[3], 0.0f);
}

// A frame whose windowed mean is zero survives analysis and synthesis unchanged: the DC bin
// that analyse clears holds nothing, and the inverse transform is scaled back by 1/n.
TEST_F(FourierTest, RoundTripRestoresTheFrame)
{
    constexpr int32_t n = 64;
    constexpr int32_t half = n / 2;
    constexpr int32_t hop = 16;
    auto fourier = ZvFourier::fourierWithSize(n, 44100);
    ASSERT_TRUE(fourier);
    std::vector<float> signal = randomSignal(n + hop, 5);
    // Subtracting the window-weighted mean makes the windowed sum zero. With samples 1 and 3
    // weighted 0.25 and 0.75 the mean is 2.5, and -1.5 * 0.25 + 0.5 * 0.75 = 0. Only frame B is
    // adjusted, because only its spectrum is synthesised.
    double weighted = 0.0;
    double weights = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        weighted += signal[hop + i] * hann(i, n);
        weights += hann(i, n);
    }
    for (int32_t i = 0; i < n; ++i)
        signal[hop + i] -= float(weighted / weights);
    std::memcpy(fourier->inputBuffer(), signal.data(), signal.size() * sizeof(float));
    const float* frame = signal.data() + hop;

    fourier->analyse(hop);
    std::memcpy(fourier->synthesisSpectrum(), fourier->frameB(), (n + 2) * sizeof(float));
    // The caller owns the window: synthesise only uses it, it is read again below, and it must go
    // back through freeBuffer.
    float* window = fourier->makeWindow(hop);
    ASSERT_NE(window, nullptr);
    fourier->synthesise(window);

    // synthesise leaves the restored frame in the input buffer, overwriting the samples there, so
    // the comparison uses `signal`.
    const float* restored = fourier->inputBuffer();
    const float* output = fourier->outputBuffer();
    EXPECT_EQ(output, fourier->output(0));
    EXPECT_EQ(restored[0], 0.0f);  // where the analysis window is 0 nothing comes back
    for (int32_t i = 1; i < n - 1; ++i) {
        SCOPED_TRACE(i);
        // The new frame's fade-in part carries the first half of the synthesis window.
        const float expected = i >= half - hop && i < half ? frame[i] * window[i - (half - hop)] : frame[i];
        EXPECT_NEAR(restored[i], expected, 2e-4f);
        // Past the first hop the output is a plain copy of the restored frame; the part before
        // that is the crossfade checked below.
        if (i >= hop) {
            EXPECT_EQ(output[i], restored[i]);
        }
    }
    // The first hop of output: the (silent) previous frame faded out plus the new one faded in.
    for (int32_t i = 0; i < hop; ++i)
        EXPECT_NEAR(output[i], frame[half - hop + i] * window[i], 2e-4f) << i;
    ZvFourier::freeBuffer(window);
}

TEST_F(FourierTest, SynthesisCrossfadesConsecutiveFramesAndAlternatesBuffers)
{
    constexpr int32_t n = 64;
    constexpr int32_t half = n / 2;
    constexpr int32_t hop = 16;
    auto fourier = ZvFourier::fourierWithSize(n, 44100);
    ASSERT_TRUE(fourier);
    float* window = fourier->makeWindow(hop);
    ASSERT_NE(window, nullptr);

    // Two different frames; the spectra are made by analyse and handed to synthesise as they are.
    std::vector<std::vector<float>> restored;
    std::vector<float*> outputs;
    for (uint32_t seed : {21u, 22u}) {
        const std::vector<float> signal = randomSignal(n + hop, seed);
        std::memcpy(fourier->inputBuffer(), signal.data(), signal.size() * sizeof(float));
        fourier->analyse(hop);
        std::memcpy(fourier->synthesisSpectrum(), fourier->frameB(), (n + 2) * sizeof(float));
        // Read before synthesise, which writes into the buffer with this index and then switches
        // to the other one.
        const int32_t before = fourier->outputIndex();
        fourier->synthesise(window);
        EXPECT_EQ(fourier->outputIndex(), 1 - before);
        EXPECT_EQ(fourier->outputBuffer(), fourier->output(before));
        outputs.push_back(fourier->outputBuffer());
        // The frame with the window undone, before the fade-in was applied.
        std::vector<float> frame(fourier->inputBuffer(), fourier->inputBuffer() + n);
        // window[0] is 0, so that sample is lost and can't be recovered; dividing by 1 avoids 0 /
        // 0, and the check below starts at i = 1.
        for (int32_t i = 0; i < hop; ++i)
            frame[half - hop + i] /= window[i] == 0.0f ? 1.0f : window[i];
        restored.push_back(frame);
    }
    EXPECT_NE(outputs[0], outputs[1]);
    for (int32_t i = 1; i < hop; ++i) {
        SCOPED_TRACE(i);
        // The old frame continues hop samples later (half + i) under the falling half of the
        // window, the new one enters at half - hop + i under the rising half. Both positions are
        // the same moment of a running signal, and the two weights add up to 1, as with 0.25 and
        // 0.75.
        const float expected = restored[0][half + i] * window[hop + i] + restored[1][half - hop + i] * window[i];
        EXPECT_NEAR(outputs[1][i], expected, 1e-5f);
    }
    ZvFourier::freeBuffer(window);
}

TEST_F(FourierTest, MakeWindowGivesHannOfTwiceTheHop)
{
    auto fourier = ZvFourier::fourierWithSize(64, 44100);
    ASSERT_TRUE(fourier);
    float* window = fourier->makeWindow(4);
    ASSERT_NE(window, nullptr);
    // Eight points divide the cosine by 6: index 1 gives 0.5 - 0.5 * cos(60°) = 0.25 and index 2
    // gives 0.75.
    const float expected[8] = {0.0f, 0.25f, 0.75f, 1.0f, 1.0f, 0.75f, 0.25f, 0.0f};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_NEAR(window[i], expected[i], 1e-6f) << i;
    ZvFourier::freeBuffer(window);
    // Freeing null is allowed, and a hop of 0 yields null instead of an empty window, so callers
    // have to check the result.
    ZvFourier::freeBuffer(nullptr);
    EXPECT_EQ(fourier->makeWindow(0), nullptr);
}

TEST_F(FourierTest, ResetClearsTheSignalHistory)
{
    constexpr int32_t n = 256;
    auto fourier = ZvFourier::fourierWithSize(n, 44100);
    ASSERT_TRUE(fourier);
    float* window = fourier->makeWindow(64);
    // Fills far more than the n + hop samples analyse needs, so a reset that cleared only the
    // current frames would be noticed.
    fillSine(fourier->inputBuffer(), 4 * n, 3000.0, 44100.0, 0.5);
    fourier->analyse(64);
    // Peaks, tracking and transient detection run only to leave traces in the state that reset has
    // to remove.
    fourier->findPeaks(0.02f, 1.0f);
    fourier->trackPeaks(0, nullptr);
    fourier->detectTransient(false);
    fourier->synthesise(window);
    // Both values must differ from their reset state first, or the zeros below would prove
    // nothing.
    ASSERT_NE(fourier->strongestBin(), 0);
    ASSERT_EQ(fourier->outputIndex(), 1);

    fourier->reset();
    EXPECT_EQ(fourier->strongestBin(), 0);
    EXPECT_EQ(fourier->outputIndex(), 0);
    auto allZero = [](const float* values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (values[i] != 0.0f)
                return false;
        return true;
    };
    // The counts go beyond the nominal lengths, so the padding behind each buffer has to be zero
    // as well.
    EXPECT_TRUE(allZero(fourier->inputBuffer(), 4 * n + 128));
    EXPECT_TRUE(allZero(fourier->output(0), n + 32));
    EXPECT_TRUE(allZero(fourier->output(1), n + 32));
    EXPECT_TRUE(allZero(fourier->previousOutput(), n + 32));
    EXPECT_TRUE(allZero(fourier->spectra(), 2 * n + 64));
    EXPECT_TRUE(allZero(fourier->magnitudes(), n / 2 + 32));
    EXPECT_EQ(fourier->peaks()[0].peak, 0);
    EXPECT_EQ(fourier->regions()[10].peak, 0);
    // The windows survive.
    EXPECT_EQ(fourier->window()[n / 2], 1.0f);
    ZvFourier::freeBuffer(window);
}

// Plans are made and destroyed on several threads at once; each engine must still transform
// correctly.
TEST_F(FourierTest, EnginesMadeOnSeveralThreadsAtOnceWork)
{
    constexpr int32_t n = 512;
    // Made and used before the threads start, so the reference itself is not affected by plans
    // being built at the same time.
    auto reference = ZvFourier::fourierWithSize(n, 44100);
    ASSERT_TRUE(reference);
    fillSine(reference->inputBuffer(), n + 128, 1234.5, 44100.0, 0.3);
    reference->analyse(128);
    const std::vector<float> expected(reference->magnitudes(), reference->magnitudes() + n / 2);

    // Each thread writes only its own element, and the main thread reads them after the joins, so
    // no lock is needed.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                // The sizes cycle through 512, 514 and 516, so plans of different lengths are made
                // and destroyed side by side. Only size 512, every third round, can be compared
                // with the reference.
                auto fourier = ZvFourier::fourierWithSize(n + 2 * (round % 3), 44100);
                if (!fourier) {
                    ++failures[t];
                    continue;
                }
                if (fourier->size() != n)
                    continue;
                fillSine(fourier->inputBuffer(), n + 128, 1234.5, 44100.0, 0.3);
                fourier->analyse(128);
                for (int32_t k = 0; k < n / 2; ++k)
                    if (fourier->magnitudes()[k] != expected[k]) {
                        ++failures[t];
                        break;
                    }
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], 0) << t;
}

} // namespace
