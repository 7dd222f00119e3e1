/*
 * Turns the convenient call forms of a connection into the virtual ones that ZvDatabaseSqlite
 * implements. The factories build that implementation and hand it over as the abstract type. The
 * overloads for literal text wrap it in a ZvString and pass it on, and the shorter forms fill the
 * absent arguments with null or 0.
 */
#include "library/ZvDatabase.h"

#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvDatabaseSqlite.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"

namespace Zelvora::Database {

ZvObjectPtr<ZvDatabase> ZvDatabase::databaseWithPath(const ZvString* path)
{
    return ZvObjectPtr<ZvDatabase>::adopt(ZvDatabaseSqlite::alloc()->initWithPath(path));
}

ZvObjectPtr<ZvDatabase> ZvDatabase::readOnlyDatabaseWithPath(const ZvString* path)
{
    return ZvObjectPtr<ZvDatabase>::adopt(ZvDatabaseSqlite::alloc()->initReadOnlyWithPath(path));
}

bool ZvDatabase::insertRecord(const ZvString* table, ZvDatabaseRecord* record)
{
    // Checked first, because the record is asked for its SQL before execute sees either argument.
    if (!table || !record)
        return false;
    auto values = record->valuesSql();
    // For the table cues and a record holding Key and Name, walked in that order, this gives
    // "INSERT INTO cues (Key, Name ) VALUES ( :Key,:Name );". The table name becomes part of the
    // text, since SQL cannot bind identifiers.
    auto sql = ZvString::stringWithFormat(u"INSERT INTO %S %S", table, values.get());
    return execute(sql.get(), record);
}

bool ZvDatabase::execute(const ZvString* sql) { return execute(sql, nullptr); }

ZvObjectPtr<ZvMemoryTable> ZvDatabase::memoryTableWithSql(const ZvString* sql)
{
    // No buffer is given, so a failure comes back without SQLite's message.
    return memoryTableWithSql(sql, nullptr, 0);
}

bool ZvDatabase::execute(const char16_t* sql)
{
    auto text = ZvString::stringWithWideChars(sql);
    // text has to outlive the call, since get only lends the pointer.
    return execute(text.get(), nullptr);
}

ZvObjectPtr<ZvRecordset> ZvDatabase::recordsetWithSql(const char16_t* sql)
{
    auto text = ZvString::stringWithWideChars(sql);
    return recordsetWithSql(text.get());
}

ZvObjectPtr<ZvMemoryTable> ZvDatabase::memoryTableWithSql(const char16_t* sql)
{
    auto text = ZvString::stringWithWideChars(sql);
    return memoryTableWithSql(text.get(), nullptr, 0);
}

ZvObjectPtr<ZvMemoryTable> ZvDatabase::memoryTableWithStoredSql(const ZvString* sql)
{
    // Without a record, no named parameter of the statement is given a value.
    return memoryTableWithStoredSql(sql, nullptr);
}

bool ZvDatabase::tableExists(const char16_t* name)
{
    auto text = ZvString::stringWithWideChars(name);
    // text.get() is a ZvString pointer, which selects the virtual overload; passing name on would
    // call this function again without end.
    return tableExists(text.get());
}

bool ZvDatabase::triggerExists(const char16_t* name)
{
    auto text = ZvString::stringWithWideChars(name);
    return triggerExists(text.get());
}

bool ZvDatabase::indexExists(const char16_t* name)
{
    auto text = ZvString::stringWithWideChars(name);
    return indexExists(text.get());
}

bool ZvDatabase::insertRecord(const char16_t* table, ZvDatabaseRecord* record)
{
    auto text = ZvString::stringWithWideChars(table);
    return insertRecord(text.get(), record);
}

bool ZvDatabase::executeWithValues(const char16_t* sql, const ZvSqlValues& values)
{
    auto text = ZvString::stringWithWideChars(sql);
    return executeWithValues(text.get(), values);
}

ZvObjectPtr<ZvMemoryTable> ZvDatabase::memoryTableWithValues(const char16_t* sql, const ZvSqlValues& values)
{
    auto text = ZvString::stringWithWideChars(sql);
    return memoryTableWithValues(text.get(), values);
}

ZvObjectPtr<ZvRecordset> ZvDatabase::recordsetWithValues(const char16_t* sql, const ZvSqlValues& values)
{
    auto text = ZvString::stringWithWideChars(sql);
    return recordsetWithValues(text.get(), values);
}

const CLASSINFO* ZvDatabase::classInfo() const { return &classRecord; }

} // namespace Zelvora::Database
