// HidReportDecoder: turns the input reports of one top-level collection into button and value
// changes numbered as Windows numbers them for the device's maps: value capabilities from
// NLC + 1 (the last) up, buttons from NLC minus the values read in the report, taken in 16
// bits. Keeps the button states between reports. Owned by one ZvHid and used on its read
// thread only; every buffer is sized from the caps when it is made.
//
//     HidReportDecoder decoder(collection);
//     decoder.decode(report, collection.reportByteLength[0], delegate);  // report id first
#pragma once

#include "plugins/framework/hid/HidReportDescriptor.h"
#include "plugins/framework/hid/HidReportReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelvora::Hid {

class ZvHidDelegate;

class HidReportDecoder
{
public:
    // Button data indices tracked, and room of the data list read from each report.
    static constexpr size_t kButtonStates = 100;
    static constexpr size_t kDataListEntries = 100;

    // Borrows the collection, which must outlive the decoder.
    explicit HidReportDecoder(const HidCollectionCaps& collection);
    HidReportDecoder(const HidReportDecoder&) = delete;
    HidReportDecoder& operator=(const HidReportDecoder&) = delete;

    // True when the collection has input values and an input report: a device without them
    // is never read.
    bool readsReports() const noexcept;
    // Decodes one report of `length` bytes (the input report length, report id first) and
    // hands its changes to the delegate (null: only the states change).
    void decode(const uint8_t* report, size_t length, ZvHidDelegate* delegate);

private:
    const HidCollectionCaps& collection_;
    HidReportReader reader_;
    std::vector<HidCapability> valueCaps_;
    std::vector<uint8_t> valueArray_;
    std::array<HidDataEntry, kDataListEntries> dataList_{};
    std::array<uint16_t, kButtonStates> buttonStates_{};
};

} // namespace Zelvora::Hid
