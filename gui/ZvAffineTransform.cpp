/*
 * Does the arithmetic of an affine transform that treats points as row vectors. Composition,
 * inversion and point mapping share that element layout, so changing it in one means changing it
 * in the others. Rectangles are mapped by sending their corners through two transforms in turn.
 */
#include "gui/ZvAffineTransform.h"

#include <QTransform>

#include <algorithm>

namespace Zelvora::Gui {

void ZvAffineTransform::setIdentity() noexcept { *this = ZvAffineTransform{}; }

void ZvAffineTransform::setElements(float a11, float a12, float a21, float a22, float x, float y) noexcept
{
    m11 = a11;
    m12 = a12;
    m21 = a21;
    m22 = a22;
    tX = x;
    tY = y;
}

void ZvAffineTransform::prependTransform(const ZvAffineTransform& o) noexcept
{
    // The products below read elements that earlier lines have already overwritten, hence the
    // copy. Prepending a move by (5, 0) to a scale by 2 gives tX = 5·2 + 0 + 0 = 10.
    const ZvAffineTransform old = *this;
    m11 = o.m11 * old.m11 + o.m12 * old.m21;
    m12 = o.m11 * old.m12 + o.m12 * old.m22;
    m21 = o.m21 * old.m11 + o.m22 * old.m21;
    m22 = o.m21 * old.m12 + o.m22 * old.m22;
    tX = o.tX * old.m11 + o.tY * old.m21 + old.tX;
    tY = o.tX * old.m12 + o.tY * old.m22 + old.tY;
}

ZvPoint ZvAffineTransform::transformPoint(const ZvPoint& p) const noexcept
{
    return {p.x * m11 + p.y * m21 + tX, p.x * m12 + p.y * m22 + tY};
}

void ZvAffineTransform::translate(float dx, float dy) noexcept
{
    tX += dx;
    tY += dy;
}

void ZvAffineTransform::invert() noexcept
{
    const float det = m11 * m22 - m21 * m12;
    if (det == 0)
        return;
    const ZvAffineTransform old = *this;
    m11 = old.m22 / det;
    m12 = -old.m12 / det;
    m21 = -old.m21 / det;
    m22 = old.m11 / det;
    // Carries the negated translation through the inverted linear part: scale 2 with tX 10 has det
    // 4, giving tX = (0 − 2·10) / 4 = −5.
    tX = (old.m21 * old.tY - old.m22 * old.tX) / det;
    tY = (old.m12 * old.tX - old.m11 * old.tY) / det;
}

void ZvAffineTransform::toQTransform(QTransform& matrix) const { matrix.setMatrix(m11, m12, 0, m21, m22, 0, tX, tY, 1); }

ZvRect ZvAffineTransformRect(const ZvRect& rect, const ZvAffineTransform& first, const ZvAffineTransform& second)
{
    const ZvPoint corners[4] = {{rect.x, rect.y},
                                {rect.x + rect.width, rect.y},
                                {rect.x, rect.y + rect.height},
                                {rect.x + rect.width, rect.y + rect.height}};
    // Starting from a mapped corner, not from zeros, keeps the origin out of the box.
    ZvPoint mapped = second.transformPoint(first.transformPoint(corners[0]));
    float minX = mapped.x, maxX = mapped.x, minY = mapped.y, maxY = mapped.y;
    for (int i = 1; i < 4; ++i) {
        mapped = second.transformPoint(first.transformPoint(corners[i]));
        minX = std::min(minX, mapped.x);
        maxX = std::max(maxX, mapped.x);
        minY = std::min(minY, mapped.y);
        maxY = std::max(maxY, mapped.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

} // namespace Zelvora::Gui
