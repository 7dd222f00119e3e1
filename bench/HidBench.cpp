// HID report decoding and descriptor parsing: a 64-byte report with 40 value capabilities and
// 100 buttons (target below 20 us), and a 15 KB descriptor (target below 2 ms).
#include "plugins/framework/hid/HidReportDecoder.h"
#include "plugins/framework/hid/HidReportDescriptor.h"
#include "plugins/framework/hid/ZvHidDelegate.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Zelvora::Hid;

namespace {

// Appends one short item: a prefix byte whose low two bits give the data length, then the value,
// low byte first. Four bytes are coded as 3, so size must be 0, 1, 2 or 4. Prefix 0x04 with value
// 0xFF00 and size 2 gives 06 00 FF.
void shortItem(std::vector<uint8_t>& out, uint8_t prefix, uint32_t value, int size)
{
    out.push_back(uint8_t(prefix | (size == 4 ? 3 : size)));
    for (int i = 0; i < size; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Report 1: 100 buttons (13 bytes with padding), 30 single 8-bit values, 10 two-field arrays:
// 64 bytes with the report id.
std::vector<uint8_t> controllerDescriptor()
{
    std::vector<uint8_t> d;
    shortItem(d, 0x04, 0xFF00, 2);
    shortItem(d, 0x08, 0x01, 1);
    shortItem(d, 0xA0, 0x01, 1);
    shortItem(d, 0x84, 1, 1);
    shortItem(d, 0x04, 0x09, 1);
    shortItem(d, 0x18, 1, 1);
    shortItem(d, 0x28, 100, 1);
    shortItem(d, 0x24, 1, 1);
    shortItem(d, 0x74, 1, 1);
    shortItem(d, 0x94, 100, 1);
    shortItem(d, 0x80, 0x02, 1);
    // Four constant bits bring the 100 button bits to 104, so the values after them start on a
    // byte boundary. The one-bit field size is still in force, since global items last until set
    // again.
    shortItem(d, 0x94, 4, 1);
    shortItem(d, 0x80, 0x01, 1);
    shortItem(d, 0x04, 0x01, 1);
    // The logical maximum is a signed item: 255 in one byte would read as -1, hence two bytes. The
    // mask clears the length bits, which shortItem puts back.
    shortItem(d, 0x26 & 0xFC, 0xFF, 2);
    shortItem(d, 0x74, 8, 1);
    for (int i = 0; i < 30; ++i) {
        // A usage is local to the next main item, so each pass has to name its own.
        shortItem(d, 0x08, 0x30 + i, 1);
        shortItem(d, 0x94, 1, 1);
        shortItem(d, 0x80, 0x02, 1);
    }
    for (int i = 0; i < 10; ++i) {
        shortItem(d, 0x08, 0x60 + i, 1);
        shortItem(d, 0x94, 2, 1);
        shortItem(d, 0x80, 0x02, 1);
    }
    shortItem(d, 0xC0, 0, 0);
    return d;
}

// About 15 KB of vendor items over many report ids.
std::vector<uint8_t> largeDescriptor()
{
    std::vector<uint8_t> d;
    shortItem(d, 0x04, 0xFF00, 2);
    shortItem(d, 0x08, 0x01, 1);
    shortItem(d, 0xA0, 0x01, 1);
    shortItem(d, 0x24, 0xFF, 2);
    shortItem(d, 0x74, 8, 1);
    // Each block adds five two-byte items to the 12 bytes above, so the loop stops after 1,535
    // blocks at 15,362 bytes; the closing item makes 15,363.
    for (uint32_t block = 0; d.size() < 15 * 1024; ++block) {
        // Ids run from 1 to 255 and start over, never giving 0, which HID reserves. As 255 is a
        // multiple of 3, an id stays input or output on every round.
        shortItem(d, 0x84, 1 + block % 255, 1);
        shortItem(d, 0x08, block & 0xFF, 1);
        shortItem(d, 0x08, (block + 1) & 0xFF, 1);
        shortItem(d, 0x94, 3, 1);
        shortItem(d, block % 3 == 2 ? 0x90 : 0x80, 0x02, 1);
    }
    shortItem(d, 0xC0, 0, 0);
    return d;
}

class CountingDelegate : public ZvHidDelegate
{
public:
    void reportReceived(uint32_t cookie, int32_t, const uint8_t*, uint32_t) override { sum += cookie; }
    uint64_t sum = 0;
};

void BM_DecodeReport(benchmark::State& state)
{
    const std::vector<uint8_t> descriptor = controllerDescriptor();
    auto collections = parseHidReportDescriptor(descriptor.data(), descriptor.size());
    if (!collections || (*collections)[0].reportByteLength[0] != 64) {
        state.SkipWithError("descriptor not as planned");
        return;
    }
    const HidCollectionCaps& caps = (*collections)[0];
    HidReportDecoder decoder(caps);
    CountingDelegate delegate;
    std::vector<uint8_t> reports[2] = {std::vector<uint8_t>(64), std::vector<uint8_t>(64)};
    for (size_t i = 0; i < 64; ++i) {
        reports[0][i] = uint8_t(i * 7);
        reports[1][i] = uint8_t(i * 13 + 1);
    }
    // Byte 0 is the report id and must be 1 in both. The other bytes differ at every position,
    // because the patterns are an odd number (6i + 1) apart, so each decode meets changed data.
    reports[0][0] = reports[1][0] = 1;
    size_t which = 0;
    for (auto _ : state) {
        decoder.decode(reports[which].data(), 64, &delegate);
        which ^= 1;
    }
    benchmark::DoNotOptimize(delegate.sum);
    state.counters["valueCaps"] = double(caps.valueCaps(HidReportType::input).size());
}
BENCHMARK(BM_DecodeReport)->Unit(benchmark::kMicrosecond);

void BM_ParseDescriptor(benchmark::State& state)
{
    const std::vector<uint8_t> descriptor = largeDescriptor();
    for (auto _ : state) {
        auto collections = parseHidReportDescriptor(descriptor.data(), descriptor.size());
        benchmark::DoNotOptimize(collections);
    }
    state.counters["bytes"] = double(descriptor.size());
}
BENCHMARK(BM_ParseDescriptor)->Unit(benchmark::kMicrosecond);

} // namespace
