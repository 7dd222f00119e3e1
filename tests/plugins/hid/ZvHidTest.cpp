/*
 * Drives ZvHid, its read thread and ZvHidNotifier against a fake platform backend, and once
 * against a virtual device made by the kernel. A typical test adds a node with a report
 * descriptor, opens it by path, sets a RecordingDelegate and starts it; queued reports come back
 * from the read thread as events, which the test waits for and compares. Expected cookies follow
 * from the descriptor: a value array gets link collections + 1 + the number of value capabilities
 * listed after it, a button uint16(link collections - value capabilities) + data index + 1.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformHid.h"
#include "plugins/framework/hid/ZvHid.h"
#include "plugins/framework/hid/ZvHidDelegate.h"
#include "plugins/framework/hid/ZvHidNotifier.h"
#include "tests/plugins/hid/HidDescriptorFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Hid;
using HidTest::Descriptor;

namespace {

// Bounds a failing wait only; a passing test goes on as soon as its condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

struct Event
{
    uint32_t cookie;
    int32_t value;
    bool hasData;
    std::vector<uint8_t> data;  // the value array's bytes, as many as the report count's fields take
    uint32_t length;

    bool operator==(const Event&) const = default;
};

// Lets googletest print a mismatch as fields instead of raw bytes; int(byte) is needed because a
// uint8_t would be streamed as a character.
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    out << "{cookie " << e.cookie << ", value " << e.value << ", length " << e.length;
    if (e.hasData) {
        out << ", data";
        for (uint8_t byte : e.data)
            out << ' ' << int(byte);
    }
    return out << '}';
}

// Button events carry their state in value, with no data and a length of 1; array events carry 0
// in value and their bytes in data.
Event press(uint32_t cookie) { return {cookie, 1, false, {}, 1}; }
Event release(uint32_t cookie) { return {cookie, 0, false, {}, 1}; }
Event values(uint32_t cookie, std::vector<uint8_t> data) { return {cookie, 0, true, data, uint32_t(data.size())}; }

// Records what the read thread reports; the test thread waits for it.
class RecordingDelegate : public ZvHidDelegate
{
public:
    // Value arrays of 8-bit fields are recorded with their bytes.
    void reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length) override
    {
        // Runs on the read thread. The bytes are copied before the call returns, so the recorder
        // keeps nothing that depends on the caller's buffer.
        std::lock_guard lock(mutex_);
        events_.push_back({cookie, value, data != nullptr, data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>{}, length});
        changed_.notify_all();
    }

    // The events once there are at least `count`, or what came by the deadline.
    std::vector<Event> waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        // The lock is released while waiting, so the read thread can add events. The result of the
        // wait is not used: after a timeout the short list is returned, and the caller's
        // comparison then shows what did arrive.
        changed_.wait_for(lock, kDeadline, [&] { return events_.size() >= count; });
        return events_;
    }

    std::vector<Event> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

std::vector<Event> buttonsOnly(const std::vector<Event>& events)
{
    std::vector<Event> buttons;
    for (const Event& e : events)
        if (!e.hasData)
            buttons.push_back(e);
    return buttons;
}

ZvObjectPtr<ZvString> stringOf(const std::u16string& text)
{
    return ZvString::stringWithCharacters(text.data(), uint32_t(text.size()));
}

std::u16string textOf(const ZvObject* object)
{
    // The cast is unchecked, so the object must be a ZvString and not null.
    auto* string = static_cast<const ZvString*>(object);
    return {string->wideChars(), string->length()};
}

// NLC 1; buttons 1-8 (data indices 0-7); value arrays A (usage 0x30, 2 fields) and B (usage
// 0x31, 3 fields); no report ids. The kernel's report: [buttons][A0 A1][B0 B1 B2].
std::vector<uint8_t> twoArraysDescriptor()
{
    Descriptor d;
    d.usagePage(0x01).usage(0x05).collection(0x01);
    d.usagePage(0x09).usageMinimum(1).usageMaximum(8).logicalMinimum(0).logicalMaximum(1);
    d.reportSize(1).reportCount(8).input(0x02);
    d.usagePage(0x01).logicalMaximum(255).reportSize(8);
    d.usage(0x30).reportCount(2).input(0x02);
    d.usage(0x31).reportCount(3).input(0x02);
    d.endCollection();
    return d.bytes();
}

class ZvHidTest : public testing::Test
{
protected:
    std::string addDevice(std::vector<uint8_t> descriptor, uint16_t vendor = 0x1234, uint16_t product = 0x0001,
                          std::string name = "DJ Console")
    {
        Platform::HidNodeInfo info;
        info.vendorId = vendor;
        info.productId = product;
        info.productName = std::move(name);
        info.reportDescriptor = std::move(descriptor);
        return fake_.addDevice(std::move(info));
    }

    // The path of the node's only (or `collection`th) device.
    std::u16string pathOf(const std::string& node, int collection = 0)
    {
        for (const Platform::HidNodeInfo& info : fake_.enumerate())
            if (info.node == node)
                return Platform::hidNodeDevicePath(info, collection);
        return {};
    }

    // Opens the device, starts it with the recorder as delegate, and waits until its read
    // thread has a connection of its own (reports queued from then on reach it).
    ZvObjectPtr<ZvHid> started(const std::string& node, int collection = 0)
    {
        auto hid = ZvHid::hidWithDevice(stringOf(pathOf(node, collection)).get());
        EXPECT_TRUE(hid);
        if (!hid)
            return hid;
        hid->setDelegate(&recorder_);
        EXPECT_TRUE(hid->start());
        return hid;
    }

    // Waits until the read thread has asked for a report at least `reads` times in all.
    void waitForReads(const std::string& node, size_t reads)
    {
        // The count is cumulative for the node, so a later wait must ask for a higher number than
        // an earlier one. A failed assertion leaves this helper only, not the test.
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (fake_.readAttempts(node) < reads && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(fake_.readAttempts(node), reads);
    }

    // Constructing the fake has to be enough to make the platform layer use it, as no test hands
    // it to ZvHid. Both members outlive the ZvHid objects, which are locals of the test bodies, so
    // the delegate pointer set in started() stays valid as long as they live.
    Platform::HidFakeBackend fake_;
    RecordingDelegate recorder_;
};

TEST_F(ZvHidTest, HeldButtonIsPressedOnceAndReleasedOnce)
{
    const std::string node = addDevice(HidTest::djControllerDescriptor());
    auto hid = started(node);
    ASSERT_TRUE(hid);
    // NLC 2, four values read (knobs, jog, two faders): buttons count from 65534.
    fake_.queueReport(node, {1, 0x01, 0x00, 10, 20, 30, 40, 0, 0, 0});
    fake_.queueReport(node, {1, 0x01, 0x00, 11, 20, 30, 40, 0, 0, 0});
    fake_.queueReport(node, {1, 0x00, 0x00, 11, 20, 30, 40, 0, 0, 0});
    const auto events = recorder_.waitFor(5);
    hid->stop();
    // Only changes of the button are reported, but the array comes with each report, even when its
    // bytes stay the same, as in the third. Button 1 has data index 0, hence uint16(2 - 4) + 0 + 1
    // = 65535, and the knobs, listed before three other values, have 2 + 1 + 3 = 6.
    const std::vector<Event> want = {
        press(65535), values(6, {10, 20, 30, 40}), values(6, {11, 20, 30, 40}),
        release(65535), values(6, {11, 20, 30, 40}),
    };
    EXPECT_EQ(events, want);
}

TEST_F(ZvHidTest, CookiesOfTwoValueArraysAndTheFirstButtonWithOneLinkCollection)
{
    const std::string node = addDevice(twoArraysDescriptor());
    auto hid = started(node);
    ASSERT_TRUE(hid);
    fake_.queueReport(node, {0x01, 7, 8, 1, 2, 3});
    const auto events = recorder_.waitFor(3);
    hid->stop();
    // The arrays come from the last capability back to the first: B, with no value after it, has 1
    // + 1 + 0 = 2, and A has 3. The button cookie shows that only the subtraction is cut to 16
    // bits: uint16(1 - 2) is 65535, and adding index 0 and 1 gives 65536, not 0.
    const std::vector<Event> want = {press(65536), values(2, {1, 2, 3}), values(3, {7, 8})};
    EXPECT_EQ(events, want);
}

TEST_F(ZvHidTest, ValueOfReportCountOneCountsForButtonsButIsNeverReported)
{
    // A 16-bit value (data index 0) before buttons 1-4 (1-4) and a two-field array (5).
    Descriptor d;
    d.usagePage(0x01).usage(0x05).collection(0x01);
    d.usage(0x32).logicalMinimum(0).logicalMaximum(65535).reportSize(16).reportCount(1).input(0x02);
    d.usagePage(0x09).usageMinimum(1).usageMaximum(4).logicalMaximum(1).reportSize(1).reportCount(4).input(0x02);
    d.reportCount(4).input(0x01);
    d.usagePage(0x01).usage(0x30).logicalMaximum(255).reportSize(8).reportCount(2).input(0x02);
    d.endCollection();
    const std::string node = addDevice(d.bytes());
    auto hid = started(node);
    ASSERT_TRUE(hid);
    // Two values read, NLC 1: buttons count from 65535; the array is cookie 2, the single
    // value would be 3 and never comes. The value's data-list entry has the low byte as its
    // on byte, so it walks like a button at data index 0.
    fake_.queueReport(node, {0x01, 0x00, 0b0110, 9, 9});   // value low byte 1; buttons 2, 3
    fake_.queueReport(node, {0x00, 0x01, 0b1010, 9, 9});   // low byte 0 holds the walk; buttons 2, 4
    fake_.queueReport(node, {0x01, 0x00, 0b0000, 9, 9});
    // The reports give 3 + 1 + 3 = 7 button events and one array event each, 10 together.
    const auto events = recorder_.waitFor(3 + 3 + 4);
    hid->stop();
    for (const Event& e : events)
        EXPECT_NE(e.cookie, 3u) << e;
    // In the second report the value is 0x0100, so its low byte 0 releases index 0 and ends the
    // walk there: button 3 is not released and button 4 is not pressed. In the third the low byte
    // is 1 again, so index 0 is pressed anew, and buttons 2 and 3, now missing from the list, are
    // released. Cookies are 65535 + index + 1, so button 2 at index 2 has 65538.
    const std::vector<Event> want = {
        press(65536), press(65538), press(65539),  // index 0 (the value), buttons 2 and 3
        release(65536),                            // button 4 is not seen, 2 and 3 stay held
        press(65536), release(65538), release(65539),
    };
    EXPECT_EQ(buttonsOnly(events), want);
    EXPECT_EQ(events.back(), values(2, {9, 9}));
}

TEST_F(ZvHidTest, ButtonsOnlyDeviceNeverReads)
{
    Descriptor d;
    d.usagePage(0x09).usage(0x01).collection(0x01);
    d.usageMinimum(1).usageMaximum(8).logicalMaximum(1).reportSize(1).reportCount(8).input(0x02);
    d.endCollection();
    const std::string node = addDevice(d.bytes());
    auto hid = ZvHid::hidWithDevice(stringOf(pathOf(node)).get());
    ASSERT_TRUE(hid);
    hid->setDelegate(&recorder_);
    ASSERT_TRUE(hid->start());
    fake_.queueReport(node, {0xFF});
    // Stopping first means that the thread is gone when the counters are read, so a late read
    // cannot slip past the checks. The device has no value capability, and start() still succeeds
    // for it.
    hid->stop();  // joins the thread, which ended at once
    EXPECT_EQ(fake_.readAttempts(node), 0u);
    EXPECT_TRUE(recorder_.events().empty());
}

TEST_F(ZvHidTest, ReportsAreCutOrPaddedToTheInputReportLength)
{
    const std::string node = addDevice(HidTest::djControllerDescriptor());
    auto hid = started(node);
    ASSERT_TRUE(hid);
    fake_.queueReport(node, {1, 0x00, 0x00, 5});                           // short: zeros follow
    fake_.queueReport(node, {1, 0x00, 0x00, 1, 2, 3, 4, 0, 0, 0, 99, 99});  // long: cut
    // Matches no capability and yields no event. The report after it proves this: an event for id
    // 7 would take the third place, where 6, 6, 6, 6 is expected.
    fake_.queueReport(node, {7, 0x01});                                     // another report id
    fake_.queueReport(node, {1, 0x00, 0x00, 6, 6, 6, 6, 0, 0, 0});
    const auto events = recorder_.waitFor(3);
    hid->stop();
    const std::vector<Event> want = {values(6, {5, 0, 0, 0}), values(6, {1, 2, 3, 4}), values(6, {6, 6, 6, 6})};
    EXPECT_EQ(events, want);
}

TEST_F(ZvHidTest, NodeOfTwoCollectionsGivesTwoDevicesWithTheirOwnCookies)
{
    Descriptor d;
    d.usagePage(0x0C).usage(0x01).collection(0x01).reportId(3);
    d.usage(0xE0).logicalMaximum(255).reportSize(8).reportCount(2).input(0x02);
    d.endCollection();
    d.usagePage(0xFF00).usage(0x02).collection(0x01).reportId(4);
    d.usagePage(0x09).usageMinimum(1).usageMaximum(8).logicalMaximum(1).reportSize(1).reportCount(8).input(0x02);
    d.usagePage(0xFF00).collection(0x02);
    d.usage(0x10).logicalMaximum(255).reportSize(8).reportCount(3).input(0x02);
    d.endCollection().endCollection();
    const std::string node = addDevice(d.bytes());

    auto paths = ZvHidNotifier::devices(0, 0, 0, 0, false);
    ASSERT_EQ(paths->count(), 2u);
    const std::u16string first = textOf(paths->objectAtIndex(0));
    const std::u16string second = textOf(paths->objectAtIndex(1));
    EXPECT_NE(first.find(u"&col01#"), std::u16string::npos);
    EXPECT_NE(second.find(u"&col02#"), std::u16string::npos);

    // A second recorder is needed because the events carry nothing that names their device. It is
    // declared before the ZvHid objects so that it outlives them and their read threads can still
    // call it.
    RecordingDelegate consumer;
    auto consumerHid = ZvHid::hidWithDevice(stringOf(first).get());
    auto vendorHid = ZvHid::hidWithDevice(stringOf(second).get());
    ASSERT_TRUE(consumerHid && vendorHid);
    consumerHid->setDelegate(&consumer);
    vendorHid->setDelegate(&recorder_);
    ASSERT_TRUE(consumerHid->start());
    ASSERT_TRUE(vendorHid->start());
    // Both reports go to the one node; each device must report only the one whose id belongs to
    // its collection.
    fake_.queueReport(node, {3, 0x11, 0x22});
    fake_.queueReport(node, {4, 0x80, 7, 8, 9});
    const auto consumerEvents = consumer.waitFor(1);
    const auto vendorEvents = recorder_.waitFor(2);
    consumerHid->stop();
    vendorHid->stop();
    // The consumer device: NLC 1, its array cookie 2. The vendor device: NLC 2, array cookie
    // 3, buttons from uint16(2 - 1) = 1, button 8 (data index 7) cookie 9.
    EXPECT_EQ(consumerEvents, std::vector<Event>{values(2, {0x11, 0x22})});
    EXPECT_EQ(vendorEvents, (std::vector<Event>{press(9), values(3, {7, 8, 9})}));
}

TEST_F(ZvHidTest, FailedReadsAreRetriedUntilTheDeviceAnswers)
{
    const std::string node = addDevice(HidTest::djControllerDescriptor());
    // Set before the start so that the first read already fails. Three attempts then show that the
    // thread tries again after a failure instead of ending, and the report queued later arrives
    // without a new start().
    fake_.setReadsFail(node, true);
    auto hid = started(node);
    ASSERT_TRUE(hid);
    waitForReads(node, 3);
    EXPECT_TRUE(recorder_.events().empty());
    fake_.setReadsFail(node, false);
    fake_.queueReport(node, {1, 0, 0, 1, 1, 1, 1, 0, 0, 0});
    const auto events = recorder_.waitFor(1);
    hid->stop();
    EXPECT_EQ(events, std::vector<Event>{values(6, {1, 1, 1, 1})});
}

TEST_F(ZvHidTest, StopEndsTheReadThreadWhileNoReportComes)
{
    const std::string node = addDevice(HidTest::djControllerDescriptor());
    auto hid = started(node);
    ASSERT_TRUE(hid);
    // Makes sure that a read has been asked for before stop() is called, so the test covers ending
    // a thread that waits for a report.
    waitForReads(node, 1);
    EXPECT_TRUE(hid->stop());
    const size_t reads = fake_.readAttempts(node);
    fake_.queueReport(node, {1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
    // Gives a thread that had survived stop() time to read again; without the pause the checks
    // below could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fake_.readAttempts(node), reads);
    EXPECT_TRUE(recorder_.events().empty());
    // Stopping again, or a device never started, is harmless.
    EXPECT_TRUE(hid->stop());
}

TEST_F(ZvHidTest, StopRightAfterStartEndsTheThread)
{
    const std::string node = addDevice(HidTest::djControllerDescriptor());
    // Stops without waiting for a read, so that stop() can meet the thread at different points of
    // its start; repeating makes this likelier. Each round's hid goes out of scope, so afterwards
    // no connection to the node may be left open.
    for (int i = 0; i < 20; ++i) {
        auto hid = started(node);
        ASSERT_TRUE(hid);
        EXPECT_TRUE(hid->stop());
    }
    EXPECT_EQ(fake_.openConnections(node), 0u);
}

TEST_F(ZvHidTest, WritesOutputReportsUpToTheOutputReportLength)
{
    const std::string node = addDevice(HidTest::djControllerDescriptor());
    auto hid = ZvHid::hidWithDevice(stringOf(pathOf(node)).get());
    ASSERT_TRUE(hid);
    // The DJ output report has 8 bytes, id included. Nine are refused whole, not cut, and the
    // recorded writes show that only the first call reached the node. Writing needs no start().
    const uint8_t leds[9] = {2, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(hid->write(leds, 8, 100), 8);
    EXPECT_EQ(hid->write(leds, 9, 100), 0);
    EXPECT_EQ(fake_.writes(node), (std::vector<std::vector<uint8_t>>{{2, 1, 2, 3, 4, 5, 6, 7}}));

    const std::string inputOnly = addDevice(twoArraysDescriptor());
    auto noOutput = ZvHid::hidWithDevice(stringOf(pathOf(inputOnly)).get());
    ASSERT_TRUE(noOutput);
    EXPECT_EQ(noOutput->write(leds, 1, 100), 0);
    EXPECT_TRUE(fake_.writes(inputOnly).empty());

    fake_.removeDevice(node);
    EXPECT_EQ(hid->write(leds, 8, 100), 0);
}

TEST_F(ZvHidTest, OpensByPathWithCaseIgnoredAndRefusesUnknownOrBrokenDevices)
{
    const std::string node = addDevice(HidTest::djControllerDescriptor());
    // The bytes end after the prefix of a Collection item, so the descriptor cannot be parsed, yet
    // the node still has a path to try.
    const std::string broken = addDevice({0x05, 0x01, 0xA1});
    std::u16string upper = pathOf(node);
    for (char16_t& unit : upper)
        if (unit >= u'a' && unit <= u'z')
            unit = char16_t(unit - 32);
    EXPECT_TRUE(ZvHid::hidWithDevice(stringOf(upper).get()));
    EXPECT_FALSE(ZvHid::hidWithDevice(stringOf(pathOf(broken)).get()));
    EXPECT_FALSE(ZvHid::hidWithDevice(stringOf(u"\\\\?\\hid#vid_9999&pid_9999#x#{4d1e55b2-f16f-11cf-88cb-001111000030}").get()));
    EXPECT_FALSE(ZvHid::hidWithDevice(nullptr));
    // Taken before the removal, because pathOf searches the nodes still present and returns an
    // empty string when it finds none.
    const std::u16string gone = pathOf(node);
    fake_.removeDevice(node);
    EXPECT_FALSE(ZvHid::hidWithDevice(stringOf(gone).get()));
}

TEST_F(ZvHidTest, DevicesFiltersByEachFieldWithZeroMatchingAll)
{
    const std::string dj = addDevice(HidTest::djControllerDescriptor(), 0x1234, 0x0001, "DJ Console");
    const std::string consumer = addDevice(twoArraysDescriptor(), 0x046D, 0xC52F, "");
    addDevice({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, 0x1234, 0x0001, "Broken");  // no device
    const std::string locked = addDevice(HidTest::djControllerDescriptor(), 0x1234, 0x0001, "Locked");
    fake_.setOpenRefused(locked, true);  // no device either
    const std::u16string djPath = pathOf(dj);
    const std::u16string consumerPath = pathOf(consumer);
    EXPECT_EQ(djPath.rfind(u"\\\\?\\hid#vid_1234&pid_0001#", 0), 0u);

    struct Case
    {
        uint16_t usagePage, usage, vendor, product;
        std::vector<std::u16string> want;
    };
    // A device must match each field that is not zero: vendor 0x1234 and product 0xC52F both
    // exist, but on different devices, so the last row is empty. Results are compared in order,
    // the order in which the nodes were added.
    const Case cases[] = {
        {0, 0, 0, 0, {djPath, consumerPath}},
        {0xFF00, 0, 0, 0, {djPath}},
        {0x01, 0, 0, 0, {consumerPath}},
        {0, 0x05, 0, 0, {consumerPath}},
        {0, 0x01, 0, 0, {djPath}},
        {0, 0, 0x046D, 0, {consumerPath}},
        {0, 0, 0, 0x0001, {djPath}},
        {0xFF00, 0x01, 0x1234, 0x0001, {djPath}},
        {0xFF00, 0x02, 0x1234, 0x0001, {}},
        {0, 0, 0x1234, 0xC52F, {}},
    };
    for (const Case& c : cases) {
        auto list = ZvHidNotifier::devices(c.usagePage, c.usage, c.vendor, c.product, false);
        std::vector<std::u16string> got;
        for (uint32_t i = 0; i < list->count(); ++i)
            got.push_back(textOf(list->objectAtIndex(i)));
        EXPECT_EQ(got, c.want) << std::hex << c.usagePage << ' ' << c.usage << ' ' << c.vendor << ' ' << c.product;
    }

    auto details = ZvHidNotifier::devices(0, 0, 0, 0, true);
    ASSERT_EQ(details->count(), 2u);
    auto key = [](const char16_t* text) { return ZvString::stringWithWideChars(text); };
    auto* first = static_cast<ZvDictionary*>(details->objectAtIndex(0));
    auto* second = static_cast<ZvDictionary*>(details->objectAtIndex(1));
    EXPECT_EQ(textOf(first->objectForKey(key(u"UsbDeviceIdKey").get())), djPath);
    EXPECT_EQ(static_cast<ZvNumber*>(first->objectForKey(key(u"VendorIdKey").get()))->intValue(), 0x1234);
    EXPECT_EQ(static_cast<ZvNumber*>(first->objectForKey(key(u"ProductIdKey").get()))->intValue(), 0x0001);
    EXPECT_EQ(textOf(first->objectForKey(key(u"ProductNameKey").get())), u"DJ Console");
    EXPECT_EQ(static_cast<ZvNumber*>(second->objectForKey(key(u"VendorIdKey").get()))->intValue(), 0x046D);
    // This device was added with an empty product name, so its dictionary lacks the key and holds
    // only the path, the vendor and the product.
    EXPECT_EQ(second->objectForKey(key(u"ProductNameKey").get()), nullptr);
    EXPECT_EQ(second->count(), 3u);
}

// A virtual device made through /dev/uhid, found, read and written through hidraw end to end.
class UhidDevice
{
public:
    // Returns false with the reason in error() when /dev/uhid cannot be opened or refuses the
    // device. The descriptor must fit into rd_data. After a refusal fd_ stays open and the
    // destructor closes it.
    bool create(const std::vector<uint8_t>& descriptor, uint16_t vendor, uint16_t product, const char* name)
    {
        fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::string("/dev/uhid not writable: ") + std::strerror(errno);
            return false;
        }
        uhid_event event{};
        event.type = UHID_CREATE2;
        std::strncpy(reinterpret_cast<char*>(event.u.create2.name), name, sizeof event.u.create2.name - 1);
        event.u.create2.rd_size = uint16_t(descriptor.size());
        event.u.create2.bus = 0x03;  // USB
        event.u.create2.vendor = vendor;
        event.u.create2.product = product;
        std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
        if (::write(fd_, &event, sizeof event) != ssize_t(sizeof event)) {
            error_ = std::string("uhid refused the device: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    ~UhidDevice()
    {
        if (fd_ < 0)
            return;
        // The kernel also removes the device when the file descriptor is closed, so the result of
        // this write may be ignored.
        uhid_event event{};
        event.type = UHID_DESTROY;
        [[maybe_unused]] ssize_t written = ::write(fd_, &event, sizeof event);
        ::close(fd_);
    }

    bool sendInput(const std::vector<uint8_t>& report)
    {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = uint16_t(report.size());
        std::memcpy(event.u.input2.data, report.data(), report.size());
        return ::write(fd_, &event, sizeof event) == ssize_t(sizeof event);
    }

    // The next output report the host wrote, skipping the driver's other events; empty when
    // none came by the deadline.
    std::vector<uint8_t> nextOutput()
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end) {
            pollfd descriptor{fd_, POLLIN, 0};
            // Waits in slices of 100 ms so that the deadline is looked at again even when no event
            // comes; a timeout and an error are both retried until then.
            if (::poll(&descriptor, 1, 100) <= 0)
                continue;
            uhid_event event{};
            if (::read(fd_, &event, sizeof event) <= 0)
                continue;
            if (event.type == UHID_OUTPUT)
                return {event.u.output.data, event.u.output.data + event.u.output.size};
        }
        return {};
    }

    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

TEST(ZvHidSystemTest, VirtualDeviceIsListedReadAndWrittenThroughHidraw)
{
    UhidDevice device;
    if (!device.create(HidTest::djControllerDescriptor(), 0x1209, 0x7D01, "Torvex Test DJ"))
        GTEST_SKIP() << device.error();
    ZvObjectPtr<ZvArray> found;
    // The hidraw node can appear some time after create() returns, so the list is asked for again
    // every 20 ms. The filter on vendor, product, page and usage keeps the machine's other devices
    // out of the count.
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        found = ZvHidNotifier::devices(0xFF00, 0x01, 0x1209, 0x7D01, true);
        if (found->count() > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(found->count(), 1u);
    auto* details = static_cast<ZvDictionary*>(found->objectAtIndex(0));
    auto path = ZvString::stringWithString(
        static_cast<ZvString*>(details->objectForKey(ZvString::stringWithWideChars(u"UsbDeviceIdKey").get())));
    EXPECT_EQ(textOf(path.get()).rfind(u"\\\\?\\hid#vid_1209&pid_7d01#", 0), 0u);

    RecordingDelegate recorder;
    auto hid = ZvHid::hidWithDevice(path.get());
    ASSERT_TRUE(hid);
    hid->setDelegate(&recorder);
    ASSERT_TRUE(hid->start());
    // Sent once, so start() must not return before the read thread's connection is open, or the
    // report would be lost and the wait would run into the deadline.
    ASSERT_TRUE(device.sendInput({1, 0x01, 0x00, 10, 20, 30, 40, 0, 0, 0}));
    const auto events = recorder.waitFor(2);
    hid->stop();
    EXPECT_EQ(events, (std::vector<Event>{press(65535), values(6, {10, 20, 30, 40})}));

    const uint8_t leds[8] = {2, 1, 2, 3, 4, 5, 6, 7};
    // Writing still works after stop(), which ends only the reading. What arrives at the device
    // includes the report id, 2, as its first byte.
    EXPECT_EQ(hid->write(leds, 8, 1000), 8);
    EXPECT_EQ(device.nextOutput(), std::vector<uint8_t>(leds, leds + 8));
}

} // namespace
