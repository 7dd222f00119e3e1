// Costs of the vector kernels the audio thread leans on, over one 8192-frame block (the most a
// filter or the converter handles per call).
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvAlignedAlloc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

using namespace Zelvora;
using namespace Zelvora::Accelerate;

namespace {

// The setup buffers and the kernel calls take this length, and setItems multiplies by it, so a
// kernel run over another count would report a false rate.
constexpr uint32_t kFrames = 8192;

// Blocks from ZvAlignedAlloc have to go back through ZvAlignedFree; the default delete[] would
// hand them to the wrong heap function.
struct AlignedDeleter
{
    void operator()(void* p) const noexcept { ZvAlignedFree(p); }
};

// Allocates sizeof(T) * n bytes and runs no constructors, so T must be a plain number type. The
// elements are not set here: callers use the array for output or fill it before reading.
template <class T>
std::unique_ptr<T[], AlignedDeleter> signal(uint32_t n)
{
    return std::unique_ptr<T[], AlignedDeleter>(static_cast<T*>(ZvAlignedAlloc(sizeof(T) * n)));
}

// Sets up the kernels before handing them out. Each kernel benchmark calls this first, so a filter
// that picks a single benchmark still finds them ready.
ZvAccelerate& vectorMaths()
{
    initializeAccelerate();
    return *accelerate();
}

// A signal in [-1.2, 1.2], so that the conversions also clip.
std::unique_ptr<float[], AlignedDeleter> testSignal(uint32_t n)
{
    auto s = signal<float>(n);
    // The fixed seed makes runs comparable. It also means that two signals of equal length hold
    // the same values, as a and b do in BM_Add.
    uint32_t state = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        // A linear congruential step that relies on unsigned arithmetic wrapping modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly; dividing by 2^24 gives
        // [0, 1). A shifted value of 8388608 becomes 0.5, then 0.5 * 2.4 - 1.2 = 0.
        s[i] = (static_cast<float>(state >> 8) / 16777216.0f) * 2.4f - 1.2f;
    }
    return s;
}

// Call it after the timing loop, when the iteration count is final. The count is widened first
// because a million passes of 8192 frames already exceed 32 bits.
void setItems(benchmark::State& state) { state.SetItemsProcessed(int64_t(state.iterations()) * kFrames); }

} // namespace

static void BM_FloatToInt16(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto in = testSignal(kFrames);
    // Twice the frames, so that stride 2 fits: its last write is at 8191 * 2 = 16382, below 16384.
    auto out = signal<int16_t>(kFrames * 2);
    const auto stride = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        v.floatToInt16(in.get(), 1, out.get(), stride, kFrames);
        // Makes the output count as used, so the optimiser cannot drop the conversion.
        benchmark::DoNotOptimize(out.get());
    }
    setItems(state);
}
// Stride 1 writes packed samples; stride 2 writes every other one, like one channel of interleaved
// stereo.
BENCHMARK(BM_FloatToInt16)->Arg(1)->Arg(2);

static void BM_FloatToInt32(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto in = testSignal(kFrames);
    auto out = signal<int32_t>(kFrames);
    for (auto _ : state) {
        v.floatToInt32(in.get(), 1, out.get(), 1, kFrames);
        benchmark::DoNotOptimize(out.get());
    }
    setItems(state);
}
BENCHMARK(BM_FloatToInt32);

static void BM_Int16ToFloat(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto in = signal<int16_t>(kFrames);
    // The products pass the 16-bit range and wrap, so both signs occur: i = 885 gives 32745, and i
    // = 886 gives 32782, stored as -32754.
    for (uint32_t i = 0; i < kFrames; ++i)
        in[i] = static_cast<int16_t>(i * 37);
    auto out = signal<float>(kFrames);
    for (auto _ : state) {
        v.int16ToFloat(in.get(), 1, out.get(), 1, kFrames);
        benchmark::DoNotOptimize(out.get());
    }
    setItems(state);
}
BENCHMARK(BM_Int16ToFloat);

// Stride 1 takes the wide loop, stride 2 the plain one: the pair shows what the wide path buys.
static void BM_MultiplyScalarAdd(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    const auto stride = static_cast<int32_t>(state.range(0));
    // Inputs and output are doubled for the stride 2 run, which touches every second element.
    auto a = testSignal(kFrames * 2);
    auto c = testSignal(kFrames * 2);
    auto d = signal<float>(kFrames * 2);
    const float gain = 0.5f;
    for (auto _ : state) {
        v.multiplyScalarAdd(a.get(), stride, &gain, c.get(), stride, d.get(), stride, kFrames);
        benchmark::DoNotOptimize(d.get());
    }
    setItems(state);
}
BENCHMARK(BM_MultiplyScalarAdd)->Arg(1)->Arg(2);

static void BM_MultiplyScalarInPlace(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto a = testSignal(kFrames);
    // The output is the next pass's input, so the gain must be exactly 1. At 0.5 the signal would
    // sink through denormals to zero within about 150 passes, and the timing would change with it.
    const float gain = 1.0f;
    for (auto _ : state) {
        v.multiplyScalar(a.get(), 1, &gain, a.get(), 1, kFrames);
        benchmark::DoNotOptimize(a.get());
    }
    setItems(state);
}
BENCHMARK(BM_MultiplyScalarInPlace);

static void BM_Add(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto a = testSignal(kFrames);
    auto b = testSignal(kFrames);
    auto c = signal<float>(kFrames);
    for (auto _ : state) {
        v.add(a.get(), 1, b.get(), 1, c.get(), 1, kFrames);
        benchmark::DoNotOptimize(c.get());
    }
    setItems(state);
}
BENCHMARK(BM_Add);

static void BM_MultiplyMultiplyAdd(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto a = testSignal(kFrames);
    auto b = testSignal(kFrames);
    auto c = testSignal(kFrames);
    auto d = testSignal(kFrames);
    auto e = signal<float>(kFrames);
    for (auto _ : state) {
        v.multiplyMultiplyAdd(a.get(), 1, b.get(), 1, c.get(), 1, d.get(), 1, e.get(), 1, kFrames);
        benchmark::DoNotOptimize(e.get());
    }
    setItems(state);
}
BENCHMARK(BM_MultiplyMultiplyAdd);

static void BM_AddAndScale(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto a = testSignal(kFrames);
    auto b = testSignal(kFrames);
    auto c = signal<float>(kFrames);
    for (auto _ : state) {
        v.addAndScale(a.get(), 1, b.get(), 1, c.get(), 1, kFrames);
        benchmark::DoNotOptimize(c.get());
    }
    setItems(state);
}
BENCHMARK(BM_AddAndScale);

static void BM_MaximumMagnitude(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto a = testSignal(kFrames);
    // The kernel writes its single result through a pointer, so the variable itself is passed to
    // DoNotOptimize below.
    float peak = 0.0f;
    for (auto _ : state) {
        v.maximumMagnitude(a.get(), 1, &peak, kFrames);
        benchmark::DoNotOptimize(peak);
    }
    setItems(state);
}
BENCHMARK(BM_MaximumMagnitude);

static void BM_MeanMagnitude(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto a = testSignal(kFrames);
    float level = 0.0f;
    for (auto _ : state) {
        v.meanMagnitude(a.get(), 1, &level, kFrames);
        benchmark::DoNotOptimize(level);
    }
    setItems(state);
}
BENCHMARK(BM_MeanMagnitude);

static void BM_Fill(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto c = signal<float>(kFrames);
    const float zero = 0.0f;
    for (auto _ : state) {
        v.fill(&zero, c.get(), 1, kFrames);
        benchmark::DoNotOptimize(c.get());
    }
    setItems(state);
}
BENCHMARK(BM_Fill);

static void BM_Reverse(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto a = testSignal(kFrames);
    for (auto _ : state) {
        // Works in place: every second pass restores the original order, and the values stay the
        // same set, so the passes remain alike.
        v.reverse(a.get(), 1, kFrames);
        benchmark::DoNotOptimize(a.get());
    }
    setItems(state);
}
BENCHMARK(BM_Reverse);

static void BM_ComplexMagnitude(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    auto re = testSignal(kFrames);
    auto im = testSignal(kFrames);
    auto c = signal<float>(kFrames);
    // Holds only pointers into re and im, which must outlive it.
    const ZvSplitComplex z{re.get(), im.get()};
    for (auto _ : state) {
        v.complexMagnitude(&z, 1, c.get(), 1, kFrames);
        benchmark::DoNotOptimize(c.get());
    }
    setItems(state);
}
BENCHMARK(BM_ComplexMagnitude);

// A stereo biquad over interleaved frames, as a filter section runs it per channel.
static void BM_BiquadInterleavedStereo(benchmark::State& state)
{
    ZvAccelerate& v = vectorMaths();
    // Room for two frames beyond the block in each channel: (8192 + 2) * 2 = 16388 samples.
    auto x = testSignal((kFrames + 2) * 2);
    auto y = signal<float>((kFrames + 2) * 2);
    const float coefficients[5] = {0.2f, 0.4f, 0.2f, -0.3f, 0.1f};
    for (auto _ : state) {
        // One call per channel: stride 2 from sample 0 is the left, from sample 1 the right.
        // setItems counts stereo frames, so an item here is two filtered samples.
        v.biquad(x.get(), 2, coefficients, y.get(), 2, kFrames);
        v.biquad(x.get() + 1, 2, coefficients, y.get() + 1, 2, kFrames);
        benchmark::DoNotOptimize(y.get());
    }
    setItems(state);
}
BENCHMARK(BM_BiquadInterleavedStereo);

static void BM_RingSegments(benchmark::State& state)
{
    auto ring = Audio::ZvAudioBuffers::buffersWithFormat(Audio::kZvDefaultStreamDescription, 16384);
    int64_t position = 0;
    for (auto _ : state) {
        void* first = nullptr;
        void* second = nullptr;
        uint32_t firstFrames = 0;
        uint32_t secondFrames = 0;
        ring->ringSegments(0, position, 1, 512, &first, &firstFrames, &second, &secondFrames);
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
        // A step of 512 divides 16384 evenly, so no request would ever cross the ring's end. With
        // 509, pass 32 starts at 16288 and its 512 frames split into 96 before the end and 416
        // after it.
        position += 509;
    }
}
BENCHMARK(BM_RingSegments);
