/*
 * Packs one input message into a dictionary and decides from the spacing of arrivals whether a
 * message goes on. The record builder keeps no state. The throttle changes its count and last
 * arrival under one mutex.
 */
#include "plugins/userinput/ZvLearnDelivery.h"

#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

namespace Zelvora::UserInput {

ZvObjectPtr<ZvDictionary> makeLearnRecord(ZvObject* sender, int32_t instanceIdx, int32_t inputType, int32_t cookie,
                                          const uint8_t* bytes, size_t length)
{
    ZvObjectPtr<ZvMutableDictionary> record = ZvMutableDictionary::dictionaryWithCapacity(5);
    if (!record) return nullptr;
    auto set = [&](ZvObject* value, const char16_t* key) {
        // A null value leaves its key out, so a record made with a null sender has no Sender
        // entry.
        if (value) record->setObjectForKey(value, ZvString::stringWithWideChars(key).get());
    };
    set(sender, kLearnSenderKey);
    set(ZvNumber::numberWithInt(instanceIdx).get(), kLearnInstanceIdxKey);
    set(ZvNumber::numberWithInt(inputType).get(), kLearnInputTypeKey);
    set(ZvNumber::numberWithInt(cookie).get(), kLearnCookieKey);
    set(ZvData::dataWithBytes(bytes, uint32_t(length)).get(), kLearnDataKey);
    return record;
}

ZvLearnThrottle::ZvLearnThrottle(ZvPluginClockNow now) : clock_(now), lastArrival_(this->now()) {}

double ZvLearnThrottle::now() const
{
    return clock_ ? clock_() : ZvPluginClock::now();
}

bool ZvLearnThrottle::admit()
{
    const double arrival = now();
    std::lock_guard lock(mutex_);
    const double gap = arrival - lastArrival_;
    // At a count of 500, a 0.1 s gap gives 498 and passes; the next fast message makes 499 and
    // passes, and the one after reaches 500 and is refused.
    if (gap < kFastGap) {
        if (rate_ < kBurstLimit) ++rate_;
    } else if (rate_ > 1) {
        rate_ -= 2;
    }
    if (gap > kResetGap) rate_ = 0;
    lastArrival_ = arrival;
    return rate_ < kBurstLimit;
}

int32_t ZvLearnThrottle::rate() const
{
    std::lock_guard lock(mutex_);
    return rate_;
}

double ZvLearnThrottle::lastArrival() const
{
    std::lock_guard lock(mutex_);
    return lastArrival_;
}

} // namespace Zelvora::UserInput
