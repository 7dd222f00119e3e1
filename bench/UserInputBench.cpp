// The user-mapping plug-in on the real clock over in-memory MIDI ports: a note-on from the port
// to the map's callback (seen by the engine write the callback makes), one ScheduleParameter
// call of a script, a start with ten maps on ten inputs, and the fast paths: a controller
// message through 300 direct connections, a HID element change through filters, buttons and
// connections, and a 13-character display row. Runs in a private home (the driver writes its
// system scripts and maps there).
#include "bench/BenchHome.h"
#include "ThreadCpuTime.h"
#include "platform/PlatformHid.h"
#include "platform/PlatformMidi.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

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

const BenchHome privateHome;

constexpr int kScheduleCalls = 10000;

const char* const kDefaultBody = "function OnShortMidiFromController(id, ts, status, d1, d2)\r\n"
                                 "  InputLib.ScheduleParameter(0, 64000, 0, 0, d2, 0)\r\n"
                                 "end\r\n";

std::string mapText(const std::string& name, const std::string& body = kDefaultBody)
{
    return "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- Enabled:1\r\n-- Name:" + name
        + "\r\n-- InterfaceVersion:10000\r\n-- [Header end]\r\n" + body
        + "InputLib.Init({[zvx.OnShortMidiFromController] = 'OnShortMidiFromController',\r\n"
          "  [zvx.OnHidDataFromController] = 'OnHid'})\r\n"
          "function OnHid() end\r\n";
}

// In-memory inputs "Pad 0" .. "Pad n-1", a map for each, the fake host and a driver.
class Rig
{
public:
    explicit Rig(int maps, const std::string& body = kDefaultBody)
    {
        Platform::setMidiBackend(midi);
        std::error_code ignored;
        fs::remove_all(ZvInputDriverUser::mapFolderPath(), ignored);
        fs::create_directories(ZvInputDriverUser::mapFolderPath());
        for (int at = 0; at < maps; ++at) {
            const std::string name = "Pad " + std::to_string(at);
            midi->addSource(name);
            midi->addDestination(name);
            std::ofstream(ZvInputDriverUser::mapFolderPath() + "/map" + std::to_string(at) + ".lua")
                << mapText(name, body);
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

// The connections' writes (the start writes the jog resolution on its own).
size_t pitchWrites(const ZvFakeControllerUnit& deck)
{
    const auto writes = deck.writes();
    return size_t(std::count_if(writes.begin(), writes.end(), [](const ParameterWrite& write) { return write.id == 64060; }));
}

// A controller message through 300 direct connections: 299 that do not match, then the one
// that sets the deck's pitch. The input thread is the calling thread.
void BM_ControllerThroughDirectConnections(benchmark::State& state)
{
    const std::string body = std::string(kDefaultBody)
        + "for i = 1, 299 do InputLib.DirectConnect(0, 0xB0, 100 + i % 20, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0) end\r\n"
          "InputLib.DirectConnect(0, 0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0)\r\n";
    Rig rig(1, body);
    if (!rig.driver->start(rig.host.get())) {
        state.SkipWithError("the map did not start");
        return;
    }
    ZvFakeControllerUnit& deck = rig.host->controller(0);
    deck.clearRecords();
    uint32_t value = 0;
    for (auto _ : state) {
        rig.midi->deliverShort(0, 0xB0u | 7u << 8 | (value & 0x7F) << 16, 0);
        ++value;
    }
    if (pitchWrites(deck) != size_t(state.iterations())) state.SkipWithError("a message was not applied");
}
BENCHMARK(BM_ControllerThroughDirectConnections)->Unit(benchmark::kMicrosecond)->Iterations(200000);

// The test device of the plug-in tests: eight buttons, a 2-byte and a 3-byte value array.
std::vector<uint8_t> hidDescriptor()
{
    return {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25,
            0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x05, 0x01, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x09,
            0x30, 0x95, 0x02, 0x81, 0x02, 0x09, 0x31, 0x95, 0x03, 0x81, 0x02, 0x09, 0x32, 0x95, 0x03,
            0x91, 0x02, 0xC0};
}

// One HID element change handled on the calling thread (standing in for the device's read
// thread): two data filters, eight registered buttons, 100 connections of other bytes and the
// knob that takes the change.
void BM_HidChangeThroughConnections(benchmark::State& state)
{
    Platform::HidFakeBackend hid;
    Platform::HidNodeInfo info;
    info.vendorId = 0x1234;
    info.productId = 0x0001;
    info.productName = "Hid Pad";
    info.reportDescriptor = hidDescriptor();
    hid.addDevice(std::move(info));
    ZvGuiThreadStandIn gui;
    ZvFakeInputHost host;
    std::error_code ignored;
    fs::remove_all(ZvInputDriverUser::mapFolderPath(), ignored);
    fs::create_directories(ZvInputDriverUser::mapFolderPath());
    std::ofstream(ZvInputDriverUser::mapFolderPath() + "/hid.lua")
        << "-- [Header start]\r\n-- Type:ControllerInputHid\r\n-- Enabled:1\r\n-- Name:Hid Pad\r\n"
           "-- VendorId:1234\r\n-- ProductId:0001\r\n-- InterfaceVersion:10000\r\n-- [Header end]\r\n"
           "function OnHid() end\r\n"
           "InputLib.Init({[zvx.OnHidDataFromController] = 'OnHid'})\r\n"
           "InputLib.SetRecieveFilter(1, 2) InputLib.SetRecieveFilter(2, 3)\r\n"
           "for bit = 0, 7 do InputLib.RegisterHidButton(0, 2, 1, 2 ^ bit) end\r\n"
           "for i = 1, 100 do InputLib.DirectConnect(0, 2, 1 + i % 2, 0, 0, 0, 0, 1, 0, 0, 64061, 0, 0) end\r\n"
           "InputLib.DirectConnect(0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0)\r\n";
    auto* driverObject = ZvMakeInputDriver<ZvInputDriverUser>(ZvLibraryServices::foundation);
    auto* driver = static_cast<ZvInputDriverUser*>(static_cast<ZvInputDriverBase*>(driverObject));
    if (!driver->start(&host) || driver->instanceCount() != 1) {
        state.SkipWithError("the map did not start");
        driverObject->release();
        return;
    }
    ZvObjectPtr<ZvInputHardwareUser> instance = driver->instanceAtIndex(0);
    uint8_t report[3] = {0, 0, 0};
    instance->reportReceived(2, 0, report, 3); // the cookie's first report goes to the script
    ZvFakeControllerUnit& deck = host.controller(0);
    deck.clearRecords();
    for (auto _ : state) {
        report[0] = uint8_t(report[0] + 1);
        instance->reportReceived(2, 0, report, 3);
    }
    if (pitchWrites(deck) != size_t(state.iterations())) state.SkipWithError("a change was not applied");
    driver->stop(&host);
    gui.drain();
    driverObject->release();
}
BENCHMARK(BM_HidChangeThroughConnections)->Unit(benchmark::kMicrosecond)->Iterations(200000);

// A 13-character text row on a two-deck Denon unit: one DisplayOut call of a script, 26
// messages to the MIDI output, timed inside the instance thread.
void BM_DisplayTextRow(benchmark::State& state)
{
    constexpr int kRows = 1000;
    Rig rig(1, std::string(kDefaultBody) + "InputLib.RegisterControl(5)\r\n");
    if (!rig.driver->start(rig.host.get())) {
        state.SkipWithError("the map did not start");
        return;
    }
    ZvObjectPtr<ZvInputHardwareUser> instance = rig.driver->instanceAtIndex(0);
    const std::string chunk =
        "for i = 1, " + std::to_string(kRows) + " do InputLib.DisplayOut(0, 7, 'Track ' .. i, 0, 0) end";
    std::vector<double> perRow;
    std::vector<double> cpuPerRow;
    for (auto _ : state) {
        double seconds = 0.0;
        double cpuSeconds = 0.0;
        instance->runOnInstanceThread([&](lua_State* lua) {
            const auto begin = Clock::now();
            const double cpuBegin = threadCpuSeconds();
            luaL_dostring(lua, chunk.c_str());
            cpuSeconds = threadCpuSeconds() - cpuBegin;
            seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        });
        state.SetIterationTime(seconds / kRows);
        perRow.push_back(seconds / kRows * 1e6);
        cpuPerRow.push_back(cpuSeconds / kRows * 1e6);
    }
    // Each message yields the processor once sent: on a busy machine the wall time holds the
    // other threads' turns; the instance thread's own time is the second figure.
    state.counters["median_us"] = median(perRow);
    state.counters["cpu_us"] = median(cpuPerRow);
    if (rig.midi->written(0).size() != size_t(state.iterations()) * kRows * 26)
        state.SkipWithError("a row did not send its 26 messages");
}
BENCHMARK(BM_DisplayTextRow)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

} // namespace
