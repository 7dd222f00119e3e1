// The pre-listen player's decode-ahead worker over WAV files the test writes: the order of its
// reports, raw files that hold the decoded audio from their first frame, tracks decoded in
// packets of many frames (also resampled, with no frame lost), empty and short paths, failures,
// the 52,920,000-frame cap, a new request cutting a load short, and stop.
#include "audio/engine/ZvDecompressorStream.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvStreamDescription;

namespace {

class Services : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZvFoundationInitialize());
        Accelerate::initializeAccelerate();
        ASSERT_TRUE(Threads::ZvThread::initializeThreadSupport());
        ASSERT_TRUE(Codecs::initializeCodecStatics());
    }
};
[[maybe_unused]] testing::Environment* const gServices = testing::AddGlobalTestEnvironment(new Services);

ZvObjectPtr<ZvString> zs(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

// A PCM WAV of `frames` frames; sample(frame, channel) in [-1, 1) is stored as 16-bit (or
// unsigned 8-bit) integers, written in pieces so that long files need little memory.
std::string writeWav(const std::string& name, uint32_t rate, uint16_t channels, uint64_t frames, uint16_t bits,
                     const std::function<double(uint64_t, uint16_t)>& sample)
{
    const std::string path = TestHome::path() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    const uint16_t bytes = bits / 8;
    const auto dataBytes = static_cast<uint32_t>(frames * channels * bytes);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * channels * bytes);
    put16(uint16_t(channels * bytes));
    put16(bits);
    out.write("data", 4);
    put32(dataBytes);
    std::vector<char> block;
    block.reserve(1 << 20);
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) {
            const double s = sample(f, c);
            if (bits == 16) {
                const auto v = static_cast<int16_t>(std::lround(s * 32767.0));
                block.push_back(char(v & 0xFF));
                block.push_back(char((v >> 8) & 0xFF));
            } else {
                block.push_back(char(static_cast<uint8_t>(std::lround(s * 127.0) + 128)));
            }
        }
        if (block.size() >= (1 << 20) - 16) {
            out.write(block.data(), std::streamsize(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), std::streamsize(block.size()));
    return path;
}

// A different, exactly representable value per frame and channel.
double pattern(uint64_t frame, uint16_t channel)
{
    const auto v = int32_t((frame * 37 + channel * 1000) % 20000) - 10000;
    return double(v) / 32767.0;
}

std::vector<float> readFloats(const std::string& path)
{
    std::vector<float> samples;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return samples;
    float block[4096];
    size_t n;
    while ((n = std::fread(block, sizeof(float), 4096, file)) > 0)
        samples.insert(samples.end(), block, block + n);
    std::fclose(file);
    return samples;
}

long fileBytes(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

// What a delegate call was: 'S' state changed, 'L' length (with the frames), 'F' first frames.
struct Report
{
    char kind;
    uint64_t frames;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) { return out << r.kind << r.frames; }

class Recorder : public ZvDecompressorDelegateStream
{
public:
    void streamStateChanged() override { add({'S', 0}); }
    void streamLengthChanged(uint64_t frames) override { add({'L', frames}); }
    void streamFirstFramesWritten() override { add({'F', 0}); }

    std::vector<Report> reports()
    {
        std::lock_guard guard(mutex_);
        return reports_;
    }
    size_t count()
    {
        std::lock_guard guard(mutex_);
        return reports_.size();
    }
    bool onTestThread()
    {
        std::lock_guard guard(mutex_);
        return sawTestThread_;
    }
    void clear()
    {
        std::lock_guard guard(mutex_);
        reports_.clear();
    }

private:
    void add(Report r)
    {
        std::lock_guard guard(mutex_);
        reports_.push_back(r);
        if (std::this_thread::get_id() == testThread_)
            sawTestThread_ = true;
    }
    std::mutex mutex_;
    std::vector<Report> reports_;
    std::thread::id testThread_ = std::this_thread::get_id();
    bool sawTestThread_ = false;
};

ZvStreamDescription format(uint32_t rate, uint32_t channels)
{
    ZvStreamDescription d = Audio::kZvDefaultStreamDescription;
    d.sampleRate = rate;
    d.channelsPerFrame = channels;
    return d;
}

class ZvDecompressorStreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        worker_ = ZvObjectPtr<ZvDecompressorStream>::adopt(ZvDecompressorStream::alloc()->initWithDelegate(&recorder_));
        ASSERT_TRUE(worker_);
        ZvObjectPtr<ZvString> folder = ZvFileManager::defaultManager()->temporaryDirectory();
        rawPath_ = ZvFileManager::pathByJoining(folder.get(), zs("zvktmp4.raw").get());
    }
    void TearDown() override
    {
        if (worker_)
            worker_->stop();
    }

    std::string channelFile(uint32_t channel)
    {
        return Codecs::rawChannelPath(rawPath_.get(), channel)->UTF8String();
    }

    // Loads `path`, waits for `expected` reports, then proves that no more follow: a short
    // sentinel track loaded afterwards (into raw files of its own, and only then, since a new
    // request cuts a running load short) must report next.
    std::vector<Report> loadAndWait(const std::string& path, const ZvStreamDescription& d, size_t expected)
    {
        static const std::string sentinel = writeWav("sentinel.wav", 44100, 2, kSentinelFrames, 16, pattern);
        ZvObjectPtr<ZvString> sentinelRaw = zs(TestHome::path() + "/sentinel.raw");
        recorder_.clear();
        worker_->loadFile(zs(path).get(), rawPath_.get(), d, 0);
        awaitState([&] { return recorder_.count() >= expected; });
        worker_->loadFile(zs(sentinel).get(), sentinelRaw.get(), format(44100, 2), 0);
        const std::vector<Report> sentinelReports{
            {'L', 0}, {'F', 0}, {'L', kSentinelFrames}, {'S', 0}, {'L', kSentinelFrames}};
        awaitState([&] {
            const std::vector<Report> r = recorder_.reports();
            return r.size() >= 5 && std::equal(r.end() - 5, r.end(), sentinelReports.begin());
        });
        std::vector<Report> r = recorder_.reports();
        r.resize(r.size() - 5);
        return r;
    }

    static constexpr uint64_t kSentinelFrames = 777;
    Recorder recorder_;
    ZvObjectPtr<ZvDecompressorStream> worker_;
    ZvObjectPtr<ZvString> rawPath_;
};

TEST_F(ZvDecompressorStreamTest, WritesTheTrackFromItsFirstFrameAndReportsInOrder)
{
    const uint64_t frames = 100000;
    const std::string wav = writeWav("stereo.wav", 44100, 2, frames, 16, pattern);
    const std::vector<Report> expected{{'L', 0}, {'F', 0}, {'L', frames}, {'S', 0}, {'L', frames}};
    const auto reports = loadAndWait(wav, format(44100, 2), expected.size());
    EXPECT_EQ(reports, expected);
    EXPECT_FALSE(recorder_.onTestThread());

    for (uint16_t channel = 0; channel < 2; ++channel) {
        const std::vector<float> samples = readFloats(channelFile(channel));
        ASSERT_EQ(samples.size(), frames) << "channel " << channel;
        // No lead-in: frame 0 of the file is frame 0 of the track.
        for (uint64_t f : {uint64_t(0), uint64_t(1), uint64_t(8191), uint64_t(8192), uint64_t(54321), frames - 1}) {
            const double want = std::lround(pattern(f, channel) * 32767.0) / 32768.0;
            EXPECT_NEAR(samples[f], want, 1e-6) << "frame " << f << " channel " << channel;
        }
    }
}

TEST_F(ZvDecompressorStreamTest, ShortTrackReportsItsFramesThenStateThenLength)
{
    const uint64_t frames = 20000;  // fewer than five chunks
    const std::string wav = writeWav("short.wav", 44100, 2, frames, 16, pattern);
    const std::vector<Report> expected{{'L', 0}, {'F', 0}, {'L', frames}, {'S', 0}, {'L', frames}};
    const auto reports = loadAndWait(wav, format(44100, 2), expected.size());
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(fileBytes(channelFile(1)), long(frames * 4));
}

TEST_F(ZvDecompressorStreamTest, PathsThatNameNoTrack)
{
    struct Case
    {
        std::string path;
        std::vector<Report> reports;
    };
    const std::vector<Case> cases{
        {"", {{'S', 0}}},                                // empty: the state change alone
        {"ab", {}},                                      // two characters: nothing at all
        {"/no/such/folder/track.wav", {{'L', 0}, {'S', 0}}},
        {TestHome::path() + "/notes.txt", {{'L', 0}, {'S', 0}}},  // no decoder for the extension
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadAndWait(c.path, format(44100, 2), c.reports.size()), c.reports) << "path \"" << c.path << "\"";
}

TEST_F(ZvDecompressorStreamTest, EmptyPathReportsOnlyTheStateChange)
{
    recorder_.clear();
    worker_->loadFile(zs("").get(), rawPath_.get(), format(44100, 2), 0);
    awaitState([this] { return recorder_.count() >= 1 && worker_->isDone(); });
    // A second empty load proves nothing else was queued behind the first report.
    worker_->loadFile(zs("").get(), rawPath_.get(), format(44100, 2), 0);
    awaitState([this] { return recorder_.count() >= 2; });
    const std::vector<Report> expected{{'S', 0}, {'S', 0}};
    EXPECT_EQ(recorder_.reports(), expected);
}

TEST_F(ZvDecompressorStreamTest, UnwritableRawPathEndsTheLoadSilently)
{
    const std::string wav = writeWav("silent.wav", 44100, 2, 1000, 16, pattern);
    rawPath_ = zs(TestHome::path() + "/missing-folder/zvktmp4.raw");
    EXPECT_TRUE(loadAndWait(wav, format(44100, 2), 0).empty());
}

TEST_F(ZvDecompressorStreamTest, ConvertsTheRateAndReportsTheLengthAtTheWrittenRate)
{
    const uint64_t frames = 48000;
    const std::string wav = writeWav("rate48k.wav", 48000, 1, frames, 16,
                                     [](uint64_t f, uint16_t) { return 0.5 * std::sin(f * 0.05); });
    const auto reports = loadAndWait(wav, format(44100, 2), 5);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports.back(), (Report{'L', 44100}));
    EXPECT_EQ(reports[reports.size() - 2], (Report{'S', 0}));
    const long written = fileBytes(channelFile(0)) / 4;
    EXPECT_NEAR(double(written), 44100.0, 200.0);
    EXPECT_EQ(fileBytes(channelFile(1)), fileBytes(channelFile(0))) << "mono goes to both channels";
}

TEST_F(ZvDecompressorStreamTest, DecodesTracksWhosePacketsHoldManyFrames)
{
    // FFmpeg's decoders read in packets of many frames (1152 for MP3, a FLAC block); every
    // frame they deliver must reach the file, not only the whole packets.
    struct Case
    {
        const char* name;
        const char* codec;
        bool lossless;
    };
    const Case cases[] = {{"tone.flac", "-c:a flac", true}, {"tone.mp3", "-c:a libmp3lame -b:a 192k", false}};
    const uint64_t frames = 44100;
    const std::string wav = writeWav("tone.wav", 44100, 2, frames, 16, [](uint64_t f, uint16_t c) {
        return 0.5 * std::sin(2.0 * M_PI * 441.0 * double(f) / 44100.0 + c);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string coded = TestHome::path() + "/" + c.name;
        const std::string command = "ffmpeg -nostdin -v error -y -i '" + wav + "' " + c.codec + " '" + coded + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "the ffmpeg tool could not make the fixture";
        // Waiting for four is enough: the fifth follows on the same thread before the sentinel
        // load can begin, and a load that writes nothing stops at four.
        const auto reports = loadAndWait(coded, format(44100, 2), 4);
        ASSERT_EQ(reports.size(), 5u);
        EXPECT_EQ(reports[0], (Report{'L', 0}));
        EXPECT_EQ(reports[1], (Report{'F', 0}));
        EXPECT_EQ(reports[3], (Report{'S', 0}));
        const uint64_t written = reports[2].frames;
        const uint64_t length = reports[4].frames;
        // All of the track, give or take the encoder's padding, and no more than the file holds.
        EXPECT_NEAR(double(written), double(frames), 1152.0 * 2);
        EXPECT_NEAR(double(length), double(frames), 1152.0 * 2);
        EXPECT_EQ(fileBytes(channelFile(0)), long(written * 4));
        const std::vector<float> samples = readFloats(channelFile(1));
        ASSERT_EQ(samples.size(), written);
        if (c.lossless) {
            for (uint64_t f = 0; f < frames; f += 997) {
                const double want = std::lround(0.5 * std::sin(2.0 * M_PI * 441.0 * double(f) / 44100.0 + 1) * 32767.0) /
                                    32768.0;
                ASSERT_NEAR(samples[f], want, 1e-6) << "frame " << f;
            }
        } else {
            // A half-scale sine holds its level through the middle of the file.
            double sum = 0.0;
            for (uint64_t f = frames / 4; f < frames * 3 / 4; ++f)
                sum += double(samples[f]) * samples[f];
            EXPECT_NEAR(std::sqrt(sum / double(frames / 2)), 0.5 / std::sqrt(2.0), 0.02);
        }
    }
}

TEST_F(ZvDecompressorStreamTest, ResampledCompressedTracksKeepEveryFrame)
{
    // The resampler asks for source frames in amounts that are rarely whole packets; the rest of
    // a packet read for it must come out later, not be lost. A sine shows a lost stretch both as
    // a shorter file and as a phase jump that no single tone fits.
    struct Case
    {
        const char* name;
        const char* codec;
        uint32_t sourceRate;
        uint32_t writerRate;
        uint32_t paddingFrames;  // silence the codec may add to the last packet
        double residualDbAtMost;
    };
    const Case cases[] = {
        {"down.mp3", "-c:a libmp3lame -b:a 256k", 48000, 44100, 0, -30.0},
        {"up.mp3", "-c:a libmp3lame -b:a 256k", 44100, 48000, 0, -30.0},
        {"up.flac", "-c:a flac", 44100, 48000, 0, -60.0},
        {"half.flac", "-c:a flac", 22050, 44100, 0, -60.0},
        {"up.ogg", "-c:a libvorbis -q:a 8", 44100, 48000, 0, -30.0},
        {"up.m4a", "-c:a aac -b:a 256k", 32000, 44100, 1024, -30.0},
    };
    const double toneHz = 997.0;
    const double seconds = 3.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = uint64_t(seconds * c.sourceRate);
        const std::string wav =
            writeWav(std::string(c.name) + ".wav", c.sourceRate, 2, frames, 16, [&](uint64_t f, uint16_t ch) {
                return 0.5 * std::sin(2.0 * M_PI * toneHz * double(f) / c.sourceRate + ch);
            });
        const std::string coded = TestHome::path() + "/" + c.name;
        const std::string command = "ffmpeg -nostdin -v error -y -i '" + wav + "' " + c.codec + " '" + coded + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "the ffmpeg tool could not make the fixture";

        const auto reports = loadAndWait(coded, format(c.writerRate, 2), 4);
        ASSERT_EQ(reports.size(), 5u);
        const uint64_t written = reports[2].frames;
        const double ratio = double(c.writerRate) / c.sourceRate;
        EXPECT_GE(double(written), double(frames) * ratio - 4.0);
        EXPECT_LE(double(written), double(frames + c.paddingFrames) * ratio + 4.0);
        for (uint16_t channel = 0; channel < 2; ++channel) {
            const std::vector<float> samples = readFloats(channelFile(channel));
            ASSERT_EQ(samples.size(), written);
            const size_t margin = 4096;
            ASSERT_GT(samples.size(), 4 * margin);
            EXPECT_LT(residualDb(samples, margin, samples.size() - 2 * margin, 2.0 * M_PI * toneHz / c.writerRate),
                      c.residualDbAtMost)
                << "channel " << channel;
        }
    }
}

TEST_F(ZvDecompressorStreamTest, StopsAtTheCapAndReportsWhatItWrote)
{
    // 25 minutes at 44,100 Hz would be 66,150,000 frames; a mono 8-bit file at 8,000 Hz with
    // more frames than the cap keeps the fixture small.
    const uint64_t frames = ZvDecompressorStream::kMaximumFrames + 200000;
    const std::string wav = writeWav("long.wav", 8000, 1, frames, 8, [](uint64_t f, uint16_t) {
        return (f % 64) < 32 ? 0.25 : -0.25;
    });
    const auto reports = loadAndWait(wav, format(8000, 1), 5);
    ASSERT_EQ(reports.size(), 5u);
    const uint64_t written = reports[2].frames;
    EXPECT_EQ(reports[0], (Report{'L', 0}));
    EXPECT_EQ(reports[1], (Report{'F', 0}));
    EXPECT_EQ(reports[2].kind, 'L');
    EXPECT_GT(written, ZvDecompressorStream::kMaximumFrames);
    EXPECT_LE(written, ZvDecompressorStream::kMaximumFrames + ZvDecompressorStream::kChunkFrames);
    EXPECT_EQ(reports[3], (Report{'S', 0}));
    // The frames really written, not the source's full count.
    EXPECT_EQ(reports[4], (Report{'L', written}));
    EXPECT_EQ(fileBytes(channelFile(0)), long(written * 4));
}

TEST_F(ZvDecompressorStreamTest, ANewRequestReplacesTheLoadInProgress)
{
    const uint64_t longFrames = 30000000;
    const std::string big = writeWav("replaced.wav", 8000, 1, longFrames, 8,
                                     [](uint64_t f, uint16_t) { return (f % 16) < 8 ? 0.5 : -0.5; });
    const std::string small = writeWav("replacement.wav", 44100, 2, 30000, 16, pattern);
    recorder_.clear();
    worker_->loadFile(zs(big).get(), rawPath_.get(), format(8000, 1), 0);
    awaitState([this] { return recorder_.count() >= 2; });  // the long load is writing
    const auto reports = loadAndWait(small, format(44100, 2), 5);
    // The short track's load comes last and complete; the raw file holds it alone.
    ASSERT_GE(reports.size(), 5u);
    const std::vector<Report> tail(reports.end() - 5, reports.end());
    const std::vector<Report> expected{{'L', 0}, {'F', 0}, {'L', 30000}, {'S', 0}, {'L', 30000}};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(fileBytes(channelFile(0)), long(30000 * 4));
}

TEST_F(ZvDecompressorStreamTest, StopEndsTheThreadDuringALoad)
{
    const std::string big = writeWav("stopped.wav", 8000, 1, 30000000, 8,
                                     [](uint64_t f, uint16_t) { return (f % 16) < 8 ? 0.5 : -0.5; });
    worker_->loadFile(zs(big).get(), rawPath_.get(), format(8000, 1), 0);
    awaitState([this] { return recorder_.count() >= 2; });
    worker_->stop();
    EXPECT_FALSE(worker_->hasThread());
    const size_t after = recorder_.count();
    // The load left early: its file is shorter than the track.
    EXPECT_LT(fileBytes(channelFile(0)) / 4, 30000000L);
    // Without a thread nothing is decoded any more; a second stop changes nothing.
    worker_->loadFile(zs(big).get(), rawPath_.get(), format(8000, 1), 0);
    worker_->stop();
    EXPECT_EQ(recorder_.count(), after);
}

} // namespace
