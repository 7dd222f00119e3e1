// The deck player's costs. Render: one deck rendering 512-frame buffers at 44.1 kHz from a
// decoded track, plain, at pitch +8%, with key lock at +8% and while scratching with queued
// timecode speeds; Jump: the render in which a jump lands under key lock; "realtime_pct" is the
// share of the buffer's real-time length (11.6 ms) that one render takes. Decode ahead: a
// 60-second FLAC and MP3 track decoded into the raw files by the worker; "x_realtime" is audio
// seconds per second of wall time.
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/engine/PlayerFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Player = ZvAudioUnitPlayer;

namespace {

constexpr uint32_t kBuffer = 512;
constexpr double kBufferSeconds = double(kBuffer) / 44100.0;

// A started deck with a decoded one-minute track, made once.
Player* deck()
{
    static ZvObjectPtr<Player> unit = [] {
        PlayerFixture::startServices();
        PlayerFixture::TrackShape shape;
        shape.seconds = 60.0;
        shape.toneHz = 200.0;
        shape.sweepToHz = 2000.0;
        shape.clickLevel = 0.3f;
        const std::string path = PlayerFixture::temporaryPath("bench.wav");
        PlayerFixture::writeTrack(path, shape);
        ZvObjectPtr<Player> player = Player::playerUnit();
        player->setProperty(Player::PlayUnitProperty_TempPath, 0, 0,
                            ZvString::stringWithUTF8String(PlayerFixture::temporaryPath("zvktmp1.raw").c_str()).get());
        player->start();
        player->setProperty(Player::PlayUnitProperty_TrackPath, 0, 0, ZvString::stringWithUTF8String(path.c_str()).get());
        const int64_t frames = int64_t(shape.seconds * shape.rate);
        while (player->transport()->frameCount() < frames || !player->decompressor()->isDone()) {
            player->decoderCache()->runPass();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return player;
    }();
    return unit.get();
}

void setUp(Player* player, int variant)
{
    const auto set = [player](uint32_t id, float value) { player->setParameter(id, 0, 0, value); };
    set(Player::PlayUnitParameter_Run, 0.0f);
    set(Player::PlayUnitParameter_VinylScratch, 0.0f);
    set(Player::PlayUnitParameter_TimeStretchEnabled, 0.0f);
    set(Player::PlayUnitParameter_Tempo, 1.0f);
    set(Player::PlayUnitParameter_Pitch, 1.0f);
    set(Player::PlayUnitParameter_Position, float(Player::kLeadInFrames));
    if (variant == 1)
        set(Player::PlayUnitParameter_Pitch, 1.08f);
    if (variant == 2) {
        set(Player::PlayUnitParameter_TimeStretchEnabled, 1.0f);
        set(Player::PlayUnitParameter_Tempo, 1.08f);
    }
    if (variant == 3)
        set(Player::PlayUnitParameter_VinylScratch, 1.0f);
    set(Player::PlayUnitParameter_Run, 1.0f);
}

void Render(benchmark::State& state)
{
    Player* player = deck();
    const int variant = int(state.range(0));
    setUp(player, variant);
    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    double time = 0.0;
    int64_t rendered = 0;
    for (auto _ : state) {
        if (variant == 3) {
            // A timecode record's speeds, one per 64-frame block of the buffer.
            for (int i = 0; i < 8; ++i)
                player->setParameter(Player::PlayUnitParameter_VinylSpeedPacket, 0, 0, 0.9f + 0.025f * float(i));
        }
        player->render(time, 0, kBuffer, buffers.list());
        time += kBuffer;
        if (++rendered % 64 == 0) {
            state.PauseTiming();
            player->decoderCache()->runPass();
            if (player->transport()->currentPosition() > 50 * 44100)
                setUp(player, variant);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(buffers.channel(0)[0]);
    }
    state.counters["realtime_pct"] = benchmark::Counter(double(state.iterations()) * kBufferSeconds / 100.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Render)->Arg(0)->ArgName("plain")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Render)->Arg(1)->ArgName("pitch8")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Render)->Arg(2)->ArgName("keylock8")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Render)->Arg(3)->ArgName("scratch")->Unit(benchmark::kMicrosecond)->UseRealTime();

// The render in which a jump lands on a key-locked deck at +8% (a hot cue pressed while it
// plays), a few renders after the one before.
void Jump(benchmark::State& state)
{
    Player* player = deck();
    setUp(player, 2);
    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    double time = 0.0;
    const auto cue = float(Player::kLeadInFrames + 10 * 44100);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 4; ++i) {
            player->render(time, 0, kBuffer, buffers.list());
            time += kBuffer;
        }
        player->decoderCache()->runPass();
        state.ResumeTiming();
        player->setParameter(Player::PlayUnitParameter_Position, 0, 0, cue);
        player->render(time, 0, kBuffer, buffers.list());
        time += kBuffer;
        benchmark::DoNotOptimize(buffers.channel(0)[0]);
    }
    state.counters["realtime_pct"] = benchmark::Counter(double(state.iterations()) * kBufferSeconds / 100.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Jump)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Waits for the end of a load.
class Completion : public ZvDecompressorDelegate
{
public:
    void decompressorStateChanged() override {}
    void decompressorLengthChanged(uint64_t) override {}
    void decompressorWillLoad() override {}
    void decompressorWaveformAdded(ZvMutableData*, float) override {}
    void decompressorWaveformCompleted(ZvMutableData*, float) override
    {
        std::lock_guard guard(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    void decompressorFirstFramesWritten(int32_t) override {}
    void decompressorDidOpenSource(int32_t, float) override {}
    void decompressorThreadWillStart() override {}
    void decompressorThreadDidFinish() override {}
    ZvData* decompressorBeatGridData() override { return nullptr; }
    void wait()
    {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [this] { return done_; });
        done_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

void DecodeAhead(benchmark::State& state, const char* extension)
{
    PlayerFixture::startServices();
    PlayerFixture::TrackShape shape;
    shape.seconds = 60.0;
    shape.toneHz = 200.0;
    shape.sweepToHz = 2000.0;
    shape.clickLevel = 0.3f;
    const std::string wav = PlayerFixture::temporaryPath("decode.wav");
    const std::string coded = PlayerFixture::temporaryPath((std::string("decode.") + extension).c_str());
    PlayerFixture::writeTrack(wav, shape);
    const std::string codec = std::string(extension) == "mp3" ? "-b:a 192k" : "-sample_fmt s16";
    const std::string command = "ffmpeg -loglevel error -y -i '" + wav + "' " + codec + " '" + coded + "'";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("ffmpeg could not make the track");
        return;
    }
    Completion completion;
    ZvObjectPtr<ZvDecompressor> worker = ZvObjectPtr<ZvDecompressor>::adopt(ZvDecompressor::alloc()->initWithDelegate(&completion));
    ZvObjectPtr<ZvString> source = ZvString::stringWithUTF8String(coded.c_str());
    ZvObjectPtr<ZvString> raw = ZvString::stringWithUTF8String(PlayerFixture::temporaryPath("decode.raw").c_str());
    for (auto _ : state) {
        worker->loadFile(source.get(), raw.get(), Audio::kZvDefaultStreamDescription, 0, 0, 384.0f);
        completion.wait();
    }
    worker->stop();
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * shape.seconds, benchmark::Counter::kIsRate);
    std::filesystem::remove(wav);
    std::filesystem::remove(coded);
}
BENCHMARK_CAPTURE(DecodeAhead, flac, "flac")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(DecodeAhead, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
