// ZvControllerPreferences: the preferences window's go-between for the audio settings. It turns
// the window's choices (a device, a rate, a buffer size, an output routing, external-mixer mode,
// output effects) into properties and parameters of the engine's mixer, master and deck
// controllers, and fills the window from them through ZvControllerPreferencesView. It keeps only
// the three lists the pages offer, keyed by display name; every value shown is read back from
// the controllers. Made by the window, which holds the only reference. GUI thread.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvString;
namespace AudioUnit {
class ZvAudioUnitEventListener;
}
} // namespace Zelvora

class ZvController;
class ZvControllerPreferencesView;

class ZvControllerPreferences : public Zelvora::ZvObject,
                                public Zelvora::ZvNotificationObserver,
                                public Zelvora::AudioUnit::ZvAudioUnitEventDelegate
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvControllerPreferences",
                                                                  &Zelvora::ZvObject::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // The soundcard devices ("DriverName" to device description) the device list offers.
    using DeviceLister = Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> (*)();
    // Null restores the listing of every back end. Tests offer devices of their own here.
    static void setDeviceLister(DeviceLister lister) noexcept;

    // A controller calling `view` (not retained), listening to the mixer's rate and effect slots.
    static Zelvora::ZvObjectPtr<ZvControllerPreferences> create(ZvControllerPreferencesView* view);

    // Lists the devices again and refreshes every control.
    void reloadDeviceLists();
    // Fills every audio and general control from the controllers.
    void refreshFromMixer();
    // A name the device list does not hold changes nothing.
    void selectSoundcardDriver(const Zelvora::ZvString* name);
    void setSampleRate(uint32_t rate);
    // Hands the mixer's buffer size to the decks and shows it with the rate.
    void applyBufferSizeToPlayers();
    void refreshSampleRate();
    void setUseExternalMixer(bool flag);
    // Output 0-4; a name the connection list does not hold changes nothing.
    void selectBusAssignment(const Zelvora::ZvString* name, uint32_t output);
    // Slot 0-7; a name the plug-in list does not hold changes nothing.
    void selectOutputPlugin(const Zelvora::ZvString* name, uint32_t slot);
    void openOutputPluginEditor(uint32_t slot);
    void setOutputPluginBypass(uint32_t slot, bool on);

    // --- ZvNotificationObserver: registers for nothing.
    void handleNotification(Zelvora::ZvNotification*) override {}
    // --- ZvAudioUnitEventDelegate: the mixer's rate and effect-slot properties.
    void audioUnitEvent(const Zelvora::AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;

    ~ZvControllerPreferences() override;

private:
    ZvControllerPreferences() = default;
    void initWithView(ZvControllerPreferencesView* view);
    static ZvController* controller(uint32_t element);
    void refreshGeneral(ZvController* mixer, ZvController* library);

    ZvControllerPreferencesView* view_ = nullptr;
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> drivers_;
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> outputConnections_;
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> plugins_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitEventListener> eventListener_;
};
