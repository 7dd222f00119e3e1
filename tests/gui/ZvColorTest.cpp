/*
 * Checks a colour class through colours built from red, green and blue, from hue, saturation and
 * brightness, and from a single white level. The conversions are compared in both directions with
 * tables of values computed elsewhere, so an error shared by two inverse formulas cannot cancel
 * itself out. The other tests follow a colour through its setters, its comparison, its packing
 * into 32 bits and its class record. Each test builds its own colours, so the tests do not depend
 * on their order.
 */
#include "gui/ZvColor.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {
// An absolute bound. The tables carry up to seven decimals, so their own rounding uses up very
// little of it.
constexpr float tolerance = 1e-5f;

struct Components
{
    float a, b, c;
};
} // namespace

TEST(ZvColorTest, RgbComponentsAreLimited)
{
    auto colour = ZvColor::colorWithCalibratedRed(1.2f, -0.1f, 0.5f, 2);
    float r, g, b, a;
    colour->getRedGreenBlueAlpha(&r, &g, &b, &a);
    // Exact comparison works here because 0, 0.5 and 1 have exact float values; limiting must give
    // the bound itself, not something near it.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0.5f);
    EXPECT_EQ(a, 1);
    colour->getRedGreenBlueAlpha(nullptr, nullptr, nullptr, nullptr); // null outs are skipped
}

// Expected hue, saturation and brightness from Python's colorsys.rgb_to_hsv.
TEST(ZvColorTest, RgbGivesTheHsbOfColorsys)
{
    struct Case
    {
        Components rgb;
        Components hsb;
    };
    // First row: the largest component is 0.6 and the spread 0.4, so saturation is 0.4 / 0.6 =
    // 0.6667. Blue is largest, so hue is (4 + (0.2 - 0.4) / 0.4) / 6 = 0.5833. The last row has no
    // spread and must give hue 0 and saturation 0, not a division by zero.
    const Case cases[] = {
        {{0.2f, 0.4f, 0.6f}, {0.5833333f, 0.6666667f, 0.6f}},
        {{0.9f, 0.1f, 0.3f}, {0.9583333f, 0.8888889f, 0.9f}},
        {{0.5f, 0.5f, 0.1f}, {0.1666667f, 0.8f, 0.5f}},
        {{1, 0, 1}, {0.8333333f, 1, 1}},
        {{1, 0, 0}, {0, 1, 1}},
        {{0, 1, 0}, {0.3333333f, 1, 1}},
        {{0, 0, 1}, {0.6666667f, 1, 1}},
        {{0.4f, 0.4f, 0.4f}, {0, 0, 0.4f}},
    };
    for (const Case& c : cases) {
        auto colour = ZvColor::colorWithDeviceRed(c.rgb.a, c.rgb.b, c.rgb.c, 1);
        EXPECT_NEAR(colour->hueComponent(), c.hsb.a, tolerance);
        EXPECT_NEAR(colour->saturationComponent(), c.hsb.b, tolerance);
        EXPECT_NEAR(colour->brightnessComponent(), c.hsb.c, tolerance);
    }
}

// Expected red, green and blue from Python's colorsys.hsv_to_rgb.
TEST(ZvColorTest, HsbGivesTheRgbOfColorsys)
{
    struct Case
    {
        Components hsb;
        Components rgb;
    };
    // Third row: hue 0.95 * 6 = 5.7 lies in the last sector, 0.7 of the way through, so blue is
    // 0.5 * (1 - 0.7) = 0.15 while red keeps the full 0.5.
    const Case cases[] = {
        {{0.1f, 0.8f, 0.9f}, {0.9f, 0.612f, 0.18f}},
        {{0.55f, 0.3f, 0.7f}, {0.49f, 0.637f, 0.7f}},
        {{0.95f, 1, 0.5f}, {0.5f, 0, 0.15f}},
        {{1, 1, 1}, {1, 0, 0}}, // hue 1 is hue 0
        {{0, 1, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        auto colour = ZvColor::colorWithCalibratedHue(c.hsb.a, c.hsb.b, c.hsb.c, 1);
        EXPECT_NEAR(colour->redComponent(), c.rgb.a, tolerance);
        EXPECT_NEAR(colour->greenComponent(), c.rgb.b, tolerance);
        EXPECT_NEAR(colour->blueComponent(), c.rgb.c, tolerance);
    }
}

// Expected values from Python's colorsys.rgb_to_hls and hls_to_rgb (which order h, l, s).
TEST(ZvColorTest, HslConversionsMatchColorsys)
{
    struct Case
    {
        Components rgb;
        Components hsl; // hue, saturation, lightness
    };
    const Case toHsl[] = {
        {{0.2f, 0.4f, 0.6f}, {0.5833333f, 0.5f, 0.4f}},
        {{0.9f, 0.1f, 0.3f}, {0.9583333f, 0.8f, 0.5f}},
        {{0.5f, 0.5f, 0.1f}, {0.1666667f, 0.6666667f, 0.3f}},
        {{0.25f, 0.75f, 0.5f}, {0.4166667f, 0.5f, 0.5f}},
        {{0.3f, 0.3f, 0.3f}, {0, 0, 0.3f}},
    };
    for (const Case& c : toHsl) {
        float h, s, l;
        ZvColorRGBToHSL(c.rgb.a, c.rgb.b, c.rgb.c, &h, &s, &l);
        EXPECT_NEAR(h, c.hsl.a, tolerance);
        EXPECT_NEAR(s, c.hsl.b, tolerance);
        EXPECT_NEAR(l, c.hsl.c, tolerance);
    }
    // First row: lightness 0.3 and saturation 0.8 give a high level of 0.3 * 1.8 = 0.54 and a low
    // one of 0.6 - 0.54 = 0.06. Hue 0.1 puts green 0.6 of the way between them, at 0.348.
    const Case toRgb[] = {
        {{0.54f, 0.348f, 0.06f}, {0.1f, 0.8f, 0.3f}},
        {{0.58f, 0.676f, 0.82f}, {0.6f, 0.4f, 0.7f}},
        {{1, 0, 0.6f}, {0.9f, 1, 0.5f}},
        {{0.25f, 0.25f, 0.25f}, {0.7f, 0, 0.25f}},
    };
    for (const Case& c : toRgb) {
        float r, g, b;
        // The argument order is hue, lightness, saturation, unlike the h, s, l outputs of
        // ZvColorRGBToHSL. Swapping the last two would still compile, as all are floats.
        ZvColorHSLToRGB(c.hsl.a, c.hsl.c, c.hsl.b, &r, &g, &b);
        EXPECT_NEAR(r, c.rgb.a, tolerance);
        EXPECT_NEAR(g, c.rgb.b, tolerance);
        EXPECT_NEAR(b, c.rgb.c, tolerance);
    }
}

TEST(ZvColorTest, SettersKeepRgbAndHsbInStep)
{
    auto colour = ZvColor::colorWithCalibratedRed(0.2f, 0.4f, 0.6f, 1);
    colour->setAlpha(0.5f);
    EXPECT_NEAR(colour->redComponent(), 0.2f, tolerance);
    EXPECT_NEAR(colour->greenComponent(), 0.4f, tolerance);
    EXPECT_NEAR(colour->blueComponent(), 0.6f, tolerance);
    EXPECT_EQ(colour->alphaComponent(), 0.5f);
    colour->setBrightness(0.3f); // same hue and saturation, darker: colorsys.hsv_to_rgb(7/12, 2/3, 0.3)
    EXPECT_NEAR(colour->redComponent(), 0.1f, tolerance);
    EXPECT_NEAR(colour->greenComponent(), 0.2f, tolerance);
    EXPECT_NEAR(colour->blueComponent(), 0.3f, tolerance);
    // Without saturation each component equals the brightness, which is still 0.3 from the step
    // before.
    colour->setSaturation(0);
    EXPECT_NEAR(colour->redComponent(), 0.3f, tolerance);
    EXPECT_NEAR(colour->blueComponent(), 0.3f, tolerance);
}

TEST(ZvColorTest, EqualityIsWithinTwoThousandthsForRgbOnly)
{
    auto base = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
    // A difference of 0.0019 passes and 0.0021 fails. Calibrated and device colours may be equal
    // to each other, but alpha has to agree as well.
    EXPECT_TRUE(base->isEqualToColor(ZvColor::colorWithDeviceRed(0.5019f, 0.5f, 0.5f, 1).get()));
    EXPECT_FALSE(base->isEqualToColor(ZvColor::colorWithDeviceRed(0.5f, 0.5f, 0.5021f, 1).get()));
    EXPECT_FALSE(base->isEqualToColor(ZvColor::colorWithDeviceRed(0.5f, 0.5f, 0.5f, 0.99f).get()));
    EXPECT_FALSE(base->isEqualToColor(nullptr));
    // White colours never match in this comparison, whichever side they are on, and not even
    // against themselves.
    EXPECT_FALSE(base->isEqualToColor(ZvColor::grayColor().get()));
    auto grey = ZvColor::grayColor();
    EXPECT_FALSE(grey->isEqualToColor(grey.get()));
    EXPECT_FALSE(grey->isEqualToColor(base.get()));
}

TEST(ZvColorTest, PackingTruncatesEachComponent)
{
    // 0.5 * 255 = 127.5 is cut to 127, which is 0x7F; rounding would give 0x80.
    EXPECT_EQ(ZvColor::grayColor()->argbValue(), 0xFF7F7F7Fu);
    EXPECT_EQ(ZvColor::colorWithCalibratedWhite(0.5f, 1)->argbValue() >> 24, 255u);
    // Here red is in the lowest byte and blue in the third, the reverse of argbValue. The flag
    // decides whether the top byte holds alpha or 0.
    EXPECT_EQ(ZvColor::colorWithCalibratedRed(1, 0.5f, 0, 1)->colorRef(false), 0x00007FFFu);
    EXPECT_EQ(ZvColor::colorWithCalibratedRed(1, 0.5f, 0, 0.5f)->colorRef(true), 0x7F007FFFu);
    EXPECT_EQ(ZvColor::colorWithCalibratedRed(0.2f, 0.4f, 0.6f, 1)->argbValue(), 0xFF336699u);
    // White 2 and alpha -1 are limited to 1 and 0 before packing, so they cannot spill into
    // neighbouring bytes.
    EXPECT_EQ(ZvColor::colorWithCalibratedWhite(2, -1)->argbValue(), 0x00FFFFFFu);
}

TEST(ZvColorTest, KindsAndClassRecords)
{
    auto grey = ZvColor::darkGrayColor();
    auto rgb = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    EXPECT_STREQ(grey->classInfo()->className, "ZvWhiteColor");
    EXPECT_STREQ(rgb->classInfo()->className, "ZvColor");
    EXPECT_TRUE(grey->isKindOfClass(&ZvColor::classRecord));
    EXPECT_NEAR(grey->whiteComponent(), 0.333f, tolerance);
    // A component that the colour's kind does not have reads as 0; red does not fall back to the
    // white level of 0.333.
    EXPECT_EQ(grey->redComponent(), 0);
    EXPECT_EQ(rgb->whiteComponent(), 0);
}
