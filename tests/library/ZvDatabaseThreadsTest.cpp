// The scanner thread writing on the connection the GUI thread runs BEGIN ... END blocks on,
// while a second connection (the playlist model's) reads and writes the same file. Every
// write must land in the file, none inside someone else's block or rolled back with it. And the
// GUI thread reopening the library (a device arrived, the library was moved) while a deck's
// decode worker reads beat grids and a map's thread saves a cue list over the same connection.
#include "foundation/ZvData.h"
#include "library/ZvCues.h"
#include "library/ZvDatabaseSqlite.h"
#include "library/ZvRecordcase.h"
#include "library/ZvTrack.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/TestThread.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace Zelvora::Recordcase;
using namespace LibraryTest;

namespace {

constexpr int scannerWrites = 200;
constexpr int guiBlocks = 60;
constexpr int readerWrites = 60;

bool insertTitle(ZvDatabase* database, const std::string& title)
{
    return database->execute(zv("insert into tracks (Title) values ('" + title + "')").get());
}

} // namespace

TEST(DatabaseThreads, ScannerWritesSurviveGuiBlocks)
{
    const std::string path = freshLibraryPath();
    auto recordcase = ZvRecordcase::recordcaseWithPath(zv(path).get(), nullptr);
    ASSERT_TRUE(recordcase);
    auto shared = recordcase->database();             // GUI thread and scanner thread
    auto second = ZvDatabase::databaseWithPath(zv(path).get()); // the playlist model's connection
    ASSERT_TRUE(second);

    std::atomic<int> scannerFailures{0};
    std::atomic<int> readerFailures{0};
    std::atomic<int> blockMismatches{0};
    std::atomic<bool> started{false};

    TestThread scanner([&] {
        awaitState([&] { return started.load(); });
        for (int i = 0; i < scannerWrites; ++i) {
            if (!insertTitle(shared.get(), "scan-" + std::to_string(i)))
                ++scannerFailures;
            // Now and then a block of its own, as the scanner stores a batch of results.
            if (i % 50 == 0) {
                bool ok = shared->execute(u"BEGIN");
                ok = shared->execute(zv("update tracks set Scanned=1 where Title='scan-" + std::to_string(i) + "'").get()) && ok;
                ok = shared->execute(u"END") && ok;
                if (!ok)
                    ++scannerFailures;
            }
        }
    });
    TestThread reader([&] {
        awaitState([&] { return started.load(); });
        for (int i = 0; i < readerWrites; ++i) {
            if (!insertTitle(second.get(), "reader-" + std::to_string(i)))
                ++readerFailures;
            if (!second->memoryTableWithSql(u"select count(*) from tracks"))
                ++readerFailures;
        }
    });

    std::vector<int> committed;
    std::vector<int> rolledBack;
    started = true;
    for (int block = 0; block < guiBlocks; ++block) {
        const std::string prefix = "gui-" + std::to_string(block) + "-";
        ASSERT_TRUE(shared->execute(u"BEGIN"));
        const int64_t before = scalarInt(shared.get(), "select count(*) from tracks");
        insertTitle(shared.get(), prefix + "a");
        insertTitle(shared.get(), prefix + "b");
        // Nobody else writes on this connection inside the block.
        if (scalarInt(shared.get(), "select count(*) from tracks") != before + 2)
            ++blockMismatches;
        if (block % 4 == 3) {
            ASSERT_TRUE(shared->execute(u"ROLLBACK"));
            rolledBack.push_back(block);
        } else {
            ASSERT_TRUE(shared->execute(u"END"));
            committed.push_back(block);
        }
    }
    scanner.join();
    reader.join();

    EXPECT_EQ(scannerFailures.load(), 0);
    EXPECT_EQ(readerFailures.load(), 0);
    EXPECT_EQ(blockMismatches.load(), 0);
    auto check = ZvDatabase::databaseWithPath(zv(path).get());
    EXPECT_EQ(scalarInt(check.get(), "select count(*) from tracks where Title like 'scan-%'"), scannerWrites);
    EXPECT_EQ(scalarInt(check.get(), "select count(*) from tracks where Title like 'scan-%' and Scanned=1"),
              (scannerWrites + 49) / 50);
    EXPECT_EQ(scalarInt(check.get(), "select count(*) from tracks where Title like 'reader-%'"), readerWrites);
    EXPECT_EQ(scalarInt(check.get(), "select count(*) from tracks where Title like 'gui-%'"),
              int64_t(committed.size() * 2));
    for (int block : rolledBack)
        EXPECT_EQ(scalarInt(check.get(), "select count(*) from tracks where Title like 'gui-" + std::to_string(block) + "-%'"),
                  0);
    EXPECT_FALSE(static_cast<ZvDatabaseSqlite*>(shared.get())->isInTransaction());
    EXPECT_EQ(integrityCheck(check.get()), "ok");
}

namespace {

constexpr int libraryReopens = 300;
constexpr int cueCount = 4;
const std::string gridBytes = "0102030405060708";

} // namespace

// The reopen alternates between two copies of one library, so each one really closes the
// connection and opens another; every grid read finds the library open and every cue save lands
// whole in one of the two files.
TEST(DatabaseThreads, GridReadsAndCueSavesNeverMeetAReopen)
{
    const std::string first = freshLibraryPath();
    auto recordcase = ZvRecordcase::recordcaseWithPath(zv(first).get(), nullptr);
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    const int64_t key = insertTrack(database.get(), {{"Title", "gridded"}});
    ASSERT_TRUE(database->execute(zv("insert into beatgrid (TrackKey, BeatData) values (" + std::to_string(key) +
                                     ", x'" + gridBytes + "')").get()));
    for (int cue = 0; cue < cueCount; ++cue)
        ASSERT_TRUE(database->execute(zv("insert into cues (TrackKey, Name, Start, Length, Type) values (" +
                                         std::to_string(key) + ", 'cue', " + std::to_string(1000 * (cue + 1)) +
                                         ", 0, 0)").get()));
    const std::string second = freshLibraryPath();
    std::filesystem::copy_file(first, second);
    const std::string paths[] = {first, second};

    std::atomic<bool> stop{false};
    std::atomic<int> gridReads{0};
    std::atomic<int> badGrids{0};
    std::atomic<int> cueSaves{0};
    std::atomic<int> badCueLists{0};
    // A deck's decode worker: the grid of every track it opens.
    TestThread decoder([&] {
        while (!stop.load()) {
            auto track = ZvTrack::trackWithKey(key, database.get());
            auto grid = track ? track->beatGrid() : nullptr;
            if (!grid || grid->length() != gridBytes.size() / 2 || grid->bytes()[7] != 0x08)
                ++badGrids;
            ++gridReads;
        }
    });
    // A map's thread renaming a cue, which saves the list.
    TestThread map([&] {
        for (int round = 0; !stop.load(); ++round) {
            auto track = ZvTrack::trackWithKey(key, database.get());
            auto cues = track ? track->cues() : nullptr;
            if (!cues || cues->count() != cueCount) {
                ++badCueLists;
                continue;
            }
            cues->setName(zv("renamed " + std::to_string(round)).get(), round % cueCount);
            cues->save();
            ++cueSaves;
        }
    });

    {
        TestWatchdog watchdog("the reopens beside the grid reads and cue saves", 120.0);
        awaitState([&] { return gridReads.load() > 0 && cueSaves.load() > 0; });
        for (int reopen = 0; reopen < libraryReopens; ++reopen)
            ASSERT_TRUE(recordcase->reopenDatabase(zv(paths[reopen % 2]).get())) << reopen;
        // Both threads went on through the reopens.
        const int grids = gridReads.load();
        const int saves = cueSaves.load();
        awaitState([&] { return gridReads.load() > grids && cueSaves.load() > saves; });
        stop = true;
        decoder.join();
        map.join();
    }

    EXPECT_EQ(badGrids.load(), 0);
    EXPECT_EQ(badCueLists.load(), 0);
    EXPECT_FALSE(static_cast<ZvDatabaseSqlite*>(database.get())->isInTransaction());
    for (const std::string& path : paths) {
        auto check = ZvDatabase::databaseWithPath(zv(path).get());
        ASSERT_TRUE(check);
        EXPECT_EQ(integrityCheck(check.get()), "ok") << path;
        EXPECT_EQ(scalarInt(check.get(), "select count(*) from cues where TrackKey=" + std::to_string(key)), cueCount)
            << path;
    }
}
