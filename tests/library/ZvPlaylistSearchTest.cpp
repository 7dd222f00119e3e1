// The search field: filter expressions and free text, what they make of the search condition,
// and what the lists of a generated library of 10,000 tracks then show.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "library/ZvMemoryTable.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

constexpr int32_t kTracks = 10000;

class PlaylistSearch : public GeneratedLibraryTest
{
protected:
    PlaylistSearch() : GeneratedLibraryTest(kTracks) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        model->setTrackListColumns(names({"Artist", "Title", "Key"}).get());
        model->setSearchColumns(names({"Artist", "Title"}).get());
        model->selectList(nullptr);
        // Connects the free-text table for the test's own read-only checks.
        database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
    }

    // Rows the list shows now: its keys-only statement, run as the worker runs it.
    int64_t rowsShown()
    {
        auto table = database->memoryTableWithStoredSql(model->buildListQuery(true).get());
        return table ? table->rowCount() : -1;
    }
    int64_t count(const std::string& where) { return number("select count(*) from tracks where " + where); }
};

TEST_F(PlaylistSearch, FilterExpressionsMakeTheirConditions)
{
    struct Case
    {
        const char* search;
        const char* condition;
        const char* searchText; // what stays for the full-text part
    };
    const Case cases[] = {
        {"Bpm range 120 130", "(Bpm between '120' and '130')", "(null)"},
        {"Bpm range 120", "", "Bpm range 120"},
        {"Artist = 'Artist 001'", "(Artist = 'Artist 001')", "(null)"},
        {"bpm <> 100", "(bpm <> '100')", "(null)"},
        {"Bpm > 120", "(Bpm > '120')", "(null)"},
        {"Bpm < 120", "(Bpm < '120')", "(null)"},
        {"Year >= 2000", "(Year >= '2000')", "(null)"},
        {"Year <= 2000", "(Year <= '2000')", "(null)"},
        {"Title starts Love", "(Title like 'Love%')", "(null)"},
        {"Title ends 7", "(Title like '%7')", "(null)"},
        {"Title CONTAINS ove", "(Title like '%ove%')", "(null)"},
        {"Grouping = 'O''Brien'", "", "Grouping = 'O''Brien'"}, // "O" and "Brien": four words
        {"Title = it's", "", "Title = it's"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(model->setSearchText(zs(c.search).get(), false, false)) << c.search;
        EXPECT_EQ(text(model->searchCondition().get()), c.condition) << c.search;
        EXPECT_EQ(text(model->searchText().get()), c.searchText) << c.search;
    }
}

TEST_F(PlaylistSearch, FreeTextFillsTheTemplateForEveryWord)
{
    model->setSearchText(zs("deep house").get(), false, false);
    EXPECT_EQ(text(model->searchCondition().get()),
              "(tracks.Artist like 'deep%' or tracks.Title like 'deep%') and "
              "(tracks.Artist like 'house%' or tracks.Title like 'house%')");
    EXPECT_EQ(text(model->searchText().get()), "deep house");
    // A first word that is no column, and an operator as first word, are free text.
    model->setSearchText(zs("foo = 3").get(), false, false);
    EXPECT_EQ(text(model->searchCondition().get()),
              "(tracks.Artist like 'foo%' or tracks.Title like 'foo%') and "
              "(tracks.Artist like '=%' or tracks.Title like '=%') and "
              "(tracks.Artist like '3%' or tracks.Title like '3%')");
    model->setSearchText(zs("range 1 2").get(), false, false);
    EXPECT_EQ(text(model->searchText().get()), "range 1 2");
    // A word holding a quote stays one literal.
    model->setSearchText(zs("  a'b c'  ").get(), false, false);
    EXPECT_EQ(text(model->searchCondition().get()),
              "(tracks.Artist like 'a%' or tracks.Title like 'a%') and "
              "(tracks.Artist like 'b c%' or tracks.Title like 'b c%')");
}

TEST_F(PlaylistSearch, TestOnlyTellsAFilterExpressionAndChangesNothing)
{
    model->setSearchText(zs("Title starts Love").get(), false, false);
    const std::string before = text(model->searchCondition().get());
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
    model->setSearchText(zs("Genre browse").get(), false, false);
    EXPECT_EQ(text(model->browseColumn().get()), "Genre");
    EXPECT_EQ(model->searchCondition().get(), nullptr);
    EXPECT_EQ(model->searchText().get(), nullptr);

    model->setSearchText(zs("Genre browse house").get(), false, false);
    EXPECT_EQ(text(model->browseColumn().get()), "Genre");
    EXPECT_EQ(text(model->searchCondition().get()), "(tracks.Artist like 'house%' or tracks.Title like 'house%')");
    EXPECT_EQ(model->searchText().get(), nullptr);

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
    model->setSearchColumns(nullptr);
    EXPECT_FALSE(model->setSearchText(zs("Bpm > 120").get(), false, true));
    EXPECT_EQ(model->searchCondition().get(), nullptr);
    EXPECT_EQ(model->playedWithKey(), -1);
}

TEST_F(PlaylistSearch, SearchesNarrowEveryKindOfList)
{
    addStaticList(database.get(), "Set", {7, 1007, 2007, 3, 4});
    struct Case
    {
        const char* list;
        const char* search;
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
        EXPECT_GT(expected, 0) << c.list << " / " << c.search;
        EXPECT_EQ(rowsShown(), expected) << c.list << " / " << c.search;
        EXPECT_EQ(model->trackCount(), expected) << c.list << " / " << c.search;
    }
}

} // namespace
