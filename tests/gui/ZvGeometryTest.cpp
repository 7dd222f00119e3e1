/*
 * Exercises rectangle arithmetic, conversion to native integer rectangles and the creation of
 * events, mostly by running tables of inputs with hand-computed answers. Rectangles hold an origin
 * and a size as floats, whereas native ones hold four integer edges, so the conversion has to add
 * before it rounds. Emptiness means that both sizes are exactly zero, and the union relies on that
 * definition. Several functions write through their first or output arguments, so the tests work
 * on copies or preset values to see what was written. The event tests cover which type numbers
 * each factory accepts and how long an event holds its strings.
 */
#include "gui/ZvEvent.h"
#include "gui/ZvGeometry.h"
#include "tests/gui/GuiFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using TestGui::expectRect;

// One row for the two-rectangle functions. They overwrite their first argument, so a is copied
// before the call and the table stays const.
struct PairCase
{
    ZvRect a;
    ZvRect b;
    ZvRect expected;
};

} // namespace

TEST(ZvGeometryTest, IntersectionGivesTheCommonPartOrZero)
{
    const PairCase cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},   // touching edges
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},    // inside
        {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 0, 0}},  // apart
    };
    for (const PairCase& c : cases) {
        ZvRect a = c.a;
        // The result is both stored in the first argument and returned, and the two must agree.
        // Rectangles that only touch, such as one ending at x 10 and one starting there, give the
        // all-zero rectangle and not a zero-width strip at 10.
        const ZvRect answer = ZvRectIntersection(a, c.b);
        expectRect(a, c.expected);
        expectRect(answer, c.expected);
    }
}

TEST(ZvGeometryTest, UnionIgnoresEmptyAndTakesTheOtherWhenEmpty)
{
    // In the second row the zero-width rectangle still counts: the right edge is 2 + 4 = 6 and the
    // bottom 3 + 5 = 8, measured from its origin at 0,0. In the last row the edges run from -5 to
    // 2, giving 7 each way.
    const PairCase cases[] = {
        {{0, 0, 0, 0}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {{0, 0, 0, 5}, {2, 3, 4, 5}, {0, 0, 6, 8}},  // width 0 alone is not empty
        {{2, 3, 4, 5}, {0, 0, 0, 0}, {2, 3, 4, 5}},
        {{-5, -5, 2, 2}, {1, 1, 1, 1}, {-5, -5, 7, 7}},
    };
    for (const PairCase& c : cases) {
        ZvRect a = c.a;
        ZvRectUnion(a, c.b);
        expectRect(a, c.expected);
    }
}

TEST(ZvGeometryTest, EmptinessNeedsBothSizesZero)
{
    EXPECT_TRUE(ZvRectIsEmpty({3, 4, 0, 0}));
    EXPECT_FALSE(ZvRectIsEmpty({0, 0, 0, 5}));
    // Negative sizes are not treated as empty; the comparison is with zero, not "zero or less".
    EXPECT_FALSE(ZvRectIsEmpty({0, 0, -1, -1}));
}

TEST(ZvGeometryTest, PointTestsIncludeTheEdges)
{
    const ZvRect r{0, 0, 10, 10};
    EXPECT_TRUE(ZvMouseInRect({10, 10}, r, false));
    EXPECT_TRUE(ZvMouseInRect({0, 0}, r, true));
    EXPECT_FALSE(ZvMouseInRect({10.01f, 5}, r, false));
    EXPECT_TRUE(ZvPointInRect(r, {5, 10}));
    EXPECT_TRUE(ZvRectContainsRect(r, {0, 0, 10, 10}));
    // The origin is inside, but the right edge lies at 5 + 6 = 11, past 10. Containment looks at
    // the far edges too.
    EXPECT_FALSE(ZvRectContainsRect(r, {5, 5, 6, 1}));
}

TEST(ZvGeometryTest, OverlapAtCornerNeedsACornerInside)
{
    // The flat bar spans y 0 to 2 and the post x 4 to 6, so they do overlap, yet neither has a
    // corner inside the other. This is not a general overlap test. The next two lines swap their
    // arguments to show that the order doesn't matter.
    EXPECT_FALSE(ZvRectsOverlapAtCorner({0, 0, 10, 2}, {4, -5, 2, 20})); // crossing
    EXPECT_TRUE(ZvRectsOverlapAtCorner({0, 0, 10, 10}, {5, 5, 10, 10}));
    EXPECT_TRUE(ZvRectsOverlapAtCorner({5, 5, 10, 10}, {0, 0, 10, 10}));
    EXPECT_TRUE(ZvRectsOverlapAtCorner({0, 0, 10, 10}, {10, 10, 3, 3})); // corner on the edge
}

TEST(ZvGeometryTest, DivideCutsASliceFromEachEdge)
{
    // Edges are numbered 0 left, 1 top, 2 right and 3 bottom. An amount larger than the rectangle
    // is cut to its size: 15 from a width of 10 gives the whole rectangle as the slice and a
    // remainder of width 0 at x 10. An empty rectangle gives two all-zero results, dropping its
    // origin of 5,5.
    struct Case
    {
        ZvRect r;
        float amount;
        int32_t edge;
        ZvRect slice;
        ZvRect remainder;
    };
    const Case cases[] = {
        {{0, 0, 10, 20}, 15, 0, {0, 0, 10, 20}, {10, 0, 0, 20}},
        {{0, 0, 10, 20}, 4, 0, {0, 0, 4, 20}, {4, 0, 6, 20}},
        {{0, 0, 10, 20}, 5, 1, {0, 0, 10, 5}, {0, 5, 10, 15}},
        {{0, 0, 10, 20}, 25, 1, {0, 0, 10, 20}, {0, 20, 10, 0}},
        {{0, 0, 10, 20}, 4, 2, {6, 0, 4, 20}, {0, 0, 6, 20}},
        {{0, 0, 10, 20}, 11, 2, {0, 0, 10, 20}, {0, 0, 0, 20}},
        {{0, 0, 10, 20}, 4, 3, {0, 16, 10, 4}, {0, 0, 10, 16}},
        {{0, 0, 10, 20}, 30, 3, {0, 0, 10, 20}, {0, 0, 10, 0}},
        {{5, 5, 0, 0}, 3, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Preset to values that occur in no expected result, so an output left unwritten fails.
        ZvRect slice{-1, -1, -1, -1}, remainder{-1, -1, -1, -1};
        ZvDivideRect(c.r, slice, remainder, c.amount, c.edge);
        expectRect(slice, c.slice);
        expectRect(remainder, c.remainder);
    }
    ZvRect slice{1, 2, 3, 4}, remainder{5, 6, 7, 8};
    // An unknown edge number leaves both outputs as they were, so callers can't count on them
    // being cleared.
    ZvDivideRect({0, 0, 10, 10}, slice, remainder, 2, 7);
    expectRect(slice, {1, 2, 3, 4});
    expectRect(remainder, {5, 6, 7, 8});
}

TEST(ZvGeometryTest, NativeRectanglesTruncateTowardZero)
{
    // Each edge is summed first and truncated afterwards: right is 1.9 + 3.3 = 5.2, so 5, where
    // truncating the parts would give 4. Below zero the cut also goes toward zero, turning -1.5
    // into -1 where rounding down would give -2.
    const ZvNativeRect native = ZvRectToRECT({1.9f, 2.5f, 3.3f, 4.4f});
    EXPECT_EQ(native.left, 1);
    EXPECT_EQ(native.top, 2);
    EXPECT_EQ(native.right, 5);
    EXPECT_EQ(native.bottom, 6);
    const ZvNativeRect negative = ZvRectToRECT({-1.5f, -2.5f, 1, 1});
    EXPECT_EQ(negative.left, -1);
    EXPECT_EQ(negative.bottom, -1);
    expectRect(ZvRectFromRECT({1, 2, 11, 22}), {1, 2, 10, 20});
}

TEST(ZvGeometryTest, NativeEdgesOutsideTheIntegerRangeStopAtItsEnds)
{
    constexpr int32_t most = std::numeric_limits<int32_t>::max();
    constexpr int32_t least = std::numeric_limits<int32_t>::min();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting an out-of-range float to an integer is undefined in C++, so the edges are held at
    // the ends of the range. 2147483648 is one past the largest int32_t, while 2147483520 is the
    // largest float below it and must pass unchanged. NaN becomes 0. In the last row the sum
    // cancels to 0 although the left edge is clamped, so right is computed from the floats and not
    // from the clamped left.
    struct Case
    {
        ZvRect rect;
        ZvNativeRect native;
    } cases[] = {
        {{3e9f, -3e9f, 10, 10}, {most, least, most, least}},
        {{0, 0, 2147483648.0f, -2147483648.0f}, {0, 0, most, least}},
        {{2147483520.0f, -2147483520.0f, 0, 0}, {2147483520, -2147483520, 2147483520, -2147483520}},
        {{-inf, inf, 1, 1}, {least, most, least, most}},
        {{nan, 5, nan, 1}, {0, 5, 0, 6}},
        {{1e30f, 0, -1e30f, 0}, {most, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ZvNativeRect native = ZvRectToRECT(c.rect);
        EXPECT_EQ(native.left, c.native.left) << c.rect.x;
        EXPECT_EQ(native.top, c.native.top) << c.rect.y;
        EXPECT_EQ(native.right, c.native.right) << c.rect.x << " + " << c.rect.width;
        EXPECT_EQ(native.bottom, c.native.bottom) << c.rect.y << " + " << c.rect.height;
    }
}

TEST(ZvGeometryTest, InsetAndMidpoints)
{
    ZvRect r{0, 0, 10, 4};
    // The inset is taken from both sides, so the height becomes 4 - 2 * 3 = -2. It is not stopped
    // at zero.
    ZvRectInset(r, 1, 3);
    expectRect(r, {1, 3, 8, -2});
    EXPECT_FLOAT_EQ(ZvRectGetMidX({2, 0, 10, 0}), 7);
    EXPECT_FLOAT_EQ(ZvRectGetMaxY({0, 2, 0, 10}), 12);
}

TEST(ZvEventTest, FactoriesRefuseTypesOfTheOtherKind)
{
    struct Case
    {
        int32_t type;
        bool mouse;
        bool key;
    };
    // Types 10, 15 and -1 belong to neither factory, and both must answer null for them.
    const Case cases[] = {{0, true, false}, {9, true, false}, {20, true, false}, {10, false, false},
                          {12, false, true}, {14, false, true}, {15, false, false}, {-1, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(bool(ZvEvent::mouseEventWithType(c.type, 1, 2, 0, 3, nullptr, 1)), c.mouse) << c.type;
        EXPECT_EQ(bool(ZvEvent::keyEventWithType(c.type, 1, 2, 0, 3, nullptr, nullptr, nullptr, false, 65)), c.key)
            << c.type;
    }
}

TEST(ZvEventTest, KeyEventHoldsItsValuesAndStrings)
{
    auto characters = ZvString::stringWithWideChars(u"a");
    auto plain = ZvString::stringWithWideChars(u"A");
    // Taken as a baseline, so the checks depend only on the change in the count and not on who
    // else holds the string.
    const int32_t countBefore = characters->retainCount();
    {
        auto event = ZvEvent::keyEventWithType(ZvKeyDown, 4, 5, ZvShiftKeyMask, 12, nullptr, characters.get(),
                                               plain.get(), true, 0x41);
        ASSERT_TRUE(event);
        EXPECT_EQ(characters->retainCount(), countBefore + 1);
        EXPECT_EQ(event->clickCount(), 0);
        EXPECT_EQ(event->keyCode(), 0x41);
        EXPECT_TRUE(event->isARepeat());
        EXPECT_EQ(event->modifierFlags(), uint32_t(ZvShiftKeyMask));
        // The very same string object comes back, not an equal copy. The event holds one reference
        // to characters while it lives and gives it back at the end of the scope.
        EXPECT_EQ(event->charactersIgnoringModifiers(), plain.get());
        EXPECT_DOUBLE_EQ(event->timestamp(), 12);
    }
    EXPECT_EQ(characters->retainCount(), countBefore);
}
