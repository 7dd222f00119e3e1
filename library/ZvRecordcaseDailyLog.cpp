// The recordcase's daily play logs: one list per day under the group "Daily logs", added
// when the library opens and closed (removed when empty, stretched when the day ran over)
// when the recordcase is destroyed.
#include "library/ZvRecordcase.h"

#include "foundation/ZvDate.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"
#include "library/ZvStoredSql.h"
#include "library/ZvTransaction.h"

namespace Zelvora::Recordcase {

using namespace Zelvora::Database;

namespace {

// The day's statement with its three placeholders left in for the playlist model.
ZvObjectPtr<ZvMutableString> dayStatement(const ZvString* start, const ZvString* end)
{
    auto statement = ZvMutableString::stringWithCapacity(100);
    statement->setString(ZvString::stringWithWideChars(u"select %S from tracks,loglist where loglist.trackkey=tracks.key").get());
    statement->appendFormat(u" and datetimestarted>='%S' and datetimeended <'%S'", start, end);
    statement->appendString(ZvString::stringWithWideChars(u" %S %S").get());
    return statement;
}

} // namespace

void ZvRecordcase::openDailyLog()
{
    if (!database_)
        return;
    // The group and the day's list go in together (inside the opening's transaction, which a
    // failure here rolls back whole).
    ZvTransaction block(database_.get());
    if (!database_->recordsetWithSql(u"select Key from queries where Name='Daily logs'")) {
        if (database_->recordsetWithSql(u"select key from queries where row==2"))
            block.run(u"Update queries set row=row+1 where row>=2");
        block.run(u"INSERT INTO queries (Name,Type,Row) VALUES ('Daily logs',?1,2)", {ZvQueryTypeGroup});
    }

    const double now = localNow();
    auto today = ZvDate::descriptionWithFormat(now, false)->substringToIndex(10);
    auto tomorrow = ZvDate::descriptionWithFormat(now + 1.0, false)->substringToIndex(10);
    dailyLogStart_ = ZvString::stringWithFormat(u"%S 06:00:00", today.get());
    dailyLogEnd_ = ZvString::stringWithFormat(u"%S 06:00:00", tomorrow.get());
    dailyLogName_ = ZvString::stringWithFormat(u"Daily logs/%S", today.get());

    if (database_->recordsetWithValues(u"select key from queries where name=?1", {dailyLogName_})) {
        block.commit();
        return;
    }
    auto group = database_->memoryTableWithSql(u"select row from queries where name ='Daily logs'");
    const int32_t row = group && group->rowCount() > 0 ? group->valueAt(0, 0)->intValue() : 0;
    if (row <= 0) {
        block.commit();
        return;
    }
    if (database_->recordsetWithValues(u"select key from queries where row==?1", {row + 1}))
        block.run(u"Update queries set row=row+1 where row>?1", {row});

    auto statement = dayStatement(dailyLogStart_.get(), dailyLogEnd_.get());
    block.run(u"INSERT INTO queries (Name,Command,SortField,SortDescending,Type,Row) "
              u"VALUES (?1,?2,'order by loglist.datetimestarted',1,?3,?4)",
              {dailyLogName_, statement, ZvQueryTypeFullSelect, row + 1});
    block.commit();
}

void ZvRecordcase::closeDailyLog()
{
    // Nothing was opened (the opening failed before this step): there is no entry to close.
    if (!database_ || !dailyLogName_ || dailyLogName_->length() == 0)
        return;
    auto stored = database_->memoryTableWithValues(u"select Command from queries where name=?1", {dailyLogName_});
    if (!stored || stored->rowCount() < 1) return;

    // The stored statement is text from the file: only its placeholders are filled, and it
    // runs as one read-only statement.
    auto trackKey = ZvString::stringWithWideChars(u"TrackKey");
    auto limit = ZvString::stringWithWideChars(u"Limit 1");
    auto empty = ZvString::string();
    auto probe = fillStoredSql(stored->valueAt(0, 0).get(), {trackKey.get(), limit.get(), empty.get()});
    auto plays = database_->memoryTableWithStoredSql(probe.get());
    if (plays && plays->rowCount() == 1) {
        const double now = localNow();
        if (now > ZvTimeFromString(dailyLogEnd_.get())) {
            auto end = ZvDate::descriptionWithFormat(now, false);
            auto statement = dayStatement(dailyLogStart_.get(), end.get());
            database_->executeWithValues(u"Update queries set command=?1 where name=?2", {statement, dailyLogName_});
        }
        return;
    }
    database_->executeWithValues(u"Delete from queries where name=?1", {dailyLogName_});
}

} // namespace Zelvora::Recordcase
