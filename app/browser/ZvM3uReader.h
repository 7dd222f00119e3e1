// ZvM3uReader: the track files an M3U playlist names, in the file's order. Every line that is
// not a comment names one file, either absolutely or relative to the playlist's folder; only
// names of regular files that exist are kept (a name given twice is kept twice). Lines are
// UTF-8 when they are valid UTF-8, else Windows-1252; a line naming nothing with "\" is tried
// again with "/", so lists written on Windows find their files. Any thread.
//
//     ZvObjectPtr<ZvArray> paths = ZvM3uReader::trackPaths(m3uPath);   // null: not readable
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <string>
#include <string_view>

class ZvM3uReader
{
public:
    // A playlist larger than this is no playlist.
    static constexpr int64_t kMaximumFileSize = 64 * 1024 * 1024;
    // Longer lines are skipped whole.
    static constexpr size_t kMaximumLineLength = 4096;

    // The existing regular files the playlist at `m3uPath` names, as full paths; null when the
    // playlist is no regular file, is too large or does not open.
    static Zelvora::ZvObjectPtr<Zelvora::ZvArray> trackPaths(const Zelvora::ZvString* m3uPath);

    // The file-system path (UTF-8) a line names, given the playlist's folder; empty when the
    // line is a comment or blank or names no regular file.
    static std::string resolveLine(std::string_view line, const std::string& folder);
    // The line as UTF-8: unchanged when it is valid UTF-8 (a leading byte-order mark dropped),
    // else read as Windows-1252.
    static std::string decodeLine(std::string_view line);
    static bool isValidUtf8(std::string_view bytes) noexcept;
    static bool isRegularFile(const std::string& path);
};
