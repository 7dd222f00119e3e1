// ZvSerialPortDelegate: what the owner of a serial port implements to hear what arrives. Not
// retained by the port; called on the port's reader thread, which reads again only after the
// call returns, so an implementation hands longer work to its own thread.
#pragma once

#include <cstdint>

namespace Zelvora::SerialPort {

class ZvSerialPortDelegate
{
public:
    // `bytes` (valid during the call only) holds `count` bytes, at least one, in the order they
    // arrived.
    virtual void bytesReceived(const uint8_t* bytes, int32_t count) = 0;
    virtual ~ZvSerialPortDelegate() = default;
};

} // namespace Zelvora::SerialPort
