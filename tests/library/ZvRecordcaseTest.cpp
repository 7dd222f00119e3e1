// The recordcase on real library files: creating and repairing a file, the built-in lists,
// the free-text table, dead links, and the small queries over the list tree.
#include "library/ZvDatabaseSqlite.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvPlaylistLibrary.h"
#include "library/ZvSourceLibrary.h"
#include "platform/PlatformKeyboard.h"
#include "tests/library/LibraryFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace Zelvora::Recordcase;
using namespace LibraryTest;

namespace {

// Parent folders are made first, so a nested path such as music + "/other/keep.mp3" works in one
// call. The temporary stream closes at the end of its statement, so the file is on disk when the
// helper returns.
void touch(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "music";
}

// GoogleTest builds a new fixture object for each test, so nothing held in its members passes from
// one test to the next. open() and look() both use the same path, which lets a test damage the
// file through one connection and check the result through another.
class RecordcaseTest : public testing::Test
{
protected:
    void SetUp() override { path = freshLibraryPath(); }

    // A null result means the file could not be opened or created. Tests therefore check the
    // pointer with ASSERT_TRUE before they dereference it.
    ZvObjectPtr<ZvRecordcase> open(ZvRecordcaseDelegate* delegate = nullptr)
    {
        return ZvRecordcase::recordcaseWithPath(zv(path).get(), delegate);
    }

    // A second connection to the file, for looking at it from outside the recordcase.
    ZvObjectPtr<ZvDatabase> look() { return ZvDatabase::databaseWithPath(zv(path).get()); }

    std::string path;
};

} // namespace

TEST_F(RecordcaseTest, NewFileReportsEveryCreationStep)
{
    RecordingDelegate delegate;
    auto recordcase = open(&delegate);
    ASSERT_TRUE(recordcase);
    // The whole list is compared, so an extra, missing or reordered step fails the test. Update
    // and end entries finish with the percentage. The begin entry finishes with "fixed" here, and
    // with "cancellable" in the dead link run.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{
                                  "begin Creating Torvex Database fixed",
                                  "update Creating track table... 10",
                                  "update Creating cues table... 25",
                                  "update Creating default queries... 40",
                                  "update Creating static playlist table... 60",
                                  "update Creating beatgrid table... 70",
                                  "update Creating waitlist table... 80",
                                  "update Creating loglist table... 90",
                                  "end Database created. 100",
                              }));
    auto database = recordcase->database();
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from trackSearch"), 0);
    EXPECT_TRUE(database->triggerExists(ZvTrackDeleteTriggerName));
    // In SQLite's "delete" mode the rollback journal is removed when a transaction ends, so an
    // idle library is a single file.
    EXPECT_EQ(scalarText(database.get(), "PRAGMA journal_mode"), "delete");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(integrityCheck(database.get()), "ok");

    // A second opening is quiet and changes nothing.
    const int64_t rows = scalarInt(database.get(), "select count(*) from queries");
    recordcase = nullptr;
    // A new recorder is needed because the first one already holds nine entries, and the check
    // below wants an empty list.
    RecordingDelegate again;
    recordcase = open(&again);
    ASSERT_TRUE(recordcase);
    EXPECT_TRUE(again.calls.empty());
    EXPECT_EQ(scalarInt(recordcase->database().get(), "select count(*) from queries"), rows);
}

// A begin must be matched by exactly one end even when creation fails, or a progress window would
// stay open.
TEST_F(RecordcaseTest, FailedCreationClosesProgressAndLeavesFileEmpty)
{
    {
        auto database = look();
        // A view where the track table belongs: creating "tracks" must fail.
        ASSERT_TRUE(database->execute(u"create view tracks as select 1 as Key"));
    }
    RecordingDelegate delegate;
    EXPECT_FALSE(open(&delegate));
    EXPECT_EQ(delegate.begins, 1);
    EXPECT_EQ(delegate.ends, 1);
    // The final percentage is 100 on failure too, so only the text tells a failed creation from a
    // finished one.
    EXPECT_EQ(delegate.calls.back(), "end Database creation failed. 100");
    // The repair was one transaction: nothing of it stayed.
    EXPECT_FALSE(look()->tableExists(u"metadata"));
}

TEST_F(RecordcaseTest, UnopenablePathGivesNull)
{
    RecordingDelegate delegate;
    // The path names an existing folder, which SQLite cannot open as a database file. This failure
    // and the null path both come before any creation step, so the delegate hears nothing at all.
    EXPECT_FALSE(ZvRecordcase::recordcaseWithPath(zv(freshFolder()).get(), &delegate));
    EXPECT_FALSE(ZvRecordcase::recordcaseWithPath(nullptr, &delegate));
    EXPECT_TRUE(delegate.calls.empty());
}

// The first block damages the file in several ways, and the second opening has to repair them all.
// The missing lists matter most: LeftControlForcesMaintenanceWithoutInserting shows that with the
// built-in lists in place, an ordinary opening leaves stale rows alone.
TEST_F(RecordcaseTest, ReopeningRestoresMissingBuiltInLists)
{
    int64_t track = 0;
    {
        auto recordcase = open();
        ASSERT_TRUE(recordcase);
        auto database = recordcase->database();
        track = insertTrack(database.get(), {{"Title", "Song"}, {"Artist", "Xy"}});
        ASSERT_TRUE(database->execute(u"delete from queries where Name in ('All Tracks', 'Most played')"));
        // After this rename no list has the exact name "Scanned", so a check on the full name
        // would wrongly add a second one.
        ASSERT_TRUE(database->execute(u"update queries set Name='Crate/Scanned' where Name='Scanned'"));
        ASSERT_TRUE(database->execute(u"update metadata set TextSearchColumnNames='Title'"));
        // No track has key 999, so this row must go. The row for key 1 added next belongs to the
        // one track inserted above and must stay.
        ASSERT_TRUE(database->execute(u"insert into waitlist (TrackKey) values (999)"));
        ASSERT_TRUE(database->execute(u"insert into waitlist (TrackKey) values (1)"));
    }
    auto look1 = look();
    // The highest row is read after the two lists were deleted, because the restored lists are
    // numbered from what is left.
    const int64_t highest = scalarInt(look1.get(), "select max(Row) from queries");
    look1 = nullptr;

    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    // Restored lists go to the end and not back to their old places. If the highest remaining row
    // were 12, "All Tracks" would get 13 and "Most played" 14.
    EXPECT_EQ(scalarInt(database.get(), "select Row from queries where Name='All Tracks'"), highest + 1);
    EXPECT_EQ(scalarInt(database.get(), "select Row from queries where Name='Most played'"), highest + 2);
    EXPECT_EQ(scalarInt(database.get(), "select Type from queries where Name='All Tracks'"), 0x11);
    // A list moved into a group counts as present.
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from queries where Name like '%Scanned' and Name not like "
                                        "'%Unscanned'"),
              1);
    EXPECT_EQ(scalarText(database.get(), "select TextSearchColumnNames from metadata"), "");
    // The stored choice of "Title" alone is discarded by the repair, and the seven default columns
    // apply again.
    EXPECT_EQ(recordcase->textSearchColumns()->count(), 7u);
    // No rebuild is called in this test, so the text was written by the opening itself. The artist
    // comes before the title, following the order of the search columns.
    EXPECT_EQ(scalarText(database.get(), "select TextData from trackSearch where TrackKey=" + std::to_string(track)),
              "0.00 Xy Song"); // Bpm defaults to 0.0
    EXPECT_EQ(columnValues(database.get(), "select TrackKey from waitlist"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(RecordcaseTest, LeftControlForcesMaintenanceWithoutInserting)
{
    {
        auto recordcase = open();
        ASSERT_TRUE(recordcase);
        auto database = recordcase->database();
        insertTrack(database.get(), {{"Title", "Tune"}});
        ASSERT_TRUE(database->execute(u"insert into waitlist (TrackKey) values (77)"));
        ASSERT_TRUE(database->execute(u"update queries set LastCountTimeStamp='x', TrackCount=5 where Name='All "
                                      u"Tracks'"));
    }
    // Lists under "Daily logs/" are left out, so the comparison does not depend on whether an
    // opening adds one.
    const std::string countLists = "select count(*) from queries where Name not like 'Daily logs/%'";
    const int64_t rows = scalarInt(look().get(), countLists);
    {
        // Without the key nothing is repaired.
        auto recordcase = open();
        ASSERT_TRUE(recordcase);
        // The waitlist row for the unknown track 77 is still there and the search table is still
        // empty, which shows that this opening skipped maintenance. It also shows that inserting a
        // track does not fill the search table.
        EXPECT_EQ(scalarInt(recordcase->database().get(), "select count(*) from waitlist"), 1);
        EXPECT_EQ(scalarInt(recordcase->database().get(), "select count(*) from trackSearch"), 0);
    }
    // The key state is global to the process and has to be down while the library opens. It is
    // released before the ASSERT below, since a failing ASSERT leaves the test at once and later
    // tests would then run with the key held.
    Platform::setModifierKeyDown(Platform::ModifierKey::LeftControl, true);
    auto recordcase = open();
    Platform::setModifierKeyDown(Platform::ModifierKey::LeftControl, false);
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    EXPECT_EQ(scalarInt(database.get(), countLists), rows);
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from waitlist"), 0);
    EXPECT_EQ(scalarText(database.get(), "select LastCountTimeStamp from queries where Name='All Tracks'"), "");
    EXPECT_EQ(scalarText(database.get(), "select TextData from trackSearch"), "0.00 Tune");
}

TEST_F(RecordcaseTest, SecondOpeningAddsPlainCuesIndex)
{
    // The returned pointer is a temporary, so each recordcase is released before the file is
    // inspected. The index is absent after creation and appears only with the second opening.
    ASSERT_TRUE(open());
    EXPECT_FALSE(look()->indexExists(u"cuesTrackKey"));
    ASSERT_TRUE(open());
    auto database = look();
    EXPECT_TRUE(database->indexExists(u"cuesTrackKey"));
    EXPECT_TRUE(database->indexExists(u"cuesTrackKeyAsc"));
    // SQLite keeps the CREATE statement in sqlite_master, so comparing its text proves a single
    // column with no sort direction or extra condition.
    EXPECT_EQ(scalarText(database.get(), "select sql from sqlite_master where name='cuesTrackKey'"),
              "CREATE INDEX cuesTrackKey ON cues (TrackKey)");
}

TEST_F(RecordcaseTest, FreeTextOfEachTrack)
{
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    // Each case pairs column values with the expected search text. Bpm comes first with two
    // decimals, so 99.999 becomes "100.00". Columns without a value leave no gap. Trailing spaces
    // are cut but leading ones stay: "7.00", one separator and the two spaces of "  padded  " give
    // three spaces in a row.
    const struct
    {
        std::map<std::string, std::string> columns;
        const char* text;
    } cases[] = {
        {{{"Bpm", "120.5"}, {"Artist", "Xy"}}, "120.50 Xy"},
        {{{"Title", "Rock 'n' Roll"}, {"Genre", "Oldies"}}, "0.00 Oldies Rock 'n' Roll"},
        {{{"Bpm", "99.999"}, {"PathOnly", "/music/a"}, {"Filename", "b.mp3"}}, "100.00 b.mp3 /music/a"},
        {{{"Album", "  padded  "}, {"Bpm", "7"}}, "7.00   padded"},
        {{}, "0.00"},
    };
    // Keys are stored in the order of the cases, so index i refers to the same track in both.
    std::vector<int64_t> keys;
    for (const auto& c : cases)
        keys.push_back(insertTrack(database.get(), c.columns));
    recordcase->rebuildFreeTextIndex();
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(scalarText(database.get(), "select TextData from trackSearch where TrackKey=" +
                                                 std::to_string(keys[i])),
                  cases[i].text)
            << i;
    // The trailing star asks for a prefix match, and the search ignores case: "xy*" finds "Xy",
    // and "old*" below finds "Oldies".
    EXPECT_EQ(columnValues(database.get(), "select TrackKey from trackSearch where TextData MATCH 'xy*'"),
              (std::vector<std::string>{std::to_string(keys[0])}));
    EXPECT_EQ(columnValues(database.get(), "select TrackKey from trackSearch where TextData MATCH 'old*'"),
              (std::vector<std::string>{std::to_string(keys[1])}));
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(RecordcaseTest, FreeTextRebuildReportsProgress)
{
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    // One transaction around the 120 inserts avoids a commit for each row. It must end before the
    // second recordcase is used, because another connection sees only committed rows.
    ASSERT_TRUE(database->execute(u"BEGIN"));
    for (int i = 0; i < 120; ++i)
        insertTrack(database.get(), {{"Title", "t" + std::to_string(i)}});
    ASSERT_TRUE(database->execute(u"END"));
    RecordingDelegate delegate;
    // The first recordcase was opened without a delegate, so a second one on the same file does
    // the reporting. The file is already complete, so its opening adds no entries to the list.
    auto withDelegate = ZvRecordcase::recordcaseWithPath(zv(path).get(), &delegate);
    ASSERT_TRUE(withDelegate);
    withDelegate->rebuildFreeTextIndex();
    // Progress is reported after every 55 tracks and rounded down: 55 * 100 / 120 gives 45 and 110
    // * 100 / 120 gives 91. The last ten tracks get no update of their own.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{
                                  "begin Building freetext search fixed",
                                  "update Adding data (55 of 120) ... 45",
                                  "update Adding data (110 of 120) ... 91",
                                  "end Freetext build completed. 100",
                              }));
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from trackSearch"), 120);
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(RecordcaseTest, TextSearchColumnsAcceptOnlyTrackColumns)
{
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    insertTrack(database.get(), {{"Title", "Name"}, {"Artist", "Person"}, {"Genre", "Skipped"}});
    // The second entry is not a column of the track table and is dropped. The third differs from
    // the column name only in case; it is accepted and stored as written.
    auto names = ZvArray::arrayWithObjects(zv("Title").get(), zv("Key) values(1,'x');drop table tracks;--").get(),
                                           zv("artist").get(), nullptr);
    recordcase->setTextSearchColumns(names.get());
    EXPECT_EQ(scalarText(database.get(), "select TextSearchColumnNames from metadata"), "Title/artist");
    EXPECT_EQ(recordcase->textSearchColumns()->count(), 2u);
    recordcase->rebuildFreeTextIndex();
    EXPECT_TRUE(database->tableExists(u"tracks"));
    // The text follows the order of the chosen names, and neither Bpm nor the unchosen Genre
    // appears in it.
    EXPECT_EQ(scalarText(database.get(), "select TextData from trackSearch"), "Name Person");

    // Integer columns write their digits.
    ASSERT_TRUE(database->execute(u"update tracks set Year=1999, Rating=4"));
    recordcase->setTextSearchColumns(ZvArray::arrayWithObjects(zv("Year").get(), zv("Rating").get(), nullptr).get());
    recordcase->rebuildFreeTextIndex();
    EXPECT_EQ(scalarText(database.get(), "select TextData from trackSearch"), "1999 4");
    // Two columns are set again, so the single column found after reopening can only come from the
    // text written to the file below.
    recordcase->setTextSearchColumns(names.get());

    // Names read back from the file go through the same check.
    ASSERT_TRUE(database->execute(u"update metadata set TextSearchColumnNames='Genre/1); drop table cues; --'"));
    recordcase = nullptr;
    database = nullptr;
    recordcase = open();
    ASSERT_TRUE(recordcase);
    ASSERT_EQ(recordcase->textSearchColumns()->count(), 1u);
    EXPECT_EQ(utf8(static_cast<ZvString*>(recordcase->textSearchColumns()->objectAtIndex(0))), "Genre");
    recordcase->rebuildFreeTextIndex();
    EXPECT_TRUE(recordcase->database()->tableExists(u"cues"));
    EXPECT_EQ(scalarText(recordcase->database().get(), "select TextData from trackSearch"), "Skipped");
}

// A track is deleted only if its file is missing while its volume still seems to be there.
// Otherwise unplugging a drive would empty the library. Tracks on a missing volume are kept and
// counted as skipped.
TEST_F(RecordcaseTest, DeadLinksSpareMissingVolumes)
{
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    const std::string music = freshFolder();
    touch(music + "/present.mp3");
    touch(music + "/other/keep.mp3");
    std::filesystem::create_directories(music + "/mountpoint"); // empty: nothing mounted
    // The two missing album folders differ only in what lies above them. The music folder has
    // other content, so "deletedAlbum" counts as removed. The "mountpoint" folder is empty, so the
    // album below it counts as being on an absent volume.
    const struct
    {
        std::string folder;
        std::string file;
        bool survives;
    } cases[] = {
        {music, "present.mp3", true},
        {music, "gone.mp3", false},                       // folder there, file removed
        {music + "/deletedAlbum", "x.mp3", false},        // folder removed from a present volume
        {music + "/mountpoint/Album", "y.mp3", true},     // volume not mounted
        {"/nonexistentTopFolder/Music", "z.mp3", true},   // top folder missing
        {"/media/nobody-here/USB", "w.mp3", true},        // removable drive gone
        {"D:\\Music", "v.mp3", true},                     // a stored drive letter
    };
    std::vector<int64_t> keys;
    for (const auto& c : cases) {
        keys.push_back(insertTrack(database.get(), {{"PathOnly", c.folder}, {"Filename", c.file}}));
        // Each track gets one cue, so the loop further down can show that cues go with a deleted
        // track and stay with a kept one.
        ASSERT_TRUE(database->execute(zv("insert into cues (TrackKey) values (" + std::to_string(keys.back()) + ")").get()));
    }
    ASSERT_TRUE(database->execute(u"update queries set LastCountTimeStamp='x' where Name='All Tracks'"));

    RecordingDelegate delegate;
    auto withDelegate = ZvRecordcase::recordcaseWithPath(zv(path).get(), &delegate);
    // Starting at -1 makes sure that a call which never writes the counter cannot pass.
    int32_t skipped = -1;
    // The seven tracks split into one present, two deleted and four skipped. A present file counts
    // in neither number.
    EXPECT_EQ(withDelegate->deleteDeadLinks(&skipped), 2);
    EXPECT_EQ(skipped, 4);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(scalarInt(database.get(), "select count(*) from tracks where Key=" + std::to_string(keys[i])),
                  cases[i].survives ? 1 : 0)
            << cases[i].folder;
        EXPECT_EQ(scalarInt(database.get(), "select count(*) from cues where TrackKey=" + std::to_string(keys[i])),
                  cases[i].survives ? 1 : 0);
    }
    // This guards the fixed indexes below, which would otherwise read past the end of a short
    // list.
    ASSERT_GE(delegate.calls.size(), 4u);
    EXPECT_EQ(delegate.calls[0], "begin Delete dead track links cancellable");
    EXPECT_EQ(delegate.calls[1], "update Checking links... 0");
    EXPECT_EQ(delegate.calls[2], "update Checking link: 1 of 7 (Num deleted:0) 14");
    // The update is sent after the track has been dealt with: "gone.mp3" is the second one, and
    // its deletion is already counted. The percentage is rounded down, so 2 * 100 / 7 gives 28.
    EXPECT_EQ(delegate.calls[3], "update Checking link: 2 of 7 (Num deleted:1) 28");
    EXPECT_EQ(delegate.calls[delegate.calls.size() - 2], "update Optimizing library... 100");
    EXPECT_EQ(delegate.calls.back(), "end Delete dead links completed. 100");
    // Deleting tracks makes the stored list counts out of date, so the time stamp set above has to
    // be cleared.
    EXPECT_EQ(scalarText(database.get(), "select LastCountTimeStamp from queries where Name='All Tracks'"), "");
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(RecordcaseTest, DeadLinksWithEveryFilePresentStillCompacts)
{
    RecordingDelegate delegate;
    auto recordcase = open(&delegate);
    ASSERT_TRUE(recordcase);
    const std::string music = freshFolder();
    touch(music + "/a.mp3");
    insertTrack(recordcase->database().get(), {{"PathOnly", music}, {"Filename", "a.mp3"}});
    // This delegate also saw the library being created, so those entries are removed before the
    // run under test.
    delegate.calls.clear();
    int32_t skipped = -1;
    EXPECT_EQ(recordcase->deleteDeadLinks(&skipped), 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(delegate.calls.back(), "end Delete dead links completed. 100");
    EXPECT_EQ(delegate.calls[delegate.calls.size() - 2], "update Optimizing library... 100");

    // A library without tracks must cope with a total of zero. This call also leaves out both the
    // delegate and the optional counter.
    auto empty = ZvRecordcase::recordcaseWithPath(zv(freshLibraryPath()).get(), nullptr);
    EXPECT_EQ(empty->deleteDeadLinks(), 0);
}

TEST_F(RecordcaseTest, CancellingDeadLinksKeepsDeletionsWithoutCompacting)
{
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    const std::string music = freshFolder();
    for (int i = 0; i < 5; ++i)
        insertTrack(database.get(), {{"PathOnly", music}, {"Filename", "gone" + std::to_string(i) + ".mp3"}});
    RecordingDelegate delegate;
    delegate.cancelAtUpdate = 4; // "Checking links..." then three tracks, the third cancels
    auto withDelegate = ZvRecordcase::recordcaseWithPath(zv(path).get(), &delegate);
    // Cancelling takes effect after the current track, so the third deletion still counts and two
    // of the five tracks remain.
    EXPECT_EQ(withDelegate->deleteDeadLinks(), 3);
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from tracks"), 2);
    // The percentage stays where the run stopped: 3 of 5 tracks is 60. No "Optimizing" entry may
    // appear anywhere in the list.
    EXPECT_EQ(delegate.calls[delegate.calls.size() - 2], "update Cancelling... 60");
    EXPECT_EQ(delegate.calls.back(), "end Delete dead links cancelled. 100");
    for (const auto& call : delegate.calls)
        EXPECT_EQ(call.find("Optimizing"), std::string::npos);
    EXPECT_FALSE(static_cast<ZvDatabaseSqlite*>(database.get())->isInTransaction());

    // Without a delegate the loop runs to the end.
    EXPECT_EQ(recordcase->deleteDeadLinks(), 2);
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

TEST_F(RecordcaseTest, ListTreeQueries)
{
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    // With no static lists the result is null and not an empty array, so callers must test the
    // pointer before using it.
    EXPECT_FALSE(recordcase->staticListNames());
    // Rows 20 and 21 place the two lists after the built-in ones, which the checks on the last two
    // entries rely on. Types 256 and 512 both count as static lists.
    ASSERT_TRUE(database->execute(u"insert into queries (Name, Type, Row) values ('Crate/Set', 256, 20)"));
    ASSERT_TRUE(database->execute(u"insert into queries (Name, Type, Row) values ('A list', 512, 21)"));

    auto byRow = recordcase->queryList(false);
    ASSERT_TRUE(byRow);
    const uint32_t count = uint32_t(scalarInt(database.get(), "select count(*) from queries"));
    ASSERT_EQ(byRow->count(), count);
    auto* first = static_cast<ZvDictionary*>(byRow->objectAtIndex(0));
    EXPECT_EQ(utf8(static_cast<ZvString*>(first->objectForKey(zv("QuerieName").get()))), "All Tracks");
    EXPECT_EQ(static_cast<ZvNumber*>(first->objectForKey(zv("QuerieType").get()))->intValue(), 0x11);
    auto* last = static_cast<ZvDictionary*>(byRow->objectAtIndex(count - 1));
    EXPECT_EQ(utf8(static_cast<ZvString*>(last->objectForKey(zv("QuerieName").get()))), "A list");
    auto* crate = static_cast<ZvDictionary*>(byRow->objectAtIndex(count - 2));
    // The last part is the text after the slash, so "Crate/Set" gives "Set" while the full name
    // keeps its group.
    EXPECT_EQ(utf8(static_cast<ZvString*>(crate->objectForKey(zv("QuerieNameLastPart").get()))), "Set");

    auto byName = recordcase->queryList(true);
    auto* firstByName = static_cast<ZvDictionary*>(byName->objectAtIndex(0));
    // A space sorts before a letter, so "A list" comes ahead of "All Tracks".
    EXPECT_EQ(utf8(static_cast<ZvString*>(firstByName->objectForKey(zv("QuerieName").get()))), "A list");

    auto statics = recordcase->staticListNames();
    ASSERT_TRUE(statics);
    ASSERT_EQ(statics->count(), 2u);
    // "Crate/Set" comes before "A list", so these names are not sorted alphabetically; they follow
    // the row numbers. The group stays part of the name.
    EXPECT_EQ(utf8(static_cast<ZvString*>(statics->objectAtIndex(0))), "Crate/Set");
}

TEST_F(RecordcaseTest, ColumnsCountsSourcesAndCompaction)
{
    auto recordcase = open();
    ASSERT_TRUE(recordcase);
    auto database = recordcase->database();
    auto names = recordcase->columnNames(zv("tracks").get());
    ASSERT_TRUE(names);
    ASSERT_EQ(names->count(), 36u);
    auto types = recordcase->columnTypes(zv("tracks").get());
    ASSERT_TRUE(types);
    for (uint32_t i = 0; i < 36; ++i) {
        const int32_t schema = tracksTableColumns[i].type;
        // The expected codes 1, 2 and 3 are those SQLite uses for integer, float and text. The
        // comparison relies on ZvColumnTypeInteger being the highest of the schema types stored as
        // whole numbers. The types must come in the order of tracksTableColumns.
        const int32_t expected = schema <= ZvColumnTypeInteger ? 1 : schema == ZvColumnTypeReal ? 2 : 3;
        EXPECT_EQ(static_cast<ZvNumber*>(types->objectAtIndex(i))->intValue(), expected) << tracksTableColumns[i].name;
    }
    EXPECT_FALSE(recordcase->columnTypes(zv("nothere").get()));

    EXPECT_EQ(recordcase->trackCount(), 0);
    insertTrack(database.get(), {{"Title", "a"}});
    insertTrack(database.get(), {{"Title", "b"}});
    EXPECT_EQ(recordcase->trackCount(), 2);
    ASSERT_TRUE(database->execute(u"update queries set TrackCount=40 where Name='All Tracks'"));
    // The count stored with "All Tracks" wins over the real number of rows: 40 is returned
    // although the table holds two tracks.
    EXPECT_EQ(recordcase->trackCount(), 40);

    auto sources = recordcase->sources();
    ASSERT_EQ(sources->count(), 1u);
    // The class is checked before the static_cast, which would not notice a wrong type itself.
    ASSERT_TRUE(sources->objectAtIndex(0)->isKindOfClass(&ZvSourceLibrary::classRecord));
    auto* source = static_cast<ZvSourceLibrary*>(sources->objectAtIndex(0));
    // The source works on the recordcase's own connection and does not open a second one.
    EXPECT_EQ(source->database().get(), database.get());
    auto model = source->mainPlaylist();
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isKindOfClass(&ZvPlaylistLibrary::classRecord));
    EXPECT_EQ(source->playlists()->count(), 1u);
    // The test lets go of the playlist before compacting, as SQLite refuses VACUUM while a
    // statement is still running on the connection.
    model = nullptr;

    EXPECT_TRUE(recordcase->vacuum());
    EXPECT_TRUE(recordcase->reopenDatabase(nullptr));
    // The stored count is read from the file again, so it survives both the compaction and the
    // reopening.
    EXPECT_EQ(recordcase->trackCount(), 40);
    // Index 11 is refused, while index 3 is accepted although its list already exists. The call
    // does not look for duplicates, so "Autoplay excluded" is then there twice, and a caller must
    // check for the list first.
    EXPECT_FALSE(recordcase->insertDefaultQuery(11, 1));
    EXPECT_TRUE(recordcase->insertDefaultQuery(3, 50));
    EXPECT_EQ(scalarInt(database.get(), "select count(*) from queries where Name='Autoplay excluded'"), 2);
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}
