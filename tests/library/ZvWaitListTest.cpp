// The wait list: its edits in memory, storing it in table "waitlist" and reading it back, its
// rows in the second table, the browse list there, and the bulk operations over the selected
// list (emptying LastPlayed, deleting the tracks), on a generated library of 200 tracks.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "library/ZvMemoryTable.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

constexpr int32_t kTracks = 200;

using Entries = std::vector<std::pair<int32_t, int32_t>>;

// Turns the entries into plain pairs of track key and entry key, which gtest can compare and print
// without help from ZvKeyListEntry.
Entries entriesOf(ZvPlaylistLibrary* model)
{
    Entries out;
    for (const ZvKeyListEntry& entry : model->waitListEntries())
        out.emplace_back(entry.trackKey, entry.entryKey);
    return out;
}

// For tests where order matters and the entry keys do not.
std::vector<int32_t> trackKeysOf(ZvPlaylistLibrary* model)
{
    std::vector<int32_t> out;
    for (const ZvKeyListEntry& entry : model->waitListEntries())
        out.push_back(entry.trackKey);
    return out;
}

// Adds to the generated library what the wait list tests share: track list columns, a wait list of
// known entries and a selected static list. Tests that check the changed flag after fillWaitList
// save first, since filling leaves it set.
class WaitList : public GeneratedLibraryTest
{
protected:
    WaitList() : GeneratedLibraryTest(kTracks) {}
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone. The wrapper stops
        // here too, before the next line uses a model that may not exist.
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        model->setTrackListColumns(names({"Artist", "Title", "Key"}).get());
    }

    // The wait list E0..E{n-1} with track keys 10, 11, ... and entry keys 1, 2, ...
    void fillWaitList(int32_t n)
    {
        std::vector<ZvKeyListEntry> entries;
        for (int32_t i = 0; i < n; ++i)
            entries.push_back({10 + i, i + 1});
        // Replaces the whole list, so a table-driven test can refill it for each case without
        // clearing it first.
        model->setWaitListEntries(entries);
    }
    // Adds a static list of the tracks, marks every list's count as cached and selects the list.
    void selectNewStaticList(const std::string& name, const std::vector<int32_t>& trackKeys)
    {
        // An ASSERT in a helper leaves only the helper. Tests therefore wrap calls to it in
        // ASSERT_NO_FATAL_FAILURE, so as not to go on with the wrong list selected.
        ASSERT_NE(addStaticList(database.get(), name, trackKeys), 0);
        // Comes after the list is added so that the new list is stamped too. A test can then see
        // from 'x' turning into an empty text that an operation marked a count as stale.
        ASSERT_TRUE(run("update queries set LastCountTimeStamp='x'"));
        model->selectList(zs(name).get());
    }
    // Tracks 101 to 112 in a static list "Twelve", selected.
    void selectTwelveTracks()
    {
        std::vector<int32_t> keys;
        for (int32_t key = 101; key <= 112; ++key)
            keys.push_back(key);
        selectNewStaticList("Twelve", keys);
    }
};

// ---- Edits in memory

TEST_F(WaitList, AppendNumbersEntriesWithinTheArgument)
{
    EXPECT_FALSE(model->waitListChanged());
    model->appendToWaitList({});
    EXPECT_TRUE(model->waitListChanged()) << "also for an empty argument";
    // Starts again from one known entry. The two tracks appended next are numbered 1 and 2 by
    // their place in the argument, so entry key 1 occurs twice: entry keys are not unique in the
    // list.
    model->setWaitListEntries({{3, 1}});
    model->appendToWaitList({9, 4});
    EXPECT_EQ(entriesOf(model.get()), (Entries{{3, 1}, {9, 1}, {4, 2}}));
    EXPECT_EQ(model->waitListCount(), 3);
}

TEST_F(WaitList, RemovesEntriesAtIndexesSkippingBadOnes)
{
    struct Case
    {
        std::vector<int32_t> indexes;
        std::vector<int32_t> left; // track keys
        bool changed;
    };
    // The list is always tracks 10 to 14 at positions 0 to 4. All indexes mean positions before
    // the call: {4, 4, 1, 4} takes out 14 and 11 and leaves 10, 12 and 13. Removing one by one
    // without allowing for the shift would hit the wrong entries.
    const Case cases[] = {
        {{0, 2}, {11, 13, 14}, true},
        {{2, 0}, {11, 13, 14}, true},             // any order names the same entries
        {{4, 4, 1, 4}, {10, 12, 13}, true},       // a repeat removes once
        {{-1, 5, 99, 1}, {10, 12, 13, 14}, true}, // outside the list: skipped
        {{0, 1, 2, 3, 4}, {}, true},
        {{5, -7}, {10, 11, 12, 13, 14}, false},
        {{}, {10, 11, 12, 13, 14}, false},
    };
    for (const Case& c : cases) {
        fillWaitList(5);
        // Saving clears the changed flag that filling the list has set, so the flag read
        // afterwards comes from the removal alone.
        model->saveWaitList();
        ASSERT_FALSE(model->waitListChanged());
        model->removeWaitListEntriesAt(&c.indexes);
        EXPECT_EQ(trackKeysOf(model.get()), c.left) << testing::PrintToString(c.indexes);
        EXPECT_EQ(model->waitListChanged(), c.changed) << testing::PrintToString(c.indexes);
    }
    // The last case removed nothing, so five entries are still there, and a null argument must
    // leave them.
    model->removeWaitListEntriesAt(nullptr);
    EXPECT_EQ(model->waitListCount(), 5);
}

TEST_F(WaitList, MovePlacesTheEntryAfterTheTargetAndChecksIndexes)
{
    struct Case
    {
        int32_t from, to;
        bool moved;
        std::vector<int32_t> order; // track keys after the call
    };
    // Both indexes are positions before the move. 0 to 2 puts track 10 behind 12; 3 to 0 puts 13
    // behind 10, so a moved entry cannot land in first place. 2 to 1 leaves the order as it was,
    // because the entry already follows its target, yet it counts as a move. Equal or outside
    // indexes are refused.
    const Case cases[] = {
        {0, 2, true, {11, 12, 10, 13}},       {3, 0, true, {10, 13, 11, 12}},  {1, 3, true, {10, 12, 13, 11}},
        {2, 1, true, {10, 11, 12, 13}},       {1, 1, false, {10, 11, 12, 13}}, {-1, 2, false, {10, 11, 12, 13}},
        {0, -1, false, {10, 11, 12, 13}},     {4, 0, false, {10, 11, 12, 13}}, {0, 4, false, {10, 11, 12, 13}},
        {2, 100000, false, {10, 11, 12, 13}},
    };
    for (const Case& c : cases) {
        fillWaitList(4);
        model->saveWaitList();
        EXPECT_EQ(model->moveWaitListEntry(c.from, c.to), c.moved) << c.from << "->" << c.to;
        EXPECT_EQ(trackKeysOf(model.get()), c.order) << c.from << "->" << c.to;
        // The flag follows the return value, even for the move that leaves the order the same.
        EXPECT_EQ(model->waitListChanged(), c.moved) << c.from << "->" << c.to;
    }
    // The moved entry keeps its entry key.
    fillWaitList(4);
    model->moveWaitListEntry(0, 2);
    EXPECT_EQ(entriesOf(model.get()), (Entries{{11, 2}, {12, 3}, {10, 1}, {13, 4}}));
}

TEST_F(WaitList, RemoveFromWaitListTakesOnlyTheFirstOccurrence)
{
    // Track 5 is in the list twice with different entry keys, so the result shows which of the two
    // was taken. Unlike the removal by index, this one looks for a track key; one that is not in
    // the list leaves the flag alone.
    model->setWaitListEntries({{5, 1}, {8, 2}, {5, 3}});
    model->saveWaitList();
    model->removeFromWaitList(99);
    EXPECT_FALSE(model->waitListChanged());
    model->removeFromWaitList(5);
    EXPECT_EQ(entriesOf(model.get()), (Entries{{8, 2}, {5, 3}}));
    EXPECT_TRUE(model->waitListChanged());
}

// ---- Storing

TEST_F(WaitList, SavedWaitListSurvivesAReopen)
{
    model->setWaitListEntries({{40, 1}, {7, 2}, {12, 3}});
    model->appendToWaitList({7});
    // The appended 7, at position 3, goes behind the first entry and so before the older 7. The
    // stored row positions count from 0 in this new order.
    model->moveWaitListEntry(3, 0); // 40 7 7 12
    model->saveWaitList();
    EXPECT_FALSE(model->waitListChanged());
    EXPECT_EQ(column("select TrackKey || ':' || RowPosition from waitlist order by RowPosition"),
              (std::vector<std::string>{"40:0", "7:1", "7:2", "12:3"}));

    // A save without a change writes nothing: the rows keep their keys.
    const auto keys = column("select Key from waitlist order by RowPosition");
    model->saveWaitList();
    EXPECT_EQ(column("select Key from waitlist order by RowPosition"), keys);

    // The model goes first because it works on the database, and the file is opened again only
    // after both are released.
    model.reset();
    database.reset();
    database = openDatabase(path);
    ASSERT_TRUE(database);
    model = openModel(database.get());
    // Entry keys are numbered afresh from 1 in stored order. The appended 7 had entry key 1 before
    // the save and has 2 now, so an entry key must not be kept across a reopen.
    EXPECT_EQ(entriesOf(model.get()), (Entries{{40, 1}, {7, 2}, {7, 3}, {12, 4}}));
    EXPECT_FALSE(model->waitListChanged());
}

TEST_F(WaitList, AFailedSaveKeepsTheStoredListAndTheFlag)
{
    model->setWaitListEntries({{1, 1}, {2, 2}});
    model->saveWaitList();
    // Each trigger breaks the save at another point. The first lets track 3 in and refuses 666, so
    // the save fails halfway through its inserts; the second refuses to remove the old rows. In
    // both cases the stored list must still be 1 and 2.
    const char* const refusals[] = {
        "create trigger refuse before insert on waitlist when new.TrackKey=666 begin select raise(abort,'no'); end",
        "create trigger refuse before delete on waitlist begin select raise(abort,'no'); end",
    };
    for (const char* refusal : refusals) {
        ASSERT_TRUE(database->execute(zs(refusal).get()));
        model->setWaitListEntries({{3, 1}, {666, 2}, {4, 3}});
        model->saveWaitList();
        EXPECT_TRUE(model->waitListChanged()) << refusal;
        EXPECT_EQ(column("select TrackKey from waitlist order by RowPosition"), (std::vector<std::string>{"1", "2"}))
            << refusal;
        // Both triggers have the same name, so this one has to go before the next can be created.
        // After the last round nothing stands in the way of the save below.
        ASSERT_TRUE(database->execute(u"drop trigger refuse"));
    }
    // No new edit is needed for the retry: the flag was left set by the failed save, and without
    // it this save would write nothing.
    model->saveWaitList();
    EXPECT_FALSE(model->waitListChanged());
    EXPECT_EQ(column("select TrackKey from waitlist order by RowPosition"),
              (std::vector<std::string>{"3", "666", "4"}));
}

// ---- The second table

TEST_F(WaitList, RowsOfAWindowFollowTheWaitList)
{
    model->setWaitListColumns(names({"Title", "Artist", "Key"}).get());
    model->setWaitListEntries({{5, 1}, {6, 2}, {8, 3}});
    struct Case
    {
        int32_t first, count;
        std::vector<std::string> titles; // empty with null: no table
        bool null;
    };
    // A window that runs past the end is cut short. One that starts at or behind the end, or
    // before 0, gives no table, while a count of 0 at a valid start gives a table without rows.
    // Callers have to tell null from empty.
    const Case cases[] = {
        {0, 3, {"Title 00005", "Title 00006", "Title 00008"}, false},
        {2, 10, {"Title 00008"}, false},
        {1, 1, {"Title 00006"}, false},
        {3, 1, {}, true},
        {-1, 5, {}, true},
        {0, 0, {}, false},
    };
    for (const Case& c : cases) {
        auto table = model->waitListRows({c.first, c.count});
        // Fatal on a mismatch, so that a table missing where one is expected ends the test before
        // it is used.
        ASSERT_EQ(table.get() == nullptr, c.null) << c.first << "," << c.count;
        if (!table) continue;
        std::vector<std::string> titles;
        for (int32_t row = 0; row < table->rowCount(); ++row)
            titles.push_back(text(table->valueAt(0, row).get()));
        EXPECT_EQ(titles, c.titles) << c.first << "," << c.count;
    }
    auto table = model->waitListRows({0, 3});
    ASSERT_TRUE(table);
    EXPECT_EQ(text(table->valueAt(1, 1).get()), "Artist 042"); // (6 * 7) % 200
    EXPECT_EQ(text(table->valueAt(2, 2).get()), "8") << "the key column reads the track's key";
}

TEST_F(WaitList, RowsKeepDuplicatesAndSkipDeletedTracks)
{
    // With the key column in front, the title is column 1: values are addressed by the order of
    // the names given here.
    model->setWaitListColumns(names({"Key", "Title"}).get()); // the key column first
    model->setWaitListEntries({{9, 1}, {9, 2}, {150, 3}, {8, 4}});
    // Deletes the row behind the model's back, so the wait list still names a track that has no
    // data. Its entry gets no row, and track 8, fourth in the wait list, becomes row 2. Row
    // numbers can therefore fall behind wait list positions.
    ASSERT_TRUE(database->execute(u"delete from tracks where Key=150"));
    auto table = model->waitListRows({0, 4});
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(text(table->valueAt(0, 0).get()), "9");
    EXPECT_EQ(text(table->valueAt(0, 1).get()), "9");
    EXPECT_EQ(text(table->valueAt(1, 1).get()), "Title 00009");
    EXPECT_EQ(text(table->valueAt(0, 2).get()), "8");
}

TEST_F(WaitList, BrowseListShowsDistinctValuesOfTheSelectedList)
{
    model->setWaitListColumns(names({"Artist", "Title"}).get());
    model->setSearchColumns(names({"Artist", "Title"}).get());
    // Empty and NULL artists must both be left out of the browse list; the expected query for "All
    // Tracks" excludes each of them explicitly.
    ASSERT_TRUE(database->execute(u"update tracks set Artist='' where Key in (1, 2)"));
    ASSERT_TRUE(database->execute(u"update tracks set Artist=NULL where Key=3"));
    // Track 9 is in the list twice, and track 30 is logged twice below. Joining with either table
    // repeats such a track, so its value would appear twice if the browse list were not distinct.
    const int32_t staticId = addStaticList(database.get(), "Mine", {16, 9, 26, 9, 43});
    addList(database.get(), "Jazz only", "tracks.Genre='Jazz'", 0x10);
    database->execute(u"insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded,Flags) values "
                      u"(30,'2026-01-01 10:00:00','2026-01-01 10:03:00',0),"
                      u"(31,'2026-01-01 10:03:00','2026-01-01 10:06:00',0),"
                      u"(30,'2026-01-01 11:00:00','2026-01-01 11:03:00',0)");
    ASSERT_GT(staticId, 0);

    struct Case
    {
        const char* list;
        const char* column;
        std::string expectedSql; // the distinct values, computed by the test's own query
    };
    const Case cases[] = {
        {"All Tracks", "Artist",
         "select distinct Artist from tracks where Artist<>'' and Artist not null order by Artist"},
        {"Mine", "Genre", "select distinct Genre from tracks where Key in (16, 9, 26, 43) order by Genre"},
        {"Jazz only", "Bpm", "select distinct Bpm from tracks where Genre='Jazz' order by Bpm"},
        {"Logged Tracks", "Artist",
         "select distinct tracks.Artist from tracks,loglist where tracks.key=loglist.trackkey order by tracks.Artist"},
    };
    for (const Case& c : cases) {
        model->selectList(zs(c.list).get());
        // A column name followed by "browse" is taken as a command that chooses the browse column,
        // not as text to look for in the tracks.
        model->setSearchText(zs(std::string(c.column) + " browse").get(), false, false);
        ASSERT_EQ(text(model->browseColumn().get()), c.column) << c.list;
        const auto expected = column(c.expectedSql);
        // Two empty lists would also compare equal, so each case must have something to show.
        ASSERT_FALSE(expected.empty()) << c.list;
        EXPECT_EQ(model->browseCount(), int32_t(expected.size())) << c.list;
        std::vector<std::string> shown;
        // Stops at the first page with fewer than seven rows. If the number of values is a
        // multiple of seven, one more page is requested, which must be an empty table and not
        // null.
        for (int32_t first = 0;; first += 7) { // pages of 7 rows
            auto table = model->browseRows({first, 7});
            ASSERT_TRUE(table) << c.list;
            for (int32_t row = 0; row < table->rowCount(); ++row)
                shown.push_back(text(table->valueAt(0, row).get()));
            if (table->rowCount() < 7) break;
        }
        EXPECT_EQ(shown, expected) << c.list;
    }
}

TEST_F(WaitList, BrowseListIgnoresTheTrackSearch)
{
    model->setWaitListColumns(names({"Genre"}).get());
    model->setSearchColumns(names({"Artist", "Title"}).get());
    model->selectList(nullptr);
    model->setSearchText(zs("Genre browse").get(), false, false);
    const int32_t all = model->browseCount();
    // The number for the unfiltered list; the search below must not change it.
    EXPECT_EQ(all, 8);
    // The same call with true as its second argument leaves the browse column as it is, whereas
    // the calls with false set it from the text. "Love" now narrows the track list, and the browse
    // list must still show every genre.
    model->setSearchText(zs("Love").get(), true, false); // keeps the browse column
    ASSERT_EQ(text(model->browseColumn().get()), "Genre");
    EXPECT_EQ(model->browseCount(), all);
    auto table = model->browseRows({0, 100});
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rowCount(), all);
}

TEST_F(WaitList, WithoutABrowseColumnThePlayedWithListIsPaged)
{
    model->setWaitListColumns(names({"Title", "Key"}).get());
    model->selectList(nullptr);
    // Track 30 ended at 10:03; 31 and 32 were playing then, 33 was not, 34 was autoplayed.
    database->execute(u"insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded,Flags) values "
                      u"(30,'2026-01-01 10:00:00','2026-01-01 10:03:00',0),"
                      u"(31,'2026-01-01 10:01:00','2026-01-01 10:05:00',0),"
                      u"(32,'2026-01-01 10:02:00','2026-01-01 10:04:00',0),"
                      u"(33,'2026-01-01 11:00:00','2026-01-01 11:03:00',0),"
                      u"(34,'2026-01-01 10:02:00','2026-01-01 10:04:00',1)");
    model->setPlayedWithTrack(30);
    // Of the five logged tracks only 31 and 32 count. Track 30 itself is not listed as played with
    // itself.
    EXPECT_EQ(model->browseCount(), 2);
    auto table = model->browseRows({0, 10});
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 2);
    // Most played first: track 32 (PlayCount 2) before 31 (PlayCount 1).
    EXPECT_EQ(text(table->valueAt(0, 0).get()), "Title 00032");
    EXPECT_EQ(text(table->valueAt(1, 0).get()), "32");
    EXPECT_EQ(text(table->valueAt(0, 1).get()), "Title 00031");
    // The window skips the first row, and the returned table counts its own rows from 0, so track
    // 31 moves from row 1 to row 0.
    auto second = model->browseRows({1, 1});
    ASSERT_TRUE(second);
    ASSERT_EQ(second->rowCount(), 1);
    EXPECT_EQ(text(second->valueAt(0, 0).get()), "Title 00031");
}

TEST_F(WaitList, WithoutABrowseColumnOrPlayedWithListThereIsNoBrowseList)
{
    model->setWaitListColumns(names({"Artist"}).get());
    model->selectList(nullptr);
    EXPECT_EQ(model->browseColumn().get(), nullptr);
    // With no browse column and no played-with track the answer is null and not an empty table,
    // while the count is simply 0.
    EXPECT_EQ(model->browseRows({0, 10}).get(), nullptr);
    EXPECT_EQ(model->browseCount(), 0);
    // A second model on the same database, without the column setup of the fixture. adopt() takes
    // over the reference that alloc and init return, so the object is released when the pointer
    // goes out of scope.
    auto bare = ZvObjectPtr<ZvPlaylistLibrary>::adopt(ZvPlaylistLibrary::alloc()->initWithDatabase(database.get()));
    EXPECT_EQ(bare->browseRows({0, 10}).get(), nullptr) << "no wait-list columns";
    EXPECT_EQ(bare->waitListRows({0, 10}).get(), nullptr);
}

// ---- Bulk operations

TEST_F(WaitList, ClearLastPlayedEmptiesOnlyTheSelectedListsTracks)
{
    ASSERT_TRUE(database->execute(u"update tracks set LastPlayed='2026-02-03 04:05:06'"));
    std::vector<int32_t> keys;
    for (int32_t key = 1; key <= 120; ++key)
        keys.push_back(key * 3 % 199 + 1); // 120 distinct tracks spread over the library
    // The keys are distinct because 199 is prime: key*3 gives a different remainder for each key
    // below 199. Key 1 gives 4, key 66 gives 199 and key 67 wraps round to 3. The list is
    // therefore neither sorted nor one block of keys.
    database->execute(u"BEGIN");           // one commit for the fixture's 120 inserts
    addStaticList(database.get(), "Played", keys);
    database->execute(u"END");
    model->selectList(zs("Played").get());
    model->clearLastPlayed();
    // The count over the whole library and the count inside the list are both 120. Together they
    // prove that the whole list was emptied and nothing outside it.
    EXPECT_EQ(number("select count(*) from tracks where LastPlayed=''"), 120);
    EXPECT_EQ(number("select count(*) from tracks where LastPlayed='' and Key in (select TrackKey from staticlists "
                     "where PlaylistId=(select Key from queries where Name='Played'))"),
              120);
    EXPECT_EQ(text(model->keyListQuery().get()), "");

    // A list with a condition and a search: only the tracks it shows.
    ASSERT_TRUE(database->execute(u"update tracks set LastPlayed='2026-02-03 04:05:06'"));
    addList(database.get(), "Rock", "tracks.Genre='Rock'", 0x10);
    model->selectList(zs("Rock").get());
    model->setSearchColumns(names({"Title"}).get());
    // This search text is a condition on a column, and it limits the operation on top of the
    // list's own condition, Genre='Rock'.
    model->setSearchText(zs("Bpm > 120").get(), false, false);
    model->clearLastPlayed();
    // Equal counts alone could hide a mix-up of tracks. The next check, that no track outside the
    // condition was emptied, makes the two sets the same.
    EXPECT_EQ(number("select count(*) from tracks where LastPlayed=''"),
              number("select count(*) from tracks where Genre='Rock' and Bpm>120"));
    EXPECT_EQ(number("select count(*) from tracks where LastPlayed='' and not (Genre='Rock' and Bpm>120)"), 0);
}

TEST_F(WaitList, DeleteListTracksPostsProgressInBatchesOfFive)
{
    ASSERT_NO_FATAL_FAILURE(selectTwelveTracks());
    // Created after the list is selected and before the operation starts, so it records the posts
    // of the deletion alone.
    ProgressLog log(model.get());
    model->deleteListTracks();
    // The same sequence as for deleteTracks with twelve keys: the tracks of the selected list go
    // in batches of five, five and two.
    EXPECT_EQ(log.posts, (std::vector<std::string>{"0/12", "5/12", "10/12", "12/12", "end"}));
    EXPECT_EQ(number("select count(*) from tracks"), kTracks - 12);
    EXPECT_EQ(number("select count(*) from tracks where Key between 101 and 112"), 0);
    EXPECT_EQ(number("select count(*) from staticlists where TrackKey between 101 and 112"), 0)
        << "the delete trigger removes the list entries";
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='All Tracks'"), "")
        << "the counts are adjusted for the tracks deleted";
}

TEST_F(WaitList, DeleteListTracksStopsAfterTheBatchThatWasCancelled)
{
    ASSERT_NO_FATAL_FAILURE(selectTwelveTracks());
    ProgressLog log(model.get());
    log.onPost = [&](uint32_t done) {
        if (done == 10) // the user pressed Cancel while the second batch ran
            model->cancelOperation();
    };
    // A cancel left over from an earlier operation does not count: the operation clears it.
    model->cancelOperation();
    model->deleteListTracks();
    EXPECT_EQ(log.posts, (std::vector<std::string>{"0/12", "5/12", "10/12", "end"}));
    // The first two batches deleted 101 to 110. They are not rolled back on a cancel, so only the
    // two tracks of the third batch are left.
    EXPECT_EQ(column("select Key from tracks where Key between 101 and 112"), (std::vector<std::string>{"111", "112"}))
        << "the deletions made so far stay";
    // Both stamps were 'x' when the list was selected. A cancelled run has still deleted tracks,
    // so the counts of the whole library and of the list itself must be taken again.
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='All Tracks'"), "");
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='Twelve'"), "");
}

TEST_F(WaitList, BulkOperationsOnAnEmptyListChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(selectNewStaticList("Empty", {}));
    ProgressLog log(model.get());
    model->clearLastPlayed();
    model->deleteListTracks();
    // One "0/0" and one "end" for the two calls together. An empty list still runs through its
    // start and end posts, unlike deleteTracks with an empty set, which posts nothing.
    EXPECT_EQ(log.posts, (std::vector<std::string>{"0/0", "end"}));
    EXPECT_EQ(number("select count(*) from tracks"), kTracks);
    EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name='All Tracks'"), "x")
        << "nothing deleted, nothing to recount";
}

} // namespace
