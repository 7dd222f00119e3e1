/*
 * Small conversions and checks that keep no state between calls; apart from the string assignment,
 * which manages heap memory, they only read their inputs or write one display byte.
 */
#include "plugins/framework/ZvPluginFunctions.h"

#include "foundation/ZvObject.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Zelvora {

bool isEqualIID(const Platform::ClassId& a, const Platform::ClassId& b) noexcept
{
    for (size_t word = 0; word < 4; ++word) {
        uint32_t left = 0;
        uint32_t right = 0;
        // Copying the bytes avoids reading a byte array through a uint32_t pointer, which
        // alignment and aliasing rules forbid.
        std::memcpy(&left, a.bytes.data() + 4 * word, 4);
        std::memcpy(&right, b.bytes.data() + 4 * word, 4);
        if (left != right)
            return false;
    }
    return true;
}

uint32_t hexToInt(const char* text, int32_t count) noexcept
{
    if (!text || count <= 0)
        return 0;
    // strnlen looks at no more than `count` characters, so the text needs no terminator within
    // that length.
    const int32_t length = int32_t(strnlen(text, size_t(count)));
    uint32_t value = 0;
    for (int32_t at = 0; at < length; ++at) {
        const char character = text[at];
        uint32_t digit = 0;
        if (character >= '0' && character <= '9')
            digit = uint32_t(character - '0');
        else if (character >= 'A' && character <= 'F')
            digit = uint32_t(character - 'A' + 10);
        else if (character >= 'a' && character <= 'f')
            digit = uint32_t(character - 'a' + 10);
        // "1a2B" runs through 1, 26, 418 and 6699. Past eight digits the oldest drop out of the 32
        // bits; "0x1F" gives 31, the x counting as a zero digit.
        value = value * 16 + digit;
    }
    return value;
}

float midiValueToUnit(int32_t value) noexcept
{
    // The product is cut, not rounded: 127 gives 100.0125 and so 100, 64 gives 50.4 and so 50. A
    // value with bit 7 set can pass 1: 255 gives 2.
    const int32_t hundredths = int32_t(double(value & 0xFF) * 0.7875);
    return float(hundredths * 0.01);
}

float midi14BitToUnit(int32_t lsb, int32_t msb) noexcept
{
    // The largest 7-bit pair, 127 and 127, gives 16383 / 16384, so the result stays just below 1;
    // lsb 0 with msb 64 gives 0.5.
    const uint32_t combined = (uint32_t(msb & 0xFF) << 7) | uint32_t(lsb & 0xFF);
    return float(combined) / 16384.0f;
}

void numberToDisplayByte(uint8_t* out, float value) noexcept
{
    if (!out)
        return;
    // The sign and the fraction are dropped, and the number wraps at 256.
    const uint32_t n = uint32_t(int64_t(std::fabs(double(value)))) % 256;
    const uint32_t high = n & 0xF0;
    const uint32_t low = n & 0x0F;
    uint32_t byte = 0;
    if (n < 100) {
        // 42 becomes 0x42.
        byte = (n / 10) << 4 | (n % 10);
    } else {
        // In the two top ranges handled here the hex digits A and B trade places: 170 is 0xAA and
        // gives 0xBB, 187 is 0xBB and gives 0xAA.
        if (high <= 0x90)
            byte = low <= 9 ? (n / 10) << 4 : high;
        else if (high == 0xA0)
            byte = 0xB0 | low;
        else if (high == 0xB0)
            byte = 0xA0 | low;
        else
            byte = 0;
        byte &= 0xFF;
        if (low < 9)
            byte = (byte & 0xF0) | low;
        else if (low == 10)
            byte = (byte & 0xF0) | 0xB;
        else if (low == 11)
            byte = (byte & 0xF0) | 0xA;
    }
    // The sign overrides the code chosen above: -3.7 gives 0xA3, and -0.5 gives 0xA0.
    if (value < 0)
        byte = 0xA0 | (n & 0x0F);
    *out = uint8_t(byte);
}

bool isNumberObject(const ZvObject* object) noexcept
{
    const CLASSINFO* info = object ? object->classInfo() : nullptr;
    // Superclasses are not searched, so a subclass with another name answers false.
    return info && info->className && std::strcmp(info->className, "ZvNumber") == 0;
}

bool isObjectOfClassNamed(const ZvObject* object, const char* className) noexcept
{
    if (!object || !className)
        return false;
    for (const CLASSINFO* info = object->classInfo(); info; info = info->superclass) {
        if (info->className && std::strcmp(info->className, className) == 0)
            return true;
    }
    return false;
}

void assignCString(char** target, const char* source)
{
    if (!target)
        return;
    // The held string must be null or come from malloc, and `source` must not point into it,
    // because it is freed before the copy is made.
    std::free(*target);
    *target = source ? strdup(source) : nullptr;
}

} // namespace Zelvora
