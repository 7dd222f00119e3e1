/*
 * Boxes one arithmetic value together with a text format and a kind tag. The factories pick the
 * format and kind, and the argument's type picks the ZvNumberImpl instantiation that stores the
 * value. From there reads take one of two paths: the integer getters go through integerValue and
 * then narrow, while comparison, equality and hashing go through doubleValue, which lets numbers
 * of different stored types be compared. Text is produced on request from the stored format.
 */
#include "foundation/ZvNumber.h"

#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

using namespace Zelvora;

namespace {

// T is deduced from the argument, so the caller's parameter type decides the stored type. The
// format has to suit what stringValue passes for that T.
template <class T>
ZvObjectPtr<ZvNumber> makeNumber(T value, const char16_t* format, int32_t kind)
{
    auto formatString = ZvString::stringWithWideChars(format);
    return ZvObjectPtr<ZvNumber>::adopt(ZvNumberImpl<T>::alloc()->initWithValue(value, formatString.get(), kind));
}

// A floating value's integer form, as the processor's truncating conversion gives it: toward
// zero, and the 64-bit "integer indefinite" value for NaN and anything out of range (where a
// plain cast would be undefined).
int64_t truncateToInt64(double value) noexcept
{
    // 2^63 is exact as a double but INT64_MAX is not, so the upper bound is excluded with >=. The
    // lower bound, -2^63, is a valid int64_t and stays allowed.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (std::isnan(value) || value >= twoTo63 || value < -twoTo63)
        return INT64_MIN;
    // In range here, so the cast is defined: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<int64_t>(value);
}

} // namespace

namespace Zelvora {

ZvObjectPtr<ZvNumber> ZvNumber::numberWithInt(int32_t value) { return makeNumber(value, u"%d", KindInteger); }

ZvObjectPtr<ZvNumber> ZvNumber::numberWithBool(bool value) { return makeNumber(value, u"%d", KindBoolean); }

ZvObjectPtr<ZvNumber> ZvNumber::numberWithDouble(double value)
{
    return makeNumber(value, u"%.2f", KindFloatingPoint);
}

ZvObjectPtr<ZvNumber> ZvNumber::numberWithFloat(float value, int32_t precision)
{
    if (precision == 2)
        return makeNumber(value, u"%.2f", KindFloatingPoint);
    // The doubled percent sign comes out as a single one, so a precision of 3 builds the format
    // "%.3f".
    auto format = ZvString::stringWithFormat(u"%%.%df", precision);
    return ZvObjectPtr<ZvNumber>::adopt(
        ZvNumberImpl<float>::alloc()->initWithValue(value, format.get(), KindFloatingPoint));
}

// Stored as int32_t with the same kind as numberWithInt; just the format differs.
ZvObjectPtr<ZvNumber> ZvNumber::numberWithLong(int32_t value) { return makeNumber(value, u"%ld", KindInteger); }

ZvObjectPtr<ZvNumber> ZvNumber::numberWithLongLong(int64_t value)
{
    return makeNumber(value, u"%I64d", KindInteger);
}

ZvObjectPtr<ZvNumber> ZvNumber::numberWithUnsignedChar(uint8_t value)
{
    return makeNumber(value, u"%u", KindInteger);
}

ZvObjectPtr<ZvNumber> ZvNumber::numberWithUnsignedInt(uint32_t value)
{
    return makeNumber(value, u"%u", KindInteger);
}

ZvObjectPtr<ZvNumber> ZvNumber::numberWithUnsignedLong(uint32_t value)
{
    return makeNumber(value, u"%lu", KindInteger);
}

ZvObjectPtr<ZvNumber> ZvNumber::numberWithUnsignedLongLong(uint64_t value)
{
    return makeNumber(value, u"%llu", KindInteger);
}

bool ZvNumber::isEqualByCompare(const ZvNumber* other) const { return compare(other) == 0; }

ZvObjectPtr<ZvString> ZvNumber::description() const { return stringValue(); }

const CLASSINFO* ZvNumber::classInfo() const { return &classRecord; }

// Numbers are equal by value whatever their stored type, so an int 1 equals a double 1.0. Null and
// objects of other classes fall through to the address test.
bool ZvNumber::isEqual(const ZvObject* other) const
{
    if (other && other->isKindOfClass(&ZvNumber::classRecord))
        return isEqualToNumber(static_cast<const ZvNumber*>(other));
    return other == this;
}

} // namespace Zelvora

// ---- ZvNumberImpl<T>

template <class T>
ZvNumberImpl<T>* ZvNumberImpl<T>::alloc()
{
    return ZvNew("ZvNumberImpl::alloc", [] { return new ZvNumberImpl<T>; });
}

// The format is kept rather than applied, so no text is made until stringValue is called.
template <class T>
ZvNumberImpl<T>* ZvNumberImpl<T>::initWithValue(T value, const ZvString* format, int32_t kind)
{
    value_ = value;
    format_.assign(const_cast<ZvString*>(format));
    kind_ = kind;
    return this;
}

// Common first step of the integer getters: widen or truncate to 64 bits here, then let each
// getter keep the low bits it needs.
template <class T>
int64_t ZvNumberImpl<T>::integerValue() const noexcept
{
    if constexpr (std::is_floating_point_v<T>)
        return truncateToInt64(static_cast<double>(value_));
    else
        return static_cast<int64_t>(value_); // unsigned 64-bit values keep their bits
}

// Exactly 1 counts as true; 0, 2 and 0.5 all give false.
template <class T>
bool ZvNumberImpl<T>::boolValue() const
{
    return value_ == 1;
}

// Narrowing keeps the low 8 bits: 300 comes back as 44.
template <class T>
int8_t ZvNumberImpl<T>::charValue() const
{
    return static_cast<int8_t>(integerValue());
}

template <class T>
double ZvNumberImpl<T>::doubleValue() const
{
    return static_cast<double>(value_);
}

template <class T>
float ZvNumberImpl<T>::floatValue() const
{
    return static_cast<float>(value_);
}

// Keeps the low 32 bits, so 4294967301 (2^32 + 5) gives 5, and a NaN, which integerValue turns
// into INT64_MIN, gives 0.
template <class T>
int32_t ZvNumberImpl<T>::intValue() const
{
    return static_cast<int32_t>(integerValue());
}

template <class T>
bool ZvNumberImpl<T>::isEqualToNumber(const ZvNumber* other) const
{
    return other && doubleValue() == other->doubleValue();
}

template <class T>
int32_t ZvNumberImpl<T>::longValue() const
{
    return static_cast<int32_t>(integerValue());
}

template <class T>
int64_t ZvNumberImpl<T>::longLongValue() const
{
    return integerValue();
}

template <class T>
int16_t ZvNumberImpl<T>::shortValue() const
{
    return static_cast<int16_t>(integerValue());
}

// The branch is chosen at compile time from T, and the argument's type must agree with the format
// given at creation. A double 2.5 made by numberWithDouble reads "2.50".
template <class T>
ZvObjectPtr<ZvString> ZvNumberImpl<T>::stringValue() const
{
    // Passed as the formats expect them: bool and unsigned char as 32-bit integers, float
    // widened to double.
    if constexpr (std::is_same_v<T, bool>)
        return ZvString::stringWithFormat(format_.get(), static_cast<int32_t>(value_));
    else if constexpr (std::is_same_v<T, uint8_t>)
        return ZvString::stringWithFormat(format_.get(), static_cast<uint32_t>(value_));
    else if constexpr (std::is_same_v<T, float>)
        return ZvString::stringWithFormat(format_.get(), static_cast<double>(value_));
    else
        return ZvString::stringWithFormat(format_.get(), value_);
}

template <class T>
uint8_t ZvNumberImpl<T>::unsignedCharValue() const
{
    return static_cast<uint8_t>(integerValue());
}

// Negative values wrap: -1 gives 4294967295.
template <class T>
uint32_t ZvNumberImpl<T>::unsignedIntValue() const
{
    return static_cast<uint32_t>(integerValue());
}

template <class T>
uint32_t ZvNumberImpl<T>::unsignedLongValue() const
{
    return static_cast<uint32_t>(integerValue());
}

// Undoes the signed cast in integerValue, so a stored uint64_t comes back unchanged even above
// INT64_MAX.
template <class T>
uint64_t ZvNumberImpl<T>::unsignedLongLongValue() const
{
    return static_cast<uint64_t>(integerValue());
}

template <class T>
uint16_t ZvNumberImpl<T>::unsignedShortValue() const
{
    return static_cast<uint16_t>(integerValue());
}

template <class T>
int32_t ZvNumberImpl<T>::numberKind() const
{
    return kind_;
}

template <class T>
int32_t ZvNumberImpl<T>::compare(const ZvNumber* other) const
{
    // A null operand orders before every number.
    if (!other)
        return 1;
    // Both sides are rounded to double first, so integers beyond 2^53 can lose their last digits:
    // 9007199254740993 compares as 9007199254740992.
    const double mine = doubleValue();
    const double theirs = other->doubleValue();
    if (mine < theirs)
        return -1;
    if (mine > theirs)
        return 1;
    return 0;
}

template <class T>
uint32_t ZvNumberImpl<T>::hash() const
{
    // Hashing the double form rather than value_ gives an int 1 and a double 1.0 the same hash, in
    // keeping with isEqualToNumber.
    const double value = doubleValue();
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    uint32_t sum = 0;
    // With eight bytes the sum is at most 2040. For 1.0 the nonzero bytes are 0x3F and 0xF0,
    // giving 303.
    for (unsigned char byte : bytes)
        sum += byte;
    return sum;
}

template <class T>
ZvNumberImpl<T>::~ZvNumberImpl() = default;

// The member bodies are defined in this source file, so these instantiations are what other
// sources link against; a new stored type needs its own line here.
template class ZvNumberImpl<int32_t>;
template class ZvNumberImpl<bool>;
template class ZvNumberImpl<double>;
template class ZvNumberImpl<float>;
template class ZvNumberImpl<int64_t>;
template class ZvNumberImpl<uint8_t>;
template class ZvNumberImpl<uint32_t>;
template class ZvNumberImpl<uint64_t>;
