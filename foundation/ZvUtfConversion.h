// The UTF conversion routines under every string encoding: UTF-16 to and from UTF-8 and
// UTF-32, over caller-owned ranges. Plain functions without state, safe from any thread;
// they never allocate.
#pragma once

#include <cstdint>

namespace Zelvora {

// Where a conversion stopped. Both cursors are left just after the last whole character
// converted, so the output up to the target cursor is always well formed.
enum class ZvConversionResult : int32_t
{
    Ok = 0,              // the whole source was converted
    SourceExhausted = 1, // the source ends in the middle of a character (left unconsumed)
    TargetExhausted = 2, // the next character did not fit into the target
    SourceIllegal = 3,   // an ill-formed sequence (in strict mode: the conversion stopped before it)
};

enum class ZvConversionMode
{
    // Ill-formed input stops the conversion (UTF-32 values above U+10FFFF are skipped).
    Strict,
    // Unpaired surrogates and values beyond U+10FFFF become U+FFFD, so the output is always
    // text a strict reader takes whole.
    Lenient,
};

// Each routine converts [*sourceStart, sourceEnd) into [*targetStart, targetEnd) and
// advances both cursors past what it converted.
ZvConversionResult ZvUtf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd, unsigned char** targetStart,
                                 unsigned char* targetEnd, ZvConversionMode mode) noexcept;
ZvConversionResult ZvUtf16ToUtf32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                                  char32_t* targetEnd, ZvConversionMode mode) noexcept;
ZvConversionResult ZvUtf32ToUtf16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                                  char16_t* targetEnd, ZvConversionMode mode) noexcept;
// UTF-8 that is not well formed stops the conversion in both modes.
ZvConversionResult ZvUtf8ToUtf16(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                                 char16_t** targetStart, char16_t* targetEnd, ZvConversionMode mode) noexcept;

// True when the `length` bytes at `source` are one well-formed UTF-8 sequence (lengths 1 to
// 4; the lead byte is not checked against the length).
bool ZvIsLegalUtf8Sequence(const unsigned char* source, int32_t length) noexcept;

} // namespace Zelvora
