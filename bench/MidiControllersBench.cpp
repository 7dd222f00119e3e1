// The Ion and Hercules plug-ins over simulated controllers on the real clock: one MIDI message
// from the controller to the host write it makes (the input thread's whole path: the back end's
// delivery, the parser, the control handler and the host call), an idle unit thread's share of
// one core, and the Hercules start with the controller answering 17 times at once or only once.
// A device thread sends what the Hercules controller says once its input is open, every 200 us.
#include "plugins/framework/ZvInitializer.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"
#include "plugins/hercules/ZvInputDriverHercules.h"
#include "plugins/ion/ZvInputDriverIon.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include "ThreadCpuTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

using namespace Zelvora;
using namespace Zelvora::PluginTestKit;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char16_t kIonPath[] = u"\\\\?\\usb#vid_15e4&pid_0111#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char16_t kHerculesPath[] = u"\\\\?\\usb#vid_06f8&pid_b105#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char kIonName[] = "Ion Discover DJ";
constexpr char kHerculesName[] = "Hercules DJ Console Rmx";
constexpr auto kDeviceTurn = std::chrono::microseconds(200);
constexpr auto kIdleWindow = std::chrono::seconds(2);

// Nanoseconds each thread of the process has run, by thread id (the scheduler's own count).
std::map<std::string, uint64_t> threadRunTimes()
{
    std::map<std::string, uint64_t> times;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return times;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
        uint64_t ran = 0;
        if (stat >> ran)
            times[entry->d_name] = ran;
    }
    closedir(tasks);
    return times;
}

std::vector<std::vector<uint8_t>> answers(int32_t count)
{
    return std::vector<std::vector<uint8_t>>(size_t(count), std::vector<uint8_t>{0xB2, 0x50, 0});
}

// The simulated controller, its device thread, the fake host and one driver.
template <class Driver>
class Rig
{
public:
    Rig(const char16_t* devicePath, const char* name)
    {
        simulator.addController(name);
        Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{devicePath});
        driverObject = ZvMakeInputDriver<Driver>(ZvLibraryServices::foundation);
        driver = static_cast<Driver*>(driverObject);
        device = std::thread([this] {
            while (running.load(std::memory_order_acquire)) {
                simulator.pump();
                std::this_thread::sleep_for(kDeviceTurn);
            }
        });
    }
    ~Rig()
    {
        if (driver) {
            driver->stop(&host);
            gui.drain();
            driverObject->release();
        }
        running.store(false, std::memory_order_release);
        device.join();
        Hid::ZvSetUsbDevicePathsForTesting(std::nullopt);
    }

    // Starts and waits until the unit has registered its events and run its first pass.
    bool startUnit()
    {
        if (!driver || !driver->start(&host))
            return false;
        return gui.drainUntil([&] {
            ZvMidiControllerUnit* unit = driver->unitAtIndex(0);
            return unit && unit->eventsRegistered() && unit->passes() > 0;
        });
    }

    ZvGuiThreadStandIn gui;
    ZvMidiControllerSimulator simulator;
    ZvFakeInputHost host;
    Platform::AsioUnknown* driverObject = nullptr;
    Driver* driver = nullptr;
    std::atomic<bool> running{true};
    std::thread device;
};

// One control change per iteration, timed from the send to the write it made being recorded.
template <class Driver>
void messageToWrite(benchmark::State& state, const char16_t* path, const char* name, std::vector<uint8_t> message,
                    uint32_t element, uint32_t id)
{
    Rig<Driver> rig(path, name);
    if (name == std::string(kHerculesName))
        rig.simulator.queueOnceOpen(name, answers(17));
    if (!rig.startUnit()) {
        state.SkipWithError("the unit did not start");
        return;
    }
    ZvFakeControllerUnit& target = rig.host.controller(element);
    bool allWritten = true;
    for (auto _ : state) {
        target.clearRecords();
        const auto started = Clock::now();
        rig.simulator.send(name, message);
        const bool written = !writesTo(target, id).empty();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        allWritten = allWritten && written;
    }
    state.counters["written"] = allWritten ? 1 : 0;
}

void BM_IonCrossfaderToWrite(benchmark::State& state)
{
    messageToWrite<Ion::ZvInputDriverIon>(state, kIonPath, kIonName, {0xB0, 10, 64}, kMixerElement,
                                          MixerParameter_Crossfade);
}
BENCHMARK(BM_IonCrossfaderToWrite)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_HerculesVolumeToWrite(benchmark::State& state)
{
    messageToWrite<Hercules::ZvInputDriverHercules>(state, kHerculesPath, kHerculesName, {0xB2, 50, 100},
                                                    kMixerElement, MixerParameter_InputVolume);
}
BENCHMARK(BM_HerculesVolumeToWrite)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// The unit thread's processor time over 2 s of idling (the busiest thread besides this one; the
// device thread is stopped): its share of one core, in percent.
template <class Driver>
void idleUnit(benchmark::State& state, const char16_t* path, const char* name)
{
    Rig<Driver> rig(path, name);
    if (name == std::string(kHerculesName))
        rig.simulator.queueOnceOpen(name, answers(17));
    if (!rig.startUnit()) {
        state.SkipWithError("the unit did not start");
        return;
    }
    rig.running.store(false, std::memory_order_release);
    rig.device.join();
    rig.device = std::thread([] {});
    const std::string self = std::to_string(gettid());
    double share = 0.0;
    for (auto _ : state) {
        const auto before = threadRunTimes();
        const auto started = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const auto after = threadRunTimes();
        state.SetIterationTime(wall);
        uint64_t busiest = 0;
        for (const auto& [thread, ran] : after) {
            auto earlier = before.find(thread);
            if (thread != self && earlier != before.end())
                busiest = std::max(busiest, ran - earlier->second);
        }
        share = 100.0 * double(busiest) * 1e-9 / wall;
    }
    state.counters["core_percent"] = share;
}

void BM_IonIdleUnitThread(benchmark::State& state) { idleUnit<Ion::ZvInputDriverIon>(state, kIonPath, kIonName); }
BENCHMARK(BM_IonIdleUnitThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HerculesIdleUnitThread(benchmark::State& state)
{
    idleUnit<Hercules::ZvInputDriverHercules>(state, kHerculesPath, kHerculesName);
}
BENCHMARK(BM_HerculesIdleUnitThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One Hercules start per iteration (timed), the controller answering `count` times once its
// input is open; then a stop and the posted GUI-thread work (not timed).
void herculesStart(benchmark::State& state, int32_t count)
{
    Rig<Hercules::ZvInputDriverHercules> rig(kHerculesPath, kHerculesName);
    bool allStarted = true;
    for (auto _ : state) {
        rig.simulator.queueOnceOpen(kHerculesName, answers(count));
        const auto started = Clock::now();
        const bool ok = rig.driver && rig.driver->start(&rig.host);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        allStarted = allStarted && ok;
        if (rig.driver)
            rig.driver->stop(&rig.host);
        rig.gui.drain();
    }
    state.counters["started"] = allStarted ? 1 : 0;
}

void BM_HerculesStartSeventeenAnswers(benchmark::State& state) { herculesStart(state, 17); }
BENCHMARK(BM_HerculesStartSeventeenAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HerculesStartOneAnswer(benchmark::State& state) { herculesStart(state, 1); }
BENCHMARK(BM_HerculesStartOneAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
