// The library file at 100,000 tracks: how fast tracks go in (one transaction, every index of
// "tracks" kept), how long the recordcase takes to open the full file, and how long a
// free-text prefix search takes. "tracks_per_second" of Insert100k, the time of Open100k and
// the milliseconds of FreeTextSearch are the figures to watch. The files live in a private
// temporary folder removed at exit.
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordcase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace Zelvora::Recordcase;

namespace {

constexpr int kTracks = 100000;

ZvObjectPtr<ZvString> text(const std::string& utf8) { return ZvString::stringWithUTF8String(utf8.c_str()); }

// The foundation's services, started on first use (not from a static constructor, whose
// order against the foundation's own statics is not defined).
void startServices()
{
    static const bool started = ZvFoundationInitialize();
    (void)started;
}

// A private folder for the files, removed with everything in it when the program ends.
struct ScratchFolder
{
    ScratchFolder()
    {
        namespace fs = std::filesystem;
        const fs::path base = fs::temp_directory_path();
        std::random_device random;
        fs::path folder;
        do
            folder = base / ("torvex-library-bench-" + std::to_string(random()));
        while (!fs::create_directory(folder));
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        path = folder.string();
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::string path;
};

const std::string& scratchFolder()
{
    startServices();
    static const ScratchFolder folder;
    return folder.path;
}

// Fills an opened library with kTracks tracks in one transaction.
void fillLibrary(ZvDatabase* database)
{
    static const char* const artists[] = {"Xylo", "Alpha", "Beta Band", "Gamma", "Delta", "Xymox", "Echo", "Foxtrot"};
    auto tracks = text("tracks");
    database->execute(u"BEGIN");
    for (int i = 0; i < kTracks; ++i) {
        auto record = ZvDatabaseRecord::databaseRecord();
        record->setValueForKey(text("Track " + std::to_string(i)).get(), u"Title");
        record->setValueForKey(text(artists[i % 8]).get(), u"Artist");
        record->setValueForKey(text("Album " + std::to_string(i / 12)).get(), u"Album");
        record->setValueForKey(text("/music/album" + std::to_string(i / 12)).get(), u"PathOnly");
        record->setValueForKey(text("track" + std::to_string(i) + ".mp3").get(), u"Filename");
        record->setValueForKey(ZvNumber::numberWithDouble(90.0 + (i % 600) / 10.0).get(), u"Bpm");
        record->setValueForKey(ZvNumber::numberWithInt(44100).get(), u"SampleRate");
        record->setValueForKey(text("03:30.00").get(), u"PlayLength");
        database->insertRecord(tracks.get(), record.get());
    }
    database->execute(u"END");
}

// The full library, made once (with its free-text table) for the opening and search runs.
const std::string& fullLibrary()
{
    static const std::string path = [] {
        const std::string file = scratchFolder() + "/full.zvl";
        auto recordcase = ZvRecordcase::recordcaseWithPath(text(file).get(), nullptr);
        fillLibrary(recordcase->database().get());
        recordcase->rebuildFreeTextIndex();
        return file;
    }();
    return path;
}

void Insert100k(benchmark::State& state)
{
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = scratchFolder() + "/insert" + std::to_string(run++) + ".zvl";
        auto recordcase = ZvRecordcase::recordcaseWithPath(text(file).get(), nullptr);
        state.ResumeTiming();
        fillLibrary(recordcase->database().get());
        state.PauseTiming();
        recordcase = nullptr;
        std::filesystem::remove(file);
        state.ResumeTiming();
    }
    state.counters["tracks_per_second"] = benchmark::Counter(double(kTracks) * double(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(Insert100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Open100k(benchmark::State& state)
{
    const std::string& file = fullLibrary();
    for (auto _ : state) {
        auto recordcase = ZvRecordcase::recordcaseWithPath(text(file).get(), nullptr);
        benchmark::DoNotOptimize(recordcase.get());
        state.PauseTiming();
        recordcase = nullptr; // closing (the daily log) is not part of opening
        state.ResumeTiming();
    }
}
BENCHMARK(Open100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void FreeTextSearch(benchmark::State& state)
{
    auto database = ZvDatabase::databaseWithPath(text(fullLibrary()).get());
    auto query = text("select TrackKey from trackSearch where TextData MATCH 'xy*'");
    int32_t found = 0;
    for (auto _ : state) {
        auto result = database->memoryTableWithSql(query.get());
        found = result ? result->rowCount() : -1;
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = found;
}
BENCHMARK(FreeTextSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
