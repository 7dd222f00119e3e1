// The Theme page: theme files in the themes folder (add, save, delete, reset, import, export)
// lose nothing, names cannot leave the folder, colour edits reach the current theme, and the
// colour banks persist.
#include "tests/app/preferences/PreferencesFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvColor.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvTheme.h"
#include "tests/support/TestHome.h"

#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace PreferencesTesting;
namespace fs = std::filesystem;

namespace {

class ThemeChanges : public ZvNotificationObserver
{
public:
    ThemeChanges()
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, zv("ZvThemeChanged").get(), nullptr);
    }
    ~ThemeChanges() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification*) override { ++count; }
    int count = 0;
};

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ThemePageTest : public SheetTest
{
protected:
    void SetUp() override
    {
        SheetTest::SetUp();
        if (HasFatalFailure())
            return;
        themes = fs::path(utf8(ZvPageTheme::themesFolder().get()));
        fs::remove_all(themes);
        ZvTheme::currentTheme()->loadFromFile(zv("/<Default theme>").get());
        names.clear();
        ZvPageTheme::setFileDialogs({[this](const ZvString*) -> ZvObjectPtr<ZvString> {
                                         if (names.empty())
                                             return nullptr;
                                         auto name = zv(names.front());
                                         names.pop_front();
                                         return name;
                                     },
                                     [this] {
                                         auto files = ZvMutableArray::arrayWithCapacity(4);
                                         for (const auto& file : imports)
                                             files->addObject(zv(file).get());
                                         return ZvObjectPtr<ZvArray>(files);
                                     },
                                     [this](const ZvString*) { return exportTo.empty() ? nullptr : zv(exportTo); }});
    }
    void TearDown() override
    {
        ZvPageTheme::setFileDialogs({});
        if (ZvTheme::currentTheme())
            ZvTheme::currentTheme()->loadFromFile(zv("/<Default theme>").get());
        SheetTest::TearDown();
    }
    ZvPageTheme& openTheme()
    {
        sheet->open(nullptr);
        sheet->showPage(ZvAppPreferences::Theme);
        return sheet->theme();
    }
    void addTheme(const std::string& name)
    {
        names.push_back(name);
        click(sheet->theme(), ZvPageTheme::kAdd);
    }
    std::string storedThemeFile()
    {
        auto preferences = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
        auto value = preferences->objectForKey(zv("Theme").get());
        auto* stored = dynamic_cast<ZvDictionary*>(value.get());
        if (!stored)
            return "<none>";
        return utf8(dynamic_cast<ZvString*>(stored->objectForKey(zv("FileName").get())));
    }
    // Selects an element and a colour attribute of it.
    void chooseAttribute(const std::string& element, const std::string& attribute)
    {
        pick(sheet->theme(), ZvPageTheme::kElements, element);
        pick(sheet->theme(), ZvPageTheme::kAttributes, attribute);
    }

    fs::path themes;
    std::deque<std::string> names;
    std::vector<std::string> imports;
    std::string exportTo;
};

TEST_F(ThemePageTest, BuiltInThemeCannotBeEdited)
{
    ZvPageTheme& page = openTheme();
    EXPECT_TRUE(fs::is_directory(themes)) << "the folder is made on opening";
    EXPECT_EQ(text(page, ZvPageTheme::kThemes), "<Default theme>");
    for (int32_t id : {ZvPageTheme::kElements, ZvPageTheme::kAttributes, ZvPageTheme::kSave, ZvPageTheme::kDelete,
                       ZvPageTheme::kReset, ZvPageTheme::kExport})
        EXPECT_FALSE(page.isItemEnabled(id)) << id;
    auto elements = entries(page, ZvPageTheme::kElements);
    ASSERT_EQ(elements.size(), 16u);
    EXPECT_EQ(elements[0], "<None selected>");
    EXPECT_EQ(elements[1], "Desktop");
    EXPECT_EQ(elements[15], "Filter");
    EXPECT_FALSE(page.isModified());
}

TEST_F(ThemePageTest, AddedThemeBecomesCurrentAndEditable)
{
    ZvPageTheme& page = openTheme();
    addTheme("Dark");
    EXPECT_TRUE(fs::exists(themes / "Dark.xml"));
    EXPECT_EQ(text(page, ZvPageTheme::kThemes), "Dark");
    EXPECT_EQ(storedThemeFile(), (themes / "Dark.xml").string());
    EXPECT_TRUE(page.isItemEnabled(ZvPageTheme::kElements));
    EXPECT_TRUE(page.isItemEnabled(ZvPageTheme::kSave));

    // A theme whose name another begins with is its own entry.
    addTheme("Dark Blue");
    EXPECT_EQ(entries(page, ZvPageTheme::kThemes),
              (std::vector<std::string>{"<Default theme>", "Dark", "Dark Blue"}));
    pick(page, ZvPageTheme::kThemes, "Dark");
    click(page, ZvPageTheme::kDelete);
    EXPECT_EQ(entries(page, ZvPageTheme::kThemes), (std::vector<std::string>{"<Default theme>", "Dark Blue"}));
    EXPECT_FALSE(fs::exists(themes / "Dark.xml"));
    EXPECT_TRUE(fs::exists(themes / "Dark Blue.xml"));
    EXPECT_EQ(text(page, ZvPageTheme::kThemes), "<Default theme>");
    EXPECT_EQ(storedThemeFile(), "") << "the built-in theme is stored as an empty dictionary";
    EXPECT_FALSE(page.isItemEnabled(ZvPageTheme::kElements));
}

TEST_F(ThemePageTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    ZvPageTheme& page = openTheme();
    const auto before = entries(page, ZvPageTheme::kThemes);
    for (const char* name : {"../x", "a/b", "a\\b", ".", "..", ".hidden", "tab\there"}) {
        boxes.clear();
        addTheme(name);
        ASSERT_EQ(boxes.size(), 1u) << name;
        EXPECT_EQ(boxes[0].text, "Could not create new theme") << name;
    }
    EXPECT_EQ(entries(page, ZvPageTheme::kThemes), before);
    EXPECT_FALSE(fs::exists(themes.parent_path() / "x.xml"));
    EXPECT_TRUE(fs::is_empty(themes));

    // Imported names follow the same rule.
    const fs::path outside = fs::path(TestHome::path()) / ".sneaky.xml";
    std::ofstream(outside) << "x";
    imports = {outside.string()};
    click(page, ZvPageTheme::kImport);
    EXPECT_TRUE(fs::is_empty(themes));
    EXPECT_EQ(boxes.back().text, "Import completed, 0 new theme(s) added.");
}

TEST_F(ThemePageTest, ExportOntoItsOwnFileOrAnUnwritableFolderLosesNothing)
{
    ZvPageTheme& page = openTheme();
    addTheme("Night");
    const std::string saved = contents(themes / "Night.xml");
    ASSERT_FALSE(saved.empty());

    exportTo = (themes / "Night.xml").string();
    click(page, ZvPageTheme::kExport);
    EXPECT_EQ(boxes.back().text, "Theme exported.");
    EXPECT_TRUE(contents(themes / "Night.xml") == saved);

    // A destination that cannot be replaced (a folder in the way, whoever runs the test) and one
    // in a folder that does not exist: both fail, and every file stays as it was.
    const fs::path blocked = fs::path(TestHome::path()) / "blocked" / "Night.xml";
    fs::create_directories(blocked);
    std::ofstream(blocked / "inside.txt") << "old export";
    for (const fs::path& target : {blocked, fs::path(TestHome::path()) / "missing" / "Night.xml"}) {
        exportTo = target.string();
        click(page, ZvPageTheme::kExport);
        EXPECT_EQ(boxes.back().text, "Could not export theme") << target;
    }
    EXPECT_TRUE(contents(blocked / "inside.txt") == "old export");
    EXPECT_FALSE(fs::exists(blocked.string() + ".part"));
    EXPECT_TRUE(contents(themes / "Night.xml") == saved);

    const fs::path free = fs::path(TestHome::path()) / "exported.xml";
    exportTo = free.string();
    click(page, ZvPageTheme::kExport);
    EXPECT_TRUE(contents(free) == saved);
}

TEST_F(ThemePageTest, ImportAsksBeforeOverwritingAndCountsWhatItCopied)
{
    ZvPageTheme& page = openTheme();
    addTheme("Club");
    const std::string club = contents(themes / "Club.xml");
    const fs::path source = fs::path(TestHome::path()) / "import";
    fs::create_directories(source);
    fs::copy_file(themes / "Club.xml", source / "Stage.xml", fs::copy_options::overwrite_existing);
    std::ofstream(source / "Club.xml") << "newer club";
    imports = {(source / "Club.xml").string(), (source / "Stage.xml").string()};

    answer(ZvMessageBoxResult::No);
    click(page, ZvPageTheme::kImport);
    EXPECT_TRUE(contents(themes / "Club.xml") == club) << "No keeps the old file";
    EXPECT_TRUE(fs::exists(themes / "Stage.xml"));
    EXPECT_EQ(boxes.back().text, "Import completed, 1 new theme(s) added.");
    auto listed = entries(page, ZvPageTheme::kThemes);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Stage"), 1);

    imports = {(source / "Club.xml").string()};
    answer(ZvMessageBoxResult::Yes);
    click(page, ZvPageTheme::kImport);
    EXPECT_TRUE(contents(themes / "Club.xml") == "newer club");
    listed = entries(page, ZvPageTheme::kThemes);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Club"), 1) << "an overwritten theme keeps its one entry";
}

TEST_F(ThemePageTest, TheImportDialogIsTitledAndOffersThemeFiles)
{
    ZvPageTheme& page = openTheme();
    // The page's own import dialog, answered where the toolkit opens it.
    ZvPageTheme::setFileDialogs({[](const ZvString*) { return ZvObjectPtr<ZvString>(); }, {},
                                 [](const ZvString*) { return ZvObjectPtr<ZvString>(); }});
    std::vector<std::string> asked;
    Gui::ZvSetOpenFilesHandler(
        [&](const ZvString* title, const ZvString*, std::span<const Gui::ZvFileFilter> filters, bool multiple) {
            asked.push_back(utf8(title) + " | " + utf8(Gui::ZvQtNameFilter(filters[0]).get()) + " | " +
                            std::to_string(filters.size()) + (multiple ? " multiple" : " single"));
            return ZvObjectPtr<ZvArray>(ZvMutableArray::arrayWithCapacity(0));
        });
    click(page, ZvPageTheme::kImport);
    Gui::ZvSetOpenFilesHandler({});
    EXPECT_EQ(asked, std::vector<std::string>{"Import Torvex Theme(s) | Torvex Themes (*.xml) | 1 multiple"});
    EXPECT_TRUE(boxes.empty()) << "a cancelled import says nothing";
}

TEST_F(ThemePageTest, ChooserEditsChangeTheThemeAndSaveClearsTheFlagOnlyOnSuccess)
{
    ZvPageTheme& page = openTheme();
    addTheme("Edit");
    ThemeChanges changes;
    chooseAttribute("Panel", "Background Color");
    EXPECT_FALSE(page.isModified()) << "showing a colour is no edit";

    CHueSatChooser* field = page.hueSatChooser();
    ASSERT_TRUE(field);
    field->resize(field->size());
    const QRect plot = field->plot();
    const int before = changes.count;
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(plot.left() + plot.width() / 3, plot.top()));
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(plot.left() + plot.width() / 3, plot.top()));
    EXPECT_GT(changes.count, before);
    EXPECT_TRUE(page.isModified());
    auto* colour = dynamic_cast<ZvColor*>(
        ZvTheme::currentTheme()->attribute(zv("Panel").get(), zv("Background Color").get()));
    ASSERT_TRUE(colour);
    float red = 0, green = 0, blue = 0;
    page.lightnessChooser()->rgb(&red, &green, &blue);
    EXPECT_NEAR(colour->redComponent(), red, 0.002f);
    EXPECT_NEAR(colour->greenComponent(), green, 0.002f);
    EXPECT_NEAR(colour->blueComponent(), blue, 0.002f);

    // Typing 300 in the red field applies 255.
    auto* redEdit = qobject_cast<QLineEdit*>(page.itemWidget(ZvPageTheme::kRed));
    ASSERT_TRUE(redEdit);
    redEdit->setText("300");
    colour = dynamic_cast<ZvColor*>(ZvTheme::currentTheme()->attribute(zv("Panel").get(), zv("Background Color").get()));
    EXPECT_FLOAT_EQ(colour->redComponent(), 1.0f);

    // A save that cannot write (a folder in the file's place) keeps the flag; one that can
    // clears it.
    fs::remove(themes / "Edit.xml");
    fs::create_directories(themes / "Edit.xml" / "in the way");
    click(page, ZvPageTheme::kSave);
    EXPECT_EQ(boxes.back().text, "Could not save theme");
    EXPECT_TRUE(page.isModified());
    fs::remove_all(themes / "Edit.xml");
    click(page, ZvPageTheme::kSave);
    EXPECT_FALSE(page.isModified());
    EXPECT_TRUE(fs::is_regular_file(themes / "Edit.xml"));

    // Reset brings back the saved colour.
    redEdit->setText("0");
    EXPECT_TRUE(page.isModified());
    click(page, ZvPageTheme::kReset);
    EXPECT_FALSE(page.isModified());
    colour = dynamic_cast<ZvColor*>(ZvTheme::currentTheme()->attribute(zv("Panel").get(), zv("Background Color").get()));
    EXPECT_FLOAT_EQ(colour->redComponent(), 1.0f);
}

TEST_F(ThemePageTest, ClosingWithUnsavedEditsAsksEveryTime)
{
    ZvPageTheme& page = openTheme();
    addTheme("Unsaved");
    chooseAttribute("Panel", "Background Color");
    qobject_cast<QLineEdit*>(page.itemWidget(ZvPageTheme::kGreen))->setText("12");
    ASSERT_TRUE(page.isModified());
    boxes.clear();
    answer(ZvMessageBoxResult::No);
    EXPECT_FALSE(sheet->requestClose());
    EXPECT_TRUE(sheet->isOpen());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Theme not saved, close anyway ?");
    answer(ZvMessageBoxResult::Yes);
    EXPECT_TRUE(sheet->requestClose());
    sheet->open(nullptr);
    boxes.clear();
    answer(ZvMessageBoxResult::No);
    EXPECT_FALSE(sheet->requestClose()) << "the flag survives the window";
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(ThemePageTest, ColourBanksRoundTripThroughThePreferences)
{
    ZvPageTheme& page = openTheme();
    ASSERT_EQ(page.selectedBank(), page.bank(0)) << "bank 0 is selected at first";
    CColorBox* box = page.bank(3);
    ASSERT_TRUE(box);
    box->resize(box->size());
    box->grab();
    QTest::mouseClick(box, Qt::LeftButton, Qt::ShiftModifier, box->swatch().center());
    EXPECT_EQ(page.selectedBank(), box) << "shift picks the target without loading it";
    page.lightnessChooser()->setColor(0.6f, 0.3f, 0.8f);
    qobject_cast<QLineEdit*>(page.itemWidget(ZvPageTheme::kAlpha))->setText("128");
    page.setPosition(ZvPageTheme::kAlphaSlider, 128);
    click(page, ZvPageTheme::kSet);
    float red = 0, green = 0, blue = 0;
    page.lightnessChooser()->rgb(&red, &green, &blue);

    sheet->requestClose();
    ZvPageTheme& again = openTheme();
    CColorBox* restored = again.bank(3);
    EXPECT_NEAR(restored->red(), red, 0.006f);
    EXPECT_NEAR(restored->green(), green, 0.006f);
    EXPECT_NEAR(restored->blue(), blue, 0.006f);
    EXPECT_NEAR(restored->alpha(), 128.0f / 255.0f, 0.006f);
    EXPECT_FLOAT_EQ(again.bank(4)->red(), 0.5f) << "banks never set stay grey";

    // Picking the bank loads its colour into the choosers, back through HSL.
    restored->grab();
    QTest::mouseClick(restored, Qt::LeftButton, {}, restored->swatch().center());
    float r = 0, g = 0, b = 0;
    again.lightnessChooser()->rgb(&r, &g, &b);
    EXPECT_NEAR(r, restored->red(), 1.2f / 255.0f) << "through the 8-bit fields";
    EXPECT_NEAR(g, restored->green(), 1.2f / 255.0f) << "through the 8-bit fields";
    EXPECT_NEAR(b, restored->blue(), 1.2f / 255.0f) << "through the 8-bit fields";
    EXPECT_EQ(again.position(ZvPageTheme::kAlphaSlider), int32_t(restored->alpha() * 255.0f));
}

TEST_F(ThemePageTest, AThemeWhoseFileIsGoneGivesWayToTheBuiltInOne)
{
    openTheme();
    addTheme("Gone");
    sheet->requestClose();
    fs::remove(themes / "Gone.xml");
    ZvPageTheme& page = openTheme();
    EXPECT_EQ(text(page, ZvPageTheme::kThemes), "<Default theme>");
    EXPECT_FALSE(page.isItemEnabled(ZvPageTheme::kSave));
}

} // namespace
