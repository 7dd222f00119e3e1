// Decoding speed of the codec layer next to FFmpeg's own command-line decoder, on the same
// generated files (60 s of stereo at 44100 Hz): MP3 and FLAC through our FFmpeg decoder, WAV
// through libsndfile, all to interleaved 32-bit float. "frames_per_second" is what to compare:
// Decode/<format> against FfmpegTool/<format> (the ffmpeg process writing f32le to a pipe
// that is thrown away). The process's start-up costs as much as a minute of decoding, so the
// tool's rows also give "frames_per_second_after_startup", with the start-up (measured once
// as FfmpegTool/startup) taken off: that is the figure our overhead is judged against.
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Zelvora;
using namespace Zelvora::Codecs;

namespace {

constexpr int kSeconds = 60;
constexpr int64_t kFrames = int64_t(kSeconds) * 44100;

struct Format
{
    const char* extension;
    const char* arguments;
};
const Format kFormats[] = {
    {"mp3", "-c:a libmp3lame -b:a 192k"},
    {"flac", "-c:a flac"},
    {"wav", "-c:a pcm_s16le"},
};

// Starts the services and makes the files once per process.
const std::string& benchFolder()
{
    static const std::string folder = [] {
        ZvFoundationInitialize();
        initializeCodecStatics();
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvex-codecbench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return std::string();
        for (const Format& format : kFormats) {
            const std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*440*t)+0.1*(random(0)-0.5)|"
                "0.3*sin(2*PI*660*t)+0.1*(random(1)-0.5)':s=44100:d=" +
                std::to_string(kSeconds) + "\" " + format.arguments + " " + pattern + "/bench." + format.extension;
            if (std::system(command.c_str()) != 0)
                return std::string();
        }
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return pattern;
    }();
    return folder;
}

std::string fileFor(int index)
{
    return benchFolder() + "/bench." + kFormats[index].extension;
}

void Decode(benchmark::State& state)
{
    const int index = int(state.range(0));
    state.SetLabel(kFormats[index].extension);
    if (benchFolder().empty()) {
        state.SkipWithError("the ffmpeg tool could not make the files");
        return;
    }
    ZvObjectPtr<ZvString> path = ZvString::stringWithUTF8String(fileFor(index).c_str());
    ZvObjectPtr<ZvDictionary> options =
        ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithInt(10).get(), ZvDecoderPlayerId);
    int64_t frames = 0;
    for (auto _ : state) {
        ZvObjectPtr<ZvDecoder> decoder = ZvDecoder::decoderWithPath(path.get(), options.get());
        if (!decoder) {
            state.SkipWithError("the decoder did not open");
            return;
        }
        Audio::ZvStreamDescription description{};
        decoder->streamFormat(&description);
        ZvObjectPtr<Audio::ZvAudioBuffers> buffers = Audio::ZvAudioBuffers::buffersWithFormat(description, 8192);
        const uint32_t packets = std::max(8192 / std::max(decoder->framesPerPacket(), 1u), 1u);
        while (const uint32_t got = decoder->read(packets, buffers->bufferList(), 0))
            frames += got;
        benchmark::DoNotOptimize(buffers->bufferList()->buffers[0].data);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

double runSeconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const kStartupCommand = "ffmpeg -nostdin -v error -f lavfi -i anullsrc -t 0 -f null - > /dev/null";

// The fastest of a few start-ups of the tool that decode nothing.
double startupSeconds()
{
    static const double seconds = [] {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double s = runSeconds(kStartupCommand);
            if (s >= 0.0)
                best = std::min(best, s);
        }
        return best;
    }();
    return seconds;
}

// The wall time of one ffmpeg process per iteration.
void FfmpegTool(benchmark::State& state)
{
    const int index = int(state.range(0));
    const bool startupOnly = index < 0;
    state.SetLabel(startupOnly ? "startup" : kFormats[index].extension);
    if (benchFolder().empty()) {
        state.SkipWithError("the ffmpeg tool could not make the files");
        return;
    }
    const std::string command =
        startupOnly ? std::string(kStartupCommand) : "ffmpeg -nostdin -v error -i " + fileFor(index) + " -f f32le - > /dev/null";
    int64_t frames = 0;
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const double seconds = runSeconds(command);
        if (seconds < 0.0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
        frames += startupOnly ? 0 : kFrames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    if (!startupOnly) {
        const double decoding = total - double(runs) * startupSeconds();
        if (decoding > 0.0)
            state.counters["frames_per_second_after_startup"] = double(frames) / decoding;
    }
}

} // namespace

BENCHMARK(Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FfmpegTool)->DenseRange(-1, 2)->Unit(benchmark::kMillisecond)->UseManualTime();
