// ZvGraphicsPath: a path that drawing contexts fill and stroke (lines, arcs, figures), and
// ZvGraphicsPathWin, its implementation over QPainterPath (winding fill). Main thread, or a
// worker painting its own image.
#pragma once

#include "foundation/ZvObject.h"
#include "gui/ZvAffineTransform.h"
#include "gui/ZvGeometry.h"

#include <cstdint>

class QPainterPath;

namespace Zelvora::Gui {

class ZvGraphicsPath : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvGraphicsPath", &ZvObject::classRecord};

    virtual ZvGraphicsPath* init() { return this; }
    // Angles in whole degrees, turning clockwise on screen (y down) from the +x axis.
    virtual void addArc(ZvPoint centre, float radius, int32_t startAngle, int32_t sweepAngle) = 0;
    // Joined to the previous point of the open figure.
    virtual void addLine(ZvPoint from, ZvPoint to) = 0;
    // Appended without connecting.
    virtual void addPath(const ZvGraphicsPath* path) = 0;
    virtual void startFigure() = 0;
    virtual ZvRect bounds() const = 0;
    virtual void closeFigure() {}
    virtual void transform(const ZvAffineTransform& transform) = 0;
    virtual const QPainterPath* nativePath() const = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvGraphicsPath() = default;
};

class ZvGraphicsPathWin final : public ZvGraphicsPath
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvGraphicsPathWin", &ZvGraphicsPath::classRecord};

    static ZvGraphicsPathWin* alloc();

    ZvGraphicsPath* init() override;
    void addArc(ZvPoint centre, float radius, int32_t startAngle, int32_t sweepAngle) override;
    void addLine(ZvPoint from, ZvPoint to) override;
    void addPath(const ZvGraphicsPath* path) override;
    void startFigure() override;
    ZvRect bounds() const override;
    void closeFigure() override;
    void transform(const ZvAffineTransform& transform) override;
    const QPainterPath* nativePath() const override;

    const CLASSINFO* classInfo() const override;
    ~ZvGraphicsPathWin() override;

private:
    ZvGraphicsPathWin();
    QPainterPath* path_;
    // Whether the next line or arc continues a figure (joined) or starts one.
    bool figureOpen_ = false;
};

} // namespace Zelvora::Gui
