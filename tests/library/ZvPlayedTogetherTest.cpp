// The played-together list of a track, the selected list as a recordset, and the library's
// track total, on a small generated library with a hand-made play log.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "foundation/ZvNumber.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

// The tests write plays into loglist, name a track to the model with setPlayedWithTrack, and read
// back the list of other tracks that were playing when that track ended. The model keeps the
// track, a statement with its parameters and a count until another track or -1 is set, so the
// order of log changes and calls decides what a test sees. The last two tests turn to the selected
// list instead: walking it as a recordset, and the library total that must not depend on it.
constexpr int32_t kTracks = 20;

class PlayedTogether : public GeneratedLibraryTest
{
protected:
    PlayedTogether() : GeneratedLibraryTest(kTracks) {}

    // One play: track, start and end on 1 May 2024 ("hh:mm"), autoplayed or not.
    void play(int32_t track, const std::string& start, const std::string& end, bool autoplay = false)
    {
        // Times are stored as text of fixed width, so comparing the text compares the times. Flags
        // 1 marks an autoplayed row, which neither supplies an end time nor counts as playing
        // along.
        ASSERT_TRUE(run("insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded,Flags) values (" +
                        std::to_string(track) + ",'2024-05-01 " + start + ":00','2024-05-01 " + end + ":00'," +
                        (autoplay ? "1" : "0") + ")"));
    }

    // The played-together statement with the keys as its columns, run.
    std::vector<std::string> playedWithKeys()
    {
        std::string sql = text(model->playedWithSql().get());
        const std::string placeholder = "[[_columns_]]";
        const size_t at = sql.find(placeholder);
        if (at == std::string::npos)
            return {"(no placeholder)"};
        // The statement comes with a marker where its columns belong and cannot run until that is
        // replaced; asking for the key makes the result easy to compare.
        sql.replace(at, placeholder.size(), "tracks.Key");
        // The end times are not in the text of the statement, so it has to run together with the
        // model's list parameters.
        auto table = database->memoryTableWithStoredSql(zs(sql).get(), model->listParameters().get());
        std::vector<std::string> keys;
        // valueAt takes the column first and then the row. A statement that fails gives no table
        // and therefore an empty result, which looks the same as a list without tracks.
        for (int32_t row = 0; table && row < table->rowCount(); ++row)
            keys.push_back(text(table->valueAt(0, row).get()));
        return keys;
    }

    static size_t occurrences(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // The search moves on by one character, so matches that overlap count too: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(PlayedTogether, ListsTheTracksPlayingWhenTheTrackEnded)
{
    play(1, "10:00", "10:05");
    play(2, "09:58", "10:06");       // encloses 10:05
    play(3, "10:00", "10:10", true); // encloses it, but autoplayed
    play(4, "10:06", "10:10");       // starts after
    play(1, "10:50", "11:00");
    // This play also encloses 11:01, the end of the next one, yet track 5 is listed and counted
    // once.
    play(5, "10:55", "11:02");       // encloses 11:00
    play(1, "10:56", "11:01");       // track 1 itself, never listed
    model->setPlayedWithTrack(1);
    EXPECT_EQ(model->playedWithKey(), 1);
    EXPECT_EQ(model->playedWithCount(), 2);
    // Most played first: PlayCount is Key % 5, so 2 before 5.
    EXPECT_EQ(playedWithKeys(), (std::vector<std::string>{"2", "5"}));
    // The browser's table of it, with the wait list's columns.
    model->setWaitListColumns(names({"Title", "Key"}).get());
    // Ten rows are asked for and two exist, so the table must hold just those. Key is the second
    // of the columns set above and is read at index 1.
    auto rows = model->browseRows({0, 10});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(text(rows->valueAt(1, 0).get()), "2");
    EXPECT_EQ(text(rows->valueAt(1, 1).get()), "5");
    EXPECT_EQ(model->browseCount(), 2);
}

TEST_F(PlayedTogether, HostileEndTimesAreComparedAsTheyStandAndChangeNothing)
{
    // A stored end time is data, whatever it holds: it never becomes part of the statement.
    struct Case
    {
        std::string end;
        std::vector<std::string> keys; // played together with track 1
    };
    // The end time is compared as text with track 2's play from 09:00:00 to 09:10:00. In "09:0%"
    // the percent sign sorts before the digit 0, so the text falls before the start. In "09:0_:00"
    // the underscore sorts after the digits, which puts it past 09:00:00, but the 0 in front of it
    // keeps it below 09:10:00, so track 2 is found.
    const Case cases[] = {
        {"2024-05-01 10:05:00' or '1'='1", {}},
        {"2024-05-01 09:05:00' and '1'='0", {"2"}}, // as text, inside track 2's play
        {"2024-05-01 10:05:00'); DROP TABLE loglist; --", {}},
        {"2024-05-01 09:0%", {}},
        {"2024-05-01 09:0_:00", {"2"}},
        {"2024-05-01 ١٠:٠٥ 日本 ☃", {}},
        {"2024-05-01 09:05:00", {"2"}}, // an ordinary end time
        {"2024-05-01 10:05:00", {}},
    };
    play(2, "09:00", "09:10");
    for (const Case& c : cases) {
        // Leaves track 1 with a single play, so that one end time at a time decides the result.
        ASSERT_TRUE(run("delete from loglist where TrackKey=1"));
        // A record takes the end time as it is; play() pastes its text into SQL, where the quotes
        // in these cases would end the literal.
        auto record = Database::ZvDatabaseRecord::databaseRecord();
        record->setValueForKey(zs("1").get(), u"TrackKey");
        record->setValueForKey(zs("2024-05-01 10:00:00").get(), u"DateTimeStarted");
        record->setValueForKey(zs(c.end).get(), u"DateTimeEnded");
        record->setValueForKey(zs("0").get(), u"Flags");
        ASSERT_TRUE(database->insertRecord(u"loglist", record.get()));
        // Taken after the insert, so that the comparison covers nothing but the work of the list.
        const std::string before = LibraryTest::databaseDump(database.get());
        // Setting the same track again keeps the old list, so the track is cleared first to make
        // the queries run for this case.
        model->setPlayedWithTrack(-1);
        model->setPlayedWithTrack(1);
        EXPECT_EQ(playedWithKeys(), c.keys) << c.end;
        EXPECT_EQ(model->playedWithCount(), int32_t(c.keys.size())) << c.end;
        EXPECT_EQ(text(model->playedWithSql().get()).find(c.end), std::string::npos) << c.end;
        EXPECT_EQ(LibraryTest::databaseDump(database.get()), before) << c.end;
    }
}

TEST_F(PlayedTogether, UsesAtMostOneHundredAndOneEndTimes)
{
    // Writes 150 manual plays of track 7, one per minute from 00:00 to 02:29 and 30 seconds long,
    // so 150 different end times are on offer.
    ASSERT_TRUE(run("insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded,Flags) with recursive n(i) as "
                    "(select 0 union all select i+1 from n where i<149) select 7, printf('2024-05-01 %02d:%02d:00', "
                    "i/60, i%60), printf('2024-05-01 %02d:%02d:30', i/60, i%60), 0 from n"));
    model->setPlayedWithTrack(7);
    // Each end time that is used adds one "between" to the statement.
    EXPECT_EQ(occurrences(text(model->playedWithSql().get()), " between "), 101u);
}

TEST_F(PlayedTogether, NoManualPlayGivesNoList)
{
    play(1, "10:00", "10:05", true);
    // This play does enclose 10:05, but track 1 was only autoplayed then and so has no end time to
    // compare with. The model still remembers the track it was asked about.
    play(2, "09:58", "10:06");
    model->setPlayedWithTrack(1);
    EXPECT_EQ(model->playedWithSql().get(), nullptr);
    EXPECT_EQ(model->playedWithCount(), 0);
    EXPECT_EQ(model->playedWithKey(), 1);
}

TEST_F(PlayedTogether, TheSameTrackAgainKeepsTheListAndMinusOneClearsIt)
{
    play(1, "10:00", "10:05");
    play(2, "09:58", "10:06");
    model->setPlayedWithTrack(1);
    ASSERT_EQ(model->playedWithCount(), 1);
    const std::string first = text(model->playedWithSql().get());
    // A new play would change the count if the queries ran again.
    play(3, "10:01", "10:07");
    model->setPlayedWithTrack(1);
    EXPECT_EQ(model->playedWithCount(), 1);
    EXPECT_EQ(text(model->playedWithSql().get()), first);

    model->setPlayedWithTrack(-1);
    EXPECT_EQ(model->playedWithKey(), -1);
    EXPECT_EQ(model->playedWithCount(), 0);
    EXPECT_EQ(model->playedWithSql().get(), nullptr);

    model->setPlayedWithTrack(1);
    EXPECT_EQ(model->playedWithCount(), 2);
    // Another track without manual plays must not keep the first one's list.
    model->setPlayedWithTrack(9);
    EXPECT_EQ(model->playedWithSql().get(), nullptr);
    EXPECT_EQ(model->playedWithCount(), 0);
}

TEST_F(PlayedTogether, CurrentListRecordsetWalksTheSelectedList)
{
    addList(database.get(), "Rock", "Genre='Rock'", 0x10);
    addList(database.get(), "Nothing", "Key<0", 0x10);
    model->setTrackListColumns(names({"Artist", "Title"}).get());
    model->selectList(zs("Rock").get());
    ZvObjectPtr<ZvString> position;
    int32_t count = 0;
    auto rows = model->currentListRecordset(position, count);
    ASSERT_TRUE(rows);
    // Genre is "Rock" for Key % 8 == 6: keys 6 and 14.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(text(position.get()), "[%d of 2]");
    std::vector<int64_t> keys;
    // The recordset already stands on its first row when it is returned; calling moveNext before
    // the first read would skip a track.
    do {
        // Column 0 holds the track's key as a number, although the display columns are Artist and
        // Title.
        auto value = rows->valueAtColumn(0);
        ASSERT_TRUE(value && value->isKindOfClass(&ZvNumber::classRecord));
        keys.push_back(static_cast<ZvNumber*>(value.get())->longLongValue());
    } while (rows->moveNext());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<int64_t>{6, 14}));

    model->selectList(zs("Nothing").get());
    // Values that no result would produce, to show that a list without tracks leaves both outputs
    // alone.
    position = zs("unchanged");
    count = 77;
    EXPECT_FALSE(model->currentListRecordset(position, count));
    EXPECT_EQ(count, 77);
    EXPECT_EQ(text(position.get()), "unchanged");
}

TEST_F(PlayedTogether, AllTracksCountIsTheLibraryTotalWhateverIsSelected)
{
    EXPECT_EQ(model->allTracksCount(), kTracks);
    ASSERT_TRUE(run("delete from tracks where Key<=3"));
    // The tracks were deleted behind the model's back, so the cached total is still 20. The
    // emptied stamp makes it stale, and the new total of 20 - 3 = 17 must be both returned and
    // stored.
    ASSERT_TRUE(run("update queries set LastCountTimeStamp='' where Name='All Tracks'"));
    addList(database.get(), "Mix", "", 0x1000);
    addList(database.get(), "Mix/Rock", "Genre='Rock'", 0x10);
    model->selectList(zs("Mix").get());
    EXPECT_EQ(model->allTracksCount(), kTracks - 3);
    EXPECT_EQ(LibraryTest::scalarInt(database.get(), "select TrackCount from queries where Name='All Tracks'"),
              kTracks - 3);
    EXPECT_EQ(text(model->listName().get()), "Mix") << "the selection is untouched";
}

} // namespace
