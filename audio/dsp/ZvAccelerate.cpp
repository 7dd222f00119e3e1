#include "audio/dsp/ZvAccelerate.h"

#include "audio/dsp/ZvAccelerateWin.h"
#include "audio/dsp/ZvSimd.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace Zelvora::Accelerate {

using Simd::at;

namespace {

// Set once at start-up, read by every thread afterwards.
std::atomic<ZvAccelerate*> gInstance{nullptr};

bool bit(uint32_t word, int n) noexcept { return ((word >> n) & 1u) != 0; }

// Clipped to [-1, 1]; a NaN becomes 0 so that it converts to silence on every path.
float clipUnit(float x) noexcept
{
    if (x > 1.0f)
        return 1.0f;
    if (x < -1.0f)
        return -1.0f;
    return x == x ? x : 0.0f;
}

// 0.98 * 2^31: full scale of the 32-bit conversion, a little below 2^31 - 1.
const float kInt32Scale = std::bit_cast<float>(uint32_t{0x4EFAE148});

// The general conversion loops: clip, scale, truncate toward zero.
int16_t truncateToInt16(float x) noexcept
{
    return static_cast<int16_t>(static_cast<int32_t>(clipUnit(x) * 32767.0f));
}

int32_t truncateToInt32(float x) noexcept
{
    return static_cast<int32_t>(clipUnit(x) * kInt32Scale);
}

#if defined(__SSE2__)
// clipUnit on four lanes: min and max answer their second operand for a NaN, and the ordered
// mask then turns that lane into 0.
inline __m128 clipUnit(__m128 x) noexcept
{
    const __m128 clipped = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(1.0f)), _mm_set1_ps(-1.0f));
    return _mm_and_ps(clipped, _mm_cmpord_ps(x, x));
}

// Converts the first `count` samples (a multiple of 4) with rounding, four per step, storing
// them at output stride 1 or 2. Store answers the integer lanes for element i.
template <class Store>
void roundWide(const float* a, uint32_t count, float scale, Store store) noexcept
{
    const __m128 k = _mm_set1_ps(scale);
    auto run = [&]<bool Aligned>() {
        for (uint32_t i = 0; i < count; i += 4) {
            Simd::prefetchAhead(a + i);
            store(i, _mm_cvtps_epi32(_mm_mul_ps(clipUnit(Simd::load<Aligned>(a + i)), k)));
        }
    };
    if (Simd::aligned16(a))
        run.template operator()<true>();
    else
        run.template operator()<false>();
}
#endif

} // namespace

const CLASSINFO* ZvAccelerate::classInfo() const { return &classRecord; }

ZvAccelerate* ZvAccelerate::initialize()
{
    detectProcessor();
    return this;
}

void ZvAccelerate::detectProcessor() noexcept { detectProcessor(&Platform::cpuid); }

void ZvAccelerate::detectProcessor(CpuidQuery query) noexcept
{
    Platform::CpuidRegisters r;
    if (!query(0, r))
        return;

    // The vendor string lies in EBX, EDX, ECX, four characters each, lowest byte first.
    const uint32_t words[3] = {r.ebx, r.edx, r.ecx};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b)
            vendor[w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xFF);
    vendor[12] = '\0';

    if (r.eax < 1) {
        stepping = model = family = processorType = extendedModel = extendedFamily = 0;
        hasMmx = hasSse = hasTsc = hasSse2 = has3DNowExt = has3DNow = false;
        return;
    }

    query(1, r);
    stepping = static_cast<int32_t>(r.eax & 0xF);
    model = static_cast<int32_t>((r.eax >> 4) & 0xF);
    family = static_cast<int32_t>((r.eax >> 8) & 0xF);
    processorType = static_cast<int32_t>((r.eax >> 12) & 0x3);
    extendedModel = static_cast<int32_t>((r.eax >> 16) & 0xF);
    extendedFamily = static_cast<int32_t>((r.eax >> 20) & 0xFF);
    hasTsc = bit(r.edx, 4);
    hasMmx = bit(r.edx, 23);
    hasSse = bit(r.edx, 25);
    hasSse2 = bit(r.edx, 26);

    if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        query(0x80000001u, r);
        hasMmx = bit(r.edx, 23);
        has3DNowExt = bit(r.edx, 30);
        has3DNow = bit(r.edx, 31);
    } else {
        has3DNowExt = false;
        has3DNow = false;
    }
}

void ZvAccelerate::addAndScale(const float* a, int32_t aStride, const float* b, int32_t bStride,
                               float* c, int32_t cStride, uint32_t n) noexcept
{
    add(a, aStride, b, bStride, c, cStride, n);
    const float scale = 0.7f;
    multiplyScalar(c, cStride, &scale, c, cStride, n);
}

void ZvAccelerate::int16ToFloat(const int16_t* a, int32_t aStride, float* c, int32_t cStride,
                                uint32_t n) noexcept
{
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasSse && n >= 4 && aStride == 1 && cStride == 1) {
        // Each sample goes into the upper half of a 32-bit integer and is scaled by 2^-31:
        // exactly x * 2^-15, as the plain loop computes it.
        const __m128 k = _mm_set1_ps(0x1p-31f);
        const __m128i zero = _mm_setzero_si128();
        auto run = [&]<bool Aligned>() {
            done = n & ~3u;
            for (uint32_t i = 0; i < done; i += 4) {
                Simd::prefetchAhead(a + i);
                const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
                const __m128 f = _mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, x));
                Simd::store<Aligned>(c + i, _mm_mul_ps(f, k));
            }
        };
        if (Simd::aligned16(c))
            run.template operator()<true>();
        else
            run.template operator()<false>();
    }
#endif
    for (uint32_t i = done; i < n; ++i)
        c[at(i, cStride)] = static_cast<float>(a[at(i, aStride)]) * 0x1p-15f;
}

void ZvAccelerate::floatToInt16(const float* a, int32_t aStride, int16_t* c, int32_t cStride,
                                uint32_t n) noexcept
{
    // Which samples are rounded depends on the strides and the count only, never on the
    // processor: the wide shape rounds its pairs, contiguous vectors round every sample, the
    // rest truncates.
    const bool wideShape = n >= 4 && aStride == 1 && (cStride == 1 || cStride == 2);
    const uint32_t rounded = (aStride == 1 && cStride == 1) ? n : (wideShape ? (n & ~1u) : 0);
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasSse && wideShape) {
        done = rounded & ~3u;
        if (cStride == 1) {
            roundWide(a, done, 32767.0f, [c](uint32_t i, __m128i v) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(c + i), _mm_packs_epi32(v, v));
            });
        } else {
            roundWide(a, done, 32767.0f, [c](uint32_t i, __m128i v) {
                alignas(16) int32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
                for (uint32_t j = 0; j < 4; ++j)
                    c[2 * (i + j)] = static_cast<int16_t>(lanes[j]);
            });
        }
    }
#endif
    for (uint32_t i = done; i < rounded; ++i)
        c[at(i, cStride)] = static_cast<int16_t>(Simd::roundToInt(clipUnit(a[at(i, aStride)]) * 32767.0f));
    for (uint32_t i = rounded; i < n; ++i)
        c[at(i, cStride)] = truncateToInt16(a[at(i, aStride)]);
}

void ZvAccelerate::floatToInt32(const float* a, int32_t aStride, int32_t* c, int32_t cStride,
                                uint32_t n) noexcept
{
    const bool wideShape = n >= 4 && aStride == 1 && (cStride == 1 || cStride == 2);
    const uint32_t rounded = wideShape ? (n & ~1u) : 0;
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasSse && wideShape) {
        done = rounded & ~3u;
        if (cStride == 1) {
            roundWide(a, done, kInt32Scale, [c](uint32_t i, __m128i v) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), v);
            });
        } else {
            roundWide(a, done, kInt32Scale, [c](uint32_t i, __m128i v) {
                alignas(16) int32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
                for (uint32_t j = 0; j < 4; ++j)
                    c[2 * (i + j)] = lanes[j];
            });
        }
    }
#endif
    for (uint32_t i = done; i < rounded; ++i)
        c[at(i, cStride)] = Simd::roundToInt(clipUnit(a[at(i, aStride)]) * kInt32Scale);
    for (uint32_t i = rounded; i < n; ++i)
        c[at(i, cStride)] = truncateToInt32(a[at(i, aStride)]);
}

float ZvAccelerate::besselI0(float x) noexcept
{
    const float half = x * 0.5f;
    float term = 1.0f;
    float sum = 1.0f;
    for (int k = 1; k <= 26; ++k) {
        term = term * half / static_cast<float>(k);
        const float square = term * term;
        sum = sum + square;
        if (square < sum * 1e-8f)
            break;
    }
    return sum;
}

void ZvAccelerate::kaiserWindow(float* w, int32_t n, float beta, bool reversed) const noexcept
{
    if (n <= 0)
        return;
    // (2n - 1)^2 overflows 32 bits for the resampler's n = 24672; the float square of the
    // exact odd number is the correctly rounded value.
    const float m = static_cast<float>(2 * int64_t(n) - 1);
    const float q = m * m;
    const float d = besselI0(beta);
    for (int32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) + 0.5f;
        const float value = besselI0(beta * std::sqrt(1.0f - 4.0f * t * t / q)) / d;
        w[reversed ? n - 1 - i : i] = value;
    }
}

void ZvAccelerate::hannWindow(float* w, int32_t n, bool reciprocal, bool halfOnly) const noexcept
{
    const int32_t half = n / 2;
    // n = 2 would divide 0 by 0 for its one value; its angle is 0 like every first value's.
    const float span = static_cast<float>(n - 2);
    for (int32_t i = 0; i < half; ++i) {
        const float angle = i == 0 ? 0.0f : 6.2831855f * static_cast<float>(i) / span;
        float x = 0.5f - 0.5f * std::cos(angle);
        if (reciprocal && x != 0.0f)
            x = 1.0f / x;
        w[i] = x;
    }
    if (halfOnly)
        return;
    for (int32_t i = half; i < n; ++i)
        w[i] = w[n - 1 - i];
}

void ZvAccelerate::gate(float* a, float threshold, float* scratch, uint32_t n) const noexcept
{
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasSse && n >= 4) {
        // Four at a time: a NaN's magnitude is never below the threshold, so it stays, as in
        // the plain loop.
        const __m128 limit = _mm_set1_ps(threshold);
        done = n & ~3u;
        for (uint32_t i = 0; i < done; i += 4) {
            const __m128 x = _mm_loadu_ps(a + i);
            const __m128 magnitude = Simd::absolute(x);
            _mm_storeu_ps(scratch + i, magnitude);
            _mm_storeu_ps(a + i, _mm_andnot_ps(_mm_cmplt_ps(magnitude, limit), x));
        }
    }
#endif
    for (uint32_t i = done; i < n; ++i) {
        scratch[i] = std::fabs(a[i]);
        if (scratch[i] < threshold)
            a[i] = 0.0f;
    }
}

void ZvAccelerate::complexGate(float* v, int32_t stride, float threshold, float* scratch,
                               uint32_t n) const noexcept
{
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasSse && n >= 2 && stride == 1) {
        // Two complex values at a time; a value goes when both of its parts are below.
        const __m128 limit = _mm_set1_ps(threshold);
        done = n & ~1u;
        for (uint32_t i = 0; i < done; i += 2) {
            float* value = v + 2 * std::size_t(i);
            const __m128 x = _mm_loadu_ps(value);
            const __m128 magnitude = Simd::absolute(x);
            _mm_storeu_ps(scratch + 2 * std::size_t(i), magnitude);
            const __m128 below = _mm_cmplt_ps(magnitude, limit);
            const __m128 bothBelow = _mm_and_ps(below, _mm_shuffle_ps(below, below, _MM_SHUFFLE(2, 3, 0, 1)));
            _mm_storeu_ps(value, _mm_andnot_ps(bothBelow, x));
        }
    }
#endif
    for (uint32_t i = done; i < n; ++i) {
        float* value = v + 2 * at(i, stride);
        scratch[2 * std::size_t(i)] = std::fabs(value[0]);
        scratch[2 * std::size_t(i) + 1] = std::fabs(value[1]);
        if (scratch[2 * std::size_t(i)] < threshold && scratch[2 * std::size_t(i) + 1] < threshold) {
            value[0] = 0.0f;
            value[1] = 0.0f;
        }
    }
}

void ZvAccelerate::interpolatePrevious(const ZvSplitComplex* z, int32_t zStride, const float* b,
                                       int32_t bStride, const ZvSplitComplex* w, int32_t wStride,
                                       uint32_t n) const noexcept
{
    if (n == 0)
        return;
    if (z->real == w->real && z->imag == w->imag && zStride == wStride) {
        // In place: the previous element is the one just written, so it is carried in a
        // register instead of being read back from memory. The same products and sums in the
        // same order as below.
        float* re = w->real;
        float* im = w->imag;
        float previousRe = re[-std::ptrdiff_t(zStride)];
        float previousIm = im[-std::ptrdiff_t(zStride)];
        const std::ptrdiff_t step = zStride;
        const std::ptrdiff_t weightStep = bStride;
        for (uint32_t i = 0; i < n; ++i) {
            const float weight = *b;
            const float rest = 1.0f - weight;
            previousRe = weight * previousRe + rest * *re;
            previousIm = weight * previousIm + rest * *im;
            *re = previousRe;
            *im = previousIm;
            re += step;
            im += step;
            b += weightStep;
        }
        return;
    }
    // Reads z[i-1] after w[i-1] was written, which is what makes the in-place form recursive.
    for (uint32_t i = 0; i < n; ++i) {
        const float weight = b[at(i, bStride)];
        const std::ptrdiff_t current = at(i, zStride);
        const std::ptrdiff_t previous = current - zStride;
        const float re = weight * z->real[previous] + (1.0f - weight) * z->real[current];
        const float im = weight * z->imag[previous] + (1.0f - weight) * z->imag[current];
        w->real[at(i, wStride)] = re;
        w->imag[at(i, wStride)] = im;
    }
}

void initializeAccelerate() noexcept
{
    if (gInstance.load(std::memory_order_acquire))
        return;
    try {
        ZvAccelerate* instance = ZvAccelerateWin::alloc()->initialize();
        ZvAccelerate* expected = nullptr;
        // A second caller racing the first keeps the first instance.
        if (!gInstance.compare_exchange_strong(expected, instance, std::memory_order_acq_rel))
            instance->release();
    } catch (...) {
    }
}

void releaseAccelerate() noexcept
{
    ZvAccelerate* instance = gInstance.exchange(nullptr, std::memory_order_acq_rel);
    if (!instance)
        return;
    try {
        instance->release();
    } catch (...) {
    }
}

ZvAccelerate* accelerate() noexcept { return gInstance.load(std::memory_order_acquire); }

} // namespace Zelvora::Accelerate
