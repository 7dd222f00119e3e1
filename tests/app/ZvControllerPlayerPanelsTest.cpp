// The deck with its panels, over real decks and players rendered by the test loop: loading
// through the track property, the periodic refresh, track end and load-ready, the reactions
// the panels see and the actions of the panels' controls.
#include "tests/app/DeckFixture.h"
#include "tests/app/DeckPanels.h"
#include "tests/support/TestThread.h"
#include "tests/support/ZvTestGate.h"

#include "app/ZvControllerServices.h"
#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "gui/ZvControl.h"
#include "platform/PlatformKeyboard.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <cstdlib>
#include <thread>

using namespace DeckTest;

namespace {

// The time the controllers read, in seconds. It stands still until a test adds to it, which makes
// a minute of play cost no real time. Tests add to the present value and do not set it back.
std::atomic<double> gNow{1000000.0};
// 2 to the power 40, or 1,099,511,627,776, is far above the 300,000,000 from which a load no
// longer asks, so tests that do not set it see no disk space alert.
std::atomic<int64_t> gFree{int64_t(1) << 40};

double testNow() { return gNow.load(); }
int64_t testFree() { return gFree.load(); }

// Counts the notifications of one name.
class Counter : public ZvNotificationObserver
{
public:
    explicit Counter(const char* name)
    {
        // The null sender takes the notification from whichever object posts it, so with several
        // decks the count covers them together.
        ZvNotificationCenter::defaultCenter()->addObserver(this, zv(name).get(), nullptr);
    }
    ~Counter() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification* notification) override
    {
        ++count;
        // Holds a reference to the dictionary beyond the post. Unlike count it is not atomic, so
        // it is to be read once the posts have ended.
        last = ZvObjectPtr<ZvDictionary>(notification->userInfo());
    }
    std::atomic<int> count{0};
    ZvObjectPtr<ZvDictionary> last;
};

// Holds one player's decoding worker in its load-ready report: after the first frames, before
// it reports how long the track is. Observes every sender, so the deck's own observer of that
// player has the report first.
class LoadReadyGate : public ZvNotificationObserver, public ZvTestGate
{
public:
    explicit LoadReadyGate(ZvObject* player) : player_(player)
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, zv("ZvPlayerLoadReady").get(), nullptr);
    }
    ~LoadReadyGate() override
    {
        // Opened before the observer is removed: a worker still waiting in handleNotification
        // would otherwise be left there while its gate goes away.
        open();
        ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    }
    void handleNotification(ZvNotification* notification) override
    {
        // Other players' reports pass straight through; holding them too would block the loads of
        // decks that are not under test.
        if (notification->object() == player_)
            wait();
    }

private:
    ZvObject* player_;
};

// The mixer's place in the engine as far as the rate matching reads it: the rate of its inputs.
class MixerRateStandIn : public ZvController
{
public:
    void setView(ZvControllerView*) override {}
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t, uint32_t) override
    {
        // Cleared first, so a property other than the sample rate answers null and not whatever
        // the caller's pointer held before.
        value = nullptr;
        if (id == kZvAudioUnitPropertySampleRate)
            value = ZvNumber::numberWithInt(rate);
        return value;
    }
    int32_t rate = 44100;
};

// The mixer stand-in in the engine's mixer slot; a change of its rate reaches every deck the
// way the engine meets a soundcard's new rate (each running deck stops, takes it, starts).
class MixerRate
{
public:
    MixerRate(DeckEngine& engine, int32_t rate)
        : engine_(engine), mixer_(ZvObjectPtr<MixerRateStandIn>::adopt(new MixerRateStandIn))
    {
        mixer_->rate = rate;
        engine_.engine->setController(ZvEngine::kElementMixer, mixer_.get());
    }
    ~MixerRate() { engine_.engine->setController(ZvEngine::kElementMixer, nullptr); }
    void change(int32_t rate)
    {
        mixer_->rate = rate;
        // Goes over the three deck places whatever number of decks the test's engine was made
        // with.
        for (uint32_t index = 0; index < 3; ++index)
            engine_.engine->matchSampleRate(index);
    }

private:
    DeckEngine& engine_;
    ZvObjectPtr<MixerRateStandIn> mixer_;
};

// The waveform panel that also notes, for each part of the waveform since the last clear, the
// frames per point its beat lines are drawn at, the decoder's frames per point for the part and
// the first beats handed with it; and the cue mark.
class PartRecordingWaveView : public LoggingWaveView
{
public:
    // One stretch of waveform as handed over. drawnAt is the panel's own scale at that moment and
    // readAt the decoder's; they must be equal, or the beat lines drift against the wave.
    struct Part
    {
        int32_t drawnAt;
        float readAt;
        std::vector<int32_t> beats;
        bool completed;
    };
    using LoggingWaveView::LoggingWaveView;
    void setFramesPerPoint(int32_t frames) override
    {
        scale_.store(frames);
        LoggingWaveView::setFramesPerPoint(frames);
    }
    void clearWaveform() override
    {
        {
            // The lock covers the list alone and is released before the base class writes its log
            // line, so the two locks are not nested.
            std::lock_guard hold(mutex_);
            parts_.clear();
        }
        LoggingWaveView::clearWaveform();
    }
    // Goes to note() and not to the base class, so parts of the waveform leave no line in the
    // PanelLog.
    void appendWaveform(ZvData* data, ZvData* beats, float perPoint) override { note(data, beats, perPoint, false); }
    void completeWaveform(ZvData* data, ZvData* beats, float perPoint) override { note(data, beats, perPoint, true); }
    void setCueRegion(float start, float length) override
    {
        std::lock_guard hold(mutex_);
        cueRegion_ = {start, length};
    }
    std::vector<Part> parts()
    {
        std::lock_guard hold(mutex_);
        return parts_;
    }
    std::pair<float, float> cueRegion()
    {
        std::lock_guard hold(mutex_);
        return cueRegion_;
    }
    // Runs this thread's messages until the decoder has handed over the whole waveform; false
    // when it has not within a generous bound.
    bool waitForCompletion()
    {
        // The bound turns a waveform that never completes into a false answer, which the tests
        // assert on, and not into a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // Lengths and grids reach the panel through this thread's queue, so the queue has to
            // run while the decoder works.
            Threads::ZvThread::processPendingMessages();
            {
                std::lock_guard hold(mutex_);
                // Looks at the newest part alone: completeWaveform marks its part completed, while
                // a part from appendWaveform is not.
                if (!parts_.empty() && parts_.back().completed)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    void note(ZvData* data, ZvData* beats, float perPoint, bool completed)
    {
        // A call without waveform data leaves no part, so a completion without data does not end
        // waitForCompletion either.
        if (!data)
            return;
        // The scale is taken at the moment of the hand-over. Read later it could already be that
        // of another load.
        Part part{scale_.load(), perPoint, {}, completed};
        // Takes at most the first four beats, and whole 32-bit words only: 10 bytes give two
        // words, since a third would need 12. Without beats the list stays empty.
        for (uint32_t i = 0; beats && i < 4 && (i + 1) * 4 <= beats->length(); ++i) {
            int32_t word;
            // Copied byte by byte because the data's bytes need not be aligned for an int32_t.
            std::memcpy(&word, beats->bytes() + i * 4, sizeof word);
            part.beats.push_back(word);
        }
        std::lock_guard hold(mutex_);
        parts_.push_back(std::move(part));
    }

    // Zero until a scale has been set, so a waveform handed over before its scale shows as a
    // drawnAt of 0.
    std::atomic<int32_t> scale_{0};
    std::mutex mutex_;
    std::vector<Part> parts_;
    // A start of -1 stands for a mark that was not set since the panel was made.
    std::pair<float, float> cueRegion_{-1.0f, 0.0f};
};

// Gives each test one set of panels that write into a single log, together with a clock, a disk
// and an alert box under the test's control. Because the log is shared, a test that compares two
// decks needs a second log with panels of its own.
class DeckPanelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZvSetControllerTimeSource(&testNow);
        ZvSetFreeSpaceSource(&testFree);
        gFree = int64_t(1) << 40;
        // The handler notes each alert as "caption: message" and answers with the value of answer
        // at that moment, so a test sets answer before the action that asks. It captures the
        // fixture, which is why TearDown takes it out again.
        Gui::ZvSetAlertHandler([this](const ZvString* caption, const ZvString* message, bool, bool) {
            alerts.push_back(textOf(caption) + ": " + textOf(message));
            return answer;
        });
    }
    void TearDown() override
    {
        Gui::ZvSetAlertHandler({});
        ZvSetControllerTimeSource(nullptr);
        ZvSetFreeSpaceSource(nullptr);
        // The keyboard state is global. A test that returns early from a failed ASSERT may leave a
        // modifier down, and the next test would then see Ctrl or Shift clicks.
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
    }
    void attach(ZvControllerPlayer* deck)
    {
        deck->setView(&player);
        deck->setWaveView(&wave);
        deck->setFilterView(&filter);
        deck->setEffectsView(&effects);
    }
    void detach(ZvControllerPlayer* deck)
    {
        deck->setView(nullptr);
        deck->setWaveView(nullptr);
        deck->setFilterView(nullptr);
        deck->setEffectsView(nullptr);
    }
    static void pump() { Threads::ZvThread::processPendingMessages(); }
    // Runs the decoder and this thread's messages until a reload of the deck has ended and the
    // whole track of `frames` is read.
    static void waitForReload(DeckEngine& engine, uint32_t index, int64_t frames)
    {
        // Ends without a word when the time is up, so callers assert isTrackLoading afterwards.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Both conditions are needed: loading ends with the first frames, while positions deep in
        // the track and its full length need the rest read too.
        while ((engine.deck(index)->isTrackLoading() || engine.player(index)->transport()->frameCount() < frames) &&
               std::chrono::steady_clock::now() < deadline) {
            // Drives the decoder's cache from here, so progress does not depend on when its own
            // thread gets to run.
            engine.player(index)->decoderCache()->runPass();
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void act(ZvControllerPlayer* deck, int32_t action, int32_t tag, float value = 0.0f)
    {
        // Builds a control with the given tag and value and passes it as a panel would. The pump
        // afterwards runs what the action handed to the main thread, so callers can check its
        // result at once.
        EXPECT_TRUE(deck->performAction(action, TestControl::make(tag, value).get()));
        pump();
    }

    // Declared ahead of the panels, which are built with a reference to it.
    PanelLog log;
    LoggingPlayerView player{log};
    LoggingWaveView wave{log};
    LoggingFilterView filter{log};
    LoggingEffectsView effects{log};
    std::vector<std::string> alerts;
    bool answer = true;
};

} // namespace

// Times are cut and not rounded, so 59.999 s reads 00:59.99 and does not jump to a minute. From
// 3600 s on, hours replace the hundredths: 7325.4 s is 2 hours, 2 minutes and 5 seconds, hence
// 2h:02:05.
TEST(DeckTimeText, MinutesBelowAnHourHoursFromThere)
{
    struct Case
    {
        double seconds;
        const char* text;
    } cases[] = {{0.0, "00:00.00"}, {75.5, "01:15.50"}, {59.999, "00:59.99"}, {3599.0, "59:59.00"},
                 {3600.0, "1h:00:00"}, {7200.0, "2h:00:00"}, {7325.4, "2h:02:05"}};
    for (const Case& c : cases)
        EXPECT_EQ(utf8(ZvControllerPlayer::formatTime(c.seconds).get()), c.text) << c.seconds;
}

// The guard counts from the last request, also from one that was dropped. The second track is
// asked for at ticks 10 and 20 and refused both times, and taken at tick 35, which is 15 after the
// refusal before it.
TEST_F(DeckPanelsTest, RequestsWithinFifteenTicksAreDroppedAndRestartTheGuard)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    LibraryTrack a = engine.addTrack({}, 4.0);
    LibraryTrack b = engine.addTrack({}, 4.0);
    ZvObjectPtr<ZvTrack> first = engine.record(a);
    ZvObjectPtr<ZvTrack> second = engine.record(b);
    // The key of the deck's track, or -1 for an empty deck, so that a comparison cannot trip over
    // a null track.
    auto key = [&] { return deck->track() ? deck->track()->key()->intValue() : -1; };
    EXPECT_TRUE(deck->setProperty(PlayerProperty_Track, 0, 0, first.get()));
    pump();
    EXPECT_EQ(key(), a.key);
    DeckEngine::tick(10);
    deck->setProperty(PlayerProperty_Track, 0, 0, second.get());
    pump();
    EXPECT_EQ(key(), a.key) << "10 ticks after a request";
    // Tick 20 is already more than 15 past the first request; it is the refusal at tick 10 that
    // still holds this one back.
    DeckEngine::tick(10);
    deck->setProperty(PlayerProperty_Track, 0, 0, second.get());
    pump();
    EXPECT_EQ(key(), a.key) << "the dropped request restarted the guard";
    DeckEngine::tick(15);
    deck->setProperty(PlayerProperty_Track, 0, 0, second.get());
    pump();
    EXPECT_EQ(key(), b.key);
}

TEST_F(DeckPanelsTest, LowDiskSpaceAsksAndANoEmptiesTheDeckSoTheNextLoadPlays)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack old = engine.addTrack({}, 4.0);
    LibraryTrack fresh = engine.addTrack({}, 4.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(old).get()));
    // The two values lie on either side of the limit: at 299,999,999 the load asks, at exactly
    // 300,000,000 it no longer does.
    struct Case
    {
        int64_t free;
        bool asks;
    } cases[] = {{299999999, true}, {300000000, false}};
    for (const Case& c : cases) {
        gFree = c.free;
        alerts.clear();
        // Answers No. In the second case nothing is asked, so the answer has no effect and the
        // load goes ahead.
        answer = false;
        // Passes the load guard; otherwise the request would be dropped unasked and the alert
        // count would be wrong for another reason.
        DeckEngine::tick(15);
        deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(fresh).get());
        pump();
        EXPECT_EQ(alerts.size(), c.asks ? 1u : 0u) << c.free;
        if (c.asks) {
            EXPECT_EQ(alerts[0], "Information: Running low on harddrive space, load anyway ?");
            EXPECT_FALSE(deck->track()) << "the old file does not play under the new record";
            EXPECT_FALSE(deck->isTrackLoading()) << "Run is not dropped after a No";
        }
    }
    // The last case loaded without asking: it plays.
    DeckEngine::tick(15);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(fresh).get()));
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(44100);
    EXPECT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
    // One second of 44,100 frames was rendered; 30,000 frames past the lead-in prove that it plays
    // while leaving room for the start.
    EXPECT_GT(engine.get(0, PlayerParameter_Position), kLead + 30000.0f);
    detach(deck);
}

TEST_F(DeckPanelsTest, AMovedFileShowsFileNotFoundAndLeavesTheDeckEmpty)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack moved = engine.addTrack({}, 2.0);
    // Removed after the library row was made, so the record still names a path that no longer
    // exists.
    std::remove(moved.path.c_str());
    deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(moved).get());
    pump();
    EXPECT_EQ(log.last("title"), "title (File not found)");
    EXPECT_FALSE(deck->track());
    EXPECT_FALSE(deck->isTrackLoading());
    detach(deck);
}

TEST_F(DeckPanelsTest, AFileNoDecoderOpensIsToldAndLeavesTheDeckEmpty)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack track = engine.addTrack({}, 2.0);
    {
        // The file keeps its name and size but holds no audio any decoder knows.
        std::ofstream out(track.path, std::ios::binary | std::ios::trunc);
        // A fixed pattern, the same in each run. The largest product, 199,999 * 7919 + 13 =
        // 1,583,792,094, still fits a 32-bit int, so the arithmetic does not overflow.
        for (int i = 0; i < 200000; ++i)
            out.put(char((i * 7919 + 13) % 251));
    }
    deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(track).get());
    pump();
    EXPECT_EQ(log.last("title"), "title (File cannot be played)");
    EXPECT_FALSE(deck->track());
    EXPECT_FALSE(deck->isTrackLoading());
    detach(deck);
}

TEST_F(DeckPanelsTest, FramesPerPointFollowTheSoundcardRateAtEachLoad)
{
    DeckEngine engine(48000, 1);
    LibraryTrack track = engine.addTrack({}, 2.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    ZvObjectPtr<ZvObject> perPoint;
    engine.player(0)->getProperty(perPoint, P::PlayUnitProperty_WaveformResolution, 0, 0);
    ASSERT_TRUE(perPoint);
    // 384 x 48000 / 44100 in whole frames, as the decoder reads the track at it.
    EXPECT_EQ(static_cast<ZvNumber*>(perPoint.get())->doubleValue(), 418.0);
}

TEST_F(DeckPanelsTest, UnloadingStoresTheCueListAndResetsBothTimes)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack track = engine.addTrack({{"one", 50000, 0, 0}, {"two", 90000, 0, 0}}, 3.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    // Changes the cue in the loaded track alone; the unload below has to carry it into the
    // library.
    deck->track()->cues()->setStart(ZvNumber::numberWithInt(123456).get(), 1);
    DeckEngine::tick(15);
    // Drops the lines of the load, so the zero times and the empty overview checked below can only
    // come from the unload.
    log.take();
    deck->setProperty(PlayerProperty_Track, 0, 0, nullptr);
    pump();
    EXPECT_FALSE(deck->track());
    EXPECT_TRUE(log.has("elapsed 00:00.00"));
    EXPECT_TRUE(log.has("remaining 00:00.00"));
    EXPECT_TRUE(log.has("overview 0"));
    // Fetched anew after the unload, so the value compared is what was stored and not what the
    // deck's former track object held.
    ZvObjectPtr<ZvTrack> reread = engine.record(track);
    ZvObjectPtr<ZvNumber> stored = reread->cues()->startAt(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->intValue(), 123456);
    detach(deck);
}

TEST_F(DeckPanelsTest, EachDeckRewritesItsTimesOnATickOfItsOwn)
{
    DeckEngine engine(44100, 3);
    LibraryTrack track = engine.addTrack({}, 3.0);
    PanelLog logs[3];
    std::vector<std::unique_ptr<LoggingWaveView>> views;
    for (uint32_t i = 0; i < 3; ++i) {
        engine.load(i, track);
        views.push_back(std::make_unique<LoggingWaveView>(logs[i]));
        engine.deck(i)->setWaveView(views.back().get());
        // Empties each deck's log after the load, so the first "elapsed" line found below comes
        // from a tick.
        logs[i].take();
    }
    std::vector<int> written(3, 0);
    for (int tick = 1; tick <= 8; ++tick) {
        DeckEngine::tick();
        // Keeps the first tick on which a deck wrote; 0 means it has not written yet.
        for (int i = 0; i < 3; ++i)
            if (logs[i].count("elapsed") > 0 && written[i] == 0)
                written[i] = tick;
    }
    // Each deck writes when the count of ticks modulo 8 equals its index: deck 1 on tick 1, deck 2
    // on tick 2, and deck 0 on tick 8, the first after the start that gives 0.
    EXPECT_EQ(written, (std::vector<int>{8, 1, 2})) << "deck index 0 writes when the 8-tick count wraps to 0";
    // From the track's first frame at the earliest: the deck stands in the lead-in before it.
    const double left =
        (engine.get(1, PlayerParameter_TotalFrames) - std::max(engine.get(1, PlayerParameter_Position), kLead)) / 44100.0;
    // The decks stand, so the position read now is the one deck 1 had when it wrote its line on
    // tick 1.
    EXPECT_EQ(logs[1].last("remaining"), "remaining " + utf8(ZvControllerPlayer::formatTime(left).get()));
    for (uint32_t i = 0; i < 3; ++i)
        engine.deck(i)->setWaveView(nullptr);
}

// Through a real load, the remaining time at the track's first frame and the elapsed time at its
// last are the track's length, and nothing remains at its end: the silence the player plays past
// the track is no part of it.
TEST_F(DeckPanelsTest, TheTimesReadTheTracksLengthFromItsStartToItsEnd)
{
    struct Case
    {
        double seconds;
        uint32_t rate;
        const char* length;
    } cases[] = {{70.0, 44100, "01:10.00"}, {100.0, 44100, "01:40.00"}, {70.0, 48000, "01:10.00"},
                 {100.0, 48000, "01:40.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.rate) + " Hz");
        DeckEngine engine(c.rate, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        attach(deck);
        LibraryTrack track = engine.addTrack({}, c.seconds);
        ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
        // At 70 s and 48,000 Hz the end is 8192 + 3,360,000 = 3,368,192. Whole numbers of this
        // size are held exactly by a float, which lets the position be compared with ASSERT_EQ
        // below.
        const float end = kLead + float(c.seconds * c.rate);
        const struct
        {
            float position;
            std::string elapsed;
            std::string remaining;
        } places[] = {{kLead, "00:00.00", c.length}, {end, c.length, "00:00.00"}};
        for (const auto& place : places) {
            engine.send(0, PlayerParameter_Position, place.position);
            engine.settle(0);
            ASSERT_EQ(engine.get(0, PlayerParameter_Position), place.position);
            log.take();
            // A deck writes its times once in eight ticks, so eight ticks are sure to bring one
            // fresh pair of lines.
            DeckEngine::tick(8);
            EXPECT_EQ(log.last("elapsed"), "elapsed " + place.elapsed) << place.position;
            EXPECT_EQ(log.last("remaining"), "remaining " + place.remaining) << place.position;
        }
        detach(deck);
    }
}

// A play is measured by the controllers' clock and not by rendered frames: 2048 frames are
// rendered while the clock moves on by 61 or 59 seconds, and only the longer play is logged.
TEST_F(DeckPanelsTest, APlayOfMoreThanSixtySecondsIsLoggedOnceAfterItStops)
{
    struct Case
    {
        double seconds;
        int logs;
    } cases[] = {{61.0, 1}, {59.0, 0}};
    for (const Case& c : cases) {
        DeckEngine engine(44100, 1);
        LibraryTrack track = engine.addTrack({}, 3.0);
        engine.load(0, track);
        Counter played("ZvUpdatePlayLog");
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(2048);
        gNow = gNow.load() + c.seconds;
        // The deck has to meet the later time while it still runs, before the stop that ends the
        // play.
        DeckEngine::tick(29);
        engine.send(0, PlayerParameter_Run, 0.0f);
        engine.render(2048);
        // The log entry is written by the ticks that follow the stop and not by the stop itself,
        // so several rounds are given before counting.
        DeckEngine::tick(29 * 3);
        EXPECT_EQ(played.count.load(), c.logs) << c.seconds;
        if (c.logs) {
            // Asserted before the look-ups: last stays null until a notification with a dictionary
            // has come.
            ASSERT_TRUE(played.last);
            EXPECT_TRUE(played.last->objectForKey(zv("ZvUpdatePlayCountTrack").get()));
            EXPECT_TRUE(played.last->objectForKey(zv("ZvUpdatePlayCountStartTime").get()));
        }
    }
}

TEST_F(DeckPanelsTest, ALoadedTrackIsLoggedOnceUntilItIsLoadedAgain)
{
    DeckEngine engine(44100, 1);
    LibraryTrack track = engine.addTrack({}, 20.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    Counter played("ZvUpdatePlayLog");
    // One play of the given length: start, move the clock, stop, and ticks enough for the entry.
    // It ends with 87 ticks, which is past the 15-tick load guard, so the reload further down
    // needs no ticks of its own.
    const auto playFor = [&](double seconds) {
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(2048);
        gNow = gNow.load() + seconds;
        DeckEngine::tick(29);
        engine.send(0, PlayerParameter_Run, 0.0f);
        engine.render(2048);
        DeckEngine::tick(29 * 3);
    };
    playFor(61.0);
    ASSERT_EQ(played.count.load(), 1);
    playFor(61.0);
    EXPECT_EQ(played.count.load(), 1) << "a second play of the track still loaded is not logged";
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    playFor(61.0);
    EXPECT_EQ(played.count.load(), 2) << "loaded again, its play is logged";
}

TEST_F(DeckPanelsTest, ATrackEndInAutoplayReturnsToTheCueAndTellsTheLibrary)
{
    DeckEngine engine(44100, 1);
    engine.load(0, engine.addTrack({}, 2.0));
    engine.library->autoPlay = 1.0f;
    Counter ended("ZvAutoPlayedTrackEnded");
    // Records these two parameters alone, so whatever else the track end queues does not disturb
    // the comparison.
    EventRecorder queued(engine.deck(0), {PlayerParameter_Cue, PlayerParameter_PitchBend});
    // Called directly on this thread, leaving the player's notification and the message queue out
    // of this test.
    engine.deck(0)->trackEnded();
    // The bend goes back to 1.0 before the cue is asked for, and the comparison holds that order.
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_PitchBend, 0, 1.0f}, {PlayerParameter_Cue, 0, 1.0f}}));
    EXPECT_EQ(ended.count.load(), 1);
    engine.library->autoPlay = 0.0f;
    engine.deck(0)->trackEnded();
    EXPECT_EQ(ended.count.load(), 1) << "without autoplay the library is not told";
}

// The running deck has 128 BPM. That is 1.6 percent above 126, which is matched, and 6.7 percent
// above 120, which is not; in autoplay the unmatched deck gets its speed reset, by Tempo when time
// stretch is on and by Pitch when it is off.
TEST_F(DeckPanelsTest, MatchOnLoadFollowsTheRunningDeckWithinTheSetting)
{
    struct Case
    {
        float own;
        bool autoplay;
        bool stretch;
        std::vector<Event> queued;
    } cases[] = {
        {126.0f, false, false, {{PlayerParameter_MatchToPlayer, 0, 2.0f}, {PlayerParameter_MatchToPlayer, 0, 0.0f}}},
        {120.0f, false, false, {}},
        {120.0f, true, false, {{PlayerParameter_Pitch, 0, 1.0f}}},
        {120.0f, true, true, {{PlayerParameter_Tempo, 0, 1.0f}}},
    };
    for (const Case& c : cases) {
        DeckEngine engine(44100, 2);
        LibraryTrack track = engine.addTrack({}, 3.0);
        engine.load(0, track);
        engine.load(1, track);
        engine.library->properties[67041] = 4.0f;
        engine.library->properties[67042] = 0.0f;
        engine.library->autoPlay = c.autoplay ? 1.0f : 0.0f;
        // The tempo is given straight to the players after the load, so the cases do not depend on
        // what the test track itself would yield.
        engine.player(1)->setProperty(P::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(128.0f, 2).get());
        engine.player(0)->setProperty(P::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(c.own, 2).get());
        engine.send(0, PlayerParameter_TimeStretchEnabled, c.stretch ? 1.0f : 0.0f);
        engine.send(1, PlayerParameter_Run, 1.0f);
        engine.render(1024);
        // Checks that the deck reports the tempo of the case before anything is matched against
        // it.
        ASSERT_EQ(engine.get(0, PlayerParameter_Bpm), c.own);
        // A match also queues the speed it takes over: only the resets count beside it.
        const bool matches = c.queued.size() == 2;
        EventRecorder queued(engine.deck(0), matches ? std::vector<uint32_t>{PlayerParameter_MatchToPlayer}
                                                     : std::vector<uint32_t>{PlayerParameter_MatchToPlayer,
                                                                             PlayerParameter_Pitch, PlayerParameter_Tempo});
        // Run by hand on a deck whose track is already in, so the match is the one thing that
        // happens here.
        engine.deck(0)->loadReady(nullptr);
        EXPECT_EQ(queued.take(), c.queued) << c.own << " autoplay " << c.autoplay;
    }
}

TEST_F(DeckPanelsTest, PausedFollowsRunWithOrWithoutTheDeckPanel)
{
    // The steps run one after the other on the same deck, so each starts from the state the one
    // before left. A Run of 1 counts as paused when Studder is 0, and as playing when it is 1.
    struct Step
    {
        uint32_t id;
        float value;
        float studder;
        float paused;
    } steps[] = {{PlayerParameter_Run, 1.0f, 1.0f, 0.0f},          {PlayerParameter_Run, 0.0f, 1.0f, 1.0f},
                 {PlayerParameter_Cue, 1.0f, 1.0f, 0.0f},          {PlayerParameter_Run, 1.0f, 0.0f, 1.0f},
                 {PlayerParameter_JumpToAutoCue, 1.0f, 0.0f, 0.0f}, {PlayerParameter_BeatSyncedRun, 0.0f, 1.0f, 1.0f}};
    // The same steps with and without panels: the paused state must come from the deck itself and
    // not from a panel's reaction.
    for (bool panel : {false, true}) {
        SCOPED_TRACE(panel ? "with the deck panel" : "without a panel");
        DeckEngine engine(44100, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        if (panel)
            attach(deck);
        engine.load(0, engine.addTrack({}, 5.0));
        for (const Step& step : steps) {
            engine.send(0, PlayerParameter_Studder, step.studder);
            engine.send(0, step.id, step.value);
            pump();
            // Read before the buffer is rendered: the state has to follow the sent value at once.
            EXPECT_EQ(engine.get(0, PlayerParameter_PlayerIsPaused), step.paused) << step.id << " " << step.value;
            engine.render(512);
        }
        if (panel)
            detach(deck);
    }
}

TEST_F(DeckPanelsTest, MatchButtonsStandForTheOtherDecksInPanelOrder)
{
    // The value counts decks from one, while the two buttons stand for the two other decks. For
    // the third deck the order is not ascending: value 2 lights its first button and value 1 its
    // second.
    struct Case
    {
        uint32_t deck;
        float value;
        std::string line;
    } cases[] = {{0, 2.0f, "match 0 1"}, {0, 3.0f, "match 1 1"}, {1, 1.0f, "match 0 1"},
                 {1, 3.0f, "match 1 1"}, {2, 2.0f, "match 0 1"}, {2, 1.0f, "match 1 1"}};
    DeckEngine engine(44100, 3);
    for (const Case& c : cases) {
        ZvControllerPlayer* deck = engine.deck(c.deck);
        // Attaches the deck panel alone, so the exact comparisons below see no lines of the other
        // panels.
        deck->setView(&player);
        pump();
        log.take();
        engine.send(c.deck, PlayerParameter_MatchToPlayer, c.value);
        pump();
        EXPECT_EQ(log.take(), std::vector<std::string>{c.line}) << c.deck << " " << c.value;
        engine.send(c.deck, PlayerParameter_MatchToPlayer, 0.0f);
        pump();
        // A value of 0 names no deck and puts out both buttons, whichever was lit.
        EXPECT_EQ(log.take(), (std::vector<std::string>{"match 0 0", "match 1 0"}));
        deck->setView(nullptr);
    }
}

TEST_F(DeckPanelsTest, KillShowsTheBandAtItsMinimumOnlyOnTheThreeBandFilter)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    // With type 7 a kill moves the band's control; with type 2, used further down, the same
    // parameter leaves the panel alone.
    engine.send(0, PlayerParameter_FilterType, 7.0f);
    engine.render(512);
    pump();
    // Changing the type may itself write to the panel, so those lines are dropped before the kill
    // is sent.
    log.take();
    engine.send(0, PlayerParameter_FilterKillMid, 1.0f);
    pump();
    EXPECT_EQ(log.take(), std::vector<std::string>{"amplitude 0.00 0"});
    engine.send(0, PlayerParameter_FilterType, 2.0f);
    engine.render(512);
    pump();
    log.take();
    // The kill is still on from the first half, so this is a real change of its value and must
    // still write nothing.
    engine.send(0, PlayerParameter_FilterKillMid, 0.0f);
    pump();
    EXPECT_TRUE(log.take().empty());
    detach(deck);
}

TEST_F(DeckPanelsTest, SyncWithQuantizeShowsThePhaseAndRestoresPitchAndTempo)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    // The parameter is a negative: 0 turns quantize on, which the phase display needs.
    engine.send(0, PlayerParameter_QuantizeDisabled, 0.0f);
    engine.render(512);
    pump();
    log.take();
    engine.send(0, PlayerParameter_SyncToMaster, 1.0f);
    pump();
    EXPECT_TRUE(log.has("lock 1"));
    EXPECT_TRUE(log.has("pitchLabel Phase"));
    EXPECT_TRUE(log.has("tempoHidden 1"));
    log.take();
    // Lets the sync take effect in a render before it is withdrawn, so the second half starts from
    // a synced deck.
    engine.render(512);
    engine.send(0, PlayerParameter_SyncToMaster, 0.0f);
    pump();
    EXPECT_TRUE(log.has("pitchLabel Pitch"));
    EXPECT_TRUE(log.has("tempoLabel Tempo"));
    EXPECT_TRUE(log.has("pitchHidden 0"));
    EXPECT_TRUE(log.has("tempoHidden 0"));
    detach(deck);
}

TEST_F(DeckPanelsTest, TheTitleShowsArtistAndTitleOrTheTitleWithASpace)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack track = engine.addTrack({}, 2.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    // Without an artist the line ends in the blank after the title, which the comparison includes.
    EXPECT_EQ(log.last("title"), "title Click ") << "no artist";
    // Changes the library row behind the deck's back; the panel shows the artist once the track is
    // loaded from a new record.
    engine.recordcase->database()->execute(
        zv("update tracks set Artist='Band' where Key=" + std::to_string(track.key)).get());
    DeckEngine::tick(15);
    log.take();
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    EXPECT_EQ(log.last("title"), "title Band - Click");
    detach(deck);
}

TEST_F(DeckPanelsTest, AVinylTrackWaitsForCueAndLoadsOnce)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    LibraryTrack playing = engine.addTrack({}, 4.0);
    LibraryTrack waiting = engine.addTrack({}, 4.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(playing).get()));
    engine.send(0, PlayerParameter_VinylScratchOn, 1.0f);
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(2048);
    // Both must be in force before the second track is asked for, since the load is held back for
    // a deck that scratches and plays.
    ASSERT_EQ(engine.get(0, PlayerParameter_VinylScratchOn), 1.0f);
    ASSERT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
    DeckEngine::tick(15);
    deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(waiting).get());
    pump();
    // The request is kept and not dropped: the deck remembers it until a Cue comes.
    EXPECT_TRUE(deck->isVinylLoadPending());
    EXPECT_EQ(deck->track()->key()->intValue(), playing.key) << "a playing deck keeps its track";
    engine.send(0, PlayerParameter_Run, 0.0f);
    engine.render(2048);
    pump();
    engine.send(0, PlayerParameter_Cue, 1.0f);
    // Pumped twice, so that work queued by the messages of the first round also runs before the
    // checks.
    pump();
    pump();
    EXPECT_FALSE(deck->isVinylLoadPending());
    ASSERT_TRUE(deck->track());
    EXPECT_EQ(deck->track()->key()->intValue(), waiting.key);
    // A second Cue loads nothing more: the deck keeps the track it took.
    DeckEngine::tick(15);
    engine.send(0, PlayerParameter_Cue, 1.0f);
    pump();
    EXPECT_EQ(deck->track()->key()->intValue(), waiting.key);
}

// ---- Actions

TEST_F(DeckPanelsTest, FilterChangesBelowHalfADecibelAreNotSent)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    engine.send(0, PlayerParameter_FilterType, 1.0f);
    engine.render(512);
    const float current = engine.get(0, PlayerParameter_FilterAmplitude, 1);
    const float index = engine.get(0, PlayerParameter_FilterFreqIdx, 1);
    // The panel holds the frequency as a percentage of index 120, so an index of 60 shows as 50.
    // This and the next two lines set the panel to what the engine has, leaving the amplitude as
    // the one difference.
    filter.frequency[0] = (index / 120.0f) * 100.0f;
    filter.wet = engine.get(0, PlayerParameter_FilterWetLevel, 1) * 100.0f;
    filter.width = engine.get(0, PlayerParameter_FilterBandWidth, 1);
    float scheduled = 0.0f;
    uint32_t offset = 0;
    // The change is to be measured against the value last scheduled, so the test makes sure first
    // that no other value is waiting.
    deck->getScheduledParameter(PlayerParameter_FilterAmplitude, 0, 1, &scheduled, &offset);
    ASSERT_EQ(scheduled, current);
    ASSERT_EQ(engine.get(0, PlayerParameter_FilterType), 1.0f);
    EventRecorder queued(deck, {PlayerParameter_FilterAmplitude});
    // The limit itself is sent: a change of 0.5 goes out and one of 0.4 does not, upwards and
    // downwards alike.
    struct Case
    {
        float change;
        bool sent;
    } cases[] = {{0.4f, false}, {0.5f, true}, {-0.4f, false}, {-0.5f, true}};
    for (const Case& c : cases) {
        // Panel band 0 corresponds to element 1 of the parameter.
        filter.amplitude[0] = current + c.change;
        // The control that acts carries the frequency's tag, and the amplitude is still compared
        // and sent along with it.
        act(deck, 1003, PlayerParameter_FilterFreq);
        EXPECT_EQ(queued.take().size(), c.sent ? 1u : 0u) << c.change;
        engine.render(512);
        // Puts the amplitude back, so the next case again starts from current and not from the
        // value just sent.
        if (c.sent)
            engine.send(0, PlayerParameter_FilterAmplitude, current, 1);
        engine.render(512);
        // Drops the event of the restore above, which would otherwise be counted in the next case.
        queued.take();
    }
    detach(deck);
}

TEST_F(DeckPanelsTest, AShiftTapOnFastForwardJumpsFiveSecondsALongerPressOnlyBends)
{
    // Five seconds at 44,100 Hz are 220,500 frames. A press of 0.1 s counts as a tap and jumps;
    // one of 0.3 s does not.
    struct Case
    {
        double held;
        float jump;
    } cases[] = {{0.1, 220500.0f}, {0.3, 0.0f}};
    for (const Case& c : cases) {
        DeckEngine engine(44100, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        attach(deck);
        engine.load(0, engine.addTrack({}, 20.0));
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(1024);
        const float before = engine.get(0, PlayerParameter_Position);
        EventRecorder queued(deck, {PlayerParameter_Position, PlayerParameter_PitchBend});
        // Shift is down for the press as well as for the release, since the deck may look at it on
        // either.
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, true);
        act(deck, 1009, 101);
        // The length of the press comes from the controllers' clock, so no real waiting is
        // involved.
        gNow = gNow.load() + c.held;
        // The same action a second time is the release of the button.
        act(deck, 1009, 101);
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
        std::vector<Event> events = queued.take();
        const auto jump = std::find_if(events.begin(), events.end(),
                                       [](const Event& e) { return e.id == PlayerParameter_Position; });
        if (c.jump == 0.0f) {
            EXPECT_EQ(jump, events.end()) << c.held;
        } else {
            ASSERT_NE(jump, events.end()) << c.held;
            // The deck is playing, so the position the jump is reckoned from may lie a few buffers
            // away from the one read before.
            EXPECT_NEAR(jump->value - before, c.jump, 2048.0f);
        }
        EXPECT_EQ(events.back(), (Event{PlayerParameter_PitchBend, 0, 1.0f})) << "the release ends the bend";
        detach(deck);
    }
}

TEST_F(DeckPanelsTest, PlayDuringABrakeCancelsItAndDoesNotToggleRun)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    engine.load(0, engine.addTrack({}, 20.0));
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(1024);
    act(deck, 1000, PlayerParameter_PitchFadeStep);
    engine.render(1024);
    // The brake must really be on, otherwise the Play press below would be an ordinary toggle.
    ASSERT_NE(engine.get(0, PlayerParameter_PitchFadeStep), 0.0f) << "braking";
    EventRecorder queued(deck, {PlayerParameter_Run, PlayerParameter_PitchFadeStep});
    act(deck, 1000, PlayerParameter_Run);
    // One event and no Run beside it: the press is used up by ending the brake, and the deck keeps
    // running.
    EXPECT_EQ(queued.take(), (std::vector<Event>{{PlayerParameter_PitchFadeStep, 0, 0.0f}}));
}

TEST_F(DeckPanelsTest, CtrlClickOnTheLoadButtonUnloads)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    LibraryTrack track = engine.addTrack({}, 2.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    // An unload is a request too and falls under the load guard.
    DeckEngine::tick(15);
    Platform::setModifierKeyDown(Platform::ModifierKey::Control, true);
    act(deck, 1008, PlayerProperty_Track);
    Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
    pump();
    EXPECT_FALSE(deck->track());
    DeckEngine::tick(15);
    // Gives the library a selection for the plain click. The Ctrl click before it had none and did
    // not need one.
    engine.library->selected = engine.record(track);
    act(deck, 1008, PlayerProperty_Track);
    pump();
    EXPECT_TRUE(deck->track()) << "a plain click loads the library's selection";
    engine.library->selected = nullptr;
}

// Entering asks first for tracks up to 899 seconds; at 900 the grid opens unasked and the waveform
// stays at 384 frames per point, where the shorter tracks are read again at 192. A running deck
// takes no grid edit, and an unscanned track gets an error in place of the question.
TEST_F(DeckPanelsTest, GridEntryAsksOnlyForTracksShorterThanFifteenMinutesAndReportsMissingData)
{
    struct Case
    {
        float totalSeconds;
        bool scanned;
        bool running;
        std::vector<std::string> alerts;
        bool shown;
    } cases[] = {
        {20.0f, true, false, {"Confirmation: Enter grid edit mode ?"}, true},
        {899.0f, true, false, {"Confirmation: Enter grid edit mode ?"}, true},
        {900.0f, true, false, {}, true},
        {20.0f, false, false, {"Error: Beatgrid not found, scan track, reload player and try again!"}, false},
        {20.0f, false, true, {}, false},
    };
    for (const Case& c : cases) {
        DeckEngine engine(44100, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        attach(deck);
        engine.load(0, engine.addTrack({}, 20.0, 1500.0f, c.scanned));
        pump();
        if (c.running) {
            engine.send(0, PlayerParameter_Run, 1.0f);
            engine.render(1024);
        }
        // A mix-out point stands for the track's length in the deck's total frames.
        engine.send(0, PlayerParameter_MixOutPosition, c.totalSeconds * 44100.0f + kLead);
        engine.render(512);
        // Forgets what the load may have raised; from here on each alert belongs to the grid
        // entry.
        alerts.clear();
        answer = true;
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, true);
        // A click is two actions of the same control, one with the wave reported as pressed and
        // one without.
        wave.pressed = true;
        act(deck, 1004, PlayerParameter_MouseScratchOn);
        wave.pressed = false;
        act(deck, 1004, PlayerParameter_MouseScratchOn);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
        EXPECT_EQ(alerts, c.alerts) << c.totalSeconds;
        EXPECT_EQ(wave.gridShown, c.shown) << c.totalSeconds;
        ZvObjectPtr<ZvObject> perPoint;
        engine.player(0)->getProperty(perPoint, P::PlayUnitProperty_WaveformResolution, 0, 0);
        // Exactly one alert together with a shown grid means the question was asked and answered
        // with Yes, the one case that changes the resolution.
        const float expected = c.alerts.size() == 1 && c.shown ? 192.0f : 384.0f;
        EXPECT_EQ(static_cast<ZvNumber*>(perPoint.get())->floatValue(), expected) << c.totalSeconds;
        // The wave panel belongs to the fixture and lives through all cases, so its state is put
        // back by hand.
        wave.gridShown = false;
        detach(deck);
    }
}

TEST_F(DeckPanelsTest, ACommittedGridReachesTheLibrary)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack track = engine.addTrack({}, 20.0);
    engine.load(0, track);
    // The beats lie 22,050 frames apart, half a second at 44,100 Hz, which makes 120 BPM.
    const std::vector<int32_t> grid = {1000, 23050, 45100};
    wave.edited = ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * sizeof(int32_t)));
    wave.gridShown = true;
    // The first commit is answered with No and must leave the edit open, so the same grid can be
    // committed by the second.
    answer = false;
    act(deck, 1001, 112);
    EXPECT_EQ(alerts, std::vector<std::string>{"Confirmation: Commit changes to database ?"});
    EXPECT_TRUE(wave.gridShown) << "No keeps the edit";
    answer = true;
    act(deck, 1001, 112);
    EXPECT_FALSE(wave.gridShown);
    ZvObjectPtr<ZvData> stored = engine.record(track)->beatGrid();
    ASSERT_TRUE(stored);
    // The length is asserted first, so the comparison below cannot read past either grid.
    ASSERT_EQ(stored->length(), grid.size() * sizeof(int32_t));
    EXPECT_EQ(std::memcmp(stored->bytes(), grid.data(), stored->length()), 0);
    detach(deck);
}

TEST_F(DeckPanelsTest, ACommittedGridWithSaveToTagAlsoGoesIntoTheMp3)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack track = engine.addTrack({}, 20.0);
    // The same track as an MP3 in the library row.
    ASSERT_NO_FATAL_FAILURE(engine.makeMp3(track));
    const std::string mp3 = track.path;
    engine.load(0, track);
    auto preferences = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
    // The preference outlives the test. It is removed right after the action, ahead of the
    // assertions that may leave early.
    preferences->setObjectForKey(ZvNumber::numberWithBool(true).get(), zv("SaveToTag").get());
    // The closing 0 belongs to the data and must come back in both places; the four words make 16
    // bytes, or 32 hex digits.
    const std::vector<int32_t> grid = {1000, 23050, 45100, 0};
    wave.edited = ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * sizeof(int32_t)));
    wave.gridShown = true;
    answer = true;
    act(deck, 1001, 112);
    preferences->setObjectForKey(nullptr, zv("SaveToTag").get());
    EXPECT_FALSE(wave.gridShown);

    ZvObjectPtr<ZvData> stored = engine.record(track)->beatGrid();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->length(), grid.size() * sizeof(int32_t));
    EXPECT_EQ(std::memcmp(stored->bytes(), grid.data(), stored->length()), 0);
    // The tag as another reader sees it: the private frame holds the grid's bytes.
    const std::string out = mp3 + ".grid";
    // The shell command must end with 0, so a missing reader shows here and not as an empty grid
    // further down.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                           "print(''.join(f.data.hex() for f in t.getall('PRIV') if f.owner=='Zv/BeatGrid'))\" '" +
                           mp3 + "' > '" + out + "'")
                              .c_str()),
              0);
    std::string hex;
    // Reading with >> stops at white space and so leaves out the line end that print added.
    std::ifstream(out) >> hex;
    std::string expected;
    for (size_t i = 0; i < stored->length(); ++i) {
        char pair[3];
        // Two lower-case digits per byte, as the script prints them, and a third char for the
        // closing zero. On a little-endian machine the first beat, 1000, gives e8030000.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<const uint8_t*>(stored->bytes())[i]);
        expected += pair;
    }
    EXPECT_EQ(hex, expected);
    detach(deck);
}

TEST_F(DeckPanelsTest, StopThenStartResumesTheTrackAtItsPositionAndRunState)
{
    // Every change of the soundcard's rate stops and starts the decks; the restart reads the
    // track again, soon after its load (inside the load guard) and also while it plays.
    struct Case
    {
        const char* name;
        float run;
        int restarts;  // stops and starts in a row before the reload is in
    } cases[] = {{"playing", 1.0f, 1}, {"standing", 0.0f, 1}, {"playing, restarted twice", 1.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckEngine engine(44100, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        attach(deck);
        LibraryTrack track = engine.addTrack({}, 20.0);
        ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
        engine.send(0, PlayerParameter_Position, 300000.0f);
        engine.send(0, PlayerParameter_Run, c.run);
        engine.render(44100);
        const float position = engine.get(0, PlayerParameter_Position);
        // Playing one second from 300,000 leads to about 344,100, a standing deck stays at
        // 300,000; each bound lies a little below that.
        ASSERT_GT(position, c.run == 1.0f ? 330000.0f : 299000.0f);

        for (int i = 0; i < c.restarts; ++i) {
            // Each call answers whether it changed anything, so the repeated stop and start must
            // give false. In the case with two restarts the second stop comes while the first
            // reload is still under way.
            ASSERT_TRUE(deck->stop());
            EXPECT_FALSE(deck->stop()) << "already stopped";
            ASSERT_TRUE(deck->start());
            EXPECT_FALSE(deck->start()) << "already running";
        }
        // The reload begins with the start itself and is not held back by the 15-tick guard,
        // although the track was asked for just before.
        EXPECT_TRUE(deck->isTrackLoading());
        waitForReload(engine, 0, 20 * 44100);
        ASSERT_FALSE(deck->isTrackLoading()) << "the reload ends";
        engine.settle(0);
        ASSERT_TRUE(deck->track());
        EXPECT_EQ(deck->track()->key()->longLongValue(), track.key);
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), c.run);
        const float resumed = engine.get(0, PlayerParameter_Position);
        // The settling renders 8 buffers of 512 frames.
        EXPECT_NEAR(resumed, position + (c.run == 1.0f ? 8 * 512.0f : 0.0f), 2 * 512.0f) << "resumes where it stopped";
        // One more second shows that the deck goes on from where it resumed and did not merely
        // land there.
        engine.render(44100);
        if (c.run == 1.0f)
            EXPECT_NEAR(engine.get(0, PlayerParameter_Position), resumed + 44100.0f, 2 * 512.0f) << "and plays on";
        else
            EXPECT_EQ(engine.get(0, PlayerParameter_Position), resumed) << "and stands";
        detach(deck);
    }
}

TEST_F(DeckPanelsTest, ARateChangeResumesTheDeckAtTheSameTimeInTheTrackWithItsPlayButton)
{
    // The same moment of the track is the same frame past the 8192-frame lead-in, scaled by
    // the rates; the lead-in itself does not scale.
    struct Case
    {
        int32_t from;
        int32_t to;
        float run;
    } cases[] = {{44100, 48000, 1.0f}, {48000, 44100, 1.0f}, {44100, 96000, 1.0f}, {44100, 48000, 0.0f},
                 {48000, 44100, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) +
                     (c.run == 1.0f ? ", playing" : ", standing"));
        DeckEngine engine(uint32_t(c.from), 1);
        ZvControllerPlayer* deck = engine.deck(0);
        attach(deck);
        // In place before the load, so the rate the engine compares with is the deck's own from
        // the start.
        MixerRate mixer(engine, c.from);
        LibraryTrack track = engine.addTrack({}, 20.0);
        ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
        engine.send(0, PlayerParameter_Position, 300000.0f);
        engine.send(0, PlayerParameter_Run, c.run);
        engine.render(size_t(c.from));
        // Read from the deck and not assumed, so that the check after the restart compares like
        // with like.
        const bool paused = deck->isPaused();
        const double before = engine.get(0, PlayerParameter_Position);
        // For a deck standing at 300,000 the change from 44,100 to 48,000 gives 8192 + 291,808 *
        // 48000 / 44100, or about 325,806. Scaling the whole position would move it by the
        // stretched lead-in as well.
        const double resumed = kLead + (before - kLead) * c.to / c.from;

        // The same rate changes nothing; another stops the deck, sets it and starts it again.
        engine.engine->matchSampleRate(0);
        EXPECT_FALSE(deck->isTrackLoading());
        // Emptied before the change, so the Play line looked at below was written by the restart
        // and not by the first start.
        log.take();
        mixer.change(c.to);
        ASSERT_TRUE(deck->isPlayerUnitRunning());
        ZvObjectPtr<ZvObject> rate;
        // Asks the deck's output for its rate, which has to be the new one as soon as the engine
        // has been through the decks.
        deck->getProperty(rate, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
        ASSERT_TRUE(rate);
        EXPECT_EQ(static_cast<ZvNumber*>(rate.get())->intValue(), c.to);
        // The same 20 seconds have another number of frames at the new rate: 960,000 at 48,000
        // against 882,000 at 44,100.
        waitForReload(engine, 0, 20 * c.to);
        ASSERT_FALSE(deck->isTrackLoading());
        EXPECT_GE(engine.player(0)->transport()->frameCount(), 20 * c.to) << "the track is read at the new rate";
        engine.settle(0);
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), c.run);
        // The settling renders 8 buffers of 512 frames.
        EXPECT_NEAR(engine.get(0, PlayerParameter_Position), resumed + (c.run == 1.0f ? 8 * 512.0 : 0.0), 2.0)
            << "the same time in the track";

        EXPECT_EQ(log.last("play "), c.run == 1.0f ? "play 1" : "play 0") << "the Play button shows the Run";
        EXPECT_EQ(deck->isPaused(), paused);
        // Ticks enough for one of the slow refresh steps, in which a paused deck turns its lamp
        // over.
        DeckEngine::tick(30);
        EXPECT_EQ(log.count("blinkPlay") > 0, paused) << "only a paused deck blinks";
        detach(deck);
    }
}

TEST_F(DeckPanelsTest, AfterARateChangeTheDeckShowsItsTrackAsAFreshLoadAtTheNewRateDoes)
{
    // Deck 1 plays the track through the rate change; deck 2 then loads it fresh at the new
    // rate. Everything the decks show in frames must agree.
    struct Case
    {
        int32_t from;
        int32_t to;
    } cases[] = {{44100, 48000}, {48000, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        DeckEngine engine(uint32_t(c.from), 2);
        // The freshly loaded deck writes into a log of its own, so the last line of each kind can
        // be compared between the two.
        PanelLog freshLog;
        PartRecordingWaveView resumedWave{log};
        PartRecordingWaveView freshWave{freshLog};
        LoggingPlayerView freshPlayer{freshLog};
        engine.deck(0)->setView(&player);
        engine.deck(0)->setWaveView(&resumedWave);
        engine.deck(1)->setView(&freshPlayer);
        engine.deck(1)->setWaveView(&freshWave);
        MixerRate mixer(engine, c.from);
        LibraryTrack track = engine.addTrack({{"TempCue", -1, 0, 0}, {"Cue 1", 200000, 0, 0}}, 20.0);
        ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
        engine.send(0, PlayerParameter_Position, 300000.0f);
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(size_t(c.from));

        mixer.change(c.to);
        waitForReload(engine, 0, 20 * c.to);
        ASSERT_FALSE(engine.deck(0)->isTrackLoading());
        ASSERT_TRUE(resumedWave.waitForCompletion());
        engine.settle(0);
        // Asked for after the change, so this deck meets the track at the new rate alone, with
        // nothing to convert.
        ASSERT_TRUE(engine.loadByProperty(1, engine.record(track).get()));
        ASSERT_TRUE(freshWave.waitForCompletion());
        engine.settle(1);

        for (auto* wave : {&resumedWave, &freshWave}) {
            const std::vector<PartRecordingWaveView::Part> parts = wave->parts();
            // Asserted here because front() is used on both lists further down.
            ASSERT_FALSE(parts.empty());
            // Checks each part, not just the last: a scale that arrives after the first part would
            // draw the beginning of the wave with wrong beat lines.
            for (const auto& part : parts)
                EXPECT_EQ(float(part.drawnAt), part.readAt) << "beat lines drawn at the waveform's scale";
        }
        const auto resumedParts = resumedWave.parts();
        const auto freshParts = freshWave.parts();
        EXPECT_EQ(resumedParts.front().readAt, freshParts.front().readAt) << "the waveform's frames per point";
        EXPECT_EQ(resumedParts.front().beats, freshParts.front().beats) << "the beats drawn with the waveform";
        EXPECT_EQ(log.last("framesPerPoint "), freshLog.last("framesPerPoint "));
        // The grid's size and half beat (its track length is what was known when it came).
        const auto gridShape = [](const std::string& line) {
            // "beatGrid " is 9 characters long, so the search from 9 finds the end of the first
            // number, and rfind the start of the last. A line "beatGrid 40 900000 11025" becomes
            // "beatGrid 40 11025".
            return line.substr(0, line.find(' ', 9)) + line.substr(line.rfind(' '));
        };
        EXPECT_EQ(gridShape(log.last("beatGrid ")), gridShape(freshLog.last("beatGrid ")));
        EXPECT_EQ(log.last("overview "), freshLog.last("overview "));

        // The cue at the track's automatic cue point, the loop points and the waveform's mark.
        const float autoCue = std::floor(1.5f * float(c.to) + kLead);
        for (uint32_t index = 0; index < 2; ++index) {
            SCOPED_TRACE(index == 0 ? "resumed" : "fresh");
            ASSERT_TRUE(engine.deck(index)->track());
            ZvObjectPtr<ZvCues> cues = engine.deck(index)->track()->cues();
            ASSERT_TRUE(cues);
            // Index -1 is the temporary cue. It was stored as unset and has to come out at the
            // automatic cue point of the new rate on both decks.
            EXPECT_EQ(cues->startAt(-1)->floatValue(), autoCue);
            float loopStart = -1.0f, loopEnd = -1.0f;
            engine.player(index)->getParameter(P::PlayUnitParameter_LoopStart, 0, 0, &loopStart);
            engine.player(index)->getParameter(P::PlayUnitParameter_LoopEnd, 0, 0, &loopEnd);
            // Start and end coincide because the cue has no length, which is also why the mark
            // below has a length of 0.
            EXPECT_EQ(loopStart, autoCue);
            EXPECT_EQ(loopEnd, autoCue);
            EXPECT_EQ((index == 0 ? resumedWave : freshWave).cueRegion(), std::make_pair(autoCue, 0.0f));
        }
        engine.deck(0)->setView(nullptr);
        engine.deck(0)->setWaveView(nullptr);
        engine.deck(1)->setView(nullptr);
        engine.deck(1)->setWaveView(nullptr);
    }
}

// The library row of a cue of the track: {Start, Length} as stored.
static std::pair<int64_t, int64_t> storedCue(DeckEngine& engine, const LibraryTrack& track, const char* name)
{
    // The values are bound to the query and not pasted into its text. The table is read by column
    // first, then row.
    ZvObjectPtr<Zelvora::Database::ZvMemoryTable> rows = engine.recordcase->database()->memoryTableWithValues(
        u"select Start, Length from cues where TrackKey=?1 and Name=?2", {track.key, zv(name)});
    // Answers -1 when the name is absent or stands there more than once, which keeps a lost row
    // apart from an unset cue, stored as 0.
    if (!rows || rows->rowCount() != 1)
        return {-1, -1};
    return {int64_t(rows->valueAt(0, 0)->doubleValue()), int64_t(rows->valueAt(1, 0)->doubleValue())};
}

TEST_F(DeckPanelsTest, HotCuesLoopsAndTheAutoCueKeepTheirTimeInTheTrackAtEveryRate)
{
    // Set at 48 kHz (Ctrl+Shift+1, and a loop on cue 2), then jumped to (Ctrl+1) at other rates:
    // with the track kept through the rate change and loaded again afterwards.
    constexpr double kCueSeconds = 12.34;
    constexpr double kLoopSeconds = 5.5;
    constexpr double kLoopSecondsLong = 2.0;
    // The frame of a moment at a given rate, with the lead-in added unscaled: 12.34 s is frame
    // 600,512 at 48,000 Hz and 552,386 at 44,100.
    const auto frameAt = [](double seconds, double rate) { return double(kLead) + seconds * rate; };
    DeckEngine engine(48000, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    MixerRate mixer(engine, 48000);
    LibraryTrack track = engine.addTrack(
        {{"TempCue", -1, 0, 0}, {"Cue 1", -1, 0, 0}, {"Cue 2", -1, 0, 0}, {"Cue 3", -1, 0, 0}}, 16.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    // The render takes in the parameter just sent and the pump runs what the deck hands on to this
    // thread. Each step below relies on the one before having got through both.
    const auto apply = [&] {
        engine.render(512);
        pump();
    };
    engine.send(0, PlayerParameter_Position, float(frameAt(kCueSeconds, 48000)));
    apply();
    // The value is the number of the cue that takes the deck's present position.
    engine.send(0, PlayerParameter_PunchInCue, 1.0f);
    apply();
    engine.send(0, PlayerParameter_Position, float(frameAt(kLoopSeconds, 48000)));
    apply();
    engine.send(0, PlayerParameter_PunchInCue, 2.0f);
    apply();
    // Turns cue 2, the one just set, into a loop of 96,000 frames.
    engine.send(0, PlayerParameter_CueLength, float(kLoopSecondsLong * 48000));
    apply();
    // Goes back to cue 1, away from the loop's position, so the check proves that the cue was
    // kept.
    engine.send(0, PlayerParameter_ActiveCueAndPosition, 1.0f);
    apply();
    ASSERT_EQ(engine.get(0, PlayerParameter_Position), float(frameAt(kCueSeconds, 48000))) << "set where it stood";

    struct Step
    {
        int32_t rate;
        // Either the loaded track's cues are carried over to the new rate, or they go through the
        // library and back.
        bool loadAgain;
    } steps[] = {{44100, false}, {96000, false}, {44100, true}, {96000, true}, {48000, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.rate) + (step.loadAgain ? ", loaded again" : ", kept loaded"));
        const double rate = step.rate;
        // Each step's rate differs from the one before it, so the deck is restarted every time.
        mixer.change(step.rate);
        waitForReload(engine, 0, int64_t(16 * rate));
        ASSERT_FALSE(deck->isTrackLoading());
        engine.settle(0);
        if (step.loadAgain) {
            DeckEngine::tick(15);
            // The unload writes the cues at the present rate, and the next load reads them back at
            // it.
            deck->setProperty(PlayerProperty_Track, 0, 0, nullptr);
            pump();
            DeckEngine::tick(15);
            ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
        }
        // Within one frame of the library's 44,100 per second.
        const double within = rate / 44100.0;
        engine.send(0, PlayerParameter_ActiveCueAndPosition, 1.0f);
        apply();
        EXPECT_NEAR(engine.get(0, PlayerParameter_Position), frameAt(kCueSeconds, rate), within) << "the hot cue";
        engine.send(0, PlayerParameter_ActiveCueAndPosition, 2.0f);
        apply();
        EXPECT_NEAR(engine.get(0, PlayerParameter_Position), frameAt(kLoopSeconds, rate), within) << "the loop";
        float loopStart = -1.0f, loopEnd = -1.0f;
        engine.player(0)->getParameter(P::PlayUnitParameter_LoopStart, 0, 0, &loopStart);
        engine.player(0)->getParameter(P::PlayUnitParameter_LoopEnd, 0, 0, &loopEnd);
        EXPECT_NEAR(loopStart, frameAt(kLoopSeconds, rate), within);
        // Twice the tolerance, because the start and the length have each been rounded on their
        // own.
        EXPECT_NEAR(loopEnd, frameAt(kLoopSeconds + kLoopSecondsLong, rate), 2 * within) << "the loop's end";
        // The unset cue 3 sits on the automatic cue point of this rate: a free hot-cue slot.
        const float autoCue = std::floor(1.5f * float(rate) + kLead);
        EXPECT_EQ(engine.get(0, PlayerParameter_AutoCuePosition), autoCue);
        EXPECT_EQ(deck->track()->cues()->startAt(3)->floatValue(), autoCue);
        // The unset cue holds a usable position all the same, so the start alone does not tell
        // whether a slot is taken.
        EXPECT_EQ(engine.get(0, PlayerParameter_CueMemInUse, 3), 0.0f) << "an unset cue is free";
        EXPECT_EQ(engine.get(0, PlayerParameter_CueMemInUse, 1), 1.0f) << "the hot cue is set";
        engine.send(0, PlayerParameter_JumpToAutoCue, 1.0f);
        apply();
        EXPECT_EQ(engine.get(0, PlayerParameter_Position), autoCue) << "the automatic cue";
    }

    // The library holds the positions in frames of 44,100 per second, whatever the rate.
    DeckEngine::tick(15);
    deck->setProperty(PlayerProperty_Track, 0, 0, nullptr);
    pump();
    // The stored start is 544,194 + 8192 = 552,386: the library's frames include the lead-in. The
    // last rate was 48,000, so the deck's own number, 600,512, would show a missing conversion.
    EXPECT_EQ(storedCue(engine, track, "Cue 1"),
              std::make_pair(int64_t(std::llround(frameAt(kCueSeconds, 44100))), int64_t(0)));
    // 5.5 seconds give 242,550 + 8192 = 250,742, and the loop's 2 seconds 88,200; the length has
    // no lead-in to add.
    EXPECT_EQ(storedCue(engine, track, "Cue 2"), std::make_pair(int64_t(std::llround(frameAt(kLoopSeconds, 44100))),
                                                                int64_t(std::llround(kLoopSecondsLong * 44100))));
    // The row was added with -1 and now holds 0, and not the automatic cue point the loaded deck
    // had given the cue.
    EXPECT_EQ(storedCue(engine, track, "Cue 3").first, 0) << "an unset cue stays unset";
    detach(deck);
}

TEST_F(DeckPanelsTest, At44100TheLibraryStoresTheDecksOwnFrames)
{
    // What libraries have always held at this rate: the deck's frames, unchanged.
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack track = engine.addTrack({{"TempCue", -1, 0, 0}, {"Cue 1", 123457, 0, 0}, {"Cue 2", -1, 0, 0}}, 6.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    // An odd number, so any scaling or rounding on the way in would be likely to show.
    EXPECT_EQ(deck->track()->cues()->startAt(1)->intValue(), 123457);
    // Frame 106,957. It is whole and small enough for a float to hold exactly, so the stored start
    // can be compared without a tolerance.
    const float position = kLead + 98765.0f;
    engine.send(0, PlayerParameter_Position, position);
    engine.render(512);
    engine.send(0, PlayerParameter_PunchInCue, 2.0f);
    engine.render(512);
    engine.send(0, PlayerParameter_CueLength, 54321.0f);
    engine.render(512);
    pump();
    DeckEngine::tick(15);
    deck->setProperty(PlayerProperty_Track, 0, 0, nullptr);
    pump();
    EXPECT_EQ(storedCue(engine, track, "Cue 1"), std::make_pair(int64_t(123457), int64_t(0)));
    EXPECT_EQ(storedCue(engine, track, "Cue 2"), std::make_pair(int64_t(position), int64_t(54321)));
    detach(deck);
}

TEST_F(DeckPanelsTest, VstEditOpensAndClosesTheEditorOfThePlugInInTheDeckSlot)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    // The plug-in list is made once, when the services start: made again with the test
    // plug-ins' folder, and as it was at the end.
    setenv("VST_PATH", TORVEX_TEST_VST_DIR, 1);
    // The existing list is let go first and then built again under the changed path; the end of
    // the test repeats both calls after removing the variable.
    ZvVstHost::releasePlugins();
    ZvVstHost::rescanPlugins();
    LoggingPluginsView plugins{log};
    deck->setPluginsView(&plugins);
    // The plug-in goes into the second slot and the first stays empty, so one deck shows both
    // outcomes.
    ASSERT_TRUE(deck->setProperty(PlayerProperty_VstPlugIn, 0, 1, zv("zvgain").get()));
    pump();
    log.take();
    Counter opened("ZvVstOpenEditor");
    Counter closed("ZvVstCloseEditor");
    // Answers null when no notification has come, so a failed count does not turn into a crash
    // here.
    const auto pluginOf = [](Counter& counter) {
        return counter.last ? counter.last->objectForKey(zv("ZvVstPlugin").get()) : nullptr;
    };
    const auto textIn = [](Counter& counter, const char* key) {
        return counter.last ? textOf(dynamic_cast<ZvString*>(counter.last->objectForKey(zv(key).get()))) : "";
    };

    engine.send(0, PlayerParameter_VstEdit1, 1.0f);
    pump();
    // The deck answers the request by switching the panel's edit button back off, and posts
    // nothing.
    EXPECT_EQ(log.take(), std::vector<std::string>{"edit 0 0"}) << "an empty slot has no editor";
    EXPECT_EQ(opened.count, 0);

    engine.send(0, PlayerParameter_VstEdit2, 1.0f);
    pump();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"edit 1 1", "select 1 zvgain"}));
    ASSERT_EQ(opened.count, 1);
    EXPECT_EQ(pluginOf(opened), deck->effectUnit(1));
    EXPECT_EQ(textIn(opened, "ZvVstPluginName"), "zvgain");
    // The description counts the slots from one, so slot 1 reads as "Player Effect 2".
    EXPECT_EQ(textIn(opened, "ZvVstDescription"), "Player Effect 2: zvgain");

    engine.send(0, PlayerParameter_VstEdit2, 0.0f);
    pump();
    EXPECT_EQ(log.take(), std::vector<std::string>{"edit 1 0"});
    ASSERT_EQ(closed.count, 1);
    EXPECT_EQ(pluginOf(closed), deck->effectUnit(1));
    // Closing must not open the editor again, so the earlier count still stands.
    EXPECT_EQ(opened.count, 1);
    deck->setPluginsView(nullptr);
    unsetenv("VST_PATH");
    ZvVstHost::releasePlugins();
    ZvVstHost::rescanPlugins();
}

TEST_F(DeckPanelsTest, StartedAsSoonAsTheLoadIsReadyTheDeckPlaysOnUntilTheTracksRealEnd)
{
    // The play key right after a load: the deck has its first frames, and its decoding worker
    // has not yet reported how long the track is.
    for (uint32_t start : {uint32_t(PlayerParameter_Run), uint32_t(PlayerParameter_BeatSyncedRun)}) {
        SCOPED_TRACE(start);
        DeckEngine engine(44100, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        LibraryTrack track = engine.addTrack({}, 5.0);
        PlayerFixture::NotificationLog reports(deck->playerUnit());
        // Counts the track end reports so far; there must be none before the length is known and
        // exactly one after the real end.
        const auto ends = [&] {
            const auto entries = reports.entries();
            return std::count_if(entries.begin(), entries.end(),
                                 [](const auto& entry) { return entry.name == "ZvPlayerTrackEnded"; });
        };
        // Made before the load is asked for, since the report it holds back may come at any moment
        // after that.
        LoadReadyGate gate(deck->playerUnit());
        ASSERT_TRUE(deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(track).get()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Loading can end while the worker is held, because the deck got the report before the
        // gate did.
        while (deck->isTrackLoading() && std::chrono::steady_clock::now() < deadline) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(deck->isTrackLoading());
        engine.send(0, start, 1.0f);
        // Well past what the files hold so far (the lead-in) and the end margin after it.
        engine.render(64 * 512);
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);

        gate.open();
        ASSERT_TRUE(reports.waitFor("ZvWaveDataCompleted"));
        // At most 2000 rounds with 2 ms of sleep each, until 220,500 frames, the whole 5 seconds,
        // are read.
        for (int i = 0; i < 2000 && engine.player(0)->transport()->frameCount() < 5 * 44100; ++i) {
            engine.player(0)->decoderCache()->runPass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pump();
        engine.settle(0);
        // The deck has run past what was decoded at the time, and that must not be mistaken for
        // the end of the track.
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), 1.0f) << "no end before the track's length was known";
        EXPECT_EQ(ends(), 0);

        // The real end still ends the play (the end is handed to this thread, then the deck
        // goes back to its cue).
        engine.render(6 * 44100);
        const auto ending = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The stop takes two stages: the pump runs the end on this thread, and the settling render
        // applies what it queued.
        while (engine.get(0, PlayerParameter_Run) != 0.0f && std::chrono::steady_clock::now() < ending) {
            pump();
            engine.settle(0);
        }
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), 0.0f);
        EXPECT_EQ(ends(), 1);
    }
}

TEST_F(DeckPanelsTest, APlayGoingOnOverARestartIsLoggedOnceWhenItStops)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    LibraryTrack track = engine.addTrack({}, 20.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    Counter played("ZvUpdatePlayLog");
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(2048);
    // The minute passes before the restart, so a play that was cut in two there would be logged at
    // the stop, or its time lost.
    gNow = gNow.load() + 61.0;
    DeckEngine::tick(29);

    ASSERT_TRUE(deck->stop());
    ASSERT_TRUE(deck->start());
    DeckEngine::tick(29);
    waitForReload(engine, 0, 20 * 44100);
    ASSERT_FALSE(deck->isTrackLoading());
    DeckEngine::tick(29);
    engine.settle(0);
    ASSERT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
    // Zero here means the stop and start were not taken for the end of the play; the single entry
    // comes after the real stop below.
    EXPECT_EQ(played.count.load(), 0) << "the play goes on";

    engine.send(0, PlayerParameter_Run, 0.0f);
    engine.render(2048);
    DeckEngine::tick(29 * 3);
    EXPECT_EQ(played.count.load(), 1);
}

// What the deck hands to the main thread while that thread's queue is full (a flood from other
// threads) is not lost: the next update tick does what the refused post would have done.
namespace {

// Fills this (the main) thread's queue until it refuses posts.
void fillMainQueue()
{
    const uint32_t self = Platform::currentThreadId();
    // Ends when the queue refuses a post, so it relies on the queue having a limit. The next pump
    // empties the queue again.
    while (Platform::postThreadMessage(self, Platform::messageUser, 0, 0)) {
    }
}

// Posts a notification of the player as its own threads do.
void postFromPlayerThread(const char* name, ZvObject* player)
{
    // Posting from this thread would not show the path under test, in which the deck has to hand
    // the report over to the main thread.
    TestThread poster(
        [&] { ZvNotificationCenter::defaultCenter()->postNotificationName(zv(name).get(), player, nullptr); });
}

} // namespace

TEST_F(DeckPanelsTest, ALoadAskedForWhileTheMainQueueIsFullRunsOnTheNextTick)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    LibraryTrack track = engine.addTrack({}, 4.0);
    fillMainQueue();
    // The request is accepted although its message could not be queued: the deck must keep it for
    // itself.
    ASSERT_TRUE(deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(track).get()));
    // Clears the flood. The load cannot be among these messages, so what follows is the work of
    // the single tick.
    pump();
    DeckEngine::tick();
    ASSERT_TRUE(deck->track()) << "the load was lost";
    EXPECT_EQ(deck->track()->key()->longLongValue(), track.key);
    waitForReload(engine, 0, 4 * 44100);
    ASSERT_FALSE(deck->isTrackLoading());
    engine.settle(0);
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(4096);
    EXPECT_EQ(engine.get(0, PlayerParameter_Run), 1.0f) << "Play is taken";
}

TEST_F(DeckPanelsTest, ARestartWhileTheMainQueueIsFullStillResumesTheTrack)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    LibraryTrack track = engine.addTrack({}, 20.0);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    engine.send(0, PlayerParameter_Position, 300000.0f);
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(44100);
    const float position = engine.get(0, PlayerParameter_Position);

    // The stop comes before the flood and the start within it, so it is the reload's hand-over
    // that meets the full queue.
    ASSERT_TRUE(deck->stop());
    fillMainQueue();
    ASSERT_TRUE(deck->start());
    pump();
    // The tick has to start the reload with the kept position and run state, not just with the
    // track.
    DeckEngine::tick();
    waitForReload(engine, 0, 20 * 44100);
    ASSERT_FALSE(deck->isTrackLoading()) << "the deck stays loading";
    engine.settle(0);
    EXPECT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
    // The settling renders 8 buffers of 512 frames.
    EXPECT_NEAR(engine.get(0, PlayerParameter_Position), position + 8 * 512.0f, 2 * 512.0f)
        << "resumes where it stopped";
}

TEST_F(DeckPanelsTest, ATrackEndWhileTheMainQueueIsFullStillReachesAutoplay)
{
    DeckEngine engine(44100, 1);
    engine.load(0, engine.addTrack({}, 2.0));
    engine.library->autoPlay = 1.0f;
    Counter ended("ZvAutoPlayedTrackEnded");
    EventRecorder queued(engine.deck(0), {PlayerParameter_Cue, PlayerParameter_PitchBend});
    fillMainQueue();
    postFromPlayerThread("ZvPlayerTrackEnded", engine.player(0));
    pump();
    // One tick is enough to reset the bend, go back to the cue and tell the library, in the same
    // order as when the queue has room.
    DeckEngine::tick();
    const std::vector<Event> backToTheCue = {{PlayerParameter_PitchBend, 0, 1.0f}, {PlayerParameter_Cue, 0, 1.0f}};
    EXPECT_EQ(queued.take(), backToTheCue);
    EXPECT_EQ(ended.count.load(), 1);
    // Thirty more ticks would repeat the end if the note of it were not cleared when it is acted
    // on.
    DeckEngine::tick(30);
    EXPECT_EQ(ended.count.load(), 1) << "once";
    engine.library->autoPlay = 0.0f;
}

TEST_F(DeckPanelsTest, ALoadReadyWhileTheMainQueueIsFullStillEndsTheLoading)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    LibraryTrack track = engine.addTrack({}, 4.0);
    // The player's own report of this load passes the deck by; the test gives it again later.
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    auto loadReady = zv("ZvPlayerLoadReady");
    // Takes the deck off this one notification of this one player; its other observations go on.
    center->removeObserver(deck, loadReady.get(), engine.player(0));
    PlayerFixture::NotificationLog reports(engine.player(0));
    ASSERT_TRUE(deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(track).get()));
    pump();
    // Waits until the decoder is through with the track, so that the deck, once it observes again,
    // does not catch the true report.
    ASSERT_TRUE(reports.waitFor("ZvWaveDataCompleted"));
    center->addObserver(deck, loadReady.get(), engine.player(0));
    // The deck is still loading, because the report that ends it has passed it by.
    ASSERT_TRUE(deck->isTrackLoading());

    fillMainQueue();
    postFromPlayerThread("ZvPlayerLoadReady", engine.player(0));
    pump();
    DeckEngine::tick();
    EXPECT_FALSE(deck->isTrackLoading()) << "the deck stays loading";
    engine.settle(0);
    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(4096);
    EXPECT_EQ(engine.get(0, PlayerParameter_Run), 1.0f) << "Play is taken";
}

// A deck that plays to its track's end goes back to its cue and stands there, key-locked or not:
// the end reaches the deck from its player's thread, and the deck's own update hands it on.
// Play then starts from the cue again.
namespace {

// The name becomes the end of the test's name. highQuality is looked at only when keyLock is set.
struct TrackEndCase
{
    const char* name;
    bool keyLock;
    bool highQuality;
};

class DeckTrackEndTest : public DeckPanelsTest, public testing::WithParamInterface<TrackEndCase>
{
protected:
    static constexpr uint32_t kRate = 44100;
    static constexpr double kSeconds = 4.0;

    // The track loaded and standing at its automatic cue, key lock as the case has it.
    void SetUp() override
    {
        // The base comes first: it installs the clock, the free space and the alert handler that
        // the load relies on.
        DeckPanelsTest::SetUp();
        attach(deck);
        LibraryTrack track = engine.addTrack({{"TempCue", -1, 0, 0}}, kSeconds);
        ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
        if (GetParam().keyLock) {
            // The quality is chosen before the stretch is switched on, so the stretch starts in
            // the mode of the case.
            engine.send(0, PlayerParameter_HQTimeStretchEnabled, GetParam().highQuality ? 1.0f : 0.0f);
            engine.send(0, PlayerParameter_TimeStretchEnabled, 1.0f);
        }
        // 10,240 frames, to let the stretch get going before the assertion asks whether it runs.
        engine.render(20 * 512);
        ASSERT_EQ(engine.player(0)->isTimeStretchRunning(), GetParam().keyLock);
        cue = engine.get(0, PlayerParameter_CuePosition);
        total = engine.get(0, PlayerParameter_TotalFrames);
        // 8192 + 66,150 = 74,342 at this rate.
        ASSERT_NEAR(cue, kLead + 1.5f * kRate, 1.0f) << "the automatic cue";
        ASSERT_NEAR(engine.get(0, PlayerParameter_Position), cue, 1.0f);
    }
    void TearDown() override
    {
        detach(deck);
        DeckPanelsTest::TearDown();
    }
    // Plays until the deck stops, at most twice the track's length, while the deck's update
    // runs; answers the furthest position the deck reached.
    float playToTheEnd()
    {
        PlayerFixture::NotificationLog reports(engine.player(0));
        Audio::ZvTransport* transport = engine.player(0)->transport();
        engine.send(0, PlayerParameter_Run, 1.0f);
        // One buffer, so that Run has reached the engine; the loop's condition would otherwise see
        // 0 and end before it began.
        engine.render(512);
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
        float furthest = 0.0f;
        // The bound is 352,800 frames, reached after 690 buffers, so a deck that fails to stop
        // still ends the loop.
        for (size_t played = 0; played < size_t(2 * kSeconds * kRate) && engine.get(0, PlayerParameter_Run) != 0.0f;
             played += 512) {
            engine.render(512);
            furthest = std::max(furthest, engine.get(0, PlayerParameter_Position));
            DeckEngine::tick();
            pump();
            // The report comes from the player's own thread, and the deck hands it to this one:
            // once it is due, the deck's stop is waited for here as the audio thread would not.
            if (transport->currentPosition() >= transport->frameCount() + Audio::ZvTransport::kEndReportFrames) {
                EXPECT_TRUE(reports.waitFor("ZvPlayerTrackEnded"));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // Looks at the scheduled Run and not the rendered one, because no buffer is
                // rendered during this wait and the stop cannot apply yet.
                while (scheduledRun() != 0.0f && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    pump();
                }
            }
        }
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), 0.0f) << "still playing";
        // Gives the return to the cue its buffers before the callers read the position.
        engine.render(8 * 512);
        return furthest;
    }

    float scheduledRun()
    {
        float value = 0.0f;
        uint32_t offset = 0;
        // Reads the value waiting in the deck's events, which runs ahead of what the last render
        // applied.
        deck->getScheduledParameter(PlayerParameter_Run, 0, 0, &value, &offset);
        return value;
    }

    // Declared before deck, whose initial value is taken from it.
    DeckEngine engine{kRate, 1};
    ZvControllerPlayer* deck = engine.deck(0);
    float cue = 0.0f;
    float total = 0.0f;
};

} // namespace

TEST_P(DeckTrackEndTest, TheDeckGoesBackToItsCueAndPlaysFromThereAgain)
{
    const float furthest = playToTheEnd();
    // The end is found a little past the track's last frame, in the silence after it.
    EXPECT_LT(furthest, total + 0.5f * kRate) << "ran past the track's end";
    EXPECT_EQ(engine.get(0, PlayerParameter_Position), cue) << "stands at its cue";
    // The lamps are checked as well as the position: Play dark and Cue lit.
    EXPECT_EQ(log.last("play "), "play 0");
    EXPECT_EQ(log.last("cue "), "cue 1");

    engine.send(0, PlayerParameter_Run, 1.0f);
    engine.render(kRate);
    // Two percent of the rate, 882 frames, is allowed for the start.
    EXPECT_NEAR(engine.get(0, PlayerParameter_Position), cue + kRate, 0.02f * kRate) << "plays on from its cue";
    // Looks at the last 22,050 values of the output alone, so the sound of the first play cannot
    // pass for that of the second.
    const size_t from = engine.output.size() - size_t(kRate / 2);
    float loudest = 0.0f;
    for (size_t i = from; i < engine.output.size(); ++i)
        loudest = std::max(loudest, std::fabs(engine.output[i]));
    EXPECT_GT(loudest, 0.1f) << "is heard";
}

TEST_P(DeckTrackEndTest, ADeckStartedPastItsTracksEndGoesBackToItsCue)
{
    // Sent past the end while standing (a needle set down on the record's run-out), then
    // started: the end is there at once.
    const float past = total + float(kRate);
    engine.send(0, PlayerParameter_Position, past);
    engine.render(4 * 512);
    // The position must hold while the deck stands: an end is acted on when the deck is started
    // there, not when it is sent there.
    ASSERT_EQ(engine.get(0, PlayerParameter_Position), past);
    EXPECT_LT(playToTheEnd(), past + 0.5f * kRate);
    EXPECT_EQ(engine.get(0, PlayerParameter_Position), cue) << "stands at its cue";
}

INSTANTIATE_TEST_SUITE_P(KeyLock, DeckTrackEndTest,
                         testing::Values(TrackEndCase{"Off", false, false}, TrackEndCase{"Standard", true, false},
                                         TrackEndCase{"HighQuality", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mix now onto a deck still loading: the deck refuses the start while it loads, and the library
// gives it again once the deck's track is open, which can be before the deck has handled its
// player's report of the opened track (that report waits in the GUI thread's queue). The deck
// that plays has its Play lamp lit whichever comes first.
TEST_F(DeckPanelsTest, AStartGivenBeforeTheOpenedTracksReportKeepsThePlayLampLit)
{
    constexpr uint32_t kRate = 44100;
    DeckEngine engine(kRate, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    LibraryTrack track = engine.addTrack({{"TempCue", -1, 0, 0}}, 10.0, 1500.0f, true, 48000);
    const auto scheduledRun = [&] {
        float value = 0.0f;
        uint32_t offset = 0;
        // Answers the Run that waits for its time, so a start can be seen as taken before any
        // buffer is rendered.
        deck->getScheduledParameter(PlayerParameter_Run, 0, 0, &value, &offset);
        return value;
    };
    LoadReadyGate gate(deck->playerUnit());
    // Mix now: the selected track, and a start four seconds ahead that the loading deck refuses.
    ASSERT_TRUE(deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(track).get()));
    // The offset of 176,400 frames puts the start four seconds ahead.
    engine.send(0, PlayerParameter_Run, 1.0f, 0, 4 * kRate);
    EXPECT_NE(scheduledRun(), 1.0f);
    pump();
    // The worker is now held after its first frames, so the track counts as ready but not yet as
    // opened.
    ASSERT_TRUE(gate.awaitHeld()) << "the deck's player did not report its first frames";
    pump();
    ASSERT_FALSE(deck->isTrackLoading()) << "the load-ready report has run";

    // The player opens the track and queues its report on this thread, which has not run it yet.
    gate.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // This loop leaves the message queue alone on purpose: a pump here would run the report and
    // undo the order the test needs.
    while (engine.get(0, PlayerParameter_TrackIsLoaded) != 1.0f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(engine.get(0, PlayerParameter_TrackIsLoaded), 1.0f);
    // The library's next step gives the start again, still due at the same moment.
    engine.send(0, PlayerParameter_Run, 1.0f, 0, 2 * kRate);
    ASSERT_EQ(scheduledRun(), 1.0f) << "the deck takes the start";
    EXPECT_EQ(log.last("play "), "play 1");
    // Now the report of the opened track runs, after the start was taken, and must not reset the
    // lamp.
    pump();
    // Three seconds cover the two the start lies ahead and leave one of play.
    engine.render(3 * kRate);
    pump();
    ASSERT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
    EXPECT_GT(engine.get(0, PlayerParameter_Position), engine.get(0, PlayerParameter_CuePosition)) << "plays";
    EXPECT_EQ(log.last("play "), "play 1") << "the lamp of the playing deck went dark";
    detach(deck);
}

// The lead-in before a track's first frame is silence the track does not hold: a jump back by
// beats, from the keyboard of a standing deck (which takes the cue along) or from the panel's
// "Step -1 beat", stops at that first frame; a playing deck, with or without key lock and by any
// size, keeps its phase and goes back by the whole beats that fit; a cue or loop moved back by
// beats or samples stays in the track. The times read from
// the frame the deck stands on, and a deck in the lead-in all the same (a timecode's lead-in
// sets it there) has the track's whole length left, no more.
TEST_F(DeckPanelsTest, AJumpBackAtTheTracksStartStopsAtItsFirstFrame)
{
    constexpr uint32_t kRate = 44100;
    constexpr double kSeconds = 100.0;
    // Half a second at 44,100 Hz. The expected places below are whole multiples of it away from
    // where the deck was.
    constexpr float kBeat = 22050.0f;  // the 120 BPM test track
    enum class How
    {
        standing,
        playing
    };
    // A standing deck is held at the first frame, whereas a playing one drops the beats that do
    // not fit. From four beats and 1000 frames a jump of 16 goes back 4 * 22,050 and lands at
    // 1000; from two and a half beats a jump of 8 lands at half a beat.
    struct Case
    {
        const char* what;
        How how;
        float at;  // where the deck stands or starts (its cue too when standing)
        uint32_t id;
        float value;
        float expected;  // where the deck lands (and the cue of a standing deck)
    } cases[] = {
        {"keyboard, at the cue 00:00.00, -1 beat", How::standing, kLead, PlayerParameter_JumpBeatAndSetCue, -1.0f, kLead},
        {"keyboard, at the cue 00:00.00, -16 beats", How::standing, kLead, PlayerParameter_JumpBeatAndSetCue, -16.0f, kLead},
        {"keyboard, half a beat in, -1 beat", How::standing, kLead + 11025.0f, PlayerParameter_JumpBeatAndSetCue, -1.0f,
         kLead},
        {"keyboard, three beats in, -1 beat", How::standing, kLead + 3 * kBeat, PlayerParameter_JumpBeatAndSetCue, -1.0f,
         kLead + 2 * kBeat},
        {"Step -1 beat, standing at 00:00.00", How::standing, kLead, PlayerParameter_JumpBeatBack, 1.0f, kLead},
        {"Step -1 beat, standing a tenth of a beat in", How::standing, kLead + 2205.0f, PlayerParameter_JumpBeatBack, 1.0f,
         kLead},
        {"playing a tenth of a beat in, back 1", How::playing, kLead + 2205.0f, PlayerParameter_JumpBeatBack, 1.0f,
         kLead + 2205.0f},
        {"playing a tenth of a beat in, back 16", How::playing, kLead + 2205.0f, PlayerParameter_JumpBeatBack, 16.0f,
         kLead + 2205.0f},
        {"playing a tenth of a beat in, back 0.5", How::playing, kLead + 2205.0f, PlayerParameter_JumpBeatBack, 0.5f,
         kLead + 2205.0f},
        {"playing a tenth of a beat in, forward -1", How::playing, kLead + 2205.0f, PlayerParameter_JumpBeatForward, -1.0f,
         kLead + 2205.0f},
        {"playing four beats in, back 1", How::playing, kLead + 4 * kBeat + 1000.0f, PlayerParameter_JumpBeatBack, 1.0f,
         kLead + 3 * kBeat + 1000.0f},
        {"playing four beats in, back 16", How::playing, kLead + 4 * kBeat + 1000.0f, PlayerParameter_JumpBeatBack, 16.0f,
         kLead + 1000.0f},
        {"playing two and a half beats in, back 8", How::playing, kLead + 2.5f * kBeat, PlayerParameter_JumpBeatBack, 8.0f,
         kLead + 0.5f * kBeat},
    };
    const char* const modes[] = {"key lock off", "key lock", "key lock (high quality)"};
    DeckEngine engine(kRate, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    attach(deck);
    // Its cue at the track's first frame, 00:00.00.
    LibraryTrack track = engine.addTrack({{"TempCue", -1, 0, 0}}, kSeconds, 0.0f);
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    engine.settle(0);
    ASSERT_EQ(engine.get(0, PlayerParameter_CuePosition), kLead);
    const float total = engine.get(0, PlayerParameter_TotalFrames);
    // The expected texts go through the same formatting as the panel's, so the cases can be
    // written in frames.
    const auto timeAt = [&](double frames) { return utf8(ZvControllerPlayer::formatTime(frames / kRate).get()); };
    ASSERT_EQ(timeAt(total - kLead), "01:40.00");
    // What the waveform panel shows: the texts it was given last.
    const auto shows = [&](float position, const std::string& elapsed, const std::string& remaining) {
        // Eight ticks bring one refresh of the deck's times, whatever the count stood at.
        DeckEngine::tick(8);
        EXPECT_EQ(log.last("elapsed"), "elapsed " + elapsed) << position;
        EXPECT_EQ(log.last("remaining"), "remaining " + remaining) << position;
    };
    for (const Case& c : cases) {
        for (int mode = 0; mode < 3; ++mode) {
            // Key lock changes how a playing deck jumps; a standing one jumps alike.
            if (c.how == How::standing && mode > 0)
                continue;
            SCOPED_TRACE(std::string(c.what) + ", " + modes[mode]);
            engine.send(0, PlayerParameter_TimeStretchEnabled, mode > 0 ? 1.0f : 0.0f);
            engine.send(0, PlayerParameter_HQTimeStretchEnabled, mode == 2 ? 1.0f : 0.0f);
            // A standing deck gets its cue at the same place, so that the cue's move can be
            // followed; a playing one keeps it at the first frame.
            engine.send(0, PlayerParameter_CuePosition, c.how == How::standing ? c.at : kLead);
            engine.send(0, PlayerParameter_Position, c.at);
            engine.settle(0);
            pump();
            ASSERT_EQ(engine.get(0, PlayerParameter_Position), c.at);
            if (c.how == How::standing) {
                if (c.id == PlayerParameter_JumpBeatBack) {
                    // The panel's "Step -1 beat", pressed and released.
                    effects.buttons[3] = true;
                    act(deck, 1009, PlayerParameter_JumpBeatBack);
                    effects.buttons[3] = false;
                    act(deck, 1009, PlayerParameter_JumpBeatBack);
                } else {
                    engine.send(0, c.id, c.value);
                    // Sent back to 0 like a key let go, so the next case's value is a change
                    // again.
                    engine.send(0, c.id, 0.0f);
                }
                engine.settle(0);
                pump();
                EXPECT_EQ(engine.get(0, PlayerParameter_Position), c.expected);
                // The keyboard's jump takes the cue along; the panel's step is checked for its
                // position alone.
                if (c.id == PlayerParameter_JumpBeatAndSetCue) {
                    EXPECT_EQ(engine.get(0, PlayerParameter_CuePosition), c.expected) << "the cue goes along";
                }
                shows(c.expected, timeAt(c.expected - kLead), timeAt(total - c.expected));
                continue;
            }
            engine.send(0, PlayerParameter_Run, 1.0f);
            // One buffer before the jump and one after it, so the deck may have moved up to 1024
            // frames beyond the landing place, which is the room the upper bound gives.
            engine.render(512);
            engine.send(0, c.id, c.value);
            engine.render(512);
            engine.send(0, c.id, 0.0f);
            const float landed = engine.get(0, PlayerParameter_Position);
            EXPECT_GE(landed, c.expected) << "went before the track's first frame";
            EXPECT_LE(landed, c.expected + 1024.0f) << "did not jump back";
            // Stopped before the next case sets up its places, which are compared exactly on a
            // standing deck.
            engine.send(0, PlayerParameter_Run, 0.0f);
            engine.settle(0);
        }
    }

    // Moving a loop (the active cue) back by beats or samples keeps it in the track.
    struct Move
    {
        uint32_t id;
        float value;
        float from;
        float expected;
    } moves[] = {{PlayerParameter_MoveCueWithBeats, -1.0f, kLead + 20000.0f, kLead + 20000.0f},
                 {PlayerParameter_MoveCueWithSamples, -44.0f, kLead + 20.0f, kLead + 20.0f},
                 {PlayerParameter_MoveCueWithBeats, -1.0f, kLead + 30000.0f, kLead + 30000.0f - kBeat},
                 {PlayerParameter_MoveCueWithSamples, -44.0f, kLead + 50.0f, kLead + 6.0f}};
    for (const Move& move : moves) {
        SCOPED_TRACE(std::to_string(move.id) + " " + std::to_string(move.value) + " from " + std::to_string(move.from));
        engine.send(0, PlayerParameter_CuePosition, move.from);
        // A length of four beats makes the cue a loop, and the move must keep its start within the
        // track.
        engine.send(0, PlayerParameter_CueLength, 4 * kBeat);
        engine.settle(0);
        pump();
        engine.send(0, move.id, move.value);
        engine.settle(0);
        pump();
        EXPECT_EQ(engine.get(0, PlayerParameter_CuePosition), move.expected);
    }

    // A deck in the lead-in, where a timecode's lead-in sends it.
    engine.send(0, PlayerParameter_Position, 0.0f);
    engine.settle(0);
    ASSERT_EQ(engine.get(0, PlayerParameter_Position), 0.0f);
    // Reckoned from frame 0 the remaining time would be longer than the track by the lead-in; both
    // times must read as at the first frame.
    shows(0.0f, "00:00.00", "01:40.00");
    detach(deck);
}

namespace {

// The deck panel's Play lamp as a DJ sees it, followed from the deck's calls in order: a blink
// turns it over.
struct PlayLamp
{
    void follow(const std::vector<std::string>& lines)
    {
        // A blink carries no state of its own, so the lamp is right only if the lines come
        // complete and in order. Text taken from the log must therefore pass through here and not
        // be thrown away.
        for (const std::string& line : lines) {
            if (line == "play 1" || line == "play 0")
                lit = line == "play 1";
            else if (line == "blinkPlay")
                lit = !lit;
            else if (line == "cue 1" || line == "cue 0")
                cue = line == "cue 1";
        }
    }
    bool lit = false;
    bool cue = false;
};

// Update ticks enough for three of the deck's slow refresh steps, which blink a paused deck's lamp.
constexpr int kBlinkTicks = 90;

// Of kBlinkTicks update ticks, with the deck rendering a buffer after each, those that left the
// lamp lit.
int ticksLit(PlayLamp& lamp, PanelLog& log, DeckEngine& engine)
{
    int lit = 0;
    for (int tick = 0; tick < kBlinkTicks; ++tick) {
        DeckEngine::tick();
        // Pumped before the log is read, so calls that a tick hands to this thread count for that
        // same tick.
        Threads::ZvThread::processPendingMessages();
        lamp.follow(log.take());
        lit += lamp.lit ? 1 : 0;
        // 90 buffers come to 46,080 frames, just over a second at 44,100 Hz, so an event lying one
        // second ahead would still take effect during the count.
        engine.render(512);
    }
    return lit;
}

} // namespace

// A paused deck's Play lamp blinks. Sent back to its automatic cue (a controller's "to auto cue",
// which sends no stop before it, or the keyboard's, which sends Cue first), the deck is no longer
// paused: the lamp goes dark and stays dark, also when the blink had left it lit.
TEST_F(DeckPanelsTest, APausedDeckSentToItsCueHasItsPlayLampDark)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> sent;
    } cases[] = {{"a controller's to auto cue", {PlayerParameter_JumpToAutoCue}},
                 {"the keyboard's to auto cue", {PlayerParameter_Cue, PlayerParameter_JumpToAutoCue}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckEngine engine(44100, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        attach(deck);
        engine.load(0, engine.addTrack({}, 10.0));
        PlayLamp lamp;
        // Plays one second and stops, which leaves the deck away from its cue and therefore
        // paused.
        engine.send(0, PlayerParameter_Run, 1.0f);
        engine.render(44100);
        engine.send(0, PlayerParameter_Run, 0.0f);
        engine.render(512);
        pump();
        ASSERT_TRUE(deck->isPaused());
        lamp.follow(log.take());
        // Ticks until the blink has just turned the lamp on. Sent to the cue at this moment, the
        // deck has to put it out; it would not go dark by simply ending the blink.
        for (int tick = 0; !lamp.lit && tick < kBlinkTicks; ++tick) {
            DeckEngine::tick();
            pump();
            lamp.follow(log.take());
        }
        ASSERT_TRUE(lamp.lit) << "the paused deck's lamp never blinked on";

        // The events go out in the order listed, with no render or pump between them.
        for (uint32_t id : c.sent)
            engine.send(0, id, 1.0f);
        pump();
        EXPECT_EQ(ticksLit(lamp, log, engine), 0) << "update ticks with the Play lamp lit";
        EXPECT_FALSE(deck->isPaused());
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), 0.0f);
        detach(deck);
    }
}

// A start waiting in the deck's events and taken back before it applies (autoplay switched off)
// never moved the deck: the panel shows where it stands. On its cue: Play dark and steady, Cue
// lit, not paused. Stopped away from its cue: paused, as it was before the start, its Play lamp
// blinking. Plain and beat-synced starts alike.
TEST_F(DeckPanelsTest, AStartTakenBackShowsTheDeckWhereItStands)
{
    struct Case
    {
        const char* name;
        uint32_t start;
        bool onCue;
    } cases[] = {{"a start from the cue", PlayerParameter_Run, true},
                 {"a beat-synced start from the cue", PlayerParameter_BeatSyncedRun, true},
                 {"a beat-synced start where the deck was stopped", PlayerParameter_BeatSyncedRun, false},
                 {"a start where the deck was stopped", PlayerParameter_Run, false}};
    constexpr uint32_t kRate = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckEngine engine(kRate, 1);
        ZvControllerPlayer* deck = engine.deck(0);
        attach(deck);
        engine.load(0, engine.addTrack({}, 10.0));
        // Without this play the deck stands on its cue as loaded; with it the deck is stopped a
        // second further on.
        if (!c.onCue) {
            engine.send(0, PlayerParameter_Run, 1.0f);
            engine.render(kRate);
            engine.send(0, PlayerParameter_Run, 0.0f);
            engine.render(512);
        }
        pump();
        // Makes sure the deck really is, or is not, on its cue, since the expected lamps depend on
        // it.
        ASSERT_EQ(engine.get(0, PlayerParameter_Cue), c.onCue ? 1.0f : 0.0f);
        const float position = engine.get(0, PlayerParameter_Position);
        PlayLamp lamp;
        lamp.follow(log.take());

        // Due one second ahead and not rendered before it is taken back, so it waits in the events
        // the whole time.
        engine.send(0, c.start, 1.0f, 0, kRate);
        pump();
        lamp.follow(log.take());
        ASSERT_TRUE(lamp.lit) << "the waiting start lit the lamp";
        // Exactly one event must be withdrawn; an answer of 0 would mean the start was no longer
        // waiting.
        EXPECT_EQ(deck->withdrawScheduledParameter(c.start, 0, 0, 1.0f), 1u);
        pump();
        const int litTicks = ticksLit(lamp, log, engine);
        EXPECT_EQ(engine.get(0, PlayerParameter_Run), 0.0f);
        // The count above rendered more frames than the start lay ahead, so an event left behind
        // would have moved the deck by now.
        EXPECT_EQ(engine.get(0, PlayerParameter_Position), position) << "the deck moved";
        EXPECT_EQ(deck->isPaused(), !c.onCue);
        if (c.onCue) {
            EXPECT_EQ(litTicks, 0) << "update ticks with the Play lamp lit";
            EXPECT_TRUE(lamp.cue) << "the Cue lamp";
        } else {
            // A blinking lamp is lit on some of the ticks and dark on others, so the two bounds
            // together rule out one that is steadily dark or steadily lit.
            EXPECT_GT(litTicks, 0) << "the paused deck's lamp does not blink";
            EXPECT_LT(litTicks, kBlinkTicks) << "the paused deck's lamp does not blink";
        }
        detach(deck);
    }
}
