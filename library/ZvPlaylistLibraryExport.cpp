// Writing the wait list or the selected list as an extended M3U file for other players:
// UTF-8 without a byte-order mark, every line ended by CR LF. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvFileManager.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistDelegate.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvSqliteText.h"

#include <cstdio>
#include <string>

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr char16_t exportColumns[] = u"tracks.Artist,tracks.Title,tracks.PathOnly,tracks.Filename,tracks.PlayLength";

enum ExportColumn : int32_t
{
    ArtistColumn = 0,
    TitleColumn = 1,
    PathOnlyColumn = 2,
    FilenameColumn = 3,
    PlayLengthColumn = 4,
};

// Whole seconds of a PlayLength "mm:ss.hh"; 0 for anything shorter.
int32_t durationSeconds(const ZvString* playLength)
{
    if (lengthOf(playLength) <= 5) return 0;
    return playLength->substringWithRange(0, 2)->intValue() * 60 + playLength->substringWithRange(3, 2)->intValue();
}

// The name part of a file name: the text before its last ".".
ZvObjectPtr<ZvString> nameWithoutExtension(const ZvString* filename)
{
    for (uint32_t i = filename->length(); i > 0; --i)
        if (filename->characterAtIndex(i - 1) == u'.') return filename->substringToIndex(i - 1);
    return ZvString::stringWithString(filename);
}

// A line break inside a value would start a line of its own in the playlist (another entry,
// a directive), so CR and LF become blanks.
std::string oneLine(const ZvString* value)
{
    std::string bytes = Database::utf8Of(value);
    for (char& byte : bytes)
        if (byte == '\r' || byte == '\n') byte = ' ';
    return bytes;
}

// The two lines of one track, written as one piece whatever their length.
std::string entryLines(Database::ZvMemoryTable* table, int32_t row)
{
    auto artist = table->valueAt(ArtistColumn, row);
    auto title = table->valueAt(TitleColumn, row);
    auto filename = table->valueAt(FilenameColumn, row);
    auto shown = artist->length() > 0 && title->length() > 0 ? ZvString::stringWithFormat(u"%S - %S", artist, title)
                                                             : nameWithoutExtension(filename.get());
    // The file's location with the path separator of this system, the way the library joins
    // a track's folder and name everywhere else.
    auto location = ZvFileManager::pathByJoining(table->valueAt(PathOnlyColumn, row).get(), filename.get());
    std::string lines = "#EXTINF:";
    lines += std::to_string(durationSeconds(table->valueAt(PlayLengthColumn, row).get()));
    lines += ',';
    lines += oneLine(shown.get());
    lines += "\r\n";
    lines += oneLine(location.get());
    lines += "\r\n";
    return lines;
}

bool writeAll(std::FILE* file, const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

} // namespace

bool ZvPlaylistLibrary::exportWaitListToM3U(const ZvString* path)
{
    ZvObjectPtr<Database::ZvMemoryTable> table;
    if (!waitList_.empty()) {
        if (!database_) return false;
        auto sql = ZvMutableString::stringWithCapacity(2048);
        for (const ZvKeyListEntry& entry : waitList_)
            sql->appendFormat(u"select %S from tracks WHERE tracks.Key=%d;", exportColumns, entry.trackKey);
        // One call for the whole list: each SELECT adds its row in wait-list order, and an
        // entry whose track is gone adds none.
        table = database_->memoryTableWithSql(sql.get());
        if (!table) return false;
    }
    return writeM3U(path, table.get());
}

bool ZvPlaylistLibrary::exportListToM3U(const ZvString* path)
{
    auto query = buildListQuery(true);
    if (!query || query->length() < 2) return false;
    // The list's own statement with the export columns for its select list: its search,
    // filter, kind and order stay as they are. SQL keywords may be written in either case.
    auto lower = query->lowercaseString();
    const uint32_t from = find(lower.get(), u"from ");
    if (from == ZvNotFound || from < 8) return false;
    auto statement = ZvMutableString::stringWithString(query.get());
    statement->replaceCharactersInRange(7, from - 8, text(exportColumns).get());
    auto table = readTable(statement.get());
    if (!table || table->rowCount() < 1) return false;
    return writeM3U(path, table.get());
}

bool ZvPlaylistLibrary::writeM3U(const ZvString* path, Database::ZvMemoryTable* table)
{
    const std::string file = ZvFileManager::fileSystemPath(path);
    if (file.empty()) return false;
    std::FILE* out = std::fopen(file.c_str(), "wb+");
    if (!out) return false;
    if (delegate_) delegate_->beginProgress(text(u"Exporting tracks").get());
    saveWaitList();

    // Every write counts: a full disk or a lost share must not pass for a written playlist.
    bool written = writeAll(out, "#EXTM3U\r\n");
    const int32_t rows = table ? table->rowCount() : 0;
    for (int32_t row = 0; written && row < rows; ++row) {
        if (delegate_ && !delegate_->stepProgress(table->valueAt(FilenameColumn, row).get()))
            break; // a cancel keeps the entries written so far: a shorter, well-formed file
        written = writeAll(out, entryLines(table, row));
    }

    if (delegate_) delegate_->endProgress();
    if (std::fflush(out) != 0 || std::ferror(out)) written = false;
    if (std::fclose(out) != 0) written = false;
    return written;
}

} // namespace Zelvora::Recordcase
