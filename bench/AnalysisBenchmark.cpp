// Time to analyse a five-minute track (44.1 kHz stereo dance loop at 128 BPM) as the library
// scanner does, reported as times real time on one core: audio seconds analysed per second
// of processor time. One run with tempo, beat grid and ReplayGain (the scanner's heavy three),
// one with the automatic cue as well, and each analyser on its own. The analysers are made
// once and reset for every track, as a scan over a library uses them; the "Fresh" run makes
// new ones for every track, and so also pays for first touching their signal memory. The
// "Arranged" runs analyse a five-minute arranged track instead of the loop: an intro of hats,
// claps and bass without kicks, a body, a breakdown under a pad and a riff, the body again.
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAutoCues.h"
#include "audio/dsp/ZvBeatDetector.h"
#include "audio/dsp/ZvBpmDetector.h"
#include "audio/dsp/ZvGainDetector.h"
#include "tests/dsp/AnalysisFixture.h"
#include "tests/dsp/ArrangedTrack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 300.0;
constexpr uint32_t kBlock = 8192;

enum Analysers : unsigned
{
    kTempo = 1,
    kGrid = 2,
    kGain = 4,
    kCue = 8,
};

const AnalysisFixture::Track& fiveMinutes()
{
    static const AnalysisFixture::Track track = AnalysisFixture::danceTrack(128.0, kSeconds, kRate);
    return track;
}

// 16 + 64 + 32 + 48 bars at 128 BPM: five minutes.
const AnalysisFixture::Track& fiveArrangedMinutes()
{
    static const AnalysisFixture::Track track = AnalysisFixture::arrangedTrack(
        {.bpm = 128.0, .introBars = 16, .bodyBars = 64, .breakdownBars = 32, .riff = true, .lastBodyBars = 48, .tail = 0.0},
        kRate);
    return track;
}

void analyse(benchmark::State& state, unsigned which, bool fresh = false, bool arranged = false)
{
    Accelerate::initializeAccelerate();
    const AnalysisFixture::Track& track = arranged ? fiveArrangedMinutes() : fiveMinutes();
    const ZvStreamDescription format = AnalysisFixture::floatFormat(kRate, 2);
    // A view list whose records point straight into the track, block by block.
    auto view = ZvAudioBuffers::buffersWithFormat(format, 0);
    ZvBufferList* list = view->bufferList();
    const auto frames = uint32_t(track.channels[0].size());

    auto tempo = ZvBpmDetector::bpmDetectorWithFormat(format, nullptr);
    auto grid = ZvBeatDetector::beatDetectorWithFormat(format, nullptr);
    auto gain = ZvGainDetector::gainDetectorWithFormat(format);
    auto cues = ZvAutoCues::autoCuesWithFormat(format);
    for (auto _ : state) {
        if (fresh) {
            tempo = ZvBpmDetector::bpmDetectorWithFormat(format, nullptr);
            grid = ZvBeatDetector::beatDetectorWithFormat(format, nullptr);
            gain = ZvGainDetector::gainDetectorWithFormat(format);
            cues = ZvAutoCues::autoCuesWithFormat(format);
        } else {
            tempo->reset();
            grid->reset();
            gain->reset();
            cues->reset();
        }
        bool wantsCue = (which & kCue) != 0;
        for (uint32_t at = 0; at < frames; at += kBlock) {
            const uint32_t n = std::min(kBlock, frames - at);
            for (uint32_t c = 0; c < 2; ++c) {
                list->buffers[c].data = const_cast<float*>(track.channels[c].data()) + at;
                list->buffers[c].byteSize = 4 * n;
            }
            if (which & kTempo)
                tempo->analyse(n, list);
            if (which & kGrid)
                grid->analyse(n, list);
            if (which & kGain)
                gain->analyse(n, list);
            if (wantsCue)
                wantsCue = cues->analyse(n, list);
        }
        float bpm = 128.0f;
        if (which & kTempo)
            bpm = tempo->computeBpm();
        if (which & kGrid)
            benchmark::DoNotOptimize(grid->computeBeatGrid(bpm));
        if (which & kGain)
            benchmark::DoNotOptimize(gain->trackGain());
        benchmark::DoNotOptimize(bpm);
        benchmark::DoNotOptimize(cues->cueTime());
    }
    const double audioSeconds = double(state.iterations()) * frames / kRate;
    state.counters["timesRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

} // namespace

static void BM_TempoGridAndGain(benchmark::State& state) { analyse(state, kTempo | kGrid | kGain); }
BENCHMARK(BM_TempoGridAndGain)->Unit(benchmark::kMillisecond);

static void BM_TempoGridAndGainFresh(benchmark::State& state) { analyse(state, kTempo | kGrid | kGain, true); }
BENCHMARK(BM_TempoGridAndGainFresh)->Unit(benchmark::kMillisecond);

static void BM_TempoGridAndGainArranged(benchmark::State& state) { analyse(state, kTempo | kGrid | kGain, false, true); }
BENCHMARK(BM_TempoGridAndGainArranged)->Unit(benchmark::kMillisecond);

static void BM_AllFourAnalysers(benchmark::State& state) { analyse(state, kTempo | kGrid | kGain | kCue); }
BENCHMARK(BM_AllFourAnalysers)->Unit(benchmark::kMillisecond);

static void BM_Tempo(benchmark::State& state) { analyse(state, kTempo); }
BENCHMARK(BM_Tempo)->Unit(benchmark::kMillisecond);

static void BM_BeatGrid(benchmark::State& state) { analyse(state, kGrid); }
BENCHMARK(BM_BeatGrid)->Unit(benchmark::kMillisecond);

static void BM_BeatGridArranged(benchmark::State& state) { analyse(state, kGrid, false, true); }
BENCHMARK(BM_BeatGridArranged)->Unit(benchmark::kMillisecond);

static void BM_ReplayGain(benchmark::State& state) { analyse(state, kGain); }
BENCHMARK(BM_ReplayGain)->Unit(benchmark::kMillisecond);
