// String encodings are code-page numbers (1252, 65001 ...), the numbers stored files and
// settings carry; negative values mark the byte-order-marked variants and -1 stands for none.
#pragma once

#include <cstdint>

namespace Zelvora {

using StringEncoding = int32_t;

inline constexpr StringEncoding ZvEncodingNone = -1;
inline constexpr StringEncoding ZvEncodingUTF16LE = 1200;
inline constexpr StringEncoding ZvEncodingUTF16BE = 1201;
inline constexpr StringEncoding ZvEncodingUTF16BEWithMark = -1201;
inline constexpr StringEncoding ZvEncodingUTF32LE = 12000;
inline constexpr StringEncoding ZvEncodingUTF32BE = 12001;
inline constexpr StringEncoding ZvEncodingUTF32BEWithMark = -12001;
inline constexpr StringEncoding ZvEncodingUTF8 = 65001;
// The 8-bit code page the program uses for ANSI text (Western European).
inline constexpr StringEncoding ZvEncodingWindowsLatin1 = 1252;

} // namespace Zelvora
