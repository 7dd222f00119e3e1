// The deck area's drawing cost with three loaded decks bound to the real controllers: a full
// repaint at 1920 x 423, and the update tick ("ZvUpdateTimer" to every controller, the wave
// panels' positions, then painting what changed) with two decks playing through the mixer on
// the silent soundcard. Offscreen Qt; a private home.
#include "bench/BenchHome.h"
#include "app/ZvAppPreferences.h"
#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewWave.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "bench/GuiBenchMain.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvWindow.h"
#include "tests/app/DeckFixture.h"
#include "tests/app/panels/WaveFeed.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// Sets up a playing three-deck scene once and measures how long its deck area takes to paint. The
// constructor joins engine, mixer, master and window, feeds the wave panels, loads one track on
// all decks and starts two of them. The benchmarks then use the shared scene pointer, either
// repainting everything or running update ticks on it. Construction and teardown both depend on
// their order, because the parts refer to one another.
struct Scene
{
    Scene()
    {
        AudioUnit::initializeStatics();
        // The silent device is stored as the driver setting before the mixer and master are
        // created.
        ZvAppSettings::store(ZvString::stringWithWideChars(u"SoundcardDriver").get(),
                             Soundcard::ZvSoundcardNull::silentDeviceDictionary().get());
        mixer = ZvControllerMixer::create(0);
        master = ZvControllerMaster::create();
        decks.engine->setController(ZvEngine::kElementMixer, mixer.get());
        decks.engine->setController(ZvEngine::kElementMaster, master.get());
        for (uint32_t i = 0; i < 3; ++i)
            mixer->setInput(AudioUnit::kZvAudioUnitScopeInput, i, decks.deck(i));
        widget.resize(1920, 430);
        window = ZvWindow::windowWithHandle(&widget, ZvBackingStoreBuffered);
        desktop = ZvDesktop::desktop();
        window->setContentView(desktop.get());
        area = ZvViewPlayers::viewPlayersWithFrame(nullptr, {0, 0, 1920, 423});
        desktop->addSubview(area.get());
        widget.show();
        pump();
        area->layoutPanels();
        // The feeds are attached before the tracks are loaded, so they are in place to see each
        // load complete. 60 * 44100 is 2646000 frames, the length of the 60-second track below.
        for (uint32_t i = 0; i < 3; ++i)
            feeds.push_back(std::make_unique<PanelTest::WaveFeed>(decks.player(i), wave(i), 60 * 44100));
        DeckTest::LibraryTrack track = decks.addTrack({}, 60.0);
        for (uint32_t i = 0; i < 3; ++i)
            decks.load(i, track);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Messages must be pumped while waiting, since this thread is the one that handles them.
        // After 60 s the set-up goes on even if a feed has not completed.
        while (std::chrono::steady_clock::now() < deadline
               && !std::all_of(feeds.begin(), feeds.end(), [](auto& feed) { return feed->completed.load(); }))
            pump();
        mixer->start();
        // Decks 0 and 1 run; deck 2 stays loaded but is not started.
        decks.send(0, PlayerParameter_Run, 1.0f);
        decks.send(1, PlayerParameter_Run, 1.0f);
        pump();
    }
    ~Scene()
    {
        mixer->stop();
        // The master listens to the mixer: it goes first.
        decks.engine->setController(ZvEngine::kElementMaster, nullptr);
        master.reset();
        decks.engine->setController(ZvEngine::kElementMixer, nullptr);
        // The feeds were given the area's wave panels, so they go before the area.
        feeds.clear();
        area.reset();
        // Handles messages still queued while the engine and the remaining members exist.
        Threads::ZvThread::processPendingMessages();
    }
    // Valid only while area exists; the index is the deck's number, 0 to 2.
    ZvViewWave* wave(uint32_t i) { return static_cast<ZvViewWave*>(ZvViewPlayers::panelAt(area->waveColumn(), int32_t(i))); }
    static void pump()
    {
        Threads::ZvThread::processPendingMessages();
        QApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the engine, declared first, outlives the rest,
    // and the window goes before the widget it was made on.
    DeckTest::DeckEngine decks{44100, 3};
    ZvObjectPtr<ZvControllerMixer> mixer;
    ZvObjectPtr<ZvControllerMaster> master;
    QWidget widget;
    ZvObjectPtr<ZvWindow> window;
    ZvObjectPtr<ZvDesktop> desktop;
    ZvObjectPtr<ZvViewPlayers> area;
    std::vector<std::unique_ptr<PanelTest::WaveFeed>> feeds;
};

// Null until runGuiBenchmarks, which main passes it to, has set it; the benchmarks use it
// unchecked.
Scene* scene = nullptr;

void BM_DeckAreaFullRepaint(benchmark::State& state)
{
    for (auto _ : state) {
        // Marks the whole area again in each pass, because displayIfNeeded paints only what is
        // marked.
        scene->area->setNeedsDisplay(true);
        scene->window->displayIfNeeded();
    }
}
BENCHMARK(BM_DeckAreaFullRepaint)->Unit(benchmark::kMillisecond);

// One 15 ms tick on the GUI thread; its 99th percentile is reported beside the mean.
void BM_UpdateTick(benchmark::State& state)
{
    ZvObjectPtr<ZvString> tick = ZvString::stringWithWideChars(u"ZvUpdateTimer");
    std::vector<double> times;
    for (auto _ : state) {
        // The tick's period, outside the measured time: the decks play on meanwhile.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        state.ResumeTiming();
        // A clock of its own gives one sample per tick, which the percentile needs; the library's
        // timer yields only the total.
        const auto start = std::chrono::steady_clock::now();
        ZvNotificationCenter::defaultCenter()->postNotificationName(tick.get(), scene->decks.engine.get(), nullptr);
        // Deck 2 gets its position too, although it is not playing.
        for (uint32_t i = 0; i < 3; ++i)
            scene->wave(i)->setPlayPosition(scene->decks.get(i, PlayerParameter_Position));
        scene->window->displayIfNeeded();
        scene->window->flushWindowIfNeeded();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 400 sorted samples the index is 396, so three ticks were as slow or slower. The empty
    // check keeps size() - 1 from wrapping.
    if (!times.empty())
        state.counters["p99_ms"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
}
// 400 ticks with 15 ms pauses take a little over 6 s, well within the 60-second track.
BENCHMARK(BM_UpdateTick)->Unit(benchmark::kMillisecond)->Iterations(400);

} // namespace

int main(int argc, char** argv)
{
    // Must come first and live until the end: the scene stores a setting, which belongs in the
    // private home.
    const BenchHome home;
    return runGuiBenchmarks(argc, argv, scene);
}
