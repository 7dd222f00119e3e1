// FastArctan: the arctangent by a rational approximation on a reduced range, accurate to
// 1e-7 radians; maps the speed tracker's signal level to a quality. Held by value in the
// tracker; evaluate runs on the audio thread. The constants are immutable statics.
#pragma once

namespace Zelvora::Timecode {

class FastArctan
{
public:
    virtual ~FastArctan() = default;
    virtual double evaluate(double x) const noexcept;
};

} // namespace Zelvora::Timecode
