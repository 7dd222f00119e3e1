/*
 * Runs a query to its end and keeps every cell as text, so reading needs neither the statement nor
 * the connection. A table comes from alloc followed by one of three init methods, which differ in
 * how they prepare the SQL; two of them share copyRows. All cells lie in one vector, row after row
 * with the column names first, and cellAt does the index arithmetic for the readers. An init that
 * fails returns the result of ZvFailInit, so the caller must go on with the returned pointer and
 * not with the one from alloc.
 */
#include "library/ZvMemoryTableSqlite.h"

#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"
#include "foundation/ZvLockScope.h"
#include "library/ZvSqliteBind.h"
#include "library/ZvSqliteReadOnly.h"
#include "library/ZvSqliteText.h"

#include <sqlite3.h>

#include <cassert>

namespace Zelvora::Database {

using Threads::ZvLockScope;

ZvMemoryTableSqlite* ZvMemoryTableSqlite::alloc()
{
    return ZvNew("ZvMemoryTableSqlite::alloc", [] { return new ZvMemoryTableSqlite; });
}

// Stops at the first statement that fails; changes made by earlier statements of the text are not
// undone here. Statements that return rows must agree in their number of columns, or
// sqlite3_get_table reports an error.
ZvMemoryTableSqlite* ZvMemoryTableSqlite::initWithSql(sqlite3* connection, const ZvString* sql, char* errorBuffer,
                                                      int32_t errorBufferSize)
{
    if (!connection)
        return ZvFailInit(this);
    // alloc leaves the lock null and every reader takes it, so each init creates it.
    lock_ = Threads::ZvLock::newLock();
    const std::string text = utf8Of(sql);
    bool ok = false;
    // No other thread can see the table yet; its lock is not taken while SQLite runs, so it is
    // never held together with the connection's mutex.
    {
        char** cells = nullptr;
        int rows = 0;
        int columns = 0;
        char* message = nullptr;
        const int result = sqlite3_get_table(connection, text.c_str(), &cells, &rows, &columns, &message);
        if (result == SQLITE_OK) {
            rowCount_ = rows;
            columnCount_ = columns;
            // sqlite3_get_table does not count the header in `rows`: 2 rows of 3 columns give 9
            // cells. A query without rows normally reports 0 columns as well, so the table then
            // has no column names, unlike one filled by copyRows.
            const size_t total = size_t(rows + 1) * size_t(columns);
            cells_.reserve(total);
            for (size_t i = 0; i < total; ++i) {
                if (cells[i])
                    cells_.emplace_back(std::string(cells[i]));
                else
                    cells_.emplace_back(std::nullopt);
            }
            ok = true;
        } else {
            // SQLite may fail without a message, so the text for the result code stands in. The
            // copy has to be made before the message is freed below.
            copyErrorMessage(errorBuffer, errorBufferSize, message ? message : sqlite3_errstr(result));
        }
        sqlite3_free(message);
        sqlite3_free_table(cells);
    }
    return ok ? this : ZvFailInit(this);
}

ZvMemoryTableSqlite* ZvMemoryTableSqlite::initWithReadOnlySql(sqlite3* connection, const ZvString* sql,
                                                              const ZvDatabaseRecord* parameters, char* errorBuffer,
                                                              int32_t errorBufferSize)
{
    if (!connection || !sql)
        return ZvFailInit(this);
    lock_ = Threads::ZvLock::newLock();
    std::string error;
    sqlite3_stmt* statement = prepareReadOnlyStatement(connection, utf8Of(sql), parameters, &error);
    if (!statement) {
        copyErrorMessage(errorBuffer, errorBufferSize, error.c_str());
        return ZvFailInit(this);
    }
    if (copyRows(statement))
        return this;
    // copyRows has already finalised the statement, but the connection still holds the error of
    // the failed step; another call on it could replace that.
    copyErrorMessage(errorBuffer, errorBufferSize, sqlite3_errmsg(connection));
    return ZvFailInit(this);
}

ZvMemoryTableSqlite* ZvMemoryTableSqlite::initWithStatement(sqlite3* connection, const ZvString* sql,
                                                            const ZvSqlValues& values, bool readOnly)
{
    if (!connection || !sql)
        return ZvFailInit(this);
    lock_ = Threads::ZvLock::newLock();
    const std::string text = utf8Of(sql);
    sqlite3_stmt* statement = nullptr;
    if (readOnly) {
        statement = prepareReadOnlyStatement(connection, text);
    } else {
        const char* tail = nullptr;
        // Preparing compiles only the first statement, so the rest of the text must hold no other.
        // Text with no statement at all prepares without error but leaves `statement` null, which
        // the next check catches.
        if (sqlite3_prepare_v2(connection, text.c_str(), int(text.size()), &statement, &tail) != SQLITE_OK ||
            !isEndOfStatements(tail)) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
    }
    // Until copyRows takes over, the statement belongs to this method and is finalised on failure;
    // finalising null does nothing.
    if (!statement || !bindSqlValues(statement, values)) {
        sqlite3_finalize(statement);
        return ZvFailInit(this);
    }
    return copyRows(statement) ? this : ZvFailInit(this);
}

bool ZvMemoryTableSqlite::copyRows(sqlite3_stmt* statement)
{
    // No other thread can see the table yet: its own lock is not needed here.
    const int columns = sqlite3_column_count(statement);
    columnCount_ = columns;
    // The names are stored before the first step, so a result without rows still has its columns.
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(statement, c);
        cells_.emplace_back(std::string(name ? name : ""));
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            // The text is fetched before its length: sqlite3_column_text may convert the value,
            // and sqlite3_column_bytes then gives the size of the UTF-8 form.
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            if (value)
                cells_.emplace_back(std::string(value, size_t(sqlite3_column_bytes(statement, c))));
            else
                cells_.emplace_back(std::nullopt);
        }
        ++rowCount_;
    }
    sqlite3_finalize(statement);
    assert(cells_.size() == size_t(rowCount_ + 1) * size_t(columnCount_));
    // The loop also ends on an error, so only SQLITE_DONE means that all rows were copied.
    return result == SQLITE_DONE;
}

// Takes no lock itself; the callers hold it.
const std::optional<std::string>* ZvMemoryTableSqlite::cellAt(int32_t column, int32_t row) const
{
    if (column < 0 || row < 0 || row >= rowCount_ || column >= columnCount_)
        return nullptr;
    assert(size_t(row + 1) * size_t(columnCount_) + size_t(column) < cells_.size());
    // The 1 added to the row skips the header: with 3 columns, column 1 of row 0 is cell 1 * 3 + 1
    // = 4.
    return &cells_[size_t(row + 1) * size_t(columnCount_) + size_t(column)];
}

// NULL and an empty text look the same here; isNullAt tells them apart.
ZvObjectPtr<ZvString> ZvMemoryTableSqlite::valueAt(int32_t column, int32_t row)
{
    ZvLockScope hold(lock_.get());
    const auto* cell = cellAt(column, row);
    if (!cell || !cell->has_value())
        return ZvString::string();
    return stringFromUtf8((*cell)->c_str());
}

bool ZvMemoryTableSqlite::isNullAt(int32_t column, int32_t row)
{
    ZvLockScope hold(lock_.get());
    const auto* cell = cellAt(column, row);
    return !cell || !cell->has_value();
}

int32_t ZvMemoryTableSqlite::columnCount()
{
    ZvLockScope hold(lock_.get());
    return columnCount_;
}

int32_t ZvMemoryTableSqlite::rowCount()
{
    ZvLockScope hold(lock_.get());
    return rowCount_;
}

const CLASSINFO* ZvMemoryTableSqlite::classInfo() const { return &classRecord; }

ZvMemoryTableSqlite::~ZvMemoryTableSqlite() = default;

} // namespace Zelvora::Database
