// Changing tracks in bulk: deleting them from the library (the schema's delete trigger takes
// their cues, beat grids, list entries, free text, log and wait-list rows along), the
// analysed flag, the autoplay-exclusion flag (bit 0 of Flags) and forgetting every play.
// Keys go five per statement inside one transaction, so thousands stay responsive and a
// deletion can be cancelled between batches. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvIndexSet.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"

#include <algorithm>

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr uint32_t keysPerStatement = 5;

// "ZvProgressMessage" from the model: with {"TrackIdx": done, "TotNumTracks": total}, or
// without user info when the operation has ended.
void postProgress(ZvPlaylistLibrary* model, bool ended, uint32_t done, uint32_t total)
{
    auto* center = ZvNotificationCenter::defaultCenter();
    if (!center)
        return;
    auto name = text(u"ZvProgressMessage");
    if (ended) {
        center->postNotificationName(name.get(), model, nullptr);
        return;
    }
    auto info = ZvMutableDictionary::dictionaryWithCapacity(2);
    info->setObjectForKey(ZvNumber::numberWithUnsignedInt(done).get(), text(u"TrackIdx").get());
    info->setObjectForKey(ZvNumber::numberWithUnsignedInt(total).get(), text(u"TotNumTracks").get());
    center->postNotificationName(name.get(), model, info.get());
}

} // namespace

bool ZvPlaylistLibrary::deleteTracks(const ZvIndexSet* trackKeys)
{
    if (!trackKeys || trackKeys->firstIndex() == ZvNotFound || !database_)
        return false;
    const uint32_t total = trackKeys->count();
    database_->execute(u"BEGIN");
    postProgress(this, false, 0, total);
    // A cancel asked for before this deletion began is not this deletion's.
    cancelRequested_ = false;
    uint32_t done = 0;
    uint32_t key = trackKeys->firstIndex();
    while (done < total) {
        const uint32_t batch = std::min(keysPerStatement, total - done);
        auto condition = ZvMutableString::stringWithCapacity(100);
        for (uint32_t i = 0; i < batch && key != ZvNotFound; ++i) {
            condition->appendFormat(u"Key=%d or ", int32_t(key));
            key = trackKeys->indexGreaterThanIndex(key);
        }
        // Drops the final "or " and leaves "Key=<last> ".
        if (condition->length() >= 3)
            condition->deleteCharactersInRange(condition->length() - 3, 3);
        database_->execute(ZvString::stringWithFormat(u"delete from %S where %S", u"tracks", condition).get());
        done += batch;
        postProgress(this, false, done, total);
        if (cancelRequested_)
            break;
    }
    database_->execute(u"END");
    postProgress(this, true, 0, 0);
    invalidateCounts(-int32_t(done));
    keyListQuery_ = ZvString::string();
    return true;
}

void ZvPlaylistLibrary::setScanned(int32_t trackKey)
{
    if (!database_)
        return;
    database_->execute(ZvString::stringWithFormat(u"update tracks set Scanned=1 where Key=%d", trackKey).get());
}

bool ZvPlaylistLibrary::isExcludedFromAutoplay(int32_t trackKey)
{
    if (!database_)
        return false;
    auto table = database_->memoryTableWithSql(
        ZvString::stringWithFormat(u"select flags from tracks where key=%d and flags & 1=1", trackKey).get());
    return table && table->rowCount() > 0;
}

void ZvPlaylistLibrary::setExcludedFromAutoplay(const std::vector<int32_t>* trackKeys, bool excluded)
{
    if (!trackKeys || !database_)
        return;
    const auto& keys = *trackKeys;
    database_->execute(u"BEGIN");
    for (size_t first = 0; first < keys.size(); first += keysPerStatement) {
        const size_t end = std::min(keys.size(), first + keysPerStatement);
        auto sql = ZvMutableString::stringWithCapacity(200);
        // Only bit 0 changes; the other bits of Flags stay as they are.
        if (excluded)
            sql->appendFormat(u"Update tracks set Flags=Flags | 1 where Key in (%d,", keys[first]);
        else
            sql->appendFormat(u"Update tracks set Flags=Flags & 65534 where Key in (%d,", keys[first]);
        for (size_t i = first + 1; i < end; ++i)
            sql->appendFormat(u"%d,", keys[i]);
        sql->deleteCharactersInRange(sql->length() - 1, 1);
        sql->appendString(text(u")").get());
        database_->execute(sql.get());
    }
    // Sent as it stands: the "%" of the pattern is SQL's, not a format's.
    database_->execute(u"Update queries set LastCountTimeStamp='0' where command like '%Flags%'");
    database_->execute(u"END");
    postProgress(this, true, 0, 0);
    keyListQuery_ = ZvString::string();
}

void ZvPlaylistLibrary::clearPlayLog()
{
    if (!database_)
        return;
    auto now = ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false);
    auto today = now && now->length() >= 10 ? now->substringToIndex(10) : ZvString::string();
    auto todaysLog = ZvString::stringWithFormat(u"Daily logs/%S", today);
    // One transaction, all or nothing: play counts, the log and the daily lists never
    // disagree about what was played.
    if (!database_->execute(u"BEGIN"))
        return;
    const bool cleared =
        database_->execute(
            ZvString::stringWithFormat(u"update %S set %s=0,%s=''", u"tracks", "PlayCount", "LastPlayed").get()) &&
        database_->execute(ZvString::stringWithFormat(u"DELETE FROM %S", u"loglist").get()) &&
        // Every earlier day's list goes (names compare as text); today's stays.
        database_->execute(ZvString::stringWithFormat(u"Delete from queries where name>'Daily logs/' and name <%S",
                                                      literal(todaysLog.get()))
                               .get()) &&
        // Sent as it stands: the "%" of the pattern is SQL's, not a format's.
        database_->execute(u"update queries set LastCountTimestamp='' where command like '%playcount%'");
    if (!cleared) {
        database_->execute(u"ROLLBACK");
        return;
    }
    database_->execute(u"END");
    keyListQuery_ = ZvString::string();
}

} // namespace Zelvora::Recordcase
