/*
 * Walks the present HID collections, drops those that fail one of the four id filters, and returns
 * the rest as path strings or as detail dictionaries. Vendor and product id come from the device
 * entry, usage page and usage from its collection, so one device can appear once for each matching
 * collection. An exception cuts the list short instead of reaching the caller, who cannot tell a
 * partial list from a full one.
 */
#include "plugins/framework/hid/ZvHidNotifier.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/framework/hid/HidDeviceList.h"

namespace Zelvora::Hid {

namespace {

// Zero is the wildcard: usage page 1 with usage 0 accepts every usage on page 1. An entry whose
// own id is 0 therefore cannot be asked for by itself.
bool matches(uint16_t filter, uint16_t value) { return filter == 0 || filter == value; }

ZvObjectPtr<ZvString> stringOf(const std::u16string& text)
{
    return ZvString::stringWithCharacters(text.data(), uint32_t(text.size()));
}

} // namespace

ZvObjectPtr<ZvArray> ZvHidNotifier::devices(uint16_t usagePage, uint16_t usage, uint16_t vendorId,
                                            uint16_t productId, bool withDetails)
{
    auto list = ZvMutableArray::array();
    // The walk's failures end it with the devices found so far.
    try {
        for (const HidDeviceEntry& device : presentHidDevices()) {
            if (!matches(vendorId, device.vendorId) || !matches(productId, device.productId))
                continue;
            if (!matches(usagePage, device.collection->usagePage) || !matches(usage, device.collection->usage))
                continue;
            auto path = stringOf(device.path);
            if (!withDetails) {
                list->addObject(path.get());
                continue;
            }
            auto details = ZvMutableDictionary::dictionaryWithCapacity(4);
            details->setObjectForKey(path.get(), ZvString::stringWithWideChars(u"UsbDeviceIdKey").get());
            details->setObjectForKey(ZvNumber::numberWithInt(device.vendorId).get(),
                                     ZvString::stringWithWideChars(u"VendorIdKey").get());
            details->setObjectForKey(ZvNumber::numberWithInt(device.productId).get(),
                                     ZvString::stringWithWideChars(u"ProductIdKey").get());
            if (!device.productName.empty())
                details->setObjectForKey(ZvString::stringWithUTF8String(device.productName.c_str()).get(),
                                         ZvString::stringWithWideChars(u"ProductNameKey").get());
            list->addObject(details.get());
        }
    } catch (...) {
    }
    return list;
}

} // namespace Zelvora::Hid
