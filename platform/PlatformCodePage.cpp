#include "platform/PlatformCodePage.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <iconv.h>

namespace Platform {

namespace {

// iconv's name for our native UTF-16 layout: char16_t units as they lie in memory.
constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Windows code pages whose iconv name is not "CP" and the number.
struct NamedCodePage
{
    int32_t codePage;
    const char* name;
};
constexpr std::array kNamedCodePages{
    NamedCodePage{10000, "MACINTOSH"},   NamedCodePage{20127, "ASCII"},
    NamedCodePage{20866, "KOI8-R"},      NamedCodePage{21866, "KOI8-U"},
    NamedCodePage{28591, "ISO-8859-1"},  NamedCodePage{28592, "ISO-8859-2"},
    NamedCodePage{28593, "ISO-8859-3"},  NamedCodePage{28594, "ISO-8859-4"},
    NamedCodePage{28595, "ISO-8859-5"},  NamedCodePage{28596, "ISO-8859-6"},
    NamedCodePage{28597, "ISO-8859-7"},  NamedCodePage{28598, "ISO-8859-8"},
    NamedCodePage{28599, "ISO-8859-9"},  NamedCodePage{28603, "ISO-8859-13"},
    NamedCodePage{28605, "ISO-8859-15"}, NamedCodePage{50220, "ISO-2022-JP"},
    NamedCodePage{54936, "GB18030"},
    NamedCodePage{65000, "UTF-7"},       NamedCodePage{65001, "UTF-8"},
};

// Windows gives the five bytes that code page 1252 leaves undefined to the control characters
// of the same value, both ways; iconv's table rejects them. Text written on Windows keeps
// them, so we do too.
bool isWindows1252Gap(uint32_t value) noexcept
{
    return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// The pseudo code pages of the Windows interfaces, resolved to real ones.
int32_t resolvedCodePage(int32_t codePage) noexcept
{
    switch (codePage) {
    case 0: // the ANSI code page
    case 3: // the calling thread's ANSI code page
        return kAnsiCodePage;
    case 1: // the OEM code page of a US-English system
        return 437;
    case 2: // the Macintosh code page
        return 10000;
    default:
        return codePage;
    }
}

// Fills `name` with iconv's name for the code page; false when there is none.
bool iconvName(int32_t codePage, std::array<char, 24>& name) noexcept
{
    if (codePage <= 0)
        return false;
    for (const NamedCodePage& named : kNamedCodePages) {
        if (named.codePage == codePage) {
            std::snprintf(name.data(), name.size(), "%s", named.name);
            return true;
        }
    }
    std::snprintf(name.data(), name.size(), "CP%d", static_cast<int>(codePage));
    return true;
}

// One open iconv converter per thread and direction, reused while the code page stays the
// same: opening one costs far more than a short conversion.
class Converter
{
public:
    Converter() = default;
    ~Converter() { close(); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The converter for `codePage` in this direction, reset to its initial state; null when
    // the code page has no converter.
    iconv_t open(int32_t codePage, bool toUtf16) noexcept
    {
        if (handle_ == kNoConverter || codePage_ != codePage) {
            close();
            std::array<char, 24> name{};
            if (!iconvName(codePage, name))
                return nullptr;
            handle_ = toUtf16 ? iconv_open(kNativeUtf16, name.data()) : iconv_open(name.data(), kNativeUtf16);
            if (handle_ == kNoConverter)
                return nullptr;
            codePage_ = codePage;
        }
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        return handle_;
    }

private:
    void close() noexcept
    {
        if (handle_ != kNoConverter)
            iconv_close(handle_);
        handle_ = kNoConverter;
        codePage_ = -1;
    }

    iconv_t handle_ = kNoConverter;
    int32_t codePage_ = -1;
};

thread_local Converter decoder;
thread_local Converter encoder;

// Collects converted bytes into the caller's target, or only counts them when measuring.
class ByteSink
{
public:
    ByteSink(char* target, std::size_t room) noexcept : target_(room ? target : nullptr), room_(room) {}

    void put(const char* bytes, std::size_t n) noexcept
    {
        if (target_) {
            if (n > room_ - written_) {
                overflow_ = true;
                return;
            }
            std::memcpy(target_ + written_, bytes, n);
        }
        written_ += n;
    }

    bool overflowed() const noexcept { return overflow_; }
    std::size_t written() const noexcept { return written_; }

private:
    char* target_;
    std::size_t room_;
    std::size_t written_ = 0;
    bool overflow_ = false;
};

constexpr std::size_t kChunkBytes = 512;

void putUnit(ByteSink& sink, char16_t unit) noexcept
{
    char bytes[sizeof unit];
    std::memcpy(bytes, &unit, sizeof unit);
    sink.put(bytes, sizeof bytes);
}

bool isHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

bool isCodePageAvailable(int32_t codePage) noexcept
{
    return decoder.open(resolvedCodePage(codePage), true) != nullptr;
}

std::optional<std::size_t> codePageToUtf16(int32_t codePage, const char* bytes, std::size_t byteCount,
                                           char16_t* target, std::size_t room) noexcept
{
    codePage = resolvedCodePage(codePage);
    iconv_t cd = decoder.open(codePage, true);
    if (!cd)
        return std::nullopt;
    ByteSink sink(reinterpret_cast<char*>(target), room * sizeof(char16_t));
    char* in = const_cast<char*>(bytes); // iconv's prototype; it never writes the input
    std::size_t inLeft = bytes ? byteCount : 0;
    char chunk[kChunkBytes];
    while (inLeft > 0 && !sink.overflowed()) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        sink.put(chunk, sizeof chunk - outLeft);
        if (error == E2BIG || error == 0)
            continue;
        if (error == EILSEQ) {
            // Not a character of the code page: one replacement per offending byte.
            const auto byte = static_cast<unsigned char>(*in);
            putUnit(sink, codePage == 1252 && isWindows1252Gap(byte) ? char16_t(byte) : u'\uFFFD');
            ++in;
            --inLeft;
        } else {
            // A character cut off by the end of the input.
            putUnit(sink, u'\uFFFD');
            inLeft = 0;
        }
    }
    // Code pages with combining marks (1255, 1258) hold the last character back until they
    // know nothing combines with it: the end of the input lets it go.
    if (!sink.overflowed()) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        iconv(cd, nullptr, nullptr, &out, &outLeft);
        sink.put(chunk, sizeof chunk - outLeft);
    }
    if (sink.overflowed())
        return std::nullopt;
    return sink.written() / sizeof(char16_t);
}

std::optional<std::size_t> utf16ToCodePage(int32_t codePage, const char16_t* units, std::size_t count,
                                           char* target, std::size_t room, CodePageMode mode) noexcept
{
    codePage = resolvedCodePage(codePage);
    iconv_t cd = encoder.open(codePage, false);
    if (!cd)
        return std::nullopt;
    ByteSink sink(target, room);
    const char16_t* const end = units ? units + count : units;
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
    std::size_t inLeft = units ? count * sizeof(char16_t) : 0;
    char chunk[kChunkBytes];
    // Writes the shift sequence that returns a stateful code page to its initial state.
    const auto resetState = [&] {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        iconv(cd, nullptr, nullptr, &out, &outLeft);
        sink.put(chunk, sizeof chunk - outLeft);
    };
    while (inLeft > 0 && !sink.overflowed()) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        sink.put(chunk, sizeof chunk - outLeft);
        if (error == E2BIG || error == 0)
            continue;
        // A character the code page cannot hold (EILSEQ), or a high surrogate at the end of
        // the text (EINVAL).
        const char16_t* at = reinterpret_cast<const char16_t*>(in);
        const std::size_t unitsLeft = static_cast<std::size_t>(end - at);
        if (codePage == 1252 && isWindows1252Gap(*at)) {
            const char byte = static_cast<char>(*at);
            resetState();
            sink.put(&byte, 1);
        } else if (mode == CodePageMode::Strict) {
            return std::nullopt;
        } else {
            resetState();
            sink.put(&kDefaultCharacter, 1);
        }
        const std::size_t skipped = unitsLeft >= 2 && isHighSurrogate(at[0]) && isLowSurrogate(at[1]) ? 2 : 1;
        in += skipped * sizeof(char16_t);
        inLeft -= skipped * sizeof(char16_t);
    }
    if (!sink.overflowed())
        resetState();
    if (sink.overflowed())
        return std::nullopt;
    return sink.written();
}

} // namespace Platform
