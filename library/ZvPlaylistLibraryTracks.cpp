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
#include "library/ZvTrackFreeText.h"
#include "library/ZvTransaction.h"

#include <algorithm>
#include <cassert>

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
    Database::ZvTransaction block(database_.get());
    postProgress(this, false, 0, total);
    // A cancel asked for before this deletion began is not this deletion's.
    cancelRequested_ = false;
    uint32_t done = 0;
    uint32_t key = trackKeys->firstIndex();
    while (done < total && block.isGood()) {
        const uint32_t batch = std::min(keysPerStatement, total - done);
        Database::ZvSqlValues keys;
        for (uint32_t i = 0; i < batch && key != ZvNotFound; ++i) {
            keys.emplace_back(key);
            key = trackKeys->indexGreaterThanIndex(key);
        }
        assert(keys.size() == batch);
        block.run(keyBatchStatement(u"delete from tracks where Key in (", keys.size()).get(), keys);
        done += batch;
        postProgress(this, false, done, total);
        if (cancelRequested_)
            break;
    }
    // The stale counts are cleared in the same transaction: a deletion and its counts land
    // together or not at all.
    invalidateCounts(-int32_t(done));
    const bool deleted = block.commit();
    postProgress(this, true, 0, 0);
    invalidateKeyListQuery();
    return deleted;
}

void ZvPlaylistLibrary::setScanned(int32_t trackKey)
{
    if (!database_)
        return;
    Database::ZvTransaction block(database_.get());
    block.run(u"update tracks set Scanned=1 where Key=?1", {trackKey});
    rewriteTrackFreeText(block, database_.get(), {trackKey}, {u"Scanned"});
    block.commit();
}

bool ZvPlaylistLibrary::isExcludedFromAutoplay(int32_t trackKey)
{
    if (!database_)
        return false;
    auto table = database_->memoryTableWithValues(u"select flags from tracks where key=?1 and flags & 1=1", {trackKey});
    return table && table->rowCount() > 0;
}

void ZvPlaylistLibrary::setExcludedFromAutoplay(const std::vector<int32_t>* trackKeys, bool excluded)
{
    if (!trackKeys || !database_)
        return;
    const auto& keys = *trackKeys;
    // Only bit 0 changes; the other bits of Flags stay as they are.
    const char16_t* head = excluded ? u"Update tracks set Flags=Flags | 1 where Key in ("
                                    : u"Update tracks set Flags=Flags & 65534 where Key in (";
    Database::ZvTransaction block(database_.get());
    for (size_t first = 0; first < keys.size() && block.isGood(); first += keysPerStatement) {
        const size_t end = std::min(keys.size(), first + keysPerStatement);
        block.run(keyBatchStatement(head, end - first).get(),
                  Database::ZvSqlValues(keys.begin() + ptrdiff_t(first), keys.begin() + ptrdiff_t(end)));
    }
    rewriteTrackFreeText(block, database_.get(), std::vector<int64_t>(keys.begin(), keys.end()), {u"Flags"});
    block.run(u"Update queries set LastCountTimeStamp='0' where command like '%Flags%'");
    block.commit();
    postProgress(this, true, 0, 0);
    invalidateKeyListQuery();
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
    Database::ZvTransaction block(database_.get());
    block.run(u"update tracks set PlayCount=0,LastPlayed=''");
    rewriteEveryTrackFreeText(block, database_.get(), {u"PlayCount", u"LastPlayed"});
    block.run(u"DELETE FROM loglist");
    // Every earlier day's list goes (names compare as text); today's stays.
    block.run(u"Delete from queries where name>'Daily logs/' and name <?1", {todaysLog});
    block.run(u"update queries set LastCountTimestamp='' where command like '%playcount%'");
    if (block.commit()) invalidateKeyListQuery();
}

} // namespace Zelvora::Recordcase
