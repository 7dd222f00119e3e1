/*
 * Checks the two time stretchers against signals whose result can be worked out: what they accept,
 * how much input they ask for, and how late, how long, how high and how loud the sound comes out.
 * A typical test makes a stretcher, attaches a SignalSource as its delegate, sets speed and
 * transposition, and pulls whole steps with stretch() or process(). The source keeps a read
 * position and a log of requests across steps, so a test that needs the signal from its start
 * again needs a new source. The output is then measured by zero crossings, level, envelope
 * correlation or direct comparison with the input. Accelerate is initialised before a stretcher is
 * made, in the fixtures' SetUp or at the top of a plain TEST.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvTimeStretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

// A double, so that the time and phase formulas below divide without integer truncation.
// floatFormat writes the same rate out as an integer, and the two must stay equal.
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// Describes 32-bit float samples at 44100 Hz. The channel count is not checked here, so that the
// tests can also build formats that must be refused.
ZvStreamDescription floatFormat(uint32_t channels, bool nonInterleaved = true)
{
    // Non-interleaved, each buffer holds one channel and a frame in it is 4 bytes whatever the
    // channel count; interleaved, the channels share a frame, so two of them need 8 bytes.
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * channels;
    return {44100, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes, 1, frameBytes, channels, 32, 0};
}

// Selects the stretcher class under test and serves as the test parameter, so that one test body
// runs on both classes.
enum class Quality { Standard, High };

// Becomes part of the generated test names, where GoogleTest accepts letters, digits and
// underscores but no spaces or dashes.
std::string qualityName(Quality quality) { return quality == Quality::High ? "high" : "standard"; }

// Answers an empty pointer when the class refuses the format, so callers test the result before
// using it. Both classes are handled through their common base.
ZvObjectPtr<ZvTimeStretchBase> makeStretcher(Quality quality, const ZvStreamDescription& format)
{
    if (quality == Quality::High)
        return ZvHqTimeStretch::timeStretchWithFormat(format);
    return ZvTimeStretch::timeStretchWithFormat(format);
}

// Supplies prepared signals, one per channel, and remembers every request. Past the end of the
// signal it gives silence, or (when `endsShort`) nothing.
class SignalSource : public ZvDspDelegate
{
public:
    // The first channel sets the length for all of them: there must be at least one channel, and
    // the others must be at least as long as the first.
    explicit SignalSource(std::vector<std::vector<float>> channels, bool endsShort = false)
        : channels_(std::move(channels)), endsShort_(endsShort)
    {
    }

    // Copies the next stretch of each channel and moves on by what it gave. Buffers beyond the
    // prepared channels are left as they are.
    uint32_t supplyFrames(uint32_t frames, ZvBufferList* list, ZvDsp*) noexcept override
    {
        // Logged before anything can cut the request short, so the log holds what was asked for,
        // not what was given.
        requests.push_back(frames);
        const std::size_t length = channels_[0].size();
        uint32_t given = frames;
        // With 1438 frames prepared and requests of 938, the answers are 938, then 500, then 0.
        // The test against the length comes first because the unsigned subtraction would wrap if
        // the position lay beyond the end.
        if (endsShort_)
            given = position_ >= length ? 0 : uint32_t(std::min<std::size_t>(frames, length - position_));
        for (uint32_t b = 0; b < list->count && b < channels_.size(); ++b) {
            auto* data = static_cast<float*>(list->buffers[b].data);
            // The position stays where it is on this path, so a request without room delivers
            // nothing and skips nothing.
            if (list->buffers[b].byteSize < given * sizeof(float))
                return 0;  // the stretcher must always offer room for its request
            for (uint32_t i = 0; i < given; ++i)
                data[i] = position_ + i < length ? channels_[b][position_ + i] : 0.0f;
        }
        // Without endsShort the position runs on past the signal's end, and the copy above fills
        // in zeros from there.
        position_ += given;
        return given;
    }

    // Public so that tests can compare the sizes and order of the requests, or add them up.
    std::vector<uint32_t> requests;

private:
    std::vector<std::vector<float>> channels_;
    bool endsShort_;
    std::size_t position_ = 0;
};

// A buffer list with room for eight records, as the deck player hands over.
struct OutputList
{
    // list() reinterprets this struct as a ZvBufferList, so the count must stay first and the
    // records must follow it directly.
    uint32_t count;
    ZvBufferRecord records[8];

    // The records start out empty; process fills in the data pointers and byte sizes that the
    // tests read afterwards. At most eight channels fit.
    explicit OutputList(uint32_t channels) : count(channels), records{} {}
    ZvBufferList* list() { return reinterpret_cast<ZvBufferList*>(this); }
};

// Runs whole steps until at least `frames` frames per channel came out; answers them.
std::vector<std::vector<float>> stretch(ZvTimeStretchBase& stretcher, std::size_t frames,
                                        std::vector<uint32_t>* hops = nullptr)
{
    // Only whole steps are kept, so the result may be longer than asked: 4000 frames in hops of
    // 768 give 4608. The loop ends only because a step reports a full hop in byteSize even when
    // the source has run dry.
    const uint32_t channels = stretcher.channelCount();
    std::vector<std::vector<float>> output(channels);
    OutputList list(channels);
    while (output[0].size() < frames) {
        stretcher.process(0, list.list());
        for (uint32_t c = 0; c < channels; ++c) {
            // Copied out before the next step, because the same list is handed to process again.
            const auto* data = static_cast<const float*>(list.records[c].data);
            output[c].insert(output[c].end(), data, data + list.records[c].byteSize / sizeof(float));
        }
        // The hop is taken from the first channel's byte size rather than from hopSize(), so that
        // it is the length this step really put out.
        if (hops)
            hops->push_back(list.records[0].byteSize / sizeof(float));
    }
    return output;
}

// The tone fills the first `frames` samples and silence the rest up to `total`; `frames` must not
// exceed `total`, since the loop writes without a check.
std::vector<float> sine(double hertz, std::size_t frames, std::size_t total, double amplitude = 0.5)
{
    std::vector<float> signal(total, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
        signal[i] = float(amplitude * std::sin(kTwoPi * hertz * double(i) / kRate));
    return signal;
}

// Many partials with random phases: broadband, but with the peaks a phase vocoder expects.
std::vector<float> partials(std::size_t frames, uint32_t seed)
{
    // A fixed seed makes the signal the same in every run with the same standard library. The
    // distribution may give other phases with another library, which does no harm, as no recorded
    // output is compared here.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> phase(0.0, kTwoPi);
    std::vector<float> signal(frames, 0.0f);
    // The partials run from 100 Hz at j = 0 to about 8118 Hz at j = 24, well below half the sample
    // rate. At 0.04 each, the 25 of them cannot add up to more than 1.0.
    for (int j = 0; j < 25; ++j) {
        const double hertz = 100.0 * std::pow(1.2, j) + 7.0 * j;
        const double start = phase(generator);
        for (std::size_t i = 0; i < frames; ++i)
            signal[i] += float(0.04 * std::sin(kTwoPi * hertz * double(i) / kRate + start));
    }
    return signal;
}

// The frequency of a steady sine over [first, last), from its rising zero crossings.
double zeroCrossingFrequency(const std::vector<float>& x, std::size_t first, std::size_t last)
{
    double firstCrossing = -1.0;
    double lastCrossing = -1.0;
    int crossings = 0;
    // Starts one past `first` because each step looks back at the sample before it, which must lie
    // inside the range.
    for (std::size_t i = first + 1; i < last; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Places the crossing between the two samples by a straight line: from -0.1 to 0.3 it
            // lies 0.25 of a frame after i - 1. Whole frames would be too coarse for the 0.05 Hz
            // tolerance used below.
            const double t = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
            if (firstCrossing < 0.0)
                firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
    // Crossings enclose one period fewer than their number: three of them spread over 200 frames
    // make 2 / 200 x 44100 = 441 Hz. With fewer than two there is no period to measure, and the
    // answer is 0.
    return crossings < 2 ? 0.0 : (crossings - 1) / (lastCrossing - firstCrossing) * kRate;
}

// The level over [first, last), which must not be empty because the sum is divided by its length.
// Summed in double so that long ranges lose little to rounding.
double rms(const std::vector<float>& x, std::size_t first, std::size_t last)
{
    double sum = 0.0;
    for (std::size_t i = first; i < last; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(last - first));
}

// Where the signal's magnitude first and last exceeds `level`.
std::pair<std::size_t, std::size_t> span(const std::vector<float>& x, float level)
{
    // Both stay 0 when nothing exceeds the level. `off` is the index of the last loud sample
    // itself, not one past it.
    std::size_t on = 0;
    std::size_t off = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > level) {
            if (on == 0)
                on = i;
            off = i;
        }
    return {on, off};
}

// The suite for tests that run on both stretcher classes; SetUp runs before each test body, hence
// before any stretcher is made.
class TimeStretchTest : public ::testing::TestWithParam<Quality>
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

INSTANTIATE_TEST_SUITE_P(BothQualities, TimeStretchTest, ::testing::Values(Quality::Standard, Quality::High),
                         [](const auto& info) { return qualityName(info.param); });

TEST_P(TimeStretchTest, InitAcceptsOneToEightFloatChannels)
{
    struct Case
    {
        ZvStreamDescription format;
        bool accepted;
    };
    // Starts from an accepted two-channel layout and changes only what belongs to the sample type,
    // so a refusal can only be due to the integer samples.
    ZvStreamDescription int16 = floatFormat(2);
    int16.formatFlags = kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved;
    int16.bitsPerChannel = 16;
    int16.bytesPerFrame = int16.bytesPerPacket = 2;
    // Interleaved mono is accepted because with one channel both layouts are the same in memory;
    // interleaved stereo is not. Zero and nine channels lie just outside the accepted range.
    for (const Case& c : {Case{floatFormat(1), true}, Case{floatFormat(2), true}, Case{floatFormat(8), true},
                          Case{floatFormat(9), false}, Case{floatFormat(0), false},
                          Case{floatFormat(1, false), true}, Case{floatFormat(2, false), false},
                          Case{int16, false}}) {
        SCOPED_TRACE(c.format.channelsPerFrame);
        auto stretcher = makeStretcher(GetParam(), c.format);
        EXPECT_EQ(bool(stretcher), c.accepted);
        if (stretcher) {
            EXPECT_EQ(stretcher->channelCount(), c.format.channelsPerFrame);
            // Asks for all eight possible channels: those in the format must have a transform, and
            // the others must answer null.
            for (uint32_t ch = 0; ch < 8; ++ch)
                EXPECT_EQ(stretcher->transform(ch) != nullptr, ch < c.format.channelsPerFrame) << ch;
        }
    }
}

TEST_P(TimeStretchTest, FrameGeometryAndLatency)
{
    auto stretcher = makeStretcher(GetParam(), floatFormat(2));
    ASSERT_TRUE(stretcher);
    const bool high = GetParam() == Quality::High;
    // The high-quality hop is exactly a quarter of its block, 3072 / 4 = 768; the standard one is
    // about a third, 2816 / 3 being close to 938. Other tests rely on these numbers in their
    // expected requests and hops.
    EXPECT_EQ(stretcher->blockSize(), high ? 3072u : 2816u);
    EXPECT_EQ(stretcher->hopSize(), high ? 768u : 938u);
    EXPECT_EQ(stretcher->latency(), high ? 1536u : 1408u);  // half a transform
    EXPECT_EQ(stretcher->transform(0)->size(), int32_t(stretcher->blockSize()));
    EXPECT_TRUE(stretcher->isKindOfClass(&ZvDsp::classRecord));
    EXPECT_STREQ(stretcher->classInfo()->className, high ? "ZvHqTimeStretch" : "ZvTimeStretch");
    EXPECT_EQ(stretcher->processInPlace(512, nullptr), 0u);
}

TEST_P(TimeStretchTest, SpeedAndTransposeAreClamped)
{
    auto stretcher = makeStretcher(GetParam(), floatFormat(1));
    ASSERT_TRUE(stretcher);
    EXPECT_EQ(stretcher->speed(), 1.0f);
    EXPECT_EQ(stretcher->absoluteSpeed(), 1.0f);
    EXPECT_EQ(stretcher->transpose(), 1.0f);
    struct SpeedCase
    {
        float set;
        float speed;
        float absolute;
    };
    // The order matters: NaN leaves the last valid speed in place, so its expected 1.06 comes from
    // the case before it. Negative speeds keep their sign in speed() and lose it in
    // absoluteSpeed().
    for (const SpeedCase& c : {SpeedCase{5.0f, 4.0f, 4.0f}, SpeedCase{-7.0f, -4.0f, 4.0f},
                               SpeedCase{-0.5f, -0.5f, 0.5f}, SpeedCase{1.06f, 1.06f, 1.06f},
                               SpeedCase{std::numeric_limits<float>::quiet_NaN(), 1.06f, 1.06f}}) {
        stretcher->setSpeed(c.set);
        EXPECT_EQ(stretcher->speed(), c.speed) << c.set;
        EXPECT_EQ(stretcher->absoluteSpeed(), c.absolute) << c.set;
    }
    struct TransposeCase
    {
        float set;
        float transpose;
    };
    // NaN is treated differently here than for the speed: it gives 0, the lower limit, although
    // 1.5 was set just before.
    for (const TransposeCase& c : {TransposeCase{-1.0f, 0.0f}, TransposeCase{6.0f, 4.0f}, TransposeCase{0.0f, 0.0f},
                                   TransposeCase{1.5f, 1.5f},
                                   TransposeCase{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        stretcher->setTranspose(c.set);
        EXPECT_EQ(stretcher->transpose(), c.transpose) << c.set;
    }
}

TEST(TimeStretchRequests, InputPerStepFollowsTheSpeedAndCarriesTheFraction)
{
    Accelerate::initializeAccelerate();
    struct Case
    {
        Quality quality;
        float speed;
        std::vector<uint32_t> requests;
    };
    // The input per step is the hop times the absolute speed, rounded down, with the remainder
    // carried over. At 768 x 0.3 the remainders grow 0.4, 0.8, 1.2, so the third step takes 231
    // and keeps 0.2. Standard at 0.25 needs 234.5 a step and so alternates between 234 and 235.
    for (const Case& c : {Case{Quality::High, 1.0f, {768, 768, 768, 768}},
                          Case{Quality::High, 0.5f, {384, 384, 384, 384}},
                          Case{Quality::High, 0.3f, {230, 230, 231, 230, 231, 230}},  // 230.4 a step
                          Case{Quality::High, -1.0f, {768, 768, 768}},
                          Case{Quality::Standard, 1.0f, {938, 938, 938}},
                          Case{Quality::Standard, 2.0f, {1876, 1876, 1876}},
                          Case{Quality::Standard, 0.25f, {234, 235, 234, 235}}}) {
        SCOPED_TRACE(qualityName(c.quality));
        SCOPED_TRACE(c.speed);
        auto stretcher = makeStretcher(c.quality, floatFormat(1));
        ASSERT_TRUE(stretcher);
        SignalSource source({sine(440.0, 44100, 44100)});
        stretcher->setDelegate(&source);
        stretcher->setSpeed(c.speed);
        OutputList list(1);
        // The speed changes how much input a step takes, not how much it puts out: each step here
        // still answers a full hop.
        for (std::size_t step = 0; step < c.requests.size(); ++step)
            EXPECT_EQ(stretcher->process(0, list.list()), stretcher->hopSize()) << step;
        EXPECT_EQ(source.requests, c.requests);
        // What remains in the input position is the carried fraction, which must stay in [0, 1); a
        // whole frame left there would be one never asked for.
        EXPECT_LT(stretcher->inputPosition(), 1.0f);
        EXPECT_GE(stretcher->inputPosition(), 0.0f);
    }
}

TEST_P(TimeStretchTest, ShortInputAnswersTheFramesDeliveredAndGoesSilent)
{
    auto stretcher = makeStretcher(GetParam(), floatFormat(1));
    ASSERT_TRUE(stretcher);
    const uint32_t hop = stretcher->hopSize();
    // One full hop and 500 frames more, so the three steps below meet a full delivery, a partial
    // one and none.
    SignalSource source({sine(440.0, hop + 500, hop + 500)}, true);
    stretcher->setDelegate(&source);
    OutputList list(1);
    EXPECT_EQ(stretcher->process(0, list.list()), hop);
    EXPECT_EQ(stretcher->process(0, list.list()), 500u);
    EXPECT_EQ(stretcher->process(0, list.list()), 0u);
    // Once the delivered frames have come out, only silence follows.
    std::vector<std::vector<float>> rest = stretch(*stretcher, 20000);
    // The block is at most 3072 frames long, so 6000 frames leave nearly two blocks for the tail
    // to run out. After that the samples must be exactly zero, not merely small.
    for (std::size_t i = 6000; i < rest[0].size(); ++i)
        ASSERT_EQ(rest[0][i], 0.0f) << i;

    // Without a source every step is short and silent.
    auto lonely = makeStretcher(GetParam(), floatFormat(1));
    ASSERT_TRUE(lonely);
    EXPECT_EQ(lonely->process(0, list.list()), 0u);
    // The return value counts delivered input, so it is 0 here, yet the list must still hold a
    // whole hop of readable samples.
    const auto* data = static_cast<const float*>(list.records[0].data);
    for (uint32_t i = 0; i < hop; ++i)
        ASSERT_EQ(data[i], 0.0f);
}

// A falling sine kick every half second from `first` on: a sharp onset over a low tone.
std::vector<float> kicks(std::size_t first, std::size_t frames)
{
    std::vector<float> signal(frames, 0.0f);
    // A kick lasts 0.2 s and the next starts after 0.5 s, so they never overlap and silence lies
    // between them.
    const auto length = std::size_t(0.2 * kRate);
    for (std::size_t start = first; start < frames; start += std::size_t(0.5 * kRate)) {
        double phase = 0.0;
        for (std::size_t i = 0; i < length && start + i < frames; ++i) {
            const double t = double(i) / kRate;
            // The frequency falls from 135 Hz toward 45 Hz, so the phase is summed sample by
            // sample; multiplying the current frequency by the time would give a wrong sweep.
            phase += kTwoPi * (45.0 + 90.0 * std::exp(-t / 0.025)) / kRate;
            signal[start + i] = float(0.8 * std::exp(-t / 0.04) * std::sin(phase));
        }
    }
    return signal;
}

// The loudness over a short window around each frame.
std::vector<double> envelope(const std::vector<float>& x)
{
    // The window is 64 frames, about 1.5 ms, and ends at the current frame. Input and output
    // envelopes therefore lag alike, and the lag drops out when the two are compared.
    constexpr std::size_t kWindow = 64;
    std::vector<double> out(x.size(), 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += double(x[i]) * x[i];
        if (i >= kWindow)
            sum -= double(x[i - kWindow]) * x[i - kWindow];
        // Adding and subtracting in turn can leave the running sum slightly below zero after a
        // loud passage, and its square root would then be NaN.
        out[i] = std::sqrt(std::max(sum, 0.0) / kWindow);
    }
    return out;
}

// The delay d, in input frames, that lines the output at frame m up best with the input at
// m x speed - d: the envelopes' cross-correlation peak over [0, longest).
int64_t measuredDelay(const std::vector<float>& input, const std::vector<float>& output, double speed, int64_t longest)
{
    // Envelopes are compared instead of samples because a stretcher may change the phases of the
    // partials, which would spoil a direct correlation.
    const std::vector<double> in = envelope(input);
    const std::vector<double> out = envelope(output);
    int64_t best = -1;
    double bestScore = -1.0;
    for (int64_t d = 0; d < longest; ++d) {
        double score = 0.0;
        // Each fourth output frame is enough for envelopes smoothed over 64 frames and cuts the
        // work to a quarter.
        for (std::size_t m = 0; m < out.size(); m += 4) {
            // At speed 1.05 with d = 1536, output frame 4000 is paired with input frame 4200 -
            // 1536 = 2664. Pairs that fall outside the input add nothing to the score.
            const auto at = int64_t(std::lround(double(m) * speed)) - d;
            if (at >= 0 && at < int64_t(in.size()))
                score += out[m] * in[std::size_t(at)];
        }
        // A strict comparison, so that of equal scores the shortest delay wins. Scores are never
        // negative, so d = 0 already replaces the starting value.
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

// Primed, the stretcher's first step is whole signal, not a fade in from silence, and starts
// a start lead after the first frame it asked for.
TEST_P(TimeStretchTest, PrimedTheFirstStepStartsAStartLeadIn)
{
    auto stretcher = makeStretcher(GetParam(), floatFormat(2));
    ASSERT_TRUE(stretcher);
    const uint32_t lead = stretcher->startLead();
    EXPECT_EQ(lead, stretcher->latency() + stretcher->hopSize());
    // Broadband sound with a kick on the frame that must come first.
    std::vector<float> input = partials(44100, 3);
    // The kick begins exactly at the start lead, so its onset must be the first thing heard; one
    // hop of error in the lead would move it far beyond the tolerance.
    const std::vector<float> kick = kicks(lead, 44100);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] += kick[i];
    SignalSource source({input, input});
    stretcher->setDelegate(&source);
    // Whatever came before is forgotten.
    stretch(*stretcher, 5000);
    // Assigned in place, so the address given to setDelegate stays valid while the position and
    // the request log start afresh.
    source = SignalSource({input, input});
    stretcher->prime();
    // It asked for a frame and a hop of input, less the first step's own.
    uint32_t asked = 0;
    for (uint32_t request : source.requests)
        asked += request;
    // That is 3072 + 768 = 3840 frames for the high-quality stretcher and 2816 + 938 = 3754 for
    // the standard one.
    EXPECT_EQ(asked, stretcher->blockSize() + stretcher->hopSize());

    const std::vector<float> output = stretch(*stretcher, 4000)[0];
    double error = 0.0;
    for (std::size_t m = 0; m < 4000; ++m)
        error = std::max(error, double(std::fabs(output[m] - input[lead + m])));
    // Within a few hundredths of the signal from the first frame on (the phases settle over
    // the first hops); a fade in from silence would miss the kick's onset by its whole level.
    EXPECT_LT(error, 0.03);
}

// At speed 1 without transposition the stretcher passes the signal through, delayed by exactly
// its latency. (Both channels carry the same signal: with different phases in the two, the
// second channel's phases would be drawn toward the first's.)
TEST_P(TimeStretchTest, SpeedOneDelaysTheSignalByTheLatency)
{
    auto stretcher = makeStretcher(GetParam(), floatFormat(2));
    ASSERT_TRUE(stretcher);
    const std::vector<float> left = partials(44100, 1);
    const std::vector<float> right = left;
    SignalSource source({left, right});
    stretcher->setDelegate(&source);
    const auto output = stretch(*stretcher, 44100);

    const uint32_t latency = stretcher->latency();
    // The neighbouring delays show that the comparison is sharp enough: if one frame more or less
    // also matched, the small error at the right delay would prove little.
    for (uint32_t delay : {latency - 1, latency, latency + 1}) {
        SCOPED_TRACE(delay);
        double error = 0.0;
        // The first 10000 output frames are left out so that the start from silence does not
        // count; the end stays inside the 44100 frames of signal.
        for (std::size_t m = 10000; m < 40000; ++m) {
            error = std::max(error, double(std::fabs(output[0][m] - left[m - delay])));
            error = std::max(error, double(std::fabs(output[1][m] - right[m - delay])));
        }
        if (delay == latency) {
            EXPECT_LT(error, 2e-4);
        } else {
            EXPECT_GT(error, 0.05);
        }
    }
}

struct StretchCase
{
    Quality quality;
    float speed;
};

class StretchQualityTest : public ::testing::TestWithParam<StretchCase>
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

INSTANTIATE_TEST_SUITE_P(Cases, StretchQualityTest,
                         ::testing::Values(StretchCase{Quality::Standard, 0.8f}, StretchCase{Quality::Standard, 1.2f},
                                           StretchCase{Quality::High, 0.8f}, StretchCase{Quality::High, 1.2f}),
                         [](const auto& info) {
                             // Gives names such as high_120, since a decimal point is not allowed
                             // in a test name.
                             return qualityName(info.param.quality) + "_" +
                                    std::to_string(int(std::lround(info.param.speed * 100)));
                         });

// A suite of its own, so that its speeds are not combined with the pitch and duration test above;
// it shares only the SetUp.
class StretchDelayTest : public StretchQualityTest
{
};

INSTANTIATE_TEST_SUITE_P(Cases, StretchDelayTest,
                         ::testing::Values(StretchCase{Quality::Standard, 1.0f}, StretchCase{Quality::Standard, 1.05f},
                                           StretchCase{Quality::Standard, 0.95f}, StretchCase{Quality::High, 1.0f},
                                           StretchCase{Quality::High, 1.05f}, StretchCase{Quality::High, 0.95f}),
                         [](const auto& info) {
                             // Rounding is needed here: 1.05f lies slightly below 1.05, so plain
                             // truncation would name the case 104.
                             return qualityName(info.param.quality) + "_" +
                                    std::to_string(int(std::lround(info.param.speed * 100)));
                         });

// A kick train comes out as late as the stretcher declares, at speed 1 and away from it, and
// in the high-quality stretcher also across its short hops after each kick.
TEST_P(StretchDelayTest, KicksComeOutTheLatencyLater)
{
    const StretchCase c = GetParam();
    auto stretcher = makeStretcher(c.quality, floatFormat(1));
    ASSERT_TRUE(stretcher);
    // Four seconds of input for output that uses up about 3.5 s of it, so the source does not run
    // into silence within the measured part.
    const std::vector<float> input = kicks(5000, 4 * std::size_t(kRate));
    SignalSource source({input});
    stretcher->setDelegate(&source);
    stretcher->setSpeed(c.speed);
    std::vector<uint32_t> hops;
    const std::vector<float> output = stretch(*stretcher, std::size_t(3.5 * kRate / c.speed), &hops)[0];
    // Speed 1 is excepted because there the transient test is skipped and the hop stays long.
    if (c.quality == Quality::High && c.speed != 1.0f) {
        EXPECT_NE(std::find(hops.begin(), hops.end(), 128u), hops.end()) << "the kicks must reach the short hop";
    }
    // At speed 1 within a millisecond, far below a hop, the step in which a wrong delay would
    // show. Away from it the vocoder places a kick's onset a few milliseconds earlier when
    // faster and later when slower (about 3.5 ms at 5 %), which is no latency to make up.
    const double tolerance = c.speed == 1.0f ? 44.0 : 200.0;
    // The delay is counted in input frames, as the latency is. The search limit of 4000 lies above
    // both latencies and far below the 22050 frames between kicks, so a match with the
    // neighbouring kick is impossible.
    EXPECT_NEAR(double(measuredDelay(input, output, c.speed, 4000)), double(stretcher->latency()), tolerance);
}

// One second of a 440 Hz sine: the pitch stays, the tone lasts 1/speed seconds.
TEST_P(StretchQualityTest, KeepsThePitchAndScalesTheDuration)
{
    const StretchCase c = GetParam();
    auto stretcher = makeStretcher(c.quality, floatFormat(1));
    ASSERT_TRUE(stretcher);
    // One second of tone followed by two of silence, so that the end of the tone can be found in
    // the output.
    SignalSource source({sine(440.0, 44100, 44100 * 3)});
    stretcher->setDelegate(&source);
    stretcher->setSpeed(c.speed);
    const auto output = stretch(*stretcher, std::size_t(44100 / c.speed) + 10000);

    // The level is half the sine's amplitude of 0.5, so a gradual edge is caught near its middle.
    // The edges are then trusted only to within one hop.
    const auto [on, off] = span(output[0], 0.25f);
    EXPECT_NEAR(double(off - on), 44100.0 / c.speed, stretcher->hopSize());
    // The latency counts input frames, so in the output it is divided by the speed: 1536 frames at
    // speed 0.8 become 1920.
    EXPECT_NEAR(double(on), stretcher->latency() / c.speed, stretcher->hopSize());

    // 5000 frames are cut off at both ends to keep the edges of the tone out of the pitch and
    // level measurements.
    const double hertz = zeroCrossingFrequency(output[0], on + 5000, off - 5000);
    EXPECT_NEAR(hertz, 440.0, stretcher->transform(0)->binWidth());
    EXPECT_NEAR(hertz, 440.0, 0.05);  // in fact far closer than a bin
    // A sine of amplitude 0.5 has an RMS level of about 0.354; half a decibel allows roughly 6 %
    // either way.
    EXPECT_NEAR(20.0 * std::log10(rms(output[0], on + 5000, off - 5000) / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
}

// A fifth up at speed 1: 659.3 Hz for as long as the input lasted.
TEST_P(TimeStretchTest, TransposeMovesThePitchAtUnchangedDuration)
{
    auto stretcher = makeStretcher(GetParam(), floatFormat(1));
    ASSERT_TRUE(stretcher);
    SignalSource source({sine(440.0, 44100, 44100 * 2)});
    stretcher->setDelegate(&source);
    // Seven semitones are a factor of about 1.4983, and 440 Hz times that gives 659.26 Hz.
    stretcher->setTranspose(std::pow(2.0f, 7.0f / 12.0f));
    const auto output = stretch(*stretcher, 44100 + 10000);

    const auto [on, off] = span(output[0], 0.25f);
    // The speed is still 1, so the tone must last its original 44100 frames; a transposition made
    // by plain resampling would shorten it by a third.
    EXPECT_NEAR(double(off - on), 44100.0, stretcher->hopSize());
    const double hertz = zeroCrossingFrequency(output[0], on + 5000, off - 5000);
    EXPECT_NEAR(hertz, 659.3, stretcher->transform(0)->binWidth());
    EXPECT_NEAR(hertz, 659.26, 0.5);
    EXPECT_NEAR(20.0 * std::log10(rms(output[0], on + 5000, off - 5000) / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
}

// A quiet tone with loud short bursts in it.
std::vector<float> bursts(std::size_t frames)
{
    std::vector<float> signal = sine(300.0, frames, frames, 0.05);
    // Bursts start at 20000 and every 15000 frames after that, as long as a whole one fits: five
    // in 88200 frames, three in 60000. Each decays to about a thousandth of its level before it is
    // cut off.
    for (std::size_t start = 20000; start + 2000 < frames; start += 15000)
        for (std::size_t i = 0; i < 2000; ++i)
            signal[start + i] += float(0.8 * std::exp(-double(i) / 300.0) * std::sin(kTwoPi * 2500.0 * double(i) / kRate));
    return signal;
}

TEST(HqTimeStretchTransients, TransientGivesElevenShortHops)
{
    Accelerate::initializeAccelerate();
    for (float speed : {1.06f, 0.8f}) {
        SCOPED_TRACE(speed);
        auto stretcher = ZvHqTimeStretch::timeStretchWithFormat(floatFormat(1));
        ASSERT_TRUE(stretcher);
        SignalSource source({bursts(88200)});
        stretcher->setDelegate(&source);
        stretcher->setSpeed(speed);
        std::vector<uint32_t> hops;
        // At speed 0.8 this output uses about 80000 input frames, enough for the bursts at 20000,
        // 35000, 50000 and 65000, hence the minimum of four runs below.
        stretch(*stretcher, 100000, &hops);

        std::vector<int> runs;
        int run = 0;
        for (uint32_t hop : hops) {
            ASSERT_TRUE(hop == 768 || hop == 128) << hop;
            if (hop == 128) {
                ++run;
            } else if (run) {
                // A run is noted only once a long hop follows it, so one cut off by the end of the
                // output is not held to the full length.
                runs.push_back(run);
                run = 0;
            }
        }
        EXPECT_GE(runs.size(), 4u);  // the bursts, and the start of the tone after silence
        for (int length : runs)
            EXPECT_EQ(length, 11);
    }
}

TEST(HqTimeStretchTransients, SpeedOneSkipsTheTransientTest)
{
    Accelerate::initializeAccelerate();
    auto stretcher = ZvHqTimeStretch::timeStretchWithFormat(floatFormat(1));
    ASSERT_TRUE(stretcher);
    SignalSource source({bursts(88200)});
    stretcher->setDelegate(&source);
    std::vector<uint32_t> hops;
    stretch(*stretcher, 88200, &hops);
    for (uint32_t hop : hops)
        ASSERT_EQ(hop, 768u);

    // Transposition alone turns it on.
    stretcher->reset();
    // A new source, because the first one has been read to about its end and would give only
    // silence.
    SignalSource again({bursts(88200)});
    stretcher->setDelegate(&again);
    stretcher->setTranspose(1.1f);
    hops.clear();
    stretch(*stretcher, 88200, &hops);
    EXPECT_NE(std::find(hops.begin(), hops.end(), 128u), hops.end());
}

TEST(HqTimeStretchTransients, ResetReturnsToTheLongHop)
{
    Accelerate::initializeAccelerate();
    auto stretcher = ZvHqTimeStretch::timeStretchWithFormat(floatFormat(1));
    ASSERT_TRUE(stretcher);
    SignalSource source({bursts(88200)});
    stretcher->setDelegate(&source);
    stretcher->setSpeed(1.06f);
    OutputList list(1);
    // Stops in the middle of a run of short hops, so that the reset has a changed hop and a
    // running countdown to undo.
    while (stretcher->transientCountdown() == 0)
        stretcher->process(0, list.list());
    ASSERT_EQ(stretcher->hopMode(), 1);
    stretcher->reset();
    EXPECT_EQ(stretcher->hopMode(), 0);
    EXPECT_EQ(stretcher->transientCountdown(), 0);
    EXPECT_EQ(stretcher->hopSize(), 768u);
    EXPECT_EQ(stretcher->inputPosition(), 0.0f);
}

TEST_P(TimeStretchTest, ResetReturnsToTheFreshState)
{
    const std::vector<float> first = partials(30000, 3);
    const std::vector<float> other = sine(1234.0, 30000, 30000);
    auto fresh = makeStretcher(GetParam(), floatFormat(1));
    auto used = makeStretcher(GetParam(), floatFormat(1));
    ASSERT_TRUE(fresh && used);
    // Both get their settings before the reset, and `used` does not get them again, so the
    // comparison also requires that reset keeps speed and transposition.
    for (ZvTimeStretchBase* s : {fresh.get(), used.get()}) {
        s->setSpeed(1.13f);
        s->setTranspose(0.9f);
    }
    SignalSource otherSource({other});
    used->setDelegate(&otherSource);
    stretch(*used, 15000);
    used->reset();

    SignalSource freshSource({first});
    SignalSource usedSource({first});
    fresh->setDelegate(&freshSource);
    used->setDelegate(&usedSource);
    const auto expected = stretch(*fresh, 20000);
    const auto actual = stretch(*used, 20000);
    ASSERT_EQ(actual[0].size(), expected[0].size());
    // Exact equality is right here, as both run the same code on the same input; any remnant of
    // the other signal would show.
    for (std::size_t i = 0; i < expected[0].size(); ++i)
        ASSERT_EQ(actual[0][i], expected[0][i]) << i;
    EXPECT_EQ(freshSource.requests, usedSource.requests);
}

// The deck player runs the steps itself, one channel at a time over several render cycles;
// that must give exactly what process gives.
TEST_P(TimeStretchTest, StepByStepPerChannelEqualsProcess)
{
    const std::vector<float> left = partials(60000, 4);
    // The bursts let the high-quality stretcher pass through its transient handling, and the
    // differing channels give the phase locking something to do.
    const std::vector<float> right = bursts(60000);
    auto whole = makeStretcher(GetParam(), floatFormat(2));
    auto stepped = makeStretcher(GetParam(), floatFormat(2));
    ASSERT_TRUE(whole && stepped);
    SignalSource wholeSource({left, right});
    SignalSource steppedSource({left, right});
    whole->setDelegate(&wholeSource);
    stepped->setDelegate(&steppedSource);
    // Null for the standard stretcher, which has no phase locking step.
    auto* hq = dynamic_cast<ZvHqTimeStretch*>(stepped.get());

    OutputList wholeList(2);
    OutputList steppedList(2);
    for (int step = 0; step < 60; ++step) {
        // Speed and transposition change at different steps, so each change is met on its own
        // while sound is running.
        const float speed = step < 30 ? 1.07f : 0.93f;
        const float transpose = step < 45 ? 1.0f : 1.12f;
        for (ZvTimeStretchBase* s : {whole.get(), stepped.get()}) {
            s->setSpeed(speed);
            s->setTranspose(transpose);
        }
        const uint32_t expected = whole->process(0, wholeList.list());
        EXPECT_EQ(stepped->prepareStep(), expected);
        // Each stage finishes for both channels before the next begins. This order must hold
        // because lockPhases is called once for all channels, after the tracking and before the
        // transposition.
        for (uint32_t ch = 0; ch < 2; ++ch)
            stepped->analyseChannels(ch, 1);
        for (uint32_t ch = 0; ch < 2; ++ch)
            stepped->findPeaks(ch, 1);
        for (uint32_t ch = 0; ch < 2; ++ch)
            stepped->trackPeaks(ch, 1);
        if (hq)
            hq->lockPhases();
        for (uint32_t ch = 0; ch < 2; ++ch)
            stepped->transposeChannels(ch, 1);
        for (uint32_t ch = 0; ch < 2; ++ch)
            stepped->synthesiseChannels(steppedList.list(), ch, 1);

        for (uint32_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(steppedList.records[ch].byteSize, wholeList.records[ch].byteSize) << step;
            // Compared bit for bit, so even a rounding difference between the two ways fails. The
            // sizes are compared first because this length applies to both buffers.
            ASSERT_EQ(std::memcmp(steppedList.records[ch].data, wholeList.records[ch].data,
                                  wholeList.records[ch].byteSize),
                      0)
                << step << " " << ch;
        }
    }
    EXPECT_EQ(steppedSource.requests, wholeSource.requests);
}

// With fading on, turning the speed negative fades one hop out, then gives silence until the
// speed is positive again, when one hop fades in.
TEST_P(TimeStretchTest, FadeOnReverseAndBack)
{
    // Two stretchers get the same input and speeds and only one of them fades, so the plain output
    // is the reference to which the expected gain is applied.
    const std::vector<float> signal = partials(60000, 5);
    auto plain = makeStretcher(GetParam(), floatFormat(1));
    auto faded = makeStretcher(GetParam(), floatFormat(1));
    ASSERT_TRUE(plain && faded);
    SignalSource plainSource({signal});
    SignalSource fadedSource({signal});
    plain->setDelegate(&plainSource);
    faded->setDelegate(&fadedSource);
    faded->startFade(1);
    EXPECT_EQ(faded->fadeFlag(), 1);
    EXPECT_EQ(faded->fadeLevel(), 1.0f);

    enum Expect { Same, FadeOut, Silent, FadeIn };
    // The last two entries reverse for a single step, so the fade in must follow the fade out
    // directly, with no silent step between.
    const std::vector<std::pair<float, Expect>> steps = {
        {1.0f, Same}, {1.0f, Same}, {1.0f, Same}, {1.0f, Same}, {-1.0f, FadeOut}, {-1.0f, Silent},
        {-0.5f, Silent}, {1.0f, FadeIn}, {1.0f, Same}, {-1.0f, FadeOut}, {1.0f, FadeIn}};
    OutputList plainList(1);
    OutputList fadedList(1);
    for (std::size_t step = 0; step < steps.size(); ++step) {
        SCOPED_TRACE(step);
        plain->setSpeed(steps[step].first);
        faded->setSpeed(steps[step].first);
        plain->process(0, plainList.list());
        faded->process(0, fadedList.list());
        const uint32_t hop = plainList.records[0].byteSize / sizeof(float);
        const auto* reference = static_cast<const float*>(plainList.records[0].data);
        const auto* output = static_cast<const float*>(fadedList.records[0].data);
        double energy = 0.0;
        for (uint32_t j = 0; j < hop; ++j) {
            float gain = 1.0f;
            switch (steps[step].second) {
            case Same: gain = 1.0f; break;
            // Falls from exactly 1 on the first frame to exactly 0 on the last, which is why it
            // divides by hop - 1. The fade in below is its mirror image.
            case FadeOut: gain = float(hop - j - 1) / float(hop - 1); break;
            case Silent: gain = 0.0f; break;
            case FadeIn: gain = float(j) / float(hop - 1); break;
            }
            ASSERT_NEAR(output[j], reference[j] * gain, 1e-6f) << j;
            energy += double(reference[j]) * reference[j];
        }
        // The steps before this one are still mostly the silence of the latency, where any gain
        // would match and the comparison would show nothing.
        if (step >= 3) {
            EXPECT_GT(energy, 0.01);  // there was a signal to fade (after the latency)
        }
    }
    EXPECT_EQ(faded->fadeLevel(), 1.0f);
}

} // namespace
