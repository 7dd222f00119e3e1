/*
 * Puts a waveform control inside a scroll view for each test and supplies the means to predict,
 * find and check what it draws. lineColumnsShown works out columns from positions, while
 * columnsShownIn reads them from a picture. Both cover the visible range and leave out the play
 * line's column, so their results can be compared directly. SetUp must run first, because drags
 * and pixel reads go through the two views it places.
 */
#include "tests/gui/WaveFixture.h"

#include "platform/PlatformKeyboard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace TestGui {

std::vector<int32_t> steps(int32_t first, int32_t step, int32_t count)
{
    std::vector<int32_t> positions;
    for (int32_t i = 0; i < count; ++i)
        positions.push_back(first + i * step);
    return positions;
}

ZvObjectPtr<ZvData> gridData(const std::vector<int32_t>& positions)
{
    return ZvData::dataWithBytes(positions.data(), uint32_t(positions.size() * sizeof(int32_t)));
}

int32_t tileAmplitude(unsigned char byte, float height)
{
    // The factor is 1/512, and the fraction is cut off: byte 255 at height 78 gives 38.85, so 38.
    return int32_t(uint8_t(int32_t(float(byte) * height * 0.001953125f)));
}

namespace {

// The play line's column, drawn over everything else.
int playLineColumn(ZvWaveIndicator* wave)
{
    const ZvView* clip = wave->superview();
    return int(wave->visibleRect().x + std::floor((clip ? clip->frame().width : 0) * ZvWaveIndicator::playLineShare));
}

} // namespace

std::vector<int> columnsShownIn(ZvWaveIndicator* wave, const QImage& shot, int y, QRgb colour)
{
    const ZvRect shown = wave->visibleRect();
    const int playLine = playLineColumn(wave);
    std::vector<int> columns;
    for (int x = int(std::ceil(shown.x)); float(x) < shown.x + shown.width; ++x) {
        // A null view asks for window coordinates, which is what the picture's pixels are indexed
        // by.
        const ZvPoint at = wave->convertPointToView({float(x), float(y)}, nullptr);
        const QPoint pixel(int(at.x), int(at.y));
        if (x != playLine && shot.valid(pixel) && nearColour(shot.pixel(pixel), colour, 2))
            columns.push_back(x);
    }
    return columns;
}

std::vector<int> lineColumnsShown(ZvWaveIndicator* wave, const std::vector<int32_t>& lines)
{
    const ZvRect shown = wave->visibleRect();
    const int playLine = playLineColumn(wave);
    // A scale below 1 counts as 1, which also keeps the division below from dividing by zero.
    const int64_t perPixel = std::max(int64_t(wave->scale()), int64_t(1));
    std::vector<int> columns;
    for (const int32_t line : lines) {
        // The sign is dropped and the division rounds down: at scale 384, position 22050 lands 57
        // columns after the lead-in.
        const auto x = int(std::llabs(int64_t(line)) / perPixel + int64_t(ZvWaveIndicator::leadInPixels));
        if (float(x) >= std::ceil(shown.x) && float(x) < shown.x + shown.width && x != playLine)
            columns.push_back(x);
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

void WaveFixture::SetUp()
{
    ControlFixture::SetUp();
    widget->resize(640, 120);
    settle();
    wave = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, 1000000, waveHeight});
    ASSERT_TRUE(wave);
    scroll = ZvScrollView::scrollViewWithFrame({10, 10, scrollWidth, waveHeight + 2});
    scroll->setDocumentView(wave.get());
    place(scroll.get());
}

void WaveFixture::TearDown()
{
    // Key state is held outside the fixture, so a key left down would carry over into the next
    // test.
    for (auto key : {Platform::ModifierKey::Alt, Platform::ModifierKey::Shift, Platform::ModifierKey::Control,
                     Platform::ModifierKey::LeftControl})
        Platform::setModifierKeyDown(key, false);
    scroll.reset();
    wave.reset();
    ControlFixture::TearDown();
}

void WaveFixture::scriptDrag(ActionRecorder& target, std::vector<QPoint> moves, QPoint release)
{
    nextMove_ = 0;
    released_ = false;
    actionValues.clear();
    // With two moves, the first two actions post them, the third posts the release and later ones
    // only record the value.
    target.onAction = [this, moves, release] {
        actionValues.push_back(wave->floatValue());
        if (nextMove_ < moves.size()) {
            postDrag(moves[nextMove_++]);
        } else if (!released_) {
            released_ = true;
            postRelease(release);
        }
    };
}

QRgb WaveFixture::documentPixel(float x, int y)
{
    // Document x 100 scrolled by 40 is read at window x 71.
    const float onScreen = x - scrolledTo() + 11;   // the scroll view's place plus its border
    return pixelAt(int(onScreen), y + 11);
}

} // namespace TestGui
