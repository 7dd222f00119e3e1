// The scanner thread writing on the connection the GUI thread runs BEGIN ... END blocks on,
// while a second connection (the playlist model's) reads and writes the same file. Every
// write must land in the file, none inside someone else's block or rolled back with it.
#include "library/ZvDatabaseSqlite.h"
#include "library/ZvRecordcase.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>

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
