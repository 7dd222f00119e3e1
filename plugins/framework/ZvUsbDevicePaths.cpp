#include "plugins/framework/ZvUsbDevicePaths.h"

#include "platform/PlatformUsbMonitor.h"

#include <cstdlib>
#include <mutex>

#include <libudev.h>

namespace Zelvora::Hid {

namespace {

std::mutex testPathsMutex;
std::optional<std::vector<std::u16string>> testPaths;

uint16_t hexAttribute(udev_device* device, const char* name)
{
    const char* text = udev_device_get_sysattr_value(device, name);
    return text ? uint16_t(std::strtoul(text, nullptr, 16)) : 0;
}

std::vector<std::u16string> systemPaths()
{
    std::vector<std::u16string> paths;
    udev* context = udev_new();
    if (!context)
        return paths;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate) {
        udev_enumerate_add_match_subsystem(enumerate, "usb");
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            const char* serial = udev_device_get_sysattr_value(device, "serial");
            const char* instance = serial ? serial : udev_device_get_sysname(device);
            paths.push_back(Platform::usbDevicePath(hexAttribute(device, "idVendor"),
                                                    hexAttribute(device, "idProduct"), instance ? instance : ""));
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    return paths;
}

} // namespace

ZvObjectPtr<ZvString> ZvUsbDevicePathAtIndex(uint32_t index)
{
    std::optional<std::vector<std::u16string>> paths;
    {
        std::lock_guard lock(testPathsMutex);
        paths = testPaths;
    }
    if (!paths)
        paths = systemPaths();
    if (index >= paths->size())
        return {};
    const std::u16string& path = (*paths)[index];
    return ZvString::stringWithCharacters(path.data(), uint32_t(path.size()));
}

void ZvSetUsbDevicePathsForTesting(std::optional<std::vector<std::u16string>> paths)
{
    std::lock_guard lock(testPathsMutex);
    testPaths = std::move(paths);
}

} // namespace Zelvora::Hid
