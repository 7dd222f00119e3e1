// The theme at start-up: the main window's 20th tick gives the hosted search box, tree and lists
// the current theme's colours and font faces, which a theme loaded before the window reaches
// no other way.
#include "app/browser/ZvLibraryBrowser.h"
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvTheme.h"
#include "tests/app/browser/BrowserFixture.h"

#include <QFontInfo>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>

using namespace Zelvora;
using namespace ProgramTest;

namespace {

// Changes the shared theme first, builds the window to one tick short of the theme's arrival, and
// then lets that tick run. The widgets' fonts and palette are read on both sides of it, so the
// change can be pinned to the tick. The theme outlives the window, so it is reset after each test.
class WindowThemeTest : public BrowserFixture
{
protected:
    void TearDown() override
    {
        BrowserFixture::TearDown();
        Gui::ZvTheme::currentTheme()->loadDefaultTheme();
    }

    // The theme is changed in place, and no widget is told of it here.
    static void setFont(const char* element, const char* face)
    {
        Gui::ZvTheme::currentTheme()->setAttribute(zv(element).get(), zv("Font").get(),
                                                   Gui::ZvFont::fontWithName(zv(face).get(), 11, 0).get());
    }
};

TEST_F(WindowThemeTest, TheTwentiethTickGivesTheHostedWidgetsTheThemesFontsAndColours)
{
    setFont("ListView", "Liberation Serif");
    setFont("TreeView", "DejaVu Sans Mono");
    setFont("Edit Field", "Liberation Mono");
    Gui::ZvTheme::currentTheme()->setAttribute(zv("ListView").get(), zv("Background Color").get(),
                                               Gui::ZvColor::colorWithCalibratedRed(0.4f, 0.1f, 0.2f, 1).get());
    // Stops at tick 19, so the single tick below is the 20th. The theme must be set before this,
    // as it stands for one loaded before the window.
    build(19);
    ZvLibraryBrowser* browser = window->libraryBrowser();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(browser->trackList());
    // QFontInfo names the face really in use, not the one asked for, so a face missing from the
    // machine fails the checks.
    const auto family = [](QWidget* widget) { return QFontInfo(widget->font()).family(); };
    EXPECT_NE(family(browser->trackList()), QStringLiteral("Liberation Serif")) << "not before the tick";

    ticks(1);
    EXPECT_EQ(family(browser->trackList()), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(family(browser->waitList()), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(family(browser->playlistTree()), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(family(browser->searchField()), QStringLiteral("Liberation Mono"));
    // The size comes from the browser's own setting, not from the 11 given to the theme's fonts.
    EXPECT_EQ(browser->trackList()->font().pixelSize(), browser->fontSize());
    EXPECT_EQ(browser->trackList()->palette().color(QPalette::Base), QColor::fromRgbF(0.4f, 0.1f, 0.2f));
}

} // namespace
