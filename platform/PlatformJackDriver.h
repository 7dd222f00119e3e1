// The ASIO-shaped driver over a JACK server: two inputs and two outputs of 32-bit float samples
// at the server's rate and period. JACK's process callback is the audio clock: each period it
// copies the inputs into the current half buffer, calls the host's buffer switch and copies
// the outputs out. Made through the driver class table; the host controls it from its own
// thread. The server is the default one ($JACK_DEFAULT_SERVER names another); the driver never
// starts a server itself.
#pragma once

#include "platform/PlatformAsioDriver.h"

namespace Platform {

inline constexpr char16_t kJackAsioDriverName[] = u"JACK";
// {6B7C1E52-0D3A-4F6B-9E51-5A1C2D7E8F90}
inline constexpr ClassId kJackAsioDriverClassId{
    {0x52, 0x1E, 0x7C, 0x6B, 0x3A, 0x0D, 0x6B, 0x4F, 0x9E, 0x51, 0x5A, 0x1C, 0x2D, 0x7E, 0x8F, 0x90}};

// The client name the driver opens the server with.
inline constexpr char kJackClientName[] = "Torvex";

// A new driver object with one reference.
AsioDriver* createJackAsioDriver();

} // namespace Platform
