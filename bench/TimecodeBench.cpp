// The timecode engine's cost per deck: one engine over ten seconds of 44.1 kHz stereo in
// 512-sample calls (targets: under 0.5 % of one core per deck), and the 256-point transform
// alone (target: under 1 microsecond).
#include "plugins/vinyl/timecode/Fft256.h"
#include "plugins/vinyl/timecode/TimecodeEngine.h"
#include "plugins/vinyl/timecode/TimecodeType.h"
#include "tests/plugins/TimecodeSignalFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

constexpr double kSeconds = 10.0;
constexpr int32_t kCall = 512;

const TimecodeSignal& signalFor(int32_t type)
{
    static TimecodeSignal signals[kTimecodeTypeCount];
    TimecodeSignal& signal = signals[type];
    if (signal.left.empty()) {
        TimecodeSignalSpec spec;
        spec.type = type;
        spec.seconds = kSeconds;
        spec.toneAmplitude = 0.03;
        signal = makeTimecodeSignal(spec);
    }
    return signal;
}

void BM_TimecodeEngineTenSeconds(benchmark::State& state)
{
    const int32_t type = int32_t(state.range(0));
    const TimecodeSignal& signal = signalFor(type);
    TimecodeEngine* engine = TimecodeEngine_create(kCall, 44100.0);
    TimecodeEngine_setType(engine, type);
    TimecodeEngine_enableAbsolute(engine, true);
    double speeds[64], qualities[64], positions[64];
    double lastPosition = -1.0;
    for (auto _ : state) {
        for (std::size_t start = 0; start + kCall <= signal.left.size(); start += kCall) {
            int32_t count = 64;
            TimecodeEngine_process(engine, signal.left.data() + start, signal.right.data() + start, kCall, speeds,
                                   qualities, positions, &count);
            benchmark::DoNotOptimize(speeds);
        }
        lastPosition = positions[0];
    }
    // Seconds of one core per second of audio: the share of a core one deck takes.
    state.counters["core_share"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["last_position"] = lastPosition;
    TimecodeEngine_free(engine);
}
BENCHMARK(BM_TimecodeEngineTenSeconds)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_Fft256Forward(benchmark::State& state)
{
    Fft256 fft;
    std::vector<float> frame(512);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = float(std::sin(0.01 * double(i)));
    std::vector<float> work(frame);
    for (auto _ : state) {
        fft.forward(work.data());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Fft256Forward);

} // namespace
