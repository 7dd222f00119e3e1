/*
 * Checks the ZvAccelerate vector operations, window functions, processor detection and shared
 * instance against results computed independently. The main table runs each operation on one
 * workspace and a plain loop on an identical second one, then compares the two completely, so a
 * wrong value and a stray write both show. Most vector tests use two instances, one with the
 * processor's wide paths and one with the SSE and MMX flags cleared, because both must give the
 * same answers. Detection is driven through a substitute CPUID function that reads file-level
 * globals, which have to be set before the call and reset afterwards. The last test starts and
 * releases the process-wide instance, so it begins by clearing whatever is already there.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAccelerateWin.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Accelerate;

namespace {

// An instance whose processor the test controls: the real one, or one without any wide path.
class TestAccelerate : public ZvAccelerateWin
{
public:
    // The caller owns the returned object and gives it back through release, which the Instance
    // pointer does.
    static TestAccelerate* make(bool wide)
    {
        auto* a = new TestAccelerate;
        // This has to come before the flags are cleared, since initialize fills in the processor
        // fields and would otherwise turn the wide paths back on.
        a->initialize();
        if (!wide) {
            // Clearing these two flags is what makes an instance plain. The remaining fields,
            // hasSse2 among them, keep the values read from the real processor.
            a->hasSse = false;
            a->hasMmx = false;
        }
        return a;
    }
    // Skips initialize, so the identification tests can call detectProcessor themselves on an
    // object that has not yet looked at the real processor.
    static TestAccelerate* bare() { return new TestAccelerate; }

    using ZvAccelerate::detectProcessor;
    // These accessors hand out the fields that detectProcessor fills, so the identification tests
    // can compare them one by one.
    bool sse() const { return hasSse; }
    bool mmx() const { return hasMmx; }
    bool sse2() const { return hasSse2; }
    bool tsc() const { return hasTsc; }
    bool amdExt() const { return has3DNowExt; }
    bool amd3DNow() const { return has3DNow; }
    std::string vendorString() const { return vendor; }
    int32_t steppingValue() const { return stepping; }
    int32_t modelValue() const { return model; }
    int32_t familyValue() const { return family; }
    int32_t typeValue() const { return processorType; }
    int32_t extendedModelValue() const { return extendedModel; }
    int32_t extendedFamilyValue() const { return extendedFamily; }
};

// ZvObject is reference counted, so the smart pointer gives back its reference with release
// instead of calling delete, which would bypass the count.
struct Releaser
{
    void operator()(ZvObject* o) const noexcept { o->release(); }
};
using Instance = std::unique_ptr<TestAccelerate, Releaser>;

// Memory from ZvAlignedAlloc has to go back through ZvAlignedFree. The default deleter of
// unique_ptr would call delete[] on a block that new[] never made.
struct AlignedFree
{
    void operator()(void* p) const noexcept { ZvAlignedFree(p); }
};

// The block is only cast to T, not constructed or filled here, so this suits plain number types
// and the caller has to write the elements before reading them.
template <class T>
std::unique_ptr<T[], AlignedFree> alignedArray(size_t n)
{
    return std::unique_ptr<T[], AlignedFree>(static_cast<T*>(ZvAlignedAlloc(sizeof(T) * n)));
}

// The index becomes signed before the multiplication, so a negative stride gives a negative
// offset: at(3, -2) is -6. Multiplying the unsigned index directly would convert the stride to
// unsigned and wrap around.
std::ptrdiff_t at(uint64_t i, int32_t stride) { return static_cast<std::ptrdiff_t>(i) * stride; }

// ---------------------------------------------------------------------------------------------
// The table: every operation runs on a workspace and its plain reference loop on an identical
// one; afterwards every array of both must be equal bit for bit (NaN equal to NaN), which also
// proves that nothing outside the n strided elements was written.

constexpr size_t kLength = 1280;
// The farthest access in the table is copyComplex with 64 values at stride 3, which touches
// element 127 * 3 = 381. Above the middle there are 1280 - 512 = 768 elements, so that fits,
// offset included. Check this sum again before adding a larger count or stride.
constexpr size_t kMiddle = 512;  // every vector starts here, so negative strides fit too

// One way of calling an operation. Each case decides which entries of s it uses and for which
// vector, so the same five strides mean different things to different cases, and gate uses none of
// them.
struct Shape
{
    uint32_t n;
    int32_t s[5];
    uint32_t offset;  // in elements from a 16-byte boundary (1 makes every vector unaligned)
};

// Holds every array a case may read or write. Construction is deterministic, so two fresh
// workspaces are equal bit for bit, and after a run a difference between them can only come from
// the operation or its reference loop.
struct Workspace
{
    std::unique_ptr<float[], AlignedFree> f[5];
    std::unique_ptr<int32_t[], AlignedFree> i[3];
    std::unique_ptr<int16_t[], AlignedFree> h;
    // Reductions write their single answer here. The odd starting value shows up as a difference
    // if an operation never stores a result.
    float result = 12345.0f;

    Workspace()
    {
        // Values in [-2, 2) with exact halves, clip edges and a negative zero among them, so
        // that clipping, rounding and sign handling all show.
        static const float specials[] = {0.5f, -0.5f, 1.5f, -1.5f, 1.0f, -1.0f, -0.0f, 16383.5f / 32767.0f,
                                         2.5f / 32767.0f, -3.5f / 32767.0f, 0.0f, 1.0000001f};
        // The seed is fixed, so each workspace gets the same numbers. It must not be zero, because
        // this shift and xor generator would then return zero for ever.
        uint32_t state = 0x9E3779B9u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        // The generator state runs on from array to array, so the vectors differ from one another
        // and a swapped operand is noticed. Dropping the low 8 bits leaves 24, which a float holds
        // exactly: 0 to 16777215 divided by 4194304 gives 0 up to just under 4, and subtracting 2
        // centres the range.
        for (auto& a : f) {
            a = alignedArray<float>(kLength);
            for (size_t k = 0; k < kLength; ++k)
                a[k] = (k % 5 == 0) ? specials[(k / 5) % std::size(specials)]
                                    : static_cast<float>(next() >> 8) / 4194304.0f - 2.0f;
        }
        // Every ninth element lies close to INT32_MAX, so adding kIntScalar to it overflows and
        // the wrapping behaviour gets tested.
        for (auto& a : i) {
            a = alignedArray<int32_t>(kLength);
            for (size_t k = 0; k < kLength; ++k)
                a[k] = (k % 9 == 0) ? INT32_MAX - int32_t(k) : static_cast<int32_t>(next());
        }
        // Every eleventh element is an extreme: -32768 at even multiples of 11 (0, 22, 44) and
        // 32767 at the odd ones (11, 33). The others are the low 16 bits of the generator.
        h = alignedArray<int16_t>(kLength);
        for (size_t k = 0; k < kLength; ++k)
            h[k] = (k % 11 == 0) ? (k % 22 == 0 ? int16_t(-32768) : int16_t(32767)) : static_cast<int16_t>(next());
    }

    // Element 0 of a vector lies at the middle of its array plus the shape's offset, so callers
    // may use negative indices from the returned pointer.
    float* F(int k, const Shape& s) { return f[k].get() + kMiddle + s.offset; }
    int32_t* I(int k, const Shape& s) { return i[k].get() + kMiddle + s.offset; }
    // The offset is scaled by four because these elements are two bytes wide: offset 1 moves the
    // start by 8 bytes, which is off a 16-byte boundary just as one float is.
    int16_t* H(const Shape& s) { return h.get() + kMiddle + s.offset * 4; }
};

// Comparing bit patterns tells 0.0 from -0.0, which == would call equal. Two NaNs count as equal
// whatever their sign and payload, since different instructions may produce different ones.
bool sameFloat(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The first difference between two workspaces, or an empty text.
std::string difference(const Workspace& x, const Workspace& y)
{
    // The arrays are searched whole, not just the strided elements, so a write into a gap or past
    // the end is found too. Element numbers in the message count from kMiddle and do not subtract
    // the shape's offset: with offset 1, the first element of a vector is reported as 1.
    std::ostringstream out;
    for (int k = 0; k < 5; ++k)
        for (size_t e = 0; e < kLength; ++e)
            if (!sameFloat(x.f[k][e], y.f[k][e])) {
                out << "float vector " << k << " element " << long(e) - long(kMiddle) << ": " << x.f[k][e]
                    << " != " << y.f[k][e];
                return out.str();
            }
    for (int k = 0; k < 3; ++k)
        for (size_t e = 0; e < kLength; ++e)
            if (x.i[k][e] != y.i[k][e]) {
                out << "int vector " << k << " element " << long(e) - long(kMiddle) << ": " << x.i[k][e]
                    << " != " << y.i[k][e];
                return out.str();
            }
    for (size_t e = 0; e < kLength; ++e)
        if (x.h[e] != y.h[e]) {
            out << "int16 vector element " << long(e) - long(kMiddle) << ": " << x.h[e] << " != " << y.h[e];
            return out.str();
        }
    // The reduction result comes last, so a damaged array is reported in preference to a wrong
    // result.
    if (!sameFloat(x.result, y.result))
        out << "result " << x.result << " != " << y.result;
    return out.str();
}

constexpr float kScalar = -1.3f;
constexpr int32_t kIntScalar = 0x7FFFFFF0;  // wraps for most elements
constexpr float kThreshold = 0.8f;
constexpr float kCoefficients[5] = {0.3f, -0.2f, 0.1f, -0.5f, 0.25f};

// NaN fails both comparisons and reaches the last test, which turns it into 0. Without that step
// the conversion to an integer in the reference loops would be undefined.
float clipUnit(float x) { return x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : std::isnan(x) ? 0.0f : x; }

// The lane-ordered sum that mean and meanMagnitude define.
template <class Value>
float laneSum(const float* a, int32_t stride, uint32_t n, Value value)
{
    // Float addition is not associative, so a bit-exact comparison needs the same grouping as the
    // operation. With n = 7, elements 0 to 3 go to one lane each and elements 4 to 6 are summed on
    // their own.
    float lane[4] = {0, 0, 0, 0};
    const uint32_t laned = n & ~3u;
    for (uint32_t i = 0; i < laned; ++i)
        lane[i % 4] += value(a[at(i, stride)]);
    float rest = 0;
    for (uint32_t i = laned; i < n; ++i)
        rest += value(a[at(i, stride)]);
    // The lanes are joined in this fixed order, and the leftover sum is added last. Another order
    // could change the final bits and fail the table. For n = 0 the sum is 0, and the callers'
    // division by zero then gives NaN.
    float sum = lane[1] + lane[0];
    sum += lane[2];
    sum += lane[3];
    return sum + rest;
}

using Run = void (*)(ZvAccelerate&, Workspace&, const Shape&);
using Reference = void (*)(Workspace&, const Shape&);

// Both members are plain function pointers, so the lambdas in the table cannot capture anything.
// They use the constants above and take the rest from the workspace and the shape.
struct VectorCase
{
    const char* name;
    Run run;
    Reference reference;
};

// Each entry pairs a call with a loop that defines the expected answer. The two lambdas must use
// the same vectors and the same entries of s for the same purpose, because the comparison covers
// the whole workspace. A new entry is picked up by the table test without further changes.
const VectorCase kCases[] = {
    {"splitFromInterleaved",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         const ZvSplitComplex z{w.F(1, s), w.F(2, s)};
         v.splitFromInterleaved(w.F(0, s), s.s[0], &z, s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         // The stride counts floats, not pairs, so a normally interleaved input has stride 2. With
         // stride 1 neighbouring pairs overlap: value i takes its second part from element i + 1,
         // which is also the first part of value i + 1.
         for (uint32_t i = 0; i < s.n; ++i) {
             w.F(1, s)[at(i, s.s[1])] = w.F(0, s)[at(i, s.s[0])];
             w.F(2, s)[at(i, s.s[1])] = w.F(0, s)[at(i, s.s[0]) + 1];
         }
     }},
    {"interleaveSplit",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         const ZvSplitComplex z{w.F(0, s), w.F(1, s)};
         v.interleaveSplit(&z, s.s[0], w.F(2, s), s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         // With output stride 1 the writes overlap and their order decides the result: the second
         // part of value i lands on element i + 1 and is then overwritten by the first part of
         // value i + 1. Just the last value keeps its second part.
         for (uint32_t i = 0; i < s.n; ++i) {
             w.F(2, s)[at(i, s.s[1])] = w.F(0, s)[at(i, s.s[0])];
             w.F(2, s)[at(i, s.s[1]) + 1] = w.F(1, s)[at(i, s.s[0])];
         }
     }},
    {"addScalar",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.addScalar(w.F(0, s), s.s[0], &kScalar, w.F(1, s), s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(1, s)[at(i, s.s[1])] = w.F(0, s)[at(i, s.s[0])] + kScalar;
     }},
    {"addScalarInt",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.addScalarInt(w.I(0, s), s.s[0], &kIntScalar, w.I(1, s), s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         // The sum is formed in unsigned arithmetic because signed overflow is undefined in C++.
         // For example, 0x7FFFFFF0 + 0x20 becomes 0x80000010, a negative int32_t.
         for (uint32_t i = 0; i < s.n; ++i)
             w.I(1, s)[at(i, s.s[1])] = int32_t(uint32_t(w.I(0, s)[at(i, s.s[0])]) + uint32_t(kIntScalar));
     }},
    {"multiplyScalarAdd",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.multiplyScalarAdd(w.F(0, s), s.s[0], &kScalar, w.F(1, s), s.s[1], w.F(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(2, s)[at(i, s.s[2])] = w.F(0, s)[at(i, s.s[0])] * kScalar + w.F(1, s)[at(i, s.s[1])];
     }},
    {"multiplyScalar",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.multiplyScalar(w.F(0, s), s.s[0], &kScalar, w.F(1, s), s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(1, s)[at(i, s.s[1])] = w.F(0, s)[at(i, s.s[0])] * kScalar;
     }},
    {"multiplyScalarInPlace",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         // Source and destination are the same vector at the same stride, so a wide loop that
         // stored a group before reading what it still needs would be caught here.
         v.multiplyScalar(w.F(0, s), s.s[0], &kScalar, w.F(0, s), s.s[0], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(0, s)[at(i, s.s[0])] *= kScalar;
     }},
    {"absolute",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.absolute(w.F(0, s), s.s[0], w.F(1, s), s.s[1], s.n); },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(1, s)[at(i, s.s[1])] = std::fabs(w.F(0, s)[at(i, s.s[0])]);
     }},
    {"fill",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.fill(&kScalar, w.F(0, s), s.s[0], s.n); },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(0, s)[at(i, s.s[0])] = kScalar;
     }},
    {"fillInt",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.fillInt(&kIntScalar, w.I(0, s), s.s[0], s.n); },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.I(0, s)[at(i, s.s[0])] = kIntScalar;
     }},
    {"squareRoot",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.squareRoot(w.F(0, s), s.s[0], w.F(1, s), s.s[1], s.n); },
     [](Workspace& w, const Shape& s) {
         // About half the inputs are negative and give NaN, which is why the comparison accepts a
         // NaN from either side whatever its bits.
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(1, s)[at(i, s.s[1])] = std::sqrt(w.F(0, s)[at(i, s.s[0])]);
     }},
    {"complexMagnitude",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         const ZvSplitComplex z{w.F(0, s), w.F(1, s)};
         v.complexMagnitude(&z, s.s[0], w.F(2, s), s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             const float re = w.F(0, s)[at(i, s.s[0])];
             const float im = w.F(1, s)[at(i, s.s[0])];
             w.F(2, s)[at(i, s.s[1])] = std::sqrt(re * re + im * im);
         }
     }},
    {"complexPhase",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         const ZvSplitComplex z{w.F(0, s), w.F(1, s)};
         v.complexPhase(&z, s.s[0], w.F(2, s), s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         // The second part is the first argument of atan2, so the angle is measured from the axis
         // of the first part and covers the full circle from -pi to pi.
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(2, s)[at(i, s.s[1])] = std::atan2(w.F(1, s)[at(i, s.s[0])], w.F(0, s)[at(i, s.s[0])]);
     }},
    {"reservedA",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.reservedA(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.n);
     },
     [](Workspace&, const Shape&) {}},
    {"reservedB",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.reservedB(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], s.n);
     },
     [](Workspace&, const Shape&) {}},
    {"reservedC",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.reservedC(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.n);
     },
     [](Workspace&, const Shape&) {}},
    {"reverse",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.reverse(w.F(0, s), s.s[0], s.n); },
     [](Workspace& w, const Shape& s) {
         // The values are copied out first, because the vector is reversed in place and writing
         // straight away would destroy elements that are still to be read.
         std::vector<float> copy(s.n);
         for (uint32_t i = 0; i < s.n; ++i)
             copy[i] = w.F(0, s)[at(i, s.s[0])];
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(0, s)[at(i, s.s[0])] = copy[s.n - 1 - i];
     }},
    {"copyComplex",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         const ZvSplitComplex z{w.F(0, s), w.F(1, s)};
         const ZvSplitComplex to{w.F(2, s), w.F(3, s)};
         v.copyComplex(&z, s.s[0], &to, s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         // The expected copy is 2n strided floats, read through the first pointer of the source
         // and written through the first pointer of the destination. Float vectors 1 and 3, passed
         // as the second pointers, have to stay as they were.
         for (uint32_t k = 0; k < 2 * s.n; ++k)
             w.F(2, s)[at(k, s.s[1])] = w.F(0, s)[at(k, s.s[0])];
     }},
    {"maximum",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.maximum(w.F(0, s), s.s[0], &w.result, s.n); },
     [](Workspace& w, const Shape& s) {
         // The search starts from 0 and not from the first element, so an all-negative vector has
         // a maximum of 0. The magnitude and minimum cases start the same way.
         float r = 0;
         for (uint32_t i = 0; i < s.n; ++i)
             r = std::max(r, w.F(0, s)[at(i, s.s[0])]);
         w.result = r;
     }},
    {"maximumMagnitude",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.maximumMagnitude(w.F(0, s), s.s[0], &w.result, s.n); },
     [](Workspace& w, const Shape& s) {
         float r = 0;
         for (uint32_t i = 0; i < s.n; ++i)
             r = std::max(r, std::fabs(w.F(0, s)[at(i, s.s[0])]));
         w.result = r;
     }},
    {"minimum",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.minimum(w.F(0, s), s.s[0], &w.result, s.n); },
     [](Workspace& w, const Shape& s) {
         float r = 0;
         for (uint32_t i = 0; i < s.n; ++i)
             r = std::min(r, w.F(0, s)[at(i, s.s[0])]);
         w.result = r;
     }},
    {"mean",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.mean(w.F(0, s), s.s[0], &w.result, s.n); },
     [](Workspace& w, const Shape& s) {
         // With n = 0 this is 0 / 0, so the reference itself is NaN and the operation has to
         // return NaN as well.
         w.result = laneSum(w.F(0, s), s.s[0], s.n, [](float x) { return x; }) / float(s.n);
     }},
    {"meanMagnitude",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.meanMagnitude(w.F(0, s), s.s[0], &w.result, s.n); },
     [](Workspace& w, const Shape& s) {
         w.result = laneSum(w.F(0, s), s.s[0], s.n, [](float x) { return std::fabs(x); }) / float(s.n);
     }},
    {"xnorInt",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.xnorInt(w.I(0, s), s.s[0], w.I(1, s), s.s[1], w.I(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         // A result bit is set where the two inputs agree, so equal inputs give -1, which has all
         // bits set.
         for (uint32_t i = 0; i < s.n; ++i)
             w.I(2, s)[at(i, s.s[2])] = ~(w.I(0, s)[at(i, s.s[0])] ^ w.I(1, s)[at(i, s.s[1])]);
     }},
    {"add",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.add(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(2, s)[at(i, s.s[2])] = w.F(0, s)[at(i, s.s[0])] + w.F(1, s)[at(i, s.s[1])];
     }},
    {"subtract",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.subtract(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(2, s)[at(i, s.s[2])] = w.F(0, s)[at(i, s.s[0])] - w.F(1, s)[at(i, s.s[1])];
     }},
    {"addMultiply",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.addMultiply(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], w.F(3, s), s.s[3], s.n);
     },
     [](Workspace& w, const Shape& s) {
         // The sum is rounded to float before the multiplication. Multiplying out the bracket
         // would round differently and break the bit-exact match.
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(3, s)[at(i, s.s[3])] =
                 (w.F(0, s)[at(i, s.s[0])] + w.F(1, s)[at(i, s.s[1])]) * w.F(2, s)[at(i, s.s[2])];
     }},
    {"addMultiplyScalar",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.addMultiplyScalar(w.F(0, s), s.s[0], w.F(1, s), s.s[1], &kScalar, w.F(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(2, s)[at(i, s.s[2])] = (w.F(0, s)[at(i, s.s[0])] + w.F(1, s)[at(i, s.s[1])]) * kScalar;
     }},
    {"multiply",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.multiply(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(2, s)[at(i, s.s[2])] = w.F(0, s)[at(i, s.s[0])] * w.F(1, s)[at(i, s.s[1])];
     }},
    {"multiplyMultiplySubtract",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.multiplyMultiplySubtract(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], w.F(3, s), s.s[3],
                                    w.F(4, s), s.s[4], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             const float ab = w.F(0, s)[at(i, s.s[0])] * w.F(1, s)[at(i, s.s[1])];
             const float cd = w.F(2, s)[at(i, s.s[2])] * w.F(3, s)[at(i, s.s[3])];
             w.F(4, s)[at(i, s.s[4])] = ab - cd;
         }
     }},
    {"multiplyMultiplyAdd",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.multiplyMultiplyAdd(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], w.F(3, s), s.s[3],
                               w.F(4, s), s.s[4], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             const float ab = w.F(0, s)[at(i, s.s[0])] * w.F(1, s)[at(i, s.s[1])];
             const float cd = w.F(2, s)[at(i, s.s[2])] * w.F(3, s)[at(i, s.s[3])];
             w.F(4, s)[at(i, s.s[4])] = ab + cd;
         }
     }},
    {"distance",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.distance(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             const float a = w.F(0, s)[at(i, s.s[0])];
             const float b = w.F(1, s)[at(i, s.s[1])];
             w.F(2, s)[at(i, s.s[2])] = std::sqrt(a * a + b * b);
         }
     }},
    {"biquad",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.biquad(w.F(0, s), s.s[0], kCoefficients, w.F(1, s), s.s[1], s.n);
     },
     [](Workspace& w, const Shape& s) {
         const float* x = w.F(0, s);
         float* y = w.F(1, s);
         const int32_t xs = s.s[0];
         const int32_t ys = s.s[1];
         const float* k = kCoefficients;
         // The first two elements of x and y are history: the loop reads them but writes y[2] to
         // y[n + 1] only. An input therefore needs n + 2 elements, and n = 0 writes nothing.
         for (uint32_t i = 2; i < s.n + 2; ++i) {
             // The terms are added one at a time in this order, because regrouping them could
             // change the last bits. The two feedback terms are subtracted, so a negative
             // coefficient feeds the earlier output back with a positive sign.
             float acc = k[0] * x[at(i, xs)];
             acc += k[1] * x[at(i - 1, xs)];
             acc += k[2] * x[at(i - 2, xs)];
             acc -= k[3] * y[at(i - 1, ys)];
             acc -= k[4] * y[at(i - 2, ys)];
             y[at(i, ys)] = acc;
         }
     }},
    {"addAndScale",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.addAndScale(w.F(0, s), s.s[0], w.F(1, s), s.s[1], w.F(2, s), s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             const float sum = w.F(0, s)[at(i, s.s[0])] + w.F(1, s)[at(i, s.s[1])];
             w.F(2, s)[at(i, s.s[2])] = sum * 0.7f;
         }
     }},
    {"int16ToFloat",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.int16ToFloat(w.H(s), s.s[0], w.F(0, s), s.s[1], s.n); },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i)
             w.F(0, s)[at(i, s.s[1])] = float(w.H(s)[at(i, s.s[0])]) / 32768.0f;
     }},
    {"floatToInt16",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.floatToInt16(w.F(0, s), s.s[0], w.H(s), s.s[1], s.n); },
     [](Workspace& w, const Shape& s) {
         // Rounding depends on the shape. Contiguous data is rounded throughout at any count.
         // Output stride 2 with at least 4 samples rounds the even part and truncates an odd last
         // sample: n = 7 rounds six and truncates the seventh. The other shapes truncate
         // everything.
         const bool pairs = s.n >= 4 && s.s[0] == 1 && (s.s[1] == 1 || s.s[1] == 2);
         const uint32_t rounded = (s.s[0] == 1 && s.s[1] == 1) ? s.n : pairs ? (s.n & ~1u) : 0;
         for (uint32_t i = 0; i < s.n; ++i) {
             const float x = clipUnit(w.F(0, s)[at(i, s.s[0])]) * 32767.0f;
             // nearbyint follows the current rounding mode, by default to the nearest with ties to
             // even: 16383.5 becomes 16384, while trunc gives 16383.
             w.H(s)[at(i, s.s[1])] = int16_t(i < rounded ? std::nearbyint(x) : std::trunc(x));
         }
     }},
    {"floatToInt32",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.floatToInt32(w.F(0, s), s.s[0], w.I(0, s), s.s[1], s.n); },
     [](Workspace& w, const Shape& s) {
         // Unlike the 16-bit conversion, contiguous data gets no special treatment here: n = 7
         // rounds the first six samples and truncates the last, and n = 3 truncates all of them.
         const bool pairs = s.n >= 4 && s.s[0] == 1 && (s.s[1] == 1 || s.s[1] == 2);
         const uint32_t rounded = pairs ? (s.n & ~1u) : 0;
         for (uint32_t i = 0; i < s.n; ++i) {
             // The scale is below 2147483648, so a clipped input of 1 or -1 still fits into an
             // int32_t after the conversion.
             const float x = clipUnit(w.F(0, s)[at(i, s.s[0])]) * 2104534016.0f;
             w.I(0, s)[at(i, s.s[1])] = int32_t(i < rounded ? std::nearbyint(x) : std::trunc(x));
         }
     }},
    {"gate",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) { v.gate(w.F(0, s), kThreshold, w.F(1, s), s.n); },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             // The magnitude is stored before the input may be set to zero, so the second vector
             // keeps the original magnitudes of the values that were gated. A value equal to the
             // threshold stays.
             w.F(1, s)[i] = std::fabs(w.F(0, s)[i]);
             if (std::fabs(w.F(0, s)[i]) < kThreshold)
                 w.F(0, s)[i] = 0.0f;
         }
     }},
    {"complexGate",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         v.complexGate(w.F(0, s), s.s[0], kThreshold, w.F(1, s), s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             // Here the stride counts complex values of two floats each, hence the factor 2: value
             // 3 at stride 2 starts at float 12. The magnitudes go to the second vector without
             // gaps, whatever the stride.
             float* value = w.F(0, s) + 2 * at(i, s.s[0]);
             w.F(1, s)[2 * i] = std::fabs(value[0]);
             w.F(1, s)[2 * i + 1] = std::fabs(value[1]);
             if (std::fabs(value[0]) < kThreshold && std::fabs(value[1]) < kThreshold)
                 value[0] = value[1] = 0.0f;
         }
     }},
    {"interpolatePrevious",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         const ZvSplitComplex z{w.F(0, s), w.F(1, s)};
         const ZvSplitComplex out{w.F(3, s), w.F(4, s)};
         v.interpolatePrevious(&z, s.s[0], w.F(2, s), s.s[1], &out, s.s[2], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             const float b = w.F(2, s)[at(i, s.s[1])];
             for (int part = 0; part < 2; ++part) {
                 const float* z = w.F(part, s);
                 // Each step also reads the element one stride before the current one, so the
                 // element before the first must exist even though it is not written. The output
                 // is a separate vector, so earlier results do not enter later ones.
                 w.F(3 + part, s)[at(i, s.s[2])] = b * z[at(i, s.s[0]) - s.s[0]] + (1.0f - b) * z[at(i, s.s[0])];
             }
         }
     }},
    {"interpolatePreviousInPlace",
     [](ZvAccelerate& v, Workspace& w, const Shape& s) {
         const ZvSplitComplex z{w.F(0, s), w.F(1, s)};
         v.interpolatePrevious(&z, s.s[0], w.F(2, s), s.s[1], &z, s.s[0], s.n);
     },
     [](Workspace& w, const Shape& s) {
         for (uint32_t i = 0; i < s.n; ++i) {
             const float b = w.F(2, s)[at(i, s.s[1])];
             for (int part = 0; part < 2; ++part) {
                 float* z = w.F(part, s);
                 // Input and output are the same vector here, so the element one stride back
                 // already holds the result of the previous step. That makes this a recursion,
                 // which a wide loop reading several old values at once would get wrong.
                 z[at(i, s.s[0])] = b * z[at(i, s.s[0]) - s.s[0]] + (1.0f - b) * z[at(i, s.s[0])];
             }
         }
     }},
};

// The counts lie on both sides of a group of four: none, fewer than one group, exact multiples,
// and groups with one or three elements left over.
const uint32_t kCounts[] = {0, 1, 3, 4, 7, 8, 17, 64};

// Strides per vector slot: the wide-path shapes (all 1; interleaved 2 against split 1; output
// stride 2), plain ones, negative and mixed.
const int32_t kStrides[][5] = {
    {1, 1, 1, 1, 1},   {2, 1, 1, 1, 1},   {1, 2, 1, 1, 1}, {1, 1, 1, 1, 2},
    {2, 2, 2, 2, 2},   {3, 3, 3, 3, 3},   {-1, -1, -1, -1, -1}, {3, -2, 1, 2, -1},
};

// The parameter is passed to TestAccelerate::make: true keeps the processor's wide paths, false
// clears them.
class VectorTable : public testing::TestWithParam<bool>
{
};

TEST_P(VectorTable, EveryOperationMatchesItsPlainLoop)
{
    Instance vectors(TestAccelerate::make(GetParam()));
    int checked = 0;
    for (const VectorCase& c : kCases)
        for (uint32_t n : kCounts)
            for (const auto& strides : kStrides)
                for (uint32_t offset : {0u, 1u}) {
                    // The strides are left empty at first and copied in afterwards, because an
                    // array member cannot be initialised from another array.
                    Shape shape{n, {}, offset};
                    std::copy(std::begin(strides), std::end(strides), shape.s);
                    // Both workspaces are built anew for each shape, since the previous run has
                    // changed them. Sharing them would let one failure spread into later cases.
                    Workspace actual;
                    Workspace expected;
                    c.run(*vectors, actual, shape);
                    c.reference(expected, shape);
                    const std::string diff = difference(actual, expected);
                    // The assertion leaves the test at the first mismatch, so the message names
                    // exactly one operation, count, set of strides and offset.
                    ASSERT_EQ(diff, "") << c.name << " n=" << n << " strides " << strides[0] << ","
                                        << strides[1] << "," << strides[2] << "," << strides[3] << ","
                                        << strides[4] << " offset " << offset;
                    ++checked;
                }
    // Confirms that no combination was skipped. Each operation runs 8 counts * 8 stride sets * 2
    // offsets = 128 times.
    EXPECT_EQ(checked, int(std::size(kCases) * std::size(kCounts) * std::size(kStrides) * 2));
}

// The name generator yields Wide and Plain, so a failing run says at once which set of paths it
// used.
INSTANTIATE_TEST_SUITE_P(WideAndPlain, VectorTable, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Wide" : "Plain"; });

// ---------------------------------------------------------------------------------------------

class Vectors : public testing::Test
{
protected:
    Instance wide{TestAccelerate::make(true)};
    Instance plain{TestAccelerate::make(false)};
};

TEST_F(Vectors, TheWidePathsAreAvailableOnThisProcessor)
{
#if defined(__x86_64__)
    // Without this check, failed detection would go unnoticed: the wide instance would fall back
    // to plain loops and the other tests would compare those with themselves.
    EXPECT_TRUE(wide->sse());
    EXPECT_TRUE(wide->mmx());
#endif
    EXPECT_FALSE(plain->sse());
}

TEST_F(Vectors, ReductionsStartFromZero)
{
    // The expected values include the starting 0: {-3, -1} has maximum 0, and {2, 5} has minimum
    // 0. The two sets of eight are long enough to go through groups of four.
    struct Case
    {
        std::vector<float> a;
        float maximum, minimum, maximumMagnitude;
    };
    const Case cases[] = {
        {{-3, -1}, 0, -3, 3},
        {{2, 5}, 5, 0, 5},
        {{-3, 1}, 1, -3, 3},
        {{-3, -1, -7, -2, -9, -4, -1, -8}, 0, -9, 9},  // the wide loop, all negative
        {{2, 5, 1, 9, 3, 4, 8, 6}, 9, 0, 9},           // the wide loop, all positive
    };
    for (TestAccelerate* v : {wide.get(), plain.get()})
        for (const Case& c : cases) {
            auto a = alignedArray<float>(c.a.size());
            std::copy(c.a.begin(), c.a.end(), a.get());
            const auto n = uint32_t(c.a.size());
            // r starts at a value that none of the cases expects, so a reduction that stores
            // nothing fails.
            float r = 99;
            v->maximum(a.get(), 1, &r, n);
            EXPECT_EQ(r, c.maximum);
            v->minimum(a.get(), 1, &r, n);
            EXPECT_EQ(r, c.minimum);
            v->maximumMagnitude(a.get(), 1, &r, n);
            EXPECT_EQ(r, c.maximumMagnitude);
        }
}

TEST_F(Vectors, ReductionsOfNothing)
{
    const float a[1] = {5};
    for (TestAccelerate* v : {wide.get(), plain.get()}) {
        float r = 99;
        // With a count of zero the means divide 0 by 0 and give NaN, while the extremes return
        // their starting 0. The 5 in the array must not be looked at.
        v->mean(a, 1, &r, 0);
        EXPECT_TRUE(std::isnan(r));
        v->meanMagnitude(a, 1, &r, 0);
        EXPECT_TRUE(std::isnan(r));
        v->maximum(a, 1, &r, 0);
        EXPECT_EQ(r, 0.0f);
        v->minimum(a, 1, &r, 0);
        EXPECT_EQ(r, 0.0f);
    }
}

TEST_F(Vectors, ReductionsSkipNaN)
{
    const float nan = std::nanf("");
    // NaNs sit in both groups of four, in different lanes, so a comparison with its operands in
    // the wrong order would let one replace the running extreme. The mean has no such filter, and
    // a single NaN makes it NaN.
    alignas(16) const float a[8] = {1, nan, -2, 3, nan, 0.5f, -6, nan};
    for (TestAccelerate* v : {wide.get(), plain.get()}) {
        float r = 0;
        v->maximum(a, 1, &r, 8);
        EXPECT_EQ(r, 3.0f);
        v->minimum(a, 1, &r, 8);
        EXPECT_EQ(r, -6.0f);
        v->maximumMagnitude(a, 1, &r, 8);
        EXPECT_EQ(r, 6.0f);
        v->mean(a, 1, &r, 8);
        EXPECT_TRUE(std::isnan(r));
    }
}

TEST_F(Vectors, MeanOfSmallValues)
{
    // Five elements make one group of four plus one left over: the group sums to -2, the last
    // element adds 7, and 5 / 5 is 1. The magnitudes sum to 17.
    alignas(16) const float a[5] = {1, -2, 3, -4, 7};
    for (TestAccelerate* v : {wide.get(), plain.get()}) {
        float r = 0;
        v->mean(a, 1, &r, 5);
        EXPECT_FLOAT_EQ(r, 1.0f);
        v->meanMagnitude(a, 1, &r, 5);
        EXPECT_FLOAT_EQ(r, 17.0f / 5.0f);
    }
}

// Which samples round and which truncate is part of the conversion's contract.
TEST_F(Vectors, FloatToInt16RoundsOrTruncatesByShape)
{
    struct Case
    {
        const char* shape;
        int32_t inStride, outStride;
        uint32_t n;
        float sample;        // every input sample
        int16_t expected[5]; // the first outputs, at the output stride
    };
    // The sample 0.5 scales to 16383.5, so the expected number shows what happened: 16384 was
    // rounded, 16383 truncated. With output stride 2 and five samples the first four round and the
    // fifth does not. Clipped input ends at 32767 or -32767, so -32768 is never produced.
    const Case cases[] = {
        {"contiguous, short", 1, 1, 3, 0.5f, {16384, 16384, 16384}},
        {"contiguous, wide", 1, 1, 5, 0.5f, {16384, 16384, 16384, 16384, 16384}},
        {"output stride 2, odd count", 1, 2, 5, 0.5f, {16384, 16384, 16384, 16384, 16383}},
        {"output stride 2, short", 1, 2, 3, 0.5f, {16383, 16383, 16383}},
        {"input stride 2", 2, 1, 5, 0.5f, {16383, 16383, 16383, 16383, 16383}},
        {"clip high, rounded", 1, 1, 5, 1.5f, {32767, 32767, 32767, 32767, 32767}},
        {"clip low, rounded", 1, 1, 5, -1.5f, {-32767, -32767, -32767, -32767, -32767}},
        {"clip high, truncated", 2, 1, 2, 1.5f, {32767, 32767}},
        {"clip low, truncated", 2, 1, 2, -1.5f, {-32767, -32767}},
        {"negative half, rounded", 1, 1, 4, -0.5f, {-16384, -16384, -16384, -16384}},
        {"negative half, truncated", 3, 1, 2, -0.5f, {-16383, -16383}},
        {"NaN is silence", 1, 1, 5, std::nanf(""), {0, 0, 0, 0, 0}},
        {"NaN is silence, truncated", 2, 1, 2, std::nanf(""), {0, 0}},
    };
    for (TestAccelerate* v : {wide.get(), plain.get()})
        for (const Case& c : cases) {
            std::vector<float> in(16, c.sample);
            // The output is filled with 7, which none of the cases expects, so a skipped sample
            // and a write into the gaps at output stride 2 are both visible.
            std::vector<int16_t> out(16, 7);
            v->floatToInt16(in.data(), c.inStride, out.data(), c.outStride, c.n);
            for (uint32_t i = 0; i < c.n; ++i)
                EXPECT_EQ(out[i * c.outStride], c.expected[i]) << c.shape << " sample " << i;
            if (c.outStride == 2) {
                EXPECT_EQ(out[1], 7) << c.shape << ": the gaps stay";
            }
        }
}

TEST_F(Vectors, FloatToInt32FullScaleIsBelowTwoToThe31)
{
    const float in[6] = {1.0f, -1.0f, 2.0f, -2.0f, 1.0f, 1.0f};
    for (TestAccelerate* v : {wide.get(), plain.get()})
        for (int32_t inStride : {1, 2}) {
            int32_t out[6] = {};
            // The input has six values, so stride 2 leaves three: elements 0, 2 and 4, which are
            // 1, 2 and 1. They are all positive, and therefore out[1] changes sign between the two
            // strides.
            const uint32_t n = inStride == 1 ? 6 : 3;
            v->floatToInt32(in, inStride, out, 1, n);
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(std::abs(out[i]), 2104534016) << "stride " << inStride << " sample " << i;
            EXPECT_EQ(out[0], 2104534016);
            EXPECT_EQ(out[1], inStride == 1 ? -2104534016 : 2104534016);
        }
}

TEST_F(Vectors, Int16ToFloatCoversTheRange)
{
    const int16_t in[6] = {-32768, 32767, 0, 1, -1, 16384};
    // The divisor is 32768, so -32768 gives exactly -1 while 32767 stays just below 1. Dividing by
    // a power of two is exact in float here, so the test can ask for equality.
    const float expected[6] = {-1.0f, 32767.0f / 32768.0f, 0.0f, 1.0f / 32768.0f, -1.0f / 32768.0f, 0.5f};
    for (TestAccelerate* v : {wide.get(), plain.get()}) {
        float out[6] = {};
        v->int16ToFloat(in, 1, out, 1, 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out[i], expected[i]);
    }
}

TEST_F(Vectors, BiquadWithUnitCoefficientCopies)
{
    const float unit[5] = {1, 0, 0, 0, 0};
    const float x[7] = {9, 9, 1, 2, 3, 4, 5};
    for (TestAccelerate* v : {wide.get(), plain.get()}) {
        // The first two outputs are history for the filter and must survive, so they hold -1 while
        // the input history holds 9. The filter starts at element 2, and five samples reach the
        // end of both arrays.
        float y[7] = {-1, -1, 0, 0, 0, 0, 0};
        v->biquad(x, 1, unit, y, 1, 5);
        EXPECT_EQ(y[0], -1.0f);
        EXPECT_EQ(y[1], -1.0f);
        for (int k = 2; k < 7; ++k)
            EXPECT_EQ(y[k], x[k]);
        // A count of zero must not touch the first output position, which is element 2.
        float untouched[3] = {4, 4, 4};
        v->biquad(x, 1, unit, untouched, 1, 0);
        EXPECT_EQ(untouched[2], 4.0f);
    }
}

TEST_F(Vectors, BiquadFeedsBack)
{
    // y[k] = x[k] + 0.5 y[k-1]: an impulse decays by halves.
    const float leaky[5] = {1, 0, 0, -0.5f, 0};
    // Two zeros of history precede the impulse at element 2. The coefficient -0.5 is subtracted by
    // the filter, so each output adds half of the one before.
    const float x[6] = {0, 0, 1, 0, 0, 0};
    float y[6] = {0, 0, 0, 0, 0, 0};
    wide->biquad(x, 1, leaky, y, 1, 4);
    EXPECT_EQ(y[2], 1.0f);
    EXPECT_EQ(y[3], 0.5f);
    EXPECT_EQ(y[4], 0.25f);
    EXPECT_EQ(y[5], 0.125f);
}

TEST_F(Vectors, StoreVectorStoresFourFloats)
{
    // The two extra elements hold 7 and reveal a store wider than four floats.
    alignas(16) float out[6] = {7, 7, 7, 7, 7, 7};
    wide->storeVector(ZvVector4{{1, 2, 3, 4}}, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[3], 4.0f);
    EXPECT_EQ(out[4], 7.0f);
}

TEST_F(Vectors, ReverseOddAndEvenLengths)
{
    for (TestAccelerate* v : {wide.get(), plain.get()})
        for (uint32_t n : {2u, 5u, 8u, 9u, 16u, 23u}) {
            std::vector<float> a(n);
            for (uint32_t i = 0; i < n; ++i)
                a[i] = float(i);
            v->reverse(a.data(), 1, n);
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(a[i], float(n - 1 - i)) << "n " << n;
        }
}

// ---------------------------------------------------------------------------------------------

double besselReference(double x)
{
    // Sums the power series of the modified Bessel function I0, whose terms are the squares of
    // (x/2)^k / k!. Each term comes from the one before, so no factorial has to be computed. For x
    // = 2 the sum runs 1, 2, 2.25, 2.2778 towards about 2.2796.
    double term = 1, sum = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / 2) / k;
        sum += term * term;
    }
    return sum;
}

TEST(ZvAccelerateWindows, BesselI0)
{
    EXPECT_EQ(ZvAccelerate::besselI0(0.0f), 1.0f);
    // The ratio is compared with 1, so the tolerance is relative and works for small and large
    // results alike. The argument -4 checks that the function is even.
    for (float x : {0.5f, 1.0f, 3.0f, 6.0f, 12.0f, -4.0f})
        EXPECT_NEAR(ZvAccelerate::besselI0(x) / besselReference(x), 1.0, 2e-6) << "x " << x;
}

TEST(ZvAccelerateWindows, BesselI0StopsAfterTwentySixTerms)
{
    // For large arguments the series has not converged by then: at 50 the 26 terms give
    // about 0.697 of I0.
    auto truncated = [](double x) {
        double term = 1, sum = 1;
        for (int k = 1; k <= 26; ++k) {
            term *= (x / 2) / k;
            sum += term * term;
        }
        return sum;
    };
    // The first check pins the result to a sum of exactly 26 terms after the leading 1. The second
    // makes sure it stays clearly below the converged value, so adding terms to besselI0 would
    // fail this test.
    EXPECT_NEAR(ZvAccelerate::besselI0(50.0f) / truncated(50.0), 1.0, 1e-5);
    EXPECT_LT(ZvAccelerate::besselI0(50.0f), besselReference(50.0) * 0.7);
}

TEST(ZvAccelerateWindows, HannWindowOfEight)
{
    Instance v(TestAccelerate::make(true));
    // The rising half follows 0.5 - 0.5 cos(2 pi i / 6) for eight points: 0, 0.25, 0.75, 1. The
    // other half mirrors it, so the peak appears twice, at 3 and 4.
    const float expected[8] = {0, 0.25f, 0.75f, 1, 1, 0.75f, 0.25f, 0};
    float w[8];
    v->hannWindow(w, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(w[i], expected[i], 1e-6f) << i;
    EXPECT_EQ(w[0], 0.0f);
    // The halves must match exactly and not just closely, as they would if the second were
    // computed separately with its own rounding.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w[i], w[7 - i]);

    float r[8];
    // The third argument asks for reciprocals. The ends, where the window is 0, are expected to
    // stay 0 instead of becoming infinite, and r[1] is 1 / 0.25 = 4.
    v->hannWindow(r, 8, true);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[7], 0.0f);
    EXPECT_EQ(r[1], 1.0f / w[1]);
    EXPECT_NEAR(r[2], 4.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(r[3], 1.0f, 1e-6f);

    float half[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The fourth argument limits the output to the first half: elements 0 to 3 are written and the
    // 9s after them remain.
    v->hannWindow(half, 8, false, true);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(half[i], w[i]);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(half[i], 9.0f);
}

TEST(ZvAccelerateWindows, HannWindowOfFftSize)
{
    Instance v(TestAccelerate::make(true));
    std::vector<float> w(512);
    v->hannWindow(w.data(), 512);
    for (int i = 0; i < 256; ++i) {
        // The divisor is n - 2 = 510, not 512 or 511, so the cosine reaches its turning point at i
        // = 255 and the mirrored half repeats that peak at 256.
        const double expected = 0.5 - 0.5 * std::cos(2 * M_PI * i / 510.0);
        EXPECT_NEAR(w[i], expected, 2e-6) << i;
        EXPECT_EQ(w[i], w[511 - i]);
    }
    EXPECT_FLOAT_EQ(w[255], w[256]);
}

TEST(ZvAccelerateWindows, HannWindowOfTwoAndNothing)
{
    Instance v(TestAccelerate::make(true));
    float w[2] = {5, 5};
    // For two points the divisor n - 2 would be 0, so this shape needs a defined answer: both
    // elements are 0.
    v->hannWindow(w, 2);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[1], 0.0f);
    v->hannWindow(w, 0);
    EXPECT_EQ(w[0], 0.0f);
}

TEST(ZvAccelerateWindows, KaiserHalfWindowFallsFromTheCentre)
{
    Instance v(TestAccelerate::make(true));
    const int32_t n = 24672;
    std::vector<float> w(n), r(n);
    // The window is one-sided: element 0 is next to the centre and the last element is the outer
    // edge. The final argument reverses the order, which the exact comparison below confirms.
    v->kaiserWindow(w.data(), n, 12.0f, false);
    v->kaiserWindow(r.data(), n, 12.0f, true);
    EXPECT_NEAR(w[0], 1.0f, 1e-6f);
    // Neighbouring values may be equal, because near the centre the curve is flatter than float
    // precision can show with this many points.
    for (int32_t i = 1; i < n; ++i)
        ASSERT_LE(w[i], w[i - 1]) << i;
    // At the last element the root in the definition becomes 0, so the window is 1 / I0(12), about
    // 5.3e-5. It is small but must not reach zero.
    EXPECT_LT(w[n - 1], 1e-4f);
    EXPECT_GT(w[n - 1], 0.0f);
    for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(r[i], w[n - 1 - i]) << i;

    // A point checked against the definition in double precision.
    const int32_t i = n / 2;
    // Point i lies i + 0.5 from the centre of a symmetric window whose half width is (2n - 1) / 2.
    // Halfway along, 2t / (2n - 1) is about 0.5, so the argument of I0 is about 12 * sqrt(0.75),
    // or 10.4.
    const double t = i + 0.5, q = double(2 * n - 1) * (2 * n - 1);
    const double expected = besselReference(12.0 * std::sqrt(1 - 4 * t * t / q)) / besselReference(12.0);
    EXPECT_NEAR(w[i], expected, 1e-5);
}

TEST(ZvAccelerateWindows, KaiserOfNothingWritesNothing)
{
    Instance v(TestAccelerate::make(true));
    float w[2] = {5, 5};
    // The count is signed, so a negative one has to be treated like zero and not turn into a huge
    // unsigned length.
    v->kaiserWindow(w, 0, 12.0f, false);
    v->kaiserWindow(w, -3, 12.0f, true);
    EXPECT_EQ(w[0], 5.0f);
    EXPECT_EQ(w[1], 5.0f);
}

TEST(ZvAccelerateWindows, GatesKeepValuesAtTheThreshold)
{
    Instance v(TestAccelerate::make(true));
    // With threshold 0.5, the value 0.5 itself stays, -0.49 becomes 0, and -1 stays because its
    // magnitude counts. The scratch array still receives 0.49, the magnitude before gating.
    float a[4] = {0.5f, -0.49f, 0.2f, -1.0f};
    float scratch[4];
    v->gate(a, 0.5f, scratch, 4);
    EXPECT_EQ(a[0], 0.5f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[2], 0.0f);
    EXPECT_EQ(a[3], -1.0f);
    EXPECT_EQ(scratch[1], 0.49f);

    // Complex values go only when both parts are below the threshold.
    float c[6] = {0.1f, 0.9f, 0.1f, -0.2f, -0.9f, 0.0f};
    float parts[6];
    v->complexGate(c, 1, 0.5f, parts, 3);
    EXPECT_EQ(c[0], 0.1f);
    EXPECT_EQ(c[1], 0.9f);
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_EQ(c[3], 0.0f);
    EXPECT_EQ(c[4], -0.9f);
    EXPECT_EQ(parts[3], 0.2f);
}

TEST(ZvAccelerateWindows, GatesGiveThePlainLoopsAnswerAtEveryCount)
{
    // Values at, just below and just above the threshold, both zeros and NaN, at every count
    // around the four-wide groups and at an unaligned start.
    Instance wide(TestAccelerate::make(true));
    Instance plain(TestAccelerate::make(false));
    const float threshold = 0.25f;
    const float pattern[] = {0.25f, -0.25f, std::nextafter(0.25f, 0.0f), -std::nextafter(0.25f, 0.0f),
                             0.3f,  -0.0f,  0.0f,  std::nanf(""), -1.0f, 0.1f, 7.0f, -0.2f, 0.26f};
    for (uint32_t n = 0; n <= 19; ++n) {
        // The operations start at element 1, and complexGate touches 2n floats, so one element
        // before and one after stay as guards.
        std::vector<float> source(2 * n + 2);
        // The step 5 and the 13 pattern entries share no factor, so the whole pattern appears
        // before it repeats, and special values move through different positions within a group of
        // four.
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = pattern[(i * 5) % std::size(pattern)];
        std::vector<float> a = source;
        std::vector<float> b = source;
        std::vector<float> scratchA(2 * n + 2, -9.0f);
        std::vector<float> scratchB(2 * n + 2, -9.0f);
        wide->gate(a.data() + 1, threshold, scratchA.data(), n);
        plain->gate(b.data() + 1, threshold, scratchB.data(), n);
        // Comparing bytes also covers the sign of zero and the exact bits of a NaN, which == on
        // floats would miss or reject.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "gate n=" << n;
        EXPECT_EQ(std::memcmp(scratchA.data(), scratchB.data(), scratchA.size() * sizeof(float)), 0) << "n=" << n;

        // The inputs are restored because gate has changed them. The scratch arrays may carry
        // over, since both were shown to be equal just above.
        a = source;
        b = source;
        wide->complexGate(a.data() + 1, 1, threshold, scratchA.data(), n);
        plain->complexGate(b.data() + 1, 1, threshold, scratchB.data(), n);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "complexGate n=" << n;
        EXPECT_EQ(std::memcmp(scratchA.data(), scratchB.data(), scratchA.size() * sizeof(float)), 0) << "n=" << n;
    }
}

TEST(ZvAccelerateWindows, InPlaceSmootherIsTheRecursionStepByStep)
{
    // In place, each step reads the value the step before wrote: w[i] = b[i] w[i-1] + (1 - b[i]) z[i],
    // computed here one element at a time from memory, at the strides the smoother uses.
    Instance v(TestAccelerate::make(true));
    for (int32_t stride : {1, -1, 2, -3}) {
        const uint32_t n = 23;
        // This leaves room for n steps plus the extra element before the first. For stride -3 it
        // gives 73 elements: the first step is at 69 and reads 72, the last is at 69 - 66 = 3.
        const std::size_t span = std::size_t(std::abs(stride)) * (n + 1) + 1;
        std::vector<float> re(span);
        std::vector<float> im(span);
        std::vector<float> weights(span);
        for (std::size_t i = 0; i < span; ++i) {
            re[i] = float(std::sin(1.3 * double(i)));
            im[i] = float(std::cos(0.7 * double(i)));
            weights[i] = 0.05f + 0.04f * float(i % 11);
        }
        // The first element sits one stride inside, so the one before it exists.
        const std::size_t first = stride > 0 ? std::size_t(stride) : span - 1 - std::size_t(-stride);
        std::vector<float> expectedRe = re;
        std::vector<float> expectedIm = im;
        for (uint32_t i = 0; i < n; ++i) {
            const std::size_t at = first + std::ptrdiff_t(i) * stride;
            // With a negative stride the subtraction wraps in unsigned arithmetic and still ends
            // at the right index: 69 - (-3) is 72.
            const std::size_t before = at - stride;
            const float w = weights[at];
            // The expected values are updated in place and in order, so each step reads the
            // previous result. A version that kept the original values would describe a different,
            // non-recursive filter.
            expectedRe[at] = w * expectedRe[before] + (1.0f - w) * expectedRe[at];
            expectedIm[at] = w * expectedIm[before] + (1.0f - w) * expectedIm[at];
        }
        const ZvSplitComplex z{re.data() + first, im.data() + first};
        v->interpolatePrevious(&z, stride, weights.data() + first, stride, &z, stride, n);
        // The whole vectors are compared, so the elements between the strides and the one before
        // the first must be unchanged too.
        EXPECT_EQ(re, expectedRe) << "stride " << stride;
        EXPECT_EQ(im, expectedIm) << "stride " << stride;
    }
}

TEST(ZvAccelerateWindows, InterpolatePreviousSmoothsBothWays)
{
    // Forward with stride 1 then backward with stride -1, in place, as the spectrum smoother
    // runs it: a lone peak spreads to both sides.
    Instance v(TestAccelerate::make(true));
    float re[7] = {0, 0, 0, 1, 0, 0, 0};  // re[0] and re[6] are the guards before each pass
    float im[7] = {0, 0, 0, 0, 0, 0, 0};
    const float b[7] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const ZvSplitComplex forward{re + 1, im + 1};
    // The forward pass covers elements 1 to 5 and reads element 0 as its predecessor. At the peak
    // it gives 0.5 * 0 + 0.5 * 1 = 0.5, and each later element halves the one before.
    v->interpolatePrevious(&forward, 1, b + 1, 1, &forward, 1, 5);
    EXPECT_EQ(re[3], 0.5f);
    EXPECT_EQ(re[4], 0.25f);
    EXPECT_EQ(re[5], 0.125f);
    // The backward pass starts at element 5 and reads element 6 first. It carries the peak to the
    // side that the forward pass left at zero: re[2] becomes about 0.164 and re[1] about 0.082.
    const ZvSplitComplex backward{re + 5, im + 5};
    v->interpolatePrevious(&backward, -1, b + 5, -1, &backward, -1, 5);
    EXPECT_GT(re[2], 0.0f);
    EXPECT_GT(re[1], 0.0f);
    EXPECT_EQ(im[3], 0.0f);
}

// ---------------------------------------------------------------------------------------------

// A processor for the identification tests: answers leaves from a table.
struct FakeLeaf
{
    uint32_t leaf;
    Platform::CpuidRegisters r;
};
// detectProcessor takes a plain function pointer, which cannot carry data, so the table reaches
// fakeCpuid through these globals. The array must stay alive while they point to it.
const FakeLeaf* gFakeLeaves = nullptr;
size_t gFakeCount = 0;

bool fakeCpuid(uint32_t leaf, Platform::CpuidRegisters& out) noexcept
{
    // A leaf that is not in the table answers zeros, which reads as having no features.
    out = {};
    for (size_t i = 0; i < gFakeCount; ++i)
        if (gFakeLeaves[i].leaf == leaf)
            out = gFakeLeaves[i].r;
    return true;
}

// Stands for a processor without the instruction: the false return says that no leaf can be read.
bool noCpuid(uint32_t, Platform::CpuidRegisters& out) noexcept
{
    out = {};
    return false;
}

// Packs four characters with the first in the lowest byte, the way CPUID returns its vendor text:
// "Genu" becomes 0x756E6547.
constexpr uint32_t word(const char* four)
{
    return uint32_t(uint8_t(four[0])) | uint32_t(uint8_t(four[1])) << 8 | uint32_t(uint8_t(four[2])) << 16 |
           uint32_t(uint8_t(four[3])) << 24;
}

TEST(ZvAccelerateProcessor, DecodesTheIdentificationLeaves)
{
    struct Case
    {
        const char* name;
        std::vector<FakeLeaf> leaves;
        std::string vendor;
        bool mmx, sse, sse2, tsc, ext3dnow, amd3dnow;
        int32_t stepping, model, family, type, extModel, extFamily;
    };
    // Leaf 1 EAX 0x00A50F21: stepping 1, model 2, family 15, type 0, extended model 5,
    // extended family 10.
    const uint32_t signature = 0x00A50F21;
    // These are the bits of leaf 1 EDX for the time stamp counter (4), MMX (23), SSE (25) and SSE2
    // (26).
    const uint32_t allFeatures = (1u << 4) | (1u << 23) | (1u << 25) | (1u << 26);
    // Registers are listed as EAX, EBX, ECX, EDX, but the vendor text reads EBX, EDX, ECX, so
    // "ntel" comes before "ineI" here. The Intel entry sets every extended bit and must still
    // report no 3DNow. The AMD entry lacks bit 23 in its extended leaf, so MMX is off although
    // leaf 1 has it, and 0x2000 sets the type to 2.
    const Case cases[] = {
        {"Intel",
         {{0, {13, word("Genu"), word("ntel"), word("ineI")}}, {1, {signature, 0, 0, allFeatures}},
          {0x80000001, {0, 0, 0, 0xFFFFFFFF}}},
         "GenuineIntel", true, true, true, true, false, false, 1, 2, 15, 0, 5, 10},
        {"AMD takes MMX and 3DNow from the extended leaf",
         {{0, {16, word("Auth"), word("cAMD"), word("enti")}}, {1, {signature | 0x2000, 0, 0, allFeatures}},
          {0x80000001, {0, 0, 0, (1u << 30) | (1u << 31)}}},
         "AuthenticAMD", false, true, true, true, true, true, 1, 2, 15, 2, 5, 10},
        {"only SSE",
         {{0, {1, word("Some"), word("Chip"), word("Corp")}}, {1, {0x00000631, 0, 0, 1u << 25}}},
         "SomeCorpChip", false, true, false, false, false, false, 1, 3, 6, 0, 0, 0},
        {"highest leaf 0 leaves the features off",
         {{0, {0, word("Genu"), word("ntel"), word("ineI")}}, {1, {signature, 0, 0, allFeatures}}},
         "GenuineIntel", false, false, false, false, false, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        gFakeLeaves = c.leaves.data();
        gFakeCount = c.leaves.size();
        Instance v(TestAccelerate::bare());
        v->detectProcessor(&fakeCpuid);
        EXPECT_EQ(v->vendorString(), c.vendor) << c.name;
        EXPECT_EQ(v->mmx(), c.mmx) << c.name;
        EXPECT_EQ(v->sse(), c.sse) << c.name;
        EXPECT_EQ(v->sse2(), c.sse2) << c.name;
        EXPECT_EQ(v->tsc(), c.tsc) << c.name;
        EXPECT_EQ(v->amdExt(), c.ext3dnow) << c.name;
        EXPECT_EQ(v->amd3DNow(), c.amd3dnow) << c.name;
        EXPECT_EQ(v->steppingValue(), c.stepping) << c.name;
        EXPECT_EQ(v->modelValue(), c.model) << c.name;
        EXPECT_EQ(v->familyValue(), c.family) << c.name;
        EXPECT_EQ(v->typeValue(), c.type) << c.name;
        EXPECT_EQ(v->extendedModelValue(), c.extModel) << c.name;
        EXPECT_EQ(v->extendedFamilyValue(), c.extFamily) << c.name;
    }
    // The table is local to this test, so the globals are cleared before it goes out of scope.
    gFakeLeaves = nullptr;
    gFakeCount = 0;
}

TEST(ZvAccelerateProcessor, WithoutTheInstructionEverythingStaysZero)
{
    Instance v(TestAccelerate::bare());
    v->detectProcessor(&noCpuid);
    EXPECT_EQ(v->vendorString(), "");
    EXPECT_FALSE(v->sse());
    EXPECT_FALSE(v->mmx());
    EXPECT_EQ(v->familyValue(), 0);

    // No wide path then, and the same values.
    alignas(16) const float a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    alignas(16) float c[8] = {};
    const float two = 2;
    // The multiplication must still work on an object that has no features set and never ran
    // initialize.
    v->multiplyScalar(a, 1, &two, c, 1, 8);
    EXPECT_EQ(c[7], 16.0f);
}

// /proc/cpuinfo is the kernel's own reading of the same instruction: the two must agree.
TEST(ZvAccelerateProcessor, AgreesWithTheKernel)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "not an x86-64 processor";
#endif
    std::ifstream info("/proc/cpuinfo");
    if (!info)
        GTEST_SKIP() << "no /proc/cpuinfo";
    std::string line, vendor;
    int family = -1, model = -1;
    // Stops once all three fields are known, so on a machine with several processors normally only
    // the first block is read.
    while (std::getline(info, line) && (vendor.empty() || family < 0 || model < 0)) {
        // Skips the colon and the space after it to reach the value.
        auto value = [&line] { return line.substr(line.find(':') + 2); };
        if (line.rfind("vendor_id", 0) == 0)
            vendor = value();
        else if (line.rfind("cpu family", 0) == 0)
            family = std::stoi(value());
        else if (line.rfind("model\t", 0) == 0)
            model = std::stoi(value());
    }
    Instance v(TestAccelerate::make(true));
    EXPECT_EQ(v->vendorString(), vendor);
    const int32_t base = v->familyValue();
    // The kernel reports combined numbers while the instance keeps the raw fields. The extended
    // family counts only for base family 15, and the extended model supplies the upper four bits
    // for families 6 and 15. Raw values of family 15, extended family 10, model 2 and extended
    // model 5 read as family 25 and model 2 + 80 = 82.
    EXPECT_EQ(base == 15 ? base + v->extendedFamilyValue() : base, family);
    if (base == 6 || base == 15)
        EXPECT_EQ(v->modelValue() + (v->extendedModelValue() << 4), model);
    else
        EXPECT_EQ(v->modelValue(), model);
    EXPECT_TRUE(v->sse());
    EXPECT_TRUE(v->sse2());
}

// ---------------------------------------------------------------------------------------------

TEST(ZvAccelerateInstance, StartsOnceAndReleases)
{
    // Code that ran earlier in this process may have started the shared instance, so the test
    // first brings it to a known empty state.
    releaseAccelerate();
    EXPECT_EQ(accelerate(), nullptr);
    initializeAccelerate();
    ZvAccelerate* first = accelerate();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->retainCount(), 1);
    // A second start must keep the same object and must not take another reference, or the single
    // release below would not end its life.
    initializeAccelerate();
    EXPECT_EQ(accelerate(), first);
    EXPECT_EQ(first->retainCount(), 1);

    EXPECT_STREQ(first->classInfo()->className, "ZvAccelerate");
    EXPECT_TRUE(first->isKindOfClass(&ZvAccelerate::classRecord));
    EXPECT_TRUE(first->isKindOfClass(&ZvObject::classRecord));
    const std::string text = first->description()->UTF8String();
    EXPECT_EQ(text.rfind("ZvAccelerate: ", 0), 0u) << text;

    const float a[4] = {1, 2, 3, 4};
    float sum = 0;
    first->mean(a, 1, &sum, 4);
    EXPECT_EQ(sum, 2.5f);

    // From here on, first must not be used, because this call gives up the only reference. The
    // second release checks that doing so with no instance present has no effect.
    releaseAccelerate();
    EXPECT_EQ(accelerate(), nullptr);
    releaseAccelerate();
    EXPECT_EQ(accelerate(), nullptr);
}

} // namespace
