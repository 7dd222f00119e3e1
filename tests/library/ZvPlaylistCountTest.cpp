// List counts and the count cache in "queries", on a generated library of 10,000 tracks; and
// library files whose stored lists carry SQL meant to do harm.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"
#include "tests/support/TestThread.h"

#include "foundation/ZvIndexSet.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "library/ZvMemoryTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

// The tests select stored lists, ask the model for their track counts and hold them against direct
// counts over tracks. A count can be kept in the list's row in queries with a stamp, and it holds
// while that stamp equals the one in the "All Tracks" row; the tests plant values there,
// invalidate them and change tracks to see which counts are read and which are made again. The
// last test reopens a library whose stored lists hold broken or writing statements, and loads them
// through the worker while the library file must stay the same.
constexpr int32_t kTracks = 10000;

class PlaylistCount : public GeneratedLibraryTest
{
protected:
    PlaylistCount() : GeneratedLibraryTest(kTracks) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        model->setTrackListColumns(names({"Title", "Key"}).get());
        model->setSearchColumns(names({"Artist", "Title"}).get());
    }

    // Counts straight from the tracks table, past the model and its cache, and so gives the
    // expected values.
    int64_t count(const std::string& where) { return number("select count(*) from tracks where " + where); }
    // Selecting and counting can also write the cache row, and several tests call this for that
    // effect and drop the result.
    int32_t countOf(const char* list)
    {
        model->selectList(zs(list).get());
        return model->trackCount();
    }
    // Gives the stamp and the count as one text, "stamp|count". The name is pasted into the
    // statement, so a quote in it must be doubled by the caller, while countOf takes the plain
    // name.
    std::string cacheRow(const char* list)
    {
        return scalar(std::string("select LastCountTimeStamp||'|'||TrackCount from queries where Name='") + list + "'");
    }
    // The stamp in this row is the one that the stamps of other lists are measured against.
    std::string libraryStamp() { return scalar("select LastCountTimeStamp from queries where Name='All Tracks'"); }
};

TEST_F(PlaylistCount, EveryKindOfListCountsWhatItShows)
{
    // Track 7 is in the list twice and counts twice, so the list has four entries on three tracks.
    const int32_t id = addStaticList(database.get(), "Set", {5, 6, 7, 7});
    addList(database.get(), "Fast", "Bpm>=140", 0x10);
    struct Case
    {
        const char* list;
        const char* search;                     // null: none
        const char* filterColumn;               // null: none
        const char* filterValue;
        int64_t expected;
    };
    // Search, column filter and the list's own condition narrow the result together. The search
    // "love" stands for titles that begin with Love, in whatever case, and "Bpm range 100 101"
    // includes both ends.
    const Case cases[] = {
        {"All Tracks", nullptr, nullptr, nullptr, kTracks},
        {"Never played", nullptr, nullptr, nullptr, count("PlayCount=0")},
        {"Scanned", nullptr, nullptr, nullptr, count("scanned=1")},
        {"Unscanned", nullptr, nullptr, nullptr, count("scanned=0")},
        {"Fast", nullptr, "Genre", "Rock", count("Bpm>=140 and Genre='Rock'")},
        {"Fast", "Year < 1980", "Genre", "Rock", count("Bpm>=140 and Genre='Rock' and Year<1980")},
        {"Fast", "love", nullptr, nullptr, count("Bpm>=140 and Title like 'Love%'")},
        {"All Tracks", "love", nullptr, nullptr, count("Title like 'Love%'")},
        {"All Tracks", "love", "Genre", "Disco", count("Title like 'Love%' and Genre='Disco'")},
        {"All Tracks", "Bpm range 100 101", nullptr, nullptr, count("Bpm between 100 and 101")},
        {"All Tracks", nullptr, "Genre", "Jazz", count("Genre='Jazz'")},
        {"Set", nullptr, nullptr, nullptr, 4},
        {"Set", nullptr, "Genre", "Jazz", 1}, // track 5 only
        {"Set", "love", nullptr, nullptr, 2},  // track 7, listed twice
        {"Logged Tracks", nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps the search and filter of the case before from carrying
        // over. The columns set in SetUp belonged to the old model and have to be set again.
        model = openModel(database.get());
        model->setTrackListColumns(names({"Title", "Key"}).get());
        model->setSearchColumns(names({"Artist", "Title"}).get());
        model->selectList(zs(c.list).get());
        if (c.search)
            model->setSearchText(zs(c.search).get(), false, false);
        if (c.filterColumn)
            model->setColumnFilter(zs(c.filterColumn).get(), zs(c.filterValue).get());
        EXPECT_EQ(model->trackCount(), c.expected) << c.list << " / " << (c.search ? c.search : "");
        EXPECT_EQ(model->listTrackCount(), c.expected);
    }
    EXPECT_GT(id, 0);
}

TEST_F(PlaylistCount, ASmartListIsCountedOncePerLibraryStamp)
{
    const int32_t neverPlayed = int32_t(count("PlayCount=0"));
    EXPECT_EQ(countOf("Never played"), neverPlayed);
    const std::string stamp = libraryStamp();
    EXPECT_FALSE(stamp.empty()) << "the first cached count stamps the library";
    EXPECT_EQ(cacheRow("Never played"), stamp + "|" + std::to_string(neverPlayed));
    EXPECT_EQ(cacheRow("All Tracks"), stamp + "|" + std::to_string(kTracks));

    // A second count reads the cache: a number planted there comes back.
    database->execute(u"update queries set TrackCount=1234 where Name='Never played'");
    // The planted row still has the library's stamp, so the wrong number is taken as valid; this
    // shows that no counting took place until the invalidation.
    EXPECT_EQ(countOf("Never played"), 1234);
    model->invalidateNeverPlayedCounts();
    EXPECT_EQ(countOf("Never played"), neverPlayed);

    // A stamp of '0' is stale, and is replaced by the library stamp.
    database->execute(u"update queries set LastCountTimeStamp='0',TrackCount=1 where Name='Scanned'");
    EXPECT_EQ(countOf("Scanned"), count("scanned=1"));
    EXPECT_EQ(cacheRow("Scanned"), stamp + "|" + std::to_string(count("scanned=1")));
}

TEST_F(PlaylistCount, AddingTracksRenewsTheLibraryStamp)
{
    EXPECT_EQ(countOf("Never played"), count("PlayCount=0"));
    // Both rows get the same old stamp, so the cached count would pass as current even after the
    // insert. A stamp from the year 2000 also cannot be mistaken for a new one, however fast the
    // test runs.
    database->execute(u"update queries set LastCountTimeStamp='2000-01-01 00:00:00' where Name='All Tracks'");
    database->execute(u"update queries set LastCountTimeStamp='2000-01-01 00:00:00' where Name='Never played'");
    LibraryTest::insertTrack(database.get(), {{"Title", "New"}});
    // The track was inserted directly, so the model has to be told. This empties the library's
    // stamp, and the next count that is cached writes a new one.
    model->invalidateCounts(1);
    EXPECT_EQ(libraryStamp(), "");
    EXPECT_EQ(countOf("Never played"), count("PlayCount=0")) << "recounted, the new track included";
    const std::string stamp = libraryStamp();
    EXPECT_NE(stamp, "");
    EXPECT_NE(stamp, "2000-01-01 00:00:00");
    EXPECT_EQ(cacheRow("All Tracks"), stamp + "|" + std::to_string(kTracks + 1));
    // With no tracks added the stamp stays, and with it the cached counts that carry it.
    model->invalidateCounts(0); // nothing happens
    EXPECT_EQ(libraryStamp(), stamp);
}

TEST_F(PlaylistCount, AChangeInTheSecondOfACountStillRecounts)
{
    // Stamps have whole seconds: counted, changed and counted again within one second, a list
    // must not keep the count from before the change. Tried until a run fits into one second.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        const int32_t before = countOf("Never played");
        const std::string firstStamp = libraryStamp();
        // A track that was never played, so deleting it must lower the count by exactly one.
        const auto key = uint32_t(number("select Key from tracks where PlayCount=0 limit 1"));
        model->selectList(zs("All Tracks").get());
        auto keys = ZvMutableIndexSet::indexSet();
        keys->addIndex(key);
        ASSERT_TRUE(model->deleteTracks(keys.get()));
        const int32_t after = countOf("Never played");
        // An equal stamp means that both counts fell into the same second, the case in which a
        // comparison of stamps alone could not tell the old count from a new one.
        sameSecond = libraryStamp() == firstStamp;
        // Checked on each attempt, whether or not the second changed. Each attempt removes a
        // further track, which is why the count before is read anew at the top of the loop.
        EXPECT_EQ(after, before - 1) << (sameSecond ? "within one second" : "across seconds");
        EXPECT_EQ(after, count("PlayCount=0"));
    }
    // If none of the five attempts fits into one second, the case was never tried, and the test
    // fails rather than pass without it.
    EXPECT_TRUE(sameSecond);
}

TEST_F(PlaylistCount, ListsThatDependOnTheClockAreNeverCached)
{
    // The times are worked out by SQLite when the test runs, five minutes ago in local time, so
    // the three tracks lie inside the last hour whenever that is.
    database->execute(u"update tracks set LastPlayed=datetime('now','localtime','-5 minutes') where Key<=3");
    database->execute(u"update queries set TrackCount=77,LastCountTimeStamp='x' where Name='Last hour'");
    EXPECT_EQ(countOf("Last hour"), 3);
    EXPECT_EQ(countOf("Last hour"), 3);
    // The planted stamp and number are still there after two counts, so the cache was neither read
    // nor written for this list.
    EXPECT_EQ(cacheRow("Last hour"), "x|77");
}

TEST_F(PlaylistCount, NamesWithQuotesAndInvalidationsInsideGroups)
{
    addList(database.get(), "Dad's", "Genre='Funk'", 0x10);
    addList(database.get(), "G", "", 0x1000);
    addList(database.get(), "G/Scanned", "scanned=1", 0x10);
    addList(database.get(), "G/Unscanned", "scanned=0", 0x10);
    addList(database.get(), "G/Never played", "PlayCount=0", 0x10);
    EXPECT_EQ(countOf("Dad's"), count("Genre='Funk'"));
    // The quote is doubled here because cacheRow pastes the name into its statement; in countOf
    // above the model gets the plain name.
    EXPECT_EQ(cacheRow("Dad''s"), libraryStamp() + "|" + std::to_string(count("Genre='Funk'")));
    // Caches the six counts first, so that an empty stamp afterwards comes from the invalidation
    // and not from a list that was never counted.
    for (const char* list : {"Scanned", "Unscanned", "G/Scanned", "G/Unscanned", "Never played", "G/Never played"})
        countOf(list);
    model->invalidateScannedCounts();
    model->invalidateNeverPlayedCounts();
    for (const char* list : {"Scanned", "Unscanned", "G/Scanned", "G/Unscanned", "Never played", "G/Never played"})
        EXPECT_EQ(scalar(std::string("select LastCountTimeStamp from queries where Name='") + list + "'"), "") << list;
    // An invalidation must reach the lists of its kind inside and outside a group, but leave a
    // list with another condition its cached count.
    EXPECT_NE(scalar("select LastCountTimeStamp from queries where Name='Dad''s'"), "");
}

TEST_F(PlaylistCount, AnEmptyListLeavesItsNameAsTheViewState)
{
    addList(database.get(), "Nothing", "Bpm>1000", 0x10);
    EXPECT_EQ(countOf("Nothing"), 0);
    EXPECT_EQ(text(model->viewStateListName().get()), "Nothing");
}

// ---- Library files whose stored lists carry harmful SQL.

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Ends : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification*) override { ends.fetch_add(1); }
    // Atomic, so that the worker's thread can raise it while the test waits on it.
    std::atomic<int> ends{0};
};

TEST_F(PlaylistCount, StoredCommandsCanNeitherWriteNorFormat)
{
    struct Case
    {
        const char* name;
        const char* command;
        int32_t type;
        const char* sortField;
        int32_t count; // what the list's count statement finds
    };
    // In five of the cases the count finds nothing, because the statement is refused or matches no
    // title. "Drop sort" has a sound condition and only its sort field carries a second statement,
    // so its count is the full 10,000 although no rows can be loaded. The percent sequences in the
    // LIKE texts must reach SQLite as plain text and not be taken as places to fill in.
    const Case cases[] = {
        {"Drop where", "Key>0); DROP TABLE tracks; select (1", 0x10, "Key", 0},
        {"Drop select", "select %S from tracks where 1 %S %S; DROP TABLE tracks", 0x20, "", 0},
        {"Delete select", "delete from tracks where Key in (select %S from tracks) %S %S", 0x20, "", 0},
        {"Drop sort", "Bpm>0", 0x10, "tracks.Title; DROP TABLE tracks", kTracks},
        {"Format select", "select %S from tracks where Title like '%n%s%p' %S %S", 0x20, "", 0},
        {"Format where", "Title like '%n%s%n%s'", 0x10, "Title", 0},
    };
    for (const Case& c : cases)
        addList(database.get(), c.name, c.command, c.type, c.sortField, 0);
    // Settle what counting legitimately writes (the library stamp, cached counts) first.
    countOf("All Tracks");
    for (const Case& c : cases)
        countOf(c.name);
    // Both are let go before the file is opened again, so the lists are read from the stored
    // library and not from a model that has already seen them.
    database = nullptr;
    model = nullptr;

    database = openDatabase(path);
    model = openModel(database.get());
    model->setTrackListColumns(names({"Title", "Key"}).get());
    // Lives on the stack, so it has to be removed from the centre before the test returns.
    Ends ends;
    ZvNotificationCenter::defaultCenter()->addObserver(&ends, zs("ZvTracksKeyListEntireListComplete").get(),
                                                       model.get());
    model->startWorker();
    const std::string before = fileBytes(path); // after the "Logged session" date was written
    int loads = 0;
    for (const Case& c : cases) {
        model->selectList(zs(c.name).get());
        EXPECT_EQ(model->trackCount(), c.count) << c.name;
        ZvRowRequest request{0, 40};
        // The load works with the list selected just above and names that list again in the call.
        const ZvRowWindow got = model->loadRowWindow(request, zs(c.name).get(), 0, 20);
        ++loads;
        // One completion is expected per load, even when the list's statement fails. Waiting until
        // the total has caught up makes sure that the checks below see the end of this load and
        // not that of the previous case.
        awaitState([&] { return ends.ends.load() >= loads; });
        EXPECT_EQ(got.count, 0u) << c.name;
        EXPECT_TRUE(model->keyListSnapshot().empty()) << c.name;
        // With no keys loaded, the first cell must read as empty text rather than show a value
        // from an earlier list.
        EXPECT_EQ(text(model->stringAtColumnAndRow(0, 0).get()), "") << c.name;
    }
    // The worker stops first, so that no load is still running when the observer is taken away.
    model->stopWorker();
    ZvNotificationCenter::defaultCenter()->removeObserver(&ends, nullptr, model.get());
    EXPECT_EQ(LibraryTest::scalarInt(database.get(), "select count(*) from tracks"), kTracks);
    EXPECT_EQ(LibraryTest::integrityCheck(database.get()), "ok");
    // Compares the library file byte for byte, which would also show a write that leaves the
    // number of tracks and the integrity check as they were.
    EXPECT_EQ(fileBytes(path), before) << "browsing wrote nothing";
}

} // namespace
