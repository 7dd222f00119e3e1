/*
 * Draws through a QPainter that each ZvGraphicsWin owns. An init method begins the painter on a
 * target, and finishInit then saves a first state and sets a default colour and font. Without a
 * target the painter stays inactive and drawing calls do nothing. Colour and font are kept in the
 * context and applied at each draw, so saving and restoring the graphics state does not cover
 * them. stateDepth_ counts the saves, and the destructor unwinds them before ending the painter.
 */
#include "gui/ZvGraphics.h"

#include "gui/ZvImage.h"
#include "gui/ZvQtString.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace Zelvora::Gui {

namespace {

// Main thread only, like every window and image focus.
ZvGraphics* currentGraphics = nullptr;

constexpr float defaultFontPixels = 12;

// Strokes are shifted by half a pixel so that a 1-pixel line at x covers column x exactly.
constexpr qreal strokeOffset = 0.5;

// A null colour gives opaque black.
QColor toQColor(const ZvColor* color) { return QColor::fromRgba(color ? color->argbValue() : 0xFF000000u); }

QRectF toQRectF(const ZvRect& rect) { return QRectF(rect.x, rect.y, rect.width, rect.height); }

} // namespace

ZvGraphics* ZvGraphics::currentContext() noexcept { return currentGraphics; }

// Stores the bare pointer, which does not keep the context alive.
void ZvGraphics::setCurrentContext(ZvGraphics* context) noexcept { currentGraphics = context; }

const CLASSINFO* ZvGraphics::classInfo() const { return &classRecord; }

// ---- ZvGraphicsWin

ZvGraphicsWin* ZvGraphicsWin::create() { return new ZvGraphicsWin; }

ZvGraphicsWin::ZvGraphicsWin() : painter_(new QPainter) {}

// Saved states are restored first because QPainter expects its saves to be balanced when it ends.
ZvGraphicsWin::~ZvGraphicsWin()
{
    while (stateDepth_ > 0)
        restoreGraphicsState();
    if (painter_->isActive())
        painter_->end();
    delete painter_;
}

// A null device is accepted and leaves a context that draws nothing. Returning this allows
// chaining after create().
ZvGraphicsWin* ZvGraphicsWin::initWithDevice(QPaintDevice* device, bool withoutPixelOffset)
{
    if (device)
        painter_->begin(device);
    finishInit(withoutPixelOffset);
    return this;
}

ZvGraphicsWin* ZvGraphicsWin::initWithBitmap(QImage* bitmap)
{
    // A null QImage has no pixels to paint on, so the painter is left inactive.
    if (bitmap && !bitmap->isNull())
        painter_->begin(bitmap);
    finishInit(false);
    return this;
}

// The first save also switches antialiasing on, so a new context starts at depth 1 with smooth
// edges.
void ZvGraphicsWin::finishInit(bool withoutPixelOffset)
{
    saveGraphicsState();
    color_ = ZvColor::blackColor();
    font_ = ZvFont::defaultFontWithSize(defaultFontPixels);
    // Cancels strokeOffset: a line at x 10 is drawn at 10.5 - 0.5 = 10. Fills carry no such
    // offset, so they shift by half a pixel up and left. It comes after the save, so restoring
    // that state undoes it.
    if (withoutPixelOffset && painter_->isActive())
        painter_->translate(-0.5, -0.5);
}

void ZvGraphicsWin::concatTransform(const ZvAffineTransform& transform)
{
    if (!painter_->isActive())
        return;
    QTransform matrix;
    transform.toQTransform(matrix);
    // True combines the matrix with the present one instead of replacing it, so successive calls
    // add up.
    painter_->setWorldTransform(matrix, true);
}

void ZvGraphicsWin::restoreGraphicsState()
{
    // Every caller pairs saves and restores; an unmatched restore is ignored.
    if (stateDepth_ == 0)
        return;
    --stateDepth_;
    if (painter_->isActive())
        painter_->restore();
}

void ZvGraphicsWin::saveGraphicsState()
{
    // Counted even when the painter is inactive, as restoreGraphicsState does too, so pairs stay
    // balanced either way.
    ++stateDepth_;
    if (!painter_->isActive())
        return;
    painter_->save();
    // Set after the save, so each new level starts antialiased whatever setShouldAntialias chose
    // before, and the restore brings the older choice back.
    painter_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing, true);
}

bool ZvGraphicsWin::shouldAntialias() const
{
    return painter_->isActive() && painter_->testRenderHint(QPainter::Antialiasing);
}

void ZvGraphicsWin::setShouldAntialias(bool antialias)
{
    if (painter_->isActive())
        painter_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing, antialias);
}

void ZvGraphicsWin::addClipPath(const ZvGraphicsPath* path)
{
    if (!painter_->isActive() || !path || !path->nativePath())
        return;
    // Intersecting with an empty clip could only stay empty, so in that case the path becomes the
    // new clip.
    const bool clipEmpty = painter_->hasClipping() && painter_->clipBoundingRect().isEmpty();
    painter_->setClipPath(*path->nativePath(), clipEmpty ? Qt::ReplaceClip : Qt::IntersectClip);
}

void ZvGraphicsWin::clipToRect(const ZvRect& rect)
{
    // Intersection can only narrow the clip; restoring a saved state widens it again.
    if (painter_->isActive())
        painter_->setClipRect(toQRectF(rect), Qt::IntersectClip);
}

void ZvGraphicsWin::clipToRects(const std::vector<ZvRect>& rects)
{
    for (const ZvRect& rect : rects)
        clipToRect(rect);
}

ZvObjectPtr<ZvGraphicsPath> ZvGraphicsWin::newPath()
{
    ZvGraphicsPathWin* path = ZvGraphicsPathWin::alloc();
    path->init();
    return ZvObjectPtr<ZvGraphicsPath>::adopt(path);
}

// Runs clockwise from the top of the right-hand upper corner. For {0, 0, 100, 50} and r 10 the arc
// centres are (90, 10), (90, 40), (10, 40) and (10, 10), and closing the figure adds the top side.
// The radius is not limited here, so it should be at most half the shorter side.
ZvObjectPtr<ZvGraphicsPath> ZvGraphicsWin::roundedRectPath(const ZvRect& rect, float r)
{
    ZvObjectPtr<ZvGraphicsPath> path = newPath();
    const float maxX = rect.x + rect.width;
    const float maxY = rect.y + rect.height;
    path->addArc({maxX - r, rect.y + r}, r, 270, 90);
    path->addArc({maxX - r, maxY - r}, r, 0, 90);
    path->addArc({rect.x + r, maxY - r}, r, 90, 90);
    path->addArc({rect.x + r, rect.y + r}, r, 180, 90);
    path->closeFigure();
    return path;
}

void ZvGraphicsWin::drawImage(ZvImage* image, ZvPoint point, const ZvRect* sourceRect, bool cached)
{
    if (!image || !image->bitmap() || !painter_->isActive())
        return;
    if (cached) {
        // The cached copy is made at the first cached draw and reused; if none can be made,
        // nothing is drawn.
        if (!image->cachedBitmap())
            image->createCachedBitmap();
        const QImage* screenCopy = image->cachedBitmap();
        if (!screenCopy)
            return;
        // Whole pixels, cut toward zero: x 10.7 draws at 10.
        const QPoint at(int(point.x), int(point.y));
        if (sourceRect)
            painter_->drawImage(at, screenCopy->copy(toQRectF(*sourceRect).toRect()));
        else
            painter_->drawImage(at, *screenCopy);
        return;
    }
    // An uncached draw drops the cached copy, so switching between the two modes for one image
    // rebuilds it each time.
    image->releaseCachedBitmap();
    const QImage& pixels = *image->bitmap();
    if (sourceRect)
        painter_->drawImage(QPointF(point.x, point.y), pixels, toQRectF(*sourceRect));
    else
        painter_->drawImage(QRectF(point.x, point.y, pixels.width(), pixels.height()), pixels);
}

void ZvGraphicsWin::applyPen()
{
    // Flat caps keep a line from running past its end points, and mitred joins keep corners
    // square. The brush is cleared because drawPath would otherwise fill the shape as well.
    QPen pen(toQColor(color_.get()), 1.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_->setPen(pen);
    painter_->setBrush(Qt::NoBrush);
}

void ZvGraphicsWin::strokeLine(ZvPoint from, ZvPoint to)
{
    if (!painter_->isActive())
        return;
    applyPen();
    painter_->drawLine(QPointF(from.x + strokeOffset, from.y + strokeOffset),
                       QPointF(to.x + strokeOffset, to.y + strokeOffset));
}

void ZvGraphicsWin::strokePath(const ZvGraphicsPath* path)
{
    if (!painter_->isActive() || !path || !path->nativePath())
        return;
    applyPen();
    // translated() returns a shifted copy, so the caller's path is unchanged and can be stroked
    // again.
    painter_->drawPath(path->nativePath()->translated(strokeOffset, strokeOffset));
}

void ZvGraphicsWin::strokeRect(const ZvRect& rect)
{
    if (!painter_->isActive())
        return;
    // The 1-pixel pen around the rectangle inset by half a pixel covers exactly its outermost
    // ring; filled as four strips, since Qt's thin-line stroker would cut the corners short.
    const QColor colour = toQColor(color_.get());
    // At a width or height of 2 or less there is no interior to leave open, so a plain fill gives
    // the same pixels.
    if (rect.width <= 2 || rect.height <= 2) {
        painter_->fillRect(toQRectF(rect), colour);
        return;
    }
    painter_->fillRect(QRectF(rect.x, rect.y, rect.width, 1), colour);
    painter_->fillRect(QRectF(rect.x, rect.y + rect.height - 1, rect.width, 1), colour);
    // The side strips leave out the top and bottom rows so that no corner is painted twice, which
    // would show with a translucent colour. For {0, 0, 10, 6} the rows lie at y 0 and 5, and the
    // sides are 4 high from y 1.
    painter_->fillRect(QRectF(rect.x, rect.y + 1, 1, rect.height - 2), colour);
    painter_->fillRect(QRectF(rect.x + rect.width - 1, rect.y + 1, 1, rect.height - 2), colour);
}

void ZvGraphicsWin::drawString(const ZvString* string, ZvPoint point)
{
    if (!painter_->isActive() || !string || !font_)
        return;
    painter_->setFont(*font_->nativeFont());
    painter_->setPen(toQColor(color_.get()));
    // Qt places text by its baseline while point is the top left, so the ascent is added: y 20
    // with an ascent of 11 gives 31.
    painter_->drawText(QPointF(point.x, point.y + font_->ascent()), toQString(string));
}

void ZvGraphicsWin::fillPath(const ZvGraphicsPath* path)
{
    if (painter_->isActive() && path && path->nativePath())
        painter_->fillPath(*path->nativePath(), toQColor(color_.get()));
}

void ZvGraphicsWin::fillRect(const ZvRect& rect)
{
    if (painter_->isActive())
        painter_->fillRect(toQRectF(rect), toQColor(color_.get()));
}

void ZvGraphicsWin::fillRoundedRect(const ZvRect& rect, float radius)
{
    // No check for an active painter is needed here, as fillPath makes it.
    ZvObjectPtr<ZvGraphicsPath> path = roundedRectPath(rect, radius);
    fillPath(path.get());
}

// Takes effect at the next stroke, fill or text, since those read color_ when they draw.
void ZvGraphicsWin::setColor(ZvColor* color) { color_.assign(color); }

void ZvGraphicsWin::setFont(ZvFont* font) { font_.assign(font); }

// Measures with the font alone, so it also works when the painter is inactive; without a font the
// size is zero.
ZvSize ZvGraphicsWin::sizeOfString(const ZvString* string) { return font_ ? font_->sizeOfString(string) : ZvSize{}; }

// The context keeps ownership; its destructor ends and deletes the painter, so callers must do
// neither.
QPainter* ZvGraphicsWin::nativeGraphics() { return painter_; }

const CLASSINFO* ZvGraphicsWin::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
