/*
 * Builds HID report descriptors as bytes: item() picks a data size, sized() appends prefix and
 * data, and chained calls fix the item order.
 */
#include "tests/plugins/hid/HidDescriptorFixture.h"

namespace HidTest {

Descriptor& Descriptor::item(uint8_t prefix, int64_t value, bool isSigned)
{
    // A signed 255 needs two bytes, FF 00, since a lone FF would read back as -1.
    if (isSigned ? (value >= -128 && value <= 127) : (value >= 0 && value <= 0xFF))
        return sized(prefix, uint32_t(value), 1);
    if (isSigned ? (value >= -32768 && value <= 32767) : (value >= 0 && value <= 0xFFFF))
        return sized(prefix, uint32_t(value), 2);
    return sized(prefix, uint32_t(value), 4);
}

Descriptor& Descriptor::sized(uint8_t prefix, uint32_t value, int size)
{
    // The low two bits hold the size code, where 3 means four data bytes.
    bytes_.push_back(uint8_t(prefix | (size == 4 ? 3 : size)));
    for (int i = 0; i < size; ++i)
        bytes_.push_back(uint8_t(value >> (8 * i)));
    return *this;
}

Descriptor& Descriptor::raw(std::initializer_list<uint8_t> bytes)
{
    bytes_.insert(bytes_.end(), bytes);
    return *this;
}

std::vector<uint8_t> djControllerDescriptor()
{
    Descriptor d;
    d.usagePage(0xFF00).usage(0x01).collection(0x01);
    d.reportId(1);
    d.usagePage(0x09).usageMinimum(1).usageMaximum(16).logicalMinimum(0).logicalMaximum(1);
    d.reportSize(1).reportCount(16).input(0x02);
    d.usagePage(0x01).usage(0x36).collection(0x00);
    d.usage(0x36).logicalMinimum(0).logicalMaximum(255).reportSize(8).reportCount(4).input(0x02);
    d.endCollection();
    d.usage(0x37).logicalMinimum(-127).logicalMaximum(127).reportSize(8).reportCount(1).input(0x06);
    // Usage page 0x01 and the 8-bit size are global items still in force; usage order puts 0x31
    // first in the report.
    d.usage(0x31).usage(0x30).logicalMinimum(0).logicalMaximum(255).reportCount(2).input(0x02);
    // Size 8 and range 0 to 255 carry over, giving seven one-byte outputs.
    d.reportId(2).usagePage(0x08).usageMinimum(1).usageMaximum(7).reportCount(7).output(0x02);
    d.endCollection();
    return d.bytes();
}

} // namespace HidTest
