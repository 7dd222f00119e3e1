// The phase vocoder's spectral steps: ZvFourier's operations between analyse and synthesise.
#include "audio/dsp/ZvPhaseVocoder.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvFourier.h"
#include "audio/dsp/ZvSimd.h"
#include "foundation/ZvAlignedAlloc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Zelvora::Dsp {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
// Nothing is kept above this frequency, nor below kLowestHertz, before or after transposing.
constexpr float kHighestHertz = 20000.0f;
constexpr float kLowestHertz = 20.0f;

// Bins below this in both channels are coupled to the reference channel whatever their level:
// the low end of a stereo mix is nearly always shared.
constexpr int32_t kCoupledLowBins = 38;
// A coupled bin's history: the sum of both channels' previous outputs times this.
constexpr float kCouplingShare = 0.33329999f;

// Rotates (re, im) by the angle whose cosine and sine are given.
inline void rotate(float re, float im, float cosine, float sine, float& outRe, float& outIm) noexcept
{
    outRe = re * cosine - im * sine;
    outIm = re * sine + im * cosine;
}

// The remainder of x / 2pi with the sign of x, as fmod gives it; a multiple of 2pi is taken
// off directly because the library's exact remainder is several times slower, and this runs
// for every peak of every frame.
inline float remainderOfTurn(float x) noexcept
{
    return x - kTwoPi * std::trunc(x / kTwoPi);
}

// The first set bit at or after `from` in a bit set, or `limit` when there is none below it.
inline int32_t nextMarked(const uint64_t* words, int32_t from, int32_t limit) noexcept
{
    if (from >= limit)
        return limit;
    int32_t word = from >> 6;
    uint64_t bits = words[word] & (~uint64_t(0) << (from & 63));
    while (bits == 0) {
        if ((++word << 6) >= limit)
            return limit;
        bits = words[word];
    }
    return std::min((word << 6) + std::countr_zero(bits), limit);
}

} // namespace

float barkValue(float hertz) noexcept
{
    if (hertz < 20.0f)
        return 0.01f;
    float z = 26.81f / (1960.0f / hertz + 1.0f) - 0.53f;
    if (z < 2.0f)
        z = z + (2.0f - z) * 0.15f;
    if (z > 20.1f)
        z = z + (z - 20.1f) * 0.22f;
    return z;
}

namespace {

// The arctangent as an odd series on [-tan(pi/8), tan(pi/8)] (the classic single-precision
// minimax coefficients); wider ratios are folded in by atan(r) = pi/4 + atan((r - 1) / (r + 1)).
constexpr float kTanEighthTurn = 0.41421356f;
constexpr float kQuarterPi = 0.78539816f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kArctangent[4] = {8.05374449538e-2f, -1.38776856032e-1f, 1.99777106478e-1f, -3.33329491539e-1f};

// The angle for one pair, in the same operations and order as each lane of the wide loop.
float phaseAngle(float re, float im) noexcept
{
    const float across = std::fabs(re);
    const float up = std::fabs(im);
    const float smaller = up < across ? up : across;
    const float larger = across < up ? up : across;
    if (larger == 0.0f || larger == std::numeric_limits<float>::infinity() || re != re || im != im)
        return std::atan2(im, re);
    const float ratio = smaller / larger;
    const bool beyondEighth = ratio > kTanEighthTurn;
    const float t = beyondEighth ? (ratio - 1.0f) / (ratio + 1.0f) : ratio;
    const float z = t * t;
    const float series = ((kArctangent[0] * z + kArctangent[1]) * z + kArctangent[2]) * z + kArctangent[3];
    float angle = series * z * t + t;
    angle = angle + (beyondEighth ? kQuarterPi : 0.0f);
    angle = up > across ? kHalfPi - angle : angle;
    angle = re < 0.0f ? kPi - angle : angle;
    return std::signbit(im) ? -angle : angle;
}

} // namespace

void phaseAngles(const float* re, const float* im, float* angles, uint32_t count) noexcept
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(re + i);
        const __m128 y = _mm_loadu_ps(im + i);
        const __m128 across = _mm_andnot_ps(signBit, x);
        const __m128 up = _mm_andnot_ps(signBit, y);
        const __m128 smaller = _mm_min_ps(up, across);
        const __m128 larger = _mm_max_ps(up, across);
        const __m128 ratio = _mm_div_ps(smaller, larger);
        const __m128 beyondEighth = _mm_cmpgt_ps(ratio, _mm_set1_ps(kTanEighthTurn));
        const __m128 folded = _mm_div_ps(_mm_sub_ps(ratio, one), _mm_add_ps(ratio, one));
        const __m128 t = _mm_or_ps(_mm_and_ps(beyondEighth, folded), _mm_andnot_ps(beyondEighth, ratio));
        const __m128 z = _mm_mul_ps(t, t);
        __m128 series = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kArctangent[0]), z), _mm_set1_ps(kArctangent[1]));
        series = _mm_add_ps(_mm_mul_ps(series, z), _mm_set1_ps(kArctangent[2]));
        series = _mm_add_ps(_mm_mul_ps(series, z), _mm_set1_ps(kArctangent[3]));
        __m128 angle = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(series, z), t), t);
        angle = _mm_add_ps(angle, _mm_and_ps(beyondEighth, _mm_set1_ps(kQuarterPi)));
        const __m128 steep = _mm_cmpgt_ps(up, across);
        angle = _mm_or_ps(_mm_and_ps(steep, _mm_sub_ps(_mm_set1_ps(kHalfPi), angle)), _mm_andnot_ps(steep, angle));
        const __m128 left = _mm_cmplt_ps(x, zero);
        angle = _mm_or_ps(_mm_and_ps(left, _mm_sub_ps(_mm_set1_ps(kPi), angle)), _mm_andnot_ps(left, angle));
        angle = _mm_or_ps(angle, _mm_and_ps(y, signBit));
        _mm_storeu_ps(angles + i, angle);
        // Zeros, infinities and NaN take the library's answer.
        const __m128 special = _mm_or_ps(_mm_or_ps(_mm_cmpeq_ps(larger, zero), _mm_cmpeq_ps(larger, infinity)),
                                         _mm_cmpunord_ps(x, y));
        if (_mm_movemask_ps(special) != 0)
            for (uint32_t lane = i; lane < i + 4; ++lane)
                angles[lane] = phaseAngle(re[lane], im[lane]);
    }
#endif
    for (; i < count; ++i)
        angles[i] = phaseAngle(re[i], im[i]);
}

void ZvFourier::clearBins(int32_t first, int32_t last) noexcept
{
    first = std::max(first, 0);
    last = std::min(last, half_);
    if (first > last)
        return;
    const std::size_t bytes = std::size_t(last - first + 1) * 2 * sizeof(float);
    std::memset(frameA() + 2 * first, 0, bytes);
    std::memset(frameB() + 2 * first, 0, bytes);
}

void ZvFourier::markBins() noexcept
{
    const int32_t half = half_;
    const float* m = magnitudes_;
    uint64_t* silentOrMaximum = binMasks_;
    uint64_t* sounding = binMasks_ + maskWords_;
    uint64_t* silentOrMinimum = binMasks_ + 2 * maskWords_;
    std::memset(binMasks_, 0, 3 * std::size_t(maskWords_) * sizeof(uint64_t));

    // Bins 1 ... half - 2, the ones with two neighbours.
    const int32_t last = half - 2;
    auto markOne = [&](int32_t k) {
        const bool silent = m[k] == 0.0f;
        const bool maximum = !silent && m[k + 1] < m[k] && m[k - 1] < m[k];
        const bool minimum = m[k] < m[k - 1] && m[k] < m[k + 1];
        const uint64_t bit = uint64_t(1) << (k & 63);
        silentOrMaximum[k >> 6] |= (silent || maximum) ? bit : 0;
        sounding[k >> 6] |= silent ? 0 : bit;
        silentOrMinimum[k >> 6] |= (silent || minimum) ? bit : 0;
    };
    int32_t k = 1;
#if defined(__SSE2__)
    // Groups of four from bin 4 on, a word's sixteen groups gathered before it is stored.
    for (; k < 4 && k <= last; ++k)
        markOne(k);
    const __m128 zero = _mm_setzero_ps();
    while (k + 3 <= last) {
        const int32_t word = k >> 6;
        uint64_t silentOrMaximumBits = 0;
        uint64_t soundingBits = 0;
        uint64_t silentOrMinimumBits = 0;
        do {
            const __m128 below = _mm_loadu_ps(m + k - 1);
            const __m128 here = _mm_loadu_ps(m + k);
            const __m128 above = _mm_loadu_ps(m + k + 1);
            const __m128 silent = _mm_cmpeq_ps(here, zero);
            const __m128 maximum =
                _mm_andnot_ps(silent, _mm_and_ps(_mm_cmplt_ps(above, here), _mm_cmplt_ps(below, here)));
            const __m128 minimum = _mm_and_ps(_mm_cmplt_ps(here, below), _mm_cmplt_ps(here, above));
            const int shift = k & 63;
            silentOrMaximumBits |= uint64_t(_mm_movemask_ps(_mm_or_ps(silent, maximum))) << shift;
            soundingBits |= uint64_t(_mm_movemask_ps(silent) ^ 15) << shift;
            silentOrMinimumBits |= uint64_t(_mm_movemask_ps(_mm_or_ps(silent, minimum))) << shift;
            k += 4;
        } while ((k & 63) != 0 && k + 3 <= last);
        silentOrMaximum[word] |= silentOrMaximumBits;
        sounding[word] |= soundingBits;
        silentOrMinimum[word] |= silentOrMinimumBits;
    }
#endif
    for (; k <= last; ++k)
        markOne(k);
}

float ZvFourier::findPeaks(float maskDistance, float transposeFactor) noexcept
{
    Accelerate::ZvAccelerate* acc = Accelerate::accelerate();
    const int32_t half = half_;
    const float width = binWidth_;
    float* m = magnitudes_;
    const float* a = frameA();
    const float* b = frameB();
    // Scratch in the ring: the gate's magnitudes first, then each peak's B * conj(A) as split
    // real and imaginary parts, then their phases.
    float* productRe = ring_;
    float* productIm = ring_ + half + 8;
    float* phases = ring_ + 2 * half + 16;

    if (peakGateThreshold_ > 0.0f && half > 2)
        acc->gate(m, peakGateThreshold_, ring_, uint32_t(half - 2));

    // The walk below visits only silent bins and local maxima (and, inside a region, its
    // valley): every other bin would only be stepped over.
    markBins();
    const uint64_t* silentOrMaximum = binMasks_;
    const uint64_t* sounding = binMasks_ + maskWords_;
    const uint64_t* silentOrMinimum = binMasks_ + 2 * maskWords_;

    float previousBark = -1.0f;
    float previousMagnitude = -1.0f;
    int32_t count = 0;
    peaks_[0].start = 0;
    int32_t k = nextMarked(silentOrMaximum, 1, half - 1);
    while (k <= half - 2) {
        if (m[k] == 0.0f && k < half - 2) {
            // A silent stretch: the next region starts after it.
            k = nextMarked(sounding, k + 1, half - 2);
            peaks_[count].start = int16_t(k);
        }
        if (m[k] != 0.0f && m[k + 1] < m[k] && m[k - 1] < m[k]) {
            const float hertz = float(k) * width;
            const float bark = barks_[k];
            float distance = std::fabs(previousBark - bark);
            // Too close to the previous peak to be heard apart: the louder one wins and its
            // region takes in the other's.
            if (count > 0 && distance <= maskDistance && previousMagnitude < m[k]) {
                --count;
                distance = 1.0f;
            }
            if (distance > maskDistance) {
                if (transposeFactor * hertz > kHighestHertz || hertz > kHighestHertz) {
                    clearBins(peaks_[count].start, half - 1);
                    break;
                }
                previousMagnitude = m[k];
                ZvSpectralRegion& region = peaks_[count];
                region.peak = int16_t(k);
                region.end = 0;
                // The region ends at the next valley, or just before the next silent bin.
                k = nextMarked(silentOrMinimum, k + 1, half - 1);
                region.end = int16_t(m[k] == 0.0f ? k - 1 : k);
                peaks_[count + 1].start = int16_t(k);
                peaks_[count + 1].end = 0;
                previousBark = bark;

                const float peakHertz = float(region.peak) * width;
                if (transposeFactor * peakHertz < kLowestHertz || peakHertz < kLowestHertz)
                    clearBins(region.start, region.end - 1);

                const int32_t p = region.peak;
                productRe[count] = b[2 * p] * a[2 * p] + b[2 * p + 1] * a[2 * p + 1];
                productIm[count] = b[2 * p + 1] * a[2 * p] - b[2 * p] * a[2 * p + 1];
                ++count;
            }
        }
        k = nextMarked(silentOrMaximum, k + 1, half - 1);
    }
    if (count != 0)
        peaks_[count - 1].end = int16_t(half - 5);
    peaks_[count].peak = -1;

    // The phase advance of each peak from frame A to frame B, against what its bin's centre
    // frequency would advance, gives the peak's frequency within the bin.
    phaseAngles(productRe, productIm, phases, uint32_t(count));
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 turn = _mm_set1_ps(kTwoPi);
    const __m128 halfTurn = _mm_set1_ps(kPi);
    const __m128 minusHalfTurn = _mm_set1_ps(-kPi);
    const __m128 framesPerHop = _mm_set1_ps(framesPerHop_);
    const __m128 perRadian = _mm_set1_ps(frequencyPerRadian_);
    const __m128 widths = _mm_set1_ps(width);
    for (; i + 4 <= count; i += 4) {
        // remainderOfTurn, then into [-pi, pi]: the whole turns fit the integer conversion.
        __m128 deviation = _mm_mul_ps(_mm_loadu_ps(phases + i), framesPerHop);
        const __m128 turns = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(deviation, turn)));
        deviation = _mm_sub_ps(deviation, _mm_mul_ps(turn, turns));
        const __m128 above = _mm_cmpgt_ps(deviation, halfTurn);
        const __m128 below = _mm_cmplt_ps(deviation, minusHalfTurn);
        deviation = _mm_or_ps(_mm_and_ps(above, _mm_sub_ps(deviation, turn)),
                              _mm_andnot_ps(above, _mm_or_ps(_mm_and_ps(below, _mm_add_ps(deviation, turn)),
                                                             _mm_andnot_ps(below, deviation))));
        const int32_t bins[4] = {peaks_[i].peak, peaks_[i + 1].peak, peaks_[i + 2].peak, peaks_[i + 3].peak};
        const __m128 centres = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bins))), widths);
        alignas(16) float frequencies[4];
        _mm_store_ps(frequencies, _mm_add_ps(centres, _mm_mul_ps(perRadian, deviation)));
        for (int32_t lane = 0; lane < 4; ++lane)
            peaks_[bins[lane]].frequency = frequencies[lane];
    }
#endif
    for (; i < count; ++i) {
        const int32_t p = peaks_[i].peak;
        float deviation = remainderOfTurn(phases[i] * framesPerHop_);
        if (deviation > kPi)
            deviation -= kTwoPi;
        else if (deviation < -kPi)
            deviation += kTwoPi;
        peaks_[p].frequency = float(p) * width + frequencyPerRadian_ * deviation;
    }
    return previousBark;
}

float* ZvFourier::makeSmoothingWeights(float limitHz) const noexcept
{
    auto* weights = static_cast<float*>(ZvAlignedAlloc(std::size_t(half_) * sizeof(float)));
    if (!weights)
        return nullptr;
    const int32_t limitBin = int32_t(limitHz / binWidth_);
    weights[0] = 0.0f;
    for (int32_t i = 1; i < half_; ++i) {
        const float bin = float(std::min(i, limitBin));
        weights[i] = 0.26f * std::atan(4.0f * std::log(0.1f * bin * binWidth_) - 18.0f) + 0.4f;
    }
    return weights;
}

#if defined(__SSE2__)
namespace {

// Leaves `warmUp` (the steps a lane runs before it writes) for a smoothing pass in four lanes,
// or 0 when the pass must run in one: the recursion forgets its start by the largest weight
// per step, so after warmUp steps from silence a lane is within 2^-40 of the level where the
// one-lane pass would be. Weights of half or more would need too long a run-up.
int32_t smoothingWarmUp(const float* weights, int32_t half) noexcept
{
    float largest = 0.0f;
    for (int32_t k = 0; k < half; ++k)
        largest = std::max(largest, std::fabs(weights[k]));
    if (!(largest < 0.5f))
        return 0;
    int32_t warmUp = 1;
    for (float left = largest; left > 0x1p-40f && warmUp < 40; left *= largest)
        ++warmUp;
    return 5 * warmUp <= half ? warmUp : 0;
}

// One pass of the smoother over n interleaved bins in place, y[x] = w[x] y[x-1] + (1 - w[x]) y[x]
// from x = 0 with a silent bin before it, x counting bins from `first` in `direction` (+1 or -1).
// The bins are cut into four overlapping stretches run side by side, each lane a (real,
// imaginary) pair: the first from the true start, each other one from silence `warmUp` bins
// before its own part, which it then writes; the rest after the last stretch continues that
// lane one bin at a time.
void smoothingPass(float* first, const float* firstWeight, int32_t direction, int32_t n, int32_t warmUp) noexcept
{
    const std::ptrdiff_t step = 2 * std::ptrdiff_t(direction);
    const int32_t length = (n + 3 * warmUp) / 4;
    const int32_t stride = length - warmUp;
    auto bin = [&](int32_t x) { return first + step * x; };
    auto weight = [&](int32_t x) { return firstWeight[std::ptrdiff_t(direction) * x]; };
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 low = _mm_setzero_ps();   // stretches 0 and 1
    __m128 high = _mm_setzero_ps();  // stretches 2 and 3
    for (int32_t t = 0; t < length; ++t) {
        const int32_t x0 = t;
        const int32_t x1 = stride + t;
        const int32_t x2 = 2 * stride + t;
        const int32_t x3 = 3 * stride + t;
        const __m128 valuesLow = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(bin(x0))),
                                              reinterpret_cast<const __m64*>(bin(x1)));
        const __m128 valuesHigh = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(bin(x2))),
                                               reinterpret_cast<const __m64*>(bin(x3)));
        const __m128 weightsLow = _mm_setr_ps(weight(x0), weight(x0), weight(x1), weight(x1));
        const __m128 weightsHigh = _mm_setr_ps(weight(x2), weight(x2), weight(x3), weight(x3));
        low = _mm_add_ps(_mm_mul_ps(weightsLow, low), _mm_mul_ps(_mm_sub_ps(one, weightsLow), valuesLow));
        high = _mm_add_ps(_mm_mul_ps(weightsHigh, high), _mm_mul_ps(_mm_sub_ps(one, weightsHigh), valuesHigh));
        _mm_storel_pi(reinterpret_cast<__m64*>(bin(x0)), low);
        if (t >= warmUp) {
            _mm_storeh_pi(reinterpret_cast<__m64*>(bin(x1)), low);
            _mm_storel_pi(reinterpret_cast<__m64*>(bin(x2)), high);
            _mm_storeh_pi(reinterpret_cast<__m64*>(bin(x3)), high);
        }
    }
    alignas(16) float last[4];
    _mm_store_ps(last, high);
    float re = last[2];
    float im = last[3];
    for (int32_t x = 3 * stride + length; x < n; ++x) {
        const float w = weight(x);
        float* value = bin(x);
        re = w * re + (1.0f - w) * value[0];
        im = w * im + (1.0f - w) * value[1];
        value[0] = re;
        value[1] = im;
    }
}

} // namespace
#endif

void ZvFourier::smoothSpectrum(const float* weights) noexcept
{
    const int32_t half = half_;
    float* b = frameB();
#if defined(__SSE2__)
    // The smoothing forgets fast (its weights stay far below 1), so the spectrum is cut into
    // four stretches smoothed side by side; what that changes is far below float rounding of
    // the spectrum's level.
    if (const int32_t warmUp = smoothingWarmUp(weights, half)) {
        smoothingPass(b, weights, 1, half, warmUp);
        smoothingPass(b + 2 * std::ptrdiff_t(half - 1), weights + half - 1, -1, half, warmUp);
        return;
    }
#endif
    Accelerate::ZvAccelerate* acc = Accelerate::accelerate();
    // Two arrays of half + 2: a zero before the first bin and one after the last, which the
    // forward and the backward pass read as their starting neighbour.
    float* re = ring_;
    float* im = ring_ + half + 8;
    re[0] = im[0] = 0.0f;
    const Accelerate::ZvSplitComplex bins{re + 1, im + 1};
    acc->splitFromInterleaved(b, 2, &bins, 1, uint32_t(half));
    acc->interpolatePrevious(&bins, 1, weights, 1, &bins, 1, uint32_t(half));
    re[half + 1] = im[half + 1] = 0.0f;
    const Accelerate::ZvSplitComplex last{re + half, im + half};
    acc->interpolatePrevious(&last, -1, weights + half - 1, -1, &last, -1, uint32_t(half));
    acc->interleaveSplit(&bins, 1, b, 2, uint32_t(half));
}

void ZvFourier::trackPeaks(int32_t track, const ZvFourier* reference) noexcept
{
    const int32_t half = half_;
    const float* a = frameA();
    const float* b = frameB();
    float* out = synthesisSpectrum_;
    float* previous = previousOutput_;
    // Bins outside every region (silent, cut off or above the last region) are not
    // synthesised; clearing them (bins 0 ... half) keeps stale samples out of the inverse
    // transform. Cleared gap by gap as the regions pass: bins below `cleared` are done.
    int32_t cleared = 0;
    auto clearUpTo = [&](int32_t bin) {
        if (bin > cleared) {
            std::memset(out + 2 * cleared, 0, std::size_t(bin - cleared) * 2 * sizeof(float));
            cleared = bin;
        }
    };

    // Similar bins of the two channels keep a shared phase history, so that the stereo image
    // does not drift. Whether a bin is similar is as good as random, so it is decided without
    // branches.
    const bool lowEnd =
        reference && strongestBin_ < kCoupledLowBins && reference->strongestBin_ < kCoupledLowBins;
    const float* referenceMagnitudes = reference ? reference->magnitudes_ : nullptr;
    const float* referencePrevious = reference ? reference->previousOutput_ : nullptr;

    for (const ZvSpectralRegion* region = peaks_; region->peak != -1; ++region) {
        const int32_t start = region->start;
        const int32_t peak = region->peak;
        const int32_t end = region->end;

        // A peak that was part of another peak's region last frame moved: continue the phase
        // of the nearest old peak (or of a bin between) instead of its own bin's.
        int32_t from = peak;
        const ZvSpectralRegion& before = regions_[peak];
        if (track != 0 && before.peak > 0 && before.peak != peak) {
            const int32_t lastEnd = std::clamp<int32_t>(before.end, 1, half);
            const int32_t candidates[3] = {regions_[std::max(peak - 1, 0)].peak,
                                           regions_[lastEnd - 1].peak, regions_[lastEnd].peak};
            int32_t nearest = candidates[0];
            for (int32_t candidate : candidates)
                if (std::abs(candidate - peak) < std::abs(nearest - peak))
                    nearest = candidate;
            const int32_t delta = std::abs(nearest - peak);
            if (delta <= 1)
                from = nearest;
            else if (delta <= 3)
                from = peak <= nearest ? peak + 2 : peak - 2;
            else
                from = nearest > peak ? peak + 4 : peak - 4;
            from = std::clamp(from, 0, half);
        }
        referenceBins_[peak] = from;

        // The turn is the angle of P * conj(A), P the previous output and A frame A at that bin;
        // normalising the product gives its cosine and sine without computing the angle.
        const float pr = previous[2 * from];
        const float pi = previous[2 * from + 1];
        const float ar = a[2 * from];
        const float ai = a[2 * from + 1];
        const float turnRe = pr * ar + pi * ai;
        const float turnIm = pi * ar - pr * ai;
        const float length = std::sqrt(turnRe * turnRe + turnIm * turnIm);
        const float cosine = length > 0.0f ? turnRe / length : 1.0f;
        const float sine = length > 0.0f ? turnIm / length : 0.0f;

        clearUpTo(start);
        if (start >= end)
            continue;
        cleared = std::max(cleared, end);
        // Each bin's record of its region, written as one word: the three bins and the padding
        // before the frequency, which stays.
        static_assert(offsetof(ZvSpectralRegion, peak) == 2 && offsetof(ZvSpectralRegion, end) == 4 &&
                      offsetof(ZvSpectralRegion, frequency) == 8 && std::endian::native == std::endian::little);
        const uint64_t record = uint64_t(uint16_t(start)) | uint64_t(uint16_t(peak)) << 16 |
                                uint64_t(uint16_t(end)) << 32;
        auto bin = [&](int32_t j) {
            std::memcpy(&regions_[j], &record, sizeof record);
            float re;
            float im;
            rotate(b[2 * j], b[2 * j + 1], cosine, sine, re, im);
            out[2 * j] = re;
            out[2 * j + 1] = im;
            bool similar = false;
            if (reference) {
                similar = (lowEnd && j < kCoupledLowBins) ||
                          std::fabs(referenceMagnitudes[j] - magnitudes_[j]) < 0.35f * referenceMagnitudes[j];
                const float sharedRe = (referencePrevious[2 * j] + re) * kCouplingShare;
                const float sharedIm = (referencePrevious[2 * j + 1] + im) * kCouplingShare;
                re = similar ? sharedRe : re;
                im = similar ? sharedIm : im;
            }
            previous[2 * j] = re;
            previous[2 * j + 1] = im;
            coupled_[j] = similar ? 1 : 0;
        };

        int32_t j = start;
#if defined(__SSE2__)
        // Two bins at a time, lane for lane what `bin` does (x - y is x + (-y) in floating
        // point, so the turn gives the same values).
        const __m128 cosines = _mm_set1_ps(cosine);
        const __m128 sines = _mm_setr_ps(-sine, sine, -sine, sine);
        const __m128 share = _mm_set1_ps(kCouplingShare);
        const __m128 closeness = _mm_set1_ps(0.35f);
        const __m128i lowBins = _mm_set1_epi32(lowEnd ? kCoupledLowBins : 0);
        for (; j + 2 <= end; j += 2) {
            std::memcpy(&regions_[j], &record, sizeof record);
            std::memcpy(&regions_[j + 1], &record, sizeof record);
            const __m128 value = _mm_loadu_ps(b + 2 * j);
            const __m128 swapped = _mm_shuffle_ps(value, value, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 turned = _mm_add_ps(_mm_mul_ps(value, cosines), _mm_mul_ps(swapped, sines));
            _mm_storeu_ps(out + 2 * j, turned);
            if (!reference) {
                _mm_storeu_ps(previous + 2 * j, turned);
                coupled_[j] = coupled_[j + 1] = 0;
                continue;
            }
            const __m128 mine = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(magnitudes_ + j)));
            const __m128 theirs =
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(referenceMagnitudes + j)));
            const __m128 low = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(j, j + 1, INT32_MAX, INT32_MAX), lowBins));
            const __m128 similar = _mm_or_ps(
                low, _mm_cmplt_ps(Accelerate::Simd::absolute(_mm_sub_ps(theirs, mine)), _mm_mul_ps(closeness, theirs)));
            const __m128 similarPairs = _mm_unpacklo_ps(similar, similar);
            const __m128 shared = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(referencePrevious + 2 * j), turned), share);
            _mm_storeu_ps(previous + 2 * j,
                          _mm_or_ps(_mm_and_ps(similarPairs, shared), _mm_andnot_ps(similarPairs, turned)));
            const int bits = _mm_movemask_ps(similar);
            coupled_[j] = uint8_t(bits & 1);
            coupled_[j + 1] = uint8_t((bits >> 1) & 1);
        }
#endif
        for (; j < end; ++j)
            bin(j);
    }
    clearUpTo(half + 1);
}

bool ZvFourier::detectTransient(bool reverse) noexcept
{
    const int32_t half = half_;
    const float* spectrum = synthesisSpectrum_;
    float* m = ring_;
    Accelerate::Simd::interleavedMagnitudes(spectrum, m, uint32_t(half));

    // S is the level; W grows with the share of the level that lies high in the spectrum.
    float sum = 0.0f;
    float weighted = 0.0f;
    float running = 0.0f;
    for (int32_t k = 2; k <= half - 3; ++k) {
        sum += m[k];
        running += m[k];
        weighted += float(k) * running;
    }
    if (half - 2 < 3)
        weighted = 1.0f;
    weighted = std::clamp(weighted, 1.0f, 1e30f);
    sum = std::clamp(sum, 1.0f, 1e30f);

    energy_[outputIndex_] = weighted;
    const float earlier = energy_[1 - outputIndex_];
    const float ratio = earlier == 0.0f ? 0.0f : (weighted / earlier) * (weighted / sum);

    bool seen = false;
    if (ratio_[ratioIndex_] != 0.0f) {
        const float change = ratio / ratio_[ratioIndex_];
        seen = reverse ? change < 0.65f : change > 1.35f;
    }
    ratio_[ratioIndex_] = ratio;
    ratioIndex_ = 1 - ratioIndex_;
    return seen && weighted >= 2500.0f * float(half);
}

void ZvFourier::transpose(float factor, const ZvFourier* reference) noexcept
{
    const int32_t n = size_;
    const int32_t half = half_;
    const float* source = synthesisSpectrum_;
    float* moved = ring_;
    std::memset(moved, 0, std::size_t(n + 2) * sizeof(float));

    for (const ZvSpectralRegion* region = peaks_; region->peak != -1; ++region) {
        const int32_t start = region->start;
        const int32_t peak = region->peak;
        const int32_t end = region->end;
        const float hertz = peaks_[peak].frequency;

        // The shift in bins, split so that shift = offset + fraction - 1: every bin takes its
        // value from between two source bins, fraction 0 meaning the upper one.
        const float shift = binsPerHertz_ * (factor * hertz - hertz);
        int32_t offset;
        if (factor < 1.0f)
            offset = int32_t(std::trunc(shift));
        else
            offset = int32_t(std::trunc(shift + 1.0f));
        const float t = shift + 1.0f - float(offset);
        // A moved partial advances faster (or slower) by its shift every hop.
        const float step = (float(offset) + t - 1.0f) * hopFraction_ * kTwoPi;
        const float phase = remainderOfTurn(phaseOffsets_[referenceBins_[peak]] + step);
        const float cosine = std::cos(phase);
        const float sine = std::sin(phase);

        // Catmull-Rom weights from bin j + 1 (t = 0) to bin j (t = 1).
        const float t2 = t * t;
        const float t3 = t2 * t;
        const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
        const float h10 = t3 - 2.0f * t2 + t;
        const float h01 = 3.0f * t2 - 2.0f * t3;
        const float h11 = t3 - t2;

        const bool foldsBelowZero = peak + offset < 0;
        const bool kept = peak + offset >= 2;
        const bool coupledToReference =
            reference && std::abs(strongestBin_ - reference->strongestBin_) < 3;
        for (int32_t j = start; j <= end; ++j) {
            const int32_t below = j < 3 ? j : j - 1;
            const int32_t twoAbove = (j == 3 || j >= half - 3) ? j + 1 : j + 2;
            const int32_t target = j + offset;
            if (target >= 0 && target < half - 1 && (kept || foldsBelowZero)) {
                float value[2];
                for (int32_t part = 0; part < 2; ++part) {
                    const float p0 = source[2 * j + part];
                    const float p1 = source[2 * (j + 1) + part];
                    const float p2 = source[2 * twoAbove + part];
                    const float pm = source[2 * below + part];
                    value[part] = h00 * p1 + h01 * p0 + h10 * (p0 - p2) * 0.5f + h11 * (pm - p1) * 0.5f;
                }
                float re;
                float im;
                rotate(value[0], value[1], cosine, sine, re, im);
                if (kept) {
                    moved[2 * target] += re;
                    moved[2 * target + 1] += im;
                } else {
                    // A partial folded below 0 Hz comes back with the opposite sign.
                    moved[2 * target] -= re;
                    moved[2 * target + 1] -= im;
                }
            }
            phaseOffsets_[j] = phase;
            if (coupledToReference && coupled_[j])
                phaseOffsets_[j] = reference->phaseOffsets_[j];
        }
    }
    std::memcpy(synthesisSpectrum_, moved, std::size_t(n) * sizeof(float));
}

} // namespace Zelvora::Dsp
