// Autoplay over a 100,000-track library, whose files exist (autoplay only takes readable
// files): switching autoplay on over the whole list (SwitchOn100k), one shuffle choice after a
// deck ended (ShuffleChoice100k), and one "ZvUpdateTimer" tick through three playing decks and
// the library controller with its view (UpdateTickThreeDecksAndLibrary). A private home,
// offscreen Qt, its own main.
#include "bench/BenchHome.h"
#include "app/ZvControllerServices.h"
#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibrary.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "gui/ZvGuiInitialize.h"
#include "library/ZvDatabase.h"
#include "library/ZvPlaylist.h"
#include "tests/app/ControllerFixture.h"
#include "tests/app/DeckFixture.h"
#include "tests/app/library/LibraryControllerFixture.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>

using namespace Zelvora;

namespace {

constexpr int kTracks = 100000;
std::atomic<double> gNow{5000000.0};
double benchNow() { return gNow.load(); }

ZvObjectPtr<ZvString> text(const std::string& utf8) { return ZvString::stringWithUTF8String(utf8.c_str()); }

// The library and its 100,000 (empty) files, made once; "MusicFolder" names it.
void useLibrary()
{
    const std::string folder = BenchHome::path() + "/library";
    ZvPreferences::preferencesForDomain(text("com.zelvora.torvex").get())
        ->setObjectForKey(text(folder).get(), text("MusicFolder").get());
    if (std::filesystem::exists(folder + "/Torvex Library.zvl"))
        return;
    const std::string music = folder + "/music";
    std::filesystem::create_directories(music);
    ZvControllerLibrary::create();
    auto database = Database::ZvDatabase::databaseWithPath(text(folder + "/Torvex Library.zvl").get());
    database->execute(u"BEGIN");
    for (int i = 0; i < kTracks; ++i) {
        const std::string name = "track" + std::to_string(i) + ".mp3";
        std::ofstream(music + "/" + name) << "x";
        database->executeWithValues(
            u"insert into tracks (Title,Artist,Album,PathOnly,Filename,Scanned,Bpm) values (?1,?2,'Album',?3,?4,1,120)",
            {text("Title " + std::to_string(i)), text("Artist " + std::to_string(i % 500)), text(music), text(name)});
    }
    database->execute(u"END");
}

// The library controller with its view over "All Tracks", in the shared engine with `decks`.
struct Autoplay
{
    explicit Autoplay(ZvController* deck0 = nullptr)
    {
        useLibrary();
        controller = ZvControllerLibrary::create();
        engine = ZvEngine::engine();
        ZvEngine::setSharedEngine(engine.get());
        engine->setController(ZvEngine::kElementLibrary, controller.get());
        if (deck0)
            engine->setController(0, deck0);
        controller->setAutoScan(false);
        // The list, not the current view's selection.
        controller->setProperty(67044, 0, 0, ZvNumber::numberWithBool(false).get());
        controller->setView(&view);
        controller->playlist()->selectList(text("All Tracks").get());
        controller->seedShuffle(7);
    }
    ~Autoplay()
    {
        controller->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 0.0f, 0);
        controller->setView(nullptr);
        for (uint32_t i = 0; i < ZvEngine::kControllerCount; ++i)
            engine->setController(i, nullptr);
        ZvEngine::setSharedEngine(nullptr);
        pumpUntil([] { return false; }, 0.1);
    }
    float mode()
    {
        float value = -1.0f;
        controller->getParameter(LibraryParameter_AutoPlay, 0, 0, &value);
        return value;
    }

    RecordingLibraryView view;
    ZvObjectPtr<ZvControllerLibrary> controller;
    ZvObjectPtr<ZvEngine> engine;
};

void BM_SwitchOn100k(benchmark::State& state)
{
    Autoplay autoplay;
    for (auto _ : state) {
        autoplay.controller->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 1.0f, 0);
        state.PauseTiming();
        if (autoplay.mode() != 1.0f) {
            state.SkipWithError("autoplay did not switch on");
            return;
        }
        autoplay.controller->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 0.0f, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SwitchOn100k)->Unit(benchmark::kMillisecond)->Iterations(10);

// A deck that ended asks for the next track: one shuffle draw over the whole list, the file
// checked, the track record read and handed to the deck.
void BM_ShuffleChoice100k(benchmark::State& state)
{
    ZvObjectPtr<TestController> deck = TestController::make();
    Autoplay autoplay(deck.get());
    autoplay.controller->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 2.0f, 0);
    if (autoplay.mode() != 2.0f) {
        state.SkipWithError("shuffle did not switch on");
        return;
    }
    ZvObjectPtr<ZvString> ended = text("ZvAutoPlayedTrackEnded");
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    for (auto _ : state) {
        // Past the pause that follows every choice.
        gNow.store(gNow.load() + 11.0);
        center->postNotificationName(ended.get(), deck.get(), nullptr);
    }
    if (autoplay.mode() != 2.0f)
        state.SkipWithError("shuffle switched itself off");
}
BENCHMARK(BM_ShuffleChoice100k)->Unit(benchmark::kMillisecond)->Iterations(50);

// The browser's 15 ms tick with three decks playing and the library controller (view attached,
// autoplay off) observing it; the decks render a buffer every few ticks, outside the timing.
void BM_UpdateTickThreeDecksAndLibrary(benchmark::State& state)
{
    DeckTest::DeckEngine decks(44100, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        decks.load(i, decks.addTrack({}, 60.0));
        decks.send(i, PlayerParameter_Run, 1.0f);
    }
    decks.render(4096);
    if (decks.get(0, PlayerParameter_Run) != 1.0f) {
        state.SkipWithError("the decks do not play");
        return;
    }
    useLibrary();
    ZvObjectPtr<ZvControllerLibrary> library = ZvControllerLibrary::create();
    RecordingLibraryView view;
    library->setAutoScan(false);
    library->setView(&view);
    decks.engine->setController(ZvEngine::kElementLibrary, library.get());
    ZvObjectPtr<ZvString> name = text("ZvUpdateTimer");
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    uint32_t ticks = 0;
    for (auto _ : state) {
        if (++ticks % 2 == 0) {
            state.PauseTiming();
            decks.output.clear();
            decks.render(512);
            state.ResumeTiming();
        }
        center->postNotificationName(name.get(), decks.engine.get(), nullptr);
    }
    decks.engine->setController(ZvEngine::kElementLibrary, decks.library.get());
    library->setView(nullptr);
    library = nullptr;
    pumpUntil([] { return false; }, 0.1);
}
BENCHMARK(BM_UpdateTickThreeDecksAndLibrary)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv)
{
    const BenchHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    {
        QApplication application(argc, argv);
        DeckTest::startServices();
        Gui::ZvGuiInitialize();
        ZvSetControllerTimeSource(&benchNow);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        ZvSetControllerTimeSource(nullptr);
    }
    return 0;
}
