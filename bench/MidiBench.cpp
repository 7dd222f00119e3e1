// MIDI input: a note-on from the in-memory back end through the open input port, its delegate
// and the parser to handleShortMessage (the latency a controller plug-in sees, median under
// 50 us), and the parser alone over a buffer of mixed short messages and SysEx (over 50 MB/s).
// The in-memory back end delivers on the calling thread, so the latency is the whole path a
// reader thread runs per message: the back end's look-up, the port's one-packet list, the
// delegate and the parser.
#include "platform/PlatformMidi.h"
#include "plugins/framework/ZvMidiPackets.h"
#include "plugins/framework/ZvMidiParser.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "tests/support/TestStrings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::MidiPort;
using Clock = std::chrono::steady_clock;

namespace {

// Stamps the time each short message reaches it; counts what it heard.
class StampingParser final : public ZvMidiParser
{
public:
    void handleSysex(double, uint8_t, const uint8_t*, size_t count) override { sysexBytes += count; }
    void handleShortMessage(double, uint8_t status, uint8_t data1, uint8_t data2) override
    {
        reached = Clock::now();
        ++shortMessages;
        checksum += uint32_t(status) + data1 + data2;
    }

    Clock::time_point reached{};
    uint64_t shortMessages = 0;
    uint64_t sysexBytes = 0;
    uint32_t checksum = 0;
};

// A controller plug-in's side of an input: hands every packet list to its parser.
class ParsingDelegate final : public ZvSourceMidiPortDelegate
{
public:
    void portDidOpen(ZvSourceMidiPort*) override {}
    void portDidClose(ZvSourceMidiPort*) override {}
    void midiPortDidReceivePackets(const ZvMidiPacketList* packets, ZvSourceMidiPort*) override
    {
        parser.parse(packets);
    }

    StampingParser parser;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at];
}

// One note-on per iteration, from the back end's delivery to handleShortMessage. The reported
// time per iteration is the mean latency; the counters give the median, 99th percentile and
// worst, in microseconds.
void BM_NoteOnLatency(benchmark::State& state)
{
    auto backend = std::make_shared<Platform::FakeMidiBackend>();
    Platform::setMidiBackend(backend);
    backend->addSource("DN-HC4500");
    ParsingDelegate delegate;
    {
        ZvObjectPtr<ZvDictionary> sources = ZvSourceMidiPort::sources();
        auto* description = static_cast<ZvDictionary*>(sources->objectForKey(str(u"00").get()));
        ZvObjectPtr<ZvSourceMidiPort> port;
        if (description)
            port = ZvSourceMidiPort::portWithSource(description, &delegate);
        if (!port) {
            state.SkipWithError("the in-memory input did not open");
            Platform::setMidiBackend(nullptr);
            return;
        }

        std::vector<double> latencies;
        latencies.reserve(1 << 20);
        uint32_t milliseconds = 0;
        uint32_t note = 0;
        for (auto _ : state) {
            // Note-on, channel 1, notes and velocities varying.
            const uint32_t message = 0x90u | ((0x24u + note % 48u) << 8) | ((1u + note % 126u) << 16);
            ++note;
            const auto sent = Clock::now();
            backend->deliverShort(0, message, ++milliseconds);
            const double seconds = std::chrono::duration<double>(delegate.parser.reached - sent).count();
            state.SetIterationTime(seconds);
            latencies.push_back(seconds * 1e6);
        }
        state.counters["median_us"] = percentile(latencies, 0.5);
        state.counters["p99_us"] = percentile(latencies, 0.99);
        state.counters["max_us"] = latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
        state.counters["heard"] = double(delegate.parser.shortMessages);
    }
    Platform::setMidiBackend(nullptr);
}
BENCHMARK(BM_NoteOnLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// About `size` bytes as a controller sends them: notes on and off, controller changes with
// running status, pitch bends, clock ticks between them, a two-byte program change and every
// 512 bytes a SysEx of 100 data bytes (a display update).
std::vector<uint8_t> mixedStream(size_t size)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(size + 128);
    uint8_t step = 0;
    size_t nextSysex = 0;
    while (bytes.size() < size) {
        if (bytes.size() >= nextSysex) {
            bytes.insert(bytes.end(), {0xF0, 0x00, 0x20, 0x29});
            for (int i = 0; i < 100; ++i)
                bytes.push_back(uint8_t((step + i) & 0x7F));
            bytes.push_back(0xF7);
            nextSysex += 512;
        }
        const uint8_t channel = step & 0x0F;
        const uint8_t value = step & 0x7F;
        bytes.insert(bytes.end(), {uint8_t(0x90 | channel), value, 0x7F});  // note on
        bytes.insert(bytes.end(), {uint8_t(0xB0 | channel), 0x07, value});  // controller
        bytes.insert(bytes.end(), {0x0A, uint8_t(0x7F - value)});            // running status
        bytes.push_back(0xF8);                                               // clock tick
        bytes.insert(bytes.end(), {uint8_t(0xE0 | channel), 0x00, value});  // pitch bend
        bytes.insert(bytes.end(), {uint8_t(0xC0 | channel), value});         // program change
        bytes.insert(bytes.end(), {uint8_t(0x80 | channel), value, 0x00});  // note off
        ++step;
    }
    return bytes;
}

// The parser over a list of 256-byte packets cut from the mixed stream, the whole list per
// iteration; bytes per second as the throughput.
void BM_ParserMixedBytes(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = mixedStream(size_t(state.range(0)));
    auto packets = ZvMidiPackets::packetsWithBytes(bytes.data(), bytes.size());
    StampingParser parser;
    for (auto _ : state) {
        parser.parse(packets->packetList());
        benchmark::DoNotOptimize(parser.checksum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["short_per_pass"] = double(parser.shortMessages) / iterations;
    state.counters["sysex_bytes_per_pass"] = double(parser.sysexBytes) / iterations;
}
BENCHMARK(BM_ParserMixedBytes)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
