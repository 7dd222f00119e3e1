// The signal building blocks of the timecode engine: delay line, Hann tables, half-band
// decimators, shelving highpass and linear resampler.
#include "plugins/vinyl/timecode/HalfbandDecimator.h"
#include "plugins/vinyl/timecode/HannWindow.h"
#include "plugins/vinyl/timecode/LinearResampler.h"
#include "plugins/vinyl/timecode/ShelvingHighpass.h"
#include "plugins/vinyl/timecode/StereoDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numeric>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

constexpr double kPi = 3.141592653589793;

// One branch of the decimator at the halved rate: the second-order allpass its recurrence
// forms, evaluated at z = e^(i w).
std::complex<double> branchResponse(const double* c, double w)
{
    // zInv delays by one sample at the halved rate, so w counts radians per pair of input samples
    // here.
    const std::complex<double> zInv = std::polar(1.0, -w);
    const double middle = c[1] * (1.0 - c[0]);
    // The numerator holds the denominator's coefficients in reverse order, so the magnitude is 1
    // at every w and only the phase varies. At w = 0 both sums are 1 - c[0] - middle, which gives
    // exactly 1.
    return (-c[0] - middle * zInv + zInv * zInv) / (1.0 - middle * zInv - c[0] * zInv * zInv);
}

// The whole stage at input frequency w (radians per input sample): branch A on the newer
// sample of each pair, branch B on the older one.
double decimatorGain(double w)
{
    // One step of a branch spans two input samples, hence the doubled frequency.
    const std::complex<double> a = branchResponse(kHalfbandCoefficientsA, 2.0 * w);
    const std::complex<double> b = branchResponse(kHalfbandCoefficientsB, 2.0 * w);
    // Averages two unit vectors: the gain is 1 where the branch phases agree and 0 where they are
    // opposed.
    return std::abs(a + std::polar(1.0, -w) * b) / 2.0;
}

// Amplitude of a sine from its mean square, which is A * A / 2. Samples before from are skipped so
// that the filter's start-up does not count; from must be below the signal's size, or the division
// has no samples to work on.
double amplitudeOf(const std::vector<float>& signal, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < signal.size(); ++i)
        sum += double(signal[i]) * signal[i];
    return std::sqrt(2.0 * sum / double(signal.size() - from));
}

} // namespace

TEST(StereoDelayLine, DelaysBySizeAndReadsWrapping)
{
    StereoDelayLine delay(128, nullptr, nullptr);
    std::vector<float> in(300), inRight(300), out(300), outRight(300);
    // The ramp gives each input a value of its own, index + 1, and the negated right channel would
    // expose swapped channels.
    std::iota(in.begin(), in.end(), 1.0f);
    for (std::size_t i = 0; i < in.size(); ++i)
        inRight[i] = -in[i];
    // 300 samples through a ring of 128 wrap it more than twice within a single call.
    delay.exchange(in.data(), inRight.data(), out.data(), outRight.data(), 300);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(out[std::size_t(i)], 0.0f) << i;
    for (int i = 128; i < 300; ++i) {
        ASSERT_EQ(out[std::size_t(i)], in[std::size_t(i - 128)]);
        ASSERT_EQ(outRight[std::size_t(i)], inRight[std::size_t(i - 128)]);
    }

    // The ring now holds inputs 173..300, oldest first; an offset beyond the size wraps.
    float left[4], right[4];
    // The offset 386 is 2 modulo 128, so reading starts at 173 + 2 = 175; the fourth right sample
    // is then -(175 + 3) = -178.
    delay.readAt(left, right, 4, 3 * 128 + 2);
    EXPECT_EQ(left[0], 175.0f);
    EXPECT_EQ(right[3], -178.0f);
    // A negative offset wraps backwards: -1 is the newest sample, 300.
    delay.readAt(left, right, 2, -1);
    EXPECT_EQ(left[0], 300.0f);
}

TEST(StereoDelayLine, LoadNeedsTheWholeRing)
{
    std::vector<float> initial(8, 2.0f);
    StereoDelayLine delay(8, initial.data(), initial.data());
    std::vector<float> seven(7, 1.0f);
    // One sample short of the ring is refused with -1, and the constructor's 2.0 must still be
    // readable afterwards.
    EXPECT_EQ(delay.load(seven.data(), seven.data(), 7), -1);
    float left[8], right[8];
    delay.readAt(left, right, 8, 0);
    EXPECT_EQ(left[7], 2.0f);
    std::vector<float> eight(8, 5.0f);
    // Moves the position off zero first, so that the check after the load shows that load itself
    // rewinds it.
    delay.setPosition(3);
    EXPECT_EQ(delay.load(eight.data(), eight.data(), 8), 0);
    EXPECT_EQ(delay.position(), 0);
    delay.clear();
    delay.readAt(left, right, 8, 0);
    EXPECT_EQ(left[0], 0.0f);
}

TEST(HannWindow, TablesArePeriodicAndShared)
{
    auto first = std::make_unique<HannWindow256>();
    auto second = std::make_unique<HannWindow256>();
    const float* table = second->table();
    // The table pointer came from the second window, and it must stay valid when the other owner
    // of the shared table goes away.
    first.reset();
    EXPECT_EQ(table[0], 0.0f);
    // A periodic window of 256 peaks at exactly 128 and pairs index 1 with 255. A symmetric one
    // would pair 0 with 255 instead.
    EXPECT_FLOAT_EQ(table[128], 1.0f);
    EXPECT_FLOAT_EQ(table[64], 0.5f);
    EXPECT_FLOAT_EQ(table[1], table[255]);
    HannWindow128 small;
    EXPECT_FLOAT_EQ(small.table()[64], 1.0f);
    EXPECT_EQ(small.length(), 128);
}

TEST(HalfbandDecimator, ProducesHalfTheSamples)
{
    // Each entry of calls is the length of one process call on the same decimator. In {63, 1} the
    // odd sample left by the first call is held and completes a pair in the second, so the counts
    // are 31 and 1.
    struct Case { std::vector<int32_t> calls; std::vector<int32_t> produced; int32_t stages; };
    const Case cases[] = {
        {{64}, {32}, 1},
        {{63, 1}, {31, 1}, 1},
        {{64}, {16}, 2},
        {{10}, {10}, 0},
    };
    for (const Case& c : cases) {
        HalfbandDecimator decimator(2);
        decimator.setStages(c.stages);
        std::vector<float> left(64, 0.25f), right(64, -0.25f);
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            // Starts at a count no call can produce, so a call that leaves it unwritten is
            // noticed.
            int32_t produced = -1;
            decimator.process(left.data(), right.data(), left.data(), right.data(), c.calls[i], &produced);
            EXPECT_EQ(produced, c.produced[i]) << "stages " << c.stages << " call " << i;
        }
    }
    HalfbandDecimatorMono mono(1);
    std::vector<float> samples(63, 1.0f);
    int32_t produced = 0;
    mono.process(samples.data(), samples.data(), 63, &produced);
    EXPECT_EQ(produced, 31);
}

TEST(HalfbandDecimator, MeasuredGainFollowsAllpassTransferFunction)
{
    for (int i = 0; i < 20; ++i) {
        const double hz = 300.0 + i * 1100.0;  // 300 Hz to 21 kHz at 44.1 kHz
        const double w = 2.0 * kPi * hz / 44100.0;
        std::vector<float> left(16384), right(16384);
        for (std::size_t n = 0; n < left.size(); ++n) {
            // Cosine on the left and sine on the right have equal amplitude but different samples,
            // so each channel is measured on its own signal.
            left[n] = float(0.5 * std::cos(w * double(n)));
            right[n] = float(0.5 * std::sin(w * double(n)));
        }
        HalfbandDecimator decimator(1);
        HalfbandDecimatorMono mono(1);
        std::vector<float> monoOut(left.size());
        int32_t produced = 0, monoProduced = 0;
        // The mono run has to come first: the stereo call below works in place and overwrites
        // left.
        mono.process(left.data(), monoOut.data(), int32_t(left.size()), &monoProduced);
        decimator.process(left.data(), right.data(), left.data(), right.data(), int32_t(left.size()), &produced);
        // Drops the second half of the buffer, which still holds input samples and would distort
        // the measured amplitude.
        left.resize(std::size_t(produced));
        right.resize(std::size_t(produced));
        monoOut.resize(std::size_t(monoProduced));
        const double expected = decimatorGain(w);
        EXPECT_NEAR(amplitudeOf(left, 2000) / 0.5, expected, 0.01) << hz << " Hz";
        EXPECT_NEAR(amplitudeOf(right, 2000) / 0.5, expected, 0.01) << hz << " Hz";
        EXPECT_NEAR(amplitudeOf(monoOut, 2000) / 0.5, expected, 0.01) << hz << " Hz";
    }
    // Unity at DC, half power at a quarter of the rate, as a half-band filter.
    EXPECT_NEAR(decimatorGain(0.0), 1.0, 1e-12);
    // Here both branches are evaluated at pi, where each equals 1 whatever its coefficients, so
    // the gain is |1 - i| / 2 = 0.7071.
    EXPECT_NEAR(decimatorGain(kPi / 2.0), std::sqrt(0.5), 1e-6);
}

TEST(ShelvingHighpass, CutsBelowTheCornerByTheLowGain)
{
    struct Case { double hz; double expectedDb; double toleranceDb; };
    // Corner 80 Hz at 22050 Hz, low band at -80 dB as the speed tracker uses it.
    const Case cases[] = {
        {0.0, -80.0, 0.1},
        {800.0, 0.0, 0.1},
        {5000.0, 0.0, 0.01},
    };
    for (const Case& c : cases) {
        ShelvingHighpass filter(false);
        filter.setCutoff(80.0, 22050.0);
        filter.setLowGain(0.0001f);
        std::vector<float> signal(200000);
        for (std::size_t n = 0; n < signal.size(); ++n)
            signal[n] = c.hz == 0.0 ? 0.5f : float(0.5 * std::cos(2.0 * kPi * c.hz * double(n) / 22050.0));
        filter.process(signal.data(), signal.data(), int32_t(signal.size()));
        // A constant has no sine amplitude, and amplitudeOf would read it 3 dB too high, so the
        // settled last sample is used. The tones are measured over the second half only.
        const double amplitude = c.hz == 0.0 ? std::fabs(signal.back()) : amplitudeOf(signal, 100000) ;
        const double gainDb = 20.0 * std::log10(amplitude / 0.5);
        EXPECT_NEAR(gainDb, c.expectedDb, c.toleranceDb) << c.hz << " Hz";
    }
}

TEST(ShelvingHighpass, UnityLowGainPassesInputUnchanged)
{
    // Neither the cutoff nor the low gain is set, so this also pins down the state a new filter
    // starts in. The input has an offset of 0.2 besides the tone, which puts content in the low
    // band too.
    ShelvingHighpass filter(false);
    std::vector<float> in(1000), out(1000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = float(std::sin(0.37 * double(i)) + 0.2);
    filter.process(in.data(), out.data(), 1000);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i], 1e-6f) << i;
}

TEST(LinearResampler, OutputCountFollowsTheStep)
{
    // The step is the distance in input samples between two outputs, so the count is in / step:
    // 100 / 0.5 = 200.
    struct Case { double step; int32_t in; int32_t expectedOut; };
    const Case cases[] = {{0.5, 100, 200}, {2.0, 100, 50}, {1.0, 64, 64}};
    for (const Case& c : cases) {
        LinearResampler resampler;
        std::vector<float> left(std::size_t(c.in)), right(std::size_t(c.in)), outLeft(1000), outRight(1000);
        std::iota(left.begin(), left.end(), 1.0f);
        // The first call starts from a zero history; from the second on the counts are exact.
        int32_t consumed = c.in, produced = 1000;
        resampler.process(left.data(), right.data(), outLeft.data(), outRight.data(), &consumed, &produced, c.step);
        EXPECT_EQ(consumed, c.in);
        // Continues the ramp where the first block ended, at 101 for a block of 100, so the
        // history joins the new block without a jump.
        std::iota(left.begin(), left.end(), float(c.in + 1));
        consumed = c.in;
        produced = 1000;
        EXPECT_EQ(resampler.process(left.data(), right.data(), outLeft.data(), outRight.data(), &consumed,
                                    &produced, c.step),
                  0);
        EXPECT_EQ(consumed, c.in) << c.step;
        EXPECT_EQ(produced, c.expectedOut) << c.step;
        // A ramp stays a ramp: consecutive outputs step by the step size.
        for (int32_t i = 1; i < produced; ++i)
            ASSERT_NEAR(outLeft[std::size_t(i)] - outLeft[std::size_t(i - 1)], c.step, 1e-4) << c.step << " " << i;
    }
    LinearResampler resampler;
    // The second argument multiplies here, 10 * 1.5 = 15, whereas the step given to process
    // divides.
    EXPECT_EQ(resampler.outputCountFor(10, 1.5), 15);
    EXPECT_EQ(resampler.historyLength(), 2);
}
