// Writing static playlists and the stored wait list: filling a static list (made when it does
// not exist), removing and moving its entries, and rewriting table "waitlist". Main thread,
// through the model's own connection.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistDelegate.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvTransaction.h"

#include <algorithm>
#include <cassert>

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr char16_t progressMessage[] = u"ZvProgressMessage";

// Keys in one DELETE of a batch removal, so that a cancel takes effect soon.
constexpr size_t removalBatch = 5;

// The integer in cell (0, 0); 0 for an empty maximum or no table.
int32_t firstCellValue(Database::ZvMemoryTable* table)
{
    if (!table || table->rowCount() < 1 || table->columnCount() < 1) return 0;
    return table->valueAt(0, 0)->intValue();
}

} // namespace

ZvObjectPtr<ZvString> ZvPlaylistLibrary::keyBatchStatement(const char16_t* head, size_t count)
{
    assert(count > 0);
    auto sql = ZvMutableString::stringWithCapacity(uint32_t(64 + 4 * count));
    sql->appendString(text(head).get());
    for (size_t i = 0; i < count; ++i)
        sql->appendFormat(i == 0 ? u"?%d" : u",?%d", int32_t(i + 1));
    sql->appendString(text(u")").get());
    return sql;
}

void ZvPlaylistLibrary::postEditProgress(uint32_t done, uint32_t total, bool ending)
{
    auto* center = ZvNotificationCenter::defaultCenter();
    if (!center) return;
    auto name = text(progressMessage);
    if (ending) {
        center->postNotificationName(name.get(), this, nullptr);
        return;
    }
    auto info = ZvMutableDictionary::dictionaryWithCapacity(2);
    info->setObjectForKey(ZvNumber::numberWithUnsignedInt(done).get(), text(u"TrackIdx").get());
    info->setObjectForKey(ZvNumber::numberWithUnsignedInt(total).get(), text(u"TotNumTracks").get());
    center->postNotificationName(name.get(), this, info.get());
}

bool ZvPlaylistLibrary::addTracksToStaticList(const ZvString* name, const std::vector<int32_t>* trackKeys, bool append)
{
    invalidateKeyListQuery();
    if (!database_ || !name) return true;
    bool cancelled = false;

    // One step per key; a cancel ends the loop (what was written stays), a failed insert
    // fails the whole block.
    auto writeEntries = [&](Database::ZvTransaction& block, int32_t playlistId, int32_t lastPosition) {
        const size_t n = trackKeys ? trackKeys->size() : 0;
        for (size_t i = 0; i < n && block.isGood(); ++i) {
            if (delegate_) {
                auto step = ZvString::stringWithFormat(u"Track %d of %d", int32_t(i), int32_t(n));
                const int32_t percent = int32_t(int64_t(i) * 100 / int64_t(n));
                if (!delegate_->stepProgressWithPercent(step.get(), percent)) {
                    cancelled = true;
                    break;
                }
            }
            if (!insertStaticListEntry(playlistId, (*trackKeys)[i], lastPosition + int32_t(i) + 1)) block.fail();
        }
    };
    auto progressTitle = [&](const char16_t* format) {
        if (delegate_) delegate_->beginProgress(ZvString::stringWithFormat(format, name).get());
    };

    // Only writable static lists: a static bit set, the read-only (built-in) bit clear.
    auto found = readTable(u"select Command from queries where Name=?1 and ((Type & ?2) and not (Type & ?3))",
                           {name, Database::ZvQueryTypeStaticList, Database::ZvQueryTypeBuiltIn});
    Database::ZvTransaction block(database_.get());
    if (found && found->rowCount() > 0) {
        const int32_t playlistId = found->valueAt(0, 0)->intValue();
        if (append) {
            if (!trackKeys) return true;
            auto highest = readTable(u"select max(RowPosition) from staticlists where PlaylistId=?1", {playlistId});
            const int32_t last = firstCellValue(highest.get());
            progressTitle(u"Adding to playlist:%S");
            writeEntries(block, playlistId, last);
            if (delegate_) delegate_->endProgress();
        } else {
            if (trackKeys) progressTitle(u"Creating playlist:%S");
            // The old entries go in the same transaction as the new ones arrive.
            block.run(u"delete from staticlists where PlaylistId=?1", {playlistId});
            writeEntries(block, playlistId, 0);
            if (trackKeys && delegate_) delegate_->endProgress();
        }
    } else {
        // A new list directly after the selected one. The room in the list tree and the new
        // row are made together, so a refused insert leaves no gap in the Row numbering.
        block.run(u"update queries set row=row+1 where row>?1", {currentListRow_});
        const int32_t expectedKey = firstCellValue(readTable(text(u"select max(Key) from queries").get()).get()) + 1;
        progressTitle(u"Creating playlist:%S");
        block.run(u"INSERT INTO queries (Name,Command,Type,Row) VALUES (?1,?2,?3,?4)",
                  {name, expectedKey, Database::ZvQueryTypeNewStaticList, currentListRow_ + 1});
        // The list's number is its own Key; SQLite may hand out another Key than max + 1 (a
        // table once fuller, AUTOINCREMENT), so the Command follows the row actually made.
        int32_t playlistId = expectedKey;
        if (auto rowId = database_->lastInsertRowId(); rowId && block.isGood()) {
            playlistId = rowId->intValue();
            if (playlistId != expectedKey)
                block.run(u"update queries set Command=?1 where Key=?2",
                          {ZvNumber::numberWithInt(playlistId)->stringValue(), playlistId});
        }
        writeEntries(block, playlistId, 0);
        if (delegate_) delegate_->endProgress();
    }
    block.run(u"update queries set LastCountTimeStamp='' where Name=?1", {name});
    return block.commit() && !cancelled;
}

void ZvPlaylistLibrary::removeStaticListEntries(const std::vector<int32_t>& entryKeys)
{
    if (currentStaticListId_ == 0 || entryKeys.empty() || !database_) return;
    const size_t total = entryKeys.size();
    Database::ZvTransaction block(database_.get());
    postEditProgress(0, uint32_t(total), false);
    cancelRequested_ = false;
    for (size_t done = 0; done < total && block.isGood();) {
        const size_t end = std::min(total, done + removalBatch);
        block.run(keyBatchStatement(u"delete from staticlists where Key in (", end - done).get(),
                  Database::ZvSqlValues(entryKeys.begin() + ptrdiff_t(done), entryKeys.begin() + ptrdiff_t(end)));
        done = end;
        postEditProgress(uint32_t(done), uint32_t(total), false);
        if (cancelRequested_) break;
    }
    block.run(u"update queries set LastCountTimeStamp='' where Name=?1", {listName()});
    block.commit();
    postEditProgress(0, 0, true);
    invalidateKeyListQuery();
}

bool ZvPlaylistLibrary::moveStaticListEntry(int32_t entryKey, int32_t afterEntryKey)
{
    if (entryKey == -1 || afterEntryKey == -1 || entryKey == afterEntryKey || currentStaticListId_ == 0 || !database_)
        return false;
    const int32_t list = currentStaticListId_;
    // Both entries must belong to the selected list: the shifts below renumber only its rows.
    auto positionOf = [&](int32_t key) {
        return readTable(u"select RowPosition from staticlists where Key=?1 and PlaylistId=?2", {key, list});
    };
    auto after = positionOf(afterEntryKey);
    auto moving = positionOf(entryKey);
    if (!after || after->rowCount() < 1 || !moving || moving->rowCount() < 1) return false;
    const int32_t target = after->valueAt(0, 0)->intValue();
    const int32_t from = moving->valueAt(0, 0)->intValue();

    Database::ZvTransaction block(database_.get());
    block.run(u"update staticlists set RowPosition=RowPosition-1 where RowPosition>?1 and PlaylistId=?2", {from, list});
    const int32_t place = target > from ? target - 1 : target;
    block.run(u"update staticlists set RowPosition=RowPosition+1 where RowPosition>?1 and PlaylistId=?2",
              {place, list});
    block.run(u"update staticlists set RowPosition=?1 where Key=?2", {place + 1, entryKey});
    if (!block.commit()) return false;
    invalidateKeyListQuery();
    return true;
}

void ZvPlaylistLibrary::saveWaitList()
{
    if (!waitListChanged_ || !database_) return;
    // All rows or none: the flag stays set, so the next save tries again.
    Database::ZvTransaction block(database_.get());
    block.run(u"delete from waitlist");
    for (size_t i = 0; i < waitList_.size() && block.isGood(); ++i)
        block.run(u"INSERT INTO waitlist (TrackKey,RowPosition) VALUES (?1,?2)", {waitList_[i].trackKey, int32_t(i)});
    if (block.commit()) waitListChanged_ = false;
}

} // namespace Zelvora::Recordcase
