// Editing the list tree: groups, smart lists, renaming, duplicating, deleting and moving lists.
// Each test lays out its own "queries" rows (numbered 0, 1, 2, ...) over a small generated
// library, checks the whole table after every edit and the file's integrity at the end.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "library/ZvMemoryTable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

// Edits the list tree through the model and reads the result back from the database with SQL. A
// test lays out rows with makeTree, picks a list with select, calls an edit and compares names,
// stamps or a snapshot. Nesting is expressed by slashes in the names, so "Mix/Sub/Deep" lies under
// "Mix/Sub" and "Mix", and editing a group has to find its members by name. The Row column holds
// the display order and must stay without gaps, which expectNumbered checks. Entries of static
// lists live in staticlists and are tied to their list by PlaylistId.
constexpr int32_t kGroup = 0x1000;
// The types are bit values, and 0x01 added to one marks the list read-only: 0x11 is a read-only
// smart list. SQL gives them in decimal, so kSmart reads as 16 and kStatic as 256.
constexpr int32_t kSmart = 0x10;
constexpr int32_t kStatic = 0x100;

// One row of "queries" for makeTree. Groups leave the command empty, and for a static list
// makeTree overwrites it.
struct TreeRow
{
    std::string name;
    int32_t type;
    std::string command = "";
};

// Makes an SQL string literal by doubling the single quotes inside: O'Brien becomes 'O''Brien'.
std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? "''" : std::string(1, c);
    return out + "'";
}

class ListTree : public GeneratedLibraryTest
{
protected:
    ListTree() : GeneratedLibraryTest(20) {}

    // Replaces the whole tree with these rows, numbered from `firstRow` in the given order. A
    // static list's Command is its own Key.
    void makeTree(const std::vector<TreeRow>& rows, int32_t firstRow = 0)
    {
        ASSERT_TRUE(run("delete from queries"));
        // Entries go as well, so that a test can count the whole staticlists table without finding
        // entries it did not add.
        ASSERT_TRUE(run("delete from staticlists"));
        for (size_t i = 0; i < rows.size(); ++i) {
            // The stamp is deliberately not empty: an edit that resets a list's count clears it,
            // and a list left alone still reads 'stamp'.
            ASSERT_TRUE(run("insert into queries (Name,Command,Type,Row,LastCountTimeStamp,TrackCount) values (" +
                            quoted(rows[i].name) + "," + quoted(rows[i].command) + "," + std::to_string(rows[i].type) +
                            "," + std::to_string(firstRow + int32_t(i)) + ",'stamp',7)"));
            // Testing the bit, not the whole value, also covers a read-only static list (0x101).
            // The update has to follow its insert directly, because last_insert_rowid() refers to
            // the latest insert on the connection.
            if (rows[i].type & kStatic) {
                ASSERT_TRUE(run("update queries set Command=Key where Key=last_insert_rowid()"));
            }
        }
    }

    // The selection is an input to the edits: moveList moves the selected list, and createGroup
    // and a new smart list are placed after it.
    void select(const std::string& name) { model->selectList(zs(name).get()); }

    // The names in Row order.
    std::vector<std::string> names() { return LibraryTest::columnValues(database.get(), "select Name from queries order by Row"); }

    // Every column of every row, for "nothing changed" checks.
    std::vector<std::string> snapshot()
    {
        // Sorting by Key, not by Row, keeps a list at the same index in the result, so a changed
        // Row shows up as changed text.
        return LibraryTest::columnValues(database.get(),
                                         "select Key||'|'||Name||'|'||Command||'|'||Type||'|'||Row||'|'||"
                                         "LastCountTimeStamp||'|'||SortField from queries order by Key");
    }

    // Rows numbered firstRow, firstRow + 1, ... without gap or repeat.
    void expectNumbered(int32_t firstRow = 0)
    {
        // Sorted values must equal their index plus firstRow. Rows 0, 1, 1 fail at index 2, and
        // rows 0, 2 fail at index 1. The assertion ends this helper but not the test that called
        // it.
        auto rows = LibraryTest::columnValues(database.get(), "select Row from queries order by Row");
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(rows[i], std::to_string(firstRow + int32_t(i))) << "row " << i << " of " << rows.size();
    }

    int64_t rowOf(const std::string& name) { return number("select Row from queries where Name=" + quoted(name)); }
    int64_t count(const std::string& where) { return number("select count(*) from queries where " + where); }
};

// ---- Type, groups, smart lists.

TEST_F(ListTree, TypeOfListReadsTheStoredType)
{
    makeTree({{"All Tracks", 0x11}, {"Mix", kGroup}, {"Mix/Deep", kSmart, "Bpm>120"}, {"O'Brien", kStatic}});
    // "MIX" gives 0 just like a name that doesn't exist, so the lookup is case-sensitive and 0
    // stands for no such list.
    const std::pair<const char*, int32_t> cases[] = {
        {"All Tracks", 0x11}, {"Mix", kGroup}, {"Mix/Deep", kSmart}, {"O'Brien", kStatic}, {"MIX", 0}, {"Nope", 0}};
    for (const auto& [name, type] : cases)
        EXPECT_EQ(model->typeOfList(zs(name).get()), type) << name;
    select("Mix");
    EXPECT_EQ(model->typeOfList(nullptr), kGroup) << "null asks for the selected list";
}

TEST_F(ListTree, CreateGroupGoesAfterTheSelectedListAndRefusesAnExistingName)
{
    makeTree({{"All Tracks", 0x11}, {"Mix", kGroup}, {"Mix/Deep", kSmart, "Bpm>120"}, {"Rock", kSmart, "Genre='Rock'"}});
    // The new group takes Row 1, directly after "All Tracks", and the three lists below move from
    // Rows 1, 2, 3 to 2, 3, 4.
    select("All Tracks");
    ASSERT_TRUE(model->createGroup(zs("Gigs '24").get()));
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "Gigs '24", "Mix", "Mix/Deep", "Rock"}));
    EXPECT_EQ(number("select Type from queries where Name='Gigs ''24'"), kGroup);
    expectNumbered();

    // Taken after the first group was made, so the refusals cover both a group from the layout and
    // one the model created itself.
    const auto before = snapshot();
    EXPECT_FALSE(model->createGroup(zs("Mix").get()));
    EXPECT_FALSE(model->createGroup(zs("Gigs '24").get()));
    EXPECT_EQ(snapshot(), before) << "a refused group writes nothing";

    // Names compare exactly: "MIX" is not "Mix".
    select("Rock");
    ASSERT_TRUE(model->createGroup(zs("MIX").get()));
    EXPECT_EQ(rowOf("MIX"), rowOf("Rock") + 1);
    EXPECT_EQ(count("Name='Mix' or Name='MIX'"), 2);
    expectNumbered();
}

TEST_F(ListTree, SaveSmartListInsertsOrUpdatesAndClearsCountsUpTheTree)
{
    makeTree({{"All Tracks", 0x11},
              {"Gigs", kGroup},
              {"Gigs/2010", kGroup},
              {"Gigs/2010/Rock", kSmart, "Genre='Rock'"},
              {"Gigsters", kSmart, "Bpm>1"},
              {"Gigs/2011", kGroup}});
    // Key and Row are noted before saving, to show that an existing name is updated in place and
    // not deleted and inserted anew.
    const int64_t key = number("select Key from queries where Name='Gigs/2010/Rock'");
    const int64_t row = rowOf("Gigs/2010/Rock");
    model->saveSmartList(zs("Gigs/2010/Rock").get(), zs("Genre='Pop'").get(), zs("Title").get(), true);
    EXPECT_EQ(number("select Key from queries where Name='Gigs/2010/Rock'"), key);
    EXPECT_EQ(rowOf("Gigs/2010/Rock"), row);
    EXPECT_EQ(scalar("select Command||'|'||SortField||'|'||SortDescending||'|'||Type from queries where "
                     "Name='Gigs/2010/Rock'"),
              "Genre='Pop'|Title|1|16");
    // The list and each group above it; nothing else.
    const std::pair<const char*, const char*> stamps[] = {
        {"Gigs/2010/Rock", ""}, {"Gigs/2010", ""}, {"Gigs", ""}, {"Gigsters", "stamp"}, {"Gigs/2011", "stamp"},
        {"All Tracks", "stamp"}};
    // Cutting "Gigs/2010/Rock" at its slashes gives the two groups that must be cleared.
    // "Gigsters" merely starts with the same letters and "Gigs/2011" is a sibling, so both keep
    // their stamp.
    for (const auto& [name, stamp] : stamps)
        EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name=" + quoted(name)), stamp) << name;
    expectNumbered();

    // A name not yet in the table is inserted after the selection, here at Row 4, which pushes
    // "Gigsters" and "Gigs/2011" down by one. It gets the name as given and is not put into the
    // selected list's group.
    select("Gigs/2010/Rock");
    model->saveSmartList(zs("It's new").get(), zs("Artist='O''Brien'").get(), zs("").get(), false);
    EXPECT_EQ(rowOf("It's new"), row + 1);
    // The command comes back exactly as passed in, with its doubled quote. The name was passed
    // with a single quote, which the SQL here has to double.
    EXPECT_EQ(scalar("select Command||'|'||Type||'|'||SortDescending from queries where Name='It''s new'"),
              "Artist='O''Brien'|16|0");
    expectNumbered();
}

// ---- Renaming.

TEST_F(ListTree, RenameTakesTheExactSubtreeOnly)
{
    // The lookalikes cover several ways to match too much: other case ("MIX"), a longer word
    // ("Mixes"), and names holding the LIKE wildcards % and _.
    makeTree({{"Mix", kGroup},
              {"Mix/A", kSmart, "Bpm>1"},
              {"Mix/B", kGroup},
              {"Mix/B/C", kSmart, "Bpm>2"},
              {"MIX", kGroup},
              {"MIX/D", kSmart, "Bpm>3"},
              {"Mixes", kSmart, "Bpm>4"},
              {"Mi%", kGroup},
              {"Mi%/x", kSmart, "Bpm>5"},
              {"M_x", kGroup},
              {"M_x/y", kSmart, "Bpm>6"},
              {"Max/y", kSmart, "Bpm>7"}});
    ASSERT_TRUE(model->renameList(zs("Mix").get(), zs("Set").get()));
    EXPECT_EQ(names(), (std::vector<std::string>{"Set", "Set/A", "Set/B", "Set/B/C", "MIX", "MIX/D", "Mixes", "Mi%",
                                                 "Mi%/x", "M_x", "M_x/y", "Max/y"}));
    // Read as LIKE patterns, "Mi%/%" would also take "MIX/D", and "M_x/%" would take "Max/y" too.
    // Both must keep their names.
    ASSERT_TRUE(model->renameList(zs("Mi%").get(), zs("Pct").get()));
    ASSERT_TRUE(model->renameList(zs("M_x").get(), zs("Under").get()));
    EXPECT_EQ(names(), (std::vector<std::string>{"Set", "Set/A", "Set/B", "Set/B/C", "MIX", "MIX/D", "Mixes", "Pct",
                                                 "Pct/x", "Under", "Under/y", "Max/y"}));
    expectNumbered();

    const auto before = snapshot();
    EXPECT_FALSE(model->renameList(zs("mix").get(), zs("Other").get())) << "case counts";
    // No list is called "M%", though as a pattern it would fit several of them. The rename must
    // fail and write nothing.
    EXPECT_FALSE(model->renameList(zs("M%").get(), zs("Other").get()));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ListTree, RenameKeepsTheDepthAndQuotes)
{
    makeTree({{"Gigs", kGroup}, {"Gigs/Old", kGroup}, {"Gigs/Old/Friday", kSmart, "Bpm>1"}, {"Gigs/Older", kGroup}});
    // The new name is a full path, not just the last part. "Gigs/Older" begins with "Gigs/Old"
    // too, but no slash follows, so it is no member and stays.
    ASSERT_TRUE(model->renameList(zs("Gigs/Old").get(), zs("Gigs/Jo's").get()));
    EXPECT_EQ(names(), (std::vector<std::string>{"Gigs", "Gigs/Jo's", "Gigs/Jo's/Friday", "Gigs/Older"}));
    // Now the old name contains a quote as well, so both the lookup and the written value have to
    // cope with it.
    ASSERT_TRUE(model->renameList(zs("Gigs/Jo's/Friday").get(), zs("Gigs/Jo's/Sat").get()));
    EXPECT_EQ(count("Name='Gigs/Jo''s/Sat'"), 1);
    expectNumbered();
}

// ---- Duplicating.

TEST_F(ListTree, DuplicateStaticListCopiesItsEntriesUnderItsOwnKey)
{
    makeTree({{"All Tracks", 0x11}, {"Crate '90", kStatic}, {"Rock", kSmart, "Genre='Rock'"}});
    const int64_t source = number("select Key from queries where Name='Crate ''90'");
    // The tracks are entered in the order 3, 1, 2, so a copy that sorted them by TrackKey or lost
    // RowPosition would show.
    ASSERT_TRUE(run("insert into staticlists (PlaylistId,TrackKey,RowPosition) values (" + std::to_string(source) +
                    ",3,1),(" + std::to_string(source) + ",1,2),(" + std::to_string(source) + ",2,3)"));
    select("Crate '90");
    model->duplicateList(zs("Crate '90").get(), zs("Crate copy").get());
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "Crate '90", "Crate copy", "Rock"}));
    const int64_t copy = number("select Key from queries where Name='Crate copy'");
    ASSERT_NE(copy, source);
    // A static list's Command holds its own Key. Copied unchanged from the source, it would make
    // both lists point at the same entries.
    EXPECT_EQ(number("select Command from queries where Name='Crate copy'"), copy);
    EXPECT_EQ(number("select Type from queries where Name='Crate copy'"), kStatic);
    const auto entries = [&](int64_t id) {
        return LibraryTest::columnValues(database.get(), "select TrackKey||':'||RowPosition from staticlists where "
                                                         "PlaylistId=" + std::to_string(id) + " order by RowPosition");
    };
    // "3:1" reads as track 3 at position 1. The source is compared as well, since the entries must
    // be copied and not moved.
    EXPECT_EQ(entries(copy), (std::vector<std::string>{"3:1", "1:2", "2:3"}));
    EXPECT_EQ(entries(source), (std::vector<std::string>{"3:1", "1:2", "2:3"}));
    expectNumbered();
}

TEST_F(ListTree, DuplicateOfAnEmptyStaticListGetsItsOwnId)
{
    makeTree({{"Empty", kStatic}, {"Rock", kSmart, "Genre='Rock'"}});
    const int64_t source = number("select Key from queries where Name='Empty'");
    select("Empty");
    model->duplicateList(zs("Empty").get(), zs("Empty copy").get());
    const int64_t copy = number("select Key from queries where Name='Empty copy'");
    // With no entries to copy, a wrong id would leave no trace in staticlists, so the Command is
    // checked directly.
    EXPECT_EQ(number("select Command from queries where Name='Empty copy'"), copy);
    // Deleting the copy later must not take entries the source gets meanwhile.
    ASSERT_TRUE(run("insert into staticlists (PlaylistId,TrackKey,RowPosition) values (" + std::to_string(source) +
                    ",5,1)"));
    model->deleteStaticList(zs("Empty copy").get());
    EXPECT_EQ(number("select count(*) from staticlists where PlaylistId=" + std::to_string(source)), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Empty", "Rock"}));
    expectNumbered();
}

TEST_F(ListTree, DuplicateSmartListCopiesItsColumns)
{
    makeTree({{"All Tracks", 0x11}, {"Rock", kSmart, "Genre='Rock'"}, {"Pop", kSmart, "Genre='Pop'"}});
    // makeTree leaves the sort columns alone, so they are set here to values that reveal whether
    // the copy takes them over.
    ASSERT_TRUE(run("update queries set SortField='Title', SortDescending=1 where Name='Rock'"));
    select("Rock");
    model->duplicateList(zs("Rock").get(), zs("Rock 2").get());
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "Rock", "Rock 2", "Pop"}));
    EXPECT_EQ(scalar("select Command||'|'||SortField||'|'||SortDescending||'|'||Type from queries where Name='Rock 2'"),
              "Genre='Rock'|Title|1|16");
    expectNumbered();

    // Duplicating a list that doesn't exist must not leave a half-made row called "Copy" or shift
    // the numbering.
    const auto before = snapshot();
    model->duplicateList(zs("Missing").get(), zs("Copy").get());
    EXPECT_EQ(snapshot(), before);
}

// ---- Deleting.

TEST_F(ListTree, DeleteStaticListTakesItsEntriesAndClosesUp)
{
    makeTree({{"All Tracks", 0x11}, {"Crate", kStatic}, {"Locked", kStatic | 0x01}, {"Rock", kSmart, "Genre='Rock'"}});
    const int64_t crate = number("select Key from queries where Name='Crate'");
    const int64_t locked = number("select Key from queries where Name='Locked'");
    // Both lists hold the same two tracks, so a deletion that went by track and not by PlaylistId
    // would also empty "Locked".
    for (int64_t id : {crate, locked})
        ASSERT_TRUE(run("insert into staticlists (PlaylistId,TrackKey,RowPosition) values (" + std::to_string(id) +
                        ",4,1),(" + std::to_string(id) + ",5,2)"));
    model->deleteStaticList(zs("Crate").get());
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "Locked", "Rock"}));
    EXPECT_EQ(number("select count(*) from staticlists where PlaylistId=" + std::to_string(crate)), 0);
    expectNumbered();

    const auto before = snapshot();
    model->deleteStaticList(zs("Locked").get()); // read-only
    model->deleteStaticList(zs("Rock").get());   // not a static list
    EXPECT_EQ(snapshot(), before);
    // The snapshot covers "queries" alone, so the entries of the refused list need a count of
    // their own.
    EXPECT_EQ(number("select count(*) from staticlists where PlaylistId=" + std::to_string(locked)), 2);
}

TEST_F(ListTree, DeleteSmartListLeavesReadOnlyListsAlone)
{
    makeTree({{"All Tracks", 0x11}, {"Rock", kSmart, "Genre='Rock'"}, {"Logged", 0x21}, {"Pop's", kSmart, "x"}});
    // Both refused lists carry the bit 0x01: 0x11 and 0x21. No return value is looked at, so the
    // unchanged table is the proof of the refusal.
    const auto before = snapshot();
    model->deleteSmartList(zs("All Tracks").get());
    model->deleteSmartList(zs("Logged").get());
    EXPECT_EQ(snapshot(), before) << "read-only lists and their Rows stay";
    model->deleteSmartList(zs("Rock").get());
    // The quote in the name must reach the database intact, or the list would not be found and
    // would stay in the table.
    model->deleteSmartList(zs("Pop's").get());
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "Logged"}));
    expectNumbered();
}

TEST_F(ListTree, DeleteGroupTakesNestedGroupsAndTheirLists)
{
    // The group has members on three levels, with static lists directly in it and in a subgroup.
    // "MIX", "Mixes" and "Mix%" resemble it but are not part of it.
    makeTree({{"All Tracks", 0x11},
              {"Mix", kGroup},
              {"Mix/Sub", kGroup},
              {"Mix/Sub/Deep", kSmart, "Bpm>120"},
              {"Mix/Sub/Crate", kStatic},
              {"Mix/Sub/Inner", kGroup},
              {"Mix/Sub/Inner/L", kSmart, "Bpm>1"},
              {"Mix/Box", kStatic},
              {"MIX", kGroup},
              {"MIX/Keep", kSmart, "Bpm>2"},
              {"Mixes", kSmart, "Bpm>3"},
              {"Mix%", kSmart, "Bpm>4"},
              {"Rock", kSmart, "Genre='Rock'"}});
    // Gives each static list one entry; Type 256 is kStatic. Both such lists lie under "Mix", so
    // the whole table has to be empty after the deletion.
    ASSERT_TRUE(run("insert into staticlists (PlaylistId,TrackKey,RowPosition) select Key, 3, 1 from queries where "
                    "Type=256"));
    ASSERT_TRUE(model->deleteGroup(zs("Mix").get()));
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "MIX", "MIX/Keep", "Mixes", "Mix%", "Rock"}));
    EXPECT_EQ(number("select count(*) from staticlists"), 0);
    expectNumbered();
}

TEST_F(ListTree, DeleteGroupTreatsWildcardsAndCaseAsPlainText)
{
    // Each group has a decoy that LIKE would take for it.
    const std::pair<const char*, const char*> cases[] = {
        {"Mix", "MIX"}, {"50%", "50x"}, {"a_b", "axb"}, {"Mix", "Mix Tapes"}, {"It's", "It''s"}};
    // As a pattern, "50%/%" would match "50x/c" and "a_b/%" would match "axb/c". The last pair has
    // a decoy with two quotes in its name, which a name escaped once too often would hit.
    for (const auto& [group, decoy] : cases) {
        SCOPED_TRACE(group);
        const std::string g = group, d = decoy;
        // The tree is rebuilt for each pair, so no pair sees what the one before it left. Group
        // and decoy have a child each, as the members are matched separately from the group's own
        // name.
        makeTree({{g, kGroup}, {g + "/c", kSmart, "Bpm>1"}, {d, kGroup}, {d + "/c", kSmart, "Bpm>2"}});
        ASSERT_TRUE(model->deleteGroup(zs(g).get()));
        EXPECT_EQ(names(), (std::vector<std::string>{d, d + "/c"}));
        expectNumbered();
    }
}

// ---- Moving.

TEST_F(ListTree, MoveReordersTopLevelLists)
{
    makeTree({{"L1", kSmart, "Bpm>1"}, {"L2", kSmart, "Bpm>2"}, {"L3", kSmart, "Bpm>3"}});
    select("L3");
    // The position says how many lists of that level stand before the target place. With 1, "L3"
    // goes between "L1" and "L2".
    ASSERT_TRUE(model->moveList(nullptr, 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"L1", "L3", "L2"}));
    expectNumbered();
    select("L1");
    // The moved list itself still counts: in L1, L3, L2 the end is position 3, not 2.
    ASSERT_TRUE(model->moveList(nullptr, 3));
    EXPECT_EQ(names(), (std::vector<std::string>{"L3", "L2", "L1"}));
    expectNumbered();
    select("L1");
    ASSERT_TRUE(model->moveList(nullptr, 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"L1", "L3", "L2"}));
    expectNumbered();
}

TEST_F(ListTree, MoveToTheTopKeepsANumberingThatStartsAtOne)
{
    makeTree({{"L1", kSmart, "Bpm>1"}, {"L2", kSmart, "Bpm>2"}, {"L3", kSmart, "Bpm>3"}}, 1);
    select("L3");
    // The top is the lowest Row in use, here 1. Writing a fixed 0 would leave a numbering that no
    // longer starts where it did.
    ASSERT_TRUE(model->moveList(nullptr, 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"L3", "L1", "L2"}));
    expectNumbered(1);
}

TEST_F(ListTree, MoveTakesAGroupWithItsMembersAndLeavesLookalikes)
{
    makeTree({{"Rock", kGroup},
              {"Rock/a", kSmart, "Bpm>1"},
              {"Rock/b", kGroup},
              {"Rock/b/c", kSmart, "Bpm>2"},
              {"Rock Classics", kGroup},
              {"Rock Classics/x", kSmart, "Bpm>3"},
              {"ROCK", kGroup},
              {"ROCK/y", kSmart, "Bpm>4"},
              {"Pop", kSmart, "Bpm>5"}});
    // Positions count the lists of one level, not their members: "Rock" and "Rock Classics" make
    // 2, although they fill six rows. The target is therefore the place after "Rock Classics/x".
    select("Rock");
    // After "Rock Classics", a group whose name merely begins with the moved one's.
    ASSERT_TRUE(model->moveList(nullptr, 2));
    EXPECT_EQ(names(), (std::vector<std::string>{"Rock Classics", "Rock Classics/x", "Rock", "Rock/a", "Rock/b",
                                                 "Rock/b/c", "ROCK", "ROCK/y", "Pop"}));
    expectNumbered();
    // Into "Rock Classics", first.
    select("Rock");
    // Entering a group puts its name in front of the moved group and its members alike, so
    // "Rock/b/c" becomes "Rock Classics/Rock/b/c". Position 0 is the row right below the group.
    ASSERT_TRUE(model->moveList(zs("Rock Classics").get(), 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"Rock Classics", "Rock Classics/Rock", "Rock Classics/Rock/a",
                                                 "Rock Classics/Rock/b", "Rock Classics/Rock/b/c", "Rock Classics/x",
                                                 "ROCK", "ROCK/y", "Pop"}));
    expectNumbered();
}

TEST_F(ListTree, MoveTakesAGroupWhoseMembersDoNotFollowIt)
{
    // A group made while "Old" was selected stands between "Old" and its member.
    makeTree({{"Old", kGroup}, {"Old/a", kSmart, "Bpm>1"}, {"Z", kSmart, "Bpm>2"}});
    select("Old");
    ASSERT_TRUE(model->createGroup(zs("New").get()));
    ASSERT_EQ(names(), (std::vector<std::string>{"Old", "New", "Old/a", "Z"}));
    select("Old");
    // "Old", "New" and "Z" are the three top-level lists, so 3 is the end. "Old/a" has to be found
    // by its name, since taking the rows that follow "Old" would pick up "New" instead.
    ASSERT_TRUE(model->moveList(nullptr, 3));
    EXPECT_EQ(names(), (std::vector<std::string>{"New", "Z", "Old", "Old/a"}));
    expectNumbered();
    select("New");
    // Position 1 inside "Old" is the place after "Old/a", its one member.
    ASSERT_TRUE(model->moveList(zs("Old").get(), 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"Z", "Old", "Old/a", "Old/New"}));
    expectNumbered();
}

TEST_F(ListTree, MoveIntoAnotherGroupRenamesAndRecounts)
{
    makeTree({{"All Tracks", 0x11},
              {"Old", kGroup},
              {"Old/Child", kSmart, "Bpm>1"},
              {"Old/Other", kSmart, "Bpm>2"},
              {"New", kGroup},
              {"New/First", kSmart, "Bpm>3"},
              {"Else", kSmart, "Bpm>4"}});
    select("Old/Child");
    // The list keeps the last part of its name and changes the part before it: "Old/Child" becomes
    // "New/Child".
    ASSERT_TRUE(model->moveList(zs("New").get(), 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "Old", "Old/Other", "New", "New/Child", "New/First",
                                                 "Else"}));
    expectNumbered();
    // The group left behind, the group entered and the moved list lose their stamps. "New/First"
    // is shifted by the move but its contents are the same, so it keeps its own.
    const std::pair<const char*, const char*> stamps[] = {{"Old", ""},          {"New", ""},       {"New/Child", ""},
                                                          {"New/First", "stamp"}, {"Else", "stamp"}, {"All Tracks", "stamp"}};
    for (const auto& [name, stamp] : stamps)
        EXPECT_EQ(scalar("select LastCountTimeStamp from queries where Name=" + quoted(name)), stamp) << name;

    // After the group's first member's subtree, then out to the top level.
    select("Else");
    // "New" now holds "Child" and "First", so position 1 falls between them.
    ASSERT_TRUE(model->moveList(zs("New").get(), 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "Old", "Old/Other", "New", "New/Child", "New/Else",
                                                 "New/First"}));
    select("New/First");
    // Leaving the group drops "New/" from the name, and position 1 puts the list after "All
    // Tracks".
    ASSERT_TRUE(model->moveList(nullptr, 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"All Tracks", "First", "Old", "Old/Other", "New", "New/Child",
                                                 "New/Else"}));
    expectNumbered();
}

TEST_F(ListTree, RefusedMovesChangeNothing)
{
    makeTree({{"All Tracks", 0x11},
              {"Party", kGroup},
              {"Party/Late", kSmart, "Bpm>1"},
              {"Party/Sub", kGroup},
              {"Party/Sub/x", kSmart, "Bpm>2"},
              {"Old", kGroup},
              {"Old/Child", kSmart, "Bpm>3"},
              {"New", kGroup},
              {"New/Child", kSmart, "Bpm>4"},
              {"Solo", kSmart, "Bpm>5"}});
    struct Case
    {
        const char* selected;
        const char* group; // null: top level
        int32_t position;
        const char* why;
    };
    // The top level is All Tracks, Party, Old, New, Solo. For "Party", position 2 is the gap right
    // behind itself, and for "Solo" that gap is 5; a move that would change nothing also returns
    // false. "Old" has one member, so its last valid position is 1.
    const Case cases[] = {
        {"Party", "Party", 1, "into its own member's place"},
        {"Party", "Party", 0, "into itself"},
        {"Party", "Party/Sub", 0, "into its own subgroup"},
        {"Party", nullptr, 2, "after its own subtree: already there"},
        {"Solo", nullptr, 5, "after itself"},
        {"All Tracks", "Old", 0, "All Tracks stays at the top level"},
        {"Solo", "Old", 2, "past the group's last member"},
        {"Solo", nullptr, 9, "past the last top-level list"},
        {"Solo", "Nowhere", 0, "no such group"},
        {"Old/Child", "New", 0, "the name is taken there"},
        {"Gone", nullptr, 0, "no such list"},
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        select(c.selected);
        EXPECT_FALSE(model->moveList(c.group ? zs(c.group).get() : nullptr, c.position)) << c.why;
        // Comparing within the loop ties a stray write to the case that caused it, instead of to
        // the whole series.
        EXPECT_EQ(snapshot(), before) << c.why;
    }
    // Position 2 lies behind "Party". Its subtree fills four rows, which move up to 0 to 3, so
    // "All Tracks" ends at Row 4.
    select("All Tracks");
    ASSERT_TRUE(model->moveList(nullptr, 2)) << "All Tracks moves among top-level lists";
    EXPECT_EQ(names().at(0), "Party");
    EXPECT_EQ(rowOf("All Tracks"), 4) << "after Party's whole subtree";
    expectNumbered();
}

TEST_F(ListTree, MoveKeepsWildcardNamesApart)
{
    makeTree({{"50%", kGroup}, {"50%/a", kSmart, "Bpm>1"}, {"50x", kGroup}, {"50x/b", kSmart, "Bpm>2"},
              {"a_b", kSmart, "Bpm>3"}});
    // Three lists stand at the top level, so position 3 is the end. Matching members with the
    // pattern "50%/%" would drag "50x/b" along.
    select("50%");
    ASSERT_TRUE(model->moveList(nullptr, 3));
    EXPECT_EQ(names(), (std::vector<std::string>{"50x", "50x/b", "a_b", "50%", "50%/a"}));
    expectNumbered();
    select("50x");
    // Here the wildcard is in the target's name. "50%/a" is the group's one member, and "50x" goes
    // after it with its own child, both under the new prefix "50%/".
    ASSERT_TRUE(model->moveList(zs("50%").get(), 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"a_b", "50%", "50%/a", "50%/50x", "50%/50x/b"}));
    expectNumbered();
}

} // namespace
