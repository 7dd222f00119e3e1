// ZvHidDelegate: what a HID device's owner implements to hear its input. Not retained by the
// device; called on the device's read thread, which reads the next report only after the call
// returns, so an implementation must not block long.
#pragma once

#include <cstdint>

namespace Zelvora::Hid {

class ZvHidDelegate
{
public:
    // A button change (data null, length 1, value 1 pressed or 0 released) or a value change
    // (value 0, data the value array packed as in the report, length its report count). The
    // data is valid during the call only.
    virtual void reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length) = 0;
    virtual ~ZvHidDelegate() = default;
};

} // namespace Zelvora::Hid
