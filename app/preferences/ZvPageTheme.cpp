/*
 * Lets the user switch between theme files in one folder and edit the current theme's colours in
 * memory. The lightness chooser holds the working red, green and blue, and the alpha slider holds
 * the alpha; other inputs feed these two, and applyColor reads them back, writes the colour into
 * the theme and posts the change. The flag builtInLoaded and the theme's name decide through
 * isBuiltIn whether editing is allowed, so a load must come before enableEditing. onInitDialog has
 * to run before the theme commands, because it sets the folder that theme paths are built from.
 */
#include "app/preferences/ZvPageTheme.h"

#include "app/ZvAppPreferences.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/library/ZvObjectCast.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvColor.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvQtString.h"
#include "gui/ZvTheme.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QSlider>

#include <filesystem>
#include <system_error>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using K = ZvDialogItemKind;
// The Custom entries are built by createCustomItem, which tells them apart by id. The seven bank
// ids here must match kBanks, where the last one jumps from 1313 to 1316; a bank id missing there
// would leave its slot in banks_ empty.
constexpr ZvDialogItem items[] = {
    {K::Static, -1, u"Current theme", 37, 10, 143, 8},
    {K::ComboBox, ZvPageTheme::kThemes, nullptr, 37, 20, 143, 14},
    {K::Static, -1, u"Selected gui element", 38, 36, 76, 10},
    {K::ComboBox, ZvPageTheme::kElements, nullptr, 38, 46, 143, 14},
    {K::Static, -1, u"Color property in element", 38, 62, 108, 10},
    {K::ComboBox, ZvPageTheme::kAttributes, nullptr, 38, 72, 143, 14},
    {K::Custom, ZvPageTheme::kLightness, nullptr, 38, 89, 19, 94},
    {K::Custom, ZvPageTheme::kHueSat, nullptr, 65, 89, 115, 94},
    {K::Button, ZvPageTheme::kAdd, u"Add theme", 196, 20, 55, 14},
    {K::Button, ZvPageTheme::kImport, u"Import theme", 196, 38, 55, 14},
    {K::Button, ZvPageTheme::kExport, u"Export theme", 196, 56, 55, 14},
    {K::Button, ZvPageTheme::kSave, u"Save", 196, 73, 55, 14},
    {K::Button, ZvPageTheme::kDelete, u"Delete", 196, 90, 55, 14},
    {K::Button, ZvPageTheme::kReset, u"Reset", 196, 107, 55, 14},
    {K::Static, -1, u"Red", 196, 128, 20, 10},
    {K::Edit, ZvPageTheme::kRed, nullptr, 219, 126, 28, 14},
    {K::Static, -1, u"Green", 196, 146, 22, 10},
    {K::Edit, ZvPageTheme::kGreen, nullptr, 219, 144, 28, 14},
    {K::Static, -1, u"Blue", 196, 164, 20, 10},
    {K::Edit, ZvPageTheme::kBlue, nullptr, 219, 162, 28, 14},
    {K::Static, -1, u"Alpha", 196, 182, 22, 10},
    {K::Edit, ZvPageTheme::kAlpha, nullptr, 219, 180, 28, 14},
    {K::Static, -1, u"Color banks", 97, 187, 44, 8},
    {K::Button, ZvPageTheme::kSet, u"Set", 36, 198, 30, 14},
    {K::Custom, 1308, nullptr, 69, 198, 15, 15},
    {K::Custom, 1309, nullptr, 85, 198, 15, 15},
    {K::Custom, 1310, nullptr, 101, 198, 15, 15},
    {K::Custom, 1311, nullptr, 117, 198, 15, 15},
    {K::Custom, 1312, nullptr, 133, 198, 15, 15},
    {K::Custom, 1313, nullptr, 149, 198, 15, 15},
    {K::Custom, 1316, nullptr, 165, 198, 15, 15},
    {K::Static, -1, u"Current color", 198, 200, 50, 8},
    {K::Custom, ZvPageTheme::kCurrentColor, nullptr, 203, 211, 37, 31},
    {K::Static, -1, u"Alpha", 38, 218, 20, 8},
    {K::Trackbar, ZvPageTheme::kAlphaSlider, nullptr, 37, 227, 143, 17},
    {K::Static, -1,
     u"To create a new theme, click \"Add theme\", it will copy current theme to use as a start for the new theme.",
     37, 247, 210, 17},
};
constexpr ZvDialogTemplate pageTemplate{218, u"Theme", 263, 270, items, int32_t(std::size(items))};

constexpr char16_t kDefaultTheme[] = u"<Default theme>";
constexpr char16_t kNoneSelected[] = u"<None selected>";
// Three digits are enough for the largest component, 255; larger three-digit input such as 999 is
// clamped when it is read.
constexpr int32_t kComponentDigits = 3;
constexpr int32_t kAlphaMaximum = 255;

// An empty function in here means the built-in dialog: addTheme, importThemes and exportTheme make
// that choice at the moment of the call, so replacements can be set at any time before it.
ZvPageTheme::FileDialogs fileDialogs;
// The theme keeps the name of its last file when the built-in one replaces its contents, so the
// page remembers that it loaded the built-in theme (until it next loads or saves a file).
bool builtInLoaded = false;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// Goes through UTF-16 so that names outside ASCII reach the file system intact.
std::filesystem::path fsPath(const ZvString* path) { return std::filesystem::path(toQString(path).toStdU16String()); }

// Null means cancelled. Confirming an empty field is a different result, so addTheme tests the
// length as well.
ZvObjectPtr<ZvString> askNameDefault(const ZvString* caption)
{
    ZvSetNameDlg dialog;
    dialog.setCaption(caption);
    dialog.setName(ZvString::string().get());
    if (dialog.doModal() != ZvDialogIdOk)
        return nullptr;
    return dialog.name();
}

ZvObjectPtr<ZvArray> importFilesDefault()
{
    static constexpr ZvFileFilter filters[] = {{u"Torvex Themes", u"*.xml"}};
    return ZvRunOpenFilesDialog(text(u"Import Torvex Theme(s)").get(), filters, true);
}

// Returns null on cancel. The extension is added when it is missing, so "Dark" becomes "Dark.xml"
// while "Dark.xml" stays as it is.
ZvObjectPtr<ZvString> exportPathDefault(const ZvString* suggested)
{
    const QString path = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Export Torvex Theme"),
                                                      toQString(suggested),
                                                      QStringLiteral("Torvex Themes (*.xml)"));
    if (path.isEmpty())
        return nullptr;
    return fromQString(path.endsWith(QStringLiteral(".xml")) ? path : path + QStringLiteral(".xml"));
}

// Maps 0..1 to 0..255 and cuts off the fraction: 0.5 gives 127.5, shown as 127. Reading that text
// back gives 127/255, about 0.498, so a trip through a field can change a colour slightly.
ZvObjectPtr<ZvString> componentText(float value) { return ZvString::stringWithFormat(u"%d", int32_t(value * 255.0f)); }

// Names the elements for which selectElement turns the alpha controls off.
bool isTableElement(const ZvString* element)
{
    for (const char16_t* name : {u"ListView", u"ListBoxView", u"TreeView"})
        if (element->isEqualToString(text(name).get()))
            return true;
    return false;
}

} // namespace

void ZvPageTheme::setFileDialogs(FileDialogs dialogs) { fileDialogs = std::move(dialogs); }

ZvPageTheme::ZvPageTheme(ZvAppPreferences* sheet) : ZvPreferencePage(pageTemplate, sheet) {}

ZvObjectPtr<ZvString> ZvPageTheme::themesFolder()
{
    auto base = ZvFileManager::defaultManager()->localApplicationDataDirectory();
    auto folder = ZvString::stringWithFormat(u"%S/Zelvora/Torvex/Themes", base ? base->wideChars() : u"");
    return fromQString(toQString(folder.get()).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The name is spliced into a path by themePath, so a separator would lead out of the themes
// folder: "a/b" is refused, "My theme 2" is accepted. Null and empty names are refused before the
// text is converted.
bool ZvPageTheme::isValidThemeName(const ZvString* name)
{
    if (!name || name->length() == 0)
        return false;
    const QString value = toQString(name);
    if (value.startsWith(QLatin1Char('.')))
        return false;  // ".", ".." and hidden files
    for (QChar character : value)
        if (character == QLatin1Char('/') || character == QLatin1Char('\\') || character.unicode() < 0x20 ||
            character.unicode() == 0x7F)
            return false;
    return true;
}

// The choosers and boxes are kept in QPointers, which turn null when Qt deletes the widget; that
// is why the other methods test them before use. Ids that are not a chooser or the current colour
// box are taken for banks.
QWidget* ZvPageTheme::createCustomItem(int32_t id, QWidget* parent)
{
    if (id == kHueSat) {
        hueSat_ = new CHueSatChooser(parent);
        hueSat_->setNotify([this](QWidget* sender, int32_t) { chooserChanged(sender); });
        return hueSat_;
    }
    if (id == kLightness) {
        lightness_ = new CLumChooser(parent);
        lightness_->setNotify([this](QWidget* sender, int32_t) { chooserChanged(sender); });
        return lightness_;
    }
    auto* box = new CColorBox(parent);
    // Returns before a notification is attached, so clicking the current colour box does not load
    // a colour the way a bank does.
    if (id == kCurrentColor) {
        current_ = box;
        return box;
    }
    for (size_t index = 0; index < banks_.size(); ++index)
        if (kBanks[index] == id)
            banks_[index] = box;
    // The box is captured because bankPicked needs to know which bank was chosen, and the
    // notification's own arguments are ignored.
    box->setNotify([this, box](QWidget*, int32_t) { bankPicked(box); });
    return box;
}

// ---- State

bool ZvPageTheme::isBuiltIn() const
{
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvString* name = theme ? theme->name() : nullptr;
    // A missing theme, a missing name or an empty name counts as built-in too, since there is then
    // no file that edits could be saved to. The flag is needed besides the name test because the
    // name may still be that of the last file.
    return builtInLoaded || !name || name->length() == 0 || name->rangeOfString(text(kDefaultTheme).get()).found();
}

// Gives an empty string instead of null when there is no theme or no name, so callers can build
// paths from the result without a test.
ZvObjectPtr<ZvString> ZvPageTheme::currentName() const
{
    ZvTheme* theme = ZvTheme::currentTheme();
    return theme && theme->name() ? ZvString::stringWithString(theme->name()) : ZvString::string();
}

// Loads a theme file, or the built-in theme for the "<Default theme>" path.
static bool loadTheme(ZvTheme* theme, const ZvString* path)
{
    // A failed load returns before the flag is touched, so isBuiltIn goes on answering for the
    // theme loaded before.
    if (!theme->loadFromFile(path))
        return false;
    // A path such as ".../Themes/<Default theme>.xml" contains the marker and sets the flag; the
    // path of an ordinary theme file clears it.
    builtInLoaded = path->rangeOfString(text(kDefaultTheme).get()).found();
    return true;
}

// Needs folder_, which onInitDialog sets. The name is inserted unchecked, so names typed by the
// user or taken from a file go through isValidThemeName first.
ZvObjectPtr<ZvString> ZvPageTheme::themePath(const ZvString* name) const
{
    return ZvString::stringWithFormat(u"%S/%S.xml", folder_->wideChars(), name ? name->wideChars() : u"");
}

void ZvPageTheme::listThemes()
{
    // With an error code the iterator does not throw when the folder can't be opened; the loop
    // then has nothing to visit and the list keeps its built-in entry alone.
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder_.get()), error)) {
        const std::u16string name = entry.path().filename().u16string();
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, u"xml") == 0)
            files.push_back(entry.path());
    }
    // Directory order is unspecified, so the paths are sorted to add the names in the same order
    // on every run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto name = ZvString::stringWithWideChars(file.stem().u16string().c_str());
        // Applies the same rule as adding and importing, so a file such as ".old.xml", whose stem
        // is ".old", is left out.
        if (isValidThemeName(name.get()))
            addString(kThemes, name.get());
    }
}

// Names stand for files: a list entry is the theme only when it is the whole name (case ignored).
static int32_t findTheme(const ZvDialog& page, const ZvString* name)
{
    const int32_t index = page.findString(ZvPageTheme::kThemes, name, 0);
    if (index < 0)
        return -1;
    return toQString(page.entryText(ZvPageTheme::kThemes, index).get()).compare(toQString(name), Qt::CaseInsensitive) == 0
               ? index
               : -1;
}

// Has to be called after each change between the built-in theme and a file. The theme list, Add
// and Import are not in the set: they stay usable with the built-in theme and are the way to get
// from it to an editable one.
void ZvPageTheme::enableEditing()
{
    const bool editable = !isBuiltIn();
    for (int32_t id : {kElements, kAttributes, kSave, kDelete, kReset, kExport})
        enableItem(id, editable);
}

// A null path stands for the built-in theme and stores an empty dictionary, which replaces a file
// name stored earlier.
void ZvPageTheme::storeThemePreference(const ZvString* path)
{
    auto value = path ? ZvDictionary::dictionaryWithObjectForKey(const_cast<ZvString*>(path), text(u"FileName").get())
                      : ZvDictionary::dictionary();
    ZvAppSettings::store(text(u"Theme").get(), value.get());
}

void ZvPageTheme::postThemeChanged()
{
    ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvThemeChanged").get(), nullptr, nullptr);
}

// ---- Initialisation

bool ZvPageTheme::onInitDialog()
{
    // onSelectionChange and onScroll return at once while filling() holds, so selecting the first
    // entries below does not load a theme or store a colour.
    Filling filling(*this);
    selectedBank_ = nullptr;
    // The placeholders go in first because the code relies on entry 0: applyColor and
    // selectAttribute treat a selection of 0 or less as nothing chosen, and deleteTheme does not
    // remove a theme entry at 0.
    addString(kThemes, text(kDefaultTheme).get());
    addString(kElements, text(kNoneSelected).get());
    addString(kAttributes, text(kNoneSelected).get());
    // Must be set before listThemes and themePath, which both read it.
    folder_ = themesFolder();
    std::error_code error;
    // A failure is not reported here; listThemes copes with a folder that can't be read.
    std::filesystem::create_directories(fsPath(folder_.get()), error);
    listThemes();

    // The lookup is skipped for the built-in theme, since its leftover name could match a file in
    // the list and select the wrong entry.
    const int32_t found = isBuiltIn() ? -1 : findTheme(*this, currentName().get());
    if (found < 0) {
        // The built-in theme stands in for one whose file is gone.
        if (ZvTheme* theme = ZvTheme::currentTheme())
            loadTheme(theme, themePath(text(kDefaultTheme).get()).get());
        setCurrentSelection(kThemes, 0);
    } else {
        setCurrentSelection(kThemes, found);
    }
    setCurrentSelection(kElements, 0);
    setCurrentSelection(kAttributes, 0);

    // The range comes first so that 255 is a valid position when it is set on the next line.
    setRange(kAlphaSlider, 0, kAlphaMaximum);
    setPosition(kAlphaSlider, kAlphaMaximum);
    if (auto* slider = qobject_cast<QSlider*>(itemWidget(kAlphaSlider)))
        slider->setTickPosition(QSlider::NoTicks);
    // The fields take any text of up to three characters, with no validator or mask. onEditChange
    // does the checking: it clamps numbers to 0..255 and reads text that is no number as 0.
    for (int32_t id : {kRed, kGreen, kBlue, kAlpha})
        if (auto* edit = qobject_cast<QLineEdit*>(itemWidget(id))) {
            edit->setMaxLength(kComponentDigits);
            edit->setValidator(nullptr);
            edit->setInputMask(QString());
        }
    setItemText(kAlpha, u"255");
    enableEditing();
    for (int32_t element = 0; element < int32_t(ZvThemeElement::Count); ++element)
        addString(kElements, ZvThemeElementName(ZvThemeElement(element)));

    // The banks get this page as owner, so that selectColorBox can keep one of them selected. The
    // current colour box gets no owner and stays out of that selection.
    for (auto& box : banks_)
        if (box)
            box->initialize(this);
    if (current_)
        current_->initialize(nullptr);
    // Selecting the first bank gives the Set button a target before the user has picked one.
    if (banks_[0]) {
        banks_[0]->setSelected(true);
        selectedBank_ = banks_[0];
    }
    // Reads what setBank stored: a dictionary keyed by the position in banks_, "0" to "6", and not
    // by control id, so "6" is the box with id 1316. Without a stored dictionary the loop does not
    // run.
    auto stored = objectAs<ZvDictionary>(ZvAppSettings::read(ZvAppSettings::preferences().get(), text(u"ColorBoxes").get()));
    for (size_t index = 0; stored && index < banks_.size(); ++index) {
        auto entry = objectAs<ZvDictionary>(stored->objectForKey(ZvString::stringWithFormat(u"%d", int32_t(index)).get()));
        if (!entry || !banks_[index])
            continue;
        float rgba[4];
        bool complete = true;
        const char16_t* keys[4] = {u"R", u"G", u"B", u"A"};
        for (int32_t k = 0; k < 4; ++k) {
            auto number = objectAs<ZvNumber>(entry->objectForKey(text(keys[k]).get()));
            // Stays true only if R, G, B and A are all present as numbers.
            complete = complete && number;
            rgba[k] = number ? number->floatValue() : 0.0f;
        }
        // A bank missing a component stays grey.
        if (complete)
            banks_[index]->setColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    if (current_)
        current_->setColor(0.5f, 0.5f, 0.5f, 1.0f);
    return true;
}

// selectedBank_ is a plain pointer, unlike the QPointers beside it, so it has to be cleared by
// hand before it can outlive its box.
void ZvPageTheme::onDestroy() { selectedBank_ = nullptr; }

// ---- The working colour

void ZvPageTheme::setChoosers(float hue, float saturation, float lightness)
{
    // The argument order changes here: this method takes hue, saturation, lightness, while the
    // choosers' setColor takes lightness before saturation. Swapped values would still compile, as
    // the three are floats.
    if (lightness_)
        lightness_->setColor(hue, lightness, saturation);
    if (hueSat_)
        hueSat_->setColor(hue, lightness, saturation);
}

// Shows the lightness chooser's colour in the three fields. Setting a field's text can call
// onEditChange, which ignores it during a drag.
void ZvPageTheme::writeComponents()
{
    if (!lightness_)
        return;
    float red = 0, green = 0, blue = 0;
    lightness_->rgb(&red, &green, &blue);
    setItemText(kRed, componentText(red).get());
    setItemText(kGreen, componentText(green).get());
    setItemText(kBlue, componentText(blue).get());
}

// Takes its input from the lightness chooser and the slider, not from the text fields, so a caller
// must bring those two up to date first. The current colour box is updated even when nothing can
// be edited; the theme is changed only for a chosen element and attribute.
void ZvPageTheme::applyColor()
{
    if (!lightness_)
        return;
    float red = 0, green = 0, blue = 0;
    lightness_->rgb(&red, &green, &blue);
    // A position of 51, for example, gives 51/255 = 0.2.
    const float alpha = float(position(kAlphaSlider)) / float(kAlphaMaximum);
    if (current_) {
        current_->setColor(1.0f, 1.0f, 1.0f, 1.0f);
        current_->setColor(red, green, blue, alpha);
    }
    ZvTheme* theme = ZvTheme::currentTheme();
    // Selection 0 is the "<None selected>" entry and a negative one means no selection; neither
    // names something in the theme.
    if (!theme || isBuiltIn() || currentSelection(kElements) <= 0 || currentSelection(kAttributes) <= 0)
        return;
    theme->setAttribute(itemText(kElements).get(), itemText(kAttributes).get(),
                        ZvColor::colorWithCalibratedRed(red, green, blue, alpha).get());
    modified_ = true;
    postThemeChanged();
}

void ZvPageTheme::chooserChanged(QWidget* sender)
{
    // Hue and saturation are copied into the lightness chooser because the resulting colour is
    // read from there. When the lightness chooser itself is the sender, it already holds the new
    // colour.
    if (sender == hueSat_ && lightness_)
        lightness_->setHueSaturation(hueSat_->hue(), hueSat_->saturation());
    writeComponents();
    applyColor();
}

// ---- Controls

void ZvPageTheme::onSelectionChange(int32_t id)
{
    if (filling())
        return;
    if (id == kThemes)
        selectTheme();
    else if (id == kElements)
        selectElement();
    else if (id == kAttributes)
        selectAttribute();
}

void ZvPageTheme::onEditChange(int32_t id)
{
    if (!lightness_ || !hueSat_)
        return;
    if (id == kAlpha) {
        // itemInteger gives 0 for text without leading digits, so clearing the field means fully
        // transparent, and 300 is cut to 255.
        const int32_t alpha = std::clamp(itemInteger(kAlpha), 0, kAlphaMaximum);
        // Only typing moves the slider; a text written by code does nothing more.
        QWidget* edit = itemWidget(kAlpha);
        if (edit && edit->hasFocus()) {
            setPosition(kAlphaSlider, alpha);
            applyColor();
        }
        return;
    }
    if (id != kRed && id != kGreen && id != kBlue)
        return;
    // While a chooser is dragged, writeComponents fills these fields. Taking the rounded text back
    // would move the chooser under the mouse: 0.5 is shown as 127, which reads as about 0.498.
    if (lightness_->isDragging() || hueSat_->isDragging())
        return;
    // Starts from the chooser's exact colour and replaces the one edited component, so the other
    // two do not pick up the rounding of their fields. Typing 51 into green sets it to 0.2 and
    // leaves red and blue alone.
    float rgb[3];
    lightness_->rgb(&rgb[0], &rgb[1], &rgb[2]);
    const float typed = std::clamp(toQString(itemText(id).get()).toFloat(), 0.0f, 255.0f) / 255.0f;
    rgb[id == kRed ? 0 : id == kGreen ? 1 : 2] = typed;
    float hue = 0, saturation = 0, lightness = 0;
    ZvColorRGBToHSL(rgb[0], rgb[1], rgb[2], &hue, &saturation, &lightness);
    // The text fields are not rewritten here, so what the user is typing stays as typed.
    setChoosers(hue, saturation, lightness);
    applyColor();
}

void ZvPageTheme::onScroll(int32_t id)
{
    if (id != kAlphaSlider || filling())
        return;
    // Writing the text leads to onEditChange, which does nothing for alpha unless the field has
    // the focus; the colour is therefore applied from here.
    setItemText(kAlpha, ZvString::stringWithFormat(u"%d", position(kAlphaSlider)).get());
    applyColor();
}

void ZvPageTheme::onCommand(int32_t id)
{
    switch (id) {
    case kAdd:
        addTheme();
        break;
    case kSave:
        saveTheme();
        break;
    case kDelete:
        deleteTheme();
        break;
    case kReset:
        resetTheme();
        break;
    case kImport:
        importThemes();
        break;
    case kExport:
        exportTheme();
        break;
    case kSet:
        setBank();
        break;
    default:
        break;
    }
}

void ZvPageTheme::selectTheme()
{
    ZvTheme* theme = ZvTheme::currentTheme();
    if (!theme)
        return;
    // The list text serves as the file name. For "<Default theme>" this gives a path that names no
    // ordinary theme but that loadTheme recognises by its marker.
    auto name = itemText(kThemes);
    auto path = themePath(name.get());
    if (!loadTheme(theme, path.get())) {
        tell(u"Error", u"Could not load theme", ZvMessageBoxIcon::Error);
        return;
    }
    // Follows the load because it depends on isBuiltIn, whose flag loadTheme has just updated; the
    // same holds for the stored preference below.
    enableEditing();
    storeThemePreference(isBuiltIn() ? nullptr : path.get());
    modified_ = false;
    postThemeChanged();
}

void ZvPageTheme::selectElement()
{
    // Without the guard, emptying the list and selecting its first entry could run selectAttribute
    // halfway through the refill.
    Filling filling(*this);
    resetContent(kAttributes);
    addString(kAttributes, text(kNoneSelected).get());
    setCurrentSelection(kAttributes, 0);
    ZvTheme* theme = ZvTheme::currentTheme();
    auto element = itemText(kElements);
    ZvDictionary* attributes = theme && element ? theme->elementForName(element.get()) : nullptr;
    // With no element chosen the attribute list is left with its placeholder alone.
    if (!attributes)
        return;
    const bool alpha = !isTableElement(element.get());
    enableItem(kAlpha, alpha);
    enableItem(kAlphaSlider, alpha);
    auto keys = attributes->allKeys();
    for (uint32_t i = 0; keys && i < keys->count(); ++i) {
        auto name = objectAs<ZvString>(keys->objectAtIndex(i));
        // An element can hold values of other types; those are left out because this page edits
        // colours and selectAttribute accepts nothing else.
        if (name && dynamic_cast<ZvColor*>(attributes->objectForKey(name.get())))
            addString(kAttributes, name.get());
    }
}

void ZvPageTheme::selectAttribute()
{
    // Kept and put back at the end, because writing the fields can run onEditChange and
    // applyColor, which would mark the theme as modified though the user has just looked at a
    // colour.
    const bool modified = modified_;
    ZvTheme* theme = ZvTheme::currentTheme();
    auto element = itemText(kElements);
    auto attribute = itemText(kAttributes);
    auto* found = theme && currentSelection(kElements) > 0 && currentSelection(kAttributes) > 0
                      ? dynamic_cast<ZvColor*>(theme->attribute(element.get(), attribute.get()))
                      : nullptr;
    if (found) {
        // Copied first: writing the fields stores a new colour in its place.
        const float red = found->redComponent(), green = found->greenComponent(), blue = found->blueComponent();
        const float alpha = found->alphaComponent();
        float hue = 0, saturation = 0, lightness = 0;
        ZvColorRGBToHSL(red, green, blue, &hue, &saturation, &lightness);
        // The choosers come before the text fields: a write to one field makes onEditChange take
        // the other two components from the lightness chooser, which must hold the new colour by
        // then.
        setChoosers(hue, saturation, lightness);
        // The slider also precedes the fields, since applyColor takes alpha from it. An alpha of
        // 0.5 becomes position 127.
        setPosition(kAlphaSlider, int32_t(alpha * 255.0f));
        setItemText(kRed, componentText(red).get());
        setItemText(kGreen, componentText(green).get());
        setItemText(kBlue, componentText(blue).get());
        setItemText(kAlpha, ZvString::stringWithFormat(u"%d", position(kAlphaSlider)).get());
        const bool fill = element->isEqualToString(text(u"Filter").get()) &&
                          attribute->isEqualToString(text(u"Fill").get());
        enableItem(kAlpha, !fill);
        enableItem(kAlphaSlider, !fill);
    }
    modified_ = modified;
}

void ZvPageTheme::addTheme()
{
    ZvTheme* theme = ZvTheme::currentTheme();
    auto ask = fileDialogs.askName ? fileDialogs.askName : &askNameDefault;
    auto name = ask(text(u"Add new theme").get());
    if (!theme || !name || name->length() == 0)
        return;
    if (!isValidThemeName(name.get())) {
        tell(u"Error", u"Could not create new theme", ZvMessageBoxIcon::Error);
        return;
    }
    auto path = themePath(name.get());
    // Asks about the file on disk, not the list entry, so a file added since the list was filled
    // is noticed as well. No question appears when the file does not exist.
    if (ZvFileManager::defaultManager()->fileExistsAtPath(path.get()) &&
        !askYesNo(u"Confirmation", u"Theme exists, overwrite ?"))
        return;
    // Writes the current theme under the new name, which is how the new theme starts as a copy of
    // it, unsaved edits included.
    if (!theme->saveToFile(path.get())) {
        tell(u"Error", u"Could not create new theme", ZvMessageBoxIcon::Error);
        return;
    }
    // The contents now belong to a named file. If the flag stayed set after starting from the
    // built-in theme, isBuiltIn would keep the editing controls off.
    builtInLoaded = false;
    Filling filling(*this);
    // An overwritten theme keeps its list entry, also when the case differs, as with "dark" and
    // "Dark"; a new entry is added only when none matches.
    int32_t index = findTheme(*this, name.get());
    if (index < 0)
        index = addString(kThemes, name.get());
    setCurrentSelection(kThemes, index);
    setCurrentSelection(kElements, 0);
    setCurrentSelection(kAttributes, 0);
    storeThemePreference(path.get());
    enableEditing();
    modified_ = false;
}

void ZvPageTheme::saveTheme()
{
    ZvTheme* theme = ZvTheme::currentTheme();
    if (!theme || isBuiltIn())
        return;
    if (!theme->saveToFile(themePath(currentName().get()).get())) {
        // The edits are still not on disk.
        tell(u"Error", u"Could not save theme", ZvMessageBoxIcon::Error);
        return;
    }
    modified_ = false;
}

void ZvPageTheme::deleteTheme()
{
    ZvTheme* theme = ZvTheme::currentTheme();
    if (!theme || isBuiltIn() || !askYesNo(u"Confirmation", u"Delete current theme ?"))
        return;
    // Fetched before the built-in theme is loaded, since both the file and the list entry are
    // looked up by the old name.
    auto name = currentName();
    std::error_code error;
    std::filesystem::remove(fsPath(themePath(name.get()).get()), error);
    Filling filling(*this);
    const int32_t index = findTheme(*this, name.get());
    // Entry 0 is the built-in theme and has to stay; -1 means the name was not in the list.
    if (index > 0)
        removeEntry(kThemes, index);
    // Sets builtInLoaded, so enableEditing on the next line turns the editing controls off.
    loadTheme(theme, themePath(text(kDefaultTheme).get()).get());
    enableEditing();
    setCurrentSelection(kThemes, 0);
    setCurrentSelection(kElements, 0);
    setCurrentSelection(kAttributes, 0);
    storeThemePreference(nullptr);
    postThemeChanged();
    modified_ = false;
}

void ZvPageTheme::resetTheme()
{
    ZvTheme* theme = ZvTheme::currentTheme();
    if (!theme || isBuiltIn() || !askYesNo(u"Confirmation", u"Reset to last saved ?"))
        return;
    if (!loadTheme(theme, themePath(currentName().get()).get())) {
        tell(u"Error", u"Could not load theme", ZvMessageBoxIcon::Error);
        return;
    }
    // The element and attribute stay chosen, so the choosers and fields are refreshed with the
    // colour just loaded from the file.
    selectAttribute();
    postThemeChanged();
    // Has to come after selectAttribute, which puts back the value the flag had when it was
    // called, true if there were edits.
    modified_ = false;
}

// Copies the chosen files into the themes folder and lists them; it does not switch to an imported
// theme. A file with an unusable name, or one the user declines to overwrite, is skipped and the
// rest go on.
void ZvPageTheme::importThemes()
{
    auto choose = fileDialogs.importFiles ? fileDialogs.importFiles : &importFilesDefault;
    auto files = choose();
    if (!files || files->count() == 0)
        return;
    int32_t imported = 0;
    for (uint32_t i = 0; i < files->count(); ++i) {
        auto file = objectAs<ZvString>(files->objectAtIndex(i));
        if (!file)
            continue;
        // The theme takes its name from the file: "/tmp/Dark.xml" is imported as "Dark", and a
        // chosen file of that name in another folder would ask to overwrite it.
        auto name = ZvString::stringWithWideChars(fsPath(file.get()).stem().u16string().c_str());
        if (!isValidThemeName(name.get()))
            continue;
        const int32_t found = findTheme(*this, name.get());
        if (found >= 0) {
            auto question = ZvString::stringWithFormat(u"Theme '%S' already exists, overwrite ?", name->wideChars());
            if (message(u"Confirmation", question.get(), ZvMessageBoxIcon::Question, ZvMessageBoxButtons::YesNo) !=
                ZvMessageBoxResult::Yes)
                continue;
        }
        // A failed copy leaves the old file; it is skipped without a message.
        if (!copyFile(file.get(), themePath(name.get()).get()))
            continue;
        // An overwritten theme is in the list already; adding it again would show it twice.
        if (found < 0) {
            Filling filling(*this);
            addString(kThemes, name.get());
        }
        ++imported;
    }
    auto report = ZvString::stringWithFormat(u"Import completed, %d new theme(s) added.", imported);
    message(u"Theme Import", report.get(), ZvMessageBoxIcon::Information, ZvMessageBoxButtons::Ok);
    modified_ = false;
}

// Copies the saved file instead of writing the theme from memory, so colour edits not yet saved
// are not part of the export.
void ZvPageTheme::exportTheme()
{
    if (isBuiltIn())
        return;
    auto name = currentName();
    auto choose = fileDialogs.exportPath ? fileDialogs.exportPath : &exportPathDefault;
    auto chosen = choose(ZvString::stringWithFormat(u"%S.xml", name->wideChars()).get());
    if (!chosen)
        return;
    auto destination = fromQString(toQString(chosen.get()).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (copyFile(themePath(name.get()).get(), destination.get()))
        message(u"Theme Export", text(u"Theme exported.").get(), ZvMessageBoxIcon::Information,
                ZvMessageBoxButtons::Ok);
    else
        tell(u"Error", u"Could not export theme", ZvMessageBoxIcon::Error);
}

bool ZvPageTheme::copyFile(const ZvString* from, const ZvString* to)
{
    namespace fs = std::filesystem;
    const fs::path source = fsPath(from);
    const fs::path destination = fsPath(to);
    std::error_code error;
    // Also false for a missing source, so nothing has been created when this returns.
    if (!fs::is_regular_file(source, error))
        return false;
    // Importing a file that already lies in the themes folder ends here. The existence test comes
    // first because comparing with a missing destination would report an error.
    if (fs::exists(destination, error) && fs::equivalent(source, destination, error))
        return true;
    fs::path temporary = destination;
    // "Dark.xml" is written as "Dark.xml.part" in the same folder, which keeps the rename within
    // one file system. One left behind by an interrupted copy is overwritten next time, and
    // listThemes passes over it because its name does not end in "xml".
    temporary += u".part";
    if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error)) {
        fs::remove(temporary, error);
        return false;
    }
    // Replaces an existing destination only after the whole copy has succeeded, so a failed copy
    // leaves the old file in place.
    fs::rename(temporary, destination, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

// ---- Colour banks

void ZvPageTheme::selectColorBox(CColorBox* box)
{
    // Skipped for the box that is already selected, which would otherwise be turned off and on
    // again. The box passed in must not be null.
    if (selectedBank_ && selectedBank_ != box)
        selectedBank_->setSelected(false);
    box->setSelected(true);
    selectedBank_ = box;
}

void ZvPageTheme::bankPicked(CColorBox* box)
{
    float hue = 0, saturation = 0, lightness = 0;
    ZvColorRGBToHSL(box->red(), box->green(), box->blue(), &hue, &saturation, &lightness);
    // Choosers first, then the fields, for the same reason as in selectAttribute: a field write
    // reads the other components from the chooser.
    setChoosers(hue, saturation, lightness);
    setItemText(kRed, componentText(box->red()).get());
    setItemText(kGreen, componentText(box->green()).get());
    setItemText(kBlue, componentText(box->blue()).get());
    setItemText(kAlpha, componentText(box->alpha()).get());
    {
        // Keeps onScroll from applying the colour and rewriting the alpha text while the slider is
        // being moved by code.
        Filling filling(*this);
        setPosition(kAlphaSlider, int32_t(box->alpha() * 255.0f));
    }
    // Comes after the slider has its new position, so the bank's own alpha is the one applied.
    applyColor();
}

// Puts the working colour into the selected bank, then stores the whole set of banks under
// "ColorBoxes", so the banks not changed are written again with the values they show.
void ZvPageTheme::setBank()
{
    if (!selectedBank_ || !lightness_)
        return;
    float red = 0, green = 0, blue = 0;
    lightness_->rgb(&red, &green, &blue);
    selectedBank_->setColor(1.0f, 1.0f, 1.0f, 1.0f);
    selectedBank_->setColor(red, green, blue, float(position(kAlphaSlider)) / float(kAlphaMaximum));
    auto banks = ZvMutableDictionary::dictionaryWithCapacity(7);
    for (size_t index = 0; index < banks_.size(); ++index) {
        CColorBox* box = banks_[index];
        if (!box)
            continue;
        auto entry = ZvMutableDictionary::dictionaryWithCapacity(4);
        entry->setObjectForKey(ZvNumber::numberWithFloat(box->red(), 2).get(), text(u"R").get());
        entry->setObjectForKey(ZvNumber::numberWithFloat(box->green(), 2).get(), text(u"G").get());
        entry->setObjectForKey(ZvNumber::numberWithFloat(box->blue(), 2).get(), text(u"B").get());
        entry->setObjectForKey(ZvNumber::numberWithFloat(box->alpha(), 2).get(), text(u"A").get());
        // The key is the position in banks_, "0" to "6", and the four component keys above are the
        // ones onInitDialog looks for; a change to either has to be made in both places.
        banks->setObjectForKey(entry.get(), ZvString::stringWithFormat(u"%d", int32_t(index)).get());
    }
    ZvAppSettings::store(text(u"ColorBoxes").get(), banks.get());
}
