// ZvAffineTransform: the two-dimensional affine transform views and drawing contexts share.
// Six floats; a point (x, y) maps to (x·m11 + y·m21 + tX, x·m12 + y·m22 + tY). A plain value.
#pragma once

#include "gui/ZvGeometry.h"

class QTransform;

namespace Zelvora::Gui {

struct ZvAffineTransform
{
    float m11 = 1;
    float m12 = 0;
    float m21 = 0;
    float m22 = 1;
    float tX = 0;
    float tY = 0;

    void setIdentity() noexcept;
    void setElements(float a11, float a12, float a21, float a22, float x, float y) noexcept;
    // The receiver becomes `other` followed by the receiver (other applies first).
    void prependTransform(const ZvAffineTransform& other) noexcept;
    ZvPoint transformPoint(const ZvPoint& point) const noexcept;
    // Adds to the translation without going through the linear part.
    void translate(float dx, float dy) noexcept;
    // A singular transform (determinant 0) stays unchanged.
    void invert() noexcept;
    void toQTransform(QTransform& matrix) const;
};

// The bounding box of the rectangle's four corners mapped through `first`, then `second`.
ZvRect ZvAffineTransformRect(const ZvRect& rect, const ZvAffineTransform& first, const ZvAffineTransform& second);

} // namespace Zelvora::Gui
