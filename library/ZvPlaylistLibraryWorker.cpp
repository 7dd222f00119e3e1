// Row windows and the key-list worker. The main thread asks for a window of rows; when the
// list or its view settings changed it hands the worker a new keys-only statement and wakes
// it, then builds the window from the keys that are in. The worker runs the statement on its
// own connection and appends the keys one by one, so a window can be made, and a new request
// can abort the load, between any two keys.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvConditionLock.h"
#include "foundation/ZvLock.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvLibrarySchema.h"
#include "foundation/ZvLockScope.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>

namespace Zelvora::Recordcase {

using namespace PlaylistText;
using Threads::ZvLockScope;

namespace {

// How long a request waits for the first keys: polls of 10 ms, until more than 50 are in.
constexpr int32_t firstKeysPolls = 25;
constexpr double firstKeysPollSeconds = 0.01;
constexpr size_t firstKeysWanted = 50;

// The rank a row outside the requested keys gets in the window's CASE order.
constexpr char16_t caseTail[] = u"else 100000000 end)";

// One row of a keys-only statement: the track key last, before it a static list's entry key.
ZvKeyListEntry keyListEntryOf(bool staticList, int columnCount, char** values)
{
    auto number = [](const char* value) { return value ? int32_t(std::strtol(value, nullptr, 10)) : 0; };
    const int32_t trackKey = number(values[columnCount - 1]);
    const int32_t entryKey = staticList && columnCount > 1 ? number(values[columnCount - 2]) : 0;
    return {trackKey, entryKey};
}

struct KeyCollector
{
    bool staticList;
    std::vector<ZvKeyListEntry> entries;
};

int collectKeyRow(void* context, int columnCount, char** values, char**)
{
    auto* collector = static_cast<KeyCollector*>(context);
    if (!collector || columnCount < 1 || !values)
        return 1;
    // Positions are handed out as int32 (keyAtIndex, indexOfKey).
    if (collector->entries.size() >= size_t(INT32_MAX))
        return 1;
    collector->entries.push_back(keyListEntryOf(collector->staticList, columnCount, values));
    return 0;
}

} // namespace

bool ZvPlaylistLibrary::countListKeys(int32_t& count)
{
    countedKeys_.reset();
    auto sql = buildListQuery(true);
    if (!sql || !database_)
        return false;
    auto parameters = listParameters();
    KeyCollector collector{currentStaticListId_ != 0, {}};
    Database::ZvDatabase* connection = database_.get();
    bool done = connection->executeStoredSqlWithCallback(&collector, sql.get(), parameters.get(), collectKeyRow);
    if (!done) {
        // The free-text table is connected by a connection's first statement on it, which the
        // read-only check refuses; a statement of our own connects it.
        collector.entries.clear();
        connection->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
        done = connection->executeStoredSqlWithCallback(&collector, sql.get(), parameters.get(), collectKeyRow);
    }
    if (!done)
        return false;
    count = int32_t(collector.entries.size());
    countedKeys_ = CountedKeys{keyText(), sql, std::move(collector.entries)};
    return true;
}

bool ZvPlaylistLibrary::adoptCountedKeys(const ZvString* keysOnlySql)
{
    if (!countedKeys_)
        return false;
    CountedKeys counted = std::move(*countedKeys_);
    countedKeys_.reset();
    if (!keysOnlySql || !counted.key->isEqualToString(keyListQuery_.get()) || !counted.sql->isEqualToString(keysOnlySql))
        return false;
    ZvLockScope hold(keyListLock_.get());
    if (!workerThread_ || !workerRunning_.load())
        return false;
    keyList_ = std::move(counted.entries);
    completeKeyList_ = CompleteKeyList{counted.key, counted.sql};
    // The worker is still woken, without a statement: it reports the keys as a load would.
    pendingKeyListSql_ = nullptr;
    pendingParameters_ = nullptr;
    pendingKeyText_ = nullptr;
    pendingStaticList_ = currentStaticListId_ != 0;
    return true;
}

int32_t ZvPlaylistLibrary::completeKeyListSize(const ZvString* key, const ZvString* keysOnlySql)
{
    if (!key || !keysOnlySql)
        return -1;
    ZvLockScope hold(keyListLock_.get());
    if (!completeKeyList_ || !completeKeyList_->key->isEqualToString(key) ||
        !completeKeyList_->sql->isEqualToString(keysOnlySql))
        return -1;
    return int32_t(keyList_.size());
}

void ZvPlaylistLibrary::dropCompleteKeyList()
{
    ZvLockScope hold(keyListLock_.get());
    completeKeyList_.reset();
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::keyText()
{
    auto key = ZvMutableString::stringWithCapacity(200);
    if (currentListName_)
        key->appendString(currentListName_.get());
    if (auto P = parenthesizedCommand())
        key->appendString(P.get());
    if (sortFieldName_)
        key->appendString(sortFieldName_.get());
    key->appendString(text(descending_ ? u"desc" : u"asc").get());
    if (searchCondition_) {
        key->appendString(searchCondition_.get());
        // The condition names its values; they tell two searches apart.
        for (const auto& value : searchValues_)
            key->appendString(literal(value.get()).get());
        if (searchMatch_)
            key->appendString(literal(searchMatch_.get()).get());
    }
    if (filterClause_)
        key->appendString(filterClause_.get());
    if (filterValue_)
        key->appendString(literal(filterValue_.get()).get());
    return key;
}

void ZvPlaylistLibrary::abortKeyListLoad()
{
    if (workerBusy_.load()) {
        workerAbort_.store(true);
        while (workerBusy_.load())
            Threads::ZvThread::sleepForTimeInterval(firstKeysPollSeconds);
    }
    workerAbort_.store(false);
}

void ZvPlaylistLibrary::dropKeyList()
{
    abortKeyListLoad();
    {
        ZvLockScope hold(keyListLock_.get());
        keyList_.clear();
    }
    invalidateKeyListQuery();
}

void ZvPlaylistLibrary::startKeyListLoad()
{
    abortKeyListLoad();
    // The statement is made here, on the main thread, from the settings as they are now; the
    // worker never reads the view settings themselves.
    auto keysOnly = buildListQuery(true);
    auto parameters = listParameters();
    dropCompleteKeyList();
    if (adoptCountedKeys(keysOnly.get())) {
        workerBusy_.store(true);
        workerCondition_->lock();
        workerCondition_->unlockWithCondition(1);
        return;
    }
    bool haveWorker;
    {
        ZvLockScope hold(keyListLock_.get());
        keyList_.clear();
        pendingKeyListSql_ = keysOnly;
        pendingParameters_ = parameters;
        pendingKeyText_ = ZvString::stringWithString(keyListQuery_.get());
        pendingStaticList_ = currentStaticListId_ != 0;
        haveWorker = workerThread_ && workerRunning_.load();
    }
    // Marked busy before the wake, so that a request following at once waits for this load
    // instead of emptying the key list under it. Only a running worker ever clears it.
    if (haveWorker)
        workerBusy_.store(true);
    // A wake the worker has not taken yet is simply renewed: it will load the newest statement.
    workerCondition_->lock();
    workerCondition_->unlockWithCondition(1);
    if (!haveWorker)
        return;
    for (int32_t poll = 0; poll < firstKeysPolls; ++poll) {
        {
            ZvLockScope hold(keyListLock_.get());
            // More than the first keys, and every key of the requested rows: a window can only
            // be made of keys that are in.
            const size_t wanted = size_t(requestedFirst_.load()) + size_t(requestedCount_.load());
            if (keyList_.size() > firstKeysWanted && keyList_.size() >= wanted)
                break;
        }
        if (!workerBusy_.load())
            break; // the whole list is in
        Threads::ZvThread::sleepForTimeInterval(firstKeysPollSeconds);
    }
}

ZvRowWindow ZvPlaylistLibrary::loadRowWindow(ZvRowRequest& range, const ZvString* name, int32_t, int32_t visibleRows)
{
    if (!name)
        return {0, 0};
    int32_t first = std::max(range.first, 0);
    int32_t count = range.count;
    if (first + count > listTrackCount_)
        count = listTrackCount_ - first;
    requestedFirst_.store(first);
    requestedCount_.store(std::max(count, 0));

    if (lengthOf(orderByClause_.get()) > 0) {
        if (contains(orderByClause_.get(), u"order by tracks.Key asc") || contains(orderByClause_.get(), u"order by Key asc"))
            orderByClause_ = ZvString::string();
        else if (!(currentListType_ & Database::ZvQueryTypeFullSelect) && contains(orderByClause_.get(), u"datetimestarted"))
            orderByClause_ = ZvString::string();
    }
    if (!equal(name, currentListName_.get()))
        selectList(name);
    applyViewState(name, visibleRows);

    auto key = keyText();
    if (!key->isEqualToString(keyListQuery_.get())) {
        windowCount_ = 0;
        keyListQuery_ = ZvString::stringWithString(key.get());
        startKeyListLoad();
    }

    auto Q = buildListQuery(false);
    if (!Q)
        return {0, 0};
    const int32_t requestFirst = requestedFirst_.load();
    const int32_t requestCount = requestedCount_.load();
    if (requestCount <= 0)
        return {0, 0};

    std::vector<ZvKeyListEntry> keys;
    {
        ZvLockScope hold(keyListLock_.get());
        const size_t n = keyList_.size();
        const size_t end = std::min(n, size_t(requestFirst) + size_t(requestCount));
        if (size_t(requestFirst) < end)
            keys.assign(keyList_.begin() + requestFirst, keyList_.begin() + std::ptrdiff_t(end));
    }
    // Rank j of the CASE order below is window row j - 1: never more keys than rows asked for.
    assert(requestFirst >= 0 && keys.size() <= size_t(requestCount));

    // The keys of a list searched by text stand for the search: the window reads their rows
    // without matching the free text again, ranked in key-list order (the order of the list
    // statement that gave the keys), which the unsearched statement's order could not keep.
    const bool byKeysOnly = !keys.empty() && listMatchesText();
    if (byKeysOnly) {
        Q = buildListQuery(false, false);
        if (!Q)
            return {0, 0};
    }
    auto lower = Q->lowercaseString();
    const uint32_t orderAt = find(lower.get(), u"order by");
    auto W = ZvMutableString::stringWithCapacity(2048);
    W->appendString(orderAt != ZvNotFound ? Q->substringToIndex(orderAt).get() : Q.get());
    if (!contains(lower.get(), u"where"))
        W->appendString(text(u"where (tracks.key>0) ").get());

    if (!keys.empty()) {
        const bool byEntry = currentListType_ & Database::ZvQueryTypeNewStaticList;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (byEntry)
                W->appendFormat(i == 0 ? u" and (staticlists.Key=%d" : u" or staticlists.Key=%d", keys[i].entryKey);
            else
                W->appendFormat(i == 0 ? u" and (tracks.key=%d" : u" or tracks.key=%d", keys[i].trackKey);
        }
        const bool staticList = currentStaticListId_ > 0;
        if (byKeysOnly && byEntry) {
            W->appendString(text(u") Order by (CASE staticlists.Key ").get());
            for (size_t j = 0; j < keys.size(); ++j)
                W->appendFormat(u" when %d then %d ", keys[j].entryKey, int32_t(j + 1));
            W->appendString(text(caseTail).get());
        } else if ((byKeysOnly && !staticList) || (currentListType_ & Database::ZvQueryTypeWhereClause)) {
            W->appendString(text(u") Order by (CASE tracks.key ").get());
            for (size_t j = 0; j < keys.size(); ++j)
                W->appendFormat(u" when %d then %d ", keys[j].trackKey, int32_t(j + 1));
            W->appendString(text(caseTail).get());
        } else if (orderAt != ZvNotFound) {
            W->appendFormat(u") %S", Q->substringFromIndex(orderAt));
        } else {
            W->appendString(text(u")").get());
        }
    }

    auto table = readTable(W.get());
    if (!table)
        return {0, 0};
    // Rows are addressed as int32 from here on (the table, keyAtIndex).
    assert(int64_t(requestFirst) + requestCount <= INT32_MAX);
    windowFirst_ = uint32_t(requestFirst);
    windowCount_ = uint32_t(requestCount);
    window_ = table;
    return {windowFirst_, windowCount_};
}

// ---- The worker thread.

void ZvPlaylistLibrary::threadMain(ZvObject*)
{
    Threads::ZvThread::setPriority(2);
    do {
        workerCondition_->lockWhenCondition(1);
        workerCondition_->unlockWithCondition(0);
        if (workerRunning_.load())
            runKeyListLoad();
        Threads::ZvThread::processPendingMessages();
    } while (workerRunning_.load());
}

void ZvPlaylistLibrary::runKeyListLoad()
{
    ZvObjectPtr<ZvString> sql;
    ZvObjectPtr<Database::ZvDatabaseRecord> parameters;
    {
        ZvLockScope hold(keyListLock_.get());
        sql = pendingKeyListSql_;
        parameters = pendingParameters_;
        workerStaticList_ = pendingStaticList_;
    }
    // Without its own connection or a statement the worker loads nothing, but still reports
    // the end, so that nobody waits for keys that never come.
    if (workerDatabase_ && sql) {
        // One read-only statement (the text carries the list's stored Command), its keys
        // appended as they are read, so the first window need not wait for the last key. An
        // abort stops it between rows, or inside a slow step through the progress handler.
        Database::ZvDatabase* connection = workerDatabase_.get();
        bool done = connection->executeStoredSqlWithCallback(this, sql.get(), parameters.get(), keyListRowCallback);
        if (!done && !workerAbort_.load() && keyListSize() == 0 && contains(sql.get(), u"trackSearch")) {
            // The free-text table is connected by a connection's first statement on it, which
            // the read-only check refuses; a statement of our own connects it.
            connection->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
            done = connection->executeStoredSqlWithCallback(this, sql.get(), parameters.get(), keyListRowCallback);
        }
        if (done && !workerAbort_.load()) {
            // Whole: the count of the same settings is its size, until the next load or change.
            ZvLockScope hold(keyListLock_.get());
            if (pendingKeyListSql_ == sql && pendingKeyText_)
                completeKeyList_ = CompleteKeyList{pendingKeyText_, sql};
        }
    } else if (!sql) {
        // Keys handed over whole: the requested rows are in once the list holds them.
        const int64_t wanted = int64_t(requestedFirst_.load()) + requestedCount_.load();
        if (wanted > 0 && int64_t(keyListSize()) >= wanted)
            postNotification(ZvTracksKeyListRequestedComplete);
    }
    postNotification(ZvTracksKeyListEntireListComplete);
    workerAbort_.store(false);
    workerBusy_.store(false);
}

bool ZvPlaylistLibrary::appendKeyListEntry(int32_t trackKey, int32_t entryKey)
{
    workerBusy_.store(true);
    size_t count;
    {
        ZvLockScope hold(keyListLock_.get());
        // Positions are handed out as int32 (keyAtIndex, indexOfKey).
        assert(keyList_.size() < size_t(INT32_MAX));
        keyList_.push_back({trackKey, entryKey});
        count = keyList_.size();
    }
    if (int64_t(count) == int64_t(requestedFirst_.load()) + requestedCount_.load())
        postNotification(ZvTracksKeyListRequestedComplete);
    Threads::ZvThread::yield();
    return workerAbort_.load();
}

int ZvPlaylistLibrary::abortRequested(void* model)
{
    return static_cast<ZvPlaylistLibrary*>(model)->workerAbort_.load() ? 1 : 0;
}

size_t ZvPlaylistLibrary::keyListSize()
{
    ZvLockScope hold(keyListLock_.get());
    return keyList_.size();
}

int ZvPlaylistLibrary::keyListRowCallback(void* context, int columnCount, char** values, char**)
{
    auto* model = static_cast<ZvPlaylistLibrary*>(context);
    if (!model || columnCount < 1 || !values)
        return 1;
    const ZvKeyListEntry entry = keyListEntryOf(model->workerStaticList_, columnCount, values);
    return model->appendKeyListEntry(entry.trackKey, entry.entryKey) ? 1 : 0;
}

void ZvPlaylistLibrary::postNotification(const char16_t* name)
{
    auto* center = ZvNotificationCenter::defaultCenter();
    if (!center)
        return;
    auto notificationName = text(name);
    center->postNotificationName(notificationName.get(), this, nullptr);
}

} // namespace Zelvora::Recordcase
