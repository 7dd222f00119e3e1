// ZvPreferencePage: a tab of the preferences sheet: a dialog from its table, built when its tab
// is first shown and embedded in the tab. Gives the pages their one-shot timers (500 ms,
// restarted by each change; tests fire them by hand), the sheet's device-list reload, and a
// guard that keeps selections made from code from acting as the user's. GUI thread.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "gui/ZvDialog.h"
#include "gui/ZvMessageBox.h"

#include <cstdint>
#include <set>

namespace Zelvora {
class ZvNumber;
class ZvString;
} // namespace Zelvora

class ZvAppPreferences;
class ZvController;
class ZvControllerLibrary;
class ZvControllerMixer;
class ZvControllerPreferences;
class ZvPreferencesEngine;

class ZvPreferencePage : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t kOneShotMilliseconds = 500;
    static constexpr double kDialogPointSize = 8.0;

    ZvPreferencePage(const Zelvora::Gui::ZvDialogTemplate& dialogTemplate, ZvAppPreferences* sheet);

    // Builds the window inside `container` (a tab of the sheet or of the Outputs page).
    bool createIn(QWidget* container);
    void setController(ZvControllerPreferences* controller) noexcept { controller_ = controller; }
    ZvControllerPreferences* controller() const noexcept { return controller_; }

    // With manual timers the one-shots wait until firePendingTimers (tests); process-wide.
    static void setManualTimers(bool manual) noexcept;
    // Fires this page's due one-shots, lowest id first; answers how many fired.
    int32_t firePendingTimers();
    bool isTimerPending(int32_t timerId) const { return pending_.count(timerId) != 0; }

protected:
    // Starts (or restarts) the one-shot `timerId`.
    void startOneShot(int32_t timerId);
    // A one-shot fired; it is already stopped.
    virtual void onOneShot(int32_t timerId) {}
    // Asks the sheet to list the devices again and refill the audio pages.
    void reloadDeviceLists();
    // True while code, not the user, fills the controls.
    bool filling() const noexcept { return filling_ > 0; }

    // Counts a stretch of code that fills controls.
    class Filling
    {
    public:
        explicit Filling(ZvPreferencePage& page) : page_(page) { ++page_.filling_; }
        ~Filling() { --page_.filling_; }
        Filling(const Filling&) = delete;
        Filling& operator=(const Filling&) = delete;

    private:
        ZvPreferencePage& page_;
    };

    void onCommand(int32_t id) override;
    void onTimer(int32_t timerId) final;

    // The engine's controllers; null when the engine has none.
    static ZvController* engineController(uint32_t element);
    static ZvControllerMixer* mixer();
    static ZvControllerLibrary* library();
    ZvPreferencesEngine* engineSettings() const;
    // A library property (scope 0, element 0) as a number, null when it has none; set one from
    // an integer; store the library's settings under "Library".
    static Zelvora::ZvObjectPtr<Zelvora::ZvObject> libraryProperty(uint32_t id);
    static Zelvora::ZvObjectPtr<Zelvora::ZvNumber> libraryNumber(uint32_t id);
    static void setLibraryNumber(uint32_t id, int32_t value);
    static void saveLibrarySettings();
    // Message boxes owned by the page.
    static Zelvora::Gui::ZvMessageBoxResult message(const char16_t* caption, const Zelvora::ZvString* text,
                                                    Zelvora::Gui::ZvMessageBoxIcon icon,
                                                    Zelvora::Gui::ZvMessageBoxButtons buttons);
    static bool askYesNo(const char16_t* caption, const char16_t* text);
    static void tell(const char16_t* caption, const char16_t* text, Zelvora::Gui::ZvMessageBoxIcon icon);
    // Inserts into a combo box kept in text order (case ignored), as a sorted native list does.
    void addSorted(int32_t id, const Zelvora::ZvString* text);
    // The leading decimal digits of a control's text as an integer (0 when there are none).
    int32_t itemInteger(int32_t id) const;
    // The spin control of an up-down with its buddy: its text cannot be typed into.
    void makeSpinReadOnly(int32_t id);

    ZvAppPreferences* sheet_;

private:
    static void fitTexts(QWidget* page);

    ZvControllerPreferences* controller_ = nullptr;
    std::set<int32_t> pending_;
    int32_t filling_ = 0;
};
