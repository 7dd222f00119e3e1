// The playlist model's object, list state, list statement, sort, list selection and list tree,
// on a generated library of 10,000 tracks.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "foundation/ZvDate.h"
#include "foundation/ZvIndexSet.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistDelegate.h"
#include "library/ZvScanResult.h"
#include "library/ZvSourceLibrary.h"
#include "tests/library/ImportFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

// Compares the SQL text a playlist model builds, the state it reports and the rows it leaves in
// the database with fixed expectations. Each fixture test gets its own database and model, and
// some open a second model on the same database after changing a table underneath the first. A
// test usually selects a list and sets columns, filter, search or sort, then reads back clauses,
// counts and cells. The order of those calls matters, because Key resolves to another table once a
// static list is selected. The last test repeats the edits through the interface pointer and
// checks them with plain queries.
constexpr int32_t kTracks = 10000;

class PlaylistModel : public GeneratedLibraryTest
{
protected:
    PlaylistModel() : GeneratedLibraryTest(kTracks) {}

    // Returns the list statement as text without running it, so the named parameters stay visible
    // as names. Passing true gives the variant that selects only keys, which the tests run as well
    // as compare.
    std::string statement(bool keysOnly = false) { return text(model->buildListQuery(keysOnly).get()); }
};

// Uses TEST, not TEST_F, so there is no fixture and no library behind the object. It comes
// straight from alloc without an init call, which makes these the values the model holds before
// anything is opened.
TEST(PlaylistModelObject, NewModelHasItsDefaults)
{
    auto bare = ZvObjectPtr<ZvPlaylistLibrary>::adopt(ZvPlaylistLibrary::alloc());
    EXPECT_EQ(text(bare->selectedKey().get()), "0");
    EXPECT_EQ(bare->sortColumnIndex(), -1);
    // Here -1 means that no key has been recorded. The sort index above uses -1 in the same way,
    // since 0 is a real column: a later test gets index 0 when sorting by the first column, Title.
    EXPECT_EQ(bare->playedWithKey(), -1);
    EXPECT_EQ(text(bare->keyListQuery().get()), "");
    EXPECT_EQ(text(bare->orderByClause().get()), "");
    // Null here, but four blanks once a model has been opened on a database, as the next test
    // checks. Code that pastes the clause into a statement relies on that opening step.
    EXPECT_EQ(bare->filterClause().get(), nullptr);
    EXPECT_EQ(text(bare->listName().get()), "");
    EXPECT_EQ(bare->delegate(), nullptr);
    const ZvArray* extensions = bare->audioFileExtensions();
    // An ASSERT, because the reads below go up to index 18. With 19 entries that is the last valid
    // one, and a shorter array would be read past its end.
    ASSERT_EQ(extensions->count(), 19u);
    EXPECT_EQ(text(static_cast<ZvString*>(extensions->objectAtIndex(0))), "wmv");
    EXPECT_EQ(text(static_cast<ZvString*>(extensions->objectAtIndex(18))), "voc");
    EXPECT_EQ(bare->buildListQuery(true).get(), nullptr) << "no statement without display columns";
}

TEST_F(PlaylistModel, OpeningSetsTheFilterToFourBlanksAndLoadsTheWaitList)
{
    // The blanks take the place of a filter in the statement. Where a list has a condition but no
    // filter, the expected texts below show six blanks in that spot; with a filter they show one
    // blank on either side of it.
    EXPECT_EQ(text(model->filterClause().get()), "    ");
    database->execute(u"insert into waitlist (TrackKey,RowPosition) values (40,2),(7,0),(12,1)");
    // The fixture's model was opened before the rows went in, so a second model is needed to see
    // them. Rows inserted in the order 40, 7, 12 come back by RowPosition as 7, 12, 40, and their
    // entry keys run 1, 2, 3 in that order.
    auto reopened = openModel(database.get());
    const auto& entries = reopened->waitListEntries();
    ASSERT_EQ(entries.size(), 3u);
    const int32_t expected[3][2] = {{7, 1}, {12, 2}, {40, 3}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].trackKey, expected[i][0]);
        EXPECT_EQ(entries[i].entryKey, expected[i][1]);
        // The flag picks which of the two keys is returned: true gives the track's key, false the
        // entry's. The two are easily mixed up, as both are plain integers: the first entry has
        // track key 7 and entry key 1.
        EXPECT_EQ(reopened->waitListKeyAtIndex(int32_t(i), true), expected[i][0]);
        EXPECT_EQ(reopened->waitListKeyAtIndex(int32_t(i), false), expected[i][1]);
    }
    EXPECT_EQ(reopened->waitListCount(), 3);
    // An index outside the list gives 0 at both ends. With three entries the last valid index is
    // 2, so 3 is one past the end.
    EXPECT_EQ(reopened->waitListKeyAtIndex(3, true), 0);
    EXPECT_EQ(reopened->waitListKeyAtIndex(-1, true), 0);
    EXPECT_EQ(reopened->waitListTrackKeyForEntryKey(2), 12);
    EXPECT_EQ(reopened->waitListTrackKeyForEntryKey(9), 0);
    // Goes from the entry to its track: entry key 2 belongs to track 12, hence the title. The
    // ASSERT that follows protects the dereference, since an unknown entry key such as 9 gives
    // null.
    auto track = reopened->waitListTrackAtEntryKey(2);
    ASSERT_TRUE(track);
    EXPECT_EQ(text(track->title().get()), "Title 00012");
    EXPECT_EQ(reopened->waitListTrackAtEntryKey(9).get(), nullptr);
}

TEST_F(PlaylistModel, LoggedSessionDateIsSetOnlyWhereTheBuiltInCommandKeepsIt)
{
    const std::string command = scalar("select Command from queries where Name='Logged session'");
    // The fixed text before the date is 93 characters long and the date takes 19, so 112 is the
    // least length that holds both. Without this check substr could throw or return a cut date.
    ASSERT_GE(command.size(), 112u);
    const std::string date = command.substr(93, 19);
    EXPECT_NE(date, "0000-00-00 00:00:00");
    // Taken after the model was opened, so the stored date can't be later. Both are compared as
    // strings, which follows time order because the year comes first and each field has a fixed
    // width with leading zeros.
    auto now = ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false);
    EXPECT_LE(date, text(now.get()));
    EXPECT_EQ(command.substr(0, 93), "select %S from tracks,loglist where tracks.key=loglist.trackkey and "
                                     "loglist.datetimestarted>'");

    // An edited Command keeps what its owner wrote, even where the date would stand.
    const std::string edited = "select %S from tracks,loglist where tracks.key=loglist.trackkey and "
                               "loglist.flags=0 and tracks.Bpm>100 and tracks.Year>1990 and tracks.Rating>=0 %S %S";
    // The edited text is longer than 112 characters, so a date written blindly at offset 93 would
    // fit and overwrite it from inside the Bpm condition into the Year condition. A shorter text
    // would not put that to the test.
    database->execute(zs("update queries set Command='" + edited + "' where Name='Logged session'").get());
    // The returned model is dropped at once. Opening is the step under test, since that is when
    // the command would be rewritten.
    openModel(database.get());
    EXPECT_EQ(scalar("select Command from queries where Name='Logged session'"), edited);
}

TEST_F(PlaylistModel, ListStatementsForEachKindOfList)
{
    // The id is assigned by the library, so the expected texts below carry the placeholder ID,
    // which the loop replaces with this number.
    const int32_t id = addStaticList(database.get(), "Set", {3, 1, 2});
    // Connects the free-text table, which the read-only check below cannot do itself.
    database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
    struct Case
    {
        const char* what;
        // The lambdas reach the model through the fixture, not through a copy. Each one therefore
        // acts on the model the loop has just opened, even though the table is built before any of
        // those models exist.
        std::function<void()> setUp;
        const char* expected;
    };
    const Case cases[] = {
        {"all tracks, natural order", [] {}, "select tracks.Title,tracks.Key from tracks order by tracks.Key"},
        {"all tracks, filter only",
         [&] { model->setColumnFilter(zs("Genre").get(), zs("House").get()); },
         "select tracks.Title,tracks.Key from tracks where tracks.Genre=:zvColumnFilter order by tracks.Key "},
        {"all tracks, search condition",
         [&] {
             // The search columns go in before the text, because setSearchText builds its
             // condition from them at the time of the call. Without columns no condition is made,
             // even for a valid expression.
             model->setSearchColumns(names({"Title"}).get());
             model->setSearchText(zs("Bpm > 120").get(), false, false);
         },
         "select tracks.Title,tracks.Key from tracks where (Bpm > :zvSearchValue1)      order by tracks.Key"},
        {"all tracks, full text with a quote",
         [&] {
             // The typed words never enter the statement; they are bound to zvSearchMatch. A quote
             // in them therefore can't end a literal. This form reads from trackSearch first and
             // carries no order by.
             model->setSearchColumns(names({"Title"}).get());
             model->setSearchText(zs("it's").get(), false, false);
         },
         "select tracks.Title,tracks.Key from trackSearch cross join tracks where TextData MATCH :zvSearchMatch and "
         "tracks.Key=trackSearch.TrackKey      "},
        {"where-list sorted by its stored field",
         [&] { model->selectList(zs("Never played").get()); },
         "select tracks.Title,tracks.Key from tracks where (PlayCount=0)      order by tracks.Key desc"},
        {"where-list with a search condition and a filter",
         [&] {
             // The three parts appear in a fixed order joined by "and": the list's own condition
             // in parentheses, then the search, then the filter. The parentheses keep an "or"
             // inside the list's condition from swallowing the other two.
             model->selectList(zs("Scanned").get());
             model->setSearchColumns(names({"Title"}).get());
             model->setSearchText(zs("Genre = Jazz").get(), false, false);
             model->setColumnFilter(zs("Year").get(), zs("1999").get());
         },
         "select tracks.Title,tracks.Key from tracks where (scanned=1) and (Genre = :zvSearchValue1) and "
         "tracks.Year=:zvColumnFilter order by tracks.Key"},
        {"full-select list",
         [&] { model->selectList(zs("Logged Tracks").get()); },
         "select tracks.Title,tracks.Key from tracks,loglist where tracks.key=loglist.trackkey      order by "
         "loglist.datetimestarted desc"},
        {"static list in position order",
         [&] { model->selectList(zs("Set").get()); },
         "select tracks.Title,tracks.Key,tracks.Key from tracks,staticlists WHERE (tracks.Key=staticlists.TrackKey "
         "AND staticlists.PlaylistId=ID)      ORDER BY staticlists.RowPosition "},
        {"static list sorted by Artist after its filter",
         [&] {
             // A chosen sort field replaces the position order. Compare the case before this one,
             // which ends in staticlists.RowPosition, with this one, which ends in tracks.Artist.
             model->selectList(zs("Set").get());
             model->setColumnFilter(zs("Genre").get(), zs("Pop").get());
             model->setSortField(zs("Artist").get());
         },
         "select tracks.Title,tracks.Key,tracks.Key from tracks,staticlists WHERE (tracks.Key=staticlists.TrackKey "
         "AND staticlists.PlaylistId=ID) and tracks.Genre=:zvColumnFilter order by tracks.Artist asc  "},
        {"static list searched by text",
         [&] {
             // On a static list the search goes through the free-text table, joined on the entry's
             // TrackKey. The position order is kept, unlike the free-text search of all tracks
             // above, which has no order.
             model->selectList(zs("Set").get());
             model->setSearchColumns(names({"Title"}).get());
             model->setSearchText(zs("title").get(), false, false);
         },
         "select tracks.Title,tracks.Key,tracks.Key from tracks,staticlists,trackSearch WHERE "
         "(trackSearch.TrackKey=staticlists.TrackKey AND tracks.Key=staticlists.TrackKey AND "
         "staticlists.PlaylistId=ID AND trackSearch.TextData MATCH :zvSearchMatch)      ORDER BY "
         "staticlists.RowPosition "},
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so that no filter, search or sort from the case before can
        // leak into the statement. Columns are set before the list is selected, which is why the
        // static lists show tracks.Key where the next test shows staticlists.Key.
        model = openModel(database.get());
        model->setTrackListColumns(names({"Title", "Key"}).get());
        c.setUp();
        std::string expected = c.expected;
        // The search finds the equals sign, and at + 1 skips it, so just the two letters ID are
        // replaced: with an id of 27, "PlaylistId=ID" becomes "PlaylistId=27". Cases without the
        // placeholder are left as they are.
        if (const size_t at = expected.find("=ID"); at != std::string::npos)
            expected.replace(at + 1, 2, std::to_string(id));
        EXPECT_EQ(statement(), expected) << c.what;
        // Every statement runs as one read-only statement.
        EXPECT_TRUE(database->memoryTableWithStoredSql(zs(statement(true)).get(), model->listParameters().get()))
            << c.what;
    }
}

TEST_F(PlaylistModel, StaticListColumnsAndKeysOnlyStatement)
{
    const int32_t id = addStaticList(database.get(), "Set", {3, 1, 2});
    model->selectList(zs("Set").get());
    // Here the list is selected first and the columns are set afterwards, so Key resolves to the
    // entry's own key in staticlists. That key tells two entries apart even when they hold the
    // same track.
    model->setTrackListColumns(names({"Title", "Key"}).get());
    EXPECT_EQ(text(model->trackColumns().get()), "tracks.Title,staticlists.Key");
    // The keys-only form puts the entry key first and the track key second, so code reading it by
    // column index must know which kind of list it came from.
    EXPECT_EQ(statement(true), "select staticlists.Key,tracks.Key from tracks,staticlists WHERE "
                               "(tracks.Key=staticlists.TrackKey AND staticlists.PlaylistId=" +
                                   std::to_string(id) + ")      ORDER BY staticlists.RowPosition ");
    EXPECT_FALSE(model->hasCondition());
    model->setColumnFilter(zs("Genre").get(), zs("Pop").get());
    EXPECT_FALSE(model->hasCondition()) << "a column filter alone does not narrow a static list";
    // This clause differs from the one in the statement: the id is quoted and the filter sits
    // inside the parentheses. It is a condition that can be handed on as a whole, so the filter
    // has to travel with it.
    EXPECT_EQ(text(model->whereClause().get()), "(tracks.Key=staticlists.TrackKey AND staticlists.PlaylistId='" +
                                                    std::to_string(id) + "' and tracks.Genre=:zvColumnFilter)");
    model->setSearchColumns(names({"Title"}).get());
    model->setSearchText(zs("x").get(), false, false);
    EXPECT_TRUE(model->hasCondition());
}

TEST_F(PlaylistModel, HasConditionAndWhereClauseOfOtherLists)
{
    // Null stands for the built-in list "All Tracks". That list has no command, so there is no
    // where clause and no condition until a filter or search adds one.
    model->selectList(nullptr);
    EXPECT_EQ(text(model->listName().get()), "All Tracks");
    EXPECT_EQ(model->currentListType(), 0x11u);
    EXPECT_EQ(model->currentListCommand().get(), nullptr);
    EXPECT_EQ(model->whereClause().get(), nullptr);
    EXPECT_FALSE(model->hasCondition());
    model->setColumnFilter(zs("Genre").get(), zs("Pop").get());
    EXPECT_TRUE(model->hasCondition());
    // A null value removes the filter and puts the four blanks back. The column name alone does
    // not keep a filter alive.
    model->setColumnFilter(zs("Genre").get(), nullptr);
    EXPECT_EQ(text(model->filterClause().get()), "    ");
    EXPECT_FALSE(model->hasCondition());
    model->selectList(zs("Never played").get());
    EXPECT_TRUE(model->hasCondition());
    // The where clause of a condition list is the bare command, while parenthesizedCommand wraps
    // it for joining with further conditions. Using the bare form before an "and" would change the
    // meaning of a command that contains "or".
    EXPECT_EQ(text(model->whereClause().get()), "PlayCount=0");
    EXPECT_EQ(text(model->parenthesizedCommand().get()), "(PlayCount=0)");
}

TEST_F(PlaylistModel, UnknownColumnNamesNeverReachTheStatement)
{
    // Each unknown name becomes NULL instead of being left out, so the columns after it keep their
    // index: Key is still column 4. Names match regardless of case and keep the typed spelling, as
    // tracks.key shows.
    model->setTrackListColumns(names({"Title", "Bpm", "Nope) from tracks; --", "key", "Key"}).get());
    EXPECT_EQ(text(model->trackColumns().get()), "tracks.Title,tracks.Bpm,NULL,tracks.key,tracks.Key");
    const int32_t types[] = {3, 2, -1, 0, 0};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(model->columnTypeAt(i), types[i]) << i;
    // An index past either end gives -1, the same answer as for an unknown column.
    EXPECT_EQ(model->columnTypeAt(5), -1);
    EXPECT_EQ(model->columnTypeAt(-1), -1);
    EXPECT_EQ(model->pathColumnIndex(), ZvPlaylistLibrary::ZvNoColumn);

    model->setColumnFilter(zs("Genre='x' or 1=1 --").get(), zs("Pop").get());
    EXPECT_EQ(text(model->filterClause().get()), "    ");
    // Unlike a display column, an unknown search column is dropped, since no index depends on it.
    // The condition is left with Title alone.
    model->setSearchColumns(names({"Nope", "Title"}).get());
    model->setSearchText(zs("abc").get(), false, false);
    EXPECT_EQ(text(model->searchCondition().get()), "(tracks.Title like :zvSearchValue1 escape '\\')");
    model->setSortField(zs("Artist desc; drop table tracks").get());
    EXPECT_EQ(text(model->orderByClause().get()), "") << "an unknown field sorts in the natural order";
    EXPECT_EQ(text(model->sortFieldName().get()), "Key");

    // The wait list has its own column table, where Key means waitlist.Key. Unknown names become
    // NULL here too, so indexes stay aligned.
    model->setWaitListColumns(names({"Artist", "Bogus", "Key"}).get());
    EXPECT_EQ(text(model->waitListColumns().get()), "tracks.Artist,NULL,waitlist.Key");
    EXPECT_EQ(model->waitListColumnTypeAt(1), -1);
    EXPECT_EQ(model->waitListColumnTypeAt(0), 3);
}

TEST_F(PlaylistModel, SortFieldFindsItsColumnAndStoredPhrases)
{
    model->selectList(nullptr);
    model->setTrackListColumns(names({"Title", "Genre", "Artist", "Key"}).get());
    // In the natural order the sort column is the key column, index 3 among Title, Genre, Artist,
    // Key. Sorting by Artist moves it to 2, and a field that isn't displayed falls back to 3.
    EXPECT_EQ(model->sortColumnIndex(), 3);
    model->setSortField(zs("Artist").get());
    EXPECT_EQ(model->sortColumnIndex(), 2);
    EXPECT_EQ(text(model->orderByClause().get()), "order by tracks.Artist asc ");
    EXPECT_EQ(text(model->sortColumnName().get()), "Artist");
    model->setSortField(zs("Bpm").get());
    EXPECT_EQ(model->sortColumnIndex(), 3) << "a field that is not displayed keeps the key column";
    model->setSortField(zs("Key").get());
    EXPECT_EQ(text(model->orderByClause().get()), "");
    EXPECT_EQ(model->sortColumnName().get(), nullptr);

    // Stored settings: a phrase with "." and its direction, for a list whose name holds "'".
    addList(database.get(), "Dad's log", "select %S from tracks,loglist where tracks.key=loglist.trackkey %S %S", 0x21,
            "order by loglist.datetimestarted", 1);
    // The stored phrase already begins with "order by", so just the direction is appended, "desc"
    // for the stored 1. The column name is what follows the dot; it isn't among the displayed
    // columns, so the index falls back to 3.
    model->selectList(zs("Dad's log").get());
    EXPECT_EQ(text(model->orderByClause().get()), "order by loglist.datetimestarted desc");
    EXPECT_TRUE(model->sortDescending());
    EXPECT_EQ(text(model->sortColumnName().get()), "datetimestarted");
    EXPECT_EQ(model->sortColumnIndex(), 3);
}

TEST_F(PlaylistModel, SortDirectionChangesOnlyWhenItDiffers)
{
    model->selectList(nullptr);
    model->setTrackListColumns(names({"Title", "Key"}).get());
    model->setSortField(zs("Title").get());
    // The stored sort of "All Tracks" would win if the sort were read again.
    database->execute(u"update queries set SortField='Artist',SortDescending=1 where Name='All Tracks'");
    // The sort is already ascending, so this call does nothing and Title survives. Had it read the
    // stored sort again, the clause would name Artist.
    model->setSortDescending(false);
    EXPECT_EQ(text(model->orderByClause().get()), "order by tracks.Title asc ");
    model->setSortDescending(true);
    EXPECT_EQ(text(model->orderByClause().get()), "order by tracks.Title desc");
    EXPECT_EQ(model->sortColumnIndex(), 0);
    // In the natural order a change of direction reads the stored sort, whose direction wins.
    model->setSortDescending(false);
    model->setSortField(zs("Key").get());
    EXPECT_EQ(text(model->orderByClause().get()), "");
    // The direction was set back to ascending first, because a call with an unchanged direction is
    // ignored. This one is a change, and as no sort field is in force it brings in the stored one,
    // Artist descending.
    model->setSortDescending(true);
    EXPECT_EQ(text(model->orderByClause().get()), "order by tracks.Artist desc");
    EXPECT_EQ(text(model->sortFieldName().get()), "Artist");
}

TEST_F(PlaylistModel, CellsOfTheWindowAndTheSelectedRow)
{
    // Without a worker the first window is read straight from the list statement.
    model->selectList(nullptr);
    model->setTrackListColumns(names({"Comment", "PathOnly", "Filename", "Key"}).get());
    EXPECT_EQ(model->trackCount(), kTracks);
    // The window covers rows 0 to 9. In the natural order row r holds track r + 1, so row 0 shows
    // c1, the comment of track 1, and row 4 belongs to track 5.
    ZvRowRequest request{0, 10};
    const ZvRowWindow got = model->loadRowWindow(request, zs("All Tracks").get(), 0, 5);
    ASSERT_EQ(got.count, 10u);
    EXPECT_EQ(text(model->stringAtColumnAndRow(0, 0).get()), "c1");
    EXPECT_FALSE(model->isCellEmpty(0, 0));
    EXPECT_EQ(text(model->stringAtColumnAndRow(0, 2).get()), "") << "Comment of track 3 is NULL";
    EXPECT_TRUE(model->isCellEmpty(0, 2));
    // Row 10 is the first one beyond the window. It reads as an empty cell and has no path,
    // although the list itself goes on to 10,000 tracks.
    EXPECT_TRUE(model->isCellEmpty(0, 10));
    EXPECT_EQ(text(model->stringAtColumnAndRow(0, 10).get()), "");
    // The path is put together from the PathOnly and Filename columns of the row, which is why
    // both are among the columns set above.
    EXPECT_EQ(text(model->pathAtRow(4).get()), "/music/5/track00005.mp3");
    EXPECT_EQ(model->pathAtRow(10).get(), nullptr);

    model->selectRow(4);
    EXPECT_EQ(model->selectedRow(), 4);
    EXPECT_EQ(text(model->selectedKey().get()), "5");
    model->selectRow(0);
    EXPECT_EQ(text(model->selectedKey().get()), "0") << "row 0 records the key 0 even when loaded";
    model->selectRow(500); // outside the window: nothing recorded
    // The earlier selection, row 0, stays in force. A row that isn't loaded has no known key, so
    // recording it would leave row and key out of step.
    EXPECT_EQ(model->selectedRow(), 0);
}

TEST_F(PlaylistModel, SelectingListsOfEveryKind)
{
    // The marker [[_x22_]] stands for a single quote in the stored command. Reading the list turns
    // it back, so Artist=[[_x22_]]Artist 001[[_x22_]] becomes Artist='Artist 001'.
    const int64_t quoted = addList(database.get(), "Quoted", "Artist=[[_x22_]]Artist 001[[_x22_]]", 0x10);
    ASSERT_NE(quoted, 0);
    addList(database.get(), "One", "x", 0x10);
    // Type 256 is 0x100, the type the tree fixture below also gives its static list. For this kind
    // the command is no condition but the id of the entries, so "12" becomes static id 12.
    database->execute(u"insert into queries (Name,Command,Type,Row) values ('Twelve','12',256,99)");
    struct Case
    {
        const char* name;
        const char* command;
        int32_t staticId;
    };
    const Case cases[] = {
        {"Quoted", "Artist='Artist 001'", 0},
        {"One", "(null)", 0},
        {"Twelve", "(null)", 12},
        {"Never played", "PlayCount=0", 0},
    };
    for (const Case& c : cases) {
        model->selectList(zs(c.name).get());
        EXPECT_EQ(text(model->currentListCommand().get()), c.command) << c.name;
        EXPECT_EQ(model->currentStaticListId(), c.staticId) << c.name;
    }
    // A name that names no list keeps the previous kind and has no condition.
    model->selectList(zs("No such list").get());
    EXPECT_EQ(text(model->listName().get()), "No such list");
    EXPECT_EQ(model->currentListCommand().get(), nullptr);
    // 0x10 is left over from "Never played", the last case of the loop. Changing the order of the
    // cases changes this expected value.
    EXPECT_EQ(model->currentListType(), 0x10u);
}

// The application's side of the progress interface, as far as the model relies on it.
class CountingDelegate : public ZvPlaylistDelegate
{
public:
    void beginProgress(const ZvString*) override { ++calls; }
    // Counts the call and then answers true, since the count is at least 1 by then. True means
    // that the operation goes on.
    bool stepProgress(const ZvString*) override { return ++calls > 0; }
    bool fileProcessed() override { return true; }
    void endProgress() override { ++calls; }
    bool beginRemoval() override { return false; }
    bool stepRemoval(int32_t, int32_t) override { return true; }
    void endRemoval() override {}
    int calls = 0;
};

TEST_F(PlaylistModel, DelegateIsKeptUnretainedAndCancelIsRecorded)
{
    CountingDelegate delegate;
    model->setDelegate(&delegate);
    EXPECT_EQ(model->delegate(), &delegate);
    EXPECT_TRUE(delegate.stepProgressWithPercent(zs("x").get(), 50)) << "the interface's own step goes on";
    model->setDelegate(nullptr);
    // The model keeps a plain pointer, and the delegate is a local that dies before the fixture's
    // model does. Clearing it keeps the model from holding a dangling pointer during teardown.
    EXPECT_EQ(model->delegate(), nullptr);
    EXPECT_FALSE(model->cancelRequested());
    model->cancelOperation();
    EXPECT_TRUE(model->cancelRequested());
}

TEST_F(PlaylistModel, StaticListEntriesAreInsertedAsRows)
{
    const int32_t id = addStaticList(database.get(), "Set", {});
    EXPECT_TRUE(model->insertStaticListEntry(id, 17, 1));
    EXPECT_TRUE(model->insertStaticListEntry(id, 3, 2));
    // Track and position are joined into one text, so a query for a single column checks both.
    // Entry 17@1 is track 17 at position 1.
    EXPECT_EQ(LibraryTest::columnValues(database.get(), "select TrackKey||'@'||RowPosition from staticlists where "
                                                        "PlaylistId='" + std::to_string(id) + "' order by RowPosition"),
              (std::vector<std::string>{"17@1", "3@2"}));
    // With the table gone the insert has to fail, which shows that the result reports the
    // database's answer.
    database->execute(u"drop table staticlists");
    EXPECT_FALSE(model->insertStaticListEntry(id, 4, 3));
}

class PlaylistTree : public PlaylistModel
{
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp returns from that function alone. The macro ends
        // this one as well, so the inserts below don't run on a database that failed to open.
        ASSERT_NO_FATAL_FAILURE(PlaylistModel::SetUp());
        addList(database.get(), "Mix", "", 0x1000);
        addList(database.get(), "Mix/House", "Genre=[[_x22_]]House[[_x22_]]", 0x10);
        // The command "4" is the static id that the loop below uses as PlaylistId. If one changes,
        // the other must follow, or the list has no entries.
        addList(database.get(), "Mix/Fav", "4", 0x100);
        addList(database.get(), "Mix/Old", "", 0x1000);
        addList(database.get(), "Mix/Old/Disco", "Genre='Disco'", 0x10);
        // This list and the next two are near misses that must stay out of "Mix". MIX/Loud is
        // caught by a comparison that ignores case, Mix_Other/Sub by a prefix without its slash,
        // and the underscore in M_x would act as a wildcard in a LIKE pattern.
        addList(database.get(), "MIX/Loud", "Bpm>140", 0x10);
        addList(database.get(), "M_x/Odd", "Bpm<100", 0x10);
        addList(database.get(), "Mix_Other/Sub", "Bpm<95", 0x10);
        addList(database.get(), "Empty", "", 0x1000);
        addList(database.get(), "O'Hara", "", 0x1000);
        addList(database.get(), "O'Hara/Jazz", "Genre='Jazz'", 0x10);
        for (int32_t key : {1, 2, 3, 9})
            database->execute(zs("insert into staticlists (PlaylistId,TrackKey,RowPosition) values ('4'," +
                                 std::to_string(key) + ",1)")
                                  .get());
    }
};

TEST_F(PlaylistTree, GroupConditionTakesEveryMemberByExactPrefix)
{
    // The condition joins the members with "or": a condition list gives its command, a static list
    // a subselect on its entries. Disco comes from the nested group Mix/Old, so the walk goes
    // below the direct children.
    model->selectList(zs("Mix").get());
    EXPECT_EQ(text(model->currentListCommand().get()),
              "((Genre='House') or(tracks.key in (select trackkey from staticlists where playlistid=4) ) or"
              "(Genre='Disco'))");
    // A group without members needs a condition that matches nothing, and Key==-1 does that.
    // Leaving the condition out would show the whole library instead.
    model->selectList(zs("Empty").get());
    EXPECT_EQ(text(model->currentListCommand().get()), "Key==-1");
    model->selectList(zs("O'Hara").get());
    EXPECT_EQ(text(model->currentListCommand().get()), "((Genre='Jazz'))");
}

TEST_F(PlaylistTree, GroupsAreCountedAsTheUnionOfTheirMembers)
{
    model->selectList(zs("Mix").get());
    // A track that is both House and among keys 1, 2, 3 or 9 counts once. Adding up the member
    // lists' counts would give too high a number.
    const std::string expected =
        scalar("select count(*) from tracks where Genre in ('House','Disco') or Key in (1,2,3,9)");
    EXPECT_EQ(std::to_string(model->trackCount()), expected);
    // Cached under the library stamp once counted.
    EXPECT_EQ(scalar("select TrackCount from queries where Name='Mix'"), expected);
    model->selectList(zs("Empty").get());
    EXPECT_EQ(model->trackCount(), 0);
}

TEST_F(PlaylistTree, ListNamesByPositionAmongSiblings)
{
    auto top = LibraryTest::columnValues(database.get(), "select name from queries where instr(name,'/')=0 order by Row");
    // The test reads top[2] further down and needs at least three names for it.
    ASSERT_GT(top.size(), 3u);
    EXPECT_EQ(text(model->listNameAt(nullptr, 0).get()), top[0]);
    EXPECT_EQ(model->listNameAt(nullptr, int32_t(top.size())).get(), nullptr);
    EXPECT_EQ(model->listNameAt(nullptr, -1).get(), nullptr);
    const char* const children[] = {"Mix/House", "Mix/Fav", "Mix/Old"};
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(text(model->listNameAt(zs("Mix").get(), i).get()), children[i]);
    EXPECT_EQ(model->listNameAt(zs("Mix").get(), 3).get(), nullptr) << "Mix/Old/Disco is a grandchild";
    EXPECT_EQ(text(model->listNameAt(zs("Mix/Old").get(), 0).get()), "Mix/Old/Disco");
    EXPECT_EQ(text(model->listNameAt(zs("O'Hara").get(), 0).get()), "O'Hara/Jazz");

    // Positions count among siblings: House is 0, Fav 1, Old 2. The nested group's Disco starts
    // again at 0. An unknown name also gives 0, so the result alone does not prove that a list
    // exists.
    EXPECT_EQ(model->indexOfListName(zs("Mix/Old").get()), 2u);
    EXPECT_EQ(model->indexOfListName(zs("Mix/Old/Disco").get()), 0u);
    EXPECT_EQ(model->indexOfListName(zs(top[2]).get()), 2u);
    EXPECT_EQ(model->indexOfListName(zs("Nowhere").get()), 0u);
}

// Whoever holds a model handed out by the playlist source sees only the playlist interface:
// every edit of lists, tracks and the wait list must be reachable through it.
TEST_F(PlaylistModel, EditsRunThroughThePlaylistInterface)
{
    auto source = ZvObjectPtr<ZvSourceLibrary>::adopt(ZvSourceLibrary::alloc()->initWithDatabase(database.get()));
    ZvObjectPtr<ZvPlaylist> first = source->mainPlaylist();
    ZvObjectPtr<ZvPlaylist> second = source->mainPlaylist();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get()) << "every call makes a new model";
    EXPECT_EQ(first->allTracksCount(), kTracks);
    EXPECT_EQ(second->allTracksCount(), kTracks) << "both over the same library";
    ZvPlaylist* playlist = first.get();
    playlist->setTrackListColumns(names({"Title", "Key"}).get());
    auto count = [&](const std::string& where) { return number("select count(*) from queries where " + where); };

    // The list tree.
    playlist->selectList(nullptr);
    ASSERT_TRUE(playlist->createGroup(zs("Crate").get()));
    EXPECT_EQ(playlist->typeOfList(zs("Crate").get()), number("select Type from queries where Name='Crate'"));
    playlist->saveSmartList(zs("Fast").get(), zs("Bpm>140").get(), zs("Bpm").get(), true);
    EXPECT_EQ(scalar("select Command from queries where Name='Fast'"), "Bpm>140");
    ASSERT_TRUE(playlist->renameList(zs("Fast").get(), zs("Faster").get()));
    playlist->duplicateList(zs("Faster").get(), zs("Faster 2").get());
    EXPECT_EQ(count("Name in ('Fast','Faster','Faster 2')"), 2);
    playlist->deleteSmartList(zs("Faster 2").get());
    EXPECT_EQ(count("Name='Faster 2'"), 0);
    // moveList has no argument for the list to move; it takes the selected one. The selection of
    // Faster here is what makes it end up as Crate/Faster.
    playlist->selectList(zs("Faster").get());
    ASSERT_TRUE(playlist->moveList(zs("Crate").get(), 0));
    EXPECT_EQ(count("Name='Crate/Faster'"), 1);
    ASSERT_TRUE(playlist->deleteGroup(zs("Crate").get()));
    EXPECT_EQ(count("Name like 'Crate%'"), 0);

    // A static list.
    playlist->selectList(nullptr);
    // The keys are deliberately out of numeric order, so the check on RowPosition shows that the
    // given order is kept. The list "Set" doesn't exist yet and is made by the call.
    const std::vector<int32_t> setKeys = {3, 1, 2};
    ASSERT_TRUE(playlist->addTracksToStaticList(zs("Set").get(), &setKeys, false));
    const std::string entries = "select %s from staticlists where PlaylistId=(select Command from queries where "
                                "Name='Set') order by RowPosition";
    // Puts the wanted column into the query template. The parameter hides the fixture's method of
    // the same name, hence the explicit this.
    auto entryColumn = [&](const char* column) {
        std::string sql = entries;
        sql.replace(sql.find("%s"), 2, column);
        return this->column(sql);
    };
    EXPECT_EQ(entryColumn("TrackKey"), (std::vector<std::string>{"3", "1", "2"}));
    const auto entryKeys = entryColumn("Key");
    ASSERT_EQ(entryKeys.size(), 3u);
    playlist->selectList(zs("Set").get());
    // Moves the entry of track 3 to the place of the entry of track 2, so 3, 1, 2 becomes 1, 2, 3.
    // The keys read earlier still name the same entries, so entryKeys[1] below is track 1.
    ASSERT_TRUE(playlist->moveStaticListEntry(std::stoi(entryKeys[0]), std::stoi(entryKeys[2])));
    EXPECT_EQ(entryColumn("TrackKey"), (std::vector<std::string>{"1", "2", "3"}));
    playlist->removeStaticListEntries({std::stoi(entryKeys[1])});
    EXPECT_EQ(entryColumn("TrackKey"), (std::vector<std::string>{"2", "3"}));
    playlist->deleteStaticList(zs("Set").get());
    EXPECT_EQ(count("Name='Set'"), 0);

    // The wait list, in memory until saved; waitListEntries hands out a copy.
    playlist->appendToWaitList({5, 6, 7, 8});
    // Traced from 5, 6, 7, 8: moving index 0 to 2 gives 6, 7, 5, 8, removing track 6 leaves 7, 5,
    // 8, and removing index 0 leaves 5, 8.
    ASSERT_TRUE(playlist->moveWaitListEntry(0, 2));
    playlist->removeFromWaitList(6);
    const std::vector<int32_t> firstIndex = {0};
    playlist->removeWaitListEntriesAt(&firstIndex);
    auto copy = playlist->waitListEntries();
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].trackKey, 5);
    EXPECT_EQ(copy[1].trackKey, 8);
    copy.clear();
    EXPECT_EQ(playlist->waitListCount(), 2) << "the copy is the caller's";
    playlist->saveWaitList();
    EXPECT_EQ(column("select TrackKey from waitlist order by RowPosition"), (std::vector<std::string>{"5", "8"}));
    playlist->setWaitListEntries({{9, 1}});
    // Saving replaces the stored wait list: the rows 5 and 8 written before are gone and 9 stands
    // alone.
    playlist->saveWaitList();
    EXPECT_EQ(column("select TrackKey from waitlist"), (std::vector<std::string>{"9"}));
    const std::string waitListFile = folder + "/wait.m3u";
    ASSERT_TRUE(playlist->exportWaitListToM3U(zs(waitListFile).get()));
    std::ifstream exported(waitListFile);
    std::stringstream contents;
    contents << exported.rdbuf();
    EXPECT_NE(contents.str().find("track00009.mp3"), std::string::npos);

    // Tracks: flags, scan results, plays, deletion.
    const std::vector<int32_t> excluded = {4};
    playlist->setExcludedFromAutoplay(&excluded, true);
    EXPECT_TRUE(playlist->isExcludedFromAutoplay(4));
    EXPECT_FALSE(playlist->isExcludedFromAutoplay(5));
    ZvScanResult result;
    result.trackKey = 2;
    result.bpm = 123.5f;
    playlist->storeScanResult(result);
    EXPECT_EQ(scalar("select Bpm from tracks where Key=2"), "123.5");
    playlist->setScanned(8);
    EXPECT_EQ(number("select Scanned from tracks where Key=8"), 1);
    playlist->clearPlayLog();
    EXPECT_EQ(number("select count(*) from tracks where PlayCount<>0"), 0);
    ASSERT_TRUE(run("update tracks set LastPlayed='2024-01-01' where Key in (10,11)"));
    playlist->saveSmartList(zs("Ten").get(), zs("Key=10").get(), zs("Key").get(), false);
    playlist->selectList(zs("Ten").get());
    // Works on the selected list, which holds just track 10. Track 11 keeps its date, which shows
    // that the rest of the library is not touched.
    playlist->clearLastPlayed();
    EXPECT_EQ(column("select Key from tracks where LastPlayed<>''"), (std::vector<std::string>{"11"}));
    EXPECT_EQ(playlist->trackKeyForPath(zs("/music/10/track00010.mp3").get()), 10);
    playlist->deleteListTracks();
    // A path that belongs to no track gives 0, which works as "not found" because track keys start
    // at 1.
    EXPECT_EQ(playlist->trackKeyForPath(zs("/music/10/track00010.mp3").get()), 0);
    auto doomed = ZvMutableIndexSet::indexSet();
    doomed->addIndex(11);
    ASSERT_TRUE(playlist->deleteTracks(doomed.get()));
    EXPECT_EQ(number("select count(*) from tracks where Key in (10,11)"), 0);

    // Adding files.
    const std::string music = folder + "/music";
    std::filesystem::create_directories(music + "/more");
    ASSERT_TRUE(ImportTest::makeWav(music + "/Band - One.wav", 0.5));
    ASSERT_TRUE(ImportTest::makeWav(music + "/more/Band - Two.wav", 0.5));
    const std::string one = music + "/Band - One.wav";
    bool alreadyPresent = false;
    ASSERT_TRUE(playlist->addFile(0, names({"Artist", "Title"}).get(), zs(one).get(), &alreadyPresent));
    EXPECT_FALSE(alreadyPresent);
    EXPECT_NE(playlist->trackKeyForPath(zs(one).get()), 0);
    // Adding the same file twice still succeeds; the flag alone tells that nothing new was made. A
    // caller counting added files has to look at the flag.
    ASSERT_TRUE(playlist->addFile(0, names({"Artist", "Title"}).get(), zs(one).get(), &alreadyPresent));
    EXPECT_TRUE(alreadyPresent);
    int32_t added = 0;
    ASSERT_TRUE(playlist->addFiles(0, names({"Artist", "Title"}).get(), names({music.c_str()}).get(), &added));
    EXPECT_EQ(added, 1) << "the file added before is not added again";
    EXPECT_NE(playlist->trackKeyForPath(zs(music + "/more/Band - Two.wav").get()), 0);
    // Back at 10,000 by arithmetic: tracks 10 and 11 were deleted, One and Two were added.
    EXPECT_EQ(playlist->allTracksCount(), kTracks);
}

} // namespace
