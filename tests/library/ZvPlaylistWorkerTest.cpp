// The key-list worker and row windows on a generated library of 10,000 tracks.
#include "foundation/ZvIndexSet.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

constexpr int32_t kTracks = 10000;

// Counts the worker's two notifications from one model and records how many keys were in
// when the requested range was reported.
class KeyListWatcher : public ZvNotificationObserver
{
public:
    explicit KeyListWatcher(ZvPlaylistLibrary* model) : model_(model)
    {
        auto* center = ZvNotificationCenter::defaultCenter();
        center->addObserver(this, zs("ZvTracksKeyListRequestedComplete").get(), model);
        center->addObserver(this, zs("ZvTracksKeyListEntireListComplete").get(), model);
    }
    ~KeyListWatcher() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, model_); }

    void handleNotification(ZvNotification* notification) override
    {
        const size_t keys = model_->keyListSnapshot().size();
        if (text(notification->name()) == "ZvTracksKeyListRequestedComplete") {
            keysAtRequested.store(keys);
            requested.fetch_add(1);
            if (onRequested)
                onRequested();
        } else {
            keysAtEnd.store(keys);
            entire.fetch_add(1);
        }
    }

    void awaitLoads(int n) const
    {
        awaitState([&] { return entire.load() >= n; });
    }

    std::atomic<int> requested{0};
    std::atomic<int> entire{0};
    std::atomic<size_t> keysAtRequested{0};
    std::atomic<size_t> keysAtEnd{0};
    std::function<void()> onRequested; // runs on the worker thread

private:
    ZvPlaylistLibrary* model_;
};

class PlaylistWorker : public GeneratedLibraryTest
{
protected:
    PlaylistWorker() : GeneratedLibraryTest(kTracks) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        model->setTrackListColumns(names({"Artist", "Title", "Genre", "PathOnly", "Filename", "Key"}).get());
        watcher = std::make_unique<KeyListWatcher>(model.get());
        model->startWorker();
        model->selectList(nullptr);
    }
    void TearDown() override
    {
        if (model)
            model->stopWorker();
        watcher.reset();
        GeneratedLibraryTest::TearDown();
    }

    // Selects the list, counts it and asks for a window, as the browser does (see
    // loadSettledWindow); `settle` false leaves the first answer.
    ZvRowWindow window(const char* list, int32_t first, int32_t count, int32_t visible = 20, bool settle = true)
    {
        auto name = zs(list);
        if (text(model->listName().get()) != list)
            model->selectList(name.get());
        model->trackCount();
        if (settle)
            return loadSettledWindow(model.get(), {first, count}, name.get(), visible);
        ZvRowRequest request{first, count};
        return model->loadRowWindow(request, name.get(), 0, visible);
    }

    std::string cell(int32_t column, uint32_t row) { return text(model->stringAtColumnAndRow(column, row).get()); }

    std::unique_ptr<KeyListWatcher> watcher;
};

TEST_F(PlaylistWorker, FirstWindowOfAllTracksSortedByArtistFollowsTheKeyList)
{
    model->selectList(nullptr);
    model->setSortField(zs("Artist").get());
    const ZvRowWindow got = window("All Tracks", 0, 40);
    EXPECT_EQ(got.first, 0u);
    EXPECT_EQ(got.count, 40u);
    watcher->awaitLoads(1);
    ASSERT_EQ(model->keyListSnapshot().size(), size_t(kTracks));
    EXPECT_EQ(watcher->entire.load(), 1);
    // The window shows the list's first rows in key-list order.
    for (uint32_t row = 0; row < 40; ++row) {
        EXPECT_EQ(cell(5, row), std::to_string(model->keyAtIndex(int32_t(row), true))) << row;
        EXPECT_EQ(cell(0, row), "Artist 000") << row;
    }
    EXPECT_EQ(model->sortColumnIndex(), 0);
    EXPECT_EQ(text(model->pathAtRow(0).get()),
              cell(3, 0) + "/" + cell(4, 0));
    EXPECT_EQ(model->pathAtRow(40).get(), nullptr);
}

// A smart list shows its rows in the order it was saved with, for every field the smart-list
// editor offers and in both directions. Its condition leads the statement through the Bpm
// index, whose order is no sort the user chose.
TEST_F(PlaylistWorker, SmartListsShowTheOrderTheyWereSavedWith)
{
    const std::string condition = "Bpm>=125 and Bpm<=127";
    int32_t lists = 0;
    for (const Database::ZvColumnDescriptor* field = Database::tracksTableColumns; field->name; ++field) {
        if (field->type == Database::ZvColumnTypeBlob)
            continue;
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(testing::Message() << field->name << (descending ? " descending" : " ascending"));
            const std::string name = "Sorted " + std::to_string(++lists);
            model->setTrackListColumns(names({field->name, "Key"}).get());
            model->saveSmartList(zs(name).get(), zs(condition).get(), zs(field->name).get(), descending);
            model->selectList(zs(name).get());
            const int32_t count = model->trackCount();
            const std::vector<std::string> expected = column("select " + std::string(field->name) +
                                                             " from tracks where " + condition + " order by " +
                                                             field->name + (descending ? " desc" : ""));
            ASSERT_EQ(count, int32_t(expected.size()));
            const ZvRowWindow got = window(name.c_str(), 0, count, count);
            ASSERT_EQ(got.count, uint32_t(count));
            std::vector<std::string> shown;
            for (uint32_t row = 0; row < uint32_t(count); ++row)
                shown.push_back(cell(0, row));
            EXPECT_EQ(shown, expected);
        }
    }
    EXPECT_GT(lists, 60);
}

TEST_F(PlaylistWorker, RequestedCompleteIsPostedWhenTheRequestedKeyArrives)
{
    window("All Tracks", 0, 40);
    watcher->awaitLoads(1);
    EXPECT_EQ(watcher->requested.load(), 1);
    EXPECT_EQ(watcher->keysAtRequested.load(), 40u);
    EXPECT_EQ(watcher->entire.load(), 1);
    EXPECT_EQ(watcher->keysAtEnd.load(), size_t(kTracks));
    // Entry keys of a list that is not static are all 0: entry key 0 finds the first entry.
    auto track = model->trackAtEntryKey(0);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->key()->intValue(), model->keyAtIndex(0, true));
    EXPECT_EQ(model->keyAtIndex(0, false), model->keyAtIndex(0, true)) << "track keys for a list that is not static";
}

TEST_F(PlaylistWorker, PagingLaterWindowsReadsTheKeysInOrder)
{
    model->setSortField(zs("Title").get());
    window("All Tracks", 0, 40);
    watcher->awaitLoads(1);
    for (int32_t first : {40, 5000, 9960}) {
        ZvRowRequest request{first, 40};
        const ZvRowWindow got = model->loadRowWindow(request, zs("All Tracks").get(), 0, 20);
        ASSERT_EQ(got.first, uint32_t(first));
        ASSERT_EQ(got.count, 40u);
        for (uint32_t row = got.first; row < got.first + got.count; ++row)
            EXPECT_EQ(cell(5, row), std::to_string(model->keyAtIndex(int32_t(row), true)));
        EXPECT_EQ(cell(0, got.first - 1), "") << "rows before the window are not held";
    }
    EXPECT_EQ(watcher->entire.load(), 1) << "paging the same list loads its keys once";
}

TEST_F(PlaylistWorker, BothDirectionsOfASort)
{
    model->setSortField(zs("Artist").get());
    window("All Tracks", 0, 40);
    watcher->awaitLoads(1);
    EXPECT_EQ(cell(0, 0), "Artist 000");
    model->setSortDescending(true);
    window("All Tracks", 0, 40);
    watcher->awaitLoads(2);
    EXPECT_EQ(cell(0, 0), "Artist 199");
    EXPECT_EQ(cell(0, 39), "Artist 199");
    EXPECT_TRUE(model->sortDescending());
    EXPECT_EQ(text(model->sortColumnName().get()), "Artist");
}

TEST_F(PlaylistWorker, ChangedSettingsStartANewLoadAndSameSettingsDoNot)
{
    window("All Tracks", 0, 40);
    window("All Tracks", 0, 40);
    watcher->awaitLoads(1);
    const std::string firstKey = text(model->keyListQuery().get());
    model->setColumnFilter(zs("Genre").get(), zs("Disco").get());
    window("All Tracks", 0, 40);
    watcher->awaitLoads(2);
    EXPECT_NE(text(model->keyListQuery().get()), firstKey);
    EXPECT_EQ(model->keyListSnapshot().size(), size_t(kTracks / 8));
    EXPECT_EQ(cell(2, 0), "Disco");
    model->invalidateKeyListQuery();
    window("All Tracks", 0, 40);
    watcher->awaitLoads(3);
    EXPECT_EQ(watcher->entire.load(), 3);
}

TEST_F(PlaylistWorker, CountIsClampedToTheEndOfTheList)
{
    addList(database.get(), "First 120", "Key <= 120", 0x10, "Key", 0);
    ASSERT_EQ(model->trackCount(), kTracks);
    model->selectList(zs("First 120").get());
    EXPECT_EQ(model->trackCount(), 120);
    const ZvRowWindow got = loadSettledWindow(model.get(), {100, 50}, zs("First 120").get(), 20);
    EXPECT_EQ(got.first, 100u);
    EXPECT_EQ(got.count, 20u);
    watcher->awaitLoads(1);
    EXPECT_EQ(cell(1, 100), "Title 00101");
    EXPECT_EQ(cell(1, 119), "Title 00120");
}

TEST_F(PlaylistWorker, WhereListWindowComesBackInKeyListOrder)
{
    // "Never played" is stored sorted by Key in descending order.
    const ZvRowWindow got = window("Never played", 0, 40);
    EXPECT_EQ(got.count, 40u);
    watcher->awaitLoads(1);
    EXPECT_EQ(model->keyListSnapshot().size(), size_t(kTracks / 5));
    EXPECT_EQ(cell(5, 0), "10000");
    EXPECT_EQ(cell(5, 1), "9995");
    EXPECT_EQ(cell(5, 39), std::to_string(10000 - 39 * 5));
}

TEST_F(PlaylistWorker, StaticListWindowIsRestrictedByEntryKeys)
{
    const int32_t id = addStaticList(database.get(), "Set", {30, 10, 20, 10});
    model->selectList(zs("Set").get());
    EXPECT_EQ(model->currentStaticListId(), id);
    model->setTrackListColumns(names({"Title", "Key"}).get());
    EXPECT_EQ(text(model->trackColumns().get()), "tracks.Title,staticlists.Key");
    EXPECT_EQ(model->trackCount(), 4);
    ZvRowRequest request{0, 40};
    const ZvRowWindow got = model->loadRowWindow(request, zs("Set").get(), 0, 20);
    EXPECT_EQ(got.count, 4u);
    watcher->awaitLoads(1);
    const auto keys = model->keyListSnapshot();
    ASSERT_EQ(keys.size(), 4u);
    const auto entryKeys = LibraryTest::columnValues(
        database.get(), "select Key from staticlists where PlaylistId=" + std::to_string(id) + " order by RowPosition");
    std::vector<int32_t> trackKeys;
    for (size_t i = 0; i < keys.size(); ++i) {
        trackKeys.push_back(keys[i].trackKey);
        EXPECT_EQ(std::to_string(keys[i].entryKey), entryKeys[i]);
        EXPECT_EQ(model->keyAtIndex(int32_t(i), false), keys[i].entryKey);
        EXPECT_EQ(model->keyAtIndex(int32_t(i), true), keys[i].trackKey);
    }
    EXPECT_EQ(trackKeys, (std::vector<int32_t>{30, 10, 20, 10}));
    EXPECT_EQ(model->trackKeyForEntryKey(keys[3].entryKey), 10);
    auto track = model->trackAtEntryKey(keys[0].entryKey);
    ASSERT_TRUE(track);
    EXPECT_EQ(text(track->title().get()), "Title 00030");
    EXPECT_EQ(model->indexOfKey(10), 1) << "the first of two entries";
    EXPECT_EQ(model->indexOfKey(11), -1);
    EXPECT_EQ(model->keyAtIndex(-1, true), 0);
    EXPECT_EQ(model->keyAtIndex(4, true), 0);
    EXPECT_EQ(model->trackAtEntryKey(0).get(), nullptr) << "no entry has key 0 in a static list";

    // Sorted by Key, descending (as stored with the list): position order, reversed.
    database->execute(u"update queries set SortField='Key',SortDescending=1 where Name='Set'");
    model->setSortField(nullptr);
    EXPECT_EQ(text(model->orderByClause().get()), "order by tracks.Key desc");
    window("Set", 0, 40);
    watcher->awaitLoads(2);
    std::vector<int32_t> reversed;
    for (const ZvKeyListEntry& entry : model->keyListSnapshot())
        reversed.push_back(entry.trackKey);
    EXPECT_EQ(reversed, (std::vector<int32_t>{10, 20, 10, 30}));
}

TEST_F(PlaylistWorker, AnotherListSelectedHasNoKeysUntilItsFirstWindow)
{
    addStaticList(database.get(), "Set", {30, 10, 20});
    window("All Tracks", 0, 40);
    watcher->awaitLoads(1);
    ASSERT_NE(model->keyAtIndex(0, true), 0);
    // Until its rows are asked for, no key of the list shown before stands for one of its rows.
    model->selectList(zs("Set").get());
    EXPECT_EQ(model->keyAtIndex(0, true), 0);
    EXPECT_EQ(model->keyAtIndex(0, false), 0);
    EXPECT_EQ(model->indexOfKey(1), -1);
    EXPECT_EQ(window("Set", 0, 40).count, 3u);
    watcher->awaitLoads(2);
    EXPECT_EQ(model->keyAtIndex(0, true), 30);
    EXPECT_NE(model->keyAtIndex(0, false), 0) << "the entry's own key";
    // Selecting the same list again keeps its keys.
    model->selectList(zs("Set").get());
    EXPECT_EQ(model->keyAtIndex(2, true), 20);
}

TEST_F(PlaylistWorker, StopWorkerDuringALoadAbortsItAndStillReportsTheEnd)
{
    std::atomic<bool> stopping{false};
    watcher->onRequested = [&] {
        // Hold the load at its 40th key until the main thread has asked it to stop.
        awaitState([&] { return stopping.load() && model->workerAbortRequested(); });
    };
    window("All Tracks", 0, 40);
    stopping.store(true);
    model->stopWorker();
    EXPECT_EQ(watcher->entire.load(), 1);
    EXPECT_EQ(model->keyListSnapshot().size(), 40u);
    model->stopWorker(); // nothing runs: returns at once
}

// A stored sort phrase with a subquery per row keeps the key-list statement inside its sort
// for hours on this library: a new list, or stopping the worker, must not wait for it. Each
// step below returns only once the slow statement was interrupted, so a model that waited for
// it fails by the test's time limit; how fast the interrupt comes is bench_playlist's measure.
TEST_F(PlaylistWorker, ASlowListStatementIsAbandonedForTheNextList)
{
    addList(database.get(), "Slow", "Bpm>0", 0x10,
            "order by (select count(*) from tracks a, tracks b where a.Key<=tracks.Key and b.Key<=tracks.Key)");

    window("Slow", 0, 40, 20, false);
    ASSERT_TRUE(model->workerBusy()) << "the slow load runs";
    EXPECT_TRUE(model->keyListSnapshot().empty()) << "the slow statement is still in its sort";
    const ZvRowWindow got = window("All Tracks", 0, 40);
    EXPECT_EQ(got.count, 40u);
    watcher->awaitLoads(2); // the abandoned load reports its end too
    EXPECT_EQ(model->keyListSnapshot().size(), size_t(kTracks));
    for (uint32_t row = 0; row < 40; ++row)
        EXPECT_EQ(cell(5, row), std::to_string(model->keyAtIndex(int32_t(row), true))) << row;

    window("Slow", 0, 40, 20, false);
    ASSERT_TRUE(model->workerBusy());
    model->stopWorker();
    EXPECT_FALSE(model->workerBusy()) << "closing the library does not wait either";
    EXPECT_TRUE(model->keyListSnapshot().empty());
    EXPECT_EQ(watcher->entire.load(), 3);
}

TEST_F(PlaylistWorker, RowCallbackAppendsTheLastColumnAsTrackKey)
{
    model->stopWorker();
    char first[] = "12";
    char second[] = "-34x";
    char* values[] = {first, second};
    EXPECT_EQ(ZvPlaylistLibrary::keyListRowCallback(model.get(), 2, values, nullptr), 0);
    char* none[] = {nullptr};
    EXPECT_EQ(ZvPlaylistLibrary::keyListRowCallback(model.get(), 1, none, nullptr), 0);
    EXPECT_NE(ZvPlaylistLibrary::keyListRowCallback(model.get(), 0, values, nullptr), 0);
    const auto keys = model->keyListSnapshot();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].trackKey, -34);
    EXPECT_EQ(keys[0].entryKey, 0);
    EXPECT_EQ(keys[1].trackKey, 0);
}

TEST_F(PlaylistWorker, NullNameGivesNoWindowAndWakesNoWorker)
{
    ZvRowRequest request{0, 40};
    const ZvRowWindow got = model->loadRowWindow(request, nullptr, 0, 20);
    EXPECT_EQ(got.first, 0u);
    EXPECT_EQ(got.count, 0u);
    model->stopWorker();
    EXPECT_EQ(watcher->entire.load(), 0);
}

TEST_F(PlaylistWorker, ALoadWithoutDisplayColumnsEndsEmptyAndReportsIt)
{
    auto bare = openModel(database.get());
    KeyListWatcher bareWatcher(bare.get());
    bare->startWorker();
    bare->selectList(nullptr);
    bare->trackCount();
    ZvRowRequest request{0, 40};
    const ZvRowWindow got = bare->loadRowWindow(request, zs("All Tracks").get(), 0, 20);
    EXPECT_EQ(got.count, 0u);
    bareWatcher.awaitLoads(1);
    EXPECT_TRUE(bare->keyListSnapshot().empty());
    bare->stopWorker();
}

TEST_F(PlaylistWorker, WithoutItsOwnConnectionTheWorkerReportsAnEmptyList)
{
    // The file's folder goes away once the main connection is open: the second connection
    // cannot be made.
    const std::string folder = LibraryTest::freshFolder() + "/gone";
    std::filesystem::create_directories(folder);
    const std::string moved = folder + "/Torvex Library.zvl";
    std::filesystem::copy_file(path, moved);
    auto lonely = openDatabase(moved);
    ASSERT_TRUE(lonely);
    std::filesystem::remove_all(folder);
    auto orphan = openModel(lonely.get());
    KeyListWatcher orphanWatcher(orphan.get());
    orphan->setTrackListColumns(names({"Title", "Key"}).get());
    orphan->startWorker();
    orphan->selectList(nullptr);
    EXPECT_EQ(orphan->trackCount(), kTracks) << "the main connection still reads";
    ZvRowRequest request{0, 40};
    orphan->loadRowWindow(request, zs("All Tracks").get(), 0, 20);
    orphanWatcher.awaitLoads(1);
    EXPECT_TRUE(orphan->keyListSnapshot().empty());
    EXPECT_EQ(orphanWatcher.requested.load(), 0);
    orphan->stopWorker();
}

TEST_F(PlaylistWorker, ViewHistoryRestoresSortAndSelectedRow)
{
    model->setSortField(zs("Title").get());
    window("All Tracks", 0, 40);
    watcher->awaitLoads(1);
    loadSettledWindow(model.get(), {200, 40}, zs("All Tracks").get(), 20);
    model->selectRow(210);
    const std::string key = text(model->selectedKey().get());
    EXPECT_EQ(key, cell(5, 210));
    EXPECT_EQ(text(model->selectedSortValue().get()), cell(1, 210));

    // Leave for another list, then come back.
    window("Never played", 0, 40);
    watcher->awaitLoads(2);
    EXPECT_EQ(text(model->sortFieldName().get()), "Key");
    ASSERT_EQ(model->viewHistory().size(), 1u);
    EXPECT_EQ(text(model->viewHistory()[0].listName.get()), "All Tracks");

    model->selectList(zs("All Tracks").get());
    EXPECT_EQ(model->rememberedSelectedRow(), 210);
    model->trackCount();
    const ZvRowWindow got = loadSettledWindow(model.get(), {0, 40}, zs("All Tracks").get(), 20);
    EXPECT_EQ(text(model->sortFieldName().get()), "Title");
    EXPECT_EQ(model->selectedRow(), 210);
    EXPECT_EQ(text(model->selectedKey().get()), key);
    // The first window is placed around the remembered row: visible rows before it, twice
    // the visible rows long.
    EXPECT_EQ(got.first, 190u);
    EXPECT_EQ(got.count, 40u);
    watcher->awaitLoads(3);
    EXPECT_EQ(cell(5, 210), key);
}

// ---- Lists searched by text: the count, the keys and the rows all agree with the free-text
// index, whatever the list, its sort or its filter.

// What a searched list must show, worked out from the tables themselves.
struct SearchCase
{
    const char* list;
    const char* sort;       // "" for the list's own order
    bool descending;
    const char* filterColumn; // nullptr: no column filter
    const char* filterValue;
    const char* search;
    const char* match;      // the same search, as the free-text index reads it
    const char* condition;  // the list's own condition over "tracks"
};

class SearchedList : public PlaylistWorker
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlaylistWorker::SetUp());
        model->setSearchColumns(names({"Artist", "Title"}).get());
        // Connects the free-text table for the test's own reads.
        database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
        // Every third track re-indexed, last first, as edits leave them: the index's order is
        // no longer the order of the keys.
        ASSERT_TRUE(run("insert into trackSearch(TrackKey,TextData) select TrackKey,TextData from trackSearch "
                        "where TrackKey % 3 = 0 order by TrackKey desc"));
        ASSERT_TRUE(run("delete from trackSearch where docid <= " + std::to_string(kTracks) + " and TrackKey % 3 = 0"));
        ASSERT_EQ(number("select count(*) from trackSearch"), kTracks);
        for (const auto& row : rows("select Key,Artist,Title,Genre,Bpm from tracks"))
            tracks[std::stoi(row[0])] = row;
    }

    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> result;
        auto table = database->memoryTableWithSql(zs(sql).get());
        for (int32_t r = 0; table && r < table->rowCount(); ++r) {
            std::vector<std::string> row;
            for (int32_t c = 0; c < table->columnCount(); ++c)
                row.push_back(text(table->valueAt(c, r).get()));
            result.push_back(row);
        }
        return result;
    }

    std::vector<int32_t> keys()
    {
        std::vector<int32_t> result;
        for (const ZvKeyListEntry& entry : model->keyListSnapshot())
            result.push_back(entry.trackKey);
        return result;
    }

    // Every row of the window shows the track of the key at its place, for the display
    // columns Artist, Title, Genre and Key.
    void expectWindowFollowsKeys(const ZvRowWindow& got, const std::vector<int32_t>& listKeys)
    {
        for (uint32_t row = got.first; row < got.first + got.count; ++row) {
            ASSERT_LT(row, listKeys.size());
            const auto& track = tracks[listKeys[row]];
            EXPECT_EQ(cell(5, row), track[0]) << row;
            EXPECT_EQ(cell(0, row), track[1]) << row;
            EXPECT_EQ(cell(1, row), track[2]) << row;
            EXPECT_EQ(cell(2, row), track[3]) << row;
        }
    }

    std::map<int32_t, std::vector<std::string>> tracks; // Key, Artist, Title, Genre, Bpm
};

TEST_F(SearchedList, CountKeysAndRowsAgreeWithTheFreeTextIndex)
{
    addList(database.get(), "Fast", "Bpm >= 120", 0x10, "Artist", 1);
    // A list of the plain kind: its windows are not ranked by a CASE over the keys.
    addList(database.get(), "Slow", "Bpm < 100", 0, "", 0);
    const SearchCase cases[] = {
        {"All Tracks", "", false, nullptr, nullptr, "artist 01", "\"artist*\" \"01*\"", "1"},
        {"All Tracks", "Artist", false, nullptr, nullptr, "house", "\"house*\"", "1"},
        {"All Tracks", "Title", true, nullptr, nullptr, "love", "\"love*\"", "1"},
        {"All Tracks", "Artist", false, "Genre", "Funk", "artist 00", "\"artist*\" \"00*\"", "Genre='Funk'"},
        {"Never played", "", false, nullptr, nullptr, "techno", "\"techno*\"", "PlayCount=0"},
        {"Fast", "", false, nullptr, nullptr, "disco 1", "\"disco*\" \"1*\"", "Bpm >= 120"},
        {"Fast", "Title", false, "Genre", "Soul", "title", "\"title*\"", "Bpm >= 120 and Genre='Soul'"},
        {"Slow", "", false, nullptr, nullptr, "artist 01", "\"artist*\" \"01*\"", "Bpm < 100"},
        {"Slow", "Artist", false, nullptr, nullptr, "artist 1", "\"artist*\" \"1*\"", "Bpm < 100"},
        {"All Tracks", "", false, nullptr, nullptr, "nothingmatches", "\"nothingmatches*\"", "1"},
    };
    int loads = 0;
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.sort + " / " + c.search);
        model->selectList(zs(c.list).get());
        if (*c.sort) {
            model->setSortField(zs(c.sort).get());
            model->setSortDescending(c.descending);
        }
        if (c.filterColumn)
            model->setColumnFilter(zs(c.filterColumn).get(), zs(c.filterValue).get());
        else
            model->setColumnFilter(nullptr, nullptr);
        model->setSearchText(zs(c.search).get(), false, false);

        const std::string matched =
            std::string("(select TrackKey from trackSearch where TextData MATCH '") + c.match + "')";
        std::vector<int32_t> expected;
        for (const auto& key : column("select Key from tracks where Key in " + matched + " and " + c.condition))
            expected.push_back(std::stoi(key));

        const int32_t count = model->trackCount();
        ASSERT_EQ(count, int32_t(expected.size()));
        const ZvRowWindow got = window(c.list, 0, 40);
        if (count == 0) {
            EXPECT_EQ(got.count, 0u);
            continue;
        }
        watcher->awaitLoads(++loads);
        const std::vector<int32_t> listKeys = keys();
        std::vector<int32_t> sorted = listKeys;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, expected) << "the list holds each matched track once";

        // The list order: the sort column's order, else the list's own order.
        for (size_t i = 1; i < listKeys.size(); ++i) {
            const auto& before = tracks[listKeys[i - 1]];
            const auto& after = tracks[listKeys[i]];
            if (std::string(c.sort) == "Artist") {
                EXPECT_LE(before[1], after[1]) << i;
            } else if (std::string(c.sort) == "Title") {
                EXPECT_TRUE(c.descending ? before[2] >= after[2] : before[2] <= after[2]) << i;
            } else if (std::string(c.list) == "Never played") {
                EXPECT_GT(listKeys[i - 1], listKeys[i]) << "stored sorted by Key, descending";
            } else if (std::string(c.list) == "Fast") {
                EXPECT_GE(before[1], after[1]) << "stored sorted by Artist, descending";
            }
        }
        if ((std::string(c.list) == "All Tracks" || std::string(c.list) == "Slow") && !*c.sort) {
            // Unsorted, the list runs in the free-text index's own order.
            std::vector<int32_t> indexOrder;
            for (const auto& key : column("select TrackKey from trackSearch where TextData MATCH '" +
                                          std::string(c.match) + "' and TrackKey in (select Key from tracks where " +
                                          c.condition + ")"))
                indexOrder.push_back(std::stoi(key));
            EXPECT_EQ(listKeys, indexOrder);
        }

        EXPECT_EQ(got.first, 0u);
        EXPECT_EQ(got.count, uint32_t(std::min(count, 40)));
        expectWindowFollowsKeys(got, listKeys);
        for (int32_t first : {count / 2, std::max(count - 10, 0)}) {
            const ZvRowWindow later = loadSettledWindow(model.get(), {first, 40}, zs(c.list).get(), 20);
            EXPECT_EQ(later.first, uint32_t(first));
            EXPECT_EQ(later.count, uint32_t(std::min(40, count - first)));
            expectWindowFollowsKeys(later, listKeys);
        }
        EXPECT_EQ(watcher->entire.load(), loads) << "paging a searched list loads its keys once";
    }
}

TEST_F(SearchedList, ACountedSearchHandsItsKeysToTheFirstWindow)
{
    model->setSortField(zs("Artist").get());
    model->setSearchText(zs("artist 01").get(), false, false);
    const int32_t count = model->trackCount();
    ASSERT_GT(count, 100);
    ZvRowRequest request{0, 40};
    const ZvRowWindow got = model->loadRowWindow(request, zs("All Tracks").get(), 0, 20);
    // The keys the count read are the list: the window needs no wait for a load.
    EXPECT_EQ(model->keyListSnapshot().size(), size_t(count));
    EXPECT_EQ(got.count, 40u);
    expectWindowFollowsKeys(got, keys());
    // The worker still reports them as a load, once each.
    watcher->awaitLoads(1);
    awaitState([&] { return watcher->requested.load() >= 1; });
    EXPECT_EQ(watcher->requested.load(), 1);
    EXPECT_EQ(watcher->keysAtEnd.load(), size_t(count));
    model->loadRowWindow(request, zs("All Tracks").get(), 0, 20);
    EXPECT_EQ(watcher->entire.load(), 1);
}

TEST_F(SearchedList, WhatChangesAfterTheCountIsWhatTheWindowShows)
{
    struct Change
    {
        const char* what;
        std::function<void()> make;
        std::function<void(const std::vector<int32_t>&)> check;
    };
    const Change changes[] = {
        {"sort direction",
         [&] { model->setSortDescending(true); },
         [&](const std::vector<int32_t>& listKeys) {
             // Titles 01000-01999 bring every artist.
             EXPECT_EQ(tracks[listKeys.front()][1], "Artist 199");
             EXPECT_EQ(tracks[listKeys.back()][1], "Artist 000");
         }},
        {"another search",
         [&] { model->setSearchText(zs("love").get(), false, false); },
         [&](const std::vector<int32_t>& listKeys) { EXPECT_EQ(listKeys.size(), size_t(kTracks / 1000)); }},
        {"a forced reload",
         [&] { model->invalidateKeyListQuery(); },
         [&](const std::vector<int32_t>& listKeys) {
             EXPECT_EQ(int64_t(listKeys.size()),
                       number("select count(*) from trackSearch where TextData MATCH '\"artist*\" \"01*\"'"));
         }},
    };
    int loads = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        model->setSortField(zs("Artist").get());
        model->setSortDescending(false);
        model->setSearchText(zs("artist 01").get(), false, false);
        model->trackCount();
        change.make();
        const ZvRowWindow got = loadSettledWindow(model.get(), {0, 5}, zs("All Tracks").get(), 5);
        watcher->awaitLoads(++loads);
        const std::vector<int32_t> listKeys = keys();
        ASSERT_FALSE(listKeys.empty());
        change.check(listKeys);
        expectWindowFollowsKeys(got, listKeys);
    }
}

TEST_F(SearchedList, ASearchedStaticListKeepsItsPositionsAndRepeats)
{
    // Tracks 7, 1007 and 2007 are titled "Love ..."; 5 is not.
    const int32_t id = addStaticList(database.get(), "Set", {2007, 5, 7, 1007, 7});
    model->selectList(zs("Set").get());
    model->setTrackListColumns(names({"Artist", "Title", "Genre", "PathOnly", "Filename", "Key"}).get());
    model->setSearchText(zs("love").get(), false, false);
    ASSERT_EQ(model->trackCount(), 4);
    const ZvRowWindow got = window("Set", 0, 40);
    EXPECT_EQ(got.count, 4u);
    watcher->awaitLoads(1);
    EXPECT_EQ(keys(), (std::vector<int32_t>{2007, 7, 1007, 7}));
    const auto entryKeys = column("select Key from staticlists where PlaylistId=" + std::to_string(id) +
                                  " and TrackKey<>5 order by RowPosition");
    for (uint32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(cell(5, row), entryKeys[row]) << "the row of each entry, in position order";
        EXPECT_EQ(cell(1, row), tracks[keys()[row]][2]) << row;
    }

    // An entry removed after the count is gone from the keys and the rows.
    model->trackCount();
    model->removeStaticListEntries({model->keyAtIndex(2, false)});
    loadSettledWindow(model.get(), {0, 40}, zs("Set").get(), 20);
    watcher->awaitLoads(2);
    EXPECT_EQ(keys(), (std::vector<int32_t>{2007, 7, 7}));
    EXPECT_EQ(cell(1, 2), "Love 7");
}

// Once the key list of a searched list is whole, a count of the same settings is its size: the
// free-text match does not run again. Matches hidden from the index behind the model's back
// show which it was: a new match would miss them, the kept keys do not. Whatever drops the
// kept keys of a count drops the whole list too, and the next count matches again.
TEST_F(SearchedList, AWholeKeyListCountsItsSettingsUntilTheLibraryChanges)
{
    const std::string matched = "(select TrackKey from trackSearch where TextData MATCH '\"artist*\" \"01*\"')";
    const auto indexCount = [&] { return int32_t(number("select count(*) from tracks where Key in " + matched)); };
    struct Way
    {
        const char* how;
        bool reSorted; // a sort after the count: the worker reads the keys itself
    };
    struct Drop
    {
        const char* what;
        std::function<void()> make;
        int32_t removed; // tracks the change takes out of the list
    };
    const Way ways[] = {{"handed over by the count", false}, {"read by the worker", true}};
    const Drop drops[] = {
        {"counts invalidated", [&] { model->invalidateCounts(1); }, 0},
        {"key list invalidated", [&] { model->invalidateKeyListQuery(); }, 0},
        {"a matched track deleted",
         [&] {
             auto doomed = ZvMutableIndexSet::indexSet();
             doomed->addIndex(uint32_t(number("select TrackKey from trackSearch where TextData MATCH "
                                              "'\"artist*\" \"01*\"' and TrackKey in (select Key from tracks) "
                                              "limit 1")));
             ASSERT_TRUE(model->deleteTracks(doomed.get()));
         },
         1},
    };
    int loads = 0;
    for (const Way& way : ways) {
        for (const Drop& drop : drops) {
            SCOPED_TRACE(std::string(way.how) + " / " + drop.what);
            // Each round loads anew.
            model->invalidateKeyListQuery();
            model->setSortField(zs("Artist").get());
            model->setSortDescending(false);
            model->setSearchText(zs("artist 01").get(), false, false);
            const int32_t counted = model->trackCount();
            ASSERT_EQ(counted, indexCount());
            if (way.reSorted)
                model->setSortDescending(true);
            loadSettledWindow(model.get(), {0, 40}, zs("All Tracks").get(), 20);
            watcher->awaitLoads(++loads);
            ASSERT_EQ(keys().size(), size_t(counted));

            // Ten matches leave the index unannounced; the whole list still counts them.
            ASSERT_TRUE(run("delete from trackSearch where docid in (select docid from trackSearch where TextData "
                            "MATCH '\"artist*\" \"01*\"' and TrackKey in (select Key from tracks) limit 10)"));
            const int32_t hidden = indexCount();
            ASSERT_EQ(hidden, counted - 10);
            EXPECT_EQ(model->trackCount(), counted) << "no new match for the settings of the whole list";
            EXPECT_EQ(model->trackCount(), counted);

            drop.make();
            EXPECT_EQ(model->trackCount(), hidden - drop.removed) << "the count after the change matches again";
        }
    }
}


} // namespace
