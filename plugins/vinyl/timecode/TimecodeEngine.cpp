/*
 * Runs each audio block through two paths fed from the same input. The speed tracker works in
 * place on scratch copies; the delay line then gets the caller's untouched input together with the
 * scratch buffers, and the absolute decoder reads those along with the tracker's speeds and peak
 * spreads. The tracker therefore has to run first. Retyping loads one row of the type table into
 * the tracker, the decoder and a new delay line while the ready flag is down, and a process call
 * that finds the flag down returns at once.
 */
#include "plugins/vinyl/timecode/TimecodeEngine.h"

#include "plugins/vinyl/timecode/HannWindow.h"
#include "plugins/vinyl/timecode/StereoDelayLine.h"
#include "plugins/vinyl/timecode/TimecodeAbsoluteDecoder.h"
#include "plugins/vinyl/timecode/TimecodeSpeedTracker.h"
#include "plugins/vinyl/timecode/TimecodeType.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace Zelvora::Timecode {

namespace {

constexpr int32_t kResults = 64;
constexpr int32_t kBlocks = 256;
// One slot for each tone of each frame the decoder may handle in a call; the two phase arrays must
// not be smaller than this product.
constexpr int32_t kPhasors = TimecodeAbsoluteDecoder::kMaxFramesPerCall * TimecodeAbsoluteDecoder::kMaxTones;
// Tracker and decoder are built for this rate. The real rate is passed with each process call, so
// a change of rate rebuilds nothing.
constexpr double kNominalRate = 44100.0;
constexpr int32_t kMinScratch = 2048;
constexpr int32_t kTimingStep = 32;
constexpr int32_t kTimingWindow = 8;
constexpr int32_t kMaxBlock = 768;
constexpr double kType5ValueCap = 2.49;
constexpr int32_t kInitialToneBins[10] = {17, 20, 23, 26, 29, 32, 35, 38, 41, 44};
constexpr int32_t kInitialTimingBin = 17;

// The tone detector's two tables for the timing tone at pi * bin / 64 rad/sample, shaped by
// the periodic 128-point Hann window, computed in extended precision.
struct ToneTables
{
    std::array<float, 128> cosTable{};
    std::array<float, 128> sinTable{};
};

// The window weight is 0 at j = 0 and 1 at j = 64, so for bin 17 the cosine entry at 64 is cos(17
// pi) / 128 = -1/128. Each entry is rounded to float only once, at its end.
ToneTables makeToneTables(int32_t timingBin)
{
    ToneTables tables;
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double w = pi * timingBin / 64.0L;
    for (int32_t j = 0; j < 128; ++j) {
        const long double hann = 0.5L * (1.0L - std::cos(2.0L * pi * j / 128.0L));
        tables.cosTable[std::size_t(j)] = float(std::cos(j * w) * hann / 128.0L);
        tables.sinTable[std::size_t(j)] = float(std::sin(j * w) * hann / 128.0L);
    }
    return tables;
}

} // namespace

class TimecodeEngine
{
public:
    TimecodeEngine(int32_t maxFrames, double sampleRate);

    std::unique_ptr<TimecodeSpeedTracker> tracker;
    std::unique_ptr<TimecodeAbsoluteDecoder> decoder;
    std::unique_ptr<StereoDelayLine> delay;
    // Entry 0 outlives the call, because it is reported again when a block completes no tracker
    // frame.
    std::array<double, kResults> speeds{};
    std::array<double, kResults> qualities{};
    std::array<int32_t, kResults> peakSpreads{};
    double sampleRate = kNominalRate;
    // Checked once on entry to process, so lowering it does not stop a call already under way.
    std::atomic<int32_t> ready{0};
    std::vector<float> leftScratch;
    std::vector<float> rightScratch;
    int32_t scratchCapacity = kMinScratch;
    // Entries past the current type's tone count keep an earlier type's values: going from 11
    // tones to 8 leaves three old ones. The count has to travel with the pointer.
    std::array<int32_t, 11> toneBins{};
    std::vector<double> tonePhaseRe;
    std::vector<double> tonePhaseIm;
    std::vector<int32_t> blockWords;
    std::vector<double> blockErrors;
    std::vector<double> blockPositions;
    bool absoluteEnabled = true;
    int32_t type = 0;
};

// These settings are not those of type 0, although the type field starts at 0: the highpass corner
// is 60 Hz instead of 80 and bit reversal is on instead of off. maxFrames matters only above the
// 2048-sample minimum of the scratch buffers.
TimecodeEngine::TimecodeEngine(int32_t maxFrames, double rate)
    : sampleRate(rate), scratchCapacity(std::max(maxFrames, kMinScratch))
{
    leftScratch.assign(std::size_t(scratchCapacity), 0.0f);
    rightScratch.assign(std::size_t(scratchCapacity), 0.0f);
    tonePhaseRe.assign(kPhasors, 0.0);
    tonePhaseIm.assign(kPhasors, 0.0);
    blockWords.assign(kBlocks, 0);
    blockErrors.assign(kBlocks, 0.0);
    blockPositions.assign(kBlocks, 0.0);

    // The third argument allows one decimator stage at most; configure ignores a row that asks for
    // more.
    tracker = std::make_unique<TimecodeSpeedTracker>(kNominalRate, 32, 1, true, 0.125);
    tracker->setHighpassFloor(0.0001f);
    tracker->setHighpassCutoff(60.0);
    tracker->setThresholdDb(-30.0);
    tracker->setQualitySlope(2.0);

    const ToneTables tables = makeToneTables(kInitialTimingBin);
    const HannWindow256 window;
    decoder = std::make_unique<TimecodeAbsoluteDecoder>(512, window.table(), tables.cosTable.data(),
                                                        tables.sinTable.data(), kMaxBlock, 0.25, 2.5, 8, 3, 3, 17,
                                                        kTimingWindow, 10, kInitialToneBins, kNominalRate);
    decoder->setErrorLimit(0.2, 0);
    decoder->setErrorLimit(0.6, 1);
    decoder->setBitReverse(true);
    delay = std::make_unique<StereoDelayLine>(128, nullptr, nullptr);
    ready = 1;
}

TimecodeEngine* TimecodeEngine_create(int32_t maxFrames, double sampleRate)
{
    return new TimecodeEngine(maxFrames, sampleRate);
}

void TimecodeEngine_free(TimecodeEngine* engine)
{
    delete engine;
}

// The level threshold and quality slope are not part of a type, so the caller's values survive a
// retype. An unknown type skips the whole block but still leaves the engine ready.
void TimecodeEngine_setType(TimecodeEngine* engine, int32_t type)
{
    engine->ready = 0;
    if (const TimecodeType* row = timecodeType(type)) {
        engine->type = type;
        engine->delay = std::make_unique<StereoDelayLine>(row->delaySamples, nullptr, nullptr);

        TimecodeSpeedTracker& tracker = *engine->tracker;
        tracker.configure(row->trackerStages, row->trackerHop, row->medianLength, row->delayedInterpolation);
        tracker.setCarrierRatio(row->carrierRatio);
        // Must follow configure, because the corner is computed for the decimated rate: 22050 Hz
        // with one stage, 44100 Hz with none.
        tracker.setHighpassCutoff(row->highpassCutoffHz);
        tracker.reset();

        const ToneTables tables = makeToneTables(row->timingBin);
        TimecodeAbsoluteDecoder& decoder = *engine->decoder;
        decoder.setToneCoefficients(tables.cosTable.data(), tables.sinTable.data());
        std::copy(row->toneBins, row->toneBins + row->toneCount, engine->toneBins.begin());
        decoder.setBitReverse(row->bitReverse);
        decoder.setInvert(row->invert);
        decoder.setToneBins(row->toneCount, engine->toneBins.data());
        decoder.setTailSymbols(row->tailSymbols);
        decoder.setWordBits(row->wordBits);
        decoder.setConstellation(int32_t(row->constellation), row->stateBits);
        decoder.setParity(row->parity);
        decoder.setDecimatorStages(row->decoderStages);
        decoder.setFrameSamples(row->frameSamples);
        decoder.setErrorLimit(row->directLimit, 0);
        decoder.setErrorLimit(row->confirmLimit, 1);
        decoder.setSpeedRange(row->minSpeed, row->maxSpeed);
    }
    engine->ready = 1;
}

void TimecodeEngine_setSampleRate(TimecodeEngine* engine, double sampleRate)
{
    engine->sampleRate = sampleRate;
}

void TimecodeEngine_setLevelThreshold(TimecodeEngine* engine, double dB)
{
    engine->tracker->setThresholdDb(dB);
}

void TimecodeEngine_setQualitySlope(TimecodeEngine* engine, double slope)
{
    engine->tracker->setQualitySlope(slope);
}

// Switching this off skips the decoder, while the tracker and the delay line keep running.
void TimecodeEngine_enableAbsolute(TimecodeEngine* engine, bool on)
{
    engine->absoluteEnabled = on;
}

void TimecodeEngine_process(TimecodeEngine* engine, const float* left, const float* right, int32_t frameCount,
                            double* speedsOut, double* qualitiesOut, double* positionsOut, int32_t* resultCount)
{
    TimecodeEngine& e = *engine;
    // The acquire load pairs with the store that ends setType, so a call that sees that store also
    // sees the settings written before it.
    if (e.ready.load(std::memory_order_acquire) == 0)
        return;
    // A block longer than the scratch buffers or the result arrays would overrun them.
    if (frameCount < 0 || frameCount > std::min(e.scratchCapacity, kTimecodeMaxFramesPerCall)) {
        *resultCount = 0;
        return;
    }
    std::copy(left, left + frameCount, e.leftScratch.begin());
    std::copy(right, right + frameCount, e.rightScratch.begin());
    int32_t produced = 0;
    e.tracker->process(e.leftScratch.data(), e.rightScratch.data(), frameCount, e.speeds.data(),
                       e.qualities.data(), e.peakSpreads.data(), &produced, e.sampleRate);
    // A short block may complete no frame. Entry 0 from an earlier call then serves as the result,
    // or 0 if there has been none yet.
    produced = std::max(produced, 1);
    // Only the output is cut to the caller's capacity; the decoder below still gets every produced
    // speed.
    const int32_t count = std::min(produced, *resultCount);
    *resultCount = count;

    // Runs even when absolute decoding is off or the caller has no room for results, so the delay
    // line sees every accepted block without gaps.
    e.delay->exchange(left, right, e.leftScratch.data(), e.rightScratch.data(), frameCount);

    if (e.absoluteEnabled && count > 0) {
        // The tracker's last frame may end before the block does; its speed covers the rest.
        e.speeds[std::size_t(produced)] = e.speeds[std::size_t(produced - 1)];
        e.peakSpreads[std::size_t(produced)] = e.peakSpreads[std::size_t(produced - 1)];
        // Input samples covered by one speed: 16 << 1 and 32 << 0 both give 32.
        const int32_t samplesPerSpeed = e.tracker->hop() << e.tracker->stages();
        int32_t frames = 0;
        int32_t blocks = 0;
        // A nonzero answer discards this call's blocks, which turns all its positions into -1.
        if (e.decoder->process(e.leftScratch.data(), e.rightScratch.data(), frameCount, e.speeds.data(),
                               e.peakSpreads.data(), produced + 1, samplesPerSpeed, kTimingStep,
                               e.tonePhaseRe.data(), e.tonePhaseIm.data(), &frames, e.blockWords.data(),
                               e.blockErrors.data(), e.blockPositions.data(), &blocks, e.sampleRate)
            != 0)
            blocks = 0;
        // The decoder's blocks and the tracker's results may differ in number, so the last block's
        // position is repeated. With 2 blocks and 4 results the output takes blocks 0, 1, 1, 1.
        for (int32_t i = 0; i < count; ++i)
            positionsOut[i] = blocks > 0 ? e.blockPositions[std::size_t(std::min(i, blocks - 1))] : -1.0;
    } else if (!e.absoluteEnabled) {
        std::fill(positionsOut, positionsOut + count, -1.0);
    }
    // count never exceeds produced, so the entry appended for the decoder is not handed out.
    std::copy(e.speeds.begin(), e.speeds.begin() + count, speedsOut);
    std::copy(e.qualities.begin(), e.qualities.begin() + count, qualitiesOut);
}

double TimecodeEngine_absoluteValue(TimecodeEngine* engine)
{
    if (!engine->decoder || !engine->absoluteEnabled)
        return -1.0;
    const double value = engine->decoder->smoothedError();
    // Written as a negated test so that a NaN also ends up at the cap.
    if (engine->type == 5 && !(value < kType5ValueCap))
        return kType5ValueCap;
    return value;
}

double TimecodeEngine_absolutePosition(TimecodeEngine* engine)
{
    if (!engine->decoder || !engine->absoluteEnabled)
        return -1.0;
    return engine->decoder->position();
}

// The first result of the last call that completed a tracker frame, even if later calls completed
// none.
double TimecodeEngine_firstSpeed(TimecodeEngine* engine)
{
    return engine->speeds[0];
}

double TimecodeEngine_firstQuality(TimecodeEngine* engine)
{
    return engine->qualities[0];
}

const TimecodeSpeedTracker* TimecodeEngine_tracker(const TimecodeEngine* engine)
{
    return engine->tracker.get();
}

const TimecodeAbsoluteDecoder* TimecodeEngine_decoder(const TimecodeEngine* engine)
{
    return engine->decoder.get();
}

TimecodeAbsoluteDecoder* TimecodeEngine_mutableDecoder(TimecodeEngine* engine)
{
    return engine->decoder.get();
}

// The pointer is good only until the next setType with a known type, which replaces the delay
// line. The tracker and decoder objects stay the same for the engine's whole life.
const StereoDelayLine* TimecodeEngine_delay(const TimecodeEngine* engine)
{
    return engine->delay.get();
}

int32_t TimecodeEngine_type(const TimecodeEngine* engine)
{
    return engine->type;
}

bool TimecodeEngine_isReady(const TimecodeEngine* engine)
{
    return engine->ready.load() != 0;
}

// A hold ends with setReady(true) or with the next setType, which finishes by marking the engine
// ready.
void TimecodeEngine_setReady(TimecodeEngine* engine, bool ready)
{
    engine->ready = ready ? 1 : 0;
}

} // namespace Zelvora::Timecode
