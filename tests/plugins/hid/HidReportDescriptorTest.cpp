/*
 * Checks the HID report descriptor parser and the report reader against tables of what Windows
 * gives for the same bytes. Good descriptors come back from parseHidReportDescriptor as one
 * HidCollectionCaps per top-level collection, which expectCaps compares row by row; broken ones
 * must yield a named error and no result. The reader tests then give parsed collections and raw
 * report bytes to HidReportReader, so they depend on the byte positions and data indices that the
 * parser tests pin down.
 */
#include "plugins/framework/hid/HidReportDescriptor.h"
#include "plugins/framework/hid/HidReportReader.h"
#include "tests/plugins/hid/HidDescriptorFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Zelvora::Hid;
using HidTest::Descriptor;

namespace {

// A failed parse is recorded with its error name but does not end the test, and it returns an
// empty vector. Callers therefore assert the size before they index.
std::vector<HidCollectionCaps> parsed(const std::vector<uint8_t>& bytes)
{
    HidDescriptorError error = HidDescriptorError::none;
    auto collections = parseHidReportDescriptor(bytes.data(), bytes.size(), &error);
    EXPECT_TRUE(collections.has_value()) << hidDescriptorErrorName(error);
    return collections ? *collections : std::vector<HidCollectionCaps>{};
}

// What a Windows dump says of one capability.
struct ExpectedCap
{
    // Doubles as an index into the three-element arrays in expectCaps, so it must be 0, 1 or 2; 0
    // is input and 1 is output. Rows are filled by position, so reordering these members would
    // change what the tables mean.
    int reportType;
    uint16_t usagePage;
    uint8_t reportId;
    // Counts from the start of the report with its id byte included, so the first field sits at 1,
    // not 0, even in a report without an id.
    uint16_t bytePosition;
    uint8_t bitPosition;
    uint16_t bitSize;
    uint16_t reportCount;
    bool isButton;
    bool isRange;
    // Minimum and maximum are equal when isRange is false, and so are the two data indices. A
    // value array has one data index for its fields together: the four knobs of the DJ descriptor
    // share index 16.
    uint16_t usageMin, usageMax;
    uint16_t dataIndexMin, dataIndexMax;
    uint16_t linkCollection;
};

struct WindowsDump
{
    const char* name;
    std::vector<uint8_t> descriptor;
    uint16_t usagePage, usage;
    std::array<uint16_t, 3> reportByteLength;
    uint16_t linkCollections;
    std::vector<ExpectedCap> caps;
};

const WindowsDump kWindowsDumps[] = {
#include "tests/plugins/hid/WindowsDumpTable.inc"
};

// Rows of one type must stand in the order of the parsed capabilities, while rows of different
// types may be mixed, because each type has its own counter in next. With the DJ rows the counters
// end at 5, 1 and 0.
void expectCaps(const HidCollectionCaps& collection, const std::vector<ExpectedCap>& expected)
{
    std::array<size_t, 3> next{};
    for (const ExpectedCap& want : expected) {
        const auto& caps = collection.caps(HidReportType(want.reportType));
        const size_t index = next[size_t(want.reportType)]++;
        // A missing capability returns from this helper only, not from the calling test; without
        // the return, caps[index] would read past the end.
        ASSERT_LT(index, caps.size()) << "type " << want.reportType;
        const HidCapability& cap = caps[index];
        SCOPED_TRACE("type " + std::to_string(want.reportType) + " cap " + std::to_string(index));
        EXPECT_EQ(cap.usagePage, want.usagePage);
        EXPECT_EQ(cap.reportId, want.reportId);
        EXPECT_EQ(cap.bytePosition, want.bytePosition);
        EXPECT_EQ(cap.bitPosition, want.bitPosition);
        EXPECT_EQ(cap.bitSize, want.bitSize);
        EXPECT_EQ(cap.reportCount, want.reportCount);
        EXPECT_EQ(cap.isButton, want.isButton);
        EXPECT_EQ(cap.isRange, want.isRange);
        EXPECT_EQ(cap.usageMin, want.usageMin);
        EXPECT_EQ(cap.usageMax, want.usageMax);
        EXPECT_EQ(cap.dataIndexMin, want.dataIndexMin);
        EXPECT_EQ(cap.dataIndexMax, want.dataIndexMax);
        EXPECT_EQ(cap.linkCollection, want.linkCollection);
    }
    // The loop above visits expected rows only, so a surplus capability would pass unseen without
    // this comparison of totals. A type without rows must be empty, since its counter is still 0.
    for (size_t type = 0; type < 3; ++type)
        EXPECT_EQ(collection.capabilities[type].size(), next[type]) << "type " << type;
}

} // namespace

TEST(HidReportDescriptorTest, MatchesWindowsPreparsedDataDumps)
{
    for (const WindowsDump& dump : kWindowsDumps) {
        SCOPED_TRACE(dump.name);
        auto collections = parsed(dump.descriptor);
        ASSERT_EQ(collections.size(), 1u);
        const HidCollectionCaps& collection = collections[0];
        EXPECT_EQ(collection.usagePage, dump.usagePage);
        EXPECT_EQ(collection.usage, dump.usage);
        EXPECT_EQ(collection.numberLinkCollectionNodes(), dump.linkCollections);
        for (size_t type = 0; type < 3; ++type)
            EXPECT_EQ(collection.reportByteLength[type], dump.reportByteLength[type]) << "type " << type;
        expectCaps(collection, dump.caps);
    }
}

TEST(HidReportDescriptorTest, DjControllerCapsInWindowsOrder)
{
    auto collections = parsed(HidTest::djControllerDescriptor());
    ASSERT_EQ(collections.size(), 1u);
    const HidCollectionCaps& dj = collections[0];
    EXPECT_EQ(dj.usagePage, 0xFF00);
    EXPECT_EQ(dj.usage, 0x01);
    EXPECT_TRUE(dj.usesReportIds);
    EXPECT_EQ(dj.numberLinkCollectionNodes(), 2);
    EXPECT_EQ(dj.linkCollections[1].usage, 0x36);
    EXPECT_EQ(dj.linkCollections[1].parent, 0);
    // One id byte, two bytes for 16 buttons, four knobs, the jog and two faders make 1 + 2 + 4 + 1
    // + 2 = 10. The output report is its id and seven one-byte fields, 8 bytes together.
    EXPECT_EQ(dj.reportByteLength[0], 10);
    EXPECT_EQ(dj.reportByteLength[1], 8);
    EXPECT_EQ(dj.reportByteLength[2], 0);
    EXPECT_EQ(dj.dataIndexCount[0], 20);
    // The faders' main item lists X (its second field) before Y.
    expectCaps(dj, {
                       {0, 0x09, 1, 1, 0, 1, 16, true, true, 1, 16, 0, 15, 0},
                       {0, 0x01, 1, 3, 0, 8, 4, false, false, 0x36, 0x36, 16, 16, 1},
                       {0, 0x01, 1, 7, 0, 8, 1, false, false, 0x37, 0x37, 17, 17, 0},
                       {0, 0x01, 1, 9, 0, 8, 1, false, false, 0x30, 0x30, 18, 18, 0},
                       {0, 0x01, 1, 8, 0, 8, 1, false, false, 0x31, 0x31, 19, 19, 0},
                       {1, 0x08, 2, 1, 0, 8, 7, false, true, 1, 7, 0, 6, 0},
                   });
    EXPECT_TRUE(dj.caps(HidReportType::input)[3].isAbsolute);
    EXPECT_FALSE(dj.caps(HidReportType::input)[2].isAbsolute);
}

// Small descriptors, each showing one rule of the layout, with the caps Windows makes of them.
TEST(HidReportDescriptorTest, SmallDescriptorsGiveTheirCapsInWindowsOrder)
{
    // In the pop case the globals saved are page 1, size 8 and count 1. The last Input item gets
    // them back, so usage 0x30 becomes one 8-bit value; without the restore it would be eight
    // 1-bit fields on page 9. In the four-byte case 0x00090003 splits into page 9 and usage 3,
    // overriding page 1.
    struct Case
    {
        const char* name;
        Descriptor body;  // the items inside one application collection
        std::vector<ExpectedCap> caps;
        uint16_t inputLength;
    };
    // In the first case five 4-bit fields meet two usages: 0x30 takes the low half of byte 1, and
    // 0x31 the other four fields from bit 4. That is 20 bits, so 0x32 starts at byte 3, bit 4, and
    // 0x33 at byte 4, bit 4; 0x35 finds no field left. Within a main item the later usage is
    // listed first and gets the lower data index, so 0x31 has index 0 and 0x30 index 1.
    const Case cases[] = {
        {"the last usage takes the fields left, usages beyond the fields make nothing",
         Descriptor()
             .usage(0x30).usage(0x31).reportSize(4).reportCount(5).input(0x02)
             .usage(0x32).usage(0x33).usage(0x35).reportSize(8).reportCount(2).input(0x02),
         {
             {0, 1, 0, 1, 4, 4, 4, false, false, 0x31, 0x31, 0, 0, 0},
             {0, 1, 0, 1, 0, 4, 1, false, false, 0x30, 0x30, 1, 1, 0},
             {0, 1, 0, 4, 4, 8, 1, false, false, 0x33, 0x33, 2, 2, 0},
             {0, 1, 0, 3, 4, 8, 1, false, false, 0x32, 0x32, 3, 3, 0},
         },
         1 + 5},  // 20 + 16 bits after the 0 byte Windows gives a report without an id
        {"padding moves the fields after it and makes no capability",
         Descriptor()
             .usagePage(0x09).usageMinimum(1).usageMaximum(3).reportSize(1).reportCount(3).input(0x02)
             .reportSize(5).reportCount(1).input(0x01)
             .usagePage(0x01).usage(0x30).reportSize(8).reportCount(1).input(0x02),
         {
             {0, 9, 0, 1, 0, 1, 3, true, true, 1, 3, 0, 2, 0},
             {0, 1, 0, 2, 0, 8, 1, false, false, 0x30, 0x30, 3, 3, 0},
         },
         3},
        {"pop restores the globals pushed",
         Descriptor()
             .reportSize(8).reportCount(1).push()
             .usagePage(0x09).reportSize(1).reportCount(8).usageMinimum(1).usageMaximum(8).input(0x02)
             .pop()
             .usage(0x30).input(0x02),
         {
             {0, 9, 0, 1, 0, 1, 8, true, true, 1, 8, 0, 7, 0},
             {0, 1, 0, 2, 0, 8, 1, false, false, 0x30, 0x30, 8, 8, 0},
         },
         3},
        {"a four-byte usage carries its own page",
         Descriptor().sized(0x08, 0x00090003, 4).reportSize(1).reportCount(1).input(0x02).reportCount(7).input(0x01),
         {{0, 9, 0, 1, 0, 1, 1, true, false, 3, 3, 0, 0, 0}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Descriptor d;
        d.usagePage(0x01).usage(0x04).collection(0x01);
        std::vector<uint8_t> bytes = d.bytes();
        bytes.insert(bytes.end(), c.body.bytes().begin(), c.body.bytes().end());
        bytes.push_back(0xC0);
        auto collections = parsed(bytes);
        ASSERT_EQ(collections.size(), 1u);
        expectCaps(collections[0], c.caps);
        EXPECT_EQ(collections[0].reportByteLength[0], c.inputLength);
        EXPECT_EQ(collections[0].reportIds[0], std::vector<uint8_t>{0});
    }
}

TEST(HidReportDescriptorTest, EachTopLevelCollectionIsADeviceOfItsOwn)
{
    Descriptor d;
    d.usagePage(0x0C).usage(0x01).collection(0x01).reportId(3);
    d.usage(0xE9).reportSize(8).reportCount(2).input(0x02);
    d.endCollection();
    // Global items carry over from one top-level collection to the next, so the report size of 8
    // set above still holds here and only the count changes. The inner collection becomes node 1,
    // the one that holds both fields.
    d.usagePage(0xFF00).usage(0x02).collection(0x01).collection(0x02).reportId(4);
    d.usage(0x10).reportCount(1).input(0x02);
    d.usage(0x11).input(0x02);
    d.endCollection().endCollection();
    auto collections = parsed(d);
    ASSERT_EQ(collections.size(), 2u);
    EXPECT_EQ(collections[0].usagePage, 0x0C);
    EXPECT_EQ(collections[0].numberLinkCollectionNodes(), 1);
    EXPECT_EQ(collections[0].reportIds[0], std::vector<uint8_t>{3});
    EXPECT_EQ(collections[0].reportByteLength[0], 3);
    expectCaps(collections[0], {{0, 0x0C, 3, 1, 0, 8, 2, false, false, 0xE9, 0xE9, 0, 0, 0}});
    EXPECT_EQ(collections[1].usagePage, 0xFF00);
    EXPECT_EQ(collections[1].numberLinkCollectionNodes(), 2);
    EXPECT_EQ(collections[1].reportIds[0], std::vector<uint8_t>{4});
    // Data indices start again in each collection.
    expectCaps(collections[1], {
                                   {0, 0xFF00, 4, 1, 0, 8, 1, false, false, 0x10, 0x10, 0, 0, 1},
                                   {0, 0xFF00, 4, 2, 0, 8, 1, false, false, 0x11, 0x11, 1, 1, 1},
                               });
}

// Broken descriptors, each named for its fault: refused whole, nothing read outside them.
TEST(HidReportDescriptorTest, RefusesBrokenDescriptors)
{
    // Puts the items into a closed application collection, so that the parser cannot fail for a
    // collection left open instead of for the fault inside.
    auto wrap = [](Descriptor inner) {
        Descriptor d;
        d.usagePage(0x01).usage(0x04).collection(0x01);
        std::vector<uint8_t> bytes = d.bytes();
        bytes.insert(bytes.end(), inner.bytes().begin(), inner.bytes().end());
        bytes.push_back(0xC0);
        return bytes;
    };
    std::vector<uint8_t> deepPush = HidTest::djControllerDescriptor();
    deepPush.insert(deepPush.begin(), 17, 0xA4);
    std::vector<uint8_t> deepNesting;
    // Forty collections are opened and none is closed. The expected error is nestingTooDeep and
    // not collectionNotClosed, so the depth has to be checked as collections open, not at the end.
    for (int i = 0; i < 40; ++i)
        deepNesting.insert(deepNesting.end(), {0x09, 0x01, 0xA1, 0x00});
    std::vector<uint8_t> truncatedDj = HidTest::djControllerDescriptor();
    // The last three bytes include the final End Collection. The error expected is
    // collectionNotClosed, so the cut has to fall between two items; a cut inside an item's data
    // would be a truncatedItem.
    truncatedDj.resize(truncatedDj.size() - 3);
    std::vector<uint8_t> tooLong(70000, 0x00);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        HidDescriptorError error;
    };
    // The overflow case multiplies 32 bits by 0xFFFFFFFF, which in 32-bit arithmetic would wrap to
    // 0xFFFFFFE0. In the case after it each Input adds 3000 * 32 = 96000 bits, 192000 for both.
    // Among the truncated items, 0x26 announces two data bytes, 0x27 four, and the long item 0xFE
    // gives its size, 0x20 or 32 bytes, in the byte after it.
    const Case cases[] = {
        {"empty", {}, HidDescriptorError::empty},
        {"longer than any descriptor", tooLong, HidDescriptorError::tooLong},
        {"two-byte item cut after its first data byte", {0x05, 0x01, 0x26, 0xFF}, HidDescriptorError::truncatedItem},
        {"four-byte item cut", {0x05, 0x01, 0x27, 0xFF, 0xFF}, HidDescriptorError::truncatedItem},
        {"long item longer than the descriptor", {0xFE, 0x20, 0x01, 0x00}, HidDescriptorError::truncatedItem},
        {"long item without its size byte", {0xFE}, HidDescriptorError::truncatedItem},
        {"descriptor cut inside its items", truncatedDj, HidDescriptorError::collectionNotClosed},
        {"push deeper than the stack", deepPush, HidDescriptorError::pushTooDeep},
        {"pop without push", wrap(Descriptor().pop()), HidDescriptorError::popWithoutPush},
        {"collections nested too deep", deepNesting, HidDescriptorError::nestingTooDeep},
        {"end collection without collection", {0x05, 0x01, 0xC0}, HidDescriptorError::endWithoutCollection},
        {"collection never closed", {0x09, 0x01, 0xA1, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
         HidDescriptorError::collectionNotClosed},
        {"input outside any collection", {0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
         HidDescriptorError::mainItemOutsideCollection},
        {"report size above 32 bits", wrap(Descriptor().usage(0x30).reportSize(33).reportCount(1).input(0x02)),
         HidDescriptorError::reportSizeTooLarge},
        {"report size times count overflows",
         wrap(Descriptor().usage(0x30).reportSize(32).sized(0x94, 0xFFFFFFFF, 4).input(0x02)),
         HidDescriptorError::reportTooLong},
        {"fields add up beyond any report",
         wrap(Descriptor().usage(0x30).reportSize(32).reportCount(3000).input(0x02).input(0x02)),
         HidDescriptorError::reportTooLong},
        {"usage minimum above maximum", wrap(Descriptor().usageMinimum(9).usageMaximum(2).reportSize(1).input(0x02)),
         HidDescriptorError::usageMinimumAboveMaximum},
        {"report id 0", wrap(Descriptor().reportId(0)), HidDescriptorError::invalidReportId},
        {"report id above 255", wrap(Descriptor().reportId(256)), HidDescriptorError::invalidReportId},
        {"numbered and unnumbered reports",
         wrap(Descriptor().usage(0x30).reportSize(8).reportCount(1).input(0x02).reportId(2).usage(0x31).input(0x02)),
         HidDescriptorError::mixedReportIds},
        {"only global items", {0x05, 0x01, 0x75, 0x08}, HidDescriptorError::noCollection},
    };
    for (const Case& c : cases) {
        HidDescriptorError error = HidDescriptorError::none;
        auto result = parseHidReportDescriptor(c.bytes.data(), c.bytes.size(), &error);
        EXPECT_FALSE(result.has_value()) << c.name;
        // Names are compared instead of enum values so that a mismatch prints as words. Two errors
        // with the same name would pass for each other here.
        EXPECT_EQ(hidDescriptorErrorName(error), hidDescriptorErrorName(c.error)) << c.name;
    }
}

// Surplus usages are dropped in small numbers, as the case with 0x35 shows, but their count is
// bounded: 1100 of them before a single Input item are refused, although that item has only one
// field to give a usage to.
TEST(HidReportDescriptorTest, RefusesMoreUsagesThanOneMainItemCanHold)
{
    Descriptor d;
    d.usagePage(0x01).usage(0x04).collection(0x01);
    for (int i = 0; i < 1100; ++i)
        d.usage(0x30);
    d.reportSize(8).reportCount(1).input(0x02).endCollection();
    HidDescriptorError error = HidDescriptorError::none;
    EXPECT_FALSE(parseHidReportDescriptor(d.bytes().data(), d.bytes().size(), &error).has_value());
    EXPECT_EQ(error, HidDescriptorError::tooManyUsages);
}

// ---- Reading reports as the Windows HID library calls do.

class HidReportReaderTest : public testing::Test
{
protected:
    // A fatal failure here keeps googletest from running the test body, so the tests may rely on
    // dj_ being filled. The collection is copied because the parsed vector ends with SetUp.
    void SetUp() override
    {
        auto collections = parsed(HidTest::djControllerDescriptor());
        ASSERT_EQ(collections.size(), 1u);
        dj_ = collections[0];
    }

    HidCollectionCaps dj_;
};

TEST_F(HidReportReaderTest, ReadsSingleValuesAndValueArrays)
{
    // Byte 7 is the jog, byte 8 usage 0x31 and byte 9 usage 0x30, so the two fader values would
    // come out swapped if the reader went by usage order instead of bytePosition.
    HidReportReader reader(dj_);
    const uint8_t report[10] = {1, 0x00, 0x00, 10, 20, 30, 40, 0xFF, 0x55, 0x66};
    uint32_t value = 0;
    EXPECT_EQ(reader.getUsageValue(HidReportType::input, 0x01, 0, 0x37, value, report, 10), HidStatus::success);
    EXPECT_EQ(value, 0xFFu);  // raw, not sign-extended
    EXPECT_EQ(reader.getUsageValue(HidReportType::input, 0x01, 0, 0x30, value, report, 10), HidStatus::success);
    EXPECT_EQ(value, 0x66u);
    EXPECT_EQ(reader.getUsageValue(HidReportType::input, 0x01, 0, 0x31, value, report, 10), HidStatus::success);
    EXPECT_EQ(value, 0x55u);

    uint8_t knobs[4] = {};
    EXPECT_EQ(reader.getUsageValueArray(HidReportType::input, 0x01, 1, 0x36, knobs, 4, report, 10),
              HidStatus::success);
    EXPECT_EQ(std::vector<uint8_t>(knobs, knobs + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST_F(HidReportReaderTest, RefusesWhatTheWindowsCallsRefuse)
{
    HidReportReader reader(dj_);
    const uint8_t report[10] = {1, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    const uint8_t otherReport[10] = {9, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    uint32_t value = 0;
    uint8_t buffer[8] = {};
    struct Case
    {
        const char* name;
        HidStatus got;
        HidStatus want;
    };
    // The calls run while the table is filled, and only their status is checked. Link collection 0
    // finds usage 0x36 although it lies in node 1: those two reads fail for being an array or for
    // the 3-byte buffer, not as usageNotFound. Asking in node 1 for usage 0x37, which lies in node
    // 0, finds nothing.
    const Case cases[] = {
        {"array read of a value of report count 1",
         reader.getUsageValueArray(HidReportType::input, 0x01, 0, 0x37, buffer, 8, report, 10),
         HidStatus::notValueArray},
        {"single read of a value array", reader.getUsageValue(HidReportType::input, 0x01, 0, 0x36, value, report, 10),
         HidStatus::isValueArray},
        {"array buffer smaller than the array",
         reader.getUsageValueArray(HidReportType::input, 0x01, 0, 0x36, buffer, 3, report, 10),
         HidStatus::bufferTooSmall},
        {"capability of another report id",
         reader.getUsageValue(HidReportType::input, 0x01, 0, 0x37, value, otherReport, 10),
         HidStatus::incompatibleReportId},
        {"report shorter than the input report",
         reader.getUsageValue(HidReportType::input, 0x01, 0, 0x37, value, report, 9), HidStatus::invalidReportLength},
        {"usage in another link collection",
         reader.getUsageValue(HidReportType::input, 0x01, 1, 0x37, value, report, 10), HidStatus::usageNotFound},
        {"usage of no capability", reader.getUsageValue(HidReportType::input, 0x01, 0, 0x99, value, report, 10),
         HidStatus::usageNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(c.got), int(c.want)) << c.name;
}

TEST_F(HidReportReaderTest, DataListHoldsSetButtonsAndSingleValuesInCapsOrder)
{
    HidReportReader reader(dj_);
    // Buttons 1 and 16 (data indices 0 and 15), knobs (an array: no entry), jog 0x102 cut to
    // 8 bits, faders.
    const uint8_t report[10] = {1, 0x01, 0x80, 1, 2, 3, 4, 0x02, 0x00, 0x07};
    HidDataEntry entries[100];
    size_t count = 100;
    ASSERT_EQ(reader.getData(HidReportType::input, entries, count, report, 10), HidStatus::success);
    ASSERT_EQ(count, 5u);
    // Index 18 is byte 9 with 7, and index 19 is byte 8 with 0. A single value is listed even at
    // 0, whereas a button is listed only while set.
    const std::pair<uint16_t, uint32_t> want[] = {{0, 1}, {15, 1}, {17, 2}, {18, 7}, {19, 0}};
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(entries[i].dataIndex, want[i].first) << i;
        EXPECT_EQ(entries[i].rawValue, want[i].second) << i;
    }

    // Five entries do not fit into two, and the count stays at the caller's room instead of
    // becoming the number needed.
    size_t room = 2;
    EXPECT_EQ(reader.getData(HidReportType::input, entries, room, report, 10), HidStatus::bufferTooSmall);
    EXPECT_EQ(room, 2u);
    const uint8_t otherReport[10] = {5};
    room = 100;
    EXPECT_EQ(reader.getData(HidReportType::input, entries, room, otherReport, 10), HidStatus::incompatibleReportId);
}

TEST(HidReportReaderArrayTest, ArraySelectorsBecomeTheirUsagesDataIndices)
{
    // Two usage entries in one array item: selectors 1-3 are usages 0x20-0x22, 4 is 0x40.
    Descriptor d;
    d.usagePage(0x0C).usage(0x01).collection(0x01);
    d.usageMinimum(0x20).usageMaximum(0x22).usage(0x40);
    // An Input item with flags 0x00 is an array: each of the two fields holds a selector, the
    // position of a usage counted from the logical minimum 1.
    d.logicalMinimum(1).logicalMaximum(4).reportSize(8).reportCount(2).input(0x00);
    d.endCollection();
    auto collections = parsed(d);
    ASSERT_EQ(collections.size(), 1u);
    const HidCollectionCaps& caps = collections[0];
    ASSERT_EQ(caps.caps(HidReportType::input).size(), 2u);
    EXPECT_EQ(caps.caps(HidReportType::input)[0].usageMin, 0x40);  // listed last first
    EXPECT_EQ(caps.caps(HidReportType::input)[0].dataIndexMin, 0);
    EXPECT_EQ(caps.caps(HidReportType::input)[1].dataIndexMin, 1);
    EXPECT_TRUE(caps.caps(HidReportType::input)[1].isMultipleItemsForArray);

    HidReportReader reader(caps);
    const uint8_t report[3] = {0, 4, 2};  // usage 0x40 and usage 0x21; 0 is outside the range
    HidDataEntry entries[10];
    size_t count = 10;
    ASSERT_EQ(reader.getData(HidReportType::input, entries, count, report, 3), HidStatus::success);
    ASSERT_EQ(count, 2u);
    // Selector 4 is the fourth usage, 0x40, whose capability has index 0. Selector 2 is the second
    // usage of the range that starts at index 1, so 1 + 1 = 2. The leading 0 of the report is its
    // id byte.
    EXPECT_EQ(entries[0].dataIndex, 0);
    EXPECT_EQ(entries[1].dataIndex, 2);
}
