// The library editors' speed: "Test query" of the smart-list editor on a 100,000-track library
// (the statement, the first 100 rows and the test list filled: TestQuery100k) and "ReScan BPM"
// of the track information dialog on a three-minute MP3 (RescanBpm3MinuteMp3). Qt's offscreen
// platform; everything lives in a private home, removed at exit.
#include "bench/BenchHome.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvSmartListDlg.h"
#include "app/library/ZvTrackInfoDlg.h"
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvGuiInitialize.h"
#include "library/ZvDatabase.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Zelvora;

namespace {

constexpr int kTracks = 100000;
// Empty until main sets it to the private home's path, which happens before any benchmark runs.
std::string scratch;
// Kept between calls because the benchmark library may enter a function several times while it
// settles the iteration count; 100,000 inserts each time would be slow.
ZvObjectPtr<ZvControllerLibrary> made;
// Starts at -1 because 0 is a real request, made by RescanBpm3MinuteMp3.
int madeRows = -1;

ZvObjectPtr<ZvString> text(const std::string& utf8) { return ZvString::stringWithUTF8String(utf8.c_str()); }

// True only when the shell command exits with status 0; its output is discarded.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The library of the private home, made once with `tracks` rows.
ZvObjectPtr<ZvControllerLibrary> library(int tracks)
{
    if (made && madeRows == tracks)
        return made;
    // The old controller is released before its file is deleted. Removing a file that does not
    // exist is no error.
    made = nullptr;
    std::filesystem::remove(scratch + "/Torvex Library.zvl");
    made = ZvControllerLibrary::create();
    if (!made)
        return nullptr;
    made->setAutoScan(false);
    made->attachPlaylistModels();
    auto database = Database::ZvDatabase::databaseWithPath(made->libraryPath());
    // One transaction around all the inserts; otherwise each row would be committed by itself.
    database->execute(u"BEGIN");
    // Artists repeat every 500 rows and tempos run from 80 to 179: row 507 is "Artist 7" at 87.
    for (int i = 0; i < tracks; ++i)
        database->executeWithValues(
            u"insert into tracks (Title,Artist,Bpm,PathOnly,Filename,Scanned) values (?1,?2,?3,?4,?5,1)",
            {text("Track " + std::to_string(i)), text("Artist " + std::to_string(i % 500)), double(80 + i % 100),
             text(scratch), text("track" + std::to_string(i) + ".mp3")});
    database->execute(u"END");
    madeRows = tracks;
    return made;
}

void TestQuery100k(benchmark::State& state)
{
    auto controller = library(kTracks);
    if (!controller) {
        state.SkipWithError("no library");
        return;
    }
    ZvSmartListDlg dialog;
    dialog.setFields(ZvSmartListDlg::tracksFieldNames().get(), ZvSmartListDlg::tracksFieldTypes().get());
    dialog.setLibraryPath(controller->libraryPath());
    // Both conditions depend on the row number modulo 100. The tempo needs 21 or more, and of
    // those 17 contain a 7 (27, 37, 47, 57, 67, 70 to 79, 87, 97), so 17,000 of 100,000 rows
    // match.
    dialog.setWhereClause(text("Bpm>100 and Artist like '%7%'").get());
    dialog.setSortField(text("Title").get());
    dialog.create(nullptr);
    for (auto _ : state)
        dialog.testQuery();
}
// Wall-clock time also counts waiting that the main thread's processor time would miss.
BENCHMARK(TestQuery100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void RescanBpm3MinuteMp3(benchmark::State& state)
{
    const std::string path = scratch + "/three-minutes.mp3";
    // The MP3 is made once per private home and reused on later calls.
    if (!std::filesystem::exists(path)) {
        const std::string wav = scratch + "/three-minutes.wav";
        run("/usr/bin/python3 '" TORVEX_SOURCE_DIR "/tests/app/library/fixtures/click_track.py' '" + wav +
            "' 126 180 44100");
        // -y stops ffmpeg from asking before it overwrites a file.
        run("ffmpeg -y -i '" + wav + "' -c:a libmp3lame -b:a 192k '" + path + "'");
    }
    // A count of 0 replaces the large library with an empty one, so the row inserted below is the
    // first and gets id 1, the id passed to the dialog.
    auto controller = library(0);
    if (!controller) {
        state.SkipWithError("no library");
        return;
    }
    auto database = Database::ZvDatabase::databaseWithPath(controller->libraryPath());
    database->executeWithValues(u"insert into tracks (Title,PathOnly,Filename) values ('t',?1,'three-minutes.mp3')",
                                {text(scratch)});
    database = nullptr;
    ZvTrackInfoDlg dialog;
    dialog.setLibrary(controller.get());
    dialog.setTrackIds(ZvArray::arrayWithObject(ZvNumber::numberWithInt(1).get()).get());
    dialog.create(nullptr);
    // Without a loaded track the loop would time a rescan of nothing, so the run is reported as an
    // error.
    if (!dialog.track()) {
        state.SkipWithError("the track was not found");
        return;
    }
    for (auto _ : state)
        dialog.onReScanBpm();
    // Shows the detected tempo beside the time, so a fast but wrong result is noticed.
    state.counters["bpm"] = std::stod(dialog.itemText(ZvTrackInfoDlg::bpmId)->UTF8String());
}
// Three fixed passes, since each one analyses the whole three-minute file.
BENCHMARK(RescanBpm3MinuteMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Declared outside the inner block so that the home outlives the application and everything
    // that uses its files.
    const BenchHome home;
    scratch = BenchHome::path();
    // Has to precede QApplication, which picks its platform when constructed. The final 0 keeps a
    // value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    {
        QApplication application(argc, argv);
        ZvFoundationInitialize();
        Threads::ZvThread::initializeThreadSupport();
        Threads::ZvThread::adoptMainThread();
        Gui::ZvGuiInitialize();
        Accelerate::initializeAccelerate();
        Codecs::initializeCodecStatics();
        auto preferences = ZvPreferences::preferencesForDomain(text("com.zelvora.torvex").get());
        // Points the music folder at the private home before any benchmark creates a library.
        preferences->setObjectForKey(text(scratch).get(), text("MusicFolder").get());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // Released while QApplication still exists; as a global it would otherwise last until
        // after main returns.
        made = nullptr;
    }
    return 0;
}
