/*
 * Exercises the USB monitor from both ends: the functions that shape device paths, and the route
 * from an injected event to a callback. A helper builds each event, injectEvent() hands it to the
 * monitor, and the monitor's thread calls into a Collector, which stores the results under a mutex
 * for the test thread to read. Paths are narrowed to plain strings so that mismatches print
 * legibly. A Collector has to be declared before its monitor, because the callback points at it
 * and the monitor still delivers queued events while it is being destroyed.
 */
#include "platform/PlatformUsbMonitor.h"

#include "platform/PlatformThread.h"
#include "tests/support/QuietStringConcat.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using Platform::UsbDeviceChange;
using Platform::UsbDeviceEvent;
using Platform::UsbMonitor;

namespace {

// Works per UTF-16 unit: anything from 0x80 up becomes '?', so a stray non-ASCII character in a
// path shows up as a mismatch, and a surrogate pair gives two marks.
std::string narrow(const std::u16string& text)
{
    std::string result;
    for (char16_t unit : text)
        result += unit < 0x80 ? static_cast<char>(unit) : '?';
    return result;
}

// Touches only a to z and so does not depend on the locale; digits, '#', '&' and '_' pass through
// unchanged.
std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

struct Reported
{
    UsbDeviceChange change;
    std::string path;
    // Id of the thread that ran the callback, taken inside the callback itself.
    uint32_t thread;
};

// Collects the monitor's callbacks; waits for a given count without a deadline of its own.
class Collector
{
public:
    // The returned function captures this collector by address, so the collector must neither move
    // nor die while a monitor can still call it.
    UsbMonitor::Callback callback()
    {
        return [this](UsbDeviceChange change, const std::u16string& path) {
            std::lock_guard lock(mutex_);
            reported_.push_back({change, narrow(path), Platform::currentThreadId()});
            changed_.notify_all();
        };
    }

    // Returns a copy made under the lock. It holds everything reported so far, which can be more
    // than count, so callers check the size or the whole sequence.
    std::vector<Reported> waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping as well, so reports that came in before this
        // call are not missed.
        changed_.wait(lock, [&] { return reported_.size() >= count; });
        return reported_;
    }

    // Does not wait, so the result is complete only once nothing more can be delivered, as after
    // the monitor's destruction.
    std::vector<Reported> now()
    {
        std::lock_guard lock(mutex_);
        return reported_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reported> reported_;
};

// An interfaceNumber of -1 stands for no interface and leaves the "&mi_" part out of a HID path.
UsbDeviceEvent event(UsbDeviceChange change, std::string subsystem, std::string systemPath, uint16_t vendor,
                     uint16_t product, std::string instance, int interfaceNumber = -1)
{
    UsbDeviceEvent e;
    e.change = change;
    e.subsystem = std::move(subsystem);
    e.systemPath = std::move(systemPath);
    e.vendorId = vendor;
    e.productId = product;
    e.instance = std::move(instance);
    e.interfaceNumber = interfaceNumber;
    return e;
}

// Interface class that closes each expected USB path after the last '#'; hidClass does the same
// for HID paths.
constexpr const char* usbClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr const char* hidClass = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

} // namespace

QUIET_STRING_CONCAT_BEGIN
TEST(PlatformUsbMonitor, DevicePathsTakeTheWindowsShape)
{
    // Ids are padded to four lower-case hex digits (0x000a gives 000a) and interface numbers to
    // two (0x1a gives mi_1a). The instance is lower-cased, and an empty one becomes 0. Separators,
    // spaces, control characters and non-ASCII bytes each turn into '_': the four at the end of
    // the awkward serial come from 0x7f, the two bytes 0xc3 0xa9 and the space.
    const struct
    {
        std::u16string path;
        std::string expected;
    } cases[] = {
        {Platform::usbDevicePath(0x154e, 0x5004, "A1B2C3"),
         std::string("\\\\?\\usb#vid_154e&pid_5004#a1b2c3#") + usbClass},
        {Platform::usbDevicePath(0x000a, 0xFFFF, "1-2.3"), std::string("\\\\?\\usb#vid_000a&pid_ffff#1-2.3#") + usbClass},
        {Platform::usbDevicePath(0x0925, 0x1234, ""), std::string("\\\\?\\usb#vid_0925&pid_1234#0#") + usbClass},
        {Platform::usbDevicePath(0x0925, 0x1234, "We#ird\\Se,ri/al\x7f\xc3\xa9 "),
         std::string("\\\\?\\usb#vid_0925&pid_1234#we_ird_se_ri_al____#") + usbClass},
        {Platform::hidDevicePath(0x046d, 0xc52b, 2, "hidraw3"),
         std::string("\\\\?\\hid#vid_046d&pid_c52b&mi_02#hidraw3#") + hidClass},
        {Platform::hidDevicePath(0x08bb, 0x2704, -1, "hidraw0"),
         std::string("\\\\?\\hid#vid_08bb&pid_2704#hidraw0#") + hidClass},
        {Platform::hidDevicePath(0x15e4, 0x0111, 0x1a, "hidraw12"),
         std::string("\\\\?\\hid#vid_15e4&pid_0111&mi_1a#hidraw12#") + hidClass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(narrow(c.path), c.expected);

    // What a plug-in looks for in an arrival's path.
    EXPECT_NE(upper(narrow(Platform::usbDevicePath(0x154e, 0x5004, "x"))).find("USB#VID_154E&PID_5004"),
              std::string::npos);
}

TEST(PlatformUsbMonitor, InjectedEventsBecomeCallbacksOnTheMonitorThread)
{
    Collector collector;
    UsbMonitor monitor(collector.callback());

    monitor.injectEvent(event(UsbDeviceChange::arrived, "usb", "/sys/devices/usb1/1-2", 0x154e, 0x5004, "SN01"));
    monitor.injectEvent(event(UsbDeviceChange::arrived, "hidraw", "/sys/devices/usb1/1-3/hidraw/hidraw4", 0x08bb,
                              0x2704, "hidraw4", 3));
    // Removals as udev sends them: the node is gone and only its system path is known.
    monitor.injectEvent(event(UsbDeviceChange::removed, "hidraw", "/sys/devices/usb1/1-3/hidraw/hidraw4", 0, 0, ""));
    // The devices leave in the opposite order to their arrival, so the remembered path has to be
    // found by system path and not by position.
    monitor.injectEvent(event(UsbDeviceChange::removed, "usb", "/sys/devices/usb1/1-2", 0, 0, ""));

    std::vector<Reported> reported = collector.waitFor(4);
    ASSERT_EQ(reported.size(), 4u);
    const std::string usbPath = std::string("\\\\?\\usb#vid_154e&pid_5004#sn01#") + usbClass;
    const std::string hidPath = std::string("\\\\?\\hid#vid_08bb&pid_2704&mi_03#hidraw4#") + hidClass;
    // The thread field is only filler here; the loop checks thread ids separately.
    const Reported expected[] = {
        {UsbDeviceChange::arrived, usbPath, 0},
        {UsbDeviceChange::arrived, hidPath, 0},
        {UsbDeviceChange::removed, hidPath, 0},
        {UsbDeviceChange::removed, usbPath, 0},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reported[i].change, expected[i].change) << i;
        EXPECT_EQ(reported[i].path, expected[i].path) << i;
        // Callbacks must come from a thread other than the test's, and the next check requires one
        // and the same thread for all four.
        EXPECT_NE(reported[i].thread, Platform::currentThreadId()) << i;
        EXPECT_EQ(reported[i].thread, reported[0].thread) << i;
    }
}

TEST(PlatformUsbMonitor, EventsThatCannotBeShapedAreDropped)
{
    // Eight events go in and four come out.
    Collector collector;
    UsbMonitor monitor(collector.callback());

    // Each of these reports nothing.
    monitor.injectEvent(event(UsbDeviceChange::arrived, "block", "/sys/block/sda", 0x1234, 0x5678, "sda"));
    // The subsystem is a handled one, but with both ids zero there is nothing to build a path
    // from.
    monitor.injectEvent(event(UsbDeviceChange::arrived, "usb", "/sys/devices/usb1/1-4", 0, 0, "1-4"));
    // Without ids a removal depends on an earlier arrival with the same system path, and there was
    // none.
    monitor.injectEvent(event(UsbDeviceChange::removed, "hidraw", "/sys/never/arrived", 0, 0, ""));
    // A removal never seen arriving is reported when it carries its ids.
    monitor.injectEvent(event(UsbDeviceChange::removed, "usb", "/sys/devices/usb1/1-5", 0x0925, 0x1200, "1-5"));
    // A second removal of the same node no longer finds its arrival and has no ids.
    monitor.injectEvent(event(UsbDeviceChange::arrived, "hidraw", "/sys/x/hidraw1", 0x06f8, 0xb105, "hidraw1"));
    monitor.injectEvent(event(UsbDeviceChange::removed, "hidraw", "/sys/x/hidraw1", 0, 0, ""));
    monitor.injectEvent(event(UsbDeviceChange::removed, "hidraw", "/sys/x/hidraw1", 0, 0, ""));
    // Events are handled in order, so once this one is reported every one before it was seen.
    monitor.injectEvent(event(UsbDeviceChange::arrived, "usb", "/sys/last", 0x0001, 0x0002, "last"));

    // If an event that should be dropped were reported, it would take one of the first four
    // places, and the comparison of the whole sequence would fail.
    std::vector<Reported> reported = collector.waitFor(4);
    // Pairs leave out the thread id and bring their own operator==, which lets the two vectors be
    // compared in one step.
    std::vector<std::pair<UsbDeviceChange, std::string>> got;
    for (const Reported& r : reported)
        got.emplace_back(r.change, r.path);
    const std::string hidPath = std::string("\\\\?\\hid#vid_06f8&pid_b105#hidraw1#") + hidClass;
    EXPECT_EQ(got, (std::vector<std::pair<UsbDeviceChange, std::string>>{
                       {UsbDeviceChange::removed, std::string("\\\\?\\usb#vid_0925&pid_1200#1-5#") + usbClass},
                       {UsbDeviceChange::arrived, hidPath},
                       {UsbDeviceChange::removed, hidPath},
                       {UsbDeviceChange::arrived, std::string("\\\\?\\usb#vid_0001&pid_0002#last#") + usbClass},
                   }));
}
QUIET_STRING_CONCAT_END

TEST(PlatformUsbMonitor, EventsInjectedBeforeDestructionAreDeliveredBeforeItReturns)
{
    // Declared outside the inner block so that it outlives the monitor and can be read after the
    // destructor has run.
    Collector collector;
    {
        UsbMonitor monitor(collector.callback());
        // Each event has its own product id and instance, so a lost, repeated or reordered one
        // shows up in the checks below.
        for (uint16_t i = 1; i <= 50; ++i)
            monitor.injectEvent(event(UsbDeviceChange::arrived, "usb", "/sys/d" + std::to_string(i), 0x1111, i,
                                      std::to_string(i)));
    }
    // No waiting is needed: the destructor has returned, so whatever is going to be delivered is
    // already here.
    std::vector<Reported> reported = collector.now();
    ASSERT_EQ(reported.size(), 50u);
    // Report i belongs to product i + 1: index 0 expects id 0001 with instance 1, index 49 expects
    // id 0032 with instance 50.
    for (size_t i = 0; i < reported.size(); ++i)
        EXPECT_EQ(reported[i].path, narrow(Platform::usbDevicePath(0x1111, static_cast<uint16_t>(i + 1),
                                                                   std::to_string(i + 1))));
}

TEST(PlatformUsbMonitor, StartsWithoutUdevAndReportsNothingByItself)
{
    Collector collector;
    UsbMonitor monitor(collector.callback());
    // Only the absence of udev's control socket allows a firm expectation; where it exists, either
    // answer is accepted.
    if (!std::filesystem::exists("/run/udev/control")) {
        EXPECT_FALSE(monitor.watchesSystem());
    }
    monitor.injectEvent(event(UsbDeviceChange::arrived, "usb", "/sys/only", 0x0002, 0x0003, "only"));
    // On a machine with udev, real devices may report too, so one is a lower bound and the exact
    // checks apply only when the system is not watched.
    std::vector<Reported> reported = collector.waitFor(1);
    if (!monitor.watchesSystem()) {
        // Without udev the injected event is all there is.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].path, narrow(Platform::usbDevicePath(2, 3, "only")));
    }
}
