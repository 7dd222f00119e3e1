/*
 * Turns a playlist file into an array of the tracks it names. trackPaths reads the whole file into
 * memory, cuts it into lines and passes each one to resolveLine, which decodes it, joins it to the
 * playlist's folder and asks the file system whether a regular file is there. Nothing is kept
 * between calls, so each call sees the disk as it is at that moment. A line that fails any step is
 * dropped on its own, while a failure to read the playlist ends the call with null.
 */
#include "app/browser/ZvM3uReader.h"

#include "foundation/ZvFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace Zelvora;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Windows-1252 at 0x80-0x9F; the five unassigned bytes keep their C1 code points.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Handles code points up to 0xFFFF, which is enough for its callers' single bytes and table
// entries. For example 0x20AC takes the last branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// An absolute line ignores the folder. The slash test keeps a root folder from giving "//a.mp3".
std::string joined(const std::string& folder, std::string_view line)
{
    if (isAbsolute(line))
        return std::string(line);
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += line;
    return path;
}

// The whole file, when it is a regular file of an acceptable size; false otherwise. The file is
// looked at before it is opened, so a FIFO or device never is.
bool readPlaylist(const std::string& path, std::string* contents)
{
    struct stat info{};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size > ZvM3uReader::kMaximumFileSize)
        return false;
    // O_NONBLOCK keeps open() from waiting for a writer if the path has become a FIFO since the
    // stat above.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Swapped for something else in between: look again at what was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > ZvM3uReader::kMaximumFileSize) {
        ::close(fd);
        return false;
    }
    contents->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        contents->append(buffer, size_t(got));
        // A file that grew past the limit while read is read no further.
        if (int64_t(contents->size()) > ZvM3uReader::kMaximumFileSize) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

bool ZvM3uReader::isValidUtf8(std::string_view bytes) noexcept
{
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = uint8_t(bytes[i]);
        size_t extra = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong two-byte forms. Leaving them out here is why the
        // overlong test below covers just the longer forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a lone C3 at the end of the input
        // (0 + 1 >= 1) is refused before the loop reads past the view.
        if (i + extra >= bytes.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = uint8_t(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode are not UTF-8.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The choice is made for the line as a whole: one invalid sequence makes every byte of it read as
// Windows-1252. A lone E9 then becomes C3 A9.
std::string ZvM3uReader::decodeLine(std::string_view line)
{
    if (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    if (isValidUtf8(line))
        return std::string(line);
    std::string out;
    out.reserve(line.size() * 2);
    for (const char byte : line) {
        const auto value = uint8_t(byte);
        // Outside 0x80-0x9F a Windows-1252 byte equals its code point, so only this range needs
        // the table.
        if (value >= 0x80 && value < 0xA0)
            appendUtf8(out, kWindows1252High[value - 0x80]);
        else
            appendUtf8(out, value);
    }
    return out;
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool ZvM3uReader::isRegularFile(const std::string& path)
{
    struct stat info{};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ZvM3uReader::resolveLine(std::string_view line, const std::string& folder)
{
    // The mark has to go before the '#' test, or a comment on the first line would be taken for a
    // file name.
    if (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    if (line.empty() || line.front() == '#')
        return {};
    const std::string name = decodeLine(line);
    // stat would stop at the NUL and test a shorter path than the one returned.
    if (name.find('\0') != std::string::npos)
        return {};
    std::string path = joined(folder, name);
    if (isRegularFile(path))
        return path;
    // A backslash is a legal character in file names here, so the name as written is tried first
    // and the slashed form only after it fails. With folder "/music", "Sets\a.mp3" then gives
    // "/music/Sets/a.mp3".
    if (name.find('\\') == std::string::npos)
        return {};
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    path = joined(folder, slashed);
    return isRegularFile(path) ? path : std::string();
}

ZvObjectPtr<ZvArray> ZvM3uReader::trackPaths(const ZvString* m3uPath)
{
    if (!m3uPath)
        return {};
    const std::string file = ZvFileManager::fileSystemPath(m3uPath);
    std::string contents;
    if (!readPlaylist(file, &contents))
        return {};
    const size_t slash = file.rfind('/');
    // The max keeps the root: "/list.m3u" has its slash at 0 and gives "/", while
    // "/music/list.m3u" gives "/music".
    const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, std::max<size_t>(slash, 1));

    auto paths = ZvMutableArray::arrayWithCapacity(16);
    const std::string_view all(contents);
    size_t start = 0;
    while (start < all.size()) {
        // The explicit length 2 is needed, because a view built from the bare literal would end
        // before the NUL. A NUL therefore ends a line just as a newline does.
        size_t end = all.find_first_of(std::string_view("\n\0", 2), start);
        if (end == std::string_view::npos)
            end = all.size();   // the last line, unterminated
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kMaximumLineLength)
            continue;
        const std::string path = resolveLine(line, folder);
        if (path.empty())
            continue;
        // The null test keeps a path that yields no string out of the array.
        if (auto text = ZvString::stringWithBytes(path.data(), uint32_t(path.size()), ZvEncodingUTF8))
            paths->addObject(text.get());
    }
    // May be empty: the playlist was read but no line named an existing file.
    return paths;
}
