// Points, sizes and rectangles of the toolkit (32-bit floats, origin top left, y growing
// downwards in window coordinates) and the functions hit testing, invalidation and layout are
// built on. Plain values; any thread.
#pragma once

#include <cstdint>

namespace Zelvora::Gui {

struct ZvPoint
{
    float x = 0;
    float y = 0;
};

struct ZvSize
{
    float width = 0;
    float height = 0;
};

struct ZvRect
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    ZvPoint origin() const noexcept { return {x, y}; }
    ZvSize size() const noexcept { return {width, height}; }
};

// The native integer rectangle (edges, not a size).
struct ZvNativeRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Which edge ZvDivideRect cuts from.
enum class ZvRectEdge : int32_t
{
    MinX = 0,
    MinY = 1,
    MaxX = 2,
    MaxY = 3,
};

inline constexpr ZvRect ZvZeroRect{};

bool ZvPointEqualToPoint(const ZvPoint& a, const ZvPoint& b) noexcept;
bool ZvRectEqualToRect(const ZvRect& a, const ZvRect& b) noexcept;
// Only a rectangle whose width and height are both 0 is empty.
bool ZvRectIsEmpty(const ZvRect& r) noexcept;
// In place; no clamping, so sizes may turn negative.
void ZvRectInset(ZvRect& r, float dx, float dy) noexcept;
float ZvRectGetMaxX(const ZvRect& r) noexcept;
float ZvRectGetMaxY(const ZvRect& r) noexcept;
float ZvRectGetMidX(const ZvRect& r) noexcept;
float ZvRectGetMidY(const ZvRect& r) noexcept;
// Edges included; `flipped` plays no part.
bool ZvMouseInRect(const ZvPoint& point, const ZvRect& r, bool flipped) noexcept;
bool ZvPointInRect(const ZvRect& r, const ZvPoint& point) noexcept;
bool ZvRectContainsRect(const ZvRect& outer, const ZvRect& inner) noexcept;
// True when a corner (origin or far corner) of one lies in the other; crossing rectangles
// without such a corner answer false.
bool ZvRectsOverlapAtCorner(const ZvRect& a, const ZvRect& b) noexcept;
// In place in `a`, also answered: the common part, the zero rectangle when they only touch or
// do not meet.
ZvRect ZvRectIntersection(ZvRect& a, const ZvRect& b) noexcept;
// In place in `a`: an empty `b` changes nothing, an empty `a` becomes `b`.
ZvRect ZvRectUnion(ZvRect& a, const ZvRect& b) noexcept;
// Value forms of the two, for expressions.
ZvRect ZvIntersectionOf(ZvRect a, const ZvRect& b) noexcept;
ZvRect ZvUnionOf(ZvRect a, const ZvRect& b) noexcept;
// Cuts a slice `amount` thick off one edge; an edge outside the four leaves both untouched.
void ZvDivideRect(const ZvRect& r, ZvRect& slice, ZvRect& remainder, float amount, int32_t edge) noexcept;
// Edges truncated toward zero.
ZvNativeRect ZvRectToRECT(const ZvRect& r) noexcept;
ZvRect ZvRectFromRECT(const ZvNativeRect& native) noexcept;
void ZvRectCopy(ZvRect& destination, const ZvRect& source) noexcept;

} // namespace Zelvora::Gui
