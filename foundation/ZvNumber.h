// ZvNumber: one scalar value boxed as an object, so that it can live in arrays and
// dictionaries, travel with notifications and be written to property lists and the registry.
// Immutable, so a number may be read from any thread. Every number answers every typed getter
// by converting its stored value, and numbers compare as double-precision values.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {

class ZvString;

class ZvNumber : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvNumber", &ZvObject::classRecord};

    // What the stored value is; numberKind answers it.
    enum Kind : int32_t
    {
        KindInteger = 0,
        KindFloatingPoint = 1,
        KindBoolean = 2,
    };

    // Display formats in brackets; the kind is integer unless said otherwise.
    static ZvObjectPtr<ZvNumber> numberWithInt(int32_t value);                 // "%d"
    static ZvObjectPtr<ZvNumber> numberWithBool(bool value);                   // "%d", boolean
    static ZvObjectPtr<ZvNumber> numberWithDouble(double value);               // "%.2f", floating point
    // "%.2f" for precision 2, otherwise "%.<precision>f"; floating point.
    static ZvObjectPtr<ZvNumber> numberWithFloat(float value, int32_t precision);
    // A long is 32-bit here, on every platform, so stored values keep their size.
    static ZvObjectPtr<ZvNumber> numberWithLong(int32_t value);                // "%ld"
    static ZvObjectPtr<ZvNumber> numberWithLongLong(int64_t value);            // "%I64d"
    static ZvObjectPtr<ZvNumber> numberWithUnsignedChar(uint8_t value);        // "%u"
    static ZvObjectPtr<ZvNumber> numberWithUnsignedInt(uint32_t value);        // "%u"
    static ZvObjectPtr<ZvNumber> numberWithUnsignedLong(uint32_t value);       // "%lu"
    static ZvObjectPtr<ZvNumber> numberWithUnsignedLongLong(uint64_t value);   // "%llu"

    // The getters convert the stored value: integers by the usual integer conversions
    // (narrower getters keep the low bits); floating values toward zero through a 64-bit
    // integer; boolValue is true only for a value equal to 1.
    virtual bool boolValue() const = 0;
    virtual int8_t charValue() const = 0;
    virtual double doubleValue() const = 0;
    virtual float floatValue() const = 0;
    virtual int32_t intValue() const = 0;
    // The two doubleValues are equal (a NaN equals nothing); false for null.
    virtual bool isEqualToNumber(const ZvNumber* other) const = 0;
    virtual int32_t longValue() const = 0;
    virtual int64_t longLongValue() const = 0;
    virtual int16_t shortValue() const = 0;
    // The value in the number's display format.
    virtual ZvObjectPtr<ZvString> stringValue() const = 0;
    virtual uint8_t unsignedCharValue() const = 0;
    virtual uint32_t unsignedIntValue() const = 0;
    virtual uint32_t unsignedLongValue() const = 0;
    virtual uint64_t unsignedLongLongValue() const = 0;
    virtual uint16_t unsignedShortValue() const = 0;
    virtual int32_t numberKind() const = 0;
    // -1, 0 or 1 by doubleValue; 0 also when either is NaN. A null argument answers 1.
    virtual int32_t compare(const ZvNumber* other) const = 0;

    // True when compare answers 0.
    bool isEqualByCompare(const ZvNumber* other) const;

    // The stringValue.
    ZvObjectPtr<ZvString> description() const override;
    const CLASSINFO* classInfo() const override;
    // For another number isEqualToNumber, otherwise identity.
    bool isEqual(const ZvObject* other) const override;

protected:
    ZvNumber() = default;
    ~ZvNumber() override = default;
};

} // namespace Zelvora

// The concrete numbers, one instantiation per stored type: int32_t (int and the 32-bit
// long), bool, double, float, int64_t, uint8_t, uint32_t (unsigned int and unsigned long) and
// uint64_t. They answer the ZvNumber class record. Made through the ZvNumber factories.
template <class T>
class ZvNumberImpl : public Zelvora::ZvNumber
{
public:
    static ZvNumberImpl* alloc();
    // Keeps `format` (retained) as the display format; `kind` is a ZvNumber::Kind.
    ZvNumberImpl* initWithValue(T value, const Zelvora::ZvString* format, int32_t kind);

    bool boolValue() const override;
    int8_t charValue() const override;
    double doubleValue() const override;
    float floatValue() const override;
    int32_t intValue() const override;
    bool isEqualToNumber(const Zelvora::ZvNumber* other) const override;
    int32_t longValue() const override;
    int64_t longLongValue() const override;
    int16_t shortValue() const override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> stringValue() const override;
    uint8_t unsignedCharValue() const override;
    uint32_t unsignedIntValue() const override;
    uint32_t unsignedLongValue() const override;
    uint64_t unsignedLongLongValue() const override;
    uint16_t unsignedShortValue() const override;
    int32_t numberKind() const override;
    int32_t compare(const Zelvora::ZvNumber* other) const override;

    // The sum of the eight bytes of doubleValue's IEEE-754 form (0 to 2040), so that equal
    // numbers of different types hash alike.
    uint32_t hash() const override;
    ~ZvNumberImpl() override;

protected:
    ZvNumberImpl() = default;

private:
    // Every integer getter goes through this: the 64-bit integer the value converts to.
    int64_t integerValue() const noexcept;

    T value_{};
    Zelvora::ZvObjectPtr<Zelvora::ZvString> format_;
    int32_t kind_ = Zelvora::ZvNumber::KindInteger;
};

extern template class ZvNumberImpl<int32_t>;
extern template class ZvNumberImpl<bool>;
extern template class ZvNumberImpl<double>;
extern template class ZvNumberImpl<float>;
extern template class ZvNumberImpl<int64_t>;
extern template class ZvNumberImpl<uint8_t>;
extern template class ZvNumberImpl<uint32_t>;
extern template class ZvNumberImpl<uint64_t>;
