// Reads for the library controller: the played-together list of a track (the tracks that were
// playing when it ended, from the play log), the selected list as a recordset for callers
// that walk it, and the library's track total. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvRecordset.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

// The first end time and this many more make the list; a track played more often than that
// is represented by its earliest plays in log order.
constexpr int32_t furtherEndTimes = 100;

} // namespace

ZvObjectPtr<ZvString> ZvPlaylistLibrary::playedWithSql() const { return playedWithSql_; }

void ZvPlaylistLibrary::setPlayedWithTrack(int32_t trackKey)
{
    if (trackKey < 0) {
        playedWithCount_ = 0;
        playedWithKey_ = trackKey;
        playedWithSql_ = nullptr;
        playedWithEnds_.clear();
        return;
    }
    if (playedWithSql_ && playedWithKey_ == trackKey)
        return;
    playedWithCount_ = 0;
    playedWithKey_ = trackKey;
    // The previous track's text must not stand for this one.
    playedWithSql_ = nullptr;
    playedWithEnds_.clear();

    auto ends = readTable(ZvString::stringWithFormat(u"select %s from %S where loglist.flags & 1=0 AND %s=%d",
                                                     "DateTimeEnded", u"loglist", "TrackKey", trackKey)
                              .get());
    if (!ends || ends->rowCount() < 1)
        return;

    auto sql = ZvMutableString::stringWithCapacity(500);
    const int32_t used = ends->rowCount() < furtherEndTimes + 1 ? ends->rowCount() : furtherEndTimes + 1;
    auto parameter = text(playedEndParameter);
    for (int32_t i = 0; i < used; ++i) {
        // The stored end time is data, whatever it holds: bound as the statement's i+1-th end
        // (listParameters), never written into it.
        auto endTime = ends->valueAt(0, i);
        playedWithEnds_.push_back(endTime ? endTime : ZvString::string());
        sql->appendFormat(i == 0 ? u"(:%S%d between %S.%s and %S.%s)" : u" or (:%S%d between %S.%s and %S.%s)",
                          parameter, i + 1, u"loglist", "DateTimeStarted", u"loglist", "DateTimeEnded");
    }
    sql->appendFormat(u") and %S.Key=%S.%s order by %S.%s desc", u"tracks", u"loglist", "TrackKey", u"tracks",
                      "PlayCount");

    auto count = ZvString::stringWithFormat(u"select count(distinct %S.%s) from %S,%S where loglist.flags & 1=0 AND "
                                            u"%S.%s<>%d and (%S",
                                            u"loglist", "TrackKey", u"loglist", u"tracks", u"loglist", "TrackKey",
                                            trackKey, ZvObjectPtr<ZvString>(sql));
    playedWithCount_ = countOf(count.get());

    auto head = ZvString::stringWithFormat(u"select distinct [[_columns_]] from %S,%S where loglist.flags & 1=0 AND "
                                           u"%S.%s<>%d and (",
                                           u"loglist", u"tracks", u"loglist", "TrackKey", trackKey);
    sql->insertStringAtIndex(head.get(), 0);
    playedWithSql_ = sql;
}

ZvObjectPtr<Database::ZvRecordset> ZvPlaylistLibrary::currentListRecordset(ZvObjectPtr<ZvString>& positionText,
                                                                           int32_t& count)
{
    if (!database_)
        return nullptr;
    auto sql = buildListQuery(true);
    if (!sql)
        return nullptr;
    // The statement may carry a list's stored text: counted and opened as one read-only
    // statement, with the search's values bound.
    auto table = readTable(sql.get());
    if (!table || table->rowCount() < 1)
        return nullptr;
    auto parameters = listParameters();
    auto recordset = database_->recordsetWithStoredSql(sql.get(), parameters.get());
    if (!recordset)
        return nullptr;
    count = table->rowCount();
    positionText = ZvString::stringWithFormat(u"[%%d of %d]", count);
    return recordset;
}

int32_t ZvPlaylistLibrary::allTracksCount()
{
    // The count cache reads the selected list's kind (a group or a dated list counts another
    // way); for "All Tracks" it must see a plain list, whatever is selected.
    const uint32_t type = currentListType_;
    auto command = currentListCommand_;
    currentListType_ = Database::ZvQueryTypeWhereClause | Database::ZvQueryTypeBuiltIn;
    currentListCommand_ = nullptr;
    const int32_t count = cachedCount(text(u"select count(Key) from tracks").get(), text(u"All Tracks").get());
    currentListType_ = type;
    currentListCommand_ = command;
    return count;
}

} // namespace Zelvora::Recordcase
