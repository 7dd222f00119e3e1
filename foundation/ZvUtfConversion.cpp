/*
 * Converts text between UTF-16 and UTF-8 or UTF-32, one character at a time, between ranges the
 * caller owns. The converters work on local copies of the two cursors: they decode a character,
 * check that its whole output fits, write it, and then move the source cursor. A stop therefore
 * falls between characters, and the cursors are written back on the way out, so a caller can
 * supply more source or target and call again. UTF-16 is read and written through two shared
 * helpers, which also apply the strict or lenient handling of surrogates.
 */
#include "foundation/ZvUtfConversion.h"

namespace Zelvora {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;

bool isHighSurrogate(char32_t value) noexcept { return value >= kHighSurrogateFirst && value <= kHighSurrogateLast; }
bool isLowSurrogate(char32_t value) noexcept { return value >= kLowSurrogateFirst && value <= kLowSurrogateLast; }
// One comparison pair is enough because the high range ends at DBFF and the low range starts at
// DC00, with no gap between.
bool isSurrogate(char32_t value) noexcept { return value >= kHighSurrogateFirst && value <= kLowSurrogateLast; }

// Reads one character from UTF-16 (a pair, a single unit, or in lenient mode U+FFFD for an
// unpaired surrogate: its own value would be a character no UTF reader takes). Leaves
// `source` after it, or answers why it could not.
ZvConversionResult readUtf16(const char16_t*& source, const char16_t* sourceEnd, ZvConversionMode mode,
                             char32_t& value) noexcept
{
    // Reads through a copy, so a failure leaves `source` on the character. The first unit is read
    // without a check: the caller must make sure the range is not empty.
    const char16_t* at = source;
    value = *at++;
    if (isHighSurrogate(value)) {
        // A high surrogate at the very end is reported as cut off in lenient mode too, since its
        // other half may arrive with the next piece of text.
        if (at == sourceEnd)
            return ZvConversionResult::SourceExhausted;
        const char32_t low = *at;
        if (isLowSurrogate(low)) {
            // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = U+1F600.
            value = ((value - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst) + 0x10000;
            ++at;
        } else if (mode == ZvConversionMode::Strict) {
            return ZvConversionResult::SourceIllegal;
        } else {
            // `at` stays on the second unit, which is then read as a character in its own right:
            // D800 0041 becomes U+FFFD followed by "A", and no text is lost.
            value = kReplacementCharacter;
        }
    } else if (isLowSurrogate(value)) {
        if (mode == ZvConversionMode::Strict)
            return ZvConversionResult::SourceIllegal;
        value = kReplacementCharacter;
    }
    source = at;
    return ZvConversionResult::Ok;
}

// Writes one code point as UTF-16 following the UTF-32 rules: surrogates and values beyond
// U+10FFFF are refused in strict mode and become U+FFFD in lenient mode.
enum class WriteOutcome
{
    Written,
    TargetFull,
    Illegal, // strict mode refused the value; nothing written
};

WriteOutcome writeUtf16(char32_t value, char16_t*& target, char16_t* targetEnd, ZvConversionMode mode) noexcept
{
    if (isSurrogate(value) || value > kLastCodePoint) {
        if (mode == ZvConversionMode::Strict)
            return WriteOutcome::Illegal;
        value = kReplacementCharacter;
    }
    if (value < 0x10000) {
        if (target >= targetEnd)
            return WriteOutcome::TargetFull;
        *target++ = static_cast<char16_t>(value);
        return WriteOutcome::Written;
    }
    // Both halves need room before either is written, otherwise a full target could end in half a
    // pair.
    if (targetEnd - target < 2)
        return WriteOutcome::TargetFull;
    // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
    // DE00.
    value -= 0x10000;
    *target++ = static_cast<char16_t>((value >> 10) + kHighSurrogateFirst);
    *target++ = static_cast<char16_t>((value & 0x3FF) + kLowSurrogateFirst);
    return WriteOutcome::Written;
}

// How many continuation bytes follow a lead byte, counting the old 5- and 6-byte forms
// (which ZvIsLegalUtf8Sequence then refuses).
int32_t trailingBytes(unsigned char lead) noexcept
{
    // A stray continuation byte (80-BF) also answers 0, so it is examined as a sequence of one
    // byte and refused there.
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

} // namespace

bool ZvIsLegalUtf8Sequence(const unsigned char* source, int32_t length) noexcept
{
    // The upper limit of 4 is what turns away the 5- and 6-byte forms that trailingBytes still
    // counts.
    if (!source || length < 1 || length > 4)
        return false;
    const unsigned char lead = source[0];
    // 80-BF cannot lead, C0 and C1 could only start overlong forms, and F5 upwards would lie
    // beyond U+10FFFF.
    if ((lead >= 0x80 && lead <= 0xC1) || lead > 0xF4)
        return false;
    // Continuation bytes after the second lie in 80-BF.
    for (int32_t i = 2; i < length; ++i)
        if (source[i] < 0x80 || source[i] > 0xBF)
            return false;
    if (length >= 2) {
        // The second byte's range depends on the lead: no overlong forms, no surrogates,
        // nothing above U+10FFFF.
        const unsigned char second = source[1];
        // Examples of what the narrowed ranges keep out: E0 9F BF would spell U+07FF in three
        // bytes, ED A0 80 would be U+D800, F0 8F BF BF would spell U+FFFF in four bytes, and F4 90
        // 80 80 would be U+110000.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        switch (lead) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
        }
        if (second < low || second > high)
            return false;
    }
    return true;
}

ZvConversionResult ZvUtf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd, unsigned char** targetStart,
                                 unsigned char* targetEnd, ZvConversionMode mode) noexcept
{
    // Indexed by the sequence length, 1 to 4; entry 0 just fills the place before them.
    static constexpr unsigned char kLeadMarker[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    ZvConversionResult result = ZvConversionResult::Ok;
    const char16_t* source = *sourceStart;
    unsigned char* target = *targetStart;
    while (source < sourceEnd) {
        const char16_t* next = source;
        char32_t value = 0;
        result = readUtf16(next, sourceEnd, mode, value);
        if (result != ZvConversionResult::Ok)
            break;
        const int length = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
        if (targetEnd - target < length) {
            result = ZvConversionResult::TargetExhausted;
            break;
        }
        // Fills from the last byte backwards, six bits at a time. U+20AC has length 3: AC is
        // stored first, then 82, and the remaining 2 joins the marker E0 to make E2.
        for (int i = length - 1; i > 0; --i) {
            target[i] = static_cast<unsigned char>((value & 0x3F) | 0x80);
            value >>= 6;
        }
        target[0] = static_cast<unsigned char>(value | kLeadMarker[length]);
        target += length;
        // Reached after the bytes are written, so a character that did not fit is read again by
        // the next call.
        source = next;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ZvConversionResult ZvUtf16ToUtf32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                                  char32_t* targetEnd, ZvConversionMode mode) noexcept
{
    ZvConversionResult result = ZvConversionResult::Ok;
    const char16_t* source = *sourceStart;
    char32_t* target = *targetStart;
    while (source < sourceEnd) {
        const char16_t* next = source;
        char32_t value = 0;
        // Decoding comes before the check for room, so half a pair at the end answers
        // SourceExhausted even when the target is full as well.
        result = readUtf16(next, sourceEnd, mode, value);
        if (result != ZvConversionResult::Ok)
            break;
        if (target >= targetEnd) {
            result = ZvConversionResult::TargetExhausted;
            break;
        }
        *target++ = value;
        source = next;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ZvConversionResult ZvUtf32ToUtf16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                                  char16_t* targetEnd, ZvConversionMode mode) noexcept
{
    ZvConversionResult result = ZvConversionResult::Ok;
    const char32_t* source = *sourceStart;
    char16_t* target = *targetStart;
    while (source < sourceEnd) {
        const char32_t value = *source;
        if (value > kLastCodePoint && mode == ZvConversionMode::Strict) {
            // Skipped, not a stop: the rest of the text still converts.
            result = ZvConversionResult::SourceIllegal;
            // The result is not reset by later characters: 110000 0041 writes "A", leaves the
            // source at its end and still answers SourceIllegal. A target that fills up afterwards
            // replaces that answer.
            ++source;
            continue;
        }
        const WriteOutcome outcome = writeUtf16(value, target, targetEnd, mode);
        // Unlike a value beyond U+10FFFF, a surrogate stops strict conversion, with the source
        // cursor left on it.
        if (outcome == WriteOutcome::Illegal) {
            result = ZvConversionResult::SourceIllegal;
            break;
        }
        if (outcome == WriteOutcome::TargetFull) {
            result = ZvConversionResult::TargetExhausted;
            break;
        }
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ZvConversionResult ZvUtf8ToUtf16(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                                 char16_t** targetStart, char16_t* targetEnd, ZvConversionMode mode) noexcept
{
    ZvConversionResult result = ZvConversionResult::Ok;
    const unsigned char* source = *sourceStart;
    char16_t* target = *targetStart;
    while (source < sourceEnd) {
        const int32_t trailing = trailingBytes(*source);
        // A sequence needs trailing + 1 bytes. E2 82 with nothing after it has trailing 2 and two
        // bytes left, so it is cut off. The lead alone decides this; the bytes after it have not
        // been examined yet.
        if (trailing >= sourceEnd - source) {
            result = ZvConversionResult::SourceExhausted;
            break;
        }
        if (!ZvIsLegalUtf8Sequence(source, trailing + 1)) {
            result = ZvConversionResult::SourceIllegal;
            break;
        }
        // Legal sequences are at most 4 bytes; the lead keeps 7, 5, 4 or 3 value bits.
        static constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
        // E2 82 AC: the lead keeps 2, the next byte makes it 0x82, and the last one 0x20AC.
        char32_t value = source[0] & kLeadMask[trailing];
        for (int32_t i = 1; i <= trailing; ++i)
            value = (value << 6) | (source[i] & 0x3F);
        const WriteOutcome outcome = writeUtf16(value, target, targetEnd, mode);
        if (outcome == WriteOutcome::Illegal) {
            result = ZvConversionResult::SourceIllegal;
            break;
        }
        if (outcome == WriteOutcome::TargetFull) {
            result = ZvConversionResult::TargetExhausted;
            break;
        }
        source += trailing + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

} // namespace Zelvora
