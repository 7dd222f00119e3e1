// The HID plug-ins on in-memory devices and the fake host: one input report handed to a unit
// until its parameter write is recorded (under 20 us: a DAC3 control state and an XP10 block,
// each moving the fader), and a DAC3 full refresh of one side with a loaded track (under 5 ms),
// whose output reports go through the in-memory device. The plug-in clock stands still, so the
// unit threads only sleep beside the measured calls.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvString.h"
#include "platform/PlatformHid.h"
#include "plugins/dac3/ZvInputDriverDac3.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/xp10/ZvInputDriverXp10.h"
#include "tests/plugins/kit/ZvHidPluginFixture.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/plugins/kit/ZvWaitUntil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <type_traits>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::PluginTestKit;

namespace {

// The same descriptors as the plug-ins' tests: DAC3 select button cookie 2 and 9-byte state
// cookie 4 with a 3-byte output report; XP10 10-byte block cookie 2.
const std::vector<uint8_t> kDac3Descriptor{
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x02, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x02, 0x81, 0x02, 0x75, 0x06, 0x95, 0x01, 0x81, 0x01, 0x06, 0x00, 0xFF, 0xA1, 0x00,
    0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x09, 0x81, 0x02, 0xC0, 0x09, 0x21, 0x95,
    0x02, 0x81, 0x02, 0x09, 0x30, 0x95, 0x03, 0x91, 0x02, 0xC0};
const std::vector<uint8_t> kXp10Descriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, 0x15, 0x00,
                                           0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x0A, 0x81, 0x02, 0xC0};

size_t writesOfPitch(const ZvFakeControllerUnit& deck) { return writesOf(deck, PlayerParameter_Pitch).size(); }

template <class Driver>
struct Rig
{
    Rig(uint16_t vendor, uint16_t product, const std::vector<uint8_t>& descriptor)
    {
        Platform::HidNodeInfo info;
        info.vendorId = vendor;
        info.productId = product;
        info.reportDescriptor = descriptor;
        node = hid.addDevice(std::move(info));
        object = ZvMakeInputDriver<Driver>(ZvLibraryServices::foundation);
        driver = static_cast<Driver*>(object);
        started = driver && driver->start(&host) && driver->unitCount() == 1;
    }

    ~Rig()
    {
        if (driver) {
            driver->stop(&host);
            object->release();
        }
    }

    ZvGuiThreadStandIn gui;
    Platform::HidFakeBackend hid;
    ZvSteppedPluginClock clock{1000.0, ZvClockSleep::waits};
    ZvFakeInputHost host;
    std::string node;
    Platform::AsioUnknown* object = nullptr;
    Driver* driver = nullptr;
    bool started = false;
};

// The unit takes reports once its thread has started: the DAC3's once it listens to the host,
// the XP10's once it accepts input.
bool takesReports(const Dac3::ZvInputHardwareDac3& unit) { return unit.listening(); }
bool takesReports(const Xp10::ZvInputHardwareXp10& unit) { return unit.accepting(); }

// The rig's one unit once it takes reports; null, with the benchmark skipped, when the driver
// found no unit.
template <class Driver>
auto* readyUnit(benchmark::State& state, Rig<Driver>& rig)
{
    using Unit = std::remove_pointer_t<decltype(rig.driver->unitAtIndex(0))>;
    if (!rig.started) {
        state.SkipWithError("no unit");
        return static_cast<Unit*>(nullptr);
    }
    Unit* unit = rig.driver->unitAtIndex(0);
    waitUntil([&] { return takesReports(*unit); });
    return unit;
}

// Hands the unit the two reports in turn, each of which writes the deck's pitch; the fake
// deck's records are emptied (untimed) every thousand reports.
template <size_t Length, class Unit>
void reportsToWrites(benchmark::State& state, Unit& unit, uint32_t cookie, ZvFakeControllerUnit& deck,
                     const std::array<std::array<uint8_t, Length>, 2>& reports)
{
    size_t turn = 0;
    size_t sent = 0;
    size_t writes = 0;
    for (auto _ : state) {
        unit.reportReceived(cookie, 0, reports[turn].data(), uint32_t(Length));
        turn ^= 1;
        if (++sent == 1000) {
            state.PauseTiming();
            writes += writesOfPitch(deck);
            deck.clearRecords();
            sent = 0;
            state.ResumeTiming();
        }
    }
    writes += writesOfPitch(deck);
    state.counters["pitch_writes_per_report"] =
        double(writes) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_Dac3StateToWrite(benchmark::State& state)
{
    Rig<Dac3::ZvInputDriverDac3> rig(Dac3::kVendorId, Dac3::kProductId, kDac3Descriptor);
    Dac3::ZvInputHardwareDac3* unit = readyUnit(state, rig);
    if (!unit)
        return;
    unit->deck(0).settleCount = 0;
    // Fader ends in turn.
    const std::array<std::array<uint8_t, 9>, 2> states{{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0, 0x00},
                                                        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 255, 0x00}}};
    reportsToWrites(state, *unit, Dac3::kStateCookie, rig.host.controller(0), states);
}
BENCHMARK(BM_Dac3StateToWrite)->Unit(benchmark::kMicrosecond);

void BM_Xp10BlockToWrite(benchmark::State& state)
{
    Rig<Xp10::ZvInputDriverXp10> rig(Xp10::kVendorId, Xp10::kProductId, kXp10Descriptor);
    Xp10::ZvInputHardwareXp10* unit = readyUnit(state, rig);
    if (!unit)
        return;
    // Fader ends in turn.
    const std::array<std::array<uint8_t, 10>, 2> blocks{{{0, 0, 0, 0, 0x00, 0x00, 0, 0, 0, 0},
                                                         {0, 0, 0, 0, 0xF0, 0xFF, 0, 0, 0, 0}}};
    reportsToWrites(state, *unit, Xp10::kBlockCookie, rig.host.controller(0), blocks);
}
BENCHMARK(BM_Xp10BlockToWrite)->Unit(benchmark::kMicrosecond);

// The same through the in-memory device: queued as the kernel would deliver it, read by the
// unit's HID read thread, decoded and dispatched; timed until the write is recorded.
void BM_Dac3ReportThroughTheDevice(benchmark::State& state)
{
    Rig<Dac3::ZvInputDriverDac3> rig(Dac3::kVendorId, Dac3::kProductId, kDac3Descriptor);
    Dac3::ZvInputHardwareDac3* unit = readyUnit(state, rig);
    if (!unit)
        return;
    unit->deck(0).settleCount = 0;
    ZvFakeControllerUnit& deck = rig.host.controller(0);
    const std::array<std::vector<uint8_t>, 2> reports{
        std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
        std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 255, 0, 0, 0}};
    size_t turn = 0;
    bool allArrived = true;
    for (auto _ : state) {
        const size_t before = writesOfPitch(deck);
        rig.hid.queueReport(rig.node, reports[turn]);
        turn ^= 1;
        // Spins: a sleep would measure the sleep.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (writesOfPitch(deck) == before && std::chrono::steady_clock::now() < end) {
        }
        allArrived = allArrived && writesOfPitch(deck) > before;
        state.PauseTiming();
        deck.clearRecords();
        state.ResumeTiming();
    }
    state.counters["all_arrived"] = allArrived ? 1 : 0;
}
BENCHMARK(BM_Dac3ReportThroughTheDevice)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_Dac3RefreshOneSide(benchmark::State& state)
{
    Rig<Dac3::ZvInputDriverDac3> rig(Dac3::kVendorId, Dac3::kProductId, kDac3Descriptor);
    ZvFakeControllerUnit& deck = rig.host.controller(0);
    deck.setPropertyValue(PlayerProperty_Track, 0, 0, ZvString::stringWithWideChars(u"track").get());
    deck.setValue(PlayerParameter_TotalFrames, 0, 0, 44100.0f * 240.0f);
    deck.setValue(PlayerParameter_Position, 0, 0, 44100.0f * 61.0f);
    Dac3::ZvInputHardwareDac3* unit = readyUnit(state, rig);
    if (!unit)
        return;
    const size_t before = rig.hid.writes(rig.node).size();
    for (auto _ : state)
        unit->refreshDeck(0, 0, false);
    state.counters["reports_per_refresh"] =
        double(rig.hid.writes(rig.node).size() - before) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_Dac3RefreshOneSide)->Unit(benchmark::kMillisecond);

} // namespace
