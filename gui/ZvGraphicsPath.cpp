/*
 * Builds figures in an owned QPainterPath that drawing contexts read through nativePath. Lines and
 * arcs leave a figure open, so the next one is joined to its end, while startFigure and
 * closeFigure make the next one start apart. init has to run before the first segment, since it
 * empties the path.
 */
#include "gui/ZvGraphicsPath.h"

#include <QPainterPath>
#include <QTransform>

namespace Zelvora::Gui {

const CLASSINFO* ZvGraphicsPath::classInfo() const { return &classRecord; }

ZvGraphicsPathWin* ZvGraphicsPathWin::alloc() { return ZvNew("ZvGraphicsPathWin::alloc", [] { return new ZvGraphicsPathWin; }); }

ZvGraphicsPathWin::ZvGraphicsPathWin() : path_(new QPainterPath) {}

ZvGraphicsPathWin::~ZvGraphicsPathWin() { delete path_; }

ZvGraphicsPath* ZvGraphicsPathWin::init()
{
    *path_ = QPainterPath();
    // A fresh QPainterPath fills odd-even, so the rule is set again after the assignment.
    path_->setFillRule(Qt::WindingFill);
    figureOpen_ = false;
    return this;
}

void ZvGraphicsPathWin::addArc(ZvPoint centre, float radius, int32_t startAngle, int32_t sweepAngle)
{
    const QRectF square(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
    // Qt turns counter-clockwise on screen; the toolkit's angles turn clockwise.
    if (!figureOpen_)
        path_->arcMoveTo(square, -double(startAngle));
    // In an open figure arcTo first draws a line from the current point to the arc's start. Start
    // 0 and sweep 90 run from the right of the circle to its bottom.
    path_->arcTo(square, -double(startAngle), -double(sweepAngle));
    figureOpen_ = true;
}

void ZvGraphicsPathWin::addLine(ZvPoint from, ZvPoint to)
{
    if (figureOpen_) {
        // Joined lines share their ends: a second point there would only double the segments.
        if (path_->currentPosition() != QPointF(from.x, from.y))
            path_->lineTo(from.x, from.y);
    } else
        path_->moveTo(from.x, from.y);
    path_->lineTo(to.x, to.y);
    figureOpen_ = true;
}

void ZvGraphicsPathWin::addPath(const ZvGraphicsPath* path)
{
    if (!path || !path->nativePath())
        return;
    path_->addPath(*path->nativePath());
    // A following line then joins the end of the appended path.
    figureOpen_ = !path->nativePath()->isEmpty();
}

void ZvGraphicsPathWin::startFigure() { figureOpen_ = false; }

ZvRect ZvGraphicsPathWin::bounds() const
{
    const QRectF box = path_->boundingRect();
    return {float(box.x()), float(box.y()), float(box.width()), float(box.height())};
}

void ZvGraphicsPathWin::closeFigure()
{
    path_->closeSubpath();
    figureOpen_ = false;
}

void ZvGraphicsPathWin::transform(const ZvAffineTransform& transform)
{
    QTransform matrix;
    // Only segments already in the path are mapped; later ones are added as given.
    transform.toQTransform(matrix);
    *path_ = matrix.map(*path_);
}

const QPainterPath* ZvGraphicsPathWin::nativePath() const { return path_; }

const CLASSINFO* ZvGraphicsPathWin::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
