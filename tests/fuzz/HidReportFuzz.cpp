// Fuzzes the HID report-descriptor parser and the report decoding. The first two bytes give
// the descriptor's length (little-endian), the descriptor follows, then reports of the first
// collection, each a length byte and its bytes. Checks that every capability lies inside its
// report, that the reads never answer more than they were given room for, and that the
// decoder's cookies are the ones its rules allow: values from NLC + 1 to NLC + the value caps,
// a button released only after it was pressed.
#include "plugins/framework/hid/HidReportDecoder.h"
#include "plugins/framework/hid/HidReportDescriptor.h"
#include "plugins/framework/hid/HidReportReader.h"
#include "plugins/framework/hid/ZvHidDelegate.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Zelvora::Hid;

namespace {

class CheckingDelegate : public ZvHidDelegate
{
public:
    CheckingDelegate(uint32_t linkCollections, const std::vector<HidCapability>& valueCaps)
        : firstValue_(linkCollections + 1), lastValue_(linkCollections + uint32_t(valueCaps.size()))
    {
        for (const HidCapability& cap : valueCaps)
            maxReportCount_ = std::max<uint32_t>(maxReportCount_, cap.reportCount);
    }

    void reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length) override
    {
        if (data) {
            FUZZ_CHECK(value == 0);
            // The report count of the capability walked; a usage that two capabilities share is
            // read from the first of them, whose count may differ (even be 1).
            FUZZ_CHECK(length >= 1 && length <= maxReportCount_);
            FUZZ_CHECK(cookie >= firstValue_ && cookie <= lastValue_);
            // A reader may take one byte per field: all of them must be readable (ASan checks).
            for (uint32_t i = 0; i < length; ++i)
                checksum_ += data[i];
            return;
        }
        FUZZ_CHECK(length == 1);
        FUZZ_CHECK(value == 0 || value == 1);
        // The cookie of one button can differ between its press and its release (the base
        // moves with the values read), so the number held is what is checked.
        if (value == 1) {
            ++held_;
            FUZZ_CHECK(held_ <= HidReportDecoder::kButtonStates);
        } else {
            FUZZ_CHECK(held_ > 0);
            --held_;
        }
    }

private:
    uint32_t firstValue_;
    uint32_t lastValue_;
    uint32_t maxReportCount_ = 0;
    size_t held_ = 0;
    uint32_t checksum_ = 0;
};

void checkCaps(const HidCollectionCaps& collection)
{
    for (size_t type = 0; type < kHidReportTypeCount; ++type) {
        const uint32_t length = collection.reportByteLength[type];
        uint32_t indices = 0;
        for (const HidCapability& cap : collection.capabilities[type]) {
            const uint64_t endBit = uint64_t(cap.bitOffset) + uint64_t(cap.bitSize) * cap.reportCount;
            FUZZ_CHECK(1 + (endBit + 7) / 8 <= length);
            FUZZ_CHECK(cap.usageMin <= cap.usageMax);
            FUZZ_CHECK(cap.dataIndexMin <= cap.dataIndexMax);
            FUZZ_CHECK(cap.linkCollection < collection.numberLinkCollectionNodes());
            FUZZ_CHECK(collection.hasReportId(HidReportType(type), cap.reportId));
            indices += cap.dataIndexMax - cap.dataIndexMin + 1u;
        }
        FUZZ_CHECK(indices == collection.dataIndexCount[type]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t descriptorLength = std::min<size_t>(size - 2, data[0] | size_t(data[1]) << 8);
    const uint8_t* descriptor = data + 2;
    HidDescriptorError error = HidDescriptorError::none;
    auto collections = parseHidReportDescriptor(descriptor, descriptorLength, &error);
    FUZZ_CHECK(collections.has_value() == (error == HidDescriptorError::none));
    if (!collections)
        return 0;
    FUZZ_CHECK(!collections->empty());
    for (const HidCollectionCaps& collection : *collections)
        checkCaps(collection);

    const HidCollectionCaps& first = collections->front();
    const size_t inputLength = first.reportByteLength[size_t(HidReportType::input)];
    if (inputLength == 0)
        return 0;
    HidReportDecoder decoder(first);
    CheckingDelegate delegate(first.numberLinkCollectionNodes(), first.valueCaps(HidReportType::input));
    HidReportReader reader(first);
    const uint8_t* next = descriptor + descriptorLength;
    const uint8_t* end = data + size;
    std::vector<uint8_t> report(inputLength);
    while (next < end) {
        const size_t declared = *next;
        ++next;
        const size_t length = std::min<size_t>(declared, size_t(end - next));
        // As the read thread shapes a report: padded with zeros or cut.
        std::fill(report.begin(), report.end(), 0);
        std::copy_n(next, std::min(length, inputLength), report.begin());
        next += length;
        // A report that is exactly as long as the data, so that any read past it is caught.
        std::vector<uint8_t> exact(report);
        HidDataEntry entries[8];
        size_t count = 8;
        reader.getData(HidReportType::input, entries, count, exact.data(), exact.size());
        FUZZ_CHECK(count <= 8);
        decoder.decode(exact.data(), exact.size(), &delegate);
    }
    return 0;
}
