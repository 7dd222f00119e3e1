// USB hot-plug for the device notifier: a monitor thread watches udev's "usb" and "hidraw"
// events and reports each arrival and removal with a Windows-shaped device path, so that the
// program's device matching ("USB#VID_xxxx&PID_yyyy") works unchanged. Owned by its creator;
// the callback runs on the monitor's own thread. Where udev is missing (containers) the
// monitor runs and reports nothing from the system; tests feed it events of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

enum class UsbDeviceChange { arrived, removed };

// What the monitor learns of one device node, from udev or from a test's feed.
struct UsbDeviceEvent
{
    UsbDeviceChange change = UsbDeviceChange::arrived;
    std::string subsystem;   // "usb" (a whole device) or "hidraw" (one HID interface)
    std::string systemPath;  // the kernel's path of the node: ties a removal to its arrival
    uint16_t vendorId = 0;   // 0 together with productId: unknown (a removal may not know them)
    uint16_t productId = 0;
    int interfaceNumber = -1; // the USB interface of a HID node of a composite device, else -1
    std::string instance;    // the serial number, or the node's name: tells equal devices apart
};

// "\\?\usb#vid_046d&pid_c52b#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}": a USB device.
std::u16string usbDevicePath(uint16_t vendorId, uint16_t productId, std::string_view instance);
// "\\?\hid#vid_046d&pid_c52b[&mi_01]#<instance>#{4d1e55b2-f16f-11cf-88cb-001111000030}": a HID
// interface; interfaceNumber -1 leaves out the "&mi_" part.
std::u16string hidDevicePath(uint16_t vendorId, uint16_t productId, int interfaceNumber, std::string_view instance);
// The paths of the USB devices present now, in udev's order, each with its serial number (else its
// node's name) as the instance. Empty when udev cannot list. Any thread.
std::vector<std::u16string> presentUsbDevicePaths();

class UsbMonitor
{
public:
    // Called on the monitor thread, one change at a time, in the order the changes came.
    using Callback = std::function<void(UsbDeviceChange change, const std::u16string& devicePath)>;

    // Starts the monitor thread. The callback must not destroy the monitor.
    explicit UsbMonitor(Callback callback);
    // Stops the thread and waits for it; no callback runs after this returns.
    ~UsbMonitor();

    UsbMonitor(const UsbMonitor&) = delete;
    UsbMonitor& operator=(const UsbMonitor&) = delete;

    // True when udev events are being received.
    bool watchesSystem() const noexcept;

    // Feeds an event through the same path as udev's: the monitor thread turns it into a
    // callback. A removal reports the path its arrival was reported with; a removal of a node it
    // never saw arrive is reported only when the event carries the ids. Events of other
    // subsystems are ignored. Safe on any thread.
    void injectEvent(UsbDeviceEvent event);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Platform
