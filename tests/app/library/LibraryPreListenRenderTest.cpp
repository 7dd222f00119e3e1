// The library controller's render of the pre-listen player, called as the mixer calls it: the
// events queued for a buffer take effect at the 64-frame slice they fall in, so the player is
// heard (or stops being heard) from there on and not from the buffer's first frame; and tracks
// chosen on the GUI thread while another thread renders or reads the chosen track. The player
// plays steady tones, so every frame shows whether it was running, and which track it played.
#include "tests/app/library/LibraryControllerFixture.h"

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "contract/ZvLibraryIds.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestThread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kMaxFrames = 512;
// The tone's peak is 0.5; a stopped player gives dithered silence far below a thousandth.
constexpr float kLoud = 0.25f;
constexpr float kQuiet = 1e-3f;
// Every start and stop fades over 64 frames, and the resampler delays by a few frames more.
constexpr uint32_t kSettle = 64 + 16;
constexpr uint32_t kWindow = 64;
constexpr double kToneHz = 1000.0;
// A stretch of tone this long is also checked for being one unbroken sine.
constexpr uint32_t kMeasured = 96;

// Both channels of one render.
using Take = std::array<std::vector<float>, 2>;

float peak(const std::vector<float>& channel, uint32_t from, uint32_t to)
{
    float loudest = 0.0f;
    for (uint32_t i = from; i < to && i < channel.size(); ++i)
        loudest = std::max(loudest, std::fabs(channel[i]));
    return loudest;
}

float peak(const Take& take, uint32_t from, uint32_t to)
{
    return std::max(peak(take[0], from, to), peak(take[1], from, to));
}

// Every 64-frame window of [from, to) (the whole range when shorter) holds the tone's peak, in
// both channels.
bool loudThroughout(const Take& take, uint32_t from, uint32_t to)
{
    for (const auto& channel : take)
        for (uint32_t start = from; start < to; start += kWindow / 2)
            if (peak(channel, start, std::min(start + kWindow, to)) <= kLoud)
                return false;
    return true;
}

// Both channels over [from, to) are the tone of `hz` without a break (a slice written to the wrong
// place or left out would break its phase).
bool unbroken(const Take& take, uint32_t from, uint32_t to, double hz = kToneHz)
{
    const double omega = 2.0 * std::numbers::pi * hz / kRate;
    for (const auto& channel : take)
        if (residualDb(channel, from, to - from, omega) > -30.0)
            return false;
    return true;
}

} // namespace

class LibraryPreListenRenderTest : public LibraryControllerTest
{
protected:
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        output = Audio::ZvAudioBuffers::buffersWithFormat(Audio::kZvDefaultStreamDescription, kMaxFrames);
        ASSERT_TRUE(output);
        ASSERT_EQ(output->numberOfBuffers(), 2u);
    }
    void TearDown() override
    {
        if (library)
            library->stop();
        // What the player and the listener posted runs while the view still exists.
        pumpUntil([] { return false; }, 0.2);
        if (library)
            library->setView(nullptr);
        library = nullptr;
        LibraryControllerTest::TearDown();
    }

    // The library with a track of a tone at each frequency, started.
    void makeStartedLibrary(const std::vector<double>& tones)
    {
        makeLibrary();
        std::vector<std::string> paths;
        for (const double hz : tones) {
            paths.push_back(toneTrack(folder, hz, 30.0, kRate));
            ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename) values ('Tone','" + folder + "','" +
                            std::filesystem::path(paths.back()).filename().string() + "')"));
        }
        library = makeController();
        ASSERT_TRUE(library);
        library->setAutoScan(false);
        library->setView(&view);
        ASSERT_TRUE(library->start());
        for (const std::string& path : paths) {
            tracks.push_back(library->playlist()->trackWithKey(keyOf(path)));
            ASSERT_TRUE(tracks.back()) << path;
        }
    }
    void preListen(size_t track)
    {
        ASSERT_TRUE(library->setProperty(LibraryProperty_CasePlayerTrack, 0, 0, tracks[track].get()));
    }

    void queue(uint32_t parameter, float value, uint32_t offset)
    {
        library->setParameterAtOffset(parameter, 0, 0, value, offset);
    }

    // One call of the library's render into the caller's two buffers.
    Take render(uint32_t frames)
    {
        output->clear();
        library->render(0.0, 0, frames, output->bufferList());
        Take take;
        for (uint32_t c = 0; c < 2; ++c) {
            const auto* data = static_cast<const float*>(output->bufferList()->buffers[c].data);
            take[c].assign(data, data + frames);
        }
        return take;
    }

    // Renders buffers until one is the tone throughout: the player runs past the track's silent
    // lead-in and its cache has caught up. Rendering runs ahead of real time and can outrun the
    // cache's worker, so the pause between buffers grows towards a buffer's length.
    bool renderUntilPlaying()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
            if (loudThroughout(render(kMaxFrames), 0, kMaxFrames))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(n / 8, 10)));
        }
        return false;
    }

    RecordingLibraryView view;
    ZvObjectPtr<ZvControllerLibrary> library;
    std::vector<ZvObjectPtr<Recordcase::ZvTrack>> tracks;
    ZvObjectPtr<Audio::ZvAudioBuffers> output;
};

TEST_F(LibraryPreListenRenderTest, QueuedEventsTakeEffectAtTheSliceTheyFallIn)
{
    ASSERT_NO_FATAL_FAILURE(makeStartedLibrary({kToneHz}));
    ASSERT_NO_FATAL_FAILURE(preListen(0));
    // Loaded, the player starts by itself.
    ASSERT_TRUE(renderUntilPlaying()) << "the pre-listen player stayed silent";

    struct Queued
    {
        uint32_t parameter;
        float value;
        uint32_t offset;
    };
    // From `frame` on the player is heard (or not).
    struct Change
    {
        uint32_t frame;
        bool playing;
    };
    struct Case
    {
        const char* name;
        bool playingBefore;
        uint32_t frames;
        std::vector<Queued> events;
        std::vector<Change> heard;
    };
    const Case cases[] = {
        {"a slice boundary inside the tone", true, 512, {{LibraryParameter_Run, 1.0f, 256}}, {}},
        {"run in the middle of a paused buffer", false, 512, {{LibraryParameter_Run, 1.0f, 256}}, {{256, true}}},
        {"pause in the middle", true, 512, {{LibraryParameter_Run, 0.0f, 256}}, {{256, false}}},
        {"stop in the middle", true, 512, {{LibraryParameter_Stop, 1.0f, 256}}, {{256, false}}},
        {"an offset counts from the 64-frame step below it",
         false,
         512,
         {{LibraryParameter_Run, 1.0f, 100}},
         {{64, true}}},
        {"run then pause in one buffer",
         false,
         512,
         {{LibraryParameter_Run, 1.0f, 128}, {LibraryParameter_Run, 0.0f, 320}},
         {{128, true}, {320, false}}},
        {"an event in a tail shorter than 64 frames counts from the slice before it",
         true,
         500,
         {{LibraryParameter_Run, 0.0f, 448}},
         {{0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state before: playing the tone, or paused in it.
        queue(LibraryParameter_Run, 1.0f, 0);
        ASSERT_TRUE(renderUntilPlaying()) << "the player did not play again";
        if (!c.playingBefore) {
            queue(LibraryParameter_Run, 0.0f, 0);
            render(kMaxFrames);
            ASSERT_LT(peak(render(kMaxFrames), 0, kMaxFrames), kQuiet) << "the pause was not heard";
        }

        for (const Queued& event : c.events)
            queue(event.parameter, event.value, event.offset);
        const Take take = render(c.frames);
        // Each stretch between two changes: after a change has settled, the tone or silence.
        bool playing = c.playingBefore;
        uint32_t from = 0;
        bool settling = false;
        for (size_t i = 0; i <= c.heard.size(); ++i) {
            const uint32_t to = i < c.heard.size() ? c.heard[i].frame : c.frames;
            const uint32_t settled = std::min(from + (settling ? kSettle : 0), to);
            if (playing) {
                EXPECT_TRUE(loudThroughout(take, settled, to))
                    << "not playing within [" << settled << ", " << to << ")";
                if (to - settled >= kMeasured) {
                    EXPECT_TRUE(unbroken(take, settled, to))
                        << "the tone breaks within [" << settled << ", " << to << ")";
                }
            } else {
                EXPECT_LT(peak(take, settled, to), kQuiet) << "playing within [" << settled << ", " << to << ")";
            }
            if (i < c.heard.size()) {
                playing = c.heard[i].playing;
                from = to;
                settling = true;
            }
        }
    }
}

// The mixer's audio thread renders the library all the time, while the user picks pre-listen
// tracks and presses its buttons on the GUI thread: each track chosen is heard in turn, and Stop
// silences the player.
TEST_F(LibraryPreListenRenderTest, TracksChosenWhileTheAudioThreadRendersAreHeardInTurn)
{
    const std::vector<double> tones = {kToneHz, 1500.0};
    ASSERT_NO_FATAL_FAILURE(makeStartedLibrary(tones));
    std::mutex mutex;
    Take latest;
    std::atomic<bool> rendering{true};
    TestThread audio([&] {
        ZvObjectPtr<Audio::ZvAudioBuffers> buffers =
            Audio::ZvAudioBuffers::buffersWithFormat(Audio::kZvDefaultStreamDescription, kMaxFrames);
        Take take;
        while (rendering.load()) {
            buffers->clear();
            library->render(0.0, 0, kMaxFrames, buffers->bufferList());
            for (uint32_t c = 0; c < 2; ++c) {
                const auto* data = static_cast<const float*>(buffers->bufferList()->buffers[c].data);
                take[c].assign(data, data + kMaxFrames);
            }
            {
                std::lock_guard guard(mutex);
                latest = take;
            }
            // About a soundcard's pace, so the cache's worker keeps up.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto last = [&] {
        std::lock_guard guard(mutex);
        return latest;
    };
    const auto heard = [&](double hz) {
        const Take take = last();
        return !take[0].empty() && loudThroughout(take, 0, kMaxFrames) && unbroken(take, 0, kMaxFrames, hz);
    };

    for (int round = 0; round < 3; ++round)
        for (size_t t = 0; t < tones.size(); ++t) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(int(tones[t])) + " Hz");
            // A button pressed just before: its event is applied while the track changes.
            queue(LibraryParameter_Run, 1.0f, 0);
            preListen(t);
            EXPECT_TRUE(pumpUntil([&] { return heard(tones[t]); }, 30.0)) << "the chosen track was not heard";
        }
    queue(LibraryParameter_Stop, 1.0f, 0);
    EXPECT_TRUE(pumpUntil([&] { return !last()[0].empty() && peak(last(), 0, kMaxFrames) < kQuiet; }, 30.0))
        << "Stop was not heard";
    rendering.store(false);
    audio.join();
}

// A controller plug-in asks for the pre-listen track (67052) on its own thread, to light its
// load lamp, while the user picks tracks on the GUI thread: every answer is a whole track the
// user chose, or none, and stays usable while the GUI thread replaces it. Each pick is a fresh
// record, so the one replaced is freed at once unless the reader holds it.
TEST_F(LibraryPreListenRenderTest, APluginThreadReadsThePreListenTrackWhileTheGuiThreadReplacesIt)
{
    const std::vector<double> tones = {kToneHz, 1500.0};
    ASSERT_NO_FATAL_FAILURE(makeStartedLibrary(tones));
    std::vector<ZvObjectPtr<ZvString>> paths;
    for (const auto& track : tracks)
        paths.push_back(track->path());
    std::vector<int32_t> keys;
    for (const auto& track : tracks)
        keys.push_back(track->key()->intValue());
    tracks.clear();

    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::atomic<int> tracksSeen{0};
    std::atomic<int> strangers{0};
    TestThread plugin([&] {
        while (reading.load()) {
            ZvObjectPtr<ZvObject> value;
            library->getProperty(value, LibraryProperty_CasePlayerTrack, 0, 0);
            ++reads;
            if (!value)
                continue;
            auto* track = dynamic_cast<Recordcase::ZvTrack*>(value.get());
            ZvObjectPtr<ZvString> path = track ? track->path() : nullptr;
            const bool known = path && std::any_of(paths.begin(), paths.end(), [&](const ZvObjectPtr<ZvString>& p) {
                                   return p->isEqualToString(path.get());
                               });
            if (!known)
                ++strangers;
            else
                ++tracksSeen;
        }
    });
    for (int pick = 0; pick < 300; ++pick) {
        ZvObjectPtr<Recordcase::ZvTrack> chosen =
            pick % 3 == 2 ? nullptr : library->playlist()->trackWithKey(keys[size_t(pick % 2)]);
        ASSERT_TRUE(library->setProperty(LibraryProperty_CasePlayerTrack, 0, 0, chosen.get()));
        chosen = nullptr;
        // The plug-in thread reads at least once between two picks.
        const int before = reads.load();
        awaitState([&] { return reads.load() > before + 1; });
    }
    reading.store(false);
    plugin.join();
    EXPECT_EQ(strangers.load(), 0);
    EXPECT_GT(tracksSeen.load(), 0);
}
