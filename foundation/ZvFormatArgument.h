// ZvFormatArgument: one argument of a printf-style format, with its type. Formats take a
// list of these (built by the variadic stringWithFormat templates), so a conversion never
// reads an argument that was not passed and a type no conversion accepts fails to compile.
#pragma once

#include "foundation/ZvObjectPtr.h"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

namespace Zelvora {

class ZvString;

class ZvFormatArgument
{
public:
    enum class Kind : uint8_t
    {
        Signed,   // any signed integer, sign-extended to 64 bits
        Unsigned, // any unsigned integer, bool and pointers (for "%lx" of addresses)
        Floating, // float or double
        Text8,    // NUL-terminated 8-bit text, "%s"
        Text16,   // NUL-terminated UTF-16 text, "%S"
    };

    template <std::signed_integral T>
    ZvFormatArgument(T value) noexcept : kind_(Kind::Signed), width_(sizeof(T))
    {
        value_.signedValue = value;
    }
    template <std::unsigned_integral T>
    ZvFormatArgument(T value) noexcept : kind_(Kind::Unsigned), width_(sizeof(T))
    {
        value_.unsignedValue = value;
    }
    template <std::floating_point T>
    ZvFormatArgument(T value) noexcept : kind_(Kind::Floating), width_(sizeof(T))
    {
        value_.floatingValue = static_cast<double>(value);
    }
    ZvFormatArgument(const char* text) noexcept : kind_(Kind::Text8), width_(sizeof text)
    {
        value_.text8 = text;
    }
    ZvFormatArgument(char* text) noexcept : ZvFormatArgument(static_cast<const char*>(text)) {}
    ZvFormatArgument(const char16_t* text) noexcept : kind_(Kind::Text16), width_(sizeof text)
    {
        value_.text16 = text;
    }
    ZvFormatArgument(char16_t* text) noexcept : ZvFormatArgument(static_cast<const char16_t*>(text)) {}
    // A string object formats as its units ("%S"); null formats as "(null)".
    ZvFormatArgument(const ZvString* text) noexcept;
    ZvFormatArgument(ZvString* text) noexcept : ZvFormatArgument(static_cast<const ZvString*>(text)) {}
    template <class T>
        requires std::is_convertible_v<T*, const ZvString*>
    ZvFormatArgument(const ZvObjectPtr<T>& text) noexcept : ZvFormatArgument(static_cast<const ZvString*>(text.get()))
    {
    }
    // Addresses format as unsigned numbers.
    ZvFormatArgument(const void* address) noexcept : kind_(Kind::Unsigned), width_(sizeof address)
    {
        value_.unsignedValue = reinterpret_cast<uintptr_t>(address);
    }

    Kind kind() const noexcept { return kind_; }
    // The byte width of the value passed (1, 2, 4 or 8), for unsigned views of signed values.
    uint8_t width() const noexcept { return width_; }
    int64_t signedValue() const noexcept { return value_.signedValue; }
    uint64_t unsignedValue() const noexcept { return value_.unsignedValue; }
    double floatingValue() const noexcept { return value_.floatingValue; }
    const char* text8() const noexcept { return value_.text8; }
    const char16_t* text16() const noexcept { return value_.text16; }

private:
    Kind kind_;
    uint8_t width_;
    union
    {
        int64_t signedValue;
        uint64_t unsignedValue;
        double floatingValue;
        const char* text8;
        const char16_t* text16;
    } value_;
};

using ZvFormatArguments = std::span<const ZvFormatArgument>;

} // namespace Zelvora
