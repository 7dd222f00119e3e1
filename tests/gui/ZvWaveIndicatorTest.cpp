#include "gui/ZvWaveIndicator.h"
#include "platform/PlatformKeyboard.h"
#include "tests/gui/WaveFixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::nearColour;
using TestGui::steps;
using TestGui::tileAmplitude;
using TestGui::waveBytes;

namespace {

constexpr int kCentre = 39;

QRgb argbOf(ZvColor* colour) { return colour->argbValue(); }

QRgb tilePixel(ZvWaveIndicator* wave, uint32_t tile, int x, int y)
{
    ZvObjectPtr<ZvImage> image = wave->tileImage(tile);
    return image && image->bitmap() ? image->bitmap()->pixel(x, y) : 0;
}

class ZvWaveIndicatorTest : public TestGui::WaveFixture
{
};

} // namespace

TEST_F(ZvWaveIndicatorTest, NewControlShowsSilentLeadInAndScrollsToTheStart)
{
    EXPECT_EQ(wave->tileCount(), 15u);
    for (uint32_t i = 0; i < 15; ++i) {
        const ZvWaveIndicator::Tile tile = wave->tileAt(i);
        ASSERT_TRUE(tile.image);
        EXPECT_FLOAT_EQ(tile.x, float(i * 400));
        EXPECT_EQ(tile.image->size().width, 400);
        EXPECT_EQ(tile.image->size().height, 78);
    }
    // Silence: background above and below a centre outline.
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 7, 200, 5), argbOf(wave->backgroundColor())));
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 7, 200, 70), argbOf(wave->backgroundColor())));
    scroll->scrollClipViewToPoint({3000, 0});
    wave->setFloatValue(384.0f * 50000);
    EXPECT_FLOAT_EQ(scrolledTo(), 0);   // no data tile yet
    EXPECT_FLOAT_EQ(wave->floatValue(), 384.0f * 50000);
}

TEST_F(ZvWaveIndicatorTest, ByteRampDrawsColumnsOfCentrePlusMinusAmplitude)
{
    wave->appendWaveform(waveBytes(400, [](uint32_t i) { return i * 255 / 399; }).get(), nullptr);
    ASSERT_EQ(wave->tileCount(), 16u);
    const QRgb background = argbOf(wave->backgroundColor());
    const QRgb fill = argbOf(wave->fillColor());
    for (int x : {40, 120, 200, 280, 360, 396}) {
        const int v = tileAmplitude(static_cast<unsigned char>(x * 255 / 399), 78);
        SCOPED_TRACE(x);
        if (v + 2 <= kCentre) {
            EXPECT_TRUE(nearColour(tilePixel(wave.get(), 15, x, kCentre - v - 2), background, 3));
            EXPECT_TRUE(nearColour(tilePixel(wave.get(), 15, x, kCentre + v + 2), background, 3));
        }
        if (v > 3) {
            EXPECT_TRUE(nearColour(tilePixel(wave.get(), 15, x, kCentre - v + 2), fill, 3));
            EXPECT_TRUE(nearColour(tilePixel(wave.get(), 15, x, kCentre + v - 2), fill, 3));
        }
    }
}

TEST_F(ZvWaveIndicatorTest, NeighbouringTilesJoinWithoutAGap)
{
    wave->appendWaveform(waveBytes(800, [](uint32_t) { return 200; }).get(), nullptr);
    ASSERT_EQ(wave->tileCount(), 17u);
    const int v = tileAmplitude(200, 78);
    const QRgb fill = argbOf(wave->fillColor());
    const QRgb background = argbOf(wave->backgroundColor());
    // The edge columns are covered from top to bottom of the envelope like the middle ones: the
    // outline runs past the tile's edges, so no background shows where two tiles meet.
    for (int x : {0, 1, 200, 398, 399}) {
        for (uint32_t tile : {15u, 16u}) {
            SCOPED_TRACE(testing::Message() << "tile " << tile << " x " << x);
            for (int y = kCentre - v + 1; y <= kCentre + v - 1; ++y)
                EXPECT_FALSE(nearColour(tilePixel(wave.get(), tile, x, y), background, 20)) << y;
            EXPECT_TRUE(nearColour(tilePixel(wave.get(), tile, x, kCentre), fill, 3));
            EXPECT_TRUE(nearColour(tilePixel(wave.get(), tile, x, kCentre - v - 2), background, 3));
        }
    }
}

TEST_F(ZvWaveIndicatorTest, BeatOnATilesLeftEdgeIsDrawnInThePreviousTilesLastColumn)
{
    // Pixels 500 (inside the second data tile) and 800 (the third one's left edge).
    const std::vector<int32_t> beats{500 * 384, 800 * 384 + 383};
    wave->appendWaveform(waveBytes(1200, [](uint32_t) { return 0; }).get(), TestGui::gridData(beats).get());
    ASSERT_EQ(wave->tileCount(), 18u);
    const QRgb beat = argbOf(wave->beatColor());
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 16, 100, 5), beat, 2));
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 16, 399, 5), beat, 2));
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 16, 100, 77), beat, 2));
    EXPECT_FALSE(nearColour(tilePixel(wave.get(), 17, 0, 5), beat, 2));
    EXPECT_FALSE(nearColour(tilePixel(wave.get(), 15, 100, 5), beat, 2));
}

TEST_F(ZvWaveIndicatorTest, AppendRendersWholeTilesAndCompleteAddsTheTailAndTenSilentTiles)
{
    ZvObjectPtr<ZvData> data = waveBytes(1000, [](uint32_t) { return 255; });
    wave->appendWaveform(data.get(), nullptr);
    EXPECT_EQ(wave->tileCount(), 17u);
    EXPECT_EQ(wave->consumedBytes(), 800u);
    wave->appendWaveform(data.get(), nullptr);   // the same data again: nothing new
    EXPECT_EQ(wave->tileCount(), 17u);

    wave->completeWaveform(data.get(), nullptr);
    EXPECT_EQ(wave->tileCount(), 28u);
    EXPECT_EQ(wave->consumedBytes(), 1000u);
    EXPECT_FLOAT_EQ(wave->tileAt(17).x, 6800);
    EXPECT_FLOAT_EQ(wave->tileAt(27).x, 10800);
    const QRgb fill = argbOf(wave->fillColor());
    const QRgb background = argbOf(wave->backgroundColor());
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 17, 100, 5), fill, 3));        // the 200 bytes left
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 17, 300, 5), background, 3));  // padded with silence
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 27, 200, 5), background, 3));

    wave->clearWaveform();
    EXPECT_EQ(wave->tileCount(), 15u);
    EXPECT_EQ(wave->consumedBytes(), 0u);
    EXPECT_EQ(wave->tileListSize(), 15u);
}

// The control shows every byte a track delivers, up to what its width holds: a track of up to
// 900 seconds at the editor's 192 frames a point (48 kHz included), a longer one at its coarser
// resolution; only a control too narrow for the data stops short, without tail or silent tiles.
TEST_F(ZvWaveIndicatorTest, EveryByteShowsUpToWhatTheControlsWidthHolds)
{
    struct Case
    {
        const char* name;
        float width;
        uint32_t bytes;
        uint32_t appended;   // bytes shown after the deliveries so far
        uint32_t tiles;      // after the completion
    };
    const uint32_t fourteenMinutes = 840 * 48000 / 192;
    const uint32_t eightHundredNinetyNineSeconds = 899 * 44100 / 192;
    const Case cases[] = {
        {"14 minutes at 48 kHz and 192 frames a point", 1000000, fourteenMinutes, fourteenMinutes,
         15 + fourteenMinutes / 400 + 1 + 10},
        {"899 seconds at 44.1 kHz and 192 frames a point", 1000000, eightHundredNinetyNineSeconds,
         eightHundredNinetyNineSeconds / 400 * 400, 15 + eightHundredNinetyNineSeconds / 400 + 1 + 10},
        {"16 minutes at the long-track resolution", 1000000, 105000, 104800, 15 + 262 + 1 + 10},
        // 35 tiles fit after the lead-in; the tail and the silent tiles need 11 of them.
        {"a control too narrow for the data", 20000, 11000, 9600, 15 + 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvObjectPtr<ZvWaveIndicator> control = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, c.width, waveHeight});
        ASSERT_TRUE(control);
        ZvObjectPtr<ZvData> data = waveBytes(c.bytes, [](uint32_t) { return 200; });
        control->appendWaveform(data.get(), nullptr);
        EXPECT_EQ(control->consumedBytes(), c.appended);
        control->completeWaveform(data.get(), nullptr);
        EXPECT_EQ(control->tileCount(), c.tiles);
        if (c.appended < c.bytes - c.bytes % 400)
            continue;
        EXPECT_EQ(control->consumedBytes(), c.bytes);
        // The track's last bytes are drawn (a few before the last, clear of the edge's slope).
        const uint32_t last = 15 + (c.bytes - 3) / 400;
        const uint32_t column = (c.bytes - 3) % 400;
        EXPECT_TRUE(nearColour(tilePixel(control.get(), last, int(column), kCentre + 10), argbOf(control->fillColor()), 3));
    }
}

TEST_F(ZvWaveIndicatorTest, PositionSitsUnderThePlayLine)
{
    wave->appendWaveform(waveBytes(20000, [](uint32_t i) { return i % 256; }).get(), nullptr);
    const float playLine = 0.3f * (scrollWidth - 5);
    for (float frames : {0.0f, 384.0f * 1000, 384.0f * 12345 + 100, 384.0f * 19000}) {
        SCOPED_TRACE(frames);
        wave->setFloatValue(frames);
        const float expected = std::trunc(6000 - playLine + std::floor(frames / 384));
        EXPECT_FLOAT_EQ(scrolledTo(), expected);
        EXPECT_FLOAT_EQ(wave->floatValue(), frames);
    }
    // The play line is drawn at 30 % of the visible width.
    wave->setFloatValue(384.0f * 5000);
    const float line = scrolledTo() + std::floor(600 * 0.3f);
    EXPECT_TRUE(nearColour(documentPixel(line, 3), argbOf(wave->playLineColor()), 2));
}

TEST_F(ZvWaveIndicatorTest, ScrubSendsPressMovesAndReleaseWithTheFramesUnderThePlayLine)
{
    wave->appendWaveform(waveBytes(20000, [](uint32_t i) { return i % 256; }).get(), nullptr);
    wave->setFloatValue(384.0f * 10000);
    const float start = scrolledTo();
    TestGui::ActionRecorder target;
    wave->setTarget(&target);
    wave->setAction(1005);
    wave->setMouseDownAction(1004);
    const std::vector<QPoint> moves{{275, 40}, {250, 40}, {225, 40}, {200, 40}};
    scriptDrag(target, moves, {200, 40});
    press({300, 40});

    ASSERT_EQ(target.actions, (std::vector<int32_t>{1004, 1005, 1005, 1005, 1005, 1004}));
    for (size_t i = 0; i < moves.size(); ++i) {
        const float shift = start - float(moves[i].x() - 301);
        const float expected = std::max(0.3f * (scrollWidth - 5) + shift - 6000, 0.0f) * 384;
        EXPECT_FLOAT_EQ(actionValues[i + 1], expected) << i;
    }
    EXPECT_FALSE(wave->isDragging());
    // The press was 300 - 11 pixels into the clip.
    EXPECT_FLOAT_EQ(wave->clickPosition(), std::max((start + 289 - 6000) * 384, 0.0f));
}

// With the beat grid shown a drag reports the frames the mouse moved since its own press, at the
// scale of the moment, later when positive: the same for the first drag and those after it,
// wherever the view stands (the lead-in's start and the track's first frame, where the frames
// under the play line stop at 0, included) and whatever moved it between the drags.
TEST_F(ZvWaveIndicatorTest, WithTheGridShownADragReportsTheFramesTheMouseMovedSinceItsPress)
{
    struct Drag
    {
        // Frames per pixel and the play position the view shows before the press.
        float scale;
        float position;
        // The mouse after each move, in pixels from the press.
        std::vector<int> moves;
    };
    struct Case
    {
        const char* name;
        std::vector<Drag> drags;
    };
    const float trackStart = float(ZvWaveIndicator::positionOffset);
    const Case cases[] = {
        {"same place, small and far", {{192, 384.0f * 10000, {2}}, {192, 384.0f * 10000, {2}}, {192, 384.0f * 10000, {1, 2, 57}}}},
        {"either way at the normal scale", {{384, 384.0f * 12345 + 100, {2}}, {384, 384.0f * 12345 + 100, {-1, -2}}, {384, 384.0f * 12345 + 100, {2}}}},
        {"right from the lead-in's start", {{192, 0, {5, 57}}, {192, 0, {-3}}, {192, 0, {2}}}},
        {"right from the track's first frame", {{192, trackStart, {57}}, {192, trackStart, {2}}, {192, trackStart, {-2}}}},
        {"the view moved between drags", {{192, 384.0f * 1000, {2}}, {192, 384.0f * 9000, {2}}, {192, trackStart, {-2, 3}}}},
        {"the scale changed between drags", {{384, 384.0f * 5000, {2}}, {192, 384.0f * 5000, {2}}, {384, 384.0f * 5000, {-57}}}},
    };
    wave->appendWaveform(waveBytes(20000, [](uint32_t i) { return i % 256; }).get(), nullptr);
    TestGui::ActionRecorder target;
    wave->setTarget(&target);
    wave->setAction(1005);
    wave->setMouseDownAction(1004);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wave->setShowsBeatGrid(true);
        for (size_t d = 0; d < c.drags.size(); ++d) {
            const Drag& drag = c.drags[d];
            wave->setScale(drag.scale);
            wave->setFloatValue(drag.position);
            std::vector<QPoint> moves;
            for (int x : drag.moves)
                moves.push_back({300 + x, 40});
            target.actions.clear();
            scriptDrag(target, moves, moves.back());
            press({300, 40});
            ASSERT_EQ(actionValues.size(), drag.moves.size() + 2) << "drag " << d;
            for (size_t i = 0; i < drag.moves.size(); ++i)
                EXPECT_FLOAT_EQ(actionValues[i + 1], float(drag.moves[i]) * drag.scale) << "drag " << d << ", move " << i;
        }
    }
    // Hidden again, a drag scrubs: the frames under the play line.
    wave->setShowsBeatGrid(false);
    wave->setScale(384);
    wave->setFloatValue(384.0f * 10000);
    const float start = scrolledTo();
    scriptDrag(target, {{290, 40}}, {290, 40});
    press({300, 40});
    ASSERT_EQ(actionValues.size(), 3u);
    EXPECT_FLOAT_EQ(actionValues[1], (0.3f * (scrollWidth - 5) + start - float(290 - 301) - 6000) * 384);
}

TEST_F(ZvWaveIndicatorTest, WhileDraggingPositionsScrollButKeepTheValue)
{
    wave->appendWaveform(waveBytes(20000, [](uint32_t i) { return i % 256; }).get(), nullptr);
    wave->setFloatValue(384.0f * 10000);
    TestGui::ActionRecorder target;
    wave->setTarget(&target);
    wave->setAction(1005);
    wave->setMouseDownAction(1004);
    scriptDrag(target, {{280, 40}}, {280, 40});
    auto scripted = target.onAction;
    float seenValue = -1;
    float seenScroll = -1;
    float dragValue = -1;
    target.onAction = [&] {
        if (target.actions.size() == 2) {   // inside the drag, after the move
            dragValue = wave->floatValue();
            wave->setFloatValue(384.0f * 15000);
            seenValue = wave->floatValue();
            seenScroll = scrolledTo();
        }
        scripted();
    };
    press({300, 40});
    EXPECT_FLOAT_EQ(seenValue, dragValue);
    EXPECT_FLOAT_EQ(seenScroll, std::trunc(6000 - 0.3f * (scrollWidth - 5) + 15000));
}

TEST_F(ZvWaveIndicatorTest, ModifiersAtThePressAreNotedOnlyWithoutCtrl)
{
    struct Case
    {
        bool alt, shift, control;
        bool expectAlt, expectShift;
    };
    const Case cases[] = {
        {true, false, false, true, false},
        {false, true, false, false, true},
        {true, true, false, true, true},
        {true, false, true, false, false},
        {true, true, true, false, false},
    };
    for (const Case& c : cases) {
        Platform::setModifierKeyDown(Platform::ModifierKey::Alt, c.alt);
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, c.shift);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, c.control);
        postRelease({300, 40});
        press({300, 40});
        EXPECT_EQ(wave->altAtMouseDown(), c.expectAlt) << c.alt << c.shift << c.control;
        EXPECT_EQ(wave->shiftAtMouseDown(), c.expectShift) << c.alt << c.shift << c.control;
    }
}

TEST_F(ZvWaveIndicatorTest, LoopIsTintedAndACueIsALineWithTwoSquares)
{
    wave->appendWaveform(waveBytes(20000, [](uint32_t) { return 0; }).get(), nullptr);
    wave->setFloatValue(384.0f * 1000);   // the play line at 7000
    const float left = scrolledTo();
    const QRgb background = argbOf(wave->backgroundColor());
    const QRgb cue = argbOf(wave->cueColor());

    // A cue: one line, a square at the top left of it and one at the bottom right; no tint.
    for (float length : {1.0f, 0.5f}) {
        SCOPED_TRACE(length);
        wave->setRange(1100, length);
        EXPECT_TRUE(nearColour(documentPixel(7100, 30), cue, 2));
        EXPECT_TRUE(nearColour(documentPixel(7090, 0), cue, 2));      // top square's edge
        EXPECT_TRUE(nearColour(documentPixel(7108, 77), cue, 2));     // bottom square's edge
        EXPECT_TRUE(nearColour(documentPixel(7140, 20), background, 1));
    }

    // A loop: lines at both ends and the range tinted between them.
    wave->setRange(1100, 150);
    EXPECT_TRUE(nearColour(documentPixel(7100, 30), cue, 2));
    EXPECT_TRUE(nearColour(documentPixel(7250, 30), cue, 2));
    const QRgb tinted = documentPixel(7160, 20);
    EXPECT_FALSE(nearColour(tinted, background, 2));
    EXPECT_GT(qGreen(tinted), qGreen(background));
    EXPECT_TRUE(nearColour(documentPixel(7300, 20), background, 1));
    EXPECT_FLOAT_EQ(wave->rangeStart(), 7100);
    EXPECT_FLOAT_EQ(left, scrolledTo());
}

TEST_F(ZvWaveIndicatorTest, ThemeChangeRepaintsTheLoadedTrackInTheNewColours)
{
    // A beat at pixel 900: the third data tile's column 100. Loaded and completed: ten tiles,
    // the tail and ten silent ones.
    const std::vector<int32_t> beats{900 * 384};
    wave->appendWaveform(waveBytes(4000, [](uint32_t) { return 128; }).get(), TestGui::gridData(beats).get());
    wave->completeWaveform(waveBytes(4100, [](uint32_t) { return 128; }).get(), TestGui::gridData(beats).get());
    const uint32_t tiles = wave->tileCount();
    ASSERT_EQ(tiles, 15u + 10u + 1u + 10u);
    const QRgb fill = argbOf(wave->fillColor());
    const int v = TestGui::tileAmplitude(128, 78);
    ASSERT_TRUE(nearColour(tilePixel(wave.get(), 17, 100, 5), argbOf(wave->beatColor()), 2));

    TestGui::ThemeBuilder theme;
    theme.set(ZvThemeElement::WaveView, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF102030).get());
    theme.set(ZvThemeElement::WaveView, ZvThemeAttribute::Beat, TestGui::argbColour(0xFFFF8000).get());
    wave->applyTheme(theme.theme.get());
    EXPECT_EQ(wave->tileCount(), tiles) << "the track's tiles stay";
    // The pixel at a document x, scrolled into view and drawn.
    const auto shown = [&](int x, int y) {
        wave->setFloatValue(float(x - 6000 - 100) * 384.0f);   // beside the play line
        return documentPixel(float(x), y);
    };
    EXPECT_TRUE(nearColour(shown(1300, 5), 0xFF102030, 1)) << "the lead-in";
    EXPECT_TRUE(nearColour(shown(16 * 400 + 200, 5), 0xFF102030, 1)) << "a data tile's background";
    EXPECT_TRUE(nearColour(shown(16 * 400 + 200, kCentre + v - 2), fill, 3)) << "its waveform";
    EXPECT_TRUE(nearColour(shown(17 * 400 + 100, 5), 0xFFFF8000, 2)) << "the beat line";
    EXPECT_FALSE(nearColour(shown(17 * 400 + 200, 5), 0xFFFF8000, 2)) << "no other";
    EXPECT_TRUE(nearColour(shown(30 * 400 + 200, 5), 0xFF102030, 1)) << "a silent tile after the end";
    // The same theme again changes nothing.
    ZvObjectPtr<ZvImage> before = wave->tileImage(17);
    wave->applyTheme(theme.theme.get());
    EXPECT_EQ(wave->tileImage(17).get(), before.get());
    // A theme without the element leaves the colours.
    TestGui::ThemeBuilder other;
    other.set(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF00FF00).get());
    wave->applyTheme(other.theme.get());
    EXPECT_EQ(wave->backgroundColor()->argbValue(), 0xFF102030u);

    // A cleared track is not painted again.
    wave->clearWaveform();
    TestGui::ThemeBuilder third;
    third.set(ZvThemeElement::WaveView, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF304050).get());
    wave->applyTheme(third.theme.get());
    EXPECT_EQ(wave->tileCount(), 15u);
}

TEST_F(ZvWaveIndicatorTest, ScaleBelowOneDividesByOne)
{
    wave->setScale(0.5f);
    const std::vector<int32_t> beats{450, 700};
    wave->setBeatGrid(TestGui::gridData(beats).get(), 2000, 250);
    wave->appendWaveform(waveBytes(800, [](uint32_t) { return 0; }).get(), TestGui::gridData(beats).get());
    EXPECT_EQ(wave->tileCount(), 17u);
    const QRgb beat = argbOf(wave->beatColor());
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 16, 50, 5), beat, 2));
    EXPECT_TRUE(nearColour(tilePixel(wave.get(), 16, 300, 5), beat, 2));
    ASSERT_FALSE(wave->beatLines().empty());
}

TEST_F(ZvWaveIndicatorTest, BeatLinesHoldOneRecordPerTile)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> grid;
        std::vector<std::vector<int32_t>> records;
    };
    const int32_t tile = 400 * 384;
    const Case cases[] = {
        {"one per tile", {100, tile + 100, 2 * tile + 100}, {{100}, {tile + 100}, {2 * tile + 100}}},
        {"two in a tile, negative kept", {100, -200, tile + 5}, {{100, -200}, {tile + 5}}},
        {"first beyond tile 0 shifts", {tile + 7, tile + 9}, {{}, {tile + 7, tile + 9}}},
        {"every line of a crowded tile kept", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, tile, tile + 1},
         {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {tile, tile + 1}}},
        {"fifteen a tile, tile after tile", steps(0, tile / 15, 45), {steps(0, tile / 15, 15), steps(tile, tile / 15, 15),
                                                                     steps(2 * tile, tile / 15, 15)}},
        {"a tile without lines keeps its place", {100, 2 * tile + 100}, {{100}, {}, {2 * tile + 100}}},
        {"the closing word is no line", {9000, tile + 9000, 8192}, {{9000}, {tile + 9000}}},
        {"untapped slots are no lines", {9000, 9500, 0, 0, 8192}, {{9000, 9500}}},
        {"nothing tapped yet", {0, 0, 0, 8192}, {{}}},
        {"a line on the track's first frame stays", {8192}, {{8192}}},
        {"lines past the track's end left out", {100, 11 * tile}, {{100}}},
        {"a line in the track's last frames kept", {100, 10 * tile + 8000},
         {{100}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {10 * tile + 8000}}},
        {"empty grid", {}, {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvWaveIndicator::BeatList list;
        wave->buildBeatLines(TestGui::gridData(c.grid).get(), 10 * tile, list);
        ASSERT_EQ(list.size(), c.records.size());
        for (size_t r = 0; r < list.size(); ++r) {
            EXPECT_EQ(list[r], c.records[r]) << r;
        }
    }
    ZvWaveIndicator::BeatList kept{ZvWaveIndicator::BeatRecord{5}};
    wave->buildBeatLines(nullptr, 0, kept);
    EXPECT_EQ(kept, ZvWaveIndicator::BeatList{ZvWaveIndicator::BeatRecord{5}});
}

// The worker delivers while the main thread draws, scrubs and moves the position: every tile
// swapped in whole, none lost.
TEST_F(ZvWaveIndicatorTest, WorkerFeedsWhileTheMainThreadDrawsAndScrubs)
{
    TestGui::ActionRecorder target;
    wave->setTarget(&target);
    wave->setAction(1005);
    wave->setMouseDownAction(1004);
    wave->setRange(2000, 900);
    ZvObjectPtr<ZvData> data = waveBytes(24000, [](uint32_t i) { return (i * 7) & 0xFF; });
    const std::vector<int32_t> beats{384 * 1000, 384 * 3000, 384 * 9000};
    // Colour changes while the worker paints.
    TestGui::ThemeBuilder themes[2];
    themes[0].set(ZvThemeElement::WaveView, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF102030).get());
    themes[1].set(ZvThemeElement::WaveView, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF302010).get());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (uint32_t length = 1000; length <= data->length(); length += 1000) {
            ZvObjectPtr<ZvData> part = ZvData::dataWithBytes(data->bytes(), length);
            wave->appendWaveform(part.get(), TestGui::gridData(beats).get());
        }
        wave->completeWaveform(data.get(), TestGui::gridData(beats).get());
        done = true;
    });
    int frames = 0;
    while (!done || frames < 5) {
        wave->setFloatValue(384.0f * float(frames * 250));
        window->displayIfNeeded();
        if (frames % 7 == 0) {
            scriptDrag(target, {{280, 40}}, {260, 40});
            press({300, 40});
        }
        if (frames % 5 == 2)
            wave->applyTheme(themes[(frames / 5) % 2].theme.get());
        ++frames;
    }
    worker.join();
    EXPECT_EQ(wave->tileCount(), 15u + 60u + 1u + 10u);
    for (uint32_t i = 0; i < wave->tileCount(); ++i)
        EXPECT_TRUE(wave->tileImage(i)) << i;
    // Every tile, shown, is in the last colours: above a quiet byte between quiet ones, the
    // background.
    const QRgb background = argbOf(wave->backgroundColor());
    const auto quiet = [&](uint32_t byte) {
        const uint32_t value = (byte * 7) & 0xFF;
        return byte >= data->length() || (value >= 14 && value <= 40);
    };
    for (uint32_t i = 15; i < wave->tileCount(); ++i) {
        wave->setFloatValue(384.0f * float((i - 15) * 400));
        window->displayIfNeeded();
        int column = 10;
        while (!quiet((i - 15) * 400 + uint32_t(column)))
            ++column;
        EXPECT_TRUE(nearColour(tilePixel(wave.get(), i, column, 5), background, 1)) << "tile " << i;
    }
}

// A standing view is marked for display where the worker made or dropped tiles in view since the
// last look: not for tiles made elsewhere nor twice for the same, and a clear shows the bare
// background where the old track was until the new one's tiles come.
TEST_F(ZvWaveIndicatorTest, NewTilesAreMarkedForDisplayOnlyWhereTheViewShowsThem)
{
    ZvObjectPtr<ZvData> data = waveBytes(40 * 400, [](uint32_t i) { return 60 + (i * 7) % 120; });
    const auto part = [&](uint32_t tiles) { return ZvData::dataWithBytes(data->bytes(), tiles * 400); };
    const auto marked = [&] {
        window->displayIfNeeded();
        wave->setNeedsDisplay(false);
        wave->markNewTilesForDisplay();
        const bool display = wave->needsDisplay();
        window->displayIfNeeded();
        return display;
    };
    const QRgb background = argbOf(wave->backgroundColor());
    // Columns in tiles 40 and 41 (data tiles 25 and 26), both in view.
    const auto shows = [&](uint32_t tile) {
        return !nearColour(documentPixel(float(tile * 400 + 150), kCentre), background, 2);
    };

    wave->appendWaveform(part(10).get(), nullptr);
    wave->setFloatValue(384.0f * (40 * 400 + 250 - 6000));
    ASSERT_LE(wave->visibleRect().x, 40 * 400 + 150);
    ASSERT_GE(wave->visibleRect().x + wave->visibleRect().width, 41 * 400 + 151);
    EXPECT_FALSE(marked()) << "tiles made before the view came";
    EXPECT_FALSE(shows(40));
    wave->appendWaveform(part(20).get(), nullptr);
    EXPECT_FALSE(marked()) << "tiles made before what the view shows";
    wave->appendWaveform(part(26).get(), nullptr);
    EXPECT_TRUE(marked()) << "tile 40 made";
    EXPECT_TRUE(shows(40));
    EXPECT_FALSE(shows(41));
    EXPECT_FALSE(marked()) << "nothing new";
    wave->appendWaveform(part(40).get(), nullptr);
    EXPECT_TRUE(marked()) << "tile 41 made, and more after it";
    EXPECT_TRUE(shows(41));
    wave->clearWaveform();
    EXPECT_TRUE(marked()) << "the tiles in view dropped";
    EXPECT_FALSE(shows(40));
    EXPECT_FALSE(shows(41));
    wave->completeWaveform(part(26).get(), nullptr);
    EXPECT_TRUE(marked()) << "the next track's tile 40 and its tail";
    EXPECT_TRUE(shows(40));
    EXPECT_TRUE(shows(41)) << "its tail tile";
}
