// The deck controller's costs. Render: one deck (player, DJ filter, two empty VST slots)
// rendering 512-frame buffers at 44.1 kHz from a decoded one-minute track with ten events
// queued per buffer, beside the bare player rendering the same track; "above_player_us" is the
// controller's share. Jog: one controller jog event through the deck's scheduleParameters on a
// plug-in thread while the deck plays (a jog wheel sends about a thousand a second), with a
// buffer rendered after every twelve events as the audio thread would. Load: the GUI thread's
// part of a load (the deck's loadTrack, up to the file given to the player unit) of a 40-second
// MP3 behind an ID3 tag (about 640 kB) and of a WAV; the deck's worker finishes each load
// outside the timing. The check of that load that the MP3 decodes, and the decoder it stands for.
#include "app/ZvControllerPlayer.h"
#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvRecordcase.h"
#include "library/ZvTrack.h"
#include "tests/engine/PlayerFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using P = ZvAudioUnitPlayer;

namespace {

constexpr uint32_t kBuffer = 512;
constexpr double kSeconds = 60.0;

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

struct Bench
{
    ZvObjectPtr<ZvEngine> engine;
    ZvObjectPtr<ZvControllerPlayer> deck;
    ZvObjectPtr<P> bare;
    ZvObjectPtr<Recordcase::ZvRecordcase> recordcase;
    PlayerFixture::CallerBuffers buffers{2, kBuffer};
    double time = 0.0;
};

// The library's record of the file at `path`.
ZvObjectPtr<Recordcase::ZvTrack> listTrack(Recordcase::ZvRecordcase* recordcase, const std::string& path)
{
    auto row = Database::ZvDatabaseRecord::databaseRecord();
    const auto slash = path.rfind('/');
    row->setValueForKey(zv(path.substr(0, slash)).get(), zv("PathOnly").get());
    row->setValueForKey(zv(path.substr(slash + 1)).get(), zv("Filename").get());
    row->setValueForKey(zv("44100").get(), zv("SampleRate").get());
    row->setValueForKey(zv("120").get(), zv("Bpm").get());
    recordcase->database()->insertRecord(u"tracks", row.get());
    const int64_t key = recordcase->database()->lastInsertRowId()->longLongValue();
    return Recordcase::ZvTrack::trackWithKey(key, recordcase->database().get());
}

void waitDecoded(P* player)
{
    const auto frames = int64_t(kSeconds * 44100.0);
    while (player->transport()->frameCount() < frames || !player->decompressor()->isDone()) {
        player->decoderCache()->runPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A deck playing a library track and a bare player playing the same file, made once.
Bench& bench()
{
    static Bench* made = [] {
        PlayerFixture::startServices();
        Threads::ZvThread::adoptMainThread();
        ZvDeckTrackReader::install();
        auto* b = new Bench;
        PlayerFixture::TrackShape shape;
        shape.seconds = kSeconds;
        shape.toneHz = 200.0;
        shape.sweepToHz = 2000.0;
        shape.clickLevel = 0.3f;
        const std::string path = PlayerFixture::temporaryPath("deckbench.wav");
        PlayerFixture::writeTrack(path, shape);
        const std::string folder = PlayerFixture::temporaryPath("deckbenchlib");
        ZvFileManager::defaultManager()->createDirectoryAtPath(zv(folder).get());
        b->recordcase = Recordcase::ZvRecordcase::recordcaseWithPath(zv(folder + "/Torvex Library.zvl").get(), nullptr);
        ZvObjectPtr<Recordcase::ZvTrack> track = listTrack(b->recordcase.get(), path);

        b->engine = ZvEngine::engine();
        ZvEngine::setSharedEngine(b->engine.get());
        b->deck = ZvControllerPlayer::controllerPlayer();
        b->engine->setController(0, b->deck.get());
        b->deck->setProperty(P::PlayUnitProperty_TempPath, 0, 0, zv(PlayerFixture::temporaryPath("zvkdeck.raw")).get());
        b->deck->start();
        b->deck->adoptTrack(track.get());
        P* player = b->deck->playerUnit();
        player->setProperty(P::PlayUnitProperty_Track, 0, 0, track.get());
        player->setProperty(P::PlayUnitProperty_TrackPath, 0, 0, zv(path).get());
        waitDecoded(player);
        b->deck->setParameterAtOffset(PlayerParameter_Run, 0, 0, 1.0f, 0);

        b->bare = P::playerUnit();
        b->bare->setProperty(P::PlayUnitProperty_TempPath, 0, 0, zv(PlayerFixture::temporaryPath("zvkbare.raw")).get());
        b->bare->start();
        b->bare->setProperty(P::PlayUnitProperty_TrackPath, 0, 0, zv(path).get());
        waitDecoded(b->bare.get());
        b->bare->setParameter(P::PlayUnitParameter_Run, 0, 0, 1.0f);
        return b;
    }();
    return *made;
}

// Back to the start before the track ends.
void rewind(Bench& b, bool deck)
{
    const float position = float(P::kLeadInFrames);
    if (deck)
        b.deck->setParameterAtOffset(PlayerParameter_Position, 0, 0, position, 0);
    else
        b.bare->setParameter(P::PlayUnitParameter_Position, 0, 0, position);
}

void BM_BarePlayer(benchmark::State& state)
{
    Bench& b = bench();
    uint32_t buffers = 0;
    for (auto _ : state) {
        if (++buffers % 4000 == 0) {
            state.PauseTiming();
            rewind(b, false);
            state.ResumeTiming();
        }
        b.bare->render(b.time, 0, kBuffer, b.buffers.list());
        b.time += double(kBuffer) / 44100.0;
    }
}
BENCHMARK(BM_BarePlayer)->Unit(benchmark::kMicrosecond);

void BM_DeckWithTenEvents(benchmark::State& state)
{
    Bench& b = bench();
    uint32_t buffers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++buffers % 4000 == 0)
            rewind(b, true);
        for (uint32_t e = 0; e < 10; ++e)
            b.deck->setParameterAtOffset(e % 2 ? PlayerParameter_Pitch : PlayerParameter_FilterAmplitude, 0, 3,
                                         e % 2 ? 1.0f + 0.001f * float(e) : -1.0f * float(e), e * 48);
        state.ResumeTiming();
        b.deck->render(b.time, 0, kBuffer, b.buffers.list());
        b.time += double(kBuffer) / 44100.0;
    }
}
BENCHMARK(BM_DeckWithTenEvents)->Unit(benchmark::kMicrosecond);

// The controller's own share: no events, and ten events that fall in one slice.
void BM_DeckEvents(benchmark::State& state)
{
    Bench& b = bench();
    const auto events = uint32_t(state.range(0));
    uint32_t buffers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++buffers % 4000 == 0)
            rewind(b, true);
        for (uint32_t e = 0; e < events; ++e)
            b.deck->setParameterAtOffset(PlayerParameter_Pitch, 0, 0, 1.0f + 0.0001f * float(buffers % 7), 0);
        state.ResumeTiming();
        b.deck->render(b.time, 0, kBuffer, b.buffers.list());
        b.time += double(kBuffer) / 44100.0;
    }
}
BENCHMARK(BM_DeckEvents)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_JogEventOnPluginThread(benchmark::State& state)
{
    Bench& b = bench();
    b.deck->setParameterAtOffset(PlayerParameter_HL_JogWheelResolution, 0, 0, 200.0f, 0);
    for (auto _ : state) {
        double seconds = 0.0;
        std::thread plugin([&] {
            for (int i = 0; i < 12; ++i) {
                const auto start = std::chrono::steady_clock::now();
                b.deck->setParameterAtOffset(PlayerParameter_HL_JogControl, 0, 0, float(i % 5 - 2), 0);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        });
        plugin.join();
        b.deck->render(b.time, 0, kBuffer, b.buffers.list());
        b.time += double(kBuffer) / 44100.0;
        state.SetIterationTime(seconds / 12.0);
    }
}
BENCHMARK(BM_JogEventOnPluginThread)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

// One update-timer tick as the library browser posts it, through the playing deck (its refresh
// work: position, times, BPM, play log) and whatever else observes the tick.
void BM_UpdateTick(benchmark::State& state)
{
    Bench& b = bench();
    ZvObjectPtr<ZvString> name = zv("ZvUpdateTimer");
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    uint32_t ticks = 0;
    for (auto _ : state) {
        if (++ticks % 64 == 0) {
            state.PauseTiming();
            b.deck->render(b.time, 0, kBuffer, b.buffers.list());
            b.time += double(kBuffer) / 44100.0;
            state.ResumeTiming();
        }
        center->postNotificationName(name.get(), nullptr, nullptr);
    }
}
BENCHMARK(BM_UpdateTick)->Unit(benchmark::kMicrosecond);

// A deck of its own that stands while it loads; the tracks' records live in the bench's library.
struct Loader
{
    ZvObjectPtr<ZvControllerPlayer> deck;
    ZvObjectPtr<Recordcase::ZvTrack> mp3;
    ZvObjectPtr<Recordcase::ZvTrack> wav;
};

Loader& loader()
{
    static Loader* made = [] {
        Bench& b = bench();
        auto* l = new Loader;
        const std::string mp3 = PlayerFixture::temporaryPath("deckbenchload.mp3");
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=220:duration=40' "
                                 "-ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=Bench "
                                 "-metadata artist=Bench '" + mp3 + "'";
        if (std::system(make.c_str()) != 0)
            std::abort();
        PlayerFixture::TrackShape shape;
        shape.seconds = 40.0;
        const std::string wav = PlayerFixture::temporaryPath("deckbenchload.wav");
        PlayerFixture::writeTrack(wav, shape);
        l->mp3 = listTrack(b.recordcase.get(), mp3);
        l->wav = listTrack(b.recordcase.get(), wav);
        l->deck = ZvControllerPlayer::controllerPlayer();
        l->deck->setProperty(P::PlayUnitProperty_TempPath, 0, 0, zv(PlayerFixture::temporaryPath("zvkload.raw")).get());
        l->deck->start();
        return l;
    }();
    return *made;
}

// Until the deck's worker has taken the load and decoded the whole track.
void waitLoaded(ZvControllerPlayer* deck)
{
    P* player = deck->playerUnit();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((deck->isTrackLoading() || !player->decompressor()->isDone()) && std::chrono::steady_clock::now() < deadline) {
        player->decoderCache()->runPass();
        Threads::ZvThread::processPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (deck->isTrackLoading())
        std::abort();
}

void BM_LoadOnTheGuiThread(benchmark::State& state)
{
    Loader& l = loader();
    Recordcase::ZvTrack* track = state.range(0) == 0 ? l.mp3.get() : l.wav.get();
    ZvObjectPtr<ZvString> key = zv("Track");
    for (auto _ : state) {
        state.PauseTiming();
        ZvObjectPtr<ZvDictionary> info = ZvDictionary::dictionaryWithObjectForKey(track, key.get());
        // As the track property does before it posts the load.
        l.deck->setTrackLoading(true);
        state.ResumeTiming();
        l.deck->loadTrack(info.get());
        state.PauseTiming();
        waitLoaded(l.deck.get());
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == 0 ? "MP3 behind an ID3 tag" : "WAV");
}
BENCHMARK(BM_LoadOnTheGuiThread)->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMicrosecond);

// The load's check that the MP3 decodes, beside opening the decoder the deck's worker opens.
void BM_LoadCheck(benchmark::State& state)
{
    Loader& l = loader();
    ZvObjectPtr<ZvString> path = l.mp3->path();
    ZvObjectPtr<ZvDictionary> options =
        ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithInt(20).get(), zv("PlayerId").get());
    for (auto _ : state) {
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(Codecs::ZvDecoder::canOpenPath(path.get(), options.get()));
        else
            benchmark::DoNotOptimize(Codecs::ZvDecoder::decoderWithPath(path.get(), options.get()));
    }
    state.SetLabel(state.range(0) == 0 ? "check" : "decoder");
}
BENCHMARK(BM_LoadCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
