// HannWindow256 / HannWindow128: the periodic Hann windows of the timecode engine, 0.5 (1 -
// cos(2 pi i / N)) for i = 0 .. N - 1, as floats. The tables are immutable statics built on
// first use and shared by every object; any thread may read them.
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

class HannWindow256
{
public:
    virtual ~HannWindow256() = default;
    virtual const float* table() const noexcept;
    virtual int32_t length() const noexcept { return 256; }
};

class HannWindow128
{
public:
    virtual ~HannWindow128() = default;
    virtual const float* table() const noexcept;
    virtual int32_t length() const noexcept { return 128; }
};

} // namespace Zelvora::Timecode
