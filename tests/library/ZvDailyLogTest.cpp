// The daily play logs: the "Daily logs" group, the day's entry added at opening and closed
// (removed or stretched) when the recordcase goes, at chosen local times.
#include "foundation/ZvDate.h"
#include "library/ZvRecordcase.h"
#include "tests/library/LibraryFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace Zelvora::Recordcase;
using namespace LibraryTest;

namespace {

// The clock that the library reads through fixedNow while a test runs. SetUp leaves its value
// alone, so a test calls setNow before its first opening. It may also move the clock while a
// recordcase is open, to close at another time.
double gNow = 0.0;
double fixedNow() { return gNow; }

void setNow(const char* localTime) { gNow = ZvTimeFromString(zv(localTime).get()); }

class DailyLogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        path = freshLibraryPath();
        ZvRecordcase::setLocalTimeSource(fixedNow);
    }
    // The time source is set through a static call and would outlive the fixture, so the fake
    // clock is taken out again here.
    void TearDown() override { ZvRecordcase::setLocalTimeSource(nullptr); }

    // The returned pointer owns the recordcase. Letting it go out of scope is what closes the
    // day's entry, hence the inner braces in the tests.
    ZvObjectPtr<ZvRecordcase> open() { return ZvRecordcase::recordcaseWithPath(zv(path).get(), nullptr); }
    // Opens the same file as a plain database, so looking at the result does not itself add a
    // day's entry.
    ZvObjectPtr<ZvDatabase> look() { return ZvDatabase::databaseWithPath(zv(path).get()); }

    void logPlay(ZvDatabase* database, const char* started, const char* ended)
    {
        // The log row needs a real track, because the day's statement joins loglist.trackkey to
        // tracks.key. A failed ASSERT in this helper leaves the helper, not the calling test.
        const int64_t track = insertTrack(database, {{"Title", "played"}});
        ASSERT_TRUE(database->execute(zv("insert into loglist (TrackKey, DateTimeStarted, DateTimeEnded) values (" +
                                         std::to_string(track) + ", '" + started + "', '" + ended + "')")
                                          .get()));
    }

    std::vector<std::string> dayEntries(ZvDatabase* database)
    {
        // The slash in the pattern leaves out the group row "Daily logs" itself. The row number is
        // part of each text, so a comparison checks position as well as name.
        return columnValues(database, "select Name || ' ' || Row from queries where Name like 'Daily logs/%' order by Row");
    }

    std::string path;
};

} // namespace

TEST_F(DailyLogTest, FirstOpeningAddsGroupAndToday)
{
    setNow("2026-03-14 10:00:00");
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    EXPECT_EQ(scalarText(database.get(), "select Name || ' ' || Type || ' ' || Row from queries where Row=2"),
              "Daily logs 4096 2");
    auto entry = database->memoryTableWithSql(
        zv("select Name, Command, SortField, SortDescending, Type, Row from queries where Row=3").get());
    ASSERT_TRUE(entry);
    EXPECT_EQ(utf8(entry->valueAt(0, 0).get()), "Daily logs/2026-03-14");
    // A day runs from 06:00 to 06:00 the next morning. The start is inclusive and the end
    // exclusive, and the %S placeholders are stored unfilled.
    EXPECT_EQ(utf8(entry->valueAt(1, 0).get()),
              "select %S from tracks,loglist where loglist.trackkey=tracks.key and datetimestarted>='2026-03-14 "
              "06:00:00' and datetimeended <'2026-03-15 06:00:00' %S %S");
    EXPECT_EQ(utf8(entry->valueAt(2, 0).get()), "order by loglist.datetimestarted");
    EXPECT_EQ(utf8(entry->valueAt(3, 0).get()), "1");
    EXPECT_EQ(utf8(entry->valueAt(4, 0).get()), "32");
    // The group in row 2 and the day in row 3 come before the standard entries, which begin at row
    // 4.
    EXPECT_EQ(scalarInt(database.get(), "select Row from queries where Name='Logged Tracks'"), 4);
    EXPECT_EQ(scalarInt(database.get(), "select Row from queries where Name='Unscanned'"), 13);
}

TEST_F(DailyLogTest, SecondOpeningOnTheSameDayAddsNothing)
{
    setNow("2026-03-14 10:00:00");
    {
        auto recordcase = open();
        // The play lies inside the day, so closing keeps the entry. Without it the entry would be
        // removed and the second opening would have to add it again.
        logPlay(recordcase->database().get(), "2026-03-14 09:00:00", "2026-03-14 09:05:00");
    }
    setNow("2026-03-14 23:00:00");
    auto recordcase = open();
    auto database = recordcase->database();
    EXPECT_EQ(dayEntries(database.get()), (std::vector<std::string>{"Daily logs/2026-03-14 3"}));
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from queries where Name='Daily logs'"), 1);
}

TEST_F(DailyLogTest, EarlyMorningOpensTheCalendarDay)
{
    // At 02:00 the window of the 14th has not begun, yet the entry is named after the 14th, not
    // the 13th, and starts four hours after the opening.
    setNow("2026-03-14 02:00:00");
    auto recordcase = open();
    EXPECT_NE(scalarText(recordcase->database().get(), "select Command from queries where Name='Daily logs/2026-03-14'")
                  .find("datetimestarted>='2026-03-14 06:00:00' and datetimeended <'2026-03-15 06:00:00'"),
              std::string::npos);
}

TEST_F(DailyLogTest, ClosingWithoutPlaysRemovesTheEntry)
{
    setNow("2026-03-14 10:00:00");
    {
        auto recordcase = open();
        // Keeps the entry of the 14th alive, so the next opening has an older day to push from row
        // 3 to row 4.
        logPlay(recordcase->database().get(), "2026-03-14 09:00:00", "2026-03-14 09:05:00");
    }
    setNow("2026-03-16 10:00:00");
    {
        auto recordcase = open();
        EXPECT_EQ(dayEntries(recordcase->database().get()),
                  (std::vector<std::string>{"Daily logs/2026-03-16 3", "Daily logs/2026-03-14 4"}));
        // A play before 06:00 belongs to no entry of this day.
        logPlay(recordcase->database().get(), "2026-03-16 05:00:00", "2026-03-16 05:04:00");
    }
    // The entry of the 16th is gone, and the 14th stays in row 4: removing an entry does not move
    // the later rows up.
    EXPECT_EQ(dayEntries(look().get()), (std::vector<std::string>{"Daily logs/2026-03-14 4"}));
}

TEST_F(DailyLogTest, ClosingAfterTheDayStretchesItsEnd)
{
    setNow("2026-03-14 22:00:00");
    {
        auto recordcase = open();
        logPlay(recordcase->database().get(), "2026-03-14 23:00:00", "2026-03-14 23:05:00");
        // The clock must move before the brace, since closing reads the time there. 07:30 is past
        // the stored end of 06:00, so the end becomes 07:30 while the start stays.
        setNow("2026-03-15 07:30:00");
    }
    EXPECT_EQ(scalarText(look().get(), "select Command from queries where Name='Daily logs/2026-03-14'"),
              "select %S from tracks,loglist where loglist.trackkey=tracks.key and datetimestarted>='2026-03-14 "
              "06:00:00' and datetimeended <'2026-03-15 07:30:00' %S %S");
}

TEST_F(DailyLogTest, ClosingWithinTheDayKeepsTheEntry)
{
    setNow("2026-03-14 22:00:00");
    std::string before;
    {
        auto recordcase = open();
        // This play ends one second before the exclusive end at 06:00:00, so it still counts for
        // the 14th although its date is the 15th.
        logPlay(recordcase->database().get(), "2026-03-15 05:00:00", "2026-03-15 05:59:59");
        before = scalarText(recordcase->database().get(), "select Command from queries where Name='Daily logs/2026-03-14'");
        // One minute before the day's end: closing has nothing to stretch, and the statement must
        // stay the same to the letter.
        setNow("2026-03-15 05:59:00");
    }
    EXPECT_EQ(scalarText(look().get(), "select Command from queries where Name='Daily logs/2026-03-14'"), before);
}

TEST_F(DailyLogTest, StoredStatementNeverWrites)
{
    setNow("2026-03-14 10:00:00");
    {
        auto recordcase = open();
        auto database = recordcase->database();
        insertTrack(database.get(), {{"Title", "precious"}});
        // A stored statement that would delete every track once its placeholders are filled.
        ASSERT_TRUE(database->execute(u"update queries set Command='delete from tracks --%S%S%S' where Name='Daily "
                                      u"logs/2026-03-14'"));
    }
    auto database = look();
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from tracks"), 1);
    // The refused statement yields no plays, so the entry is removed like that of a day without
    // any, while the track survives.
    EXPECT_TRUE(dayEntries(database.get()).empty());
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}
