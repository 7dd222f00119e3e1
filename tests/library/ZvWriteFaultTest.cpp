// Multi-statement library operations under a fault: a trigger makes one of their statements
// fail (a track's free-text row included), and the file must hold exactly what it held before
// (compared as a full dump) while the operation answers false. Also an operation whose BEGIN is refused runs nothing.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "foundation/ZvIndexSet.h"
#include "library/ZvDatabaseSqlite.h"
#include "library/ZvScanResult.h"
#include "library/ZvTrack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

class WriteFault : public GeneratedLibraryTest
{
public:
    // The table of cases below drives the fixture from outside.
    using GeneratedLibraryTest::database;
    using GeneratedLibraryTest::folder;
    using GeneratedLibraryTest::model;
    using GeneratedLibraryTest::run;

protected:
    WriteFault() : GeneratedLibraryTest(30) {}

    // From now on, the `count`-th row the event touches in the table (counted from here on)
    // makes its statement fail.
    void failAtRow(const std::string& event, const std::string& table, int count)
    {
        ASSERT_TRUE(run("create table faultCounter (n INTEGER)"));
        ASSERT_TRUE(run("insert into faultCounter values (0)"));
        ASSERT_TRUE(run("create trigger injectedFault before " + event + " on " + table +
                        " begin update faultCounter set n=n+1; select raise(abort,'injected fault') where (select n "
                        "from faultCounter) >= " +
                        std::to_string(count) + "; end"));
    }
};

ZvObjectPtr<ZvIndexSet> keysOneTo(uint32_t last)
{
    auto set = ZvMutableIndexSet::indexSet();
    for (uint32_t key = 1; key <= last; ++key)
        set->addIndex(key);
    return set;
}

} // namespace

TEST_F(WriteFault, AFailedStatementLeavesTheFileAsItWas)
{
    // Each operation with the row whose write fails: always its third statement (for the
    // play log and a new group: the statement after the first two).
    struct Case
    {
        const char* operation;
        std::function<void(WriteFault&)> prepare;
        const char* event;
        const char* table;
        int failingRow;
        // The operation's answer; nullopt for an operation without one.
        std::function<std::optional<bool>(WriteFault&)> act;
    };
    const std::vector<Case> cases = {
        {"delete tracks (statements of 5 keys)", [](WriteFault&) {}, "delete", "tracks", 11,
         [](WriteFault& test) { return std::optional(test.model->deleteTracks(keysOneTo(12).get())); }},
        {"move list into a group",
         [](WriteFault& test) {
             ASSERT_TRUE(test.model->createGroup(zs("Gigs").get()));
             test.model->selectList(zs("Most played").get());
         },
         "update", "queries", 3,
         [](WriteFault& test) { return std::optional(test.model->moveList(zs("Gigs").get(), 0)); }},
        {"clear play log",
         [](WriteFault& test) {
             ASSERT_TRUE(test.run("insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded) values "
                                  "(1,'2020-01-01 10:00:00','2020-01-01 10:04:00')"));
             ASSERT_TRUE(test.run("update tracks set PlayCount=3 where Key<5"));
             addList(test.database.get(), "Daily logs/2020-01-01", "", 0x21);
         },
         "delete", "queries", 1,
         [](WriteFault& test) {
             test.model->clearPlayLog();
             return std::optional<bool>();
         }},
        {"add to a new static list", [](WriteFault&) {}, "insert", "staticlists", 1,
         [](WriteFault& test) {
             const std::vector<int32_t> keys{3, 4, 5};
             return std::optional(test.model->addTracksToStaticList(zs("New list").get(), &keys, false));
         }},
        {"append to a static list", [](WriteFault& test) { addStaticList(test.database.get(), "Mine", {1}); }, "insert",
         "staticlists", 3,
         [](WriteFault& test) {
             const std::vector<int32_t> keys{3, 4, 5, 6};
             return std::optional(test.model->addTracksToStaticList(zs("Mine").get(), &keys, true));
         }},
        {"import files",
         [](WriteFault& test) {
             for (const char* name : {"One - A.mp3", "Two - B.mp3"})
                 std::ofstream(test.folder + "/import/" + name) << "not really audio";
         },
         "insert", "cues", 2,
         [](WriteFault& test) {
             int32_t added = 0;
             return std::optional(
                 test.model->addFiles(0, nullptr, names({(test.folder + "/import").c_str()}).get(), &added));
         }},
        {"save the wait list",
         [](WriteFault& test) {
             test.model->appendToWaitList({1, 2, 3});
         },
         "insert", "waitlist", 2,
         [](WriteFault& test) {
             test.model->saveWaitList();
             return std::optional(!test.model->waitListChanged());
         }},
        // The track's new words go into its free-text row, whose write fails (tracks 1-12 are
        // gone by now).
        {"edit a track's title", [](WriteFault&) {}, "insert", "trackSearch_content", 1,
         [](WriteFault& test) {
             auto track = ZvTrack::trackWithKey(20, test.database.get());
             return std::optional(track->updateColumns(zs("Update tracks set Title='Lumen'").get(), true));
         }},
        {"store a scanned tempo", [](WriteFault&) {}, "insert", "trackSearch_content", 1,
         [](WriteFault& test) {
             ZvScanResult result;
             result.trackKey = 21;
             result.bpm = 131.25f;
             return std::optional(storeScanResult(test.database.get(), result));
         }},
    };
    std::filesystem::create_directories(folder + "/import");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        c.prepare(*this);
        failAtRow(c.event, c.table, c.failingRow);
        const std::string before = LibraryTest::databaseDump(database.get());
        const std::optional<bool> answer = c.act(*this);
        if (answer) {
            EXPECT_FALSE(*answer);
        }
        EXPECT_EQ(LibraryTest::databaseDump(database.get()), before);
        EXPECT_FALSE(static_cast<Database::ZvDatabaseSqlite*>(database.get())->isInTransaction());
        // The same operation without the fault does write.
        ASSERT_TRUE(run("drop trigger injectedFault"));
        ASSERT_TRUE(run("drop table faultCounter"));
        const std::string unfaulted = LibraryTest::databaseDump(database.get());
        c.act(*this);
        EXPECT_NE(LibraryTest::databaseDump(database.get()), unfaulted);
    }
}

TEST_F(WriteFault, ARefusedBeginWritesNothingAndAnswersFalse)
{
    auto other = Database::ZvDatabase::databaseWithPath(zs(path).get());
    ASSERT_TRUE(other);
    static_cast<Database::ZvDatabaseSqlite*>(database.get())->setBusyTimeout(5);
    const std::string before = LibraryTest::databaseDump(database.get());
    const int64_t rowSpan = number("select max(Row) - min(Row) from queries");
    ASSERT_TRUE(other->execute(u"BEGIN IMMEDIATE"));
    model->selectList(zs("Scanned").get());
    EXPECT_FALSE(model->createGroup(zs("Gigs").get()));
    const std::vector<int32_t> keys{1, 2};
    EXPECT_FALSE(model->addTracksToStaticList(zs("New list").get(), &keys, false));
    EXPECT_FALSE(model->deleteTracks(keysOneTo(3).get()));
    ASSERT_TRUE(other->execute(u"ROLLBACK"));
    EXPECT_EQ(LibraryTest::databaseDump(database.get()), before);
    // With the lock free again the same edit goes through: one row more, placed after the
    // selected list, the rows below moved down by one.
    EXPECT_TRUE(model->createGroup(zs("Gigs").get()));
    EXPECT_EQ(number("select max(Row) - min(Row) from queries"), rowSpan + 1);
    EXPECT_EQ(number("select Row from queries where Name='Gigs'"),
              number("select Row from queries where Name='Scanned'") + 1);
}
