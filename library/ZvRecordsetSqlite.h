// ZvRecordsetSqlite: the SQLite cursor, one prepared statement from creation to destruction.
// Every operation takes the connection's mutex, then the cursor's own lock, so a cursor may be
// shared between threads; it does not keep its database alive (the connection closes only
// after its last statement).
#pragma once

#include "foundation/ZvLock.h"
#include "library/ZvRecordset.h"
#include "library/ZvSqlValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Zelvora::Database {

class ZvDatabaseRecord;

class ZvRecordsetSqlite : public ZvRecordset
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvRecordsetSqlite", &ZvRecordset::classRecord};

    static ZvRecordsetSqlite* alloc();
    // Prepares the text and steps once; null (released) unless that gave a row.
    // With values, they are bound to the statement's parameters first (null on a mismatch).
    ZvRecordsetSqlite* initWithStatement(sqlite3* connection, const ZvString* sql, const ZvSqlValues* values = nullptr);
    // The same for a text that must be one read-only statement (see prepareReadOnlyStatement),
    // its named parameters bound from the record (may be null).
    ZvRecordsetSqlite* initWithReadOnlySql(sqlite3* connection, const ZvString* sql,
                                           const ZvDatabaseRecord* parameters);

    bool moveFirst() override;
    bool moveNext() override;
    ZvObjectPtr<ZvString> reservedText(int32_t argument) override;
    ZvObjectPtr<ZvObject> valueAtColumn(int32_t column) override;
    int32_t cellTypeAt(int32_t column) override;
    ZvObjectPtr<ZvString> columnNameAt(int32_t column) override;
    int32_t columnCount() override;
    bool reservedFlagA() override;
    bool reservedFlagB() override;
    void reservedSeek(int32_t argument) override;
    void setValueAtColumn(int32_t column, ZvObject* value) override;

    const CLASSINFO* classInfo() const override;

protected:
    ZvRecordsetSqlite() = default;
    ~ZvRecordsetSqlite() override;

private:
    sqlite3_stmt* statement_ = nullptr;
    // The bound values: their texts must live as long as the statement, which moveFirst re-runs.
    ZvSqlValues values_;
    ZvObjectPtr<Threads::ZvLock> lock_;
};

} // namespace Zelvora::Database
