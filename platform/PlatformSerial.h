// A serial port as the program's serial class expects one: a terminal device under /dev opened
// for this process alone, set to raw mode with a baud rate, parity, data and stop bits, with a
// wait for one chosen byte (the event character), a count of the bytes queued, reads that never
// wait and writes bounded by a time-out. Owned by one port object; the receive side (wait,
// queued, read) belongs to one thread and write may run on another at the same time.
//
//     auto port = Platform::SerialConnection::open("/dev/ttyUSB0", {.baudRate = 57600});
//     port->waitForByte(0x7F, 250);            // true when a 0x7F is queued
//     int32_t got = port->read(buffer, std::min<int32_t>(port->bytesQueued(), capacity));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// A wait that never runs out.
inline constexpr uint32_t kSerialWaitForever = 0xFFFFFFFF;

struct SerialSettings
{
    int32_t baudRate = 9600;   // one of the kernel's standard rates (50 to 4000000)
    char parity = 'N';         // 'N' none, 'E' even, 'O' odd, 'M' mark, 'S' space (either case)
    int32_t dataBits = 8;      // 5 to 8
    int32_t stopBits = 1;      // 1 or 2
};

class SerialConnection
{
public:
    // Opens the terminal device at `path` and configures it, or null when:
    // - the path is not an absolute path under /dev (after following links), names no
    //   character device that is a terminal, or holds "." or ".." components;
    // - the device cannot be opened, or another opener (any process, this one included) holds it;
    // - a setting is not supported.
    // The port is purged of everything queued both ways, set raw with no flow control, and
    // DTR is raised (a device without modem lines, such as a pseudo-terminal, keeps working).
    static std::unique_ptr<SerialConnection> open(const std::string& path, const SerialSettings& settings);

    ~SerialConnection();
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    // ---- Receive side: one thread at a time.

    // Waits until a byte equal to `value` is queued or `timeoutMs` (kSerialWaitForever: no
    // limit) has passed; true when one is queued. A port whose peer has hung up waits out the
    // whole time-out, so a loop around it never spins.
    bool waitForByte(uint8_t value, uint32_t timeoutMs);
    // The number of received bytes that read can take without waiting; -1 when the device
    // cannot be asked.
    int32_t bytesQueued();
    // Moves up to `capacity` queued bytes into `buffer` without waiting; the number moved, -1
    // when the device fails.
    int32_t read(uint8_t* buffer, uint32_t capacity);

    // ---- Send side.

    // Writes the block within `timeoutMs` (kSerialWaitForever: no limit). The number of bytes
    // the device took: all of them, fewer when the time ran out (what was still unsent is
    // dropped, so a later write does not follow a half-sent one), 0 when the device refused the
    // first byte.
    uint32_t write(const uint8_t* bytes, uint32_t length, uint32_t timeoutMs);

private:
    explicit SerialConnection(int descriptor) noexcept;

    // Moves what the device holds into `received_`, up to kReceiveQueueSize bytes; false once
    // the peer has hung up or the device failed.
    bool fill();

    // How much waitForByte takes in from the device before it gives up looking: a peer that
    // floods without the awaited byte then cannot grow the queue without bound.
    static constexpr size_t kReceiveQueueSize = 4096;

    int descriptor_ = -1;
    bool hungUp_ = false;           // the peer is gone or the device failed: reads give nothing
    std::vector<uint8_t> received_; // taken from the device, not yet read
};

// Whether the text of `path` may name a serial port: absolute, under /dev, without "." or ".."
// components, empty names or zero bytes. Does not look at what the path names (open also
// requires that its link target stays under /dev).
bool isSerialDevicePath(const std::string& path);

} // namespace Platform
