#pragma once

#include <cstdint>

class QFont;

namespace Zelvora::Gui {

// Dialog templates measure in dialog units: a quarter of the dialog font's average character
// width across, an eighth of its line height down.
struct ZvDialogUnits
{
    // The classic 8-point dialog font: 6 by 13 pixels.
    static constexpr int32_t kClassicAverageWidth = 6;
    static constexpr int32_t kClassicHeight = 13;

    int32_t averageWidth = kClassicAverageWidth;
    int32_t height = kClassicHeight;

    // The font's average width rounded as the native dialog manager rounds it; an unusable
    // font keeps the classic measures.
    static ZvDialogUnits forFont(const QFont& font);

    int32_t toPixelsX(int32_t units) const { return int32_t((int64_t(units) * averageWidth + 2) / 4); }
    int32_t toPixelsY(int32_t units) const { return int32_t((int64_t(units) * height + 4) / 8); }
};

} // namespace Zelvora::Gui
