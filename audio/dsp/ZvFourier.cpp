/*
 * Turns a ring of input samples into overlapped output, one hop at a time. analyse windows two
 * frames from ring_ and transforms both with one plan. The spectral steps then fill
 * synthesisSpectrum_, and synthesise inverts that and crossfades the result with the previous
 * frame. The two output buffers swap roles on each synthesise, so the older one supplies the tail
 * that fades out. synthesise works with the hop that the last analyse stored and overwrites the
 * start of ring_, so input has to be in place before each analyse. Plans are tied to the buffers
 * they were made with, which therefore stay put until the destructor.
 */
#include "audio/dsp/ZvFourier.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvSimd.h"
#include "foundation/ZvAlignedAlloc.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelvora::Dsp {

namespace {

// No constructor runs on the memory, so T has to be a type that works as plain bytes; clearArray
// relies on the same.
template <class T>
T* allocateArray(std::size_t count) noexcept
{
    return static_cast<T*>(ZvAlignedAlloc(count * sizeof(T)));
}

template <class T>
void clearArray(T* array, std::size_t count) noexcept
{
    // Before initWithSize the pointers are null while the counts in reset are not zero (size_ 0
    // still gives 64 for spectra_), so this test prevents a write through null.
    if (array)
        std::memset(static_cast<void*>(array), 0, count * sizeof(T));
}

// destination = source * window, then every product whose magnitude is below `gate` set to 0
// (no gate when it is 0): the multiply and the time-domain gate of the vector maths in one pass.
void windowAndGate(const float* source, const float* window, float* destination, int32_t count,
                   float gate) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 limit = _mm_set1_ps(gate);
    for (; i + 4 <= count; i += 4) {
        const __m128 product = _mm_mul_ps(_mm_loadu_ps(source + i), _mm_loadu_ps(window + i));
        // The comparison is strict: a product equal to the gate is kept, and a gate of 0 matches
        // nothing because no magnitude is below 0.
        const __m128 below = _mm_cmplt_ps(Accelerate::Simd::absolute(product), limit);
        _mm_storeu_ps(destination + i, _mm_andnot_ps(below, product));
    }
#endif
    // Finishes what does not fill a group of four, and does the whole job without SSE2. For count
    // 9 the wide loop handles 0 to 7 and this one handles 8.
    for (; i < count; ++i) {
        const float product = source[i] * window[i];
        destination[i] = std::fabs(product) < gate ? 0.0f : product;
    }
}

} // namespace

std::mutex& fftPlannerMutex() noexcept
{
    // Never destroyed, so a plan released during static destruction still finds it.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

void makeFftPlannerThreadSafe() noexcept
{
    fftwf_make_planner_thread_safe();
}

const CLASSINFO* ZvFourier::classInfo() const { return &classRecord; }

ZvFourier* ZvFourier::alloc() { return ZvNew("ZvFourier::alloc", [] { return new ZvFourier; }); }

ZvObjectPtr<ZvFourier> ZvFourier::fourierWithSize(int32_t n, uint32_t sampleRate)
{
    return ZvObjectPtr<ZvFourier>::adopt(alloc()->initWithSize(n, sampleRate));
}

ZvFourier* ZvFourier::initWithSize(int32_t n, uint32_t sampleRate) noexcept
{
    // n has to be even because analyse and synthesise swap two halves of equal length. The largest
    // accepted n gives 32767 for half_.
    if (n < 16 || (n & 1) != 0 || n > 65534 || sampleRate == 0)
        return ZvFailInit(this);

    size_ = n;
    half_ = n / 2;
    sampleRate_ = sampleRate;
    binWidth_ = float(sampleRate) / float(n);
    binsPerHertz_ = 1.0f / binWidth_;
    inverseSize_ = 1.0f / float(n);

    const std::size_t size = std::size_t(n);
    const std::size_t half = std::size_t(half_);
    // Two spectra of n/2 + 1 complex bins need 2n + 4 floats, so the extra 64 are partly in use
    // and not mere padding.
    spectra_ = allocateArray<float>(2 * size + 64);
    synthesisSpectrum_ = allocateArray<float>(size + 32);
    synthesised_ = allocateArray<float>(size + 32);
    previousOutput_ = allocateArray<float>(size + 32);
    magnitudes_ = allocateArray<float>(half + 32);
    phaseOffsets_ = allocateArray<float>(size + 32);
    referenceBins_ = allocateArray<int32_t>(half + 32);
    coupled_ = allocateArray<uint8_t>(half + 32);
    ring_ = allocateArray<float>(4 * size + 128);
    windowed_ = allocateArray<float>(2 * size);
    regions_ = allocateArray<ZvSpectralRegion>(half + 1);
    peaks_ = allocateArray<ZvSpectralRegion>(half + 1);
    outputs_[0] = allocateArray<float>(size + 32);
    outputs_[1] = allocateArray<float>(size + 32);
    window_ = allocateArray<float>(size);
    inverseWindow_ = allocateArray<float>(size);
    barks_ = allocateArray<float>(half);
    // Rounds up to whole 64-bit words: 2048 bins take 32 words, 9 bins take 1.
    maskWords_ = (half_ + 63) / 64;
    binMasks_ = allocateArray<uint64_t>(3 * std::size_t(maskWords_));
    if (!spectra_ || !synthesisSpectrum_ || !synthesised_ || !previousOutput_ || !magnitudes_ || !phaseOffsets_ ||
        !referenceBins_ || !coupled_ || !ring_ || !windowed_ || !regions_ || !peaks_ || !outputs_[0] ||
        !outputs_[1] || !window_ || !inverseWindow_ || !barks_ || !binMasks_)
        return ZvFailInit(this);
    for (int32_t k = 0; k < half_; ++k)
        barks_[k] = barkValue(float(k) * binWidth_);

    {
        // Both analysis frames go through one call: two transforms from the windowed frames,
        // each leaving n/2 + 1 interleaved bins in its own area of spectra, n + 2 floats apart.
        // Out of place, because the second area does not start on a 16-byte boundary, and
        // the transform library's wide code then cannot work in place.
        std::lock_guard<std::mutex> planner(fftPlannerMutex());
        int length = n;
        // The output distance counts complex bins, so n / 2 + 1 of them are the n + 2 floats that
        // frameB() skips. FFTW_ESTIMATE chooses a plan without trial runs, so the arrays are not
        // written here.
        forwardPlan_ = fftwf_plan_many_dft_r2c(1, &length, 2, windowed_, nullptr, 1, n,
                                               reinterpret_cast<fftwf_complex*>(spectra_), nullptr,
                                               1, n / 2 + 1, FFTW_ESTIMATE);
        // A complex-to-real transform may overwrite its input by default, so the contents of
        // synthesisSpectrum_ cannot be relied on once synthesise has run.
        inversePlan_ = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(synthesisSpectrum_),
                                             synthesised_, FFTW_ESTIMATE);
    }
    if (!forwardPlan_ || !inversePlan_)
        return ZvFailInit(this);

    Accelerate::ZvAccelerate* acc = Accelerate::accelerate();
    acc->hannWindow(window_, n, false, false);
    acc->hannWindow(inverseWindow_, n, true, false);
    return this;
}

ZvFourier::~ZvFourier()
{
    // An object that failed before planning has no plans and skips the lock.
    if (forwardPlan_ || inversePlan_) {
        std::lock_guard<std::mutex> planner(fftPlannerMutex());
        if (forwardPlan_)
            fftwf_destroy_plan(forwardPlan_);
        if (inversePlan_)
            fftwf_destroy_plan(inversePlan_);
    }
    for (void* block : {static_cast<void*>(spectra_), static_cast<void*>(synthesisSpectrum_),
                        static_cast<void*>(synthesised_),
                        static_cast<void*>(previousOutput_), static_cast<void*>(magnitudes_),
                        static_cast<void*>(phaseOffsets_), static_cast<void*>(referenceBins_),
                        static_cast<void*>(coupled_), static_cast<void*>(ring_),
                        static_cast<void*>(windowed_),
                        static_cast<void*>(regions_), static_cast<void*>(peaks_),
                        static_cast<void*>(outputs_[0]), static_cast<void*>(outputs_[1]),
                        static_cast<void*>(window_), static_cast<void*>(inverseWindow_),
                        static_cast<void*>(barks_), static_cast<void*>(binMasks_)})
        ZvAlignedFree(block);
}

// The counts have to match those in initWithSize. barks_ is left alone because it is computed once
// there and depends on size and rate alone; the gate thresholds and the hop with its derived
// factors also survive.
void ZvFourier::reset() noexcept
{
    const std::size_t size = std::size_t(size_);
    const std::size_t half = std::size_t(half_);
    clearArray(spectra_, 2 * size + 64);
    clearArray(synthesisSpectrum_, size + 32);
    clearArray(synthesised_, size + 32);
    clearArray(previousOutput_, size + 32);
    clearArray(magnitudes_, half + 32);
    clearArray(phaseOffsets_, size + 32);
    clearArray(referenceBins_, half + 32);
    clearArray(coupled_, half + 32);
    clearArray(ring_, 4 * size + 128);
    clearArray(windowed_, 2 * size);
    clearArray(regions_, half + 1);
    clearArray(peaks_, half + 1);
    clearArray(outputs_[0], size + 32);
    clearArray(outputs_[1], size + 32);
    outputIndex_ = 0;
    ratioIndex_ = 0;
    strongestBin_ = 0;
    energy_[0] = energy_[1] = 0.0f;
    ratio_[0] = ratio_[1] = 0.0f;
}

float* ZvFourier::makeWindow(int32_t m) const noexcept
{
    if (m < 1)
        return nullptr;
    auto* window = allocateArray<float>(2 * std::size_t(m) + 8);
    if (window)
        Accelerate::accelerate()->hannWindow(window, 2 * m, false, false);
    return window;
}

void ZvFourier::freeBuffer(float* buffer) noexcept { ZvAlignedFree(buffer); }

void ZvFourier::analyse(int32_t hop) noexcept
{
    Accelerate::ZvAccelerate* acc = Accelerate::accelerate();
    const int32_t n = size_;
    const int32_t half = half_;
    // With hop at most n/2, frame B ends at 1.5n at the latest, inside the ring; at least 1 keeps
    // the divisions below defined.
    hop = std::clamp(hop, 1, half);
    // hop_ starts at 0 and hop is at least 1, so the first call computes the factors. For n = 4096
    // and hop = 1024, framesPerHop_ is 4 and hopFraction_ is 0.25.
    if (hop != hop_) {
        hop_ = hop;
        framesPerHop_ = float(n) / float(hop);
        hopFraction_ = 1.0f / framesPerHop_;
        frequencyPerRadian_ = float(sampleRate_) / float(hop) / 6.2831855f / framesPerHop_;
    }

    // Zero-phase windowing of frame A = ring[0, n) and frame B = ring[hop, hop + n): each
    // frame's centre goes to index 0, so that the phase of a bin describes the frame's middle
    // rather than its start.
    float* a = frameA();
    float* b = frameB();
    float* windowedA = windowed_;
    float* windowedB = windowed_ + n;
    const float gate = std::max(frameGateThreshold_, 0.0f);
    // The halves trade places: with n = 16, ring sample 8 lands at index 0 and ring sample 0 at
    // index 8.
    windowAndGate(ring_, window_, windowedA + half, half, gate);
    windowAndGate(ring_ + half, window_ + half, windowedA, half, gate);
    windowAndGate(ring_ + hop, window_, windowedB + half, half, gate);
    windowAndGate(ring_ + hop + half, window_ + half, windowedB, half, gate);

    fftwf_execute(forwardPlan_);
    // Clearing bin 0 keeps a constant offset out of the magnitudes and the spectral steps.
    a[0] = a[1] = 0.0f;
    b[0] = b[1] = 0.0f;

    // Gating before the magnitudes are taken makes them describe the gated bins. The start of
    // ring_ is free to pass along, as both frames are already copied into windowed_.
    if (complexGateThreshold_ > 0.0f)
        acc->complexGate(b, 1, complexGateThreshold_, ring_, uint32_t(half));
    Accelerate::Simd::interleavedMagnitudes(b, magnitudes_, uint32_t(half));

    // The lowest bin of the largest magnitude; a silent frame keeps the previous answer.
    float largest = 0.0f;
    for (int32_t k = 1; k <= half - 3; ++k) {
        if (magnitudes_[k] > largest) {
            largest = magnitudes_[k];
            strongestBin_ = k;
        }
    }
}

void ZvFourier::synthesise(const float* weights) noexcept
{
    Accelerate::ZvAccelerate* acc = Accelerate::accelerate();
    const int32_t n = size_;
    const int32_t half = half_;
    const int32_t hop = hop_;
    float* samples = synthesised_;

    fftwf_execute(inversePlan_);
    // FFTW does not normalise: a forward and an inverse transform together multiply by n, which
    // this factor cancels.
    acc->multiplyScalar(samples, 1, &inverseSize_, samples, 1, uint32_t(n));

    // Back from the centred layout, and the analysis window taken out again so that the
    // synthesis window alone shapes the overlap.
    acc->multiply(samples + half, 1, inverseWindow_, 1, ring_, 1, uint32_t(half));
    acc->multiply(samples, 1, inverseWindow_ + half, 1, ring_ + half, 1, uint32_t(half));

    float* current = outputs_[outputIndex_];
    float* other = outputs_[1 - outputIndex_];
    // Fades the previous frame out and the new one in over one hop. With n = 4096 and hop = 1024,
    // samples 2048 to 3071 of the old frame meet samples 1024 to 2047 of the new one. Null weights
    // leave a plain sum.
    if (weights && hop > 0) {
        acc->multiply(other + half, 1, weights + hop, 1, other + half, 1, uint32_t(hop));
        acc->multiply(ring_ + half - hop, 1, weights, 1, ring_ + half - hop, 1, uint32_t(hop));
    }
    acc->add(other + half, 1, ring_ + half - hop, 1, current, 1, uint32_t(half));
    // Replaces the sum from hop onward with the new frame alone, so only the first hop samples are
    // mixed. The copy also leaves the tail at half that the next call fades out.
    std::memcpy(current + hop, ring_ + hop, std::size_t(n - hop) * sizeof(float));
    // After the swap outputBuffer() points at the buffer just written, and the next call treats it
    // as the previous frame.
    outputIndex_ = 1 - outputIndex_;
}

} // namespace Zelvora::Dsp
