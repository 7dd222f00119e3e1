// Binding values to a prepared statement, shared by the SQLite classes of this folder. Any
// thread that may use the statement.
#pragma once

#include "library/ZvSqlValue.h"

struct sqlite3_stmt;

namespace Zelvora::Database {

class ZvDatabaseRecord;

// Binds the values to ?1, ?2, ... in order; false when their number differs from the
// statement's parameter count or a bind fails.
bool bindSqlValues(sqlite3_stmt* statement, const ZvSqlValues& values);
// What a named parameter without a value in the record does.
enum class ZvMissingValue
{
    Fails,     // the bind fails: every value of a write must be there
    StaysNull, // the parameter stays NULL (stored statements name values they may not get)
};

// Binds every named parameter (":Name", "@Name", "$Name") to the record's value of that name:
// a text, a number or bytes. With Fails, a missing value or a real that is not finite fails and
// bytes are kept alive by the record until the statement is finalised; with StaysNull, a
// missing value, a value of another kind or a real that is not finite leaves NULL and bytes are copied, so the statement
// may outlive the record. False when SQLite refuses a value.
bool bindRecordValues(sqlite3_stmt* statement, const ZvDatabaseRecord* record,
                      ZvMissingValue missing = ZvMissingValue::Fails);

} // namespace Zelvora::Database
