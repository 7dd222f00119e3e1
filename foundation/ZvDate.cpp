#include "foundation/ZvDate.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"

#include <cmath>
#include <new>

namespace Zelvora {

ZvDate* ZvDate::alloc()
{
    auto* date = new (std::nothrow) ZvDate;
    if (!date)
        ZvFatalOutOfMemory("ZvDate::alloc");
    return date;
}

ZvDate* ZvDate::initWithTimeInterval(double seconds)
{
    timeInterval_ = seconds;
    return this;
}

ZvObjectPtr<ZvDate> ZvDate::date() { return dateWithTimeInterval(ZvTimeNow()); }

ZvObjectPtr<ZvDate> ZvDate::dateWithTimeIntervalSinceNow(double seconds)
{
    return dateWithTimeInterval(ZvTimeNow() + seconds);
}

ZvObjectPtr<ZvDate> ZvDate::dateWithTimeInterval(double seconds)
{
    return ZvObjectPtr<ZvDate>::adopt(ZvDate::alloc()->initWithTimeInterval(seconds));
}

ZvObjectPtr<ZvDate> ZvDate::dateByAddingTimeInterval(double seconds) const
{
    return dateWithTimeInterval(timeInterval_ + seconds);
}

ZvObjectPtr<ZvString> ZvDate::description() const { return ZvString::string(); }

const CLASSINFO* ZvDate::classInfo() const { return &classRecord; }

uint32_t ZvDate::hash() const
{
    // Reduced modulo 2^32 in floating point: converting a huge value straight to an integer
    // would be undefined.
    if (!std::isfinite(timeInterval_))
        return 0;
    constexpr double kTwoTo32 = 4294967296.0;
    double low = std::fmod(std::trunc(timeInterval_), kTwoTo32);
    if (low < 0)
        low += kTwoTo32;
    return static_cast<uint32_t>(low);
}

bool ZvDate::isEqual(const ZvObject* other) const
{
    if (other == this)
        return true;
    if (other && other->isKindOfClass(&classRecord))
        return static_cast<const ZvDate*>(other)->timeInterval_ == timeInterval_;
    return other == this;
}

} // namespace Zelvora
