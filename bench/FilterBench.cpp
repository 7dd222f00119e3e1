// Cost of a four-band filter chain (a DJ-style high-pass, low shelf, mid peak and high shelf)
// on 44.1 kHz stereo, reported as times real time on one core: audio seconds filtered per
// second of processor time. Block sizes from a small render slice up to the 8192-frame limit.
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

constexpr uint32_t kRate = 44100;

ZvStreamDescription stereo(bool nonInterleaved)
{
    const uint32_t frameBytes = nonInterleaved ? 4 : 8;
    return {kRate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes, 1, frameBytes, 2, 32, 0};
}

ZvObjectPtr<ZvFilter> fourBands(const ZvStreamDescription& format)
{
    auto filter = ZvFilter::filterWithSampleRate(format, 4);
    filter->band(0)->setup(4, 2, kZvFilterHighPass, 30.0f, 0.0f, 0.0f);
    filter->band(1)->setup(2, 2, kZvFilterLowShelf, 70.0f, 4.0f, 0.0f);
    filter->band(2)->setup(2, 2, kZvFilterPeaking, 1000.0f, -6.0f, 0.7f);
    filter->band(3)->setup(2, 2, kZvFilterHighShelf, 6500.0f, 3.0f, 0.0f);
    return filter;
}

void fillNoise(ZvAudioBuffers& buffers)
{
    uint32_t state = 12345;
    const ZvBufferList* list = buffers.bufferList();
    for (uint32_t b = 0; b < list->count; ++b) {
        auto* data = static_cast<float*>(list->buffers[b].data);
        for (uint32_t i = 0; i < list->buffers[b].byteSize / 4; ++i) {
            state = state * 1664525u + 1013904223u;
            data[i] = (float(state >> 8) / 16777216.0f - 0.5f) * 0.5f;
        }
    }
}

void runChain(benchmark::State& state, bool nonInterleaved)
{
    Accelerate::initializeAccelerate();
    const auto frames = static_cast<uint32_t>(state.range(0));
    const ZvStreamDescription format = stereo(nonInterleaved);
    auto filter = fourBands(format);
    auto buffers = ZvAudioBuffers::buffersWithFormat(format, frames);
    fillNoise(*buffers);
    for (auto _ : state) {
        // The filters' own feedback keeps the signal alive from block to block.
        filter->processInPlace(frames, buffers->bufferList());
        benchmark::ClobberMemory();
    }
    const double audioSeconds = double(state.iterations()) * frames / kRate;
    state.counters["timesRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

} // namespace

static void BM_FourBandChainStereo(benchmark::State& state) { runChain(state, true); }
BENCHMARK(BM_FourBandChainStereo)->Arg(64)->Arg(512)->Arg(8192);

static void BM_FourBandChainInterleavedStereo(benchmark::State& state) { runChain(state, false); }
BENCHMARK(BM_FourBandChainInterleavedStereo)->Arg(512)->Arg(8192);
