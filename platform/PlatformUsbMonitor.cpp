/*
 * Turns udev events and injected ones into device paths and hands them to a callback from one
 * thread. That thread sleeps in poll on a wake pipe and on udev's socket; injected events reach it
 * through a locked queue, udev's are read directly, and both end in the same handler. The handler
 * remembers the path of each arrival by system path, so that a removal can report the same text.
 * The handles and the table of known devices are set up before the thread starts and released
 * after it is joined, so they need no lock.
 */
#include "platform/PlatformUsbMonitor.h"
#include "platform/PlatformUdev.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Platform {
namespace {

// The device-interface classes whose paths the program's device matching was written for.
constexpr std::u16string_view usbDeviceInterface = u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr std::u16string_view hidInterface = u"{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Writes the lowest `digits` hex digits, highest first, and drops anything above them: 0x46d with
// 4 digits gives "046d".
void appendHex(std::u16string& text, unsigned value, int digits)
{
    static constexpr char16_t hex[] = u"0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += hex[(value >> shift) & 0xF];
}

// The instance part of a path: lower case, and none of the characters that separate a device
// path's parts or that device paths never hold.
void appendInstance(std::u16string& text, std::string_view instance)
{
    // An empty instance would leave nothing between the two '#' separators, so a placeholder keeps
    // the part filled.
    if (instance.empty()) {
        text += u'0';
        return;
    }
    for (char c : instance) {
        auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned, so that bytes of 0x80 and above count as large even where char is
        // signed. "AB 12#3" becomes "ab_12_3".
        if (byte <= ' ' || byte >= 0x7F || c == '#' || c == '\\' || c == ',' || c == '/')
            text += u'_';
        else if (c >= 'A' && c <= 'Z')
            text += static_cast<char16_t>(c - 'A' + 'a');
        else
            text += static_cast<char16_t>(c);
    }
}

std::u16string devicePath(std::u16string_view bus, uint16_t vendorId, uint16_t productId, int interfaceNumber,
                          std::string_view instance, std::u16string_view interfaceClass)
{
    std::u16string path = u"\\\\?\\";
    path += bus;
    path += u"#vid_";
    appendHex(path, vendorId, 4);
    path += u"&pid_";
    appendHex(path, productId, 4);
    // A negative number leaves the part out; otherwise only the low byte is written, so the part
    // always has two digits.
    if (interfaceNumber >= 0) {
        path += u"&mi_";
        appendHex(path, static_cast<unsigned>(interfaceNumber) & 0xFF, 2);
    }
    path += u'#';
    appendInstance(path, instance);
    path += u'#';
    path += interfaceClass;
    return path;
}

// udev answers null for a value it does not have, which neither std::string nor sscanf may be
// given.
const char* text(const char* value)
{
    return value ? value : "";
}

// What udev says of a device node, in the monitor's terms. False for nodes the monitor does
// not report (USB interfaces, endpoints). A removal may come without ids: the node and its
// parents are already gone from sysfs, and only the arrival's memory knows them.
bool eventFromUdev(udev_device* device, UsbDeviceChange change, UsbDeviceEvent& event)
{
    event = UsbDeviceEvent {};
    event.change = change;
    event.subsystem = text(udev_device_get_subsystem(device));
    event.systemPath = text(udev_device_get_syspath(device));
    if (event.subsystem == "usb") {
        if (std::string_view(text(udev_device_get_devtype(device))) != "usb_device")
            return false;
        // "46d/c52b/1211" gives 0x046d and 0xc52b. If the text is missing or malformed both ids
        // stay 0, which pathFor takes as unknown.
        unsigned vendor = 0, product = 0;
        // PRODUCT is the kernel's "vendor/product/release" in hex, present on removals too.
        if (std::sscanf(text(udev_device_get_property_value(device, "PRODUCT")), "%x/%x", &vendor, &product) == 2) {
            event.vendorId = static_cast<uint16_t>(vendor);
            event.productId = static_cast<uint16_t>(product);
        }
        // The sysfs attribute is read only for arrivals, as a removed node's attributes are gone.
        // Without any serial number the node's name stands in.
        const char* serial = udev_device_get_property_value(device, "ID_SERIAL_SHORT");
        if (!serial && change == UsbDeviceChange::arrived)
            serial = udev_device_get_sysattr_value(device, "serial");
        event.instance = serial ? serial : text(udev_device_get_sysname(device));
        return true;
    }
    if (event.subsystem == "hidraw") {
        event.instance = text(udev_device_get_sysname(device));
        // The parents found here belong to `device` and are not released separately.
        if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr)) {
            unsigned bus = 0, vendor = 0, product = 0;
            // HID_ID is "bus:vendor:product" in hex.
            if (std::sscanf(text(udev_device_get_property_value(hid, "HID_ID")), "%x:%x:%x", &bus, &vendor, &product)
                == 3) {
                event.vendorId = static_cast<uint16_t>(vendor);
                event.productId = static_cast<uint16_t>(product);
            }
        }
        udev_device* interface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
        udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        if (interface && usbDevice) {
            // Only a device of several interfaces names the interface in its path (a
            // single-interface device's stored path has no interface part to match).
            int interfaces = std::atoi(text(udev_device_get_sysattr_value(usbDevice, "bNumInterfaces")));
            unsigned number = 0;
            // The interface number is read as hex, so "0a" is interface 10. If either attribute is
            // missing, interfaceNumber keeps its default of -1.
            if (interfaces > 1
                && std::sscanf(text(udev_device_get_sysattr_value(interface, "bInterfaceNumber")), "%x", &number) == 1)
                event.interfaceNumber = static_cast<int>(number);
        }
        // True even when no ids were found: a removal without them must still reach handle, which
        // can look its path up by system path.
        return true;
    }
    return false;
}

} // namespace

std::u16string usbDevicePath(uint16_t vendorId, uint16_t productId, std::string_view instance)
{
    return devicePath(u"usb", vendorId, productId, -1, instance, usbDeviceInterface);
}

std::u16string hidDevicePath(uint16_t vendorId, uint16_t productId, int interfaceNumber, std::string_view instance)
{
    return devicePath(u"hid", vendorId, productId, interfaceNumber, instance, hidInterface);
}

// Uses a udev context of its own, so it shares nothing with a running monitor and needs no lock.
std::vector<std::u16string> presentUsbDevicePaths()
{
    std::vector<std::u16string> paths;
    udev* context = udev_new();
    if (!context)
        return paths;
    forEachUdevDevice(context, {"usb"}, [&paths](udev_device* device) {
        if (std::string_view(text(udev_device_get_devtype(device))) != "usb_device")
            return;
        // These attributes are hex without a prefix, hence base 16: "046d" gives 0x046d. A missing
        // attribute gives 0.
        const auto hexAttribute = [device](const char* name) {
            return uint16_t(std::strtoul(text(udev_device_get_sysattr_value(device, name)), nullptr, 16));
        };
        const char* serial = udev_device_get_sysattr_value(device, "serial");
        paths.push_back(usbDevicePath(hexAttribute("idVendor"), hexAttribute("idProduct"),
                                      serial ? serial : text(udev_device_get_sysname(device))));
    });
    udev_unref(context);
    return paths;
}

// Once the thread runs, other threads touch only what the mutex guards, the wake pipe's write end,
// and monitorFd, which no longer changes.
struct UsbMonitor::Impl
{
    Callback callback;

    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    // Stays -1 without a udev source; poll skips negative descriptors, so run can pass it on
    // unchecked.
    int monitorFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;

    // Guards `injected` and `stopping`, the two fields that other threads write while the monitor
    // thread runs.
    std::mutex mutex;
    std::deque<UsbDeviceEvent> injected;
    bool stopping = false;

    // The paths reported for the nodes present now, by system path. Monitor thread only (and
    // the constructor, before the thread starts).
    std::unordered_map<std::string, std::u16string> known;

    std::thread thread;

    // The thread is started last, because run reads the pipe, the monitor and the known paths
    // without a lock.
    explicit Impl(Callback c) : callback(std::move(c))
    {
        int fds[2];
        // Non-blocking at both ends: the drain loop in run stops when the pipe is empty, and wake
        // never hangs on a full one, where unread bytes already guarantee a wake-up.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
        openUdev();
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the monitor then reports nothing, as without udev.
        }
    }

    // The flag is set before the wake-up, so the woken thread is sure to see it. The join comes
    // before any release, since the thread may still be using the monitor and the pipe.
    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
        if (thread.joinable())
            thread.join();
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
        if (wakeRead >= 0)
            ::close(wakeRead);
        if (wakeWrite >= 0)
            ::close(wakeWrite);
    }

    // Any failure leaves the monitor without a system source; it still serves injected events.
    void openUdev()
    {
        // Without the udev daemon no event would ever come (a container).
        if (::access("/run/udev/control", F_OK) != 0)
            return;
        context = udev_new();
        if (!context)
            return;
        // The "udev" source delivers events after the daemon has run its rules, so properties
        // those rules add, such as ID_SERIAL_SHORT, can be read.
        monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0
            || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor)
                udev_monitor_unref(monitor);
            // Cleared so that neither run nor the destructor uses the released monitor; the
            // context is kept and released by the destructor.
            monitor = nullptr;
            return;
        }
        // Receiving is already on when the present devices are listed, so a device plugged in
        // during the listing still has its event waiting in the socket.
        monitorFd = udev_monitor_get_fd(monitor);
        rememberPresentDevices();
    }

    // Devices present before the monitor started are not reported, but their paths are kept
    // so that their removal can be.
    void rememberPresentDevices()
    {
        forEachUdevDevice(context, {"usb", "hidraw"}, [this](udev_device* device) {
            UsbDeviceEvent event;
            if (eventFromUdev(device, UsbDeviceChange::arrived, event)) {
                if (std::u16string path = pathFor(event); !path.empty())
                    known[event.systemPath] = std::move(path);
            }
        });
    }

    // Only the byte's arrival counts, not its value. A failed write is ignored, since a full pipe
    // wakes the thread anyway.
    void wake()
    {
        if (wakeWrite >= 0) {
            char byte = 1;
            [[maybe_unused]] ssize_t written = ::write(wakeWrite, &byte, 1);
        }
    }

    // Empty when both ids are 0, meaning unknown; a single 0 is accepted. Anything but "usb" is
    // treated as a HID node, so callers must have filtered the subsystem.
    static std::u16string pathFor(const UsbDeviceEvent& event)
    {
        if (event.vendorId == 0 && event.productId == 0)
            return {};
        if (event.subsystem == "usb")
            return usbDevicePath(event.vendorId, event.productId, event.instance);
        return hidDevicePath(event.vendorId, event.productId, event.interfaceNumber, event.instance);
    }

    // Runs on the monitor thread without the mutex, so the callback may inject further events. A
    // repeated arrival of the same node replaces the stored path and is reported again.
    void handle(const UsbDeviceEvent& event)
    {
        if (event.subsystem != "usb" && event.subsystem != "hidraw")
            return;
        std::u16string path;
        if (event.change == UsbDeviceChange::arrived) {
            path = pathFor(event);
            if (path.empty())
                return;
            if (!event.systemPath.empty())
                known[event.systemPath] = path;
        } else {
            // The stored path wins over a rebuilt one: a device that arrived as "#abc#" by its
            // serial number might come back as "#1-2#" by node name if the removal lacks the
            // serial.
            auto found = known.find(event.systemPath);
            if (found != known.end()) {
                path = std::move(found->second);
                known.erase(found);
            } else {
                path = pathFor(event);
                if (path.empty())
                    return;
            }
        }
        if (callback)
            callback(event.change, path);
    }

    void receiveFromUdev()
    {
        // Reads until udev has nothing more queued. `action` points into the device's own memory,
        // so the device is released only after its last use.
        while (udev_device* device = udev_monitor_receive_device(monitor)) {
            std::string_view action = text(udev_device_get_action(device));
            UsbDeviceEvent event;
            // Other actions, such as "change" or "bind", are neither plugging nor unplugging and
            // are dropped.
            if ((action == "add" || action == "remove")
                && eventFromUdev(device, action == "add" ? UsbDeviceChange::arrived : UsbDeviceChange::removed,
                                 event))
                handle(event);
            udev_device_unref(device);
        }
    }

    void run()
    {
        while (true) {
            pollfd fds[2] = {{wakeRead, POLLIN, 0}, {monitorFd, POLLIN, 0}};
            // Without a wake pipe (descriptors ran out) the thread looks for work now and then.
            int timeout = wakeRead >= 0 ? -1 : 50;
            ::poll(fds, 2, timeout);
            // Drained before the queue is taken: an event queued after the drain leaves a byte
            // that ends the next poll at once. In the other order that byte could be swallowed and
            // its event left waiting.
            if (wakeRead >= 0 && (fds[0].revents & POLLIN)) {
                char buffer[64];
                while (::read(wakeRead, buffer, sizeof buffer) > 0) {
                }
            }
            // The queue is swapped out so that the lock is held only briefly and never during a
            // callback.
            std::deque<UsbDeviceEvent> events;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                events.swap(injected);
                stop = stopping;
            }
            // Handled before the stop check, so events injected before the destructor began are
            // still reported.
            for (const UsbDeviceEvent& event : events)
                handle(event);
            if (stop)
                return;
            if (monitor && (fds[1].revents & POLLIN))
                receiveFromUdev();
        }
    }
};

UsbMonitor::UsbMonitor(Callback callback) : impl_(std::make_unique<Impl>(std::move(callback))) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
UsbMonitor::~UsbMonitor() = default;

bool UsbMonitor::watchesSystem() const noexcept
{
    return impl_->monitorFd >= 0;
}

void UsbMonitor::injectEvent(UsbDeviceEvent event)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->injected.push_back(std::move(event));
    }
    // Called after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    impl_->wake();
}

} // namespace Platform
