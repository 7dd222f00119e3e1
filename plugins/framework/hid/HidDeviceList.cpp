/*
 * Builds the device list afresh on every call: it asks the platform back end for its nodes, parses
 * each node's report descriptor and makes one entry per collection found there. The lookup by path
 * runs that whole enumeration again and moves the match out, so nothing is cached between calls.
 */
#include "plugins/framework/hid/HidDeviceList.h"

#include <algorithm>

namespace Zelvora::Hid {

namespace {

char16_t foldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit; }

bool samePath(const std::u16string& a, const std::u16string& b)
{
    // The sizes are compared first because this form of std::equal reads as many units from b as a
    // holds.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

} // namespace

std::vector<HidDeviceEntry> presentHidDevices()
{
    std::vector<HidDeviceEntry> devices;
    for (const Platform::HidNodeInfo& node : Platform::hidBackend().enumerate()) {
        auto collections = parseHidReportDescriptor(node.reportDescriptor.data(), node.reportDescriptor.size());
        if (!collections)
            continue;
        // As on Windows, a device this user cannot open for reading and writing is not listed.
        if (!Platform::hidBackend().open(node.node))
            continue;
        // Numbers in the path count from 1: two collections ask for 1 and 2, a lone one passes 0.
        const bool several = collections->size() > 1;
        for (size_t i = 0; i < collections->size(); ++i) {
            HidDeviceEntry entry;
            entry.path = Platform::hidNodeDevicePath(node, several ? int(i + 1) : 0);
            entry.node = node.node;
            entry.vendorId = node.vendorId;
            entry.productId = node.productId;
            entry.productName = node.productName;
            entry.collection = std::make_shared<const HidCollectionCaps>(std::move((*collections)[i]));
            devices.push_back(std::move(entry));
        }
    }
    return devices;
}

bool findHidDevice(const std::u16string& path, HidDeviceEntry& found)
{
    for (HidDeviceEntry& entry : presentHidDevices()) {
        if (samePath(entry.path, path)) {
            found = std::move(entry);
            return true;
        }
    }
    return false;
}

} // namespace Zelvora::Hid
