// addHidController: plugs a controller into the in-memory HID back end, as the HID plug-ins'
// tests do; answers the new node's path.
#pragma once

#include "platform/PlatformHid.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Zelvora::PluginTestKit {

inline std::string addHidController(Platform::HidFakeBackend& hid, uint16_t vendor, uint16_t product,
                                    std::vector<uint8_t> descriptor)
{
    Platform::HidNodeInfo info;
    info.vendorId = vendor;
    info.productId = product;
    info.productName = "controller";
    info.reportDescriptor = std::move(descriptor);
    return hid.addDevice(std::move(info));
}

} // namespace Zelvora::PluginTestKit
