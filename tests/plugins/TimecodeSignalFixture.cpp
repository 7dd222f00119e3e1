/*
 * Synthesizes a timecode record by computing each output sample directly from a position on the
 * record, counted in decoder-rate samples. The position picks the frame; when the frame changes,
 * its number is turned into a code word, trellis-encoded and mapped to left and right phasors that
 * stay cached until the next change. Carrier and tones are then summed, and noise, level change
 * and channel swap follow in that order. The code word and phasor functions give tests the same
 * encoding without the audio.
 */
#include "tests/plugins/TimecodeSignalFixture.h"

#include "plugins/vinyl/timecode/TimecodeType.h"
#include "plugins/vinyl/timecode/TrellisDecoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>

using namespace Zelvora::Timecode;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLevelStepSeconds = 0.05;

uint32_t reverseLowBits(uint32_t value, int32_t n)
{
    uint32_t out = 0;
    for (int32_t j = 0; j < n; ++j)
        out |= ((value >> j) & 1u) << (n - 1 - j);
    return out;
}

// Inverse of the decoder's deinterleave: output bit j takes the input bit that deinterleave
// would move from position j.
uint32_t interleaveBits(uint32_t value, int32_t n)
{
    uint32_t out = 0;
    for (int32_t j = 0; j < n; ++j) {
        // Even output bits read the lower half of the input and odd ones the upper half, with the
        // extra bit of an odd n in the lower half. For n = 5, outputs 0 to 4 read bits 0, 3, 1, 4,
        // 2.
        const int32_t from = (j % 2 == 0) ? j / 2 : (n + 1) / 2 + (j - 1) / 2;
        out |= ((value >> from) & 1u) << j;
    }
    return out;
}

std::unique_ptr<TrellisDecoder> makeTrellis(const TimecodeType& row)
{
    if (row.constellation == Constellation::Qam16)
        return std::make_unique<TrellisDecoder16Qam>(row.stateBits);
    return std::make_unique<TrellisDecoder8Psk>(row.stateBits);
}

// The common phase of both channels of a tone: fixed per tone, turned by half a period at
// every frame boundary, so that a frame's edges stand out to the timing detector.
double basePhase(uint32_t frame, int32_t tone)
{
    // The multiplication scatters neighbouring tone numbers, and the shift folds high bits into
    // the 16 that become the angle. It has no random state, so a tone gets the same phase in every
    // run.
    uint32_t h = uint32_t(tone + 1) * 2654435761u;
    h ^= h >> 15;
    return kTwoPi * double(h & 0xFFFF) / 65536.0 + ((frame & 1u) ? kTwoPi / 2.0 : 0.0);
}

struct FrameTones
{
    // A start value unlike ordinary frame numbers, so the first sample finds a mismatch and fills
    // the phasors.
    uint32_t frame = 0xFFFFFFFFu;
    std::complex<double> left[11];
    std::complex<double> right[11];
};

} // namespace

uint32_t timecodeCodeWord(int32_t type, uint32_t frame, bool badParity)
{
    const TimecodeType& row = *timecodeType(type);
    const int32_t n = row.wordBits;
    // Shifting a 32-bit value by 32 is undefined, so full-width words need their own case.
    const uint32_t mask = (n >= 32) ? 0xFFFFFFFFu : ((1u << n) - 1u);
    uint32_t word = frame;
    if (row.parity) {
        // Even parity goes into the lowest bit: frame 5 (101) has two ones and becomes 1010, or
        // 1011 with badParity.
        uint32_t parity = 0;
        for (uint32_t v = frame; v; v >>= 1)
            parity ^= v & 1u;
        word = (frame << 1) | (badParity ? parity ^ 1u : parity);
    }
    word &= mask;
    if (row.bitReverse)
        word = reverseLowBits(word, n);
    word = interleaveBits(word, n);
    // The mask keeps the complement from setting bits above the word.
    if (row.invert)
        word = ~word & mask;
    return word;
}

void timecodeFramePhasors(int32_t type, uint32_t frame, double* re, double* im)
{
    const TimecodeType& row = *timecodeType(type);
    const std::unique_ptr<TrellisDecoder> trellis = makeTrellis(row);
    // Encoding starts from state 0 for each frame, as in the signal generator, so a frame's
    // symbols don't depend on the one before.
    int32_t state = 0;
    trellis->encode(timecodeCodeWord(type, frame), re, im, &state, row.wordBits, row.tailSymbols);
}

double timecodeDecoderRate(int32_t type)
{
    return 44100.0 / double(1 << timecodeType(type)->decoderStages);
}

double timecodeCarrierHz(int32_t type)
{
    const TimecodeType& row = *timecodeType(type);
    // The carrier sits at 1 / carrierRatio bins of a 256-point spectrum after the halving stages.
    // One stage and a ratio of 0.125 give bin 8, or 689.0625 Hz.
    return 44100.0 / (double(1 << row.trackerStages) * 256.0 * row.carrierRatio);
}

double timecodeToneAmplitude(int32_t type)
{
    return (type == 3 || type == 4 || type == 6) ? 0.025 : 0.04;
}

TimecodeSignal makeTimecodeSignal(const TimecodeSignalSpec& spec)
{
    const TimecodeType& row = *timecodeType(spec.type);
    const double decoderRate = timecodeDecoderRate(spec.type);
    const double carrierHz = timecodeCarrierHz(spec.type);
    const int64_t count = int64_t(std::llround(spec.seconds * spec.outputRate));
    // Record samples (at the decoder's rate) passed per output sample.
    const double step = spec.speed * decoderRate / spec.outputRate;

    TimecodeSignal signal;
    signal.left.resize(std::size_t(count));
    signal.right.resize(std::size_t(count));
    signal.position.resize(std::size_t(count));

    std::mt19937 generator(spec.seed);
    // The level is relative to the carrier's RMS value, amplitude / sqrt(2). An amplitude of 0.5
    // with noise 20 dB below gives a sigma of about 0.035 per channel.
    const double noiseSigma = spec.noiseBelowCarrierDb > 0.0
                                  ? spec.carrierAmplitude / std::sqrt(2.0) * std::pow(10.0, -spec.noiseBelowCarrierDb / 20.0)
                                  : 0.0;
    // The distribution requires a positive sigma; the 1.0 only meets that rule, as no noise is
    // drawn when noiseSigma is 0.
    std::normal_distribution<double> noise(0.0, noiseSigma > 0.0 ? noiseSigma : 1.0);
    const std::unique_ptr<TrellisDecoder> trellis = makeTrellis(row);
    const bool quadrature = row.constellation == Constellation::Qam16;
    FrameTones tones;
    const int64_t spliceAt = spec.spliceSeconds >= 0.0 ? int64_t(spec.spliceSeconds * spec.outputRate) : -1;
    const int64_t stepAt = int64_t(spec.levelStepSeconds * spec.outputRate);

    const int64_t changeAt = spec.speedChangeSeconds >= 0.0 ? int64_t(spec.speedChangeSeconds * spec.outputRate) : -1;
    const double secondStep = spec.secondSpeed * decoderRate / spec.outputRate;
    const std::complex<double> skew = std::polar(1.0, spec.phaseSkewDegrees * kTwoPi / 360.0);
    for (int64_t n = 0; n < count; ++n) {
        // Computed from n rather than accumulated, so rounding errors don't build up. A speed
        // change continues from the position reached at changeAt, while a splice overrides it and
        // runs on from spliceFrame at the first speed.
        double tau = spec.startFrame * 256.0 + step * double(n);
        if (changeAt >= 0 && n >= changeAt)
            tau = spec.startFrame * 256.0 + step * double(changeAt) + secondStep * double(n - changeAt);
        if (spliceAt >= 0 && n >= spliceAt)
            tau = spec.spliceFrame * 256.0 + step * double(n - spliceAt);
        signal.position[std::size_t(n)] = tau / 256.0;
        const uint32_t frame = uint32_t(std::floor(tau / 256.0));
        if (frame != tones.frame) {
            tones.frame = frame;
            double re[11], im[11];
            int32_t state = 0;
            trellis->encode(timecodeCodeWord(spec.type, frame, spec.badParity), re, im, &state, row.wordBits,
                            row.tailSymbols);
            for (int32_t i = 0; i < row.toneCount; ++i) {
                const std::complex<double> point(re[i], im[i]);
                const std::complex<double> base = std::polar(spec.toneAmplitude, basePhase(frame, i));
                std::complex<double> left, right;
                if (!quadrature) {
                    // Left minus right phase is the point's angle; the right channel keeps the
                    // tone's common phase, so its sign change marks every frame edge.
                    right = base;
                    // Only the angle is used here, so both channels keep equal amplitude; the
                    // quadrature branches multiply by the point itself, because its magnitude
                    // carries data too.
                    left = base * std::polar(1.0, std::arg(point));
                } else if (i % 2 == 0) {
                    right = base;  // left / right is the point
                    left = point * base;
                } else {
                    left = base;   // conj(right / left) is the point
                    right = std::conj(point) * base;
                }
                // Turning left alone changes the phase between the channels. Odd quadrature tones
                // turn the same way as even ones, since the conjugate undoes the sign change from
                // dividing by left.
                tones.left[i] = left * skew;
                tones.right[i] = right;
            }
        }
        // The phase follows the record position, so at negative speed it runs backwards and right
        // leads left.
        const double carrierPhase = kTwoPi * carrierHz * tau / decoderRate;
        double l = spec.carrierAmplitude * std::cos(carrierPhase);
        double r = spec.carrierAmplitude * std::sin(carrierPhase);  // a quarter period behind
        // Subtracting the floor keeps this in 0..256 when playing backwards too.
        const double inFrame = tau - 256.0 * std::floor(tau / 256.0);
        for (int32_t i = 0; i < row.toneCount; ++i) {
            // Symbols run against the bin table: symbol 0 takes the last listed bin.
            const int32_t bin = row.toneBins[row.toneCount - 1 - i];
            const double phase = kTwoPi * bin * inFrame / 256.0;
            l += std::abs(tones.left[i]) * std::cos(phase + std::arg(tones.left[i]));
            r += std::abs(tones.right[i]) * std::cos(phase + std::arg(tones.right[i]));
        }
        // Added before the gain, so a level step moves noise and signal together and keeps their
        // ratio.
        if (noiseSigma > 0.0) {
            l += noise(generator);
            r += noise(generator);
        }
        if (spec.levelStepDb != 0.0 && n >= stepAt) {
            // The level moves in decibels over a few milliseconds, as a fader does.
            const double progress = std::min(1.0, double(n - stepAt) / (kLevelStepSeconds * spec.outputRate));
            // A -12 dB step is at -6 dB, a gain of about 0.5, halfway through the ramp.
            const double gain = std::pow(10.0, progress * spec.levelStepDb / 20.0);
            l *= gain;
            r *= gain;
        }
        // Swapping last exchanges everything, noise included, and leaves the recorded position as
        // it was.
        signal.left[std::size_t(n)] = float(spec.swapChannels ? r : l);
        signal.right[std::size_t(n)] = float(spec.swapChannels ? l : r);
    }
    return signal;
}
