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

#include <algorithm>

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
    keyListQuery_ = ZvString::string();
    if (!database_ || !name) return true;
    bool result = true;
    auto nameLiteral = literal(name);

    // One step per key; a cancel ends the loop and a failed insert just stops adding.
    auto writeEntries = [&](int32_t playlistId, int32_t lastPosition) {
        const size_t n = trackKeys->size();
        for (size_t i = 0; i < n; ++i) {
            if (delegate_) {
                auto step = ZvString::stringWithFormat(u"Track %d of %d", int32_t(i), int32_t(n));
                const int32_t percent = int32_t(int64_t(i) * 100 / int64_t(n));
                if (!delegate_->stepProgressWithPercent(step.get(), percent)) {
                    result = false;
                    break;
                }
            }
            if (!insertStaticListEntry(playlistId, (*trackKeys)[i], lastPosition + int32_t(i) + 1)) break;
        }
    };

    // Only writable static lists: a static bit set, the read-only (built-in) bit clear.
    auto lookup = ZvString::stringWithFormat(u"select %s from %S where %s=%S and ((%s & %d) and not (%s & %d))",
                                             "Command", u"queries", "Name", nameLiteral, "Type",
                                             Database::ZvQueryTypeStaticList, "Type", Database::ZvQueryTypeBuiltIn);
    auto found = readTable(lookup.get());
    if (found && found->rowCount() > 0) {
        const int32_t playlistId = found->valueAt(0, 0)->intValue();
        if (append) {
            auto highest = readTable(ZvString::stringWithFormat(u"select max(%s) from %S where %s=%d", "RowPosition",
                                                                u"staticlists", "PlaylistId", playlistId)
                                         .get());
            if (!trackKeys) return true;
            const int32_t last = firstCellValue(highest.get());
            if (delegate_) delegate_->beginProgress(ZvString::stringWithFormat(u"Adding to playlist:%S", name).get());
            database_->execute(u"BEGIN");
            writeEntries(playlistId, last);
            if (delegate_) delegate_->endProgress();
            database_->execute(u"END");
        } else {
            auto clear =
                ZvString::stringWithFormat(u"delete from %S where %s=%d", u"staticlists", "PlaylistId", playlistId);
            if (!trackKeys) {
                database_->execute(clear.get());
            } else {
                if (delegate_)
                    delegate_->beginProgress(ZvString::stringWithFormat(u"Creating playlist:%S", name).get());
                // The old entries go in the same transaction as the new ones arrive.
                database_->execute(u"BEGIN");
                database_->execute(clear.get());
                writeEntries(playlistId, 0);
                if (delegate_) delegate_->endProgress();
                database_->execute(u"END");
            }
        }
    } else {
        // A new list directly after the selected one. The room in the list tree and the new
        // row are made together, so a refused insert leaves no gap in the Row numbering.
        database_->execute(u"BEGIN");
        database_->execute(
            ZvString::stringWithFormat(u"update queries set row=row+1 where row>%d", currentListRow_).get());
        const int32_t expectedKey =
            firstCellValue(readTable(ZvString::stringWithFormat(u"select max(Key) from %S", u"queries").get()).get()) +
            1;
        if (delegate_) delegate_->beginProgress(ZvString::stringWithFormat(u"Creating playlist:%S", name).get());
        auto insert = ZvString::stringWithFormat(u"INSERT INTO %S (%s,%s,%s,%s) VALUES (%S,%d,%d,%d)", u"queries",
                                                 "Name", "Command", "Type", "Row", nameLiteral, expectedKey,
                                                 Database::ZvQueryTypeNewStaticList, currentListRow_ + 1);
        if (!database_->execute(insert.get())) {
            database_->execute(u"ROLLBACK");
            if (delegate_) delegate_->endProgress();
            return false;
        }
        // The list's number is its own Key; SQLite may hand out another Key than max + 1 (a
        // table once fuller, AUTOINCREMENT), so the Command follows the row actually made.
        int32_t playlistId = expectedKey;
        if (auto rowId = database_->lastInsertRowId()) {
            playlistId = rowId->intValue();
            if (playlistId != expectedKey)
                database_->execute(ZvString::stringWithFormat(u"update %S set %s='%d' where %s=%d", u"queries",
                                                              "Command", playlistId, "Key", playlistId)
                                       .get());
        }
        if (trackKeys) writeEntries(playlistId, 0);
        database_->execute(u"END");
        if (delegate_) delegate_->endProgress();
    }

    database_->execute(
        ZvString::stringWithFormat(u"update queries set LastCountTimeStamp='' where Name=%S", nameLiteral).get());
    return result;
}

void ZvPlaylistLibrary::removeStaticListEntries(const std::vector<int32_t>& entryKeys)
{
    if (currentStaticListId_ == 0 || entryKeys.empty() || !database_) return;
    const size_t total = entryKeys.size();
    database_->execute(u"BEGIN");
    postEditProgress(0, uint32_t(total), false);
    cancelRequested_ = false;
    for (size_t done = 0; done < total;) {
        const size_t end = std::min(total, done + removalBatch);
        auto condition = ZvMutableString::stringWithCapacity(100);
        for (size_t i = done; i < end; ++i)
            condition->appendFormat(u"Key=%d or ", entryKeys[i]);
        condition->deleteCharactersInRange(condition->length() - 3, 3);
        database_->execute(ZvString::stringWithFormat(u"delete from %S where %S", u"staticlists", condition).get());
        done = end;
        postEditProgress(uint32_t(done), uint32_t(total), false);
        if (cancelRequested_) break;
    }
    database_->execute(u"END");
    postEditProgress(0, 0, true);
    auto name = listName();
    database_->execute(
        ZvString::stringWithFormat(u"update queries set LastCountTimeStamp='' where Name=%S", literal(name.get()))
            .get());
    keyListQuery_ = ZvString::string();
}

bool ZvPlaylistLibrary::moveStaticListEntry(int32_t entryKey, int32_t afterEntryKey)
{
    if (entryKey == -1 || afterEntryKey == -1 || entryKey == afterEntryKey || currentStaticListId_ == 0 || !database_)
        return false;
    const int32_t list = currentStaticListId_;
    // Both entries must belong to the selected list: the shifts below renumber only its rows.
    auto positionOf = [&](int32_t key) {
        return readTable(
            ZvString::stringWithFormat(u"select RowPosition from staticlists where Key=%d and PlaylistId=%d", key, list)
                .get());
    };
    auto after = positionOf(afterEntryKey);
    auto moving = positionOf(entryKey);
    if (!after || after->rowCount() < 1 || !moving || moving->rowCount() < 1) return false;
    const int32_t target = after->valueAt(0, 0)->intValue();
    const int32_t from = moving->valueAt(0, 0)->intValue();

    database_->execute(u"BEGIN");
    database_->execute(
        ZvString::stringWithFormat(
            u"update staticlists set RowPosition=RowPosition-1 where RowPosition>%d and PlaylistId=%d", from, list)
            .get());
    const int32_t place = target > from ? target - 1 : target;
    database_->execute(
        ZvString::stringWithFormat(
            u"update staticlists set RowPosition=RowPosition+1 where RowPosition>%d and PlaylistId=%d", place, list)
            .get());
    database_->execute(
        ZvString::stringWithFormat(u"update staticlists set RowPosition=%d where Key=%d", place + 1, entryKey).get());
    database_->execute(u"END");
    keyListQuery_ = ZvString::string();
    return true;
}

void ZvPlaylistLibrary::saveWaitList()
{
    if (!waitListChanged_ || !database_) return;
    // All rows or none: the flag stays set, so the next save tries again.
    if (!database_->execute(u"BEGIN")) return;
    if (!database_->execute(u"delete from waitlist")) {
        database_->execute(u"ROLLBACK");
        return;
    }
    for (size_t i = 0; i < waitList_.size(); ++i) {
        auto insert = ZvString::stringWithFormat(u"INSERT INTO waitlist (TrackKey,RowPosition) VALUES (%d,%d)",
                                                 waitList_[i].trackKey, int32_t(i));
        if (!database_->execute(insert.get())) {
            database_->execute(u"ROLLBACK");
            return;
        }
    }
    if (database_->execute(u"END")) waitListChanged_ = false;
}

} // namespace Zelvora::Recordcase
