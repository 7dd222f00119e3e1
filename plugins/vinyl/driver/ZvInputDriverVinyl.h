// ZvInputDriverVinyl: the driver object of zvinputvinyl, which the host loads and drives
// through the driver interface. It makes the audio side when the host starts the plug-in,
// exchanges the decks' vinyl-control and absolute-mode switches with the host's deck
// controllers, forwards the host's tick and keeps the decks' settings in the preferences
// domain "com.zelvora.inputvinyl". Every operation runs on the host's GUI thread.
#pragma once

#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/vinyl/audioside/ZvInputHardwareVinyl.h"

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
    int32_t showWindow(ZvInputHost* host, ZvInputWindowHandle parent) override;

    ZvInputHardwareVinyl* hardware() const noexcept { return hardware_.get(); }

private:
    bool running_ = false;
    ZvInputHost* host_ = nullptr;
    ZvObjectPtr<ZvInputHardwareVinyl> hardware_;
};

} // namespace Zelvora::Vinyl
