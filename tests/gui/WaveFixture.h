// Shared pieces of the waveform control tests: a zoomed waveform inside a scroll view in a
// shown window, data helpers, and a drag played one event at a time (each action the control
// sends posts the next move, so the control meets every move on its own, as with a real hand).
#pragma once

#include "foundation/ZvData.h"
#include "gui/ZvScrollView.h"
#include "gui/ZvWaveIndicator.h"
#include "tests/gui/ControlFixture.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

namespace TestGui {

// Bytes with value(i) at index i.
template <class Value>
Zelvora::ZvObjectPtr<Zelvora::ZvData> waveBytes(uint32_t length, Value value)
{
    std::vector<unsigned char> bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(value(i));
    return Zelvora::ZvData::dataWithBytes(bytes.data(), length);
}

// `count` positions from `first`, `step` apart.
std::vector<int32_t> steps(int32_t first, int32_t step, int32_t count);

// Signed 32-bit positions as grid data.
Zelvora::ZvObjectPtr<Zelvora::ZvData> gridData(const std::vector<int32_t>& positions);

// The amplitude a tile draws for a byte at a height.
int32_t tileAmplitude(unsigned char byte, float height);

// The control's columns (its own x) inside what it shows whose pixel at its row `y` in `shot`
// (the window's pixels, drawn) is near `colour`, the play line's column left out; ascending.
std::vector<int> columnsShownIn(Zelvora::Gui::ZvWaveIndicator* wave, const QImage& shot, int y, QRgb colour);
// The columns of `lines` (positions in the deck's units) inside what the control shows, at its
// scale, the play line's column left out; ascending, each once.
std::vector<int> lineColumnsShown(Zelvora::Gui::ZvWaveIndicator* wave, const std::vector<int32_t>& lines);

class WaveFixture : public ControlFixture
{
protected:
    static constexpr float scrollWidth = 602;
    static constexpr float waveHeight = 78;

    void SetUp() override;
    void TearDown() override;

    // Posts the moves one per action of the control, then the release, and records the
    // control's value at every action in `actionValues`.
    void scriptDrag(ActionRecorder& target, std::vector<QPoint> moves, QPoint release);
    std::vector<float> actionValues;
    // The clip view's scroll position.
    float scrolledTo() const { return scroll->contentView()->bounds().x; }
    // Draws and answers the pixel at a document x (shown on screen through the scroll).
    QRgb documentPixel(float x, int y);

    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvWaveIndicator> wave;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvScrollView> scroll;

private:
    size_t nextMove_ = 0;
    bool released_ = false;
};

} // namespace TestGui
