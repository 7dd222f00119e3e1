// The decoder cache's read on the audio-thread path: nanoseconds per 512-frame stereo read from
// the loaded ring, from a pinned block, and outside the window (silence and a wake request).
// The cache is stepped without a worker thread, so nothing else competes for the cores.
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/dsp/ZvAudioBuffers.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using Zelvora::Audio::ZvAudioBuffers;
using Zelvora::Audio::ZvBufferList;
using Zelvora::Audio::ZvStreamDescription;

namespace {

constexpr uint32_t kReadFrames = 512;
constexpr int64_t kTrackFrames = 3000000;

ZvStreamDescription stereoFloat()
{
    ZvStreamDescription description = Audio::kZvDefaultStreamDescription;
    description.bytesPerFrame = 8;
    description.bytesPerPacket = 8;
    return description;
}

// A fully decoded track of a constant signal, read as the raw reader would deliver it.
class ConstantDecoder final : public ZvDecoderFile
{
public:
    static ZvObjectPtr<ConstantDecoder> make() { return ZvObjectPtr<ConstantDecoder>::adopt(new ConstantDecoder); }

    uint32_t read(uint32_t packets, ZvBufferList* list, uint32_t) override
    {
        const int64_t n = std::min<int64_t>(packets, std::max<int64_t>(kTrackFrames - position_, 0));
        for (uint32_t channel = 0; channel < list->count; ++channel)
            std::fill_n(static_cast<float*>(list->buffers[channel].data),
                        std::min<int64_t>(n, list->buffers[channel].byteSize / 4), 0.25f);
        position_ += n;
        return uint32_t(n);
    }
    int64_t frameCount() override { return kTrackFrames; }
    ZvStreamDescription* streamFormat(ZvStreamDescription* description) override
    {
        *description = stereoFloat();
        return description;
    }
    uint32_t framesPerPacket() override { return 1; }
    int32_t codecType() override { return kZvCodecRawTest; }
    int32_t bitRate() override { return 1411000; }
    int64_t position() override { return position_; }
    int64_t seekToEnd() override { return position_ = kTrackFrames; }
    int64_t seek(int64_t frame) override { return position_ = std::max<int64_t>(frame, 0); }

private:
    ConstantDecoder() = default;
    int64_t position_ = 0;
};

struct Setup
{
    ZvObjectPtr<ConstantDecoder> decoder = ConstantDecoder::make();
    ZvObjectPtr<ZvDecoderCache> cache = ZvDecoderCache::decoderCacheWithDecoder(
        decoder.get(), 1000000, 50000, ZvDecoderCache::WorkerMode::caller);
    ZvObjectPtr<ZvAudioBuffers> out = ZvAudioBuffers::buffersWithFormat(stereoFloat(), kReadFrames);

    Setup()
    {
        cache->seek(0);
        cache->runPass();  // the window now holds frames 0 ... 450559
    }
};

// Reads `kReadFrames` at positions cycling through [from, from + span).
void readLoop(benchmark::State& state, Setup& setup, int64_t from, int64_t span)
{
    int64_t offset = 0;
    for (auto _ : state) {
        setup.cache->seek(from + offset);
        benchmark::DoNotOptimize(setup.cache->read(kReadFrames, setup.out->bufferList(), 0));
        benchmark::ClobberMemory();
        offset += kReadFrames;
        if (offset + kReadFrames > span)
            offset = 0;
    }
    state.SetItemsProcessed(state.iterations() * kReadFrames);
}

} // namespace

static void BM_DecoderCacheReadFromRing(benchmark::State& state)
{
    Setup setup;
    readLoop(state, setup, 0, 400000);
}
BENCHMARK(BM_DecoderCacheReadFromRing);

static void BM_DecoderCacheReadFromPinnedBlock(benchmark::State& state)
{
    Setup setup;
    setup.cache->pinBlockAt(2000000);  // block [1979520, 2020480), far from the window
    readLoop(state, setup, 1979520, 40960);
}
BENCHMARK(BM_DecoderCacheReadFromPinnedBlock);

static void BM_DecoderCacheReadOutsideWindow(benchmark::State& state)
{
    Setup setup;
    readLoop(state, setup, 1000000, 400000);
}
BENCHMARK(BM_DecoderCacheReadOutsideWindow);
