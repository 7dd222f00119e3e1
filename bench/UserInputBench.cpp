// The user-mapping plug-in on the real clock over in-memory MIDI ports: a note-on from the port
// to the map's callback (seen by the engine write the callback makes), one ScheduleParameter
// call of a script, and a start with ten maps on ten inputs. Runs in a private home (the driver
// writes its system scripts and maps there).
#include "platform/PlatformMidi.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/support/TestHome.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace Zelvora::PluginTestKit;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct PrivateHome
{
    PrivateHome() { TestHome::setUp(); }
    ~PrivateHome() { TestHome::tearDown(); }
} privateHome;

constexpr int kScheduleCalls = 10000;

std::string mapText(const std::string& name)
{
    return "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- Enabled:1\r\n-- Name:" + name
        + "\r\n-- InterfaceVersion:10000\r\n-- [Header end]\r\n"
          "function OnShortMidiFromController(id, ts, status, d1, d2)\r\n"
          "  InputLib.ScheduleParameter(0, 64000, 0, 0, d2, 0)\r\n"
          "end\r\n"
          "InputLib.Init({[zvx.OnShortMidiFromController] = 'OnShortMidiFromController'})\r\n";
}

// In-memory inputs "Pad 0" .. "Pad n-1", a map for each, the fake host and a driver.
class Rig
{
public:
    explicit Rig(int maps)
    {
        Platform::setMidiBackend(midi);
        std::error_code ignored;
        fs::remove_all(ZvInputDriverUser::mapFolderPath(), ignored);
        fs::create_directories(ZvInputDriverUser::mapFolderPath());
        for (int at = 0; at < maps; ++at) {
            const std::string name = "Pad " + std::to_string(at);
            midi->addSource(name);
            midi->addDestination(name);
            std::ofstream(ZvInputDriverUser::mapFolderPath() + "/map" + std::to_string(at) + ".lua") << mapText(name);
        }
        driverObject = ZvMakeInputDriver<ZvInputDriverUser>(ZvLibraryServices::foundationAndMidiNotifier);
        driver = static_cast<ZvInputDriverUser*>(static_cast<ZvInputDriverBase*>(driverObject));
    }
    ~Rig()
    {
        driver->stop(host.get());
        gui.drain();
        driverObject->release();
        Platform::setMidiBackend(nullptr);
    }

    ZvGuiThreadStandIn gui;
    std::shared_ptr<Platform::FakeMidiBackend> midi = std::make_shared<Platform::FakeMidiBackend>();
    std::unique_ptr<ZvFakeInputHost> host = std::make_unique<ZvFakeInputHost>();
    Platform::AsioUnknown* driverObject = nullptr;
    ZvInputDriverUser* driver = nullptr;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Note-on into the port until the callback's engine write arrives; median over the run.
void BM_NoteOnToCallback(benchmark::State& state)
{
    Rig rig(1);
    if (!rig.driver->start(rig.host.get())) {
        state.SkipWithError("the map did not start");
        return;
    }
    ZvFakeControllerUnit& deck = rig.host->controller(0);
    std::vector<double> latencies;
    uint8_t velocity = 1;
    for (auto _ : state) {
        deck.clearRecords();
        const auto sent = Clock::now();
        rig.midi->deliverShort(0, 0x90u | 60u << 8 | uint32_t(velocity) << 16, 0);
        const auto deadline = sent + std::chrono::seconds(5);
        while (deck.writes().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1e3);
        velocity = uint8_t(velocity % 126 + 1);
    }
    state.counters["median_ms"] = median(latencies);
}
BENCHMARK(BM_NoteOnToCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// One ScheduleParameter call from a script, timed inside the instance thread.
void BM_ScheduleParameter(benchmark::State& state)
{
    Rig rig(1);
    if (!rig.driver->start(rig.host.get())) {
        state.SkipWithError("the map did not start");
        return;
    }
    ZvObjectPtr<ZvInputHardwareUser> instance = rig.driver->instanceAtIndex(0);
    const std::string chunk = "for i = 1, " + std::to_string(kScheduleCalls)
        + " do InputLib.ScheduleParameter(0, 64000, 0, 0, 1, 0) end";
    std::vector<double> perCall;
    for (auto _ : state) {
        rig.host->controller(0).clearRecords();
        double seconds = 0.0;
        instance->runOnInstanceThread([&](lua_State* lua) {
            const auto begin = Clock::now();
            luaL_dostring(lua, chunk.c_str());
            seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        });
        state.SetIterationTime(seconds / kScheduleCalls);
        perCall.push_back(seconds / kScheduleCalls * 1e6);
    }
    state.counters["median_us"] = median(perCall);
}
BENCHMARK(BM_ScheduleParameter)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// A start that runs ten maps on ten inputs, then its stop (not timed).
void BM_StartWithTenMaps(benchmark::State& state)
{
    Rig rig(10);
    std::vector<double> starts;
    for (auto _ : state) {
        rig.host = std::make_unique<ZvFakeInputHost>(); // claims of the last start are gone
        const auto begin = Clock::now();
        const bool started = rig.driver->start(rig.host.get());
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (!started || rig.driver->instanceCount() != 10) {
            state.SkipWithError("the ten maps did not start");
            break;
        }
        state.SetIterationTime(seconds);
        starts.push_back(seconds * 1e3);
        rig.driver->stop(rig.host.get());
    }
    state.counters["median_ms"] = median(starts);
}
BENCHMARK(BM_StartWithTenMaps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
