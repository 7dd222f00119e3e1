// The pre-listen stream player driven as the soundcard will drive it: a test loop renders it
// while it plays WAV tracks the test writes. Its properties and parameters, start and stop,
// pitch and direction, the end of the track, events inside one buffer, a source change while
// playing (rendered or not, and play asked for afterwards), a render that neither allocates nor
// frees, and its raw files.
#include "audio/engine/ZvAudioUnitStreamPlayer.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestHome.h"
#include "tests/support/ZvTestGate.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Player = ZvAudioUnitStreamPlayer;

namespace {

// Brings the libraries up once, before the first test runs. Each `ASSERT_TRUE` leaves `SetUp` on
// failure, so the later steps are skipped, and googletest then runs none of the tests.
class Services : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZvFoundationInitialize());
        Accelerate::initializeAccelerate();
        ASSERT_TRUE(Threads::ZvThread::initializeThreadSupport());
        ASSERT_TRUE(Codecs::initializeCodecStatics());
        initializeStatics();
    }
};
// Registering from a static initialiser puts the environment in place before `main` runs the
// tests. Googletest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const gServices = testing::AddGlobalTestEnvironment(new Services);

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;
constexpr double kToneHz = 1000.0;

ZvObjectPtr<ZvString> zs(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

// A stereo 16-bit WAV of a sine at `hz` (amplitude 0.5) lasting `frames` frames.
std::string writeTone(const std::string& name, uint32_t frames, double hz = kToneHz)
{
    // The name decides the file: writing the same name twice in one test home replaces the earlier
    // track, so a test that needs two tracks gives them different names.
    const std::string path = TestHome::path() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    // Writes the first `bytes` bytes of `v` as they lie in memory. On a little-endian machine
    // these are the low-order bytes in the order WAV wants; a big-endian one would write a broken
    // header.
    auto put = [&](uint32_t v, int bytes) { out.write(reinterpret_cast<const char*>(&v), bytes); };
    out.write("RIFF", 4);
    // A frame is 4 bytes (two channels of 2 bytes). The 36 covers what follows this field before
    // the samples: 4 for "WAVE", 24 for the format chunk and 8 for the data chunk's header. One
    // second of 44100 frames gives 36 + 176400 = 176436.
    put(36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4), put(1, 2), put(2, 2), put(kRate, 4), put(kRate * 4, 4), put(4, 2), put(16, 2);
    out.write("data", 4);
    put(frames * 4, 4);
    for (uint32_t f = 0; f < frames; ++f) {
        // The scaled sine stays within 16384 either way, so the rounded value fits 16 bits without
        // clipping. Tests that look for sound rely on this amplitude of 0.5 through their
        // threshold of 0.25.
        const auto v = static_cast<int16_t>(std::lround(0.5 * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * f / kRate)));
        // Both channels get the same sample, which is what lets `render` demand that left and
        // right agree.
        put(uint16_t(v), 2), put(uint16_t(v), 2);
    }
    // The stream is closed when the function returns, so the file is complete on disk before the
    // caller can hand its path to the unit.
    return path;
}

// Existence here means that the file can be opened for reading; one that cannot be opened counts
// as missing.
bool fileExists(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file)
        std::fclose(file);
    return file != nullptr;
}

// Angular frequency in radians per frame at `kRate`: 1000 Hz gives about 0.1425.
double omega(double hz) { return 2.0 * std::numbers::pi * hz / kRate; }

// The caller's two non-interleaved float buffers of one render.
class Output
{
public:
    // The buffer list holds raw pointers into `left` and `right`, so neither vector may be resized
    // afterwards, and a copied `Output` would still render into the original's vectors. Sizes are
    // in bytes: 512 frames make 2048 per channel.
    explicit Output(uint32_t frames) : left(frames), right(frames), storage_(Audio::ZvBufferList::byteSizeFor(2))
    {
        auto* l = list();
        l->count = 2;
        l->buffers[0] = {1, uint32_t(frames * sizeof(float)), left.data()};
        l->buffers[1] = {1, uint32_t(frames * sizeof(float)), right.data()};
    }
    Audio::ZvBufferList* list() { return reinterpret_cast<Audio::ZvBufferList*>(storage_.data()); }
    std::vector<float> left;
    std::vector<float> right;

private:
    std::vector<std::byte> storage_;
};

// Largest absolute sample in [from, to), with `to` cut back to the vector's end. An empty range
// answers 0, so a check for silence passes on one; callers must make sure their range holds
// samples.
float peak(const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < to && i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// Records what is posted, from whichever thread posts it, so the lists are filled under the mutex.
// Senders are kept as bare pointers for comparing only; they keep no object alive. The observer
// must be created on the test thread, because `testThread` is taken at construction.
class Notifications : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification* n) override
    {
        std::lock_guard guard(mutex);
        names.push_back(units(n->name()));
        senders.push_back(n->object());
        if (std::this_thread::get_id() == testThread)
            onTestThread = true;
    }
    int count(const std::u16string& name)
    {
        std::lock_guard guard(mutex);
        return int(std::count(names.begin(), names.end(), name));
    }
    std::mutex mutex;
    std::vector<std::u16string> names;
    std::vector<ZvObject*> senders;
    std::thread::id testThread = std::this_thread::get_id();
    bool onTestThread = false;
};

// Keeps each report as {id, scope, element} in order of arrival. Code that reads `calls` directly
// while another thread may still report has to hold `mutex` itself, as `size` does.
class PropertyLog : public ZvAudioUnitPropertyListener
{
public:
    void propertyChanged(ZvAudioUnit*, uint32_t id, uint32_t scope, uint32_t element) override
    {
        std::lock_guard guard(mutex);
        calls.push_back({id, scope, element});
    }
    size_t size()
    {
        std::lock_guard guard(mutex);
        return calls.size();
    }
    std::mutex mutex;
    std::vector<std::array<uint32_t, 3>> calls;
};

// Keeps only the length reports, in order, and drops other parameters. `copy` hands out a
// snapshot, so a waiting test can inspect it while the worker goes on reporting.
class ParameterLog : public ZvAudioUnitParameterListener
{
public:
    void parameterChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t, float value) override
    {
        std::lock_guard guard(mutex);
        if (id == Player::kParameterLength)
            lengths.push_back(value);
    }
    std::vector<float> copy()
    {
        std::lock_guard guard(mutex);
        return lengths;
    }
    void clear()
    {
        std::lock_guard guard(mutex);
        lengths.clear();
    }
    std::mutex mutex;
    std::vector<float> lengths;
};

// Holds the unit's decoding worker in its load-ready report: after the first frames, before it
// reports how long the track is.
class LoadReadyGate : public ZvNotificationObserver, public ZvTestGate
{
public:
    explicit LoadReadyGate(ZvObject* unit)
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, zs("ZvStreamPlayerLoadReady").get(), unit);
    }
    // Opening comes first so that a worker still held in `wait` is let go even when a failed
    // assertion ends the test before its own `open()`.
    ~LoadReadyGate() override
    {
        open();
        ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    }
    // Runs on the thread that posts the notification, so waiting here is what holds the decoding
    // worker back.
    void handleNotification(ZvNotification*) override { wait(); }
};

class ZvAudioUnitStreamPlayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a unit of its own. The observers are registered for this sender only, so
        // notifications from other objects are not counted.
        unit_ = Player::streamPlayer();
        ASSERT_TRUE(unit_);
        unit_->addParameterListener(Player::kParameterLength, &lengths_);
        auto* center = ZvNotificationCenter::defaultCenter();
        center->addObserver(&notifications_, zs("ZvStreamPlayerLoadReady").get(), unit_.get());
        center->addObserver(&notifications_, zs("ZvPlayerTrackEnded").get(), unit_.get());
    }
    void TearDown() override
    {
        ZvNotificationCenter::defaultCenter()->removeObserver(&notifications_, nullptr, nullptr);
        // The unit is null here when `SetUp` could not create it or when a test has already
        // released it to check its destruction.
        if (unit_)
            unit_->removeParameterListener(Player::kParameterLength, &lengths_);
        unit_ = nullptr;
    }

    float parameter(uint32_t id)
    {
        // An unlikely start value: if the call succeeds without writing an answer, the caller's
        // comparison fails instead of matching a leftover 0.
        float value = -12345.0f;
        EXPECT_TRUE(unit_->getParameter(id, kZvAudioUnitScopeGlobal, 0, &value));
        return value;
    }
    // A failed assertion here leaves only this helper. The test goes on with the old value, though
    // it is marked as failed.
    void set(uint32_t id, float value) { ASSERT_TRUE(unit_->setParameter(id, kZvAudioUnitScopeGlobal, 0, value)); }
    ZvObjectPtr<ZvObject> property(uint32_t id, uint32_t scope = 0, uint32_t element = 0)
    {
        // Stays null when the unit has no answer. Callers cast the result and test it, and one
        // case expects exactly that null.
        ZvObjectPtr<ZvObject> value;
        unit_->getProperty(value, id, scope, element);
        return value;
    }

    // Sets the track and waits until the worker has decoded all of it. (The cache takes the
    // length reports only when a read wakes its worker, so its own length may lag until play.)
    void load(const std::string& path, uint32_t frames)
    {
        // Counted before the source is set, so that a load-ready notification from an earlier
        // load, or from `start()`, cannot pass for this one. The length reports are cleared
        // beforehand for the same reason.
        const int ready = notifications_.count(u"ZvStreamPlayerLoadReady");
        lengths_.clear();
        ASSERT_TRUE(unit_->setProperty(Player::kPropertySource, 0, 0, zs(path).get()));
        awaitState([&] { return notifications_.count(u"ZvStreamPlayerLoadReady") > ready; });
        // One report is not enough: the wait asks for at least two, the last equal to the full
        // length. The comparison is exact, which works because lengths such as 132300 are well
        // below 2^24 and so have an exact float value.
        awaitState([&] {
            const std::vector<float> reported = lengths_.copy();
            return reported.size() >= 2 && reported.back() == float(frames);
        });
    }

    // Renders `frames` frames in blocks; answers the left channel (the right must match it).
    // `pauseMs` leaves that many milliseconds between blocks (a block lasts 11.6 ms), so that
    // the cache's worker keeps up as it does behind a soundcard, even on a busy machine.
    std::vector<float> render(uint32_t frames, int pauseMs = 0)
    {
        // Only whole blocks are rendered, so the result may be longer than asked: 132300 frames
        // take 259 blocks and answer 132608 samples. Callers measuring from the end must use the
        // vector's size, not `frames`.
        std::vector<float> left;
        Output out(kBlock);
        for (uint32_t done = 0; done < frames; done += kBlock) {
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            unit_->render(0.0, 0, kBlock, out.list());
            left.insert(left.end(), out.left.begin(), out.left.end());
            // The same track in both channels; silence is dithered per channel.
            float difference = 0.0f;
            for (uint32_t i = 0; i < kBlock; ++i)
                difference = std::max(difference, std::fabs(out.left[i] - out.right[i]));
            EXPECT_LT(difference, 1e-6f) << "block from frame " << done;
        }
        return left;
    }

    // Answers `frames` frames of uninterrupted sound played from `from`. Rendering runs far
    // faster than real time and can outrun the cache's worker, which then leaves silence where
    // it has not loaded yet; such a take is played again from `from` until one is whole.
    std::vector<float> renderAudible(uint32_t frames, float from = 0.0f)
    {
        std::vector<float> take;
        int takes = 0;
        awaitState([&] {
            set(Player::kParameterPosition, from);
            // Each retake is slower, up to about real time.
            const std::vector<float> out = render(frames + 4 * kBlock, std::min(takes++, 10));
            // The take begins at the first sample that reaches 0.25, half the tone's amplitude,
            // which skips leading silence, its dither and a soft start. The four extra blocks
            // leave room for that: asking for 512 frames renders 2560, so the sound may begin as
            // late as frame 2048. Later than that, the take is rejected.
            size_t first = 0;
            while (first < out.size() && std::fabs(out[first]) < 0.25f)
                ++first;
            bool whole = first + frames <= out.size();
            // Looks for gaps with windows of 64 frames that overlap by half. The tones heard here
            // go down to 500 Hz, whose half period is about 44 frames, so a window with unbroken
            // sound always contains a crest and passes 0.01 easily. A longer gap fills some window
            // completely and spoils the take.
            for (size_t i = first; whole && i + 64 <= first + frames; i += 32)
                whole = peak(out, i, i + 64) > 0.01f;
            if (!whole) {
                // Answering false makes `awaitState` try again, and the next try sets the position
                // back to `from`. After a successful call the unit is therefore a little past
                // `from` and still playing, which several tests build on.
                std::this_thread::yield();
                return false;
            }
            take.assign(out.begin() + std::ptrdiff_t(first), out.begin() + std::ptrdiff_t(first + frames));
            return true;
        });
        return take;
    }

    Notifications notifications_;
    ParameterLog lengths_;
    // Declared after the listeners, so that it is released before them when the fixture is
    // destroyed.
    ZvObjectPtr<Player> unit_;
};

TEST_F(ZvAudioUnitStreamPlayerTest, PropertiesOfAStoppedUnit)
{
    auto rate = ZvDynamicCast<ZvNumber>(property(kZvAudioUnitPropertySampleRate, 2));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->unsignedIntValue(), 44100u);
    auto format = ZvDynamicCast<Audio::ZvAudioFormat>(property(kZvAudioUnitPropertyStreamFormat, 1));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format->streamDescription(), Audio::kZvDefaultStreamDescription);

    struct BoolCase
    {
        uint32_t id, scope;
        bool present;
        int32_t value;
    };
    // Element count and running answer in every scope but output (where the base answers).
    for (const BoolCase& c : {BoolCase{11, 0, true, 1}, BoolCase{11, 1, true, 1}, BoolCase{33, 0, true, 0},
                              BoolCase{33, 1, true, 0}, BoolCase{33, 2, false, 0}}) {
        // The raw ids 11 and 33 are asked in several scopes. For 33 in scope 2 the right answer is
        // no value at all, so presence is checked apart from the number.
        auto number = ZvDynamicCast<ZvNumber>(property(c.id, c.scope));
        EXPECT_EQ(bool(number), c.present) << c.id << " in scope " << c.scope;
        if (number && c.present) {
            EXPECT_EQ(number->intValue(), c.value) << c.id << " in scope " << c.scope;
        }
    }

    auto channels = ZvDynamicCast<ZvDictionary>(property(kZvAudioUnitPropertyChannelConfiguration, 0, 0));
    ASSERT_TRUE(channels);
    EXPECT_EQ(static_cast<ZvNumber*>(channels->objectForKey(zs("ZvAudioUnitInChannels").get()))->intValue(), 0);
    EXPECT_EQ(static_cast<ZvNumber*>(channels->objectForKey(zs("ZvAudioUnitOutChannels").get()))->intValue(), 2);

    auto source = ZvDynamicCast<ZvString>(property(Player::kPropertySource));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->length(), 0u);
    auto raw = ZvDynamicCast<ZvString>(property(Player::kPropertyRawPath));
    ASSERT_TRUE(raw);
    // The file name is joined on without a separator, so the folder's text has to end with its
    // own.
    auto folder = ZvFileManager::defaultManager()->temporaryDirectory();
    EXPECT_EQ(units(raw.get()), units(folder.get()) + u"zvktmp4.raw") << "in the private temporary folder";
}

TEST_F(ZvAudioUnitStreamPlayerTest, ParametersOutsideTheGlobalScopeOrTableAreRefused)
{
    struct Case
    {
        uint32_t id, scope;
        bool get, set;
    };
    // Ids 0 to 2 can be read and set, id 3 can only be read, and id 4 does not exist. The same
    // valid ids are refused in scopes 1 to 3.
    const Case cases[] = {
        {0, 0, true, true}, {1, 0, true, true},  {2, 0, true, true}, {3, 0, true, false},
        {4, 0, false, false}, {0, 1, false, false}, {2, 2, false, false}, {1, 3, false, false},
    };
    for (const Case& c : cases) {
        float value = 0.0f;
        EXPECT_EQ(unit_->getParameter(c.id, c.scope, 0, &value), c.get) << c.id << "/" << c.scope;
        EXPECT_EQ(unit_->setParameter(c.id, c.scope, 0, 0.0f), c.set) << c.id << "/" << c.scope;
    }
    // Without a transport, position and run read 0 whatever was asked.
    set(Player::kParameterRun, 1.0f);
    set(Player::kParameterPosition, 500.0f);
    // The two `set` calls above succeeded all the same: a setting accepted without a transport is
    // not an error, it just shows no effect.
    EXPECT_EQ(parameter(Player::kParameterRun), 0.0f);
    EXPECT_EQ(parameter(Player::kParameterPosition), 0.0f);
    EXPECT_EQ(parameter(Player::kParameterLength), 0.0f);
}

TEST_F(ZvAudioUnitStreamPlayerTest, StartsOnceAndStops)
{
    EXPECT_TRUE(unit_->start());
    EXPECT_TRUE(ZvDynamicCast<ZvNumber>(property(kZvAudioUnitPropertyRunning))->boolValue());
    // The refusal must leave the unit running, because the `stop()` that follows is expected to
    // end the first start.
    EXPECT_FALSE(unit_->start()) << "already started";
    EXPECT_TRUE(unit_->stop());
    EXPECT_FALSE(ZvDynamicCast<ZvNumber>(property(kZvAudioUnitPropertyRunning))->boolValue());
    EXPECT_TRUE(unit_->stop()) << "stopping a stopped unit is harmless";
    // A stopped unit renders silence.
    Output out(kBlock);
    // The vectors start out as zeros, so without this fill the test would pass even if `render`
    // never touched the buffer.
    std::fill(out.left.begin(), out.left.end(), 1.0f);
    unit_->render(0.0, 0, kBlock, out.list());
    EXPECT_EQ(peak(out.left, 0, kBlock), 0.0f);
}

TEST_F(ZvAudioUnitStreamPlayerTest, RawPathAndRateChangeOnlyWhileStopped)
{
    PropertyLog log;
    unit_->addPropertyListener(Player::kPropertyRawPath, &log);
    unit_->addPropertyListener(kZvAudioUnitPropertySampleRate, &log);
    const std::string other = TestHome::path() + "/other4.raw";

    ASSERT_TRUE(unit_->start());
    EXPECT_FALSE(unit_->setProperty(Player::kPropertyRawPath, 0, 0, zs(other).get()));
    EXPECT_FALSE(unit_->setProperty(kZvAudioUnitPropertySampleRate, 2, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_TRUE(unit_->setProperty(kZvAudioUnitPropertySampleRate, 2, 0, ZvNumber::numberWithInt(44100).get()))
        << "the current rate is accepted and changes nothing";
    // Neither the two refused changes nor the one that sets the current rate may reach a listener.
    EXPECT_EQ(log.size(), 0u);
    EXPECT_NE(units(ZvDynamicCast<ZvString>(property(Player::kPropertyRawPath)).get()), units(zs(other).get()));
    unit_->stop();

    EXPECT_FALSE(unit_->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(48000).get()))
        << "only the output scope";
    // A value of the wrong type is refused even while the unit is stopped.
    EXPECT_FALSE(unit_->setProperty(Player::kPropertyRawPath, 0, 0, ZvNumber::numberWithInt(1).get()));
    // The raw path is taken in any scope and element tried here, and the listener is told the very
    // ones used: scope 1, element 3 appears in the expected list below.
    EXPECT_TRUE(unit_->setProperty(Player::kPropertyRawPath, 1, 3, zs(other).get()));
    EXPECT_TRUE(unit_->setProperty(kZvAudioUnitPropertySampleRate, 2, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_EQ(units(ZvDynamicCast<ZvString>(property(Player::kPropertyRawPath)).get()), units(zs(other).get()));
    EXPECT_EQ(ZvDynamicCast<ZvNumber>(property(kZvAudioUnitPropertySampleRate))->intValue(), 48000);
    const std::vector<std::array<uint32_t, 3>> expected{{Player::kPropertyRawPath, 1, 3},
                                                        {kZvAudioUnitPropertySampleRate, 2, 0}};
    // Comparing the whole list checks number and order at once, so the refused calls in between
    // must have left no entry.
    EXPECT_EQ(log.calls, expected);
    unit_->removePropertyListener(Player::kPropertyRawPath, &log);
    unit_->removePropertyListener(kZvAudioUnitPropertySampleRate, &log);
}

TEST_F(ZvAudioUnitStreamPlayerTest, PlaysTheTrackAtTheSpeedAsked)
{
    ParameterLog lengths;
    PropertyLog states;
    unit_->addParameterListener(Player::kParameterLength, &lengths);
    unit_->addPropertyListener(Player::kPropertySource, &states);
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = 3 * kRate;
    load(writeTone("tone.wav", frames), frames);
    // The worker's reports reached the listeners: the decoded length and the load's end.
    awaitState([&] { return !lengths.copy().empty() && lengths.copy().back() == float(frames); });
    awaitState([&] { return states.size() >= 2; });  // the empty source at start, then the track
    {
        std::lock_guard guard(states.mutex);
        for (const auto& call : states.calls)
            EXPECT_EQ(call, (std::array<uint32_t, 3>{Player::kPropertySource, 0, 0}));
    }
    EXPECT_EQ(notifications_.senders.front(), unit_.get());
    set(Player::kParameterRun, 1.0f);
    // The sound itself is not used. This makes the cache read, which is needed before it takes
    // over the length that the next wait looks for.
    renderAudible(kBlock);
    // Once reading, the length the transport knows: the track plus the cache's silent tail (the
    // cache's worker takes the length report over on its own thread).
    awaitState([&] { return parameter(Player::kParameterLength) >= float(frames); });
    EXPECT_FALSE(notifications_.onTestThread) << "load ready comes from the worker thread";

    for (const float speed : {1.0f, 2.0f, 0.5f}) {
        set(Player::kParameterRun, 0.0f);
        set(Player::kParameterPosition, 0.0f);
        set(Player::kParameterSpeed, speed);
        set(Player::kParameterRun, 1.0f);
        // Speed shifts the pitch with it, so 1000 Hz is expected as 1000, 2000 and 500 Hz in turn.
        // Even at double speed a take of 8192 + 2048 frames uses only about 20480 of the track's
        // 132300, so the end is never near.
        const std::vector<float> out = renderAudible(8192);
        // The limit of -30 dB corresponds to about 3 % in amplitude. The analysis starts 1024
        // frames in, clear of the start of the sound.
        EXPECT_LT(residualDb(out, 1024, 4096, omega(kToneHz * speed)), -30.0) << "speed " << speed;
        EXPECT_EQ(parameter(Player::kParameterSpeed), speed);
        EXPECT_EQ(parameter(Player::kParameterRun), 1.0f);
    }
    unit_->removeParameterListener(Player::kParameterLength, &lengths);
    unit_->removePropertyListener(Player::kPropertySource, &states);
}

TEST_F(ZvAudioUnitStreamPlayerTest, SpeedIsLimitedAndItsSignChoosesTheDirection)
{
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = 3 * kRate;
    load(writeTone("direction.wav", frames), frames);
    set(Player::kParameterSpeed, 100.0f);
    // A block is rendered between setting and reading, so the limited value is checked as it
    // stands after the unit has run with it.
    render(kBlock);
    EXPECT_EQ(parameter(Player::kParameterSpeed), 35.0f);
    set(Player::kParameterSpeed, -100.0f);
    render(kBlock);
    EXPECT_EQ(parameter(Player::kParameterSpeed), -35.0f);

    set(Player::kParameterSpeed, -1.0f);
    set(Player::kParameterRun, 1.0f);
    // Starts far into the 132300 frames so that there is track left to play backwards: a take uses
    // 2560 frames and the render below 8192, which ends near frame 89250.
    renderAudible(kBlock, 100000.0f);
    const float before = parameter(Player::kParameterPosition);
    render(8192);
    const float after = parameter(Player::kParameterPosition);
    EXPECT_LT(after, before) << "a negative speed plays backwards";
    // At speed -1 each rendered frame moves the position back by one. The tolerance is two blocks.
    EXPECT_NEAR(before - after, 8192.0f, 1024.0f);

    set(Player::kParameterSpeed, -10.0f);
    render(kBlock);
    EXPECT_EQ(parameter(Player::kParameterSpeed), -10.0f);
}

TEST_F(ZvAudioUnitStreamPlayerTest, TheEndOfTheTrackIsSilenceAndIsPosted)
{
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = kRate * 3 / 2;
    load(writeTone("end.wav", frames), frames);
    set(Player::kParameterRun, 1.0f);
    renderAudible(kBlock);
    // Renders twice the track's length of 66150 frames. The last 44100 of the 132608 samples begin
    // at 88508, past the end even if the track had only just started.
    const std::vector<float> out = render(3 * kRate);
    // Whatever played, the last second lies past the track's end: silence.
    EXPECT_LT(peak(out, out.size() - kRate, out.size()), 1e-6f);
    // The notification comes from another thread, so it may arrive after the render that reached
    // the end and has to be waited for.
    awaitState([&] { return notifications_.count(u"ZvPlayerTrackEnded") >= 1; });
    EXPECT_FALSE(notifications_.onTestThread);
}

TEST_F(ZvAudioUnitStreamPlayerTest, StartedAsSoonAsTheLoadIsReadyItPlaysOnUntilTheTracksRealEnd)
{
    // Play asked for right after the load is ready: the unit has its first frames, and its
    // decoding worker has not yet reported how long the track is.
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = 3 * kRate;
    const std::string path = writeTone("early.wav", frames);
    LoadReadyGate gate(unit_.get());
    // `load` cannot be used here: it waits for the full length, and the closed gate keeps the
    // worker from reporting it.
    ASSERT_TRUE(unit_->setProperty(Player::kPropertySource, 0, 0, zs(path).get()));
    ASSERT_TRUE(gate.awaitHeld());
    set(Player::kParameterRun, 1.0f);
    // Well past what the files hold so far and the end margin after it.
    render(64 * kBlock);

    // From here the worker can finish. The 32768 frames rendered so far are about a quarter of the
    // track, so an end posted by now would have come from the part decoded first, not from the
    // track.
    gate.open();
    awaitState([&] {
        const std::vector<float> reported = lengths_.copy();
        return !reported.empty() && reported.back() == float(frames);
    });
    awaitState([&] { return parameter(Player::kParameterLength) >= float(frames); });
    EXPECT_EQ(notifications_.count(u"ZvPlayerTrackEnded"), 0) << "no end before the track's length was known";
    EXPECT_EQ(parameter(Player::kParameterRun), 1.0f);
    EXPECT_LT(parameter(Player::kParameterPosition), float(frames));

    // The real end is still posted, once.
    render(frames);
    awaitState([&] { return notifications_.count(u"ZvPlayerTrackEnded") >= 1; });
    // Rendering on past the end must not post it a second time.
    render(8 * kBlock);
    EXPECT_EQ(notifications_.count(u"ZvPlayerTrackEnded"), 1);
}

TEST_F(ZvAudioUnitStreamPlayerTest, RunEventsInsideOneBufferPlayOnlyBetweenTheirOffsets)
{
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = 3 * kRate;
    load(writeTone("events.wav", frames), frames);
    set(Player::kParameterRun, 1.0f);
    renderAudible(kBlock);
    set(Player::kParameterRun, 0.0f);
    // Lets the stop and its fade run out, so that any sound measured later can only come from the
    // scheduled events.
    render(4 * kBlock);
    ASSERT_EQ(parameter(Player::kParameterRun), 0.0f);

    const ZvAudioUnitParameterEvent events[] = {
        {0, 0, Player::kParameterRun, kZvParameterEventImmediate, 0, {1.0f}, 0.0f, 0.0f},
        {0, 0, Player::kParameterRun, kZvParameterEventImmediate, 256, {0.0f}, 0.0f, 0.0f},
    };
    unit_->scheduleParameters(events, 2);
    float scheduled = -1.0f;
    uint32_t offset = 99;
    // With two events queued for the same parameter, the earlier one is answered. The start values
    // -1 and 99 differ from the expected 1 and 0, so an unanswered call would show.
    unit_->getScheduledParameter(Player::kParameterRun, 0, 0, &scheduled, &offset);
    EXPECT_EQ(scheduled, 1.0f);
    EXPECT_EQ(offset, 0u);
    // Both events fall into the first block. The second block is rendered to show that the stop
    // lasts beyond the buffer it arrived in.
    const std::vector<float> out = render(2 * kBlock);
    // The first 64 frames are left out of the check. The remaining 192 hold more than four periods
    // of the 1000 Hz tone, so its crests near 0.5 must appear.
    EXPECT_GT(peak(out, 64, 256), 0.25f) << "plays from the first event";
    // The stop fades out over 64 frames; a few more cover the resampler's delay.
    EXPECT_LT(peak(out, 256 + 64 + 16, out.size()), 1e-6f) << "silent after the second";
    EXPECT_EQ(parameter(Player::kParameterRun), 0.0f);
}

TEST_F(ZvAudioUnitStreamPlayerTest, ANewSourceWhilePlayingStopsAndRewinds)
{
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = 3 * kRate;
    const std::string first = writeTone("first.wav", frames);
    load(first, frames);
    set(Player::kParameterRun, 1.0f);
    renderAudible(kBlock);
    ASSERT_GT(parameter(Player::kParameterPosition), 0.0f);

    std::atomic<bool> rendering{true};
    // Stands in for the soundcard's thread. While it runs, the test thread must not call `render`
    // itself, since two threads would then render one unit.
    TestThread audio([&] {
        Output out(kBlock);
        while (rendering.load()) {
            unit_->render(0.0, 0, kBlock, out.list());
            std::this_thread::yield();
        }
    });
    const std::string second = writeTone("second.wav", frames, 500.0);
    EXPECT_TRUE(unit_->setProperty(Player::kPropertySource, 0, 0, zs(second).get()));
    // Read at once, with no wait: by the time `setProperty` returns, the stop and the rewind must
    // already be visible, although the other thread is still rendering.
    EXPECT_EQ(parameter(Player::kParameterRun), 0.0f);
    EXPECT_EQ(parameter(Player::kParameterPosition), 0.0f);
    rendering.store(false);
    audio.join();
    EXPECT_EQ(units(ZvDynamicCast<ZvString>(property(Player::kPropertySource)).get()), units(zs(second).get()));
}

TEST_F(ZvAudioUnitStreamPlayerTest, ANewSourceNeedsNoRenderToStopPlayback)
{
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = kRate;
    load(writeTone("unrendered.wav", frames), frames);
    // Play is asked for, but nothing renders the unit (a stopped soundcard).
    unit_->setParameterAtOffset(Player::kParameterRun, 0, 0, 1.0f, 0);
    // The play event is still queued when the source changes. It belongs to the old track, so the
    // single render below must not start the new one with it.
    EXPECT_TRUE(unit_->setProperty(Player::kPropertySource, 0, 0, zs(writeTone("next.wav", frames)).get()));
    render(kBlock);
    EXPECT_EQ(parameter(Player::kParameterRun), 0.0f);
    EXPECT_EQ(parameter(Player::kParameterPosition), 0.0f);
}

TEST_F(ZvAudioUnitStreamPlayerTest, PlayAskedForAfterAnUnrenderedSourceChangeIsKept)
{
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = kRate;
    load(writeTone("before.wav", frames), frames);
    // Nothing renders while the source changes, so the events that asked for play and for the
    // stop are still queued when the next track is asked to play.
    unit_->setParameterAtOffset(Player::kParameterRun, 0, 0, 1.0f, 0);
    load(writeTone("after.wav", frames, 500.0), frames);
    set(Player::kParameterRun, 1.0f);
    render(kBlock);
    EXPECT_EQ(parameter(Player::kParameterRun), 1.0f) << "no earlier event undoes the newer request";
    // The second track is a 500 Hz tone and the first 1000 Hz, so the pitch proves that the new
    // source is the one playing.
    EXPECT_LT(residualDb(renderAudible(4096), 512, 2048, omega(500.0)), -30.0);
}

TEST_F(ZvAudioUnitStreamPlayerTest, RenderNeitherAllocatesNorFrees)
{
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = kRate * 3 / 2;
    load(writeTone("allocation.wav", frames), frames);
    set(Player::kParameterRun, 1.0f);
    // Playback is brought fully under way before counting begins, so the scope below measures
    // steady rendering and not the start.
    renderAudible(kBlock);
    const ZvAudioUnitParameterEvent speed{0, 0, Player::kParameterSpeed, kZvParameterEventImmediate, 128, {1.5f}, 0, 0};
    unit_->scheduleParameters(&speed, 1);
    // Created outside the counted scope, because its vectors allocate.
    Output out(kBlock);
    {
        TestSupport::RenderAllocationScope scope;
        // Through the event, the end of the track and past it.
        for (uint32_t done = 0; done < 3 * kRate; done += kBlock)
            unit_->render(0.0, 0, kBlock, out.list());
        // The jump back into the track and the block after it are counted as well, so moving the
        // position must not touch the heap either.
        unit_->setParameter(Player::kParameterPosition, 0, 0, 1000.0f);
        unit_->render(0.0, 0, kBlock, out.list());
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    // Waited for outside the scope, and a check that the loop above really went through the
    // track's end.
    awaitState([&] { return notifications_.count(u"ZvPlayerTrackEnded") >= 1; });
}

TEST_F(ZvAudioUnitStreamPlayerTest, StartAfterStopDecodesAgain)
{
    ASSERT_TRUE(unit_->start());
    // Stopped before any track was set, so the second start has to set up everything that the
    // playback below needs.
    ASSERT_TRUE(unit_->stop());
    ASSERT_TRUE(unit_->start());
    const uint32_t frames = kRate;
    load(writeTone("again.wav", frames), frames);
    set(Player::kParameterRun, 1.0f);
    EXPECT_LT(residualDb(renderAudible(4096), 512, 2048, omega(kToneHz)), -30.0);
}

TEST_F(ZvAudioUnitStreamPlayerTest, DestructionDeletesEveryRawFileItMade)
{
    ZvObjectPtr<ZvString> firstPath = ZvDynamicCast<ZvString>(property(Player::kPropertyRawPath));
    ZvObjectPtr<ZvString> secondPath = zs(TestHome::path() + "/second4.raw");
    std::vector<std::string> files;
    // Each raw path stands for one file per channel, so two paths make four files. Their names are
    // worked out now, while the unit still exists.
    for (const auto& path : {firstPath, secondPath})
        for (uint32_t channel = 0; channel < 2; ++channel)
            files.push_back(Codecs::rawChannelPath(path.get(), channel)->UTF8String());

    ASSERT_TRUE(unit_->start());
    // The first start and stop leave the first pair of files behind. The stop is also required for
    // the next line, as the path cannot change while the unit is started.
    unit_->stop();
    ASSERT_TRUE(unit_->setProperty(Player::kPropertyRawPath, 0, 0, secondPath.get()));
    ASSERT_TRUE(unit_->start());
    load(writeTone("files.wav", kRate), kRate);
    unit_->stop();
    // Stopping alone deletes nothing: the files of both paths, including the one no longer set,
    // must still be there.
    for (const std::string& file : files)
        EXPECT_TRUE(fileExists(file)) << file;

    // Done by hand before the unit goes, as `TearDown` would do it too late. Its own call then
    // finds nothing left to remove.
    ZvNotificationCenter::defaultCenter()->removeObserver(&notifications_, nullptr, nullptr);
    unit_ = nullptr;
    for (const std::string& file : files)
        EXPECT_FALSE(fileExists(file)) << file;
}

} // namespace
