// The waveform controls fed by a real deck player: it decodes a generated 60-second track of
// clicks at 120 BPM, and its worker's waveform notifications feed the zoomed view and the
// overview while the main thread positions, draws and scrubs every 15 ms.
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvThread.h"
#include "gui/ZvWaveProgressIndicator.h"
#include "tests/engine/PlayerFixture.h"
#include "tests/gui/WaveFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// Track frames per waveform byte. The test expects the player to report this same value, and the
// reference control is scaled by it too.
constexpr float kResolution = 384;

// Hands the player's waveform reports to both controls, on the thread that posts them.
class WaveformFeed final : public ZvNotificationObserver
{
public:
    // Registers for the three reports of this one player only, so another deck's notifications
    // would not reach these controls. The controls and the beat data are kept as plain pointers
    // and must outlive the feed.
    WaveformFeed(ZvObject* player, ZvWaveIndicator* wave, ZvWaveProgressIndicator* overview, ZvData* beats,
                 int32_t trackFrames)
        : wave_(wave), overview_(overview), beats_(beats), trackFrames_(trackFrames)
    {
        for (const char* name : {"ZvWaveDataClear", "ZvWaveDataAdd", "ZvWaveDataCompleted"}) {
            names_.push_back(ZvString::stringWithUTF8String(name));
            ZvNotificationCenter::defaultCenter()->addObserver(this, names_.back().get(), player);
        }
        dataKey_ = ZvString::stringWithUTF8String("ZvDataKey");
        numberKey_ = ZvString::stringWithUTF8String("NumberKey");
    }
    // Null for both name and sender drops the three registrations together, before the members
    // they use go away.
    ~WaveformFeed() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }

    void handleNotification(ZvNotification* notification) override
    {
        const std::string name = notification->name()->UTF8String();
        if (name == "ZvWaveDataClear") {
            // A new load: the deck clears both and tells the overview the track's length.
            wave_->clearWaveform();
            overview_->clearWaveform();
            overview_->setTotalLength(trackFrames_);
            return;
        }
        ZvDictionary* info = notification->userInfo();
        // A missing dictionary, a missing entry or an object of another type all end as null, and
        // such a report is ignored below instead of reaching the controls.
        auto* data = info ? dynamic_cast<ZvData*>(info->objectForKey(dataKey_.get())) : nullptr;
        auto* number = info ? dynamic_cast<ZvNumber*>(info->objectForKey(numberKey_.get())) : nullptr;
        if (!data || !number)
            return;
        const float scale = number->floatValue();
        scaleSeen = scale;
        if (name == "ZvWaveDataAdd") {
            wave_->appendWaveform(data, beats_);
            overview_->appendWaveform(data, scale);
            ++reports;
        } else {
            // Only three names were registered and two are dealt with above, so this branch is the
            // completed report.
            wave_->completeWaveform(data, beats_);
            overview_->completeWaveform(data, scale);
            // The order matters to the waiting main thread: both controls get the whole data
            // first, then the copy is stored, and the flag is raised last. Once the flag reads
            // true, finalData() has something to return and the controls can be checked.
            std::lock_guard guard(mutex_);
            finalData_ = ZvData::dataWithData(data);
            completed = true;
        }
    }
    ZvObjectPtr<ZvData> finalData()
    {
        std::lock_guard guard(mutex_);
        return finalData_;
    }

    // These three are written by the thread that posts the reports and read by the test's loop,
    // hence atomic.
    std::atomic<bool> completed{false};
    std::atomic<int> reports{0};
    std::atomic<float> scaleSeen{0};

private:
    ZvWaveIndicator* wave_;
    ZvWaveProgressIndicator* overview_;
    ZvData* beats_;
    int32_t trackFrames_;
    std::vector<ZvObjectPtr<ZvString>> names_;
    ZvObjectPtr<ZvString> dataKey_;
    ZvObjectPtr<ZvString> numberKey_;
    // Guards finalData_, which is set on the posting thread and read on the main one.
    std::mutex mutex_;
    ZvObjectPtr<ZvData> finalData_;
};

class WaveformFromDeckTest : public TestGui::WaveFixture
{
protected:
    // The deck's decoding needs these process-wide tables and statics, so they are set up once,
    // before the first test of the suite makes a deck.
    static void SetUpTestSuite()
    {
        Accelerate::initializeAccelerate();
        Codecs::initializeCodecStatics();
        AudioUnit::initializeStatics();
    }
};

} // namespace

TEST_F(WaveformFromDeckTest, DecodingWorkerFeedsBothControlsWhileTheMainThreadDisplays)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = 60;
    shape.clickLevel = 0.9f;
    shape.toneHz = 220;
    std::vector<int32_t> grid = PlayerFixture::gridFrames(shape);
    // The waveform starts with a lead-in that beat positions have to count in, so each generated
    // frame position is shifted by the same offset.
    for (int32_t& position : grid)
        position += ZvWaveIndicator::positionOffset;
    ZvObjectPtr<ZvData> beats = TestGui::gridData(grid);
    const std::string path = PlayerFixture::temporaryPath("wavefeed.wav");
    ASSERT_TRUE(PlayerFixture::writeTrack(path, shape));

    wave->setScale(kResolution);
    ZvObjectPtr<ZvWaveProgressIndicator> overview = ZvWaveProgressIndicator::waveProgressIndicatorWithFrame({10, 95, 500, 22});
    place(overview.get());
    TestGui::ActionRecorder target;
    wave->setTarget(&target);
    wave->setAction(1005);
    wave->setMouseDownAction(1004);

    PlayerFixture::Deck deck;
    // The feed is made before the track path is set, since setting the path starts the load and
    // its first reports would otherwise find no observer. Being declared after the deck, it is
    // also destroyed first and unregisters while the player still exists.
    WaveformFeed feed(deck.unit.get(), wave.get(), overview.get(), beats.get(), int32_t(shape.seconds * shape.rate));
    ASSERT_TRUE(deck.unit->setProperty(AudioUnit::ZvAudioUnitPlayer::PlayUnitProperty_TrackPath, 0, 0,
                                       PlayerFixture::str(path).get()));
    // A decode that never completes fails the assertion after the loop instead of hanging the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int frame = 0;
    while (!feed.completed && std::chrono::steady_clock::now() < deadline) {
        // Moves the play position on by 15 ms of track per pass: at a rate of 44100 that is 661.5
        // frames, so pass 100 stands at 1.5 seconds.
        const float position = float(frame) * 0.015f * float(shape.rate);
        wave->setFloatValue(position);
        overview->setPosition(int64_t(position));
        Threads::ZvThread::processPendingMessages();
        window->displayIfNeeded();
        // Passes 10, 30, 50 and so on scrub the waveform. The script is set before the press
        // because the actions that follow the press are what post its moves and release.
        if (frame % 20 == 10) {
            scriptDrag(target, {{280, 40}, {240, 40}}, {240, 40});
            press({300, 40});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ++frame;
    }
    ASSERT_TRUE(feed.completed);
    // Runs what the worker posted last and draws once more, so the checks below see the finished
    // state.
    Threads::ZvThread::processPendingMessages();
    window->displayIfNeeded();
    EXPECT_FLOAT_EQ(feed.scaleSeen, kResolution);
    // The data came in several reports while the main thread kept displaying.
    EXPECT_GE(feed.reports, 2);
    EXPECT_GE(frame, 3);

    ZvObjectPtr<ZvData> data = feed.finalData();
    ASSERT_TRUE(data);
    ASSERT_GT(data->length(), 6000u);
    ASSERT_LT(data->length(), 110000u);
    // For 6890 bytes this is 15 + 17 + 1 + 10 = 43 tiles; the division drops the remainder and the
    // extra 1 holds the partly filled tile.
    EXPECT_EQ(wave->tileCount(), 15u + data->length() / 400 + 1 + 10);
    EXPECT_EQ(wave->consumedBytes(), data->length());
    // One value per pixel of the overview's 500-wide frame, however long the track is.
    EXPECT_EQ(overview->columnValues().size(), 500u);
    EXPECT_EQ(overview->pointLength(), data->length());
    EXPECT_FALSE(overview->isLoading());

    // The tiles are exactly what one thread makes from the whole data at once.
    ZvObjectPtr<ZvWaveIndicator> reference = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, 1000000, waveHeight});
    reference->setScale(kResolution);
    // The reference gets everything in a single call and no partial reports, so a tile damaged or
    // left stale by the piecewise, two-threaded path shows up as a difference.
    reference->completeWaveform(data.get(), beats.get());
    ASSERT_EQ(reference->tileCount(), wave->tileCount());
    for (uint32_t i = 0; i < wave->tileCount(); ++i) {
        ZvObjectPtr<ZvImage> made = wave->tileImage(i);
        ZvObjectPtr<ZvImage> expected = reference->tileImage(i);
        ASSERT_TRUE(made && expected);
        EXPECT_TRUE(*made->bitmap() == *expected->bitmap()) << "tile " << i;
    }
    // The clicks show: a beat line in the first data tile.
    const QRgb beatColour = wave->beatColor()->argbValue();
    bool beatLine = false;
    // Scans one row near the tile's edge across its 400 columns and stops at the first pixel
    // within 2 of the beat colour.
    for (int x = 0; x < 400 && !beatLine; ++x)
        beatLine = TestGui::nearColour(wave->tileImage(16)->bitmap()->pixel(x, 2), beatColour, 2);
    EXPECT_TRUE(beatLine);
}
