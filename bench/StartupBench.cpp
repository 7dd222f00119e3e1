// The program's start and end as the user sees them, on Qt's offscreen platform in a private
// home with a library of 10,000 tracks and the silent soundcard ("No Sound"): from the start of
// the application to its frame shown, and from the close request to the end of the run (no deck
// playing). Targets: under 1.5 s and under 1 s.
#include "bench/BenchHome.h"
#include "app/program/ZvApplicationOMBREL.h"
#include "app/program/ZvFrameOMBREL.h"
#include "foundation/ZvFoundation.h"
#include "gui/ZvAlert.h"
#include "gui/ZvThreadTimer.h"
#include "tests/app/program/ProgramFixture.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTracks = 10000;

struct Times
{
    double startUp = 0.0;
    double close = 0.0;
    bool shown = false;
};

Times runOnce()
{
    Times times;
    ZvApplicationOMBREL application;
    Clock::time_point closeAsked;
    const auto started = Clock::now();
    Zelvora::Gui::ZvThreadTimer::setTimer(1, [&](uint32_t id) {
        if (!application.frame() || !application.frame()->isVisible())
            return;
        Zelvora::Gui::ZvThreadTimer::killTimer(id);
        times.shown = true;
        times.startUp = std::chrono::duration<double>(Clock::now() - started).count();
        closeAsked = Clock::now();
        application.frame()->requestClose();
    });
    char name[] = "torvex";
    char* argv[] = {name, nullptr};
    application.Run(1, argv);
    times.close = std::chrono::duration<double>(Clock::now() - closeAsked).count();
    return times;
}

// One run per iteration; `part` picks the time reported.
void runs(benchmark::State& state, double Times::*part)
{
    for (auto _ : state) {
        Times times = runOnce();
        if (!times.shown) {
            state.SkipWithError("the frame never showed");
            return;
        }
        state.SetIterationTime(times.*part);
    }
}

void BM_StartUpToShownFrame(benchmark::State& state) { runs(state, &Times::startUp); }
BENCHMARK(BM_StartUpToShownFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CloseToExit(benchmark::State& state) { runs(state, &Times::close); }
BENCHMARK(BM_CloseToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    const BenchHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int result = 0;
    {
        QApplication qt(argc, argv);
        Zelvora::ZvStartServices();
        ProgramTest::makeLibrary(BenchHome::path() + "/music", kTracks);
        ProgramTest::useSilentSoundcard();
        Zelvora::ZvStopServices();
        ZvApplicationOMBREL::setInstanceName("torvex-bench");
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return result;
}
