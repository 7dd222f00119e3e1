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

void logFailure(const char* what, const std::string& path)
{
    const std::string text = std::string("Map rewrite failed (") + what + "): " + path + ": " + std::strerror(errno);
    ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// True when every section that starts is ended on a later line.
bool sectionsClosed(const std::vector<std::string>& lines, std::span<const ZvMarkerPair> sections)
{
    for (const ZvMarkerPair& section : sections) {
        bool open = false;
        for (const std::string& line : lines) {
            if (open && line.find(section.end) != std::string::npos)
                open = false;
            else if (line.find(section.start) != std::string::npos)
                open = true;
        }
        if (open) return false;
    }
    return true;
}

} // namespace

std::vector<std::string> splitScriptLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < bytes.size()) {
        size_t end = bytes.find('\n', begin);
        const bool lastWithoutBreak = end == std::string_view::npos;
        if (lastWithoutBreak) end = bytes.size();
        std::string line;
        line.reserve(end - begin);
        for (size_t at = begin; at < end; ++at) {
            if (bytes[at] != '\r') line.push_back(bytes[at]);
        }
        lines.push_back(std::move(line));
        begin = end + 1;
    }
    return lines;
}

bool readWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = Platform::openRegularFile(path, "rb");
    if (!file) return false;
    char chunk[kReadChunk];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

void appendScriptLine(std::string& out, std::string_view line)
{
    out.append(line);
    out.append("\r\n");
}

bool replaceFileContents(const std::string& path, std::string_view temporaryName, std::string_view bytes)
{
    const std::string temporary = folderOf(path) + "/" + std::string(temporaryName);
    std::FILE* file = Platform::openRegularFile(temporary, "wb");
    if (!file) {
        logFailure("open", temporary);
        return false;
    }
    const int descriptor = ::fileno(file);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = written && std::fflush(file) == 0;
    // The replaced file keeps its permissions (the temporary file starts owner-only).
    struct stat existing {};
    if (written && ::stat(path.c_str(), &existing) == 0) written = ::fchmod(descriptor, existing.st_mode & 07777) == 0;
    written = written && ::fsync(descriptor) == 0;
    if (!written) logFailure("write", temporary);
    const bool closed = std::fclose(file) == 0;
    if (written && !closed) logFailure("close", temporary);
    if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (written && closed) logFailure("rename", path);
    ::unlink(temporary.c_str());
    return false;
}

bool rewriteMap(const std::string& mapPath, std::span<const ZvMarkerPair> sections, const ZvMapLineEditor& edit)
{
    std::string original;
    if (!readWholeFile(mapPath, original)) return false;
    const std::vector<std::string> lines = splitScriptLines(original);
    if (!sectionsClosed(lines, sections)) {
        const std::string text = "Map rewrite refused: a section has no end line: " + mapPath;
        ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
        return false;
    }
    std::string rewritten;
    rewritten.reserve(original.size() + lines.size() + 64);
    for (const std::string& line : lines)
        edit(line, rewritten);
    return replaceFileContents(mapPath, kMapRewriteFileName, rewritten);
}

} // namespace Zelvora::UserInput
