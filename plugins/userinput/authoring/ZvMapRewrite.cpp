/*
 * Replaces a map script by reading it whole into memory, checking that its generated sections are
 * closed, and passing each line through the caller's editor into a replacement file that is
 * committed last. Nothing is written before the read and the check have succeeded. Lines reach the
 * editor without carriage returns, and appendScriptLine puts CR LF back, so a map with mixed line
 * ends comes out uniform. The functions share no state between calls.
 */
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelvora::UserInput {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kWriteChunk = 64 * 1024;

// True when every section that starts is ended on a later line.
bool sectionsClosed(std::string_view text, std::span<const ZvMarkerPair> sections)
{
    // Each section gets its own pass over the text, so sections that overlap do not affect one
    // another's result.
    for (const ZvMarkerPair& section : sections) {
        bool open = false;
        forEachScriptLine(text, [&](std::string_view line) {
            // An end text counts only while the section is open, so a line that holds both texts
            // opens the section and does not close it.
            if (open && line.find(section.end) != std::string_view::npos)
                open = false;
            else if (line.find(section.start) != std::string_view::npos)
                open = true;
        });
        if (open) return false;
    }
    return true;
}

} // namespace

void forEachScriptLine(std::string_view bytes, const std::function<void(std::string_view line)>& visit)
{
    std::string withoutReturns;
    size_t begin = 0;
    // A final LF adds no empty line: "a\n" gives one line and "a\n\n" gives two. Empty text gives
    // none.
    while (begin < bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only a CR inside the line needs a copy; the usual CR LF ending was cut off the view
        // above.
        if (line.find('\r') != std::string_view::npos) {
            withoutReturns.clear();
            for (char c : line)
                if (c != '\r') withoutReturns.push_back(c);
            line = withoutReturns;
        }
        visit(line);
        begin = end + 1;
    }
}

std::vector<std::string> splitScriptLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    forEachScriptLine(bytes, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

bool readWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = Platform::openRegularFile(path, "rb");
    if (!file) return false;
    // Read straight into the string: the size is a hint, the file may still grow or shrink.
    struct stat record {};
    size_t capacity = kReadChunk;
    // The extra byte lets a file of the reported size finish in one pass: for 100 bytes the
    // capacity is 101, and the short read ends the loop.
    if (::fstat(::fileno(file), &record) == 0 && record.st_size > 0) capacity = size_t(record.st_size) + 1;
    size_t used = 0;
    for (;;) {
        bytes.resize(capacity);
        used += std::fread(bytes.data() + used, 1, capacity - used, file);
        if (used < capacity) break;
        capacity *= 2;
    }
    bytes.resize(used);
    // A short read means either the end of the file or an error, and only the stream can tell
    // which, so it is asked before closing.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

void appendScriptLine(std::string& out, std::string_view line)
{
    out.append(line);
    out.append("\r\n");
}

bool rewriteMap(const std::string& mapPath, std::span<const ZvMarkerPair> sections, const ZvMapLineEditor& edit)
{
    std::string original;
    if (!readWholeFile(mapPath, original)) {
        const std::string text = "Map rewrite failed (read): " + mapPath + ": " + std::strerror(errno);
        ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
        return false;
    }
    if (!sectionsClosed(original, sections)) {
        const std::string text = "Map rewrite refused: a section has no end line: " + mapPath;
        ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
        return false;
    }
    ZvReplacementFile replacement(mapPath, kMapRewriteFileName);
    if (!replacement.open()) return false;
    // The new text goes out in pieces through one reused buffer.
    std::string pending;
    pending.reserve(kWriteChunk + 4096);
    bool written = true;
    forEachScriptLine(original, [&](std::string_view line) {
        edit(line, pending);
        if (pending.size() >= kWriteChunk) {
            // After a failed write no further piece is written, though the remaining lines still
            // pass through the editor.
            written = written && replacement.write(pending);
            pending.clear();
        }
    });
    return written && replacement.write(pending) && replacement.commit();
}

} // namespace Zelvora::UserInput
