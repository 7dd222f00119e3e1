/*
 * Places panels in a test window, applies small hand-built themes and checks the painted pixels
 * and stored values. Most tests first switch the surrounding theme off, so a panel starts from its
 * built-in colours and only the attributes set in the builder can change it. Applying a theme
 * copies colours and the title font into the panel, and whether it has a title decides how much of
 * the theme it takes. The focus mask then chooses which focus colours are painted over the title
 * bar.
 */
#include "gui/ZvPanel.h"
#include "tests/gui/ControlFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::argbColour;
using TestGui::nearColour;
using TestGui::ThemeBuilder;

namespace {

class ZvPanelTest : public TestGui::ControlFixture
{
};

} // namespace

TEST_F(ZvPanelTest, WithoutAThemeIsMidGreyWithAWhiteTitleBarAndBlackText)
{
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvPanel> panel = ZvPanel::panelWithFrame({10, 10, 200, 100});
    place(panel.get());
    // The panel starts at y 10, so its title bar covers rows 10 to 25. That puts y 14 in the bar
    // and y 27 just below it.
    EXPECT_TRUE(nearColour(pixelAt(100, 80), qRgb(128, 128, 128), 1));
    EXPECT_TRUE(nearColour(pixelAt(200, 14), qRgb(255, 255, 255), 0));
    EXPECT_TRUE(nearColour(pixelAt(200, 27), qRgb(128, 128, 128), 1));   // the bar is 16 high
    EXPECT_TRUE(panel->fontColor()->isEqualToColor(ZvColor::colorWithCalibratedRed(0, 0, 0, 1).get()));
    EXPECT_TRUE(panel->titleCell()->stringValue());
    EXPECT_EQ(panel->titleCell()->stringValue()->length(), 0u);
}

TEST_F(ZvPanelTest, FocusBarsPaintInBitOrderAndHighBitsDrawNothing)
{
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvPanel> panel = ZvPanel::panelWithFrame({10, 10, 200, 100});
    ThemeBuilder builder;
    builder.set(ZvThemeElement::Panel, ZvThemeAttribute::FocusColor1, argbColour(0xFFFF0000).get())
        .set(ZvThemeElement::Panel, ZvThemeAttribute::FocusColor3, argbColour(0x800000FF).get());
    panel->applyTheme(builder.theme.get());
    place(panel.get());
    // Bits 0 and 2 select colours 1 and 3. Alpha 0x80 is 128 of 255, so blue over red leaves 127
    // red and adds 128 blue; in the opposite order the opaque red would hide the blue.
    panel->setFocusMask(0x0005);
    // Colour 3 at half strength over colour 1: both bars were painted, 1 first.
    EXPECT_TRUE(nearColour(pixelAt(200, 14), qRgb(127, 0, 128), 2));
    // Bit 16 is dropped when the mask is stored, leaving 0x40. That bit has no bar to paint, so
    // the plain white title bar shows again.
    panel->setFocusMask(0x10040);
    EXPECT_EQ(panel->focusMask(), 0x40u);
    EXPECT_TRUE(nearColour(pixelAt(200, 14), qRgb(255, 255, 255), 0));
}

TEST_F(ZvPanelTest, UntitledPanelTakesOnlyTheBackgroundFromTheTheme)
{
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvPanel> panel = ZvPanel::panelWithFrame({10, 10, 200, 100});
    ZvObjectPtr<ZvFont> font = ZvFont::fontWithName(ZvString::stringWithWideChars(u"Arial").get(), 20, 0);
    ThemeBuilder builder;
    builder.set(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor, argbColour(0xFF102030).get())
        .set(ZvThemeElement::Panel, ZvThemeAttribute::TitleBarColor, argbColour(0xFFFF0000).get())
        .set(ZvThemeElement::Panel, ZvThemeAttribute::FontColor, argbColour(0xFF00FF00).get())
        .set(ZvThemeElement::Panel, ZvThemeAttribute::FocusColor2, argbColour(0xFF0000FF).get())
        .set(ZvThemeElement::Panel, ZvThemeAttribute::Font, font.get());
    // Kept to compare identity: an untitled panel must hold on to the same font object, not merely
    // an equal one.
    ZvFont* fontBefore = panel->titleCell()->font();
    panel->setTitled(false);
    panel->applyTheme(builder.theme.get());
    EXPECT_TRUE(panel->backgroundColor()->isEqualToColor(argbColour(0xFF102030).get()));
    EXPECT_TRUE(panel->titleBarColor()->isEqualToColor(ZvColor::colorWithCalibratedRed(1, 1, 1, 1).get()));
    EXPECT_TRUE(panel->fontColor()->isEqualToColor(ZvColor::colorWithCalibratedRed(0, 0, 0, 1).get()));
    // The index counts from 0, so 1 refers to FocusColor2 of the theme.
    EXPECT_FALSE(panel->focusColor(1));
    EXPECT_EQ(panel->titleCell()->font(), fontBefore);
    panel->setTitled(true);
    // The theme is applied again after the switch, and this time the title font and focus colour
    // are taken over.
    panel->applyTheme(builder.theme.get());
    EXPECT_EQ(panel->titleCell()->font(), font.get());
    EXPECT_TRUE(panel->focusColor(1));
}

TEST_F(ZvPanelTest, ThemeRedisplaysOnlyForRealChanges)
{
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvPanel> panel = ZvPanel::panelWithFrame({10, 10, 200, 100});
    place(panel.get());
    struct Case
    {
        const char* name;
        ZvObjectPtr<ZvColor> background;
        bool redisplays;
    };
    // Each row is compared with the background the rows before it left, so their order matters.
    // The first differs from the default grey by only 0.001 per channel and counts as equal. The
    // second looks the same but is a white-scale colour and not an RGB one, which counts as a
    // change.
    const Case cases[] = {
        {"same RGB within tolerance", ZvColor::colorWithCalibratedRed(0.501f, 0.5f, 0.499f, 1), false},
        {"grey of the same value", ZvColor::colorWithCalibratedWhite(0.5f, 1), true},
        {"a different colour", ZvColor::colorWithCalibratedRed(0.2f, 0.5f, 0.5f, 1), true},
    };
    for (const Case& c : cases) {
        // Called for its painting and not for the value: no redisplay may be pending when the
        // theme is applied.
        pixelAt(0, 0);
        ThemeBuilder builder;
        builder.set(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor, c.background.get());
        panel->setTitled(false);   // no font reset, which always redisplays
        panel->applyTheme(builder.theme.get());
        EXPECT_EQ(panel->needsDisplay(), c.redisplays) << c.name;
    }
}

TEST_F(ZvPanelTest, ThemeWithoutAFontResetsTheTitleFontEveryTime)
{
    ZvObjectPtr<ZvPanel> panel = ZvPanel::panelWithFrame({10, 10, 200, 100});
    ThemeBuilder builder;
    builder.set(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor, argbColour(0xFF102030).get());
    // A size that differs from the default, so the reset to 11 can be seen.
    panel->titleCell()->setFont(ZvFont::defaultFontWithSize(30).get());
    panel->applyTheme(builder.theme.get());
    ZvFont* font = panel->titleCell()->font();
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->fontName()->isEqualToString(ZvString::stringWithWideChars(u"Tahoma").get()));
    EXPECT_EQ(font->size(), 11);
    EXPECT_EQ(font->style(), ZvFontStyleBold);
    // A null theme returns early, so even the font object stays the same and the reset isn't run.
    panel->applyTheme(nullptr);   // nothing happens
    EXPECT_EQ(panel->titleCell()->font(), font);
}
