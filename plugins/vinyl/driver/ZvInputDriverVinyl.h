// ZvInputDriverVinyl: the driver object of zvinputvinyl, which the host loads and drives
// through the driver interface. It makes the audio side when the host starts the plug-in,
// exchanges the decks' vinyl-control and absolute-mode switches with the host's deck
// controllers, forwards the host's tick and keeps the decks' settings in the preferences
// domain "com.zelvora.inputvinyl". It opens the settings window and closes it before its audio
// side or its code goes. Every operation runs on the host's GUI thread.
#pragma once

#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/vinyl/audioside/ZvInputHardwareVinyl.h"
#include "plugins/vinyl/driver/VinylSettingsDialog.h"
#include "plugins/vinyl/driver/VinylSettingsModel.h"

#include <QPointer>

#include <memory>

namespace Zelvora::Vinyl {

inline constexpr const char* kVinylDriverName = "Torvex Vinyl input";
inline constexpr const char* kVinylMenuTitle = "Vinyl timecode...";

class ZvInputDriverVinyl : public ZvInputDriverBase
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverVinyl", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    ZvInputDriverVinyl();
    ~ZvInputDriverVinyl() override;

    bool start(ZvInputHost* host) override;
    // Closes the settings window first.
    bool stop(ZvInputHost* host) override;
    bool isRunning() override { return running_; }
    void reconnect() override {}
    void didStart() override {}
    void willStop() override {}
    ZvObjectPtr<ZvString>* name(ZvObjectPtr<ZvString>* out) override;
    bool matchesDevice(const ZvString* deviceId) override;
    ZvObjectPtr<ZvString>* menuTitle(ZvObjectPtr<ZvString>* out) override;
    // TimeCodeOnOff<d>, its flag, TimeCodeAbsOnOff<d>, its flag for decks 0-2; null while
    // the plug-in does not run.
    ZvObjectPtr<ZvArray>* settings(ZvObjectPtr<ZvArray>* out) override;
    void setSettings(const ZvArray* settings) override;
    int32_t tick() override;
    // Deletes the plug-in's preferences.
    void resetSettings() override;
    // Opens the settings window owned by `parent` (the host's main window), starting the
    // plug-in first when it does not run; raises the open one; with no parent, closes it.
    int32_t showWindow(ZvInputHost* host, ZvInputWindowHandle parent) override;

    ZvInputHardwareVinyl* hardware() const noexcept { return hardware_.get(); }
    ZvInputHost* host() const noexcept { return host_; }
    VinylSettingsModel& settingsModel() noexcept { return *model_; }
    // The open settings window, or null.
    VinylSettingsDialog* window() const noexcept;

private:
    // Closes the window as its close button does, then deletes it at once.
    void closeWindow();

    bool running_ = false;
    ZvInputHost* host_ = nullptr;
    ZvObjectPtr<ZvInputHardwareVinyl> hardware_;
    std::unique_ptr<VinylSettingsModel> model_;
    // Hidden, not deleted, once the user closes it; deleted by closeWindow.
    QPointer<VinylSettingsDialog> window_;
};

} // namespace Zelvora::Vinyl
