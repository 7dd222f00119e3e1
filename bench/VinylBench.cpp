// The vinyl plug-in over the fake host of its tests: the audio side's render with three decks
// on format 0 and on the Serato CD format in absolute mode, 512-frame buffers at 44.1 kHz
// (target: under 2 % of one core), the Serato CD decoder's worker on one deck's keyed signal,
// steady play and needle drops (target: under 0.5 % of one core per deck), opening the settings
// window (target: under 150 ms) and one refresh of its three decks (target: under 0.5 ms). Its
// own main: Qt's application object first, offscreen.
#include "foundation/ZvNumber.h"
#include "plugins/vinyl/driver/VinylSettingsDialog.h"
#include "plugins/vinyl/driver/VinylSettingsModel.h"
#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"
#include "plugins/vinyl/decoders/ZvSeratoDecoder.h"
#include "plugins/vinyl/decoders/ZvSeratoStreams.h"
#include "tests/plugins/TimecodeSignalFixture.h"
#include "tests/plugins/vinyl/SeratoSignalFixture.h"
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

    explicit Rig(int32_t format = 0)
    {
        host.controllers[kMixerElement]->properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(card.get());
        driver->resetSettings();
        if (!driver->start(&host))
            std::abort();
        ZvInputHardwareVinyl& audio = *driver->hardware();
        audio.setFormat(format);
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
    Rig rig(static_cast<int32_t>(state.range(0)));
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
BENCHMARK(BM_VinylRenderThreeDecks)->Arg(0)->Arg(31)->Unit(benchmark::kMillisecond);

// One deck's Serato CD signal (family 1, forward at speed 1.0) as the worker decodes it: two
// seconds of steady play, or twenty needle drops of 100 ms after 25 ms of a paused player,
// spread over the disc. The decoder is made afresh for every pass.
std::vector<ZvSeratoDecoder::AUDIODATA> seratoCdEntries(bool drops)
{
    static const std::vector<uint8_t> bits = ZvSeratoBitStream(kSeratoCd, 1040000);
    std::vector<ZvSeratoDecoder::AUDIODATA> entries;
    const double cyclesPerFrame = 1000.0 * 1.002317 / kRate;
    const int32_t bursts = drops ? 20 : 1;
    const auto burstFrames = static_cast<int32_t>((drops ? 0.1 : 2.0) * kRate);
    for (int32_t burst = 0; burst < bursts; ++burst) {
        if (drops)
            entries.insert(entries.end(), static_cast<size_t>(0.025 * kRate), ZvSeratoDecoder::AUDIODATA{1, 0.0f});
        VinylTest::KeyedCarrier carrier{bits, 5000.0 + 45000.0 * burst + 123.4, cyclesPerFrame, true};
        for (int32_t i = 0; i < burstFrames; ++i)
            entries.push_back({1, carrier.next()});
    }
    return entries;
}

void BM_SeratoCdDecodeOneDeck(benchmark::State& state)
{
    const std::vector<ZvSeratoDecoder::AUDIODATA> entries = seratoCdEntries(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto decoder = ZvSeratoDecoder::create();
        decoder->setSampleRate(static_cast<uint32_t>(kRate));
        decoder->setMode(true);
        state.ResumeTiming();
        decoder->decodeBits(entries.data(), static_cast<int32_t>(entries.size()));
        benchmark::DoNotOptimize(decoder->position());
    }
    const double audioSeconds = static_cast<double>(entries.size()) / kRate;
    state.counters["core_share"] = benchmark::Counter(audioSeconds * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SeratoCdDecodeOneDeck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
