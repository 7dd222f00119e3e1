// Conversions between Windows code pages and UTF-16, as the string encodings need them:
// bytes in a numbered code page ("CP1252", "CP437", ...) to UTF-16 units and back, through
// the C library's iconv. Safe from any thread (each thread keeps its own converters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Platform {

// The code page the program treats as the system's ANSI code page. Code page 0 (the
// "current ANSI code page" of the Windows interfaces) means this one; the process locale
// plays no part, so every machine converts alike.
inline constexpr int32_t kAnsiCodePage = 1252;
// The default character written for a unit the code page cannot represent (lossy mode).
inline constexpr char kDefaultCharacter = '?';

// How text that a code page cannot represent is treated when converting to that code page.
enum class CodePageMode
{
    Strict, // the conversion fails
    Lossy,  // each such character becomes kDefaultCharacter; no nearest-looking substitute
};

// True when the code page number names a conversion this platform has.
bool isCodePageAvailable(int32_t codePage) noexcept;

// Decodes `byteCount` bytes of the code page into UTF-16 units. Bytes that do not form a
// character of the code page become U+FFFD, so a known code page never fails. With a null
// target (or `room` 0) nothing is written and the answer is the number of units needed.
// Answers the units written (or needed); empty when the code page is unknown or the units
// do not fit in `room`.
std::optional<std::size_t> codePageToUtf16(int32_t codePage, const char* bytes, std::size_t byteCount,
                                           char16_t* target, std::size_t room) noexcept;

// Encodes `count` UTF-16 units into the code page (no terminator is added). With a null
// target (or `room` 0) nothing is written and the answer is the number of bytes needed.
// Answers the bytes written (or needed); empty when the code page is unknown, the bytes do
// not fit in `room`, or (in strict mode) a unit has no form in the code page. A lone
// surrogate counts as such a unit.
std::optional<std::size_t> utf16ToCodePage(int32_t codePage, const char16_t* units, std::size_t count,
                                           char* target, std::size_t room, CodePageMode mode) noexcept;

} // namespace Platform
