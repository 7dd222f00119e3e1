/*
 * Checks ZvFilterSection, a second-order filter, in its two halves: the design that turns kind,
 * gain, frequency and damping into five coefficients, and the block processing that applies them.
 * Designs are compared with fractions worked out by hand and with the analog transfer functions in
 * prototype(); sines sent through runSection() confirm that the processing realises the same
 * response. Coefficients and sample history are separate state: design() replaces the first and
 * reset() clears the second. Comparing runs therefore needs a reset between them, unless carrying
 * the history over is what is being tested.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvFilterSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

using Complex = std::complex<double>;

constexpr double kTwoPi = 6.283185307179586;

// Interleaved frames hold a sample of every channel, so 6 channels make 24 bytes; non-interleaved
// frames stay at 4 bytes for any channel count.
ZvStreamDescription floatFormat(uint32_t rate, uint32_t channels, bool nonInterleaved)
{
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * channels;
    return {rate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes, 1, frameBytes, channels, 32, 0};
}

// SetUp runs before each test body, so Accelerate is initialised before any section is made or
// processed.
class FilterSectionTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }

    // A helper that returns a value can't use ASSERT, so a failed creation is reported by EXPECT
    // and null is returned. The reset gives the section a silent history to start from.
    static ZvObjectPtr<ZvFilterSection> section(uint32_t rate = 48000, uint32_t channels = 1,
                                                bool nonInterleaved = true)
    {
        auto s = ZvFilterSection::sectionWithFormat(floatFormat(rate, channels, nonInterleaved));
        EXPECT_TRUE(s);
        if (s)
            s->reset();
        return s;
    }
};

// Runs `in` (ch interleaved channels) through the section in blocks as a band does: the block
// goes in after two history frames of work buffer 0, the result comes from buffer 1.
std::vector<float> runSection(ZvFilterSection& s, const std::vector<float>& in, uint32_t ch,
                              uint32_t bufferIndex, const std::vector<uint32_t>& blocks)
{
    // Room for 8192 frames plus two frames of history, so a single block may not be longer than
    // 8192 frames, and the blocks together may not ask for more than `in` holds.
    std::vector<float> w0((8192 + 2) * ch), w1((8192 + 2) * ch);
    float* const pair[2] = {w0.data(), w1.data()};
    std::vector<float> out;
    size_t at = 0;
    for (uint32_t frames : blocks) {
        // Both offsets count samples, not frames: with 3 channels the block starts at sample 6.
        std::memcpy(w0.data() + 2 * ch, in.data() + at, sizeof(float) * frames * ch);
        // bufferIndex selects the history to use, not the memory; the samples come from work
        // buffer 0 whichever index is given.
        s.processChannels(bufferIndex, pair, frames, ch, 0);
        out.insert(out.end(), w1.begin() + 2 * ch, w1.begin() + 2 * ch + frames * ch);
        at += size_t(frames) * ch;
    }
    return out;
}

// Amplitude and phase of a steady sine of `frequency` passed through the section, measured
// over a whole number of cycles after the start-up has died away.
Complex measure(ZvFilterSection& s, double frequency, double rate)
{
    constexpr uint32_t kSettle = 24000;
    // 4800 samples are 0.1 s at 48 kHz, so 10 Hz fits exactly once. With a broken cycle the sine
    // and cosine sums would no longer separate amplitude and phase.
    constexpr uint32_t kWindow = 4800;  // a whole number of cycles of any multiple of 10 Hz at 48 kHz
    std::vector<float> in(kSettle + kWindow);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = float(std::sin(kTwoPi * frequency * double(n) / rate));
    // Without this the tail of the previously measured frequency would run into the new one.
    s.reset();
    std::vector<uint32_t> blocks;
    // The 28800 samples go in as six blocks of 4800; min() also covers a shorter remainder without
    // letting the unsigned count wrap.
    for (uint32_t left = uint32_t(in.size()); left; left -= std::min(left, 4800u))
        blocks.push_back(std::min(left, 4800u));
    const std::vector<float> out = runSection(s, in, 1, 0, blocks);
    double re = 0, im = 0;
    for (uint32_t n = kSettle; n < kSettle + kWindow; ++n) {
        const double phase = kTwoPi * frequency * double(n) / rate;
        // For an output A * sin(phase + p) the two sums come to A * cos(p) and A * sin(p) times
        // kWindow / 2, so scaling by 2 / kWindow gives the complex response. The phase uses the
        // absolute index n, the same as the input, or the delay would be measured against the
        // wrong origin.
        re += out[n] * std::sin(phase);
        im += out[n] * std::cos(phase);
    }
    return Complex(re, im) * (2.0 / kWindow);
}

// The analog prototype of each kind, evaluated where the bilinear transform maps `frequency`:
// s = j tan(pi f / rate), with the corner at K = tan(pi fc / rate).
Complex prototype(int32_t kind, bool firstOrder, double gain, double fc, double c, double f, double rate)
{
    // Evaluating on this warped axis makes the comparison exact in theory: the bilinear transform
    // bends the frequency scale, and using tan() for both corner and test point takes that into
    // account.
    const double k = std::tan(M_PI * fc / rate);
    const Complex s(0.0, std::tan(M_PI * f / rate));
    // The gain enters by its size only, its sign is handled per kind. For 6 dB a is about 1.995
    // and v about 0.501; t uses a 40 in the exponent and so is half the decibels, about 0.708.
    const double a = std::pow(10.0, std::fabs(gain) / 20.0);
    const double v = 1.0 / a;
    const double t = std::pow(10.0, -std::fabs(gain) / 40.0);
    const Complex lowPassDen = k * k + k * c * s + s * s;
    switch (kind) {
    case 1: return firstOrder ? k / (k + s) : k * k / lowPassDen;
    // The -0.1 term leaves a floor instead of a full stop band: for large s the quotient tends to
    // -0.1, a level of 0.1.
    case 2: return (k * k - 0.1 * s * s) / lowPassDen;
    case 3: return firstOrder ? s / (k + s) : s * s / lowPassDen;
    case 4: return (s * s - 0.1 * k * k) / lowPassDen;
    case 5: return k * c * s / lowPassDen;
    case 6: return (k * k + s * s) / lowPassDen;
    // A cut is the boost turned upside down, so +9 dB followed by -9 dB with the same damping
    // cancels out. At the corner the boosted quotient is exactly a.
    case 7: {
        const Complex boosted = k * k + a * k * c * s + s * s;
        return gain >= 0 ? boosted / lowPassDen : lowPassDen / boosted;
    }
    case 8: return (k * k - k * c * s + s * s) / lowPassDen;
    // c plays no part in the two shelves. At s = 0 the quotient is 1 and for large s it is 1 / v =
    // a, so the high end is raised.
    case 9: {
        const Complex plain = k * k + k * s + s * s;
        const Complex shelf = k * k + k * std::sqrt(v) * s + v * s * s;
        return gain >= 0 ? plain / shelf : shelf / plain;
    }
    // The mirror image of the previous kind: v now sits on the constant term, so the gain a
    // appears at s = 0 and the high end stays at 1.
    case 10: {
        const Complex plain = k * k + k * s + s * s;
        const Complex shelf = v * k * k + k * std::sqrt(v) * s + s * s;
        return gain >= 0 ? plain / shelf : shelf / plain;
    }
    // Tilts around the corner: the quotient is t at s = 0 and 1 / t for large s. With 6 dB that is
    // -3 dB at the bottom and +3 dB at the top, 6 dB apart in total.
    case 11: {
        const double m = c * k * std::sqrt(t);
        const Complex low = t * k * k + m * s + s * s;
        const Complex high = k * k + m * s + t * s * s;
        return gain >= 0 ? low / high : high / low;
    }
    }
    return 0.0;
}

// The response of the section's own five coefficients at `frequency`.
Complex coefficientResponse(const float* c, double frequency, double rate)
{
    // The five values are the three feed-forward terms followed by the two feedback terms, already
    // divided by the leading denominator term, which is why the denominator starts with a plain 1.
    const Complex z1 = std::polar(1.0, -kTwoPi * frequency / rate);
    return (double(c[0]) + double(c[1]) * z1 + double(c[2]) * z1 * z1) /
           (1.0 + double(c[3]) * z1 + double(c[4]) * z1 * z1);
}

void expectSameCoefficients(const float* actual, const float* expected)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << "coefficient " << i;
}

} // namespace

TEST_F(FilterSectionTest, NewSectionHasZeroCoefficientsAndItsFormatsShape)
{
    // Two channels kept apart need two histories of one channel each, while six interleaved
    // channels below share one history block of six.
    auto mono = section(44100, 2, true);
    ASSERT_TRUE(mono);
    // With zero coefficients and a cleared history the filter equation yields silence, so a
    // section has to be designed before it passes sound.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mono->coefficients()[i], 0.0f);
    EXPECT_EQ(mono->historyCount(), 2);
    EXPECT_EQ(mono->channelsPerBlock(), 1);
    EXPECT_EQ(mono->channels(), 2);
    EXPECT_EQ(mono->sampleRate(), 44100u);

    auto interleaved = section(44100, 6, false);
    ASSERT_TRUE(interleaved);
    EXPECT_EQ(interleaved->historyCount(), 1);
    EXPECT_EQ(interleaved->channelsPerBlock(), 6);
    EXPECT_STREQ(interleaved->classInfo()->className, "ZvFilterSection");
}

TEST_F(FilterSectionTest, KnownDesignsAtAQuarterOfTheRate)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        float damping;
        bool firstOrder;
        float expected[5];
    };
    // At f = rate / 4 the prewarped corner is K = 1, so the coefficients are small fractions.
    const Case cases[] = {
        {"second-order low-pass, damping sqrt 2", 1, 1.41421356f, false,
         {1 / 3.41421356f, 2 / 3.41421356f, 1 / 3.41421356f, 0.0f, 0.58578644f / 3.41421356f}},
        {"second-order high-pass, damping sqrt 2", 3, 1.41421356f, false,
         {1 / 3.41421356f, -2 / 3.41421356f, 1 / 3.41421356f, 0.0f, 0.58578644f / 3.41421356f}},
        {"first-order high-pass", 3, 0.0f, true, {0.5f, -0.5f, 0.0f, 0.0f, 0.0f}},
        {"first-order low-pass", 1, 0.0f, true, {0.5f, 0.5f, 0.0f, 0.0f, 0.0f}},
        {"band-pass, damping 1", 5, 1.0f, false, {1 / 3.0f, 0.0f, -1 / 3.0f, 0.0f, 1 / 3.0f}},
        {"notch, damping 1", 6, 1.0f, false, {2 / 3.0f, 0.0f, 2 / 3.0f, 0.0f, 1 / 3.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 12000 Hz is a quarter of 48000, so K = tan(pi / 4) = 1. For the low-pass the denominator
        // sums to 1 + 1.4142 + 1 = 3.4142, the first coefficient is 1 / 3.4142 = 0.2929 and the
        // last is (1 - 1.4142 + 1) / 3.4142 = 0.1716.
        auto s = section(48000);
        ASSERT_TRUE(s->design(c.kind, 0.0f, 12000.0f, c.damping, c.firstOrder));
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(s->coefficients()[i], c.expected[i], 2e-6) << "coefficient " << i;
    }
}

TEST_F(FilterSectionTest, PeakingWithoutGainIsFlat)
{
    auto s = section();
    ASSERT_TRUE(s->design(kZvFilterPeaking, 0.0f, 3000.0f, 0.7f, false));
    // At 0 dB numerator and denominator are the same polynomial, so after normalising the first
    // coefficient is 1 and the others match in pairs; the filter then returns its input. The
    // comparison is exact because both sides come from equal terms.
    const float* c = s->coefficients();
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], c[3]);
    EXPECT_EQ(c[2], c[4]);
}

TEST_F(FilterSectionTest, FirstOrderFlagOnlyChangesThePassKinds)
{
    // Kinds 1 and 3 are left out because they are the two that have a first-order form.
    for (int32_t kind = 2; kind <= 11; ++kind) {
        if (kind == 3)
            continue;
        SCOPED_TRACE(kind);
        auto plain = section();
        auto flagged = section();
        ASSERT_TRUE(plain->design(kind, 4.0f, 2000.0f, 0.8f, false));
        ASSERT_TRUE(flagged->design(kind, 4.0f, 2000.0f, 0.8f, true));
        expectSameCoefficients(flagged->coefficients(), plain->coefficients());
    }
}

TEST_F(FilterSectionTest, ShelvedLowPassWithoutDampingSitsOnTheLimitAndIsAccepted)
{
    auto s = section();
    // Zero damping puts the poles on the unit circle, where the last coefficient is (K² + 1) / (K²
    // + 1) = 1. The stability limit therefore has to include 1 itself.
    EXPECT_TRUE(s->design(kZvFilterLowPassShelved, 0.0f, 1000.0f, 0.0f, false));
    EXPECT_EQ(s->coefficients()[4], 1.0f);
}

TEST_F(FilterSectionTest, UnknownKindFailsAndKeepsTheDesign)
{
    auto s = section();
    ASSERT_TRUE(s->design(kZvFilterLowPass, 0.0f, 1000.0f, 1.41421f, false));
    float before[5];
    std::memcpy(before, s->coefficients(), sizeof before);
    // 0 and 12 lie directly outside the valid range of 1 to 11. The byte comparison shows that a
    // refused design does not write even part of the coefficients.
    for (int32_t kind : {0, 12, -1}) {
        EXPECT_FALSE(s->design(kind, 0.0f, 2000.0f, 1.0f, false)) << kind;
        EXPECT_EQ(std::memcmp(before, s->coefficients(), sizeof before), 0) << kind;
    }
}

TEST_F(FilterSectionTest, FrequencyAboveHalfTheRateIsLimited)
{
    auto limited = section(48000);
    auto atHalf = section(48000);
    const bool a = limited->design(kZvFilterLowPass, 0.0f, 40000.0f, 1.0f, false);
    const bool b = atHalf->design(kZvFilterLowPass, 0.0f, 24000.0f, 1.0f, false);
    // Only equal outcomes are required, not success: at half the rate the tangent grows without
    // bound, so the test leaves open whether such a design is accepted.
    EXPECT_EQ(a, b);
    expectSameCoefficients(limited->coefficients(), atHalf->coefficients());
}

TEST_F(FilterSectionTest, DesignWithoutARateFails)
{
    // A rate of 0 doesn't prevent the section from being created; it is the design that fails, as
    // it needs the rate to place the corner.
    auto s = section(0);
    EXPECT_FALSE(s->design(kZvFilterLowPass, 0.0f, 1000.0f, 1.0f, false));
    auto t = section(48000);
    // A NaN gain spreads into the coefficients and has to be caught, since NaN values would
    // otherwise enter the history and stay there.
    EXPECT_FALSE(t->design(kZvFilterPeaking, std::nanf(""), 1000.0f, 1.0f, false));
}

TEST_F(FilterSectionTest, BilinearRefusesDegenerateAndUnstablePrototypes)
{
    // n and d list the analog polynomials by rising power of s, constant term first, and the
    // highest non-zero term sets the degree.
    struct Case
    {
        const char* name;
        float n[3];
        float d[3];
        bool ok;
        float a1;  // checked when ok
    };
    // For degree 1: a0 = D0 + D1 and a1 = D0 - D1. D1 = -0.33344 gives a1 / a0 = 2.0005,
    // which is clamped; D1 = -0.34 gives 2.03, which is refused.
    const Case cases[] = {
        {"all zero", {0, 0, 0}, {0, 0, 0}, false, 0},
        {"a0 zero (degree 2)", {1, 0, 0}, {1, 0, -1}, false, 0},
        {"a0 zero (degree 1)", {1, 0, 0}, {1, -1, 0}, false, 0},
        {"pole just past 2 is clamped", {1, 0, 0}, {1, -0.33344f, 0}, true, 2.0f},
        {"pole past 2.001 is refused", {1, 0, 0}, {1, -0.34f, 0}, false, 0},
        {"infinite term", {INFINITY, 0, 0}, {1, 1, 0}, false, 0},
        {"degree 0 is a plain gain", {3, 0, 0}, {2, 0, 0}, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = section();
        // The 9s are only a recognisable filling; a[0] is compared solely when the call succeeds.
        float b[3] = {9, 9, 9};
        float a[2] = {9, 9};
        const bool ok = s->applyBilinear(c.n, c.d, b, a);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(a[0], c.a1);
        }
    }

    auto s = section();
    float b[3], a[2];
    // 3 / 2 has no s term, so it becomes the single factor 1.5 with the remaining coefficients at
    // 0.
    const float gainN[3] = {3, 0, 0}, gainD[3] = {2, 0, 0};
    ASSERT_TRUE(s->applyBilinear(gainN, gainD, b, a));
    EXPECT_FLOAT_EQ(b[0], 1.5f);
    EXPECT_EQ(b[1], 0.0f);
    EXPECT_EQ(b[2], 0.0f);
    EXPECT_EQ(a[1], 0.0f);

    // A refused pole leaves what was computed in place.
    const float poleN[3] = {1, 0, 0}, poleD[3] = {1, -0.34f, 0};
    // a0 = 1 - 0.34 = 0.66 and a1 = 1.34, so the quotient is 2.03 and is refused. The outputs are
    // already written by then, so a caller must look at the return value before using them.
    ASSERT_FALSE(s->applyBilinear(poleN, poleD, b, a));
    EXPECT_FLOAT_EQ(b[0], 1 / 0.66f);
    EXPECT_FLOAT_EQ(a[0], 1.34f / 0.66f);
}

TEST_F(FilterSectionTest, ResponsesFollowTheAnalogPrototypes)
{
    // Gain comes before damping here, and kinds with a gain appear with both signs to cover the
    // inverted branch as well.
    struct Case
    {
        int32_t kind;
        bool firstOrder;
        float gain;
        float damping;
    };
    const Case cases[] = {
        {1, false, 0, 0.7f}, {1, true, 0, 0},      {2, false, 0, 1.2f}, {3, false, 0, 0.7f},
        {3, true, 0, 0},     {4, false, 0, 1.2f},  {5, false, 0, 0.5f}, {6, false, 0, 0.4f},
        {7, false, 9, 0.6f}, {7, false, -9, 0.6f}, {8, false, 0, 0.9f}, {9, false, 6, 0},
        {9, false, -6, 0},   {10, false, 6, 0},    {10, false, -6, 0},  {11, false, 8, 0.8f},
        {11, false, -8, 0.8f},
    };
    constexpr double kRate = 48000, kCorner = 2000;
    // The points are multiples of 10 Hz, as measure() requires, and lie below, at and above the
    // 2000 Hz corner.
    const double points[] = {100, 700, 2000, 5000, 15000};
    for (const Case& c : cases) {
        auto s = section(48000);
        ASSERT_TRUE(s->design(c.kind, c.gain, kCorner, c.damping, c.firstOrder)) << c.kind;
        for (double f : points) {
            SCOPED_TRACE(::testing::Message() << "kind " << c.kind << (c.firstOrder ? " first order" : "")
                                              << " gain " << c.gain << " at " << f << " Hz");
            const Complex expected = prototype(c.kind, c.firstOrder, c.gain, kCorner, c.damping, f, kRate);
            // Two separate checks: the coefficients alone show whether the design is right, the
            // measured sine whether the processing applies them correctly. If only the second
            // fails, the fault lies in processing or history.
            const Complex fromCoefficients = coefficientResponse(s->coefficients(), f, kRate);
            EXPECT_NEAR(std::abs(fromCoefficients - expected), 0.0, 1e-4 * std::max(1.0, std::abs(expected)));
            const Complex measured = measure(*s, f, kRate);
            EXPECT_NEAR(std::abs(measured), std::abs(expected), 3e-4 * std::max(1.0, std::abs(expected)));
            // Near zero, as for the notch at its corner, the phase is just rounding noise.
            // Dividing before taking the angle avoids a false difference of a full turn between
            // values near +pi and -pi.
            if (std::abs(expected) > 0.05) {
                EXPECT_NEAR(std::arg(measured / expected), 0.0, 2e-3);
            }
        }
    }
}

TEST_F(FilterSectionTest, ShapesAtTheirDefiningPoints)
{
    // Values a listener would name: unity or the shelf gain at the band edges, the corner level.
    constexpr double kRate = 48000;
    // One section is redesigned over and over; `at` reads the coefficients at the moment of the
    // call, so it always describes the latest design, and no samples are processed.
    auto s = section(48000);
    auto at = [&](double f) { return std::abs(coefficientResponse(s->coefficients(), f, kRate)); };
    const double boost = std::pow(10.0, 6.0 / 20.0);

    ASSERT_TRUE(s->design(kZvFilterHighShelf, 6.0f, 3000.0f, 0.0f, false));
    EXPECT_NEAR(at(0), 1.0, 1e-5);
    EXPECT_NEAR(at(24000), boost, 1e-4);
    ASSERT_TRUE(s->design(kZvFilterLowShelf, 6.0f, 3000.0f, 0.0f, false));
    EXPECT_NEAR(at(0), boost, 1e-4);
    EXPECT_NEAR(at(24000), 1.0, 1e-5);
    ASSERT_TRUE(s->design(kZvFilterTilt, 6.0f, 3000.0f, 1.0f, false));
    // The tilt splits its 6 dB: about 0.708 at the bottom and 1.413 at the top.
    EXPECT_NEAR(at(0), std::pow(10.0, -6.0 / 40.0), 1e-4);
    EXPECT_NEAR(at(24000), std::pow(10.0, 6.0 / 40.0), 1e-4);
    ASSERT_TRUE(s->design(kZvFilterPeaking, 6.0f, 3000.0f, 0.5f, false));
    EXPECT_NEAR(at(3000), boost, 1e-4);
    ASSERT_TRUE(s->design(kZvFilterPeaking, -6.0f, 3000.0f, 0.5f, false));
    EXPECT_NEAR(at(3000), 1 / boost, 1e-4);
    ASSERT_TRUE(s->design(kZvFilterBandPass, 0.0f, 3000.0f, 0.1f, false));
    EXPECT_NEAR(at(3000), 1.0, 1e-4);
    ASSERT_TRUE(s->design(kZvFilterNotch, 0.0f, 3000.0f, 0.1f, false));
    EXPECT_NEAR(at(3000), 0.0, 1e-4);
    ASSERT_TRUE(s->design(kZvFilterLowPassShelved, 0.0f, 3000.0f, 1.0f, false));
    // The shelved kinds level off at 0.1, which is -20 dB, instead of falling to zero.
    EXPECT_NEAR(at(24000), 0.1, 1e-4);
    ASSERT_TRUE(s->design(kZvFilterHighPassShelved, 0.0f, 3000.0f, 1.0f, false));
    EXPECT_NEAR(at(0), 0.1, 1e-4);
    ASSERT_TRUE(s->design(kZvFilterAllPass, 0.0f, 3000.0f, 0.7f, false));
    // An all-pass changes only the phase, so its level is checked on both sides of the corner as
    // well as at it.
    for (double f : {50.0, 3000.0, 20000.0})
        EXPECT_NEAR(at(f), 1.0, 1e-4);
}

TEST_F(FilterSectionTest, HistoryCarriesAcrossBlocksPerBufferAndChannel)
{
    // Three interleaved channels with different signals, cut into uneven blocks, match one
    // pass over everything; a second history block (buffer 1) is independent of the first.
    auto s = section(48000, 3, false);
    ASSERT_TRUE(s->design(kZvFilterPeaking, 5.0f, 900.0f, 0.3f, false));
    std::vector<float> in(3 * 2000);
    for (size_t n = 0; n < 2000; ++n)
        for (size_t ch = 0; ch < 3; ++ch)
            in[3 * n + ch] = float(std::sin(0.01 * double(n) * double(ch + 1)) + 0.1 * double(ch));

    s->reset();
    const std::vector<float> whole = runSection(*s, in, 3, 0, {2000});
    s->reset();
    // The blocks add up to 2000 frames. A block of 1 frame is shorter than the two frames of
    // history, so one older frame has to be kept and moved along; the block of 0 must not disturb
    // anything.
    const std::vector<float> split = runSection(*s, in, 3, 0, {1, 0, 999, 7, 993});
    EXPECT_EQ(whole, split);

    auto mono = section(48000, 2, true);
    ASSERT_TRUE(mono->design(kZvFilterLowPass, 0.0f, 500.0f, 1.0f, false));
    std::vector<float> a(1000), b(1000);
    for (size_t n = 0; n < 1000; ++n) {
        a[n] = float(std::sin(0.05 * double(n)));
        b[n] = float(n % 7) - 3.0f;
    }
    const std::vector<float> aAlone = runSection(*mono, a, 1, 0, {1000});
    // The first run left its tail in history 0, which would change the start of the second.
    mono->reset();
    std::vector<float> aInterleavedWithB;
    for (size_t i = 0; i < 10; ++i) {
        std::vector<float> pa(a.begin() + i * 100, a.begin() + (i + 1) * 100);
        std::vector<float> pb(b.begin() + i * 100, b.begin() + (i + 1) * 100);
        const auto outA = runSection(*mono, pa, 1, 0, {100});
        // The result is dropped; this run exists to put a different signal through history 1
        // between the blocks of `a`. If the histories were mixed up, `a` would come out
        // differently from when it ran alone.
        runSection(*mono, pb, 1, 1, {100});
        aInterleavedWithB.insert(aInterleavedWithB.end(), outA.begin(), outA.end());
    }
    EXPECT_EQ(aInterleavedWithB, aAlone);
}

TEST_F(FilterSectionTest, ResetClearsHistoryButNotTheDesign)
{
    auto s = section();
    ASSERT_TRUE(s->design(kZvFilterLowPass, 0.0f, 1000.0f, 1.0f, false));
    const std::vector<float> step(500, 1.0f);
    const auto first = runSection(*s, step, 1, 0, {500});
    // The same input starts from a filled history here, so the output no longer shows the rise
    // from silence; this proves that there is something for reset to clear.
    const auto continued = runSection(*s, step, 1, 0, {500});
    EXPECT_NE(first, continued);
    s->reset();
    EXPECT_EQ(runSection(*s, step, 1, 0, {500}), first);

    // A new design keeps the history: the output continues from where it was.
    auto t = section();
    ASSERT_TRUE(t->design(kZvFilterLowPass, 0.0f, 1000.0f, 1.0f, false));
    runSection(*t, step, 1, 0, {500});
    // The same design is set again, so any difference from `continued` could come only from a
    // changed history. Clearing it here would make the output restart from silence.
    ASSERT_TRUE(t->design(kZvFilterLowPass, 0.0f, 1000.0f, 1.0f, false));
    EXPECT_EQ(runSection(*t, step, 1, 0, {500}), continued);
}

TEST_F(FilterSectionTest, ZeroFramesLeaveTheHistoryAlone)
{
    auto s = section();
    ASSERT_TRUE(s->design(kZvFilterHighPass, 0.0f, 300.0f, 1.2f, false));
    std::vector<float> in(800);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = float(std::cos(0.3 * double(n)));
    const auto whole = runSection(*s, in, 1, 0, {800});
    s->reset();
    // Empty blocks in the middle must not take new history from the work buffer, or the second 400
    // frames would start from the wrong samples.
    const auto withEmpty = runSection(*s, in, 1, 0, {400, 0, 0, 400});
    EXPECT_EQ(whole, withEmpty);
}
