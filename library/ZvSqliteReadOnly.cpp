/*
 * Prepares a single SQL text under an authorizer that denies by default, and returns it only after
 * further checks on the finished statement. The authorizer is in place just for the prepare call,
 * with the connection's mutex held around it. Trailing text, read-only state and parameter binding
 * are checked after the mutex is released, and a refusal finalises the statement.
 */
#include "library/ZvSqliteReadOnly.h"

#include "library/ZvSqliteBind.h"

#include <sqlite3.h>

namespace Zelvora::Database {

namespace {

// Reading tables and calling functions is all a stored statement may do.
int authorizeReadOnly(void*, int action, const char*, const char*, const char*, const char*)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

} // namespace

sqlite3_stmt* prepareReadOnlyStatement(sqlite3* connection, const std::string& text,
                                       const ZvDatabaseRecord* parameters, std::string* error)
{
    if (!connection)
        return nullptr;
    sqlite3_mutex* mutex = sqlite3_db_mutex(connection);
    sqlite3_mutex_enter(mutex);
    sqlite3_set_authorizer(connection, authorizeReadOnly, nullptr);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int result = sqlite3_prepare_v2(connection, text.c_str(), int(text.size()), &statement, &tail);
    sqlite3_set_authorizer(connection, nullptr, nullptr);
    // The message belongs to the connection: read it before another thread's statement runs.
    if (error && result != SQLITE_OK)
        *error = sqlite3_errmsg(connection);
    sqlite3_mutex_leave(mutex);
    // SQLite reports success with a null statement for a text of blanks or comments, so the result
    // code alone is not enough. Parameters are bound last, once the statement has passed the other
    // checks.
    if (result != SQLITE_OK || !statement || !isEndOfStatements(tail) || !sqlite3_stmt_readonly(statement) ||
        (parameters && !bindRecordValues(statement, parameters, ZvMissingValue::StaysNull))) {
        if (error && result == SQLITE_OK)
            *error = !statement ? "no statement"
                     : !isEndOfStatements(tail) ? "only one statement may be run"
                     : !sqlite3_stmt_readonly(statement) ? "only reading is allowed"
                     : "a parameter could not be bound";
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

bool isEndOfStatements(const char* text)
{
    for (; text && *text; ++text) {
        const char c = *text;
        // For "select 1; ;" the tail holds only a blank and a semicolon and passes.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') return false;
    }
    return true;
}

} // namespace Zelvora::Database
