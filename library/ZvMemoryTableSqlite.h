// ZvMemoryTableSqlite: a finished query result copied out of SQLite as text cells. Immutable
// after init; every read takes the table's own lock, as the cursor does.
#pragma once

#include "foundation/ZvLock.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvSqlValue.h"

#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Zelvora::Database {

class ZvDatabaseRecord;

class ZvMemoryTableSqlite : public ZvMemoryTable
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMemoryTableSqlite", &ZvMemoryTable::classRecord};

    static ZvMemoryTableSqlite* alloc();
    // Runs every statement of the text; null (released) on failure, with SQLite's message
    // copied into the buffer (always terminated) when one is given.
    ZvMemoryTableSqlite* initWithSql(sqlite3* connection, const ZvString* sql, char* errorBuffer,
                                     int32_t errorBufferSize);
    // Runs the text as exactly one read-only statement under an authorizer that denies
    // every write, its named parameters bound from the record (may be null); null (released)
    // for anything else or on failure.
    // The reason for a failure goes into the buffer when one is given.
    ZvMemoryTableSqlite* initWithReadOnlySql(sqlite3* connection, const ZvString* sql,
                                             const ZvDatabaseRecord* parameters = nullptr,
                                             char* errorBuffer = nullptr, int32_t errorBufferSize = 0);
    // Runs the text as exactly one statement with the values bound to its parameters (under
    // the read-only authorizer when `readOnly`); null (released) on failure.
    ZvMemoryTableSqlite* initWithStatement(sqlite3* connection, const ZvString* sql, const ZvSqlValues& values,
                                           bool readOnly);

    ZvObjectPtr<ZvString> valueAt(int32_t column, int32_t row) override;
    bool isNullAt(int32_t column, int32_t row) override;
    int32_t columnCount() override;
    int32_t rowCount() override;

    const CLASSINFO* classInfo() const override;

protected:
    ZvMemoryTableSqlite() = default;
    ~ZvMemoryTableSqlite() override;

private:
    // Copies the column names and every row; false when a step fails. Finalises the statement.
    bool copyRows(sqlite3_stmt* statement);
    const std::optional<std::string>* cellAt(int32_t column, int32_t row) const;

    // The header row (column names) first, then the rows; an empty optional is a NULL cell.
    std::vector<std::optional<std::string>> cells_;
    int32_t rowCount_ = 0;
    int32_t columnCount_ = 0;
    ZvObjectPtr<Threads::ZvLock> lock_;
};

} // namespace Zelvora::Database
