// The mixer's soundcard: making it, choosing device, rate and buffer size, external-mixer mode,
// the connection lists and the routing of the outputs.
#include "app/ZvControllerMixer.h"

#include "app/ZvAppPreferences.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// Builds one entry of a connection list. Scope is seen from the soundcard, whose input is the
// mixer's output, hence the Output keys for the input scope. applyRoutingLocked reads
// OutputLocation and OutputLength back under these same names.
ZvObjectPtr<ZvDictionary> connection(uint32_t scope, ZvString* name, uint32_t location, uint32_t length)
{
    const bool output = scope == kZvAudioUnitScopeInput;
    auto entry = ZvMutableDictionary::dictionaryWithCapacity(3);
    entry->setObjectForKey(name, text(output ? u"OutputName" : u"InputName").get());
    entry->setObjectForKey(ZvNumber::numberWithInt(int32_t(location)).get(),
                           text(output ? u"OutputLocation" : u"InputLocation").get());
    entry->setObjectForKey(ZvNumber::numberWithInt(int32_t(length)).get(),
                           text(output ? u"OutputLength" : u"InputLength").get());
    return entry;
}

// A channel the card gives no name to is called by its number counted from 1, so channel 0 becomes
// "1".
ZvObjectPtr<ZvString> channelName(ZvAudioUnit* card, uint32_t scope, uint32_t channel)
{
    ZvObjectPtr<ZvObject> name;
    card->getProperty(name, kZvAudioUnitPropertyElementName, scope, channel);
    if (auto* string = dynamic_cast<ZvString*>(name.get()))
        return ZvObjectPtr<ZvString>(string);
    return ZvString::stringWithFormat(u"%d", int32_t(channel + 1));
}

// Returns 0 when the format can't be read; the connection list then offers only "Not Connected".
uint32_t channelCount(ZvAudioUnit* card, uint32_t scope)
{
    ZvObjectPtr<ZvObject> value;
    card->getProperty(value, kZvAudioUnitPropertyStreamFormat, scope, 0);
    auto* format = dynamic_cast<Audio::ZvAudioFormat*>(value.get());
    return format ? format->streamDescription()->channelsPerFrame : 0;
}

} // namespace

// Tries up to three descriptions in turn: the stored driver, none at all, and the silent device.
// Only when all of them yield no card is the error posted and false returned.
bool ZvControllerMixer::makeSoundcard(int32_t option)
{
    const SoundcardFactory factory = soundcardFactory();
    auto preferences = ZvAppSettings::preferences();
    auto stored = ZvAppSettings::read(preferences.get(), text(u"SoundcardDriver").get());
    if (auto* description = dynamic_cast<ZvDictionary*>(stored.get()))
        soundcard_ = factory(option, description);
    if (!soundcard_)
        soundcard_ = factory(option, nullptr);
    // A machine without a usable device still starts, on the silent one.
    if (!soundcard_)
        soundcard_ = factory(option, Soundcard::ZvSoundcardNull::silentDeviceDictionary().get());
    if (!soundcard_) {
        postError(kErrorCreate);
        return false;
    }
    // Stored buffer size and rate are applied only if present, and a card that refuses them keeps
    // its own values without failing the set-up.
    if (auto frames = ZvAppSettings::read(preferences.get(), text(u"SoundcardBufferSize").get()))
        soundcard_->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, frames.get());
    if (auto rate = ZvAppSettings::read(preferences.get(), text(u"SoundcardSampleRate").get()))
        soundcard_->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, rate.get());
    return true;
}

// The code travels in the notification's info dictionary under ZvOmbrelErrorCode, with the mixer
// as sender.
void ZvControllerMixer::postError(int32_t code)
{
    auto info = ZvMutableDictionary::dictionaryWithCapacity(1);
    info->setObjectForKey(ZvNumber::numberWithInt(code).get(), text(u"ZvOmbrelErrorCode").get());
    ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvOmbrelError").get(), this, info.get());
}

// Lists the choices for one direction, keyed by the name shown: one for no connection, one mono
// entry per channel, and one per stereo pair.
ZvObjectPtr<ZvMutableDictionary> ZvControllerMixer::connectionList(uint32_t scope)
{
    auto list = ZvMutableDictionary::dictionaryWithCapacity(16);
    auto notConnected = text(u"Not Connected");
    // Length 0 marks an entry as unconnected; the routing pass accepts only 1 or 2.
    list->setObjectForKey(connection(scope, notConnected.get(), 0, 0).get(), notConnected.get());
    const uint32_t channels = channelCount(soundcard_.get(), scope);
    for (uint32_t i = 0; i < channels; ++i) {
        auto name = ZvString::stringWithFormat(u"%S Mono", channelName(soundcard_.get(), scope, i));
        list->setObjectForKey(connection(scope, name.get(), i, 1).get(), name.get());
    }
    // Pairs start on even channels, so they never overlap. Four unnamed channels give "1-2 Stereo"
    // at location 0 and "3-4 Stereo" at location 2; h + 2 is the second channel's number counted
    // from 1.
    for (uint32_t h = 0; h < channels; h += 2) {
        auto name = ZvString::stringWithFormat(u"%S-%d Stereo", channelName(soundcard_.get(), scope, h),
                                               int32_t(h + 2));
        list->setObjectForKey(connection(scope, name.get(), h, 2).get(), name.get());
    }
    return list;
}

// Outputs of the mixer are the card's inputs, so the list is read from the card's input scope;
// availableInputConnections does the reverse.
ZvObjectPtr<ZvMutableDictionary> ZvControllerMixer::availableOutputConnections()
{
    return connectionList(kZvAudioUnitScopeInput);
}

ZvObjectPtr<ZvMutableDictionary> ZvControllerMixer::availableInputConnections()
{
    return connectionList(kZvAudioUnitScopeOutput);
}

// Only bus 0 is connected by default, to the card's first stereo pair. The others get length 0 and
// stay silent until someone routes them.
ZvObjectPtr<ZvDictionary> ZvControllerMixer::defaultBus(uint32_t scope, uint32_t index)
{
    if (index == 0) {
        // Formed like the first pair in connectionList, so the default entry carries the same name
        // as the choice offered there.
        auto name = ZvString::stringWithFormat(u"%S-%d Stereo", channelName(soundcard_.get(), scope, 0), 2);
        return connection(scope, name.get(), 0, 2);
    }
    return connection(scope, text(u"Not Connected").get(), 0, 0);
}

ZvObjectPtr<ZvDictionary> ZvControllerMixer::defaultOutputBus(uint32_t index)
{
    return defaultBus(kZvAudioUnitScopeInput, index);
}

ZvObjectPtr<ZvDictionary> ZvControllerMixer::defaultInputBus(uint32_t index)
{
    return defaultBus(kZvAudioUnitScopeOutput, index);
}

// Loads the bus assignments from the settings and falls back to the default for each one that is
// missing or is no dictionary. Entries are added in order, because the routing pass takes position
// k in outputBuses_ as output k.
void ZvControllerMixer::fillBuses()
{
    auto preferences = ZvAppSettings::preferences();
    outputBuses_ = ZvMutableArray::arrayWithCapacity(kOutputCount);
    inputBuses_ = ZvMutableArray::arrayWithCapacity(kChannelCount);
    for (uint32_t k = 0; k < kOutputCount; ++k) {
        auto output = ZvAppSettings::read(preferences.get(), ZvAppSettings::indexedKey(u"OutputBuss", k).get());
        if (!dynamic_cast<ZvDictionary*>(output.get()))
            output = defaultOutputBus(k);
        outputBuses_->addObject(output.get());
        auto input = ZvAppSettings::read(preferences.get(), ZvAppSettings::indexedKey(u"InputBuss", k).get());
        if (!dynamic_cast<ZvDictionary*>(input.get()))
            input = defaultInputBus(k);
        inputBuses_->addObject(input.get());
    }
}

// Stops the card, changes the device, rebuilds the routing and starts again, in that order. True
// means the device plays and its description has been saved.
bool ZvControllerMixer::selectDevice(ZvDictionary* description)
{
    if (!stop()) {
        postError(kErrorStop);
        return false;
    }
    // Read before the change, since a refused device may leave the card needing its old
    // description to play again.
    ZvObjectPtr<ZvObject> previous;
    soundcard_->getProperty(previous, kPropertyDevice, 0, 0);
    if (!soundcard_->setProperty(kPropertyDevice, 0, 0, description)) {
        // The refused device is reported, and the one that played before plays again; the
        // change itself failed.
        postError(kErrorCreate);
        if (!soundcard_->setProperty(kPropertyDevice, 0, 0, previous.get()))
            return false;
        if (!start())
            postError(kErrorStart);
        return false;
    }
    // The card may settle on another device than the one asked for, so its answer is read back and
    // compared with the request.
    ZvObjectPtr<ZvObject> settled;
    soundcard_->getProperty(settled, kPropertyDevice, 0, 0);
    auto* actual = dynamic_cast<ZvDictionary*>(settled.get());
    // If the two differ, or either is missing, the old channel positions may not fit the device.
    // The outputs then go back to their defaults in memory and in the preferences, and listeners
    // are told for each bus.
    if (!actual || !description || !actual->isEqualToDictionary(description)) {
        auto preferences = ZvAppSettings::preferences();
        if (!preferences)
            return false;
        for (uint32_t k = 0; k < kOutputCount; ++k) {
            auto entry = defaultOutputBus(k);
            outputBuses_->replaceObjectAtIndex(k, entry.get());
            preferences->setObjectForKey(entry.get(), ZvAppSettings::indexedKey(u"OutputBuss", k).get());
            propertyListeners().notify(this, MixerProperty_BusAssignment, kZvAudioUnitScopeInput, k);
        }
    }
    // Must follow the reset of the buses, whose entries it reads, and come before start, so that
    // the card does not begin on the old routes.
    applyRouting();
    if (!start()) {
        postError(kErrorStart);
        return false;
    }
    // Saved only after a successful start, so a device that would not play is not stored as the
    // driver for the next launch.
    if (!ZvAppSettings::store(text(u"SoundcardDriver").get(), description))
        return false;
    propertyListeners().notify(this, kPropertyDevice, 0, 0);
    return true;
}

bool ZvControllerMixer::setSampleRate(ZvObject* value)
{
    auto* number = dynamic_cast<ZvNumber*>(value);
    if (!number)
        return false;
    ZvObjectPtr<ZvObject> current;
    soundcard_->getProperty(current, kZvAudioUnitPropertySampleRate, 0, 0);
    // Asking for the rate the card already has is a success that changes nothing, neither on the
    // card nor in the settings.
    if (auto* now = dynamic_cast<ZvNumber*>(current.get()); now && now->doubleValue() == number->doubleValue())
        return true;
    if (!soundcard_->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, number))
        return false;
    {
        std::lock_guard guard(formatLock_);
        streamFormat_.sampleRate = number->unsignedIntValue();
        samplePeriod_ = streamFormat_.sampleRate ? 1.0f / float(streamFormat_.sampleRate) : 0.0f;
    }
    return ZvAppSettings::store(text(u"SoundcardSampleRate").get(), number);
}

// The card decides first: a refused size is neither stored nor announced. Listeners are told last,
// once card and settings agree.
bool ZvControllerMixer::setBufferSize(ZvObject* value)
{
    if (!value || !soundcard_->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, value))
        return false;
    if (!ZvAppSettings::store(text(u"SoundcardBufferSize").get(), value))
        return false;
    propertyListeners().notify(this, kZvAudioUnitPropertyMaximumFrames, 0, 0);
    return true;
}

// Switches between internal and external mixing. The card has to stop, because start wires the
// effect pairs by mode. Unlike routeOutput, it starts the card afterwards even if it was not
// running before.
bool ZvControllerMixer::setExternalMixer(ZvObject* value)
{
    auto* number = dynamic_cast<ZvNumber*>(value);
    if (!number)
        return false;
    if (!stop()) {
        postError(kErrorStop);
        return false;
    }
    // Set before applyRouting, which reads the flag to choose between straight routes and the
    // mixing matrix.
    externalMixer_.store(number->boolValue());
    applyRouting();
    if (!start()) {
        postError(kErrorStart);
        return false;
    }
    if (!ZvAppSettings::store(text(u"UseExternalMixer").get(), ZvNumber::numberWithBool(externalMixer_.load()).get()))
        return false;
    propertyListeners().notify(this, MixerProperty_ExternalMixer, 0, 0);
    return true;
}

// Assigns a new connection to one output bus. output must be a valid index into outputBuses_,
// which fillBuses gives kOutputCount entries.
bool ZvControllerMixer::routeOutput(uint32_t output, ZvObject* entry)
{
    auto* dictionary = dynamic_cast<ZvDictionary*>(entry);
    if (!dictionary)
        return false;
    // Remembered so that a stopped card stays stopped after the change, and a running one is
    // stopped only while the routes are rebuilt.
    const bool wasRunning = isSoundcardRunning();
    if (wasRunning && !stop()) {
        postError(kErrorStop);
        return false;
    }
    outputBuses_->replaceObjectAtIndex(output, dictionary);
    applyRouting();
    if (wasRunning && !start()) {
        postError(kErrorStart);
        return false;
    }
    // Written only once the route is in place and the card, if it was running, plays again, so a
    // failed restart leaves the stored assignment untouched.
    if (!ZvAppSettings::store(ZvAppSettings::indexedKey(u"OutputBuss", output).get(), dictionary))
        return false;
    propertyListeners().notify(this, MixerProperty_BusAssignment, kZvAudioUnitScopeInput, output);
    return true;
}

// Starting goes through selectDevice with the card's current device, so it also rebuilds the
// routing, reports errors and stores the driver. If the card reports the same device back, the bus
// assignments stay. Stopping goes to the card directly.
void ZvControllerMixer::setRunning(bool running)
{
    if (!soundcard_)
        return;
    if (running) {
        ZvObjectPtr<ZvObject> current;
        soundcard_->getProperty(current, kPropertyDevice, 0, 0);
        selectDevice(dynamic_cast<ZvDictionary*>(current.get()));
    } else {
        soundcard_->setRunning(false);
    }
}
