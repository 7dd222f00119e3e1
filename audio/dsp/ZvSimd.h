// Small helpers of the wide loops (128-bit SSE) of the vector maths and the phase vocoder:
// aligned or unaligned loads and stores, prefetch hints, magnitudes, and rounding that matches
// the wide conversion exactly. Stateless, any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Zelvora::Accelerate::Simd {

// True where the wide loops can be compiled; the processor test then decides per call.
#if defined(__SSE2__)
inline constexpr bool kCompiled = true;
#else
inline constexpr bool kCompiled = false;
#endif

// The offset of element i at a stride, done in 64 bits so large counts and negative strides
// cannot overflow.
inline std::ptrdiff_t at(uint64_t i, int32_t stride) noexcept
{
    return static_cast<std::ptrdiff_t>(i) * stride;
}

inline bool aligned16(const void* p) noexcept
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

template <class... P>
bool allAligned16(const P*... p) noexcept
{
    return (aligned16(p) && ...);
}

#if defined(__SSE2__)
template <bool Aligned>
inline __m128 load(const float* p) noexcept
{
    if constexpr (Aligned)
        return _mm_load_ps(p);
    else
        return _mm_loadu_ps(p);
}

template <bool Aligned>
inline void store(float* p, __m128 v) noexcept
{
    if constexpr (Aligned)
        _mm_store_ps(p, v);
    else
        _mm_storeu_ps(p, v);
}

template <bool Aligned>
inline __m128i loadInt(const void* p) noexcept
{
    if constexpr (Aligned)
        return _mm_load_si128(static_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

template <bool Aligned>
inline void storeInt(void* p, __m128i v) noexcept
{
    if constexpr (Aligned)
        _mm_store_si128(static_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Each lane with its sign bit cleared, as std::fabs does.
inline __m128 absolute(__m128 x) noexcept
{
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// A non-temporal hint 48 bytes ahead of a stream the loop walks. A prefetch never faults, so
// running ahead of the last element is harmless.
inline void prefetchAhead(const void* p) noexcept
{
    _mm_prefetch(static_cast<const char*>(p) + 48, _MM_HINT_NTA);
}

// The conversion instruction's rounding (the MXCSR mode: to nearest, ties to even), so that
// the samples the plain loop rounds equal those the wide loop does.
inline int32_t roundToInt(float x) noexcept
{
    return _mm_cvtss_si32(_mm_set_ss(x));
}
#else
inline int32_t roundToInt(float x) noexcept
{
    return static_cast<int32_t>(std::lrint(x));
}
#endif

// out[i] = sqrt(re^2 + im^2) of n interleaved complex values, four at a time where it can: the
// same products, sum and square root on every path.
inline void interleavedMagnitudes(const float* v, float* out, uint32_t n) noexcept
{
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 low = _mm_loadu_ps(v + 2 * std::size_t(i));
        const __m128 high = _mm_loadu_ps(v + 2 * std::size_t(i) + 4);
        const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
#endif
    for (; i < n; ++i) {
        const float re = v[2 * std::size_t(i)];
        const float im = v[2 * std::size_t(i) + 1];
        out[i] = std::sqrt(re * re + im * im);
    }
}

} // namespace Zelvora::Accelerate::Simd
