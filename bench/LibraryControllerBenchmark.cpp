// The library controller's speed: how many three-minute 44.1 kHz stereo tracks (MP3 and FLAC)
// the scanner's analysis gets through per minute on one core ("tracks_per_minute"), how long
// opening a 100,000-track library takes (Open100k) and how long upgrading a 100,000-track 2.3
// library takes (Upgrade100kFrom23). Everything lives in a private home, removed at exit.
#include "bench/BenchHome.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvScanData.h"
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Zelvora;

namespace {

// Row count of the generated library. makeLibrary reuses a file that already exists, so the number
// matters only when the library is first made.
constexpr int kTracks = 100000;
// Root of every path below. It is empty until main fills it, so no path may be built from it
// before then.
std::string scratch;

// The callers pass .get() of the temporary straight on; the temporary lives to the end of the full
// expression, so the raw pointer is valid during the call but not after it.
ZvObjectPtr<ZvString> text(const std::string& utf8) { return ZvString::stringWithUTF8String(utf8.c_str()); }

// Goes through the shell, so paths need their own quotes. Output is dropped to keep it out of the
// benchmark report; only exit status 0 gives true.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Encodes once per extension and reuses the file afterwards. Both formats are made from the same
// WAV, so MP3 and FLAC are compared on the same audio.
std::string threeMinuteTrack(const std::string& extension)
{
    const std::string path = scratch + "/three-minutes." + extension;
    if (std::filesystem::exists(path))
        return path;
    const std::string wav = scratch + "/three-minutes-source.wav";
    if (!std::filesystem::exists(wav))
        run("/usr/bin/python3 '" TORVEX_SOURCE_DIR "/tests/app/library/fixtures/click_track.py' '" + wav +
            "' 126 180 44100");
    // Anything but "flac" becomes a 192k MP3. The -y makes ffmpeg overwrite without stopping to
    // ask.
    if (extension == "flac")
        run("ffmpeg -y -i '" + wav + "' -c:a flac '" + path + "'");
    else
        run("ffmpeg -y -i '" + wav + "' -c:a libmp3lame -b:a 192k '" + path + "'");
    return path;
}

void scanTrack(benchmark::State& state, const std::string& extension)
{
    // Made before the loop, so generating and encoding the track is not timed.
    const auto path = text(threeMinuteTrack(extension));
    for (auto _ : state) {
        ScanData scan;
        if (!scan.prepare(path.get(), true, true, true, true)) {
            state.SkipWithError("the track could not be opened");
            return;
        }
        // The condition does all the work: the loop ends when a step returns false or when done is
        // set after a step.
        while (scan.analyseStep() && !scan.done) {
        }
        // The tempo comes after the last step and before the grid, which takes it as its argument.
        scan.tempo = scan.computeTempo();
        scan.buildBeatGrid(scan.tempo);
        benchmark::DoNotOptimize(scan.takeResult(1));
    }
    // kIsRate divides by the measured seconds: 3 iterations give 180, and over 6 seconds that
    // reads 30 tracks per minute.
    state.counters["tracks_per_minute"] =
        benchmark::Counter(double(state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}

void BM_ScanMp3(benchmark::State& state) { scanTrack(state, "mp3"); }
void BM_ScanFlac(benchmark::State& state) { scanTrack(state, "flac"); }

// A library of 100,000 tracks in `folder`, made once.
void makeLibrary(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    auto preferences = ZvPreferences::preferencesForDomain(text("com.zelvora.torvex").get());
    // create() takes no folder, so the preference has to be set before it. Setting it ahead of the
    // early return selects the folder even when the library is already there.
    preferences->setObjectForKey(text(folder).get(), text("MusicFolder").get());
    if (std::filesystem::exists(folder + "/Torvex Library.zvl"))
        return;
    // Run for the library file and its tables, which the inserts below need; the returned
    // controller is not kept.
    ZvControllerLibrary::create();
    auto database = Database::ZvDatabase::databaseWithPath(text(folder + "/Torvex Library.zvl").get());
    // One transaction for all the rows; otherwise each insert would be committed separately.
    database->execute(u"BEGIN");
    // The values repeat in a pattern: i = 501 gives "Artist 1" and Scanned 1, so there are 500
    // artists with 200 tracks each, and half of the tracks are marked scanned.
    for (int i = 0; i < kTracks; ++i)
        database->executeWithValues(
            u"insert into tracks (Title,Artist,Album,PathOnly,Filename,Scanned) values (?1,?2,'Album','/music',?3,?4)",
            {text("Title " + std::to_string(i)), text("Artist " + std::to_string(i % 500)),
             text("track" + std::to_string(i) + ".mp3"), int32_t(i % 2)});
    database->execute(u"insert into beatgrid (TrackKey,BeatData) select Key, x'00000000' from tracks where Key % 3 = 0");
    database->execute(u"END");
}

// Changes only the preference. The upgrade benchmark needs it because makeLibrary leaves the
// preference on its own folder.
void useFolder(const std::string& folder)
{
    ZvPreferences::preferencesForDomain(text("com.zelvora.torvex").get())
        ->setObjectForKey(text(folder).get(), text("MusicFolder").get());
}

void BM_Open100k(benchmark::State& state)
{
    const std::string folder = scratch + "/library";
    makeLibrary(folder);
    useFolder(folder);
    for (auto _ : state) {
        auto controller = ZvControllerLibrary::create();
        if (!controller) {
            state.SkipWithError("the library did not open");
            return;
        }
        // Letting go of the controller is kept off the clock, and the next pass starts without the
        // previous one still held.
        state.PauseTiming();
        controller = nullptr;
        state.ResumeTiming();
    }
}

void BM_Upgrade100kFrom23(benchmark::State& state)
{
    const std::string folder = scratch + "/library";
    makeLibrary(folder);
    const std::string old = scratch + "/old";
    std::filesystem::create_directories(old);
    const std::string oldFile = scratch + "/old.zvl";
    if (!std::filesystem::exists(oldFile)) {
        std::filesystem::copy_file(folder + "/Torvex Library.zvl", oldFile);
        auto database = Database::ZvDatabase::databaseWithPath(text(oldFile).get());
        // The indexes go before the Flags columns, since a column that an index still uses cannot
        // be dropped. The connection's scope ends before the loop first copies the file.
        for (const char16_t* sql :
             {u"drop index if exists tracksFlagsAsc", u"drop index if exists tracksFlagsDesc",
              u"drop index if exists loglistFlagsAsc", u"drop index if exists loglistFlagsDesc",
              u"alter table tracks drop column Flags", u"alter table loglist drop column Flags",
              u"update tracks set Scanned=0", u"update queries set Type=17 where Name in ('Scanned','Unscanned')",
              u"update metadata set MinorVersion=3"})
            database->execute(sql);
    }
    useFolder(old);
    for (auto _ : state) {
        state.PauseTiming();
        // Opening upgrades the file in place, so each pass needs a fresh old copy, or the second
        // would time a plain open.
        std::filesystem::copy_file(oldFile, old + "/Torvex Library.zvl", std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto controller = ZvControllerLibrary::create();
        if (!controller) {
            state.SkipWithError("the upgrade failed");
            return;
        }
        state.PauseTiming();
        controller = nullptr;
        state.ResumeTiming();
    }
}

} // namespace

// Fixed iteration counts keep the benchmark library from choosing its own, which bounds the run
// time of these slow cases.
BENCHMARK(BM_ScanMp3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanFlac)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Open100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Upgrade100kFrom23)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    // Constructed first, so the private home is in place for all that follows, and destroyed last,
    // when main returns.
    const BenchHome home;
    scratch = BenchHome::path();

    ZvFoundationInitialize();
    Threads::ZvThread::initializeThreadSupport();
    Threads::ZvThread::adoptMainThread();
    Accelerate::initializeAccelerate();
    Codecs::initializeCodecStatics();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
