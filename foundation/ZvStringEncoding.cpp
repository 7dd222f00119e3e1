// Strings from bytes in a named encoding, and strings to bytes: the UTF forms in both byte
// orders, with and without a byte-order mark, and the Windows code pages (through the
// platform's code-page conversion).
#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"
#include "foundation/ZvUtfConversion.h"
#include "platform/PlatformCodePage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <initializer_list>

namespace Zelvora {

namespace {

// Conversions to 8-bit text end with this many zero bytes: a terminator for every encoding,
// UTF-32 included.
constexpr uint32_t kTerminatorBytes = 4;
// Words converted per step between UTF-16 and UTF-32.
constexpr size_t kWordChunk = 256;

ZvConversionMode conversionMode(bool lossy) noexcept
{
    return lossy ? ZvConversionMode::Lenient : ZvConversionMode::Strict;
}

char16_t readUnit(const unsigned char* bytes, bool bigEndian) noexcept
{
    return bigEndian ? char16_t(bytes[0] << 8 | bytes[1]) : char16_t(bytes[1] << 8 | bytes[0]);
}

char32_t readWord(const unsigned char* bytes, bool bigEndian) noexcept
{
    if (bigEndian)
        return char32_t(bytes[0]) << 24 | char32_t(bytes[1]) << 16 | char32_t(bytes[2]) << 8 | bytes[3];
    return char32_t(bytes[3]) << 24 | char32_t(bytes[2]) << 16 | char32_t(bytes[1]) << 8 | bytes[0];
}

void writeUnit(unsigned char* bytes, char16_t unit, bool bigEndian) noexcept
{
    bytes[bigEndian ? 0 : 1] = static_cast<unsigned char>(unit >> 8);
    bytes[bigEndian ? 1 : 0] = static_cast<unsigned char>(unit);
}

void writeWord(unsigned char* bytes, char32_t word, bool bigEndian) noexcept
{
    for (int i = 0; i < 4; ++i)
        bytes[bigEndian ? 3 - i : i] = static_cast<unsigned char>(word >> (8 * i));
}

bool startsWith(const unsigned char* bytes, uint32_t length, std::initializer_list<unsigned char> prefix) noexcept
{
    return length >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes);
}

// A byte count that must fit a data object's 32-bit length.
uint32_t dataLength(uint64_t bytes)
{
    if (bytes > UINT32_MAX)
        ZvFatalOutOfMemory("string conversion larger than a data object holds");
    return static_cast<uint32_t>(bytes);
}

// Ends the units after `count` with the NUL.
void finishUnits(ZvBuffer<char16_t>& units, uint32_t count)
{
    units.setLength(int64_t(count) + 1);
    units[count] = 0;
}

// ---- Bytes to units. Each decoder fills `units` (count with the NUL).

void decodeUtf16(ZvBuffer<char16_t>& units, const unsigned char* bytes, uint32_t length, bool bigEndian)
{
    const uint32_t count = length / 2;
    units.setLength(int64_t(count) + 1);
    for (uint32_t i = 0; i < count; ++i)
        units[i] = readUnit(bytes + 2 * i, bigEndian);
    units[count] = 0;
}

void decodeUtf32(ZvBuffer<char16_t>& units, const unsigned char* bytes, uint32_t length, bool bigEndian)
{
    const uint32_t words = length / 4;
    // At most two units per word.
    units.setLength(int64_t(words) * 2 + 1);
    char16_t* target = units.data();
    char16_t* const targetEnd = target + uint64_t(words) * 2;
    char32_t chunk[kWordChunk];
    for (uint32_t done = 0; done < words;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kWordChunk, words - done));
        for (uint32_t i = 0; i < n; ++i)
            chunk[i] = readWord(bytes + 4 * uint64_t(done + i), bigEndian);
        const char32_t* source = chunk;
        ZvUtf32ToUtf16(&source, chunk + n, &target, targetEnd, ZvConversionMode::Strict);
        // Values above U+10FFFF are skipped and the rest converts; a surrogate stops the text.
        if (source != chunk + n)
            break;
        done += n;
    }
    finishUnits(units, static_cast<uint32_t>(target - units.data()));
}

void decodeUtf8(ZvBuffer<char16_t>& units, const unsigned char* bytes, uint32_t length)
{
    if (startsWith(bytes, length, {0xEF, 0xBB, 0xBF})) {
        bytes += 3;
        length -= 3;
    }
    // At most one unit per byte.
    units.setLength(int64_t(length) + 1);
    const unsigned char* source = bytes;
    char16_t* target = units.data();
    ZvUtf8ToUtf16(&source, bytes + length, &target, target + length, ZvConversionMode::Strict);
    finishUnits(units, static_cast<uint32_t>(target - units.data()));
}

void decodeCodePage(ZvBuffer<char16_t>& units, const char* bytes, uint32_t length, int32_t codePage)
{
    const auto needed = Platform::codePageToUtf16(codePage, bytes, length, nullptr, 0);
    if (!needed || *needed == 0 || *needed >= UINT32_MAX) {
        finishUnits(units, 0);
        return;
    }
    units.setLength(int64_t(*needed) + 1);
    const auto written = Platform::codePageToUtf16(codePage, bytes, length, units.data(), *needed);
    finishUnits(units, written ? static_cast<uint32_t>(*written) : 0);
}

// ---- Units to bytes. `units` holds `count` units followed by the string's NUL.

// True when big-endian text starting with these units would read back wrong without a mark:
// the reader takes FE FF as a mark and FF FE as a little-endian one.
bool startsLikeAMark(const char16_t* units, uint32_t count) noexcept
{
    return count > 0 && (units[0] == 0xFEFF || units[0] == 0xFFFE);
}

void encodeUtf16(ZvMutableData& data, const char16_t* units, uint32_t count, bool bigEndian, bool mark)
{
    mark = mark || (bigEndian && startsLikeAMark(units, count));
    const uint32_t markBytes = mark ? 2 : 0;
    data.setLength(dataLength(uint64_t(count) * 2 + markBytes));
    unsigned char* bytes = data.mutableBytes();
    if (mark)
        writeUnit(bytes, 0xFEFF, bigEndian);
    for (uint32_t i = 0; i < count; ++i)
        writeUnit(bytes + markBytes + 2 * uint64_t(i), units[i], bigEndian);
}

// The NUL is converted with the text and its encoding dropped afterwards: an unpaired high
// surrogate at the end is then followed by something, so the lenient mode converts it like
// any other unpaired surrogate instead of waiting for a partner. Strict mode gives nothing at
// all for a text with an unpaired surrogate: a part of it would pass for the whole.
void encodeUtf32(ZvMutableData& data, const char16_t* units, uint32_t count, bool bigEndian, bool mark,
                 ZvConversionMode mode)
{
    // A leading U+FEFF would be read as the mark and dropped.
    mark = mark || (bigEndian && count > 0 && units[0] == 0xFEFF);
    const uint32_t markBytes = mark ? 4 : 0;
    data.setLength(dataLength((uint64_t(count) + 1) * 4 + markBytes));
    unsigned char* bytes = data.mutableBytes();
    if (mark)
        writeWord(bytes, 0xFEFF, bigEndian);
    uint64_t words = 0;
    const char16_t* source = units;
    const char16_t* const sourceEnd = units + uint64_t(count) + 1;
    char32_t chunk[kWordChunk];
    ZvConversionResult result = ZvConversionResult::TargetExhausted;
    while (result == ZvConversionResult::TargetExhausted) {
        char32_t* target = chunk;
        result = ZvUtf16ToUtf32(&source, sourceEnd, &target, chunk + kWordChunk, mode);
        for (const char32_t* word = chunk; word < target; ++word)
            writeWord(bytes + markBytes + 4 * words++, *word, bigEndian);
    }
    if (result != ZvConversionResult::Ok) {
        data.setLength(0);
        return;
    }
    data.setLength(dataLength(markBytes + 4 * (words - 1)));
}

// As UTF-32: the NUL goes along, and strict mode gives nothing for an unpaired surrogate.
void encodeUtf8(ZvMutableData& data, const char16_t* units, uint32_t count, ZvConversionMode mode)
{
    // Four bytes per unit is more than any unit needs; the data keeps what was produced.
    const uint32_t room = dataLength((uint64_t(count) + 1) * 4);
    data.setLength(room);
    const char16_t* source = units;
    unsigned char* const start = data.mutableBytes();
    unsigned char* target = start;
    const ZvConversionResult result = ZvUtf16ToUtf8(&source, units + uint64_t(count) + 1, &target, start + room, mode);
    if (result != ZvConversionResult::Ok) {
        data.setLength(0);
        return;
    }
    const auto produced = static_cast<uint32_t>(target - start);
    assert(produced >= 1 && start[produced - 1] == 0);
    data.setLength(produced - 1); // without the NUL's byte
}

void encodeCodePage(ZvMutableData& data, const char16_t* units, uint32_t count, int32_t codePage, bool lossy)
{
    const auto mode = lossy ? Platform::CodePageMode::Lossy : Platform::CodePageMode::Strict;
    const auto needed = Platform::utf16ToCodePage(codePage, units, count, nullptr, 0, mode);
    if (!needed || *needed == 0)
        return;
    data.setLength(dataLength(*needed));
    const auto written = Platform::utf16ToCodePage(codePage, units, count, reinterpret_cast<char*>(data.mutableBytes()),
                                                   *needed, mode);
    data.setLength(written ? static_cast<uint32_t>(*written) : 0);
}

// The string's units in the encoding, as fresh mutable data.
ZvObjectPtr<ZvMutableData> encode(const ZvString& string, StringEncoding encoding, bool lossy)
{
    auto data = ZvObjectPtr<ZvMutableData>::adopt(ZvMutableData::alloc());
    const char16_t* units = string.wideChars();
    const uint32_t count = string.length();
    switch (encoding) {
    case ZvEncodingUTF16LE:
        encodeUtf16(*data, units, count, false, false);
        break;
    case ZvEncodingUTF16BE:
        encodeUtf16(*data, units, count, true, false);
        break;
    case ZvEncodingUTF16BEWithMark:
        encodeUtf16(*data, units, count, true, true);
        break;
    case ZvEncodingUTF32LE:
        encodeUtf32(*data, units, count, false, false, conversionMode(lossy));
        break;
    case ZvEncodingUTF32BE:
        encodeUtf32(*data, units, count, true, false, conversionMode(lossy));
        break;
    case ZvEncodingUTF32BEWithMark:
        encodeUtf32(*data, units, count, true, true, conversionMode(lossy));
        break;
    case ZvEncodingUTF8:
        encodeUtf8(*data, units, count, conversionMode(lossy));
        break;
    default:
        if (encoding >= 0)
            encodeCodePage(*data, units, count, encoding, lossy);
        break;
    }
    return data;
}

} // namespace

// ---- Into strings

ZvString* ZvString::initWithData(const ZvData* data, StringEncoding encoding)
{
    const unsigned char* bytes = data ? data->bytes() : nullptr;
    const uint32_t length = data ? data->length() : 0;
    // A fresh buffer of our own: never decode into memory another init wrapped.
    characters_.clear();
    if (!data) {
        finishUnits(characters_, 0);
        return this;
    }
    switch (encoding) {
    case ZvEncodingUTF16LE:
        decodeUtf16(characters_, bytes, length, false);
        break;
    case ZvEncodingUTF16BE:
    case ZvEncodingUTF16BEWithMark:
        if (startsWith(bytes, length, {0xFE, 0xFF}))
            decodeUtf16(characters_, bytes + 2, length - 2, true);
        else if (startsWith(bytes, length, {0xFF, 0xFE}))
            decodeUtf16(characters_, bytes + 2, length - 2, false);
        else
            decodeUtf16(characters_, bytes, length, true);
        break;
    case ZvEncodingUTF32LE:
        decodeUtf32(characters_, bytes, length, false);
        break;
    case ZvEncodingUTF32BE:
    case ZvEncodingUTF32BEWithMark: {
        // A little-endian mark is recognised by its first two bytes and skipped as a word.
        const uint32_t markLength = std::min<uint32_t>(length, 4);
        if (startsWith(bytes, length, {0xFF, 0xFE}))
            decodeUtf32(characters_, bytes + markLength, length - markLength, false);
        else if (startsWith(bytes, length, {0x00, 0x00, 0xFE, 0xFF}))
            decodeUtf32(characters_, bytes + 4, length - 4, true);
        else
            decodeUtf32(characters_, bytes, length, true);
        break;
    }
    case ZvEncodingUTF8:
        decodeUtf8(characters_, bytes, length);
        break;
    default:
        if (encoding >= 0)
            decodeCodePage(characters_, reinterpret_cast<const char*>(bytes), length, encoding);
        else
            finishUnits(characters_, 0);
        break;
    }
    return this;
}

ZvObjectPtr<ZvString> ZvString::stringWithCString(const char* text, StringEncoding codePage)
{
    auto string = ZvObjectPtr<ZvString>::adopt(alloc());
    if (text && codePage >= 0) {
        const size_t length = std::strlen(text);
        if (length >= UINT32_MAX)
            ZvFatalOutOfMemory("string conversion larger than a string holds");
        decodeCodePage(string->characters_, text, static_cast<uint32_t>(length), codePage);
    } else {
        finishUnits(string->characters_, 0);
    }
    return string;
}

ZvObjectPtr<ZvString> ZvString::stringWithUTF8String(const char* text)
{
    return stringWithBytes(text, text ? dataLength(std::strlen(text)) : 0, ZvEncodingUTF8);
}

ZvObjectPtr<ZvString> ZvString::stringWithBytes(const void* bytes, uint32_t byteCount, StringEncoding encoding)
{
    if (!bytes)
        return stringWithData(nullptr, encoding);
    // Wrapped, not copied; the wrapper never writes to or frees the caller's bytes.
    const auto data = ZvData::dataWithBytesNoCopy(const_cast<void*>(bytes), byteCount, false);
    return stringWithData(data.get(), encoding);
}

ZvObjectPtr<ZvString> ZvString::stringWithData(const ZvData* data, StringEncoding encoding)
{
    return ZvObjectPtr<ZvString>::adopt(alloc()->initWithData(data, encoding));
}

// ---- Out of strings

ZvObjectPtr<ZvData> ZvString::dataUsingEncoding(StringEncoding encoding, bool lossy) const
{
    return encode(*this, encoding, lossy);
}

const char* ZvString::cStringUsingEncoding(StringEncoding encoding, bool lossy)
{
    auto data = encode(*this, encoding, lossy);
    if (!data)
        return nullptr;
    data->increaseLengthBy(kTerminatorBytes);
    conversionCache_ = std::move(data);
    return reinterpret_cast<const char*>(conversionCache_->bytes());
}

const char* ZvString::UTF8String(bool lossy) { return cStringUsingEncoding(ZvEncodingUTF8, lossy); }

const char* ZvString::ANSIString() { return cStringUsingEncoding(Platform::kAnsiCodePage, false); }

} // namespace Zelvora
