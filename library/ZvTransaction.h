// ZvTransaction: one BEGIN ... END block on a database, held by the operation that writes
// several statements. The first failed statement rolls the whole block back, every later
// statement is refused, and commit answers false: a multi-statement operation lands whole or
// not at all. Lives on the stack of the thread that owns the connection's block.
//
//     ZvTransaction block(database);
//     block.run(u"update queries set Row=Row+1 where Row>?1", {row});
//     block.run(u"insert into queries (Name,Row) values (?1,?2)", {name, row + 1});
//     return block.commit();
//
// When BEGIN is refused (the file stays busy after every retry) nothing runs and commit
// answers false. A block opened inside another (an operation that calls another) joins it: a
// failure in the inner one rolls back the outer one, whose later statements are refused.
#pragma once

#include "library/ZvSqlValue.h"

namespace Zelvora::Database {

class ZvDatabase;
class ZvDatabaseRecord;
class ZvMemoryTable;

class ZvTransaction
{
public:
    // Runs BEGIN on the database (may be null: then every call fails).
    explicit ZvTransaction(ZvDatabase* database);
    // Rolls back a block that was neither committed nor rolled back.
    ~ZvTransaction();

    ZvTransaction(const ZvTransaction&) = delete;
    ZvTransaction& operator=(const ZvTransaction&) = delete;

    // True while the block is open and nothing in it has failed.
    bool isGood() const;
    // Runs one statement inside the block; false (and the block rolled back) when it fails or
    // the block is no longer good.
    bool run(const char16_t* sql, const ZvSqlValues& values = {});
    bool run(const ZvString* sql, const ZvSqlValues& values = {});
    // Inserts the record into the table inside the block, as run does.
    bool insertRecord(const char16_t* table, ZvDatabaseRecord* record);
    // Records the failure of a step that is no statement (a read, a missing row): rolls back.
    // Answers false, so that `return block.fail();` reads as the operation's answer.
    bool fail();
    // END when the block is good (a refused END rolls back); otherwise ROLLBACK. True only when
    // the block's work was committed.
    bool commit();

private:
    bool check(bool succeeded);

    ZvDatabase* database_;
    bool open_ = false;
};

} // namespace Zelvora::Database
