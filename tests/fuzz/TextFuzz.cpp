// Fuzzes the string decoders and encoders. The first byte picks an encoding, the rest is the
// text. Checks that every decoded string is terminated, that each UTF form reads back what it
// wrote, that strict output of a broken string fails whole, that lossy output is text the
// readers take, and that code-page text survives a round trip through its code page.
#include "foundation/ZvData.h"
#include "foundation/ZvString.h"
#include "foundation/ZvStringEncoding.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Zelvora;

namespace {

constexpr StringEncoding kEncodings[] = {
    ZvEncodingUTF16LE, ZvEncodingUTF16BE, ZvEncodingUTF16BEWithMark, ZvEncodingUTF32LE, ZvEncodingUTF32BE,
    ZvEncodingUTF32BEWithMark, ZvEncodingUTF8, ZvEncodingNone, -1200, 0, 437, 850, 866, 874, 932, 936, 949,
    950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 20127, 28591, 99999,
};
constexpr StringEncoding kUtfEncodings[] = {
    ZvEncodingUTF16LE, ZvEncodingUTF16BE, ZvEncodingUTF16BEWithMark, ZvEncodingUTF32LE,
    ZvEncodingUTF32BE, ZvEncodingUTF32BEWithMark, ZvEncodingUTF8,
};

bool isUtf(StringEncoding encoding)
{
    for (const StringEncoding utf : kUtfEncodings)
        if (utf == encoding)
            return true;
    return false;
}

bool isUtf16(StringEncoding encoding)
{
    return encoding == ZvEncodingUTF16LE || encoding == ZvEncodingUTF16BE || encoding == ZvEncodingUTF16BEWithMark;
}

std::u16string unitsOf(const ZvString* string) { return {string->wideChars(), string->length()}; }

// The units with every unpaired surrogate replaced by U+FFFD, and whether there was one.
std::u16string withoutLoneSurrogates(const std::u16string& units, bool& hadOne)
{
    std::u16string out;
    hadOne = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            out += unit;
            out += units[++i];
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += u'\xFFFD';
            hadOne = true;
        } else {
            out += unit;
        }
    }
    return out;
}

ZvObjectPtr<ZvString> readBack(const ZvData* data, StringEncoding encoding)
{
    FUZZ_CHECK(data != nullptr);
    return ZvString::stringWithData(data, encoding);
}

// The UTF-8 reader takes a leading EF BB BF as a mark, so a text that starts with U+FEFF
// comes back without it from UTF-8.
bool keepsLeadingMark(const std::u16string& units, StringEncoding encoding)
{
    return !(encoding == ZvEncodingUTF8 && !units.empty() && units[0] == 0xFEFF);
}

void checkDecoded(const ZvString* string)
{
    FUZZ_CHECK(string != nullptr);
    FUZZ_CHECK(string->wideChars()[string->length()] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const StringEncoding encoding = kEncodings[data[0] % std::size(kEncodings)];
    const uint8_t* bytes = data + 1;
    const auto length = static_cast<uint32_t>(size - 1);

    // Bytes in the chosen encoding.
    const auto decoded = ZvString::stringWithBytes(bytes, length, encoding);
    checkDecoded(decoded.get());
    const std::u16string text = unitsOf(decoded.get());
    if (isUtf(encoding)) {
        // The UTF readers stop at the first fault, so what they give is whole text that the same
        // encoding writes and reads back (UTF-16 keeps even unpaired surrogates as they are).
        const auto written = decoded->dataUsingEncoding(encoding);
        if (keepsLeadingMark(text, encoding))
            FUZZ_CHECK(unitsOf(readBack(written.get(), encoding).get()) == text);
    } else if (encoding >= 0) {
        const auto written = decoded->dataUsingEncoding(encoding);
        FUZZ_CHECK(written != nullptr);
        if (written->length() > 0)
            FUZZ_CHECK(unitsOf(readBack(written.get(), encoding).get()) == text);
    } else {
        FUZZ_CHECK(text.empty());
    }

    // The same bytes as UTF-16 units, unpaired surrogates allowed, written in every UTF form.
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    const auto string = ZvString::stringWithCharacters(units.data(), uint32_t(units.size()));
    bool broken = false;
    const std::u16string repaired = withoutLoneSurrogates(units, broken);
    for (const StringEncoding utf : kUtfEncodings) {
        const auto strict = string->dataUsingEncoding(utf, false);
        const auto lossy = string->dataUsingEncoding(utf, true);
        FUZZ_CHECK(strict != nullptr && lossy != nullptr);
        if (isUtf16(utf)) {
            // UTF-16 carries every unit as it is.
            FUZZ_CHECK(unitsOf(readBack(strict.get(), utf).get()) == units);
            FUZZ_CHECK(unitsOf(readBack(lossy.get(), utf).get()) == units);
            continue;
        }
        if (broken) {
            // Strict output of a broken string fails whole.
            FUZZ_CHECK(strict->length() == 0);
        } else if (keepsLeadingMark(units, utf)) {
            FUZZ_CHECK(unitsOf(readBack(strict.get(), utf).get()) == units);
        }
        // Lossy output is text the reader takes whole.
        if (keepsLeadingMark(repaired, utf))
            FUZZ_CHECK(unitsOf(readBack(lossy.get(), utf).get()) == repaired);
    }
    return 0;
}
