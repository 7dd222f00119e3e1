// The wait list's edits in memory (stored later by saveWaitList), and the two bulk operations
// over every track of the selected list: emptying LastPlayed and deleting the tracks. Main
// thread.
#include "library/ZvPlaylistLibrary.h"

#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvTrackFreeText.h"
#include "library/ZvTransaction.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <vector>

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr int32_t lastPlayedBatch = 50;
// Small batches of deletions, so that a cancel takes effect soon.
constexpr int32_t deletionBatch = 5;

// The track keys (last column) of the rows.
std::vector<int64_t> trackKeysOf(Database::ZvMemoryTable* table)
{
    const int32_t keyColumn = table->columnCount() - 1;
    std::vector<int64_t> keys;
    keys.reserve(size_t(table->rowCount()));
    for (int32_t row = 0; row < table->rowCount(); ++row)
        keys.push_back(table->valueAt(keyColumn, row)->intValue());
    return keys;
}

// Keys [first, end), to bind to a key batch statement.
Database::ZvSqlValues keyValues(const std::vector<int64_t>& keys, int32_t first, int32_t end)
{
    assert(first >= 0 && first <= end && size_t(end) <= keys.size());
    return Database::ZvSqlValues(keys.begin() + first, keys.begin() + end);
}

} // namespace

void ZvPlaylistLibrary::appendToWaitList(const std::vector<int32_t>& trackKeys)
{
    for (size_t i = 0; i < trackKeys.size(); ++i)
        waitList_.push_back({trackKeys[i], int32_t(i) + 1});
    waitListChanged_ = true;
}

void ZvPlaylistLibrary::removeWaitListEntriesAt(const std::vector<int32_t>* indexes)
{
    if (!indexes || indexes->empty()) return;
    // Each index names an entry of the list as it is now: remove from the highest down, once
    // each, so that earlier removals never shift the entries still to go.
    std::vector<int32_t> valid;
    valid.reserve(indexes->size());
    for (int32_t index : *indexes)
        if (index >= 0 && size_t(index) < waitList_.size()) valid.push_back(index);
    std::sort(valid.begin(), valid.end(), std::greater<int32_t>());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    if (valid.empty()) return;
    for (int32_t index : valid) {
        assert(size_t(index) < waitList_.size() && "removed from the highest index down");
        waitList_.erase(waitList_.begin() + index);
    }
    waitListChanged_ = true;
}

void ZvPlaylistLibrary::removeFromWaitList(int32_t trackKey)
{
    auto entry = std::find_if(waitList_.begin(), waitList_.end(),
                              [trackKey](const ZvKeyListEntry& e) { return e.trackKey == trackKey; });
    if (entry == waitList_.end()) return;
    waitList_.erase(entry);
    waitListChanged_ = true;
}

bool ZvPlaylistLibrary::moveWaitListEntry(int32_t from, int32_t to)
{
    const int32_t count = int32_t(waitList_.size());
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) return false;
    const ZvKeyListEntry moving = waitList_[size_t(from)];
    waitList_.erase(waitList_.begin() + from);
    // The entry that was at `to` moved up by one when `from` lay before it.
    const int32_t anchor = to > from ? to - 1 : to;
    assert(anchor >= 0 && size_t(anchor) < waitList_.size() && "the entry to follow is in the list");
    waitList_.insert(waitList_.begin() + anchor + 1, moving);
    assert(waitList_.size() == size_t(count));
    waitListChanged_ = true;
    return true;
}

void ZvPlaylistLibrary::setWaitListEntries(std::vector<ZvKeyListEntry> entries)
{
    waitList_ = std::move(entries);
    waitListChanged_ = true;
}

ZvObjectPtr<Database::ZvMemoryTable> ZvPlaylistLibrary::selectedListKeys()
{
    auto query = buildListQuery(true);
    if (!query || query->length() < 2) return nullptr;
    return readTable(query.get());
}

void ZvPlaylistLibrary::clearLastPlayed()
{
    auto table = selectedListKeys();
    if (!table || !database_) return;
    const auto keys = trackKeysOf(table.get());
    const int32_t rows = int32_t(keys.size());
    Database::ZvTransaction block(database_.get());
    for (int32_t first = 0; first < rows && block.isGood(); first += lastPlayedBatch) {
        const int32_t end = std::min(rows, first + lastPlayedBatch);
        block.run(keyBatchStatement(u"Update tracks set LastPlayed='' where Key in (", size_t(end - first)).get(),
                  keyValues(keys, first, end));
    }
    rewriteTrackFreeText(block, database_.get(), keys, {u"LastPlayed"});
    block.commit();
    invalidateKeyListQuery();
}

void ZvPlaylistLibrary::deleteListTracks()
{
    auto table = selectedListKeys();
    if (!table || !database_) return;
    const auto keys = trackKeysOf(table.get());
    const int32_t rows = int32_t(keys.size());
    Database::ZvTransaction block(database_.get());
    postEditProgress(0, uint32_t(rows), false);
    cancelRequested_ = false;
    int32_t done = 0;
    while (done < rows && block.isGood()) {
        const int32_t end = std::min(rows, done + deletionBatch);
        // The schema's delete trigger removes the track's cues, list entries and log rows.
        block.run(keyBatchStatement(u"delete from tracks where Key in (", size_t(end - done)).get(),
                  keyValues(keys, done, end));
        done = end;
        postEditProgress(uint32_t(done), uint32_t(rows), false);
        if (cancelRequested_) break;
    }
    invalidateCounts(-done);
    block.commit();
    invalidateKeyListQuery();
    postEditProgress(0, 0, true);
}

} // namespace Zelvora::Recordcase
