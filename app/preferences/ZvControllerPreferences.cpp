/*
 * Carries choices from the preferences window to the engine's controllers and reads the resulting
 * values back to fill the window. reloadDeviceLists rebuilds the device dictionary and ends in
 * refreshFromMixer, which rebuilds the other two and pushes the controllers' values to the view.
 * The select methods look a display name up in those dictionaries, so they find nothing until a
 * reload has filled them. Changes to the sample rate or an effect slot also arrive through
 * audioUnitEvent, which refreshes just the part concerned. Controllers are fetched from the shared
 * engine when needed rather than stored, and a fetch can yield null.
 */
#include "app/preferences/ZvControllerPreferences.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvObjectCast.h"
#include "app/preferences/ZvControllerPreferencesView.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "audio/engine/ZvSoundcard.h"
#include "audio/engine/ZvVstHost.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <array>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// Handed to the view along with the buffer range. The audio page rounds slider positions down to a
// multiple of it: 1000 becomes 1000 / 64 * 64 = 960.
constexpr uint32_t kBufferSizeStep = 64;
// This and the next constant are property ids passed to getProperty, not frame counts.
constexpr uint32_t kPropertyMaximumBufferFrames = 2002;
constexpr uint32_t kPropertyMinimumBufferFrames = 2003;

ZvObjectPtr<ZvDictionary> listEveryDevice()
{
    return Soundcard::ZvSoundcard::availableDevices(0, ~0u, Soundcard::kZvDriverModeList);
}

// Shared by all instances: a lister set through setDeviceLister takes effect at the next
// reloadDeviceLists of any of them. It is never null, so it can be called without a test.
ZvControllerPreferences::DeviceLister deviceLister = &listEveryDevice;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// The value starts null and stays so unless getProperty fills it in, so callers test the pointer
// instead of a status.
ZvObjectPtr<ZvObject> property(ZvController* controller, uint32_t id, uint32_t scope, uint32_t element)
{
    ZvObjectPtr<ZvObject> value;
    controller->getProperty(value, id, scope, element);
    return value;
}

// Can be null, and each caller picks its own fallback: 0 for the buffer range, off for a switch,
// no passes for a loop count.
ZvObjectPtr<ZvNumber> numberProperty(ZvController* controller, uint32_t id, uint32_t scope = 0, uint32_t element = 0)
{
    return objectAs<ZvNumber>(property(controller, id, scope, element));
}

// The string under `key` of a dictionary property, or null.
ZvObjectPtr<ZvString> entryName(ZvController* controller, uint32_t id, uint32_t scope, uint32_t element,
                                const char16_t* key)
{
    auto entry = objectAs<ZvDictionary>(property(controller, id, scope, element));
    return entry ? objectAs<ZvString>(entry->objectForKey(text(key).get())) : nullptr;
}

// The entry of a list under a display name; null for a name the list does not hold.
ZvObject* lookUp(const ZvDictionary* list, const ZvString* name)
{
    // Hands back a bare pointer, not an owning one; the select methods pass it straight to
    // setProperty and do not keep it.
    return list && name ? list->objectForKey(name) : nullptr;
}

} // namespace

const CLASSINFO* ZvControllerPreferences::classInfo() const { return &classRecord; }

void ZvControllerPreferences::setDeviceLister(DeviceLister lister) noexcept
{
    deviceLister = lister ? lister : &listEveryDevice;
}

// The object is already held by a ZvObjectPtr when initWithView passes `this` to the view and the
// listener.
ZvObjectPtr<ZvControllerPreferences> ZvControllerPreferences::create(ZvControllerPreferencesView* view)
{
    ZvObjectPtr<ZvControllerPreferences> controller(new ZvControllerPreferences, ZvAdopt);
    controller->initWithView(view);
    return controller;
}

// Null while there is no shared engine, or when the engine has no controller for the element, so
// test the result before using it.
ZvController* ZvControllerPreferences::controller(uint32_t element)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? engine->controller(element) : nullptr;
}

// The dictionaries start empty, not null, so the select methods can run before the first reload
// and simply find no entry. This call reads no settings into the window; that waits for
// reloadDeviceLists. Without a mixer the listener is still made but gets no events to watch.
void ZvControllerPreferences::initWithView(ZvControllerPreferencesView* view)
{
    drivers_ = ZvDictionary::dictionary();
    outputConnections_ = ZvDictionary::dictionary();
    plugins_ = ZvDictionary::dictionary();
    view_ = view;
    if (view_)
        view_->setController(this);
    eventListener_ = ZvObjectPtr<ZvAudioUnitEventListener>(ZvAudioUnitEventListener::create()->init(true), ZvAdopt);
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    if (!mixer)
        return;
    ZvAudioUnitEvent rate{kZvAudioUnitEventPropertyChange, mixer, kZvAudioUnitPropertySampleRate,
                          kZvAudioUnitScopeGlobal, 0, 0.0f};
    eventListener_->addEventType(&rate, this);
    // The slot number travels as the event's element, so each effect slot is registered by itself.
    // audioUnitEvent reads the slot back from that field.
    for (uint32_t slot = 0; slot < ZvControllerMixer::kEffectSlotCount; ++slot) {
        ZvAudioUnitEvent plugin{kZvAudioUnitEventPropertyChange, mixer, MixerProperty_VstPlugIn,
                                kZvAudioUnitScopeInput, slot, 0.0f};
        eventListener_->addEventType(&plugin, this);
    }
}

ZvControllerPreferences::~ZvControllerPreferences()
{
    // The listener was given `this` as its delegate, so the registrations go first; a change
    // reported later would otherwise reach a destroyed object.
    if (eventListener_)
        eventListener_->removeAllEventTypes();
    eventListener_ = nullptr;
    ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
}

void ZvControllerPreferences::reloadDeviceLists()
{
    // A lister may return null; the empty dictionary put in its place keeps allKeys and later
    // lookups valid.
    drivers_ = deviceLister();
    if (!drivers_)
        drivers_ = ZvDictionary::dictionary();
    if (view_) {
        view_->clearDriverNames();
        auto keys = drivers_->allKeys();
        // Adds the names from last key to first. Counting one above the index keeps the unsigned
        // counter from wrapping: three keys visit 2, 1, 0, and a null or empty key list visits
        // nothing.
        for (uint32_t i = keys ? keys->count() : 0; i > 0; --i)
            if (auto name = objectAs<ZvString>(keys->objectAtIndex(i - 1)))
                view_->addDriverName(name.get());
    }
    // Has to follow the filling of the list, because the current device is selected there by name.
    refreshFromMixer();
}

// Fills each list before selecting in it, since selection goes by name or number. The mixer, the
// library and the view must all exist, or the window stays as it was.
void ZvControllerPreferences::refreshFromMixer()
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    ZvController* library = controller(ZvEngine::kElementLibrary);
    if (!mixer || !library || !view_)
        return;
    auto device = objectAs<ZvDictionary>(property(mixer, ZvControllerMixer::kPropertyDevice, 0, 0));
    // Without a device description the refresh stops here, so the routing, effect and general
    // controls are not updated either.
    if (!device)
        return;
    auto driverName = objectAs<ZvString>(device->objectForKey(text(Soundcard::kZvDriverNameKey).get()));
    auto driverType = objectAs<ZvNumber>(device->objectForKey(text(Soundcard::kZvDriverTypeKey).get()));
    view_->selectDriver(driverName.get(), driverType ? driverType->intValue() : 0);

    view_->clearSampleRates();
    if (auto rates = objectAs<ZvArray>(property(mixer, kZvAudioUnitPropertySupportedSampleRates, 0, 0)))
        for (uint32_t i = 0; i < rates->count(); ++i)
            if (auto rate = objectAs<ZvNumber>(rates->objectAtIndex(i)))
                view_->addSampleRate(rate.get());
    refreshSampleRate();

    auto minimum = numberProperty(mixer, kPropertyMinimumBufferFrames);
    auto maximum = numberProperty(mixer, kPropertyMaximumBufferFrames);
    view_->setBufferSizeRange(minimum ? minimum->unsignedIntValue() : 0, maximum ? maximum->unsignedIntValue() : 0,
                              kBufferSizeStep);
    // refreshSampleRate has already sent the buffer size once, but against the slider's previous
    // range. Sending it again after setBufferSizeRange matters because a slider clamps to its
    // range: with an old maximum of 1024, a size of 2048 would stay at 1024.
    applyBufferSizeToPlayers();

    // Kept as a member because selectBusAssignment later needs the whole entry behind a name, not
    // just the name shown.
    outputConnections_ = objectAs<ZvDictionary>(
        property(mixer, MixerProperty_AvailableBusAssignments, kZvAudioUnitScopeInput, 0));
    if (!outputConnections_)
        outputConnections_ = ZvDictionary::dictionary();
    view_->clearConnectionNames();
    if (auto keys = outputConnections_->allKeys())
        for (uint32_t i = 0; i < keys->count(); ++i)
            if (auto name = objectAs<ZvString>(keys->objectAtIndex(i)))
                view_->addConnectionName(name.get());

    view_->clearPluginNames();
    plugins_ = ZvVstHost::availablePlugins();
    if (!plugins_)
        plugins_ = ZvDictionary::dictionary();
    if (auto keys = plugins_->allKeys())
        for (uint32_t i = 0; i < keys->count(); ++i)
            if (auto name = objectAs<ZvString>(keys->objectAtIndex(i)))
                view_->addPluginName(name.get());

    auto slots = numberProperty(mixer, MixerProperty_NumVstPlugIns, kZvAudioUnitScopeInput);
    // A slot whose entry has no "PluginID" passes a null name to the view, so the call is still
    // made for it. A missing slot count skips the loop.
    for (uint32_t slot = 0; slots && slot < slots->unsignedIntValue(); ++slot) {
        auto name = entryName(mixer, MixerProperty_VstPlugIn, kZvAudioUnitScopeInput, slot, u"PluginID");
        view_->selectPlugin(name.get(), int32_t(slot));
        float bypass = 0.0f;
        // When the parameter cannot be read, the view keeps the bypass state it already shows for
        // this slot.
        if (mixer->getParameter(MixerParameter_VstByPass, kZvAudioUnitScopeInput, slot, &bypass))
            view_->setPluginBypass(bypass != 0.0f, int32_t(slot));
    }
    // The element count of the mixer's input scope serves as the number of outputs, so output 2 is
    // read from input element 2.
    auto outputs = numberProperty(mixer, kZvAudioUnitPropertyElementCount, kZvAudioUnitScopeInput);
    for (uint32_t output = 0; outputs && output < outputs->unsignedIntValue(); ++output) {
        auto name = entryName(mixer, MixerProperty_BusAssignment, kZvAudioUnitScopeInput, output,
                              u"OutputName");
        view_->selectConnection(name.get(), int32_t(output));
    }
    auto external = numberProperty(mixer, MixerProperty_ExternalMixer);
    view_->setExternalMixer(external && external->boolValue());
    refreshGeneral(mixer, library);
}

// Options 0 to 3 come from methods of the concrete controllers, 4 to 8 from library properties.
// The numbering is the same as in optionBoxes on the general page, so a change to one order needs
// the same change to the other.
void ZvControllerPreferences::refreshGeneral(ZvController* mixer, ZvController* library)
{
    // A controller of another type casts to null, and the options that depend on it then show as
    // off.
    auto* libraryController = dynamic_cast<ZvControllerLibrary*>(library);
    auto* mixerController = dynamic_cast<ZvControllerMixer*>(mixer);
    auto flag = [library](uint32_t id) {
        auto number = numberProperty(library, id);
        return number && number->boolValue();
    };
    view_->setGeneralOption(libraryController && libraryController->autoScan(), 0);
    view_->setGeneralOption(libraryController && libraryController->saveToTag(), 1);
    view_->setGeneralOption(mixerController && mixerController->useReplayGain(), 2);
    view_->setGeneralOption(libraryController && libraryController->trackLog(), 3);
    static constexpr std::array<uint32_t, 5> flags{LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease, LibraryProperty_SortPlaylists, LibraryProperty_NextTrackLoad, LibraryProperty_AutoPlayCurrentViewMode, LibraryProperty_MatchOnLoadInAutoplayOnly};
    // Option numbers carry on after the four above: LibraryProperty_NextTrackLoad at index 2
    // becomes option 4 + 2 = 6. A missing property counts as off.
    for (uint32_t i = 0; i < flags.size(); ++i)
        view_->setGeneralOption(flag(flags[i]), int32_t(4 + i));
    static constexpr std::array<uint32_t, 4> values{LibraryProperty_AutoplayFadeOutLength, LibraryProperty_AutoplayMixEndSec, LibraryProperty_MatchOnLoadPercentDiff, LibraryProperty_AutoPlayMinimumRepeatTime};
    for (uint32_t i = 0; i < values.size(); ++i) {
        auto number = numberProperty(library, values[i]);
        // Values are numbered from 1, so the last entry, index 3, is value 4. A missing number
        // shows as 0.
        view_->setGeneralValue(number ? number->intValue() : 0, int32_t(1 + i));
    }
}

// The mixer receives the full device description, not the name. Everything is then refreshed,
// because the rates, the buffer range and the connections are read from the mixer and can differ
// with the new device.
void ZvControllerPreferences::selectSoundcardDriver(const ZvString* name)
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    ZvObject* description = lookUp(drivers_.get(), name);
    if (!mixer || !description)
        return;
    mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, description);
    refreshFromMixer();
}

// Gives the same number to the mixer and, if there is one, the master. The window then shows the
// rate the mixer reports, which need not be the one asked for.
void ZvControllerPreferences::setSampleRate(uint32_t rate)
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    if (!mixer)
        return;
    auto number = ZvNumber::numberWithUnsignedInt(rate);
    mixer->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, number.get());
    if (ZvController* master = controller(ZvEngine::kElementMaster))
        master->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, number.get());
    refreshSampleRate();
}

// The mixer's size is the reference and the decks follow it. When the mixer reports none, the
// decks keep theirs and the view is passed null.
void ZvControllerPreferences::applyBufferSizeToPlayers()
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    if (!mixer)
        return;
    auto frames = numberProperty(mixer, kZvAudioUnitPropertyMaximumFrames);
    auto rate = numberProperty(mixer, kZvAudioUnitPropertySampleRate);
    if (frames)
        for (uint32_t deck : {ZvEngine::kElementPlayer1, ZvEngine::kElementPlayer2, ZvEngine::kElementPlayer3})
            if (ZvController* player = controller(deck))
                player->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, frames.get());
    if (view_)
        view_->setBufferSize(frames.get(), rate.get());
}

// Sends the rate first, then the buffer size again, because the latency in milliseconds depends on
// both: 1024 samples last 23.2 ms at 44100 Hz but 21.3 ms at 48000 Hz. It reads the rate without
// setting it, so a rate event can call it.
void ZvControllerPreferences::refreshSampleRate()
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    if (!mixer)
        return;
    if (view_)
        view_->selectSampleRate(numberProperty(mixer, kZvAudioUnitPropertySampleRate).get());
    applyBufferSizeToPlayers();
}

void ZvControllerPreferences::setUseExternalMixer(bool flag)
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    if (!mixer)
        return;
    mixer->setProperty(MixerProperty_ExternalMixer, 0, 0, ZvNumber::numberWithBool(flag).get());
    // Reads the mode back so the window shows what the mixer kept, not what was asked; no answer
    // shows as off.
    auto kept = numberProperty(mixer, MixerProperty_ExternalMixer);
    if (view_)
        view_->setExternalMixer(kept && kept->boolValue());
}

void ZvControllerPreferences::selectBusAssignment(const ZvString* name, uint32_t output)
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    ZvObject* entry = lookUp(outputConnections_.get(), name);
    if (mixer && entry)
        mixer->setProperty(MixerProperty_BusAssignment, kZvAudioUnitScopeInput, output, entry);
}

// Does not touch the view. A change the mixer reports for the slot comes back through
// audioUnitEvent, which selects the name there.
void ZvControllerPreferences::selectOutputPlugin(const ZvString* name, uint32_t slot)
{
    ZvController* mixer = controller(ZvEngine::kElementMixer);
    ZvObject* record = lookUp(plugins_.get(), name);
    if (mixer && record)
        mixer->setProperty(MixerProperty_VstPlugIn, kZvAudioUnitScopeInput, slot, record);
}

// The value 1.0 acts as a request to open the editor; nothing here sets it back to 0.
void ZvControllerPreferences::openOutputPluginEditor(uint32_t slot)
{
    if (ZvController* mixer = controller(ZvEngine::kElementMixer))
        mixer->setParameter(MixerParameter_VstEdit, kZvAudioUnitScopeInput, slot, 1.0f);
}

void ZvControllerPreferences::setOutputPluginBypass(uint32_t slot, bool on)
{
    // Written as 1.0 or 0.0; refreshFromMixer takes any value other than 0 as bypassed.
    if (ZvController* mixer = controller(ZvEngine::kElementMixer))
        mixer->setParameter(MixerParameter_VstByPass, kZvAudioUnitScopeInput, slot, on ? 1.0f : 0.0f);
}

// Handles the two properties registered in initWithView and ignores other ids. The plug-in name is
// read from the mixer again, so the view gets the slot's state at the time of this call; a slot
// without a name selects null.
void ZvControllerPreferences::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event || event->kind != kZvAudioUnitEventPropertyChange)
        return;
    if (event->id == kZvAudioUnitPropertySampleRate) {
        refreshSampleRate();
    } else if (event->id == MixerProperty_VstPlugIn) {
        ZvController* mixer = controller(ZvEngine::kElementMixer);
        if (!mixer || !view_)
            return;
        auto name = entryName(mixer, MixerProperty_VstPlugIn, kZvAudioUnitScopeInput, event->element,
                              u"PluginID");
        view_->selectPlugin(name.get(), int32_t(event->element));
    }
}
