// The colour choosers rendered offscreen: the fields' pixels, clicks on a box's frame, drags
// held inside the controls, the marker kept through a resize.
#include "app/preferences/ZvColorChoosers.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Paints the hue and saturation field, the lightness bar and the colour box without showing a
// window, then checks pixels and values. Each test sizes a control and calls grab() to make it
// paint before it reads the back buffer or sends mouse events. Owner keeps the last box that was
// picked, and Notices keeps the codes a control sends, in order. Tests that count notices
// therefore have to allow for the one the first paint sends.
struct Owner : CColorBoxOwner
{
    void selectColorBox(CColorBox* box) override { selected = box; }
    CColorBox* selected = nullptr;
};

struct Notices
{
    // The returned function holds a pointer to this Notices, so the object must stay in place for
    // as long as the control may notify.
    CColorChooserControl::Notify recorder()
    {
        return [this](QWidget*, int32_t code) { codes.push_back(code); };
    }
    std::vector<int32_t> codes;
};

// Masking off the alpha byte lets results be compared with plain 0xRRGGBB values.
QRgb rgbAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

TEST(HueSatChooser, FieldRunsFromPureRedAtTheTopLeft)
{
    CHueSatChooser chooser(nullptr);
    Notices notices;
    chooser.setNotify(notices.recorder());
    chooser.resize(172, 152);
    chooser.grab();
    EXPECT_EQ(notices.codes, std::vector<int32_t>{CColorChooserControl::kColorChanged}) << "the first paint reports";
    const QImage& field = chooser.backBuffer();
    ASSERT_FALSE(field.isNull());
    const QRect plot = chooser.plot();
    // One pixel is left free at each side and six above and below: 172 - 2 = 170 wide, 152 - 12 =
    // 140 high.
    EXPECT_EQ(plot, QRect(1, 6, 170, 140));
    EXPECT_EQ(rgbAt(field, plot.left(), plot.top()), 0xFF0000u) << "hue 0, saturation 1, lightness 0.5";
    // The bottom row has no saturation: mid grey whatever the hue.
    const QRgb grey = rgbAt(field, plot.left() + 50, plot.bottom());
    for (int value : {qRed(grey), qGreen(grey), qBlue(grey)})
        EXPECT_NEAR(value, 127, 3);
    // A third of the way across is green.
    const QRgb third = rgbAt(field, plot.left() + plot.width() / 3, plot.top());
    // 170 / 3 is 56 in integers, a hue of 56/170 = 0.329. That is just short of pure green, so a
    // trace of red is allowed.
    EXPECT_GT(qGreen(third), 240);
    EXPECT_LT(qRed(third), 16);
}

TEST(HueSatChooser, DragsStayInsideTheField)
{
    CHueSatChooser chooser(nullptr);
    chooser.resize(172, 152);
    chooser.grab();
    // The point lies outside the control on both axes, so each value has to be pinned to its own
    // end.
    QTest::mousePress(&chooser, Qt::LeftButton, {}, QPoint(-40, -40));
    EXPECT_FLOAT_EQ(chooser.hue(), 0.0f);
    EXPECT_FLOAT_EQ(chooser.saturation(), 1.0f);
    EXPECT_TRUE(chooser.isDragging());
    QTest::mouseMove(&chooser, QPoint(900, 900));
    EXPECT_FLOAT_EQ(chooser.hue(), 1.0f);
    EXPECT_FLOAT_EQ(chooser.saturation(), 0.0f);
    QTest::mouseRelease(&chooser, Qt::LeftButton, {}, QPoint(900, 900));
    EXPECT_FALSE(chooser.isDragging());
}

TEST(HueSatChooser, MarkerKeepsItsHueAndSaturationThroughAResize)
{
    CHueSatChooser chooser(nullptr);
    chooser.resize(172, 152);
    chooser.grab();
    // Lightness is the middle argument: the 0.75 comes back below as the saturation.
    chooser.setColor(0.25f, 0.5f, 0.75f);
    chooser.resize(260, 200);
    const QImage shown = chooser.grab().toImage();
    EXPECT_FLOAT_EQ(chooser.hue(), 0.25f);
    EXPECT_FLOAT_EQ(chooser.saturation(), 0.75f);
    const QRect plot = chooser.plot();
    EXPECT_EQ(plot, QRect(1, 6, 258, 188));
    // The marker's left edge, in the new field.
    const int x = int(0.25f * float(plot.width()) + float(plot.x()) - 2.0f);
    // Saturation falls from top to bottom, so 0.75 sits a quarter of the way down: 0.25 * 188 + 6
    // - 2 = 51. With x = 63, the pixel read is (63, 53), level with the marker's centre.
    const int y = int(0.25f * float(plot.height()) + float(plot.y()) - 2.0f);
    EXPECT_EQ(rgbAt(shown, x, y + 2), 0xFFFFFFu);
}

TEST(LumChooser, RowsRunFromWhiteToBlackAndDragsStopAtTheEnds)
{
    CLumChooser chooser(nullptr);
    Notices notices;
    chooser.setNotify(notices.recorder());
    chooser.resize(28, 152);
    chooser.setHueSaturation(0.0f, 1.0f);
    chooser.grab();
    const QImage& bar = chooser.backBuffer();
    const int rows = 152 - 12;
    EXPECT_EQ(rgbAt(bar, 1, 6), 0xFFFFFFu) << "lightness 1 at the top";
    EXPECT_EQ(rgbAt(bar, 7, 6 + rows / 2), 0xFF0000u) << "lightness 0.5 is the pure hue";
    // The last row is 139 of 140, a lightness of about 1/140, which leaves red near 4 instead of
    // 0.
    EXPECT_LT(qRed(rgbAt(bar, 13, 6 + rows - 1)), 8) << "near black at the bottom";
    EXPECT_EQ(notices.codes.size(), 1u);

    QTest::mousePress(&chooser, Qt::LeftButton, {}, QPoint(20, -100));
    EXPECT_FLOAT_EQ(chooser.lightness(), 1.0f);
    QTest::mouseMove(&chooser, QPoint(20, 1000));
    EXPECT_FLOAT_EQ(chooser.lightness(), 0.0f);
    QTest::mouseRelease(&chooser, Qt::LeftButton, {}, QPoint(20, 1000));
    EXPECT_FALSE(chooser.isDragging());
    // One notice came from the first paint; press, move and release together add just two.
    EXPECT_EQ(notices.codes.size(), 3u);
    // Starting at 1 makes the sum 3 if rgb() writes nothing, so the check for black cannot pass by
    // accident.
    float red = 1, green = 1, blue = 1;
    chooser.rgb(&red, &green, &blue);
    EXPECT_EQ(red + green + blue, 0.0f);
}

TEST(ColorBox, OnlyTheSwatchOfAnOwnedBoxCanBePicked)
{
    Owner owner;
    CColorBox box(nullptr);
    Notices notices;
    box.setNotify(notices.recorder());
    box.initialize(&owner);
    box.resize(22, 24);
    box.grab();
    const QRect swatch = box.swatch();
    ASSERT_TRUE(swatch.isValid());

    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(owner.selected, nullptr) << "a click on the frame does nothing";
    EXPECT_TRUE(notices.codes.empty());

    struct Case
    {
        Qt::KeyboardModifiers keys;
        bool notifies;
    };
    // Shift alone still picks the box but sends no notice; adding Control brings the notice back.
    // Both records are reset for each case so that an earlier click cannot satisfy a later check.
    for (const Case& c : {Case{Qt::NoModifier, true}, Case{Qt::ShiftModifier, false},
                          Case{Qt::ShiftModifier | Qt::ControlModifier, true}}) {
        owner.selected = nullptr;
        notices.codes.clear();
        QTest::mouseClick(&box, Qt::LeftButton, c.keys, swatch.center());
        EXPECT_EQ(owner.selected, &box) << int(c.keys);
        EXPECT_EQ(notices.codes.size(), c.notifies ? 1u : 0u) << int(c.keys);
    }

    CColorBox current(nullptr);
    Notices quiet;
    current.setNotify(quiet.recorder());
    current.initialize(nullptr);
    current.resize(55, 50);
    current.grab();
    QTest::mouseClick(&current, Qt::LeftButton, {}, current.swatch().center());
    EXPECT_TRUE(quiet.codes.empty()) << "a box without owner ignores clicks";
}

TEST(ColorBox, SwatchShowsTheColourOverWhatWasThere)
{
    CColorBox box(nullptr);
    box.initialize(nullptr);
    box.resize(40, 40);
    box.grab();
    box.setColor(1.0f, 1.0f, 1.0f, 1.0f);
    // The opaque white laid down first gives the blend a known base: red becomes 0.5 * 255, about
    // 128, while blue is full in both colours and stays 255.
    box.setColor(0.0f, 0.0f, 1.0f, 0.5f);
    const QImage& image = box.backBuffer();
    const QPoint centre = box.swatch().center();
    const QColor shown = QColor::fromRgba(image.pixel(centre));
    EXPECT_NEAR(shown.red(), 128, 2) << "half blue over white";
    EXPECT_EQ(shown.blue(), 255);
}

} // namespace
