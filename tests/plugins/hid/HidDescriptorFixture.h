// Report descriptors written item by item, for the HID tests: each call appends one short item.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace HidTest {

class Descriptor
{
public:
    // An item of tag/type prefix `prefix` (size bits 0) with `value` in the fewest bytes that
    // hold it (1, 2 or 4; signed when `isSigned`).
    Descriptor& item(uint8_t prefix, int64_t value, bool isSigned = false);
    // The same with exactly `size` data bytes (0, 1, 2 or 4).
    Descriptor& sized(uint8_t prefix, uint32_t value, int size);
    Descriptor& raw(std::initializer_list<uint8_t> bytes);

    Descriptor& usagePage(uint32_t page) { return item(0x04, page); }
    Descriptor& usage(uint32_t usage) { return item(0x08, usage); }
    Descriptor& usageMinimum(uint32_t usage) { return item(0x18, usage); }
    Descriptor& usageMaximum(uint32_t usage) { return item(0x28, usage); }
    Descriptor& logicalMinimum(int32_t value) { return item(0x14, value, true); }
    Descriptor& logicalMaximum(int32_t value) { return item(0x24, value, true); }
    Descriptor& reportSize(uint32_t bits) { return item(0x74, bits); }
    Descriptor& reportCount(uint32_t count) { return item(0x94, count); }
    Descriptor& reportId(uint32_t id) { return item(0x84, id); }
    Descriptor& push() { return sized(0xA4, 0, 0); }
    Descriptor& pop() { return sized(0xB4, 0, 0); }
    Descriptor& collection(uint8_t type) { return sized(0xA0, type, 1); }
    Descriptor& endCollection() { return sized(0xC0, 0, 0); }
    // Main items; 0x02 data, variable, absolute; 0x00 an array; 0x01 constant; 0x06 relative.
    Descriptor& input(uint8_t flags) { return sized(0x80, flags, 1); }
    Descriptor& output(uint8_t flags) { return sized(0x90, flags, 1); }
    Descriptor& feature(uint8_t flags) { return sized(0xB0, flags, 1); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    operator const std::vector<uint8_t>&() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A DJ controller, report id 1, two link collections: 16 buttons (a usage range), in a
// physical collection four 8-bit knobs (one value array), a relative jog, then the Y and X
// faders of one main item; output report 2 with seven 8-bit LEDs.
// Input report: [1][buttons 1-8][buttons 9-16][knob 0..3][jog][fader Y][fader X] (10 bytes).
std::vector<uint8_t> djControllerDescriptor();

} // namespace HidTest
