// The decoder cache's read on the audio-thread path: nanoseconds per 512-frame stereo read from
// the loaded ring, from a pinned block, and outside the window (silence and a wake request);
// and the worker's pass that follows each read near the end of a short track.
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
constexpr int64_t kShortTrackFrames = 441000;  // ten seconds at 44.1 kHz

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
    static ZvObjectPtr<ConstantDecoder> make(int64_t frames = kTrackFrames)
    {
        auto decoder = ZvObjectPtr<ConstantDecoder>::adopt(new ConstantDecoder);
        decoder->frames_ = frames;
        return decoder;
    }

    uint32_t read(uint32_t packets, ZvBufferList* list, uint32_t) override
    {
        const int64_t n = std::min<int64_t>(packets, std::max<int64_t>(frames_ - position_, 0));
        for (uint32_t channel = 0; channel < list->count; ++channel)
            std::fill_n(static_cast<float*>(list->buffers[channel].data),
                        std::min<int64_t>(n, list->buffers[channel].byteSize / 4), 0.25f);
        position_ += n;
        return uint32_t(n);
    }
    int64_t frameCount() override { return frames_; }
    ZvStreamDescription* streamFormat(ZvStreamDescription* description) override
    {
        *description = stereoFloat();
        return description;
    }
    uint32_t framesPerPacket() override { return 1; }
    int32_t codecType() override { return kZvCodecRawTest; }
    int32_t bitRate() override { return 1411000; }
    int64_t position() override { return position_; }
    int64_t seekToEnd() override { return position_ = frames_; }
    int64_t seek(int64_t frame) override { return position_ = std::max<int64_t>(frame, 0); }

private:
    ConstantDecoder() = default;
    int64_t frames_ = kTrackFrames;
    int64_t position_ = 0;
};

struct Setup
{
    explicit Setup(int64_t trackFrames = kTrackFrames) : decoder(ConstantDecoder::make(trackFrames))
    {
        cache->seek(0);
        cache->runPass();  // the window now holds frames 0 ... 450559 (or the whole short track)
    }

    ZvObjectPtr<ConstantDecoder> decoder;
    ZvObjectPtr<ZvDecoderCache> cache = ZvDecoderCache::decoderCacheWithDecoder(
        decoder.get(), 1000000, 50000, ZvDecoderCache::WorkerMode::caller);
    ZvObjectPtr<ZvAudioBuffers> out = ZvAudioBuffers::buffersWithFormat(stereoFloat(), kReadFrames);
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

// Play through the last chunk of a ten-second track with a worker pass after every read, as the
// worker runs when each read wakes it: the window's end is within a chunk of the track's end on
// every pass. Time per read and pass.
static void BM_DecoderCachePassNearTrackEnd(benchmark::State& state)
{
    Setup setup(kShortTrackFrames);
    const int64_t from = kShortTrackFrames - ZvDecoderCache::kChunkFrames;
    int64_t offset = 0;
    for (auto _ : state) {
        setup.cache->seek(from + offset);
        benchmark::DoNotOptimize(setup.cache->read(kReadFrames, setup.out->bufferList(), 0));
        setup.cache->runPass();
        benchmark::ClobberMemory();
        offset += kReadFrames;
        if (offset + kReadFrames > ZvDecoderCache::kChunkFrames)
            offset = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecoderCachePassNearTrackEnd);
