// The serial controllers' plug-in on simulated controllers behind pseudo-terminals, real clock:
// a button packet written on the controller's side until the deck records its write (median
// under 5 ms); the driver's start with one DAC-2 answering with its 42-byte reply (under 1 s),
// and with one port that never answers (at most 2.1 s). Runs in the benchmark program's private home.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "plugins/dac2/ZvInputDriverDac2.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/framework/serial/ZvSerialPort.h"
#include "tests/plugins/dac2/Dac2SimulatorFixture.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::Dac2;
using namespace Zelvora::PluginTestKit;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the serial plug-in against simulated controllers and times it by hand with a steady clock.
// The packet benchmark starts one hardware unit directly on the simulator's port and waits for the
// deck to record a cue write. The start benchmarks go through the whole driver, so they first
// replace the list of available ports with the simulator's single port, and they remove that
// replacement when done.
void usePort(const Dac2Simulator& simulator)
{
    ZvObjectPtr<ZvMutableArray> ports = ZvMutableArray::arrayWithCapacity(1);
    ports->addObject(simulator.portName().get());
    SerialPort::ZvSerialPort::overrideAvailablePorts(ports.get());
}

// Counts over the deck's whole record, so a new write shows up as a count above an earlier
// reading.
size_t cueWrites(ZvFakeControllerUnit& deck)
{
    size_t count = 0;
    for (const ParameterWrite& write : deck.writes())
        count += write.id == PlayerParameter_Cue;
    return count;
}

void BM_PacketToDeckWrite(benchmark::State& state)
{
    ZvGuiThreadStandIn gui;
    ZvFakeInputHost host;
    host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, ZvString::stringWithUTF8String("track").get());
    Dac2Simulator simulator;
    ZvObjectPtr<ZvInputHardwareDac2> unit = ZvInputHardwareDac2::start(simulator.portName().get(), 0, &host, false);
    // Waiting for the first identity request makes sure the unit is already talking to the port
    // before anything is timed.
    if (!unit || !simulator.waitForIdentityRequests(1, 10.0)) {
        state.SkipWithError("the unit did not start");
        return;
    }
    for (auto _ : state) {
        // Taken before the packet is sent; read afterwards, it could already include the write
        // being waited for.
        const size_t before = cueWrites(host.controller(0));
        const auto start = Clock::now();
        simulator.send({0x90, 0x51, 0x40, 0x7F});
        // Yielding avoids the delay a sleep would add to a figure of a few milliseconds. A write
        // that never comes ends the wait after 5 s and shows as a very long sample.
        while (cueWrites(host.controller(0)) == before && Clock::now() - start < std::chrono::seconds(5))
            std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The third byte returns from 0x40 to 0x00 outside the timed part, so the next pass's 0x40
        // is a change again.
        simulator.send({0x90, 0x51, 0x00, 0x7F});
    }
    unit->stopAndJoin();
}
BENCHMARK(BM_PacketToDeckWrite)->UseManualTime()->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void startWith(benchmark::State& state, Dac2SimulatorOptions options, size_t units)
{
    ZvGuiThreadStandIn gui;
    ZvFakeInputHost host;
    for (auto _ : state) {
        // A new simulator and driver in each pass make every start a first start.
        Dac2Simulator simulator(options);
        usePort(simulator);
        auto* driver = static_cast<ZvInputDriverDac2*>(ZvMakeInputDriver<ZvInputDriverDac2>(ZvLibraryServices::foundation));
        const auto start = Clock::now();
        const bool started = driver->start(&host);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Checked after the time is taken. Both conditions count: with a silent port the start
        // must still succeed, but with no units.
        if (!started || driver->unitCount() != units)
            state.SkipWithError("the start did not find what it should");
        driver->stop(&host);
        static_cast<ZvInputDriver*>(driver)->release();
    }
    // Done after the loop, so the list no longer names the port of a simulator that is gone.
    SerialPort::ZvSerialPort::overrideAvailablePorts(nullptr);
}

void BM_StartOneDac2(benchmark::State& state) { startWith(state, {}, 1); }
BENCHMARK(BM_StartOneDac2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StartSilentPort(benchmark::State& state) { startWith(state, {.silent = true}, 0); }
BENCHMARK(BM_StartSilentPort)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
