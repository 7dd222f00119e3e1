// Cost of the pitch resampler and the audio converter on stereo, reported as times real time on
// one core: seconds of output audio made per second of processor time ("x_realtime"). The
// resampler plays 44.1 kHz at fixed speeds, with and without smoothing, and in scratch mode
// (a queued speed per 64-frame block); the converter changes 44100 to 48000 and int16 to float.
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioConverter.h"
#include "audio/dsp/ZvPitch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kRenderFrames = 512;
// Source material: a few seconds of a two-tone signal, replayed in a loop.
constexpr uint32_t kLoopFrames = 1 << 17;

ZvStreamDescription floatStereo(uint32_t rate)
{
    return {rate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved, 4, 1, 4, 2, 32, 0};
}

ZvStreamDescription int16Stereo(uint32_t rate)
{
    return {rate, kZvFormatLinearPcm, kZvFormatFlagIsSignedInteger | kZvFormatFlagIsPacked, 4, 1, 4, 2, 16, 0};
}

std::vector<float> makeLoop(uint32_t channel)
{
    std::vector<float> samples(kLoopFrames);
    for (uint32_t i = 0; i < kLoopFrames; ++i)
        samples[i] = float(0.4 * std::sin(0.0625 * i + channel) + 0.2 * std::sin(0.31 * i));
    return samples;
}

// Feeds the resampler by copying from the loop, as a player copies from its cache.
class LoopSource : public ZvDspDelegate
{
public:
    LoopSource() : left_(makeLoop(0)), right_(makeLoop(1)) {}

    uint32_t supplyFrames(uint32_t frames, ZvBufferList* list, ZvDsp*) noexcept override
    {
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t n = std::min(frames - done, kLoopFrames - position_);
            std::memcpy(static_cast<float*>(list->buffers[0].data) + done, left_.data() + position_, n * 4);
            std::memcpy(static_cast<float*>(list->buffers[1].data) + done, right_.data() + position_, n * 4);
            done += n;
            position_ = (position_ + n) % kLoopFrames;
        }
        return frames;
    }

private:
    std::vector<float> left_;
    std::vector<float> right_;
    uint32_t position_ = 0;
};

// Feeds a converter by pointing its records into the loop, as the decode workers do.
class LoopConverterSource : public ZvAudioConverterDelegate
{
public:
    explicit LoopConverterSource(bool int16) : int16_(int16), left_(makeLoop(0)), right_(makeLoop(1))
    {
        interleaved_.resize(2 * std::size_t(kLoopFrames));
        for (uint32_t i = 0; i < kLoopFrames; ++i) {
            interleaved_[2 * i] = int16_t(left_[i] * 32767.0f);
            interleaved_[2 * i + 1] = int16_t(right_[i] * 32767.0f);
        }
    }

    uint32_t supplySourceFrames(ZvAudioConverter*, ZvBufferList* list, uint32_t frames, uint32_t) noexcept override
    {
        const uint32_t n = std::min(frames, kLoopFrames - position_);
        if (int16_) {
            list->buffers[0].data = interleaved_.data() + 2 * std::size_t(position_);
            list->buffers[0].byteSize = n * 4;
        } else {
            list->buffers[0].data = left_.data() + position_;
            list->buffers[0].byteSize = n * 4;
            list->buffers[1].data = right_.data() + position_;
            list->buffers[1].byteSize = n * 4;
        }
        position_ = (position_ + n) % kLoopFrames;
        return n;
    }

private:
    bool int16_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<int16_t> interleaved_;
    uint32_t position_ = 0;
};

void reportRealTime(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["x_realtime"] =
        benchmark::Counter(audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: speed x 1000, smoothing on.
void BM_PitchFixedSpeed(benchmark::State& state)
{
    Accelerate::initializeAccelerate();
    const float speed = float(state.range(0)) / 1000.0f;
    const bool smooth = state.range(1) != 0;
    auto pitch = ZvPitch::pitchWithFormat(floatStereo(kRate), smooth, nullptr);
    LoopSource source;
    pitch->setDelegate(&source);
    pitch->setPitch(speed, true);
    auto out = ZvAudioBuffers::buffersWithFormat(floatStereo(kRate), kRenderFrames);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pitch->process(kRenderFrames, out->bufferList()));
        benchmark::ClobberMemory();
    }
    reportRealTime(state, double(kRenderFrames) / kRate);
}
BENCHMARK(BM_PitchFixedSpeed)
    ->ArgNames({"speed_x1000", "smooth"})
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({1700, 0})
    ->Args({500, 1})
    ->Args({1000, 1})
    ->Args({1700, 1});

// Scratching: smoothing mode 4, a new queued speed every 64-frame block, swinging between
// fast forward and fast backward.
void BM_PitchScratch(benchmark::State& state)
{
    Accelerate::initializeAccelerate();
    auto pitch = ZvPitch::pitchWithFormat(floatStereo(kRate), true, nullptr);
    LoopSource source;
    pitch->setDelegate(&source);
    pitch->setMode(4);
    pitch->setValueQueueEnabled(true);
    auto out = ZvAudioBuffers::buffersWithFormat(floatStereo(kRate), kRenderFrames);
    uint32_t step = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < kRenderFrames / kZvPitchBlockFrames; ++b)
            pitch->queueValue(float(2.5 * std::sin(0.05 * double(step++))));
        benchmark::DoNotOptimize(pitch->process(kRenderFrames, out->bufferList()));
        benchmark::ClobberMemory();
    }
    reportRealTime(state, double(kRenderFrames) / kRate);
}
BENCHMARK(BM_PitchScratch);

// Float stereo at 44100 into float stereo at 48000, 512 output frames per call.
void BM_Converter44100To48000(benchmark::State& state)
{
    Accelerate::initializeAccelerate();
    auto converter = ZvAudioConverter::converterWithFormats(floatStereo(44100), floatStereo(48000));
    LoopConverterSource source(false);
    converter->setDelegate(&source);
    auto out = ZvAudioBuffers::buffersWithFormat(floatStereo(48000), kRenderFrames);
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter->fillBuffers(out->bufferList(), kRenderFrames, 0));
        benchmark::ClobberMemory();
    }
    reportRealTime(state, double(kRenderFrames) / 48000.0);
}
BENCHMARK(BM_Converter44100To48000);

// Interleaved int16 stereo into non-interleaved float stereo, as a decoder's output is taken
// in. Argument: frames per call.
void BM_ConverterInt16ToFloat(benchmark::State& state)
{
    Accelerate::initializeAccelerate();
    const auto frames = uint32_t(state.range(0));
    auto converter = ZvAudioConverter::converterWithFormats(int16Stereo(kRate), floatStereo(kRate));
    LoopConverterSource source(true);
    converter->setDelegate(&source);
    auto out = ZvAudioBuffers::buffersWithFormat(floatStereo(kRate), frames);
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter->fillBuffers(out->bufferList(), frames, 0));
        benchmark::ClobberMemory();
    }
    reportRealTime(state, double(frames) / kRate);
}
BENCHMARK(BM_ConverterInt16ToFloat)->Arg(512)->Arg(8192);

} // namespace
