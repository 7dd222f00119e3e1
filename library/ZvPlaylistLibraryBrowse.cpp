// The browser's second table: windows of the wait list, of the browse list (the distinct
// values of one column in the selected list) and of the played-with list, all with the wait
// list's display columns. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvStoredSql.h"

#include <algorithm>

namespace Zelvora::Recordcase {

using namespace PlaylistText;

ZvObjectPtr<Database::ZvMemoryTable> ZvPlaylistLibrary::waitListRows(ZvRowRequest window)
{
    if (window.first < 0 || !database_ || !waitListColumns_) return nullptr;
    const int64_t count = int64_t(waitList_.size());
    if (window.first >= count) return nullptr;
    const int64_t last = std::min(count, int64_t(window.first) + window.count);

    // The wait list shows its own key column as the track's key; every form of it is turned
    // back, also when Key is the first column.
    auto columns = ZvMutableString::stringWithCapacity(512);
    columns->appendString(waitListColumns_.get());
    replaceAll(columns.get(), u"waitlist.Key", u"tracks.Key");

    // One single-row SELECT per entry, run as one call: a window costs one database call and
    // keeps wait-list order, duplicates included.
    auto sql = ZvMutableString::stringWithCapacity(2048);
    for (int64_t i = window.first; i < last; ++i)
        sql->appendFormat(u"select %S from tracks WHERE tracks.Key=%d;", columns, waitList_[size_t(i)].trackKey);
    return database_->memoryTableWithSql(sql.get());
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::browseStatement(bool counting, ZvRowRequest window)
{
    auto sql = ZvMutableString::stringWithCapacity(500);
    if (!browseColumn_) {
        if (counting || !playedWithSql_ || !waitListColumns_) return nullptr;
        sql->appendString(playedWithSql_.get());
        auto placeholder = text(u"[[_columns_]]");
        sql->replaceOccurrencesOfString(placeholder.get(), waitListColumns_.get(), 0, 0, sql->length());
        replaceAll(sql.get(), u"staticlists.Key", u"tracks.Key");
        replaceAll(sql.get(), u"waitlist.Key", u"tracks.Key");
        sql->appendFormat(u" limit %d,%d", window.first, window.count);
        return sql;
    }

    // The column is spliced in as an identifier, so it must be one of "tracks".
    const ZvString* column = browseColumn_.get();
    if (Database::tracksColumnType(column->wideChars(), column->length()) < 0) return nullptr;
    auto command = parenthesizedCommand();
    if (currentStaticListId_ > 0) {
        sql->appendFormat(counting ? u"select count(distinct %S.%S) from %S,%S WHERE (%S.Key=%S.%s AND %S.%s='%d') and "
                                     u"%S.%S<>'' and %S.%S not null"
                                   : u"select distinct %S.%S from %S,%S WHERE (%S.Key=%S.%s AND %S.%s='%d') and "
                                     u"%S.%S<>'' and %S.%S not null order by %S.%S",
                          u"tracks", column, u"tracks", u"staticlists", u"tracks", u"staticlists", "TrackKey",
                          u"staticlists", "PlaylistId", currentStaticListId_, u"tracks", column, u"tracks", column,
                          u"tracks", column);
    } else if ((currentListType_ & Database::ZvQueryTypeFullSelect) && currentListCommand_) {
        // The Command comes from the library file: only its placeholders are filled.
        auto blank = text(u" ");
        if (counting) {
            auto columns = ZvString::stringWithFormat(u"count(distinct(%S.%S))", u"tracks", column);
            return Database::fillStoredSql(currentListCommand_.get(), {columns.get(), blank.get(), blank.get()});
        }
        auto columns = ZvString::stringWithFormat(u"distinct(%S.%S)", u"tracks", column);
        auto order = ZvString::stringWithFormat(u"order by %S.%S", u"tracks", column);
        sql->appendString(
            Database::fillStoredSql(currentListCommand_.get(), {columns.get(), blank.get(), order.get()}).get());
    } else if (command) {
        sql->appendFormat(counting ? u"select count(distinct %S) from %S where %S and %S<>'' and %S not null"
                                   : u"select distinct %S from %S where %S and %S<>'' and %S not null order by %S",
                          column, u"tracks", command, column, column, column);
    } else {
        sql->appendFormat(counting ? u"select count(distinct %S) from %S where %S<>'' and %S not null"
                                   : u"select distinct %S from %S where %S<>'' and %S not null order by %S",
                          column, u"tracks", column, column, column);
    }
    if (!counting) sql->appendFormat(u" limit %d,%d", window.first, window.count);
    return sql;
}

ZvObjectPtr<Database::ZvMemoryTable> ZvPlaylistLibrary::browseRows(ZvRowRequest window)
{
    if (!waitListColumns_) return nullptr;
    auto sql = browseStatement(false, window);
    if (!sql) return nullptr;
    // A Command or a played-with text can carry stored SQL: one read-only statement.
    return readTable(sql.get());
}

int32_t ZvPlaylistLibrary::browseCount()
{
    if (!browseColumn_) return playedWithCount_;
    auto sql = browseStatement(true, {0, 0});
    if (!sql) return 0;
    auto table = readTable(sql.get());
    if (!table || table->rowCount() < 1 || table->columnCount() < 1) return 0;
    return table->valueAt(0, 0)->intValue();
}

} // namespace Zelvora::Recordcase
