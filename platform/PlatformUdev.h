// What the HID back end and the USB monitor share of udev: walking the devices it lists.
#pragma once

#include <functional>
#include <initializer_list>

struct udev;
struct udev_device;

namespace Platform {

// Calls `visit` with each device of the given subsystems that udev lists now; each device is
// released after its call. Nothing when udev cannot list.
void forEachUdevDevice(udev* context, std::initializer_list<const char*> subsystems,
                       const std::function<void(udev_device*)>& visit);

} // namespace Platform
