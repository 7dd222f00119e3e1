#include "plugins/framework/hid/HidReportDecoder.h"

#include "plugins/framework/hid/ZvHidDelegate.h"

#include <algorithm>

namespace Zelvora::Hid {

HidReportDecoder::HidReportDecoder(const HidCollectionCaps& collection)
    : collection_(collection), reader_(collection), valueCaps_(collection.valueCaps(HidReportType::input))
{
    // Room for the largest array, and for one byte per field: a delegate may read its arrays
    // as bytes, `length` of them.
    size_t largestArray = 1;
    for (const HidCapability& cap : valueCaps_)
        largestArray = std::max({largestArray, HidReportReader::valueArrayBytes(cap), size_t(cap.reportCount)});
    valueArray_.assign(largestArray, 0);
}

bool HidReportDecoder::readsReports() const noexcept
{
    return !valueCaps_.empty() && collection_.reportByteLength[size_t(HidReportType::input)] != 0;
}

void HidReportDecoder::decode(const uint8_t* report, size_t length, ZvHidDelegate* delegate)
{
    constexpr HidReportType input = HidReportType::input;

    uint16_t valuesRead = 0;
    for (auto cap = valueCaps_.rbegin(); cap != valueCaps_.rend(); ++cap) {
        if (cap->isRange)
            continue;
        if (cap->reportCount > 1) {
            if (reader_.getUsageValueArray(input, cap->usagePage, cap->linkCollection, cap->usageMin,
                                           valueArray_.data(), valueArray_.size(), report, length)
                == HidStatus::success)
                ++valuesRead;
        } else if (cap->reportCount == 1) {
            uint32_t value = 0;
            if (reader_.getUsageValue(input, cap->usagePage, cap->linkCollection, cap->usageMin, value, report, length)
                == HidStatus::success)
                ++valuesRead;
        }
    }
    const uint16_t linkCollections = collection_.numberLinkCollectionNodes();
    // Button cookies start after the values read, counted in 16 bits (so they wrap below 0);
    // the cookie itself is not cut.
    const uint32_t buttonBase = uint16_t(linkCollections - valuesRead);
    auto reportButton = [&](uint32_t cookie, int32_t value) {
        if (delegate)
            delegate->reportReceived(cookie, value, nullptr, 1);
    };

    size_t entries = dataList_.size();
    if (reader_.getData(input, dataList_.data(), entries, report, length) == HidStatus::success) {
        const size_t indices = std::min<size_t>(collection_.dataIndexCount[size_t(input)], buttonStates_.size());
        size_t position = 0;
        for (size_t i = 0; i < indices; ++i) {
            const uint16_t state = buttonStates_[i];
            if (position >= entries) {
                if (state != 0) {
                    buttonStates_[i] = 0;
                    reportButton(buttonBase + state, 0);
                }
                continue;
            }
            // One look at the entry under the walk's position per data index: the position
            // moves only when its own index is reached and it is (or stays) on, so an entry
            // whose on byte is 0 holds it there for the rest of the report.
            const HidDataEntry& entry = dataList_[position];
            const uint32_t entryState = uint32_t(entry.dataIndex) + 1;
            if (state != 0) {
                if (state < entryState || (state == entryState && entry.on() == 0)) {
                    buttonStates_[i] = 0;
                    reportButton(buttonBase + state, 0);
                } else if (i == entry.dataIndex) {
                    ++position;
                }
            } else if (i == entry.dataIndex && entry.on() != 0) {
                buttonStates_[i] = uint16_t(i + 1);
                reportButton(buttonBase + uint32_t(i) + 1, 1);
                ++position;
            }
        }
    }

    uint32_t k = 0;
    for (auto cap = valueCaps_.rbegin(); cap != valueCaps_.rend(); ++cap) {
        ++k;
        if (cap->isRange || cap->reportCount == 0)
            continue;
        if (reader_.getUsageValueArray(input, cap->usagePage, cap->linkCollection, cap->usageMin, valueArray_.data(),
                                       valueArray_.size(), report, length)
            != HidStatus::success)
            continue;
        if (delegate)
            delegate->reportReceived(linkCollections + k, 0, valueArray_.data(), cap->reportCount);
    }
}

} // namespace Zelvora::Hid
