// HidReportReader: reads fields out of one report of a top-level collection by the rules of
// the Windows HID library calls the device code was written against (HidP_GetUsageValue,
// HidP_GetUsageValueArray, HidP_GetData), so that decoding answers as it did there. Reads
// nothing outside the report or the caller's buffer. Borrows its collection; safe on any
// thread as long as the collection lives.
#pragma once

#include "plugins/framework/hid/HidReportDescriptor.h"

#include <cstddef>
#include <cstdint>

namespace Zelvora::Hid {

enum class HidStatus {
    success,
    incompatibleReportId,  // the report's id is not the capability's (or none of the type's)
    usageNotFound,
    invalidReportLength,   // the report is shorter than the type's report length
    bufferTooSmall,
    notValueArray,         // an array read of a value whose report count is 1
    isValueArray,          // a single read of a value array
};

// One entry of a data list: a data index and its value; `on` is the low byte of the raw value
// (the two share their storage on Windows, so a value's entry reads as on when its low byte is).
struct HidDataEntry
{
    uint16_t dataIndex = 0;
    uint32_t rawValue = 0;
    uint8_t on() const { return uint8_t(rawValue); }
};

class HidReportReader
{
public:
    explicit HidReportReader(const HidCollectionCaps& collection) : collection_(collection) {}

    // The first value capability of `type` with this usage page and usage, in `linkCollection`
    // (0: anywhere in the collection); null when none.
    const HidCapability* findValue(HidReportType type, uint16_t usagePage, uint16_t linkCollection,
                                   uint16_t usage) const;

    // The single value of a usage. Fails for a capability of another report id and for a value
    // array.
    HidStatus getUsageValue(HidReportType type, uint16_t usagePage, uint16_t linkCollection, uint16_t usage,
                            uint32_t& value, const uint8_t* report, size_t reportLength) const;
    // The fields of a value array, packed as in the report (bitSize * reportCount bits) from
    // bit 0 of `buffer`. Fails for a report count of 1 and for a buffer too small.
    HidStatus getUsageValueArray(HidReportType type, uint16_t usagePage, uint16_t linkCollection, uint16_t usage,
                                 uint8_t* buffer, size_t bufferLength, const uint8_t* report,
                                 size_t reportLength) const;
    // The report's data indices in caps order: one-bit buttons that are set, array selectors
    // present, and each value that is no array. `count` holds the room on entry and the entries
    // on return; bufferTooSmall (with the room filled) when there are more.
    HidStatus getData(HidReportType type, HidDataEntry* entries, size_t& count, const uint8_t* report,
                      size_t reportLength) const;

    // The bytes a value array of this capability takes.
    static size_t valueArrayBytes(const HidCapability& cap)
    {
        return (size_t(cap.bitSize) * cap.reportCount + 7) / 8;
    }

private:
    HidStatus checkReport(HidReportType type, const uint8_t* report, size_t reportLength) const;

    const HidCollectionCaps& collection_;
};

} // namespace Zelvora::Hid
