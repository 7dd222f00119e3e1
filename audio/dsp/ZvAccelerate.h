// ZvAccelerate: the one process-wide vector-maths object, made by initializeAccelerate and
// reached through accelerate(); every bulk operation on sample vectors goes through it.
// Immutable after start-up: any thread, the audio thread included, may call it at once.
#pragma once

#include "foundation/ZvObject.h"
#include "platform/PlatformCpu.h"

#include <cstdint>

namespace Zelvora::Accelerate {

// A split complex vector: real parts and imaginary parts in two arrays, element i of both at
// the same stride.
struct ZvSplitComplex
{
    float* real;
    float* imag;
};

// Four floats as one value, for storeVector.
struct alignas(16) ZvVector4
{
    float lanes[4];
};

// Conventions of every operation: a vector is a pointer followed by its stride in elements
// (int32, may be negative), element i lying at pointer + i * stride; a scalar is passed by
// pointer and read once; counts are unsigned; a count of 0 writes nothing. An interleaved
// complex vector holds (real, imaginary) float pairs and its stride counts floats (2 means
// consecutive pairs). A result equals the plain element-by-element definition bit for bit
// whichever path computes it. The operations are noexcept and allocate nothing, so the audio
// thread may call them; only the window builders are meant for set-up time.
class ZvAccelerate : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAccelerate", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Detects the processor and answers this object.
    virtual ZvAccelerate* initialize();

    // Stores the four floats at `destination` (16-byte aligned).
    virtual void storeVector(ZvVector4 value, float* destination) noexcept = 0;
    // z.real[i] = v[i*vStride], z.imag[i] = v[i*vStride + 1].
    virtual void splitFromInterleaved(const float* v, int32_t vStride, const ZvSplitComplex* z,
                                      int32_t zStride, uint32_t n) noexcept = 0;
    // The inverse of splitFromInterleaved.
    virtual void interleaveSplit(const ZvSplitComplex* z, int32_t zStride, float* v,
                                 int32_t vStride, uint32_t n) noexcept = 0;
    // c = a + s.
    virtual void addScalar(const float* a, int32_t aStride, const float* s, float* c,
                           int32_t cStride, uint32_t n) noexcept = 0;
    // c = a + s, wrapping.
    virtual void addScalarInt(const int32_t* a, int32_t aStride, const int32_t* s, int32_t* c,
                              int32_t cStride, uint32_t n) noexcept = 0;
    // d = a * s + c.
    virtual void multiplyScalarAdd(const float* a, int32_t aStride, const float* s,
                                   const float* c, int32_t cStride, float* d, int32_t dStride,
                                   uint32_t n) noexcept = 0;
    // c = a * s.
    virtual void multiplyScalar(const float* a, int32_t aStride, const float* s, float* c,
                                int32_t cStride, uint32_t n) noexcept = 0;
    // c = |a|: the sign bit cleared (NaNs too).
    virtual void absolute(const float* a, int32_t aStride, float* c, int32_t cStride,
                          uint32_t n) noexcept = 0;
    // c = s.
    virtual void fill(const float* s, float* c, int32_t cStride, uint32_t n) noexcept = 0;
    virtual void fillInt(const int32_t* s, int32_t* c, int32_t cStride, uint32_t n) noexcept = 0;
    // c = sqrt(a).
    virtual void squareRoot(const float* a, int32_t aStride, float* c, int32_t cStride,
                            uint32_t n) noexcept = 0;
    // c = sqrt(re*re + im*im).
    virtual void complexMagnitude(const ZvSplitComplex* z, int32_t zStride, float* c,
                                  int32_t cStride, uint32_t n) noexcept = 0;
    // c = atan2(im, re).
    virtual void complexPhase(const ZvSplitComplex* z, int32_t zStride, float* c,
                              int32_t cStride, uint32_t n) noexcept = 0;
    // Kept for the slot order; does nothing.
    virtual void reservedA(const float* a, int32_t aStride, const float* b, int32_t bStride,
                           float* c, uint32_t n) noexcept = 0;
    // Kept for the slot order; does nothing.
    virtual void reservedB(const float* a, int32_t aStride, const float* b, int32_t bStride,
                           float* c, int32_t cStride, uint32_t n) noexcept = 0;
    // Reverses the n elements in place.
    virtual void reverse(float* a, int32_t aStride, uint32_t n) noexcept = 0;
    // Copies 2n floats, z.real[k*zStride] to w.real[k*wStride] for k < 2n; the imaginary
    // pointers are not used (each imaginary part is taken to follow its real part).
    virtual void copyComplex(const ZvSplitComplex* z, int32_t zStride, const ZvSplitComplex* w,
                             int32_t wStride, uint32_t n) noexcept = 0;
    // Kept for the slot order; does nothing.
    virtual void reservedC(const float* a, int32_t aStride, const float* b, int32_t bStride,
                           float* c, uint32_t n) noexcept = 0;
    // *r = the largest of 0 and every a (so only negative values give 0). NaNs are skipped.
    virtual void maximum(const float* a, int32_t aStride, float* r, uint32_t n) noexcept = 0;
    // *r = the largest of 0 and every |a|.
    virtual void maximumMagnitude(const float* a, int32_t aStride, float* r,
                                  uint32_t n) noexcept = 0;
    // *r = the smallest of 0 and every a (so only positive values give 0).
    virtual void minimum(const float* a, int32_t aStride, float* r, uint32_t n) noexcept = 0;
    // *r = (sum of a) / n, n taken as unsigned; 0 elements give NaN. Every path sums alike, so
    // the result never depends on the path: four partial sums over the elements i mod 4 of the
    // first n rounded down to 4, and one over the rest, added as lane 1, 0, 2, 3, rest.
    virtual void mean(const float* a, int32_t aStride, float* r, uint32_t n) noexcept = 0;
    // As mean, over |a|.
    virtual void meanMagnitude(const float* a, int32_t aStride, float* r, uint32_t n) noexcept = 0;
    // c = NOT (a XOR b).
    virtual void xnorInt(const int32_t* a, int32_t aStride, const int32_t* b, int32_t bStride,
                         int32_t* c, int32_t cStride, uint32_t n) noexcept = 0;
    // c = a + b.
    virtual void add(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                     int32_t cStride, uint32_t n) noexcept = 0;
    // c = a - b.
    virtual void subtract(const float* a, int32_t aStride, const float* b, int32_t bStride,
                          float* c, int32_t cStride, uint32_t n) noexcept = 0;
    // d = (a + b) * c.
    virtual void addMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride,
                             const float* c, int32_t cStride, float* d, int32_t dStride,
                             uint32_t n) noexcept = 0;
    // d = (a + b) * s.
    virtual void addMultiplyScalar(const float* a, int32_t aStride, const float* b,
                                   int32_t bStride, const float* s, float* d, int32_t dStride,
                                   uint32_t n) noexcept = 0;
    // c = a * b.
    virtual void multiply(const float* a, int32_t aStride, const float* b, int32_t bStride,
                          float* c, int32_t cStride, uint32_t n) noexcept = 0;
    // e = a * b - c * d.
    virtual void multiplyMultiplySubtract(const float* a, int32_t aStride, const float* b,
                                          int32_t bStride, const float* c, int32_t cStride,
                                          const float* d, int32_t dStride, float* e,
                                          int32_t eStride, uint32_t n) noexcept = 0;
    // e = a * b + c * d.
    virtual void multiplyMultiplyAdd(const float* a, int32_t aStride, const float* b,
                                     int32_t bStride, const float* c, int32_t cStride,
                                     const float* d, int32_t dStride, float* e, int32_t eStride,
                                     uint32_t n) noexcept = 0;
    // c = sqrt(a*a + b*b).
    virtual void distance(const float* a, int32_t aStride, const float* b, int32_t bStride,
                          float* c, int32_t cStride, uint32_t n) noexcept = 0;
    // Two-pole two-zero filter. x and y each begin with two history elements; for
    // k = 2 .. n+1: y[k] = b0 x[k] + b1 x[k-1] + b2 x[k-2] - a1 y[k-1] - a2 y[k-2], with
    // `coefficients` = {b0, b1, b2, a1, a2} and indices scaled by the strides.
    virtual void biquad(const float* x, int32_t xStride, const float* coefficients, float* y,
                        int32_t yStride, uint32_t n) noexcept = 0;

    // The processor test that initialize runs.
    void detectProcessor() noexcept;

    // add, then c *= 0.7f in place: folds two channels into one.
    void addAndScale(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                     int32_t cStride, uint32_t n) noexcept;
    // c = a / 32768.
    void int16ToFloat(const int16_t* a, int32_t aStride, float* c, int32_t cStride,
                      uint32_t n) noexcept;
    // c = a clipped to [-1, 1] times 32767. With both strides 1 every sample is rounded to
    // nearest (ties to even); with input stride 1, output stride 2 and n >= 4 the first n
    // rounded down to 2 are; every other sample is truncated toward zero. NaN gives 0.
    void floatToInt16(const float* a, int32_t aStride, int16_t* c, int32_t cStride,
                      uint32_t n) noexcept;
    // c = a clipped to [-1, 1] times 2104534016 (0.98 * 2^31). With input stride 1, output
    // stride 1 or 2 and n >= 4 the first n rounded down to 2 are rounded to nearest (ties to
    // even); every other sample is truncated toward zero. NaN gives 0.
    void floatToInt32(const float* a, int32_t aStride, int32_t* c, int32_t cStride,
                      uint32_t n) noexcept;

    // The modified Bessel function of the first kind, order 0, in single precision.
    static float besselI0(float x) noexcept;
    // One half of a symmetric Kaiser window of 2n points, w[0] nearest the centre (w[n-1] when
    // reversed). Nothing for n <= 0.
    void kaiserWindow(float* w, int32_t n, float beta, bool reversed) const noexcept;
    // A Hann window of n points (n even): 0 at both ends, 1 at the two middle points. With
    // `reciprocal` each non-zero value is inverted; with `halfOnly` only the first n / 2 are
    // written.
    void hannWindow(float* w, int32_t n, bool reciprocal = false, bool halfOnly = false) const noexcept;
    // scratch[i] = |a[i]|; a[i] = 0 where that is below the threshold.
    void gate(float* a, float threshold, float* scratch, uint32_t n) const noexcept;
    // v holds n interleaved complex values, `stride` counted in complex values; scratch gets
    // the 2n part magnitudes; a value becomes (0, 0) when both its parts are below threshold.
    void complexGate(float* v, int32_t stride, float threshold, float* scratch,
                     uint32_t n) const noexcept;
    // w[i] = b[i] * z[i-1] + (1 - b[i]) * z[i] for real and imaginary parts, z[i-1] being the
    // element one stride before z[i] (the caller provides the one before the start). With w
    // the same vector as z this is a first-order smoother running in the stride's direction.
    void interpolatePrevious(const ZvSplitComplex* z, int32_t zStride, const float* b,
                             int32_t bStride, const ZvSplitComplex* w, int32_t wStride,
                             uint32_t n) const noexcept;

protected:
    ZvAccelerate() = default;

    // Where detectProcessor reads the identification leaves (the platform's instruction; tests
    // pass their own processors). False when there is no identification instruction.
    using CpuidQuery = bool (*)(uint32_t leaf, Platform::CpuidRegisters& out) noexcept;
    void detectProcessor(CpuidQuery query) noexcept;

    // The processor, as detected. Only hasMmx and hasSse steer the operations.
    bool hasMmx = false;   // 64-bit integer SIMD
    bool hasSse = false;   // 128-bit float SIMD
    char vendor[13] = {};  // the 12-character vendor string
    int32_t stepping = 0;
    int32_t model = 0;
    int32_t family = 0;
    int32_t processorType = 0;
    int32_t extendedModel = 0;
    int32_t extendedFamily = 0;
    bool hasTsc = false;
    bool hasSse2 = false;
    bool has3DNowExt = false;
    bool has3DNow = false;
};

// Makes the instance once (a ZvAccelerateWin, initialised); later calls do nothing. Called by
// the application's start-up before any audio or user-interface activity.
void initializeAccelerate() noexcept;
// Releases the instance at exit, after the engine has stopped; the pointer becomes null.
void releaseAccelerate() noexcept;
// The instance; null before initializeAccelerate and after releaseAccelerate.
ZvAccelerate* accelerate() noexcept;

} // namespace Zelvora::Accelerate
