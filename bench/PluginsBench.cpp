// The Denon driver's start on the real clock over simulated units: one unit answering on
// channel 0 (under 150 ms), and the same with a silent unit's output added, which is asked on
// every channel until each wait runs out (bounded by 3 s). Then a running HC4500 unit: its
// thread's processor share while nothing changes (under 3 % of one core), one message into the
// output queue (under 1 us), and a 13-cell text line, 26 messages, from the call until the last
// one has left the port (under 20 ms). A device thread answers the identity
// queries every 200 us, as a unit on the USB bus would; the GUI thread stand-in holds the
// host-event registration, which the start only posts. Runs in a private home (the driver reads
// and resets its settings).
#include "bench/BenchHome.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonMidiOutput.h"
#include "plugins/denon/ZvInputDriverDnHc4500.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "plugins/framework/ZvInitializer.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include "ThreadCpuTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Denon;
using namespace Zelvora::PluginTestKit;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char16_t kS3700Path[] = u"\\\\?\\usb#vid_154e&pid_5007#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr auto kDeviceTurn = std::chrono::microseconds(200);

const BenchHome privateHome;

DenonSimulatedUnit unit(const std::string& name, uint8_t channel, uint8_t model, bool silent)
{
    DenonSimulatedUnit simulated;
    simulated.inputName = name;
    simulated.channel = channel;
    simulated.model = model;
    simulated.silent = silent;
    return simulated;
}

// The simulated ports, their answering thread, the fake host and one driver for a benchmark.
class Rig
{
public:
    explicit Rig(bool withSilentUnit)
    {
        simulator.addUnit(unit("DN-HC4500", 0, 65, false));
        if (withSilentUnit)
            simulator.addUnit(unit("DN-HC4500 B", 0, 65, true));
        Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kS3700Path});
        driverObject = ZvMakeInputDriver<ZvInputDriverDnHc4500>(ZvLibraryServices::foundation);
        driver = static_cast<ZvInputDriverDnHc4500*>(driverObject);
        if (driver)
            driver->resetSettings();
        device = std::thread([this] {
            while (running.load(std::memory_order_acquire)) {
                simulator.answerQueries();
                std::this_thread::sleep_for(kDeviceTurn);
            }
        });
    }
    ~Rig()
    {
        if (driver) {
            driver->stop(&host);
            gui.drain();
            driver->resetSettings();
            driverObject->release();
        }
        stopDevice();
        Hid::ZvSetUsbDevicePathsForTesting(std::nullopt);
    }

    // No more answers (and no more processor time of the device thread).
    void stopDevice()
    {
        running.store(false, std::memory_order_release);
        if (device.joinable())
            device.join();
    }

    // Starts the driver and waits until its unit runs its loop with an empty queue.
    ZvInputHardwareDnHc4500* runningUnit()
    {
        if (!driver || !driver->start(&host))
            return nullptr;
        ZvInputHardwareDnHc4500* unit = driver->unitAtIndex(0);
        if (!gui.drainUntil([&] { return unit->eventsRegistered(); }))
            return nullptr;
        // The start screen and the count-in re-sync drain at one message a pass.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (!gui.drainUntil([&] { return unit->output().queuedCount() == 0; }))
            return nullptr;
        return unit;
    }

    // A running unit with the device thread stopped (nothing else takes processor time), or null
    // with the benchmark marked skipped.
    ZvInputHardwareDnHc4500* quietUnit(benchmark::State& state)
    {
        ZvInputHardwareDnHc4500* unit = runningUnit();
        stopDevice();
        if (!unit)
            state.SkipWithError("the unit did not start");
        return unit;
    }

    ZvGuiThreadStandIn gui;
    ZvDenonSimulator simulator;
    ZvFakeInputHost host;
    Platform::AsioUnknown* driverObject = nullptr;
    ZvInputDriverDnHc4500* driver = nullptr;
    std::atomic<bool> running{true};
    std::thread device;
};

// One start per iteration (timed), then a stop and the posted GUI-thread work run (not timed).
// Counters: the units the start found, whether every start succeeded, and the starting
// thread's processor time per start.
void startOnce(benchmark::State& state, bool withSilentUnit)
{
    Rig rig(withSilentUnit);
    if (!rig.driver) {
        state.SkipWithError("the driver was not made");
        return;
    }
    bool allStarted = true;
    uint32_t units = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        const double cpuStarted = threadCpuSeconds();
        const auto started = Clock::now();
        const bool ok = rig.driver->start(&rig.host);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        cpu += threadCpuSeconds() - cpuStarted;
        allStarted = allStarted && ok;
        units = rig.driver->unitCount();
        rig.driver->stop(&rig.host);
        rig.gui.drain();
    }
    state.counters["started"] = allStarted ? 1 : 0;
    state.counters["units"] = units;
    state.counters["cpu_ms"] = 1e3 * cpu / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_DenonStartOneUnit(benchmark::State& state) { startOnce(state, false); }
BENCHMARK(BM_DenonStartOneUnit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DenonStartWithSilentOutput(benchmark::State& state) { startOnce(state, true); }
BENCHMARK(BM_DenonStartWithSilentOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs `work` once per iteration: the process's processor time per wall second, in percent of
// one core.
template <class Work>
void cpuPercentWhile(benchmark::State& state, Work work)
{
    double percent = 0.0;
    for (auto _ : state) {
        const double cpuStarted = processCpuSeconds();
        const auto started = Clock::now();
        work();
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        percent = 100.0 * (processCpuSeconds() - cpuStarted) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent"] = percent;
}

// Processor time of the process (in effect the unit thread: the device thread has stopped and
// this thread sleeps) per second of wall time, in percent of one core.
void BM_DenonIdleUnitThread(benchmark::State& state)
{
    Rig rig(false);
    ZvInputHardwareDnHc4500* unit = rig.quietUnit(state);
    if (!unit)
        return;
    cpuPercentWhile(state, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
}
BENCHMARK(BM_DenonIdleUnitThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// sendMidi with MidiSafeMode on: the append (and the trim once 5000 wait).
void BM_DenonEnqueue(benchmark::State& state)
{
    DenonUnitState unit;
    unit.model = 65;
    unit.channelToDeck[0] = 0;
    DenonMidiOutput output(unit);
    uint8_t value = 0;
    for (auto _ : state)
        output.sendMidi(0xB0, 0x4A, value++ & 0x7F);
    state.counters["queued"] = double(output.queuedCount());
}
BENCHMARK(BM_DenonEnqueue)->Unit(benchmark::kNanosecond);

// A 13-cell line handed to the unit thread until its 26th message has been written.
void BM_DenonLineSent(benchmark::State& state)
{
    Rig rig(false);
    ZvInputHardwareDnHc4500* unit = rig.runningUnit();
    if (!unit) {
        state.SkipWithError("the unit did not start");
        return;
    }
    const auto line = ZvString::stringWithWideChars(u"Twelve chars");
    const auto arguments = ZvArray::arrayWithObjects(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(1).get(),
                                                     line.get(), nullptr);
    bool complete = true;
    for (auto _ : state) {
        const size_t before = rig.simulator.timedReceived(0).size();
        const auto started = Clock::now();
        unit->post(&ZvInputHardwareDnHc4500::postedText, arguments);
        const auto deadline = started + std::chrono::seconds(5);
        while (rig.simulator.timedReceived(0).size() < before + 26 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        complete = complete && rig.simulator.timedReceived(0).size() >= before + 26;
    }
    state.counters["complete"] = complete ? 1 : 0;
}
BENCHMARK(BM_DenonLineSent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One crossfader message from the unit's input port (through the MIDI parser) to the write it
// made being recorded by the fake host; the deck has counted in.
void BM_DenonCrossfaderToWrite(benchmark::State& state)
{
    Rig rig(false);
    ZvInputHardwareDnHc4500* unit = rig.quietUnit(state);
    if (!unit)
        return;
    ZvFakeControllerUnit& mixer = rig.host.controller(kMixerElement);
    bool allWritten = true;
    uint8_t value = 0;
    for (auto _ : state) {
        mixer.clearRecords();
        const uint32_t message = 0xB0u | 83u << 8 | uint32_t(value++ & 0x7F) << 16;
        const auto started = Clock::now();
        rig.simulator.backend().deliverShort(0, message, 0);
        const bool written = !mixer.writes().empty();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        allWritten = allWritten && written;
    }
    state.counters["written"] = allWritten ? 1 : 0;
}
BENCHMARK(BM_DenonCrossfaderToWrite)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// A jog stream of 1000 messages a second for 2 s on a playing deck (each one a scratch write),
// with the unit thread running: the process's processor time per wall second, in percent of
// one core, and the part spent handling the messages on the input thread.
void BM_DenonJogStream(benchmark::State& state)
{
    Rig rig(false);
    ZvInputHardwareDnHc4500* unit = rig.quietUnit(state);
    if (!unit)
        return;
    unit->deck(0).trackLoaded = true;
    ZvFakeControllerUnit& player = rig.host.controller(0);
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    double handling = 0.0;
    double wall = 0.0;
    cpuPercentWhile(state, [&] {
        const auto started = Clock::now();
        auto next = started;
        for (int32_t n = 0; n < 2000; ++n) {
            const double cpuStarted = threadCpuSeconds();
            rig.simulator.backend().deliverShort(0, 0xB0u | 81u << 8 | uint32_t(n % 2 ? 65 : 63) << 16, 0);
            handling += threadCpuSeconds() - cpuStarted;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        wall += std::chrono::duration<double>(Clock::now() - started).count();
        player.clearRecords();
    });
    // The input thread's share alone (the sender's own waking is the system's MIDI thread's).
    state.counters["input_cpu_percent"] = wall > 0.0 ? 100.0 * handling / wall : 0.0;
}
BENCHMARK(BM_DenonJogStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// refreshTick over the four decks with nothing to redraw (no track, no overlay, no scroll), on a
// unit whose thread still waits for its registration, so that only this thread ticks.
void BM_DenonRefreshTickFourDecks(benchmark::State& state)
{
    Rig rig(false);
    if (!rig.driver || !rig.driver->start(&rig.host)) {
        state.SkipWithError("the unit did not start");
        return;
    }
    ZvInputHardwareDnHc4500* unit = rig.driver->unitAtIndex(0);
    rig.stopDevice();
    for (int32_t d = 0; d < kHostDecks; ++d) {
        unit->deck(d).firstMessageSeen = true;
        unit->deck(d).fieldsDirty = false;
    }
    double now = 1000.0;
    for (auto _ : state) {
        now += 0.02;
        for (int32_t d = 0; d < kHostDecks; ++d)
            unit->refreshTick(d, now);
    }
    state.counters["sent"] = double(rig.simulator.backend().written(0).size());
}
BENCHMARK(BM_DenonRefreshTickFourDecks)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Deck select (note 22) on an HC4500 in MidiSafeMode until the new deck is drawn whole: the
// track read on the GUI thread, the re-sync queued on the unit thread and drained at its pace.
void BM_DenonDeckSelectRedrawn(benchmark::State& state)
{
    Rig rig(false);
    ZvInputHardwareDnHc4500* unit = rig.quietUnit(state);
    if (!unit)
        return;
    unit->setMidiSafeMode(true);
    bool allDrawn = true;
    for (auto _ : state) {
        const int32_t before = unit->channelToDeck(0);
        const auto started = Clock::now();
        rig.simulator.backend().deliverShort(0, 0x90u | 22u << 8 | 0x7Fu << 16, 0);
        rig.simulator.backend().deliverShort(0, 0x80u | 22u << 8, 0);
        // The new deck's re-sync is queued once the GUI thread has read its track ...
        const bool queued = rig.gui.drainUntil([&] { return unit->output().queuedCount() > 0; }, 10.0);
        // ... and sent at the queue's pace.
        const bool drained = rig.gui.drainUntil([&] { return unit->output().queuedCount() == 0; }, 10.0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        allDrawn = allDrawn && queued && drained && unit->channelToDeck(0) != before;
        // The new deck counts in before its buttons work again.
        rig.gui.drainUntil([&] { return unit->deck(unit->channelToDeck(0)).startCountdown.load() == 0; }, 10.0);
    }
    state.counters["drawn"] = allDrawn ? 1 : 0;
}
BENCHMARK(BM_DenonDeckSelectRedrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
