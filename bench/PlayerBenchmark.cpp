// The deck player's costs. Render: one deck rendering 512-frame buffers at 44.1 kHz from a
// decoded track, plain, at pitch +8%, with key lock at +8% and while scratching with queued
// timecode speeds; Jump: the render in which a jump lands under key lock; "realtime_pct" is the
// share of the buffer's real-time length (11.6 ms) that one render takes. FarJump: quantized
// jumps and far starts across an 11-minute track at 1,024-frame periods, key lock off (0),
// standard (1) and high quality (2); "worst_pct" is the slowest render of the move's period and
// the second after it, as a share of the period (23.2 ms), "worst_cpu_us" the same render's own
// CPU time, without what other programs took; "silent_periods" the silent periods per move.
// Decode ahead: a 60-second FLAC and MP3 track decoded into the raw files by the worker;
// "x_realtime" is audio seconds per second of wall time.
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformClock.h"
#include "tests/engine/PlayerFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// A started deck with a decoded track of `seconds`, a sweep with clicks written to the temporary
// file `track`; `tempFile` takes the decoded frames.
ZvObjectPtr<Player> startedDeck(double seconds, const char* track, const char* tempFile)
{
    PlayerFixture::startServices();
    PlayerFixture::TrackShape shape;
    shape.seconds = seconds;
    shape.toneHz = 200.0;
    shape.sweepToHz = 2000.0;
    shape.clickLevel = 0.3f;
    const std::string path = PlayerFixture::temporaryPath(track);
    PlayerFixture::writeTrack(path, shape);
    ZvObjectPtr<Player> player = Player::playerUnit();
    player->setProperty(Player::PlayUnitProperty_TempPath, 0, 0,
                        ZvString::stringWithUTF8String(PlayerFixture::temporaryPath(tempFile).c_str()).get());
    player->start();
    player->setProperty(Player::PlayUnitProperty_TrackPath, 0, 0, ZvString::stringWithUTF8String(path.c_str()).get());
    const int64_t frames = int64_t(shape.seconds * shape.rate);
    while (player->transport()->frameCount() < frames || !player->decompressor()->isDone()) {
        player->decoderCache()->runPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return player;
}

// A started deck with a decoded one-minute track, made once.
Player* deck()
{
    static ZvObjectPtr<Player> unit = startedDeck(60.0, "bench.wav", "zvktmp1.raw");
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

constexpr uint32_t kPeriod = 1024;
constexpr double kPeriodSeconds = double(kPeriod) / 44100.0;
constexpr double kLongTrackSeconds = 660.0;
// The jump's period and about a second after it.
constexpr int kRendersAfterJump = 40;

// A started deck with a decoded 11-minute track at its 120 BPM, so that jumps are quantized;
// made once. The raw file is all it reads after the decode.
Player* longDeck()
{
    static ZvObjectPtr<Player> unit = [] {
        ZvObjectPtr<Player> player = startedDeck(kLongTrackSeconds, "bench-long.wav", "zvktmp2.raw");
        player->setProperty(Player::PlayUnitProperty_Bpm, 0, 0,
                            ZvNumber::numberWithDouble(PlayerFixture::TrackShape().bpm).get());
        std::filesystem::remove(PlayerFixture::temporaryPath("bench-long.wav"));
        return player;
    }();
    return unit.get();
}

// Alternating moves from near the start to 9 minutes in and back at +8%: a hot cue pressed while
// the deck plays (quantized), or, for "start", the deck stopped, moved and started in the same
// period. The render of the move's period and the 40 after it are each timed alone.
void FarJump(benchmark::State& state)
{
    Player* player = longDeck();
    const int lock = int(state.range(0));
    const bool fromStop = state.range(1) != 0;
    const auto set = [player](uint32_t id, float value) { player->setParameter(id, 0, 0, value); };
    set(Player::PlayUnitParameter_Run, 0.0f);
    set(Player::PlayUnitParameter_TimeStretchEnabled, 0.0f);
    PlayerFixture::CallerBuffers buffers(2, kPeriod);
    double time = 0.0;
    const auto renderPeriod = [&] {
        player->render(time, 0, kPeriod, buffers.list());
        time += kPeriod;
        benchmark::DoNotOptimize(buffers.channel(0)[0]);
    };
    // Key lock stops at the next render; the quality is chosen while it is off.
    renderPeriod();
    set(Player::PlayUnitParameter_HqTimeStretch, lock == 2 ? 1.0f : 0.0f);
    set(Player::PlayUnitParameter_TimeStretchEnabled, lock != 0 ? 1.0f : 0.0f);
    set(Player::PlayUnitParameter_Tempo, 1.08f);
    set(Player::PlayUnitParameter_Position, float(Player::kLeadInFrames + 20 * 44100));
    set(Player::PlayUnitParameter_Run, 1.0f);
    const float cues[] = {float(Player::kLeadInFrames + 540 * 44100), float(Player::kLeadInFrames + 20 * 44100)};
    using Clock = std::chrono::steady_clock;
    // The thread's own CPU time tells the render's work from the time other programs took.
    const auto cpuNow = [] { return 1e-9 * double(Platform::threadCpuNanoseconds()); };
    double worst = 0.0;
    double worstMove = 0.0;
    double worstCpu = 0.0;
    double worstMoveCpu = 0.0;
    double total = 0.0;
    int64_t renders = 0;
    int64_t moves = 0;
    int64_t silent = 0;
    for (auto _ : state) {
        // Settled before the move, with the cache's worker caught up.
        for (int i = 0; i < 8; ++i) {
            renderPeriod();
            player->decoderCache()->runPass();
        }
        if (fromStop) {
            set(Player::PlayUnitParameter_Run, 0.0f);
            for (int i = 0; i < 4; ++i) {
                renderPeriod();
                player->decoderCache()->runPass();
            }
        }
        double spent = 0.0;
        for (int i = 0; i <= kRendersAfterJump; ++i) {
            const Clock::time_point start = Clock::now();
            const double startCpu = cpuNow();
            if (i == 0) {
                set(Player::PlayUnitParameter_Position, cues[moves % 2]);
                if (fromStop)
                    set(Player::PlayUnitParameter_Run, 1.0f);
            }
            renderPeriod();
            const double cpu = cpuNow() - startCpu;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            spent += seconds;
            worst = std::max(worst, seconds);
            worstCpu = std::max(worstCpu, cpu);
            if (i == 0) {
                worstMove = std::max(worstMove, seconds);
                worstMoveCpu = std::max(worstMoveCpu, cpu);
            }
            // Silence while the cache loads the new place costs the render less than sound.
            const float* left = buffers.channel(0);
            if (std::all_of(left, left + kPeriod, [](float sample) { return sample == 0.0f; }))
                ++silent;
            // The cache's worker follows between periods, as its thread would.
            player->decoderCache()->runPass();
        }
        state.SetIterationTime(spent);
        total += spent;
        renders += kRendersAfterJump + 1;
        // A move that did not land, or key lock not running, would time the wrong thing.
        float heard = 0.0f;
        player->getParameter(Player::PlayUnitParameter_Position, 0, 0, &heard);
        if (std::abs(heard - cues[moves % 2]) > 3.0f * 44100.0f || player->isTimeStretchRunning() != (lock != 0)) {
            state.SkipWithError("the move did not land or key lock is not as asked");
            return;
        }
        ++moves;
    }
    state.counters["worst_us"] = worst * 1e6;
    state.counters["worst_pct"] = 100.0 * worst / kPeriodSeconds;
    state.counters["move_worst_us"] = worstMove * 1e6;
    state.counters["worst_cpu_us"] = worstCpu * 1e6;
    state.counters["move_worst_cpu_us"] = worstMoveCpu * 1e6;
    state.counters["mean_pct"] = renders ? 100.0 * total / double(renders) / kPeriodSeconds : 0.0;
    state.counters["silent_periods"] = moves ? double(silent) / double(moves) : 0.0;
}
BENCHMARK(FarJump)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"keylock", "start"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(60);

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
