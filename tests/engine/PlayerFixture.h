// Generated tracks and small helpers for the deck player and decode-ahead worker tests: a
// float WAV writer for a tone or sweep with clicks on the beat, the services the players need,
// a caller's buffer list and a started deck rendered from a test loop. Used by one test thread
// at a time.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/AllocationHook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <cstdint>
#include <string>
#include <vector>

namespace PlayerFixture {

// A generated track: a tone gliding linearly from toneHz to sweepToHz at half scale, plus a
// 64-frame click of clickLevel on every beat. Channel c is channel 0 times (1 - 0.2 c).
struct TrackShape
{
    double seconds = 30.0;
    uint32_t rate = 44100;
    uint32_t channels = 2;
    double bpm = 120.0;
    double toneHz = 440.0;
    double sweepToHz = 440.0;
    float clickLevel = 0.0f;
};

// The samples of one channel.
std::vector<float> trackSamples(const TrackShape& shape, uint32_t channel);
// Writes the track as a 32-bit float WAV file; false when the file cannot be written. Within a
// test run each shape is computed once (FixtureCache): a long track costs a row seconds.
bool writeTrack(const std::string& path, const TrackShape& shape);
// A FixtureCache recipe: the generator's name and every argument that decides what it makes,
// written exactly (a name's rounded tempo would let two tracks share a file).
std::string recipe(const char* generator, const std::vector<double>& arguments);
// Writes equally long channels as a 32-bit float WAV file at `rate`; false when it cannot.
bool writeWav(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t rate);
// The track's beat grid: the frame of every half beat, as the grid analyser places it.
std::vector<int32_t> gridFrames(const TrackShape& shape);

// Foundation, vector maths, threads, codec and unit statics; later calls do nothing.
void startServices();
// A path in the process's private temporary folder.
std::string temporaryPath(const char* name);
// A started master clock at 44.1 kHz and `bpm`; null when it will not start.
Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitClock> runningClock(float bpm);

// A caller's list of `channels` mono float buffers of `frames` frames.
class CallerBuffers
{
public:
    CallerBuffers(uint32_t channels, uint32_t frames);
    ~CallerBuffers();
    CallerBuffers(const CallerBuffers&) = delete;
    CallerBuffers& operator=(const CallerBuffers&) = delete;
    Zelvora::Audio::ZvBufferList* list() noexcept { return list_; }
    float* channel(uint32_t c) noexcept { return storage_[c].data(); }

private:
    std::vector<std::vector<float>> storage_;
    Zelvora::Audio::ZvBufferList* list_;
};

// Counts the sign changes of `x` over [from, from + count) and answers the frequency they
// give at `rate`.
double zeroCrossingHz(const std::vector<float>& x, size_t from, size_t count, double rate);

// ---- A started deck driven the way the soundcard drives it

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Player = ZvAudioUnitPlayer;

inline constexpr uint32_t kBuffer = 512;
inline constexpr int64_t kLead = Zelvora::AudioUnit::ZvAudioUnitPlayer::kLeadInFrames;

inline Zelvora::ZvObjectPtr<Zelvora::ZvString> str(const std::string& text)
{
    return ZvString::stringWithUTF8String(text.c_str());
}

// Records the notifications a player posts, with the thread they came on.
class NotificationLog : public Zelvora::ZvNotificationObserver
{
public:
    struct Entry
    {
        std::string name;
        std::thread::id thread;
    };
    explicit NotificationLog(ZvObject* sender) : sender_(sender)
    {
        for (const char* name : {"ZvPlayerLoadReady", "ZvWaveDataAdd", "ZvWaveDataCompleted", "ZvPlayerTrackEnded"}) {
            names_.push_back(str(name));
            ZvNotificationCenter::defaultCenter()->addObserver(this, names_.back().get(), sender);
        }
    }
    ~NotificationLog() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification* notification) override
    {
        std::lock_guard guard(mutex_);
        entries_.push_back({notification->name()->UTF8String(), std::this_thread::get_id()});
        changed_.notify_all();
    }
    // Waits for the notification `name` while the deck goes on posting: only two minutes without
    // any notification give up, so a full-length track's waveform, which comes in pieces, may take
    // its time on a busy machine.
    bool waitFor(const std::string& name)
    {
        std::unique_lock guard(mutex_);
        auto arrived = [&] {
            for (const Entry& e : entries_)
                if (e.name == name)
                    return true;
            return false;
        };
        for (;;) {
            const size_t seen = entries_.size();
            const auto posted = [&] { return arrived() || entries_.size() != seen; };
            if (!changed_.wait_for(guard, std::chrono::minutes(2), posted))
                return false;
            if (arrived())
                return true;
        }
    }
    std::vector<Entry> entries()
    {
        std::lock_guard guard(mutex_);
        return entries_;
    }

private:
    ZvObject* sender_;
    std::vector<ZvObjectPtr<ZvString>> names_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

inline int gDeckNumber = 0;

// One started deck and what the tests do with it.
class Deck
{
public:
    explicit Deck(uint32_t rate = 44100, ZvAudioUnit* clock = nullptr, uint32_t element = 0)
    {
        unit = Player::playerUnit();
        EXPECT_TRUE(unit);
        tempPath = temporaryPath(("zvktmp" + std::to_string(++gDeckNumber) + ".raw").c_str());
        EXPECT_TRUE(unit->setProperty(Player::PlayUnitProperty_TempPath, 0, 0, str(tempPath).get()));
        EXPECT_TRUE(unit->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0,
                                      ZvNumber::numberWithInt(int32_t(rate)).get()));
        if (clock) {
            EXPECT_TRUE(unit->setProperty(Player::PlayUnitProperty_ClockUnit, 0, element, clock));
        }
        EXPECT_TRUE(unit->start());
        log = std::make_unique<NotificationLog>(unit.get());
    }
    ~Deck()
    {
        log.reset();
        if (unit)
            unit->stop();
    }

    // Writes and loads the track; returns once it is decoded and the cache knows its length.
    void load(const TrackShape& shape, const std::string& name)
    {
        const std::string path = temporaryPath(name.c_str());
        ASSERT_TRUE(writeTrack(path, shape));
        loadFile(path, int64_t(shape.seconds * shape.rate));
    }
    // Loads the file at `path`, `trackFrames` long at the deck's rate; returns once it is
    // decoded and the cache knows its length.
    void loadFile(const std::string& path, int64_t trackFrames)
    {
        ASSERT_TRUE(unit->setProperty(Player::PlayUnitProperty_TrackPath, 0, 0, str(path).get()));
        ASSERT_TRUE(log->waitFor("ZvWaveDataCompleted"));
        const int64_t frames = trackFrames + kLead;
        // The cache's worker follows the files when render wakes it; no render runs yet.
        for (int i = 0; i < 2000 && unit->transport()->frameCount() < frames; ++i) {
            unit->decoderCache()->runPass();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(unit->transport()->frameCount(), frames);
    }

    float get(uint32_t id, uint32_t element = 0)
    {
        float value = 0.0f;
        EXPECT_TRUE(unit->getParameter(id, 0, element, &value)) << id;
        return value;
    }
    void set(uint32_t id, float value, uint32_t element = 0) { EXPECT_TRUE(unit->setParameter(id, 0, element, value)) << id; }

    // Renders one buffer the way the soundcard will, after letting the cache catch up (a test
    // loop runs far faster than real time). Counts what the render allocates.
    void renderOnce(CallerBuffers& buffers, uint32_t frames = kBuffer)
    {
        unit->decoderCache()->runPass();
        TestSupport::RenderAllocationScope scope;
        unit->render(time, 0, frames, buffers.list());
        allocations += scope.allocations() + scope.frees();
        time += frames;
    }
    // Renders `frames` frames of channel `channel` into a vector.
    std::vector<float> play(size_t frames, uint32_t channel = 0)
    {
        std::vector<float> out;
        CallerBuffers buffers(2, kBuffer);
        while (out.size() < frames) {
            renderOnce(buffers);
            out.insert(out.end(), buffers.channel(channel), buffers.channel(channel) + kBuffer);
        }
        out.resize(frames);
        return out;
    }

    ZvObjectPtr<Player> unit;
    std::string tempPath;
    std::unique_ptr<NotificationLog> log;
    double time = 0.0;
    int allocations = 0;
};

} // namespace PlayerFixture
