/*
 * Draws with the graphics context into small in-memory images and then reads back single pixels,
 * mostly their alpha, to see exactly where paint landed. A Canvas pairs an image with its context:
 * the drawing calls come first, then pixels() ends the painting, and after that the context is
 * gone. The remaining tests check affine transforms by worked points, the choice of font families
 * and styles, and the lookup of named images. Coordinates grow to the right and downwards, and the
 * strokes are expected to fill whole pixels.
 */
#include "gui/ZvAffineTransform.h"
#include "gui/ZvFont.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvImage.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// A cleared image and a context drawing into it in opaque white.
struct Canvas
{
    explicit Canvas(int width = 40, int height = 40)
        : image(ZvImage::imageWithSize({float(width), float(height)})), context(image->graphics())
    {
        context->setColor(ZvColor::whiteColor().get());
    }

    // Ends painting so the pixels can be read.
    const QImage& pixels()
    {
        // Gives up the context so that painting is finished before the bitmap is read. It is null
        // afterwards, so a test must do its drawing before this call.
        context.reset();
        // The reference points into the image that the Canvas holds, so it is good only while the
        // Canvas exists.
        return *image->bitmap();
    }

    // Must stay declared before context: members are initialised in declaration order, and the
    // constructor gets the context from this image.
    ZvObjectPtr<ZvImage> image;
    ZvObjectPtr<ZvGraphics> context;
};

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

// Counts pixels with any coverage inside the rectangle.
int paintedIn(const QImage& image, QRect area)
{
    // A QRect's right and bottom are the last pixels inside it, hence the <= in the loops:
    // QRect(0, 0, 40, 40) covers 0 to 39. The area has to lie within the image, because pixel()
    // needs valid coordinates.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += alphaAt(image, x, y) > 0;
    return count;
}

} // namespace

TEST(ZvGraphicsTest, StrokeRectLightsExactlyTheOuterRing)
{
    // Both modes must give the same pixels. With antialiasing on, a ring of exactly 255 shows that
    // the stroke isn't spread half-covered over two rows or columns.
    for (bool antialias : {true, false}) {
        Canvas canvas;
        canvas.context->setShouldAntialias(antialias);
        EXPECT_EQ(canvas.context->shouldAntialias(), antialias);
        canvas.context->strokeRect({10, 10, 10, 10});
        const QImage& image = canvas.pixels();
        for (int y = 8; y < 22; ++y) {
            for (int x = 8; x < 22; ++x) {
                // A rectangle from 10 with size 10 owns pixels 10 to 19, and the outline lies on
                // them, not around them. The scan runs from 8 to 21 so that paint spilling to
                // either side is caught.
                const bool inside = x >= 10 && x <= 19 && y >= 10 && y <= 19;
                const bool ring = inside && (x == 10 || x == 19 || y == 10 || y == 19);
                EXPECT_EQ(alphaAt(image, x, y), ring ? 255 : 0)
                    << "antialias " << antialias << " at " << x << "," << y;
            }
        }
    }
}

TEST(ZvGraphicsTest, LineAtXLightsColumnX)
{
    Canvas canvas;
    // With antialiasing, a one-pixel line centred exactly on x 5 would share its coverage between
    // columns 4 and 5. Full alpha in column 5 with clear neighbours shows that it is centred on
    // the pixel column instead.
    canvas.context->strokeLine({5, 0}, {5, 20});
    const QImage& image = canvas.pixels();
    EXPECT_EQ(alphaAt(image, 5, 10), 255);
    EXPECT_EQ(alphaAt(image, 4, 10), 0);
    EXPECT_EQ(alphaAt(image, 6, 10), 0);
}

TEST(ZvGraphicsTest, ArcTurnsClockwiseIntoTheLowerRightQuadrant)
{
    Canvas canvas;
    ZvObjectPtr<ZvGraphicsPath> path = canvas.context->newPath();
    // Angle 0 points right, to (35, 20), and 90 points down, to (20, 35), so the curve's bounds
    // start at the centre and measure 15 each way.
    path->addArc({20, 20}, 15, 0, 90);
    canvas.context->strokePath(path.get());
    const ZvRect bounds = path->bounds();
    EXPECT_NEAR(bounds.x, 20, 0.01);
    EXPECT_NEAR(bounds.y, 20, 0.01);
    EXPECT_NEAR(bounds.width, 15, 0.01);
    EXPECT_NEAR(bounds.height, 15, 0.01);
    const QImage& image = canvas.pixels();
    // A quarter of this circle is about 23.6 long, so more than 15 painted pixels is a loose lower
    // bound. The clear areas below stop at row and column 18, leaving 19 unchecked for the width
    // of the stroke.
    EXPECT_GT(paintedIn(image, QRect(21, 21, 19, 19)), 15);
    EXPECT_EQ(paintedIn(image, QRect(0, 0, 40, 19)), 0); // upper half
    EXPECT_EQ(paintedIn(image, QRect(0, 0, 19, 40)), 0); // left half
}

TEST(ZvGraphicsTest, LinesOfAFigureJoinAndNewFiguresStartApart)
{
    Canvas canvas;
    ZvObjectPtr<ZvGraphicsPath> path = canvas.context->newPath();
    path->addLine({0, 0}, {10, 0});
    // Starting away from the current end adds a connecting line from (10, 0) to (10, 10). Closing
    // then completes a 10 by 10 square, which is why (5, 5) is filled.
    path->addLine({10, 10}, {0, 10}); // joined to (10, 0)
    path->closeFigure();
    canvas.context->fillPath(path.get());
    ZvObjectPtr<ZvGraphicsPath> apart = canvas.context->newPath();
    apart->addLine({20, 20}, {30, 20});
    // Without this the second line would be joined to the first as above, and (25, 25) would be
    // filled.
    apart->startFigure();
    apart->addLine({30, 30}, {20, 30});
    canvas.context->fillPath(apart.get()); // two lines, no area
    const QImage& image = canvas.pixels();
    EXPECT_EQ(alphaAt(image, 5, 5), 255);
    EXPECT_EQ(alphaAt(image, 25, 25), 0);
}

TEST(ZvGraphicsTest, DisjointClipRectsPaintNothing)
{
    Canvas canvas;
    // No point lies in both rectangles, so the clip becomes empty. That must mean "paint nothing"
    // and must not be mistaken for having no clip.
    canvas.context->clipToRects({{0, 0, 10, 10}, {20, 20, 10, 10}});
    canvas.context->fillRect({0, 0, 40, 40});
    EXPECT_EQ(paintedIn(canvas.pixels(), QRect(0, 0, 40, 40)), 0);
}

TEST(ZvGraphicsTest, ClipRectsIntersect)
{
    Canvas canvas;
    canvas.context->clipToRects({{0, 0, 20, 20}, {10, 10, 20, 20}});
    canvas.context->fillRect({0, 0, 40, 40});
    const QImage& image = canvas.pixels();
    // The overlap runs from 10 to 19 both ways, so 10 * 10 = 100 pixels.
    EXPECT_EQ(paintedIn(image, QRect(0, 0, 40, 40)), 100);
    EXPECT_EQ(alphaAt(image, 15, 15), 255);
}

TEST(ZvGraphicsTest, ClipPathReplacesAnEmptyClipAndIntersectsOtherwise)
{
    Canvas canvas;
    // The tiny radius makes the path practically a plain rectangle.
    ZvObjectPtr<ZvGraphicsPath> square = canvas.context->roundedRectPath({0, 0, 20, 20}, 0.01f);
    // Saved so that the clips of the first half are gone before the second half sets its own.
    canvas.context->saveGraphicsState();
    canvas.context->clipToRects({{0, 0, 5, 5}, {30, 30, 5, 5}}); // empty
    canvas.context->addClipPath(square.get());
    canvas.context->fillRect({0, 0, 40, 40});
    canvas.context->restoreGraphicsState();
    ZvObjectPtr<ZvGraphicsPath> right = canvas.context->roundedRectPath({25, 0, 15, 40}, 0.01f);
    canvas.context->clipToRect({0, 0, 40, 10});
    canvas.context->addClipPath(right.get());
    canvas.context->fillRect({0, 0, 40, 40});
    const QImage& image = canvas.pixels();
    // This point is outside both of the disjoint rectangles and also outside the later band and
    // strip, so only the square taking the place of the empty clip can have painted it. For the
    // other two, the band ends at y 10 and the strip starts at x 25: (30, 5) is in both, (30, 20)
    // only in the strip.
    EXPECT_EQ(alphaAt(image, 10, 15), 255);  // replaced by the square
    EXPECT_EQ(alphaAt(image, 30, 5), 255);   // intersection of band and right strip
    EXPECT_EQ(alphaAt(image, 30, 20), 0);
}

TEST(ZvGraphicsTest, StateRestoresTransformAndColour)
{
    Canvas canvas;
    canvas.context->saveGraphicsState();
    ZvAffineTransform shift;
    shift.translate(20, 20);
    canvas.context->concatTransform(shift);
    canvas.context->fillRect({0, 0, 5, 5});
    canvas.context->restoreGraphicsState();
    canvas.context->restoreGraphicsState(); // the init's own state
    canvas.context->restoreGraphicsState(); // unmatched: ignored
    // Lands at the origin in opaque paint, so the shift is undone and the surplus restore calls
    // have left the context usable.
    canvas.context->fillRect({0, 0, 5, 5});
    const QImage& image = canvas.pixels();
    EXPECT_EQ(alphaAt(image, 22, 22), 255);
    EXPECT_EQ(alphaAt(image, 2, 2), 255);
    EXPECT_EQ(alphaAt(image, 10, 10), 0);
}

TEST(ZvGraphicsTest, RoundedRectLeavesTheCornersOpen)
{
    Canvas canvas;
    canvas.context->fillRoundedRect({0, 0, 40, 40}, 10);
    const QImage& image = canvas.pixels();
    // The corner's arc is centred on (10, 10) with radius 10, and (0, 0) is about 14 away, so it
    // stays clear. The middle of the top edge is straight and fully covered.
    EXPECT_EQ(alphaAt(image, 0, 0), 0);
    EXPECT_EQ(alphaAt(image, 39, 39), 0);
    EXPECT_EQ(alphaAt(image, 20, 20), 255);
    EXPECT_EQ(alphaAt(image, 20, 0), 255);
}

TEST(ZvGraphicsTest, DrawImagePutsAPngAtThePoint)
{
    ZvObjectPtr<ZvImage> play = ZvImage::imageNamed(ZvString::stringWithWideChars(u"PLAY").get());
    ASSERT_EQ(play->size().width, 20);
    const QImage& source = *play->bitmap();
    // One image serves both passes, so the uncached one has to run first: it expects that no
    // cached bitmap exists yet.
    for (bool cached : {false, true}) {
        Canvas canvas(60, 60);
        canvas.context->drawImage(play.get(), {30, 10}, nullptr, cached);
        EXPECT_EQ(play->cachedBitmap() != nullptr, cached);
        const QImage& image = canvas.pixels();
        // The canvas starts transparent and the image is drawn unscaled, so even partly
        // transparent pixels must arrive identical.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(image.pixel(30 + x, 10 + y), source.pixel(x, y)) << x << "," << y;
        EXPECT_EQ(paintedIn(image, QRect(0, 0, 30, 60)), 0);
    }
}

TEST(ZvGraphicsTest, DrawImageOfASourceRectangle)
{
    ZvObjectPtr<ZvImage> play = ZvImage::imageNamed(ZvString::stringWithWideChars(u"play").get());
    const QImage& source = *play->bitmap();
    // Source pixel (5, 5) goes to the drawing point, so (7, 7) on the canvas comes from (12, 12).
    // Columns from 8 on must stay clear, which shows that the rest of the image is cut off.
    const ZvRect part{5, 5, 8, 8};
    for (bool cached : {false, true}) {
        Canvas canvas;
        canvas.context->drawImage(play.get(), {0, 0}, &part, cached);
        const QImage& image = canvas.pixels();
        EXPECT_EQ(image.pixel(0, 0), source.pixel(5, 5));
        EXPECT_EQ(image.pixel(7, 7), source.pixel(12, 12));
        EXPECT_EQ(paintedIn(image, QRect(8, 0, 32, 40)), 0);
    }
}

TEST(ZvGraphicsTest, TextStaysInsideItsMeasuredSize)
{
    Canvas canvas(200, 60);
    ZvObjectPtr<ZvFont> font = ZvFont::fontWithName(ZvString::stringWithWideChars(u"Tahoma").get(), 16, 0);
    canvas.context->setFont(font.get());
    auto text = ZvString::stringWithWideChars(u"Deck Mjq 120.00");
    const ZvSize size = canvas.context->sizeOfString(text.get());
    EXPECT_GT(size.width, 50);
    EXPECT_GT(size.height, 10);
    EXPECT_EQ(canvas.context->sizeOfString(nullptr).width, 0);
    canvas.context->drawString(text.get(), {10, 20});
    const QImage& image = canvas.pixels();
    // The measured size is rounded up to whole pixels. The box starts at the drawing point itself,
    // so that point is the top left corner of the text and not its baseline.
    const QRect box(10, 20, int(std::ceil(size.width)), int(std::ceil(size.height)));
    EXPECT_GT(paintedIn(image, box), 50);
    // Glyphs may reach one pixel past the box at the left and right, but not above or below it.
    EXPECT_EQ(paintedIn(image, QRect(0, 0, 200, 60)), paintedIn(image, box.adjusted(-1, 0, 1, 0)));
}

TEST(ZvAffineTransformTest, PrependAppliesTheOtherFirst)
{
    ZvAffineTransform scale;
    scale.setElements(2, 0, 0, 3, 0, 0);
    ZvAffineTransform shift;
    shift.translate(10, 20);
    ZvAffineTransform combined = scale;
    // The point goes (1, 1) to (11, 21) to (22, 63). The opposite order would give (12, 23), so
    // the two can't be confused.
    combined.prependTransform(shift); // shift, then scale
    const ZvPoint p = combined.transformPoint({1, 1});
    EXPECT_FLOAT_EQ(p.x, 22);
    EXPECT_FLOAT_EQ(p.y, 63);
}

TEST(ZvAffineTransformTest, InvertReturnsThePointAndLeavesSingularAlone)
{
    ZvAffineTransform t;
    // The determinant is 2 * 3 - 1 * -1 = 7, so an inverse exists. For the second transform it is
    // 2 * 2 - 4 * 1 = 0, and invert must leave the elements alone without reporting it through a
    // result used here.
    t.setElements(2, 1, -1, 3, 5, -7);
    ZvAffineTransform inverse = t;
    inverse.invert();
    const ZvPoint back = inverse.transformPoint(t.transformPoint({4, 9}));
    EXPECT_NEAR(back.x, 4, 1e-4);
    EXPECT_NEAR(back.y, 9, 1e-4);
    ZvAffineTransform singular;
    singular.setElements(2, 4, 1, 2, 3, 3);
    singular.invert();
    EXPECT_EQ(singular.m11, 2);
    EXPECT_EQ(singular.m12, 4);
    EXPECT_EQ(singular.tX, 3);
}

TEST(ZvFontTest, NamesMapToInstalledFamiliesAndStyleBits)
{
    struct Case
    {
        const char16_t* name;
        const char* family;
    };
    const Case cases[] = {{u"Tahoma", "DejaVu Sans"}, {u"System", "DejaVu Sans"}, {u"NoSuchFamily", "DejaVu Sans"},
                          {u"Arial", "Liberation Sans"}, {u"common_font", "DejaVu Sans"}};
    for (const Case& c : cases) {
        auto font = ZvFont::fontWithName(ZvString::stringWithWideChars(c.name).get(), 13, 0);
        ASSERT_TRUE(font);
        EXPECT_STREQ(font->familyName()->UTF8String(), c.family);
        // The font keeps the name it was asked for, even when another family stands in for it, as
        // with NoSuchFamily.
        EXPECT_TRUE(font->fontName()->isEqualToString(ZvString::stringWithWideChars(c.name).get()));
        EXPECT_EQ(font->nativeFont()->pixelSize(), 13);
    }
    // 15 sets the four lowest bits, one each for bold, italic, underline and strikeout. The
    // fractional size is kept in size(), although QFont's pixel size is a whole number.
    auto styled = ZvFont::fontWithName(ZvString::stringWithWideChars(u"Arial").get(), 11.5f, 15);
    EXPECT_TRUE(styled->nativeFont()->bold());
    EXPECT_TRUE(styled->nativeFont()->italic());
    EXPECT_TRUE(styled->nativeFont()->underline());
    EXPECT_TRUE(styled->nativeFont()->strikeOut());
    EXPECT_EQ(styled->size(), 11.5f);
    EXPECT_EQ(styled->style(), 15);
}

TEST(ZvFontTest, DefaultFontIsTwelvePixelsBelowOne)
{
    // A size under 1 is replaced by 12 and not raised to 1.
    EXPECT_EQ(ZvFont::defaultFontWithSize(0.5f)->size(), 12);
    EXPECT_EQ(ZvFont::defaultFontWithSize(20)->size(), 20);
    EXPECT_STREQ(ZvFont::defaultFontWithSize(0.5f)->familyName()->UTF8String(), "DejaVu Sans");
}

TEST(ZvFontTest, PrivateFontsComeFromResources)
{
    auto font = ZvFont::fontWithName(ZvString::stringWithWideChars(u"common_font_mono").get(), 12, 0);
    ASSERT_TRUE(font);
    EXPECT_STREQ(font->familyName()->UTF8String(), "DejaVu Sans Mono");
    // Unlike an unknown family name, which falls back, a missing private font gives null, so
    // callers have to check for it.
    EXPECT_FALSE(ZvFont::fontWithName(ZvString::stringWithWideChars(u"common_font_missing").get(), 12, 0));
}

TEST(ZvImageTest, NamedImagesAreFoundInAnyCase)
{
    for (const char16_t* name : {u"PLAY", u"play", u"Common_Knob"}) {
        auto image = ZvImage::imageNamed(ZvString::stringWithWideChars(name).get());
        EXPECT_GT(image->size().width, 0);
        // Lookup ignores case, but name() returns the spelling that was asked for.
        EXPECT_TRUE(image->name()->isEqualToString(ZvString::stringWithWideChars(name).get()));
    }
    const ZvSize play = ZvImage::imageNamed(ZvString::stringWithWideChars(u"PLAY").get())->size();
    EXPECT_EQ(play.width, 20);
    EXPECT_EQ(play.height, 20);
    // A missing image is still an object, with size 0 and no bitmap, so the test for failure is
    // bitmap() and not the pointer.
    auto missing = ZvImage::imageNamed(ZvString::stringWithWideChars(u"NO_SUCH_IMAGE").get());
    EXPECT_EQ(missing->size().width, 0);
    EXPECT_EQ(missing->size().height, 0);
    EXPECT_FALSE(missing->bitmap());
}

TEST(ZvImageTest, EveryBuiltInImageLoads)
{
    for (const char16_t* name : {u"COMMON_ARROWDOWN", u"COMMON_ARROWLEFT", u"COMMON_ARROWRIGHT", u"COMMON_ARROWUP",
                                 u"COMMON_EJECT", u"COMMON_KNOB", u"COMMON_POPUPARROW", u"FORWARD", u"PAUSE", u"PLAY",
                                 u"REWIND"}) {
        auto image = ZvImage::imageNamed(ZvString::stringWithWideChars(name).get());
        ASSERT_TRUE(image->bitmap());
        // Also catches an image that loads but is wholly transparent.
        EXPECT_GT(paintedIn(*image->bitmap(), image->bitmap()->rect()), 0);
    }
}

TEST(ZvImageTest, SizedImagesAndFocus)
{
    auto image = ZvImage::imageWithSize({400, 78});
    EXPECT_EQ(image->size().width, 400);
    EXPECT_EQ(image->size().height, 78);
    EXPECT_EQ(ZvGraphics::currentContext(), nullptr);
    // Makes the image the current drawing target until unlockFocus, which has to come before the
    // pixels are read. The pair leaves no current context behind.
    image->lockFocus();
    ZvGraphics* focused = ZvGraphics::currentContext();
    ASSERT_NE(focused, nullptr);
    focused->setColor(ZvColor::colorWithCalibratedRed(1, 0, 0, 1).get());
    focused->fillRect({0, 0, 10, 10});
    image->unlockFocus();
    EXPECT_EQ(ZvGraphics::currentContext(), nullptr);
    EXPECT_EQ(image->bitmap()->pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(ZvImage::imageWithSize({0, 5})->size().width, 0);
}
