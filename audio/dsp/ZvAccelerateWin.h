// ZvAccelerateWin: the implementation of ZvAccelerate: a 128-bit wide loop where processor,
// strides and count allow, a plain element loop otherwise, with the same values bit for bit.
// Owned by the process-wide instance; any thread, the audio thread included.
#pragma once

#include "audio/dsp/ZvAccelerate.h"

namespace Zelvora::Accelerate {

// Declares strided array operations that override ZvAccelerate's virtual methods, so a call made
// through a base pointer lands here. They cover float and 32-bit integer arrays, and complex data
// held either interleaved or split. Arrays come as a pointer followed by its own stride, with one
// element count at the end, and the caller owns all the memory. An object is made by alloc and
// needs initialize before its first operation. The operations are noexcept, so an exception that
// left one would end the program.
class ZvAccelerateWin : public ZvAccelerate
{
public:
    // A bare object (processor fields all 0), count 1; call initialize before use.
    static ZvAccelerateWin* alloc();

    void storeVector(ZvVector4 value, float* destination) noexcept override;
    // Both v and z are const, yet z is the output: its const covers the record, while the samples
    // are written through the pointers it holds.
    void splitFromInterleaved(const float* v, int32_t vStride, const ZvSplitComplex* z,
                              int32_t zStride, uint32_t n) noexcept override;
    // The pairs change places here compared with splitFromInterleaved: z and zStride come first,
    // and v is the writable side.
    void interleaveSplit(const ZvSplitComplex* z, int32_t zStride, float* v, int32_t vStride,
                         uint32_t n) noexcept override;
    // The scalar is passed by address and has no stride, so a caller keeps it in a variable and
    // passes, say, &gain.
    void addScalar(const float* a, int32_t aStride, const float* s, float* c, int32_t cStride,
                   uint32_t n) noexcept override;
    void addScalarInt(const int32_t* a, int32_t aStride, const int32_t* s, int32_t* c,
                      int32_t cStride, uint32_t n) noexcept override;
    // Here c is a second input and d the output, whereas in addScalar and multiplyScalar the
    // result goes to c.
    void multiplyScalarAdd(const float* a, int32_t aStride, const float* s, const float* c,
                           int32_t cStride, float* d, int32_t dStride, uint32_t n) noexcept override;
    void multiplyScalar(const float* a, int32_t aStride, const float* s, float* c,
                        int32_t cStride, uint32_t n) noexcept override;
    void absolute(const float* a, int32_t aStride, float* c, int32_t cStride,
                  uint32_t n) noexcept override;
    void fill(const float* s, float* c, int32_t cStride, uint32_t n) noexcept override;
    void fillInt(const int32_t* s, int32_t* c, int32_t cStride, uint32_t n) noexcept override;
    void squareRoot(const float* a, int32_t aStride, float* c, int32_t cStride,
                    uint32_t n) noexcept override;
    void complexMagnitude(const ZvSplitComplex* z, int32_t zStride, float* c, int32_t cStride,
                          uint32_t n) noexcept override;
    void complexPhase(const ZvSplitComplex* z, int32_t zStride, float* c, int32_t cStride,
                      uint32_t n) noexcept override;
    // Unlike reservedB, this takes no stride for c, so the caller cannot space out the output.
    void reservedA(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                   uint32_t n) noexcept override;
    void reservedB(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                   int32_t cStride, uint32_t n) noexcept override;
    // The single non-const pointer serves as input and output, so the array is changed in place.
    void reverse(float* a, int32_t aStride, uint32_t n) noexcept override;
    // Both records are const and of one type, so the compiler accepts them in either order; check
    // which is which at the call.
    void copyComplex(const ZvSplitComplex* z, int32_t zStride, const ZvSplitComplex* w,
                     int32_t wStride, uint32_t n) noexcept override;
    void reservedC(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                   uint32_t n) noexcept override;
    // The output r has no stride. The next four methods share this exact parameter list, so
    // calling the wrong one still compiles.
    void maximum(const float* a, int32_t aStride, float* r, uint32_t n) noexcept override;
    void maximumMagnitude(const float* a, int32_t aStride, float* r, uint32_t n) noexcept override;
    void minimum(const float* a, int32_t aStride, float* r, uint32_t n) noexcept override;
    void mean(const float* a, int32_t aStride, float* r, uint32_t n) noexcept override;
    void meanMagnitude(const float* a, int32_t aStride, float* r, uint32_t n) noexcept override;
    void xnorInt(const int32_t* a, int32_t aStride, const int32_t* b, int32_t bStride,
                 int32_t* c, int32_t cStride, uint32_t n) noexcept override;
    void add(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
             int32_t cStride, uint32_t n) noexcept override;
    // Operands a and b have the same types, so swapping them compiles although it changes a
    // difference.
    void subtract(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                  int32_t cStride, uint32_t n) noexcept override;
    void addMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride,
                     const float* c, int32_t cStride, float* d, int32_t dStride,
                     uint32_t n) noexcept override;
    void addMultiplyScalar(const float* a, int32_t aStride, const float* b, int32_t bStride,
                           const float* s, float* d, int32_t dStride, uint32_t n) noexcept override;
    void multiply(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                  int32_t cStride, uint32_t n) noexcept override;
    void multiplyMultiplySubtract(const float* a, int32_t aStride, const float* b,
                                  int32_t bStride, const float* c, int32_t cStride,
                                  const float* d, int32_t dStride, float* e, int32_t eStride,
                                  uint32_t n) noexcept override;
    void multiplyMultiplyAdd(const float* a, int32_t aStride, const float* b, int32_t bStride,
                             const float* c, int32_t cStride, const float* d, int32_t dStride,
                             float* e, int32_t eStride, uint32_t n) noexcept override;
    void distance(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                  int32_t cStride, uint32_t n) noexcept override;
    // The coefficients come without count or stride, so the caller must supply the full set.
    void biquad(const float* x, int32_t xStride, const float* coefficients, float* y,
                int32_t yStride, uint32_t n) noexcept override;

protected:
    // Protected, so outside code cannot construct one directly and goes through alloc.
    ZvAccelerateWin() = default;

    // Set at creation and never changed: the integer wide loops here use 128-bit registers,
    // never the 64-bit integer ones, so there is no register state to clear before a float
    // loop.
    bool mmxStateDirty = true;
};

} // namespace Zelvora::Accelerate
