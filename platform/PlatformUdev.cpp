/*
 * Lists the devices of several subsystems through one udev enumeration and lends each to a
 * callback, which must take its own reference to keep one.
 */
#include "platform/PlatformUdev.h"

#include <libudev.h>

namespace Platform {

void forEachUdevDevice(udev* context, std::initializer_list<const char*> subsystems,
                       const std::function<void(udev_device*)>& visit)
{
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (!enumerate)
        return;
    for (const char* subsystem : subsystems)
        udev_enumerate_add_match_subsystem(enumerate, subsystem);
    if (udev_enumerate_scan_devices(enumerate) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            // Null when the device has gone since the scan; the walk then goes on with the next.
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            visit(device);
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumerate);
}

} // namespace Platform
