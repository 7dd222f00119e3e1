// Track records over a real library file: the row snapshot and its getters, beat grids, play
// logging, column updates and reloads.
#include "foundation/ZvDate.h"
#include "library/ZvCues.h"
#include "library/ZvRecordcase.h"
#include "library/ZvTrack.h"
#include "tests/library/LibraryFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace Zelvora::Recordcase;
using namespace LibraryTest;

namespace {

// 2026-03-14 12:34:56 local, as a day number.
double dayNumber(const char* text) { return ZvTimeFromString(zv(text).get()); }

// Gives each test a fresh library file with one fully filled track. Tests change the row through
// SQL or through a ZvTrack and compare the two views, because a ZvTrack answers from a snapshot
// that can lag behind the table.
class TrackTest : public testing::Test
{
protected:
    void SetUp() override
    {
        recordcase = ZvRecordcase::recordcaseWithPath(zv(freshLibraryPath()).get(), nullptr);
        ASSERT_TRUE(recordcase);
        database = recordcase->database();
        // The values are chosen so that the getters have something to convert: a play length as
        // minutes and seconds, a fractional AutoCue and a negative gain. PlayCount and LastPlayed
        // are left out, so they start at the table's defaults.
        key = insertTrack(database.get(), {{"Title", "Song"},     {"Artist", "Band"},      {"Album", "Record"},
                                           {"PathOnly", "/music"}, {"Filename", "s.mp3"},   {"Bpm", "120.5"},
                                           {"SampleRate", "44100"}, {"PlayLength", "03:20.50"}, {"AutoCue", "1234.56"},
                                           {"Year", "1999"},       {"Flags", "1"},          {"ReplayGain", "-3.25"},
                                           {"Genre", "House"},     {"Mood", "Up"},          {"ISRC", "XX"},
                                           {"Rating", "4"},        {"Channels", "2"},       {"BitRate", "320"},
                                           {"Kind", "MP3"},        {"Comment", "c"},        {"Version", "v"},
                                           {"Grouping", "g"},      {"FileOwner", "o"},      {"Copyright", "(c)"},
                                           {"Publisher", "p"},     {"TrackNumber", "3"},    {"TrackTotal", "12"}});
        ASSERT_GT(key, 0);
    }

    int64_t logRows() { return scalarInt(database.get(), "select count(*) from loglist where TrackKey=" + std::to_string(key)); }

    // Members are destroyed in reverse order, so the database pointer is released before the
    // recordcase it came from.
    ZvObjectPtr<ZvRecordcase> recordcase;
    ZvObjectPtr<ZvDatabase> database;
    int64_t key = 0;
};

} // namespace

TEST_F(TrackTest, GettersReadTheRow)
{
    auto track = ZvTrack::trackWithKey(key, database.get());
    ASSERT_TRUE(track);
    ASSERT_TRUE(track->isValid());
    EXPECT_EQ(track->key()->intValue(), key);
    // Pairs each text getter with its expected value. The path is not a column of its own: it is
    // "/music" and "s.mp3" joined with a slash.
    const struct
    {
        ZvObjectPtr<ZvString> (ZvTrack::*getter)();
        const char* value;
    } texts[] = {
        {&ZvTrack::title, "Song"},   {&ZvTrack::artist, "Band"},   {&ZvTrack::album, "Record"},
        {&ZvTrack::playLength, "03:20.50"}, {&ZvTrack::kind, "MP3"}, {&ZvTrack::mood, "Up"},
        {&ZvTrack::grouping, "g"},   {&ZvTrack::comment, "c"},     {&ZvTrack::version, "v"},
        {&ZvTrack::fileOwner, "o"},  {&ZvTrack::copyright, "(c)"}, {&ZvTrack::publisher, "p"},
        {&ZvTrack::isrc, "XX"},      {&ZvTrack::genre, "House"},   {&ZvTrack::path, "/music/s.mp3"},
    };
    // The call needs the outer parentheses because () binds tighter than .*, while t.getter needs
    // none because the plain dot binds tighter still.
    for (const auto& t : texts)
        EXPECT_EQ(utf8(((*track).*t.getter)().get()), t.value);
    // The numbers are compared as doubles so that one table can hold integers and fractions.
    // AutoCue was stored as 1234.56 and is expected as 1234, so its getter drops the fraction.
    const struct
    {
        ZvObjectPtr<ZvNumber> (ZvTrack::*getter)();
        double value;
    } numbers[] = {
        {&ZvTrack::sampleRate, 44100}, {&ZvTrack::bitRate, 320},   {&ZvTrack::channels, 2},
        {&ZvTrack::year, 1999},        {&ZvTrack::rating, 4},      {&ZvTrack::autoCue, 1234},
        {&ZvTrack::trackNumber, 3},    {&ZvTrack::trackTotal, 12}, {&ZvTrack::flags, 1},
        {&ZvTrack::playCount, 0},      {&ZvTrack::bpm, 120.5},     {&ZvTrack::replayGain, -3.25},
    };
    for (const auto& n : numbers)
        EXPECT_DOUBLE_EQ(((*track).*n.getter)()->doubleValue(), n.value);
    // The text form of the tempo has two decimals, unlike the value itself.
    EXPECT_EQ(utf8(track->bpm()->stringValue().get()), "120.50");
    // 200.5 seconds at 44100 frames per second.
    EXPECT_DOUBLE_EQ(track->lengthInFrames()->doubleValue(), 200.5 * 44100);
    ASSERT_TRUE(track->cues());
    EXPECT_EQ(track->cues()->trackKey()->longLongValue(), key);
    // Without a database there is no track object at all, while a missing row still gives one, as
    // the next test shows.
    EXPECT_FALSE(ZvTrack::trackWithKey(key, nullptr));
}

TEST_F(TrackTest, MissingRowGivesEmptyValues)
{
    // No row has this key, yet an object comes back and isValid() is true, so neither tells a
    // caller that the track is missing. key() does: it answers 0 from the empty snapshot and not
    // the number that was asked for.
    auto track = ZvTrack::trackWithKey(key + 1000, database.get());
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->isValid());
    EXPECT_EQ(utf8(track->title().get()), "");
    EXPECT_EQ(track->playCount()->intValue(), 0);
    EXPECT_EQ(track->key()->intValue(), 0);
    // Folder and file name are both empty, and the joining slash is all that remains.
    EXPECT_EQ(utf8(track->path().get()), "/");
    // The kind is checked as well as the value, because the frame count has two different zeros;
    // see LengthInFramesEdges.
    EXPECT_EQ(track->lengthInFrames()->numberKind(), ZvNumber::KindInteger);
    EXPECT_EQ(track->lengthInFrames()->intValue(), 0);
    EXPECT_FALSE(track->lastPlayedPlusMinutes(60));
}

TEST_F(TrackTest, LengthInFramesEdges)
{
    // An empty play length with a valid sample rate is still multiplied: 0 seconds times 44100
    // gives a floating-point 0. Once the sample rate is 0 the product is skipped and an integer 0
    // comes back.
    ASSERT_TRUE(database->execute(zv("update tracks set PlayLength='' where Key=" + std::to_string(key)).get()));
    auto track = ZvTrack::trackWithKey(key, database.get());
    EXPECT_EQ(track->lengthInFrames()->numberKind(), ZvNumber::KindFloatingPoint);
    EXPECT_EQ(track->lengthInFrames()->doubleValue(), 0.0);
    // Passing true reloads the snapshot. Without it lengthInFrames() would still work with 44100.
    ASSERT_TRUE(track->updateColumns(zv("update tracks set SampleRate=0").get(), true));
    EXPECT_EQ(track->lengthInFrames()->numberKind(), ZvNumber::KindInteger);
}

TEST_F(TrackTest, BeatGridIsReplacedWhole)
{
    auto track = ZvTrack::trackWithKey(key, database.get());
    EXPECT_FALSE(track->beatGrid());
    // The two grids differ in length, so a partial overwrite would show. The second ends in a zero
    // byte, which would be lost if the data were handled as a C string.
    const unsigned char first[] = {1, 2, 3};
    const unsigned char second[] = {9, 8, 7, 6, 0};
    track->setBeatGrid(ZvData::dataWithBytes(first, sizeof first).get());
    track->setBeatGrid(ZvData::dataWithBytes(second, sizeof second).get());
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from beatgrid where TrackKey=" + std::to_string(key)), 1);
    auto grid = track->beatGrid();
    ASSERT_TRUE(grid);
    // Must be an ASSERT: memcmp below reads sizeof second bytes and would run past the end of a
    // shorter grid.
    ASSERT_EQ(grid->length(), sizeof second);
    EXPECT_EQ(std::memcmp(grid->bytes(), second, sizeof second), 0);
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(TrackTest, MarkPlayedLogsOnePlay)
{
    // The stored length is emptied so that the first play can fill it in: 200.5 seconds become
    // "03:20.50". The second play passes 0 and leaves that text alone.
    ASSERT_TRUE(database->execute(zv("update tracks set PlayLength='' where Key=" + std::to_string(key)).get()));
    ASSERT_TRUE(database->execute(u"update queries set LastCountTimeStamp='2020-01-01 00:00:00' where Name='Most played'"));
    auto track = ZvTrack::trackWithKey(key, database.get());
    track->markPlayed(true, dayNumber("2026-03-14 12:34:56"), 200.5f);
    track->markPlayed(false, dayNumber("2026-03-14 13:00:00"), 0.0f);
    const std::string k = std::to_string(key);
    EXPECT_EQ(scalarInt(database.get(), "select PlayCount from tracks where Key=" + k), 2);
    EXPECT_EQ(scalarText(database.get(), "select LastPlayed from tracks where Key=" + k), "2026-03-14 13:00:00");
    EXPECT_EQ(scalarText(database.get(), "select PlayLength from tracks where Key=" + k), "03:20.50");
    // The first argument of markPlayed ends up in the Flags column of the log row, 1 for true and
    // 0 for false.
    EXPECT_EQ(columnValues(database.get(), "select DateTimeStarted || ' ' || Flags from loglist order by Key"),
              (std::vector<std::string>{"2026-03-14 12:34:56 1", "2026-03-14 13:00:00 0"}));
    // Logging a play marks "Most played" with 0, replacing the stamp set above. "Scanned" still
    // has its empty stamp, so not every list is marked.
    EXPECT_EQ(scalarText(database.get(), "select LastCountTimeStamp from queries where Name='Most played'"), "0");
    EXPECT_EQ(scalarText(database.get(), "select LastCountTimeStamp from queries where Name='Scanned'"), "");
    // The snapshot is not reloaded by logging.
    EXPECT_EQ(track->playCount()->intValue(), 0);
    EXPECT_EQ(utf8(track->playLength().get()), "");
    track->reload();
    EXPECT_EQ(track->playCount()->intValue(), 2);

    // A stored play length is never overwritten.
    track->markPlayed(false, dayNumber("2026-03-14 14:00:00"), 10.0f);
    EXPECT_EQ(scalarText(database.get(), "select PlayLength from tracks where Key=" + k), "03:20.50");
}

TEST_F(TrackTest, LogKeepsNewestHundredOfThisTrackOnly)
{
    const int64_t other = insertTrack(database.get(), {{"Title", "Other"}});
    // 99 plays, then a play of another track starting in the same second as this one's oldest.
    ASSERT_TRUE(database->execute(u"BEGIN"));
    for (int i = 0; i < 99; ++i) {
        char started[32];
        // Gives every play its own second: i=0 is 10:10:00, i=60 is 10:11:00 and i=98 is 10:11:38.
        // With distinct times there is just one oldest play.
        std::snprintf(started, sizeof started, "2026-01-01 10:%02d:%02d", 10 + i / 60, i % 60);
        ASSERT_TRUE(database->execute(zv("insert into loglist (TrackKey, DateTimeStarted) values (" +
                                         std::to_string(key) + ", '" + started + "')")
                                          .get()));
    }
    // Shares its start time with this track's oldest play. Trimming that matched on the time alone
    // would delete this row as well.
    ASSERT_TRUE(database->execute(zv("insert into loglist (TrackKey, DateTimeStarted) values (" + std::to_string(other) +
                                     ", '2026-01-01 10:10:00')")
                                      .get()));
    ASSERT_TRUE(database->execute(u"END"));

    auto track = ZvTrack::trackWithKey(key, database.get());
    // The hundredth play still fits. The one after it makes 101, so the play at 10:10:00 is
    // dropped and 10:10:01 becomes the oldest.
    track->markPlayed(false, dayNumber("2026-02-01 10:00:00"), 0.0f);
    EXPECT_EQ(logRows(), 100);
    track->markPlayed(false, dayNumber("2026-02-01 11:00:00"), 0.0f);
    EXPECT_EQ(logRows(), 100);
    const std::string k = std::to_string(key);
    EXPECT_EQ(scalarText(database.get(), "select min(DateTimeStarted) from loglist where TrackKey=" + k),
              "2026-01-01 10:10:01");
    EXPECT_EQ(scalarText(database.get(), "select max(DateTimeStarted) from loglist where TrackKey=" + k),
              "2026-02-01 11:00:00");
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from loglist where TrackKey=" + std::to_string(other)), 1);
    // PlayCount counts the two markPlayed calls. It is not derived from the hundred log rows, so
    // trimming the log does not lower it.
    EXPECT_EQ(scalarInt(database.get(), "select PlayCount from tracks where Key=" + k), 2);
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(TrackTest, LastPlayedPlusMinutesCrossesMidnight)
{
    ASSERT_TRUE(database->execute(
        zv("update tracks set LastPlayed='2026-12-31 23:30:00' where Key=" + std::to_string(key)).get()));
    auto track = ZvTrack::trackWithKey(key, database.get());
    // Adding an hour to 23:30 on the last day of the year has to carry into day, month and year. A
    // negative number of minutes goes back in time.
    EXPECT_EQ(utf8(track->lastPlayedPlusMinutes(60).get()), "2027-01-01 00:30:00");
    EXPECT_EQ(utf8(track->lastPlayedPlusMinutes(-30).get()), "2026-12-31 23:00:00");
}

TEST_F(TrackTest, UpdateColumnsTouchesOnlyThisRow)
{
    const int64_t other = insertTrack(database.get(), {{"Title", "Other"}});
    auto track = ZvTrack::trackWithKey(key, database.get());
    // The statement has no where clause; updateColumns confines it to this track's row, which is
    // why the other title survives below. With false the snapshot is not reloaded and still says
    // "Song".
    EXPECT_TRUE(track->updateColumns(zv("update tracks set Title='New'").get(), false));
    EXPECT_EQ(utf8(track->title().get()), "Song");
    EXPECT_TRUE(track->updateColumns(zv("update tracks set Rating=5").get(), true));
    // The reload asked for with the rating also brings in the title written earlier, because it
    // reads the row again and not just the column that changed.
    EXPECT_EQ(utf8(track->title().get()), "New");
    EXPECT_EQ(track->rating()->intValue(), 5);
    EXPECT_EQ(scalarText(database.get(), "select Title from tracks where Key=" + std::to_string(other)), "Other");
    // An unknown column makes the statement fail, and the failure is reported as false.
    EXPECT_FALSE(track->updateColumns(zv("update tracks set Nope=1").get(), true));
    EXPECT_TRUE(track->executeSql(zv("update tracks set Year=2001").get()));
    EXPECT_FALSE(track->executeSql(zv("not sql").get()));
}
