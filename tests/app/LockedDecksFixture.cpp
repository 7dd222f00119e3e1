/*
 * Drives two decks through a mixer and a fake sound card, one buffer at a time, and measures how
 * closely their kicks coincide. Synthetic tracks are written as WAV files through a fixture cache,
 * entered in the track database with a beat grid, and returned for loading. The grid is either
 * computed from the known kick times or taken from the library's own scanner. SetUp has to run
 * first, and time then moves only in cycle(), which advances the shared clock and adds to the
 * allocation count. The measuring methods read the samples that the taps between decks and mixer
 * have collected.
 */
#include "tests/app/LockedDecksFixture.h"

#include "app/library/ZvScanData.h"
#include "audio/engine/ZvDecompressor.h"
#include "contract/ZvMasterIds.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/FixtureCache.h"
#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace LockedDecks {

namespace {

// The factory takes no context, so it reaches the card through this global. SetUp fills it before
// creating the mixer, and TearDown clears it so that no card carries over into the next test.
ZvObjectPtr<MixerTesting::HarnessCard> gCard;
ZvObjectPtr<ZvAudioUnit> cardFactory(int32_t, ZvDictionary*) { return ZvObjectPtr<ZvAudioUnit>(gCard.get()); }

} // namespace

const char* modeName(KeyLock mode)
{
    switch (mode) {
    case KeyLock::Off:
        return "KeyLockOff";
    case KeyLock::Standard:
        return "Standard";
    case KeyLock::HighQuality:
        return "HighQuality";
    }
    return "";
}

// GoogleTest prints a test parameter through an overload of this name, so a failing case shows the
// mode's name.
void PrintTo(KeyLock mode, std::ostream* out) { *out << modeName(mode); }

// Compares each sample in [from, to) with the one before it, so the step into `from` itself
// counts. The range is clamped to 1 at the bottom, since sample 0 has no predecessor, and to the
// sample count at the top; an empty range gives 0.
double largestStep(const std::vector<float>& samples, int64_t from, int64_t to)
{
    double largest = 0.0;
    for (int64_t i = std::max<int64_t>(from, 1); i < std::min<int64_t>(to, int64_t(samples.size())); ++i)
        largest = std::max(largest, double(std::fabs(samples[size_t(i)] - samples[size_t(i - 1)])));
    return largest;
}

namespace {

// One kick: a falling sine of a fifth of a second.
std::vector<float> kickShape(uint32_t rate)
{
    std::vector<float> kick(size_t(0.2 * rate));
    double phase = 0.0;
    for (size_t i = 0; i < kick.size(); ++i) {
        const double t = double(i) / rate;
        // The phase is summed step by step because the frequency changes on the way: 135 Hz at the
        // start, about 78 Hz after 25 ms, then towards 45 Hz. Multiplying the current frequency by
        // t instead would bend the pitch wrongly.
        phase += 2.0 * M_PI * (45.0 + 90.0 * std::exp(-t / 0.025)) / rate;
        // The envelope has fallen to 0.8 * exp(-5), about 0.005, where the shape is cut off at 0.2
        // s, so the end makes no audible step. It drops below the 0.05 that kickOnsets calls loud
        // after about 0.11 s.
        kick[i] = float(0.8 * std::exp(-t / 0.04) * std::sin(phase));
    }
    return kick;
}

// Writes over what is there rather than mixing, so whatever lies under a kick is lost and a kick
// closer than 0.2 s cuts the tail of the one before. The tempo must be positive.
void addKicks(std::vector<float>& out, double bpm, uint32_t rate, double firstKick)
{
    const double period = 60.0 / bpm;
    const std::vector<float> kick = kickShape(rate);
    for (int k = 0;; ++k) {
        // Each start is worked out from k and rounded once, so rounding errors do not add up over
        // a long track.
        const auto start = size_t(std::lround((firstKick + k * period) * rate));
        if (start >= out.size())
            break;
        for (size_t i = 0; i < kick.size() && start + i < out.size(); ++i)
            out[start + i] = kick[i];
    }
}

// A stereo 16-bit WAV of kicks starting at `kicks` (seconds), a piece at a time.
bool writeKickWav(const std::string& path, const std::vector<double>& kicks, uint32_t rate, double seconds)
{
    constexpr uint32_t kChannels = 2;
    constexpr size_t kPiece = 1 << 16;
    constexpr double kFullScale = 32767.0;
    const auto frames = uint64_t(seconds * rate);
    const uint64_t dataBytes = frames * kChannels * sizeof(int16_t);
    // Both size fields of a WAV are 32 bits wide, and the RIFF size counts 36 header bytes on top
    // of the data. At 44100 Hz the data takes 176400 bytes a second, so the limit lies at about
    // 6.7 hours. Refusing here leaves no file behind.
    if (dataBytes + 36 > UINT32_MAX)
        return false;
    std::ofstream file(path, std::ios::binary);
    if (!file)
        return false;
    // The bytes go out in the machine's own order, which is what WAV expects on a little-endian
    // host.
    auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF", 4);
    u32(uint32_t(36 + dataBytes));
    file.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(kChannels);
    u32(rate);
    u32(rate * kChannels * 2);
    u16(kChannels * 2);
    u16(16);
    file.write("data", 4);
    u32(uint32_t(dataBytes));
    std::vector<int16_t> kick;
    for (float sample : kickShape(rate))
        kick.push_back(int16_t(std::lround(sample * kFullScale)));
    std::vector<int16_t> piece(kPiece * kChannels);
    // Index of the first kick that has not started yet. For a kick at frame 65000 that is 8820
    // frames long, the first piece holds its first 536 frames and `next` moves past it; the second
    // piece, from 65536, steps back to it because 65000 + 8820 lies beyond 65536.
    size_t next = 0;
    for (uint64_t from = 0; from < frames; from += kPiece) {
        const auto n = size_t(std::min<uint64_t>(kPiece, frames - from));
        // The buffer is reused, so the last piece's kicks have to be wiped first.
        std::fill(piece.begin(), piece.end(), int16_t(0));
        // Kicks that started before this piece may still sound in it.
        while (next > 0 && uint64_t(std::llround(kicks[next - 1] * rate)) + kick.size() > from)
            --next;
        // The early exit relies on the kicks being in ascending order.
        for (size_t k = next; k < kicks.size(); ++k) {
            const auto start = int64_t(std::llround(kicks[k] * rate));
            if (start >= int64_t(from + n))
                break;
            for (size_t i = 0; i < kick.size(); ++i) {
                // Negative for the part of a kick that an earlier piece already wrote: a kick at
                // 65000 begins at -536 in the piece from 65536, and those samples are skipped.
                const int64_t at = start + int64_t(i) - int64_t(from);
                if (at >= 0 && at < int64_t(n))
                    piece[size_t(at) * kChannels] = piece[size_t(at) * kChannels + 1] = kick[i];
            }
            next = k + 1;
        }
        file.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(n * kChannels * sizeof(int16_t)));
    }
    return bool(file);
}

// A tempo of 0 with no words is what a file that could not be prepared gives; addRecord's
// expectations then fail.
struct ScannedGrid
{
    float bpm = 0.0f;
    // The stored words: lines, bars negated, no closing 0.
    std::vector<int32_t> words;
};

// What the library's scanner finds in the file at `path`: its tempo, and its grid for that tempo.
ScannedGrid scanFile(const std::string& path)
{
    ScannedGrid scanned;
    ScanData scan;
    if (!scan.prepare(ZvString::stringWithUTF8String(path.c_str()).get(), true, true, false, false))
        return scanned;
    while (scan.analyseStep() && !scan.done) {
    }
    scanned.bpm = scan.computeTempo();
    // The grid is built for a given tempo, so the tempo has to be computed first.
    scan.buildBeatGrid(scanned.bpm);
    if (!scan.beatGridData)
        return scanned;
    scanned.words.resize(scan.beatGridData->length() / sizeof(int32_t));
    std::memcpy(scanned.words.data(), scan.beatGridData->bytes(), scanned.words.size() * sizeof(int32_t));
    // The closing 0 is an end mark and not a line. It is removed here so that scanned words and
    // the ones addRecord computes have the same form.
    if (!scanned.words.empty() && scanned.words.back() == 0)
        scanned.words.pop_back();
    return scanned;
}

// The same, scanned once per test run for every process that plays the file (its name says all
// that its content depends on): a full-length track takes seconds to scan.
ScannedGrid scanGridOf(const std::string& path)
{
    const std::string saved = path + ".grid";
    // The key uses only the file's name without its directory, so anything that changes the audio
    // must also change that name.
    const bool cached = FixtureCache::made("scanned grid 1 " + path.substr(path.rfind('/') + 1), saved,
                                         [&](const std::string& to) {
                                             const ScannedGrid scanned = scanFile(path);
                                             std::ofstream out(to, std::ios::binary);
                                             // The layout is the tempo as a float, then the words
                                             // up to the end of the file with no count. The
                                             // reading code below depends on exactly this order.
                                             out.write(reinterpret_cast<const char*>(&scanned.bpm), sizeof scanned.bpm);
                                             out.write(reinterpret_cast<const char*>(scanned.words.data()),
                                                       std::streamsize(scanned.words.size() * sizeof(int32_t)));
                                             return bool(out);
                                         });
    ScannedGrid scanned;
    std::ifstream in(saved, std::ios::binary);
    // A cache that could not be made, or a file too short for the tempo, gives the empty grid with
    // tempo 0.
    if (!cached || !in.read(reinterpret_cast<char*>(&scanned.bpm), sizeof scanned.bpm))
        return {};
    for (int32_t word = 0; in.read(reinterpret_cast<char*>(&word), sizeof word);)
        scanned.words.push_back(word);
    return scanned;
}

// A quiet burst of a bright, rough tone (a snare or a hat) of `seconds` at `at`.
void addHit(std::vector<float>& out, uint32_t rate, double at, double seconds)
{
    // Below the 0.05 that kickOnsets calls loud, so a hit on its own is not taken for a kick.
    constexpr double kHitLevel = 0.03;
    const auto start = size_t(std::lround(at * rate));
    for (size_t i = 0; i < size_t(seconds * rate) && start + i < out.size(); ++i) {
        const double t = double(i) / rate;
        // The product of the two sines sounds at their difference and sum, 1800 Hz and 12400 Hz,
        // far above the kick's 45 to 135 Hz.
        const double rough = std::sin(2.0 * M_PI * 5300.0 * t) * std::sin(2.0 * M_PI * 7100.0 * t);
        out[start + i] += float(kHitLevel * std::exp(-t / 0.02) * rough);
    }
}

} // namespace

std::vector<float> kickSamples(double bpm, uint32_t rate, double seconds)
{
    std::vector<float> out(size_t(seconds * rate), 0.0f);
    addKicks(out, bpm, rate, kFirstKickSeconds);
    return out;
}

const char* introName(Intro intro)
{
    switch (intro) {
    case Intro::Kick:
        return "Kick";
    case Intro::Pickup:
        return "Pickup";
    case Intro::Hats:
        return "Hats";
    case Intro::Beatless:
        return "Beatless";
    }
    return "";
}

// The intro begins at kFirstKickSeconds and the kicks come later by a number of beats that is not
// whole, except for Kick. At 120 BPM a beat is 0.5 s, so the first kick is 0.25 s later for
// Pickup, 1.75 s for Hats and 3.15 s for Beatless.
double firstKickSeconds(double bpm, Intro intro)
{
    const double period = 60.0 / bpm;
    switch (intro) {
    case Intro::Kick:
        break;
    case Intro::Pickup:
        return kFirstKickSeconds + 0.5 * period;
    case Intro::Hats:
        return kFirstKickSeconds + 3.5 * period;
    case Intro::Beatless:
        return kFirstKickSeconds + 6.3 * period;
    }
    return kFirstKickSeconds;
}

std::vector<float> beatTrackSamples(double bpm, uint32_t rate, Intro intro, double seconds)
{
    std::vector<float> out(size_t(seconds * rate), 0.0f);
    const double firstKick = firstKickSeconds(bpm, intro);
    const double period = 60.0 / bpm;
    switch (intro) {
    case Intro::Kick:
        break;
    case Intro::Pickup:
        addHit(out, rate, kFirstKickSeconds, 0.1);
        break;
    case Intro::Hats:
        // Gives four hats, at 0, 1, 2 and 3 beats, the last one half a beat before the kick. The
        // bound lies at 3.25 beats, well away from any hat, so rounding in the repeated addition
        // cannot add or drop one.
        for (double at = kFirstKickSeconds; at < firstKick - 0.25 * period; at += period)
            addHit(out, rate, at, 0.05);
        break;
    case Intro::Beatless:
        // The pad ends half a beat before the kick, which the stretcher would otherwise smear
        // into it.
        for (auto i = size_t(kFirstKickSeconds * rate); i < size_t((firstKick - 0.5 * period) * rate) && i < out.size(); ++i)
            out[i] = float(0.03 * std::sin(2.0 * M_PI * 220.0 * double(i) / rate));
        break;
    }
    // The kicks go in last because addKicks overwrites; a hit added afterwards would be mixed into
    // them.
    addKicks(out, bpm, rate, firstKick);
    return out;
}

// Lists every argument that beatTrackSamples depends on, as the cached file is looked up by this
// text. The intro goes in as its number, so reordering the enum changes which recipe belongs to
// which intro.
std::string beatTrackRecipe(double bpm, uint32_t rate, Intro intro, double seconds)
{
    return PlayerFixture::recipe("beat track 1", {bpm, double(rate), double(intro), seconds});
}

// Steps must be in ascending time. With kicks 0.5 s apart and a step to 60 BPM that falls 1.2 s
// after the first kick, the kicks come at 0, 0.5, 1.0, 1.5 and then 2.5 s after it: the beat under
// way keeps its length, and the new tempo counts from the next kick on.
std::vector<double> kickTimes(double bpm, const std::vector<TempoStep>& steps, double seconds)
{
    std::vector<double> kicks;
    double period = 60.0 / bpm;
    size_t step = 0;
    for (double at = kFirstKickSeconds; at < seconds; at += period) {
        kicks.push_back(at);
        // Several steps within one beat are all consumed here, and the last of them sets the
        // period.
        for (; step < steps.size() && steps[step].seconds <= at; ++step)
            period = 60.0 / steps[step].bpm;
    }
    return kicks;
}

// A breakdown is half open: a kick exactly at its start is dropped, one exactly at its end stays.
std::vector<double> kicksOutside(const std::vector<double>& beats, const std::vector<Breakdown>& breakdowns)
{
    std::vector<double> kicks;
    for (const double beat : beats)
        if (std::none_of(breakdowns.begin(), breakdowns.end(),
                         [&](const Breakdown& b) { return beat >= b.from && beat < b.to; }))
            kicks.push_back(beat);
    return kicks;
}

const char* gridName(Grid grid) { return grid == Grid::Exact ? "Exact" : "Scanned"; }

// An onset is the first loud sample after more than 0.1 s without one. The wave's own zero
// crossings are much shorter than that and do not split a kick. A raw kick stays loud for up to
// 0.11 s, so kicks need to be a little over 0.2 s apart to be told from each other.
std::vector<int64_t> kickOnsets(const std::vector<float>& samples)
{
    constexpr float kLoud = 0.05f;
    const auto quiet = int64_t(0.1 * kRate);
    std::vector<int64_t> onsets;
    // Far enough back that a loud sample at index 0 already counts as an onset.
    int64_t lastLoud = -quiet - 1;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= kLoud)
            continue;
        if (int64_t(i) - lastLoud > quiet)
            onsets.push_back(int64_t(i));
        lastLoud = int64_t(i);
    }
    return onsets;
}

void LockedDecksTest::SetUp()
{
    startServices();
    MixerTesting::clearMixerPreferences();
    // The factory and gCard both have to be in place before the mixer is created below.
    ZvControllerMixer::setSoundcardFactory(&cardFactory);
    master = ZvControllerMaster::create();
    ASSERT_TRUE(master);
    ZvObjectPtr<ZvObject> clockObject;
    // The decks' engine is built on the master's clock unit, so the master has to exist before the
    // engine.
    master->getProperty(clockObject, MasterProperty_ClockUnit, 0, 0);
    auto* clock = dynamic_cast<ZvAudioUnitClock*>(clockObject.get());
    ASSERT_TRUE(clock);
    engine = std::make_unique<DeckEngine>(kRate, 2, clock);
    auto fake = MixerTesting::FakeCard::make(2, bufferFrames);
    card = fake.get();
    gCard = MixerTesting::HarnessCard::make(fake);
    ASSERT_TRUE(gCard);
    mixer = ZvControllerMixer::create(1);
    ASSERT_TRUE(mixer);
    engine->engine->setController(ZvEngine::kElementMixer, mixer.get());
    engine->engine->setController(ZvEngine::kElementMaster, master.get());
    ASSERT_TRUE(mixer->connectMaster(master.get()));
    for (uint32_t i = 0; i < 2; ++i) {
        // Each tap stands between a deck and its mixer input and records that deck's output alone,
        // which lets the measuring methods compare the decks without separating a mix.
        taps.push_back(std::make_unique<MixerTesting::SourceTap>(engine->deck(i)));
        ASSERT_TRUE(mixer->setInput(kZvAudioUnitScopeInput, i, taps.back().get()));
    }
    ASSERT_TRUE(master->start());
    ASSERT_TRUE(mixer->start());
}

// GoogleTest runs this even when SetUp stopped at a failed assertion, so the mixer and the engine
// may still be null.
void LockedDecksTest::TearDown()
{
    if (mixer)
        mixer->stop();
    if (engine) {
        // The engine lets go of both controllers while they still exist; only then are the engine,
        // the mixer and the master dropped, in that order.
        engine->engine->setController(ZvEngine::kElementMixer, nullptr);
        engine->engine->setController(ZvEngine::kElementMaster, nullptr);
    }
    engine.reset();
    mixer = nullptr;
    master = nullptr;
    gCard = nullptr;
    ZvControllerMixer::setSoundcardFactory(nullptr);
}

ZvObjectPtr<ZvTrack> LockedDecksTest::addKickTrack(double bpm, uint32_t fileRate, double seconds)
{
    return addTrack(PlayerFixture::recipe("kick track 1", {bpm, double(fileRate), seconds}),
                    [&] { return kickSamples(bpm, fileRate, seconds); }, bpm, fileRate,
                    "kicks" + std::to_string(int(bpm)) + "_" + std::to_string(fileRate) + "_" +
                        std::to_string(int(seconds)) + ".wav");
}

ZvObjectPtr<ZvTrack> LockedDecksTest::addBeatTrack(double bpm, uint32_t fileRate, Intro intro, double seconds)
{
    return addTrack(beatTrackRecipe(bpm, fileRate, intro, seconds),
                    [&] { return beatTrackSamples(bpm, fileRate, intro, seconds); }, bpm, fileRate,
                    std::string(introName(intro)) + std::to_string(int(bpm * 100.0)) + "_" + std::to_string(fileRate) +
                        "_" + std::to_string(int(seconds)) + ".wav",
                    firstKickSeconds(bpm, intro));
}

// The caller's tempo and first kick must match the samples, since the exact grid is computed from
// them and not measured. The samples come as a function, so they are computed only when the cache
// asks for the file.
ZvObjectPtr<ZvTrack> LockedDecksTest::addTrack(const std::string& recipe,
                                               const std::function<std::vector<float>()>& samples, double bpm,
                                               uint32_t fileRate, const std::string& name, double firstKick, double cue)
{
    const std::string path = PlayerFixture::temporaryPath(name.c_str());
    EXPECT_TRUE(FixtureCache::made("stereo " + recipe, path, [&](const std::string& to) {
        const std::vector<float> mono = samples();
        return PlayerFixture::writeWav(to, {mono, mono}, fileRate);
    })) << name;
    // The file as writeWav lays it out: a 44-byte header, then two 32-bit channels.
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    EXPECT_FALSE(error) << path;
    // The length comes from the file itself. At 44100 Hz a file of 3528044 bytes holds 441000
    // frames of 8 bytes, which is 10 s.
    const double seconds = error ? 0.0 : double((bytes - 44) / (2 * sizeof(float))) / fileRate;
    // Half beats from the track's start on; every eighth, from the first kick, a bar.
    std::vector<double> lines;
    const double half = 30.0 / bpm;
    // The number of half beats that fit before the first kick. At 120 BPM with the first kick at
    // 0.6 s it is 2, giving lines at 0.1 and 0.35 s, and the kick gets index 2, which addRecord
    // receives as the first bar.
    const auto before = int(std::floor(firstKick / half));
    for (int line = -before; firstKick + line * half < seconds; ++line)
        lines.push_back(firstKick + line * half);
    return addRecord(path, bpm, fileRate, seconds, lines, size_t(before), cue);
}

// The tempo may change along the way, so the lines follow the computed kicks and not a fixed
// period. At least one kick must fit within `seconds`, because the first and last kicks are read
// unconditionally.
ZvObjectPtr<ZvTrack> LockedDecksTest::addLongTrack(double bpm, uint32_t fileRate, double seconds,
                                                   const std::vector<TempoStep>& steps,
                                                   const std::vector<Breakdown>& breakdowns)
{
    // Tempos and breakdowns enter the name in hundredths and step times in whole seconds.
    // scanGridOf keys its cache by this name, so tracks that differ must get different names.
    std::string name = "long" + std::to_string(int(bpm * 100.0)) + "_" + std::to_string(fileRate) + "_" +
                       std::to_string(int(seconds));
    for (const TempoStep& step : steps)
        name += "_" + std::to_string(int(step.seconds)) + "_" + std::to_string(int(step.bpm * 100.0));
    for (const Breakdown& breakdown : breakdowns)
        name += "_b" + std::to_string(int(breakdown.from * 100.0)) + "_" + std::to_string(int(breakdown.to * 100.0));
    const std::string path = PlayerFixture::temporaryPath((name + ".wav").c_str());
    // The grid's lines run through a breakdown on its beats.
    const std::vector<double> kicks = kickTimes(bpm, steps, seconds);
    std::vector<double> arguments{bpm, double(fileRate), seconds};
    for (const TempoStep& step : steps)
        arguments.insert(arguments.end(), {step.seconds, step.bpm});
    for (const Breakdown& breakdown : breakdowns)
        arguments.insert(arguments.end(), {breakdown.from, breakdown.to});
    EXPECT_TRUE(FixtureCache::made(PlayerFixture::recipe("long kicks 1", arguments), path, [&](const std::string& to) {
        // The breakdowns silence only the audio; `kicks` itself stays complete for the grid below.
        return writeKickWav(to, kicksOutside(kicks, breakdowns), fileRate, seconds);
    })) << path;
    // A line on every kick and half way to the next; before the first kick and after the last,
    // at the tempo next to them.
    std::vector<double> lines;
    const double firstHalf = kicks.size() > 1 ? 0.5 * (kicks[1] - kicks[0]) : 30.0 / bpm;
    const auto before = int(std::floor(kicks.front() / firstHalf));
    for (int line = -before; line < 0; ++line)
        lines.push_back(kicks.front() + line * firstHalf);
    for (size_t k = 0; k + 1 < kicks.size(); ++k) {
        lines.push_back(kicks[k]);
        lines.push_back(0.5 * (kicks[k] + kicks[k + 1]));
    }
    lines.push_back(kicks.back());
    return addRecord(path, bpm, fileRate, seconds, lines, size_t(before), kFirstKickSeconds);
}

// Stores the track's row, its cue and its grid, and returns the track looked up by its key. With a
// scanned grid the passed tempo, lines and first bar are not used. Failed expectations do not stop
// it, so a row can exist even though the test has already failed.
ZvObjectPtr<ZvTrack> LockedDecksTest::addRecord(const std::string& path, double bpm, uint32_t fileRate,
                                                double seconds, const std::vector<double>& lines, size_t firstBar,
                                                double cue)
{
    Zelvora::Database::ZvDatabase* database = engine->recordcase->database().get();
    std::vector<int32_t> words;
    if (grid == Grid::Scanned) {
        const ScannedGrid scanned = scanGridOf(path);
        EXPECT_GT(scanned.bpm, 0.0f) << path;
        EXPECT_GT(scanned.words.size(), 1u) << path;
        // The tempo as the scanner stores it: two decimals.
        bpm = std::round(double(scanned.bpm) * 100.0) / 100.0;
        words = scanned.words;
    } else {
        // Bars are stored negated, as the scanner stores them; a line on the first frame is
        // stored one frame on, as it does.
        for (size_t i = 0; i < lines.size(); ++i) {
            // Frame 0 could not carry a bar's minus sign, and a 0 word is the end mark that
            // scanFile strips.
            const auto frame = std::max<int32_t>(1, int32_t(std::lround(lines[i] * fileRate)));
            const bool bar = (i >= firstBar ? i - firstBar : firstBar - i) % 8 == 0;
            words.push_back(bar ? -frame : frame);
        }
    }
    const auto slash = path.rfind('/');
    // In hundredths of a second: 125.5 s gives 12550, which prints as 02:05.50.
    const int total = int(seconds * 100.0);
    char length[32];
    std::snprintf(length, sizeof length, "%02d:%02d.%02d", total / 6000, (total / 100) % 60, total % 100);
    auto row = Zelvora::Database::ZvDatabaseRecord::databaseRecord();
    row->setValueForKey(zv(path.substr(0, slash)).get(), zv("PathOnly").get());
    row->setValueForKey(zv(path.substr(slash + 1)).get(), zv("Filename").get());
    row->setValueForKey(zv("Kicks").get(), zv("Title").get());
    row->setValueForKey(zv(std::to_string(fileRate)).get(), zv("SampleRate").get());
    row->setValueForKey(zv(length).get(), zv("PlayLength").get());
    // The cue is given in seconds and stored in whole milliseconds.
    row->setValueForKey(zv(std::to_string(int(cue * 1000.0))).get(), zv("AutoCue").get());
    row->setValueForKey(zv(std::to_string(bpm)).get(), zv("Bpm").get());
    EXPECT_TRUE(database->insertRecord(u"tracks", row.get()));
    // The key must be read before the insert into cues, which would make its own row the last one.
    const int64_t key = database->lastInsertRowId()->longLongValue();
    // Its first cue sits at the automatic cue.
    EXPECT_TRUE(database->execute(
        zv("insert into cues (TrackKey, Name, Start, Length, Type) values (" + std::to_string(key) +
           ", 'AutoCue', 0, 0, 0)")
            .get()));
    ZvObjectPtr<ZvTrack> track = ZvTrack::trackWithKey(key, database);
    EXPECT_TRUE(track);
    if (track)
        track->setBeatGrid(ZvData::dataWithBytes(words.data(), uint32_t(words.size() * sizeof(int32_t))).get());
    return ZvTrack::trackWithKey(key, database);
}

// Loads a track and waits until its first `seconds` are decoded. Returns false when the deck holds
// no track after loading or when decoding stands still.
bool LockedDecksTest::loadDecodedThrough(uint32_t index, ZvTrack* track, double seconds)
{
    // Only a decoding that makes no progress for this long fails the load.
    constexpr auto kStandingStill = std::chrono::seconds(30);
    ZvControllerPlayer* deck = engine->deck(index);
    auto* unit = engine->player(index);
    EXPECT_TRUE(deck->setProperty(PlayerProperty_Track, 0, 0, track));
    Threads::ZvThread::processPendingMessages();
    if (!deck->track())
        return false;
    // Counted in frames at the engine's rate, whatever the file's own rate, and including the lead
    // before the track.
    const auto needed = uint64_t(kLead + seconds * kRate);
    uint64_t written = 0;
    auto progressed = std::chrono::steady_clock::now();
    for (;;) {
        unit->decoderCache()->runPass();
        Threads::ZvThread::processPendingMessages();
        auto* worker = unit->decompressor();
        const uint64_t now = worker ? worker->framesWritten() : 0;
        // Both are needed: enough frames written, and the deck no longer reporting that it is
        // loading.
        if (now >= needed && !deck->isTrackLoading())
            break;
        // Any change in the count restarts the timer, so a long track may take more than 30 s in
        // total as long as it moves.
        if (now != written) {
            written = now;
            progressed = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - progressed > kStandingStill) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine->settle(index);
    return true;
}

// Its assertions end only this function; a caller that must not go on has to check for a fatal
// failure itself.
void LockedDecksTest::loadKickTracks(double firstBpm, uint32_t firstRate, double secondBpm, uint32_t secondRate,
                                     double seconds)
{
    ASSERT_TRUE(engine->loadByProperty(0, addKickTrack(firstBpm, firstRate, seconds).get()));
    ASSERT_TRUE(engine->loadByProperty(1, addKickTrack(secondBpm, secondRate, seconds).get()));
    play(1.0);
    // Both decks should stand at the first kick, within two frames. The position counts at the
    // engine's rate, so files of different rates share one expected value.
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_NEAR(engine->get(i, PlayerParameter_Position), kLead + kFirstKickSeconds * kRate, 2.0) << i;
}

// Deck 0 starts first and deck 1 about 0.55 s later, so the second start meets a master already
// running. The returned count is taken before any buffer renders after that start.
int64_t LockedDecksTest::startLocked()
{
    for (uint32_t i = 0; i < 2; ++i) {
        engine->send(i, PlayerParameter_QuantizeDisabled, 0.0f);
        engine->send(i, PlayerParameter_SyncToMaster, 1.0f);
    }
    play(0.3);
    engine->send(0, PlayerParameter_BeatSyncedRun, 1.0f);
    play(0.55);
    engine->send(1, PlayerParameter_BeatSyncedRun, 1.0f);
    return rendered();
}

// Sets the cue by moving the deck there, punching it in and moving back. The short plays let the
// engine take up each step before the next one.
void LockedDecksTest::setCueAt(uint32_t deck, float cue)
{
    const float stands = engine->get(deck, PlayerParameter_Position);
    engine->send(deck, PlayerParameter_Position, cue);
    play(0.05);
    engine->send(deck, PlayerParameter_PunchInCue, 0.0f);
    play(0.05);
    // Compared exactly, so `cue` should be a whole frame; a float holds all whole numbers only up
    // to 16777216.
    EXPECT_EQ(engine->get(deck, PlayerParameter_CuePosition), cue);
    engine->send(deck, PlayerParameter_Position, stands);
    play(0.05);
}

void LockedDecksTest::cycle()
{
    // The decoder caches are served before the render and outside the allocation scope, so their
    // allocations are not charged to the render call.
    for (uint32_t i = 0; i < 2; ++i)
        engine->player(i)->decoderCache()->runPass();
    Audio::ZvBufferList* list = card->outputBuffers()->bufferList();
    for (uint32_t i = 0; i < list->count; ++i)
        list->buffers[i].byteSize = bufferFrames * 4;
    {
        TestSupport::RenderAllocationScope scope;
        card->delegate()->soundcardRender(nullptr, now, list, now, card);
        // Frees count as well as allocations, and the sum runs over all cycles since the caller
        // last reset it.
        allocations += scope.allocations() + scope.frees();
    }
    // The clock moves by exactly one buffer for each render, so the result does not depend on how
    // fast the test runs.
    now += double(bufferFrames) / kRate;
}

// Renders whole buffers only and drops the remainder: at 44100 Hz with buffers of 512, 0.05 s is
// 2205 frames and gives 4 buffers. A time shorter than one buffer renders nothing.
void LockedDecksTest::play(double seconds)
{
    for (auto n = int64_t(seconds * kRate / bufferFrames); n > 0; --n)
        cycle();
}

double LockedDecksTest::masterBeatPhase()
{
    float beats = 0.0f;
    EXPECT_TRUE(master->getParameter(MasterParameter_Beats_ReadOnly, 0, 0, &beats));
    // Subtracting the floor gives 0 up to 1 for negative beats too: -0.25 becomes 0.75.
    return double(beats) - std::floor(double(beats));
}

// The phase is tested between buffers, so `within` must not be too small. At 120 BPM a buffer of
// 512 frames at 44100 Hz moves it by about 0.023, and a tolerance under half of that can be
// stepped over. It may return without rendering when the phase already fits.
bool LockedDecksTest::playToMasterPhase(double phase, double within)
{
    // Two beats' worth of buffers at the slowest tempo a test plays.
    for (int i = 0; i < 400; ++i) {
        const double off = std::fabs(masterBeatPhase() - phase);
        // Measures the shorter way round the beat: 0.98 and 0.02 are 0.96 apart directly but 0.04
        // across the wrap.
        if (std::min(off, 1.0 - off) <= within)
            return true;
        cycle();
    }
    return false;
}

// Returns, in seconds, the largest gap between a kick of the second deck in [from, to) and the
// nearest kick of the first. No kicks in the range also gives 0, so callers have to look at
// `counted` before trusting a small result.
double LockedDecksTest::kickDistance(int64_t from, int64_t to, size_t* counted)
{
    const std::vector<int64_t> first = kickOnsets(taps[0]->samples);
    const std::vector<int64_t> second = kickOnsets(taps[1]->samples);
    double worst = 0.0;
    *counted = 0;
    for (int64_t kick : second) {
        if (kick < from || kick >= to)
            continue;
        // Stays at this huge value when the first deck has no kicks at all, so silence there shows
        // up as an enormous distance.
        int64_t nearest = INT64_MAX;
        // All of the first deck's kicks are searched, so a partner just outside the range still
        // counts.
        for (int64_t other : first)
            nearest = std::min(nearest, int64_t(std::llabs(other - kick)));
        worst = std::max(worst, double(nearest) / kRate);
        ++*counted;
    }
    return worst;
}

// Gives a signed offset for each kick, unlike kickDistance: positive where the second deck comes
// after the first, negative where it comes before. Both decks go through the same attack
// measurement, so a bias common to both cancels out.
std::vector<double> LockedDecksTest::kicksAfterTheMasters(int64_t from, int64_t to)
{
    const auto reach = int64_t(kRate / 20);
    const std::vector<int64_t> beats = halfPeakAttacks(taps[0]->samples, kickOnsets(taps[0]->samples), reach);
    const std::vector<int64_t> kicks = halfPeakAttacks(taps[1]->samples, kickOnsets(taps[1]->samples), reach);
    std::vector<double> after;
    // The binary search needs the attacks in ascending order.
    for (auto kick = std::lower_bound(kicks.begin(), kicks.end(), from); kick != kicks.end() && *kick < to; ++kick) {
        int64_t nearest = INT64_MAX;
        for (int64_t beat : beats)
            if (std::llabs(*kick - beat) < std::llabs(nearest))
                nearest = *kick - beat;
        after.push_back(double(nearest) / kRate);
    }
    return after;
}

} // namespace LockedDecks
