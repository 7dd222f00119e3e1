// ZvDatabaseSqlite: a ZvDatabase over one SQLite connection to the library file. Owned through
// ZvObjectPtr by the recordcase, the playlist model and track records.
//
// Threads: the connection is opened full-mutex with a busy timeout, so the GUI thread and the
// scanner thread may both use it, and a second connection to the same file waits for a lock
// instead of failing. A "BEGIN" ... "END" block run through execute holds the connection's
// mutex from BEGIN to END: another thread's statements on this connection wait for the block
// to end instead of landing inside it (or being rolled back with it). "END" is retried while
// the file is busy. Nested BEGIN/END pairs on the holding thread count as one block.
// Reopening waits until no other thread is inside an operation or holds a block, and keeps them
// out until the new connection is in place: a deck's decode worker or a map's thread never finds
// the connection closed or freed under its statement.
#pragma once

#include "library/ZvConnectionGate.h"
#include "library/ZvDatabase.h"

#include <cstdint>
#include <sys/types.h>

struct sqlite3;

namespace Zelvora::Database {

class ZvDatabaseSqlite : public ZvDatabase
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDatabaseSqlite", &ZvDatabase::classRecord};

    // How long a statement waits for another connection's lock before it reports busy.
    static constexpr int32_t busyTimeoutMilliseconds = 5000;
    // How many virtual-machine steps pass between two calls of the progress callback: about a
    // tenth of a millisecond of work, so an interrupt lands long before a user notices.
    static constexpr int32_t progressSteps = 1000;
    // How often "END" is tried again after a busy answer before the block is rolled back.
    static constexpr int32_t commitAttempts = 12;

    static ZvDatabaseSqlite* alloc();
    // Opens (creating a missing file); null (released) when the path is null or the file
    // cannot be opened.
    ZvDatabaseSqlite* initWithPath(const ZvString* path);
    // The existing file, opened for reading only.
    ZvDatabaseSqlite* initReadOnlyWithPath(const ZvString* path);

    using ZvDatabase::execute;
    using ZvDatabase::executeWithValues;
    using ZvDatabase::indexExists;
    using ZvDatabase::insertRecord;
    using ZvDatabase::memoryTableWithSql;
    using ZvDatabase::memoryTableWithStoredSql;
    using ZvDatabase::memoryTableWithValues;
    using ZvDatabase::recordsetWithSql;
    using ZvDatabase::recordsetWithValues;
    using ZvDatabase::tableExists;
    using ZvDatabase::triggerExists;

    ZvObjectPtr<ZvString> path() const override;
    // Keeps a working connection when the path (null: the stored one) still names the file it
    // has open, and with it a block the calling thread holds open; otherwise closes it (rolling
    // such a block back) and opens the file when it is readable. False, leaving the connection
    // as it is, when it is not kept and the calling thread is inside one of this database's
    // operations (a row callback): closing would pull the connection from under itself.
    bool reopenWithPath(const ZvString* path) override;
    bool createTable(const ZvString* name, const ZvColumnDescriptor* columns, const ZvIndexDescriptor* indexes) override;
    void createIndexes(const ZvString* table, const ZvIndexDescriptor* indexes) override;
    bool execute(const ZvString* sql, ZvDatabaseRecord* record) override;
    ZvObjectPtr<ZvRecordset> recordsetWithSql(const ZvString* sql) override;
    ZvObjectPtr<ZvArray> columnTypes(const ZvString* table, const ZvArray* names, bool asText) override;
    ZvObjectPtr<ZvArray> columnNames(const ZvString* table) override;
    ZvObjectPtr<ZvMemoryTable> memoryTableWithSql(const ZvString* sql, char* errorBuffer,
                                                 int32_t errorBufferSize) override;
    bool executeWithCallback(void* context, const ZvString* sql, ZvDatabaseRowCallback callback, char* errorBuffer,
                             int32_t errorBufferSize) override;
    ZvObjectPtr<ZvRecordset> reservedRecordset(const ZvString* text) override;
    bool tableExists(const ZvString* name) override;
    bool triggerExists(const ZvString* name) override;
    bool indexExists(const ZvString* name) override;
    ZvObjectPtr<ZvNumber> lastInsertRowId() override;
    ZvObjectPtr<ZvMemoryTable> memoryTableWithStoredSql(const ZvString* sql,
                                                       const ZvDatabaseRecord* parameters) override;
    ZvObjectPtr<ZvRecordset> recordsetWithStoredSql(const ZvString* sql, const ZvDatabaseRecord* parameters) override;
    ZvObjectPtr<ZvMemoryTable> memoryTableWithStoredSql(const ZvString* sql, const ZvDatabaseRecord* parameters,
                                                       char* errorBuffer, int32_t errorBufferSize) override;
    bool executeStoredSqlWithCallback(void* context, const ZvString* sql, const ZvDatabaseRecord* parameters,
                                      ZvDatabaseRowCallback callback) override;
    void setProgressHandler(ZvDatabaseProgressCallback callback, void* context) override;
    bool executeWithValues(const ZvString* sql, const ZvSqlValues& values) override;
    ZvObjectPtr<ZvMemoryTable> memoryTableWithValues(const ZvString* sql, const ZvSqlValues& values) override;
    ZvObjectPtr<ZvMemoryTable> memoryTableWithStoredSql(const ZvString* sql, const ZvSqlValues& values) override;
    ZvObjectPtr<ZvRecordset> recordsetWithValues(const ZvString* sql, const ZvSqlValues& values) override;
    bool isInTransaction() const override;

    // How long each statement waits for another connection's lock (busyTimeoutMilliseconds
    // from opening); a reopened connection starts from the default again.
    void setBusyTimeout(int32_t milliseconds);

    const CLASSINFO* classInfo() const override;

protected:
    ZvDatabaseSqlite() = default;
    ~ZvDatabaseSqlite() override;

private:
    bool open(const ZvString* path, bool create, bool readOnly = false);
    void close();
    // Whether the open connection can stay for `path`: the same file, still there, readable and
    // answering. Called alone in the gate.
    bool keepsWorkingConnection(const ZvString* path) const;
    // Rolls back the block the calling thread holds, when it holds one.
    void endOwnBlock();
    // Rolls back a block the calling thread holds open and gives up what the block holds; waits
    // for another thread's block to end.
    void dropHeldBlock();
    bool schemaObjectExists(const char* type, const ZvString* name);
    // Binds the values when given, else the record's named parameters; a statement with
    // parameters and nothing to fill them fails.
    bool runStatement(const char* text, ZvDatabaseRecord* record, bool retryWhileBusy,
                      const ZvSqlValues* values = nullptr);
    bool beginBlock(const char* text, ZvDatabaseRecord* record);
    bool endBlock(const char* text, ZvDatabaseRecord* record, bool rollback);
    // Holds the mutex while a transaction is open on the connection and gives it up once none
    // is; called with the mutex held, after every statement.
    void settleBlock();
    bool execute8(const char* text, ZvDatabaseRecord* record, const ZvSqlValues* values = nullptr);

    // Every use of connection_ and path_ is inside it; closing and reopening is alone in it.
    mutable ZvConnectionGate gate_;
    sqlite3* connection_ = nullptr;
    ZvObjectPtr<ZvString> path_;
    bool readOnly_ = false;
    // The file the connection opened, to tell it from another file put at the same path.
    dev_t openDevice_ = 0;
    ino_t openNode_ = 0;
    // Both touched only with the connection's mutex held.
    int32_t heldLevels_ = 0;  // mutex entries (and one gate entry) kept for the open BEGIN block
    int32_t nestedBlocks_ = 0; // BEGINs inside the open block, each waiting for its END
};

} // namespace Zelvora::Database
