// ZvDatabase: the only way to the library file. An abstract connection that runs SQL text and
// hands results back as foundation objects; ZvDatabaseSqlite is the one implementation. Owned
// by the recordcase, the playlist model and the track records that share it; one connection
// may be used from the GUI thread and the scanner thread at once (see ZvDatabaseSqlite).
#pragma once

#include "foundation/ZvObject.h"
#include "library/ZvSqlValue.h"

#include <cstdint>

namespace Zelvora {
class ZvArray;
class ZvNumber;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {

class ZvDatabaseRecord;
class ZvMemoryTable;
class ZvRecordset;

// Schema type codes of a column descriptor. A code above ZvColumnTypeDate is treated as text.
inline constexpr int32_t ZvColumnTypeKey = 0;
inline constexpr int32_t ZvColumnTypeInteger = 1;
inline constexpr int32_t ZvColumnTypeReal = 2;
inline constexpr int32_t ZvColumnTypeText = 3;
inline constexpr int32_t ZvColumnTypeBlob = 4;
inline constexpr int32_t ZvColumnTypeDate = 5;

// One column of a table to create; a table of them ends with a record whose name is null.
// Only integer columns use the size in SQL; the decimals never reach SQL.
struct ZvColumnDescriptor
{
    const char* name;
    int32_t type;
    int32_t size;
    int32_t decimals;
};

// One index pair (ascending and descending) on a column; a table ends with a null suffix.
struct ZvIndexDescriptor
{
    const char* suffix;
    const char* column;
};

// The row callback of executeWithCallback: context, column count, values, column names;
// a non-zero answer aborts the statement.
using ZvDatabaseRowCallback = int (*)(void* context, int columnCount, char** values, char** names);
// Called now and then while a statement runs; a non-zero answer interrupts the statement.
using ZvDatabaseProgressCallback = int (*)(void* context);

// Whether a database file can take writes, judged without writing to it.
enum class ZvWriteAccess
{
    Writable, // also a missing file in a writable folder, and a file that is no database
    Refused,  // the system refuses writing the file, or its journal beside it
    InUse,    // another program holds the file locked past the busy timeout
};

class ZvDatabase : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDatabase", &ZvObject::classRecord};

    // Whether the file at the path could take writes now; with Refused, *systemError (may be
    // null) gets the system's error number (EACCES, EROFS, ...).
    static ZvWriteAccess writeAccess(const ZvString* path, int* systemError);

    // A new SQLite database on the file (created when missing); null when it cannot be opened.
    static ZvObjectPtr<ZvDatabase> databaseWithPath(const ZvString* path);
    // A connection that can only read the existing file; null when it cannot be opened.
    static ZvObjectPtr<ZvDatabase> readOnlyDatabaseWithPath(const ZvString* path);

    virtual ZvObjectPtr<ZvString> path() const = 0;
    // Closes, then opens the given (or the stored) path when that file is readable; a missing
    // file is not created. False leaves the database closed.
    virtual bool reopenWithPath(const ZvString* path) = 0;
    // CREATE TABLE from the descriptors, then its index pairs (best effort). False when the
    // table statement fails.
    virtual bool createTable(const ZvString* name, const ZvColumnDescriptor* columns,
                             const ZvIndexDescriptor* indexes) = 0;
    // One plain index per descriptor, "<table><suffix>"; failures are ignored.
    virtual void createIndexes(const ZvString* table, const ZvIndexDescriptor* indexes) = 0;
    // Runs the first statement of the text to completion, binding blob parameters from the
    // record. "BEGIN" ... "END" blocks are kept to the calling thread (ZvDatabaseSqlite).
    virtual bool execute(const ZvString* sql, ZvDatabaseRecord* record) = 0;
    // A cursor standing on the first row; null when the query yields no row or fails.
    virtual ZvObjectPtr<ZvRecordset> recordsetWithSql(const ZvString* sql) = 0;
    // Declared types of the named columns: as texts, or as codes 1 integer, 2 real, 3 text
    // or date, 4 blob, 5 other. Null when any column is unknown.
    virtual ZvObjectPtr<ZvArray> columnTypes(const ZvString* table, const ZvArray* names, bool asText) = 0;
    virtual ZvObjectPtr<ZvArray> columnNames(const ZvString* table) = 0;
    // The whole result as text cells; SQLite's message goes into the buffer on failure.
    virtual ZvObjectPtr<ZvMemoryTable> memoryTableWithSql(const ZvString* sql, char* errorBuffer,
                                                         int32_t errorBufferSize) = 0;
    virtual bool executeWithCallback(void* context, const ZvString* sql, ZvDatabaseRowCallback callback,
                                     char* errorBuffer, int32_t errorBufferSize) = 0;
    // Nothing calls it; answers an empty pointer.
    virtual ZvObjectPtr<ZvRecordset> reservedRecordset(const ZvString* text) = 0;
    virtual bool tableExists(const ZvString* name) = 0;
    virtual bool triggerExists(const ZvString* name) = 0;
    virtual bool indexExists(const ZvString* name) = 0;
    // "INSERT INTO <table> <record's values text>" through execute; the record's values are
    // bound, never written into the text.
    virtual bool insertRecord(const ZvString* table, ZvDatabaseRecord* record);
    virtual ZvObjectPtr<ZvNumber> lastInsertRowId() = 0;

    // SQL read from the library file (a list's stored statement): exactly one statement,
    // prepared under an authorizer that allows reading only, so a stored text can never
    // change the file. Null when the text is not one read-only statement or fails. Outside
    // values reach it as named parameters (":name"), bound from the record's keys of those
    // names; the record may be null.
    virtual ZvObjectPtr<ZvMemoryTable> memoryTableWithStoredSql(const ZvString* sql,
                                                               const ZvDatabaseRecord* parameters) = 0;
    // The same read-only statement as a cursor standing on its first row; null when it gives
    // no row or fails.
    virtual ZvObjectPtr<ZvRecordset> recordsetWithStoredSql(const ZvString* sql,
                                                           const ZvDatabaseRecord* parameters) = 0;
    // memoryTableWithStoredSql for text a user typed: on failure SQLite's message (or why the
    // text was refused) goes into the buffer.
    virtual ZvObjectPtr<ZvMemoryTable> memoryTableWithStoredSql(const ZvString* sql, const ZvDatabaseRecord* parameters,
                                                               char* errorBuffer, int32_t errorBufferSize) = 0;
    // The same read-only statement, each row handed to the callback as it is read (values as
    // UTF-8 texts, null for NULL); a non-zero answer stops it. False when the text is refused,
    // the statement fails or is interrupted, or the callback stopped it.
    virtual bool executeStoredSqlWithCallback(void* context, const ZvString* sql, const ZvDatabaseRecord* parameters,
                                              ZvDatabaseRowCallback callback) = 0;
    // Installs (or with a null callback removes) the connection's progress callback, asked
    // every few thousand steps of any statement on it.
    virtual void setProgressHandler(ZvDatabaseProgressCallback callback, void* context) = 0;

    // ---- Statements with bound values. The values fill ?1, ?2, ... in order; a statement
    // whose parameter count differs from the number of values fails. Outside values (names,
    // tag texts, paths, numbers a user typed) reach SQL only this way.
    // Runs one statement to completion, as execute does (BEGIN ... END blocks included).
    virtual bool executeWithValues(const ZvString* sql, const ZvSqlValues& values) = 0;
    // The whole result of one statement as text cells; null when it fails.
    virtual ZvObjectPtr<ZvMemoryTable> memoryTableWithValues(const ZvString* sql, const ZvSqlValues& values) = 0;
    // memoryTableWithStoredSql with values for the statement's parameters.
    virtual ZvObjectPtr<ZvMemoryTable> memoryTableWithStoredSql(const ZvString* sql, const ZvSqlValues& values) = 0;
    // A cursor standing on the first row; null when the query yields no row or fails.
    virtual ZvObjectPtr<ZvRecordset> recordsetWithValues(const ZvString* sql, const ZvSqlValues& values) = 0;
    // True while a transaction is open on the connection (for the thread holding it).
    virtual bool isInTransaction() const = 0;

    // Conveniences for literal SQL.
    bool executeWithValues(const char16_t* sql, const ZvSqlValues& values);
    ZvObjectPtr<ZvMemoryTable> memoryTableWithValues(const char16_t* sql, const ZvSqlValues& values);
    ZvObjectPtr<ZvRecordset> recordsetWithValues(const char16_t* sql, const ZvSqlValues& values);
    bool execute(const char16_t* sql);
    bool execute(const ZvString* sql);
    ZvObjectPtr<ZvRecordset> recordsetWithSql(const char16_t* sql);
    ZvObjectPtr<ZvMemoryTable> memoryTableWithSql(const ZvString* sql);
    ZvObjectPtr<ZvMemoryTable> memoryTableWithSql(const char16_t* sql);
    bool tableExists(const char16_t* name);
    bool triggerExists(const char16_t* name);
    bool indexExists(const char16_t* name);
    bool insertRecord(const char16_t* table, ZvDatabaseRecord* record);
    ZvObjectPtr<ZvMemoryTable> memoryTableWithStoredSql(const ZvString* sql);

    const CLASSINFO* classInfo() const override;

protected:
    ZvDatabase() = default;
    ~ZvDatabase() override = default;
};

} // namespace Zelvora::Database
