// Adding a folder of 2,000 short MP3 files with ID3 tags ("Artist n - Title n.mp3") to an
// empty library through the playlist model, without analysis: tags read, track rows, cue rows
// and free text written in one transaction. Reports files per second; the aim is above 500.
#include "audio/codecs/ZvCodecStatics.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "library/ZvPlaylistLibrary.h"
#include "library/ZvRecordcase.h"
#include "tests/library/ImportFixture.h"
#include "tests/library/PlaylistFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Zelvora;

namespace {

constexpr int32_t kFiles = 2000;

struct Workspace
{
    std::string root;
    std::string music; // the 2,000 files
};

// One folder of files for the whole program, in a private folder removed at exit; empty when
// ffmpeg is missing.
const Workspace& workspace()
{
    static const Workspace made = [] {
        Workspace w;
        ZvFoundationInitialize();
        Codecs::initializeCodecStatics();
        std::string pattern = (std::filesystem::temp_directory_path() / "importbench.XXXXXX").string();
        const char* folder = mkdtemp(pattern.data());
        if (!folder)
            std::abort();
        static std::string root = folder;
        std::atexit([] { std::filesystem::remove_all(root); });
        w.root = root;
        w.music = root + "/music";
        std::filesystem::create_directories(w.music);
        const std::string model = root + "/model.mp3";
        if (!ImportTest::makeTaggedMp3(model, 1.0, "Bench Title", "Bench Artist"))
            return Workspace{};
        for (int32_t i = 0; i < kFiles; ++i)
            std::filesystem::copy_file(model, w.music + "/Artist " + std::to_string(i % 97) + " - Title " +
                                                  std::to_string(i) + ".mp3");
        return w;
    }();
    return made;
}

void ImportFolderOfTaggedFiles(benchmark::State& state)
{
    const Workspace& w = workspace();
    if (w.music.empty()) {
        state.SkipWithError("ffmpeg is needed to make the files");
        return;
    }
    auto folders = PlaylistTest::names({w.music.c_str()});
    auto searchColumns = ZvMutableArray::arrayWithCapacity(3);
    for (int32_t position : {2, 17, 19})
        searchColumns->addObject(ZvNumber::numberWithInt(position).get());
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string library = w.root + "/library" + std::to_string(++run) + ".zvl";
        auto recordcase = Recordcase::ZvRecordcase::recordcaseWithPath(PlaylistTest::zs(library).get(), nullptr);
        auto model = PlaylistTest::openModel(recordcase->database().get());
        state.ResumeTiming();

        int32_t added = 0;
        const bool done = model->addFiles(0, searchColumns.get(), folders.get(), &added);

        state.PauseTiming();
        if (!done || added != kFiles)
            state.SkipWithError("not every file was added");
        model = nullptr;
        recordcase = nullptr;
        std::filesystem::remove(library);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["files_per_second"] =
        benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(ImportFolderOfTaggedFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
