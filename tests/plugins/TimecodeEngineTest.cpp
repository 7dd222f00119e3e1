// The engine handle: its edge cases, the type table applied by setType, the result counts and
// the guard on the block length.
#include "plugins/vinyl/timecode/StereoDelayLine.h"
#include "plugins/vinyl/timecode/TimecodeAbsoluteDecoder.h"
#include "plugins/vinyl/timecode/TimecodeEngine.h"
#include "plugins/vinyl/timecode/TimecodeSpeedTracker.h"
#include "plugins/vinyl/timecode/TimecodeType.h"
#include "tests/plugins/TimecodeSignalFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

// The engine is a handle made by TimecodeEngine_create and has to go back through
// TimecodeEngine_free, so the default delete of unique_ptr must not be used on it.
struct EngineDeleter
{
    void operator()(TimecodeEngine* engine) const { TimecodeEngine_free(engine); }
};
using EnginePtr = std::unique_ptr<TimecodeEngine, EngineDeleter>;

// A negative type skips setType and returns the engine in the state it was created in.
EnginePtr makeEngine(int32_t type, int32_t maxFrames = 512)
{
    EnginePtr engine(TimecodeEngine_create(maxFrames, 44100.0));
    if (type >= 0)
        TimecodeEngine_setType(engine.get(), type);
    return engine;
}

// Result arrays filled with 123.0, a value no result here takes, so an entry that still holds it
// was not written by the call.
struct Outputs
{
    double speeds[64];
    double qualities[64];
    double positions[64];
    Outputs()
    {
        std::fill(speeds, speeds + 64, 123.0);
        std::fill(qualities, qualities + 64, 123.0);
        std::fill(positions, positions + 64, 123.0);
    }
};

// Passes the capacity in through the count and returns what the engine left there. The caller must
// keep start + frames within the signal and the capacity within the 64 entries of Outputs.
int32_t process(TimecodeEngine* engine, const TimecodeSignal& signal, int64_t start, int32_t frames, Outputs& out,
                int32_t capacity = 64)
{
    int32_t count = capacity;
    TimecodeEngine_process(engine, signal.left.data() + start, signal.right.data() + start, frames, out.speeds,
                           out.qualities, out.positions, &count);
    return count;
}

// The tones have the same low level for each type, since these tests look at counts, settings and
// speed rather than at decoded positions.
TimecodeSignal typeSignal(int32_t type, double seconds = 0.5)
{
    TimecodeSignalSpec spec;
    spec.type = type;
    spec.seconds = seconds;
    spec.toneAmplitude = 0.02;
    return makeTimecodeSignal(spec);
}

} // namespace

TEST(TimecodeEngine, BlocksLongerThanTheResultArraysGiveNoResults)
{
    const TimecodeSignal signal = typeSignal(3, 0.2);
    struct Case { int32_t maxFrames; int32_t frames; bool expectResults; };
    // The limit is 1984 samples, 62 results of 32 samples each, and one sample more is refused. A
    // larger maxFrames does not raise it, as the rows with 4096 and 2048 show, and a smaller one
    // does not lower it. A negative length is refused in the same way.
    const Case cases[] = {
        {4096, 1984, true},
        {4096, 1985, false},
        {2048, 2048, false},
        {512, 1984, true},  // the scratch buffers never hold fewer than 2048 samples
        {4096, -1, false},
    };
    for (const Case& c : cases) {
        EnginePtr engine = makeEngine(3, c.maxFrames);
        Outputs out;
        const int32_t count = process(engine.get(), signal, 0, c.frames, out);
        if (c.expectResults) {
            EXPECT_EQ(count, 62) << c.frames;
        } else {
            // A refused block reports zero results and leaves the arrays as they were, so callers
            // have to go by the count and not by the contents.
            EXPECT_EQ(count, 0) << c.frames;
            EXPECT_EQ(out.speeds[0], 123.0) << c.frames;
            EXPECT_EQ(out.positions[0], 123.0) << c.frames;
        }
    }
}

TEST(TimecodeEngine, NotReadyLeavesOutputsAndCountUntouched)
{
    EnginePtr engine = makeEngine(0);
    const TimecodeSignal signal = typeSignal(0, 0.1);
    TimecodeEngine_setReady(engine.get(), false);
    Outputs out;
    // 17 can be told apart both from the 16 results that 512 samples give and from the 0 of a
    // refused block, so getting it back shows that the count was not written at all.
    EXPECT_EQ(process(engine.get(), signal, 0, 512, out, 17), 17);
    EXPECT_EQ(out.speeds[0], 123.0);
    // Processing resumes on the same engine without setting the type again.
    TimecodeEngine_setReady(engine.get(), true);
    EXPECT_EQ(process(engine.get(), signal, 0, 512, out, 17), 16);
}

TEST(TimecodeEngine, ResultCountsFollowTheBlockAndTheCapacity)
{
    const TimecodeSignal signal = typeSignal(0, 0.1);
    {
        // Each block makes a new engine, so samples left over from an earlier call cannot change
        // the count.
        EnginePtr engine = makeEngine(0);
        Outputs out;
        EXPECT_EQ(process(engine.get(), signal, 0, 64, out), 2);
    }
    {
        EnginePtr engine = makeEngine(0);
        Outputs out;
        // The block yields two results but only one fits, so the count is clipped and the second
        // entry stays unwritten.
        EXPECT_EQ(process(engine.get(), signal, 0, 64, out, 1), 1);
        EXPECT_EQ(out.speeds[1], 123.0);
    }
    {
        // Before the first setType one result covers 64 input samples.
        EnginePtr engine = makeEngine(-1);
        Outputs out;
        // The tracker starts with one halving stage and a hop of 32, so a result takes 32 * 2 = 64
        // input samples and 512 give 8.
        EXPECT_EQ(process(engine.get(), signal, 0, 512, out), 8);
    }
}

TEST(TimecodeEngine, CallWithoutACompletedFrameRepeatsTheFirstResult)
{
    const TimecodeSignal signal = typeSignal(0, 0.2);
    EnginePtr engine = makeEngine(0);
    Outputs first;
    // Each call overwrites the same arrays, so afterwards they hold the 16 results of the last
    // block.
    for (int64_t start = 0; start < 4096; start += 512)
        process(engine.get(), signal, start, 512, first);
    // 16 samples complete no 32-sample step of the tracker.
    Outputs out;
    // The count is still 1, so a caller has a speed to use however short its block is. What it
    // gets is the first entry of the previous block's results, not the latest one.
    EXPECT_EQ(process(engine.get(), signal, 4096, 16, out), 1);
    EXPECT_EQ(out.speeds[0], first.speeds[0]);
    EXPECT_EQ(out.qualities[0], first.qualities[0]);
    EXPECT_EQ(TimecodeEngine_firstSpeed(engine.get()), first.speeds[0]);
    EXPECT_EQ(TimecodeEngine_firstQuality(engine.get()), first.qualities[0]);
}

// With the absolute part off, the speed must still be tracked while the position stays at -1 in
// each result, in the accessors and in the decoder itself.
TEST(TimecodeEngine, AbsoluteOffGivesNoPositions)
{
    const TimecodeSignal signal = typeSignal(0, 0.3);
    EnginePtr engine = makeEngine(0);
    TimecodeEngine_enableAbsolute(engine.get(), false);
    Outputs out;
    for (int64_t start = 0; start + 512 <= int64_t(signal.left.size()); start += 512) {
        const int32_t count = process(engine.get(), signal, start, 512, out);
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(out.positions[i], -1.0);
    }
    // Index 15 is the last of the 16 results of a 512-sample block, the most settled speed of the
    // run.
    EXPECT_NEAR(out.speeds[15], 1.0, 0.01);
    EXPECT_EQ(TimecodeEngine_absoluteValue(engine.get()), -1.0);
    EXPECT_EQ(TimecodeEngine_absolutePosition(engine.get()), -1.0);
    // Nothing was decoded meanwhile.
    EXPECT_EQ(TimecodeEngine_decoder(engine.get())->smoothedError(), -1.0);
    EXPECT_EQ(TimecodeEngine_decoder(engine.get())->position(), -1.0);
}

// TimecodeEngine_absoluteValue returns the decoder's smoothed error, which is set directly here,
// so no signal is needed. For type 5 anything above 2.49 comes back as 2.49, while type 0 passes
// 3.7 through.
TEST(TimecodeEngine, AbsoluteValueIsCappedForTypeFiveOnly)
{
    struct Case { int32_t type; double error; double expected; };
    // NaN compares false with every number, so the way the cap's comparison is written decides
    // what comes out. For type 5 it must be the cap and not NaN.
    const Case cases[] = {{5, 3.7, 2.49}, {0, 3.7, 3.7}, {5, 1.2, 1.2}, {5, NAN, 2.49}};
    for (const Case& c : cases) {
        EnginePtr engine = makeEngine(c.type);
        TimecodeEngine_mutableDecoder(engine.get())->setSmoothedError(c.error);
        EXPECT_DOUBLE_EQ(TimecodeEngine_absoluteValue(engine.get()), c.expected) << c.type << " " << c.error;
    }
}

// Reads each setting back through the tracker and decoder accessors and compares it with the
// type's row, so a value that setType fails to pass on shows up here.
TEST(TimecodeEngine, SetTypeAppliesTheRow)
{
    for (int32_t type = 0; type < kTimecodeTypeCount; ++type) {
        const TimecodeType& row = *timecodeType(type);
        EnginePtr engine = makeEngine(type);
        const TimecodeSpeedTracker& tracker = *TimecodeEngine_tracker(engine.get());
        const TimecodeAbsoluteDecoder& decoder = *TimecodeEngine_decoder(engine.get());
        EXPECT_EQ(TimecodeEngine_type(engine.get()), type);
        EXPECT_TRUE(TimecodeEngine_isReady(engine.get()));
        EXPECT_EQ(TimecodeEngine_delay(engine.get())->size(), row.delaySamples);
        EXPECT_EQ(tracker.stages(), row.trackerStages);
        // The hop is counted after decimation: 16 << 1 for type 0 and 32 << 0 for type 3 both come
        // to 32 input samples.
        EXPECT_EQ(tracker.hop() << tracker.stages(), 32) << "one result per 32 input samples";
        EXPECT_EQ(tracker.levelMedianLength(), row.medianLength);
        EXPECT_DOUBLE_EQ(tracker.carrierRatio(), row.carrierRatio);
        EXPECT_FLOAT_EQ(tracker.highpassFloor(), 0.0001f);
        EXPECT_EQ(decoder.toneCount(), row.toneCount);
        // The bins are bare pointers, so they are copied into vectors to compare the contents and
        // not the addresses.
        EXPECT_EQ(std::vector<int32_t>(decoder.toneBins(), decoder.toneBins() + decoder.toneCount()),
                  std::vector<int32_t>(row.toneBins, row.toneBins + row.toneCount));
        EXPECT_EQ(decoder.bitReverse(), row.bitReverse);
        EXPECT_EQ(decoder.invert(), row.invert);
        EXPECT_EQ(decoder.parity(), row.parity);
        EXPECT_EQ(decoder.tailSymbols(), row.tailSymbols);
        EXPECT_EQ(decoder.wordBits(), row.wordBits);
        // The enumerator's numeric value is the number of points in the constellation, 8 or 16,
        // which is why the cast is enough.
        EXPECT_EQ(decoder.trellis()->constellationSize(), int32_t(row.constellation));
        // The row stores the state count as a power of two: 3 bits make 8 states, 4 bits make 16.
        EXPECT_EQ(decoder.trellis()->states(), 1 << row.stateBits);
        EXPECT_EQ(decoder.decimatorStages(), row.decoderStages);
        EXPECT_EQ(decoder.frameSamples(), row.frameSamples);
        EXPECT_DOUBLE_EQ(decoder.directLimit(), row.directLimit);
        EXPECT_DOUBLE_EQ(decoder.confirmLimit(), row.confirmLimit);
        EXPECT_DOUBLE_EQ(decoder.minSpeed(), row.minSpeed);
        EXPECT_DOUBLE_EQ(decoder.maxSpeed(), row.maxSpeed);
    }
}

TEST(TimecodeType, RowsAreTheFormatsWrittenTable)
{
    // The seven rows in the units the timecode formats are described in (the timing tone as a
    // fraction of pi, the carrier ratio as 1/n), written out independently of TimecodeType.cpp,
    // with the carrier each row puts at speed 1.0.
    struct Written
    {
        int32_t delay, stages, hop, median;
        bool delayed;
        int32_t ratioDenominator;
        double highpassHz;
        // The row keeps this as a bin in steps of pi / 64, so the fractions here are reduced: 9/32
        // is bin 18, 1/4 is bin 16 and 5/16 is bin 20.
        int32_t wNumerator, wDenominator; // w = pi * numerator / denominator
        std::vector<int32_t> bins;
        bool bitReverse, invert;
        int32_t tail, wordBits, constellation, k;
        bool parity;
        int32_t decoderStages, frameSamples;
        double direct, confirm, minSpeed, maxSpeed;
        int32_t carrierHz;
    };
    const std::vector<int32_t> bins0 = {17, 20, 23, 26, 29, 32, 35, 38, 41, 44};
    const std::vector<int32_t> bins1 = {18, 21, 24, 27, 30, 33, 36, 39, 42, 45};
    const std::vector<int32_t> bins2 = {2, 5, 8, 16, 19, 22, 25, 28, 31, 34};
    const std::vector<int32_t> bins3 = {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36};
    const std::vector<int32_t> bins5 = {2, 5, 8, 11, 17, 20, 23, 26};
    // The order is the type number. Types 3, 4 and 6 differ only in the bitReverse and invert
    // flags. A type added to the table without an entry here would be compared with zeros, since
    // the missing array elements are zero-initialised.
    const Written rows[kTimecodeTypeCount] = {
        {256, 1, 16, 5, true, 8, 80, 17, 64, bins0, false, false, 3, 17, 8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5, 689},
        {256, 1, 16, 5, true, 9, 80, 9, 32, bins1, true, false, 3, 17, 8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5, 775},
        {256, 1, 16, 3, true, 12, 200, 1, 4, bins2, false, false, 3, 17, 8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5, 1034},
        {128, 0, 32, 3, false, 7, 400, 5, 16, bins3, false, false, 2, 18, 8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5, 1206},
        {128, 0, 32, 3, false, 7, 400, 5, 16, bins3, true, false, 2, 18, 8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5, 1206},
        {128, 0, 32, 5, false, 14, 200, 17, 64, bins5, false, true, 2, 20, 16, 4, true, 0, 256, 0.2, 0.6, 0.4, 2.0, 2412},
        {128, 0, 32, 3, false, 7, 400, 5, 16, bins3, false, true, 2, 18, 8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5, 1206},
    };
    for (int32_t type = 0; type < kTimecodeTypeCount; ++type) {
        const Written& w = rows[type];
        const TimecodeType& row = *timecodeType(type);
        // Adds the type number to each failure message below, which otherwise would not tell which
        // row is wrong.
        SCOPED_TRACE(type);
        EXPECT_EQ(row.delaySamples, w.delay);
        EXPECT_EQ(row.trackerStages, w.stages);
        EXPECT_EQ(row.trackerHop, w.hop);
        EXPECT_EQ(row.medianLength, w.median);
        EXPECT_EQ(row.delayedInterpolation, w.delayed);
        EXPECT_DOUBLE_EQ(row.carrierRatio, 1.0 / w.ratioDenominator);
        EXPECT_DOUBLE_EQ(row.highpassCutoffHz, w.highpassHz);
        EXPECT_DOUBLE_EQ(M_PI * row.timingBin / 64.0, M_PI * w.wNumerator / w.wDenominator);
        // Comparing with the whole vector checks the tone count as well as the bins.
        EXPECT_EQ(std::vector<int32_t>(row.toneBins, row.toneBins + row.toneCount), w.bins);
        EXPECT_NE(std::find(w.bins.begin(), w.bins.end(), row.timingBin), w.bins.end()) << "the timing tone is a data tone";
        EXPECT_EQ(row.bitReverse, w.bitReverse);
        EXPECT_EQ(row.invert, w.invert);
        EXPECT_EQ(row.tailSymbols, w.tail);
        EXPECT_EQ(row.wordBits, w.wordBits);
        EXPECT_EQ(static_cast<int32_t>(row.constellation), w.constellation);
        EXPECT_EQ(row.stateBits, w.k);
        EXPECT_EQ(row.parity, w.parity);
        EXPECT_EQ(row.decoderStages, w.decoderStages);
        EXPECT_EQ(row.frameSamples, w.frameSamples);
        EXPECT_DOUBLE_EQ(row.directLimit, w.direct);
        EXPECT_DOUBLE_EQ(row.confirmLimit, w.confirm);
        EXPECT_DOUBLE_EQ(row.minSpeed, w.minSpeed);
        EXPECT_DOUBLE_EQ(row.maxSpeed, w.maxSpeed);
        // The tracker's 256-point span is stretched by its decimation, and the ratio gives the
        // carrier's period as a part of it. Type 0: 44100 / (2 * 256 / 8) = 689.06, so 689 Hz.
        // Type 5: 44100 / (256 / 14) = 2411.7, so 2412 Hz.
        EXPECT_EQ(std::lround(44100.0 / ((1 << row.trackerStages) * 256 * row.carrierRatio)), w.carrierHz);
        EXPECT_EQ(row.trackerHop << row.trackerStages, 32);
    }
}

TEST(TimecodeEngine, CreationDefaultsBeforeTheFirstType)
{
    EnginePtr engine = makeEngine(-1);
    const TimecodeSpeedTracker& tracker = *TimecodeEngine_tracker(engine.get());
    const TimecodeAbsoluteDecoder& decoder = *TimecodeEngine_decoder(engine.get());
    EXPECT_EQ(TimecodeEngine_delay(engine.get())->size(), 128);
    EXPECT_EQ(tracker.stages(), 1);
    EXPECT_EQ(tracker.hop(), 32);
    EXPECT_DOUBLE_EQ(tracker.thresholdDb(), -30.0);
    EXPECT_DOUBLE_EQ(tracker.qualitySlope(), 2.0);
    EXPECT_DOUBLE_EQ(tracker.carrierRatio(), 0.125);
    // Bit reversal is on at creation although type 0 needs it off, so setType has to write the
    // flag in both directions.
    EXPECT_TRUE(decoder.bitReverse());
    EXPECT_EQ(decoder.trellis()->states(), 8);
    EXPECT_DOUBLE_EQ(decoder.directLimit(), 0.2);
    EXPECT_DOUBLE_EQ(decoder.confirmLimit(), 0.6);
    EXPECT_EQ(decoder.position(), -1.0);
    EXPECT_EQ(decoder.smoothedError(), -1.0);
    // The tracker reference points into the engine, so it shows the new values at once. Both
    // setters must work before a type has been chosen.
    TimecodeEngine_setLevelThreshold(engine.get(), -80.0);
    TimecodeEngine_setQualitySlope(engine.get(), 0.5);
    EXPECT_DOUBLE_EQ(tracker.thresholdDb(), -80.0);
    EXPECT_DOUBLE_EQ(tracker.qualitySlope(), 0.5);
}

TEST(TimecodeEngine, TypeChangesKeepOrRecreateTheTrellis)
{
    EnginePtr engine = makeEngine(0);
    const TrellisDecoder* typeZero = TimecodeEngine_decoder(engine.get())->trellis();
    TimecodeEngine_setType(engine.get(), 1);
    // Types 0 and 1 share the constellation of 8 and the 8 states, so the trellis object is kept,
    // and only settings such as the bit order change.
    EXPECT_EQ(TimecodeEngine_decoder(engine.get())->trellis(), typeZero);
    EXPECT_TRUE(TimecodeEngine_decoder(engine.get())->bitReverse());

    TimecodeEngine_setType(engine.get(), 4);
    // Type 4 needs 16 states, so the trellis is replaced and typeZero must not be dereferenced
    // from here on. The new object is judged by its sizes, because an allocator may hand out the
    // old address again and a pointer comparison would prove nothing.
    const TrellisDecoder* typeFour = TimecodeEngine_decoder(engine.get())->trellis();
    EXPECT_EQ(typeFour->constellationSize(), 8);
    EXPECT_EQ(typeFour->states(), 16);
    TimecodeEngine_setType(engine.get(), 5);
    const TrellisDecoder* typeFive = TimecodeEngine_decoder(engine.get())->trellis();
    // The number of states is the same as for type 4, so here the constellation alone calls for a
    // new trellis.
    EXPECT_EQ(typeFive->constellationSize(), 16);
    EXPECT_EQ(typeFive->states(), 16);
}

TEST(TimecodeEngine, UnknownTypeChangesNothing)
{
    // 7 is the first number past the last type, -1 lies below the range and 65535 far above it.
    for (int32_t unknown : {7, -1, 65535}) {
        // Type 4 makes a good starting point because its bit reversal is on and its carrier ratio
        // is 1/7, so a fall back to the settings of type 0 would be seen.
        EnginePtr engine = makeEngine(4);
        const StereoDelayLine* delay = TimecodeEngine_delay(engine.get());
        const TrellisDecoder* trellis = TimecodeEngine_decoder(engine.get())->trellis();
        TimecodeEngine_setType(engine.get(), unknown);
        EXPECT_TRUE(TimecodeEngine_isReady(engine.get()));
        EXPECT_EQ(TimecodeEngine_type(engine.get()), 4);
        // The same pointer as before shows that the delay line was not rebuilt, which would have
        // dropped the audio it holds.
        EXPECT_EQ(TimecodeEngine_delay(engine.get()), delay);
        EXPECT_EQ(TimecodeEngine_decoder(engine.get())->trellis(), trellis);
        EXPECT_TRUE(TimecodeEngine_decoder(engine.get())->bitReverse());
        EXPECT_DOUBLE_EQ(TimecodeEngine_tracker(engine.get())->carrierRatio(), 1.0 / 7);
    }
}
