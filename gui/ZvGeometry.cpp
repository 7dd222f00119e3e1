/*
 * Computes with rectangles stored as an origin and a size, deriving the far edges when they are
 * needed. Intersection and union overwrite their first argument and return a copy of it; the value
 * forms take that argument by value and call them. Containment and corner tests all come down to
 * ZvMouseInRect, which counts the edges as inside, whereas intersection treats rectangles that
 * only touch as apart. No state is kept between calls.
 */
#include "gui/ZvGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvora::Gui {

bool ZvPointEqualToPoint(const ZvPoint& a, const ZvPoint& b) noexcept { return a.x == b.x && a.y == b.y; }

// Exact comparison without tolerance: results of different float calculations may differ in the
// last bit and compare unequal.
bool ZvRectEqualToRect(const ZvRect& a, const ZvRect& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool ZvRectIsEmpty(const ZvRect& r) noexcept { return r.width == 0 && r.height == 0; }

// {10, 10, 20, 8} inset by 5 and 5 becomes {15, 15, 10, -2}.
void ZvRectInset(ZvRect& r, float dx, float dy) noexcept
{
    r = {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
}

float ZvRectGetMaxX(const ZvRect& r) noexcept { return r.x + r.width; }
float ZvRectGetMaxY(const ZvRect& r) noexcept { return r.y + r.height; }
float ZvRectGetMidX(const ZvRect& r) noexcept { return r.x + r.width * 0.5f; }
float ZvRectGetMidY(const ZvRect& r) noexcept { return r.y + r.height * 0.5f; }

// A point on a border shared by two rectangles hits both. A zero-sized rectangle holds its own
// origin; a negative size holds nothing.
bool ZvMouseInRect(const ZvPoint& point, const ZvRect& r, bool /*flipped*/) noexcept
{
    return r.x <= point.x && point.x <= r.x + r.width && r.y <= point.y && point.y <= r.y + r.height;
}

bool ZvPointInRect(const ZvRect& r, const ZvPoint& point) noexcept { return ZvMouseInRect(point, r, false); }

// Two opposite corners are enough for rectangles with sizes of 0 or more, as the sides are
// parallel to the axes.
bool ZvRectContainsRect(const ZvRect& outer, const ZvRect& inner) noexcept
{
    return ZvPointInRect(outer, inner.origin())
        && ZvPointInRect(outer, {ZvRectGetMaxX(inner), ZvRectGetMaxY(inner)});
}

// For example, {0, 10, 30, 10} and {10, 0, 10, 30} cross, yet all four tests fail.
bool ZvRectsOverlapAtCorner(const ZvRect& a, const ZvRect& b) noexcept
{
    return ZvPointInRect(a, b.origin()) || ZvPointInRect(a, {ZvRectGetMaxX(b), ZvRectGetMaxY(b)})
        || ZvPointInRect(b, a.origin()) || ZvPointInRect(b, {ZvRectGetMaxX(a), ZvRectGetMaxY(a)});
}

ZvRect ZvRectIntersection(ZvRect& a, const ZvRect& b) noexcept
{
    // With >=, {0, 0, 10, 10} and {10, 0, 5, 5} do not meet, although the point (10, 0) is in both
    // by ZvPointInRect.
    if (b.x >= ZvRectGetMaxX(a) || a.x >= ZvRectGetMaxX(b) || b.y >= ZvRectGetMaxY(a)
        || a.y >= ZvRectGetMaxY(b)) {
        a = ZvZeroRect;
        return a;
    }
    // All four edges are taken before a is overwritten, since the far edges are derived from its
    // old origin and size.
    const float x = std::max(a.x, b.x);
    const float y = std::max(a.y, b.y);
    const float maxX = std::min(ZvRectGetMaxX(a), ZvRectGetMaxX(b));
    const float maxY = std::min(ZvRectGetMaxY(a), ZvRectGetMaxY(b));
    a = {x, y, maxX - x, maxY - y};
    return a;
}

ZvRect ZvRectUnion(ZvRect& a, const ZvRect& b) noexcept
{
    // Empty rectangles are skipped because their origin would still stretch the result: the zero
    // rectangle joined with {50, 50, 10, 10} would give {0, 0, 60, 60}. A line such as {5, 5, 10,
    // 0} is not empty and does count.
    if (ZvRectIsEmpty(b))
        return a;
    if (ZvRectIsEmpty(a)) {
        a = b;
        return a;
    }
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    const float maxX = std::max(ZvRectGetMaxX(a), ZvRectGetMaxX(b));
    const float maxY = std::max(ZvRectGetMaxY(a), ZvRectGetMaxY(b));
    a = {x, y, maxX - x, maxY - y};
    return a;
}

ZvRect ZvIntersectionOf(ZvRect a, const ZvRect& b) noexcept { return ZvRectIntersection(a, b); }
ZvRect ZvUnionOf(ZvRect a, const ZvRect& b) noexcept { return ZvRectUnion(a, b); }

// Cutting 30 off the MaxX edge of {0, 0, 100, 20} gives the slice {70, 0, 30, 20} and the
// remainder {0, 0, 70, 20}. If the side is shorter than amount, the slice is all of r and the
// remainder has no thickness. The slice is written before r is read for the remainder, so slice
// must not be the same object as r; remainder may be.
void ZvDivideRect(const ZvRect& r, ZvRect& slice, ZvRect& remainder, float amount, int32_t edge) noexcept
{
    if (ZvRectIsEmpty(r)) {
        slice = remainder = ZvZeroRect;
        return;
    }
    // The enum has a fixed underlying type, so casting any int32_t is defined and unknown values
    // reach the default.
    switch (static_cast<ZvRectEdge>(edge)) {
    case ZvRectEdge::MinX:
        if (r.width < amount) {
            slice = r;
            remainder = {r.x + r.width, r.y, 0, r.height};
        } else {
            slice = {r.x, r.y, amount, r.height};
            remainder = {r.x + amount, r.y, r.width - amount, r.height};
        }
        break;
    case ZvRectEdge::MinY:
        if (r.height < amount) {
            slice = r;
            remainder = {r.x, r.y + r.height, r.width, 0};
        } else {
            slice = {r.x, r.y, r.width, amount};
            remainder = {r.x, r.y + amount, r.width, r.height - amount};
        }
        break;
    case ZvRectEdge::MaxX:
        if (r.width < amount) {
            slice = r;
            remainder = {r.x, r.y, 0, r.height};
        } else {
            slice = {r.x + r.width - amount, r.y, amount, r.height};
            remainder = {r.x, r.y, r.width - amount, r.height};
        }
        break;
    case ZvRectEdge::MaxY:
        if (r.height < amount) {
            slice = r;
            remainder = {r.x, r.y, r.width, 0};
        } else {
            slice = {r.x, r.y + r.height - amount, r.width, amount};
            remainder = {r.x, r.y, r.width, r.height - amount};
        }
        break;
    default:
        break;
    }
}

namespace {
// Truncated toward zero; beyond the 32-bit range the nearest end of it, NaN 0 (a plain cast
// of those is undefined).
int32_t truncatedEdge(float edge) noexcept
{
    constexpr float limit = 2147483648.0f;  // 2^31, exact as a float
    if (std::isnan(edge))
        return 0;
    // The test is >= because 2^31 itself is one past the largest int32_t, and the largest int32_t
    // has no exact float.
    if (edge >= limit)
        return std::numeric_limits<int32_t>::max();
    if (edge <= -limit)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(edge);
}
} // namespace

// Converts the edges, not the size, so rectangles with a common edge still meet: x 1.6 and width
// 2.6 give left 1 and right 4.
ZvNativeRect ZvRectToRECT(const ZvRect& r) noexcept
{
    return {truncatedEdge(r.x), truncatedEdge(r.y), truncatedEdge(r.x + r.width), truncatedEdge(r.y + r.height)};
}

ZvRect ZvRectFromRECT(const ZvNativeRect& native) noexcept
{
    return {float(native.left), float(native.top), float(native.right - native.left),
            float(native.bottom - native.top)};
}

void ZvRectCopy(ZvRect& destination, const ZvRect& source) noexcept { destination = source; }

} // namespace Zelvora::Gui
