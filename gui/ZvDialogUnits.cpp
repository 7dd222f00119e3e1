/*
 * Derives a font's dialog base units from the summed advance of 52 letters and its line height.
 */
#include "gui/ZvDialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace Zelvora::Gui {

ZvDialogUnits ZvDialogUnits::forFont(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    ZvDialogUnits units;
    if (letters > 0 && metrics.height() > 0) {
        // 338 pixels: 338 / 26 = 13 is twice the average; 14 / 2 rounds 6.5 to 7.
        units.averageWidth = (letters / 26 + 1) / 2;
        units.height = metrics.height();
    }
    return units;
}

} // namespace Zelvora::Gui
