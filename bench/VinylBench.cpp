// The vinyl plug-in over the fake host of its tests: the audio side's render with three decks
// on format 0 in absolute mode, 512-frame buffers at 44.1 kHz (target: under 2 % of one core),
// opening the settings window (target: under 150 ms) and one refresh of its three decks
// (target: under 0.5 ms). Its own main: Qt's application object first, offscreen.
#include "foundation/ZvNumber.h"
#include "plugins/vinyl/driver/VinylSettingsDialog.h"
#include "plugins/vinyl/driver/VinylSettingsModel.h"
#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"
#include "tests/plugins/TimecodeSignalFixture.h"
#include "tests/plugins/vinyl/VinylDeckFixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::Vinyl;

namespace {

constexpr uint32_t kFrames = 512;
constexpr double kRate = 44100.0;

// Six inputs: the same format-0 signal on every pair.
ZvObjectPtr<VinylTest::SignalSoundcard> signalCard()
{
    TimecodeSignalSpec spec;
    spec.type = 0;
    spec.seconds = 4.0;
    TimecodeSignal signal = makeTimecodeSignal(spec);
    return VinylTest::SignalSoundcard::make(6, uint32_t(kRate), kFrames, std::move(signal.left), std::move(signal.right));
}

struct Rig
{
    VinylTest::FakeHost host;
    ZvObjectPtr<VinylTest::SignalSoundcard> card = signalCard();
    ZvInputDriverVinyl* driver = new ZvInputDriverVinyl;

    Rig()
    {
        host.controllers[kMixerElement]->properties[kMixerPropertyCurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(card.get());
        driver->resetSettings();
        if (!driver->start(&host))
            std::abort();
        ZvInputHardwareVinyl& audio = *driver->hardware();
        audio.setFormat(0);
        for (int32_t d = 0; d < kVinylDeckCount; ++d) {
            audio.setDeckInput(d, 2 * d);
            audio.setTimecodeOn(d, true);
            audio.setAbsoluteMode(d, true);
        }
    }
    ~Rig()
    {
        driver->stop(&host);
        static_cast<ZvInputDriver*>(driver)->release();
    }
    void render(int buffers)
    {
        for (int i = 0; i < buffers; ++i)
            driver->hardware()->render(0.0, 0, kFrames, nullptr);
    }
};

void BM_VinylRenderThreeDecks(benchmark::State& state)
{
    Rig rig;
    constexpr int kBuffers = 100;
    rig.render(kBuffers); // the decks lock on first
    for (auto _ : state) {
        rig.render(kBuffers);
        // The fake decks keep every packet; they are not part of the cost.
        state.PauseTiming();
        for (int32_t d = 0; d < kVinylDeckCount; ++d)
            rig.host.controllers[static_cast<size_t>(d)]->clearScheduled();
        state.ResumeTiming();
    }
    const double audioSeconds = kBuffers * kFrames / kRate;
    state.counters["core_share"] = benchmark::Counter(audioSeconds * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VinylRenderThreeDecks)->Unit(benchmark::kMillisecond);

void BM_VinylWindowOpen(benchmark::State& state)
{
    Rig rig;
    QWidget parent;
    for (auto _ : state) {
        rig.driver->showWindow(&rig.host, &parent);
        QApplication::processEvents();
        state.PauseTiming();
        rig.driver->showWindow(&rig.host, nullptr);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VinylWindowOpen)->Unit(benchmark::kMillisecond);

void BM_VinylWindowRefreshThreeDecks(benchmark::State& state)
{
    Rig rig;
    rig.render(100);
    VinylSettingsModel& model = rig.driver->settingsModel();
    model.fillDialogLists();
    model.refreshDialog();
    for (auto _ : state) {
        model.timerRefresh();
        benchmark::DoNotOptimize(model.controls().decks[0].speedText.data());
    }
}
BENCHMARK(BM_VinylWindowRefreshThreeDecks)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
