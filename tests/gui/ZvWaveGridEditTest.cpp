#include "gui/ZvWaveIndicator.h"
#include "tests/gui/WaveFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::gridData;
using TestGui::steps;
using TestGui::waveBytes;

namespace {

constexpr int32_t kPixel = 384;   // frames per pixel
constexpr int32_t kStart = ZvWaveIndicator::positionOffset;   // the track's first frame

class ZvWaveGridEditTest : public TestGui::WaveFixture
{
public:
    // Open to the edits of the case table.
    using TestGui::WaveFixture::wave;

    // A new control in the scroll view with 20 data tiles, scrolled so that the window's x 300
    // falls on track pixel 1109.
    void freshWave()
    {
        wave = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, 1000000, waveHeight});
        scroll->setDocumentView(wave.get());
        wave->appendWaveform(waveBytes(8000, [](uint32_t) { return 0; }).get(), nullptr);
        wave->setFloatValue(float(kPixel) * 1000);
        wave->setTarget(&target);
        wave->setAction(1005);
        wave->setMouseDownAction(1004);
        ASSERT_FLOAT_EQ(scrolledTo(), 6820);
    }

    // A drag by `offset` frames as the deck makes it: the offset while the button is down, the
    // commit at the release. `key` is held (a real key press) around the press.
    void dragWithRelease(int32_t offset, Qt::Key key = Qt::Key_unknown)
    {
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Alt ? Qt::AltModifier
            : key == Qt::Key_Shift                                  ? Qt::ShiftModifier
                                                                    : Qt::NoModifier;
        if (key != Qt::Key_unknown)
            QTest::keyPress(widget.get(), key, modifiers);
        wave->setShowsBeatGrid(true);
        bool sent = false;
        target.onAction = [&] {
            if (!sent) {
                sent = true;
                wave->dragBeats(offset);
                postRelease({300, 40});
            }
        };
        press({300, 40});
        target.onAction = nullptr;
        if (key != Qt::Key_unknown)
            QTest::keyRelease(widget.get(), key, Qt::NoModifier);
    }

    TestGui::ActionRecorder target;
};

} // namespace

TEST_F(ZvWaveGridEditTest, EditsGiveTheExpectedGrid)
{
    using Edit = std::function<void(ZvWaveGridEditTest&)>;
    struct Case
    {
        const char* name;
        std::vector<int32_t> grid;
        double beatLength;
        Edit edit;
        std::vector<int32_t> expected;
        bool modified;
    };
    // Track pixels 1000, 1100 lie before the press (pixel 1109), 1200 and 1300 after it.
    const std::vector<int32_t> aroundPress{kPixel * 1000, kPixel * 1100, kPixel * 1200, kPixel * 1300};
    const Case cases[] = {
        {"a drag limit of 0 holds every beat", {10000, 20000, 30000}, 10000,
         [](auto& t) { t.wave->dragBeats(1000); }, {10000, 20000, 30000}, true},
        {"+1000 with a limit of 500 moves by 500", {10000, 20000, 30000}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(500);
             t.dragWithRelease(1000);
         },
         {10500, 20500, 30500}, true},
        {"a second +1000 leaves them there", {10000, 20000, 30000}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(500);
             t.dragWithRelease(1000);
             t.dragWithRelease(1000);
         },
         {10500, 20500, 30500}, true},
        {"a drag back within the limit", {10000, 20000, 30000}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(500);
             t.dragWithRelease(400);
             t.dragWithRelease(-700);
         },
         {9700, 19700, 29700}, true},
        {"Alt: beats before the press stay", aroundPress, 100 * kPixel,
         [](auto& t) {
             t.wave->setDragLimit(500);
             t.dragWithRelease(1000, Qt::Key_Alt);
         },
         {kPixel * 1000, kPixel * 1100, kPixel * 1200 + 500, kPixel * 1300 + 500}, true},
        {"Shift: beats after the press stay", aroundPress, 100 * kPixel,
         [](auto& t) {
             t.wave->setDragLimit(500);
             t.dragWithRelease(1000, Qt::Key_Shift);
         },
         {kPixel * 1000 + 500, kPixel * 1100 + 500, kPixel * 1200, kPixel * 1300}, true},
        {"a tap at 12000 moves the beat at 10000", {10000, 20000}, 2000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->tapBeat(12000);
         },
         {12000, 20000}, true},
        {"a tap at 13000 moves nothing", {10000, 20000}, 2000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->tapBeat(13000);
         },
         {10000, 20000}, false},
        {"taps without editing change nothing", {10000, 20000}, 2000, [](auto& t) { t.wave->tapBeat(12000); },
         {10000, 20000}, false},
        {"drags while editing change nothing", {10000, 20000}, 2000,
         [](auto& t) {
             t.wave->setDragLimit(500);
             t.wave->setBeatGridEditing(true);
             t.wave->dragBeats(300);
         },
         {10000, 20000}, false},
        {"tapped grid filled back, between and forward", steps(20000, 10000, 12), 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {50000, 60000, 80000})
                 t.wave->tapBeat(tap);
             EXPECT_EQ(t.wave->workingPositions()[2], 80000);
             t.wave->setTapMode(false);
         },
         steps(20000, 10000, 12), true},
        // A beat of 1000.6 frames: lines 1001, 2001, 3002, 4002 frames on from a tap, back from
        // the first and on from the last, the missed beat filled from the tap before it.
        {"a tapped grid keeps the beat's fraction, each line on its nearest frame", steps(10000, 1000, 10), 1000.6,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {12000, 14002, 15003})
                 t.wave->tapBeat(tap);
             t.wave->setTapMode(false);
         },
         {9999, 10999, 12000, 13001, 14002, 15003, 16004, 17004, 18005, 19005}, true},
        {"a tap before the last ones replaces them", steps(20000, 10000, 6), 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {50000, 60000, 70000, 65000, 66000})
                 t.wave->tapBeat(tap);
             EXPECT_EQ(t.wave->tapCount(), 3);
         },
         {50000, 60000, 65000, 0, 0, 0}, true},
        {"a tap before the first tap starts again", steps(20000, 10000, 6), 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {50000, 60000, 70000, 55000})
                 t.wave->tapBeat(tap);
         },
         {55000, 0, 0, 0, 0, 0}, true},
        {"taps beyond the grid's size are ignored", steps(20000, 10000, 2), 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {50000, 60000, 70000})
                 t.wave->tapBeat(tap);
         },
         {50000, 60000}, true},
        {"a new grid ends the taps: a tap then moves one beat of it", steps(20000, 10000, 6), 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {50000, 60000})
                 t.wave->tapBeat(tap);
             t.wave->setBeatGrid(gridData({10000, 20000, 30000}).get(), 100000 * kPixel, 10000);
             EXPECT_FALSE(t.wave->isTapMode());
             EXPECT_EQ(t.wave->tapCount(), 0);
             t.wave->tapBeat(21000);
         },
         {10000, 21000, 30000}, true},
        {"tap mode off without a tap restores the loaded grid", steps(20000, 10000, 4), 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             t.wave->setTapMode(false);
         },
         steps(20000, 10000, 4), false},
        // A stored grid ends with a 0 word, which arrives as the track's first frame: no edit
        // moves it. A line may go before the track's start, into the lead-in.
        {"a drag moves every line but the closing word", {10000, 20000, 30000, kStart}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(500);
             t.dragWithRelease(1000);
         },
         {10500, 20500, 30500, kStart}, true},
        {"a drag back takes a line before the track's start", {8692, 20000, kStart}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(1000);
             t.dragWithRelease(-1000);
         },
         {7692, 19000, kStart}, true},
        {"no line goes before the lead-in", {500, 20000, kStart}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(1000);
             t.dragWithRelease(-1000);
         },
         {0, 19000, kStart}, true},
        {"a tap beside the closing word moves the nearest line", {20000, 30000, kStart}, 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->tapBeat(9000);
         },
         {9000, 30000, kStart}, true},
        {"a tapped grid keeps the closing word", {20000, 30000, 40000, 50000, kStart}, 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {30000, 40000})
                 t.wave->tapBeat(tap);
             t.wave->setTapMode(false);
         },
         {20000, 30000, 40000, 50000, kStart}, true},
        // Taps a little before the kicks of a track that starts on one: a tapped line, or one
        // counted back from the taps, goes before the track's start as a dragged one does.
        {"a tap before the track's start stays there", {kStart + 1, kStart + 10001, kStart + 20001, kStart + 30001, kStart},
         10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {kStart - 880, kStart + 9120, kStart + 19120})
                 t.wave->tapBeat(tap);
             t.wave->setTapMode(false);
         },
         {kStart - 880, kStart + 9120, kStart + 19120, kStart + 29120, kStart}, true},
        {"a line counted back from the taps goes before the track's start",
         {kStart + 1, kStart + 10001, kStart + 20001, kStart + 30001, kStart}, 10000,
         [](auto& t) {
             t.wave->setBeatGridEditing(true);
             t.wave->setTapMode(true);
             for (int32_t tap : {kStart + 19700, kStart + 29700})
                 t.wave->tapBeat(tap);
             t.wave->setTapMode(false);
         },
         {kStart - 300, kStart + 9700, kStart + 19700, kStart + 29700, kStart}, true},
        {"undo goes back to the saved grid", {10000, 20000, 30000}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(1000);
             t.dragWithRelease(300);
             t.wave->saveUndoBeatGrid();
             t.dragWithRelease(300);
             t.wave->undoBeatGrid();
         },
         {10300, 20300, 30300}, true},
        {"reset goes back to the loaded grid", {10000, 20000, 30000}, 10000,
         [](auto& t) {
             t.wave->setDragLimit(1000);
             t.dragWithRelease(300);
             t.wave->setBeatGridEditing(true);
             t.wave->tapBeat(21000);
             t.wave->resetBeatGrid();
         },
         {10000, 20000, 30000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWave();
        ZvObjectPtr<ZvData> grid = gridData(c.grid);
        wave->setBeatGrid(grid.get(), 100000 * kPixel, c.beatLength);
        c.edit(*this);
        EXPECT_EQ(wave->workingPositions(), c.expected);
        EXPECT_EQ(wave->isGridModified(), c.modified);
        // The caller's grid is never written.
        ZvObjectPtr<ZvData> untouched = gridData(c.grid);
        EXPECT_TRUE(grid->isEqual(untouched.get()));
    }
}

// Kicks tapped from the ninth on, one of them missed, on a 16-minute track: every line of the
// grid made from the taps, counted back to the track's start, filled in and extended to its
// end, lies within a frame of a half beat of the kicks, wherever the beat's fraction of a frame
// falls (and exactly as before where the beat is a whole number of frames).
TEST_F(ZvWaveGridEditTest, ATappedGridStaysOnTheKicksToTheEndOfALongTrack)
{
    struct Case
    {
        const char* name;
        double bpm;
        double rate;
    };
    constexpr double kSeconds = 960.0;
    constexpr double kFirstKick = kStart + 20000.25;
    const Case cases[] = {
        {"128 BPM at 44.1 kHz", 128.0, 44100.0},
        {"122 BPM at 44.1 kHz", 122.0, 44100.0},
        {"124 BPM at 48 kHz", 124.0, 48000.0},
        {"123.5 BPM at 48 kHz", 123.5, 48000.0},
        {"126 BPM at 44.1 kHz, a whole-frame half beat", 126.0, 44100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double half = c.rate * 60.0 / c.bpm * 0.5;
        const auto exact = [&](int32_t line) { return kFirstKick + line * half; };
        // The grid as loaded: half beats over the whole track, a little before the kicks.
        std::vector<int32_t> loaded;
        for (int32_t line = 0; exact(line) < kStart + kSeconds * c.rate; ++line)
            loaded.push_back(int32_t(std::lround(exact(line) - 0.3 * half)));
        freshWave();
        wave->setBeatGrid(gridData(loaded).get(), int32_t(kSeconds * c.rate), half);
        wave->setBeatGridEditing(true);
        wave->setTapMode(true);
        for (int32_t kick = 8; kick < 24; ++kick) {
            if (kick != 13)
                wave->tapBeat(int32_t(std::lround(exact(2 * kick))));
        }
        wave->setTapMode(false);
        const std::vector<int32_t> lines = wave->workingPositions();
        ASSERT_EQ(lines.size(), loaded.size());
        double worst = 0.0;
        int32_t worstLine = 0;
        for (int32_t line = 0; line < int32_t(lines.size()); ++line) {
            const double off = std::fabs(lines[size_t(line)] - exact(line));
            if (off > worst) {
                worst = off;
                worstLine = line;
            }
        }
        EXPECT_LE(worst, 1.0) << "line " << worstLine << " of " << lines.size() << " lies " << worst
                              << " frames off the kicks' half beat";
    }
}

TEST_F(ZvWaveGridEditTest, OffsetsAccumulateWithinTheLimitAcrossDrags)
{
    freshWave();
    wave->setBeatGrid(gridData({10000, 20000}).get(), 100000, 10000);
    wave->setDragLimit(500);
    dragWithRelease(300);
    EXPECT_EQ(wave->beatOffsetValues()[0], 300);
    dragWithRelease(300);
    EXPECT_EQ(wave->beatOffsetValues()[0], 500);
    EXPECT_EQ(wave->workingPositions(), (std::vector<int32_t>{10500, 20500}));
}

TEST_F(ZvWaveGridEditTest, GridDataIsInTrackFrames)
{
    freshWave();
    wave->setBeatGrid(gridData({10000, 20000}).get(), 100000, 10000);
    ZvObjectPtr<ZvData> frames = wave->beatGridData();
    ASSERT_EQ(frames->length(), 8u);
    int32_t words[2];
    std::memcpy(words, frames->bytes(), sizeof(words));
    EXPECT_EQ(words[0], 1808);
    EXPECT_EQ(words[1], 11808);
}

// The deck sets an empty grid with no lengths when a track has none: nothing may divide by the
// beat length or loop on it.
TEST_F(ZvWaveGridEditTest, ZeroBeatLengthChangesNothing)
{
    freshWave();
    wave->setBeatGrid(gridData({}).get(), 0, 0);
    wave->setBeatGridEditing(true);
    wave->setTapMode(true);
    EXPECT_FALSE(wave->isTapMode());
    wave->tapBeat(5000);
    wave->setTapMode(false);
    EXPECT_TRUE(wave->workingPositions().empty());
    EXPECT_EQ(wave->beatGridData()->length(), 0u);

    wave->setBeatGrid(gridData({10000, 20000, 30000}).get(), 100000, 0);
    EXPECT_GE(wave->beatOffsetValues().size(), 3u);
    wave->tapBeat(12000);
    wave->setBeatGridEditing(false);
    wave->setDragLimit(500);
    wave->dragBeats(400);
    wave->setBeatGridEditing(true);
    wave->setTapMode(true);
    EXPECT_EQ(wave->workingPositions(), (std::vector<int32_t>{10000, 20000, 30000}));
    EXPECT_FALSE(wave->isGridModified());
}

TEST_F(ZvWaveGridEditTest, EditedGridShowsRedLinesAtTheirPixels)
{
    freshWave();
    // A line every 100 pixels from the track's first frame: pixel 100 k + 21.
    std::vector<int32_t> grid;
    for (int32_t k = 0; k < 40; ++k)
        grid.push_back(k * 100 * kPixel + ZvWaveIndicator::positionOffset);
    wave->setBeatGrid(gridData(grid).get(), 100000 * kPixel, 100 * kPixel);
    const QRgb red = wave->editedBeatColor()->argbValue();
    // Not shown until the grid is shown, edited or modified.
    EXPECT_FALSE(TestGui::nearColour(documentPixel(7021, 30), red, 2));
    wave->setDragLimit(4 * kPixel);
    wave->dragBeats(3 * kPixel);
    for (float x : {6924.0f, 7024.0f, 7124.0f, 7224.0f, 7324.0f})
        EXPECT_TRUE(TestGui::nearColour(documentPixel(x, 30), red, 2)) << x;
    for (float x : {7021.0f, 7023.0f, 7025.0f, 7124.0f - 50})
        EXPECT_FALSE(TestGui::nearColour(documentPixel(x, 30), red, 2)) << x;
}

// Every line of the edited grid is drawn red wherever the view stands, however many fall on one
// 400-pixel tile: a long track at its coarse resolution holds 14-15, a fast one at the editor's
// 192 frames a point 10-11. A drag there moves the red lines by what the mouse moved, and the
// grid made from taps there shows every line too.
TEST_F(ZvWaveGridEditTest, EveryLineIsDrawnRedWhereverTheViewStands)
{
    struct Case
    {
        const char* name;
        int32_t framesPerPixel;
        uint32_t rate;
        double bpm;
        double seconds;
        double standAt;   // seconds into the track
        int32_t dragPixels;
    };
    const Case cases[] = {
        {"16 minutes at 44.1 kHz, 14 minutes in", 403, 44100, 122.0, 960.0, 840.0, 11},
        {"16 minutes at 48 kHz, near the end", 438, 48000, 128.0, 960.0, 955.0, -7},
        {"a fast track at 48 kHz and 192 frames a point", 192, 48000, 180.0, 420.0, 300.0, 3},
        {"a fast track at 44.1 kHz, at its start", 192, 44100, 174.0, 420.0, 0.0, 2},
        {"120 BPM at 192 frames a point", 192, 44100, 120.0, 600.0, 400.0, -5},
    };
    constexpr int kRow = 30;
    constexpr int32_t kTapLate = 3001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wave = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, 1000000, waveHeight});
        scroll->setDocumentView(wave.get());
        wave->setTarget(&target);
        wave->setAction(1005);
        wave->setMouseDownAction(1004);
        wave->setScale(float(c.framesPerPixel));
        const double halfBeat = double(c.rate) * 30.0 / c.bpm;
        const auto frames = int32_t(c.seconds * c.rate);
        // A line every half beat from the first kick on, and the stored grid's closing 0.
        std::vector<int32_t> lines;
        for (int32_t k = 0; 300.0 + k * halfBeat < frames; ++k)
            lines.push_back(kStart + int32_t(std::lround(300.0 + k * halfBeat)));
        std::vector<int32_t> grid = lines;
        grid.push_back(kStart);
        const auto bytes = uint32_t((frames + kStart) / c.framesPerPixel);
        wave->completeWaveform(waveBytes(bytes, [](uint32_t i) { return (i * 7) & 0x7F; }).get(), gridData(grid).get());
        wave->setBeatGrid(gridData(grid).get(), frames, int32_t(halfBeat));
        wave->setDragLimit(int32_t(20 * halfBeat));
        wave->setShowsBeatGrid(true);
        const auto standing = float(kStart + c.standAt * c.rate);
        wave->setFloatValue(standing);
        const QRgb red = wave->editedBeatColor()->argbValue();
        auto redShown = [&] {
            pixelAt(0, 0);
            return TestGui::columnsShownIn(wave.get(), screen(), kRow, red);
        };
        const std::vector<int> loaded = TestGui::lineColumnsShown(wave.get(), lines);
        ASSERT_GE(loaded.size(), 10u) << "the view shows a stretch of lines";
        EXPECT_EQ(redShown(), loaded) << "the grid as loaded";

        const int32_t moved = c.dragPixels * c.framesPerPixel;
        dragWithRelease(moved);
        std::vector<int32_t> dragged = lines;
        for (int32_t& line : dragged)
            line += moved;
        dragged.push_back(kStart);
        ASSERT_EQ(wave->workingPositions(), dragged);
        dragged.pop_back();
        const std::vector<int> afterDrag = TestGui::lineColumnsShown(wave.get(), dragged);
        EXPECT_EQ(redShown(), afterDrag) << "after the drag";

        // Four kicks tapped where the view stands, "Man" off: the grid made from them.
        wave->setBeatGridEditing(true);
        wave->setTapMode(true);
        const auto first = size_t(std::lower_bound(lines.begin(), lines.end(), int32_t(standing)) - lines.begin());
        std::vector<int32_t> taps;
        for (size_t k = 0; k < 4 && first + 2 * k < lines.size(); ++k)
            taps.push_back(lines[first + 2 * k] + kTapLate);
        for (const int32_t tap : taps)
            wave->tapBeat(tap);
        wave->setTapMode(false);
        wave->setBeatGridEditing(false);
        std::vector<int32_t> tapped = wave->workingPositions();
        tapped.pop_back();   // the closing word
        for (const int32_t tap : taps)
            EXPECT_NE(std::find(tapped.begin(), tapped.end(), tap), tapped.end()) << "tap " << tap;
        const std::vector<int> afterTaps = TestGui::lineColumnsShown(wave.get(), tapped);
        EXPECT_GE(afterTaps.size(), 10u);
        EXPECT_EQ(redShown(), afterTaps) << "the grid made from taps";
    }
}
