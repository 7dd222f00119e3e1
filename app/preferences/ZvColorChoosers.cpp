/*
 * Draws a colour swatch and two HSL pickers and turns mouse positions into colour values. Each
 * control paints into buffer_, normally built on the first paint, and paintEvent() copies it to
 * the screen. Setters clamp, store and repaint without notifying, so a page can push one control's
 * colour into another without starting a loop; picks, drags and a chooser's first paint do notify.
 * The lightness bar keeps its pointer inside the buffer and must erase it before each move, while
 * the hue field draws its marker afresh over the buffer.
 */
#include "app/preferences/ZvColorChoosers.h"

#include "gui/ZvColor.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <qdrawutil.h>

#include <algorithm>

namespace {

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// Truncates rather than rounds: 0.5 gives 127 (from 127.5), and only 1.0 gives 255.
int32_t component(float value) { return int32_t(clamp01(value) * 255.0f); }

// Lightness comes before saturation here, as in ZvColorHSLToRGB. All three are floats, so swapped
// arguments would compile unnoticed.
QRgb hslPixel(float hue, float lightness, float saturation)
{
    float red = 0, green = 0, blue = 0;
    Zelvora::Gui::ZvColorHSLToRGB(hue, lightness, saturation, &red, &green, &blue);
    return qRgb(component(red), component(green), component(blue));
}

} // namespace

// ---- Common

CColorChooserControl::CColorChooserControl(QWidget* parent) : QWidget(parent)
{
    // Qt keeps painting what lies behind the control, which shows through the transparent parts of
    // a box's buffer.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::ArrowCursor);
}

void CColorChooserControl::notify(int32_t code)
{
    if (notify_)
        notify_(this, code);
}

void CColorChooserControl::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void CColorChooserControl::focusOutEvent(QFocusEvent* event)
{
    dragging_ = false;
    QWidget::focusOutEvent(event);
}

QColor CColorChooserControl::menuColor() const { return palette().color(QPalette::Window); }

// At least 1, even for a style that reports a frame width of 0.
int32_t CColorChooserControl::edgeSize() const
{
    return std::max(1, style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this));
}

void CColorChooserControl::drawEtchedEdge(QPainter& painter, const QRect& rect) const
{
    qDrawShadeRect(&painter, rect, palette(), true, 1);
}

// ---- CColorBox

CColorBox::CColorBox(QWidget* parent) : CColorChooserControl(parent) {}

void CColorBox::initialize(CColorBoxOwner* owner)
{
    owner_ = owner;
    // Dropping the buffer makes the next paint start from a transparent image, so nothing of the
    // earlier colour blends into the new one.
    buffer_ = QImage();
    selected_ = false;
    red_ = green_ = blue_ = 0.5f;
    alpha_ = 1.0f;
    update();
}

void CColorBox::setColor(float red, float green, float blue, float alpha)
{
    red_ = clamp01(red);
    green_ = clamp01(green);
    blue_ = clamp01(blue);
    alpha_ = clamp01(alpha);
    // Before the first paint there is no buffer to draw in; the values are stored and paintEvent()
    // draws them later.
    if (!buffer_.isNull())
        draw();
    update();
}

void CColorBox::setSelected(bool on)
{
    selected_ = on;
    if (!buffer_.isNull())
        draw();
    update();
}

void CColorBox::draw()
{
    const int32_t w = buffer_.width();
    const int32_t h = buffer_.height();
    QPainter painter(&buffer_);
    if (selected_) {
        painter.setPen(QPen(QColor::fromRgba(0xFF323232), 1, Qt::DotLine));
        // A 1-pixel pen covers one pixel more than the given width, hence w - 1: for w = 20 the
        // outer frame covers columns 0 to 19 and the inner one, 15 wide from 2, columns 2 to 17.
        painter.drawRect(0, 0, w - 1, h - 1);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(2, 2, w - 5, h - 5);
    } else {
        // Draws over both selection frames in the background colour. The buffer is not cleared
        // between draws, so they would otherwise stay visible.
        painter.setPen(QPen(menuColor(), 1));
        painter.drawRect(0, 0, w - 1, h - 1);
        painter.drawRect(2, 2, w - 5, h - 5);
    }
    qDrawShadePanel(&painter, QRect(QPoint(3, 3), QPoint(w - 4, h - 4)), palette(), true, 1);
    // Not cleared first: a translucent colour blends with what the box showed before.
    painter.fillRect(swatch_, QColor::fromRgbF(red_, green_, blue_, alpha_));
}

void CColorBox::paintEvent(QPaintEvent*)
{
    if (buffer_.isNull() || buffer_.size() != size()) {
        buffer_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        buffer_.fill(Qt::transparent);
        const int32_t edge = edgeSize();
        // Lies inside the sunken panel: with an edge of 1 and a width of 20 the panel spans
        // columns 3 to 16 and the swatch columns 4 to 15. Until the first paint the rectangle is
        // empty, so no click can hit it.
        swatch_ = QRect(edge + 3, edge + 3, width() - 2 * edge - 6, height() - 2 * edge - 6);
        draw();
    }
    QPainter(this).drawImage(0, 0, buffer_);
}

void CColorBox::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (owner_ && swatch_.contains(point)) {
        // Selected before the notification, so the owner already keeps this box when
        // kColorBoxPicked arrives.
        owner_->selectColorBox(this);
        const Qt::KeyboardModifiers keys = event->modifiers();
        // Shift alone picks the box as the target of "Set" without loading its colour.
        if (!(keys & Qt::ShiftModifier) || (keys & Qt::ControlModifier))
            notify(kColorBoxPicked);
    }
    QWidget::mousePressEvent(event);
}

void CColorBox::focusOutEvent(QFocusEvent* event)
{
    // Only the box's own flag and frames change; owner_ is not told.
    setSelected(false);
    CColorChooserControl::focusOutEvent(event);
}

// ---- CLumChooser

CLumChooser::CLumChooser(QWidget* parent) : CColorChooserControl(parent) {}

// Top of the pointer image, whose tip is 6 rows further down. For a height of 112 and lightness
// 0.5 this is 50 - 1 = 49, which puts the tip at row 55. At full lightness it is -1, so the
// image's first row is cut off.
int32_t CLumChooser::pointerY() const
{
    return int32_t((1.0f - lightness_) * float(height() - 12)) - 1;
}

// Rebuilds both images for the current size. The inner blocks end each painter before the next
// step, since a paint device takes one painter at a time and drawPointer() opens its own.
void CLumChooser::layout()
{
    buffer_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    buffer_.fill(menuColor());
    pointer_ = QImage(kPointerWidth, kPointerHeight, QImage::Format_ARGB32_Premultiplied);
    pointer_.fill(Qt::transparent);
    {
        QPainter painter(&pointer_);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath triangle;
        triangle.moveTo(0, 6);
        triangle.lineTo(10, 0);
        triangle.lineTo(10, 12);
        triangle.closeSubpath();
        painter.fillPath(triangle, Qt::black);
    }
    {
        QPainter painter(&buffer_);
        drawEtchedEdge(painter, QRect(QPoint(0, 5), QPoint(kBarWidth + 2 - 1, height() - 5 - 1)));
    }
    paintBar();
    drawPointer(false);
    laidOut_ = true;
}

// Fills columns 1 to 13 from white at the top towards black. The pointer starts at column 15, so a
// new hue or saturation can repaint the bar without redrawing it. A control no taller than 12 has
// no rows to fill.
void CLumChooser::paintBar()
{
    const int32_t rows = height() - 12;
    if (buffer_.isNull() || rows <= 0)
        return;
    for (int32_t row = 0; row < rows; ++row) {
        const QRgb pixel = hslPixel(hue_, 1.0f - float(row) / float(rows), saturation_);
        auto* line = reinterpret_cast<QRgb*>(buffer_.scanLine(6 + row));
        for (int32_t x = 1; x < 1 + kBarWidth && x < buffer_.width(); ++x)
            line[x] = pixel;
    }
}

// Finds its place from the current lightness_. A move must therefore erase, then change
// lightness_, then draw; in another order the old pointer would stay behind.
void CLumChooser::drawPointer(bool erase)
{
    if (buffer_.isNull())
        return;
    QPainter painter(&buffer_);
    const QRect place(kBarWidth + 2, pointerY(), kPointerWidth, kPointerHeight);
    if (erase)
        painter.fillRect(place, menuColor());
    else
        painter.drawImage(place.topLeft(), pointer_);
}

void CLumChooser::setHueSaturation(float hue, float saturation)
{
    hue = clamp01(hue);
    saturation = clamp01(saturation);
    if (hue == hue_ && saturation == saturation_)
        return;
    hue_ = hue;
    saturation_ = saturation;
    paintBar();
    update();
}

void CLumChooser::setLightness(float lightness)
{
    lightness = clamp01(lightness);
    if (lightness == lightness_)
        return;
    drawPointer(true);
    lightness_ = lightness;
    drawPointer(false);
    update();
}

void CLumChooser::setColor(float hue, float lightness, float saturation)
{
    // While updates are off, the update() calls in the two setters do nothing, so both changes
    // reach the screen in one repaint.
    setUpdatesEnabled(false);
    setHueSaturation(hue, saturation);
    setLightness(lightness);
    setUpdatesEnabled(true);
    update();
}

void CLumChooser::rgb(float* red, float* green, float* blue) const
{
    Zelvora::Gui::ZvColorHSLToRGB(hue_, lightness_, saturation_, red, green, blue);
}

void CLumChooser::paintEvent(QPaintEvent*)
{
    if (!laidOut_) {
        layout();
        QPainter(this).drawImage(0, 0, buffer_);
        // Sent once, on the first paint, so the page can fetch the starting colour. The temporary
        // painter has already ended by then.
        notify(kColorChanged);
        return;
    }
    QPainter(this).drawImage(0, 0, buffer_);
}

void CLumChooser::resizeEvent(QResizeEvent* event)
{
    // Before the first paint the layout is left to paintEvent(). Doing it here would set laidOut_
    // and suppress that first notification.
    if (laidOut_)
        layout();
    update();
    QWidget::resizeEvent(event);
}

// The inverse of pointerY(): for a height of 112, y = 55 gives 1 - 50/100 = 0.5 and puts the tip
// back at row 55. The lowest position, 106, gives -0.01, which clamp01() turns into 0.
void CLumChooser::track(int32_t y)
{
    // The pointer stays on the bar however far the mouse goes.
    y = std::clamp(y, 5, height() - 6);
    drawPointer(true);
    lightness_ = clamp01(1.0f - float(y - 5) / float(std::max(1, height() - 12)));
    drawPointer(false);
}

void CLumChooser::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    track(event->position().toPoint().y());
    update();
    notify(kColorChanged);
}

void CLumChooser::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    track(event->position().toPoint().y());
    notify(kColorChanged);
    update();
}


// ---- CHueSatChooser

CHueSatChooser::CHueSatChooser(QWidget* parent) : CColorChooserControl(parent) {}

// Hue runs from left to right and full saturation is at the top. Lightness is fixed at 0.5, so the
// field depends only on the size and is not redrawn when the colour changes.
void CHueSatChooser::layout()
{
    plot_ = QRect(1, 6, width() - 2, height() - 12);
    buffer_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    buffer_.fill(menuColor());
    {
        QPainter painter(&buffer_);
        drawEtchedEdge(painter, QRect(QPoint(0, 5), QPoint(width() - 1, height() - 5 - 1)));
    }
    const int32_t w = plot_.width();
    const int32_t h = plot_.height();
    for (int32_t row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<QRgb*>(buffer_.scanLine(plot_.y() + row));
        const float saturation = 1.0f - float(row) / float(h);
        for (int32_t column = 0; column < w; ++column)
            line[plot_.x() + column] = hslPixel(float(column) / float(w), 0.5f, saturation);
    }
    laidOut_ = true;
}

// Leaves buffer_ alone, since only the marker's place depends on these values. lightness_ is
// merely kept for lightness().
void CHueSatChooser::setColor(float hue, float lightness, float saturation)
{
    setUpdatesEnabled(false);
    hue_ = clamp01(hue);
    saturation_ = clamp01(saturation);
    lightness_ = clamp01(lightness);
    setUpdatesEnabled(true);
    update();
}

void CHueSatChooser::paintEvent(QPaintEvent*)
{
    const bool first = !laidOut_;
    if (first)
        layout();
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
    painter.setClipRect(plot_);
    painter.setPen(QPen(Qt::white, 1));
    // The outline covers 5 by 5 pixels, and the -2 centres it. With a field 200 wide starting at
    // column 1, hue 0.5 gives 100 + 1 - 2 = 99, so it covers columns 99 to 103. Clipping keeps it
    // off the etched edge.
    painter.drawRect(int32_t(hue_ * float(plot_.width()) + float(plot_.x()) - 2.0f),
                     int32_t((1.0f - saturation_) * float(plot_.height()) + float(plot_.y()) - 2.0f), 4, 4);
    // Ended before the notification, so no painter is active on the widget while the page's
    // callback runs.
    painter.end();
    if (first)
        notify(kColorChanged);
}

void CHueSatChooser::resizeEvent(QResizeEvent* event)
{
    if (laidOut_)
        layout();
    QWidget::resizeEvent(event);
}

void CHueSatChooser::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    setFocus(Qt::MouseFocusReason);
    // The divisions below need plot_, which is empty until the first layout.
    if (!laidOut_)
        layout();
    // The marker stays in the field however far the mouse goes.
    const int32_t x = std::clamp(event->position().toPoint().x(), 1, width() - 2);
    const int32_t y = std::clamp(event->position().toPoint().y(), 6, height() - 7);
    hue_ = clamp01(float(x - plot_.x()) / float(plot_.width()));
    saturation_ = clamp01(1.0f - float(y - plot_.y()) / float(plot_.height()));
    notify(kColorChanged);
    update();
}

void CHueSatChooser::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    const int32_t x = std::clamp(event->position().toPoint().x(), 1, width() - 2);
    const int32_t y = std::clamp(event->position().toPoint().y(), 6, height() - 7);
    // Dividing by the width less one lets the last column reach exactly 1: in a field 200 wide its
    // offset is 199, and 199/199 = 1. std::max avoids a division by zero for a field one pixel
    // wide.
    hue_ = clamp01(float(x - plot_.x()) / float(std::max(1, plot_.width() - 1)));
    saturation_ = clamp01(1.0f - float(y - plot_.y()) / float(std::max(1, plot_.height() - 1)));
    notify(kColorChanged);
    update();
}

