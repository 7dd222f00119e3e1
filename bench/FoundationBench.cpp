// Costs of the foundation's building blocks that every layer leans on.
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvBuffer.h"

#include <benchmark/benchmark.h>

using namespace Zelvora;

static void BM_BufferAppendOneByOne(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        // A fresh buffer on each pass puts growth from empty, and the destruction, into every
        // measurement; one kept outside the loop would go on growing from pass to pass.
        ZvBuffer<char16_t> buffer;
        const char16_t unit = u'a';
        for (uint32_t i = 0; i < n; ++i)
            buffer.append(&unit, 1);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BufferAppendOneByOne)->Arg(1000)->Arg(1000000);

static void BM_AlignedAllocFree(benchmark::State& state)
{
    for (auto _ : state) {
        void* block = ZvAlignedAlloc(size_t(state.range(0)));
        // Lets the pointer escape, so the allocation and its free cannot be dropped as unused
        // work.
        benchmark::DoNotOptimize(block);
        ZvAlignedFree(block);
    }
}
BENCHMARK(BM_AlignedAllocFree)->Arg(64)->Arg(8192 * 4);
