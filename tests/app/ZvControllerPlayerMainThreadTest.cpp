// Work that must happen on the main thread: the beat tap of grid editing noted by the render,
// and a VST slot change asked for from a plug-in thread.
#include "tests/app/DeckFixture.h"

#include "app/ZvControllerPluginsView.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformKeyboard.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace DeckTest;

namespace {

// Reports slot 0 as having its editor open, so a change of slot 0 has something to close, and
// notes the thread each isEditOn question comes from; the other overrides do nothing.
class RecordingPluginsView : public ZvControllerPluginsView
{
public:
    void setController(ZvController*) override {}
    void setPluginMenus(ZvArray*) override {}
    void selectPlugin(int32_t, const ZvString*) override {}
    void setBypassState(int32_t, bool) override {}
    void setEditState(int32_t, bool) override {}
    bool isEditOn(int32_t slot) override
    {
        // The vector has no lock: the test reads it after joining the plug-in thread, and the
        // calls it expects come from its own thread.
        threads.push_back(std::this_thread::get_id());
        return slot == 0;
    }
    ZvObjectPtr<ZvString> selectedPluginName(int32_t) const override { return nullptr; }
    void applyTheme() override {}
    std::vector<std::thread::id> threads;
};

class CloseRecorder : public ZvNotificationObserver
{
public:
    CloseRecorder() { ZvNotificationCenter::defaultCenter()->addObserver(this, zv("ZvVstCloseEditor").get(), nullptr); }
    ~CloseRecorder() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification* notification) override
    {
        threads.push_back(std::this_thread::get_id());
        // Kept as a bare pointer to compare identity with the deck's effect unit; it is not
        // dereferenced here.
        senders.push_back(notification->object());
    }
    std::vector<std::thread::id> threads;
    std::vector<ZvObject*> senders;
};

} // namespace

TEST(DeckMainThreadTest, TheRenderOnlyNotesAShiftPressTheTapRunsOnTheMainThread)
{
    DeckEngine engine(44100, 1);
    engine.load(0, engine.addTrack({{"one", 100000, 0, 0}}));
    ZvControllerPlayer* deck = engine.deck(0);
    RecordingWaveView wave;
    wave.gridShown = true; // a standing deck taps only into the editor in view
    deck->setWaveView(&wave);
    deck->setGridEditMode(true);
    // The deck stands, so the position is still 123456 after both renders and appears unchanged in
    // the expected "tapBeat 123456".
    engine.send(0, PlayerParameter_Position, 123456.0f);
    engine.render(512);
    Platform::setModifierKeyDown(Platform::ModifierKey::Shift, true);
    // Shift goes down between the two renders and stays down through this one, yet a held key must
    // count as one press.
    engine.render(2048);
    EXPECT_TRUE(wave.calls.empty()) << "the audio thread calls no panel";
    // Called by hand, so the check before it can tell what the render did from what the main
    // thread does.
    deck->performDeferredWork();
    Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
    ASSERT_EQ(wave.calls.size(), 1u) << "one tap for one press";
    EXPECT_EQ(wave.calls[0], "tapBeat 123456");
    deck->setWaveView(nullptr);
}

TEST(DeckMainThreadTest, AVstSlotChangeFromAPluginThreadRunsOnTheMainThread)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    RecordingPluginsView plugins;
    deck->setPluginsView(&plugins);
    CloseRecorder closes;
    bool answer = false;
    // The slot change returns true on the plug-in thread before anything has happened. The join
    // below orders the write to answer, and whatever the views recorded, before the checks.
    std::thread plugin([&] { answer = deck->setProperty(PlayerProperty_VstPlugIn, 0, 0, zv("no such plug-in").get()); });
    plugin.join();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(plugins.threads.empty());
    EXPECT_TRUE(closes.senders.empty());
    // Runs what the property call queued for this thread; until here neither the panel nor the
    // close observer may have been reached.
    Threads::ZvThread::processPendingMessages();
    ASSERT_EQ(plugins.threads.size(), 1u);
    EXPECT_EQ(plugins.threads[0], std::this_thread::get_id());
    ASSERT_EQ(closes.senders.size(), 1u) << "the open editor closes first";
    EXPECT_EQ(closes.senders[0], deck->effectUnit(0));
    EXPECT_EQ(closes.threads[0], std::this_thread::get_id());
    deck->setPluginsView(nullptr);
}

namespace {

// Holds the decoding worker inside an append until released, logging when it leaves.
class SlowWaveView : public RecordingWaveView
{
public:
    void appendWaveform(ZvData*, ZvData*, float) override
    {
        entered.store(true);
        // The bound ends the hold after 10 seconds even when nobody releases it, so a failing test
        // can still join its threads.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!released.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Noted as the last act inside the append: a withdrawal that did not wait for it would put
        // "withdrawn" in front.
        note("append done");
    }
    void note(const std::string& what)
    {
        std::lock_guard hold(lock);
        log.push_back(what);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::mutex lock;
    std::vector<std::string> log;
};

} // namespace

TEST(DeckMainThreadTest, WithdrawingTheWaveViewWaitsForTheWorkersHandOverInProgress)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    SlowWaveView wave;
    deck->setWaveView(&wave);
    const float points[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    auto info = ZvDictionary::dictionaryWithObjectForKey(ZvData::dataWithBytes(points, sizeof points).get(),
                                                        zv("ZvDataKey").get());
    auto add = ZvNotification::notificationWithName(zv("ZvWaveDataAdd").get(), nullptr, info.get());
    std::thread worker([&] { deck->handleNotification(add.get()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Withdrawing before the worker is inside the append would let the worker find no view at all,
    // and the overlap under test would not arise.
    while (!wave.entered.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(wave.entered.load());
    std::thread gui([&] {
        deck->setWaveView(nullptr);
        wave.note("withdrawn");
    });
    // Gives the withdrawing thread time to reach setWaveView while the append is still held;
    // without this pause the order in the log could come out right by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wave.released.store(true);
    gui.join();
    worker.join();
    // A later hand-over finds no view.
    deck->handleNotification(add.get());
    // Two entries also show that the hand-over made after the withdrawal reached no view, as it
    // would have added a second "append done".
    EXPECT_EQ(wave.log, (std::vector<std::string>{"append done", "withdrawn"}));
}

namespace {

// Notes the thread of every length and beat-grid call.
class ThreadNotingWaveView : public RecordingWaveView
{
public:
    // These three overrides replace the inherited ones without calling them, so nothing goes into
    // the base class's record, which has no part in this test.
    void setOverviewLength(int32_t) override { note(); }
    void setFramesPerPoint(int32_t) override { note(); }
    void setBeatGrid(ZvData*, int32_t, double) override { note(); }
    void note()
    {
        std::lock_guard hold(lock);
        threads.push_back(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard hold(lock);
        return threads.size();
    }
    std::mutex lock;
    std::vector<std::thread::id> threads;
};

} // namespace

TEST(DeckMainThreadTest, LengthsAndGridsTheDecodingWorkerReportsReachThePanelOnTheMainThread)
{
    DeckEngine engine(44100, 1);
    ZvControllerPlayer* deck = engine.deck(0);
    ThreadNotingWaveView wave;
    deck->setWaveView(&wave);
    // Attaching the view may already make calls; the load's own calls are counted from this base.
    const size_t before = wave.count();
    engine.load(0, engine.addTrack({{"one", 100000, 0, 0}}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The calls arrive through this thread's message queue, so waiting without pumping it would
    // run into the deadline. Three further calls are awaited, whichever of the noted kinds they
    // are.
    while (wave.count() < before + 3 && std::chrono::steady_clock::now() < deadline) {
        Threads::ZvThread::processPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(wave.count(), before + 3) << "the length and the grid came";
    // Held to the end of the test, so count() must not be called below: the mutex is not
    // recursive.
    std::lock_guard hold(wave.lock);
    for (const std::thread::id& thread : wave.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    deck->setWaveView(nullptr);
}
