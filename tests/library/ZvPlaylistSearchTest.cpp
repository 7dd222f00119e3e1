// The search field: filter expressions and free text, what they make of the search condition,
// and what the lists of a generated library of 10,000 tracks then show; and tracks found by
// their new words after whatever changed them.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "foundation/ZvDate.h"
#include "foundation/ZvNumber.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordcase.h"
#include "library/ZvRecordset.h"
#include "library/ZvScanResult.h"
#include "library/ZvTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

// Feeds search texts and column filters to a playlist model and checks the condition and bound
// values made from them, the rows the lists then show and what is left in the database. Typed text
// goes through setSearchText, after the search columns are set, and comes out as a condition, a
// full-text part and parameters, which buildListQuery and listParameters hand to the database. Two
// fixtures also start the model's worker to load rows as a browser would, and stop it before
// teardown. The last one changes tracks by many paths and compares their free-text rows before,
// after and after reopening.
constexpr int32_t kTracks = 10000;

class PlaylistSearch : public GeneratedLibraryTest
{
protected:
    PlaylistSearch() : GeneratedLibraryTest(kTracks) {}
    void SetUp() override
    {
        // Ends this SetUp if the base one failed fatally, since model and database may then be
        // missing.
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        model->setTrackListColumns(names({"Artist", "Title", "Key"}).get());
        // Sets the columns that free words are compared with. Expressions such as "Bpm > 120" may
        // name other columns, but they too need this set to be present.
        model->setSearchColumns(names({"Artist", "Title"}).get());
        model->selectList(nullptr);
        // Connects the free-text table for the test's own read-only checks.
        database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
    }

    // Rows the list shows now: its keys-only statement, run as the worker runs it.
    int64_t rowsShown()
    {
        auto table =
            database->memoryTableWithStoredSql(model->buildListQuery(true).get(), model->listParameters().get());
        // A statement that fails gives -1, while one that runs and finds nothing gives 0. Tests
        // that just want to know whether the statement runs compare with 0.
        return table ? table->rowCount() : -1;
    }
    // The values bound to the search condition's parameters, joined by "|".
    std::string boundValues()
    {
        auto parameters = model->listParameters();
        std::string values;
        // Parameters are numbered from 1 without gaps, so the first missing number ends the list.
        // The loop is skipped when the model has no parameters at all.
        for (int32_t i = 1; parameters; ++i) {
            auto value = parameters->valueForKey(zs("zvSearchValue" + std::to_string(i)).get());
            if (!value)
                break;
            values += (i > 1 ? "|" : "") + text(static_cast<ZvString*>(value.get()));
        }
        return values;
    }
    int64_t count(const std::string& where) { return number("select count(*) from tracks where " + where); }
};

TEST_F(PlaylistSearch, FilterExpressionsMakeTheirConditions)
{
    // Each case pairs a typed text with three results: the condition, its bound values and the
    // text left over. An expression leaves no text over; anything else leaves the typed text
    // unchanged for the full-text search.
    struct Case
    {
        const char* search;
        const char* condition;
        const char* values;     // bound to the condition's parameters, in order
        const char* searchText; // what stays for the full-text part
    };
    // Values are bound, so "x);--" is just text to compare. For starts, ends and contains the
    // typed wildcards are escaped first: "100%_x" becomes %100\%\_x%, where just the outer percent
    // signs act as wildcards. A range needs two values, so "Bpm range 120" is no expression.
    const Case cases[] = {
        {"Bpm range 120 130", "(Bpm between :zvSearchValue1 and :zvSearchValue2)", "120|130", "(null)"},
        {"Bpm range 120", "", "", "Bpm range 120"},
        {"Artist = 'Artist 001'", "(Artist = :zvSearchValue1)", "Artist 001", "(null)"},
        {"bpm <> 100", "(bpm <> :zvSearchValue1)", "100", "(null)"},
        {"Bpm > 120", "(Bpm > :zvSearchValue1)", "120", "(null)"},
        {"Bpm < 120", "(Bpm < :zvSearchValue1)", "120", "(null)"},
        {"Year >= 2000", "(Year >= :zvSearchValue1)", "2000", "(null)"},
        {"Year <= 2000", "(Year <= :zvSearchValue1)", "2000", "(null)"},
        {"Title starts Love", "(Title like :zvSearchValue1 escape '\\')", "Love%", "(null)"},
        {"Title ends 7", "(Title like :zvSearchValue1 escape '\\')", "%7", "(null)"},
        {"Title CONTAINS ove", "(Title like :zvSearchValue1 escape '\\')", "%ove%", "(null)"},
        {"Title contains 100%_x", "(Title like :zvSearchValue1 escape '\\')", "%100\\%\\_x%", "(null)"},
        {"Artist = x);--", "(Artist = :zvSearchValue1)", "x);--", "(null)"},
        {"Grouping = 'O''Brien'", "", "", "Grouping = 'O''Brien'"}, // "O" and "Brien": four words
        {"Title = it's", "", "", "Title = it's"},
    };
    for (const Case& c : cases) {
        // The result is false even for a valid expression, because the last argument asks for the
        // search to be applied. With true there the call just answers whether the text is an
        // expression.
        EXPECT_FALSE(model->setSearchText(zs(c.search).get(), false, false)) << c.search;
        EXPECT_EQ(text(model->searchCondition().get()), c.condition) << c.search;
        EXPECT_EQ(boundValues(), c.values) << c.search;
        EXPECT_EQ(text(model->searchText().get()), c.searchText) << c.search;
        // The condition has to run as part of a real statement too. The number of rows doesn't
        // matter here, so 0 passes and -1 does not.
        EXPECT_GE(rowsShown(), 0) << c.search;
    }
}

TEST_F(PlaylistSearch, FreeTextFillsTheTemplateForEveryWord)
{
    // Each word gets one numbered value, which is compared with every search column. The columns
    // are joined by "or" and the words by "and", so "deep" may be in the artist while "house" is
    // in the title.
    model->setSearchText(zs("deep house").get(), false, false);
    EXPECT_EQ(text(model->searchCondition().get()),
              "(tracks.Artist like :zvSearchValue1 escape '\\' or tracks.Title like :zvSearchValue1 escape '\\') and "
              "(tracks.Artist like :zvSearchValue2 escape '\\' or tracks.Title like :zvSearchValue2 escape '\\')");
    EXPECT_EQ(boundValues(), "deep%|house%");
    EXPECT_EQ(text(model->searchText().get()), "deep house");
    // A first word that is no column, and an operator as first word, are free text.
    model->setSearchText(zs("foo = 3").get(), false, false);
    // "foo" is no column, so the three words are searched one by one, the equals sign included.
    // Each gets a trailing percent sign, which makes it match as a prefix.
    EXPECT_EQ(boundValues(), "foo%|=%|3%");
    model->setSearchText(zs("range 1 2").get(), false, false);
    EXPECT_EQ(text(model->searchText().get()), "range 1 2");
    // A word holding a quote stays one value.
    model->setSearchText(zs("  a'b c'  ").get(), false, false);
    EXPECT_EQ(boundValues(), "a%|b c%");
}

TEST_F(PlaylistSearch, TestOnlyTellsAFilterExpressionAndChangesNothing)
{
    model->setSearchText(zs("Title starts Love").get(), false, false);
    // A search is put in force first, so there is something that a test-only call could damage.
    // The condition is compared after each case.
    const std::string before = text(model->searchCondition().get());
    // A column name alone is no expression, and neither is a quoted one. "Genre browse" counts as
    // one although it makes no condition, because it sets the browse column.
    const struct
    {
        const char* search;
        bool expression;
    } cases[] = {{"Bpm > 120", true}, {"Genre browse", true}, {"hello world", false},
                 {"'Bpm' > 120", false}, {"foo = 3", false}, {"Bpm", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(model->setSearchText(zs(c.search).get(), false, true), c.expression) << c.search;
        EXPECT_EQ(text(model->searchCondition().get()), before) << c.search;
    }
}

TEST_F(PlaylistSearch, BrowseSetsTheColumnAndKeepsItForAThirdWord)
{
    // Two words with "browse" second choose a column and search for nothing, so both the condition
    // and the text are null afterwards.
    model->setSearchText(zs("Genre browse").get(), false, false);
    EXPECT_EQ(text(model->browseColumn().get()), "Genre");
    EXPECT_EQ(model->searchCondition().get(), nullptr);
    EXPECT_EQ(model->searchText().get(), nullptr);

    // The third word is searched in the search columns Artist and Title, not in the browsed Genre.
    // It goes into the condition, and no text is left over.
    model->setSearchText(zs("Genre browse house").get(), false, false);
    EXPECT_EQ(text(model->browseColumn().get()), "Genre");
    EXPECT_EQ(text(model->searchCondition().get()),
              "(tracks.Artist like :zvSearchValue1 escape '\\' or tracks.Title like :zvSearchValue1 escape '\\')");
    EXPECT_EQ(boundValues(), "house%");
    EXPECT_EQ(model->searchText().get(), nullptr);

    // The second argument decides whether the browse column outlives a new search. The same text
    // with false drops it two lines below.
    model->setSearchText(zs("love").get(), true, false);
    EXPECT_EQ(text(model->browseColumn().get()), "Genre") << "kept when asked";
    model->setSearchText(zs("love").get(), false, false);
    EXPECT_EQ(model->browseColumn().get(), nullptr);
}

TEST_F(PlaylistSearch, EmptyTextOrNoTemplateClearsTheSearch)
{
    model->setSearchText(zs("Genre browse x").get(), false, false);
    model->setSearchText(zs("").get(), false, false);
    EXPECT_EQ(model->searchCondition().get(), nullptr);
    EXPECT_EQ(model->browseColumn().get(), nullptr);
    model->setSearchText(zs("Bpm > 120").get(), false, false);
    // Without search columns even a valid expression is refused, and the condition of the earlier
    // search is gone too. The columns must therefore be set again before the next search.
    model->setSearchColumns(nullptr);
    EXPECT_FALSE(model->setSearchText(zs("Bpm > 120").get(), false, true));
    EXPECT_EQ(model->searchCondition().get(), nullptr);
    EXPECT_EQ(model->playedWithKey(), -1);
}

TEST_F(PlaylistSearch, SearchesNarrowEveryKindOfList)
{
    // Tracks 7, 1007 and 2007 have titles beginning with Love, while 3 and 4 do not. A search that
    // narrows the list must leave the first three.
    addStaticList(database.get(), "Set", {7, 1007, 2007, 3, 4});
    struct Case
    {
        const char* list;
        const char* search;
        // An independent condition written by hand. It is counted straight from the tracks table,
        // so the expected number doesn't come from the code under test.
        const char* where; // the same tracks, for counting
    };
    const Case cases[] = {
        {"All Tracks", "Bpm range 120 130", "Bpm between 120 and 130"},
        {"All Tracks", "love", "Title like 'Love%'"},
        {"All Tracks", "Grouping starts O", "Key = 42"},
        {"Never played", "Genre = Jazz", "PlayCount=0 and Genre='Jazz'"},
        {"Never played", "Bpm > 140", "PlayCount=0 and Bpm>140"},
        {"Scanned", "title 0", "scanned=1 and Title like 'Title 0%'"},
        {"Set", "love", "Key in (7,1007,2007)"},
        {"Set", "Title starts Love", "Key in (7,1007,2007,3,4)"}, // static lists use only full text
    };
    for (const Case& c : cases) {
        model->selectList(zs(c.list).get());
        model->setSearchText(zs(c.search).get(), false, false);
        const int64_t expected = count(c.where);
        // Without this a wrong condition in the table would make the expected number 0, and a
        // search that finds nothing would pass unnoticed.
        EXPECT_GT(expected, 0) << c.list << " / " << c.search;
        // The same number is reached in two ways: by running the list's keys statement and by
        // asking the model for its count. They must agree, or a browser would have missing or
        // blank rows at the end.
        EXPECT_EQ(rowsShown(), expected) << c.list << " / " << c.search;
        EXPECT_EQ(model->trackCount(), expected) << c.list << " / " << c.search;
    }
}

// Whatever is typed into the search field: each word is searched as typed, as a prefix, on a
// small library whose tracks hold such words.
class FreeTextSearch : public GeneratedLibraryTest
{
protected:
    // The generated tracks take keys 1 to 20, so the twelve added below start after 20. The
    // free-text insert uses that boundary to pick just the new ones.
    FreeTextSearch() : GeneratedLibraryTest(20) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        const char* const tracks[][2] = {
            {"AC/DC", "Highway to Hell"},  {"The Trains", "Rock'n'Roll Train"}, {"David Bowie", "\"Heroes\""},
            {"Someone", "NEAR(ly) Gone"},  {"Orbital", "Halcyon"},               {"Кино", "Группа крови"},
            {"Βαγγέλης", "Ελληνικά"},      {"東京事変", "群青日和"},             {"Dash", "-273.15"},
            {"Star", "*69"},               {"Colon", ":Aftermath"},              {"Weather Girls", "It's Raining"},
        };
        for (const auto& track : tracks) {
            auto record = Database::ZvDatabaseRecord::databaseRecord();
            record->setValueForKey(zs(track[0]).get(), u"Artist");
            record->setValueForKey(zs(track[1]).get(), u"Title");
            ASSERT_TRUE(database->insertRecord(u"tracks", record.get()));
        }
        // The free-text rows are written by hand, since the records above went straight into the
        // tracks table. The words of one track are joined with blanks so that they stay separate
        // words.
        ASSERT_TRUE(run("insert into trackSearch (TrackKey,TextData) select Key, Artist||' '||Title||' '||Album||' '||"
                        "Genre from tracks where Key>20"));
        model->setTrackListColumns(names({"Title", "Key"}).get());
        model->setSearchColumns(names({"Artist", "Title"}).get());
        model->selectList(nullptr);
        // Started last, once columns, search columns and list are set, so the worker doesn't run
        // while they are being put in place.
        model->startWorker();
    }
    void TearDown() override
    {
        // The worker uses the model and the database, so it must stop before the base class lets
        // go of them. The filter fixture further down does the same.
        model->stopWorker();
        GeneratedLibraryTest::TearDown();
    }

    // The titles of "All Tracks" as the browser gets them: counted, then a window of rows
    // made from the keys the worker loaded. Sorted.
    std::vector<std::string> titlesShown(int32_t& counted)
    {
        counted = model->trackCount();
        auto name = zs("All Tracks");
        // The library holds 32 tracks, 20 generated and 12 added, so a window of 40 rows covers
        // the whole list whatever the search is.
        const ZvRowWindow window = loadSettledWindow(model.get(), {0, 40}, name.get(), 20);
        std::vector<std::string> titles;
        for (uint32_t row = window.first; row < window.first + window.count; ++row)
            titles.push_back(text(model->stringAtColumnAndRow(0, row).get()));
        // The expected lists are sorted as well, so the comparison tests which tracks are found
        // and not the order they come in.
        std::sort(titles.begin(), titles.end());
        return titles;
    }
};

TEST_F(FreeTextSearch, AnyTypedTextFindsItsWordsAsPrefixes)
{
    // Builds 100 copies of the same word, 500 characters in all, to check that a long input
    // neither breaks the statement nor changes the result of a single "love".
    std::string manyWords;
    while (manyWords.size() < 500)
        manyWords += "love ";
    struct Case
    {
        std::string search;
        std::vector<std::string> titles; // sorted
    };
    // Several texts are operators or syntax in a full-text query, such as OR, NEAR( and the star.
    // Here they have to act as plain prefixes: "OR" finds Halcyon through its artist Orbital. In
    // the last case "0001" matches 00010 to 00019, but not 00001, which begins with 0000.
    const Case cases[] = {
        {"AC/DC", {"Highway to Hell"}},
        {"ac/dc hell", {"Highway to Hell"}},
        {"rock'n'roll", {"Rock'n'Roll Train"}},
        {"\"", {"\"Heroes\""}}, // no word the free-text table knows: the typed text begins a field
        {"\"heroes", {"\"Heroes\""}},
        {"NEAR(", {"NEAR(ly) Gone"}},
        {"-", {"-273.15"}},
        {"*", {"*69"}},
        {"OR", {"Halcyon"}},
        {":", {":Aftermath"}},
        {"it's", {"It's Raining"}},
        {"Кино", {"Группа крови"}},
        {"Груп", {"Группа крови"}},
        {"Ελλ", {"Ελληνικά"}},
        {"東京", {"群青日和"}},
        {manyWords, {"Love 7"}},
        {std::string(500, 'x'), {}},
        {std::string(500, '%'), {}},
        {"zebra", {}},
        {"Кот", {}},
        {"AC/DC zebra", {}},
        {"title 0001", {"Title 00010", "Title 00011", "Title 00012", "Title 00013", "Title 00014", "Title 00015",
                        "Title 00016", "Title 00017", "Title 00018", "Title 00019"}},
    };
    for (const Case& c : cases) {
        const std::string shown = c.search.substr(0, 20);
        model->setSearchText(zs(c.search).get(), false, false);
        // Starts at a number no list can have, so a count that was never filled in fails the
        // check. titlesShown fills it, which is why its comparison has to come first.
        int32_t counted = -1;
        EXPECT_EQ(titlesShown(counted), c.titles) << shown;
        EXPECT_EQ(counted, int32_t(c.titles.size())) << shown;
        auto keys = database->memoryTableWithStoredSql(model->buildListQuery(true).get(),
                                                       model->listParameters().get());
        ASSERT_TRUE(keys) << "the statement runs: " << shown;
        EXPECT_EQ(keys->rowCount(), int32_t(c.titles.size())) << shown;
    }
}

// The browser's column filter: the value is compared as it stands, whatever it holds, in every
// kind of list and in the condition the scanner is handed, and never changes the file.
class ColumnFilter : public GeneratedLibraryTest
{
protected:
    ColumnFilter() : GeneratedLibraryTest(20) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        model->setTrackListColumns(names({"Title", "Key"}).get());
        model->startWorker();
    }
    void TearDown() override
    {
        model->stopWorker();
        GeneratedLibraryTest::TearDown();
    }

    // The keys the selected list shows with the filter on Artist: counted, then a window
    // made of the keys the worker loaded. Sorted.
    std::vector<int32_t> keysShown(const std::string& artist, int32_t& counted)
    {
        model->setColumnFilter(zs("Artist").get(), zs(artist).get());
        // The count is asked for after the filter is set and before the window is loaded, as a
        // browser sizes its list before it fills it.
        counted = model->trackCount();
        auto name = model->listName();
        const ZvRowWindow window = loadSettledWindow(model.get(), {0, 40}, name.get(), 20);
        std::vector<int32_t> keys;
        // The flag true asks for the track's key. For the static list this matters, because an
        // entry's own key would not match the track keys the test expects.
        for (uint32_t row = window.first; row < window.first + window.count; ++row)
            keys.push_back(model->keyAtIndex(int32_t(row), true));
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // The tracks the scanner gets for the selected static list's condition. Sorted.
    std::vector<int32_t> keysForScan()
    {
        auto condition = model->whereClause();
        // The scanner gets the condition as text, so the filter's value has to reach it some other
        // way than through the list statement. The loop reads the first row before it moves on,
        // because the recordset starts on that row.
        auto rows = model->tracksForScan(condition.get());
        std::vector<int32_t> keys;
        if (rows)
            do
                keys.push_back(ZvDynamicCast<ZvNumber>(rows->valueAtColumn(0))->intValue());
            while (rows->moveNext());
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

TEST_F(ColumnFilter, HostileValuesMatchOnlyThemselvesAndLeaveTheFileAlone)
{
    struct Case
    {
        std::string value;
        // If the filter pasted the value into the SQL or used it as a pattern, this neighbour
        // would show up too. The value a_b, for instance, would match aXb under LIKE.
        std::string decoy; // what a value read as SQL or as a pattern would also match
    };
    const Case cases[] = {
        {"O'Brien", "OBrien"},
        {"'); DROP TABLE tracks; --", "')"},
        {"x' OR '1'='1", "x"},
        {"100%", "100 percent"},
        {"a_b", "aXb"},
        {":zvColumnFilter", "zvColumnFilter"},
        {"\\\"", "\\"},
        {"Ünïcødé 日本語 Кино ☃ 🎧", "Ünïcødé"},
        {"", " "},
    };
    for (const Case& c : cases) {
        // PlayCount 0 puts both tracks into "Never played", so the filter is tried there as well.
        // Tracks from earlier cases stay in the library, and so no value may repeat one used
        // before.
        const int32_t track = int32_t(LibraryTest::insertTrack(database.get(), {{"Artist", c.value}, {"PlayCount", "0"}}));
        const int32_t decoy = int32_t(LibraryTest::insertTrack(database.get(), {{"Artist", c.decoy}, {"PlayCount", "0"}}));
        ASSERT_GT(track, 0);
        ASSERT_GT(decoy, 0);
        const std::string list = "Picked " + std::to_string(track);
        // The static list holds three tracks, so the filter has something to remove: track 1, the
        // wanted track and its decoy. The track key in the name gives each case a list of its own.
        addStaticList(database.get(), list, {1, track, decoy});
        // The plain filter: the same comparison as a bound query of our own.
        auto plain = database->memoryTableWithStoredSql(zs("select Key from tracks where Artist=?1").get(),
                                                        Database::ZvSqlValues{zs(c.value)});
        ASSERT_TRUE(plain) << c.value;
        std::vector<int32_t> expected;
        for (int32_t row = 0; row < plain->rowCount(); ++row)
            expected.push_back(plain->valueAt(0, row)->intValue());
        // Checks the test's own ground first. If a plain bound comparison found more than this one
        // track, the later results could not tell a good filter from a bad one.
        ASSERT_EQ(expected, std::vector<int32_t>{track}) << c.value;

        struct Shown
        {
            std::vector<int32_t> all, neverPlayed, picked, scanned;
            int32_t allCount = -1, neverPlayedCount = -1, pickedCount = -1;
        };
        // Shows the three kinds of list with the same filter. The scanner's tracks are read last,
        // because they depend on the static list still being selected.
        auto show = [&](const std::string& artist) {
            Shown shown;
            model->selectList(nullptr);
            shown.all = keysShown(artist, shown.allCount);
            model->selectList(zs("Never played").get());
            shown.neverPlayed = keysShown(artist, shown.neverPlayedCount);
            model->selectList(zs(list).get());
            shown.picked = keysShown(artist, shown.pickedCount);
            shown.scanned = keysForScan();
            return shown;
        };
        // An ordinary value first, so that whatever showing a list writes (count stamps) is
        // written before the file is compared.
        const Shown ordinary = show("Artist 007");
        EXPECT_EQ(ordinary.picked, std::vector<int32_t>{1}) << "track 1's Artist is Artist 007";
        const std::string before = LibraryTest::databaseDump(database.get());

        // Nothing but the filter's value differs from the ordinary round, so any difference in the
        // dump below comes from that value.
        const Shown hostile = show(c.value);
        EXPECT_EQ(hostile.all, expected) << c.value;
        EXPECT_EQ(hostile.allCount, 1) << c.value;
        EXPECT_EQ(hostile.neverPlayed, expected) << c.value;
        EXPECT_EQ(hostile.neverPlayedCount, 1) << c.value;
        EXPECT_EQ(hostile.picked, expected) << c.value;
        EXPECT_EQ(hostile.pickedCount, 1) << c.value;
        EXPECT_EQ(hostile.scanned, expected) << c.value;
        EXPECT_EQ(LibraryTest::databaseDump(database.get()), before) << c.value;
        // A null value takes the filter off, so the next case inserts its tracks and lists with no
        // filter in force.
        model->setColumnFilter(zs("Artist").get(), nullptr);
    }
}

// A track whose searched columns change after it was added, by any of the paths that change
// them: a search finds it by its new words and no longer by its old ones, at once and after the
// library is opened again. The other tracks' free-text rows stay as they were, and a change to
// a column that is not searched leaves the track's own row alone too.
class ChangedTrackSearch : public GeneratedLibraryTest
{
protected:
    ChangedTrackSearch() : GeneratedLibraryTest(20) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        prepareModel();
    }
    // Kept apart from SetUp because openAgain needs the same preparation: a newly opened model has
    // none of these settings.
    void prepareModel()
    {
        model->setTrackListColumns(names({"Title", "Key"}).get());
        model->setSearchColumns(names({"Artist", "Title"}).get());
        model->selectList(nullptr);
        // Connects the free-text table for the read-only list statements.
        database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
    }
    void openAgain()
    {
        // The model is released before the database it works on, and both before the file is
        // opened again. The tests after this see what was written to disk and nothing held in
        // memory.
        model = nullptr;
        database = nullptr;
        database = openDatabase(path);
        ASSERT_TRUE(database);
        model = openModel(database.get());
        ASSERT_TRUE(model);
        prepareModel();
    }
    // The searched columns as the preferences set them (none: the default set), and the free-text
    // table rebuilt whole for them.
    void searchColumns(const std::vector<std::string>& columns)
    {
        // Opens the library a second time through its path, in the way the preferences would. It
        // goes away at the end of this function, while the fixture keeps its own database.
        auto recordcase = ZvRecordcase::recordcaseWithPath(zs(path).get(), nullptr);
        ASSERT_TRUE(recordcase);
        auto list = ZvMutableArray::array();
        for (const auto& name : columns)
            list->addObject(zs(name).get());
        // The columns must be stored before the rebuild, because the rebuild collects each track's
        // words from them. In the other order the table would be built from the previous set.
        recordcase->setTextSearchColumns(list.get());
        recordcase->rebuildFreeTextIndex();
        database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
    }
    // Whether the search box's text shows the track in "All Tracks".
    bool found(const std::string& words, int64_t key)
    {
        model->setSearchText(zs(words).get(), false, false);
        auto keys =
            database->memoryTableWithStoredSql(model->buildListQuery(true).get(), model->listParameters().get());
        // Reports a statement that fails to run, which would otherwise look like a track not
        // found. The test goes on, so the loop below checks the pointer again.
        EXPECT_TRUE(keys) << words;
        // Looks for the one key among the hits and ignores the rest. Short words such as "20" or
        // "7" may well match generated tracks too.
        for (int32_t row = 0; keys && row < keys->rowCount(); ++row)
            if (keys->valueAt(0, row)->intValue() == key) return true;
        return false;
    }
    // The free-text rows as stored (row id, track, text), of the track or of all the others.
    std::vector<std::string> rows(int64_t key, bool others)
    {
        // The row id is part of the text, so a row that was deleted and written again with the
        // same words still counts as changed if it got a new id.
        return column(std::string("select docid||'|'||TrackKey||'|'||TextData from trackSearch where TrackKey") +
                      (others ? "<>" : "=") + std::to_string(key) + " order by docid");
    }
};

TEST_F(ChangedTrackSearch, EveryPathThatChangesASearchedColumnRewritesTheTracksFreeText)
{
    using Columns = std::map<std::string, std::string>;
    // Makes a change function from an SQL text. The inner lambda keeps just the pointer, which is
    // fine for the string literals passed here but would dangle with a temporary string.
    auto update = [this](const char* setClause) {
        return [this, setClause](int64_t key) {
            // As the track information dialog writes its edits.
            auto track = ZvTrack::trackWithKey(key, database.get());
            ASSERT_TRUE(track);
            ASSERT_TRUE(track->updateColumns(zs(setClause).get(), true));
        };
    };
    struct Case
    {
        const char* what;
        std::vector<std::string> searched; // empty: the default set
        Columns added;
        std::function<void(int64_t key)> change;
        std::vector<std::string> oldWords; // found before the change only
        std::vector<std::string> newWords; // found after it only
        std::vector<std::string> kept;     // found before and after
        bool rewritten;                    // the track's free-text row changes
        // Needed where a change touches the whole library. Setting the other tracks to the end
        // state beforehand, for example PlayCount to 0, means that clearing the play log alters
        // the new track alone.
        const char* prepare = nullptr;     // run before the track is added
    };
    // The word lists hold prefixes of what the free-text table splits a value into: 77.5 is found
    // by "77" and 03:20.50 by "20". Words that appear in both values belong in neither list, which
    // is why "crates" is among the kept ones.
    const std::vector<Case> cases = {
        {"a new title",
         {},
         {{"Title", "Dawn Patrol"}, {"Artist", "Ferro"}},
         update("Update tracks set Title='Solar Ramp (Extended)',Modified='2009-05-01 21:15:00'"),
         {"Dawn", "Patrol"},
         {"Extended", "Solar Ramp"},
         {"Ferro"},
         true},
        {"title and artist",
         {},
         {{"Title", "Quartz"}, {"Artist", "Ferro Brook"}},
         update("Update tracks set Title='Lumen',Artist='Idris Vale'"),
         {"Quartz", "Ferro", "Brook"},
         {"Lumen", "Idris", "Vale", "Idris Vale"},
         {},
         true},
        {"album",
         {},
         {{"Album", "Coldharbour"}},
         update("Update tracks set Album='Meridian'"),
         {"Coldharbour"},
         {"Meridian"},
         {},
         true},
        {"genre",
         {},
         {{"Genre", "Polka"}},
         update("Update tracks set Genre='Dubstep'"),
         {"Polka"},
         {"Dubstep"},
         {},
         true},
        {"folder",
         {},
         {{"PathOnly", "/crates/attic"}},
         update("Update tracks set PathOnly='/crates/vault'"),
         {"attic"},
         {"vault"},
         {"crates"},
         true},
        {"file name",
         {},
         {{"Filename", "sunrise.mp3"}},
         update("Update tracks set Filename='nightfall.mp3'"),
         {"sunrise"},
         {"nightfall"},
         {},
         true},
        {"tempo typed", {}, {{"Bpm", "77.5"}}, update("Update tracks set Bpm=131.25"), {"77"}, {"131"}, {}, true},
        {"tempo scanned",
         {},
         {{"Bpm", "77.5"}},
         [this](int64_t key) {
             ZvScanResult result;
             result.trackKey = int32_t(key);
             // The value fits a float exactly, so its stored text begins with 131 and no rounding
             // can change the word searched for.
             result.bpm = 131.25f;
             model->storeScanResult(result);
         },
         {"77"},
         {"131"},
         {},
         true},
        {"length and rate scanned",
         {"PlayLength", "SampleRate"},
         {{"PlayLength", "03:20.50"}, {"SampleRate", "48000"}},
         [this](int64_t key) {
             ZvScanResult result;
             result.trackKey = int32_t(key);
             // 441,000 frames at 44,100 per second are 10 seconds, which gives the new word "10"
             // in place of the "20" from the old length.
             result.lengthInFrames = 441000;
             result.sampleRate = 44100;
             result.bpm = 120.0f;
             result.autoCue = 0.0f;
             model->storeScanResult(result);
         },
         {"48000", "20"},
         {"44100", "10"},
         {},
         true},
        {"comment and year",
         {"Comment", "Year"},
         {{"Comment", "mellow"}, {"Year", "1999"}},
         update("Update tracks set Comment='fierce',Year=2024"),
         {"mellow", "1999"},
         {"fierce", "2024"},
         {},
         true},
        {"a play",
         {"PlayCount", "LastPlayed"},
         {{"PlayCount", "7"}, {"LastPlayed", "2019-02-03 04:05:06"}},
         [this](int64_t key) {
             ZvTrack::trackWithKey(key, database.get())
                 ->markPlayed(false, ZvTimeFromString(zs("2026-03-14 12:34:56").get()), 0.0f);
         },
         {"7", "2019"},
         {"8", "2026"},
         {},
         true},
        {"excluded from autoplay",
         {"Flags"},
         {{"Flags", "4"}},
         [this](int64_t key) {
             // Excluding the track sets the lowest bit of Flags and leaves the others alone, so 4
             // becomes 5.
             const std::vector<int32_t> keys{int32_t(key)};
             model->setExcludedFromAutoplay(&keys, true);
         },
         {"4"},
         {"5"},
         {},
         true},
        {"play log cleared",
         {"PlayCount"},
         {{"PlayCount", "3"}},
         [this](int64_t) { model->clearPlayLog(); },
         {"3"},
         {"0"},
         {},
         true,
         "update tracks set PlayCount=0"},
        {"last played cleared",
         {"Title", "LastPlayed"},
         {{"Title", "Ember"}, {"LastPlayed", "2019-02-03 04:05:06"}},
         [this](int64_t) {
             // Clearing works on the tracks of the list as shown, and the checks before left their
             // last word in the search. Removing it makes the change cover all of "All Tracks".
             model->setSearchText(nullptr, false, false);
             model->clearLastPlayed();
         },
         {"2019"},
         {},
         {"Ember"},
         true,
         "update tracks set LastPlayed=''"},
        {"marked scanned",
         {"Scanned"},
         {{"Scanned", "0"}},
         [this](int64_t key) { model->setScanned(int32_t(key)); },
         {"0"},
         {"1"},
         {},
         true},
        {"a column not searched",
         {},
         {{"Title", "Steady"}, {"Comment", "mellow"}},
         update("Update tracks set Comment='fierce',Rating=5"),
         {},
         {},
         {"Steady"},
         false},
        {"a play, nothing of it searched",
         {},
         {{"Title", "Steady"}, {"PlayCount", "2"}},
         [this](int64_t key) {
             // The play changes the row in tracks, but Title is searched and the play columns are
             // not. The free-text row therefore has to stay identical, down to its row id.
             ZvTrack::trackWithKey(key, database.get())
                 ->markPlayed(true, ZvTimeFromString(zs("2026-03-14 12:34:56").get()), 200.0f);
         },
         {},
         {},
         {"Steady"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs before the insert, so the new track keeps its own value while the others take the
        // one the change would give them.
        if (c.prepare) {
            ASSERT_TRUE(run(c.prepare));
        }
        const int64_t key = LibraryTest::insertTrack(database.get(), c.added);
        ASSERT_GT(key, 0);
        // The rebuild comes after the insert, so the new track's words are in the table. It also
        // sets the table back to the columns this case wants, whatever the previous case used.
        ASSERT_NO_FATAL_FAILURE(searchColumns(c.searched));
        // Asserted before the change: a word that was never found would make the later "no longer
        // found" check pass for no reason.
        for (const auto& word : c.oldWords)
            ASSERT_TRUE(found(word, key)) << "before: " << word;
        for (const auto& word : c.newWords)
            ASSERT_FALSE(found(word, key)) << "before: " << word;
        // Both snapshots are taken after the rebuild, which rewrites the whole table, and before
        // the change. Taken any earlier they would differ for reasons that have nothing to do with
        // the change.
        const auto others = rows(key, true);
        const auto own = rows(key, false);
        ASSERT_EQ(own.size(), 1u);

        // An ASSERT inside the change function leaves just that function, so the macro is needed
        // to stop the test here and not check a track that was never changed.
        ASSERT_NO_FATAL_FAILURE(c.change(key));
        // The first round checks with the handles that were open during the change, the second
        // after reopening. The reopening at the end of the second round gives the next case a
        // fresh model.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "at once" : "opened again");
            for (const auto& word : c.oldWords)
                EXPECT_FALSE(found(word, key)) << word;
            for (const auto& word : c.newWords)
                EXPECT_TRUE(found(word, key)) << word;
            for (const auto& word : c.kept)
                EXPECT_TRUE(found(word, key)) << word;
            EXPECT_EQ(rows(key, true), others) << "another track's row changed";
            // A rewritten track must still have exactly one row, since a second one would leave
            // the old words findable. A track whose searched columns did not change must have the
            // very same row as before.
            if (c.rewritten)
                EXPECT_EQ(rows(key, false).size(), 1u);
            else
                EXPECT_EQ(rows(key, false), own);
            ASSERT_NO_FATAL_FAILURE(openAgain());
        }
    }
}

} // namespace
