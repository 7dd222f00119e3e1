/*
 * Opens a library database, creates or repairs its schema, and then maintains it: built-in lists,
 * the free-text index, dead track rows and list queries. Opening runs in a fixed order, because
 * restoring the built-in lists clears the stored search columns and drops the index, which the
 * later steps then find missing and build again. The methods share the connection in database_ and
 * report long work to an optional delegate. The search columns are the state guarded by a mutex,
 * and they are replaced as a whole.
 */
#include "library/ZvRecordcase.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"
#include "library/ZvSourceLibrary.h"
#include "library/ZvTrackFileCheck.h"
#include "library/ZvTrackFreeText.h"
#include "library/ZvTransaction.h"
#include "platform/PlatformKeyboard.h"

#include <atomic>

namespace Zelvora::Recordcase {

using namespace Zelvora::Database;

namespace {

// Shared by all instances and atomic, so it can be changed while another thread asks for the time.
// Null means the built-in clock, ZvTimeLocalNow.
std::atomic<ZvRecordcase::LocalTimeSource> gLocalTimeSource{nullptr};

ZvObjectPtr<ZvString> text(const char16_t* units) { return ZvString::stringWithWideChars(units); }

// A statement that gives no table yields 0, the same as a real zero. Callers can't tell the two
// apart; trackCount relies on this by taking 0 as "no cached count".
int32_t firstCellAsInt(ZvDatabase* database, const ZvString* sql)
{
    auto table = database->memoryTableWithSql(sql);
    if (!table)
        return 0;
    return table->valueAt(0, 0)->intValue();
}

} // namespace

ZvRecordcase* ZvRecordcase::alloc() { return ZvNew("ZvRecordcase::alloc", [] { return new ZvRecordcase; }); }

// The default search columns hold until initWithPath finds a stored set. The log strings and the
// extension list start as empty objects rather than null.
ZvRecordcase::ZvRecordcase()
    : textSearchColumns_(defaultTextSearchColumns()), dailyLogName_(ZvString::string()),
      dailyLogStart_(ZvString::string()), dailyLogEnd_(ZvString::string()), supportedExtensions_(ZvArray::array())
{
}

// What is adopted is the result of initWithPath, not of alloc, because a failed opening returns
// what ZvFailInit gives instead of the object.
ZvObjectPtr<ZvRecordcase> ZvRecordcase::recordcaseWithPath(const ZvString* path, ZvRecordcaseDelegate* delegate)
{
    return ZvObjectPtr<ZvRecordcase>::adopt(alloc()->initWithPath(path, delegate));
}

// The delegate's answer is dropped here, so steps reported this way can't be cancelled.
// deleteDeadLinks asks the delegate directly where it needs the answer.
void ZvRecordcase::updateProgress(const char16_t* message, int32_t percent)
{
    if (delegate_)
        delegate_->updateProgress(text(message).get(), percent);
}

// A table that exists counts as good whatever its columns: nothing is compared with the
// descriptors, and its indexes are not looked at. Only an absent table is created.
bool ZvRecordcase::createMissingTable(const char16_t* name, const ZvColumnDescriptor* columns,
                                      const ZvIndexDescriptor* indexes)
{
    auto table = text(name);
    if (database_->tableExists(table.get()))
        return true;
    return database_->createTable(table.get(), columns, indexes);
}

// Returns this only when every required step succeeded; otherwise the exit goes through
// ZvFailInit. The delegate is stored first because the steps below already report to it.
ZvRecordcase* ZvRecordcase::initWithPath(const ZvString* path, ZvRecordcaseDelegate* delegate)
{
    delegate_ = delegate;
    database_ = ZvDatabase::databaseWithPath(path);
    if (!database_)
        return ZvFailInit(this);

    // The whole repair is one transaction: a failure leaves the file as it was (a new file
    // stays empty), and a new file is written with one commit instead of one per statement.
    const bool inBlock = database_->execute(u"BEGIN");
    // The metadata table decides whether the file is new. An older file that lacks some other
    // table gets it without any progress window.
    const bool newFile = !database_->tableExists(u"metadata");
    // Once the progress window is open, every way out closes it again.
    bool progressOpen = false;
    // Members are used up to the ZvFailInit call, so that call must stay last. Without a
    // successful BEGIN there is no block to roll back.
    auto fail = [&]() -> ZvRecordcase* {
        if (inBlock)
            database_->execute(u"ROLLBACK");
        if (progressOpen && delegate_)
            delegate_->endProgress(text(u"Database creation failed.").get(), 100);
        return ZvFailInit(this);
    };

    if (newFile) {
        if (delegate_) {
            delegate_->beginProgress(text(u"Creating Torvex Database").get(), false, 0);
            progressOpen = true;
        }
        if (!database_->createTable(text(u"metadata").get(), metadataTableColumns, nullptr))
            return fail();
        auto stamp = ZvDatabaseRecord::databaseRecord();
        stamp->setValueForKey(ZvNumber::numberWithInt(ZvLibraryMajorVersion).get(), u"MajorVersion");
        stamp->setValueForKey(ZvNumber::numberWithInt(ZvLibraryMinorVersion).get(), u"MinorVersion");
        if (!database_->insertRecord(u"metadata", stamp.get()))
            return fail();
        updateProgress(u"Creating track table...", 10);
    }
    if (!createMissingTable(u"tracks", tracksTableColumns, tracksTableIndexes))
        return fail();
    if (newFile)
        updateProgress(u"Creating cues table...", 25);
    // Handled apart from createMissingTable because a file can have the table without its index.
    // Adding the index to an existing table is optional: its result is not checked, so a failure
    // there doesn't stop the opening.
    if (!database_->tableExists(u"cues")) {
        if (!database_->createTable(text(u"cues").get(), cuesTableColumns, cuesTableIndexes))
            return fail();
    } else if (!database_->indexExists(u"cuesTrackKey")) {
        database_->createIndexes(text(u"cues").get(), cuesTableIndexes);
    }
    if (newFile)
        updateProgress(u"Creating default queries...", 40);
    if (!createMissingTable(u"queries", queriesTableColumns, nullptr))
        return fail();

    // Only whether a row came back matters; the cursor is let go at once, because a pending
    // statement would keep the restoration below from dropping "trackSearch".
    const bool allTracksMissing = !database_->recordsetWithSql(
        ZvString::stringWithFormat(u"select Key from %S where %s='%s'", u"queries", "Name", "All Tracks").get());
    // Holding Left Control while the library opens forces the restoration even when "All Tracks"
    // is there. The flag passed on then is false, so that list is not inserted a second time.
    if (allTracksMissing || Platform::isModifierKeyDown(Platform::ModifierKey::LeftControl)) {
        if (!restoreBuiltInLists(allTracksMissing))
            return fail();
    }

    struct Step
    {
        const char16_t* progress;
        int32_t percent;
        const char16_t* table;
        const ZvColumnDescriptor* columns;
        const ZvIndexDescriptor* indexes;
    };
    // The percentages carry on from the 40 reported for the queries above, so new steps should
    // keep them rising.
    static const Step laterTables[] = {
        {u"Creating static playlist table...", 60, u"staticlists", staticlistsTableColumns, staticlistsTableIndexes},
        {u"Creating beatgrid table...", 70, u"beatgrid", beatgridTableColumns, beatgridTableIndexes},
        {u"Creating waitlist table...", 80, u"waitlist", waitlistTableColumns, waitlistTableIndexes},
        {u"Creating loglist table...", 90, u"loglist", loglistTableColumns, loglistTableIndexes},
    };
    for (const Step& step : laterTables) {
        if (newFile)
            updateProgress(step.progress, step.percent);
        if (!createMissingTable(step.table, step.columns, step.indexes))
            return fail();
    }
    if (newFile && delegate_) {
        delegate_->endProgress(text(u"Database created.").get(), 100);
        progressOpen = false;
    }

    // Must come before the index check below, since rebuildFreeTextIndex reads these columns. An
    // empty stored set leaves the current one in place.
    if (auto stored = storedTextSearchColumns(database_.get()); stored->count() > 0)
        replaceTextSearchColumns(ZvArray::arrayWithArray(stored.get()));

    // The index is missing in a new file and after a restoration. The result of the drop is
    // ignored, because a file without the trigger makes it fail; creating the trigger has to
    // succeed.
    if (!database_->tableExists(u"trackSearch")) {
        database_->execute(ZvString::stringWithFormat(u"Drop trigger %S", ZvTrackDeleteTriggerName).get());
        if (!database_->execute(ZvTrackDeleteTriggerSql))
            return fail();
        rebuildFreeTextIndex();
    }
    // Covers a file that has its index but not its trigger. After the branch above the trigger
    // already exists and nothing happens here.
    if (!database_->triggerExists(ZvTrackDeleteTriggerName) && !database_->execute(ZvTrackDeleteTriggerSql))
        return fail();

    // Comes before END, so a commit that fails still leaves through fail() and is rolled back.
    openDailyLog();
    if (inBlock && !database_->execute(u"END"))
        return fail();
    return this;
}

// Adds the missing default lists behind the existing ones, then resets everything derived from the
// tracks. It must run before initWithPath loads the stored columns and looks for trackSearch, as
// both are cleared here.
bool ZvRecordcase::restoreBuiltInLists(bool allTracksMissing)
{
    int32_t highest =
        firstCellAsInt(database_.get(), ZvString::stringWithFormat(u"select max(%s) from %S", "Row", u"queries").get());
    // Entry 0 is the list whose absence the flag reports. If the highest Row is 7, it gets row 8
    // and the first other missing list gets row 9.
    if (allTracksMissing) {
        if (!insertDefaultQuery(0, highest + 1))
            return false;
        ++highest;
    }
    // Starts at 1 because entry 0 was settled above, and ends at the entry with a null name. The
    // row number grows only for lists really inserted, so lists already present leave no gaps.
    for (int32_t n = 1; defaultQueries[n].name; ++n) {
        auto name = ZvString::stringWithWideChars(defaultQueries[n].name);
        // A list moved into a group is named "<group>/<name>" and counts as present.
        auto present =
            database_->recordsetWithValues(u"select Key from queries where Name=?1 or Name like '%/'||?1", {name});
        if (!present) {
            ++highest;
            if (!insertDefaultQuery(n, highest)) return false;
        }
    }
    // One block, so the index can't vanish while the column names it was built from stay stored.
    // With trackSearch gone, initWithPath builds it again from the default columns.
    ZvTransaction block(database_.get());
    block.run(u"update queries set LastCountTimeStamp='' where Name='All Tracks'");
    block.run(u"Drop table if exists trackSearch");
    block.run(u"update metadata set TextSearchColumnNames=''");
    // A file without the table yet gets it (and so nothing to clean) later in the opening.
    if (database_->tableExists(u"waitlist"))
        block.run(u"delete from waitlist where TrackKey not in (select key from tracks)");
    if (!block.commit()) return false;
    // The stored columns were just cleared: the default set applies from now on.
    replaceTextSearchColumns(defaultTextSearchColumns());
    return true;
}

// The index must lie within defaultQueries; row is the list's position in the Row order. Null
// texts are stored as empty strings, and the numbers are passed as their text.
bool ZvRecordcase::insertDefaultQuery(int32_t index, int32_t row)
{
    if (index < 0 || index >= ZvDefaultQueryCount || !database_)
        return false;
    const ZvDefaultQuery& query = defaultQueries[index];
    auto orEmpty = [](const char16_t* units) { return ZvString::stringWithWideChars(units ? units : u""); };
    auto record = ZvDatabaseRecord::databaseRecord();
    record->setValueForKey(orEmpty(query.name).get(), u"Name");
    // A static list carries a number instead of a query in Command: one more than the connection's
    // last inserted row id, so an id of 12 gives "13". No other insert may come between reading
    // the id and adding the record.
    if (query.type & ZvQueryTypeNewStaticList) {
        const int64_t next = database_->lastInsertRowId()->longLongValue() + 1;
        record->setValueForKey(ZvString::stringWithFormat(u"%lld", next).get(), u"Command");
    } else {
        record->setValueForKey(orEmpty(query.command).get(), u"Command");
    }
    record->setValueForKey(orEmpty(query.sortField).get(), u"SortField");
    record->setValueForKey(ZvNumber::numberWithInt(query.type)->stringValue().get(), u"Type");
    record->setValueForKey(ZvNumber::numberWithInt(query.sortDescending)->stringValue().get(), u"SortDescending");
    record->setValueForKey(ZvNumber::numberWithInt(row)->stringValue().get(), u"Row");
    return database_->insertRecord(u"queries", record.get());
}

// Makes a new source object on each call, working on the same connection as this library.
ZvObjectPtr<ZvArray> ZvRecordcase::sources()
{
    auto list = ZvMutableArray::arrayWithCapacity(4);
    auto source = ZvObjectPtr<ZvSourceLibrary>::adopt(ZvSourceLibrary::alloc()->initWithDatabase(database_.get()));
    list->addObject(source.get());
    return list;
}

// Returns null, not an empty array, when no row comes back. The recordset already stands on its
// first row, hence the loop that moves on at its end.
ZvObjectPtr<ZvArray> ZvRecordcase::queryList(bool sortByName)
{
    auto rows = database_->recordsetWithSql(ZvString::stringWithFormat(
        u"select %s,%s from %S order by %s", "Name", "Type", u"queries", sortByName ? "Name" : "Row")
                                                .get());
    if (!rows)
        return nullptr;
    auto list = ZvMutableArray::arrayWithCapacity(10);
    auto nameKey = text(u"QuerieName");
    auto typeKey = text(u"QuerieType");
    auto lastPartKey = text(u"QuerieNameLastPart");
    do {
        // A name that is null or not a string becomes empty, so the entry can still be built from
        // it.
        auto name = ZvDynamicCast<ZvString>(rows->valueAtColumn(0));
        if (!name)
            name = ZvString::string();
        auto type = rows->valueAtColumn(1);
        auto entry = ZvMutableDictionary::dictionaryWithCapacity(3);
        entry->setObjectForKey(name.get(), nameKey.get());
        entry->setObjectForKey(type.get(), typeKey.get());
        entry->setObjectForKey(name->lastPathComponentBySet().get(), lastPartKey.get());
        list->addObject(entry.get());
    } while (rows->moveNext());
    return list;
}

// 3840 is 0xF00, so a Type with at least one of bits 8 to 11 set matches: 256 and 2049 do, 255
// does not. As in queryList, no match gives null.
ZvObjectPtr<ZvArray> ZvRecordcase::staticListNames()
{
    auto rows = database_->recordsetWithSql(
        ZvString::stringWithFormat(u"select %s from %S where (%s & %d)", "Name", u"queries", "Type", 3840).get());
    if (!rows)
        return nullptr;
    auto names = ZvMutableArray::arrayWithCapacity(4);
    do {
        auto name = rows->valueAtColumn(0);
        names->addObject(name ? name.get() : ZvString::string().get());
    } while (rows->moveNext());
    return names;
}

ZvObjectPtr<ZvArray> ZvRecordcase::columnNames(const ZvString* table) { return database_->columnNames(table); }

ZvObjectPtr<ZvArray> ZvRecordcase::columnTypes(const ZvString* table)
{
    auto names = columnNames(table);
    if (!names)
        return nullptr;
    return database_->columnTypes(table, names.get(), false);
}

// Drops, creates and refills the index in one block, with one index row per track. Reports
// progress, but ignores the delegate's answer, so a build can't be cancelled.
void ZvRecordcase::rebuildFreeTextIndex()
{
    // Names that are not track columns are filtered out first. If none remain, the defaults step
    // in for this build only; the set in memory is not changed.
    auto columns = knownTrackColumns(textSearchColumns().get());
    if (columns->count() == 0) columns = defaultTextSearchColumns();

    // The old index stays until the new one is whole.
    ZvTransaction block(database_.get());
    block.run(u"drop table if exists trackSearch");
    block.run(ZvTrackSearchCreateSql);
    auto rows = database_->recordsetWithSql(freeTextSelect(columns.get()).get());
    // Without rows the total stays 0 and the empty table is committed, so the next opening finds
    // trackSearch and doesn't build again. Otherwise the total, which may be a cached count,
    // serves the progress display; the recordset ends the loop.
    const int32_t total = rows ? trackCount() : 0;
    if (total == 0) {
        block.commit();
        return;
    }

    if (delegate_) delegate_->beginProgress(text(u"Building freetext search").get(), false, 0);
    const int32_t valueColumns = int32_t(columns->count());
    int32_t done = 0;
    do {
        auto key = ZvDynamicCast<ZvNumber>(rows->valueAtColumn(0));
        block.run(u"INSERT INTO trackSearch(TrackKey,Textdata) values(?1,?2)",
                  {key ? key->longLongValue() : int64_t(0), freeTextOfRow(rows.get(), valueColumns)});
        ++done;
        // Reports on every 55th row only, to keep the display from slowing the build: row 55 of
        // 220 shows 25 percent.
        if (done % 55 == 0 && delegate_) {
            auto message = ZvString::stringWithFormat(u"Adding data (%d of %d) ...", done, total);
            delegate_->updateProgress(message.get(), int32_t(double(done) / double(total) * 100.0));
        }
    } while (block.isGood() && rows->moveNext());
    // The cursor is let go before the block ends, so no read of the tracks is pending at the
    // commit.
    rows = nullptr;
    const bool built = block.commit();
    if (delegate_)
        delegate_->endProgress(text(built ? u"Freetext build completed." : u"Freetext build failed.").get(), 100);
}

// Changes the set in memory and in metadata, but doesn't touch the index: rows already indexed
// keep their old text until rebuildFreeTextIndex runs. Unknown names are dropped, and the rest are
// stored as one string, A and B as "A/B".
void ZvRecordcase::setTextSearchColumns(const ZvArray* names)
{
    auto known = knownTrackColumns(names);
    replaceTextSearchColumns(ZvArray::arrayWithArray(known.get()));
    auto joined = ZvMutableString::stringWithString(ZvString::pathWithComponents(known.get()).get());
    joined->replaceOccurrencesOfString(text(u"\\").get(), text(u"/").get(), 0, 0, joined->length());
    database_->executeWithValues(u"update metadata set TextSearchColumnNames=?1", {joined});
}

// Hands out a counted reference taken under the lock, so a caller can go on reading its array
// after another thread has put a new one in place.
ZvObjectPtr<ZvArray> ZvRecordcase::textSearchColumns()
{
    std::lock_guard guard(textSearchColumnsMutex_);
    return textSearchColumns_;
}

void ZvRecordcase::replaceTextSearchColumns(ZvObjectPtr<ZvArray> columns)
{
    {
        std::lock_guard guard(textSearchColumnsMutex_);
        std::swap(textSearchColumns_, columns);
    }
    // The columns replaced are released here, outside the lock.
}

// Returns how many tracks were deleted, and through skipped how many were kept because their
// volume is missing. The early exits leave skipped at 0.
int32_t ZvRecordcase::deleteDeadLinks(int32_t* skipped)
{
    if (skipped)
        *skipped = 0;
    auto rows = database_->recordsetWithSql(u"select Key,PathOnly,Filename from tracks");
    if (!rows)
        return 0;
    const int32_t total = trackCount();
    if (total == 0)
        return 0;

    if (delegate_)
        delegate_->beginProgress(text(u"Delete dead track links").get(), true, 0);
    // The deletions and the stale "All Tracks" count land together or not at all.
    ZvTransaction block(database_.get());
    updateProgress(u"Checking links...", 0);
    auto path = ZvMutableString::stringWithCapacity(200);
    int32_t examined = 0;
    int32_t deleted = 0;
    int32_t kept = 0;
    bool cancelled = false;
    do {
        auto folder = ZvDynamicCast<ZvString>(rows->valueAtColumn(1));
        auto name = ZvDynamicCast<ZvString>(rows->valueAtColumn(2));
        path->setString(ZvString::string().get());
        if (folder)
            path->appendString(folder.get());
        path->appendString(text(u"/").get());
        if (name)
            path->appendString(name.get());
        // Folder and name are joined with a slash and backslashes are turned, so "C:\Music" and
        // "a.mp3" are checked as "C:/Music/a.mp3".
        path->replaceOccurrencesOfString(text(u"\\").get(), text(u"/").get(), 0, 0, path->length());
        switch (checkTrackFile(path.get())) {
        case TrackFileState::Present:
            break;
        case TrackFileState::Dead: {
            auto key = ZvDynamicCast<ZvNumber>(rows->valueAtColumn(0));
            block.run(u"Delete from tracks where Key=?1", {key ? key->longLongValue() : int64_t(0)});
            ++deleted;
            break;
        }
        // An absent volume says nothing about the file, which may be there once the drive is back,
        // so the track stays and is only counted.
        case TrackFileState::VolumeMissing:
            ++kept;
            break;
        }
        ++examined;
        if (delegate_) {
            const int32_t percent = int32_t(double(examined) / double(total) * 100.0);
            auto message = ZvString::stringWithFormat(u"Checking link: %d of %d (Num deleted:%d)", examined, total,
                                                      deleted);
            // A false answer means cancel. The break leaves the row loop, not the method:
            // deletions made so far are still committed below, and only the vacuum is left out.
            if (!delegate_->updateProgress(message.get(), percent)) {
                delegate_->updateProgress(text(u"Cancelling...").get(), percent);
                cancelled = true;
                break;
            }
        }
    } while (block.isGood() && rows->moveNext());
    // The order matters: VACUUM can't run inside an open transaction, so the cursor goes first,
    // then the block is committed, and only then is the file compacted.
    rows = nullptr;
    if (deleted > 0) block.run(u"update queries set LastCountTimeStamp='' where Name='All Tracks'");
    // A failed commit removed nothing, so the caller is told 0.
    if (!block.commit()) deleted = 0;

    if (delegate_) {
        if (!cancelled) {
            delegate_->updateProgress(text(u"Optimizing library...").get(), 100);
            vacuum();
            delegate_->endProgress(text(u"Delete dead links completed.").get(), 100);
        } else {
            delegate_->endProgress(text(u"Delete dead links cancelled.").get(), 100);
        }
    }
    if (skipped)
        *skipped = kept;
    return deleted;
}

bool ZvRecordcase::vacuum() { return database_->execute(u"VACUUM"); }

// None of initWithPath's repair steps run here, and the search columns in memory stay as they
// were.
bool ZvRecordcase::reopenDatabase(const ZvString* path) { return database_->reopenWithPath(path); }

// Prefers the count stored with "All Tracks", which may lag behind the table, and counts the rows
// only when that is 0 or absent. An empty library therefore costs both queries.
int32_t ZvRecordcase::trackCount()
{
    const int32_t cached = firstCellAsInt(
        database_.get(),
        ZvString::stringWithFormat(u"select %s from %S where Name='All Tracks'", "TrackCount", u"queries").get());
    if (cached != 0)
        return cached;
    return firstCellAsInt(database_.get(), text(u"select count(Key) from tracks").get());
}

ZvObjectPtr<ZvDatabase> ZvRecordcase::database() const { return database_; }

// Passing null brings back the built-in clock.
void ZvRecordcase::setLocalTimeSource(LocalTimeSource source) noexcept { gLocalTimeSource.store(source); }

double ZvRecordcase::localNow()
{
    // Read once into a local, so a change on another thread can't turn the pointer null between
    // the test and the call.
    const LocalTimeSource source = gLocalTimeSource.load();
    return source ? source() : ZvTimeLocalNow();
}

const CLASSINFO* ZvRecordcase::classInfo() const { return &classRecord; }

ZvRecordcase::~ZvRecordcase()
{
    // When the database could not be opened at all, database_ is null and there is no log to
    // close.
    if (database_)
        closeDailyLog();
}

} // namespace Zelvora::Recordcase
