// The Theme page: theme files in the themes folder (add, save, delete, reset, import, export)
// lose nothing, names cannot leave the folder, colour edits reach the current theme, and the
// colour banks persist.
#include "tests/app/preferences/PreferencesFixture.h"

#include "app/panels/ZvViewWave.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvColor.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvTheme.h"
#include "gui/ZvWaveIndicator.h"
#include "gui/ZvWindow.h"
#include "tests/support/TestHome.h"

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace PreferencesTesting;
namespace fs = std::filesystem;

namespace {

// Counts ZvThemeChanged notifications for as long as it lives. It registers under that name with
// no particular sender and takes itself out again in its destructor, so a test declares it as a
// local after the setup it does not want counted.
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

// Reads in binary, so comparisons are byte for byte. A file that cannot be opened gives an empty
// string instead of an error.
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
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // looked for here before going on.
        if (HasFatalFailure())
            return;
        themes = fs::path(utf8(ZvPageTheme::themesFolder().get()));
        // The folder itself goes too, not just its files, so opening the page has to make it
        // again.
        fs::remove_all(themes);
        // The current theme belongs to no single test, so what an earlier one loaded or edited
        // must be replaced here.
        ZvTheme::currentTheme()->loadFromFile(zv("/<Default theme>").get());
        names.clear();
        // The three answers are, in order, the name of a new theme, the files to import and the
        // export destination. They read the members when called, so a test sets names, imports or
        // exportTo before its click.
        ZvPageTheme::setFileDialogs({[this](const ZvString*) -> ZvObjectPtr<ZvString> {
                                         // An empty queue answers null, as when no name is given.
                                         // Otherwise each dialog uses up one name, the oldest
                                         // first.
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
        // The dialogs capture this test object, so they are dropped before it is destroyed.
        ZvPageTheme::setFileDialogs({});
        // TearDown runs even when SetUp stopped early, so a current theme is not taken for
        // granted.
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
        // Queued before the click, because the click opens the name dialog that takes it.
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
        // The element goes first, since the attribute is looked up among those of the chosen
        // element.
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
    // Fifteen elements follow the "<None selected>" entry, which puts the last one, Filter, at
    // index 15.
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
    // The preference holds the full path of the file, not the name shown in the list.
    EXPECT_EQ(storedThemeFile(), (themes / "Dark.xml").string());
    EXPECT_TRUE(page.isItemEnabled(ZvPageTheme::kElements));
    EXPECT_TRUE(page.isItemEnabled(ZvPageTheme::kSave));

    // A theme whose name another begins with is its own entry.
    addTheme("Dark Blue");
    EXPECT_EQ(entries(page, ZvPageTheme::kThemes),
              (std::vector<std::string>{"<Default theme>", "Dark", "Dark Blue"}));
    // "Dark" is the shorter of the two names, so a lookup by how a name begins would match "Dark
    // Blue" as well and could drop the wrong entry or file.
    pick(page, ZvPageTheme::kThemes, "Dark");
    click(page, ZvPageTheme::kDelete);
    EXPECT_EQ(entries(page, ZvPageTheme::kThemes), (std::vector<std::string>{"<Default theme>", "Dark Blue"}));
    EXPECT_FALSE(fs::exists(themes / "Dark.xml"));
    EXPECT_TRUE(fs::exists(themes / "Dark Blue.xml"));
    // The deleted theme was the current one, so the list, the preference and the enabled items all
    // have to fall back together.
    EXPECT_EQ(text(page, ZvPageTheme::kThemes), "<Default theme>");
    EXPECT_EQ(storedThemeFile(), "") << "the built-in theme is stored as an empty dictionary";
    EXPECT_FALSE(page.isItemEnabled(ZvPageTheme::kElements));
}

TEST_F(ThemePageTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    ZvPageTheme& page = openTheme();
    const auto before = entries(page, ZvPageTheme::kThemes);
    // Both kinds of slash, the two dot names, a leading dot and a control character.
    for (const char* name : {"../x", "a/b", "a\\b", ".", "..", ".hidden", "tab\there"}) {
        // Cleared for each name, so the size check proves one box for this name and not a running
        // total.
        boxes.clear();
        addTheme(name);
        ASSERT_EQ(boxes.size(), 1u) << name;
        EXPECT_EQ(boxes[0].text, "Could not create new theme") << name;
    }
    EXPECT_EQ(entries(page, ZvPageTheme::kThemes), before);
    // This is where "../x" would have ended up, one level above the themes folder.
    EXPECT_FALSE(fs::exists(themes.parent_path() / "x.xml"));
    EXPECT_TRUE(fs::is_empty(themes));

    // Imported names follow the same rule.
    const fs::path outside = fs::path(TestHome::path()) / ".sneaky.xml";
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // import reads it.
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
    // A missing file also reads as empty, so without this check the comparisons below could pass
    // with the theme lost.
    ASSERT_FALSE(saved.empty());

    exportTo = (themes / "Night.xml").string();
    // Source and destination are the same file here. An export that opened the destination for
    // writing before reading the source would empty the theme.
    click(page, ZvPageTheme::kExport);
    EXPECT_EQ(boxes.back().text, "Theme exported.");
    // Comparing inside EXPECT_TRUE keeps both whole files out of the failure message.
    EXPECT_TRUE(contents(themes / "Night.xml") == saved);

    // A destination that cannot be replaced (a folder in the way, whoever runs the test) and one
    // in a folder that does not exist: both fail, and every file stays as it was.
    const fs::path blocked = fs::path(TestHome::path()) / "blocked" / "Night.xml";
    fs::create_directories(blocked);
    // A file inside keeps the folder from being removed like an empty one, so the export cannot
    // clear its way with a plain remove.
    std::ofstream(blocked / "inside.txt") << "old export";
    for (const fs::path& target : {blocked, fs::path(TestHome::path()) / "missing" / "Night.xml"}) {
        exportTo = target.string();
        click(page, ZvPageTheme::kExport);
        EXPECT_EQ(boxes.back().text, "Could not export theme") << target;
    }
    EXPECT_TRUE(contents(blocked / "inside.txt") == "old export");
    // No half-written file may stay beside the destination after a failed export.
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
    // Stage is an exact copy of the saved theme, while this text differs from it, so the contents
    // show whether Club was overwritten.
    std::ofstream(source / "Club.xml") << "newer club";
    imports = {(source / "Club.xml").string(), (source / "Stage.xml").string()};

    answer(ZvMessageBoxResult::No);
    click(page, ZvPageTheme::kImport);
    EXPECT_TRUE(contents(themes / "Club.xml") == club) << "No keeps the old file";
    EXPECT_TRUE(fs::exists(themes / "Stage.xml"));
    // Club was refused and Stage is new, so the count is 1, not the 2 files that were offered.
    EXPECT_EQ(boxes.back().text, "Import completed, 1 new theme(s) added.");
    auto listed = entries(page, ZvPageTheme::kThemes);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Stage"), 1);

    imports = {(source / "Club.xml").string()};
    answer(ZvMessageBoxResult::Yes);
    click(page, ZvPageTheme::kImport);
    // The text is no valid theme, so the import is expected to copy the bytes as they are.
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
    // The import slot above is left empty so that the page falls back to its own dialog. Each
    // opening of it adds one line here.
    std::vector<std::string> asked;
    // The handler holds asked by reference, so it is taken out again after the click, before that
    // vector goes out of scope.
    Gui::ZvSetOpenFilesHandler(
        [&](const ZvString* title, const ZvString*, std::span<const Gui::ZvFileFilter> filters, bool multiple) {
            // Title, filter, number of filters and selection mode go into one string, so a single
            // comparison checks them all and also that the dialog opened once.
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
    // Made after addTheme, so notifications that come with a new theme are not counted.
    ThemeChanges changes;
    chooseAttribute("Panel", "Background Color");
    EXPECT_FALSE(page.isModified()) << "showing a colour is no edit";

    CHueSatChooser* field = page.hueSatChooser();
    ASSERT_TRUE(field);
    field->resize(field->size());
    const QRect plot = field->plot();
    // Choosing the attribute may already have sent notifications, so the mouse press is judged
    // against the count at this point.
    const int before = changes.count;
    // The point is taken from plot(), a third of the way along its top edge, so it lands on the
    // plot whatever size the widget has.
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(plot.left() + plot.width() / 3, plot.top()));
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(plot.left() + plot.width() / 3, plot.top()));
    EXPECT_GT(changes.count, before);
    EXPECT_TRUE(page.isModified());
    auto* colour = dynamic_cast<ZvColor*>(
        ZvTheme::currentTheme()->attribute(zv("Panel").get(), zv("Background Color").get()));
    ASSERT_TRUE(colour);
    float red = 0, green = 0, blue = 0;
    // The theme is compared with what the lightness chooser reports, not with a fixed colour. The
    // tolerance of 0.002 is about half an 8-bit step, as 1/255 is roughly 0.0039.
    page.lightnessChooser()->rgb(&red, &green, &blue);
    EXPECT_NEAR(colour->redComponent(), red, 0.002f);
    EXPECT_NEAR(colour->greenComponent(), green, 0.002f);
    EXPECT_NEAR(colour->blueComponent(), blue, 0.002f);

    // Typing 300 in the red field applies 255.
    auto* redEdit = qobject_cast<QLineEdit*>(page.itemWidget(ZvPageTheme::kRed));
    ASSERT_TRUE(redEdit);
    // QLineEdit::setText emits textChanged but not textEdited, and no Return follows, so the page
    // has to apply the value on the change itself.
    redEdit->setText("300");
    // Read from the theme again, so the check sees what it holds now and not the object fetched
    // before the edit.
    colour = dynamic_cast<ZvColor*>(ZvTheme::currentTheme()->attribute(zv("Panel").get(), zv("Background Color").get()));
    EXPECT_FLOAT_EQ(colour->redComponent(), 1.0f);

    // A save that cannot write (a folder in the file's place) keeps the flag; one that can
    // clears it.
    fs::remove(themes / "Edit.xml");
    // A folder with something in it cannot be replaced by a file whatever rights the user has, so
    // the failure does not depend on permissions.
    fs::create_directories(themes / "Edit.xml" / "in the way");
    click(page, ZvPageTheme::kSave);
    EXPECT_EQ(boxes.back().text, "Could not save theme");
    EXPECT_TRUE(page.isModified());
    // remove_all is needed because fs::remove fails on a folder that is not empty.
    fs::remove_all(themes / "Edit.xml");
    click(page, ZvPageTheme::kSave);
    EXPECT_FALSE(page.isModified());
    EXPECT_TRUE(fs::is_regular_file(themes / "Edit.xml"));

    // Reset brings back the saved colour.
    redEdit->setText("0");
    EXPECT_TRUE(page.isModified());
    // The file was saved with red at 255 and the field now says 0, so a red of 1.0 afterwards can
    // come from the saved theme but not from the edit.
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
    // Yes closes without saving, so the edit is still pending and the next close has to ask again
    // instead of remembering this answer.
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
    // QWidget::grab renders the box at once, without waiting for the event loop, so the click
    // works on a widget already laid out and drawn.
    box->grab();
    QTest::mouseClick(box, Qt::LeftButton, Qt::ShiftModifier, box->swatch().center());
    EXPECT_EQ(page.selectedBank(), box) << "shift picks the target without loading it";
    page.lightnessChooser()->setColor(0.6f, 0.3f, 0.8f);
    qobject_cast<QLineEdit*>(page.itemWidget(ZvPageTheme::kAlpha))->setText("128");
    // Field and slider are both put at 128, so they agree when the bank is set.
    page.setPosition(ZvPageTheme::kAlphaSlider, 128);
    click(page, ZvPageTheme::kSet);
    // The expected colour is read back from the chooser, so the test need not know how the
    // arguments of setColor turn into red, green and blue.
    float red = 0, green = 0, blue = 0;
    page.lightnessChooser()->rgb(&red, &green, &blue);

    sheet->requestClose();
    ZvPageTheme& again = openTheme();
    CColorBox* restored = again.bank(3);
    // The tolerance of 0.006 is about one and a half 8-bit steps. The alpha to expect is 128/255,
    // about 0.502.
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
    // A little over one step of 1/255, since the value is rounded to a whole number on its way
    // back.
    EXPECT_NEAR(r, restored->red(), 1.2f / 255.0f) << "through the 8-bit fields";
    EXPECT_NEAR(g, restored->green(), 1.2f / 255.0f) << "through the 8-bit fields";
    EXPECT_NEAR(b, restored->blue(), 1.2f / 255.0f) << "through the 8-bit fields";
    // The cast cuts off the fraction: an alpha of 0.5 gives 127.5 and so 127.
    EXPECT_EQ(again.position(ZvPageTheme::kAlphaSlider), int32_t(restored->alpha() * 255.0f));
}

TEST_F(ThemePageTest, AThemeWhoseFileIsGoneGivesWayToTheBuiltInOne)
{
    openTheme();
    addTheme("Gone");
    sheet->requestClose();
    // Removed while the sheet is closed, so the path stored for the theme leads nowhere when the
    // page opens next.
    fs::remove(themes / "Gone.xml");
    ZvPageTheme& page = openTheme();
    EXPECT_EQ(text(page, ZvPageTheme::kThemes), "<Default theme>");
    EXPECT_FALSE(page.isItemEnabled(ZvPageTheme::kSave));
}

// Three wave panels on the engine's decks in a shown window, each holding a track's waveform
// and grid as the decks hand them over.
class DeckWaves
{
public:
    static constexpr float kPanelWidth = 900;
    static constexpr float kPanelHeight = 122;
    static constexpr float kSpacing = 130;
    static constexpr float kFramesPerPoint = 384;
    // One byte covers kFramesPerPoint frames, so 8000 bytes stand for 3,072,000 frames, about 69.7
    // seconds at 44100 frames a second.
    static constexpr uint32_t kWaveBytes = 8000;
    // A quarter of a second at 44100 frames a second.
    static constexpr int32_t kBeatFrames = 11025;
    // Added to each beat position, so the first beat lies at frame 8192 and not at 0.
    static constexpr int32_t kLead = 8192;

    // Keeps a reference to the vector, not a copy, and the destructor uses it again, so the vector
    // must outlive this object and keep its order.
    explicit DeckWaves(const std::vector<ZvObjectPtr<ZvControllerPlayer>>& decks) : decks_(decks)
    {
        // For three decks this makes a widget of 920 by 390.
        widget_.resize(int(kPanelWidth) + 20, int(kSpacing) * int(decks.size()));
        window_ = ZvWindow::windowWithHandle(&widget_, ZvBackingStoreBuffered);
        window_->setContentView(ZvDesktop::desktop().get());
        widget_.show();
        // A constructor cannot use ASSERT macros, so the result is kept for the test to check. It
        // is false if the window did not appear in time.
        exposed = QTest::qWaitForWindowExposed(&widget_);
        std::vector<unsigned char> bytes(kWaveBytes);
        // The sine swings by 90 around 140, so the values stay between 50 and 230 and fit in a
        // byte.
        for (uint32_t i = 0; i < kWaveBytes; ++i)
            bytes[i] = static_cast<unsigned char>(140 + 90 * std::sin(double(i) * 0.05));
        ZvObjectPtr<ZvData> data = ZvData::dataWithBytes(bytes.data(), kWaveBytes);
        std::vector<int32_t> beats;
        // Gives 279 beats, the first at frame 8192 and the last at 278 * 11025 + 8192 = 3,073,142.
        for (int32_t frame = 0; frame < int32_t(kWaveBytes * kFramesPerPoint); frame += kBeatFrames)
            beats.push_back(frame + kLead);
        ZvObjectPtr<ZvData> grid = ZvData::dataWithBytes(beats.data(), uint32_t(beats.size() * sizeof(int32_t)));
        for (size_t i = 0; i < decks.size(); ++i) {
            ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, kSpacing * float(i), kPanelWidth, kPanelHeight});
            window_->contentView()->addSubview(wave.get());
            decks[i]->setWaveView(wave.get());
            wave->setFramesPerPoint(int32_t(kFramesPerPoint));
            // Cleared before anything is appended, so the panel holds this waveform alone.
            wave->clearWaveform();
            wave->appendWaveform(data.get(), grid.get(), kFramesPerPoint);
            wave->completeWaveform(data.get(), grid.get(), kFramesPerPoint);
            // Sixty seconds at 44100 a second is 2,646,000 frames, less than the 3,072,000 the
            // waveform covers.
            wave->zoomedWave()->setFloatValue(60.0f * 44100.0f);
            waves_.push_back(wave);
        }
    }
    ~DeckWaves()
    {
        for (size_t i = 0; i < waves_.size(); ++i) {
            // The deck lets go of its panel before the panel leaves the window, and both happen
            // before the widget and window members are destroyed.
            decks_[i]->setWaveView(nullptr);
            waves_[i]->removeFromSuperview();
        }
    }
    // How many pixels of each zoomed waveform are near `colour`, panel by panel.
    std::vector<int> zoomedPixels(QRgb colour)
    {
        return zoomedPixels([colour](QRgb pixel) {
            // Each channel may be off by up to 6 of 255, which lets slightly differing drawn
            // pixels count without taking in other colours.
            return std::abs(qRed(pixel) - qRed(colour)) <= 6 && std::abs(qGreen(pixel) - qGreen(colour)) <= 6 &&
                std::abs(qBlue(pixel) - qBlue(colour)) <= 6;
        });
    }
    // How many pixels of each zoomed waveform `counts`, panel by panel.
    std::vector<int> zoomedPixels(const std::function<bool(QRgb)>& counted)
    {
        // Every panel is marked first, so the single display pass that follows redraws them all
        // and the count does not rest on an old picture.
        for (const auto& wave : waves_)
            wave->setNeedsDisplay(true);
        window_->displayIfNeeded();
        window_->flushWindowIfNeeded();
        // Handling one event can post another, so the queue is worked through several times before
        // the picture is taken.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const QImage shot = widget_.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        std::vector<int> counts;
        for (const auto& wave : waves_) {
            // The zoomed waveform's scroll view inside the panel.
            const ZvRect area = wave->convertRectToView({5, 41, kPanelWidth - 10, 78}, nullptr);
            int count = 0;
            // The area is 890 by 78 points, or 69,420 pixels at one pixel a point, which gives the
            // scale for the limits of 1000 and 100 used below.
            for (int y = int(area.y); y < int(area.y + area.height); ++y)
                for (int x = int(area.x); x < int(area.x + area.width); ++x)
                    count += counted(shot.pixel(x, y));
            counts.push_back(count);
        }
        return counts;
    }

    bool exposed = false;

private:
    const std::vector<ZvObjectPtr<ZvControllerPlayer>>& decks_;
    QWidget widget_;
    ZvObjectPtr<ZvWindow> window_;
    std::vector<ZvObjectPtr<ZvViewWave>> waves_;
};

// Adding 0.5 rounds to the nearest step: 0.918 * 255 is 234.09 and gives 234, and 0.545 * 255 is
// 138.975 and gives 139.
QRgb rgbOf(float red, float green, float blue) { return qRgb(int(red * 255.0f + 0.5f), int(green * 255.0f + 0.5f), int(blue * 255.0f + 0.5f)); }

TEST_F(ThemePageTest, AWaveViewColourRedrawsTheDecksWaveformsAndGrids)
{
    ASSERT_EQ(decks.size(), 3u);
    // Built before the page opens, so the later colour change has to reach panels that are already
    // on screen. As a local it detaches from the decks before TearDown runs.
    DeckWaves waves(decks);
    ASSERT_TRUE(waves.exposed);
    const QRgb fill = rgbOf(0.8f, 0.918f, 0.545f);
    const QRgb beat = rgbOf(0.667f, 0.667f, 0.667f);
    // The outline is a thin smoothed line: its pixels are the new colour blended with the fill
    // or the background, red and blue well above green, which no default colour is.
    const auto magentaTinged = [](QRgb pixel) { return qGreen(pixel) + 50 < qRed(pixel) && qGreen(pixel) + 50 < qBlue(pixel); };
    const std::vector<int> fillBefore = waves.zoomedPixels(fill);
    const std::vector<int> beatBefore = waves.zoomedPixels(beat);
    // The counts have to be substantial before the change, or keeping nine tenths of them later
    // would prove little.
    for (size_t i = 0; i < fillBefore.size(); ++i) {
        ASSERT_GT(fillBefore[i], 1000) << "deck " << i << " draws its waveform";
        ASSERT_GT(beatBefore[i], 100) << "deck " << i << " draws its grid";
    }

    // "Add theme", "Wave view", "Outline", a colour typed in, "Save".
    ZvPageTheme& page = openTheme();
    // The built-in theme cannot be edited, so a theme of its own is needed for the new outline.
    addTheme("Club Night");
    chooseAttribute("Wave view", "Outline");
    for (auto [id, value] : {std::pair{ZvPageTheme::kRed, "255"}, {ZvPageTheme::kGreen, "0"}, {ZvPageTheme::kBlue, "255"}})
        qobject_cast<QLineEdit*>(page.itemWidget(id))->setText(value);
    click(page, ZvPageTheme::kSave);
    ASSERT_FALSE(page.isModified());

    const auto expectDrawn = [&](const std::string& when) {
        const std::vector<int> fillNow = waves.zoomedPixels(fill);
        const std::vector<int> beatNow = waves.zoomedPixels(beat);
        for (size_t i = 0; i < fillNow.size(); ++i) {
            // A tenth may be lost, since the recoloured outline can tint pixels that counted as
            // fill before. With 2000 pixels at first, more than 1800 must remain.
            EXPECT_GT(fillNow[i], fillBefore[i] * 9 / 10) << "deck " << i << "'s waveform " << when;
            EXPECT_GT(beatNow[i], beatBefore[i] * 9 / 10) << "deck " << i << "'s grid " << when;
        }
    };
    expectDrawn("in the new theme");
    // Half magenta over the fill (204, 234, 139) gives about (229, 117, 197). Green plus 50 is
    // 167, below both others, so blended edge pixels count as well.
    for (int count : waves.zoomedPixels(magentaTinged))
        EXPECT_GT(count, 1000) << "the outline in the new colour";

    // The edits were saved above, so switching themes leaves nothing pending.
    pick(page, ZvPageTheme::kThemes, "<Default theme>");
    expectDrawn("back in the built-in theme");
    // Exactly zero is expected, as a single tinged pixel would mean that some panel kept the old
    // outline.
    for (int count : waves.zoomedPixels(magentaTinged))
        EXPECT_EQ(count, 0) << "the outline in the built-in colour again";
}

} // namespace
