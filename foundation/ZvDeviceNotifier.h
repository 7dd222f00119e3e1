// ZvDeviceNotifier: tells the program when a USB device is plugged in or out, by posting
// "ZvDeviceAddedNotification" / "ZvDeviceRemovedNotification" ("ZvDeviceID": the device's
// Windows-shaped path) on the default centre. Shared by reference; the process keeps one,
// "ZvMidiPortChangesNotification", from start-up to exit. It belongs to the thread that made
// it: notifications are posted there, from that thread's message loop, and it must be released
// there. postMessage is safe on any thread.
#pragma once

#include "foundation/ZvObject.h"

#include "platform/PlatformUsbMonitor.h"

#include <cstdint>
#include <memory>

namespace Zelvora {
class ZvString;
}

namespace Zelvora::Hid {

// The messages the notifier takes on its own thread.
// A change of the notifier's own kind: posts its own name ("ZvDeviceID": the message's object,
// when there is one). Nothing in the program sends it.
inline constexpr uint32_t ZvDeviceNotifierChangeMessage = 0x401;
// A USB device arrived; the object is its path.
inline constexpr uint32_t ZvDeviceNotifierArrivalMessage = 0x402;
// A USB device left; the object is its path.
inline constexpr uint32_t ZvDeviceNotifierRemovalMessage = 0x403;

class ZvDeviceNotifier : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDeviceNotifier", &ZvObject::classRecord};

    static ZvDeviceNotifier* alloc();
    // Binds the notifier to the calling thread (whose message queue it makes) and starts
    // watching USB hot-plug. Where the system offers no hot-plug events (no udev) the notifier
    // still starts and simply never reports. `name` (retained) is what a change message posts.
    ZvDeviceNotifier* initWithName(ZvString* name);
    static ZvObjectPtr<ZvDeviceNotifier> deviceNotifierWithName(ZvString* name);

    // Safe on any thread. Queues `message` for the notifier's thread, with `object` retained
    // until the message has been taken or dropped. False when that thread's queue refused it
    // (the thread has ended, or its queue is full): the message is dropped.
    bool postMessage(uint32_t message, ZvObject* object);

    // Feeds a hot-plug event through the same path as the system's, for tests. Any thread.
    void injectEvent(Platform::UsbDeviceEvent event);

    // Borrowed; may be null.
    ZvString* name() const noexcept { return name_.get(); }

    const CLASSINFO* classInfo() const override;
    // Stops watching (no change is reported after this) and detaches from the messages still
    // queued, which are then dropped when taken. Must run on the notifier's thread.
    ~ZvDeviceNotifier() override;

protected:
    ZvDeviceNotifier() = default;

private:
    struct Mailbox;

    static bool postToMailbox(const std::shared_ptr<Mailbox>& mailbox, uint32_t message, ZvObjectPtr<ZvObject> object);
    // The notifier's thread: posts the notification the message stands for.
    void takeMessage(uint32_t message, ZvObject* object);

    // What the queued messages reach the notifier through; outlives it while messages wait.
    std::shared_ptr<Mailbox> mailbox_;
    std::unique_ptr<Platform::UsbMonitor> monitor_;
    ZvObjectPtr<ZvString> name_;
};

// The process-wide notifier, made at start-up on the user-interface thread: makes
// "ZvMidiPortChangesNotification" unless it exists (a second call keeps the first).
void ZvCreateMidiPortNotifier();
// Releases the process-wide notifier and clears it; a second call finds it cleared. One still
// held when the process exits is released then.
void ZvReleaseMidiPortNotifier();
// The process-wide notifier (borrowed); null outside create/release.
ZvDeviceNotifier* ZvMidiPortNotifier() noexcept;

} // namespace Zelvora::Hid
