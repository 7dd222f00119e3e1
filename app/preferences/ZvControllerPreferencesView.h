// ZvControllerPreferencesView: what the preferences controller calls to fill the preferences
// window: the general switches, the soundcard, rate and buffer-size controls, the output
// routing and the output effect slots. The window implements it. GUI thread.
#pragma once

#include <cstdint>

namespace Zelvora {
class ZvNumber;
class ZvString;
} // namespace Zelvora

class ZvControllerPreferences;

class ZvControllerPreferencesView
{
public:
    // Not retained.
    virtual void setController(ZvControllerPreferences* controller) = 0;
    // A check box of the general settings, `which` 0-8.
    virtual void setGeneralOption(bool on, int32_t which) = 0;
    // An integer setting, `which` 1-4.
    virtual void setGeneralValue(int32_t value, int32_t which) = 0;

    virtual void addDriverName(const Zelvora::ZvString* name) = 0;
    virtual void clearDriverNames() = 0;
    // The device in use and its "DriverType".
    virtual void selectDriver(const Zelvora::ZvString* name, int32_t driverType) = 0;
    virtual void addSampleRate(const Zelvora::ZvNumber* rate) = 0;
    virtual void clearSampleRates() = 0;
    virtual void selectSampleRate(const Zelvora::ZvNumber* rate) = 0;
    // Either may be null.
    virtual void setBufferSize(const Zelvora::ZvNumber* frames, const Zelvora::ZvNumber* rate) = 0;
    virtual void setBufferSizeRange(uint32_t minimum, uint32_t maximum, uint32_t step) = 0;

    virtual void clearConnectionNames() = 0;
    virtual void addConnectionName(const Zelvora::ZvString* name) = 0;
    // Output 0-4.
    virtual void selectConnection(const Zelvora::ZvString* name, int32_t bus) = 0;
    virtual void setExternalMixer(bool on) = 0;

    virtual void clearPluginNames() = 0;
    virtual void addPluginName(const Zelvora::ZvString* name) = 0;
    // Slot 0-7.
    virtual void selectPlugin(const Zelvora::ZvString* name, int32_t slot) = 0;
    virtual void setPluginBypass(bool on, int32_t slot) = 0;

    virtual ~ZvControllerPreferencesView() = default;
};
