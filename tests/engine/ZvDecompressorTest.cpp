// The deck's decode-ahead worker: the raw files it writes (a chunk of silence, then the
// track, resampled compressed tracks whole), its waveform overview (its resolution, and its level
// under the owning unit's gain), the order and thread of its reports (also for a track that ends
// while the load is prepared), the loads that fail or are replaced, and loads and the stop
// that come while the thread's message queue is full.
#include "audio/engine/ZvDecompressor.h"

#include "audio/codecs/ZvRawFile.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvData.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"
#include "tests/engine/PlayerFixture.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestThread.h"
#include "tests/support/ZvTestGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

ZvObjectPtr<ZvString> path(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

// Records every report with the thread it came on.
class Recorder : public ZvDecompressorDelegate
{
public:
    struct Report
    {
        std::string what;
        uint64_t value = 0;
        float number = 0.0f;
        uint32_t waveformBytes = 0;
        std::thread::id thread;

        Report(std::string w, uint64_t v = 0, float n = 0.0f, uint32_t bytes = 0,
               std::thread::id on = std::this_thread::get_id())
            : what(std::move(w)), value(v), number(n), waveformBytes(bytes), thread(on)
        {
        }
    };

    void decompressorStateChanged() override { add({"state"}); }
    void decompressorLengthChanged(uint64_t frames) override { add({"length", frames}); }
    void decompressorWillLoad() override { add({"willLoad"}); }
    void decompressorWaveformAdded(ZvMutableData* waveform, float samplesPerPoint) override
    {
        add({"waveAdded", 0, samplesPerPoint, waveform ? waveform->length() : 0});
    }
    void decompressorWaveformCompleted(ZvMutableData* waveform, float samplesPerPoint) override
    {
        std::lock_guard guard(mutex_);
        if (waveform)
            finalWaveform_.assign(waveform->bytes(), waveform->bytes() + waveform->length());
        reports_.push_back({"completed", 0, samplesPerPoint, waveform ? waveform->length() : 0,
                            std::this_thread::get_id()});
        changed_.notify_all();
    }
    void decompressorFirstFramesWritten(int32_t value) override { add({"firstFrames", uint64_t(value)}); }
    void decompressorDidOpenSource(int32_t rate, float samplesPerPoint) override
    {
        add({"opened", uint64_t(rate), samplesPerPoint});
        if (onOpened)
            onOpened();
    }
    void decompressorThreadWillStart() override { add({"threadStart"}); }
    void decompressorThreadDidFinish() override { add({"threadEnd"}); }
    ZvData* decompressorBeatGridData() override
    {
        add({"grid"});
        return grid.get();
    }

    // Waits (at most a minute) until `count` reports named `what` have arrived.
    bool waitFor(const std::string& what, size_t count = 1)
    {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::minutes(1), [&] { return countLocked(what) >= count; });
    }
    std::vector<Report> reports()
    {
        std::lock_guard guard(mutex_);
        return reports_;
    }
    std::vector<uint8_t> finalWaveform()
    {
        std::lock_guard guard(mutex_);
        return finalWaveform_;
    }
    void clear()
    {
        std::lock_guard guard(mutex_);
        reports_.clear();
    }

    ZvObjectPtr<ZvData> grid;
    // Runs on the worker thread after each "opened" report; set before the first load.
    std::function<void()> onOpened;

private:
    size_t countLocked(const std::string& what) const
    {
        size_t n = 0;
        for (const Report& r : reports_)
            n += r.what == what;
        return n;
    }
    void add(Report report)
    {
        report.thread = std::this_thread::get_id();
        std::lock_guard guard(mutex_);
        reports_.push_back(report);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<uint8_t> finalWaveform_;
};

std::vector<float> readRawChannel(const std::string& rawPath, uint32_t channel)
{
    ZvObjectPtr<ZvString> file = Codecs::rawChannelPath(path(rawPath).get(), channel);
    std::ifstream in(file->UTF8String(), std::ios::binary);
    std::vector<float> samples;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        samples.push_back(v);
    return samples;
}

class ZvDecompressorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlayerFixture::startServices();
        worker_ = ZvObjectPtr<ZvDecompressor>::adopt(ZvDecompressor::alloc()->initWithDelegate(&recorder_));
        ASSERT_TRUE(worker_);
        ASSERT_TRUE(recorder_.waitFor("threadStart"));
    }
    void TearDown() override
    {
        if (worker_)
            worker_->stop();
    }

    void load(const std::string& source, const std::string& raw, Audio::ZvStreamDescription format =
                                                                     Audio::kZvDefaultStreamDescription)
    {
        worker_->loadFile(path(source).get(), path(raw).get(), format, 0, 0, 384.0f);
    }

    // Starts a long load and holds the worker in its "opened" report, then fills the worker
    // thread's message queue with posts from elsewhere until it refuses more. The test opens
    // the gate.
    void holdWorkerWithAFullQueue(ZvTestGate& gate)
    {
        PlayerFixture::TrackShape shape;
        shape.seconds = 120.0;
        const std::string source = PlayerFixture::temporaryPath("held.wav");
        ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
        auto thread = std::make_shared<std::atomic<uint32_t>>(0);
        recorder_.onOpened = [&gate, thread] {
            if (thread->exchange(Platform::currentThreadId()) == 0)
                gate.wait();
        };
        load(source, PlayerFixture::temporaryPath("held.raw"));
        ASSERT_TRUE(gate.awaitHeld());
        size_t posted = 0;
        while (Platform::postThreadMessage(thread->load(), Platform::messageUser, 0, 0))
            ++posted;
        EXPECT_GT(posted, 0u);
    }

    Recorder recorder_;
    ZvObjectPtr<ZvDecompressor> worker_;
};

// Opens the gate when the test leaves, so that a failed step cannot leave the worker held.
struct OpenedOnExit
{
    ZvTestGate gate;
    ~OpenedOnExit() { gate.open(); }
};

TEST(ZvDecompressorRules, SamplesPerPointFollowTrackLengthAndRate)
{
    struct Case
    {
        int64_t frames;
        uint32_t sourceRate;
        uint32_t writerRate;
        float requested;
        float expected;
    } cases[] = {
        {39734100, 44100, 44100, 384.0f, 378.0f},   // 901 s: coarse
        {39690000, 44100, 44100, 384.0f, 384.0f},   // 900 s
        {39690000, 44100, 44100, 192.0f, 192.0f},   // a requested 192 stays up to 900 s
        {39734100, 44100, 44100, 192.0f, 378.0f},   // but not beyond
        {1000000, 44100, 48000, 384.0f, 418.0f},    // whole samples per byte at every rate
        {1000000, 44100, 96000, 384.0f, 836.0f},
        {1000000, 44100, 88200, 384.0f, 768.0f},
        {1000000, 44100, 0, 384.0f, 384.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ZvDecompressor::samplesPerPointFor(c.frames, c.sourceRate, c.writerRate, c.requested), c.expected,
                    0.001f)
            << c.frames << " frames, writer " << c.writerRate;
}

TEST(ZvDecompressorRules, WaveformBytesScaleMeanMagnitude)
{
    struct Case
    {
        float mean;
        int byte;
    } cases[] = {{1.0f, 255}, {0.0f, 0}, {0.5f, 183}, {0.69f, 253}, {0.7f, 255}, {2.0f, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZvDecompressor::waveformByte(c.mean), c.byte) << c.mean;
    }
}

TEST_F(ZvDecompressorTest, ShortSourcePathReportsOnlyItsState)
{
    const std::string raw = PlayerFixture::temporaryPath("short.raw");
    for (const char* source : {"a", "ab"}) {
        recorder_.clear();
        load(source, raw);
        ASSERT_TRUE(recorder_.waitFor("state"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> seen;
        for (const auto& r : recorder_.reports())
            seen.push_back(r.what);
        EXPECT_EQ(seen, (std::vector<std::string>{"willLoad", "state"})) << source;
    }
    EXPECT_FALSE(std::filesystem::exists(PlayerFixture::temporaryPath("short0.raw")));
}

TEST_F(ZvDecompressorTest, LoadsThatCannotStartReportFailure)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 0.5;
    const std::string track = PlayerFixture::temporaryPath("failing.wav");
    ASSERT_TRUE(PlayerFixture::writeTrack(track, shape));
    const std::string notes = PlayerFixture::temporaryPath("notes.txt");
    std::ofstream(notes) << "not audio";

    struct Case
    {
        const char* name;
        std::string source;
        std::string raw;
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases{
        {"missing track", PlayerFixture::temporaryPath("no-such-track.wav"), PlayerFixture::temporaryPath("f1.raw"),
         {"willLoad", "willLoad", "state", "length", "opened"}},
        {"no decoder for the file", notes, PlayerFixture::temporaryPath("f2.raw"),
         {"willLoad", "willLoad", "state", "length", "opened"}},
        // The writer cannot be opened: the decoder is never tried.
        {"unwritable raw path", track, PlayerFixture::temporaryPath("no-such-folder/f3.raw"),
         {"willLoad", "willLoad", "state", "length"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.clear();
        load(c.source, c.raw);
        // Loads run in order: once the short one behind it has reported, this one has ended.
        load("ab", c.raw);
        ASSERT_TRUE(recorder_.waitFor("state", 2));
        std::vector<std::string> seen;
        for (const auto& r : recorder_.reports()) {
            seen.push_back(r.what);
            if (r.what == "length" || r.what == "opened") {
                EXPECT_EQ(r.value, 0u) << r.what;
                EXPECT_EQ(r.number, 0.0f) << r.what;
            }
        }
        std::vector<std::string> expected = c.reports;
        expected.insert(expected.end(), {"willLoad", "state"});
        EXPECT_EQ(seen, expected);
        // Nothing is written into a file the writer made.
        const std::string file = Codecs::rawChannelPath(path(c.raw).get(), 0)->UTF8String();
        EXPECT_TRUE(!std::filesystem::exists(file) || std::filesystem::file_size(file) == 0);
    }
}

TEST_F(ZvDecompressorTest, SourceEndingInTheFirstChunksReportsItsEndFirst)
{
    // A tenth of a second: the source ends while the load is still being prepared.
    PlayerFixture::TrackShape shape;
    shape.seconds = 0.1;
    const std::string source = PlayerFixture::temporaryPath("blip.wav");
    const std::string raw = PlayerFixture::temporaryPath("blip.raw");
    ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
    load(source, raw);
    // Asked for only now, so that it does not cut the first load short; the first load's last
    // report comes before it on the worker's thread.
    ASSERT_TRUE(recorder_.waitFor("state"));
    load("ab", raw);
    ASSERT_TRUE(recorder_.waitFor("state", 2));

    const auto frames = uint64_t(shape.seconds * shape.rate);
    const uint64_t written = frames + ZvDecompressor::kChunkFrames;
    std::vector<std::string> seen;
    std::vector<uint64_t> lengths;
    for (const auto& r : recorder_.reports()) {
        if (r.what == "threadStart")
            continue;
        seen.push_back(r.what);
        if (r.what == "length")
            lengths.push_back(r.value);
    }
    // The end (frames written, then the whole waveform) comes before the prepared load's state
    // and expected length; the decode loop then has nothing left to do.
    const std::vector<std::string> expected = {"willLoad", "willLoad", "opened", "grid",     "firstFrames", "length",
                                               "completed", "state",   "length", "willLoad", "state"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lengths, (std::vector<uint64_t>{written, frames}));
    EXPECT_EQ(readRawChannel(raw, 0).size(), written);
    EXPECT_EQ(recorder_.finalWaveform().size(), size_t(written / 384));
}

// The owner of a real deck worker is a unit: its parameter 32 (decibels) sets the waveform's
// gain. `refuses` answers no value, which counts as 0 dB.
class GainUnit : public ZvAudioUnit, public Recorder
{
public:
    GainUnit(float decibels, bool refuses) : decibels_(decibels), refuses_(refuses) {}
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override
    {
        if (id != 32 || scope != kZvAudioUnitScopeGlobal || element != 0 || refuses_)
            return false;
        *value = decibels_;
        return true;
    }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}

private:
    float decibels_;
    bool refuses_;
};

// A stereo float WAV whose channels alternate in sign every sample at levels `left` and
// `right`: every window of it has the same mean magnitude.
bool writeSquare(const std::string& file, uint32_t frames, float left, float right)
{
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 8);
    out.write("WAVEfmt ", 8);
    u32(16), u16(3), u16(2), u32(44100), u32(44100 * 8), u16(8), u16(32);
    out.write("data", 4);
    u32(frames * 8);
    for (uint32_t f = 0; f < frames; ++f) {
        const float sign = f % 2 ? -1.0f : 1.0f;
        const float frame[2] = {sign * left, sign * right};
        out.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    return bool(out);
}

TEST(ZvDecompressorWaveform, FollowsTheOwningUnitsGain)
{
    PlayerFixture::startServices();
    const float left = 0.25f, right = 0.125f;
    const std::string source = PlayerFixture::temporaryPath("square.wav");
    ASSERT_TRUE(writeSquare(source, 44100, left, right));
    struct Case
    {
        float decibels;
        bool refuses;
    };
    for (const Case& c : {Case{0.0f, false}, Case{-6.0f, false}, Case{-20.0f, false}, Case{6.0f, false},
                          Case{-20.0f, true}}) {
        SCOPED_TRACE(testing::Message() << c.decibels << " dB" << (c.refuses ? ", not answered" : ""));
        auto* owner = new GainUnit(c.decibels, c.refuses);
        auto unit = ZvObjectPtr<ZvAudioUnit>::adopt(owner);
        auto worker = ZvObjectPtr<ZvDecompressor>::adopt(ZvDecompressor::alloc()->initWithDelegate(owner));
        ASSERT_TRUE(worker);
        worker->loadFile(path(source).get(), path(PlayerFixture::temporaryPath("square.raw")).get(),
                         Audio::kZvDefaultStreamDescription, 0, 0, 384.0f);
        const bool completed = owner->waitFor("completed");
        worker->stop();
        ASSERT_TRUE(completed);

        // Both channels mixed at 0.7, times twice the unit's gain, at 1.44 x 255 per unit.
        const double gain = 2.0 * std::pow(10.0, 0.05 * (c.refuses ? 0.0 : c.decibels));
        const double level = 0.7 * (left + right) * gain * 1.44 * 255.0;
        const int expected = level >= 255.0 ? 255 : int(level);
        const std::vector<uint8_t> waveform = owner->finalWaveform();
        ASSERT_EQ(waveform.size(), (44100u + ZvDecompressor::kChunkFrames) / 384);
        // Past the points of the chunk of silence (and the one that straddles its end).
        const size_t firstTrackPoint = ZvDecompressor::kChunkFrames / 384 + 1;
        EXPECT_EQ(waveform[firstTrackPoint - 2], 0);
        for (size_t i = firstTrackPoint; i < waveform.size(); ++i)
            ASSERT_EQ(int(waveform[i]), expected) << "point " << i;
    }
}

TEST_F(ZvDecompressorTest, WaveformResolutionOfALoad)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 1.0;
    const std::string source = PlayerFixture::temporaryPath("resolution.wav");
    ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
    struct Case
    {
        uint32_t writerRate;
        float requested;
        float samplesPerPoint;
    };
    const Case cases[] = {
        {44100, 384.0f, 384.0f},
        {44100, 192.0f, 192.0f},  // a requested 192 is kept
        {44100, 100.0f, 384.0f},  // anything else is replaced
        {48000, 384.0f, 418.0f},  // 384 x 48000 / 44100 in whole samples
        {22050, 192.0f, 192.0f},
        {22050, 384.0f, 192.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.writerRate << " Hz, " << c.requested << " asked");
        recorder_.clear();
        Audio::ZvStreamDescription format = Audio::kZvDefaultStreamDescription;
        format.sampleRate = c.writerRate;
        worker_->loadFile(path(source).get(), path(PlayerFixture::temporaryPath("resolution.raw")).get(), format, 0,
                          0, c.requested);
        ASSERT_TRUE(recorder_.waitFor("completed"));
        float opened = -1.0f, completed = -1.0f;
        uint32_t bytes = 0;
        for (const auto& r : recorder_.reports()) {
            if (r.what == "opened")
                opened = r.number;
            if (r.what == "completed")
                completed = r.number, bytes = r.waveformBytes;
        }
        EXPECT_FLOAT_EQ(opened, c.samplesPerPoint);
        EXPECT_FLOAT_EQ(completed, c.samplesPerPoint);
        EXPECT_FLOAT_EQ(worker_->samplesPerPoint(), c.samplesPerPoint);
        // One byte per window of the written samples; a fraction of a window carries on.
        EXPECT_NEAR(double(bytes), double(worker_->framesWritten()) / c.samplesPerPoint, 1.0);
    }
}

TEST_F(ZvDecompressorTest, RawFilesHoldSilenceThenTheTrack)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 3.0;
    shape.toneHz = 300.0;
    shape.sweepToHz = 3000.0;
    shape.clickLevel = 0.3f;
    const std::string source = PlayerFixture::temporaryPath("track.wav");
    const std::string raw = PlayerFixture::temporaryPath("deck.raw");
    ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
    load(source, raw);
    ASSERT_TRUE(recorder_.waitFor("completed"));

    const auto frames = size_t(shape.seconds * shape.rate);
    EXPECT_EQ(worker_->framesWritten(), frames + ZvDecompressor::kChunkFrames);
    EXPECT_NEAR(worker_->decodedLength(), double(frames + ZvDecompressor::kChunkFrames), 0.5);
    EXPECT_TRUE(worker_->isLoaded());
    EXPECT_FLOAT_EQ(worker_->expectedLength(), float(frames));
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<float> written = readRawChannel(raw, c);
        const std::vector<float> expected = PlayerFixture::trackSamples(shape, c);
        ASSERT_EQ(written.size(), frames + ZvDecompressor::kChunkFrames);
        for (size_t i = 0; i < ZvDecompressor::kChunkFrames; ++i) {
            ASSERT_LT(std::fabs(written[i]), 1e-9f) << "channel " << c << " frame " << i;
        }
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_NEAR(written[i + ZvDecompressor::kChunkFrames], expected[i], 1e-6f) << "channel " << c << " frame " << i;
        }
    }
}

TEST_F(ZvDecompressorTest, ResampledCompressedTracksKeepEveryFrame)
{
    // Compressed tracks come in packets of many frames, the resampler asks for other amounts:
    // what it does not take of a packet now must reach the file later. A lost stretch shows as
    // a shorter file and as a phase jump in the tone.
    struct Case
    {
        const char* name;
        const char* codec;
        uint32_t sourceRate;
        uint32_t writerRate;
        double residualDbAtMost;
    };
    const Case cases[] = {
        {"deck-down.mp3", "-c:a libmp3lame -b:a 256k", 48000, 44100, -30.0},
        {"deck-up.flac", "-c:a flac", 44100, 48000, -60.0},
        {"deck-half.flac", "-c:a flac", 22050, 44100, -60.0},
        {"deck-up.ogg", "-c:a libvorbis -q:a 8", 44100, 48000, -30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture::TrackShape shape;
        shape.seconds = 3.0;
        shape.rate = c.sourceRate;
        shape.toneHz = shape.sweepToHz = 997.0;
        const std::string wav = PlayerFixture::temporaryPath((std::string(c.name) + ".wav").c_str());
        const std::string coded = PlayerFixture::temporaryPath(c.name);
        const std::string raw = PlayerFixture::temporaryPath((std::string(c.name) + ".raw").c_str());
        ASSERT_TRUE(PlayerFixture::writeTrack(wav, shape));
        const std::string command = "ffmpeg -nostdin -v error -y -i '" + wav + "' " + c.codec + " '" + coded + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "the ffmpeg tool could not make the fixture";

        recorder_.clear();
        Audio::ZvStreamDescription format = Audio::kZvDefaultStreamDescription;
        format.sampleRate = c.writerRate;
        load(coded, raw, format);
        ASSERT_TRUE(recorder_.waitFor("completed"));

        const double expected = shape.seconds * c.writerRate + ZvDecompressor::kChunkFrames;
        EXPECT_NEAR(double(worker_->framesWritten()), expected, 4.0);
        // The decoded length counts at the source's rate.
        EXPECT_NEAR(worker_->decodedLength(), double(worker_->framesWritten()) * c.sourceRate / c.writerRate, 1e-6);
        for (uint32_t channel = 0; channel < 2; ++channel) {
            const std::vector<float> written = readRawChannel(raw, channel);
            ASSERT_EQ(written.size(), worker_->framesWritten());
            // The tone, after the chunk of silence and away from both ends.
            const size_t from = ZvDecompressor::kChunkFrames + 4096;
            ASSERT_GT(written.size(), from + 3 * 4096);
            EXPECT_LT(residualDb(written, from, written.size() - from - 4096, 2.0 * M_PI * shape.toneHz / c.writerRate),
                      c.residualDbAtMost)
                << "channel " << channel;
        }
    }
}

TEST_F(ZvDecompressorTest, NewLoadStartsWithoutTheCutTracksLeftover)
{
    // A load cut short mid-track leaves the rest of a decoded packet behind; the next track's
    // file must begin with that track, exactly as long as it is.
    struct Track
    {
        const char* name;
        double seconds;
        double toneHz;
    };
    const Track tracks[] = {{"cut.flac", 30.0, 440.0}, {"next.flac", 2.0, 997.0}};
    std::string coded[2];
    for (int i = 0; i < 2; ++i) {
        PlayerFixture::TrackShape shape;
        shape.seconds = tracks[i].seconds;
        shape.toneHz = shape.sweepToHz = tracks[i].toneHz;
        const std::string wav = PlayerFixture::temporaryPath((std::string(tracks[i].name) + ".wav").c_str());
        coded[i] = PlayerFixture::temporaryPath(tracks[i].name);
        ASSERT_TRUE(PlayerFixture::writeTrack(wav, shape));
        const std::string command = "ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a flac '" + coded[i] + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "the ffmpeg tool could not make the fixture";
    }
    const std::string raw = PlayerFixture::temporaryPath("cut.raw");
    Audio::ZvStreamDescription format = Audio::kZvDefaultStreamDescription;
    format.sampleRate = 48000;
    load(coded[0], raw, format);
    ASSERT_TRUE(recorder_.waitFor("firstFrames"));
    load(coded[1], raw, format);
    ASSERT_TRUE(recorder_.waitFor("opened", 2));
    ASSERT_TRUE(recorder_.waitFor("completed"));
    // The one completion came after the second track opened: the first was cut, not finished.
    std::vector<std::string> order;
    for (const auto& r : recorder_.reports())
        if (r.what == "opened" || r.what == "completed")
            order.push_back(r.what);
    ASSERT_EQ(order, (std::vector<std::string>{"opened", "opened", "completed"}));

    EXPECT_NEAR(double(worker_->framesWritten()), tracks[1].seconds * 48000 + ZvDecompressor::kChunkFrames, 4.0);
    const std::vector<float> written = readRawChannel(raw, 0);
    ASSERT_EQ(written.size(), worker_->framesWritten());
    // The new tone from the resampler's first settled frames on.
    const size_t from = ZvDecompressor::kChunkFrames + 64;
    EXPECT_LT(residualDb(written, from, written.size() - from - 64, 2.0 * M_PI * tracks[1].toneHz / 48000), -60.0);
}

TEST_F(ZvDecompressorTest, ReportsArriveInOrderOnTheWorkerThread)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 5.0;  // 27 chunks of the track
    const std::string source = PlayerFixture::temporaryPath("order.wav");
    ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
    recorder_.grid = ZvData::dataWithBytes("\x01\0\0\0", 4);
    const std::thread::id caller = std::this_thread::get_id();
    load(source, PlayerFixture::temporaryPath("order.raw"));
    ASSERT_TRUE(recorder_.waitFor("completed"));

    std::vector<std::string> seen;
    std::thread::id worker;
    for (const auto& r : recorder_.reports()) {
        if (r.what == "threadStart") {
            worker = r.thread;
            continue;
        }
        EXPECT_EQ(r.thread, worker) << r.what;
        seen.push_back(r.what);
    }
    EXPECT_NE(worker, caller);
    // 3 chunks while preparing (silence + 2), then 26 in the loop: reports after the loop's 2nd
    // and 12th and 22nd chunk.
    const std::vector<std::string> expected = {"willLoad",    "willLoad", "opened",    "grid",      "firstFrames",
                                               "state",       "length",   "waveAdded", "waveAdded", "waveAdded",
                                               "length",      "completed"};
    EXPECT_EQ(seen, expected);
    const auto reports = recorder_.reports();
    const size_t frames = size_t(shape.seconds * shape.rate) + ZvDecompressor::kChunkFrames;
    // Whole windows only; the open one at the end carries no byte.
    EXPECT_EQ(reports.back().waveformBytes, uint32_t(frames / 384));
    EXPECT_EQ(recorder_.finalWaveform().size(), reports.back().waveformBytes);
    // The first points are the silence chunk; a half-scale tone at gain 2 x 0.7 x 1.8 ... clips.
    EXPECT_EQ(recorder_.finalWaveform()[0], 0);
    EXPECT_GT(recorder_.finalWaveform()[100], 100);
}

TEST_F(ZvDecompressorTest, MonoSourceFillsBothChannels)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 1.0;
    shape.channels = 1;
    const std::string source = PlayerFixture::temporaryPath("mono.wav");
    const std::string raw = PlayerFixture::temporaryPath("mono.raw");
    ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
    load(source, raw);
    ASSERT_TRUE(recorder_.waitFor("completed"));
    const std::vector<float> left = readRawChannel(raw, 0);
    const std::vector<float> right = readRawChannel(raw, 1);
    ASSERT_EQ(left.size(), right.size());
    const std::vector<float> expected = PlayerFixture::trackSamples(shape, 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(left[i + ZvDecompressor::kChunkFrames], expected[i], 1e-6f) << i;
        ASSERT_NEAR(right[i + ZvDecompressor::kChunkFrames], expected[i], 1e-6f) << i;
    }
}

TEST_F(ZvDecompressorTest, NewLoadReplacesTheRunningOne)
{
    PlayerFixture::TrackShape longShape;
    longShape.seconds = 120.0;
    PlayerFixture::TrackShape shortShape;
    shortShape.seconds = 1.0;
    const std::string longSource = PlayerFixture::temporaryPath("long.wav");
    const std::string shortSource = PlayerFixture::temporaryPath("short.wav");
    ASSERT_TRUE(PlayerFixture::writeTrack(longSource, longShape));
    ASSERT_TRUE(PlayerFixture::writeTrack(shortSource, shortShape));
    const std::string raw = PlayerFixture::temporaryPath("replace.raw");
    load(longSource, raw);
    ASSERT_TRUE(recorder_.waitFor("firstFrames"));
    load(shortSource, raw);
    ASSERT_TRUE(recorder_.waitFor("completed"));
    // The long load never completed: the one completion is the short track's.
    size_t completions = 0;
    for (const auto& r : recorder_.reports())
        completions += r.what == "completed";
    EXPECT_EQ(completions, 1u);
    EXPECT_EQ(worker_->framesWritten(), size_t(shortShape.rate) + ZvDecompressor::kChunkFrames);
    EXPECT_EQ(readRawChannel(raw, 0).size(), size_t(shortShape.rate) + ZvDecompressor::kChunkFrames);
}

TEST_F(ZvDecompressorTest, LoadAskedForWhileAnotherIsSetUpCutsItShort)
{
    // A two-minute track, then a one-second one.
    std::string sources[2];
    for (int i = 0; i < 2; ++i) {
        PlayerFixture::TrackShape shape;
        shape.seconds = i == 0 ? 120.0 : 1.0;
        sources[i] = PlayerFixture::temporaryPath(i == 0 ? "setup-long.wav" : "setup-short.wav");
        ASSERT_TRUE(PlayerFixture::writeTrack(sources[i], shape));
    }
    const std::string raw = PlayerFixture::temporaryPath("setup.raw");

    // The long load is held after its decoder opened, before its decode loop begins, until the
    // short one has been asked for.
    struct Hold
    {
        std::binary_semaphore opened{0};
        std::binary_semaphore asked{0};
        std::atomic<bool> next{true};
    };
    auto hold = std::make_shared<Hold>();  // the worker may outlive this body on a failure
    recorder_.onOpened = [hold] {
        if (hold->next.exchange(false)) {
            hold->opened.release();
            hold->asked.try_acquire_for(std::chrono::minutes(1));
        }
    };
    load(sources[0], raw);
    ASSERT_TRUE(hold->opened.try_acquire_for(std::chrono::minutes(1)));
    load(sources[1], raw);
    hold->asked.release();
    ASSERT_TRUE(recorder_.waitFor("completed"));

    // The long track's first chunks are written, but it never decodes on: the first completion
    // is the short track's, with its waveform.
    const size_t shortFrames = size_t(PlayerFixture::TrackShape{}.rate) + ZvDecompressor::kChunkFrames;
    std::vector<std::string> loads;
    for (const auto& r : recorder_.reports()) {
        if (r.what == "opened" || r.what == "completed")
            loads.push_back(r.what);
        if (r.what == "completed") {
            EXPECT_EQ(r.waveformBytes, uint32_t(shortFrames / 384));
            break;
        }
    }
    EXPECT_EQ(loads, (std::vector<std::string>{"opened", "opened", "completed"}));
    EXPECT_EQ(worker_->framesWritten(), shortFrames);
    EXPECT_EQ(readRawChannel(raw, 0).size(), shortFrames);
}

TEST_F(ZvDecompressorTest, StopDuringDecodingEndsTheThread)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 120.0;
    const std::string source = PlayerFixture::temporaryPath("stop.wav");
    ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
    load(source, PlayerFixture::temporaryPath("stop.raw"));
    ASSERT_TRUE(recorder_.waitFor("firstFrames"));
    worker_->stop();
    EXPECT_TRUE(recorder_.waitFor("threadEnd"));
    EXPECT_LT(worker_->framesWritten(), uint64_t(shape.seconds * shape.rate));
    size_t completions = 0;
    for (const auto& r : recorder_.reports())
        completions += r.what == "completed";
    EXPECT_EQ(completions, 0u);
}

// Loads and the stop are the worker's own requests, not messages to its thread: a queue that
// posts from elsewhere have filled loses neither.
TEST_F(ZvDecompressorTest, ALoadAskedForWhileTheThreadsQueueIsFullStillRuns)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 1.0;
    const std::string source = PlayerFixture::temporaryPath("after-flood.wav");
    const std::string raw = PlayerFixture::temporaryPath("after-flood.raw");
    ASSERT_TRUE(PlayerFixture::writeTrack(source, shape));
    OpenedOnExit held;
    holdWorkerWithAFullQueue(held.gate);

    load(source, raw);
    held.gate.open();
    ASSERT_TRUE(recorder_.waitFor("completed"));
    const size_t frames = size_t(shape.rate) + ZvDecompressor::kChunkFrames;
    EXPECT_EQ(worker_->framesWritten(), frames);
    EXPECT_EQ(readRawChannel(raw, 0).size(), frames);
}

TEST_F(ZvDecompressorTest, StopEndsTheThreadWhoseQueueIsFull)
{
    OpenedOnExit held;
    holdWorkerWithAFullQueue(held.gate);
    {
        TestThread stopper([&] { worker_->stop(); });
        held.gate.open();
    }
    EXPECT_TRUE(recorder_.waitFor("threadEnd"));
    size_t completions = 0;
    for (const auto& r : recorder_.reports())
        completions += r.what == "completed";
    EXPECT_EQ(completions, 0u);
}

} // namespace
