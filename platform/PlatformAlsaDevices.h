// The PCM devices ALSA's configuration names, from its name hints, for the device listings
// of the sound back ends. A plain function with no state of its own; GUI thread.
#pragma once

#include "platform/PlatformAlsaPcm.h"

#include <string>
#include <vector>

namespace Platform {

// The name ALSA gives the device a program plays through when the user has chosen none.
inline constexpr char kAlsaDefaultPcmName[] = "default";

struct AlsaPcmDevice
{
    std::string name;         // the PCM name, as `AlsaPcm::open` takes it
    std::string description;  // UTF-8; the hint's lines joined by ", "
};

// The devices that can play (or record), in the order of ALSA's hints. A device that serves
// both directions is in both lists under the same name. Empty when ALSA has no hints.
std::vector<AlsaPcmDevice> alsaPcmDevices(AlsaDirection direction);

} // namespace Platform
