// The layout of a new library file: its sqlite_master against a golden dump, the index counts
// per table, the version stamp, the built-in lists and the delete trigger.
#include "library/ZvLibrarySchema.h"
#include "library/ZvRecordcase.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/QuietStringConcat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace Zelvora::Recordcase;
using namespace LibraryTest;

namespace {

// Opens a new library through ZvRecordcase and compares what its database holds with fixed
// expectations. SetUp makes the library and keeps its database handle, which the LibrarySchema
// tests then query with SQL. schemaDump turns sqlite_master into text that must equal a golden
// file loaded by readFixture. The delete test adds its own tracks and dependent rows before it
// checks what a deletion leaves. The column type lookup at the end works on static tables and
// opens no library.
std::string schemaDump(ZvDatabase* database)
{
    std::string dump;
    // Ordering by rowid puts the order of the entries under test as well as their text. A null
    // table skips the loop, so a failed query gives an empty dump.
    auto table = database->memoryTableWithSql(
        zv("select type, name, tbl_name, sql from sqlite_master order by rowid").get());
    for (int32_t row = 0; table && row < table->rowCount(); ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            dump += column ? "|" : "";
            // SQLite stores a null sql for the indexes it makes itself for unique and primary key
            // constraints. Writing NULL keeps these apart from an empty string.
            dump += table->isNullAt(column, row) ? "NULL" : utf8(table->valueAt(column, row).get());
        }
        dump += "\n";
    }
    return dump;
}

QUIET_STRING_CONCAT_BEGIN
std::string readFixture(const std::string& name)
{
    // A file that can't be opened yields an empty string and no error, so the caller has to test
    // for that.
    std::ifstream file(std::string(LIBRARY_FIXTURES) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
QUIET_STRING_CONCAT_END

class LibrarySchema : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests can use both handles
        // without checking them again.
        recordcase = ZvRecordcase::recordcaseWithPath(zv(freshLibraryPath()).get(), nullptr);
        ASSERT_TRUE(recordcase);
        database = recordcase->database();
    }

    // Declared before the database handle, so it is released after it when the fixture is
    // destroyed.
    ZvObjectPtr<ZvRecordcase> recordcase;
    ZvObjectPtr<ZvDatabase> database;
};

} // namespace

TEST_F(LibrarySchema, NewFileMatchesGoldenDump)
{
    const std::string golden = readFixture("new-library-schema.txt");
    // Without this check a missing golden file and a failed schema query would both give empty
    // text and compare equal.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(schemaDump(database.get()), golden);
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(LibrarySchema, IndexCountsPerTable)
{
    // The counts include the indexes SQLite creates for constraints, since sqlite_master lists
    // them with type 'index' too.
    const struct
    {
        const char* table;
        int64_t indexes;
    } cases[] = {{"tracks", 70}, {"cues", 2},     {"staticlists", 6}, {"beatgrid", 2},
                 {"waitlist", 4}, {"loglist", 8}, {"metadata", 0},    {"queries", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(scalarInt(database.get(), std::string("select count(*) from sqlite_master where type='index' and "
                                                         "tbl_name='") + c.table + "'"),
                  c.indexes)
            << c.table;
}

TEST_F(LibrarySchema, MetadataHoldsVersionStamp)
{
    // The values are compared as text, where an integer 2 and a string '2' look the same. The
    // typeof column tells the two apart.
    auto row = database->memoryTableWithSql(
        zv("select MajorVersion, MinorVersion, ApplicationVersion, MusicFolder, TextSearchColumnNames, "
           "typeof(MajorVersion) from metadata")
            .get());
    ASSERT_TRUE(row);
    ASSERT_EQ(row->rowCount(), 1);
    EXPECT_EQ(utf8(row->valueAt(0, 0).get()), "2");
    EXPECT_EQ(utf8(row->valueAt(1, 0).get()), "4");
    EXPECT_EQ(utf8(row->valueAt(2, 0).get()), "0");
    EXPECT_EQ(utf8(row->valueAt(3, 0).get()), "");
    EXPECT_EQ(utf8(row->valueAt(4, 0).get()), "");
    EXPECT_EQ(utf8(row->valueAt(5, 0).get()), "integer");
}

TEST_F(LibrarySchema, BuiltInListsInTableOrderAroundDailyLogs)
{
    // The daily-log group (Row 2) and today's entry (Row 3) come in at the end of the opening;
    // the built-in lists keep their order around them.
    auto rows = database->memoryTableWithSql(
        zv("select Name, Command, SortField, SortDescending, Type, Row, TrackCount, LastCountTimeStamp "
           "from queries where Name not like 'Daily logs%' order by Row")
            .get());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rowCount(), ZvDefaultQueryCount);
    // A null command or sort field in defaultQueries is expected as an empty string in the table.
    for (int32_t i = 0; i < ZvDefaultQueryCount; ++i) {
        const ZvDefaultQuery& query = defaultQueries[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(units(rows->valueAt(0, i).get()), std::u16string(query.name));
        EXPECT_EQ(units(rows->valueAt(1, i).get()), std::u16string(query.command ? query.command : u""));
        EXPECT_EQ(units(rows->valueAt(2, i).get()), std::u16string(query.sortField ? query.sortField : u""));
        EXPECT_EQ(rows->valueAt(3, i)->intValue(), query.sortDescending);
        EXPECT_EQ(rows->valueAt(4, i)->intValue(), query.type);
        // Rows 2 and 3 belong to the daily logs, so the first built-in list has Row 1 and the
        // later ones are shifted by three: i = 1 gives 4, i = 2 gives 5.
        EXPECT_EQ(rows->valueAt(5, i)->intValue(), i == 0 ? 1 : i + 3);
        EXPECT_EQ(rows->valueAt(6, i)->intValue(), 0);
        EXPECT_EQ(utf8(rows->valueAt(7, i).get()), "");
    }
    EXPECT_EQ(scalarText(database.get(), "select Name from queries where Row=2"), "Daily logs");
    // "Daily logs/" is 11 characters long; what follows depends on the day of the run, so it is
    // cut off.
    EXPECT_EQ(scalarText(database.get(), "select substr(Name, 1, 11) from queries where Row=3"), "Daily logs/");
}

TEST_F(LibrarySchema, DeletingTrackRemovesItsRowsEverywhere)
{
    // The kept track gets the same dependent rows as the doomed one and shows whether a deletion
    // reaches too far.
    const int64_t kept = insertTrack(database.get(), {{"Title", "Kept"}});
    const int64_t doomed = insertTrack(database.get(), {{"Title", "Doomed"}});
    for (int64_t key : {kept, doomed}) {
        const std::string k = std::to_string(key);
        for (const std::string& sql :
             {"insert into cues (TrackKey, Name) values (" + k + ", 'c')",
              "insert into beatgrid (TrackKey, BeatData) values (" + k + ", x'0102')",
              "insert into staticlists (PlaylistId, TrackKey) values ('7', " + k + ")",
              "insert into trackSearch (TrackKey, TextData) values (" + k + ", 'words')",
              "insert into loglist (TrackKey) values (" + k + ")",
              "insert into waitlist (TrackKey) values (" + k + ")"})
            ASSERT_TRUE(database->execute(zv(sql).get())) << sql;
    }
    // Just the tracks row is deleted by hand; the rows in the six other tables have to go as a
    // consequence of it.
    ASSERT_TRUE(database->execute(zv("delete from tracks where Key=" + std::to_string(doomed)).get()));
    for (const char* table : {"cues", "beatgrid", "staticlists", "trackSearch", "loglist", "waitlist"}) {
        EXPECT_EQ(scalarInt(database.get(), std::string("select count(*) from ") + table + " where TrackKey=" +
                                                std::to_string(doomed)),
                  0)
            << table;
        // Clearing a whole table would pass the check above, so the other track's row must still
        // be there.
        EXPECT_EQ(scalarInt(database.get(), std::string("select count(*) from ") + table + " where TrackKey=" +
                                                std::to_string(kept)),
                  1)
            << table;
    }
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST(LibrarySchemaTables, TracksColumnTypeByNameIgnoresCase)
{
    // "Bp" and "Bpmx" are one letter short of and one letter past "Bpm": a name must match over
    // its full length. Unknown and empty names give -1.
    const struct
    {
        const char16_t* name;
        int32_t type;
    } cases[] = {{u"Key", ZvColumnTypeKey}, {u"bpm", ZvColumnTypeReal},     {u"TITLE", ZvColumnTypeText},
                 {u"LastPlayed", 5},         {u"flags", 1},                   {u"Nope", -1},
                 {u"Bp", -1},                {u"Bpmx", -1},                   {u"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(tracksColumnType(c.name, uint32_t(std::u16string_view(c.name).size())), c.type);
    // The column table ends with an entry whose name is null. That entry is not part of
    // tracksTableColumnCount.
    int32_t columns = 0;
    while (tracksTableColumns[columns].name)
        ++columns;
    EXPECT_EQ(columns, tracksTableColumnCount);
}
