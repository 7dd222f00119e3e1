// The playlist model on a generated library of 100,000 tracks: the first window of 40 rows of
// "All Tracks" sorted by artist (the key list loading meanwhile), a free-text search up to its
// first window, the first window after leaving a list whose statement runs for hours, and the
// count of a smart list with a cold cache. Times in milliseconds, from
// the request until the caller has its answer.
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "tests/library/PlaylistFixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

constexpr int32_t kTracks = 100000;

class LoadEnds : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification*) override { ends.fetch_add(1); }
    void awaitMore(int seen) const
    {
        while (ends.load() <= seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<int> ends{0};
};

// One library for the whole program, in a private folder removed at exit.
const std::string& libraryPath()
{
    static const std::string path = [] {
        ZvFoundationInitialize();
        std::string pattern = (std::filesystem::temp_directory_path() / "playlistbench.XXXXXX").string();
        const char* folder = mkdtemp(pattern.data());
        if (!folder)
            std::abort();
        static const std::string root = folder;
        std::atexit([] { std::filesystem::remove_all(root); });
        const std::string file = root + "/Torvex Library.zvl";
        if (!generateLibrary(file, kTracks))
            std::abort();
        return file;
    }();
    return path;
}

struct OpenModel
{
    OpenModel()
    {
        database = openDatabase(libraryPath());
        model = openModel(database.get());
        model->setTrackListColumns(names({"Artist", "Title", "Album", "Genre", "Bpm", "Key"}).get());
        model->setSearchColumns(names({"Artist", "Title"}).get());
        ZvNotificationCenter::defaultCenter()->addObserver(&ends, zs("ZvTracksKeyListEntireListComplete").get(),
                                                           model.get());
        model->startWorker();
        model->selectList(nullptr);
    }
    ~OpenModel()
    {
        model->stopWorker();
        ZvNotificationCenter::defaultCenter()->removeObserver(&ends, nullptr, model.get());
    }
    ZvObjectPtr<Database::ZvDatabase> database;
    ZvObjectPtr<ZvPlaylistLibrary> model;
    LoadEnds ends;
};

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void FirstWindowOfAllTracksByArtist(benchmark::State& state)
{
    OpenModel open;
    auto name = zs("All Tracks");
    open.model->setSortField(zs("Artist").get());
    open.model->trackCount();
    for (auto _ : state) {
        const int seen = open.ends.ends.load();
        open.model->invalidateKeyListQuery();
        const auto start = std::chrono::steady_clock::now();
        ZvRowRequest request{0, 40};
        const ZvRowWindow window = open.model->loadRowWindow(request, name.get(), 0, 20);
        state.SetIterationTime(millisecondsSince(start) / 1000.0);
        if (window.count != 40)
            state.SkipWithError("no window");
        open.ends.awaitMore(seen); // the rest of the key list, outside the measurement
    }
}

void FreeTextSearchToFirstWindow(benchmark::State& state)
{
    OpenModel open;
    auto name = zs("All Tracks");
    const char* const words[] = {"love", "artist 01", "album 12"};
    size_t next = 0;
    for (auto _ : state) {
        const int seen = open.ends.ends.load();
        const auto start = std::chrono::steady_clock::now();
        open.model->setSearchText(zs(words[next++ % 3]).get(), false, false);
        open.model->trackCount();
        ZvRowRequest request{0, 40};
        const ZvRowWindow window = open.model->loadRowWindow(request, name.get(), 0, 20);
        state.SetIterationTime(millisecondsSince(start) / 1000.0);
        if (window.count == 0)
            state.SkipWithError("no rows found");
        open.ends.awaitMore(seen);
    }
}

// From leaving a list whose stored sort phrase runs a subquery per row (its key list would
// take hours) until the first window of "All Tracks" is there.
void FirstWindowAfterAbandoningASlowList(benchmark::State& state)
{
    OpenModel open;
    addList(open.database.get(), "Slow", "Bpm>0", 0x10,
            "order by (select count(*) from tracks a, tracks b where a.Key<=tracks.Key and b.Key<=tracks.Key)");
    auto slow = zs("Slow");
    auto all = zs("All Tracks");
    for (auto _ : state) {
        open.model->selectList(slow.get());
        open.model->trackCount();
        ZvRowRequest slowRequest{0, 40};
        open.model->loadRowWindow(slowRequest, slow.get(), 0, 20);
        if (!open.model->workerBusy())
            state.SkipWithError("the slow list is not loading");
        const auto start = std::chrono::steady_clock::now();
        open.model->selectList(all.get());
        open.model->trackCount();
        ZvRowRequest request{0, 40};
        const ZvRowWindow window = open.model->loadRowWindow(request, all.get(), 0, 20);
        state.SetIterationTime(millisecondsSince(start) / 1000.0);
        if (window.count != 40)
            state.SkipWithError("no window");
    }
}

void SmartListCountWithColdCache(benchmark::State& state)
{
    OpenModel open;
    open.model->selectList(zs("Never played").get());
    for (auto _ : state) {
        open.database->execute(u"update queries set LastCountTimeStamp='' where Name='Never played'");
        const auto start = std::chrono::steady_clock::now();
        const int32_t count = open.model->trackCount();
        state.SetIterationTime(millisecondsSince(start) / 1000.0);
        if (count != kTracks / 5)
            state.SkipWithError("wrong count");
    }
}

} // namespace

BENCHMARK(FirstWindowOfAllTracksByArtist)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(FreeTextSearchToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(FirstWindowAfterAbandoningASlowList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SmartListCountWithColdCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
