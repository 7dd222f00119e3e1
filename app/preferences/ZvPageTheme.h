// ZvPageTheme: the "Theme" tab: chooses the current theme among the files of the themes folder;
// adds, saves, deletes, resets, imports and exports theme files; edits the colours of the
// current theme live (an element, one of its colour attributes, then the choosers, the
// component fields or the alpha slider), posting "ZvThemeChanged" on every change so the main
// window repaints; keeps seven colour banks from one run to the next. File dialogs and the
// name entry go through seams tests answer.
#pragma once

#include "app/preferences/ZvColorChoosers.h"
#include "app/preferences/ZvPreferencePage.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"

#include <QPointer>

#include <array>
#include <functional>

class ZvPageTheme : public ZvPreferencePage, public CColorBoxOwner
{
public:
    static constexpr int32_t kHueSat = 1294;
    static constexpr int32_t kLightness = 1295;
    static constexpr int32_t kBanks[7] = {1308, 1309, 1310, 1311, 1312, 1313, 1316};
    static constexpr int32_t kCurrentColor = 1317;
    static constexpr int32_t kThemes = 1297;
    static constexpr int32_t kElements = 1296;
    static constexpr int32_t kAttributes = 1298;
    static constexpr int32_t kImport = 1306;
    static constexpr int32_t kExport = 1307;
    static constexpr int32_t kAdd = 1304;
    static constexpr int32_t kSave = 1299;
    static constexpr int32_t kDelete = 1300;
    static constexpr int32_t kReset = 1302;
    static constexpr int32_t kSet = 1315;
    static constexpr int32_t kRed = 1301;
    static constexpr int32_t kGreen = 1303;
    static constexpr int32_t kBlue = 1280;
    static constexpr int32_t kAlpha = 1281;
    static constexpr int32_t kAlphaSlider = 1305;

    // The name-entry dialog (null: cancelled), the import file dialog (the chosen files; empty:
    // cancelled) and the export file dialog (null: cancelled). Empty functions restore the
    // program's own.
    struct FileDialogs
    {
        std::function<Zelvora::ZvObjectPtr<Zelvora::ZvString>(const Zelvora::ZvString* caption)> askName;
        std::function<Zelvora::ZvObjectPtr<Zelvora::ZvArray>()> importFiles;
        std::function<Zelvora::ZvObjectPtr<Zelvora::ZvString>(const Zelvora::ZvString* suggested)> exportPath;
    };
    static void setFileDialogs(FileDialogs dialogs);

    explicit ZvPageTheme(ZvAppPreferences* sheet);

    // The current theme has colour edits not saved.
    bool isModified() const noexcept { return modified_; }
    // "$XDG_DATA_HOME/Zelvora/Torvex/Themes".
    static Zelvora::ZvObjectPtr<Zelvora::ZvString> themesFolder();
    // A name usable as a theme file's name: not empty, no path separators or control
    // characters, not "." or "..", no leading ".".
    static bool isValidThemeName(const Zelvora::ZvString* name);

    CHueSatChooser* hueSatChooser() const { return hueSat_; }
    CLumChooser* lightnessChooser() const { return lightness_; }
    CColorBox* bank(int32_t index) const { return index >= 0 && index < 7 ? banks_[size_t(index)] : nullptr; }
    CColorBox* currentColorBox() const { return current_; }
    CColorBox* selectedBank() const noexcept { return selectedBank_; }

    // --- CColorBoxOwner
    void selectColorBox(CColorBox* box) override;

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onSelectionChange(int32_t id) override;
    void onEditChange(int32_t id) override;
    void onScroll(int32_t id) override;
    void onDestroy() override;
    QWidget* createCustomItem(int32_t id, QWidget* parent) override;

private:
    bool isBuiltIn() const;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> currentName() const;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> themePath(const Zelvora::ZvString* name) const;
    void listThemes();
    void enableEditing();
    void storeThemePreference(const Zelvora::ZvString* path);
    void postThemeChanged();
    void setChoosers(float hue, float saturation, float lightness);
    void writeComponents();
    void applyColor();
    void chooserChanged(QWidget* sender);
    void bankPicked(CColorBox* box);
    void selectTheme();
    void selectElement();
    void selectAttribute();
    void addTheme();
    void saveTheme();
    void deleteTheme();
    void resetTheme();
    void importThemes();
    void exportTheme();
    void setBank();
    // Copies through a temporary file beside the destination, renamed over it at the end;
    // nothing when both name one file. False, with the destination untouched, on failure.
    static bool copyFile(const Zelvora::ZvString* from, const Zelvora::ZvString* to);

    bool modified_ = false;
    QPointer<CHueSatChooser> hueSat_;
    QPointer<CLumChooser> lightness_;
    std::array<QPointer<CColorBox>, 7> banks_;
    QPointer<CColorBox> current_;
    CColorBox* selectedBank_ = nullptr;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> folder_;
};
