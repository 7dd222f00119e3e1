/*
 * Runs the vector operations over strided arrays, in groups of four floats or integers (two
 * complex values when splitting or interleaving) where SSE2 is compiled in, the processor flags
 * allow it and the strides are packed, and one element at a time otherwise. Most float arithmetic
 * is a lambda handed to mapElements, which picks the path and finishes the leftovers; extreme
 * serves the maximum and minimum calls, and laneSum the two means. Operations that don't fit those
 * helpers repeat the pattern by hand: a wide step advances `done`, and a plain loop continues from
 * there. The methods only read the flags hasMmx and hasSse, so detection has to come before
 * concurrent use.
 */
#include "audio/dsp/ZvAccelerateWin.h"

#include "audio/dsp/ZvSimd.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace Zelvora::Accelerate {

using Simd::at;

namespace {

// A read-only input vector of an element-wise operation.
struct In
{
    // Points at element 0, not at the lowest address: with a negative stride the later elements
    // lie below p.
    const float* p;
    int32_t stride;
};

// The element-wise operations below are written once as generic lambdas and applied to a
// float (plain loop) or to four floats at a time (wide loop): the same operations in the same
// order on both paths is what makes their results equal.
inline float absOf(float x) noexcept
{
    // Works on the bits rather than comparing with zero, so -0.0 becomes +0.0 and a NaN loses its
    // sign, neither of which `x < 0 ? -x : x` would do.
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu);
}

// Shares its name with the four-lane overload so that one lambda compiles for both types. IEEE
// square roots are correctly rounded, so both overloads give the same bits.
inline float sqrtOf(float x) noexcept { return std::sqrt(x); }

#if defined(__SSE2__)
// The lambdas also use + and * directly on __m128 and mix it with a captured float. That relies on
// the GCC and Clang vector extensions, which spread the float over the four lanes.
inline __m128 absOf(__m128 x) noexcept { return Simd::absolute(x); }

inline __m128 sqrtOf(__m128 x) noexcept { return _mm_sqrt_ps(x); }

// Handles the leading groups of four and returns how many elements it wrote, so that the caller
// knows where to resume. The caller must have checked that all strides are 1, and for Aligned that
// every pointer is a multiple of 16. Each group is loaded in full before it is stored, so c may be
// the same vector as an input.
template <bool Aligned, class Op, class... Ins>
uint32_t wideElements(const Op& op, uint32_t n, float* c, Ins... in) noexcept
{
    // Rounds down to a multiple of 4: 11 gives 8, and 3 gives 0. The largest value is 0xFFFFFFFC,
    // which i reaches exactly, so i += 4 can't wrap.
    const uint32_t wide = n & ~3u;
    for (uint32_t i = 0; i < wide; i += 4) {
        (Simd::prefetchAhead(in.p + i), ...);
        Simd::prefetchAhead(c + i);
        Simd::store<Aligned>(c + i, op(Simd::load<Aligned>(in.p + i)...));
    }
    return wide;
}
#endif

// c = op(in...) element by element; the wide loop runs when `wide` allows it, every stride is
// 1 and n >= 4, and the plain loop finishes the rest.
template <class Op, class... Ins>
void mapElements(bool wide, const Op& op, uint32_t n, float* c, int32_t cStride, Ins... in) noexcept
{
    uint32_t done = 0;
#if defined(__SSE2__)
    // The fold over the strides must hold for every input, since one scattered vector rules out
    // loading groups. Alignment is then judged for all pointers together: a single misaligned one
    // sends the whole call to the unaligned variant.
    if (wide && n >= 4 && cStride == 1 && ((in.stride == 1) && ...))
        done = Simd::allAligned16(c, in.p...) ? wideElements<true>(op, n, c, in...)
                                              : wideElements<false>(op, n, c, in...);
#endif
    // With 11 packed elements the wide loop has written 0 to 7 and this one does 8 to 10. If the
    // wide loop was refused, `done` is still 0 and everything happens here.
    for (uint32_t i = done; i < n; ++i)
        c[at(i, cStride)] = op(in.p[at(i, in.stride)]...);
}

// Folds every element (or its magnitude) into a running maximum or minimum that starts at 0.
// `better(x, r)` answers x when x should replace r (so a NaN never does).
template <bool Magnitude, bool Largest>
float extreme(bool wide, const float* a, int32_t aStride, uint32_t n) noexcept
{
    // Both comparisons are strict, so r also survives a tie: -0.0 never replaces the starting
    // +0.0.
    auto better = [](float x, float r) {
        if constexpr (Largest)
            return x > r ? x : r;
        else
            return x < r ? x : r;
    };
    auto value = [](float x) {
        if constexpr (Magnitude)
            return absOf(x);
        else
            return x;
    };
    // Starting at 0 settles the empty vector, whose result is 0, and means that {-3, -1} has the
    // maximum 0 rather than -1.
    float result = 0.0f;
    uint32_t done = 0;
#if defined(__SSE2__)
    if (wide && n >= 4 && aStride == 1) {
        // Alignment is a template argument of the lambda, so it is decided once before the loop
        // and not again for each group. The explicit `template operator()` call below is the
        // syntax this needs.
        auto step = [&]<bool Aligned>() {
            __m128 lanes = _mm_setzero_ps();
            done = n & ~3u;
            for (uint32_t i = 0; i < done; i += 4) {
                Simd::prefetchAhead(a + i);
                __m128 x = Simd::load<Aligned>(a + i);
                if constexpr (Magnitude)
                    x = absOf(x);
                // max/min answer their second operand unless the first wins, as `better` does.
                lanes = Largest ? _mm_max_ps(x, lanes) : _mm_min_ps(x, lanes);
            }
            // The four running lanes are folded with the same rule as single elements. Grouping
            // doesn't affect a maximum or minimum, so the result matches the plain loop: {1, -5,
            // 2, 3, 9} leaves lanes 1, 0, 2, 3, which fold to 3, and the loop below raises that to
            // 9.
            alignas(16) float l[4];
            _mm_store_ps(l, lanes);
            for (float x : l)
                result = better(x, result);
        };
        if (Simd::aligned16(a))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    // Continues from the folded lanes, or from 0 over the whole vector when no wide step ran.
    for (uint32_t i = done; i < n; ++i)
        result = better(value(a[at(i, aStride)]), result);
    return result;
}

// The sum of mean and meanMagnitude, in the one order every path uses (see ZvAccelerate.h).
template <bool Magnitude>
float laneSum(bool wide, const float* a, int32_t aStride, uint32_t n) noexcept
{
    auto value = [](float x) {
        if constexpr (Magnitude)
            return absOf(x);
        else
            return x;
    };
    // Computed outside the wide branch because the plain path must split the vector at the same
    // place.
    const uint32_t laneCount = n & ~3u;
    // Receives the four partial sums from whichever path runs, so the final additions below are
    // shared.
    alignas(16) float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool laned = false;
#if defined(__SSE2__)
    if (wide && n >= 4 && aStride == 1) {
        auto step = [&]<bool Aligned>() {
            __m128 lanes = _mm_setzero_ps();
            for (uint32_t i = 0; i < laneCount; i += 4) {
                Simd::prefetchAhead(a + i);
                __m128 x = Simd::load<Aligned>(a + i);
                if constexpr (Magnitude)
                    x = absOf(x);
                // Lane j collects the elements whose index mod 4 is j, which the plain loop
                // imitates with l[i & 3].
                lanes = _mm_add_ps(lanes, x);
            }
            _mm_store_ps(l, lanes);
        };
        if (Simd::aligned16(a))
            step.template operator()<true>();
        else
            step.template operator()<false>();
        laned = true;
    }
#endif
    // Float addition rounds, so one running total would not match the lanes. For {1e8, 1, 0, 0,
    // -1e8, 1, 0, 0} a running total loses the first 1 and ends at 1, while the lanes hold 0 and 2
    // and give 2.
    if (!laned)
        for (uint32_t i = 0; i < laneCount; ++i)
            l[i & 3] += value(a[at(i, aStride)]);
    // Leftovers get a sum of their own instead of joining the lanes. For n = 6 it is a[4] + a[5];
    // below 4 elements it is the whole sum.
    float rest = 0.0f;
    for (uint32_t i = laneCount; i < n; ++i)
        rest += value(a[at(i, aStride)]);
    // The order of these additions is part of the result: regrouping them can change the last bits
    // for both paths.
    float sum = l[1] + l[0];
    sum += l[2];
    sum += l[3];
    return sum + rest;
}

} // namespace

// The processor flags default to false in the base class, and the operations that test them use
// their plain loops while they are false.
ZvAccelerateWin* ZvAccelerateWin::alloc() { return ZvNew("ZvAccelerateWin::alloc", [] { return new ZvAccelerateWin; }); }

void ZvAccelerateWin::storeVector(ZvVector4 value, float* destination) noexcept
{
#if defined(__SSE2__)
    // Chosen at compile time, without looking at hasSse. The aligned store faults unless
    // destination is a multiple of 16; the value itself is aligned by its type.
    _mm_store_ps(destination, _mm_load_ps(value.lanes));
#else
    std::memcpy(destination, value.lanes, sizeof value.lanes);
#endif
}

void ZvAccelerateWin::splitFromInterleaved(const float* v, int32_t vStride,
                                           const ZvSplitComplex* z, int32_t zStride,
                                           uint32_t n) noexcept
{
    uint32_t done = 0;
#if defined(__SSE2__)
    // Packed pairs have stride 2 on the interleaved side, because that stride counts floats, and
    // stride 1 on the split side.
    if (hasSse && n >= 4 && vStride == 2 && zStride == 1) {
        // Two complex values per step: (r0 i0 r1 i1) -> (r0 r1) and (i0 i1).
        auto step = [&]<bool Aligned>() {
            // Each step takes two complex values, so only an odd last one is left over: n = 7 does
            // 6 here and 1 below.
            done = n & ~1u;
            for (uint32_t i = 0; i < done; i += 2) {
                Simd::prefetchAhead(v + 2 * i);
                const __m128 x = Simd::load<Aligned>(v + 2 * i);
                // Only the low two lanes are stored, so the upper half of each shuffle is
                // irrelevant: (1, 2, 3, 4) puts 1, 3 in real and 2, 4 in imag. These half stores
                // need no 16-byte alignment, which is why only v is tested.
                _mm_storel_pi(reinterpret_cast<__m64*>(z->real + i), _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storel_pi(reinterpret_cast<__m64*>(z->imag + i), _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1)));
            }
        };
        if (Simd::aligned16(v))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    for (uint32_t i = done; i < n; ++i) {
        z->real[at(i, zStride)] = v[at(i, vStride)];
        // The imaginary part is one float above its real part whatever the stride, even a negative
        // one.
        z->imag[at(i, zStride)] = v[at(i, vStride) + 1];
    }
}

void ZvAccelerateWin::interleaveSplit(const ZvSplitComplex* z, int32_t zStride, float* v,
                                      int32_t vStride, uint32_t n) noexcept
{
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasSse && n >= 4 && zStride == 1 && vStride == 2) {
        auto step = [&]<bool Aligned>() {
            done = n & ~1u;
            for (uint32_t i = 0; i < done; i += 2) {
                Simd::prefetchAhead(z->real + i);
                Simd::prefetchAhead(z->imag + i);
                // Loads two floats into the low half, with no 16-byte alignment needed. The zeroed
                // upper half never reaches the output.
                const __m128 re = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(z->real + i));
                const __m128 im = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(z->imag + i));
                // Unpacking the low halves turns (r0 r1) and (i0 i1) into (r0 i0 r1 i1). This is
                // the one access that depends on the alignment of v.
                Simd::store<Aligned>(v + 2 * i, _mm_unpacklo_ps(re, im));
            }
        };
        if (Simd::aligned16(v))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    for (uint32_t i = done; i < n; ++i) {
        v[at(i, vStride)] = z->real[at(i, zStride)];
        v[at(i, vStride) + 1] = z->imag[at(i, zStride)];
    }
}

void ZvAccelerateWin::addScalar(const float* a, int32_t aStride, const float* s, float* c,
                                int32_t cStride, uint32_t n) noexcept
{
    // Read before anything is written, so s may point into c and each element still uses the
    // original value.
    const float k = *s;
    // The false keeps this on the plain loop whatever the processor flags say.
    mapElements(false, [k](auto x) { return x + k; }, n, c, cStride, In{a, aStride});
}

void ZvAccelerateWin::addScalarInt(const int32_t* a, int32_t aStride, const int32_t* s,
                                   int32_t* c, int32_t cStride, uint32_t n) noexcept
{
    const int32_t k = *s;
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasMmx && n >= 4 && aStride == 1 && cStride == 1) {
        // This addition wraps modulo 2^32, so 2147483647 + 1 gives -2147483648; the leftover loop
        // has to agree.
        const __m128i kk = _mm_set1_epi32(k);
        auto step = [&]<bool Aligned>() {
            done = n & ~3u;
            for (uint32_t i = 0; i < done; i += 4)
                Simd::storeInt<Aligned>(c + i, _mm_add_epi32(Simd::loadInt<Aligned>(a + i), kk));
        };
        if (Simd::allAligned16(a, c))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    // Wrapping, as the wide add does, without signed overflow.
    for (uint32_t i = done; i < n; ++i)
        c[at(i, cStride)] = static_cast<int32_t>(static_cast<uint32_t>(a[at(i, aStride)]) + static_cast<uint32_t>(k));
}

void ZvAccelerateWin::multiplyScalarAdd(const float* a, int32_t aStride, const float* s,
                                        const float* c, int32_t cStride, float* d,
                                        int32_t dStride, uint32_t n) noexcept
{
    const float k = *s;
    // Here c is the second input and d the output, unlike the operations where c receives the
    // result.
    mapElements(hasSse, [k](auto x, auto y) { return x * k + y; }, n, d, dStride, In{a, aStride},
                In{c, cStride});
}

void ZvAccelerateWin::multiplyScalar(const float* a, int32_t aStride, const float* s, float* c,
                                     int32_t cStride, uint32_t n) noexcept
{
    const float k = *s;
    mapElements(hasSse, [k](auto x) { return x * k; }, n, c, cStride, In{a, aStride});
}

void ZvAccelerateWin::absolute(const float* a, int32_t aStride, float* c, int32_t cStride,
                               uint32_t n) noexcept
{
    // Goes through absOf rather than a comparison so that both paths treat -0.0 and NaN alike.
    mapElements(hasSse, [](auto x) { return absOf(x); }, n, c, cStride, In{a, aStride});
}

void ZvAccelerateWin::fill(const float* s, float* c, int32_t cStride, uint32_t n) noexcept
{
    const float k = *s;
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasSse && n >= 4 && cStride == 1) {
        const __m128 kk = _mm_set1_ps(k);
        auto step = [&]<bool Aligned>() {
            // For n = 10 the wide loop fills 0 to 7 and the plain loop 8 and 9.
            done = n & ~3u;
            for (uint32_t i = 0; i < done; i += 4) {
                Simd::prefetchAhead(c + i);
                Simd::store<Aligned>(c + i, kk);
            }
        };
        if (Simd::aligned16(c))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    for (uint32_t i = done; i < n; ++i)
        c[at(i, cStride)] = k;
}

void ZvAccelerateWin::fillInt(const int32_t* s, int32_t* c, int32_t cStride, uint32_t n) noexcept
{
    const int32_t k = *s;
    uint32_t done = 0;
#if defined(__SSE2__)
    // The integer operations test hasMmx where the float ones test hasSse; the groups are four
    // 32-bit values in both cases.
    if (hasMmx && n >= 4 && cStride == 1) {
        const __m128i kk = _mm_set1_epi32(k);
        auto step = [&]<bool Aligned>() {
            done = n & ~3u;
            for (uint32_t i = 0; i < done; i += 4)
                Simd::storeInt<Aligned>(c + i, kk);
        };
        if (Simd::aligned16(c))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    for (uint32_t i = done; i < n; ++i)
        c[at(i, cStride)] = k;
}

void ZvAccelerateWin::squareRoot(const float* a, int32_t aStride, float* c, int32_t cStride,
                                 uint32_t n) noexcept
{
    // This one compares its count as signed before going wide.
    const bool wide = hasSse && static_cast<int32_t>(n) >= 4;
    // A count of 2147483648 or more looks negative to that test and takes the plain loop, which
    // still counts it as unsigned, so the values are the same. Negative elements give NaN.
    mapElements(wide, [](auto x) { return sqrtOf(x); }, n, c, cStride, In{a, aStride});
}

void ZvAccelerateWin::complexMagnitude(const ZvSplitComplex* z, int32_t zStride, float* c,
                                       int32_t cStride, uint32_t n) noexcept
{
    // Parts 3 and 4 give 5. The squares are formed in single precision, so a part beyond about
    // 1.8e19 overflows to infinity; std::hypot would avoid that but would no longer match the wide
    // path.
    mapElements(hasSse, [](auto re, auto im) { return sqrtOf(re * re + im * im); }, n, c, cStride,
                In{z->real, zStride}, In{z->imag, zStride});
}

void ZvAccelerateWin::complexPhase(const ZvSplitComplex* z, int32_t zStride, float* c,
                                   int32_t cStride, uint32_t n) noexcept
{
    // The imaginary part is the first argument, which lets atan2 find the quadrant: the value -1 +
    // 0i gives pi, and 0 + 0i gives 0. There is no wide version.
    for (uint32_t i = 0; i < n; ++i)
        c[at(i, cStride)] = std::atan2(z->imag[at(i, zStride)], z->real[at(i, zStride)]);
}

void ZvAccelerateWin::reservedA(const float*, int32_t, const float*, int32_t, float*,
                                uint32_t) noexcept
{
}

void ZvAccelerateWin::reservedB(const float*, int32_t, const float*, int32_t, float*, int32_t,
                                uint32_t) noexcept
{
}

void ZvAccelerateWin::reverse(float* a, int32_t aStride, uint32_t n) noexcept
{
    // `front` and `back` are the element indices still to swap, from the outside in.
    uint32_t front = 0;
    // One past the last element still to swap, so it is lowered before use.
    uint32_t back = n;
#if defined(__SSE2__)
    if (hasSse && n >= 4 && aStride == 1) {
        auto step = [&]<bool Aligned>() {
            // Each round settles eight elements, four at each end, so the two groups never
            // overlap. For n = 20 two rounds swap 0-3 with 16-19 and 4-7 with 12-15, leaving 8 to
            // 11 for the plain loop. For n from 4 to 7 there are no rounds.
            for (uint32_t k = 0; k < n / 8; ++k) {
                float* head = a + front;
                float* tail = a + back - 4;
                // Both groups must be loaded before either is stored, or the second store would
                // write back data that was already replaced.
                const __m128 h = Simd::load<Aligned>(head);
                const __m128 t = Simd::load<Aligned>(tail);
                // The mask reverses the lanes, (1, 2, 3, 4) becoming (4, 3, 2, 1); the group
                // changes ends and is reversed within itself.
                Simd::store<Aligned>(head, _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 1, 2, 3)));
                Simd::store<Aligned>(tail, _mm_shuffle_ps(h, h, _MM_SHUFFLE(0, 1, 2, 3)));
                front += 4;
                back -= 4;
            }
        };
        // The back groups lie on 16-byte boundaries only when n is a multiple of 4.
        if (Simd::aligned16(a) && n % 4 == 0)
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    // The gap shrinks by two each time from at least 2, so the unsigned subtraction can't wrap. It
    // ends at 0 for an even n, including 0, or at 1 for an odd n, whose middle element stays in
    // place.
    while (back - front > 1) {
        --back;
        std::swap(a[at(front, aStride)], a[at(back, aStride)]);
        ++front;
    }
}

void ZvAccelerateWin::copyComplex(const ZvSplitComplex* z, int32_t zStride,
                                  const ZvSplitComplex* w, int32_t wStride, uint32_t n) noexcept
{
    const float* from = z->real;
    float* to = w->real;
    // Widened before doubling, since 2n wouldn't fit 32 bits once n reaches 2147483648.
    const uint64_t total = uint64_t(n) * 2;
    uint64_t done = 0;
#if defined(__SSE2__)
    if (hasSse && total >= 4 && zStride == 1 && wStride == 1) {
        auto step = [&]<bool Aligned>() {
            // For n = 3 there are 6 floats: 4 are copied here and 2 by the plain loop.
            done = total & ~uint64_t(3);
            for (uint64_t k = 0; k < done; k += 4) {
                Simd::prefetchAhead(from + k);
                Simd::prefetchAhead(to + k);
                Simd::store<Aligned>(to + k, Simd::load<Aligned>(from + k));
            }
        };
        if (Simd::allAligned16(from, to))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    for (uint64_t k = done; k < total; ++k)
        to[at(k, wStride)] = from[at(k, zStride)];
}

void ZvAccelerateWin::reservedC(const float*, int32_t, const float*, int32_t, float*,
                                uint32_t) noexcept
{
}

// The result is stored once, after the scan, and n = 0 stores 0. For {-2, -7} this gives 0, while
// minimum gives -7.
void ZvAccelerateWin::maximum(const float* a, int32_t aStride, float* r, uint32_t n) noexcept
{
    // No wide path at all for an unaligned vector.
    *r = extreme<false, true>(hasSse && Simd::aligned16(a), a, aStride, n);
}

// Unlike maximum, this lets an unaligned vector take the wide path. {-2, 1} gives 2.
void ZvAccelerateWin::maximumMagnitude(const float* a, int32_t aStride, float* r,
                                       uint32_t n) noexcept
{
    *r = extreme<true, true>(hasSse, a, aStride, n);
}

// Uses the same alignment condition as maximum; a misaligned vector gives the same value through
// the plain loop.
void ZvAccelerateWin::minimum(const float* a, int32_t aStride, float* r, uint32_t n) noexcept
{
    *r = extreme<false, false>(hasSse && Simd::aligned16(a), a, aStride, n);
}

// The count is converted to float for the division, which is exact up to 16777216 and rounded
// beyond that.
void ZvAccelerateWin::mean(const float* a, int32_t aStride, float* r, uint32_t n) noexcept
{
    *r = laneSum<false>(hasSse, a, aStride, n) / static_cast<float>(n);
}

// Magnitudes are taken before summing, so {-1, 1} gives 1 where mean gives 0.
void ZvAccelerateWin::meanMagnitude(const float* a, int32_t aStride, float* r, uint32_t n) noexcept
{
    *r = laneSum<true>(hasSse, a, aStride, n) / static_cast<float>(n);
}

void ZvAccelerateWin::xnorInt(const int32_t* a, int32_t aStride, const int32_t* b,
                              int32_t bStride, int32_t* c, int32_t cStride, uint32_t n) noexcept
{
    uint32_t done = 0;
#if defined(__SSE2__)
    if (hasMmx && n >= 4 && aStride == 1 && bStride == 1 && cStride == 1) {
        // XOR with all ones is how NOT is formed here. For a = 12 and b = 10 the first XOR gives 6
        // and the second -7, the same as ~6 in the plain loop.
        const __m128i ones = _mm_set1_epi32(-1);
        auto step = [&]<bool Aligned>() {
            done = n & ~3u;
            for (uint32_t i = 0; i < done; i += 4) {
                const __m128i x = _mm_xor_si128(Simd::loadInt<Aligned>(a + i), Simd::loadInt<Aligned>(b + i));
                Simd::storeInt<Aligned>(c + i, _mm_xor_si128(x, ones));
            }
        };
        if (Simd::allAligned16(a, b, c))
            step.template operator()<true>();
        else
            step.template operator()<false>();
    }
#endif
    for (uint32_t i = done; i < n; ++i)
        c[at(i, cStride)] = ~(a[at(i, aStride)] ^ b[at(i, bStride)]);
}

void ZvAccelerateWin::add(const float* a, int32_t aStride, const float* b, int32_t bStride,
                          float* c, int32_t cStride, uint32_t n) noexcept
{
    mapElements(hasSse, [](auto x, auto y) { return x + y; }, n, c, cStride, In{a, aStride},
                In{b, bStride});
}

void ZvAccelerateWin::subtract(const float* a, int32_t aStride, const float* b, int32_t bStride,
                               float* c, int32_t cStride, uint32_t n) noexcept
{
    mapElements(hasSse, [](auto x, auto y) { return x - y; }, n, c, cStride, In{a, aStride},
                In{b, bStride});
}

void ZvAccelerateWin::addMultiply(const float* a, int32_t aStride, const float* b,
                                  int32_t bStride, const float* c, int32_t cStride, float* d,
                                  int32_t dStride, uint32_t n) noexcept
{
    // The sum is rounded before the product, so distributing z over x and y could change the last
    // bits. The result goes to d, and c is only read.
    mapElements(hasSse, [](auto x, auto y, auto z) { return (x + y) * z; }, n, d, dStride,
                In{a, aStride}, In{b, bStride}, In{c, cStride});
}

void ZvAccelerateWin::addMultiplyScalar(const float* a, int32_t aStride, const float* b,
                                        int32_t bStride, const float* s, float* d,
                                        int32_t dStride, uint32_t n) noexcept
{
    const float k = *s;
    mapElements(hasSse, [k](auto x, auto y) { return (x + y) * k; }, n, d, dStride,
                In{a, aStride}, In{b, bStride});
}

void ZvAccelerateWin::multiply(const float* a, int32_t aStride, const float* b, int32_t bStride,
                               float* c, int32_t cStride, uint32_t n) noexcept
{
    mapElements(hasSse, [](auto x, auto y) { return x * y; }, n, c, cStride, In{a, aStride},
                In{b, bStride});
}

void ZvAccelerateWin::multiplyMultiplySubtract(const float* a, int32_t aStride, const float* b,
                                               int32_t bStride, const float* c, int32_t cStride,
                                               const float* d, int32_t dStride, float* e,
                                               int32_t eStride, uint32_t n) noexcept
{
    // The lambda's parameters take a, b, c, d in the order of the In list. With a, b the real and
    // c, d the imaginary parts of two complex numbers this is the real part of their product: for
    // (1 + 2i)(3 + 4i), 1 * 3 - 2 * 4 = -5.
    mapElements(hasSse, [](auto w, auto x, auto y, auto z) { return w * x - y * z; }, n, e,
                eStride, In{a, aStride}, In{b, bStride}, In{c, cStride}, In{d, dStride});
}

void ZvAccelerateWin::multiplyMultiplyAdd(const float* a, int32_t aStride, const float* b,
                                          int32_t bStride, const float* c, int32_t cStride,
                                          const float* d, int32_t dStride, float* e,
                                          int32_t eStride, uint32_t n) noexcept
{
    // The companion for the imaginary part, with the factors crossed: in the same example 1 * 4 +
    // 2 * 3 = 10.
    mapElements(hasSse, [](auto w, auto x, auto y, auto z) { return w * x + y * z; }, n, e,
                eStride, In{a, aStride}, In{b, bStride}, In{c, cStride}, In{d, dStride});
}

void ZvAccelerateWin::distance(const float* a, int32_t aStride, const float* b, int32_t bStride,
                               float* c, int32_t cStride, uint32_t n) noexcept
{
    // The same formula as complexMagnitude on two separate vectors, but kept on the plain loop by
    // the false.
    mapElements(false, [](auto x, auto y) { return sqrtOf(x * x + y * y); }, n, c, cStride,
                In{a, aStride}, In{b, bStride});
}

void ZvAccelerateWin::biquad(const float* x, int32_t xStride, const float* coefficients, float* y,
                             int32_t yStride, uint32_t n) noexcept
{
    // The coefficients are copied to locals first, so writing y can't change them during the run.
    const float b0 = coefficients[0];
    const float b1 = coefficients[1];
    const float b2 = coefficients[2];
    const float a1 = coefficients[3];
    const float a2 = coefficients[4];
    // Each output needs the two before it, so the elements must be computed one by one in rising
    // order. The 64-bit index keeps n + 2 from wrapping. Both vectors need n + 2 elements, and the
    // first two of y are read but not written.
    for (uint64_t k = 2; k < uint64_t(n) + 2; ++k) {
        // Feedback is subtracted: with {1, 0, 0, -0.5, 0}, zero history and a single input of 1,
        // the outputs are 1, 0.5, 0.25. x and y need separate memory, because x[k-1] and x[k-2]
        // are read after y[k-1] and y[k-2] have been written.
        y[at(k, yStride)] = b0 * x[at(k, xStride)] + b1 * x[at(k - 1, xStride)] +
                            b2 * x[at(k - 2, xStride)] - a1 * y[at(k - 1, yStride)] -
                            a2 * y[at(k - 2, yStride)];
    }
}

} // namespace Zelvora::Accelerate
