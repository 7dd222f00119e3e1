// Counting the selected list, and the count cache in "queries": each list's TrackCount is valid
// while its LastCountTimeStamp equals the stamp of "All Tracks", which adding or deleting
// tracks clears. Main thread, on the model's main connection.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvDate.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvStoredSql.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr char16_t allTracks[] = u"All Tracks";

// The library stamp A; false when it cannot be read or "All Tracks" has no row.
bool readLibraryStamp(Database::ZvDatabase* database, ZvObjectPtr<ZvString>& stamp)
{
    auto sql = ZvString::stringWithFormat(u"select %s from %S where Name='All Tracks'", "LastCountTimeStamp", u"queries");
    auto table = database->memoryTableWithStoredSql(sql.get());
    if (!table || table->rowCount() < 1)
        return false;
    stamp = table->valueAt(0, 0);
    return true;
}

} // namespace

int32_t ZvPlaylistLibrary::trackCount()
{
    auto S = ZvMutableString::stringWithCapacity(250);
    auto P = parenthesizedCommand();
    auto F = filterClause_ ? filterClause_ : text(u"    ");
    const bool byText = searchesByText();
    const bool byCondition = searchCondition_ && searchCondition_->length() > 0;
    bool cached = false;
    const ZvString* cacheName = currentListName_.get();

    if (currentStaticListId_ > 0 && byText) {
        S->appendFormat(u"select count(tracks.Key) from tracks,staticlists,trackSearch WHERE "
                        u"(trackSearch.TrackKey=staticlists.TrackKey AND tracks.Key=staticlists.TrackKey AND "
                        u"staticlists.PlaylistId=%d AND trackSearch.TextData MATCH :zvSearchMatch) %S",
                        currentStaticListId_, F);
    } else if (currentStaticListId_ > 0) {
        S->appendFormat(u"select count(tracks.Key) from tracks,staticlists WHERE (tracks.Key=staticlists.TrackKey AND "
                        u"staticlists.PlaylistId=%d) %S",
                        currentStaticListId_, F);
    } else if ((currentListType_ & Database::ZvQueryTypeFullSelect) && currentListCommand_) {
        // The stored Command is filled by placeholder; the search condition follows the
        // filled text and is never part of what is filled.
        auto columns = ZvString::stringWithFormat(u"count(%S.Key)", u"tracks");
        auto empty = ZvString::string();
        S->appendString(Database::fillStoredSql(currentListCommand_.get(), {columns.get(), F.get(), empty.get()}).get());
        if (searchCondition_)
            S->appendFormat(u" and %S", searchCondition_);
    } else if (P && byText) {
        // The free-text table leads the join, as in the list statement.
        S->appendFormat(u"select count(Tracks.Key)from trackSearch cross join tracks where %S and TextData MATCH :zvSearchMatch and "
                        u"tracks.Key=trackSearch.TrackKey %S ",
                        P, F);
    } else if (P && byCondition) {
        S->appendFormat(u"select count(Tracks.Key)from tracks where %S and %S ", P, searchCondition_);
        S->appendString(F.get());
    } else if (P && F->length() > 4) {
        S->appendFormat(u"select count(Key) from %S where %S %S", u"tracks", P, F);
    } else if (P) {
        S->appendFormat(u"select count(Key) from %S where %S ", u"tracks", P);
        cached = true;
    } else if (byText && F->length() > 4) {
        // The column filter names "tracks", which the plain free-text count does not read.
        S->appendFormat(u"select count(tracks.Key) from trackSearch cross join tracks where TextData MATCH :zvSearchMatch and "
                        u"tracks.Key=trackSearch.TrackKey %S",
                        F);
    } else if (byText) {
        S->appendFormat(u"select count(TrackKey) from trackSearch where TextData MATCH :zvSearchMatch %S", F);
    } else if (byCondition) {
        S->appendFormat(u"select count(Key) from tracks where %S %S", searchCondition_, F);
    } else if (F->length() > 4) {
        S->appendFormat(u"select count(Key) from %S where %S", u"tracks", F->substringFromIndex(4));
    } else {
        S->appendFormat(u"select count(Key) from %S", u"tracks");
        cached = true;
        cacheName = nullptr;
    }

    int32_t count;
    if (cached) {
        auto name = cacheName ? ZvObjectPtr<ZvString>(currentListName_) : text(allTracks);
        count = cachedCount(S.get(), name.get());
    } else {
        count = S->length() < 2 ? 0 : countOf(S.get());
    }
    listTrackCount_ = count;
    if (count == 0 && currentListName_)
        viewStateListName_ = ZvString::stringWithString(currentListName_.get());
    return count;
}

int32_t ZvPlaylistLibrary::cachedCount(const ZvString* countSql, const ZvString* listName)
{
    if (lengthOf(countSql) < 2 || !database_)
        return 0;
    const bool group = currentListType_ & Database::ZvQueryTypeGroup;
    if (group && !searchCondition_)
        return cachedWhereCount(listName);
    if (group || contains(currentListCommand_.get(), u"datetime("))
        return countOf(countSql);

    ZvObjectPtr<ZvString> stamp;
    if (!readLibraryStamp(database_.get(), stamp))
        return countOf(countSql);
    if (stamp->length() == 0) {
        auto now = ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false);
        auto renew = ZvString::stringWithFormat(u"update queries set LastCountTimeStamp=%S,TrackCount = (select "
                                                u"count(key) from tracks) where Name='All Tracks'",
                                                literal(now.get()));
        database_->execute(renew.get());
        if (!readLibraryStamp(database_.get(), stamp))
            return countOf(countSql);
    }

    auto nameLiteral = literal(listName);
    auto lookup = ZvString::stringWithFormat(u"select %s,%s from %S where Name=%S", "LastCountTimeStamp", "TrackCount",
                                             u"queries", nameLiteral);
    auto row = readTable(lookup.get());
    if (row && row->rowCount() > 0) {
        auto stored = row->valueAt(0, 0);
        if (stored->length() > 0 && equalIgnoringCase(stored.get(), stamp.get()))
            return row->valueAt(1, 0)->intValue();
    }

    auto result = readTable(countSql);
    if (!result || result->rowCount() < 1 || result->columnCount() < 1)
        return 0;
    const int32_t count = result->valueAt(0, 0)->intValue();
    auto store = ZvString::stringWithFormat(u"update %S set %s=%S,%s=%d where Name=%S", u"queries",
                                            "LastCountTimeStamp", literal(stamp.get()), "TrackCount", count, nameLiteral);
    database_->execute(store.get());
    return count;
}

int32_t ZvPlaylistLibrary::cachedWhereCount(const ZvString* listName)
{
    if (!database_)
        return 0;
    ZvObjectPtr<ZvString> stamp;
    const bool haveStamp = readLibraryStamp(database_.get(), stamp);
    auto nameLiteral = literal(listName);
    if (haveStamp) {
        auto lookup = ZvString::stringWithFormat(u"select %s,%s from %S where Name=%S", "LastCountTimeStamp",
                                                 "TrackCount", u"queries", nameLiteral);
        auto row = readTable(lookup.get());
        if (row && row->rowCount() > 0) {
            auto stored = row->valueAt(0, 0);
            if (stored->length() > 0 && stored->isEqualToString(stamp.get()))
                return row->valueAt(1, 0)->intValue();
        }
    }
    auto sql = ZvString::stringWithFormat(u"select count(Key) from tracks where %S",
                                          currentListCommand_ ? currentListCommand_ : ZvString::string());
    auto result = readTable(sql.get());
    if (!result || result->rowCount() < 1 || result->columnCount() < 1)
        return 0;
    const int32_t count = result->valueAt(0, 0)->intValue();
    if (haveStamp) {
        auto store = ZvString::stringWithFormat(u"update %S set %s=%S,%s=%d where Name=%S", u"queries",
                                                "LastCountTimeStamp", literal(stamp.get()), "TrackCount", count,
                                                nameLiteral);
        database_->execute(store.get());
    }
    return count;
}

void ZvPlaylistLibrary::invalidateCounts(int32_t n)
{
    if (n == 0 || !database_)
        return;
    if (currentListName_ && !currentListName_->isEqualToString(text(allTracks).get())) {
        auto sql = ZvString::stringWithFormat(u"update queries set LastCountTimeStamp='' where Name=%S",
                                              literal(currentListName_.get()));
        database_->execute(sql.get());
    }
    database_->execute(u"update queries set LastCountTimeStamp='' where Name='All Tracks'");
}

void ZvPlaylistLibrary::invalidateScannedCounts()
{
    if (!database_)
        return;
    database_->execute(u"update queries set LastCountTimeStamp='' where Name='Scanned' OR Name like '%/Scanned'");
    database_->execute(u"update queries set LastCountTimeStamp='' where Name='Unscanned' OR Name like '%/Unscanned'");
}

void ZvPlaylistLibrary::invalidateNeverPlayedCounts()
{
    if (!database_)
        return;
    database_->execute(u"update queries set LastCountTimeStamp='' where Name='Never played' OR Name like'%/Never played'");
}

} // namespace Zelvora::Recordcase
