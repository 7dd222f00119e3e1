#include "library/ZvSqliteReadOnly.h"

#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvSqliteText.h"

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

bool onlyBlanksAndSemicolons(const char* text)
{
    for (; text && *text; ++text) {
        const char c = *text;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';')
            return false;
    }
    return true;
}

// Binds each named parameter the record has a value for; false when SQLite refuses one.
bool bindParameters(sqlite3_stmt* statement, const ZvDatabaseRecord* parameters)
{
    const int count = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement, i);
        if (!name || !name[0] || !name[1])
            continue; // "?" and "?NNN" carry no name to look up
        auto key = stringFromUtf8(name + 1);
        auto value = parameters->valueForKey(key.get());
        int result = SQLITE_OK;
        if (!value) {
            continue;
        } else if (value->isKindOfClass(&ZvString::classRecord)) {
            const std::string utf8 = utf8Of(static_cast<const ZvString*>(value.get()));
            result = sqlite3_bind_text(statement, i, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (value->isKindOfClass(&ZvNumber::classRecord)) {
            const auto* number = static_cast<const ZvNumber*>(value.get());
            result = number->numberKind() == ZvNumber::KindFloatingPoint
                         ? sqlite3_bind_double(statement, i, number->doubleValue())
                         : sqlite3_bind_int64(statement, i, number->longLongValue());
        } else if (value->isKindOfClass(&ZvData::classRecord)) {
            const auto* data = static_cast<const ZvData*>(value.get());
            result = sqlite3_bind_blob(statement, i, data->bytes(), int(data->length()), SQLITE_TRANSIENT);
        }
        if (result != SQLITE_OK)
            return false;
    }
    return true;
}

} // namespace

sqlite3_stmt* prepareReadOnlyStatement(sqlite3* connection, const std::string& text,
                                       const ZvDatabaseRecord* parameters)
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
    sqlite3_mutex_leave(mutex);
    if (result != SQLITE_OK || !statement || !onlyBlanksAndSemicolons(tail) || !sqlite3_stmt_readonly(statement) ||
        (parameters && !bindParameters(statement, parameters))) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

} // namespace Zelvora::Database
