/*
 * Tracks one database block through a single flag: open_ is set when BEGIN succeeds, cleared by
 * the first failure or by commit, and never set again. Statements test it beforehand and pass
 * their result through check, so a failure on either side ends in fail.
 */
#include "library/ZvTransaction.h"

#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"

namespace Zelvora::Database {

ZvTransaction::ZvTransaction(ZvDatabase* database) : database_(database)
{
    open_ = database_ && database_->execute(u"BEGIN");
}

ZvTransaction::~ZvTransaction()
{
    if (open_) fail();
}

bool ZvTransaction::isGood() const
{
    // A block nested in another is gone when the outer one was rolled back meanwhile.
    return open_ && database_->isInTransaction();
}

bool ZvTransaction::check(bool succeeded)
{
    if (succeeded) return true;
    return fail();
}

bool ZvTransaction::run(const char16_t* sql, const ZvSqlValues& values)
{
    auto text = ZvString::stringWithWideChars(sql);
    return run(text.get(), values);
}

bool ZvTransaction::run(const ZvString* sql, const ZvSqlValues& values)
{
    if (!isGood()) return fail();
    return check(values.empty() ? database_->execute(sql) : database_->executeWithValues(sql, values));
}

bool ZvTransaction::insertRecord(const char16_t* table, ZvDatabaseRecord* record)
{
    if (!isGood()) return fail();
    return check(database_->insertRecord(table, record));
}

bool ZvTransaction::fail()
{
    if (open_) {
        open_ = false;
        // The transaction may already be gone, for instance rolled back by a nested block; then
        // nothing is left to undo.
        if (database_->isInTransaction()) database_->execute(u"ROLLBACK");
    }
    return false;
}

bool ZvTransaction::commit()
{
    if (!isGood()) return fail();
    // Cleared before END so that the destructor sends no ROLLBACK afterwards.
    open_ = false;
    // The layer rolls back an END that stays refused.
    return database_->execute(u"END");
}

} // namespace Zelvora::Database
