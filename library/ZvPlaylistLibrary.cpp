// The model object: construction, opening over the database, and the small list-state and
// key-list operations the browser calls for every visible cell.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvLock.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "foundation/ZvLockScope.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvTrack.h"

#include <cassert>

namespace Zelvora::Recordcase {

using namespace PlaylistText;
using Threads::ZvLockScope;

namespace {

// Where the placeholder date of the stored "Logged session" Command starts, and its length.
constexpr uint32_t loggedSessionDateIndex = 93;
constexpr uint32_t loggedSessionDateLength = 19;

// True when the 19 units at `at` read dddd-dd-dd dd:dd:dd.
bool holdsDateTime(const ZvString* s, uint32_t at)
{
    // A d stands for one digit and the other units must match exactly. Only the form is tested,
    // not the calendar, so 9999-99-99 99:99:99 passes.
    static constexpr char16_t shape[] = u"dddd-dd-dd dd:dd:dd";
    // With the start at 93 a text needs at least 93 + 19 = 112 units. A shorter one is refused
    // here, before the loop could read past its end.
    if (s->length() < at + loggedSessionDateLength)
        return false;
    for (uint32_t i = 0; i < loggedSessionDateLength; ++i) {
        const char16_t unit = s->characterAtIndex(at + i);
        if (shape[i] == u'd' ? (unit < u'0' || unit > u'9') : unit != shape[i])
            return false;
    }
    return true;
}

} // namespace

ZvPlaylistLibrary* ZvPlaylistLibrary::alloc()
{
    return ZvNew("ZvPlaylistLibrary::alloc", [] { return new ZvPlaylistLibrary; });
}

ZvPlaylistLibrary::ZvPlaylistLibrary()
{
    orderByClause_ = ZvString::string();
    selectedKey_ = text(u"0");
    keyListQuery_ = ZvString::string();
    // Condition 0 is the one stopWorker waits for before it sets 1, so a stop with no load ever
    // requested gets through.
    workerCondition_ = Threads::ZvConditionLock::conditionLockWithCondition(0);
    keyListLock_ = Threads::ZvLock::newLock();
    static const char16_t* const extensions[] = {u"wmv", u"wma", u"mp3", u"mp2",  u"m4a", u"mp4", u"flac",
                                                 u"mpc", u"ogg", u"wav", u"aif",  u"aiff", u"aifc", u"au",
                                                 u"caf", u"paf", u"sd2", u"w64", u"voc"};
    auto list = ZvMutableArray::arrayWithCapacity(19);
    for (const char16_t* extension : extensions)
        list->addObject(text(extension).get());
    audioFileExtensions_ = list;
}

// The worker is not stopped here: while it runs, its thread holds a reference to the model, so the
// destructor cannot be reached before the thread lets go.
ZvPlaylistLibrary::~ZvPlaylistLibrary()
{
    // The handler points at this model; nothing may call it once the model is gone.
    if (workerDatabase_)
        workerDatabase_->setProgressHandler(nullptr, nullptr);
    // Reverse declaration order, as the members would go anyway; spelt out for the sequences.
    keyList_.clear();
    waitList_.clear();
    viewHistory_.clear();
}

ZvPlaylistLibrary* ZvPlaylistLibrary::initWithDatabase(Database::ZvDatabase* database)
{
    // Set before anything is read, because stampLoggedSession and loadWaitList both go through
    // database_. With a null database the model stays usable but empty: readStored answers null
    // and countOf answers 0.
    database_.assign(database);
    if (database)
        workerDatabase_ = Database::ZvDatabase::databaseWithPath(database->path().get());
    // A new request or stopWorker raises workerAbort: a key-list statement stuck inside one
    // slow step (a sort phrase with a subquery per row, say) ends then too, not only between
    // rows. The connection is used by the worker alone, so the handler stays for good.
    if (workerDatabase_)
        workerDatabase_->setProgressHandler(abortRequested, this);
    // Four blanks mean no filter. hasCondition takes a clause of more than four units for a real
    // one, and whereClause can splice the blanks in without changing its condition. A longer idle
    // text would make an unfiltered list look filtered.
    filterClause_ = text(u"    ");
    if (database) {
        stampLoggedSession();
        loadWaitList();
    }
    return this;
}

void ZvPlaylistLibrary::stampLoggedSession()
{
    auto table = readTable(text(u"select Command from queries where Name='Logged session'").get());
    if (!table || table->rowCount() < 1)
        return;
    auto command = ZvMutableString::stringWithCapacity(150);
    command->appendString(table->valueAt(0, 0).get());
    // Only a date where the built-in Command keeps it is replaced: an edited Command is left
    // as its owner wrote it.
    if (!holdsDateTime(command.get(), loggedSessionDateIndex))
        return;
    auto now = ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false);
    // The new text must fill exactly the 19 units it replaces. Then the rest of the Command stays
    // in place, and the next opening finds the date at index 93 again.
    if (!now || now->length() != loggedSessionDateLength)
        return;
    command->replaceCharactersInRange(loggedSessionDateIndex, loggedSessionDateLength, now.get());
    // The Command is bound as ?1, so the quotes it may contain need no escaping.
    database_->executeWithValues(u"update queries set Command=?1 where Name='Logged session'", {command});
}

// Entries are appended without clearing waitList_ first, so this relies on running once, on the
// empty list of a new model.
void ZvPlaylistLibrary::loadWaitList()
{
    auto table = readTable(text(u"select TrackKey from waitlist order by RowPosition").get());
    if (!table)
        return;
    // Entries are numbered by their place in the order, not by the stored RowPosition: rows at
    // positions 3, 7 and 9 get the numbers 1, 2 and 3.
    const int32_t rows = table->rowCount();
    waitList_.reserve(size_t(rows));
    for (int32_t i = 0; i < rows; ++i)
        waitList_.push_back({table->valueAt(0, i)->intValue(), i + 1});
}

ZvObjectPtr<Database::ZvMemoryTable> ZvPlaylistLibrary::readTable(const ZvString* sql,
                                                                  const Database::ZvSqlValues& values)
{
    // Positional and named values exclude each other: once values are passed, the parameters of
    // the view settings are not bound, so one statement must not rely on both.
    if (!values.empty())
        return readStored(database_.get(), sql, nullptr, values);
    auto parameters = listParameters();
    return readStored(database_.get(), sql, parameters.get());
}

ZvObjectPtr<Database::ZvMemoryTable> ZvPlaylistLibrary::readTable(const char16_t* sql,
                                                                  const Database::ZvSqlValues& values)
{
    return readTable(text(sql).get(), values);
}

// Uses no state of the model, only the connection and values it is given. Null means that there
// was no connection or statement, or that the statement failed.
ZvObjectPtr<Database::ZvMemoryTable> ZvPlaylistLibrary::readStored(Database::ZvDatabase* database, const ZvString* sql,
                                                                   const Database::ZvDatabaseRecord* parameters,
                                                                   const Database::ZvSqlValues& values)
{
    if (!database || !sql)
        return nullptr;
    auto run = [&] {
        return values.empty() ? database->memoryTableWithStoredSql(sql, parameters)
                              : database->memoryTableWithStoredSql(sql, values);
    };
    auto table = run();
    // Only a failed statement that mentions trackSearch earns a second try; any other failure goes
    // straight back to the caller.
    if (table || !contains(sql, u"trackSearch"))
        return table;
    // The free-text table is connected by its first statement on a connection, and that
    // setup (it reads the page size) is refused under the read-only authorizer. A statement
    // of our own connects it; the stored statement is then tried once more.
    database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
    return run();
}

int32_t ZvPlaylistLibrary::countOf(const char16_t* sql, const Database::ZvSqlValues& values)
{
    return countOf(text(sql).get(), values);
}

// A failed statement and an empty result both count as 0, so a caller that must tell them apart
// has to use readTable itself.
int32_t ZvPlaylistLibrary::countOf(const ZvString* sql, const Database::ZvSqlValues& values)
{
    auto table = readTable(sql, values);
    if (!table || table->rowCount() < 1 || table->columnCount() < 1)
        return 0;
    return table->valueAt(0, 0)->intValue();
}

// ---- List state.

ZvObjectPtr<ZvString> ZvPlaylistLibrary::listName()
{
    if (currentListName_)
        return currentListName_;
    return ZvString::string();
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::parenthesizedCommand()
{
    if (!currentListCommand_)
        return nullptr;
    // The brackets keep the Command whole when it is joined to other conditions: a or b, followed
    // by and c, would otherwise be read as a or (b and c). The Command is an argument of the
    // format, so a percent sign in it stays as it is.
    return ZvString::stringWithFormat(u"(%S)", currentListCommand_);
}

// The order of the tests decides. A search counts for every list, then a static list answers false
// whatever its Command or filter, and only after that do the Command and the column filter count.
bool ZvPlaylistLibrary::hasCondition()
{
    if (searchCondition_)
        return true;
    if (currentStaticListId_ != 0)
        return false;
    if (parenthesizedCommand())
        return true;
    return lengthOf(filterClause_.get()) > 4;
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::whereClause()
{
    // Lists that are not static get the bare Command, which may be null and carries neither
    // brackets nor the column filter.
    if (currentStaticListId_ <= 0)
        return currentListCommand_;
    // For list 7 this gives (tracks.Key=staticlists.TrackKey AND staticlists.PlaylistId='7' ...),
    // with the filter in place of the dots. No joining word is added before the filter, so a
    // clause that is not blank must bring its own.
    return ZvString::stringWithFormat(u"(%S.Key=%S.%s AND %S.%s='%d' %S)", u"tracks", u"staticlists", "TrackKey",
                                      u"staticlists", "PlaylistId", currentStaticListId_, filterClause_);
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::browseColumn() { return browseColumn_; }

int32_t ZvPlaylistLibrary::selectedRow() { return selectedRowIndex_; }

bool ZvPlaylistLibrary::sortDescending() { return descending_; }

void ZvPlaylistLibrary::setSortDescending(bool descending)
{
    if (descending == descending_)
        return;
    // The flag changes before setSortField is called again for the current column, so that call
    // already sees the new direction. The name passed on is null when no sort is set.
    descending_ = descending;
    auto name = sortColumnName();
    setSortField(name.get());
}

// Reads the field name back out of the sort clause. Null means there is no clause; an empty string
// means there is one, but no name between a dot and a blank could be found in it.
ZvObjectPtr<ZvString> ZvPlaylistLibrary::sortColumnName()
{
    const ZvString* clause = orderByClause_.get();
    if (lengthOf(clause) <= 8)
        return nullptr;
    const uint32_t dot = find(clause, u".");
    if (dot == ZvNotFound)
        return ZvString::string();
    auto rest = clause->substringFromIndex(dot);
    const uint32_t blank = find(rest.get(), u" ");
    if (blank == ZvNotFound || blank < 1)
        return ZvString::string();
    // The blank was counted from the dot, hence the two offsets. In "order by tracks.Artist desc"
    // the dot is at 15 and the blank 7 units after it, so 6 units from 16 on are taken: Artist.
    return clause->substringWithRange(dot + 1, blank - 1);
}

// The statement text can stay the same while the rows behind it change, so comparing texts would
// not reveal stale keys. The remembered statement, the counted keys and the mark of a complete
// list therefore go together.
void ZvPlaylistLibrary::invalidateKeyListQuery()
{
    keyListQuery_ = ZvString::string();
    countedKeys_.reset();
    dropCompleteKeyList();
}

// A plain bool, unlike the worker's atomic flags, so it belongs to the main thread. It interrupts
// nothing by itself; a running operation has to look at it.
void ZvPlaylistLibrary::cancelOperation() { cancelRequested_ = true; }

void ZvPlaylistLibrary::setDelegate(ZvPlaylistDelegate* delegate) { delegate_ = delegate; }

ZvPlaylistDelegate* ZvPlaylistLibrary::delegate() { return delegate_; }

ZvObjectPtr<ZvString> ZvPlaylistLibrary::searchCondition() const { return searchCondition_; }

ZvObjectPtr<ZvString> ZvPlaylistLibrary::trackColumns() const { return trackColumns_; }

ZvObjectPtr<ZvString> ZvPlaylistLibrary::waitListColumns() const { return waitListColumns_; }

// ---- Window cells.

ZvObjectPtr<ZvString> ZvPlaylistLibrary::stringAtColumnAndRow(int32_t column, uint32_t row)
{
    // Rows are numbered over the whole list, the table only over its window: with windowFirst_ at
    // 200, row 230 is table row 30. A row outside the window gives an empty string and loads
    // nothing.
    if (window_ && inWindow(row))
        return window_->valueAt(column, int32_t(row - windowFirst_));
    return ZvString::string();
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::pathAtRow(uint32_t row)
{
    // Both tests are needed: the positions start at -1, while ZvNoColumn is a large positive
    // number that a test for negative values would let through.
    if (pathColumnIndex_ == ZvNoColumn || filenameColumnIndex_ == ZvNoColumn || pathColumnIndex_ < 0 ||
        filenameColumnIndex_ < 0 || !window_ || !inWindow(row))
        return nullptr;
    const int32_t at = int32_t(row - windowFirst_);
    return ZvString::stringWithFormat(u"%S/%S", window_->valueAt(pathColumnIndex_, at),
                                      window_->valueAt(filenameColumnIndex_, at));
}

bool ZvPlaylistLibrary::isCellEmpty(int32_t column, uint32_t row)
{
    if (!window_)
        return true;
    // A static list skips the window test and leaves the bounds to isNullAt, which can be handed a
    // negative row: row 3 with windowFirst_ at 10 becomes -7.
    if (currentStaticListId_ < 1 && !inWindow(row))
        return true;
    return window_->isNullAt(column, int32_t(row - windowFirst_));
}

int32_t ZvPlaylistLibrary::columnTypeAt(int32_t column)
{
    if (column < 0 || uint32_t(column) >= trackColumnTypes_.count())
        return -1;
    return trackColumnTypes_[uint32_t(column)];
}

int32_t ZvPlaylistLibrary::waitListColumnTypeAt(int32_t column)
{
    if (column < 0 || uint32_t(column) >= waitListColumnTypes_.count())
        return -1;
    return waitListColumnTypes_[uint32_t(column)];
}

// ---- Key lists.

ZvKeyListEntry ZvPlaylistLibrary::keyAt(uint32_t index)
{
    // The worker may be appending, which can move the vector's storage. The entry is therefore
    // returned by value, and stays valid once the lock is released.
    ZvLockScope hold(keyListLock_.get());
    assert(index < keyList_.size() && "a key-list index past the keys loaded");
    return keyList_[index];
}

std::vector<ZvKeyListEntry> ZvPlaylistLibrary::keyListSnapshot()
{
    ZvLockScope hold(keyListLock_.get());
    return keyList_;
}

int32_t ZvPlaylistLibrary::keyAtIndex(int32_t index, bool wantTrackKey)
{
    ZvLockScope hold(keyListLock_.get());
    // The list may still be loading, so 0 can also mean that this row's key has not arrived yet.
    if (index < 0 || size_t(index) >= keyList_.size())
        return 0;
    const ZvKeyListEntry& entry = keyList_[size_t(index)];
    // The whole test before the question mark is one condition: the entry key is answered only for
    // a static list whose caller did not ask for the track key.
    return currentStaticListId_ <= 0 || wantTrackKey ? entry.trackKey : entry.entryKey;
}

int32_t ZvPlaylistLibrary::waitListKeyAtIndex(int32_t index, bool wantTrackKey)
{
    if (index < 0 || size_t(index) >= waitList_.size())
        return 0;
    const ZvKeyListEntry& entry = waitList_[size_t(index)];
    return wantTrackKey ? entry.trackKey : entry.entryKey;
}

int32_t ZvPlaylistLibrary::indexOfKey(int32_t trackKey)
{
    // Held for the whole linear search, so a load waits meanwhile. The first match wins when a
    // track occurs more than once, and -1 may just mean that its key is not loaded yet.
    ZvLockScope hold(keyListLock_.get());
    for (size_t i = 0; i < keyList_.size(); ++i)
        if (keyList_[i].trackKey == trackKey)
            return int32_t(i);
    return -1;
}

int32_t ZvPlaylistLibrary::waitListCount() { return int32_t(waitList_.size()); }

int32_t ZvPlaylistLibrary::trackKeyForEntryKey(int32_t entryKey)
{
    // Under the lock: a load may be appending while the caller looks up an entry.
    ZvLockScope hold(keyListLock_.get());
    for (const ZvKeyListEntry& entry : keyList_)
        if (entry.entryKey == entryKey)
            return entry.trackKey;
    return 0;
}

int32_t ZvPlaylistLibrary::waitListTrackKeyForEntryKey(int32_t entryKey)
{
    // No lock here: the wait list belongs to the main thread and the worker does not touch it.
    for (const ZvKeyListEntry& entry : waitList_)
        if (entry.entryKey == entryKey)
            return entry.trackKey;
    return 0;
}

ZvObjectPtr<ZvTrack> ZvPlaylistLibrary::trackWithKey(int32_t trackKey)
{
    return ZvTrack::trackWithKey(int64_t(trackKey), database_.get());
}

ZvObjectPtr<ZvTrack> ZvPlaylistLibrary::trackAtEntryKey(int32_t entryKey)
{
    // The key-list lock is held only inside this lookup, not while the track is read from the
    // database. A key of 0 means not found, so no track can be reached under key 0.
    const int32_t key = trackKeyForEntryKey(entryKey);
    return key == 0 ? nullptr : trackWithKey(key);
}

ZvObjectPtr<ZvTrack> ZvPlaylistLibrary::waitListTrackAtEntryKey(int32_t entryKey)
{
    const int32_t key = waitListTrackKeyForEntryKey(entryKey);
    return key == 0 ? nullptr : trackWithKey(key);
}

bool ZvPlaylistLibrary::insertStaticListEntry(int32_t playlistId, int32_t trackKey, int32_t rowPosition)
{
    if (!database_)
        return false;
    auto record = Database::ZvDatabaseRecord::databaseRecord();
    if (!record)
        return false;
    // PlaylistId is written as text, the form in which whereClause compares it; the two other
    // values are written as numbers.
    record->setValueForKey(ZvNumber::numberWithInt(playlistId)->stringValue().get(), u"PlaylistId");
    record->setValueForKey(ZvNumber::numberWithInt(trackKey).get(), u"TrackKey");
    record->setValueForKey(ZvNumber::numberWithInt(rowPosition).get(), u"RowPosition");
    return database_->insertRecord(u"staticlists", record.get());
}

// ---- Worker control.

void ZvPlaylistLibrary::startWorker()
{
    {
        // Released before the thread is made, because threadWillStart takes the same lock.
        ZvLockScope hold(keyListLock_.get());
        if (workerThread_)
            return;
    }
    // Raised before the thread exists, so that a stopWorker right after this call cannot be
    // undone by a thread that starts late.
    workerRunning_.store(true);
    // The thread retains this model (its delegate) while it runs.
    auto thread = Threads::ZvThread::detachNewThread(this, nullptr);
    if (!thread) {
        workerRunning_.store(false);
        return;
    }
    ZvLockScope hold(keyListLock_.get());
    // threadWillStart may have stored the thread already. Whichever side comes first sets the
    // pointer, so a stopWorker right after this call finds a thread to join.
    if (!workerThread_)
        workerThread_ = thread;
}

void ZvPlaylistLibrary::stopWorker()
{
    // A reference of its own keeps the thread object alive, so the waiting and the join below run
    // without the lock. The worker needs that lock to append keys, and holding it here could block
    // both threads for good.
    ZvObjectPtr<Threads::ZvThread> thread;
    {
        ZvLockScope hold(keyListLock_.get());
        thread = workerThread_;
    }
    if (!thread)
        return;
    // A running load is told to give up first and polled every 10 ms until it has, so the stop
    // does not wait for a long list to be read to its end.
    if (workerBusy_.load()) {
        workerAbort_.store(true);
        while (workerBusy_.load())
            Threads::ZvThread::sleepForTimeInterval(0.01);
    }
    // Lowered before the condition becomes 1, so a worker woken by it already finds the flag down.
    // The other way round it could go back to waiting, and the join would not return.
    workerRunning_.store(false);
    workerCondition_->lockWhenCondition(0);
    workerCondition_->unlockWithCondition(1);
    thread->join();
    ZvLockScope hold(keyListLock_.get());
    // Cleared only after the join: until then startWorker sees a thread and starts no second one.
    workerThread_.reset();
}

void ZvPlaylistLibrary::threadWillStart(Threads::ZvThread* thread)
{
    ZvLockScope hold(keyListLock_.get());
    workerThread_.assign(thread);
}

// The pointer is left in place when the thread ends; stopWorker clears it after joining.
void ZvPlaylistLibrary::threadDidFinish(Threads::ZvThread*) {}

// The qualified call reaches the count in ZvObject; an unqualified one would call this override
// again without end.
ZvObject* ZvPlaylistLibrary::retain() { return ZvObject::retain(); }

void ZvPlaylistLibrary::release() { ZvObject::release(); }

const CLASSINFO* ZvPlaylistLibrary::classInfo() const { return &classRecord; }

} // namespace Zelvora::Recordcase
