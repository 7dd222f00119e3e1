// HidDeviceList: the HID devices present now as Windows lists them: one per top-level
// collection of each hidraw node, with its Windows-shaped path ("&colNN" when the node has
// several), the node's ids and product name, and the collection's caps. A node whose descriptor
// cannot be parsed, or that cannot be opened, gives no device. Safe on any thread.
#pragma once

#include "platform/PlatformHid.h"
#include "plugins/framework/hid/HidReportDescriptor.h"

#include <memory>
#include <string>
#include <vector>

namespace Zelvora::Hid {

struct HidDeviceEntry
{
    std::u16string path;
    std::string node;           // what the platform opens
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string productName;    // UTF-8; empty when the device gives none
    std::shared_ptr<const HidCollectionCaps> collection;
};

// Every device of the current platform back end, in node order, then collection order.
std::vector<HidDeviceEntry> presentHidDevices();

// The present device with this path (ASCII case ignored, as Windows paths are); false when
// none has it.
bool findHidDevice(const std::u16string& path, HidDeviceEntry& found);

} // namespace Zelvora::Hid
