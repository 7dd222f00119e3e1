// Deleting tracks in batches with progress and cancel, the analysed and autoplay-exclusion
// flags, and clearing the play log, on a small generated library.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvIndexSet.h"
#include "foundation/ZvNumber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

constexpr int32_t kTracks = 30;

// Builds the set deleteTracks takes. An empty vector gives an empty set, which is a different
// input from a null pointer; both are tried below. Callers pass .get() of the returned pointer,
// which keeps the set alive until the whole call expression has ended.
ZvObjectPtr<ZvIndexSet> keySet(const std::vector<uint32_t>& keys)
{
    auto set = ZvMutableIndexSet::indexSet();
    for (uint32_t key : keys)
        set->addIndex(key);
    return set;
}

class TrackEdit : public GeneratedLibraryTest
{
protected:
    TrackEdit() : GeneratedLibraryTest(kTracks) {}
};

// ---- Deleting tracks.

TEST_F(TrackEdit, DeletingTwelveTracksRunsThreeBatchesWithProgress)
{
    ProgressLog log(model.get());
    ASSERT_TRUE(model->deleteTracks(keySet({2, 3, 5, 7, 11, 13, 17, 19, 23, 24, 25, 29}).get()));
    // Twelve keys go in batches of five, five and two. The first post comes before anything is
    // deleted, one follows each batch with the running total, and "end" closes the run.
    EXPECT_EQ(log.posts, (std::vector<std::string>{"0/12", "5/12", "10/12", "12/12", "end"}));
    EXPECT_EQ(column("select Key from tracks where Key in (2,3,5,7,11,13,17,19,23,24,25,29)"),
              std::vector<std::string>{});
    EXPECT_EQ(number("select count(*) from tracks"), kTracks - 12);
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='All Tracks'"), "");
    // Deleting also empties the key list query.
    EXPECT_EQ(model->keyListQuery()->length(), 0u);
}

TEST_F(TrackEdit, DeletedTracksLeaveNoRowAnywhere)
{
    const std::vector<std::string> tables = {"cues", "beatgrid", "staticlists", "loglist", "waitlist"};
    // Both tracks get the same rows, but only track 4 is deleted. Track 9 is the control: a delete
    // that lost its key condition would empty the tables for it too.
    for (int key : {4, 9}) {
        const std::string k = std::to_string(key);
        ASSERT_TRUE(run("insert into cues (TrackKey,Name,Start) values (" + k + ",'Cue 1',100)"));
        ASSERT_TRUE(run("insert into beatgrid (TrackKey,BeatData) values (" + k + ",x'00')"));
        ASSERT_TRUE(run("insert into staticlists (PlaylistId,TrackKey,RowPosition) values ('99'," + k + ",1)"));
        ASSERT_TRUE(run("insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded) values (" + k +
                        ",'2024-01-01 10:00:00','2024-01-01 10:05:00')"));
        ASSERT_TRUE(run("insert into waitlist (TrackKey,RowPosition) values (" + k + ",1)"));
    }
    ASSERT_TRUE(model->deleteTracks(keySet({4}).get()));
    for (const std::string& table : tables) {
        EXPECT_EQ(number("select count(*) from " + table + " where TrackKey=4"), 0) << table;
        EXPECT_EQ(number("select count(*) from " + table + " where TrackKey=9"), 1) << table << " keeps track 9";
    }
    // The test inserts nothing into trackSearch, so the row still there for track 9 shows that the
    // library fills this table itself.
    EXPECT_EQ(number("select count(*) from trackSearch where TrackKey=4"), 0);
    EXPECT_EQ(number("select count(*) from trackSearch where TrackKey=9"), 1);
}

TEST_F(TrackEdit, CancelStopsAfterTheRunningBatch)
{
    ProgressLog log(model.get());
    // Asked for while the second batch runs: it is seen once that batch is done.
    log.onPost = [&](uint32_t done) {
        if (done == 10)
            model->cancelOperation();
    };
    const std::vector<uint32_t> keys = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(model->deleteTracks(keySet(keys).get()));
    EXPECT_EQ(log.posts, (std::vector<std::string>{"0/12", "5/12", "10/12", "end"}));
    // Two batches removed keys 1 to 10 and the third did not run, so 11 and 12 are left. The
    // lowest remaining key also shows that keys are taken in ascending order. The call still
    // answers true although it was cancelled.
    EXPECT_EQ(number("select count(*) from tracks where Key<=12"), 2);
    EXPECT_EQ(number("select min(Key) from tracks"), 11);
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='All Tracks'"), "")
        << "counts are invalidated after a cancel too";
}

TEST_F(TrackEdit, CancelBeforeTheStartIsDiscarded)
{
    model->cancelOperation();
    // Seven keys need two batches. A leftover cancel request that still counted would stop the run
    // after the first one and leave tracks 6 and 7 behind.
    ASSERT_TRUE(model->deleteTracks(keySet({1, 2, 3, 4, 5, 6, 7}).get()));
    EXPECT_EQ(number("select count(*) from tracks where Key<=7"), 0);
}

TEST_F(TrackEdit, DeletingNothingAnswersFalse)
{
    ProgressLog log(model.get());
    // Null and empty are both refused before any progress is posted, so not even an "end" reaches
    // a listener.
    EXPECT_FALSE(model->deleteTracks(nullptr));
    EXPECT_FALSE(model->deleteTracks(keySet({}).get()));
    EXPECT_TRUE(log.posts.empty());
    EXPECT_EQ(number("select count(*) from tracks"), kTracks);
}

// ---- Flags.

TEST_F(TrackEdit, AutoplayExclusionChangesOnlyBitZero)
{
    // Flags=6 has bits 1 and 2 set and bit 0 clear. Excluding must turn it into 7 and including
    // again must bring back 6; code that assigned the whole column would lose the upper bits.
    // Tracks 4 to 7 start at 0 and become 1.
    ASSERT_TRUE(run("update tracks set Flags=6 where Key in (1,2,3)"));
    ASSERT_TRUE(run("update queries set LastCountTimeStamp='stamp'"));
    ProgressLog log(model.get());
    const std::vector<int32_t> keys = {1, 2, 3, 4, 5, 6, 7};
    model->setExcludedFromAutoplay(&keys, true);
    EXPECT_EQ(column("select Key||':'||Flags from tracks where Key<=8 order by Key"),
              (std::vector<std::string>{"1:7", "2:7", "3:7", "4:1", "5:1", "6:1", "7:1", "8:0"}));
    for (int32_t key : keys)
        EXPECT_TRUE(model->isExcludedFromAutoplay(key)) << key;
    EXPECT_FALSE(model->isExcludedFromAutoplay(8));
    EXPECT_FALSE(model->isExcludedFromAutoplay(999)) << "no such track";
    EXPECT_EQ(log.posts, (std::vector<std::string>{"end"}));
    // The two stamps show that changing the flag does not mark every list: this one drops from
    // 'stamp' to 0, while "Never played" keeps what it had.
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='Autoplay excluded'"), "0");
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='Never played'"), "stamp");

    const std::vector<int32_t> clear = {1, 4, 6};
    model->setExcludedFromAutoplay(&clear, false);
    EXPECT_EQ(column("select Key||':'||Flags from tracks where Key<=7 order by Key"),
              (std::vector<std::string>{"1:6", "2:7", "3:7", "4:0", "5:1", "6:0", "7:1"}));
    EXPECT_FALSE(model->isExcludedFromAutoplay(1));

    // A null key list changes nothing: bit 0 stays set on tracks 2, 3, 5 and 7, the four that the
    // clearing above did not name.
    model->setExcludedFromAutoplay(nullptr, true);
    // In SQLite & binds tighter than =, so this reads (Flags & 1) = 1. C++ would group it the
    // other way round.
    EXPECT_EQ(number("select count(*) from tracks where Flags & 1 = 1"), 4);
}

TEST_F(TrackEdit, SetScannedMarksOneTrack)
{
    // Every track is cleared first, so the result can name track 5 alone only if setScanned
    // touched no other row.
    ASSERT_TRUE(run("update tracks set Scanned=0"));
    model->setScanned(5);
    EXPECT_EQ(column("select Key from tracks where Scanned=1"), std::vector<std::string>{"5"});
}

// ---- The play log.

TEST_F(TrackEdit, ClearPlayLogKeepsTodaysDailyLogOnly)
{
    const std::string today = LibraryTest::utf8(ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false).get()).substr(0, 10);
    ASSERT_TRUE(run("update tracks set PlayCount=3, LastPlayed='2024-05-10 12:00:00'"));
    ASSERT_TRUE(run("insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded) values "
                    "(1,'2024-05-10 12:00:00','2024-05-10 12:05:00'),(2,'2024-05-09 12:00:00','2024-05-09 12:05:00')"));
    // Removes dated lists the library may already hold. The pattern needs the slash, so the group
    // "Daily logs" itself is kept for the check further down.
    ASSERT_TRUE(run("delete from queries where Name like 'Daily logs/%'"));
    // The new lists get rows above all existing ones, so Row>=firstRow later selects exactly these
    // six, in insertion order.
    const int64_t firstRow = number("select max(Row) from queries") + 1;
    // Two of the names carry a past date and must go. Today's stays, and so does the one dated
    // 9999. "Daily logs 2" has no slash and "Zebra's" no prefix, so neither counts as a daily log.
    const std::vector<std::string> lists = {"Daily logs/" + today, "Daily logs/2024-05-09", "Daily logs/1999-12-31",
                                            "Daily logs 2", "Zebra's", "Daily logs/9999-01-01"};
    for (size_t i = 0; i < lists.size(); ++i) {
        std::string name = lists[i];
        // Doubles each quote for the SQL literal. The search resumes two characters on, behind the
        // pair: in "Zebra's" the quote is at 5 and the next search starts at 7. Resuming at 6
        // would find the second quote of the pair again and never finish.
        for (size_t at = name.find('\''); at != std::string::npos; at = name.find('\'', at + 2))
            name.insert(at, "'");
        ASSERT_TRUE(run("insert into queries (Name,Command,Type,Row) values ('" + name + "','',32," +
                        std::to_string(firstRow + int64_t(i)) + ")"));
    }
    ASSERT_TRUE(run("update queries set LastCountTimeStamp='stamp'"));

    model->clearPlayLog();
    EXPECT_EQ(number("select count(*) from tracks where PlayCount<>0 or LastPlayed<>''"), 0);
    EXPECT_EQ(number("select count(*) from loglist"), 0);
    EXPECT_EQ(column("select Name from queries where Row>=" + std::to_string(firstRow) + " order by Row"),
              (std::vector<std::string>{"Daily logs/" + today, "Daily logs 2", "Zebra's", "Daily logs/9999-01-01"}));
    EXPECT_EQ(number("select count(*) from queries where Name='Daily logs'"), 1) << "the group stays";
    // Lists whose condition reads the play count are recounted; the others keep their stamp.
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='Most played'"), "");
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='Never played'"), "");
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='Scanned'"), "stamp");
    EXPECT_EQ(model->keyListQuery()->length(), 0u);
}

TEST_F(TrackEdit, ClearPlayLogIsAllOrNothing)
{
    ASSERT_TRUE(run("update tracks set PlayCount=3"));
    ASSERT_TRUE(run("insert into queries (Name,Command,Type,Row) values ('Daily logs/1999-12-31','',32,99)"));
    // Without its log table the second step fails: the first one must not stay done.
    ASSERT_TRUE(run("drop table loglist"));
    model->clearPlayLog();
    // All 30 counts are still 3 although resetting them comes before the failing step, so the
    // steps share one transaction that is rolled back. The old daily list survives for the same
    // reason.
    EXPECT_EQ(number("select count(*) from tracks where PlayCount=3"), kTracks);
    EXPECT_EQ(number("select count(*) from queries where Name='Daily logs/1999-12-31'"), 1);
}

} // namespace
