// ZvHidNotifier: the list of present HID devices, one per top-level collection, filtered by
// usage page, usage, vendor id and product id (0 in a field matches any value). Safe on any
// thread.
#pragma once

#include "foundation/ZvArray.h"

#include <cstdint>

namespace Zelvora::Hid {

class ZvHidNotifier
{
public:
    // Without details the device paths (strings); with details a dictionary per device
    // {"UsbDeviceIdKey": path, "VendorIdKey": number, "ProductIdKey": number,
    // "ProductNameKey": string, absent when the device gives no product string}.
    static ZvObjectPtr<ZvArray> devices(uint16_t usagePage, uint16_t usage, uint16_t vendorId, uint16_t productId,
                                        bool withDetails);
};

} // namespace Zelvora::Hid
