/*
 * Small text helpers for picking lines apart and for building new ones. The functions that return
 * string views point into the caller's text, so that text has to outlive the result; the ones
 * returning std::string make copies. Missing markers and positions out of range come back as an
 * empty optional, which keeps them apart from an empty match.
 */
#include "plugins/userinput/authoring/ZvAuthoringText.h"

#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvUserText.h"

#include <cstdarg>
#include <cstdio>

namespace Zelvora::UserInput {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

} // namespace

std::optional<std::string_view> textAfter(std::string_view line, std::string_view marker)
{
    const size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    return line.substr(at + marker.size());
}

std::string withoutTabs(std::string_view line)
{
    std::string text;
    text.reserve(line.size());
    for (char c : line)
        if (c != '\t') text.push_back(c);
    return text;
}

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

std::string upperCased(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

// Reads " 42x" as 42; text without leading digits, "-5" included, gives 0.
int32_t leadingInteger(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && kWhiteSpace.find(text[at]) != std::string_view::npos) ++at;
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Tested after each digit, so the 64-bit value never gets near its own limit.
        if (value > INT32_MAX) return INT32_MAX;
    }
    return int32_t(value);
}

std::optional<std::string_view> charactersAt(std::string_view text, size_t position, size_t count)
{
    // The position is tested first because the unsigned subtraction would wrap around when it lies
    // beyond the end.
    if (position > text.size() || text.size() - position < count) return std::nullopt;
    return text.substr(position, count);
}

std::optional<int32_t> hexAt(std::string_view text, size_t position, size_t count)
{
    const std::optional<std::string_view> digits = charactersAt(text, position, count);
    if (!digits) return std::nullopt;
    // A view need not end in a zero byte, so hexToInt gets a terminated copy.
    const std::string terminated(*digits);
    return int32_t(hexToInt(terminated.c_str(), int32_t(count)));
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(begin));
            return pieces;
        }
        pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

std::string formatted(const char* format, ...)
{
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(small, sizeof(small), format, arguments);
    va_end(arguments);
    if (length < 0) return {};
    // vsnprintf returns the full length without the zero, so up to 255 characters fit here; longer
    // text is formatted again at its exact size.
    if (size_t(length) < sizeof(small)) return std::string(small, size_t(length));
    std::string text(size_t(length) + 1, '\0');
    // The first pass used up the argument list, so it has to be started afresh.
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    text.resize(size_t(length));
    return text;
}

void appendTabbedLine(std::string& out, int tabs, std::string_view text)
{
    // `tabs` must not be negative: the cast would turn -1 into a huge count.
    out.append(size_t(tabs), '\t');
    out.append(text);
    out.append("\r\n");
}

std::string folderOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<ZvObjectPtr<ZvString>> stringList(const std::vector<std::string>& texts)
{
    std::vector<ZvObjectPtr<ZvString>> strings;
    strings.reserve(texts.size());
    for (const std::string& text : texts) strings.push_back(stringFromUtf8(text));
    return strings;
}

std::vector<std::string> utf8List(const std::vector<ZvObjectPtr<ZvString>>& strings)
{
    std::vector<std::string> texts;
    texts.reserve(strings.size());
    for (const ZvObjectPtr<ZvString>& string : strings) texts.push_back(utf8Of(string.get()));
    return texts;
}

} // namespace Zelvora::UserInput
