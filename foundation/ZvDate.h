// ZvDate: one immutable point on the program clock (seconds since 1 January 2001 UTC; see
// ZvClock.h). Used as the deadline of timed lock waits and as a time stamp. Immutable after
// init, so any thread may read it.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {

class ZvDate : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDate", &ZvObject::classRecord};

    static ZvDate* alloc();
    ZvDate* initWithTimeInterval(double seconds);

    // Now.
    static ZvObjectPtr<ZvDate> date();
    // Now plus `seconds` (negative: in the past).
    static ZvObjectPtr<ZvDate> dateWithTimeIntervalSinceNow(double seconds);
    // The date at `seconds` on the program clock.
    static ZvObjectPtr<ZvDate> dateWithTimeInterval(double seconds);
    // A new date `seconds` after this one.
    ZvObjectPtr<ZvDate> dateByAddingTimeInterval(double seconds) const;

    // Program-clock seconds.
    double timeInterval() const noexcept { return timeInterval_; }

    // ---- ZvObject
    // The empty string.
    ZvObjectPtr<ZvString> description() const override;
    const CLASSINFO* classInfo() const override;
    // The seconds cut toward zero, low 32 bits.
    uint32_t hash() const override;
    // Another date: equal seconds; anything else: identity.
    bool isEqual(const ZvObject* other) const override;

protected:
    ZvDate() = default;

private:
    double timeInterval_ = 0.0;
};

} // namespace Zelvora
