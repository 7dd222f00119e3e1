// The engine on test signals of every type, made from the type's own numbers by the test
// encoder: speed and quality tables, position tables, needle drops, dead reckoning, parity and
// the decoding-error limits. A result's true values are those at the centre of its tracker
// frame, which the engine's input delay lines the decoder up with.
#include "plugins/vinyl/timecode/TimecodeAbsoluteDecoder.h"
#include "plugins/vinyl/timecode/TimecodeEngine.h"
#include "plugins/vinyl/timecode/TimecodeType.h"
#include "tests/plugins/TimecodeRunFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

enum class Condition { Clean, Noise, LevelStep };

const char* conditionName(Condition condition)
{
    switch (condition) {
    case Condition::Clean: return "Clean";
    case Condition::Noise: return "Noise";
    case Condition::LevelStep: return "LevelStep";
    }
    // Reached only by a value that is none of the enumerators; the function still has to return
    // something then.
    return "";
}

struct EndToEndCase
{
    int32_t type;
    double speed;
    // Swapping the channels makes the engine see the opposite direction, so the expected speed
    // changes sign.
    bool swapChannels;
    Condition condition;
    // Used both for making the signal and for running the engine, so the two rates agree.
    double rate;
};

// Test names must be unique and cannot hold a minus sign or a decimal point, so the direction
// becomes a word and the speed is written in hundredths. Type 3 at -0.5 with noise becomes
// Type3_Back050_Noise_44100.
std::string caseName(const testing::TestParamInfo<EndToEndCase>& info)
{
    const EndToEndCase& c = info.param;
    char name[96];
    std::snprintf(name, sizeof name, "Type%d_%s%03d_%s%s_%d", c.type, c.speed < 0 ? "Back" : "Fwd",
                  int(std::lround(std::fabs(c.speed) * 100)), conditionName(c.condition),
                  c.swapChannels ? "_Swapped" : "", int(c.rate));
    return name;
}

// The data tones' level under the carrier (amplitude 0.5). Where tones sit close to the
// carrier in the tracker's spectrum at half speed (types 3, 4, 6) they are kept lower.
TimecodeSignalSpec specFor(const EndToEndCase& c)
{
    TimecodeSignalSpec spec;
    spec.type = c.type;
    spec.speed = c.speed;
    spec.swapChannels = c.swapChannels;
    spec.outputRate = c.rate;
    spec.seconds = 0.6;
    // Backward cases count down from here, and a negative position means that none is known, so
    // the start has to lie well above zero.
    spec.startFrame = 2000.0;
    spec.toneAmplitude = timecodeToneAmplitude(c.type);
    if (c.condition == Condition::Noise)
        spec.noiseBelowCarrierDb = 20.0;
    if (c.condition == Condition::LevelStep) {
        // A tenth of the amplitude from the middle of the signal on. The carrier drops from 0.5 to
        // 0.05, about -26 dB, which is still above the engine's threshold of -30 dB, so the
        // quality limit applies after the step as well.
        spec.levelStepDb = -20.0;
        spec.levelStepSeconds = 0.3;
    }
    // Fixed for a given type and speed, so a failing case can be repeated exactly. Type 3 at -0.5
    // gives 3000 - 50 + 7 = 2957; type 0 at -1.0 gives a negative sum, which wraps in the unsigned
    // cast and is still a valid seed.
    spec.seed = uint32_t(c.type * 1000 + int(c.speed * 100) + 7);
    return spec;
}

// Seven speeds for each type under three conditions, plus a clean run at 48 kHz: 28 cases per
// type, or 49 when the swapped ones are added.
std::vector<EndToEndCase> allCases(bool withSwapped)
{
    std::vector<EndToEndCase> cases;
    for (int32_t type = 0; type < kTimecodeTypeCount; ++type)
        for (double speed : {0.5, 0.8, 1.0, 1.25, 1.5, -0.5, -1.0}) {
            for (Condition condition : {Condition::Clean, Condition::Noise, Condition::LevelStep}) {
                cases.push_back({type, speed, false, condition, 44100.0});
                if (withSwapped)
                    cases.push_back({type, speed, true, condition, 44100.0});
            }
            cases.push_back({type, speed, false, Condition::Clean, 48000.0});
        }
    return cases;
}

// The worst errors seen per type, printed once the table has run.
std::map<int32_t, double>& worstSpeedError()
{
    // A function-local static outlives the single tests, so their results add up over the suite. A
    // type that is not in the map yet starts at 0.0 through operator[].
    static std::map<int32_t, double> worst;
    return worst;
}
std::map<int32_t, double>& worstMedianSpeedError()
{
    static std::map<int32_t, double> worst;
    return worst;
}
std::map<int32_t, double>& worstPositionError()
{
    static std::map<int32_t, double> worst;
    return worst;
}

// Decoding starts within this many frames of the medium.
constexpr double kStartupFrames = 10.0;

// True position after the given number of input samples, so the last one consumed is at sample -
// 1. Callers subtract the engine's delay first, which makes the argument negative early in a run:
// 32 - 256 = -224 is clamped to index 0.
double truthAt(const TimecodeSignal& signal, int64_t sample)
{
    return signal.position[std::size_t(std::max<int64_t>(sample - 1, 0))];
}

class TimecodeSpeedTable : public testing::TestWithParam<EndToEndCase>
{
public:
    // GoogleTest calls this once after the last case of the suite. Indexing the median map may
    // insert a type, which is harmless to the loop because it walks the other map.
    static void TearDownTestSuite()
    {
        for (const auto& [type, worst] : worstSpeedError())
            std::printf("type %d: worst single speed error %.3f %%, worst 50 ms median error %.3f %%\n", type,
                        100.0 * worst, 100.0 * worstMedianSpeedError()[type]);
    }
};

class TimecodePositionTable : public testing::TestWithParam<EndToEndCase>
{
public:
    static void TearDownTestSuite()
    {
        for (const auto& [type, worst] : worstPositionError())
            std::printf("type %d: worst position error %.3f frames\n", type, worst);
    }
};

} // namespace

TEST_P(TimecodeSpeedTable, SpeedSignAndQuality)
{
    const EndToEndCase& c = GetParam();
    const TimecodeSignal signal = makeTimecodeSignal(specFor(c));
    const std::vector<TimecodeResult> results = runTimecodeEngine(signal, c.type, c.rate);
    const double truth = c.swapChannels ? -c.speed : c.speed;
    // The first 20 ms, 882 samples at 44.1 kHz, are left out while the tracker fills up.
    const int64_t settled = int64_t(0.020 * c.rate);
    const int64_t window = int64_t(0.050 * c.rate);

    double worst = 0.0;
    std::vector<double> windowSpeeds;
    int64_t windowEnd = settled + window;
    for (const TimecodeResult& r : results) {
        if (r.sample < settled)
            continue;
        // Relative to the true speed, so 3 % allows 0.03 at normal speed but only 0.015 at half
        // speed.
        const double error = std::fabs(r.speed - truth) / std::fabs(truth);
        worst = std::max(worst, error);
        ASSERT_LT(error, 0.03) << "sample " << r.sample << " speed " << r.speed;
        ASSERT_EQ(r.speed > 0.0, truth > 0.0) << "sample " << r.sample;
        ASSERT_GT(r.quality, 0.9) << "sample " << r.sample;
        windowSpeeds.push_back(r.speed);
        // The first result at or past the end closes the window and is counted in it. The end then
        // advances by a fixed step rather than from that result, so the windows do not drift.
        // Results after the last full window are checked singly but not through a median.
        if (r.sample >= windowEnd) {
            const double medianError = std::fabs(medianOf(windowSpeeds) - truth) / std::fabs(truth);
            EXPECT_LT(medianError, 0.005) << "window ending at " << r.sample;
            worstMedianSpeedError()[c.type] = std::max(worstMedianSpeedError()[c.type], medianError);
            windowSpeeds.clear();
            windowEnd += window;
        }
    }
    // A case stopped by a failed ASSERT does not get here, so its single errors are missing from
    // the printed summary.
    worstSpeedError()[c.type] = std::max(worstSpeedError()[c.type], worst);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TimecodeSpeedTable, testing::ValuesIn(allCases(true)), caseName);

// Skips results until the first position appears, which must happen soon after the start. From
// then on each result has to carry a position within one frame of the truth; a return to -1 counts
// as a failure, also under noise or after the level step.
TEST_P(TimecodePositionTable, WithinOneFrameOnceDecoding)
{
    const EndToEndCase& c = GetParam();
    const TimecodeSignalSpec spec = specFor(c);
    const TimecodeSignal signal = makeTimecodeSignal(spec);
    const std::vector<TimecodeResult> results = runTimecodeEngine(signal, c.type, c.rate);
    const int64_t delay = timecodeType(c.type)->delaySamples;
    double worst = 0.0;
    int32_t checked = 0;
    bool decoding = false;
    for (const TimecodeResult& r : results) {
        // The input delay makes a result describe the medium that many samples earlier. With a
        // delay of 256, the result at sample 4096 is compared with the position at index 3839.
        const double truth = truthAt(signal, r.sample - delay);
        if (!decoding) {
            if (r.position < 0.0)
                continue;
            // The first frame is read at the end of the second timing window; noise and
            // half speed backwards can cost a few frames more.
            EXPECT_LT(std::fabs(truth - spec.startFrame), kStartupFrames) << "first position at " << r.sample;
            decoding = true;
        }
        ++checked;
        ASSERT_GE(r.position, 0.0) << "sample " << r.sample;
        const double error = std::fabs(r.position - truth);
        worst = std::max(worst, error);
        ASSERT_LE(error, 1.0) << "sample " << r.sample << " position " << r.position << " truth " << truth;
    }
    // Without this, a run that never found a position would pass with nothing compared.
    EXPECT_GT(checked, 100);
    worstPositionError()[c.type] = std::max(worstPositionError()[c.type], worst);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TimecodePositionTable, testing::ValuesIn(allCases(false)), caseName);

// Parameterised by the type number alone, for tests that build their own signal instead of using
// the speed and condition table.
class TimecodeTypes : public testing::TestWithParam<int32_t>
{
};

TEST_P(TimecodeTypes, NeedleDropIsFollowedWithinThreeFrames)
{
    const int32_t type = GetParam();
    for (double speed : {1.0, -1.0}) {
        TimecodeSignalSpec spec;
        spec.type = type;
        spec.speed = speed;
        spec.seconds = 0.6;
        spec.toneAmplitude = timecodeToneAmplitude(type);
        // Halfway through, the signal jumps to a distant frame, as when the needle is set down
        // elsewhere.
        spec.spliceSeconds = 0.3;
        spec.spliceFrame = 50000.0;
        const TimecodeSignal signal = makeTimecodeSignal(spec);
        const std::vector<TimecodeResult> results = runTimecodeEngine(signal, type, spec.outputRate);
        const int64_t delay = timecodeType(type)->delaySamples;
        int32_t checked = 0;
        for (const TimecodeResult& r : results) {
            const double truth = truthAt(signal, r.sample - delay);
            // Leaves out everything before the drop and the three frames next to the landing
            // point, on either side because the record also runs backwards from there. An engine
            // that has lost its position after that reports -1 and misses the limit by nearly
            // 50000.
            if (truth < 40000.0 || std::fabs(truth - 50000.0) < 3.0)
                continue;
            ++checked;
            ASSERT_LE(std::fabs(r.position - truth), 1.0) << "speed " << speed << " sample " << r.sample;
        }
        EXPECT_GT(checked, 100);
    }
}

TEST(TimecodeEndToEnd, BadParityIsNeverTaken)
{
    int32_t typesWithParity = 0;
    for (int32_t type = 0; type < kTimecodeTypeCount; ++type) {
        if (!timecodeType(type)->parity)
            continue;
        ++typesWithParity;
        TimecodeSignalSpec spec;
        spec.type = type;
        spec.seconds = 0.4;
        spec.toneAmplitude = timecodeToneAmplitude(type);
        // The two signals differ in nothing but the parity, so the good run shows that the bad one
        // fails for that reason alone.
        for (bool badParity : {false, true}) {
            spec.badParity = badParity;
            const TimecodeSignal signal = makeTimecodeSignal(spec);
            const std::vector<TimecodeResult> results = runTimecodeEngine(signal, type, spec.outputRate);
            const auto decoded = std::count_if(results.begin(), results.end(),
                                               [](const TimecodeResult& r) { return r.position >= 0.0; });
            if (badParity)
                EXPECT_EQ(decoded, 0) << "type " << type;
            else
                EXPECT_GT(decoded, 0) << "type " << type;
        }
    }
    // Catches a parity flag lost from the type table, which would make the loop skip that type and
    // still pass.
    EXPECT_EQ(typesWithParity, 4);
}

TEST_P(TimecodeTypes, SilenceAndWeakSignalsHaveLowQuality)
{
    const int32_t type = GetParam();
    struct Case { double amplitude; double maxQuality; };
    // The engine's threshold is -30 dB; a carrier of amplitude 0.01 has a level of -40 dB.
    for (const Case& c : {Case{0.0, 0.005}, Case{0.01, 0.5}}) {
        TimecodeSignalSpec spec;
        spec.type = type;
        spec.seconds = 0.3;
        spec.carrierAmplitude = c.amplitude;
        // Leaves the bare carrier, so the quality depends on its level alone.
        spec.toneAmplitude = 0.0;
        const TimecodeSignal signal = makeTimecodeSignal(spec);
        for (const TimecodeResult& r : runTimecodeEngine(signal, type, spec.outputRate)) {
            if (r.sample < 882)
                continue;
            ASSERT_LT(r.quality, c.maxQuality) << c.amplitude << " sample " << r.sample;
            // In silence the speed has to be exactly zero, not merely small, so that noise-free
            // emptiness cannot cause drift.
            if (c.amplitude == 0.0) {
                ASSERT_EQ(r.speed, 0.0) << r.sample;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TimecodeTypes, testing::Range(0, kTimecodeTypeCount));

TEST(TimecodeEndToEnd, SlowSpeedOnlyDeadReckons)
{
    // Types whose carrier at a fifth of its speed stays above the tracker's highpass corner.
    for (int32_t type : {0, 1, 2}) {
        for (double rate : {44100.0, 48000.0}) {
            TimecodeSignalSpec spec;
            spec.type = type;
            spec.outputRate = rate;
            spec.seconds = 1.0;
            spec.toneAmplitude = timecodeToneAmplitude(type);
            spec.speedChangeSeconds = 0.3;
            // This takes the carriers down to about 138, 155 and 207 Hz, while the highpass
            // corners of these types are at 80, 80 and 200 Hz. The speed can still be tracked, but
            // it is below the decoder's minimum of 0.25.
            spec.secondSpeed = 0.2;
            const TimecodeSignal signal = makeTimecodeSignal(spec);
            // Driven block by block here because the decoder's state is read after each block. The
            // checks are all EXPECT, which do not return early, so the engine is still freed when
            // one fails.
            TimecodeEngine* engine = TimecodeEngine_create(512, rate);
            TimecodeEngine_setType(engine, type);
            double speeds[64], qualities[64], positions[64];
            const int64_t delay = timecodeType(type)->delaySamples;
            double worst = 0.0;
            for (int64_t start = 0; start + 512 <= int64_t(signal.left.size()); start += 512) {
                // Carries the array capacity in and the number of results out, so it must be set
                // again before each call.
                int32_t count = 64;
                TimecodeEngine_process(engine, signal.left.data() + start, signal.right.data() + start, 512, speeds,
                                       qualities, positions, &count);
                // Waits 0.1 s after the speed change, so that no frame read at full speed is still
                // being finished.
                if (start < int64_t(0.4 * rate))
                    continue;
                for (int32_t i = 0; i < count; ++i) {
                    // Result i covers the input up to the end of its 32-sample step: the first one
                    // of the block at 512 belongs to sample 544.
                    const double truth = truthAt(signal, start + (i + 1) * 32 - delay);
                    worst = std::max(worst, std::fabs(positions[i] - truth));
                }
                EXPECT_EQ(TimecodeEngine_decoder(engine)->direction(), 0) << "no frame is read below 0.25";
            }
            // 0.6 s at 0.2 is about 10 frames of dead reckoning.
            EXPECT_LT(worst, 1.0) << "type " << type << " rate " << rate;
            TimecodeEngine_free(engine);
        }
    }
}

TEST(TimecodeEndToEnd, WordsBetweenTheLimitsWaitForTheMedian)
{
    // Type 0 accepts a word at once up to error 0.2 and through the median of three up to 0.6;
    // turning every left tone by a fixed angle gives each frame a known error.
    struct Case { double skewDegrees; bool accepted; };
    const Case cases[] = {{4.0, true}, {12.8, true}, {25.0, false}};
    // -1 marks a run in which no position was ever reported.
    int64_t firstAt[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        TimecodeSignalSpec spec;
        spec.type = 0;
        spec.seconds = 0.3;
        spec.toneAmplitude = timecodeToneAmplitude(0);
        spec.phaseSkewDegrees = cases[i].skewDegrees;
        const TimecodeSignal signal = makeTimecodeSignal(spec);
        for (const TimecodeResult& r : runTimecodeEngine(signal, 0, spec.outputRate))
            if (r.position >= 0.0 && firstAt[i] < 0)
                firstAt[i] = r.sample;
        EXPECT_EQ(firstAt[i] >= 0, cases[i].accepted) << cases[i].skewDegrees;
    }
    // The confirmed word needs two more frames (512 samples each) before the median holds three.
    EXPECT_GE(firstAt[1] - firstAt[0], 2 * 512 - 64);
}
