/*
 * Checks how a theme gets its values, writes them to a property list and takes them back from one.
 * The fixture gives its tests a private theme filled with the built-in values, so what one test
 * changes does not reach the next. Small helpers assemble property-list text, write it into the
 * test home folder and hand its path to loadFromFile; the tests then read values back by element
 * and attribute. Loading works per element: one named in the file replaces the built-in one whole,
 * the others stay, and a refused file changes neither values nor name.
 */
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvTheme.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// These helpers return owning pointers. Calling .get() on the result inside an argument list is
// fine, because the temporary lives until the end of the full expression; storing that raw pointer
// for later would not be.
ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }
ZvObjectPtr<ZvString> path(const std::string& file) { return ZvString::stringWithUTF8String(file.c_str()); }

std::string homeFile(const std::string& name) { return TestHome::path() + "/" + name; }

// Binary mode keeps the bytes as given. The stream closes when the function returns, so the
// contents are on file before a loader opens it.
void writeFile(const std::string& file, const std::string& contents)
{
    std::ofstream out(file, std::ios::binary);
    out << contents;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// fails instead of crashing.
std::string readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Each argument is a whole XML element, not a bare number, so a test can pass a value of the wrong
// type such as a string. A null pointer leaves that component out of the entry.
std::string colourEntry(const char* r, const char* g, const char* b, const char* a)
{
    std::string entry = "<dict><key>ClassType</key><string>ZvColor</string>";
    if (r)
        entry += std::string("<key>R</key>") + r;
    if (g)
        entry += std::string("<key>G</key>") + g;
    if (b)
        entry += std::string("<key>B</key>") + b;
    if (a)
        entry += std::string("<key>A</key>") + a;
    return entry + "</dict>";
}

// The version is also a whole XML element, which lets a test write it as a string. The elements
// text goes unchanged into the top-level dictionary, beside the version keys.
std::string themeFile(const std::string& version, const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>ThemeVersionMajor</key>" + version + "<key>ThemeVersionMinor</key><integer>0</integer>" + elements +
           "</dict></plist>\n";
}

// The cast is unchecked, so the caller must know that the attribute holds a colour. A missing
// attribute comes back as null and has to be tested before use.
ZvColor* colourOf(ZvTheme* theme, ZvThemeElement element, ZvThemeAttribute attribute)
{
    return static_cast<ZvColor*>(theme->attribute(element, attribute));
}

// A private theme object starting from the built-in one.
class ZvThemeTest : public testing::Test
{
protected:
    // Works on a fresh object instead of currentTheme(), so loading files and setting attributes
    // here leaves the shared theme alone.
    void SetUp() override { theme = ZvObjectPtr<ZvTheme>::adopt(ZvTheme::alloc()->loadDefaultTheme()); }

    ZvObjectPtr<ZvTheme> theme;
};

} // namespace

TEST_F(ZvThemeTest, DefaultThemeHoldsTheBuiltInValues)
{
    ZvColor* desktop = colourOf(theme.get(), ZvThemeElement::Desktop, ZvThemeAttribute::BackgroundColor);
    ASSERT_TRUE(desktop);
    // 0.09765625 is 25/256 and the panel's 0.15625 is 40/256. Both are exact in a float, so they
    // also survive being written as text.
    EXPECT_FLOAT_EQ(desktop->redComponent(), 0.09765625f);
    ZvColor* listFont = colourOf(theme.get(), ZvThemeElement::ListView, ZvThemeAttribute::FontColor);
    EXPECT_FLOAT_EQ(listFont->redComponent(), 0.945f);
    ZvColor* loop = colourOf(theme.get(), ZvThemeElement::WaveView, ZvThemeAttribute::LoopFill);
    EXPECT_FLOAT_EQ(loop->alphaComponent(), 0.1f);
    auto* panelFont = static_cast<ZvFont*>(theme->attribute(ZvThemeElement::Panel, ZvThemeAttribute::Font));
    ASSERT_TRUE(panelFont);
    EXPECT_TRUE(panelFont->fontName()->isEqualToString(text(u"Tahoma").get()));
    EXPECT_EQ(panelFont->size(), 11);
    EXPECT_EQ(panelFont->style(), 1);
    // Not every element holds every attribute. An absent one answers null, and the comparison loop
    // in the reload test relies on that.
    EXPECT_FALSE(theme->attribute(ZvThemeElement::WaveView, ZvThemeAttribute::Bar));
    EXPECT_FALSE(theme->attribute(ZvThemeElement::ListView, ZvThemeAttribute::GridColor));
    EXPECT_EQ(theme->elements()->count(), 15u);
}

TEST_F(ZvThemeTest, CurrentThemeIsTheDefaultAfterStart)
{
    // Reads the shared theme, not the fixture's own, so it shows what start-up has set.
    ZvTheme* current = ZvTheme::currentTheme();
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->elementForName(ZvThemeElementName(ZvThemeElement::Filter)));
    EXPECT_STREQ(ZvThemeAttributeName(ZvThemeAttribute::ArrowPushedSecondColor)->UTF8String(),
                 "Arrow Pushed Second Color");
}

TEST_F(ZvThemeTest, SavedDefaultReadsInPythonAndReloadsEqual)
{
    const std::string file = homeFile("saved.theme");
    // A successful save also names the theme after the file, as the next check shows.
    ASSERT_TRUE(theme->saveToFile(path(file).get()));
    EXPECT_STREQ(theme->name()->UTF8String(), "saved"); // the last path component, without extension

    // Python's own property-list reader must take the file.
    const std::string script = "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                               "c=d['Desktop']['Background Color']; f=d['Panel']['Font']; "
                               "print(d['ThemeVersionMajor'], c['ClassType'], '%.8f' % c['R'], f['Name'], f['Size'], "
                               "f['Style'], len(d))";
    // The script quotes its strings with single quotes so that it can stand inside the shell's
    // double quotes. The theme's path arrives as sys.argv[1].
    const std::string command = "python3 -c \"" + script + "\" " + file + " > " + homeFile("python.out");
    // Python exits with a non-zero status when plistlib rejects the file or a key is missing, so
    // this line alone already proves that the file can be read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The size prints as 11.0 because it is stored as a real, the style as 1 because it is an
    // integer. The closing 17 is the number of top-level keys: the fifteen elements leave two for
    // keys such as ThemeVersionMajor.
    EXPECT_EQ(readFile(homeFile("python.out")), "1 ZvColor 0.09765625 Tahoma 11.0 1 17\n");

    // Not filled with the defaults first, so a value lost in saving cannot be hidden by a built-in
    // one.
    auto reloaded = ZvObjectPtr<ZvTheme>::adopt(ZvTheme::alloc());
    ASSERT_TRUE(reloaded->loadFromFile(path(file).get()));
    // Walks the full grid of elements and attributes, so an attribute that turns up in the wrong
    // place is caught as well as one that is lost.
    for (int e = 0; e < int(ZvThemeElement::Count); ++e) {
        for (int a = 0; a < int(ZvThemeAttribute::Count); ++a) {
            ZvObject* original = theme->attribute(ZvThemeElement(e), ZvThemeAttribute(a));
            ZvObject* loaded = reloaded->attribute(ZvThemeElement(e), ZvThemeAttribute(a));
            // Both must be present or both absent. ASSERT ends the test on a mismatch, before a
            // null could be used below.
            ASSERT_EQ(original == nullptr, loaded == nullptr) << e << "/" << a;
            if (!original)
                continue;
            if (original->isKindOfClass(&ZvFont::classRecord)) {
                auto* before = static_cast<ZvFont*>(original);
                auto* after = static_cast<ZvFont*>(loaded);
                EXPECT_TRUE(before->fontName()->isEqualToString(after->fontName()));
                EXPECT_EQ(before->size(), after->size());
                EXPECT_EQ(before->style(), after->style());
            } else {
                auto* before = static_cast<ZvColor*>(original);
                auto* after = static_cast<ZvColor*>(loaded);
                // The components pass through decimal text on the way, so they are compared with a
                // small tolerance and not for equality.
                EXPECT_NEAR(before->redComponent(), after->redComponent(), 1e-8);
                EXPECT_NEAR(before->greenComponent(), after->greenComponent(), 1e-8);
                EXPECT_NEAR(before->blueComponent(), after->blueComponent(), 1e-8);
                EXPECT_NEAR(before->alphaComponent(), after->alphaComponent(), 1e-8);
            }
        }
    }
    EXPECT_STREQ(reloaded->name()->UTF8String(), "saved"); // the last path component, without extension
}

TEST_F(ZvThemeTest, DefaultThemeMarkerRestoresAndKeepsTheName)
{
    const std::string file = homeFile("panel");
    writeFile(file, themeFile("<integer>1</integer>",
                              "<key>Panel</key><dict><key>Background Color</key>" +
                                  colourEntry("<real>1</real>", "<real>0</real>", "<real>0</real>", "<real>1</real>") +
                                  "</dict>"));
    // The file gives the panel just a red background, so this load both changes that colour and
    // drops the panel's other attributes. That leaves two things for the marker to bring back.
    ASSERT_TRUE(theme->loadFromFile(path(file).get()));
    EXPECT_EQ(colourOf(theme.get(), ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor)->redComponent(), 1);
    // No such file is written here: the last path component alone selects the built-in values. Red
    // goes from 1 back to 0.15625 and FocusColor1 returns, while the name stays that of the file
    // loaded before.
    ASSERT_TRUE(theme->loadFromFile(text(u"/themes/<Default theme>").get()));
    EXPECT_FLOAT_EQ(colourOf(theme.get(), ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor)->redComponent(),
                    0.15625f);
    EXPECT_TRUE(theme->attribute(ZvThemeElement::Panel, ZvThemeAttribute::FocusColor1));
    EXPECT_STREQ(theme->name()->UTF8String(), "panel");
}

TEST_F(ZvThemeTest, FileWithOnlyPanelReplacesOnlyThePanel)
{
    const std::string file = homeFile("only-panel");
    writeFile(file, themeFile("<integer>1</integer>",
                              "<key>Panel</key><dict><key>Background Color</key>" +
                                  colourEntry("<real>0.25</real>", "<real>0.5</real>", "<real>0.75</real>",
                                              "<real>1</real>") +
                                  "<key>Title Bar Color</key><dict><key>ClassType</key><string>ZvWhiteColor</string>"
                                  "<key>W</key><real>0.5</real><key>A</key><real>1</real></dict>"
                                  "<key>Font</key><dict><key>ClassType</key><string>ZvFont</string></dict></dict>"));
    // Kept to compare pointers after the load: an element the file does not mention must remain
    // the very same dictionary, not an equal copy.
    ZvDictionary* buttonBefore = theme->elementForName(ZvThemeElementName(ZvThemeElement::Button));
    ASSERT_TRUE(theme->loadFromFile(path(file).get()));
    ZvColor* background = colourOf(theme.get(), ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor);
    EXPECT_EQ(background->greenComponent(), 0.5f);
    ZvColor* titleBar = colourOf(theme.get(), ZvThemeElement::Panel, ZvThemeAttribute::TitleBarColor);
    // The class named in the file decides the class of the object, so a white colour stays one and
    // is not turned into red, green and blue.
    EXPECT_TRUE(titleBar->isKindOfClass(&ZvWhiteColor::classRecord));
    EXPECT_EQ(titleBar->whiteComponent(), 0.5f);
    auto* font = static_cast<ZvFont*>(theme->attribute(ZvThemeElement::Panel, ZvThemeAttribute::Font));
    ASSERT_TRUE(font); // a font without fields reads as Tahoma 11, style 0
    EXPECT_TRUE(font->fontName()->isEqualToString(text(u"Tahoma").get()));
    EXPECT_EQ(font->size(), 11);
    EXPECT_EQ(font->style(), 0);
    // The built-in panel has this attribute and the file does not. Its absence shows that a loaded
    // element replaces the old one and is not merged with it.
    EXPECT_FALSE(theme->attribute(ZvThemeElement::Panel, ZvThemeAttribute::FocusColor1));
    EXPECT_EQ(theme->elementForName(ZvThemeElementName(ZvThemeElement::Button)), buttonBefore);
    EXPECT_STREQ(theme->name()->UTF8String(), "only-panel");
}

TEST_F(ZvThemeTest, BrokenFilesAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char* name;
        std::string contents;
    };
    const std::string panel = "<key>Panel</key><dict><key>Background Color</key>" +
                              colourEntry("<real>1</real>", "<real>1</real>", "<real>1</real>", "<real>1</real>") +
                              "</dict>";
    // The first three files carry a well-formed panel, so the version alone is the ground for
    // refusing them: it must be there, be an integer and be 1. The others fail earlier, as text
    // that is no property list or has an array at the top.
    const Case cases[] = {
        {"version2", themeFile("<integer>2</integer>", panel)},
        {"noversion", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + panel + "</dict></plist>"},
        {"stringversion", themeFile("<string>1</string>", panel)},
        {"notplist", "this is not a property list"},
        {"empty", ""},
        {"array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    for (const Case& c : cases) {
        const std::string file = homeFile(c.name);
        writeFile(file, c.contents);
        EXPECT_FALSE(theme->loadFromFile(path(file).get())) << c.name;
        // The panels in these files would set red to 1, so reading 0.15625 proves that nothing was
        // taken over before the refusal. The same theme serves all cases, so a leak from one would
        // also show in the next.
        EXPECT_FLOAT_EQ(colourOf(theme.get(), ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor)->redComponent(),
                        0.15625f)
            << c.name;
        EXPECT_EQ(theme->name()->length(), 0u) << c.name;
    }
    EXPECT_FALSE(theme->loadFromFile(path(homeFile("missing.theme")).get()));
}

TEST_F(ZvThemeTest, IncompleteOrDeepEntriesAreSkipped)
{
    const std::string file = homeFile("partial.theme");
    const std::string one = "<real>1</real>";
    // Value lacks red, Warning has a string for red, Border Color lacks alpha and Font has a
    // string for its size. Background Color nests too deep, Fill names an unknown class and
    // Outline is no dictionary. Critical is the one whole entry, placed among the bad ones so that
    // a loader that stopped at the first of them would miss it.
    writeFile(file,
              themeFile("<integer>1</integer>",
                        "<key>Meter</key><dict>"
                        "<key>Value</key>" + colourEntry(nullptr, one.c_str(), one.c_str(), one.c_str()) +
                        "<key>Warning</key>" + colourEntry("<string>red</string>", one.c_str(), one.c_str(), one.c_str()) +
                        "<key>Critical</key>" + colourEntry(one.c_str(), "<real>0</real>", "<real>0</real>", one.c_str()) +
                        "<key>Border Color</key><dict><key>ClassType</key><string>ZvWhiteColor</string>"
                        "<key>W</key><real>0.5</real></dict>"
                        "<key>Font</key><dict><key>ClassType</key><string>ZvFont</string>"
                        "<key>Size</key><string>big</string></dict>"
                        "<key>Background Color</key><dict><key>Nested</key><dict><key>Deeper</key>" +
                        colourEntry(one.c_str(), one.c_str(), one.c_str(), one.c_str()) +
                        "</dict></dict>"
                        "<key>Fill</key><dict><key>ClassType</key><string>ZvPattern</string></dict>"
                        "<key>Outline</key><string>not a value</string>"
                        "</dict>"
                        "<key>Stray</key>" + colourEntry(one.c_str(), one.c_str(), one.c_str(), one.c_str())));
    // The load still succeeds: bad entries cost themselves, not the file.
    ASSERT_TRUE(theme->loadFromFile(path(file).get()));
    ZvDictionary* meter = theme->elementForName(ZvThemeElementName(ZvThemeElement::Meter));
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->count(), 1u); // only the complete Critical colour
    EXPECT_EQ(colourOf(theme.get(), ZvThemeElement::Meter, ZvThemeAttribute::Critical)->greenComponent(), 0);
    // Stray is a colour placed where an element belongs. It holds no attribute entries, so no
    // element is made from it.
    EXPECT_FALSE(theme->elementForName(text(u"Stray").get()));
}

TEST_F(ZvThemeTest, SetAttributeOnlyTouchesExistingElements)
{
    auto red = ZvColor::colorWithCalibratedRed(1, 0, 0, 1);
    // An unknown element name is ignored without an error, and no element is created for it.
    theme->setAttribute(text(u"No Such Element").get(), ZvThemeAttributeName(ZvThemeAttribute::Fill), red.get());
    EXPECT_FALSE(theme->elementForName(text(u"No Such Element").get()));
    ZvDictionary* before = theme->elementForName(ZvThemeElementName(ZvThemeElement::Filter));
    // Copied into a local before the change, so the check holds whether the dictionary is altered
    // in place or replaced by a new one.
    const uint32_t count = before->count();
    theme->setAttribute(ZvThemeElementName(ZvThemeElement::Filter), ZvThemeAttributeName(ZvThemeAttribute::Bar),
                        red.get());
    ZvDictionary* after = theme->elementForName(ZvThemeElementName(ZvThemeElement::Filter));
    EXPECT_EQ(after->count(), count + 1);
    // Compares pointers: the theme holds the colour object it was given, not a copy.
    EXPECT_EQ(colourOf(theme.get(), ZvThemeElement::Filter, ZvThemeAttribute::Bar), red.get());
}

TEST_F(ZvThemeTest, FailedSaveAnswersFalseAndKeepsTheOldFile)
{
    const std::string folder = homeFile("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string file = folder + "/kept.theme";
    writeFile(file, "old contents");
    // Mode 0555 forbids creating or renaming entries in the folder, yet an existing file could
    // still be rewritten in place. The expected refusal therefore means that saving has to make a
    // new entry there.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    if (access(folder.c_str(), W_OK) == 0) {
        // Running as root: permissions do not stop writes, so use a path whose folder is a file.
        chmod(folder.c_str(), 0755);
        // Here kept.theme is an ordinary file used as if it were a folder, which fails for root
        // too.
        EXPECT_FALSE(theme->saveToFile(path(file + "/inside.theme").get()));
    } else {
        EXPECT_FALSE(theme->saveToFile(path(file).get()));
        // Write permission is given back so that the folder can be cleaned up afterwards.
        chmod(folder.c_str(), 0755);
    }
    EXPECT_EQ(readFile(file), "old contents");
    // A successful save would have named the theme "kept"; a failed one leaves the name empty.
    EXPECT_EQ(theme->name()->length(), 0u);
}
