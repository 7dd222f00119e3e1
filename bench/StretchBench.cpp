// Cost of the two time stretchers on 44.1 kHz stereo, reported as times real time on one
// core: seconds of output made per second of processor time. Speeds a little either side of 1
// (the usual tempo match) and a transposition by a whole tone at speed 1.
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvTimeStretch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

constexpr uint32_t kRate = 44100;

ZvStreamDescription stereo()
{
    return {kRate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved, 4, 1, 4, 2, 32, 0};
}

// Ten seconds of something music-like, looped: partials with a slow beat, a little noise, and
// a click every half second, different in the two channels.
class LoopSource : public ZvDspDelegate
{
public:
    LoopSource()
    {
        const std::size_t frames = 10 * kRate;
        uint32_t state = 12345;
        for (uint32_t c = 0; c < 2; ++c) {
            channels_[c].resize(frames);
            // Each partial as a rotating phasor: cheap to make, so that making the source does
            // not dominate a profile of the benchmark.
            std::complex<double> phasors[12];
            std::complex<double> steps[12];
            for (int j = 0; j < 12; ++j) {
                phasors[j] = std::polar(1.0, double(j));
                steps[j] = std::polar(1.0, 6.283185307179586 * (110.0 * (j + 1) + c) / kRate);
            }
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = double(i) / kRate;
                double x = 0.0;
                for (int j = 0; j < 12; ++j) {
                    x += 0.04 / (j + 1) * phasors[j].imag();
                    phasors[j] *= steps[j];
                }
                x *= 0.6 + 0.4 * std::sin(6.283185307179586 * 2.0 * t);
                state = state * 1664525u + 1013904223u;
                x += 0.01 * (double(state >> 8) / 16777216.0 - 0.5);
                const std::size_t sinceClick = i % (kRate / 2);
                if (sinceClick < 400)
                    x += 0.5 * std::exp(-double(sinceClick) / 80.0) * std::sin(0.9 * double(sinceClick));
                channels_[c][i] = float(x);
            }
        }
    }

    uint32_t supplyFrames(uint32_t frames, ZvBufferList* list, ZvDsp*) noexcept override
    {
        // Copied in runs up to the loop's end, so that the source costs next to nothing in the
        // figures.
        const std::size_t length = channels_[0].size();
        for (uint32_t b = 0; b < list->count && b < 2; ++b) {
            auto* data = static_cast<float*>(list->buffers[b].data);
            std::size_t from = position_;
            for (uint32_t done = 0; done < frames;) {
                const auto run = uint32_t(std::min<std::size_t>(frames - done, length - from));
                std::memcpy(data + done, channels_[b].data() + from, run * sizeof(float));
                done += run;
                from = (from + run) % length;
            }
        }
        position_ = (position_ + frames) % length;
        return frames;
    }

private:
    std::vector<float> channels_[2];
    std::size_t position_ = 0;
};

template <class Stretcher>
void runStretcher(benchmark::State& state, float speed, float transpose)
{
    Accelerate::initializeAccelerate();
    auto stretcher = Stretcher::timeStretchWithFormat(stereo());
    LoopSource source;
    stretcher->setDelegate(&source);
    stretcher->setSpeed(speed);
    stretcher->setTranspose(transpose);
    struct
    {
        uint32_t count;
        ZvBufferRecord records[2];
    } outputs{2, {}};
    auto* list = reinterpret_cast<ZvBufferList*>(&outputs);
    // Past the start-up silence, so that every step sees signal.
    for (int i = 0; i < 20; ++i)
        stretcher->process(0, list);

    uint64_t frames = 0;
    for (auto _ : state) {
        stretcher->process(0, list);
        frames += outputs.records[0].byteSize / sizeof(float);
        benchmark::DoNotOptimize(outputs.records[1].data);
    }
    const double audioSeconds = double(frames) / kRate;
    state.counters["timesRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(frames));
}

const float kWholeTone = std::pow(2.0f, 2.0f / 12.0f);

} // namespace

static void BM_TimeStretchStereo_0_94(benchmark::State& state) { runStretcher<ZvTimeStretch>(state, 0.94f, 1.0f); }
static void BM_TimeStretchStereo_1_06(benchmark::State& state) { runStretcher<ZvTimeStretch>(state, 1.06f, 1.0f); }
static void BM_TimeStretchStereo_TransposeWholeTone(benchmark::State& state)
{
    runStretcher<ZvTimeStretch>(state, 1.0f, kWholeTone);
}
static void BM_HqTimeStretchStereo_0_94(benchmark::State& state) { runStretcher<ZvHqTimeStretch>(state, 0.94f, 1.0f); }
static void BM_HqTimeStretchStereo_1_06(benchmark::State& state) { runStretcher<ZvHqTimeStretch>(state, 1.06f, 1.0f); }
static void BM_HqTimeStretchStereo_TransposeWholeTone(benchmark::State& state)
{
    runStretcher<ZvHqTimeStretch>(state, 1.0f, kWholeTone);
}

BENCHMARK(BM_TimeStretchStereo_0_94);
BENCHMARK(BM_TimeStretchStereo_1_06);
BENCHMARK(BM_TimeStretchStereo_TransposeWholeTone);
BENCHMARK(BM_HqTimeStretchStereo_0_94);
BENCHMARK(BM_HqTimeStretchStereo_1_06);
BENCHMARK(BM_HqTimeStretchStereo_TransposeWholeTone);
