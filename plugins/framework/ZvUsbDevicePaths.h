// The present USB devices as device paths of the form the controller plug-ins match
// ("\\?\usb#vid_154e&pid_5007#<serial>#{a5dcbf10-...}"), read from udev on every call unless a
// test set the list.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <optional>
#include <string>
#include <vector>

namespace Zelvora::Hid {

// The path of the present USB device with that index, or null past the end of the list.
ZvObjectPtr<ZvString> ZvUsbDevicePathAtIndex(uint32_t index);

// Replaces the system's list (nullopt: the system's again). Tests only; not while a start runs.
void ZvSetUsbDevicePathsForTesting(std::optional<std::vector<std::u16string>> paths);

} // namespace Zelvora::Hid
