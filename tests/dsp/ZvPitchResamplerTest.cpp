/*
 * Drives the pitch resampler from outside: a synthetic source is attached as its delegate, output
 * is pulled with process(), and the frames are checked against a formula, a spectral measure or a
 * smoothing rule worked out again in the test. SignalSource counts the input it hands over, so a
 * test can tell how far the resampler has read and, at speed 1, match output frame i with input
 * frame i - 9. Source and checks reach samples through sampleAt(), which hides whether the buffers
 * are interleaved. Acceleration is initialised before the lookup tables are touched, by the
 * PitchTest fixture or by hand in the table tests. The smooth-mode tests mostly work in 64-frame
 * requests, because pitch, ramp level and value queue advance once per 64-frame block.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvPitch.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

constexpr double kPi = 3.141592653589793;

// A non-interleaved format describes one channel's buffer, so a frame is 4 bytes whatever the
// channel count; interleaved stereo gives 8. With one frame per packet, packet and frame sizes are
// the same number.
ZvStreamDescription floatFormat(uint32_t rate, uint32_t channels, bool nonInterleaved)
{
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * channels;
    return {rate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes, 1, frameBytes, channels, 32, 0};
}

// Returns a reference so that the source can write and channelOf() can read through the same index
// rule. Interleaved stereo puts frame 3 of channel 1 at index 3 * 2 + 1 = 7. The frame counts from
// the start of the buffer, not of the stream, and nothing is range checked.
float& sampleAt(ZvBufferList* list, const ZvStreamDescription& format, uint32_t channel, uint64_t frame)
{
    if (format.isNonInterleaved())
        return static_cast<float*>(list->buffers[channel].data)[frame];
    return static_cast<float*>(list->buffers[0].data)[frame * format.channelsPerFrame + channel];
}

// A source that writes signal(channel, frame) into the resampler's list, optionally for a
// limited number of frames, and records what it was asked.
class SignalSource : public ZvDspDelegate
{
public:
    using Signal = std::function<float(uint32_t channel, uint64_t frame)>;

    // The signal is called with the absolute stream frame, so it must be a pure function of its
    // arguments if a test is to recompute the expected samples later. The default limit makes the
    // source practically endless.
    SignalSource(const ZvStreamDescription& format, Signal signal, uint64_t limit = UINT64_MAX)
        : format_(format), signal_(std::move(signal)), limit_(limit)
    {
    }

    // Writes from the start of the list and returns how many frames were really supplied, which
    // may be fewer than requested. With a limit of 1000 and 900 frames already delivered, a
    // request for 500 yields 100, and later requests yield 0.
    uint32_t supplyFrames(uint32_t frames, ZvBufferList* list, ZvDsp*) noexcept override
    {
        ++calls;
        largestRequest = std::max(largestRequest, frames);
        // The inner min keeps the unsigned subtraction from wrapping to a huge count if position,
        // which is public, ever lies beyond the limit.
        const uint64_t left = limit_ - std::min(limit_, position);
        const auto n = static_cast<uint32_t>(std::min<uint64_t>({frames, left, maxPerCall}));
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < format_.channelsPerFrame; ++c)
                sampleAt(list, format_, c, i) = signal_(c, position + i);
        // Advances by the frames delivered, not by those requested, so the signal continues
        // without a gap after a short answer.
        position += n;
        return n;
    }

    uint64_t position = 0;
    uint32_t calls = 0;
    uint32_t largestRequest = 0;
    uint32_t maxPerCall = UINT32_MAX;

private:
    ZvStreamDescription format_;
    Signal signal_;
    uint64_t limit_;
};

// A deterministic, spectrally rich test signal.
float noiseSample(uint32_t channel, uint64_t frame)
{
    // The channel term gives channels different values at the same frame, so swapped or mixed
    // channels are noticed. Without the + 17, frame 0 of channel 0 would seed zero, which the
    // mixing steps leave at zero.
    uint32_t x = static_cast<uint32_t>(frame * 2654435761u) ^ (channel * 40503u + 17u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // The remainder lies in 0 to 20000, so the result runs from -1 to 1 in steps of 0.0001. It is
    // converted to a signed type before the subtraction because an unsigned one would wrap for
    // values below 10000.
    return static_cast<float>(int32_t(x % 20001) - 10000) / 10000.0f;
}

// Copies the samples out, because the tests reuse one output list and the next process() call
// overwrites it.
std::vector<float> channelOf(ZvBufferList* list, const ZvStreamDescription& format, uint32_t channel,
                             uint32_t frames)
{
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = sampleAt(list, format, channel, i);
    return out;
}

// Frequency (in cycles per sample) of the strongest bin of a Hann-windowed plain DFT.
double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double best = 0.0;
    std::size_t bestBin = 0;
    // Bin 0 is skipped so that a constant offset cannot win. The plain sum costs about count *
    // count / 2 steps, some two million for 2048 samples, which is why callers pass a short
    // stretch.
    for (std::size_t k = 1; k < count / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(count));
            // Reducing k * i modulo count keeps the angle within one turn. The phasor is the same,
            // but large angles would lose precision.
            sum += w * double(x[from + i]) * std::polar(1.0, -2.0 * kPi * double(k * i % count) / double(count));
        }
        if (std::abs(sum) > best) {
            best = std::abs(sum);
            bestBin = k;
        }
    }
    // The answer is a whole bin, so its resolution is 1 / count: with 2048 samples at 44100 Hz,
    // bins are about 21.5 Hz apart.
    return double(bestBin) / double(count);
}

class PitchTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

// Reads the pitch object inside the callbacks, so a test sees the state at the moment of
// notification and not what it has become by the time the call returns.
class RampRecorder : public ZvPitchDelegate
{
public:
    void pitchRampStarted(ZvPitch* pitch) noexcept override
    {
        ++started;
        stepAtStart = pitch->fadeStep();
    }
    void pitchRampFinished(ZvPitch* pitch) noexcept override
    {
        ++finished;
        levelAtFinish = pitch->fadeLevel();
    }
    int started = 0;
    int finished = 0;
    float stepAtStart = 0.0f;
    // Starts outside the 0 to 1 range of levels, so a callback that never ran cannot be mistaken
    // for one that saw level 0.
    float levelAtFinish = -1.0f;
};

} // namespace

TEST(PitchTables, SincAndGainTablesFollowTheirDefinitions)
{
    Accelerate::initializeAccelerate();
    const float* sinc = ZvPitchSincTable();
    const float* gain = ZvPitchSpeedGainTable();
    ASSERT_NE(sinc, nullptr);
    ASSERT_NE(gain, nullptr);

    // The window is computed here on its own with the same arguments, which leaves the sinc factor
    // as the part of the table under test.
    std::vector<float> window(kZvPitchSincTableSize);
    Accelerate::accelerate()->kaiserWindow(window.data(), int32_t(window.size()), 12.0f, false);
    // At index 0 the formula would be 0 / 0; the limit of sin(x) / x is 1, so the entry must equal
    // the window alone.
    EXPECT_FLOAT_EQ(sinc[0], window[0]);
    // Compared exactly, since sin(n * pi) in floating point is not quite 0. The bit-exact
    // pass-through expected at speed 1 depends on neighbouring samples contributing nothing at
    // whole-sample offsets.
    for (uint32_t j = kZvPitchSincPointsPerCrossing; j < kZvPitchSincTableSize; j += kZvPitchSincPointsPerCrossing)
        EXPECT_EQ(sinc[j], 0.0f) << j;
    // The points sit at telling places: 771 and 1542 are a quarter and half of the first crossing,
    // where 1542 gives 2 / pi times the window; 3085 is just past the crossing, where the sign
    // turns negative; 24671 is one short of 8 * 3084.
    for (uint32_t j : {1u, 771u, 1542u, 3085u, 10000u, 24671u}) {
        const double x = double(j) / 3084.0 * kPi;
        EXPECT_NEAR(sinc[j], std::sin(x) / x * window[j], 1e-6) << j;
    }
    // The window falls toward the end: the last points are tiny.
    EXPECT_LT(std::fabs(sinc[24671]), 1e-5f);

    // Smooth mode looks the gain up at speed * 586, so this is the entry for speed 1. The formula
    // gives t = -0.70685 and 2 * (1 - 0.49964), about 1.0007, slightly above unity.
    EXPECT_NEAR(gain[586], 1.0007, 1e-4);
    EXPECT_FLOAT_EQ(gain[1999], 2.0f);
    EXPECT_EQ(gain[0], 0.0f);
    // 199 and 200 straddle the end of the extra linear fade. At 100 the parabola gives about 0.195
    // and the fade halves it to about 0.098.
    for (int i : {1, 100, 199, 200, 1000}) {
        const double t = (i - 1999) / 1999.0;
        const double expected = 2.0 * (1.0 - t * t) * (i < 200 ? i / 200.0 : 1.0);
        EXPECT_NEAR(gain[i], expected, 1e-5) << i;
    }
}

TEST(PitchTables, ConcurrentFirstUseBuildsOneTable)
{
    Accelerate::initializeAccelerate();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // Sized before the threads start, so each thread writes its own slot without a lock and no
    // reallocation can move the storage under another.
    std::vector<const float*> sincs(kThreads);
    std::vector<const float*> gains(kThreads);
    std::vector<ZvObjectPtr<ZvPitch>> pitches(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // A spin barrier: no thread goes on until all eight have announced themselves, which
            // brings their table requests as close together as possible.
            while (ready.load() < kThreads) {
            }
            // Half the threads get there through a constructor, half through the tables.
            if (t % 2)
                pitches[t] = ZvPitch::pitchWithFormat(floatFormat(44100, 2, true), false, nullptr);
            sincs[t] = ZvPitchSincTable();
            gains[t] = ZvPitchSpeedGainTable();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // Pointers are compared, not contents: two tables with equal values would still mean that
        // the work was done twice.
        EXPECT_EQ(sincs[t], sincs[0]);
        EXPECT_EQ(gains[t], gains[0]);
        if (t % 2) {
            EXPECT_TRUE(pitches[t]);
        }
    }
    ASSERT_NE(sincs[0], nullptr);
    EXPECT_FLOAT_EQ(gains[0][1999], 2.0f);
    EXPECT_EQ(sincs[0][3084], 0.0f);
}

TEST_F(PitchTest, InitRefusesNonFloatFormats)
{
    ZvStreamDescription int16{44100, kZvFormatLinearPcm, kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked, 4, 1, 4, 2, 16, 0};
    EXPECT_FALSE(ZvPitch::pitchWithFormat(int16, false, nullptr));
    ZvStreamDescription noChannels = floatFormat(44100, 2, true);
    // Everything else in this description stays valid, so the refusal can come only from the
    // channel count of zero.
    noChannels.channelsPerFrame = 0;
    EXPECT_FALSE(ZvPitch::pitchWithFormat(noChannels, false, nullptr));
    EXPECT_TRUE(ZvPitch::pitchWithFormat(floatFormat(44100, 2, false), true, nullptr));
}

// At speed 1 from phase 0 every output is the centre history sample: the input, 9 frames late.
TEST_F(PitchTest, SpeedOnePassesTheInputThroughDelayed)
{
    struct Case
    {
        uint32_t channels;
        bool nonInterleaved;
        float pitch;
        float speedFactor;
    };
    // Each row works out to a speed magnitude of 1, since |-1| * 1 = 1 and 0.5 * 2 = 1, so one
    // expectation serves them all. The rows also vary the layout and the channel count.
    const Case cases[] = {
        {2, true, 1.0f, 1.0f},
        {2, false, 1.0f, 1.0f},
        {3, false, 1.0f, 1.0f},
        {1, true, -1.0f, 1.0f},  // a negative pitch plays forward at its magnitude
        {2, true, 0.5f, 2.0f},   // the speed factor multiplies the speed
    };
    for (const Case& c : cases) {
        const ZvStreamDescription format = floatFormat(44100, c.channels, c.nonInterleaved);
        auto pitch = ZvPitch::pitchWithFormat(format, false, nullptr);
        ASSERT_TRUE(pitch);
        SignalSource source(format, noiseSample);
        pitch->setDelegate(&source);
        pitch->setPitch(c.pitch, true);
        pitch->setSpeedFactor(c.speedFactor);
        auto out = ZvAudioBuffers::buffersWithFormat(format, 3000);
        uint32_t total = 0;
        std::vector<std::vector<float>> got(c.channels);
        // Uneven requests that add up to 3000 show that phase and history carry over from call to
        // call. The 7-frame request is shorter than the 9-frame delay.
        for (uint32_t request : {1000u, 7u, 993u, 1000u}) {
            ASSERT_EQ(pitch->process(request, out->bufferList()), request);
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                const auto part = channelOf(out->bufferList(), format, ch, request);
                got[ch].insert(got[ch].end(), part.begin(), part.end());
            }
            total += request;
        }
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            // The history starts out silent, so the first nine outputs are exact zeros.
            for (uint32_t i = 0; i < 9; ++i)
                EXPECT_EQ(got[ch][i], 0.0f);
            for (uint32_t i = 9; i < total; ++i)
                ASSERT_EQ(got[ch][i], noiseSample(ch, i - 9)) << "channel " << ch << " frame " << i;
        }
    }
}

// The quality promise: a sine keeps its frequency, and everything else stays below -60 dB.
TEST_F(PitchTest, ResampledSineKeepsItsFrequencyWithLowNoise)
{
    struct Case
    {
        float speed;
        double frequency;  // Hz at 44100
    };
    // 0.91875 and 1.0884354 are the ratios 44100 / 48000 and 48000 / 44100. The highest output,
    // 6000 Hz at speed 1.7, is 10200 Hz and stays below half the sample rate.
    const Case cases[] = {
        {0.5f, 1000.0}, {0.5f, 5000.0}, {0.91875f, 440.0}, {1.0884354f, 1000.0},
        {1.25f, 3000.0}, {1.7f, 1000.0}, {1.7f, 6000.0}, {2.0f, 440.0},
    };
    const ZvStreamDescription format = floatFormat(44100, 2, true);
    for (const Case& c : cases) {
        auto pitch = ZvPitch::pitchWithFormat(format, false, nullptr);
        ASSERT_TRUE(pitch);
        const double omega = 2.0 * kPi * c.frequency / 44100.0;
        SignalSource source(format, [omega](uint32_t ch, uint64_t i) {
            // Adding the channel number as a phase in radians makes the two channels differ while
            // keeping their frequency.
            return float(0.5 * std::sin(omega * double(i) + ch));
        });
        pitch->setDelegate(&source);
        pitch->setPitch(c.speed, true);
        constexpr uint32_t kFrames = 12000;
        auto out = ZvAudioBuffers::buffersWithFormat(format, kFrames);
        // Several calls, so that refills and call boundaries are inside the measured part.
        uint32_t done = 0;
        std::vector<float> left;
        while (done < kFrames) {
            const uint32_t n = std::min<uint32_t>(1500, kFrames - done);
            ASSERT_EQ(pitch->process(n, out->bufferList()), n);
            const auto part = channelOf(out->bufferList(), format, 0, n);
            left.insert(left.end(), part.begin(), part.end());
            done += n;
        }
        // One output frame advances the input by c.speed frames, so the frequency scales with it:
        // 1000 Hz at speed 1.7 comes out as 1700 Hz.
        const double outputOmega = omega * c.speed;
        // The first 100 frames are left out because the jump from silent history to signal there
        // is not a steady sine and would raise the residual.
        EXPECT_LT(residualDb(left, 100, 8192, outputOmega), -60.0) << c.speed << " " << c.frequency;
        const double peak = peakFrequency(left, 100, 2048);
        // The tolerance is one bin, the finest step that peakFrequency() can tell apart over 2048
        // samples.
        EXPECT_NEAR(peak, outputOmega / (2.0 * kPi), 1.0 / 2048) << c.speed << " " << c.frequency;
    }
}

TEST_F(PitchTest, LargeRefillsArePulledInPiecesOfAtMost8192)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto pitch = ZvPitch::pitchWithFormat(format, false, nullptr);
    const double omega = 2.0 * kPi * 500.0 / 44100.0;
    SignalSource source(format, [omega](uint32_t, uint64_t i) { return float(0.5 * std::sin(omega * double(i))); });
    pitch->setDelegate(&source);
    pitch->setPitch(3.0f, true);
    // 20000 frames at speed 3 want 60000 input frames: more than one piece.
    auto out = ZvAudioBuffers::buffersWithFormat(format, 20000);
    ASSERT_EQ(pitch->process(20000, out->bufferList()), 20000u);
    EXPECT_LE(source.largestRequest, 8192u);
    // 60000 / 8192 is about 7.3, so pieces within the limit take at least eight calls.
    EXPECT_GE(source.calls, 8u);
    const auto samples = channelOf(out->bufferList(), format, 0, 20000);
    // Nearly the whole output is measured, so a lost or repeated frame at a border between pieces
    // would show up as noise.
    EXPECT_LT(residualDb(samples, 100, 19000, omega * 3.0), -60.0);
}

TEST_F(PitchTest, RequestsAreCutTo107940Frames)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto pitch = ZvPitch::pitchWithFormat(format, false, nullptr);
    SignalSource source(format, noiseSample);
    pitch->setDelegate(&source);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 120000);
    // The cut is reported through the return value, so a caller must go by that count and not by
    // what it asked for.
    EXPECT_EQ(pitch->process(120000, out->bufferList()), kZvPitchRingFrames);
}

TEST_F(PitchTest, ASourceRunningDryShortensTheResult)
{
    const ZvStreamDescription format = floatFormat(44100, 2, true);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 4096);
    for (bool smooth : {false, true}) {
        auto pitch = ZvPitch::pitchWithFormat(format, smooth, nullptr);
        SignalSource source(format, noiseSample, 1000);
        pitch->setDelegate(&source);
        const uint32_t got = pitch->process(4096, out->bufferList());
        // The 1000 input frames, plus the ones still in the history when the source stopped.
        EXPECT_GE(got, 1000u);
        EXPECT_LT(got, 1100u);
        // The source keeps answering 0, and a drained resampler then returns 0 too instead of
        // repeating its last frames.
        EXPECT_EQ(pitch->process(512, out->bufferList()), 0u);
    }
    // Without a source only the first frame comes out: at phase 0 it needs no new input.
    auto lonely = ZvPitch::pitchWithFormat(format, false, nullptr);
    EXPECT_EQ(lonely->process(100, out->bufferList()), 1u);
    EXPECT_EQ(lonely->process(100, out->bufferList()), 0u);
}

TEST_F(PitchTest, ResetStartsFromSilenceAgain)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto pitch = ZvPitch::pitchWithFormat(format, false, nullptr);
    SignalSource source(format, noiseSample);
    pitch->setDelegate(&source);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 600);
    // An odd length leaves the history full of signal when the reset comes, so the silence checked
    // below must come from the reset.
    pitch->process(337, out->bufferList());
    pitch->reset();
    EXPECT_EQ(pitch->phase(), 0.0f);
    // Reset does not rewind the source, and input drawn before it is dropped. The position is read
    // instead of assumed to be 337 because the resampler decides how far ahead it reads; output
    // frame 9 must then be exactly this input frame.
    const uint64_t resumeAt = source.position;
    ASSERT_EQ(pitch->process(600, out->bufferList()), 600u);
    const auto samples = channelOf(out->bufferList(), format, 0, 600);
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(samples[i], 0.0f);
    for (uint32_t i = 9; i < 600; ++i)
        ASSERT_EQ(samples[i], noiseSample(0, resumeAt + i - 9)) << i;
}

TEST_F(PitchTest, SetPitchAndSetRatioClampAndApply)
{
    const ZvStreamDescription format = floatFormat(44100, 2, true);
    auto smooth = ZvPitch::pitchWithFormat(format, true, nullptr);
    smooth->setPitch(50.0f, false);
    EXPECT_EQ(smooth->targetPitch(), 35.0f);
    // In smooth mode without the immediate flag only the target changes. The current pitch moves
    // when blocks are processed, and this test processes none.
    EXPECT_EQ(smooth->currentPitch(), 1.0f);
    smooth->setPitch(-50.0f, true);
    EXPECT_EQ(smooth->targetPitch(), -35.0f);
    EXPECT_EQ(smooth->currentPitch(), -35.0f);
    // The target set again leaves the glide toward it alone, unless it is wanted at once.
    smooth->setPitch(2.0f, false);
    smooth->setPitch(2.0f, false);
    EXPECT_EQ(smooth->currentPitch(), -35.0f);
    smooth->setPitch(2.0f, true);
    EXPECT_EQ(smooth->currentPitch(), 2.0f);

    auto plain = ZvPitch::pitchWithFormat(format, false, nullptr);
    plain->setPitch(1.5f, false);
    // Without smoothing there is no glide, so the pitch applies at once even though the flag is
    // false.
    EXPECT_EQ(plain->currentPitch(), 1.5f);
    plain->setRatio(44100.0f, 48000.0f);
    // The ratio is the first rate divided by the second, here 0.91875. It passes through the same
    // clamp as setPitch(), so the 96 requested next becomes 35.
    EXPECT_EQ(plain->targetPitch(), 44100.0f / 48000.0f);
    EXPECT_EQ(plain->currentPitch(), plain->targetPitch());
    plain->setRatio(96000.0f, 1000.0f);
    EXPECT_EQ(plain->currentPitch(), 35.0f);

    smooth->setMode(9);
    // An unknown mode falls back to 3 and not to the nearest valid one; mode 4 is accepted too and
    // is used by the queue tests.
    EXPECT_EQ(smooth->mode(), 3);
    smooth->setMode(1);
    EXPECT_EQ(smooth->mode(), 1);
}

// One smoothing step per 64-frame block, by the rule of each mode.
TEST_F(PitchTest, SmoothingModesMoveTowardTheTargetPerBlock)
{
    struct Case
    {
        int32_t mode;
        // c is the current pitch, t the target and s the state that modes 0 and 3 carry from block
        // to block. Modes 1 and 2 narrow the product to float before adding, and the step repeats
        // that because the rounding would otherwise differ slightly.
        std::function<float(float c, float t, float& s)> step;
    };
    auto clampPitch = [](double c) { return float(std::clamp(c, -35.0, 35.0)); };
    const Case cases[] = {
        {0, [&](float c, float t, float& s) {
             // From 1 toward 3, d is 2 and s becomes 0.02, so the first step is 2 * (0.02 + 0.14)
             // = 0.32 and the pitch reaches 1.32. s is updated before it is used, and its order
             // matters for the result.
             const double d = std::clamp(double(t - c), -10.0, 10.0);
             s = float(0.9 * s + 0.01 * std::fabs(d));
             return clampPitch(c + d * (s + 0.07 * std::fabs(d)));
         }},
        {1, [&](float c, float t, float&) { return clampPitch(double(float(0.85 * c)) + 0.15 * t); }},
        {2, [&](float c, float t, float&) { return clampPitch(double(float(0.75 * c)) + 0.25 * t); }},
        {3, [&](float c, float t, float& s) {
             // The same shape as mode 0 with smaller factors: the first step from 1 toward 3 is 2
             // * (0.01 + 0.02) = 0.06.
             const double d = std::clamp(double(t - c), -10.0, 10.0);
             s = float(0.8 * s + 0.005 * std::fabs(d));
             return clampPitch(c + d * (s + 0.01 * std::fabs(d)));
         }},
    };
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 64);
    for (const Case& c : cases) {
        auto pitch = ZvPitch::pitchWithFormat(format, true, nullptr);
        SignalSource source(format, noiseSample);
        pitch->setDelegate(&source);
        pitch->setMode(c.mode);
        pitch->setPitch(3.0f, false);
        // A new resampler starts at pitch 1, so the prediction must start there as well.
        float expected = 1.0f;
        float s = 0.0f;
        int blocks = 0;
        // Modes 0 and 3 slow down as the distance shrinks: thousands of blocks to snap.
        while (pitch->currentPitch() != 3.0f && blocks < 20000) {
            // Exactly one block per request keeps the prediction and the resampler in step; a
            // longer request would apply several smoothing steps at once.
            ASSERT_EQ(pitch->process(64, out->bufferList()), 64u);
            expected = c.step(expected, 3.0f, s);
            // Within 0.005 the pitch snaps to the target, which ends a glide that otherwise only
            // creeps closer. In mode 1 the distance is 2 * 0.85^n, which first falls below 0.005
            // at block 37.
            if (std::fabs(3.0f - expected) < 0.005f)
                expected = 3.0f;
            ASSERT_FLOAT_EQ(pitch->currentPitch(), expected) << "mode " << c.mode << " block " << blocks;
            ++blocks;
        }
        // The loop also ends at its block limit, so this tells a finished glide from one that ran
        // out of blocks.
        EXPECT_EQ(pitch->currentPitch(), 3.0f) << "mode " << c.mode;
        EXPECT_GT(blocks, 1) << "mode " << c.mode;
        // Mode 1 moves 15 % of the way per block: the first step from 1 toward 3 is 0.3.
        if (c.mode == 1) {
            auto again = ZvPitch::pitchWithFormat(format, true, nullptr);
            again->setDelegate(&source);
            again->setMode(1);
            again->setPitch(3.0f, false);
            again->process(64, out->bufferList());
            EXPECT_NEAR(again->currentPitch(), 1.3f, 1e-6f);
        }
    }
}

TEST_F(PitchTest, QueuedValuesDriveModeFour)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto pitch = ZvPitch::pitchWithFormat(format, true, nullptr);
    SignalSource source(format, noiseSample);
    pitch->setDelegate(&source);
    pitch->setMode(4);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 64);

    // Values are taken in the order they were queued, one per block, and each becomes the target
    // for its block.
    pitch->queueValue(2.0f);
    pitch->queueValue(0.5f);
    pitch->process(64, out->bufferList());
    EXPECT_EQ(pitch->targetPitch(), 2.0f);
    EXPECT_FLOAT_EQ(pitch->currentPitch(), 1.5f);  // halfway from 1
    pitch->process(64, out->bufferList());
    EXPECT_EQ(pitch->targetPitch(), 0.5f);
    // Halfway again, from 1.5 toward 0.5.
    EXPECT_FLOAT_EQ(pitch->currentPitch(), 1.0f);

    // Empty and enabled: the deck stops, and no input is taken any more.
    pitch->process(64, out->bufferList());
    // The stop is immediate: moving halfway from 1 would have given 0.5.
    EXPECT_EQ(pitch->currentPitch(), 0.0f);
    EXPECT_EQ(pitch->targetPitch(), 0.0f);
    pitch->process(64, out->bufferList());
    // Taken after one further block at pitch 0, so the comparison covers a block in which the deck
    // was already standing still.
    const uint64_t stoppedAt = source.position;
    pitch->process(64, out->bufferList());
    EXPECT_EQ(source.position, stoppedAt);
    // At speed 0 the read position stands still, so one value is held for the whole block; it need
    // not be zero.
    const auto samples = channelOf(out->bufferList(), format, 0, 64);
    for (float v : samples)
        EXPECT_EQ(v, samples[0]);

    // At most 1000 pending values; disabling empties the queue and lets the target rule.
    for (int i = 0; i < 1005; ++i)
        pitch->queueValue(1.0f + i * 0.001f);
    // The five values beyond the limit are dropped without an error.
    EXPECT_EQ(pitch->queuedValueCount(), kZvPitchMaxQueuedValues);
    pitch->setValueQueueEnabled(false);
    EXPECT_EQ(pitch->queuedValueCount(), 0u);
    pitch->queueValue(2.0f);
    // While the queue is disabled, new values are ignored and not saved for later.
    EXPECT_EQ(pitch->queuedValueCount(), 0u);
    pitch->setPitch(1.25f, false);
    pitch->process(64, out->bufferList());
    // With the queue disabled, mode 4 takes the target in a single block, from 0 straight to 1.25
    // with no halving.
    EXPECT_EQ(pitch->currentPitch(), 1.25f);
}

TEST_F(PitchTest, StartRampRaisesTheLevelPerBlock)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    RampRecorder recorder;
    auto pitch = ZvPitch::pitchWithFormat(format, true, &recorder);
    SignalSource source(format, noiseSample);
    pitch->setDelegate(&source);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 64);

    pitch->startFade(0.1f);
    // The start callback runs inside startFade(), before any audio is processed, and the step is
    // already set when it does. A positive step begins from level 0.
    EXPECT_EQ(recorder.started, 1);
    EXPECT_FLOAT_EQ(recorder.stepAtStart, 0.1f);
    EXPECT_EQ(pitch->fadeLevel(), 0.0f);
    float expected = 0.0f;
    for (int block = 0; block < 9; ++block) {
        pitch->process(64, out->bufferList());
        expected += 0.1f;
        EXPECT_FLOAT_EQ(pitch->fadeLevel(), expected) << block;
        EXPECT_EQ(recorder.finished, 0);
    }
    // Ten float additions of 0.1f do not land precisely on 1, so the exact comparison below
    // requires the end level to be set and not merely summed. The step returns to 0 and the finish
    // callback already sees the final level.
    pitch->process(64, out->bufferList());
    EXPECT_EQ(pitch->fadeLevel(), 1.0f);
    EXPECT_EQ(pitch->fadeStep(), 0.0f);
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_EQ(recorder.levelAtFinish, 1.0f);
}

TEST_F(PitchTest, BrakeRampStopsAndClearsTheHistory)
{
    const ZvStreamDescription format = floatFormat(44100, 2, true);
    RampRecorder recorder;
    auto pitch = ZvPitch::pitchWithFormat(format, true, &recorder);
    SignalSource source(format, [](uint32_t, uint64_t) { return 0.5f; });
    pitch->setDelegate(&source);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 64);
    // Two blocks of constant input replace the silent history, so the levels measured later depend
    // on the gain alone.
    pitch->process(64, out->bufferList());
    pitch->process(64, out->bufferList());

    pitch->startFade(-0.25f);
    EXPECT_EQ(recorder.started, 1);
    EXPECT_EQ(pitch->fadeLevel(), 1.0f);
    const float* gain = ZvPitchSpeedGainTable();
    // The ramp level acts as the speed, so the gain index is level * 586 cut to an integer: 439,
    // 293 and 146. The last frame of each block is checked because the gain moves gradually across
    // the block and reaches its value at the end.
    for (float level : {0.75f, 0.5f, 0.25f}) {
        pitch->process(64, out->bufferList());
        EXPECT_FLOAT_EQ(pitch->fadeLevel(), level);
        // Still playing the constant input, with the gain of the slower speed.
        EXPECT_NEAR(channelOf(out->bufferList(), format, 1, 64)[63], 0.5 * gain[int(level * 586.0f)], 1e-3);
    }
    pitch->process(64, out->bufferList());
    EXPECT_EQ(pitch->fadeLevel(), 0.0f);
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_EQ(recorder.levelAtFinish, 0.0f);
    // The whole block is exactly silent, not just its end, although the input is still a constant
    // 0.5.
    for (uint32_t ch = 0; ch < 2; ++ch)
        for (float v : channelOf(out->bufferList(), format, ch, 64))
            EXPECT_EQ(v, 0.0f);

    // Step 0 while the level is not 1 puts the level back.
    pitch->startFade(0.0f);
    EXPECT_EQ(pitch->fadeLevel(), 1.0f);
    EXPECT_EQ(pitch->fadeStep(), 0.0f);
    // Putting the level back is not a ramp, so no start is announced.
    EXPECT_EQ(recorder.started, 1);
}

// Requests of any length while the pitch moves give the same frames as 64-frame requests:
// the tail block goes into the leftover list and is handed out first by the next call.
TEST_F(PitchTest, OddRequestsWhileThePitchMovesMatchBlockRequests)
{
    const ZvStreamDescription format = floatFormat(44100, 2, true);
    // Each run builds a fresh resampler and source with the same queue, so runs differ only in how
    // the frames are requested.
    auto run = [&](const std::vector<uint32_t>& requests) {
        auto pitch = ZvPitch::pitchWithFormat(format, true, nullptr);
        SignalSource source(format, noiseSample);
        pitch->setDelegate(&source);
        pitch->setMode(4);
        // The queued pitch changes with every block, from 0.6 up to 1.09 and round again, so a
        // frame produced in the wrong block would have the wrong speed and stand out.
        for (int i = 0; i < 200; ++i)
            pitch->queueValue(0.6f + 0.01f * float(i % 50));
        auto out = ZvAudioBuffers::buffersWithFormat(format, 512);
        std::vector<float> all;
        for (uint32_t n : requests) {
            EXPECT_EQ(pitch->process(n, out->bufferList()), n);
            const auto part = channelOf(out->bufferList(), format, 1, n);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // 40 blocks give 2560 reference frames. The two request lists add up to 1397 and 862 frames,
    // so both fit, and the 200 queued values outlast every run.
    const auto blocks = run(std::vector<uint32_t>(40, 64));
    // Requests longer than a block, and requests shorter than one (served from what is left of
    // the previous block).
    for (const std::vector<uint32_t>& requests :
         {std::vector<uint32_t>{100, 100, 65, 91, 200, 64, 127, 500, 80, 70},
          std::vector<uint32_t>{5, 30, 63, 1, 64, 100, 17, 17, 17, 17, 200, 1, 1, 1, 28, 300}}) {
        const auto odd = run(requests);
        ASSERT_LE(odd.size(), blocks.size());
        for (std::size_t i = 0; i < odd.size(); ++i)
            ASSERT_NEAR(odd[i], blocks[i], 1e-5) << i;
    }

    // A 100-frame request runs two blocks: after it the mode-4 queue has lost two values.
    auto pitch = ZvPitch::pitchWithFormat(format, true, nullptr);
    SignalSource source(format, noiseSample);
    pitch->setDelegate(&source);
    pitch->setMode(4);
    for (int i = 0; i < 10; ++i)
        pitch->queueValue(1.5f);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 100);
    EXPECT_EQ(pitch->process(100, out->bufferList()), 100u);
    EXPECT_EQ(pitch->queuedValueCount(), 8u);
    // 28 frames of the second block are left: a request of 30 uses them and runs one more
    // block, of which 62 frames are left; requests up to that take no new block.
    EXPECT_EQ(pitch->process(30, out->bufferList()), 30u);
    EXPECT_EQ(pitch->queuedValueCount(), 7u);
    EXPECT_EQ(pitch->process(62, out->bufferList()), 62u);
    // The 62 frames used up the leftover exactly; one more frame would have started a new block
    // and taken another value.
    EXPECT_EQ(pitch->queuedValueCount(), 7u);
}

TEST_F(PitchTest, GainAndSpeedGainScaleTheOutput)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 256);

    // Plain mode: the volume ramps to the new gain over one call, then holds it.
    auto plain = ZvPitch::pitchWithFormat(format, false, nullptr);
    SignalSource source(format, noiseSample);
    plain->setDelegate(&source);
    plain->setGain(0.5f);
    // This first call contains the volume ramp, so its output is discarded and the next one is
    // compared.
    plain->process(256, out->bufferList());
    ASSERT_EQ(plain->process(256, out->bufferList()), 256u);
    auto samples = channelOf(out->bufferList(), format, 0, 256);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_NEAR(samples[i], 0.5f * noiseSample(0, 256 + i - 9), 1e-6) << i;

    // Smooth mode at speed 1 plays with the table's gain for that speed.
    auto smooth = ZvPitch::pitchWithFormat(format, true, nullptr);
    SignalSource other(format, noiseSample);
    smooth->setDelegate(&other);
    smooth->process(256, out->bufferList());
    // Reached by steps summed in float over the call.
    EXPECT_NEAR(smooth->speedGain(), ZvPitchSpeedGainTable()[586], 5e-5);
    // The second call starts at output frame 256, so its frame 0 is input frame 247. The gain
    // differs from 1 by about 0.0007, well outside the tolerance, so playing at plain unity would
    // fail.
    smooth->process(256, out->bufferList());
    samples = channelOf(out->bufferList(), format, 0, 256);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_NEAR(samples[i], ZvPitchSpeedGainTable()[586] * noiseSample(0, 256 + i - 9), 5e-5) << i;
}

TEST_F(PitchTest, IndexDecayLowersTheSpeedGainWhilePlayingBackward)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 64);
    const float* table = ZvPitchSpeedGainTable();
    for (bool decay : {false, true}) {
        auto pitch = ZvPitch::pitchWithFormat(format, true, nullptr);
        SignalSource source(format, noiseSample);
        pitch->setDelegate(&source);
        // Speed 2 gives index 2 * 586 = 1172; starting there gives the decay a known index to
        // count down from.
        pitch->setPitch(2.0f, true);
        pitch->process(64, out->bufferList());  // index 1172
        EXPECT_NEAR(pitch->speedGain(), table[1172], 1e-5);
        pitch->setFilterIndexDecay(decay);
        pitch->setPitch(-2.0f, true);
        for (int call = 1; call <= 3; ++call) {
            pitch->process(64, out->bufferList());
            // Each 64-frame call lowers the index by 100 while playing backward: 1072, 972, 872.
            // Without decay only the magnitude of the speed counts, so -2 keeps the index of 2.
            const int index = decay ? 1172 - 100 * call : 1172;
            EXPECT_NEAR(pitch->speedGain(), table[index], 1e-5) << decay << " " << call;
        }
    }
}

TEST_F(PitchTest, ShortRequestsPlayWhileThePitchMoves)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto pitch = ZvPitch::pitchWithFormat(format, true, nullptr);
    SignalSource source(format, [](uint32_t, uint64_t) { return 0.25f; });
    pitch->setDelegate(&source);
    pitch->setMode(1);
    pitch->setPitch(1.5f, false);
    auto out = ZvAudioBuffers::buffersWithFormat(format, 32);
    // Requests of half a block: one call produces 64 frames and plays 32, and the next is served
    // from the rest, so ten calls need five blocks.
    uint32_t total = 0;
    for (int i = 0; i < 10; ++i)
        total += pitch->process(32, out->bufferList());
    EXPECT_EQ(total, 320u);
    // Full-length results alone could also be silence, so this checks that input was really drawn.
    EXPECT_GT(source.position, 0u);
}
