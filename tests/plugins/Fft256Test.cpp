// The 256-point transform against a direct transform in double precision.
#include "plugins/vinyl/timecode/Fft256.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

// Checks the in-place 256-point complex transform on buffers of 512 floats that hold real and
// imaginary parts in turn. Random frames are compared bin by bin with a slow double-precision sum,
// an impulse and a pure tone with their known spectra. The last two tests are about lifetime: the
// live count must follow construction and destruction, also across threads, and it ends at exactly
// zero.
constexpr double kTwoPi = 6.283185307179586;

// Sums x[n] * e^(-2 pi i k n / 256) term by term for each bin. The negative exponent and the
// absence of a 1/256 factor are the convention the fast transform has to match.
std::vector<std::complex<double>> directTransform(const std::vector<float>& data)
{
    std::vector<std::complex<double>> out(256);
    for (int k = 0; k < 256; ++k) {
        std::complex<double> sum = 0.0;
        for (int n = 0; n < 256; ++n)
            sum += std::complex<double>(data[std::size_t(2 * n)], data[std::size_t(2 * n + 1)])
                   * std::polar(1.0, -kTwoPi * k * n / 256.0);
        out[std::size_t(k)] = sum;
    }
    return out;
}

} // namespace

TEST(Fft256, MatchesDirectTransformOnRandomFrames)
{
    Fft256 fft;
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int frame = 0; frame < 20; ++frame) {
        // One extra float so that odd frames are not on the plan's alignment.
        std::vector<float> buffer(513);
        float* data = buffer.data() + (frame & 1);
        for (int i = 0; i < 512; ++i)
            data[i] = value(generator);
        // Taken from a copy before forward() runs, because forward() overwrites data with the
        // spectrum.
        const auto expected = directTransform(std::vector<float>(data, data + 512));
        fft.forward(data);
        for (int k = 0; k < 256; ++k) {
            // Sums of 256 terms of size 1: single precision keeps about 1e-4 of them.
            EXPECT_NEAR(data[2 * k], expected[std::size_t(k)].real(), 2e-4) << "bin " << k;
            EXPECT_NEAR(data[2 * k + 1], expected[std::size_t(k)].imag(), 2e-4) << "bin " << k;
        }
    }
}

TEST(Fft256, ImpulseAndToneEdgeCases)
{
    Fft256 fft;
    std::vector<float> impulse(512, 0.0f);
    // Only x[0] is non-zero and its factor is e^0 for each k, so the spectrum is flat: 1 + 0i in
    // each bin.
    impulse[0] = 1.0f;
    fft.forward(impulse.data());
    for (int k = 0; k < 256; ++k) {
        EXPECT_FLOAT_EQ(impulse[std::size_t(2 * k)], 1.0f);
        EXPECT_FLOAT_EQ(impulse[std::size_t(2 * k + 1)], 0.0f);
    }

    std::vector<float> tone(512);
    for (int n = 0; n < 256; ++n) {
        // Eight positive turns over the frame. In bin 8 the 256 unit terms line up and add to 256,
        // elsewhere they cancel; a flipped exponent sign would put the peak in bin 248.
        tone[std::size_t(2 * n)] = float(std::cos(kTwoPi * 8 * n / 256));
        tone[std::size_t(2 * n + 1)] = float(std::sin(kTwoPi * 8 * n / 256));
    }
    fft.forward(tone.data());
    for (int k = 0; k < 256; ++k) {
        const double magnitude = std::hypot(tone[std::size_t(2 * k)], tone[std::size_t(2 * k + 1)]);
        EXPECT_NEAR(magnitude, k == 8 ? 256.0 : 0.0, 1e-3) << "bin " << k;
    }
}

TEST(Fft256, SharedPlanOutlivesAnyOneObject)
{
    const int32_t before = Fft256::liveCount();
    auto first = std::make_unique<Fft256>();
    auto second = std::make_unique<Fft256>();
    EXPECT_EQ(Fft256::liveCount(), before + 2);
    first.reset();
    EXPECT_EQ(Fft256::liveCount(), before + 1);
    std::vector<float> impulse(512, 0.0f);
    impulse[2] = 1.0f;  // x[1] = 1: X[k] = e^(-2 pi i k / 256)
    second->forward(impulse.data());
    // Bin 64 is a quarter turn: e^(-i pi / 2) = -i, so real 0 and imaginary -1.
    EXPECT_NEAR(impulse[2 * 64], 0.0f, 1e-6);
    EXPECT_NEAR(impulse[2 * 64 + 1], -1.0f, 1e-6);
    second.reset();
    EXPECT_EQ(Fft256::liveCount(), before);
}

TEST(Fft256, ObjectsMadeOnSeveralThreadsShareOnePlanSafely)
{
    // Each thread makes, uses and drops transforms while the others do the same, so the plan
    // is made and destroyed many times under contention.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            for (int round = 0; round < 200; ++round) {
                Fft256 fft;
                std::vector<float> impulse(512, 0.0f);
                impulse[0] = 1.0f;
                fft.forward(impulse.data());
                if (impulse[2 * 100] != 1.0f || impulse[2 * 100 + 1] != 0.0f)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Read after the joins, when the threads' objects are gone. It is absolute, unlike the
    // relative counts above, so no object may be alive elsewhere in the process.
    EXPECT_EQ(Fft256::liveCount(), 0);
}
