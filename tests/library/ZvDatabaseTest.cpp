// The database access layer on real files: table creation text, statements, cursors, memory
// tables, records, column metadata, the read-only path for stored SQL and BEGIN/END blocks.
#include "library/ZvDatabaseSqlite.h"
#include "library/ZvStoredSql.h"
#include "library/ZvTransaction.h"
#include "platform/PlatformKeyboard.h"
#include "tests/library/LibraryFixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace LibraryTest;

namespace {

// Has a column for each named type. The array carries no count, so the entry with the null name
// ends it. Of the sizes given here, the 2 of Flags shows up in the created text and the 6 and 2 of
// Bpm do not.
const ZvColumnDescriptor sampleColumns[] = {
    {"Key", ZvColumnTypeKey, 0, 0},  {"Flags", ZvColumnTypeInteger, 2, 0}, {"Bpm", ZvColumnTypeReal, 6, 2},
    {"Title", ZvColumnTypeText, 0, 0}, {"Added", ZvColumnTypeDate, 0, 0},  {"Data", ZvColumnTypeBlob, 0, 0},
    {nullptr, 0, 0, 0},
};
// Pairs an index name with its column; a null pair ends the list. The table name is put in front,
// so this entry becomes tTitleAsc and tTitleDesc when the table is created.
const ZvIndexDescriptor sampleIndexes[] = {{"Title", "Title"}, {nullptr, nullptr}};

class DatabaseTest : public testing::Test
{
protected:
    // Each test gets its own folder, file and table t, so row keys start at 1. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override
    {
        path = freshFolder() + "/test.db";
        database = ZvDatabase::databaseWithPath(zv(path).get());
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->createTable(zv("t").get(), sampleColumns, sampleIndexes));
    }

    bool run(const std::string& sql) { return database->execute(zv(sql).get()); }

    // Kept so that tests can open a second connection to the same file or put another file in its
    // place.
    std::string path;
    ZvObjectPtr<ZvDatabase> database;
};

} // namespace

TEST_F(DatabaseTest, CreateTableWritesColumnTexts)
{
    // The comparison is exact, spaces included. A type without a written width leaves two spaces
    // before DEFAULT, while Key and Data get no default at all. An inserted row that omits Data
    // therefore holds NULL there, but 0.0 in Bpm and an empty text in Title.
    EXPECT_EQ(scalarText(database.get(), "select sql from sqlite_master where name='t'"),
              "CREATE TABLE t ( Key INTEGER PRIMARY KEY,  Flags INTEGER(2) DEFAULT 0,  Bpm REAL  DEFAULT 0.0,  "
              "Title TEXT DEFAULT '',  Added DATE  DEFAULT '',  Data BLOB)");
    // One descriptor gives two indexes, one for each sort direction.
    EXPECT_EQ(columnValues(database.get(), "select name from sqlite_master where type='index' order by name"),
              (std::vector<std::string>{"tTitleAsc", "tTitleDesc"}));
    EXPECT_EQ(scalarText(database.get(), "select sql from sqlite_master where name='tTitleDesc'"),
              "CREATE INDEX tTitleDesc ON t (Title desc)");
}

TEST_F(DatabaseTest, CreateTableColumnTextsForEveryTypeCode)
{
    // A width is written for integers alone, and only when it is not 0: 8 gives INTEGER(8), while
    // the 9 of the text column and the 3 of the real one vanish. The bare type code 9 ends up as
    // TEXT.
    const struct
    {
        ZvColumnDescriptor column;
        const char* text;
    } cases[] = {
        {{"A", ZvColumnTypeInteger, 0, 0}, "A INTEGER  DEFAULT 0"},
        {{"A", ZvColumnTypeInteger, 8, 0}, "A INTEGER(8) DEFAULT 0"},
        {{"A", ZvColumnTypeReal, 0, 3}, "A REAL  DEFAULT 0.0"},
        {{"A", ZvColumnTypeText, 9, 0}, "A TEXT DEFAULT ''"},
        {{"A", 9, 0, 0}, "A TEXT DEFAULT ''"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs a table of its own, c0 to c4, because creating a table that exists
        // fails.
        const std::string table = "c" + std::to_string(n++);
        const ZvColumnDescriptor columns[] = {c.column, {nullptr, 0, 0, 0}};
        ASSERT_TRUE(database->createTable(zv(table).get(), columns, nullptr)) << c.text;
        EXPECT_EQ(scalarText(database.get(), "select sql from sqlite_master where name='" + table + "'"),
                  "CREATE TABLE " + table + " ( " + c.text + ")");
    }
}

TEST_F(DatabaseTest, CreateTableOnExistingTableFailsWithoutIndexes)
{
    const ZvIndexDescriptor more[] = {{"Flags", "Flags"}, {nullptr, nullptr}};
    // The table exists already, so the call stops there and does not go on to the indexes it was
    // given.
    EXPECT_FALSE(database->createTable(zv("t").get(), sampleColumns, more));
    EXPECT_FALSE(database->indexExists(u"tFlagsAsc"));
    database->createIndexes(zv("t").get(), more);
    // Called on its own, createIndexes makes the index under the plain name tFlags, without the
    // Asc and Desc endings that createTable adds.
    EXPECT_TRUE(database->indexExists(u"tFlags"));
    database->createIndexes(zv("t").get(), more); // exists already: ignored
    EXPECT_TRUE(database->indexExists(u"tFlags"));
}

TEST_F(DatabaseTest, ExecuteRunsOnlyTheFirstStatement)
{
    // The text after the first semicolon is dropped without an error: the call succeeds and one
    // row arrives, not two.
    EXPECT_TRUE(run("insert into t (Title) values ('a'); insert into t (Title) values ('b')"));
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from t"), 1);
    // A query counts as success here even though its rows go nowhere.
    EXPECT_TRUE(run("select * from t"));
    EXPECT_FALSE(run("selec * frm t"));
    // The cast gives the null pointer a type, since execute also takes u"" literals.
    EXPECT_FALSE(database->execute(static_cast<const ZvString*>(nullptr)));
}

TEST_F(DatabaseTest, RecordsetStandsOnFirstRowAndRestarts)
{
    // A query without rows gives a null pointer rather than an empty cursor, so callers test the
    // pointer before reading.
    EXPECT_FALSE(database->recordsetWithSql(u"select Title from t"));
    for (const char* title : {"one", "two", "three"})
        ASSERT_TRUE(run(std::string("insert into t (Title) values ('") + title + "')"));
    auto rows = database->recordsetWithSql(u"select Key, Title, Bpm, Data, Flags from t order by Key");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->columnCount(), 5);
    EXPECT_EQ(utf8(rows->columnNameAt(1).get()), "Title");
    EXPECT_EQ(utf8(ZvDynamicCast<ZvString>(rows->valueAtColumn(1)).get()), "one");
    EXPECT_EQ(rows->cellTypeAt(0), ZvCellTypeInteger);
    EXPECT_EQ(rows->cellTypeAt(2), ZvCellTypeFloat);
    // Data has no default, so leaving it out of the insert stores NULL. Bpm, left out as well,
    // reads as a float from its default of 0.0.
    EXPECT_EQ(rows->cellTypeAt(3), ZvCellTypeNull);
    EXPECT_FALSE(rows->valueAtColumn(3));
    // Starts at 1 because the cursor already stands on the first row when it is returned. A loop
    // that called moveNext before reading would skip that row.
    int count = 1;
    while (rows->moveNext())
        ++count;
    EXPECT_EQ(count, 3);
    // Works even after moveNext has run off the end: the cursor starts over from the first row.
    ASSERT_TRUE(rows->moveFirst());
    EXPECT_EQ(utf8(ZvDynamicCast<ZvString>(rows->valueAtColumn(1)).get()), "one");
}

TEST_F(DatabaseTest, RecordWritesNumbersExactlyWhateverTheLocale)
{
    // A decimal comma in the process locale must not reach the SQL text.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A copy is needed because the next setlocale call may overwrite the text behind the returned
    // pointer.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    // The second number is 2^53 + 1, the first whole number a double cannot hold. Sent through a
    // double it would come back ending in 992, so the exact text shows that it stayed an integer
    // all the way.
    const struct
    {
        ZvObjectPtr<ZvNumber> value;
        const char* column;
        const char* stored;
        const char* type;
    } cases[] = {
        {ZvNumber::numberWithInt(2), "Flags", "2", "integer"},
        {ZvNumber::numberWithLongLong(9007199254740993LL), "Flags", "9007199254740993", "integer"},
        {ZvNumber::numberWithDouble(0.1), "Bpm", "0.1", "real"},
        {ZvNumber::numberWithDouble(120.123456789012), "Bpm", "120.123456789012", "real"},
        {ZvNumber::numberWithDouble(-1e-7), "Bpm", "-1.0e-07", "real"},
    };
    for (const auto& c : cases) {
        // Leaves one row for each case, so the selects below need no condition.
        ASSERT_TRUE(run("delete from t"));
        auto record = ZvDatabaseRecord::databaseRecord();
        record->setValueForKey(c.value.get(), zv(c.column).get());
        ASSERT_TRUE(database->insertRecord(u"t", record.get())) << c.stored;
        EXPECT_EQ(scalarText(database.get(), std::string("select ") + c.column + " from t"), c.stored);
        EXPECT_EQ(scalarText(database.get(), std::string("select typeof(") + c.column + ") from t"), c.type);
        // The text SQLite gives for a real may be rounded, so equal text does not prove an equal
        // value. Reading the cell back as a double and comparing it exactly does.
        if (std::string(c.type) == "real") {
            auto rows = database->recordsetWithSql(zv(std::string("select ") + c.column + " from t").get());
            ASSERT_TRUE(rows);
            EXPECT_EQ(ZvDynamicCast<ZvNumber>(rows->valueAtColumn(0))->doubleValue(), c.value->doubleValue());
        }
    }
    auto record = ZvDatabaseRecord::databaseRecord();
    record->setValueForKey(ZvNumber::numberWithInt(2).get(), u"Flags");
    // The record writes the column names and matching named parameters, not the values. The 2 does
    // not appear in the text, so no number formatting can reach the SQL.
    EXPECT_EQ(utf8(record->valuesSql().get()), "(Flags ) VALUES ( :Flags );");
    // The locale belongs to the whole process, so later tests would otherwise run with the decimal
    // comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(DatabaseTest, RecordTextAndBlobRoundTrip)
{
    // The zeros at the start and end would cut the value short if it were handled as a C string,
    // and the quote would end a literal spliced into SQL. All 6 bytes must come back.
    const unsigned char bytes[] = {0, 1, 2, 0xFF, '\'', 0};
    auto record = ZvDatabaseRecord::databaseRecord();
    record->setValueForKey(zv("it's \"quoted\"").get(), u"Title");
    record->setValueForKey(ZvData::dataWithBytes(bytes, sizeof bytes).get(), u"Data");
    auto values = utf8(record->valuesSql().get());
    // Every value is bound: no text of the record reaches the statement.
    EXPECT_EQ(values.find("quoted"), std::string::npos) << values;
    EXPECT_NE(values.find(":Title"), std::string::npos) << values;
    EXPECT_NE(values.find(":Data"), std::string::npos) << values;
    ASSERT_TRUE(database->insertRecord(u"t", record.get()));
    auto rows = database->recordsetWithSql(u"select Title, Data from t");
    ASSERT_TRUE(rows);
    EXPECT_EQ(utf8(ZvDynamicCast<ZvString>(rows->valueAtColumn(0)).get()), "it's \"quoted\"");
    auto data = ZvDynamicCast<ZvData>(rows->valueAtColumn(1));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->length(), sizeof bytes);
    EXPECT_EQ(std::memcmp(data->bytes(), bytes, sizeof bytes), 0);
    // Key is an INTEGER PRIMARY KEY and so the row id itself; the first row of a fresh table gets
    // 1.
    EXPECT_EQ(database->lastInsertRowId()->longLongValue(), 1);

    auto empty = ZvDatabaseRecord::databaseRecord();
    // A record without any values has no columns to name, and inserting it fails instead of adding
    // a row of defaults.
    EXPECT_FALSE(database->insertRecord(u"t", empty.get()));
}

TEST_F(DatabaseTest, MemoryTableBoundsAndNulls)
{
    ASSERT_TRUE(run("insert into t (Title, Data) values ('x', NULL)"));
    auto table = database->memoryTableWithSql(u"select Title, Data from t");
    ASSERT_TRUE(table);
    // The arguments of valueAt and isNullAt are column first, then row. With 2 columns and 1 row,
    // the valid pairs are (0, 0) and (1, 0).
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(utf8(table->valueAt(0, 0).get()), "x"); // row 0 is data, not the header
    EXPECT_FALSE(table->isNullAt(0, 0));
    EXPECT_TRUE(table->isNullAt(1, 0));
    // NULL reads as an empty text, so a caller who must tell the two apart has to ask isNullAt.
    EXPECT_EQ(utf8(table->valueAt(1, 0).get()), "");
    // One step below and one step past the end in each direction. Outside the table a cell behaves
    // like NULL, so reading past the end gives an empty text instead of a failure.
    for (auto [column, row] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 1}}) {
        EXPECT_EQ(utf8(table->valueAt(column, row).get()), "");
        EXPECT_TRUE(table->isNullAt(column, row));
    }
}

TEST_F(DatabaseTest, ErrorTextIsAlwaysTerminated)
{
    char buffer[8];
    // The filler shows which bytes were written: a Z still standing past the given size means the
    // error text kept within it.
    std::memset(buffer, 'Z', sizeof buffer);
    // The size counts the terminator. Given 5, the message is cut to 4 characters, the zero goes
    // to index 4, and index 5 is the first byte that must stay untouched.
    EXPECT_FALSE(database->memoryTableWithSql(zv("select missingColumn from nowhere").get(), buffer, 5));
    EXPECT_EQ(std::strlen(buffer), 4u);
    EXPECT_EQ(buffer[5], 'Z');

    std::memset(buffer, 'Z', sizeof buffer);
    // The same rule on the other route: size 3 leaves 2 characters and the zero, and index 3 keeps
    // its Z. The null callback is allowed.
    EXPECT_FALSE(database->executeWithCallback(nullptr, zv("select missingColumn from nowhere").get(), nullptr, buffer, 3));
    EXPECT_EQ(std::strlen(buffer), 2u);
    EXPECT_EQ(buffer[3], 'Z');

    char full[128] = {};
    EXPECT_FALSE(database->executeWithCallback(nullptr, zv("select missingColumn from nowhere").get(), nullptr, full,
                                               sizeof full));
    // With room enough the message is SQLite's own, so this also shows that the short buffers
    // above held the start of a real error text.
    EXPECT_NE(std::string(full).find("no such"), std::string::npos) << "[" << full << "]";
}

TEST_F(DatabaseTest, ExecuteWithCallbackPassesRowsAndStops)
{
    ASSERT_TRUE(run("insert into t (Title) values ('a')"));
    ASSERT_TRUE(run("insert into t (Title) values ('b')"));
    std::vector<std::string> seen;
    // The callback is a plain function pointer, so the lambda captures nothing and gets the vector
    // through the context argument. Returning 0 asks for the next row. The first value can be used
    // as a string because both titles are set; a NULL column would arrive as a null pointer.
    auto collect = [](void* context, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(context)->push_back(values[0]);
        return 0;
    };
    EXPECT_TRUE(database->executeWithCallback(&seen, zv("select Title from t order by Key").get(), collect, nullptr, 0));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    // A result other than 0 stops after the current row, and the whole call then reports failure
    // even though the statement itself is valid.
    auto stop = [](void*, int, char**, char**) { return 1; };
    EXPECT_FALSE(database->executeWithCallback(nullptr, zv("select Title from t").get(), stop, nullptr, 0));
}

TEST_F(DatabaseTest, ColumnMetadata)
{
    auto names = database->columnNames(zv("t").get());
    ASSERT_TRUE(names);
    ASSERT_EQ(names->count(), 6u);
    // The names come in the order of the table's columns, counted from 0, so index 4 is the fifth
    // entry of sampleColumns.
    EXPECT_EQ(utf8(static_cast<ZvString*>(names->objectAtIndex(4))), "Added");

    auto codes = database->columnTypes(zv("t").get(), names.get(), false);
    ASSERT_TRUE(codes);
    // The codes follow SQLite's storage classes: 1 integer, 2 float, 3 text, 4 blob. Key and Flags
    // share 1, and the date column counts as text.
    const int32_t expected[] = {1, 1, 2, 3, 3, 4};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<ZvNumber*>(codes->objectAtIndex(i))->intValue(), expected[i]) << i;
    // The last argument switches from codes to the declared type text, with its width.
    auto texts = database->columnTypes(zv("t").get(), names.get(), true);
    ASSERT_TRUE(texts);
    EXPECT_EQ(utf8(static_cast<ZvString*>(texts->objectAtIndex(1))), "INTEGER(2)");

    auto unknown = ZvArray::arrayWithObject(zv("Missing").get());
    // One unknown column fails the whole request, so the result does not come back shorter than
    // the list of names.
    EXPECT_FALSE(database->columnTypes(zv("t").get(), unknown.get(), false));
    // An empty list of names is no error: it gives an empty array, not a null pointer.
    EXPECT_EQ(database->columnTypes(zv("t").get(), ZvArray::array().get(), false)->count(), 0u);
    EXPECT_FALSE(database->columnNames(zv("missing").get()));
    // A table name is only ever a name.
    EXPECT_FALSE(database->columnNames(zv("t; drop table t").get()));
    // Had the semicolon ended a statement above, the drop would have run and t would be gone.
    EXPECT_TRUE(database->tableExists(u"t"));
}

TEST_F(DatabaseTest, ExistenceChecksBindTheName)
{
    ASSERT_TRUE(run("create trigger tr after insert on t begin select 1; end"));
    EXPECT_TRUE(database->tableExists(u"t"));
    EXPECT_TRUE(database->triggerExists(u"tr"));
    EXPECT_TRUE(database->indexExists(u"tTitleAsc"));
    // Each check looks at one kind of object: the trigger tr is no table, and the table t is no
    // index.
    EXPECT_FALSE(database->tableExists(u"tr"));
    EXPECT_FALSE(database->indexExists(u"t"));
    // Spliced into the SQL, this name would turn the condition into one that is true for every row
    // and report a table. Bound, it is just an odd name that nothing has.
    EXPECT_FALSE(database->tableExists(u"x' OR '1'='1"));
    EXPECT_FALSE(database->tableExists(u"it's"));
}

TEST_F(DatabaseTest, SetValueAtColumnWritesTheRowByKey)
{
    ASSERT_TRUE(run("insert into t (Flags, Bpm, Title, Data) values (1, 1.5, 'old', x'01')"));
    ASSERT_TRUE(run("insert into t (Flags, Title) values (7, 'other')"));
    // Key is among the selected columns because the writes below find their row by it.
    auto rows = database->recordsetWithSql(u"select Key, Flags, Bpm, Title, Data, Added from t where Key=1");
    ASSERT_TRUE(rows);
    // Nine thousand million does not fit in 32 bits, so a write through a plain int would store
    // another number.
    rows->setValueAtColumn(1, ZvNumber::numberWithLongLong(9000000000LL).get());
    // The tiny addend sits in the twelfth decimal place. A number written with few digits would
    // lose it, and the exact comparison further down would fail.
    rows->setValueAtColumn(2, ZvNumber::numberWithDouble(0.1 + 1e-12).get());
    rows->setValueAtColumn(3, zv("it's new").get());
    // A text is not accepted for a blob cell: the write is left out and the stored byte stays 01.
    rows->setValueAtColumn(4, zv("not a blob").get());
    EXPECT_EQ(utf8(ZvDynamicCast<ZvString>(rows->valueAtColumn(3)).get()), "old"); // the cursor keeps its row
    EXPECT_EQ(scalarInt(database.get(), "select Flags from t where Key=1"), 9000000000LL);
    auto bpm = database->recordsetWithSql(u"select Bpm from t where Key=1");
    EXPECT_EQ(ZvDynamicCast<ZvNumber>(bpm->valueAtColumn(0))->doubleValue(), 0.1 + 1e-12);
    EXPECT_EQ(scalarText(database.get(), "select Title from t where Key=1"), "it's new");
    EXPECT_EQ(scalarText(database.get(), "select hex(Data) from t where Key=1"), "01");
    // The neighbouring row is unchanged, which shows that the writes were limited to the cursor's
    // key.
    EXPECT_EQ(scalarText(database.get(), "select Title from t where Key=2"), "other");

    ASSERT_TRUE(run("update t set Added=NULL where Key=1"));
    auto nulls = database->recordsetWithSql(u"select Key, Added from t where Key=1");
    // A cell that holds NULL when the cursor reads it is left as it is; the new text is dropped
    // without an error. The type is checked because a NULL and an empty text read alike.
    nulls->setValueAtColumn(1, zv("2020-01-01").get());
    EXPECT_EQ(scalarText(database.get(), "select typeof(Added) from t where Key=1"), "null");
}

TEST_F(DatabaseTest, ReopenMissingFileStaysClosed)
{
    const std::string missing = freshFolder() + "/missing.db";
    // The old connection is given up before the new file is known to open. After a failed reopen
    // the object stays closed, and the calls below report failure instead of working on the former
    // file.
    EXPECT_FALSE(database->reopenWithPath(zv(missing).get()));
    EXPECT_FALSE(run("select 1"));
    EXPECT_FALSE(database->tableExists(u"t"));
    // With an open connection the same empty list gives an empty array; the null pointer here
    // comes from the closed connection.
    EXPECT_FALSE(database->columnTypes(zv("t").get(), ZvArray::array().get(), false));
    // The path already names the file that could not be opened.
    EXPECT_EQ(utf8(database->path().get()), missing);
    // SQLite would by default create a missing file on opening. A reopen must not leave an empty
    // database behind.
    EXPECT_FALSE(std::ifstream(missing).good());

    // The object is not spent by the failure: a later reopen with a good path brings it back.
    EXPECT_TRUE(database->reopenWithPath(zv(path).get()));
    EXPECT_TRUE(database->tableExists(u"t"));
    EXPECT_FALSE(ZvDatabase::databaseWithPath(nullptr));
}

// A temporary table lives only as long as its connection: it tells a kept connection from a new
// one. The path stays, is given again, names another file, or names a new file put in place of
// the open one (a library copied back over itself).
TEST_F(DatabaseTest, ReopenKeepsTheConnectionOnlyWhileItsFileStaysInPlace)
{
    enum class Change { SamePath, NoPath, OtherFile, FileReplaced };
    const struct
    {
        const char* name;
        Change change;
        bool kept;
    } cases[] = {
        {"the same path", Change::SamePath, true},
        {"no path", Change::NoPath, true},
        {"another file", Change::OtherFile, false},
        {"a new file at the same path", Change::FileReplaced, false},
    };
    const std::string other = freshFolder() + "/other.db";
    ASSERT_TRUE(run("insert into t (Title) values ('first')"));
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Brings the object back to the first file, since the case before may have left it on
        // another one.
        ASSERT_TRUE(database->reopenWithPath(zv(path).get()));
        // The marker may still be there from the case before, when that case kept its connection.
        ASSERT_TRUE(run("create temp table if not exists marker (x)"));
        std::string expectedPath = path;
        std::string expectedTitle = "first";
        if (entry.change == Change::OtherFile) {
            std::filesystem::copy_file(path, other, std::filesystem::copy_options::overwrite_existing);
            auto copy = ZvDatabase::databaseWithPath(zv(other).get());
            // The copies get a title of their own, so the title read at the end tells which file
            // the connection really reads.
            ASSERT_TRUE(copy->execute(u"update t set Title='other'"));
            expectedPath = other;
            expectedTitle = "other";
        }
        if (entry.change == Change::FileReplaced) {
            const std::string copyPath = path + ".copy";
            std::filesystem::copy_file(path, copyPath, std::filesystem::copy_options::overwrite_existing);
            auto copy = ZvDatabase::databaseWithPath(zv(copyPath).get());
            ASSERT_TRUE(copy->execute(u"update t set Title='replaced'"));
            // Closes the connection to the copy before the file is moved, so that nothing holds it
            // under its old name.
            copy = nullptr;
            // The rename puts a different file under an unchanged path, while the open connection
            // still holds the old one. Comparing path texts would miss this; the file itself has
            // to be compared.
            std::filesystem::rename(copyPath, path);
            expectedTitle = "replaced";
        }
        const ZvObjectPtr<ZvString> given =
            entry.change == Change::NoPath ? nullptr : zv(entry.change == Change::OtherFile ? other : path);
        EXPECT_TRUE(database->reopenWithPath(given.get()));
        // A temporary table belongs to one connection, so this select fails as soon as a new one
        // has been opened.
        EXPECT_EQ(run("select x from temp.marker"), entry.kept);
        // Without a path given, the object keeps the path it had.
        EXPECT_EQ(utf8(database->path().get()), expectedPath);
        EXPECT_EQ(scalarText(database.get(), "select Title from t where Key=1"), expectedTitle);
        if (entry.change == Change::FileReplaced) {
            // Puts back the title that a case expects to find in the file at this path.
            ASSERT_TRUE(run("update t set Title='first' where Key=1"));
        }
    }
    // The file gone from the path: the connection to it goes too.
    ASSERT_TRUE(database->reopenWithPath(zv(path).get()));
    // An open connection can outlive the name of its file. The reopen looks at the path, finds
    // nothing there and closes the object.
    std::filesystem::remove(path);
    EXPECT_FALSE(database->reopenWithPath(zv(path).get()));
    EXPECT_FALSE(run("select 1"));
}

// A reopen asked for by the thread that holds a block open (a device arrival let through by
// the progress dialog of a long write): a kept connection keeps the block, whose rows all land
// at its END; a new file at the path ends the block as closing does: its rows are gone and
// what follows lands on its own.
TEST_F(DatabaseTest, AReopenInsideItsOwnBlockKeepsTheBlockWithTheConnection)
{
    const struct
    {
        const char* name;
        bool replaced;
        int32_t rowsAfter;
    } cases[] = {
        {"the file in place", false, 2},
        {"a new file at the path", true, 1},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(database->reopenWithPath(zv(path).get()));
        // Both cases start from an empty table, so the counts below are those of this round alone.
        // It comes before BEGIN and is thus committed on its own.
        ASSERT_TRUE(run("delete from t"));
        ASSERT_TRUE(run("BEGIN"));
        ASSERT_TRUE(run("insert into t (Title) values ('before')"));
        if (entry.replaced) {
            const std::string copyPath = path + ".copy";
            // The copy is taken while the block is open. The row 'before' is not committed yet, so
            // the new file does not have it.
            std::filesystem::copy_file(path, copyPath, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(copyPath, path);
        }
        EXPECT_TRUE(database->reopenWithPath(zv(path).get()));
        const bool inserted = run("insert into t (Title) values ('after')");
        // With a new file the block ended at the reopen, so there is none left for this END to
        // close. The two results are therefore checked only for the kept connection.
        const bool ended = run("END");
        // What another connection finds in the file.
        auto reader = ZvDatabase::databaseWithPath(zv(path).get());
        ASSERT_TRUE(reader);
        if (!entry.replaced) {
            EXPECT_TRUE(inserted);
            EXPECT_TRUE(ended);
        }
        EXPECT_EQ(scalarText(reader.get(), "select count(*) from t where Title='before'"), entry.replaced ? "0" : "1");
        // File in place: 'before' and 'after' are committed together, which makes 2. New file:
        // 'before' went with the old block and 'after' committed on its own, which makes 1.
        EXPECT_EQ(scalarText(reader.get(), "select count(*) from t"), std::to_string(entry.rowsAfter))
            << (entry.replaced ? "" : "the block was rolled back at the reopen");
    }
}

TEST_F(DatabaseTest, StoredSqlRunsReadOnlyAndAlone)
{
    ASSERT_TRUE(run("insert into t (Title) values ('keep')"));
    // A closing semicolon is fine as long as no second statement follows it.
    auto ok = database->memoryTableWithStoredSql(zv("select Title from t where Title like '%e%';").get());
    ASSERT_TRUE(ok);
    EXPECT_EQ(utf8(ok->valueAt(0, 0).get()), "keep");
    const char* refused[] = {
        "delete from t",
        "select 1; delete from t",
        "insert into t (Title) values ('x')",
        "update t set Title='x'",
        "drop table t",
        "PRAGMA writable_schema=1",
        "attach database ':memory:' as other",
        "BEGIN",
        "with x as (select 1) delete from t",
        "",
    };
    for (const char* sql : refused)
        EXPECT_FALSE(database->memoryTableWithStoredSql(zv(sql).get())) << sql;
    EXPECT_EQ(scalarText(database.get(), "select Title from t"), "keep");
    // The authorizer is gone again afterwards.
    EXPECT_TRUE(run("update t set Title='changed'"));
}

TEST_F(DatabaseTest, BlocksNestAndRollBack)
{
    // The question whether a block is open belongs to the SQLite class, not to the general
    // interface.
    auto* sqlite = static_cast<ZvDatabaseSqlite*>(database.get());
    EXPECT_TRUE(run("BEGIN"));
    EXPECT_TRUE(sqlite->isInTransaction());
    // SQLite itself refuses a BEGIN inside a transaction, so the nesting is handled in the access
    // layer. An END must match each BEGIN.
    EXPECT_TRUE(run("BEGIN")); // a block inside the holder's own block
    EXPECT_TRUE(run("insert into t (Title) values ('a')"));
    EXPECT_TRUE(run("END"));
    EXPECT_TRUE(sqlite->isInTransaction()); // only the outer END commits
    EXPECT_TRUE(run("END"));
    EXPECT_FALSE(sqlite->isInTransaction());
    EXPECT_FALSE(run("END")); // no block open

    EXPECT_TRUE(run("BEGIN"));
    EXPECT_TRUE(run("insert into t (Title) values ('b')"));
    // Undoes the row 'b' and closes the block at once, so no END may follow.
    EXPECT_TRUE(run("ROLLBACK"));
    EXPECT_FALSE(sqlite->isInTransaction());
    EXPECT_EQ(columnValues(database.get(), "select Title from t"), (std::vector<std::string>{"a"}));

    // Outside a block, a savepoint opens a transaction by itself. ROLLBACK TO undoes the row 'c'
    // but leaves both open; it takes the RELEASE to end them.
    EXPECT_TRUE(run("SAVEPOINT s"));
    EXPECT_TRUE(run("insert into t (Title) values ('c')"));
    EXPECT_TRUE(run("ROLLBACK TO s"));
    EXPECT_TRUE(sqlite->isInTransaction());
    EXPECT_TRUE(run("RELEASE s"));
    EXPECT_FALSE(sqlite->isInTransaction());
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from t"), 1);
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(DatabaseTest, BoundValuesArriveAsDataWhateverTheyHold)
{
    // Texts that would change a statement spliced into it, and every kind of value.
    const struct
    {
        ZvSqlValue value;
        const char* stored;
        const char* type;
    } cases[] = {
        {ZvSqlValue(zv("it's").get()), "it's", "text"},
        {ZvSqlValue(zv("x'); drop table t; --").get()), "x'); drop table t; --", "text"},
        {ZvSqlValue(zv("%S %d ?1 :Title").get()), "%S %d ?1 :Title", "text"},
        {ZvSqlValue(zv("Sigur R\xc3\xb3s \xe3\x82\xb7\xf0\x9f\x8e\xb5").get()),
         "Sigur R\xc3\xb3s \xe3\x82\xb7\xf0\x9f\x8e\xb5", "text"},
        {ZvSqlValue(static_cast<const ZvString*>(nullptr)), "", "text"},
        {ZvSqlValue(int32_t(-7)), "-7", "integer"},
        {ZvSqlValue(int64_t(9007199254740993LL)), "9007199254740993", "integer"},
        {ZvSqlValue(0.1), "0.1", "real"},
        {ZvSqlValue(), "", "null"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run("delete from t"));
        // Data is used because a BLOB column converts nothing: -7 stays an integer and 0.1 a real.
        // In the TEXT column Title, both would be stored as text.
        ASSERT_TRUE(database->executeWithValues(u"insert into t (Data) values (?1)", {c.value})) << c.stored;
        // The operator is "is" and not "=", because comparing NULL with "=" is never true and the
        // NULL case would find no row.
        auto read = database->memoryTableWithValues(u"select Data, typeof(Data) from t where Data is ?1", {c.value});
        ASSERT_TRUE(read) << c.stored;
        ASSERT_EQ(read->rowCount(), 1) << c.stored;
        EXPECT_EQ(utf8(read->valueAt(0, 0).get()), c.stored);
        EXPECT_EQ(utf8(read->valueAt(1, 0).get()), c.type);
        // The path for stored SQL takes values too, and they keep their type there: the count is 1
        // only if the bound value equals the stored one.
        auto stored =
            database->memoryTableWithStoredSql(zv("select count(*) from t where Data is ?1").get(), {c.value});
        ASSERT_TRUE(stored) << c.stored;
        EXPECT_EQ(utf8(stored->valueAt(0, 0).get()), "1") << c.stored;
        // A cursor without rows would be a null pointer, so a pointer here means that the row was
        // found.
        EXPECT_TRUE(database->recordsetWithValues(u"select Key from t where Data is ?1", {c.value})) << c.stored;
    }
    EXPECT_TRUE(database->tableExists(u"t"));
}

TEST_F(DatabaseTest, ACursorKeepsItsBoundTextsWhenRunAgain)
{
    ASSERT_TRUE(run("insert into t (Title) values ('first title'), ('second title')"));
    ZvObjectPtr<ZvRecordset> rows;
    {
        // The caller's values change and die; moveFirst re-runs the statement with what was bound.
        ZvSqlValues values = {zv("second title").get()};
        rows = database->recordsetWithValues(u"select Title from t where Title=?1", values);
        // If the cursor still looked at the caller's values, the second run would now look for
        // 'first title', or read memory that is gone after the brace.
        values[0] = ZvSqlValue(zv("first title").get());
    }
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->moveFirst());
    EXPECT_EQ(utf8(ZvDynamicCast<ZvString>(rows->valueAtColumn(0)).get()), "second title");
    // One row matches; a second one would mean that the condition was lost when the statement ran
    // again.
    EXPECT_FALSE(rows->moveNext());
}

TEST_F(DatabaseTest, AValueCountOtherThanTheParameterCountFailsTheStatement)
{
    ASSERT_TRUE(run("insert into t (Title) values ('a')"));
    // The statements below have two parameters, so these lists miss the count by one in each
    // direction, and all four calls must refuse both.
    const ZvSqlValues tooFew = {1};
    const ZvSqlValues tooMany = {1, 2, 3};
    for (const ZvSqlValues* values : {&tooFew, &tooMany}) {
        EXPECT_FALSE(database->executeWithValues(u"update t set Flags=?1 where Key=?2", *values));
        EXPECT_FALSE(database->memoryTableWithValues(u"select ?1, ?2 from t", *values));
        EXPECT_FALSE(database->memoryTableWithStoredSql(zv("select ?1, ?2 from t").get(), *values));
        EXPECT_FALSE(database->recordsetWithValues(u"select ?1, ?2 from t", *values));
    }
    // A parameter with nothing to fill it is an error, not a NULL.
    EXPECT_FALSE(run("update t set Flags=?1"));
    // Flags still holds its default. With either list the update would have set it to 1, had it
    // run with what it was given.
    EXPECT_EQ(scalarInt(database.get(), "select Flags from t"), 0);
    // Only one statement runs per call.
    EXPECT_FALSE(database->memoryTableWithValues(u"select 1; select 2", {}));
}

TEST_F(DatabaseTest, StoredSqlWithValuesStillOnlyReads)
{
    // Binding values does not loosen the rule: a write is refused on its own, and so is one hidden
    // behind a valid select.
    EXPECT_FALSE(database->memoryTableWithStoredSql(zv("delete from t where Title=?1").get(), {zv("a")}));
    EXPECT_FALSE(database->memoryTableWithStoredSql(zv("select ?1; delete from t").get(), {zv("a")}));
    EXPECT_TRUE(database->tableExists(u"t"));
}

TEST_F(DatabaseTest, ATransactionLandsWholeOrNotAtAll)
{
    ASSERT_TRUE(run("insert into t (Title) values ('kept')"));
    {
        ZvTransaction block(database.get());
        // Succeeds inside the block, yet the row 'a' is lost with the failure on the next line.
        EXPECT_TRUE(block.run(u"insert into t (Title) values (?1)", {zv("a")}));
        EXPECT_FALSE(block.run(u"insert into nowhere values (1)"));
        EXPECT_FALSE(block.isGood());
        // Refused after the failure: it never runs outside the block.
        EXPECT_FALSE(block.run(u"insert into t (Title) values ('late')"));
        EXPECT_FALSE(block.commit());
    }
    {
        // Left without a commit: rolled back.
        ZvTransaction block(database.get());
        EXPECT_TRUE(block.run(u"insert into t (Title) values ('abandoned')"));
    }
    {
        // An inner block's failure takes the outer one with it.
        ZvTransaction outer(database.get());
        EXPECT_TRUE(outer.run(u"insert into t (Title) values ('outer')"));
        {
            ZvTransaction inner(database.get());
            EXPECT_TRUE(inner.run(u"insert into t (Title) values ('inner')"));
            // Marks the block as failed although each of its statements worked. The inner block
            // ends at the brace, before the outer one is asked.
            inner.fail();
        }
        EXPECT_FALSE(outer.isGood());
        EXPECT_FALSE(outer.run(u"insert into t (Title) values ('after')"));
        EXPECT_FALSE(outer.commit());
    }
    // Three blocks have run and none has left a row: 'a', 'outer' and 'inner' were inserted and
    // then rolled back, and the rows refused after a failure did not land outside a block either.
    EXPECT_EQ(columnValues(database.get(), "select Title from t"), (std::vector<std::string>{"kept"}));
    {
        ZvTransaction block(database.get());
        EXPECT_TRUE(block.run(u"insert into t (Title) values (?1)", {zv("b")}));
        EXPECT_TRUE(block.commit());
    }
    EXPECT_EQ(columnValues(database.get(), "select Title from t order by Key"),
              (std::vector<std::string>{"kept", "b"}));
    // The committed and the abandoned blocks are all closed; one left open would swallow whatever
    // the connection writes next.
    EXPECT_FALSE(static_cast<ZvDatabaseSqlite*>(database.get())->isInTransaction());
}

TEST_F(DatabaseTest, ARefusedBeginRunsNothing)
{
    auto other = ZvDatabase::databaseWithPath(zv(path).get());
    ASSERT_TRUE(other);
    // Takes the write lock for the other connection at once, before it writes anything. The block
    // below then fails at its beginning rather than at its first insert.
    ASSERT_TRUE(other->execute(u"BEGIN IMMEDIATE"));
    // Keeps the wait for that lock short.
    static_cast<ZvDatabaseSqlite*>(database.get())->setBusyTimeout(5);
    {
        ZvTransaction block(database.get());
        EXPECT_FALSE(block.isGood());
        // Without this refusal the insert would run outside any block and commit by itself.
        EXPECT_FALSE(block.run(u"insert into t (Title) values ('x')"));
        EXPECT_FALSE(block.commit());
    }
    // Frees the lock first, so the count below reads a file that nobody holds.
    ASSERT_TRUE(other->execute(u"ROLLBACK"));
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from t"), 0);
}

TEST(StoredSql, FillsOnlyPlaceholders)
{
    // Each %S takes the next text in order, and a fourth one stays as it is when there are three.
    // A doubled percent sign becomes one. A single one is dropped before a comma, before a slash
    // and at the end, but stays before d, s, p or a quote, which keeps '%playcount%' whole.
    const struct
    {
        const char16_t* stored;
        const char16_t* filled;
    } cases[] = {
        {u"select %S from x %S %S", u"select A from x B C"},
        {u"where c like '%playcount%' %S", u"where c like '%playcount%' A"},
        {u"%d %s %p %S%S%S%S", u"%d %s %p ABC%S"},
        {u"a%%b%,c%/d%", u"a%b,c/d"},
        {u"", u""},
    };
    auto a = zv("A");
    auto b = zv("B");
    auto c = zv("C");
    for (const auto& test : cases) {
        auto stored = ZvString::stringWithWideChars(test.stored);
        EXPECT_EQ(units(fillStoredSql(stored.get(), {a.get(), b.get(), c.get()}).get()), std::u16string(test.filled))
            << utf8(stored.get());
    }
    // A null statement gives an empty text, so the caller has a string to work with in either
    // case.
    EXPECT_EQ(units(fillStoredSql(nullptr, {a.get()}).get()), u"");
}

TEST(PlatformKeyboard, KeysReadAsSet)
{
    using Platform::ModifierKey;
    // Each key is released again before the next one is tried, because the state lives outside the
    // test and would carry over into the next round.
    for (ModifierKey key : {ModifierKey::LeftControl, ModifierKey::Control, ModifierKey::Shift, ModifierKey::Alt}) {
        EXPECT_FALSE(Platform::isModifierKeyDown(key));
        Platform::setModifierKeyDown(key, true);
        EXPECT_TRUE(Platform::isModifierKeyDown(key));
        Platform::setModifierKeyDown(key, false);
        EXPECT_FALSE(Platform::isModifierKeyDown(key));
    }
    // A value outside the named keys reads as not pressed.
    EXPECT_FALSE(Platform::isModifierKeyDown(static_cast<ModifierKey>(42)));
}
