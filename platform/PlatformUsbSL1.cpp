#include "platform/PlatformUsbSL1.h"

#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Platform {

namespace {

// Finds SL1 devices with libusb. It cannot drive them: the pipes' control requests mean
// something only to the vendor's Windows driver, which defines them, and nothing we have says
// what they ask of the device's own firmware. So every pipe refuses to open, and the back end
// reports the device unsupported instead of sending it requests it may misread.
class UsbSL1Transport final : public SL1Transport
{
public:
    ~UsbSL1Transport() override
    {
        if (context_)
            libusb_exit(context_);
    }

    std::optional<std::string> devicePathForIndex(int32_t index) override
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || !openContext())
            return std::nullopt;
        libusb_device** devices = nullptr;
        ssize_t count = libusb_get_device_list(context_, &devices);
        if (count < 0)
            return std::nullopt;
        std::optional<std::string> path;
        int32_t found = 0;
        for (ssize_t i = 0; i < count && !path; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(devices[i], &descriptor) != 0)
                continue;
            if (descriptor.idVendor != kSL1VendorId || descriptor.idProduct != kSL1ProductId)
                continue;
            // Listed only when it opens, as a device the user may use.
            libusb_device_handle* handle = nullptr;
            if (libusb_open(devices[i], &handle) != 0)
                continue;
            libusb_close(handle);
            if (found++ != index)
                continue;
            char text[128];
            std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#%u.%u#%s", kSL1VendorId, kSL1ProductId,
                          unsigned(libusb_get_bus_number(devices[i])), unsigned(libusb_get_device_address(devices[i])),
                          kSL1InterfaceClass);
            path = text;
        }
        libusb_free_device_list(devices, 1);
        return path;
    }

    bool isSupported(std::string* reason) override
    {
        if (reason)
            *reason = "The Serato SL1 is not supported on this system: its control requests are defined only by "
                      "the vendor's Windows driver";
        return false;
    }

    bool openPipe(int32_t, const std::string&, bool) override { return false; }
    void closePipe(int32_t) override {}
    void cancelPipe(int32_t) override {}
    bool controlRequest(int32_t, uint32_t, const uint8_t*, uint32_t, uint32_t) override { return false; }
    int32_t write(int32_t, const uint8_t*, uint32_t, uint32_t) override { return -1; }
    int32_t read(int32_t, uint8_t*, uint32_t, uint32_t) override { return -1; }

private:
    bool openContext()
    {
        if (!context_ && libusb_init(&context_) != 0)
            context_ = nullptr;
        return context_ != nullptr;
    }

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
};

std::atomic<SL1Transport*> installed{nullptr};

} // namespace

SL1Transport& sl1Transport()
{
    if (SL1Transport* transport = installed.load(std::memory_order_acquire))
        return *transport;
    // Never destroyed: a back end may still hold it while static destructors run.
    static UsbSL1Transport* usb = new UsbSL1Transport;
    return *usb;
}

void useSL1Transport(SL1Transport* transport)
{
    installed.store(transport, std::memory_order_release);
}

} // namespace Platform
