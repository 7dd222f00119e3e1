/*
 * Feeds a device notifier made-up USB events and raw messages, then checks which notifications
 * observers receive. The fixture starts the notification centre and registers one recorder for
 * everything posted; the tests make a notifier on their own thread, inject or post, and run that
 * thread's message loop by hand. Delivery happens only while the loop dispatches, so a check made
 * before pumping sees earlier deliveries at most. The recorder copies names and ids as text during
 * delivery, and the tests compare those copies afterwards. The centre must exist before the
 * observer is added, and the observer is removed before the centre is ended.
 */
#include "foundation/ZvDeviceNotifier.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvString.h"

#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"
#include "platform/PlatformUsbMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using Platform::UsbDeviceChange;
using Platform::UsbDeviceEvent;
using Zelvora::Hid::ZvDeviceNotifier;

namespace {

// A null string becomes "(null)", so a missing name or id shows up as a failed comparison instead
// of a crash.
std::string utf8(ZvString* string)
{
    return string ? string->UTF8String() : "(null)";
}

// Goes through ZvString so that an expected path gets the same conversion as the recorded id it is
// compared with.
std::string utf8(const std::u16string& text)
{
    return utf8(ZvString::stringWithCharacters(text.data(), static_cast<uint32_t>(text.size())).get());
}

// Callers often pass `string(...).get()` directly: the temporary then holds its reference only
// until the end of that full expression.
ZvObjectPtr<ZvString> string(const char* text)
{
    return ZvString::stringWithUTF8String(text);
}

struct Seen
{
    std::string name;
    // A bare address, not retained. The sender may be gone when a test looks at the record, so
    // compare it but do not follow it.
    ZvObject* sender;
    bool hasUserInfo;
    // Stays empty without user info and becomes "(null)" when the user info has no string under
    // ZvDeviceID, so the two cases can be told apart.
    std::string deviceId;
    uint32_t thread;
};

// Records every notification it is given, with the thread it came on.
class Recorder : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification* notification) override
    {
        Seen seen{utf8(notification->name()), notification->object(), notification->userInfo() != nullptr, "",
                  Platform::currentThreadId()};
        if (ZvDictionary* info = notification->userInfo()) {
            ZvObjectPtr<ZvString> key = string("ZvDeviceID");
            seen.deviceId = utf8(dynamic_cast<ZvString*>(info->objectForKey(key.get())));
        }
        // The record is complete and stored before the callback runs, so a callback that releases
        // the sender cannot disturb it.
        this->seen.push_back(seen);
        if (onNotification)
            onNotification();
    }

    std::vector<Seen> seen;
    // Optional hook that runs inside the delivery, while the notifier is still in the middle of
    // posting.
    std::function<void()> onNotification;
};

// Ids of 0 with an empty instance describe an event that came without identification.
UsbDeviceEvent usbEvent(UsbDeviceChange change, const char* subsystem, const char* systemPath, uint16_t vendor,
                        uint16_t product, const char* instance)
{
    UsbDeviceEvent event;
    event.change = change;
    event.subsystem = subsystem;
    event.systemPath = systemPath;
    event.vendorId = vendor;
    event.productId = product;
    event.instance = instance;
    return event;
}

class ZvDeviceNotifierTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ZvNotificationCenter::initialize();
        // Null for both name and sender means no filter: the recorder also hears notifiers created
        // later, whatever name they post under.
        center()->addObserver(&recorder_, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The MIDI port notifier is shared by the whole program, so it is released here in case a
        // test left one behind. Otherwise the next test would start with it.
        Hid::ZvReleaseMidiPortNotifier();
        center()->removeObserver(&recorder_, nullptr, nullptr);
        ZvNotificationCenter::terminate();
    }

    static ZvNotificationCenter* center() { return ZvNotificationCenter::defaultCenter(); }

    // Runs this thread's message loop until the recorder has seen `count` notifications. The
    // time-out only keeps a broken build from hanging; nothing here depends on timing.
    void pumpUntilSeen(size_t count)
    {
        // A steady clock is used so that a change of the system time can neither shorten nor
        // stretch the limit.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (recorder_.seen.size() < count) {
            // A failed ASSERT leaves only this helper, not the calling test, which is why callers
            // check the size again before they index into the records.
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "no notification arrived";
            Platform::ThreadMessage message;
            // Waiting in slices of 100 ms brings the loop back to the deadline check even when no
            // message ever comes.
            if (Platform::waitMessage(message, std::chrono::milliseconds(100)) == Platform::MessageWait::message)
                Platform::dispatchMessage(message);
        }
    }

    // Takes what is already queued for this thread, without waiting.
    static void pumpWaiting()
    {
        Platform::ThreadMessage message;
        // Runs until the queue is empty, so messages queued by a handler during the loop are
        // dispatched too.
        while (Platform::peekMessage(message, Platform::PeekMode::remove))
            Platform::dispatchMessage(message);
    }

    Recorder recorder_;
};

TEST_F(ZvDeviceNotifierTest, PlugAndUnplugPostOnTheNotifierThread)
{
    ZvObjectPtr<ZvDeviceNotifier> notifier = ZvDeviceNotifier::deviceNotifierWithName(string("TestNotifier").get());
    ASSERT_TRUE(notifier);
    const std::string path = utf8(Platform::usbDevicePath(0x046D, 0xC52B, "ABC123"));

    notifier->injectEvent(usbEvent(UsbDeviceChange::arrived, "usb", "/sys/devices/usb1/1-2", 0x046D, 0xC52B, "ABC123"));
    // Nothing reaches observers until this thread takes the message from its queue.
    EXPECT_TRUE(recorder_.seen.empty());
    pumpUntilSeen(1);
    ASSERT_EQ(recorder_.seen.size(), 1u);
    EXPECT_EQ(recorder_.seen[0].name, "ZvDeviceAddedNotification");
    EXPECT_EQ(recorder_.seen[0].sender, notifier.get());
    EXPECT_EQ(recorder_.seen[0].deviceId, path);
    EXPECT_EQ(recorder_.seen[0].thread, Platform::currentThreadId());

    // A removal often comes without ids: the arrival's path is reported again.
    notifier->injectEvent(usbEvent(UsbDeviceChange::removed, "usb", "/sys/devices/usb1/1-2", 0, 0, ""));
    // The two events share only the subsystem and the system path, so the id expected below must
    // come from what the notifier remembered at the arrival.
    pumpUntilSeen(2);
    ASSERT_EQ(recorder_.seen.size(), 2u);
    EXPECT_EQ(recorder_.seen[1].name, "ZvDeviceRemovedNotification");
    EXPECT_EQ(recorder_.seen[1].sender, notifier.get());
    EXPECT_EQ(recorder_.seen[1].deviceId, path);
    EXPECT_EQ(recorder_.seen[1].thread, Platform::currentThreadId());
}

TEST_F(ZvDeviceNotifierTest, OtherDevicesPostNothing)
{
    struct Case
    {
        const char* name;
        UsbDeviceEvent event;
    };
    // The first two cases have usable ids but another subsystem; the last two are USB events from
    // which no device path can be made.
    const std::vector<Case> cases = {
        {"a HID interface of a device",
         usbEvent(UsbDeviceChange::arrived, "hidraw", "/sys/hidraw0", 0x046D, 0xC52B, "hidraw0")},
        {"a block device", usbEvent(UsbDeviceChange::arrived, "block", "/sys/block/sdb", 0x0781, 0x5567, "sdb")},
        {"a USB device without ids", usbEvent(UsbDeviceChange::arrived, "usb", "/sys/devices/usb1/1-3", 0, 0, "x")},
        {"removal of a device never seen, without ids",
         usbEvent(UsbDeviceChange::removed, "usb", "/sys/devices/usb1/1-4", 0, 0, "")},
    };
    ZvObjectPtr<ZvDeviceNotifier> notifier = ZvDeviceNotifier::deviceNotifierWithName(string("TestNotifier").get());
    ASSERT_TRUE(notifier);
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same notifier serves all cases and the marker device arrives each time without a
        // removal between, so a repeated arrival at a known system path must post again.
        notifier->injectEvent(c.event);
        // Events are handled in order, so once this one is seen the ignored one was handled.
        notifier->injectEvent(usbEvent(UsbDeviceChange::arrived, "usb", "/sys/devices/usb2/2-1", 0x1234, 0x5678, "S"));
        ++expected;
        pumpUntilSeen(expected);
        // Catches a notification that the ignored event might have queued behind the marker; the
        // count must still be exact afterwards.
        pumpWaiting();
        ASSERT_EQ(recorder_.seen.size(), expected);
        EXPECT_EQ(recorder_.seen.back().deviceId, utf8(Platform::usbDevicePath(0x1234, 0x5678, "S")));
    }
}

TEST_F(ZvDeviceNotifierTest, MidiPortNotifierIsMadeOnceAndReleased)
{
    EXPECT_EQ(Hid::ZvMidiPortNotifier(), nullptr);
    Hid::ZvCreateMidiPortNotifier();
    ZvDeviceNotifier* first = Hid::ZvMidiPortNotifier();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(utf8(first->name()), "ZvMidiPortChangesNotification");
    // A second create must keep the existing notifier, since callers may already hold its address.
    Hid::ZvCreateMidiPortNotifier();
    EXPECT_EQ(Hid::ZvMidiPortNotifier(), first);

    Hid::ZvReleaseMidiPortNotifier();
    EXPECT_EQ(Hid::ZvMidiPortNotifier(), nullptr);
    // Releasing when there is none is allowed; the fixture's teardown relies on that.
    Hid::ZvReleaseMidiPortNotifier();
    EXPECT_EQ(Hid::ZvMidiPortNotifier(), nullptr);
}

TEST_F(ZvDeviceNotifierTest, ChangeMessagePostsTheNotifierName)
{
    Hid::ZvCreateMidiPortNotifier();
    ZvDeviceNotifier* notifier = Hid::ZvMidiPortNotifier();
    ASSERT_NE(notifier, nullptr);

    // A change message without an object gives a notification without user info, in contrast to
    // the second one, which carries a string.
    EXPECT_TRUE(notifier->postMessage(Hid::ZvDeviceNotifierChangeMessage, nullptr));
    // From another thread too: the notification still comes on the notifier's thread.
    ZvObjectPtr<ZvString> port = string("Midi Through Port-0");
    std::thread other([&] { EXPECT_TRUE(notifier->postMessage(Hid::ZvDeviceNotifierChangeMessage, port.get())); });
    // Joining here fixes the order of the two messages in the queue and keeps `port` alive while
    // the other thread uses it.
    other.join();
    pumpUntilSeen(2);

    ASSERT_EQ(recorder_.seen.size(), 2u);
    EXPECT_EQ(recorder_.seen[0].name, "ZvMidiPortChangesNotification");
    EXPECT_EQ(recorder_.seen[0].sender, notifier);
    EXPECT_FALSE(recorder_.seen[0].hasUserInfo);
    EXPECT_EQ(recorder_.seen[1].name, "ZvMidiPortChangesNotification");
    EXPECT_TRUE(recorder_.seen[1].hasUserInfo);
    EXPECT_EQ(recorder_.seen[1].deviceId, "Midi Through Port-0");
    EXPECT_EQ(recorder_.seen[1].thread, Platform::currentThreadId());
}

TEST_F(ZvDeviceNotifierTest, MessagesMapToTheirNotifications)
{
    struct Case
    {
        uint32_t message;
        // The change message has no fixed name: it posts under the name the notifier was created
        // with.
        const char* posted; // null: nothing
    };
    const std::vector<Case> cases = {
        {Hid::ZvDeviceNotifierArrivalMessage, "ZvDeviceAddedNotification"},
        {Hid::ZvDeviceNotifierRemovalMessage, "ZvDeviceRemovedNotification"},
        {Hid::ZvDeviceNotifierChangeMessage, "TestNotifier"},
        {0x400, nullptr},
        {0x404, nullptr},
    };
    ZvObjectPtr<ZvDeviceNotifier> notifier = ZvDeviceNotifier::deviceNotifierWithName(string("TestNotifier").get());
    ASSERT_TRUE(notifier);
    ZvObjectPtr<ZvString> id = string("\\\\?\\usb#vid_0001&pid_0002#7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        recorder_.seen.clear();
        // Posting succeeds even for a number that maps to nothing; such a message is taken from
        // the queue and ignored.
        EXPECT_TRUE(notifier->postMessage(c.message, id.get()));
        pumpWaiting();
        if (!c.posted) {
            EXPECT_TRUE(recorder_.seen.empty());
            continue;
        }
        ASSERT_EQ(recorder_.seen.size(), 1u);
        EXPECT_EQ(recorder_.seen[0].name, c.posted);
        EXPECT_EQ(recorder_.seen[0].deviceId, utf8(id.get()));
    }
}

TEST_F(ZvDeviceNotifierTest, MessagesQueuedForAReleasedNotifierAreDropped)
{
    ZvObjectPtr<ZvDeviceNotifier> notifier = ZvDeviceNotifier::deviceNotifierWithName(string("TestNotifier").get());
    ASSERT_TRUE(notifier);
    ZvObjectPtr<ZvString> id = string("device");
    EXPECT_TRUE(notifier->postMessage(Hid::ZvDeviceNotifierArrivalMessage, id.get()));
    // The queued message holds the device id, not the notifier.
    EXPECT_EQ(id->retainCount(), 2);
    // Drops the last reference while the message is still queued. The count of 1 checked below
    // shows that the dropped message also gave back its hold on the id.
    notifier.reset();
    pumpWaiting();
    EXPECT_TRUE(recorder_.seen.empty());
    EXPECT_EQ(id->retainCount(), 1);
}

TEST_F(ZvDeviceNotifierTest, ObserverMayReleaseTheNotifierWhileItIsDelivered)
{
    ZvObjectPtr<ZvDeviceNotifier> notifier = ZvDeviceNotifier::deviceNotifierWithName(string("TestNotifier").get());
    ASSERT_TRUE(notifier);
    // The test's reference disappears in the middle of the delivery, so the code that posts must
    // not count on it for the rest of the call.
    recorder_.onNotification = [&] { notifier.reset(); };
    notifier->injectEvent(usbEvent(UsbDeviceChange::arrived, "usb", "/sys/devices/usb1/1-5", 0x0A0B, 0x0C0D, "Q"));
    pumpUntilSeen(1);
    EXPECT_FALSE(notifier);
    EXPECT_EQ(recorder_.seen[0].name, "ZvDeviceAddedNotification");
}

TEST_F(ZvDeviceNotifierTest, NothingIsPostedWithoutTheCentre)
{
    ZvObjectPtr<ZvDeviceNotifier> notifier = ZvDeviceNotifier::deviceNotifierWithName(string("TestNotifier").get());
    ASSERT_TRUE(notifier);
    center()->removeObserver(&recorder_, nullptr, nullptr);
    ZvNotificationCenter::terminate();
    EXPECT_TRUE(notifier->postMessage(Hid::ZvDeviceNotifierArrivalMessage, string("device").get()));
    // The message has to be drained while there is no centre; left in the queue, it could be
    // posted to the new one made below.
    pumpWaiting();
    EXPECT_TRUE(recorder_.seen.empty());
    // TearDown removes the observer and ends the centre, so both are put back for it.
    ZvNotificationCenter::initialize();
    center()->addObserver(&recorder_, nullptr, nullptr);
}

} // namespace
