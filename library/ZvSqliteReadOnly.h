// Preparing SQL that came out of the library file (a stored list statement): one statement,
// read-only, checked by an authorizer while it is prepared. Any thread; the connection's
// mutex is held across setting the authorizer, preparing and removing it, so no other
// thread's statement is ever prepared under it.
#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace Zelvora::Database {

class ZvDatabaseRecord;

// The prepared statement, or null when the text is not exactly one statement (trailing blanks
// and semicolons aside), fails to prepare, or would write, attach, change a pragma or start
// or end a transaction. Its named parameters (":name", "@name", "$name") take the values of
// the record's keys of those names (texts, numbers, data); a parameter without a value stays
// NULL. The caller finalises it. When `error` is given, a refusal leaves SQLite's message there
// (or the reason the text was refused).
sqlite3_stmt* prepareReadOnlyStatement(sqlite3* connection, const std::string& text,
                                       const ZvDatabaseRecord* parameters = nullptr, std::string* error = nullptr);
// True when nothing but blanks and semicolons follows the first statement.
bool isEndOfStatements(const char* tail);

} // namespace Zelvora::Database
