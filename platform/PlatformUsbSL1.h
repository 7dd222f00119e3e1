// The SL1 USB audio interface's pipes, as the SL1 back end uses them: finding the n-th device,
// opening its seven pipes by path, control requests with parameter blocks, and timed reads and
// writes of isochronous transfers. SL1Transport is the interface; the process has one current
// transport (the libusb one unless a test installs its own). The back end calls a transport
// from its controlling thread while stopped and from its I/O thread while running, never both
// at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// The device's USB ids, as far as we know them (the vendor's Windows driver is the reference).
inline constexpr uint16_t kSL1VendorId = 0x13E5;
inline constexpr uint16_t kSL1ProductId = 0x0001;
// The device-interface class its driver registers, in the device paths we form.
inline constexpr char kSL1InterfaceClass[] = "{3f0f41b6-3592-4c28-b536-b78d7f5a6ef9}";

class SL1Transport
{
public:
    virtual ~SL1Transport() = default;

    // The device path of the `index`-th SL1 (from 0) that can be opened; nothing when there is
    // no such device.
    virtual std::optional<std::string> devicePathForIndex(int32_t index) = 0;

    // False when this transport cannot drive the device at all; `reason` says why.
    virtual bool isSupported(std::string* reason) = 0;

    // Opens pipe number `pipe` (0-6) at `path` for reading or writing; false when it cannot be
    // opened. An open pipe is closed first.
    virtual bool openPipe(int32_t pipe, const std::string& path, bool forWriting) = 0;
    // Nothing for a pipe that is not open.
    virtual void closePipe(int32_t pipe) = 0;
    // Ends the transfers pending on the pipe.
    virtual void cancelPipe(int32_t pipe) = 0;

    // Sends control request `code` with its parameter block on the pipe and waits up to
    // `timeoutMs`; true when it finished in time.
    virtual bool controlRequest(int32_t pipe, uint32_t code, const uint8_t* block, uint32_t length,
                                uint32_t timeoutMs) = 0;
    // Writes `length` bytes and waits up to `timeoutMs`: the bytes written, or -1 when the
    // transfer did not finish in time (it is then cancelled).
    virtual int32_t write(int32_t pipe, const uint8_t* data, uint32_t length, uint32_t timeoutMs) = 0;
    // Reads at most `capacity` bytes and waits up to `timeoutMs`: the bytes read, or -1 when
    // the transfer did not finish in time (it is then cancelled).
    virtual int32_t read(int32_t pipe, uint8_t* data, uint32_t capacity, uint32_t timeoutMs) = 0;
};

// The current transport: the libusb one, or the one installed with useSL1Transport.
SL1Transport& sl1Transport();
// Installs `transport` (kept by the caller, which keeps it alive while installed); null goes
// back to the libusb transport.
void useSL1Transport(SL1Transport* transport);

} // namespace Platform
