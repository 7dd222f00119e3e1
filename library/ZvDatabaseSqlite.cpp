/*
 * Runs SQL for the library over a single SQLite connection and hands results back as recordsets,
 * memory tables or callback rows. Statements given to execute pass through execute8, which sorts
 * them by first word, runs them under the connection's mutex and then lets settleBlock compare
 * SQLite's autocommit state with the block bookkeeping. An open transaction keeps one mutex entry
 * and one gate entry, so its thread stays the owner until the transaction ends. Operations enter
 * the gate before they touch the connection; reopening waits to be alone in it, then closes and
 * opens again.
 */
#include "library/ZvDatabaseSqlite.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTableSqlite.h"
#include "library/ZvRecordsetSqlite.h"
#include "library/ZvSqliteBind.h"
#include "library/ZvSqliteReadOnly.h"
#include "library/ZvSqliteText.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Zelvora::Database {

namespace {

// The statements that open or close a block, recognised by their first word.
enum class Keyword
{
    // Also the answer for ROLLBACK TO and for text that does not start with a letter, such as a
    // leading SQL comment. A wrong guess here does not lose a transaction, since settleBlock asks
    // SQLite itself.
    Other,
    Begin,
    End,      // END or COMMIT
    Rollback, // ROLLBACK of the whole transaction (not ROLLBACK TO a savepoint)
    Savepoint,
};

// The upper-cased word starting at `text` (after blanks); `text` moves past it.
std::string nextWord(const char*& text)
{
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // The word stops at the first character that is not a letter: "begin;" gives "BEGIN" and
    // leaves `text` at the semicolon. With no letter there, the word is empty.
    std::string word;
    while (*text && std::isalpha(static_cast<unsigned char>(*text)))
        word.push_back(char(std::toupper(static_cast<unsigned char>(*text++))));
    return word;
}

// Works on its own copy of the pointer, so the caller's text still starts at the first word when
// it is run afterwards.
Keyword keywordOf(const char* text)
{
    const std::string word = nextWord(text);
    if (word == "BEGIN")
        return Keyword::Begin;
    if (word == "END" || word == "COMMIT")
        return Keyword::End;
    if (word == "SAVEPOINT")
        return Keyword::Savepoint;
    if (word == "ROLLBACK") {
        // The optional TRANSACTION is skipped before looking for TO: "ROLLBACK TRANSACTION TO a"
        // gives Other, because the outer transaction stays open, while "ROLLBACK;" finds an empty
        // next word and gives Rollback.
        std::string next = nextWord(text);
        if (next == "TRANSACTION")
            next = nextWord(text);
        return next == "TO" ? Keyword::Other : Keyword::Rollback;
    }
    return Keyword::Other;
}

// "BEGIN" or "BEGIN TRANSACTION" alone: a deferred transaction, which we start as IMMEDIATE.
// A deferred block that reads first and writes later can be refused at once (busy, without
// waiting) when another connection is writing; taking the write lock at BEGIN lets the busy
// timeout do its work instead.
bool isPlainBegin(const char* text)
{
    const std::string begin = nextWord(text);
    std::string next = nextWord(text);
    if (next == "TRANSACTION")
        next = nextWord(text);
    // A further word names a mode or begins something else: "BEGIN EXCLUSIVE" stops here and is
    // run as written.
    if (!next.empty())
        return false;
    // Blanks and semicolons may follow, nothing more. "BEGIN TRANSACTION ;" passes, but "BEGIN;
    // SELECT 1" fails at the S.
    for (; *text; ++text)
        if (!std::isspace(static_cast<unsigned char>(*text)) && *text != ';')
            return false;
    return begin == "BEGIN";
}

std::string columnText(const ZvColumnDescriptor& column)
{
    const std::string name = column.name;
    switch (column.type) {
    case ZvColumnTypeKey:
        return column.size == 0 ? " " + name + " INTEGER PRIMARY KEY"
                                : " " + name + " INTEGER PRIMARY KEY(" + std::to_string(column.size) + ")";
    case ZvColumnTypeInteger:
        // Size 8 gives "INTEGER(8) DEFAULT 0". columnTypes compares just the first seven letters,
        // so a sized column is still reported as an integer.
        return column.size != 0 ? " " + name + " INTEGER(" + std::to_string(column.size) + ") DEFAULT 0"
                                : " " + name + " INTEGER  DEFAULT 0";
    case ZvColumnTypeReal:
        return " " + name + " REAL  DEFAULT 0.0";
    case ZvColumnTypeBlob:
        return " " + name + " BLOB";
    // SQLite has no date type of its own; the declared word is kept in the schema, and columnTypes
    // reports DATE with the same code as TEXT.
    case ZvColumnTypeDate:
        return " " + name + " DATE  DEFAULT ''";
    default:
        return " " + name + " TEXT DEFAULT ''";
    }
}

} // namespace

// Probes whether the file can be written before anyone opens it for work. Writable also covers the
// undecided cases (empty path, missing file, a file SQLite cannot open), which are left for the
// real opening to report. `systemError` is set only together with Refused, so a caller must not
// read it after another answer. The probe uses a connection of its own and closes it again.
ZvWriteAccess ZvDatabase::writeAccess(const ZvString* path, int* systemError)
{
    const std::string file = path ? ZvFileManager::fileSystemPath(path) : std::string();
    if (file.empty())
        return ZvWriteAccess::Writable;
    auto refuse = [systemError](int error) {
        if (systemError)
            *systemError = error;
        return ZvWriteAccess::Refused;
    };
    // The journal is made beside the file, so its folder must take new files too. A missing
    // folder is left to whoever tries to make the file.
    const std::string::size_type slash = file.rfind('/');
    // "music.db" gives ".", "/music.db" gives "/" and "/data/music.db" gives "/data".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (::access(folder.c_str(), W_OK) != 0 && errno != ENOENT)
        return refuse(errno);
    if (::access(file.c_str(), F_OK) != 0)
        return ZvWriteAccess::Writable;
    if (::access(file.c_str(), W_OK) != 0)
        return refuse(errno);
    sqlite3* connection = nullptr;
    // Without the create flag a file that vanished since the check above is not made anew. SQLite
    // can hand out a handle even when opening fails, hence the close on that path.
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(connection);
        return ZvWriteAccess::Writable;
    }
    ZvWriteAccess access = ZvWriteAccess::Writable;
    // SQLite may open a file read-only although writing was asked for and still report success, so
    // the result of the open alone does not prove write access.
    if (sqlite3_db_readonly(connection, "main") == 1) {
        access = refuse(EACCES);
    } else {
        // Taking the write lock writes nothing; a file that is no database fails here too and
        // is left to the opening to report.
        sqlite3_busy_timeout(connection, ZvDatabaseSqlite::busyTimeoutMilliseconds);
        // Waits up to the busy timeout, five seconds, for another connection's lock before the
        // answer becomes InUse; a caller on the GUI thread has to reckon with that delay.
        const int result = sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (result == SQLITE_BUSY || result == SQLITE_LOCKED)
            access = ZvWriteAccess::InUse;
        else if (result == SQLITE_READONLY)
            access = refuse(EACCES);
        else if (result == SQLITE_OK)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(connection);
    return access;
}

ZvDatabaseSqlite* ZvDatabaseSqlite::alloc()
{
    return ZvNew("ZvDatabaseSqlite::alloc", [] { return new ZvDatabaseSqlite; });
}

// Fails through ZvFailInit, so the caller must use the returned pointer and not the one from
// alloc. The stored path is what a later reopenWithPath with null opens.
ZvDatabaseSqlite* ZvDatabaseSqlite::initWithPath(const ZvString* path)
{
    if (!path)
        return ZvFailInit(this);
    path_ = ZvString::stringWithString(path);
    if (!open(path_.get(), true))
        return ZvFailInit(this);
    return this;
}

// Does not create a missing file. The read-only state lasts until a reopen: keepsWorkingConnection
// turns such a connection down, and reopenWithPath then opens the file for writing.
ZvDatabaseSqlite* ZvDatabaseSqlite::initReadOnlyWithPath(const ZvString* path)
{
    if (!path)
        return ZvFailInit(this);
    path_ = ZvString::stringWithString(path);
    if (!open(path_.get(), false, true))
        return ZvFailInit(this);
    return this;
}

// Expects that no connection is open, because connection_ is overwritten without closing the old
// one; reopenWithPath calls close first. The members change only after SQLite has accepted the
// file, so a failure leaves connection_ null. `readOnly` wins over `create`.
bool ZvDatabaseSqlite::open(const ZvString* path, bool create, bool readOnly)
{
    const std::string file = ZvFileManager::fileSystemPath(path);
    if (file.empty())
        return false;
    sqlite3* connection = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX |
                      (create && !readOnly ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(connection);
        return false;
    }
    sqlite3_busy_timeout(connection, busyTimeoutMilliseconds);
    // Device and inode identify the file itself, not its name, for the comparison in
    // keepsWorkingConnection. Zeros mean that they could not be read.
    struct stat opened{};
    if (::stat(file.c_str(), &opened) == 0) {
        openDevice_ = opened.st_dev;
        openNode_ = opened.st_ino;
    } else {
        openDevice_ = 0;
        openNode_ = 0;
    }
    connection_ = connection;
    readOnly_ = readOnly;
    return true;
}

void ZvDatabaseSqlite::dropHeldBlock()
{
    // Needs an open connection. The mutex is recursive: the thread that owns the block passes
    // straight through, while another one waits here until that block has ended, and then finds
    // heldLevels_ at 0.
    sqlite3_mutex* mutex = sqlite3_db_mutex(connection_);
    sqlite3_mutex_enter(mutex);
    if (heldLevels_ > 0) {
        // SQLite may already have ended the transaction after a serious error, in which case there
        // is nothing left to roll back. The rollback comes before the mutex is given up, so no
        // other thread's statement can slip into the dying transaction.
        if (!sqlite3_get_autocommit(connection_))
            sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
        for (; heldLevels_ > 0; --heldLevels_)
            sqlite3_mutex_leave(mutex);
        nestedBlocks_ = 0;
        // Gives back the gate entry that settleBlock took when the block opened. The mutex entry
        // of this call itself is left last, below.
        gate_.leave();
    }
    sqlite3_mutex_leave(mutex);
}

// A second call finds connection_ null and does nothing, so the destructor may run after a failed
// init or a failed reopen.
void ZvDatabaseSqlite::close()
{
    if (!connection_)
        return;
    dropHeldBlock();
    // A recordset may outlive the database: the connection then closes with its last statement.
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
}

void ZvDatabaseSqlite::endOwnBlock()
{
    // Only a thread inside can hold the block; any other would wait here for the holder's END.
    if (!gate_.isInside())
        return;
    // This extra entry keeps the thread inside the gate while dropHeldBlock gives the block's own
    // entry back. A thread that is inside for another reason, such as a row callback, holds no
    // block and loses nothing here.
    ZvConnectionGate::Inside inside(gate_);
    if (connection_)
        dropHeldBlock();
}

// A null `path` stands for the stored one. The checks run from cheap to costly, and the first that
// fails makes the caller open the file afresh.
bool ZvDatabaseSqlite::keepsWorkingConnection(const ZvString* path) const
{
    if (!connection_ || readOnly_ || !path_ || (path && !path->isEqualToString(path_.get())))
        return false;
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!files || !files->isReadableFileAtPath(path_.get()))
        return false;
    struct stat now{};
    const std::string file = ZvFileManager::fileSystemPath(path_.get());
    // A file replaced under the same name has another inode. The old connection would go on
    // reading and writing the file it opened, not the one now at the path.
    if (::stat(file.c_str(), &now) != 0 || now.st_dev != openDevice_ || now.st_ino != openNode_)
        return false;
    // Reading the schema makes SQLite go to the file, so a connection whose storage no longer
    // answers is noticed here; the open handle alone would not show it.
    return sqlite3_exec(connection_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Reads path_ inside the gate because a reopen replaces it. The returned pointer holds its own
// reference, so the string outlives such a change.
ZvObjectPtr<ZvString> ZvDatabaseSqlite::path() const
{
    ZvConnectionGate::Inside inside(gate_);
    return path_;
}

bool ZvDatabaseSqlite::reopenWithPath(const ZvString* path)
{
    // Called from inside (a block this thread holds open under a progress dialog that lets a
    // device arrival through): a kept connection keeps the block and its writes too.
    if (gate_.isInside()) {
        ZvConnectionGate::Inside inside(gate_);
        if (keepsWorkingConnection(path))
            return true;
    }
    // A block of this thread ends as closing would end it; it cannot wait for its own END.
    endOwnBlock();
    // Must come after endOwnBlock: the block's gate entry would count as this thread still being
    // inside. `alone` is false when the thread remains inside for another reason, such as a
    // callback of executeWithCallback.
    ZvConnectionGate::Alone alone(gate_);
    if (!alone)
        return false;
    // Asked for the first time by a thread that came from outside, and asked again for the others,
    // as another thread may have reopened the file while this one waited for the gate.
    if (keepsWorkingConnection(path))
        return true;
    // From here on there is no way back to the old connection. When the new file is not readable,
    // connection_ stays null and path_ already holds the new path, so a later reopen with null
    // tries that one.
    close();
    if (path)
        path_ = ZvString::stringWithString(path);
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!path_ || !files || !files->isReadableFileAtPath(path_.get()))
        return false;
    return open(path_.get(), false);
}

// `columns` ends with an entry whose name is null and `indexes` with one whose suffix is null;
// `indexes` itself may be null. The answer is that of CREATE TABLE alone. No transaction is opened
// here, so a caller who wants table and indexes to appear together puts a BEGIN block around the
// call.
bool ZvDatabaseSqlite::createTable(const ZvString* name, const ZvColumnDescriptor* columns,
                                   const ZvIndexDescriptor* indexes)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!connection_ || !name || !columns)
        return false;
    const std::string table = utf8Of(name);
    std::string sql = "CREATE TABLE " + table + " (";
    for (const ZvColumnDescriptor* column = columns; column->name; ++column) {
        if (column != columns)
            sql += ", ";
        sql += columnText(*column);
    }
    sql += ");";
    if (!execute8(sql.c_str(), nullptr))
        return false;
    for (const ZvIndexDescriptor* index = indexes; index && index->suffix; ++index) {
        // Table "Songs" with suffix "Title" and column "Title" gives "CREATE INDEX SongsTitleAsc
        // ON Songs (Title asc)" and a SongsTitleDesc twin.
        const std::string prefix = "CREATE INDEX " + table + index->suffix;
        const std::string target = " ON " + table + " (" + index->column;
        execute8((prefix + "Asc" + target + " asc)").c_str(), nullptr);
        execute8((prefix + "Desc" + target + " desc)").c_str(), nullptr);
    }
    return true;
}

// Makes a single index per entry, without the Asc and Desc endings of createTable: "SongsTitle" in
// the same example. An entry that fails, for instance because the index exists, does not stop the
// ones after it.
void ZvDatabaseSqlite::createIndexes(const ZvString* table, const ZvIndexDescriptor* indexes)
{
    if (!table)
        return;
    const std::string name = utf8Of(table);
    for (const ZvIndexDescriptor* index = indexes; index && index->suffix; ++index) {
        const std::string sql =
            "CREATE INDEX " + name + index->suffix + " ON " + name + " (" + index->column + ")";
        execute8(sql.c_str(), nullptr);
    }
}

bool ZvDatabaseSqlite::execute(const ZvString* sql, ZvDatabaseRecord* record)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!sql || !connection_)
        return false;
    const std::string text = utf8Of(sql);
    return execute8(text.c_str(), record);
}

bool ZvDatabaseSqlite::executeWithValues(const ZvString* sql, const ZvSqlValues& values)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!sql || !connection_) return false;
    const std::string text = utf8Of(sql);
    return execute8(text.c_str(), nullptr, &values);
}

// The common way for execute, executeWithValues and the schema helpers. The callers' gate entries
// nest with the one taken here. `values` reach just the ordinary and SAVEPOINT statements, since
// block statements have nothing to bind.
bool ZvDatabaseSqlite::execute8(const char* text, ZvDatabaseRecord* record, const ZvSqlValues* values)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!connection_)
        return false;
    sqlite3_mutex* mutex = sqlite3_db_mutex(connection_);
    // Held for the whole call, so the block bookkeeping below is seen by one thread at a time.
    sqlite3_mutex_enter(mutex);
    bool ok = false;
    switch (keywordOf(text)) {
    case Keyword::Begin:
        ok = beginBlock(text, record);
        break;
    case Keyword::End:
        ok = endBlock(text, record, false);
        break;
    case Keyword::Rollback:
        ok = endBlock(text, record, true);
        break;
    case Keyword::Savepoint: // outside a block it opens one, which settleBlock then holds
    case Keyword::Other:
        ok = runStatement(text, record, true, values);
        break;
    }
    // Runs after failures too, because SQLite can roll a transaction back by itself on some
    // errors, and the block's mutex entry must then be given up. The leave below returns this
    // call's own entry; an open block keeps the additional one.
    settleBlock();
    sqlite3_mutex_leave(mutex);
    return ok;
}

bool ZvDatabaseSqlite::beginBlock(const char* text, ZvDatabaseRecord* record)
{
    // With heldLevels_ above 0 only the owning thread can get here, as the others wait for the
    // mutex in execute8. For BEGIN, BEGIN, END, END the second BEGIN raises nestedBlocks_ to 1,
    // the first END lowers it to 0 without running anything, and the last END commits.
    if (heldLevels_ > 0 && !sqlite3_get_autocommit(connection_)) {
        // The holding thread opens a block inside its own: only the outermost END commits.
        ++nestedBlocks_;
        return true;
    }
    return runStatement(isPlainBegin(text) ? "BEGIN IMMEDIATE" : text, record, true);
}

bool ZvDatabaseSqlite::endBlock(const char* text, ZvDatabaseRecord* record, bool rollback)
{
    // A rollback ends every level at once, so the count is cleared. An outer END that still
    // follows finds no transaction and answers false.
    if (rollback) {
        nestedBlocks_ = 0;
        return runStatement(text, record, true);
    }
    if (nestedBlocks_ > 0) {
        --nestedBlocks_;
        return true;
    }
    if (runStatement(text, record, true))
        return true;
    // Still busy after every retry: roll back rather than keep the block, and the mutex,
    // open for ever. The caller learns of it from the answer.
    if (!sqlite3_get_autocommit(connection_))
        sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// Trusts the autocommit flag, not the keyword, so a transaction ended by RELEASE of the outermost
// savepoint or by an SQLite error is handled like an END. While a block simply continues, neither
// branch applies. After a BEGIN the mutex is entered twice; the caller's leave takes one away and
// the other stays until the block ends.
void ZvDatabaseSqlite::settleBlock()
{
    sqlite3_mutex* mutex = sqlite3_db_mutex(connection_);
    const bool open = !sqlite3_get_autocommit(connection_);
    if (open && heldLevels_ == 0) {
        // A statement just opened a transaction (BEGIN, a first SAVEPOINT): keep the mutex,
        // which the caller holds already, and a place in the gate until the transaction ends,
        // so a reopen waits for the END.
        sqlite3_mutex_enter(mutex);
        heldLevels_ = 1;
        gate_.enter();
    } else if (!open && heldLevels_ > 0) {
        for (; heldLevels_ > 0; --heldLevels_)
            sqlite3_mutex_leave(mutex);
        nestedBlocks_ = 0;
        gate_.leave();
    }
}

bool ZvDatabaseSqlite::runStatement(const char* text, ZvDatabaseRecord* record, bool retryWhileBusy,
                                    const ZvSqlValues* values)
{
    sqlite3_stmt* statement = nullptr;
    // Just the first statement in `text` is compiled, as the tail is not asked for. Blank text or
    // a lone comment compiles to a null statement without an error and counts as a failure here.
    if (sqlite3_prepare_v2(connection_, text, -1, &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    // Values go before a record. With neither, a statement that has parameters is turned down,
    // because SQLite would silently treat the unbound ones as NULL.
    const bool bound = values   ? bindSqlValues(statement, *values)
                       : record ? bindRecordValues(statement, record)
                                : sqlite3_bind_parameter_count(statement) == 0;
    if (!bound) {
        sqlite3_finalize(statement);
        return false;
    }
    // Counts steps, not repeats: with 12 the twelfth busy answer ends the loop. A step may itself
    // wait for the busy timeout, so with the default of five seconds the total can reach about a
    // minute.
    int attempts = retryWhileBusy ? commitAttempts : 1;
    int result;
    for (;;) {
        // Rows are read and dropped, so a statement that returns some still runs to its end and
        // reports SQLITE_DONE.
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && --attempts > 0) {
            // A reset keeps the bound values, so the next try needs no new binding.
            sqlite3_reset(statement);
            continue;
        }
        break;
    }
    sqlite3_finalize(statement);
    return result == SQLITE_DONE;
}

// The gate is left on return, so a later reopen does not wait for whoever still reads the
// recordset; close relies on sqlite3_close_v2 for that case.
ZvObjectPtr<ZvRecordset> ZvDatabaseSqlite::recordsetWithSql(const ZvString* sql)
{
    if (!sql)
        return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvRecordset>::adopt(ZvRecordsetSqlite::alloc()->initWithStatement(connection_, sql));
}

ZvObjectPtr<ZvRecordset> ZvDatabaseSqlite::recordsetWithValues(const ZvString* sql, const ZvSqlValues& values)
{
    if (!sql) return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvRecordset>::adopt(ZvRecordsetSqlite::alloc()->initWithStatement(connection_, sql, &values));
}

// Answers for the whole list or not at all: an element that is not a string, or a column SQLite
// does not know, makes the result null. The entries keep the order of `names`.
ZvObjectPtr<ZvArray> ZvDatabaseSqlite::columnTypes(const ZvString* table, const ZvArray* names, bool asText)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!table || !names || !connection_)
        return nullptr;
    const std::string tableName = utf8Of(table);
    auto types = ZvMutableArray::arrayWithCapacity(names->count());
    for (uint32_t i = 0; i < names->count(); ++i) {
        const ZvObject* element = names->objectAtIndex(i);
        if (!element->isKindOfClass(&ZvString::classRecord))
            return nullptr;
        const std::string column = utf8Of(static_cast<const ZvString*>(element));
        const char* declared = nullptr;
        if (sqlite3_table_column_metadata(connection_, nullptr, tableName.c_str(), column.c_str(), &declared,
                                          nullptr, nullptr, nullptr, nullptr) != SQLITE_OK)
            return nullptr;
        const std::string_view type = declared ? declared : "";
        if (asText) {
            types->addObject(stringFromUtf8(declared).get());
            continue;
        }
        // The code 5 stays for everything unmatched. INTEGER is compared without regard to case
        // and by its start, so "integer(8)" gives 1; the others must match exactly, so "Text" or
        // "INT" give 5.
        int32_t code = 5;
        if (type.size() >= 7 && sqlite3_strnicmp(type.data(), "INTEGER", 7) == 0)
            code = 1;
        else if (type == "TEXT" || type == "DATE")
            code = 3;
        else if (type == "REAL")
            code = 2;
        else if (type == "BLOB")
            code = 4;
        types->addObject(ZvNumber::numberWithInt(code).get());
    }
    return types;
}

ZvObjectPtr<ZvArray> ZvDatabaseSqlite::columnNames(const ZvString* table)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!table || !connection_)
        return nullptr;
    // The name is quoted as an identifier: whatever the caller passes stays a table name.
    const std::string name = utf8Of(table);
    // %w doubles quotation marks inside the name, which keeps the identifier closed. The statement
    // is compiled but not stepped: the column names are known after preparing, even for an empty
    // table.
    char* sql = sqlite3_mprintf("select * from \"%w\" limit 1", name.c_str());
    sqlite3_stmt* statement = nullptr;
    ZvObjectPtr<ZvArray> result;
    if (sql && sqlite3_prepare_v2(connection_, sql, -1, &statement, nullptr) == SQLITE_OK && statement) {
        const int count = sqlite3_column_count(statement);
        if (count > 0) {
            auto names = ZvMutableArray::arrayWithCapacity(uint32_t(count));
            for (int i = 0; i < count; ++i)
                names->addObject(stringFromUtf8(sqlite3_column_name(statement, i)).get());
            result = names;
        }
    }
    // Finalizing or freeing null does nothing, so success and failure share this cleanup.
    sqlite3_finalize(statement);
    sqlite3_free(sql);
    return result;
}

ZvObjectPtr<ZvMemoryTable> ZvDatabaseSqlite::memoryTableWithSql(const ZvString* sql, char* errorBuffer,
                                                               int32_t errorBufferSize)
{
    if (!sql)
        return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvMemoryTable>::adopt(
        ZvMemoryTableSqlite::alloc()->initWithSql(connection_, sql, errorBuffer, errorBufferSize));
}

ZvObjectPtr<ZvMemoryTable> ZvDatabaseSqlite::memoryTableWithStoredSql(const ZvString* sql,
                                                                     const ZvDatabaseRecord* parameters)
{
    if (!sql)
        return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvMemoryTable>::adopt(
        ZvMemoryTableSqlite::alloc()->initWithReadOnlySql(connection_, sql, parameters));
}

ZvObjectPtr<ZvMemoryTable> ZvDatabaseSqlite::memoryTableWithStoredSql(const ZvString* sql,
                                                                     const ZvDatabaseRecord* parameters,
                                                                     char* errorBuffer, int32_t errorBufferSize)
{
    if (!sql)
        return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvMemoryTable>::adopt(ZvMemoryTableSqlite::alloc()->initWithReadOnlySql(
        connection_, sql, parameters, errorBuffer, errorBufferSize));
}

ZvObjectPtr<ZvRecordset> ZvDatabaseSqlite::recordsetWithStoredSql(const ZvString* sql,
                                                                 const ZvDatabaseRecord* parameters)
{
    if (!sql)
        return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvRecordset>::adopt(ZvRecordsetSqlite::alloc()->initWithReadOnlySql(connection_, sql, parameters));
}

// Answers true only when the last row was reached; a callback that stops early makes it false,
// even though rows were delivered.
bool ZvDatabaseSqlite::executeStoredSqlWithCallback(void* context, const ZvString* sql,
                                                    const ZvDatabaseRecord* parameters, ZvDatabaseRowCallback callback)
{
    sqlite3_stmt* statement = nullptr;
    {
        // The statement keeps its connection alive, also through a reopen: the rows are read
        // outside the gate, so a callback may take as long as it likes.
        ZvConnectionGate::Inside inside(gate_);
        if (!sql || !connection_ || !callback)
            return false;
        statement = prepareReadOnlyStatement(connection_, utf8Of(sql), parameters);
    }
    if (!statement)
        return false;
    const int columns = sqlite3_column_count(statement);
    // At least one element, so data() gives the callback a real array even when the statement has
    // no columns.
    std::vector<char*> values(size_t(columns > 0 ? columns : 1));
    std::vector<char*> names(values.size());
    for (int c = 0; c < columns; ++c)
        names[size_t(c)] = const_cast<char*>(sqlite3_column_name(statement, c));
    int result;
    bool stopped = false;
    // Rows are handed over one at a time, so a caller sees the first long before the last
    // is read; the connection is not held between rows.
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        // The texts belong to SQLite and last until the next step, so a callback that wants to
        // keep one must copy it. SQL NULL arrives as a null pointer.
        for (int c = 0; c < columns; ++c)
            values[size_t(c)] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(statement, c)));
        if (callback(context, columns, values.data(), names.data()) != 0) {
            stopped = true;
            break;
        }
    }
    // After a reopen this may be the last statement of the old connection, which SQLite then frees
    // here.
    sqlite3_finalize(statement);
    return !stopped && result == SQLITE_DONE;
}

// Zero steps switch the handler off when the callback is null. The handler belongs to the
// connection, so it has to be set again once a reopen has opened a new one.
void ZvDatabaseSqlite::setProgressHandler(ZvDatabaseProgressCallback callback, void* context)
{
    ZvConnectionGate::Inside inside(gate_);
    if (connection_)
        sqlite3_progress_handler(connection_, callback ? progressSteps : 0, callback, context);
}

// Differs from memoryTableWithValues in the last argument alone, true here and false there; keep
// the two apart when changing either.
ZvObjectPtr<ZvMemoryTable> ZvDatabaseSqlite::memoryTableWithStoredSql(const ZvString* sql, const ZvSqlValues& values)
{
    if (!sql) return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvMemoryTable>::adopt(
        ZvMemoryTableSqlite::alloc()->initWithStatement(connection_, sql, values, true));
}

ZvObjectPtr<ZvMemoryTable> ZvDatabaseSqlite::memoryTableWithValues(const ZvString* sql, const ZvSqlValues& values)
{
    if (!sql) return nullptr;
    ZvConnectionGate::Inside inside(gate_);
    return ZvObjectPtr<ZvMemoryTable>::adopt(
        ZvMemoryTableSqlite::alloc()->initWithStatement(connection_, sql, values, false));
}

// sqlite3_exec runs the whole text, several statements included, without going through execute8: a
// plain BEGIN stays deferred, inner BEGINs are not counted and busy answers are not retried.
// settleBlock still takes over a transaction the text leaves open. The callback runs with the gate
// and the mutex held, so other threads wait for it.
bool ZvDatabaseSqlite::executeWithCallback(void* context, const ZvString* sql, ZvDatabaseRowCallback callback,
                                           char* errorBuffer, int32_t errorBufferSize)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!sql || !connection_)
        return false;
    const std::string text = utf8Of(sql);
    char* message = nullptr;
    sqlite3_mutex* mutex = sqlite3_db_mutex(connection_);
    sqlite3_mutex_enter(mutex);
    const int result = sqlite3_exec(connection_, text.c_str(), callback, context, &message);
    settleBlock();
    sqlite3_mutex_leave(mutex);
    if (result == SQLITE_OK)
        return true;
    copyErrorMessage(errorBuffer, errorBufferSize, message ? message : sqlite3_errstr(result));
    sqlite3_free(message);
    return false;
}

ZvObjectPtr<ZvRecordset> ZvDatabaseSqlite::reservedRecordset(const ZvString*) { return nullptr; }

// Looks in the main schema, so temporary objects are not found. The comparison respects case:
// "songs" does not find a table created as "Songs".
bool ZvDatabaseSqlite::schemaObjectExists(const char* type, const ZvString* name)
{
    ZvConnectionGate::Inside inside(gate_);
    if (!connection_ || !name)
        return false;
    sqlite3_stmt* statement = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(connection_, "SELECT name FROM sqlite_master WHERE type=?1 AND name=?2;", -1, &statement,
                           nullptr) == SQLITE_OK) {
        const std::string text = utf8Of(name);
        sqlite3_bind_text(statement, 1, type, -1, SQLITE_STATIC);
        // Copied by SQLite because `text` ends with this block, before the statement is finalized;
        // `type` is a literal from the callers below and needs no copy.
        sqlite3_bind_text(statement, 2, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        found = sqlite3_step(statement) == SQLITE_ROW;
    }
    sqlite3_finalize(statement);
    return found;
}

bool ZvDatabaseSqlite::tableExists(const ZvString* name) { return schemaObjectExists("table", name); }

bool ZvDatabaseSqlite::triggerExists(const ZvString* name) { return schemaObjectExists("trigger", name); }

bool ZvDatabaseSqlite::indexExists(const ZvString* name) { return schemaObjectExists("index", name); }

// Gives 0 without a connection or before its first insert. The value is shared by the threads on
// this connection, so read it inside the same BEGIN block as the insert to be sure it is yours.
ZvObjectPtr<ZvNumber> ZvDatabaseSqlite::lastInsertRowId()
{
    ZvConnectionGate::Inside inside(gate_);
    return ZvNumber::numberWithLongLong(connection_ ? sqlite3_last_insert_rowid(connection_) : 0);
}

// The flag belongs to the connection, so this is also true while another thread holds a block.
bool ZvDatabaseSqlite::isInTransaction() const
{
    ZvConnectionGate::Inside inside(gate_);
    return connection_ && !sqlite3_get_autocommit(connection_);
}

// Zero or less turns waiting off. runStatement still repeats a busy statement up to its limit,
// then without a pause between tries.
void ZvDatabaseSqlite::setBusyTimeout(int32_t milliseconds)
{
    ZvConnectionGate::Inside inside(gate_);
    if (connection_) sqlite3_busy_timeout(connection_, milliseconds);
}

const CLASSINFO* ZvDatabaseSqlite::classInfo() const { return &classRecord; }

ZvDatabaseSqlite::~ZvDatabaseSqlite() { close(); }

} // namespace Zelvora::Database
