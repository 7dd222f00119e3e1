// Static playlists: filling one (appending, replacing, making a new list in the list tree),
// the progress it shows and its cancel, removing and moving entries of the selected list,
// on a generated library of 200 tracks.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "library/ZvMemoryTable.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

constexpr int32_t kTracks = 200;

class StaticPlaylist : public GeneratedLibraryTest
{
protected:
    StaticPlaylist() : GeneratedLibraryTest(kTracks) {}
    void SetUp() override
    {
        // A fatal assertion inside the base SetUp only returns from that function. The wrapper
        // stops here as well, so the next line does not use a model that was never opened.
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        model->setTrackListColumns(names({"Artist", "Title", "Key"}).get());
    }

    // "track:position" of a list's entries in RowPosition order.
    std::vector<std::string> entries(int64_t playlistId)
    {
        // Putting the position into the text makes gaps and wrong numbering visible, not just a
        // wrong order: after a removal, "13:13" may be the first entry.
        return column("select TrackKey || ':' || RowPosition from staticlists where PlaylistId=" +
                      std::to_string(playlistId) + " order by RowPosition");
    }
    int64_t listKey(const std::string& name) { return number("select Key from queries where Name='" + name + "'"); }
    // Name and Row of every list, in Key order.
    std::vector<std::pair<std::string, int64_t>> listRows()
    {
        std::vector<std::pair<std::string, int64_t>> out;
        // A tab separates the two values because list names such as "Never played" contain spaces.
        // Each row is cut at its first tab, and the rest is read as a number.
        for (const std::string& row : column("select Name || char(9) || Row from queries order by Key")) {
            const size_t tab = row.find('\t');
            out.emplace_back(row.substr(0, tab), std::stoll(row.substr(tab + 1)));
        }
        return out;
    }
};

// ---- Adding tracks

TEST_F(StaticPlaylist, AppendGoesAfterTheHighestPosition)
{
    const int32_t id = addStaticList(database.get(), "Seven", {1, 2, 3, 4, 5, 6, 7});
    // Marks every list as counted, so the checks below can tell the changed list, whose stamp is
    // cleared, from "All Tracks", which must keep its "x".
    database->execute(u"update queries set LastCountTimeStamp='x'");
    const std::vector<int32_t> keys{20, 21, 22};
    EXPECT_TRUE(model->addTracksToStaticList(zs("Seven").get(), &keys, true));
    EXPECT_EQ(entries(id),
              (std::vector<std::string>{"1:1", "2:2", "3:3", "4:4", "5:5", "6:6", "7:7", "20:8", "21:9", "22:10"}));
    EXPECT_EQ(LibraryTest::scalarText(database.get(), "select LastCountTimeStamp from queries where Name='Seven'"), "");
    EXPECT_EQ(LibraryTest::scalarText(database.get(), "select LastCountTimeStamp from queries where Name='All Tracks'"),
              "x");

    // With no highest position to continue from, numbering starts at 1.
    const int32_t empty = addStaticList(database.get(), "Empty", {});
    EXPECT_TRUE(model->addTracksToStaticList(zs("Empty").get(), &keys, true));
    EXPECT_EQ(entries(empty), (std::vector<std::string>{"20:1", "21:2", "22:3"}));

    // A null key vector succeeds here without changing anything. With false as the last argument,
    // the same null empties the list, as the next test shows.
    EXPECT_TRUE(model->addTracksToStaticList(zs("Empty").get(), nullptr, true));
    EXPECT_EQ(entries(empty).size(), 3u) << "appending nothing changes nothing";
}

TEST_F(StaticPlaylist, ReplaceRewritesOrEmptiesTheList)
{
    const int32_t id = addStaticList(database.get(), "Mix", {1, 2, 3});
    // The keys are in descending order, so "9:1" and "8:2" show that the order of the vector
    // decides the positions and that numbering restarts at 1.
    const std::vector<int32_t> keys{9, 8};
    EXPECT_TRUE(model->addTracksToStaticList(zs("Mix").get(), &keys, false));
    EXPECT_EQ(entries(id), (std::vector<std::string>{"9:1", "8:2"}));
    database->execute(u"update queries set LastCountTimeStamp='x'");
    EXPECT_TRUE(model->addTracksToStaticList(zs("Mix").get(), nullptr, false));
    EXPECT_TRUE(entries(id).empty());
    EXPECT_EQ(LibraryTest::scalarText(database.get(), "select LastCountTimeStamp from queries where Name='Mix'"), "")
        << "the emptied list is counted again";
    EXPECT_EQ(number("select count(*) from queries where Name='Mix'"), 1) << "no second list";
}

TEST_F(StaticPlaylist, ANameOfAListThatCannotTakeTracksMakesANewStaticList)
{
    struct Case
    {
        const char* name;
        int32_t type;
    };
    // A list that takes tracks has type 0x100, the 256 queried below. The first case is 0x101, so
    // testing only the 0x100 bit would wrongly accept it.
    const Case cases[] = {{"Read only", 0x101}, {"Smart", 0x10}, {"Group", 0x1000}};
    for (const Case& c : cases) {
        const int64_t existing = addList(database.get(), c.name, "7", c.type);
        const std::vector<int32_t> keys{5};
        EXPECT_TRUE(model->addTracksToStaticList(zs(c.name).get(), &keys, true)) << c.name;
        // The old list and the new one now share a name, so only the type tells them apart. The
        // new key must also be higher than the existing one.
        const int64_t made = number(std::string("select Key from queries where Type=256 and Name='") + c.name + "'");
        ASSERT_GT(made, existing) << c.name;
        EXPECT_EQ(entries(made), (std::vector<std::string>{"5:1"})) << c.name;
        EXPECT_TRUE(entries(existing).empty()) << c.name;
    }
}

TEST_F(StaticPlaylist, ANewListIsItsOwnNumberAndSitsAfterTheSelectedList)
{
    // Keys up to 41 in "queries".
    while (number("select max(Key) from queries") < 41)
        addList(database.get(), "filler " + std::to_string(number("select max(Key) from queries")), "1", 0x10);
    model->selectList(zs("Never played").get());
    const int64_t selectedRow = number("select Row from queries where Name='Never played'");
    ASSERT_EQ(model->currentListRow(), selectedRow);
    auto expectedRows = listRows();
    // If the selected list were at row 5, the list at row 6 would move to 7 and "Fresh" would take
    // 6. It is appended last because listRows sorts by Key and the new list has the highest.
    for (auto& [name, row] : expectedRows)
        if (row > selectedRow) ++row; // room for the new list directly after the selected one
    expectedRows.emplace_back("Fresh", selectedRow + 1);

    ProgressRecorder progress;
    model->setDelegate(&progress);
    // The keys are unsorted on purpose, so a list that came back in key order would be noticed.
    const std::vector<int32_t> keys{30, 10, 20, 40};
    EXPECT_TRUE(model->addTracksToStaticList(zs("Fresh").get(), &keys, false));
    EXPECT_EQ(number("select Key from queries where Name='Fresh'"), 42);
    // The Command of a static list holds the list's own Key as text, so it can only be right once
    // the key of the new row is known.
    EXPECT_EQ(LibraryTest::scalarText(database.get(), "select Command from queries where Name='Fresh'"), "42");
    EXPECT_EQ(number("select Type from queries where Name='Fresh'"), 256);
    EXPECT_EQ(listRows(), expectedRows);
    // As many distinct rows as lists means that no two lists share a place in the tree.
    EXPECT_EQ(number("select count(distinct Row) from queries"), number("select count(*) from queries"));
    EXPECT_EQ(entries(42), (std::vector<std::string>{"30:1", "10:2", "20:3", "40:4"}));
    // Each step is reported before its track is written, with the share already done: for four
    // tracks 0, 25, 50 and 75 percent. 100 is never reported; "end" closes the run.
    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{"begin Creating playlist:Fresh", "step Track 0 of 4 0", "step Track 1 of 4 25",
                                        "step Track 2 of 4 50", "step Track 3 of 4 75", "end"}));

    // The list selects and shows its tracks in order.
    model->selectList(zs("Fresh").get());
    EXPECT_EQ(model->currentStaticListId(), 42);
    auto table = database->memoryTableWithStoredSql(model->buildListQuery(true).get());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 4);
    // Both reads use the same column, first in row 0 and then in row 3. Finding 30 and 40 there
    // fits the order in which the tracks were added.
    EXPECT_EQ(text(table->valueAt(1, 0).get()), "30");
    EXPECT_EQ(text(table->valueAt(1, 3).get()), "40");
}

TEST_F(StaticPlaylist, ANewListTakesTheKeyItWasGivenNotTheOneExpected)
{
    // Another row arrives before ours, so the new row's Key is not max(Key) + 1.
    ASSERT_TRUE(database->execute(u"create trigger ghost before insert on queries when new.Name='Fresh' begin "
                                  u"insert into queries (Name,Command,Type,Row) values ('Ghost','',0,0); end"));
    const int64_t before = number("select max(Key) from queries");
    const std::vector<int32_t> keys{3, 4};
    EXPECT_TRUE(model->addTracksToStaticList(zs("Fresh").get(), &keys, true));
    const int64_t fresh = number("select Key from queries where Name='Fresh'");
    ASSERT_EQ(fresh, before + 2);
    EXPECT_EQ(LibraryTest::scalarText(database.get(), "select Command from queries where Name='Fresh'"),
              std::to_string(fresh));
    // Had the entries been written under a predicted key, they would belong to Ghost. Checking
    // both keys rules that out.
    EXPECT_EQ(entries(fresh), (std::vector<std::string>{"3:1", "4:2"}));
    EXPECT_TRUE(entries(before + 1).empty()) << "nothing lands in the other row's list";
    database->execute(u"drop trigger ghost");
    database->execute(u"delete from queries where Name='Ghost'");
}

TEST_F(StaticPlaylist, ARefusedNewListLeavesTheTreeAsItWas)
{
    ASSERT_TRUE(
        database->execute(u"create trigger refuse before insert on queries begin select raise(abort,'no'); end"));
    // Making room for a new list raises the Row of the lists after it. Comparing Row as well as
    // Name therefore catches a shift that stayed behind although the insert was refused.
    const auto rows = column("select Name || ':' || Row from queries order by Key");
    ProgressRecorder progress;
    model->setDelegate(&progress);
    const std::vector<int32_t> keys{3, 4};
    EXPECT_FALSE(model->addTracksToStaticList(zs("Fresh").get(), &keys, true));
    EXPECT_EQ(column("select Name || ':' || Row from queries order by Key"), rows);
    EXPECT_EQ(number("select count(*) from staticlists"), 0);
    ASSERT_FALSE(progress.calls.empty());
    // The progress must be closed on failure too, or whoever displays it would keep waiting for
    // the end.
    EXPECT_EQ(progress.calls.back(), "end");
    database->execute(u"drop trigger refuse");
}

TEST_F(StaticPlaylist, ACancelKeepsTheEntriesWrittenSoFarAndAFailedInsertWritesNone)
{
    const int32_t id = addStaticList(database.get(), "Mine", {});
    ProgressRecorder progress;
    // Steps are counted from 1, so the third is "Track 2 of 4". It is reported before track 13 is
    // written, which leaves 11 and 12 in the list.
    progress.cancelAtStep = 3;
    model->setDelegate(&progress);
    const std::vector<int32_t> keys{11, 12, 13, 14};
    EXPECT_FALSE(model->addTracksToStaticList(zs("Mine").get(), &keys, true)) << "cancelled";
    EXPECT_EQ(entries(id), (std::vector<std::string>{"11:1", "12:2"}));
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"begin Adding to playlist:Mine", "step Track 0 of 4 0",
                                                        "step Track 1 of 4 25", "step Track 2 of 4 50", "end"}));

    // Without the recorder, the false result below comes from the refused insert and not from
    // another cancel.
    model->setDelegate(nullptr);
    ASSERT_TRUE(database->execute(u"create trigger refuse before insert on staticlists when new.TrackKey=666 begin "
                                  u"select raise(abort,'no'); end"));
    // Track 21 comes before the refused 666 and could be inserted, yet it must not remain. A
    // failed insert undoes the whole call, unlike a cancel, which keeps what was written.
    const std::vector<int32_t> more{21, 666, 23};
    EXPECT_FALSE(model->addTracksToStaticList(zs("Mine").get(), &more, true)) << "a failed insert";
    EXPECT_EQ(entries(id), (std::vector<std::string>{"11:1", "12:2"}));
    database->execute(u"drop trigger refuse");
}

// ---- Removing and moving entries of the selected list

TEST_F(StaticPlaylist, RemovingEntriesRunsInBatchesWithProgress)
{
    std::vector<int32_t> tracks;
    for (int32_t key = 1; key <= 15; ++key)
        tracks.push_back(key);
    const int32_t id = addStaticList(database.get(), "Fifteen", tracks);
    // This list holds tracks 1 and 2 as well, so a removal that went by track and not by entry
    // would also empty it.
    const int32_t other = addStaticList(database.get(), "Other", {1, 2});
    model->selectList(zs("Fifteen").get());
    std::vector<int32_t> entryKeys;
    // Entries are addressed by their own Key in staticlists, not by TrackKey. The limit picks the
    // entries of tracks 1 to 12.
    for (const std::string& key : column("select Key from staticlists where PlaylistId=" + std::to_string(id) +
                                         " order by RowPosition limit 12"))
        entryKeys.push_back(std::stoi(key));
    database->execute(u"update queries set LastCountTimeStamp='x'");

    ProgressLog log(model.get());
    model->removeStaticListEntries(entryKeys);
    // Twelve entries are removed in batches of five, with the last batch holding two. The
    // remaining entries keep positions 13 to 15, since a removal does not renumber the list.
    EXPECT_EQ(log.posts, (std::vector<std::string>{"0/12", "5/12", "10/12", "12/12", "end"}));
    EXPECT_EQ(entries(id), (std::vector<std::string>{"13:13", "14:14", "15:15"}));
    EXPECT_EQ(entries(other).size(), 2u);
    EXPECT_EQ(LibraryTest::scalarText(database.get(), "select LastCountTimeStamp from queries where Name='Fifteen'"),
              "");
    EXPECT_EQ(text(model->keyListQuery().get()), "");
}

TEST_F(StaticPlaylist, ACancelledRemovalStopsAfterItsBatch)
{
    const int32_t id = addStaticList(database.get(), "Ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    model->selectList(zs("Ten").get());
    std::vector<int32_t> entryKeys;
    for (const std::string& key : column("select Key from staticlists where PlaylistId=" + std::to_string(id)))
        entryKeys.push_back(std::stoi(key));
    ProgressLog log(model.get());
    // The cancel arrives from inside the progress post, when the first five are already gone. That
    // batch stays removed, the next never starts, and "end" is still posted.
    log.onPost = [&](uint32_t done) {
        if (done == 5) model->cancelOperation();
    };
    model->removeStaticListEntries(entryKeys);
    EXPECT_EQ(log.posts, (std::vector<std::string>{"0/10", "5/10", "end"}));
    // Only the number of entries is checked, because the query that collected the keys asked for
    // no order.
    EXPECT_EQ(entries(id).size(), 5u);
}

TEST_F(StaticPlaylist, RemovingNeedsASelectedStaticListAndKeys)
{
    const int32_t id = addStaticList(database.get(), "Three", {1, 2, 3});
    const auto keys = column("select Key from staticlists where PlaylistId=" + std::to_string(id));
    std::vector<int32_t> entryKeys;
    for (const std::string& key : keys)
        entryKeys.push_back(std::stoi(key));
    ProgressLog log(model.get());
    // With "All Tracks" selected the entry keys are valid but there is no static list to remove
    // from; with "Three" selected there are no keys. Neither call posts any progress, not even
    // "end".
    model->selectList(nullptr); // All Tracks
    model->removeStaticListEntries(entryKeys);
    model->selectList(zs("Three").get());
    model->removeStaticListEntries({});
    EXPECT_EQ(entries(id).size(), 3u);
    EXPECT_TRUE(log.posts.empty());
}

TEST_F(StaticPlaylist, MovePlacesAnEntryDirectlyAfterAnother)
{
    struct Case
    {
        int32_t track, afterTrack; // tracks of the entries (1..5 at positions 1..5)
        std::vector<std::string> order;
    };
    // Moving track 2 after track 4 turns 1 2 3 4 5 into 1 3 4 2 5, and the positions are
    // renumbered without gaps. The other cases move an entry up, move one to the end, and place
    // track 4 after 3, where it already is; that also returns true.
    const Case cases[] = {
        {2, 4, {"1:1", "3:2", "4:3", "2:4", "5:5"}},
        {5, 1, {"1:1", "5:2", "2:3", "3:4", "4:5"}},
        {1, 5, {"2:1", "3:2", "4:3", "5:4", "1:5"}},
        {4, 3, {"1:1", "2:2", "3:3", "4:4", "5:5"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new list in its original order, so entry keys from an earlier
        // case are useless and entryOf looks them up again.
        database->execute(u"delete from staticlists");
        database->execute(u"delete from queries where Name='Five'");
        const int32_t id = addStaticList(database.get(), "Five", {1, 2, 3, 4, 5});
        model->selectList(zs("Five").get());
        auto entryOf = [&](int32_t track) {
            return int32_t(number("select Key from staticlists where PlaylistId=" + std::to_string(id) +
                                  " and TrackKey=" + std::to_string(track)));
        };
        EXPECT_TRUE(model->moveStaticListEntry(entryOf(c.track), entryOf(c.afterTrack)));
        EXPECT_EQ(entries(id), c.order) << c.track << " after " << c.afterTrack;
    }
}

TEST_F(StaticPlaylist, MoveRefusesWhatItCannotPlace)
{
    const int32_t id = addStaticList(database.get(), "Five", {1, 2, 3, 4, 5});
    const int32_t other = addStaticList(database.get(), "Other", {6});
    const int32_t a =
        int32_t(number("select Key from staticlists where PlaylistId=" + std::to_string(id) + " and TrackKey=2"));
    const int32_t b =
        int32_t(number("select Key from staticlists where PlaylistId=" + std::to_string(id) + " and TrackKey=4"));
    // This key exists, but its entry belongs to "Other", so finding an entry by key alone is not
    // enough to accept it.
    const int32_t foreign = int32_t(number("select Key from staticlists where PlaylistId=" + std::to_string(other)));
    model->selectList(nullptr);
    EXPECT_FALSE(model->moveStaticListEntry(a, b)) << "no static list selected";
    model->selectList(zs("Five").get());
    // The pairs cover an entry placed after itself and, on either side, a negative key, an unknown
    // key and an entry of another list.
    const std::pair<int32_t, int32_t> refused[] = {{a, a},     {-1, b},      {a, -1},     {a, 99999},
                                                   {99999, b}, {foreign, b}, {a, foreign}};
    for (const auto& [moving, after] : refused)
        EXPECT_FALSE(model->moveStaticListEntry(moving, after)) << moving << " after " << after;
    // Both lists are compared after all the refusals, so a move that returned false but had
    // already shifted some positions would still be caught.
    EXPECT_EQ(entries(id), (std::vector<std::string>{"1:1", "2:2", "3:3", "4:4", "5:5"}));
    EXPECT_EQ(entries(other), (std::vector<std::string>{"6:1"}));
}

} // namespace
