// String encodings are Windows code-page numbers; negative values mark the byte-order-marked
// variants and -1 stands for none.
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
// The Windows ANSI code page the program was written for.
inline constexpr StringEncoding ZvEncodingWindowsLatin1 = 1252;

} // namespace Zelvora
