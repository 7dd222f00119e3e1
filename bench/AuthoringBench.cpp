// Map-script authoring: rewriting the header of a 1 MB map through the safe rewrite (read,
// edit, write, flush to disk, rename), and a driver start that installs all eight system
// scripts into an empty folder. Runs in a private home.
#include "bench/BenchHome.h"
#include "foundation/ZvFoundation.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace Zelvora::PluginTestKit;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const BenchHome privateHome;

constexpr size_t kMapBytes = 1024 * 1024;

void BM_RewriteHeaderOf1MBMap(benchmark::State& state)
{
    ZvGuiThreadStandIn gui; // the foundation, as the plug-in has it
    const fs::path folder = fs::path(ZvInputDriverUser::mapFolderPath());
    fs::create_directories(folder);
    const fs::path map = folder / "big.lua";
    {
        std::ofstream out(map, std::ios::binary);
        out << "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- Name:Pad\r\n-- Enabled:1\r\n"
               "-- InterfaceVersion:0\r\n-- JogwheelResolution: 200\r\n-- [Header end]\r\n";
        for (size_t written = 0; written < kMapBytes; written += 64)
            out << "\tsection_players.Play(paramValue, 1) -- ctrl in:90 00010 3C x\r\n";
    }
    ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
    ZvMapHeader header;
    if (!generator->openMap(ZvString::stringWithUTF8String(map.c_str()).get(), &header)) {
        state.SkipWithError("the map did not open");
        return;
    }
    int resolution = 16;
    for (auto _ : state) {
        header.JogwheelResolution = resolution++;
        const auto begin = Clock::now();
        const bool written = generator->writeMapHeader(true, header);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!written) {
            state.SkipWithError("the rewrite failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(map)));
    fs::remove(map);
}
BENCHMARK(BM_RewriteHeaderOf1MBMap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// A start into an empty system-script folder writes all eight scripts (and the engine's ids).
void BM_StartInstallsEightScripts(benchmark::State& state)
{
    ZvGuiThreadStandIn gui;
    ZvFakeInputHost host;
    fs::create_directories(ZvInputDriverUser::mapFolderPath());
    Platform::AsioUnknown* object = ZvMakeInputDriver<ZvInputDriverUser>(ZvLibraryServices::foundationAndMidiNotifier);
    auto* driver = static_cast<ZvInputDriverUser*>(static_cast<ZvInputDriverBase*>(object));
    for (auto _ : state) {
        fs::remove_all(ZvInputDriverUser::systemFolderPath());
        const auto begin = Clock::now();
        driver->start(&host); // no map: only the installation has work to do
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        driver->stop(&host);
        if (!fs::exists(fs::path(ZvInputDriverUser::systemFolderPath()) / "events_libutils.lua")) {
            state.SkipWithError("the scripts were not installed");
            break;
        }
    }
    gui.drain();
    object->release();
}
BENCHMARK(BM_StartInstallsEightScripts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
