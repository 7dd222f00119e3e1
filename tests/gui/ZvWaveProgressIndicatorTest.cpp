/*
 * Drives a waveform strip through whole and partial deliveries and checks its column values,
 * pixels, position and redisplay counts. Many tests go through load(), which sets the track
 * length, delivers the points and then runs the calls posted to the main thread, so later checks
 * see a settled strip. The length and kScale decide how many points share a column, and value()
 * recomputes the expected columns from the raw bytes. The mouse tests queue a release or drag
 * while a press is still being tracked, and the thread tests join their worker before comparing
 * results.
 */
#include "foundation/ZvThread.h"
#include "gui/ZvWaveProgressIndicator.h"
#include "tests/gui/WaveFixture.h"

#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::nearColour;
using TestGui::waveBytes;

namespace {

// Track length per point. The longest track here, 30000 * 384 = 11520000, stays below 2^24, so a
// float holds each length exactly.
constexpr float kScale = 384;

// Counts the full redisplays it is asked for (posted ones run on the main thread).
class CountingOverview final : public ZvWaveProgressIndicator
{
public:
    static ZvObjectPtr<CountingOverview> make(const ZvRect& frame)
    {
        auto overview = ZvObjectPtr<CountingOverview>::adopt(new CountingOverview);
        overview->initWithFrame(frame);
        return overview;
    }
    void setNeedsDisplay(bool flag) override
    {
        // Counts each call whatever its flag, then lets the base class act on it.
        ++redisplays;
        ZvWaveProgressIndicator::setNeedsDisplay(flag);
    }
    std::atomic<int> redisplays{0};
};

// Height expected for one byte: byte * height / 512, cut to a whole number. On a strip 22 high,
// 100 gives 2200 / 512 = 4.29, so 4, and 255 gives 10.95, so 10, just under half the height.
int value(unsigned char byte, float height) { return int(uint8_t(int32_t(float(byte) * height * 0.001953125f))); }

class ZvWaveProgressIndicatorTest : public TestGui::ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        widget->resize(560, 60);
        settle();
        // The strip starts at (10, 10) and is 500 wide, so column c lies at widget x 10 + c. The
        // pixel and mouse tests add this offset themselves.
        overview = CountingOverview::make({10, 10, 500, 22});
        place(overview.get());
    }
    void TearDown() override
    {
        overview.reset();
        ControlFixture::TearDown();
    }
    // Runs the calls posted to the main thread.
    static void runPosted() { Threads::ZvThread::processPendingMessages(); }
    // Loads `points` points of `byte(i)` over a track of exactly that many points.
    template <class Byte>
    ZvObjectPtr<ZvData> load(uint32_t points, Byte byte)
    {
        ZvObjectPtr<ZvData> data = waveBytes(points, byte);
        // The length goes in first, because points without a known length are not laid out yet.
        // With 1000 points over 500 columns this gives 0.5 columns per point.
        overview->setTotalLength(int32_t(points * kScale));
        overview->completeWaveform(data.get(), kScale);
        runPosted();
        return data;
    }

    ZvObjectPtr<CountingOverview> overview;
};

} // namespace

TEST_F(ZvWaveProgressIndicatorTest, SeveralPointsPerColumnGiveTheirRoundedMean)
{
    // Two points share a column, and each is cut to a whole height before the mean is taken.
    // Column 1 has bytes 74 and 111, heights 3 and 4, mean 3.5, and so becomes 4.
    ZvObjectPtr<ZvData> data = load(1000, [](uint32_t i) { return (i * 37) % 256; });
    EXPECT_FLOAT_EQ(overview->columnsPerPoint(), 0.5f);
    const std::vector<uint8_t> columns = overview->columnValues();
    ASSERT_EQ(columns.size(), 500u);
    for (uint32_t c = 0; c < 500; ++c) {
        const int a = value(data->bytes()[2 * c], 22);
        const int b = value(data->bytes()[2 * c + 1], 22);
        ASSERT_EQ(columns[c], uint8_t(float(a + b) / 2 + 0.5f)) << c;
    }
}

TEST_F(ZvWaveProgressIndicatorTest, FewerPointsThanColumnsFillFiveColumnsEach)
{
    // The bytes run from 40 to 238 without wrapping. Point 0 gives 40 * 22 / 512 = 1.71, so
    // columns 0 to 4 all hold 1.
    ZvObjectPtr<ZvData> data = load(100, [](uint32_t i) { return i * 2 + 40; });
    const std::vector<uint8_t> columns = overview->columnValues();
    ASSERT_EQ(columns.size(), 500u);
    for (uint32_t c = 0; c < 500; ++c)
        ASSERT_EQ(columns[c], value(data->bytes()[c / 5], 22)) << c;
}

TEST_F(ZvWaveProgressIndicatorTest, ColumnsGrowWithDeliveriesAsWithOne)
{
    ZvObjectPtr<ZvData> data = waveBytes(2000, [](uint32_t i) { return (i * 13) % 256; });
    overview->setTotalLength(int32_t(2000 * kScale));
    for (uint32_t length = 100; length < 2000; length += 100) {
        // Each part starts at the first point again and is 100 points longer than the last; it is
        // not just the new piece. At four points per column it adds 25 columns.
        ZvObjectPtr<ZvData> part = ZvData::dataWithBytes(data->bytes(), length);
        overview->appendWaveform(part.get(), kScale);
    }
    overview->completeWaveform(data.get(), kScale);
    auto whole = CountingOverview::make({0, 0, 500, 22});
    whole->setTotalLength(int32_t(2000 * kScale));
    whole->completeWaveform(data.get(), kScale);
    EXPECT_EQ(overview->columnValues(), whole->columnValues());
    EXPECT_EQ(overview->columnValues().size(), 500u);
}

// The decoding worker may finish before the track's length reaches the main thread.
TEST_F(ZvWaveProgressIndicatorTest, PointsBeforeTheLengthAreLaidOutWhenItComes)
{
    ZvObjectPtr<ZvData> data = waveBytes(1000, [](uint32_t i) { return (i * 37) % 256; });
    overview->completeWaveform(data.get(), kScale);
    // The points are held back, not lost: the count stays 0 here and reaches 1000 once the length
    // is set, without a second delivery.
    EXPECT_EQ(overview->pointCount(), 0);
    overview->setTotalLength(int32_t(1000 * kScale));
    runPosted();
    auto inOrder = CountingOverview::make({0, 0, 500, 22});
    inOrder->setTotalLength(int32_t(1000 * kScale));
    inOrder->completeWaveform(data.get(), kScale);
    EXPECT_EQ(overview->pointCount(), 1000);
    EXPECT_EQ(overview->columnValues().size(), 500u);
    EXPECT_EQ(overview->columnValues(), inOrder->columnValues());
}

TEST_F(ZvWaveProgressIndicatorTest, DeliveryWithAnotherScaleIsIgnored)
{
    load(100, [](uint32_t) { return 100; });
    const uint32_t before = overview->pointLength();
    // The 300 points are more than the 100 already there, so accepting them would show in
    // pointLength().
    overview->appendWaveform(waveBytes(300, [](uint32_t) { return 200; }).get(), kScale * 2);
    EXPECT_EQ(overview->pointLength(), before);
    EXPECT_FLOAT_EQ(overview->scale(), kScale);
}

TEST_F(ZvWaveProgressIndicatorTest, PositionWithinOneColumnRedrawsNothing)
{
    load(1000, [](uint32_t) { return 100; });
    overview->setPosition(int64_t(kScale) * 400);   // column 200
    EXPECT_FLOAT_EQ(overview->floatValue(), kScale * 400);
    // Drawing clears the mark, so a mark seen after this point can only come from the next
    // setPosition() calls.
    window->displayIfNeeded();
    ASSERT_FALSE(overview->needsDisplay());
    // Point 401 over two points per column is 200.5, cut to column 200. The new position is not
    // stored either: floatValue() still gives point 400 until the column changes at 402.
    overview->setPosition(int64_t(kScale) * 401);   // still column 200
    EXPECT_FALSE(overview->needsDisplay());
    EXPECT_FLOAT_EQ(overview->floatValue(), kScale * 400);
    overview->setPosition(int64_t(kScale) * 402);   // column 201
    EXPECT_TRUE(overview->needsDisplay());
    EXPECT_FLOAT_EQ(overview->floatValue(), kScale * 402);
}

TEST_F(ZvWaveProgressIndicatorTest, PlayedPartIsTinted)
{
    // Bytes of 0 give columns of height 0, so row 3 shows only background and tint. With one point
    // per column, position 200 puts column 100 behind it and column 300 ahead.
    load(500, [](uint32_t) { return 0; });
    overview->setPosition(int64_t(kScale) * 200);
    const QRgb played = pixelAt(10 + 100, 10 + 3);
    const QRgb ahead = pixelAt(10 + 300, 10 + 3);
    EXPECT_TRUE(nearColour(ahead, overview->backgroundColor()->argbValue(), 1));
    EXPECT_GT(qGreen(played), qGreen(ahead) + 20);
}

TEST_F(ZvWaveProgressIndicatorTest, AfterClearingOnlyTheCentreLineShows)
{
    load(500, [](uint32_t) { return 255; });
    // A byte of 255 gives a height of 10 on this strip, enough to fill row 4, well away from the
    // centre line at row 11.
    EXPECT_TRUE(nearColour(pixelAt(10 + 250, 10 + 4), overview->fillColor()->argbValue(), 2));
    overview->clearWaveform();
    runPosted();
    EXPECT_TRUE(nearColour(pixelAt(10 + 250, 10 + 4), overview->backgroundColor()->argbValue(), 1));
    EXPECT_TRUE(nearColour(pixelAt(10 + 250, 10 + 11), overview->outlineColor()->argbValue(), 2));
    EXPECT_TRUE(overview->columnValues().empty());
    EXPECT_FLOAT_EQ(overview->floatValue(), 0);
}

TEST_F(ZvWaveProgressIndicatorTest, AClearedStripShowsNoneOfTheWaveformItHadShownBefore)
{
    // A whole waveform drawn more than once (its first drawing ends the loading; a position
    // update or an uncovered window draws it again), then the deck is emptied.
    load(500, [](uint32_t) { return 255; });
    for (int drawing = 0; drawing < 2; ++drawing) {
        // Forces a fresh drawing in each pass, so the second one covers a strip that has finished
        // loading.
        overview->setNeedsDisplay(true);
        EXPECT_TRUE(nearColour(pixelAt(10 + 50, 10 + 4), overview->fillColor()->argbValue(), 2)) << drawing;
    }
    overview->clearWaveform();
    runPosted();
    // Samples near both edges and in between, so that remains of the old waveform in just a part
    // of the strip are found too.
    for (const int x : {1, 50, 250, 498})
        EXPECT_TRUE(nearColour(pixelAt(10 + x, 10 + 4), overview->backgroundColor()->argbValue(), 1)) << "column " << x;
}

TEST_F(ZvWaveProgressIndicatorTest, ClickAndDragPosition)
{
    load(1000, [](uint32_t) { return 100; });
    TestGui::ActionRecorder target;
    overview->setTarget(&target);
    overview->setAction(1004);
    // A press at the left edge: the previous x starts at 0, so nothing is sent. The release
    // comes while the control waits for it.
    QTimer::singleShot(30, [this] { postRelease({10, 20}); });
    press({10, 20});
    EXPECT_TRUE(target.actions.empty());

    // A press at x 100 positions there; a drag to x 250 then there; the release sends nothing.
    std::vector<float> positions;
    int step = 0;
    // The action runs while press() is still tracking, so it can queue the next event: the first
    // call posts the drag, the second the release. A third action would make the list below too
    // long.
    target.onAction = [&] {
        positions.push_back(overview->floatValue());
        if (step++ == 0)
            postDrag({260, 20});
        else
            postRelease({260, 20});
    };
    press({110, 20});
    ASSERT_EQ(target.actions, (std::vector<int32_t>{1004, 1004}));
    // Local x 100 of 500 is a fifth of the track: 0.2 * 1000 * 384 = 76800. The drag to x 250
    // gives half of it, 192000.
    EXPECT_FLOAT_EQ(positions[0], float(int64_t(100.0 / 500 * 1000 * kScale)));
    EXPECT_FLOAT_EQ(positions[1], float(int64_t(250.0 / 500 * 1000 * kScale)));
    EXPECT_FALSE(overview->isDragging());
}

// A tap on a touchpad sends its press and release back to back: the release is already queued
// when the press is handled, and the tap positions as a held press does (a tap at the left edge
// still sends nothing).
TEST_F(ZvWaveProgressIndicatorTest, ATapWhoseReleaseIsAlreadyQueuedPositions)
{
    load(1000, [](uint32_t) { return 100; });
    TestGui::ActionRecorder target;
    overview->setTarget(&target);
    overview->setAction(1004);
    struct Case
    {
        int x;
        std::vector<int32_t> actions;
    } cases[] = {{10, {}}, {160, {1004}}, {410, {1004}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        target.actions.clear();
        const float before = overview->floatValue();
        // Posted before the press, so tracking finds the release already waiting. Widget x 160 is
        // local x 150 and gives 150 / 500 * 1000 * 384 = 115200; x 10 is local 0 and keeps the old
        // value.
        postRelease({c.x, 20});
        press({c.x, 20});
        EXPECT_EQ(target.actions, c.actions);
        const float expected = c.actions.empty() ? before : float(int64_t(double(c.x - 10) / 500 * 1000 * kScale));
        EXPECT_FLOAT_EQ(overview->floatValue(), expected);
        EXPECT_FALSE(overview->isDragging());
    }
}

TEST_F(ZvWaveProgressIndicatorTest, LoadingRedisplaysAtMostTwiceASecond)
{
    overview->setTotalLength(int32_t(20000 * kScale));
    // Runs what setting the length has posted, so it does not count towards the redisplays
    // measured below.
    runPosted();
    ZvObjectPtr<ZvData> data = waveBytes(20000, [](uint32_t i) { return i & 0xFF; });
    const int before = overview->redisplays;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        for (uint32_t length = 200; length < 20000; length += 200) {
            ZvObjectPtr<ZvData> part = ZvData::dataWithBytes(data->bytes(), length);
            overview->appendWaveform(part.get(), kScale);
            // The 99 deliveries take at least 99 * 12 ms, about 1.19 s, which allows int(1.19 /
            // 0.5) + 1 = 3 redisplays instead of 99.
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    });
    worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Posted calls run only here, after the join, so the limit has to hold when they are posted
    // and cannot depend on the main thread drawing in between.
    runPosted();
    const int posted = overview->redisplays - before;
    EXPECT_GE(posted, 1);
    EXPECT_LE(posted, int(seconds / 0.5) + 1) << seconds;
    overview->completeWaveform(data.get(), kScale);   // the end is always shown
    runPosted();
    EXPECT_EQ(overview->redisplays - before, posted + 1);
}

// Each posted redisplay keeps its own overview: destroying one neither stops the others nor
// leaves a call pointing at it.
TEST_F(ZvWaveProgressIndicatorTest, DestroyingOneOverviewLeavesAnotherRedrawing)
{
    auto other = CountingOverview::make({0, 0, 300, 22});
    auto doomed = CountingOverview::make({0, 0, 300, 22});
    // Called off the main thread so that the redisplay is posted. The join makes sure it is queued
    // before the reference is dropped.
    std::thread([&] { doomed->clearWaveform(); }).join();   // posted, not yet run
    doomed.reset();
    const int before = other->redisplays;
    std::thread([&] { other->clearWaveform(); }).join();
    runPosted();
    EXPECT_EQ(other->redisplays, before + 1);
    EXPECT_TRUE(other->needsDisplay());
}

// The worker delivers while the main thread draws and positions.
TEST_F(ZvWaveProgressIndicatorTest, WorkerFeedsWhileTheMainThreadDraws)
{
    ZvObjectPtr<ZvData> data = waveBytes(30000, [](uint32_t i) { return (i * 5) & 0xFF; });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        overview->clearWaveform();
        overview->setTotalLength(int32_t(30000 * kScale));
        for (uint32_t length = 500; length < 30000; length += 500) {
            ZvObjectPtr<ZvData> part = ZvData::dataWithBytes(data->bytes(), length);
            overview->appendWaveform(part.get(), kScale);
        }
        overview->completeWaveform(data.get(), kScale);
        // Set after the last delivery, so the main loop below keeps positioning and drawing
        // through the whole feed.
        done = true;
    });
    int64_t position = 0;
    while (!done) {
        // Steps of 9000 are about 23 points. At 60 points per column, some steps change the column
        // and others stay within it.
        overview->setPosition(position += 9000);
        runPosted();
        window->displayIfNeeded();
    }
    worker.join();
    // Redisplays posted after the loop's last pass are still queued. They have to run before the
    // final drawing, which ends the loading.
    runPosted();
    window->displayIfNeeded();
    EXPECT_EQ(overview->columnValues().size(), 500u);
    EXPECT_FALSE(overview->isLoading());
}
