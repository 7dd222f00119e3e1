// HidReportDescriptor: our reading of a HID report descriptor into what a Windows HID class
// driver makes of it, one HidCollectionCaps per top-level collection (Windows makes a device of
// each): the capabilities in Windows's order (the usages of one main item in reverse), their
// data indices, the link-collection count and the report byte lengths (report-id byte
// included). Stored maps number a device's elements from these, so the order is the point.
// The descriptor comes from any USB device: every bound is checked, and a descriptor that
// breaks one gives no collection at all. Pure functions, safe on any thread.
//
//     auto collections = Zelvora::Hid::parseHidReportDescriptor(bytes.data(), bytes.size());
//     if (collections) for (const auto& c : *collections) use(c.caps(HidReportType::input));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Zelvora::Hid {

enum class HidReportType : uint8_t { input = 0, output = 1, feature = 2 };
constexpr size_t kHidReportTypeCount = 3;

// One capability (a Windows HIDP button or value cap, from one usage or usage range of one
// main item).
struct HidCapability
{
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    bool isButton = false;          // one-bit variable fields, and every array field
    bool isRange = false;
    bool isArray = false;           // an array main item: fields hold usage selectors
    bool isMultipleItemsForArray = false;
    bool isAbsolute = true;
    bool isConstant = false;
    uint16_t usageMin = 0;          // the usage when not a range
    uint16_t usageMax = 0;
    uint16_t dataIndexMin = 0;      // the data index when not a range
    uint16_t dataIndexMax = 0;
    uint16_t linkCollection = 0;
    uint16_t linkUsagePage = 0;
    uint16_t linkUsage = 0;
    uint16_t bitSize = 0;           // of one field
    uint16_t reportCount = 0;       // fields
    uint16_t bytePosition = 0;      // of the first field in the report, the report-id byte being 0
    uint8_t bitPosition = 0;        // of the first field within that byte
    uint32_t bitOffset = 0;         // of the first field after the report-id byte
    uint32_t mainItem = 0;          // which main item of the collection made it (arrays share one)
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
};

struct HidLinkCollectionNode
{
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t parent = 0;
    uint8_t collectionType = 0;
};

// One top-level collection: what Windows's preparsed data and HIDP_CAPS hold for it.
struct HidCollectionCaps
{
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    bool usesReportIds = false;
    std::array<std::vector<HidCapability>, kHidReportTypeCount> capabilities;
    std::array<uint16_t, kHidReportTypeCount> reportByteLength{};  // 0: no report of the type
    std::array<uint16_t, kHidReportTypeCount> dataIndexCount{};
    std::array<std::vector<uint8_t>, kHidReportTypeCount> reportIds;  // sorted; {0} without ids
    std::vector<HidLinkCollectionNode> linkCollections;                // [0] is the collection

    const std::vector<HidCapability>& caps(HidReportType type) const { return capabilities[size_t(type)]; }
    // The value capabilities in caps order, as HidP_GetSpecificValueCaps lists them.
    std::vector<HidCapability> valueCaps(HidReportType type) const;
    uint16_t numberLinkCollectionNodes() const { return uint16_t(linkCollections.size()); }
    bool hasReportId(HidReportType type, uint8_t reportId) const;
};

// Why a descriptor was refused (for tests and logs).
enum class HidDescriptorError {
    none,
    empty,
    tooLong,
    truncatedItem,
    pushTooDeep,
    popWithoutPush,
    nestingTooDeep,
    endWithoutCollection,
    collectionNotClosed,
    mainItemOutsideCollection,
    reportSizeTooLarge,
    reportTooLong,
    usageMinimumAboveMaximum,
    invalidReportId,      // report id 0, or above 255
    mixedReportIds,
    tooManyUsages,
    tooManyCapabilities,
    noCollection,
};
std::string_view hidDescriptorErrorName(HidDescriptorError error);

// The top-level collections of a descriptor in descriptor order; empty optional (and `error`
// set) when any bound is broken. Never throws.
std::optional<std::vector<HidCollectionCaps>> parseHidReportDescriptor(const uint8_t* bytes, size_t length,
                                                                       HidDescriptorError* error = nullptr);

} // namespace Zelvora::Hid
