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
// Binds every named parameter ":Name" to the record's value of that name: a text, a number
// (a real that is not finite fails) or bytes (kept alive by the record until the statement is
// finalised). False when a parameter has no value of a kind SQL can hold.
bool bindRecordValues(sqlite3_stmt* statement, const ZvDatabaseRecord* record);

} // namespace Zelvora::Database
