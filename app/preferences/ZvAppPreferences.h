// ZvAppPreferences: the modeless "Preferences" window: six tabs (General, Audio, Outputs with
// its inner Connections and VST Effects tabs, Player, Library, Theme) and one "Close" button.
// Changes apply at once. The sheet object lives with the main frame; its window comes and goes,
// and each page is built when its tab is first shown. While the window is open a preferences
// controller fills the audio pages through this view. GUI thread.
//
//     ZvAppPreferences preferences;       // a member of the main frame
//     preferences.open(mainWindow);       // the Preferences command: opens or raises it
#pragma once

#include "app/preferences/ZvControllerPreferencesView.h"
#include "app/preferences/ZvPageAudio.h"
#include "app/preferences/ZvPageGeneral.h"
#include "app/preferences/ZvPageLibrary.h"
#include "app/preferences/ZvPageOutputs.h"
#include "app/preferences/ZvPagePlayer.h"
#include "app/preferences/ZvPageTheme.h"
#include "app/preferences/ZvPreferencesEngine.h"
#include "foundation/ZvObjectPtr.h"

#include <memory>

class QWidget;

class ZvAppPreferences : public ZvControllerPreferencesView
{
public:
    enum Page : int32_t { General, Audio, Outputs, Player, Library, Theme, PageCount };

    // `engine` answers for the engine-wide settings (null: the default, over the shared
    // engine's decks and the preferences); not owned, it must outlive the sheet.
    explicit ZvAppPreferences(ZvPreferencesEngine* engine = nullptr);
    ~ZvAppPreferences() override;
    ZvAppPreferences(const ZvAppPreferences&) = delete;
    ZvAppPreferences& operator=(const ZvAppPreferences&) = delete;

    // Makes the window (with `parent` as its owner, may be null) when there is none, then shows
    // and activates it.
    void open(QWidget* parent);
    // The Close button and the close box: asks about unsaved theme edits; false when the window
    // stays open.
    bool requestClose();
    bool isOpen() const noexcept;
    QWidget* window() const noexcept;
    // Shows a tab, building its page the first time.
    void showPage(Page page);

    // The pages' device-list reload: runs the controller's reloadDeviceLists.
    void reloadDeviceLists();
    ZvControllerPreferences* controller() const noexcept { return controller_.get(); }
    ZvPreferencesEngine* engineSettings() const noexcept { return engine_; }

    ZvPageGeneral& general() noexcept { return general_; }
    ZvPageAudio& audio() noexcept { return audio_; }
    ZvPageOutputs& outputs() noexcept { return outputs_; }
    ZvPagePlayer& player() noexcept { return player_; }
    ZvPageLibrary& library() noexcept { return library_; }
    ZvPageTheme& theme() noexcept { return theme_; }

    // --- ZvControllerPreferencesView
    void setController(ZvControllerPreferences* controller) override;
    void setGeneralOption(bool on, int32_t which) override;
    void setGeneralValue(int32_t value, int32_t which) override;
    void addDriverName(const Zelvora::ZvString* name) override;
    void clearDriverNames() override;
    void selectDriver(const Zelvora::ZvString* name, int32_t driverType) override;
    void addSampleRate(const Zelvora::ZvNumber* rate) override;
    void clearSampleRates() override;
    void selectSampleRate(const Zelvora::ZvNumber* rate) override;
    void setBufferSize(const Zelvora::ZvNumber* frames, const Zelvora::ZvNumber* rate) override;
    void setBufferSizeRange(uint32_t minimum, uint32_t maximum, uint32_t step) override;
    void clearConnectionNames() override;
    void addConnectionName(const Zelvora::ZvString* name) override;
    void selectConnection(const Zelvora::ZvString* name, int32_t bus) override;
    void setExternalMixer(bool on) override;
    void clearPluginNames() override;
    void addPluginName(const Zelvora::ZvString* name) override;
    void selectPlugin(const Zelvora::ZvString* name, int32_t slot) override;
    void setPluginBypass(bool on, int32_t slot) override;

private:
    struct Window;
    ZvPreferencePage& page(Page page) noexcept;
    void windowDestroyed();
    void closeLater();
    // Connections and Effects act only while the Outputs page has its window.
    ZvPageConnections* connections();
    ZvPageEffects* effects();

    ZvPreferencesEngine defaultEngine_;
    ZvPreferencesEngine* engine_;
    ZvPageGeneral general_;
    ZvPageAudio audio_;
    ZvPageOutputs outputs_;
    ZvPagePlayer player_;
    ZvPageLibrary library_;
    ZvPageTheme theme_;
    Zelvora::ZvObjectPtr<ZvControllerPreferences> controller_;
    std::unique_ptr<Window> window_;
};
