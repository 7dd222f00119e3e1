#include "tests/gui/WaveFixture.h"

#include "platform/PlatformKeyboard.h"

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace TestGui {

ZvObjectPtr<ZvData> gridData(const std::vector<int32_t>& positions)
{
    return ZvData::dataWithBytes(positions.data(), uint32_t(positions.size() * sizeof(int32_t)));
}

int32_t tileAmplitude(unsigned char byte, float height)
{
    return int32_t(uint8_t(int32_t(float(byte) * height * 0.001953125f)));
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
    const float onScreen = x - scrolledTo() + 11;   // the scroll view's place plus its border
    return pixelAt(int(onScreen), y + 11);
}

} // namespace TestGui
