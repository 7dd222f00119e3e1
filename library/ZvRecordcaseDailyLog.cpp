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
    if (!database_->recordsetWithSql(
            ZvString::stringWithFormat(u"select Key from %S where %s='Daily logs'", u"queries", "Name").get())) {
        if (database_->recordsetWithSql(u"select key from queries where row==2"))
            database_->execute(u"Update queries set row=row+1 where row>=2");
        database_->execute(ZvString::stringWithFormat(
                               u"INSERT INTO queries ('Name','Type','Row') VALUES ('Daily logs',%d,%d)", ZvQueryTypeGroup, 2)
                               .get());
    }

    const double now = localNow();
    auto today = ZvDate::descriptionWithFormat(now, false)->substringToIndex(10);
    auto tomorrow = ZvDate::descriptionWithFormat(now + 1.0, false)->substringToIndex(10);
    dailyLogStart_ = ZvString::stringWithFormat(u"%S 06:00:00", today.get());
    dailyLogEnd_ = ZvString::stringWithFormat(u"%S 06:00:00", tomorrow.get());
    dailyLogName_ = ZvString::stringWithFormat(u"Daily logs/%S", today.get());

    auto name = dailyLogName_->stringByEscapingQuotes();
    if (database_->recordsetWithSql(ZvString::stringWithFormat(u"select key from queries where name='%S'", name.get()).get()))
        return;
    auto group = database_->memoryTableWithSql(u"select row from queries where name ='Daily logs'");
    if (!group)
        return;
    const int32_t row = group->valueAt(0, 0)->intValue();
    if (row <= 0)
        return;
    if (database_->recordsetWithSql(ZvString::stringWithFormat(u"select key from queries where row==%d", row + 1).get()))
        database_->execute(ZvString::stringWithFormat(u"Update queries set row=row+1 where row>%d", row).get());

    auto statement = dayStatement(dailyLogStart_.get(), dailyLogEnd_.get());
    database_->execute(
        ZvString::stringWithFormat(u"INSERT INTO queries ('Name','Command','SortField','SortDescending','Type','Row') "
                                   u"VALUES ('%S','%S','order by loglist.datetimestarted',1,%d,%d)",
                                   name.get(), statement->stringByEscapingQuotes().get(), ZvQueryTypeFullSelect, row + 1)
            .get());
}

void ZvRecordcase::closeDailyLog()
{
    // Nothing was opened (the opening failed before this step): there is no entry to close.
    if (!database_ || !dailyLogName_ || dailyLogName_->length() == 0)
        return;
    auto name = dailyLogName_->stringByEscapingQuotes();
    auto stored =
        database_->memoryTableWithSql(ZvString::stringWithFormat(u"select Command from queries where name='%S'", name.get()).get());
    if (!stored)
        return;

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
            database_->execute(ZvString::stringWithFormat(u"Update queries set command='%S' where name='%S'",
                                                          statement->stringByEscapingQuotes().get(), name.get())
                                   .get());
        }
        return;
    }
    database_->execute(ZvString::stringWithFormat(u"Delete from queries where name='%S'", name.get()).get());
}

} // namespace Zelvora::Recordcase
