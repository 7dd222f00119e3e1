/*
 * Walks the descriptor bytes item by item and builds one HidCollectionCaps per top-level
 * collection. Global items change a state that lasts from one main item to the next, local items
 * gather usages for the coming main item, and a main item opens or closes a collection or turns
 * the gathered usages into capabilities and report bits. Report lengths are filled in when the
 * top-level collection closes, since only then are its last bits known. A broken bound throws a
 * Failure, which parseHidReportDescriptor turns into an empty optional and an error code.
 */
#include "plugins/framework/hid/HidReportDescriptor.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace Zelvora::Hid {

namespace {

constexpr size_t kMaxDescriptorLength = 65536;
constexpr size_t kMaxPushDepth = 16;
constexpr size_t kMaxCollectionDepth = 32;
constexpr uint32_t kMaxReportSizeBits = 32;         // one field; a value is read into 32 bits
// Data bits end at 16383 * 8 = 131064 at most, so byte lengths and byte positions fit the 16-bit
// members that store them.
constexpr uint32_t kMaxReportBytes = 16384;         // the report-id byte included
constexpr size_t kMaxUsagesPerMainItem = 1024;
constexpr size_t kMaxCapabilities = 8192;           // per report type of a collection
constexpr uint32_t kMaxDataIndices = 0xFFFF;
constexpr size_t kMaxLinkCollections = 0xFFFF;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : uint8_t { kInput = 8, kOutput = 9, kCollection = 10, kFeature = 11, kEndCollection = 12 };
enum GlobalTag : uint8_t {
    kUsagePage = 0,
    kLogicalMinimum = 1,
    kLogicalMaximum = 2,
    kReportSize = 7,
    kReportId = 8,
    kReportCount = 9,
    kPush = 10,
    kPop = 11,
};
enum LocalTag : uint8_t { kUsage = 0, kUsageMinimum = 1, kUsageMaximum = 2 };

constexpr uint32_t kFlagConstant = 0x01;
constexpr uint32_t kFlagVariable = 0x02;
constexpr uint32_t kFlagRelative = 0x04;

struct Globals
{
    uint16_t usagePage = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// One usage or usage range of the local items before a main item.
struct UsageEntry
{
    uint16_t page = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    bool isRange = false;

    // Computed in 32 bits so that the full range 0 to 0xFFFF gives 65536 and not 0.
    uint32_t size() const { return uint32_t(max) - min + 1; }
};

// Thrown from any depth of the parser and caught in parseHidReportDescriptor, so it does not reach
// callers.
struct Failure
{
    HidDescriptorError error;
};

class Parser
{
public:
    Parser(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}

    std::vector<HidCollectionCaps> run()
    {
        if (length_ == 0)
            throw Failure{HidDescriptorError::empty};
        if (length_ > kMaxDescriptorLength)
            throw Failure{HidDescriptorError::tooLong};
        size_t position = 0;
        while (position < length_) {
            const uint8_t prefix = bytes_[position];
            if (prefix == 0xFE) {
                // A long item: its size byte and tag, then the data, which nothing here uses.
                if (length_ - position < 3 || length_ - position - 3 < bytes_[position + 1])
                    throw Failure{HidDescriptorError::truncatedItem};
                position += 3 + size_t(bytes_[position + 1]);
                continue;
            }
            // The two size bits stand for 0, 1, 2 or 4 data bytes, so the value 3 means 4.
            const size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
            // Written as a subtraction from the bytes left, which cannot wrap because position is
            // below length_ here.
            if (length_ - position - 1 < dataSize)
                throw Failure{HidDescriptorError::truncatedItem};
            uint32_t data = 0;
            // Data is little-endian: the bytes 34 12 give 0x1234. An item without data leaves 0.
            for (size_t i = 0; i < dataSize; ++i)
                data |= uint32_t(bytes_[position + 1 + i]) << (8 * i);
            // The prefix 0x75, for example, splits into size 1, type 1 (global) and tag 7, the
            // report size.
            item((prefix >> 2) & 3, prefix >> 4, data, dataSize);
            position += 1 + dataSize;
        }
        if (depth_ != 0)
            throw Failure{HidDescriptorError::collectionNotClosed};
        if (collections_.empty())
            throw Failure{HidDescriptorError::noCollection};
        // Judged over the whole descriptor, not per collection. Padding counts too, since field()
        // sets these flags before it looks at usages.
        if (sawNumbered_ && sawUnnumbered_)
            throw Failure{HidDescriptorError::mixedReportIds};
        return std::move(collections_);
    }

private:
    // Extends the sign from the item's own width: a single byte FF is -1, while the two bytes FF
    // 00 are 255.
    static int32_t signedValue(uint32_t data, size_t size)
    {
        switch (size) {
        case 1: return int8_t(data);
        case 2: return int16_t(data);
        case 4: return int32_t(data);
        default: return 0;
        }
    }

    void item(uint8_t type, uint8_t tag, uint32_t data, size_t size)
    {
        switch (type) {
        case kMain: mainItem(tag, data); break;
        case kGlobal: globalItem(tag, data, size); break;
        case kLocal: localItem(tag, data, size); break;
        default: break; // reserved items are skipped
        }
    }

    void globalItem(uint8_t tag, uint32_t data, size_t size)
    {
        switch (tag) {
        case kUsagePage: globals_.usagePage = uint16_t(data); break;
        case kLogicalMinimum: globals_.logicalMin = signedValue(data, size); break;
        case kLogicalMaximum: globals_.logicalMax = signedValue(data, size); break;
        case kReportSize: globals_.reportSize = data; break;
        case kReportCount: globals_.reportCount = data; break;
        case kReportId:
            if (data == 0 || data > 0xFF)
                throw Failure{HidDescriptorError::invalidReportId};
            globals_.reportId = uint8_t(data);
            break;
        case kPush:
            if (stack_.size() >= kMaxPushDepth)
                throw Failure{HidDescriptorError::pushTooDeep};
            // The whole state is saved, the report id included, so a pop also returns to the
            // earlier report id.
            stack_.push_back(globals_);
            break;
        case kPop:
            if (stack_.empty())
                throw Failure{HidDescriptorError::popWithoutPush};
            globals_ = stack_.back();
            stack_.pop_back();
            break;
        default: break; // units, exponents and physical ranges do not change the layout
        }
    }

    // A range counts as one entry against the limit, however many usages it spans.
    void addUsage(UsageEntry entry)
    {
        if (usages_.size() >= kMaxUsagesPerMainItem)
            throw Failure{HidDescriptorError::tooManyUsages};
        usages_.push_back(entry);
    }

    // A usage of 1 or 2 bytes takes the usage page in force; 4 bytes carry their own page.
    UsageEntry usageOf(uint32_t data, size_t size) const
    {
        UsageEntry entry;
        // With 4 bytes, 0x00010030 gives page 1 and usage 0x30 whatever the current page is. The
        // page is fixed here, so a later usage page item does not change usages already gathered.
        entry.page = size == 4 ? uint16_t(data >> 16) : globals_.usagePage;
        entry.min = entry.max = uint16_t(data);
        return entry;
    }

    void localItem(uint8_t tag, uint32_t data, size_t size)
    {
        switch (tag) {
        case kUsage: addUsage(usageOf(data, size)); break;
        case kUsageMinimum:
            pendingMin_ = usageOf(data, size);
            hasPendingMin_ = true;
            break;
        case kUsageMaximum:
            pendingMax_ = usageOf(data, size);
            hasPendingMax_ = true;
            break;
        default: break; // designators, strings and delimiters do not change the layout
        }
        // The two bounds may come in either order and become a range as soon as both are there.
        // The range takes its page from the minimum. Clearing both flags lets the next pair start
        // a new range.
        if (hasPendingMin_ && hasPendingMax_) {
            if (pendingMin_.min > pendingMax_.min)
                throw Failure{HidDescriptorError::usageMinimumAboveMaximum};
            UsageEntry range = pendingMin_;
            range.max = pendingMax_.min;
            range.isRange = true;
            hasPendingMin_ = hasPendingMax_ = false;
            addUsage(range);
        }
    }

    // A lone minimum or maximum stands for its one usage.
    void takePendingBounds()
    {
        // At most one flag is set here, because localItem joins a complete pair at once. This must
        // run before usages_ is examined, or a lone bound would be lost when the locals are
        // cleared.
        if (hasPendingMin_)
            addUsage(pendingMin_);
        if (hasPendingMax_)
            addUsage(pendingMax_);
        hasPendingMin_ = hasPendingMax_ = false;
    }

    void clearLocals()
    {
        usages_.clear();
        hasPendingMin_ = hasPendingMax_ = false;
    }

    void mainItem(uint8_t tag, uint32_t data)
    {
        switch (tag) {
        case kCollection: openCollection(uint8_t(data)); break;
        case kEndCollection: closeCollection(); break;
        case kInput: field(HidReportType::input, data); break;
        case kOutput: field(HidReportType::output, data); break;
        case kFeature: field(HidReportType::feature, data); break;
        default: break;
        }
        // Local items serve one main item only, so they are dropped even after an end of
        // collection or an unknown main tag.
        clearLocals();
    }

    void openCollection(uint8_t collectionType)
    {
        if (depth_ >= kMaxCollectionDepth)
            throw Failure{HidDescriptorError::nestingTooDeep};
        takePendingBounds();
        HidLinkCollectionNode node;
        node.collectionType = collectionType;
        // Only the first usage names the collection; further ones are ignored, and with none both
        // numbers stay 0.
        if (!usages_.empty()) {
            node.usagePage = usages_.front().page;
            node.usage = usages_.front().min;
        }
        if (depth_ == 0) {
            collections_.emplace_back();
            // This pointer goes into a vector that can move its elements when it grows. It stays
            // valid because elements are added only at depth 0, after finishCollection has reset
            // it.
            current_ = &collections_.back();
            current_->usagePage = node.usagePage;
            current_->usage = node.usage;
            // Each top-level collection lays out its reports from bit 0 and counts its main items
            // from 0. The global items are not reset and carry over from the collection before.
            offsets_ = {};
            mainItems_ = 0;
            node.parent = 0;
            current_->linkCollections.push_back(node);
            node_ = 0;
        } else {
            if (current_->linkCollections.size() >= kMaxLinkCollections)
                throw Failure{HidDescriptorError::tooManyCapabilities};
            node.parent = node_;
            current_->linkCollections.push_back(node);
            node_ = uint16_t(current_->linkCollections.size() - 1);
        }
        ++depth_;
    }

    void closeCollection()
    {
        if (depth_ == 0)
            throw Failure{HidDescriptorError::endWithoutCollection};
        --depth_;
        // The top-level node is its own parent (0), so closing it leaves node_ at 0. Closing a
        // nested one makes the enclosing collection current again for the fields that follow.
        node_ = current_->linkCollections[node_].parent;
        if (depth_ == 0)
            finishCollection();
    }

    void finishCollection()
    {
        // For each report type, the length is that of its longest report over all ids. Ids are
        // visited in ascending order, which leaves reportIds sorted as hasReportId needs.
        for (size_t type = 0; type < kHidReportTypeCount; ++type) {
            uint32_t longest = 0;
            auto& ids = current_->reportIds[type];
            for (size_t id = 0; id < offsets_[type].size(); ++id) {
                if (!used_[type][id])
                    continue;
                ids.push_back(uint8_t(id));
                // Bits are rounded up to bytes and one is added for the report id: 12 bits give
                // (12 + 7) / 8 + 1 = 3.
                longest = std::max(longest, (offsets_[type][id] + 7) / 8 + 1);
            }
            assert(longest <= kMaxReportBytes);
            current_->reportByteLength[type] = uint16_t(longest);
            for ([[maybe_unused]] const HidCapability& cap : current_->capabilities[type])
                assert(cap.bytePosition + (uint64_t(cap.bitPosition) + uint64_t(cap.bitSize) * cap.reportCount + 7) / 8
                       <= longest);
        }
        // Without this the next top-level collection would inherit the report ids seen in this
        // one.
        used_ = {};
        current_ = nullptr;
    }

    // Reserves the item's bits first and makes its capabilities afterwards, so padding still moves
    // later fields. Each report type and report id has its own running bit offset, which lets
    // items of different reports interleave.
    void field(HidReportType type, uint32_t flags)
    {
        if (depth_ == 0)
            throw Failure{HidDescriptorError::mainItemOutsideCollection};
        takePendingBounds();
        const uint32_t size = globals_.reportSize;
        const uint32_t count = globals_.reportCount;
        if (size > kMaxReportSizeBits)
            throw Failure{HidDescriptorError::reportSizeTooLarge};
        const uint8_t id = globals_.reportId;
        (id == 0 ? sawUnnumbered_ : sawNumbered_) = true;
        if (id != 0)
            current_->usesReportIds = true;
        const size_t typeIndex = size_t(type);
        uint32_t& offset = offsets_[typeIndex][id];
        // Multiplied in 64 bits, since the count is a raw 32-bit number from the descriptor and
        // the product could wrap past the limit test below.
        const uint64_t bits = uint64_t(size) * count;
        if (uint64_t(offset) + bits > uint64_t(kMaxReportBytes - 1) * 8)
            throw Failure{HidDescriptorError::reportTooLong};
        // Set even when the item has no bits: such a report is still listed, with a length of 1
        // for the id byte alone.
        used_[typeIndex][id] = true;
        const uint32_t start = offset;
        offset += uint32_t(bits);
        const bool constant = flags & kFlagConstant;
        if (bits == 0 || (constant && usages_.empty()))
            return; // padding: it takes room and makes no capability
        // A data item without usages still gets one capability, with usage 0 on the current page.
        if (usages_.empty())
            usages_.push_back(UsageEntry{globals_.usagePage, 0, 0, false});

        HidCapability base;
        base.reportId = id;
        base.isAbsolute = !(flags & kFlagRelative);
        base.isConstant = constant;
        base.linkCollection = node_;
        base.linkUsagePage = current_->linkCollections[node_].usagePage;
        base.linkUsage = current_->linkCollections[node_].usage;
        base.bitSize = uint16_t(size);
        base.logicalMin = globals_.logicalMin;
        base.logicalMax = globals_.logicalMax;
        // Advances only for items that make capabilities. The array capabilities of one item share
        // this number, and HidReportReader::getData groups them by it.
        base.mainItem = mainItems_++;

        std::vector<HidCapability> made;
        if (flags & kFlagVariable) {
            // Each usage takes one field and a range one field per usage; the last usage takes
            // every field left, and usages beyond the fields make nothing.
            uint32_t used = 0;
            for (size_t i = 0; i < usages_.size() && used < count; ++i) {
                UsageEntry entry = usages_[i];
                const bool last = i + 1 == usages_.size();
                // With a count of 4, usages A and B as single entries get 1 and 3 fields. A range
                // 1 to 8 gets 4 fields and its maximum is cut to 4, so it claims no usage without
                // a field.
                uint32_t fields = entry.isRange ? std::min(entry.size(), count - used) : 1;
                if (entry.isRange && entry.size() > fields)
                    entry.max = uint16_t(entry.min + fields - 1);
                if (last)
                    fields = count - used;
                HidCapability cap = base;
                cap.isButton = size == 1;
                setUsage(cap, entry);
                // A count of one-bit fields can exceed 16 bits within the report limit, so the
                // stored count stops at 65535, while used below still advances by the full number.
                cap.reportCount = uint16_t(std::min<uint32_t>(fields, 0xFFFF));
                cap.bitOffset = start + used * size;
                made.push_back(cap);
                used += fields;
            }
        } else {
            // An array: every usage shares the fields, which hold usage selectors.
            for (const UsageEntry& entry : usages_) {
                HidCapability cap = base;
                cap.isButton = true;
                cap.isArray = true;
                cap.isMultipleItemsForArray = usages_.size() > 1;
                setUsage(cap, entry);
                // Each usage entry gets the same offset and count, because any of the fields may
                // select any of the usages.
                cap.reportCount = uint16_t(std::min<uint32_t>(count, 0xFFFF));
                cap.bitOffset = start;
                made.push_back(cap);
            }
        }
        auto& caps = current_->capabilities[typeIndex];
        if (caps.size() + made.size() > kMaxCapabilities)
            throw Failure{HidDescriptorError::tooManyCapabilities};
        uint16_t& nextIndex = current_->dataIndexCount[typeIndex];
        // Windows lists the usages of one main item last first, and numbers data indices in
        // list order.
        for (auto cap = made.rbegin(); cap != made.rend(); ++cap) {
            // A range takes one data index per usage: 8 usages starting at index 3 take 3 to 10,
            // and the next capability starts at 11. With usages 0x30 and 0x31 in one item, 0x31
            // comes first and gets the lower index.
            const uint32_t indices = uint32_t(cap->usageMax) - cap->usageMin + 1;
            if (uint32_t(nextIndex) + indices > kMaxDataIndices)
                throw Failure{HidDescriptorError::tooManyCapabilities};
            cap->dataIndexMin = nextIndex;
            cap->dataIndexMax = uint16_t(nextIndex + indices - 1);
            nextIndex = uint16_t(nextIndex + indices);
            // Byte 0 is the report id, so data bit 12 lies in byte 2 at bit 4.
            cap->bytePosition = uint16_t(1 + cap->bitOffset / 8);
            cap->bitPosition = uint8_t(cap->bitOffset % 8);
            caps.push_back(*cap);
        }
    }

    static void setUsage(HidCapability& cap, const UsageEntry& entry)
    {
        cap.usagePage = entry.page;
        cap.isRange = entry.isRange;
        cap.usageMin = entry.min;
        cap.usageMax = entry.isRange ? entry.max : entry.min;
    }

    const uint8_t* bytes_;
    size_t length_;
    Globals globals_;
    std::vector<Globals> stack_;
    std::vector<UsageEntry> usages_;
    UsageEntry pendingMin_, pendingMax_;
    bool hasPendingMin_ = false, hasPendingMax_ = false;
    std::vector<HidCollectionCaps> collections_;
    // Null outside a top-level collection; depth_ is above 0 whenever it is used.
    HidCollectionCaps* current_ = nullptr;
    size_t depth_ = 0;
    uint16_t node_ = 0;
    uint32_t mainItems_ = 0;
    // Next free data bit by report type and report id, with index 0 for reports without ids.
    std::array<std::array<uint32_t, 256>, kHidReportTypeCount> offsets_{};
    std::array<std::array<bool, 256>, kHidReportTypeCount> used_{};
    bool sawNumbered_ = false;
    bool sawUnnumbered_ = false;
};

} // namespace

std::vector<HidCapability> HidCollectionCaps::valueCaps(HidReportType type) const
{
    std::vector<HidCapability> values;
    for (const HidCapability& cap : caps(type))
        if (!cap.isButton)
            values.push_back(cap);
    return values;
}

bool HidCollectionCaps::hasReportId(HidReportType type, uint8_t reportId) const
{
    const auto& ids = reportIds[size_t(type)];
    // Relies on the ascending order in which finishCollection adds the ids.
    return std::binary_search(ids.begin(), ids.end(), reportId);
}

std::string_view hidDescriptorErrorName(HidDescriptorError error)
{
    switch (error) {
    case HidDescriptorError::none: return "none";
    case HidDescriptorError::empty: return "empty";
    case HidDescriptorError::tooLong: return "tooLong";
    case HidDescriptorError::truncatedItem: return "truncatedItem";
    case HidDescriptorError::pushTooDeep: return "pushTooDeep";
    case HidDescriptorError::popWithoutPush: return "popWithoutPush";
    case HidDescriptorError::nestingTooDeep: return "nestingTooDeep";
    case HidDescriptorError::endWithoutCollection: return "endWithoutCollection";
    case HidDescriptorError::collectionNotClosed: return "collectionNotClosed";
    case HidDescriptorError::mainItemOutsideCollection: return "mainItemOutsideCollection";
    case HidDescriptorError::reportSizeTooLarge: return "reportSizeTooLarge";
    case HidDescriptorError::reportTooLong: return "reportTooLong";
    case HidDescriptorError::usageMinimumAboveMaximum: return "usageMinimumAboveMaximum";
    case HidDescriptorError::invalidReportId: return "invalidReportId";
    case HidDescriptorError::mixedReportIds: return "mixedReportIds";
    case HidDescriptorError::tooManyUsages: return "tooManyUsages";
    case HidDescriptorError::tooManyCapabilities: return "tooManyCapabilities";
    case HidDescriptorError::noCollection: return "noCollection";
    }
    // Reached only for a value that is none of the enumerators.
    return "unknown";
}

std::optional<std::vector<HidCollectionCaps>> parseHidReportDescriptor(const uint8_t* bytes, size_t length,
                                                                       HidDescriptorError* error)
{
    if (error)
        *error = HidDescriptorError::none;
    try {
        Parser parser(bytes, length);
        return parser.run();
    } catch (const Failure& failure) {
        if (error)
            *error = failure.error;
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as tooLong too, so that callers see a refusal and no
        // exception.
        if (error)
            *error = HidDescriptorError::tooLong;
        return std::nullopt;
    }
}

} // namespace Zelvora::Hid
