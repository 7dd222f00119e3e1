// Counting the selected list, and the count cache in "queries": each list's TrackCount is valid
// while its LastCountTimeStamp equals the stamp of "All Tracks", which adding or deleting
// tracks clears in the same transaction as the change. A stamp is the time to the second, so
// a new stamp first clears every list still holding that same text: a list counted earlier in
// the same second, before a change, must not pass for counted after it. Main thread, on the
// model's main connection.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvDate.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvStoredSql.h"
#include "library/ZvTransaction.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr char16_t allTracks[] = u"All Tracks";

// The library stamp A; false when it cannot be read or "All Tracks" has no row.
bool readLibraryStamp(Database::ZvDatabase* database, ZvObjectPtr<ZvString>& stamp)
{
    auto table = database->memoryTableWithValues(u"select LastCountTimeStamp from queries where Name='All Tracks'", {});
    if (!table || table->rowCount() < 1)
        return false;
    stamp = table->valueAt(0, 0);
    return true;
}

// Gives "All Tracks" a new stamp (now) with its count; every other list that holds the same
// text was counted before the change that cleared the stamp, and is cleared with it.
bool renewLibraryStamp(Database::ZvDatabase* database)
{
    auto now = ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false);
    Database::ZvTransaction block(database);
    block.run(u"update queries set LastCountTimeStamp='' where LastCountTimeStamp=?1 and Name<>'All Tracks'", {now});
    block.run(u"update queries set LastCountTimeStamp=?1,TrackCount=(select count(key) from tracks) "
              u"where Name='All Tracks'",
              {now});
    return block.commit();
}

} // namespace

int32_t ZvPlaylistLibrary::trackCount()
{
    auto countSql = ZvMutableString::stringWithCapacity(250);
    auto listCondition = parenthesizedCommand();
    auto columnFilter = filterClause_ ? filterClause_ : text(u"    ");
    const bool byText = searchesByText();
    const bool byCondition = searchCondition_ && searchCondition_->length() > 0;
    bool cached = false;
    const ZvString* cacheName = currentListName_.get();

    if (currentStaticListId_ > 0 && byText) {
        countSql->appendFormat(u"select count(tracks.Key) from tracks,staticlists,trackSearch WHERE "
                               u"(trackSearch.TrackKey=staticlists.TrackKey AND tracks.Key=staticlists.TrackKey AND "
                               u"staticlists.PlaylistId=%d AND trackSearch.TextData MATCH :zvSearchMatch) %S",
                               currentStaticListId_, columnFilter);
    } else if (currentStaticListId_ > 0) {
        countSql->appendFormat(
            u"select count(tracks.Key) from tracks,staticlists WHERE (tracks.Key=staticlists.TrackKey AND "
            u"staticlists.PlaylistId=%d) %S",
            currentStaticListId_, columnFilter);
    } else if ((currentListType_ & Database::ZvQueryTypeFullSelect) && currentListCommand_) {
        // The stored Command is filled by placeholder; the search condition follows the
        // filled text and is never part of what is filled.
        auto columns = ZvString::stringWithFormat(u"count(%S.Key)", u"tracks");
        auto empty = ZvString::string();
        countSql->appendString(
            Database::fillStoredSql(currentListCommand_.get(), {columns.get(), columnFilter.get(), empty.get()}).get());
        if (searchCondition_) countSql->appendFormat(u" and %S", searchCondition_);
    } else if (listCondition && byText) {
        // The free-text table leads the join, as in the list statement.
        countSql->appendFormat(
            u"select count(Tracks.Key)from trackSearch cross join tracks where %S and TextData MATCH :zvSearchMatch and "
            u"tracks.Key=trackSearch.TrackKey %S ",
            listCondition, columnFilter);
    } else if (listCondition && byCondition) {
        countSql->appendFormat(u"select count(Tracks.Key)from tracks where %S and %S ", listCondition,
                               searchCondition_);
        countSql->appendString(columnFilter.get());
    } else if (listCondition && columnFilter->length() > 4) {
        countSql->appendFormat(u"select count(Key) from %S where %S %S", u"tracks", listCondition, columnFilter);
    } else if (listCondition) {
        countSql->appendFormat(u"select count(Key) from %S where %S ", u"tracks", listCondition);
        cached = true;
    } else if (byText && columnFilter->length() > 4) {
        // The column filter names "tracks", which the plain free-text count does not read.
        countSql->appendFormat(
            u"select count(tracks.Key) from trackSearch cross join tracks where TextData MATCH :zvSearchMatch and "
            u"tracks.Key=trackSearch.TrackKey %S",
            columnFilter);
    } else if (byText) {
        countSql->appendFormat(u"select count(TrackKey) from trackSearch where TextData MATCH :zvSearchMatch %S",
                               columnFilter);
    } else if (byCondition) {
        countSql->appendFormat(u"select count(Key) from tracks where %S %S", searchCondition_, columnFilter);
    } else if (columnFilter->length() > 4) {
        countSql->appendFormat(u"select count(Key) from %S where %S", u"tracks", columnFilter->substringFromIndex(4));
    } else {
        countSql->appendFormat(u"select count(Key) from %S", u"tracks");
        cached = true;
        cacheName = nullptr;
    }

    int32_t count;
    const bool matchesText = listMatchesText();
    if (matchesText && (count = completeKeyListSize(keyText().get(), buildListQuery(true).get())) >= 0) {
        // The whole key list of these settings is in: its size is the count, with no new match.
    } else if (matchesText && countListKeys(count)) {
        // Counted by reading the keys: the free-text match, the slow part, runs once for the
        // count and the key list of the same search.
    } else if (cached) {
        auto name = cacheName ? ZvObjectPtr<ZvString>(currentListName_) : text(allTracks);
        count = cachedCount(countSql.get(), name.get());
    } else {
        count = countSql->length() < 2 ? 0 : countOf(countSql.get());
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
        if (!renewLibraryStamp(database_.get()) || !readLibraryStamp(database_.get(), stamp)) return countOf(countSql);
    }

    auto row = readTable(u"select LastCountTimeStamp,TrackCount from queries where Name=?1", {listName});
    if (row && row->rowCount() > 0) {
        auto stored = row->valueAt(0, 0);
        if (stored->length() > 0 && equalIgnoringCase(stored.get(), stamp.get()))
            return row->valueAt(1, 0)->intValue();
    }

    auto result = readTable(countSql);
    if (!result || result->rowCount() < 1 || result->columnCount() < 1)
        return 0;
    const int32_t count = result->valueAt(0, 0)->intValue();
    // A cache that cannot be written only costs a recount next time.
    database_->executeWithValues(u"update queries set LastCountTimeStamp=?1,TrackCount=?2 where Name=?3",
                                 {stamp, count, listName});
    return count;
}

int32_t ZvPlaylistLibrary::cachedWhereCount(const ZvString* listName)
{
    if (!database_)
        return 0;
    ZvObjectPtr<ZvString> stamp;
    const bool haveStamp = readLibraryStamp(database_.get(), stamp);
    if (haveStamp) {
        auto row = readTable(u"select LastCountTimeStamp,TrackCount from queries where Name=?1", {listName});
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
    if (haveStamp)
        database_->executeWithValues(u"update queries set LastCountTimeStamp=?1,TrackCount=?2 where Name=?3",
                                     {stamp, count, listName});
    return count;
}

void ZvPlaylistLibrary::invalidateCounts(int32_t n)
{
    if (n == 0 || !database_)
        return;
    // Inside the caller's transaction when there is one, so the change and its stale counts
    // land together.
    Database::ZvTransaction block(database_.get());
    if (currentListName_ && !currentListName_->isEqualToString(text(allTracks).get()))
        block.run(u"update queries set LastCountTimeStamp='' where Name=?1", {currentListName_});
    block.run(u"update queries set LastCountTimeStamp='' where Name='All Tracks'");
    block.commit();
    countedKeys_.reset();
    dropCompleteKeyList();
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
