#include "library/ZvRecordsetSqlite.h"

#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvLockScope.h"
#include "library/ZvSqliteReadOnly.h"
#include "library/ZvSqliteText.h"

#include "library/ZvSqliteBind.h"

#include <sqlite3.h>

namespace Zelvora::Database {

using Threads::ZvLockScope;

namespace {

// The connection's mutex, taken before the cursor's own lock by every operation. A thread
// inside a BEGIN ... END block already holds it when it reads a cursor, so taking it first
// everywhere keeps the two locks in one order and two threads sharing a cursor cannot
// deadlock.
class ConnectionScope
{
public:
    explicit ConnectionScope(sqlite3_stmt* statement)
        : mutex_(statement ? sqlite3_db_mutex(sqlite3_db_handle(statement)) : nullptr)
    {
        if (mutex_)
            sqlite3_mutex_enter(mutex_);
    }
    ~ConnectionScope()
    {
        if (mutex_)
            sqlite3_mutex_leave(mutex_);
    }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

private:
    sqlite3_mutex* mutex_;
};

} // namespace

ZvRecordsetSqlite* ZvRecordsetSqlite::alloc()
{
    return ZvNew("ZvRecordsetSqlite::alloc", [] { return new ZvRecordsetSqlite; });
}

ZvRecordsetSqlite* ZvRecordsetSqlite::initWithStatement(sqlite3* connection, const ZvString* sql,
                                                        const ZvSqlValues* values)
{
    lock_ = Threads::ZvLock::newLock();
    // No other thread can see the cursor yet: its own lock is not needed here.
    const std::string text = utf8Of(sql);
    bool hasRow = false;
    if (values)
        values_ = *values;
    if (connection && sqlite3_prepare_v2(connection, text.c_str(), -1, &statement_, nullptr) == SQLITE_OK &&
        statement_ && (!values || bindSqlValues(statement_, values_)))
        hasRow = sqlite3_step(statement_) == SQLITE_ROW;
    return hasRow ? this : ZvFailInit(this);
}

ZvRecordsetSqlite* ZvRecordsetSqlite::initWithReadOnlySql(sqlite3* connection, const ZvString* sql,
                                                          const ZvDatabaseRecord* parameters)
{
    lock_ = Threads::ZvLock::newLock();
    statement_ = sql ? prepareReadOnlyStatement(connection, utf8Of(sql), parameters) : nullptr;
    const bool hasRow = statement_ && sqlite3_step(statement_) == SQLITE_ROW;
    return hasRow ? this : ZvFailInit(this);
}

bool ZvRecordsetSqlite::moveFirst()
{
    ConnectionScope serialised(statement_);
    ZvLockScope hold(lock_.get());
    if (sqlite3_reset(statement_) != SQLITE_OK)
        return false;
    return sqlite3_step(statement_) == SQLITE_ROW;
}

bool ZvRecordsetSqlite::moveNext()
{
    ConnectionScope serialised(statement_);
    ZvLockScope hold(lock_.get());
    return sqlite3_step(statement_) == SQLITE_ROW;
}

ZvObjectPtr<ZvString> ZvRecordsetSqlite::reservedText(int32_t) { return ZvString::string(); }

ZvObjectPtr<ZvObject> ZvRecordsetSqlite::valueAtColumn(int32_t column)
{
    ConnectionScope serialised(statement_);
    ZvLockScope hold(lock_.get());
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
        return ZvNumber::numberWithLongLong(sqlite3_column_int64(statement_, column));
    case SQLITE_FLOAT:
        return ZvNumber::numberWithDouble(sqlite3_column_double(statement_, column));
    case SQLITE_TEXT:
        return stringFromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement_, column)));
    case SQLITE_BLOB: {
        const void* bytes = sqlite3_column_blob(statement_, column);
        const int length = sqlite3_column_bytes(statement_, column);
        return ZvData::dataWithBytes(bytes, uint32_t(length));
    }
    default:
        return nullptr;
    }
}

int32_t ZvRecordsetSqlite::cellTypeAt(int32_t column)
{
    ConnectionScope serialised(statement_);
    ZvLockScope hold(lock_.get());
    return sqlite3_column_type(statement_, column);
}

ZvObjectPtr<ZvString> ZvRecordsetSqlite::columnNameAt(int32_t column)
{
    ConnectionScope serialised(statement_);
    ZvLockScope hold(lock_.get());
    return stringFromUtf8(sqlite3_column_name(statement_, column));
}

int32_t ZvRecordsetSqlite::columnCount()
{
    ConnectionScope serialised(statement_);
    ZvLockScope hold(lock_.get());
    return sqlite3_column_count(statement_);
}

bool ZvRecordsetSqlite::reservedFlagA() { return true; }

bool ZvRecordsetSqlite::reservedFlagB() { return true; }

void ZvRecordsetSqlite::reservedSeek(int32_t) {}

void ZvRecordsetSqlite::setValueAtColumn(int32_t column, ZvObject* value)
{
    ConnectionScope serialised(statement_);
    ZvLockScope hold(lock_.get());
    const int type = sqlite3_column_type(statement_, column);
    const char* table = sqlite3_column_table_name(statement_, column);
    const char* name = sqlite3_column_origin_name(statement_, column);
    if (!value || !table || !name || (type != SQLITE_INTEGER && type != SQLITE_FLOAT && type != SQLITE_TEXT))
        return;
    if (type == SQLITE_TEXT && !value->isKindOfClass(&ZvString::classRecord))
        return;
    if (type != SQLITE_TEXT && !value->isKindOfClass(&ZvNumber::classRecord))
        return;
    const sqlite3_int64 key = sqlite3_column_int64(statement_, 0);
    // The names come from the schema itself and are quoted as identifiers; the value and the
    // key are bound, so neither the text nor the locale can change the statement.
    char* sql = sqlite3_mprintf("UPDATE \"%w\" SET \"%w\"=?1 WHERE (Key = ?2);", table, name);
    sqlite3* connection = sqlite3_db_handle(statement_);
    sqlite3_stmt* update = nullptr;
    if (sql && sqlite3_prepare_v2(connection, sql, -1, &update, nullptr) == SQLITE_OK && update) {
        if (type == SQLITE_INTEGER) {
            sqlite3_bind_int64(update, 1, static_cast<ZvNumber*>(value)->longLongValue());
        } else if (type == SQLITE_FLOAT) {
            sqlite3_bind_double(update, 1, static_cast<ZvNumber*>(value)->doubleValue());
        } else {
            const std::string text = utf8Of(static_cast<ZvString*>(value));
            sqlite3_bind_text(update, 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(update, 2, key);
        while (sqlite3_step(update) == SQLITE_ROW) {
        }
    }
    sqlite3_finalize(update);
    sqlite3_free(sql);
}

const CLASSINFO* ZvRecordsetSqlite::classInfo() const { return &classRecord; }

ZvRecordsetSqlite::~ZvRecordsetSqlite()
{
    // No lock: the last reference is gone, so no other thread can be using the cursor, and the
    // connection (and its mutex) may go away with its last statement.
    sqlite3_finalize(statement_);
    statement_ = nullptr;
}

} // namespace Zelvora::Database
