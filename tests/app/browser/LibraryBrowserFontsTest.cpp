// The browser's fonts under a theme: each theme element's "Font" gives its widgets a face, drawn
// at the window's own font size in normal weight; the list rows, the missing-file italics, the
// headers, the search box and the tree follow, and so do the row heights. The browser stands
// alone on a plain window here; the theme is loaded from a file as the theme page does.
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvTrackListModel.h"
#include "gui/ZvFont.h"
#include "gui/ZvTheme.h"
#include "tests/support/TestHome.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

using namespace Zelvora;

namespace {

// A theme element with one font entry; size and style are what a theme file may carry, the
// browser takes only the face.
std::string fontElement(const char* element, const char* face, int size, int style)
{
    return std::string("<key>") + element + "</key><dict><key>Font</key><dict><key>ClassType</key>"
           "<string>ZvFont</string><key>Name</key><string>" + face + "</string><key>Size</key><real>" +
           std::to_string(size) + "</real><key>Style</key><integer>" + std::to_string(style) +
           "</integer></dict></dict>";
}

// An element with a colour and no font.
std::string colourOnlyElement(const char* element)
{
    return std::string("<key>") + element + "</key><dict><key>Background Color</key><dict><key>ClassType</key>"
           "<string>ZvColor</string><key>R</key><real>0.5</real><key>G</key><real>0.1</real><key>B</key>"
           "<real>0.1</real><key>A</key><real>1</real></dict></dict>";
}

// Writes the theme file and makes it the current theme.
void loadTheme(const std::string& name, const std::string& elements)
{
    const std::string path = TestHome::path() + "/" + name + ".theme";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>ThemeVersionMajor</key><integer>1</integer>"
                           "<key>ThemeVersionMinor</key><integer>0</integer>"
                        << elements << "</dict></plist>\n";
    ASSERT_TRUE(Gui::ZvTheme::currentTheme()->loadFromFile(ZvString::stringWithUTF8String(path.c_str()).get()));
}

// The family a font really draws with.
QString drawn(const QFont& font) { return QFontInfo(font).family(); }

class BrowserFontsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        host.resize(1000, 600);
        browser = std::make_unique<ZvLibraryBrowser>(&host);
        browser->createFonts(12);
        browser->createColors();
        browser->createSearchField({820, 10, 165, 18});
        browser->createPlaylistTree({10, 40, 200, 400});
        browser->createTrackList({240, 40, 740, 300});
        browser->createWaitList({240, 360, 740, 200});
        browser->treeModel()->appendRow(new QStandardItem(QStringLiteral("All Tracks")));
        browser->trackModel()->setItemCount(3);
    }

    void TearDown() override
    {
        browser.reset();
        Gui::ZvTheme::currentTheme()->loadDefaultTheme();
    }

    // The font the track list hands its row's cells.
    QFont rowFont(int row) const
    {
        ZvTrackListModel* model = browser->trackModel();
        return model->data(model->index(row, 0), Qt::FontRole).value<QFont>();
    }

    int treeRowHeight() const
    {
        QTreeView* tree = browser->playlistTree();
        return tree->visualRect(browser->treeModel()->index(0, 0)).height();
    }

    QWidget host;
    std::unique_ptr<ZvLibraryBrowser> browser;
};

// A themed font of `face` at the browser's size, as the rows should get it.
QFont expectedFont(const char* face, int size, bool italic = false)
{
    QFont font(QString::fromUtf8(face));
    font.setPixelSize(size);
    font.setItalic(italic);
    return font;
}

TEST_F(BrowserFontsTest, EachElementsFontFaceReachesItsWidgetsAtTheWindowsSize)
{
    // Bold and 30 pixels in the theme: the browser keeps its own size and normal weight.
    loadTheme("fonts", fontElement("ListView", "Liberation Serif", 30, Gui::ZvFontStyleBold) +
                           fontElement("Column Header", "Liberation Mono", 9, 0) +
                           fontElement("Edit Field", "DejaVu Serif", 20, 0) +
                           fontElement("TreeView", "DejaVu Sans Mono", 14, Gui::ZvFontStyleItalic));
    browser->setMissingFileMarks(false, {false, true, false});
    browser->applyTheme();

    struct Case
    {
        const char* what;
        QFont font;
        const char* face;
        bool italic;
    };
    const Case cases[] = {
        {"track list", browser->trackList()->font(), "Liberation Serif", false},
        {"wait list", browser->waitList()->font(), "Liberation Serif", false},
        {"a row's cells", rowFont(0), "Liberation Serif", false},
        {"a missing file's row", rowFont(1), "Liberation Serif", true},
        {"track list header", browser->trackList()->horizontalHeader()->font(), "Liberation Mono", false},
        {"wait list header", browser->waitList()->horizontalHeader()->font(), "Liberation Mono", false},
        {"search box", browser->searchField()->font(), "DejaVu Serif", false},
        {"tree", browser->playlistTree()->font(), "DejaVu Sans Mono", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(drawn(c.font), QString::fromUtf8(c.face));
        EXPECT_EQ(c.font.pixelSize(), 12);
        EXPECT_EQ(c.font.weight(), QFont::Normal);
        EXPECT_EQ(c.font.italic(), c.italic);
    }
}

TEST_F(BrowserFontsTest, AThemedFaceStaysWhenTheSizeChangesAndRowsFollowIt)
{
    browser->setFontSize(18);
    const int defaultRows = browser->trackList()->verticalHeader()->defaultSectionSize();
    loadTheme("sized", fontElement("ListView", "Liberation Serif", 11, 0) +
                           fontElement("TreeView", "Liberation Sans", 11, 0) +
                           fontElement("Column Header", "Liberation Mono", 11, 0));
    browser->applyTheme();
    // At 18 pixels the two faces' lines differ: the rows take the themed face's.
    const int themedRows = QFontMetrics(expectedFont("Liberation Serif", 18)).height() + 2;
    ASSERT_NE(themedRows, defaultRows) << "the faces must tell the heights apart";
    EXPECT_EQ(browser->trackList()->verticalHeader()->defaultSectionSize(), themedRows);
    EXPECT_EQ(browser->waitList()->verticalHeader()->defaultSectionSize(), themedRows);
    EXPECT_EQ(treeRowHeight(), 21) << "18 x 1.2, the fraction dropped";

    browser->setFontSize(14);
    EXPECT_EQ(drawn(browser->trackList()->font()), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(browser->trackList()->font().pixelSize(), 14);
    EXPECT_EQ(drawn(rowFont(0)), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(drawn(browser->trackList()->horizontalHeader()->font()), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(drawn(browser->playlistTree()->font()), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(browser->playlistTree()->font().pixelSize(), 14);
    EXPECT_EQ(browser->trackList()->verticalHeader()->defaultSectionSize(),
              QFontMetrics(expectedFont("Liberation Serif", 14)).height() + 2);
}

TEST_F(BrowserFontsTest, AThemeWithoutFontsKeepsTheFacesAndTheBuiltInOneGivesTheStartingFace)
{
    loadTheme("first", fontElement("ListView", "Liberation Serif", 11, 0) +
                           fontElement("Edit Field", "Liberation Mono", 11, 0));
    browser->applyTheme();
    ASSERT_EQ(drawn(browser->trackList()->font()), QStringLiteral("Liberation Serif"));

    // Colours only: the faces stay.
    loadTheme("colours", colourOnlyElement("ListView") + colourOnlyElement("Edit Field"));
    browser->applyTheme();
    EXPECT_EQ(drawn(browser->trackList()->font()), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(drawn(browser->searchField()->font()), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(browser->trackList()->palette().color(QPalette::Base), QColor::fromRgbF(0.5f, 0.1f, 0.1f));

    // The built-in theme's "Tahoma" is the face the browser starts with.
    Gui::ZvTheme::currentTheme()->loadDefaultTheme();
    browser->applyTheme();
    auto tahoma = Gui::ZvFont::fontWithName(ZvString::stringWithUTF8String("Tahoma").get(), 11, 0);
    ASSERT_TRUE(tahoma);
    for (const QFont& font : {browser->trackList()->font(), browser->searchField()->font(),
                              browser->playlistTree()->font(), browser->waitList()->horizontalHeader()->font()})
        EXPECT_EQ(drawn(font), drawn(*tahoma->nativeFont()));
}

} // namespace
