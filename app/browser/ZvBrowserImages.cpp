#include "app/browser/ZvBrowserImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kTreeSize = 16;
constexpr int kDragSize = 24;

// Folder yellow, paper and ink; smart lists and dragged rows in the lists' highlight green.
const QColor kFolder(0xE0, 0xB8, 0x4C);
const QColor kFolderDark(0x9C, 0x7A, 0x22);
const QColor kPaper(0xF2, 0xF2, 0xF2);
const QColor kInk(0x40, 0x40, 0x40);
const QColor kGreen(0xCC, 0xEA, 0x8B);

// A transparent square of `size` pixels, drawn on by `draw` with the outline and fill given.
template <typename Draw>
QPixmap drawn(int size, const QColor& outline, const QColor& fill, Draw draw)
{
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outline);
    painter.setBrush(fill);
    draw(painter);
    return image;
}

QPixmap folder(bool open)
{
    return drawn(kTreeSize, kFolderDark, kFolder, [open](QPainter& painter) {
        // The tab, then the body; an open folder's front leans back.
        painter.drawRect(QRectF(1.5, 3.5, 5, 2));
        painter.drawRect(QRectF(1.5, 5.5, 13, 8));
        if (open) {
            painter.setBrush(kFolder.lighter(120));
            painter.drawPolygon(
                QPolygonF({QPointF(3.5, 8.5), QPointF(15.5, 8.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
        }
    });
}

QPixmap sheet(bool smart)
{
    return drawn(kTreeSize, kInk, smart ? kGreen : kPaper, [smart](QPainter& painter) {
        painter.drawRect(QRectF(2.5, 1.5, 11, 13));
        // Lines of text; a smart list adds a lens.
        for (int y = 4; y <= 10; y += 3)
            painter.drawLine(QPointF(4.5, y + 0.5), QPointF(smart ? 8.5 : 11.5, y + 0.5));
        if (smart) {
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(8.5, 7.5, 4, 4));
            painter.drawLine(QPointF(12, 11), QPointF(14.5, 13.5));
        }
    });
}

QPixmap rows(bool several)
{
    return drawn(kDragSize, kInk, kGreen, [several](QPainter& painter) {
        if (several) {
            painter.drawRect(QRectF(6.5, 2.5, 16, 6));
            painter.drawRect(QRectF(4.5, 8.5, 16, 6));
        }
        painter.drawRect(QRectF(2.5, several ? 14.5 : 8.5, 16, 6));
    });
}

} // namespace

QPixmap ZvBrowserImage(int32_t resource)
{
    switch (resource) {
    case 218: return sheet(false);
    case 219: return folder(false);
    case 220: return folder(true);
    case 225: return sheet(true);
    case 223: return rows(false);
    case 224: return rows(true);
    default: return {};
    }
}
