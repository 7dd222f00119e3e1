/*
 * Reads fields out of a raw report at the positions that the collection's capabilities give. The
 * public reads first pass through checkReport, so a null or short report is refused before its id
 * byte is looked at. Two of them then look up one value capability by usage, for a single field or
 * a packed array, while getData walks all capabilities of the type and lists data indices with
 * their values. Bit offsets start after the id byte, which is why readBits is given report + 1.
 */
#include "plugins/framework/hid/HidReportReader.h"

#include <cassert>
#include <cstring>

namespace Zelvora::Hid {

namespace {

// `bits` bits (at most 32) of the report from bit `bitOffset` of its data (after the report-id
// byte), the report being long enough (checked by the callers).
uint32_t readBits(const uint8_t* data, uint32_t bitOffset, uint32_t bits)
{
    // 64 bits are needed because a 32-bit field starting at bit 7 touches five bytes. At least one
    // bit must be asked for, or lastByte would be wrong.
    uint64_t value = 0;
    const uint32_t firstByte = bitOffset / 8;
    const uint32_t lastByte = (bitOffset + bits - 1) / 8;
    // Goes from the last byte down, so the first byte ends up lowest. For 12 bits at offset 4 in
    // the bytes AB CD, value becomes 0xCDAB and the shift leaves 0xCDA.
    for (uint32_t byte = lastByte + 1; byte-- > firstByte;)
        value = value << 8 | data[byte];
    value >>= bitOffset % 8;
    return bits >= 32 ? uint32_t(value) : uint32_t(value & ((uint64_t(1) << bits) - 1));
}

bool fitsReport(const HidCapability& cap, size_t reportLength)
{
    const uint64_t endBit = uint64_t(cap.bitOffset) + uint64_t(cap.bitSize) * cap.reportCount;
    // The leading 1 is the report-id byte: two 16-bit fields from bit 8 end at bit 40 and need 1 +
    // 5 = 6 bytes.
    return 1 + (endBit + 7) / 8 <= reportLength;
}

} // namespace

const HidCapability* HidReportReader::findValue(HidReportType type, uint16_t usagePage, uint16_t linkCollection,
                                                uint16_t usage) const
{
    // The first match in caps order wins, so within one main item a later usage is met before an
    // earlier one. A linkCollection of 0 matches any collection.
    for (const HidCapability& cap : collection_.caps(type)) {
        if (cap.isButton || cap.usagePage != usagePage)
            continue;
        if (linkCollection != 0 && cap.linkCollection != linkCollection)
            continue;
        if (usage >= cap.usageMin && usage <= cap.usageMax)
            return &cap;
    }
    return nullptr;
}

HidStatus HidReportReader::checkReport(HidReportType type, const uint8_t* report, size_t reportLength) const
{
    const uint16_t expected = collection_.reportByteLength[size_t(type)];
    // The expected length is that of the type's longest report, so a shorter report with another
    // id must be padded to it. Extra bytes are accepted.
    if (!report || expected == 0 || reportLength < expected)
        return HidStatus::invalidReportLength;
    return HidStatus::success;
}

HidStatus HidReportReader::getUsageValue(HidReportType type, uint16_t usagePage, uint16_t linkCollection,
                                         uint16_t usage, uint32_t& value, const uint8_t* report,
                                         size_t reportLength) const
{
    if (HidStatus status = checkReport(type, report, reportLength); status != HidStatus::success)
        return status;
    const HidCapability* cap = findValue(type, usagePage, linkCollection, usage);
    if (!cap)
        return HidStatus::usageNotFound;
    // The lookup ignores report ids, so a usage that was found in a different report is answered
    // here.
    if (cap->reportId != report[0])
        return HidStatus::incompatibleReportId;
    if (cap->reportCount > 1 && !cap->isRange)
        return HidStatus::isValueArray;
    // In a range each usage has its own field: with a minimum of 0x30, usage 0x32 reads field 2.
    const uint32_t field = cap->isRange ? uint32_t(usage - cap->usageMin) : 0;
    if (field >= cap->reportCount || !fitsReport(*cap, reportLength))
        return HidStatus::usageNotFound;
    // The raw bits are returned without sign extension: an 8-bit field holding FF gives 255 even
    // if logicalMin is negative.
    value = readBits(report + 1, cap->bitOffset + field * cap->bitSize, cap->bitSize);
    return HidStatus::success;
}

HidStatus HidReportReader::getUsageValueArray(HidReportType type, uint16_t usagePage, uint16_t linkCollection,
                                              uint16_t usage, uint8_t* buffer, size_t bufferLength,
                                              const uint8_t* report, size_t reportLength) const
{
    if (HidStatus status = checkReport(type, report, reportLength); status != HidStatus::success)
        return status;
    const HidCapability* cap = findValue(type, usagePage, linkCollection, usage);
    if (!cap)
        return HidStatus::usageNotFound;
    if (cap->isRange || cap->reportCount <= 1)
        return HidStatus::notValueArray;
    if (cap->reportId != report[0])
        return HidStatus::incompatibleReportId;
    const size_t bytes = valueArrayBytes(*cap);
    if (!buffer || bufferLength < bytes)
        return HidStatus::bufferTooSmall;
    if (!fitsReport(*cap, reportLength))
        return HidStatus::invalidReportLength;
    std::memset(buffer, 0, bytes);
    const uint32_t totalBits = uint32_t(cap->bitSize) * cap->reportCount;
    // Fields are copied as one run of bits without gaps, so three 12-bit fields fill 36 bits: four
    // whole bytes and a fifth with only its low 4 bits used.
    for (uint32_t bit = 0; bit < totalBits; bit += 8) {
        const uint32_t take = std::min<uint32_t>(8, totalBits - bit);
        buffer[bit / 8] = uint8_t(readBits(report + 1, cap->bitOffset + bit, take));
    }
    return HidStatus::success;
}

HidStatus HidReportReader::getData(HidReportType type, HidDataEntry* entries, size_t& count, const uint8_t* report,
                                   size_t reportLength) const
{
    // The count is the room on entry and the number of entries written on return; it stays 0 when
    // a check below fails.
    const size_t room = count;
    count = 0;
    if (HidStatus status = checkReport(type, report, reportLength); status != HidStatus::success)
        return status;
    // Without report ids the list holds only 0, so the first byte must then be 0.
    if (!collection_.hasReportId(type, report[0]))
        return HidStatus::incompatibleReportId;
    bool overflow = false;
    auto add = [&](uint16_t dataIndex, uint32_t rawValue) {
        if (count < room)
            entries[count++] = HidDataEntry{dataIndex, rawValue};
        else
            overflow = true;
    };
    const auto& caps = collection_.caps(type);
    for (size_t i = 0; i < caps.size(); ++i) {
        const HidCapability& cap = caps[i];
        if (cap.reportId != report[0] || !fitsReport(cap, reportLength))
            continue;
        if (cap.isArray) {
            // The caps of one array item follow one another, last usage first; a selector counts
            // through the item's usages in descriptor order, so from the item's last cap back.
            if (i > 0 && caps[i - 1].isArray && caps[i - 1].mainItem == cap.mainItem)
                continue; // the item was read at its first cap
            size_t last = i;
            while (last + 1 < caps.size() && caps[last + 1].isArray && caps[last + 1].mainItem == cap.mainItem)
                ++last;
            for (uint32_t field = 0; field < cap.reportCount; ++field) {
                const int64_t selector = cap.bitSize == 0
                    ? 0
                    : int64_t(readBits(report + 1, cap.bitOffset + field * cap.bitSize, cap.bitSize));
                // A selector outside the logical range names no usage and gives no entry.
                if (selector < cap.logicalMin || selector > cap.logicalMax)
                    continue;
                int64_t position = selector - cap.logicalMin;
                // For a single usage followed by a range of four, with logicalMin 1, selector 3
                // gives position 2. The single usage takes one off, and position 1 is the range's
                // second data index.
                for (size_t k = last + 1; k-- > i;) {
                    const int64_t usages = int64_t(caps[k].usageMax) - caps[k].usageMin + 1;
                    if (position < usages) {
                        add(uint16_t(caps[k].dataIndexMin + position), 1);
                        break;
                    }
                    position -= usages;
                }
            }
        } else if (cap.isButton) {
            for (uint32_t field = 0; field < cap.reportCount; ++field) {
                if (!readBits(report + 1, cap.bitOffset + field, 1))
                    continue;
                // Fields beyond the capability's usages share its last data index, so that index
                // can appear more than once. Buttons that are off give no entry.
                const uint32_t offset = std::min<uint32_t>(field, cap.dataIndexMax - cap.dataIndexMin);
                add(uint16_t(cap.dataIndexMin + offset), 1);
            }
        } else if (cap.isRange) {
            // Unlike buttons, values are listed even when they are 0, and fields beyond the last
            // data index are left out.
            const uint32_t fields = std::min<uint32_t>(cap.reportCount, cap.dataIndexMax - cap.dataIndexMin + 1u);
            for (uint32_t field = 0; field < fields; ++field)
                add(uint16_t(cap.dataIndexMin + field),
                    readBits(report + 1, cap.bitOffset + field * cap.bitSize, cap.bitSize));
        } else if (cap.reportCount == 1) {
            add(cap.dataIndexMin, readBits(report + 1, cap.bitOffset, cap.bitSize));
        }
        // A value array has no entry: it is read whole with getUsageValueArray.
    }
    return overflow ? HidStatus::bufferTooSmall : HidStatus::success;
}

} // namespace Zelvora::Hid
