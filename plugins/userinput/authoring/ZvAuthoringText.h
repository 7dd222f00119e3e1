// The small text tools the section writers and readers of map scripts share: the substring tests
// of the marker grammar, bounds-checked field reads (a line too short for a field gives no
// value, so its caller skips it), and generated lines with their tabs and CR LF. Stateless.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvora::UserInput {

inline bool contains(std::string_view line, std::string_view text) noexcept
{
    return line.find(text) != std::string_view::npos;
}

inline bool beginsWith(std::string_view line, std::string_view text) noexcept
{
    return line.substr(0, text.size()) == text;
}

// The text after the first `marker`; nullopt when there is none.
std::optional<std::string_view> textAfter(std::string_view line, std::string_view marker);

// The line without any tab character.
std::string withoutTabs(std::string_view line);

// Without white space and line ends at either end.
std::string_view trimmed(std::string_view text);

// ASCII letters upper-cased, every other byte kept.
std::string upperCased(std::string_view text);

// The value of the leading decimal digits after leading white space; 0 when there are none.
int32_t leadingInteger(std::string_view text);

// `count` characters from `position` read as hexadecimal (other characters count as 0);
// nullopt when the text is too short to hold them.
std::optional<int32_t> hexAt(std::string_view text, size_t position, size_t count);

// `count` characters from `position`, or nullopt when the text is too short to hold them.
std::optional<std::string_view> charactersAt(std::string_view text, size_t position, size_t count);

// The pieces between the separators; "a,,b" gives three pieces, "" one.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// printf-style formatting into a string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends `tabs` tab characters, the text and CR LF.
void appendTabbedLine(std::string& out, int tabs, std::string_view text);

// The folder of a file path ("." for a bare name).
std::string folderOfPath(const std::string& path);

// Strings between the wizard's lists and the UTF-8 texts the generators work on.
std::vector<ZvObjectPtr<ZvString>> stringList(const std::vector<std::string>& texts);
std::vector<std::string> utf8List(const std::vector<ZvObjectPtr<ZvString>>& strings);

} // namespace Zelvora::UserInput
